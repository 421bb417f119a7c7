#include "command_line.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <tuple>
#include <vector>

#include <CLI/CLI.hpp>

namespace kelmora::send {
namespace {

constexpr char kProgram[] = "kelmora-send";
// Separates the calls of one run: kelmora-send dongle ... + dongle ...
constexpr std::string_view kCallSeparator = "+";
constexpr std::string_view kEndOfOptions = "--";
// Looks up the flag that the app and each command declare as "-h,--help"; parse_one needs it to
// find both counts.
constexpr char kHelpFlag[] = "--help";

// The program's page: what it does; after its commands, how calls are
// joined (the names of the call commands go between the two texts), then
// what holds for every command, which each command's page ends with too.
constexpr char kDescription[] =
    "Calls kelmora_vedorur's exports as a host application does, makes sample records, "
    "explains the failure log and checks this computer. COMMAND --help shows that command "
    "alone.";
constexpr char kChainUsage[] =
    "Several calls in one process: kelmora-send CALL + CALL [+ CALL ...], ";
constexpr char kChainDescription[] =
    ". They run in order, as a host makes them: a mode-0 follow-up takes the tag of the last "
    "full record accepted before it in the same process (00000000 before any). All arguments "
    "are checked first; every call runs.";

// Goes into the help page with its own line breaks, not through wrap(), so its lines have to be
// kept short by hand.
constexpr char kFooter[] =
    R"(Options take their value from the next argument or after "=" (--mode=-1); "--"
ends the options. Numbers are decimal, or hexadecimal with 0x. The library's
arguments are passed as given, so that its own checks can be seen at work.

Exit status: 0 success; 1 the library returned a failure code to a call
(explain: a line was skipped; doctor: a check found a fault); 2 bad input,
a file that cannot be read or written, or a library that cannot be loaded
(no call is then made).)";

// ---- values ------------------------------------------------------------------

// A decimal number with an optional minus sign, or 0x-prefixed hexadecimal.
template <typename Number>
Number parse_number(const std::string &option, std::string_view text) {
    // `digits` loses its sign and prefix step by step, while `text` stays whole for the messages.
    std::string_view digits = text;
    // The sign is taken off first, so "-0x10" is read as minus 16.
    const bool negative = digits.starts_with('-');
    if (negative) digits.remove_prefix(1);
    int base = 10;
    if (digits.starts_with("0x") || digits.starts_with("0X")) {
        base = 16;
        digits.remove_prefix(2);
    }
    // The magnitude is read unsigned and wider than the target, so that a number too large for
    // Number is still seen as a number and gets the range message instead of "is not a number".
    uint64_t magnitude = 0;
    const auto [stop, error] =
        std::from_chars(digits.data(), digits.data() + digits.size(), magnitude, base);
    // The whole text must be used up: "12a" stops at the "a" and is refused. On overflow
    // from_chars still moves past all the digits, so this test also holds for a number of thirty
    // digits.
    const bool parsed = !digits.empty() && !digits.starts_with('+') && !digits.starts_with('-') &&
                        stop == digits.data() + digits.size();
    if (!parsed || (error != std::errc() && error != std::errc::result_out_of_range))
        throw UsageError(option + ": '" + std::string(text) + "' is not a number");

    // The limit is the largest magnitude allowed on the side of the sign. For int32_t that is
    // 2147483647, or 2147483648 after a minus; adding 1 before negating and again afterwards
    // avoids negating the minimum itself. An unsigned type refuses any minus sign, even "-0".
    const int64_t min = std::numeric_limits<Number>::min();
    const uint64_t max = std::numeric_limits<Number>::max();
    const uint64_t limit = negative ? static_cast<uint64_t>(-(min + 1)) + 1 : max;
    if (error == std::errc::result_out_of_range || magnitude > limit || (negative && min == 0))
        throw UsageError(option + ": " + std::string(text) + " is out of range (" +
                         std::to_string(min) + " to " + std::to_string(max) + ")");
    if (!negative) return static_cast<Number>(magnitude);
    // Negated in 64 bits, where 2147483648 fits, and only then narrowed to the target type.
    return static_cast<Number>(-static_cast<int64_t>(magnitude));
}

// Reads two digits for each byte, in the order written: "0a0b0c0d" gives the bytes 0a, 0b, 0c, 0d.
// The length is checked first, so the loop never reads past the text.
std::array<unsigned char, kTagSize> parse_tag(const std::string &option, std::string_view text) {
    std::array<unsigned char, kTagSize> tag{};
    bool parsed = text.size() == 2 * kTagSize;
    for (size_t i = 0; parsed && i < kTagSize; ++i) {
        const char *begin = text.data() + 2 * i;
        // Both characters must be consumed. In "0x" only the "0" is a digit, so parsing stops one
        // short and the tag is refused.
        const auto [stop, error] = std::from_chars(begin, begin + 2, tag[i], 16);
        parsed = error == std::errc() && stop == begin + 2;
    }
    if (!parsed)
        throw UsageError(option + ": '" + std::string(text) + "' is not 8 hexadecimal digits");
    return tag;
}

// The name of an option as the user wrote it, without any "=value".
std::string option_text(std::string_view arg) { return std::string(arg.substr(0, arg.find('='))); }

// ---- help ----------------------------------------------------------------------

constexpr size_t kWidth = 79;
constexpr size_t kOptionColumn = 28;
// CLI11 indents each command's section of the program's page by this much.
constexpr size_t kSectionIndent = 2;

// `text` broken at blanks into lines of at most `width` columns (a longer
// word stands alone), joined by "\n", which CLI11's formatter indents to
// the column the text starts at; a line break of the text stays.
std::string wrapped(std::string_view text, size_t width) {
    std::string out;
    size_t column = 0;
    for (size_t at = 0; at < text.size();) {
        if (text[at] == '\n' || text[at] == ' ') {
            if (text[at] == '\n') {
                out += '\n';
                column = 0;
            }
            ++at;
            continue;
        }
        const size_t end = std::min(text.find_first_of(" \n", at), text.size());
        const size_t length = end - at;
        if (column > 0 && column + 1 + length > width) {
            out += '\n';
            column = 0;
        }
        if (column > 0) {
            out += ' ';
            ++column;
        }
        out.append(text.substr(at, length));
        column += length;
        at = end;
    }
    return out;
}

// CLI11's own formatter, with one change: descriptions and the footer are
// broken into lines that fit a terminal of 80 columns, which CLI11 2.1 does
// not do.
class Formatter : public CLI::Formatter {
public:
    Formatter() {
        column_width(kOptionColumn);
        label("SUBCOMMAND", "COMMAND");
    }

