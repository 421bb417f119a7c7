#include "record/record.h"

#include <atomic>
#include <cstdio>
#include <cstring>

namespace kelmora {

CheckResult read_and_check(platform::File file, const void *buffer, size_t size, uint8_t *record) {
    size_t got = platform::read_up_to(file, record, size);
    if (got < size) return {CheckResult::ReadFailure, static_cast<int32_t>(got)};
    int32_t sign = compare_bytes(static_cast<const uint8_t *>(buffer), record, size);
    if (sign != 0) return {CheckResult::Mismatch, sign};
    return {CheckResult::Passed, 0};
}

int32_t compare_bytes(const uint8_t *buffer, const uint8_t *file, size_t size) {
    for (size_t i = 0; i < size; ++i) {
        // Bytes compare as unsigned, so 0x80 against 0x7f gives 1.
        if (buffer[i] != file[i]) return buffer[i] < file[i] ? -1 : 1;
    }
    return 0;
}

// "_xxxxxxxx_request.txt" and "_xxxxxxxx_response.txt".
static constexpr size_t kRequestTail = 21;
// One underscore, eight hex digits and the 13 characters of "_response.txt" make 22.
static constexpr size_t kResponseTail = 22;

size_t composed_name_length(const char *prefix, const char *stem, FileKind kind) {
    return std::strlen(prefix) + std::strlen(stem) +
           (kind == FileKind::Response ? kResponseTail : kRequestTail);
}

bool composed_name_fits(const char *prefix, const char *stem, FileKind kind) {
    return composed_name_length(prefix, stem, kind) < kComposedPathSize;
}

void compose_name(char (&path)[kComposedPathSize], const char *prefix, const char *stem,
                  const Tag &tag, FileKind kind) {
    if (kind == FileKind::Response)
        (void)std::snprintf(path, sizeof path, "%s%s_%02x%02x%02x%02x_response.txt", prefix, stem,
                            tag[0], tag[1], tag[2], tag[3]);
    else
        (void)std::snprintf(path, sizeof path, "%s%s_%02x%02x%02x%02x_request.txt", prefix, stem,
                            tag[0], tag[1], tag[2], tag[3]);
}

// The tag in the lower half, the number of the store that set it in the
// upper. Constant-initialised: no code runs at load, and it starts as four
// zeros.
constinit static std::atomic<uint64_t> last_tag{0};
static_assert(std::atomic<uint64_t>::is_always_lock_free);

constinit static std::atomic<TagObserver> tag_observer{nullptr};

void store_last_tag(const Tag &tag) {
    uint32_t bits = 0;
    std::memcpy(&bits, tag, sizeof bits);
    uint64_t was = last_tag.load(std::memory_order_relaxed);
    uint64_t now = 0;
    do {
        now = ((was >> 32) + 1) << 32 | bits;
    } while (!last_tag.compare_exchange_weak(was, now, std::memory_order_relaxed));
    if (const TagObserver observer = tag_observer.load(std::memory_order_acquire))
        observer(tag, static_cast<uint32_t>(now >> 32));
}

void seed_last_tag(const Tag &tag) {
    uint32_t bits = 0;
    std::memcpy(&bits, tag, sizeof bits);
    uint64_t none = 0;
    (void)last_tag.compare_exchange_strong(none, bits, std::memory_order_relaxed);
}

void set_tag_observer(TagObserver observer) {
    // Release pairs with the acquire in store_last_tag: an observer sees what its setter wrote
    // beforehand.
    tag_observer.store(observer, std::memory_order_release);
}

void load_last_tag(Tag &tag) {
    const auto bits = static_cast<uint32_t>(last_tag.load(std::memory_order_relaxed));
    std::memcpy(tag, &bits, sizeof bits);
}

}  // namespace kelmora
