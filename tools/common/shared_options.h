// The options terrain-render and terrain-fly share (--size, --sky, --haze,
// --far, --projection): each one's name, value, help entry, reading and
// message on a bad value, written once here so that the two tools cannot
// drift apart. What differs between the tools (their defaults, the least
// frame size) travels in SharedDefaults.
#pragma once

#include "cli.h"
#include "sky.h"

#include <string>

// Each tool's defaults as its help states them, and its least frame size.
struct SharedDefaults {
    int leastWidth, leastHeight;
    const char* size;
    const char* sky;
    const char* haze;
    const char* reach;  // --far ("far" is a macro in windows.h)
    const char* projection;
};
extern const SharedDefaults RenderDefaults, FlyDefaults;

// The shared options' names, in the order their help entries come.
extern const char* const SharedOptionNames[5];

// Where a tool keeps what these options set; each holds the tool's default
// until an option replaces it.
struct SharedValues {
    long long* width;
    long long* height;
    Sky* sky;
    bool* hazeOn;  // false after --haze none
    Haze* haze;
    double* reach;  // --far
    bool* byDepth;  // --projection depth
};

// The help entries of the shared options with a tool's defaults, one line
// each wrapped at 92 columns, descriptions from column 21 as the tools'
// other entries.
std::string SharedOptionsHelp(const SharedDefaults& defaults);

// One help entry: "  NAME VALUE" and the text, wrapped as above.
std::string HelpEntry(const std::string& option, const std::string& text);

// True when the argument is one of the shared options; its value then goes
// to *values, or *error says why it cannot ("--sky wants ..., not 'x'"),
// the message the tool reports as a usage error.
bool TakeSharedOption(const Argument& argument, const SharedDefaults& defaults, const SharedValues& values,
                      std::string* error);

// --exaggeration E: the fine heights' vertical scale, the same in both tools.
extern const char* const ExaggerationOption;
std::string ExaggerationHelp(const std::string& when);
// Reads E (0.5..10) into *exaggeration, or false with the usage error.
bool TakeExaggeration(const std::string& value, double* exaggeration, std::string* error);
