// terrain-import --place and --bbox: planning the map for an area, fetching
// the elevation and imagery tiles that cover it (fetch.h), turning the
// imagery's reflectances into true colour, open sea where the elevation
// source has no tile, and the attribution the sources require.
#pragma once

#include "elevation.h"
#include "fetch.h"
#include "place.h"

#include <functional>
#include <string>
#include <vector>

// The longest side a map may have (the viewer's and --size's limit).
constexpr int MostMapSide = 16383;

// The map's longest side in samples and its sample size in degrees of
// latitude for `area` from `dem`: `asked` when given (non-zero), else the
// data's own resolution within 1024..4096. Returns false with a message
// for the user when the area is more than a map can hold at the data's
// resolution and no size was asked for.
bool PlanPlace(const Area& area, const TileSource& dem, int asked, int* size, double* mapDegrees,
               std::string* message);

// What an area's import reads.
struct PlaceData {
    std::vector<std::string> elevation;  // parts of the elevation tiles, in the cache
    std::vector<Area> sea;               // tiles the elevation source lacks: open sea at 0 m
    std::vector<std::string> imagery;    // true-colour images over the area (in GDAL's memory files)
    int tiles = 0;                       // elevation tiles over the area
    int coarserTiles = 0;                // of them from GLO-90, where GLO-30 has none
    int imageryTiles = 0;                // imagery tiles found
    FetchTotals totals;
};

// Fetches the elevation (and, when `imagery`, the imagery) over the area.
// A tile GLO-30 lacks is read from GLO-90 when that has it (the same base
// URL's GLO-90 keys when TERRAIN_DEM_URL is set), else it is open sea. An
// area where the elevation source has no tile at all is refused ("no land
// within ..."). On failure returns false with the reason in *error.
bool FetchPlace(const Area& area, const TileSource& dem, double mapDegrees, bool imagery, PlaceData* data,
                const std::function<void(double, const std::string&)>& progress, std::string* error);

// Samples outside the data that lie in a tile the source lacks become
// ground at 0 m (open sea, coloured as water at the sea level). Returns how
// many.
long long MarkSeaTiles(ElevationGrid* grid, const std::vector<Area>& sea);

// Reflectance (x 10000, as the imagery holds it) to an 8-bit true-colour
// value: times TrueColourGain, clipped at 1, then the sRGB display gamma.
constexpr double TrueColourGain = 2.5;
int TrueColour(double reflectance);

// ATTRIBUTION.txt's text for the sources used (`coarser`: some tiles came
// from GLO-90).
std::string AttributionText(const TileSource& dem, bool imagery, bool coarser = false);

// Frees the true-colour images' memory files.
void ReleasePlaceImagery(const PlaceData& data);
