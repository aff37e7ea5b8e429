// PNG writer: libpng's write side, with its errors returned as messages.
#include "png_writer.h"

#include "output.h"
#include "threads.h"

#include <png.h>

#include <atomic>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <thread>
#include <utility>

#ifdef _WIN32
#include <process.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

long ProcessId() {
#ifdef _WIN32
    return long(_getpid());
#else
    return long(getpid());
#endif
}

namespace {

thread_local char WriteErrorText[256];  // images may be written on several threads at once

void PNGWriteError(png_structp png, png_const_charp message) {
    // libpng's own words ("Write Error") and, when the system said why, its reason.
    const int reason = errno;
    if (reason != 0)
        std::snprintf(WriteErrorText, sizeof WriteErrorText, "%s (%s)", message, std::strerror(reason));
    else
        std::snprintf(WriteErrorText, sizeof WriteErrorText, "%s", message);
    png_longjmp(png, 1);
}

// Rows written of a set of images, for its progress: each writer adds its
// rows as it goes and reports the fraction of all of them.
struct RowCount {
    std::atomic<long long> done{0};
    long long total = 1;
    const std::function<void(double)>* progress = nullptr;

    void Add(long long rows) noexcept {
        const long long now = done += rows;
        if (progress != nullptr && *progress)
            (*progress)(double(now) / double(total));
    }
};

// Runs the libpng calls under setjmp; holds no C++ objects across the jump.
// Rows go out a block at a time so that `count` (if any) follows them.
bool GuardedWrite(png_structp png, png_infop info, FILE* file, int width, int height, const PNGLayout* layout,
                  png_bytepp rows, RowCount* count) {
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_init_io(png, file);
    if (layout->compression >= 0)
        png_set_compression_level(png, layout->compression);
    if (layout->filters >= 0)
        png_set_filter(png, PNG_FILTER_TYPE_BASE, layout->filters);
    png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), layout->bitDepth, layout->colourType,
                 layout->interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (!layout->palette.empty())
        png_set_PLTE(png, info, reinterpret_cast<png_const_colorp>(layout->palette.data()),
                     int(layout->palette.size() / 3));
    if (!layout->alphas.empty())
        png_set_tRNS(png, info, layout->alphas.data(), int(layout->alphas.size()), nullptr);
    if (layout->greyKey) {
        png_color_16 key = {};
        key.gray = layout->keyGrey;
        key.red = layout->keyRed;
        key.green = layout->keyGreen;
        key.blue = layout->keyBlue;
        png_set_tRNS(png, info, nullptr, 0, &key);
    }
    png_write_info(png, info);
    const uint16_t probe = 1;
    if (layout->nativeOrder && layout->bitDepth == 16 && *reinterpret_cast<const uint8_t*>(&probe) == 1)
        png_set_swap(png);  // little-endian samples to the file's big-endian ones
    if (layout->interlaced || count == nullptr) {
        png_write_image(png, rows);
    } else {
        for (int y = 0; y < height; y += 256) {
            const int n = height - y < 256 ? height - y : 256;
            png_write_rows(png, rows + y, png_uint_32(n));
            count->Add(n);
        }
    }
    png_write_end(png, nullptr);
    return true;
}

// Writes the PNG at exactly `file` (opened and named for messages as `path`).
// rows points at each row's bytes, top to bottom; they are only read.
bool WritePNGFile(const std::string& file, const char* path, int width, int height, const PNGLayout& layout,
                  std::vector<png_bytep> rows, std::string* error, RowCount* count = nullptr) {
    errno = 0;
    FILE* stream = std::fopen(file.c_str(), "wb");
    if (stream == nullptr) {
        *error = std::string(path) + ": cannot create file: " + std::strerror(errno);
        return false;
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, PNGWriteError, nullptr);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    bool ok = info != nullptr && GuardedWrite(png, info, stream, width, height, &layout, rows.data(), count);
    if (!ok)
        *error = std::string(path) + ": cannot write PNG: " + (info != nullptr ? WriteErrorText : "out of memory");
    png_destroy_write_struct(&png, info != nullptr ? &info : nullptr);
    if (std::fclose(stream) != 0 && ok) {
        *error = std::string(path) + ": cannot write file: " + std::strerror(errno);
        ok = false;
    }
    if (!ok)
        std::remove(file.c_str());
    return ok;
}

