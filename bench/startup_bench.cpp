// Start-up benchmark: loading a 4096 x 4096 height and colour map pair and
// building the map arrays, as the viewer does before its first frame. Also
// reports the process's peak memory.
#include "landscape.h"
#include "map.h"
#include "png_writer.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace {

std::string Folder() {
    static std::string dir;
    if (dir.empty()) {
        char pattern[] = "/tmp/terrain-bench-XXXXXX";
        dir = mkdtemp(pattern);
        const Landscape land = GenerateLandscape(4096, 4096, 1);
        std::string error;
        if (!SavePNG((dir + "/Heightmap.png").c_str(), 4096, 4096, 1, land.heights.data(), &error) ||
            !SavePNG((dir + "/Albedo.png").c_str(), 4096, 4096, 3, land.colours.data(), &error))
            std::fprintf(stderr, "%s\n", error.c_str());
    }
    return dir;
}

void StartUp4096(benchmark::State& state) {
    const std::string dir = Folder();
    const std::string h = dir + "/Heightmap.png", c = dir + "/Albedo.png";
    for (auto _ : state) {
        std::string error;
        if (!LoadMaps(h.c_str(), c.c_str(), &error))
            state.SkipWithError(error.c_str());
    }
    rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    state.counters["peak_MB"] = double(usage.ru_maxrss) / 1024.0;
}
BENCHMARK(StartUp4096)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
