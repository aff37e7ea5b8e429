// The numbers terrain-import's messages and summary are written with:
// printf-style text of any length, metres, fixed decimals, plain numbers,
// counts with their noun, shares as percentages, and bytes.
#pragma once

#include <algorithm>
#include <cstdio>
#include <string>

// printf into a string, whole however long: a first pass sizes the buffer.
template <typename... Values>
std::string Format(const char* format, Values... values) {
    const int n = std::max(0, std::snprintf(nullptr, 0, format, values...));
    std::string text(size_t(n) + 1, '\0');
    std::snprintf(&text[0], text.size(), format, values...);
    text.resize(size_t(n));
    return text;
}

// Metres for the summary: one decimal when large, significant digits when small.
std::string Metres(double v);
// `decimals` decimals: Fixed(2.345, 2) is "2.35" (printf's rounding).
std::string Fixed(double v, int decimals);
// As printf's %g writes it: "2000", "0.05".
std::string Number(double v);
// "1 sample", "2 samples": a count and its noun, singular or plural.
std::string Count(long long n, const char* noun);
// A share as a whole percentage, never "0 %" for a share above nothing.
std::string Percent(double share);
// Bytes: "840 B", "3.1 kB", "12.0 MB".
std::string Bytes(double bytes);
