// The fine heights terrain-import writes beside the pair: the true metres,
// read back through GDAL as GIS and engines read them (placed by the world
// file and the .aux.xml, levels turned into metres by terrain.json's
// figures); voids, sea and ground outside the data as the pair has them;
// written with the pair all or nothing; and folders from before them still
// load. Every fixture is written here through GDAL's API.
#include "fine_heights.h"
#include "import_fixtures.h"
#include "map_info.h"
#include "support.h"

#include <gtest/gtest.h>
#include <ogr_srs_api.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace {

const double Utm30[6] = {500000, 30, 0, 6000000, 0, -30};  // 30 m samples, UTM zone 33 N

std::string Text(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

long long FileSize(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 ? static_cast<long long>(info.st_size) : -1;
}

// Real-looking relief with centimetres in it: a ridge on a slope, metres
// and fractions that no 8-bit step holds.
double Ridge(int x, int y) {
    return 612.37 + 1.731 * x + 0.917 * y + 240 * std::exp(-std::pow((x - 0.6 * y - 70) / 25.0, 2)) +
           0.043 * std::sin(0.7 * x + 1.3 * y);
}

// A raster GDAL reads: its size, type, geotransform, coordinate system, and
// band 1's values with its scale and offset.
struct Read {
    int width = 0, height = 0;
    GDALDataType type = GDT_Unknown;
    double transform[6] = {};
    bool placed = false;
    std::string wkt;
    double scale = 1, offset = 0;
    std::string unit;
    std::vector<double> values;
};

Read ReadRaster(const std::string& path) {
    GDALAllRegister();
    Read r;
    GDALDatasetH ds = GDALOpen(path.c_str(), GA_ReadOnly);
    EXPECT_NE(ds, nullptr) << path;
    if (ds == nullptr)
        return r;
    r.width = GDALGetRasterXSize(ds);
    r.height = GDALGetRasterYSize(ds);
    GDALRasterBandH band = GDALGetRasterBand(ds, 1);
    r.type = GDALGetRasterDataType(band);
    r.placed = GDALGetGeoTransform(ds, r.transform) == CE_None;
    r.wkt = GDALGetProjectionRef(ds);
    r.scale = GDALGetRasterScale(band, nullptr);
    r.offset = GDALGetRasterOffset(band, nullptr);
    r.unit = GDALGetRasterUnitType(band);
    r.values.resize(size_t(r.width) * size_t(r.height));
    EXPECT_EQ(GDALRasterIO(band, GF_Read, 0, 0, r.width, r.height, r.values.data(), r.width, r.height, GDT_Float64, 0,
                           0),
              CE_None);
    GDALClose(ds);
    return r;
}

MapInfo Info(const std::string& folder) {
    MapInfo info;
    std::string error;
    EXPECT_TRUE(ReadMapInfo(folder + "/terrain.json", &info, &error)) << error;
    return info;
}

// The fine heights of a folder in metres, by terrain.json's figures.
std::vector<double> FineMetres(const std::string& folder, Read* read = nullptr) {
    const MapInfo info = Info(folder);
    EXPECT_EQ(info.fineHeights, FineHeightsName);
    const Read fine = ReadRaster(folder + "/" + FineHeightsName);
    std::vector<double> metres;
    for (double level : fine.values)
        metres.push_back(info.fineLowest + level * info.fineMetresPerLevel);
    if (read != nullptr)
        *read = fine;
    return metres;
}

bool SameSystem(const std::string& a, const std::string& b) {
    OGRSpatialReferenceH sa = OSRNewSpatialReference(a.c_str()), sb = OSRNewSpatialReference(b.c_str());
    const bool same = sa != nullptr && sb != nullptr && OSRIsSame(sa, sb);
    OSRDestroySpatialReference(sa);
    OSRDestroySpatialReference(sb);
    return same;
}

}  // namespace

