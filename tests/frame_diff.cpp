// frame-diff [--within N] A.png B.png: exits 0 when the two images have the
// same size and the same pixels (as the loader decodes them), 1 otherwise,
// naming the first difference; 2 when a file cannot be loaded. With
// --within N, pixels whose channels differ by at most N count as the same,
// and the largest difference and the number of differing pixels are told.
#include "graphics.h"
#include "png_loader.h"

#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <string>

#undef main

int main(int argc, char* argv[]) {
    int within = 0;
    if (argc == 5 && std::string(argv[1]) == "--within") {
        within = std::atoi(argv[2]);
        argv += 2;
        argc -= 2;
    }
    if (argc != 3) {
        std::fprintf(stderr, "usage: frame-diff [--within N] A.png B.png\n");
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
    int status = 0, largest = 0;
    long differing = 0;
    if (images[0]->w != images[1]->w || images[0]->h != images[1]->h) {
        std::printf("sizes differ: %d x %d and %d x %d\n", images[0]->w, images[0]->h, images[1]->w, images[1]->h);
        status = 1;
    }
    for (int y = 0; y < images[0]->h && status == 0; ++y)
        for (int x = 0; x < images[0]->w && status == 0; ++x) {
            const uint32_t a = ReadPixel(images[0], x, y), b = ReadPixel(images[1], x, y);
            if (a == b)
                continue;
            int most = 0;
            for (int shift = 0; shift < 24; shift += 8)
                most = std::max(most, std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)));
            largest = std::max(largest, most);
            ++differing;
            if (most > within) {
                std::printf("pixel (%d, %d) differs: %06X and %06X\n", x, y, a, b);
                status = 1;
            }
        }
    if (status == 0 && differing == 0)
        std::printf("same %d x %d pixels\n", images[0]->w, images[0]->h);
    else if (status == 0)
        std::printf("%d x %d pixels, %ld of them differ by at most %d\n", images[0]->w, images[0]->h, differing,
                    largest);
    SDL_FreeSurface(images[0]);
    SDL_FreeSurface(images[1]);
    return status;
}
