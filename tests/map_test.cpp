// Map building: heights from the blue channel, colours unchanged at the same
// index, the colour map read through its own pitch, and the refusals.
#include "map.h"
#include "support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace {

SDL_Surface* Surface(int w, int h, const std::vector<uint32_t>& pixels) {
    SDL_Surface* s = SDL_CreateRGBSurface(0, w, h, 32, 0, 0, 0, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            static_cast<uint32_t*>(s->pixels)[y * s->pitch / 4 + x] = pixels[size_t(y * w + x)];
    return s;
}

}  // namespace

TEST(Maps, HeightIsTheBlueChannel) {
    SDL_Surface* heights = Surface(2, 2, {0xFF0000u, 0x0000FFu, 0xFFFFFFu, 0x646464u});
    SDL_Surface* colours = Surface(2, 2, {0xAB000001u, 0x00123456u, 0x00FFFFFFu, 0x7F000000u});
    std::string error;
    ASSERT_TRUE(BuildMaps(heights, colours, "h.png", "c.png", &error)) << error;
    EXPECT_EQ(MapWidth, 2);
    EXPECT_EQ(MapHeight, 2);
    const float expectedHeights[] = {0.0f, 255.0f, 255.0f, 100.0f};
    const uint32_t expectedColours[] = {0xAB000001u, 0x00123456u, 0x00FFFFFFu, 0x7F000000u};  // unmasked
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(Height[i], expectedHeights[i]) << i;
        EXPECT_EQ(TerrainColor[i], expectedColours[i]) << i;
    }
    SDL_FreeSurface(heights);
    SDL_FreeSurface(colours);
}

// A larger colour map: the map keeps the height map's size and the colour
// map's top-left corner, read through the colour map's own (wider) pitch.
TEST(Maps, LargerColourMapGivesItsTopLeftCorner) {
    std::vector<uint32_t> big;
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 7; ++x)
            big.push_back(uint32_t(y * 16 + x));
    SDL_Surface* heights = Surface(3, 2, std::vector<uint32_t>(6, 10));
    SDL_Surface* colours = Surface(7, 4, big);
    std::string error;
    ASSERT_TRUE(BuildMaps(heights, colours, "h.png", "c.png", &error)) << error;
    EXPECT_EQ(MapWidth, 3);
    EXPECT_EQ(MapHeight, 2);
    const uint32_t expected[] = {0x00, 0x01, 0x02, 0x10, 0x11, 0x12};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(TerrainColor[i], expected[i]) << i;
    SDL_FreeSurface(heights);
    SDL_FreeSurface(colours);
}

TEST(Maps, RefusesMapsTheRendererCannotUse) {
    struct Case {
        int hw, hh, cw, ch;
        const char* message;
    } cases[] = {
        {1, 5, 1, 5, "h.png: the map is 1 x 5 samples; it needs at least 2 x 2"},
        {5, 1, 5, 1, "h.png: the map is 5 x 1 samples; it needs at least 2 x 2"},
        {4, 4, 3, 4, "c.png: the colour map is 3 x 4 pixels, smaller than the 4 x 4 height map"},
        {4, 4, 4, 3, "c.png: the colour map is 4 x 3 pixels, smaller than the 4 x 4 height map"},
    };
    SetMap(2, 2, {1, 2, 3, 4}, {5, 6, 7, 8});
    for (const Case& c : cases) {
        SDL_Surface* heights = Surface(c.hw, c.hh, std::vector<uint32_t>(size_t(c.hw * c.hh), 1));
        SDL_Surface* colours = Surface(c.cw, c.ch, std::vector<uint32_t>(size_t(c.cw * c.ch), 2));
        std::string error;
        EXPECT_FALSE(BuildMaps(heights, colours, "h.png", "c.png", &error));
        EXPECT_EQ(error, c.message);
        EXPECT_EQ(MapWidth, 2);  // the arrays stay as they were
        EXPECT_EQ(Height[3], 4.0f);
        SDL_FreeSurface(heights);
        SDL_FreeSurface(colours);
    }
}

TEST(Maps, LoadMapsNamesTheFileThatFailed) {
    TempDir dir;
    const std::string heightPath = dir.Path("Heightmap.png"), colourPath = dir.Path("Albedo.png");
    std::string error;
    EXPECT_FALSE(LoadMaps(heightPath.c_str(), colourPath.c_str(), &error));
    EXPECT_EQ(error, heightPath + ": Unable to read file");

    WriteColourPNG(heightPath, 3, 3, std::vector<uint32_t>(9, 0x000050u));
    EXPECT_FALSE(LoadMaps(heightPath.c_str(), colourPath.c_str(), &error));
    EXPECT_EQ(error, colourPath + ": Unable to read file");

    WriteColourPNG(colourPath, 3, 3, std::vector<uint32_t>(9, 0x405060u));
    ASSERT_TRUE(LoadMaps(heightPath.c_str(), colourPath.c_str(), &error)) << error;
    EXPECT_EQ(MapWidth, 3);
    EXPECT_EQ(Height[8], 80.0f);
    EXPECT_EQ(TerrainColor[8], 0x405060u);
}

