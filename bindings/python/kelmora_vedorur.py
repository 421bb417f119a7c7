"""Python 3 (ctypes) declarations of kelmora_vedorur.dll.

    import kelmora_vedorur as kv
    lib = kv.load()                      # or kv.load(r"C:\\app\\kelmora_vedorur.dll")
    record = open("record.bin", "rb").read()
    lib.disk("dev1", record, 144, "record.bin", "C:\\\\out\\\\")   # raises KelmoraError

The library is loaded with ctypes.CDLL: both functions are __cdecl (never
use ctypes.WinDLL, which is __stdcall). On Windows the Python must be
32-bit. Strings are passed as bytes in the process's ANSI code page
("mbcs" on Windows, the locale's encoding elsewhere); str arguments are
encoded that way. The raw functions, with argtypes and restype set, are
lib.write_file_to_disk and lib.write_file_to_dongle.
"""
import ctypes
import locale
import os
import sys

# BEGIN generated from src/diag/failures.h by docs/generate (do not edit)
DISK_OK = 0
DISK_ARGUMENTS = -1
DISK_OPEN_PC_FILE = -2
DISK_READ_PC_FILE = -3
DISK_RECORD_MISMATCH = -4
DISK_OPEN_OUTPUT = -5
DISK_WRITE_OUTPUT = -6
DONGLE_OK = 0
DONGLE_ARGUMENTS = -1
DONGLE_OPEN_PC_FILE = -2
DONGLE_READ_RECORD = -3
DONGLE_RECORD_MISMATCH = -4
DONGLE_READ_FOLLOW_UP = -3
DONGLE_FOLLOW_UP_MISMATCH = -4
DONGLE_DEVICE_LOAD = -10
DONGLE_NO_FILE_TABLE = -1
DONGLE_DEVICE_INIT = -9
DONGLE_NO_DEVICES = -3
DONGLE_OPEN_DISK = -4
DONGLE_NO_CREATE_FILE = -1
DONGLE_CREATE_FILE = -6
DONGLE_WRITE_FILE = -8
DONGLE_FILE_SIZE = -10
DONGLE_CLOSE_FILE = -7
DONGLE_CLOSE_DISK = -5

# Every code of each export: (function, code, name, meaning).
CODES = (
    ("write_file_to_disk", 0, "DISK_OK",
     "success"),
    ("write_file_to_disk", -1, "DISK_ARGUMENTS",
     "an argument is null, length is not 144, or the output name would exceed 255 characters"),
    ("write_file_to_disk", -2, "DISK_OPEN_PC_FILE",
     "the PC file cannot be opened for reading"),
    ("write_file_to_disk", -3, "DISK_READ_PC_FILE",
     "the PC file holds fewer than 144 bytes"),
    ("write_file_to_disk", -4, "DISK_RECORD_MISMATCH",
     "the PC file's first 144 bytes differ from the caller's buffer"),
    ("write_file_to_disk", -5, "DISK_OPEN_OUTPUT",
     "the response file cannot be created in the output folder"),
    ("write_file_to_disk", -6, "DISK_WRITE_OUTPUT",
     "the 140 payload bytes did not all reach the response file (for example a full disk)"),
    ("write_file_to_dongle", 0, "DONGLE_OK",
     "success"),
    ("write_file_to_dongle", -1, "DONGLE_ARGUMENTS",
     "an argument is null, open_arg is 0, length is neither 144 nor 128, length is 128 outside mode 0, or the device path would exceed 255 characters"),
    ("write_file_to_dongle", -2, "DONGLE_OPEN_PC_FILE",
     "the PC file cannot be opened for reading"),
    ("write_file_to_dongle", -3, "DONGLE_READ_RECORD",
     "the PC file holds fewer than 144 bytes (modes other than 0)"),
    ("write_file_to_dongle", -4, "DONGLE_RECORD_MISMATCH",
     "the PC file's first 144 bytes differ from the caller's buffer (modes other than 0)"),
    ("write_file_to_dongle", -3, "DONGLE_READ_FOLLOW_UP",
     "the PC file holds fewer than 128 bytes (mode 0)"),
    ("write_file_to_dongle", -4, "DONGLE_FOLLOW_UP_MISMATCH",
     "the PC file's first 128 bytes differ from the caller's buffer (mode 0)"),
    ("write_file_to_dongle", -10, "DONGLE_DEVICE_LOAD",
     "the device library VEDorur is not found, or it has no DllGetClassObject"),
    ("write_file_to_dongle", -1, "DONGLE_NO_FILE_TABLE",
     "the device library supplies no file operations (table 5)"),
    ("write_file_to_dongle", -9, "DONGLE_DEVICE_INIT",
     "the device library could not start a connection (SHInit failed or is missing)"),
    ("write_file_to_dongle", -3, "DONGLE_NO_DEVICES",
     "no dongle was found (SHEnumDevices)"),
    ("write_file_to_dongle", -4, "DONGLE_OPEN_DISK",
     "the dongle's virtual disk could not be opened with open_arg (SHOpen)"),
    ("write_file_to_dongle", -1, "DONGLE_NO_CREATE_FILE",
     "the device library's file operations have no SHCreateFile"),
    ("write_file_to_dongle", -6, "DONGLE_CREATE_FILE",
     "the file could not be created on the virtual disk (SHCreateFile)"),
    ("write_file_to_dongle", -8, "DONGLE_WRITE_FILE",
     "the bytes could not be written to the file on the virtual disk (SHWriteFile)"),
    ("write_file_to_dongle", -10, "DONGLE_FILE_SIZE",
     "the file on the virtual disk does not measure the bytes sent (128 or 140)"),
    ("write_file_to_dongle", -7, "DONGLE_CLOSE_FILE",
     "the file on the virtual disk could not be closed (SHCloseHandle)"),
    ("write_file_to_dongle", -5, "DONGLE_CLOSE_DISK",
     "the virtual disk could not be closed (SHClose)"),
)
# END generated

