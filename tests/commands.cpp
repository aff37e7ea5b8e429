// Running programs from the tests.
#include "commands.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>

Result RunCommand(const std::string& command) {
    // The status stays -1 if popen fails, which no command that ran can give.
    Result run{-1, ""};
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr)
        return run;
    std::array<char, 4096> buffer;
    size_t n;
    // Drains the pipe to its end before pclose waits, so a command with much output cannot block
    // on a full pipe.
    while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
        run.output.append(buffer.data(), n);
    const int status = pclose(pipe);
    // Death by signal 9 gives 137, as shells report it.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}

std::string Quote(const std::string& s) {
    return "'" + s + "'";
}

#ifdef TERRAIN_GEN
const TempDir& SampleMaps() {
    static TempDir dir;
    static bool made = false;
    if (!made) {
        const Result run = RunCommand(std::string(TERRAIN_GEN) + " --size 640 --seed 5 --out " + Quote(dir.path()));
        // A failure does not return here, so later calls skip the generator too.
        EXPECT_EQ(run.status, 0) << run.output;
        made = true;
    }
    return dir;
}
#endif
