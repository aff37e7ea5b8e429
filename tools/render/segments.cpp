// Ranges of a flight, their identity, tags and markers, and the join of
// video segments.
#include "segments.h"

#include "output.h"
#include "png_writer.h"
#include "programs.h"
#include "text.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

// The index is padded with zeros to at least `digits` places and never cut: with 5 digits frame 42
// becomes 00042.png after the prefix. The folder must not be empty, as its last character is read
// to decide whether a slash is needed.
std::string FramePath(const std::string& folder, const std::string& prefix, long long index, int digits) {
    char number[32];
    std::snprintf(number, sizeof number, "%0*lld.png", digits, index);
    return folder + (folder.back() == '/' || folder.back() == '\\' ? "" : "/") + prefix + number;
}

namespace {

// "K/N" and "FIRST-LAST".
bool ParseSegment(const std::string& text, long long* k, long long* n) {
    // N is read before K because it is K's upper limit: "3/8" sets *n to 8, then K may be 1 to 8.
    // The && keeps that order.
    const size_t slash = text.find('/');
    return slash != std::string::npos && ParseWhole(text.substr(slash + 1), 1, 1000000, n) &&
           ParseWhole(text.substr(0, slash), 1, *n, k);
}

bool ParseFrameRange(const std::string& text, long long* first, long long* last) {
    // Here FIRST is read before LAST, since it is the lowest LAST allowed: "100-199" passes,
    // "199-100" does not.
    const size_t dash = text.find('-');
    return dash != std::string::npos && ParseWhole(text.substr(0, dash), 0, 1000000000, first) &&
           ParseWhole(text.substr(dash + 1), *first, 1000000000, last);
}

}  // namespace

// Options that take a value are listed apart from the flag, which takes none. TakePartOption
// compares the names itself, so a new one must be added in both places.
const char* const PartOptions[2] = {"--segment", "--frame-range"};
const char* const PartFlag = "--resume";

// Returns whether the option is one of these, not whether its value was good: a bad value also
// returns true, with the reason in *error, so the caller must look at both.
bool TakePartOption(const Argument& a, PartRequest* r, std::string* error) {
    if (a.name == "--resume")
        r->resume = true;
    else if (a.name == "--segment") {
        if (!ParseSegment(a.value, &r->k, &r->n))
            *error = "--segment wants K/N, the K-th of N parts (1 <= K <= N <= 1000000), not '" + a.value + "'";
    } else if (a.name == "--frame-range") {
        if (!ParseFrameRange(a.value, &r->first, &r->last))
            *error = "--frame-range wants FIRST-LAST, frame numbers from 0 with FIRST <= LAST, not '" + a.value + "'";
    } else {
        return false;
    }
    return true;
}

// Returns the complaint, or an empty string when the request can go on. An n above 0 means
// --segment was given; a first of 0 or more means --frame-range, as 0 is itself a valid frame.
std::string CheckPartRequest(const PartRequest& r, bool flight, VideoKind kind) {
    if (!flight && (r.Any() || r.resume))
        return std::string(r.resume ? "--resume" : r.n > 0 ? "--segment" : "--frame-range") +
               " is for flights (--path or --orbit)";
    if (r.n > 0 && r.first >= 0)
        return "give either --segment or --frame-range";
    if (r.resume && !r.Any())
        return "--resume finishes a range of a flight: give --segment K/N or --frame-range (--segment 1/1 for the "
               "whole flight)";
    // A GIF's palette is made from its own frames: parts would not match.
    if (r.Any() && kind == VideoKind::GIF)
        return "a GIF cannot be made in parts (each would get a palette of its own): make frames, an MP4 or a WebM";
    return "";
}

