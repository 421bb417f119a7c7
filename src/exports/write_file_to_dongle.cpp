// write_file_to_dongle: a record as a request or response file on the
// dongle's virtual disk.
#include <cstring>

#include "common/scope_exit.h"
#include "device/device_write.h"
#include "diag/failures.h"
#include "kelmora_vedorur.h"
#include "platform/platform.h"
#include "record/record.h"

using namespace kelmora;

namespace {

constexpr int32_t kFollowUpMode = 0;
constexpr int32_t kResponseMode = 1;
constexpr size_t kDataAreaSize = 512;

// Mode 1 alone gives a response file; 0 and any other value, such as 2, give a request file.
FileKind file_kind(int32_t mode) {
    return mode == kResponseMode ? FileKind::Response : FileKind::Request;
}

bool arguments_valid(const char *name, const void *buffer, int32_t length, const char *pc_file_path,
                     const char *folder, int32_t mode, uint32_t open_arg) {
    if (name == nullptr || buffer == nullptr || pc_file_path == nullptr || folder == nullptr ||
        open_arg == 0)
        return false;
    if (length == static_cast<int32_t>(kTransferRecordSize))
        return composed_name_fits(folder, name, file_kind(mode));
    // A 128-byte buffer is too short for the 144 bytes a full record compares.
    if (length == static_cast<int32_t>(kFollowUpRecordSize) && mode == kFollowUpMode)
        return composed_name_fits(folder, name, file_kind(mode));
    return false;
}

}  // namespace

extern "C" int32_t KELMORA_CALL write_file_to_dongle(const char *name, const void *buffer,
                                                     int32_t length, const char *pc_file_path,
                                                     const char *folder, int32_t mode,
                                                     uint32_t open_arg) {
    if (!arguments_valid(name, buffer, length, pc_file_path, folder, mode, open_arg))
        return report(Failure::DongleArguments, 0);

    const platform::File pc_file = platform::open_for_reading(pc_file_path);
    if (pc_file == platform::kNoFile) return report(Failure::DongleOpenPcFile, 0);
    ScopeExit close_pc_file([pc_file] { (void)platform::close_file(pc_file); });

    uint8_t data[kDataAreaSize] = {};
    char path[kComposedPathSize] = {};
    uint32_t count = 0;
    Tag tag = {};

    // Every mode but 0 takes a full record: its tag goes into the file name, and only the payload
    // behind the tag goes to the device.
    if (mode != kFollowUpMode) {
        uint8_t record[kTransferRecordSize] = {};
        const CheckResult check = read_and_check(pc_file, buffer, kTransferRecordSize, record);
        if (check.outcome == CheckResult::ReadFailure)
            return report(Failure::DongleReadRecord, check.value);
        if (check.outcome == CheckResult::Mismatch)
            return report(Failure::DongleRecordMismatch, check.value);
        std::memcpy(tag, record, kTagSize);
        // Kept for a later mode 0 call, which loads it for its own file name. It is stored before
        // the device write, so it stays stored even when that write fails.
        store_last_tag(tag);
        std::memcpy(data, record + kTagSize, kPayloadSize);
        count = kPayloadSize;
    } else {
        const CheckResult check = read_and_check(pc_file, buffer, kFollowUpRecordSize, data);
        if (check.outcome == CheckResult::ReadFailure)
            return report(Failure::DongleReadFollowUp, check.value);
        if (check.outcome == CheckResult::Mismatch)
            return report(Failure::DongleFollowUpMismatch, check.value);
        // Taken from the caller's length, not from the 128 bytes compared: a 144-byte call in mode
        // 0 hands 144 bytes to device_write.
        count = static_cast<uint32_t>(length);
        // In this mode no tag is taken from the data, so the name uses the stored one.
        load_last_tag(tag);
    }
    compose_name(path, folder, name, tag, file_kind(mode));

    // The PC file is still open here; close_pc_file closes it once device_write has returned.
    return device_write(path, data, count, open_arg);
}
