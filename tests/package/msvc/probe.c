/* A program in the MSVC object format, linked with lld-link against
 * kelmora_vedorur.lib and nothing else: no C runtime, so it starts at
 * probe_start. It writes the payload of the record below to
 * out\probe_4b4c4d52_response.txt and ends with write_file_to_disk's result
 * as its exit status. The test puts the same 144 bytes in record.txt. */
#include <kelmora_vedorur.h>

#define SIXTEEN "0123456789abcdef"
/* The tag "KLMR", then 140 payload bytes. */
static const char kRecord[] = "KLMR" SIXTEEN SIXTEEN SIXTEEN SIXTEEN SIXTEEN SIXTEEN SIXTEEN
    SIXTEEN "0123456789ab";
_Static_assert(sizeof kRecord == 144 + 1, "a transfer record is 144 bytes");

/* Referenced so that the program imports both functions. */
int32_t(KELMORA_CALL *volatile probe_dongle)(const char *, const void *, int32_t, const char *,
                                             const char *, int32_t, uint32_t) =
    write_file_to_dongle;

unsigned long __stdcall probe_start(void *process_block) {
    (void)process_block;
    if (probe_dongle == 0) return 100;
    return (unsigned long)write_file_to_disk("probe", kRecord, 144, "record.txt", "out\\");
}
