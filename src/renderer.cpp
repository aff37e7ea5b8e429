// Terrain renderer: bilinear colour and height sampling, the front-to-back
// column march, and the strip renderer with its thread entry.
#include "renderer.h"

#include "graphics.h"
#include "map.h"
#include "march.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

// Precision of the constants, chosen once for every platform: the degrees-to-
// radians factor 0.01745329 and the 0.075 degrees per column are floats (the
// ray angle is worked out in float); the step growth 0.001 and the projection
// 0.003 are doubles (step + 0.001 is rounded to float when stored, and
// distance * 0.003 divides in double); the height sample blends in double.
namespace {

constexpr float DegToRad = 0.01745329f;

}  // namespace

uint32_t ColorMult(uint32_t colour, float factor) {
    return ScaleColour(colour, factor);
}

uint32_t Lerp(float x, float y, const uint32_t* map) {
    return SampleColour(x, y, map);
}

float HeightSample(float x, float y) {
    return SampleHeight(x, y);
}

float GroundHeight(float x, float y) {
    // Clamp to the map's extent; the last sample row and column are reached
    // from the cell before them with a weight of 1.
    const float maxX = static_cast<float>(MapWidth - 1);
    const float maxY = static_cast<float>(MapHeight - 1);
    if (!(x >= 0)) x = 0;  // also catches NaN
    if (!(y >= 0)) y = 0;
    if (x > maxX) x = maxX;
    if (y > maxY) y = maxY;
    int ix = static_cast<int>(x);
    int iy = static_cast<int>(y);
    if (ix > MapWidth - 2) ix = MapWidth - 2;
    if (iy > MapHeight - 2) iy = MapHeight - 2;
    return CellHeight(ix, iy, static_cast<double>(x) - ix, static_cast<double>(y) - iy);
}

namespace {

// Longest march kept in a plan; it only matters for directions so short that
// the march would otherwise never leave the map.
constexpr size_t MaxPlanSamples = size_t(1) << 22;

}  // namespace

MarchSteps BuildSteps(float maxDistance, float firstStep) {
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
        steps.scale[k] = distance * 0.003;
        steps.below[k] = distance * 0.003 * (1 - 0x1p-40);
        steps.belowF[k] = static_cast<float>(distance * 0.003 * (1 - 0x1p-20));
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

MarchPlan BuildPlan(const MarchSteps& steps, float eyeHeight, float slope) {
    const size_t n = steps.grown.size();
    MarchPlan plan;
    plan.steps = &steps;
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

namespace {

// Marches one column front to back along a plan: each sample either lies
// below the rows already filled (nothing to do) or fills rows up to its own
// count in the terrain's colour there.
void MarchColumn(const MarchPlan& plan, float startX, float startY, float dirX, float dirY, int column) {
    const float lastX = static_cast<float>(MapWidth - 2);
    const float lastY = static_cast<float>(MapHeight - 2);
    const MarchSteps& steps = *plan.steps;
    const size_t samples = steps.grown.size();
    float px = startX + dirX;
    float py = startY + dirY;
    int filled = 0;  // rows filled so far, counted up from the bottom (screen row 599)

    for (size_t k = 0; k < samples; ++k) {
        // Every position, the first included, must have its cell on the map.
        // Written so that NaN also ends the column.
        if (!(px >= 0 && py >= 0 && px <= lastX && py <= lastY))
            return;
        if (filled == 599 || filled + 1 > plan.giveUp[k])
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

}  // namespace

void Raymarch(float startX, float startY, float dirX, float dirY, int column, float maxDistance,
              float firstStep, float eyeHeight, float slope) {
    const MarchSteps steps = BuildSteps(maxDistance, firstStep);
    MarchColumn(BuildPlan(steps, eyeHeight, slope), startX, startY, dirX, dirY, column);
}

float SlopeOfPitch(float pitch) {
    return static_cast<float>(3 * std::sin(static_cast<double>(pitch * DegToRad)));
}

namespace {

// The widest march this machine runs; decided once, before any thread.
int WidestLanes() {
    return WideMarchAvailable() ? 16 : VectorMarchAvailable() ? 8 : 1;
}

int MarchLanes = WidestLanes();

// The steps of every column's march, the same in every frame; worked out
// when the program starts, before any render thread.
const MarchSteps RenderSteps = BuildSteps(1000, 0.2f);

}  // namespace

bool SetMarchLanes(int lanes) {
    if (lanes != 1 && lanes != 8 && lanes != 16)
        return false;
    if ((lanes == 16 && !WideMarchAvailable()) || (lanes == 8 && !VectorMarchAvailable()))
        return false;
    MarchLanes = lanes;
    return true;
}

void ResetMarchLanes() {
    MarchLanes = WidestLanes();
}

void Render(float x, float y, float angle, float pitch, int start, int end) {
    if (start >= end)
        return;
    const float eyeHeight = GroundHeight(x, y) + 5;
    const float slope = SlopeOfPitch(pitch);
    // Every column is the march Raymarch(x, y, dirX, dirY, i, 1000, 0.2,
    // eyeHeight, slope); its plan is shared.
    const MarchPlan plan = BuildPlan(RenderSteps, eyeHeight, slope);
    const int lanes = MarchLanes;
    // The vector paths' row buffer (39 KB) lives on the heap: a render
    // thread's stack pages beyond the first few are handed back to the
    // system when the thread ends, so a buffer there would cost fresh page
    // faults in every frame.
    const std::unique_ptr<ColumnBuffer> buffer(lanes > 1 ? new ColumnBuffer() : nullptr);
    for (int i = start; i < end;) {
        // Sixteen or eight columns at a time on the vector paths (eight
        // lanes for the strip's last few), one at a time otherwise.
        const int group = lanes == 16 && end - i >= 16 ? 16 : std::min({lanes, 8, end - i});
        float dirX[16] = {}, dirY[16] = {};
        for (int j = 0; j < group; ++j) {
            // 0.075 degrees per column, 60 degrees across 800 columns, in float.
            const float rayAngle = (static_cast<float>(i + j) * 0.075f - 30 + angle) * DegToRad;
            dirX[j] = static_cast<float>(std::cos(static_cast<double>(rayAngle)));
            dirY[j] = static_cast<float>(std::sin(static_cast<double>(rayAngle)));
        }
        if (group == 16)
            MarchSixteenColumns(plan, x, y, dirX, dirY, i, group, *buffer);
        else if (lanes > 1)
            MarchEightColumns(plan, x, y, dirX, dirY, i, group, *buffer);
        else
            MarchColumn(plan, x, y, dirX[0], dirY[0], i);
        i += group;
    }
}

int SDLCALL RenderThreaded(void* data) {
    // SDL_CreateThread returns only once the new thread has started, so the
    // frame loop cannot start the next strip while this one holds the
    // processor. Where the scheduler lets a running thread finish its time
    // slice first (Linux does, and a strip takes less than one), the strips
    // would be drawn one after another on a machine with few cores; giving
    // the processor back once lets the loop start the others at once.
    std::this_thread::yield();
    RenderJob* job = static_cast<RenderJob*>(data);
    Render(job->X, job->Y, job->Angle, job->Pitch, job->Start, job->End);
    delete job;
    return 0;
}
