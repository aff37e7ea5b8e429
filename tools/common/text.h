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

// Text from elsewhere (a server's answer, a geocoder's place names) made
// safe to print on a terminal: the C0 and C1 control characters (U+0000 to
// U+001F, U+007F to U+009F: CSI, OSC and NEL among them), the bidirectional
// marks, embeddings, overrides and isolates (U+061C, U+200E, U+200F, U+202A
// to U+202E, U+2066 to U+2069) and the line and paragraph separators
// (U+2028, U+2029) are dropped (the breaks and tabs among them leave one
// blank between the words they parted), and every byte that is not part of valid
// UTF-8 becomes '?' (a lone 0x9B is CSI to a terminal reading Latin-1). At
// most `most` bytes are kept, cut at a character's boundary, "..." after.
inline std::string PrintableText(const std::string& text, size_t most = 200) {
    std::string out;
    for (size_t i = 0; i < text.size();) {
        const unsigned char lead = static_cast<unsigned char>(text[i]);
        size_t length = 0;  // 0: no character starts with this byte
        if (lead < 0x80)
            length = 1;
        else if (lead >= 0xC2 && lead <= 0xDF)
            length = 2;
        else if (lead >= 0xE0 && lead <= 0xEF)
            length = 3;
        else if (lead >= 0xF0 && lead <= 0xF4)
            length = 4;
        unsigned long code = length == 1 ? lead : length == 2 ? lead & 0x1Fu : length == 3 ? lead & 0x0Fu : lead & 0x07u;
        bool valid = length > 0 && i + length <= text.size();
        for (size_t k = 1; valid && k < length; ++k) {
            const unsigned char next = static_cast<unsigned char>(text[i + k]);
            valid = (next & 0xC0) == 0x80;
            code = (code << 6) | (next & 0x3Fu);
        }
        // No overlong forms, no surrogates, nothing past U+10FFFF.
        valid = valid && !(length == 3 && code < 0x800) && !(length == 4 && (code < 0x10000 || code > 0x10FFFF)) &&
                !(code >= 0xD800 && code <= 0xDFFF);
        if (!valid) {
            if (out.size() + 1 > most)
                return out + "...";
            out += '?';
            ++i;
            continue;
        }
        const bool control = code < 0x20 || (code >= 0x7F && code <= 0x9F);
        const bool direction = code == 0x61C || code == 0x200E || code == 0x200F || (code >= 0x2028 && code <= 0x202E) ||
                               (code >= 0x2066 && code <= 0x2069);
        const bool breaks = (code >= 0x09 && code <= 0x0D) || code == 0x85 || code == 0x2028 || code == 0x2029;
        if (breaks && !out.empty() && out.back() != ' ') {
            if (out.size() + 1 > most)
                return out + "...";
            out += ' ';  // words on either side of a line break stay apart
        } else if (!control && !direction) {
            if (out.size() + length > most)
                return out + "...";
            out.append(text, i, length);
        }
        i += length;
    }
    return out;
}
