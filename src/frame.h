// Frame: one frame drawn on eight render threads (the viewer's into
// BackBuffer, or any view into a surface), and the camera moves the frame
// loop makes between frames. The tools' render pool draws the same strips.
#pragma once

#include "view.h"

#include <SDL.h>

// Draws the viewer's whole frame into BackBuffer for the camera: locks the
// surface if it must be locked, starts eight render threads on the strips
// [100k, 100k + 100), joins them in creation order and unlocks. A strip
// whose thread cannot be started is drawn on the calling thread. If the
// lock fails the frame is skipped (the surface keeps what it held).
void DrawFrame(float x, float y, float angle, float pitch);

// The same eight threads drawing the view into a 32-bit surface of any size
// the renderer takes (FrameSizeFits), each an eighth of its width.
void DrawFrame(const View& view, SDL_Surface* surface);

// The frame of a 32-bit surface: its pixels, pitch and size.
Frame SurfaceFrame(SDL_Surface* surface);

// Turns by dx degrees (rightward motion raises the heading, never wrapped)
// and tilts by dy degrees, the pitch clamped to -90..90 with no stored excess.
void TurnCamera(float* angle, float* pitch, int dx, int dy);

// Moves 0.5 map samples per unit of walk (-1, 0 or 1) along the heading.
void WalkCamera(float* x, float* y, float angle, int walk);

// Keeps the camera where the renderer's first samples lie on the map: x in
// [1, MapWidth - 3] and y in [1, MapHeight - 3], so the eye-height cell and a
// ray's first position one sample ahead, in any direction, are both on the
// map. Each axis is clamped on its own, so walking into an edge slides along
// it. On a map too narrow for that range (under 4 samples) the axis is set to
// the map's middle.
void KeepCameraOnMap(float* x, float* y);

// The viewer's first position on a map of width x height samples: (500, 500)
// on a map that holds it (at least 501 samples each way), otherwise the map's
// centre; then kept on the map as KeepCameraOnMap keeps every position.
void StartPosition(int width, int height, float* x, float* y);
