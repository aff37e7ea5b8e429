// Map arrays: the height field and the colour map that the renderer reads,
// built once at start-up from two decoded images.
//
// Sample (x, y) of both arrays is at index x + y * MapWidth; x runs along a
// row, y down the rows. After LoadMaps succeeds the arrays are final: render
// threads read them without any lock.
#pragma once

#include <SDL.h>
#include <cstdint>
#include <cstdio>
#include <string>

extern int MapWidth;            // samples per row
extern int MapHeight;           // rows
extern float* Height;           // MapWidth * MapHeight heights (whole numbers 0..255 from a loaded map)
extern uint32_t* TerrainColor;  // MapWidth * MapHeight packed colours

// How a map keeps its heights. With FloatHeights (the viewer's) Height holds
// every height, beside the byte pairs or levels the vector marches read.
// With CompactHeights (the tools', which draw maps of hundreds of millions
// of samples) Height is null and the heights live only in HeightPairs or
// HeightLevels below: 6 bytes a sample with the colours, not 10. Everything
// that reads a height (HeightSample, GroundHeight, every march path, the
// block maxima) then forms sample i's from the levels as
// LevelHeight(HeightLevels[i], HeightUnit), else from the pairs as
// float(HeightPairs[2 i]): exactly the value Height[i] would hold, so the
// frames are the same bit for bit. A compact map is never filled by hand.
enum class MapLayout { FloatHeights, CompactHeights };

// A fine height: the level times the unit in double (exact: 16 bits times
// 24), rounded to float once, which is also the float product.
inline float LevelHeight(uint16_t level, float unit) {
    return static_cast<float>(double(level) * double(unit));
}

// The largest map the loader accepts: a height map wider than 16383 pixels
// has 32-bit rows too long for SDL's 16-bit surface pitch.
constexpr int MaxMapWidth = 16383;
constexpr int MaxMapHeight = 16384;

// Height bounds that let the renderer pass over terrain that cannot show.
// BuildMaps sets them; code that fills the arrays itself must call
// UpdateHeightBounds afterwards (before that, or when the arrays change
// without it, the renderer would draw wrongly).
extern float MaxHeight;  // the largest value in Height
// The largest height any bilinear sample in a block of 16 x 16 cells can
// give: the maximum over the block's 17 x 17 samples. Block (bx, by) covers
// cells 16bx .. 16bx + 15 and 16by .. 16by + 15 and is entry
// bx + by * HeightBlockColumns.
constexpr int HeightBlockShift = 4;
extern float* HeightBlockMax;
extern int HeightBlockColumns;
// The heights once more as bytes, laid out so that one 32-bit load fetches
// the four corners of a cell: entry 2 (x + y * MapWidth) is sample (x, y)
// and the entry after it sample (x, y + 1) (0 on the last row), so the
// bytes from 2 * (x + y * MapWidth) on are (x, y), (x, y + 1), (x + 1, y),
// (x + 1, y + 1). Only the vector marches read it. Null when some height is
// not a whole number 0..255 (a loaded map's always are) or there was no
// memory for it; the renderer then marches one column at a time.
extern uint8_t* HeightPairs;
// Fine heights: a map installed from 16-bit levels (SetFineHeights) keeps
// them here, sample (x, y) at entry x + y * MapWidth, with Height[i] equal to
// float(HeightLevels[i] * HeightUnit) (the double product rounded once, which
// is the float product). The vector marches read a cell's corners from them
// as two 32-bit words, (x, y) and (x + 1, y) from byte 2 (x + y * MapWidth),
// (x, y + 1) and (x + 1, y + 1) from one row on, and form those heights
// again with one float multiply each. Null for a map without them, whose
// vector marches read HeightPairs.
extern uint16_t* HeightLevels;
extern float HeightUnit;  // height units a level; 0 without levels
// Recomputes the bounds and the byte pairs from Height. Levels already
// there are kept only while they still give every height exactly (else
// freed: the vector marches then read the byte pairs, or none). Does
// nothing for a compact map (Height null), whose bounds are final.
void UpdateHeightBounds();

