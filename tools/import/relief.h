// The colour map terrain-import bakes for the viewer, which computes no
// shading of its own: from the full-precision elevation, hill shading from a
// sun, an elevation ramp (or a colour-relief file in gdaldem's format) with
// steep slopes turned toward rock; or aerial or satellite imagery draped on
// the map's grid, lightly shaded.
#pragma once

#include "elevation.h"

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

struct ReliefOptions {
    double sunAzimuth = 315;  // degrees clockwise from north: the north-west, as maps are lit
    double sunAltitude = 45;  // degrees above the horizon
    std::string coloursFile;  // gdaldem colour-relief file; empty: the built-in ramp
    std::vector<std::string> imagery;
    // What messages call the imagery when its files are the program's own
    // (the global imagery's true colour, in memory); empty: the file names.
    std::string imageryName;
    double seaLevel = 0;  // metres; at or below it the built-in ramp is water
    // The built-in ramp by the share of a range (data in its own units)
    // instead of by real height: the range it spans (the data's, which the
    // heights mapped to 0..255 may exceed); NaN: those mapped.
    bool byRange = false;
    double rampLow = NAN, rampHigh = NAN;
    // Rows shaded at a time (0: about a million samples' worth); the
    // colours are the same whatever it is, only the memory differs.
    int stripRows = 0;
};

// RGB triples, grid.width x grid.height, row by row. The grid must have no
// voids left. low..high are the metres mapped to 0..255: the shading sees
// the relief as the viewer draws it at that mapping; the rock on steep
// slopes sees the real ground where a sample's width is known. Samples
// outside the data get one plain neutral tone, or water where they are Sea. Warnings for the user
// (imagery covering little of the map) are added to *warnings. On failure
// returns false with "FILE: reason" in *error.
bool BakeColours(const ElevationGrid& grid, double low, double high, const ReliefOptions& options,
                 std::vector<uint8_t>* rgb, std::vector<std::string>* warnings, std::string* error);

// Snow shows above this height (metres above the sea level) and nowhere
// below it: about where the Alps keep snow through the summer.
constexpr double SnowLine = 3000;

// The built-in ramp as a gdaldem colour-relief file, by real height: water
// at and below the sea level, lowland green, upland olive, highland brown,
// rock grey, snow above SnowLine.
std::string DefaultRamp(double seaLevel);
// For a height field in its own units (no metres, no sea): the same colours
// by the share of low..high.
std::string RangeRamp(double low, double high);
