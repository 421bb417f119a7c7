"""Drives the Python binding against the library and the simulated device:
both exports, their codes (and the exception's meanings, narrowed by the
mode), the bytes of every file written, what the wrapper refuses before a
call (short record objects, integers out of range, texts the locale's
encoding cannot hold), and the library that load() picks. Run in an
empty folder, with VEDORUR_SIM_DISK set, the library and the simulator on
the loader's path, and KELMORA_TEST_LOG naming the library's failure log.
    python3 check.py BINDINGS_PYTHON_DIR"""
import array
import locale
import os
import pathlib
import sys
import tempfile

sys.path.insert(0, sys.argv[1])
import kelmora_vedorur as kv  # noqa: E402

TAG = bytes([0x0A, 0x0B, 0x00, 0x7F])
RECORD = TAG + bytes((i * 7 + 3) % 256 for i in range(140))
FOLLOW_UP = bytes((i * 11 + 0x0D) % 256 for i in range(128))
DISK = os.environ["VEDORUR_SIM_DISK"]
LOG = os.environ["KELMORA_TEST_LOG"]
ENCODING = locale.getpreferredencoding(False)
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)


def file_holds(path, data):
    try:
        with open(path, "rb") as f:
            return f.read() == data
    except OSError:
        return False


def outcome(call):
    """The code a call returned (a KelmoraError's code), or the type of any
    other exception it raised."""
    try:
        return call()
    except kv.KelmoraError as error:
        return error.code
    except Exception as error:  # noqa: BLE001 - the type is the outcome
        return type(error)


def log_size():
    return os.path.getsize(LOG) if os.path.exists(LOG) else 0


def call(export, name, record, length, mode=2, open_arg=1, pc_file="record.bin",
         folder=None):
    if export == "disk":
        return lambda: lib.disk(name, record, length, pc_file, folder or "out/")
    return lambda: lib.dongle(name, record, length, pc_file, folder or "0:\\request\\", mode,
                              open_arg)


with open("record.bin", "wb") as f:
    f.write(RECORD)
with open("follow.bin", "wb") as f:
    f.write(FOLLOW_UP)
lib = kv.load()

# ---- main paths -------------------------------------------------------------------

check(lib.disk("py", RECORD, 144, "record.bin", "out/") == kv.DISK_OK, "disk")
check(file_holds("out/py_0a0b007f_response.txt", RECORD[4:]), "disk: the response file")
check(lib.dongle("py", RECORD, 144, "record.bin", "0:\\request\\", 2, 1) == kv.DONGLE_OK,
      "dongle, mode 2")
check(file_holds(os.path.join(DISK, "request", "py_0a0b007f_request.txt"), RECORD[4:]),
      "dongle, mode 2: the request file")
check(lib.dongle("py", RECORD, 144, "record.bin", "0:\\response\\", 1, 1) == kv.DONGLE_OK,
      "dongle, mode 1")
check(file_holds(os.path.join(DISK, "response", "py_0a0b007f_response.txt"), RECORD[4:]),
      "dongle, mode 1: the response file")
check(lib.dongle("pyf", FOLLOW_UP, 128, "follow.bin", "0:\\request\\", 0, 1) == kv.DONGLE_OK,
      "dongle, mode 0")
check(file_holds(os.path.join(DISK, "request", "pyf_0a0b007f_request.txt"), FOLLOW_UP),
      "dongle, mode 0: the follow-up request file")
# The raw function, with its argtypes and restype.
check(lib.write_file_to_disk(b"raw", None, 144, b"record.bin", b"out/") == kv.DISK_ARGUMENTS,
      "the raw disk function")

# ---- failure codes: names and meanings, narrowed by the call's mode -----------------

os.environ["VEDORUR_SIM_FAIL"] = "write"
# (call, function, code, mode, the names the exception carries)
FAILURES = [
    (call("disk", "py", RECORD, 144, pc_file="missing.bin"), kv.DISK_FUNCTION, -2, None,
     ["DISK_OPEN_PC_FILE"]),
    (call("dongle", "py", RECORD, 144, open_arg=0), kv.DONGLE_FUNCTION, -1, 2,
     ["DONGLE_ARGUMENTS", "DONGLE_NO_FILE_TABLE", "DONGLE_NO_CREATE_FILE"]),
    # A mode-2 -4 is the transfer record's mismatch or SHOpen, never the follow-up's.
    (call("dongle", "py", bytes(144), 144, mode=2), kv.DONGLE_FUNCTION, -4, 2,
     ["DONGLE_RECORD_MISMATCH", "DONGLE_OPEN_DISK"]),
    (call("dongle", "py", bytes(128), 128, mode=0, pc_file="follow.bin"), kv.DONGLE_FUNCTION,
     -4, 0, ["DONGLE_FOLLOW_UP_MISMATCH", "DONGLE_OPEN_DISK"]),
    (call("dongle", "pyw", RECORD, 144), kv.DONGLE_FUNCTION, -8, 2, ["DONGLE_WRITE_FILE"]),
]
for run, function, code, mode, expected in FAILURES:
    try:
        run()
        check(False, "%s %d: no KelmoraError" % (function, code))
    except kv.KelmoraError as error:
        check((error.function, error.code, error.mode) == (function, code, mode),
              "%s %d: the error says %s %d mode %s"
              % (function, code, error.function, error.code, error.mode))
        check(error.names == expected, "%s %d: names %s" % (function, code, error.names))
        check(error.meanings == kv.meanings(function, code, mode) and
              all(m in str(error) for m in error.meanings),
              "%s %d: meanings %s in %r" % (function, code, error.meanings, str(error)))
