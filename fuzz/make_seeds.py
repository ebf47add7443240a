#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets into fuzz/corpus/. Run once;
its output is committed. Archives come from zip, 7zz and Python's zipfile,
and from a small writer here for what those do not make (Zstandard and XZ
entries, ZIP64 records, a Unicode path field, hostile names). Inputs that
once found a fault (crash-*) live beside the seeds and are never touched."""
import bz2
import io
import json
import os
import pathlib
import random
import shutil
import struct
import subprocess
import sys
import tempfile
import zipfile
import zlib

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / 'tests' / 'zip'))
from zip_writer import compress  # noqa: E402  (the tests' archive writer)
CORPUS = HERE / 'corpus'


def sample_text(size, seed):
    rng = random.Random(seed)
    words = [b'ember', b'fall', b'realm', b'client', b'patch', b'addon', b'\n', b'  ']
    out = bytearray()
    while len(out) < size:
        out += rng.choice(words)
        if rng.random() < 0.1 and len(out) > 64:
            start = rng.randrange(len(out) - 32)
            out += out[start:start + 32]
    return bytes(out[:size])


def long_matches(size, seed):
    """Repeats longer than 258 bytes and farther back than 32 KiB: what only
    Deflate64 can encode."""
    block = random.Random(seed).randbytes(300)
    spacer = b'ember fall ' * 3100
    return (block * 3 + spacer + block * 4)[:size]


def fresh(target):
    folder = CORPUS / target
    folder.mkdir(parents=True, exist_ok=True)
    for old in folder.iterdir():
        if not old.name.startswith('crash-'):
            old.unlink()
    return folder


def run(folder, *command, stdin=None):
    subprocess.run(command, cwd=folder, check=True, input=stdin, stdout=subprocess.DEVNULL)


# A writer with every field in hand.
def raw_zip(entries, zip64=False):
    local = b''
    central = b''
    for e in entries:
        name, data = e['name'], e.get('data', b'')
        method, flags, extra = e.get('method', 0), e.get('flags', 0), e.get('extra', b'')
        packed = compress(method, data)
        crc = zlib.crc32(data)
        offset = len(local)
        local += struct.pack('<IHHHHHIIIHH', 0x04034b50, 45, flags, method, 0, 0x21, crc, len(packed), len(data),
                             len(name), len(extra)) + name + extra + packed
        sizes = (len(packed), len(data), offset)
        if zip64:
            extra = struct.pack('<HHQQQ', 0x0001, 24, len(data), len(packed), offset) + extra
            sizes = (0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF)
        central += struct.pack('<IHHHHHHIIIHHHHHII', 0x02014b50, 0x031e, 45, flags, method, 0, 0x21, crc,
                               sizes[0], sizes[1], len(name), len(extra), 0, 0, 0, 0o100644 << 16,
                               sizes[2]) + name + extra
    count = len(entries)
    tail = b''
    if zip64:
        record_at = len(local) + len(central)
        tail += struct.pack('<IQHHIIQQQQ', 0x06064b50, 44, 45, 45, 0, 0, count, count, len(central), len(local))
        tail += struct.pack('<IIQI', 0x07064b50, 0, record_at, 1)
        tail += struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, 0xFFFF, 0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0)
    else:
        tail += struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, count, count, len(central), len(local), 0)
    return local + central + tail


def unicode_path_extra(raw_name, utf8_name):
    body = struct.pack('<BI', 1, zlib.crc32(raw_name)) + utf8_name
    return struct.pack('<HH', 0x7075, len(body)) + body


class Unseekable(io.RawIOBase):
    """Makes zipfile write data descriptors, as a streaming writer does."""

    def __init__(self):
        self.data = bytearray()

    def writable(self):
        return True

    def write(self, b):
        self.data += b
        return len(b)


def zip_seeds():
    out = fresh('extract_zip')
    with tempfile.TemporaryDirectory() as tmp:
        src = pathlib.Path(tmp) / 'src'
        (src / 'Data' / 'ru').mkdir(parents=True)
        (src / 'Data' / 'realm.txt').write_bytes(sample_text(1500, 1))
        (src / 'Data' / 'ru' / 'патч.txt').write_bytes(sample_text(700, 2))
        (src / 'Wow.exe').write_bytes(random.Random(3).randbytes(300))
        os.symlink('realm.txt', src / 'Data' / 'link')

        run(src, 'zip', '-q', '-X', '-r', '-y', str(out / 'zip-deflate.zip'), '.')
        run(src, 'zip', '-q', '-X', '-0', '-r', str(out / 'zip-stored.zip'), 'Data')
        run(src, 'zip', '-q', '-X', '-Z', 'bzip2', str(out / 'zip-bzip2.zip'), 'Data/realm.txt')
        # From a pipe: data descriptor and ZIP64 fields, as streamed archives have.
        run(src, 'zip', '-q', '-X', str(out / 'zip-streamed.zip'), '-', stdin=sample_text(900, 4))

        (src / 'long.bin').write_bytes(long_matches(41000, 5))
        run(src, '7zz', 'a', '-bd', '-tzip', '-mm=Deflate64', str(out / '7zz-deflate64.zip'), 'long.bin',
            'Data/realm.txt')
        run(src, '7zz', 'a', '-bd', '-tzip', '-mm=LZMA', str(out / '7zz-lzma.zip'), 'Data')
        run(src, '7zz', 'a', '-bd', '-tzip', '-mm=BZip2', str(out / '7zz-bzip2.zip'), 'Wow.exe')

    for name, method in [('stored', zipfile.ZIP_STORED), ('deflate', zipfile.ZIP_DEFLATED),
                         ('bzip2', zipfile.ZIP_BZIP2), ('lzma', zipfile.ZIP_LZMA)]:
        with zipfile.ZipFile(out / f'python-{name}.zip', 'w', method) as z:
            z.writestr('Interface/AddOns/', b'')
            z.writestr('Interface/AddOns/Ember/Ember.toc', sample_text(400, 6))
            z.writestr('Данные/ключ.txt', sample_text(200, 7))
    stream = Unseekable()
    with zipfile.ZipFile(stream, 'w', zipfile.ZIP_DEFLATED) as z:
        z.writestr('one.txt', sample_text(300, 8))
        with z.open('two.txt', 'w', force_zip64=True) as f:
            f.write(sample_text(300, 9))
    (out / 'python-data-descriptor.zip').write_bytes(bytes(stream.data))
    with zipfile.ZipFile(out / 'python-empty.zip', 'w'):
        pass

    (out / 'zip64-records.zip').write_bytes(raw_zip(
        [{'name': b'a/first.txt', 'data': sample_text(200, 10), 'method': 8},
         {'name': b'b.txt', 'data': b'stored'}], zip64=True))
    (out / 'zstd-xz.zip').write_bytes(raw_zip(
        [{'name': b'zstd.txt', 'data': sample_text(500, 11), 'method': 93},
         {'name': b'xz.txt', 'data': sample_text(500, 12), 'method': 95}]))
    (out / 'unicode-path-field.zip').write_bytes(raw_zip(
        [{'name': b'\x8f\xa0\xe2\xe7.txt', 'data': b'cp437 name',
          'extra': unicode_path_extra(b'\x8f\xa0\xe2\xe7.txt', 'Патч.txt'.encode())},
         {'name': 'ключ.txt'.encode(), 'data': b'utf-8 name', 'flags': 0x800}]))
    (out / 'hostile-names.zip').write_bytes(raw_zip(
        [{'name': n, 'data': b'x'} for n in
         [b'../up.txt', b'/root.txt', b'C:\\drive.txt', b'\\\\server\\share\\unc.txt', b'a\\b\\c.txt',
          b'./dot/./x.txt', b'nul\x00after.txt']]))

    # The directory reader reads the same archives.
    cd = fresh('central_directory')
    for archive in sorted(out.iterdir()):
        if not archive.name.startswith('crash-'):
            shutil.copyfile(archive, cd / archive.name)
    return out


def raw_entry(archive):
    """The compressed bytes of an archive's first entry."""
    with zipfile.ZipFile(archive) as z:
        info = z.infolist()[0]
    data = archive.read_bytes()
    name_len, extra_len = struct.unpack('<HH', data[info.header_offset + 26:info.header_offset + 30])
    start = info.header_offset + 30 + name_len + extra_len
    return data[start:start + info.compress_size]


