#!/usr/bin/env python3
"""Writes the module reader's seed inputs into fuzz/corpus-module-reader/:
small real modules of each bitness, made by the toolchains of the builds
(clang and lld for Windows, as the Windows build links, with mingw-w64's
windres; clang and lld for ELF): a DLL with named and ordinal-only exports,
an import, a version resource and a PDB reference, and a program that
imports from it, as PE32 and PE32+; a shared object with a build-id and a
kelmora_version record, 32-bit and 64-bit. Each is a few KB. Then crafted
files of the shapes that once cost the reader too much (tests/unit/
module_reader_test.cpp, tests/unit/crafted_pe.h), cut to a few KB. The
outputs do not depend on the time or the folder they are made in."""
import os
import shutil
import struct
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
OUT = os.path.join(ROOT, 'fuzz', 'corpus-module-reader')
CLANG = 'clang-14'

DLL_C = r'''
__declspec(dllimport) unsigned long __stdcall GetLastError(void);
int write_file_to_disk(void) { return (int)GetLastError(); }
int write_file_to_dongle(void) { return 1; }
int by_ordinal(void) { return 2; }
int __stdcall entry(void *module, unsigned long reason, void *reserved) { return 1; }
'''
DLL_DEF = '''LIBRARY VEDorur.dll
EXPORTS
  write_file_to_disk @1
  write_file_to_dongle @2
  by_ordinal @7 NONAME
'''
EXE_C = r'''
__declspec(dllimport) int write_file_to_disk(void);
__declspec(dllimport) void __stdcall ExitProcess(unsigned int);
void __stdcall start(void) { ExitProcess((unsigned)write_file_to_disk()); }
'''
RC = '''1 VERSIONINFO
  FILEVERSION     1,0,1,1
  PRODUCTVERSION  1,0,1,0
  FILEFLAGSMASK   0x3f
  FILEFLAGS       0
  FILEOS          0x40004
  FILETYPE        %(type)d
  FILESUBTYPE     0
BEGIN
  BLOCK "StringFileInfo"
  BEGIN
    BLOCK "040904B0"
    BEGIN
      VALUE "FileDescription",  "a seed of the module reader's fuzzer"
      VALUE "FileVersion",      "1.0.1.1"
      VALUE "OriginalFilename", "%(name)s"
      VALUE "ProductName",      "kelmora_vedorur"
    END
  END
  BLOCK "VarFileInfo"
  BEGIN
    VALUE "Translation", 0x409, 1200
  END
END
'''
SO_C = r'''
__attribute__((section("kelmora_version"), used)) static const char version[] =
    "FileVersion\0" "1.0.1.1\0" "Simulator\0" "yes";
int write_file_to_disk(void) { return 0; }
'''


def run(*command):
    subprocess.run(command, check=True)


def write(folder, name, text):
    path = os.path.join(folder, name)
    with open(path, 'w') as f:
        f.write(text)
    return path


def windows_modules(work):
    """The DLL and the program, for i686 and x86_64."""
    made = {}
    for arch, bits in (('i686', 'pe32'), ('x86_64', 'pe32plus')):
        target = '--target=%s-w64-mingw32' % arch
        decorate = (lambda name, args: '_%s@%d' % (name, args)) if arch == 'i686' else (lambda name, args: name)
        common = [CLANG, target, '-Os', '-fuse-ld=lld', '-nostdlib', '-s', '-Wl,--no-insert-timestamp']
        res = {}
        for kind, name, file_type in (('dll', 'VEDorur.dll', 2), ('exe', 'host.exe', 1)):
            rc = write(work, '%s-%s.rc' % (kind, arch), RC % {'type': file_type, 'name': name})
            res[kind] = os.path.join(work, '%s-%s.res.o' % (kind, arch))
            run('%s-w64-mingw32-windres' % arch, '-i', rc, '-o', res[kind])
        # Objects of fixed names: the PDB records them.
        objects = {}
        for kind, source in (('dll', DLL_C), ('exe', EXE_C)):
            objects[kind] = os.path.join(work, '%s-%s.o' % (kind, arch))
            run(CLANG, target, '-Os', '-c', '-o', objects[kind], write(work, kind + '.c', source))
        dll = os.path.join(work, '%s-dll.dll' % bits)
        implib = os.path.join(work, 'libvedorur-%s.a' % arch)
        run(*common, '-shared', '-o', dll, objects['dll'], write(work, 'dll.def', DLL_DEF),
            res['dll'], '-lkernel32', '-Wl,--entry,' + decorate('entry', 12),
            '-Wl,--pdb=VEDorur.pdb', '-Wl,-Xlink=-pdbaltpath:VEDorur.pdb', '-Wl,-Xlink=-Brepro', '-Wl,--out-implib,' + implib)
        exe = os.path.join(work, '%s-exe.exe' % bits)
        run(*common, '-o', exe, objects['exe'], res['exe'], implib, '-lkernel32',
            '-Wl,--entry,' + decorate('start', 0), '-Wl,--subsystem,console')
        made[os.path.basename(dll)] = dll
        made[os.path.basename(exe)] = exe
    return made


