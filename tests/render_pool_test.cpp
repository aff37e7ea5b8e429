// The render pool: its frames equal DrawFrame's to the bit for any camera,
// frame size, picture and number of workers, frame after frame from the
// same threads; a pool that cannot start a thread still draws every strip.
// The sanitizer builds check that its threads end and free everything
// (LeakSanitizer) and share the frame without races (ThreadSanitizer).
#include "frame.h"
#include "graphics.h"
#include "picture.h"
#include "render_pool.h"
#include "renderer.h"
#include "support.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace {

struct Camera {
    float x, y, angle, pitch;
};

// The view of a picture from the camera: the viewer's, or a flying tool's
// (sky rows, haze, the eye at an altitude, rays from off the map, depth)
// for a frame `height` rows tall, its sky's rows in *sky.
View CameraView(bool flying, const Camera& c, int width, int height, std::vector<uint32_t>* sky,
                float altitude = 180) {
    if (!flying)
        return ViewerView(c.x, c.y, c.angle, c.pitch);
    Picture picture;
    picture.sky = {0x204060u, 0xC0D0E0u};
    picture.hazeOn = true;
    picture.haze.automatic = true;
    picture.reach = 2000;
    picture.byDepth = true;
    picture.eyeAbsolute = true;
    return PictureView(picture, c.x, c.y, c.angle, c.pitch, altitude, width, height, sky);
}

// The surface the frames are drawn into: BackBuffer, or a SizedFrame's.
SDL_Surface* Target = nullptr;

// A pattern under the frame, so that pixels a path leaves alone are compared too.
void PaintPattern() {
    for (int row = 0; row < Target->h; ++row)
        for (int column = 0; column < Target->w; ++column)
            reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(Target->pixels) + size_t(row) * Target->pitch)[column] =
                uint32_t(column * 7919 + row * 104729) & 0xFFFFFFu;
}

// The frame `draw` leaves over the pattern.
std::vector<uint32_t> FrameBy(const std::function<void()>& draw) {
    PaintPattern();
    draw();
    std::vector<uint32_t> frame;
    for (int row = 0; row < Target->h; ++row)
        for (int column = 0; column < Target->w; ++column)
            frame.push_back(ReadPixel(Target, column, row));
    return frame;
}

// Draws at width x height into a surface of that size for the test's
// duration; BackBuffer is the target again afterwards.
class SizedFrame {
public:
    SizedFrame(int width, int height) {
        surface_ = SDL_CreateRGBSurface(SDL_SWSURFACE, width, height, 32, 0x00FF0000u, 0x0000FF00u, 0x000000FFu, 0);
        EXPECT_NE(surface_, nullptr);
        if (surface_ != nullptr)
            Target = surface_;
    }
    ~SizedFrame() {
        Target = BackBuffer;
        if (surface_ != nullptr)
            SDL_FreeSurface(surface_);
    }
    bool ok() const { return surface_ != nullptr; }

private:
    SDL_Surface* surface_;
};

class RenderPoolTest : public ::testing::Test {
protected:
    void SetUp() override {
        MakeLandscapeMap(300, 200, 5);  // not square
        UseOffscreenBackBuffer();
        Target = BackBuffer;
    }
};

using RenderPoolFrames = RenderPoolTest;

}  // namespace

// Sizes whose widths are not multiples of 8 put the strips' edges inside
// groups of columns; every worker count (none: the calling thread alone)
// draws the same frame as the eight threads, frame after frame.
TEST_F(RenderPoolFrames, EqualDrawFrameForEveryCameraSizeAndPicture) {
    const struct {
        int width, height;
    } sizes[] = {{800, 600}, {803, 601}, {37, 23}, {2, 2}, {1283, 721}};
    const Camera cameras[] = {{150, 100, 20, 0},  {40, 170, 300, 35}, {290, 5, 135, -20},
                              {150, 100, 75, 70}, {-60, 90, 10, 5},   {150, 260, 250, 15}};
    for (const auto& size : sizes)
        for (const bool flying : {false, true}) {
            SizedFrame frame(size.width, size.height);
            ASSERT_TRUE(frame.ok());
            std::vector<std::vector<uint32_t>> skies(std::size(cameras));
            std::vector<View> views;
            for (size_t i = 0; i < std::size(cameras); ++i)
                views.push_back(CameraView(flying, cameras[i], size.width, size.height, &skies[i]));
            std::vector<std::vector<uint32_t>> expected;
            for (const View& view : views)
                expected.push_back(FrameBy([&] { DrawFrame(view, Target); }));
            for (const int workers : {0, 1, 3, 7}) {
                RenderPool pool(workers);
                ASSERT_EQ(pool.Workers(), workers);
                for (int round = 0; round < 2; ++round)
                    for (size_t i = 0; i < std::size(cameras); ++i) {
                        const Camera& c = cameras[i];
                        const auto got = FrameBy([&] { pool.DrawFrame(views[i], Target); });
                        ASSERT_TRUE(got == expected[i])
                            << size.width << "x" << size.height << (flying ? " flying" : " viewer") << ", "
                            << workers << " workers, camera " << c.x << "," << c.y << "," << c.angle << ","
                            << c.pitch << ", round " << round;
                    }
            }
        }
}

