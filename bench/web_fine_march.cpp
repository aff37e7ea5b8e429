// The page's march (WebAssembly SIMD, four lanes) over fine heights, run in
// node by bench/web_fine_march.sh: first frames over 16-bit levels of
// several units against the reference renderer and the one-column march
// (with a sky, haze, cameras off the map and projection by depth), then
// 1920 x 1080 frames over levels and over the 8-bit pair of the same
// heights, alternately, on one thread as the page's single-thread module
// draws them. Prints each check and the two medians with their ratio;
// exits 1 if a frame differs. Built for native x86 it checks the AVX2 path
// the same way.
//
// usage: web-fine-march [--heightmap PATH --albedo PATH] [--frames N]
// (the sample maps, build/maps/Heightmap.png and Albedo.png, by default)
#include "frame.h"
#include "graphics.h"
#include "map.h"
#include "png_loader.h"
#include "reference_renderer.h"
#include "renderer.h"

#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#undef main

namespace {

// A pair of maps as decoded, and its heights (the blue channel).
struct Pair {
    SDL_Surface* heights;
    SDL_Surface* colours;
    int width, height;
    std::vector<uint8_t> bytes;
};

// The pair's arrays as the loader builds them, with fine heights
// levels[i] * unit when levels are given.
bool Build(const Pair& pair, const std::vector<uint16_t>* levels, float unit, MapArrays* maps) {
    std::string error;
    bool built = BuildMapArrays(pair.heights, pair.colours, "heights", "colours", maps, &error);
    if (built && levels != nullptr && !SetFineHeights(maps, levels->data(), unit, &error)) {
        FreeMapArrays(maps);
        built = false;
    }
    if (!built)
        std::fprintf(stderr, "web-fine-march: %s\n", error.c_str());
    return built;
}

bool InstallFine(const Pair& pair, const std::vector<uint16_t>& levels, float unit) {
    MapArrays maps;
    if (!Build(pair, &levels, unit, &maps))
        return false;
    InstallMapArrays(&maps);
    return true;
}

// The renderer's frame on the current path, over `under` with the sky rows
// (if any) written with the terrain, every column on this thread; the
// time the frame took (the march alone) in *renderMs if asked.
std::vector<uint32_t> Drawn(int width, int height, const std::vector<uint32_t>& under, const std::vector<uint32_t>& sky,
                            View view, double* renderMs = nullptr) {
    SDL_Surface* surface = SDL_CreateRGBSurface(SDL_SWSURFACE, width, height, 32, 0xFF0000u, 0xFF00u, 0xFFu, 0);
    for (int y = 0; y < height; ++y)
        std::copy_n(under.begin() + long(size_t(y) * size_t(width)), width,
                    reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(surface->pixels) + size_t(y) * surface->pitch));
    view.sky = sky.empty() ? nullptr : sky.data();
    const auto start = std::chrono::steady_clock::now();
    Render(view, SurfaceFrame(surface), 0, width);
    if (renderMs != nullptr)
        *renderMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    std::vector<uint32_t> frame;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            frame.push_back(ReadPixel(surface, x, y));
    SDL_FreeSurface(surface);
    return frame;
}

