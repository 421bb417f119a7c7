#!/usr/bin/env python3
"""Makes the package's Python wheels from the files of the unpacked zip (and
of the Linux archive, where the package step made one beside it):

    kelmora_vedorur-FILE_VERSION-py3-none-win32.whl         the 32-bit DLL
    kelmora_vedorur-FILE_VERSION-py3-none-win_amd64.whl     the 64-bit DLL and its helper
    kelmora_vedorur-FILE_VERSION-py3-none-linux_x86_64.whl  the shared library

Each holds the importable package kelmora_vedorur/, whose __init__.py is the
archive's bindings/python/kelmora_vedorur.py, with the library beside it,
where the binding loads it from by full path, and the dist-info folder: the
licence files, METADATA (its description the binding's README), WHEEL and
RECORD. The wheels are versioned by the file version, so that each release
upgrades the one before; the bytes depend only on the archives and the epoch.

    make-wheels.py --root UNPACKED_ZIP_ROOT --out FOLDER --version VERSION
                   --file-version FILE_VERSION --epoch SOURCE_DATE_EPOCH
                   [--linux-archive TAR.GZ]   (the linux_x86_64 wheel, when it is there)
"""
import argparse
import base64
import collections
import hashlib
import os
import re
import sys
import tarfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "common"))
from deterministic_zip import write_zip  # noqa: E402

PACKAGE = "kelmora_vedorur"
BINDING = "bindings/python/kelmora_vedorur.py"
README = "bindings/python/README.md"
ZIP = "zip"
LINUX = "linux"
# The licence files of each archive, copied into the dist-info folder:
# (name, whether the archive must hold it). The Windows binaries carry
# third-party runtime code, whose terms THIRD-PARTY.txt gives.
ZIP_LICENCES = (("LICENSE.txt", True), ("THIRD-PARTY.txt", True))
LINUX_LICENCES = (("LICENSE.txt", True), ("THIRD-PARTY.txt", False))

# One row per wheel: its platform tag, the archive its files come from, the
# files of its package folder beside __init__.py (name there, path in the
# archive), and its licence files.
Wheel = collections.namedtuple("Wheel", "tag archive files licences")
WHEELS = (
    Wheel("win32", ZIP, (("kelmora_vedorur.dll", "bin/kelmora_vedorur.dll"),), ZIP_LICENCES),
    Wheel("win_amd64", ZIP, (("kelmora_vedorur.dll", "bin64/kelmora_vedorur.dll"),
                             ("kelmora_vedorur32.exe", "bin64/kelmora_vedorur32.exe")),
          ZIP_LICENCES),
    Wheel("linux_x86_64", LINUX, (("libkelmora_vedorur.so", "lib/libkelmora_vedorur.so"),),
          LINUX_LICENCES),
)


class Folder:
    """The files of the unpacked zip."""

    def __init__(self, root):
        self.root = root

    def read(self, path, required=True):
        full = os.path.join(self.root, *path.split("/"))
        if not required and not os.path.isfile(full):
            return None
        with open(full, "rb") as f:
            return f.read()


class TarArchive:
    """The files of a .tar.gz below its top folder; a link is read as the
    file it names (a wheel holds no links)."""

    def __init__(self, path):
        self.tar = tarfile.open(path, "r:gz")
        self.top = os.path.basename(path)[:-len(".tar.gz")]

    def read(self, path, required=True):
        try:
            member = self.tar.getmember(self.top + "/" + path)
        except KeyError:
            if required:
                raise FileNotFoundError("%s/%s is not in the Linux archive" % (self.top, path))
            return None
        data = self.tar.extractfile(member)  # follows links inside the archive
        if data is None:
            raise ValueError("%s/%s is not a file" % (self.top, path))
        return data.read()


def record_hash(data):
    digest = hashlib.sha256(data).digest()
    return "sha256=" + base64.urlsafe_b64encode(digest).rstrip(b"=").decode("ascii")


def summary(binding):
    """The first line of the binding's docstring."""
    match = re.match(rb'\s*"""(.+)', binding)
    if not match:
        raise ValueError("%s has no docstring to take the summary from" % BINDING)
    return match.group(1).decode("utf-8").strip()


def requires_python(readme):
    """The oldest Python the binding's README names ("Python 3.6 and later")."""
    match = re.search(rb"Python\s+(\d+\.\d+)\s+and\s+later", readme)
    if not match:
        raise ValueError("%s names no oldest Python (\"Python 3.N and later\")" % README)
    return ">=" + match.group(1).decode("ascii")


def licence_name(licence):
    """The licence's name: the first line of LICENSE.txt ("MIT License")."""
    first = licence.decode("utf-8").lstrip().splitlines()[0].strip()
    return re.sub(r"\s+License$", "", first)


def metadata(file_version, binding, readme, licence):
    lines = [
        "Metadata-Version: 2.1",
        "Name: " + PACKAGE,
        "Version: " + file_version,
        "Summary: " + summary(binding),
        "License: " + licence_name(licence),
        "Requires-Python: " + requires_python(readme),
        "Description-Content-Type: text/markdown",
    ]
    return ("\n".join(lines) + "\n\n").encode("utf-8") + readme


def wheel_file(file_version, tag):
    lines = [
        "Wheel-Version: 1.0",
        "Generator: %s make-wheels.py %s" % (PACKAGE, file_version),
        "Root-Is-Purelib: false",
        "Tag: py3-none-" + tag,
    ]
    return ("\n".join(lines) + "\n").encode("utf-8")


def wheel_name(file_version, tag):
    return "%s-%s-py3-none-%s.whl" % (PACKAGE, file_version, tag)


def make_wheel(wheel, source, out, file_version, epoch):
    """Writes one wheel into `out`; returns its path."""
    dist_info = "%s-%s.dist-info" % (PACKAGE, file_version)
    binding = source.read(BINDING)
    readme = source.read(README)
    entries = [(PACKAGE + "/__init__.py", binding)]
    for name, path in wheel.files:
        entries.append((PACKAGE + "/" + name, source.read(path)))
    licence = None
    for name, required in wheel.licences:
        data = source.read(name, required)
        if data is not None:
            entries.append((dist_info + "/" + name, data))
            licence = licence or data
    entries.append((dist_info + "/METADATA", metadata(file_version, binding, readme, licence)))
    entries.append((dist_info + "/WHEEL", wheel_file(file_version, wheel.tag)))
    record = "".join("%s,%s,%d\n" % (name, record_hash(data), len(data))
                     for name, data in entries)
    record += dist_info + "/RECORD,,\n"
    entries.append((dist_info + "/RECORD", record.encode("utf-8")))
    path = os.path.join(out, wheel_name(file_version, wheel.tag))
    write_zip(path, entries, epoch)
    return path


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("--file-version", required=True)
    parser.add_argument("--epoch", required=True, type=int)
    parser.add_argument("--linux-archive", help="the Linux archive, read when it is there")
    args = parser.parse_args()
    epoch = args.epoch
    sources = {ZIP: Folder(args.root)}
    if args.linux_archive and os.path.isfile(args.linux_archive):
        sources[LINUX] = TarArchive(args.linux_archive)
    for wheel in WHEELS:
        if wheel.archive in sources:
            print("made " + make_wheel(wheel, sources[wheel.archive], args.out,
                                       args.file_version, epoch))
    return 0


if __name__ == "__main__":
    sys.exit(main())
