// terrain.json's lattice of places: a sound one finds its places again, one
// that folds over or is jumbled is refused as damaged when read (naming the
// file), and a place is put on the map only where Newton's method converges.
#include "map_info.h"
#include "support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// A 401 x 301 map a little curved, as a projected map is: point (i, j) of an
// n x n lattice lies at these degrees.
void Degrees(double x, double y, double* latitude, double* longitude) {
    *latitude = 46.3 - 0.001 * y - 1e-7 * x * x;
    *longitude = 7.0 + 0.0014 * x + 2e-6 * x * y;
}

MapInfo CurvedMap(int n) {
    MapInfo info;
    info.width = 401;
    info.height = 301;
    info.metresPerSample = 100;
    info.metresPerStep = 10;
    info.metresAtStep0 = 500;
    info.hasCorners = true;
    const double xs[2] = {0, 400}, ys[2] = {0, 300};
    for (int k = 0; k < 4; ++k)
        Degrees(xs[k % 2], ys[k / 2], &info.corners[k][0], &info.corners[k][1]);
    info.latticeSize = n;
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            double lat = 0, lon = 0;
            Degrees(i * 400.0 / (n - 1), j * 300.0 / (n - 1), &lat, &lon);
            info.lattice.push_back(lat);
            info.lattice.push_back(lon);
        }
    return info;
}

// The map's file written and read back.
bool WriteAndRead(const TempDir& dir, const MapInfo& info, MapInfo* read, std::string* error) {
    std::ofstream(dir.Path("terrain.json")) << MapInfoText(info);
    return ReadMapInfo(dir.Path("terrain.json"), read, error);
}

}  // namespace

// A sound lattice reads back and finds places where they lie: between its
// points, on them, and on the map's edges.
TEST(MapInfo, ASoundLatticeFindsItsPlaces) {
    TempDir dir;
    MapInfo read;
    std::string error;
    ASSERT_TRUE(WriteAndRead(dir, CurvedMap(9), &read, &error)) << error;
    for (const double x : {0.0, 12.3, 200.0, 333.7, 400.0})
        for (const double y : {0.0, 7.5, 150.0, 299.9}) {
            double lat = 0, lon = 0, px = 0, py = 0;
            Degrees(x, y, &lat, &lon);
            ASSERT_TRUE(PlaceOnMap(read, lat, lon, &px, &py)) << x << ", " << y;
            // The lattice's bilinear cells stand for the curve: within a tenth of a sample.
            EXPECT_NEAR(px, x, 0.1);
            EXPECT_NEAR(py, y, 0.1);
        }
    double px = 0, py = 0;
    EXPECT_FALSE(PlaceOnMap(read, 10, 100, &px, &py));  // far beyond the map
}

// A lattice or corners that fold over (a point pushed past its neighbour,
// two points swapped, the whole lattice jumbled, corners crossed) are refused
// when read, the message naming the file: they would put a camera far from
// the place asked for.
TEST(MapInfo, FoldedOrJumbledLatticesAreRefused) {
    const struct {
        const char* what;
        void (*damage)(MapInfo*);
    } cases[] = {
        {"a point past its neighbour", [](MapInfo* m) { m->lattice[2 * (4 * 9 + 4) + 1] += 0.35; }},
        {"two points swapped",
         [](MapInfo* m) {
             std::swap(m->lattice[2 * (2 * 9 + 3)], m->lattice[2 * (6 * 9 + 5)]);
             std::swap(m->lattice[2 * (2 * 9 + 3) + 1], m->lattice[2 * (6 * 9 + 5) + 1]);
         }},
        {"the lattice jumbled",
         [](MapInfo* m) {
             std::vector<double> jumbled;
             for (int k = 0; k < 81; ++k) {
                 const int from = (k * 37) % 81;
                 jumbled.push_back(m->lattice[size_t(2 * from)]);
                 jumbled.push_back(m->lattice[size_t(2 * from + 1)]);
             }
             m->lattice = jumbled;
         }},
        {"the corners crossed",
         [](MapInfo* m) {
             m->latticeSize = 0;
             m->lattice.clear();
             std::swap(m->corners[2][1], m->corners[3][1]);
         }},
    };
    for (const auto& c : cases) {
        TempDir dir;
        MapInfo info = CurvedMap(9), read;
        c.damage(&info);
        std::string error;
        EXPECT_FALSE(WriteAndRead(dir, info, &read, &error)) << c.what;
        EXPECT_EQ(error.rfind(dir.Path("terrain.json") + ": its ", 0), 0u) << c.what << ": " << error;
        EXPECT_NE(error.find(" over (damaged): one place would lie at two map positions"), std::string::npos)
            << c.what << ": " << error;
    }
}
