// terrain-render's view beyond the viewer's: a longer reach (--far), haze,
// an eye at a fixed altitude, a camera aimed at a point, antialiasing, and a
// camera placed in degrees and metres on an imported map. Each on small maps
// the test writes; the default frames are checked against the reference
// renderer elsewhere (and here, unchanged by the new options' defaults).
#include "commands.h"
#include "support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <sys/stat.h>

namespace {

const std::string Render = TERRAIN_RENDER;

// A map pair in `dir`: heights (0..255) and colours as functions of (x, y).
void WriteMaps(const TempDir& dir, int w, int h, const std::function<int(int, int)>& height,
               const std::function<uint32_t(int, int)>& colour) {
    std::vector<uint32_t> heights, colours;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            heights.push_back(uint32_t(std::clamp(height(x, y), 0, 255)));
            colours.push_back(colour(x, y));
        }
    WriteColourPNG(dir.Path("Heightmap.png"), w, h, heights);
    WriteColourPNG(dir.Path("Albedo.png"), w, h, colours);
}

std::vector<uint32_t> Frame(const TempDir& dir, const std::string& args, int* width = nullptr,
                            int* height = nullptr) {
    const std::string out = dir.Path("frame.png");
    std::remove(out.c_str());
    const Result run = RunCommand(Render + " --heightmap " + Quote(dir.Path("Heightmap.png")) + " --albedo " +
                                  Quote(dir.Path("Albedo.png")) + " " + args + " --out " + Quote(out));
    EXPECT_EQ(run.status, 0) << args << "\n" << run.output;
    if (run.status != 0)
        return {};
    return LoadFrame(out, width, height);
}

// Rows filled above the bottom row in column x of an 800-wide frame (the
// first row from the bottom up that is the background ends the count).
int FilledRows(const std::vector<uint32_t>& frame, int x, uint32_t background = 0) {
    int rows = 0;
    for (int y = 599; y >= 0 && frame[size_t(y) * 800 + size_t(x)] != background; --y)
        ++rows;
    return rows;
}

}  // namespace

// A tower 1,100 samples away is beyond the viewer's reach: drawn with
// --far 2000 and not without; --far 1000 (the default) changes nothing.
TEST(RenderView, FarReachesBeyondTheViewersThousandSamples) {
    TempDir dir;
    WriteMaps(dir, 1400, 64, [](int x, int y) { return x >= 1200 && x < 1210 && y >= 27 && y < 37 ? 250 : 0; },
              [](int, int) { return 0xC08040u; });
    const std::string camera = "--camera 100,32,0,0";
    const std::vector<uint32_t> plain = Frame(dir, camera), same = Frame(dir, camera + " --far 1000"),
                                far = Frame(dir, camera + " --far 2000");
    EXPECT_EQ(plain, same);
    EXPECT_EQ(FilledRows(plain, 400), 0);
    EXPECT_GT(FilledRows(far, 400), 50);
}

// Haze: on flat ground seen from above, colours move toward the haze colour
// as the rows recede (monotonically, a channel at a time), the nearest rows
// (within a tenth of the haze's distance) keep their colour, and the
// farthest come close to the haze.
TEST(RenderView, HazeGrowsWithDistanceAndSparesTheNearRows) {
    TempDir dir;
    WriteMaps(dir, 1200, 1200, [](int, int) { return 0; }, [](int, int) { return 0x306020u; });
    const std::string camera = "--camera 600,600,0,10";
    const std::vector<uint32_t> plain = Frame(dir, camera), hazed = Frame(dir, camera + " --haze F0F0F0,500");
    ASSERT_EQ(plain.size(), hazed.size());
    for (int y = 599; y > 590; --y)
        EXPECT_EQ(hazed[size_t(y) * 800 + 400], plain[size_t(y) * 800 + 400]) << "row " << y;
    int previous = -1, rows = 0;
    for (int y = 599; y >= 0 && plain[size_t(y) * 800 + 400] != 0; --y, ++rows) {
        const int red = int((hazed[size_t(y) * 800 + 400] >> 16) & 0xFF);
        EXPECT_GE(red, previous) << "row " << y;
        previous = red;
    }
    EXPECT_GT(rows, 100);
    EXPECT_GT(previous, 0xE0);
    // Without a distance the haze is complete at the march's reach.
    const std::vector<uint32_t> reach = Frame(dir, camera + " --haze 101010");
    EXPECT_NE(reach, plain);
}

