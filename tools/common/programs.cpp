// Other programs started, fed, read and waited for: see programs.h.
#include "programs.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#ifndef _WIN32
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
// Starts another program with one pipe attached, moves bytes through that pipe and collects the
// exit status, with one branch for Windows and one for POSIX. A Child goes through the calls in
// order: StartChild fills it, FeedChild writes to it or the loop in RunAndRead reads from it, and
// WaitChild closes the pipe and collects the process. A successful StartChild needs its WaitChild,
// which releases both. FindProgram and AbsolutePath stand apart and only work out paths.
extern char** environ;
#endif

namespace {

#ifdef _WIN32
// One argument quoted as CommandLineToArgvW and the C runtime parse it back.
std::string QuoteWindowsArgument(const std::string& arg) {
    if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos)
        return arg;
    std::string quoted = "\"";
    for (size_t i = 0;; ++i) {
        size_t backslashes = 0;
        while (i < arg.size() && arg[i] == '\\')
            ++i, ++backslashes;
        if (i == arg.size()) {
            quoted.append(backslashes * 2, '\\');
            break;
        }
        // Before a quote inside the argument n backslashes become 2n + 1, the last one escaping
        // the quote: a\"b gives a\\\"b within the outer quotes.
        if (arg[i] == '"')
            quoted.append(backslashes * 2 + 1, '\\');
        else
            quoted.append(backslashes, '\\');
        quoted.push_back(arg[i]);
    }
    return quoted + "\"";
}
#endif

}  // namespace

std::string AbsolutePath(const std::string& path) {
#ifdef _WIN32
    char full[4096];
    return _fullpath(full, path.c_str(), sizeof full) != nullptr ? std::string(full) : path;
#else
    if (!path.empty() && path[0] == '/')
        return path;
    char here[4096];
    // Joined but not tidied: ../x in /home/w gives /home/w/../x, whereas _fullpath resolves such
    // parts. If the working folder cannot be had, the path comes back unchanged.
    return getcwd(here, sizeof here) != nullptr ? std::string(here) + "/" + path : path;
#endif
}


bool StartChild(const std::string& program, const std::vector<std::string>& args, bool feed, Child* child,
                std::string* reason, const std::string& errors) {
#ifdef _WIN32
    std::string commandLine;
    for (const std::string& arg : args)
        commandLine += (commandLine.empty() ? "" : " ") + QuoteWindowsArgument(arg);
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &inherit, feed ? 1 << 20 : 0)) {
        *reason = "cannot make a pipe";
        return false;
    }
    HANDLE ours = feed ? writeEnd : readEnd, theirs = feed ? readEnd : writeEnd;
    // CreatePipe made both ends inheritable. Were our write end inherited, a fed child would
    // itself hold its input open and never see it end.
    SetHandleInformation(ours, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = feed ? theirs : GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = feed ? GetStdHandle(STD_OUTPUT_HANDLE) : theirs;
    HANDLE errorFile = errors.empty() ? INVALID_HANDLE_VALUE
                                      : CreateFileA(errors.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                                                    CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    startup.hStdError = errorFile != INVALID_HANDLE_VALUE ? errorFile : GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION process = {};
    std::vector<char> line(commandLine.begin(), commandLine.end());
    line.push_back('\0');
    const bool started = CreateProcessA(program.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                                        &startup, &process) != 0;
    // A started child has its own copy by now. Left open here, a write end would keep our reads
    // from ever reaching the end of the output.
    CloseHandle(theirs);
    if (errorFile != INVALID_HANDLE_VALUE)
        CloseHandle(errorFile);
    if (!started) {
        CloseHandle(ours);
        *reason = "error " + std::to_string(GetLastError());
        return false;
    }
    CloseHandle(process.hThread);
    child->process = process.hProcess;
    child->pipe = ours;
#else
    int ends[2];
    if (pipe(ends) != 0) {
        *reason = std::string("cannot make a pipe: ") + std::strerror(errno);
        return false;
    }
    const int ours = feed ? ends[1] : ends[0], theirs = feed ? ends[0] : ends[1];
    fcntl(ours, F_SETFD, FD_CLOEXEC);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, theirs, feed ? 0 : 1);
    posix_spawn_file_actions_addclose(&actions, theirs);
    if (!errors.empty())
        posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // The pointers borrow the strings in args, which outlive the spawn; the list must end in a
    // null pointer.
    std::vector<char*> argv;
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(theirs);
    if (spawned != 0) {
        close(ours);
        *reason = std::strerror(spawned);
        return false;
    }
    child->pid = pid;
    child->pipe = ours;
#endif
    return true;
}

