// The colour map: hill shade, slope and colour relief by GDAL's DEM
// processing, imagery by GDAL's warper, combined here.
#include "relief.h"

#include "gdal_support.h"

#include <cpl_conv.h>
#include <cpl_error.h>
#include <cpl_string.h>
#include <cpl_vsi.h>
#include <gdal.h>
#include <gdal_utils.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <thread>

namespace {

std::string Number(double v) {
    char text[40];
    std::snprintf(text, sizeof text, "%.6f", v);
    return text;
}

// One of GDAL's DEM products ("hillshade", "slope", "color-relief") of the
// elevation, in memory.
GDALDatasetH Process(GDALDatasetH elevation, const char* product, const std::string& colours, Arguments args) {
    GDALDEMProcessingOptions* options = GDALDEMProcessingOptionsNew(args.get(), nullptr);
    int usage = 0;
    GDALDatasetH out = GDALDEMProcessing("", elevation, product, colours.empty() ? nullptr : colours.c_str(), options,
                                         &usage);
    GDALDEMProcessingOptionsFree(options);
    return out;
}

template <typename T>
bool ReadBand(GDALDatasetH ds, int index, GDALDataType type, int w, int h, std::vector<T>* out) {
    out->resize(size_t(w) * size_t(h));
    return GDALRasterIO(GDALGetRasterBand(ds, index), GF_Read, 0, 0, w, h, out->data(), w, h, type, 0, 0) == CE_None;
}

uint8_t Byte(double v) {
    return uint8_t(v <= 0 ? 0 : v >= 255 ? 255 : int(v + 0.5));
}

// The grid's elevation in place, with square cells of `cell` metres, for
// GDAL's DEM processing.
GDALDatasetH WrapElevation(const ElevationGrid& grid, double cell) {
    GDALDatasetH ds = WrapBuffer(const_cast<float*>(grid.metres.data()), grid.width, grid.height, GDT_Float32);
    if (ds != nullptr) {
        double t[6] = {0, cell, 0, 0, 0, -cell};
        GDALSetGeoTransform(ds, t);
    }
    return ds;
}

// Imagery on the map's grid: RGB and a coverage (alpha) per sample.
bool DrapeImagery(const ElevationGrid& grid, const std::vector<std::string>& files, std::vector<uint8_t>* rgba,
                  std::string* error) {
    const int w = grid.width, h = grid.height;
    GDALDriverH memory = GDALGetDriverByName("MEM");
    Dataset target(GDALCreate(memory, "", w, h, 4, GDT_Byte, nullptr));
    if (target.handle == nullptr) {
        *error = files.front() + ": not enough memory for the imagery";
        return false;
    }
    std::vector<Dataset> opened, picked;
    std::vector<GDALDatasetH> sources;
    for (const std::string& file : files) {
        CPLErrorReset();
        VSIStatBufL info;
        if (VSIStatL(file.c_str(), &info) != 0) {
            *error = file + ": no such file";
            return false;
        }
        opened.emplace_back(GDALOpenEx(file.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY, nullptr, nullptr, nullptr));
        GDALDatasetH ds = opened.back().handle;
        if (ds == nullptr) {
            *error = file + ": not an image GDAL can read (" + GDALReason() + ")";
            return false;
        }
        const int bands = GDALGetRasterCount(ds);
        if (bands != 1 && bands < 3) {
            *error = file + ": not an RGB (or grey) image";
            return false;
        }
        double t[6];
        const bool placed = GDALGetGeoTransform(ds, t) == CE_None;
        if (placed != grid.georeferenced) {
            *error = file + (placed ? ": has a georeference but the elevation has none"
                                    : ": has no georeference to place it on the map");
            return false;
        }
        // Red, green and blue only (grey three times), whatever else the image holds.
        Arguments args{"-of", "VRT"};
        for (int b : bands >= 3 ? std::vector<int>{1, 2, 3} : std::vector<int>{1, 1, 1}) {
            args.Add("-b");
            args.Add(std::to_string(b));
        }
        if (GDALGetRasterDataType(GDALGetRasterBand(ds, 1)) != GDT_Byte) {
            args.Add("-ot");
            args.Add("Byte");
            args.Add("-scale");
        }
        GDALTranslateOptions* options = GDALTranslateOptionsNew(args.get(), nullptr);
        int usage = 0;
        picked.emplace_back(GDALTranslate("", ds, options, &usage));
        GDALTranslateOptionsFree(options);
        if (picked.back().handle == nullptr) {
            *error = file + ": cannot read its colours (" + GDALReason() + ")";
            return false;
        }
        sources.push_back(picked.back().handle);
    }
    if (grid.georeferenced) {
        GDALSetGeoTransform(target.handle, const_cast<double*>(grid.transform));
        if (!grid.wkt.empty())
            GDALSetProjection(target.handle, grid.wkt.c_str());
        for (int b = 1; b <= 4; ++b)
            GDALFillRaster(GDALGetRasterBand(target.handle, b), 0, 0);
        Arguments args{"-r", "bilinear", "-dstalpha", "-wm", "256"};
        GDALWarpAppOptions* options = GDALWarpAppOptionsNew(args.get(), nullptr);
        int usage = 0;
        GDALDatasetH done =
            GDALWarp(nullptr, target.handle, int(sources.size()), sources.data(), options, &usage);
        GDALWarpAppOptionsFree(options);
        if (done == nullptr) {
            *error = files.front() + ": cannot drape the imagery on the map (" + GDALReason() + ")";
            return false;
        }
    } else {
        // Without georeference the one image is stretched over the whole map.
        if (sources.size() > 1) {
            *error = files[1] + ": images without georeference cannot be joined";
            return false;
        }
        GDALRasterIOExtraArg resample;
        INIT_RASTERIO_EXTRA_ARG(resample);
        resample.eResampleAlg = GRIORA_Bilinear;
        GDALDatasetH ds = sources.front();
        for (int b = 1; b <= 3; ++b) {
            std::vector<uint8_t> plane(size_t(w) * size_t(h));
            if (GDALRasterIOEx(GDALGetRasterBand(ds, b), GF_Read, 0, 0, GDALGetRasterXSize(ds),
                               GDALGetRasterYSize(ds), plane.data(), w, h, GDT_Byte, 0, 0, &resample) != CE_None ||
                GDALRasterIO(GDALGetRasterBand(target.handle, b), GF_Write, 0, 0, w, h, plane.data(), w, h, GDT_Byte,
                             0, 0) != CE_None) {
                *error = files.front() + ": cannot read its colours (" + GDALReason() + ")";
                return false;
            }
        }
        GDALFillRaster(GDALGetRasterBand(target.handle, 4), 255, 0);
    }
    rgba->resize(size_t(w) * size_t(h) * 4);
    return GDALDatasetRasterIO(target.handle, GF_Read, 0, 0, w, h, rgba->data(), w, h, GDT_Byte, 4, nullptr, 4,
                               4 * w, 1) == CE_None;
}

// gdaldem takes almost any text as a colour file; check its lines here so
// that a wrong file is an error, not a strange map. A line is an elevation
// (metres, a percentage or "nv") and a colour: R G B [A] from 0 to 255, or a
// colour name; fields apart by blanks, commas, tabs or colons; '#' comments.
bool CheckColourFile(const std::string& path, std::string* error) {
    VSILFILE* file = VSIFOpenL(path.c_str(), "rb");
    if (file == nullptr) {
        VSIStatBufL info;
        *error = path + (VSIStatL(path.c_str(), &info) != 0 ? ": no such file" : ": cannot be read");
        return false;
    }
    int number = 0, entries = 0;
    bool ok = true;
    while (const char* read = CPLReadLineL(file)) {
        ++number;
        std::string line = read;
        const size_t hash = line.find('#');
        if (hash != std::string::npos)
            line.erase(hash);
        const CPLStringList fields(CSLTokenizeStringComplex(line.c_str(), " ,\t:", FALSE, FALSE));
        if (fields.size() == 0)
            continue;
        const auto isNumber = [](const char* text, bool percent) {
            char* end = nullptr;
            const double v = std::strtod(text, &end);
            return end != text && std::isfinite(v) && (*end == '\0' || (percent && end[0] == '%' && end[1] == '\0'));
        };
        bool good = isNumber(fields[0], true) || EQUAL(fields[0], "nv");
        if (fields.size() == 2) {
            good = good && !isNumber(fields[1], false);  // a colour name
        } else if (fields.size() == 4 || fields.size() == 5) {
            for (int i = 1; i < fields.size(); ++i) {
                const double v = isNumber(fields[i], false) ? std::strtod(fields[i], nullptr) : -1;
                good = good && v >= 0 && v <= 255;
            }
        } else {
            good = false;
        }
        if (!good) {
            *error = path + ":" + std::to_string(number) +
                     ": not a colour-relief line (ELEVATION R G B [A], ELEVATION NAME, or nv R G B)";
            ok = false;
            break;
        }
        ++entries;
    }
    VSIFCloseL(file);
    if (ok && entries == 0) {
        *error = path + ": not a colour-relief file: it holds no colours";
        ok = false;
    }
    return ok;
}

}  // namespace

