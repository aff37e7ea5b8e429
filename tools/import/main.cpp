// terrain-import: turns real elevation data (anything GDAL reads: GeoTIFF,
// SRTM .hgt, ESRI ASCII grids, DTED, USGS DEM, 16-bit PNG or TIFF, virtual
// rasters) into a Heightmap.png and Albedo.png pair that terrain-viewer
// shows: one map of square samples, heights in metres mapped to 0..255 at a
// sensible exaggeration, voids filled, ground outside the data marked, and a
// colour map baked from the full-precision elevation.
//
// This file is the program: its options read into a request, the import
// (Import, import.h) called, and its report printed.
#include "cli.h"
#include "import.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace {

const Tool ImportTool = {
    ImportName,
    "usage: terrain-import [options] DEM... --out DIR\n"
    "       terrain-import [options] --place LAT,LON|NAME [--radius KM] --out DIR\n"
    "       terrain-import [options] --bbox WEST,SOUTH,EAST,NORTH --out DIR\n"
    "       terrain-import [options] --track FILE [--margin KM] --out DIR\n"
    "Turns elevation data into DIR/Heightmap.png and DIR/Albedo.png for terrain-viewer, and\n"
    "the true heights in metres into DIR/Heightmap16.png (16-bit grey, the fine heights; its\n"
    "scale in DIR/terrain.json, its place for GIS in Heightmap16.pgw and .png.aux.xml).\n"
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
    "  --track FILE        the area around a GPS track (GPX, KML or an IGC flight log): its\n"
    "                      extent and --margin on every side, as --bbox; the track is kept\n"
    "                      beside the map as DIR/track.gpx (.kml, .igc) for the other tools\n"
    "  --margin KM         ground around --track's extent (default 3, up to 2000)\n"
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
    "  --raw               also write the fine heights as DIR/Heightmap16.raw: headerless\n"
    "                      16-bit little-endian samples, rows north first (Unity, Godot)\n"
    "  --sun AZIMUTH,ALTITUDE  hill shading's sun in degrees (default 315,45: the north-west)\n"
    "  --colours FILE      elevation colours in gdaldem's colour-relief format; 'relief': the\n"
    "                      built-in ramp by real height (water, lowland green, highland brown,\n"
    "                      rock, snow above 3000 m; steep ground rock), the default for files\n"
    "                      (--place: true colour from the imagery)\n"
    "  --imagery FILE      drape an aerial or satellite image (any GDAL RGB raster, reprojected\n"
    "                      onto the map), lightly shaded; give it again for more images\n"
    "  --help, --version\n"
    "Exit status: 0 done, 1 the data or the output failed, 2 bad arguments.\n"};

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

int Usage(const std::string& message) {
    return UsageError(ImportTool, message);
}