bool WaitChild(Child* child) {
#ifdef _WIN32
    if (child->process == nullptr)
        return true;
    // Closing comes before waiting: a fed child that reads to the end of its input exits only once
    // this end is gone, so the other order could wait forever.
    CloseHandle(child->pipe);
    WaitForSingleObject(child->process, INFINITE);
    DWORD code = 1;
    GetExitCodeProcess(child->process, &code);
    CloseHandle(child->process);
    child->process = nullptr;
    return code == 0;
#else
    if (child->pid < 0)
        return true;
    close(child->pipe);
    int status = 0;
    while (waitpid(child->pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Marks the child as collected, so that a second call returns true at once and does not close
    // a descriptor number that may since belong to another file.
    child->pid = -1;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
#endif
}

bool RunAndRead(const std::string& program, const std::vector<std::string>& args, std::string* output) {
    output->clear();
    Child child;
    std::string reason;
    if (!StartChild(program, args, false, &child, &reason))
        return false;
    char buffer[4096];
    for (;;) {
#ifdef _WIN32
        DWORD got = 0;
        // Once the child's end is closed and the pipe is empty, ReadFile fails with a broken pipe,
        // so a failure is the usual way out of this loop.
        if (!ReadFile(child.pipe, buffer, sizeof buffer, &got, nullptr) || got == 0)
            break;
#else
        const ssize_t got = read(child.pipe, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
#endif
        output->append(buffer, size_t(got));
    }
    // Waiting comes after the reading because a child blocked on a full pipe would never exit. A
    // false result still leaves what was read in *output.
    return WaitChild(&child);
}

bool FeedChild(Child* child, const void* data, size_t size) {
    const char* bytes = static_cast<const char*>(data);
    size_t left = size;
    while (left > 0) {
#ifdef _WIN32
        DWORD done = 0;
        // WriteFile takes a 32-bit count, so larger data goes in pieces of at most 1 GiB: 2.5 GiB
        // as 1, 1 and 0.5 when each write completes.
        const DWORD chunk = left > (1u << 30) ? (1u << 30) : DWORD(left);
        if (!WriteFile(child->pipe, bytes, chunk, &done, nullptr) || done == 0)
            return false;
#else
        const ssize_t done = write(child->pipe, bytes, left);
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0)
            return false;
#endif
        bytes += done;
        left -= size_t(done);
    }
    return true;
}

long long ChildToTrack(const Child& child) {
#ifdef _WIN32
    return static_cast<long long>(reinterpret_cast<intptr_t>(child.process));
#else
    return child.pid;
#endif
}

std::string FindProgram(const std::string& program) {
    const char* path = std::getenv("PATH");
    if (path == nullptr)
        return "";
#ifdef _WIN32
    const char separator = ';';
    const std::string name = "\\" + program;
#else
    const char separator = ':';
    const std::string name = "/" + program;
#endif
    std::string dirs = path;
    size_t start = 0;
    // With "/bin:/usr/bin" the entries are 0 to 4 and 5 to 13; start then becomes 14, past the
    // size of 13, and the loop ends. Empty entries are skipped.
    while (start <= dirs.size()) {
        size_t end = dirs.find(separator, start);
        if (end == std::string::npos)
            end = dirs.size();
        const std::string dir = dirs.substr(start, end - start);
        if (!dir.empty()) {
            const std::string candidate = dir + name;
            struct stat info;
#ifdef _WIN32
            if (stat(candidate.c_str(), &info) == 0 && !S_ISDIR(info.st_mode))
                return candidate;
#else
            // Folders usually carry the execute bit too, so access alone would accept them.
            if (stat(candidate.c_str(), &info) == 0 && !S_ISDIR(info.st_mode) && access(candidate.c_str(), X_OK) == 0)
                return candidate;
#endif
        }
        start = end + 1;
    }
    return "";
}
