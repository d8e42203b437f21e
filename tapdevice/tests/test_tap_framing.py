#!/usr/bin/env python3
"""The bulk-in framing of the C++ code against a reference written here from the rule alone,
over 200 000 random channel-data messages cut into random transfers, with garbage between
some of them."""
import os
import random
import struct
import subprocess
import sys
import unittest

TOOL = os.environ["ZYR_TAP_FRAME_TOOL"]


def length_of(b, i):
    return ((b[i] & 0xC0) << 2) | b[i + 1]


def data_class(b, i):
    return (b[i] & 0x3F) in (8, 9)


def plausible(b, i):
    return data_class(b, i) and length_of(b, i) > 3 and (b[i + 2] & 0x3F) < 8


class Reference:
    def __init__(self):
        self.buf = bytearray()
        self.out = []

    def room(self):
        return min(2048 - len(self.buf), 1024)

    def added(self, chunk):
        self.buf += chunk
        while len(self.buf) >= 3:
            f = len(self.buf)
            start, length = 0, length_of(self.buf, 0)
            if length > f:
                return
            if not (length == f or (f > length + 2 and data_class(self.buf, 0) and plausible(self.buf, length))):
                i = 1
                while i + 3 <= f:
                    li = length_of(self.buf, i)
                    if i + li == f or (data_class(self.buf, i) and f > i + li + 2 and plausible(self.buf, i + li)):
                        break
                    i += 1
                if i + 3 > f:
                    self.buf = self.buf[f - min(f, 3):]
                    return
                start, length = i, length_of(self.buf, i)
            self.out.append(bytes(self.buf[start:start + length]))
            self.buf = self.buf[start + length:]
            if start >= 1024 or len(self.buf) >= 1023:
                self.buf = bytearray()


def message(rng):
    payload = bytes(rng.getrandbits(8) for _ in range(rng.randint(1, 300)))
    length = 3 + len(payload)
    return bytes([rng.choice((8, 9)) | ((length >> 2) & 0xC0), length & 0xFF,
                  rng.randrange(8) | (0x40 if rng.random() < 0.1 else 0)]) + payload


class Framing(unittest.TestCase):
    def test_reference_and_code_agree(self):
        rng = random.Random(20261214)
        stream = bytearray()
        for _ in range(200000):
            if rng.random() < 0.02:
                stream += bytes(rng.getrandbits(8) for _ in range(rng.randint(1, 6)))
            stream += message(rng)
        transfers, pos = [], 0
        while pos < len(stream):
            n = rng.randint(1, 1024)
            transfers.append(bytes(stream[pos:pos + n]))
            pos += n
        ref = Reference()
        for t in transfers:
            done = 0
            while done < len(t):
                n = min(len(t) - done, ref.room())
                ref.added(t[done:done + n])
                done += n
        feed = b"".join(struct.pack("<H", len(t)) + t for t in transfers)
        run = subprocess.run([TOOL], input=feed, capture_output=True, check=True)
        got = [bytes.fromhex(line) for line in run.stdout.decode().split()]
        self.assertGreater(len(ref.out), 180000)  # garbage costs the message it hides
        self.assertEqual(len(got), len(ref.out))
        for i, (a, b) in enumerate(zip(got, ref.out)):
            self.assertEqual(a, b, f"message {i}")


if __name__ == "__main__":
    unittest.main(verbosity=2)
