/*
 * Compares what a run leaves on disk with what the caller expects, and hands a readable message to
 * fail at a mismatch. Folder trees are captured by snapshot and compared as maps from path to
 * entry, so a caller can take one before and one after a call. The log check reads the whole file,
 * then goes through its lines in step with the expected ones. The journal is loaded once and
 * consumed in order through a cursor: take moves it past one matching call, and finish then
 * requires that nothing is left. The text helpers build the forms in which names can appear along
 * the way.
 */
#include "checks.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <filesystem>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/utf8.h"

namespace kfuzz {

namespace fs = std::filesystem;
using kelmora::append_utf8;
using kelmora::for_each_code_point;

// ---- folder trees -------------------------------------------------------------

std::string read_file(const std::string &path) {
    // A file that cannot be opened gives the same empty string as an empty file, so callers cannot
    // tell the two apart here.
    std::string bytes;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return bytes;
    char chunk[4096];
    for (;;) {
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        // A signal can interrupt read before any byte arrives; that is retried, while any other
        // error ends the loop and keeps the bytes read so far.
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        bytes.append(chunk, static_cast<size_t>(got));
    }
    ::close(fd);
    return bytes;
}

bool try_write_file(const std::string &path, const std::string &bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    // One write call must take all the bytes; a short count is reported as failure, not continued.
    const bool written = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    ::close(fd);
    return written;
}

void write_file(const std::string &path, const std::string &bytes) {
    if (!try_write_file(path, bytes)) fail("cannot write the fixture file " + path);
}

static void add_entry(Tree &tree, const std::string &path) {
    struct stat info;
    // lstat describes a link itself, not its target, so links are recorded and never followed, and
    // a link to a parent folder cannot cause endless recursion. A path that does not exist adds
    // nothing, so a missing root gives an empty tree.
    if (::lstat(path.c_str(), &info) != 0) return;
    if (S_ISLNK(info.st_mode)) {
        char target[4096] = {};
        // readlink adds no terminator, so the string is built from the returned size; a failure
        // (-1) gives an empty target.
        const ssize_t size = ::readlink(path.c_str(), target, sizeof target - 1);
        tree[path] = {Entry::Link, std::string(target, size > 0 ? static_cast<size_t>(size) : 0)};
    } else if (S_ISDIR(info.st_mode)) {
        tree[path] = {Entry::Folder, {}};
        // With the error code, a folder that cannot be opened yields no items instead of throwing;
        // it stays in the tree as a folder without children.
        std::error_code error;
        for (const auto &item : fs::directory_iterator(path, error))
            add_entry(tree, path + "/" + item.path().filename().string());
    } else if (S_ISREG(info.st_mode)) {
        tree[path] = {Entry::File, read_file(path)};
    } else {
        tree[path] = {Entry::Other, {}};
    }
}

// Keys start with root exactly as passed, so two snapshots match only when both were taken with
// the same spelling of it.
Tree snapshot(const std::string &root) {
    Tree tree;
    add_entry(tree, root);
    return tree;
}

static std::string entry_text(const Entry &entry) {
    constexpr const char *kTypes[] = {"file", "folder", "link", "other"};
    // Indexed by the entry's type, so the names must stay in the order of the enum's values.
    std::string text = kTypes[entry.type];
    // Just the size is shown: two files of equal length but different bytes read alike in a
    // "changed" line.
    if (entry.type == Entry::File) text += " of " + std::to_string(entry.content.size()) + " bytes";
    if (entry.type == Entry::Link) text += " to " + entry.content;
    return text;
}

// An empty result means the trees are equal. The first pass finds missing and changed paths, the
// second those that only the actual tree has.
std::string difference(const Tree &expected, const Tree &actual) {
    std::string text;
    for (const auto &[path, entry] : expected) {
        const auto found = actual.find(path);
        if (found == actual.end())
            text += "  missing: " + path + " (" + entry_text(entry) + ")\n";
        else if (!(found->second == entry))
            text += "  changed: " + path + " expected " + entry_text(entry) + ", found " +
                    entry_text(found->second) + "\n";
    }
    for (const auto &[path, entry] : actual)
        if (expected.find(path) == expected.end())
            text += "  unexpected: " + path + " (" + entry_text(entry) + ")\n";
    return text;
}

// ---- the failure log ------------------------------------------------------------

namespace {

// Reads a decimal number without leading zeros (or exactly `width` digits
// when `width` is set) at `at`.
bool number(const std::string &line, size_t &at, int &value, size_t width = 0) {
    const size_t start = at;
    while (at < line.size() && line[at] >= '0' && line[at] <= '9' && at - start < 10) ++at;
    const size_t digits = at - start;
    if (digits == 0 || (width != 0 && digits != width)) return false;
    // Without a width, "0" passes and "07" does not; with width 2, "07" is the required form.
    if (width == 0 && digits > 1 && line[start] == '0') return false;
    value = std::atoi(line.substr(start, digits).c_str());
    return true;
}

bool literal(const std::string &line, size_t &at, char c) {
    if (at >= line.size() || line[at] != c) return false;
    ++at;
    return true;
}

// Parses "[Y/M/D hh:mm:ss] " and returns the rest of the line.
bool parse_stamp(const std::string &line, std::tm &time, std::string &rest) {
    size_t at = 0;
    int year, month, day, hour, minute, second;
    // Each step moves the shared position, so the order of the && chain is the grammar. "[2024/3/7
    // 09:05:00] " parses, while "[2024/03/07 09:05:00] " stops at the month.
    if (!(literal(line, at, '[') && number(line, at, year) && literal(line, at, '/') &&
          number(line, at, month) && literal(line, at, '/') && number(line, at, day) &&
          literal(line, at, ' ') && number(line, at, hour, 2) && literal(line, at, ':') &&
          number(line, at, minute, 2) && literal(line, at, ':') && number(line, at, second, 2) &&
          literal(line, at, ']') && literal(line, at, ' ')))
        return false;
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60)
        return false;
    time = {};
    // tm counts years from 1900 and months from 0: 2024/3 is stored as 124 and 2.
    time.tm_year = year - 1900;
    time.tm_mon = month - 1;
    time.tm_mday = day;
    time.tm_hour = hour;
    time.tm_min = minute;
    time.tm_sec = second;
    // The stamp does not say whether daylight saving applies; -1 leaves that to mktime.
    time.tm_isdst = -1;
    rest = line.substr(at);
    return true;
}

}  // namespace

