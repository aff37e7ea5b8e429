// Renderer: colour sampling to the bit, the march's bookkeeping, the strip
// renderer, and whole frames against the reference renderer.
#include "frame.h"
#include "graphics.h"
#include "map.h"
#include "march/plan.h"
#include "reference_renderer.h"
#include "renderer.h"
#include "support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <iterator>

#include <cmath>

namespace {

constexpr uint32_t Sentinel = 0x00ABCDEFu;

class Renderer : public ::testing::Test {
protected:
    void SetUp() override {
        UseOffscreenBackBuffer();
        ClearBackBuffer(Sentinel);
    }
    // A test that fails inside a loop over the march paths returns before
    // its own reset: the next test starts on the widest path all the same.
    void TearDown() override { ResetMarchLanes(); }
    // Rows of the column that differ from the sentinel, top to bottom.
    static std::vector<int> WrittenRows(int column) {
        std::vector<int> rows;
        for (int y = 0; y < 600; ++y)
            if (ReadPixel(BackBuffer, column, y) != Sentinel)
                rows.push_back(y);
        return rows;
    }
};

std::vector<uint32_t> LibraryFrame(float x, float y, float angle, float pitch) {
    ClearBackBuffer(0);
    DrawFrame(x, y, angle, pitch);
    return CaptureFrame();
}

// The view's 800 x 600 frame, drawn into BackBuffer on black.
std::vector<uint32_t> LibraryFrame(const View& view) {
    ClearBackBuffer(0);
    DrawFrame(view, BackBuffer);
    return CaptureFrame();
}

// Index and values of the first pixel where two frames differ, for messages.
std::string FirstDifference(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i])
            return "pixel (" + std::to_string(i % 800) + ", " + std::to_string(i / 800) + "): " +
                   std::to_string(a[i]) + " vs " + std::to_string(b[i]);
    return "none";
}

}  // namespace

TEST(ColourSampling, ColorMultAndLerpEdgeCases) {
    // Left column blue 255, right column blue 0 (a third row and column so
    // that (1, 1) is inside the sampling range).
    SetMap(3, 3, std::vector<float>(9, 0),
           {0xFF0000FFu, 0x00000000u, 0x0u, 0x000000FFu, 0x00000000u, 0x0u, 0x0u, 0x0u, 0x0u});
    struct Case {
        const char* what;
        uint32_t got;
        uint32_t expected;
    } cases[] = {
        {"factor 1 clears the top byte", ColorMult(0xFF123456u, 1.0f), 0x00123456u},
        {"factor 0 gives black", ColorMult(0x00FFFFFFu, 0.0f), 0u},
        {"white x 0.5 truncates to 127", ColorMult(0x00FFFFFFu, 0.5f), 0x007F7F7Fu},
        {"whole position gives the sample, top byte cleared", Lerp(0, 0, TerrainColor), 0x000000FFu},
        {"whole position (1, 1)", Lerp(1, 1, TerrainColor), 0u},
        {"halfway along x truncates: 127, not 128", Lerp(0.5f, 0, TerrainColor), 0x0000007Fu},
        {"rows blend first: 127 * 0.75 + 127 * 0.25 = 95 + 31 = 126", Lerp(0.5f, 0.25f, TerrainColor), 126u},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.got, c.expected) << c.what;
}

// Weights below 1 stay in double: 1 - fx is not exact in float for tiny x.
TEST(ColourSampling, WeightsForSmallCoordinatesAreNotRoundedToFloat) {
    SetMap(2, 2, {0, 0, 0, 0}, {0x000000FFu, 0x000000FFu, 0x000000FFu, 0x000000FFu});
    // 255 * (1 - 1e-9) + 255 * 1e-9 truncated per term: 254 + 0.
    EXPECT_EQ(Lerp(1e-9f, 0, TerrainColor), 254u);
}

TEST(HeightSampling, BilinearInDoubleRoundedToFloat) {
    SetMap(3, 3, {0, 10, 20, 100, 110, 120, 0, 0, 0}, std::vector<uint32_t>(9, 0));
    EXPECT_EQ(HeightSample(0, 0), 0.0f);
    EXPECT_EQ(HeightSample(1, 0), 10.0f);
    EXPECT_EQ(HeightSample(0.5f, 0.5f), 55.0f);
    EXPECT_EQ(HeightSample(1.25f, 0.75f), 87.5f);
    EXPECT_EQ(HeightSample(1, 1), 110.0f);
    // The weights 1 - fx and 1 - fy stay in double: blended with float
    // weights (or in float throughout) this gives 31.8899994.
    SetMap(2, 2, {0, 255, 77, 201}, std::vector<uint32_t>(4, 0));
    EXPECT_EQ(HeightSample(0.1f, 0.1f), 31.8900013f);
}

TEST(HeightSampling, GroundHeightOffTheMapUsesTheNearestPoint) {
    SetMap(3, 2, {0, 10, 20, 100, 110, 120}, std::vector<uint32_t>(6, 0));
    EXPECT_EQ(GroundHeight(0.5f, 0.5f), HeightSample(0.5f, 0.5f));
    EXPECT_EQ(GroundHeight(-50, -3), 0.0f);
    EXPECT_EQ(GroundHeight(2, 1), 120.0f);  // the last sample, reached from the cell before
    EXPECT_EQ(GroundHeight(1e6f, 0.5f), 70.0f);
    EXPECT_EQ(GroundHeight(1.5f, 9), 115.0f);
    EXPECT_EQ(GroundHeight(NAN, NAN), 0.0f);
}

