// Small helpers for terrain-import's use of GDAL's C API: its last message,
// datasets closed when they go out of scope, and argument lists for GDAL's
// utility functions (warp, translate, DEM processing, virtual rasters), and
// datasets over our own buffers.
#pragma once

#include <cpl_conv.h>
#include <cpl_error.h>
#include <cpl_string.h>
#include <gdal.h>

#include <cstdio>
#include <initializer_list>
#include <string>

// GDAL's last message on this thread, for one of our own.
inline std::string GDALReason() {
    const char* message = CPLGetLastErrorMsg();
    return message != nullptr && *message != '\0' ? message : "GDAL gave no reason";
}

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
