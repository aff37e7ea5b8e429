// Terrain renderer: colour sampling, the column raymarcher and the strip
// renderer that runs on the render threads.
//
// All arithmetic is fixed to the bit so that every compiler and platform draws
// the same frame: 32-bit floats where positions, heights and distances are
// kept, double precision where products are formed, truncation toward zero
// wherever a value becomes an int. Build with -ffp-contract=off.
//
// Nothing here locks or checks indices beyond what is stated: the map arrays
// must be built (at least 2 x 2), and the frame a strip is drawn into (for
// the viewer's Render and Raymarch, BackBuffer's 800 x 600) must be
// accessible for as long as the strip is drawn.
#pragma once

#include "view.h"

#include <SDL.h>
#include <cstdint>

// Hands a copy of the camera and a strip of columns [Start, End) to a render
// thread, which deletes the job when the strip is drawn.
struct RenderJob {
    float X;      // camera x, map samples
    float Y;      // camera y, map samples
    float Angle;  // heading, degrees
    float Pitch;  // pitch, degrees
    int Start;    // first column
    int End;      // one past the last column
};

// Scales the three channels of a packed colour by factor (0..1), each product
// formed in double and truncated; the top byte of the result is 0.
uint32_t ColorMult(uint32_t colour, float factor);

// Bilinear colour at map position (x, y) from a colour array with rows of
// MapWidth: blends along x in both rows first, then between the rows, every
// scaled channel truncated. Requires 0 <= x < MapWidth - 1, 0 <= y < MapHeight - 1
// (x = MapWidth - 2 and y = MapHeight - 2 exactly are allowed).
uint32_t Lerp(float x, float y, const uint32_t* map);

// Bilinear interpolation of the heights at (x, y) (Height, or a compact map's
// pairs or levels: the same values), in double, rounded to float.
// Same range requirement as Lerp.
float HeightSample(float x, float y);

// The height sample at the nearest position on the map: the camera may stand
// anywhere, and its eye height then comes from the closest map edge. Equal to
// HeightSample wherever that is defined.
float GroundHeight(float x, float y);

// The fall of a ray per unit of step for a pitch in degrees: 3 * sin(pitch),
// from -3 at -90 to 3 at 90.
float SlopeOfPitch(float pitch);

// Draws one screen column by marching from (startX, startY) along the
// direction (unnormalised) until the distance reaches maxDistance or the ray
// leaves the map. A position outside 0..MapWidth-2 x 0..MapHeight-2 ends the
// march, the first one included. Writes rows 599 down to 1 of BackBuffer's
// column only.
void Raymarch(float startX, float startY, float dirX, float dirY, int column, float maxDistance,
              float firstStep, float eyeHeight, float slope);

// Draws columns [start, end) of the view into the frame: each column's ray
// marched from the eye in the view's projection, its rows capped at the
// frame's height less one, the view's sky and haze with it. Nothing is
// drawn if start >= end, or for a frame whose size FrameSizeFits refuses or
// a reach outside 1..MostMarchReach. The frame's pixels must stay
// accessible while it runs; strips of one frame may run on several threads
// at once, each writing only its own columns.
//
// The frame is W columns across the same 60 degrees (60 / W degrees a
// column by angle, in float: 0.075 at 800), and heights are projected by
// distance * 0.003 * 800 / W, so that terrain keeps its size relative to
// the frame's width.
void Render(const View& view, const Frame& frame, int start, int end);

// The viewer's strip: columns [start, end) (within 0..800) of its view from
// (x, y) with the heading `angle` and the pitch, both in degrees, the eye 5
// height units above the ground beneath it, into BackBuffer's 800 x 600.
void Render(float x, float y, float angle, float pitch, int start, int end);

// The view the viewer draws from (x, y) with this heading and pitch.
View ViewerView(float x, float y, float heading, float pitch);

// The projection of a frame `width` columns wide: a height above the ray at
// a distance covers height / (distance * Projection(width)) rows; 0.003 at
// the viewer's 800, exactly.
double Projection(int width);

// Render marches sixteen neighbouring columns at once where the machine has
// AVX-512, eight where it has AVX2, and one at a time otherwise; every path
// draws the same frame. SetMarchLanes(1, 8 or 16) picks a path (for tests and
// benchmarks) and returns false, changing nothing, when the machine lacks it;
// ResetMarchLanes() goes back to the widest. Call while no render thread runs.
bool SetMarchLanes(int lanes);
void ResetMarchLanes();

// Render thread entry: draws the strip of a heap RenderJob, deletes it, returns 0.
int SDLCALL RenderThreaded(void* data);
