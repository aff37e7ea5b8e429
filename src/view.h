// The view and the frame: what the renderer draws (a camera and how its
// picture is made) and where it draws it (a block of 32-bit pixels). The
// viewer draws the defaults, which are its own view; terrain-render,
// terrain-fly and the page fill in what they add. Also the viewer's view as
// numbers the renderer and the tools share: 60 degrees across 800 columns,
// heights projected by distance * 0.003, and what follows from them for how
// steep the terrain looks. No SDL here: the import tool reads these too.
#pragma once

#include "geometry.h"

#include <cstddef>
#include <cstdint>

// ViewDegrees across ViewerColumns columns, heights projected by distance *
// ViewerProjection.
constexpr double ViewDegrees = 60;
constexpr int ViewerColumns = 800;
constexpr double ViewerProjection = 0.003;

// How tall one height unit is drawn against how wide one map sample is drawn
// at the same distance, in any frame: the radians of a column over the
// projection, about 0.436. A block as wide as N samples and N height units
// tall looks that much taller than wide; terrain-import states its
// exaggeration as drawn through this factor.
constexpr double StepOnScreen = Radians(ViewDegrees / ViewerColumns) / ViewerProjection;

// The viewer's frame, eye and reach: 800 x 600 pixels, the eye 5 height
// units above the ground, rays marched 1000 map samples.
constexpr int ViewerRows = 600;
constexpr float ViewerEye = 5;
constexpr float ViewerReach = 1000;
// The most a view may ask: frames up to 8K, rays up to a million samples.
constexpr int MostFrameWidth = 7680;
constexpr int MostFrameHeight = 4320;
constexpr float MostMarchReach = 1000000;

// A camera and how its picture is made. Every field has the viewer's value
// by default, so View{} with a position, heading and pitch is the viewer's
// view and draws its frame to the bit.
struct View {
    float x = 0, y = 0;  // the eye's map position, in samples
    float heading = 0;   // degrees: 0 looks along +x, 90 along +y
    float pitch = 0;     // degrees, -90..90: positive looks down
    // The eye's height in height units: above the ground beneath it, or
    // with eyeAbsolute above 0 whatever the ground (terrain-fly's drone,
    // terrain-render's --altitude).
    float eye = ViewerEye;
    bool eyeAbsolute = false;
    // The projection. By angle (the viewer's): the columns' rays are
    // 60 / width degrees apart and rows scale with the distance along each
    // ray, which bows lines across the view into arcs. By depth: a pinhole
    // camera's, column c of W looking along heading + t * the right-hand
    // side, t = tan 30 degrees * (2c - W) / W, each ray advancing one unit
    // of depth a step and rows scaled by depth, so straight lines on the
    // ground stay straight. The middle column is the same ray either way
    // and the view keeps its 60 degrees.
    bool byDepth = false;
    // How far each ray marches, in map samples (1..MostMarchReach): the
    // steps keep growing as they do, so the cost grows slowly with it.
    float reach = ViewerReach;
    // Haze: terrain blends toward hazeColour (packed) with its distance
    // along the ray, thin near the eye and complete at hazeDistance samples
    // (0: at the reach). Every march path draws it, to the same bit.
    bool haze = false;
    uint32_t hazeColour = 0;
    float hazeDistance = 0;
    // With fromOffMap an eye off the map (x outside 0..MapWidth-2 or y
    // outside 0..MapHeight-2) sees the map from outside: each ray passes
    // over its positions before the map, and the rows below the map's edge
    // (its side) are left undrawn. Without it, as in the viewer, a ray ends
    // at its first position off the map.
    bool fromOffMap = false;
    // The sky: the colour of each frame row (the frame's height of them,
    // top first) in the pixels the terrain leaves empty, written with the
    // terrain so that each pixel is written once. Not owned: it must live
    // while the frame is drawn. Null (the viewer's): those pixels keep what
    // they hold.
    const uint32_t* sky = nullptr;
};

// Where a view is drawn: width x height pixels of packed colour, row y at
// pixels + y * pitch bytes. Sizes from 2 x 2 to MostFrameWidth x
// MostFrameHeight.
struct Frame {
    uint8_t* pixels = nullptr;
    size_t pitch = 0;
    int width = 0, height = 0;
};

// Whether a frame of width x height can be drawn: 2..MostFrameWidth x
// 2..MostFrameHeight.
constexpr bool FrameSizeFits(int width, int height) {
    return width >= 2 && width <= MostFrameWidth && height >= 2 && height <= MostFrameHeight;
}
