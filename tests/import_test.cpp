// terrain-import as users run it, on elevation files written here through
// GDAL's API (and an SRTM tile and an ASCII grid written byte by byte):
// proportions, heights, joins, voids, the bad-input table, and the pair in
// the renderer.
#include "map.h"
#include "view.h"
#include "png_loader.h"
#include "reference_renderer.h"
#include "frame.h"
#include "commands.h"
#include "import_fixtures.h"
#include "support.h"

#include <gtest/gtest.h>

#include <cpl_conv.h>
#include <gdal.h>
#include <ogr_srs_api.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <fstream>


// Latitude and longitude cells are not square on the ground: at 60.5 degrees
// north a degree of longitude is cos(60.5) = 0.49 as long as one of latitude.
// The map's samples are square: 400 samples down, 197 across. A projected
// grid keeps its proportions.
TEST(Import, SamplesAreSquareOnTheGround) {
    TempDir dir;
    const std::vector<float> values = ReliefGrid(200, 200);
    const double geographic[6] = {10, 0.005, 0, 61, 0, -0.005};
    WriteGeoTIFF(dir.Path("north.tif"), 200, 200, values, geographic, 4326);
    const Result run = Import(Quote(dir.Path("north.tif")) + " --size 400 --out " + Quote(dir.Path("north")));
    ASSERT_EQ(run.status, 0) << run.output;
    const Image map = Load(dir.Path("north/Heightmap.png"));
    EXPECT_EQ(map.width, 197);
    EXPECT_EQ(map.height, 400);
    EXPECT_NE(run.output.find("metres per sample: 277.99"), std::string::npos) << run.output;  // 1 degree / 400
    EXPECT_NE(run.output.find("60.000\u00b0N to 61.000\u00b0N, 10.000\u00b0E to 11.000\u00b0E"), std::string::npos)
        << run.output;

    std::vector<float> flat(300 * 150, 100);
    const double utm[6] = {500000, 10, 0, 6000000, 0, -10};
    WriteGeoTIFF(dir.Path("utm.tif"), 300, 150, flat, utm, 32633);
    const Result projected = Import(Quote(dir.Path("utm.tif")) + " --size 600 --out " + Quote(dir.Path("utm")));
    ASSERT_EQ(projected.status, 0) << projected.output;
    const Image utmMap = Load(dir.Path("utm/Heightmap.png"));
    EXPECT_EQ(utmMap.width, 600);
    EXPECT_EQ(utmMap.height, 300);
    EXPECT_NE(projected.output.find("metres per sample: 5.00"), std::string::npos) << projected.output;
}

// Heights follow the data: a ramp of 10 m per cell with --heights 0:2550
// gives 8-bit height x at cell x; with 500:2000 the heights outside clip,
// the rest scale by 255 / 1500, and the summary says how much clipped.
TEST(Import, HeightsFollowTheData) {
    TempDir dir;
    std::vector<float> ramp(256 * 8);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 256; ++x)
            ramp[size_t(y * 256 + x)] = float(10 * x);
    const double utm[6] = {500000, 30, 0, 6000000, 0, -30};
    WriteGeoTIFF(dir.Path("ramp.tif"), 256, 8, ramp, utm, 32633);
    const struct {
        const char* heights;
        double low, high;
        const char* clipped;  // the warnings, or empty
    } cases[] = {{"0:2550", 0, 2550, ""},
                 {"500:2000", 500, 2000,
                  "terrain-import: warning: 21 % of the map (440 samples) lies above 2000.0 m and is drawn flat at "
                  "height 255\nterrain-import: warning: 20 % of the map (400 samples) lies below 500.0 m and is "
                  "drawn flat at height 0\n"}};
    for (const auto& c : cases) {
        const Result run = Import(Quote(dir.Path("ramp.tif")) + " --size 256 --no-dither --heights=" + c.heights + " --out " +
                                  Quote(dir.Path("out")));
        ASSERT_EQ(run.status, 0) << run.output;
        const Image map = Load(dir.Path("out/Heightmap.png"));
        ASSERT_EQ(map.width, 256);
        ASSERT_EQ(map.height, 8);
        for (int x = 0; x < 256; ++x) {
            const double v = std::round(255 * (10.0 * x - c.low) / (c.high - c.low));
            EXPECT_EQ(HeightAt(map, x, 4), int(std::min(255.0, std::max(0.0, v)))) << c.heights << " x " << x;
        }
        EXPECT_EQ(run.output.find("warning") != std::string::npos, *c.clipped != '\0') << run.output;
        EXPECT_NE(run.output.find(c.clipped), std::string::npos) << run.output;
        // 30 m samples, (HI - LO) / 255 m per step, drawn StepOnScreen of a
        // sample's width tall.
        const double exaggeration = 30 / ((c.high - c.low) / 255) * StepOnScreen;
        char expected[64];
        std::snprintf(expected, sizeof expected, "vertical exaggeration: %.2fx", exaggeration);
        EXPECT_NE(run.output.find(expected), std::string::npos) << run.output;
    }
}

