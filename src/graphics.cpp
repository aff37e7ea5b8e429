// Graphics: opens the program's one window and holds its surface.
#include "graphics.h"

SDL_Surface* BackBuffer = nullptr;

void InitGraphics() {
    if (SDL_Init(SDL_INIT_TIMER | SDL_INIT_VIDEO) != 0)
        return;  // SDL_GetError() keeps the reason
    SDL_WM_SetCaption("Terrain raymarching", "Terrain raymarching");
    SDL_Surface* surface = SDL_SetVideoMode(800, 600, 32, SDL_DOUBLEBUF);
    if (surface == nullptr)
        return;
    const SDL_PixelFormat* f = surface->format;
    if (f->BytesPerPixel != 4 || f->Rmask != 0x00FF0000u || f->Gmask != 0x0000FF00u || f->Bmask != 0x000000FFu ||
        surface->w != 800 || surface->h != 600) {
        SDL_SetError("the window surface is not 800 x 600 with 32-bit packed colours");
        return;
    }
    BackBuffer = surface;
}