// An orbit at a fixed altitude over rough ground: the far wall behind the
// orbit's centre stays on one row in every frame; the eye that follows the
// ground (the default) moves it up and down.
TEST(RenderView, AltitudeHoldsTheSkylineStill) {
    TempDir dir;
    WriteMaps(
        dir, 512, 512,
        [](int x, int y) {
            const double r = std::hypot(x - 256, y - 256);
            if (r >= 200 && r < 220)
                return 250;  // a ring wall
            return r < 150 ? int(40 + 40 * std::sin(x * 0.37) * std::cos(y * 0.29)) : 0;  // rough ground
        },
        [](int, int) { return 0x808080u; });
    const auto skyline = [&](const std::string& orbit) {
        const std::string frames = dir.Path("f/");
        RunCommand("rm -rf " + Quote(frames));
        const Result run = RunCommand(Render + " --heightmap " + Quote(dir.Path("Heightmap.png")) + " --albedo " +
                                      Quote(dir.Path("Albedo.png")) + " " + orbit + " --fps 2 --video " +
                                      Quote(frames));
        EXPECT_EQ(run.status, 0) << run.output;
        std::vector<int> rows;
        for (int i = 0; i < 16; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "frame-%05d.png", i);
            rows.push_back(FilledRows(LoadFrame(frames + name), 400));
        }
        return *std::max_element(rows.begin(), rows.end()) - *std::min_element(rows.begin(), rows.end());
    };
    EXPECT_LE(skyline("--orbit 256,256,100,8,0,125 --altitude"), 1);
    EXPECT_GT(skyline("--orbit 256,256,100,8,0,45"), 10);
}

// --look-at puts the point in the frame's middle column and middle row: the
// top of a thin pillar, seen from above it or below it.
TEST(RenderView, LookAtPutsThePointInTheMiddle) {
    TempDir dir;
    WriteMaps(dir, 600, 600, [](int x, int y) { return x >= 399 && x <= 401 && y >= 299 && y <= 301 ? 120 : 0; },
              [](int, int) { return 0xFFFFFFu; });
    for (const char* eye : {"60", "160"}) {
        const std::vector<uint32_t> frame =
            Frame(dir, std::string("--camera 100,150,0,0,") + eye + " --altitude --look-at 400,300,120");
        ASSERT_EQ(frame.size(), 800u * 600u);
        // The pillar's columns, and its top in the middle one.
        int left = 800, right = -1;
        for (int x = 0; x < 800; ++x)
            for (int y = 0; y < 600; ++y)
                if (frame[size_t(y) * 800 + size_t(x)] != 0 && y < 590) {
                    left = std::min(left, x);
                    right = std::max(right, x);
                }
        ASSERT_GE(right, left) << eye;
        EXPECT_NEAR((left + right) / 2.0, 400, 2) << eye;
        int top = 600;
        for (int y = 0; y < 600; ++y)
            if (frame[size_t(y) * 800 + 400] != 0) {
                top = y;
                break;
            }
        EXPECT_NEAR(top, 300, 3) << eye;
    }
}

