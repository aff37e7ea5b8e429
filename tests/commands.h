// Helpers for the tests that run the programs as users do (Linux only):
// a shell command's status and output, and quoting for the shell.
#pragma once

#include <string>

struct Result {
    int status;          // exit status, or 128 + the signal that ended it
    std::string output;  // standard output and error together
};

// Runs the command through /bin/sh with stderr joined to stdout.
Result RunCommand(const std::string& command);

// Single-quotes a path for the shell (the tests' paths hold no quote).
std::string Quote(const std::string& s);
