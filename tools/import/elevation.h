// Elevation data for terrain-import, through GDAL: opening whatever GDAL
// reads as a digital elevation model, its heights in metres whatever units
// the file uses, joining several inputs into one map grid of square samples
// (each resampled onto it by its own resolution), where the inputs cover the
// map, filling voids, and mapping metres to 8-bit heights.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Heights outside these are no terrain on Earth (metres, after units and
// scale): fill values such as -32768 or 3e38 that a file did not declare.
constexpr double LowestTerrain = -12000;
constexpr double HighestTerrain = 9000;

// The vertical exaggeration the default height mapping never exceeds: at
// most this many times steeper than the ground is. See README (Real terrain).
constexpr double MostExaggeration = 12;

// The map's grid and the elevation on it, in metres, row by row (x fastest).
struct ElevationGrid {
    int width = 0, height = 0;
    std::vector<float> metres;     // NaN where there is no data (before FillVoids)
    std::vector<uint8_t> covered;  // 1 where the data reaches, 0 outside all of it
    // Where the grid lies: a geotransform and coordinate system (WKT; empty
    // when the input had none), or no georeference at all.
    bool georeferenced = false;
    double transform[6] = {0, 1, 0, 0, 0, 1};
    std::string wkt;
    bool geographic = false;     // longitude / latitude degrees
    double metresPerSample = 0;  // 0 when unknown (no georeference)
    bool unitsAssumed = false;   // a grid without a coordinate system: units taken as metres
    std::string place;           // where it lies, in words, for the summary
    std::vector<std::string> notes;  // lines for the summary: units, bands used
};

struct GridRequest {
    int size = 0;  // longest side in samples; 0: the data's own resolution, within 1024..4096
    int band = 0;  // the elevation band, from 1; 0: the first, said when there are more
};

// Calls GDALAllRegister once and keeps GDAL's own messages off stderr (they
// are taken into this program's messages instead).
void StartGDAL();

// Opens the inputs, checks that each is elevation data, works out its units,
// places them together (inputs in other coordinate systems are reprojected
// to the first's; tiles either side of the antimeridian are joined across
// it), refuses inputs that mostly miss each other, and resamples each onto a
// grid of square samples whose longest side is the requested size: smooth
// (cubic) where that is finer than the input, averaging where it is coarser.
// Where inputs overlap, the finer one's heights are used. Geographic data
// gets samples as wide on the ground as they are high. `progress` is told
// the fraction done. On failure returns false with "FILE: reason" in *error.
bool ReadElevation(const std::vector<std::string>& inputs, const GridRequest& request, ElevationGrid* grid,
                   std::string* error, const std::function<void(double)>& progress = {});

// The data's range: the 0.01 % and 99.99 % points of the valid cells, so
// that a few spikes or pits in the data do not squeeze the rest (equal for
// flat data). False when there is no valid cell.
bool DataRange(const ElevationGrid& grid, double* low, double* high);

// The metres mapped to 0..255 and why.
struct HeightMapping {
    double low = 0, high = 0;  // metres at 8-bit height 0 and 255
    bool flat = false;         // the data has one height, drawn at 128
    bool bounded = false;      // the default range was held at MostExaggeration
};
// The default mapping for data from dataLow to dataHigh: the whole range
// over 0..255, but never steeper than MostExaggeration times the ground
// when a sample's width is known (metresPerSample > 0); flat data at 128.
HeightMapping DefaultMapping(double dataLow, double dataHigh, double metresPerSample);
// The mapping for an exaggeration: one step is metresPerSample / exaggeration
// metres, from dataLow up (flat data at 128).
HeightMapping ExaggeratedMapping(double dataLow, double dataHigh, double metresPerSample, double exaggeration);

// Fills the voids (NaN). Samples the data does not reach (covered == 0), and
// large voids that open onto them or onto the map's edge, are outside the
// data: set to `lowFill` (the lowest mapped height, or the sea level) and
// marked uncovered. A void within the data of at most `smallCells` samples is
// filled smoothly from its surroundings (GDAL's inverse-distance fill, then
// smoothed), so it never shows as a spike or a pit; a larger one is filled
// level at the height of the ground around it.
struct VoidCounts {
    long long filled = 0;   // voids within the data
    long long outside = 0;  // samples outside the data
};
VoidCounts FillVoids(ElevationGrid* grid, long long smallCells, double lowFill);

// 8-bit heights: round(255 * (m - low) / (high - low)), clipped to 0..255.
std::vector<uint8_t> EightBitHeights(const ElevationGrid& grid, double low, double high);
