// An area's import: the plan, the tiles, true colour and open sea.
#include "place_import.h"

#include "gdal_support.h"
#include "import_steps.h"

#include <cpl_vsi.h>
#include <gdal.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

std::string Kilometres(double metres) {
    char text[32];
    std::snprintf(text, sizeof text, "%.0f", metres / 1000);
    return text;
}

// The bands holding red, green and blue (from 1): by their descriptions
// where the file has them ("red", "B04"...), else the first three.
void FindColourBands(GDALDatasetH ds, int bands[3]) {
    // The first three bands are the fallback for each colour on its own: a colour whose names
    // match no description keeps its number here.
    bands[0] = 1;
    bands[1] = 2;
    bands[2] = 3;
    const char* names[3][3] = {{"red", "b04", "b4"}, {"green", "b03", "b3"}, {"blue", "b02", "b2"}};
    for (int c = 0; c < 3; ++c)
        for (int b = 1; b <= GDALGetRasterCount(ds); ++b) {
            // Descriptions are lowered because the names are in lower case. A match is the whole
            // description or a name followed by a blank, so "B04 x" counts as red and "B040" does
            // not. The loop does not stop at a match, so the last matching band wins.
            const std::string said = Lower(GDALGetDescription(GDALGetRasterBand(ds, b)));
            for (const char* name : names[c])
                if (said == name || said.find(std::string(name) + " ") == 0)
                    bands[c] = b;
        }
}

// One part of the imagery as a true-colour image in GDAL's memory files;
// samples with no reflectance (no-data) are no-data (0) in every band.
// *coloured counts the samples with colour.
bool TrueColourImage(const std::string& part, const std::string& image, size_t* coloured, std::string* error) {
    Dataset from(GDALOpenEx(part.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY, GeoTIFFOnly, nullptr, nullptr));
    if (from.handle == nullptr || GDALGetRasterCount(from.handle) < 3) {
        *error = part + ": not imagery with red, green and blue bands (" + GDALReason() + ")";
        return false;
    }
    const int w = GDALGetRasterXSize(from.handle), h = GDALGetRasterYSize(from.handle);
    int bands[3];
    FindColourBands(from.handle, bands);
    // Both buffers hold one whole colour after another: sample i of colour c is at c * w * h + i.
    // Each band can therefore be read and written with a single GDALRasterIO call.
    std::vector<float> planes(size_t(w) * size_t(h) * 3);
    std::vector<uint8_t> rgb(planes.size());
    int hasNoData[3] = {};
    double noData[3] = {};
    for (int c = 0; c < 3; ++c) {
        GDALRasterBandH band = GDALGetRasterBand(from.handle, bands[c]);
        noData[c] = GDALGetRasterNoDataValue(band, &hasNoData[c]);
        if (GDALRasterIO(band, GF_Read, 0, 0, w, h, &planes[size_t(c) * w * h], w, h, GDT_Float32, 0, 0) != CE_None) {
            *error = part + ": cannot read the imagery (" + GDALReason() + ")";
            return false;
        }
    }
    const size_t n = size_t(w) * size_t(h);
    *coloured = 0;
    for (size_t i = 0; i < n; ++i) {
        bool valid = true;
        // One missing colour blanks the sample in all three bands. The no-data value is narrowed
        // to float because the samples were read as float, and a double that float cannot hold
        // exactly would never compare equal.
        for (int c = 0; c < 3; ++c) {
            const float v = planes[size_t(c) * n + i];
            valid = valid && std::isfinite(v) && !(hasNoData[c] && v == float(noData[c]));
        }
        *coloured += valid;
        for (int c = 0; c < 3; ++c)  // 1 at least, so that only no-data is 0
            rgb[size_t(c) * n + i] = valid ? uint8_t(std::max(1, TrueColour(planes[size_t(c) * n + i]))) : 0;
    }
    GDALDatasetH out = GDALCreate(GDALGetDriverByName("GTiff"), image.c_str(), w, h, 3, GDT_Byte, nullptr);
    if (out == nullptr) {
        *error = part + ": not enough memory for the imagery";
        return false;
    }
    double t[6];
    GDALGetGeoTransform(from.handle, t);
    GDALSetGeoTransform(out, t);
    if (OGRSpatialReferenceH srs = GDALGetSpatialRef(from.handle))
        GDALSetSpatialRef(out, srs);
    const GDALColorInterp colours[3] = {GCI_RedBand, GCI_GreenBand, GCI_BlueBand};
    bool ok = true;
    // After a failed write the remaining writes are skipped, but the loop still ends normally so
    // that the dataset is closed below.
    for (int c = 0; c < 3; ++c) {
        GDALRasterBandH band = GDALGetRasterBand(out, c + 1);
        GDALSetRasterColorInterpretation(band, colours[c]);
        GDALSetRasterNoDataValue(band, 0);
        ok = ok && GDALRasterIO(band, GF_Write, 0, 0, w, h, &rgb[size_t(c) * n], w, h, GDT_Byte, 0, 0) == CE_None;
    }
    // Closing writes out what GDAL still buffers, so it comes before anyone opens the image by
    // name, and also on failure so that the handle is freed.
    GDALClose(out);
    if (!ok)
        *error = part + ": cannot turn the imagery into colours (" + GDALReason() + ")";
    return ok;
}

}  // namespace

