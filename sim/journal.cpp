// Formatting of journal lines: one line per event, "name key=value -> result".
#include <cinttypes>

#include "common/utf8.h"
#include "sim.h"

namespace vedorur_sim {
namespace {

using kelmora::append_utf8;
using kelmora::for_each_code_point;

// Builds the text of a journal line piece by piece: a Line starts from the event name, gathers
// arguments in call order, and end() returns the finished text without the newline, which
// append_line adds. Control bytes become \x and two hex digits, so a newline (0x0A) in a path
// appears as \x0a and cannot split the line.
void append_escaped(std::string &out, char c) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
        char text[8] = {};
        std::snprintf(text, sizeof text, "\\x%02x", static_cast<unsigned>(byte));
        out += text;
    } else {
        out += c;
    }
}

}  // namespace

Line::Line(std::string_view name) : text_(name) {}

// Appends the value as it stands, so text that may hold control characters goes through path_text
// or escaped first.
Line &Line::arg(std::string_view key, std::string_view value) {
    text_ += ' ';
    text_ += key;
    text_ += '=';
    text_ += value;
    return *this;
}

std::string Line::end(std::string_view result) const {
    std::string line = text_;
    line += " -> ";
    line += result;
    return line;
}

std::string decimal(uint64_t value) { return std::to_string(value); }

std::string signed_decimal(int64_t value) { return std::to_string(value); }

std::string hex(uint32_t value) {
    char text[16] = {};
    std::snprintf(text, sizeof text, "0x%" PRIx32, value);
    return text;
}

std::string pointer(const void *value) { return value == nullptr ? "0" : "set"; }

// Reads at most kMaxPathUnits units, so a longer or unterminated path is cut there.
std::string path_text(const char16_t *path) {
    if (path == nullptr) return "0";
    size_t length = 0;
    while (length < kMaxPathUnits && path[length] != 0) ++length;
    std::string out;
    for_each_code_point(std::u16string_view(path, length), [&out](char32_t c) {
        if (c < 0x80)
            append_escaped(out, static_cast<char>(c));
        else
            append_utf8(out, c);
    });
    return out;
}

// Bytes from 0x80 up pass unchanged, which keeps UTF-8 sequences whole.
std::string escaped(std::string_view text) {
    std::string out;
    for (char c : text) append_escaped(out, c);
    return out;
}

}  // namespace vedorur_sim