std::string DefaultRamp(double low, double high, double seaLevel) {
    // Water at and below the sea level; above it, by the share of the land's
    // height range: lowland green, highland brown, rock grey, snow.
    const double land = std::max(low, seaLevel);
    const double range = std::max(high - land, 1.0);
    const double shore = std::max(land, seaLevel + std::max(0.5, range * 0.002));
    std::string ramp;
    const auto stop = [&](double metres, int r, int g, int b) {
        ramp += Number(metres) + " " + std::to_string(r) + " " + std::to_string(g) + " " + std::to_string(b) + "\n";
    };
    stop(seaLevel - std::max(high - low, 100.0), 18, 46, 92);
    stop(seaLevel, 52, 96, 140);
    const struct {
        double share;
        int r, g, b;
    } land_stops[] = {{0.0, 92, 126, 62},   {0.2, 112, 138, 70},  {0.42, 146, 132, 92},
                      {0.62, 132, 116, 100}, {0.8, 128, 124, 120}, {0.9, 226, 226, 230}, {1.0, 250, 250, 252}};
    // Snow only where real mountains are high enough for it: from 2200 m
    // above the sea, or higher up the range.
    const double snowLine = std::max(land + 0.9 * range, seaLevel + 2200);
    for (const auto& s : land_stops) {
        double metres = s.share == 0 ? shore : land + s.share * range;
        if (s.share >= 0.9)
            metres = snowLine + (s.share - 0.9) * 10 * std::max(range * 0.1, 200.0);
        stop(metres, s.r, s.g, s.b);
    }
    return ramp;
}