// The first sample lies at start + direction, at a distance of one first step.
TEST_F(Renderer, FirstSampleIsOneDirectionAheadAtTheFirstStep) {
    // Flat ground at 0; colour encodes x in blue.
    MakeMap(20, 3, [](int, int) { return 0.0f; }, [](int x, int) { return uint32_t(x); });
    // Eye 0.3 below the ground: with distance 1, (0 + 0.3) / (1 * 0.003) = 100 rows.
    Raymarch(10, 1, 1, 0, 5, 1000, 1.0f, -0.3f, 0);
    const std::vector<int> rows = WrittenRows(5);
    ASSERT_EQ(rows.size(), 100u);
    EXPECT_EQ(rows.front(), 500);
    EXPECT_EQ(rows.back(), 599);
    EXPECT_EQ(ReadPixel(BackBuffer, 5, 599), 11u);  // the colour at (11, 1)
}

// The second sample: position + grown step (0.201), distance + the old step (0.4).
TEST_F(Renderer, SecondSampleUsesGrownStepForPositionAndOldStepForDistance) {
    // Ground 0 up to x = 11, then rising 2 per sample: h(11.201) = 0.402.
    MakeMap(20, 3, [](int x, int) { return x <= 11 ? 0.0f : 2.0f * float(x - 11); },
            [](int x, int) { return uint32_t(x * 20); });
    // First sample at (11, 1): 0.3 / (0.2 * 0.003) = 500 rows, 599 up to 100.
    // Second: 0.702 / (0.4 * 0.003) = 585 rows, so rows 99 up to 15 (583 with
    // either bookkeeping swapped). Later samples fill the rest.
    Raymarch(10, 1, 1, 0, 7, 1000, 0.2f, -0.3f, 0);
    const uint32_t second = Lerp(11.201f, 1, TerrainColor);
    ASSERT_NE(second, 220u);
    EXPECT_EQ(ReadPixel(BackBuffer, 7, 100), 220u);
    EXPECT_EQ(ReadPixel(BackBuffer, 7, 99), second);
    EXPECT_EQ(ReadPixel(BackBuffer, 7, 15), second);
    EXPECT_NE(ReadPixel(BackBuffer, 7, 14), second);
}

TEST_F(Renderer, PositionOnTheLastCellIsSampledAndBeyondEndsTheColumn) {
    // 13 samples wide: positions up to x = 11 exactly are sampled.
    MakeMap(13, 3, [](int x, int) { return x == 11 || x == 12 ? 200.0f : 0.0f; }, [](int, int) { return 0x00FF00u; });
    const float p1 = 11.0f - 0.201f;
    ASSERT_EQ(p1 + 0.201f, 11.0f);
    const float start = p1 - 1;
    ASSERT_EQ(start + 1, p1);
    // Eye 170 hides the first sample (height 159.8); the second, exactly at
    // x = 11 with height 200, fills the column.
    Raymarch(start, 1, 1, 0, 3, 1000, 0.2f, 170, 0);
    EXPECT_EQ(WrittenRows(3).size(), 599u);
    // Starting one float further on, the second position lies beyond 11.
    Raymarch(std::nextafter(start, 100.0f), 1, 1, 0, 4, 1000, 0.2f, 170, 0);
    EXPECT_TRUE(WrittenRows(4).empty());
    // A first position off the map ends the column at once.
    Raymarch(11.5f, 1, 1, 0, 6, 1000, 0.2f, -500, 0);
    Raymarch(-2.5f, 1, 1, 0, 8, 1000, 0.2f, -500, 0);
    EXPECT_TRUE(WrittenRows(6).empty());
    EXPECT_TRUE(WrittenRows(8).empty());
}

// The vector march tests a lane against the last cell itself once the
// samples SamplesInside vouches for are behind it: a lane whose second sample
// lands exactly on x = MapWidth - 2 (or y = MapHeight - 2) must still draw it.
// The eye (about 56) hides the first sample (about 52); the second, at height
// 65, fills column 400, which looks exactly along the axis. (At heading 90
// the x component is a little above 0, so the camera stands off the map's
// last column there.)
TEST_F(Renderer, LanesSampleAPositionExactlyOnTheLastCell) {
    const auto heightAt = [](int d) { return d == 9 ? 255.0f : d == 10 ? 0.0f : d >= 11 ? 65.0f : 0.0f; };
    const float along = (11.0f - 0.201f) - 1;
    ASSERT_EQ(along + 1 + 0.201f, 11.0f);
    struct Case {
        const char* edge;
        int width, height;
        float x, y, angle;
    } cases[] = {{"x", 13, 3, along, 1, 0}, {"y", 5, 13, 2, along, 90}};
    for (const Case& c : cases) {
        if (c.width == 13)
            MakeMap(13, 3, [&](int x, int) { return heightAt(x); }, [](int x, int) { return uint32_t(x * 20 + 5); });
        else
            MakeMap(5, 13, [&](int, int y) { return heightAt(y); }, [](int, int y) { return uint32_t(y * 20 + 5); });
        std::vector<uint32_t> expected(800 * 600, 0);
        ReferenceRender(expected, c.x, c.y, c.angle, 0, 400, 416);
        ASSERT_NE(expected[599 * 800 + 400], 0u) << c.edge << " edge: column 400 is drawn";
        for (int lanes : {16, 8, 1}) {
            if (!SetMarchLanes(lanes))
                continue;
            ClearBackBuffer(0);
            Render(c.x, c.y, c.angle, 0, 400, 416);
            const std::vector<uint32_t> got = CaptureFrame();
            EXPECT_EQ(got, expected) << c.edge << " edge, " << lanes << " lanes: " << FirstDifference(got, expected);
        }
    }
    ResetMarchLanes();
}

