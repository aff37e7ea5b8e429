// Fine heights (16-bit levels times a unit) on every march path: the vector
// marches read the levels and draw the frames of the one-column march and of
// the reference renderer to the bit, over units that are fractions, whole
// levels far above a byte's, and heights near float's largest and among its
// subnormals; with a sky, haze, cameras off the map and projection by depth.
#include "frame.h"
#include "graphics.h"
#include "landscape.h"
#include "map.h"
#include "march/paths.h"
#include "march/plan.h"
#include "reference_renderer.h"
#include "renderer.h"
#include "support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace {

constexpr int Width = 600, Depth = 520;  // the map's size: not square

// The landscape's heights with a ripple finer than a byte's step (a third
// of one), stretched over all 65,536 levels: the lowest becomes 0, the
// highest 65535.
std::vector<uint16_t> FineLevels(const Landscape& land) {
    std::vector<double> rippled(land.heights.size());
    for (int y = 0; y < land.height; ++y)
        for (int x = 0; x < land.width; ++x) {
            const size_t i = size_t(y) * size_t(land.width) + size_t(x);
            rippled[i] = land.heights[i] + 0.35 * std::sin(x * 0.7) * std::cos(y * 0.45);
        }
    const double lowest = *std::min_element(rippled.begin(), rippled.end());
    const double highest = *std::max_element(rippled.begin(), rippled.end());
    std::vector<uint16_t> levels(rippled.size());
    for (size_t i = 0; i < levels.size(); ++i)
        levels[i] = uint16_t(std::round((rippled[i] - lowest) * 65535 / (highest - lowest)));
    return levels;
}

std::vector<uint32_t> Colours(const Landscape& land) {
    std::vector<uint32_t> colours(land.heights.size());
    for (size_t i = 0; i < colours.size(); ++i)
        colours[i] = (uint32_t(land.colours[3 * i]) << 16) | (uint32_t(land.colours[3 * i + 1]) << 8) |
                     land.colours[3 * i + 2];
    return colours;
}

// Installs a map of these levels times the unit, the way a tool does.
void InstallFineMap(int width, int height, const std::vector<uint16_t>& levels, float unit,
                    const std::vector<uint32_t>& colours) {
    MapArrays maps;
    maps.width = width;
    maps.height = height;
    maps.heights = new float[levels.size()];
    maps.colours = new uint32_t[colours.size()];
    std::copy(colours.begin(), colours.end(), maps.colours);
    std::string error;
    ASSERT_TRUE(SetFineHeights(&maps, levels.data(), unit, &error)) << error;
    InstallMapArrays(&maps);
    ASSERT_NE(HeightLevels, nullptr);
    ASSERT_EQ(HeightPairs, nullptr);
}

// The units under test, and an eye that sees relief at their scale.
struct Unit {
    const char* what;
    float unit;
    float eye;
};
const Unit Units[] = {
    {"centimetres", 0.01f, 5},
    {"a third (no binary fraction)", 1.0f / 3.0f, 40},
    {"whole levels up to 65535", 1.0f, 300},
    {"heights near float's largest", 5e33f, 5e35f},
    {"subnormal heights", 1e-42f, 5},
};

// `under` with the sky's rows painted over it: what a frame starts as.
std::vector<uint32_t> Backdrop(int width, const std::vector<uint32_t>& under, const std::vector<uint32_t>& sky) {
    std::vector<uint32_t> frame = under;
    for (size_t row = 0; row < sky.size(); ++row)
        std::fill_n(frame.begin() + long(row * size_t(width)), width, sky[row]);
    return frame;
}

// The renderer's width x height frame of the view on the current path, drawn
// over `under` with the sky (if any) written with the terrain.
std::vector<uint32_t> Drawn(int width, int height, const std::vector<uint32_t>& under, const std::vector<uint32_t>& sky,
                            const View& view) {
    return DrawnOver(width, height, under, sky, view);
}

class FineMarch : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        land_ = new Landscape(GenerateLandscape(Width, Depth, 3));
        levels_ = new std::vector<uint16_t>(FineLevels(*land_));
        colours_ = new std::vector<uint32_t>(Colours(*land_));
    }
    // The levels reach both ends of their range.
    void SetUp() override {
        UseOffscreenBackBuffer();
        ASSERT_EQ(*std::max_element(levels_->begin(), levels_->end()), 65535);
        ASSERT_EQ(*std::min_element(levels_->begin(), levels_->end()), 0);
    }
    static void TearDownTestSuite() {
        delete land_;
        delete levels_;
        delete colours_;
    }
    void TearDown() override { ResetMarchLanes(); }
    static void Install(float unit) { InstallFineMap(Width, Depth, *levels_, unit, *colours_); }

    static Landscape* land_;
    static std::vector<uint16_t>* levels_;
    static std::vector<uint32_t>* colours_;
};

