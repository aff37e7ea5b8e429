// Frame sinks: PNG folders and ffmpeg videos, written on their own thread.
#include "frame_sink.h"

#include "cli.h"
#include "png_writer.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
// POSIX leaves it to the program to declare this variable; Start hands it to posix_spawn so that
// ffmpeg inherits our environment.
extern char** environ;
#endif

namespace {

// The frame being written keeps its place in the queue, so 3 means one in the writer's hands and
// two waiting.
constexpr size_t QueuedFrames = 3;  // frames the writer may lag behind

// The length test comes first because the unsigned subtraction would wrap round for a string
// shorter than the ending.
bool EndsWith(const std::string& s, const std::string& end) {
    return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

// Changes ASCII letters only, whatever the locale, so other bytes of a UTF-8 name pass through
// untouched.
std::string Lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return s;
}

// A path that does not exist counts as no folder; stat follows symbolic links, so a link to a
// folder counts as one.
bool IsFolder(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// ffmpeg's arguments for a kind of video: raw frames on standard input,
// sensible defaults per format, the container named (the output is a
// temporary name without the extension ffmpeg would go by).
std::vector<std::string> EncoderArguments(VideoKind kind, int width, int height, int fps, const std::string& out) {
    // ffmpeg applies options to the next file named, so the raw format, size and rate must stand
    // before -i. bgr0 is four bytes a pixel, which on a little-endian machine is a uint32_t of the
    // form 0x00RRGGBB.
    std::vector<std::string> args = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y",
                                     "-f", "rawvideo", "-pix_fmt", "bgr0",
                                     "-s", std::to_string(width) + "x" + std::to_string(height),
                                     "-r", std::to_string(fps), "-i", "pipe:0"};
    std::vector<std::string> more;
    if (kind == VideoKind::MP4)
        more = {"-c:v", "libx264", "-preset", "medium", "-crf", "18", "-pix_fmt", "yuv420p", "-movflags", "+faststart",
                "-f", "mp4"};
    else if (kind == VideoKind::WebM)
        more = {"-c:v", "libvpx-vp9", "-crf", "32", "-b:v", "0", "-row-mt", "1", "-deadline", "good", "-cpu-used", "4",
                "-pix_fmt", "yuv420p", "-f", "webm"};
    else  // GIF: a palette made from the frames themselves, then used with light dithering
        more = {"-filter_complex",
                "[0:v]split[a][b];[a]palettegen=stats_mode=diff[p];[b][p]paletteuse=dither=bayer:bayer_scale=4:"
                "diff_mode=rectangle",
                "-f", "gif"};
    // The encoding options go after the input and before the output name, which makes them apply
    // to the output.
    args.insert(args.end(), more.begin(), more.end());
    args.push_back(out);
    return args;
}

#ifdef _WIN32
// One argument quoted as CommandLineToArgvW and the C runtime parse it back.
std::string QuoteWindowsArgument(const std::string& arg) {
    // An empty argument has to be quoted too, or it would vanish from the command line.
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

// The running ffmpeg and the pipe to its standard input.
struct FrameSink::Encoder {
#ifdef _WIN32
    // Null until ffmpeg runs; WaitForEncoder goes by this handle to tell whether there is anything
    // to wait for.
    HANDLE process = nullptr;
    HANDLE input = nullptr;
#else
    // Stays -1 until ffmpeg runs and is set back to -1 once it has been waited for.
    pid_t pid = -1;
    int input = -1;
#endif
};

// The folder test comes before the extensions, so an existing folder named clip.mp4 still gets PNG
// frames. A trailing slash is enough for a folder that does not exist yet. Extensions match in
// either case.
VideoKind KindOfVideo(const std::string& out) {
    const std::string lower = Lower(out);
    if (EndsWith(out, "/") || EndsWith(out, "\\") || IsFolder(out))
        return VideoKind::Frames;
    if (EndsWith(lower, ".mp4"))
        return VideoKind::MP4;
    if (EndsWith(lower, ".webm"))
        return VideoKind::WebM;
    if (EndsWith(lower, ".gif"))
        return VideoKind::GIF;
    return VideoKind::Unknown;
}

// Returns the first match in PATH order, or an empty string when PATH is unset or holds no ffmpeg.
std::string FindFFmpeg() {
    const char* path = std::getenv("PATH");
    if (path == nullptr)
        return "";
#ifdef _WIN32
    const char separator = ';';
    const char* name = "\\ffmpeg.exe";
#else
    const char separator = ':';
    const char* name = "/ffmpeg";
#endif
    std::string dirs = path;
    size_t start = 0;
    // With "a:b" the entries start at 0 and 2, then start becomes 4, past the size of 3, and the
    // loop ends. Empty entries are skipped.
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
            if (stat(candidate.c_str(), &info) == 0 && !S_ISDIR(info.st_mode) && access(candidate.c_str(), X_OK) == 0)
                return candidate;
#endif
        }
        start = end + 1;
    }
    return "";
}

