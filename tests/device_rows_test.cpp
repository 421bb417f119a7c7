// The device write against the rows that say what it does, each provoked
// for real with the simulated device: every operation's and every table's
// IfMissing (src/device/vedorur.h), with the simulator's note on what it
// withholds, and every failure's Then column (src/diag/failures.h), which
// says whether later steps of the same write still run and may log.
#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "device/vedorur.h"
#include "diag/failures.h"
#include "support/device.h"

namespace {

using kelmora::Failure;
using kelmora::failure_site;
using kelmora::FailureSite;
using kelmora::Then;
using vedorur::IfMissing;
using vedorur::Missing;
namespace fs = std::filesystem;

class DeviceRows : public kt::DeviceTest {
protected:
    kt::DongleCall request() { return send(2, record, 144); }

    // One write with `withhold` (VEDORUR_SIM_WITHHOLD) and `fail`
    // (VEDORUR_SIM_FAIL), after a write that leaves the device folders in
    // place when `folders` asks for them.
    kt::DongleCall write_without(const std::string &withhold, bool folders,
                                 const std::string &fail = "") {
        fs::remove_all(disk);
        sim("WITHHOLD", "");
        sim("FAIL", "");
        if (folders) {
            EXPECT_EQ(request().code, 0) << kt::log_text();
        }
        kt::reset_log();
        clear_journal();
        sim("WITHHOLD", withhold);
        sim("FAIL", fail);
        return request();
    }

    // The journal's note on what the library does without `withheld`.
    bool noted(const std::string &withheld) const {
        const std::string head = "note VEDORUR_SIM_WITHHOLD " + withheld;
        const std::vector<std::string> lines = journal();
        return std::any_of(lines.begin(), lines.end(),
                           [&head](const std::string &line) { return line.rfind(head, 0) == 0; });
    }

