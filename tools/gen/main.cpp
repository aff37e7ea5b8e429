// terrain-gen: writes a generated Heightmap.png (8-bit grey: the height in
// every channel, blue included) and Albedo.png (8-bit RGB) into a folder.
// The same arguments give byte-identical files on every run and machine.
#include "cli.h"
#include "output.h"
#include "landscape.h"
#include "map.h"
#include "png_writer.h"

#include <SDL.h>
// A console tool with its own entry point: not SDL's WinMain shim on Windows.
#undef main

#include <cstdio>
#include <string>

namespace {

const Tool Gen = {
    "terrain-gen",
    "usage: terrain-gen [--size N | --width W --height H] [--seed S] [--out DIR]\n"
    "Writes DIR/Heightmap.png and DIR/Albedo.png, a landscape for terrain-viewer.\n"
    "  --size N      a square map of N x N samples, 2..16383 (default 1024)\n"
    "  --width W     map width, 2..16383 samples\n"
    "  --height H    map height, 2..16384 samples\n"
    "  --seed S      landscape seed, a whole number 0..4294967295 (default 1)\n"
    "  --out DIR     folder to write into, created if missing (default .)\n"
    "  --help, --version\n"
    "Exit status: 0 done, 1 the files could not be written, 2 bad arguments.\n"};

ProgressBar* Bar = nullptr;

void ShowProgress(double fraction) {
    if (Bar != nullptr)
        Bar->Update(fraction);
}

// The tool's whole run; main adds the guards every tool has (RunTool).
int Run(int argc, char* argv[]) {
    long long width = 1024, height = 1024, seed = 1;
    bool sized = false, sidesGiven = false;
    std::string dir = ".";
    std::vector<Argument> arguments;
    const int parsed =
        ParseCommandLine(Gen, argc, argv, {"--size", "--width", "--height", "--seed", "--out"}, {}, false, &arguments);
    if (parsed >= 0)
        return parsed;
    for (const Argument& a : arguments) {
        if (a.name == "--out") {
            dir = a.value;
        } else if (a.name == "--seed") {
            if (!ParseWhole(a.value, 0, 4294967295ll, &seed) || a.value[0] == '-')
                return UsageError(Gen, "--seed wants a whole number 0..4294967295, not '" + a.value + "'");
        } else {
            // The loader's limits: rows of 32-bit pixels must fit SDL's 16-bit
            // pitch, so a map is at most 16383 wide (and 16384 high).
            const long long most = a.name == "--height" ? MaxMapHeight : MaxMapWidth;
            long long n = 0;
            if (!ParseWhole(a.value, 2, most, &n))
                return UsageError(Gen, a.name + " wants a whole number 2.." + std::to_string(most) + ", not '" +
                                           a.value + "'");
            if (a.name == "--size") {
                width = height = n;
                sized = true;
            } else {
                (a.name == "--width" ? width : height) = n;
                sidesGiven = true;
            }
        }
    }
    if (sized && sidesGiven)
        return UsageError(Gen, "give either --size or --width and --height");

    std::string error;
    if (!MakeFolders(dir, &error))
        return Failure(Gen, error);
    SetWork("a " + std::to_string(width) + " x " + std::to_string(height) + " landscape (it needs about " +
            std::to_string((LandscapeBytes(int(width), int(height)) + (1 << 20) - 1) >> 20) + " MB)");
    ProgressBar bar(Gen, "generating");
    Bar = &bar;
    const Landscape land = GenerateLandscape(int(width), int(height), uint32_t(seed), ShowProgress);
    bar.Finish();
    Bar = nullptr;
    const std::string heightPath = dir + "/Heightmap.png";
    const std::string colourPath = dir + "/Albedo.png";
    // The pair replaces an older pair only as a whole.
    if (!SavePNGSet({{heightPath, land.width, land.height, 1, land.heights.data()},
                     {colourPath, land.width, land.height, 3, land.colours.data()}},
                    &error))
        return Failure(Gen, error);
    std::printf("terrain-gen: wrote %s and %s (%lld x %lld, seed %lld)\n", heightPath.c_str(), colourPath.c_str(), width, height,
                seed);
    return 0;
}

}  // namespace

int main(int argc, char* argv[]) {
    return RunTool(Gen, Run, argc, argv);
}
