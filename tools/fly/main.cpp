// terrain-fly: flying over a map pair in a window, with terrain-render's
// picture (a sky, haze, the whole map's reach, the eye at an absolute
// altitude) and the viewer's renderer, window and input. Opens a folder
// holding Heightmap.png and Albedo.png (and its terrain.json, if any),
// starts above the map looking at its middle, and moves like a drone. C
// prints the terrain-render command that draws the current view to the
// bit, K appends the view to a path file, F12 saves the frame. This file
// holds the window, the frame drawn into it (smaller and scaled up when
// frames are slow) and the frame loop; options.cpp the command line,
// outputs.cpp what the keys write, drone.cpp the camera.
#include "fly.h"

#include "events.h"
#include "frame.h"
#include "graphics.h"
#include "map.h"
#include "output.h"
#include "render_pool.h"
#include "renderer.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// The milliseconds a frame may take to draw before terrain-fly draws a
// smaller one and scales it up: a 30th of a second.
constexpr double FrameBudgetMs = 1000.0 / 30;

// The seconds after entering or leaving full screen in which the pointer's
// motion is the window's doing, not the user's.
constexpr double SettleSeconds = 0.3;

// Makes the frame drawn: the window's size, or a `scale`th of it (the
// frame's width decides the projection, as in terrain-render).
bool Reframe(Scene& s) {
    if (s.small != nullptr)
        SDL_FreeSurface(s.small);
    s.small = nullptr;
    if (s.scale > 1) {
        s.small = SDL_CreateRGBSurface(SDL_SWSURFACE, std::max(2, s.window->w / s.scale),
                                       std::max(2, s.window->h / s.scale), 32, 0x00FF0000u, 0x0000FF00u, 0x000000FFu, 0);
        if (s.small == nullptr)
            return false;
    }
    if (!FrameSizeFits(s.Drawn()->w, s.Drawn()->h)) {
        SDL_SetError("%d x %d is beyond the largest frame", s.Drawn()->w, s.Drawn()->h);
        return false;
    }
    return true;
}

// Opens the window at this size (full screen at the screen's own size).
bool SizeFrame(Scene& s, int width, int height, bool fullScreen = false) {
    s.window = OpenWindow("terrain-fly", width, height, !fullScreen, fullScreen);
    if (s.window == nullptr)
        return false;
    s.fullScreen = fullScreen;
    if (!fullScreen) {
        s.windowedWidth = s.window->w;
        s.windowedHeight = s.window->h;
    }
    return Reframe(s);
}

// The drawn frame scaled up into the window, each pixel a scale x scale block.
void ScaleUp(const Scene& s) {
    if (SDL_MUSTLOCK(s.window) && SDL_LockSurface(s.window) != 0)
        return;
    const int w = s.window->w, h = s.window->h;
    for (int y = 0; y < h; ++y) {
        const int sy = std::min(y / s.scale, s.small->h - 1);
        const uint32_t* from = reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(s.small->pixels) +
                                                                 size_t(sy) * size_t(s.small->pitch));
        uint32_t* to = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(s.window->pixels) + size_t(y) * size_t(s.window->pitch));
        for (int x = 0; x < w; ++x)
            to[x] = from[std::min(x / s.scale, s.small->w - 1)];
    }
    if (SDL_MUSTLOCK(s.window))
        SDL_UnlockSurface(s.window);
}

bool HasInputFocus() {
    return (SDL_GetAppState() & SDL_APPINPUTFOCUS) != 0;
}

// Draws the drone's view of the picture into the frame (as terrain-render
// draws it: the sky's row colours written with the terrain) and shows it;
// returns the milliseconds the drawing took.
double DrawView(const Scene& s, const Drone& drone) {
    // Render threads kept from frame to frame, joined at exit.
    static RenderPool pool(RenderPool::MostWorkers);
    const auto start = std::chrono::steady_clock::now();
    SDL_Surface* const frame = s.Drawn();
    std::vector<uint32_t> sky;
    pool.DrawFrame(PictureView(s.picture, drone.x, drone.y, drone.heading, drone.pitch, drone.eye, frame->w,
                               frame->h, &sky),
                   frame);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (s.scale > 1)
        ScaleUp(s);
    SDL_Flip(s.window);
    return ms;
}

