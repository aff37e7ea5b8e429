// Sky: what the tools (terrain-render, terrain-fly, the page) paint in the
// rows the terrain leaves empty. The viewer's frame has none (black); a
// picture may ask for one colour or a gradient from the top of the frame
// down to the horizon.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct Sky {
    uint32_t top = 0;      // packed colour at the frame's top row
    uint32_t horizon = 0;  // at the horizon and below it; top == horizon for one colour
};

// Reads "RRGGBB", "#RRGGBB" or "gradient:TOP,HORIZON" (each a colour as
// before). Returns false for anything else.
bool ParseSky(const std::string& text, Sky* sky);

// Haze as --haze asks for it: "COLOUR[,DISTANCE]" or "auto[,DISTANCE]" (the
// sky's horizon colour), the distance in samples (1..1000000; 0, the
// default: complete at the march's reach). False for anything else.
struct Haze {
    bool automatic = false;  // the sky's horizon colour
    uint32_t colour = 0;
    double distance = 0;
};
bool ParseHaze(const std::string& text, Haze* haze);

// The sky and the haze as ParseSky and ParseHaze read them back, in one
// word the shell keeps whole: "rrggbb" or "gradient:rrggbb,rrggbb"; "auto"
// or "rrggbb", with ",DISTANCE" (the fewest digits that read back as the
// same distance) when one was given. A printed command carries these, never
// the text the user typed ("auto, 500" would be two words).
std::string SkyText(const Sky& sky);
std::string HazeText(const Haze& haze);

// Paints the whole width x height frame (packed colours, `pitch` pixels a
// row) with the sky as the camera at this pitch (degrees) sees it; the
// terrain is then drawn over it. The horizon is where an infinitely far
// point at the eye's height would appear: slope / projection rows above the
// bottom row, with the renderer's slope 3 sin(pitch) and Projection(width)
// (0.003 * 800 / width). Rows from the top down to the horizon blend from top
// to horizon colour (rounded per channel); rows below it are the horizon's.
// A horizon above the frame makes it all the horizon colour.
void PaintSky(const Sky& sky, float pitch, int width, int height, uint32_t* pixels, int pitchPixels);
// The same sky as one colour a row (height of them, top first), for the
// renderer to write with the terrain (a view's sky): each pixel of the frame
// is then written once.
std::vector<uint32_t> SkyRowColours(const Sky& sky, float pitch, int width, int height);
