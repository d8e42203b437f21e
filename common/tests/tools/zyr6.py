#!/usr/bin/env python3
"""Independent reader and writer of the version-6 recording container, for tests.

  zyr6.py write OUT SPEC.json [PASSPHRASE [SELECTOR]]   SPEC: [{"tag": "HDR1", "text"|"file"|"zlib_text": ...}]
  zyr6.py read IN OUTDIR [PASSPHRASE]        writes OUTDIR/<tag>.bin, prints the tags in file order

Encrypted chunks (every chunk but "ENC1" when the file has one) are zero-padded to 16
bytes and encrypted in 4096-byte pieces, each from a zero IV, under the key string of the
passphrase and the selector stored in "ENC1".
"""
import json
import os
import struct
import sys
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import zyrcrypt  # noqa: E402

PIECE = 4096


def padded(n):
    return (n + 15) // 16 * 16


def chunk_data(spec):
    if "text" in spec:
        return spec["text"].encode("utf-8")
    if "zlib_text" in spec:
        raw = spec["zlib_text"].encode("utf-8")
        return struct.pack("<I", len(raw)) + zlib.compress(raw)
    if "hex" in spec:
        return bytes.fromhex(spec["hex"])
    return open(spec["file"], "rb").read()


def write(out, specs, passphrase, selector=2):
    key = zyrcrypt.make_key(passphrase.encode()) if passphrase else None
    body = b"ZYR6" + struct.pack("<i", 0)
    if key:
        specs = [{"tag": "ENC1", "hex": struct.pack("<ii", selector, PIECE).hex()}] + specs
    for spec in specs:
        data = chunk_data(spec)
        stored = data + bytes(padded(len(data)) - len(data))
        if key and spec["tag"] != "ENC1":
            stored = zyrcrypt.encrypt(key, selector, stored, PIECE)
        body += spec["tag"].encode("ascii") + struct.pack("<I", len(data)) + stored
    open(out, "wb").write(body)


def read(path, outdir, passphrase):
    data = open(path, "rb").read()
    assert data[:8] == b"ZYR6\0\0\0\0", "not a version-6 file"
    chunks, pos = [], 8
    while len(data) - pos >= 8:
        tag = data[pos:pos + 4].decode("ascii")
        length = struct.unpack("<I", data[pos + 4:pos + 8])[0]
        stored = data[pos + 8:pos + 8 + padded(length)]
        assert len(stored) == padded(length), "chunk runs past the end"
        chunks.append((tag, length, stored))
        pos += 8 + padded(length)
    assert pos == len(data), "trailing bytes"
    enc = dict((t, s) for t, _, s in chunks).get("ENC1")
    selector = struct.unpack("<i", enc[:4])[0] if enc else None
    key = zyrcrypt.make_key(passphrase.encode()) if enc else None
    os.makedirs(outdir, exist_ok=True)
    for tag, length, stored in chunks:
        plain = zyrcrypt.decrypt(key, selector, stored, PIECE) if enc and tag != "ENC1" else stored
        open(os.path.join(outdir, tag + ".bin"), "wb").write(plain[:length])
    print(" ".join(t for t, _, _ in chunks))


if __name__ == "__main__":
    if sys.argv[1] == "write":
        write(sys.argv[2], json.load(open(sys.argv[3])), sys.argv[4] if len(sys.argv) > 4 else "",
              int(sys.argv[5]) if len(sys.argv) > 5 else 2)
    else:
        read(sys.argv[2], sys.argv[3], sys.argv[4] if len(sys.argv) > 4 else "")
