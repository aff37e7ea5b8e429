// Map arrays: their storage and the start-up step that fills them.
#include "map.h"

#include "graphics.h"
#include "png_loader.h"

#include <algorithm>
#include <cmath>
#include <new>

int MapWidth = 0;
int MapHeight = 0;
float* Height = nullptr;
uint32_t* TerrainColor = nullptr;
float MaxHeight = 0;
float* HeightBlockMax = nullptr;
int HeightBlockColumns = 0;
uint8_t* HeightPairs = nullptr;

void UpdateHeightBounds() {
    const int size = 1 << HeightBlockShift;
    const int columns = (MapWidth - 2) / size + 1;  // blocks covering cells 0 .. MapWidth - 2
    const int rows = (MapHeight - 2) / size + 1;
    float* blocks = new float[size_t(columns) * size_t(rows)];
    float most = Height[0];
    for (int by = 0; by < rows; ++by) {
        for (int bx = 0; bx < columns; ++bx) {
            float top = Height[size_t(bx * size) + size_t(by * size) * size_t(MapWidth)];
            for (int y = by * size; y <= std::min(by * size + size, MapHeight - 1); ++y)
                for (int x = bx * size; x <= std::min(bx * size + size, MapWidth - 1); ++x)
                    top = std::max(top, Height[size_t(x) + size_t(y) * size_t(MapWidth)]);
            blocks[size_t(bx) + size_t(by) * size_t(columns)] = top;
            most = std::max(most, top);
        }
    }
    delete[] HeightBlockMax;
    HeightBlockMax = blocks;
    HeightBlockColumns = columns;
    MaxHeight = most;

    delete[] HeightPairs;
    HeightPairs = nullptr;
    const size_t samples = size_t(MapWidth) * size_t(MapHeight);
    for (size_t i = 0; i < samples; ++i)
        if (!(Height[i] >= 0 && Height[i] <= 255 && Height[i] == std::floor(Height[i])))
            return;  // a byte cannot hold it
    uint8_t* pairs = new (std::nothrow) uint8_t[2 * samples];
    if (pairs == nullptr)
        return;
    const size_t below = size_t(MapWidth);
    for (size_t i = 0; i < samples; ++i) {
        pairs[2 * i] = static_cast<uint8_t>(Height[i]);
        pairs[2 * i + 1] = i + below < samples ? static_cast<uint8_t>(Height[i + below]) : 0;
    }
    HeightPairs = pairs;
}

namespace {

std::string SizeText(int w, int h) {
    return std::to_string(w) + " x " + std::to_string(h);
}

}  // namespace

bool BuildMaps(const SDL_Surface* heightMap, const SDL_Surface* colourMap, const char* heightPath,
               const char* colourPath, std::string* error) {
    const int w = heightMap->w;
    const int h = heightMap->h;
    // The renderer samples cells (x, y) .. (x + 1, y + 1): it needs 2 x 2 samples.
    if (w < 2 || h < 2) {
        *error = std::string(heightPath) + ": the map is " + SizeText(w, h) + " samples; it needs at least 2 x 2";
        return false;
    }
    if (colourMap->w < w || colourMap->h < h) {
        *error = std::string(colourPath) + ": the colour map is " + SizeText(colourMap->w, colourMap->h) +
                 " pixels, smaller than the " + SizeText(w, h) + " height map";
        return false;
    }

    const size_t count = size_t(w) * size_t(h);
    float* heights = new (std::nothrow) float[count];
    uint32_t* colours = new (std::nothrow) uint32_t[count];
    if (heights == nullptr || colours == nullptr) {
        delete[] heights;
        delete[] colours;
        *error = std::string(heightPath) + ": not enough memory for a " + SizeText(w, h) + " map";
        return false;
    }

    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const size_t i = size_t(x) + size_t(y) * size_t(w);
            heights[i] = static_cast<float>(ReadPixel(heightMap, x, y) & 0xFFu);
            colours[i] = ReadPixel(colourMap, x, y);
        }
    }

    delete[] Height;
    delete[] TerrainColor;
    MapWidth = w;
    MapHeight = h;
    Height = heights;
    TerrainColor = colours;
    UpdateHeightBounds();
    return true;
}

bool LoadMaps(const char* heightPath, const char* colourPath, std::string* error) {
    SDL_Surface* heightMap = nullptr;
    SDL_Surface* colourMap = nullptr;
    try {
        heightMap = LoadPNG(heightPath);
    } catch (const char* message) {
        *error = std::string(heightPath) + ": " + message;
        return false;
    }
    try {
        colourMap = LoadPNG(colourPath);
    } catch (const char* message) {
        SDL_FreeSurface(heightMap);
        *error = std::string(colourPath) + ": " + message;
        return false;
    }
    const bool built = BuildMaps(heightMap, colourMap, heightPath, colourPath, error);
    SDL_FreeSurface(heightMap);
    SDL_FreeSurface(colourMap);
    return built;
}
