// kelmora-send: calls the library's exports the way a host application
// does, makes sample records, and explains failure-log lines.
//
// Exit status: 0 on success; 1 when the library returns a failure code (or
// explain skips a line); 2 on the program's own bad input, a file it cannot
// read or write, or a library it cannot load. On exit 2 the library has not
// been called.
#include <algorithm>
#include <array>
#include <charconv>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <clocale>
#include <cstring>
#include <fstream>
#include <iostream>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <CLI/CLI.hpp>

#include "diag/failures.h"
#include "doctor.h"
#include "explain.h"
#include "library.h"
#include "record/record.h"

namespace {

using kelmora::kFollowUpRecordSize;
using kelmora::kTagSize;
using kelmora::kTransferRecordSize;
using kelmora::send::Library;
using Bytes = std::vector<unsigned char>;

constexpr char kProgram[] = "kelmora-send";
// Separates the calls of one run: kelmora-send dongle ... + dongle ...
constexpr std::string_view kCallSeparator = "+";
#ifndef KELMORA_SEND_VERSION
#define KELMORA_SEND_VERSION "unknown"
#endif

constexpr int kExitSuccess = 0;
constexpr int kExitFailureCode = 1;
constexpr int kExitBadInput = 2;

// The buffer handed to the library is never smaller than this, zero-filled
// beyond the file's bytes, so that no length the user chooses makes the
// library read past it (it reads at most 144 bytes).
constexpr size_t kMinBufferSize = 512;

constexpr char kUsage[] =
    R"(Usage:
  kelmora-send disk   --name STEM --record FILE --folder PREFIX [--length N] [--buffer FILE]
  kelmora-send dongle --name STEM --record FILE --folder PREFIX --mode N --open-arg N
                      [--length N] [--buffer FILE]
  kelmora-send CALL + CALL [+ CALL ...]   (CALL: one of the two above)
  kelmora-send make-record FILE [--tag HEX8] [--follow-up] [--seed N]
  kelmora-send explain [--summary] [FILE|-]
  kelmora-send doctor [--host-folder DIR] [--probe [--open-arg N]]
  kelmora-send --help | --version

Commands:
  disk         Call write_file_to_disk: the record's payload becomes the file
               PREFIX + STEM + "_<tag>_response.txt" on this computer.
  dongle       Call write_file_to_dongle: the record goes to the dongle's
               virtual disk. Mode 0: follow-up request (128-byte record);
               1: response; any other mode: request.
  CALL + CALL  Several calls in one process, in order, as a host makes them:
               a mode-0 follow-up takes the tag of the last full record
               accepted before it in the same process (00000000 before any).
               All arguments are checked first; every call runs.
  make-record  Write a sample record to FILE: a 144-byte transfer record
               (tag and payload), or with --follow-up a 128-byte follow-up record.
  explain      Explain failure-log lines read from FILE, or from standard
               input when FILE is "-" or missing. With --summary: one row per
               cause with its count, first and last time, and a count per day.

  doctor       Check this computer, reading only: the library beside the host
               (DIR, default this program's folder), the device module the
               library would load and every place it searches, the failure
               log. --probe also connects to the device (SHInit, SHEnumDevices,
               with --open-arg SHOpen and SHClose, SHRelease), writing nothing.
               One line per check: ok, warning or fault, with the fix.

Options:
  --name STEM      stem of the output file name (may be empty)
  --record FILE    the PC file, which the library reads; also the buffer's
                   source unless --buffer is given
  --folder PREFIX  prefix of the output name, ending with its separator:
                   disk: the output folder (created when missing);
                   dongle: a folder on the device, e.g. 0:\request\
  --mode N         dongle mode
  --open-arg N     value handed to the device's open call (doctor: with
                   --probe, for SHOpen)
  --length N       the length argument (default 144; dongle mode 0: 128)
  --buffer FILE    take the buffer in memory from FILE instead of the record
                   file; the record file is then only passed on (it may be
                   missing, to see the library fail)
  --tag HEX8       the record's tag, 8 hexadecimal digits in storage order
                   (default: the first 4 sample bytes)
  --follow-up      make a 128-byte follow-up record, which has no tag
  --seed N         seed of the sample bytes (default 1)
  --summary        explain: count the causes instead of explaining each line
  --host-folder DIR  doctor: the host program's folder (default: this
                   program's own)
  --probe          doctor: also connect to the device, writing nothing
Numbers are decimal, or hexadecimal with 0x. The library's arguments are
passed as given, so that its own checks can be seen at work.

Exit status: 0 success; 1 the library returned a failure code to a call
(explain: a line was skipped; doctor: a check found a fault); 2 bad input,
a file that cannot be read or written, or a library that cannot be loaded
(no call is then made).
)";