DISK_FUNCTION = "write_file_to_disk"
DONGLE_FUNCTION = "write_file_to_dongle"


def meanings(function, code):
    """The causes of `code` in `function`: one, or several where one value
    has several meanings (the failure log's line tells which)."""
    return [meaning for (f, c, _name, meaning) in CODES if f == function and c == code]


def names(function, code):
    """The header's names of `code` in `function`, without KELMORA_."""
    return [name for (f, c, name, _meaning) in CODES if f == function and c == code]


class KelmoraError(Exception):
    """A call that returned a failure code: .function, .code, .names, .meanings."""

    def __init__(self, function, code):
        self.function = function
        self.code = code
        self.names = names(function, code)
        self.meanings = meanings(function, code)
        text = "; or ".join(self.meanings) or "not a result code of " + function
        super().__init__("%s returned %d: %s" % (function, code, text))


def _encoding():
    return "mbcs" if sys.platform == "win32" else locale.getpreferredencoding(False)


def _narrow(text):
    if text is None or isinstance(text, bytes):
        return text
    return os.fsencode(text) if isinstance(text, os.PathLike) else text.encode(_encoding())


class Library:
    """The loaded library. disk() and dongle() raise KelmoraError on failure."""

    def __init__(self, path=None):
        if path is None:
            path = "kelmora_vedorur.dll" if sys.platform == "win32" else "libkelmora_vedorur.so"
        self.dll = ctypes.CDLL(path)
        self.write_file_to_disk = self.dll.write_file_to_disk
        self.write_file_to_disk.argtypes = (
            ctypes.c_char_p, ctypes.c_void_p, ctypes.c_int32, ctypes.c_char_p, ctypes.c_char_p)
        self.write_file_to_disk.restype = ctypes.c_int32
        self.write_file_to_dongle = self.dll.write_file_to_dongle
        self.write_file_to_dongle.argtypes = (
            ctypes.c_char_p, ctypes.c_void_p, ctypes.c_int32, ctypes.c_char_p, ctypes.c_char_p,
            ctypes.c_int32, ctypes.c_uint32)
        self.write_file_to_dongle.restype = ctypes.c_int32

    @staticmethod
    def _buffer(record):
        # The record's bytes, in memory that stays alive for the call.
        return None if record is None else ctypes.create_string_buffer(bytes(record), len(record))

    def disk(self, name, record, length, pc_file_path, folder):
        """write_file_to_disk; returns 0 or raises KelmoraError."""
        code = self.write_file_to_disk(_narrow(name), self._buffer(record), length,
                                       _narrow(pc_file_path), _narrow(folder))
        if code != DISK_OK:
            raise KelmoraError(DISK_FUNCTION, code)
        return code

    def dongle(self, name, record, length, pc_file_path, folder, mode, open_arg):
        """write_file_to_dongle; returns 0 or raises KelmoraError."""
        code = self.write_file_to_dongle(_narrow(name), self._buffer(record), length,
                                         _narrow(pc_file_path), _narrow(folder), mode, open_arg)
        if code != DONGLE_OK:
            raise KelmoraError(DONGLE_FUNCTION, code)
        return code


def load(path=None):
    """Loads the library: by name (beside the program, or through the loader's
    search), or from `path`."""
    return Library(path)