// A projected DEM that is not square, in metres and fractions, on a grid the
// map keeps, comes back through GDAL: a UInt16 raster of the map's size,
// placed by the map's own geotransform in the DEM's coordinate system, whose
// levels times the scale plus the lowest metres (terrain.json's, and GDAL's
// own scale and offset from the .aux.xml) are the DEM's metres within 2 cm.
TEST(FineHeights, ADemComesBackThroughGdalWithinCentimetres) {
    TempDir dir;
    const Raster dem = Grid(180, 120, Utm30, "EPSG:32633", Ridge);
    WriteRaster(dir.Path("dem.tif"), dem);
    const std::string out = dir.Path("map");
    const Result run = Import(Quote(dir.Path("dem.tif")) + " --size 180 --out " + Quote(out));
    ASSERT_EQ(run.status, 0) << run.output;
    Read fine;
    const std::vector<double> metres = FineMetres(out, &fine);
    EXPECT_EQ(fine.width, 180);
    EXPECT_EQ(fine.height, 120);
    EXPECT_EQ(fine.type, GDT_UInt16);
    ASSERT_TRUE(fine.placed);
    for (int k = 0; k < 6; ++k)
        EXPECT_NEAR(fine.transform[k], Utm30[k], 1e-6) << k;
    const Read original = ReadRaster(dir.Path("dem.tif"));
    EXPECT_TRUE(SameSystem(fine.wkt, original.wkt)) << fine.wkt;
    const MapInfo info = Info(out);
    EXPECT_NEAR(fine.offset, info.fineLowest, 1e-9);
    EXPECT_NEAR(fine.scale, info.fineMetresPerLevel, 1e-12);
    EXPECT_EQ(fine.unit, "m");
    double worst = 0;
    for (size_t i = 0; i < metres.size(); ++i)
        worst = std::max(worst, std::fabs(metres[i] - dem.values[i]));
    EXPECT_LT(worst, 0.02) << "metres off the DEM's";
    // The range is the data's, over every level.
    const auto range = std::minmax_element(dem.values.begin(), dem.values.end());
    EXPECT_NEAR(info.fineLowest, *range.first, 0.001);
    EXPECT_NEAR(info.fineHighest, *range.second, 0.001);
    EXPECT_EQ(*std::max_element(fine.values.begin(), fine.values.end()), TopLevel);
    EXPECT_EQ(*std::min_element(fine.values.begin(), fine.values.end()), 0);
    // The summary says what each file holds, with terrain.json's figures.
    EXPECT_NE(run.output.find("in the viewer's pair"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("the fine heights: Heightmap16.png holds the true heights"), std::string::npos)
        << run.output;
    EXPECT_NEAR(Figure(run.output, "the fine heights: Heightmap16.png holds the true heights, "), info.fineLowest,
                0.005);
    EXPECT_FALSE(std::ifstream(out + "/" + FineRawName).good()) << "a RAW without --raw";
}

// Voids within the data are filled, ground outside it set low, and sea left
// as no-data set to the sea level in the fine heights as in the pair: every
// sample of the fine heights lies within the pair's rounding of the pair's
// own metres (the rounded pair, --no-dither), and the sea is at 0 m.
TEST(FineHeights, VoidsSeaAndGroundOutsideFollowThePair) {
    TempDir dir;
    const double noData = -9999;
    Raster dem = Grid(160, 100, Utm30, "EPSG:32633", [](int x, int y) { return 40 + 2.35 * x + 1.1 * y; });
    dem.noData = noData;
    for (int y = 40; y < 52; ++y)  // a void within the data
        for (int x = 70; x < 80; ++x)
            dem.values[size_t(y) * 160 + size_t(x)] = noData;
    for (int y = 0; y < 100; ++y)  // a coast: no-data along the western edge
        for (int x = 0; x < 30; ++x)
            dem.values[size_t(y) * 160 + size_t(x)] = noData;
    WriteRaster(dir.Path("coast.tif"), dem);
    struct Case {
        const char* options;
        bool sea;
    };
    for (const Case& c : {Case{"", false}, Case{" --sea-level 0", true}}) {
        const std::string out = dir.Path(c.sea ? "sea" : "plain");
        const Result run =
            Import(Quote(dir.Path("coast.tif")) + " --size 160 --no-dither" + c.options + " --out " + Quote(out));
        ASSERT_EQ(run.status, 0) << run.output;
        const MapInfo info = Info(out);
        const std::vector<double> metres = FineMetres(out);
        const Image pair = Load(out + "/Heightmap.png");
        double worst = 0;
        for (int y = 0; y < 100; ++y)
            for (int x = 0; x < 160; ++x) {
                const double drawn = info.metresAtStep0 + HeightAt(pair, x, y) * info.metresPerStep;
                worst = std::max(worst, std::fabs(metres[size_t(y) * 160 + size_t(x)] - drawn));
            }
        EXPECT_LE(worst, info.metresPerStep / 2 + 2 * info.fineMetresPerLevel) << c.options;
        // The void meets its rim: within the ground around it.
        const double filled = metres[size_t(45) * 160 + 75];
        EXPECT_GT(filled, 40 + 2.35 * 69 + 1.1 * 39 - 1) << c.options;
        EXPECT_LT(filled, 40 + 2.35 * 80 + 1.1 * 52 + 1) << c.options;
        // Outside the data: at the lowest mapped height, or the sea at 0 m.
        const double coast = metres[size_t(50) * 160 + 10];
        EXPECT_NEAR(coast, c.sea ? 0.0 : info.metresAtStep0, info.fineMetresPerLevel) << c.options;
        EXPECT_NEAR(info.fineLowest, c.sea ? 0.0 : 40 + 2.35 * 30, 0.01) << c.options;
    }
}

// A flat map has no range to spread: every sample at level 0, no metres a
// level, the lowest and highest the one height, said in the summary.
TEST(FineHeights, AFlatMapIsLevelZeroAtItsHeight) {
    TempDir dir;
    WriteRaster(dir.Path("flat.tif"), Grid(64, 48, Utm30, "EPSG:32633", [](int, int) { return 812.25; }));
    const std::string out = dir.Path("map");
    const Result run = Import(Quote(dir.Path("flat.tif")) + " --size 64 --out " + Quote(out));
    ASSERT_EQ(run.status, 0) << run.output;
    const MapInfo info = Info(out);
    EXPECT_EQ(info.fineLowest, 812.25);
    EXPECT_EQ(info.fineHighest, 812.25);
    EXPECT_EQ(info.fineMetresPerLevel, 0);
    const Read fine = ReadRaster(out + "/" + FineHeightsName);
    EXPECT_EQ(*std::max_element(fine.values.begin(), fine.values.end()), 0);
    EXPECT_NE(run.output.find("the map is flat at 812.25 m, every sample at level 0"), std::string::npos)
        << run.output;
}

// --raw writes the same levels as headerless 16-bit little-endian samples,
// rows north first, and terrain.json names it; an import without --raw, or
// of a map without metres, removes what an earlier one left.
TEST(FineHeights, RawHoldsTheSameLevelsAndStaleFilesGo) {
    TempDir dir;
    WriteRaster(dir.Path("dem.tif"), Grid(90, 70, Utm30, "EPSG:32633", Ridge));
    const std::string out = dir.Path("map");
    const Result run = Import(Quote(dir.Path("dem.tif")) + " --size 90 --raw --out " + Quote(out));
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(Info(out).fineRaw, FineRawName);
    const std::string raw = Text(out + "/" + FineRawName);
    const Read fine = ReadRaster(out + "/" + FineHeightsName);
    ASSERT_EQ(raw.size(), fine.values.size() * 2);
    size_t differing = 0;
    for (size_t i = 0; i < fine.values.size(); ++i)
        differing += uint8_t(raw[2 * i]) + 256 * uint8_t(raw[2 * i + 1]) != fine.values[i];
    EXPECT_EQ(differing, 0u);
    EXPECT_NE(run.output.find("for Unity: Heightmap16.raw, 16-bit, byte order Windows, 90 x 70"), std::string::npos)
        << run.output;

    const Result again = Import(Quote(dir.Path("dem.tif")) + " --size 90 --out " + Quote(out));
    ASSERT_EQ(again.status, 0) << again.output;
    EXPECT_FALSE(std::ifstream(out + "/" + FineRawName).good()) << "the RAW of the earlier import stayed";
    EXPECT_TRUE(Info(out).fineRaw.empty());

    WriteRaster(dir.Path("field.tif"), HeightField(64, 64));
    const Result plain = Import(Quote(dir.Path("field.tif")) + " --size 64 --out " + Quote(out));
    ASSERT_EQ(plain.status, 0) << plain.output;
    EXPECT_NE(plain.output.find("the fine heights: none"), std::string::npos) << plain.output;
    for (const char* name : {FineHeightsName, FineWorldFileName, FineAuxName, "terrain.json"})
        EXPECT_FALSE(std::ifstream(out + "/" + name).good()) << name << " describes another map";
}

// A write that fails part way (a file size limit the pair fits in but the
// fine heights do not) replaces nothing: the earlier map's files stay as
// they were, and nothing half-written is left.
TEST(FineHeights, AFailureMidWriteReplacesNothing) {
    TempDir dir;
    // Smooth relief with centimetre noise: the pair compresses well, the
    // fine heights' low bytes do not.
    WriteRaster(dir.Path("new.tif"), Grid(256, 256, Utm30, "EPSG:32633", [](int x, int y) {
                    return 500 + 0.8 * x + 0.3 * y + 0.01 * ((x * 7919 + y * 104729) % 97);
                }));
    WriteRaster(dir.Path("old.tif"), Grid(64, 64, Utm30, "EPSG:32633", Ridge));
    const std::string probe = dir.Path("probe"), out = dir.Path("map");
    ASSERT_EQ(Import(Quote(dir.Path("new.tif")) + " --size 256 --out " + Quote(probe)).status, 0);
    long long pair = 0;
    for (const char* name : {"Heightmap.png", "Albedo.png", "terrain.json", FineAuxName, FineWorldFileName})
        pair = std::max(pair, FileSize(probe + "/" + name));
    const long long fine = FileSize(probe + "/" + FineHeightsName);
    ASSERT_GT(fine, pair + 2048) << "the fixture's fine heights are not the largest file";
    const long long blocks = (pair + fine) / 2 / 512;  // ulimit -f counts 512-byte blocks

    const Result first = Import(Quote(dir.Path("old.tif")) + " --size 64 --raw --out " + Quote(out));
    ASSERT_EQ(first.status, 0) << first.output;
    const std::vector<std::string> names = {"Heightmap.png", "Albedo.png",      "terrain.json",
                                            FineHeightsName, FineWorldFileName, FineAuxName, FineRawName};
    std::vector<std::string> before;
    for (const std::string& name : names)
        before.push_back(Text(out + "/" + name));
    const std::string listing = RunCommand("ls -A " + Quote(out)).output;
    const Result run = RunCommand("ulimit -f " + std::to_string(blocks) + "; " + TERRAIN_IMPORT + " " +
                                  Quote(dir.Path("new.tif")) + " --size 256 --out " + Quote(out));
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find("Heightmap16.png: cannot write PNG: Write Error (File too large)"), std::string::npos)
        << run.output;
    for (size_t k = 0; k < names.size(); ++k)
        EXPECT_EQ(Text(out + "/" + names[k]), before[k]) << names[k] << " was replaced";
    EXPECT_EQ(RunCommand("ls -A " + Quote(out)).output, listing) << "something half-written was left";
}

