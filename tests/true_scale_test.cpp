// The fine heights at true scale: a cone of 30-degree flanks seen from the
// side through terrain-render's pinhole projection is drawn at the angle a
// true pinhole camera shows, and at twice the tangent at 2x; a gentle ridge
// shows no terraces where the pair's 256 steps would; every march path draws
// the installed fine heights to the bit; the loader refuses damaged files;
// the drone keeps its metres when the exaggeration changes. Each on a map in
// metres the test writes with its terrain.json.
#include "commands.h"
#include "drone.h"
#include "fine_map.h"
#include "map.h"
#include "map_info.h"
#include "png_writer.h"
#include "reference_renderer.h"
#include "renderer.h"
#include "support.h"
#include "view.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cmath>
#include <functional>
#include <fstream>

namespace {

const std::string RenderTool = TERRAIN_RENDER;
constexpr uint32_t SkyColour = 0x102030u;

// A map folder in metres: the pair (heights in 256 steps over the range), the
// colours, terrain.json and, unless `withFine` is false, Heightmap16.png
// with the metres over 65,536 levels (or, with `steps`, the pair's steps
// as levels: the pair's terraces drawn through the fine heights' scale).
struct Place {
    int width = 0, height = 0;
    double metresPerSample = 10, lowest = 0, highest = 1000;
    std::function<double(int, int)> metres;
};

void WritePlace(const TempDir& dir, const Place& p, bool withFine = true, bool steps = false) {
    const size_t n = size_t(p.width) * size_t(p.height);
    std::vector<uint32_t> pair(n), colours(n);
    std::vector<uint16_t> levels(n);
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x) {
            const size_t i = size_t(y) * size_t(p.width) + size_t(x);
            const double share = std::clamp((p.metres(x, y) - p.lowest) / (p.highest - p.lowest), 0.0, 1.0);
            pair[i] = uint32_t(std::lround(share * 255));
            levels[i] = uint16_t(steps ? pair[i] * 257 : std::lround(share * 65535));
            colours[i] = 0x406020u + uint32_t((x * 7 + y * 3) % 32);
        }
    WriteColourPNG(dir.Path("Heightmap.png"), p.width, p.height, pair);
    WriteColourPNG(dir.Path("Albedo.png"), p.width, p.height, colours);
    MapInfo info;
    info.width = p.width;
    info.height = p.height;
    info.metresPerSample = p.metresPerSample;
    info.metresPerStep = (p.highest - p.lowest) / 255;
    info.metresAtStep0 = p.lowest;
    if (withFine) {
        info.fineHeights = "Heightmap16.png";
        info.fineLowest = p.lowest;
        info.fineHighest = p.highest;
        info.fineMetresPerLevel = (p.highest - p.lowest) / 65535;
        PNGImage fine;
        fine.path = dir.Path("Heightmap16.png");
        fine.width = p.width;
        fine.height = p.height;
        fine.pixels = reinterpret_cast<const uint8_t*>(levels.data());
        fine.bitDepth = 16;
        std::string error;
        ASSERT_TRUE(SavePNGSet({fine}, &error)) << error;
    }
    std::ofstream(dir.Path("terrain.json")) << MapInfoText(info);
}

// The place's pair loaded as the renderer's map, its terrain.json and its
// fine heights read.
void LoadPlace(const TempDir& dir, MapInfo* info, FineMap* fine) {
    std::string error;
    ASSERT_TRUE(LoadMaps(dir.Path("Heightmap.png").c_str(), dir.Path("Albedo.png").c_str(), &error)) << error;
    ASSERT_TRUE(ReadMapInfo(dir.Path("terrain.json"), info, &error)) << error;
    ASSERT_TRUE(ReadFineMap(dir.Path("terrain.json"), *info, MapWidth, MapHeight, fine, &error)) << error;
}

// A cone of 30-degree flanks, `top` metres high at (cx, cy), on flat ground at 0.
Place Cone(int size, double top) {
    Place p;
    p.width = p.height = size;
    p.highest = top;
    const double c = (size - 1) / 2.0, mps = p.metresPerSample;
    p.metres = [=](int x, int y) { return std::max(0.0, top - std::hypot(x - c, y - c) * mps * std::tan(Pi / 6)); };
    return p;
}

