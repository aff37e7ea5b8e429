// terrain-import: turns real elevation data (anything GDAL reads: GeoTIFF,
// SRTM .hgt, ESRI ASCII grids, DTED, USGS DEM, 16-bit PNG or TIFF, virtual
// rasters) into a Heightmap.png and Albedo.png pair that terrain-viewer
// shows: one map of square samples, heights in metres mapped to 0..255 at a
// sensible exaggeration, voids filled, ground outside the data marked, and a
// colour map baked from the full-precision elevation.
#include "cli.h"
#include "output.h"
#include "elevation.h"
#include "png_writer.h"
#include "relief.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace {

const Tool Import = {
    "terrain-import",
    "usage: terrain-import [options] DEM... --out DIR\n"
    "Turns elevation data into DIR/Heightmap.png and DIR/Albedo.png for terrain-viewer.\n"
    "DEM: any elevation raster GDAL reads (GeoTIFF, SRTM .hgt, ESRI ASCII grid, DTED, USGS DEM,\n"
    "16-bit PNG or TIFF, .vrt); several are joined into one map (SRTM tiles, say), each\n"
    "resampled at its own resolution. Heights come out in metres whatever units the file\n"
    "declares (band unit, vertical coordinate system, scale and offset).\n"
    "  --out DIR           folder to write into, created if missing (required)\n"
    "  --size N            longest side in samples, 2..16383 (default: the data's own\n"
    "                      resolution, at least 1024 and at most 4096)\n"
    "  --exaggeration E    draw heights E times as steep as the ground is (0 < E <= 1000);\n"
    "                      default: the data's range over 0..255, but at most 12 times\n"
    "  --heights LO:HI     metres mapped to 0..255 (default: chosen from the data, robust to\n"
    "                      outliers); heights outside clip\n"
    "  --sea-level M       metres at and below which the colour map shows water (default 0);\n"
    "                      ground outside the data is set to it (default: to the lowest\n"
    "                      mapped height)\n"
    "  --band N            the band that holds the elevation (default 1)\n"
    "  --sun AZIMUTH,ALTITUDE  hill shading's sun in degrees (default 315,45: the north-west)\n"
    "  --colours FILE      elevation colours in gdaldem's colour-relief format\n"
    "                      (default: water, lowland green, highland brown, rock grey, snow)\n"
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
};

bool InTerrainRange(double v) {
    return std::isfinite(v) && v >= LowestTerrain && v <= HighestTerrain;
}

bool ParseRange(const std::string& text, double* low, double* high) {
    const size_t colon = text.find(':', 1);  // LO may be negative
    if (colon == std::string::npos)
        return false;
    double lo = 0, hi = 0;
    if (!ParseNumbers(text.substr(0, colon), 1, &lo) || !ParseNumbers(text.substr(colon + 1), 1, &hi))
        return false;
    *low = lo;
    *high = hi;
    // Heights some terrain has, at least a centimetre apart: anything else
    // makes no map (a flat one, or steps of a billionth of a metre).
    return InTerrainRange(lo) && InTerrainRange(hi) && hi - lo >= 0.01;
}

