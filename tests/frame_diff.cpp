// frame-diff A.png B.png: exits 0 when the two images have the same size and
// the same pixels (as the loader decodes them), 1 otherwise, naming the first
// difference; 2 when a file cannot be loaded.
#include "graphics.h"
#include "png_loader.h"

#include <cstdio>
#undef main

int main(int argc, char* argv[]) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: frame-diff A.png B.png\n");
        return 2;
    }
    SDL_Surface* images[2] = {};
    for (int i = 0; i < 2; ++i) {
        try {
            images[i] = LoadPNG(argv[i + 1]);
        } catch (const char* message) {
            std::fprintf(stderr, "%s: %s\n", argv[i + 1], message);
            return 2;
        }
    }
    int status = 0;
    if (images[0]->w != images[1]->w || images[0]->h != images[1]->h) {
        std::printf("sizes differ: %d x %d and %d x %d\n", images[0]->w, images[0]->h, images[1]->w, images[1]->h);
        status = 1;
    }
    for (int y = 0; y < images[0]->h && status == 0; ++y)
        for (int x = 0; x < images[0]->w && status == 0; ++x)
            if (ReadPixel(images[0], x, y) != ReadPixel(images[1], x, y)) {
                std::printf("pixel (%d, %d) differs: %06X and %06X\n", x, y, ReadPixel(images[0], x, y),
                            ReadPixel(images[1], x, y));
                status = 1;
            }
    if (status == 0)
        std::printf("same %d x %d pixels\n", images[0]->w, images[0]->h);
    SDL_FreeSurface(images[0]);
    SDL_FreeSurface(images[1]);
    return status;
}
