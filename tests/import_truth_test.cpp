// terrain-import never changes what the data say without a word: summits
// keep their height, a mapping that clips says how much (or is refused),
// height fields without units keep their range, the printed exaggeration
// is what the viewer shows, snow lies above the snow line only, voids are
// filled to meet their rims, sea left as no-data is water where asked, and
// the small lies (unknown units, impossible sample sizes, empty imagery)
// are said. Every fixture is written here through GDAL's API.
#include "heights.h"
#include "map_info.h"
#include "import_fixtures.h"
#include "relief.h"
#include "view.h"
#include "support.h"

#include <gtest/gtest.h>
#include <ogr_spatialref.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <memory>
#include <iterator>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

const double Utm30[6] = {500000, 30, 0, 6000000, 0, -30};

int Red(uint32_t c) {
    return int((c >> 16) & 0xFF);
}
int Green(uint32_t c) {
    return int((c >> 8) & 0xFF);
}
int Blue(uint32_t c) {
    return int(c & 0xFF);
}
bool Snowy(uint32_t c) {
    return Red(c) > 200 && Green(c) > 200 && Blue(c) > 200;
}

// An SRTM-like peak: 500 m plains rising to a sharp 3800 m summit at the
// middle sample of a 201 x 201 tile of 30 m samples.
double Peak(int x, int y) {
    const double r = std::hypot(x - 100, y - 100);
    return 500 + 3300 * std::pow(std::max(0.0, 1 - r / 100), 1.5);
}

}  // namespace

// The summit keeps its height: the whole range is mapped, the top sample
// alone reaches 255 (no table top of clipped samples). A damaged sample far
// above all its neighbours, and a pit far below, are set aside and said,
// and do not stretch the range.
TEST(ImportTruth, SummitsKeepTheirHeightAndSpikesAreSetAside) {
    TempDir dir;
    WriteRaster(dir.Path("peak.tif"), Grid(201, 201, Utm30, "EPSG:32633", Peak));
    Raster damaged = Grid(201, 201, Utm30, "EPSG:32633", Peak);
    damaged.values[size_t(30) * 201 + 40] = 8800;  // a spike on the plain
    damaged.values[size_t(150) * 201 + 60] = -400;  // a pit
    WriteRaster(dir.Path("damaged.tif"), damaged);
    for (const char* name : {"peak", "damaged"}) {
        const std::string out = dir.Path(name);
        const Result run = Import(Quote(dir.Path(std::string(name) + ".tif")) + " --size 201 --out " + Quote(out));
        ASSERT_EQ(run.status, 0) << run.output;
        EXPECT_NEAR(Figure(run.output, "the data: "), 500, 0.5) << run.output;
        EXPECT_NEAR(Figure(run.output, " m to "), 3800, 0.5) << run.output;
        const Image map = Load(out + "/Heightmap.png");
        int top = 0;
        for (uint32_t p : map.pixels)
            top += (p & 0xFF) == 255;
        EXPECT_EQ(HeightAt(map, 100, 100), 255);
        EXPECT_LE(top, 1) << "samples drawn at the top";
        // The summit is pointed: its neighbours a step or more lower.
        EXPECT_LE(HeightAt(map, 101, 100), 254);
        if (std::string(name) == "damaged") {
            EXPECT_NEAR(Figure(run.output, "isolated spikes set aside: "), 2, 0) << run.output;
            EXPECT_NE(run.output.find("taken as damaged data and filled as voids"), std::string::npos);
            // Filled from the slopes around them.
            EXPECT_LE(std::abs(HeightAt(map, 40, 30) - HeightAt(map, 39, 30)), 1);
            EXPECT_LE(std::abs(HeightAt(map, 60, 150) - HeightAt(map, 59, 150)), 2);
        } else {
            EXPECT_EQ(run.output.find("spikes"), std::string::npos) << run.output;
        }
    }
}