// Reads the command line into *options; returns -1 to go on, else the status.
int ParseOptions(int argc, char* argv[], Options* o) {
    std::vector<Argument> arguments;
    const int parsed = ParseCommandLine(Import, argc, argv,
                                        {"--out", "--size", "--heights", "--sea-level", "--sun", "--colours",
                                         "--imagery", "--exaggeration", "--band"},
                                        {}, true, &arguments);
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
                return UsageError(Import, "--heights wants LO:HI in metres, both within -12000..9000 and HI at "
                                          "least 0.01 above LO, not '" + a.value + "'");
            o->heightsGiven = true;
        } else if (a.name == "--exaggeration") {
            if (!ParseNumbers(a.value, 1, &o->exaggeration) || !(o->exaggeration > 0 && o->exaggeration <= 1000))
                return UsageError(Import, "--exaggeration wants a number above 0 and at most 1000, not '" +
                                              a.value + "'");
        } else if (a.name == "--sea-level") {
            if (!ParseNumbers(a.value, 1, &o->relief.seaLevel) || !InTerrainRange(o->relief.seaLevel))
                return UsageError(Import, "--sea-level wants metres within -12000..9000, not '" + a.value + "'");
            o->seaLevelGiven = true;
        } else if (a.name == "--sun") {
            double sun[2];
            if (!ParseNumbers(a.value, 2, sun) || !(sun[1] > 0 && sun[1] <= 90) || !(std::fabs(sun[0]) <= 360))
                return UsageError(Import, "--sun wants AZIMUTH,ALTITUDE in degrees, the azimuth within "
                                          "-360..360, the altitude above 0 and at most 90, not '" + a.value + "'");
            o->relief.sunAzimuth = sun[0];
            o->relief.sunAltitude = sun[1];
        } else if (a.name == "--colours") {
            o->relief.coloursFile = a.value;
        } else if (a.name == "--imagery") {
            o->relief.imagery.push_back(a.value);
        }
    }
    if (o->inputs.empty())
        return UsageError(Import, "give at least one elevation file");
    if (o->out.empty())
        return UsageError(Import, "give the folder to write into with --out DIR");
    return -1;
}

// The metres mapped to 0..255: given, from an exaggeration, or the default;
// returns -1 to go on, else the status (a usage error found once the data's
// sample width is known).
int ChooseMapping(const Options& o, const ElevationGrid& grid, double dataLow, double dataHigh,
                  HeightMapping* mapping) {
    const double metres = grid.metresPerSample;
    if (o.exaggeration > 0 && !(metres > 0))
        return UsageError(Import, "--exaggeration needs data whose sample width is known (a georeferenced grid); "
                                  "give --heights LO:HI instead");
    if (o.heightsGiven) {
        mapping->low = o.low;
        mapping->high = o.high;
        const double implied = metres / ((o.high - o.low) / 255);
        if (o.exaggeration > 0 && std::fabs(implied - o.exaggeration) > 0.005 * o.exaggeration) {
            char text[200];
            std::snprintf(text, sizeof text, "--heights %g:%g draws this data at %.2fx, --exaggeration asks for "
                          "%gx: give one of them", o.low, o.high, implied, o.exaggeration);
            return UsageError(Import, text);
        }
        return -1;
    }
    *mapping = o.exaggeration > 0 ? ExaggeratedMapping(dataLow, dataHigh, metres, o.exaggeration)
                                  : DefaultMapping(dataLow, dataHigh, metres);
    return -1;
}

// Metres for the summary: whole metres when large, finer when small.
std::string Metres(double v) {
    char text[64];
    std::snprintf(text, sizeof text, std::fabs(v) >= 0.1 || v == 0 ? "%.1f" : "%.3g", v);
    return text;
}

std::string Fixed(double v, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, v);
    return text;
}

void PrintSummary(const Options& o, const ElevationGrid& grid, const std::string& heightPath,
                  const std::string& colourPath, double dataLow, double dataHigh, const HeightMapping& mapping,
                  const VoidCounts& voids) {
    const double step = (mapping.high - mapping.low) / 255;
    std::printf("terrain-import: wrote %s and %s\n", heightPath.c_str(), colourPath.c_str());
    std::printf("  size: %d x %d samples, %s\n", grid.width, grid.height, grid.place.c_str());
    if (grid.metresPerSample > 0)
        std::printf("  metres per sample: %s%s\n", Fixed(grid.metresPerSample, 2).c_str(),
                    grid.unitsAssumed ? " (the grid's units, taken as metres)" : "");
    else
        std::printf("  metres per sample: unknown (no georeference)\n");
    for (const std::string& note : grid.notes)
        std::printf("  %s\n", note.c_str());
    if (mapping.flat)
        std::printf("  the data is flat, at %s m: drawn at height 128\n", Metres(dataLow).c_str());
    else
        std::printf("  the data: %s m to %s m\n", Metres(dataLow).c_str(), Metres(dataHigh).c_str());
    std::printf("  heights: %s m to %s m mapped to 0..255 (%s m per step)\n", Metres(mapping.low).c_str(),
                Metres(mapping.high).c_str(), Metres(step).c_str());
    if (grid.metresPerSample > 0) {
        std::printf("  vertical exaggeration: %sx\n", Fixed(grid.metresPerSample / step, 2).c_str());
        if (mapping.bounded)
            std::printf("  (held at %gx, the most by default: for finer detail give a larger --size or a higher "
                        "--exaggeration)\n", MostExaggeration);
    } else {
        std::printf("  vertical exaggeration: unknown (a sample's width on the ground is not known)\n");
    }
    if (voids.filled > 0)
        std::printf("  voids filled: %lld samples\n", voids.filled);
    if (voids.outside > 0)
        std::printf("  outside the data: %lld samples (at %s m, in plain grey)\n", voids.outside,
                    Metres(o.seaLevelGiven ? o.relief.seaLevel : mapping.low).c_str());
}