// The vector marches read a cell's four corner heights as one 32-bit word at
// byte 2 * cell of HeightPairs: (x, y), (x, y + 1), (x + 1, y), (x + 1, y + 1),
// low byte first.
TEST(Maps, HeightPairsHoldACellsFourCornersInOneWord) {
    SetMap(3, 3, {1, 2, 3, 40, 50, 60, 200, 254, 255}, std::vector<uint32_t>(9, 0));
    ASSERT_NE(HeightPairs, nullptr);
    struct Case {
        int x, y;
        uint8_t corners[4];
    } cases[] = {{0, 0, {1, 40, 2, 50}}, {1, 0, {2, 50, 3, 60}}, {0, 1, {40, 200, 50, 254}}, {1, 1, {50, 254, 60, 255}}};
    for (const Case& c : cases) {
        const uint8_t* word = HeightPairs + 2 * (c.x + c.y * MapWidth);
        EXPECT_EQ(std::vector<uint8_t>(word, word + 4), std::vector<uint8_t>(c.corners, c.corners + 4))
            << "cell " << c.x << "," << c.y;
    }
}

// A height no byte holds exactly leaves HeightPairs empty (the renderer then
// marches column by column); a later map of whole numbers brings it back.
TEST(Maps, HeightPairsOnlyForWholeHeightsUpTo255) {
    for (float odd : {0.5f, 255.5f, 256.0f, -1.0f, NAN}) {
        SetMap(2, 2, {0, 10, odd, 20}, std::vector<uint32_t>(4, 0));
        EXPECT_EQ(HeightPairs, nullptr) << odd;
    }
    SetMap(2, 2, {0, 10, 255, 20}, std::vector<uint32_t>(4, 0));
    ASSERT_NE(HeightPairs, nullptr);
    EXPECT_EQ(HeightPairs[2], 10);
}

namespace {

// A width x height map's arrays of flat heights and black colours, built
// but not installed.
MapArrays BuiltArrays(int width, int height) {
    MapArrays maps;
    maps.width = width;
    maps.height = height;
    maps.heights = new float[size_t(width) * size_t(height)]();
    maps.colours = new uint32_t[size_t(width) * size_t(height)]();
    return maps;
}

}  // namespace

// Fine heights: each is the level times the unit rounded once, the levels
// are kept in their own layout with no byte pairs, and the bounds are the
// fine heights'.
TEST(Maps, FineHeightsAreLevelsTimesTheUnit) {
    const std::vector<uint16_t> levels = {0, 1, 255, 256, 40000, 65535, 3, 7, 12345, 65534, 9, 300};
    const float unit = 0.1f;  // no binary fraction: every product rounds
    MapArrays maps = BuiltArrays(4, 3);
    std::string error;
    ASSERT_TRUE(SetFineHeights(&maps, levels.data(), unit, &error)) << error;
    InstallMapArrays(&maps);
    ASSERT_NE(HeightLevels, nullptr);
    EXPECT_EQ(HeightPairs, nullptr);
    EXPECT_EQ(HeightUnit, unit);
    EXPECT_EQ(std::vector<uint16_t>(HeightLevels, HeightLevels + 12), levels);
    for (size_t i = 0; i < levels.size(); ++i) {
        EXPECT_EQ(Height[i], float(double(levels[i]) * double(unit))) << i;
        EXPECT_EQ(Height[i], float(levels[i]) * unit) << i;  // the float product is the same
    }
    EXPECT_EQ(Height[5], 6553.5f);
    EXPECT_EQ(MaxHeight, Height[5]);
    EXPECT_EQ(HeightBlockMax[0], Height[5]);
    // The vector marches read a cell's corners as two 32-bit words: the
    // cell's two levels in its row, then the two in the row below.
    uint32_t words[2];
    std::memcpy(&words[0], reinterpret_cast<const uint8_t*>(HeightLevels) + 2 * (1 + 1 * 4), 4);
    std::memcpy(&words[1], reinterpret_cast<const uint8_t*>(HeightLevels + 4) + 2 * (1 + 1 * 4), 4);
    EXPECT_EQ(words[0], 65535u | 3u << 16);  // (1, 1), (2, 1)
    EXPECT_EQ(words[1], 65534u | 9u << 16);  // (1, 2), (2, 2)
}

