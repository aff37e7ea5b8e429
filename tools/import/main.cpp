// terrain-import: turns real elevation data (anything GDAL reads: GeoTIFF,
// SRTM .hgt, ESRI ASCII grids, DTED, USGS DEM, 16-bit PNG or TIFF, virtual
// rasters) into a Heightmap.png and Albedo.png pair that terrain-viewer
// shows: one map of square samples, heights in metres mapped to 0..255 at a
// sensible exaggeration, voids filled, ground outside the data marked, and a
// colour map baked from the full-precision elevation.
#include "cli.h"
#include "output.h"
#include "elevation.h"
#include "heights.h"
#include "map_info.h"
#include "geocode.h"
#include "place_import.h"
#include "png_writer.h"
#include "relief.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace {

const Tool Import = {
    "terrain-import",
    "usage: terrain-import [options] DEM... --out DIR\n"
    "       terrain-import [options] --place LAT,LON|NAME [--radius KM] --out DIR\n"
    "       terrain-import [options] --bbox WEST,SOUTH,EAST,NORTH --out DIR\n"
    "Turns elevation data into DIR/Heightmap.png and DIR/Albedo.png for terrain-viewer.\n"
    "DEM: any elevation raster GDAL reads (GeoTIFF, SRTM .hgt, ESRI ASCII grid, DTED, USGS DEM,\n"
    "16-bit PNG or TIFF, .vrt); several are joined into one map (SRTM tiles, say), each\n"
    "resampled at its own resolution. Heights come out in metres whatever units the file\n"
    "declares (band unit, vertical coordinate system, scale and offset).\n"
    "  --place LAT,LON     any place on Earth, from free global data read over the network:\n"
    "                      the square 2 x KM on a side around it (46.56,7.97 or 46.56N,7.97E);\n"
    "                      heights from Copernicus DEM GLO-30, colours from ESA WorldCover's\n"
    "                      Sentinel-2 imagery; the sources' notice goes into DIR/ATTRIBUTION.txt.\n"
    "                      What was read is kept in a cache (TERRAIN_CACHE, else\n"
    "                      ~/.cache/terrain-viewer), so the same place again needs no network.\n"
    "                      A name (--place Matterhorn) is looked up by a Nominatim geocoder\n"
    "                      (OpenStreetMap's, or TERRAIN_GEOCODER_URL); its best match is used\n"
    "  --radius KM         half the side of --place's square (default 10, up to 2000)\n"
    "  --bbox W,S,E,N      the area by its edges in degrees instead (west above east: across\n"
    "                      the antimeridian)\n"
    "  --out DIR           folder to write into, created if missing (required)\n"
    "  --size N            longest side in samples, 2..16383 (default: the data's own\n"
    "                      resolution, at least 1024 and at most 4096)\n"
    "  --exaggeration E    slopes look E times as steep in the viewer as on the ground\n"
    "                      (0.01..100); default: the data's range over 0..255, but at most 5\n"
    "  --heights LO:HI     metres mapped to 0..255 (default: the data's whole range, isolated\n"
    "                      spikes set aside); heights outside clip\n"
    "  --sea-level M       metres at and below which the colour map shows water (default 0);\n"
    "                      ground outside the data is set to it (default: to the lowest\n"
    "                      mapped height), and where it reaches the map's edge it is water\n"
    "  --band N            the band that holds the elevation (default 1)\n"
    "  --no-dither         round each height to its 8-bit step (default: the rounding error\n"
    "                      is spread to the neighbours, so gentle slopes do not look terraced)\n"
    "  --sun AZIMUTH,ALTITUDE  hill shading's sun in degrees (default 315,45: the north-west)\n"
    "  --colours FILE      elevation colours in gdaldem's colour-relief format; 'relief': the\n"
    "                      built-in ramp by real height (water, lowland green, highland brown,\n"
    "                      rock, snow above 3000 m; steep ground rock), the default for files\n"
    "                      (--place: true colour from the imagery)\n"
    "  --imagery FILE      drape an aerial or satellite image (any GDAL RGB raster, reprojected\n"
    "                      onto the map), lightly shaded; give it again for more images\n"
    "  --help, --version\n"
    "Exit status: 0 done, 1 the data or the output failed, 2 bad arguments.\n"};

