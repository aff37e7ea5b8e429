// terrain-render's stills: one frame (timed with --frames) into a PNG,
// and six headings side by side into a panorama.
#include "render.h"

#include "png_writer.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

// Six stills at headings A, A + 60, ..., A + 300 side by side.
int Panorama(const Camera& camera, const std::string& out) {
    // Sizes are size_t, so the products that index the wide picture are not computed in int.
    const size_t width = size_t(OutWidth()), wide = 6 * width;
    std::vector<uint32_t> picture(wide * size_t(OutHeight()));
    // A negative result means the camera may draw; anything from 0 up is handed back as the exit
    // status. One check serves all six views, since they differ only in heading.
    const int refused = RefuseUnderGround(camera);
    if (refused >= 0)
        return refused;
    for (int k = 0; k < 6; ++k) {
        Camera c = camera;
        // The heading is not wrapped here: a start of 350 runs up to 650.
        c.heading = static_cast<float>(double(camera.heading) + 60.0 * k);
        Draw(c);
        const std::vector<uint32_t> frame = CopyFrame();
        // Row y of still k starts at y * wide + k * width: with width 100, row 1 of still 2 goes
        // to 600 + 200 = 800.
        for (size_t y = 0; y < size_t(OutHeight()); ++y)
            std::copy(frame.begin() + y * width, frame.begin() + (y + 1) * width, picture.begin() + y * wide + k * width);
    }
    std::string error;
    if (!SavePackedRGB(out.c_str(), int(wide), OutHeight(), picture.data(), int(wide), &error))
        return Failure(TerrainRender, error);
    return 0;
}

// One still, drawn --frames times when timing, and written unless only timed.
int StillJob(const Options& o, const Camera& still) {
    const int refused = RefuseUnderGround(still);
    if (refused >= 0)
        return refused;
    std::vector<double> times;
    const long long runs = o.frames > 0 ? o.frames : 1;
    for (long long i = 0; i < runs; ++i) {
        // Only Draw is timed; copying the frame out and writing the PNG stay outside the
        // measurement.
        const auto start = std::chrono::steady_clock::now();
        Draw(still);
        const auto stop = std::chrono::steady_clock::now();
        times.push_back(std::chrono::duration<double, std::milli>(stop - start).count());
    }
    if (o.frames > 0) {
        std::vector<double> sorted = times;
        std::sort(sorted.begin(), sorted.end());
        const size_t n = sorted.size();
        // An even count averages the two middle times: of 4 sorted times, those at 1 and 2.
        const double median = n % 2 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
        std::printf("%lld frames: %.3f ms/frame (median; min %.3f, max %.3f)\n", o.frames, median, sorted.front(),
                    sorted.back());
    }
    if (NothingInView(still.pitch))
        WarnNothingInView(still);
    std::string error;
    // Without an output path nothing is copied or saved. Otherwise the picture is that of the last
    // run.
    if (!o.outPath.empty()) {
        const std::vector<uint32_t> frame = CopyFrame();
        if (!SavePackedRGB(o.outPath.c_str(), OutWidth(), OutHeight(), frame.data(), OutWidth(), &error))
            return Failure(TerrainRender, error);
    }
    return 0;
}
