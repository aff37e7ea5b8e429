// Elevation data for terrain-import, through GDAL: opening whatever GDAL
// reads as a digital elevation model, joining several inputs into one map
// grid of square samples, filling voids, and mapping metres to 8-bit heights.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The map's grid and the elevation on it, in metres, row by row (x fastest).
struct ElevationGrid {
    int width = 0, height = 0;
    std::vector<float> metres;  // NaN where no input has data (before FillVoids)
    // Where the grid lies: a geotransform and coordinate system (WKT; empty
    // when the input had none), or no georeference at all.
    bool georeferenced = false;
    double transform[6] = {0, 1, 0, 0, 0, 1};
    std::string wkt;
    bool geographic = false;     // longitude / latitude degrees
    double metresPerSample = 0;  // 0 when unknown (no georeference)
    bool unitsAssumed = false;   // a grid without a coordinate system: units taken as metres
    std::string place;           // where it lies, in words, for the summary
};

struct GridRequest {
    int size = 0;  // longest side in samples; 0: the data's own resolution, within 1024..4096
};

// Calls GDALAllRegister once and keeps GDAL's own messages off stderr (they
// are taken into this program's messages instead).
void StartGDAL();

// Opens the inputs, checks that each is elevation data, joins them (inputs in
// other coordinate systems are reprojected to the first's) and resamples the
// mosaic onto a grid of square samples whose longest side is the requested
// size: smooth (cubic) where that is finer than the data, averaging where it
// is coarser. Geographic data gets samples as wide on the ground as they are
// high (longitude spacing divided by the cosine of the middle latitude). On
// failure returns false with "FILE: reason" in *error.
bool ReadElevation(const std::vector<std::string>& inputs, const GridRequest& request, ElevationGrid* grid,
                   std::string* error);

// The metres mapped to 0..255 when none are given: the 0.01 % and 99.99 %
// points of the valid cells, so that a few spikes or pits in the data do not
// squeeze the rest. False when there is no valid cell.
bool ChooseHeightRange(const ElevationGrid& grid, double* low, double* high);

// Fills the voids (NaN): a void of at most `smallCells` cells that does not
// touch the map's edge is filled smoothly from its surroundings (GDAL's
// inverse-distance fill, then smoothed), so it never shows as a spike or a
// pit; a larger one, or one at the edge (outside the data's coverage), is set
// to `lowFill` (the lowest mapped height, or the sea level). Returns the
// number of cells filled.
long long FillVoids(ElevationGrid* grid, long long smallCells, double lowFill);

// 8-bit heights: round(255 * (m - low) / (high - low)), clipped to 0..255.
std::vector<uint8_t> EightBitHeights(const ElevationGrid& grid, double low, double high);