struct Options {
    std::vector<std::string> inputs;
    std::string out;
    GridRequest request;
    ReliefOptions relief;
    bool heightsGiven = false, seaLevelGiven = false;
    double low = 0, high = 0;
    double exaggeration = 0;  // 0: the default mapping
    // --place or --bbox: the area, read from the global sources.
    bool dither = true;  // --no-dither: plain rounding
    bool placeGiven = false, radiusGiven = false, boxGiven = false, reliefColours = false;
    double latitude = 0, longitude = 0, radius = DefaultRadius;
    std::string placeName;  // --place NAME: found by the geocoder before the import
    Area area;
    const TileSource* dem = &CopernicusDem30;
};

bool InTerrainRange(double v) {
    return std::isfinite(v) && v >= LowestTerrain && v <= HighestTerrain;
}

// LO:HI, finite and HI above LO by a sane step; whether they are heights
// some terrain has is checked once the data's units are known.
bool ParseRange(const std::string& text, double* low, double* high) {
    const size_t colon = text.find(':', 1);  // LO may be negative
    if (colon == std::string::npos)
        return false;
    double lo = 0, hi = 0;
    if (!ParseNumbers(text.substr(0, colon), 1, &lo) || !ParseNumbers(text.substr(colon + 1), 1, &hi))
        return false;
    *low = lo;
    *high = hi;
    return std::isfinite(lo) && std::isfinite(hi) && std::fabs(lo) < 1e12 && std::fabs(hi) < 1e12 &&
           hi - lo >= 1e-6 * std::max(1.0, std::max(std::fabs(lo), std::fabs(hi)));
}

// Why no map can be made of an area ("" when one can): beyond the
// latitudes the global data and square samples reach, or under 100 m either
// way.
std::string AreaProblem(const Area& area) {
    if (area.south < -MostLatitude || area.north > MostLatitude)
        return "the area reaches beyond 85\xC2\xB0 of latitude (the global data and square samples end there): "
               "choose a place nearer the equator or a smaller --radius";
    const double middle = (area.south + area.north) / 2 * 3.14159265358979323846 / 180;
    const double wide = (area.east - area.west) * std::cos(middle) * MetresPerDegree;
    const double high = (area.north - area.south) * MetresPerDegree;
    if (!(std::min(wide, high) >= LeastAreaSide)) {
        char text[160];
        std::snprintf(text, sizeof text, "the area is %.3g m by %.3g m: a map needs at least %.0f m either way", wide,
                      high, LeastAreaSide);
        return text;
    }
    return "";
}