    std::string make_description(const CLI::App *app) const override {
        return wrapped(CLI::Formatter::make_description(app), kWidth - kSectionIndent);
    }

    std::string make_footer(const CLI::App *app) const override {
        return wrapped(CLI::Formatter::make_footer(app), kWidth);
    }

    std::string make_option_desc(const CLI::Option *option) const override {
        return wrapped(CLI::Formatter::make_option_desc(option),
                       kWidth - kSectionIndent - kOptionColumn);
    }
};

// What a command takes, each at most once: its options and positionals, the
// help flag (hidden, group "") aside.
std::vector<const CLI::Option *> user_options(const CLI::App &command) {
    return command.get_options(
        [](const CLI::Option *option) { return !option->get_group().empty(); });
}

// ---- the parser ------------------------------------------------------------------

class Parser {
public:
    Parser();
    CommandLine parse(std::span<const std::string> args);
    // The program's page, or that of the command `name` (empty when there
    // is none).
    std::string help(const std::string &name) const;
    std::vector<std::string> command_names() const;

private:
    // One row per command: its CLI11 subcommand (the name, and the function
    // that gives it its description and options) and the action it runs.
    // The parser makes its subcommands from these rows alone, and a parse
    // returns the action of the row of the subcommand given.
    struct Row {
        const char *name;
        CommandLine::Action action;
        void (Parser::*declare)(CLI::App &command);
        bool call;  // a call of an export, which "+" joins to others
    };
    static const Row kCommands[];
    static const Row *row_named(std::string_view name);
    static bool is_call_command(std::string_view name);
    static std::string call_names(const char *separator);

