// terrain-render: the viewer's start-up and eight-thread frame path without a
// window. Renders one camera into an off-screen 800 x 600 surface, writes the
// frame as a PNG and, with --frames, measures how long a frame takes.
#include "cli.h"
#include "frame.h"
#include "graphics.h"
#include "map.h"
#include "png_writer.h"

#include <SDL.h>
// A console tool with its own entry point: not SDL's WinMain shim on Windows.
#undef main

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// Loads the two maps, settles on a camera and draws it one or more times through DrawFrame into
// the shared BackBuffer, which this tool creates and frees itself. The maps must be loaded before
// the start position is worked out from their size, and BackBuffer must exist before the first
// frame. Each run redraws the same view, and the picture saved is the one left by the last run.
const Tool Render = {
    "terrain-render",
    "usage: terrain-render [--heightmap PATH] [--albedo PATH] [--camera X,Y,HEADING,PITCH]\n"
    "                      [--out FRAME.png] [--frames N]\n"
    "Renders the terrain seen from one camera, exactly as terrain-viewer draws it, into an\n"
    "800 x 600 8-bit RGB PNG.\n"
    "  --heightmap PATH  height map (blue channel), default Heightmap.png\n"
    "  --albedo PATH     colour map, default Albedo.png\n"
    "  --camera X,Y,HEADING,PITCH  position in map samples, heading and pitch in degrees;\n"
    "                    default: where the viewer starts on the map, heading 0, pitch 0\n"
    "  --out FRAME.png   output file (default frame.png; with --frames, none unless given)\n"
    "  --frames N        render N times and print the median, min and max time per frame\n"
    "  --help, --version\n"
    "Exit status: 0 done, 1 a map or the output failed, 2 bad arguments.\n"};

}  // namespace

int main(int argc, char* argv[]) {
    std::string heightPath = "Heightmap.png";
    std::string colourPath = "Albedo.png";
    std::string outPath;
    double camera[4] = {0, 0, 0, 0};
    bool cameraGiven = false;
    long long frames = 0;

    std::vector<Argument> arguments;
    const int parsed =
        ParseCommandLine(Render, argc, argv, {"--heightmap", "--albedo", "--camera", "--out", "--frames"}, {}, false,
                         &arguments);
    // Negative means carry on; anything else is already the exit status.
    if (parsed >= 0)
        return parsed;
    for (const Argument& a : arguments) {
        if (a.name == "--heightmap")
            heightPath = a.value;
        else if (a.name == "--albedo")
            colourPath = a.value;
        else if (a.name == "--out")
            outPath = a.value;
        else if (a.name == "--camera") {
            // The limit of 1e7 lies below 2^24 (16777216), so whole numbers up to it survive the
            // later conversion to float exactly.
            if (!ParseNumbers(a.value, 4, camera) || std::fabs(camera[0]) > 1e7 || std::fabs(camera[1]) > 1e7 ||
                std::fabs(camera[2]) > 1e7 || std::fabs(camera[3]) > 1e7)
                return UsageError(Render, "--camera wants four numbers X,Y,HEADING,PITCH, not '" + a.value + "'");
            // Needed because 0,0,0,0 is a valid camera and cannot stand for "not given".
            cameraGiven = true;
        } else if (a.name == "--frames" && !ParseWhole(a.value, 1, 1000000, &frames)) {
            // The parsing happens in the condition above, so a good value sets frames and needs no
            // branch of its own. As 0 is refused, frames == 0 means the option was absent.
            return UsageError(Render, "--frames wants a whole number from 1 to 1000000, not '" + a.value + "'");
        }
    }
    if (outPath.empty() && frames == 0)
        outPath = "frame.png";

    std::string error;
    if (!LoadMaps(heightPath.c_str(), colourPath.c_str(), &error))
        return Failure(Render, error);
    float x = static_cast<float>(camera[0]), y = static_cast<float>(camera[1]);
    // Replaces only x and y; heading and pitch keep the zeros camera started with.
    if (!cameraGiven)
        StartPosition(MapWidth, MapHeight, &x, &y);  // what the viewer shows first
    const float angle = static_cast<float>(camera[2]), pitch = static_cast<float>(camera[3]);

    // 32 bits a pixel with red, green and blue from the high byte down and no alpha mask, read
    // back as uint32_t values when the frame is saved.
    BackBuffer = SDL_CreateRGBSurface(SDL_SWSURFACE, 800, 600, 32, 0x00FF0000u, 0x0000FF00u, 0x000000FFu, 0);
    if (BackBuffer == nullptr)
        return Failure(Render, std::string("cannot create the 800 x 600 frame: ") + SDL_GetError());

    std::vector<double> times;
    // Without --frames there is still one run, to have a picture to save.
    const long long runs = frames > 0 ? frames : 1;
    for (long long i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        // Clearing to black lies inside the timed span, so it counts toward the frame time.
        SDL_FillRect(BackBuffer, nullptr, 0);
        DrawFrame(x, y, angle, pitch);
        // Read before push_back, so that growing the vector is not measured.
        const auto stop = std::chrono::steady_clock::now();
        times.push_back(std::chrono::duration<double, std::milli>(stop - start).count());
    }
    if (frames > 0) {
        std::vector<double> sorted = times;
        std::sort(sorted.begin(), sorted.end());
        const size_t n = sorted.size();
        // An even count averages the middle two: 1, 2, 3 and 10 ms give 2.5, so one slow frame
        // hardly moves the result. n is at least 1 here.
        const double median = n % 2 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
        std::printf("%lld frames: %.3f ms/frame (median; min %.3f, max %.3f)\n", frames, median, sorted.front(),
                    sorted.back());
    }

    // Stays true when no file was asked for, so a run that only measures exits with 0.
    bool saved = true;
    // SDL's pitch is in bytes and may include padding at the end of a row; divided by 4 it is the
    // row stride in pixels, 800 for 3200 bytes.
    if (!outPath.empty())
        saved = SavePackedRGB(outPath.c_str(), 800, 600, static_cast<const uint32_t*>(BackBuffer->pixels),
                              BackBuffer->pitch / 4, &error);
    // Freed only after saving, because the pixels belong to the surface.
    SDL_FreeSurface(BackBuffer);
    return saved ? 0 : Failure(Render, error);
}