Landscape* FineMarch::land_ = nullptr;
std::vector<uint16_t>* FineMarch::levels_ = nullptr;
std::vector<uint32_t>* FineMarch::colours_ = nullptr;

}  // namespace

// The levels hold heights no byte does: at a unit of 1/257 (heights 0 to
// 255) the frame over them is not the frame over the same heights rounded
// to whole numbers, which the byte pairs hold.
TEST_F(FineMarch, FineHeightsDrawWhatWholeOnesCannot) {
    Install(1.0f / 257);
    const auto fine = ReferenceFrame(300, 260, 90, 20);
    std::vector<float> whole;
    for (uint16_t level : *levels_)
        whole.push_back(std::round(level / 257.0f));
    SetMap(Width, Depth, whole, *colours_);
    ASSERT_NE(HeightPairs, nullptr);
    ASSERT_EQ(HeightLevels, nullptr);
    const auto coarse = ReferenceFrame(300, 260, 90, 20);
    long differ = 0;
    for (size_t i = 0; i < fine.size(); ++i)
        differ += fine[i] != coarse[i];
    EXPECT_GT(differ, 1000);
}

// The vector march itself, called on a tile of columns over the levels alone
// (no byte pairs to fall back on), draws each column as the one-column march.
TEST_F(FineMarch, LanesReadTheLevels) {
    for (const Unit& u : Units) {
        Install(u.unit);
        const float x = 300, y = 260, angle = 1.2f;
        const MarchSteps steps = BuildSteps(1000, 0.2f);
        MarchPlan plan = BuildPlan(steps, HeightSample(x, y) + u.eye, 0.35f);
        plan.pixels = static_cast<uint8_t*>(BackBuffer->pixels);
        plan.pitch = BackBuffer->pitch;
        float dirX[TileColumns], dirY[TileColumns];
        for (int i = 0; i < TileColumns; ++i) {
            dirX[i] = std::cos(angle + 0.01f * float(i));
            dirY[i] = std::sin(angle + 0.01f * float(i));
        }
        ClearBackBuffer(0);
        for (int i = 0; i < TileColumns; ++i)
            MarchColumn(plan, x, y, dirX[i], dirY[i], 100 + i);
        const auto expected = CaptureFrame();
        long drawn = 0;
        for (uint32_t pixel : expected)
            drawn += pixel != 0;
        EXPECT_GT(drawn, 1000) << u.what;
        ColumnBuffer buffer(plan.lastRow);
        int paths = 0;
        if (VectorMarchAvailable()) {
            ClearBackBuffer(0);
            MarchEightColumns(plan, x, y, dirX, dirY, 100, TileColumns, buffer);
            EXPECT_EQ(CaptureFrame(), expected) << u.what << ", eight lanes";
            ++paths;
        }
        if (WideMarchAvailable()) {
            ClearBackBuffer(0);
            MarchSixteenColumns(plan, x, y, dirX, dirY, 100, TileColumns, buffer);
            EXPECT_EQ(CaptureFrame(), expected) << u.what << ", sixteen lanes";
            ++paths;
        }
        if (paths == 0)
            GTEST_SKIP() << "this machine has no vector march";
    }
}

