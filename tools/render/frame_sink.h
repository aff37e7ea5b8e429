// Where terrain-render's flights go: numbered PNG frames in a folder, or a
// video encoded by the ffmpeg program (MP4, WebM or GIF), the frames piped
// to it raw. Frames are written on a thread of the sink's own, a few frames
// behind, so the next frame is drawn while this one is compressed or piped:
// rendering and encoding overlap.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// What --video OUT asks for: a folder of PNGs (OUT ends in '/' or is an
// existing folder) or a video by its extension.
enum class VideoKind { Frames, MP4, WebM, GIF, Unknown };
VideoKind KindOfVideo(const std::string& out);

// The ffmpeg program on PATH (ffmpeg.exe on Windows), as a full path, or ""
// when there is none (FindProgram, programs.h, for any other program).
std::string FindFFmpeg();
// ffprobe beside that ffmpeg, else on PATH; "" when there is none.
std::string FindFFprobe(const std::string& ffmpeg);

// How a video is encoded: ffmpeg's encoder and its constant rate factor.
struct VideoSettings {
    std::string encoder;  // "libx264", "libx265", "libvpx-vp9" or "gif"; "" for frames
    std::string name;     // what users call it: "H.264", "H.265", "VP9", "GIF"
    int crf = -1;         // -1: none (GIF)
    // A segment's tag (segments.h): written as the container's comment, and
    // the MP4 time base fixed, so that segments join by stream copy.
    std::string comment;
};
// The settings --codec and --quality ask for a kind of video. The codec: MP4
// takes h264 (the default) or h265, WebM vp9; the quality: draft, good, high
// (the default) or the encoder's own CRF number (0..51; VP9 0..63). With
// neither given the video is encoded as it always was (H.264 at CRF 18, VP9
// at CRF 32). False with a usage message in *error.
bool ChooseVideoSettings(VideoKind kind, const std::string& codec, const std::string& quality,
                         VideoSettings* settings, std::string* error);
// False when the ffmpeg program's list of encoders (ffmpeg -encoders) lacks
// `encoder`; true when it has it, or when the program gives no list to read.
bool HasEncoder(const std::string& ffmpeg, const std::string& encoder);

class FrameSink {
public:
    // Frames of width x height packed colours (0x00RRGGBB); a folder's frames
    // are named PREFIXNNNNN.png with `digits` digits (prefix "frame-", or a
    // temporary one while older frames must stay until the flight is whole).
    FrameSink(VideoKind kind, const std::string& out, int width, int height, int fps, int digits = 5,
              VideoSettings settings = {}, std::string prefix = "frame-");
    ~FrameSink();
    FrameSink(const FrameSink&) = delete;
    FrameSink& operator=(const FrameSink&) = delete;

    // Starts the writer (and ffmpeg, for a video; ffmpegPath from FindFFmpeg).
    // False with *error when the folder or the encoder cannot be set up. A
    // video's folder is made when missing; a video path that is a link is
    // followed to its target; one that is a folder or special file is refused.
    bool Start(const std::string& ffmpegPath, std::string* error);
    // Queues a frame; waits while the writer is several frames behind. False
    // once writing has failed (Finish tells why).
    bool Put(std::vector<uint32_t> frame);
    // Waits for every frame to be written and, for a video, for ffmpeg to
    // end; the video appears at OUT only when all went well and it holds
    // every frame sent (counted by ffprobe when there is one: ffmpeg may end
    // with status 0 after failing to write the video's end). On failure
    // removes what it wrote (the video, or this run's frames) and returns
    // false with *error.
    bool Finish(std::string* error);

private:
    void WriteFrames();
    bool WriteOne(const std::vector<uint32_t>& frame, long long index);
    bool WaitForEncoder();
    bool CheckVideo();
    std::string FFmpegSaid() const;

    VideoKind kind_;
    std::string out_, target_, temporary_, ffmpeg_, prefix_, log_;
    int width_, height_, fps_, digits_;
    VideoSettings settings_;
    std::thread writer_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::vector<uint32_t>> queue_;
    bool closing_ = false, failed_ = false, started_ = false;
    std::string error_;
    long long written_ = 0;
    struct Encoder;
    std::unique_ptr<Encoder> encoder_;
};