std::vector<uint32_t> Still(const TempDir& dir, const std::string& args) {
    const std::string out = dir.Path("frame.png");
    std::remove(out.c_str());
    const Result run = RunCommand(RenderTool + " --heightmap " + Quote(dir.Path("Heightmap.png")) + " --albedo " +
                                  Quote(dir.Path("Albedo.png")) + " --size 800x600 --sky " +
                                  "102030 --far 5000 --projection depth " + args + " --out " + Quote(out));
    EXPECT_EQ(run.status, 0) << args << "\n" << run.output;
    if (std::getenv("TRUE_SCALE_FRAMES") != nullptr)
        std::system(("cp " + Quote(out) + " " + std::getenv("TRUE_SCALE_FRAMES") + "/" +
                     std::to_string(std::hash<std::string>()(args) % 1000) + ".png").c_str());
    return run.status == 0 ? LoadFrame(out) : std::vector<uint32_t>();
}

// The first row from the top that is not the sky in each column of an
// 800 x 600 frame (600 where the column is all sky).
std::vector<int> Silhouette(const std::vector<uint32_t>& frame) {
    std::vector<int> top(800, 600);
    for (int x = 0; x < 800 && !frame.empty(); ++x)
        for (int y = 0; y < 600; ++y)
            if ((frame[size_t(y) * 800 + size_t(x)] & 0xFFFFFFu) != SkyColour) {
                top[size_t(x)] = y;
                break;
            }
    return top;
}

// The least-squares line through the silhouette's columns [from, to):
// its slope in rows a column, and the largest distance of a row from it.
struct Line {
    double slope = 0, worst = 0;
};
Line FitLine(const std::vector<int>& rows, int from, int to) {
    double sx = 0, sy = 0, sxx = 0, sxy = 0, n = 0;
    for (int x = from; x < to; ++x) {
        sx += x;
        sy += rows[size_t(x)];
        sxx += double(x) * x;
        sxy += double(x) * rows[size_t(x)];
        ++n;
    }
    Line line;
    line.slope = (n * sxy - sx * sy) / (n * sxx - sx * sx);
    const double at0 = (sy - line.slope * sx) / n;
    for (int x = from; x < to; ++x)
        line.worst = std::max(line.worst, std::fabs(rows[size_t(x)] - (at0 + line.slope * x)));
    return line;
}

// Where a true pinhole camera 800 pixels across 60 degrees, square pixels,
// puts a point (metres: across to the right, ahead, up from the eye).
struct Pixel {
    double column, row;
};
Pixel Pinhole(double across, double ahead, double up) {
    const double focal = 400 / std::tan(Pi / 6);
    return {400 + focal * across / ahead, -focal * up / ahead};
}

// The slope (rows down a column rightward) of the right flank's silhouette
// of the cone `top` metres high with 30-degree flanks, `distance` metres
// ahead of an eye `eye` metres up: the generator whose image is the most
// nearly level (every generator's image starts at the apex's).
double TrueFlankSlope(double top, double distance, double eye) {
    const double radius = top / std::tan(Pi / 6);
    const Pixel apex = Pinhole(0, distance, top - eye);
    double least = 1e9;
    for (int k = 0; k <= 200000; ++k) {
        const double azimuth = Pi * k / 200000;  // the near half, right of the axis... and beyond
        const double across = radius * std::sin(azimuth), ahead = distance - radius * std::cos(azimuth);
        const Pixel base = Pinhole(across, ahead, -eye);
        if (base.column > apex.column)
            least = std::min(least, (base.row - apex.row) / (base.column - apex.column));
    }
    return least;
}

}  // namespace

