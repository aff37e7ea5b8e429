// Command-line conventions shared by the tools: parsing, messages, progress.
#include "cli.h"

#include "output.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>

#ifdef _WIN32
#include <direct.h>
#include <io.h>
#else
#include <unistd.h>
#endif

#ifndef TERRAIN_VERSION
#error "TERRAIN_VERSION comes from CMake's project version"
#endif

namespace {

bool Listed(const std::vector<std::string>& names, const std::string& name) {
    for (const std::string& n : names)
        if (n == name)
            return true;
    return false;
}

}  // namespace

int ParseCommandLine(const Tool& tool, int argc, char** argv, const std::vector<std::string>& valued,
                     const std::vector<std::string>& flags, bool operands, std::vector<Argument>* arguments) {
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (optionsEnded || arg.size() < 2 || arg[0] != '-' || (arg[1] != '-' && arg != "-h")) {
            if (!operands)
                return UsageError(tool, "unexpected argument '" + arg + "'");
            if (arg.empty())
                return UsageError(tool, "an empty argument names no file");
            arguments->push_back({"", arg});
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        if (arg == "--help" || arg == "-h") {
            std::fputs(tool.usage, stdout);
            return 0;
        }
        if (arg == "--version") {
            std::printf("%s %s\n", tool.name, TERRAIN_VERSION);
            return 0;
        }
        const size_t equals = arg.find('=');
        const std::string name = arg.substr(0, equals);
        if (Listed(flags, name)) {
            if (equals != std::string::npos)
                return UsageError(tool, name + " takes no value");
            arguments->push_back({name, ""});
        } else if (Listed(valued, name)) {
            if (equals != std::string::npos) {
                arguments->push_back({name, arg.substr(equals + 1)});
            } else if (i + 1 < argc) {
                arguments->push_back({name, argv[++i]});
            } else {
                return UsageError(tool, name + " needs a value");
            }
            // An empty value names no file and no number: never a default in disguise.
            if (arguments->back().value.empty())
                return UsageError(tool, name + " needs a value, not an empty one");
        } else {
            return UsageError(tool, "unknown argument '" + arg + "'");
        }
    }
    return -1;
}

const char* ProjectVersion() {
    return TERRAIN_VERSION;
}

namespace {

const Tool* running = nullptr;
std::terminate_handler otherwise = nullptr;  // the runtime's own: what it says of other exceptions

// An exception no one catches ends the program here, on whichever thread it
// was thrown: memory running out on a library's worker thread (GDAL's
// warper) is the documented message and status 1, not an abort.
void OnTerminate() {
    if (const std::exception_ptr thrown = std::current_exception()) {
        try {
            std::rethrow_exception(thrown);
        } catch (const std::bad_alloc&) {
            EndOutOfMemory(running != nullptr ? running->name : "terrain");
        } catch (...) {
        }
    }
    if (otherwise != nullptr)
        otherwise();
    std::abort();
}

}  // namespace

int RunTool(const Tool& tool, int (*run)(int, char**), int argc, char** argv) {
    GuardOutputs();
    running = &tool;
    otherwise = std::set_terminate(OnTerminate);
    try {
        return run(argc, argv);
    } catch (const std::bad_alloc&) {
        return OutOfMemory(tool.name);
    } catch (const std::exception& e) {
        // A library's exception nothing caught (GDAL's and PROJ's C++
        // throw): a message and a failure, never an abort.
        return Failure(tool, std::string("stopped by an error nothing handled: ") + e.what());
    }
}

int UsageError(const Tool& tool, const std::string& message) {
    std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", tool.name, message.c_str(), tool.name);
    return 2;
}

int Failure(const Tool& tool, const std::string& message) {
    RemoveUnfinished();  // a failed run leaves nothing half-made behind
    std::fprintf(stderr, "%s: %s\n", tool.name, message.c_str());
    return 1;
}

bool ParseWhole(const std::string& text, long long lo, long long hi, long long* value) {
    if (text.empty() || !(text[0] == '-' || (text[0] >= '0' && text[0] <= '9')))
        return false;
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || v < lo || v > hi)
        return false;
    *value = v;
    return true;
}

