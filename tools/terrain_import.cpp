// terrain-import: turns real elevation data (anything GDAL reads: GeoTIFF,
// SRTM .hgt, ESRI ASCII grids, DTED, USGS DEM, 16-bit PNG or TIFF, virtual
// rasters) into a Heightmap.png and Albedo.png pair that terrain-viewer
// shows: one map of square samples, heights mapped to 0..255, voids filled,
// and a colour map baked from the full-precision elevation.
#include "cli.h"
#include "elevation.h"
#include "png_writer.h"
#include "relief.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// A run is one straight pipeline: the arguments fill a GridRequest for ReadElevation and the
// ReliefOptions for BakeColours, and a single grid then goes through range choice, void filling,
// 8-bit conversion and colour baking. Both images are computed in full before the folder is made
// or a PNG written. The height range has to be settled before the voids are filled, because its
// low end can be the fill value. The first step that fails ends the run with its error text.
const Tool Import = {
    "terrain-import",
    "usage: terrain-import [options] DEM... --out DIR\n"
    "Turns elevation data into DIR/Heightmap.png and DIR/Albedo.png for terrain-viewer.\n"
    "DEM: any elevation raster GDAL reads (GeoTIFF, SRTM .hgt, ESRI ASCII grid, DTED, USGS DEM,\n"
    "16-bit PNG or TIFF, .vrt); several are joined into one map (SRTM tiles, say).\n"
    "  --out DIR           folder to write into, created if missing (required)\n"
    "  --size N            longest side in samples, 2..16383 (default: the data's own\n"
    "                      resolution, at least 1024 and at most 4096)\n"
    "  --heights LO:HI     metres mapped to 0..255 (default: chosen from the data, robust to\n"
    "                      outliers); heights outside clip\n"
    "  --sea-level M       metres at and below which the colour map shows water (default 0);\n"
    "                      large voids are set to it (default: to the lowest mapped height)\n"
    "  --sun AZIMUTH,ALTITUDE  hill shading's sun in degrees (default 315,45: the north-west)\n"
    "  --colours FILE      elevation colours in gdaldem's colour-relief format\n"
    "                      (default: water, lowland green, highland brown, rock grey, snow)\n"
    "  --imagery FILE      drape an aerial or satellite image (any GDAL RGB raster, reprojected\n"
    "                      onto the map), lightly shaded; give it again for more images\n"
    "  --help, --version\n"
    "Exit status: 0 done, 1 the data or the output failed, 2 bad arguments.\n"};

// Splits LO:HI at the first colon after the first character, so "-10:250" gives -10 and 250, while
// ":250" finds no colon and is refused. If a part does not parse, the outputs stay untouched; a
// range such as "100:100" is stored and still returns false, so use the values only on true.
bool ParseRange(const std::string& text, double* low, double* high) {
    const size_t colon = text.find(':', 1);  // LO may be negative
    if (colon == std::string::npos)
        return false;
    double lo = 0, hi = 0;
    if (!ParseNumbers(text.substr(0, colon), 1, &lo) || !ParseNumbers(text.substr(colon + 1), 1, &hi))
        return false;
    *low = lo;
    *high = hi;
    // Strictly greater, because the report later divides by the step (high - low) / 255, which
    // must not be 0 for a range given by hand.
    return hi > lo;
}

// snprintf cuts the text at 63 characters, so a huge value is shortened instead of overrunning the
// buffer.
std::string Fixed(double v, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, v);
    return text;
}

}  // namespace