    void add_disk_command(CLI::App &command);
    void add_dongle_command(CLI::App &command);
    void add_call_command(CLI::App &command, const char *description, bool dongle);
    void add_make_record_command(CLI::App &command);
    void add_explain_command(CLI::App &command);
    void add_doctor_command(CLI::App &command);

    // A command and its hidden -h/--help flag.
    CLI::App *add_command(const char *name);
    // An option whose value goes through `convert` into its target.
    template <typename Convert>
    CLI::Option *add_converted(CLI::App &command, const std::string &name, const char *type,
                               const char *description, Convert convert);
    template <typename Number, typename Target>
    CLI::Option *add_number(CLI::App &command, const std::string &name, Target &target,
                            const char *description);
    void exclude(CLI::Option *option, CLI::Option *other, const char *reason);

    // What one command's parse found; `command` is null for --help and
    // --version before any command.
    struct Parsed {
        const CLI::App *command = nullptr;
        bool help = false;
        bool version = false;
    };

    const CLI::App *command_named(std::string_view name) const;
    std::vector<std::vector<std::string>> split(std::span<const std::string> args) const;
    std::vector<std::string> normalized(const CLI::App &command,
                                        std::span<const std::string> tokens) const;
    Parsed parse_one(const std::vector<std::string> &tokens);
    std::string unmet_requirement(const CLI::App &command) const;
    void check_given(const CLI::App &command) const;
    Call finished_call(const CLI::App &command) const;
    CommandLine finished_line(const Parsed &parsed) const;

    CLI::App app_;
    CLI::App *dongle_ = nullptr;
    CLI::Option *version_ = nullptr;
    std::vector<std::tuple<const CLI::Option *, const CLI::Option *, std::string>> exclusions_;