bool PartRange(const PartRequest& r, long long total, FrameRange* range, std::string* error) {
    // With at least as many frames as parts, no part comes out empty. A --frame-range request has
    // no N above 0 and passes on to its own check below.
    if (r.n > total) {
        *error = "--segment " + std::to_string(r.k) + "/" + std::to_string(r.n) + ": the flight has " +
                 std::to_string(total) + " frame" + (total == 1 ? "" : "s") + ", too few for " + std::to_string(r.n) +
                 " parts";
        return false;
    }
    if (r.n > 0) {
        // Each part ends just before the next one's start, worked out by the same formula, so the
        // N parts cover the flight without gap or overlap. Multiplying before dividing spreads the
        // remainder: 10 frames in 3 parts give 0-2, 3-5 and 6-9.
        range->first = (r.k - 1) * total / r.n;
        range->last = r.k * total / r.n - 1;
        return true;
    }
    // Checking LAST is enough, since ParseFrameRange has made sure that FIRST is not above it.
    if (r.last >= total) {
        *error = "--frame-range " + std::to_string(r.first) + "-" + std::to_string(r.last) +
                 ": the flight's frames are 0-" + std::to_string(total - 1);
        return false;
    }
    *range = {r.first, r.last};
    return true;
}

namespace {

// FNV-1a, 64 bits: a fingerprint, not a defence against forgery.
struct Fingerprint {
    uint64_t value = 1469598103934665603ull;
    // The value carries on from call to call, so data added in chunks gives the same print as in
    // one piece. The multiplication is meant to wrap around at 64 bits.
    void Add(const void* data, size_t size) {
        const unsigned char* bytes = static_cast<const unsigned char*>(data);
        for (size_t i = 0; i < size; ++i)
            value = (value ^ bytes[i]) * 1099511628211ull;
    }
    void Add(const std::string& text) {
        Add(text.data(), text.size());
        Add("", 1);  // a separator: "ab","c" differs from "a","bc"
    }
};

// Padded to exactly 16 lowercase digits, the form ParseTag insists on when it reads the identity
// back from a tag.
std::string Hex(uint64_t value) {
    char text[20];
    std::snprintf(text, sizeof text, "%016" PRIx64, value);
    return text;
}

// ffmpeg's codec name for what an encoder makes, as ffprobe reports it.
std::string CodecOf(const std::string& encoder) {
    if (encoder == "libx264")
        return "h264";
    if (encoder == "libx265")
        return "hevc";
    if (encoder == "libvpx-vp9")
        return "vp9";
    // Any other encoder is taken to have the same name as its codec; ReadPart compares the result
    // with what ffprobe reports.
    return encoder;
}

// ffprobe's "key=value" lines.
std::map<std::string, std::string> Fields(const std::string& text) {
    std::map<std::string, std::string> fields;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        // Split at the first equals sign, so a value may hold more of them. Lines without one are
        // dropped, and when a key comes twice the first value stays.
        const size_t equals = line.find('=');
        if (equals != std::string::npos)
            fields.emplace(line.substr(0, equals), line.substr(equals + 1));
    }
    return fields;
}

// What ffprobe says of a video's first video stream and its container.
bool Probe(const std::string& ffprobe, const std::string& video, std::map<std::string, std::string>* fields) {
    std::string output;
    // -count_packets makes ffprobe read the stream through and count what is there, which is how a
    // video cut short is noticed. The "file:" prefix keeps a path with a colon from being read as
    // a protocol.
    if (!RunAndRead(ffprobe,
                    {"ffprobe", "-v", "quiet", "-select_streams", "v:0", "-count_packets", "-show_entries",
                     "stream=codec_name,profile,width,height,pix_fmt,r_frame_rate,time_base,nb_read_packets:"
                     "format=format_name:format_tags",
                     "-of", "default=nw=1", "file:" + AbsolutePath(video)},
                    &output))
        return false;
    *fields = Fields(output);
    // ffprobe can succeed on a file that has no video stream, so a codec name is asked for as
    // well.
    return fields->count("codec_name") > 0;
}

std::string TagText(const std::map<std::string, std::string>& fields) {
    // The key's case depends on the container: MP4 gives it in lower case, WebM in capitals.
    for (const char* key : {"TAG:comment", "TAG:COMMENT"}) {
        const auto found = fields.find(key);
        if (found != fields.end())
            return found->second;
    }
    return "";
}

// This wording is part of the tag that ParseTag reads and of the marker's file name, not just of
// messages: changing it makes segments and markers already on disk unrecognisable.
std::string Frames(const FrameRange& range) {
    return "frames " + std::to_string(range.first) + "-" + std::to_string(range.last);
}

}  // namespace

