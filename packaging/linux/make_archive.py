"""Writes the Linux archive from its staging folder, byte for byte the same
for the same files and time stamp.

    python3 make_archive.py --stage DIR --top NAME --out NAME.tar.gz --epoch SECONDS

Every file and folder below DIR goes under NAME/, in sorted order, as a
plain ustar entry: mtime SECONDS, owner and group 0 without names, mode
0755 for folders and for files that anyone may run, 0644 for the rest.
Links and other kinds of file are refused. The gzip header carries no file
name and time 0.
"""

import argparse
import gzip
import io
import os
import stat
import sys
import tarfile


def entries(stage):
    """(path below the stage with '/' separators, full path) of everything in
    it, parents before their contents, in sorted order."""
    found = []
    for folder, subfolders, files in os.walk(stage):
        for name in subfolders + files:
            full = os.path.join(folder, name)
            found.append((os.path.relpath(full, stage).replace(os.sep, "/"), full))
    return sorted(found, key=lambda entry: entry[0].split("/"))


def tar_info(name, full, epoch):
    status = os.lstat(full)
    info = tarfile.TarInfo(name)
    info.mtime = epoch
    info.uid = info.gid = 0
    info.uname = info.gname = ""
    if stat.S_ISDIR(status.st_mode):
        info.type = tarfile.DIRTYPE
        info.mode = 0o755
    elif stat.S_ISREG(status.st_mode):
        info.size = status.st_size
        info.mode = 0o755 if status.st_mode & stat.S_IXOTH else 0o644
    else:
        raise ValueError("%s is neither a file nor a folder" % full)
    return info


def write_archive(stage, top, out, epoch):
    tar_bytes = io.BytesIO()
    with tarfile.open(fileobj=tar_bytes, mode="w", format=tarfile.USTAR_FORMAT) as archive:
        archive.addfile(tar_info(top, stage, epoch))
        for name, full in entries(stage):
            info = tar_info(top + "/" + name, full, epoch)
            if info.isdir():
                archive.addfile(info)
            else:
                with open(full, "rb") as data:
                    archive.addfile(info, data)
    with open(out + ".part", "wb") as raw:
        with gzip.GzipFile(filename="", mode="wb", fileobj=raw, compresslevel=9, mtime=0) as packed:
            packed.write(tar_bytes.getvalue())
    os.replace(out + ".part", out)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--stage", required=True)
    parser.add_argument("--top", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--epoch", required=True, type=int)
    args = parser.parse_args()
    write_archive(args.stage, args.top, args.out, args.epoch)
    return 0


if __name__ == "__main__":
    sys.exit(main())
