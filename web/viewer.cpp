// Browser viewer: the desktop viewer's frame, camera moves and input state
// driven by the page instead of a window. The page calls these functions
// (exported from the WebAssembly module): it hands over maps as PNG bytes
// (decoded while the old map goes on drawing), asks for one pass of the frame loop per animation
// frame, hands over mouse motion and keys, and copies the finished frame
// onto its canvas.
//
// One pass is the desktop loop's: draw the frame for the camera, then turn
// by the mouse motion while steering (the pointer is locked to the page),
// walk by the arrow keys and keep the camera on the map. The frame's eight
// strips are the desktop's, drawn by the same Render; where the page runs
// threaded they are shared out to a pool of workers that lives as long as
// the page (a browser starts a thread by a message round trip, too slow to
// do eight times a frame) and the calling thread, and strip by strip on the
// calling thread otherwise.
//
// The page may also fly terrain-fly's camera instead (a drone at an
// absolute altitude over a sky, with haze, the whole map's reach and the
// pinhole projection): the same picture terrain-render draws for the
// camera with terrain-fly's options. Over a place's fine heights (given
// after its pair) the flying camera draws them at true scale times the
// exaggeration the page chooses, and walking goes back to the pair's.
#include "drone.h"
#include "fine_map.h"
#include "events.h"
#include "frame.h"
#include "graphics.h"
#include "map.h"
#include "png_loader.h"
#include "render_pool.h"
#include "picture.h"
#include "renderer.h"

#include <SDL.h>
#include <emscripten/emscripten.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

float CameraX = 0, CameraY = 0, CameraAngle = 0, CameraPitch = 0;
bool Steering = false;      // the pointer is locked: mouse motion turns the view
std::string LastError;      // the last load's message, "" after a success
uint32_t* Pixels = nullptr;  // the frame as RGBA bytes for the canvas
float CameraOut[5];

// The flying camera: whether it is the one drawn, the drone, the keys held
// for it, and when the last frame moved it (ms; 0: not yet).
bool Flying = false;
Drone FlyingDrone;
DroneControls Held;
double LastFlightMs = 0;
// The fine heights of the map drawn, when the page gave them (levels
// empty: none), drawn while flying at Exaggeration; the pair's heights kept
// while they are, to walk on again.
FineMap PageFine;
std::vector<float> PairHeights;
bool FineDrawn = false;
double Exaggeration = 1;

// The surface the frames are drawn into (800 x 600 unless the page asks
// for another size); null until the first map loads or a size is asked for.
SDL_Surface* Surface = nullptr;

// The render pool terrain-render and terrain-fly keep: its workers wait for
// a frame, then take strips until none is left, as the calling thread does.
// The browser's main thread may not sleep, so there its wait for the last
// strips polls inside emscripten's condition variable; the workers sleep.
RenderPool Workers;

// The frame's surface and the canvas's copy of it at width x height.
bool MakeFrame(int width, int height) {
    SDL_Surface* surface =
        SDL_CreateRGBSurface(SDL_SWSURFACE, width, height, 32, 0x00FF0000u, 0x0000FF00u, 0x000000FFu, 0);
    if (surface == nullptr)
        return false;
    if (Surface != nullptr)
        SDL_FreeSurface(Surface);
    Surface = surface;
    delete[] Pixels;
    Pixels = new uint32_t[size_t(width) * size_t(height)];
    return true;
}

// A pair of maps given as PNG bytes, loaded in stages while the frame loop
// goes on drawing the old map: both images decoded and the map's arrays
// built (seconds for a 6144 x 6144 pair), on a thread of its own where the
// page runs threaded, then swapped in between two frames. Without threads
// the page asks for one stage a frame, so it can say which.
// Decodes one image from bytes in memory; false with "NAME: reason".
bool Decode(const uint8_t* bytes, size_t size, const char* name, SDL_Surface** surface, std::string* error) {
    return DecodeMapImage(fmemopen(const_cast<uint8_t*>(bytes), size, "rb"), name, surface, error);
}

struct StagedLoad {
    uint8_t* bytes[2] = {nullptr, nullptr};  // the PNG files, owned (malloc'd by the page)
    size_t sizes[2] = {0, 0};
    SDL_Surface* images[2] = {nullptr, nullptr};
    MapArrays built;              // the new map, once built
    std::string error;            // "NAME: reason" of the first failure
    std::atomic<int> stage{0};    // stages done: 0, 1 images decoded, 2 built; 3 done (or failed: error set)
    std::thread decoder;
    bool active = false;
} Staged;