// Reads the command line into *options; returns -1 to go on, else the status.
int ParseOptions(int argc, char* argv[], ImportRequest* o) {
    std::vector<Argument> arguments;
    const int parsed = ParseCommandLine(ImportTool, argc, argv,
                                        {"--out", "--size", "--heights", "--sea-level", "--sun", "--colours",
                                         "--imagery", "--exaggeration", "--band", "--place", "--radius", "--bbox",
                                         "--track", "--margin"},
                                        {"--no-dither", "--raw"}, true, &arguments);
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
                return Usage("--size wants a whole number 2..16383, not '" + a.value + "'");
            o->grid.size = int(n);
        } else if (a.name == "--band") {
            long long n = 0;
            if (!ParseWhole(a.value, 1, 65535, &n))
                return Usage("--band wants a band number from 1, not '" + a.value + "'");
            o->grid.band = int(n);
        } else if (a.name == "--heights") {
            if (!ParseRange(a.value, &o->low, &o->high))
                return Usage("--heights wants LO:HI in metres (or in the file's own units), HI above "
                             "LO, not '" + a.value + "'");
            o->heightsGiven = true;
        } else if (a.name == "--exaggeration") {
            if (!ParseNumbers(a.value, 1, &o->exaggeration) ||
                !(o->exaggeration >= LeastExaggerationAsked && o->exaggeration <= MostExaggerationAsked))
                return Usage("--exaggeration wants a number from 0.01 to 100, not '" + a.value + "'");
        } else if (a.name == "--sea-level") {
            if (!ParseNumbers(a.value, 1, &o->relief.seaLevel) || !(std::fabs(o->relief.seaLevel) < 1e12))
                return Usage("--sea-level wants metres within -12000..9000 (or a height in the "
                             "file's own units), not '" + a.value + "'");
            o->seaLevelGiven = true;
        } else if (a.name == "--sun") {
            double sun[2];
            if (!ParseNumbers(a.value, 2, sun) || !(sun[1] > 0 && sun[1] <= 90) || !(std::fabs(sun[0]) <= 360))
                return Usage("--sun wants AZIMUTH,ALTITUDE in degrees, the azimuth within "
                             "-360..360, the altitude above 0 and at most 90, not '" + a.value + "'");
            o->relief.sunAzimuth = sun[0];
            o->relief.sunAltitude = sun[1];
        } else if (a.name == "--colours") {
            o->reliefColours = a.value == "relief";
            o->relief.coloursFile = o->reliefColours ? "" : a.value;
        } else if (a.name == "--no-dither") {
            o->dither = false;
        } else if (a.name == "--raw") {
            o->raw = true;
        } else if (a.name == "--place") {
            // Coordinates, or else a name for the geocoder. Text that reads
            // as coordinates never goes to it: out of range, it is refused.
            std::string why;
            const PlaceText read = ReadPlaceText(a.value, &o->latitude, &o->longitude, nullptr, nullptr, &why);
            if (read == PlaceText::Refused)
                return Usage(why.empty() ? "--place wants LAT,LON in degrees (46.56,7.97 or "
                                           "46.56N,7.97E) or a place's name, not '" + a.value + "'"
                                         : "--place '" + a.value + "': " + why);
            if (read == PlaceText::Name)
                o->placeName = a.value;
            o->placeGiven = true;
        } else if (a.name == "--radius") {
            if (!ParseNumbers(a.value, 1, &o->radius) || !(o->radius > 0 && o->radius <= MostRadius))
                return Usage("--radius wants kilometres above 0 and at most 2000, not '" + a.value + "'");
            o->radiusGiven = true;
        } else if (a.name == "--bbox") {
            if (!ParseBox(a.value, &o->area))
                return Usage("--bbox wants WEST,SOUTH,EAST,NORTH in degrees, south below north, not '" +
                                 a.value + "'");
            o->boxGiven = true;
        } else if (a.name == "--imagery") {
            o->relief.imagery.push_back(a.value);
        } else if (a.name == "--track") {
            o->trackPath = a.value;
        } else if (a.name == "--margin") {
            if (!ParseNumbers(a.value, 1, &o->margin) || !(o->margin >= 0 && o->margin <= MostRadius))
                return Usage("--margin wants kilometres from 0 to 2000, not '" + a.value + "'");
            o->marginGiven = true;
        }
    }
    // What the options say together (an area and files, no folder, an
    // area no map can be made of, a track that cannot be read) the import
    // itself checks.
    return -1;
}

void PrintLines(const std::vector<std::string>& lines) {
    for (const std::string& line : lines)
        std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// The tool's whole run; main adds the guards every tool has (RunTool).
int Run(int argc, char* argv[]) {
    ImportRequest request;
    const int parsed = ParseOptions(argc, argv, &request);
    if (parsed >= 0)
        return parsed;
    request.placeFound = [](const ImportReport& found) { PrintLines(FoundLines(found)); };
    const ImportReport report = Import(request);
    if (report.status == 2)
        return Usage(report.failure);
    if (report.status != 0)
        return Failure(ImportTool, report.failure);
    for (const std::string& warning : report.warnings)
        std::fprintf(stderr, "%s: warning: %s\n", ImportName, warning.c_str());
    PrintLines(WrittenLines(report));
    return 0;
}

}  // namespace

int main(int argc, char* argv[]) {
#ifdef __GLIBC__
    // The import's grids and GDAL's buffers (many of them on the warper's
    // threads) are allocated and freed one step after another: from a
    // megabyte up they are mapped on their own, so that a freed one goes
    // back to the system at once instead of waiting in a thread's heap.
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
#endif
    return RunTool(ImportTool, Run, argc, argv);
}
