// PNG writer for the tools and the tests: writes 8-bit images, and, for
// tests that need them, any PNG layout libpng can write.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Every writer here replaces path only with a complete file: it writes a
// temporary file beside it and renames that over path at the end; on failure
// path is left as it was and the temporary file is removed (an interrupted
// run removes it too: see output.h). A symbolic link is followed to its
// target, which is replaced; a path that is a folder, device, FIFO or socket
// is refused.
//
// The writers below (SavePNG, SavePNGSet, SavePackedRGB) favour speed:
// zlib level 2 with the Up filter writes a large terrain map about seven
// times as fast as libpng's default (level 6, every filter tried) for about
// 8 % more bytes.
//
// Writes width x height pixels of `channels` bytes each (1 grey, 3 RGB,
// 4 RGBA), rows top to bottom without padding. Returns false with a message
// naming the path and the reason in *error.
bool SavePNG(const char* path, int width, int height, int channels, const uint8_t* pixels, std::string* error);

// Any layout: rows are the file's own packed rows (bit depth, colour type and
// sample order as the PNG format stores them, 16-bit samples big-endian).
struct PNGLayout {
    int bitDepth = 8;
    int colourType = 6;   // PNG_COLOR_TYPE_*
    bool interlaced = false;
    std::vector<uint8_t> palette;  // RGB triples, for colour type 3
    std::vector<uint8_t> alphas;   // tRNS for a palette
    bool greyKey = false;          // tRNS for grey or RGB: the key below is transparent
    uint16_t keyGrey = 0, keyRed = 0, keyGreen = 0, keyBlue = 0;
    int compression = -1;  // zlib level 0..9; -1: libpng's default (6)
    int filters = -1;      // PNG_FILTER_* flags; -1: libpng's default choice
    bool nativeOrder = false;  // 16-bit samples in this machine's byte order, not the file's
};
bool SavePNGRows(const char* path, int width, int height, const PNGLayout& layout,
                 const std::vector<std::vector<uint8_t>>& rows, std::string* error);

// The packed colours of an 800 x 600 (or any) surface as 8-bit RGB.
bool SavePackedRGB(const char* path, int width, int height, const uint32_t* pixels, int pitchWords,
                   std::string* error);

// This process's id, for temporary names.
long ProcessId();
// A fresh temporary name beside path, in the same folder (so a rename to path
// stays on one file system).
std::string TemporaryPath(const std::string& path);
// Renames from over to, replacing to; on failure removes from and names to
// (or `shown`, the name the user gave, when not empty) and the reason in
// *error.
bool MoveIntoPlace(const std::string& from, const std::string& to, std::string* error, const std::string& shown = "");

// Several images written as a set (a height map and its colour map):
// each to a temporary name first, then all renamed into place once every one
// is complete. On failure none of them replaces its path and the temporary
// files are removed.
struct PNGImage {
    std::string path;
    int width = 0, height = 0, channels = 1;  // 1 grey, 3 RGB, 4 RGBA
    const uint8_t* pixels = nullptr;          // rows top to bottom, no padding
    int bitDepth = 8;                         // 8, or 16: uint16_t samples (this machine's order)
};
// A text file that belongs to a set of images (a notice beside a map pair),
// written and replaced with them.
struct TextFile {
    std::string path, text;
};
// progress, when given, is called with the fraction of all rows written
// (0..1), from the writing threads, now and then.
bool SavePNGSet(const std::vector<PNGImage>& images, std::string* error,
                const std::function<void(double)>& progress = nullptr, const std::vector<TextFile>& texts = {});