void check_log(const std::string &log_file, const char *function,
               const std::vector<LogExpect> &expected, std::time_t from, std::time_t to) {
    const std::string text = read_file(log_file);
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find('\n', start);
        // Every line, the last included, must end in a newline. An empty log has no lines and
        // passes when none are expected.
        if (end == std::string::npos) fail("the log ends inside a line:\n" + text);
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    std::string wanted;
    for (const LogExpect &line : expected)
        wanted += "  " + std::to_string(line.site) + " " + line.message + " " +
                  std::to_string(line.value) + "\n";
    // The counts are compared first so that expected[i] below exists for each log line.
    if (lines.size() != expected.size())
        fail("the log holds " + std::to_string(lines.size()) + " lines, expected " +
             std::to_string(expected.size()) + ":\n" + wanted + "log:\n" + text);
    for (size_t i = 0; i < lines.size(); ++i) {
        std::tm stamp;
        std::string rest;
        if (!parse_stamp(lines[i], stamp, rest)) fail("malformed time stamp in log line:\n" + lines[i]);
        const std::time_t when = std::mktime(&stamp);
        // Stamps hold whole local seconds, so one second of slack is allowed at either end.
        if (when < from - 1 || when > to + 1)
            fail("log line stamped outside the call's time:\n" + lines[i]);
        const LogExpect &line = expected[i];
        const std::string body = std::string("kelmora_log: Fs dll version is v1.0.1, ") + function +
                                 "() line number:" + std::to_string(line.site) + " " +
                                 line.message + ";\treturn value=" + std::to_string(line.value);
        if (rest != body)
            fail("log line " + std::to_string(i + 1) + " differs:\n  expected: " + body +
                 "\n  found:    " + rest + "\nexpected lines:\n" + wanted);
    }
}

