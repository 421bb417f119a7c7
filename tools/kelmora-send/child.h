// Running this program again as a child process, for doctor's checks that
// execute the device module's code (loading it, DllGetClassObject, the
// probe's operations): a module that crashes takes the child down, not
// doctor, which reports the crash. One implementation per platform
// (child_windows.cpp, child_posix.cpp).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kelmora::send::machine {

struct ChildRun {
    bool started = false;
    std::string error;    // not started: why
    std::string output;   // its standard output, whole
    bool exited = false;  // it ended by itself, with `exit_code`
    // Windows: the process's exit code, which for a crash is its exception
    // code (0xC0000005, ...). POSIX: the exit status.
    uint32_t exit_code = 0;
    int signal = 0;          // POSIX: the signal that ended it
    bool timed_out = false;  // ended by this program after `seconds`
};

// Runs this program's own file with `args` (its name not among them), its
// standard output read into `output`, its standard error this program's;
// ends it after `seconds`.
ChildRun run_this_program(const std::vector<std::string> &args, unsigned seconds);

// In the child: a crash ends the process at once with its own code, shown
// to no one (Windows: no error dialog, no debugger; POSIX: the signal's
// default action, not a sanitizer's report).
void prepare_child();

// The words for how a child ended that did not end by itself: "exception
// 0xC0000005 (3221225477, an access violation)", "signal 11 (SIGSEGV,
// Segmentation fault)".
std::string crash_text(const ChildRun &run);

}  // namespace kelmora::send::machine