    // What the options fill. Reset before each parse; the calls of a run
    // are collected one by one.
    CommandLine line_;
    // Shared by disk and dongle, as only one of them is parsed at a time.
    Call call_;
    // Empty unless --length was given, because its default depends on the mode, which may stand
    // later on the line.
    std::optional<int32_t> length_;
};

const Parser::Row Parser::kCommands[] = {
    {"disk", CommandLine::Action::Calls, &Parser::add_disk_command, true},
    {"dongle", CommandLine::Action::Calls, &Parser::add_dongle_command, true},
    {"make-record", CommandLine::Action::MakeRecord, &Parser::add_make_record_command, false},
    {"explain", CommandLine::Action::Explain, &Parser::add_explain_command, false},
    {"doctor", CommandLine::Action::Doctor, &Parser::add_doctor_command, false},
};

const Parser::Row *Parser::row_named(std::string_view name) {
    for (const Row &row : kCommands)
        if (name == row.name) return &row;
    return nullptr;
}

bool Parser::is_call_command(std::string_view name) {
    const Row *row = row_named(name);
    return row != nullptr && row->call;
}

// "disk or dongle"
std::string Parser::call_names(const char *separator) {
    std::string names;
    for (const Row &row : kCommands) {
        if (!row.call) continue;
        if (!names.empty()) names += separator;
        names += row.name;
    }
    return names;
}

Parser::Parser() : app_(kDescription, kProgram) {
    // Set before the commands are added: each takes the program's.
    app_.formatter(std::make_shared<Formatter>());
    app_.footer(kChainUsage + std::string("CALL: a ") + call_names(" or ") + " call" +
                kChainDescription + "\n\n" + kFooter);
    // Help and errors are this program's own.
    app_.set_help_flag();
    // An option given twice is refused by check_given, in its own words.
    app_.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    app_.allow_extras();
    app_.require_subcommand(0, 1);
    app_.add_flag("-h,--help")->description("this page; after a command, that command's");
    version_ = app_.add_flag("--version")
                   ->description(
                       "the program's version, and the library it loads with what names that build "
                       "exactly");
    for (const Row &row : kCommands) (this->*row.declare)(*add_command(row.name));
}

std::string Parser::help(const std::string &name) const {
    if (name.empty()) return app_.help("", CLI::AppFormatMode::All);
    const CLI::App *command = command_named(name);
    return command == nullptr ? std::string() : command->help(kProgram);
}

std::vector<std::string> Parser::command_names() const {
    std::vector<std::string> names;
    for (const CLI::App *command : app_.get_subcommands({})) names.push_back(command->get_name());
    return names;
}

CLI::App *Parser::add_command(const char *name) {
    CLI::App *command = app_.add_subcommand(name)->group("Commands");
    // Unknown options and surplus arguments are reported in this program's
    // words, after the parse.
    command->allow_extras();
    command->add_flag("-h,--help")->group("");
    command->footer(kFooter);
    return command;
}

// The name is captured by value, as the callback outlives this function and runs during the parse.
// A UsageError thrown by `convert` leaves app_.parse and is caught in parse_one.
template <typename Convert>
CLI::Option *Parser::add_converted(CLI::App &command, const std::string &name, const char *type,
                                   const char *description, Convert convert) {
    return command
        .add_option_function<std::string>(
            name, [name, convert](const std::string &text) { convert(name, text); }, description)
        ->type_name(type);
}

// `target` is held by reference until the last parse, so it must be a member of the Parser, or
// part of one.
template <typename Number, typename Target>
CLI::Option *Parser::add_number(CLI::App &command, const std::string &name, Target &target,
                                const char *description) {
    return add_converted(command, name, "N", description,
                         [&target](const std::string &option, const std::string &text) {
                             target = parse_number<Number>(option, text);
                         });
}

// Give the option that the message should name first as `option`; unmet_requirement looks the pair
// up in this order only.
void Parser::exclude(CLI::Option *option, CLI::Option *other, const char *reason) {
    option->excludes(other);
    exclusions_.emplace_back(option, other, reason);
}

void Parser::add_disk_command(CLI::App &command) {
    add_call_command(command,
                     "Call write_file_to_disk: the record's payload becomes the file PREFIX + "
                     "STEM + \"_<tag>_response.txt\" on this computer.",
                     false);
}

void Parser::add_dongle_command(CLI::App &command) {
    add_call_command(command,
                     "Call write_file_to_dongle: the record goes to the dongle's virtual disk. "
                     "Mode 0: follow-up request (128-byte record); 1: response; any other mode: "
                     "request.",
                     true);
}

void Parser::add_call_command(CLI::App &command, const char *description, bool dongle) {
    command.description(description);
    command.add_option("--name", call_.name, "stem of the output file name (may be empty)")
        ->type_name("STEM")
        ->required();
    command
        .add_option("--record", call_.record,
                    "the PC file, which the library reads; also the buffer's source unless "
                    "--buffer is given")
        ->type_name("FILE")
        ->required();
    command
        .add_option("--folder", call_.folder,
                    dongle ? "prefix of the output name on the device, ending with its "
                             "separator: a folder on the device, e.g. 0:\\request\\"
                           : "prefix of the output name, ending with its separator: the "
                             "output folder (created when missing)")
        ->type_name("PREFIX")
        ->required();
    if (dongle) {
        add_number<int32_t>(command, "--mode", call_.mode, "dongle mode")->required();
        add_number<uint32_t>(command, "--open-arg", call_.open_arg,
                             "value handed to the device's open call")
            ->required();
        dongle_ = &command;
    }
    add_number<int32_t>(command, "--length", length_,
                        dongle ? "the length argument (default 144; mode 0: 128)"
                               : "the length argument (default 144)");
    add_converted(command, "--buffer", "FILE",
                  "take the buffer in memory from FILE instead of the record file; the record "
                  "file is then only passed on (it may be missing, to see the library fail)",
                  [this](const std::string &, const std::string &path) { call_.buffer = path; });
}

void Parser::add_make_record_command(CLI::App &command) {
    command.description(
        "Write a sample record to FILE: a 144-byte transfer record (tag and payload), or with "
        "--follow-up a 128-byte follow-up record.");
    MakeRecordOptions &options = line_.make_record;
    command.add_option("FILE", options.path, "the file to write")->type_name("")->required();
    CLI::Option *tag = add_converted(
        command, "--tag", "HEX8",
        "the record's tag, 8 hexadecimal digits in storage order (default: the first 4 sample "
        "bytes)",
        [&options](const std::string &option, const std::string &text) {
            options.tag = parse_tag(option, text);
        });
    CLI::Option *follow_up = command.add_flag("--follow-up", options.follow_up,
                                              "make a 128-byte follow-up record, which has no tag");
    add_number<uint32_t>(command, "--seed", options.seed, "seed of the sample bytes (default 1)");
    exclude(tag, follow_up, "a follow-up record has no tag");
}

void Parser::add_explain_command(CLI::App &command) {
    command.description(
        "Explain failure-log lines read from FILE, or from standard input when FILE is \"-\" "
        "or missing. With --summary: one row per cause with its count, first and last time, "
        "and a count per day.");
    ExplainOptions &options = line_.explain;
    command.add_flag("--summary", options.summary,
                     "count the causes instead of explaining each line");
    command.add_option("FILE", options.path, "the log file; \"-\" or none: standard input")
        ->type_name("");
}

void Parser::add_doctor_command(CLI::App &command) {
    command.description(
        "Check this computer, reading only: the library beside the host (DIR, default this "
        "program's folder; beside a 64-bit DLL its helper), the device module the library "
        "(or the helper) would load and every place it searches, the failure log. --probe also "
        "connects to the device (SHInit, SHEnumDevices, "
        "with --open-arg SHOpen and SHClose, SHRelease), writing nothing. One line per check: "
        "ok, warning or fault, with the fix.");
    DoctorOptions &options = line_.doctor;
    add_converted(command, "--host-folder", "DIR",
                  "the host program's folder (default: this program's own)",
                  [&options](const std::string &option, const std::string &folder) {
                      if (folder.empty()) throw UsageError(option + ": the folder is empty");
                      options.host_folder = folder;
                  });
    add_converted(command, "--host-exe", "FILE",
                  "the host's program, where the folder holds several or none (python.exe, "
                  "dotnet.exe); its folder is the host folder's default",
                  [&options](const std::string &option, const std::string &file) {
                      if (file.empty()) throw UsageError(option + ": the file is empty");
                      options.host_exe = file;
                  });
    add_converted(command, "--library-folder", "DIR",
                  "the library's folder, where the host's layout is none of the bindings'",
                  [&options](const std::string &option, const std::string &folder) {
                      if (folder.empty()) throw UsageError(option + ": the folder is empty");
                      options.library_folder = folder;
                  });
    CLI::Option *probe =
        command.add_flag("--probe", options.probe, "also connect to the device, writing nothing");
    add_number<uint32_t>(command, "--open-arg", options.open_arg,
                         "with --probe: the value for SHOpen")
        ->needs(probe);
    CLI::Option *list = command.add_flag("--list-checks", options.list_checks,
                                         "name the checks, one a line, and check nothing");
    CLI::Option *check =
        command
            .add_option("--check", options.check, "run the check NAME alone (names: --list-checks)")
            ->type_name("NAME");
    exclude(list, check, "the list runs no check");
    // Hidden: doctor runs a check that executes the device module's code
    // in a child process of its own, started with this.
    command.add_option("--child-check", options.child_check)->group("");
}

// The command of that name; null when there is none.
const CLI::App *Parser::command_named(std::string_view name) const {
    for (const CLI::App *command : app_.get_subcommands({}))
        if (command->get_name() == name) return command;
    return nullptr;
}

// Splits a run of calls at each "+" that is not an option's value. The
// tokens of each call start with its command.
std::vector<std::vector<std::string>> Parser::split(std::span<const std::string> args) const {
    std::vector<std::vector<std::string>> calls = {{args.front()}};
    bool options_ended = false;
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string &arg = args[i];
        if (arg == kCallSeparator) {
            if (i + 1 == args.size()) throw UsageError("a call is needed after '+'");
            const std::string &command = args[++i];
            if (!is_call_command(command))
                throw UsageError("after '+' comes " + call_names(" or ") + ", not '" + command +
                                 "'");
            calls.push_back({command});
            options_ended = false;
            continue;
        }
        calls.back().push_back(arg);
        options_ended = options_ended || arg == kEndOfOptions;
        if (options_ended || !arg.starts_with("--") || arg.find('=') != std::string::npos) continue;
        const CLI::Option *option = command_named(calls.back().front())->get_option_no_throw(arg);
        // The value, whatever it looks like.
        if (option != nullptr && option->get_items_expected_max() > 0 && i + 1 < args.size())
            calls.back().push_back(args[++i]);
    }
    return calls;
}

