"""Checks the package's Python wheels against the zip they were made from:
each holds exactly the files packaging/python/make-wheels.py names, with the
archive's bytes, a RECORD that lists every file with its hash and size and
nothing more, and the metadata pip reads; pip installs it for its platform
into a folder of its own, where the binding's own choice of library, made
as a Python of that platform makes it, finds the library of the right
machine (the 64-bit DLL with its helper beside it); no file names a path of
the build machine. The linux_x86_64 wheel is checked from the Linux archive
beside the zip.

    python3 python_wheels.py --dist DIST --zip ZIP --linux-archive TAR.GZ
                             --work WORK --source-dir DIR
                             --version VERSION --file-version FILE_VERSION
                             --build-path PATH [--build-path PATH...]
"""
import argparse
import base64
import csv
import hashlib
import importlib.util
import io
import json
import os
import shutil
import struct
import subprocess
import sys
import zipfile

# What a Python that installs a wheel of each tag is: its sys.platform, its
# pointer size, and the machine of the library it can load.
PE_I386 = "PE i386"
PE_AMD64 = "PE x86-64"
ELF_X86_64 = "ELF x86-64"
PROCESSES = {
    "win32": ("win32", 32, PE_I386),
    "win_amd64": ("win32", 64, PE_AMD64),
    "linux_x86_64": ("linux", 64, ELF_X86_64),
}
HELPER = "kelmora_vedorur32.exe"  # the 64-bit DLL's helper, always beside it

failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
    return ok


def load_maker(source_dir):
    path = os.path.join(source_dir, "packaging", "python", "make-wheels.py")
    spec = importlib.util.spec_from_file_location("make_wheels", path)
    maker = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(maker)
    return maker


def machine(data):
    """The machine a module's header names."""
    if data[:4] == b"\x7fELF":
        return ELF_X86_64 if struct.unpack_from("<H", data, 18)[0] == 62 else "ELF other"
    if data[:2] == b"MZ":
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        if data[pe:pe + 4] == b"PE\0\0":
            kind = struct.unpack_from("<H", data, pe + 4)[0]
            return {0x14C: PE_I386, 0x8664: PE_AMD64}.get(kind, "PE other")
    return "not a module"


def record_hash(data):
    digest = hashlib.sha256(data).digest()
    return "sha256=" + base64.urlsafe_b64encode(digest).rstrip(b"=").decode("ascii")


def headers(text):
    """The header fields of METADATA or WHEEL, and the body after them."""
    head, _, body = text.partition("\n\n")
    fields = {}
    for line in head.splitlines():
        key, _, value = line.partition(": ")
        fields.setdefault(key, []).append(value)
    return fields, body


def check_wheel(maker, wheel, path, source, args):
    """The wheel's files, their bytes, RECORD and metadata."""
    label = os.path.basename(path)
    dist_info = "%s-%s.dist-info/" % (maker.PACKAGE, args.file_version)
    with zipfile.ZipFile(path) as archive:
        names = archive.namelist()
        files = {name: archive.read(name) for name in names}
    check(len(names) == len(set(names)), "%s: an entry twice" % label)
    # What each file must be: its bytes in the archive it comes from.
    expected = {maker.PACKAGE + "/__init__.py": source(maker.BINDING)}
    for name, origin in wheel.files:
        expected[maker.PACKAGE + "/" + name] = source(origin)
    for name, required in wheel.licences:
        data = source(name, required)
        if data is not None:
            expected[dist_info + name] = data
    made = {dist_info + name for name in ("METADATA", "WHEEL", "RECORD")}
    wanted = set(expected) | made
    check(set(names) == wanted, "%s: not expected %s, missing %s"
          % (label, sorted(set(names) - wanted), sorted(wanted - set(names))))
    for name, data in expected.items():
        check(files.get(name) == data, "%s: %s is not the archive's file" % (label, name))

    rows = list(csv.reader(io.StringIO(files.get(dist_info + "RECORD", b"").decode("utf-8"))))
    listed = [row[0] for row in rows]
    check(sorted(listed) == sorted(names), "%s: RECORD lists %s not in the wheel, misses %s"
          % (label, sorted(set(listed) - set(names)), sorted(set(names) - set(listed))))
    check(len(listed) == len(set(listed)), "%s: RECORD lists a file twice" % label)
    for row in rows:
        if row[0] == dist_info + "RECORD":
            check(row[1:] == ["", ""], "%s: RECORD's own row is %s" % (label, row))
        elif row[0] in files:
            data = files[row[0]]
            check(row[1:] == [record_hash(data), str(len(data))],
                  "%s: RECORD row %s; the file has %s, %d bytes"
                  % (label, row, record_hash(data), len(data)))

    wheel_fields, _ = headers(files.get(dist_info + "WHEEL", b"").decode("utf-8"))
    for key, value in (("Wheel-Version", "1.0"), ("Root-Is-Purelib", "false"),
                       ("Tag", "py3-none-" + wheel.tag)):
        check(wheel_fields.get(key) == [value],
              "%s: WHEEL has %s %s, not %s" % (label, key, wheel_fields.get(key), value))
    check(bool(wheel_fields.get("Generator")), "%s: WHEEL names no Generator" % label)
    fields, body = headers(files.get(dist_info + "METADATA", b"").decode("utf-8"))
    for key, value in (("Metadata-Version", "2.1"), ("Name", maker.PACKAGE),
                       ("Version", args.file_version), ("License", "MIT")):
        check(fields.get(key) == [value],
              "%s: METADATA has %s %s, not %s" % (label, key, fields.get(key), value))
    for key in ("Summary", "Requires-Python"):
        check(len(fields.get(key, [])) == 1 and fields[key][0],
              "%s: METADATA has no %s" % (label, key))
    check(body == source(maker.README).decode("utf-8"),
          "%s: the description is not the binding's README" % label)

    for name, data in files.items():
        # A coverage build's programs and DLLs name their counters' files.
        if args.counters_in_images and name.endswith((".dll", ".exe", ".so")):
            continue
        for build_path in args.build_path:
            check(build_path.encode("utf-8") not in data,
                  "%s: %s names the build machine's %s" % (label, name, build_path))
    return files