// A mapping that clips says how much and where; one that would draw most of
// the map flat is refused with a way out; one that leaves few height levels
// says slopes will look terraced.
TEST(ImportTruth, ClippingAndTerracesAreSaidOrRefused) {
    TempDir dir;
    // 500 m to 3800 m evenly across 256 samples of 30 m (a plane).
    WriteRaster(dir.Path("ramp.tif"),
                Grid(256, 16, Utm30, "EPSG:32633", [](int x, int) { return 500 + 3300.0 * x / 255; }));
    // Gentle country: 100 m to 130 m.
    WriteRaster(dir.Path("gentle.tif"),
                Grid(256, 16, Utm30, "EPSG:32633", [](int x, int) { return 100 + 30.0 * x / 255; }));
    const struct {
        const char* args;
        int status;
        const char* says;
    } cases[] = {
        {"ramp.tif --exaggeration 5", 2,
         "terrain-import: --exaggeration 5 would draw 80 % of the map flat at height 255 (everything above "
         "1167.6 m): give a lower exaggeration (at most 1.01 keeps the whole range) or --heights LO:HI within the "
         "data's 500.0 m to 3800.0 m"},
        {"ramp.tif --heights 0:600", 2, "terrain-import: --heights 0:600 would draw 97 % of the map flat at height 255"},
        {"ramp.tif --exaggeration 1.5", 0,
         "terrain-import: warning: 32 % of the map (1328 samples) lies above 2725.3 m and is drawn flat at height "
         "255"},
        {"gentle.tif", 0,
         "terrain-import: warning: the data spans only 11 height steps (2.6 m each): gentle slopes will look "
         "terraced; a higher --exaggeration gives more"},
        {"ramp.tif", 0, "vertical exaggeration: 1.01x"},
    };
    for (const auto& c : cases) {
        const std::string args = c.args;
        const size_t space = args.find(' ');
        const std::string file = args.substr(0, space), rest = space == std::string::npos ? "" : args.substr(space);
        const std::string out = dir.Path("out");
        const Result run = Import(Quote(dir.Path(file)) + " --size 256" + rest + " --out " + Quote(out));
        EXPECT_EQ(run.status, c.status) << c.args << "\n" << run.output;
        EXPECT_NE(run.output.find(c.says), std::string::npos) << c.args << "\n" << run.output;
        if (c.status != 0) {
            EXPECT_EQ(RunCommand("test ! -e " + Quote(out) + " || ls -A " + Quote(out)).output, "") << c.args;
        }
        if (std::string(c.args) == "ramp.tif") {
            EXPECT_EQ(run.output.find("warning"), std::string::npos) << run.output;
        }
        RunCommand("rm -rf " + Quote(out));
    }
}

