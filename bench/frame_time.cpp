// Frame time of the native renderer, for comparing with the browser build
// (bench/web_bench.py) and for measuring large frames and cameras off the
// map: the median time to draw one frame of a camera, either through the
// viewer's eight-thread frame path or on one thread alone (every column on
// the calling thread), on a chosen march path.
//
// usage: frame-time --heightmap PATH --albedo PATH [--camera X,Y,HEADING,PITCH]
//                   [--frames N] [--lanes 1|8|16] [--threads 1|8] [--size WxH]
//                   [--altitude H] [--off-map] [--reach R]
//                   [--sky TOP,HORIZON [--sky-first]] [--haze] [--fine | --compact]
// --size draws frames of another size (as terrain-render does); --altitude
// puts the eye H height units above 0 (terrain-render's --altitude);
// --off-map lets a camera off the map see it from outside; --reach sets how
// far rays march. --sky paints a gradient sky (two RRGGBB colours) as
// terrain-render's --sky gradient:TOP,HORIZON does: by default written with
// the terrain, each pixel once; with --sky-first over the whole frame
// before the terrain is drawn over it (the way frames were drawn before).
// --haze: haze in the sky's horizon colour (black without a sky), complete
// at the reach, as terrain-render's --haze auto.
// Without a sky the frame is cleared to black first, as the viewer does.
// --fine: frames over the map's heights as 16-bit levels (each height times
// 256, a unit of 1/256: the same heights, so the same frame, checked) and
// over its 8-bit pair, alternately, with both medians and their ratio.
// --compact: the map loaded as the tools load it, without float heights.
#include "frame.h"
#include "graphics.h"
#include "map.h"
#include "renderer.h"
#include "sky.h"

#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <time.h>

#undef main

namespace {

// Processor time used by the whole process so far, in milliseconds.
double ProcessCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// The frame's pixels, to check that two maps draw the same one.
std::vector<uint32_t> Pixels() {
    std::vector<uint32_t> pixels;
    for (int y = 0; y < BackBuffer->h; ++y) {
        const uint32_t* row = reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(BackBuffer->pixels) +
                                                                size_t(y) * size_t(BackBuffer->pitch));
        pixels.insert(pixels.end(), row, row + BackBuffer->w);
    }
    return pixels;
}

// Draws frames over the loaded map's 8-bit pair and over the same heights
// as 16-bit levels, alternately, and prints both medians (processor time
// too) and the fine frame's ratio to the pair's. The status is 1 if the two
// frames differ.
template <typename Draw>
int CompareFine(const Draw& drawFrame, int frames) {
    MapArrays levelled;
    levelled.width = MapWidth;
    levelled.height = MapHeight;
    const size_t samples = size_t(MapWidth) * size_t(MapHeight);
    levelled.heights = new float[samples];
    levelled.colours = new uint32_t[samples];
    std::copy(TerrainColor, TerrainColor + samples, levelled.colours);
    std::vector<uint16_t> levels(samples);
    for (size_t i = 0; i < samples; ++i)
        levels[i] = static_cast<uint16_t>(Height[i] * 256);
    std::string error;
    if (!SetFineHeights(&levelled, levels.data(), 1.0f / 256, &error)) {
        std::fprintf(stderr, "frame-time: %s\n", error.c_str());
        return 1;
    }
    std::vector<double> times[2], cpuTimes[2];
    std::vector<uint32_t> first[2];
    for (int i = 0; i < frames; ++i)
        for (int which = 0; which < 2; ++which) {
            SwapMapArrays(&levelled);  // the fine map first, then the pair again
            const auto start = std::chrono::steady_clock::now();
            const double cpuStart = ProcessCpuMs();
            drawFrame();
            times[which].push_back(
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
            cpuTimes[which].push_back(ProcessCpuMs() - cpuStart);
            if (i == 0)
                first[which] = Pixels();
        }
    FreeMapArrays(&levelled);
    if (first[0] != first[1]) {
        std::fprintf(stderr, "frame-time: the frame over the levels differs from the pair's\n");
        return 1;
    }
    double median[2][2];
    for (int which = 0; which < 2; ++which) {
        std::sort(times[which].begin(), times[which].end());
        std::sort(cpuTimes[which].begin(), cpuTimes[which].end());
        median[which][0] = times[which][times[which].size() / 2];
        median[which][1] = cpuTimes[which][cpuTimes[which].size() / 2];
        std::printf("%-13s %.3f ms (median of %d; min %.3f); processor time %.3f ms (median; min %.3f)\n",
                    which == 0 ? "16-bit levels" : "8-bit pair", median[which][0], frames, times[which].front(),
                    median[which][1], cpuTimes[which].front());
    }
    std::printf("levels / pair: %.3f (processor time %.3f)\n", median[0][0] / median[1][0],
                median[0][1] / median[1][1]);
    return 0;
}

}  // namespace

