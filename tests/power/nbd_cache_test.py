#!/usr/bin/env python3
"""The disk model of the power cuts: what the guest reads back before a
cut, and what the image holds after one, against a plain bytearray."""
import importlib.util
import os
import random
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
spec = importlib.util.spec_from_file_location("nbd_cache", os.path.join(HERE, "nbd-cache.py"))
nbd_cache = importlib.util.module_from_spec(spec)
spec.loader.exec_module(nbd_cache)

SIZE = 8 * nbd_cache.BLOCK
# (offset, length, byte): across block edges, within one, the whole disk.
WRITES = [(100, 5000, 1), (4090, 12, 2), (0, 512, 3), (3 * 4096 + 7, 9000, 4), (4096, 4096, 5)]


class CacheTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        path = os.path.join(self.tmp.name, "disk")
        self.base = bytes(random.Random(1).randrange(256) for _ in range(SIZE))
        with open(path, "wb") as f:
            f.write(self.base)
        self.fd = os.open(path, os.O_RDWR)
        self.cache = nbd_cache.Cache(self.fd)

    def tearDown(self):
        os.close(self.fd)
        self.tmp.cleanup()

    def image(self):
        return os.pread(self.fd, SIZE, 0)

    def write_all(self):
        model = bytearray(self.base)
        for offset, length, byte in WRITES:
            self.cache.write(offset, bytes([byte]) * length)
            model[offset:offset + length] = bytes([byte]) * length
        return bytes(model)

    def test_reads_see_every_write_before_a_flush(self):
        model = self.write_all()
        for offset, length in [(0, SIZE), (4095, 2), (100, 1), (SIZE - 10, 10)]:
            self.assertEqual(model[offset:offset + length], self.cache.read(offset, length))
        self.assertEqual(self.base, self.image())

    def test_flush_puts_them_in_the_image(self):
        model = self.write_all()
        self.cache.flush()
        self.assertEqual(model, self.image())
        self.assertEqual((0, 0), self.cache.cut("drop", random.Random(0)))
        self.assertEqual(model, self.image())

    def test_cut_drops_or_keeps_a_subset_in_order(self):
        self.write_all()
        self.cache.flush()
        seen = set()
        for how, seed in [("drop", 0)] + [("subset", s) for s in range(24)]:
            # Overlapping pieces, new bytes each time: where two kept ones
            # meet, the later one wins.
            b = 16 + 3 * seed
            pieces = [(0, bytes([b]) * 10), (5, bytes([b + 1]) * 10), (SIZE - 3, bytes([b + 2]) * 3)]
            before = self.image()
            for offset, data in pieces:
                self.cache.write(offset, data)
            pending, kept = self.cache.cut(how, random.Random(seed))
            after = self.image()
            possible = {}
            for mask in range(8):
                model = bytearray(before)
                for i, (offset, data) in enumerate(pieces):
                    if mask >> i & 1:
                        model[offset:offset + len(data)] = data
                possible[bytes(model)] = bin(mask).count("1")
            self.assertEqual(3, pending)
            self.assertIn(after, possible, f"{how} {seed}")
            self.assertEqual(possible[after], kept)
            if how == "drop":
                self.assertEqual(before, after)
            seen.add(kept)
            self.assertEqual(after, self.cache.read(0, SIZE))  # nothing left cached
        self.assertGreater(len(seen), 2, "the subsets never vary")


if __name__ == "__main__":
    unittest.main()
