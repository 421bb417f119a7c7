#!/usr/bin/env python3
"""Writes the fuzzer's seed inputs into fuzz/corpus/ (the layout is read by
read_operation in scenario.cpp). Run it again after changing the layout."""
import os
import struct
import sys

# Indices into the harness's character tables.
LETTERS = {chr(ord('a') + i): i for i in range(26)}
CHARS = dict(LETTERS, **{'A': 26, 'Q': 27, 'Z': 28, '0': 29, '1': 30, '9': 31, '_': 32,
                         '-': 33, ' ': 34, '\\': 35, 'é': 36, '€': 37, '😀': 38,
                         'cut': 39, 'xff': 40, 'x80': 41, '\t': 42, '.': 43, '/': 44,
                         ':': 45, '*': 46})


def text(chars, length=None):
    """A string field: `chars` (a str or a list of names) repeated to `length`."""
    items = list(chars) if isinstance(chars, str) else chars
    length = len(items) if length is None else length
    if length >= 200:
        selector = 0x80 | (length - 200)
    elif length >= 100:
        selector = 0x40 | (length - 100)
    else:
        selector = length
    assert length < 64 or 100 <= length < 164 or 200 <= length < 264
    pattern = [items[i % len(items)] for i in range(min(length, 16))] if items else []
    return bytes([selector] + [CHARS[c] for c in pattern])


def record(tag, seed=1):
    body = bytes((seed + i * 7) & 0xFF for i in range(140))
    return bytes(tag) + body


def op(dongle=False, flags=0, mode=0, length=0, open_arg=305, pc=0, pc_a=0, pc_b=0,
       stem='abc', folder='out', place=0, device_flags=0, faults=0, withheld=0, module=0,
       size=0, error=0, handle=0, device=0, tag=(1, 2, 3, 4), seed=1, mode_raw=None,
       length_raw=None):
    out = bytes([flags | (1 if dongle else 0), mode])
    if mode == 5:
        out += struct.pack('<i', mode_raw)
    out += bytes([length])
    if length == 3:
        out += struct.pack('<i', length_raw)
    out += struct.pack('<I', open_arg)
    out += bytes([pc, pc_a, pc_b])
    out += stem if isinstance(stem, bytes) else text(stem)
    out += folder if isinstance(folder, bytes) else text(folder)
    out += bytes([place])
    if dongle:
        out += bytes([device_flags, faults]) + struct.pack('<H', withheld)
        out += bytes([module, size, error, handle, device])
    return out + record(tag, seed)


def dongle(**fields):
    fields.setdefault('stem', 'dev')
    fields.setdefault('folder', '')
    fields.setdefault('tag', (0x0A, 0x0B, 0x0C, 0x0D))
    return op(dongle=True, **fields)


# Withheld bits, in the order of kWithholdTokens.
W = {t: 1 << i for i, t in enumerate(
    ['1', '2', '5', '1.3', '1.4', '1.5', '1.8', '1.10', '2.1', '2.12', '5.9', '5.17', '5.20',
     '5.25', '5.30', '5.31'])}
# Fault bits, in the order of kFaultWords.
F = {w: 1 << i for i, w in enumerate(
    ['init', 'enum', 'open', 'close', 'create', 'write', 'close_handle'])}