// The program's own errors: reported on stderr with exit status 2.
class ToolError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A command line that does not parse; the report points to --help.
class UsageError : public ToolError {
public:
    using ToolError::ToolError;
};

// ---- command line ------------------------------------------------------------

struct KnownOption {
    std::string_view name;  // without the leading "--"
    bool takes_value;
};

struct Arguments {
    std::map<std::string, std::string, std::less<>> values;
    std::vector<std::string> positionals;
    bool help = false;

    bool has(std::string_view name) const { return values.find(name) != values.end(); }
    const std::string *get(std::string_view name) const {
        auto found = values.find(name);
        return found == values.end() ? nullptr : &found->second;
    }
    const std::string &required(std::string_view command, std::string_view name) const {
        const std::string *value = get(name);
        if (value == nullptr)
            throw UsageError(std::string(command) + " needs --" + std::string(name));
        return *value;
    }
};

bool is_help(std::string_view arg) { return arg == "--help" || arg == "-h"; }

const KnownOption *find_option(std::span<const KnownOption> known, std::string_view name) {
    const auto option = std::find_if(known.begin(), known.end(),
                                     [name](const KnownOption &k) { return k.name == name; });
    return option == known.end() ? nullptr : &*option;
}

// The name of an option as the user wrote it, without any "=value".
std::string option_text(std::string_view arg) { return std::string(arg.substr(0, arg.find('='))); }

// Options take their value from the next argument or after "=", so a value
// may itself start with "-" (--mode -1). "--" ends the options. --help is
// noted, not refused, so that it works after any command. With `next_call`,
// a "+" that is not an option's value ends the arguments of this call, and
// `*next_call` is set to its index. CLI11 does the parsing; its findings are
// reported in this program's own words.
Arguments parse_arguments(std::string_view command, std::span<char *const> args,
                          std::span<const KnownOption> known, size_t max_positionals,
                          size_t *next_call = nullptr) {
    // This call's arguments, with "--option=value" split in two so that an
    // empty value after "=" is a value too.
    std::vector<std::string> mine;
    size_t end = args.size();
    bool options_ended = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        if (next_call != nullptr && arg == kCallSeparator) {
            end = i;
            break;
        }
        if (options_ended || !arg.starts_with("--") || arg == "--") {
            options_ended = options_ended || arg == "--";
            mine.emplace_back(arg);
            continue;
        }
        const size_t equals = arg.find('=');
        const KnownOption *option = find_option(known, arg.substr(2, equals - 2));
        if (option == nullptr) {
            mine.emplace_back(arg);
            continue;
        }
        if (equals != std::string_view::npos && !option->takes_value)
            throw UsageError("option " + option_text(arg) + " takes no value");
        std::string value;
        if (equals != std::string_view::npos)
            value = arg.substr(equals + 1);
        else if (option->takes_value && i + 1 < args.size())
            value = args[++i];  // the value, whatever it looks like
        else {
            mine.emplace_back(arg);  // a flag, or an option without its value
            continue;
        }
        // Joined, a value that starts with "-" stays a value; an empty one
        // is passed on its own, which CLI11 takes as an empty value.
        const std::string name = option_text(arg);
        if (value.empty()) {
            mine.push_back(name);
            mine.emplace_back();
        } else {
            mine.push_back(name + "=" + value);
        }
    }
    if (next_call != nullptr) *next_call = end;

    CLI::App app;
    app.set_help_flag();
    app.allow_extras();
    bool help = false;
    app.add_flag("-h,--help", help);
    std::map<std::string, std::vector<std::string>, std::less<>> values;
    std::map<std::string, int, std::less<>> flags;
    for (const KnownOption &option : known) {
        const std::string name = "--" + std::string(option.name);
        if (option.takes_value)
            app.add_option(name, values[std::string(option.name)])->allow_extra_args(false);
        else
            app.add_flag(name, flags[std::string(option.name)]);
    }
    std::vector<std::string> positionals;
    if (max_positionals > 0) app.add_option("positional", positionals);

    std::vector<std::string> reversed(mine.rbegin(), mine.rend());
    try {
        app.parse(reversed);
    } catch (const CLI::ArgumentMismatch &error) {
        // Only an option without its value gets here; the message starts
        // with the option's name.
        const std::string text = error.what();
        throw UsageError("option " + text.substr(0, text.find(':')) + " needs a value");
    } catch (const CLI::ParseError &error) {
        throw UsageError(std::string(command) + ": " + error.what());
    }
    for (const std::string &extra : app.remaining()) {
        if (extra.starts_with('-') && extra != "-")
            throw UsageError("unknown option '" + option_text(extra) + "' for " +
                             std::string(command));
        throw UsageError("unexpected argument '" + extra + "' for " + std::string(command));
    }
    if (positionals.size() > max_positionals)
        throw UsageError("unexpected argument '" + positionals[max_positionals] + "' for " +
                         std::string(command));

    Arguments parsed;
    parsed.help = help;
    parsed.positionals = std::move(positionals);
    for (auto &[name, given] : values) {
        if (given.size() > 1) throw UsageError("option --" + name + " given twice");
        if (!given.empty()) parsed.values.emplace(name, std::move(given.front()));
    }
    for (const auto &[name, count] : flags) {
        if (count > 1) throw UsageError("option --" + name + " given twice");
        if (count == 1) parsed.values.emplace(name, std::string());
    }
    return parsed;
}

