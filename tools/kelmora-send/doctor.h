// kelmora-send doctor: read-only checks of what stands between a host and
// a working dongle write on this computer, one line per check with its
// verdict and, where there is one, the fix.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>

namespace kelmora::send {

struct DoctorOptions {
    std::string host_folder;  // empty: this program's own folder
    bool probe = false;       // also connect to the device, writing nothing
    std::optional<uint32_t> open_arg;
};

struct DoctorTotals {
    size_t faults = 0;
    size_t warnings = 0;
};

DoctorTotals run_doctor(const DoctorOptions &options, std::ostream &out);

}  // namespace kelmora::send