// Frames over fine heights of several units on the vector path against
// the reference (and, with haze, which the reference lacks, against the
// one-column march). Returns how many differ.
int CheckFrames(const Pair& pair) {
    std::vector<uint16_t> levels(pair.bytes.size());
    for (int y = 0; y < pair.height; ++y)
        for (int x = 0; x < pair.width; ++x) {
            const size_t i = size_t(y) * size_t(pair.width) + size_t(x);
            const double ripple = 90 * std::sin(x * 0.7) * std::cos(y * 0.45);
            levels[i] = uint16_t(std::clamp(pair.bytes[i] * 257.0 + ripple, 0.0, 65535.0));
        }
    struct Unit {
        const char* what;
        float unit, eye;
    } const units[] = {{"centimetres", 0.01f, 5},          {"a third", 1.0f / 3.0f, 40},
                       {"whole levels to 65535", 1.0f, 300}, {"near float's largest", 5e33f, 5e35f},
                       {"subnormal", 1e-42f, 5}};
    const float cameras[][4] = {{500, 500, 0, 10}, {300, 700, 20, 12}, {-80, 512, 0, 20}};
    int failures = 0;
    for (const Unit& u : units) {
        if (!InstallFine(pair, levels, u.unit))
            return 1;
        for (const auto& c : cameras)
            for (int variant = 0; variant < 3; ++variant) {
                // Plain at 800 x 600; by depth with a sky at 1283 x 719; haze at 640 x 360.
                const bool byDepth = variant == 1, hazed = variant == 2;
                const int width = variant == 0 ? 800 : variant == 1 ? 1283 : 640;
                const int height = variant == 0 ? 600 : variant == 1 ? 719 : 360;
                const float eye = c[0] < 0 ? u.eye * 20 : u.eye;
                View view = ViewerView(c[0], c[1], c[2], c[3]);
                view.eye = eye;
                view.fromOffMap = c[0] < 0;
                view.byDepth = byDepth;
                view.haze = hazed;
                view.hazeColour = 0xB4C8DC;
                std::vector<uint32_t> under(size_t(width) * size_t(height));
                for (size_t i = 0; i < under.size(); ++i)
                    under[i] = uint32_t(i * 2654435761u) & 0xFFFFFFu;
                std::vector<uint32_t> sky;
                if (byDepth)
                    for (int y = 0; y < height; ++y)
                        sky.push_back(0x2F5F9Fu + uint32_t(y % 96) * 0x010101u);
                std::vector<uint32_t> backdrop = under;
                for (size_t row = 0; row < sky.size(); ++row)
                    std::fill_n(backdrop.begin() + long(row * size_t(width)), width, sky[row]);
                std::vector<uint32_t> expected = backdrop;
                if (hazed) {
                    SetMarchLanes(1);
                    expected = Drawn(width, height, under, sky, view);
                } else {
                    ReferenceRender(expected, c[0], c[1], c[2], c[3], 0, width, eye, width, height, view.fromOffMap,
                                    byDepth);
                }
                SetMarchLanes(8);
                if (expected == backdrop) {
                    std::printf("%s: camera %g,%g sees nothing\n", u.what, c[0], c[1]);
                    ++failures;
                }
                const bool same = Drawn(width, height, under, sky, view) == expected;
                failures += !same;
                std::printf("%-22s camera %g,%g,%g,%g %dx%d%s%s%s: %s\n", u.what, c[0], c[1], c[2], c[3], width,
                            height, byDepth ? ", by depth, sky" : "", hazed ? ", haze" : "",
                            view.fromOffMap ? ", off the map" : "", same ? "the same frame" : "DIFFERS");
            }
    }
    return failures;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// 1920 x 1080 frames over the landscape's heights as levels of 1/256 and
// as its 8-bit pair, alternately: the same frame, timed on this thread.
// Returns 1 if the frames differ.
int TimeFrames(const Pair& pair, int frames) {
    std::vector<uint16_t> levels(pair.bytes.size());
    for (size_t i = 0; i < levels.size(); ++i)
        levels[i] = uint16_t(pair.bytes[i] * 256);
    MapArrays bytes, fine;
    if (!Build(pair, nullptr, 0, &bytes) || !Build(pair, &levels, 1.0f / 256, &fine))
        return 1;
    InstallMapArrays(&bytes);
    const int width = 1920, height = 1080;
    const std::vector<uint32_t> black(size_t(width) * size_t(height), 0);
    std::vector<uint32_t> sky;
    for (int y = 0; y < height; ++y)
        sky.push_back(0x2F5F9Fu + uint32_t(y * 96 / height) * 0x010101u);
    struct Camera {
        const char* what;
        float c[4];
        float eye;
    } const cameras[] = {{"start view", {500, 500, 0, 0}, 5}, {"down a valley", {300, 700, 20, 12}, 5},
                         {"from above", {511.5f, 1022, -90, 34.57f}, 300}};
    int failures = 0;
    for (const Camera& camera : cameras) {
        View view = ViewerView(camera.c[0], camera.c[1], camera.c[2], camera.c[3]);
        view.eye = camera.eye;
        std::vector<double> times[2];
        std::vector<uint32_t> first[2];
        for (int i = 0; i < frames; ++i)
            for (int which = 0; which < 2; ++which) {
                SwapMapArrays(&fine);  // the levels first, then the pair again
                double ms = 0;
                std::vector<uint32_t> frame = Drawn(width, height, black, sky, view, &ms);
                times[which].push_back(ms);
                if (i == 0)
                    first[which] = std::move(frame);
            }
        const bool same = first[0] == first[1];
        failures += !same;
        std::printf("1920x1080 %-14s 16-bit levels %.2f ms, 8-bit pair %.2f ms (medians of %d): %.3f%s\n",
                    camera.what, Median(times[0]), Median(times[1]), frames, Median(times[0]) / Median(times[1]),
                    same ? "" : "; the frames DIFFER");
    }
    FreeMapArrays(&fine);
    return failures;
}

}  // namespace

int main(int argc, char* argv[]) {
    const char* heightPath = "build/maps/Heightmap.png";
    const char* colourPath = "build/maps/Albedo.png";
    int frames = 30;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--frames"))
            frames = std::max(1, std::atoi(argv[i + 1]));
        else if (!std::strcmp(argv[i], "--heightmap"))
            heightPath = argv[i + 1];
        else if (!std::strcmp(argv[i], "--albedo"))
            colourPath = argv[i + 1];
    }
    Pair pair{};
    try {
        pair.heights = LoadPNG(heightPath);
        pair.colours = LoadPNG(colourPath);
    } catch (const char* message) {
        std::fprintf(stderr, "web-fine-march: %s: %s\n", pair.heights == nullptr ? heightPath : colourPath, message);
        return 1;
    }
    pair.width = pair.heights->w;
    pair.height = pair.heights->h;
    for (int y = 0; y < pair.height; ++y)
        for (int x = 0; x < pair.width; ++x)
            pair.bytes.push_back(uint8_t(ReadPixel(pair.heights, x, y) & 0xFFu));
    if (!SetMarchLanes(8)) {
        std::fprintf(stderr, "web-fine-march: no vector march here\n");
        return 1;
    }
    const int failures = CheckFrames(pair) + TimeFrames(pair, frames);
    SDL_FreeSurface(pair.heights);
    SDL_FreeSurface(pair.colours);
    return failures != 0;
}