// Two tiles side by side, imported together, give the same pair as the one
// file they were cut from.
TEST(Import, TwoTilesJoinedEqualTheWhole) {
    TempDir dir;
    std::vector<float> whole(200 * 100), west(100 * 100), east(100 * 100);
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 200; ++x) {
            const float v = Relief(x * 0.7, y * 1.3) + float(37 * std::sin(x * 0.3) * std::cos(y * 0.2));
            whole[size_t(y * 200 + x)] = v;
            (x < 100 ? west : east)[size_t(y * 100 + x % 100)] = v;
        }
    const double all[6] = {20, 0.001, 0, 45.1, 0, -0.001};
    const double left[6] = {20, 0.001, 0, 45.1, 0, -0.001};
    const double right[6] = {20.1, 0.001, 0, 45.1, 0, -0.001};
    WriteGeoTIFF(dir.Path("whole.tif"), 200, 100, whole, all, 4326);
    WriteGeoTIFF(dir.Path("west.tif"), 100, 100, west, left, 4326);
    WriteGeoTIFF(dir.Path("east.tif"), 100, 100, east, right, 4326);
    const Result one = Import(Quote(dir.Path("whole.tif")) + " --size 300 --out " + Quote(dir.Path("one")));
    ASSERT_EQ(one.status, 0) << one.output;
    const Result two = Import(Quote(dir.Path("west.tif")) + " " + Quote(dir.Path("east.tif")) +
                              " --size 300 --out " + Quote(dir.Path("two")));
    ASSERT_EQ(two.status, 0) << two.output;
    for (const char* name : {"Heightmap.png", "Albedo.png"}) {
        const Image a = Load(dir.Path(std::string("one/") + name)), b = Load(dir.Path(std::string("two/") + name));
        ASSERT_EQ(a.pixels.size(), b.pixels.size()) << name;
        for (size_t i = 0; i < a.pixels.size(); ++i)
            ASSERT_EQ(a.pixels[i], b.pixels[i]) << name << " at (" << i % size_t(a.width) << ", "
                                                << i / size_t(a.width) << ")";
    }
}

// An SRTM3 tile written byte by byte (1201 x 1201 big-endian 16-bit heights,
// -32768 for voids): its name places it, and its small void is filled from
// the heights around it, never as a spike or a pit.
TEST(Import, SrtmTileIsPlacedByItsNameAndItsVoidsFilled) {
    TempDir dir;
    std::vector<uint8_t> bytes;
    for (int y = 0; y < 1201; ++y)
        for (int x = 0; x < 1201; ++x) {
            const bool hole = x >= 598 && x < 604 && y >= 598 && y < 604;
            const int v = hole ? -32768 : 1000 + x / 2 + y;
            bytes.push_back(uint8_t((v >> 8) & 0xFF));
            bytes.push_back(uint8_t(v & 0xFF));
        }
    WriteBytes(dir.Path("N45E007.hgt"), bytes);
    const Result run = Import(Quote(dir.Path("N45E007.hgt")) + " --size 1201 --heights 1000:2800 --out " +
                              Quote(dir.Path("alps")));
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("45.000\u00b0N to 46.000\u00b0N, 7.000\u00b0E to 8.000\u00b0E"), std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find("voids filled:"), std::string::npos) << run.output;
    const Image map = Load(dir.Path("alps/Heightmap.png"));
    ASSERT_EQ(map.height, 1201);
    // The void's place on the map, and the heights on a ring around it.
    const int cx = int(std::lround((600.0 / 1201) * map.width)), cy = 600;
    int lowest = 255, highest = 0;
    for (int y = cy - 12; y <= cy + 12; ++y)
        for (int x = cx - 12; x <= cx + 12; ++x)
            if (std::abs(x - cx) >= 10 || std::abs(y - cy) >= 10) {
                lowest = std::min(lowest, HeightAt(map, x, y));
                highest = std::max(highest, HeightAt(map, x, y));
            }
    for (int y = cy - 4; y <= cy + 4; ++y)
        for (int x = cx - 4; x <= cx + 4; ++x) {
            EXPECT_GE(HeightAt(map, x, y), lowest) << x << "," << y;
            EXPECT_LE(HeightAt(map, x, y), highest) << x << "," << y;
        }
}

