// PNG loader: decodes a PNG file into a new 32-bit surface of packed colours.
//
// Errors are thrown as the message text itself, a `const char*` (never an
// exception class). The four header failures throw fixed texts:
//   "Unable to read file", "File is not a PNG",
//   "Unable to create PNG struct", "Unable to create PNG info".
// Anything found later (damaged or truncated data, an image over 16384 pixels
// in either direction, no memory for the image) throws a text that names the
// reason; such a text lives in a buffer that the next failing load reuses.
// Loads run one at a time (the failure text is shared), on any one thread.
#pragma once

#include <SDL.h>
#include <cstdio>
#include <png.h>

// Largest width or height the loader accepts, in pixels.
constexpr unsigned MaxPNGSide = 16384;

// Opens path, checks the 8-byte signature, creates libpng's read and info
// structures reading through WrappedFRead, and reads the header up to the
// image data. Each out-parameter is written as soon as its object exists (the
// stream even before it is tested), so the caller can release whatever was
// made when this throws. Returns 0.
int ReadPNGHeader(const char* path, png_structp* png, png_infop* info, FILE** stream);

// libpng's read callback: reads length bytes from the stream attached to png.
// A short read is reported to libpng as an error (the file ends too early).
void WrappedFRead(png_structp png, png_bytep data, png_size_t length);

// Loads the PNG at path (opened exactly as given) into a new surface of the
// image's size. Every standard layout (grey, grey + alpha, RGB, RGBA, palette
// with or without transparency, 1 to 16 bits per sample, interlaced) gives the
// colours an 8-bit RGBA file gives: alpha is dropped, 16-bit samples keep their
// high byte, so the top byte of every pixel is 0. The caller owns the surface
// and frees it with SDL_FreeSurface. Never returns null; on every path the file
// is closed and libpng's structures are released.
SDL_Surface* LoadPNG(const char* path);
// LoadPNG for a stream already open (a file, or bytes in memory through
// fmemopen where the C library has it), read from its current position to
// the PNG's end; the stream is closed on every path.
SDL_Surface* LoadPNGStream(FILE* stream);
