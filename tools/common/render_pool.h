// Render pool: render threads kept from frame to frame for the programs that
// draw many frames and need not start eight threads for each (terrain-render,
// terrain-fly, the page). It owns its worker threads, the view and frame
// being drawn and the hand-out of that frame's strips; the viewer keeps
// DrawFrame's eight threads per frame.
//
// A frame is the eight strips DrawFrame draws, [W * k / 8, W * (k + 1) / 8)
// of a frame W pixels wide, each by the same Render, so the two frames are
// the same to the bit. The workers and the calling thread take strips until
// none is left; DrawFrame returns once all eight are drawn, so no frame
// starts before the last one is done. Idle workers sleep on a condition
// variable, and the destructor wakes and joins them.
#pragma once

#include "frame.h"
#include "graphics.h"
#include "renderer.h"

#include <SDL.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

class RenderPool {
public:
    // Most workers: with the calling thread, one thread a strip, as
    // DrawFrame's eight. On a machine with fewer cores eight threads still
    // draw the frame sooner than one a core where other programs compete
    // for them, as the scheduler shares time out by thread.
    static constexpr int MostWorkers = 7;

    // A pool without workers draws every strip on the calling thread.
    RenderPool() = default;
    explicit RenderPool(int workers) { Grow(workers); }
    RenderPool(const RenderPool&) = delete;
    RenderPool& operator=(const RenderPool&) = delete;

    ~RenderPool() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        start_.notify_all();
        for (std::thread& worker : workers_)
            worker.join();
    }

    // Starts workers until there are `workers` (0..MostWorkers; fewer if the
    // system refuses a thread, whose strips the others then draw). Call
    // between frames. Returns how many there are.
    int Grow(int workers) {
        workers = std::clamp(workers, 0, MostWorkers);
        while (int(workers_.size()) < workers) {
            try {
                workers_.emplace_back([this] { Work(); });
            } catch (const std::system_error&) {
                break;
            }
        }
        return int(workers_.size());
    }

    int Workers() const { return int(workers_.size()); }

    // Draws the whole view into the surface (32-bit, of a size the
    // renderer takes), as DrawFrame does: locks the surface if it must be
    // locked (skipping the frame if the lock fails) and returns when every
    // strip is drawn. The view's sky must live until then.
    void DrawFrame(const View& view, SDL_Surface* surface) {
        if (MustLock(surface) && SDL_LockSurface(surface) != 0)
            return;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            view_ = view;
            frame_ = SurfaceFrame(surface);
            nextStrip_ = 0;
            stripsDone_ = 0;
            ++frames_;
        }
        start_.notify_all();
        std::unique_lock<std::mutex> lock(mutex_);
        DrawStrips(lock);
        done_.wait(lock, [this] { return stripsDone_ == Strips; });
        lock.unlock();
        if (MustLock(surface))
            SDL_UnlockSurface(surface);
    }

private:
    static constexpr int Strips = 8;

    // Takes and draws strips of the current frame until none is left; the
    // lock is held between strips, released while one is drawn.
    void DrawStrips(std::unique_lock<std::mutex>& lock) {
        while (nextStrip_ < Strips) {
            const int k = nextStrip_++;
            const View view = view_;
            const Frame frame = frame_;
            lock.unlock();
            Render(view, frame, frame.width * k / Strips, frame.width * (k + 1) / Strips);
            lock.lock();
            if (++stripsDone_ == Strips)
                done_.notify_all();
        }
    }

    void Work() {
        std::unique_lock<std::mutex> lock(mutex_);
        long long seen = frames_;
        for (;;) {
            start_.wait(lock, [&] { return stopping_ || frames_ != seen; });
            if (stopping_)
                return;
            seen = frames_;
            DrawStrips(lock);
        }
    }

    std::mutex mutex_;
    std::condition_variable start_;  // a frame is handed out, or the pool stops
    std::condition_variable done_;   // the frame's last strip is drawn
    long long frames_ = 0;           // frames handed out so far
    bool stopping_ = false;
    View view_;                      // the frame's view
    Frame frame_;                    // and where it is drawn
    int nextStrip_ = Strips;         // the next strip to take; Strips: none left
    int stripsDone_ = Strips;
    std::vector<std::thread> workers_;
};