// Options that only say where the output goes or which part is made are left out, so all segments
// of a flight get one identity. The map and path names are left out too: files count by their
// content, through `files`, and may be moved or renamed.
std::string FlightIdentity(const std::vector<Argument>& arguments, const std::vector<std::string>& files) {
    std::vector<Argument> options;
    for (const Argument& a : arguments)
        if (!a.name.empty() && a.name != "--video" && a.name != "--segment" && a.name != "--frame-range" &&
            a.name != "--resume" && a.name != "--overwrite" && a.name != "--heightmap" && a.name != "--albedo" &&
            a.name != "--path")
            options.push_back(a);
    // Sorting makes the order of different options on the command line irrelevant. The sort is
    // stable, so an option given twice keeps its two values in their order, which may matter.
    std::stable_sort(options.begin(), options.end(),
                     [](const Argument& a, const Argument& b) { return a.name < b.name; });
    Fingerprint print;
    for (const Argument& a : options) {
        print.Add(a.name);
        print.Add(a.value);
    }
    for (const std::string& path : files) {
        std::ifstream file(path, std::ios::binary);
        char buffer[1 << 16];
        uint64_t size = 0;
        while (file) {
            file.read(buffer, sizeof buffer);
            // The last read usually comes up short and ends the loop, but gcount still tells how
            // many bytes it got, so the tail is counted in.
            print.Add(buffer, size_t(file.gcount()));
            size += uint64_t(file.gcount());
        }
        // The length closes each file, so that "ab" followed by "c" differs from "a" followed by
        // "bc".
        print.Add(&size, sizeof size);
    }
    return Hex(print.value);
}

// Gives for example "terrain-render flight 0123456789abcdef frames 0-99 of 400, 800x600 at 30 fps,
// libx264 crf 18". ParseTag's pattern must match this character for character, and VideoDone
// compares two tags as this text, so change both functions together.
std::string FormatTag(const SegmentTag& t) {
    return "terrain-render flight " + t.flight + " " + Frames(t.range) + " of " + std::to_string(t.total) + ", " +
           std::to_string(t.width) + "x" + std::to_string(t.height) + " at " + std::to_string(t.fps) + " fps, " +
           t.encoder + " crf " + std::to_string(t.crf);
}

// The numbers are read straight into *t, so after a false return it may be partly filled and must
// not be used.
bool ParseTag(const std::string& text, SegmentTag* t) {
    // Each buffer is one longer than the width in the pattern below, for the terminating zero.
    char flight[17] = {0}, encoder[33] = {0};
    int used = 0;
    const int got = std::sscanf(text.c_str(), "terrain-render flight %16[0-9a-f] frames %lld-%lld of %lld, %dx%d at %d fps, "
                                              "%32s crf %d%n",
                                flight, &t->range.first, &t->range.last, &t->total, &t->width, &t->height, &t->fps,
                                encoder, &t->crf, &used);
    // Nine conversions are wanted, as %n does not count as one. `used` then shows that nothing
    // follows the crf value, and the length check is needed because the pattern also accepts fewer
    // than 16 digits. Frames count from 0, so the last must be below the total.
    if (got != 9 || size_t(used) != text.size() || std::strlen(flight) != 16 || t->range.first < 0 ||
        t->range.last < t->range.first || t->range.last >= t->total)
        return false;
    t->flight = flight;
    t->encoder = encoder;
    return true;
}

// *frames is the number of packets counted in the file, not what the tag claims; callers compare
// the two. It is left as it was when false is returned.
bool ReadVideoTag(const std::string& ffprobe, const std::string& video, SegmentTag* tag, long long* frames) {
    std::map<std::string, std::string> fields;
    if (!Probe(ffprobe, video, &fields) || !ParseTag(TagText(fields), tag))
        return false;
    *frames = std::atoll(fields["nb_read_packets"].c_str());
    return true;
}

std::string RangeMarkerPath(const std::string& folder, const FrameRange& range) {
    const bool slash = !folder.empty() && (folder.back() == '/' || folder.back() == '\\');
    // The first seven characters, "frames" and its space, are replaced to get a name without
    // spaces: frames 0-99 give ".terrain-render-frames-0-99". With the range in the name, several
    // ranges can share one folder, each with its own marker.
    return folder + (slash ? "" : "/") + ".terrain-render-" + Frames(range).replace(0, 7, "frames-");
}

