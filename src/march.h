// Column march internals shared by the renderer's scalar and vector paths:
// the steps, the per-strip plan and the exact per-sample arithmetic. The
// inline functions here have internal linkage, so the vector path's copy
// (compiled for wider instructions) never replaces the scalar one.
#pragma once

#include "graphics.h"
#include "map.h"

#include <cstdint>
#include <vector>

// The steps of a march and what follows from them alone. They depend only
// on the first step and the maximum distance, which every frame shares, so
// the renderer works them out once. Entry k is for the k-th sample (from 0).
struct MarchSteps {
    std::vector<float> grown;   // the grown step that follows sample k
    std::vector<double> scale;  // distance at sample k, times 0.003
    // A hit test without division: the sample covers fewer than filled + 1
    // rows whenever its height above the ray is below (filled + 1) * below[k];
    // below is scale shrunk far beyond any rounding of the quotient. belowF is
    // the same in float, shrunk further, for the vector path's float test.
    std::vector<double> below;
    std::vector<float> belowF;
    // Where sample k's position lies, in multiples of the direction from the
    // camera: 1 and the grown steps before it, summed exactly.
    std::vector<double> travel;
    float longest = 0;  // the longest grown step
};

// Builds the steps of a march of the given maximum distance and first step.
// They stop at 4M samples, which only a march that never leaves the map
// would reach.
MarchSteps BuildSteps(float maxDistance, float firstStep);

// How many samples from the first lie on the map in every one of the given
// lanes (directions dirX, dirY from startX, startY), so that their positions
// need no test: exactly computed they stay a whole cell from every edge, far
// more than the float positions can stray from the exact ones. 0 when a start
// or a direction is not finite or a start is not that far inside.
size_t SamplesInside(const MarchSteps& steps, float startX, float startY, const float* dirX, const float* dirY,
                     int lanes);

// What every column of a strip shares: the steps, and what the eye height
// and the slope add to them, worked out once per strip.
struct MarchPlan {
    const MarchSteps* steps;       // not owned; outlives the plan
    std::vector<float> rayHeight;  // ray height at sample k
    // No sample from k on can cover giveUp[k] rows or more, even at the map's
    // highest point (with a margin above rounding); once filled + 1 exceeds it
    // the column is finished. giveUpF is rounded up to float.
    std::vector<double> giveUp;
    std::vector<float> giveUpF;
};

// Builds the plan for a march along the given steps from the eye height with
// the slope (needs MaxHeight).
MarchPlan BuildPlan(const MarchSteps& steps, float eyeHeight, float slope);

// One channel scaling: the product is exact in double, then truncated.
static inline uint32_t ScaleColour(uint32_t colour, double weight) {
    const uint32_t r = static_cast<uint32_t>(((colour >> 16) & 0xFFu) * weight);
    const uint32_t g = static_cast<uint32_t>(((colour >> 8) & 0xFFu) * weight);
    const uint32_t b = static_cast<uint32_t>((colour & 0xFFu) * weight);
    return (r << 16) | (g << 8) | b;
}

// Bilinear colour: along x within both rows first, then between the rows.
// The weights stay in double: for x below 1, 1 - fx is not exact in float.
// The sums cannot carry between channels because two weights add up to 1.
static inline uint32_t SampleColour(float x, float y, const uint32_t* map) {
    const int ix = static_cast<int>(x);
    const int iy = static_cast<int>(y);
    const double fx = static_cast<double>(x) - ix;
    const double fy = static_cast<double>(y) - iy;
    const uint32_t* c = map + ix + iy * MapWidth;
    const uint32_t top = ScaleColour(c[0], 1 - fx) + ScaleColour(c[1], fx);
    const uint32_t bottom = ScaleColour(c[MapWidth], 1 - fx) + ScaleColour(c[MapWidth + 1], fx);
    return ScaleColour(top, 1 - fy) + ScaleColour(bottom, fy);
}

// Bilinear height in cell (ix, iy) with weights fx, fy in 0..1, in double,
// rounded to float at the end.
static inline float CellHeight(int ix, int iy, double fx, double fy) {
    const float* h = Height + ix + iy * MapWidth;
    const double top = h[0] * (1 - fx) + h[1] * fx;
    const double bottom = h[MapWidth] * (1 - fx) + h[MapWidth + 1] * fx;
    return static_cast<float>(top * (1 - fy) + bottom * fy);
}

static inline float SampleHeight(float x, float y) {
    const int ix = static_cast<int>(x);
    const int iy = static_cast<int>(y);
    return CellHeight(ix, iy, static_cast<double>(x) - ix, static_cast<double>(y) - iy);
}

// Sample k of a column at (px, py), on the map: the rows the terrain covers
// here are its height above the ray projected by distance * 0.003 (that
// constant, and the division, in double), truncated toward zero and capped
// at 599. If they are more than *filled, the rows between are written in the
// terrain's colour here and *filled rises. The comparisons keep huge or NaN
// quotients away from the int conversion.
static inline void MarchSample(const MarchPlan& plan, size_t k, float px, float py, int column, int* filled) {
    const float above = SampleHeight(px, py) - plan.rayHeight[k];
    if (!(above >= (*filled + 1) * plan.steps->below[k]))
        return;  // cannot cover another row: no division needed
    const double rows = above / plan.steps->scale[k];
    const int n = rows >= 599 ? 599 : rows >= 1 ? static_cast<int>(rows) : 0;
    if (n <= *filled)
        return;
    const uint32_t colour = SampleColour(px, py, TerrainColor);
    for (int j = *filled; j < n; ++j)
        WritePixel(column, 599 - j, colour);
    *filled = n;
}

// Rows of a group of columns, kept column by column while the group marches
// (each lane's rows are contiguous, so a run of rows is one or a few vector
// stores) and written to BackBuffer row by row when the group is done. Row j
// counts up from the bottom as in the march; a lane's entries at and above
// its filled count hold leftovers that are never written out. One buffer
// serves a whole strip, group after group.
constexpr int BufferRows = 608;  // 599 rows and the overhang of one 8-row store
struct alignas(64) ColumnBuffer {
    uint32_t rows[16][BufferRows];
};

// True when this machine runs the eight-lane vector path (x86-64 with AVX2).
bool VectorMarchAvailable();

// Marches up to eight neighbouring columns, firstColumn .. firstColumn +
// columns - 1 (columns from 1 to 8), at once, each along its own direction;
// the same frame as that many scalar marches. dirX and dirY hold eight
// entries; those past columns are not used. buffer must hold defined values
// (zero it once per strip). Only call when VectorMarchAvailable().
void MarchEightColumns(const MarchPlan& plan, float startX, float startY, const float* dirX, const float* dirY,
                       int firstColumn, int columns, ColumnBuffer& buffer);

// True when this machine runs the sixteen-lane path (AVX-512 F, DQ, VL, BW).
bool WideMarchAvailable();

// MarchEightColumns for up to sixteen columns (dirX and dirY hold sixteen
// entries). Only call when WideMarchAvailable().
void MarchSixteenColumns(const MarchPlan& plan, float startX, float startY, const float* dirX, const float* dirY,
                         int firstColumn, int columns, ColumnBuffer& buffer);
