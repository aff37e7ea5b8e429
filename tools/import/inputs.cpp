// Opening one elevation input: whether GDAL reads it, whether it is
// elevation at all (not colours, not complex values), its band, scale,
// offset and no-data, and the units its heights are in, found in the order
// a file states them.
#include "import_steps.h"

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

namespace importing {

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
bool OpenInput(const std::string& path, int bandWanted, Input* input, std::string* error,
               const char* const* drivers) {
    if (!CheckInputFile(path, "elevation data", error))
        return false;
    ResetGDALReason();
    input->path = path;
    input->data.handle = GDALOpenEx(path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY, drivers, nullptr, nullptr);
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

}  // namespace importing
