// The reference renderer: the frame's arithmetic written as plainly as
// possible, one column at a time, into a plain array. The real renderer is
// compared against it pixel for pixel; it stays slow and obvious on purpose.
#pragma once

#include <cstdint>
#include <vector>

// Renders columns [start, end) of a width x height frame (row-major, x
// fastest; 800 x 600 as in the viewer unless given) from the current map
// arrays, drawing over what frame holds, the eye `eye` height units above the
// ground (5 in the viewer). Another width keeps the 60-degree view (60 / width
// degrees a column) and projects by distance * 0.003 * (800 / width); rows
// are capped at height - 1. byDepth: column c looks along the heading plus
// tan 30 * (2c - width) / width times its right-hand side (a pinhole camera).
void ReferenceRender(std::vector<uint32_t>& frame, float x, float y, float angle, float pitch, int start = 0,
                     int end = 800, float eye = 5.0f, int width = 800, int height = 600, bool arriving = false,
                     bool byDepth = false);

// A whole frame on black.
std::vector<uint32_t> ReferenceFrame(float x, float y, float angle, float pitch, float eye = 5.0f, int width = 800,
                                     int height = 600, bool arriving = false, bool byDepth = false);