// A map's arrays built but not yet the ones the renderer reads (the fields
// of the globals above, in the same layouts); empty when default-made.
struct MapArrays {
    int width = 0, height = 0;
    float* heights = nullptr;
    uint32_t* colours = nullptr;
    float maxHeight = 0;
    float* blockMax = nullptr;
    int blockColumns = 0;
    uint8_t* pairs = nullptr;
    uint16_t* levels = nullptr;
    float unit = 0;
    // When the colours are a decoded image's own pixels (a compact load
    // keeps them there rather than copy them): the image, freed with them.
    SDL_Surface* colourImage = nullptr;
};
// BuildMaps' work without touching the globals (so it may run on another
// thread while frames are drawn): the arrays into *maps, or false with the
// message and *maps left empty.
bool BuildMapArrays(const SDL_Surface* heightMap, const SDL_Surface* colourMap, const char* heightPath,
                    const char* colourPath, MapArrays* maps, std::string* error);
// Gives the arrays in *maps (built, width and height set) fine heights:
// sample i's height becomes float(levels[i] * unit), in the layouts the
// globals above describe (the levels copied, width * height of them, the
// bounds from these heights, no byte pairs: the vector marches read the
// levels). unit must be positive and finite, and so must every height (a
// level times a huge unit can overflow). On failure returns false with the
// reason in *error (no file name: the caller knows where the levels came
// from) and leaves *maps as it was.
// A compact *maps (heights null) stays compact: only the levels hold them.
bool SetFineHeights(MapArrays* maps, const uint16_t* levels, float unit, std::string* error);
// Makes the arrays in *maps compact (MapLayout): frees the float heights
// when the byte pairs or the levels hold every height. Returns whether
// *maps is compact now (false: no pairs or levels, the floats are kept).
bool DropFloatHeights(MapArrays* maps);
// Makes *maps the map the renderer reads, releasing the old arrays; *maps
// is left empty. Only while no frame is being drawn.
void InstallMapArrays(MapArrays* maps);
// Makes *maps the map the renderer reads and puts the arrays it read into
// *maps (so two maps can take turns). Only while no frame is being drawn.
void SwapMapArrays(MapArrays* maps);
// Releases arrays never installed.
void FreeMapArrays(MapArrays* maps);

// Builds the map arrays from two 32-bit surfaces: the height map's size is
// the map's size, its blue channel (low byte) the height; the colour map is
// read at the same coordinates through its own pitch, unchanged. Refuses a map
// under 2 x 2 samples and a colour map narrower or lower than the height map.
// On failure returns false with a one-line "FILE: reason" in *error, naming
// heightPath or colourPath, and leaves the arrays as they were.
// Arrays built by an earlier call are released and replaced.
bool BuildMaps(const SDL_Surface* heightMap, const SDL_Surface* colourMap, const char* heightPath,
               const char* colourPath, std::string* error);

// Decodes one map image from a stream already open (the browser viewer's
// files arrive as bytes in memory), closing it on every path. On failure
// returns false with "NAME: reason" in *error, the loader's reason as
// LoadMaps gives it.
bool DecodeMapImage(FILE* stream, const char* name, SDL_Surface** image, std::string* error);

// Loads heightPath, then colourPath (not opened if the first fails), builds the
// map arrays and frees both images. On failure returns false with
// "FILE: reason" in *error. CompactHeights makes the map compact and holds
// little more than that while loading: the height image is freed once its
// byte pairs are made (before the colour image is decoded), and the colour
// image's pixels become the colour array in place (at most 6 bytes a
// sample at any time, not 18).
bool LoadMaps(const char* heightPath, const char* colourPath, std::string* error,
              MapLayout layout = MapLayout::FloatHeights);
