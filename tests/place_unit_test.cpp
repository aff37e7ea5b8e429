// terrain-import's pieces for a place on Earth, without a network: the
// coordinates users write, the tiles and keys of the global sources, true
// colour from reflectance, and the dithered 8-bit heights.
#include "heights.h"
#include "place.h"
#include "place_import.h"
#include "text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

TEST(PlaceParts, CoordinatesAsUsersWriteThem) {
    const struct {
        const char* text;
        bool ok;
        double lat, lon;
    } cases[] = {{"46.56,7.97", true, 46.56, 7.97},      {"46.56, 7.97", true, 46.56, 7.97},
                 {"46.56N,7.97E", true, 46.56, 7.97},    {"46.56 n , 7.97 e", true, 46.56, 7.97},
                 {"33.9S,18.4E", true, -33.9, 18.4},     {"19.5N, 155.6W", true, 19.5, -155.6},
                 {"-33.9,18.4", true, -33.9, 18.4},      {"-33.9S,18.4", false, 0, 0},
                 {"46.56;7.97", false, 0, 0},            {"46.56", false, 0, 0},
                 {"46.56,7.97,3", false, 0, 0},          {"91,0", false, 0, 0},
                 {"0,181", false, 0, 0},                 {"nan,0", false, 0, 0},
                 {"46.56E,7.97N", false, 0, 0},          {"", false, 0, 0}};
    for (const auto& c : cases) {
        double lat = 0, lon = 0;
        EXPECT_EQ(ParseLatLon(c.text, &lat, &lon), c.ok) << c.text;
        if (c.ok) {
            EXPECT_DOUBLE_EQ(lat, c.lat) << c.text;
            EXPECT_DOUBLE_EQ(lon, c.lon) << c.text;
        }
    }
}

// The one reading of a place's text, for terrain-import and the page: a
// radius only where one is asked for, exponents read whole, hemisphere
// letters only where they belong, and the reason for what is beyond the
// Earth.
TEST(PlaceParts, PlaceTextReadOnceForTheImportAndThePage) {
    const struct {
        const char* text;
        bool withRadius;
        PlaceText read;
        double lat, lon, km;
        const char* why;
    } cases[] = {
        {"4.65e1,7.5", false, PlaceText::Coordinates, 46.5, 7.5, -1, ""},
        {"1e1,5", false, PlaceText::Coordinates, 10, 5, -1, ""},
        {"1e1,5", true, PlaceText::Coordinates, 10, 5, -1, ""},
        {"46.5, 7.5, 5", true, PlaceText::Coordinates, 46.5, 7.5, 5, ""},
        {"46.5S,7.5W,0.05", true, PlaceText::Coordinates, -46.5, -7.5, 0.05, ""},
        {"46.5,7.5,5", false, PlaceText::Refused, 0, 0, -1, ""},
        {"46.5,7.5,", true, PlaceText::Refused, 0, 0, -1, ""},
        {"46.5,7.5,5,6", true, PlaceText::Refused, 0, 0, -1, ""},
        {"-46.5S,7.5", true, PlaceText::Refused, 0, 0, -1, ""},
        {"46.5N,7.5N", true, PlaceText::Refused, 0, 0, -1, ""},
        {"46.5 7.5", true, PlaceText::Refused, 0, 0, -1, ""},
        {"95,6", false, PlaceText::Refused, 0, 0, -1, "latitude 95 is beyond the poles: from -90 to 90"},
        {"9.5e1,6", true, PlaceText::Refused, 0, 0, -1, "latitude 95 is beyond the poles: from -90 to 90"},
        {"46,-190.5", true, PlaceText::Refused, 0, 0, -1, "longitude -190.5 is not on Earth: from -180 to 180"},
        {"Matterhorn", true, PlaceText::Name, 0, 0, -1, ""},
        {"Route 66, Arizona", true, PlaceText::Name, 0, 0, -1, ""},
    };
    for (const auto& c : cases) {
        double lat = 0, lon = 0, km = -1;
        bool given = true;
        std::string why = "left over";
        EXPECT_EQ(ReadPlaceText(c.text, &lat, &lon, c.withRadius ? &km : nullptr, &given, &why), c.read) << c.text;
        EXPECT_EQ(why, c.why) << c.text;
        EXPECT_EQ(lat, c.lat) << c.text;
        EXPECT_EQ(lon, c.lon) << c.text;
        EXPECT_EQ(km, c.km) << c.text;
        EXPECT_EQ(given, c.km >= 0) << c.text;
    }
    // Long text: coordinates are refused unread beyond MostPlaceText bytes
    // (what a page may be sent), a long name stays a name.
    double lat = 0, lon = 0;
    std::string why;
    EXPECT_EQ(ReadPlaceText(std::string(40000, '4') + ",7", &lat, &lon, nullptr, nullptr, &why), PlaceText::Refused);
    EXPECT_EQ(why, "coordinates of more than 200 characters");
    EXPECT_EQ(ReadPlaceText(std::string(300, 'a'), &lat, &lon, nullptr, nullptr, &why), PlaceText::Name);
}

