// Writes the loader fuzzer's seed corpus into a folder: small valid PNGs of
// every layout and damaged variants of them.
#include "png_writer.h"

#include <png.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// Unformatted stream iterators copy each byte as it is; formatted reads would skip whitespace
// bytes, which PNG data can contain.
std::vector<uint8_t> Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void Write(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

}  // namespace

int main(int argc, char* argv[]) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make-fuzz-corpus DIR\n");
        return 2;
    }
    const std::string dir = argv[1];
    struct Seed {
        const char* name;
        int depth, type;
        bool interlaced;
    } seeds[] = {
        {"rgba8", 8, PNG_COLOR_TYPE_RGB_ALPHA, false}, {"rgb16", 16, PNG_COLOR_TYPE_RGB, false},
        {"grey1", 1, PNG_COLOR_TYPE_GRAY, false},      {"grey4-interlaced", 4, PNG_COLOR_TYPE_GRAY, true},
        {"greyalpha8", 8, PNG_COLOR_TYPE_GRAY_ALPHA, false}, {"palette2", 2, PNG_COLOR_TYPE_PALETTE, true},
    };
    const int width = 5, height = 4;
    for (const Seed& s : seeds) {
        PNGLayout layout;
        layout.bitDepth = s.depth;
        layout.colourType = s.type;
        layout.interlaced = s.interlaced;
        if (s.type == PNG_COLOR_TYPE_PALETTE) {
            // Four RGB entries cover every value a 2-bit index can take, 0 to 3, so any row bytes
            // are valid pixels. Only the first two get an alpha; PNG treats the rest as opaque.
            layout.palette = {0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255};
            layout.alphas = {0, 128};
        }
        // Grey and palette pixels both fall through to one channel.
        const int channels = s.type == PNG_COLOR_TYPE_RGB_ALPHA ? 4 : s.type == PNG_COLOR_TYPE_RGB ? 3
                             : s.type == PNG_COLOR_TYPE_GRAY_ALPHA ? 2 : 1;
        // Rows are packed bits rounded up to whole bytes: grey1 has 5 bits and takes 1 byte,
        // palette2 has 10 and takes 2, rgb16 has 240 and takes 30.
        const size_t rowBytes = (size_t(width) * size_t(channels) * size_t(s.depth) + 7) / 8;
        std::vector<std::vector<uint8_t>> rows(height, std::vector<uint8_t>(rowBytes));
        // A fixed pattern, wrapping modulo 256, makes rows differ yet gives the same pixels on
        // every run.
        for (int y = 0; y < height; ++y)
            for (size_t i = 0; i < rowBytes; ++i)
                rows[size_t(y)][i] = uint8_t(y * 37 + int(i) * 11);
        std::string error;
        const std::string path = dir + "/" + s.name + ".png";
        // The first failure ends the run, leaving the seeds already written in place.
        if (!SavePNGRows(path.c_str(), width, height, layout, rows, &error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return 1;
        }
        const std::vector<uint8_t> bytes = Read(path);
        // Keeps the first half, rounded down, so the data stops abruptly.
        Write(dir + "/" + s.name + "-cut.png", std::vector<uint8_t>(bytes.begin(), bytes.begin() + long(bytes.size() / 2)));
        std::vector<uint8_t> flipped = bytes;
        // One bit changes at the offset where the cut variant ends, while the length stays the
        // same.
        flipped[bytes.size() / 2] ^= 0x40;
        Write(dir + "/" + s.name + "-flipped.png", flipped);
    }
    // The eight-byte PNG signature with no chunk after it.
    Write(dir + "/signature-only.png", {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'});
    return 0;
}