// Reads the command line into *options; returns -1 to go on, else the status.
int ParseOptions(int argc, char* argv[], Options* o) {
    std::vector<Argument> arguments;
    const int parsed = ParseCommandLine(Import, argc, argv,
                                        {"--out", "--size", "--heights", "--sea-level", "--sun", "--colours",
                                         "--imagery", "--exaggeration", "--band", "--place", "--radius", "--bbox"},
                                        {"--no-dither"}, true, &arguments);
    if (parsed >= 0)
        return parsed;
    for (const Argument& a : arguments) {
        if (a.name.empty()) {
            o->inputs.push_back(a.value);
        } else if (a.name == "--out") {
            o->out = a.value;
        } else if (a.name == "--size") {
            long long n = 0;
            if (!ParseWhole(a.value, 2, 16383, &n))
                return UsageError(Import, "--size wants a whole number 2..16383, not '" + a.value + "'");
            o->request.size = int(n);
        } else if (a.name == "--band") {
            long long n = 0;
            if (!ParseWhole(a.value, 1, 65535, &n))
                return UsageError(Import, "--band wants a band number from 1, not '" + a.value + "'");
            o->request.band = int(n);
        } else if (a.name == "--heights") {
            if (!ParseRange(a.value, &o->low, &o->high))
                return UsageError(Import, "--heights wants LO:HI in metres (or in the file's own units), HI above "
                                          "LO, not '" + a.value + "'");
            o->heightsGiven = true;
        } else if (a.name == "--exaggeration") {
            if (!ParseNumbers(a.value, 1, &o->exaggeration) ||
                !(o->exaggeration >= LeastExaggerationAsked && o->exaggeration <= MostExaggerationAsked))
                return UsageError(Import, "--exaggeration wants a number from 0.01 to 100, not '" + a.value + "'");
        } else if (a.name == "--sea-level") {
            if (!ParseNumbers(a.value, 1, &o->relief.seaLevel) || !(std::fabs(o->relief.seaLevel) < 1e12))
                return UsageError(Import, "--sea-level wants metres within -12000..9000 (or a height in the "
                                          "file's own units), not '" + a.value + "'");
            o->seaLevelGiven = true;
        } else if (a.name == "--sun") {
            double sun[2];
            if (!ParseNumbers(a.value, 2, sun) || !(sun[1] > 0 && sun[1] <= 90) || !(std::fabs(sun[0]) <= 360))
                return UsageError(Import, "--sun wants AZIMUTH,ALTITUDE in degrees, the azimuth within "
                                          "-360..360, the altitude above 0 and at most 90, not '" + a.value + "'");
            o->relief.sunAzimuth = sun[0];
            o->relief.sunAltitude = sun[1];
        } else if (a.name == "--colours") {
            o->reliefColours = a.value == "relief";
            o->relief.coloursFile = o->reliefColours ? "" : a.value;
        } else if (a.name == "--no-dither") {
            o->dither = false;
        } else if (a.name == "--place") {
            // Coordinates, or else a name for the geocoder. Text that reads
            // as coordinates never goes to it: out of range, it is refused.
            std::string why;
            const PlaceText read = ReadPlaceText(a.value, &o->latitude, &o->longitude, nullptr, nullptr, &why);
            if (read == PlaceText::Refused)
                return UsageError(Import, why.empty() ? "--place wants LAT,LON in degrees (46.56,7.97 or "
                                                        "46.56N,7.97E) or a place's name, not '" + a.value + "'"
                                                      : "--place '" + a.value + "': " + why);
            if (read == PlaceText::Name)
                o->placeName = a.value;
            o->placeGiven = true;
        } else if (a.name == "--radius") {
            if (!ParseNumbers(a.value, 1, &o->radius) || !(o->radius > 0 && o->radius <= MostRadius))
                return UsageError(Import, "--radius wants kilometres above 0 and at most 2000, not '" + a.value + "'");
            o->radiusGiven = true;
        } else if (a.name == "--bbox") {
            if (!ParseBox(a.value, &o->area))
                return UsageError(Import, "--bbox wants WEST,SOUTH,EAST,NORTH in degrees, south below north, not '" +
                                              a.value + "'");
            o->boxGiven = true;
        } else if (a.name == "--imagery") {
            o->relief.imagery.push_back(a.value);
        }
    }
    if (o->placeGiven && o->boxGiven)
        return UsageError(Import, "give --place or --bbox, not both");
    if (o->radiusGiven && !o->placeGiven)
        return UsageError(Import, "--radius goes with --place");
    if ((o->placeGiven || o->boxGiven) && !o->inputs.empty())
        return UsageError(Import, "--" + std::string(o->placeGiven ? "place" : "bbox") +
                                      " reads the global data: give no elevation files with it");
    if (o->placeGiven || o->boxGiven) {
        // Usage errors before anything is downloaded: no folder to write
        // into, or an area no map can be made of (a named place's area is
        // checked once the geocoder has placed it).
        if (o->out.empty())
            return UsageError(Import, "give the folder to write into with --out DIR");
        if (o->placeGiven && !o->placeName.empty())
            return -1;
        if (o->placeGiven)
            o->area = AreaAround(o->latitude, o->longitude, o->radius);
        const std::string wrong = AreaProblem(o->area);
        return wrong.empty() ? -1 : UsageError(Import, wrong);
    }
    if (o->inputs.empty())
        return UsageError(Import, "give at least one elevation file (or --place LAT,LON)");
    if (o->out.empty())
        return UsageError(Import, "give the folder to write into with --out DIR");
    return -1;
}

// Numbers for messages, whole however long: printf into a buffer sized
// from a first pass.
template <typename... Values>
std::string Format(const char* format, Values... values) {
    const int n = std::max(0, std::snprintf(nullptr, 0, format, values...));
    std::string text(size_t(n) + 1, '\0');
    std::snprintf(&text[0], text.size(), format, values...);
    text.resize(size_t(n));
    return text;
}

// Metres for the summary: whole metres when large, finer when small.
std::string Metres(double v) {
    return Format(std::fabs(v) >= 0.1 || v == 0 ? "%.1f" : "%.3g", v);
}

std::string Fixed(double v, int decimals) {
    return Format("%.*f", decimals, v);
}

std::string Number(double v) {
    return Format("%g", v);
}