// The program's own cosine, which places maps alike in every build: close
// to the maths library's everywhere, exact where the cosine is.
TEST(PlaceParts, CosineOfDegreesByTheProgramsOwnArithmetic) {
    // Latitudes, against the library's cosine (whose own reduction of
    // degrees beyond them in radians loses more than this one does).
    double worst = 0;
    for (int i = -900000; i <= 900000; ++i) {
        const double degrees = i / 10000.0;
        worst = std::max(worst, std::fabs(CosDegrees(degrees) - std::cos(degrees * 3.14159265358979323846 / 180)));
    }
    EXPECT_LT(worst, 4e-16);
    for (const double degrees : {-400.25, 123.4567, 271.5, 3600.1})
        EXPECT_NEAR(CosDegrees(degrees), std::cos(degrees * 3.14159265358979323846 / 180), 2e-15) << degrees;
    EXPECT_EQ(CosDegrees(0), 1);
    EXPECT_EQ(CosDegrees(90), 0);
    EXPECT_EQ(CosDegrees(-90), 0);
    EXPECT_EQ(CosDegrees(180), -1);
    EXPECT_EQ(CosDegrees(360), 1);
    EXPECT_EQ(CosDegrees(46.3011), CosDegrees(-46.3011));
}

TEST(PlaceParts, BoxesAndTheAntimeridian) {
    Area a;
    ASSERT_TRUE(ParseBox("7, 46, 8.5, 47", &a));
    EXPECT_EQ(TilesOver(a).size(), 2u);  // 46..47 N, 7..9 E
    ASSERT_TRUE(ParseBox("179.5,-17,-179.5,-16", &a));  // Fiji, across 180
    EXPECT_DOUBLE_EQ(a.east, 180.5);
    const std::vector<Tile> tiles = TilesOver(a);
    ASSERT_EQ(tiles.size(), 2u);
    EXPECT_EQ(tiles[0].longitude, 179);
    EXPECT_EQ(tiles[1].longitude, -180);
    for (const char* bad : {"7,47,8,46", "7,46,7,47", "7,46,8", "7,46,8,47,9", "7,-91,8,47", "190,46,8,47"})
        EXPECT_FALSE(ParseBox(bad, &a)) << bad;
    // A square around a place: as tall as it is wide on the ground.
    const Area around = AreaAround(60, 10, 10);
    EXPECT_NEAR((around.north - around.south) * MetresPerDegree, 20000, 1);
    EXPECT_NEAR((around.east - around.west) * MetresPerDegree * std::cos(60 * 3.14159265358979 / 180), 20000, 1);
}

TEST(PlaceParts, TileKeysAsInTheBuckets) {
    EXPECT_EQ(TileKey(CopernicusDem30, {46, 7}),
              "Copernicus_DSM_COG_10_N46_00_E007_00_DEM/Copernicus_DSM_COG_10_N46_00_E007_00_DEM.tif");
    EXPECT_EQ(TileKey(CopernicusDem90, {-34, -71}),
              "Copernicus_DSM_COG_30_S34_00_W071_00_DEM/Copernicus_DSM_COG_30_S34_00_W071_00_DEM.tif");
    EXPECT_EQ(TileKey(WorldCoverImagery, {46, 7}), "rgbnir/2021/N46/ESA_WorldCover_10m_2021_v200_N46E007_S2RGBNIR.tif");
    EXPECT_EQ(TileKey(WorldCoverImagery, {-1, -80}),
              "rgbnir/2021/S01/ESA_WorldCover_10m_2021_v200_S01W080_S2RGBNIR.tif");
    EXPECT_EQ(HostOf("https://user:secret@copernicus-dem-30m.s3.amazonaws.com/"), "copernicus-dem-30m.s3.amazonaws.com");
    EXPECT_EQ(HostOf("http://127.0.0.1:8080/dem/"), "127.0.0.1:8080");
    setenv("TERRAIN_DEM_URL", "http://mirror.example/dem", 1);
    EXPECT_EQ(BaseUrl(CopernicusDem30), "http://mirror.example/dem/");
    unsetenv("TERRAIN_DEM_URL");
    EXPECT_EQ(BaseUrl(CopernicusDem30), "https://copernicus-dem-30m.s3.amazonaws.com/");
}