// Whole frames on every path against the reference renderer, over each unit:
// cameras on the map looking at the horizon, up and down, at the viewer's
// size and at sizes whose strips end inside a tile.
TEST_F(FineMarch, FramesMatchTheReferenceOnEveryPath) {
    const float cameras[][4] = {{300, 260, 90, 20}, {500, 500, 0, 10}, {12, 40, 45, 60}, {580, 20, 135, 4}};
    const int sizes[][2] = {{800, 600}, {1283, 719}};
    for (const Unit& u : Units) {
        Install(u.unit);
        View raised;
        raised.eye = u.eye;
        for (const auto& size : sizes)
            for (const auto& c : cameras) {
                const auto expected = ReferenceFrame(c[0], c[1], c[2], c[3], u.eye, size[0], size[1]);
                ASSERT_NE(std::count(expected.begin(), expected.end(), 0u), long(expected.size()))
                    << u.what << ": camera " << c[0] << "," << c[1] << " sees nothing";
                for (int lanes : {16, 8, 1}) {
                    if (!SetMarchLanes(lanes))
                        continue;
                    const std::vector<uint32_t> black(size_t(size[0]) * size_t(size[1]), 0);
                    const auto got = Drawn(size[0], size[1], black, {}, At(raised, c[0], c[1], c[2], c[3]));
                    ASSERT_TRUE(got == expected) << u.what << ", " << lanes << " lanes, " << size[0] << "x" << size[1]
                                                 << ", camera " << c[0] << "," << c[1] << "," << c[2] << "," << c[3]
                                                 << ": " << FirstDifferenceAt(got, expected, size[0]);
                }
            }
    }
}

// Cameras off the map's sides arriving at it, by distance and by depth, over
// a sky written with the terrain and over pixels to keep: the reference's
// frame on every path.
TEST_F(FineMarch, CamerasOffTheMapWithASkyAndByDepth) {
    View arriving;
    arriving.fromOffMap = true;
    // x, y, the pitch; each looks at the map's middle from an eye high above.
    const float places[][3] = {{-60, 260, 20}, {660, 100, 20}, {300, -50, 25}, {-400, -300, 25}, {-0.5f, 200, 15}};
    for (const Unit& u : Units) {
        Install(u.unit);
        const float eye = u.eye * 20;
        arriving.eye = eye;
        for (const auto& p : places)
            for (const bool byDepth : {false, true})
                for (const bool withSky : {false, true}) {
                    arriving.byDepth = byDepth;
                    const int width = byDepth ? 1000 : 800, height = byDepth ? 563 : 600;
                    const float angle = float(std::atan2(Depth / 2 - p[1], Width / 2 - p[0]) * 180 / 3.14159265358979);
                    const auto under = Pattern(width, height);
                    const auto sky = withSky ? SkyRowColours(height) : std::vector<uint32_t>();
                    std::vector<uint32_t> expected = Backdrop(width, under, sky);
                    const auto backdrop = expected;
                    ReferenceRender(expected, p[0], p[1], angle, p[2], 0, width, eye, width, height, true, byDepth);
                    ASSERT_NE(expected, backdrop) << u.what << ": the camera at " << p[0] << "," << p[1]
                                                  << " sees nothing";
                    for (int lanes : {16, 8, 1}) {
                        if (!SetMarchLanes(lanes))
                            continue;
                        const auto got = Drawn(width, height, under, sky, At(arriving, p[0], p[1], angle, p[2]));
                        ASSERT_TRUE(got == expected)
                            << u.what << ", " << lanes << " lanes" << (byDepth ? ", by depth" : "")
                            << (withSky ? ", sky" : "") << ", camera " << p[0] << "," << p[1] << ": "
                            << FirstDifferenceAt(got, expected, width);
                    }
                }
    }
}

// Haze (which the reference does not draw): the vector paths draw the
// one-column hazed march's frame, and the haze shows in it.
TEST_F(FineMarch, HazeIsTheSameOnEveryPath) {
    const float cameras[][4] = {{20, 260, 0, 12}, {580, 20, 135, 20}};
    for (const Unit& u : Units) {
        Install(u.unit);
        View raised;
        raised.eye = u.eye * 2;
        for (const auto& c : cameras) {
            const std::vector<uint32_t> black(1280 * 720, 0);
            ASSERT_TRUE(SetMarchLanes(1));
            const View clearView = At(raised, c[0], c[1], c[2], c[3]);
            const auto clear = Drawn(1280, 720, black, {}, clearView);
            View hazed = clearView;
            hazed.haze = true;
            hazed.hazeColour = 0xB4C8DC;
            const auto plain = Drawn(1280, 720, black, {}, hazed);
            EXPECT_NE(plain, clear) << u.what << ": no haze from " << c[0] << "," << c[1];
            for (int lanes : {16, 8}) {
                if (!SetMarchLanes(lanes))
                    continue;
                const auto got = Drawn(1280, 720, black, {}, hazed);
                ASSERT_TRUE(got == plain) << u.what << ", " << lanes << " lanes, camera " << c[0] << "," << c[1]
                                          << ": " << FirstDifferenceAt(got, plain, 1280);
            }
        }
    }
}
