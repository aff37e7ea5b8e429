// Fuzz target for the PNG loader (libFuzzer): any bytes, saved as a file, give
// either a surface or an error message, never a crash, leak or bad access.
#include "png_loader.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = "/tmp/terrain-fuzz-" + std::to_string(getpid()) + ".png";
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
        std::abort();
    std::fwrite(data, 1, size, file);
    std::fclose(file);
    try {
        SDL_Surface* surface = LoadPNG(path.c_str());
        if (surface == nullptr || surface->w <= 0 || surface->h <= 0)
            std::abort();  // the loader never returns an empty or empty-sized surface
        SDL_FreeSurface(surface);
    } catch (const char* message) {
        if (message == nullptr || message[0] == '\0')
            std::abort();  // every error carries a message
    }
    return 0;
}
