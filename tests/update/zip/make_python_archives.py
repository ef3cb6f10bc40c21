#!/usr/bin/env python3
"""Writes ZIP archives with Python's zipfile into the folder given, for the ZIP reader's differential test:
stored, deflated, ZIP64 records forced, data descriptors (written to a stream that cannot seek), an archive
comment, directory entries, UTF-8 names, and an archive without entries."""
import io
import os
import sys
import zipfile

out = sys.argv[1]
files = [
    ("readme.txt", b"Welcome to Varnholt.\n" * 400),
    ("empty.txt", b""),
    ("bin/data.bin", bytes(range(256)) * 40 + bytes((i * 7919) % 251 for i in range(5000))),
    ("tiny.bin", b"\x00\x01\x02"),
]


class Unseekable(io.RawIOBase):
    def __init__(self, f):
        self.f = f

    def writable(self):
        return True

    def write(self, b):
        return self.f.write(b)


def make(name, method, zip64=False, stream=False, comment=b"", dirs=False, level=None):
    with open(os.path.join(out, name), "wb") as raw:
        target = Unseekable(raw) if stream else raw
        with zipfile.ZipFile(target, "w", compression=method, compresslevel=level) as z:
            if dirs:
                z.writestr(zipfile.ZipInfo("bin/"), b"")
                z.writestr(zipfile.ZipInfo("bin/empty folder/"), b"")
            for entry, data in files:
                with z.open(entry, "w", force_zip64=zip64) as f:
                    f.write(data)
            z.comment = comment


make("py_stored.zip", zipfile.ZIP_STORED)
make("py_deflated.zip", zipfile.ZIP_DEFLATED)
make("py_deflated_9.zip", zipfile.ZIP_DEFLATED, level=9)
make("py_zip64.zip", zipfile.ZIP_DEFLATED, zip64=True)
make("py_zip64_stored.zip", zipfile.ZIP_STORED, zip64=True)
make("py_descriptor.zip", zipfile.ZIP_DEFLATED, stream=True)
make("py_descriptor_stored.zip", zipfile.ZIP_STORED, stream=True)
make("py_descriptor_zip64.zip", zipfile.ZIP_DEFLATED, zip64=True, stream=True)
make("py_comment.zip", zipfile.ZIP_DEFLATED, comment=b"a comment on the archive")
make("py_dirs.zip", zipfile.ZIP_DEFLATED, dirs=True)
with zipfile.ZipFile(os.path.join(out, "py_empty.zip"), "w"):
    pass
with zipfile.ZipFile(os.path.join(out, "py_utf8.zip"), "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("Grüße/über.txt", "héllo " * 50)