// Reflectance 1000 becomes 0.1 x 2.5 = 0.25, which encodes to about 0.537 and returns 137. From
// 4000 upwards the result is 255, and negative input gives 0.
int TrueColour(double reflectance) {
    const double v = std::min(1.0, std::max(0.0, reflectance / 10000 * TrueColourGain));
    // The sRGB curve is a straight line near black and a power above it.
    const double encoded = v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
    return int(std::lround(255 * encoded));
}

bool PlanPlace(const Area& area, const TileSource& dem, int asked, int* size, double* mapDegrees,
               std::string* message) {
    const double middle = (area.south + area.north) / 2;
    // A degree of longitude shrinks with the latitude, so the width is taken at the area's middle:
    // one degree at 60 north counts as about 55.6 km, against 111.2 km for a degree of latitude.
    const double wide = (area.east - area.west) * CosDegrees(middle) * MetresPerDegree;
    const double high = (area.north - area.south) * MetresPerDegree;
    const double side = std::max(wide, high);
    const double sample = dem.degreesPerSample * MetresPerDegree;
    // A size asked for is taken as it is, with no check against MostMapSide here; zero or less
    // means none was given.
    if (asked > 0) {
        *size = asked;
    } else {
        // The small subtraction keeps rounding noise from adding a sample: 1000.0000001 stays
        // 1000. A 20 km side at 30 m a sample needs 667, which LongestSide raises to 1024; needs
        // between 4096 and MostMapSide are accepted but lowered to 4096.
        const double own = std::ceil(side / sample - 1e-6);
        if (own > MostMapSide) {
            *message = "the area is " + Kilometres(side) + " km across: at the data's " +
                       std::to_string(int(std::lround(sample))) + " m a sample that is " +
                       std::to_string(int(own)) + " samples, more than the " + std::to_string(MostMapSide) +
                       " a map holds; give --size N (up to " + std::to_string(MostMapSide) +
                       ") for coarser samples, or a smaller area";
            return false;
        }
        *size = importing::LongestSide(GridRequest(), own);  // as for files
    }
    *mapDegrees = side / *size / MetresPerDegree;
    return true;
}