int main(int argc, char* argv[]) {
    std::vector<std::string> inputs;
    std::string out;
    GridRequest request;
    ReliefOptions relief;
    // 0 is a legal height and a legal sea level, so these flags, not the values, tell whether the
    // user gave them.
    bool heightsGiven = false, seaLevelGiven = false;
    double low = 0, high = 0;

    std::vector<Argument> arguments;
    const int parsed = ParseCommandLine(
        Import, argc, argv, {"--out", "--size", "--heights", "--sea-level", "--sun", "--colours", "--imagery"}, {},
        true, &arguments);
    // A negative result means go on; 0 or more is the exit status to return as it is.
    if (parsed >= 0)
        return parsed;
    // For a repeated option the last one wins, except --imagery, which collects its files in the
    // order given, as the inputs do.
    for (const Argument& a : arguments) {
        if (a.name.empty()) {
            inputs.push_back(a.value);
        } else if (a.name == "--out") {
            out = a.value;
        } else if (a.name == "--size") {
            long long n = 0;
            if (!ParseWhole(a.value, 2, 16383, &n))
                return UsageError(Import, "--size wants a whole number 2..16383, not '" + a.value + "'");
            // The check has kept n within 2..16383, so the narrowing to int loses nothing.
            request.size = int(n);
        } else if (a.name == "--heights") {
            if (!ParseRange(a.value, &low, &high))
                return UsageError(Import, "--heights wants LO:HI in metres with LO below HI, not '" + a.value + "'");
            heightsGiven = true;
        } else if (a.name == "--sea-level") {
            if (!ParseNumbers(a.value, 1, &relief.seaLevel))
                return UsageError(Import, "--sea-level wants a number of metres, not '" + a.value + "'");
            seaLevelGiven = true;
        } else if (a.name == "--sun") {
            double sun[2];
            // Written as a negated range test so that an altitude that is not a number fails too.
            // "315,45" passes and "315,0" is refused; the azimuth has no limit here.
            if (!ParseNumbers(a.value, 2, sun) || !(sun[1] > 0 && sun[1] <= 90))
                return UsageError(Import, "--sun wants AZIMUTH,ALTITUDE in degrees, the altitude above 0 and at "
                                          "most 90, not '" + a.value + "'");
            relief.sunAzimuth = sun[0];
            relief.sunAltitude = sun[1];
        } else if (a.name == "--colours") {
            relief.coloursFile = a.value;
        } else if (a.name == "--imagery") {
            relief.imagery.push_back(a.value);
        }
    }
    // Checked after the loop, since options and files may come in any order.
    if (inputs.empty())
        return UsageError(Import, "give at least one elevation file");
    if (out.empty())
        return UsageError(Import, "give the folder to write into with --out DIR");

    ProgressBar bar(Import, "importing");
    ElevationGrid grid;
    std::string error;
    if (!ReadElevation(inputs, request, &grid, &error))
        return Failure(Import, error);
    bar.Update(0.4);
    // A void cell is a NaN. all_of is also true for an empty grid, so past this point there is at
    // least one real height to choose a range from and to fill voids with.
    if (std::all_of(grid.metres.begin(), grid.metres.end(), [](float m) { return std::isnan(m); }))
        return Failure(Import, inputs.front() + (inputs.size() > 1 ? " and the other inputs" : "") +
                                   ": no valid elevation cell");
    // Must run before FillVoids: low is the level for large voids when no sea level was given, and
    // until here it is only the placeholder 0.
    if (!heightsGiven)
        ChooseHeightRange(grid, &low, &high);
    // Voids up to a two-thousandth of the map (at least 64 samples) are
    // interpolated; larger ones are sea or beyond the data, set low.
    const long long small = std::max(64ll, static_cast<long long>(grid.width) * grid.height / 2000);
    // Changes the grid in place, so the heights and the colours below are both made from the same
    // filled cells. The count is kept for the report.
    const long long voids = FillVoids(&grid, small, seaLevelGiven ? relief.seaLevel : low);
    bar.Update(0.5);
    const std::vector<uint8_t> heights = EightBitHeights(grid, low, high);
    std::vector<uint8_t> colours;
    if (!BakeColours(grid, low, high, relief, &colours, &error))
        return Failure(Import, error);
    bar.Update(0.8);

    // Made only now, so that bad elevation data or a failed colour bake leaves no new folder
    // behind.
    if (!MakeFolders(out, &error))
        return Failure(Import, error);
    const std::string heightPath = out + "/Heightmap.png", colourPath = out + "/Albedo.png";
    // The entries hold bare pointers into heights (1 channel) and colours (3 channels), so both
    // vectors must stay alive and unresized until the call returns.
    if (!SavePNGSet({{heightPath, grid.width, grid.height, 1, heights.data()},
                     {colourPath, grid.width, grid.height, 3, colours.data()}},
                    &error))
        return Failure(Import, error);
    bar.Update(1.0);
    bar.Finish();

    // Metres that one of the 255 steps stands for: a range of 0:510 gives 2 m.
    const double step = (high - low) / 255;
    std::printf("terrain-import: wrote %s and %s\n", heightPath.c_str(), colourPath.c_str());
    std::printf("  size: %d x %d samples, %s\n", grid.width, grid.height, grid.place.c_str());
    if (grid.metresPerSample > 0)
        std::printf("  metres per sample: %s%s\n", Fixed(grid.metresPerSample, 2).c_str(),
                    grid.unitsAssumed ? " (the grid's units, taken as metres)" : "");
    else
        std::printf("  metres per sample: unknown (no georeference)\n");
    std::printf("  heights: %s m to %s m mapped to 0..255 (%s m per step)\n", Fixed(low, 1).c_str(),
                Fixed(high, 1).c_str(), Fixed(step, 2).c_str());
    // Ground width of a sample over the height of a step: 30 m samples with 2 m steps give 15x.
    // Without a known sample width there is nothing to divide.
    if (grid.metresPerSample > 0)
        std::printf("  vertical exaggeration: %sx\n", Fixed(grid.metresPerSample / step, 2).c_str());
    else
        std::printf("  vertical exaggeration: unknown (a sample's width on the ground is not known)\n");
    if (voids > 0)
        std::printf("  voids filled: %lld samples\n", voids);
    return 0;
}