// A unit that is not a positive finite number, or that makes the highest
// level's height overflow, is refused and leaves the arrays as they were.
TEST(Maps, FineHeightsRefuseUnitsGivingNoFiniteHeights) {
    const std::vector<uint16_t> levels = {0, 10, 65535, 2};
    struct Case {
        float unit;
        const char* reason;
    } cases[] = {{0, "not a positive finite number"},        {-1, "not a positive finite number"},
                 {INFINITY, "not a positive finite number"}, {NAN, "not a positive finite number"},
                 {1e34f, "level 65535 times the height unit 1e+34 is beyond the largest height"}};
    for (const Case& c : cases) {
        MapArrays maps = BuiltArrays(2, 2);
        maps.heights[1] = 42;
        std::string error;
        EXPECT_FALSE(SetFineHeights(&maps, levels.data(), c.unit, &error)) << c.unit;
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
        EXPECT_EQ(maps.heights[1], 42.0f);
        EXPECT_EQ(maps.levels, nullptr);
        FreeMapArrays(&maps);
    }
    // The largest unit that keeps 65535's height finite is taken.
    MapArrays maps = BuiltArrays(2, 2);
    std::string error;
    EXPECT_TRUE(SetFineHeights(&maps, levels.data(), 5e33f, &error)) << error;
    EXPECT_EQ(maps.maxHeight, float(65535.0 * double(5e33f)));
    FreeMapArrays(&maps);
}

// Code that fills the arrays itself and calls UpdateHeightBounds keeps the
// levels only while they still give the heights: a changed height or size
// drops them (the byte pairs, or one column at a time, take over).
TEST(Maps, LevelsStayOnlyWhileTheyGiveTheHeights) {
    const std::vector<uint16_t> levels = {2, 4, 6, 8, 10, 12};  // heights 1 .. 6: whole, yet no byte pairs
    MapArrays maps = BuiltArrays(3, 2);
    std::string error;
    ASSERT_TRUE(SetFineHeights(&maps, levels.data(), 0.5f, &error)) << error;
    InstallMapArrays(&maps);
    UpdateHeightBounds();
    ASSERT_NE(HeightLevels, nullptr);
    EXPECT_EQ(HeightPairs, nullptr);
    Height[4] = 7;  // a whole map now, no longer the levels' heights
    UpdateHeightBounds();
    EXPECT_EQ(HeightLevels, nullptr);
    EXPECT_NE(HeightPairs, nullptr);
    EXPECT_EQ(MaxHeight, 7.0f);

    maps = BuiltArrays(3, 2);
    ASSERT_TRUE(SetFineHeights(&maps, levels.data(), 0.5f, &error)) << error;
    InstallMapArrays(&maps);
    SetMap(2, 2, {1, 2, 3, 4}, std::vector<uint32_t>(4, 0));  // the first levels' heights, fewer samples
    EXPECT_EQ(HeightLevels, nullptr);
    EXPECT_NE(HeightPairs, nullptr);
}

// Two maps take turns as the one the renderer reads, each keeping its own
// arrays: a fine map and a byte map.
TEST(Maps, SwapMapArraysTakesTurns) {
    SetMap(2, 2, {0, 10, 20, 30}, std::vector<uint32_t>(4, 5));
    const std::vector<uint16_t> levels = {100, 200, 300, 400, 500, 600};
    MapArrays fine = BuiltArrays(3, 2);
    std::string error;
    ASSERT_TRUE(SetFineHeights(&fine, levels.data(), 0.25f, &error)) << error;
    SwapMapArrays(&fine);
    EXPECT_EQ(MapWidth, 3);
    EXPECT_EQ(MaxHeight, 150.0f);
    ASSERT_NE(HeightLevels, nullptr);
    EXPECT_EQ(HeightLevels[5], 600);
    EXPECT_EQ(fine.width, 2);
    EXPECT_NE(fine.pairs, nullptr);
    EXPECT_EQ(fine.levels, nullptr);
    SwapMapArrays(&fine);
    EXPECT_EQ(MapWidth, 2);
    EXPECT_EQ(Height[3], 30.0f);
    EXPECT_EQ(MaxHeight, 30.0f);
    EXPECT_EQ(HeightLevels, nullptr);
    EXPECT_NE(HeightPairs, nullptr);
    EXPECT_EQ(fine.unit, 0.25f);
    EXPECT_EQ(fine.heights[5], 150.0f);
    FreeMapArrays(&fine);
}
