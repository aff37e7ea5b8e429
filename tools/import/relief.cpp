// The colour map: hill shade, slope and colour relief by GDAL's DEM
// processing, imagery by GDAL's warper, combined here.
#include "relief.h"

#include "gdal_support.h"
#include "geometry.h"
#include "threads.h"
#include "view.h"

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
#include <system_error>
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

// The colour of ground outside the data: a plain neutral grey.
constexpr uint8_t OutsideTone = 150;

uint8_t Byte(double v) {
    return uint8_t(v <= 0 ? 0 : v >= 255 ? 255 : int(v + 0.5));
}

// Rows top..top+rows-1 of the grid's elevation in place, with square cells
// of `cell` metres, for GDAL's DEM processing.
GDALDatasetH WrapElevation(const ElevationGrid& grid, int top, int rows, double cell) {
    float* first = const_cast<float*>(grid.metres.data()) + size_t(top) * size_t(grid.width);
    GDALDatasetH ds = WrapBuffer(first, grid.width, rows, GDT_Float32);
    if (ds != nullptr) {
        double t[6] = {0, cell, 0, 0, 0, -cell};
        GDALSetGeoTransform(ds, t);
    }
    return ds;
}

// Whether a floating-point image holds any finite value at all, judged from
// a reading of its first band at most 1024 x 1024 (integer images always
// do). Read, not computed as statistics: those would be saved beside it.
bool HasColourValues(GDALDatasetH ds) {
    GDALRasterBandH band = GDALGetRasterBand(ds, 1);
    if (!GDALDataTypeIsFloating(GDALGetRasterDataType(band)))
        return true;
    const int w = std::min(1024, GDALGetRasterXSize(ds)), h = std::min(1024, GDALGetRasterYSize(ds));
    std::vector<float> values(size_t(w) * size_t(h));
    if (GDALRasterIO(band, GF_Read, 0, 0, GDALGetRasterXSize(ds), GDALGetRasterYSize(ds), values.data(), w, h,
                     GDT_Float32, 0, 0) != CE_None)
        return true;  // a reading error shows when the image is draped
    return std::any_of(values.begin(), values.end(), [](float v) { return std::isfinite(v); });
}

