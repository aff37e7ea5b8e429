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
    double seaLevel = 0;  // metres; at or below it the built-in ramp is water
    // The heights the built-in ramp spans (the data's range, which the
    // heights mapped to 0..255 may exceed); NaN: those mapped.
    double rampLow = NAN, rampHigh = NAN;
};

// RGB triples, grid.width x grid.height, row by row. The grid must have no
// voids left. low..high are the metres mapped to 0..255: the ramp spans
// them, and the shading and the rock on steep slopes see the relief as the
// viewer draws it (a step as tall as a sample is wide). Samples outside the
// data (grid.covered 0) get one plain neutral tone. Warnings for the user
// (imagery covering little of the map) are added to *warnings. On failure
// returns false with "FILE: reason" in *error.
bool BakeColours(const ElevationGrid& grid, double low, double high, const ReliefOptions& options,
                 std::vector<uint8_t>* rgb, std::vector<std::string>* warnings, std::string* error);

// The built-in ramp as a gdaldem colour-relief file for low..high metres.
std::string DefaultRamp(double low, double high, double seaLevel);
