// Elevation data through GDAL, in named steps: open and check each input
// (units, scale, band), place the inputs in the map's coordinates (the
// antimeridian, the poles, inputs that miss each other), choose the grid,
// then read each input through our own cleaning (no-data, values no terrain
// has, units to metres) and resample it onto the grid. Then voids and 8 bits.
#include "elevation.h"

#include "gdal_support.h"
#include "heights.h"

#include <cpl_conv.h>
#include <cpl_error.h>
#include <cpl_string.h>
#include <cpl_vsi.h>
#include <gdal.h>
#include <gdal_alg.h>
#include <gdal_utils.h>
#include <gdalwarper.h>
#include <ogr_srs_api.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <memory>
#include <new>

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

constexpr double DegreesToRadians = 3.14159265358979323846 / 180;
constexpr double EarthRadius = 6371008.8;  // metres, the mean radius
// Inputs claiming more samples than this are refused: reading them would take
// minutes whatever the map's size.
constexpr double MostCellsRead = 1e9;
constexpr double UsFoot = 1200.0 / 3937;
constexpr double EarthCircumference = 2 * 3.14159265358979323846 * 6378137.0 * 1.01;  // metres, with a margin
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

std::string Lower(std::string text) {
    for (char& c : text)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Metres in one of a unit name's units (as GDAL's drivers and users write
// them), 0 when the name is not known.
double MetresPerUnit(const std::string& name) {
    static const struct {
        const char* name;
        double metres;
    } units[] = {{"m", 1},         {"metre", 1},        {"metres", 1},      {"meter", 1},
                 {"meters", 1},    {"ft", 0.3048},      {"foot", 0.3048},   {"feet", 0.3048},
                 {"international foot", 0.3048},        {"us survey foot", UsFoot},
                 {"us survey feet", UsFoot},            {"us-ft", UsFoot},  {"ftus", UsFoot},
                 {"foot_us", UsFoot}, {"survey foot", UsFoot},              {"cm", 0.01},
                 {"centimetre", 0.01}, {"centimeter", 0.01}, {"centimetres", 0.01}, {"centimeters", 0.01},
                 {"dm", 0.1},      {"decimetre", 0.1},  {"decimeter", 0.1}, {"mm", 0.001},
                 {"millimetre", 0.001}, {"millimeter", 0.001}, {"km", 1000}, {"kilometre", 1000},
                 {"kilometer", 1000}, {"m\xC3\xA8tre", 1}, {"m\xC3\xA8tres", 1}};
    // Blanks around the name ("metres ") change nothing.
    const size_t first = name.find_first_not_of(" \t\r\n");
    const size_t last = name.find_last_not_of(" \t\r\n");
    const std::string key = first == std::string::npos ? "" : Lower(name.substr(first, last - first + 1));
    for (const auto& unit : units)
        if (key == unit.name)
            return unit.metres;
    return 0;
}

std::string UnitName(double metres) {
    if (std::fabs(metres - 1) < 1e-9)
        return "metres";
    if (std::fabs(metres - 0.3048) < 1e-9)
        return "feet";
    if (std::fabs(metres - UsFoot) < 1e-9)
        return "US survey feet";
    char text[48];
    std::snprintf(text, sizeof text, "units of %g m", metres);
    return text;
}

// Where the heights' units come from, first found first: the band's own
// unit, a vertical coordinate system, a projected grid's horizontal unit
// when that is not the metre (state plane grids in feet hold heights in
// feet); otherwise metres, said to be assumed.
void FindVerticalUnits(Input* input, OGRSpatialReferenceH srs) {
    const char* bandUnit = GDALGetRasterUnitType(input->band);
    const double byBand = bandUnit != nullptr ? MetresPerUnit(bandUnit) : 0;
    if (byBand > 0) {
        input->toMetres = byBand;
        input->units = UnitName(byBand) + " (the band's unit)";
        input->unitKnown = true;
        return;
    }
    // A unit this tool does not know is named, never passed over in silence.
    std::string unknown;
    if (bandUnit != nullptr && std::string(bandUnit).find_first_not_of(" \t\r\n") != std::string::npos) {
        // Said as given, but never more than a line of printable text.
        for (const char* c = bandUnit; *c != '\0' && unknown.size() < 40; ++c)
            unknown += static_cast<unsigned char>(*c) < 32 || *c == 127 ? '?' : *c;
    }
    if (srs != nullptr && (OSRIsCompound(srs) || OSRIsVertical(srs))) {
        const double vertical = OSRGetTargetLinearUnits(srs, "VERT_CS", nullptr);
        if (vertical > 0) {
            input->toMetres = vertical;
            input->units = UnitName(vertical) + " (its vertical coordinate system)";
            input->unitKnown = true;
            return;
        }
    }
    if (srs != nullptr && OSRIsProjected(srs)) {
        const double horizontal = OSRGetLinearUnits(srs, nullptr);
        if (horizontal > 0 && std::fabs(horizontal - 1) > 1e-9) {
            input->toMetres = horizontal;
            input->units = UnitName(horizontal) + (unknown.empty() ? " (not given" : " (the band's unit '" +
                           unknown + "' is not one this tool knows") + ": taken as the grid's horizontal unit)";
            return;
        }
    }
    input->toMetres = 1;
    input->units = unknown.empty() ? "metres (not given: assumed)"
                                   : "metres (the band's unit '" + unknown + "' is not one this tool knows: assumed)";
}

// GDAL's reason, with the cases whose own words mislead said plainly.
std::string Explain(const std::string& reason) {
    if (reason.find("dataset pool size") != std::string::npos || reason.find("ecursi") != std::string::npos)
        return "it refers to itself (a virtual raster that reads its own file)";
    return reason;
}

// Opens one input and checks that it is elevation data this tool can read.
bool OpenInput(const std::string& path, int bandWanted, Input* input, std::string* error) {
    if (!CheckInputFile(path, "elevation data", error))
        return false;
    ResetGDALReason();
    input->path = path;
    input->data.handle = GDALOpenEx(path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY, nullptr, nullptr, nullptr);
    if (input->data.handle == nullptr) {
        const std::string reason = GDALReason();
        *error = path + ": not elevation data that GDAL can read (" +
                 (reason == "GDAL gave no reason" ? std::string("no raster format it knows") : Explain(reason)) + ")";
        return false;
    }
    GDALDatasetH ds = input->data.handle;
    const int bands = GDALGetRasterCount(ds);
    if (bands == 0) {
        *error = path + ": holds no raster band, so no elevation";
        return false;
    }
    if (bandWanted > bands) {
        *error = path + ": has " + std::to_string(bands) + " band" + (bands == 1 ? "" : "s") + ", so no band " +
                 std::to_string(bandWanted);
        return false;
    }
    input->band = GDALGetRasterBand(ds, std::max(1, bandWanted));
    const GDALDataType type = GDALGetRasterDataType(input->band);
    const GDALColorInterp colour = GDALGetRasterColorInterpretation(GDALGetRasterBand(ds, 1));
    if (GDALDataTypeIsComplex(type)) {
        *error = path + ": complex values, not elevation";
        return false;
    }
    if (colour == GCI_PaletteIndex) {
        *error = path + ": a palette image (colours), not elevation data";
        return false;
    }
    if (bands >= 3 && (colour == GCI_RedBand || type == GDT_Byte)) {
        *error = path + ": a colour image, not elevation data (give it with --imagery to drape it)";
        return false;
    }
    input->width = GDALGetRasterXSize(ds);
    input->height = GDALGetRasterYSize(ds);
    if (input->width < 2 || input->height < 2) {
        *error = path + ": fewer than 2 x 2 cells";
        return false;
    }
    if (double(input->width) * input->height > MostCellsRead) {
        *error = path + ": claims " + std::to_string(input->width) + " x " + std::to_string(input->height) +
                 " samples, more than the " + std::to_string(int(MostCellsRead / 1e6)) +
                 " million this tool reads; cut out the part you want or make it coarser first "
                 "(gdal_translate -srcwin or -tr)";
        return false;
    }
    input->georeferenced = GDALGetGeoTransform(ds, input->transform) == CE_None;
    if (!input->georeferenced) {
        const double identity[6] = {0, 1, 0, 0, 0, 1};
        std::copy(identity, identity + 6, input->transform);
    }
    OGRSpatialReferenceH srs = GDALGetSpatialRef(ds);
    if (srs != nullptr) {
        char* wkt = nullptr;
        if (OSRExportToWkt(srs, &wkt) == OGRERR_NONE && wkt != nullptr)
            input->wkt = wkt;
        CPLFree(wkt);
    }
    int has = 0;
    const double scale = GDALGetRasterScale(input->band, &has);
    if (has && std::isfinite(scale) && scale != 0)
        input->scale = scale;
    const double offset = GDALGetRasterOffset(input->band, &has);
    if (has && std::isfinite(offset))
        input->offset = offset;
    input->noData = GDALGetRasterNoDataValue(input->band, &has);
    input->hasNoData = has != 0;
    FindVerticalUnits(input, srs);
    if (bands > 1 && bandWanted == 0)
        input->units += "; band 1 of " + std::to_string(bands) + " used (--band picks another)";
    return true;
}

bool SameSystem(const std::string& a, const std::string& b) {
    if (a == b)
        return true;
    OGRSpatialReferenceH sa = OSRNewSpatialReference(a.c_str());
    OGRSpatialReferenceH sb = OSRNewSpatialReference(b.c_str());
    const bool same = sa != nullptr && sb != nullptr && OSRIsSame(sa, sb);
    OSRDestroySpatialReference(sa);
    OSRDestroySpatialReference(sb);
    return same;
}

std::string Degrees(double value, char positive, char negative) {
    if (positive == 'E') {  // longitudes beyond 180 (joined across the antimeridian) as usually written
        while (value > 180)
            value -= 360;
        while (value < -180)
            value += 360;
    }
    char text[48];
    std::snprintf(text, sizeof text, "%.3f\u00b0%c", std::fabs(value), value < 0 ? negative : positive);
    return text;
}

// The input's bounding box and sample size in the map's coordinates: from its
// corners when it shares the map's system, else through GDAL's suggestion for
// a warp into that system.
bool Footprint(Input* input, const std::string& mapWkt, const std::string& firstPath, std::string* error) {
    const double* t = input->transform;
    if (input->sameSystem) {
        const double corners[4][2] = {{0, 0}, {double(input->width), 0}, {0, double(input->height)},
                                      {double(input->width), double(input->height)}};
        input->minX = input->minY = HUGE_VAL;
        input->maxX = input->maxY = -HUGE_VAL;
        for (const auto& c : corners) {
            const double x = t[0] + c[0] * t[1] + c[1] * t[2], y = t[3] + c[0] * t[4] + c[1] * t[5];
            input->minX = std::min(input->minX, x);
            input->maxX = std::max(input->maxX, x);
            input->minY = std::min(input->minY, y);
            input->maxY = std::max(input->maxY, y);
        }
        input->cellX = std::hypot(t[1], t[4]);
        input->cellY = std::hypot(t[2], t[5]);
    } else {
        const std::string option = "DST_SRS=" + mapWkt;
        const char* options[] = {option.c_str(), nullptr};
        void* transformer = GDALCreateGenImgProjTransformer2(input->data.handle, nullptr, const_cast<char**>(options));
        double suggested[6], extent[4];
        int pixels = 0, lines = 0;
        const bool placed = transformer != nullptr &&
                            GDALSuggestedWarpOutput2(input->data.handle, GDALGenImgProjTransform, transformer,
                                                     suggested, &pixels, &lines, extent, 0) == CE_None;
        if (transformer != nullptr)
            GDALDestroyGenImgProjTransformer(transformer);
        if (!placed) {
            *error = input->path + ": cannot be reprojected to the coordinate system of " + firstPath + " (" +
                     GDALReason() + ")";
            return false;
        }
        input->minX = extent[0];
        input->minY = extent[1];
        input->maxX = extent[2];
        input->maxY = extent[3];
        input->cellX = input->cellY = std::fabs(suggested[1]);
    }
    if (!std::isfinite(input->minX) || !std::isfinite(input->maxX) || !std::isfinite(input->minY) ||
        !std::isfinite(input->maxY) || !(input->maxX > input->minX) || !(input->maxY > input->minY) ||
        !(input->cellX > 0) || !(input->cellY > 0)) {
        *error = input->path + ": cannot work out where the data lies (its georeference is degenerate)";
        return false;
    }
    return true;
}

// Geographic maps: every input must lie on Earth (a latitude beyond a pole
// means the coordinate system is not what the file says), and tiles either
// side of the antimeridian are moved beside each other (the western ones by
// 360 degrees) when that makes the map narrower.
bool PlaceOnEarth(std::vector<Input>& inputs, std::string* error) {
    for (const Input& in : inputs) {
        const double slackY = in.cellY * 1.01, slackX = in.cellX * 1.01;  // half-sample overshoot of point grids
        if (in.minY < -90 - slackY || in.maxY > 90 + slackY) {
            *error = in.path + ": lies at latitudes " + Degrees(in.minY, 'N', 'S') + " to " +
                     Degrees(in.maxY, 'N', 'S') + ", beyond the poles: not a place on Earth (is its coordinate "
                     "system right?)";
            return false;
        }
        if (in.minX < -360 - slackX || in.maxX > 360 + slackX) {
            char text[160];
            std::snprintf(text, sizeof text, "%.3f to %.3f", in.minX, in.maxX);
            *error = in.path + ": lies at longitudes " + text + " degrees, beyond a full turn of the Earth (is its "
                     "coordinate system right?)";
            return false;
        }
    }
    const auto width = [&](const std::vector<double>& shifts) {
        double lo = HUGE_VAL, hi = -HUGE_VAL;
        for (size_t i = 0; i < inputs.size(); ++i) {
            lo = std::min(lo, inputs[i].minX + shifts[i]);
            hi = std::max(hi, inputs[i].maxX + shifts[i]);
        }
        return hi - lo;
    };
    std::vector<double> none(inputs.size(), 0), across(inputs.size(), 0);
    for (size_t i = 0; i < inputs.size(); ++i)
        if (inputs[i].sameSystem && inputs[i].maxX <= 0)
            across[i] = 360;
    if (width(none) > 180 && width(across) < width(none))
        for (size_t i = 0; i < inputs.size(); ++i) {
            inputs[i].minX += across[i];
            inputs[i].maxX += across[i];
            inputs[i].transform[0] += across[i];
        }
    return true;
}

bool OnOneGrid(const Input& a, const Input& b) {
    const double* s = a.transform;
    const double* t = b.transform;
    if (!a.georeferenced || !b.georeferenced || s[2] != 0 || s[4] != 0 || t[2] != 0 || t[4] != 0 ||
        a.sameSystem != b.sameSystem || !SameSystem(a.wkt, b.wkt))
        return false;
    const auto alike = [](double u, double v) { return std::fabs(u - v) <= 1e-9 * std::max(std::fabs(u), std::fabs(v)); };
    if (!alike(s[1], t[1]) || !alike(s[5], t[5]))
        return false;
    const double dx = (t[0] - s[0]) / s[1], dy = (t[3] - s[3]) / s[5];
    return std::fabs(dx - std::round(dx)) < 1e-6 && std::fabs(dy - std::round(dy)) < 1e-6;
}

// Tiles on the first input's grid have their edges counted in its samples
// from its origin, so that tiles cut from one file join into the extent of
// that file to the last bit (20.1 + 0.1 is not 20 + 0.2 in binary).
void SnapToFirstGrid(std::vector<Input>& inputs) {
    const Input& first = inputs.front();
    const double* t = first.transform;
    for (size_t i = 1; i < inputs.size(); ++i) {
        Input& in = inputs[i];
        if (!OnOneGrid(first, in))
            continue;
        const double ox = std::round((in.transform[0] - t[0]) / t[1]);
        const double oy = std::round((in.transform[3] - t[3]) / t[5]);
        const double x0 = t[0] + ox * t[1], x1 = t[0] + (ox + in.width) * t[1];
        const double y0 = t[3] + oy * t[5], y1 = t[3] + (oy + in.height) * t[5];
        in.minX = std::min(x0, x1);
        in.maxX = std::max(x0, x1);
        in.minY = std::min(y0, y1);
        in.maxY = std::max(y0, y1);
    }
}

// Inputs that mostly miss each other would make a map of emptiness (and take
// minutes to warp): refused before any data is read.
bool CheckJoined(const std::vector<Input>& inputs, const OGRSpatialReferenceH srs, bool geographic,
                 std::string* error) {
    if (inputs.size() < 2)
        return true;
    double minX = HUGE_VAL, minY = HUGE_VAL, maxX = -HUGE_VAL, maxY = -HUGE_VAL, area = 0;
    for (const Input& in : inputs) {
        minX = std::min(minX, in.minX);
        minY = std::min(minY, in.minY);
        maxX = std::max(maxX, in.maxX);
        maxY = std::max(maxY, in.maxY);
        area += (in.maxX - in.minX) * (in.maxY - in.minY);
    }
    const double covered = std::min(1.0, area / ((maxX - minX) * (maxY - minY)));
    if (covered >= 0.1)
        return true;
    // The input farthest from the first, and the gap between them on the ground.
    const double unit = geographic ? DegreesToRadians * EarthRadius
                        : srs != nullptr ? OSRGetLinearUnits(srs, nullptr) : 1.0;
    const double shrink = geographic ? std::cos((minY + maxY) / 2 * DegreesToRadians) : 1.0;
    const Input& a = inputs.front();
    size_t farthest = 1;
    double gap = -1;
    for (size_t i = 1; i < inputs.size(); ++i) {
        const Input& b = inputs[i];
        const double dx = std::max({0.0, b.minX - a.maxX, a.minX - b.maxX}) * shrink;
        const double dy = std::max({0.0, b.minY - a.maxY, a.minY - b.maxY});
        const double d = std::hypot(dx, dy) * unit;
        if (d > gap) {
            gap = d;
            farthest = i;
        }
    }
    char text[200];
    std::snprintf(text, sizeof text, " lie %.0f km apart: a map joining them would be %.0f %% empty (import them "
                  "one at a time)", gap / 1000, 100 * (1 - covered));
    *error = a.path + " and " + inputs[farthest].path + text;
    return false;
}

// The longest side: asked for, or the data's own resolution within 1024..4096.
int LongestSide(const GridRequest& request, double own) {
    if (request.size > 0)
        return request.size;
    return int(std::min(4096.0, std::max(1024.0, std::ceil(own - 1e-6))));
}

// The map's grid over the inputs' joined extent, samples square on the
// ground, as fine as the finest input (within the size asked for).
bool ChooseGrid(const std::vector<Input>& inputs, const GridRequest& request, OGRSpatialReferenceH srs,
                ElevationGrid* grid, std::string* error) {
    double minX = HUGE_VAL, minY = HUGE_VAL, maxX = -HUGE_VAL, maxY = -HUGE_VAL;
    for (const Input& in : inputs) {
        minX = std::min(minX, in.minX);
        minY = std::min(minY, in.minY);
        maxX = std::max(maxX, in.maxX);
        maxY = std::max(maxY, in.maxY);
    }
    const bool georeferenced = inputs.front().georeferenced;
    const bool geographic = srs != nullptr && OSRIsGeographic(srs);
    // Sizes on the ground, in the units of latitude (geographic) or of the grid.
    const double latitude = (std::max(-90.0, minY) + std::min(90.0, maxY)) / 2;
    const double shrink = geographic ? std::cos(latitude * DegreesToRadians) : 1.0;
    if (!(shrink > 0.01)) {
        *error = inputs.front().path + ": lies too near a pole to be mapped with square samples";
        return false;
    }
    double ownCell = HUGE_VAL;
    for (const Input& in : inputs)
        ownCell = std::min({ownCell, in.cellX * shrink, in.cellY});
    const double groundWidth = (maxX - minX) * shrink, groundHeight = maxY - minY;
    const int longest = LongestSide(request, std::max(groundWidth, groundHeight) / ownCell);
    const double cell = std::max(groundWidth, groundHeight) / longest;
    grid->width = std::max(2, int(std::lround(groundWidth / cell)));
    grid->height = std::max(2, int(std::lround(groundHeight / cell)));
    grid->georeferenced = georeferenced;
    grid->geographic = geographic;
    grid->wkt = inputs.front().wkt;
    // Without georeference the input's rows run down, as its samples do.
    const double t[6] = {minX, (maxX - minX) / grid->width, 0, georeferenced ? maxY : minY, 0,
                         (georeferenced ? -1 : 1) * (maxY - minY) / grid->height};
    std::copy(t, t + 6, grid->transform);
    if (!georeferenced) {
        grid->metresPerSample = 0;
        grid->place = "a grid without georeference";
    } else if (geographic) {
        grid->metresPerSample = -t[5] * DegreesToRadians * EarthRadius;
        grid->place = Degrees(minY, 'N', 'S') + " to " + Degrees(maxY, 'N', 'S') + ", " + Degrees(minX, 'E', 'W') +
                      " to " + Degrees(maxX, 'E', 'W');
    } else if (srs != nullptr) {
        grid->metresPerSample = -t[5] * OSRGetLinearUnits(srs, nullptr);  // feet grids: their unit in metres
        const char* name = OSRGetName(srs);
        grid->place = std::string(name != nullptr ? name : "a projected coordinate system");
    } else {
        grid->metresPerSample = -t[5];
        grid->unitsAssumed = true;
        grid->place = "a grid without a coordinate system";
    }
    // Samples no elevation data has: finer than a millimetre, or a map wider
    // than the Earth is round. The georeference is wrong (or in other units).
    const double across = grid->metresPerSample * std::max(grid->width, grid->height);
    if (grid->metresPerSample > 0 && (grid->metresPerSample < MostPreciseSample || across > EarthCircumference)) {
        char text[200];
        std::snprintf(text, sizeof text, ": its samples come out %.3g m wide (a map %.3g km across): no terrain has "
                      "that size (is its georeference right?)", grid->metresPerSample, across / 1000);
        *error = inputs.front().path + text;
        return false;
    }
    return true;
}

// Inputs that share one grid (a set of tiles), read into one buffer of
// metres at their resolution, or coarser by a whole factor when the map is
// much coarser than they are.
struct Source {
    std::vector<Input*> inputs;
    int factor = 1;
    int margin = 0;  // samples around the inputs, lent heights by the finer sources beside them
    int width = 0, height = 0;
    double transform[6] = {};
    std::vector<float> metres;     // NaN where no valid height
    std::vector<uint8_t> covered;  // 1 where an input reaches
    double cell = 0;               // its sample size on the ground, for the order of joining
};

std::vector<Source> GroupInputs(std::vector<Input>& inputs, const ElevationGrid& grid, double shrink) {
    // Two samples (the reach of the cubic kernel) around each source when
    // there are several: the finer sources' heights fill them, so that a
    // coarser source is resampled up to the seam as if the data went on.
    std::vector<Source> sources;
    for (Input& in : inputs) {
        Source* home = nullptr;
        for (Source& s : sources)
            if (OnOneGrid(*s.inputs.front(), in))
                home = &s;
        if (home == nullptr) {
            sources.emplace_back();
            home = &sources.back();
        }
        home->inputs.push_back(&in);
    }
    const double mapCell = std::fabs(grid.transform[5]);
    for (Source& s : sources) {
        const Input& first = *s.inputs.front();
        s.cell = std::max(first.cellX * shrink, first.cellY);
        s.factor = std::max(1, int(std::floor(mapCell / s.cell + 1e-9)));
        // The buffer's samples over the tiles' joined extent.
        long long x0 = 0, y0 = 0, x1 = 0, y1 = 0;
        for (size_t i = 0; i < s.inputs.size(); ++i) {
            // Tiles on one grid are north up; a lone input may be rotated.
            const double* t = s.inputs[i]->transform;
            const long long ox = i == 0 ? 0 : std::llround((t[0] - first.transform[0]) / first.transform[1]);
            const long long oy = i == 0 ? 0 : std::llround((t[3] - first.transform[3]) / first.transform[5]);
            x0 = i == 0 ? ox : std::min(x0, ox);
            y0 = i == 0 ? oy : std::min(y0, oy);
            x1 = i == 0 ? ox + s.inputs[i]->width : std::max(x1, ox + s.inputs[i]->width);
            y1 = i == 0 ? oy + s.inputs[i]->height : std::max(y1, oy + s.inputs[i]->height);
        }
        const double* t = first.transform;
        s.margin = sources.size() > 1 && first.sameSystem && t[2] == 0 && t[4] == 0 ? 2 : 0;
        x0 -= s.margin * s.factor;
        y0 -= s.margin * s.factor;
        s.width = int((x1 - x0 + s.factor - 1) / s.factor) + s.margin;
        s.height = int((y1 - y0 + s.factor - 1) / s.factor) + s.margin;
        s.transform[0] = t[0] + double(x0) * t[1] + double(y0) * t[2];
        s.transform[3] = t[3] + double(x0) * t[4] + double(y0) * t[5];
        for (int k : {1, 2, 4, 5})
            s.transform[k] = t[k] * s.factor;
    }
    std::stable_sort(sources.begin(), sources.end(), [](const Source& a, const Source& b) { return a.cell < b.cell; });
    return sources;
}

// One input's heights into its source's buffer: raw values through the
// band's scale and offset and the unit to metres; no-data, masked samples,
// non-finite values and heights no terrain has become NaN. Rows are read in
// strips; with a factor above 1 the valid heights of each block are averaged.
bool ReadInto(const Input& in, Source* source, std::vector<double>* sums, std::vector<uint32_t>* counts,
              const std::function<void(double)>& progress, std::string* error) {
    const Input& first = *source->inputs.front();
    const double* t = first.transform;
    // The input's first sample in the source's samples (before the factor);
    // a lone input (perhaps rotated) is the whole source.
    const bool alone = source->inputs.size() == 1 && source->margin == 0;
    const long long ox = alone ? 0 : std::llround((in.transform[0] - source->transform[0]) / t[1]);
    const long long oy = alone ? 0 : std::llround((in.transform[3] - source->transform[3]) / t[5]);
    const int f = source->factor;
    const int w = in.width;
    const int strip = std::max(1, 256 / f) * f;
    const int maskFlags = GDALGetMaskFlags(in.band);
    const bool masked = (maskFlags & (GMF_ALL_VALID | GMF_NODATA)) == 0;
    std::vector<double> raw;
    std::vector<uint8_t> mask;
    try {
        raw.resize(size_t(w) * size_t(strip));
        if (masked)
            mask.resize(raw.size());
    } catch (const std::bad_alloc&) {
        *error = in.path + ": not enough memory to read it";
        return false;
    }
    const double factor = in.toMetres;
    for (int y0 = 0; y0 < in.height; y0 += strip) {
        const int rows = std::min(strip, in.height - y0);
        ResetGDALReason();
        if (GDALRasterIO(in.band, GF_Read, 0, y0, w, rows, raw.data(), w, rows, GDT_Float64, 0, 0) != CE_None ||
            (masked && GDALRasterIO(GDALGetMaskBand(in.band), GF_Read, 0, y0, w, rows, mask.data(), w, rows,
                                    GDT_Byte, 0, 0) != CE_None)) {
            *error = in.path + ": cannot read the elevation (" + Explain(GDALReason()) + ")";
            return false;
        }
        for (int r = 0; r < rows; ++r) {
            const long long sy = (oy + y0 + r) / f;
            for (int x = 0; x < w; ++x) {
                const size_t k = size_t(r) * size_t(w) + size_t(x);
                if (masked && mask[k] == 0)
                    continue;  // masked out: not part of the data
                const size_t at = size_t(sy) * size_t(source->width) + size_t((ox + x) / f);
                source->covered[at] = 1;
                const double v = raw[k];
                if (std::isnan(v) || (in.hasNoData && (v == in.noData || float(v) == float(in.noData))))
                    continue;
                const double m = (v * in.scale + in.offset) * factor;
                if (!std::isfinite(m) || (in.onEarth && (m < LowestTerrain || m > HighestTerrain)))
                    continue;
                if (f == 1) {
                    if (std::isnan(source->metres[at]))  // the first input given wins where tiles overlap
                        source->metres[at] = float(m);
                } else {
                    (*sums)[at] += m;
                    ++(*counts)[at];
                }
            }
        }
        if (progress)
            progress(double(y0 + rows) / in.height);
    }
    return true;
}

// A coarser source's samples that no input of its own reaches (its margin,
// gaps between its tiles) take the heights the finer sources already put on
// the map there, bilinearly: the cubic kernel then sees across the seam.
void LendHeights(const ElevationGrid& grid, Source* s) {
    const double* g = grid.transform;
    const double* t = s->transform;
    for (int j = 0; j < s->height; ++j)
        for (int i = 0; i < s->width; ++i) {
            const size_t at = size_t(j) * size_t(s->width) + size_t(i);
            if (s->covered[at] || !std::isnan(s->metres[at]))
                continue;
            const double x = t[0] + (i + 0.5) * t[1], y = t[3] + (j + 0.5) * t[5];
            const double mx = (x - g[0]) / g[1] - 0.5, my = (y - g[3]) / g[5] - 0.5;
            if (!(mx >= 0 && my >= 0 && mx <= grid.width - 1 && my <= grid.height - 1))
                continue;
            const int x0 = std::min(int(mx), grid.width - 2), y0 = std::min(int(my), grid.height - 2);
            const double fx = mx - x0, fy = my - y0;
            const auto at2 = [&](int x, int y) { return double(grid.metres[size_t(y) * size_t(grid.width) + size_t(x)]); };
            const double v = (at2(x0, y0) * (1 - fx) + at2(x0 + 1, y0) * fx) * (1 - fy) +
                             (at2(x0, y0 + 1) * (1 - fx) + at2(x0 + 1, y0 + 1) * fx) * fy;
            if (std::isfinite(v))  // NaN where any of the four has no height
                s->metres[at] = float(v);
        }
}

int Progress(double done, const char*, void* data) {
    const auto* report = static_cast<const std::function<void(double)>*>(data);
    if (*report)
        (*report)(done);
    return TRUE;
}

// GDAL's warper from a buffer of ours onto another (both wrapped in place).
bool Warp(void* from, int fromWidth, int fromHeight, const double fromTransform[6], const std::string& fromWkt,
          void* to, const ElevationGrid& grid, GDALDataType type, const char* resampling,
          const std::function<void(double)>& progress) {
    Dataset source(WrapBuffer(from, fromWidth, fromHeight, type));
    Dataset target(WrapBuffer(to, grid.width, grid.height, type));
    if (source.handle == nullptr || target.handle == nullptr)
        return false;
    GDALSetGeoTransform(source.handle, const_cast<double*>(fromTransform));
    GDALSetGeoTransform(target.handle, const_cast<double*>(grid.transform));
    if (!fromWkt.empty())
        GDALSetProjection(source.handle, fromWkt.c_str());
    if (!grid.wkt.empty())
        GDALSetProjection(target.handle, grid.wkt.c_str());
    Arguments args{"-r", resampling, "-wm", "256", "-multi", "-wo", "NUM_THREADS=ALL_CPUS"};
    if (type == GDT_Float32) {
        // NaN is no data on both sides: it is never blended into a height.
        for (const char* a : {"-srcnodata", "nan", "-dstnodata", "nan", "-wo", "INIT_DEST=NO_DATA"})
            args.Add(a);
    }
    GDALWarpAppOptions* options = GDALWarpAppOptionsNew(args.get(), nullptr);
    GDALWarpAppOptionsSetProgress(options, Progress, const_cast<std::function<void(double)>*>(&progress));
    int usage = 0;
    GDALDatasetH done = GDALWarp(nullptr, target.handle, 1, &source.handle, options, &usage);
    GDALWarpAppOptionsFree(options);
    return done != nullptr;
}

// Each source read and resampled onto the map's grid on its own (cubic where
// the map is finer than it, averaging where coarser), the finest first:
// a sample takes the first height a source gives it.
bool ResampleInputs(std::vector<Source>& sources, ElevationGrid* grid, const std::function<void(double)>& progress,
                    std::string* error) {
    const size_t cells = size_t(grid->width) * size_t(grid->height);
    const double mapCell = std::fabs(grid->transform[5]);
    const std::string& name = sources.front().inputs.front()->path;
    double done = 0, total = 0;
    for (const Source& s : sources)
        for (const Input* in : s.inputs)
            total += double(in->width) * in->height + double(cells);
    const auto report = [&](double share) {
        return [&, share](double f) {
            if (progress)
                progress((done + f * share) / total);
        };
    };
    try {
        grid->metres.assign(cells, NAN);
        grid->covered.assign(cells, 0);
        std::vector<float> metres;
        std::vector<uint8_t> covered;
        for (size_t k = 0; k < sources.size(); ++k) {
            Source& s = sources[k];
            const size_t size = size_t(s.width) * size_t(s.height);
            s.metres.assign(size, NAN);
            s.covered.assign(size, 0);
            std::vector<double> sums;
            std::vector<uint32_t> counts;
            if (s.factor > 1) {
                sums.assign(size, 0);
                counts.assign(size, 0);
            }
            for (const Input* in : s.inputs) {
                const double share = double(in->width) * in->height;
                if (!ReadInto(*in, &s, &sums, &counts, report(share), error))
                    return false;
                done += share;
            }
            for (size_t i = 0; i < sums.size(); ++i)
                if (counts[i] > 0)
                    s.metres[i] = float(sums[i] / counts[i]);
            sums = {};
            counts = {};
            // Spikes are judged at the source's own resolution: resampling
            // would spread one into a hill that no rule can tell from a peak.
            const double sampleMetres = s.cell * s.factor * grid->metresPerSample / mapCell;
            const Spikes spikes = SetAsideSpikes(&s.metres, s.width, s.height,
                                                 SpikeThreshold(s.metres, sampleMetres, grid->ownUnits));
            grid->spikes.count += spikes.count;
            grid->spikes.threshold = std::max(grid->spikes.threshold, spikes.threshold);
            if (k > 0 && s.margin > 0)
                LendHeights(*grid, &s);
            // The first source lands in the map's own buffers; later ones beside them, then joined.
            if (k > 0) {
                metres.assign(cells, NAN);
                covered.assign(cells, 0);
            }
            float* toMetres = k == 0 ? grid->metres.data() : metres.data();
            uint8_t* toCovered = k == 0 ? grid->covered.data() : covered.data();
            const double cell = s.cell * s.factor;
            const char* rule = mapCell < cell * 1.001 ? "cubic" : "average";
            const std::string& wkt = s.inputs.front()->wkt;
            // A lone north-up source that reaches every one of its samples
            // covers the whole map (the map is its extent): no coverage to warp.
            const bool whole = sources.size() == 1 && s.inputs.front()->sameSystem && s.transform[2] == 0 &&
                               s.transform[4] == 0 &&
                               std::all_of(s.covered.begin(), s.covered.end(), [](uint8_t c) { return c != 0; });
            if (whole)
                std::fill(toCovered, toCovered + cells, uint8_t(1));
            // The source's own range: the cubic kernel overshoots at sharp
            // changes, and no resampled height may lie beyond what the
            // source holds (a summit a metre higher, a floor below the data).
            float lowest = INFINITY, highest = -INFINITY;
            for (float m : s.metres)
                if (!std::isnan(m)) {
                    lowest = std::min(lowest, m);
                    highest = std::max(highest, m);
                }
            ResetGDALReason();
            if (!Warp(s.metres.data(), s.width, s.height, s.transform, wkt, toMetres, *grid, GDT_Float32, rule,
                      report(double(cells) * 0.8)) ||
                (!whole && !Warp(s.covered.data(), s.width, s.height, s.transform, wkt, toCovered, *grid, GDT_Byte,
                                 "near", {}))) {
                *error = s.inputs.front()->path + ": cannot resample the elevation (" + Explain(GDALReason()) + ")";
                return false;
            }
            if (lowest <= highest)
                for (size_t i = 0; i < cells; ++i)
                    if (!std::isnan(toMetres[i]))
                        toMetres[i] = std::min(highest, std::max(lowest, toMetres[i]));
            done += double(cells);
            s.metres = {};
            s.covered = {};
            if (k > 0)
                for (size_t i = 0; i < cells; ++i) {
                    grid->covered[i] |= covered[i];
                    if (std::isnan(grid->metres[i]))
                        grid->metres[i] = metres[i];
                }
        }
    } catch (const std::bad_alloc&) {
        *error = name + ": not enough memory for a " + std::to_string(grid->width) + " x " +
                 std::to_string(grid->height) + " map";
        return false;
    }
    return true;
}

// The summary's lines on units and bands: one line when every input agrees.
void NoteUnits(const std::vector<Input>& inputs, ElevationGrid* grid) {
    bool same = true;
    for (const Input& in : inputs)
        same = same && in.units == inputs.front().units;
    if (same) {
        grid->notes.push_back("height units: " + inputs.front().units);
        return;
    }
    for (const Input& in : inputs)
        grid->notes.push_back("height units of " + in.path + ": " + in.units);
}

}  // namespace

