// Terrain renderer: bilinear colour and height sampling, the front-to-back
// column march, and the strip renderer with its thread entry.
#include "renderer.h"

#include "graphics.h"
#include "map.h"

#include <cmath>

namespace {

// Degrees to radians, deliberately this single-precision decimal.
constexpr float DegToRad = 0.01745329f;

// One channel scaling: the product is exact in double, then truncated.
inline uint32_t Scale(uint32_t colour, double weight) {
    const uint32_t r = static_cast<uint32_t>(((colour >> 16) & 0xFFu) * weight);
    const uint32_t g = static_cast<uint32_t>(((colour >> 8) & 0xFFu) * weight);
    const uint32_t b = static_cast<uint32_t>((colour & 0xFFu) * weight);
    return (r << 16) | (g << 8) | b;
}

// Bilinear height in cell (ix, iy) with weights fx, fy in 0..1.
inline float CellHeight(int ix, int iy, double fx, double fy) {
    const float* h = Height + ix + iy * MapWidth;
    const double top = h[0] * (1 - fx) + h[1] * fx;
    const double bottom = h[MapWidth] * (1 - fx) + h[MapWidth + 1] * fx;
    return static_cast<float>(top * (1 - fy) + bottom * fy);
}

}  // namespace

uint32_t ColorMult(uint32_t colour, float factor) {
    return Scale(colour, factor);
}

uint32_t Lerp(float x, float y, const uint32_t* map) {
    const int ix = static_cast<int>(x);
    const int iy = static_cast<int>(y);
    // The weights stay in double: for x below 1, 1 - fx is not exact in float.
    const double fx = static_cast<double>(x) - ix;
    const double fy = static_cast<double>(y) - iy;
    const uint32_t* c = map + ix + iy * MapWidth;
    // Along x within each row first, then between the rows; the sums cannot
    // carry between channels because the two weights add up to 1.
    const uint32_t top = Scale(c[0], 1 - fx) + Scale(c[1], fx);
    const uint32_t bottom = Scale(c[MapWidth], 1 - fx) + Scale(c[MapWidth + 1], fx);
    return Scale(top, 1 - fy) + Scale(bottom, fy);
}

float HeightSample(float x, float y) {
    const int ix = static_cast<int>(x);
    const int iy = static_cast<int>(y);
    return CellHeight(ix, iy, static_cast<double>(x) - ix, static_cast<double>(y) - iy);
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
    const float lastX = static_cast<float>(MapWidth - 2);
    const float lastY = static_cast<float>(MapHeight - 2);
    float px = startX + dirX;
    float py = startY + dirY;
    float rayHeight = eyeHeight - slope;
    float step = firstStep;
    float distance = firstStep;
    int filled = 0;  // rows filled so far, counted up from the bottom (screen row 599)

    while (distance < maxDistance) {
        // Every position, the first included, must have its cell on the map.
        // Written so that NaN also ends the column.
        if (!(px >= 0 && py >= 0 && px <= lastX && py <= lastY))
            return;

        // Rows covered by the terrain here: the height above the ray,
        // projected by distance * 0.003 (that constant, and the division, in
        // double). The tests below are truncation toward zero with n capped at
        // 599, arranged so that huge or NaN quotients never reach an int.
        const double rows = (HeightSample(px, py) - rayHeight) / (distance * 0.003);
        const int n = rows >= 599 ? 599 : rows >= 1 ? static_cast<int>(rows) : 0;
        if (n > filled) {
            const uint32_t colour = Lerp(px, py, TerrainColor);
            for (int j = filled; j < n; ++j)
                WritePixel(column, 599 - j, colour);
            filled = n;
        }

        // The position and the ray height move by the grown step; the
        // distance grows by the step as it was before.
        const float grown = static_cast<float>(step + 0.001);
        px += dirX * grown;
        py += dirY * grown;
        distance += step;
        rayHeight -= slope * grown;
        step = grown;
    }
}

float SlopeOfPitch(float pitch) {
    return static_cast<float>(3 * std::sin(static_cast<double>(pitch * DegToRad)));
}

void Render(float x, float y, float angle, float pitch, int start, int end) {
    const float eyeHeight = GroundHeight(x, y) + 5;
    const float slope = SlopeOfPitch(pitch);
    for (int i = start; i < end; ++i) {
        // 0.075 degrees per column, 60 degrees across 800 columns, in float.
        const float rayAngle = (static_cast<float>(i) * 0.075f - 30 + angle) * DegToRad;
        const float dirX = static_cast<float>(std::cos(static_cast<double>(rayAngle)));
        const float dirY = static_cast<float>(std::sin(static_cast<double>(rayAngle)));
        Raymarch(x, y, dirX, dirY, i, 1000, 0.2f, eyeHeight, slope);
    }
}

int SDLCALL RenderThreaded(void* data) {
    RenderJob* job = static_cast<RenderJob*>(data);
    Render(job->X, job->Y, job->Angle, job->Pitch, job->Start, job->End);
    delete job;
    return 0;
}