const char* const MapNames[2] = {"Heightmap.png", "Albedo.png"};

void DecodeStaged(int which) {
    std::string said;
    if (!Decode(Staged.bytes[which], Staged.sizes[which], MapNames[which], &Staged.images[which], &said) &&
        Staged.error.empty())
        Staged.error = said;
    std::free(Staged.bytes[which]);
    Staged.bytes[which] = nullptr;
}

// The map's arrays from the two images, which are then released.
void BuildStaged() {
    if (Staged.error.empty())
        BuildMapArrays(Staged.images[0], Staged.images[1], MapNames[0], MapNames[1], &Staged.built, &Staged.error);
    for (SDL_Surface*& image : Staged.images) {
        if (image != nullptr)
            SDL_FreeSurface(image);
        image = nullptr;
    }
}

// One stage: decode the height map, the colour map, then build.
void StageStep(int stage) {
    if (stage < 2 && Staged.error.empty())
        DecodeStaged(stage);
    else if (stage == 2)
        BuildStaged();
    Staged.stage = Staged.error.empty() ? stage + 1 : 3;
}

void ClearStaged() {
    if (Staged.decoder.joinable())
        Staged.decoder.join();
    FreeMapArrays(&Staged.built);
    for (int k = 0; k < 2; ++k) {
        std::free(Staged.bytes[k]);
        Staged.bytes[k] = nullptr;
        if (Staged.images[k] != nullptr)
            SDL_FreeSurface(Staged.images[k]);
        Staged.images[k] = nullptr;
    }
    Staged.active = false;
}

// The heights the camera drawn wants: the fine ones while flying over a
// map that has them, else the pair's; between frames only. The drone's
// vertical scale follows.
void ChooseHeights() {
    const bool fine = Flying && !PageFine.levels.empty();
    if (fine && !FineDrawn) {
        PairHeights.assign(Height, Height + size_t(MapWidth) * size_t(MapHeight));
        std::string error;
        FineDrawn = InstallFineHeights(PageFine, Exaggeration, &error);
    } else if (!fine && FineDrawn) {
        std::copy(PairHeights.begin(), PairHeights.end(), Height);
        UpdateHeightBounds();  // the byte pairs again, the levels gone
        FineDrawn = false;
    }
    FlyingDrone.vertical = FineDrawn ? Exaggeration : 1;
}

// The flying camera's start over the heights it flies over.
void StartFlying() {
    ChooseHeights();
    FlyingDrone = StartingDrone(Surface->w, Surface->h);
    FlyingDrone.vertical = FineDrawn ? Exaggeration : 1;
    KeepDrone(&FlyingDrone);
    LastFlightMs = 0;
}

// The viewer's pass: draw its view, then turn by the mouse, walk by the
// arrows and keep the camera on the map.
void DrawWalkingFrame() {
    SDL_FillRect(Surface, nullptr, 0);
    Workers.DrawFrame(ViewerView(CameraX, CameraY, CameraAngle, CameraPitch), Surface);
    const int dx = GetMouseXSpeed();
    const int dy = GetMouseYSpeed();
    if (Steering)
        TurnCamera(&CameraAngle, &CameraPitch, dx, dy);
    const int walk = GetKeyDown(SDLK_UP) - GetKeyDown(SDLK_DOWN);
    WalkCamera(&CameraX, &CameraY, CameraAngle, walk);
    KeepCameraOnMap(&CameraX, &CameraY);
}

// terrain-fly's pass: the flying picture from the drone's eye (the sky a
// colour a row, written with the terrain, each pixel once), then the drone
// turned by the mouse and moved by the held controls for the time since the
// last frame (a second's flight is the same at any rate).
void DrawFlyingFrame() {
    std::vector<uint32_t> sky;
    Workers.DrawFrame(PictureView(FlyingPicture(), FlyingDrone.x, FlyingDrone.y, FlyingDrone.heading,
                                  FlyingDrone.pitch, FlyingDrone.eye, Surface->w, Surface->h, &sky),
                      Surface);
    const int dx = GetMouseXSpeed();
    const int dy = GetMouseYSpeed();
    if (Steering)
        TurnDrone(&FlyingDrone, dx, dy);
    const double now = emscripten_get_now();
    // A frame long after the last (the tab was hidden) moves no further
    // than a quarter of a second would.
    const double seconds = LastFlightMs > 0 ? std::min(0.25, (now - LastFlightMs) / 1000) : 0;
    LastFlightMs = now;
    FlyDrone(&FlyingDrone, Held, seconds);
}

}  // namespace

