// Pixel access through a surface's own pitch, and the must-lock rule.
#include "graphics.h"

#include "support.h"

#include <gtest/gtest.h>

#include <cstring>

// A surface whose rows are padded: pixel (0, 1) lies one pitch in, not 4 * w.
TEST(Graphics, PixelsAreAddressedThroughThePitch) {
    // Three rows of eight words back a surface five pixels wide, leaving three padding words per
    // row. SDL uses this array in place, so the values stored after creation show through the
    // surface.
    uint32_t words[3 * 8] = {};
    SDL_Surface* s = SDL_CreateRGBSurfaceFrom(words, 5, 3, 32, 8 * 4, 0xFF0000u, 0xFF00u, 0xFFu, 0);
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->pitch, 32);
    words[8] = 0xDEADBEEFu;
    // Word 20 is byte 80: two pitches of 32 plus 4 * 4. Rows packed at 4 * w would put pixel (4,
    // 2) at word 14 instead.
    words[2 * 8 + 4] = 0x01020304u;
    EXPECT_EQ(ReadPixel(s, 0, 1), 0xDEADBEEFu);
    EXPECT_EQ(ReadPixel(s, 4, 2), 0x01020304u);
    EXPECT_EQ(ReadPixel(s, 0, 0), 0u);
    SDL_FreeSurface(s);
}

// WritePixel takes no surface and draws to the global BackBuffer, so the test swaps its own in and
// restores the old one before freeing.
TEST(Graphics, WritePixelStoresAll32BitsAtItsAddress) {
    SDL_Surface* s = SDL_CreateRGBSurface(SDL_SWSURFACE, 800, 600, 32, 0xFF0000u, 0xFF00u, 0xFFu, 0);
    ASSERT_NE(s, nullptr);
    SDL_Surface* saved = BackBuffer;
    BackBuffer = s;
    WritePixel(799, 599, 0xAB123456u);
    WritePixel(3, 1, 0xFFFFFFFFu);
    uint32_t last = 0;
    // Reads the raw bytes, 3196 being 799 * 4, so matching address errors in WritePixel and
    // ReadPixel cannot cancel out.
    std::memcpy(&last, static_cast<uint8_t*>(s->pixels) + 599 * s->pitch + 3196, 4);
    EXPECT_EQ(last, 0xAB123456u);
    EXPECT_EQ(ReadPixel(BackBuffer, 799, 599), 0xAB123456u);
    EXPECT_EQ(ReadPixel(BackBuffer, 3, 1), 0xFFFFFFFFu);
    EXPECT_EQ(ReadPixel(BackBuffer, 2, 1), 0u);
    BackBuffer = saved;
    SDL_FreeSurface(s);
}

// A nonzero offset or any of the bits 0x1, 0x4 and 0x4000 demands a lock; 0x2 or 0x40000000 alone
// does not.
TEST(Graphics, MustLockRule) {
    struct Case {
        Uint32 flags;
        int offset;
        bool lock;
    } cases[] = {
        {0, 0, false},          {0x40000000u, 0, false}, {0x0001u, 0, true},
        {0x0004u, 0, true},     {0x4000u, 0, true},      {0, 4, true},
        {0x40000000u, 8, true}, {0x0002u, 0, false},     {0x40004000u, 0, true},
    };
    for (const Case& c : cases) {
        SDL_Surface s = {};
        s.flags = c.flags;
        s.offset = c.offset;
        EXPECT_EQ(MustLock(&s), c.lock) << std::hex << c.flags << " offset " << c.offset;
    }
}

// The window as SDL's dummy driver makes it: 800 x 600, 32-bit, captioned.
TEST(Graphics, InitGraphicsOpensTheCaptionedWindow) {
    // SDL picks its video driver during initialisation, so this must come before InitGraphics.
    SetEnv("SDL_VIDEODRIVER", "dummy");
    InitGraphics();
    ASSERT_NE(BackBuffer, nullptr) << SDL_GetError();
    EXPECT_EQ(BackBuffer->w, 800);
    EXPECT_EQ(BackBuffer->h, 600);
    EXPECT_EQ(BackBuffer->format->BitsPerPixel, 32);
    char* title = nullptr;
    char* icon = nullptr;
    SDL_WM_GetCaption(&title, &icon);
    EXPECT_STREQ(title, "Terrain raymarching");
    EXPECT_STREQ(icon, "Terrain raymarching");
    SDL_Quit();
    // SDL_Quit frees the display surface, so the global would otherwise dangle.
    BackBuffer = nullptr;
}