// A decimal number with an optional minus sign, or 0x-prefixed hexadecimal.
template <typename Number>
Number parse_number(std::string_view option, std::string_view text) {
    std::string_view digits = text;
    const bool negative = digits.starts_with('-');
    if (negative) digits.remove_prefix(1);
    int base = 10;
    if (digits.starts_with("0x") || digits.starts_with("0X")) {
        base = 16;
        digits.remove_prefix(2);
    }
    uint64_t magnitude = 0;
    const auto [stop, error] =
        std::from_chars(digits.data(), digits.data() + digits.size(), magnitude, base);
    const bool parsed = !digits.empty() && !digits.starts_with('+') && !digits.starts_with('-') &&
                        stop == digits.data() + digits.size();
    if (!parsed || (error != std::errc() && error != std::errc::result_out_of_range))
        throw UsageError("--" + std::string(option) + ": '" + std::string(text) +
                         "' is not a number");

    const int64_t min = std::numeric_limits<Number>::min();
    const uint64_t max = std::numeric_limits<Number>::max();
    const uint64_t limit = negative ? static_cast<uint64_t>(-(min + 1)) + 1 : max;
    if (error == std::errc::result_out_of_range || magnitude > limit || (negative && min == 0))
        throw UsageError("--" + std::string(option) + ": " + std::string(text) +
                         " is out of range (" + std::to_string(min) + " to " + std::to_string(max) +
                         ")");
    if (!negative) return static_cast<Number>(magnitude);
    return static_cast<Number>(-static_cast<int64_t>(magnitude));
}

int print_usage() {
    std::cout << kUsage;
    return kExitSuccess;
}

// ---- files ----------------------------------------------------------------------

std::string in_quotes(std::string_view text) { return "'" + std::string(text) + "'"; }

// Reads at most `limit` bytes: a call uses no more, and a device or a FIFO
// that never ends (/dev/zero) must not keep the program reading.
Bytes read_file(const std::string &path, std::string_view what, size_t limit) {
    Bytes bytes(limit);
    std::string error;
    const std::optional<size_t> got = kelmora::send::read_start(path, bytes.data(), limit, error);
    if (!got)
        throw ToolError("cannot read the " + std::string(what) + " " + in_quotes(path) + ": " + error);
    bytes.resize(*got);
    return bytes;
}