// "1 sample", "2 samples": a count and its noun, singular or plural.
std::string Count(long long n, const char* noun) {
    return std::to_string(n) + " " + noun + (n == 1 ? "" : "s");
}

// A share as a whole percentage, never "0 %" for a share above nothing.
std::string Percent(double share) {
    return share > 0 && share < 0.01 ? "under 1 %" : Format("%.0f %%", share * 100);
}

// Options given in metres must be heights some terrain has when the data is
// in metres on the Earth; returns -1 to go on, else the status.
int CheckHeightsGiven(const Options& o, const ElevationGrid& grid) {
    if (grid.ownUnits)
        return -1;  // a height field in its own units: any values
    if (o.heightsGiven && !(InTerrainRange(o.low) && InTerrainRange(o.high) && o.high - o.low >= 0.01))
        return UsageError(Import, "--heights wants LO:HI in metres, both within -12000..9000 and HI at least 0.01 "
                                  "above LO");
    if (o.seaLevelGiven && !InTerrainRange(o.relief.seaLevel))
        return UsageError(Import, "--sea-level wants metres within -12000..9000");
    return -1;
}

// The metres mapped to 0..255: given, from an exaggeration, or the default;
// returns -1 to go on, else the status (a usage error found once the data's
// sample width is known).
int ChooseMapping(const Options& o, const ElevationGrid& grid, double dataLow, double dataHigh,
                  HeightMapping* mapping) {
    const double metres = grid.metresPerSample;
    if (o.exaggeration > 0 && !(metres > 0 && !grid.ownUnits))
        return UsageError(Import, "--exaggeration needs data whose sample width is known (a georeferenced grid); "
                                  "give --heights LO:HI instead");
    if (o.heightsGiven) {
        mapping->low = o.low;
        mapping->high = o.high;
        const double implied = DrawnExaggeration(metres, (o.high - o.low) / 255);
        if (o.exaggeration > 0 && std::fabs(implied - o.exaggeration) > 0.005 * o.exaggeration)
            return UsageError(Import, "--heights " + Number(o.low) + ":" + Number(o.high) + " draws this data at " +
                                          Fixed(implied, 2) + "x, --exaggeration asks for " +
                                          Number(o.exaggeration) + "x: give one of them");
        return -1;
    }
    *mapping = o.exaggeration > 0 ? ExaggeratedMapping(dataLow, dataHigh, metres, o.exaggeration)
                                  : DefaultMapping(dataLow, dataHigh, metres);
    return -1;
}

// What the mapping does to the data, said and never hidden: a mapping that
// would draw most of the map flat at one end is refused (returns the status);
// a smaller clip, and too few height levels for slopes to read as slopes,
// are warnings. Returns -1 to go on.
int CheckMapping(const Options& o, const ElevationGrid& grid, double dataLow, double dataHigh,
                 const HeightMapping& mapping, std::vector<std::string>* warnings) {
    if (mapping.flat)
        return -1;
    const std::string unit = grid.ownUnits ? "" : " m";
    const Clipping clip = CountClipped(grid, mapping.low, mapping.high);
    const double share = clip.valid > 0 ? double(clip.below + clip.above) / double(clip.valid) : 0;
    if (share > 0.5) {
        const std::string asked = o.heightsGiven ? "--heights " + Number(o.low) + ":" + Number(o.high)
                                                 : "--exaggeration " + Number(o.exaggeration);
        const std::string range = Metres(dataLow) + unit + " to " + Metres(dataHigh) + unit;
        const std::string flat = clip.above >= clip.below
                                     ? "height 255 (everything above " + Metres(mapping.high) + unit + ")"
                                     : "height 0 (everything below " + Metres(mapping.low) + unit + ")";
        std::string hint = "give --heights LO:HI within the data's " + range;
        if (!o.heightsGiven) {
            const double whole = DrawnExaggeration(grid.metresPerSample, (dataHigh - dataLow) / 255);
            hint = "give a lower exaggeration (at most " + Fixed(std::floor(100 * whole) / 100, 2) +
                   " keeps the whole range) or --heights LO:HI within the data's " + range;
        }
        return UsageError(Import, asked + " would draw " + Percent(share) + " of the map flat at " + flat + ": " +
                                      hint);
    }
    const auto clipped = [&](long long count, const char* where, double at, int level) {
        if (count > 0)
            warnings->push_back(Percent(double(count) / double(clip.valid)) + " of the map (" +
                                Count(count, "sample") + ") lies " + where + " " + Metres(at) + unit +
                                " and is drawn flat at height " + std::to_string(level));
    };
    clipped(clip.above, "above", mapping.high, 255);
    clipped(clip.below, "below", mapping.low, 0);
    const double step = (mapping.high - mapping.low) / 255;
    const double levels = (std::min(dataHigh, mapping.high) - std::max(dataLow, mapping.low)) / step;
    if (levels < FewestLevels)
        warnings->push_back("the data spans only " + std::to_string(std::lround(levels)) + " height steps (" +
                            Metres(step) + unit + " each): gentle slopes will look terraced" +
                            (grid.metresPerSample > 0 && !grid.ownUnits ? "; a higher --exaggeration gives more"
                                                                         : ""));
    return -1;
}

