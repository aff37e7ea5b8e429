// terrain-render's flights: the cameras of a path or an orbit drawn into
// a frame folder or a video, whole or as a range of the flight (--segment,
// --frame-range), with older frames replaced only once the new flight is
// whole.
#include "render.h"

#include "map_info.h"
#include "output.h"
#include "png_writer.h"
#include "text.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

std::string Seconds(double s) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", s);
    return text;
}

// Digits in a frame folder's names: five, or as many as the last frame's
// number needs, so that the names sort in order.
int FrameDigits(long long total) {
    int digits = 1;
    for (long long n = std::max(0ll, total - 1); n >= 10; n /= 10)
        ++digits;
    return std::max(5, digits);
}

// The frame-*.png files in a folder (any number of digits), by name.
std::vector<std::string> FrameFiles(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code failed;
    for (const auto& entry : std::filesystem::directory_iterator(folder, failed)) {
        const std::string name = entry.path().filename().string();
        if (name.size() > 10 && name.compare(0, 6, "frame-") == 0 && EndsWith(name, ".png") &&
            name.find_first_not_of("0123456789", 6) == name.size() - 4)
            names.push_back(name);
    }
    return names;
}

// A flight (or a range of it, from frame `first`) written under temporary
// names from 0, renamed over the older frames. A rename that fails (it
// should not: one folder, one file system) is reported, and the new frames
// not yet in place are removed.
bool PlaceFrames(const std::string& folder, const std::string& prefix, long long first, long long total, int digits,
                 std::string* error) {
    for (long long i = 0; i < total; ++i) {
        const std::string from = FramePath(folder, prefix, i, digits),
                          to = FramePath(folder, "frame-", first + i, digits);
        if (std::rename(from.c_str(), to.c_str()) != 0) {
            *error = to + ": cannot be replaced: " + std::strerror(errno) + " (frames before it are the new flight's)";
            for (long long k = i; k < total; ++k)
                std::remove(FramePath(folder, prefix, k, digits).c_str());
            return false;
        }
    }
    return true;
}

// The most a GIF's frames may take in ffmpeg, raw.
constexpr double MostGIFBytes = 1024.0 * 1024 * 1024;

// Older frames in the folder stay until the new flight is whole: its frames
// are written under `prefix` and renamed over them at the end. A range of a
// flight draws `total` frames from `first`, named with the whole flight's
// `digits`.
int Fly(const std::function<Camera(long long)>& cameraAt, long long total, VideoKind kind,
        const VideoSettings& settings, const std::string& out, int fps, const std::string& ffmpeg,
        const std::string& prefix = "frame-", long long first = 0, int digits = 0, const std::string& which = "") {
    if (digits == 0)
        digits = FrameDigits(total);
    FrameSink sink(kind, out, OutWidth(), OutHeight(), fps, digits, settings, prefix);
    std::string error;
    if (!sink.Start(ffmpeg, &error))
        return Failure(TerrainRender, error);
    ProgressBar bar(TerrainRender, "rendering");
    const double start = NowSeconds();
    long long underGround = 0, firstUnder = -1;
    for (long long i = 0; i < total; ++i) {
        // The camera may be anywhere, off the map too (a flight arriving
        // from outside sees the map come toward it).
        const Camera c = cameraAt(first + i);
        double eye = 0, ground = 0;
        if (UnderGround(c, &eye, &ground) && underGround++ == 0)
            firstUnder = first + i;
        Draw(c);
        if (!sink.Put(CopyFrame()))
            break;
        const double elapsed = NowSeconds() - start;
        const double rate = double(i + 1) / std::max(elapsed, 1e-9);
        bar.Update(double(i + 1) / double(total), "frame " + std::to_string(i + 1) + "/" + std::to_string(total) +
                                                      ", " + std::to_string(int(rate + 0.5)) + " frames/s, " +
                                                      Seconds(double(total - i - 1) / rate) + " left");
    }
    bool done = sink.Finish(&error);
    bar.Finish();
    if (underGround > 0)
        std::fprintf(stderr,
                     "terrain-render: warning: in %lld of the %lld frames (the first: frame %lld) the camera is under "
                     "the ground, and they show nothing but it: raise the path there\n",
                     underGround, total, firstUnder);
    if (done && kind == VideoKind::Frames && prefix != "frame-")
        done = PlaceFrames(out, prefix, first, total, digits, &error);
    if (!done)
        return Failure(TerrainRender, error);
    KeepOutputs();
    const double elapsed = NowSeconds() - start;
    std::printf("terrain-render: wrote %lld frame%s%s to %s in %s (%.1f frames/s)\n", total, total == 1 ? "" : "s",
                which.c_str(), out.c_str(), Seconds(elapsed).c_str(), double(total) / std::max(elapsed, 1e-9));
    return 0;
}