// A missing file and one with other words both give false. The state is returned as written, for
// the caller to judge.
bool ReadRangeMarker(const std::string& path, std::string* flight, std::string* state) {
    std::ifstream file(path);
    std::string word;
    if (!(file >> word) || word != "terrain-render" || !(file >> word) || word != "flight" || !(file >> *flight) ||
        !(file >> *state))
        return false;
    return true;
}

bool WriteRangeMarker(const std::string& path, const std::string& flight, const std::string& state,
                      std::string* error) {
    // The text goes to a temporary file first and is moved to its name only when complete, so a
    // failed write leaves an earlier marker as it was.
    const std::string temporary = TemporaryPath(path);
    if (!TrackFile(temporary)) {
        *error = path + ": not written: the run is being stopped";
        return false;
    }
    bool written = false;
    {
        std::ofstream file(temporary, std::ios::binary);
        file << "terrain-render flight " << flight << " " << state << "\n";
        // Closed before the stream is tested: buffered text may reach the disk only now, and a
        // full disk would otherwise go unnoticed.
        file.close();
        written = bool(file);
    }
    if (!written) {
        std::remove(temporary.c_str());
        UntrackFile(temporary);
        *error = path + ": cannot be written";
        return false;
    }
    const bool moved = MoveIntoPlace(temporary, path, error);
    UntrackFile(temporary);
    return moved;
}

