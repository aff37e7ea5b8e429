// terrain-import on elevation data as people download it: heights in feet or
// scaled integers, tiles with gaps and no no-data, mixed resolutions, the
// antimeridian, inputs that miss each other, rotated footprints, voids,
// values that are not heights, files that are not files; and the relief as
// the viewer draws it (the exaggeration bound, shading that agrees with it).
// Every fixture is written here through GDAL's API.
#include "heights.h"
#include "import_fixtures.h"
#include "support.h"

#include <ogr_srs_api.h>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <set>

namespace {

constexpr double UsFoot = 1200.0 / 3937;

int Luminance(uint32_t c) {
    return int(((c >> 16) & 0xFF) + ((c >> 8) & 0xFF) + (c & 0xFF));
}

const uint32_t OutsideGrey = 0x969696;

}  // namespace

// Heights come out in metres whatever the file says: a scaled Int16 band
// (decimetres), a band unit in feet or US survey feet, a vertical coordinate
// system in US survey feet, a state plane grid in feet without a vertical
// unit (taken as its horizontal unit), and a file that says nothing (metres,
// and the summary says so). Each fixture holds the same relief, lowest point
// 300 m.
TEST(ImportData, HeightsComeOutInMetres) {
    TempDir dir;
    const double utm[6] = {500000, 30, 0, 6000000, 0, -30};
    const double feet[6] = {1000000, 30, 0, 200000, 0, -30};  // EPSG:2263 is in US survey feet
    const struct {
        const char* name;
        const double* transform;
        const char* srs;
        GDALDataType type;
        double toRaw;  // metres to the file's raw values
        double scale;
        const char* unit;
        const char* says;         // the summary's units line
        double metresPerSample;   // 0: not checked
    } cases[] = {
        {"decimetres", utm, "EPSG:32633", GDT_Int16, 10, 0.1, "m", "height units: metres (the band's unit)", 30},
        {"feet", utm, "EPSG:32633", GDT_Float32, 1 / 0.3048, 1, "ft", "height units: feet (the band's unit)", 30},
        {"survey", utm, "EPSG:32633", GDT_Float32, 1 / UsFoot, 1, "US survey foot",
         "height units: US survey feet (the band's unit)", 30},
        {"vertical", feet, "EPSG:2263+6360", GDT_Float32, 1 / UsFoot, 1, "",
         "height units: US survey feet", 30 * UsFoot},  // GDAL gives the vertical system's unit as the band's
        {"stateplane", feet, "EPSG:2263", GDT_Float32, 1 / UsFoot, 1, "",
         "height units: US survey feet (not given: taken as the grid's horizontal unit)", 30 * UsFoot},
        {"unsaid", utm, "EPSG:32633", GDT_Float32, 1, 1, "", "height units: metres (not given: assumed)", 30},
    };
    for (const auto& c : cases) {
        Raster r = Grid(64, 64, c.transform, c.srs, [&](int x, int y) {
            const double raw = Relief(x, y) * c.toRaw;
            return c.type == GDT_Int16 ? std::round(raw) : raw;
        });
        r.type = c.type;
        r.scale = c.scale;
        r.unit = c.unit;
        const std::string file = dir.Path(std::string(c.name) + ".tif");
        WriteRaster(file, r);
        const Result run = Import(Quote(file) + " --size 64 --out " + Quote(dir.Path(c.name)));
        ASSERT_EQ(run.status, 0) << c.name << "\n" << run.output;
        EXPECT_NEAR(Figure(run.output, "the data: "), Relief(0, 0), 0.5) << c.name << "\n" << run.output;
        EXPECT_NE(run.output.find(c.says), std::string::npos) << c.name << "\n" << run.output;
        EXPECT_NEAR(Figure(run.output, "metres per sample: "), c.metresPerSample, 0.006) << c.name;
    }
}

