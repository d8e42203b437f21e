#!/usr/bin/env python3
"""Writes capture files of whole UNISTIM phone calls, with a JSON manifest of what the
capture plug-in must report when it replays them.

Command line:
    unistim_capture.py SCENARIO --out FILE.pcap [--manifest FILE.json]
                       [--codec PCMA|PCMU|G729|G722|GSM|G723]
                       [--local-payload FILE] [--remote-payload FILE]
                       [--seconds S] [--serial N] [--start EPOCH] [--phones N]
                       [--remote-delay S] [--gap S] [--calls N]
                       [--rtp-gap S [--rtp-gap-at S] [--rtp-gap-stamps running|held|restart]]
    unistim_capture.py all --out-dir DIR [same options]

SCENARIO is one of: outgoing, incoming, internal, missed-close, failed, setup, two-phones,
busy, back-to-back.
  outgoing      a watched phone goes off hook, dials, talks, hangs up
  incoming      alerting tone and the caller's number on display line 0, then the call
  internal      two watched phones call each other (the RTP runs phone to phone)
  missed-close  an outgoing call whose Close Audio Stream never comes
  failed        the phone reports that its audio stream could not be opened
  setup         setup mode: the server opens streams to phones that get registered
  two-phones    one phone places a call, then a second phone takes one; "phones" lists
                both as setup mode finds them
  busy          --phones N watched phones in calls at the same time (even ones dial out,
                odd ones answer a caller shown on the display), all talking at once
  back-to-back  one phone's outgoing call, and --gap seconds after its Close Audio Stream
                the Open Audio Stream of an incoming call to the same phone (its ringing
                and the caller's number in between); the second call's tones are 660 Hz
                (local) and 1500 Hz (remote). --calls N (2 to 20) makes N calls so, each
                incoming call after the second with a local tone 220 Hz above the one
                before (880, 1100, ...) and 1000 Hz remote
--rtp-gap S makes every call's RTP stop for S seconds (both sides, nothing sent, the sequence
numbers unbroken), --rtp-gap-at seconds into the talk (at least one packet time); the RTP
time stamps after it run on by the silence ("running", as RFC 3550 asks), go on as if there
had been none ("held"), or start again from a new origin ("restart").
The manifest (default: FILE.pcap with .json) holds the settings the plug-in needs
(voip-sip.xml keys), every UNISTIM packet with its commands and fields, the RTP streams,
and per port the events (8 call state, 9 caller ID, 20/21/22/24/25 in setup mode).

Audio: PCMA and PCMU are encoded here from two tones (local 440 Hz, remote 1000 Hz). For
the other codecs give --local-payload/--remote-payload: files of raw encoded frames
(e.g. from ffmpeg or bcg729), cut into 20 ms packets (30 ms for G723); the audio length
then follows the shorter file. The generator can also be imported: build_scenario(name,
options) returns (frames, manifest).
"""

import argparse
import json
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from pcapfile import PcapWriter, encode_g711, rtp_packet, tone, udp_frame  # noqa: E402

# codec name -> (RTP payload type = UNISTIM vocoder protocol, bytes per packet,
#                RTP timestamp step per packet, packet time in ms)
CODECS = {
    "PCMU": (0, 160, 160, 20),
    "GSM": (3, 33, 160, 20),
    "G723": (4, 24, 240, 30),
    "PCMA": (8, 160, 160, 20),
    "G722": (9, 160, 160, 20),
    "G729": (18, 20, 160, 20),
}

SERVER_IP, SERVER_PORT, SERVER_MAC = "10.0.0.1", 7000, "00:00:5e:00:01:01"
GATEWAY_IP, GATEWAY_MAC = "10.0.0.50", "00:00:5e:00:01:32"
PHONE_PORT = 5000
RUDP_PAYLOAD, RUDP_ACK = 2, 1


# ---- UNISTIM commands: each returns (bytes, description for the manifest) ----------------
def command(address, code, params, name, **fields):
    data = bytes([address, 3 + len(params), code]) + bytes(params)
    desc = {"address": address, "command": code, "length": len(data), "name": name}
    desc.update(fields)
    return data, desc