// URLs as printed and stored: no user information, no query; and the
// cache's folder for each source URL, distinct per mirror, never leaving
// the cache.
TEST(PlaceParts, UrlsShownSafelyAndCacheFoldersPerSource) {
    const struct {
        const char* text;
        const char* shown;
    } shown[] = {
        {"http://user:PASSWORD@host:81/dem/x.tif", "http://host:81/dem/x.tif"},
        {"HTTP response code on https://a:b@h/k.tif?X-Amz-Signature=SECRET: 403",
         "HTTP response code on https://h/k.tif 403"},
        {"no URL at all", "no URL at all"},
        {"'https://u@h/p' and http://v:w@g/q#f", "'https://h/p' and http://g/q"},
        {"user@mail in text, then http://x/", "user@mail in text, then http://x/"},
    };
    for (const auto& c : shown)
        EXPECT_EQ(HideCredentials(c.text), c.shown) << c.text;
    EXPECT_EQ(CacheFolderOf("https://copernicus-dem-30m.s3.amazonaws.com/"), "copernicus-dem-30m.s3.amazonaws.com");
    EXPECT_EQ(CacheFolderOf("http://127.0.0.1:8080/dem/"), "127.0.0.1_8080/dem");
    EXPECT_EQ(CacheFolderOf("http://127.0.0.1:8080/dem2/"), "127.0.0.1_8080/dem2");
    EXPECT_EQ(CacheFolderOf("http://me:PASSWORD@host/a/../../b/./c d/?q=1"), "host/a/b/c_d");
}

// Reflectance x 2.5, clipped, then sRGB's display gamma.
TEST(PlaceParts, TrueColourFromReflectance) {
    EXPECT_EQ(TrueColour(0), 0);
    EXPECT_EQ(TrueColour(4000), 255);   // 1.0 after the gain
    EXPECT_EQ(TrueColour(9000), 255);   // snow clips
    EXPECT_EQ(TrueColour(2000), 188);   // 0.5: sRGB 0.735
    EXPECT_EQ(TrueColour(400), 89);     // 0.1: sRGB 0.349
    EXPECT_LT(TrueColour(300), TrueColour(301));
}

namespace {

ElevationGrid Ramp(int w, int h, double metresPerColumn) {
    ElevationGrid g;
    g.width = w;
    g.height = h;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            g.metres.push_back(float(100 + metresPerColumn * x));
    g.covered.assign(g.metres.size(), Data);
    return g;
}

}  // namespace

// A gentle slope, a tenth of a step a sample: rounded, it is flat terraces
// ten samples wide with one-step cliffs between; dithered, every stretch of
// a few samples rises, and the mean of any 8 x 8 patch stays the data's.
TEST(PlaceParts, DitheredHeightsKeepSlopesAndMeans) {
    const double step = 1000.0 / 255;
    const ElevationGrid g = Ramp(200, 64, step / 10);
    const std::vector<uint8_t> plain = EightBitHeights(g, 100, 1100, false);
    const std::vector<uint8_t> dithered = EightBitHeights(g, 100, 1100, true);
    int longestFlat = 0, run = 0;
    for (int x = 1; x < 200; ++x) {
        run = plain[size_t(32 * 200 + x)] == plain[size_t(32 * 200 + x - 1)] ? run + 1 : 0;
        longestFlat = std::max(longestFlat, run);
    }
    EXPECT_GE(longestFlat, 9);  // the terraces dithering removes
    for (int x0 = 8; x0 + 8 <= 192; x0 += 8) {
        double mean = 0, truth = 0;
        for (int y = 24; y < 32; ++y)
            for (int x = x0; x < x0 + 8; ++x) {
                mean += dithered[size_t(y * 200 + x)];
                truth += (g.metres[size_t(y * 200 + x)] - 100) / step;
            }
        EXPECT_NEAR(mean / 64, truth / 64, 0.15) << "patch at x " << x0;
    }
    // Flat ground and heights beyond the range stay exact: no noise there.
    ElevationGrid flat = Ramp(50, 50, 0);
    flat.metres[0] = 5000;  // clips at 255, and spreads nothing
    const std::vector<uint8_t> level = EightBitHeights(flat, 100 - 10 * step, 1100 - 10 * step, true);
    EXPECT_EQ(level[0], 255);
    for (size_t i = 1; i < level.size(); ++i)
        ASSERT_EQ(level[i], 10) << i;
}