// Imagery on the map's grid: RGB and a coverage (alpha) per sample.
bool DrapeImagery(const ElevationGrid& grid, const std::vector<std::string>& files, const std::string& name,
                  std::vector<uint8_t>* rgba, std::vector<std::string>* warnings, std::string* error) {
    const auto named = [&](const std::string& file) { return name.empty() ? file : name; };
    const int w = grid.width, h = grid.height;
    GDALDriverH memory = GDALGetDriverByName("MEM");
    Dataset target(GDALCreate(memory, "", w, h, 4, GDT_Byte, nullptr));
    if (target.handle == nullptr) {
        *error = named(files.front()) + ": not enough memory for the imagery";
        return false;
    }
    std::vector<Dataset> opened, picked;
    std::vector<GDALDatasetH> sources;
    for (const std::string& file : files) {
        if (!CheckInputFile(file, "an image", error))
            return false;
        ResetGDALReason();
        opened.emplace_back(GDALOpenEx(file.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY, nullptr, nullptr, nullptr));
        GDALDatasetH ds = opened.back().handle;
        if (ds == nullptr) {
            *error = named(file) + ": not an image GDAL can read (" + GDALReason() + ")";
            return false;
        }
        const int bands = GDALGetRasterCount(ds);
        if (bands != 1 && bands < 3) {
            *error = named(file) + ": not an RGB (or grey) image";
            return false;
        }
        double t[6];
        const bool placed = GDALGetGeoTransform(ds, t) == CE_None;
        if (placed != grid.georeferenced) {
            *error = named(file) + (placed ? ": has a georeference but the elevation has none"
                                    : ": has no georeference to place it on the map");
            return false;
        }
        if (!HasColourValues(ds)) {
            warnings->push_back(named(file) + ": holds no colour values (every sample is NaN): not draped");
            continue;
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
            *error = named(file) + ": cannot read its colours (" + GDALReason() + ")";
            return false;
        }
        sources.push_back(picked.back().handle);
    }
    if (sources.empty())
        return true;  // nothing to drape, said above: the ramp's colours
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
            *error = named(files.front()) + ": cannot drape the imagery on the map (" + GDALReason() + ")";
            return false;
        }
    } else {
        // Without georeference the one image is stretched over the whole map.
        if (sources.size() > 1) {
            *error = named(files[1]) + ": images without georeference cannot be joined";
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
                *error = named(files.front()) + ": cannot read its colours (" + GDALReason() + ")";
                return false;
            }
        }
        GDALFillRaster(GDALGetRasterBand(target.handle, 4), 255, 0);
    }
    rgba->resize(size_t(w) * size_t(h) * 4);
    if (GDALDatasetRasterIO(target.handle, GF_Read, 0, 0, w, h, rgba->data(), w, h, GDT_Byte, 4, nullptr, 4, 4 * w,
                            1) != CE_None) {
        *error = named(files.front()) + ": cannot drape the imagery on the map (" + GDALReason() + ")";
        return false;
    }
    // Imagery that misses the map is a mistake, not a choice: none at all is
    // refused, less than half is said.
    size_t reached = 0;
    for (size_t i = 3; i < rgba->size(); i += 4)
        reached += (*rgba)[i] > 0;
    const double share = double(reached) / (double(w) * h);
    std::string names = name.empty() ? files.front() : name;
    for (size_t i = 1; i < files.size() && name.empty(); ++i)
        names += (i + 1 == files.size() ? " and " : ", ") + files[i];
    if (reached == 0 && !name.empty()) {  // the global imagery has no colour here: the ramp shows
        warnings->push_back(names + " has no colours over the map (no data there): the colour ramp shows instead");
        return true;
    }
    if (reached == 0) {
        *error = names + ": the imagery lies outside the map (it covers none of it)";
        return false;
    }
    if (share < 0.5) {
        char text[96];
        std::snprintf(text, sizeof text, ": the imagery covers only %.0f %% of the map; the rest shows the ramp",
                      std::max(1.0, std::floor(share * 100)));
        warnings->push_back(names + text);
    }
    return true;
}

// gdaldem takes almost any text as a colour file; check its lines here so
// that a wrong file is an error, not a strange map, and hand gdaldem a
// clean copy (numbers only, no comments, no byte-order mark). A line is an
// elevation (metres, a percentage or "nv") and a colour: R G B [A] from 0 to
// 255, or a colour name; fields apart by blanks, commas, tabs or colons;
// '#' comments. Lines are read at most MostLineLength bytes long, so an
// endless file is refused at its first line, not read whole.
constexpr size_t MostLineLength = 4096;

bool ColourByName(const char* name, int rgb[3]) {
    // The names gdaldem knows, with its values.
    static const struct {
        const char* name;
        int r, g, b;
    } names[] = {{"white", 255, 255, 255}, {"black", 0, 0, 0},       {"red", 255, 0, 0},
                 {"green", 0, 255, 0},     {"blue", 0, 0, 255},      {"yellow", 255, 255, 0},
                 {"magenta", 255, 0, 255}, {"fuchsia", 255, 0, 255}, {"cyan", 0, 255, 255},
                 {"aqua", 0, 255, 255},    {"grey", 190, 190, 190},  {"gray", 190, 190, 190},
                 {"orange", 255, 165, 0},  {"brown", 165, 42, 42},   {"purple", 160, 32, 240},
                 {"violet", 238, 130, 238}, {"indigo", 75, 0, 130}};
    for (const auto& n : names)
        if (EQUAL(name, n.name)) {
            rgb[0] = n.r;
            rgb[1] = n.g;
            rgb[2] = n.b;
            return true;
        }
    return false;
}

