"""Python 3 (ctypes) declarations of kelmora_vedorur.dll.

    import kelmora_vedorur as kv
    lib = kv.load()                      # or kv.load(r"C:\\app\\kelmora_vedorur.dll")
    record = open("record.bin", "rb").read()
    lib.disk("dev1", record, 144, "record.bin", "C:\\out\\")   # raises KelmoraError

The library is loaded with ctypes.CDLL: both functions are __cdecl (never
ctypes.WinDLL, which is __stdcall). On Windows, load() picks the DLL that
fits the Python's own pointer size: x64\\kelmora_vedorur.dll (the 64-bit DLL,
with its helper kelmora_vedorur32.exe beside it) or x86\\kelmora_vedorur.dll
in this file's folder, else kelmora_vedorur.dll beside this file; always by
full path. Elsewhere it loads libkelmora_vedorur.so beside this file by full
path (a wheel's package folder), else through the loader's search.

Before each call the wrapper refuses, with ValueError or TypeError, what
the library would misread: a record object shorter than the bytes the
library reads for that length and mode (measured as
memoryview(record).nbytes), an integer outside its C type, a text with a
NUL or with a character that the ANSI code page (Windows; the locale's
encoding elsewhere) cannot hold. str and os.PathLike texts are encoded the
same way, strictly; bytes pass unchanged. A failure code raises
KelmoraError with the code's names and meanings, narrowed by the mode.
The raw functions, with argtypes and restype set, are
lib.write_file_to_disk and lib.write_file_to_dongle.
"""
import collections
import ctypes
import locale
import operator
import os
import struct
import sys

# The dongle modes a code's meaning can happen in (Code.modes).
ANY_MODE = "any"
ONLY_MODE_0 = "0"
NOT_MODE_0 = "other than 0"

Code = collections.namedtuple("Code", "function code name meaning modes")

# BEGIN generated from src/diag/failures.h by docs/generate (do not edit)
DISK_OK = 0
DISK_ARGUMENTS = -1
DISK_OPEN_PC_FILE = -2
DISK_READ_PC_FILE = -3
DISK_RECORD_MISMATCH = -4
DISK_OPEN_OUTPUT = -5
DISK_WRITE_OUTPUT = -6
# -11 is also DISK_HELPER_ENDED; use this name as the label for -11 (describe() tells the
# meanings apart).
DISK_HELPER_START = -11
# Equals DISK_HELPER_START; use DISK_HELPER_START as the label (describe() tells the meanings
# apart).
DISK_HELPER_ENDED = -11
DONGLE_OK = 0
# -1 is also DONGLE_NO_FILE_TABLE and DONGLE_NO_CREATE_FILE; use this name as the label for -1
# (describe() tells the meanings apart).
DONGLE_ARGUMENTS = -1
DONGLE_OPEN_PC_FILE = -2
# -3 is also DONGLE_READ_FOLLOW_UP and DONGLE_NO_DEVICES; use this name as the label for -3
# (describe() tells the meanings apart).
DONGLE_READ_RECORD = -3
# -4 is also DONGLE_FOLLOW_UP_MISMATCH and DONGLE_OPEN_DISK; use this name as the label for -4
# (describe() tells the meanings apart).
DONGLE_RECORD_MISMATCH = -4
# Equals DONGLE_READ_RECORD; use DONGLE_READ_RECORD as the label (describe() tells the meanings
# apart).
DONGLE_READ_FOLLOW_UP = -3
# Equals DONGLE_RECORD_MISMATCH; use DONGLE_RECORD_MISMATCH as the label (describe() tells the
# meanings apart).
DONGLE_FOLLOW_UP_MISMATCH = -4
# -10 is also DONGLE_FILE_SIZE; use this name as the label for -10 (describe() tells the meanings
# apart).
DONGLE_DEVICE_LOAD = -10
# Equals DONGLE_ARGUMENTS; use DONGLE_ARGUMENTS as the label (describe() tells the meanings
# apart).
DONGLE_NO_FILE_TABLE = -1
DONGLE_DEVICE_INIT = -9
# Equals DONGLE_READ_RECORD; use DONGLE_READ_RECORD as the label (describe() tells the meanings
# apart).
DONGLE_NO_DEVICES = -3
# Equals DONGLE_RECORD_MISMATCH; use DONGLE_RECORD_MISMATCH as the label (describe() tells the
# meanings apart).
DONGLE_OPEN_DISK = -4
# Equals DONGLE_ARGUMENTS; use DONGLE_ARGUMENTS as the label (describe() tells the meanings
# apart).
DONGLE_NO_CREATE_FILE = -1
DONGLE_CREATE_FILE = -6
DONGLE_WRITE_FILE = -8
# Equals DONGLE_DEVICE_LOAD; use DONGLE_DEVICE_LOAD as the label (describe() tells the meanings
# apart).
DONGLE_FILE_SIZE = -10
DONGLE_CLOSE_FILE = -7
DONGLE_CLOSE_DISK = -5
# -11 is also DONGLE_HELPER_ENDED; use this name as the label for -11 (describe() tells the
# meanings apart).
DONGLE_HELPER_START = -11
# Equals DONGLE_HELPER_START; use DONGLE_HELPER_START as the label (describe() tells the meanings
# apart).
DONGLE_HELPER_ENDED = -11