// Elevation goes first and decides whether there is land at all; only then is imagery fetched, so
// an area of open sea costs no imagery download. If a later tile fails, the images already made
// stay listed in data->imagery, where ReleasePlaceImagery can still free them.
bool FetchPlace(const Area& area, const TileSource& dem, double mapDegrees, bool imagery, PlaceData* data,
                const std::function<void(double, const std::string&)>& progress, std::string* error) {
    const std::vector<Tile> tiles = TilesOver(area);
    data->tiles = int(tiles.size());
    // Each tile is one step per kind of data. With 4 tiles and imagery there are 8 steps, so
    // halfway through the third elevation tile progress is 2.5 / 8.
    const double count = double(tiles.size()) * (imagery ? 2 : 1);
    double done = 0;
    const auto step = [&](const char* what) {
        // `what` is captured by value because it is a parameter of the outer lambda and is gone
        // once that returns; `done` is captured by reference so that each report uses its current
        // value.
        return [&, what](double f) {
            if (progress)
                progress((done + f) / count, what);
        };
    };
    bool land = false;
    for (const Tile& tile : tiles) {
        TilePart part;
        if (!FetchTile(dem, tile, area, mapDegrees, &part, &data->totals, step("elevation"), error))
            return false;
        // GLO-30 lacks a few tiles of land that GLO-90 has (countries whose
        // 30 m data is not public): those come from GLO-90, coarser but true.
        if (part.missing && &dem == &CopernicusDem30) {
            // The second attempt starts from an empty result, and `missing` below then speaks for
            // GLO-90. Both attempts belong to the same progress step.
            part = TilePart();
            if (!FetchTile(CopernicusDem90, tile, area, mapDegrees, &part, &data->totals, step("elevation"), error))
                return false;
            if (!part.missing)
                ++data->coarserTiles;
        }
        done += 1;
        if (part.missing) {
            // Open sea: the tile's degrees, beside the area's across the antimeridian.
            const double shift = area.east > 180 && tile.longitude < area.west - 1 ? 360 : 0;
            // For an area from 179 to 181, tile -180 is stored as 180..181 and tile 179 stays
            // 179..180. MarkSeaTiles compares longitudes without wrapping, so these must run on
            // past 180 as the map's do.
            data->sea.push_back({tile.longitude + shift, double(tile.latitude), tile.longitude + shift + 1.0,
                                 tile.latitude + 1.0});
            continue;
        }
        land = true;
        data->elevation.insert(data->elevation.end(), part.files.begin(), part.files.end());
    }
    if (!land || data->elevation.empty()) {
        char text[160];
        std::snprintf(text, sizeof text, "no land within %.3f..%.3f\xC2\xB0 latitude, %.3f..%.3f\xC2\xB0 longitude",
                      area.south, area.north, area.west > 180 ? area.west - 360 : area.west,
                      area.east > 180 ? area.east - 360 : area.east);
        *error = std::string(text) + ": " + HostOf(BaseUrl(dem)) + " has no elevation tile there (open sea)";
        return false;
    }
    if (!imagery)
        return true;
    for (const Tile& tile : tiles) {
        TilePart part;
        if (!FetchTile(WorldCoverImagery, tile, area, mapDegrees, &part, &data->totals, step("imagery"), error))
            return false;
        done += 1;
        if (part.missing)
            continue;
        ++data->imageryTiles;
        for (const std::string& file : part.files) {
            // The number is the count of images kept so far, so names within one PlaceData never
            // clash; a number whose image was dropped as empty is used again.
            const std::string image = "/vsimem/terrain-import-colour-" + std::to_string(data->imagery.size()) + ".tif";
            size_t valid = 0;
            if (!TrueColourImage(file, image, &valid, error))
                return false;
            if (valid == 0) {  // all no-data: no imagery there, the ramp shows
                VSIUnlink(image.c_str());
                continue;
            }
            data->imagery.push_back(image);
        }
    }
    return true;
}

long long MarkSeaTiles(ElevationGrid* grid, const std::vector<Area>& sea) {
    long long marked = 0;
    // Without a coverage entry for every sample there is no telling which ones lack data, so
    // nothing is changed.
    if (sea.empty() || grid->covered.size() != grid->metres.size())
        return 0;
    const double* t = grid->transform;
    for (int y = 0; y < grid->height; ++y)
        for (int x = 0; x < grid->width; ++x) {
            const size_t i = size_t(y) * size_t(grid->width) + size_t(x);
            if (grid->covered[i] != Outside)
                continue;
            // The sample's centre is tested, in degrees, and the rotation terms are left out: the
            // grid has to be geographic and north up.
            const double lon = t[0] + (x + 0.5) * t[1], lat = t[3] + (y + 0.5) * t[5];
            for (const Area& a : sea)
                if (lon >= a.west && lon <= a.east && lat >= a.south && lat <= a.north) {
                    grid->metres[i] = 0;
                    grid->covered[i] = Data;
                    ++marked;
                    // Tile edges are inclusive, so a centre on a shared edge lies in two tiles;
                    // stopping at the first counts it once.
                    break;
                }
        }
    return marked;
}

std::string AttributionText(const TileSource& dem, bool imagery, bool coarser) {
    std::string text = "This map was made from:\n\n";
    text += "Elevation: " + std::string(dem.attribution) + ".\n";
    // GLO-90's notice is added beside the main source's, but not when GLO-90 is itself the main
    // source, which would print it twice.
    if (coarser && &dem != &CopernicusDem90)
        text += "Elevation: " + std::string(CopernicusDem90.attribution) + ".\n";
    if (imagery)
        text += "Colours: " + std::string(WorldCoverImagery.attribution) + ".\n";
    return text;
}

// Call this only once nothing reads the images any more: the names stay in `data` but no longer
// lead to files. The elevation parts in the cache are left alone.
void ReleasePlaceImagery(const PlaceData& data) {
    for (const std::string& image : data.imagery)
        VSIUnlink(image.c_str());
}
