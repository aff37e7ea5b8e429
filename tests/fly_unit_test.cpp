// terrain-fly's drone: speeds per second whatever the frame rate, never
// under the ground, climbing, and a start that looks at the map's middle.
// And the sky and haze as its printed command carries them, and the options
// it shares with terrain-render.
#include "aim.h"
#include "drone.h"
#include "fly.h"
#include "map.h"
#include "picture.h"
#include "renderer.h"
#include "shared_options.h"
#include "sky.h"
#include "support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

// Flies `seconds` in frames of `frame` seconds.
Drone Flown(Drone drone, const DroneControls& controls, double seconds, double frame) {
    for (double t = 0; t < seconds - 1e-9; t += frame)
        FlyDrone(&drone, controls, std::min(frame, seconds - t));
    return drone;
}

}  // namespace

// The same second of flight at 8 frames a second and at 240 covers the same
// ground, forward, sideways and climbing (the speed grows with the height,
// so the climb is the hard case).
TEST(Drone, ASecondIsTheSameAtEveryFrameRate) {
    MakeMap(256, 256, [](int, int) { return 40.0f; }, [](int, int) { return 0x406020u; });
    Drone start;
    start.x = 128;
    start.y = 128;
    start.heading = 30;
    start.eye = 80;
    for (const auto& c : {DroneControls{1, 0, 0, false}, DroneControls{0, -1, 0, true}, DroneControls{1, 1, 1, false}}) {
        // Within a thousandth of the way (the positions are floats, and a
        // climb's speed is integrated in steps of a fiftieth of a second).
        const Drone slow = Flown(start, c, 1.0, 1.0 / 8), fast = Flown(start, c, 1.0, 1.0 / 240);
        const double way = std::hypot(slow.x - start.x, slow.y - start.y) + std::fabs(slow.eye - start.eye);
        EXPECT_GT(way, 1.0);
        EXPECT_NEAR(slow.x, fast.x, 1e-3 * way);
        EXPECT_NEAR(slow.y, fast.y, 1e-3 * way);
        EXPECT_NEAR(slow.eye, fast.eye, 1e-3 * way);
    }
    // Forward at heading 30: along (cos 30, sin 30), at the speed for its height.
    const Drone moved = Flown(start, DroneControls{1, 0, 0, false}, 1.0, 1.0 / 60);
    const double speed = DroneSpeed(start, false);
    EXPECT_NEAR(moved.x - start.x, speed * std::cos(30 * 3.14159265358979 / 180), 1e-3);
    EXPECT_NEAR(moved.y - start.y, speed * std::sin(30 * 3.14159265358979 / 180), 1e-3);
    // Higher is faster; Shift is five times faster.
    Drone high = start;
    high.eye = 400;
    EXPECT_GT(DroneSpeed(high, false), DroneSpeed(start, false));
    EXPECT_DOUBLE_EQ(DroneSpeed(start, true), 5 * DroneSpeed(start, false));
}

// Descending into a mountain or flying into its side never puts the eye
// under the ground: it rides DroneClearance above it.
TEST(Drone, NeverUnderTheGround) {
    MakeMap(256, 256, [](int x, int y) { return float(std::max(0.0, 200 - std::hypot(x - 128, y - 128) * 2)); },
            [](int, int) { return 0x406020u; });
    Drone d;
    d.x = 20;
    d.y = 128;
    d.heading = 0;
    d.eye = 30;
    for (int frame = 0; frame < 600; ++frame) {
        FlyDrone(&d, DroneControls{1, 0, -1, frame % 2 == 0}, 1.0 / 30);
        ASSERT_GE(d.eye, GroundHeight(d.x, d.y) + DroneClearance - 1e-3) << "frame " << frame;
    }
    // A long frame (the window was dragged) is no leap: at most a second.
    Drone far = d;
    FlyDrone(&far, DroneControls{1, 0, 0, false}, 1000);
    EXPECT_LE(std::hypot(far.x - d.x, far.y - d.y), 5 * DroneSpeed(far, true));
}