def elf_modules(work):
    made = {}
    for target, name in (('i386-linux-gnu', 'elf32.so'), ('x86_64-linux-gnu', 'elf64.so')):
        out = os.path.join(work, name)
        run(CLANG, '--target=' + target, '-Os', '-fPIC', '-nostdlib', '-shared', '-fuse-ld=lld', '-s',
            '-Wl,--build-id=sha1', '-Wl,-z,max-page-size=16', '-Wl,-z,noseparate-code',
            '-Wl,--hash-style=gnu', '-o', out, write(work, 'so.c', SO_C))
        made[name] = out
    return made


def crafted_exports(count=64):
    """tests/unit/crafted_pe.h's shape: every name names the last function."""
    section_rva, raw_offset = 0x1000, 0x400
    function_table = 40
    name_table = function_table + 4 * count
    ordinal_table = name_table + 4 * count
    section = bytearray(ordinal_table + 2 * count)
    struct.pack_into('<IIIIII', section, 16, 1, count, count, section_rva + function_table,
                     section_rva + name_table, section_rva + ordinal_table)
    names = bytearray()
    for n in range(count):
        struct.pack_into('<I', section, function_table + 4 * n, section_rva)
        struct.pack_into('<I', section, name_table + 4 * n, section_rva + len(section) + len(names))
        struct.pack_into('<H', section, ordinal_table + 2 * n, count - 1)
        names += b'name%d\0' % n
    section += names
    header = bytearray(raw_offset)
    header[0:2] = b'MZ'
    struct.pack_into('<I', header, 0x3C, 0x80)
    header[0x80:0x84] = b'PE\0\0'
    struct.pack_into('<HH', header, 0x84, 0x14C, 1)
    struct.pack_into('<HH', header, 0x94, 0xE0, 0x2102)
    struct.pack_into('<H', header, 0x98, 0x10B)
    struct.pack_into('<I', header, 0x98 + 92, 16)
    struct.pack_into('<I', header, 0x98 + 96, section_rva)
    struct.pack_into('<IIII', header, 0x98 + 0xE0 + 8, len(section), section_rva, len(section), raw_offset)
    return bytes(header + section)


def elf_header(program_headers=0, sections_at=0, sections=0, names_index=0):
    header = bytearray(0x40)
    header[0:7] = b'\x7fELF\x02\x01\x01'
    struct.pack_into('<H', header, 18, 62)
    struct.pack_into('<Q', header, 0x20, 0x40 if program_headers else 0)
    struct.pack_into('<Q', header, 0x28, sections_at)
    struct.pack_into('<HH', header, 0x36, 56, program_headers)
    struct.pack_into('<HHH', header, 0x3A, 64, sections, names_index)
    return header


def crafted_notes(headers=64, segment=2048):
    """Many program headers that all name one note segment without a
    build-id (ModuleReader.ReadsManyHeadersOfOneNoteSegmentAtOnce)."""
    data = elf_header(program_headers=headers)
    start = len(data) + 56 * headers
    for _ in range(headers):
        data += struct.pack('<IIQQQQQQ', 4, 0, start, 0, 0, segment, segment, 4)
    return bytes(data + bytes(segment))


def crafted_pairs(pairs=600):
    """A version record of countless short pairs
    (ModuleReader.ReadsTheFirstPairsOfAnEndlessElfVersionRecord)."""
    names = b'\0.shstrtab\0kelmora_version\0'
    record = b'a\0b\0' * pairs
    table = 0x40 + len(names) + len(record)
    table += -table % 8
    data = elf_header(sections_at=table, sections=3, names_index=1) + names + record
    data += bytes(table - len(data)) + bytes(64)
    data += struct.pack('<IIQQQQ', 1, 3, 0, 0, 0x40, len(names)) + bytes(24)
    data += struct.pack('<IIQQQQ', 11, 1, 0, 0, 0x40 + len(names), len(record)) + bytes(24)
    return bytes(data)


def main():
    for tool in (CLANG, 'i686-w64-mingw32-windres', 'x86_64-w64-mingw32-windres'):
        if shutil.which(tool) is None:
            sys.exit('make_module_corpus: %s is missing (scripts/ensure-tools windows)' % tool)
    os.makedirs(OUT, exist_ok=True)
    # The compilers run in a scratch folder of a fixed name, so that no path
    # of the clone reaches the files, and the PDB (whose hash is the GUID
    # the DLL names) is the same each time.
    work = os.path.join(tempfile.gettempdir(), 'kelmora-module-corpus')
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    os.chdir(work)
    made = windows_modules(work)
    made.update(elf_modules(work))
    for name, path in sorted(made.items()):
        shutil.copyfile(path, os.path.join(OUT, name))
    os.chdir(ROOT)
    shutil.rmtree(work)
    for name, data in (('crafted-exports.dll', crafted_exports()), ('crafted-notes.so', crafted_notes()),
                       ('crafted-pairs.so', crafted_pairs())):
        with open(os.path.join(OUT, name), 'wb') as f:
            f.write(data)
    print('make_module_corpus: fuzz/corpus-module-reader holds %d inputs' % len(os.listdir(OUT)))


main()
