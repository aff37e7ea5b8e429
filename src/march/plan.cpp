// March plan: steps, the samples certainly on the map, and a strip's plan.
#include "plan.h"

#include "map.h"

#include <algorithm>
#include <cmath>

namespace {

// Longest march kept in a plan; it only matters for directions so short that
// the march would otherwise never leave the map.
constexpr size_t MaxPlanSamples = size_t(1) << 22;

}  // namespace

MarchSteps BuildSteps(float maxDistance, float firstStep, double projection) {
    MarchSteps steps;
    // The grown steps first: they alone decide how many samples there are.
    // (The renderer's marches take 1229.)
    steps.grown.reserve(2048);
    for (float step = firstStep, distance = firstStep; distance < maxDistance && steps.grown.size() < MaxPlanSamples;) {
        const float grown = static_cast<float>(step + 0.001);
        steps.grown.push_back(grown);
        distance += step;  // the step before it grew
        step = grown;
    }
    const size_t n = steps.grown.size();
    steps.scale.resize(n);
    steps.below.resize(n);
    steps.belowF.resize(n);
    steps.travel.resize(n);
    float distance = firstStep;
    double travel = 1;  // a sum of floats below 2^24 times the smallest: exact
    for (size_t k = 0; k < n; ++k) {
        steps.travel[k] = travel;
        travel += steps.grown[k];
        steps.longest = std::max(steps.longest, steps.grown[k]);
        steps.scale[k] = distance * projection;
        steps.below[k] = distance * projection * (1 - 0x1p-40);
        steps.belowF[k] = static_cast<float>(distance * projection * (1 - 0x1p-20));
        distance += k == 0 ? firstStep : steps.grown[k - 1];  // the step before it grew
    }
    return steps;
}

namespace {

// How far along a direction d from s (in multiples of d) the position stays
// within 1 .. last - 1; negative when s itself is not.
double Room(double s, double d, double last) {
    if (!(s >= 1 && s <= last - 1))
        return -1;
    if (d > 0)
        return (last - 1 - s) / d;
    if (d < 0)
        return (s - 1) / -d;
    return HUGE_VAL;
}

}  // namespace

size_t SamplesInside(const MarchSteps& steps, float startX, float startY, const float* dirX, const float* dirY,
                     int lanes) {
    const double lastX = MapWidth - 2, lastY = MapHeight - 2;
    double room = HUGE_VAL;
    double along = 1;  // the largest direction component, at least 1
    for (int lane = 0; lane < lanes; ++lane) {
        if (!std::isfinite(startX) || !std::isfinite(startY) || !std::isfinite(dirX[lane]) || !std::isfinite(dirY[lane]))
            return 0;
        room = std::min({room, Room(startX, dirX[lane], lastX), Room(startY, dirY[lane], lastY)});
        along = std::max({along, std::fabs(double(dirX[lane])), std::fabs(double(dirY[lane]))});
    }
    if (!(room >= 1))
        return 0;
    // The float position after k steps strays from the exact one by at most
    // (k + 1) * (M + along * longest) * 2^-24, M bounding the coordinates:
    // each step rounds one product and one sum. Keep that under the cell of
    // margin.
    const double most = std::max(lastX, lastY) + 2 + along * steps.longest;
    const size_t trusted = static_cast<size_t>(0x1p24 / most) - 1;
    const size_t inside = std::upper_bound(steps.travel.begin(), steps.travel.end(), room) - steps.travel.begin();
    return std::min(inside, trusted);
}

MarchPlan BuildPlan(const MarchSteps& steps, float eyeHeight, float slope, int lastRow) {
    const size_t n = steps.grown.size();
    MarchPlan plan;
    plan.steps = &steps;
    plan.lastRow = lastRow;
    plan.rayHeight.resize(n);
    plan.giveUp.resize(n);
    plan.giveUpF.resize(n);
    float rayHeight = eyeHeight - slope;
    for (size_t k = 0; k < n; ++k) {
        plan.rayHeight[k] = rayHeight;
        rayHeight -= slope * steps.grown[k];
    }
    double most = -HUGE_VAL;
    for (size_t k = n; k-- > 0;) {
        most = std::max(most, (static_cast<double>(MaxHeight) - plan.rayHeight[k]) / steps.scale[k]);
        plan.giveUp[k] = most + std::fabs(most) * 1e-6 + 1e-6;
        // In float, rounded up: g + |g| / 2^22 is more than half a float step
        // above g, so the nearest float to it is still at least g.
        plan.giveUpF[k] = static_cast<float>(plan.giveUp[k] + std::fabs(plan.giveUp[k]) * 0x1p-22);
    }
    return plan;
}
