// The tools' picture: how terrain-render, terrain-fly and the page make a
// frame beyond the viewer's (a sky, haze, a reach, the projection, how the
// eye's height is measured, a map seen from outside), and the renderer's
// view of it from a camera. One definition, so that the three draw the same
// frame for the same settings; terrain-fly's defaults, which the page flies
// with, are the flying picture.
//
// What each fills in differs, and is kept: terrain-render's eye is above
// the ground unless --altitude or --camera-geo puts it above 0, its reach
// is the viewer's 1000 unless --far says otherwise, and it has no sky or
// haze unless asked; terrain-fly's eye is always above 0 and its reach the
// whole map's unless --far; the page flies with the flying picture alone
// and walks with the viewer's own view (no picture at all).
#pragma once

#include "sky.h"
#include "view.h"

#include <cstdint>
#include <vector>

struct Picture {
    Sky sky;               // the rows the terrain leaves empty (black: the viewer's)
    bool hazeOn = false;   // haze, automatic: the sky's horizon colour
    Haze haze;
    float reach = ViewerReach;
    bool byDepth = false;      // the pinhole projection
    bool eyeAbsolute = false;  // eye heights above 0, not above the ground
};

// terrain-fly's sky by default, the page's when it flies.
constexpr Sky FlyingSky = {0x2F5F9Fu, 0xDCE8F0u};

// The flying picture: FlyingSky, haze in its horizon colour complete at the
// reach, the reach that shows the whole map (WholeMapReach: call once the
// map is loaded), the pinhole projection and an eye at an absolute altitude.
Picture FlyingPicture();

// The renderer's view of the picture from the eye at (x, y) and height
// `eye`, looking along the heading with the pitch (degrees), for a frame of
// width x height: the sky's colour a row goes to *skyRows, which the view
// points into (keep it while the frame is drawn). An eye off the map sees
// the map from outside, in every tool.
View PictureView(const Picture& picture, float x, float y, float heading, float pitch, float eye, int width, int height,
                 std::vector<uint32_t>* skyRows);
