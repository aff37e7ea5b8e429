// Frame: the eight-thread frame path (the viewer's, and any view's into a
// surface) and the camera's moves.
#include "frame.h"

#include "graphics.h"
#include "map.h"
#include "renderer.h"

#include <SDL.h>
#include <cmath>
#include <cstdint>
#include <thread>

#if defined(__GLIBC__)
#include <pthread.h>
#endif

namespace {

#if defined(__GLIBC__)
// Every frame starts and ends eight threads. With glibc's default 8 MB
// stacks those exceed its cache of freed stacks, so every frame would map
// and unmap 64 MB of stack; render threads need little, so make new threads'
// stacks 1 MB and they are reused from frame to frame.
const bool SmallThreadStacks = [] {
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0)
        return false;
    const bool done = pthread_attr_setstacksize(&attributes, 1 << 20) == 0 &&
                      pthread_setattr_default_np(&attributes) == 0;
    pthread_attr_destroy(&attributes);
    return done;
}();
#endif

// A render thread for a view other than the viewer's: a strip of it.
struct ViewJob {
    View view;
    Frame frame;
    int start, end;
};

int SDLCALL RenderViewThreaded(void* data) {
    std::this_thread::yield();  // as RenderThreaded does
    ViewJob* job = static_cast<ViewJob*>(data);
    Render(job->view, job->frame, job->start, job->end);
    delete job;
    return 0;
}

// Locks the surface if it must be locked, runs eight render threads on the
// strips `strip(k)` hands out (a heap job each, which the thread function
// deletes), joins them in creation order and unlocks.
template <typename Strip>
void DrawEightStrips(SDL_Surface* surface, int (SDLCALL* draw)(void*), Strip strip) {
    if (MustLock(surface) && SDL_LockSurface(surface) != 0)
        return;

    SDL_Thread* threads[8];
    for (int k = 0; k < 8; ++k) {
        void* job = strip(k);
        threads[k] = SDL_CreateThread(draw, job);
        if (threads[k] == nullptr)
            draw(job);  // draws the strip here and frees the job
    }
    int status = 0;  // always 0, never read
    for (int k = 0; k < 8; ++k) {
        if (threads[k] != nullptr)
            SDL_WaitThread(threads[k], &status);
    }

    if (MustLock(surface))
        SDL_UnlockSurface(surface);
}

}  // namespace

void DrawFrame(float x, float y, float angle, float pitch) {
    // Strips of 100 columns across the viewer's 800.
    DrawEightStrips(BackBuffer, RenderThreaded,
                    [&](int k) { return new RenderJob{x, y, angle, pitch, 100 * k, 100 * (k + 1)}; });
}

Frame SurfaceFrame(SDL_Surface* surface) {
    Frame frame;
    frame.pixels = static_cast<uint8_t*>(surface->pixels);
    frame.pitch = surface->pitch;
    frame.width = surface->w;
    frame.height = surface->h;
    return frame;
}

void DrawFrame(const View& view, SDL_Surface* surface) {
    DrawEightStrips(surface, RenderViewThreaded, [&](int k) {
        // The pixel pointer is read once the surface is locked.
        return new ViewJob{view, SurfaceFrame(surface), surface->w * k / 8, surface->w * (k + 1) / 8};
    });
}

void TurnCamera(float* angle, float* pitch, int dx, int dy) {
    *angle = *angle + dx;
    *pitch = *pitch + dy;
    if (*pitch <= -90)
        *pitch = -90;
    else if (*pitch >= 90)
        *pitch = 90;
}

void WalkCamera(float* x, float* y, float angle, int walk) {
    const float r = angle * 0.01745329f;  // degrees to radians, single precision
    *x = static_cast<float>(*x + std::cos(static_cast<double>(r)) * walk * 0.5);
    *y = static_cast<float>(*y + std::sin(static_cast<double>(r)) * walk * 0.5);
}

namespace {

void ClampAxis(float* v, int size) {
    const float lo = 1;
    const float hi = static_cast<float>(size - 3);
    if (hi < lo)
        *v = static_cast<float>(size - 1) / 2;
    else if (!(*v >= lo))  // also NaN
        *v = lo;
    else if (*v > hi)
        *v = hi;
}

}  // namespace

void KeepCameraOnMap(float* x, float* y) {
    ClampAxis(x, MapWidth);
    ClampAxis(y, MapHeight);
}

void StartPosition(int width, int height, float* x, float* y) {
    // A small map would otherwise start clamped against its far edge,
    // looking out of the map at nothing.
    const bool holdsStart = width >= 501 && height >= 501;
    *x = holdsStart ? 500.0f : static_cast<float>(width - 1) / 2;
    *y = holdsStart ? 500.0f : static_cast<float>(height - 1) / 2;
    ClampAxis(x, width);
    ClampAxis(y, height);
}
