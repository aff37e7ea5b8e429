// Ranges of a flight for terrain-render: which frames a --segment K/N or a
// --frame-range asks for, the identity of a flight (so that parts made on
// other machines can be told to belong together), the tag a video segment
// carries, the marker a folder of frames keeps for each finished range, and
// the join of video segments into one video by ffmpeg's concat demuxer with
// stream copy (nothing is encoded again).
#pragma once

#include "cli.h"
#include "frame_sink.h"

#include <functional>
#include <string>
#include <vector>

// The frames first..last (both included, numbered as in the whole flight)
// of a flight of `total` frames.
struct FrameRange {
    long long first = 0, last = -1;
    long long Count() const { return last - first + 1; }
};

// The frame PREFIXnnnnn.png (frame-nnnnn.png: a flight's) in a folder, the
// number with `digits` digits.
std::string FramePath(const std::string& folder, const std::string& prefix, long long index, int digits);

// What the command line asks of a part: --segment K/N ("K/N", the K-th of N
// parts, K from 1), --frame-range FIRST-LAST (frame numbers from 0, FIRST <=
// LAST), --resume.
struct PartRequest {
    long long k = 0, n = 0;           // n 0: no --segment
    long long first = -1, last = -1;  // first -1: no --frame-range
    bool resume = false;
    bool Any() const { return n > 0 || first >= 0; }
};
// The three options' names, for the tool's list of options.
extern const char* const PartOptions[2];
extern const char* const PartFlag;
// Takes `a` into the request when it is one of the three (true); *error
// holds the usage message when its value is wrong.
bool TakePartOption(const Argument& a, PartRequest* request, std::string* error);
// Whether the request fits the job (a flight or not, the kind of video):
// "" or the usage message.
std::string CheckPartRequest(const PartRequest& request, bool flight, VideoKind kind);
// The frames asked for of a flight of `total` frames. The K-th of N parts:
// frames floor((K-1) total / N) .. floor(K total / N) - 1, so that the parts
// are within a frame of each other in length and together hold every frame
// once. False with the usage message when the flight has fewer frames than
// parts, or a range goes past its last frame.
bool PartRange(const PartRequest& request, long long total, FrameRange* range, std::string* error);

// What makes a flight's frames what they are, boiled down to 16 hex digits:
// the options given that shape the pictures or their encoding (by name and
// value, in any order: not where the part goes, which part, --resume or
// --overwrite, nor the names of the maps and the path), and the bytes of
// the files named in `files` (the maps, the path file, terrain.json; a
// missing file counts as empty). Parts of one flight made anywhere have the
// same identity; paths to the files may differ between machines.
std::string FlightIdentity(const std::vector<Argument>& arguments, const std::vector<std::string>& files);

// What a video segment says of itself, in its container's comment tag.
struct SegmentTag {
    std::string flight;  // FlightIdentity
    FrameRange range;
    long long total = 0;
    int fps = 0, width = 0, height = 0;
    std::string encoder;  // ffmpeg's encoder, e.g. libx264
    int crf = -1;
};
std::string FormatTag(const SegmentTag& tag);
bool ParseTag(const std::string& text, SegmentTag* tag);

// The video's tag and its frame count as ffprobe reads them; false when it
// has no tag or cannot be read.
bool ReadVideoTag(const std::string& ffprobe, const std::string& video, SegmentTag* tag, long long* frames);

// A folder of frames keeps, for each range drawn into it, a hidden file
// naming the flight and whether the range was finished: "started" while it
// is drawn (so that a killed run's frames are known as this flight's), then
// "done".
std::string RangeMarkerPath(const std::string& folder, const FrameRange& range);
// The marker's flight and state ("started", "done"); false when absent.
bool ReadRangeMarker(const std::string& path, std::string* flight, std::string* state);
bool WriteRangeMarker(const std::string& path, const std::string& flight, const std::string& state,
                      std::string* error);

// terrain-render --join OUT PART...: the parts (video segments of one
// flight, in any order) checked to fit together (one flight, size, rate,
// encoder and its settings, time base; every frame once, none missing) and
// joined into OUT without encoding again. Returns the tool's status.
int JoinSegments(const Tool& tool, const std::string& out, const std::vector<std::string>& parts);

// A range of a flight to draw into `out` (a frame folder or a video).
struct RangeJob {
    std::string out;
    VideoKind kind = VideoKind::Frames;
    FrameRange range;
    int digits = 5;      // of the whole flight's frame names
    SegmentTag tag;      // the flight, its size, rate and encoding
    bool resume = false, overwrite = false;
};
// Draws the range with fly(prefix) (frames under that temporary prefix,
// numbered from 0, then put in place as the flight's), unless it is there
// complete already from this flight and resume is asked for. Frames of the
// range already in the folder are replaced only with overwrite, or with
// resume when the folder's marker says they are this flight's; frames of
// other ranges are left alone. Returns the tool's status.
int RunRange(const Tool& tool, const RangeJob& job, const std::function<int(const std::string&)>& fly);
