#!/usr/bin/env python3
"""Reads every entry of the ZIP archive given with Python's zipfile (which checks the CRC-32) and writes, for
each, the name's length (4 bytes, little-endian), the name as stored, the data's length (8 bytes) and the data
to standard output; for the ZIP reader's differential test."""
import struct
import sys
import zipfile

with zipfile.ZipFile(sys.argv[1]) as z:
    for info in z.infolist():
        data = z.read(info)
        name = info.orig_filename.encode("utf-8" if info.flag_bits & 0x800 else "cp437")
        sys.stdout.buffer.write(struct.pack("<I", len(name)) + name + struct.pack("<Q", len(data)) + data)