# Every code of each export: function, code, name, meaning, and the modes
# it can happen in.
CODES = (
    Code("write_file_to_disk", 0, "DISK_OK",
         "success",
         ANY_MODE),
    Code("write_file_to_disk", -1, "DISK_ARGUMENTS",
         "an argument is null, length is not 144, or the output name would exceed 255 characters",
         ANY_MODE),
    Code("write_file_to_disk", -2, "DISK_OPEN_PC_FILE",
         "the PC file cannot be opened for reading",
         ANY_MODE),
    Code("write_file_to_disk", -3, "DISK_READ_PC_FILE",
         "the PC file holds fewer than 144 bytes",
         ANY_MODE),
    Code("write_file_to_disk", -4, "DISK_RECORD_MISMATCH",
         "the PC file's first 144 bytes differ from the caller's buffer",
         ANY_MODE),
    Code("write_file_to_disk", -5, "DISK_OPEN_OUTPUT",
         "the response file cannot be created in the output folder",
         ANY_MODE),
    Code("write_file_to_disk", -6, "DISK_WRITE_OUTPUT",
         "the 140 payload bytes did not all reach the response file (for example a full disk)",
         ANY_MODE),
    Code("write_file_to_disk", -11, "DISK_HELPER_START",
         "64-bit DLL only: its helper kelmora_vedorur32.exe could not be started or reached (missing beside the DLL, or the system refused)",
         ANY_MODE),
    Code("write_file_to_disk", -11, "DISK_HELPER_ENDED",
         "64-bit DLL only: its helper kelmora_vedorur32.exe ended before it answered (the record may or may not have been written)",
         ANY_MODE),
    Code("write_file_to_dongle", 0, "DONGLE_OK",
         "success",
         ANY_MODE),
    Code("write_file_to_dongle", -1, "DONGLE_ARGUMENTS",
         "an argument is null, open_arg is 0, length is neither 144 nor 128, length is 128 outside mode 0, or the device path would exceed 255 characters",
         ANY_MODE),
    Code("write_file_to_dongle", -2, "DONGLE_OPEN_PC_FILE",
         "the PC file cannot be opened for reading",
         ANY_MODE),
    Code("write_file_to_dongle", -3, "DONGLE_READ_RECORD",
         "the PC file holds fewer than 144 bytes (modes other than 0)",
         NOT_MODE_0),
    Code("write_file_to_dongle", -4, "DONGLE_RECORD_MISMATCH",
         "the PC file's first 144 bytes differ from the caller's buffer (modes other than 0)",
         NOT_MODE_0),
    Code("write_file_to_dongle", -3, "DONGLE_READ_FOLLOW_UP",
         "the PC file holds fewer than 128 bytes (mode 0)",
         ONLY_MODE_0),
    Code("write_file_to_dongle", -4, "DONGLE_FOLLOW_UP_MISMATCH",
         "the PC file's first 128 bytes differ from the caller's buffer (mode 0)",
         ONLY_MODE_0),
    Code("write_file_to_dongle", -10, "DONGLE_DEVICE_LOAD",
         "the device library VEDorur is not found, or it has no DllGetClassObject",
         ANY_MODE),
    Code("write_file_to_dongle", -1, "DONGLE_NO_FILE_TABLE",
         "the device library supplies no file operations (table 5)",
         ANY_MODE),
    Code("write_file_to_dongle", -9, "DONGLE_DEVICE_INIT",
         "the device library could not start a connection (SHInit failed or is missing)",
         ANY_MODE),
    Code("write_file_to_dongle", -3, "DONGLE_NO_DEVICES",
         "no dongle was found (SHEnumDevices)",
         ANY_MODE),
    Code("write_file_to_dongle", -4, "DONGLE_OPEN_DISK",
         "the dongle's virtual disk could not be opened with open_arg (SHOpen)",
         ANY_MODE),
    Code("write_file_to_dongle", -1, "DONGLE_NO_CREATE_FILE",
         "the device library's file operations have no SHCreateFile",
         ANY_MODE),
    Code("write_file_to_dongle", -6, "DONGLE_CREATE_FILE",
         "the file could not be created on the virtual disk (SHCreateFile)",
         ANY_MODE),
    Code("write_file_to_dongle", -8, "DONGLE_WRITE_FILE",
         "the bytes could not be written to the file on the virtual disk (SHWriteFile)",
         ANY_MODE),
    Code("write_file_to_dongle", -10, "DONGLE_FILE_SIZE",
         "the file on the virtual disk does not measure the bytes sent (128 or 140)",
         ANY_MODE),
    Code("write_file_to_dongle", -7, "DONGLE_CLOSE_FILE",
         "the file on the virtual disk could not be closed (SHCloseHandle)",
         ANY_MODE),
    Code("write_file_to_dongle", -5, "DONGLE_CLOSE_DISK",
         "the virtual disk could not be closed (SHClose)",
         ANY_MODE),
    Code("write_file_to_dongle", -11, "DONGLE_HELPER_START",
         "64-bit DLL only: its helper kelmora_vedorur32.exe could not be started or reached (missing beside the DLL, or the system refused)",
         ANY_MODE),
    Code("write_file_to_dongle", -11, "DONGLE_HELPER_ENDED",
         "64-bit DLL only: its helper kelmora_vedorur32.exe ended before it answered (the record may or may not have been written)",
         ANY_MODE),
)
# END generated

