// The public header in a C++ translation unit: it compiles without a
// warning, and its codes are constant expressions of their own enum types.
#include <kelmora_vedorur.h>

#include <type_traits>

static_assert(KELMORA_DISK_OK == 0 && KELMORA_DONGLE_OK == 0, "success is 0");
static_assert(KELMORA_DISK_WRITE_OUTPUT == -6 && KELMORA_DONGLE_WRITE_FILE == -8,
              "codes keep their values");
static_assert(!std::is_same<kelmora_disk_result, kelmora_dongle_result>::value,
              "each export has its own codes");
static_assert(std::is_same<decltype(&write_file_to_disk),
                           int32_t(KELMORA_CALL *)(const char *, const void *, int32_t,
                                                   const char *, const char *)>::value,
              "write_file_to_disk keeps its signature");

int32_t kelmora_cxx_user(const char *name, const void *record, const char *path) {
    const int32_t code = write_file_to_dongle(name, record, 128, path, "0:\\request\\", 0, 1u);
    switch (code) {
    case KELMORA_DONGLE_OK:
    case KELMORA_DONGLE_READ_FOLLOW_UP:
        return code;
    default:
        return KELMORA_DONGLE_ARGUMENTS;
    }
}
