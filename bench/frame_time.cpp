// Frame time of the native renderer, for comparing with the browser build
// (bench/web_bench.py): the median time to draw one 800 x 600 frame of a
// camera, either through the viewer's eight-thread frame path or on one
// thread alone (every column on the calling thread), on a chosen march path.
//
// usage: frame-time --heightmap PATH --albedo PATH [--camera X,Y,HEADING,PITCH]
//                   [--frames N] [--lanes 1|8|16] [--threads 1|8]
#include "frame.h"
#include "graphics.h"
#include "map.h"
#include "renderer.h"

#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#undef main

int main(int argc, char* argv[]) {
    const char* heightPath = "Heightmap.png";
    const char* colourPath = "Albedo.png";
    float camera[4] = {500, 500, 0, 0};
    int frames = 100, threads = 8;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--heightmap")) heightPath = argv[i + 1];
        else if (!std::strcmp(argv[i], "--albedo")) colourPath = argv[i + 1];
        else if (!std::strcmp(argv[i], "--frames")) frames = std::max(1, std::atoi(argv[i + 1]));
        else if (!std::strcmp(argv[i], "--threads")) threads = std::atoi(argv[i + 1]) == 1 ? 1 : 8;
        else if (!std::strcmp(argv[i], "--camera") &&
                 std::sscanf(argv[i + 1], "%f,%f,%f,%f", &camera[0], &camera[1], &camera[2], &camera[3]) != 4) {
            std::fprintf(stderr, "frame-time: --camera wants X,Y,HEADING,PITCH\n");
            return 2;
        } else if (!std::strcmp(argv[i], "--lanes") && !SetMarchLanes(std::atoi(argv[i + 1]))) {
            std::fprintf(stderr, "frame-time: this machine has no %s-lane march\n", argv[i + 1]);
            return 2;
        }
    }
    std::string error;
    if (!LoadMaps(heightPath, colourPath, &error)) {
        std::fprintf(stderr, "frame-time: %s\n", error.c_str());
        return 1;
    }
    BackBuffer = SDL_CreateRGBSurface(SDL_SWSURFACE, 800, 600, 32, 0xFF0000u, 0xFF00u, 0xFFu, 0);
    std::vector<double> times;
    for (int i = 0; i < frames; ++i) {
        const auto start = std::chrono::steady_clock::now();
        SDL_FillRect(BackBuffer, nullptr, 0);
        if (threads == 1)
            Render(camera[0], camera[1], camera[2], camera[3], 0, 800);
        else
            DrawFrame(camera[0], camera[1], camera[2], camera[3]);
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    std::printf("%.3f ms (median of %d; min %.3f, max %.3f)\n", times[times.size() / 2], frames, times.front(),
                times.back());
    return 0;
}
