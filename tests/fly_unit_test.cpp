// terrain-fly's drone: speeds per second whatever the frame rate, never
// under the ground, climbing, and a start that looks at the map's middle.
// And the sky and haze as its printed command carries them.
#include "aim.h"
#include "drone.h"
#include "map.h"
#include "renderer.h"
#include "sky.h"
#include "support.h"

#include <gtest/gtest.h>

#include <cmath>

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
    start.altitude = 80;
    for (const auto& c : {DroneControls{1, 0, 0, false}, DroneControls{0, -1, 0, true}, DroneControls{1, 1, 1, false}}) {
        // Within a thousandth of the way (the positions are floats, and a
        // climb's speed is integrated in steps of a fiftieth of a second).
        const Drone slow = Flown(start, c, 1.0, 1.0 / 8), fast = Flown(start, c, 1.0, 1.0 / 240);
        const double way = std::hypot(slow.x - start.x, slow.y - start.y) + std::fabs(slow.altitude - start.altitude);
        EXPECT_GT(way, 1.0);
        EXPECT_NEAR(slow.x, fast.x, 1e-3 * way);
        EXPECT_NEAR(slow.y, fast.y, 1e-3 * way);
        EXPECT_NEAR(slow.altitude, fast.altitude, 1e-3 * way);
    }
    // Forward at heading 30: along (cos 30, sin 30), at the speed for its height.
    const Drone moved = Flown(start, DroneControls{1, 0, 0, false}, 1.0, 1.0 / 60);
    const double speed = DroneSpeed(start, false);
    EXPECT_NEAR(moved.x - start.x, speed * std::cos(30 * 3.14159265358979 / 180), 1e-3);
    EXPECT_NEAR(moved.y - start.y, speed * std::sin(30 * 3.14159265358979 / 180), 1e-3);
    // Higher is faster; Shift is five times faster.
    Drone high = start;
    high.altitude = 400;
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
    d.altitude = 30;
    for (int frame = 0; frame < 600; ++frame) {
        FlyDrone(&d, DroneControls{1, 0, -1, frame % 2 == 0}, 1.0 / 30);
        ASSERT_GE(d.altitude, GroundHeight(d.x, d.y) + DroneClearance - 1e-3) << "frame " << frame;
    }
    // A long frame (the window was dragged) is no leap: at most a second.
    Drone far = d;
    FlyDrone(&far, DroneControls{1, 0, 0, false}, 1000);
    EXPECT_LE(std::hypot(far.x - d.x, far.y - d.y), 5 * DroneSpeed(far, true));
}

// The start lies over the middle of the map's southern edge, looking north
// at the map's middle from as high as lets it look there.
TEST(Drone, StartsLookingAtTheMapsMiddle) {
    ASSERT_TRUE(SetFrameSize(960, 600));
    MakeLandscapeMap(300, 200, 5);
    const Drone d = StartingDrone();
    EXPECT_FLOAT_EQ(d.x, 149.5f);
    EXPECT_FLOAT_EQ(d.y, 198.0f);  // on the map: every frame takes the fastest march
    EXPECT_FLOAT_EQ(d.heading, -90.0f);
    EXPECT_GT(d.pitch, 0.0f);  // looking down at it
    EXPECT_GT(d.altitude, GroundHeight(d.x, d.y) + 100);  // well above the ground, as steep as the middle allows
    float heading = 0, pitch = 0;
    ASSERT_TRUE(AimAt(d.x, d.y, d.altitude, 149.5, 99.5, GroundHeight(149.5f, 99.5f), &heading, &pitch));
    EXPECT_FLOAT_EQ(pitch, d.pitch);
    ASSERT_TRUE(SetFrameSize(800, 600));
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
