// Viewer entry point: start-up (window, then the two maps) and the frame loop
// that draws, reads the mouse and keys, moves the camera and presents.
//
// The program takes no arguments, reads no environment or configuration and
// writes no files. On Windows SDL's entry shim calls this main (renamed
// SDL_main by SDL's header) after registering SDL_Quit with atexit; elsewhere
// main registers it itself, so a quit from inside the event pump restores the
// display the same way.
#include "events.h"
#include "frame.h"
#include "graphics.h"
#include "map.h"

#include <SDL.h>
#include <cstdio>
#include <cstdlib>
#include <string>

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

// One line on standard error; on Windows, where there is no console, also a
// message box.
void ReportStartupError(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
#ifdef _WIN32
    MessageBoxA(nullptr, message.c_str(), "Terrain raymarching", MB_OK | MB_ICONERROR);
#endif
}

void RunFrameLoop() {
    SDL_WarpMouse(400, 300);
    CheckEvents();
    GetMouseXSpeed();  // neither the warp nor motion during start-up turns the camera
    GetMouseYSpeed();
    float cameraX = 500;
    float cameraY = 500;
    float cameraAngle = 0;
    float cameraPitch = 0;
    KeepCameraOnMap(&cameraX, &cameraY);  // (500, 500) may lie off a small map

    while (!GetKeyHit(SDLK_ESCAPE)) {
        DrawFrame(cameraX, cameraY, cameraAngle, cameraPitch);
        const int dx = GetMouseXSpeed();
        const int dy = GetMouseYSpeed();
        TurnCamera(&cameraAngle, &cameraPitch, dx, dy);
        MoveMouse(400, 300);
        const int walk = GetKeyDown(SDLK_UP) - GetKeyDown(SDLK_DOWN);
        WalkCamera(&cameraX, &cameraY, cameraAngle, walk);
        KeepCameraOnMap(&cameraX, &cameraY);
        SDL_Flip(BackBuffer);
        SDL_FillRect(BackBuffer, nullptr, 0);
    }
}

}  // namespace

int main(int, char*[]) {
#ifndef _WIN32
    std::atexit(SDL_Quit);
#endif
    InitGraphics();
    if (BackBuffer == nullptr) {
        ReportStartupError(std::string("Terrain raymarching: cannot open the 800 x 600 x 32 window: ") + SDL_GetError());
        SDL_Quit();
        return 1;
    }
    std::string error;
    if (!LoadMaps("Heightmap.png", "Albedo.png", &error)) {
        SDL_Quit();  // no window left behind while the message is read
        ReportStartupError(error);
        return 1;
    }
    RunFrameLoop();
    SDL_Quit();
    return 0;
}