namespace {

// One part to join: its name and what it holds.
struct Part {
    std::string path;
    SegmentTag tag;
    // ffprobe's fields under ffprobe's own names. They are kept beside the tag because it says
    // nothing of the profile, pixel format, time base or container, which Fit compares.
    std::map<std::string, std::string> stream;
};

// What every part of one join must share, with the name users know it by.
const std::pair<const char*, const char*> SharedFields[] = {
    {"codec_name", "codec"}, {"profile", "profile"}, {"pix_fmt", "pixel format"}, {"time_base", "time base"},
    {"format_name", "container"}};

// Reads and checks one part on its own: a segment of terrain-render's whose
// stream is what its tag says, with all its frames.
bool ReadPart(const std::string& ffprobe, const std::string& path, Part* part, std::string* error) {
    part->path = path;
    if (!CheckRegularInput(path, error))
        return false;
    if (!Probe(ffprobe, path, &part->stream)) {
        *error = path + ": ffprobe cannot read a video stream in it";
        return false;
    }
    const std::string text = TagText(part->stream);
    if (!ParseTag(text, &part->tag)) {
        *error = path + ": not a segment of a terrain-render flight (its comment tag is " +
                 (text.empty() ? std::string("missing") : "'" + text.substr(0, 100) + "'") +
                 "): make segments with --segment or --frame-range";
        return false;
    }
    const SegmentTag& t = part->tag;
    std::map<std::string, std::string>& s = part->stream;
    const long long frames = std::atoll(s["nb_read_packets"].c_str());
    // ffprobe gives the rate as a fraction, so a tag's 30 fps must read "30/1". A field ffprobe
    // did not report comes out empty here and so counts as a mismatch.
    if (s["width"] != std::to_string(t.width) || s["height"] != std::to_string(t.height) ||
        s["r_frame_rate"] != std::to_string(t.fps) + "/1" || s["codec_name"] != CodecOf(t.encoder)) {
        *error = path + ": its video (" + s["codec_name"] + ", " + s["width"] + "x" + s["height"] + " at " +
                 s["r_frame_rate"] + " fps) is not what its tag says (" + text + ")";
        return false;
    }
    // A segment cut short can still carry a good tag, so the counted frames decide: a tag for
    // frames 100-199 needs 100 of them.
    if (frames != t.range.Count()) {
        *error = path + ": damaged: it holds " + std::to_string(frames) + " of the " + std::to_string(t.range.Count()) +
                 " frames of its " + Frames(t.range);
        return false;
    }
    return true;
}

// Whether two parts may be joined; else the reason.
bool Fit(const Part& a, const Part& b, std::string* error) {
    // Sets the message and returns false, so that a check can end the function in one statement.
    // Part a is the reference: the message gives b's value first, then a's.
    const auto differ = [&](const std::string& what, const std::string& x, const std::string& y) {
        *error = b.path + " does not fit " + a.path + ": " + what + " " + y + ", not " + x;
        return false;
    };
    const SegmentTag &s = a.tag, &t = b.tag;
    if (s.width != t.width || s.height != t.height)
        return differ("size", std::to_string(s.width) + "x" + std::to_string(s.height),
                      std::to_string(t.width) + "x" + std::to_string(t.height));
    if (s.fps != t.fps)
        return differ("frame rate", std::to_string(s.fps) + " fps", std::to_string(t.fps) + " fps");
    if (s.encoder != t.encoder || s.crf != t.crf)
        return differ("encoder", s.encoder + " crf " + std::to_string(s.crf), t.encoder + " crf " + std::to_string(t.crf));
    // The join copies the streams without encoding them again, so the parts must agree in these
    // too.
    for (const auto& field : SharedFields)
        if (a.stream.at(field.first) != b.stream.at(field.first))
            return differ(field.second, a.stream.at(field.first), b.stream.at(field.first));
    if (s.total != t.total)
        return differ("a flight of", std::to_string(s.total) + " frames", std::to_string(t.total) + " frames");
    // Compared last, because a different size or rate given as an option changes the identity as
    // well, and the checks above name such a cause more plainly.
    if (s.flight != t.flight) {
        *error = b.path + " does not fit " + a.path + ": they are parts of different flights (other maps, path or "
                 "options: flight " + t.flight + ", not " + s.flight + ")";
        return false;
    }
    return true;
}

// The parts, in order of their frames, hold every frame of the flight once.
bool Cover(const std::vector<Part>& parts, std::string* error) {
    const auto missing = [&](long long from, long long to, const std::string& where) {
        *error = "frames " + std::to_string(from) + "-" + std::to_string(to) + " are missing (" + where + ")";
        return false;
    };
    // Expects at least one part, sorted by first frame and all with the same total; JoinSegments
    // sees to this before the call.
    if (parts.front().tag.range.first > 0)
        return missing(0, parts.front().tag.range.first - 1, "before " + parts.front().path);
    for (size_t i = 1; i < parts.size(); ++i) {
        const FrameRange &a = parts[i - 1].tag.range, &b = parts[i].tag.range;
        // In sorted order, comparing neighbours is enough. A part given twice is caught here as
        // well, since its copy starts no later than it ends.
        if (b.first <= a.last) {
            *error = parts[i - 1].path + " (" + Frames(a) + ") and " + parts[i].path + " (" + Frames(b) +
                     ") overlap: give each part once, of one --segment N";
            return false;
        }
        // After 0-99 the next part must start at 100; if it starts at 150, frames 100-149 are
        // reported.
        if (b.first > a.last + 1)
            return missing(a.last + 1, b.first - 1, "between " + parts[i - 1].path + " and " + parts[i].path);
    }
    // With overlaps ruled out, the last part in order also holds the highest frame.
    const long long end = parts.back().tag.range.last, total = parts.back().tag.total;
    if (end + 1 < total)
        return missing(end + 1, total - 1, "after " + parts.back().path);
    return true;
}

// The concat demuxer's list: every part by its absolute path, quoted, and
// its exact duration. Without one the demuxer starts each part where the
// container says the one before ends, which an MP4 says in milliseconds
// (7 frames at 15 fps: 0.467 s, not 0.4667): the frames after a join would
// come late. Durations in microseconds, taken between the parts' rounded
// starts, so that no rounding adds up along the film.
std::string ConcatList(const std::vector<Part>& parts) {
    std::string list = "ffconcat version 1.0\n";
    const auto micro = [&](long long frame) {
        // A frame's start in microseconds, rounded to the nearest by adding half the rate. At 15
        // fps frame 7 starts at 466667 and frame 14 at 933333, so two parts of 7 frames last
        // 466667 and 466666, and their sum is still right.
        return (frame * 1000000 + parts[0].tag.fps / 2) / parts[0].tag.fps;
    };
    for (const Part& part : parts) {
        std::string path = AbsolutePath(part.path), quoted;
        // Nothing can be escaped inside single quotes, so a quote in the path closes them, adds an
        // escaped quote and opens them again: it's becomes 'it'\''s'.
        for (char c : path)
            quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
        const long long us = micro(part.tag.range.last + 1) - micro(part.tag.range.first);
        char duration[48];
        // The fraction is padded to six digits: 1040000 microseconds are 1.040000, which without
        // the zeros would read as 1.40000.
        std::snprintf(duration, sizeof duration, "%lld.%06lld", us / 1000000, us % 1000000);
        list += "file '" + quoted + "'\nduration " + duration + "\n";
    }
    return list;
}

// Runs ffmpeg with its messages in `log`; false with what it said.
bool RunFFmpeg(const std::string& ffmpeg, const std::vector<std::string>& args, const std::string& log,
               std::string* said) {
    Child child;
    std::string reason;
    if (!StartChild(ffmpeg, args, false, &child, &reason, log)) {
        *said = "cannot start " + ffmpeg + ": " + reason;
        return false;
    }
    // The child is tracked just while it runs; the entry is cleared after the wait, when its id no
    // longer stands for this process.
    TrackChild(ChildToTrack(child));
    const bool ended = WaitChild(&child);
    TrackChild(0);
    if (ended)
        return true;
    std::ifstream file(log);
    std::string line;
    *said = "ffmpeg failed";
    // At most four lines of the log, 300 characters of each, are joined into one message: "ffmpeg
    // failed: first line; second line".
    for (int lines = 0; std::getline(file, line) && lines < 4; ++lines)
        *said += (lines == 0 ? ": " : "; ") + line.substr(0, 300);
    return false;
}

}  // namespace

