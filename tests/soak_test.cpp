// A thousand frames through the eight-thread path: every render job and
// thread is released (LeakSanitizer checks at exit in the sanitizer build)
// and the heap does not grow from frame to frame.
#include "frame.h"
#include "support.h"

#include <gtest/gtest.h>

#include <malloc.h>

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
