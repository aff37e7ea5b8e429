// terrain-render: the viewer's start-up and eight-thread frame path without a
// window. Renders one camera into an off-screen 800 x 600 surface, writes the
// frame as a PNG and, with --frames, measures how long a frame takes.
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
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

const char Usage[] =
    "usage: terrain-render [--heightmap PATH] [--albedo PATH] [--camera X,Y,ANGLE,PITCH]\n"
    "                      [--out FRAME.png] [--frames N]\n"
    "Renders the terrain seen from one camera, as the viewer draws it, into an 8-bit RGB PNG.\n"
    "  --heightmap PATH  height map (blue channel), default Heightmap.png\n"
    "  --albedo PATH     colour map, default Albedo.png\n"
    "  --camera X,Y,ANGLE,PITCH  position in map samples, heading and pitch in degrees,\n"
    "                    default 500,500,0,0 (the viewer's start)\n"
    "  --out FRAME.png   output file, default frame.png\n"
    "  --frames N        render N times and print the median, min and max time per frame\n";

int UsageError(const std::string& message) {
    std::fprintf(stderr, "terrain-render: %s\n%s", message.c_str(), Usage);
    return 2;
}

bool ParseCamera(const char* text, float camera[4]) {
    const char* p = text;
    for (int i = 0; i < 4; ++i) {
        char* end = nullptr;
        const double v = std::strtod(p, &end);
        if (end == p || !std::isfinite(v) || std::fabs(v) > 1e7)
            return false;
        camera[i] = static_cast<float>(v);
        p = end;
        if (i < 3) {
            if (*p != ',')
                return false;
            ++p;
        }
    }
    return *p == '\0';
}

bool ParseCount(const char* text, int* count) {
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || v < 1 || v > 1000000)
        return false;
    *count = static_cast<int>(v);
    return true;
}

}  // namespace

int main(int argc, char* argv[]) {
    const char* heightPath = "Heightmap.png";
    const char* colourPath = "Albedo.png";
    const char* outPath = "frame.png";
    float camera[4] = {500, 500, 0, 0};
    int frames = 0;

    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(Usage, stdout);
            return 0;
        }
        if (arg != "--heightmap" && arg != "--albedo" && arg != "--camera" && arg != "--out" && arg != "--frames")
            return UsageError("unknown argument '" + arg + "'");
        if (i + 1 >= argc)
            return UsageError(arg + " needs a value");
        const char* value = argv[++i];
        if (arg == "--heightmap")
            heightPath = value;
        else if (arg == "--albedo")
            colourPath = value;
        else if (arg == "--out")
            outPath = value;
        else if (arg == "--camera" && !ParseCamera(value, camera))
            return UsageError(std::string("--camera wants four numbers X,Y,ANGLE,PITCH, not '") + value + "'");
        else if (arg == "--frames" && !ParseCount(value, &frames))
            return UsageError(std::string("--frames wants a whole number from 1 to 1000000, not '") + value + "'");
    }

    std::string error;
    if (!LoadMaps(heightPath, colourPath, &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    BackBuffer = SDL_CreateRGBSurface(SDL_SWSURFACE, 800, 600, 32, 0x00FF0000u, 0x0000FF00u, 0x000000FFu, 0);
    if (BackBuffer == nullptr) {
        std::fprintf(stderr, "terrain-render: cannot create the 800 x 600 frame: %s\n", SDL_GetError());
        return 1;
    }

    std::vector<double> times;
    const int runs = frames > 0 ? frames : 1;
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        SDL_FillRect(BackBuffer, nullptr, 0);
        DrawFrame(camera[0], camera[1], camera[2], camera[3]);
        const auto stop = std::chrono::steady_clock::now();
        times.push_back(std::chrono::duration<double, std::milli>(stop - start).count());
    }
    if (frames > 0) {
        std::vector<double> sorted = times;
        std::sort(sorted.begin(), sorted.end());
        const size_t n = sorted.size();
        const double median = n % 2 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
        std::printf("%d frames: %.3f ms/frame (median; min %.3f, max %.3f)\n", frames, median, sorted.front(),
                    sorted.back());
    }

    const bool saved = SavePackedRGB(outPath, 800, 600, static_cast<const uint32_t*>(BackBuffer->pixels),
                                     BackBuffer->pitch / 4, &error);
    SDL_FreeSurface(BackBuffer);
    if (!saved) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    return 0;
}