// Two tiles 300 m apart that declare no no-data value: the ground between
// them lies within the data (a gap, not outside): filled level with the
// ground either side, never a channel cut to the lowest height, and drawn
// in plain grey because nothing is known there.
TEST(ImportData, GapBetweenTilesIsLevelWithTheGroundAround) {
    TempDir dir;
    const double west[6] = {500000, 20, 0, 6000000, 0, -20};
    const double east[6] = {500000 + 65 * 20, 20, 0, 6000000, 0, -20};  // 15 samples (300 m) further east
    WriteRaster(dir.Path("west.tif"), Grid(50, 50, west, "EPSG:32633", [](int x, int y) { return Relief(x, y); }));
    WriteRaster(dir.Path("east.tif"),
                Grid(50, 50, east, "EPSG:32633", [](int x, int y) { return Relief(x + 65, y); }));
    const Result run = Import(Quote(dir.Path("west.tif")) + " " + Quote(dir.Path("east.tif")) + " --size 115 --out " +
                              Quote(dir.Path("out")));
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_NEAR(Figure(run.output, "the data: "), Relief(0, 0), 0.5) << run.output;
    EXPECT_NEAR(Figure(run.output, "gaps between the inputs: "), 15 * 50, 50) << run.output;
    EXPECT_TRUE(std::isnan(Figure(run.output, "outside the data: "))) << run.output;
    const Image heights = Load(dir.Path("out/Heightmap.png")), albedo = Load(dir.Path("out/Albedo.png"));
    ASSERT_EQ(heights.width, 115);
    for (int y : {5, 25, 45}) {
        EXPECT_EQ(albedo.at(57, y), OutsideGrey);
        // Within the heights of the gap's rim in the rows around it.
        int low = 255, high = 0;
        for (int r = std::max(0, y - 6); r <= std::min(heights.height - 1, y + 6); ++r)
            for (int x : {49, 65}) {
                low = std::min(low, HeightAt(heights, x, r));
                high = std::max(high, HeightAt(heights, x, r));
            }
        EXPECT_GE(HeightAt(heights, 57, y), low) << "row " << y;
        EXPECT_LE(HeightAt(heights, 57, y), high) << "row " << y;
    }
    EXPECT_NE(albedo.at(45, 25), OutsideGrey);
    EXPECT_NE(albedo.at(70, 25), OutsideGrey);
}

// A latitude/longitude tile beside a UTM tile of the ground east of it: the
// sliver that reprojection leaves between them lies within the data and is
// filled smoothly, so no row steps down into a trench along the seam and
// no grey shows there.
TEST(ImportData, TilesInTwoSystemsJoinWithoutATrench) {
    TempDir dir;
    // Ground that rises steadily to the north and east, by position on Earth.
    const auto ground = [](double lon, double lat) { return 400 + 3000 * (lat - 46) + 2000 * (lon - 12.97); };
    const double geo[6] = {12.97, 0.0002, 0, 46.03, 0, -0.0002};  // 12.97..12.99E, 46.01..46.03N
    WriteRaster(dir.Path("geo.tif"), Grid(100, 100, geo, "EPSG:4326", [&](int x, int y) {
                    return ground(geo[0] + (x + 0.5) * geo[1], geo[3] + (y + 0.5) * geo[5]);
                }));
    // The UTM 33N tile from 12.99E eastwards, over the same latitudes: two
    // degrees from the zone's middle its grid turns by over a degree, so its
    // west edge meets 12.99E at mid-height only (a sliver one side, an overlap
    // the other).
    OGRSpatialReferenceH wgs = OSRNewSpatialReference(nullptr), utm = OSRNewSpatialReference(nullptr);
    OSRImportFromEPSG(wgs, 4326);
    OSRImportFromEPSG(utm, 32633);
    OSRSetAxisMappingStrategy(wgs, OAMS_TRADITIONAL_GIS_ORDER);
    OSRSetAxisMappingStrategy(utm, OAMS_TRADITIONAL_GIS_ORDER);
    OGRCoordinateTransformationH toUtm = OCTNewCoordinateTransformation(wgs, utm);
    OGRCoordinateTransformationH toGeo = OCTNewCoordinateTransformation(utm, wgs);
    double east = 12.99, middle = 46.02, top = 12.99, north = 46.03, bottom = 12.99, south = 46.01;
    ASSERT_TRUE(OCTTransform(toUtm, 1, &east, &middle, nullptr));
    ASSERT_TRUE(OCTTransform(toUtm, 1, &top, &north, nullptr));
    ASSERT_TRUE(OCTTransform(toUtm, 1, &bottom, &south, nullptr));
    const double utmCell = 15;
    const double utmT[6] = {east, utmCell, 0, north, 0, -utmCell};
    const int rows = int(std::ceil((north - south) / utmCell));
    WriteRaster(dir.Path("utm.tif"), Grid(80, rows, utmT, "EPSG:32633", [&](int x, int y) {
                    double e = utmT[0] + (x + 0.5) * utmCell, n = utmT[3] - (y + 0.5) * utmCell;
                    OCTTransform(toGeo, 1, &e, &n, nullptr);
                    return ground(e, n);
                }));
    OCTDestroyCoordinateTransformation(toUtm);
    OCTDestroyCoordinateTransformation(toGeo);
    OSRDestroySpatialReference(wgs);
    OSRDestroySpatialReference(utm);
    const Result run = Import(Quote(dir.Path("geo.tif")) + " " + Quote(dir.Path("utm.tif")) +
                              " --size 240 --heights 300:600 --out " + Quote(dir.Path("out")));
    ASSERT_EQ(run.status, 0) << run.output;
    const Image heights = Load(dir.Path("out/Heightmap.png")), albedo = Load(dir.Path("out/Albedo.png"));
    // Rows through the middle: the ground rises eastward by about one step
    // a sample; nowhere does it fall, and nowhere is it grey.
    for (int y = heights.height / 4; y < heights.height * 3 / 4; y += 7)
        for (int x = 2; x < heights.width * 3 / 4; ++x) {
            const int rise = HeightAt(heights, x, y) - HeightAt(heights, x - 1, y);
            ASSERT_TRUE(rise >= -1 && rise <= 3) << "x " << x << " y " << y << " rises by " << rise << "\n"
                                                 << run.output;
            ASSERT_NE(albedo.at(x, y), OutsideGrey) << "x " << x << " y " << y;
        }
}