// The cone's right flank from the side, at 1x: at the angle a true-scale
// pinhole camera shows it (within a degree; the pair's picture and the
// viewer's own factor are both a few degrees off); at 2x at twice the
// tangent, the eye's metres the same.
TEST(TrueScale, AConeSeenFromTheSideHasItsTrueSlope) {
    TempDir dir;
    const int size = 301;
    const double top = 800, mps = 10, c = (size - 1) / 2.0;
    WritePlace(dir, Cone(size, top));
    // 4 km south of the apex, the eye 200 m up, looking north.
    const double distance = 4000, eye = 200;
    const std::string camera = "--altitude --camera " + std::to_string(c) + "," + std::to_string(c + distance / mps) +
                               ",-90,0," + std::to_string(eye) + " --fine";
    const double expected = std::atan(TrueFlankSlope(top, distance, eye)) * 180 / Pi;
    EXPECT_NEAR(expected, 29.4, 0.5);  // the perspective's own few tenths of a degree
    const std::vector<int> once = Silhouette(Still(dir, camera));
    const std::vector<int> twice = Silhouette(Still(dir, camera + " --exaggeration 2"));
    ASSERT_FALSE(once.empty());
    ASSERT_FALSE(twice.empty());
    // The apex is at the middle column; the flank from 30 to 130 columns
    // right of it, well above the horizon (row 300) and the flat ground.
    const int apex = int(std::min_element(once.begin(), once.end()) - once.begin());
    EXPECT_NEAR(apex, 400, 2);
    const Line flank = FitLine(once, apex + 30, apex + 130);
    EXPECT_LT(flank.worst, 1.5);
    EXPECT_NEAR(std::atan(flank.slope) * 180 / Pi, expected, 1.0);
    const int apex2 = int(std::min_element(twice.begin(), twice.end()) - twice.begin());
    const Line flank2 = FitLine(twice, apex2 + 30, apex2 + 130);
    EXPECT_NEAR(std::atan(flank2.slope) * 180 / Pi, std::atan(2 * std::tan(expected * Pi / 180)) * 180 / Pi, 1.0);
    std::printf("the flank: %.2f degrees (true pinhole %.2f); at 2x %.2f (twice the tangent %.2f)\n",
                std::atan(flank.slope) * 180 / Pi, expected, std::atan(flank2.slope) * 180 / Pi,
                std::atan(2 * std::tan(expected * Pi / 180)) * 180 / Pi);
}

// A gentle ridge (10-degree flanks) close by at 1x: its silhouette is a
// straight line whose rows change smoothly; the same ridge in the pair's 256
// steps, drawn at the same scale, is a staircase of long flat runs.
TEST(TrueScale, AGentleSlopeShowsNoTerraces) {
    Place ridge;
    ridge.width = 300;
    ridge.height = 200;
    ridge.metresPerSample = 5;
    ridge.highest = 500;
    const double crest = 60, flank = std::tan(10 * Pi / 180);
    ridge.metres = [=](int x, int y) {
        return y > 150 ? 0.0 : std::max(0.0, crest - std::fabs(x - 150) * 5 * flank);
    };
    // The longest run of columns on one row, and the line's worst row.
    const auto terraces = [&](bool steps, int* run, double* worst) {
        TempDir dir;
        WritePlace(dir, ridge, true, steps);
        // 150 m from the ridge's end, the eye 20 m up.
        const std::vector<int> rows = Silhouette(Still(dir, "--altitude --camera 150,180,-90,0,20 --fine"));
        ASSERT_FALSE(rows.empty());
        *run = 0;
        for (int x = 420, length = 1; x < 780; ++x) {
            length = rows[size_t(x)] == rows[size_t(x) - 1] ? length + 1 : 1;
            *run = std::max(*run, length);
        }
        *worst = FitLine(rows, 420, 780).worst;
    };
    int fineRun = 0, stepsRun = 0;
    double fineWorst = 0, stepsWorst = 0;
    terraces(false, &fineRun, &fineWorst);
    terraces(true, &stepsRun, &stepsWorst);
    // The true line falls about a row every 6 columns here.
    std::printf("longest run of one row: %d columns fine, %d in 256 steps; worst row off the line %.2f and %.2f\n",
                fineRun, stepsRun, fineWorst, stepsWorst);
    EXPECT_LE(fineRun, 10);
    EXPECT_LT(fineWorst, 1.0);
    EXPECT_GT(stepsRun, 40);
    EXPECT_GT(stepsWorst, 3.0);
}