// A range of the flight (--segment, --frame-range), drawn as RunRange
// decides: its frames named as in the whole flight, a video tagged with the
// flight's identity and the range so that --join can check its parts.
int RangeFlight(const Options& o, const std::function<Camera(long long)>& cameraAt, long long total, VideoKind kind,
                VideoSettings settings, const std::string& ffmpeg) {
    RangeJob job;
    std::string error;
    if (!PartRange(o.part, total, &job.range, &error))
        return UsageError(TerrainRender, error);
    const int fps = int(o.fps);
    job.tag = {FlightIdentity(o.arguments, {o.heightPath, o.colourPath, o.pathFile, MapInfoPath(o.heightPath)}),
               job.range, total, fps, OutWidth(), OutHeight(), settings.encoder, settings.crf};
    job.out = o.videoOut;
    job.kind = kind;
    job.digits = FrameDigits(total);
    job.resume = o.part.resume;
    job.overwrite = o.overwrite;
    if (kind != VideoKind::Frames)
        settings.comment = FormatTag(job.tag);
    const std::string which = " (frames " + std::to_string(job.range.first) + "-" + std::to_string(job.range.last) +
                              " of " + std::to_string(total) + ")";
    return RunRange(TerrainRender, job, [&](const std::string& prefix) {
        return Fly(cameraAt, job.range.Count(), kind, settings, o.videoOut, fps, ffmpeg,
                   prefix.empty() ? "frame-" : prefix, job.range.first, job.digits, which);
    });
}

}  // namespace

// A flight along the path's keyframes or the orbit; a frame folder that
// holds another flight's frames is refused, or with --overwrite replaced.
int FlightJob(const Options& o, const std::vector<Keyframe>& keys, VideoKind kind, const VideoSettings& settings,
              const std::string& ffmpeg) {
    const int fps = int(o.fps);
    const long long total =
        o.orbitGiven ? std::max(1ll, std::llround(o.orbit[3] * double(fps))) : PathFrames(keys, fps);
    const auto cameraAt = [&](long long i) {
        return Aimed(o.orbitGiven ? OrbitCamera(o.orbit[0], o.orbit[1], o.orbit[2], o.orbit[4], o.orbit[5], total, i)
                                  : PathCamera(keys, fps, i));
    };
    // ffmpeg's palette for a GIF is made from every frame before the first
    // is written, so it holds them all in memory: bounded here.
    const double gifBytes = double(total) * double(o.width) * double(o.height) * 4;
    if (kind == VideoKind::GIF && gifBytes > MostGIFBytes)
        return UsageError(TerrainRender, "a GIF of " + std::to_string(total) + " frames at " +
                                             std::to_string(o.width) + "x" + std::to_string(o.height) + " would hold " +
                                             std::to_string(std::llround(gifBytes / 1e6)) +
                                             " MB in ffmpeg while its palette is made (at most 1024 MB): make it "
                                             "shorter, smaller or slower (--fps), or make an MP4 or WebM, which "
                                             "stream");
    if (o.part.Any())
        return RangeFlight(o, cameraAt, total, kind, settings, ffmpeg);
    const std::vector<std::string> old = kind == VideoKind::Frames ? FrameFiles(o.videoOut) : std::vector<std::string>();
    if (!old.empty() && !o.overwrite)
        return Failure(TerrainRender, o.videoOut + ": holds frames already (" + old.front() + ", " +
                                   std::to_string(old.size()) + " in all): give --overwrite to replace them, or "
                                   "another folder");
    // Every frame name this flight writes must be a file it may replace;
    // the new frames are written beside the old under temporary names and
    // take their place only once the flight is whole.
    const int digits = FrameDigits(total);
    for (const std::string& name : old) {
        const std::string number = name.substr(6, name.size() - 10);
        std::error_code failed;
        const std::string path = FramePath(o.videoOut, "frame-", std::stoll(number), int(number.size()));
        if (int(number.size()) == digits && std::stoll(number) < total &&
            !std::filesystem::is_regular_file(std::filesystem::status(path, failed)))
            return Failure(TerrainRender, path + ": not a regular file: refusing to replace it (nothing was "
                                                 "changed in " + o.videoOut + ")");
    }
    const std::string prefix = old.empty() ? "frame-" : ".new-" + std::to_string(ProcessId()) + "-frame-";
    const int status = Fly(cameraAt, total, kind, settings, o.videoOut, fps, ffmpeg, prefix);
    // Frames this flight did not write (past its last, or named with other
    // digits) would mix with its own: gone once it has succeeded.
    if (status == 0 && !old.empty()) {
        for (const std::string& name : old) {
            const std::string number = name.substr(6, name.size() - 10);
            if (int(number.size()) != digits || std::stoll(number) >= total)
                std::remove((o.videoOut + "/" + name).c_str());
        }
    }
    return status;
}