// An ESRI ASCII grid without a coordinate system: cells taken as metres.
TEST(Import, AsciiGrid) {
    TempDir dir;
    std::string text = "ncols 50\nnrows 40\nxllcorner 1000\nyllcorner 2000\ncellsize 25\nNODATA_value -9999\n";
    for (int y = 0; y < 40; ++y) {
        for (int x = 0; x < 50; ++x)
            text += std::to_string(int(Relief(x, y))) + (x < 49 ? " " : "\n");
    }
    std::ofstream(dir.Path("grid.asc")) << text;
    const Result run = Import(Quote(dir.Path("grid.asc")) + " --size 100 --out " + Quote(dir.Path("out")));
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("size: 100 x 80 samples"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("metres per sample: 12.50 (the grid's units, taken as metres)"), std::string::npos)
        << run.output;
}

// The pair loads in the renderer, and the viewer's first view of it shows
// terrain.
TEST(Import, PairLoadsAndRenders) {
    TempDir dir;
    const std::vector<float> values = ReliefGrid(160, 120);
    const double utm[6] = {400000, 20, 0, 5000000, 0, -20};
    WriteGeoTIFF(dir.Path("dem.tif"), 160, 120, values, utm, 32632);
    const Result run = Import(Quote(dir.Path("dem.tif")) + " --out " + Quote(dir.Path("out")));
    ASSERT_EQ(run.status, 0) << run.output;
    std::string error;
    ASSERT_TRUE(LoadMaps(dir.Path("out/Heightmap.png").c_str(), dir.Path("out/Albedo.png").c_str(), &error)) << error;
    EXPECT_EQ(MapWidth, 1024);  // at least 1024 by default
    EXPECT_EQ(MapHeight, 768);
    float x, y;
    StartPosition(MapWidth, MapHeight, &x, &y);
    EXPECT_NE(ReferenceFrame(x, y, 0, 0), std::vector<uint32_t>(800 * 600, 0));
}

// Imagery draped over the map replaces the ramp's colours (shaded lightly).
TEST(Import, ImageryIsDraped) {
    TempDir dir;
    std::vector<float> flat(64 * 64, 250);
    const double utm[6] = {400000, 20, 0, 5000000, 0, -20};
    WriteGeoTIFF(dir.Path("dem.tif"), 64, 64, flat, utm, 32632);
    GDALDatasetH rgb = GDALCreate(GDALGetDriverByName("GTiff"), dir.Path("photo.tif").c_str(), 32, 32, 3, GDT_Byte,
                                  nullptr);
    ASSERT_NE(rgb, nullptr);
    const double photo[6] = {400000, 40, 0, 5000000, 0, -40};
    GDALSetGeoTransform(rgb, const_cast<double*>(photo));
    GDALSetProjection(rgb, GDALGetProjectionRef(GDALOpen(dir.Path("dem.tif").c_str(), GA_ReadOnly)));
    const uint8_t colour[3] = {200, 40, 60};
    for (int b = 0; b < 3; ++b)
        GDALFillRaster(GDALGetRasterBand(rgb, b + 1), colour[b], 0);
    GDALClose(rgb);
    const Result run = Import(Quote(dir.Path("dem.tif")) + " --size 64 --imagery " + Quote(dir.Path("photo.tif")) +
                              " --out " + Quote(dir.Path("out")));
    ASSERT_EQ(run.status, 0) << run.output;
    const Image albedo = Load(dir.Path("out/Albedo.png"));
    // Flat ground: full light, the photo's colour.
    EXPECT_EQ(albedo.at(32, 32), 0xC8283Cu);
}

