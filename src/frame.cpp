// Frame: the eight-thread frame path and the camera's moves.
#include "frame.h"

#include "graphics.h"
#include "map.h"
#include "renderer.h"

#include <SDL.h>
#include <cmath>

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

}  // namespace

void DrawFrame(float x, float y, float angle, float pitch) {
    if (MustLock(BackBuffer) && SDL_LockSurface(BackBuffer) != 0)
        return;

    SDL_Thread* threads[8];
    for (int k = 0; k < 8; ++k) {
        // Strips of 100 columns in the viewer's 800; eighths of other widths.
        RenderJob* job = new RenderJob{x, y, angle, pitch, FrameWidth * k / 8, FrameWidth * (k + 1) / 8};
        threads[k] = SDL_CreateThread(RenderThreaded, job);
        if (threads[k] == nullptr)
            RenderThreaded(job);  // draws the strip here and frees the job
    }
    int status = 0;  // always 0, never read
    for (int k = 0; k < 8; ++k) {
        if (threads[k] != nullptr)
            SDL_WaitThread(threads[k], &status);
    }

    if (MustLock(BackBuffer))
        SDL_UnlockSurface(BackBuffer);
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