// A 30 m tile beside a 90 m one, both on one steady slope (6 m per 30 m
// sample, about 1.2 height steps): each is resampled onto the 30 m map
// smoothly, so every sample along a row rises by one or two steps, across
// the seam too. Reading the 90 m tile nearest-neighbour would rise in
// threes with flat runs between (a waffle).
TEST(ImportData, MixedResolutionsJoinWithoutASeam) {
    TempDir dir;
    const double fine[6] = {500000, 30, 0, 6000000, 0, -30};
    const double coarse[6] = {503000, 90, 0, 6000000, 0, -90};
    const auto slope = [](double east) { return 100 + 0.2 * (east - 500000); };
    WriteRaster(dir.Path("fine.tif"),
                Grid(100, 100, fine, "EPSG:32633", [&](int x, int) { return slope(500000 + 30 * (x + 0.5)); }));
    WriteRaster(dir.Path("coarse.tif"),
                Grid(34, 34, coarse, "EPSG:32633", [&](int x, int) { return slope(503000 + 90 * (x + 0.5)); }));
    const Result run = Import(Quote(dir.Path("fine.tif")) + " " + Quote(dir.Path("coarse.tif")) +
                              " --size 202 --heights 100:1400 --no-dither --out " + Quote(dir.Path("out")));
    ASSERT_EQ(run.status, 0) << run.output;
    const Image map = Load(dir.Path("out/Heightmap.png"));
    ASSERT_EQ(map.width, 202);
    for (int y : {10, 50}) {
        for (int x = 1; x < 201; ++x) {
            const int rise = HeightAt(map, x, y) - HeightAt(map, x - 1, y);
            EXPECT_TRUE(rise == 1 || rise == 2) << "x " << x << " y " << y << " rises by " << rise;
        }
    }
}

// Tiles either side of 180 degrees (179E..180E and 180W..179W) join across
// the antimeridian into a map two degrees wide, heights continuous.
TEST(ImportData, TilesJoinAcrossTheAntimeridian) {
    TempDir dir;
    const double east[6] = {179, 0.01, 0, 11, 0, -0.01};
    const double west[6] = {-180, 0.01, 0, 11, 0, -0.01};
    WriteRaster(dir.Path("e179.tif"), Grid(100, 100, east, "EPSG:4326", [](int x, int) { return 100 + 2.0 * x; }));
    WriteRaster(dir.Path("w180.tif"),
                Grid(100, 100, west, "EPSG:4326", [](int x, int) { return 100 + 2.0 * (x + 100); }));
    const Result run = Import(Quote(dir.Path("e179.tif")) + " " + Quote(dir.Path("w180.tif")) +
                              " --size 200 --heights 100:500 --out " + Quote(dir.Path("out")));
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("10.000\u00b0N to 11.000\u00b0N, 179.000\u00b0E to 179.000\u00b0W"), std::string::npos)
        << run.output;
    const Image map = Load(dir.Path("out/Heightmap.png"));
    EXPECT_EQ(map.width, 200);
    EXPECT_NEAR(map.height, 200 / (2 * std::cos(10.5 * 3.14159265358979 / 180)), 1);
    for (int x = 1; x < map.width; ++x)
        EXPECT_LE(std::abs(HeightAt(map, x, 50) - HeightAt(map, x - 1, 50) - 1), 1) << x;
}