def off_hook():
    return command(0x99, 0x04, b"", "Off Hook")


def on_hook():
    return command(0x99, 0x03, b"", "On Hook")


def key_event(key, released):
    kind = 0 if released else 1
    return command(0x99, 0x00, [(kind << 6) | key], "Key", key=key, kind=kind)


def display_text(line, text, line_bit=True):
    # The plug-in reads the line number from the flags byte, Wireshark from the byte after
    # it (its character position byte); both carry it so that both readers agree.
    flags = (line << 5) | (0x04 if line_bit else 0)
    return command(0x17, 0x19, bytes([flags, line << 5]) + text.encode("ascii"), "Display Text",
                   line=line, line_bit=line_bit, text=text)


def tone_on(tone_id):
    return command(0x16, 0x10, [tone_id & 7], "Transducer Based Tone On", tone=tone_id)


def tone_off(tone_id):
    return command(0x16, 0x11, [tone_id & 7], "Transducer Based Tone Off", tone=tone_id)


def open_audio_stream(rx_id, tx_id, protocol, phone_rtp, remote_rtp, remote_ip):
    params = bytes([rx_id, tx_id, protocol, protocol, 1]) + bytes(6)
    params += struct.pack("!HHHH", phone_rtp, phone_rtp + 1, remote_rtp, remote_rtp + 1)
    params += bytes(int(p) for p in remote_ip.split("."))
    return command(0x16, 0x30, params, "Open Audio Stream", rx_id=rx_id, tx_id=tx_id,
                   rx_protocol=protocol, tx_protocol=protocol, phone_rtp_port=phone_rtp,
                   remote_rtp_port=remote_rtp, remote_ip=remote_ip)


def close_audio_stream(rx_id, tx_id):
    return command(0x16, 0x31, [rx_id, tx_id], "Close Audio Stream", rx_id=rx_id, tx_id=tx_id)


def open_stream_report(value):
    return command(0x96, 0x0F, [value], "Open Audio Stream Report", report=value)


def call_timer():
    return command(0x17, 0x0B, [0x01, 0x00], "Call Duration Timer")


# ---- the capture being built --------------------------------------------------------------
class Capture:
    def __init__(self, start, rtp_gap=None):
        self.time = start
        self.rtp_gap = rtp_gap  # None, or (packet index it comes before, seconds, stamps)
        self.gap = 0.05  # after each exchange of a UNISTIM packet and its acknowledgement
        self.ack_delay = 0.002  # between a UNISTIM packet and its acknowledgement
        self.frames = []  # (time, frame bytes)
        self.unistim = []
        self.rtp = []
        self.seq = {}

    def advance(self, seconds):
        self.time += seconds

    def unistim_packet(self, src, dst, commands, vlan=None):
        """src and dst are endpoints (ip, port, mac). Adds the RUDP acknowledgement too."""
        key = (src[0], src[1], dst[0], dst[1])
        seq = self.seq.get(key, 0x100)
        self.seq[key] = seq + 1
        payload = struct.pack("!IBB", seq, RUDP_PAYLOAD, 1) + b"".join(c[0] for c in commands)
        self.unistim.append({"frame": len(self.frames), "src": src[0], "sport": src[1],
                             "dst": dst[0], "dport": dst[1], "seq": seq, "type": RUDP_PAYLOAD,
                             "vlan": vlan or 0, "commands": [c[1] for c in commands]})
        self._add(src, dst, payload, vlan)
        self.advance(self.ack_delay)
        self.unistim.append({"frame": len(self.frames), "src": dst[0], "sport": dst[1],
                             "dst": src[0], "dport": src[1], "seq": seq, "type": RUDP_ACK,
                             "vlan": vlan or 0, "commands": []})
        self._add(dst, src, struct.pack("!IB", seq, RUDP_ACK), vlan)  # never decoded
        self.advance(self.gap)

    def _add(self, src, dst, payload, vlan=None):
        frame = udp_frame(src[2], dst[2], src[0], dst[0], src[1], dst[1], payload, vlan)
        self.frames.append((self.time, frame))

    def rtp_streams(self, streams, packet_time):
        """streams: list of dicts (src, dst endpoints, payload_type, ssrc, packets, step).
        Interleaves one packet of each stream per packet time."""
        count = min(len(s["packets"]) for s in streams)
        gap_before, gap, stamps = self.rtp_gap or (None, 0.0, "running")
        for s in streams:
            self.rtp.append({"src": s["src"][0], "sport": s["src"][1], "dst": s["dst"][0],
                             "dport": s["dst"][1], "payload_type": s["payload_type"],
                             "ssrc": s["ssrc"], "packets": max(0, count - s.get("first", 0))})
        jump = 0
        for i in range(count):
            if i == gap_before and gap > 0:
                self.advance(gap)
                ticks = int(round(gap * 1000 / packet_time)) * streams[0]["step"]
                jump = {"running": ticks, "held": 0, "restart": 0x40000000}[stamps]
            for s in streams:
                first = s.get("first", 0)  # a side that starts sending later
                if i < first:
                    continue
                stamp = (8000 + i * s["step"] + jump) & 0xFFFFFFFF
                data = rtp_packet(s["payload_type"], 1000 + i, stamp, s["ssrc"],
                                  s["packets"][i], marker=(i == first))
                self._add(s["src"], s["dst"], data)
            self.advance(packet_time / 1000.0)
        return count