void write_file(const std::string &path, const Bytes &bytes) {
    std::FILE *file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
        throw ToolError("cannot write " + in_quotes(path) + ": " + std::strerror(errno));
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    if (std::fclose(file) != 0 || !written) throw ToolError("cannot write " + in_quotes(path));
}

// ---- the library's calls ----------------------------------------------------------

// The buffer in memory: the bytes of the record file, or of --buffer.
struct Buffer {
    Bytes bytes;
    size_t file_size = 0;
    std::string source;
};

Buffer load_buffer(const Arguments &args, const std::string &record_path) {
    Buffer buffer;
    const std::string *buffer_path = args.get("buffer");
    buffer.source = buffer_path != nullptr ? *buffer_path : record_path;
    buffer.bytes = read_file(buffer.source, buffer_path != nullptr ? "buffer file" : "record file",
                             kMinBufferSize);
    buffer.file_size = buffer.bytes.size();
    if (buffer.bytes.size() < kMinBufferSize) buffer.bytes.resize(kMinBufferSize, 0);
    return buffer;
}

std::string describe(const Buffer &buffer) {
    std::string text = "<";
    text += std::to_string(buffer.file_size);
    text += " bytes of ";
    text += buffer.source;
    text += '>';
    return text;
}

std::string c_string(std::string_view text) {
    std::string out = "\"";
    out += text;
    out += '"';
    return out;
}

Library load_or_fail() {
    Library library;
    std::string error;
    if (!kelmora::send::load_library(library, error)) throw ToolError(error);
    return library;
}

// One call of an export, with its arguments as the user gave them.
struct Call {
    bool dongle = false;
    std::string name;
    std::string record;
    std::string folder;
    int32_t length = 0;
    int32_t mode = 0;
    uint32_t open_arg = 0;
    Buffer buffer;
};

constexpr KnownOption kDiskOptions[] = {
    {"name", true}, {"record", true}, {"folder", true}, {"length", true}, {"buffer", true}};
constexpr KnownOption kDongleOptions[] = {{"name", true},  {"record", true},   {"folder", true},
                                         {"mode", true},  {"open-arg", true}, {"length", true},
                                         {"buffer", true}};

// Reads one call's arguments and its buffer; returns the index after them.
size_t parse_call(std::string_view command, std::span<char *const> argv, Call &call, bool &help) {
    call.dongle = command == "dongle";
    size_t next_call = 0;
    const Arguments args =
        parse_arguments(command, argv, call.dongle ? std::span<const KnownOption>(kDongleOptions)
                                                   : std::span<const KnownOption>(kDiskOptions),
                        0, &next_call);
    help = help || args.help;
    if (args.help) return next_call;
    call.name = args.required(command, "name");
    call.record = args.required(command, "record");
    call.folder = args.required(command, "folder");
    int32_t default_length = static_cast<int32_t>(kTransferRecordSize);
    if (call.dongle) {
        call.mode = parse_number<int32_t>("mode", args.required(command, "mode"));
        call.open_arg = parse_number<uint32_t>("open-arg", args.required(command, "open-arg"));
        if (call.mode == 0) default_length = static_cast<int32_t>(kFollowUpRecordSize);
    }
    const std::string *length_text = args.get("length");
    call.length =
        length_text != nullptr ? parse_number<int32_t>("length", *length_text) : default_length;
    call.buffer = load_buffer(args, call.record);
    return next_call;
}

const char *export_name(const Call &call) {
    return call.dongle ? kelmora::kDongleExport : kelmora::kDiskExport;
}