int main(int argc, char* argv[]) {
    const char* heightPath = "Heightmap.png";
    const char* colourPath = "Albedo.png";
    float camera[4] = {500, 500, 0, 0};
    int frames = 100, threads = 8, width = 800, height = 600;
    bool skyFirst = false, hasSky = false, hazed = false, fine = false, compact = false;
    Sky sky;
    View view;
    for (int i = 1; i < argc; ++i) {
        const bool value = i + 1 < argc;
        if (!std::strcmp(argv[i], "--off-map")) view.fromOffMap = true;
        else if (!std::strcmp(argv[i], "--sky-first")) skyFirst = true;
        else if (!std::strcmp(argv[i], "--haze")) hazed = true;
        else if (!std::strcmp(argv[i], "--fine")) fine = true;
        else if (!std::strcmp(argv[i], "--compact")) compact = true;
        else if (!value) {
            std::fprintf(stderr, "frame-time: %s wants a value\n", argv[i]);
            return 2;
        } else if (!std::strcmp(argv[i], "--heightmap")) heightPath = argv[++i];
        else if (!std::strcmp(argv[i], "--albedo")) colourPath = argv[++i];
        else if (!std::strcmp(argv[i], "--frames")) frames = std::max(1, std::atoi(argv[++i]));
        else if (!std::strcmp(argv[i], "--threads")) threads = std::atoi(argv[++i]) == 1 ? 1 : 8;
        else if (!std::strcmp(argv[i], "--altitude")) {
            view.eyeAbsolute = true;
            view.eye = float(std::atof(argv[++i]));
        } else if (!std::strcmp(argv[i], "--reach")) {
            view.reach = float(std::atof(argv[++i]));
            if (!(view.reach >= 1 && view.reach <= MostMarchReach)) {
                std::fprintf(stderr, "frame-time: --reach wants 1 to %g\n", double(MostMarchReach));
                return 2;
            }
        }
        else if (!std::strcmp(argv[i], "--size") && std::sscanf(argv[i + 1], "%dx%d", &width, &height) != 2) {
            std::fprintf(stderr, "frame-time: --size wants WxH\n");
            return 2;
        } else if (!std::strcmp(argv[i], "--size")) ++i;
        else if (!std::strcmp(argv[i], "--sky")) {
            hasSky = ParseSky(std::string("gradient:") + argv[++i], &sky);
            if (!hasSky) {
                std::fprintf(stderr, "frame-time: --sky wants TOP,HORIZON (RRGGBB each)\n");
                return 2;
            }
        } else if (!std::strcmp(argv[i], "--camera")) {
            if (std::sscanf(argv[++i], "%f,%f,%f,%f", &camera[0], &camera[1], &camera[2], &camera[3]) != 4) {
                std::fprintf(stderr, "frame-time: --camera wants X,Y,HEADING,PITCH\n");
                return 2;
            }
        } else if (!std::strcmp(argv[i], "--lanes")) {
            if (!SetMarchLanes(std::atoi(argv[++i]))) {
                std::fprintf(stderr, "frame-time: this machine has no %s-lane march\n", argv[i]);
                return 2;
            }
        } else {
            std::fprintf(stderr, "frame-time: unknown option %s\n", argv[i]);
            return 2;
        }
    }
    if (fine && compact) {
        std::fprintf(stderr, "frame-time: --fine makes its levels from float heights: not with --compact\n");
        return 2;
    }
    std::string error;
    if (!LoadMaps(heightPath, colourPath, &error, compact ? MapLayout::CompactHeights : MapLayout::FloatHeights)) {
        std::fprintf(stderr, "frame-time: %s\n", error.c_str());
        return 1;
    }
    if (!FrameSizeFits(width, height)) {
        std::fprintf(stderr, "frame-time: no frame of %d x %d\n", width, height);
        return 2;
    }
    view.haze = hazed;
    view.hazeColour = sky.horizon;
    view.x = camera[0];
    view.y = camera[1];
    view.heading = camera[2];
    view.pitch = camera[3];
    BackBuffer = SDL_CreateRGBSurface(SDL_SWSURFACE, width, height, 32, 0xFF0000u, 0xFF00u, 0xFFu, 0);
    if (BackBuffer == nullptr) {
        std::fprintf(stderr, "frame-time: no memory for a frame of %d x %d\n", width, height);
        return 1;
    }
    // Each row's sky colour, as the sky painted over the frame has it (a
    // tool works them out per frame: a colour a row, nothing to time).
    std::vector<uint32_t> skyRows(static_cast<size_t>(height));
    if (hasSky) {
        std::vector<uint32_t> painted(size_t(width) * size_t(height));
        PaintSky(sky, camera[3], width, height, painted.data(), width);
        for (int y = 0; y < height; ++y)
            skyRows[size_t(y)] = painted[size_t(y) * size_t(width)];
    }
    const auto drawFrame = [&] {
        view.sky = nullptr;
        if (!hasSky) {
            SDL_FillRect(BackBuffer, nullptr, 0);
        } else if (skyFirst) {
            PaintSky(sky, camera[3], width, height, static_cast<uint32_t*>(BackBuffer->pixels), BackBuffer->pitch / 4);
        } else {
            view.sky = skyRows.data();
        }
        if (threads == 1)
            Render(view, SurfaceFrame(BackBuffer), 0, width);
        else
            DrawFrame(view, BackBuffer);
    };
    if (fine)
        return CompareFine(drawFrame, frames);
    std::vector<double> times, cpuTimes;
    for (int i = 0; i < frames; ++i) {
        const auto start = std::chrono::steady_clock::now();
        const double cpuStart = ProcessCpuMs();
        drawFrame();
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        cpuTimes.push_back(ProcessCpuMs() - cpuStart);
    }
    std::sort(times.begin(), times.end());
    std::sort(cpuTimes.begin(), cpuTimes.end());
    // The processor time of all threads (less disturbed by whatever else the
    // machine runs than the wall time), then the wall time.
    std::printf("%.3f ms (median of %d; min %.3f, max %.3f); processor time %.3f ms (median; min %.3f)\n",
                times[times.size() / 2], frames, times.front(), times.back(), cpuTimes[cpuTimes.size() / 2],
                cpuTimes.front());
    return 0;
}
