// Map arrays: their storage and the start-up step that fills them.
#include "map.h"

#include "graphics.h"
#include "png_loader.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

int MapWidth = 0;
int MapHeight = 0;
float* Height = nullptr;
uint32_t* TerrainColor = nullptr;
float MaxHeight = 0;
float* HeightBlockMax = nullptr;
int HeightBlockColumns = 0;
uint8_t* HeightPairs = nullptr;
uint16_t* HeightLevels = nullptr;
float HeightUnit = 0;

namespace {
// How many levels HeightLevels holds: code that fills the arrays itself may
// have changed the map's size since they were installed.
size_t LevelCount = 0;
}  // namespace

namespace {

// Room for the byte heights. On Linux it is aligned to 2 MB and offered 2 MB
// pages: the first touch of a large array then faults once per 2 MB instead
// of once per 4 KB, which on a 4096 x 4096 map was most of the time spent
// building it. Freed with std::free.
uint8_t* AllocateBytes(size_t count) {
#if defined(__linux__)
    void* memory = nullptr;
    if (posix_memalign(&memory, size_t(1) << 21, count) != 0)
        return nullptr;
    madvise(memory, count, MADV_HUGEPAGE);  // only advice: ignored where not offered
    return static_cast<uint8_t*>(memory);
#else
    return static_cast<uint8_t*>(std::malloc(count));
#endif
}

}  // namespace

namespace {

// The block maxima, the highest height and, for a map without levels, the
// byte pairs of the heights in *maps (its width, height and heights set),
// into its other fields. Touches no global: a map can be made while another
// is drawn.
void ComputeBounds(MapArrays* maps) {
    const int mapWidth = maps->width, mapHeight = maps->height;
    const float* height = maps->heights;
    const int size = 1 << HeightBlockShift;
    const int columns = (mapWidth - 2) / size + 1;  // blocks covering cells 0 .. mapWidth - 2
    const int rows = (mapHeight - 2) / size + 1;
    float* blocks = new float[size_t(columns) * size_t(rows)];
    float most = height[0];
    for (int by = 0; by < rows; ++by) {
        for (int bx = 0; bx < columns; ++bx) {
            float top = height[size_t(bx * size) + size_t(by * size) * size_t(mapWidth)];
            for (int y = by * size; y <= std::min(by * size + size, mapHeight - 1); ++y)
                for (int x = bx * size; x <= std::min(bx * size + size, mapWidth - 1); ++x)
                    top = std::max(top, height[size_t(x) + size_t(y) * size_t(mapWidth)]);
            blocks[size_t(bx) + size_t(by) * size_t(columns)] = top;
            most = std::max(most, top);
        }
    }
    maps->blockMax = blocks;
    maps->blockColumns = columns;
    maps->maxHeight = most;

    maps->pairs = nullptr;
    if (maps->levels != nullptr)
        return;  // the vector marches read the levels
    const size_t samples = size_t(mapWidth) * size_t(mapHeight);
    const size_t width = size_t(mapWidth);
    uint8_t* pairs = AllocateBytes(2 * samples);
    if (pairs == nullptr)
        return;
    for (size_t i = 0; i < samples; ++i) {
        const float h = height[i];
        if (!(h >= 0 && h <= 255) || static_cast<float>(static_cast<int>(h)) != h) {
            std::free(pairs);  // a byte cannot hold it
            return;
        }
        pairs[2 * i] = static_cast<uint8_t>(h);
        if (i >= width)
            pairs[2 * (i - width) + 1] = static_cast<uint8_t>(h);  // the sample below that one
    }
    for (size_t i = samples - width; i < samples; ++i)
        pairs[2 * i + 1] = 0;  // the last row has none below
    maps->pairs = pairs;
}

// A fine height: the level times the unit in double (exact: 16 bits times
// 24), rounded to float once.
inline float FineHeight(uint16_t level, float unit) {
    return static_cast<float>(double(level) * double(unit));
}

// True when every height is its level times the unit.
bool LevelsGiveHeights(const float* heights, const uint16_t* levels, float unit, size_t samples) {
    for (size_t i = 0; i < samples; ++i)
        if (!(heights[i] == FineHeight(levels[i], unit)))
            return false;
    return true;
}

}  // namespace