// Only stores the settings; no folder, process or thread exists until Start.
FrameSink::FrameSink(VideoKind kind, const std::string& out, int width, int height, int fps)
    : kind_(kind), out_(out), width_(width), height_(height), fps_(fps), encoder_(new Encoder) {}

// A joinable std::thread must not be destroyed, so a sink that was started and not finished is
// finished here, which also moves a good video into place. The error has nowhere to go.
FrameSink::~FrameSink() {
    if (started_) {
        std::string ignored;
        Finish(&ignored);
    }
}

// On failure started_ stays false, so Finish and the destructor then have nothing to wait for.
bool FrameSink::Start(const std::string& ffmpegPath, std::string* error) {
    if (kind_ == VideoKind::Frames) {
        if (!MakeFolders(out_, error))
            return false;
    } else {
        // ffmpeg writes to a temporary name, and Finish moves it to out_ only after success, so a
        // failed run does not replace an earlier video.
        temporary_ = TemporaryPath(out_);
        const std::vector<std::string> args = EncoderArguments(kind_, width_, height_, fps_, temporary_);
#ifdef _WIN32
        std::string commandLine;
        for (const std::string& arg : args)
            commandLine += (commandLine.empty() ? "" : " ") + QuoteWindowsArgument(arg);
        SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
        HANDLE readEnd = nullptr, writeEnd = nullptr;
        if (!CreatePipe(&readEnd, &writeEnd, &inherit, 1 << 20)) {
            *error = "cannot make a pipe to ffmpeg";
            return false;
        }
        // ffmpeg must not inherit the write end: holding a copy of it, it would never see the end
        // of its own input.
        SetHandleInformation(writeEnd, HANDLE_FLAG_INHERIT, 0);
        STARTUPINFOA startup = {};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = readEnd;
        startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
        startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
        PROCESS_INFORMATION process = {};
        std::vector<char> line(commandLine.begin(), commandLine.end());
        line.push_back('\0');
        const bool started = CreateProcessA(ffmpegPath.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                            nullptr, &startup, &process) != 0;
        // With our copy of the read end gone, writing fails once ffmpeg has ended instead of
        // blocking on a full pipe.
        CloseHandle(readEnd);
        if (!started) {
            CloseHandle(writeEnd);
            *error = "cannot start " + ffmpegPath + " (error " + std::to_string(GetLastError()) + ")";
            return false;
        }
        CloseHandle(process.hThread);
        encoder_->process = process.hProcess;
        encoder_->input = writeEnd;
#else
        // No shell between us and ffmpeg: the output name is an argument as
        // given, never a command line to be parsed.
        signal(SIGPIPE, SIG_IGN);  // ffmpeg ending early is an error from write, not a signal
        int pipeEnds[2];
        if (pipe(pipeEnds) != 0) {
            *error = std::string("cannot make a pipe to ffmpeg: ") + std::strerror(errno);
            return false;
        }
        // Closed in the child on exec; otherwise ffmpeg would hold its own input open and never
        // reach the end of it.
        fcntl(pipeEnds[1], F_SETFD, FD_CLOEXEC);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipeEnds[0], 0);
        posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
        // These pointers lead into the strings of args, which must stay alive and unchanged until
        // posix_spawn returns.
        std::vector<char*> argv;
        for (const std::string& arg : args)
            argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        pid_t pid = -1;
        // posix_spawn returns the error number itself, which is why the message below uses spawned
        // and not errno.
        const int spawned = posix_spawn(&pid, ffmpegPath.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(pipeEnds[0]);
        if (spawned != 0) {
            close(pipeEnds[1]);
            *error = "cannot start " + ffmpegPath + ": " + std::strerror(spawned);
            return false;
        }
        encoder_->pid = pid;
        encoder_->input = pipeEnds[1];
#endif
    }
    // The writer starts last, when the folder or the encoder's pipe it writes to is ready.
    started_ = true;
    writer_ = std::thread(&FrameSink::WriteFrames, this);
    return true;
}

// Blocks while the queue is full, which holds the caller to the writer's pace. Returns false once
// a write has failed; the reason comes from Finish.
bool FrameSink::Put(std::vector<uint32_t> frame) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return queue_.size() < QueuedFrames || failed_; });
    if (failed_)
        return false;
    queue_.push_back(std::move(frame));
    // One condition variable serves both directions, a full queue and an empty one, so everyone is
    // woken and checks its own condition.
    changed_.notify_all();
    return true;
}