// The fine heights as the loader installs them, at 1x and at an
// exaggeration that makes fractions of every level, drawn on every march
// path to the bit of the reference renderer, by angle and by depth.
TEST(TrueScale, EveryMarchPathDrawsTheInstalledFineHeightsExactly) {
    TempDir dir;
    Place cone = Cone(257, 900);
    cone.highest = 910;
    const auto plain = cone.metres;
    cone.metres = [=](int x, int y) { return plain(x, y) + 3 * std::sin(x * 0.61) * std::cos(y * 0.37) + 3; };
    WritePlace(dir, cone);
    MapInfo info;
    FineMap fine;
    LoadPlace(dir, &info, &fine);
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    std::string error;
    for (const double exaggeration : {1.0, 2.44140625, 0.8}) {
        ASSERT_TRUE(InstallFineHeights(fine, exaggeration, &error)) << error;
        ASSERT_NE(HeightLevels, nullptr);
        EXPECT_EQ(HeightUnit, FineUnit(fine, exaggeration));
        for (const bool byDepth : {false, true}) {
            const std::vector<uint32_t> reference = ReferenceFrame(128, 250, -90, 12, 40, 800, 600, false, byDepth);
            for (const int lanes : {1, 8, 16}) {
                if (!SetMarchLanes(lanes))
                    continue;
                View view;
                view.byDepth = byDepth;
                view.eye = 40;
                const std::vector<uint32_t> drawn =
                    DrawnOver(800, 600, std::vector<uint32_t>(800 * 600, 0), {}, At(view, 128, 250, -90, 12));
                EXPECT_EQ(drawn, reference) << lanes << " lanes, exaggeration " << exaggeration << ", by depth "
                                            << byDepth << ": " << FirstDifferenceAt(drawn, reference, 800);
            }
            ResetMarchLanes();
        }
    }
}

// A damaged, missing, 8-bit or wrongly sized file is refused, naming it;
// a folder whose terrain.json names no fine heights has none (no message),
// and terrain-render --fine says so while the pair still draws.
TEST(TrueScale, TheLoaderRefusesWhatItCannotUse) {
    TempDir dir;
    WritePlace(dir, Cone(33, 100));
    MapInfo info;
    std::string error;
    ASSERT_TRUE(ReadMapInfo(dir.Path("terrain.json"), &info, &error)) << error;
    FineMap fine;
    ASSERT_TRUE(ReadFineMap(dir.Path("terrain.json"), info, 33, 33, &fine, &error)) << error;
    EXPECT_EQ(fine.levels.size(), size_t(33 * 33));
    EXPECT_EQ(fine.levels[16 * 33 + 16], 65535);
    EXPECT_FALSE(ReadFineMap(dir.Path("terrain.json"), info, 33, 34, &fine, &error));
    EXPECT_TRUE(error.empty()) << "another map's terrain.json is none of this map's: " << error;

    const std::vector<uint8_t> good = ReadBytes(dir.Path("Heightmap16.png"));
    std::vector<uint8_t> cut(good.begin(), good.begin() + long(good.size() / 2));
    std::vector<uint8_t> flipped = good;
    flipped[good.size() / 2] ^= 0x5A;
    struct Case {
        const char* what;
        std::function<void()> make;
        const char* reason;
    } cases[] = {
        {"cut short", [&] { WriteBytes(dir.Path("Heightmap16.png"), cut); }, "damaged"},
        {"a flipped byte", [&] { WriteBytes(dir.Path("Heightmap16.png"), flipped); }, "damaged"},
        {"not a PNG", [&] { WriteBytes(dir.Path("Heightmap16.png"), {'h', 'i'}); }, "not a PNG"},
        {"8-bit", [&] { WriteColourPNG(dir.Path("Heightmap16.png"), 33, 33, std::vector<uint32_t>(33 * 33)); },
         "not a 16-bit grey PNG"},
        {"another size",
         [&] {
             std::vector<uint16_t> levels(20 * 33);
             PNGImage image{dir.Path("Heightmap16.png"), 20, 33, 1, reinterpret_cast<const uint8_t*>(levels.data()), 16};
             std::string e;
             SavePNGSet({image}, &e);
         },
         "20 x 33 samples, not the height map's 33 x 33"},
        {"missing", [&] { std::remove(dir.Path("Heightmap16.png").c_str()); }, "cannot be opened"},
    };
    for (const Case& c : cases) {
        c.make();
        error.clear();
        EXPECT_FALSE(ReadFineMap(dir.Path("terrain.json"), info, 33, 33, &fine, &error)) << c.what;
        EXPECT_EQ(error.rfind(dir.Path("Heightmap16.png") + ": ", 0), 0u) << c.what << ": " << error;
        EXPECT_NE(error.find(c.reason), std::string::npos) << c.what << ": " << error;
        const Result run = RunCommand(RenderTool + " --heightmap " + Quote(dir.Path("Heightmap.png")) + " --albedo " +
                                      Quote(dir.Path("Albedo.png")) + " --fine --out " + Quote(dir.Path("f.png")));
        EXPECT_EQ(run.status, 1) << c.what << ": " << run.output;
        EXPECT_NE(run.output.find("terrain-render: " + dir.Path("Heightmap16.png") + ": "), std::string::npos)
            << run.output;
    }

    // Without the file's name in terrain.json: the pair, as before; --fine
    // says what is missing.
    TempDir old;
    WritePlace(old, Cone(33, 100), false);
    ASSERT_TRUE(ReadMapInfo(old.Path("terrain.json"), &info, &error)) << error;
    EXPECT_FALSE(ReadFineMap(old.Path("terrain.json"), info, 33, 33, &fine, &error));
    EXPECT_TRUE(error.empty()) << error;
    const std::string maps = " --heightmap " + Quote(old.Path("Heightmap.png")) + " --albedo " +
                             Quote(old.Path("Albedo.png")) + " --out " + Quote(old.Path("f.png"));
    Result run = RunCommand(RenderTool + maps + " --fine");
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find("--fine needs the fine heights: " + old.Path("terrain.json") + " names none"),
              std::string::npos)
        << run.output;
    run = RunCommand(RenderTool + maps + " --exaggeration 2");
    EXPECT_EQ(run.status, 2) << run.output;
    EXPECT_NE(run.output.find("give --fine too"), std::string::npos) << run.output;
    run = RunCommand(RenderTool + maps + " --fine --exaggeration 11");
    EXPECT_EQ(run.status, 2) << run.output;
    EXPECT_NE(run.output.find("--exaggeration wants a number from 0.5 to 10, not '11'"), std::string::npos)
        << run.output;
    EXPECT_EQ(RunCommand(RenderTool + maps).status, 0);
}

