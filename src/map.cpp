// Map arrays: their storage and the start-up step that fills them.
#include "map.h"

#include "graphics.h"
#include "png_loader.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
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

// The block maxima and the highest height of the map in *maps (its width
// and height set), `heightAt(i)` giving sample i's height, into its fields.
// Touches no global: a map can be made while another is drawn.
template <typename HeightAt>
void ComputeBlocks(MapArrays* maps, HeightAt heightAt) {
    const int mapWidth = maps->width, mapHeight = maps->height;
    const int size = 1 << HeightBlockShift;
    const int columns = (mapWidth - 2) / size + 1;  // blocks covering cells 0 .. mapWidth - 2
    const int rows = (mapHeight - 2) / size + 1;
    float* blocks = new float[size_t(columns) * size_t(rows)];
    float most = heightAt(0);
    for (int by = 0; by < rows; ++by) {
        for (int bx = 0; bx < columns; ++bx) {
            float top = heightAt(size_t(bx * size) + size_t(by * size) * size_t(mapWidth));
            for (int y = by * size; y <= std::min(by * size + size, mapHeight - 1); ++y)
                for (int x = bx * size; x <= std::min(bx * size + size, mapWidth - 1); ++x)
                    top = std::max(top, heightAt(size_t(x) + size_t(y) * size_t(mapWidth)));
            blocks[size_t(bx) + size_t(by) * size_t(columns)] = top;
            most = std::max(most, top);
        }
    }
    maps->blockMax = blocks;
    maps->blockColumns = columns;
    maps->maxHeight = most;
}

// The block maxima from whichever array holds the heights: the floats, else
// the levels, else the byte pairs.
void ComputeBlocks(MapArrays* maps) {
    if (maps->heights != nullptr) {
        const float* heights = maps->heights;
        ComputeBlocks(maps, [heights](size_t i) { return heights[i]; });
    } else if (maps->levels != nullptr) {
        const uint16_t* levels = maps->levels;
        const float unit = maps->unit;
        ComputeBlocks(maps, [levels, unit](size_t i) { return LevelHeight(levels[i], unit); });
    } else {
        const uint8_t* pairs = maps->pairs;
        ComputeBlocks(maps, [pairs](size_t i) { return static_cast<float>(pairs[2 * i]); });
    }
}

// The byte pairs of width x rows heights, `byteAt(x, y)` giving sample
// (x, y)'s as an int, or null when one is not a byte (negative) or there is
// no memory for them.
template <typename ByteAt>
uint8_t* MakeBytePairs(int width, int rows, ByteAt byteAt) {
    const size_t w = size_t(width), samples = w * size_t(rows);
    uint8_t* pairs = AllocateBytes(2 * samples);
    if (pairs == nullptr)
        return nullptr;
    for (int y = 0; y < rows; ++y) {
        const size_t i = size_t(y) * w;
        for (int x = 0; x < width; ++x) {
            const int b = byteAt(x, y);
            if (b < 0) {
                std::free(pairs);  // a byte cannot hold it
                return nullptr;
            }
            pairs[2 * (i + size_t(x))] = static_cast<uint8_t>(b);
            if (y > 0)
                pairs[2 * (i + size_t(x) - w) + 1] = static_cast<uint8_t>(b);  // the sample below that one
        }
    }
    for (size_t i = samples - w; i < samples; ++i)
        pairs[2 * i + 1] = 0;  // the last row has none below
    return pairs;
}

// The block maxima, the highest height and, for a map without levels, the
// byte pairs of the heights in *maps (its width and height set, and its
// float heights, or its levels), into its other fields.
void ComputeBounds(MapArrays* maps) {
    ComputeBlocks(maps);
    maps->pairs = nullptr;
    if (maps->levels != nullptr)
        return;  // the vector marches read the levels
    const float* height = maps->heights;
    const size_t width = size_t(maps->width);
    maps->pairs = MakeBytePairs(maps->width, maps->height, [height, width](int x, int y) {
        const float h = height[size_t(x) + size_t(y) * width];
        const bool whole = h >= 0 && h <= 255 && static_cast<float>(static_cast<int>(h)) == h;
        return whole ? static_cast<int>(h) : -1;
    });
}

// True when every height is its level times the unit.
bool LevelsGiveHeights(const float* heights, const uint16_t* levels, float unit, size_t samples) {
    for (size_t i = 0; i < samples; ++i)
        if (!(heights[i] == LevelHeight(levels[i], unit)))
            return false;
    return true;
}

// A compact map's colours: owned by the decoded image whose pixels they are
// (null when they were allocated as an array).
SDL_Surface* ColourImage = nullptr;

}  // namespace

