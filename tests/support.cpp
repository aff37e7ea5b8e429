// Test helpers: temporary folders, PNG fixtures, maps and an off-screen frame.
#include "support.h"

#include "frame.h"
#include "graphics.h"
#include "landscape.h"
#include "map.h"
#include "png_loader.h"
#include "png_writer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

// The name joins a clock reading with a counter, so two folders made on the same clock tick still
// differ. After 1000 failed attempts the program aborts, so a TempDir that exists always holds a
// folder it made itself.
TempDir::TempDir() {
    static unsigned counter = 0;
    const auto base = std::filesystem::temp_directory_path();
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const auto candidate = base / ("terrain-test-" + std::to_string(stamp) + "-" + std::to_string(++counter));
        std::error_code error;
        // True only when this call created the folder. A name already taken gives false just as an
        // error does, and both move on to the next number, so the destructor never removes a
        // folder that was there before.
        if (std::filesystem::create_directory(candidate, error)) {
            path_ = candidate.generic_string();
            return;
        }
    }
    std::abort();
}

TempDir::~TempDir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    // ASSERT_TRUE returns from this helper only: the test is marked failed, but its next statement
    // still runs.
    ASSERT_TRUE(out.good()) << path;
}

// A file that cannot be opened gives an empty vector and records no failure.
std::vector<uint8_t> ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void WriteColourPNG(const std::string& path, int width, int height, const std::vector<uint32_t>& colours) {
    std::vector<uint8_t> rgba;
    for (uint32_t c : colours) {
        // Red, green, blue, then alpha: 0x102030 becomes the bytes 16, 32, 48, 255.
        rgba.push_back(uint8_t(c >> 16));
        rgba.push_back(uint8_t(c >> 8));
        rgba.push_back(uint8_t(c));
        rgba.push_back(255);
    }
    std::string error;
    ASSERT_TRUE(SavePNG(path.c_str(), width, height, 4, rgba.data(), &error)) << error;
}

// The arrays take their lengths from the vectors, not from width and height, so both vectors must
// hold width * height entries.
void SetMap(int width, int height, const std::vector<float>& heights, const std::vector<uint32_t>& colours) {
    MapArrays none;
    InstallMapArrays(&none);  // releases the old map whatever holds it
    MapWidth = width;
    MapHeight = height;
    Height = new float[heights.size()];
    TerrainColor = new uint32_t[colours.size()];
    std::copy(heights.begin(), heights.end(), Height);
    std::copy(colours.begin(), colours.end(), TerrainColor);
    UpdateHeightBounds();
}

void UseOffscreenBackBuffer() {
    // Made on the first call only; later calls point BackBuffer at the same surface again and
    // clear it. The masks place red, green and blue as the packed colours do.
    static SDL_Surface* surface =
        SDL_CreateRGBSurface(SDL_SWSURFACE, 800, 600, 32, 0x00FF0000u, 0x0000FF00u, 0x000000FFu, 0);
    ASSERT_NE(surface, nullptr);
    BackBuffer = surface;
    ClearBackBuffer();
}

void ClearBackBuffer(uint32_t colour) {
    SDL_FillRect(BackBuffer, nullptr, colour);
}

std::vector<uint32_t> CaptureFrame() {
    std::vector<uint32_t> frame;
    frame.reserve(size_t(BackBuffer->w) * BackBuffer->h);
    for (int y = 0; y < BackBuffer->h; ++y)
        for (int x = 0; x < BackBuffer->w; ++x)
            frame.push_back(ReadPixel(BackBuffer, x, y));
    return frame;
}

void SetEnv(const char* name, const char* value) {
#ifdef _WIN32
    _putenv_s(name, value);
#else
    // The 1 replaces a value that is already set, as _putenv_s does.
    setenv(name, value, 1);
#endif
}

void MakeLandscapeMap(int width, int height, uint32_t seed) {
    const Landscape land = GenerateLandscape(width, height, seed);
    MakeMap(width, height, [&](int x, int y) { return float(land.heights[size_t(y) * size_t(width) + size_t(x)]); },
            [&](int x, int y) {
                // Three bytes a sample: at width 96, (2, 1) is sample 98, whose colour starts at
                // byte 294.
                const uint8_t* c = &land.colours[(size_t(y) * size_t(width) + size_t(x)) * 3];
                return (uint32_t(c[0]) << 16) | (uint32_t(c[1]) << 8) | c[2];
            });
}

std::vector<uint32_t> Pattern(int width, int height) {
    std::vector<uint32_t> pixels(size_t(width) * size_t(height));
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = uint32_t(i * 2654435761u) & 0xFFFFFFu;
    return pixels;
}

std::vector<uint32_t> SkyRowColours(int height) {
    std::vector<uint32_t> rows;
    for (int y = 0; y < height; ++y)
        rows.push_back(0x2F5F9Fu + uint32_t(y % 96) * 0x010101u);
    return rows;
}

std::string FirstDifferenceAt(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b, int width) {
    // Only the common length is compared, so "sizes differ" means that one frame is the beginning
    // of the other. At width 800, index 805 is reported as (5, 1).
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
        if (a[i] != b[i])
            return "pixel (" + std::to_string(i % size_t(width)) + ", " + std::to_string(i / size_t(width)) +
                   "): " + std::to_string(a[i]) + " vs " + std::to_string(b[i]);
    return a.size() == b.size() ? "none" : "sizes differ";
}

std::vector<uint32_t> LoadFrame(const std::string& path, int* width, int* height) {
    SDL_Surface* s = LoadPNG(path.c_str());
    std::vector<uint32_t> pixels;
    EXPECT_NE(s, nullptr) << path;
    // EXPECT_NE does not stop the function, so a failed load returns here with no pixels and
    // leaves *width and *height as they were.
    if (s == nullptr)
        return pixels;
    if (width != nullptr)
        *width = s->w;
    if (height != nullptr)
        *height = s->h;
    for (int y = 0; y < s->h; ++y)
        for (int x = 0; x < s->w; ++x)
            pixels.push_back(ReadPixel(s, x, y));
    SDL_FreeSurface(s);
    return pixels;
}

View At(View base, float x, float y, float heading, float pitch) {
    base.x = x;
    base.y = y;
    base.heading = heading;
    base.pitch = pitch;
    return base;
}

std::vector<uint32_t> DrawnOver(int width, int height, const std::vector<uint32_t>& under,
                                const std::vector<uint32_t>& sky, View view) {
    SDL_Surface* const surface =
        SDL_CreateRGBSurface(SDL_SWSURFACE, width, height, 32, 0x00FF0000u, 0x0000FF00u, 0x000000FFu, 0);
    if (surface == nullptr) {
        // ADD_FAILURE rather than an ASSERT, which cannot be used in a function that returns a
        // value.
        ADD_FAILURE() << "no surface of " << width << " x " << height;
        return {};
    }
    // Copied row by row because pitch, counted in bytes, may exceed width * 4. `under` must hold
    // at least width * height pixels.
    for (int row = 0; row < height; ++row)
        std::copy_n(under.begin() + long(size_t(row) * size_t(width)), width,
                    reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(surface->pixels) + size_t(row) * surface->pitch));
    // The view borrows the caller's sky, which outlives the DrawFrame call; `view` is a copy, so
    // the caller's own keeps its sky pointer.
    view.sky = sky.empty() ? nullptr : sky.data();
    DrawFrame(view, surface);
    std::vector<uint32_t> frame;
    for (int row = 0; row < height; ++row)
        for (int column = 0; column < width; ++column)
            frame.push_back(ReadPixel(surface, column, row));
    SDL_FreeSurface(surface);
    return frame;
}