// Network text made printable: controls (C0, DEL, C1 as UTF-8), the
// bidirectional marks, overrides and isolates, and the separators dropped
// (line breaks and tabs leaving one blank);
// bytes that are no UTF-8 (a lone CSI byte, an overlong form, a surrogate)
// become '?'; letters of every script kept; the cut falls between
// characters.
TEST(PlaceParts, NetworkTextIsMadePrintable) {
    const struct {
        std::string text, printed;
    } cases[] = {
        {"Z\xC3\xBCrich, Schweiz", "Z\xC3\xBCrich, Schweiz"},
        {"\xE6\x9D\xB1\xE4\xBA\xAC \xD8\xA7\xD9\x84\xD9\x82\xD8\xA7\xD9\x87\xD8\xB1\xD8\xA9",
         "\xE6\x9D\xB1\xE4\xBA\xAC \xD8\xA7\xD9\x84\xD9\x82\xD8\xA7\xD9\x87\xD8\xB1\xD8\xA9"},
        {"a\x1B[31mb\x07" "c\x7F\td\n\r\ne", "a[31mbc d e"},
        {"CSI\xC2\x9B" "31m OSC\xC2\x9D" "0;t NEL\xC2\x85.", "CSI31m OSC0;t NEL ."},
        {"x\xE2\x80\xAE" "exe.txt\xE2\x80\xAA\xE2\x80\xAD\xE2\x81\xA6\xE2\x81\xA9\xE2\x80\x8E\xE2\x80\x8F"
         "\xD8\x9C\xE2\x80\xA8\xE2\x80\xA9y",
         "xexe.txt y"},
        {"lone\x9B byte, cut \xC3, overlong \xC0\xAF, surrogate \xED\xA0\x80.",
         "lone? byte, cut ?, overlong ??, surrogate ???."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PrintableText(c.text), c.printed) << c.text;
    // Cut at 200 bytes, never inside a character.
    std::string long_;
    for (int i = 0; i < 150; ++i)
        long_ += "\xC3\xA9";
    const std::string cut = PrintableText(long_);
    EXPECT_EQ(cut, long_.substr(0, 200) + "...");
    EXPECT_EQ(PrintableText("a" + long_).size(), 199u + 3u);
}

// One retry policy for the native requests and the page's: server errors
// tried again, four tries in all, after waits of 1, 2 and 4 seconds;
// nothing else is tried again.
TEST(PlaceParts, ServerErrorsAreTriedAgainWithGrowingWaits) {
    const struct {
        int status, attempt, attempts;
        bool again;
    } cases[] = {{500, 1, RetryAttempts, true},  {503, 3, RetryAttempts, true}, {503, 4, RetryAttempts, false},
                 {404, 1, RetryAttempts, false}, {0, 1, RetryAttempts, false},  {200, 1, RetryAttempts, false},
                 {502, 1, 1, false},             {502, 1, 2, true}};
    for (const auto& c : cases)
        EXPECT_EQ(TryAgain(c.status, c.attempt, c.attempts), c.again) << c.status << " " << c.attempt;
    EXPECT_EQ(RetryAttempts, 4);
    EXPECT_DOUBLE_EQ(RetryWait(1), 1);
    EXPECT_DOUBLE_EQ(RetryWait(2), 2);
    EXPECT_DOUBLE_EQ(RetryWait(3), 4);
}
