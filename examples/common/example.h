/* What the three examples share: they write a transfer record to a PC
 * folder with write_file_to_disk, then send a transfer record and its
 * follow-up to the dongle with write_file_to_dongle, and check the bytes of
 * every file written. The dongle's files are checked when VEDORUR_SIM_DISK
 * names the folder of the simulated device (tools\VEDorur.dll); with a real
 * dongle, look at them with the device's own tools.
 *
 * Run an example in an empty folder; it exits 0 when all is well and says
 * what is wrong otherwise. */
#ifndef KELMORA_EXAMPLE_H
#define KELMORA_EXAMPLE_H

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <kelmora_vedorur.h>

/* The two functions as pointer types. Both are __cdecl (KELMORA_CALL):
 * declaring them WINAPI or __stdcall breaks the stack after the first call. */
typedef int32_t(KELMORA_CALL *write_file_to_disk_fn)(const char *name, const void *buffer,
                                                      int32_t length, const char *pc_file_path,
                                                      const char *folder);
typedef int32_t(KELMORA_CALL *write_file_to_dongle_fn)(const char *name, const void *buffer,
                                                        int32_t length, const char *pc_file_path,
                                                        const char *folder, int32_t mode,
                                                        uint32_t open_arg);

#define EXAMPLE_RECORD_SIZE 144   /* a transfer record: 4-byte tag, 140-byte payload */
#define EXAMPLE_FOLLOW_UP_SIZE 128
#define EXAMPLE_TAG_SIZE 4

static int example_failed(const char *what, long code) {
    fprintf(stderr, "example: %s (result %ld)\n", what, code);
    return 1;
}

static int example_write(const char *path, const unsigned char *data, size_t size) {
    FILE *file = fopen(path, "wb");
    size_t written;
    if (file == NULL) return 0;
    written = fwrite(data, 1, size, file);
    return fclose(file) == 0 && written == size;
}

/* 1 when the file `path` holds exactly `size` bytes equal to `data`. */
static int example_holds(const char *path, const unsigned char *data, size_t size) {
    unsigned char found[EXAMPLE_RECORD_SIZE + 1];
    size_t got;
    FILE *file = fopen(path, "rb");
    if (file == NULL) {
        fprintf(stderr, "example: %s was not written\n", path);
        return 0;
    }
    got = fread(found, 1, sizeof found, file);
    fclose(file);
    if (got != size || memcmp(found, data, size) != 0) {
        fprintf(stderr, "example: %s does not hold the bytes sent\n", path);
        return 0;
    }
    return 1;
}

/* The file `name` in the simulated dongle's folder `sub`; 0 without one. */
static int example_sim_path(char *path, size_t size, const char *sub, const char *name) {
    const char *disk = getenv("VEDORUR_SIM_DISK");
    if (disk == NULL || disk[0] == '\0') return 0;
    return snprintf(path, size, "%s\\%s\\%s", disk, sub, name) < (int)size;
}

static int example_run(write_file_to_disk_fn to_disk, write_file_to_dongle_fn to_dongle) {
    /* Tag 0a 0b 00 7f: the file names hold it as "0a0b007f". The payload
     * holds bytes a text-mode stream would change (CR, LF, Ctrl-Z, NUL). */
    unsigned char record[EXAMPLE_RECORD_SIZE];
    unsigned char follow_up[EXAMPLE_FOLLOW_UP_SIZE];
    char path[300];
    int32_t result;
    size_t i;

    for (i = 0; i < sizeof record; ++i) record[i] = (unsigned char)(i * 7u + 3u);
    record[0] = 0x0a, record[1] = 0x0b, record[2] = 0x00, record[3] = 0x7f;
    record[4] = 0x0d, record[5] = 0x0a, record[6] = 0x1a, record[7] = 0x00;
    for (i = 0; i < sizeof follow_up; ++i) follow_up[i] = (unsigned char)(i * 11u + 13u);
    if (!example_write("record.bin", record, sizeof record) ||
        !example_write("follow-up.bin", follow_up, sizeof follow_up))
        return example_failed("cannot write the record files", 0);

    /* To a folder on the PC; the library creates out\ when it is missing. */
    result = to_disk("example", record, EXAMPLE_RECORD_SIZE, "record.bin", "out\\");
    if (result != KELMORA_DISK_OK) return example_failed("write_file_to_disk", result);
    if (!example_holds("out\\example_0a0b007f_response.txt", record + EXAMPLE_TAG_SIZE,
                       EXAMPLE_RECORD_SIZE - EXAMPLE_TAG_SIZE))
        return 1;
    /* A wrong length is refused (and logged in C:\kelmora_metalog\log.txt). */
    result = to_disk("example", record, 100, "record.bin", "out\\");
    if (result != KELMORA_DISK_ARGUMENTS)
        return example_failed("write_file_to_disk with length 100", result);

    /* To the dongle: mode 2 sends the transfer record as a request ... */
    result = to_dongle("example", record, EXAMPLE_RECORD_SIZE, "record.bin", "0:\\request\\", 2, 1);
    if (result != KELMORA_DONGLE_OK) return example_failed("write_file_to_dongle, mode 2", result);
    if (example_sim_path(path, sizeof path, "request", "example_0a0b007f_request.txt") &&
        !example_holds(path, record + EXAMPLE_TAG_SIZE, EXAMPLE_RECORD_SIZE - EXAMPLE_TAG_SIZE))
        return 1;
    /* ... and mode 0 its 128-byte follow-up, under the same tag. */
    result = to_dongle("example-follow", follow_up, EXAMPLE_FOLLOW_UP_SIZE, "follow-up.bin",
                       "0:\\request\\", 0, 1);
    if (result != KELMORA_DONGLE_OK) return example_failed("write_file_to_dongle, mode 0", result);
    if (example_sim_path(path, sizeof path, "request", "example-follow_0a0b007f_request.txt") &&
        !example_holds(path, follow_up, sizeof follow_up))
        return 1;

    puts("example: every file holds the bytes sent");
    return 0;
}

#endif /* KELMORA_EXAMPLE_H */
