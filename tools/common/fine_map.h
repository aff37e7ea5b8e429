// Fine heights in flight: a map folder's 16-bit heights (the file its
// terrain.json names, with the metres of its levels) read and installed as
// the renderer's heights at true scale in the flying picture's pinhole
// projection, times an exaggeration the user chooses. terrain-fly,
// terrain-render (--fine) and the page's flying camera load them here, so
// that all three draw the same frame for the same exaggeration.
#pragma once

#include "map_info.h"
#include "view.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// Height units a map sample's width is drawn as tall as, at the same
// distance, in the pinhole projection: a column there is 2 tan 30 / W of the
// depth wide and a row Projection(W) = 0.003 * 800 / W of it tall, so a
// height of 0.003 * 800 / (2 tan 30) = 2.078 units covers as many rows as a
// sample covers columns, whatever the frame's width. (The viewer's
// projection, 60 / 800 degrees a column, would give 2.292: drawn through
// the pinhole camera that is 10% too steep.)
const double TrueScaleUnitsPerSample = ViewerProjection * ViewerColumns / (2 * std::tan(Radians(ViewDegrees / 2)));

// The exaggeration's range and the factor a key press or a page button
// multiplies or divides it by.
constexpr double LeastExaggeration = 0.5, MostExaggeration = 10, ExaggerationStep = 1.25;

// The exaggeration one step up (direction > 0) or down, held within the range.
double StepExaggeration(double exaggeration, int direction);

// A folder's fine heights as read: the levels, row by row, and the metres
// they stand for.
struct FineMap {
    int width = 0, height = 0;
    std::vector<uint16_t> levels;
    double lowest = 0;          // metres at level 0
    double metresPerLevel = 0;  // 0 for a flat map
    double metresPerSample = 0;
};

// Decodes a 16-bit grey PNG of width x height samples from a stream already
// open (closed on every path) into *levels; false with "NAME: reason".
bool DecodeFineLevels(FILE* stream, const std::string& name, int width, int height, std::vector<uint16_t>* levels,
                      std::string* error);

// The fine heights of the map whose terrain.json is `info` (read from
// infoPath) and whose pair is width x height: false with *error empty when
// the map has none (no terrain.json, no fine heights named, another map's
// figures), false with "FILE: reason" when they are named but cannot be
// used (missing, damaged, of another size, no metres per sample).
bool ReadFineMap(const std::string& infoPath, const MapInfo& info, int width, int height, FineMap* fine,
                 std::string* error);

// Height units a metre at this exaggeration, and a level's height units
// (the float SetFineHeights is given: the same in every tool).
double UnitsPerMetre(const FineMap& fine, double exaggeration);
float FineUnit(const FineMap& fine, double exaggeration);

// Makes the fine heights at this exaggeration the heights the renderer reads
// (the colours kept); only while no frame is drawn. False with the reason,
// the heights left as they were.
bool InstallFineHeights(const FineMap& fine, double exaggeration, std::string* error);

// The map's units as the installed fine heights have them: a height unit's
// metres and the metres at height 0, so that metres given or shown (the
// caption, --altitude, --camera-geo) mean the fine heights' metres.
MapInfo FineUnits(const MapInfo& info, const FineMap& fine, double exaggeration);

// The exaggeration as the fewest digits that read back as the same number.
std::string ExaggerationText(double exaggeration);
