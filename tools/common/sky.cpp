// Sky: parsing a sky and painting it under the terrain.
#include "sky.h"

#include "renderer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

// Reads sky and haze texts into packed RRGGBB colours, writes them back as text and turns a sky
// into one colour per screen row. ParseHaze relies on ParseSky for its colour, and PaintSky fills
// the frame from SkyRowColours, so both ways of drawing a sky give the same rows. Throughout, top
// equal to horizon stands for a plain colour.
bool ParseColour(const std::string& text, uint32_t* colour) {
    const std::string hex = !text.empty() && text[0] == '#' ? text.substr(1) : text;
    // Checked before strtoul, which by itself would also take leading blanks or a sign and stop
    // quietly at a bad character.
    if (hex.size() != 6 || hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        return false;
    *colour = static_cast<uint32_t>(std::strtoul(hex.c_str(), nullptr, 16));
    return true;
}

// Channel by channel, a + (b - a) * t rounded to the nearest.
uint32_t Mix(uint32_t a, uint32_t b, double t) {
    uint32_t mixed = 0;
    for (int shift : {16, 8, 0}) {
        const double from = (a >> shift) & 0xFF, to = (b >> shift) & 0xFF;
        // For example 0x2f to 0xdc at t = 0.5 is 47 + 173 * 0.5 = 133.5, rounded to 134, or 0x86.
        mixed |= static_cast<uint32_t>(std::lround(from + (to - from) * t)) << shift;
    }
    return mixed;
}

std::string ColourText(uint32_t colour) {
    char text[8];
    std::snprintf(text, sizeof text, "%06x", unsigned(colour & 0xFFFFFFu));
    return text;
}

}  // namespace

bool ParseSky(const std::string& text, Sky* sky) {
    const std::string gradient = "gradient:";
    if (text.compare(0, gradient.size(), gradient) == 0) {
        const std::string colours = text.substr(gradient.size());
        const size_t comma = colours.find(',');
        return comma != std::string::npos && ParseColour(colours.substr(0, comma), &sky->top) &&
               ParseColour(colours.substr(comma + 1), &sky->horizon);
    }
    if (!ParseColour(text, &sky->top))
        return false;
    sky->horizon = sky->top;
    return true;
}

bool ParseHaze(const std::string& text, Haze* haze) {
    const size_t comma = text.find(',');
    const std::string colour = text.substr(0, comma);
    Haze read;
    if (comma != std::string::npos) {
        const std::string distance = text.substr(comma + 1);
        char* end = nullptr;
        read.distance = std::strtod(distance.c_str(), &end);
        // strtod stops at the first character it cannot use, so "12x" leaves *end at x. An empty
        // text would pass that test and is refused by itself.
        if (distance.empty() || *end != '\0' || !(read.distance > 0 && read.distance <= MostMarchReach))
            return false;
    }
    read.automatic = colour == "auto";
    Sky parsed;
    // The colon test keeps out gradients, which ParseSky would accept.
    if (!read.automatic && (colour.find(':') != std::string::npos || !ParseSky(colour, &parsed)))
        return false;
    read.colour = parsed.horizon;
    *haze = read;
    return true;
}

std::string SkyText(const Sky& sky) {
    return sky.top == sky.horizon ? ColourText(sky.top) : "gradient:" + ColourText(sky.top) + "," + ColourText(sky.horizon);
}

std::string HazeText(const Haze& haze) {
    std::string text = haze.automatic ? "auto" : ColourText(haze.colour);
    if (haze.distance > 0) {
        char number[48] = "";
        bool exact = false;
        // Tries 0, 1, 2 and more decimals until the text reads back as the same double: 500 stops
        // at "500", 0.5 at "0.5". A tiny value such as 1e-20 never matches and takes the %.17g
        // form below.
        for (int decimals = 0; decimals <= 17 && !exact; ++decimals) {
            std::snprintf(number, sizeof number, "%.*f", decimals, haze.distance);
            exact = std::strtod(number, nullptr) == haze.distance;
        }
        if (!exact)
            std::snprintf(number, sizeof number, "%.17g", haze.distance);
        text += std::string(",") + number;
    }
    return text;
}

std::vector<uint32_t> SkyRowColours(const Sky& sky, float pitch, int width, int height) {
    const double horizon = (height - 1) - SlopeOfPitch(pitch) / Projection(width);  // screen row, may lie off the frame
    std::vector<uint32_t> rows(size_t(std::max(height, 0)));
    for (int y = 0; y < height; ++y)
        rows[size_t(y)] =
            sky.top == sky.horizon ? sky.top : horizon <= 0 ? sky.horizon : Mix(sky.top, sky.horizon, std::min(1.0, y / horizon));
    return rows;
}

void PaintSky(const Sky& sky, float pitch, int width, int height, uint32_t* pixels, int pitchPixels) {
    const std::vector<uint32_t> rows = SkyRowColours(sky, pitch, width, height);
    for (int y = 0; y < height; ++y)
        std::fill(pixels + size_t(y) * pitchPixels, pixels + size_t(y) * pitchPixels + width, rows[size_t(y)]);
}
