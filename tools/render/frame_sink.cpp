// Frame sinks: PNG folders and ffmpeg videos, written on their own thread.
#include "frame_sink.h"

#include "cli.h"
#include "output.h"
#include "png_writer.h"
#include "programs.h"
#include "text.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#ifndef _WIN32
#include <signal.h>
#endif

namespace {

constexpr size_t QueuedFrames = 3;  // frames the writer may lag behind

bool IsFolder(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// ffmpeg's arguments for a video: raw frames on standard input, sensible
// settings per format, the container named (the output is a temporary name
// without the extension ffmpeg would go by).
std::vector<std::string> EncoderArguments(const VideoSettings& settings, int width, int height, int fps,
                                          const std::string& out) {
    std::vector<std::string> args = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y",
                                     "-f", "rawvideo", "-pix_fmt", "bgr0",
                                     "-s", std::to_string(width) + "x" + std::to_string(height),
                                     "-r", std::to_string(fps), "-i", "pipe:0"};
    const std::string crf = std::to_string(settings.crf);
    std::vector<std::string> more;
    if (settings.encoder == "libx264")
        more = {"-c:v", "libx264", "-preset", "medium", "-crf", crf, "-pix_fmt", "yuv420p", "-movflags", "+faststart",
                "-f", "mp4"};
    else if (settings.encoder == "libx265")  // hvc1: the tag Apple's players want
        more = {"-c:v", "libx265", "-preset", "medium", "-crf", crf, "-x265-params", "log-level=error", "-tag:v",
                "hvc1", "-pix_fmt", "yuv420p", "-movflags", "+faststart", "-f", "mp4"};
    else if (settings.encoder == "libvpx-vp9")
        more = {"-c:v", "libvpx-vp9", "-crf", crf, "-b:v", "0", "-row-mt", "1", "-deadline", "good", "-cpu-used", "4",
                "-pix_fmt", "yuv420p", "-f", "webm"};
    else  // GIF: a palette made from the frames themselves, then used with light dithering
        more = {"-filter_complex",
                "[0:v]split[a][b];[a]palettegen=stats_mode=full[p];[b][p]paletteuse=dither=sierra2_4a:"
                "diff_mode=rectangle",
                "-f", "gif"};
    // A segment: its tag, and a time base of a whole number of ticks a
    // frame, the same in every segment (ffmpeg would choose it by itself,
    // but segments must agree and a join keeps the first one's).
    if (!settings.comment.empty()) {
        more.insert(more.end() - 2, {"-metadata", "comment=" + settings.comment});
        if (settings.encoder != "libvpx-vp9")
            more.insert(more.end() - 2, {"-video_track_timescale", std::to_string(fps * 1000)});
    }
    args.insert(args.end(), more.begin(), more.end());
    args.push_back(out);
    return args;
}

}  // namespace

// ffprobe beside the ffmpeg in use, else on PATH; "" when there is none.
std::string FindFFprobe(const std::string& ffmpeg) {
#ifdef _WIN32
    const char* name = "ffprobe.exe";
#else
    const char* name = "ffprobe";
#endif
    const size_t slash = ffmpeg.find_last_of("/\\");
    if (slash != std::string::npos) {
        const std::string beside = ffmpeg.substr(0, slash + 1) + name;
        struct stat info;
        if (stat(beside.c_str(), &info) == 0 && !S_ISDIR(info.st_mode))
            return beside;
    }
    return FindProgram(name);
}

// The running ffmpeg and the pipe to its standard input.
struct FrameSink::Encoder : Child {};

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

std::string FindFFmpeg() {
#ifdef _WIN32
    return FindProgram("ffmpeg.exe");
#else
    return FindProgram("ffmpeg");
#endif
}