TEST_F(Renderer, MaximumDistanceNotAboveFirstStepDrawsNothing) {
    MakeMap(50, 50, [](int, int) { return 255.0f; }, [](int, int) { return 0xFFFFFFu; });
    Raymarch(10, 10, 1, 0, 0, 0.2f, 0.2f, 0, 0);
    Raymarch(10, 10, 1, 0, 1, 0.1f, 0.2f, 0, 0);
    EXPECT_TRUE(WrittenRows(0).empty());
    EXPECT_TRUE(WrittenRows(1).empty());
}

TEST_F(Renderer, TallTerrainFills599RowsAndNeverRowZero) {
    MakeMap(50, 50, [](int, int) { return 255.0f; }, [](int, int) { return 0x123456u; });
    Raymarch(10, 10, 1, 0, 799, 1000, 0.2f, 0, 0);
    const std::vector<int> rows = WrittenRows(799);
    ASSERT_EQ(rows.size(), 599u);
    EXPECT_EQ(rows.front(), 1);
    EXPECT_EQ(ReadPixel(BackBuffer, 799, 0), Sentinel);
    EXPECT_EQ(ReadPixel(BackBuffer, 799, 1), 0x123456u);  // one colour for all rows of one sample
}

// Far terrain that projects lower than near terrain is hidden and never written.
TEST_F(Renderer, HiddenTerrainWritesNothing) {
    // A near wall (red) at x 15..16, then lower far hills (blue) from x 30 on.
    MakeMap(200, 5, [](int x, int) { return x >= 15 && x <= 16 ? 20.0f : x >= 30 ? 40.0f : 0.0f; },
            [](int x, int) { return x >= 25 ? 0x0000FFu : 0xFF0000u; });
    Raymarch(10, 2, 1, 0, 400, 1000, 0.2f, 5, 0);
    const std::vector<int> rows = WrittenRows(400);
    ASSERT_FALSE(rows.empty());
    for (int y : rows)
        EXPECT_EQ(ReadPixel(BackBuffer, 400, y) & 0xFFu, 0u) << "row " << y;
}

TEST_F(Renderer, EmptyStripDrawsNothing) {
    MakeMap(64, 64, [](int x, int y) { return float((x * 7 + y * 3) % 256); }, [](int x, int) { return uint32_t(x); });
    Render(30, 30, 0, 0, 300, 300);
    Render(30, 30, 0, 0, 500, 400);
    EXPECT_EQ(CaptureFrame(), std::vector<uint32_t>(800 * 600, Sentinel));
}

TEST_F(Renderer, OneCallEqualsEightStrips) {
    MakeLandscapeMap(160, 120, 7);
    ClearBackBuffer(0);
    Render(20, 60, 10, 30, 0, 800);
    const std::vector<uint32_t> whole = CaptureFrame();
    ClearBackBuffer(0);
    for (int k = 7; k >= 0; --k)
        Render(20, 60, 10, 30, 100 * k, 100 * k + 100);
    EXPECT_EQ(CaptureFrame(), whole);
    EXPECT_NE(whole, std::vector<uint32_t>(800 * 600, 0));
}

TEST_F(Renderer, FlatMapAtPitchZeroStaysBlack) {
    MakeMap(300, 300, [](int, int) { return 77.0f; }, [](int, int) { return 0xFFFFFFu; });
    EXPECT_EQ(LibraryFrame(150, 150, 33, 0), std::vector<uint32_t>(800 * 600, 0));
}

TEST(StripRenderer, SlopeOfPitch) {
    EXPECT_EQ(SlopeOfPitch(0), 0.0f);
    EXPECT_EQ(SlopeOfPitch(90), 3.0f);
    EXPECT_EQ(SlopeOfPitch(-90), -3.0f);
}

// Every camera, on and far off maps from 2 x 2 up, at every pitch: the frame
// equals the reference (built with AddressSanitizer in the sanitizer run, this
// also proves nothing is read outside the map arrays).
// Every march path this machine has (sixteen, eight or one column at a
// time) is checked.
TEST_F(Renderer, CameraSweepMatchesReferenceAndStaysInBounds) {
  const int sizes[][2] = {{2, 2}, {3, 5}, {17, 9}, {40, 23}};
  for (int lanes : {16, 8, 1}) {
    if (!SetMarchLanes(lanes))
        continue;  // not on this machine: the other runs cover its paths
    for (const auto& size : sizes) {
        const int w = size[0], h = size[1];
        MakeMap(w, h, [](int x, int y) { return float((x * 37 + y * 91) % 256); },
                [](int x, int y) { return uint32_t(x * 40 + (y * 60 << 8)); });
        const float xs[] = {-1e6f, -0.5f, 0, float(w) / 2, float(w - 2), float(w) + 0.5f, 1e6f};
        const float ys[] = {-40, 0, float(h - 2) + 0.25f, float(h - 1)};
        for (float x : xs)
            for (float y : ys)
                for (float angle : {-400.0f, 45.0f, 225.0f})
                    for (float pitch : {-90.0f, 20.0f, 90.0f}) {
                        const auto got = LibraryFrame(x, y, angle, pitch);
                        const auto expected = ReferenceFrame(x, y, angle, pitch);
                        ASSERT_EQ(got, expected) << lanes << " lanes, " << w << "x" << h
                                                 << " camera " << x << "," << y << "," << angle << "," << pitch
                                                 << ": " << FirstDifference(got, expected);
                    }
    }
  }
  ResetMarchLanes();
}

