// doctor's probe: a connection to the device through the module the
// library loads, as a dongle write starts one, writing nothing.
#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "doctor_checks.h"

namespace kelmora::send::doctor {
namespace {

// One probe: the module's operations, what was called, the connection.
class Probe {
public:
    Probe(Context &context, const ModuleEntry &module, std::string disk_fix)
        : context_(context),
          report_(context.report()),
          ops_(vedorur::operations_of(module.tables)),
          simulator_(module.simulator),
          disk_fix_(std::move(disk_fix)) {}

    // SHInit; false when there is no connection.
    bool init();
    // SHEnumDevices; false when it finds no dongle.
    bool enumerate();
    void open_and_close(uint32_t open_arg);
    void release();
    // A note of the operations the probe did not call.
    void finish();

private:
    // The device's error value after a failing call.
    std::string error_value();
    void close();
    // Says which operation of the module runs next.
    void calling(const char *operation) {
        context_.doing(operation, std::string(operation) + " of " + context_.search().path);
    }

    Context &context_;
    Report &report_;
    const vedorur::Operations ops_;
    const bool simulator_;
    const std::string disk_fix_;  // the simulator's disk folder's fix, if any
    std::vector<vedorur::Operation> called_;
    uint32_t handle_ = 0;
    uint32_t device_ = 0;
};

std::string Probe::error_value() {
    if (ops_.get_last_error == nullptr) return std::string("no SHGetLastError");
    called_.push_back(vedorur::Operation::SHGetLastError);
    calling("SHGetLastError");
    return error_value_text(ops_.get_last_error(handle_), simulator_);
}

bool Probe::init() {
    if (ops_.init == nullptr) {
        report_.check(Level::Fault, "SHInit", "missing: " + what_a_write_gets(Failure::DeviceInit));
        return false;
    }
    calling("SHInit");
    handle_ = ops_.init();
    called_.push_back(vedorur::Operation::SHInit);
    if (handle_ == 0) {
        report_.check(
            Level::Fault, "SHInit",
            "returned 0 (" + error_value() + "): " + what_a_write_gets(Failure::DeviceInit),
            failure_site(Failure::DeviceInit).action);
        return false;
    }
    report_.check(Level::Ok, "SHInit", "handle " + std::to_string(handle_));
    return true;
}

bool Probe::enumerate() {
    if (ops_.enum_devices == nullptr) {
        report_.check(Level::Fault, "SHEnumDevices",
                      "missing: " + what_a_write_gets(Failure::DeviceNoDevices));
        return false;
    }
    uint8_t record[vedorur::kDeviceRecordSize] = {};
    calling("SHEnumDevices");
    const int32_t result = ops_.enum_devices(handle_, record);
    called_.push_back(vedorur::Operation::SHEnumDevices);
    std::memcpy(&device_, record, sizeof device_);
    if (result == 0) {
        report_.check(Level::Fault, "SHEnumDevices",
                      "returned 0 (" + error_value() + "): no dongle found; " +
                          what_a_write_gets(Failure::DeviceNoDevices),
                      failure_site(Failure::DeviceNoDevices).action);
        return false;
    }
    report_.check(Level::Ok, "SHEnumDevices",
                  "returned " + std::to_string(result) + ", device id " + std::to_string(device_));
    return true;
}

void Probe::open_and_close(uint32_t open_arg) {
    if (ops_.open == nullptr) {
        report_.check(Level::Fault, "SHOpen",
                      "missing: " + what_a_write_gets(Failure::DeviceOpenDisk));
        return;
    }
    calling("SHOpen");
    const int32_t result = ops_.open(handle_, device_, open_arg);
    called_.push_back(vedorur::Operation::SHOpen);
    if (result == 0) {
        report_.check(Level::Fault, "SHOpen",
                      "returned 0 with open_arg " + std::to_string(open_arg) + " (" +
                          error_value() + "): writes with this open_arg return " +
                          code_with_site(Failure::DeviceOpenDisk),
                      simulator_ && !disk_fix_.empty()
                          ? disk_fix_
                          : std::string(failure_site(Failure::DeviceOpenDisk).action));
        return;
    }
    report_.check(
        Level::Ok, "SHOpen",
        "returned " + std::to_string(result) + " with open_arg " + std::to_string(open_arg));
    close();
}

void Probe::close() {
    if (ops_.close == nullptr) {
        report_.check(Level::Fault, "SHClose",
                      "missing: " + what_a_write_gets(Failure::DeviceCloseDisk));
        return;
    }
    calling("SHClose");
    const int32_t closed = ops_.close(handle_);
    called_.push_back(vedorur::Operation::SHClose);
    if (closed == 0)
        report_.check(
            Level::Fault, "SHClose",
            "returned 0 (" + error_value() + "): " + what_a_write_gets(Failure::DeviceCloseDisk),
            failure_site(Failure::DeviceCloseDisk).action);
    else
        report_.check(Level::Ok, "SHClose", "returned " + std::to_string(closed));
}

void Probe::release() {
    if (ops_.release == nullptr) {
        report_.check(Level::Warning, "SHRelease", "missing: the connection stays open");
        return;
    }
    called_.push_back(vedorur::Operation::SHRelease);
    calling("SHRelease");
    report_.check(Level::Ok, "SHRelease", "returned " + std::to_string(ops_.release(handle_)));
}

void Probe::finish() {
    std::string names;
    for (const vedorur::OperationInfo &operation : vedorur::kOperations)
        if (std::find(called_.begin(), called_.end(), operation.operation) == called_.end())
            names += (names.empty() ? "" : ", ") + std::string(operation.name);
    report_.check(Level::Note, "not tested",
                  names + " (the probe writes nothing; a dongle write calls these too)");
}

// SHInit, SHEnumDevices, with an open argument SHOpen and SHClose, SHRelease.
void run_probe(Probe &probe, Report &report, const std::optional<uint32_t> &open_arg) {
    if (!probe.init()) return probe.finish();
    if (!probe.enumerate()) {
        // No device: nothing to open.
    } else if (open_arg == 0u) {
        // The library refuses open_arg 0 before it loads the device module.
        report.check(Level::Warning, "SHOpen",
                     "not tried with open_arg 0: every dongle write with open_arg 0 is refused, " +
                         code_at_site(Failure::DongleArguments) + ", before the device is reached",
                     "pass the open argument of the device's maker, never 0");
    } else if (open_arg) {
        probe.open_and_close(*open_arg);
    } else {
        report.check(Level::Ok, "SHOpen", "not tried: give --open-arg N to open the virtual disk");
    }
    probe.release();
    probe.finish();
}

void check_probe_of(Context &context) {
    Report &report = context.report();
    const std::string through =
        context.libraries().layout.empty() ? "" : " (through " + context.library().label + ")";
    report.heading("probe: a connection to the device, nothing written" + through);
    if (!context.host_folder().empty() && context.library().windows_files) {
        report.check(Level::Note, "probe",
                     "not made: a Windows host's device module loads on Windows only");
        return;
    }
    const ModuleEntry *module = context.host_folder().empty() ? nullptr : context.entry();
    if (module == nullptr || module->entry == nullptr) {
        report.check(Level::Fault, "probe", "no device module with an entry point to probe");
    } else {
        Probe probe(context, *module,
                    module->simulator ? context.simulator_disk_fix() : std::string());
        run_probe(probe, report, context.options().open_arg);
    }
    if (context.unload()) report.check(Level::Ok, "unload", "the module was unloaded");
}

}  // namespace

// The probe through every copy of the library the host's process takes.
void check_probe(Context &context) {
    context.each_copy(true, [&context] { check_probe_of(context); });
}

}  // namespace kelmora::send::doctor