// Inputs far apart are refused before any work, naming both and the gap;
// imagery that misses the map is refused, imagery covering little of it is
// warned about.
TEST(ImportData, InputsThatMissEachOtherAreRefused) {
    TempDir dir;
    const double here[6] = {500000, 300, 0, 6000000, 0, -300};  // 12 x 9 km
    const double there[6] = {1000000, 300, 0, 6000000, 0, -300};
    WriteRaster(dir.Path("here.tif"), Grid(40, 30, here, "EPSG:32633", [](int x, int y) { return Relief(x, y); }));
    WriteRaster(dir.Path("there.tif"), Grid(40, 30, there, "EPSG:32633", [](int x, int y) { return Relief(x, y); }));
    const Result apart = Import(Quote(dir.Path("here.tif")) + " " + Quote(dir.Path("there.tif")) + " --out " +
                                Quote(dir.Path("out")));
    EXPECT_EQ(apart.status, 1);
    EXPECT_EQ(apart.output.rfind("terrain-import: " + dir.Path("here.tif") + " and " + dir.Path("there.tif") +
                                     " lie 488 km apart",
                                 0),
              0u)
        << apart.output;

    const auto photo = [&](const std::string& name, double east) {
        Raster r;
        r.width = r.height = 10;
        r.bands = 3;
        r.type = GDT_Byte;
        const double t[6] = {east, 120, 0, 6000000, 0, -120};
        std::copy(t, t + 6, r.transform);
        r.srs = "EPSG:32633";
        r.values.assign(300, 120);
        WriteRaster(dir.Path(name), r);
    };
    photo("far.tif", 900000);
    photo("corner.tif", 500000);  // 1.2 x 1.2 km of the 12 x 9 km map
    const Result far = Import(Quote(dir.Path("here.tif")) + " --imagery " + Quote(dir.Path("far.tif")) + " --out " +
                              Quote(dir.Path("far")));
    EXPECT_EQ(far.status, 1);
    EXPECT_EQ(far.output.rfind("terrain-import: " + dir.Path("far.tif") + ": the imagery lies outside the map", 0), 0u)
        << far.output;
    const Result corner = Import(Quote(dir.Path("here.tif")) + " --imagery " + Quote(dir.Path("corner.tif")) +
                                 " --out " + Quote(dir.Path("corner")));
    EXPECT_EQ(corner.status, 0) << corner.output;
    EXPECT_NE(corner.output.find("terrain-import: warning: " + dir.Path("corner.tif") + ": the imagery covers only 1 %"),
              std::string::npos)
        << corner.output;
}

// A rotated footprint whose data dips below 0 m, with a large void inside:
// the map's corners beyond the footprint are outside the data (grey, at the
// lowest mapped height, never sea), the void is filled level with the ground
// around it (no pit), and the summary counts the two apart.
TEST(ImportData, RotatedFootprintAndLargeVoid) {
    TempDir dir;
    const double c = 20, angle = 30 * 3.14159265358979 / 180;
    const double rotated[6] = {500000, c * std::cos(angle), c * std::sin(angle), 6000000, c * std::sin(angle),
                               -c * std::cos(angle)};
    Raster r = Grid(80, 80, rotated, "EPSG:32633", [](int x, int y) {
        const bool hole = x >= 28 && x < 52 && y >= 28 && y < 52;
        return hole ? -9999.0 : Relief(x, y) - 320.0;
    });
    r.noData = -9999;
    WriteRaster(dir.Path("tilted.tif"), r);
    const Result run = Import(Quote(dir.Path("tilted.tif")) + " --size 120 --out " + Quote(dir.Path("out")));
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_LT(Figure(run.output, "the data: "), 0) << run.output;
    EXPECT_GT(Figure(run.output, "voids filled: "), 300) << run.output;
    EXPECT_GT(Figure(run.output, "outside the data: "), 1000) << run.output;
    const Image heights = Load(dir.Path("out/Heightmap.png")), albedo = Load(dir.Path("out/Albedo.png"));
    for (const auto& corner : {std::make_pair(0, 0), std::make_pair(heights.width - 1, heights.height - 1)}) {
        EXPECT_EQ(albedo.at(corner.first, corner.second), OutsideGrey);
        EXPECT_EQ(HeightAt(heights, corner.first, corner.second), 0);
    }
    // The void's middle: the source's sample (40, 40) on the map.
    const double east = rotated[0] + 40 * rotated[1] + 40 * rotated[2];
    const double north = rotated[3] + 40 * rotated[4] + 40 * rotated[5];
    double minEast = 1e300, maxNorth = -1e300;
    for (int k = 0; k < 4; ++k) {
        const double px = (k & 1) * 80.0, py = (k >> 1) * 80.0;
        minEast = std::min(minEast, rotated[0] + px * rotated[1] + py * rotated[2]);
        maxNorth = std::max(maxNorth, rotated[3] + px * rotated[4] + py * rotated[5]);
    }
    const double cell = Figure(run.output, "metres per sample: ");
    const int vx = int((east - minEast) / cell), vy = int((maxNorth - north) / cell);
    int lowest = 255, highest = 0;
    for (int y = vy - 20; y <= vy + 20; ++y)
        for (int x = vx - 20; x <= vx + 20; ++x)
            if (std::abs(x - vx) == 20 || std::abs(y - vy) == 20) {
                lowest = std::min(lowest, HeightAt(heights, x, y));
                highest = std::max(highest, HeightAt(heights, x, y));
            }
    EXPECT_GE(HeightAt(heights, vx, vy), lowest);
    EXPECT_LE(HeightAt(heights, vx, vy), highest);
    const uint32_t middle = albedo.at(vx, vy);
    EXPECT_NE(middle, OutsideGrey);
    EXPECT_LT(int(middle & 0xFF), int((middle >> 16) & 0xFF) + 10) << std::hex << middle;  // not water's blue
}