extern "C" {

// Starts the pool's workers (once; at most 7): the page asks for one fewer
// than the machine's cores, so that each strip has a core of its own with
// the calling thread's. 0 (or a page without threads) draws on the calling
// thread alone. Returns how many workers there are.
EMSCRIPTEN_KEEPALIVE int terrain_workers(int count) {
#ifdef __EMSCRIPTEN_PTHREADS__
    return Workers.Grow(count);
#else
    (void)count;
    return Workers.Workers();
#endif
}

// Draws frames of width x height from now on (the renderer's sizes, 2 x 2
// to 7680 x 4320): the same 60-degree view at any size, 800 x 600 the
// viewer's own. Returns 1, or 0 changing nothing.
EMSCRIPTEN_KEEPALIVE int terrain_frame_size(int width, int height) {
    if (Surface != nullptr && width == Surface->w && height == Surface->h)
        return 1;
    if (!FrameSizeFits(width, height) || !MakeFrame(width, height))
        return 0;
    return 1;
}

// Starts loading Heightmap.png and Albedo.png from the PNG bytes at height
// and colour (sizes given; the module takes them and frees them) while
// frames go on drawing the maps already loaded. Returns 1 when the images
// are being decoded on a thread of their own, 0 when terrain_load_poll does
// the work a stage at a time, -1 while another load is under way.
EMSCRIPTEN_KEEPALIVE int terrain_load_start(uint8_t* height, int heightSize, uint8_t* colour, int colourSize) {
    if (Staged.active) {
        std::free(height);
        std::free(colour);
        return -1;
    }
    Staged.bytes[0] = height;
    Staged.bytes[1] = colour;
    Staged.sizes[0] = size_t(heightSize);
    Staged.sizes[1] = size_t(colourSize);
    Staged.error.clear();
    Staged.stage = 0;
    Staged.active = true;
#ifdef __EMSCRIPTEN_PTHREADS__
    Staged.decoder = std::thread([] {
        while (Staged.stage < 3)
            StageStep(Staged.stage);
    });
    return 1;
#else
    return 0;
#endif
}

// How far the staged load is, in stages done: 0 (the height map being
// decoded), 1 (the colour map), 2 (the map being built), 3 when it is ready
// (or has failed) for terrain_load_finish; -1 with no load under way.
// Without threads each call does the next stage itself.
EMSCRIPTEN_KEEPALIVE int terrain_load_poll() {
    if (!Staged.active)
        return -1;
#ifndef __EMSCRIPTEN_PTHREADS__
    if (Staged.stage < 3)
        StageStep(Staged.stage);
#endif
    return Staged.stage;
}

// Ends the staged load once terrain_load_poll said 3: puts the new map in
// place of the old one (between two frames) and the camera where the
// viewer starts, as the desktop viewer does. Returns "" or the loader's
// message ("NAME: reason"); on failure the maps and camera stay as they
// were.
EMSCRIPTEN_KEEPALIVE const char* terrain_load_finish() {
    if (!Staged.active) {
        LastError = "no load under way";
        return LastError.c_str();
    }
    if (Staged.decoder.joinable())
        Staged.decoder.join();
    LastError = Staged.error;
    if (LastError.empty() && Staged.built.heights == nullptr)
        LastError = "Heightmap.png: not decoded";
    if (LastError.empty() && Surface == nullptr && !MakeFrame(ViewerColumns, ViewerRows))
        LastError = std::string("cannot make the frame: ") + SDL_GetError();
    if (LastError.empty()) {
        InstallMapArrays(&Staged.built);
        PageFine = FineMap();  // the new map's come with terrain_fine_heights
        FineDrawn = false;
        StartPosition(MapWidth, MapHeight, &CameraX, &CameraY);
        CameraAngle = 0;
        CameraPitch = 0;
        if (Flying)
            StartFlying();
    }
    ClearStaged();
    return LastError.c_str();
}

// Sets the camera (the numbers of terrain-render's --camera), kept on the
// map and the pitch within -90..90 as the viewer keeps them.
EMSCRIPTEN_KEEPALIVE void terrain_set_camera(float x, float y, float angle, float pitch) {
    CameraX = x;
    CameraY = y;
    CameraAngle = angle;
    CameraPitch = pitch;
    TurnCamera(&CameraAngle, &CameraPitch, 0, 0);
    KeepCameraOnMap(&CameraX, &CameraY);
}

// The camera now: x, y, heading, pitch, and the flying camera's altitude
// (height units above 0; 0 for the viewer's camera).
EMSCRIPTEN_KEEPALIVE const float* terrain_camera() {
    CameraOut[0] = Flying ? FlyingDrone.x : CameraX;
    CameraOut[1] = Flying ? FlyingDrone.y : CameraY;
    CameraOut[2] = Flying ? FlyingDrone.heading : CameraAngle;
    CameraOut[3] = Flying ? FlyingDrone.pitch : CameraPitch;
    CameraOut[4] = Flying ? FlyingDrone.eye : 0;
    return CameraOut;
}

// Draws with the flying camera (on, starting above the map looking at its
// middle, as terrain-fly starts) or the viewer's (off, where it was).
// Returns whether the flying camera is drawn.
EMSCRIPTEN_KEEPALIVE int terrain_fly(int on) {
    if ((on != 0) != Flying && Height != nullptr) {
        Flying = on != 0;
        Held = DroneControls();
        if (Flying)
            StartFlying();
        else
            ChooseHeights();
        LastFlightMs = 0;
    }
    return Flying ? 1 : 0;
}

EMSCRIPTEN_KEEPALIVE int terrain_flying() {
    return Flying ? 1 : 0;
}

// Puts the flying camera (terrain-render's --camera X,Y,HEADING,PITCH,
// ALTITUDE with --altitude) and draws with it; the eye is kept above the
// ground and near the map, as flying keeps it.
EMSCRIPTEN_KEEPALIVE void terrain_set_flying_camera(float x, float y, float heading, float pitch, float altitude) {
    if (Height == nullptr)
        return;
    Flying = true;
    ChooseHeights();
    FlyingDrone.x = x;
    FlyingDrone.y = y;
    FlyingDrone.heading = heading;
    FlyingDrone.pitch = pitch;
    FlyingDrone.eye = altitude;
    TurnDrone(&FlyingDrone, 0, 0);
    KeepDrone(&FlyingDrone);
    Held = DroneControls();
    LastFlightMs = 0;
}

// The fine heights of the map just loaded, as PNG bytes (the module takes
// them and frees them) with its terrain.json's figures: the flying camera
// draws them from now on, starting afresh when it is flying. Returns "" or
// "Heightmap16.png: reason" (the pair is then flown over, as before).
EMSCRIPTEN_KEEPALIVE const char* terrain_fine_heights(uint8_t* bytes, int size, double lowest, double metresPerLevel,
                                                      double metresPerSample) {
    LastError.clear();
    FineMap fine;
    if (Height == nullptr)
        LastError = "Heightmap16.png: no map to go with";
    else if (!(metresPerSample > 0) || !(metresPerLevel >= 0))
        LastError = "Heightmap16.png: terrain.json gives no metres per sample or per level";
    else
        DecodeFineLevels(fmemopen(bytes, size_t(size), "rb"), "Heightmap16.png", MapWidth, MapHeight, &fine.levels,
                         &LastError);
    std::free(bytes);
    if (!LastError.empty())
        return LastError.c_str();
    fine.width = MapWidth;
    fine.height = MapHeight;
    fine.lowest = lowest;
    fine.metresPerLevel = metresPerLevel;
    fine.metresPerSample = metresPerSample;
    const bool flying = Flying;
    Flying = false;
    ChooseHeights();  // the pair's, before the new fine heights go in
    PageFine = fine;
    Flying = flying;
    if (Flying)
        StartFlying();
    return "";
}

// The fine heights' exaggeration: E (0.5..10) from now on when E > 0, the
// drone's altitude keeping its metres; returns the exaggeration, 0 for a
// map without fine heights.
EMSCRIPTEN_KEEPALIVE double terrain_exaggeration(double exaggeration) {
    if (exaggeration > 0) {
        Exaggeration = std::min(MostExaggeration, std::max(LeastExaggeration, exaggeration));
        std::string error;
        if (FineDrawn && InstallFineHeights(PageFine, Exaggeration, &error))
            RescaleDrone(&FlyingDrone, Exaggeration);
    }
    return PageFine.levels.empty() ? 0 : Exaggeration;
}

// The units of the heights drawn while flying over fine heights, for the
// address's altitudes in metres: the metres at height 0 (*lowest) and per
// height unit at the exaggeration drawn, as terrain-render --fine reads
// them; 0 when the pair is drawn.
EMSCRIPTEN_KEEPALIVE double terrain_fine_units(double* lowest) {
    if (!FineDrawn)
        return 0;
    const MapInfo units = FineUnits(MapInfo{}, PageFine, Exaggeration);
    *lowest = units.metresAtStep0;
    return units.metresPerStep;
}

// What the page's keys and buttons ask of the flying camera now: forward
// (+1) or back (-1), right or left, climb or descend, five times as fast.
EMSCRIPTEN_KEEPALIVE void terrain_fly_controls(int forward, int sideways, int climb, int fast) {
    const auto sign = [](int v) { return v > 0 ? 1 : v < 0 ? -1 : 0; };
    Held.forward = sign(forward);
    Held.sideways = sign(sideways);
    Held.climb = sign(climb);
    Held.fast = fast != 0;
}

// The mouse wheel: each notch up climbs (down descends) for a quarter of a
// second at the climbing speed, as terrain-fly's wheel does.
EMSCRIPTEN_KEEPALIVE void terrain_fly_wheel(int notches) {
    if (!Flying || notches == 0)
        return;
    DroneControls climb;
    climb.climb = notches > 0 ? 1 : -1;
    FlyDrone(&FlyingDrone, climb, 0.25 * std::min(8, std::abs(notches)));
}

// Whether mouse motion turns the view (the page holds the pointer). Motion
// made while not steering is dropped, as the desktop drops it on regaining
// the focus.
EMSCRIPTEN_KEEPALIVE void terrain_steer(int on) {
    Steering = on != 0;
    GetMouseXSpeed();
    GetMouseYSpeed();
}

// Relative mouse motion in pixels (right and down positive).
EMSCRIPTEN_KEEPALIVE void terrain_motion(int dx, int dy) {
    SDL_Event event = {};
    event.type = SDL_MOUSEMOTION;
    event.motion.xrel = static_cast<Sint16>(dx);
    event.motion.yrel = static_cast<Sint16>(dy);
    ProcessEvent(event);
}

// Turns the camera by whole degrees, as mouse motion would while steering
// (heading by dx, pitch by dy, the pitch kept within -90..90): the page's
// keys and a finger's drag, which need no pointer lock.
EMSCRIPTEN_KEEPALIVE void terrain_turn(int dx, int dy) {
    if (Flying)
        TurnDrone(&FlyingDrone, dx, dy);
    else
        TurnCamera(&CameraAngle, &CameraPitch, dx, dy);
}

// An SDL key code (SDLK_UP is 273, SDLK_DOWN 274) going down or up.
EMSCRIPTEN_KEEPALIVE void terrain_key(int code, int down) {
    SDL_Event event = {};
    event.type = down != 0 ? SDL_KEYDOWN : SDL_KEYUP;
    event.key.keysym.sym = static_cast<SDLKey>(code);
    ProcessEvent(event);
}

// One pass of the frame loop; returns the frame's RGBA bytes (800 x 600
// unless terrain_frame_size asked for another size), or null before any map
// has loaded.
EMSCRIPTEN_KEEPALIVE const uint32_t* terrain_frame() {
    if (Surface == nullptr || Height == nullptr)
        return nullptr;
    if (Flying)
        DrawFlyingFrame();
    else
        DrawWalkingFrame();
    // Packed 0x00RRGGBB words to the canvas's R, G, B, A bytes: one word
    // each, 0xAABBGGRR in WebAssembly's little-endian memory.
    for (int y = 0; y < Surface->h; ++y) {
        const uint32_t* row = reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(Surface->pixels) +
                                                                y * Surface->pitch);
        uint32_t* out = Pixels + size_t(y) * size_t(Surface->w);
        for (int x = 0; x < Surface->w; ++x) {
            const uint32_t p = row[x];
            out[x] = 0xFF000000u | ((p & 0xFFu) << 16) | (p & 0xFF00u) | ((p >> 16) & 0xFFu);
        }
    }
    return Pixels;
}

}  // extern "C"