// All checks of the segments come before anything is written. The parts are then joined into a
// temporary file, its frames are counted again, and only a complete film is moved to its final
// name. Returns 0, or the status of the failure reported.
int JoinSegments(const Tool& tool, const std::string& out, const std::vector<std::string>& paths) {
    const VideoKind kind = KindOfVideo(out);
    if (kind != VideoKind::MP4 && kind != VideoKind::WebM)
        return UsageError(tool, "--join writes an MP4 or a WebM (the segments' container), not '" + out + "'");
    if (paths.empty())
        return UsageError(tool, "--join " + out + " wants the segments to join after it");
    const std::string ffmpeg = FindFFmpeg(), ffprobe = ffmpeg.empty() ? "" : FindFFprobe(ffmpeg);
    if (ffmpeg.empty() || ffprobe.empty())
        return Failure(tool, "--join needs the ffmpeg and ffprobe programs, which are not on PATH (Debian: apt-get "
                             "install ffmpeg)");
    std::string error, target;
    if (!ResolveOutput(out, &target, &error))
        return Failure(tool, error);
    std::vector<Part> parts(paths.size());
    for (size_t i = 0; i < paths.size(); ++i) {
        if (!ReadPart(ffprobe, paths[i], &parts[i], &error))
            return Failure(tool, error);
        std::string resolved;
        // The resolved paths are compared, as the same file can be spelled in different ways on
        // the command line.
        if (ResolveOutput(paths[i], &resolved, &error) && SameFile(resolved, target))
            return UsageError(tool, "--join " + out + ": the joined video would overwrite its segment " + paths[i]);
        // Comparing each part with the first is enough: every check in Fit is for equality, so
        // parts that match the first match one another.
        if (i > 0 && !Fit(parts[0], parts[i], &error))
            return Failure(tool, error);
    }
    const std::string container = kind == VideoKind::MP4 ? "mp4" : "webm";
    // ffprobe names a family of formats, such as "mov,mp4,m4a,3gp,3g2,mj2" or "matroska,webm", so
    // the container is searched for in the list. The first part speaks for all, since Fit compared
    // their containers.
    if (parts[0].stream["format_name"].find(container) == std::string::npos)
        return UsageError(tool, "--join " + out + ": the segments are " + parts[0].stream["format_name"] +
                                    " files, not " + container + ": give the joined video their extension");
    // Segments may be given in any order; a shell's wildcard, for one, puts part 10 before part 2.
    // Cover and ConcatList both rely on this order.
    std::stable_sort(parts.begin(), parts.end(),
                     [](const Part& a, const Part& b) { return a.tag.range.first < b.tag.range.first; });
    if (!Cover(parts, &error))
        return Failure(tool, error);

    // The joined video's folder is made when missing, as a video's is.
    const size_t slash = target.find_last_of("/\\");
    // A slash at position 0 means the file goes into the root folder, which needs no making.
    if (slash != std::string::npos && slash > 0 && !MakeFolders(target.substr(0, slash), &error))
        return Failure(tool, error);
    const double start = NowSeconds();
    // The joined film gets the tag of a single segment that holds the whole flight, from frame 0
    // to total - 1.
    SegmentTag whole = parts[0].tag;
    whole.range = {0, whole.total - 1};
    const std::string temporary = TemporaryPath(target), list = TemporaryPath(target) + ".txt",
                      log = TemporaryPath(target) + ".log";
    // All three names are registered before the first of the files is created, and the join does
    // not begin if the run is already being stopped.
    for (const std::string& file : {temporary, list, log})
        if (!TrackFile(file))
            return Failure(tool, out + ": not written: the run is being stopped");
    {
        std::ofstream file(list, std::ios::binary);
        file << ConcatList(parts);
        // Flushed and tested here, so that ffmpeg is never given a list cut short by a full disk.
        if (!file.flush())
            return Failure(tool, out + ": cannot be written (its list of parts beside it could not be)");
    }
    // "-safe 0" is needed because the concat demuxer otherwise refuses the absolute paths in the
    // list. "-c copy" takes the frames over as they are, without a second loss of quality.
    std::vector<std::string> args = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-f", "concat",
                                     "-safe", "0", "-i", "file:" + AbsolutePath(list), "-map", "0:v", "-c", "copy",
                                     "-metadata", "comment=" + FormatTag(whole)};
    // With fps * 1000 ticks a second, each frame lasts exactly 1000 ticks (30 fps: 30000), so no
    // frame time is rounded. "+faststart" puts the index at the front of the file, so playback can
    // start before all of it is loaded.
    if (kind == VideoKind::MP4)
        args.insert(args.end(), {"-video_track_timescale", std::to_string(whole.fps * 1000), "-movflags", "+faststart"});
    // The format is named outright, so that it does not depend on the temporary file's extension.
    args.insert(args.end(), {"-f", container, "file:" + AbsolutePath(temporary)});
    std::string said;
    const bool joined = RunFFmpeg(ffmpeg, args, log, &said);
    // Both helper files go whether the join worked or not; RunFFmpeg has already taken what it
    // needs from the log.
    std::remove(list.c_str());
    std::remove(log.c_str());
    if (!joined)
        return Failure(tool, out + ": " + said);
    SegmentTag check;
    long long frames = 0;
    // ffmpeg's success is not taken as proof: the tag must read back and the packets must add up
    // to the whole flight before a file at the target is replaced.
    if (!ReadVideoTag(ffprobe, temporary, &check, &frames) || frames != whole.total)
        return Failure(tool, out + ": the joined video holds " + std::to_string(frames) + " of the " +
                                 std::to_string(whole.total) + " frames (is the disk full?)");
    if (!MoveIntoPlace(temporary, target, &error, out))
        return Failure(tool, error);
    KeepOutputs();
    std::printf("%s: joined %zu segments (%lld frames) into %s in %.1f s\n", tool.name, parts.size(), whole.total,
                out.c_str(), NowSeconds() - start);
    return 0;
}