// Bad input: one line naming the file and the reason, status 1 (2 for bad
// arguments), and no pair, nor half of one, nor a temporary file in DIR.
TEST(Import, BadInputTable) {
    TempDir dir;
    std::vector<float> values(40 * 40, 100);
    const double utm[6] = {400000, 20, 0, 5000000, 0, -20};
    WriteGeoTIFF(dir.Path("good.tif"), 40, 40, values, utm, 32632);
    WriteGeoTIFF(dir.Path("void.tif"), 40, 40, std::vector<float>(40 * 40, -9999), utm, 32632, -9999);
    const double none[6] = {0, 1, 0, 0, 0, 1};
    WriteGeoTIFF(dir.Path("other.tif"), 40, 40, values, none, 0);  // a grid without a coordinate system
    WriteColourPNG(dir.Path("photo.png"), 8, 8, std::vector<uint32_t>(64, 0x336699));
    std::ofstream(dir.Path("notes.txt")) << "not elevation\n";
    std::ofstream(dir.Path("colours.txt")) << "this is not a colour file\n";
    const std::string good = Quote(dir.Path("good.tif"));
    struct Case {
        std::string args;
        int status;
        std::string message;
    } cases[] = {
        {Quote(dir.Path("missing.tif")), 1, dir.Path("missing.tif") + ": no such file"},
        {Quote(dir.Path("notes.txt")), 1, dir.Path("notes.txt") + ": not elevation data that GDAL can read"},
        {Quote(dir.Path("photo.png")), 1, dir.Path("photo.png") + ": a colour image, not elevation data"},
        {Quote(dir.Path("void.tif")), 1, dir.Path("void.tif") + ": no valid elevation cell"},
        {good + " " + Quote(dir.Path("other.tif")), 1, dir.Path("other.tif") + ": has no coordinate system"},
        {good + " --imagery " + Quote(dir.Path("none.tif")), 1, dir.Path("none.tif") + ": no such file"},
        {good + " --colours " + Quote(dir.Path("colours.txt")), 1, dir.Path("colours.txt") + ":1: not a colour-relief line"},
        {good + " --colours " + Quote(dir.Path("missing.txt")), 1, dir.Path("missing.txt") + ": no such file"},
        {good + " --size 20000", 2, "--size wants a whole number 2..16383"},
        {good + " --heights 5:5", 2, "--heights wants LO:HI"},
        {good + " --sun 315,0", 2, "--sun wants AZIMUTH,ALTITUDE"},
        {"", 2, "give at least one elevation file"},
    };
    for (const Case& c : cases) {
        const std::string out = dir.Path("out");
        RunCommand("rm -rf " + Quote(out));
        const Result run = Import(c.args + (c.args.empty() ? "" : " ") + "--out " + Quote(out));
        EXPECT_EQ(run.status, c.status) << c.args << "\n" << run.output;
        EXPECT_EQ(run.output.rfind("terrain-import: " + c.message, 0), 0u) << c.args << "\n" << run.output;
        EXPECT_EQ(std::count(run.output.begin(), run.output.end(), '\n'), c.status == 1 ? 1 : 2) << run.output;
        EXPECT_EQ(RunCommand("test ! -e " + Quote(out) + " || ls -A " + Quote(out)).output, "") << c.args;
    }
    const Result noOut = Import(good);
    EXPECT_EQ(noOut.status, 2);
    EXPECT_EQ(noOut.output.rfind("terrain-import: give the folder to write into with --out DIR", 0), 0u);
}

// A colour-relief file in gdaldem's format sets the colours by height.
TEST(Import, ColoursFileSetsTheRamp) {
    TempDir dir;
    std::vector<float> values(64 * 64);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
            values[size_t(y * 64 + x)] = x < 32 ? 100.0f : 900.0f;
    const double utm[6] = {400000, 20, 0, 5000000, 0, -20};
    WriteGeoTIFF(dir.Path("dem.tif"), 64, 64, values, utm, 32632);
    std::ofstream(dir.Path("ramp.txt")) << "# low blue, high yellow\n0 0 0 200\n500,0,0,200\n501 200 200 0\n1000 200 200 0\n";
    const Result run = Import(Quote(dir.Path("dem.tif")) + " --size 64 --colours " + Quote(dir.Path("ramp.txt")) +
                              " --out " + Quote(dir.Path("out")));
    ASSERT_EQ(run.status, 0) << run.output;
    const Image albedo = Load(dir.Path("out/Albedo.png"));
    EXPECT_EQ(albedo.at(8, 30), 0x0000C8u);   // flat ground: full light
    EXPECT_EQ(albedo.at(56, 30), 0xC8C800u);
}