void StartGDAL() {
    static bool started = false;
    if (started)
        return;
    started = true;
    GDALAllRegister();
#ifdef _WIN32
    // PROJ's database (proj.db) ships beside the program on Windows: look
    // there, not in the folder PROJ was built for.
    char program[MAX_PATH];
    const DWORD length = GetModuleFileNameA(nullptr, program, MAX_PATH);
    if (length > 0 && length < MAX_PATH) {
        std::string folder(program, length);
        folder.erase(folder.find_last_of("\\/"));
        const char* paths[] = {folder.c_str(), nullptr};
        OSRSetPROJSearchPaths(paths);
    }
#endif
    CaptureGDALErrors();
    // GeoTIFF's vertical coordinate system (its height unit) is reported
    // only when asked for.
    CPLSetConfigOption("GTIFF_REPORT_COMPD_CS", "YES");
    GDALSetCacheMax64(GIntBig(256) << 20);  // blocks of the inputs kept in memory: bounded whatever their size
}

bool ReadElevation(const std::vector<std::string>& paths, const GridRequest& request, ElevationGrid* grid,
                   std::string* error, const std::function<void(double)>& progress) {
    StartGDAL();
    std::vector<Input> inputs(paths.size());
    for (size_t i = 0; i < paths.size(); ++i)
        if (!OpenInput(paths[i], request.band, &inputs[i], error))
            return false;

    // One coordinate system (the first's), or none at all; inputs without
    // georeference only alone, stretched as they are.
    const Input& first = inputs.front();
    for (Input& in : inputs) {
        if (in.georeferenced != first.georeferenced) {
            const Input& lacking = in.georeferenced ? first : in;
            *error = lacking.path + ": has no georeference, so it cannot be joined with the other inputs";
            return false;
        }
        if (in.wkt.empty() != first.wkt.empty()) {
            const Input& lacking = in.wkt.empty() ? in : first;
            *error = lacking.path + ": has no coordinate system, so it cannot be joined with inputs that have one";
            return false;
        }
        in.sameSystem = in.wkt.empty() || SameSystem(in.wkt, first.wkt);
    }
    if (!first.georeferenced && inputs.size() > 1) {
        *error = inputs[1].path + ": inputs without georeference cannot be joined (import them one at a time)";
        return false;
    }
    // A raster with neither a place nor a unit (a 16-bit PNG, say) is a
    // height field in its own units: its values are mapped as they are, with
    // no bounds of terrain on Earth.
    const char* bandUnit = GDALGetRasterUnitType(first.band);
    grid->ownUnits = !first.georeferenced && first.wkt.empty() && !first.unitKnown &&
                     (bandUnit == nullptr || *bandUnit == '\0');
    if (grid->ownUnits) {
        inputs.front().onEarth = false;
        inputs.front().units = "the file's own (no georeference and no unit: its values are mapped as they are)" +
                               inputs.front().units.substr(inputs.front().units.find(')') + 1);
    }
    for (Input& in : inputs)
        if (!Footprint(&in, first.wkt, first.path, error))
            return false;

    std::unique_ptr<void, void (*)(void*)> srsHold(
        first.wkt.empty() ? nullptr : OSRNewSpatialReference(first.wkt.c_str()),
        [](void* s) { OSRDestroySpatialReference(static_cast<OGRSpatialReferenceH>(s)); });
    OGRSpatialReferenceH srs = static_cast<OGRSpatialReferenceH>(srsHold.get());
    const bool geographic = srs != nullptr && OSRIsGeographic(srs);
    if (geographic && !PlaceOnEarth(inputs, error))
        return false;
    SnapToFirstGrid(inputs);
    if (!CheckJoined(inputs, srs, geographic, error))
        return false;
    if (!ChooseGrid(inputs, request, srs, grid, error))
        return false;
    const double shrink =
        geographic ? std::cos((grid->transform[3] + grid->transform[5] * grid->height / 2) * DegreesToRadians) : 1.0;
    std::vector<Source> sources = GroupInputs(inputs, *grid, shrink);
    if (!ResampleInputs(sources, grid, progress, error))
        return false;
    NoteUnits(inputs, grid);
    return true;
}

