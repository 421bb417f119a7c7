// write_file_to_disk: a transfer record's payload as a response file on the PC.
#include <cstring>

#include "common/scope_exit.h"
#include "diag/failures.h"
#include "kelmora_vedorur.h"
#include "platform/platform.h"
#include "record/record.h"

using namespace kelmora;

extern "C" int32_t KELMORA_CALL write_file_to_disk(const char *name, const void *buffer,
                                                   int32_t length, const char *pc_file_path,
                                                   const char *folder) {
    if (name == nullptr || buffer == nullptr || pc_file_path == nullptr || folder == nullptr ||
        length != static_cast<int32_t>(kTransferRecordSize) ||
        !composed_name_fits(folder, name, FileKind::Response))
        return report(Failure::DiskArguments, 0);

    // Created before the PC file is opened; a failed creation shows up when
    // the output file cannot be opened.
    if (!platform::path_exists(folder)) platform::create_directory(folder);

    const platform::File pc_file = platform::open_for_reading(pc_file_path);
    if (pc_file == platform::kNoFile) return report(Failure::DiskOpenPcFile, 0);
    ScopeExit close_pc_file([pc_file] { (void)platform::close_file(pc_file); });

    uint8_t record[kTransferRecordSize] = {};
    const CheckResult check = read_and_check(pc_file, buffer, kTransferRecordSize, record);
    if (check.outcome == CheckResult::ReadFailure)
        return report(Failure::DiskReadPcFile, check.value);
    if (check.outcome == CheckResult::Mismatch)
        return report(Failure::DiskRecordMismatch, check.value);

    char path[kComposedPathSize] = {};
    Tag tag = {};
    std::memcpy(tag, record, kTagSize);
    compose_name(path, folder, name, tag, FileKind::Response);

    const platform::File output = platform::create_for_writing(path);
    if (output == platform::kNoFile) return report(Failure::DiskOpenOutput, 0);

    int32_t result = 0;
    const size_t written = platform::write_once(output, record + kTagSize, kPayloadSize);
    if (written < kPayloadSize)
        result = report(Failure::DiskWriteOutput, static_cast<int32_t>(written));
    // A failure that shows only at close still means the bytes may be lost.
    if (!platform::close_file(output) && result == 0)
        result = report(Failure::DiskWriteOutput, static_cast<int32_t>(written));
    return result;
}