bool BakeColours(const ElevationGrid& grid, double low, double high, const ReliefOptions& options,
                 std::vector<uint8_t>* rgb, std::string* error) {
    const int w = grid.width, h = grid.height;
    // Shading and slopes in metres: samples of metresPerSample, or, with no
    // georeference, samples as wide as one height step, the viewer's own
    // proportions.
    const double cell = grid.metresPerSample > 0 ? grid.metresPerSample : (high - low) / 255;

    // The ramp: the user's colour-relief file, or the built-in one.
    const std::string builtIn = "/vsimem/terrain-import-ramp.txt";
    std::string colours = options.coloursFile;
    if (colours.empty()) {
        const std::string ramp = DefaultRamp(low, high, options.seaLevel);
        VSILFILE* file = VSIFOpenL(builtIn.c_str(), "wb");
        VSIFWriteL(ramp.data(), 1, ramp.size(), file);
        VSIFCloseL(file);
        colours = builtIn;
    } else if (!CheckColourFile(colours, error)) {
        return false;
    }

    // GDAL's three DEM products, each on a thread of its own, each reading
    // the elevation in place through a dataset of its own.
    struct Product {
        Product(const char* product, Arguments arguments) : name(product), args(std::move(arguments)) {}
        const char* name;
        Arguments args;
        std::vector<uint8_t> bytes;  // hill shade; colour relief, three bands
        std::vector<float> values;   // slope in degrees
        bool done = false;
        std::string reason;
    } products[3] = {
        {"hillshade",
         {"-of", "MEM", "-compute_edges", "-az", Number(options.sunAzimuth), "-alt", Number(options.sunAltitude)}},
        {"slope", {"-of", "MEM", "-compute_edges"}},
        {"color-relief", {"-of", "MEM"}},
    };
    const auto run = [&](Product& p) {
        Dataset elevation(WrapElevation(grid, cell));
        if (elevation.handle == nullptr) {
            p.reason = GDALReason();
            return;
        }
        Dataset out(Process(elevation.handle, p.name, p.name == std::string("color-relief") ? colours : "",
                            std::move(p.args)));
        if (out.handle == nullptr) {
            p.reason = GDALReason();
            return;
        }
        if (p.name == std::string("slope")) {
            p.done = ReadBand(out.handle, 1, GDT_Float32, w, h, &p.values);
        } else {
            const int bands = p.name == std::string("hillshade") ? 1 : 3;
            p.bytes.resize(size_t(w) * size_t(h) * size_t(bands));
            p.done = GDALDatasetRasterIO(out.handle, GF_Read, 0, 0, w, h, p.bytes.data(), w, h, GDT_Byte, bands,
                                         nullptr, 0, 0, size_t(w) * size_t(h)) == CE_None;
        }
        if (!p.done)
            p.reason = GDALReason();
    };
    std::thread shading(run, std::ref(products[0])), sloping(run, std::ref(products[1]));
    run(products[2]);
    shading.join();
    sloping.join();
    if (colours == builtIn)
        VSIUnlink(builtIn.c_str());
    if (!products[0].done || !products[1].done) {
        *error = "cannot shade the relief (" + (products[0].done ? products[1].reason : products[0].reason) + ")";
        return false;
    }
    if (!products[2].done) {
        *error = colours + ": not a colour-relief file GDAL can use (" + products[2].reason + ")";
        return false;
    }
    const std::vector<uint8_t>& shades = products[0].bytes;
    const std::vector<float>& slopes = products[1].values;
    const uint8_t* red = products[2].bytes.data();
    const uint8_t* green = red + size_t(w) * size_t(h);
    const uint8_t* blue = green + size_t(w) * size_t(h);

    std::vector<uint8_t> rgba;
    if (!options.imagery.empty() && !DrapeImagery(grid, options.imagery, &rgba, error))
        return false;

    // Light: 1 on flat ground, more on slopes facing the sun, down to the
    // ambient share in full shadow. gdaldem's shade runs 1..255, flat ground
    // at 1 + 254 sin(altitude).
    const double flat = std::max(0.05, std::sin(options.sunAltitude * 3.14159265358979323846 / 180));
    rgb->resize(size_t(w) * size_t(h) * 3);
    for (size_t i = 0; i < size_t(w) * size_t(h); ++i) {
        const double sun = std::max(0.0, (shades[i] - 1) / 254.0) / flat;
        double r = red[i], g = green[i], b = blue[i];
        // Steep ground shows rock, whatever the ramp says for its height.
        const double s = slopes[i];
        const double rock = s <= 30 ? 0 : s >= 50 ? 0.85 : 0.85 * (s - 30) / 20;
        r += (118 - r) * rock;
        g += (112 - g) * rock;
        b += (104 - b) * rock;
        double light = 0.35 + 0.65 * sun;
        if (!rgba.empty() && rgba[i * 4 + 3] > 0) {
            // Imagery has its own light and shadows: shade it lightly.
            const double a = rgba[i * 4 + 3] / 255.0;
            r += (rgba[i * 4] - r) * a;
            g += (rgba[i * 4 + 1] - g) * a;
            b += (rgba[i * 4 + 2] - b) * a;
            light = 0.75 + 0.25 * sun;
        }
        (*rgb)[i * 3] = Byte(r * light);
        (*rgb)[i * 3 + 1] = Byte(g * light);
        (*rgb)[i * 3 + 2] = Byte(b * light);
    }
    return true;
}
