// UTF-16 as UTF-8: the one encoder of the tools, the simulator and the fuzz
// harnesses (the library itself converts with the system's functions, to
// the host's code page). Header-only and without a system call, so that
// each of them, and a harness that forms the texts it expects, encodes
// alike: a surrogate pair is one code point, half of a pair on its own is
// U+FFFD.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kelmora {

inline bool is_high_surrogate(char32_t c) { return c >= 0xD800 && c < 0xDC00; }
inline bool is_low_surrogate(char32_t c) { return c >= 0xDC00 && c < 0xE000; }

inline void append_utf8(std::string &out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Calls each(c) for every code point of `units`.
template <typename Each>
void for_each_code_point(std::u16string_view units, Each each) {
    for (size_t i = 0; i < units.size(); ++i) {
        char32_t c = units[i];
        if (is_high_surrogate(c) && i + 1 < units.size() && is_low_surrogate(units[i + 1])) {
            c = 0x10000 + ((c - 0xD800) << 10) + (units[i + 1] - 0xDC00u);
            ++i;
        } else if (is_high_surrogate(c) || is_low_surrogate(c)) {
            c = 0xFFFD;
        }
        each(c);
    }
}

inline std::string utf8(std::u16string_view units) {
    std::string out;
    out.reserve(units.size());
    for_each_code_point(units, [&out](char32_t c) { append_utf8(out, c); });
    return out;
}

}  // namespace kelmora