def inflate64_seeds():
    out = fresh('inflate64')
    # The first byte picks the size of the pieces the stream is handed over in.
    with tempfile.TemporaryDirectory() as tmp:
        tmp = pathlib.Path(tmp)
        for name, data in [('long-matches', long_matches(41000, 13)), ('text', sample_text(3000, 14)),
                           ('random', random.Random(15).randbytes(700)), ('empty', b'')]:
            (tmp / name).write_bytes(data)
            run(tmp, '7zz', 'a', '-bd', '-tzip', '-mm=Deflate64', f'{name}.zip', name)
            stream = raw_entry(tmp / f'{name}.zip')
            (out / f'{name}-whole').write_bytes(b'\xff' + stream)
            (out / f'{name}-pieces').write_bytes(b'\x06' + stream)
    # Plain Deflate without matches of 258 bytes decodes the same in Deflate64.
    fixed = zlib.compressobj(9, zlib.DEFLATED, -15, strategy=zlib.Z_FIXED)
    (out / 'fixed-codes').write_bytes(b'\x00' + fixed.compress(b'abcabcabd' * 20) + fixed.flush())


def bzip2_seeds():
    out = fresh('bzip2')
    # The first byte picks the size of the pieces the stream is handed over in.
    runs = b''.join(bytes([i % 7 + 97]) * (i % 300) for i in range(400))
    for name, data, level in [('text', sample_text(30000, 16), 9), ('random', random.Random(17).randbytes(3000), 1),
                              ('runs', runs, 5), ('two-blocks', sample_text(150000, 18), 1), ('empty', b'', 9)]:
        stream = bz2.compress(data, level)
        (out / f'{name}-whole').write_bytes(b'\xff' + stream)
        (out / f'{name}-pieces').write_bytes(b'\x06' + stream)