// Values that are not heights are no-data, never a height: infinities, NaN,
// 3e38-style fill values, a 1e300 double, and an undeclared -32768 in an
// integer grid. The summary's figures stay finite.
TEST(ImportData, ValuesThatAreNotHeightsAreNoData) {
    TempDir dir;
    const double utm[6] = {500000, 30, 0, 6000000, 0, -30};
    const double bad[] = {INFINITY, -INFINITY, NAN, 3.0e38, -3.4e38, 1e300, -32768};
    for (GDALDataType type : {GDT_Float32, GDT_Float64, GDT_Int16}) {
        Raster r = Grid(64, 64, utm, "EPSG:32633", [&](int x, int y) {
            if ((x * 7 + y * 3) % 11 != 0)
                return std::round(double(Relief(x, y)));
            const double v = bad[size_t(x + y) % 7];
            return type == GDT_Int16 ? -32768.0 : type == GDT_Float32 && std::fabs(v) > 3.4e38 ? INFINITY : v;
        });
        r.type = type;
        const std::string file = dir.Path(std::string(GDALGetDataTypeName(type)) + ".tif");
        WriteRaster(file, r);
        const Result run = Import(Quote(file) + " --size 64 --out " + Quote(dir.Path("out")));
        ASSERT_EQ(run.status, 0) << GDALGetDataTypeName(type) << "\n" << run.output;
        EXPECT_EQ(run.output.find("inf"), std::string::npos) << run.output;
        EXPECT_EQ(run.output.find("nan"), std::string::npos) << run.output;
        EXPECT_NEAR(Figure(run.output, "the data: "), 305, 5) << run.output;  // the relief's lowest is 300.6
        EXPECT_LT(Figure(run.output, "m to "), 2000) << run.output;
        EXPECT_GT(Figure(run.output, "voids filled: "), 300) << run.output;
    }
}

// A float raster of three bands: the first band is the elevation, and the
// summary says so; --band picks another.
TEST(ImportData, MultiBandElevationUsesOneBand) {
    TempDir dir;
    const double utm[6] = {500000, 30, 0, 6000000, 0, -30};
    Raster r = Grid(64, 64, utm, "EPSG:32633", [](int x, int y) { return Relief(x, y); });
    r.bands = 3;
    std::vector<double> second(r.values);
    for (double& v : second)
        v += 1000;
    r.values.insert(r.values.end(), second.begin(), second.end());
    r.values.insert(r.values.end(), second.size(), 0.0);
    WriteRaster(dir.Path("bands.tif"), r);
    const Result first = Import(Quote(dir.Path("bands.tif")) + " --size 64 --out " + Quote(dir.Path("one")));
    ASSERT_EQ(first.status, 0) << first.output;
    EXPECT_NE(first.output.find("band 1 of 3 used (--band picks another)"), std::string::npos) << first.output;
    EXPECT_NEAR(Figure(first.output, "the data: "), Relief(0, 0), 0.5);
    const Result two = Import(Quote(dir.Path("bands.tif")) + " --band 2 --size 64 --out " + Quote(dir.Path("two")));
    ASSERT_EQ(two.status, 0) << two.output;
    EXPECT_NEAR(Figure(two.output, "the data: "), Relief(0, 0) + 1000, 0.5);
}