# ---- audio payloads ----------------------------------------------------------------------
_payload_cache = {}


TONES = {"local": 440, "remote": 1000}


def packets_of(codec, side, options, tones=None):
    tones = tones or TONES
    path = options.local_payload if side == "local" else options.remote_payload
    key = (codec, side, path, options.seconds, tones[side])
    if key not in _payload_cache:  # many calls of one capture carry the same audio
        _payload_cache[key] = _encoded_packets(codec, side, options, tones[side])
    return _payload_cache[key]


def _encoded_packets(codec, side, options, frequency):
    payload_type, size, step, ms = CODECS[codec]
    path = options.local_payload if side == "local" else options.remote_payload
    if path:
        with open(path, "rb") as f:
            data = f.read()
    elif codec in ("PCMA", "PCMU"):
        data = encode_g711(tone(frequency, options.seconds), codec)
    else:
        raise SystemExit("codec %s needs --local-payload and --remote-payload" % codec)
    return [data[i:i + size] for i in range(0, len(data) - size + 1, size)]


def phone(index, ip=None):
    ip = ip or "10.0.%d.%d" % divmod(20 + index, 200)
    return (ip, PHONE_PORT, "00:1b:ba:00:%02x:%02x" % divmod(0x20 + index, 256))


def server():
    return (SERVER_IP, SERVER_PORT, SERVER_MAC)


def talk(cap, codec, options, ends, tones=None):
    """Both sides' RTP between pairs of endpoints: ends = [(a, b), ...], each a (ip, port,
    mac) pair whose first member is the watched phone's RTP endpoint."""
    payload_type, _, step, ms = CODECS[codec]
    streams = []
    for n, (a, b) in enumerate(ends):
        streams.append({"src": a, "dst": b, "payload_type": payload_type, "ssrc": 0x1000 + n,
                        "packets": packets_of(codec, "local", options, tones), "step": step})
        streams.append({"src": b, "dst": a, "payload_type": payload_type, "ssrc": 0x2000 + n,
                        "packets": packets_of(codec, "remote", options, tones), "step": step,
                        "first": int(round(options.remote_delay * 1000 / ms))})
    count = cap.rtp_streams(streams, ms)
    return count * ms / 1000.0


# ---- scenarios ---------------------------------------------------------------------------
def settings_for(options, phones, setup=False):
    s = {"ServerIPAddr": SERVER_IP, "SerialNo": str(options.serial),
         "SetupMode": "true" if setup else "false", "FilterOnIP": "true"}
    for i, p in enumerate(phones):
        n = options.serial + i
        s["PhoneIP_%d" % n] = p[0]
        s["PhonePort_%d" % n] = str(p[1])
    return s


def dial(cap, ph, digits):
    for d in digits:
        key = {"*": 10, "#": 11}.get(d, None)
        key = int(d) if key is None else key
        cap.unistim_packet(ph, server(), [key_event(key, released=False)])
        cap.unistim_packet(ph, server(), [key_event(key, released=True)])
        cap.advance(4 * cap.gap)


