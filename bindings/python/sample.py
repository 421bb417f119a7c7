"""A host in Python: writes a transfer record to a folder on the PC, sends
it to the dongle as a request and its follow-up record after it, and says
what a failure means.

    python sample.py [OPEN_ARG]

Run it in an empty folder; kelmora_vedorur.py stands beside this file, and
load() finds the DLL beside that (x86\\ or x64\\, see README.md). OPEN_ARG is
the value your dongle is opened with (default 1). Without a dongle, put the
simulated VEDorur.dll (the zip's tools\\ folder) beside the DLL and set
VEDORUR_SIM_DISK to a folder: the dongle's files land there.
"""
import os
import sys

import kelmora_vedorur as kv


def main():
    open_arg = int(sys.argv[1]) if len(sys.argv) > 1 else 1
    # A transfer record: a 4-byte tag (0a 0b 00 7f names the files), then
    # 140 bytes of payload. The PC file holds the same bytes.
    record = bytes([0x0A, 0x0B, 0x00, 0x7F]) + bytes(range(140))
    follow_up = bytes(range(128, 256))
    with open("record.bin", "wb") as f:
        f.write(record)
    with open("follow-up.bin", "wb") as f:
        f.write(follow_up)

    lib = kv.load()
    print("sample: loaded", lib.path)
    try:
        # The folder is a prefix of the file name: it ends with a separator.
        lib.disk("sample", record, 144, "record.bin", "out" + os.sep)
        print("sample: wrote", os.path.join("out", "sample_0a0b007f_response.txt"))
        lib.dongle("sample", record, 144, "record.bin", "0:\\request\\", 2, open_arg)
        lib.dongle("sample-follow", follow_up, 128, "follow-up.bin", "0:\\request\\", 0,
                   open_arg)
        print("sample: sent the record and its follow-up to the dongle's 0:\\request\\")
    except kv.KelmoraError as error:
        # For example: write_file_to_dongle returned -10 in mode 2: the device
        # library VEDorur is not found, ...; or the file on the virtual disk ...
        # The line the library added to its failure log tells which.
        print("sample:", error, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