void PrintSummary(const Options& o, const ElevationGrid& grid, const std::string& heightPath,
                  const std::string& colourPath, double dataLow, double dataHigh, const HeightMapping& mapping,
                  const Spikes& spikes, const VoidCounts& voids, long long sea) {
    const double step = (mapping.high - mapping.low) / 255;
    const std::string unit = grid.ownUnits ? "" : " m";
    const auto line = [](const std::string& text) { std::printf("  %s\n", text.c_str()); };
    std::printf("terrain-import: wrote %s and %s\n", heightPath.c_str(), colourPath.c_str());
    line(Format("size: %d x %d samples, ", grid.width, grid.height) + grid.place);
    if (grid.metresPerSample > 0)
        line("metres per sample: " + Fixed(grid.metresPerSample, 2) +
             (grid.unitsAssumed ? " (the grid's units, taken as metres)" : ""));
    else
        line("metres per sample: unknown (no georeference)");
    for (const std::string& note : grid.notes)
        line(note);
    if (spikes.count > 0)
        line("isolated spikes set aside: " + Count(spikes.count, "sample") + " (each more than " +
             Metres(spikes.threshold) + unit +
             " above or below all its neighbours: taken as damaged data and filled as voids)");
    if (mapping.flat)
        line("the data is flat, at " + Metres(dataLow) + unit + ": drawn at height 128");
    else
        line("the data: " + Metres(dataLow) + unit + " to " + Metres(dataHigh) + unit);
    line("heights: " + Metres(mapping.low) + unit + " to " + Metres(mapping.high) + unit + " mapped to 0..255 (" +
         Metres(step) + unit + " per step)");
    if (grid.metresPerSample > 0 && !grid.ownUnits) {
        line("vertical exaggeration: " + Fixed(DrawnExaggeration(grid.metresPerSample, step), 2) +
             "x (slopes look that much steeper in the viewer than on the ground)");
        if (mapping.bounded)
            line("(held at " + Number(MostExaggeration) +
                 "x, the most by default: for finer detail give a larger --size or a higher --exaggeration)");
    } else {
        line("vertical exaggeration: unknown (a sample's width on the ground is not known)");
    }
    if (voids.filled > 0)
        line("voids filled: " + Count(voids.filled, "sample") +
             ", smoothly from the ground around them (the largest " + std::to_string(voids.largest) + ")");
    if (grid.between.seam > 0)
        line("seams between the inputs: " + Count(grid.between.seam, "sample") +
             " that no input reaches, filled smoothly from the ground either side");
    if (grid.between.gap > 0)
        line("gaps between the inputs: " + Count(grid.between.gap, "sample") +
             ", filled level with the ground around them and drawn in plain grey (no data there)");
    if (voids.outside > 0) {
        const std::string level = Metres(o.seaLevelGiven ? o.relief.seaLevel : mapping.low) + unit;
        const std::string count = "outside the data: " + Count(voids.outside, "sample");
        if (sea > 0 && sea == voids.outside)
            line(count + ", all open to the map's edge: drawn as water at " + level + " (--sea-level)");
        else if (sea > 0)
            line(count + " (at " + level + "): " + std::to_string(sea) +
                 " open to the map's edge drawn as water (--sea-level), the rest in plain grey");
        else
            line(count + " (at " + level + ", in plain grey)");
    }
}