def open_stream(cap, ph, codec, rtp_port, remote_ip, remote_rtp, rx=1, tx=2):
    protocol = CODECS[codec][0]
    cap.unistim_packet(server(), ph, [open_audio_stream(rx, tx, protocol, rtp_port, remote_rtp,
                                                        remote_ip), call_timer()])
    cap.unistim_packet(ph, server(), [open_stream_report(0)])


def hang_up(cap, ph, close=True):
    if close:
        cap.unistim_packet(server(), ph, [close_audio_stream(1, 2)])
    cap.unistim_packet(ph, server(), [on_hook()])


def scenario_outgoing(cap, options, close=True):
    ph, digits = phone(0), options.number or "4711"
    cap.unistim_packet(ph, server(), [off_hook()])
    cap.unistim_packet(server(), ph, [display_text(1, "Dial number")])
    dial(cap, ph, digits)
    open_stream(cap, ph, options.codec, 20000, GATEWAY_IP, 30000)
    seconds = talk(cap, options.codec, options,
                   [((ph[0], 20000, ph[2]), (GATEWAY_IP, 30000, GATEWAY_MAC))])
    hang_up(cap, ph, close)
    events = [[8, 3], [9, digits]] + ([[8, 0], [9, ""]] if close else [])
    port = {"port": options.serial, "channel": 0, "events": events, "audio_seconds": seconds}
    if not close:
        port["after_dead_call_scan"] = [[8, 0], [9, ""]]
    return {"settings": settings_for(options, [ph]), "ports": [port]}


def scenario_incoming(cap, options):
    ph, caller = phone(0), options.caller or "5551234"
    cap.unistim_packet(server(), ph, [tone_on(0)])
    cap.unistim_packet(server(), ph, [display_text(0, caller + "  ")])
    cap.advance(1.0)
    cap.unistim_packet(ph, server(), [off_hook()])
    cap.unistim_packet(server(), ph, [tone_off(0)])
    open_stream(cap, ph, options.codec, 20002, GATEWAY_IP, 30002)
    seconds = talk(cap, options.codec, options,
                   [((ph[0], 20002, ph[2]), (GATEWAY_IP, 30002, GATEWAY_MAC))])
    hang_up(cap, ph)
    port = {"port": options.serial, "channel": 0, "audio_seconds": seconds,
            "events": [[8, 2], [9, caller], [8, 0], [9, ""]]}
    return {"settings": settings_for(options, [ph]), "ports": [port]}


def scenario_internal(cap, options):
    a, b = phone(0), phone(1)
    cap.unistim_packet(a, server(), [off_hook()])
    dial(cap, a, "2001")
    cap.unistim_packet(server(), b, [tone_on(0)])
    cap.unistim_packet(server(), b, [display_text(0, "2000")])
    cap.unistim_packet(b, server(), [off_hook()])
    open_stream(cap, a, options.codec, 20004, b[0], 20006)
    open_stream(cap, b, options.codec, 20006, a[0], 20004)
    seconds = talk(cap, options.codec, options, [((a[0], 20004, a[2]), (b[0], 20006, b[2]))])
    hang_up(cap, a)
    hang_up(cap, b)
    ports = [{"port": options.serial, "channel": 0, "audio_seconds": seconds,
              "events": [[8, 3], [9, "2001"], [8, 0], [9, ""]]},
             {"port": options.serial + 1, "channel": 1, "audio_seconds": seconds,
              "events": [[8, 2], [9, "2000"], [8, 0], [9, ""]]}]
    settings = settings_for(options, [a, b])
    settings["PhoneURI_%d" % options.serial] = "2000"  # a phone known by name, not address
    return {"settings": settings, "ports": ports}


def scenario_missed_close(cap, options):
    return scenario_outgoing(cap, options, close=False)


