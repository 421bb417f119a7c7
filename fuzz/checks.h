// What the fuzzer compares after each call: folder trees, the failure log,
// the simulator's journal, and the texts a narrow path becomes on the way
// to the device.
#pragma once

#include <cstdint>
#include <ctime>
#include <map>
#include <string>
#include <vector>

namespace kfuzz {

// Stops the run with a finding: prints the message and the current
// operation, then aborts so that libFuzzer keeps the input.
[[noreturn]] void fail(const std::string &message);

// ---- folder trees -------------------------------------------------------------

struct Entry {
    enum Type { File, Folder, Link, Other } type;
    std::string content;  // a file's bytes, a link's target
    bool operator==(const Entry &) const = default;
};
using Tree = std::map<std::string, Entry>;

// Every entry under `root` (the root itself included), by path.
Tree snapshot(const std::string &root);
// The differences between two trees, one line each; empty when equal.
std::string difference(const Tree &expected, const Tree &actual);

std::string read_file(const std::string &path);
void write_file(const std::string &path, const std::string &bytes);  // fails the run
bool try_write_file(const std::string &path, const std::string &bytes);

// ---- the failure log ------------------------------------------------------------

struct LogExpect {
    int32_t site;
    std::string message;
    int32_t value;
};

// Checks that the log file holds exactly the expected lines, each one whole
// and well-formed, stamped with a local time between `from` and `to`.
void check_log(const std::string &log_file, const char *function,
               const std::vector<LogExpect> &expected, std::time_t from, std::time_t to);

// ---- text on the way to the device ------------------------------------------------

// The UTF-16 form of a narrow path in the current locale: each byte that
// does not start a valid character becomes U+FFFD.
std::u16string widened(const std::string &narrow);
// As the console prints it (in the current locale, '?' for a character it
// cannot show), and as the journal writes it (UTF-8, control characters as
// \xNN).
std::string printed(const std::u16string &wide);
std::string journaled(const std::u16string &wide);
// The UTF-8 form of one path component, as the simulator names its files,
// is kelmora::utf8 (common/utf8.h), the simulator's own encoder.

// ---- the simulator's journal ---------------------------------------------------

class Journal {
public:
    explicit Journal(const std::string &path);
    bool empty() const { return lines_.empty(); }
    // Takes the next line, which must be `call` followed by " -> ", and
    // returns what follows.
    std::string take(const std::string &call);
    // Fails unless every line was taken.
    void finish() const;
    std::string text() const;

private:
    std::vector<std::string> lines_;
    size_t at_ = 0;
};

}  // namespace kfuzz
