"""Drives the Python binding against the library and the simulated device:
both exports, their codes (and the exception's meanings), and the bytes of
every file written. Run in an empty folder, with VEDORUR_SIM_DISK set and
the library and the simulator on the loader's path.
    python3 check.py BINDINGS_PYTHON_DIR"""
import os
import sys

sys.path.insert(0, sys.argv[1])
import kelmora_vedorur as kv  # noqa: E402

TAG = bytes([0x0A, 0x0B, 0x00, 0x7F])
RECORD = TAG + bytes((i * 7 + 3) % 256 for i in range(140))
FOLLOW_UP = bytes((i * 11 + 0x0D) % 256 for i in range(128))
DISK = os.environ["VEDORUR_SIM_DISK"]


def expect_file(path, data):
    with open(path, "rb") as f:
        got = f.read()
    assert got == data, "%s holds %r, expected %r" % (path, got, data)


def expect_error(call, function, code, name, words):
    try:
        call()
    except kv.KelmoraError as error:
        assert (error.function, error.code) == (function, code), (error.function, error.code)
        assert name in error.names, error.names
        assert any(words in m for m in error.meanings), error.meanings
        assert words in str(error), str(error)
        return
    raise AssertionError("no KelmoraError for %s %d" % (function, code))


with open("record.bin", "wb") as f:
    f.write(RECORD)
with open("follow.bin", "wb") as f:
    f.write(FOLLOW_UP)
lib = kv.load()

# The disk export: the folder is created, the payload written.
assert lib.disk("py", RECORD, 144, "record.bin", "out/") == kv.DISK_OK
expect_file("out/py_0a0b007f_response.txt", RECORD[4:])
expect_error(lambda: lib.disk("py", RECORD, 100, "record.bin", "out/"),
             kv.DISK_FUNCTION, kv.DISK_ARGUMENTS, "DISK_ARGUMENTS", "length is not 144")
expect_error(lambda: lib.disk("py", RECORD, 144, "missing.bin", "out/"),
             kv.DISK_FUNCTION, kv.DISK_OPEN_PC_FILE, "DISK_OPEN_PC_FILE", "cannot be opened")
# The raw function, with its argtypes and restype.
assert lib.write_file_to_disk(b"raw", None, 144, b"record.bin", b"out/") == kv.DISK_ARGUMENTS

# The dongle export: a request, a response, the follow-up under the tag.
assert lib.dongle("py", RECORD, 144, "record.bin", "0:\\request\\", 2, 1) == kv.DONGLE_OK
expect_file(os.path.join(DISK, "request", "py_0a0b007f_request.txt"), RECORD[4:])
assert lib.dongle("py", RECORD, 144, "record.bin", "0:\\response\\", 1, 1) == kv.DONGLE_OK
expect_file(os.path.join(DISK, "response", "py_0a0b007f_response.txt"), RECORD[4:])
assert lib.dongle("pyf", FOLLOW_UP, 128, "follow.bin", "0:\\request\\", 0, 1) == kv.DONGLE_OK
expect_file(os.path.join(DISK, "request", "pyf_0a0b007f_request.txt"), FOLLOW_UP)
# open_arg (a uint32_t) reaches the device whole.
assert lib.dongle("pyu", RECORD, 144, "record.bin", "0:\\request\\", 2, 0xFFFFFFFF) == 0

expect_error(lambda: lib.dongle("py", RECORD, 144, "record.bin", "0:\\request\\", 2, 0),
             kv.DONGLE_FUNCTION, kv.DONGLE_ARGUMENTS, "DONGLE_ARGUMENTS", "open_arg is 0")
# -4 has two meanings in the dongle export: the exception carries both.
expect_error(lambda: lib.dongle("py", bytes(144), 144, "record.bin", "0:\\request\\", 2, 1),
             kv.DONGLE_FUNCTION, kv.DONGLE_RECORD_MISMATCH, "DONGLE_OPEN_DISK", "differ")
os.environ["VEDORUR_SIM_FAIL"] = "write"
expect_error(lambda: lib.dongle("pyw", RECORD, 144, "record.bin", "0:\\request\\", 2, 1),
             kv.DONGLE_FUNCTION, kv.DONGLE_WRITE_FILE, "DONGLE_WRITE_FILE", "SHWriteFile")
del os.environ["VEDORUR_SIM_FAIL"]
print("python binding: all checks passed")