// DIR/terrain.json beside the pair: the map's real units and corners, for
// terrain-render. It is written with the pair in one all-or-nothing step
// (SavePNGSet checks all three places before writing any), so a
// terrain.json that cannot be written never leaves a new pair beside an old
// description. Returns false for a map without metres (no georeference, a
// height field in its own units), which has none.
bool MapInfoFile(const ElevationGrid& grid, const HeightMapping& mapping, const std::string& out, TextFile* file) {
    if (!(grid.metresPerSample > 0) || grid.ownUnits)
        return false;
    MapInfo info;
    info.width = grid.width;
    info.height = grid.height;
    info.metresPerSample = grid.metresPerSample;
    info.metresPerStep = (mapping.high - mapping.low) / 255;
    info.metresAtStep0 = mapping.low;
    info.hasCorners = CornerDegrees(grid, info.corners);
    info.unplaceable = info.hasCorners && !GeographicLattice(grid, &info.latticeSize, &info.lattice);
    *file = {out + "/terrain.json", MapInfoText(info)};
    return true;
}

// A terrain.json an earlier import left beside a pair now without metres
// describes another map: removed once the new pair is in place. Only a file
// (or a link) is removed, never a folder of that name.
void RemoveOldMapInfo(const std::string& out) {
    const std::string path = out + "/terrain.json";
#ifdef _WIN32
    struct _stat64 info;
    if (_stat64(path.c_str(), &info) == 0 && (info.st_mode & _S_IFREG) != 0)
        std::remove(path.c_str());
#else
    struct stat info;
    if (lstat(path.c_str(), &info) == 0 && (S_ISREG(info.st_mode) || S_ISLNK(info.st_mode)))
        std::remove(path.c_str());
#endif
}

// Bytes for messages: "840 B", "3.1 MB".
std::string Bytes(double bytes) {
    return bytes < 1e3 ? Format("%.0f B", bytes) : bytes < 1e6 ? Format("%.1f kB", bytes / 1e3)
                                                               : Format("%.1f MB", bytes / 1e6);
}

// --place NAME: the geocoder's best match, said (with the others when the
// name is ambiguous), becomes the place; returns -1 to go on, else the
// status.
int FindPlace(Options* o) {
    std::vector<PlaceMatch> matches;
    std::string error;
    if (!Geocode(o->placeName, &matches, &error))
        return Failure(Import, error);
    if (matches.empty())
        return Failure(Import, "no place called '" + o->placeName + "' is known to the geocoder " +
                                   HostOf(GeocoderUrl()) + ": try another name, or its coordinates");
    const PlaceMatch& found = matches.front();
    std::printf("terrain-import: found %s (search \xC2\xA9 OpenStreetMap contributors)\n", DescribeMatch(found).c_str());
    if (matches.size() > 1) {
        std::printf("terrain-import: '%s' has %d matches; the first is used (give its coordinates to choose another):\n",
                    o->placeName.c_str(), int(matches.size()));
        for (size_t k = 0; k < matches.size(); ++k)
            std::printf("  %d. %s\n", int(k + 1), DescribeMatch(matches[k]).c_str());
    }
    std::fflush(stdout);
    o->latitude = found.latitude;
    o->longitude = found.longitude;
    o->area = AreaAround(o->latitude, o->longitude, o->radius);
    const std::string wrong = AreaProblem(o->area);
    return wrong.empty() ? -1 : Failure(Import, found.name + ": " + wrong);
}

// --place and --bbox: the map's size planned, the tiles fetched over the
// network (or found in the cache), and the inputs and imagery set to them;
// returns -1 to go on, else the status.
int FetchArea(Options* o, PlaceData* place) {
    StartGDAL();
    std::string why;
    if (!NetworkLayerAvailable(&why))
        return Failure(Import, why);
    if (!o->placeName.empty()) {
        const int status = FindPlace(o);
        if (status >= 0)
            return status;
    }
    int size = 0;
    double mapDegrees = 0;
    if (!PlanPlace(o->area, *o->dem, o->request.size, &size, &mapDegrees, &why))
        return UsageError(Import, why);
    o->request.size = size;
    o->request.bounded = true;
    o->request.geotiffOnly = true;
    const double bounds[4] = {o->area.west, o->area.south, o->area.east, o->area.north};
    std::copy(bounds, bounds + 4, o->request.bounds);
    const bool imagery = !o->reliefColours && o->relief.coloursFile.empty() && o->relief.imagery.empty();
    ProgressBar bar(Import, "downloading");
    const double start = NowSeconds();
    std::string error;
    const bool fetched = FetchPlace(
        o->area, *o->dem, mapDegrees, imagery, place,
        [&](double f, const std::string& what) {
            const double bytes = NetworkBytes(), seconds = std::max(0.001, NowSeconds() - start);
            bar.Update(f, what + ", " + Bytes(bytes) + " at " + Bytes(bytes / seconds) + "/s");
        },
        &error);
    bar.Finish();
    if (!fetched)
        return Failure(Import, error);
    o->inputs = place->elevation;
    if (imagery) {
        o->relief.imagery = place->imagery;
        o->relief.imageryName = "the ESA WorldCover imagery";
    }
    // The global data's heights are above the sea: open sea lies at 0 m.
    if (!o->seaLevelGiven) {
        o->seaLevelGiven = true;
        o->relief.seaLevel = 0;
    }
    return -1;
}

