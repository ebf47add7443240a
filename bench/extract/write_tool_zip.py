"""Writes a ZIP archive of FOLDER whose entries are compressed by an outside
tool: method 93 with `zstd`, method 95 with `xz`. One entry at a time, so
memory stays at one file.

    write_tool_zip.py FOLDER ARCHIVE zstd|xz
"""
import os
import struct
import subprocess
import sys
import zlib

folder, archive, tool = sys.argv[1:4]
method, command = {'zstd': (93, ['zstd', '-q', '-c', '-3']), 'xz': (95, ['xz', '-q', '-c', '-1', '-T1'])}[tool]
central = b''
count = 0
with open(archive, 'wb') as out:
    for root, dirs, files in os.walk(folder):
        dirs.sort()
        for name in sorted(files):
            path = os.path.join(root, name)
            data = open(path, 'rb').read()
            packed = subprocess.run(command, input=data, capture_output=True, check=True).stdout
            rel = os.path.relpath(path, folder).encode()
            crc = zlib.crc32(data)
            offset = out.tell()
            out.write(struct.pack('<IHHHHHIIIHH', 0x04034b50, 63, 0, method, 0, 0x21, crc, len(packed), len(data),
                                  len(rel), 0) + rel + packed)
            central += struct.pack('<IHHHHHHIIIHHHHHII', 0x02014b50, 63, 63, 0, method, 0, 0x21, crc, len(packed),
                                   len(data), len(rel), 0, 0, 0, 0, 0, offset) + rel
            count += 1
    start = out.tell()
    out.write(central)
    out.write(struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, count, count, len(central), start, 0))