// The scale the frames ask for, from their average drawing time: one more
// when over the budget, one less when the frame one size up would take well
// under it.
int WantedScale(int scale, double averageMs) {
    if (averageMs > 1.2 * FrameBudgetMs && scale < 4)
        return scale + 1;
    const double oneUp = scale > 1 ? averageMs * scale * scale / ((scale - 1) * (scale - 1)) : 0;
    return scale > 1 && oneUp < 0.6 * FrameBudgetMs ? scale - 1 : scale;
}

// What the keys ask of the drone now.
DroneControls HeldKeys() {
    DroneControls c;
    c.forward = (GetKeyDown(SDLK_UP) || GetKeyDown(SDLK_w)) - (GetKeyDown(SDLK_DOWN) || GetKeyDown(SDLK_s));
    c.sideways = (GetKeyDown(SDLK_RIGHT) || GetKeyDown(SDLK_d)) - (GetKeyDown(SDLK_LEFT) || GetKeyDown(SDLK_a));
    c.climb = GetKeyDown(SDLK_PAGEUP) - GetKeyDown(SDLK_PAGEDOWN);
    c.fast = GetKeyDown(SDLK_LSHIFT) || GetKeyDown(SDLK_RSHIFT);
    return c;
}

// The fine heights installed at another exaggeration between frames, the
// drone's altitude and the units shown with them.
bool Exaggerate(Scene& s, Drone* drone, double exaggeration) {
    std::string error;
    if (exaggeration == s.exaggeration)
        return true;
    if (!InstallFineHeights(s.fine, exaggeration, &error)) {
        std::fprintf(stderr, "terrain-fly: %s\n", error.c_str());
        return false;
    }
    s.exaggeration = exaggeration;
    s.info = FineUnits(s.fileInfo, s.fine, exaggeration);
    RescaleDrone(drone, exaggeration);
    return true;
}