// The start lies over the middle of the map's southern edge, looking north
// at the map's middle from as high as lets it look there.
TEST(Drone, StartsLookingAtTheMapsMiddle) {
    MakeLandscapeMap(300, 200, 5);
    const Drone d = StartingDrone(960, 600);
    EXPECT_FLOAT_EQ(d.x, 149.5f);
    EXPECT_FLOAT_EQ(d.y, 198.0f);  // on the map: every frame takes the fastest march
    EXPECT_FLOAT_EQ(d.heading, -90.0f);
    EXPECT_GT(d.pitch, 0.0f);  // looking down at it
    EXPECT_GT(d.eye, GroundHeight(d.x, d.y) + 100);  // well above the ground, as steep as the middle allows
    float heading = 0, pitch = 0;
    ASSERT_TRUE(AimAt(d.x, d.y, d.eye, 149.5, 99.5, GroundHeight(149.5f, 99.5f), 960, 600, &heading, &pitch));
    EXPECT_FLOAT_EQ(pitch, d.pitch);
    // The frame's width is part of the aim: in the viewer's 800 columns a
    // row spans more height, so the same start looks down more steeply.
    EXPECT_GT(StartingDrone(800, 600).pitch, d.pitch);
}

// terrain-fly's defaults are the flying picture the page flies with: its
// sky, haze in the sky's horizon colour complete at the reach, the whole
// map's reach (0 in the options), the pinhole projection; and the view of
// it is the tools' picture: the eye at an absolute altitude, a map seen
// from outside, the sky's rows for the frame.
TEST(Drone, TerrainFlysDefaultsAreTheFlyingPicture) {
    MakeLandscapeMap(300, 200, 5);
    const Options o;
    const Picture flying = FlyingPicture();
    EXPECT_EQ(o.sky.top, flying.sky.top);
    EXPECT_EQ(o.sky.horizon, flying.sky.horizon);
    EXPECT_EQ(o.hazeOn, flying.hazeOn);
    EXPECT_EQ(o.haze.automatic, flying.haze.automatic);
    EXPECT_EQ(o.haze.distance, flying.haze.distance);
    EXPECT_EQ(o.byDepth, flying.byDepth);
    EXPECT_EQ(o.reach, 0);
    EXPECT_EQ(flying.reach, WholeMapReach());
    EXPECT_TRUE(flying.eyeAbsolute);
    std::vector<uint32_t> sky;
    const View view = PictureView(flying, 10, 20, 30, 40, 500, 64, 48, &sky);
    EXPECT_EQ(view.x, 10);
    EXPECT_EQ(view.y, 20);
    EXPECT_EQ(view.heading, 30);
    EXPECT_EQ(view.pitch, 40);
    EXPECT_EQ(view.eye, 500);
    EXPECT_TRUE(view.eyeAbsolute && view.fromOffMap && view.byDepth && view.haze);
    EXPECT_EQ(view.hazeColour, FlyingSky.horizon);
    EXPECT_EQ(view.hazeDistance, 0);
    EXPECT_EQ(view.reach, flying.reach);
    ASSERT_EQ(sky.size(), 48u);
    EXPECT_EQ(view.sky, sky.data());
    EXPECT_EQ(sky, SkyRowColours(FlyingSky, 40, 64, 48));
    // A colour given for the haze is the haze's, with its distance; none is none.
    Picture own = flying;
    own.haze = {false, 0x123456, 300};
    EXPECT_EQ(PictureView(own, 0, 0, 0, 0, 5, 64, 48, &sky).hazeColour, 0x123456u);
    EXPECT_EQ(PictureView(own, 0, 0, 0, 0, 5, 64, 48, &sky).hazeDistance, 300);
    own.hazeOn = false;
    EXPECT_FALSE(PictureView(own, 0, 0, 0, 0, 5, 64, 48, &sky).haze);
}

