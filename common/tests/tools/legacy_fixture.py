#!/usr/bin/env python3
"""Writes legacy recordings (versions 1 to 5) from a field description, for tests.

usage: legacy_fixture.py VERSION OUT FIELDS_JSON AUDIO_FILE [PASSPHRASE SELECTOR]
FIELDS_JSON names any of: format, important, caller_id, comment, time, duration,
part, terminal_id, call_type, source, ring_time, header_size. Texts are written as
given (UTF-8) or as latin-1 when the key ends in "_latin1".
"""
import json
import struct
import sys

sys.path.insert(0, __file__.rsplit("/", 1)[0])
import zyrcrypt  # noqa: E402

KEY_TEXT_OFFSET = 0x37


def text(fields, key, size):
    if key + "_latin1" in fields:
        raw = fields[key + "_latin1"].encode("latin-1")
    else:
        raw = fields.get(key, "").encode("utf-8")
    return raw[: size - 1].ljust(size, b"\0")


def header(version, f):
    size = f.get("header_size", 1176 if version == 1 else 1440)
    b = struct.pack("<iiii", version, size, f.get("format", 6), f.get("important", 0))
    b += text(f, "caller_id", 128) + text(f, "comment", 1024)
    b += struct.pack("<ii", f.get("time", 0), f.get("duration", 0))
    if version == 1:
        return b
    b += struct.pack("<i", f.get("part", 0)) + text(f, "terminal_id", 128)
    b += struct.pack("<i", f.get("call_type", -1)) + text(f, "source", 120)
    b += struct.pack("<ii", f.get("ring_time", 0), 0)
    assert len(b) == 1440
    return b + bytes(max(0, size - 1440))


def main():
    version, out = int(sys.argv[1]), sys.argv[2]
    fields = json.loads(sys.argv[3])
    audio = open(sys.argv[4], "rb").read()
    if version != 5:
        open(out, "wb").write(header(version, fields) + audio)
        return
    passphrase, selector = sys.argv[5].encode(), int(sys.argv[6])
    key_text = zyrcrypt.make_key(passphrase)[: zyrcrypt.KEY_LENGTHS[selector]]
    stored = bytes((c + KEY_TEXT_OFFSET) & 0xFF for c in key_text.encode().ljust(40, b"\0"))
    prefix = struct.pack("<ii", 5, selector) + stored
    hdr = header(4, fields)
    enc_hdr = zyrcrypt.encrypt(key_text, selector, hdr)
    enc_audio = zyrcrypt.encrypt(key_text, selector, audio)
    open(out, "wb").write(prefix + enc_hdr + enc_audio)


if __name__ == "__main__":
    main()