void UpdateHeightBounds() {
    if (Height == nullptr)
        return;  // a compact map: its heights are never filled by hand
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

// The renderer samples cells (x, y) .. (x + 1, y + 1): it needs 2 x 2
// samples, and a colour for each.
bool CheckMapSizes(int w, int h, const SDL_Surface* colourMap, const char* heightPath, const char* colourPath,
                   std::string* error) {
    if (w < 2 || h < 2) {
        *error = std::string(heightPath) + ": the map is " + SizeText(w, h) + " samples; it needs at least 2 x 2";
        return false;
    }
    if (colourMap->w < w || colourMap->h < h) {
        *error = std::string(colourPath) + ": the colour map is " + SizeText(colourMap->w, colourMap->h) +
                 " pixels, smaller than the " + SizeText(w, h) + " height map";
        return false;
    }
    return true;
}

// Decodes one map image from a file, or returns null with "FILE: reason".
SDL_Surface* DecodeMapFile(const char* path, std::string* error) {
    try {
        return LoadPNG(path);
    } catch (const char* message) {
        *error = std::string(path) + ": " + message;
        return nullptr;
    }
}

// The first w x h pixels of a decoded image as a colour array of rows of w,
// in the image's own memory: each row moves down to where the array wants it
// (never past where a later row still lies, as rows of w are no longer than
// the image's pitch).
uint32_t* ColoursInPlace(SDL_Surface* image, int w, int h) {
    uint8_t* const pixels = static_cast<uint8_t*>(image->pixels);
    const size_t rowBytes = 4 * size_t(w), pitch = size_t(image->pitch);
    if (pitch != rowBytes)
        for (int y = 1; y < h; ++y)
            std::memmove(pixels + size_t(y) * rowBytes, pixels + size_t(y) * pitch, rowBytes);
    return reinterpret_cast<uint32_t*>(pixels);
}

// LoadMaps for CompactHeights: the byte pairs straight from the height
// image, which is freed before the colour image is decoded, and the colour
// image's pixels kept as the colour array.
bool LoadCompactMaps(const char* heightPath, const char* colourPath, std::string* error) {
    SDL_Surface* heightMap = DecodeMapFile(heightPath, error);
    if (heightMap == nullptr)
        return false;
    MapArrays maps;
    maps.width = heightMap->w;
    maps.height = heightMap->h;
    const bool room = maps.width >= 2 && maps.height >= 2;
    if (room)
        maps.pairs = MakeBytePairs(maps.width, maps.height, [heightMap](int x, int y) {
            return static_cast<int>(ReadPixel(heightMap, x, y) & 0xFFu);
        });
    SDL_FreeSurface(heightMap);
    SDL_Surface* colourMap = DecodeMapFile(colourPath, error);
    if (colourMap == nullptr) {
        std::free(maps.pairs);
        return false;
    }
    maps.colourImage = colourMap;
    if (!CheckMapSizes(maps.width, maps.height, colourMap, heightPath, colourPath, error)) {
        FreeMapArrays(&maps);
        return false;
    }
    if (maps.pairs == nullptr) {
        *error = std::string(heightPath) + ": not enough memory for a " + SizeText(maps.width, maps.height) + " map";
        FreeMapArrays(&maps);
        return false;
    }
    maps.colours = ColoursInPlace(colourMap, maps.width, maps.height);
    ComputeBlocks(&maps);
    InstallMapArrays(&maps);
    return true;
}

}  // namespace

bool BuildMapArrays(const SDL_Surface* heightMap, const SDL_Surface* colourMap, const char* heightPath,
                    const char* colourPath, MapArrays* maps, std::string* error) {
    const int w = heightMap->w;
    const int h = heightMap->h;
    if (!CheckMapSizes(w, h, colourMap, heightPath, colourPath, error))
        return false;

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
    if (!(LevelHeight(highest, unit) <= std::numeric_limits<float>::max())) {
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
    if (maps->heights != nullptr)
        for (size_t i = 0; i < samples; ++i)
            maps->heights[i] = LevelHeight(copy[i], unit);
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
    old.colourImage = ColourImage;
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
    ColourImage = maps->colourImage;
    LevelCount = HeightLevels != nullptr ? size_t(MapWidth) * size_t(MapHeight) : 0;
    *maps = old;
}

void InstallMapArrays(MapArrays* maps) {
    SwapMapArrays(maps);
    FreeMapArrays(maps);
}

bool DropFloatHeights(MapArrays* maps) {
    if (maps->pairs == nullptr && maps->levels == nullptr)
        return maps->heights == nullptr;
    delete[] maps->heights;
    maps->heights = nullptr;
    return true;
}

void FreeMapArrays(MapArrays* maps) {
    delete[] maps->heights;
    if (maps->colourImage != nullptr)
        SDL_FreeSurface(maps->colourImage);  // the colours are its pixels
    else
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

bool LoadMaps(const char* heightPath, const char* colourPath, std::string* error, MapLayout layout) {
    if (layout == MapLayout::CompactHeights)
        return LoadCompactMaps(heightPath, colourPath, error);
    SDL_Surface* heightMap = DecodeMapFile(heightPath, error);
    if (heightMap == nullptr)
        return false;
    SDL_Surface* colourMap = DecodeMapFile(colourPath, error);
    if (colourMap == nullptr) {
        SDL_FreeSurface(heightMap);
        return false;
    }
    const bool built = BuildMaps(heightMap, colourMap, heightPath, colourPath, error);
    SDL_FreeSurface(heightMap);
    SDL_FreeSurface(colourMap);
    return built;
}