int Loop(Scene& s) {
    Drone drone = StartingDrone(s.Drawn()->w, s.Drawn()->h);
    drone.vertical = s.exaggeration;  // its altitude is the installed heights' already
    KeepDrone(&drone);
    bool steering = HasInputFocus();
    CheckEvents();
    GetMouseXSpeed();
    GetMouseYSpeed();
    auto last = std::chrono::steady_clock::now();
    double fps = 0, captionAge = 1, averageMs = 0;
    int asked = 0;  // frames in a row that asked for another scale
    double settling = 0;  // seconds left in which the mouse steers nothing (after F11)
    Playback play;
    while (!GetKeyHit(SDLK_ESCAPE)) {
        const double drawMs = DrawView(s, drone);
        // C and K describe the frame on show, not the drone moved since.
        const Drone shown = drone;
        // Frames over the budget for a while: draw a smaller one and scale
        // it up; well under it again: back toward the window's own size.
        averageMs = averageMs == 0 ? drawMs : 0.8 * averageMs + 0.2 * drawMs;
        // --scale N holds the scale whatever the frames take.
        const int wanted = s.options.scale > 0 ? s.scale : WantedScale(s.scale, averageMs);
        asked = wanted == s.scale ? 0 : asked + 1;
        if (asked > 10) {
            s.scale = wanted;
            asked = 0;
            averageMs = 0;
            if (!Reframe(s))
                return Failure(Fly, std::string("cannot draw a smaller frame: ") + SDL_GetError());
        }

        // A resized window gets a frame of its new size.
        SDL_PumpEvents();
        SDL_Event resized;
        if (SDL_PeepEvents(&resized, 1, SDL_GETEVENT, SDL_VIDEORESIZEMASK) > 0 &&
            !s.fullScreen && !SizeFrame(s, std::max(64, resized.resize.w), std::max(48, resized.resize.h)))
            return Failure(Fly, std::string("cannot resize the window: ") + SDL_GetError());

        const auto now = std::chrono::steady_clock::now();
        const double seconds = std::chrono::duration<double>(now - last).count();
        last = now;
        fps = fps == 0 ? 1 / std::max(seconds, 1e-3) : 0.9 * fps + 0.1 / std::max(seconds, 1e-3);
        captionAge += seconds;

        // The mouse turns and tilts while the window has the focus, as in
        // the viewer; focus coming back counts no jump.
        CheckEvents();
        const int dx = GetMouseXSpeed(), dy = GetMouseYSpeed();
        const bool focused = HasInputFocus();
        settling = std::max(0.0, settling - seconds);
        if (focused && settling > 0) {
            // The window changed its mode a moment ago: the pointer's moves
            // to the new centre are no turn.
            MoveMouse(s.window->w / 2, s.window->h / 2);
            GetMouseXSpeed();
            GetMouseYSpeed();
        } else if (focused && steering) {
            TurnDrone(&drone, dx, dy);
            MoveMouse(s.window->w / 2, s.window->h / 2);
        } else if (focused) {
            MoveMouse(s.window->w / 2, s.window->h / 2);
            GetMouseXSpeed();
            GetMouseYSpeed();
        }
        steering = focused;
        FlyDrone(&drone, HeldKeys(), seconds);
        // A wheel step climbs or descends a quarter of a second's worth.
        const int wheel = GetMouseZSpeed();
        if (wheel != 0) {
            DroneControls climb;
            climb.climb = wheel > 0 ? 1 : -1;
            FlyDrone(&drone, climb, 0.25);
        }

        // P plays the path file's flight over whatever the keys did, and
        // brings the drone back at its end or at P again.
        if (play.on) {
            play.time += seconds;
            if (play.time > play.keys.back().time || GetKeyHit(SDLK_p)) {
                play.on = false;
                drone = play.before;
                s.note = "P: played " + s.options.pathFile;
            } else {
                drone = PlaybackDrone(play, s.Drawn()->w, s.Drawn()->h);
            }
        } else if (GetKeyHit(SDLK_p) && StartPlayback(s, drone, &play)) {
            drone = PlaybackDrone(play, s.Drawn()->w, s.Drawn()->h);
            s.note = "P: playing " + s.options.pathFile + " (P stops)";
        }
        if (GetKeyHit(SDLK_c))
            WriteCommand(s, shown);
        if (GetKeyHit(SDLK_k))
            AppendKeyframe(s, shown);
        if (!play.on)
            s.flown += seconds;  // a flight played is no time flown
        if (GetKeyHit(SDLK_F12))
            SaveFrame(s);
        // After C, K and F12, which tell of the frame drawn: the next frame
        // is drawn at the new exaggeration.
        const int exaggerate = (GetKeyHit(SDLK_RIGHTBRACKET) + GetKeyHit(SDLK_KP_PLUS)) -
                               (GetKeyHit(SDLK_LEFTBRACKET) + GetKeyHit(SDLK_KP_MINUS));
        if (exaggerate != 0 && s.fineOn && !Exaggerate(s, &drone, StepExaggeration(s.exaggeration, exaggerate)))
            return Failure(Fly, "cannot change the exaggeration");
        if (GetKeyHit(SDLK_F11)) {
            // Full screen at the screen's own size, and back.
            const bool full = !s.fullScreen;
            if (!SizeFrame(s, full ? s.screenWidth : s.windowedWidth, full ? s.screenHeight : s.windowedHeight, full) &&
                !SizeFrame(s, s.windowedWidth, s.windowedHeight))
                return Failure(Fly, std::string("cannot change the window: ") + SDL_GetError());
            // The new window reports the pointer's jump to it as motion, some
            // of it only once the window manager has placed the window: the
            // mouse steers nothing until that is over.
            CheckEvents();
            GetMouseXSpeed();
            GetMouseYSpeed();
            settling = SettleSeconds;
        }
        if (captionAge >= 0.25) {
            std::string caption = Caption(s, drone, fps);
            if (s.scale > 1)
                caption += ", drawn at " + std::to_string(s.Drawn()->w) + "x" + std::to_string(s.Drawn()->h) +
                           " and scaled " +
                           (s.options.scale > 0 ? "(--scale " + std::to_string(s.scale) + ")"
                                                : "(frames at the window's size took over " +
                                                      std::to_string(int(FrameBudgetMs)) + " ms)");
            SDL_WM_SetCaption(caption.c_str(), "terrain-fly");
            captionAge = 0;
        }
    }
    return 0;
}