// Inputs that cannot be a place, files that are not files, ranges that make
// no map: one line naming the file (or option) and the reason, the right
// status, and nothing written.
TEST(ImportData, RefusalsNameTheFileAndTheReason) {
    TempDir dir;
    const double utm[6] = {500000, 30, 0, 6000000, 0, -30};
    const auto relief = [](int x, int y) { return Relief(x, y); };
    WriteRaster(dir.Path("good.tif"), Grid(64, 64, utm, "EPSG:32633", relief));
    const double poles[6] = {10, 0.1, 0, 93, 0, -1.92};  // 93N down to 99S
    WriteRaster(dir.Path("poles.tif"), Grid(20, 100, poles, "EPSG:4326", relief));
    const double spun[6] = {500, 0.01, 0, 10, 0, -0.01};
    WriteRaster(dir.Path("spun.tif"), Grid(20, 20, spun, "EPSG:4326", relief));
    ASSERT_EQ(mkfifo(dir.Path("fifo").c_str(), 0600), 0);
    std::ofstream(dir.Path("huge.vrt"))
        << "<VRTDataset rasterXSize=\"100000\" rasterYSize=\"100000\"><VRTRasterBand dataType=\"Float32\" band=\"1\">"
           "<SimpleSource><SourceFilename relativeToVRT=\"1\">good.tif</SourceFilename><SourceBand>1</SourceBand>"
           "</SimpleSource></VRTRasterBand></VRTDataset>\n";
    std::ofstream(dir.Path("self.vrt"))
        << "<VRTDataset rasterXSize=\"64\" rasterYSize=\"64\"><VRTRasterBand dataType=\"Float32\" band=\"1\">"
           "<SimpleSource><SourceFilename relativeToVRT=\"1\">self.vrt</SourceFilename><SourceBand>1</SourceBand>"
           "</SimpleSource></VRTRasterBand></VRTDataset>\n";
    std::ofstream(dir.Path("endless.txt")) << std::string(100000, '0');
    std::ofstream(dir.Path("named.txt")) << "0 green\n500 chartreuse\n";
    std::ofstream(dir.Path("nv.txt")) << "nv 0 0 0\n";
    const std::string good = Quote(dir.Path("good.tif"));
    const struct {
        std::string args;
        int status;
        std::string message;
    } cases[] = {
        {Quote(dir.Path("poles.tif")), 1, dir.Path("poles.tif") + ": lies at latitudes 99.000\u00b0S to 93.000\u00b0N"},
        {Quote(dir.Path("spun.tif")), 1, dir.Path("spun.tif") + ": lies at longitudes 500.000 to 500.200 degrees"},
        {Quote(dir.Path("fifo")), 1, dir.Path("fifo") + ": a FIFO, not a regular file"},
        {good + " --imagery " + Quote(dir.Path("fifo")), 1, dir.Path("fifo") + ": a FIFO, not a regular file"},
        {good + " --colours " + Quote(dir.Path("fifo")), 1, dir.Path("fifo") + ": a FIFO, not a regular file"},
        {Quote(dir.Path("huge.vrt")), 1, dir.Path("huge.vrt") + ": claims 100000 x 100000 samples"},
        {Quote(dir.Path("self.vrt")), 1, dir.Path("self.vrt") + ": "},
        {good + " --colours " + Quote(dir.Path("endless.txt")), 1,
         dir.Path("endless.txt") + ":1: a line longer than 4096 bytes"},
        {good + " --colours " + Quote(dir.Path("named.txt")), 1, dir.Path("named.txt") + ":2: not a colour-relief line"},
        {good + " --colours " + Quote(dir.Path("nv.txt")), 1, dir.Path("nv.txt") + ": not a colour-relief file"},
        {good + " --band 4", 1, dir.Path("good.tif") + ": has 1 band, so no band 4"},
        {good + " --heights -1e308:1e308", 2, "--heights wants LO:HI in metres"},
        {good + " --heights 0:1e-300", 2, "--heights wants LO:HI in metres"},
        {good + " --heights -20000:100", 2, "--heights wants LO:HI in metres, both within -12000..9000"},
        {good + " --sea-level 1e39", 2, "--sea-level wants metres within -12000..9000"},
        {good + " --sea-level 10000", 2, "--sea-level wants metres within -12000..9000"},
        {good + " --exaggeration 0", 2, "--exaggeration wants a number from 0.01 to 100"},
        {good + " --exaggeration 1e-310", 2, "--exaggeration wants a number from 0.01 to 100"},
        {good + " --exaggeration 1e-300", 2, "--exaggeration wants a number from 0.01 to 100"},
        {good + " --exaggeration 1000", 2, "--exaggeration wants a number from 0.01 to 100"},
        {good + " --size 64 --exaggeration 2 --heights 0:1000", 2, "--heights 0:1000 draws this data at 3.34x"},
    };
    for (const auto& c : cases) {
        const std::string out = dir.Path("out");
        const Result run = Import(c.args + " --out " + Quote(out));
        EXPECT_EQ(run.status, c.status) << c.args << "\n" << run.output;
        EXPECT_EQ(run.output.rfind("terrain-import: " + c.message, 0), 0u) << c.args << "\n" << run.output;
        EXPECT_EQ(run.output.find("GDAL gave no reason"), std::string::npos) << run.output;
        EXPECT_EQ(RunCommand("test ! -e " + Quote(out) + " || ls -A " + Quote(out)).output, "") << c.args;
    }
    // The virtual raster that reads itself says so.
    const Result self = Import(Quote(dir.Path("self.vrt")) + " --out " + Quote(dir.Path("out")));
    EXPECT_NE(self.output.find("refers to itself"), std::string::npos) << self.output;
}

