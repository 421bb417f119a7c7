/* Writes a transfer record to a PC file, hands it to write_file_to_disk and
 * checks the response file, byte for byte; with the argument "dongle" it
 * then sends it to the dongle as a request (mode 2), for a caller that has
 * the simulated device on the module search and reads its virtual disk.
 * Run it in an empty folder; it exits 0 when all is well and says what is
 * wrong otherwise. */
#include <stdio.h>
#include <string.h>

#include <kelmora_vedorur.h>

#if defined(_WIN32)
#define SEPARATOR "\\"
#else
#define SEPARATOR "/"
#endif

#define RECORD_SIZE 144
#define TAG_SIZE 4
#define PAYLOAD_SIZE (RECORD_SIZE - TAG_SIZE)

static const char kRecordPath[] = "record.bin";
static const char kFolder[] = "out" SEPARATOR;
/* The folder, the stem, the tag de ad 00 01 as text, the fixed ending. */
static const char kResponsePath[] = "out" SEPARATOR "host_dead0001_response.txt";

static int fail(const char *what) {
    fprintf(stderr, "kelmora_test_host: %s\n", what);
    return 1;
}

int main(int argc, char **argv) {
    unsigned char record[RECORD_SIZE];
    /* The tag holds a zero byte; the payload starts with the bytes that a
     * text-mode stream would change or stop at (CR, LF, Ctrl-Z, NUL). */
    static const unsigned char kHead[] = {0xde, 0xad, 0x00, 0x01, 0x0d, 0x0a, 0x1a, 0x00, 0x0a};
    unsigned char response[PAYLOAD_SIZE + 1];
    size_t i;
    size_t got;
    int32_t result;
    FILE *file;

    memcpy(record, kHead, sizeof kHead);
    for (i = sizeof kHead; i < RECORD_SIZE; ++i) record[i] = (unsigned char)(i * 37u + 5u);

    file = fopen(kRecordPath, "wb");
    if (file == NULL) return fail("cannot create record.bin");
    got = fwrite(record, 1, RECORD_SIZE, file);
    if (fclose(file) != 0 || got != RECORD_SIZE) return fail("cannot write record.bin");

    /* The folder does not exist yet: the library creates it. */
    result = write_file_to_disk("host", record, RECORD_SIZE, kRecordPath, kFolder);
    if (result != 0) {
        fprintf(stderr, "kelmora_test_host: write_file_to_disk returned %ld\n", (long)result);
        return 1;
    }

    file = fopen(kResponsePath, "rb");
    if (file == NULL) return fail("no response file");
    got = fread(response, 1, sizeof response, file);
    fclose(file);
    if (got != PAYLOAD_SIZE) {
        fprintf(stderr, "kelmora_test_host: the response file holds %lu bytes, not %d\n",
                (unsigned long)got, PAYLOAD_SIZE);
        return 1;
    }
    if (memcmp(response, record + TAG_SIZE, PAYLOAD_SIZE) != 0)
        return fail("the response file differs from the record's payload");
    puts("kelmora_test_host: response file holds the record's payload");

    if (argc > 1 && strcmp(argv[1], "dongle") == 0) {
        result =
            write_file_to_dongle("host", record, RECORD_SIZE, kRecordPath, "0:\\request\\", 2, 1);
        if (result != 0) {
            fprintf(stderr, "kelmora_test_host: write_file_to_dongle returned %ld\n", (long)result);
            return 1;
        }
        puts("kelmora_test_host: write_file_to_dongle returned 0");
    }
    return 0;
}