void FrameSink::WriteFrames() {
    for (;;) {
        std::vector<uint32_t> frame;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            // Closing alone does not end the loop: frames still queued are written first.
            changed_.wait(lock, [&] { return !queue_.empty() || closing_; });
            if (queue_.empty())
                return;  // closing, everything written
            // Moves the pixels out but leaves the emptied entry in the queue, so the frame still
            // counts against QueuedFrames while it is written.
            frame = std::move(queue_.front());
        }
        // Runs without the lock, so Put can go on meanwhile; WriteOne also takes the mutex itself
        // to record an error and would deadlock if it were held here.
        const bool ok = WriteOne(frame, written_);
        std::lock_guard<std::mutex> lock(mutex_);
        queue_.pop_front();
        ++written_;
        if (!ok) {
            // Wakes a Put waiting for room, which then returns false; the frames left are dropped.
            failed_ = true;
            queue_.clear();
        }
        changed_.notify_all();
        if (!ok)
            return;
    }
}

bool FrameSink::WriteOne(const std::vector<uint32_t>& frame, long long index) {
    std::string error;
    if (kind_ == VideoKind::Frames) {
        char name[32];
        // Numbers are padded to five digits, so index 7 gives frame-00007.png; from 100000 on the
        // name simply grows longer.
        std::snprintf(name, sizeof name, "frame-%05lld.png", index);
        std::string path = out_;
        if (!EndsWith(path, "/") && !EndsWith(path, "\\"))
            path += "/";
        path += name;
        if (SavePackedRGB(path.c_str(), width_, height_, frame.data(), width_, &error))
            return true;
        std::lock_guard<std::mutex> lock(mutex_);
        error_ = error;
        return false;
    }
    const char* bytes = reinterpret_cast<const char*>(frame.data());
    // Counted in bytes: a 640 x 480 frame has 307200 pixels and so 1228800 bytes.
    size_t left = frame.size() * sizeof frame[0];
    while (left > 0) {
#ifdef _WIN32
        DWORD done = 0;
        // WriteFile takes a 32-bit length, so a larger frame goes out in pieces of at most 1 GiB.
        const DWORD chunk = left > (1u << 30) ? (1u << 30) : DWORD(left);
        if (!WriteFile(encoder_->input, bytes, chunk, &done, nullptr) || done == 0) {
            std::lock_guard<std::mutex> lock(mutex_);
            error_ = out_ + ": ffmpeg stopped taking frames";
            return false;
        }
#else
        // A pipe may take only part of the data, so the loop carries on from where the last write
        // stopped.
        const ssize_t done = write(encoder_->input, bytes, left);
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0) {
            std::lock_guard<std::mutex> lock(mutex_);
            error_ = out_ + ": ffmpeg stopped taking frames";
            return false;
        }
#endif
        bytes += done;
        left -= size_t(done);
    }
    return true;
}

// Closes ffmpeg's input (the end of the video) and waits for it to end.
bool FrameSink::WaitForEncoder() {
#ifdef _WIN32
    if (encoder_->process == nullptr)
        return true;
    // Must come before the wait: ffmpeg ends its video only when its input ends, and each side
    // would otherwise wait for the other.
    CloseHandle(encoder_->input);
    WaitForSingleObject(encoder_->process, INFINITE);
    // Starts as a failure, so an exit code that cannot be read does not pass for success.
    DWORD code = 1;
    GetExitCodeProcess(encoder_->process, &code);
    CloseHandle(encoder_->process);
    encoder_->process = nullptr;
    return code == 0;
#else
    if (encoder_->pid < 0)
        return true;
    close(encoder_->input);
    int status = 0;
    while (waitpid(encoder_->pid, &status, 0) < 0 && errno == EINTR) {
    }
    encoder_->pid = -1;
    // An ffmpeg killed by a signal counts as failed, as does any exit code but 0.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
#endif
}

bool FrameSink::Finish(std::string* error) {
    if (!started_)
        return true;
    // Cleared at once, so a second call, or the destructor after this one, does not join the
    // thread again.
    started_ = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        closing_ = true;
        changed_.notify_all();
    }
    // From here on the writer is gone, so failed_ and error_ can be read without the lock, and no
    // write can hit the pipe that WaitForEncoder closes.
    writer_.join();
    bool ok = !failed_;
    // Waits for ffmpeg even after a failed write, so that its process is always collected; if it
    // failed too, its message replaces the writer's.
    if (kind_ != VideoKind::Frames) {
        const bool encoded = WaitForEncoder();
        if (!encoded)
            error_ = out_ + ": ffmpeg failed (its message is above)";
        ok = ok && encoded;
        if (ok)
            ok = MoveIntoPlace(temporary_, out_, &error_);
        else
            std::remove(temporary_.c_str());  // nothing half-made is left behind
    }
    if (!ok)
        *error = error_;
    return ok;
}
