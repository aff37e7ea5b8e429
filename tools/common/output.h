// What keeps every tool's output whole or absent, whatever happens to the
// run: output paths checked before anything is written (links followed to
// their target, special files refused), the files and folders a run is
// making tracked so that a failure, Ctrl-C or SIGTERM removes them, a file
// size limit reported as a failed write instead of killing the program, and
// input files checked so that a FIFO or a device never blocks a tool.
#pragma once

#include <string>

// Called first in every tool's main: SIGINT, SIGTERM and SIGHUP (and the
// console's Ctrl-C on Windows) remove what the run was making (tracked
// files, the frames of a tracked series, folders it made that are empty
// again) and end the program with status 130, 143 or 129; SIGXFSZ is ignored, so a write past
// `ulimit -f` fails with EFBIG and is reported like any other.
void GuardOutputs();

// The file an output path stands for: a symbolic link's final target (so that
// writing replaces the target and keeps the link), or the path itself. False
// with "PATH: reason" in *error when it exists and is not a regular file (a
// folder, device, FIFO or socket), which no tool replaces.
bool ResolveOutput(const std::string& path, std::string* target, std::string* error);

// Whether two resolved output targets (from ResolveOutput) are one file:
// the same path, the same existing file under two names (a hard link), or
// the same name in one folder reached two ways. Two outputs of one run must
// never be one file: the second would overwrite the first.
bool SameFile(const std::string& a, const std::string& b);

// Checks an input before it is opened: it exists and is a regular file (a
// FIFO or device would block or never end). False with "PATH: reason".
bool CheckRegularInput(const std::string& path, std::string* error);

// Files being made: removed if the run is interrupted (and by
// RemoveUnfinished), however many and however long their paths. TrackFile
// is called before the file is created,
// and returns false once a signal is ending the run (then create nothing).
bool TrackFile(const std::string& path);
void UntrackFile(const std::string& path);
// One series of numbered files being made, FOLDER/PREFIXnnnnn.png with
// `digits` digits from 0: the first `count` are removed if the run fails or
// is interrupted.
void TrackSeries(const std::string& folder, const std::string& prefix, int digits);
void SeriesWritten(long long count);
// A helper program writing one of the tracked files (ffmpeg): stopped
// before the files are removed, so that it writes nothing more. `process` is
// its pid (a process HANDLE on Windows); 0 forgets it.
void TrackChild(long long process);

// Removes a file (or a symbolic link) an earlier run left at path that no
// longer belongs there; a folder or anything else of that name is left alone.
// True when one was removed.
bool RemoveStaleFile(const std::string& path);

// Folders this run made (MakeFolders tells): removed again, deepest first, if
// the run fails or is interrupted and they are empty by then.
void TrackFolder(const std::string& path);

// After a failure: removes what is tracked (files, the series, empty folders
// made by the run) and forgets it.
void RemoveUnfinished();
// After success: forgets everything tracked, keeping it.
void KeepOutputs();

// What the program is making, for the message when memory runs out ("a 16383
// x 16383 landscape"). The tools catch std::bad_alloc in main and report it
// with OutOfMemory (status 1, after RemoveUnfinished).
void SetWork(const std::string& what);
int OutOfMemory(const char* tool);
// The same from a thread other than main's (a library's worker that ran out
// of memory, where nothing catches): what the run was making removed as a
// signal would, the message, and the program ended at once with status 1.
[[noreturn]] void EndOutOfMemory(const char* tool);