def scenario_failed(cap, options):
    ph = phone(0)
    cap.unistim_packet(ph, server(), [off_hook()])
    dial(cap, ph, "99")
    protocol = CODECS[options.codec][0]
    cap.unistim_packet(server(), ph, [open_audio_stream(1, 2, protocol, 20008, 30008,
                                                        GATEWAY_IP)])
    cap.unistim_packet(ph, server(), [open_stream_report(1)])
    cap.unistim_packet(ph, server(), [on_hook()])
    port = {"port": options.serial, "channel": 0, "audio_seconds": 0,
            "events": [[8, 3], [9, "99"], [8, 0], [9, ""]]}
    return {"settings": settings_for(options, [ph]), "ports": [port]}


def scenario_setup(cap, options):
    """The server (192.168.1.1) opens streams to two private phones, one of them behind
    VLAN 100, and to one phone outside the private ranges, which must not register."""
    global SERVER_IP
    saved, SERVER_IP = SERVER_IP, "192.168.1.1"
    try:
        phones = [("192.168.1.20", PHONE_PORT, "00:1b:ba:00:01:20", None),
                  ("192.168.1.21", PHONE_PORT, "00:1b:ba:00:01:21", 100),
                  ("172.16.0.5", PHONE_PORT, "00:1b:ba:00:01:05", None)]
        protocol = CODECS[options.codec][0]
        for ip, port, mac, vlan in phones:
            ph = (ip, port, mac)
            cap.unistim_packet(server(), ph, [open_audio_stream(1, 2, protocol, 20010, 30010,
                                                                GATEWAY_IP)], vlan=vlan)
            cap.unistim_packet(ph, server(), [open_stream_report(0)], vlan=vlan)
        found = []
        for n, (ip, port, mac, vlan) in enumerate(phones[:2]):
            found.append({"port": options.serial + n, "channel": n,
                          "address": "%s:%d" % (ip, port), "uri": ip, "vlan": str(vlan or 0),
                          "mac": mac, "codec": "" if protocol == 0 else options.codec})
        settings = {"ServerIPAddr": SERVER_IP, "SerialNo": str(options.serial),
                    "SetupMode": "true"}
        return {"settings": settings, "ports": [], "phones": found}
    finally:
        SERVER_IP = saved


def scenario_two_phones(cap, options):
    a, b = phone(0), phone(1)
    cap.unistim_packet(a, server(), [off_hook()])
    cap.unistim_packet(server(), a, [display_text(1, "Dial number")])
    dial(cap, a, "4711")
    open_stream(cap, a, options.codec, 20000, GATEWAY_IP, 30000)
    seconds = talk(cap, options.codec, options,
                   [((a[0], 20000, a[2]), (GATEWAY_IP, 30000, GATEWAY_MAC))])
    hang_up(cap, a)
    cap.advance(1.0)
    caller = "5551234"
    cap.unistim_packet(server(), b, [tone_on(0)])
    cap.unistim_packet(server(), b, [display_text(0, caller + "  ")])
    cap.advance(1.0)
    cap.unistim_packet(b, server(), [off_hook()])
    cap.unistim_packet(server(), b, [tone_off(0)])
    open_stream(cap, b, options.codec, 20002, GATEWAY_IP, 30002)
    talk(cap, options.codec, options, [((b[0], 20002, b[2]), (GATEWAY_IP, 30002, GATEWAY_MAC))])
    hang_up(cap, b)
    ports = [{"port": options.serial, "channel": 0, "audio_seconds": seconds,
              "events": [[8, 3], [9, "4711"], [8, 0], [9, ""]]},
             {"port": options.serial + 1, "channel": 1, "audio_seconds": seconds,
              "events": [[8, 2], [9, caller], [8, 0], [9, ""]]}]
    codec = "" if CODECS[options.codec][0] == 0 else options.codec
    found = [{"address": "%s:%d" % (p[0], p[1]), "uri": p[0], "vlan": "0", "mac": p[2],
              "codec": codec, "caller": c} for p, c in ((a, "4711"), (b, caller))]
    return {"settings": settings_for(options, [a, b]), "ports": ports, "phones": found}