// Path keyframes that each give a point to look at ("at TX TY TZ") aim
// every frame of the flight at it, between the keyframes too; a point on
// some keyframes only, or given both ways, is refused.
TEST(RenderView, PathKeyframesLookAtTheirPoint) {
    TempDir dir;
    WriteMaps(dir, 600, 600, [](int x, int y) { return x >= 399 && x <= 401 && y >= 299 && y <= 301 ? 120 : 0; },
              [](int, int) { return 0xFFFFFFu; });
    std::ofstream(dir.Path("path.txt")) << "0 100 150 0 0 60 at 400 300 120\n"
                                           "2 150 500 0 0 90 at 400 300 120\n";
    std::ofstream(dir.Path("some.txt")) << "0 100 150 0 0 60 at 400 300 120\n2 150 500 0 0 90\n";
    const std::string maps = Render + " --heightmap " + Quote(dir.Path("Heightmap.png")) + " --albedo " +
                             Quote(dir.Path("Albedo.png"));
    const Result run = RunCommand(maps + " --path " + Quote(dir.Path("path.txt")) + " --fps 2 --altitude --video " +
                                  Quote(dir.Path("f/")));
    ASSERT_EQ(run.status, 0) << run.output;
    for (const char* name : {"frame-00000.png", "frame-00001.png", "frame-00003.png", "frame-00004.png"}) {
        const std::vector<uint32_t> frame = LoadFrame(dir.Path(std::string("f/") + name));
        int top = 600;
        for (int y = 0; y < 600 && top == 600; ++y)
            if (frame[size_t(y) * 800 + 400] != 0)
                top = y;
        EXPECT_NEAR(top, 300, 3) << name;
    }
    const Result some = RunCommand(maps + " --path " + Quote(dir.Path("some.txt")) + " --video " +
                                   Quote(dir.Path("g/")));
    EXPECT_EQ(some.status, 2) << some.output;
    EXPECT_NE(some.output.find("some.txt:2: a point to look at ('at TX TY [TZ]') on every keyframe or on none"),
              std::string::npos)
        << some.output;
    const Result both = RunCommand(maps + " --path " + Quote(dir.Path("path.txt")) +
                                   " --altitude --look-at 1,1 --video " + Quote(dir.Path("h/")));
    EXPECT_EQ(both.status, 2) << both.output;
}

// --antialias 2 at 400x300 is the 800x600 frame averaged over 2 x 2 blocks,
// each channel rounded; --antialias 1 is the plain frame.
TEST(RenderView, AntialiasedFrameIsTheMeanOfItsBlocks) {
    const TempDir& maps = SampleMaps();
    const std::string camera = "--camera 300,320,20,8";
    TempDir dir;
    RunCommand("cp " + Quote(maps.Path("Heightmap.png")) + " " + Quote(maps.Path("Albedo.png")) + " " +
               Quote(dir.path()));
    const std::vector<uint32_t> big = Frame(dir, camera);
    EXPECT_EQ(Frame(dir, camera + " --antialias 1"), big);
    int w = 0, h = 0;
    const std::vector<uint32_t> small = Frame(dir, camera + " --size 400x300 --antialias 2", &w, &h);
    ASSERT_EQ(w, 400);
    ASSERT_EQ(h, 300);
    for (int y = 0; y < 300; ++y)
        for (int x = 0; x < 400; ++x) {
            uint32_t expected = 0;
            for (int shift : {16, 8, 0}) {
                uint32_t sum = 0;
                for (int j = 0; j < 2; ++j)
                    for (int i = 0; i < 2; ++i)
                        sum += (big[size_t(2 * y + j) * 800 + size_t(2 * x + i)] >> shift) & 0xFF;
                expected |= ((sum + 2) / 4) << shift;
            }
            ASSERT_EQ(small[size_t(y) * 400 + size_t(x)], expected) << x << "," << y;
        }
    const Result tooLarge = RunCommand(Render + " --size 4000x3000 --antialias 2");
    EXPECT_EQ(tooLarge.status, 2) << tooLarge.output;
    EXPECT_NE(tooLarge.output.find("beyond the largest frame"), std::string::npos) << tooLarge.output;
}