// A damaged file says what GDAL found wrong with it: a GeoTIFF cut short
// and an ASCII grid whose header promises more rows than it holds.
TEST(ImportData, DamagedFilesSayWhy) {
    TempDir dir;
    const double utm[6] = {500000, 30, 0, 6000000, 0, -30};
    WriteRaster(dir.Path("whole.tif"), Grid(200, 200, utm, "EPSG:32633", [](int x, int y) { return Relief(x, y); }));
    std::vector<uint8_t> bytes = ReadBytes(dir.Path("whole.tif"));
    bytes.resize(bytes.size() * 6 / 10);
    WriteBytes(dir.Path("cut.tif"), bytes);
    std::string text = "ncols 50\nnrows 40\nxllcorner 0\nyllcorner 0\ncellsize 25\n";
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 50; ++x)
            text += std::to_string(int(Relief(x, y))) + (x < 49 ? " " : "\n");
    std::ofstream(dir.Path("short.asc")) << text;
    for (const char* name : {"cut.tif", "short.asc"}) {
        const Result run = Import(Quote(dir.Path(name)) + " --out " + Quote(dir.Path("out")));
        EXPECT_EQ(run.status, 1) << run.output;
        EXPECT_EQ(run.output.rfind("terrain-import: " + dir.Path(name) + ": ", 0), 0u) << run.output;
        EXPECT_EQ(run.output.find("GDAL gave no reason"), std::string::npos) << run.output;
    }
}

// A file that may not be read says so (not "no raster format it knows").
// Root reads everything, so this runs only for other users.
TEST(ImportData, UnreadableFileSaysPermissionDenied) {
    if (geteuid() == 0)
        GTEST_SKIP() << "root may read any file";
    TempDir dir;
    const double utm[6] = {500000, 30, 0, 6000000, 0, -30};
    WriteRaster(dir.Path("locked.tif"), Grid(8, 8, utm, "EPSG:32633", [](int x, int y) { return Relief(x, y); }));
    ASSERT_EQ(chmod(dir.Path("locked.tif").c_str(), 0), 0);
    const Result run = Import(Quote(dir.Path("locked.tif")) + " --out " + Quote(dir.Path("out")));
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.output.rfind("terrain-import: " + dir.Path("locked.tif") + ": permission denied", 0), 0u)
        << run.output;
}

// A colours file that starts with a UTF-8 byte-order mark (as some editors
// save) gives the same colours as without it.
TEST(ImportData, ColoursFileWithByteOrderMark) {
    TempDir dir;
    const double utm[6] = {500000, 30, 0, 6000000, 0, -30};
    WriteRaster(dir.Path("dem.tif"), Grid(32, 32, utm, "EPSG:32633", [](int x, int y) { return Relief(x, y); }));
    const std::string ramp = "0 0 0 200\n2000 200 200 0\n";
    std::ofstream(dir.Path("plain.txt")) << ramp;
    std::ofstream(dir.Path("marked.txt")) << "\xEF\xBB\xBF" << ramp;
    for (const char* name : {"plain", "marked"}) {
        const Result run = Import(Quote(dir.Path("dem.tif")) + " --size 32 --colours " +
                                  Quote(dir.Path(std::string(name) + ".txt")) + " --out " + Quote(dir.Path(name)));
        ASSERT_EQ(run.status, 0) << run.output;
    }
    EXPECT_EQ(Load(dir.Path("plain/Albedo.png")).pixels, Load(dir.Path("marked/Albedo.png")).pixels);
}

// Hilly country at 30 arc-seconds (140 to 550 m, samples about 900 m
// wide) would fill 0..255 at hundreds of times its real steepness: the
// default holds it at the bound and says how to get more; --exaggeration
// sets the steepness itself.
TEST(ImportData, ExaggerationIsBoundedByDefault) {
    TempDir dir;
    const double arcSeconds30[6] = {-1, 1.0 / 120, 0, 52, 0, -1.0 / 120};
    WriteRaster(dir.Path("hills.tif"), Grid(120, 120, arcSeconds30, "EPSG:4326", [](int x, int y) {
                    return 345 + 205 * std::sin(x * 0.21) * std::cos(y * 0.17);
                }));
    const Result bounded = Import(Quote(dir.Path("hills.tif")) + " --size 120 --out " + Quote(dir.Path("default")));
    ASSERT_EQ(bounded.status, 0) << bounded.output;
    EXPECT_NEAR(Figure(bounded.output, "vertical exaggeration: "), MostExaggeration, 0.01) << bounded.output;
    EXPECT_NE(bounded.output.find("for finer detail give a larger --size or a higher --exaggeration"),
              std::string::npos)
        << bounded.output;
    const Result chosen = Import(Quote(dir.Path("hills.tif")) + " --size 120 --exaggeration 20 --out " +
                                 Quote(dir.Path("chosen")));
    ASSERT_EQ(chosen.status, 0) << chosen.output;
    EXPECT_NEAR(Figure(chosen.output, "vertical exaggeration: "), 20, 0.01) << chosen.output;
    // Drawn twenty times as steep: steps of a twentieth of a sample's width,
    // times how tall the viewer draws a step against a sample's width.
    const double step = Figure(chosen.output, "mapped to 0..255 ("), width = Figure(chosen.output, "per sample: ");
    EXPECT_NEAR(step, width * StepOnScreen / 20, 0.05) << chosen.output;
}