// The viewer's own frame is the pool's frame of the viewer's view into
// BackBuffer: DrawFrame's eight strips of 100 columns either way.
TEST_F(RenderPoolFrames, ViewerFrameIsTheViewersView) {
    RenderPool pool(3);
    for (const Camera& c : {Camera{150, 100, 20, 0}, Camera{40, 170, 300, 35}}) {
        const auto expected = FrameBy([&] { DrawFrame(c.x, c.y, c.angle, c.pitch); });
        EXPECT_TRUE(FrameBy([&] { pool.DrawFrame(ViewerView(c.x, c.y, c.angle, c.pitch), BackBuffer); }) == expected);
    }
}

// What changes between frames (eye height, sky, frame size) reaches the
// workers: each frame is drawn with its own view and frame.
TEST_F(RenderPoolFrames, SettingsChangedBetweenFramesReachTheWorkers) {
    RenderPool pool(RenderPool::MostWorkers);
    std::vector<uint32_t> sky;
    const Camera c = {100, 80, 40, 10};
    for (const float altitude : {60.0f, 250.0f, 120.0f}) {
        const View view = CameraView(true, c, Target->w, Target->h, &sky, altitude);
        const auto expected = FrameBy([&] { DrawFrame(view, Target); });
        EXPECT_TRUE(FrameBy([&] { pool.DrawFrame(view, Target); }) == expected) << "altitude " << altitude;
    }
    for (const int width : {640, 999}) {
        SizedFrame frame(width, 480);
        ASSERT_TRUE(frame.ok());
        const View view = CameraView(true, c, width, 480, &sky);
        const auto expected = FrameBy([&] { DrawFrame(view, Target); });
        EXPECT_TRUE(FrameBy([&] { pool.DrawFrame(view, Target); }) == expected) << width << " columns";
    }
}

// Pools made and ended one after another, drawing as they go: every
// thread is joined and nothing is left behind (the leak check at exit).
TEST_F(RenderPoolTest, PoolsEndTheirThreadsCleanly) {
    const auto expected = FrameBy([] { DrawFrame(150, 100, 200, 25); });
    for (int i = 0; i < 40; ++i) {
        RenderPool pool(1 + i % RenderPool::MostWorkers);
        if (i % 4 == 0)
            continue;  // ended without a frame drawn
        for (int frame = 0; frame < 3; ++frame)
            ASSERT_TRUE(FrameBy([&] { pool.DrawFrame(ViewerView(150, 100, 200, 25), BackBuffer); }) == expected)
                << "pool " << i;
    }
}

TEST_F(RenderPoolTest, GrowsUpToSevenWorkers) {
    RenderPool pool;
    EXPECT_EQ(pool.Workers(), 0);
    EXPECT_EQ(pool.Grow(2), 2);
    EXPECT_EQ(pool.Grow(1), 2) << "a pool never shrinks";
    EXPECT_EQ(pool.Grow(50), RenderPool::MostWorkers);
    EXPECT_EQ(pool.Grow(-3), RenderPool::MostWorkers);
}

// Threads that cannot be started (each asks for a stack larger than the
// address space): the pool has fewer workers, and the calling thread draws
// their strips, so the frame is complete.
TEST_F(RenderPoolTest, StripsOfWorkersThatCannotStartAreDrawnByTheCaller) {
    const auto expected = FrameBy([] { DrawFrame(150, 100, 20, 25); });
    pthread_attr_t saved, huge;
    ASSERT_EQ(pthread_getattr_default_np(&saved), 0);
    ASSERT_EQ(pthread_attr_init(&huge), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&huge, size_t(1) << 47), 0);
    ASSERT_EQ(pthread_setattr_default_np(&huge), 0);
    RenderPool pool(RenderPool::MostWorkers);
    const int workers = pool.Workers();
    ASSERT_EQ(pthread_setattr_default_np(&saved), 0);
    pthread_attr_destroy(&huge);
    pthread_attr_destroy(&saved);
    EXPECT_EQ(workers, 0);
    EXPECT_TRUE(FrameBy([&] { pool.DrawFrame(ViewerView(150, 100, 20, 25), BackBuffer); }) == expected);
}