// With a view's fromOffMap (the tools'), a camera off the map sees it from
// outside: the same sweep equals the reference marching the same way (rays
// pass over the positions before the map, the map's side stays undrawn),
// on every march path; a camera on the map draws what it always did; and a
// camera off a real map looking at it draws ground.
TEST_F(Renderer, CamerasOffTheMapSeeItFromOutside) {
    View offMap;
    offMap.fromOffMap = true;
    const int sizes[][2] = {{2, 2}, {17, 9}, {40, 23}};
    for (int lanes : {16, 8, 1}) {
        if (!SetMarchLanes(lanes))
            continue;
        for (const auto& size : sizes) {
            const int w = size[0], h = size[1];
            MakeMap(w, h, [](int x, int y) { return float((x * 37 + y * 91) % 256); },
                    [](int x, int y) { return uint32_t(x * 40 + (y * 60 << 8)); });
            const float xs[] = {-1e6f, -30, -0.5f, float(w) / 2, float(w) + 0.5f, float(w) + 30};
            const float ys[] = {-40, float(h - 2) + 0.25f, float(h) + 12};
            for (float x : xs)
                for (float y : ys)
                    for (float angle : {-400.0f, 45.0f, 180.0f})
                        for (float pitch : {-90.0f, 20.0f}) {
                            const auto got = LibraryFrame(At(offMap, x, y, angle, pitch));
                            const auto expected = ReferenceFrame(x, y, angle, pitch, 5.0f, 800, 600, true);
                            ASSERT_EQ(got, expected) << lanes << " lanes, " << w << "x" << h << " camera " << x
                                                     << "," << y << "," << angle << "," << pitch << ": "
                                                     << FirstDifference(got, expected);
                        }
        }
    }
    ResetMarchLanes();
    MakeMap(64, 64, [](int x, int y) { return float(100 + (x * 7 + y * 3) % 50); },
            [](int, int) { return 0x336633u; });
    const auto outside = LibraryFrame(At(offMap, -40, 32, 0, 20));
    EXPECT_GT(outside.size() - size_t(std::count(outside.begin(), outside.end(), 0u)), 10000u)
        << "no ground seen from outside";
    EXPECT_EQ(LibraryFrame(-40, 32, 0, 20), std::vector<uint32_t>(800 * 600, 0)) << "the viewer's march changed";
}

// The vector march tests no position before the count SamplesInside gives,
// so every position it vouches for must lie on the map: stepped in float as
// the march steps, from starts near every edge and in every direction. In the
// open the count must still be worth having.
TEST_F(Renderer, SamplesInsideVouchesOnlyForPositionsOnTheMap) {
    const MarchSteps steps = BuildSteps(1000, 0.2f);
    size_t most = 0;
    for (const int size : {40, 1024}) {
        MakeMap(size, size / 2 + 3, [](int, int) { return 0.0f; }, [](int, int) { return 0u; });
        const float lastX = float(MapWidth - 2), lastY = float(MapHeight - 2);
        const float xs[] = {1, 1.25f, 2.5f, lastX / 2, lastX - 2, lastX - 1, lastX - 0.75f};
        const float ys[] = {1, 1.5f, lastY / 2, lastY - 1.5f, lastY - 1};
        for (float sx : xs)
            for (float sy : ys)
                for (int degrees = 0; degrees < 360; degrees += 5) {
                    const double radians = (degrees + 0.3) * 3.14159265358979 / 180;
                    float dx = float(std::cos(radians)), dy = float(std::sin(radians));
                    if (degrees % 90 == 0) {  // along an axis: the other component exactly 0
                        dx = float(std::lround(std::cos(radians)));
                        dy = float(std::lround(std::sin(radians)));
                    }
                    const size_t count = SamplesInside(steps, sx, sy, &dx, &dy, 1);
                    most = std::max(most, count);
                    float px = sx + dx, py = sy + dy;
                    for (size_t k = 0; k < count; ++k) {
                        ASSERT_TRUE(px >= 0 && px <= lastX && py >= 0 && py <= lastY)
                            << "map " << MapWidth << "x" << MapHeight << " from " << sx << "," << sy << " at "
                            << degrees << " degrees: sample " << k << " of " << count << " at " << px << "," << py;
                        px += dx * steps.grown[k];
                        py += dy * steps.grown[k];
                    }
                }
    }
    EXPECT_GT(most, 600u);

    float dx = 1, dy = 0, bad = NAN;
    EXPECT_EQ(SamplesInside(steps, 0.5f, 100, &dx, &dy, 1), 0u) << "start outside the margin";
    EXPECT_EQ(SamplesInside(steps, bad, 100, &dx, &dy, 1), 0u) << "start not a number";
    EXPECT_EQ(SamplesInside(steps, 100, 100, &bad, &dy, 1), 0u) << "direction not a number";
}

// Positions below 1 have finer fractions than anywhere else on the map, and
// the truncated colour products there differ from any shortcut that coarsens
// them. A ray heading along +y just left of x = 1/3, where 255 * fx crosses 85,
// over a rising ramp (every sample draws) between a black column and a white
// one: columns 400..407 from many start positions match the reference on
// every march path.
TEST_F(Renderer, PositionsBelowOneKeepTheirFineFractions) {
    MakeMap(4, 300, [](int, int y) { return float(y); },
            [](int x, int) { return x == 1 ? 0xFFFFFFu : 0u; });
    for (int lanes : {16, 8, 1}) {
        if (!SetMarchLanes(lanes))
            continue;
        float x = 1.0f / 3;
        for (int i = 0; i < 100; ++i, x = std::nextafter(x, 0.0f)) {
            ClearBackBuffer(0);
            Render(x, 2, 90, 0, 400, 408);
            const std::vector<uint32_t> got = CaptureFrame();
            std::vector<uint32_t> expected(800 * 600, 0);
            ReferenceRender(expected, x, 2, 90, 0, 400, 408);
            ASSERT_NE(expected, std::vector<uint32_t>(800 * 600, 0));
            ASSERT_EQ(got, expected) << lanes << " lanes, camera x " << x << ": "
                                     << FirstDifference(got, expected);
        }
    }
    ResetMarchLanes();
}

