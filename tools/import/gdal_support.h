// Small helpers for terrain-import's use of GDAL's C API: the reason GDAL
// gave for a failure (from whichever thread raised it), datasets closed when
// they go out of scope, argument lists for GDAL's utility functions (warp,
// translate, DEM processing), datasets over our own buffers, and the checks
// every input file gets before GDAL opens it.
#pragma once

#include <cpl_conv.h>
#include <cpl_error.h>
#include <cpl_string.h>
#include <gdal.h>

#include <cstdio>
#include <initializer_list>
#include <string>

// Installs the error handler that keeps GDAL's messages off stderr and
// remembers the last failure raised on any thread (GDAL's warper fails on
// threads of its own, whose messages the calling thread never sees).
void CaptureGDALErrors();
// Forgets the remembered failure, on this thread and the shared one.
void ResetGDALReason();
// The last failure GDAL reported (this thread's, else any thread's), for one
// of our own messages, made printable (PrintableText: it may quote what a
// file or a server holds); "GDAL gave no reason" when there was none.
std::string GDALReason();
// Throws std::bad_alloc when GDAL said it ran out of memory since the last
// ResetGDALReason (on any thread): a step that failed for want of memory is
// reported as memory running out (RunTool's message), not as bad data.
void ThrowIfGDALRanOutOfMemory();

// Whether GDAL's warper may run on threads of its own: not under a limit on
// the address space or the data (ulimit -v, -d), where every thread's stack
// and heap count against it and the warper hangs when it cannot start one
// (it waits for the thread that never came). One thread warps the same
// samples.
bool WarpThreadsFit();

// Checks that `path` can be opened as an input file without blocking or
// surprising the user: it exists, is a regular file (not a folder, FIFO,
// device or socket, which would block or never end) and may be read. Paths
// in GDAL's virtual file systems (/vsi...) are left to GDAL. On failure
// *error is "PATH: reason". `what` names what the file should hold.
bool CheckInputFile(const std::string& path, const char* what, std::string* error);

// GDALOpenEx's list of allowed drivers for files that must be GeoTIFFs (the
// global sources' tiles and the cache's parts): no other format is tried,
// so a file cannot turn out to be, say, a virtual raster that reads other
// files or URLs.
extern const char* const GeoTIFFOnly[];

struct Dataset {
    GDALDatasetH handle = nullptr;
    explicit Dataset(GDALDatasetH h = nullptr) : handle(h) {}
    ~Dataset() {
        if (handle != nullptr)
            GDALClose(handle);
    }
    Dataset(const Dataset&) = delete;
    Dataset& operator=(const Dataset&) = delete;
    Dataset(Dataset&& other) noexcept : handle(other.handle) { other.handle = nullptr; }
};

struct Arguments {
    CPLStringList list;
    Arguments() = default;
    Arguments(std::initializer_list<std::string> items) {
        for (const std::string& item : items)
            list.AddString(item.c_str());
    }
    void Add(const std::string& item) { list.AddString(item.c_str()); }
    char** get() { return list.List(); }
};

// A one-band in-memory dataset over the caller's buffer of width x height
// samples of `type`, read and written in place (no copy); the buffer must
// outlive it. Threads working on one buffer each open their own. Null on
// failure (GDALReason tells why).
inline GDALDatasetH WrapBuffer(void* data, int width, int height, GDALDataType type) {
    // GDAL's own pointer notation: printf's %p differs between C libraries.
    char pointer[64] = {};
    CPLPrintPointer(pointer, data, sizeof pointer - 1);
    char name[512];
    std::snprintf(name, sizeof name, "MEM:::DATAPOINTER=%s,PIXELS=%d,LINES=%d,BANDS=1,DATATYPE=%s", pointer, width,
                  height, GDALGetDataTypeName(type));
    CPLSetThreadLocalConfigOption("GDAL_MEM_ENABLE_OPEN", "YES");
    GDALDatasetH dataset = GDALOpen(name, GA_Update);
    CPLSetThreadLocalConfigOption("GDAL_MEM_ENABLE_OPEN", nullptr);
    return dataset;
}