    // The write's code and log lines are those the row says: checked for
    // the kinds that fail it, whatever was withheld.
    void expect_failure(const IfMissing &row, const kt::DongleCall &call) {
        if (row.missing == Missing::FailsUnlogged) {
            EXPECT_EQ(call.code, kelmora::unlogged_failure(row.unlogged).code);
            EXPECT_FALSE(fs::exists(kt::log_file())) << kt::log_text();
            return;
        }
        const std::vector<kt::LogLine> lines = kt::log_lines();
        ASSERT_FALSE(lines.empty()) << "no log line";
        const FailureSite &first = failure_site(row.failure);
        EXPECT_EQ(lines.front().site, first.site);
        EXPECT_EQ(lines.front().message, first.message);
        // A failure that follows from it is logged after it and gives the
        // host its code; without one, nothing else is logged.
        const FailureSite &last = failure_site(row.next ? *row.next : row.failure);
        EXPECT_EQ(lines.size(), row.next ? 2u : 1u) << kt::log_text();
        EXPECT_EQ(lines.back().site, last.site);
        EXPECT_EQ(call.code, last.code);
    }
};

bool called(const std::string &ops, const char *name) {
    return (" " + ops + " ").find(std::string(" ") + name + " ") != std::string::npos;
}

TEST_F(DeviceRows, EveryMissingOperationDoesWhatItsRowSays) {
    sim("ERROR", "77");
    for (const vedorur::OperationInfo &operation : vedorur::kOperations) {
        const std::string slot =
            std::to_string(operation.table) + "." + std::to_string(operation.slot);
        SCOPED_TRACE(slot + " " + operation.name);
        const IfMissing &row = operation.if_missing;
        switch (row.missing) {
        case Missing::Fails:
        case Missing::FailsUnlogged:
            expect_failure(row, write_without(slot, true));
            break;
        case Missing::Skipped: {
            // Left out; what is then not done leads to the row's failure
            // where the folders do not exist yet.
            kt::DongleCall call = write_without(slot, true);
            EXPECT_EQ(call.code, 0) << kt::log_text();
            EXPECT_FALSE(called(journal_ops(), operation.name)) << journal_ops();
            EXPECT_FALSE(fs::exists(kt::log_file())) << kt::log_text();
            call = write_without(slot, false);
            if (row.next) {
                EXPECT_EQ(call.code, failure_site(*row.next).code);
                const std::vector<kt::LogLine> lines = kt::log_lines();
                ASSERT_EQ(lines.size(), 1u) << kt::log_text();
                EXPECT_EQ(lines[0].site, failure_site(*row.next).site);
            } else {
                EXPECT_EQ(call.code, 0) << kt::log_text();
            }
            break;
        }
        case Missing::LogsZero: {
            // A failure whose value is the device's error value logs 0.
            const kt::DongleCall call = write_without(slot, true, "open");
            EXPECT_EQ(call.code, failure_site(Failure::DeviceOpenDisk).code);
            EXPECT_FALSE(called(journal_ops(), operation.name)) << journal_ops();
            const std::vector<kt::LogLine> lines = kt::log_lines();
            ASSERT_EQ(lines.size(), 1u) << kt::log_text();
            EXPECT_EQ(lines[0].value, 0) << "the device's error value is 77";
            break;
        }
        case Missing::NoSuchPath: {
            // The folders exist, and are created again all the same.
            const kt::DongleCall call = write_without(slot, true);
            EXPECT_EQ(call.code, 0) << kt::log_text();
            EXPECT_FALSE(called(journal_ops(), operation.name)) << journal_ops();
            EXPECT_NE(journal_ops().find("SHCreateDirectory SHCreateDirectory"), std::string::npos)
                << journal_ops();
            break;
        }
        }
        EXPECT_TRUE(noted("empties slot " + slot + ", the library's " + operation.name + ": "))
            << kt::log_text();
    }
}

TEST_F(DeviceRows, EveryTableNotSuppliedDoesWhatItsRowSays) {
    for (const vedorur::TableInfo &table : vedorur::kTables) {
        SCOPED_TRACE("table " + std::to_string(table.table));
        const IfMissing &row = table.if_missing;
        ASSERT_FALSE(vedorur::writes_work(row)) << "no write works without a table";
        expect_failure(row, write_without(std::to_string(table.table), true));
        EXPECT_TRUE(noted("withholds table " + std::to_string(table.table) + ": "));
    }
}

// The device write's steps in their order, each with the simulator's
// setting that fails it.
struct Step {
    Failure failure;
    const char *fail;  // VEDORUR_SIM_FAIL
    const char *size;  // VEDORUR_SIM_SIZE
};
constexpr Step kSteps[] = {
    {Failure::DeviceInit, "init", ""},
    {Failure::DeviceNoDevices, "enum", ""},
    {Failure::DeviceOpenDisk, "open", ""},
    {Failure::DeviceCreateFile, "create", ""},
    {Failure::DeviceWriteFile, "write", ""},
    {Failure::DeviceFileSize, "", "7"},
    {Failure::DeviceCloseFile, "close_handle", ""},
    {Failure::DeviceCloseDisk, "close", ""},
};

// Each step fails, and so does every step after it: a row that says the
// write goes on sees a later step log after it and give the host its code;
// one that says it returns is the only line and the host's code.
TEST_F(DeviceRows, LaterStepsRunAfterAFailureAsItsRowSays) {
    for (size_t i = 0; i < std::size(kSteps); ++i) {
        const FailureSite &row = failure_site(kSteps[i].failure);
        SCOPED_TRACE(std::to_string(row.site) + " " + row.message);
        std::string fail;
        std::string size;
        std::vector<int> later_sites;
        for (size_t j = i; j < std::size(kSteps); ++j) {
            if (*kSteps[j].fail) {
                if (!fail.empty()) fail += ',';
                fail += kSteps[j].fail;
            }
            if (*kSteps[j].size) size = kSteps[j].size;
            if (j > i) later_sites.push_back(failure_site(kSteps[j].failure).site);
        }
        kt::reset_log();
        sim("FAIL", fail);
        sim("SIZE", size);
        const kt::DongleCall call = request();

        const std::vector<kt::LogLine> lines = kt::log_lines();
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines[0].site, row.site);
        if (row.then == Then::Returns) {
            EXPECT_EQ(lines.size(), 1u) << "a later step logged:\n" << kt::log_text();
            EXPECT_EQ(call.code, row.code);
            continue;
        }
        ASSERT_GT(lines.size(), 1u) << "no later step logged:\n" << kt::log_text();
        for (size_t k = 1; k < lines.size(); ++k)
            EXPECT_NE(std::find(later_sites.begin(), later_sites.end(), lines[k].site),
                      later_sites.end())
                << "not a later step: site " << lines[k].site;
        const FailureSite *last = nullptr;
        for (const FailureSite &site : kelmora::kFailureSites)
            if (site.site == lines.back().site && site.function == std::string(kt::kDongleExport))
                last = &site;
        ASSERT_NE(last, nullptr);
        EXPECT_EQ(call.code, last->code) << "the last line's code reaches the host";
    }
    // Every failure after which the write goes on is among the steps
    // provoked here.
    for (const FailureSite &row : kelmora::kFailureSites) {
        if (row.then != Then::GoesOn) continue;
        EXPECT_TRUE(std::any_of(std::begin(kSteps), std::end(kSteps),
                                [&row](const Step &step) { return step.failure == row.failure; }))
            << "site " << row.site << " goes on, and is not provoked here";
    }
}

}  // namespace
