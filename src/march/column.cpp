// The scalar march: one column at a time, the plainest path and the one
// Raymarch takes; through haze too, for terrain-render.
#include "paths.h"
#include "sample.h"

namespace {

// The march along one column over the heights `corners` reads;
// `draw(k, px, py, &filled)` fills the rows of sample k (MarchSample, or
// its hazed form).
template <typename Corners, typename Draw>
inline void March(const MarchPlan& plan, const Corners& corners, float startX, float startY, float dirX, float dirY,
                  bool arriving, Draw draw) {
    const float lastX = static_cast<float>(MapWidth - 2);
    const float lastY = static_cast<float>(MapHeight - 2);
    const MarchSteps& steps = *plan.steps;
    const size_t samples = steps.grown.size();
    float px = startX + dirX;
    float py = startY + dirY;
    const int lastRow = plan.lastRow;  // held here: pixel stores could alias the plan's int
    int filled = 0;  // rows filled so far, counted up from the bottom (screen row lastRow)

    size_t k = 0;
    if (arriving) {
        // A ray from a camera off the map passes over its positions before
        // the map. At the first one on it, the rows below the map's edge
        // look at its side, not its surface: they are left as they are (the
        // sky behind it), and the march goes on above them.
        while (k < samples && !(px >= 0 && py >= 0 && px <= lastX && py <= lastY)) {
            px += dirX * steps.grown[k];
            py += dirY * steps.grown[k];
            ++k;
        }
        if (k < samples)
            filled = SampleRows(plan, corners, k, px, py);
    }
    for (; k < samples; ++k) {
        // Every position, the first included, must have its cell on the map.
        // Written so that NaN also ends the column.
        if (!(px >= 0 && py >= 0 && px <= lastX && py <= lastY))
            return;
        if (filled == lastRow || filled + 1 > plan.giveUp[k])
            return;  // the column is full, or nothing further can rise above what is drawn
        // Samples whose whole block of cells lies too low to show are passed
        // over: the float subtraction is monotonic, so the sample's own test
        // would fail too.
        const int bx = static_cast<int>(px) >> HeightBlockShift;
        const int by = static_cast<int>(py) >> HeightBlockShift;
        if (HeightBlockMax[bx + by * HeightBlockColumns] - plan.rayHeight[k] >= (filled + 1) * steps.below[k])
            draw(k, px, py, &filled);
        // The position moves by the grown step.
        px += dirX * steps.grown[k];
        py += dirY * steps.grown[k];
    }
}

}  // namespace

void MarchColumn(const MarchPlan& plan, float startX, float startY, float dirX, float dirY, int column,
                 bool arriving) {
    WithCorners([&](const auto& corners) {
        if (plan.hazeWeights != nullptr)
            March(plan, corners, startX, startY, dirX, dirY, arriving, [&](size_t k, float px, float py, int* filled) {
                MarchHazedSample(plan, corners, k, px, py, column, filled, plan.hazeWeights, plan.hazeColour);
            });
        else
            March(plan, corners, startX, startY, dirX, dirY, arriving, [&](size_t k, float px, float py, int* filled) {
                MarchSample(plan, corners, k, px, py, column, filled);
            });
    });
}