def scenario_busy(cap, options):
    """options.phones phones, each in a call of its own; every call is set up before the
    first one talks, all talk at once, then each hangs up."""
    cap.gap = 0.001  # a busy server: the set-up of many calls must not take minutes
    phones = [phone(i) for i in range(options.phones)]
    ports, ends = [], []
    for i, ph in enumerate(phones):
        rtp, remote = 20000 + 2 * i, 30000 + 2 * i
        if i % 2 == 0:
            number = str(4000 + i)
            cap.unistim_packet(ph, server(), [off_hook()])
            dial(cap, ph, number)
            events = [[8, 3], [9, number], [8, 0], [9, ""]]
        else:
            number = str(5550000 + i)
            cap.unistim_packet(server(), ph, [tone_on(0)])
            cap.unistim_packet(server(), ph, [display_text(0, number + "  ")])
            cap.unistim_packet(ph, server(), [off_hook()])
            cap.unistim_packet(server(), ph, [tone_off(0)])
            events = [[8, 2], [9, number], [8, 0], [9, ""]]
        open_stream(cap, ph, options.codec, rtp, GATEWAY_IP, remote)
        ends.append(((ph[0], rtp, ph[2]), (GATEWAY_IP, remote, GATEWAY_MAC)))
        ports.append({"port": options.serial + i, "channel": i, "events": events})
    seconds = talk(cap, options.codec, options, ends)
    for ph in phones:
        hang_up(cap, ph)
    for port in ports:
        port["audio_seconds"] = seconds
    return {"settings": settings_for(options, phones), "ports": ports}


def scenario_back_to_back(cap, options):
    """An outgoing call, then incoming calls to the same phone (options.calls in all), each
    one's Open Audio Stream options.gap seconds after the Close Audio Stream before it."""
    ph, number, caller = phone(0), options.number or "4711", options.caller or "5551234"
    cap.unistim_packet(ph, server(), [off_hook()])
    cap.unistim_packet(server(), ph, [display_text(1, "Dial number")])
    dial(cap, ph, number)
    open_stream(cap, ph, options.codec, 20000, GATEWAY_IP, 30000)
    seconds = talk(cap, options.codec, options,
                   [((ph[0], 20000, ph[2]), (GATEWAY_IP, 30000, GATEWAY_MAC))])
    # Six exchanges from the close to the next open, spread evenly over the gap.
    saved = cap.gap, cap.ack_delay
    events = [[8, 3], [9, number], [8, 0], [9, ""]]
    for call in range(1, options.calls):
        cap.gap = cap.ack_delay = options.gap / 12
        cap.unistim_packet(server(), ph, [close_audio_stream(1, 2)])
        cap.unistim_packet(ph, server(), [on_hook()])
        cap.unistim_packet(server(), ph, [tone_on(0)])
        cap.unistim_packet(server(), ph, [display_text(0, caller + "  ")])
        cap.unistim_packet(ph, server(), [off_hook()])
        cap.unistim_packet(server(), ph, [tone_off(0)])
        cap.gap, cap.ack_delay = saved
        rtp, far = 20000 + 2 * call, 30000 + 2 * call
        open_stream(cap, ph, options.codec, rtp, GATEWAY_IP, far)
        tones = ({"local": 660, "remote": 1500} if call == 1
                 else {"local": 440 + 220 * call, "remote": 1000})
        talk(cap, options.codec, options, [((ph[0], rtp, ph[2]), (GATEWAY_IP, far, GATEWAY_MAC))],
             tones)
        events += [[8, 2], [9, caller], [8, 0], [9, ""]]
    hang_up(cap, ph)
    port = {"port": options.serial, "channel": 0, "audio_seconds": seconds, "events": events}
    return {"settings": settings_for(options, [ph]), "ports": [port]}


SCENARIOS = {
    "outgoing": scenario_outgoing,
    "incoming": scenario_incoming,
    "internal": scenario_internal,
    "missed-close": scenario_missed_close,
    "failed": scenario_failed,
    "setup": scenario_setup,
    "two-phones": scenario_two_phones,
    "busy": scenario_busy,
    "back-to-back": scenario_back_to_back,
}


