#!/usr/bin/env python3
"""Writes a capture of SCCP (Skinny) messages between a phone and its call manager (TCP port
2000), one message per TCP segment, and prints what each message carries as JSON.

    python3 sccp_capture.py OUT.pcap

The messages are built field by field (little-endian, as the protocol has them): key
presses, hook changes, soft keys, tones, call states, call information, dialled numbers and
the media channel messages, in the layouts of header versions 0 and 17.
"""

import json
import struct
import sys

sys.path.insert(0, __import__("os").path.dirname(__file__))
from pcapfile import PcapWriter, ethernet, internet_checksum, ipv4, ip_bytes, ETHERTYPE_IPV4  # noqa: E402

PHONE = ("00:11:22:33:44:55", "10.0.0.5", 51000)
MANAGER = ("66:77:88:99:aa:bb", "10.0.0.1", 2000)
IPPROTO_TCP = 6


def tcp(src, dst, sport, dport, seq, ack, payload):
    header = struct.pack("!HHIIBBHHH", sport, dport, seq, ack, 5 << 4, 0x18, 65535, 0, 0)
    pseudo = ip_bytes(src) + ip_bytes(dst) + struct.pack("!BBH", 0, IPPROTO_TCP, len(header) + len(payload))
    checksum = internet_checksum(pseudo + header + payload)
    return header[:16] + struct.pack("!H", checksum) + header[18:] + payload


def message(mid, data, version=0):
    return struct.pack("<III", len(data) + 4, version, mid) + data


def text(value, size):
    return value.encode().ljust(size, b"\0")


def messages():
    """(from phone, message, expected fields) in the order of the capture."""
    call = 0x01020304
    yield True, message(6, struct.pack("<II", 1, call)), {"id": 6, "line": 1, "call": call}
    # Tone, output direction, line and call reference: 16 data bytes.
    yield False, message(130, struct.pack("<IIII", 33, 0, 1, call)), {"id": 130, "line": 1, "call": call}
    for code in (4, 7, 1, 1, 14, 15):
        yield True, message(3, struct.pack("<III", code, 1, call)), {"id": 3, "key": code, "call": call}
    yield False, message(285, text("4711", 24) + struct.pack("<II", 1, call)), {"id": 285, "number": "4711"}
    yield False, message(273, struct.pack("<IIII", 12, 1, call, 0)), {"id": 273, "state": 12, "call": call}
    info = (text("Alice", 40) + text("2001", 24) + text("Bob", 40) + text("4711", 24)
            + struct.pack("<III", 1, call, 2))
    yield False, message(143, info), {"id": 143, "number": "4711", "type": 2}
    yield False, message(261, struct.pack("<IIIIIIIIII", call, 0x55, 20, 4, 0, 0, call, 0, 0, 0)), {"id": 261, "party": 0x55}
    # The whole acknowledgement: status, address, port, party and call reference.
    ack = struct.pack("<I4sIII", 0, bytes([10, 0, 0, 5]), 24000, 0x55, call)
    yield True, message(34, ack), {"id": 34, "party": 0x55, "call": call}
    media = struct.pack("<II4sIIIIIIII", call, 0x55, bytes([10, 0, 0, 9]), 16384, 20, 2, 0, 0, 1, 0, call)
    yield False, message(138, media), {"id": 138, "port": 16384, "payload": 8}
    yield False, message(273, struct.pack("<IIII", 5, 1, call, 0)), {"id": 273, "state": 5, "call": call}
    yield True, message(38, struct.pack("<III", 9, 1, call)), {"id": 38, "softkey": 9, "call": call}
    # Conference, party, call reference and the port-handling flag.
    close = struct.pack("<IIII", 0x77, 0x55, call, 1)
    yield False, message(262, close), {"id": 262, "party": 0x55, "call": call}
    yield False, message(273, struct.pack("<IIII", 2, 1, call, 0)), {"id": 273, "state": 2, "call": call}
    yield True, message(7, struct.pack("<II", 1, call)), {"id": 7, "line": 1, "call": call}


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    seq = {True: 1000, False: 50000}
    manifest = []
    with PcapWriter(sys.argv[1]) as pcap:
        for n, (from_phone, payload, expected) in enumerate(messages()):
            src, dst = (PHONE, MANAGER) if from_phone else (MANAGER, PHONE)
            segment = tcp(src[1], dst[1], src[2], dst[2], seq[from_phone], seq[not from_phone], payload)
            frame = ethernet(dst[0], src[0], ETHERTYPE_IPV4, ipv4(src[1], dst[1], IPPROTO_TCP, segment, ident=n))
            pcap.write(100 + n * 0.01, frame)
            seq[from_phone] += len(payload)
            manifest.append(expected)
    print(json.dumps(manifest))


if __name__ == "__main__":
    main()
