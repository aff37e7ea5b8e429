// The fine heights: the map's true heights in metres as a 16-bit grey PNG
// beside the viewer's 8-bit pair (Heightmap16.png), on a linear scale that
// terrain.json gives, with what GIS and game engines need to read it: a
// world file and GDAL's .aux.xml (its coordinate system, and its levels as
// metres), optionally the same levels as headerless RAW, and the figures
// each engine asks for. Everything here is written with the pair, all or
// nothing (SavePNGSet).
#pragma once

#include "elevation.h"
#include "png_writer.h"

#include <cstdint>
#include <string>
#include <vector>

// The files' names in the map's folder.
constexpr const char* FineHeightsName = "Heightmap16.png";
constexpr const char* FineWorldFileName = "Heightmap16.pgw";  // its placement, as GIS reads world files
constexpr const char* FineAuxName = "Heightmap16.png.aux.xml";  // its coordinate system and units, for GDAL
constexpr const char* FineRawName = "Heightmap16.raw";  // --raw: 16-bit little-endian, no header
// The highest level: level 0 is the lowest metres on the map, this one the highest.
constexpr int TopLevel = 65535;

// The map's heights as levels: metres = lowest + level * metresPerLevel.
struct FineHeights {
    int width = 0, height = 0;
    double lowest = 0, highest = 0;
    double metresPerLevel = 0;  // (highest - lowest) / 65535; 0 for a flat map, all at level 0
    std::vector<uint16_t> levels;  // row by row, north first, as the pair
    double Metres(uint16_t level) const { return lowest + level * metresPerLevel; }
};

// From the grid's metres once voids are filled and the ground outside the
// data and the sea are set (every sample holds a height, as the pair's do):
// the full range of the map over levels 0..65535, each sample rounded to its
// nearest level; no exaggeration, clipping or dithering.
FineHeights MakeFineHeights(const ElevationGrid& grid);

// The files that go with the pair (FineHeightsName, the world file, the
// .aux.xml and, with `raw`, FineRawName), added to the set being written
// into `out`; the image reads `fine`'s levels as the set is written.
void AddFineHeightFiles(const ElevationGrid& grid, const FineHeights& fine, const std::string& out, bool raw,
                        std::vector<PNGImage>* images, std::vector<TextFile>* texts);

// After a pair written without some of these files (a map without metres
// has none; a map without --raw no RAW), the ones an earlier import left
// in `out` describe another map: removed (files and links only). Returns
// the paths removed.
std::vector<std::string> RemoveOldFineHeightFiles(const std::string& out, bool wroteFine, bool wroteRaw);

// The parts of the files, for the tests: a GDAL world file of a geotransform
// (the centre of the first sample, as world files place it), the .aux.xml,
// and the levels as RAW bytes.
std::string WorldFileText(const double transform[6]);
std::string AuxText(const std::string& wkt, const FineHeights& fine);
std::string RawBytes(const FineHeights& fine);

// The summary's lines on the fine heights and the figures engines need
// (Unreal's landscape scale and place, Unity's and Godot's terrain size,
// Blender's displacement), for a map of `metresPerSample`.
std::vector<std::string> FineHeightsSummary(const FineHeights& fine, double metresPerSample, bool raw);

// Unreal's landscape: 16-bit levels spread over 512 m at a Z scale of 100
// (1/128 cm a level at a scale of 1), level 32768 at the actor's height.
inline double UnrealZScale(const FineHeights& fine) {
    return fine.metresPerLevel * 12800;
}
// The actor's height in centimetres that puts level 0 at the lowest metres.
inline double UnrealZLocation(const FineHeights& fine) {
    return 100 * (fine.lowest + 32768 * fine.metresPerLevel);
}
