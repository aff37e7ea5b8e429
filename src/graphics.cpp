// Graphics: opens the program's one window and holds its surface.
#include "graphics.h"

#include <cstdlib>

// Sets up SDL video for two kinds of caller: the viewer, whose surface is kept in this global, and
// callers of OpenWindow, who hold the returned surface themselves. ChooseWindowingDriver has to
// run first, since SDL reads its environment variable when video starts.
SDL_Surface* BackBuffer = nullptr;

void InitGraphics() {
    if (SDL_Init(SDL_INIT_TIMER | SDL_INIT_VIDEO) != 0)
        return;  // SDL_GetError() keeps the reason
    SDL_WM_SetCaption("Terrain raymarching", "Terrain raymarching");
    SDL_Surface* surface = SDL_SetVideoMode(800, 600, 32, SDL_DOUBLEBUF);
    if (surface == nullptr)
        return;
    const SDL_PixelFormat* f = surface->format;
    // DrawFrame's eight strips of 100 columns assume a width of exactly 800, and pixels are stored
    // as unconverted words, so another size or layout is refused.
    if (f->BytesPerPixel != 4 || f->Rmask != 0x00FF0000u || f->Gmask != 0x0000FF00u || f->Bmask != 0x000000FFu ||
        surface->w != 800 || surface->h != 600) {
        SDL_SetError("the window surface is not 800 x 600 with 32-bit packed colours");
        return;
    }
    // Set only after every check, so main can take null as failure.
    BackBuffer = surface;
}

SDL_Surface* OpenWindow(const char* caption, int width, int height, bool resizable, bool fullScreen) {
    SDL_WM_SetCaption(caption, caption);
    const Uint32 flags = SDL_SWSURFACE | (resizable ? SDL_RESIZABLE : 0) | (fullScreen ? SDL_FULLSCREEN : 0);
    SDL_Surface* surface = SDL_SetVideoMode(width, height, 32, flags);
    if (surface == nullptr)
        return nullptr;
    const SDL_PixelFormat* f = surface->format;
    // The size is not checked here; callers read w and h from the surface.
    if (f->BytesPerPixel != 4 || f->Rmask != 0x00FF0000u || f->Gmask != 0x0000FF00u || f->Bmask != 0x000000FFu) {
        SDL_SetError("the window surface does not have 32-bit packed colours");
        return nullptr;
    }
    return surface;
}

bool ChooseWindowingDriver(const char* program, std::string* message) {
#if defined(_WIN32) || defined(__APPLE__)
    (void)program;
    (void)message;
    return true;  // SDL's default drivers there are windowing ones
#else
    const char* chosen = std::getenv("SDL_VIDEODRIVER");
    if (chosen != nullptr && *chosen != '\0')
        return true;
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') {
        *message = std::string(program) + ": cannot open a window: no X display (DISPLAY is not set)";
        return false;
    }
    // Overwrite is 1 because the variable may exist but be empty, which counted as no choice
    // above.
    setenv("SDL_VIDEODRIVER", "x11", 1);
    return true;
#endif
}
