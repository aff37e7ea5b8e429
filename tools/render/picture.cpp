// terrain-render's frame: drawing one camera's view of the picture into
// Canvas (by render threads kept from frame to frame), copying it out at the
// output's size (averaged when antialiased), and noticing a frame that
// shows no ground.
#include "render.h"

#include "render_pool.h"
#include "renderer.h"

#include <cstdio>
#include <vector>

Picture FramePicture;
SDL_Surface* Canvas = nullptr;

// --antialias: the renderer draws Antialias times the output's width and
// height, and each output pixel is the mean of its Antialias x Antialias
// block.
int Antialias = 1;
int OutWidth() {
    return Canvas->w / Antialias;
}
int OutHeight() {
    return Canvas->h / Antialias;
}

// The frame Canvas holds, as the output's packed colours row by row:
// each channel the rounded mean of its block when antialiased.
std::vector<uint32_t> CopyFrame() {
    const int n = Antialias, width = OutWidth(), height = OutHeight();
    std::vector<uint32_t> frame(size_t(width) * size_t(height));
    const auto row = [](int y) {
        return reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(Canvas->pixels) + y * Canvas->pitch);
    };
    if (n == 1) {
        for (int y = 0; y < height; ++y)
            std::copy(row(y), row(y) + width, frame.begin() + y * width);
        return frame;
    }
    const uint32_t count = uint32_t(n * n);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint32_t sums[3] = {0, 0, 0};
            for (int j = 0; j < n; ++j) {
                const uint32_t* pixels = row(y * n + j) + x * n;
                for (int i = 0; i < n; ++i)
                    for (int c = 0; c < 3; ++c)
                        sums[c] += (pixels[i] >> (16 - 8 * c)) & 0xFFu;
            }
            uint32_t out = 0;
            for (int c = 0; c < 3; ++c)
                out |= ((sums[c] + count / 2) / count) << (16 - 8 * c);
            frame[size_t(y) * size_t(width) + size_t(x)] = out;
        }
    return frame;
}

// Whether the frame just drawn shows no ground at all (every pixel the
// sky's): said, so that an all-sky picture is never a silent surprise.
bool NothingInView(float pitch) {
    const int width = Canvas->w, height = Canvas->h;
    std::vector<uint32_t> sky(size_t(width) * size_t(height));
    PaintSky(FramePicture.sky, pitch, width, height, sky.data(), width);
    const uint32_t* drawn = static_cast<const uint32_t*>(Canvas->pixels);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if ((drawn[size_t(y) * size_t(Canvas->pitch / 4) + size_t(x)] & 0xFFFFFFu) !=
                (sky[size_t(y) * size_t(width) + size_t(x)] & 0xFFFFFFu))
                return false;
    return true;
}

void WarnNothingInView(const Camera& c) {
    std::fprintf(stderr,
                 "terrain-render: warning: no ground is in view from the camera at (%.1f, %.1f), heading %.1f, "
                 "pitch %.1f: the frame is all sky\n",
                 double(c.x), double(c.y), double(c.heading), double(c.pitch));
}

// The sky goes to the renderer a colour a row and is written with the
// terrain, each pixel once. The frame's strips are DrawFrame's, drawn by
// render threads kept from frame to frame (started with the first frame,
// joined at exit).
void Draw(const Camera& c) {
    static RenderPool pool(RenderPool::MostWorkers);
    std::vector<uint32_t> sky;
    pool.DrawFrame(PictureView(FramePicture, c.x, c.y, c.heading, c.pitch, c.eye, Canvas->w, Canvas->h, &sky),
                   Canvas);
}
