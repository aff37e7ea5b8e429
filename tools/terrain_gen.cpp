// terrain-gen: writes a generated Heightmap.png (8-bit grey: the height in
// every channel, blue included) and Albedo.png (8-bit RGB) into a folder.
// The same arguments give byte-identical files on every run and machine.
#include "landscape.h"
#include "png_writer.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

const char Usage[] =
    "usage: terrain-gen [--size N | --width W --height H] [--seed S] [--out DIR]\n"
    "Writes DIR/Heightmap.png and DIR/Albedo.png, a landscape for terrain-viewer.\n"
    "  --size N      a square map of N x N samples (default 1024)\n"
    "  --width W, --height H  a map of W x H samples (2..16384 each)\n"
    "  --seed S      landscape seed, a whole number 0..4294967295 (default 1)\n"
    "  --out DIR     existing folder to write into (default .)\n";

// Returns 2 so that callers can return it directly; failures with the folder or the files give 1
// instead.
int UsageError(const std::string& message) {
    std::fprintf(stderr, "terrain-gen: %s\n%s", message.c_str(), Usage);
    return 2;
}

// Accepts plain decimal digits within lo..hi, and leaves *value untouched on failure.
bool ParseNumber(const char* text, unsigned long lo, unsigned long hi, unsigned long* value) {
    // strtoull would skip leading spaces and take a sign, turning "-1" into a huge number, so the
    // first character must be a digit. This also rejects an empty string.
    if (*text < '0' || *text > '9')
        return false;
    char* end = nullptr;
    const unsigned long long v = std::strtoull(text, &end, 10);
    // Trailing text such as "12x" fails on the end pointer. A number too large for strtoull comes
    // back as its maximum, which is above both upper limits used here.
    if (*end != '\0' || v < lo || v > hi)
        return false;
    *value = static_cast<unsigned long>(v);
    return true;
}

// The carriage return redraws the same line, and the newline comes only once the fraction reaches
// 1. The percentage is cut, not rounded: 0.999 shows 99%.
void ShowProgress(double fraction) {
    std::fprintf(stderr, "\rgenerating: %3d%%", int(fraction * 100));
    if (fraction >= 1)
        std::fputc('\n', stderr);
}

}  // namespace

int main(int argc, char* argv[]) {
    unsigned long width = 1024, height = 1024, seed = 1;
    bool sized = false, sidesGiven = false;
    std::string dir = ".";
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(Usage, stdout);
            return 0;
        }
        if (arg != "--size" && arg != "--width" && arg != "--height" && arg != "--seed" && arg != "--out")
            return UsageError("unknown argument '" + arg + "'");
        if (i + 1 >= argc)
            return UsageError(arg + " needs a value");
        // Steps past the value, so the loop's own increment lands on the next option.
        const char* value = argv[++i];
        if (arg == "--out") {
            dir = value;
        } else if (arg == "--seed") {
            if (!ParseNumber(value, 0, 4294967295ul, &seed))
                return UsageError(std::string("--seed wants a whole number 0..4294967295, not '") + value + "'");
        } else {
            unsigned long n = 0;
            if (!ParseNumber(value, 2, 16384, &n))
                return UsageError(arg + " wants a whole number 2..16384, not '" + value + "'");
            if (arg == "--size") {
                width = height = n;
                sized = true;
            } else {
                (arg == "--width" ? width : height) = n;
                // A side not given keeps its default: --width 512 alone makes a map of 512 x 1024.
                sidesGiven = true;
            }
        }
    }
    // Checked after the loop, so the mix is refused in whichever order the options came.
    if (sized && sidesGiven)
        return UsageError("give either --size or --width and --height");

    struct stat info;
    // Tested before the landscape is generated, so a mistyped folder fails at once instead of
    // after the work.
    if (stat(dir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        std::fprintf(stderr, "terrain-gen: %s: no such folder\n", dir.c_str());
        return 1;
    }
    // Progress is shown from 4194304 samples up, whatever the shape: 1024 x 4096 counts too. The
    // largest product, 16384 x 16384, still fits a 32-bit unsigned long.
    const bool large = width * height >= 2048ul * 2048ul;
    const Landscape land = GenerateLandscape(int(width), int(height), uint32_t(seed), large ? ShowProgress : nullptr);
    std::string error;
    const std::string heightPath = dir + "/Heightmap.png";
    const std::string colourPath = dir + "/Albedo.png";
    // One channel for the heights, three for the colours. If the first save fails the second is
    // not tried, so the error belongs to the file that failed; a failed second save leaves the
    // heightmap written.
    if (!SavePNG(heightPath.c_str(), land.width, land.height, 1, land.heights.data(), &error) ||
        !SavePNG(colourPath.c_str(), land.width, land.height, 3, land.colours.data(), &error)) {
        std::fprintf(stderr, "terrain-gen: %s\n", error.c_str());
        return 1;
    }
    std::printf("wrote %s and %s (%lu x %lu, seed %lu)\n", heightPath.c_str(), colourPath.c_str(), width, height, seed);
    return 0;
}