// One line's fields as a clean colour-relief line, or false.
bool CleanColourLine(const CPLStringList& fields, std::string* clean) {
    const auto isNumber = [](const char* text, bool percent) {
        char* end = nullptr;
        const double v = std::strtod(text, &end);
        return end != text && std::isfinite(v) && (*end == '\0' || (percent && end[0] == '%' && end[1] == '\0'));
    };
    if (!(isNumber(fields[0], true) || EQUAL(fields[0], "nv")))
        return false;
    *clean = fields[0];
    if (fields.size() == 2) {
        int rgb[3];
        if (!ColourByName(fields[1], rgb))
            return false;
        for (int c : rgb)
            *clean += " " + std::to_string(c);
    } else if (fields.size() == 4 || fields.size() == 5) {
        for (int i = 1; i < fields.size(); ++i) {
            const double v = isNumber(fields[i], false) ? std::strtod(fields[i], nullptr) : -1;
            if (!(v >= 0 && v <= 255))
                return false;
            *clean += std::string(" ") + fields[i];
        }
    } else {
        return false;
    }
    *clean += "\n";
    return true;
}

bool ReadColourFile(const std::string& path, std::string* clean, std::string* error) {
    if (!CheckInputFile(path, "a colour-relief file", error))
        return false;
    VSILFILE* file = VSIFOpenL(path.c_str(), "rb");
    if (file == nullptr) {
        *error = path + ": cannot be read";
        return false;
    }
    std::string line, pending;
    int number = 0, heights = 0;
    bool ok = true, ended = false;
    char chunk[8192];
    clean->clear();
    while (ok && !ended) {
        const size_t got = VSIFReadL(chunk, 1, sizeof chunk, file);
        ended = got < sizeof chunk;
        pending.append(chunk, got);
        size_t from = 0;
        for (;;) {
            size_t to = pending.find('\n', from);
            if (to == std::string::npos) {
                if (!ended || from == pending.size())
                    break;
                to = pending.size();  // the last line, without its newline
            }
            line = pending.substr(from, to - from);
            from = std::min(pending.size(), to + 1);
            ++number;
            if (number == 1 && line.compare(0, 3, "\xEF\xBB\xBF") == 0)
                line.erase(0, 3);  // a UTF-8 byte-order mark, as some editors write
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            if (line.size() > MostLineLength) {
                *error = path + ":" + std::to_string(number) + ": a line longer than " +
                         std::to_string(MostLineLength) + " bytes: not a colour-relief file";
                ok = false;
                break;
            }
            const size_t hash = line.find('#');
            if (hash != std::string::npos)
                line.erase(hash);
            const CPLStringList fields(CSLTokenizeStringComplex(line.c_str(), " ,\t:", FALSE, FALSE));
            if (fields.size() == 0)
                continue;
            std::string cleanLine;
            if (!CleanColourLine(fields, &cleanLine)) {
                *error = path + ":" + std::to_string(number) +
                         ": not a colour-relief line (ELEVATION R G B [A], ELEVATION NAME, or nv R G B; a name is "
                         "one of gdaldem's: white, black, red, green, blue, yellow, ...)";
                ok = false;
                break;
            }
            heights += EQUAL(fields[0], "nv") ? 0 : 1;
            *clean += cleanLine;
        }
        pending.erase(0, from);
        if (ok && pending.size() > MostLineLength) {
            *error = path + ":" + std::to_string(number + 1) + ": a line longer than " +
                     std::to_string(MostLineLength) + " bytes: not a colour-relief file";
            ok = false;
        }
    }
    VSIFCloseL(file);
    if (ok && heights == 0) {
        *error = path + ": not a colour-relief file: it gives no colour for any elevation";
        ok = false;
    }
    return ok;
}

}  // namespace

