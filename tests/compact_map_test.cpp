// Compact maps (no float heights; the tools' layout): loading one holds the
// same pairs, colours and bounds as the float layout, every height reader
// gives the same floats, and every march path draws the same frames over
// byte heights and fine ones, with haze, a sky, cameras off the map and
// projection by depth.
#include "frame.h"
#include "landscape.h"
#include "map.h"
#include "renderer.h"
#include "support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace {

// Takes the installed map's arrays out, drops their float heights and puts
// them back.
void MakeInstalledMapCompact() {
    MapArrays maps;
    SwapMapArrays(&maps);
    ASSERT_TRUE(DropFloatHeights(&maps));
    InstallMapArrays(&maps);
    ASSERT_EQ(Height, nullptr);
}

// A 600 x 520 landscape: its byte heights, or levels from them with a
// ripple finer than a byte's step times `unit` (0: the bytes themselves).
void InstallLandscape(float unit) {
    const int width = 600, height = 520;
    const Landscape land = GenerateLandscape(width, height, 7);
    std::vector<float> heights(land.heights.begin(), land.heights.end());
    std::vector<uint32_t> colours(heights.size());
    for (size_t i = 0; i < colours.size(); ++i)
        colours[i] = (uint32_t(land.colours[3 * i]) << 16) | (uint32_t(land.colours[3 * i + 1]) << 8) |
                     land.colours[3 * i + 2];
    SetMap(width, height, heights, colours);
    if (unit == 0)
        return;
    std::vector<uint16_t> levels(heights.size());
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const size_t i = size_t(y) * size_t(width) + size_t(x);
            levels[i] = uint16_t(std::lround(heights[i] * 250 + 100 + 90 * std::sin(x * 0.7) * std::cos(y * 0.45)));
        }
    MapArrays maps;
    SwapMapArrays(&maps);
    std::string error;
    ASSERT_TRUE(SetFineHeights(&maps, levels.data(), unit, &error)) << error;
    InstallMapArrays(&maps);
    ASSERT_NE(HeightLevels, nullptr);
}

// A frame and how it is drawn.
struct Shot {
    const char* what;
    View view;
    int width, height;
    bool sky;
};

// Views over the installed map: on it by angle and by depth, with haze and a
// sky, looking down far, and from off the map (an eye above its highest
// point) by angle and by depth.
std::vector<Shot> Shots() {
    View plain;
    View hazed = plain;
    hazed.haze = true;
    hazed.hazeColour = 0x8090A0u;
    hazed.hazeDistance = 400;
    View deep = hazed;
    deep.byDepth = true;
    deep.reach = 5000;
    View outside;
    outside.fromOffMap = true;
    outside.eyeAbsolute = true;
    outside.eye = MaxHeight + 100;
    View outsideByDepth = outside;
    outsideByDepth.byDepth = true;
    outsideByDepth.haze = true;
    outsideByDepth.hazeColour = 0x203040u;
    return {
        {"on the map", At(plain, 300, 260, 90, 20), 800, 600, false},
        {"haze and a sky", At(hazed, 500, 500, 200, 10), 800, 600, true},
        {"by depth, far, looking down", At(deep, 12, 40, 45, 60), 1283, 719, true},
        {"off the map", At(outside, -60, 260, 0, 25), 800, 600, true},
        {"off the map by depth", At(outsideByDepth, 660, -40, 140, 20), 1000, 563, false},
    };
}

// The frames of every shot on every march path this machine has.
std::vector<std::vector<uint32_t>> Frames(const std::vector<Shot>& shots) {
    std::vector<std::vector<uint32_t>> frames;
    for (int lanes : {16, 8, 1}) {
        const bool available = SetMarchLanes(lanes);
        for (const Shot& s : shots)
            frames.push_back(available ? DrawnOver(s.width, s.height, Pattern(s.width, s.height),
                                                   s.sky ? SkyRowColours(s.height) : std::vector<uint32_t>(), s.view)
                                       : std::vector<uint32_t>());
    }
    ResetMarchLanes();
    return frames;
}

// Positions for the height readers: inside cells, on samples, on the last
// row and column, off every side, and NaN.
std::vector<std::pair<float, float>> Positions() {
    std::vector<std::pair<float, float>> at = {{0, 0}, {598, 518}, {599, 519}, {598.75f, 3.5f}, {-50, 7.25f},
                                               {1e6f, -3}, {300.5f, 1e7f}, {NAN, 10}, {10, NAN}};
    for (int i = 0; i < 400; ++i)
        at.emplace_back(float(i) * 1.4983f, std::fmod(float(i) * 3.7131f, 519.0f));
    return at;
}

}  // namespace

