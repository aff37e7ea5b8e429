// Fixtures for terrain-import's tests: elevation rasters written through
// GDAL's API (any type, units, scale, no-data, coordinate system, rotation),
// the map pair read back, and the program run as users run it.
#pragma once

#include "commands.h"

#include <gdal.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

Result Import(const std::string& args);

// A raster to write: `values` row by row, band after band.
struct Raster {
    int width = 0, height = 0, bands = 1;
    std::vector<double> values;
    GDALDataType type = GDT_Float32;
    double transform[6] = {0, 1, 0, 0, 0, 1};
    bool georeferenced = true;
    std::string srs;            // anything OSRSetFromUserInput takes ("EPSG:32633"); empty: none
    double noData = NAN;        // NaN: none declared
    double scale = 1, offset = 0;
    std::string unit;           // the band's unit; empty: none
};
// A raster of w x h samples whose value at (x, y) is f(x, y).
template <typename F>
Raster Grid(int w, int h, const double transform[6], const std::string& srs, F f) {
    Raster r;
    r.width = w;
    r.height = h;
    std::copy(transform, transform + 6, r.transform);
    r.srs = srs;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            r.values.push_back(f(x, y));
    return r;
}

// A 16-bit height field of w x h samples with neither georeference nor
// unit (1000 x + y): heights in its own units, a map without metres.
Raster HeightField(int w, int h);

// Writes a raster with GDAL's GTiff driver (or another named one).
void WriteRaster(const std::string& path, const Raster& raster, const char* driver = "GTiff");

// A one-band Float32 GeoTIFF: values row by row, a geotransform, an EPSG
// code (0: no coordinate system) and a no-data value (NaN: none).
void WriteGeoTIFF(const std::string& path, int w, int h, const std::vector<float>& values, const double transform[6],
                  int epsg, double noData = NAN);

struct Image {
    int width = 0, height = 0;
    std::vector<uint32_t> pixels;
    uint32_t at(int x, int y) const { return pixels[size_t(y) * size_t(width) + size_t(x)]; }
};
Image Load(const std::string& path);

// Blue channel: the height map's height.
inline int HeightAt(const Image& image, int x, int y) {
    return int(image.at(x, y) & 0xFF);
}

// A smooth hill on a slope, in metres, for fixtures that only need relief.
float Relief(double x, double y);
// Relief over a grid of w x h cells, row by row.
std::vector<float> ReliefGrid(int w, int h);

// A summary figure printed after `label` ("the data: "), as a number; NaN
// when the label is missing.
double Figure(const std::string& output, const std::string& label);
