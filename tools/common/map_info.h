// A map's real units, kept beside the pair as terrain.json by terrain-import
// and read by terrain-render: how wide a sample is and how tall a height
// step is in metres, the height of step 0, and where the corner samples lie
// on the Earth. Maps without it (terrain-gen's, a grid without georeference)
// are in samples and height steps only.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

struct MapInfo {
    int width = 0, height = 0;          // samples
    double metresPerSample = 0;         // on the ground
    double metresPerStep = 0;           // one 8-bit height step
    double metresAtStep0 = 0;           // the height of step 0
    // The fine heights beside the pair: a 16-bit grey PNG of the true heights
    // (its file name in the map's folder; empty: the map has none), level 0
    // at fineLowest metres and level 65535 at fineHighest, fineMetresPerLevel
    // apart (0 for a flat map, every sample at level 0). fineRaw names the
    // same levels as headerless 16-bit little-endian RAW, when written.
    std::string fineHeights, fineRaw;
    double fineLowest = 0, fineHighest = 0, fineMetresPerLevel = 0;
    bool hasCorners = false;
    // Latitude and longitude (degrees) of the samples (0, 0), (W-1, 0),
    // (0, H-1) and (W-1, H-1): north-west, north-east, south-west, south-east.
    double corners[4][2] = {};
    // Where the map's projection is far from the corners' bilinear map (a
    // projected map hundreds of kilometres across), terrain-import adds the
    // latitude and longitude at a lattice of latticeSize x latticeSize map
    // positions, point (i, j) at x = i (W-1) / (n-1), y = j (H-1) / (n-1),
    // row by row, two numbers a point, its longitudes continuous (across
    // 180 degrees one may pass 180): fine enough that a place falls within
    // half a sample of where it belongs. 0: the corners serve.
    int latticeSize = 0;
    std::vector<double> lattice;
    // No lattice was fine enough (a pole on the map, say): places cannot be
    // found on this map.
    bool unplaceable = false;
};

// The most points a lattice has on a side, and the most of the file read.
constexpr int MostLatticeSize = 65;
constexpr size_t MostMapInfoBytes = 256 * 1024;

// The file's name beside a height map: its folder's terrain.json.
std::string MapInfoPath(const std::string& heightmapPath);

// The file's text: a small JSON object.
std::string MapInfoText(const MapInfo& info);

// Reads the file; false with "PATH: reason" in *error when it is there but
// not one of ours or its figures make no sense (a lattice or corners that
// fold over, or whose own places are not found again on them, among them),
// false with *error empty when there is none.
bool ReadMapInfo(const std::string& path, MapInfo* info, std::string* error);

// A place on the Earth as a map position (samples), from the lattice where
// there is one, else the corners (bilinear between them: exact for
// latitude/longitude grids, within a few metres for projected ones a few
// tens of kilometres across). The longitude is taken the way round that
// lies nearest the map (-179.5 on a map across 180 degrees). False when the
// map has no corners, is unplaceable, Newton's method finds no position
// there to within a millionth of a sample, or the place lies beyond twice the
// map's size.
bool PlaceOnMap(const MapInfo& info, double latitude, double longitude, double* x, double* y);

// Metres to height steps, and a compass bearing (0 north, 90 east) to the
// viewer's heading (0 along the rows, east on a north-up map; 90 down the
// columns, south).
inline double StepsOfMetres(const MapInfo& info, double metres) {
    return (metres - info.metresAtStep0) / info.metresPerStep;
}
inline double HeadingOfBearing(double bearing) {
    return bearing - 90;
}