// With the map's terrain.json (as terrain-import writes it), --camera-geo
// places the camera by latitude, longitude and metres, facing a compass
// bearing: the same frame as --camera at the matching sample, heading and
// height in steps. Without the file it is refused.
TEST(RenderView, CameraInDegreesAndMetres) {
    TempDir dir;
    WriteMaps(dir, 201, 101, [](int x, int y) { return int(60 + 50 * std::sin(x * 0.05) * std::cos(y * 0.07)); },
              [](int x, int y) { return uint32_t(0x204000 + x * 256 + y); });
    // 0.001 degrees a sample from 46.1 N, 7.0 E; 10 m a step from 500 m.
    std::ofstream(dir.Path("terrain.json"))
        << "{\n  \"format\": \"terrain-viewer map 1\",\n  \"width\": 201,\n  \"height\": 101,\n"
           "  \"metres_per_sample\": 111.2,\n  \"metres_per_step\": 10,\n  \"metres_at_step_0\": 500,\n"
           "  \"north_west\": [46.1, 7.0],\n  \"north_east\": [46.1, 7.2],\n"
           "  \"south_west\": [46.0, 7.0],\n  \"south_east\": [46.0, 7.2]\n}\n";
    const std::vector<uint32_t> geo = Frame(dir, "--camera-geo 46.05,7.02,2000,0,10");
    const std::vector<uint32_t> samples = Frame(dir, "--camera 20,50,-90,10,2000 --altitude");
    ASSERT_EQ(geo.size(), samples.size());
    long differ = 0;
    for (size_t i = 0; i < geo.size(); ++i)
        differ += geo[i] != samples[i];
    EXPECT_LT(differ, long(geo.size() / 1000)) << differ << " pixels differ";
    // --altitude heights are metres with the file (2000 m is step 150),
    // height steps without it.
    const std::vector<uint32_t> metres = Frame(dir, "--camera 20,50,-90,10,2000 --altitude --look-at 150,50,2000");
    std::remove(dir.Path("terrain.json").c_str());
    EXPECT_EQ(Frame(dir, "--camera 20,50,-90,10,150 --altitude --look-at 150,50,150"), metres);
    const Result refused = RunCommand(Render + " --heightmap " + Quote(dir.Path("Heightmap.png")) + " --albedo " +
                                      Quote(dir.Path("Albedo.png")) + " --camera-geo 46.05,7.02,2000,0,10");
    EXPECT_EQ(refused.status, 1) << refused.output;
    EXPECT_NE(refused.output.find("terrain.json is missing (terrain-import writes it)"), std::string::npos)
        << refused.output;
}