PNGLayout FastLayout(int channels, int bitDepth = 8) {
    PNGLayout layout;
    layout.bitDepth = bitDepth;
    layout.nativeOrder = true;
    layout.compression = 2;
    layout.filters = PNG_FILTER_UP;
    layout.colourType = channels == 1 ? PNG_COLOR_TYPE_GRAY
                        : channels == 3 ? PNG_COLOR_TYPE_RGB
                                        : PNG_COLOR_TYPE_RGB_ALPHA;
    return layout;
}

// The rows of packed pixels in place (libpng takes them as non-const but
// only reads them when writing).
std::vector<png_bytep> Rows(int width, int height, int channels, const uint8_t* pixels) {
    std::vector<png_bytep> rows(static_cast<size_t>(height));
    const size_t rowBytes = size_t(width) * size_t(channels);
    for (int y = 0; y < height; ++y)
        rows[size_t(y)] = const_cast<png_bytep>(pixels + size_t(y) * rowBytes);
    return rows;
}

// The file is written under a temporary name beside path and renamed over
// it only once complete, so a failed or interrupted write never leaves a
// truncated PNG at path (nor destroys what was there).
// A symbolic link at path is followed: its target is replaced, the link
// kept. A path that is a folder, device, FIFO or socket is refused.
bool WriteAndPlace(const char* path, int width, int height, const PNGLayout& layout, std::vector<png_bytep> rows,
                   std::string* error) {
    std::string target;
    if (!ResolveOutput(path, &target, error))
        return false;
    const std::string temporary = TemporaryPath(target);
    if (!TrackFile(temporary)) {  // removed if the run is interrupted meanwhile
        *error = std::string(path) + ": not written: the run is being stopped";
        return false;
    }
    const bool ok = WritePNGFile(temporary, path, width, height, layout, std::move(rows), error) &&
                    MoveIntoPlace(temporary, target, error, path);
    UntrackFile(temporary);
    return ok;
}

}  // namespace

bool SavePNGRows(const char* path, int width, int height, const PNGLayout& layout,
                 const std::vector<std::vector<uint8_t>>& rows, std::string* error) {
    std::vector<png_bytep> pointers;
    for (const auto& row : rows)
        pointers.push_back(const_cast<png_bytep>(row.data()));
    return WriteAndPlace(path, width, height, layout, std::move(pointers), error);
}

