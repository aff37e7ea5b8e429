// PNG loader: file access, and libpng set up to decode any PNG straight into
// a surface of packed colours.
//
// libpng reports errors by longjmp to the point set with setjmp. The calls
// that can fail therefore run inside small functions (Guarded*) that own the
// setjmp and hold no C++ objects, and turn a jump into a false return; the
// C++ code above them throws the message and releases everything through
// LoadScope, so no jump ever passes over a destructor.
#include "png_loader.h"

#include <csetjmp>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// Text of the last loader error found while decoding; loads are single-threaded.
char ErrorText[256];

// Throws format with detail filled in; detail may be ErrorText itself.
[[noreturn]] void Fail(const char* format, const char* detail) {
    char copy[sizeof ErrorText];
    std::snprintf(copy, sizeof copy, "%s", detail);
    std::snprintf(ErrorText, sizeof ErrorText, format, copy);
    throw static_cast<const char*>(ErrorText);
}

[[noreturn]] void Fail(const char* message) {
    Fail("%s", message);
}

[[noreturn]] void FailTooLarge(png_uint_32 width, png_uint_32 height) {
    char size[64];
    std::snprintf(size, sizeof size, "%lu x %lu", static_cast<unsigned long>(width), static_cast<unsigned long>(height));
    Fail("Image too large: %s pixels (at most 16384 x 16384)", size);
}

// libpng's error callback: keeps the message and jumps back to the guard.
void PNGError(png_structp png, png_const_charp message) {
    std::snprintf(ErrorText, sizeof ErrorText, "%s", message);
    png_longjmp(png, 1);
}

// libpng's warnings, printed as libpng itself prints them; the size-limit
// warnings are left out because the load error that follows names the size.
void PNGWarning(png_structp, png_const_charp message) {
    if (std::strstr(message, "exceeds user limit") == nullptr)
        std::fprintf(stderr, "libpng warning: %s\n", message);
}

// Releases whatever a load acquired, on success and on every error.
struct LoadScope {
    FILE* stream = nullptr;
    png_structp png = nullptr;
    png_infop info = nullptr;
    png_bytepp rows = nullptr;
    SDL_Surface* surface = nullptr;  // handed to the caller on success

    ~LoadScope() {
        std::free(rows);
        if (stream != nullptr)
            std::fclose(stream);
        if (png != nullptr)
            png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr);
        if (surface != nullptr)
            SDL_FreeSurface(surface);
    }
};

bool GuardedReadInfo(png_structp png, png_infop info) {
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_read_info(png, info);
    return true;
}

// Asks libpng for rows of packed colours whatever the file's layout: 8 bits
// per channel, alpha dropped, and each pixel's four bytes laid out as the
// 32-bit word (red << 16) | (green << 8) | blue is in memory, so libpng
// decodes straight into the surface. Reads the image size after the request.
bool GuardedRequestRGBA(png_structp png, png_infop info, png_uint_32* width, png_uint_32* height,
                        png_size_t* rowBytes) {
    if (setjmp(png_jmpbuf(png)))
        return false;
    const int colourType = png_get_color_type(png, info);
    png_set_expand(png);    // palette -> RGB, grey under 8 bits -> 8 bits, tRNS -> alpha
    png_set_strip_16(png);  // 16-bit samples keep their high byte
    if (colourType == PNG_COLOR_TYPE_GRAY || colourType == PNG_COLOR_TYPE_GRAY_ALPHA)
        png_set_gray_to_rgb(png);
    png_set_strip_alpha(png);
#if SDL_BYTEORDER == SDL_LIL_ENDIAN
    png_set_bgr(png);                          // bytes blue, green, red ...
    png_set_filler(png, 0, PNG_FILLER_AFTER);  // ... and a zero top byte
#else
    png_set_filler(png, 0, PNG_FILLER_BEFORE);  // zero, red, green, blue
#endif
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    *height = png_get_image_height(png, info);
    *width = png_get_image_width(png, info);
    *rowBytes = png_get_rowbytes(png, info);
    return true;
}

