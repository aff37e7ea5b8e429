// Graphics: the window, its surface (BackBuffer) and raw 32-bit pixel access.
//
// Every surface the program touches holds packed colours: one 32-bit word per
// pixel, red in bits 16-23, green in 8-15, blue in 0-7. Pixel (x, y) is the
// word at pixels + y * pitch + 4 * x. WritePixel and ReadPixel check nothing:
// they sit in the renderer's innermost loop, and their callers keep the
// coordinates inside the surface and hold the lock where MustLock asks for it.
#pragma once

#include <SDL.h>

#include <string>
#include <cstdint>

// The viewer's window surface, which its frames are drawn into; null until
// InitGraphics has opened the window. It belongs to SDL (SDL_Quit closes
// it), and the viewer never replaces or frees it. The tools draw into
// surfaces of their own (a view and a frame, renderer.h).
extern SDL_Surface* BackBuffer;

// Starts SDL (timer and video), sets the caption "Terrain raymarching" and
// opens the 800 x 600, 32-bit, double-buffered window into BackBuffer.
// On failure BackBuffer stays null and SDL_GetError() tells why; a window
// whose surface is not 32-bit packed colour is closed again and counts as a
// failure too, because every frame is written into it without conversion.
void InitGraphics();

// terrain-fly's window: `width` x `height`, 32-bit, resizable when asked
// (and full screen with `fullScreen`), captioned `caption`; SDL's video must
// be started (SDL_Init). Returns its surface, which belongs to SDL and is
// replaced by the next call; null with SDL_GetError() telling why.
SDL_Surface* OpenWindow(const char* caption, int width, int height, bool resizable, bool fullScreen = false);

// Picks SDL's windowing driver before SDL_Init: where SDL would fall back,
// without an X display, to drivers that take over the text console (which
// ignore Ctrl-C and never end with output redirected), X11 only, unless the
// user chose a driver in SDL_VIDEODRIVER. False with "PROGRAM: cannot open a
// window: no X display (DISPLAY is not set)" in *message when there is none.
bool ChooseWindowingDriver(const char* program, std::string* message);

// True when the surface must be locked before its pixels are touched directly:
// a non-zero offset, or a hardware, asynchronous-blit or RLE surface.
inline bool MustLock(const SDL_Surface* surface) {
    return surface->offset != 0 || (surface->flags & 0x4005u) != 0;
}

// Stores all 32 bits of colour as pixel (x, y) of BackBuffer, through its pitch.
inline void WritePixel(int x, int y, uint32_t colour) {
    uint8_t* row = static_cast<uint8_t*>(BackBuffer->pixels) + y * static_cast<int>(BackBuffer->pitch);
    reinterpret_cast<uint32_t*>(row)[x] = colour;
}

// The 32-bit word of pixel (x, y) of a 32-bit surface, through its own pitch.
inline uint32_t ReadPixel(const SDL_Surface* surface, int x, int y) {
    const uint8_t* row = static_cast<const uint8_t*>(surface->pixels) + y * static_cast<int>(surface->pitch);
    return reinterpret_cast<const uint32_t*>(row)[x];
}