void UpdateHeightBounds() {
    const size_t samples = size_t(MapWidth) * size_t(MapHeight);
    if (HeightLevels != nullptr &&
        (LevelCount != samples || !LevelsGiveHeights(Height, HeightLevels, HeightUnit, samples))) {
        std::free(HeightLevels);  // the heights changed under them
        HeightLevels = nullptr;
        HeightUnit = 0;
        LevelCount = 0;
    }
    MapArrays maps;
    maps.width = MapWidth;
    maps.height = MapHeight;
    maps.heights = Height;
    maps.levels = HeightLevels;
    ComputeBounds(&maps);
    delete[] HeightBlockMax;
    HeightBlockMax = maps.blockMax;
    HeightBlockColumns = maps.blockColumns;
    MaxHeight = maps.maxHeight;
    std::free(HeightPairs);
    HeightPairs = maps.pairs;
}

namespace {

// A float as printf's %g writes it (to_string would print tiny units as 0).
std::string NumberText(float value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", double(value));
    return text;
}

std::string SizeText(int w, int h) {
    return std::to_string(w) + " x " + std::to_string(h);
}

}  // namespace

bool BuildMapArrays(const SDL_Surface* heightMap, const SDL_Surface* colourMap, const char* heightPath,
                    const char* colourPath, MapArrays* maps, std::string* error) {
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
    maps->width = w;
    maps->height = h;
    maps->heights = heights;
    maps->colours = colours;
    ComputeBounds(maps);
    return true;
}

bool SetFineHeights(MapArrays* maps, const uint16_t* levels, float unit, std::string* error) {
    if (!(unit > 0 && unit <= std::numeric_limits<float>::max())) {
        *error = "the height unit " + NumberText(unit) + " is not a positive finite number";
        return false;
    }
    const size_t samples = size_t(maps->width) * size_t(maps->height);
    const uint16_t highest = samples == 0 ? 0 : *std::max_element(levels, levels + samples);
    // Heights grow with the level: the highest one tells whether any overflows.
    if (!(FineHeight(highest, unit) <= std::numeric_limits<float>::max())) {
        *error = "level " + std::to_string(highest) + " times the height unit " + NumberText(unit) +
                 " is beyond the largest height a float holds";
        return false;
    }
    uint16_t* copy = reinterpret_cast<uint16_t*>(AllocateBytes(2 * samples));
    if (copy == nullptr) {
        *error = "not enough memory for the fine heights of a " + SizeText(maps->width, maps->height) + " map";
        return false;
    }
    std::copy(levels, levels + samples, copy);
    for (size_t i = 0; i < samples; ++i)
        maps->heights[i] = FineHeight(copy[i], unit);
    delete[] maps->blockMax;
    std::free(maps->pairs);
    std::free(maps->levels);
    maps->levels = copy;
    maps->unit = unit;
    ComputeBounds(maps);
    return true;
}

void SwapMapArrays(MapArrays* maps) {
    MapArrays old;
    old.width = MapWidth;
    old.height = MapHeight;
    old.heights = Height;
    old.colours = TerrainColor;
    old.maxHeight = MaxHeight;
    old.blockMax = HeightBlockMax;
    old.blockColumns = HeightBlockColumns;
    old.pairs = HeightPairs;
    old.levels = HeightLevels;
    old.unit = HeightUnit;
    MapWidth = maps->width;
    MapHeight = maps->height;
    Height = maps->heights;
    TerrainColor = maps->colours;
    HeightBlockMax = maps->blockMax;
    HeightBlockColumns = maps->blockColumns;
    MaxHeight = maps->maxHeight;
    HeightPairs = maps->pairs;
    HeightLevels = maps->levels;
    HeightUnit = maps->unit;
    LevelCount = HeightLevels != nullptr ? size_t(MapWidth) * size_t(MapHeight) : 0;
    *maps = old;
}

void InstallMapArrays(MapArrays* maps) {
    SwapMapArrays(maps);
    FreeMapArrays(maps);
}

void FreeMapArrays(MapArrays* maps) {
    delete[] maps->heights;
    delete[] maps->colours;
    delete[] maps->blockMax;
    std::free(maps->pairs);
    std::free(maps->levels);
    *maps = MapArrays();
}

bool BuildMaps(const SDL_Surface* heightMap, const SDL_Surface* colourMap, const char* heightPath,
               const char* colourPath, std::string* error) {
    MapArrays maps;
    if (!BuildMapArrays(heightMap, colourMap, heightPath, colourPath, &maps, error))
        return false;
    InstallMapArrays(&maps);
    return true;
}

bool DecodeMapImage(FILE* stream, const char* name, SDL_Surface** image, std::string* error) {
    if (stream == nullptr) {
        *error = std::string(name) + ": Unable to read file";
        return false;
    }
    try {
        *image = LoadPNGStream(stream);
    } catch (const char* message) {
        *error = std::string(name) + ": " + message;
        return false;
    }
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
