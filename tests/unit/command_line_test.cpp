// kelmora-send's command line, parsed in process: what each command fills,
// the words of every refusal, and a help page that names every command and
// option.
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "command_line.h"

namespace {

using kelmora::send::Call;
using kelmora::send::CommandLine;
using kelmora::send::parse_command_line;
using kelmora::send::UsageError;
using Action = CommandLine::Action;
using Args = std::vector<std::string>;

// A UsageError is not caught here, so arguments that should parse but do not fail the test with an
// exception.
CommandLine parsed(const Args &args) { return parse_command_line(args); }

// The message of the UsageError the arguments raise; empty when they parse.
std::string refusal(const Args &args) {
    // Only UsageError counts as a refusal; an exception of another type escapes and fails the
    // test. Arguments that parse by mistake return an empty text, which then differs from the
    // expected message.
    try {
        (void)parse_command_line(args);
    } catch (const UsageError &error) {
        return error.what();
    }
    return {};
}

// Splits at spaces and drops the empty pieces, so "a  b" gives two arguments. It therefore cannot
// produce an empty argument or one with a space in it; tests that need an empty one list their
// Args directly.
Args words(const std::string &text) {
    Args out;
    for (size_t at = 0; at <= text.size();) {
        const size_t end = std::min(text.find(' ', at), text.size());
        if (end > at) out.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return out;
}

// Both prefixes end in a space so that more options can be appended. This one is already a
// complete call, while kDongle still lacks --mode and --open-arg, which lets a test leave out
// either.
const std::string kDisk = "disk --name dev1 --record record.bin --folder out/ ";
const std::string kDongle = "dongle --name dev1 --record record.bin --folder x ";

TEST(CommandLine, RefusesBadInputInItsOwnWords) {
    struct Case {
        std::string args;
        std::string message;
    };
    const Case cases[] = {
        {"", "a command is needed"},
        {"send", "unknown command 'send'"},
        {"--colour", "unknown command '--colour'"},
        {kDisk + "--colour red", "unknown option '--colour' for disk"},
        {kDisk + "--colour=red", "unknown option '--colour' for disk"},
        {kDisk + "-x", "unknown option '-x' for disk"},
        {kDisk + "extra", "unexpected argument 'extra' for disk"},
        {"disk --name dev1 --record record.bin --folder", "option --folder needs a value"},
        {kDisk + "--name again", "option --name given twice"},
        {"explain --summary --summary", "option --summary given twice"},
        {"doctor --probe=yes", "option --probe takes no value"},
        {"disk --record record.bin --folder out/", "disk needs --name"},
        {"disk --name dev1 --folder out/", "disk needs --record"},
        {kDongle + "--open-arg 1", "dongle needs --mode"},
        {kDongle + "--mode 2", "dongle needs --open-arg"},
        {kDongle + "--mode two --open-arg 1", "--mode: 'two' is not a number"},
        {kDisk + "--length 2147483648",
         "--length: 2147483648 is out of range (-2147483648 to 2147483647)"},
        {kDisk + "--length -2147483649",
         "--length: -2147483649 is out of range (-2147483648 to 2147483647)"},
        {kDongle + "--mode 2 --open-arg -1", "--open-arg: -1 is out of range (0 to 4294967295)"},
        {kDongle + "--mode 2 --open-arg 0x", "--open-arg: '0x' is not a number"},
        {kDongle + "--mode +2 --open-arg 1", "--mode: '+2' is not a number"},
        {kDongle + "--mode 2 --open-arg 1 --length 12ab", "--length: '12ab' is not a number"},
        {kDisk + "+", "a call is needed after '+'"},
        {kDisk + "+ send", "after '+' comes disk or dongle, not 'send'"},
        {kDisk + "+ " + kDongle + "--open-arg 1", "dongle needs --mode"},
        {"make-record", "make-record needs a FILE"},
        {"make-record a.bin b.bin", "unexpected argument 'b.bin' for make-record"},
        {"make-record x.bin --tag 0a0b0c", "--tag: '0a0b0c' is not 8 hexadecimal digits"},
        {"make-record x.bin --tag 0a0b0c0g", "--tag: '0a0b0c0g' is not 8 hexadecimal digits"},
        {"make-record x.bin --tag 0a0b0c0d --follow-up",
         "--tag and --follow-up do not go together: a follow-up record has no tag"},
        {"make-record x.bin --seed -1", "--seed: -1 is out of range (0 to 4294967295)"},
        {"explain a.log b.log", "unexpected argument 'b.log' for explain"},
        {"doctor extra", "unexpected argument 'extra' for doctor"},
        {"doctor --host-folder=", "--host-folder: the folder is empty"},
        {"doctor --open-arg 305", "--open-arg goes with --probe"},
        {"doctor --check", "option --check needs a value"},
        {"doctor --host-exe=", "--host-exe: the file is empty"},
        {"doctor --library-folder=", "--library-folder: the folder is empty"},
        {"doctor --list-checks --check library",
         "--list-checks and --check do not go together: the list runs no check"},
    };
    for (const Case &c : cases) EXPECT_EQ(refusal(words(c.args)), c.message) << c.args;
}

TEST(CommandLine, CallsTakeTheirArgumentsAsGiven) {
    struct Case {
        Args args;
        Call call;
    };
    // The expected values follow the order dongle, name, record, folder, length, mode, open_arg,
    // buffer. In the number rows "010" is 10 and not 8, 0x131 is 305, and -0x10 is -16. In the row
    // with "--record", "--folder", "--folder=", the second word is the record's value, so the
    // folder option is given only once, with an empty value.
    const Case cases[] = {
        {words(kDisk), {false, "dev1", "record.bin", "out/", 144, 0, 0, {}}},
        {words(kDongle + "--mode 2 --open-arg 305"), {true, "dev1", "record.bin", "x", 144, 2, 305, {}}},
        // The length follows the mode unless given.
        {words(kDongle + "--mode 0 --open-arg 0"), {true, "dev1", "record.bin", "x", 128, 0, 0, {}}},
        {words(kDongle + "--mode 0 --open-arg 1 --length 144"),
         {true, "dev1", "record.bin", "x", 144, 0, 1, {}}},
        // Numbers: decimal (no octal), hexadecimal, the ends of their range.
        {words(kDongle + "--mode 010 --open-arg 0x131 --length -2147483648"),
         {true, "dev1", "record.bin", "x", INT32_MIN, 10, 305, {}}},
        {words(kDongle + "--mode -0x10 --open-arg 4294967295 --length 2147483647"),
         {true, "dev1", "record.bin", "x", INT32_MAX, -16, UINT32_MAX, {}}},
        // A value after "=" or in the next argument, whatever it looks like.
        {{"disk", "--name=-x", "--record", "--folder", "--folder=", "--length=-1"},
         {false, "-x", "--folder", "", -1, 0, 0, {}}},
        {{"disk", "--name", "", "--record", "+", "--folder", "--help", "--buffer", "-"},
         {false, "", "+", "--help", 144, 0, 0, "-"}},
        {{"disk", "--name", "a=b", "--record", "r", "--folder", "f", "--buffer=b.bin"},
         {false, "a=b", "r", "f", 144, 0, 0, "b.bin"}},
        // "--" ends the options.
        {{"disk", "--name", "n", "--record", "r", "--folder", "f", "--"},
         {false, "n", "r", "f", 144, 0, 0, {}}},
    };
    for (const Case &c : cases) {
        // The brackets keep argument boundaries visible in a failure message, so an empty argument
        // shows as [].
        std::string shown;
        for (const std::string &arg : c.args) shown += "[" + arg + "]";
        const CommandLine line = parsed(c.args);
        ASSERT_EQ(line.action, Action::Calls) << shown;
        // Has to hold before front() is used, which is undefined on an empty vector.
        ASSERT_EQ(line.calls.size(), 1u) << shown;
        const Call &call = line.calls.front();
        EXPECT_EQ(call.dongle, c.call.dongle) << shown;
        EXPECT_EQ(call.name, c.call.name) << shown;
        EXPECT_EQ(call.record, c.call.record) << shown;
        EXPECT_EQ(call.folder, c.call.folder) << shown;
        EXPECT_EQ(call.length, c.call.length) << shown;
        EXPECT_EQ(call.mode, c.call.mode) << shown;
        EXPECT_EQ(call.open_arg, c.call.open_arg) << shown;
        // The buffer is optional: {} in the table expects it to be unset, which is different from
        // a buffer given as "-".
        EXPECT_EQ(call.buffer, c.call.buffer) << shown;
    }
}

TEST(CommandLine, PlusJoinsCallsUnlessItIsAValue) {
    // The line holds four lone plus signs. The one after --name is that option's value, and the
    // other three stand where an argument could begin. The one after "--" still joins calls, so
    // ending the options of a call does not end the run of calls.
    const CommandLine line = parsed(words(kDongle + "--mode 2 --open-arg 305 + " +
                                          "disk --name + --record r --folder f -- + " + kDongle +
                                          "--mode 0 --open-arg 1"));
    ASSERT_EQ(line.action, Action::Calls);
    // Stops the test on a wrong count, since the checks below index up to the third call.
    ASSERT_EQ(line.calls.size(), 3u);
    EXPECT_TRUE(line.calls[0].dongle);
    EXPECT_EQ(line.calls[0].mode, 2);
    EXPECT_FALSE(line.calls[1].dongle);
    EXPECT_EQ(line.calls[1].name, "+");
    // Each call has its own options and defaults.
    EXPECT_TRUE(line.calls[2].dongle);
    // The length of 128 follows from this call's own mode 0, and its open_arg is 1 rather than the
    // 305 of the first call.
    EXPECT_EQ(line.calls[2].length, 128);
    EXPECT_EQ(line.calls[2].open_arg, 1u);
    EXPECT_FALSE(line.calls[2].buffer);
}

TEST(CommandLine, OtherCommandsFillTheirOptions) {
    CommandLine line = parsed(words("make-record r.bin --tag 0A0b0c0d --seed 0x10"));
    ASSERT_EQ(line.action, Action::MakeRecord);
    EXPECT_EQ(line.make_record.path, "r.bin");
    ASSERT_TRUE(line.make_record.tag);
    EXPECT_EQ(*line.make_record.tag, (std::array<unsigned char, 4>{0x0a, 0x0b, 0x0c, 0x0d}));
    EXPECT_EQ(line.make_record.seed, 16u);
    EXPECT_FALSE(line.make_record.follow_up);

    line = parsed(words("make-record --follow-up -- -weird.bin"));
    EXPECT_EQ(line.make_record.path, "-weird.bin");
    EXPECT_TRUE(line.make_record.follow_up);
    EXPECT_EQ(line.make_record.seed, 1u);
    EXPECT_FALSE(line.make_record.tag);

    line = parsed(words("explain"));
    ASSERT_EQ(line.action, Action::Explain);
    EXPECT_EQ(line.explain.path, "");
    EXPECT_FALSE(line.explain.summary);
    line = parsed(words("explain - --summary"));
    EXPECT_EQ(line.explain.path, "-");
    EXPECT_TRUE(line.explain.summary);
    line = parsed(words("explain -- -dash.log"));
    EXPECT_EQ(line.explain.path, "-dash.log");

    line = parsed(words("doctor"));
    ASSERT_EQ(line.action, Action::Doctor);
    EXPECT_EQ(line.doctor.host_folder, "");
    EXPECT_FALSE(line.doctor.probe);
    EXPECT_FALSE(line.doctor.open_arg);
    line = parsed(words("doctor --host-folder=C:\\Host --probe --open-arg 305"));
    EXPECT_EQ(line.doctor.host_folder, "C:\\Host");
    EXPECT_TRUE(line.doctor.probe);
    EXPECT_EQ(line.doctor.open_arg, 305u);
    EXPECT_FALSE(line.doctor.list_checks);
    EXPECT_EQ(line.doctor.check, "");
    EXPECT_TRUE(parsed(words("doctor --list-checks")).doctor.list_checks);
    EXPECT_EQ(parsed(words("doctor --check=device-module")).doctor.check, "device-module");
    EXPECT_EQ(parsed(words("doctor --host-exe C:\\Python\\python.exe")).doctor.host_exe,
              "C:\\Python\\python.exe");
    EXPECT_EQ(parsed(words("doctor --library-folder app\\x64")).doctor.library_folder, "app\\x64");
    // The child's option is no option of the help.
    EXPECT_EQ(kelmora::send::help_text().find("--child-check"), std::string::npos);
}

TEST(CommandLine, HelpAndVersion) {
    // Help anywhere in a command, even one that lacks its options, and
    // before any command; in a run of calls it runs none. It is the help of
    // the command it follows.
    const std::pair<std::string, std::string> cases[] = {
        {"--help", ""},
        {"-h", ""},
        {"--help make-record", ""},
        {"disk --help", "disk"},
        {"make-record -h", "make-record"},
        {"doctor --probe --help", "doctor"},
        {kDisk + "+ dongle --help", "dongle"},
        {"explain --help --help", "explain"},
    };
    for (const auto &[args, command] : cases) {
        const CommandLine line = parsed(words(args));
        EXPECT_EQ(line.action, Action::Help) << args;
        EXPECT_EQ(line.command, command) << args;
    }
    EXPECT_EQ(parsed(words("--version")).action, Action::Version);
    // A refusal found before the help is still reported.
    EXPECT_EQ(refusal(words("disk --help --colour")), "unknown option '--colour' for disk");
    EXPECT_EQ(refusal(words("disk --help --name")), "option --name needs a value");
}

// A harmless invocation of each command: it parses, and runs nothing
// before main acts on it.
struct Invocation {
    std::string args;
    Action action;
};
const std::map<std::string, Invocation> kInvocations = {
    {"disk", {kDisk, Action::Calls}},
    {"dongle", {kDongle + "--mode 2 --open-arg 1", Action::Calls}},
    {"make-record", {"make-record r.bin", Action::MakeRecord}},
    {"explain", {"explain", Action::Explain}},
    {"doctor", {"doctor", Action::Doctor}},
};

// Every command CLI11 knows is parsed into its own action, and its help is
// its own: a command added to the parser cannot run another's.
TEST(CommandLine, EveryCommandRunsItsOwnAction) {
    const std::vector<std::string> names = kelmora::send::command_names();
    ASSERT_EQ(names.size(), kInvocations.size());
    for (const std::string &name : names) {
        const auto invocation = kInvocations.find(name);
        ASSERT_NE(invocation, kInvocations.end()) << name << ": no invocation in this test";
        const CommandLine line = parsed(words(invocation->second.args));
        EXPECT_EQ(line.command, name);
        EXPECT_EQ(line.action, invocation->second.action) << name;

        const CommandLine help = parsed({name, "--help"});
        EXPECT_EQ(help.action, Action::Help) << name;
        EXPECT_EQ(help.command, name);
        EXPECT_NE(kelmora::send::help_text(help.command).find("\nUsage: kelmora-send " + name + " "),
                  std::string::npos)
            << name;
    }
    EXPECT_EQ(kelmora::send::help_text("send"), "");
}

TEST(CommandLine, HelpNamesEveryCommandAndOption) {
    const std::string help = kelmora::send::help_text();
    struct Command {
        std::string name;
        std::vector<std::string> options;
    };
    const std::vector<std::string> call = {"--name STEM REQUIRED", "--record FILE REQUIRED",
                                           "--folder PREFIX REQUIRED", "--length N",
                                           "--buffer FILE"};
    std::vector<std::string> dongle = call;
    dongle.insert(dongle.end(), {"--mode N REQUIRED", "--open-arg N REQUIRED"});
    const Command commands[] = {
        {"disk", call},
        {"dongle", dongle},
        {"make-record", {"FILE REQUIRED", "--tag HEX8", "--follow-up", "--seed N"}},
        {"explain", {"--summary", "FILE"}},
        {"doctor",
         {"--host-folder DIR", "--host-exe FILE", "--library-folder DIR", "--probe", "--open-arg N",
          "--list-checks", "--check NAME"}},
    };
    for (const Command &command : commands) {
        // The command's section of the program's page, and its own page.
        const size_t section = help.find("\n" + command.name + "\n  ");
        ASSERT_NE(section, std::string::npos) << command.name;
        const size_t end = help.find("\n\n", section + 1);
        const std::string text = help.substr(section, end - section);
        const std::string own = kelmora::send::help_text(command.name);
        for (const std::string &option : command.options) {
            EXPECT_NE(text.find("\n    " + option + " "), std::string::npos)
                << command.name << " " << option;
            EXPECT_NE(own.find("\n  " + option + " "), std::string::npos)
                << command.name << " " << option;
        }
    }
    for (const char *text : {"Usage: kelmora-send [OPTIONS] [COMMAND]\n", "\n  --version ",
                             "kelmora-send CALL + CALL [+ CALL ...], CALL: a\ndisk or dongle call.",
                             "\nExit status:"})
        EXPECT_NE(help.find(text), std::string::npos) << text;
    // Every line fits a terminal of 80 columns.
    std::vector<std::string> pages = {help};
    for (const std::string &name : kelmora::send::command_names())
        pages.push_back(kelmora::send::help_text(name));
    for (const std::string &page : pages)
        for (size_t at = 0, end; (end = page.find('\n', at)) != std::string::npos; at = end + 1)
            EXPECT_LE(end - at, 79u) << page.substr(at, end - at);
}

}  // namespace