// The sky and haze terrain-fly prints in its command are one word each that
// reads back as what was asked for, however it was written (blanks after
// the comma, a '#', upper case, an exponent): terrain-render reads them as
// terrain-fly drew them.
TEST(FlyCommand, SkyAndHazeArePrintedAsTheyReadBack) {
    const struct {
        const char* haze;
        const char* printed;
    } hazes[] = {{"auto", "auto"},           {"auto, 500", "auto,500"},   {"#A0B0C0,2.5", "a0b0c0,2.5"},
                 {"a0b0c0, 1e3", "a0b0c0,1000"}, {"auto,0.1", "auto,0.1"}, {"auto,1000000", "auto,1000000"}};
    for (const auto& h : hazes) {
        Haze read, again;
        ASSERT_TRUE(ParseHaze(h.haze, &read)) << h.haze;
        EXPECT_EQ(HazeText(read), h.printed) << h.haze;
        ASSERT_TRUE(ParseHaze(HazeText(read), &again)) << h.haze;
        EXPECT_EQ(again.automatic, read.automatic);
        EXPECT_EQ(again.colour, read.colour);
        EXPECT_EQ(again.distance, read.distance);
    }
    for (const char* refused : {" auto", "auto,", "auto,0", "auto,1e7", "gradient:000000,ffffff", "auto;5"}) {
        Haze read;
        EXPECT_FALSE(ParseHaze(refused, &read)) << refused;
    }
    const struct {
        const char* sky;
        const char* printed;
    } skies[] = {{"#2F5F9F", "2f5f9f"}, {"gradient:2f5f9f,#DCE8F0", "gradient:2f5f9f,dce8f0"}, {"gradient:123456,123456", "123456"}};
    for (const auto& k : skies) {
        Sky read, again;
        ASSERT_TRUE(ParseSky(k.sky, &read)) << k.sky;
        EXPECT_EQ(SkyText(read), k.printed) << k.sky;
        ASSERT_TRUE(ParseSky(SkyText(read), &again));
        EXPECT_EQ(again.top, read.top);
        EXPECT_EQ(again.horizon, read.horizon);
    }
}

