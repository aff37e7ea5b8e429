// PNG loader: the fixed messages, the packed-colour conversion of every PNG
// layout, damaged input, and the release of the file on every path.
#include "graphics.h"
#include "png_loader.h"
#include "png_writer.h"
#include "support.h"

#include <gtest/gtest.h>

#include <zlib.h>

#ifdef __linux__
#include <dirent.h>
#endif

#include <string>
#include <vector>

namespace {

// What LoadPNG throws, or "" when it returns a surface (freed here).
std::string LoadError(const std::string& path) {
    // LoadPNG reports failure by throwing a plain C string, so the handler takes const char*. An
    // exception of another type passes through and fails the test. Because "" stands for success,
    // a caller expecting failure compares against a text or against "".
    try {
        SDL_FreeSurface(LoadPNG(path.c_str()));
        return "";
    } catch (const char* message) {
        return message;
    }
}

#ifdef __linux__
// The count includes the "." and ".." entries and the descriptor opendir itself holds while
// reading. That surplus is the same in each call, so the difference between two calls is
// meaningful but a single number is not.
int OpenFileCount() {
    int count = 0;
    DIR* dir = opendir("/proc/self/fd");
    while (readdir(dir) != nullptr)
        ++count;
    closedir(dir);
    return count;
}
#endif

// Writes a one-colour image (0x336699) to a temporary folder and hands back its bytes, so that a
// test can cut or alter them in memory before writing its own file.
std::vector<uint8_t> ValidPNG(int width, int height) {
    TempDir dir;
    WriteColourPNG(dir.Path("a.png"), width, height, std::vector<uint32_t>(size_t(width * height), 0x336699u));
    return ReadBytes(dir.Path("a.png"));
}

}  // namespace

// The four fixed messages reach the caller as the text itself.
TEST(PNGLoader, HeaderFailuresThrowTheirMessage) {
    TempDir dir;
    // The start of a JPEG file: long enough to be compared with the PNG signature, but different
    // from its first byte on.
    const std::vector<uint8_t> jpeg = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0x00, 0x01};
    const std::vector<uint8_t> signature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        // When false the file is not written, so the path names nothing and opening it fails. An
        // empty file is a different case: it opens, then has too few bytes for a signature.
        bool create;
        const char* message;
    } cases[] = {
        {"missing.png", {}, false, "Unable to read file"},
        {"empty.png", {}, true, "File is not a PNG"},
        {"seven.png", std::vector<uint8_t>(signature.begin(), signature.begin() + 7), true, "File is not a PNG"},
        {"photo.png", jpeg, true, "File is not a PNG"},
    };
    for (const Case& c : cases) {
        if (c.create)
            WriteBytes(dir.Path(c.name), c.bytes);
        // LoadError returns a std::string, so this compares the text of the message and not the
        // addresses of two literals.
        EXPECT_EQ(LoadError(dir.Path(c.name)), c.message) << c.name;
    }
}

// A folder opens with fopen on Linux, but reading it fails: that is a file
// that cannot be read, not a file that is not a PNG.
TEST(PNGLoader, FolderIsUnreadable) {
    TempDir dir;
    EXPECT_EQ(LoadError(dir.path()), "Unable to read file");
}

TEST(PNGLoader, RGBAExampleGivesPackedColoursWithTopByteClear) {
    TempDir dir;
    // Two RGBA pixels. The first packs to 0x12 << 16 | 0x34 << 8 | 0x56 = 0x00123456, and its
    // alpha 0x78 leaves no trace in the top byte.
    const uint8_t rgba[] = {0x12, 0x34, 0x56, 0x78, 0xFF, 0x00, 0x00, 0x00};
    std::string error;
    ASSERT_TRUE(SavePNG(dir.Path("a.png").c_str(), 2, 1, 4, rgba, &error)) << error;
    SDL_Surface* s = LoadPNG(dir.Path("a.png").c_str());
    ASSERT_EQ(s->w, 2);
    ASSERT_EQ(s->h, 1);
    EXPECT_EQ(s->format->BitsPerPixel, 32);
    EXPECT_EQ(ReadPixel(s, 0, 0), 0x00123456u);
    EXPECT_EQ(ReadPixel(s, 1, 0), 0x00FF0000u);  // alpha 0 keeps its colour
    SDL_FreeSurface(s);
}