// The drone at another exaggeration: the same altitude and height above the
// ground in metres, the same clearance in metres, the same speed.
TEST(TrueScale, TheDroneKeepsItsMetresAtEveryExaggeration) {
    TempDir dir;
    WritePlace(dir, Cone(129, 600));
    MapInfo info;
    FineMap fine;
    LoadPlace(dir, &info, &fine);
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    std::string error;
    ASSERT_TRUE(InstallFineHeights(fine, 1, &error)) << error;
    Drone drone;
    drone.x = 70;
    drone.y = 60;
    const MapInfo once = FineUnits(info, fine, 1);
    drone.eye = float(StepsOfMetres(once, 900));
    const double aboveOnce = HeightAboveGround(drone) * once.metresPerStep, speedOnce = DroneSpeed(drone, false);
    EXPECT_GT(aboveOnce, 300);
    for (const double e : {2.5, 0.5, 10.0}) {
        ASSERT_TRUE(InstallFineHeights(fine, e, &error)) << error;
        RescaleDrone(&drone, e);
        const MapInfo units = FineUnits(info, fine, e);
        EXPECT_NEAR(units.metresAtStep0 + drone.eye * units.metresPerStep, 900, 1e-3) << e;
        EXPECT_NEAR(HeightAboveGround(drone) * units.metresPerStep, aboveOnce, 1e-2) << e;
        EXPECT_NEAR(DroneSpeed(drone, false), speedOnce, 1e-6 * speedOnce) << e;
        // Diving for ten seconds ends at the clearance, the same in metres.
        Drone dived = drone;
        DroneControls down;
        down.climb = -1;
        FlyDrone(&dived, down, 1);
        for (int i = 0; i < 100; ++i)
            FlyDrone(&dived, down, 1);
        EXPECT_NEAR(HeightAboveGround(dived) * units.metresPerStep, DroneClearance * once.metresPerStep,
                    1e-3 * once.metresPerStep)
            << e;
        // The ground the drone tests is the installed heights'.
        EXPECT_EQ(GroundHeight(70, 60), Height[60 * MapWidth + 70]);
    }
    // Back to 1x: where it started.
    ASSERT_TRUE(InstallFineHeights(fine, 1, &error)) << error;
    RescaleDrone(&drone, 1);
    EXPECT_NEAR(drone.eye, float(StepsOfMetres(once, 900)), 1e-3);
}
