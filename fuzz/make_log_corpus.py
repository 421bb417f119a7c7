#!/usr/bin/env python3
"""Writes the log reader's seed inputs into fuzz/corpus-log-reader/: failure
logs as the library writes them (the format of format_log_line in
src/diag/log.cpp; LF on POSIX, CR LF on Windows), a few lines of every row
of the failure table (src/diag/failures.h, read here), then lines cut short
as a full disk leaves them, and odd lines. The harness checks that every
line it decodes is the one format_log_line writes for its fields. Run it
again after a row is added to the table."""
import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
OUT = os.path.join(ROOT, 'fuzz', 'corpus-log-reader')
VERSION = 'v1.0.1'


def c_string(literal):
    """The text of adjacent C string literals."""
    parts = re.findall(r'"((?:[^"\\]|\\.)*)"', literal)
    return ''.join(bytes(p, 'ascii').decode('unicode_escape') for p in parts)


def rows():
    """(function, site, message) of every row of kFailureSites."""
    with open(os.path.join(ROOT, 'src', 'diag', 'failures.h')) as f:
        text = f.read()
    constants = {m.group(1): c_string(m.group(2))
                 for m in re.finditer(r'inline constexpr char (k\w+)\[\] =\s*((?:"(?:[^"\\]|\\.)*"\s*)+);',
                                      text)}
    table = text[text.index('kFailureSites[] = {'):]
    table = table[:table.index('\n};')]
    found = []
    for m in re.finditer(r'\{Failure::\w+,\s*(k\w+),\s*(\d+),\s*-?\d+,\s*((?:"(?:[^"\\]|\\.)*"\s*)+|k\w+)',
                         table):
        message = constants[m.group(3)] if m.group(3).startswith('k') else c_string(m.group(3))
        found.append((constants[m.group(1)], int(m.group(2)), message))
    if len(found) < 20:
        sys.exit('make_log_corpus: read only %d rows of kFailureSites' % len(found))
    return found


# A plausible value for each site: bytes read or written, a device's error
# value, a size, the helper's exit code (0xC0000005 as a signed value).
VALUES = {91: [143, 0], 99: [-1, 1], 119: [0, 139], 184: [100, 0], 191: [1, -1], 204: [127, 12],
          211: [-1, 1], 455: [0, 5], 447: [2, 87], 433: [31, 5], 409: [31, 112], 418: [0, 128],
          426: [6, 31], 440: [31, 1], 901: [2, 206], 902: [-1073741819, 1]}


def line(when, function, site, message, value, version=VERSION):
    year, month, day, hour, minute, second = when
    return ('[%d/%d/%d %02d:%02d:%02d] kelmora_log: Fs dll version is %s, %s() line number:%d %s;'
            '\treturn value=%d' % (year, month, day, hour, minute, second, version, function, site,
                                   message, value))


def write(name, data):
    with open(os.path.join(OUT, name), 'wb') as f:
        f.write(data if isinstance(data, bytes) else data.encode('latin-1'))