// A 16-bit PNG of 0..65535 without georeference or unit is a height field
// in its own units: all of it is mapped (none is "outside the data"), and
// the summary names no metres.
TEST(ImportTruth, SixteenBitPngKeepsItsWholeRange) {
    TempDir dir;
    Raster r = Grid(256, 64, Utm30, "", [](int x, int y) { return std::min(65535.0, x * 257.0 + y); });
    r.type = GDT_UInt16;
    r.georeferenced = false;
    WriteRaster(dir.Path("field.tif"), r);
    GDALDatasetH tif = GDALOpen(dir.Path("field.tif").c_str(), GA_ReadOnly);
    ASSERT_NE(tif, nullptr);
    GDALClose(GDALCreateCopy(GDALGetDriverByName("PNG"), dir.Path("field.png").c_str(), tif, FALSE, nullptr, nullptr,
                             nullptr));
    GDALClose(tif);
    const Result run = Import(Quote(dir.Path("field.png")) + " --size 256 --out " + Quote(dir.Path("out")));
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.output.find("outside the data"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("the data: 0.0 to 65535.0\n"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("height units: the file's own"), std::string::npos) << run.output;
    const Image map = Load(dir.Path("out/Heightmap.png"));
    ASSERT_EQ(map.width, 256);
    EXPECT_EQ(HeightAt(map, 0, 0), 0);
    EXPECT_EQ(HeightAt(map, 128, 32), 128);
    EXPECT_EQ(HeightAt(map, 255, 63), 255);
}

// The printed exaggeration is what the viewer shows: a block 20 samples wide
// and a tenth as tall on the ground, imported at 4x and drawn by
// terrain-render from 100 samples away (eye on the ground, level), is 0.4
// times as tall on screen as it is wide.
TEST(ImportTruth, PrintedExaggerationIsWhatTheViewerShows) {
    TempDir dir;
    WriteRaster(dir.Path("block.tif"), Grid(160, 100, Utm30, "EPSG:32633", [](int x, int y) {
                    return x >= 110 && x < 130 && y >= 40 && y < 60 ? 60.0 : 0.0;
                }));
    const Result run = Import(Quote(dir.Path("block.tif")) + " --size 160 --exaggeration 4 --out " + Quote(dir.Path("out")));
    ASSERT_EQ(run.status, 0) << run.output;
    const double exaggeration = Figure(run.output, "vertical exaggeration: ");
    EXPECT_NEAR(exaggeration, 4, 0.005) << run.output;
    const Result render = RunCommand(std::string(TERRAIN_RENDER) + " --heightmap " +
                                     Quote(dir.Path("out/Heightmap.png")) + " --albedo " +
                                     Quote(dir.Path("out/Albedo.png")) + " --camera 10,50,0,0,0 --out " +
                                     Quote(dir.Path("view.png")));
    ASSERT_EQ(render.status, 0) << render.output;
    const Image view = Load(dir.Path("view.png"));
    // Rows the terrain fills above the bottom row, per column.
    std::vector<int> filled(size_t(view.width), 0);
    for (int x = 0; x < view.width; ++x)
        for (int y = view.height - 1; y >= 0 && view.at(x, y) != 0; --y)
            ++filled[size_t(x)];
    const int tallest = *std::max_element(filled.begin(), filled.end());
    const long wide = std::count_if(filled.begin(), filled.end(), [&](int n) { return 2 * n >= tallest; });
    ASSERT_GT(wide, 100);
    const double shown = double(tallest) / double(wide), real = 60.0 / (20 * 30);
    EXPECT_NEAR(shown / real, exaggeration, 0.05 * exaggeration) << tallest << " rows, " << wide << " columns";
}

// Colours follow the land's real height: a canyon plateau at 2051-2120 m is
// brown, not snow; on a plane from 500 m to 3800 m snow shows above the
// snow line only, and low ground is green, not rock.
TEST(ImportTruth, SnowLiesAboveTheSnowLineOnly) {
    TempDir dir;
    WriteRaster(dir.Path("plateau.tif"), Grid(128, 128, Utm30, "EPSG:32633", [](int x, int y) {
                    return 2051 + 69 * (0.5 + 0.5 * std::sin(x * 0.1) * std::cos(y * 0.13));
                }));
    const Result plateau = Import(Quote(dir.Path("plateau.tif")) + " --size 128 --out " + Quote(dir.Path("plateau")));
    ASSERT_EQ(plateau.status, 0) << plateau.output;
    const Image canyon = Load(dir.Path("plateau/Albedo.png"));
    for (uint32_t p : canyon.pixels)
        ASSERT_FALSE(Snowy(p)) << std::hex << p;
    // 30 m samples rising 13 m each (23 degrees: no rock).
    WriteRaster(dir.Path("ramp.tif"),
                Grid(256, 16, Utm30, "EPSG:32633", [](int x, int) { return 500 + 3300.0 * x / 255; }));
    const Result ramp = Import(Quote(dir.Path("ramp.tif")) + " --size 256 --out " + Quote(dir.Path("ramp")));
    ASSERT_EQ(ramp.status, 0) << ramp.output;
    const Image albedo = Load(dir.Path("ramp/Albedo.png"));
    for (int x = 0; x < 256; ++x) {
        const double metres = 500 + 3300.0 * x / 255;
        const uint32_t colour = albedo.at(x, 8);
        if (metres < SnowLine) {
            EXPECT_FALSE(Snowy(colour)) << metres << " m: " << std::hex << colour;
        }
        if (metres > SnowLine + 300) {
            EXPECT_TRUE(Snowy(colour)) << metres << " m: " << std::hex << colour;
        }
        if (metres < 700) {
            EXPECT_GT(Green(colour), Red(colour) + 10) << metres << " m: " << std::hex << colour;
        }
    }
}

// Steep real ground is rock, gentle ground is not, at any exaggeration.
TEST(ImportTruth, RockFollowsTheRealSlope) {
    TempDir dir;
    // A 63-degree face (60 m up a 30 m sample) beside gentle lowland (2 m a
    // sample).
    WriteRaster(dir.Path("face.tif"), Grid(128, 64, Utm30, "EPSG:32633", [](int x, int) {
                    return x < 64 ? 200 + 2.0 * x : 328 + 60.0 * (x - 64);
                }));
    for (const char* exaggeration : {"1", "4"}) {
        const std::string out = dir.Path(std::string("e") + exaggeration);
        const Result run =
            Import(Quote(dir.Path("face.tif")) + " --size 128 --exaggeration " + exaggeration + " --out " + Quote(out));
        ASSERT_EQ(run.status, 0) << run.output;
        const Image albedo = Load(out + "/Albedo.png");
        const uint32_t lowland = albedo.at(30, 32), face = albedo.at(100, 32);
        EXPECT_GT(Green(lowland), Red(lowland) + 10) << std::hex << lowland;
        EXPECT_LT(std::abs(Green(face) - Red(face)), 12) << std::hex << face;
        EXPECT_LT(std::abs(Blue(face) - Red(face)), 20) << std::hex << face;
    }
}

// A void of 3 % of the map within a tilted plane is filled by a surface
// that meets its rim on every side: no cliff anywhere, the middle between
// the rim's heights, and the summary says it filled it smoothly.
TEST(ImportTruth, LargeVoidsMeetTheirRim) {
    TempDir dir;
    Raster r = Grid(200, 200, Utm30, "EPSG:32633", [](int x, int y) {
        return std::hypot(x - 100, y - 100) < 20 ? -9999.0 : 100 + 2.0 * x + 0.5 * y;
    });
    r.noData = -9999;
    WriteRaster(dir.Path("void.tif"), r);
    const Result run = Import(Quote(dir.Path("void.tif")) + " --size 200 --out " + Quote(dir.Path("out")));
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_GT(Figure(run.output, "voids filled: "), 1200) << run.output;
    EXPECT_NE(run.output.find("smoothly from the ground around them"), std::string::npos) << run.output;
    const Image map = Load(dir.Path("out/Heightmap.png"));
    // The plane rises about 1.3 steps a sample along x.
    int steepest = 0;
    for (int y = 1; y < 200; ++y)
        for (int x = 1; x < 200; ++x)
            steepest = std::max({steepest, std::abs(HeightAt(map, x, y) - HeightAt(map, x - 1, y)),
                                 std::abs(HeightAt(map, x, y) - HeightAt(map, x, y - 1))});
    EXPECT_LE(steepest, 3) << run.output;
    EXPECT_GT(HeightAt(map, 100, 100), HeightAt(map, 79, 100));
    EXPECT_LT(HeightAt(map, 100, 100), HeightAt(map, 121, 100));
}

// Sea left as no-data on a coastal tile is grey without --sea-level and
// water at that level with it; the summary says which.
TEST(ImportTruth, SeaLeftAsNoDataIsWaterWithASeaLevel) {
    TempDir dir;
    Raster r = Grid(128, 64, Utm30, "EPSG:32633", [](int x, int y) {
        return x < 48 ? -32767.0 : 5 + 3.0 * (x - 48) + std::sin(y * 0.2) * 4;
    });
    r.noData = -32767;
    WriteRaster(dir.Path("coast.tif"), r);
    const Result grey = Import(Quote(dir.Path("coast.tif")) + " --size 128 --out " + Quote(dir.Path("grey")));
    ASSERT_EQ(grey.status, 0) << grey.output;
    EXPECT_NE(grey.output.find("in plain grey"), std::string::npos) << grey.output;
    EXPECT_EQ(Load(dir.Path("grey/Albedo.png")).at(10, 30), 0x969696u);
    const Result sea = Import(Quote(dir.Path("coast.tif")) + " --size 128 --sea-level 0 --out " + Quote(dir.Path("sea")));
    ASSERT_EQ(sea.status, 0) << sea.output;
    EXPECT_NE(sea.output.find("all open to the map's edge: drawn as water at 0.0 m (--sea-level)"),
              std::string::npos)
        << sea.output;
    const Image albedo = Load(dir.Path("sea/Albedo.png")), heights = Load(dir.Path("sea/Heightmap.png"));
    const uint32_t water = albedo.at(10, 30);
    EXPECT_GT(Blue(water), Red(water) + 40) << std::hex << water;
    EXPECT_EQ(HeightAt(heights, 10, 30), 0);  // the sea level is below the land's lowest 5 m
    EXPECT_NE(albedo.at(100, 30), water);
}

// The small lies: a band unit the tool does not know is named (blanks
// around a known one are no matter), a georeference no terrain has is
// refused, and imagery with no colour value at all is said, not draped
// black.
TEST(ImportTruth, UnknownUnitsImpossibleSizesAndEmptyImagery) {
    TempDir dir;
    const struct {
        const char* unit;
        const char* says;
    } units[] = {
        {"furlongs", "height units: metres (the band's unit 'furlongs' is not one this tool knows: assumed)"},
        {"degree", "height units: metres (the band's unit 'degree' is not one this tool knows: assumed)"},
        {"metres ", "height units: metres (the band's unit)"},
        {"m\xC3\xA8tres", "height units: metres (the band's unit)"},
    };
    for (const auto& u : units) {
        Raster r = Grid(32, 32, Utm30, "EPSG:32633", [](int x, int y) { return Relief(x, y); });
        r.unit = u.unit;
        WriteRaster(dir.Path("unit.tif"), r);
        const Result run = Import(Quote(dir.Path("unit.tif")) + " --size 32 --out " + Quote(dir.Path("unit")));
        ASSERT_EQ(run.status, 0) << run.output;
        EXPECT_NE(run.output.find(u.says), std::string::npos) << u.unit << "\n" << run.output;
    }
    const double huge[6] = {0, 1e300, 0, 0, 0, -1e300};
    WriteRaster(dir.Path("huge.tif"), Grid(32, 32, huge, "EPSG:32633", [](int x, int y) { return Relief(x, y); }));
    const Result refused = Import(Quote(dir.Path("huge.tif")) + " --size 32 --out " + Quote(dir.Path("huge")));
    EXPECT_EQ(refused.status, 1) << refused.output;
    EXPECT_NE(refused.output.find("no terrain has that size"), std::string::npos) << refused.output;

    WriteRaster(dir.Path("land.tif"), Grid(32, 32, Utm30, "EPSG:32633", [](int x, int y) { return Relief(x, y); }));
    Raster empty = Grid(32, 32, Utm30, "EPSG:32633", [](int, int) { return double(NAN); });
    empty.bands = 3;
    empty.values.resize(empty.values.size() * 3, NAN);
    WriteRaster(dir.Path("empty.tif"), empty);
    const Result draped = Import(Quote(dir.Path("land.tif")) + " --imagery " + Quote(dir.Path("empty.tif")) +
                                 " --size 32 --out " + Quote(dir.Path("draped")));
    ASSERT_EQ(draped.status, 0) << draped.output;
    EXPECT_NE(draped.output.find("empty.tif: holds no colour values (every sample is NaN): not draped"),
              std::string::npos)
        << draped.output;
    for (uint32_t p : Load(dir.Path("draped/Albedo.png")).pixels)
        ASSERT_GT(Red(p) + Green(p) + Blue(p), 60) << std::hex << p;
}

// Beside the pair, terrain.json gives the map's real units and corners for
// terrain-render; a later import without metres into the same folder
// removes it, so it never describes another map.
TEST(ImportTruth, MapUnitsAreWrittenBesideThePair) {
    TempDir dir;
    const double degrees[6] = {7.0, 0.001, 0, 46.1, 0, -0.001};  // 0.001 degrees a sample from 46.1 N, 7 E
    WriteRaster(dir.Path("tile.tif"), Grid(200, 100, degrees, "EPSG:4326", [](int x, int y) {
                    return 500 + 3.0 * x + 2.0 * y;
                }));
    const std::string out = dir.Path("out");
    const Result run = Import(Quote(dir.Path("tile.tif")) + " --size 200 --out " + Quote(out));
    ASSERT_EQ(run.status, 0) << run.output;
    std::ifstream file(out + "/terrain.json");
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("\"format\": \"terrain-viewer map 1\""), std::string::npos) << text;
    EXPECT_NEAR(Figure(text, "\"metres_per_step\": "), Figure(run.output, "mapped to 0..255 ("), 0.05) << text;
    EXPECT_NEAR(Figure(text, "\"metres_at_step_0\": "), Figure(run.output, "heights: "), 0.05) << text;
    EXPECT_NEAR(Figure(text, "\"metres_per_sample\": "), Figure(run.output, "metres per sample: "), 0.01) << text;
    EXPECT_NEAR(Figure(text, "\"north_west\": ["), 46.1, 0.002) << text;
    EXPECT_NEAR(Figure(text, "\"south_east\": ["), 46.0, 0.002) << text;

    WriteRaster(dir.Path("field.tif"), HeightField(64, 64));
    const Result plain = Import(Quote(dir.Path("field.tif")) + " --size 64 --out " + Quote(out));
    ASSERT_EQ(plain.status, 0) << plain.output;
    EXPECT_FALSE(std::ifstream(out + "/terrain.json").good());
}

