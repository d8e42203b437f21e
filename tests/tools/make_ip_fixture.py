#!/usr/bin/env python3
"""Writes the IP-layer fixture capture and the parser's fuzz seeds.

    tests/tools/make_ip_fixture.py [repository root]

The frames cover VLAN tags, IPv6, IPv4 options, fragments, padding and truncation. The
expected verdict of each frame (parsed or refused) lives in the unit test beside it; the
addresses and ports of the parsed ones are checked against tshark there.
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import ipaddress  # noqa: E402
import struct  # noqa: E402

from pcapfile import PcapWriter, internet_checksum, mac_bytes  # noqa: E402

ETH_IPV4, ETH_IPV6, ETH_VLAN, PROTO_TCP, PROTO_UDP = 0x0800, 0x86DD, 0x8100, 6, 17


# Builders that can also make malformed packets: no automatic padding, chosen lengths.
def ether(dst, src, ethertype, payload, vlan=None, pad_to=0):
    head = mac_bytes(dst) + mac_bytes(src)
    if vlan is not None:
        head += struct.pack("!HH", ETH_VLAN, vlan & 0x0FFF)
    frame = head + struct.pack("!H", ethertype) + payload
    return frame + bytes(max(0, pad_to - len(frame)))


def ipv4(src, dst, payload, proto=PROTO_UDP, options=b"", ident=1, frag_offset=0, more_fragments=False,
         total_length=None):
    """IPv4 with optional options (padded to words); frag_offset counts 8-byte units."""
    options += bytes(-len(options) % 4)
    ihl = 5 + len(options) // 4
    total = 4 * ihl + len(payload) if total_length is None else total_length
    flags = (0x2000 if more_fragments else 0) | (frag_offset & 0x1FFF)
    head = struct.pack("!BBHHHBBH4s4s", 0x40 | ihl, 0, total, ident, flags, 64, proto, 0,
                       ipaddress.IPv4Address(src).packed, ipaddress.IPv4Address(dst).packed) + options
    return head[:10] + struct.pack("!H", internet_checksum(head)) + head[12:] + payload


def ipv6(src, dst, payload, next_header=PROTO_UDP):
    return struct.pack("!IHBB16s16s", 0x60000000, len(payload), next_header, 64,
                       ipaddress.IPv6Address(src).packed, ipaddress.IPv6Address(dst).packed) + payload


def udp(sport, dport, payload, length=None):
    """Zero checksum: allowed for IPv4, and tshark does not verify it."""
    return struct.pack("!HHHH", sport, dport, 8 + len(payload) if length is None else length, 0) + payload


def tcp(sport, dport, payload=b""):
    return struct.pack("!HHIIBBHHH", sport, dport, 1, 0, 5 << 4, 0x18, 65535, 0, 0) + payload


A = "00:1b:4f:00:00:01"
B = "00:1b:4f:00:00:02"


def frames():
    body = bytes(range(20))
    yield "udp4", ether(B, A, ETH_IPV4, ipv4("10.0.0.1", "10.0.0.2", udp(5000, 5100, body)))
    yield "padded", ether(B, A, ETH_IPV4, ipv4("10.0.0.2", "10.0.0.1", udp(5100, 5000, body[:12])), pad_to=60)
    yield "vlan4", ether(B, A, ETH_IPV4, ipv4("192.168.7.9", "192.168.7.1", udp(7000, 6000, body)), vlan=42)
    yield "vlan6", ether(B, A, ETH_IPV6, ipv6("2001:db8::1", "2001:db8:0:1::2", udp(5000, 40000, body)), vlan=4094)
    yield "udp6", ether(A, B, ETH_IPV6, ipv6("fe80::1:2", "ff02::1", udp(5100, 5100, body)))
    yield "options", ether(B, A, ETH_IPV4, ipv4("10.1.1.1", "10.1.1.2", udp(7000, 6001, body),
                                                  options=b"\x94\x04\x00\x00\x01\x01\x01\x00"))
    yield "tcp", ether(B, A, ETH_IPV4, ipv4("10.0.0.3", "10.0.0.4", tcp(80, 1234, body), proto=PROTO_TCP))
    big = udp(5000, 5000, bytes(100))
    yield "frag1", ether(B, A, ETH_IPV4, ipv4("10.2.0.1", "10.2.0.2", big[:48], ident=7, more_fragments=True))
    yield "frag2", ether(B, A, ETH_IPV4, ipv4("10.2.0.1", "10.2.0.2", big[48:], ident=7, frag_offset=6))
    yield "icmp", ether(B, A, ETH_IPV4, ipv4("10.0.0.5", "10.0.0.6", b"\x08\x00\x00\x00\x00\x01\x00\x01",
                                               proto=1))
    yield "ip-total-beyond-frame", ether(B, A, ETH_IPV4, ipv4("10.0.0.7", "10.0.0.8", udp(1, 2, body),
                                                             total_length=200))
    yield "udp-header-cut", ether(B, A, ETH_IPV4, ipv4("10.0.0.9", "10.0.0.10", udp(1, 2, b"")[:4]))
    yield "ihl-below-5", ether(B, A, ETH_IPV4, b"\x44" + ipv4("10.0.0.11", "10.0.0.12", udp(1, 2, body))[1:])
    yield "arp", ether("ff:ff:ff:ff:ff:ff", A, 0x0806, bytes(28))
    yield "vlan-arp", ether("ff:ff:ff:ff:ff:ff", A, 0x0806, bytes(28), vlan=5)
    yield "ipv6-cut", ether(B, A, ETH_IPV6, ipv6("2001:db8::1", "2001:db8::2", b"")[:30])
    yield "oversize", ether(B, A, ETH_IPV4, ipv4("10.0.0.13", "10.0.0.14", udp(5000, 5000, bytes(1600))))
    yield "udp-length-short", ether(B, A, ETH_IPV4, ipv4("10.0.0.15", "10.0.0.16", udp(5000, 5000, body,
                                                                                    length=12)))
    yield "ip-version-5", ether(B, A, ETH_IPV4, b"\x55" + ipv4("10.0.0.17", "10.0.0.18", udp(1, 2, body))[1:])


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "..")
    fixture = os.path.join(root, "capture", "tests", "fixtures", "ip_layer.pcap")
    seeds = os.path.join(root, "fuzz", "corpus", "qvip_parse")
    os.makedirs(os.path.dirname(fixture), exist_ok=True)
    os.makedirs(seeds, exist_ok=True)
    with PcapWriter(fixture) as w:
        for i, (name, frame) in enumerate(frames()):
            w.write(1000 + i * 0.01, frame)
            with open(os.path.join(seeds, "%02d-%s" % (i + 1, name)), "wb") as seed:
                seed.write(frame)


if __name__ == "__main__":
    main()