bool ChooseVideoSettings(VideoKind kind, const std::string& codec, const std::string& quality,
                         VideoSettings* settings, std::string* error) {
    if (kind == VideoKind::Frames || kind == VideoKind::GIF) {
        if (!codec.empty() || !quality.empty()) {
            *error = std::string(!codec.empty() ? "--codec" : "--quality") + " is for MP4 and WebM videos, not " +
                     (kind == VideoKind::GIF ? "a GIF" : "PNG frames");
            return false;
        }
        if (kind == VideoKind::GIF)
            *settings = {"gif", "GIF", -1, ""};
        return true;
    }
    // Each encoder's CRF for draft, good and high quality, and its range.
    struct Encoder {
        const char* codec;
        const char* encoder;
        const char* name;
        int draft, good, high, most;
    };
    static const Encoder mp4[] = {{"h264", "libx264", "H.264", 28, 23, 18, 51},
                                  {"h265", "libx265", "H.265", 32, 28, 22, 51},
                                  {"hevc", "libx265", "H.265", 32, 28, 22, 51}};
    static const Encoder webm[] = {{"vp9", "libvpx-vp9", "VP9", 42, 36, 32, 63}};
    const Encoder* list = kind == VideoKind::MP4 ? mp4 : webm;
    const size_t count = kind == VideoKind::MP4 ? sizeof mp4 / sizeof mp4[0] : sizeof webm / sizeof webm[0];
    const Encoder* chosen = &list[0];
    if (!codec.empty()) {
        chosen = nullptr;
        for (size_t i = 0; i < count; ++i)
            if (Lower(codec) == list[i].codec)
                chosen = &list[i];
        if (chosen == nullptr) {
            *error = "--codec for " + std::string(kind == VideoKind::MP4 ? "an MP4 is h264 or h265" : "a WebM is vp9") +
                     ", not '" + codec + "'";
            return false;
        }
    }
    int crf = chosen->high;
    if (quality == "draft") {
        crf = chosen->draft;
    } else if (quality == "good") {
        crf = chosen->good;
    } else if (!quality.empty() && quality != "high") {
        char* end = nullptr;
        const long n = std::strtol(quality.c_str(), &end, 10);
        if (end == quality.c_str() || *end != '\0' || n < 0 || n > chosen->most) {
            *error = "--quality is draft, good, high or a CRF from 0 to " + std::to_string(chosen->most) + " for " +
                     chosen->name + ", not '" + quality + "'";
            return false;
        }
        crf = int(n);
    }
    *settings = {chosen->encoder, chosen->name, crf, ""};
    return true;
}

bool HasEncoder(const std::string& ffmpeg, const std::string& encoder) {
    std::string listing;
    if (!RunAndRead(ffmpeg, {"ffmpeg", "-hide_banner", "-encoders"}, &listing) ||
        listing.find("Encoders:") == std::string::npos)
        return true;  // no list to read: let the encoding itself say
    return listing.find(" " + encoder + " ") != std::string::npos;
}

FrameSink::FrameSink(VideoKind kind, const std::string& out, int width, int height, int fps, int digits,
                     VideoSettings settings, std::string prefix)
    : kind_(kind), out_(out), prefix_(std::move(prefix)), width_(width), height_(height), fps_(fps),
      digits_(digits), settings_(std::move(settings)), encoder_(new Encoder) {}

FrameSink::~FrameSink() {
    if (started_) {
        std::string ignored;
        Finish(&ignored);
    }
}

bool FrameSink::Start(const std::string& ffmpegPath, std::string* error) {
    if (kind_ == VideoKind::Frames) {
        if (!MakeFolders(out_, error))
            return false;
        TrackSeries(out_, prefix_, digits_);  // this run's frames go again if it fails
    } else {
        if (!ResolveOutput(out_, &target_, error))
            return false;
        const size_t slash = target_.find_last_of("/\\");
        if (slash != std::string::npos && slash > 0 && !MakeFolders(target_.substr(0, slash), error))
            return false;
        ffmpeg_ = ffmpegPath;
        temporary_ = TemporaryPath(target_);
        if (!TrackFile(temporary_)) {
            *error = out_ + ": not written: the run is being stopped";
            return false;
        }
        // "file:" and an absolute path: no name reads to ffmpeg as an option
        // ("-clip.mp4"), a protocol ("clip:one.mp4") or a pipe ("pipe:1.gif").
        const std::vector<std::string> args =
            EncoderArguments(settings_, width_, height_, fps_, "file:" + AbsolutePath(temporary_));
#ifndef _WIN32
        signal(SIGPIPE, SIG_IGN);  // ffmpeg ending early is an error from write, not a signal
#endif
        // ffmpeg's own messages are kept apart and said after ours, with
        // the user's file name in place of the temporary one.
        std::error_code failed;
        const std::filesystem::path folder = std::filesystem::temp_directory_path(failed);
        log_ = (failed ? std::string(".") : folder.string()) + "/terrain-render-ffmpeg-" +
               std::to_string(ProcessId()) + ".log";
        if (!TrackFile(log_)) {
            *error = out_ + ": not written: the run is being stopped";
            return false;
        }
        std::string reason;
        if (!StartChild(ffmpegPath, args, true, encoder_.get(), &reason, log_)) {
            *error = "cannot start " + ffmpegPath + ": " + reason;
            return false;
        }
        TrackChild(ChildToTrack(*encoder_));
    }
    started_ = true;
    writer_ = std::thread(&FrameSink::WriteFrames, this);
    return true;
}