// The frames over the compact map are the frames over the floats, bit for
// bit, on every path; so are GroundHeight and HeightSample, over byte
// heights and over fine ones at a unit with no binary fraction and at one
// far above a byte's heights.
TEST(CompactMaps, FramesAndHeightsAreTheFloatMapsOnEveryPath) {
    UseOffscreenBackBuffer();
    for (const float unit : {0.0f, 1.0f / 3.0f, 7.5f}) {
        InstallLandscape(unit);
        const std::vector<Shot> shots = Shots();
        const auto expected = Frames(shots);
        std::vector<float> ground, sampled;
        for (const auto& p : Positions()) {
            ground.push_back(GroundHeight(p.first, p.second));
            if (p.first >= 0 && p.second >= 0 && p.first <= 598 && p.second <= 518)
                sampled.push_back(HeightSample(p.first, p.second));
        }
        const float most = MaxHeight;
        const std::vector<float> blocks(HeightBlockMax, HeightBlockMax + size_t(HeightBlockColumns) * 33);
        const bool levels = HeightLevels != nullptr;

        MakeInstalledMapCompact();
        EXPECT_EQ(HeightLevels != nullptr, levels) << unit;
        EXPECT_EQ(HeightPairs != nullptr, !levels) << unit;
        UpdateHeightBounds();  // nothing to redo for a compact map
        EXPECT_EQ(MaxHeight, most);
        EXPECT_EQ(std::vector<float>(HeightBlockMax, HeightBlockMax + blocks.size()), blocks);
        const auto got = Frames(shots);
        for (size_t i = 0; i < got.size(); ++i) {
            const Shot& s = shots[i % shots.size()];
            if (expected[i].empty())
                continue;  // a path this machine lacks
            ASSERT_FALSE(std::all_of(expected[i].begin(), expected[i].end(),
                                     [&](uint32_t c) { return c == expected[i][0]; }))
                << s.what << " shows nothing";
            EXPECT_TRUE(got[i] == expected[i]) << "unit " << unit << ", " << s.what << ", path " << i / shots.size()
                                               << ": " << FirstDifferenceAt(got[i], expected[i], s.width);
        }
        std::vector<float> compactGround, compactSampled;
        for (const auto& p : Positions()) {
            compactGround.push_back(GroundHeight(p.first, p.second));
            if (p.first >= 0 && p.second >= 0 && p.first <= 598 && p.second <= 518)
                compactSampled.push_back(HeightSample(p.first, p.second));
        }
        EXPECT_EQ(compactGround, ground) << unit;
        EXPECT_EQ(compactSampled, sampled) << unit;
    }
}

namespace {

// A picture whose blue channel varies and whose other channels do too (the
// loader takes the height from blue alone).
std::vector<uint32_t> Picture(int width, int height, uint32_t seed) {
    std::vector<uint32_t> pixels(size_t(width) * size_t(height));
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = uint32_t((i + seed) * 2654435761u) >> 8;
    return pixels;
}

// What a loaded map holds.
struct Loaded {
    std::vector<uint32_t> colours;
    std::vector<uint8_t> pairs;
    std::vector<float> blocks;
    float most;
};

Loaded Held() {
    const size_t samples = size_t(MapWidth) * size_t(MapHeight);
    const int blockRows = (MapHeight - 2) / 16 + 1;
    return {std::vector<uint32_t>(TerrainColor, TerrainColor + samples),
            std::vector<uint8_t>(HeightPairs, HeightPairs + 2 * samples),
            std::vector<float>(HeightBlockMax, HeightBlockMax + size_t(HeightBlockColumns) * size_t(blockRows)),
            MaxHeight};
}

}  // namespace

