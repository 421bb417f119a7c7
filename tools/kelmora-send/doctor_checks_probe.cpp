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

using vedorur::Operation;

constexpr const char *name_of(Operation operation) {
    return vedorur::operation_info(operation).name;
}

// The operations the probe calls, whose rows say a write fails without
// them: as it does when one of them returns 0.
constexpr bool fails_without(Operation operation) {
    return vedorur::operation_info(operation).if_missing.missing == vedorur::Missing::Fails;
}
static_assert(fails_without(Operation::SHInit) && fails_without(Operation::SHEnumDevices) &&
              fails_without(Operation::SHOpen) && fails_without(Operation::SHClose));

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
    // A note of the operations the probe neither called nor found missing.
    void finish();

private:
    // Whether the module fills `operation`'s slot; when not, the verdict of
    // its row.
    bool present(bool filled, Operation operation);
    // The verdict on `operation` that returned 0: the device's error value
    // and what a write then gets, as its row says.
    void failed(Operation operation);
    // The device's error value after a failing call.
    std::string error_value();
    void close();
    // Says which operation of the module runs next.
    void calling(Operation operation) {
        const char *name = name_of(operation);
        context_.doing(name, std::string(name) + " of " + context_.search().path);
        answered_.push_back(operation);
    }

    Context &context_;
    Report &report_;
    const vedorur::Operations ops_;
    const bool simulator_;
    const std::string disk_fix_;       // the simulator's disk folder's fix, if any
    std::vector<Operation> answered_;  // called, or found missing
    uint32_t handle_ = 0;
    uint32_t device_ = 0;
};

std::string Probe::error_value() {
    if (ops_.get_last_error == nullptr)
        return std::string("no ") + name_of(Operation::SHGetLastError);
    calling(Operation::SHGetLastError);
    return error_value_text(ops_.get_last_error(handle_), simulator_);
}

bool Probe::present(bool filled, Operation operation) {
    if (filled) return true;
    answered_.push_back(operation);
    const SlotUse use = use_of(operation);
    report_.check(use.level, name_of(operation), "missing: " + use.effect,
                  "install " + module_from_maker() + "; this one leaves the slot empty");
    return false;
}

void Probe::failed(Operation operation) {
    const Failure failure = failure_of(operation);
    report_.check(Level::Fault, name_of(operation),
                  "returned 0 (" + error_value() + "): " + what_a_write_gets(failure),
                  failure_site(failure).action);
}

bool Probe::init() {
    if (!present(ops_.init != nullptr, Operation::SHInit)) return false;
    calling(Operation::SHInit);
    handle_ = ops_.init();
    if (handle_ == 0) {
        failed(Operation::SHInit);
        return false;
    }
    report_.check(Level::Ok, name_of(Operation::SHInit), "handle " + std::to_string(handle_));
    return true;
}

bool Probe::enumerate() {
    if (!present(ops_.enum_devices != nullptr, Operation::SHEnumDevices)) return false;
    uint8_t record[vedorur::kDeviceRecordSize] = {};
    calling(Operation::SHEnumDevices);
    const int32_t result = ops_.enum_devices(handle_, record);
    std::memcpy(&device_, record, sizeof device_);
    if (result == 0) {
        failed(Operation::SHEnumDevices);
        return false;
    }
    report_.check(Level::Ok, name_of(Operation::SHEnumDevices),
                  "returned " + std::to_string(result) + ", device id " + std::to_string(device_));
    return true;
}

void Probe::open_and_close(uint32_t open_arg) {
    if (!present(ops_.open != nullptr, Operation::SHOpen)) return;
    calling(Operation::SHOpen);
    const int32_t result = ops_.open(handle_, device_, open_arg);
    const char *name = name_of(Operation::SHOpen);
    if (result == 0) {
        // It fails for this open argument, which another write may not pass.
        const Failure failure = failure_of(Operation::SHOpen);
        report_.check(Level::Fault, name,
                      "returned 0 with open_arg " + std::to_string(open_arg) + " (" +
                          error_value() + "): writes with this open_arg return " +
                          code_with_site(failure),
                      simulator_ && !disk_fix_.empty() ? disk_fix_
                                                       : std::string(failure_site(failure).action));
        return;
    }
    report_.check(
        Level::Ok, name,
        "returned " + std::to_string(result) + " with open_arg " + std::to_string(open_arg));
    close();
}

void Probe::close() {
    if (!present(ops_.close != nullptr, Operation::SHClose)) return;
    calling(Operation::SHClose);
    const int32_t closed = ops_.close(handle_);
    if (closed == 0)
        failed(Operation::SHClose);
    else
        report_.check(Level::Ok, name_of(Operation::SHClose), "returned " + std::to_string(closed));
}

void Probe::release() {
    if (!present(ops_.release != nullptr, Operation::SHRelease)) return;
    calling(Operation::SHRelease);
    report_.check(Level::Ok, name_of(Operation::SHRelease),
                  "returned " + std::to_string(ops_.release(handle_)));
}

void Probe::finish() {
    std::string names;
    for (const vedorur::OperationInfo &operation : vedorur::kOperations)
        if (std::find(answered_.begin(), answered_.end(), operation.operation) == answered_.end())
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
        report.check(Level::Warning, name_of(Operation::SHOpen),
                     "not tried with open_arg 0: every dongle write with open_arg 0 is refused, " +
                         code_at_site(Failure::DongleArguments) + ", before the device is reached",
                     "pass the open argument of the device's maker, never 0");
    } else if (open_arg) {
        probe.open_and_close(*open_arg);
    } else {
        report.check(Level::Ok, name_of(Operation::SHOpen),
                     "not tried: give --open-arg N to open the virtual disk");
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