// Where the data of an area came from, what it took, and the notice the
// sources require.
void PrintSources(const Options& o, const PlaceData& place, const std::string& attributionPath) {
    const auto line = [](const std::string& text) { std::printf("  %s\n", text.c_str()); };
    if (o.placeGiven)
        line("place: " + (o.placeName.empty() ? "" : "'" + o.placeName + "' at ") +
             Format("%.5f, %.5f", o.latitude, o.longitude) + ", a square " +
             Number(2 * o.radius) + " km on a side");
    const int sea = int(place.sea.size());
    std::string sources = std::string(o.dem == &CopernicusDem90 ? "Copernicus DEM GLO-90" : "Copernicus DEM GLO-30") +
                          ", " + std::to_string(place.tiles) + (place.tiles == 1 ? " tile" : " tiles");
    if (place.coarserTiles > 0)
        sources += " (" + std::to_string(place.coarserTiles) + " of them from GLO-90 at 90 m: GLO-30 has none there)";
    if (sea > 0)
        sources += " (" + std::to_string(sea) + " of them open sea, at 0 m)";
    if (!place.imagery.empty())
        sources += "; colours: ESA WorldCover 2021 Sentinel-2 imagery, " + std::to_string(place.imageryTiles) +
                   (place.imageryTiles == 1 ? " tile" : " tiles");
    line("sources: " + sources);
    const FetchTotals& t = place.totals;
    line("network: " + Bytes(t.fetched) + " fetched (" + Count(t.parts, "new part") + "), " +
         Bytes(t.cached) + " from the cache (" + Count(t.partsCached, "part") + ", in " + CacheFolder() + ")");
    std::printf("terrain-import: the data's licences ask for this notice with the map (written to %s):\n",
                attributionPath.c_str());
    std::printf("  %s\n", o.dem->attribution);
    if (place.coarserTiles > 0)
        std::printf("  %s\n", CopernicusDem90.attribution);
    if (!place.imagery.empty())
        std::printf("  %s\n", WorldCoverImagery.attribution);
}

// An ATTRIBUTION.txt an earlier --place import left beside a pair describes
// another map: removed when a file import replaces the pair (a notice of
// the user's own, which does not start with ours, is left alone).
void RemoveOldAttribution(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
        return;
    char start[32] = {};
    const size_t n = std::fread(start, 1, sizeof start - 1, file);
    std::fclose(file);
    const std::string ours = AttributionText(CopernicusDem30, false).substr(0, 20);
    if (std::string(start, n).compare(0, ours.size(), ours) == 0)
        std::remove(path.c_str());
}

