// GDAL's failures captured from every thread, and the checks on input files.
#include "gdal_support.h"

#include "output.h"
#include "text.h"

#include <cpl_vsi.h>

#ifndef _WIN32
#include <sys/resource.h>
#endif

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <new>

const char* const GeoTIFFOnly[] = {"GTiff", nullptr};

namespace {

std::mutex reasonLock;
std::string lastFailure;  // the last failure raised on any thread
std::atomic<bool> memoryRanOut{false};  // since the last ResetGDALReason

void CPL_STDCALL Remember(CPLErr level, CPLErrorNum number, const char* message) {
    if (level >= CE_Failure && number == CPLE_OutOfMemory)
        memoryRanOut.store(true);
    if (level < CE_Failure || message == nullptr || *message == '\0')
        return;
    std::lock_guard<std::mutex> hold(reasonLock);
    lastFailure = message;
}

}  // namespace

void CaptureGDALErrors() {
    CPLSetErrorHandler(Remember);  // every thread's messages, not only this one's
}

void ResetGDALReason() {
    CPLErrorReset();
    memoryRanOut.store(false);
    std::lock_guard<std::mutex> hold(reasonLock);
    lastFailure.clear();
}

// GDAL's words may quote what a file or a server holds: printable only.
std::string GDALReason() {
    const char* message = CPLGetLastErrorMsg();
    if (message != nullptr && *message != '\0')
        return PrintableText(message, 1000);
    std::lock_guard<std::mutex> hold(reasonLock);
    return lastFailure.empty() ? "GDAL gave no reason" : PrintableText(lastFailure, 1000);
}

void ThrowIfGDALRanOutOfMemory() {
    if (memoryRanOut.load() || CPLGetLastErrorNo() == CPLE_OutOfMemory)
        throw std::bad_alloc();
}

bool WarpThreadsFit() {
#ifdef _WIN32
    return true;
#else
    struct rlimit space, data;
    return getrlimit(RLIMIT_AS, &space) == 0 && space.rlim_cur == RLIM_INFINITY && getrlimit(RLIMIT_DATA, &data) == 0 &&
           data.rlim_cur == RLIM_INFINITY;
#endif
}

bool CheckInputFile(const std::string& path, const char* what, std::string* error) {
    if (path.compare(0, 4, "/vsi") == 0)
        return true;
    VSIStatBufL info;
    if (VSIStatL(path.c_str(), &info) != 0) {
        *error = path + ": no such file";
        return false;
    }
    if (VSI_ISDIR(info.st_mode)) {
        *error = path + ": a folder, not " + what;
        return false;
    }
    if (!CheckRegularInput(path, error))  // a FIFO or a device would block or never end
        return false;
    errno = 0;
    VSILFILE* file = VSIFOpenL(path.c_str(), "rb");
    if (file == nullptr) {
        const int reason = errno;
        *error = path + ": " + (reason == EACCES ? std::string("permission denied")
                                                 : "cannot be read" + (reason != 0 ? " (" + std::string(std::strerror(reason)) + ")" : std::string()));
        return false;
    }
    VSIFCloseL(file);
    return true;
}