// The arguments after `command` with "--option=value" checked against the
// option: a flag takes no value, and an empty value is passed on its own,
// which the parser takes as a value (joined, it would take the next
// argument instead).
std::vector<std::string> Parser::normalized(const CLI::App &command,
                                            std::span<const std::string> tokens) const {
    std::vector<std::string> out;
    bool options_ended = false;
    for (const std::string &token : tokens) {
        options_ended = options_ended || token == kEndOfOptions;
        const size_t equals = token.find('=');
        const CLI::Option *option = nullptr;
        if (!options_ended && token.starts_with("--") && equals != std::string::npos)
            option = command.get_option_no_throw(token.substr(0, equals));
        // Plain arguments, text after "--" and unknown options pass unchanged; check_given reports
        // the unknown ones.
        if (option == nullptr) {
            out.push_back(token);
            continue;
        }
        if (option->get_items_expected_max() == 0)
            throw UsageError("option " + option_text(token) + " takes no value");
        // "--name=" becomes "--name" and an empty argument, while "--mode=-1" stays joined.
        if (equals + 1 == token.size()) {
            out.push_back(token.substr(0, equals));
            out.emplace_back();
        } else {
            out.push_back(token);
        }
    }
    return out;
}

// The message for the first requirement of `command` that the parse did
// not meet, in the order in which the parser checks them.
std::string Parser::unmet_requirement(const CLI::App &command) const {
    for (const CLI::Option *option : command.get_options()) {
        if (option->get_required() && option->count() == 0)
            return command.get_name() + " needs " + (option->get_positional() ? "a " : "") +
                   option->get_name();
        for (const CLI::Option *needed : option->get_needs())
            if (option->count() > 0 && needed->count() == 0)
                return option->get_name() + " goes with " + needed->get_name();
        for (const auto &[excluding, other, reason] : exclusions_)
            if (excluding == option && option->count() > 0 && other->count() > 0)
                return option->get_name() + " and " + other->get_name() +
                       " do not go together: " + reason;
    }
    return command.get_name() + ": a requirement is not met";
}

