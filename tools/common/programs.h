// Starting and waiting for other programs, for every tool: a program
// started with a pipe to its standard input or from its standard output and
// no shell between (POSIX posix_spawn, Windows CreateProcess with arguments
// quoted as the C runtime parses them back), waited for, fed, read; and
// finding a program on PATH.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/types.h>
#endif

// A started program and our end of its pipe.
struct Child {
#ifdef _WIN32
    HANDLE process = nullptr;
    HANDLE pipe = nullptr;  // our end
#else
    pid_t pid = -1;
    int pipe = -1;  // our end
#endif
};

// Starts `program` (a path) with `args` (args[0] its name as it sees it);
// `feed` true: we write its standard input, false: we read its standard
// output. Its standard error goes to the file `errors` when one is named
// (ours otherwise). False with the reason in *reason.
bool StartChild(const std::string& program, const std::vector<std::string>& args, bool feed, Child* child,
                std::string* reason, const std::string& errors = "");

// Writes `size` bytes to the standard input of a child started with `feed`;
// false when it stopped taking them (ended, or closed its input).
bool FeedChild(Child* child, const void* data, size_t size);

// Closes our end of the pipe and waits for the program: true when it ended
// with status 0 (and when nothing was started).
bool WaitChild(Child* child);

// The started program as TrackChild (output.h) takes it: its pid, or its
// process HANDLE on Windows.
long long ChildToTrack(const Child& child);

// Runs a program and returns what it wrote on standard output; false when
// it could not start or ended with a non-zero status.
bool RunAndRead(const std::string& program, const std::vector<std::string>& args, std::string* output);

// The program's file name found in a folder of PATH, as a full path, or ""
// when there is none (on POSIX it must be executable).
std::string FindProgram(const std::string& name);

// A path as an absolute one (relative to the working folder).
std::string AbsolutePath(const std::string& path);