// A compact load holds what the float one does, but no float heights, for
// colour maps of the height map's size and larger ones (read at the same
// coordinates), square or not.
TEST(CompactMaps, LoadHoldsWhatTheFloatLoadDoes) {
    struct Case {
        int width, height, colourWidth, colourHeight;
    } cases[] = {{37, 23, 37, 23}, {37, 23, 41, 29}, {64, 64, 64, 65}, {2, 2, 300, 2}};
    for (const Case& c : cases) {
        TempDir dir;
        const std::string heightPath = dir.Path("Heightmap.png"), colourPath = dir.Path("Albedo.png");
        WriteColourPNG(heightPath, c.width, c.height, Picture(c.width, c.height, 1));
        WriteColourPNG(colourPath, c.colourWidth, c.colourHeight, Picture(c.colourWidth, c.colourHeight, 2));
        std::string error;
        ASSERT_TRUE(LoadMaps(heightPath.c_str(), colourPath.c_str(), &error)) << error;
        ASSERT_NE(Height, nullptr);
        const Loaded floats = Held();
        std::vector<float> heights(Height, Height + size_t(c.width) * size_t(c.height));
        ASSERT_TRUE(LoadMaps(heightPath.c_str(), colourPath.c_str(), &error, MapLayout::CompactHeights)) << error;
        EXPECT_EQ(Height, nullptr);
        ASSERT_EQ(MapWidth, c.width);
        ASSERT_EQ(MapHeight, c.height);
        const Loaded compact = Held();
        EXPECT_EQ(compact.colours, floats.colours) << c.colourWidth << " x " << c.colourHeight;
        EXPECT_EQ(compact.pairs, floats.pairs);
        EXPECT_EQ(compact.blocks, floats.blocks);
        EXPECT_EQ(compact.most, floats.most);
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x)
                ASSERT_EQ(GroundHeight(float(x), float(y)), heights[size_t(x) + size_t(y) * size_t(c.width)])
                    << x << "," << y;
    }
}

// Either layout refuses the same files with the same message.
TEST(CompactMaps, RefusalsAreTheFloatLoads) {
    TempDir dir;
    const std::string heightPath = dir.Path("Heightmap.png"), colourPath = dir.Path("Albedo.png");
    const std::string tiny = dir.Path("tiny.png"), narrow = dir.Path("narrow.png"), broken = dir.Path("broken.png");
    WriteColourPNG(heightPath, 5, 4, Picture(5, 4, 3));
    WriteColourPNG(colourPath, 5, 4, Picture(5, 4, 4));
    WriteColourPNG(tiny, 1, 4, Picture(1, 4, 5));
    WriteColourPNG(narrow, 4, 4, Picture(4, 4, 6));
    WriteBytes(broken, {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0});
    const std::string missing = dir.Path("missing.png");
    const std::pair<std::string, std::string> pairs[] = {
        {missing, colourPath}, {heightPath, missing}, {broken, colourPath}, {heightPath, broken},
        {tiny, colourPath},    {tiny, broken},        {heightPath, narrow}};
    for (const auto& p : pairs) {
        std::string floatError, compactError;
        EXPECT_FALSE(LoadMaps(p.first.c_str(), p.second.c_str(), &floatError));
        EXPECT_FALSE(LoadMaps(p.first.c_str(), p.second.c_str(), &compactError, MapLayout::CompactHeights));
        EXPECT_FALSE(floatError.empty());
        EXPECT_EQ(compactError, floatError);
    }
}

// Fine heights given to compact arrays keep them compact: the levels alone
// hold the heights, no floats are made and the byte pairs go.
TEST(CompactMaps, FineHeightsOnACompactMapStayCompact) {
    SetMap(3, 2, {1, 2, 3, 4, 5, 6}, std::vector<uint32_t>(6, 0x102030u));
    MapArrays maps;
    SwapMapArrays(&maps);
    ASSERT_TRUE(DropFloatHeights(&maps));
    EXPECT_TRUE(DropFloatHeights(&maps));  // already compact
    const std::vector<uint16_t> levels = {0, 65535, 7, 300, 2, 40000};
    std::string error;
    ASSERT_TRUE(SetFineHeights(&maps, levels.data(), 0.25f, &error)) << error;
    EXPECT_EQ(maps.heights, nullptr);
    EXPECT_EQ(maps.pairs, nullptr);
    InstallMapArrays(&maps);
    EXPECT_EQ(MaxHeight, 65535 * 0.25f);
    EXPECT_EQ(HeightBlockMax[0], 65535 * 0.25f);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(GroundHeight(float(i % 3), float(i / 3)), LevelHeight(levels[size_t(i)], 0.25f)) << i;
    EXPECT_EQ(HeightSample(0.5f, 0.5f), (0 + 65535 + 300 + 2) * 0.25f / 4);
}

// Float heights no byte or level holds cannot be dropped.
TEST(CompactMaps, OddHeightsKeepTheirFloats) {
    SetMap(2, 2, {0, 0.5f, 3, 4}, std::vector<uint32_t>(4, 0));
    MapArrays maps;
    SwapMapArrays(&maps);
    EXPECT_FALSE(DropFloatHeights(&maps));
    ASSERT_NE(maps.heights, nullptr);
    InstallMapArrays(&maps);
    EXPECT_EQ(HeightSample(0.5f, 0), 0.25f);
}
