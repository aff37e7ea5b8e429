// Output safety: the paths checked, what a run makes tracked, and the signal
// handlers that remove it. The tracking lives in fixed slots of plain
// characters so that a signal handler can walk it with unlink and rmdir
// alone (nothing it calls allocates or takes a lock).
#include "output.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#ifdef _WIN32
#include <direct.h>
#include <io.h>
#include <windows.h>
#else
#include <time.h>
#include <unistd.h>
#endif

namespace {

constexpr size_t PathBytes = 4096;

// A slot: 0 free, 1 being filled or emptied, 2 holds a path.
struct Slot {
    std::atomic<int> state{0};
    char path[PathBytes];
};

Slot files[64];
Slot folders[32];

struct Series {
    std::atomic<int> state{0};
    char folder[PathBytes];
    char prefix[256];
    int digits = 5;
    std::atomic<long long> count{0};
} series;

std::atomic<long long> child{0};  // the helper program writing a tracked file
std::atomic<bool> stopping{false};  // a signal arrived: no new file may be started
char work[256];  // what the program is making, for the out-of-memory message

bool Take(Slot& slot, const std::string& path) {
    if (path.size() + 1 > PathBytes)
        return false;
    int expected = 0;
    if (!slot.state.compare_exchange_strong(expected, 1))
        return false;
    std::memcpy(slot.path, path.c_str(), path.size() + 1);
    slot.state.store(2);
    return true;
}

void Track(Slot* slots, size_t n, const std::string& path) {
    for (size_t i = 0; i < n; ++i)
        if (Take(slots[i], path))
            return;
}

void Untrack(Slot* slots, size_t n, const std::string& path) {
    for (size_t i = 0; i < n; ++i) {
        int expected = 2;
        if (slots[i].state.load() == 2 && path == slots[i].path && slots[i].state.compare_exchange_strong(expected, 1))
            slots[i].state.store(0);
    }
}

int RemoveFile(const char* path) {
#ifdef _WIN32
    return _unlink(path);
#else
    return unlink(path);
#endif
}

int RemoveFolder(const char* path) {
#ifdef _WIN32
    return _rmdir(path);
#else
    return rmdir(path);
#endif
}

// The series' file `index` into `name` (FOLDER/PREFIX then the digits and
// ".png"), written by hand: snprintf is not for signal handlers.
void SeriesName(long long index, char* name) {
    size_t n = 0;
    for (const char* p = series.folder; *p != '\0' && n < PathBytes - 300; ++p)
        name[n++] = *p;
    if (n > 0 && name[n - 1] != '/' && name[n - 1] != '\\')
        name[n++] = '/';
    for (const char* p = series.prefix; *p != '\0'; ++p)
        name[n++] = *p;
    char digits[24];
    int count = 0;
    do {
        digits[count++] = char('0' + index % 10);
        index /= 10;
    } while (index > 0 && count < 20);
    for (int pad = count; pad < series.digits && pad < 20; ++pad)
        name[n++] = '0';
    while (count > 0)
        name[n++] = digits[--count];
    for (const char* p = ".png"; *p != '\0'; ++p)
        name[n++] = *p;
    name[n] = '\0';
}

// Everything tracked removed; safe in a signal handler.
void RemoveTracked() {
    const long long helper = child.exchange(0);
    if (helper != 0) {
#ifdef _WIN32
        TerminateProcess(reinterpret_cast<HANDLE>(static_cast<intptr_t>(helper)), 1);
#else
        kill(pid_t(helper), SIGKILL);
#endif
    }
    // Slots stay as they are (a second pass may need them); only the files go.
    for (Slot& slot : files)
        if (slot.state.load() == 2)
            RemoveFile(slot.path);
    if (series.state.load() == 2) {
        char name[PathBytes];
        const long long count = series.count.load();
        for (long long i = 0; i < count; ++i) {
            SeriesName(i, name);
            RemoveFile(name);
        }
    }
    // Folders in reverse order of making: the deepest first. Only empty
    // ones go (rmdir refuses the others).
    for (size_t i = sizeof folders / sizeof folders[0]; i-- > 0;)
        if (folders[i].state.load() == 2)
            RemoveFolder(folders[i].path);
}

// On a signal the other threads go on running until the process ends: a
// writer may have tracked a file a moment before and create it just after
// the first pass. No new file starts once `stopping` is set, and a second
// pass a moment later removes what the first could not see yet.
void RemoveTrackedAndStop() {
    stopping.store(true);
    RemoveTracked();
#ifdef _WIN32
    Sleep(50);
#else
    const struct timespec moment = {0, 50 * 1000 * 1000};
    nanosleep(&moment, nullptr);
#endif
    RemoveTracked();
}

#ifdef _WIN32
BOOL WINAPI OnConsoleEvent(DWORD event) {
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT || event == CTRL_CLOSE_EVENT) {
        RemoveTrackedAndStop();
        ExitProcess(130);
    }
    return FALSE;
}
#else
void OnSignal(int number) {
    RemoveTrackedAndStop();
    _exit(128 + number);
}
#endif

