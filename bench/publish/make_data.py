"""Writes the benchmark's game client: FILES files, SIZE_MB in all, laid out
and sized like a real client (a few packed data archives of hundreds of MB,
many small files), most bytes already packed (random, as compressed game data
is) and a sixth text that deflate shrinks. The same arguments always give the
same bytes.

    make_data.py FOLDER SIZE_MB FILES
"""
import os
import random
import sys

folder, size_mb, count = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
rng = random.Random(11)
words = [''.join(rng.choice('abcdefghijklmnopqrstuvwxyz') for _ in range(rng.randint(2, 10)))
         for _ in range(5000)] + ['\n'] * 200
text_block = ' '.join(rng.choices(words, k=400000)).encode()
noise_block = rng.randbytes(8 << 20)


def content(size, packed):
    """size bytes cut from the shared blocks at random places."""
    block = noise_block if packed else text_block
    out = bytearray()
    while len(out) < size:
        start = rng.randrange(len(block) // 2)
        out += block[start:start + min(size - len(out), len(block) - start)]
    return bytes(out)


total = size_mb << 20
# Eight big archives take two thirds; the rest is shared out over the others,
# one in three of them text.
big = [int(total * 2 / 3 / 8)] * 8
rest = total - sum(big)
small_count = count - len(big)
weights = [rng.uniform(0.2, 1.8) for _ in range(small_count)]
scale = rest / sum(weights)
sizes = big + [int(w * scale) for w in weights]
for i, size in enumerate(sizes):
    if i < len(big):
        path = os.path.join(folder, 'Data', f'common-{i}.mpq')
        packed = True
    else:
        path = os.path.join(folder, ['Interface', 'Data', 'Sound', 'Textures'][i % 4], f'd{i % 40}', f'f{i}.dat')
        packed = i % 3 != 0
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, 'wb') as f:
        left = size
        while left:
            n = min(left, 8 << 20)
            f.write(content(n, packed))
            left -= n
