// From metres on the map's grid to the heights the viewer draws: isolated
// spikes set aside, the data's true range, the mapping of metres to 0..255
// and what it clips, voids filled, sea left as no-data, and the 8-bit
// heights. The exaggeration is stated as the viewer shows it.
#pragma once

#include "elevation.h"
#include "view.h"

#include <cstdint>
#include <vector>

// The vertical exaggeration as the viewer shows it, for steps of `step`
// metres on samples `metresPerSample` wide: 1 when a slope looks as steep on
// screen as it is on the ground (the viewer draws a height step about 0.44
// of a sample's width tall, StepOnScreen).
inline double DrawnExaggeration(double metresPerSample, double step) {
    return metresPerSample / step * StepOnScreen;
}
// The metres of one step that draw at `exaggeration`.
inline double StepForExaggeration(double metresPerSample, double exaggeration) {
    return metresPerSample * StepOnScreen / exaggeration;
}

// The exaggeration the default mapping never exceeds. Chosen by eye from
// renders (README, Real terrain); 5 shown is the former bound of 12 steps a
// sample's width, within 5 %.
constexpr double MostExaggeration = 5;
// What --exaggeration takes.
constexpr double LeastExaggerationAsked = 0.01, MostExaggerationAsked = 100;
// Fewer height levels than this over the data's range draw gentle slopes as
// terraces: said.
constexpr int FewestLevels = 20;

// Isolated spikes and pits (a sample far above or below every one of its
// valid neighbours, as damaged data has) in a buffer of w x h samples, at
// the data's own resolution, are set to NaN, to be filled as voids. "Far"
// is SpikeThreshold: for metres on the Earth max(100 m, 4 sample widths), a
// wall steeper than 76 degrees on every side; for a height field in its
// own units (or of unknown sample width) a quarter of its range; 0: none.
double SpikeThreshold(const std::vector<float>& metres, double metresPerSample, bool ownUnits);
Spikes SetAsideSpikes(std::vector<float>* metres, int w, int h, double threshold);

// The data's true range over its valid samples (equal for flat data). False
// when there is no valid sample.
bool DataRange(const ElevationGrid& grid, double* low, double* high);

// The metres mapped to 0..255 and why.
struct HeightMapping {
    double low = 0, high = 0;  // metres at 8-bit height 0 and 255
    bool flat = false;         // the data has one height, drawn at 128
    bool bounded = false;      // the default range was held at MostExaggeration
};
// The default mapping for data from dataLow to dataHigh: the whole range
// over 0..255, but never drawn steeper than MostExaggeration when a sample's
// width is known (metresPerSample > 0); flat data at 128.
HeightMapping DefaultMapping(double dataLow, double dataHigh, double metresPerSample);
// The mapping that draws at `exaggeration`, from dataLow up (flat data at 128).
HeightMapping ExaggeratedMapping(double dataLow, double dataHigh, double metresPerSample, double exaggeration);

// The valid samples a mapping clips: below its low end, above its high end,
// and all valid samples.
struct Clipping {
    long long below = 0, above = 0, valid = 0;
};
Clipping CountClipped(const ElevationGrid& grid, double low, double high);

// Fills the voids (NaN). Samples the data does not reach (covered Outside),
// and large voids that open onto them or onto the map's edge, are outside the
// data: set to `lowFill` (the lowest mapped height, or the sea level) and
// marked Outside. Every void within the data is filled smoothly from the
// ground around it (GDAL's inverse-distance fill, then smoothed), so that
// the fill meets its rim on every side: never a spike, a pit or a mesa.
// Voids up to `smallCells` samples, and voids that lie between inputs (Gap,
// Seam: see Coverage), are filled wherever they lie; a filled Seam becomes
// Data.
struct VoidCounts {
    long long filled = 0;   // void samples within the data
    long long largest = 0;  // the largest void filled
    long long outside = 0;  // samples outside the data
};
VoidCounts FillVoids(ElevationGrid* grid, long long smallCells, double lowFill);

// Ground outside the data that the map's edge reaches (sea a coastal tile
// leaves as no-data) marked Sea; returns how many samples.
long long MarkSea(ElevationGrid* grid);

// 8-bit heights: round(255 * (m - low) / (high - low)), clipped to 0..255.
// With `dither`, each sample's rounding error is spread to its neighbours
// (error diffusion), so that a gentle slope between two levels reads as a
// slope, not as a flat terrace and a step; the map's mean height over any
// patch stays that of the data.
std::vector<uint8_t> EightBitHeights(const ElevationGrid& grid, double low, double high, bool dither = false);