std::string DefaultRamp(double seaLevel) {
    std::string ramp;
    const auto stop = [&](double metres, int r, int g, int b) {
        ramp += Number(metres) + " " + std::to_string(r) + " " + std::to_string(g) + " " + std::to_string(b) + "\n";
    };
    // Water at and below the sea level, deeper toward 200 m below it.
    stop(seaLevel - 200, 18, 46, 92);
    stop(seaLevel, 52, 96, 140);
    // The land by its real height above the sea: lowland green from the
    // shore, upland olive, highland brown, bare rock above the tree line,
    // snow above SnowLine only. Stops at or below the shore are left out.
    const double shore = seaLevel + 0.5;
    stop(shore, 92, 126, 62);
    const struct {
        double metres;
        int r, g, b;
    } land[] = {{300, 104, 134, 66},    {800, 128, 138, 80},    {1400, 146, 132, 92},
                {2000, 140, 124, 100},  {2600, 128, 124, 120},  {SnowLine, 132, 128, 126},
                {SnowLine + 300, 232, 232, 236}, {SnowLine + 2000, 250, 250, 252}};
    for (const auto& s : land)
        if (s.metres > shore)
            stop(s.metres, s.r, s.g, s.b);
    return ramp;
}

std::string RangeRamp(double low, double high) {
    // By the share of the range: lowland green, highland brown, rock grey,
    // and the top tenth toward white.
    const double range = std::max(high - low, 1e-6);
    std::string ramp;
    const struct {
        double share;
        int r, g, b;
    } stops[] = {{0.0, 92, 126, 62},    {0.2, 112, 138, 70},  {0.42, 146, 132, 92}, {0.62, 132, 116, 100},
                 {0.8, 128, 124, 120},  {0.9, 226, 226, 230}, {1.0, 250, 250, 252}};
    for (const auto& s : stops)
        ramp += Number(low + s.share * range) + " " + std::to_string(s.r) + " " + std::to_string(s.g) + " " +
                std::to_string(s.b) + "\n";
    return ramp;
}