// A folder from before the fine heights (a terrain.json without their
// figures, no Heightmap16.png) still loads and draws the same frame as the
// folder with them; figures that disagree are refused as damaged.
TEST(FineHeights, FoldersWithoutThemStillLoad) {
    TempDir dir;
    WriteRaster(dir.Path("dem.tif"), Grid(120, 90, Utm30, "EPSG:32633", Ridge));
    const std::string out = dir.Path("map"), old = dir.Path("old");
    ASSERT_EQ(Import(Quote(dir.Path("dem.tif")) + " --size 120 --out " + Quote(out)).status, 0);
    ASSERT_EQ(RunCommand("mkdir " + Quote(old) + " && cp " + Quote(out + "/Heightmap.png") + " " +
                         Quote(out + "/Albedo.png") + " " + Quote(old))
                  .status,
              0);
    std::string text = Text(out + "/terrain.json");
    const size_t from = text.find(",\n  \"fine_heights\"");
    const size_t to = text.find(",\n", text.find("\"fine_metres_per_level\""));
    ASSERT_NE(from, std::string::npos);
    ASSERT_NE(to, std::string::npos);
    std::ofstream(old + "/terrain.json", std::ios::binary) << text.substr(0, from) + text.substr(to);
    MapInfo info;
    std::string error;
    ASSERT_TRUE(ReadMapInfo(old + "/terrain.json", &info, &error)) << error;
    EXPECT_TRUE(info.fineHeights.empty());
    for (const std::string& folder : {out, old}) {
        const Result render = RunCommand(std::string(TERRAIN_RENDER) + " --heightmap " +
                                         Quote(folder + "/Heightmap.png") + " --albedo " +
                                         Quote(folder + "/Albedo.png") + " --camera 60,80,270,10 --out " +
                                         Quote(folder + "/frame.png"));
        ASSERT_EQ(render.status, 0) << render.output;
    }
    EXPECT_EQ(Text(out + "/frame.png"), Text(old + "/frame.png"));

    const size_t level = text.find("\"fine_metres_per_level\": ");
    ASSERT_NE(level, std::string::npos);
    text.replace(level, std::string("\"fine_metres_per_level\": ").size(), "\"fine_metres_per_level\": 7");
    std::ofstream(old + "/terrain.json", std::ios::binary) << text;
    EXPECT_FALSE(ReadMapInfo(old + "/terrain.json", &info, &error));
    EXPECT_NE(error.find("its fine heights' figures are damaged"), std::string::npos) << error;
}