namespace {

// A video already there with this very tag and all its frames.
bool VideoDone(const RangeJob& job) {
    // Without ffprobe the video cannot be examined, so it counts as not done and is drawn again.
    const std::string ffmpeg = FindFFmpeg(), ffprobe = ffmpeg.empty() ? "" : FindFFprobe(ffmpeg);
    SegmentTag there;
    long long frames = 0;
    // Comparing the tags as text covers flight, range, total, size, rate, encoder and crf at once.
    // The frame count is still needed, as a tag alone does not show that the video is whole.
    return !ffprobe.empty() && ReadVideoTag(ffprobe, job.out, &there, &frames) &&
           FormatTag(there) == FormatTag(job.tag) && frames == job.range.Count();
}

// The temporary frames of an earlier run of this range that was killed
// before it could remove them (their names start with `stem`; a frame cut
// off while written has a further suffix).
void RemoveLeftFrames(const std::string& folder, const std::string& stem) {
    std::error_code failed;
    for (const auto& entry : std::filesystem::directory_iterator(folder, failed)) {
        const std::string name = entry.path().filename().string();
        // The stem ends in a dash, so the range 1-5 does not match files of 1-50. ".png" is looked
        // for anywhere in the name because of the suffix a half-written frame may have.
        if (name.compare(0, stem.size(), stem) == 0 && name.find(".png") != std::string::npos)
            std::filesystem::remove(entry.path(), failed);
    }
}

}  // namespace

