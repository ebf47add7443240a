"""Writes the benchmark's data set: a few large files and a few thousand
small ones, half text and half random bytes, about SIZE_MB in all. The
same SIZE_MB always gives the same bytes.

    make_data.py FOLDER SIZE_MB
"""
import os
import random
import sys

folder, size_mb = sys.argv[1], int(sys.argv[2])
rng = random.Random(7)
words = [''.join(rng.choice('abcdefghijklmnopqrstuvwxyz') for _ in range(rng.randint(2, 10)))
         for _ in range(5000)] + ['\n'] * 200
blocks = [' '.join(rng.choices(words, k=200000)).encode() for _ in range(8)]


def text(size):
    out = bytearray()
    while len(out) < size:
        b = rng.choice(blocks)
        start = rng.randrange(len(b) // 2)
        out += b[start:start + rng.randint(1 << 16, 1 << 20)]
    return bytes(out[:size])


total = size_mb << 20
large = int(total * 0.8) // 4
os.makedirs(os.path.join(folder, 'big'), exist_ok=True)
for i in range(4):
    with open(os.path.join(folder, 'big', f'file{i}.bin'), 'wb') as f:
        left = large
        while left:
            n = min(left, 8 << 20)
            f.write(text(n) if i % 2 == 0 else rng.randbytes(n))
            left -= n
small_count = 3000
small = (total - 4 * large) // small_count
for i in range(small_count):
    path = os.path.join(folder, 'small', f'd{i % 30}', f'f{i}.dat')
    os.makedirs(os.path.dirname(path), exist_ok=True)
    size = rng.randint(small // 2, small * 3 // 2)
    with open(path, 'wb') as f:
        f.write(text(size) if i % 2 == 0 else rng.randbytes(size))
