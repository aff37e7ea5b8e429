// Flights for terrain-render: cameras along a path through keyframes, around
// an orbit, and the six headings of a panorama. Only where the camera is at
// each frame; the drawing is the viewer's own frame path.
#pragma once

#include "view.h"

#include <string>
#include <vector>

// The eye's height above the ground unless a camera says otherwise: the
// viewer's 5 height units (ViewerEye). Heights may be from 0 to
// MostEyeHeight.
constexpr double MostEyeHeight = 10000;

struct Camera {
    float x = 0, y = 0;            // map samples
    float heading = 0, pitch = 0;  // degrees
    float eye = ViewerEye;         // the eye above the ground, height units
    // A point to look at instead of the heading and pitch (path keyframes
    // that give one): map samples, and its height (NaN: the ground there).
    bool look = false;
    double lookX = 0, lookY = 0, lookZ = 0;
};

struct Keyframe {
    double time = 0;  // seconds
    double x = 0, y = 0, heading = 0, pitch = 0, eye = ViewerEye;
    bool eyeGiven = false;     // the line gave its sixth number
    bool look = false;         // "at TX TY [TZ]": the point to look at
    double lookX = 0, lookY = 0, lookZ = 0;  // lookZ NaN: the ground there
    int line = 0;              // the path file's line
    // "geo": x and y are the latitude and longitude, the heading a compass
    // bearing and the eye metres above the sea, until placed on the map;
    // "at geo": lookX and lookY are a latitude and longitude, lookZ metres.
    bool geo = false, lookGeo = false;
};

// Reads a path file: one keyframe a line, "SECONDS X Y HEADING PITCH
// [HEIGHT] [at TX TY [TZ]]", or "SECONDS geo LAT LON BEARING PITCH ALTITUDE
// [at geo LAT LON [ALTITUDE]]" in degrees and metres above the sea (any
// line may be either; a geo line makes every height an altitude), placed on
// the map later (HEIGHT: the eye above the ground, default 5;
// "at": a point the camera turns to, the same on every keyframe or on none,
// TZ its height, default the ground there), separated by blanks; blank lines and '#' comments (to the end of a line)
// are skipped. Times start at 0 and increase strictly; there are at least two
// keyframes; every number is finite and pitches are within -90..90 (as in
// the viewer; positive looks down). On failure returns false with the
// reason in *error ("FILE:LINE: what is wrong", or "FILE: ..." for the whole
// file) and sets *unreadable when the file could not be read at all.
// With `altitudes` (--altitude) heights may be metres: they are only
// bounded here (within 1e7), and checked once the map says what they are.
bool ReadPath(const std::string& path, std::vector<Keyframe>* keys, std::string* error, bool* unreadable,
              bool altitudes = false);

// The camera at time t (seconds) on the curve through the keyframes: on each
// segment a cubic Hermite curve in time whose tangent at a keyframe is
// (p[k+1] - p[k-1]) / (t[k+1] - t[k-1]), or the one-sided difference at the
// first and last keyframes (Catmull-Rom for keyframes at uneven times), for
// each of X, Y, heading, pitch and height alike. Headings are taken as written, so
// 350 then 370 turns through north. At a keyframe's time the camera is that
// keyframe exactly (each number rounded to float as --camera rounds it).
// The pitch is clamped to -90..90, as the viewer clamps it, and the height
// to 0..MostEyeHeight.
Camera CameraOnPath(const std::vector<Keyframe>& keys, double t);

// The frames of a path at fps: t = i / fps for i = 0 .. floor(last time * fps),
// where a frame within a millionth of a frame of a keyframe is that keyframe.
// Cameras are worked out one at a time as frames are drawn, so a flight of
// any length takes the same memory.
long long PathFrames(const std::vector<Keyframe>& keys, int fps);
Camera PathCamera(const std::vector<Keyframe>& keys, int fps, long long frame);

// One circle around (cx, cy) at the given radius in `frames` frames, counter-
// clockwise as the heading grows: frame i at angle a = 360 i / frames degrees
// stands at (cx + r cos a, cy + r sin a) facing the centre (heading 180 + a),
// at the given pitch and eye height. Frame 0 is (cx + r, cy), heading 180;
// the last frame is not the first again.
Camera OrbitCamera(double cx, double cy, double radius, double pitch, double height, long long frames,
                   long long frame);
