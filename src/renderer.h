// Terrain renderer: colour sampling, the column raymarcher and the strip
// renderer that runs on the render threads.
//
// All arithmetic is fixed to the bit so that every compiler and platform draws
// the same frame: 32-bit floats where positions, heights and distances are
// kept, double precision where products are formed, truncation toward zero
// wherever a value becomes an int. Build with -ffp-contract=off.
//
// Nothing here locks or checks indices beyond what is stated: the map arrays
// must be built (at least 2 x 2) and BackBuffer must be an accessible surface of
// at least FrameWidth x FrameHeight pixels (800 x 600) for as long as any
// Render runs.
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

// Bilinear interpolation of Height at (x, y), in double, rounded to float.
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
// march, the first one included. Writes rows 599 down to 1 of the column only.
void Raymarch(float startX, float startY, float dirX, float dirY, int column, float maxDistance,
              float firstStep, float eyeHeight, float slope);

// Draws columns [start, end) (within 0..FrameWidth) for the camera at (x, y)
// with the heading angle and the pitch, both in degrees. Nothing is drawn if
// start >= end. The eye stands EyeAboveGround height units above the ground
// beneath it.
void Render(float x, float y, float angle, float pitch, int start, int end);

// The frame Render draws: FrameWidth columns across the same 60 degrees of
// view (60 / FrameWidth degrees a column, in float: 0.075 at 800), rows capped
// at FrameHeight - 1, and heights projected by distance * 0.003 * 800 /
// FrameWidth, so that terrain keeps its size relative to the frame's width.
// The viewer always draws 800 x 600; terrain-render may ask for other sizes.
extern int FrameWidth;
extern int FrameHeight;
constexpr int MostFrameWidth = 7680;
constexpr int MostFrameHeight = 4320;

// The projection of a frame `width` columns wide: a height above the ray at
// a distance covers height / (distance * Projection(width)) rows; 0.003 at
// the viewer's 800, exactly.
double Projection(int width);


// Sets the frame size (2..MostFrameWidth x 2..MostFrameHeight; returns false
// and changes nothing otherwise) and the march steps that go with it. Call
// while no render thread runs.
bool SetFrameSize(int width, int height);

// terrain-render's own additions; the viewer never calls them, so its frames
// stay as they are. How far each ray marches, in map samples (the viewer's
// 1000 by default; 1 to MostMarchReach): the steps keep growing as they do,
// so the cost grows slowly with the reach. False, changing nothing, outside
// that range. Call while no render thread runs.
constexpr float ViewerReach = 1000;
constexpr float MostMarchReach = 1000000;
bool SetMarchReach(float reach);
// Haze: terrain blends toward `colour` (packed) with its distance along the
// ray, thin near the eye and complete at `distance` samples (0: at the
// march's reach), per sample in the march. Every march path draws it, to
// the same bit. on false: no haze (the default). Call while no render
// thread runs.
void SetHaze(bool on, uint32_t colour, float distance);
// The sky: the colour of each screen row (FrameHeight of them, top first)
// in the pixels the terrain leaves empty, written with the terrain so that
// each pixel of the frame is written once (instead of painting the sky over
// the whole frame and the terrain over it). The colours are copied;
// SetFrameSize with another height forgets them. nullptr: no sky (the
// default, the viewer's), those pixels keep what they hold. The flying
// pictures (terrain-render, terrain-fly, the page) set it for each frame and
// clear it after; call while no render thread runs.
void SetSkyRows(const uint32_t* colours);
// With EyeHeightAbsolute the eye stands at EyeAboveGround height units above
// 0, whatever the ground beneath it (terrain-render's --altitude); false, as
// in the viewer, above the ground.
extern bool EyeHeightAbsolute;

// With MarchFromOffMap a camera off the map (x outside 0..MapWidth-2 or y
// outside 0..MapHeight-2) sees the map from outside: each ray passes over
// its positions before the map, and the rows below the map's edge (its
// side) are left undrawn; false, as in the viewer, a ray ends at its first
// position off the map. terrain-render's; the viewer's camera never leaves
// the map. Set while no render thread runs.
extern bool MarchFromOffMap;

// With ProjectByDepth the frame is a pinhole camera's: column c of W looks
// along heading + t * the right-hand side, t = tan 30 degrees * (2c - W) / W,
// so every ray advances one unit of depth a step and rows are scaled by
// depth rather than distance: straight lines on the ground (coasts, field
// edges) stay straight. The middle column is the same ray either way and the
// view keeps its 60 degrees; false, as in the viewer, the columns are 60 / W
// degrees apart and rows scale with the distance along each ray, which bows
// lines across the view into arcs. terrain-fly's default and terrain-render's
// --projection depth. Set while no render thread runs.
extern bool ProjectByDepth;

// How far above the ground the eye stands, in height units: 5, as the viewer
// always keeps it. terrain-render's flights may set another height between
// frames (never while render threads run); the viewer never changes it.
extern float EyeAboveGround;

// Render marches sixteen neighbouring columns at once where the machine has
// AVX-512, eight where it has AVX2, and one at a time otherwise; every path
// draws the same frame. SetMarchLanes(1, 8 or 16) picks a path (for tests and
// benchmarks) and returns false, changing nothing, when the machine lacks it;
// ResetMarchLanes() goes back to the widest. Call while no render thread runs.
bool SetMarchLanes(int lanes);
void ResetMarchLanes();

// Render thread entry: draws the strip of a heap RenderJob, deletes it, returns 0.
int SDLCALL RenderThreaded(void* data);
