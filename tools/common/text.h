// Small text helpers every tool uses: ASCII lower case and suffix tests
// (file names, extensions, option values). Locale-independent on purpose:
// "TIF" and "tif" are the same extension in every locale.
#pragma once

#include <string>

// `text` with the ASCII letters A-Z in lower case, every other byte as it was.
inline std::string Lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return text;
}

// Whether `text` ends with `end` (byte for byte).
inline bool EndsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}