// A generated landscape from many cameras: the eight-thread frame equals the
// reference renderer's frame pixel for pixel.
TEST_F(Renderer, FramesMatchReferenceOnALandscape) {
    MakeLandscapeMap(600, 520, 3);
    const float cameras[][4] = {{500, 500, 0, 0},   {300, 260, 90, 0},  {12, 40, 45, 60},   {580, 30, 170, -45},
                                {300, 300, 270, 90}, {100, 400, 720, 20}, {450, 100, 333.3f, -90}, {1, 1, 45, 10},
                                {598, 518, 200, 30}};
    for (const auto& c : cameras) {
        const auto expected = ReferenceFrame(c[0], c[1], c[2], c[3]);
        for (int lanes : {16, 8, 1}) {
            if (!SetMarchLanes(lanes))
                continue;
            const auto got = LibraryFrame(c[0], c[1], c[2], c[3]);
            EXPECT_EQ(got, expected) << lanes << " lanes, camera " << c[0] << "," << c[1] << ","
                                     << c[2] << "," << c[3] << ": " << FirstDifference(got, expected);
        }
    }
    ResetMarchLanes();
}

// The eye at other heights above the ground (the tools' views may ask for
// them; the viewer keeps 5): every march path still draws exactly what the
// reference draws with the eye there, from ground level to far above.
TEST_F(Renderer, OtherEyeHeightsMatchTheReference) {
    MakeLandscapeMap(600, 520, 3);
    const float cameras[][4] = {{500, 500, 0, 0}, {300, 260, 90, 20}, {12, 40, 45, 60}, {580, 30, 170, -45}};
    for (float eye : {0.0f, 0.5f, 37.25f, 400.0f}) {
        for (const auto& c : cameras) {
            const auto expected = ReferenceFrame(c[0], c[1], c[2], c[3], eye);
            for (int lanes : {16, 8, 1}) {
                if (!SetMarchLanes(lanes))
                    continue;
                View raised;
                raised.eye = eye;
                const auto got = LibraryFrame(At(raised, c[0], c[1], c[2], c[3]));
                EXPECT_EQ(got, expected) << lanes << " lanes, eye " << eye << ", camera " << c[0] << "," << c[1]
                                         << "," << c[2] << "," << c[3] << ": " << FirstDifference(got, expected);
            }
        }
    }
    ResetMarchLanes();
    EXPECT_NE(ReferenceFrame(300, 260, 90, 20, 37.25f), ReferenceFrame(300, 260, 90, 20));  // the height shows
}

// Heights that are not whole numbers 0..255 have no byte copy for the vector
// marches to read: every path then draws what the reference draws from the
// float heights themselves.
TEST_F(Renderer, HeightsNoByteHoldsStillMatchTheReference) {
    MakeMap(300, 300, [](int x, int y) { return float(100 + 60 * std::sin(x / 17.0) * std::cos(y / 23.0)); },
            [](int x, int y) { return uint32_t(x * 40 + (y * 60 << 8)); });
    const auto expected = ReferenceFrame(150, 150, 30, 0);
    ASSERT_NE(expected, std::vector<uint32_t>(800 * 600, 0));
    for (int lanes : {16, 8, 1}) {
        if (!SetMarchLanes(lanes))
            continue;
        const auto got = LibraryFrame(150, 150, 30, 0);
        EXPECT_EQ(got, expected) << lanes << " lanes: " << FirstDifference(got, expected);
    }
    ResetMarchLanes();
}

namespace {

// What one frame is drawn over and with: the frame's pixels before it
// (kept wherever nothing is drawn), and the sky's row colours (none: empty).
struct Backdrop {
    std::vector<uint32_t> under;
    std::vector<uint32_t> sky;
};

// The library's width x height frame of the view over the backdrop (its
// sky the backdrop's, if any), on the current path, drawn into a surface of
// its own.
std::vector<uint32_t> LibraryFrameOver(int width, int height, const Backdrop& backdrop, const View& view) {
    return DrawnOver(width, height, backdrop.under, backdrop.sky, view);
}

// A frame of another size drawn by the library into its own surface, on
// black.
std::vector<uint32_t> SizedLibraryFrame(int width, int height, const View& view) {
    return LibraryFrameOver(width, height, Backdrop{std::vector<uint32_t>(size_t(width) * size_t(height), 0), {}},
                            view);
}

}  // namespace

// Every march path draws frames of other sizes exactly as the reference
// generalised to W x H: larger, non-4:3, tiny and odd sizes, with the viewer's
// 800 x 600 last so that a size change leaves nothing behind.
TEST_F(Renderer, OtherFrameSizesMatchTheReference) {
    MakeLandscapeMap(600, 520, 3);
    const int sizes[][2] = {{1600, 1200}, {1280, 720}, {37, 23}, {2, 2}, {800, 600}};
    const float cameras[][4] = {{500, 500, 0, 0}, {300, 260, 90, 20}, {12, 40, 45, 60}};
    for (const auto& size : sizes) {
        for (const auto& c : cameras) {
            const auto expected = ReferenceFrame(c[0], c[1], c[2], c[3], 5.0f, size[0], size[1]);
            for (int lanes : {16, 8, 1}) {
                if (!SetMarchLanes(lanes))
                    continue;
                const auto got = SizedLibraryFrame(size[0], size[1], ViewerView(c[0], c[1], c[2], c[3]));
                EXPECT_TRUE(got == expected) << size[0] << "x" << size[1] << ", " << lanes << " lanes, camera "
                                             << c[0] << "," << c[1] << "," << c[2] << "," << c[3];
            }
        }
    }
    ResetMarchLanes();
    // The default size is the viewer's frame itself, not merely a close one.
    EXPECT_EQ(ReferenceFrame(300, 260, 90, 20, 5.0f, 800, 600), ReferenceFrame(300, 260, 90, 20));
    EXPECT_EQ(60.0f / 800.0f, 0.075f);  // the viewer's degrees per column
    EXPECT_EQ(LibraryFrame(300, 260, 90, 20), ReferenceFrame(300, 260, 90, 20));
}