bool CornerDegrees(const ElevationGrid& grid, double corners[4][2]) {
    if (!grid.georeferenced || grid.wkt.empty())
        return false;
    OGRSpatialReferenceH from = OSRNewSpatialReference(grid.wkt.c_str());
    OGRSpatialReferenceH to = OSRNewSpatialReference(nullptr);
    bool done = false;
    if (from != nullptr && to != nullptr && OSRImportFromEPSG(to, 4326) == OGRERR_NONE) {
        OSRSetAxisMappingStrategy(from, OAMS_TRADITIONAL_GIS_ORDER);
        OSRSetAxisMappingStrategy(to, OAMS_TRADITIONAL_GIS_ORDER);
        OGRCoordinateTransformationH transform = OCTNewCoordinateTransformation(from, to);
        if (transform != nullptr) {
            const double* t = grid.transform;
            const double samples[4][2] = {{0.5, 0.5},
                                          {grid.width - 0.5, 0.5},
                                          {0.5, grid.height - 0.5},
                                          {grid.width - 0.5, grid.height - 0.5}};
            done = true;
            for (int k = 0; k < 4; ++k) {
                double x = t[0] + samples[k][0] * t[1] + samples[k][1] * t[2];
                double y = t[3] + samples[k][0] * t[4] + samples[k][1] * t[5];
                done = done && OCTTransform(transform, 1, &x, &y, nullptr) && std::isfinite(x) && std::isfinite(y);
                corners[k][0] = y;  // latitude
                corners[k][1] = x;  // longitude
            }
            OCTDestroyCoordinateTransformation(transform);
        }
    }
    OSRDestroySpatialReference(from);
    OSRDestroySpatialReference(to);
    return done;
}