// A terrain.json is read only when it is a file whose figures a real map
// could have: a FIFO in its place is refused at once (never read, which
// would block), figures far beyond any terrain are refused as damaged, and
// one describing a map of another size is said to be so.
TEST(RenderView, MapUnitsAreCheckedBeforeUse) {
    TempDir dir;
    WriteMaps(dir, 201, 101, [](int x, int) { return 60 + x % 50; }, [](int, int) { return 0x406020u; });
    const std::string json = dir.Path("terrain.json");
    const auto file = [&](const std::string& perSample, const std::string& perStep, const std::string& atStep0,
                          int width) {
        std::remove(json.c_str());
        std::ofstream(json) << "{\n  \"format\": \"terrain-viewer map 1\",\n  \"width\": " << width
                            << ",\n  \"height\": 101,\n  \"metres_per_sample\": " << perSample
                            << ",\n  \"metres_per_step\": " << perStep << ",\n  \"metres_at_step_0\": " << atStep0
                            << ",\n  \"north_west\": [46.1, 7.0],\n  \"north_east\": [46.1, 7.2],\n"
                               "  \"south_west\": [46.0, 7.0],\n  \"south_east\": [46.0, 7.2]\n}\n";
    };
    const std::string geo = Render + " --heightmap " + Quote(dir.Path("Heightmap.png")) + " --albedo " +
                            Quote(dir.Path("Albedo.png")) + " --camera-geo 46.05,7.02,2000,0,10 --out " +
                            Quote(dir.Path("frame.png"));
    const struct {
        const char* what;
        const char* perSample;
        const char* perStep;
        const char* atStep0;
        int width;
        int status;
        const char* said;
    } cases[] = {
        {"tiny metres per step", "111.2", "1e-300", "500", 201, 1, "damaged"},
        {"heights beyond any terrain", "111.2", "10", "1e308", 201, 1, "damaged"},
        {"tiny samples", "1e-300", "10", "500", 201, 1, "damaged"},
        {"another map's file", "111.2", "10", "500", 300, 1, "describes another map"},
        {"a sound file", "111.2", "10", "500", 201, 0, ""},
    };
    for (const auto& c : cases) {
        file(c.perSample, c.perStep, c.atStep0, c.width);
        const Result run = RunCommand(geo);
        EXPECT_EQ(run.status, c.status) << c.what << ": " << run.output;
        EXPECT_NE(run.output.find(c.said), std::string::npos) << c.what << ": " << run.output;
    }
    std::remove(json.c_str());
    ASSERT_EQ(mkfifo(json.c_str(), 0644), 0);
    const Result fifo = RunCommand("timeout 20 " + Render + " --heightmap " + Quote(dir.Path("Heightmap.png")) +
                                   " --albedo " + Quote(dir.Path("Albedo.png")) + " --out " +
                                   Quote(dir.Path("frame.png")));
    EXPECT_EQ(fifo.status, 1) << fifo.output;
    EXPECT_NE(fifo.output.find("terrain.json"), std::string::npos) << fifo.output;
}

// A camera off the map sees it from outside (a flight may arrive from
// there); one under the ground is refused for a still, said for a flight;
// a frame with no ground in view says so.
TEST(RenderView, CamerasOffTheMapOrUnderTheGround) {
    TempDir dir;
    WriteMaps(dir, 128, 128, [](int x, int y) { return 100 + (x * 7 + y * 3) % 50; },
              [](int, int) { return 0x406020u; });
    const std::string maps = Render + " --heightmap " + Quote(dir.Path("Heightmap.png")) + " --albedo " +
                             Quote(dir.Path("Albedo.png")) + " --sky 87ceeb";
    const Result outside = RunCommand(maps + " --camera -60,64,0,20,200 --altitude --out " + Quote(dir.Path("o.png")));
    ASSERT_EQ(outside.status, 0) << outside.output;
    EXPECT_EQ(outside.output.find("no ground"), std::string::npos) << outside.output;
    const std::vector<uint32_t> frame = LoadFrame(dir.Path("o.png"), nullptr, nullptr);
    const long ground =
        std::count_if(frame.begin(), frame.end(), [](uint32_t p) { return (p & 0xFFFFFFu) != 0x87CEEBu; });
    EXPECT_GT(ground, 20000) << "the map is seen from outside";

    const Result away = RunCommand(maps + " --camera -60,64,180,20,200 --altitude --out " + Quote(dir.Path("a.png")));
    EXPECT_EQ(away.status, 0) << away.output;
    EXPECT_NE(away.output.find("no ground is in view"), std::string::npos) << away.output;

    const Result under = RunCommand(maps + " --camera 64,64,0,0,20 --altitude --out " + Quote(dir.Path("u.png")));
    EXPECT_EQ(under.status, 1) << under.output;
    EXPECT_NE(under.output.find("under the ground"), std::string::npos) << under.output;
    EXPECT_FALSE(std::ifstream(dir.Path("u.png")).good());

    std::ofstream(dir.Path("path.txt")) << "0 64 64 0 0 20\n1 64 64 90 0 300\n";
    const Result flight = RunCommand(maps + " --path " + Quote(dir.Path("path.txt")) + " --altitude --fps 4 --video " +
                                     Quote(dir.Path("frames") + "/"));
    EXPECT_EQ(flight.status, 0) << flight.output;
    EXPECT_NE(flight.output.find("under the ground"), std::string::npos) << flight.output;
}
