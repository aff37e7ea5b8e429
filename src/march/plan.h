// March plan: the steps of a column's march (the same in every frame), how
// many of them certainly lie on the map for a group of columns, and what a
// strip's eye height and slope add to them. Built before the columns march;
// read by the scalar and the vector marches alike.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// The steps of a march and what follows from them alone. They depend only
// on the first step and the maximum distance, which every frame shares, so
// the renderer works them out once. Entry k is for the k-th sample (from 0).
struct MarchSteps {
    std::vector<float> grown;   // the grown step that follows sample k
    std::vector<double> scale;  // distance at sample k, times the projection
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

// Builds the steps of a march of the given maximum distance and first step,
// whose rows are a height above the ray divided by distance * projection
// (0.003 for the viewer's 800 columns, 0.003 * 800 / W for a frame W columns
// wide). They stop at 4M samples, which only a march that never leaves the
// map would reach.
MarchSteps BuildSteps(float maxDistance, float firstStep, double projection = 0.003);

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
    // The highest row count a column reaches, the frame's height less one
    // (599 in the viewer): row j from the bottom is screen row lastRow - j,
    // and screen row 0 is never drawn.
    int lastRow = 599;
    // Haze: sample k's colour moved toward hazeColour by
    // hazeWeights[k], as Hazed does it; null: none. Every march path applies
    // it to the colours it draws.
    const float* hazeWeights = nullptr;
    uint32_t hazeColour = 0;
    // A camera off the map: each ray passes over its
    // positions before the map, as MarchColumn's `arriving` describes.
    bool arriving = false;
    // The frame the columns are written to: its first pixel and the bytes
    // from one row to the next; column c's row y is the word at pixels +
    // y * pitch + 4 * c.
    uint8_t* pixels = nullptr;
    size_t pitch = 0;
    // The colour of each screen row (top first, lastRow + 1 of them) where no
    // terrain is drawn, which the vector paths write with the terrain so that
    // each pixel is written once; null: such pixels are left as they are.
    const uint32_t* sky = nullptr;
};

// Builds the plan for a march along the given steps from the eye height with
// the slope (needs MaxHeight), for a frame of lastRow + 1 rows.
MarchPlan BuildPlan(const MarchSteps& steps, float eyeHeight, float slope, int lastRow = 599);
