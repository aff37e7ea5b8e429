// Per-sample arithmetic of the column march, exact to the bit: the
// bilinear colour and height at a map position and one sample's rows. The
// functions have internal linkage, so a vector path's copy (compiled for
// wider instructions) never replaces the scalar one.
#pragma once

#include "map.h"
#include "plan.h"

#include <cstddef>
#include <cstdint>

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

// The heights at the four corners of a cell: (x, y), (x + 1, y), (x, y + 1),
// (x + 1, y + 1).
struct HeightCorners {
    float h00, h10, h01, h11;
};

// Where a map's heights are read from, each giving cell i's corners (i =
// x + y * MapWidth): Height, or for a compact map the levels or the byte
// pairs, formed as exactly the values Height would hold. A march picks one
// for its whole column (WithCorners), not once a sample.
struct FloatCorners {
    const float* h;
    size_t width;
    HeightCorners operator()(size_t i) const {
        const float* c = h + i;
        return {c[0], c[1], c[width], c[width + 1]};
    }
};
struct LevelCorners {
    const uint16_t* levels;
    size_t width;
    float unit;
    HeightCorners operator()(size_t i) const {
        const uint16_t* l = levels + i;
        return {LevelHeight(l[0], unit), LevelHeight(l[1], unit), LevelHeight(l[width], unit),
                LevelHeight(l[width + 1], unit)};
    }
};
struct PairCorners {
    const uint8_t* pairs;
    HeightCorners operator()(size_t i) const {
        const uint8_t* p = pairs + 2 * i;  // (x, y), (x, y + 1), (x + 1, y), (x + 1, y + 1)
        return {float(p[0]), float(p[2]), float(p[1]), float(p[3])};
    }
};

// Calls f with the installed map's corner reader.
template <typename F>
static inline void WithCorners(F f) {
    const size_t width = size_t(MapWidth);
    if (Height != nullptr)
        f(FloatCorners{Height, width});
    else if (HeightLevels != nullptr)
        f(LevelCorners{HeightLevels, width, HeightUnit});
    else
        f(PairCorners{HeightPairs});
}

// Bilinear height in cell (ix, iy) with weights fx, fy in 0..1, in double,
// rounded to float at the end.
template <typename Corners>
static inline float CellHeightIn(const Corners& corners, int ix, int iy, double fx, double fy) {
    const HeightCorners h = corners(size_t(ix) + size_t(iy) * size_t(MapWidth));
    const double top = h.h00 * (1 - fx) + h.h10 * fx;
    const double bottom = h.h01 * (1 - fx) + h.h11 * fx;
    return static_cast<float>(top * (1 - fy) + bottom * fy);
}

static inline float CellHeight(int ix, int iy, double fx, double fy) {
    float height = 0;
    WithCorners([&](const auto& corners) { height = CellHeightIn(corners, ix, iy, fx, fy); });
    return height;
}

template <typename Corners>
static inline float SampleHeightIn(const Corners& corners, float x, float y) {
    const int ix = static_cast<int>(x);
    const int iy = static_cast<int>(y);
    return CellHeightIn(corners, ix, iy, static_cast<double>(x) - ix, static_cast<double>(y) - iy);
}

static inline float SampleHeight(float x, float y) {
    float height = 0;
    WithCorners([&](const auto& corners) { height = SampleHeightIn(corners, x, y); });
    return height;
}

// A colour moved toward `haze` by `weight` (0..1), each channel in double
// and truncated.
static inline uint32_t Hazed(uint32_t colour, uint32_t haze, float weight) {
    uint32_t out = 0;
    for (int shift : {16, 8, 0}) {
        const double c = (colour >> shift) & 0xFFu, h = (haze >> shift) & 0xFFu;
        out |= static_cast<uint32_t>(c + (h - c) * weight) << shift;
    }
    return out;
}

// Sample k of a column at (px, py), on the map: the rows the terrain covers
// here are its height above the ray projected by distance * 0.003 (that
// constant, 0.003 * 800 / W in a frame W columns wide, and the division, in
// double), truncated toward zero and capped at the plan's last row (599).
// If they are more than *filled, the rows between are written in the
// colour `colourAt(px, py)` gives (the terrain's there, hazed or not) and
// *filled rises. The comparisons keep huge or NaN quotients away from the
// int conversion.
template <typename Corners, typename Colour>
static inline void FillSampleRows(const MarchPlan& plan, const Corners& corners, size_t k, float px, float py,
                                  int column, int* filled, Colour colourAt) {
    const float above = SampleHeightIn(corners, px, py) - plan.rayHeight[k];
    if (!(above >= (*filled + 1) * plan.steps->below[k]))
        return;  // cannot cover another row: no division needed
    const double rows = above / plan.steps->scale[k];
    const int lastRow = plan.lastRow;
    const int n = rows >= lastRow ? lastRow : rows >= 1 ? static_cast<int>(rows) : 0;
    if (n <= *filled)
        return;
    const uint32_t colour = colourAt(px, py);
    for (int j = *filled; j < n; ++j)
        reinterpret_cast<uint32_t*>(plan.pixels + size_t(lastRow - j) * plan.pitch)[column] = colour;
    *filled = n;
}

// The rows sample k covers at (px, py), as FillSampleRows counts them, with
// nothing written: a ray arriving from off the map starts above the rows
// that look at the map's side.
template <typename Corners>
static inline int SampleRows(const MarchPlan& plan, const Corners& corners, size_t k, float px, float py) {
    const double rows = (SampleHeightIn(corners, px, py) - plan.rayHeight[k]) / plan.steps->scale[k];
    return rows >= plan.lastRow ? plan.lastRow : rows >= 1 ? static_cast<int>(rows) : 0;
}

template <typename Corners>
static inline void MarchSample(const MarchPlan& plan, const Corners& corners, size_t k, float px, float py,
                               int column, int* filled) {
    FillSampleRows(plan, corners, k, px, py, column, filled,
                   [](float x, float y) { return SampleColour(x, y, TerrainColor); });
}

// MarchSample's rows, in the colour there moved toward the haze.
template <typename Corners>
static inline void MarchHazedSample(const MarchPlan& plan, const Corners& corners, size_t k, float px, float py,
                                    int column, int* filled, const float* weights, uint32_t haze) {
    FillSampleRows(plan, corners, k, px, py, column, filled,
                   [&](float x, float y) { return Hazed(SampleColour(x, y, TerrainColor), haze, weights[k]); });
}