def check_installed(maker, wheel, path, files, work):
    """pip installs the wheel for its platform; the binding, imported from
    there, takes the library of a process of that platform from there."""
    label = os.path.basename(path)
    target = os.path.join(work, "installed-" + wheel.tag)
    env = dict(os.environ, PIP_NO_INDEX="1", PIP_DISABLE_PIP_VERSION_CHECK="1",
               PIP_NO_CACHE_DIR="1", PIP_ROOT_USER_ACTION="ignore")
    pip = subprocess.run(
        [sys.executable, "-m", "pip", "install", "--no-deps", "--only-binary=:all:",
         "--platform", wheel.tag, "--target", target, path],
        env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, universal_newlines=True)
    if not check(pip.returncode == 0, "%s: pip install failed:\n%s" % (label, pip.stdout)):
        return
    package = os.path.join(target, maker.PACKAGE)
    installed = sorted(
        os.path.relpath(os.path.join(folder, name), target).replace(os.sep, "/")
        for folder, subfolders, names in os.walk(package)
        for name in names if os.path.basename(folder) != "__pycache__")
    wanted = sorted(name for name in files if name.startswith(maker.PACKAGE + "/"))
    check(installed == wanted, "%s installed %s; the wheel holds %s" % (label, installed, wanted))
    platform, bits, module = PROCESSES[wheel.tag]
    # The binding itself, in a Python of its own that finds it where pip put it.
    probe = ("import json, kelmora_vedorur as kv; "
             "print(json.dumps([kv.__file__, kv._default_library(%r, %d)]))" % (platform, bits))
    run = subprocess.run([sys.executable, "-B", "-c", probe], cwd=work,
                         env=dict(os.environ, PYTHONPATH=target), stdout=subprocess.PIPE,
                         stderr=subprocess.STDOUT, universal_newlines=True)
    if not check(run.returncode == 0, "%s: the installed binding:\n%s" % (label, run.stdout)):
        return
    binding, library = json.loads(run.stdout)
    check(os.path.dirname(binding) == package,
          "%s: the binding imported from %s, not %s" % (label, binding, package))
    if not check(os.path.isabs(library) and os.path.dirname(library) == package,
                 "%s: a %d-bit %s Python takes %s, not a library in %s"
                 % (label, bits, platform, library, package)):
        return
    with open(library, "rb") as f:
        found = machine(f.read(4096))
    check(found == module, "%s: %s is %s, not %s" % (label, library, found, module))
    if module == PE_AMD64:
        check(os.path.isfile(os.path.join(package, HELPER)),
              "%s: no %s beside the 64-bit DLL" % (label, HELPER))


def main():
    parser = argparse.ArgumentParser()
    for option in ("--dist", "--zip", "--linux-archive", "--work", "--source-dir", "--version",
                   "--file-version"):
        parser.add_argument(option, required=True)
    parser.add_argument("--build-path", action="append", default=[])
    parser.add_argument("--counters-in-images", action="store_true",
                        help="a coverage build: its images name their counters' files")
    args = parser.parse_args()
    maker = load_maker(args.source_dir)
    if os.path.exists(args.work):
        shutil.rmtree(args.work)
    os.makedirs(args.work)

    with zipfile.ZipFile(args.zip) as archive:
        top = os.path.basename(args.zip)[:-len("-win32.zip")] + "-win32/"
        zip_entries = {name[len(top):]: archive.read(name) for name in archive.namelist()
                       if name.startswith(top) and not name.endswith("/")}

    def from_zip(name, required=True):
        if required or name in zip_entries:
            return zip_entries[name]
        return None

    if not os.path.isfile(args.linux_archive):
        print("python wheels: no %s" % args.linux_archive, file=sys.stderr)
        return 1
    linux_archive = maker.TarArchive(args.linux_archive)
    sources = {maker.ZIP: from_zip, maker.LINUX: linux_archive.read}

    for wheel in maker.WHEELS:
        path = os.path.join(args.dist, maker.wheel_name(args.file_version, wheel.tag))
        if not check(os.path.isfile(path), "no %s" % path):
            continue
        files = check_wheel(maker, wheel, path, sources[wheel.archive], args)
        check_installed(maker, wheel, path, files, args.work)

    if failures:
        print("python wheels:\n  " + "\n  ".join(failures), file=sys.stderr)
        return 1
    print("python wheels: all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