int32_t perform(const Library &library, const Call &call) {
    std::cout << export_name(call) << "(name=" << c_string(call.name)
              << ", buffer=" << describe(call.buffer) << ", length=" << call.length
              << ", pc_file_path=" << c_string(call.record) << ", folder=" << c_string(call.folder);
    if (call.dongle) std::cout << ", mode=" << call.mode << ", open_arg=" << call.open_arg;
    std::cout << ")" << std::endl;
    const void *buffer = call.buffer.bytes.data();
    if (!call.dongle)
        return library.write_file_to_disk(call.name.c_str(), buffer, call.length,
                                          call.record.c_str(), call.folder.c_str());
    return library.write_file_to_dongle(call.name.c_str(), buffer, call.length,
                                        call.record.c_str(), call.folder.c_str(), call.mode,
                                        call.open_arg);
}

// Runs "disk ..." or "dongle ...", or several of them joined by "+", in one
// process, so that the dongle's remembered tag carries from one call to the
// next as in a host. All arguments are checked before the first call; every
// call runs, and the run fails when any call fails.
int run_calls(std::span<char *const> args) {
    std::vector<Call> calls;
    bool help = false;
    for (size_t at = 0; at < args.size();) {
        const std::string_view command = args[at];
        if (command != "disk" && command != "dongle")
            throw UsageError(calls.empty() ? "unknown command '" + std::string(command) + "'"
                                           : "after '+' comes disk or dongle, not '" +
                                                 std::string(command) + "'");
        Call call;
        const size_t used = parse_call(command, args.subspan(at + 1), call, help);
        calls.push_back(std::move(call));
        at += 1 + used;
        if (at < args.size()) {
            ++at;  // the separator
            if (at == args.size()) throw UsageError("a call is needed after '+'");
        }
    }
    if (help) return print_usage();

    const Library library = load_or_fail();
    int status = kExitSuccess;
    for (const Call &call : calls) {
        const int32_t result = perform(library, call);
        std::cout << "result " << result << ": "
                  << kelmora::send::result_meaning(export_name(call), result) << std::endl;
        if (result != 0) status = kExitFailureCode;
    }
    return status;
}

// ---- sample records ---------------------------------------------------------------

// Sample bytes: a xorshift sequence, the same for the same seed everywhere.
Bytes sample_bytes(uint32_t seed, size_t count) {
    uint32_t state = seed * 2654435761u + 0x9e3779b9u;
    if (state == 0) state = 1;
    Bytes bytes(count);
    for (unsigned char &byte : bytes) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        byte = static_cast<unsigned char>(state >> 24);
    }
    return bytes;
}

std::optional<std::array<unsigned char, kTagSize>> parse_tag(std::string_view text) {
    if (text.size() != 2 * kTagSize) return std::nullopt;
    std::array<unsigned char, kTagSize> tag{};
    for (size_t i = 0; i < kTagSize; ++i) {
        const auto [stop, error] =
            std::from_chars(text.data() + 2 * i, text.data() + 2 * i + 2, tag[i], 16);
        if (error != std::errc() || stop != text.data() + 2 * i + 2) return std::nullopt;
    }
    return tag;
}

std::string tag_text(const Bytes &record) {
    char text[2 * kTagSize + 1] = {};
    std::snprintf(text, sizeof text, "%02x%02x%02x%02x", record[0], record[1], record[2],
                  record[3]);
    return text;
}

constexpr KnownOption kMakeRecordOptions[] = {{"tag", true}, {"follow-up", false}, {"seed", true}};

int run_make_record(std::span<char *const> argv) {
    const Arguments args = parse_arguments("make-record", argv, kMakeRecordOptions, 1);
    if (args.help) return print_usage();
    if (args.positionals.empty()) throw UsageError("make-record needs a FILE");
    const std::string &path = args.positionals.front();
    const bool follow_up = args.has("follow-up");
    const std::string *seed_text = args.get("seed");
    const uint32_t seed = seed_text != nullptr ? parse_number<uint32_t>("seed", *seed_text) : 1;
    const std::string *tag_arg = args.get("tag");
    if (follow_up && tag_arg != nullptr)
        throw UsageError("--tag and --follow-up do not go together: a follow-up record has no tag");

    Bytes record = sample_bytes(seed, follow_up ? kFollowUpRecordSize : kTransferRecordSize);
    if (tag_arg != nullptr) {
        const auto tag = parse_tag(*tag_arg);
        if (!tag) throw UsageError("--tag: '" + *tag_arg + "' is not 8 hexadecimal digits");
        std::copy(tag->begin(), tag->end(), record.begin());
    }
    write_file(path, record);
    if (follow_up)
        std::cout << "wrote " << path << ": follow-up record, " << record.size() << " bytes\n";
    else
        std::cout << "wrote " << path << ": transfer record, " << record.size() << " bytes, tag "
                  << tag_text(record) << '\n';
    return kExitSuccess;
}

