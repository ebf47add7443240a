"""Writes small ZIP archives entry by entry, for what the usual tools do not
make: Zstandard and XZ entries (compressed by the zstd and xz tools), raw
name bytes, chosen flags and extra fields."""
import struct
import subprocess
import zlib


def compress(method, data):
    if method == 0:
        return data
    if method == 8:
        c = zlib.compressobj(9, zlib.DEFLATED, -15)
        return c.compress(data) + c.flush()
    if method == 93:
        return subprocess.run(['zstd', '-q', '-c', '-19'], input=data, capture_output=True, check=True).stdout
    if method == 95:
        return subprocess.run(['xz', '-q', '-c'], input=data, capture_output=True, check=True).stdout
    raise ValueError(method)


def write_zip(path, entries):
    """entries: dicts with name (bytes), data (bytes), and optionally method,
    flags, extra, crc, made_by, external_attributes."""
    local = b''
    central = b''
    for e in entries:
        name, data = e['name'], e.get('data', b'')
        method, flags, extra = e.get('method', 0), e.get('flags', 0), e.get('extra', b'')
        packed = compress(method, data)
        crc = e.get('crc', zlib.crc32(data))
        offset = len(local)
        local += struct.pack('<IHHHHHIIIHH', 0x04034b50, 63, flags, method, 0, 0x21, crc, len(packed), len(data),
                             len(name), len(extra)) + name + extra + packed
        central += struct.pack('<IHHHHHHIIIHHHHHII', 0x02014b50, e.get('made_by', 63), 63, flags, method, 0, 0x21,
                               crc, len(packed), len(data), len(name), len(extra), 0, 0, 0,
                               e.get('external_attributes', 0), offset) + name + extra
    eocd = struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, len(entries), len(entries), len(central), len(local), 0)
    with open(path, 'wb') as f:
        f.write(local + central + eocd)


def unicode_path_extra(raw_name, utf8_name, crc=None):
    body = struct.pack('<BI', 1, zlib.crc32(raw_name) if crc is None else crc) + utf8_name
    return struct.pack('<HH', 0x7075, len(body)) + body