// terrain.json is written with the pair in one all-or-nothing step: where
// it cannot be written (a folder, a FIFO, a device, a link loop in its
// place), the import fails before either map is replaced, and the old pair
// stays. An import without metres leaves a folder named terrain.json alone.
TEST(ImportTruth, MapUnitsAndThePairAreWrittenAllOrNothing) {
    TempDir dir;
    const double degrees[6] = {7.0, 0.001, 0, 46.1, 0, -0.001};
    WriteRaster(dir.Path("tile.tif"), Grid(64, 64, degrees, "EPSG:4326", [](int x, int y) {
                    return 500 + 3.0 * x + 2.0 * y;
                }));
    WriteRaster(dir.Path("field.tif"), HeightField(64, 64));
    const auto bytes = [](const std::string& path) {
        std::ifstream file(path, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    };
    struct Case {
        const char* what;
        std::function<void(const std::string&)> make;
    };
    const std::vector<Case> cases = {
        {"a folder", [](const std::string& p) { ASSERT_EQ(mkdir(p.c_str(), 0755), 0); }},
        {"a FIFO", [](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0644), 0); }},
        {"a link to /dev/full", [](const std::string& p) { ASSERT_EQ(symlink("/dev/full", p.c_str()), 0); }},
        {"a link loop", [](const std::string& p) { ASSERT_EQ(symlink(p.c_str(), p.c_str()), 0); }},
    };
    for (const Case& c : cases) {
        const std::string out = dir.Path(std::string("out-") + std::to_string(&c - cases.data()));
        const Result plain = Import(Quote(dir.Path("field.tif")) + " --size 64 --out " + Quote(out));
        ASSERT_EQ(plain.status, 0) << plain.output;
        const std::string heights = bytes(out + "/Heightmap.png"), colours = bytes(out + "/Albedo.png");
        c.make(out + "/terrain.json");
        const Result run = Import(Quote(dir.Path("tile.tif")) + " --size 64 --out " + Quote(out));
        EXPECT_EQ(run.status, 1) << c.what << ": " << run.output;
        EXPECT_NE(run.output.find("terrain.json"), std::string::npos) << c.what << ": " << run.output;
        EXPECT_EQ(bytes(out + "/Heightmap.png"), heights) << c.what << ": the old height map was replaced";
        EXPECT_EQ(bytes(out + "/Albedo.png"), colours) << c.what << ": the old colour map was replaced";
    }
    // Without metres, an empty folder named terrain.json stays.
    const std::string kept = dir.Path("out-0") + "/terrain.json";
    const Result plain = Import(Quote(dir.Path("field.tif")) + " --size 64 --out " + Quote(dir.Path("out-0")));
    ASSERT_EQ(plain.status, 0) << plain.output;
    struct stat info;
    EXPECT_TRUE(stat(kept.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) << "the folder named terrain.json was removed";
}

