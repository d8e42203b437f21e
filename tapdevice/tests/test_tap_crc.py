#!/usr/bin/env python3
"""The check value of the tap's firmware transfer (CRC-16/X.25) against crcmod's x-25 over
firmware-sized images: empty, around the 512-byte block size, and random ones."""
import os
import random
import subprocess
import unittest

import crcmod.predefined

TOOL = os.environ["ZYR_TAP_CRC_TOOL"]
X25 = crcmod.predefined.mkCrcFun("x-25")


def ours(image):
    out = subprocess.run([TOOL], input=image, capture_output=True, check=True, timeout=30)
    return int(out.stdout, 16)


class CheckValue(unittest.TestCase):
    def test_check_string(self):
        self.assertEqual(ours(b"123456789"), 0x906E)

    def test_images(self):
        rng = random.Random(21)
        lengths = [0, 1, 2, 511, 512, 513, 1025, 65536, 300000] + [rng.randrange(1, 200000) for _ in range(40)]
        for n in lengths:
            image = rng.randbytes(n)
            with self.subTest(length=n):
                self.assertEqual(ours(image), X25(image))


if __name__ == "__main__":
    unittest.main()
