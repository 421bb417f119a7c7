// doctor's checks that run the device module's code (its search loads
// each candidate, DllGetClassObject, the probe's operations) run in a
// child process, this program started again for the one check: a module
// that crashes ends the child, and the crash is the verdict.
#include <cstdio>
#include <string>
#include <vector>

#include "child.h"
#include "diag/failures.h"
#include "doctor_checks.h"

namespace kelmora::send::doctor {
namespace {

// How long a check in a child may take: a module that hangs (in DllMain,
// in SHInit) is ended after it.
constexpr unsigned kChildSeconds = 30;

// The command line that makes the child run `check` as this run would.
std::vector<std::string> child_args(const DoctorOptions &options, const std::string &check) {
    std::vector<std::string> args = {"doctor"};
    auto add = [&args](const char *option, const std::string &value) {
        if (!value.empty()) args.insert(args.end(), {option, value});
    };
    add("--host-folder", options.host_folder);
    add("--host-exe", options.host_exe);
    add("--library-folder", options.library_folder);
    add("--check", options.check);
    if (options.probe) args.push_back("--probe");
    if (options.probe && options.open_arg) add("--open-arg", std::to_string(*options.open_arg));
    args.insert(args.end(), {"--child-check", check});
    return args;
}

// The verdict on a child that did not come to its end: what it ran, how
// it ended, and what a host meets there.
void report_end(Report &report, const Doing &doing, const machine::ChildRun &run) {
    const std::string ended = machine::crash_text(run);
    std::string meets;
    if (run.timed_out)
        meets = doing.in_helper ? "a 64-bit host's call waits on the helper"
                                : "a host waits on it at its first dongle write";
    else if (doing.in_helper)
        meets = what_a_64_bit_call_gets(Failure::DongleHelperEnded,
                                        static_cast<int32_t>(run.exit_code));
    else
        meets = "a host ends with it at its first dongle write";
    const std::string subject = doing.subject.empty() ? "device module" : doing.subject;
    const std::string what = doing.what.empty() ? "kelmora-send's check" : doing.what;
    report.check(Level::Fault, subject,
                 what + (run.timed_out ? " did not return: " : " ended the process: ") + ended +
                     "; " + meets,
                 "give the device's maker this code and the module's path: no write works "
                 "until their module no longer " +
                     (run.timed_out ? std::string("hangs") : std::string("crashes")));
}

}  // namespace

void run_in_child(Context &context, const std::string &check, bool asked_for) {
    Report &report = context.report();
    if (context.crashed() && (asked_for || context.alone()))
        return report.check(Level::Note, check,
                            "not made: the device module ended a check before this one "
                            "(kelmora-send doctor --check " +
                                check + " makes it alone)");
    if (context.crashed()) return;
    const machine::ChildRun run =
        machine::run_this_program(child_args(context.options(), check), kChildSeconds);
    if (!run.started) {
        report.check(Level::Fault, check,
                     "kelmora-send cannot start itself to run this check apart (" + run.error + ")",
                     "run it again; the check loads the device module in kelmora-send's place");
        return;
    }
    Doing last;
    if (report.replay(run.output, last) && run.exited && run.exit_code == 0) return;
    report_end(report, last, run);
    context.set_crashed();
}

}  // namespace kelmora::send::doctor