// terrain.json places a latitude and longitude where it belongs even on a
// large projected map (1000 km of polar stereographic, where the corners'
// bilinear map is tens of kilometres off) and across 180 degrees of
// longitude: within half a sample of the map position whose centre lies
// there.
TEST(ImportTruth, PlacesFallWhereTheyBelongOnLargeAndAntimeridianMaps) {
    TempDir dir;
    struct Case {
        const char* what;
        double transform[6];
        const char* srs;
    } cases[] = {
        {"1000 km of polar stereographic", {-500000, 5000, 0, -1000000, 0, -5000}, "EPSG:3413"},
        {"179 E to 179 W", {179.0, 0.01, 0, -16.0, 0, -0.01}, "EPSG:4326"},
    };
    for (const Case& c : cases) {
        WriteRaster(dir.Path("in.tif"),
                    Grid(200, 200, c.transform, c.srs, [](int x, int y) { return 200 + 2.0 * x + 3.0 * y; }));
        const std::string out = dir.Path("out");
        const Result run = Import(Quote(dir.Path("in.tif")) + " --size 200 --out " + Quote(out));
        ASSERT_EQ(run.status, 0) << c.what << ": " << run.output;
        MapInfo info;
        std::string error;
        ASSERT_TRUE(ReadMapInfo(out + "/terrain.json", &info, &error)) << c.what << ": " << error;
        // The map spans the input's extent in its coordinates (a geographic
        // grid gets square samples on the ground, so fewer columns).
        const double across = c.transform[1] * 200 / info.width, down = c.transform[5] * 200 / info.height;
        OGRSpatialReference from, to;
        from.SetFromUserInput(c.srs);
        to.importFromEPSG(4326);
        from.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
        to.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
        std::unique_ptr<OGRCoordinateTransformation> toDegrees(OGRCreateCoordinateTransformation(&from, &to));
        ASSERT_TRUE(toDegrees);
        double worst = 0;
        for (int py = 3; py < info.height; py += 28)
            for (int px = 5; px < info.width; px += 31) {
                double x = c.transform[0] + (px + 0.5) * across, y = c.transform[3] + (py + 0.5) * down;
                ASSERT_TRUE(toDegrees->Transform(1, &x, &y));
                const double longitude = x > 180 ? x - 360 : x;  // as a user writes it
                double mx = 0, my = 0;
                ASSERT_TRUE(PlaceOnMap(info, y, longitude, &mx, &my)) << c.what << " at " << y << ", " << longitude;
                worst = std::max(worst, std::hypot(mx - px, my - py));
            }
        EXPECT_LT(worst, 0.5) << c.what << ": a place fell " << worst << " samples from where it belongs";
    }
}

