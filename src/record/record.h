// The two record shapes, their check against the caller's buffer, the
// file-name scheme, and last_tag, the one value kept between calls.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

namespace kelmora {

inline constexpr size_t kTagSize = 4;
inline constexpr size_t kPayloadSize = 140;
inline constexpr size_t kTransferRecordSize = kTagSize + kPayloadSize;  // 144
inline constexpr size_t kFollowUpRecordSize = 128;

// A composed path holds at most 255 characters and its terminator.
inline constexpr size_t kComposedPathSize = 256;

using Tag = uint8_t[kTagSize];

// ---- read and check -------------------------------------------------------

struct CheckResult {
    enum Outcome { Passed, ReadFailure, Mismatch } outcome;
    int32_t value;  // bytes read, or the comparison's sign (-1 or 1)
};

// Reads `size` bytes from the start of `file` into `record` (zero-filled by
// the caller) and compares them with the first `size` bytes of `buffer`.
CheckResult read_and_check(platform::File file, const void *buffer, size_t size, uint8_t *record);

// -1 when the buffer's first differing byte is smaller than the file's, 1
// when it is larger, 0 when all `size` bytes are equal.
int32_t compare_bytes(const uint8_t *buffer, const uint8_t *file, size_t size);

// ---- file names -----------------------------------------------------------

enum class FileKind { Request, Response };

// Length of "<prefix><stem>_<tag>_request.txt" or "..._response.txt".
size_t composed_name_length(const char *prefix, const char *stem, FileKind kind);

// True when the composed name fits a composed-path buffer.
bool composed_name_fits(const char *prefix, const char *stem, FileKind kind);

// Writes the name into `path` (zero-filled). The caller has checked that
// it fits.
void compose_name(char (&path)[kComposedPathSize], const char *prefix, const char *stem,
                  const Tag &tag, FileKind kind);

// ---- last_tag -------------------------------------------------------------

// The tag of the most recent transfer record accepted by the dongle export.
// Read and written as one atomic value: no call sees half of another's tag.
void store_last_tag(const Tag &tag);
void load_last_tag(Tag &tag);

// Makes `tag` last_tag unless one has been stored (or seeded) already, as
// one atomic step: the tag the 64-bit DLL kept, for a new helper's calls.
// It is no acceptance: no number is taken and no observer called.
void seed_last_tag(const Tag &tag);

// Called with every tag stored, on the storing thread, as it is stored,
// with the number the store took: 1, 2, ... in the order of the stores,
// taken in the same atomic step as the store. The 32-bit helper of 64-bit
// hosts reports each to the host at once, before the device write. Null:
// none.
using TagObserver = void (*)(const Tag &tag, uint32_t sequence);
void set_tag_observer(TagObserver observer);

}  // namespace kelmora
