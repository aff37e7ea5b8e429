// Landscape generator: makes a height map and a colour map with baked
// lighting from a seed, byte for byte the same on every machine (own
// pseudo-random hash, only IEEE-exact arithmetic: + - * / and sqrt).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct Landscape {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> heights;  // width * height grey levels, 0..255
    std::vector<uint8_t> colours;  // width * height RGB triples
};

// Generates a width x height landscape (each at least 2). The viewer's start
// position (StartPosition: (500, 500), or the centre of a smaller map) lies in a
// low valley with higher ground around it. progress, if set, is called with
// the fraction done (0..1) now and then.
Landscape GenerateLandscape(int width, int height, uint32_t seed, void (*progress)(double) = nullptr);
// The memory GenerateLandscape takes at its peak for a map of that size, in
// bytes (its working arrays and the result).
size_t LandscapeBytes(int width, int height);
