// kelmora-send doctor: read-only checks of what stands between a host and
// a working dongle write on this computer, one line per finding with its
// verdict and, where there is one, the fix. The checks are named, and each
// runs alone too (doctor.cpp holds their table).
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>

namespace kelmora::send {

struct DoctorOptions {
    std::string host_folder;  // empty: --host-exe's folder, else this program's own
    std::string host_exe;     // the host's program; empty: the one in the host's folder
    std::string
        library_folder;  // the library's folder; empty: as the host's folder's layout has it
    bool probe = false;  // also connect to the device, writing nothing
    std::optional<uint32_t> open_arg;
    bool list_checks = false;  // name the checks, one a line, and check nothing
    std::string check;         // run this check alone; empty: all of them
    std::string child_check;   // hidden: run this check as a child of doctor, writing records
};

struct DoctorTotals {
    size_t faults = 0;
    size_t warnings = 0;
};

// Runs the checks (or the one named), or lists them. Throws UsageError for
// a check name that names none.
DoctorTotals run_doctor(const DoctorOptions &options, std::ostream &out);

}  // namespace kelmora::send
