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
// They hold for data in known units on the Earth only (see ownUnits).
constexpr double LowestTerrain = -12000;
constexpr double HighestTerrain = 9000;

// Isolated spikes and pits that reading set aside (see SetAsideSpikes).
struct Spikes {
    long long count = 0;
    double threshold = 0;  // the largest threshold used, in the data's units
};

// What a sample of the map is: within the data, outside all of it, or
// outside and open to the map's edge where --sea-level says that is sea.
// Samples no input reaches but that lie between inputs (along their row or
// column there is data on both sides) are within the data: a Seam when the
// gap is thin (a sliver a reprojection leaves between adjoining tiles: filled
// and coloured as the ground around it), a Gap when it is wide (filled level
// with the ground around it, coloured as no data). Neither is ever a trench.
enum Coverage : uint8_t { Outside = 0, Data = 1, Sea = 2, Gap = 3, Seam = 4 };
// Gaps up to this many samples across are seams.
constexpr int WidestSeam = 8;

// How many samples lie between the inputs (see Coverage).
struct Between {
    long long gap = 0, seam = 0;
};

// The map's grid and the elevation on it, in metres, row by row (x fastest).
struct ElevationGrid {
    int width = 0, height = 0;
    std::vector<float> metres;     // NaN where there is no data (before FillVoids)
    std::vector<uint8_t> covered;  // Data where the data reaches, Outside beyond it, Sea: see below
    // Where the grid lies: a geotransform and coordinate system (WKT; empty
    // when the input had none), or no georeference at all.
    bool georeferenced = false;
    double transform[6] = {0, 1, 0, 0, 0, 1};
    std::string wkt;
    bool geographic = false;     // longitude / latitude degrees
    double metresPerSample = 0;  // 0 when unknown (no georeference)
    bool unitsAssumed = false;   // a grid without a coordinate system: units taken as metres
    // No georeference and no unit: a height field in its own units, not
    // metres on the Earth (no terrain bounds, no sea, no snow line).
    bool ownUnits = false;
    Spikes spikes;               // set aside as damaged data while reading
    Between between;             // samples between the inputs, filled
    std::string place;           // where it lies, in words, for the summary
    std::vector<std::string> notes;  // lines for the summary: units, bands used
};

struct GridRequest {
    int size = 0;  // longest side in samples; 0: the data's own resolution, within 1024..4096
    int band = 0;  // the elevation band, from 1; 0: the first, said when there are more
    // The map's extent in the inputs' coordinates (west, south, east, north)
    // when `bounded`; else the inputs' joined extent.
    bool bounded = false;
    double bounds[4] = {};
    // The inputs are the cache's parts of the global sources: opened as
    // GeoTIFF only (see GeoTIFFOnly).
    bool geotiffOnly = false;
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

// Marks the samples that no input reaches but that lie between inputs as
// Gap or Seam (see Coverage); the rest of what no input reaches stays
// Outside. Returns how many samples became Gap and Seam.
Between FindGaps(ElevationGrid* grid);

// Latitude and longitude (degrees) of the map's corner samples, north-west,
// north-east, south-west, south-east (sample centres); false for a grid
// without a coordinate system.
bool CornerDegrees(const ElevationGrid& grid, double corners[4][2]);

// How the map's positions turn into latitude and longitude, for terrain.json:
// *size 0 when the corners' bilinear map places every point within half a
// sample (latitude/longitude grids, small projected ones); else the
// smallest lattice (n x n points, n up to 65) whose cells, bilinear, do so,
// its latitudes and longitudes (continuous across 180 degrees) in
// *lattice. False when none does (a pole on the map, say).
bool GeographicLattice(const ElevationGrid& grid, int* size, std::vector<double>* lattice);
