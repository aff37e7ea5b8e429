// The steps of reading elevation, shared by the files that take them in
// turn: inputs.cpp opens each input and finds its units, placement.cpp puts
// the inputs in the map's coordinates and chooses the grid, resample.cpp
// reads and resamples them onto it, elevation.cpp walks the steps and says
// where the data lies.
#pragma once

#include "geometry.h"
#include "text.h"
#include "elevation.h"
#include "gdal_support.h"

#include <gdal.h>
#include <ogr_srs_api.h>

#include <functional>
#include <string>
#include <vector>

namespace importing {

constexpr double EarthRadius = 6371008.8;  // metres, the mean radius
// Inputs claiming more samples than this are refused: reading them would take
// minutes whatever the map's size.
constexpr double MostCellsRead = 1e9;
constexpr double UsFoot = 1200.0 / 3937;
constexpr double EarthCircumference = 2 * Pi * 6378137.0 * 1.01;  // metres, with a margin
constexpr double MostPreciseSample = 0.001;                                           // metres

struct Input {
    std::string path;
    Dataset data;
    GDALRasterBandH band = nullptr;
    int width = 0, height = 0;
    bool georeferenced = false;
    double transform[6] = {0, 1, 0, 0, 0, 1};  // its samples to its coordinates (shifted across the antimeridian)
    std::string wkt;
    bool sameSystem = true;  // in the map's coordinate system
    // Raw values to metres: (raw * scale + offset) * toMetres.
    double scale = 1, offset = 0, toMetres = 1;
    std::string units;  // how its heights' units were found, for the summary
    bool unitKnown = false;  // a band unit or a vertical coordinate system says what its heights are in
    bool onEarth = true;     // heights in known units on the Earth: values no terrain has are no data
    bool hasNoData = false;
    double noData = 0;
    // Where it lies in the map's coordinates, and its sample size there.
    double minX = 0, minY = 0, maxX = 0, maxY = 0, cellX = 1, cellY = 1;
};

// Opening (inputs.cpp).
double MetresPerUnit(const std::string& name);
// GDAL's reason, with the cases whose own words mislead said plainly.
std::string Explain(const std::string& reason);
// Opens one input and checks that it is elevation data this tool can read.
bool OpenInput(const std::string& path, int bandWanted, Input* input, std::string* error,
               const char* const* drivers = nullptr);
bool SameSystem(const std::string& a, const std::string& b);

// Placing (placement.cpp).
// Degrees for messages: 46.560°N; longitudes beyond 180 as usually written.
std::string Degrees(double value, char positive, char negative);
bool Footprint(Input* input, const std::string& mapWkt, const std::string& firstPath, std::string* error);
bool PlaceOnEarth(std::vector<Input>& inputs, std::string* error);
bool OnOneGrid(const Input& a, const Input& b);
void SnapToFirstGrid(std::vector<Input>& inputs);
bool CheckJoined(const std::vector<Input>& inputs, const OGRSpatialReferenceH srs, bool geographic,
                 std::string* error);
// The longest side: asked for, or the data's own resolution (`own` samples)
// within 1024..4096.
int LongestSide(const GridRequest& request, double own);
bool ChooseGrid(const std::vector<Input>& inputs, const GridRequest& request, OGRSpatialReferenceH srs,
                ElevationGrid* grid, std::string* error);

// Reading and resampling (resample.cpp).
// Reads every input and resamples it onto the map's grid; grid->covered
// says where each input's own samples reach.
bool ResampleInputs(std::vector<Input>& inputs, ElevationGrid* grid, double shrink,
                    const std::function<void(double)>& progress, std::string* error);

}  // namespace importing