// ---- text on the way to the device ------------------------------------------------

std::u16string widened(const std::string &narrow) {
    std::u16string wide;
    std::mbstate_t state{};
    size_t at = 0;
    while (at < narrow.size()) {
        wchar_t c = 0;
        const size_t used = std::mbrtowc(&c, narrow.data() + at, narrow.size() - at, &state);
        // Invalid (-1), incomplete (-2) and NUL (0) input each cost one byte and give one U+FFFD.
        // Stepping by hand matters for NUL, where adding the returned 0 would loop forever; the
        // state is reset because a failed conversion leaves it unusable. In a UTF-8 locale, a
        // trailing E2 82 gives two U+FFFD.
        if (used == static_cast<size_t>(-1) || used == static_cast<size_t>(-2) || used == 0) {
            wide += u'\uFFFD';
            ++at;
            state = {};
            continue;
        }
        const auto code = static_cast<char32_t>(c);
        if (code >= 0x10000) {
            // Splits a code point above U+FFFF into a surrogate pair: U+1F600 leaves 0xF600,
            // giving D83D and DE00.
            wide += static_cast<char16_t>(0xD800 + ((code - 0x10000) >> 10));
            wide += static_cast<char16_t>(0xDC00 + ((code - 0x10000) & 0x3FF));
        } else {
            wide += static_cast<char16_t>(code);
        }
        at += used;
    }
    return wide;
}

std::string printed(const std::u16string &wide) {
    std::string out;
    for_each_code_point(wide, [&out](char32_t c) {
        char bytes[MB_LEN_MAX];
        std::mbstate_t state{};
        // The result depends on the current locale; a character it cannot represent becomes '?'.
        const size_t size = std::wcrtomb(bytes, static_cast<wchar_t>(c), &state);
        if (size == static_cast<size_t>(-1))
            out += '?';
        else
            out.append(bytes, size);
    });
    return out;
}

std::string journaled(const std::u16string &wide) {
    std::string out;
    for_each_code_point(wide, [&out](char32_t c) {
        // Control characters are escaped, a newline as \x0a, so a name cannot break a journal line
        // in two.
        if (c < 0x20 || c == 0x7F) {
            char text[8];
            std::snprintf(text, sizeof text, "\\x%02x", static_cast<unsigned>(c));
            out += text;
        } else {
            append_utf8(out, c);
        }
    });
    return out;
}

// ---- the simulator's journal ---------------------------------------------------

Journal::Journal(const std::string &path) {
    const std::string text = read_file(path);
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        // Unlike the log, a last line without a newline is accepted; start then lands past the end
        // and stops the loop.
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        // What the simulator says the library does without a part it
        // withholds is no call (its notes on ignored settings are kept:
        // the harness gives none).
        const bool withheld_note = line.rfind("note VEDORUR_SIM_WITHHOLD withholds ", 0) == 0 ||
                                   line.rfind("note VEDORUR_SIM_WITHHOLD empties ", 0) == 0;
        if (!withheld_note) lines_.push_back(line);
        start = end + 1;
    }
}

std::string Journal::text() const {
    std::string out;
    // "> " marks the next line to be taken; once all are consumed, no line is marked.
    for (size_t i = 0; i < lines_.size(); ++i)
        out += (i == at_ ? "> " : "  ") + lines_[i] + "\n";
    return out;
}

std::string Journal::take(const std::string &call) {
    // Including the arrow makes the whole call match, so a call that is merely the beginning of a
    // longer one is refused. What follows the arrow is returned as the result.
    const std::string head = call + " -> ";
    if (at_ >= lines_.size()) fail("the device was not called: expected " + call + "\njournal:\n" + text());
    const std::string &line = lines_[at_];
    if (line.compare(0, head.size(), head) != 0)
        fail("unexpected device call: expected " + call + "\njournal:\n" + text());
    ++at_;
    return line.substr(head.size());
}

void Journal::finish() const {
    // Needed after the last take, since take looks at one line and would leave extra calls
    // unnoticed.
    if (at_ != lines_.size()) fail("unexpected device calls after the last expected one\njournal:\n" + text());
}

}  // namespace kfuzz