// What the arguments show besides the parse's own error, and before it:
// arguments the command does not know, options given twice.
void Parser::check_given(const CLI::App &command) const {
    for (const std::string &extra : command.remaining()) {
        if (extra == kEndOfOptions) continue;
        if (extra.starts_with('-') && extra != "-")
            throw UsageError("unknown option '" + option_text(extra) + "' for " +
                             command.get_name());
        throw UsageError("unexpected argument '" + extra + "' for " + command.get_name());
    }
    // The help flag is hidden (no group), and may be given more than once.
    for (const CLI::Option *option : user_options(command))
        if (option->count() > 1) throw UsageError("option " + option->get_name() + " given twice");
}

// Parses one command and settles which finding wins: a missing value first, then help or version
// before a command, no command, unknown or repeated arguments, the command's own help, unmet
// requirements, and last a bad value.
Parser::Parsed Parser::parse_one(const std::vector<std::string> &tokens) {
    std::vector<std::string> args = tokens;
    if (const CLI::App *named = command_named(tokens.front())) {
        // Only what follows the command is normalized, since the options have to be looked up in
        // that command.
        args = normalized(*named, std::span(tokens).subspan(1));
        args.insert(args.begin(), tokens.front());
    }
    // CLI11's parse on a vector takes the arguments from the back, so they go in reversed.
    std::reverse(args.begin(), args.end());
    // CLI11 leaves a target untouched when its option is absent. Without this reset, "dongle
    // --length 10 ... + dongle ..." would give the second call the length 10 too.
    call_ = {};
    length_.reset();

    // The parse's own error is reported after check_given's findings.
    std::optional<std::string> error;
    bool requirement_unmet = false;
    try {
        app_.parse(args);
    } catch (const CLI::ArgumentMismatch &mismatch) {
        // Only an option without its value gets here; the message starts
        // with the option's name.
        const std::string text = mismatch.what();
        // Thrown at once, even when --help was given as well. The text before the colon is the
        // option's name, which gives "option --mode needs a value".
        throw UsageError("option " + text.substr(0, text.find(':')) + " needs a value");
    } catch (const CLI::RequiredError &) {
        // This handler and the two after it must stay ahead of the one for ParseError, their base
        // class, which would otherwise catch them.
        requirement_unmet = true;
    } catch (const CLI::RequiresError &) {
        requirement_unmet = true;
    } catch (const CLI::ExcludesError &) {
        requirement_unmet = true;
    } catch (const UsageError &usage) {
        // Comes from a converter, such as parse_number or parse_tag, and is held until check_given
        // has had its say.
        error = usage.what();
    } catch (const CLI::ParseError &other) {
        error = tokens.front() + ": " + other.what();
    }

    Parsed parsed;
    // This counts a help flag before any command; the one after a command belongs to that command
    // and is read further down.
    parsed.help = app_.get_option(kHelpFlag)->count() > 0;
    parsed.version = version_->count() > 0;
    if (parsed.help || parsed.version) return parsed;
    const std::vector<CLI::App *> given = app_.get_subcommands();
    if (given.empty()) {
        // Throws on the first leftover argument; only when there is none does the general message
        // follow.
        for (const std::string &extra : app_.remaining())
            throw UsageError("unknown command '" + extra + "'");
        throw UsageError("a command is needed");
    }
    parsed.command = given.front();
    check_given(*parsed.command);
    // Asked before the requirements, so "disk --help" shows the help and does not complain about
    // the missing --name.
    parsed.help = parsed.command->get_option(kHelpFlag)->count() > 0;
    if (parsed.help) return parsed;
    if (requirement_unmet) throw UsageError(unmet_requirement(*parsed.command));
    if (error) throw UsageError(*error);
    return parsed;
}

