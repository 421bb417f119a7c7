/* The public header in a strict C99 translation unit: it compiles without a
 * warning, and a C host can name every code of each export. */
#include <kelmora_vedorur.h>

typedef char disk_codes_are_distinct[KELMORA_DISK_ARGUMENTS != KELMORA_DISK_OPEN_PC_FILE ? 1 : -1];
/* One value, two meanings in the dongle export: each has its own name. */
typedef char dongle_meanings_share_values[
    (KELMORA_DONGLE_READ_RECORD == KELMORA_DONGLE_NO_DEVICES &&
     KELMORA_DONGLE_NO_FILE_TABLE == KELMORA_DONGLE_ARGUMENTS &&
     KELMORA_DONGLE_DEVICE_LOAD == KELMORA_DONGLE_FILE_SIZE) ? 1 : -1];

int32_t kelmora_c_user(const char *name, const void *record, const char *path) {
    enum kelmora_disk_result disk =
        (enum kelmora_disk_result)write_file_to_disk(name, record, 144, path, "out/");
    int32_t (KELMORA_CALL *dongle)(const char *, const void *, int32_t, const char *,
                                   const char *, int32_t, uint32_t) = write_file_to_dongle;
    if (disk != KELMORA_DISK_OK) return disk;
    return dongle(name, record, 144, path, "0:\\request\\", 2, 1u) == KELMORA_DONGLE_OK
               ? KELMORA_DONGLE_OK
               : KELMORA_DONGLE_CLOSE_DISK;
}
