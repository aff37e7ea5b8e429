// The scalar march: one column at a time, the plainest path and the one
// Raymarch takes.
#include "paths.h"
#include "sample.h"

void MarchColumn(const MarchPlan& plan, float startX, float startY, float dirX, float dirY, int column) {
    const float lastX = static_cast<float>(MapWidth - 2);
    const float lastY = static_cast<float>(MapHeight - 2);
    const MarchSteps& steps = *plan.steps;
    const size_t samples = steps.grown.size();
    float px = startX + dirX;
    float py = startY + dirY;
    const int lastRow = plan.lastRow;  // held here: pixel stores could alias the plan's int
    int filled = 0;  // rows filled so far, counted up from the bottom (screen row lastRow)

    for (size_t k = 0; k < samples; ++k) {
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
            MarchSample(plan, k, px, py, column, &filled);
        // The position moves by the grown step.
        px += dirX * steps.grown[k];
        py += dirY * steps.grown[k];
    }
}
