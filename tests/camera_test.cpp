// The frame loop's camera moves: walking, turning and tilting, and keeping
// the camera where the renderer's first samples lie on the map.
#include "frame.h"
#include "support.h"

#include <gtest/gtest.h>

// The step is taken in double from the single-precision angle in radians;
// off the axes a float sin / cos would land on other floats.
TEST(Camera, WalkHalfASampleAlongTheHeading) {
    struct Case {
        float startX, startY, angle;
        int walk;
        float x, y;
    } cases[] = {
        {500, 500, 0, 1, 500.5f, 500},  {500, 500, 90, 1, 500, 500.5f},  {500, 500, 180, 1, 499.5f, 500},
        {500, 500, 0, -1, 499.5f, 500}, {500, 500, 90, -1, 500, 499.5f}, {500, 500, 180, -1, 500.5f, 500},
        {500, 500, 0, 0, 500, 500},  // both arrows held
        {1, 1, 5, 1, 1.4980973f, 1.04357791f},
        {3.25f, 3.25f, 45, 1, 3.60355353f, 3.6035533f},
    };
    for (const Case& c : cases) {
        float x = c.startX, y = c.startY;
        WalkCamera(&x, &y, c.angle, c.walk);
        EXPECT_EQ(x, c.x) << c.startX << "," << c.startY << " at " << c.angle << " walk " << c.walk;
        EXPECT_EQ(y, c.y) << c.startX << "," << c.startY << " at " << c.angle << " walk " << c.walk;
    }
}

TEST(Camera, PitchIsClampedWithoutStoredExcess) {
    float angle = 0, pitch = 80;
    TurnCamera(&angle, &pitch, 0, 40);
    EXPECT_EQ(pitch, 90.0f);
    TurnCamera(&angle, &pitch, 0, -10);
    EXPECT_EQ(pitch, 80.0f);
    pitch = -80;
    TurnCamera(&angle, &pitch, 0, -40);
    EXPECT_EQ(pitch, -90.0f);
    TurnCamera(&angle, &pitch, 0, 10);
    EXPECT_EQ(pitch, -80.0f);
}

TEST(Camera, HeadingIsNeverWrapped) {
    float angle = 0, pitch = 0;
    for (int i = 0; i < 36; ++i)
        TurnCamera(&angle, &pitch, 10, 0);
    EXPECT_EQ(angle, 360.0f);
    TurnCamera(&angle, &pitch, -400, 0);
    EXPECT_EQ(angle, -40.0f);
    EXPECT_EQ(pitch, 0.0f);
}

TEST(Camera, KeptOnTheMapSlidingAlongEdges) {
    SetMap(100, 50, std::vector<float>(5000, 0), std::vector<uint32_t>(5000, 0));
    struct Case {
        float x, y, keptX, keptY;
    } cases[] = {
        {500, 500, 97, 47}, {50, 20, 50, 20}, {0.5f, 20, 1, 20}, {-30, -30, 1, 1},
        {97, 47, 97, 47},   {97.25f, 10, 97, 10},  // sliding: y is kept
    };
    for (const Case& c : cases) {
        float x = c.x, y = c.y;
        KeepCameraOnMap(&x, &y);
        EXPECT_EQ(x, c.keptX) << c.x << "," << c.y;
        EXPECT_EQ(y, c.keptY) << c.x << "," << c.y;
    }
    // Walking into the right edge at a slant still moves along it.
    float x = 97, y = 10;
    WalkCamera(&x, &y, 45, 1);
    KeepCameraOnMap(&x, &y);
    EXPECT_EQ(x, 97.0f);
    EXPECT_GT(y, 10.3f);
    // A map too narrow for the range: the middle.
    SetMap(3, 2, std::vector<float>(6, 0), std::vector<uint32_t>(6, 0));
    x = 500, y = 500;
    KeepCameraOnMap(&x, &y);
    EXPECT_EQ(x, 1.0f);
    EXPECT_EQ(y, 0.5f);
}