def main():
    os.makedirs(OUT, exist_ok=True)
    table = rows()
    disk = [r for r in table if r[0] == 'write_file_to_disk']
    dongle = [r for r in table if r[0] == 'write_file_to_dongle']

    # Every row twice, on two days, as a POSIX build writes them.
    lines = []
    for n, (function, site, message) in enumerate(disk):
        for k, value in enumerate(VALUES.get(site, [0, 0])):
            lines.append(line((2026, 2 + k, 3 + n, 9, 5 + n, 7 * k), function, site, message, value))
    write('disk.log', '\n'.join(lines) + '\n')

    # The dongle's rows as the Windows DLL writes them (CR LF), with the
    # empty line two failures at the same moment leave between them.
    lines = []
    for n, (function, site, message) in enumerate(dongle):
        for k, value in enumerate(VALUES.get(site, [0, 0])):
            lines.append(line((2026, 12, 1 + n, 23, 59, 59 - k), function, site, message, value))
    lines.insert(3, '')
    write('dongle.log', '\r\n'.join(lines) + '\r\n')

    # Cut short by a full disk at each field; the next entry starts a line
    # of its own. A 2026 and an older version.
    full = line((2026, 2, 3, 9, 5, 7), 'write_file_to_dongle', 433, 'SHCreateFile: can not create file', 31)
    cuts = [1, 4, 8, 14, 17, 22, 30, 55, 64, 72, 88, 103, len(full) - 15, len(full) - 3, len(full) - 2]
    lines = []
    for cut in cuts:
        lines += [full[:cut], full]
    lines.append(full[:len(full) - 12])  # the last line, cut and without an ending
    write('cut-short.log', '\n'.join(lines))

    known = ('write_file_to_disk', 91, 'read PC file failed')
    odd = [
        line((2026, 2, 3, 9, 5, 7), 'write_file_to_dongle', 433, 'SHCreateFile\x1b[2J can not create file', 31),
        line((2026, 2, 3, 9, 5, 7), 'write_file_to_dongle', 999, 'a site of no row', 0),
        line((2026, 2, 3, 9, 5, 7), 'write_file_to_tape', 91, 'read PC file failed', 143),
        line((2025, 1, 1, 0, 0, 0), *known, 143, version='v1.0.0'),
        line((2025, 1, 1, 0, 0, 0), *known, 143, version='v\x1b[31m'),
        line((2026, 2, 29, 23, 59, 60), *known, -2147483648),
        line((999999999, 12, 31, 0, 0, 0), *known, 2147483647),
        line((0, 1, 1, 0, 0, 0), *known, 0),
        '[02026/02/03 09:05:07] kelmora_log: Fs dll version is v1.0.1, write_file_to_disk() '
        'line number:091 read PC file failed;\treturn value=-0',
        '[2026/13/3 09:05:07] kelmora_log: Fs dll version is v1.0.1, write_file_to_disk() '
        'line number:91 read PC file failed;\treturn value=143',
        '[2026/2/3 24:05:07] kelmora_log: Fs dll version is v1.0.1, write_file_to_disk() '
        'line number:91 read PC file failed;\treturn value=143',
        '[1234567890/2/3 09:05:07] kelmora_log: Fs dll version is v1.0.1, write_file_to_disk() '
        'line number:91 read PC file failed;\treturn value=143',
        '[2026/2/3 09:05:07] kelmora_log: Fs dll version is v1.0.1, write_file_to_disk() '
        'line number:91 read PC file failed;\treturn value=+143',
        '[2026/2/3 09:05:07] kelmora_log: Fs dll version is v1.0.1, write_file_to_disk() '
        'line number:91 read PC file failed;\treturn value=2147483648',
        '[2026/2/3 09:05:07] kelmora_log: Fs dll version is v1.0.1, write-file() '
        'line number:91 read PC file failed;\treturn value=143',
        '[2026/2/3 09:05:07] kelmora_log: Fs dll version is , write_file_to_disk() '
        'line number:91 read PC file failed;\treturn value=143',
        line((2026, 2, 3, 9, 5, 7), 'write_file_to_disk', 91, 'read;\treturn value=1 failed', 143),
        line((2026, 2, 3, 9, 5, 7), *known, 143) + ' trailing',
        line((2026, 2, 3, 9, 5, 7), *known, 143) + '\r\r',
        '   \t ',
        '\r',
        '\x1a',
        'not a log line',
        '\x00\x01\x02\xff\xfe',
        'caf\xc3\xa9 \xe2\x82\xac',
        line((2026, 2, 3, 9, 5, 7), *known, 143),
    ]
    write('odd.log', '\n'.join(odd))

    # Lengths around the reader's bounds: 512 bytes with the LF (the
    # longest read), 513, one line across the 8 KiB chunk, then a real line.
    base = line((2026, 2, 3, 9, 5, 7), 'write_file_to_disk', 91, 'read PC file failed', 143)
    fits = base[:base.index(' read PC')] + ' ' + 'x' * (511 - len(base)) + base[base.index(' read PC') + 1:]
    assert len(fits) == 511
    lines = [fits, fits[:-3] + '1430', 'y' * 7400, base]
    write('long-lines.log', '\n'.join(lines) + '\n')
    print('make_log_corpus: %d rows, fuzz/corpus-log-reader holds %d inputs'
          % (len(table), len(os.listdir(OUT))))


main()