// ---- explain ----------------------------------------------------------------------

constexpr KnownOption kExplainOptions[] = {{"summary", false}};

int run_explain(std::span<char *const> argv) {
    const Arguments args = parse_arguments("explain", argv, kExplainOptions, 1);
    if (args.help) return print_usage();
    std::ifstream file;
    std::istream *in = &std::cin;
    if (!args.positionals.empty() && args.positionals.front() != "-") {
        const std::string &path = args.positionals.front();
        file.open(path, std::ios::binary);
        if (!file)
            throw ToolError("cannot read the log file " + in_quotes(path) + ": " +
                            std::strerror(errno));
        in = &file;
    }
    if (args.has("summary")) {
        const kelmora::send::Summary summary = kelmora::send::summarize_lines(*in);
        kelmora::send::write_summary(std::cout, summary);
        return summary.stray_lines == 0 ? kExitSuccess : kExitFailureCode;
    }
    const kelmora::send::ExplainTotals totals = kelmora::send::explain_lines(*in, std::cout);
    return totals.skipped == 0 ? kExitSuccess : kExitFailureCode;
}

constexpr KnownOption kDoctorOptions[] = {
    {"host-folder", true}, {"probe", false}, {"open-arg", true}};

int run_doctor(std::span<char *const> argv) {
    const Arguments args = parse_arguments("doctor", argv, kDoctorOptions, 0);
    if (args.help) return print_usage();
    kelmora::send::DoctorOptions options;
    if (const std::string *folder = args.get("host-folder")) {
        if (folder->empty()) throw UsageError("--host-folder: the folder is empty");
        options.host_folder = *folder;
    }
    options.probe = args.has("probe");
    if (const std::string *open_arg = args.get("open-arg")) {
        if (!options.probe) throw UsageError("--open-arg goes with --probe");
        options.open_arg = parse_number<uint32_t>("open-arg", *open_arg);
    }
    const kelmora::send::DoctorTotals totals = kelmora::send::run_doctor(options, std::cout);
    return totals.faults == 0 ? kExitSuccess : kExitFailureCode;
}

// The program's version, and the library it loads: its path and version.
int print_version() {
    std::cout << kProgram << ' ' << KELMORA_SEND_VERSION << '\n';
    const Library library = load_or_fail();
    std::cout << "library " << library.path << ", version " << library.version << '\n';
    return kExitSuccess;
}

int run(std::span<char *const> args) {
    if (args.empty()) throw UsageError("a command is needed");
    const std::string_view command = args.front();
    const std::span<char *const> rest = args.subspan(1);
    if (is_help(command)) return print_usage();
    if (command == "--version") return print_version();
    if (command == "disk" || command == "dongle") return run_calls(args);
    if (command == "make-record") return run_make_record(rest);
    if (command == "explain") return run_explain(rest);
    if (command == "doctor") return run_doctor(rest);
    throw UsageError("unknown command '" + std::string(command) + "'");
}

}  // namespace

int main(int argc, char **argv) {
#ifndef _WIN32
    // As a host does: names reach the library in the user's encoding.
    std::setlocale(LC_ALL, "");
#endif
    try {
        return run(std::span<char *const>(argv + 1, static_cast<size_t>(argc > 0 ? argc - 1 : 0)));
    } catch (const UsageError &error) {
        std::cout.flush();
        std::cerr << kProgram << ": " << error.what() << "\n"
                  << "Run '" << kProgram << " --help' for usage.\n";
        return kExitBadInput;
    } catch (const std::exception &error) {
        std::cout.flush();
        std::cerr << kProgram << ": " << error.what() << '\n';
        return kExitBadInput;
    }
}