def write_json(folder, name, value):
    (folder / name).write_text(json.dumps(value, ensure_ascii=False, indent=1))


def json_seeds():
    out = fresh('command_call')
    calls = {
        'get_settings': {},
        'save_settings': {'gamePath': '/home/player/Games/Emberfall', 'autoUpdateAddons': False,
                          'skipBrowserConfirm': True, 'downloadSpeedLimit': 1048576},
        'check_client_updates': {'files': [{'path': 'Data/realm.MPQ', 'sha256': '0' * 64, 'size': 123456}],
                                 'baseUrl': 'https://emberfall.ru/client/'},
        'download_client_files': {'files': [{'path': 'Wow.exe', 'url': 'https://emberfall.ru/c/Wow.exe',
                                             'size': 7}]},
        'start_download': {'url': 'https://emberfall.ru/client.zip', 'destDir': '/home/player/Games'},
        'extract_archive': {'archivePath': '/tmp/client.zip', 'destDir': '/home/player/Games/Emberfall'},
        'delete_game_folder': {'folderName': 'Cache'},
        'check_addons': {'addons': [['Ember', '1.2', 'Ember', 'https://emberfall.ru/a/ember.zip'],
                                    {'name': 'Fall', 'version': '0.1', 'folder': 'Fall',
                                     'url': 'https://emberfall.ru/a/fall.zip'}]},
        'update_addon': {'url': 'https://emberfall.ru/a/ember.zip', 'folder': 'Ember'},
        'open_external': {'url': 'https://emberfall.ru/forum'},
    }
    for name, args in calls.items():
        (out / name).write_text(json.dumps({'cmd': name, 'args': args}, ensure_ascii=False))

    out = fresh('settings_file')
    write_json(out, 'saved', {'game_path': '/home/player/Games/Emberfall', 'auto_update_addons': True,
                              'skip_browser_confirm': False, 'download_speed_limit': 0})
    write_json(out, 'partial-and-unknown', {'game_path': 'C:\\Games\\Ember\u00e9', 'theme': 'dark'})
    (out / 'large-limit').write_text('{"download_speed_limit": 18446744073709551615}')

    out = fresh('hash_cache')
    (out / 'two-entries').write_text(json.dumps({
        'Data/realm.MPQ': {'size': 123456, 'modified': 1700000000, 'sha256': 'ab' * 32},
        'Interface\\AddOns\\Ember\\Ember.toc': {'sha256': '', 'modified': 0, 'size': 0}}, separators=(',', ':')))
    (out / 'empty').write_text('{}')
    (out / 'escaped-key').write_text('{"Data/\\u0001\\"q\\".txt":{"size":1,"modified":2,"sha256":"x"}}')

    out = fresh('server_document')
    write_json(out, 'manifest', {
        'version': '1.1.1', 'launcher_url': 'https://emberfall.ru/download/launcher.deb',
        'client': {'baseUrl': 'https://emberfall.ru/client/', 'archiveUrl': 'https://emberfall.ru/client.zip',
                   'files': [{'path': 'Wow.exe', 'sha256': 'cd' * 32, 'size': 7}]},
        'addons': [{'name': 'Ember', 'version': '1.2', 'folder': 'Ember', 'url': 'https://emberfall.ru/a.zip'}]})
    write_json(out, 'status', {'realms': [{'id': 1, 'name': 'Тарвен', 'isOnline': True, 'onlineCount': 312}]})
    write_json(out, 'news', {'news': [{'id': 7, 'title': 'Обновление', 'date': '2024-05-01',
                                       'text': 'Новый патч \u2014 <b>уже здесь</b>', 'url': None}]})