SEEDS = {
    # write_file_to_disk
    'disk-new-folder': op(),
    'disk-existing-folder-old-file': op(place=1 | (1 << 3)),
    'disk-no-separator': op(place=4),
    'disk-folder-is-file': op(place=2),
    'disk-parent-missing': op(place=3),
    'disk-output-is-folder': op(place=1 | (2 << 3)),
    'disk-full-device': op(place=1 | (3 << 3)),
    'disk-pc-short': op(pc=2, pc_a=143),
    'disk-pc-differs': op(pc=3, pc_a=10, pc_b=0x30),
    'disk-pc-longer': op(pc=1, pc_a=56, pc_b=7),
    'disk-pc-missing': op(pc=4),
    'disk-pc-empty-path': op(pc=5),
    'disk-pc-folder': op(pc=6),
    'disk-pc-is-output': op(pc=7, place=1),
    'disk-length-128': op(length=2),
    'disk-null-name': op(flags=0x02),
    'disk-stem-255': op(stem=text('abcdefgh', 227)),
    'disk-stem-256': op(stem=text('abcdefgh', 228)),
    'disk-stem-utf8': op(stem=['é', '€', '😀', 'cut', 'xff', 'x80', '\t', '.', '.']),
    'disk-empty-stem-log-folder-removed': op(stem='', flags=0x20, pc=4),
    'disk-log-folder-blocked': op(flags=0x40, pc=2, pc_a=7),
    'disk-two-calls': op() + op(place=1 | (1 << 3), tag=(0xFF, 0, 0x7B, 0x0A), seed=9),
    # write_file_to_dongle
    'dongle-request': dongle(),
    'dongle-response': dongle(mode=1, place=1),
    'dongle-follow-up': dongle(mode=1, tag=(1, 2, 3, 4)) + dongle(mode=2) + dongle(mode=2, length=0),
    'dongle-follow-up-144': dongle(mode=2, length=1),
    'dongle-follow-up-first': dongle(mode=2, length=2),
    'dongle-open-arg-0': dongle(open_arg=0),
    'dongle-128-in-mode-2': dongle(length=2),
    'dongle-mode-raw': dongle(mode=5, mode_raw=-7),
    'dongle-folders-exist': dongle(place=8 | (1 << 4) | (1 << 6)),
    'dongle-request-is-file': dongle(place=8 | (2 << 4)),
    'dongle-old-file': dongle(place=8 | (1 << 4), device_flags=1),
    'dongle-no-drive-prefix': dongle(place=4),
    'dongle-pc-folder': dongle(pc=6),
    'dongle-follow-up-pc-folder': dongle(mode=2, pc=6),
    'dongle-stem-utf8': dongle(stem=['é', '€', '😀', 'cut', 'xff', 'x80', 'a']),
    'dongle-stem-tab': dongle(stem=['a', '\t', 'b']),
    'dongle-stem-subfolder': dongle(stem=['/', 'x', '/', '.', '.', 'y'], place=8 | (1 << 4)),
    'dongle-path-255': dongle(stem=text('dev1', 223)),
    'dongle-path-256': dongle(stem=text('dev1', 223), mode=1),
    'dongle-faults-write-close': dongle(faults=F['write'] | F['close']),
    'dongle-fault-create': dongle(faults=F['create'], error=2),
    'dongle-fault-enum': dongle(faults=F['enum']),
    'dongle-fault-init': dongle(faults=F['init']),
    'dongle-fault-close-handle': dongle(faults=F['close_handle'], error=4),
    'dongle-no-file-table': dongle(withheld=W['5']),
    'dongle-no-speed-detect': dongle(withheld=W['1.10']),
    'dongle-no-close-handle': dongle(withheld=W['5.30'] | W['1.4']),
    'dongle-no-file-size': dongle(withheld=W['5.25'] | W['1.5']),
    'dongle-no-disk-table': dongle(withheld=W['2']),
    'dongle-load-fails': dongle(module=14),
    'dongle-no-entry-point': dongle(module=15),
    'dongle-log-folder-blocked': dongle(flags=0x40, faults=F['open']),
    'dongle-size-144': dongle(size=4, handle=6),
    'dongle-device-id': dongle(device=2, error=4),
}


def main():
    folder = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'corpus')
    os.makedirs(folder, exist_ok=True)
    for name in os.listdir(folder):
        os.remove(os.path.join(folder, name))
    for name, data in SEEDS.items():
        with open(os.path.join(folder, name), 'wb') as seed:
            seed.write(data)
    print(f'{len(SEEDS)} seeds in {folder}', file=sys.stderr)


if __name__ == '__main__':
    main()