DISK_FUNCTION = "write_file_to_disk"
DONGLE_FUNCTION = "write_file_to_dongle"

# The bytes of the record object that the library reads: the transfer
# record of a disk write and of a dongle write in a mode other than 0, the
# follow-up record in mode 0. Other lengths are refused by the library with
# -1 before it reads the buffer (and 128 outside mode 0 too).
TRANSFER_RECORD_SIZE = 144
FOLLOW_UP_RECORD_SIZE = 128


def _in_modes(modes, mode):
    if mode is None or modes == ANY_MODE:
        return True
    return (mode == 0) == (modes == ONLY_MODE_0)


def _codes(function, code, mode):
    return [row for row in CODES
            if row.function == function and row.code == code and _in_modes(row.modes, mode)]


def meanings(function, code, mode=None):
    """The causes of `code` in `function`: one, or several where one value
    has several meanings (the failure log's line tells which). With the
    dongle mode of the call, only those that can happen in that mode."""
    return [row.meaning for row in _codes(function, code, mode)]


def names(function, code, mode=None):
    """The header's names of `code` in `function`, without KELMORA_,
    narrowed by `mode` as meanings() is."""
    return [row.name for row in _codes(function, code, mode)]


def describe(function, code, mode=None):
    """What `code` of `function` means, in one text: its meanings joined by
    "; or ", only those that can happen in `mode` when it is given (a -4 of a
    mode-2 call is never a follow-up record's mismatch)."""
    text = "; or ".join(meanings(function, code, mode))
    if text:
        return text
    return "not a result code of " + function + ("" if mode is None else " in mode %d" % mode)


class KelmoraError(Exception):
    """A call that returned a failure code: .function, .code, .mode (None
    for the disk export), and .names and .meanings narrowed by the mode."""

    def __init__(self, function, code, mode=None):
        self.function = function
        self.code = code
        self.mode = mode
        self.names = names(function, code, mode)
        self.meanings = meanings(function, code, mode)
        where = "" if mode is None else " in mode %d" % mode
        super().__init__("%s returned %d%s: %s" % (function, code, where,
                                                  describe(function, code, mode)))


def _encoding():
    # The library takes narrow texts in the ANSI code page on Windows and in
    # the locale's encoding elsewhere.
    return "mbcs" if sys.platform == "win32" else locale.getpreferredencoding(False)


def _narrow(argument, text, folder_separator=None):
    """`text` as the bytes the library reads: bytes unchanged, str and
    os.PathLike encoded strictly (a character that the code page cannot hold
    is an error, never a look-alike). A PathLike folder names the folder
    itself, so it gets the separator that the library's prefix needs."""
    if text is None:
        return None
    if isinstance(text, os.PathLike):
        path = os.fspath(text)
        if folder_separator and not isinstance(path, bytes) and not path.endswith(("/", "\\")):
            path += folder_separator
        text = path
    if isinstance(text, str):
        encoding = _encoding()
        try:
            text = text.encode(encoding, "strict")
        except UnicodeEncodeError as error:
            raise ValueError("%s: %r cannot be written in the code page %s (%s)"
                             % (argument, text, encoding, error.reason)) from error
    elif not isinstance(text, (bytes, bytearray)):
        raise TypeError("%s must be str, bytes or os.PathLike, not %s"
                        % (argument, type(text).__name__))
    if b"\0" in text:
        raise ValueError("%s holds a NUL character: the library would read only the text "
                         "before it" % argument)
    return bytes(text)


def _integer(argument, value, low, high):
    value = operator.index(value)  # TypeError for float, str, None
    if not low <= value <= high:
        raise ValueError("%s is %d, outside %d..%d" % (argument, value, low, high))
    return value


