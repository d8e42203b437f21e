#!/usr/bin/env python3
"""Independent reference of cloud.xml's enciphered fields, for the editor's tests.

AES-128 (FIPS-197) written out here, each 16-byte block on its own; Base32 with the
alphabet 0123456789ABCDEFGHJKMNPQRSTVWXYZ, bits taken from each byte's least significant
end, no padding. The field is the text, a NUL byte and zeros up to a whole block.

  cloud_cipher.py selftest
  cloud_cipher.py base32 HEXBYTES
  cloud_cipher.py encipher KEY TEXT      -> Base32 text of the stored field
  cloud_cipher.py decipher KEY FIELD     -> the plain text
"""
import sys

ALPHABET = "0123456789ABCDEFGHJKMNPQRSTVWXYZ"


def xtime(a):
    a <<= 1
    return (a ^ 0x1B) & 0xFF if a & 0x100 else a


def gmul(a, b):
    r = 0
    while b:
        if b & 1:
            r ^= a
        a = xtime(a)
        b >>= 1
    return r


def make_sbox():
    # Inverses from the powers of the generator 3: 3^i * 3^(255-i) = 1.
    power, log = [0] * 255, [0] * 256
    p = 1
    for i in range(255):
        power[i], log[p] = p, i
        p ^= xtime(p)
    sbox = [0] * 256
    for x in range(256):
        inv = 0 if x == 0 else power[(255 - log[x]) % 255]
        s = inv
        for i in range(1, 5):
            s ^= ((inv << i) | (inv >> (8 - i))) & 0xFF
        sbox[x] = s ^ 0x63
    return sbox


SBOX = make_sbox()
INV_SBOX = [SBOX.index(i) for i in range(256)]


def expand_key(key):
    words = [list(key[i:i + 4]) for i in range(0, 16, 4)]
    rcon = 1
    for i in range(4, 44):
        t = list(words[i - 1])
        if i % 4 == 0:
            t = [SBOX[b] for b in t[1:] + t[:1]]
            t[0] ^= rcon
            rcon = xtime(rcon)
        words.append([a ^ b for a, b in zip(words[i - 4], t)])
    return [sum(words[r * 4:r * 4 + 4], []) for r in range(11)]


def add(state, key):
    return [a ^ b for a, b in zip(state, key)]


def shift(state, inverse=False):
    out = [0] * 16
    for c in range(4):
        for r in range(4):
            src = (c + r) % 4 if not inverse else (c - r) % 4
            out[c * 4 + r] = state[src * 4 + r]
    return out


def mix(state, m):
    out = []
    for c in range(4):
        col = state[c * 4:c * 4 + 4]
        for r in range(4):
            v = 0
            for k in range(4):
                v ^= gmul(m[r][k], col[k])
            out.append(v)
    return out


MIX = [[2, 3, 1, 1], [1, 2, 3, 1], [1, 1, 2, 3], [3, 1, 1, 2]]
INV_MIX = [[14, 11, 13, 9], [9, 14, 11, 13], [13, 9, 14, 11], [11, 13, 9, 14]]


def encrypt_block(block, rounds):
    s = add(list(block), rounds[0])
    for r in range(1, 11):
        s = shift([SBOX[b] for b in s])
        if r != 10:
            s = mix(s, MIX)
        s = add(s, rounds[r])
    return bytes(s)


def decrypt_block(block, rounds):
    s = add(list(block), rounds[10])
    for r in range(9, -1, -1):
        s = [INV_SBOX[b] for b in shift(s, inverse=True)]
        s = add(s, rounds[r])
        if r != 0:
            s = mix(s, INV_MIX)
    return bytes(s)


def b32encode(data):
    bits, count, out = 0, 0, []
    for byte in data:
        bits |= byte << count
        count += 8
        while count >= 5:
            out.append(ALPHABET[bits & 31])
            bits >>= 5
            count -= 5
    if count:
        out.append(ALPHABET[bits & 31])
    return "".join(out)


def b32decode(text):
    bits, count, out = 0, 0, bytearray()
    for ch in text.upper():
        bits |= ALPHABET.index(ch) << count
        count += 5
        if count >= 8:
            out.append(bits & 0xFF)
            bits >>= 8
            count -= 8
    if len(out) < (5 * len(text) + 7) // 8:
        out.append(bits & 0xFF)
    return bytes(out)


def encipher(key, text):
    data = text.encode()
    n = (len(data) + 16) // 16 * 16
    data = data + bytes(n - len(data))
    rounds = expand_key(key.encode())
    return b32encode(b"".join(encrypt_block(data[i:i + 16], rounds) for i in range(0, n, 16)))


def decipher(key, field):
    data = b32decode(field)
    data += bytes(-len(data) % 16)
    rounds = expand_key(key.encode())
    plain = b"".join(decrypt_block(data[i:i + 16], rounds) for i in range(0, len(data), 16))
    return plain.split(b"\0", 1)[0].decode()


def selftest():
    rounds = expand_key(bytes(range(16)))
    block = bytes.fromhex("00112233445566778899aabbccddeeff")
    assert encrypt_block(block, rounds).hex() == "69c4e0d86a7b0430d8cdb78070b4c55a"
    assert decrypt_block(bytes.fromhex("69c4e0d86a7b0430d8cdb78070b4c55a"), rounds) == block
    assert b32encode(b"abc") == "1KR66"
    print("ok")


def main(argv):
    if argv[1] == "selftest":
        selftest()
    elif argv[1] == "base32":
        print(b32encode(bytes.fromhex(argv[2])))
    elif argv[1] == "encipher":
        print(encipher(argv[2], argv[3]))
    elif argv[1] == "decipher":
        print(decipher(argv[2], argv[3]))
    else:
        raise SystemExit(__doc__)


if __name__ == "__main__":
    main(sys.argv)