bool FrameSink::Put(std::vector<uint32_t> frame) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return queue_.size() < QueuedFrames || failed_; });
    if (failed_)
        return false;
    queue_.push_back(std::move(frame));
    changed_.notify_all();
    return true;
}

void FrameSink::WriteFrames() {
    for (;;) {
        std::vector<uint32_t> frame;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            changed_.wait(lock, [&] { return !queue_.empty() || closing_; });
            if (queue_.empty())
                return;  // closing, everything written
            frame = std::move(queue_.front());
        }
        const bool ok = WriteOne(frame, written_);
        std::lock_guard<std::mutex> lock(mutex_);
        queue_.pop_front();
        ++written_;
        if (!ok) {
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
        char name[48];
        std::snprintf(name, sizeof name, "%0*lld.png", digits_, index);
        std::string path = out_;
        if (!EndsWith(path, "/") && !EndsWith(path, "\\"))
            path += "/";
        path += prefix_ + name;
        if (SavePackedRGB(path.c_str(), width_, height_, frame.data(), width_, &error)) {
            SeriesWritten(index + 1);
            return true;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        error_ = error;
        return false;
    }
    if (!FeedChild(encoder_.get(), frame.data(), frame.size() * sizeof frame[0])) {
        std::lock_guard<std::mutex> lock(mutex_);
        error_ = out_ + ": ffmpeg stopped taking frames";
        return false;
    }
    return true;
}

// Closes ffmpeg's input (the end of the video) and waits for it to end.
bool FrameSink::WaitForEncoder() {
    TrackChild(0);  // from here it ends by itself
    return WaitChild(encoder_.get());
}

bool FrameSink::Finish(std::string* error) {
    if (!started_)
        return true;
    started_ = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        closing_ = true;
        changed_.notify_all();
    }
    writer_.join();
    bool ok = !failed_;
    if (kind_ != VideoKind::Frames) {
        const bool encoded = WaitForEncoder();
        if (!encoded)
            error_ = out_ + ": ffmpeg failed" + FFmpegSaid();
        ok = ok && encoded && CheckVideo();
        if (ok)
            ok = MoveIntoPlace(temporary_, target_, &error_, out_);
        else
            std::remove(temporary_.c_str());  // nothing half-made is left behind
        UntrackFile(temporary_);
        std::remove(log_.c_str());
        UntrackFile(log_);
    }
    if (!ok)
        *error = error_;
    return ok;
}

// ffmpeg's messages from its log, a few lines at most, after ": ", with the
// temporary file's name said as the user's; "" when it said nothing.
std::string FrameSink::FFmpegSaid() const {
    std::ifstream file(log_);
    std::string line, said;
    const std::string temporary = AbsolutePath(temporary_);
    int lines = 0;
    while (std::getline(file, line) && lines < 6) {
        for (const std::string& name : {"file:" + temporary, temporary})
            for (size_t at = line.find(name); at != std::string::npos; at = line.find(name, at + out_.size()))
                line.replace(at, name.size(), out_);
        if (line.find_first_not_of(" \t\r") == std::string::npos)
            continue;
        said += (lines++ == 0 ? ": " : "; ") + line.substr(0, 300);
    }
    return said;
}

// ffmpeg can end with status 0 having failed to write the video's end (a
// full disk: "Error writing trailer"), leaving a file no player opens.
// ffprobe counts the video's frames without decoding them: every frame sent
// must be there. The job was refused before any frame without ffprobe.
bool FrameSink::CheckVideo() {
    const std::string ffprobe = FindFFprobe(ffmpeg_);
    std::string output;
    const bool read = RunAndRead(ffprobe,
                                 {"ffprobe", "-v", "quiet", "-select_streams", "v:0", "-count_packets", "-show_entries",
                                  "stream=nb_read_packets", "-of", "csv=p=0", "file:" + AbsolutePath(temporary_)},
                                 &output);
    const long long counted = read ? std::atoll(output.c_str()) : -1;
    if (counted == written_)
        return true;
    error_ = out_ + ": the video ffmpeg wrote is damaged (" +
             (counted < 0 ? std::string("ffprobe cannot read it")
                          : "it holds " + std::to_string(counted) + " of the " + std::to_string(written_) + " frames") +
             "; is the disk full?)";
    return false;
}