// The guide's commands, run as written on the DEM it names (the folder its
// ~ stands for made here): each succeeds, every line the guide shows of
// their output is there, and the figures agree with terrain.json and with
// the fine heights themselves (gdal_translate's metres are the levels
// times the scale plus the lowest metres).
TEST(FineHeights, TheGuidesCommandsShowWhatItSays) {
    const std::string source = TERRAIN_SOURCE;
    std::istringstream guide(Text(source + "/docs/engines.md"));
    std::vector<std::string> commands, shown;
    std::string line, block;
    while (std::getline(guide, line)) {
        if (line.rfind("```", 0) == 0) {
            block = block.empty() ? line.substr(3) : "";
            continue;
        }
        if (block == "sh")
            commands.push_back(line);
        else if (block == "text")
            shown.push_back(line);
    }
    ASSERT_GE(commands.size(), 4u);
    ASSERT_GE(shown.size(), 5u);
    TempDir home;
    std::string output;
    for (std::string command : commands) {
        const auto swap = [&command](const std::string& from, const std::string& to) {
            for (size_t at = command.find(from); at != std::string::npos; at = command.find(from, at + to.size()))
                command.replace(at, from.size(), to);
        };
        swap("build/terrain-import", TERRAIN_IMPORT);
        swap("scripts/", source + "/scripts/");
        const Result run = RunCommand("HOME=" + Quote(home.path()) + "; export HOME; " + command);
        ASSERT_EQ(run.status, 0) << command << "\n" << run.output;
        output += run.output;
    }
    for (const std::string& expected : shown)
        EXPECT_NE(output.find("\n" + expected + "\n"), std::string::npos) << "not shown: " << expected << "\n"
                                                                         << output;
    const std::string folder = home.Path("terrain/jacksboro");
    const MapInfo info = Info(folder);
    Read fine;
    const std::vector<double> metres = FineMetres(folder, &fine);
    EXPECT_NE(output.find("Size is " + std::to_string(info.width) + ", " + std::to_string(info.height) + "\n"),
              std::string::npos);
    EXPECT_NEAR(Figure(output, "  Offset: "), info.fineLowest, 1e-9);
    EXPECT_NEAR(Figure(output, "Scale:"), info.fineMetresPerLevel, 1e-15);
    const Read unscaled = ReadRaster(home.Path("terrain/jacksboro-metres.tif"));
    EXPECT_EQ(unscaled.type, GDT_Float32);
    ASSERT_EQ(unscaled.values.size(), metres.size());
    for (int k = 0; k < 6; ++k)
        EXPECT_EQ(unscaled.transform[k], fine.transform[k]) << k;
    double worst = 0;
    for (size_t i = 0; i < metres.size(); ++i)
        worst = std::max(worst, std::fabs(unscaled.values[i] - metres[i]));
    EXPECT_LT(worst, 1e-4) << "gdal_translate's metres against terrain.json's";
    // The engines' figures: Unreal's Z scale spreads the levels over the
    // true range, its location puts level 0 at the lowest metres; Unity's
    // and Blender's height is the range.
    const double zScale = Figure(output, ", Z "), location = Figure(output, "location Z ");
    EXPECT_NEAR(zScale / 128 * TopLevel, (info.fineHighest - info.fineLowest) * 100, 0.1);
    EXPECT_NEAR(location - 32768 * zScale / 128, info.fineLowest * 100, 0.1);
    EXPECT_NEAR(Figure(output, "Displace strength "), info.fineHighest - info.fineLowest, 0.005);
    EXPECT_NEAR(Figure(output, "landscape scale X "), 100 * info.metresPerSample, 0.5);
}
