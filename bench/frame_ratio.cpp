// Frame benchmark: the renderer against the plain reference renderer, both
// on eight threads of 100 columns, alternating frame by frame in one process
// on the same maps, over cameras looking at the horizon, down at the ground
// and in between. The renderer draws each frame twice: as the viewer does
// (the frame cleared, then eight threads started for it) and as
// terrain-render does (a sky written with the terrain, here black as the
// reference's cleared frame, on the render pool it keeps: seven workers and
// the calling thread, or --workers workers; with --per-frame-threads, last,
// on eight threads started for the frame, as terrain-render drew before).
// Prints the median frame times and each one's ratio to the reference.
//
// usage: frame-ratio [--heightmap PATH --albedo PATH] [--frames N] [--lanes 1|8|16] [--workers N]
//                    [--per-frame-threads]
// Without maps it generates the 1024 x 1024 sample landscape (seed 1).
#include "frame.h"
#include "graphics.h"
#include "landscape.h"
#include "map.h"
#include "reference_renderer.h"
#include "render_pool.h"
#include "renderer.h"

#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The reference on eight threads, a strip of 100 columns each, as the frame path runs.
void ReferenceFrameThreaded(std::vector<uint32_t>& frame, const float c[4]) {
    std::fill(frame.begin(), frame.end(), 0u);
    std::vector<std::thread> threads;
    for (int k = 0; k < 8; ++k)
        threads.emplace_back([&, k] { ReferenceRender(frame, c[0], c[1], c[2], c[3], 100 * k, 100 * k + 100); });
    for (auto& t : threads)
        t.join();
}

bool LoadOrGenerate(const char* heightPath, const char* colourPath) {
    if (heightPath != nullptr) {
        std::string error;
        if (!LoadMaps(heightPath, colourPath, &error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return false;
        }
        return true;
    }
    const Landscape land = GenerateLandscape(1024, 1024, 1);
    delete[] Height;
    delete[] TerrainColor;
    MapWidth = MapHeight = 1024;
    Height = new float[1024 * 1024];
    TerrainColor = new uint32_t[1024 * 1024];
    for (size_t i = 0; i < 1024 * 1024; ++i) {
        Height[i] = land.heights[i];
        TerrainColor[i] = (uint32_t(land.colours[3 * i]) << 16) | (uint32_t(land.colours[3 * i + 1]) << 8) |
                          land.colours[3 * i + 2];
    }
    UpdateHeightBounds();
    return true;
}

}  // namespace

int main(int argc, char* argv[]) {
    const char* heightPath = nullptr;
    const char* colourPath = "Albedo.png";
    int frames = 40;
    int workers = RenderPool::MostWorkers;
    bool perFrameThreads = false;
    if (argc > 1 && !std::strcmp(argv[argc - 1], "--per-frame-threads")) {
        perFrameThreads = true;
        --argc;
    }
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--heightmap")) heightPath = argv[i + 1];
        else if (!std::strcmp(argv[i], "--albedo")) colourPath = argv[i + 1];
        else if (!std::strcmp(argv[i], "--frames")) frames = std::max(1, std::atoi(argv[i + 1]));
        else if (!std::strcmp(argv[i], "--workers")) workers = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--lanes") && !SetMarchLanes(std::atoi(argv[i + 1]))) {
            std::fprintf(stderr, "this machine has no %s-lane march\n", argv[i + 1]);
            return 2;
        }
    }
    if (!LoadOrGenerate(heightPath, colourPath))
        return 1;
    BackBuffer = SDL_CreateRGBSurface(SDL_SWSURFACE, 800, 600, 32, 0xFF0000u, 0xFF00u, 0xFFu, 0);
    std::vector<uint32_t> reference(800 * 600);

    const float cameras[][4] = {{500, 500, 0, 0}, {500, 500, 0, 30}, {500, 500, 0, 60},
                                {300, 700, 135, 0}, {700, 300, 250, 30}, {200, 200, 45, 60}};
    RenderPool pool(workers);
    const std::vector<uint32_t> blackSky(600, 0u);
    std::vector<double> fastAll, pooledAll, referenceAll;
    std::printf("%-22s %10s %10s %12s %8s %8s\n", "camera", "viewer ms", "render ms", "reference ms", "ratio",
                "render");
    // Both of the renderer's frames equal the reference's.
    const auto sameAsReference = [&](const char* which) {
        for (int y = 0; y < 600; ++y)
            for (int x = 0; x < 800; ++x)
                if (ReadPixel(BackBuffer, x, y) != reference[size_t(y * 800 + x)]) {
                    std::fprintf(stderr, "%s frame differs at (%d, %d)\n", which, x, y);
                    return false;
                }
        return true;
    };
    for (const auto& c : cameras) {
        std::vector<double> fast, pooled, slow;
        for (int i = 0; i < frames; ++i) {
            auto t0 = std::chrono::steady_clock::now();
            SDL_FillRect(BackBuffer, nullptr, 0);
            DrawFrame(c[0], c[1], c[2], c[3]);
            auto t1 = std::chrono::steady_clock::now();
            ReferenceFrameThreaded(reference, c);
            auto t2 = std::chrono::steady_clock::now();
            if (i == 0 && !sameAsReference("the eight threads'"))
                return 1;
            // terrain-render's frame: no clear, a sky (black, as the
            // reference's cleared frame) written with the terrain.
            auto t3 = std::chrono::steady_clock::now();
            View withSky = ViewerView(c[0], c[1], c[2], c[3]);
            withSky.sky = blackSky.data();
            if (perFrameThreads)
                DrawFrame(withSky, BackBuffer);
            else
                pool.DrawFrame(withSky, BackBuffer);
            auto t4 = std::chrono::steady_clock::now();
            fast.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
            slow.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
            pooled.push_back(std::chrono::duration<double, std::milli>(t4 - t3).count());
        }
        if (!sameAsReference("the pool's"))
            return 1;
        char name[64];
        std::snprintf(name, sizeof name, "%g,%g,%g,%g", c[0], c[1], c[2], c[3]);
        std::printf("%-22s %10.3f %10.3f %12.3f %8.3f %8.3f\n", name, Median(fast), Median(pooled), Median(slow),
                    Median(fast) / Median(slow), Median(pooled) / Median(slow));
        fastAll.insert(fastAll.end(), fast.begin(), fast.end());
        pooledAll.insert(pooledAll.end(), pooled.begin(), pooled.end());
        referenceAll.insert(referenceAll.end(), slow.begin(), slow.end());
    }
    std::printf("%-22s %10.3f %10.3f %12.3f %8.3f %8.3f\n", "all", Median(fastAll), Median(pooledAll),
                Median(referenceAll), Median(fastAll) / Median(referenceAll), Median(pooledAll) / Median(referenceAll));
    return 0;
}
