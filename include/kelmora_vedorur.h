/* kelmora_vedorur: delivers fixed-size records as files, to the dongle's
 * virtual disk or to a folder on the PC.
 *
 * Both functions return 0 on success and a negative code on failure: the
 * codes of each function are named below. Every failure but two also
 * appends one line to the failure log (C:\kelmora_metalog\log.txt on
 * Windows). README.txt (in the package) or README.md (in the sources)
 * describes the records, the file names and the log.
 *
 * A 32-bit Windows program links the 32-bit kelmora_vedorur.dll (bin/ of
 * the package); a 64-bit one the 64-bit kelmora_vedorur.dll (bin64/), which
 * needs its helper kelmora_vedorur32.exe beside it. */
#ifndef KELMORA_VEDORUR_H
#define KELMORA_VEDORUR_H

#include <stdint.h>

/* clang-format off */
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
/* clang-format on */

#ifdef __cplusplus
extern "C" {
#endif

/* Writes the 140-byte payload of the 144-byte transfer record in `buffer`
 * (which must equal the first 144 bytes of the file `pc_file_path`) to
 * "<folder><name>_<tag>_response.txt" on the PC. `folder` is created when
 * nothing exists under that path. `length` must be 144. Returns a
 * kelmora_disk_result. */
KELMORA_API int32_t KELMORA_CALL write_file_to_disk(const char *name, const void *buffer,
                                                    int32_t length, const char *pc_file_path,
                                                    const char *folder);

/* Writes a record to the dongle's virtual disk through the device library.
 * mode 0: 128-byte follow-up record, written as a request under the tag of
 *         the last transfer record accepted here;
 * mode 1: 144-byte transfer record, payload written as a response;
 * other:  144-byte transfer record, payload written as a request.
 * `open_arg` must not be 0; it is passed to the device's open call.
 * Returns a kelmora_dongle_result. */
KELMORA_API int32_t KELMORA_CALL write_file_to_dongle(const char *name, const void *buffer,
                                                      int32_t length, const char *pc_file_path,
                                                      const char *folder, int32_t mode,
                                                      uint32_t open_arg);

/* clang-format off */
/* BEGIN generated from src/diag/failures.h by docs/generate (do not edit) */
/* Result codes. 0 is success; a failure is a negative code, with a
 * meaning of its own in each export. Where one value has several meanings
 * in an export, each has a name; the failure log's line tells them apart
 * (two of them are not logged). */

/* Results of write_file_to_disk(). */
enum kelmora_disk_result {
    /* success */
    KELMORA_DISK_OK = 0,
    /* an argument is null, length is not 144, or the output name would exceed 255 characters (log site 72) */
    KELMORA_DISK_ARGUMENTS = -1,
    /* the PC file cannot be opened for reading (log site 85) */
    KELMORA_DISK_OPEN_PC_FILE = -2,
    /* the PC file holds fewer than 144 bytes (log site 91) */
    KELMORA_DISK_READ_PC_FILE = -3,
    /* the PC file's first 144 bytes differ from the caller's buffer (log site 99) */
    KELMORA_DISK_RECORD_MISMATCH = -4,
    /* the response file cannot be created in the output folder (log site 111) */
    KELMORA_DISK_OPEN_OUTPUT = -5,
    /* the 140 payload bytes did not all reach the response file (for example a full disk) (log site 119) */
    KELMORA_DISK_WRITE_OUTPUT = -6,
    /* 64-bit DLL only: its helper kelmora_vedorur32.exe could not be started or reached (missing beside the DLL, or the system refused) (log site 901) */
    KELMORA_DISK_HELPER_START = -11,
    /* 64-bit DLL only: its helper kelmora_vedorur32.exe ended before it answered (the record may or may not have been written) (log site 902) */
    KELMORA_DISK_HELPER_ENDED = -11
};

/* Results of write_file_to_dongle(). */
enum kelmora_dongle_result {
    /* success */
    KELMORA_DONGLE_OK = 0,
    /* an argument is null, open_arg is 0, length is neither 144 nor 128, length is 128 outside mode 0, or the device path would exceed 255 characters (log site 167) */
    KELMORA_DONGLE_ARGUMENTS = -1,
    /* the PC file cannot be opened for reading (log site 175) */
    KELMORA_DONGLE_OPEN_PC_FILE = -2,
    /* the PC file holds fewer than 144 bytes (modes other than 0) (log site 184) */
    KELMORA_DONGLE_READ_RECORD = -3,
    /* the PC file's first 144 bytes differ from the caller's buffer (modes other than 0) (log site 191) */
    KELMORA_DONGLE_RECORD_MISMATCH = -4,
    /* the PC file holds fewer than 128 bytes (mode 0) (log site 204) */
    KELMORA_DONGLE_READ_FOLLOW_UP = -3,
    /* the PC file's first 128 bytes differ from the caller's buffer (mode 0) (log site 211) */
    KELMORA_DONGLE_FOLLOW_UP_MISMATCH = -4,
    /* the device library VEDorur is not found, or it has no DllGetClassObject (log site 472) */
    KELMORA_DONGLE_DEVICE_LOAD = -10,
    /* the device library supplies no file operations (table 5) (not logged) */
    KELMORA_DONGLE_NO_FILE_TABLE = -1,
    /* the device library could not start a connection (SHInit failed or is missing) (log site 462) */
    KELMORA_DONGLE_DEVICE_INIT = -9,
    /* no dongle was found (SHEnumDevices) (log site 455) */
    KELMORA_DONGLE_NO_DEVICES = -3,
    /* the dongle's virtual disk could not be opened with open_arg (SHOpen) (log site 447) */
    KELMORA_DONGLE_OPEN_DISK = -4,
    /* the device library's file operations have no SHCreateFile (not logged) */
    KELMORA_DONGLE_NO_CREATE_FILE = -1,
    /* the file could not be created on the virtual disk (SHCreateFile) (log site 433) */
    KELMORA_DONGLE_CREATE_FILE = -6,
    /* the bytes could not be written to the file on the virtual disk (SHWriteFile) (log site 409) */
    KELMORA_DONGLE_WRITE_FILE = -8,
    /* the file on the virtual disk does not measure the bytes sent (128 or 140) (log site 418) */
    KELMORA_DONGLE_FILE_SIZE = -10,
    /* the file on the virtual disk could not be closed (SHCloseHandle) (log site 426) */
    KELMORA_DONGLE_CLOSE_FILE = -7,
    /* the virtual disk could not be closed (SHClose) (log site 440) */
    KELMORA_DONGLE_CLOSE_DISK = -5,
    /* 64-bit DLL only: its helper kelmora_vedorur32.exe could not be started or reached (missing beside the DLL, or the system refused) (log site 901) */
    KELMORA_DONGLE_HELPER_START = -11,
    /* 64-bit DLL only: its helper kelmora_vedorur32.exe ended before it answered (the record may or may not have been written) (log site 902) */
    KELMORA_DONGLE_HELPER_ENDED = -11
};
/* END generated */
/* clang-format on */

#ifdef __cplusplus
}
#endif

#endif /* KELMORA_VEDORUR_H */