// Every layout decodes to the colours the 8-bit RGBA file of the same image gives.
TEST(PNGLoader, EveryLayoutGivesTrueColours) {
    TempDir dir;
    using Rows = std::vector<std::vector<uint8_t>>;
    // The rows hold sample bytes as a PNG row stores them, before any expansion: several pixels to
    // a byte below 8 bits, two bytes to a sample at 16. The expected colours run row by row, left
    // to right.
    struct Case {
        const char* name;
        PNGLayout layout;
        Rows rows;  // 3 x 2 pixels, or 9 x 9 for the interlaced case
        std::vector<uint32_t> expected;
    };
    PNGLayout grey8;  grey8.colourType = PNG_COLOR_TYPE_GRAY;
    PNGLayout grey1 = grey8; grey1.bitDepth = 1;
    PNGLayout grey2 = grey8; grey2.bitDepth = 2;
    PNGLayout grey4 = grey8; grey4.bitDepth = 4;
    PNGLayout grey16 = grey8; grey16.bitDepth = 16;
    PNGLayout greyAlpha; greyAlpha.colourType = PNG_COLOR_TYPE_GRAY_ALPHA;
    PNGLayout rgb; rgb.colourType = PNG_COLOR_TYPE_RGB;
    PNGLayout rgb16 = rgb; rgb16.bitDepth = 16;
    // Only the depth is set here, and the rows below give eight bytes to a pixel, so this case
    // relies on PNGLayout's default colour type being RGBA.
    PNGLayout rgba16; rgba16.bitDepth = 16;
    PNGLayout palette; palette.colourType = PNG_COLOR_TYPE_PALETTE;
    // Three entries of R, G, B: index 0 is 0x102030, index 1 is 0xFF8000 and index 2 is 0x010203.
    palette.palette = {0x10, 0x20, 0x30, 0xFF, 0x80, 0x00, 0x01, 0x02, 0x03};
    // Entry 0 is fully transparent and entry 1 half so; entry 2 has no alpha listed, which PNG
    // reads as opaque. The expected colours equal those of the plain palette, so transparency must
    // not blend or blank a pixel.
    PNGLayout paletteAlpha = palette; paletteAlpha.alphas = {0, 128};
    PNGLayout palette4 = palette; palette4.bitDepth = 4;
    // Grey 0x40 is declared transparent. Its rows also hold 0x3F and 0x41, the nearest values on
    // both sides, and the key pixels must still come out as 0x404040.
    PNGLayout greyKey = grey8; greyKey.greyKey = true; greyKey.keyGrey = 0x40;

    // Low depths pack from the high bits down and are stretched to 0..255: grey1's 0xA0 is 1,0,1
    // and then padding, giving white, black, white; grey4's 0x0F 0x70 is 0, 15, 7, giving 0x00,
    // 0xFF, 0x77. Sixteen-bit samples keep their high byte: grey16's 0x12FF must give 0x12, where
    // rounding to the nearest would give 0x13.
    std::vector<Case> cases = {
        {"grey8", grey8, {{0x00, 0x40, 0xFF}, {0x64, 0x01, 0x80}},
         {0x000000, 0x404040, 0xFFFFFF, 0x646464, 0x010101, 0x808080}},
        {"grey1", grey1, {{0xA0}, {0x40}}, {0xFFFFFF, 0x000000, 0xFFFFFF, 0x000000, 0xFFFFFF, 0x000000}},
        {"grey2", grey2, {{0x1B}, {0xE4}},  // 0,1,2 / 3,2,1 -> 0x00,0x55,0xAA / 0xFF,0xAA,0x55
         {0x000000, 0x555555, 0xAAAAAA, 0xFFFFFF, 0xAAAAAA, 0x555555}},
        {"grey4", grey4, {{0x0F, 0x70}, {0x12, 0x30}},
         {0x000000, 0xFFFFFF, 0x777777, 0x111111, 0x222222, 0x333333}},
        {"grey16", grey16, {{0x12, 0xFF, 0xAB, 0x01, 0x00, 0x00}, {0xFF, 0xFF, 0x80, 0x00, 0x7F, 0xFF}},
         {0x121212, 0xABABAB, 0x000000, 0xFFFFFF, 0x808080, 0x7F7F7F}},
        {"grey+alpha", greyAlpha, {{0x10, 0x00, 0x20, 0x80, 0x30, 0xFF}, {0x40, 0x01, 0x50, 0x02, 0x60, 0x03}},
         {0x101010, 0x202020, 0x303030, 0x404040, 0x505050, 0x606060}},
        {"rgb", rgb, {{1, 2, 3, 4, 5, 6, 7, 8, 9}, {0xFF, 0, 0, 0, 0xFF, 0, 0, 0, 0xFF}},
         {0x010203, 0x040506, 0x070809, 0xFF0000, 0x00FF00, 0x0000FF}},
        {"rgb16", rgb16,
         {{0x12, 0x99, 0x34, 0x99, 0x56, 0x99, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
          {0xAB, 0, 0xCD, 0, 0xEF, 0, 1, 0, 2, 0, 3, 0, 0x7F, 0xFF, 0x80, 0, 0x81, 1}},
         {0x123456, 0x000000, 0xFFFFFF, 0xABCDEF, 0x010203, 0x7F8081}},
        {"rgba16", rgba16,
         {{0x12, 0, 0x34, 0, 0x56, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0, 0x02, 0, 0x03, 0, 0x04, 0},
          {0, 0, 0, 0, 0, 0, 0, 0, 0x80, 0, 0x80, 0, 0x80, 0, 0x80, 0, 0x0A, 0, 0x0B, 0, 0x0C, 0, 0x0D, 0}},
         {0x123456, 0xFFFFFF, 0x010203, 0x000000, 0x808080, 0x0A0B0C}},
        {"palette", palette, {{0, 1, 2}, {2, 1, 0}}, {0x102030, 0xFF8000, 0x010203, 0x010203, 0xFF8000, 0x102030}},
        {"palette+alpha", paletteAlpha, {{0, 1, 2}, {2, 1, 0}},
         {0x102030, 0xFF8000, 0x010203, 0x010203, 0xFF8000, 0x102030}},
        {"palette4", palette4, {{0x01, 0x20}, {0x21, 0x00}},
         {0x102030, 0xFF8000, 0x010203, 0x010203, 0xFF8000, 0x102030}},
        {"grey+key", greyKey, {{0x40, 0x41, 0x00}, {0xFF, 0x40, 0x3F}},
         {0x404040, 0x414141, 0x000000, 0xFFFFFF, 0x404040, 0x3F3F3F}},
    };
    for (const Case& c : cases) {
        const std::string path = dir.Path(std::string(c.name) + ".png");
        std::string error;
        ASSERT_TRUE(SavePNGRows(path.c_str(), 3, 2, c.layout, c.rows, &error)) << c.name << ": " << error;
        SDL_Surface* s = nullptr;
        // Caught here and not through LoadError, because the surface is needed afterwards and a
        // failure should name its layout. FAIL leaves the test, so s is not used when loading
        // threw.
        try {
            s = LoadPNG(path.c_str());
        } catch (const char* message) {
            FAIL() << c.name << ": " << message;
        }
        ASSERT_EQ(s->w, 3) << c.name;
        ASSERT_EQ(s->h, 2) << c.name;
        // Index i runs row by row over the 3 x 2 image: i = 4 is x = 1, y = 1.
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(ReadPixel(s, i % 3, i / 3), c.expected[size_t(i)]) << c.name << " pixel " << i;
        SDL_FreeSurface(s);
    }
}

// Neither 13 nor 11 is a multiple of 8, the side of the block PNG interlacing works in, so the
// passes end in partial blocks at the right and bottom edges.
TEST(PNGLoader, InterlacedImageDecodesLikeThePlainOne) {
    TempDir dir;
    PNGLayout plain;
    plain.colourType = PNG_COLOR_TYPE_RGB;
    PNGLayout interlaced = plain;
    interlaced.interlaced = true;
    std::vector<std::vector<uint8_t>> rows(11, std::vector<uint8_t>(13 * 3));
    // Values wrap at 256. One pixel to the right adds 21 to each channel and one row down adds 31,
    // so a pixel put in a neighbour's place shows up as a wrong colour.
    for (int y = 0; y < 11; ++y)
        for (int i = 0; i < 13 * 3; ++i)
            rows[size_t(y)][size_t(i)] = uint8_t(y * 31 + i * 7);
    std::string error;
    ASSERT_TRUE(SavePNGRows(dir.Path("p.png").c_str(), 13, 11, plain, rows, &error)) << error;
    ASSERT_TRUE(SavePNGRows(dir.Path("i.png").c_str(), 13, 11, interlaced, rows, &error)) << error;
    // Equal bytes would mean the interlaced flag had no effect on the writer, and the comparison
    // below would prove nothing.
    ASSERT_NE(ReadBytes(dir.Path("p.png")), ReadBytes(dir.Path("i.png")));
    SDL_Surface* p = LoadPNG(dir.Path("p.png").c_str());
    SDL_Surface* i = LoadPNG(dir.Path("i.png").c_str());
    for (int y = 0; y < 11; ++y)
        for (int x = 0; x < 13; ++x) {
            ASSERT_EQ(ReadPixel(i, x, y), ReadPixel(p, x, y)) << x << "," << y;
            // Checking against the source bytes as well catches an error that both files share. At
            // x = 1, y = 0 the bytes are 21, 28 and 35, so the pixel is 0x151C23.
            ASSERT_EQ(ReadPixel(p, x, y), (uint32_t(rows[size_t(y)][size_t(3 * x)]) << 16) |
                                              (uint32_t(rows[size_t(y)][size_t(3 * x + 1)]) << 8) |
                                              rows[size_t(y)][size_t(3 * x + 2)]);
        }
    SDL_FreeSurface(p);
    SDL_FreeSurface(i);
}

// Damage after a valid signature becomes an error with a message, never a crash.
TEST(PNGLoader, DamagedDataIsALoadError) {
    TempDir dir;
    const std::vector<uint8_t> good = ValidPNG(40, 30);
    std::vector<std::pair<std::string, std::vector<uint8_t>>> cases;
    // The signature takes 8 bytes and the IHDR chunk 25. The cuts therefore fall one byte into
    // IHDR, after its width field, right behind IHDR, halfway through the file, and at the end,
    // where 13 bytes remove the 12-byte IEND chunk and one byte of the chunk before it.
    for (size_t cut : {size_t(9), size_t(20), size_t(33), good.size() / 2, good.size() - 13})
        cases.push_back({"cut at " + std::to_string(cut), std::vector<uint8_t>(good.begin(), good.begin() + long(cut))});
    std::vector<uint8_t> badCRC = good;
    // Offset 29 is 8 bytes of signature, 4 of length, 4 of type and 13 of IHDR data. The
    // dimensions stay intact, so the checksum alone is wrong.
    badCRC[29] ^= 0xFF;  // inside the IHDR CRC
    cases.push_back({"IHDR CRC", badCRC});
    std::vector<uint8_t> badData = good;
    // Starting at 45 leaves the signature and IHDR whole. The last 20 bytes are spared too: IEND
    // (12), the CRC of the chunk before it (4) and four bytes more. That CRC then no longer fits
    // the changed data.
    for (size_t i = 45; i < good.size() - 20; ++i)
        badData[i] ^= 0x5A;
    cases.push_back({"scrambled IDAT", badData});
    for (const auto& [name, bytes] : cases) {
        WriteBytes(dir.Path("bad.png"), bytes);
        const std::string message = LoadError(dir.Path("bad.png"));
        // An accepted file makes LoadError return "", which fails both checks. The wording depends
        // on the damage, so only the word PNG is required.
        EXPECT_NE(message, "") << name;
        EXPECT_NE(message.find("PNG"), std::string::npos) << name << ": " << message;
    }
}

// IHDR of a 60000 x 60000 image and no data: refused before any large allocation.
TEST(PNGLoader, HugeDimensionsAreRefused) {
    TempDir dir;
    std::string error;
    // One pixel over the limit in width alone, in a single grey row, so the file is complete and
    // cheap to write.
    std::vector<std::vector<uint8_t>> rows(1, std::vector<uint8_t>(16385, 7));
    PNGLayout grey;
    grey.colourType = PNG_COLOR_TYPE_GRAY;
    ASSERT_TRUE(SavePNGRows(dir.Path("wide.png").c_str(), 16385, 1, grey, rows, &error)) << error;
    EXPECT_EQ(LoadError(dir.Path("wide.png")), "Image too large: 16385 x 1 pixels (at most 16384 x 16384)");

    std::vector<uint8_t> header = ValidPNG(1, 1);
    header.resize(33);  // signature + IHDR, then nothing
    // PNG stores numbers with the high byte first: 0xEA60 is 234 * 256 + 96 = 60000. The width
    // lies at offset 16 and the height at 20.
    const uint8_t side[4] = {0x00, 0x00, 0xEA, 0x60};  // 60000
    std::copy(side, side + 4, header.begin() + 16);
    std::copy(side, side + 4, header.begin() + 20);
    // A chunk's CRC covers its type and data but not its length: 4 + 13 = 17 bytes from offset 12.
    // Without a matching CRC the loader could reject the header as damaged before it looks at the
    // size.
    const uint32_t crc = uint32_t(crc32(crc32(0, nullptr, 0), &header[12], 17));
    header[29] = uint8_t(crc >> 24); header[30] = uint8_t(crc >> 16);
    header[31] = uint8_t(crc >> 8); header[32] = uint8_t(crc);
    WriteBytes(dir.Path("huge.png"), header);
    EXPECT_EQ(LoadError(dir.Path("huge.png")), "Image too large: 60000 x 60000 pixels (at most 16384 x 16384)");
}

// 16384 rows still load. A row of 16384 pixels is four bytes too long for
// the surface's 16-bit pitch: that is a load error, not a crash.
TEST(PNGLoader, LargestSidesLoadOrFailCleanly) {
    TempDir dir;
    std::string error;
    PNGLayout grey;
    grey.colourType = PNG_COLOR_TYPE_GRAY;
    ASSERT_TRUE(SavePNGRows(dir.Path("tall.png").c_str(), 1, 16384, grey,
                            std::vector<std::vector<uint8_t>>(16384, std::vector<uint8_t>(1, 9)), &error))
        << error;
    EXPECT_EQ(LoadError(dir.Path("tall.png")), "");
    // At four bytes a pixel this row takes 65532 bytes, within the 65535 that 16 bits can hold.
    // One pixel more makes 65536.
    ASSERT_TRUE(SavePNGRows(dir.Path("wide.png").c_str(), 16383, 1, grey,
                            std::vector<std::vector<uint8_t>>(1, std::vector<uint8_t>(16383, 9)), &error))
        << error;
    EXPECT_EQ(LoadError(dir.Path("wide.png")), "");
    ASSERT_TRUE(SavePNGRows(dir.Path("wider.png").c_str(), 16384, 1, grey,
                            std::vector<std::vector<uint8_t>>(1, std::vector<uint8_t>(16384, 9)), &error))
        << error;
    // The loader's own limit admits 16384, so this refusal comes from creating the surface and
    // carries a different message from the size check.
    EXPECT_EQ(LoadError(dir.Path("wider.png")), "Unable to create surface: Width or height is too large");
}

TEST(PNGLoader, FileIsClosedAfterSuccessAndFailure) {
    TempDir dir;
    WriteBytes(dir.Path("good.png"), ValidPNG(5, 4));
    std::vector<uint8_t> cut = ValidPNG(5, 4);
    // Removes IEND and the end of the chunk before it. The signature still passes, so the load
    // fails during decoding, a later exit than the one text.png takes.
    cut.resize(cut.size() - 20);
    WriteBytes(dir.Path("cut.png"), cut);
    WriteBytes(dir.Path("text.png"), {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'});
#ifdef __linux__
    // Counted after the files are written, so that what the loads leave open is the difference at
    // the end.
    const int before = OpenFileCount();
#endif
    // The three files leave LoadPNG by different ways: success, failure while decoding and failure
    // at the signature. Repeating them makes a descriptor left open add up.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(LoadError(dir.Path("good.png")), "");
        EXPECT_NE(LoadError(dir.Path("cut.png")), "");
        EXPECT_EQ(LoadError(dir.Path("text.png")), "File is not a PNG");
    }
#ifdef __linux__
    EXPECT_EQ(OpenFileCount(), before);
#else
    // Windows refuses to delete a file that is still open.
    for (const char* name : {"good.png", "cut.png", "text.png"})
        EXPECT_EQ(std::remove(dir.Path(name).c_str()), 0) << name;
#endif
}

TEST(PNGLoader, SurfaceMatchesImageSize) {
    TempDir dir;
    WriteBytes(dir.Path("a.png"), ValidPNG(37, 5));
    SDL_Surface* s = LoadPNG(dir.Path("a.png").c_str());
    EXPECT_EQ(s->w, 37);
    EXPECT_EQ(s->h, 5);
    // SDL may pad a row, so the pitch is checked as a minimum and not as an exact value.
    EXPECT_GE(s->pitch, 37 * 4);
    EXPECT_FALSE(MustLock(s));
    // The last column of the last row, which comes out wrong if rows are placed with the wrong
    // pitch.
    EXPECT_EQ(ReadPixel(s, 36, 4), 0x336699u);
    SDL_FreeSurface(s);
}
