// A thousand frames through the eight-thread path: every render job and
// thread is released (LeakSanitizer checks at exit in the sanitizer build)
// and the heap does not grow from frame to frame.
#include "frame.h"
#include "support.h"

#include <gtest/gtest.h>

#include <malloc.h>
#include <pthread.h>

#if defined(__SANITIZE_ADDRESS__)
#define TERRAIN_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TERRAIN_ASAN 1
#endif
#endif
#ifdef TERRAIN_ASAN
#include <sanitizer/allocator_interface.h>
#endif

namespace {

// Bytes the program holds on the heap right now.
size_t HeapInUse() {
#ifdef TERRAIN_ASAN
    return __sanitizer_get_current_allocated_bytes();
#else
    return mallinfo2().uordblks;
#endif
}

}  // namespace

TEST(Soak, ThousandFramesReleaseEveryJobAndThread) {
    MakeLandscapeMap(96, 96, 2);
    UseOffscreenBackBuffer();
    float angle = 0;
    for (int i = 0; i < 100; ++i)
        DrawFrame(48, 48, angle += 3.6f, 20);
    const size_t before = HeapInUse();
    for (int i = 0; i < 900; ++i)
        DrawFrame(48, 48, angle += 3.6f, 20);
    const size_t after = HeapInUse();
    // 900 frames allocate 7200 jobs and threads; a leak of one per frame
    // would be well over this.
    EXPECT_LT(after, before + 16 * 1024) << "heap grew from " << before << " to " << after << " bytes";
}

// Threads that cannot be started (here: every new thread asks for a stack
// larger than the address space): each strip is drawn on the calling thread
// instead, so the frame is complete, and each job is freed once (the
// sanitizer build's leak check sees any job left behind).
TEST(Soak, StripsWhoseThreadCannotStartAreStillDrawn) {
    MakeLandscapeMap(200, 150, 4);
    UseOffscreenBackBuffer();
    DrawFrame(100, 75, 20, 25);
    const std::vector<uint32_t> expected = CaptureFrame();
    ASSERT_NE(expected, std::vector<uint32_t>(800 * 600, 0u));

    pthread_attr_t saved, huge;
    ASSERT_EQ(pthread_getattr_default_np(&saved), 0);
    ASSERT_EQ(pthread_attr_init(&huge), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&huge, size_t(1) << 47), 0);
    ASSERT_EQ(pthread_setattr_default_np(&huge), 0);
    ClearBackBuffer(0);
    DrawFrame(100, 75, 20, 25);
    ASSERT_EQ(pthread_setattr_default_np(&saved), 0);
    pthread_attr_destroy(&huge);
    pthread_attr_destroy(&saved);
    EXPECT_EQ(CaptureFrame(), expected);
}
