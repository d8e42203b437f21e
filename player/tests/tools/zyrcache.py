#!/usr/bin/env python3
"""Independent reader and writer of the player's catalogue file ZyRCache.dat, for tests.

  zyrcache.py read IN            prints the entries as JSON
  zyrcache.py write OUT SPEC     SPEC: JSON list of entries as "read" prints them

File: b"ZYRC", int32 version 3, then records back to back, little-endian:
  u8 state, u8 encrypted, u32 path bytes (UTF-16LE with its NUL), the path,
  i64 created, i64 modified, i64 size, u32 N, N bytes of header XML scrambled with
  (offset of its first byte) ^ MASK per 4-byte word (the tail bytes with the low byte),
  u32 T, T 4-byte chunk tags, u32 S, S x (u32 L, L bytes UTF-8 title, f32 score).
"""
import json
import struct
import sys

MASK = 0x5A7C3E91


def scramble(data, position):
    key = (position ^ MASK) & 0xFFFFFFFF
    out = bytearray(data)
    whole = len(out) // 4 * 4
    for i in range(0, whole, 4):
        (w,) = struct.unpack_from("<I", out, i)
        struct.pack_into("<I", out, i, w ^ key)
    for i in range(whole, len(out)):
        out[i] ^= key & 0xFF
    return bytes(out)


def encode_entry(e, position):
    out = bytearray()
    out += struct.pack("<BB", e["state"], 1 if e["encrypted"] else 0)
    path = e["path"].encode("utf-16-le") + b"\0\0"
    out += struct.pack("<I", len(path)) + path
    out += struct.pack("<qqq", e["created"], e["modified"], e["size"])
    header = e["header_text"].encode("utf-8")
    out += struct.pack("<I", len(header))
    out += scramble(header, position + len(out))
    out += struct.pack("<I", len(e["chunks"]))
    for tag in e["chunks"]:
        out += tag.encode("ascii")[:4].ljust(4, b"\0")
    out += struct.pack("<I", len(e["scores"]))
    for title, score in e["scores"]:
        t = title.encode("utf-8")
        out += struct.pack("<I", len(t)) + t + struct.pack("<f", score)
    return bytes(out)


def write(path, entries):
    body = bytearray(b"ZYRC" + struct.pack("<i", 3))
    for e in entries:
        body += encode_entry(e, len(body))
    with open(path, "wb") as f:
        f.write(body)


class Reader:
    def __init__(self, data):
        self.data = data
        self.pos = 0

    def take(self, n):
        if n > len(self.data) - self.pos:
            raise ValueError("truncated")
        b = self.data[self.pos:self.pos + n]
        self.pos += n
        return b

    def unpack(self, fmt):
        return struct.unpack(fmt, self.take(struct.calcsize(fmt)))


def read(path):
    data = open(path, "rb").read()
    if len(data) < 8:
        return []
    if data[:4] != b"ZYRC" or struct.unpack_from("<i", data, 4)[0] != 3:
        raise ValueError("wrong cache version")
    r = Reader(data)
    r.pos = 8
    entries = []
    while r.pos < len(data):
        state, enc = r.unpack("<BB")
        (n,) = r.unpack("<I")
        raw = r.take(n)
        if n == 0 or n % 2 or raw[-2:] != b"\0\0":
            raise ValueError("string length error.")
        created, modified, size = r.unpack("<qqq")
        (hn,) = r.unpack("<I")
        at = r.pos
        header = scramble(r.take(hn), at).decode("utf-8")
        (t,) = r.unpack("<I")
        chunks = [r.take(4).split(b"\0")[0].decode("ascii") for _ in range(t)]
        (s,) = r.unpack("<I")
        scores = []
        for _ in range(s):
            (ln,) = r.unpack("<I")
            title = r.take(ln).decode("utf-8")
            (score,) = r.unpack("<f")
            scores.append([title, score])
        entries.append({"state": state, "encrypted": bool(enc), "path": raw[:-2].decode("utf-16-le"),
                        "created": created, "modified": modified, "size": size, "header_text": header,
                        "chunks": chunks, "scores": scores})
    return entries


def main(argv):
    if len(argv) == 3 and argv[1] == "read":
        json.dump(read(argv[2]), sys.stdout, ensure_ascii=False)
        return 0
    if len(argv) == 4 and argv[1] == "write":
        write(argv[2], json.load(open(argv[3], encoding="utf-8")))
        return 0
    sys.stderr.write(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