bool GuardedReadImage(png_structp png, png_bytepp rows) {
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_read_image(png, rows);
    return true;
}

}  // namespace

// The header of the PNG in an open stream (ReadPNGHeader after its fopen).
static void ReadPNGHeaderFrom(FILE* stream, png_structp* png, png_infop* info) {
    unsigned char signature[8] = {};
    const size_t got = std::fread(signature, 1, 8, stream);
    if (got != 8 && std::ferror(stream))  // a folder, or a read error: not just a short file
        throw "Unable to read file";
    if (got != 8 || png_sig_cmp(signature, 0, 8) != 0)
        throw "File is not a PNG";

    *png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, PNGError, PNGWarning);
    if (*png == nullptr)
        throw "Unable to create PNG struct";
    *info = png_create_info_struct(*png);
    if (*info == nullptr)
        throw "Unable to create PNG info";

    png_set_read_fn(*png, stream, WrappedFRead);
    png_set_sig_bytes(*png, 8);
    // libpng stops at an oversized IHDR before reading anything more; it has
    // stored the size by then, so the message can name it.
    png_set_user_limits(*png, MaxPNGSide, MaxPNGSide);
    if (!GuardedReadInfo(*png, *info)) {
        const png_uint_32 width = png_get_image_width(*png, *info);
        const png_uint_32 height = png_get_image_height(*png, *info);
        if (width > MaxPNGSide || height > MaxPNGSide)
            FailTooLarge(width, height);
        Fail("Damaged PNG header: %s", ErrorText);
    }
}

int ReadPNGHeader(const char* path, png_structp* png, png_infop* info, FILE** stream) {
    *stream = std::fopen(path, "rb");
    if (*stream == nullptr)
        throw "Unable to read file";
    ReadPNGHeaderFrom(*stream, png, info);
    return 0;
}

void WrappedFRead(png_structp png, png_bytep data, png_size_t length) {
    FILE* stream = static_cast<FILE*>(png_get_io_ptr(png));
    if (std::fread(data, 1, length, stream) != length)
        png_error(png, "file ends too early");
}

// The image after the header, into a new surface (LoadPNG's second half).
static SDL_Surface* DecodeImage(LoadScope& load) {
    png_uint_32 width = 0, height = 0;
    png_size_t rowBytes = 0;
    if (!GuardedRequestRGBA(load.png, load.info, &width, &height, &rowBytes))
        Fail("Damaged PNG header: %s", ErrorText);
    if (width == 0 || height == 0 || width > MaxPNGSide || height > MaxPNGSide || rowBytes != 4 * size_t{width})
        Fail("Unsupported PNG layout");

    load.surface = SDL_CreateRGBSurface(0, static_cast<int>(width), static_cast<int>(height), 32, 0, 0, 0, 0);
    if (load.surface == nullptr)
        Fail("Unable to create surface: %s", SDL_GetError());

    // The surface's rows are the decode buffer: each has room for the
    // rowBytes (4 x width) bytes libpng writes.
    load.rows = static_cast<png_bytepp>(std::malloc(sizeof(png_bytep) * height));
    if (load.rows == nullptr)
        Fail("Not enough memory for the image");
    for (png_uint_32 y = 0; y < height; ++y)
        load.rows[y] = static_cast<png_bytep>(load.surface->pixels) + y * size_t{load.surface->pitch};

    if (!GuardedReadImage(load.png, load.rows))
        Fail("Damaged PNG data: %s", ErrorText);

    SDL_Surface* surface = load.surface;
    load.surface = nullptr;
    return surface;
}

SDL_Surface* LoadPNG(const char* path) {
    LoadScope load;
    ReadPNGHeader(path, &load.png, &load.info, &load.stream);
    return DecodeImage(load);
}

SDL_Surface* LoadPNGStream(FILE* stream) {
    LoadScope load;
    load.stream = stream;
    ReadPNGHeaderFrom(stream, &load.png, &load.info);
    return DecodeImage(load);
}
