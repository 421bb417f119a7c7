/* kelmora_vedorur: delivers fixed-size records as files, to the dongle's
 * virtual disk or to a folder on the PC.
 *
 * Both functions return 0 on success and a negative code on failure; every
 * logged failure also appends one line to the failure log. See README.md for
 * the codes, the file names and the log format. */
#ifndef KELMORA_VEDORUR_H
#define KELMORA_VEDORUR_H

#include <stdint.h>

#if defined(_WIN32)
#  define KELMORA_CALL __cdecl
#  if defined(KELMORA_VEDORUR_BUILDING) || defined(KELMORA_VEDORUR_STATIC)
#    define KELMORA_API
#  else
#    define KELMORA_API __declspec(dllimport)
#  endif
#else
#  define KELMORA_CALL
#  define KELMORA_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Writes the 140-byte payload of the 144-byte transfer record in `buffer`
 * (which must equal the first 144 bytes of the file `pc_file_path`) to
 * "<folder><name>_<tag>_response.txt" on the PC. `folder` is created when
 * nothing exists under that path. `length` must be 144. */
KELMORA_API int32_t KELMORA_CALL write_file_to_disk(const char *name, const void *buffer,
                                                    int32_t length, const char *pc_file_path,
                                                    const char *folder);

/* Writes a record to the dongle's virtual disk through the device library.
 * mode 0: 128-byte follow-up record, written as a request under the tag of
 *         the last transfer record accepted here;
 * mode 1: 144-byte transfer record, payload written as a response;
 * other:  144-byte transfer record, payload written as a request.
 * `open_arg` must not be 0; it is passed to the device's open call. */
KELMORA_API int32_t KELMORA_CALL write_file_to_dongle(const char *name, const void *buffer,
                                                      int32_t length, const char *pc_file_path,
                                                      const char *folder, int32_t mode,
                                                      uint32_t open_arg);

#ifdef __cplusplus
}
#endif

#endif /* KELMORA_VEDORUR_H */