// Twice the width and height is the same view with four times the pixels:
// averaged over 2 x 2 blocks it is close to the 800 x 600 frame (the
// terrain's outline moves by at most a pixel or so; colours agree).
TEST_F(Renderer, DoubleSizeShowsTheSameView) {
    MakeLandscapeMap(600, 520, 3);
    const auto small = LibraryFrame(300, 260, 90, 20);
    const auto large = SizedLibraryFrame(1600, 1200, ViewerView(300, 260, 90, 20));
    ASSERT_EQ(large.size(), size_t(1600 * 1200));
    double difference = 0;
    for (int y = 0; y < 600; ++y) {
        for (int x = 0; x < 800; ++x) {
            for (int shift : {0, 8, 16}) {
                int sum = 0;
                for (int d = 0; d < 4; ++d)
                    sum += (large[size_t(2 * y + d / 2) * 1600 + size_t(2 * x + d % 2)] >> shift) & 0xFF;
                difference += std::abs(sum / 4.0 - ((small[size_t(y) * 800 + x] >> shift) & 0xFF));
            }
        }
    }
    const double mean = difference / (800.0 * 600 * 3);
    EXPECT_LT(mean, 1.0) << "mean channel difference " << mean;
    // A quarter of the view would be far apart: the measure can tell.
    const auto turned = SizedLibraryFrame(1600, 1200, ViewerView(300, 260, 105, 20));
    double apart = 0;
    for (int y = 0; y < 600; ++y)
        for (int x = 0; x < 800; ++x)
            apart += std::abs(int(turned[size_t(2 * y) * 1600 + 2 * x] & 0xFF) - int(small[size_t(y) * 800 + x] & 0xFF));
    EXPECT_GT(apart / (800.0 * 600), 3 * mean);
}

TEST(FrameSize, RefusesSizesOutsideTwoByTwoTo8K) {
    const int refused[][2] = {{1, 600}, {800, 1}, {0, 0}, {7681, 600}, {800, 4321}, {-800, 600}};
    for (const auto& size : refused)
        EXPECT_FALSE(FrameSizeFits(size[0], size[1])) << size[0] << "x" << size[1];
    EXPECT_TRUE(FrameSizeFits(2, 2));
    EXPECT_TRUE(FrameSizeFits(7680, 4320));
}

// A frame of a size the renderer refuses, or a view whose reach is out of
// its range, is left as it was; the least size and a short reach are drawn.
TEST_F(Renderer, RefusedFramesAndReachesDrawNothing) {
    MakeLandscapeMap(200, 200, 2);
    Frame frame = SurfaceFrame(BackBuffer);
    const View view = ViewerView(100, 100, 0, 30);
    struct Case {
        int width;
        float reach;
        bool drawn;
    } const cases[] = {{1, 1000, false}, {2, 1000, true}, {800, 0.5f, false}, {800, 2e6f, false}, {800, 50, true}};
    for (const Case& c : cases) {
        ClearBackBuffer(Sentinel);
        frame.width = c.width;
        View reaching = view;
        reaching.reach = c.reach;
        Render(reaching, frame, 0, c.width);
        EXPECT_EQ(WrittenRows(0).empty(), !c.drawn) << c.width << " columns, reach " << c.reach;
        if (c.width == 2) {
            EXPECT_TRUE(WrittenRows(2).empty()) << "a column beyond the frame";
        }
    }
}

// Haze on every march path: the vector marches draw the one-column hazed
// march's frame to the bit, at the viewer's size and a wide one, with haze
// complete at the reach and nearer.
TEST_F(Renderer, HazeIsTheSameOnEveryMarchPath) {
    MakeLandscapeMap(600, 520, 3);
    // Each looks across the map from high up, so that far ground shows
    // through the haze.
    const float cameras[][4] = {{20, 260, 0, 5}, {300, 500, -90, 10}, {580, 20, 135, 8}, {20, 500, -405, 3}};
    View hazed;
    hazed.eye = 80;
    hazed.haze = true;
    hazed.hazeColour = 0xB4C8DC;
    for (const float distance : {0.0f, 300.0f}) {
        hazed.hazeDistance = distance;
        for (const auto& size : {std::array<int, 2>{800, 600}, std::array<int, 2>{1280, 720}})
            for (const auto& c : cameras) {
                ASSERT_TRUE(SetMarchLanes(1));
                const View view = At(hazed, c[0], c[1], c[2], c[3]);
                const auto plain = SizedLibraryFrame(size[0], size[1], view);
                ASSERT_FALSE(plain.empty());
                View clearView = view;  // the same camera without haze: the haze must show
                clearView.haze = false;
                const auto clear = SizedLibraryFrame(size[0], size[1], clearView);
                long hazedPixels = 0;
                for (size_t i = 0; i < plain.size(); ++i)
                    hazedPixels += plain[i] != clear[i];
                ASSERT_GT(hazedPixels, 1000) << "the haze shows from camera " << c[0] << "," << c[1] << ", complete at "
                                             << distance;
                for (int lanes : {8, 16}) {
                    if (!SetMarchLanes(lanes))
                        continue;
                    const auto got = SizedLibraryFrame(size[0], size[1], view);
                    ASSERT_TRUE(got == plain) << lanes << " lanes at " << size[0] << "x" << size[1]
                                              << ", haze complete at " << distance << ", camera " << c[0] << ","
                                              << c[1] << "," << c[2] << "," << c[3];
                }
            }
    }
    ResetMarchLanes();
}