// The tool's whole run; main adds the guards every tool has (RunTool).
int Run(int argc, char* argv[]) {
    Options o;
    const int parsed = ParseOptions(argc, argv, &o);
    if (parsed >= 0)
        return parsed;

    // One bar across the stages, each its share of a typical run's time:
    // reading and resampling, voids, colours, files.
    PlaceData place;
    struct Release {
        const PlaceData& data;
        ~Release() { ReleasePlaceImagery(data); }
    } release{place};
    const bool fromPlace = o.placeGiven || o.boxGiven;
    if (fromPlace) {
        const int status = FetchArea(&o, &place);
        if (status >= 0)
            return status;
    }
    ProgressBar bar(Import, "importing");
    const auto stage = [&bar](double from, double to) {
        return [&bar, from, to](double f) { bar.Update(from + (to - from) * f); };
    };
    ElevationGrid grid;
    std::string error;
    SetWork(fromPlace ? "the map of the area" : "the map from " + o.inputs.front());
    if (!ReadElevation(o.inputs, o.request, &grid, &error, stage(0, 0.4)))
        return Failure(Import, error);
    if (fromPlace) {
        MarkSeaTiles(&grid, place.sea);
        grid.notes = {"height units: metres above the EGM2008 geoid (the source's own)"};
    }
    grid.between = FindGaps(&grid);
    const int badHeights = CheckHeightsGiven(o, grid);
    if (badHeights >= 0)
        return badHeights;
    double dataLow = 0, dataHigh = 0;
    if (!DataRange(grid, &dataLow, &dataHigh))
        return Failure(Import, o.inputs.front() + (o.inputs.size() > 1 ? " and the other inputs" : "") +
                                   ": no valid elevation cell");
    // Voids within the data are filled; those larger than a two-thousandth
    // of the map (at least 64 samples) that open onto the outside are outside.
    // With a sea level (the global data's open sea lies at 0 m), what lies
    // outside the data is filled at it before the heights' range is chosen,
    // and the range reaches it: the water lies at the height the summary
    // states, never clamped up to the lowest land. Without one, the outside
    // lies at the range's low end, so the range comes first.
    const long long small = std::max(64ll, static_cast<long long>(grid.width) * grid.height / 2000);
    VoidCounts voids;
    double rangeLow = dataLow, rangeHigh = dataHigh;
    if (o.seaLevelGiven) {
        voids = FillVoids(&grid, small, o.relief.seaLevel);
        if (voids.outside > 0) {
            rangeLow = std::min(rangeLow, o.relief.seaLevel);
            rangeHigh = std::max(rangeHigh, o.relief.seaLevel);
        }
    }
    HeightMapping mapping;
    const int usage = ChooseMapping(o, grid, rangeLow, rangeHigh, &mapping);
    if (usage >= 0)
        return usage;
    std::vector<std::string> warnings;
    const int clipped = CheckMapping(o, grid, rangeLow, rangeHigh, mapping, &warnings);
    if (clipped >= 0)
        return clipped;
    if (!o.seaLevelGiven)
        voids = FillVoids(&grid, small, mapping.low);
    const long long sea = o.seaLevelGiven ? MarkSea(&grid) : 0;
    bar.Update(0.45);
    const std::vector<uint8_t> heights = EightBitHeights(grid, mapping.low, mapping.high, o.dither);
    std::vector<uint8_t> colours;
    // The colours follow the ground's real heights (a height field in its
    // own units: the data's range), whatever steepness draws them.
    o.relief.byRange = grid.ownUnits;
    o.relief.rampLow = mapping.flat ? mapping.low : dataLow;
    o.relief.rampHigh = mapping.flat ? mapping.high : dataHigh;
    if (!BakeColours(grid, mapping.low, mapping.high, o.relief, &colours, &warnings, &error))
        return Failure(Import, error);
    bar.Update(0.75);

    if (!MakeFolders(o.out, &error))
        return Failure(Import, error);
    const std::string heightPath = o.out + "/Heightmap.png", colourPath = o.out + "/Albedo.png";
    const std::string attributionPath = o.out + "/ATTRIBUTION.txt";
    std::vector<TextFile> notices;
    if (fromPlace)
        notices.push_back({attributionPath, AttributionText(*o.dem, !place.imagery.empty(), place.coarserTiles > 0)});
    TextFile mapInfo;
    const bool hasMapInfo = MapInfoFile(grid, mapping, o.out, &mapInfo);
    if (hasMapInfo)
        notices.push_back(mapInfo);
    if (!SavePNGSet({{heightPath, grid.width, grid.height, 1, heights.data()},
                     {colourPath, grid.width, grid.height, 3, colours.data()}},
                    &error, stage(0.75, 1.0), notices))
        return Failure(Import, error);
    if (!fromPlace)
        RemoveOldAttribution(attributionPath);
    if (!hasMapInfo)
        RemoveOldMapInfo(o.out);
    bar.Update(1.0);
    bar.Finish();
    for (const std::string& warning : warnings)
        std::fprintf(stderr, "terrain-import: warning: %s\n", warning.c_str());
    PrintSummary(o, grid, heightPath, colourPath, dataLow, dataHigh, mapping, grid.spikes, voids, sea);
    if (fromPlace)
        PrintSources(o, place, attributionPath);
    return 0;
}

}  // namespace

int main(int argc, char* argv[]) {
    return RunTool(Import, Run, argc, argv);
}