def build_scenario(name, options):
    rtp_gap = None
    if getattr(options, "rtp_gap", 0):
        ms = CODECS[options.codec][3]
        rtp_gap = (int(round(options.rtp_gap_at * 1000 / ms)), options.rtp_gap,
                   options.rtp_gap_stamps)
    cap = Capture(options.start, rtp_gap)
    manifest = {"scenario": name, "codec": options.codec,
                "payload_type": CODECS[options.codec][0], "start": options.start}
    if rtp_gap:
        manifest["rtp_gap"] = {"before_packet": rtp_gap[0], "seconds": options.rtp_gap,
                               "stamps": options.rtp_gap_stamps}
    manifest.update(SCENARIOS[name](cap, options))
    manifest["unistim"] = cap.unistim
    manifest["rtp"] = cap.rtp
    manifest["frames"] = len(cap.frames)
    return cap.frames, manifest


def write(name, options, pcap_path, manifest_path):
    frames, manifest = build_scenario(name, options)
    manifest["capture"] = os.path.basename(pcap_path)
    with PcapWriter(pcap_path) as pcap:
        for t, frame in frames:
            pcap.write(t, frame)
    with open(manifest_path, "w") as f:
        json.dump(manifest, f, indent=1)


def parse_args(argv):
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("scenario", choices=sorted(SCENARIOS) + ["all"])
    p.add_argument("--out", help="capture file (one scenario)")
    p.add_argument("--manifest", help="manifest file (default: capture with .json)")
    p.add_argument("--out-dir", help="folder for 'all' (SCENARIO.pcap and SCENARIO.json)")
    p.add_argument("--codec", default="PCMA", choices=sorted(CODECS))
    p.add_argument("--local-payload", help="raw encoded audio the phone sends")
    p.add_argument("--remote-payload", help="raw encoded audio the phone receives")
    p.add_argument("--seconds", type=float, default=2.0, help="talk time for G.711 tones")
    p.add_argument("--serial", type=int, default=1000, help="SerialNo of the plug-in")
    p.add_argument("--start", type=float, default=1700000000.0, help="first time stamp")
    p.add_argument("--number", help="the number dialled in 'outgoing' (digits, * and #)")
    p.add_argument("--caller", help="the caller shown in 'incoming'")
    p.add_argument("--phones", type=int, default=2, help="phones in calls for 'busy' (1 to 160)")
    p.add_argument("--remote-delay", type=float, default=0.0,
                   help="seconds the far end of each call starts sending after the phone")
    p.add_argument("--gap", type=float, default=0.5,
                   help="seconds from a call's end to the next one's start in 'back-to-back'")
    p.add_argument("--calls", type=int, default=2, help="calls one after another in 'back-to-back'")
    p.add_argument("--rtp-gap", type=float, default=0.0,
                   help="seconds every call's RTP stops for, in the middle of its talk")
    p.add_argument("--rtp-gap-at", type=float, default=1.0,
                   help="seconds of talk before the RTP gap")
    p.add_argument("--rtp-gap-stamps", default="running", choices=["running", "held", "restart"],
                   help="what the RTP time stamps do across the gap")
    options = p.parse_args(argv)
    if options.rtp_gap and not 0 < options.rtp_gap_at < options.seconds:
        p.error("--rtp-gap-at takes more than 0 and less than the talk time")
    if options.scenario == "all" and not options.out_dir:
        p.error("'all' needs --out-dir")
    if options.scenario != "all" and not options.out:
        p.error("a scenario needs --out")
    if not 1 <= options.phones <= 160:
        p.error("--phones takes 1 to 160")
    if not 0 <= options.remote_delay < options.seconds:
        p.error("--remote-delay takes 0 up to the talk time")
    if not 2 <= options.calls <= 20:
        p.error("--calls takes 2 to 20")
    if not 0 < options.gap <= 60:
        p.error("--gap takes more than 0 and at most 60 seconds")
    return options


def main(argv):
    options = parse_args(argv)
    if options.scenario == "all":
        os.makedirs(options.out_dir, exist_ok=True)
        for name in SCENARIOS:
            base = os.path.join(options.out_dir, name)
            write(name, options, base + ".pcap", base + ".json")
        return 0
    manifest = options.manifest or os.path.splitext(options.out)[0] + ".json"
    write(options.scenario, options, options.out, manifest)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