// Projection by depth on every march path equals the reference's pinhole
// camera: sizes, a camera off the map (its rays arriving), an eye high above
// the ground with haze.
TEST_F(Renderer, DepthProjectionMatchesTheReferenceOnEveryPath) {
    MakeLandscapeMap(600, 520, 3);
    View byDepth;
    byDepth.byDepth = true;
    byDepth.fromOffMap = true;
    struct Case {
        int width, height;
        float x, y, angle, pitch, eye;
    };
    const Case cases[] = {
        {800, 600, 500, 500, 0, 0, 5},     {1280, 720, 300, 260, 90, 20, 40}, {37, 23, 12, 40, 45, 60, 5},
        {800, 600, -60, 260, 0, 10, 120},  {1280, 720, 20, 500, -405, 3, 80},
    };
    for (const Case& c : cases) {
        byDepth.eye = c.eye;
        const auto expected = ReferenceFrame(c.x, c.y, c.angle, c.pitch, c.eye, c.width, c.height, true, true);
        const auto byDistance = ReferenceFrame(c.x, c.y, c.angle, c.pitch, c.eye, c.width, c.height, true, false);
        EXPECT_NE(expected, byDistance) << "the projection makes no difference at " << c.x << "," << c.y;
        for (int lanes : {16, 8, 1}) {
            if (!SetMarchLanes(lanes))
                continue;
            const auto got = SizedLibraryFrame(c.width, c.height, At(byDepth, c.x, c.y, c.angle, c.pitch));
            EXPECT_TRUE(got == expected) << c.width << "x" << c.height << ", " << lanes << " lanes, camera " << c.x
                                         << "," << c.y << "," << c.angle << "," << c.pitch << ": "
                                         << FirstDifference(got, expected);
        }
    }
    ResetMarchLanes();
}

// A straight edge across the view stays straight by depth and bows by
// distance: a red band along x on a flat green map, seen from above looking
// along y, lies in one row in every column by depth; by distance its rows
// climb toward the frame's sides.
TEST_F(Renderer, ByDepthAStraightEdgeStaysStraight) {
    MakeMap(400, 400, [](int, int) { return 0.0f; },
            [](int, int y) { return y >= 300 && y < 304 ? 0xFF0000u : 0x00FF00u; });
    View high;
    high.eye = 60;
    // Red where the band is (the blend's truncations may take a level off).
    const auto bandTop = [](const std::vector<uint32_t>& frame, int column) {
        for (int row = 0; row < 600; ++row) {
            const uint32_t c = frame[size_t(row) * 800 + column];
            if ((c >> 16 & 255) > 128 && (c >> 8 & 255) < 128)
                return row;
        }
        return -1;
    };
    for (const bool byDepth : {true, false}) {
        high.byDepth = byDepth;
        const auto frame = LibraryFrame(At(high, 200, 100, 90, 15));
        int highest = 600, lowest = -1;
        for (int column = 0; column < 800; column += 40) {
            const int row = bandTop(frame, column);
            ASSERT_GE(row, 0) << "no band in column " << column << (byDepth ? " by depth" : " by distance");
            highest = std::min(highest, row);
            lowest = std::max(lowest, row);
        }
        if (byDepth)
            EXPECT_LE(lowest - highest, 1) << "the edge bows by depth";
        else
            EXPECT_GT(lowest - highest, 10) << "the edge is straight by distance: the test shows nothing";
    }
}

namespace {

// The backdrop alone: the pixels under the frame with the sky over them.
std::vector<uint32_t> Painted(const Backdrop& backdrop, int width) {
    std::vector<uint32_t> frame = backdrop.under;
    for (size_t row = 0; row < backdrop.sky.size(); ++row)
        std::fill(frame.begin() + long(row * size_t(width)), frame.begin() + long((row + 1) * size_t(width)),
                  backdrop.sky[row]);
    return frame;
}

// The reference's frame over the same backdrop: the sky painted first, the
// terrain drawn over it.
std::vector<uint32_t> ReferenceFrameOver(int width, int height, const Backdrop& backdrop, float x, float y,
                                         float angle, float pitch, float eye, bool arriving, bool byDepth) {
    std::vector<uint32_t> frame = Painted(backdrop, width);
    ReferenceRender(frame, x, y, angle, pitch, 0, width, eye, width, height, arriving, byDepth);
    return frame;
}

}  // namespace

