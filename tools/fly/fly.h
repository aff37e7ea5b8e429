// terrain-fly's shared parts: what its command line asks for, and the
// session (the window, the frame drawn into it, the map's units) that the
// frame loop, the options and the keys' outputs read.
#pragma once

#include "cli.h"
#include "drone.h"
#include "fine_map.h"
#include "fly_place.h"
#include "flight.h"
#include "map_info.h"
#include "picture.h"
#include "sky.h"

#include <SDL.h>

#include <string>
#include <vector>

extern const Tool Fly;

struct Options {
    std::string folder = ".";
    long long width = 1024, height = 640;
    // The flying picture's (picture.h) unless the options say otherwise.
    Sky sky = FlyingSky;
    Haze haze = {true, 0, 0};  // auto
    bool hazeOn = true;
    double reach = 0;  // 0: the whole map
    bool byDepth = true;  // --projection: a pinhole camera unless distance is asked for
    int scale = 0;        // --scale: 0 (auto) follows the frame time; 1 to 4 holds it
    std::string pathFile;
    bool last = false;
    double exaggeration = 1;  // --exaggeration: the fine heights' at the start
    bool exaggerationGiven = false;
    PlaceAsked place;  // --place and --radius: a place made first
};

// Reads the command line into *o (and, with --last, the folder opened
// last); returns -1 to go on, else the status.
int ParseOptions(int argc, char* argv[], Options* o);

// Remembers the folder for --last (best effort: a folder that cannot be
// remembered is no reason to stop flying).
void RememberFolder(const std::string& folder);

// What the session draws with: everything terrain-render needs to draw the
// same frame.
struct Scene {
    Options options;
    // The window, and the frame drawn into it: the window's own surface, or
    // a smaller one scaled up `scale` times when a frame at the window's
    // size takes longer than the budget.
    SDL_Surface* window = nullptr;
    SDL_Surface* small = nullptr;
    int scale = 1;
    // The surface the frames are drawn into: small, or the window's own.
    SDL_Surface* Drawn() const { return small != nullptr ? small : window; }
    // How they are drawn: the options' picture, with the eye at an
    // absolute altitude, the reach resolved on the map.
    Picture picture;
    bool fullScreen = false;
    int windowedWidth = 0, windowedHeight = 0, screenWidth = 0, screenHeight = 0;
    MapInfo info;        // the map's units as the heights drawn have them
    bool known = false;  // terrain.json beside the maps
    // The fine heights, drawn instead of the pair's when the folder has
    // them, at the exaggeration ([ and ] change it); info's units follow.
    bool fineOn = false;
    FineMap fine;
    MapInfo fileInfo;  // terrain.json as read
    double exaggeration = 1;
    std::string heightPath, colourPath;
    // Seconds flown since the last keyframe (or since the window opened;
    // not while P plays), up to the frame on show; and what C, K or P last
    // did, for the caption.
    double flown = 0;
    std::string note;
};

// How the window draws, as terrain-render's options (size, sky, reach, haze,
// projection, eye heights above 0): the one place C and K take them from.
std::string PictureOptions(const Scene& s);
// The terrain-render command that draws the drone's view as this window
// does, to the bit: altitudes in metres with terrain.json.
std::string RenderCommand(const Scene& s, const Drone& d);
// C: prints the command and keeps it in FOLDER/terrain-fly-commands.txt.
void WriteCommand(Scene& s, const Drone& d);
// The caption: where the drone is, in metres with terrain.json.
std::string Caption(const Scene& s, const Drone& d, double fps);
// Appends the view to the path file as a keyframe, the time flown after its
// last (Scene::flown).
void AppendKeyframe(Scene& s, const Drone& d);
// P: the path file's flight, played in the window from its first keyframe
// to its last, the drone then back where it was.
struct Playback {
    bool on = false;
    std::vector<Keyframe> keys;  // in the window's units
    double time = 0;             // seconds into the flight
    Drone before;                // where the drone was
};
bool StartPlayback(const Scene& s, const Drone& d, Playback* p);
Drone PlaybackDrone(const Playback& p, int width, int height);
// The drawn frame as FOLDER/terrain-fly-N.png, N the first free number.
void SaveFrame(const Scene& s);
