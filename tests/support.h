// Helpers the tests share: temporary folders, tiny PNG files written by the
// test itself, hand-made maps, and an off-screen 800 x 600 BackBuffer.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <string>
#include <vector>

// A fresh empty folder under the system's temp folder, removed with its files
// when the object goes away.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string Path(const std::string& name) const { return path_ + "/" + name; }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> ReadBytes(const std::string& path);

// Writes packed colours (top byte ignored) as an 8-bit RGBA PNG, alpha 255.
void WriteColourPNG(const std::string& path, int width, int height, const std::vector<uint32_t>& colours);

// Replaces the map arrays with the given samples (row-major, x fastest).
void SetMap(int width, int height, const std::vector<float>& heights, const std::vector<uint32_t>& colours);
// A map of the given size whose height and colour are functions of (x, y).
template <typename HeightFn, typename ColourFn>
void MakeMap(int width, int height, HeightFn heightAt, ColourFn colourAt) {
    std::vector<float> h;
    std::vector<uint32_t> c;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            h.push_back(heightAt(x, y));
            c.push_back(colourAt(x, y));
        }
    SetMap(width, height, h, c);
}

// Sets an environment variable for this process (SDL reads its driver there).
void SetEnv(const char* name, const char* value);

// Fills the map arrays with a generated landscape of the given size and seed.
void MakeLandscapeMap(int width, int height, uint32_t seed);

// Gives BackBuffer an off-screen 800 x 600 32-bit surface, cleared to black.
// The surface lives until the test program ends.
void UseOffscreenBackBuffer();
void ClearBackBuffer(uint32_t colour = 0);
// The pixels of BackBuffer (800 x 600 unless a test swapped it), row-major.
std::vector<uint32_t> CaptureFrame();
// Pixels that differ from their neighbours, so that a pixel overwritten by
// mistake shows; the top byte left clear, as in every drawn colour.
std::vector<uint32_t> Pattern(int width, int height);
// A sky gradient, one colour a row.
std::vector<uint32_t> SkyRowColours(int height);
// Where two frames of the given width first differ, for messages: "pixel
// (x, y): a vs b", "none" or "sizes differ".
std::string FirstDifferenceAt(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b, int width);
// The view `base` from (x, y) with this heading and pitch (view.h).
struct View;
View At(View base, float x, float y, float heading, float pitch);
// The width x height frame of the view drawn by the eight threads on the
// current march path into a surface of its own, over `under` (row-major),
// with `sky` (one colour a row, or empty: none) written with the terrain.
std::vector<uint32_t> DrawnOver(int width, int height, const std::vector<uint32_t>& under,
                                const std::vector<uint32_t>& sky, View view);
// The pixels of a PNG file as the loader decodes them, row-major, and its size
// where asked.
std::vector<uint32_t> LoadFrame(const std::string& path, int* width = nullptr, int* height = nullptr);
