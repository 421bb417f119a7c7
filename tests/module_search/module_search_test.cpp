// Finding the device module: a module that is missing from the search
// path, one that stands only in the current directory, and one that loads
// but has no entry point. Each program runs from a folder of its own (on
// POSIX: with a search path of its own), set up by CMake.
#include <string>

#include <gtest/gtest.h>

#include "support/device.h"

namespace {

namespace fs = std::filesystem;

class ModuleSearch : public kt::DeviceTest {
protected:
    kt::DongleCall request() { return send(2, kt::transfer_record({1, 2, 3, 4}), 144); }

    void expect_not_loaded(const kt::DongleCall &call) {
        EXPECT_EQ(call.code, -10);
        kt::expect_only_log_line(kt::kDongleExport, 472, "can not load VEDorur.DLL", 0);
        EXPECT_EQ(call.console, "") << "nothing is printed before the module is loaded";
        EXPECT_FALSE(fs::exists(journal_file)) << "the simulated device was loaded";
#if !defined(_WIN32)
        EXPECT_FALSE(kt::device_module_mapped()) << "left loaded";
#endif
    }
};

#if defined(KELMORA_MODULE_SETUP_missing)

TEST_F(ModuleSearch, MissingModuleCannotBeLoaded) { expect_not_loaded(request()); }

// The current directory is never searched, even when the module stands there.
TEST_F(ModuleSearch, ModuleInTheCurrentDirectoryIsNotLoaded) {
    const fs::path simulator = kt::build_machine_path(KELMORA_TEST_SIMULATOR);
    ASSERT_TRUE(fs::is_regular_file(simulator)) << simulator;
    fs::copy_file(simulator, dir / simulator.filename());
    const fs::path previous = fs::current_path();
    fs::current_path(dir);
    const kt::DongleCall call = request();
    fs::current_path(previous);
    expect_not_loaded(call);
}

#elif defined(KELMORA_MODULE_SETUP_noentry)

TEST_F(ModuleSearch, ModuleWithoutEntryPointIsReportedAndUnloaded) {
    expect_not_loaded(request());
}

#endif

}  // namespace