int Run(int argc, char* argv[]) {
    Scene s;
    const int parsed = ParseOptions(argc, argv, &s.options);
    if (parsed >= 0)
        return parsed;
    const Options& o = s.options;
    if (o.place.given) {
        const int made = MakePlace(o.place, o.folder);
        if (made >= 0)
            return made;
    }
    s.scale = o.scale > 0 ? o.scale : 1;
    s.heightPath = o.folder + "/Heightmap.png";
    s.colourPath = o.folder + "/Albedo.png";
    std::string error;
    if (!CheckRegularInput(s.heightPath, &error) || !CheckRegularInput(s.colourPath, &error))
        return Failure(Fly, error + "\nterrain-fly needs a folder holding Heightmap.png and Albedo.png "
                                    "(terrain-gen and terrain-import make a pair)");
    if (!LoadMaps(s.heightPath.c_str(), s.colourPath.c_str(), &error, MapLayout::CompactHeights))
        return Failure(Fly, error);
    RememberFolder(o.folder);
    s.known = ReadMapInfo(MapInfoPath(s.heightPath), &s.info, &error);
    if (!error.empty())
        return Failure(Fly, error);
    s.known = s.known && s.info.width == MapWidth && s.info.height == MapHeight;
    s.fileInfo = s.info;
    if (s.known && ReadFineMap(MapInfoPath(s.heightPath), s.fileInfo, MapWidth, MapHeight, &s.fine, &error) &&
        InstallFineHeights(s.fine, o.exaggeration, &error)) {
        s.fineOn = true;
        s.exaggeration = o.exaggeration;
        s.info = FineUnits(s.fileInfo, s.fine, s.exaggeration);
    }
    if (!error.empty())
        return Failure(Fly, error);
    if (o.exaggerationGiven && !s.fineOn)
        std::fprintf(stderr, "terrain-fly: warning: --exaggeration is for fine heights, which %s has none of "
                             "(terrain-import writes them): flying over the pair as it is\n", o.folder.c_str());
    // The picture terrain-render draws for these options: the eye's
    // altitude above 0, a map seen from outside when the drone is off it.
    s.picture.sky = o.sky;
    s.picture.hazeOn = o.hazeOn;
    s.picture.haze = o.haze;
    s.picture.reach = o.reach > 0 ? float(o.reach) : WholeMapReach();
    s.picture.byDepth = o.byDepth;
    s.picture.eyeAbsolute = true;
    std::string message;
    if (!ChooseWindowingDriver(Fly.name, &message)) {
        // The message starts with the program's name already.
        const std::string named = std::string(Fly.name) + ": ";
        return Failure(Fly, message.compare(0, named.size(), named) == 0 ? message.substr(named.size()) : message);
    }
    if (SDL_Init(SDL_INIT_TIMER | SDL_INIT_VIDEO) != 0)
        return Failure(Fly, std::string("cannot start SDL: ") + SDL_GetError());
    std::atexit(SDL_Quit);
    // The screen's own size, for full screen (F11): known before the first
    // window is opened.
    const SDL_VideoInfo* screen = SDL_GetVideoInfo();
    s.screenWidth = screen != nullptr && screen->current_w > 0 ? screen->current_w : o.width;
    s.screenHeight = screen != nullptr && screen->current_h > 0 ? screen->current_h : o.height;
    if (!SizeFrame(s, o.width, o.height))
        return Failure(Fly, "cannot open the " + std::to_string(o.width) + " x " + std::to_string(o.height) +
                                " window: " + SDL_GetError());
    return Loop(s);
}

}  // namespace

int main(int argc, char* argv[]) {
    return RunTool(Fly, Run, argc, argv);
}
