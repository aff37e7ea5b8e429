// Terrain renderer: bilinear colour and height sampling, the front-to-back
// column march, and the strip renderer with its thread entry.
#include "renderer.h"

#include "graphics.h"
#include "map.h"
#include "march/paths.h"
#include "march/sample.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <thread>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

void Raymarch(float startX, float startY, float dirX, float dirY, int column, float maxDistance,
              float firstStep, float eyeHeight, float slope) {
    const MarchSteps steps = BuildSteps(maxDistance, firstStep);
    MarchPlan plan = BuildPlan(steps, eyeHeight, slope);
    plan.pixels = static_cast<uint8_t*>(BackBuffer->pixels);
    plan.pitch = BackBuffer->pitch;
    MarchColumn(plan, startX, startY, dirX, dirY, column);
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

// The steps of the viewer's march, the same in every frame; worked out when
// the program starts, before any render thread. Other views' steps are
// worked out by each strip for itself (as its plan is): they are a few
// thousand numbers.
const MarchSteps ViewerSteps = BuildSteps(ViewerReach, 0.2f);

// What a view's march needs beyond the plan: its steps (the viewer's own,
// or built for the reach and the frame's width) and its haze, each sample's
// weight toward the haze colour by its position along the ray.
struct MarchSetup {
    MarchSteps built;
    const MarchSteps* steps = &ViewerSteps;
    std::vector<float> hazeWeights;
};

void BuildSetup(const View& view, int width, MarchSetup* setup) {
    if (view.reach != ViewerReach || width != ViewerColumns) {
        setup->built = BuildSteps(view.reach, 0.2f, Projection(width));
        setup->steps = &setup->built;
    }
    if (!view.haze)
        return;
    const MarchSteps& steps = *setup->steps;
    const float complete = view.hazeDistance > 0 ? view.hazeDistance : view.reach;
    setup->hazeWeights.resize(steps.travel.size());
    for (size_t k = 0; k < setup->hazeWeights.size(); ++k) {
        // None within the first tenth of the way (the near ground keeps its
        // colours), then thickening with the square of the distance, complete
        // at `complete`: far ridges read as far, and the march ends in haze,
        // not in a cut.
        const double share = std::max(0.0, std::min(1.0, steps.travel[k] / complete) - 0.1) / 0.9;
        setup->hazeWeights[k] = static_cast<float>(share * share);
    }
}

}  // namespace

double Projection(int width) {
    // 800.0 / 800 is exactly 1: the viewer's frame keeps 0.003 to the bit.
    return ViewerProjection * (double(ViewerColumns) / width);
}

View ViewerView(float x, float y, float heading, float pitch) {
    View view;
    view.x = x;
    view.y = y;
    view.heading = heading;
    view.pitch = pitch;
    return view;
}