// Cameras off every side and corner of a map that is not square, near it,
// far from it (the whole place in view) and just off its edge, each looking
// at the map's middle: on every march path the rays arrive from outside
// exactly as the reference's do. Frames of sizes whose strips end in part
// of a tile, whose heights are no multiple of eight, with a sky written
// under the terrain and without one (every pixel not drawn keeps what it
// held), by distance and by depth, with haze.
TEST_F(Renderer, CamerasOffEverySideArriveOnEveryPath) {
    MakeLandscapeMap(300, 170, 5);
    View arriving;
    arriving.fromOffMap = true;
    const float middleX = 150, middleY = 85;
    // x, y, the eye above the ground at the nearest edge, the pitch; the
    // last sees the whole map from afar (within the reference's reach).
    const float places[][4] = {{-60, 85, 120, 20},   {360, 85, 120, 20},    {150, -50, 120, 20},
                               {150, 230, 120, 20},  {-40, -40, 120, 20},   {340, -40, 120, 20},
                               {-40, 210, 120, 20},  {340, 210, 120, 20},   {-0.5f, 60, 120, 20},
                               {150, 168.5f, 120, 20}, {-500, -250, 500, 25}};
    struct Size {
        int width, height;
    } const sizes[] = {{800, 600}, {1000, 563}, {37, 23}};
    int drawn = 0;
    for (const auto& place : places) {
        const float x = place[0], y = place[1], eye = place[2], pitch = place[3];
        const float angle = float(std::atan2(middleY - y, middleX - x) * 180 / 3.14159265358979);
        for (const Size& size : sizes)
            for (const bool withSky : {false, true}) {
                const bool byDepth = size.width == 1000;
                const bool hazed = size.height == 23;
                View view = At(arriving, x, y, angle, pitch);
                view.eye = eye;
                view.byDepth = byDepth;
                view.haze = hazed;
                view.hazeColour = 0xB4C8DC;
                const Backdrop backdrop{Pattern(size.width, size.height),
                                        withSky ? SkyRowColours(size.height) : std::vector<uint32_t>()};
                const auto reference =
                    ReferenceFrameOver(size.width, size.height, backdrop, x, y, angle, pitch, eye, true, byDepth);
                drawn += reference != Painted(backdrop, size.width);
                // The reference has no haze: hazed, the one-column march's
                // frame is the one to draw (its haze is tested against the
                // plain march above), and the haze must show in it.
                std::vector<uint32_t> expected = reference;
                if (hazed) {
                    ASSERT_TRUE(SetMarchLanes(1));
                    expected = LibraryFrameOver(size.width, size.height, backdrop, view);
                    EXPECT_NE(expected, reference) << "no haze from " << x << "," << y;
                }
                for (int lanes : {16, 8, 1}) {
                    if (!SetMarchLanes(lanes))
                        continue;
                    const auto got = LibraryFrameOver(size.width, size.height, backdrop, view);
                    ASSERT_TRUE(got == expected)
                        << lanes << " lanes, " << size.width << "x" << size.height << (withSky ? ", sky" : "")
                        << (byDepth ? ", by depth" : "") << (hazed ? ", haze" : "") << ", camera " << x << "," << y
                        << "," << angle << "," << pitch << ": " << FirstDifferenceAt(got, expected, size.width);
                }
            }
    }
    // Each camera sees the map.
    EXPECT_EQ(drawn, int(std::size(places) * std::size(sizes) * 2));
    ResetMarchLanes();
}

// Large frames and heights that are no multiple of a tile's eight rows: on
// every path the frame written a screen row at a time is the reference's,
// over a sky and over pixels that must be kept; a camera on the map and one
// off it; frames written past the caches (over 16 MB) whose strips start
// and end inside cache lines (3851 columns).
TEST_F(Renderer, LargeFramesWrittenInRowsMatchTheReference) {
    MakeLandscapeMap(600, 520, 3);
    View arriving;
    arriving.fromOffMap = true;
    struct Case {
        int width, height;
        float x, y, angle, pitch;
    } const cases[] = {{3840, 2160, 300, 260, 90, 20}, {3840, 2160, 300, -300, 90, 12},
                       {3851, 1100, 300, 260, 90, 20}, {1283, 719, 12, 40, 45, 60},
                       {801, 601, 500, 500, 0, 0}};
    for (const Case& c : cases)
        for (const bool withSky : {false, true}) {
            const Backdrop backdrop{Pattern(c.width, c.height),
                                    withSky ? SkyRowColours(c.height) : std::vector<uint32_t>()};
            const auto expected =
                ReferenceFrameOver(c.width, c.height, backdrop, c.x, c.y, c.angle, c.pitch, 5, true, false);
            ASSERT_NE(expected, Painted(backdrop, c.width)) << "the camera at " << c.x << "," << c.y << " sees nothing";
            for (int lanes : {16, 8, 1}) {
                if (!SetMarchLanes(lanes))
                    continue;
                const auto got =
                    LibraryFrameOver(c.width, c.height, backdrop, At(arriving, c.x, c.y, c.angle, c.pitch));
                ASSERT_TRUE(got == expected) << lanes << " lanes, " << c.width << "x" << c.height
                                             << (withSky ? ", sky" : "") << ", camera " << c.x << "," << c.y << ": "
                                             << FirstDifferenceAt(got, expected, c.width);
            }
        }
    ResetMarchLanes();
}

// The sky is the view's own: a view with one draws it above the terrain,
// and nothing of it stays for the next view, nor for the viewer's frame,
// which has none.
TEST_F(Renderer, SkyIsTheViewsOwn) {
    MakeLandscapeMap(200, 200, 2);
    const std::vector<uint32_t> sky = SkyRowColours(600);
    View withSky = ViewerView(100, 100, 0, 0);
    withSky.sky = sky.data();
    EXPECT_EQ(LibraryFrame(withSky)[400], sky[0]) << "the sky is drawn";
    EXPECT_EQ(LibraryFrame(ViewerView(100, 100, 0, 0)), ReferenceFrame(100, 100, 0, 0)) << "the sky was kept";
    EXPECT_EQ(LibraryFrame(100, 100, 0, 0), ReferenceFrame(100, 100, 0, 0)) << "the sky was kept";
}