bool ParseNumbers(const std::string& text, int count, double* values) {
    const char* p = text.c_str();
    for (int i = 0; i < count; ++i) {
        char* end = nullptr;
        const double v = std::strtod(p, &end);
        if (end == p || !std::isfinite(v))
            return false;
        values[i] = v;
        p = end;
        if (i + 1 < count) {
            if (*p != ',')
                return false;
            ++p;
        }
    }
    return *p == '\0';
}

bool IsTerminal(FILE* stream) {
#ifdef _WIN32
    return _isatty(_fileno(stream)) != 0;
#else
    return isatty(fileno(stream)) != 0;
#endif
}

double NowSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

namespace {

// Seconds a run lasts before its progress bar appears: 1, or what
// TERRAIN_PROGRESS_AFTER says (0 to 60; anything else is ignored).
double ProgressDelay() {
    const char* text = std::getenv("TERRAIN_PROGRESS_AFTER");
    if (text == nullptr || *text == '\0')
        return 1.0;
    char* end = nullptr;
    const double seconds = std::strtod(text, &end);
    return *end == '\0' && seconds >= 0 && seconds <= 60 ? seconds : 1.0;
}

}  // namespace

ProgressBar::ProgressBar(const Tool& tool, const char* label)
    : tool_(tool), label_(label), terminal_(IsTerminal(stderr)), started_(NowSeconds()), after_(ProgressDelay()) {}

ProgressBar::~ProgressBar() {
    Finish();
}

void (*ProgressBar::Watcher)(const char*, double, const std::string&) = nullptr;

void ProgressBar::Update(double fraction, const std::string& note) {
    std::lock_guard<std::mutex> hold(lock_);
    if (Watcher != nullptr && (fraction >= 1 || NowSeconds() - lastWatched_ >= 0.1)) {
        lastWatched_ = NowSeconds();
        Watcher(label_, std::min(1.0, std::max(0.0, fraction)), note);
    }
    if (!terminal_ || (!drawn_ && NowSeconds() - started_ < after_))
        return;
    fraction = std::min(1.0, std::max(0.0, fraction));
    // Redrawn at most ten times a second (and always at the end).
    const double now = NowSeconds();
    if (drawn_ && fraction < 1 && now - lastDrawn_ < 0.1)
        return;
    lastDrawn_ = now;
    const int width = 30;
    const int done = int(fraction * width);
    std::string bar(size_t(done), '#');
    bar.resize(size_t(width), ' ');
    // \r returns to the line's start; \033[K clears what a longer line left.
    std::fprintf(stderr, "\r%s: %s [%s] %3d%%%s%s\033[K", tool_.name, label_, bar.c_str(), int(fraction * 100),
                 note.empty() ? "" : "  ", note.c_str());
    std::fflush(stderr);
    drawn_ = true;
}

void ProgressBar::Finish() {
    std::lock_guard<std::mutex> hold(lock_);
    if (drawn_)
        std::fputc('\n', stderr);
    drawn_ = false;
    terminal_ = false;
}

bool MakeFolders(const std::string& path, std::string* error) {
    struct stat info;
    if (stat(path.c_str(), &info) == 0) {
        if (S_ISDIR(info.st_mode))
            return true;
        *error = path + ": not a folder";
        return false;
    }
    const size_t slash = path.find_last_of("/\\");
    if (slash != std::string::npos && slash > 0 && !MakeFolders(path.substr(0, slash), error))
        return false;
#ifdef _WIN32
    const int made = _mkdir(path.c_str());
#else
    const int made = mkdir(path.c_str(), 0777);
#endif
    if (made != 0) {
        const int reason = errno;
        if (stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
            return true;  // made meanwhile, or a drive's root
        *error = path + ": cannot create folder: " + std::strerror(reason);
        return false;
    }
    TrackFolder(path);  // removed again if the run fails while it is empty
    return true;
}
