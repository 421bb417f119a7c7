"""Writes a zip whose bytes depend only on its entries and one time stamp.

Every entry gets the same time (SOURCE_DATE_EPOCH, clamped to the zip
format's 1980 start), the same attributes and deflate compression, in the
order given, so two builds of the same files give the same archive.
"""

import time
import zipfile

_ZIP_EPOCH = 315532800  # 1980-01-01 00:00:00 UTC, the earliest time a zip holds


def zip_time(epoch):
    """The zip entry time for a Unix time, in UTC."""
    return time.gmtime(max(int(epoch), _ZIP_EPOCH))[:6]


def write_zip(path, entries, epoch):
    """entries: (name in the archive with '/' separators, bytes) pairs."""
    stamp = zip_time(epoch)
    names = set()
    with zipfile.ZipFile(path, "w") as archive:
        for name, data in entries:
            if name in names:
                raise ValueError("%s: %s twice" % (path, name))
            names.add(name)
            info = zipfile.ZipInfo(name, stamp)
            info.compress_type = zipfile.ZIP_DEFLATED
            info.create_system = 3  # Unix, so that the mode below is read
            info.external_attr = (0o100644 << 16)
            archive.writestr(info, data, compresslevel=9)
