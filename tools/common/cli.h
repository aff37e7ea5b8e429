// Command-line conventions shared by the tools: options written as
// "--name value" or "--name=value", --help (usage on stdout, status 0) and
// --version (the project's version on stdout, status 0), usage errors
// (status 2) and failures (status 1) as one line on stderr that starts with
// the program's name, and a progress bar on stderr for long work when stderr
// is a terminal.
#pragma once

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

struct Tool {
    const char* name;   // the program's name, first word of every message
    const char* usage;  // the --help text
};

// One argument: an option with its value (empty for a flag), or an operand
// (empty name) such as an input file.
struct Argument {
    std::string name;
    std::string value;
};

// Splits argv into arguments. Options in `valued` take a value (never an
// empty one), those in `flags` take none; operands (never empty) are allowed
// only when `operands` is true, and "--" ends the options. Returns -1 when the program should go on, otherwise
// the status to exit with at once: 0 after printing --help or --version, 2
// after reporting a usage error.
int ParseCommandLine(const Tool& tool, int argc, char** argv, const std::vector<std::string>& valued,
                     const std::vector<std::string>& flags, bool operands, std::vector<Argument>* arguments);

// Every tool's main: GuardOutputs (see output.h), then run(argc, argv), with
// running out of memory reported as a message and status 1, on any thread
// (std::bad_alloc uncaught on another thread ends the program with the same
// message through EndOutOfMemory).
int RunTool(const Tool& tool, int (*run)(int, char**), int argc, char** argv);

// The project's version, as every tool's --version prints it ("1.2.0").
const char* ProjectVersion();

// "NAME: message" and a pointer to --help on stderr; returns 2.
int UsageError(const Tool& tool, const std::string& message);
// "NAME: message" on stderr, after removing what the run was making (see
// output.h); returns 1.
int Failure(const Tool& tool, const std::string& message);

// Whole number from text, all of it, within lo..hi.
bool ParseWhole(const std::string& text, long long lo, long long hi, long long* value);
// Comma-separated finite numbers, exactly `count` of them.
bool ParseNumbers(const std::string& text, int count, double* values);

// True when the stream is a terminal (progress is shown only there).
bool IsTerminal(FILE* stream);

// A progress bar redrawn in place on stderr: "NAME: LABEL [####    ]  42%"
// and an optional note after it. Shown only when stderr is a terminal, and
// only once the work has lasted about a second (TERRAIN_PROGRESS_AFTER
// seconds when that is set, 0 to 60), so that quick runs and redirected
// output stay quiet. Finish() ends the line if one was drawn.
// Update may be called from any thread (GDAL reports from its workers).
class ProgressBar {
public:
    // Where set (the page's place module sets it), every update is also
    // handed here, terminal or not, at most ten times a second: the label,
    // the fraction done and the note.
    static void (*Watcher)(const char* label, double fraction, const std::string& note);

    ProgressBar(const Tool& tool, const char* label);
    ~ProgressBar();
    void Update(double fraction, const std::string& note = "");
    void Finish();

private:
    const Tool& tool_;
    const char* label_;
    bool terminal_;
    bool drawn_ = false;
    double started_;
    double after_;  // seconds before the bar first appears
    double lastDrawn_ = 0;
    double lastWatched_ = -1;
    std::mutex lock_;
};

// Seconds on a steady clock, for progress and timing.
double NowSeconds();

// Creates a folder and any missing parents; true if it exists afterwards.
// On failure *error names the folder and the reason. The folders it makes
// are removed again if the run fails while they are empty.
bool MakeFolders(const std::string& path, std::string* error);