bool SavePNGSet(const std::vector<PNGImage>& images, std::string* error,
                const std::function<void(double)>& progress, const std::vector<TextFile>& texts) {
    // Every target is checked before anything is written, so that a pair is
    // never half replaced because its second file cannot be. The text files
    // come after the images in these lists.
    const size_t n = images.size(), all = n + texts.size();
    const auto pathOf = [&](size_t i) { return i < n ? images[i].path : texts[i - n].path; };
    std::vector<std::string> targets(all), temporaries(all), errors(all);
    for (size_t i = 0; i < all; ++i)
        if (!ResolveOutput(pathOf(i), &targets[i], error))
            return false;
    for (size_t i = 0; i < all; ++i)
        for (size_t k = i + 1; k < all; ++k)
            if (SameFile(targets[i], targets[k])) {
                *error = pathOf(i) + " and " + pathOf(k) + " are one file (" + targets[k] +
                         "): refusing to write both into it";
                return false;
            }
    for (size_t i = 0; i < all; ++i) {
        temporaries[i] = TemporaryPath(targets[i]);
        if (!TrackFile(temporaries[i])) {
            for (size_t k = 0; k < i; ++k)
                UntrackFile(temporaries[k]);
            *error = pathOf(i) + ": not written: the run is being stopped";
            return false;
        }
    }
    // Each image is compressed on a thread of its own, then all are renamed.
    RowCount count;
    count.progress = &progress;
    count.total = 0;
    for (const PNGImage& image : images)
        count.total += image.height;
    count.total = count.total > 0 ? count.total : 1;
    std::vector<char> written(all, 0);
    for (size_t i = n; i < all; ++i) {
        const std::string& text = texts[i - n].text;
        std::FILE* file = std::fopen(temporaries[i].c_str(), "wb");
        const bool put = file != nullptr && std::fwrite(text.data(), 1, text.size(), file) == text.size();
        const bool closed = file != nullptr && std::fclose(file) == 0;
        written[i] = put && closed;
        if (!written[i])
            errors[i] = pathOf(i) + ": cannot write: " + std::strerror(errno);
    }
    const auto write = [&](size_t i) {
        const PNGImage& image = images[i];
        const int bytes = image.channels * (image.bitDepth == 16 ? 2 : 1);  // a sample's bytes
        written[i] = WritePNGFile(temporaries[i], image.path.c_str(), image.width, image.height,
                                  FastLayout(image.channels, image.bitDepth),
                                  Rows(image.width, image.height, bytes, image.pixels), &errors[i], &count);
    };
    // The images at once, each on a thread of its own; where no thread can
    // be started (the page's import) one after another.
    std::vector<std::thread> threads;
    threads.reserve(n);
    const JoinedThreads joined(threads);
    for (size_t i = 1; i < n; ++i) {
        try {
            threads.emplace_back(write, i);
        } catch (const std::system_error&) {
            write(i);
        }
    }
    if (n > 0)
        write(0);
    for (std::thread& thread : threads)
        thread.join();
    bool ok = true;
    for (size_t i = 0; i < all && ok; ++i)
        if (!written[i]) {
            *error = errors[i];
            ok = false;
        }
    for (size_t i = 0; i < all; ++i) {
        if (ok)
            ok = MoveIntoPlace(temporaries[i], targets[i], error, pathOf(i));
        else
            std::remove(temporaries[i].c_str());
        UntrackFile(temporaries[i]);
    }
    return ok;
}

std::string TemporaryPath(const std::string& path) {
    static std::atomic<int> count{0};
    return path + ".partial-" + std::to_string(ProcessId()) + "-" + std::to_string(++count);
}

bool MoveIntoPlace(const std::string& from, const std::string& to, std::string* error, const std::string& shown) {
#ifdef _WIN32
    const bool moved = MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
    const std::string reason = "error " + std::to_string(GetLastError());
#else
    const bool moved = std::rename(from.c_str(), to.c_str()) == 0;
    const std::string reason = std::strerror(errno);
#endif
    if (!moved) {
        *error = (shown.empty() ? to : shown) + ": cannot replace file: " + reason;
        std::remove(from.c_str());
    }
    return moved;
}

bool SavePNG(const char* path, int width, int height, int channels, const uint8_t* pixels, std::string* error) {
    return WriteAndPlace(path, width, height, FastLayout(channels), Rows(width, height, channels, pixels), error);
}

bool SavePackedRGB(const char* path, int width, int height, const uint32_t* pixels, int pitchWords,
                   std::string* error) {
    std::vector<uint8_t> rgb(size_t(width) * size_t(height) * 3);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const uint32_t c = pixels[size_t(y) * size_t(pitchWords) + size_t(x)];
            uint8_t* out = &rgb[(size_t(y) * size_t(width) + size_t(x)) * 3];
            out[0] = uint8_t(c >> 16);
            out[1] = uint8_t(c >> 8);
            out[2] = uint8_t(c);
        }
    }
    return SavePNG(path, width, height, 3, rgb.data(), error);
}