namespace {

uint32_t* FrameRow(const Frame& frame, int y) {
    return reinterpret_cast<uint32_t*>(frame.pixels + size_t(y) * frame.pitch);
}

// Paints columns [start, end) of every row with the sky's colour there.
void PaintSkyColumns(const Frame& frame, const uint32_t* sky, int start, int end) {
    for (int y = 0; y < frame.height; ++y) {
        uint32_t* const row = FrameRow(frame, y);
        std::fill(row + start, row + end, sky[size_t(y)]);
    }
}

// Fills n pixels of a frame row with one colour; with `stream`, the cache
// lines wholly inside the run by non-temporal stores (the lines need not be
// fetched first; the caller fences), the pixels before and after them one
// by one (a line written both ways would be fetched and flushed again).
void FillRun(uint32_t* to, int n, uint32_t colour, bool stream) {
#if defined(__SSE2__)
    if (stream) {
        int i = 0;
        for (; i < n && (reinterpret_cast<uintptr_t>(to + i) & 63) != 0; ++i)
            to[i] = colour;
        const __m128i c = _mm_set1_epi32(static_cast<int>(colour));
        for (; i + 16 <= n; i += 16)
            for (int part = 0; part < 16; part += 4)
                _mm_stream_si128(reinterpret_cast<__m128i*>(to + i + part), c);
        std::fill(to + i, to + n, colour);
        return;
    }
#endif
    (void)stream;
    std::fill(to, to + n, colour);
}

// Paints the sky in the rows above each tile's terrain, a screen row at a
// time across the strip (tiles [first column, highest row count) in order,
// the strip ending at `end`): neighbouring tiles' runs join, so each row is
// a few long runs rather than one per tile.
void PaintSkyAbove(const Frame& frame, const uint32_t* sky, const std::vector<std::pair<int, int>>& tops, int end,
                   int lastRow) {
    const bool stream = frame.pitch * size_t(lastRow + 1) > StreamedFrameBytes;
    for (int y = 0; y <= lastRow; ++y) {
        uint32_t* const row = FrameRow(frame, y);
        const uint32_t colour = sky[size_t(y)];
        // Row y lies above a tile's terrain when lastRow - y >= its count.
        for (size_t t = 0; t < tops.size();) {
            if (lastRow - y < tops[t].second) {
                ++t;
                continue;
            }
            const int from = tops[t].first;
            while (t < tops.size() && lastRow - y >= tops[t].second)
                ++t;
            const int to = t < tops.size() ? tops[t].first : end;
            FillRun(row + from, to - from, colour, stream);
        }
    }
#if defined(__SSE2__)
    if (stream)
        _mm_sfence();  // the streamed lines reach memory before the frame is shown
#endif
}

// tan 30 degrees (1 / sqrt 3), the half-width of the 60-degree view at one
// unit of depth, as a double literal so that every platform has the same bits.
constexpr double TanHalfView = 0.57735026918962576;

// How a frame's columns turn into rays: the projection, the frame's width
// and, by angle, the degrees between neighbouring columns' rays (in float;
// 60 / 800 rounds to the same float as the literal 0.075).
struct Rays {
    bool byDepth;
    int width;
    float degreesPerColumn;
};

// Column `column`'s ray direction for a camera with this heading (degrees),
// in float. By angle: the unit vector 60 / width degrees a column from the
// left edge. By depth: the heading's unit vector plus t times the one to
// its right, whose component along the heading is 1, so a march's distance
// is its depth; worked in double, each component rounded to float once.
void RayDirection(const Rays& rays, int column, float heading, float* dirX, float* dirY) {
    if (!rays.byDepth) {
        // 60 degrees across the frame (0.075 degrees a column at 800), in float.
        const float rayAngle = (static_cast<float>(column) * rays.degreesPerColumn - 30 + heading) * DegToRad;
        *dirX = static_cast<float>(std::cos(static_cast<double>(rayAngle)));
        *dirY = static_cast<float>(std::sin(static_cast<double>(rayAngle)));
        return;
    }
    const double along = static_cast<double>(heading * DegToRad);
    const double c = std::cos(along), s = std::sin(along);
    const double t = TanHalfView * (2.0 * column - rays.width) / rays.width;
    *dirX = static_cast<float>(c - t * s);
    *dirY = static_cast<float>(s + t * c);
}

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

void Render(const View& view, const Frame& frame, int start, int end) {
    if (start >= end || !FrameSizeFits(frame.width, frame.height) ||
        !(view.reach >= 1 && view.reach <= MostMarchReach))
        return;
    const float x = view.x, y = view.y;
    const float eyeHeight = view.eyeAbsolute ? view.eye : GroundHeight(x, y) + view.eye;
    const float slope = SlopeOfPitch(view.pitch);
    MarchSetup setup;
    BuildSetup(view, frame.width, &setup);
    // Every column is the march Raymarch(x, y, dirX, dirY, i, reach, 0.2,
    // eyeHeight, slope); its plan is shared.
    MarchPlan plan = BuildPlan(*setup.steps, eyeHeight, slope, frame.height - 1);
    plan.pixels = frame.pixels;
    plan.pitch = frame.pitch;
    if (view.haze) {
        plan.hazeWeights = setup.hazeWeights.data();
        plan.hazeColour = view.hazeColour & 0xFFFFFFu;
    }
    // An eye off the map, with fromOffMap (flights may start there): each
    // ray passes over the positions before it reaches the map, on every path.
    plan.arriving = view.fromOffMap && !(x >= 0 && y >= 0 && x <= static_cast<float>(MapWidth - 2) &&
                                         y <= static_cast<float>(MapHeight - 2));
    plan.sky = view.sky;
    const Rays rays = {view.byDepth, frame.width, 60.0f / static_cast<float>(frame.width)};
    // The vector marches fetch heights as bytes or as fine levels; without
    // either (heights filled in by hand that are not whole numbers 0..255)
    // every column marches alone. Haze is drawn by every path, from the plan.
    const int lanes = HeightPairs != nullptr || HeightLevels != nullptr ? MarchLanes : 1;
    if (lanes == 1) {
        // One column at a time: the sky first, the terrain over it.
        if (plan.sky != nullptr)
            PaintSkyColumns(frame, plan.sky, start, end);
        for (int i = start; i < end; ++i) {
            float dirX, dirY;
            RayDirection(rays, i, view.heading, &dirX, &dirY);
            MarchColumn(plan, x, y, dirX, dirY, i, plan.arriving);
        }
        return;
    }
    // The vector paths' column buffer (78 KB at 600 rows) lives on the heap: a
    // render thread's stack pages beyond the first few are handed back to
    // the system when the thread ends, so a buffer there would cost fresh
    // page faults in every frame.
    ColumnBuffer buffer(plan.lastRow);
    // Tiles of TileColumns columns, sixteen or eight lanes at a time. They
    // end where the frame's cache lines of 16 pixels do (in its first row),
    // so that the rows they write are whole lines but at the strip's ends:
    // the first tile is shorter by the columns the strip starts into its
    // line, the last has what is left.
    const size_t startInLine = (reinterpret_cast<uintptr_t>(frame.pixels) / 4 + size_t(start)) % 16;
    // Each tile's first column and highest row count, for the sky above.
    std::vector<std::pair<int, int>> tops;
    for (int i = start; i < end;) {
        const int tile = std::min(i == start ? TileColumns - int(startInLine) : TileColumns, end - i);
        float dirX[TileColumns] = {}, dirY[TileColumns] = {};
        for (int j = 0; j < tile; ++j)
            RayDirection(rays, i + j, view.heading, &dirX[j], &dirY[j]);
        const int top = lanes == 16 ? MarchSixteenColumns(plan, x, y, dirX, dirY, i, tile, buffer)
                                    : MarchEightColumns(plan, x, y, dirX, dirY, i, tile, buffer);
        tops.emplace_back(i, top);
        i += tile;
    }
    if (plan.sky != nullptr)
        PaintSkyAbove(frame, plan.sky, tops, end, plan.lastRow);
}

void Render(float x, float y, float angle, float pitch, int start, int end) {
    Frame frame;
    frame.pixels = static_cast<uint8_t*>(BackBuffer->pixels);
    frame.pitch = BackBuffer->pitch;
    frame.width = ViewerColumns;
    frame.height = ViewerRows;
    Render(ViewerView(x, y, angle, pitch), frame, start, end);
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
