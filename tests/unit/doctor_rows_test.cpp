// kelmora-send doctor against the simulated device with each operation's
// slot left empty, and each table withheld, in turn: its verdict on that
// slot or table, and its probe's on that operation, is the one the row of
// the library's list gives (src/device/vedorur.h), in the words of that row
// and of the failures it names; an operation the probe calls that fails
// gets the verdict of the failure's row (src/diag/failures.h). The program
// runs for real, as a support engineer runs it.
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "device/vedorur.h"
#include "diag/failures.h"
#include "support/support.h"

#if !defined(_WIN32)
#include <sys/wait.h>
#endif

namespace {

using kelmora::failure_site;
using kelmora::FailureSite;
using vedorur::IfMissing;
using vedorur::Missing;

struct DoctorRun {
    int status = -1;
    std::string out;
};

// kelmora-send doctor of this build with `args`, for the host folder of its
// own: the library and the simulator beside it (on POSIX, on
// LD_LIBRARY_PATH).
DoctorRun run_doctor(const std::string &args = "") {
    DoctorRun run;
#if defined(_WIN32)
    // Run by cmd.exe: the build tree's path holds no blank, and is not
    // quoted (cmd would take the quotes off).
    const std::string command = kt::build_machine_path(KELMORA_SEND_PROGRAM).string() + " doctor " + args;
    std::FILE *pipe = _popen(command.c_str(), "rt");
#else
    const std::string command = std::string("'") + KELMORA_SEND_PROGRAM + "' doctor " + args;
    std::FILE *pipe = popen(command.c_str(), "r");
#endif
    if (pipe == nullptr) return run;
    char chunk[4096];
    for (size_t got; (got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;)
        run.out.append(chunk, got);
#if defined(_WIN32)
    run.status = _pclose(pipe);
#else
    const int status = pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
    return run;
}

// The line of doctor's output that starts with `head`; empty when none.
std::string line_of(const std::string &out, const std::string &head) {
    for (size_t at = out.find(head); at != std::string::npos; at = out.find(head, at + 1)) {
        if (at != 0 && out[at - 1] != '\n') continue;
        return out.substr(at, out.find('\n', at) - at);
    }
    return {};
}

std::string code_and_site(const FailureSite &row) {
    return std::to_string(row.code) + " (site " + std::to_string(row.site) + ")";
}

// What doctor's verdict must name, as the row says: each failure's code
// and site, the row's own words.
std::vector<std::string> named_by(const IfMissing &row) {
    std::vector<std::string> parts;
    const FailureSite *next = row.next ? &failure_site(*row.next) : nullptr;
    switch (row.missing) {
    case Missing::Fails: {
        const FailureSite &failure = failure_site(row.failure);
        if (next == nullptr) {
            parts.push_back("every dongle write returns " + std::to_string(failure.code) +
                            " (logged at site " + std::to_string(failure.site) + ")");
        } else {
            parts.push_back("every dongle write logs " + std::to_string(failure.code) +
                            " at site " + std::to_string(failure.site) + ", then " +
                            std::to_string(next->code) + " at site " + std::to_string(next->site));
            parts.push_back(std::string("(") + row.words + ")");
            parts.push_back("the host gets " + std::to_string(next->code));
        }
        break;
    }
    case Missing::FailsUnlogged:
        parts.push_back("every dongle write returns " +
                        std::to_string(kelmora::unlogged_failure(row.unlogged).code) +
                        ", with no log line");
        break;
    case Missing::Skipped:
        parts.push_back(std::string("writes work, but ") + row.words);
        if (next != nullptr) parts.push_back(code_and_site(*next));
        break;
    case Missing::LogsZero:
        parts.push_back("writes work");
        parts.push_back("device error values are all 0");
        break;
    case Missing::NoSuchPath:
        parts.push_back("writes work");
        parts.push_back(std::string("counts as absent: ") + row.words);
        break;
    }
    return parts;
}

void expect_verdict(const DoctorRun &run, const std::string &subject, const IfMissing &row) {
    SCOPED_TRACE(subject);
    const bool fault = !vedorur::writes_work(row);
    const std::string line =
        line_of(run.out, std::string(fault ? "  fault   " : "  warning ") + subject);
    ASSERT_FALSE(line.empty()) << "no " << (fault ? "fault" : "warning") << " for " << subject
                               << ":\n"
                               << run.out;
    for (const std::string &part : named_by(row))
        EXPECT_NE(line.find(part), std::string::npos) << "\"" << part << "\" not in: " << line;
    // A fault makes doctor's exit status 1; a write that works, 0.
    EXPECT_EQ(run.status, fault ? 1 : 0) << run.out;
}

class DoctorRows : public testing::Test {
protected:
    void SetUp() override {
        kt::reset_log();
        kt::unset_env("VEDORUR_SIM_FAIL");
    }
    void TearDown() override { kt::unset_env("VEDORUR_SIM_WITHHOLD"); }
};

TEST_F(DoctorRows, EveryEmptySlotGetsTheVerdictOfItsRow) {
    for (const vedorur::OperationInfo &operation : vedorur::kOperations) {
        const std::string slot =
            std::to_string(operation.table) + "." + std::to_string(operation.slot);
        SCOPED_TRACE(slot + " " + operation.name);
        kt::set_env("VEDORUR_SIM_WITHHOLD", slot);
        const DoctorRun run = run_doctor();
        expect_verdict(run,
                       "  slot " + slot + " " + operation.name + ": empty: ", operation.if_missing);
        // No other slot is said to be empty.
        EXPECT_EQ(run.out.find(": empty: "), run.out.rfind(": empty: ")) << run.out;
    }
}

TEST_F(DoctorRows, EveryTableNotSuppliedGetsTheVerdictOfItsRow) {
    for (const vedorur::TableInfo &table : vedorur::kTables) {
        SCOPED_TRACE("table " + std::to_string(table.table));
        kt::set_env("VEDORUR_SIM_WITHHOLD", std::to_string(table.table));
        expect_verdict(
            run_doctor(),
            "  table " + std::to_string(table.table) + " (" + table.name + "): not supplied: ",
            table.if_missing);
    }
}

// The probe, alone: an operation it calls gets its row's verdict when its
// slot is empty; every other operation it names as not tested.
TEST_F(DoctorRows, TheProbeAnswersForEveryEmptySlotFromItsRow) {
    for (const vedorur::OperationInfo &operation : vedorur::kOperations) {
        const std::string slot =
            std::to_string(operation.table) + "." + std::to_string(operation.slot);
        SCOPED_TRACE(slot + " " + operation.name);
        kt::set_env("VEDORUR_SIM_WITHHOLD", slot);
        const DoctorRun run = run_doctor("--check probe --probe --open-arg 305");
        const std::string not_tested = line_of(run.out, "  note    not tested: ");
        const bool named = (not_tested + ",").find(std::string(" ") + operation.name + ",") !=
                               std::string::npos ||
                           not_tested.find(std::string(" ") + operation.name + " (") !=
                               std::string::npos;
        if (named) {
            EXPECT_EQ(run.status, 0) << run.out;
            EXPECT_EQ(run.out.find(std::string(operation.name) + ": missing: "), std::string::npos)
                << run.out;
        } else {
            expect_verdict(run, std::string(operation.name) + ": missing: ", operation.if_missing);
        }
    }
}

// The probe's operations that the simulator can fail: the verdict names the
// failure of its row, with the row's action as the fix.
TEST_F(DoctorRows, TheProbeAnswersForEveryFailingCallFromTheFailuresRow) {
    const struct {
        vedorur::Operation operation;
        const char *fail;  // VEDORUR_SIM_FAIL
        bool this_open_arg;  // the verdict is on writes with the probe's open_arg
    } cases[] = {
        {vedorur::Operation::SHInit, "init", false},
        {vedorur::Operation::SHEnumDevices, "enum", false},
        {vedorur::Operation::SHOpen, "open", true},
        {vedorur::Operation::SHClose, "close", false},
    };
    kt::unset_env("VEDORUR_SIM_WITHHOLD");
    for (const auto &one : cases) {
        const vedorur::OperationInfo &operation = vedorur::operation_info(one.operation);
        SCOPED_TRACE(operation.name);
        kt::set_env("VEDORUR_SIM_FAIL", one.fail);
        const DoctorRun run = run_doctor("--check probe --probe --open-arg 305");
        kt::unset_env("VEDORUR_SIM_FAIL");
        const std::string line =
            line_of(run.out, std::string("  fault   ") + operation.name + ": returned 0 ");
        ASSERT_FALSE(line.empty()) << run.out;
        const FailureSite &failure = failure_site(operation.if_missing.failure);
        const std::string gets =
            one.this_open_arg
                ? "writes with this open_arg return " + code_and_site(failure)
                : "every dongle write returns " + std::to_string(failure.code) +
                      " (logged at site " + std::to_string(failure.site) + ")";
        EXPECT_NE(line.find(gets), std::string::npos) << line;
        EXPECT_NE(line.find(std::string("fix: ") + failure.action), std::string::npos) << line;
        EXPECT_EQ(run.status, 1) << run.out;
    }
}

}  // namespace