MASK64 = (1 << 64) - 1


def rolling_table():
    """The block map's byte table: splitmix64 from seed 0."""
    table, state = [], 0
    for _ in range(256):
        state = (state + 0x9E3779B97F4A7C15) & MASK64
        z = state
        z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & MASK64
        z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & MASK64
        table.append(z ^ (z >> 31))
    return table


def weak_checksum(window, table=rolling_table()):
    h = 0
    for b in window:
        h = (h * 0x9E3779B97F4A7C15 + table[b]) & MASK64
    return h >> 32


def block_map(data, block_size=4096, strong_length=9):
    import hashlib
    blocks = [data[i:i + block_size] for i in range(0, len(data), block_size)]
    table = b''.join(struct.pack('<I', weak_checksum(b)) + hashlib.sha256(b).digest()[:strong_length]
                     for b in blocks)
    return (b'EFBLKMAP' + struct.pack('<HBBIQII', 1, strong_length, 0, block_size, len(data), len(blocks), 0)
            + hashlib.sha256(data).digest() + table)


def fuzz_old_file():
    """The old file of block_map_fuzzer.cpp: an LCG's top bytes, then zeros."""
    out, state = bytearray(64 * 1024), 0
    for i in range(len(out) - 8192):
        state = (state * 6364136223846793005 + 1442695040888963407) & MASK64
        out[i] = state >> 56
    return bytes(out)


def block_map_seeds():
    out = fresh('block_map')
    old = fuzz_old_file()
    moved = random.Random(81).randbytes(1000) + old[5000:30000] + old[-9000:] + b'tail'
    (out / 'moved-blocks').write_bytes(block_map(moved))
    (out / 'same-file').write_bytes(block_map(old, strong_length=8))
    (out / 'one-short-block').write_bytes(block_map(old[-3000:]))
    (out / 'empty-file').write_bytes(block_map(b''))
    (out / 'big-blocks').write_bytes(block_map(old + old, block_size=65536, strong_length=32))
    colliding = bytearray(block_map(old[:16 * 4096]))
    zero_weak = struct.pack('<I', weak_checksum(bytes(4096)))
    for i in range(16):
        colliding[64 + i * 13:68 + i * 13] = zero_weak
    (out / 'colliding-weak').write_bytes(bytes(colliding))


def release_seeds():
    # First line: the .sig file; the rest: the manifest. RFC 8032's first
    # test signature is over no bytes, so the first seed verifies.
    out = fresh('release_record')
    (out / 'signed-empty').write_text(
        '5VZDAMNgrHKQhuLMgG6CioSHfx645dl02HPgZSJJAVVfuIIVkKM7rMYeOXAc+bRr0lv18FlbviRlUUFDjnoQCw==\n')
    digest = 'ab' * 32
    manifest = {
        'release': {'version': 7, 'expires': '2027-01-31T12:00:00+03:00'},
        'launcher_version': '1.2.0', 'launcher_url': 'https://emberfall.ru/downloads/Emberfall-Setup.exe',
        'launcher_sha256': digest,
        'client': {'base_url': 'https://emberfall.ru/client/',
                   'files': [{'path': 'Emberfall.exe', 'size': 7, 'sha256': digest},
                             {'path': 'Data/common.pak', 'size': 0, 'sha256': 'cd' * 32,
                              'blocks': {'url': 'https://emberfall.ru/blocks/common', 'size': 9, 'sha256': digest}}],
                   'archive': {'url': 'https://emberfall.ru/archive/Emberfall-client.zip', 'size': 12,
                               'sha256': digest}},
        'addons': [{'name': 'Cinderpass', 'version': '2.1', 'folder': 'Cinderpass',
                    'url': 'https://emberfall.ru/addons/Cinderpass.zip', 'sha256': digest}],
        'motd': 'Добро пожаловать'}
    signature = 'A' * 86 + '==\n'
    (out / 'release').write_text(signature + json.dumps(manifest, ensure_ascii=False, indent=1))
    del manifest['launcher_sha256']
    manifest['client']['files'][0]['size'] = -1
    (out / 'damaged').write_text(signature + json.dumps(manifest, ensure_ascii=False))


if __name__ == '__main__':
    zip_seeds()
    inflate64_seeds()
    bzip2_seeds()
    json_seeds()
    block_map_seeds()
    release_seeds()
