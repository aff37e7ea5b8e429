// terrain-render's parts: what its command line asks for, and what the
// option reading, the scene, the frames and the jobs (a still, a panorama,
// a flight) share. main.cpp runs them in order: options.cpp reads the
// command line, scene.cpp resolves it on the loaded map, picture.cpp draws
// and copies out one frame, stills.cpp and flights.cpp write the outputs.
#pragma once

#include "cli.h"
#include "flight.h"
#include "frame_sink.h"
#include "picture.h"
#include "renderer.h"
#include "segments.h"
#include "shared_options.h"
#include "sky.h"

#include <SDL.h>

#include <cstdint>
#include <string>
#include <vector>

extern const Tool TerrainRender;

// What the command line asks for.
struct Options {
    std::string heightPath = "Heightmap.png", colourPath = "Albedo.png";
    std::string outPath, pathFile, videoOut, panoramaOut;
    double camera[5] = {0, 0, 0, 0, ViewerEye};
    double orbit[6] = {0, 0, 0, 0, 0, ViewerEye};
    bool cameraGiven = false, orbitGiven = false, fpsGiven = false, overwrite = false;
    std::string codec, quality;
    long long frames = 0, fps = 30;
    long long width = 800, height = 600;
    Sky sky;
    double far = ViewerReach;
    bool hazeOn = false;
    Haze haze;
    bool cameraHeightGiven = false, orbitHeightGiven = false;
    bool altitude = false;        // eye heights above 0
    bool lookGiven = false, lookZGiven = false;
    // --orbit-geo and --look-at-geo: orbit and lookAt hold degrees and metres
    // until placed on the map.
    bool orbitGeo = false, lookGeo = false;
    double lookAt[3] = {0, 0, 0};
    bool geoGiven = false;
    double geo[5] = {0, 0, 0, 0, 0};  // latitude, longitude, metres, bearing, pitch
    long long antialias = 1;
    bool byDepth = false;  // --projection depth
    bool fine = false;     // --fine: the fine heights instead of the pair's
    double exaggeration = 1;
    bool exaggerationGiven = false;
    PartRequest part;  // --segment, --frame-range, --resume
    std::string joinOut;                 // --join OUT: the segments are the operands
    std::vector<std::string> operands;
    std::vector<Argument> arguments;     // as given, for the flight's identity
    bool Flight() const { return !pathFile.empty() || orbitGiven; }
};

// Reads the options and their values; returns -1 to go on, else the status.
int ParseOptions(int argc, char* argv[], Options* o);

// Which job (a flight, a panorama, or stills) and whether its options fit
// it; for a video, the kind, its settings and the ffmpeg to make it (with
// the encoder they need, found before any frame is drawn). Returns -1 to go
// on, else the status.
int CheckJob(Options* o, VideoKind* kind, VideoSettings* settings, std::string* ffmpeg);

// How every frame is made: --sky, --haze, --far, --projection, and eye
// heights above 0 with --altitude or --camera-geo.
extern Picture FramePicture;

// The surface the frames are drawn into: the output's size, Antialias
// times over.
extern SDL_Surface* Canvas;

// --antialias: the renderer draws Antialias times the output's width and
// height, and each output pixel is the mean of its Antialias x Antialias
// block.
extern int Antialias;
int OutWidth();
int OutHeight();

// The frame Canvas holds, as the output's packed colours row by row:
// each channel the rounded mean of its block when antialiased.
std::vector<uint32_t> CopyFrame();

// Draws the camera's frame into Canvas.
void Draw(const Camera& c);

// Whether the frame just drawn shows no ground at all (every pixel the
// sky's), and the warning that says so.
bool NothingInView(float pitch);
void WarnNothingInView(const Camera& c);

// Whether the camera's eye lies under the ground beneath it (on the map):
// the frame would show nothing but the ground's underside.
bool UnderGround(const Camera& c, double* eye, double* ground);

// A still's camera under the ground is refused: nothing can be seen from
// there. Returns -1 to go on, else the status.
int RefuseUnderGround(const Camera& c);

// The camera turned toward its own point to look at (path keyframes), or
// the --look-at point (as it is without either).
Camera Aimed(Camera c);

// What the options mean on this map, once it is loaded: heights in metres
// turned to height steps (with its terrain.json), --camera-geo placed on it,
// the --look-at point's height. Returns -1 to go on, else the
// status.
int ResolveScene(Options* o, std::vector<Keyframe>* keys, Camera* still);

// A flight along the path's keyframes or the orbit; a frame folder that
// holds another flight's frames is refused, or with --overwrite replaced.
int FlightJob(const Options& o, const std::vector<Keyframe>& keys, VideoKind kind, const VideoSettings& settings,
              const std::string& ffmpeg);

// One still, drawn --frames times when timing, and written unless only timed.
int StillJob(const Options& o, const Camera& still);

// Six stills at headings A, A + 60, ..., A + 300 side by side.
int Panorama(const Camera& camera, const std::string& out);