const char* KindOf(unsigned mode) {
    if (S_ISDIR(mode))
        return "a folder";
#ifndef _WIN32
    if (S_ISFIFO(mode))
        return "a FIFO";
    if (S_ISSOCK(mode))
        return "a socket";
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return "a device";
#endif
    return "not a regular file";
}

}  // namespace

void GuardOutputs() {
#ifdef _WIN32
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
#else
    struct sigaction action = {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    signal(SIGXFSZ, SIG_IGN);  // a write past the size limit fails with EFBIG instead
#endif
}

bool ResolveOutput(const std::string& path, std::string* target, std::string* error) {
    std::string at = path;
#ifndef _WIN32
    for (int hops = 0; hops < 40; ++hops) {
        struct stat info;
        if (lstat(at.c_str(), &info) != 0) {
            if (errno == ENOENT) {  // a new file (or a link to where one will be)
                *target = at;
                return true;
            }
            *error = path + ": cannot check the output path: " + std::strerror(errno);
            return false;
        }
        if (!S_ISLNK(info.st_mode))
            break;
        // A link: its target, relative to the link's own folder.
        char text[PathBytes];
        const ssize_t n = readlink(at.c_str(), text, sizeof text - 1);
        if (n < 0) {
            *error = path + ": cannot read the link: " + std::strerror(errno);
            return false;
        }
        text[n] = '\0';
        const size_t slash = at.find_last_of('/');
        at = text[0] == '/' || slash == std::string::npos ? std::string(text) : at.substr(0, slash + 1) + text;
        if (hops == 39) {
            *error = path + ": too many symbolic links";
            return false;
        }
    }
#endif
    struct stat info;
    if (stat(at.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
        *error = path + ": " + KindOf(unsigned(info.st_mode)) + ", not a regular file: refusing to replace it";
        return false;
    }
    *target = at;
    return true;
}

bool CheckRegularInput(const std::string& path, std::string* error) {
    struct stat info;
    if (stat(path.c_str(), &info) != 0) {
        *error = path + (errno == ENOENT ? ": no such file" : ": cannot be read: " + std::string(std::strerror(errno)));
        return false;
    }
    if (!S_ISREG(info.st_mode)) {
        *error = path + ": " + KindOf(unsigned(info.st_mode)) + ", not a regular file";
        return false;
    }
    return true;
}

bool TrackFile(const std::string& path) {
    Track(files, sizeof files / sizeof files[0], path);
    if (!stopping.load())
        return true;
    UntrackFile(path);  // too late: the run is ending
    return false;
}

void UntrackFile(const std::string& path) {
    Untrack(files, sizeof files / sizeof files[0], path);
}

void TrackSeries(const std::string& folder, const std::string& prefix, int digits) {
    int expected = 0;
    if (folder.size() + 1 > PathBytes - 300 || prefix.size() + 1 > sizeof series.prefix ||
        !series.state.compare_exchange_strong(expected, 1))
        return;
    std::memcpy(series.folder, folder.c_str(), folder.size() + 1);
    std::memcpy(series.prefix, prefix.c_str(), prefix.size() + 1);
    series.digits = digits;
    series.count.store(0);
    series.state.store(2);
}

void SeriesWritten(long long count) {
    series.count.store(count);
}

void TrackChild(long long process) {
    child.store(process);
}

void TrackFolder(const std::string& path) {
    Track(folders, sizeof folders / sizeof folders[0], path);
}

void RemoveUnfinished() {
    RemoveTracked();
    KeepOutputs();  // the slots, now that their files are gone
}

void KeepOutputs() {
    for (Slot& slot : files) {
        int expected = 2;
        if (slot.state.compare_exchange_strong(expected, 1))
            slot.state.store(0);
    }
    for (Slot& slot : folders) {
        int expected = 2;
        if (slot.state.compare_exchange_strong(expected, 1))
            slot.state.store(0);
    }
    int expected = 2;
    if (series.state.compare_exchange_strong(expected, 1))
        series.state.store(0);
}

void SetWork(const std::string& what) {
    std::snprintf(work, sizeof work, "%s", what.c_str());
}

int OutOfMemory(const char* tool) {
    RemoveUnfinished();
    std::fprintf(stderr, "%s: out of memory%s%s\n", tool, work[0] != '\0' ? " making " : "", work);
    return 1;
}
