// Output safety: the paths checked, what a run makes tracked, and the signal
// handlers that remove it. The tracking lives in lists of plain characters
// that only grow, so that a signal handler can walk them with unlink and
// rmdir alone (nothing it calls allocates or takes a lock).
#include "output.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <algorithm>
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

// A tracked path: 0 free, 1 being filled or emptied, 2 holds a path. Nodes
// are made outside any signal handler and never freed, so that a handler can
// walk the list with plain loads; there is no fixed number of them and no
// fixed length of path.
struct Node {
    std::atomic<int> state{0};
    char* path = nullptr;
    size_t capacity = 0;
    Node* next = nullptr;
};

std::atomic<Node*> files{nullptr};
std::atomic<Node*> folders{nullptr};  // newest first: the deepest folder first

struct Series {
    std::atomic<int> state{0};
    char* folder = nullptr;  // heap copies, made before the series is published
    char* prefix = nullptr;
    char* name = nullptr;    // room for one frame's name, for the handler
    int digits = 5;
    std::atomic<long long> count{0};
} series;

std::atomic<long long> child{0};  // the helper program writing a tracked file
std::atomic<bool> stopping{false};  // a signal arrived: no new file may be started
char work[256];  // what the program is making, for the out-of-memory message

char* CopyOf(const std::string& text) {
    char* copy = new char[text.size() + 1];
    std::memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

// A free node that can hold `path` is reused (files only: folders keep the
// order they were made in); otherwise a new one goes to the front.
void Track(std::atomic<Node*>& list, const std::string& path, bool reuse) {
    if (reuse)
        for (Node* node = list.load(); node != nullptr; node = node->next) {
            int expected = 0;
            if (node->capacity > path.size() && node->state.compare_exchange_strong(expected, 1)) {
                std::memcpy(node->path, path.c_str(), path.size() + 1);
                node->state.store(2);
                return;
            }
        }
    Node* node = new Node;
    node->capacity = std::max<size_t>(path.size() + 1, 256);
    node->path = new char[node->capacity];
    std::memcpy(node->path, path.c_str(), path.size() + 1);
    node->state.store(2);
    node->next = list.load();
    while (!list.compare_exchange_weak(node->next, node)) {
    }
}

void Untrack(std::atomic<Node*>& list, const std::string& path) {
    for (Node* node = list.load(); node != nullptr; node = node->next) {
        int expected = 2;
        if (node->state.load() == 2 && path == node->path && node->state.compare_exchange_strong(expected, 1))
            node->state.store(0);
    }
}

void ForgetAll(std::atomic<Node*>& list) {
    for (Node* node = list.load(); node != nullptr; node = node->next) {
        int expected = 2;
        if (node->state.compare_exchange_strong(expected, 1))
            node->state.store(0);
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
// ".png"), written by hand: snprintf is not for signal handlers. `name` was
// sized for the longest when the series was tracked.
void SeriesName(long long index, char* name) {
    size_t n = 0;
    for (const char* p = series.folder; *p != '\0'; ++p)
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
    // Nodes stay as they are (a second pass may need them); only the files go.
    for (Node* node = files.load(); node != nullptr; node = node->next)
        if (node->state.load() == 2)
            RemoveFile(node->path);
    if (series.state.load() == 2) {
        const long long count = series.count.load();
        for (long long i = 0; i < count; ++i) {
            SeriesName(i, series.name);
            RemoveFile(series.name);
        }
    }
    // Folders in reverse order of making: the deepest first. Only empty
    // ones go (rmdir refuses the others).
    for (Node* node = folders.load(); node != nullptr; node = node->next)
        if (node->state.load() == 2)
            RemoveFolder(node->path);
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
    sigaction(SIGHUP, &action, nullptr);  // the terminal closed: as SIGTERM, status 129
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

bool SameFile(const std::string& a, const std::string& b) {
    if (a == b)
        return true;
#ifdef _WIN32
    // No inode numbers here: the full paths, without regard to case (as the
    // file system sees names).
    char fullA[PathBytes], fullB[PathBytes];
    if (_fullpath(fullA, a.c_str(), sizeof fullA) == nullptr || _fullpath(fullB, b.c_str(), sizeof fullB) == nullptr)
        return false;
    return _stricmp(fullA, fullB) == 0;
#else
    struct stat sa, sb;
    if (stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0)
        return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    // Not both there yet: the same name in the same folder is the same file.
    const auto split = [](const std::string& path, std::string* folder, std::string* name) {
        const size_t slash = path.find_last_of("/\\");
        *folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
        *name = slash == std::string::npos ? path : path.substr(slash + 1);
    };
    std::string fa, na, fb, nb;
    split(a, &fa, &na);
    split(b, &fb, &nb);
    return na == nb && stat(fa.c_str(), &sa) == 0 && stat(fb.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
#endif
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

bool RemoveStaleFile(const std::string& path) {
#ifdef _WIN32
    struct _stat64 info;
    return _stat64(path.c_str(), &info) == 0 && (info.st_mode & _S_IFREG) != 0 && std::remove(path.c_str()) == 0;
#else
    struct stat info;
    return lstat(path.c_str(), &info) == 0 && (S_ISREG(info.st_mode) || S_ISLNK(info.st_mode)) &&
           std::remove(path.c_str()) == 0;
#endif
}

bool TrackFile(const std::string& path) {
    Track(files, path, true);
    if (!stopping.load())
        return true;
    UntrackFile(path);  // too late: the run is ending
    return false;
}

void UntrackFile(const std::string& path) {
    Untrack(files, path);
}

void TrackSeries(const std::string& folder, const std::string& prefix, int digits) {
    int expected = 0;
    if (!series.state.compare_exchange_strong(expected, 1))
        return;
    delete[] series.folder;
    delete[] series.prefix;
    delete[] series.name;
    series.folder = CopyOf(folder);
    series.prefix = CopyOf(prefix);
    series.name = new char[folder.size() + prefix.size() + 48];  // '/', 20 digits, ".png"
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
    Track(folders, path, false);
}

void RemoveUnfinished() {
    RemoveTracked();
    KeepOutputs();  // the slots, now that their files are gone
}

void KeepOutputs() {
    ForgetAll(files);
    ForgetAll(folders);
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

void EndOutOfMemory(const char* tool) {
    RemoveTrackedAndStop();  // the other threads go on until the end: as on a signal
    std::fprintf(stderr, "%s: out of memory%s%s\n", tool, work[0] != '\0' ? " making " : "", work);
    std::fflush(stderr);
    _exit(1);
}
