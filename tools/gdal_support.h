// Small helpers for terrain-import's use of GDAL's C API: its last message,
// datasets closed when they go out of scope, and argument lists for GDAL's
// utility functions (warp, translate, DEM processing, virtual rasters).
#pragma once

#include <cpl_error.h>
#include <cpl_string.h>
#include <gdal.h>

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
