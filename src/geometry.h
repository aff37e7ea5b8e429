// Small geometry the renderer and the tools share: pi, and degrees to
// radians and back, written once so that every caller rounds alike.
#pragma once

constexpr double Pi = 3.14159265358979323846;
constexpr double DegreesToRadians = Pi / 180;
constexpr double RadiansToDegrees = 180 / Pi;

constexpr double Radians(double degrees) { return degrees * DegreesToRadians; }
constexpr double Degrees(double radians) { return radians * RadiansToDegrees; }
