"""Writing classic libpcap capture files of Ethernet frames, for the test generators.

    from pcapfile import PcapWriter, udp_frame, rtp_packet, linear_to_alaw

    with PcapWriter("call.pcap") as pcap:
        frame = udp_frame("00:11:22:33:44:55", "66:77:88:99:aa:bb",
                          "10.0.0.1", "10.0.0.2", 5000, 7000, b"payload", vlan=100)
        pcap.write(1.25, frame)

Everything is built field by field with struct (network byte order on the wire, the file
header in little-endian), so the bytes are exactly what a capture of real traffic holds:
IPv4 header checksum, UDP checksum, optional 802.1Q tag. RTP packets and the G.711 encoders
are here too so that several generators can share them.
"""

import math
import struct

LINKTYPE_ETHERNET = 1
ETHERTYPE_IPV4 = 0x0800
ETHERTYPE_VLAN = 0x8100
IPPROTO_UDP = 17


class PcapWriter:
    """A classic (microsecond) pcap file, link type Ethernet."""

    def __init__(self, path, snaplen=65535, linktype=LINKTYPE_ETHERNET):
        self._file = open(path, "wb")
        self._file.write(struct.pack("<IHHiIII", 0xA1B2C3D4, 2, 4, 0, 0, snaplen, linktype))
        self.count = 0

    def write(self, timestamp, frame):
        seconds = int(timestamp)
        micros = int(round((timestamp - seconds) * 1e6))
        if micros >= 1000000:
            seconds, micros = seconds + 1, micros - 1000000
        self._file.write(struct.pack("<IIII", seconds, micros, len(frame), len(frame)))
        self._file.write(frame)
        self.count += 1

    def close(self):
        self._file.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def mac_bytes(text):
    parts = text.split(":")
    if len(parts) != 6:
        raise ValueError("not a MAC address: %r" % text)
    return bytes(int(p, 16) for p in parts)


def ip_bytes(text):
    parts = [int(p) for p in text.split(".")]
    if len(parts) != 4 or any(p < 0 or p > 255 for p in parts):
        raise ValueError("not an IPv4 address: %r" % text)
    return bytes(parts)


def internet_checksum(data):
    if len(data) % 2:
        data += b"\0"
    total = sum(struct.unpack("!%dH" % (len(data) // 2), data))
    while total >> 16:
        total = (total & 0xFFFF) + (total >> 16)
    return ~total & 0xFFFF


def ethernet(dst_mac, src_mac, ethertype, payload, vlan=None):
    header = mac_bytes(dst_mac) + mac_bytes(src_mac)
    if vlan is not None:
        header += struct.pack("!HH", ETHERTYPE_VLAN, vlan & 0x0FFF)
    header += struct.pack("!H", ethertype)
    frame = header + payload
    if len(frame) < 60:  # the minimum frame; the IP layer must drop this padding
        frame += b"\0" * (60 - len(frame))
    return frame


def ipv4(src, dst, protocol, payload, ident=0, ttl=64):
    header = struct.pack("!BBHHHBBH4s4s", 0x45, 0, 20 + len(payload), ident & 0xFFFF, 0x4000,
                         ttl, protocol, 0, ip_bytes(src), ip_bytes(dst))
    checksum = internet_checksum(header)
    return header[:10] + struct.pack("!H", checksum) + header[12:] + payload


def udp(src, dst, sport, dport, payload):
    length = 8 + len(payload)
    pseudo = ip_bytes(src) + ip_bytes(dst) + struct.pack("!BBH", 0, IPPROTO_UDP, length)
    header = struct.pack("!HHHH", sport, dport, length, 0)
    checksum = internet_checksum(pseudo + header + payload) or 0xFFFF
    return struct.pack("!HHHH", sport, dport, length, checksum) + payload


_ident = [0]


def udp_frame(src_mac, dst_mac, src_ip, dst_ip, sport, dport, payload, vlan=None):
    """One Ethernet frame carrying an IPv4 UDP datagram."""
    _ident[0] += 1
    datagram = udp(src_ip, dst_ip, sport, dport, payload)
    return ethernet(dst_mac, src_mac, ETHERTYPE_IPV4,
                    ipv4(src_ip, dst_ip, IPPROTO_UDP, datagram, _ident[0]), vlan)


def rtp_packet(payload_type, sequence, timestamp, ssrc, payload, marker=False):
    """RTP version 2, no padding, no extension, no CSRC."""
    second = (0x80 if marker else 0) | (payload_type & 0x7F)
    return struct.pack("!BBHII", 0x80, second, sequence & 0xFFFF, timestamp & 0xFFFFFFFF,
                       ssrc & 0xFFFFFFFF) + payload


# G.711 encoders (ITU-T G.711, the segment tables written out as arithmetic).
def linear_to_alaw(sample):
    sample = max(-32768, min(32767, int(sample)))
    if sample >= 0:
        mask = 0xD5
    else:
        mask = 0x55
        sample = -sample - 1
    sample >>= 3  # 13-bit magnitude
    if sample < 32:
        code = sample >> 1
    else:
        segment = sample.bit_length() - 5  # 1..7
        code = (segment << 4) | ((sample >> segment) & 0x0F)
    return (code ^ mask) & 0xFF


def linear_to_ulaw(sample):
    bias, clip = 0x84, 32635
    sample = max(-32768, min(32767, int(sample)))
    sign = 0x80 if sample < 0 else 0
    if sample < 0:
        sample = -sample
    sample = min(sample, clip) + bias
    exponent = sample.bit_length() - 8  # 0..7
    mantissa = (sample >> (exponent + 3)) & 0x0F
    return ~(sign | (exponent << 4) | mantissa) & 0xFF


def tone(frequency, seconds, rate=8000, amplitude=8000):
    """16-bit samples of a sine tone."""
    count = int(seconds * rate)
    return [int(amplitude * math.sin(2 * math.pi * frequency * i / rate)) for i in range(count)]


def encode_g711(samples, codec):
    encode = linear_to_alaw if codec == "PCMA" else linear_to_ulaw
    return bytes(encode(s) for s in samples)