// `fly` draws the range and returns a status, 0 for success. Its argument is the start of the
// temporary frames' names, or empty for a video. For frames, a marker in the folder records whose
// they are and whether the range is "started" or "done"; a video needs none, as its own tag says
// this.
int RunRange(const Tool& tool, const RangeJob& job, const std::function<int(const std::string&)>& fly) {
    const FrameRange& r = job.range;
    const std::string which = Frames(r) + " of " + std::to_string(job.tag.total);
    if (job.kind != VideoKind::Frames) {
        if (job.resume && VideoDone(job)) {
            std::printf("%s: %s holds %s of this flight already: not drawn again\n", tool.name, job.out.c_str(),
                        which.c_str());
            return 0;
        }
        return fly("");
    }
    const std::string marker = RangeMarkerPath(job.out, r);
    std::string flight, state;
    // True for a marker of this flight in either state, so a range that was only started can be
    // resumed too.
    const bool ours = ReadRangeMarker(marker, &flight, &state) && flight == job.tag.flight;
    long long present = 0;
    std::string firstPresent;
    for (long long i = r.first; i <= r.last; ++i) {
        const std::string path = FramePath(job.out, "frame-", i, job.digits);
        std::error_code failed;
        // symlink_status does not follow links, so a link in a frame's place counts as present but
        // not regular and is refused below, even if its target is gone.
        const auto status = std::filesystem::symlink_status(path, failed);
        if (!std::filesystem::exists(status))
            continue;
        if (!std::filesystem::is_regular_file(status))
            return Failure(tool, path + ": not a regular file: refusing to replace it (nothing was changed in " +
                                     job.out + ")");
        if (present++ == 0)
            firstPresent = path;
    }
    // The word "done" is not enough: frames may have been deleted since, so all of them must still
    // be there. Otherwise the range goes on to be drawn.
    if (job.resume && ours && state == "done" && present == r.Count()) {
        std::printf("%s: %s holds %s of this flight already: not drawn again\n", tool.name, job.out.c_str(),
                    which.c_str());
        return 0;
    }
    // Frames already there may be touched only with --overwrite, or with --resume when the marker
    // shows they belong to this flight. Nothing in the folder has been changed up to here.
    if (present > 0 && !job.overwrite && !(job.resume && ours))
        return Failure(tool, job.out + ": holds " + std::to_string(present) + " of the " + Frames(r) + " already (" +
                                 firstPresent + ")" +
                                 (job.resume ? ", not this flight's (no marker of it): give --overwrite to replace them"
                                             : ": give --overwrite to replace them, or --resume to finish this "
                                               "flight's range"));
    std::string error;
    if (!MakeFolders(job.out, &error))
        return Failure(tool, error);
    // Frames 100-199 give ".range-100-199-", to which the process id is added below. The id keeps
    // the names of two runs apart, while the stem without it lets a later run find what an earlier
    // one left.
    const std::string stem = ".range-" + std::to_string(r.first) + "-" + std::to_string(r.last) + "-";
    if (job.resume && ours)
        RemoveLeftFrames(job.out, stem);
    // A fresh marker goes again if this run fails; one of an earlier run of
    // this flight stays, so that a later --resume still knows its frames.
    if (!ours && !TrackFile(marker))
        return Failure(tool, job.out + ": not written: the run is being stopped");
    // Written before the first frame, so that a run killed halfway leaves a marker by which
    // --resume knows its frames.
    if (!WriteRangeMarker(marker, job.tag.flight, "started", &error))
        return Failure(tool, error);
    const int status = fly(stem + std::to_string(ProcessId()) + "-frame-");
    if (status != 0)
        return status;
    // Reached only when `fly` returned 0, so "done" is never written for a range that failed.
    if (!WriteRangeMarker(marker, job.tag.flight, "done", &error))
        return Failure(tool, error);
    return 0;
}