namespace {

// GDAL's three DEM products of a strip of the elevation's rows: hill shade,
// slope in degrees and colour relief, each on a thread of its own reading
// the elevation in place through a dataset of its own. The strip reaches a
// row beyond the rows it is made for on each side (where the map has one):
// those rows' samples then see the same neighbours as in the whole map, and
// the map is made a strip at a time, never whole three more times over.
struct Products {
    int top = 0, rows = 0;  // the rows of the map the products cover
    Dataset shades;  // 1..255
    Dataset slopes;  // degrees
    Dataset relief;  // three bands: red, green, blue
    bool realSlopes = false;  // slopes of the ground itself, not as drawn
};

bool MakeProducts(const ElevationGrid& grid, int top, int rows, double cell, const std::string& colours,
                  const ReliefOptions& options, Products* out, std::string* error) {
    out->top = top;
    out->rows = rows;
    // The shading sees the relief as drawn (`cell`); the slopes that turn
    // ground to rock see the real ground where its sample width is known.
    out->realSlopes = grid.metresPerSample > 0 && !grid.ownUnits;
    const double slopeCell = out->realSlopes ? grid.metresPerSample : cell;
    const int w = grid.width, h = rows;
    struct Product {
        Product(const char* product, Arguments arguments) : name(product), args(std::move(arguments)) {}
        std::string name;
        Arguments args;
        bool done = false;
        std::string reason;
    } products[3] = {
        {"hillshade",
         {"-of", "MEM", "-compute_edges", "-az", Number(options.sunAzimuth), "-alt", Number(options.sunAltitude)}},
        {"slope", {"-of", "MEM", "-compute_edges"}},
        {"color-relief", {"-of", "MEM"}},
    };
    const auto run = [&](Product& p) {
        Dataset elevation(WrapElevation(grid, top, rows, p.name == "slope" ? slopeCell : cell));
        Dataset made(elevation.handle == nullptr ? nullptr
                                                 : Process(elevation.handle, p.name.c_str(),
                                                           p.name == "color-relief" ? colours : "", p.args));
        if (made.handle != nullptr) {
            const int bands = p.name == "color-relief" ? 3 : 1;
            p.done = GDALGetRasterXSize(made.handle) == w && GDALGetRasterYSize(made.handle) == h &&
                     GDALGetRasterCount(made.handle) >= bands;
            Dataset& kept = p.name == "hillshade" ? out->shades : p.name == "slope" ? out->slopes : out->relief;
            std::swap(kept.handle, made.handle);
        }
        if (!p.done)
            p.reason = GDALReason();
    };
    // Shading and slopes beside the colours, each on a thread of its own;
    // where no thread can be started (the page's import) one after another.
    ResetGDALReason();
    std::vector<std::thread> helpers;
    helpers.reserve(2);
    const JoinedThreads joined(helpers);
    for (const int k : {0, 1}) {
        try {
            helpers.emplace_back(run, std::ref(products[k]));
        } catch (const std::system_error&) {
            run(products[k]);
        }
    }
    run(products[2]);
    for (std::thread& helper : helpers)
        helper.join();
    if (!products[0].done || !products[1].done || !products[2].done)
        ThrowIfGDALRanOutOfMemory();  // not the data's fault: RunTool's message
    if (!products[0].done || !products[1].done) {
        *error = "cannot shade the relief (" + (products[0].done ? products[1].reason : products[0].reason) + ")";
        return false;
    }
    if (!products[2].done) {
        *error = options.coloursFile + ": not a colour-relief file GDAL can use (" + products[2].reason + ")";
        return false;
    }
    return true;
}

// The ramp for gdaldem in memory: the user's file cleaned, or the built-in one.
bool WriteRamp(double low, double high, const ReliefOptions& options, const std::string& path, std::string* error) {
    std::string ramp;
    if (options.coloursFile.empty() && options.byRange)
        ramp = std::isnan(options.rampLow) ? RangeRamp(low, high) : RangeRamp(options.rampLow, options.rampHigh);
    else if (options.coloursFile.empty())
        ramp = DefaultRamp(options.seaLevel);
    else if (!ReadColourFile(options.coloursFile, &ramp, error))
        return false;
    VSILFILE* file = VSIFOpenL(path.c_str(), "wb");
    const bool written = file != nullptr && VSIFWriteL(ramp.data(), 1, ramp.size(), file) == ramp.size();
    if (file != nullptr)
        VSIFCloseL(file);
    if (!written)
        *error = "cannot hold the colour ramp in memory";
    return written;
}

// The colour of each sample of rows y0..y0+count-1: ramp colour, rock on
// steep ground, imagery where there is some, all in the light of the sun;
// false when a product cannot be read.
bool Combine(const ElevationGrid& grid, const Products& p, int y0, int count, const std::vector<uint8_t>& rgba,
             const ReliefOptions& options, std::vector<uint8_t>* rgb) {
    const int w = grid.width;
    const size_t m = size_t(w) * size_t(count);
    // Light: 1 on flat ground, more on slopes facing the sun, down to the
    // ambient half in full shadow (exaggerated relief has many slopes
    // turned fully away from the sun: they stay readable). gdaldem's shade runs 1..255, flat ground
    // at 1 + 254 sin(altitude).
    const double flat = std::max(0.05, std::sin(Radians(options.sunAltitude)));
    std::vector<uint8_t> shades(m), colours(m * 3);
    std::vector<float> slopes(m);
    const int first = y0 - p.top;  // the first of those rows in the products
    if (GDALRasterIO(GDALGetRasterBand(p.shades.handle, 1), GF_Read, 0, first, w, count, shades.data(), w, count,
                     GDT_Byte, 0, 0) != CE_None ||
        GDALRasterIO(GDALGetRasterBand(p.slopes.handle, 1), GF_Read, 0, first, w, count, slopes.data(), w, count,
                     GDT_Float32, 0, 0) != CE_None ||
        GDALDatasetRasterIO(p.relief.handle, GF_Read, 0, first, w, count, colours.data(), w, count, GDT_Byte, 3,
                            nullptr, 0, 0, m) != CE_None)
        return false;
    const uint8_t* red = colours.data();
    const uint8_t* green = red + m;
    const uint8_t* blue = green + m;
    for (size_t j = 0; j < m; ++j) {
        const size_t i = size_t(y0) * size_t(w) + j;
        if (!grid.covered.empty() && grid.covered[i] == Sea) {
            // Outside the data and open to the map's edge, where --sea-level
            // says that is sea: water, flat and unshaded.
            (*rgb)[i * 3] = 52;
            (*rgb)[i * 3 + 1] = 96;
            (*rgb)[i * 3 + 2] = 140;
            continue;
        }
        if (!grid.covered.empty() && (grid.covered[i] == Outside || grid.covered[i] == Gap)) {
            // Outside the data, or a wide gap between inputs: one plain tone,
            // unshaded, neither land nor water.
            (*rgb)[i * 3] = (*rgb)[i * 3 + 1] = (*rgb)[i * 3 + 2] = OutsideTone;
            continue;
        }
        const double sun = std::max(0.0, (shades[j] - 1) / 254.0) / flat;
        double r = red[j], g = green[j], b = blue[j];
        // Steep ground shows rock, whatever the ramp says for its height:
        // from 35 degrees on the real ground (cliffs, crags, gully walls);
        // for a height field in its own units, from 40 degrees as drawn.
        const double s = slopes[j];
        const double from = p.realSlopes ? 35 : 40;
        const double rock = s <= from ? 0 : s >= from + 20 ? 0.85 : 0.85 * (s - from) / 20;
        r += (118 - r) * rock;
        g += (112 - g) * rock;
        b += (104 - b) * rock;
        double light = 0.5 + 0.5 * sun;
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

}  // namespace

bool BakeColours(const ElevationGrid& grid, double low, double high, const ReliefOptions& options,
                 std::vector<uint8_t>* rgb, std::vector<std::string>* warnings, std::string* error) {
    // Shading of the relief as the viewer draws it: a height step is drawn
    // StepOnScreen of a sample's width tall, so samples as wide as one step
    // over that, in metres. Shapes and light then agree at any exaggeration.
    const double cell = (high - low) / 255 / StepOnScreen;
    const std::string ramp = "/vsimem/terrain-import-ramp.txt";
    if (!WriteRamp(low, high, options, ramp, error))
        return false;
    std::vector<uint8_t> rgba;
    if (!options.imagery.empty() && !DrapeImagery(grid, options.imagery, options.imageryName, &rgba, warnings, error)) {
        VSIUnlink(ramp.c_str());
        return false;
    }
    // A strip of about a million samples at a time.
    const int h = grid.height;
    const long long rows = options.stripRows > 0 ? options.stripRows : (1 << 20) / std::max(1, grid.width);
    const int strip = int(std::clamp<long long>(rows, 1, std::max(1, h)));
    rgb->resize(size_t(grid.width) * size_t(h) * 3);
    for (int y0 = 0; y0 < h; y0 += strip) {
        const int count = std::min(strip, h - y0);
        const int top = std::max(0, y0 - 1), bottom = std::min(h, y0 + count + 1);
        Products products;
        if (!MakeProducts(grid, top, bottom - top, cell, ramp, options, &products, error)) {
            VSIUnlink(ramp.c_str());
            return false;
        }
        if (!Combine(grid, products, y0, count, rgba, options, rgb)) {
            VSIUnlink(ramp.c_str());
            ThrowIfGDALRanOutOfMemory();
            *error = "cannot shade the relief (" + GDALReason() + ")";
            return false;
        }
    }
    VSIUnlink(ramp.c_str());
    return true;
}