// The shading sees the relief as the viewer draws it: the same slope facing
// away from the sun is darker drawn eight times as steep than at its real
// steepness, and flat data maps to one mid height without a figure that
// divides by zero.
TEST(ImportData, ShadingFollowsTheExaggerationAndFlatDataIsMidHeight) {
    TempDir dir;
    const double utm[6] = {500000, 30, 0, 6000000, 0, -30};
    // Falling to the south-east, away from the north-west sun: 3 m per sample.
    WriteRaster(dir.Path("slope.tif"), Grid(32, 32, utm, "EPSG:32633", [](int x, int y) { return 500 - 3.0 * (x + y); }));
    int light[2];
    const char* steepness[2] = {"1", "8"};
    for (int k = 0; k < 2; ++k) {
        const std::string out = dir.Path(std::string("e") + steepness[k]);
        const Result run = Import(Quote(dir.Path("slope.tif")) + " --size 32 --exaggeration " + steepness[k] +
                                  " --out " + Quote(out));
        ASSERT_EQ(run.status, 0) << run.output;
        light[k] = Luminance(Load(out + "/Albedo.png").at(16, 16));
    }
    EXPECT_LT(light[1], light[0] - 60) << light[0] << " " << light[1];

    WriteRaster(dir.Path("flat.tif"), Grid(32, 32, utm, "EPSG:32633", [](int, int) { return 250.0; }));
    const Result flat = Import(Quote(dir.Path("flat.tif")) + " --size 32 --out " + Quote(dir.Path("flat")));
    ASSERT_EQ(flat.status, 0) << flat.output;
    EXPECT_NE(flat.output.find("the data is flat, at 250.0 m: drawn at height 128"), std::string::npos) << flat.output;
    EXPECT_EQ(flat.output.find("inf"), std::string::npos) << flat.output;
    const Image map = Load(dir.Path("flat/Heightmap.png"));
    for (uint32_t p : map.pixels)
        ASSERT_EQ(p & 0xFF, 128u);
}

// A long import shows one progress bar across its stages when stderr is a
// terminal (a pseudo-terminal from script(1)), from its first stage (reading
// and resampling) to the end, and nothing when stderr is redirected.
TEST(ImportData, ProgressAcrossTheWholeImportOnATerminal) {
    TempDir dir;
    const double utm[6] = {500000, 30, 0, 6000000, 0, -30};
    WriteRaster(dir.Path("big.tif"),
                Grid(600, 600, utm, "EPSG:32633", [](int x, int y) { return Relief(x * 0.05, y * 0.05); }));
    const std::string import = std::string(TERRAIN_IMPORT) + " " + Quote(dir.Path("big.tif")) + " --size 1500 --out " +
                               Quote(dir.Path("out"));
    const Result terminal = RunCommand("TERRAIN_PROGRESS_AFTER=0 script -qec " + Quote(import) + " /dev/null");
    ASSERT_EQ(terminal.status, 0) << terminal.output;
    // Every percentage the bar showed (from the first update on: no delay):
    // some within the first stage, reading and resampling (below 40 %), and
    // 100 % at the end, with writing the files reporting its rows between.
    std::set<int> shown;
    for (size_t at = terminal.output.find("terrain-import: importing ["); at != std::string::npos;
         at = terminal.output.find("terrain-import: importing [", at + 1)) {
        const size_t close = terminal.output.find(']', at);
        ASSERT_NE(close, std::string::npos);
        shown.insert(std::atoi(terminal.output.c_str() + close + 1));
    }
    ASSERT_FALSE(shown.empty()) << terminal.output;
    EXPECT_LT(*shown.begin(), 40) << terminal.output;
    EXPECT_EQ(*shown.rbegin(), 100) << terminal.output;
    const Result redirected = RunCommand(import);
    ASSERT_EQ(redirected.status, 0) << redirected.output;
    EXPECT_EQ(redirected.output.find("importing"), std::string::npos) << redirected.output;
}
