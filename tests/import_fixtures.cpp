// Elevation fixtures written through GDAL, and the map pair read back.
#include "import_fixtures.h"

#include "png_loader.h"
#include "support.h"

#include <gtest/gtest.h>

#include <cpl_conv.h>
#include <ogr_srs_api.h>

#include <cstdlib>

// The arguments reach a shell as they stand, so callers wrap each path in Quote.
Result Import(const std::string& args) {
    return RunCommand(std::string(TERRAIN_IMPORT) + " " + args);
}

void WriteRaster(const std::string& path, const Raster& r, const char* driver) {
    // The static's initialiser registers GDAL's drivers on the first call only; the comma
    // expression just gives it a value.
    static const bool registered = (GDALAllRegister(), true);
    (void)registered;
    GDALDatasetH ds = GDALCreate(GDALGetDriverByName(driver), path.c_str(), r.width, r.height, r.bands, r.type,
                                 nullptr);
    // A failed ASSERT returns from this function alone: the calling test carries on unless it
    // checks for the failure.
    ASSERT_NE(ds, nullptr) << path;
    if (r.georeferenced)
        GDALSetGeoTransform(ds, const_cast<double*>(r.transform));
    if (!r.srs.empty()) {
        OGRSpatialReferenceH srs = OSRNewSpatialReference(nullptr);
        ASSERT_EQ(OSRSetFromUserInput(srs, r.srs.c_str()), OGRERR_NONE) << r.srs;
        GDALSetSpatialRef(ds, srs);
        OSRDestroySpatialReference(srs);
    }
    const size_t plane = size_t(r.width) * size_t(r.height);
    // Checked before the loop, whose pointer arithmetic would otherwise run past the end of a
    // short `values`.
    ASSERT_EQ(r.values.size(), plane * size_t(r.bands)) << path;
    for (int b = 0; b < r.bands; ++b) {
        GDALRasterBandH band = GDALGetRasterBand(ds, b + 1);
        if (!std::isnan(r.noData))
            GDALSetRasterNoDataValue(band, r.noData);
        // Scale and offset are only recorded as metadata: the samples below are written raw, and a
        // reader has to apply them.
        if (r.scale != 1)
            GDALSetRasterScale(band, r.scale);
        if (r.offset != 0)
            GDALSetRasterOffset(band, r.offset);
        if (!r.unit.empty())
            GDALSetRasterUnitType(band, r.unit.c_str());
        // GDAL converts the doubles to the band's type as it writes.
        ASSERT_EQ(GDALRasterIO(band, GF_Write, 0, 0, r.width, r.height,
                               const_cast<double*>(r.values.data() + plane * size_t(b)), r.width, r.height,
                               GDT_Float64, 0, 0),
                  CE_None);
    }
    // Closing flushes the file to disk, so it is complete before anything reads it.
    GDALClose(ds);
}

// Values fit 16 bits up to x = 65, y = 535 (65535).
Raster HeightField(int w, int h) {
    const double plain[6] = {0, 1, 0, 0, 0, 1};
    Raster field = Grid(w, h, plain, "", [](int x, int y) { return 1000.0 * x + y; });
    field.georeferenced = false;
    field.type = GDT_UInt16;
    return field;
}

void WriteGeoTIFF(const std::string& path, int w, int h, const std::vector<float>& values, const double transform[6],
                  int epsg, double noData) {
    Raster r;
    r.width = w;
    r.height = h;
    r.values.assign(values.begin(), values.end());
    std::copy(transform, transform + 6, r.transform);
    r.srs = epsg != 0 ? "EPSG:" + std::to_string(epsg) : "";
    r.noData = noData;
    WriteRaster(path, r);
}

// Reads the file twice: the surface gives the size, LoadFrame the pixels.
Image Load(const std::string& path) {
    Image image;
    SDL_Surface* s = LoadPNG(path.c_str());
    image.width = s->w;
    image.height = s->h;
    SDL_FreeSurface(s);
    image.pixels = LoadFrame(path);
    return image;
}

// The peak at (60, 40) is 300 + 120 + 120 + 400 = 940; at (0, 0) the hill adds under 1 to 300.
float Relief(double x, double y) {
    return float(300 + 2 * x + 3 * y + 400 * std::exp(-((x - 60) * (x - 60) + (y - 40) * (y - 40)) / 800));
}

std::vector<float> ReliefGrid(int w, int h) {
    std::vector<float> values(size_t(w) * size_t(h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            values[size_t(y) * size_t(w) + size_t(x)] = Relief(x, y);
    return values;
}

double Figure(const std::string& output, const std::string& label) {
    const size_t at = output.find(label);
    if (at == std::string::npos)
        return NAN;
    // strtod stops at the first character that is no part of a number: "5.00 (the grid's units"
    // gives 5. Text without a number gives 0, not NaN.
    return std::strtod(output.c_str() + at + label.size(), nullptr);
}