// The tool's whole run; main adds the guards every tool has (RunTool).
int Run(int argc, char* argv[]) {
    Options o;
    const int parsed = ParseOptions(argc, argv, &o);
    if (parsed >= 0)
        return parsed;

    // One bar across the stages, each its share of a typical run's time:
    // reading and resampling, voids, colours, files.
    ProgressBar bar(Import, "importing");
    const auto stage = [&bar](double from, double to) {
        return [&bar, from, to](double f) { bar.Update(from + (to - from) * f); };
    };
    ElevationGrid grid;
    std::string error;
    SetWork("the map from " + o.inputs.front());
    if (!ReadElevation(o.inputs, o.request, &grid, &error, stage(0, 0.4)))
        return Failure(Import, error);
    double dataLow = 0, dataHigh = 0;
    if (!DataRange(grid, &dataLow, &dataHigh))
        return Failure(Import, o.inputs.front() + (o.inputs.size() > 1 ? " and the other inputs" : "") +
                                   ": no valid elevation cell");
    HeightMapping mapping;
    const int usage = ChooseMapping(o, grid, dataLow, dataHigh, &mapping);
    if (usage >= 0)
        return usage;
    // Voids up to a two-thousandth of the map (at least 64 samples) are
    // interpolated; larger ones are filled level, or are outside the data.
    const long long small = std::max(64ll, static_cast<long long>(grid.width) * grid.height / 2000);
    const VoidCounts voids = FillVoids(&grid, small, o.seaLevelGiven ? o.relief.seaLevel : mapping.low);
    bar.Update(0.45);
    const std::vector<uint8_t> heights = EightBitHeights(grid, mapping.low, mapping.high);
    std::vector<uint8_t> colours;
    std::vector<std::string> warnings;
    // The colours follow the data's own heights, whatever steepness draws them.
    o.relief.rampLow = mapping.flat ? mapping.low : dataLow;
    o.relief.rampHigh = mapping.flat ? mapping.high : dataHigh;
    if (!BakeColours(grid, mapping.low, mapping.high, o.relief, &colours, &warnings, &error))
        return Failure(Import, error);
    bar.Update(0.75);

    if (!MakeFolders(o.out, &error))
        return Failure(Import, error);
    const std::string heightPath = o.out + "/Heightmap.png", colourPath = o.out + "/Albedo.png";
    if (!SavePNGSet({{heightPath, grid.width, grid.height, 1, heights.data()},
                     {colourPath, grid.width, grid.height, 3, colours.data()}},
                    &error, stage(0.75, 1.0)))
        return Failure(Import, error);
    bar.Update(1.0);
    bar.Finish();
    for (const std::string& warning : warnings)
        std::fprintf(stderr, "terrain-import: warning: %s\n", warning.c_str());
    PrintSummary(o, grid, heightPath, colourPath, dataLow, dataHigh, mapping, voids);
    return 0;
}

}  // namespace

int main(int argc, char* argv[]) {
    return RunTool(Import, Run, argc, argv);
}