del os.environ["VEDORUR_SIM_FAIL"]

# describe(): the meanings in one text, narrowed where a mode is given.
by_name = {row.name: row.meaning for row in kv.CODES}
DESCRIBE = [
    (kv.DONGLE_FUNCTION, -3, 1, ["DONGLE_READ_RECORD", "DONGLE_NO_DEVICES"]),
    (kv.DONGLE_FUNCTION, -3, 0, ["DONGLE_READ_FOLLOW_UP", "DONGLE_NO_DEVICES"]),
    (kv.DONGLE_FUNCTION, -4, None,
     ["DONGLE_RECORD_MISMATCH", "DONGLE_FOLLOW_UP_MISMATCH", "DONGLE_OPEN_DISK"]),
    (kv.DONGLE_FUNCTION, -4, -7, ["DONGLE_RECORD_MISMATCH", "DONGLE_OPEN_DISK"]),
    (kv.DONGLE_FUNCTION, -10, 0, ["DONGLE_DEVICE_LOAD", "DONGLE_FILE_SIZE"]),
    # The disk export has no mode: a mode given narrows nothing.
    (kv.DISK_FUNCTION, -4, 0, ["DISK_RECORD_MISMATCH"]),
]
for function, code, mode, expected in DESCRIBE:
    text = kv.describe(function, code, mode)
    check(text == "; or ".join(by_name[name] for name in expected),
          "describe(%s, %d, %s) is %r" % (function, code, mode, text))
check(kv.describe(kv.DONGLE_FUNCTION, -42, 2) ==
      "not a result code of write_file_to_dongle in mode 2", "describe of an unknown code")

# ---- the record object: never shorter than what the library reads ------------------

halves = array.array("H")
halves.frombytes(RECORD)  # 72 items of 2 bytes: len() 72, nbytes 144
# (export, record object, length, mode, expected: ValueError or the code)
RECORDS = [
    ("disk", RECORD[:100], 144, None, ValueError),  # 44 bytes past the object
    ("disk", RECORD[:143], 144, None, ValueError),
    ("disk", RECORD[:100], 100, None, kv.DISK_ARGUMENTS),  # refused by the library, unread
    ("disk", halves, 144, None, kv.DISK_OK),  # measured in bytes, not in items
    ("disk", bytearray(RECORD) + b"more", 144, None, kv.DISK_OK),
    ("dongle", RECORD[:128], 144, 2, ValueError),
    ("dongle", RECORD[:143], 144, 1, ValueError),
    ("dongle", RECORD[:128], 128, 2, kv.DONGLE_ARGUMENTS),  # 128 outside mode 0: unread
    ("dongle", FOLLOW_UP[:127], 128, 0, ValueError),
    ("dongle", FOLLOW_UP[:127], 144, 0, ValueError),
    # Mode 0 reads 128 bytes whatever the length; 144 sent fail the size check.
    ("dongle", FOLLOW_UP, 144, 0, kv.DONGLE_FILE_SIZE),
]
before = log_size()
for export, record, length, mode, expected in RECORDS:
    if expected is ValueError:
        got = outcome(call(export, "pyr", record, length, mode=mode))
        check(got is ValueError, "%s, %d-byte object, length %d, mode %s: %s"
              % (export, memoryview(record).nbytes, length, mode, got))
check(log_size() == before, "a refused record object reached the library (it logged)")
for export, record, length, mode, expected in RECORDS:
    if expected is not ValueError:
        pc_file = "follow.bin" if mode == 0 else "record.bin"
        got = outcome(call(export, "pyr", record, length, mode=mode, pc_file=pc_file))
        check(got == expected, "%s, %d-byte object, length %d, mode %s: %s, expected %s"
              % (export, memoryview(record).nbytes, length, mode, got, expected))