// Works on a copy, as call_ is reset for the next call of the run.
Call Parser::finished_call(const CLI::App &command) const {
    Call call = call_;
    call.dongle = &command == dongle_;
    // A length left out follows the kind of record: 128 for dongle with mode 0, otherwise 144. A
    // length that was given is passed on unchanged, also when it is zero or negative.
    const size_t default_length =
        call.dongle && call.mode == 0 ? kFollowUpRecordSize : kTransferRecordSize;
    call.length = length_ ? *length_ : static_cast<int32_t>(default_length);
    return call;
}

// The line of a command other than a call: what its options filled, and
// the action of its row.
CommandLine Parser::finished_line(const Parsed &parsed) const {
    CommandLine line;
    if (!parsed.help) line = line_;
    line.command = parsed.command != nullptr ? parsed.command->get_name() : std::string();
    if (parsed.help) {
        line.action = CommandLine::Action::Help;
    } else if (parsed.version) {
        line.action = CommandLine::Action::Version;
    } else {
        const Row *row = row_named(line.command);
        // Every subcommand is made from a row.
        if (row == nullptr) throw std::logic_error("no row for the command " + line.command);
        line.action = row->action;
    }
    return line;
}

CommandLine Parser::parse(std::span<const std::string> args) {
    if (args.empty()) throw UsageError("a command is needed");
    line_ = {};
    if (!is_call_command(args.front())) return finished_line(parse_one({args.begin(), args.end()}));
    // Every call is parsed before any runs; --help in any of them shows the
    // help of that call's command and runs none.
    CommandLine line;
    line.command = args.front();
    std::optional<std::string> help;
    for (const std::vector<std::string> &tokens : split(args)) {
        const Parsed parsed = parse_one(tokens);
        if (parsed.help && !help)
            help = parsed.command != nullptr ? parsed.command->get_name() : std::string();
        if (!parsed.help) line.calls.push_back(finished_call(*parsed.command));
    }
    if (help) {
        line = {};
        line.command = *help;
        return line;
    }
    line.action = CommandLine::Action::Calls;
    return line;
}

}  // namespace

CommandLine parse_command_line(std::span<const std::string> args) { return Parser().parse(args); }

std::string help_text(const std::string &command) { return Parser().help(command); }

std::vector<std::string> command_names() { return Parser().command_names(); }

}  // namespace kelmora::send
