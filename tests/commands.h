// Helpers for the tests that run the programs as users do (Linux only):
// a shell command's status and output, quoting for the shell, and a sample
// map made by terrain-gen.
#pragma once

#include "support.h"

#include <string>

struct Result {
    int status;          // exit status, or 128 + the signal that ended it
    std::string output;  // standard output and error together
};

// Runs the command through /bin/sh with stderr joined to stdout.
Result RunCommand(const std::string& command);

// Single-quotes a path for the shell (the tests' paths hold no quote).
std::string Quote(const std::string& s);

#ifdef TERRAIN_GEN
// A 640 x 640 sample map (seed 5) that terrain-gen makes on first use, shared
// by the tests of one program; the folder lives until the program ends.
const TempDir& SampleMaps();
#endif
