"""Writes small ZIP archives entry by entry, for what the usual tools do not
make: Zstandard and XZ entries (compressed by the zstd and xz tools), raw
name bytes, chosen flags and extra fields, entry counts and directory sizes
that disagree with the records."""
import bz2
import lzma
import struct
import subprocess
import zlib


def compress(method, data):
    if method == 0:
        return data
    if method == 8:
        c = zlib.compressobj(9, zlib.DEFLATED, -15)
        return c.compress(data) + c.flush()
    if method == 12:
        return bz2.compress(data)
    if method == 14:
        # As Python's zipfile writes it: version, properties, then raw LZMA1 ending in an end marker.
        props = lzma._encode_filter_properties({'id': lzma.FILTER_LZMA1})
        c = lzma.LZMACompressor(lzma.FORMAT_RAW, filters=[lzma._decode_filter_properties(lzma.FILTER_LZMA1, props)])
        return struct.pack('<BBH', 9, 4, len(props)) + props + c.compress(data) + c.flush()
    if method == 93:
        return subprocess.run(['zstd', '-q', '-c', '-19'], input=data, capture_output=True, check=True).stdout
    if method == 95:
        return subprocess.run(['xz', '-q', '-c'], input=data, capture_output=True, check=True).stdout
    raise ValueError(method)


def write_zip(path, entries, count=None, directory_tail=b'', comment=b''):
    """entries: dicts with name (bytes), data (bytes), and optionally method,
    flags, extra, crc, made_by, external_attributes, and packed (the stored
    bytes, compressed or not). count: the entry count
    the end record states; directory_tail: bytes after the records that the
    directory's size includes."""
    local = bytearray()
    central = bytearray()
    for e in entries:
        name, data = e['name'], e.get('data', b'')
        method, extra = e.get('method', 0), e.get('extra', b'')
        flags = e.get('flags', 2 if method == 14 else 0)  # LZMA entries say that they end in a marker
        packed = e['packed'] if 'packed' in e else compress(method, data)
        crc = e.get('crc', zlib.crc32(data))
        offset = len(local)
        local += struct.pack('<IHHHHHIIIHH', 0x04034b50, 63, flags, method, 0, 0x21, crc, len(packed), len(data),
                             len(name), len(extra)) + name + extra + packed
        central += struct.pack('<IHHHHHHIIIHHHHHII', 0x02014b50, e.get('made_by', 63), 63, flags, method, 0, 0x21,
                               crc, len(packed), len(data), len(name), len(extra), 0, 0, 0,
                               e.get('external_attributes', 0), offset) + name + extra
    central += directory_tail
    count = len(entries) if count is None else count
    eocd = struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, count, count, len(central), len(local), len(comment))
    with open(path, 'wb') as f:
        f.write(local + central + eocd + comment)


def patch_sizes(path, compressed=None, uncompressed=None):
    """Changes the sizes that both headers of a one-entry archive without a
    comment state."""
    d = bytearray(open(path, 'rb').read())
    central = struct.unpack_from('<I', d, len(d) - 22 + 16)[0]
    for field, value in ((18, compressed), (22, uncompressed)):
        if value is not None:
            struct.pack_into('<I', d, field, value)
            struct.pack_into('<I', d, central + field + 2, value)
    open(path, 'wb').write(d)


def patch_central(path, index=0, compressed=None, uncompressed=None, offset=None):
    """Changes the sizes or the local header offset that the central
    directory's record index states, leaving the local header as it is."""
    d = bytearray(open(path, 'rb').read())
    at = struct.unpack_from('<I', d, d.rfind(b'PK\x05\x06') + 16)[0]
    for _ in range(index):
        at += 46 + sum(struct.unpack_from('<HHH', d, at + 28))
    for field, value in ((20, compressed), (24, uncompressed), (42, offset)):
        if value is not None:
            struct.pack_into('<I', d, at + field, value)
    open(path, 'wb').write(d)


def zip64_extra(*values):
    """A ZIP64 extended information field holding values in the order the
    format gives: content size, compressed size, local header offset."""
    return struct.pack('<HH', 1, 8 * len(values)) + b''.join(struct.pack('<Q', v) for v in values)


def unicode_path_extra(raw_name, utf8_name, crc=None):
    body = struct.pack('<BI', 1, zlib.crc32(raw_name) if crc is None else crc) + utf8_name
    return struct.pack('<HH', 0x7075, len(body)) + body


def declare_window(path, method, log):
    """Makes the compressed stream of a one-entry archive declare a
    dictionary (LZMA 14, XZ 95) or window (Zstandard 93) of 2**log bytes."""
    d = bytearray(open(path, 'rb').read())
    name_size, extra_size = struct.unpack_from('<HH', d, 26)
    at = 30 + name_size + extra_size
    if method == 14:
        struct.pack_into('<I', d, at + 5, 1 << log)  # after version, properties size and lc/lp/pb
    elif method == 95:
        # LZMA2's dictionary byte in the first block header, then that header's CRC-32 again.
        block = at + 12
        size = (d[block] + 1) * 4
        filters = d.find(b'\x21\x01', block, block + size)
        assert filters > 0
        d[filters + 2] = 2 * (log - 12)
        struct.pack_into('<I', d, block + size - 4, zlib.crc32(d[block:block + size - 4]))
    elif method == 93:
        assert d[at + 4] & 0x20 == 0  # not a single segment: a window descriptor follows
        d[at + 5] = (log - 10) << 3
    else:
        raise ValueError(method)
    open(path, 'wb').write(d)