// Resampling finer than the data (cubic) never makes heights the data do
// not have: a sharp step from 100 m to 1000 m, upsampled four times, stays
// within 100..1000 m (the kernel alone would overshoot both sides).
TEST(ImportTruth, ResamplingStaysWithinTheData) {
    TempDir dir;
    WriteRaster(dir.Path("step.tif"),
                Grid(64, 64, Utm30, "EPSG:32633", [](int x, int) { return x < 32 ? 100.0 : 1000.0; }));
    const Result run = Import(Quote(dir.Path("step.tif")) + " --size 256 --out " + Quote(dir.Path("out")));
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("the data: 100.0 m to 1000.0 m\n"), std::string::npos) << run.output;
}

// The colour map is made a strip of rows at a time: whatever the strip's
// height, every sample is shaded, sloped and coloured as in the whole map
// at once, the rows at a strip's edges too (rough relief, sea and ground
// outside the data, a map that is not square).
TEST(ImportTruth, ColoursAreTheSameWhateverTheStrip) {
    StartGDAL();
    ElevationGrid grid;
    grid.width = 37;
    grid.height = 23;
    grid.georeferenced = true;
    grid.metresPerSample = 30;
    for (int y = 0; y < grid.height; ++y)
        for (int x = 0; x < grid.width; ++x) {
            grid.metres.push_back(float(Peak(x * 5, y * 8) + 40 * std::sin(x * 1.7 + y * 2.3)));
            grid.covered.push_back(x < 3 ? Sea : y > 19 && x > 30 ? Outside : Data);
        }
    ReliefOptions options;
    std::vector<uint8_t> whole;
    std::vector<std::string> warnings;
    std::string error;
    ASSERT_TRUE(BakeColours(grid, 500, 3800, options, &whole, &warnings, &error)) << error;
    ASSERT_EQ(whole.size(), size_t(37 * 23 * 3));
    for (const int rows : {1, 2, 5, 22}) {
        options.stripRows = rows;
        std::vector<uint8_t> strips;
        ASSERT_TRUE(BakeColours(grid, 500, 3800, options, &strips, &warnings, &error)) << error;
        EXPECT_EQ(strips, whole) << rows << " rows at a time";
    }
}
