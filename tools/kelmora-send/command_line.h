// kelmora-send's command line: one parser for all commands, and the help
// text made from its declarations. Parsing reads no file and loads nothing,
// so that it runs in a test as in the program.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "doctor.h"
#include "record/record.h"

namespace kelmora::send {

// A command line that does not parse; the program points to --help.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One call of an export, with its arguments as the user gave them.
struct Call {
    bool dongle = false;
    std::string name;
    std::string record;
    std::string folder;
    int32_t length = 0;  // the default follows the export and the mode
    int32_t mode = 0;
    uint32_t open_arg = 0;
    std::optional<std::string> buffer;  // the buffer's file, when not the record
};

struct MakeRecordOptions {
    std::string path;
    std::optional<std::array<unsigned char, kTagSize>> tag;
    bool follow_up = false;
    uint32_t seed = 1;
};

struct ExplainOptions {
    std::string path;  // empty or "-": standard input
    bool summary = false;
};

struct CommandLine {
    // What main runs: each command's row in command_line.cpp names its
    // action, and main's switch has a case for every one.
    enum class Action { Help, Version, Calls, MakeRecord, Explain, Doctor };
    Action action = Action::Help;
    // The command given (the first, in a run of calls); with Help the
    // command whose help was asked for, empty for the program's.
    std::string command;
    std::vector<Call> calls;  // in order; several when joined by "+"
    MakeRecordOptions make_record;
    ExplainOptions explain;
    DoctorOptions doctor;
};

// Parses the arguments after the program's name. Throws UsageError with
// the message for the user.
CommandLine parse_command_line(std::span<const std::string> args);

// The help page, made by CLI11's formatter from the parser's
// declarations: with no command, the program's, every command and option;
// else that command's. Empty for a name that is no command.
std::string help_text(const std::string &command = "");

// The commands the parser knows (its CLI11 subcommands), in the order of
// the help.
std::vector<std::string> command_names();

}  // namespace kelmora::send