// The options terrain-fly shares with terrain-render, read by the one
// definition both use: each tool's own least size, --haze none and a haze
// given after it, the last value winning, and other options left alone.
TEST(SharedOptions, ReadWithEachToolsLimits) {
    long long width = 0, height = 0;
    Sky sky;
    bool hazeOn = true, byDepth = false;
    Haze haze;
    double reach = 0;
    const SharedValues values = {&width, &height, &sky, &hazeOn, &haze, &reach, &byDepth};
    const struct {
        const SharedDefaults& defaults;
        std::vector<Argument> arguments;
        std::string error;  // "" when every argument is read
    } cases[] = {
        {FlyDefaults, {{"--size", "64x48"}}, ""},
        {FlyDefaults, {{"--size", "63x48"}}, "--size wants WIDTHxHEIGHT from 64x48 to 7680x4320, not '63x48'"},
        {RenderDefaults, {{"--size", "2X2"}}, ""},
        {RenderDefaults, {{"--size", "2x1"}}, "--size wants WIDTHxHEIGHT from 2x2 to 7680x4320, not '2x1'"},
        {FlyDefaults, {{"--haze", "none"}}, ""},
        {RenderDefaults, {{"--haze", "none"}, {"--haze", "#FFeedd, 500"}}, ""},
        {FlyDefaults, {{"--haze", "none,5"}}, "--haze wants a colour RRGGBB or #RRGGBB, or auto, and optionally a "
                                              "distance in samples after a comma; or none, not 'none,5'"},
        {RenderDefaults, {{"--far", "1"}, {"--far", "1000000"}}, ""},
        {RenderDefaults, {{"--far", "1000001"}}, "--far wants a distance in samples from 1 to 1000000, not '1000001'"},
        {FlyDefaults, {{"--projection", "distance"}, {"--projection", "depth"}}, ""},
        {FlyDefaults, {{"--projection", "Depth"}}, "--projection wants distance or depth, not 'Depth'"},
        {FlyDefaults, {{"--sky", "gradient:000000,#FFFFFF"}}, ""},
        {FlyDefaults, {{"--sky", "none"}}, "--sky wants a colour RRGGBB or #RRGGBB, or gradient:TOP,HORIZON, not 'none'"},
    };
    for (const auto& c : cases) {
        std::string error;
        for (const Argument& a : c.arguments) {
            if (error.empty()) {
                EXPECT_TRUE(TakeSharedOption(a, c.defaults, values, &error)) << a.name;
            }
        }
        EXPECT_EQ(error, c.error);
    }
    // What the accepted cases left, the last of each winning.
    EXPECT_EQ(width, 2);
    EXPECT_EQ(height, 2);
    EXPECT_TRUE(hazeOn);
    EXPECT_FALSE(haze.automatic);
    EXPECT_EQ(haze.colour, 0xffeeddu);
    EXPECT_EQ(haze.distance, 500);
    EXPECT_EQ(reach, 1000000);
    EXPECT_TRUE(byDepth);
    EXPECT_EQ(sky.top, 0x000000u);
    EXPECT_EQ(sky.horizon, 0xffffffu);
    std::string error;
    EXPECT_FALSE(TakeSharedOption({"--scale", "2"}, FlyDefaults, values, &error));
    EXPECT_TRUE(TakeSharedOption({"--haze", "none"}, FlyDefaults, values, &error));
    EXPECT_FALSE(hazeOn);
    EXPECT_EQ(error, "");
}

// The help entries fit 92 columns, their text starting at column 21 or two
// spaces after a long option, long words never split.
TEST(SharedOptions, HelpEntriesAreWrapped) {
    for (const SharedDefaults* d : {&RenderDefaults, &FlyDefaults}) {
        const std::string help = SharedOptionsHelp(*d);
        size_t lines = 0;
        for (size_t at = 0; at < help.size(); ++lines) {
            const size_t end = help.find('\n', at);
            ASSERT_NE(end, std::string::npos);
            const std::string line = help.substr(at, end - at);
            EXPECT_LE(line.size(), 92u) << line;
            EXPECT_TRUE(line.compare(0, 4, "  --") == 0 || line.find_first_not_of(' ') == 20) << line;
            at = end + 1;
        }
        EXPECT_GE(lines, 5u);
    }
    EXPECT_EQ(HelpEntry("--a-very-long-option VALUE", "text"), "  --a-very-long-option VALUE  text\n");
    EXPECT_EQ(HelpEntry("--x X", std::string(80, 'a') + " b"),
              "  --x X             " + std::string(80, 'a') + "\n                    b\n");
}

// The defaults terrain-fly's help states are the ones it flies with.
TEST(SharedOptions, FlysHelpStatesItsDefaults) {
    const Options o;
    Sky sky;
    ASSERT_TRUE(ParseSky(FlyDefaults.sky, &sky));
    EXPECT_EQ(o.sky.top, sky.top);
    EXPECT_EQ(o.sky.horizon, sky.horizon);
    Haze haze;
    ASSERT_TRUE(ParseHaze(FlyDefaults.haze, &haze));
    EXPECT_TRUE(o.hazeOn);
    EXPECT_EQ(HazeText(o.haze), HazeText(haze));
    EXPECT_EQ(o.haze.automatic, haze.automatic);
    EXPECT_EQ(std::to_string(o.width) + "x" + std::to_string(o.height), FlyDefaults.size);
    EXPECT_EQ(o.byDepth, std::string(FlyDefaults.projection) == "depth");
    EXPECT_EQ(o.reach, 0);  // the whole map
}