# ---- integers: each within its C type ---------------------------------------------------

# (length, mode, open_arg, expected)
INTEGERS = [
    (144, 2, 2**32, ValueError),  # would become 0, and the call -1
    (144, 2, -1, ValueError),
    (2**31, 2, 1, ValueError),
    (144, 2**31, 1, ValueError),
    (144, -2**31 - 1, 1, ValueError),
    (144, 2, 1.0, TypeError),
    (144.0, 2, 1, TypeError),
    (144, -2**31, 2**32 - 1, kv.DONGLE_OK),  # the extremes themselves go through
]
for length, mode, open_arg, expected in INTEGERS:
    got = outcome(call("dongle", "pyi", RECORD, length, mode=mode, open_arg=open_arg))
    check(got == expected, "dongle, length %r, mode %r, open_arg %r: %s, expected %s"
          % (length, mode, open_arg, got, expected))
check(outcome(call("disk", "pyi", RECORD, 2**32 + 144)) is ValueError, "disk, length 2**32+144")

# ---- texts: str and os.PathLike encoded alike, strictly --------------------------------

stem = "日本"  # held by UTF-8 and Shift_JIS alike
response = stem.encode(ENCODING) + b"_0a0b007f_response.txt"
record_name = "記録.bin"
with open(record_name.encode(ENCODING), "wb") as f:
    f.write(RECORD)
for text in (lambda t: t, pathlib.PurePath):
    check(lib.disk(text(stem), RECORD, 144, text(record_name), "texts/") == kv.DISK_OK,
          "disk, a %s name in %s" % (type(text(stem)).__name__, ENCODING))
check(os.listdir(b"texts") == [response], "texts/ holds %s" % os.listdir(b"texts"))
# A PathLike folder names the folder itself: the prefix gets its separator.
check(lib.disk("pyp", RECORD, 144, pathlib.Path("record.bin"), pathlib.Path("folder")) == 0 and
      file_holds("folder/pyp_0a0b007f_response.txt", RECORD[4:]), "disk, a Path as the folder")

unmappable = next(c for c in ("é", "\udcff") if not c.encode(ENCODING, "ignore"))
before = log_size()
# (name, pc_file_path, expected)
TEXTS = [
    ("py" + unmappable, "record.bin", ValueError),  # never a look-alike or a dropped byte
    (pathlib.PurePath("py" + unmappable), "record.bin", ValueError),
    ("py", pathlib.Path("rec" + unmappable + ".bin"), ValueError),
    ("py\0x", "record.bin", ValueError),  # the library would read "py"
    (b"py\0x", "record.bin", ValueError),
    (7, "record.bin", TypeError),
]
for name, pc_file, expected in TEXTS:
    got = outcome(call("disk", name, RECORD, 144, pc_file=pc_file))
    check(got is expected, "disk, name %r, PC file %r: %s" % (name, pc_file, got))
check(log_size() == before, "a refused text reached the library (it logged)")

# ---- the library load() takes ----------------------------------------------------------

# (files in the binding's folder, platform, pointer size, the one chosen:
# a path in that folder, or the bare name for the loader's search)
DLL = "kelmora_vedorur.dll"
SO = "libkelmora_vedorur.so"
CHOICES = [
    (["x64/" + DLL, "x86/" + DLL, DLL], "win32", 64, "x64/" + DLL),
    (["x64/" + DLL, "x86/" + DLL, DLL], "win32", 32, "x86/" + DLL),
    (["x86/" + DLL, DLL], "win32", 64, DLL),  # a 64-bit process never takes the 32-bit DLL
    (["x64/" + DLL], "win32", 32, None),
    ([], "win32", 64, None),
    ([SO], "linux", 64, SO),  # a wheel's package folder
    ([], "linux", 64, "bare"),
    (["x64/" + DLL, DLL], "linux", 64, "bare"),
]
for present, platform, bits, expected in CHOICES:
    with tempfile.TemporaryDirectory() as folder:
        for name in present:
            os.makedirs(os.path.dirname(os.path.join(folder, name)), exist_ok=True)
            open(os.path.join(folder, name), "wb").close()
        try:
            got = kv._default_library(platform, bits, folder)
        except FileNotFoundError:
            got = None
        if expected == "bare":
            want = SO
        else:
            want = expected and os.path.normpath(os.path.join(folder, expected))
        check(got == want, "load() on %s with %s, %d-bit: %s, expected %s"
              % (platform, present, bits, got, want))

if failures:
    print("python binding (%s):\n  %s" % (ENCODING, "\n  ".join(failures)), file=sys.stderr)
    sys.exit(1)
print("python binding (%s): all checks passed" % ENCODING)
