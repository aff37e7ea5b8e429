// Viewer entry point: start-up (window, then the two maps) and the frame loop
// that draws, reads the mouse and keys, moves the camera and presents.
//
// The program writes no files and takes no arguments, but answers --help
// and --version as the tools do. On Windows SDL's entry
// shim calls this main (renamed SDL_main by SDL's header) after registering
// SDL_Quit with atexit; elsewhere main registers it itself, so a quit from
// inside the event pump restores the display the same way.
#include "events.h"
#include "frame.h"
#include "graphics.h"
#include "map.h"

#include <SDL.h>
#include <sys/stat.h>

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

bool FileExists(const char* path) {
    struct stat info;
    return stat(path, &info) == 0;
}

bool HasInputFocus() {
    return (SDL_GetAppState() & SDL_APPINPUTFOCUS) != 0;
}

void RunFrameLoop() {
    // The pointer is held in the middle of the window only while the window
    // has the input focus: with another window focused the desktop's mouse
    // stays the user's, and its motion neither turns nor tilts the camera.
    bool steering = HasInputFocus();
    if (steering)
        SDL_WarpMouse(400, 300);
    CheckEvents();
    GetMouseXSpeed();  // neither the warp nor motion during start-up turns the camera
    GetMouseYSpeed();
    float cameraX, cameraY;
    StartPosition(MapWidth, MapHeight, &cameraX, &cameraY);
    float cameraAngle = 0;
    float cameraPitch = 0;

    while (!GetKeyHit(SDLK_ESCAPE)) {
        DrawFrame(cameraX, cameraY, cameraAngle, cameraPitch);
        const int dx = GetMouseXSpeed();
        const int dy = GetMouseYSpeed();
        if (steering) {
            TurnCamera(&cameraAngle, &cameraPitch, dx, dy);
            MoveMouse(400, 300);
        } else {
            CheckEvents();
        }
        const bool focused = HasInputFocus();
        if (focused && !steering) {
            // Focus is back: recentre, and count neither the jump to the
            // centre nor the motion made while the focus was elsewhere.
            MoveMouse(400, 300);
            GetMouseXSpeed();
            GetMouseYSpeed();
        }
        steering = focused;
        const int walk = GetKeyDown(SDLK_UP) - GetKeyDown(SDLK_DOWN);
        WalkCamera(&cameraX, &cameraY, cameraAngle, walk);
        KeepCameraOnMap(&cameraX, &cameraY);
        SDL_Flip(BackBuffer);
        SDL_FillRect(BackBuffer, nullptr, 0);
    }
}

// `terrain-viewer --help` and `--version`, asked alone, answer on standard
// output as every tool does instead of opening the window; any other
// command line is ignored, as it always was.
bool AnsweredCommandLine(int argc, char* argv[]) {
    if (argc != 2)
        return false;
    const std::string asked = argv[1];
    if (asked == "--version") {
        std::printf("terrain-viewer %s\n", TERRAIN_VERSION);
        return true;
    }
    if (asked != "--help")
        return false;
    std::printf("usage: terrain-viewer\n"
                "Shows the landscape of Heightmap.png and Albedo.png in the current folder in an 800 x 600\n"
                "window drawn in software (terrain-gen and terrain-import make a pair).\n"
                "  mouse           turn and tilt, one degree a pixel\n"
                "  up, down arrow  walk forward and back\n"
                "  Escape          quit\n"
                "  --help, --version\n"
                "Exit status: 0 when closed, 1 when the window or the maps cannot be opened.\n");
    return true;
}

}  // namespace

int main(int argc, char* argv[]) {
    if (AnsweredCommandLine(argc, argv))
        return 0;
#ifndef _WIN32
    std::atexit(SDL_Quit);
#endif
    std::string message;
    if (!ChooseWindowingDriver("terrain-viewer", &message)) {
        ReportStartupError(message);
        return 1;
    }
    InitGraphics();
    if (BackBuffer == nullptr) {
        ReportStartupError(std::string("terrain-viewer: cannot open the 800 x 600 x 32 window: ") + SDL_GetError());
        SDL_Quit();
        return 1;
    }
    std::string error;
    if (!LoadMaps("Heightmap.png", "Albedo.png", &error)) {
        SDL_Quit();  // no window left behind while the message is read
        if (!FileExists("Heightmap.png"))
            error += "\nterrain-viewer needs a folder holding Heightmap.png and Albedo.png: start it there "
                     "(terrain-gen makes a pair)";
        ReportStartupError(error);
        return 1;
    }
    RunFrameLoop();
    SDL_Quit();
    return 0;
}
