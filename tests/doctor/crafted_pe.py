#!/usr/bin/env python3
"""Writes a PE32 i386 DLL whose export table lists 65,536 functions and as
many names, all of which name the last function: the shape that makes a
name lookup per function cost the square of the table's size.

    crafted_pe.py OUTPUT
"""
import struct
import sys

COUNT = 65536
SECTION_RVA = 0x1000
RAW_OFFSET = 0x400

function_table = 40
name_table = function_table + 4 * COUNT
ordinal_table = name_table + 4 * COUNT
text = ordinal_table + 2 * COUNT

section = bytearray(text)
struct.pack_into("<IIIIII", section, 16, 1, COUNT, COUNT, SECTION_RVA + function_table,
                 SECTION_RVA + name_table, SECTION_RVA + ordinal_table)
names = bytearray()
for n in range(COUNT):
    struct.pack_into("<I", section, function_table + 4 * n, SECTION_RVA)
    struct.pack_into("<I", section, name_table + 4 * n, SECTION_RVA + text + len(names))
    struct.pack_into("<H", section, ordinal_table + 2 * n, COUNT - 1)
    names += b"name%d\0" % n
section += names

header = bytearray(RAW_OFFSET)
header[0:2] = b"MZ"
struct.pack_into("<I", header, 0x3C, 0x80)
header[0x80:0x84] = b"PE\0\0"
struct.pack_into("<HH", header, 0x84, 0x14C, 1)      # i386, one section
struct.pack_into("<HH", header, 0x94, 0xE0, 0x2102)  # optional header size, a DLL
optional = 0x98
struct.pack_into("<H", header, optional, 0x10B)
struct.pack_into("<I", header, optional + 92, 16)    # data directories
struct.pack_into("<I", header, optional + 96, SECTION_RVA)
struct.pack_into("<IIII", header, optional + 0xE0 + 8, len(section), SECTION_RVA, len(section),
                 RAW_OFFSET)

with open(sys.argv[1], "wb") as out:
    out.write(header + section)
