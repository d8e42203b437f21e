#!/usr/bin/env python3
"""Independent model of the recordings' passphrase cipher, for tests.

The key string is the MD5 digest (hashlib) in hexadecimal, each byte's letter case chosen
by the Windows runtime's rand() sequence from a fixed seed; AES-CBC comes from the openssl
command, with a zero IV restarted for every piece and a partial final block padded with
its own length and cut back.
"""
import hashlib
import subprocess
import sys

KEY_PATTERN_SEED = 0x2F6B3A1D
KEY_LENGTHS = {0: 16, 1: 24, 2: 32}


def msvc_rand(seed):
    state = seed & 0xFFFFFFFF
    while True:
        state = (state * 214013 + 2531011) & 0xFFFFFFFF
        yield (state >> 16) & 0x7FFF


def make_key(passphrase: bytes) -> str:
    digest = hashlib.md5(passphrase).digest()
    rnd = msvc_rand(KEY_PATTERN_SEED)
    return "".join(("%02x" if next(rnd) & 1 else "%02X") % b for b in digest)


def _aes(key: str, selector: int, data: bytes, decrypt: bool) -> bytes:
    n = KEY_LENGTHS[selector]
    raw = key.encode("latin-1")[:n].ljust(n, b"\0")
    args = ["openssl", "enc", "-aes-%d-cbc" % (n * 8), "-K", raw.hex(), "-iv", "0" * 32, "-nopad"]
    if decrypt:
        args.append("-d")
    return subprocess.run(args, input=data, stdout=subprocess.PIPE, check=True).stdout


def encrypt_piece(key, selector, piece: bytes) -> bytes:
    r = len(piece) % 16
    padded = piece + bytes([16 - r]) * (16 - r) if r else piece
    return _aes(key, selector, padded, False)[: len(piece)] if piece else b""


def decrypt_piece(key, selector, piece: bytes) -> bytes:
    whole = len(piece) - len(piece) % 16
    return _aes(key, selector, piece[:whole], True) if whole else b""


def encrypt(key, selector, data: bytes, piece_size=66560) -> bytes:
    return b"".join(encrypt_piece(key, selector, data[i:i + piece_size])
                    for i in range(0, len(data), piece_size))


def decrypt(key, selector, data: bytes, piece_size=66560) -> bytes:
    return b"".join(decrypt_piece(key, selector, data[i:i + piece_size])
                    for i in range(0, len(data), piece_size))


if __name__ == "__main__":
    cmd = sys.argv[1]
    if cmd == "makekey":
        sys.stdout.write(make_key(sys.argv[2].encode()))
    elif cmd in ("encrypt", "decrypt"):
        selector, passphrase = int(sys.argv[2]), sys.argv[3].encode()
        piece = int(sys.argv[4])
        data = open(sys.argv[5], "rb").read()
        fn = encrypt if cmd == "encrypt" else decrypt
        open(sys.argv[6], "wb").write(fn(make_key(passphrase), selector, data, piece))