def _int32(argument, value):
    return _integer(argument, value, -2**31, 2**31 - 1)


def _read_size(length, mode):
    """The bytes of the record that the library reads for `length` in `mode`
    (None for the disk export); 0 where it refuses the length unread."""
    if mode is None:
        return TRANSFER_RECORD_SIZE if length == TRANSFER_RECORD_SIZE else 0
    if mode == 0 and length in (TRANSFER_RECORD_SIZE, FOLLOW_UP_RECORD_SIZE):
        return FOLLOW_UP_RECORD_SIZE
    return TRANSFER_RECORD_SIZE if length == TRANSFER_RECORD_SIZE else 0


def _record(record, length, mode):
    """The record's bytes, in memory that lives for the call; ValueError when
    the object is shorter than what the library reads."""
    if record is None:
        return None  # the library refuses it with -1
    view = memoryview(record)  # TypeError for an object without a buffer
    needed = _read_size(length, mode)
    if view.nbytes < needed:
        raise ValueError("record holds %d bytes; with length %d%s the library reads %d"
                         % (view.nbytes, length, "" if mode is None else " in mode %d" % mode,
                            needed))
    data = view.tobytes()
    return ctypes.create_string_buffer(data, len(data))


def _default_library(platform=None, pointer_bits=None, folder=None):
    """The library load() takes without a path. On Windows the full path of
    the DLL for this process's pointer size in x64\\ or x86\\ beside this file,
    else of kelmora_vedorur.dll beside it (a Windows Python 3.8 and later
    never searches the script's folder for a bare name). Elsewhere the full
    path of libkelmora_vedorur.so beside this file, else the bare name, for
    the loader's search."""
    platform = sys.platform if platform is None else platform
    folder = os.path.dirname(os.path.abspath(__file__)) if folder is None else folder
    if platform != "win32":
        beside = os.path.join(folder, "libkelmora_vedorur.so")
        return beside if os.path.isfile(beside) else "libkelmora_vedorur.so"
    bits = struct.calcsize("P") * 8 if pointer_bits is None else pointer_bits
    candidates = (os.path.join(folder, "x64" if bits == 64 else "x86", "kelmora_vedorur.dll"),
                  os.path.join(folder, "kelmora_vedorur.dll"))
    for candidate in candidates:
        if os.path.isfile(candidate):
            return candidate
    raise FileNotFoundError("no kelmora_vedorur.dll for a %d-bit process: neither %s nor %s "
                            "exists (or pass its path to load())" % ((bits,) + candidates))


class Library:
    """The loaded library. disk() and dongle() raise KelmoraError on failure."""

    def __init__(self, path=None):
        self.path = _default_library() if path is None else os.fspath(path)
        self.dll = ctypes.CDLL(self.path)
        self.write_file_to_disk = self.dll.write_file_to_disk
        self.write_file_to_disk.argtypes = (
            ctypes.c_char_p, ctypes.c_void_p, ctypes.c_int32, ctypes.c_char_p, ctypes.c_char_p)
        self.write_file_to_disk.restype = ctypes.c_int32
        self.write_file_to_dongle = self.dll.write_file_to_dongle
        self.write_file_to_dongle.argtypes = (
            ctypes.c_char_p, ctypes.c_void_p, ctypes.c_int32, ctypes.c_char_p, ctypes.c_char_p,
            ctypes.c_int32, ctypes.c_uint32)
        self.write_file_to_dongle.restype = ctypes.c_int32

    def disk(self, name, record, length, pc_file_path, folder):
        """write_file_to_disk; returns 0 or raises KelmoraError."""
        length = _int32("length", length)
        code = self.write_file_to_disk(
            _narrow("name", name), _record(record, length, None), length,
            _narrow("pc_file_path", pc_file_path), _narrow("folder", folder, os.sep))
        if code != DISK_OK:
            raise KelmoraError(DISK_FUNCTION, code)
        return code

    def dongle(self, name, record, length, pc_file_path, folder, mode, open_arg):
        """write_file_to_dongle; returns 0 or raises KelmoraError."""
        length = _int32("length", length)
        mode = _int32("mode", mode)
        open_arg = _integer("open_arg", open_arg, 0, 2**32 - 1)
        code = self.write_file_to_dongle(
            _narrow("name", name), _record(record, length, mode), length,
            _narrow("pc_file_path", pc_file_path), _narrow("folder", folder, "\\"), mode,
            open_arg)
        if code != DONGLE_OK:
            raise KelmoraError(DONGLE_FUNCTION, code, mode)
        return code


def load(path=None):
    """Loads the library from `path`, or without one as _default_library()
    says: on Windows by full path, x64\\ or x86\\ by this process's pointer
    size; elsewhere the one beside this file first."""
    return Library(path)
