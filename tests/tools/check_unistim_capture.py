#!/usr/bin/env python3
"""Checks a capture of unistim_capture.py against its manifest with Wireshark's dissectors.

    check_unistim_capture.py MANIFEST.json [--pcap FILE.pcap] [--tshark PATH]

tshark decodes the capture (UNISTIM on UDP port 5000); every UNISTIM packet, command,
stream id, port and address the manifest names must be what tshark reads, and every RTP
stream must hold the manifest's packet count with its payload type and SSRC. Exit status 0
when all agree; otherwise each difference is printed and the status is 1. A MANIFEST that
cannot be read as one (for instance the capture given in its place) gives status 2.

Known difference between the dissector and the plug-in: the display text command's line
number. The plug-in takes it from the top three bits of the flags byte, the dissector from
the byte after the flags; the generator writes it into both, and this check compares the
dissector's reading with the manifest.
"""

import argparse
import json
import os
import subprocess
import sys

COMMAND_FIELDS = ["unistim.audio.switch", "unistim.audio.phone", "unistim.display.switch",
                  "unistim.key.phone", "unistim.key.switch", "unistim.broadcast.switch",
                  "unistim.network.switch"]


def as_int(text):
    return int(text, 0)


def as_list(value):
    return value if isinstance(value, list) else [value]


def read_capture(pcap, tshark):
    out = subprocess.run([tshark, "-r", pcap, "-d", "udp.port==5000,unistim", "-T", "json",
                          "--no-duplicate-keys"], check=True, capture_output=True).stdout
    return [p["_source"]["layers"] for p in json.loads(out)]


class Checker:
    def __init__(self):
        self.errors = []

    def same(self, what, got, want):
        if got != want:
            self.errors.append("%s: tshark reads %r, manifest says %r" % (what, got, want))

    def packet(self, layers, want):
        where = "frame %d" % (want["frame"] + 1)
        ip, udp = layers.get("ip", {}), layers.get("udp", {})
        self.same(where + " source", (ip.get("ip.src"), as_int(udp.get("udp.srcport", "0"))),
                  (want["src"], want["sport"]))
        self.same(where + " destination",
                  (ip.get("ip.dst"), as_int(udp.get("udp.dstport", "0"))),
                  (want["dst"], want["dport"]))
        self.same(where + " VLAN", as_int(layers.get("vlan", {}).get("vlan.id", "0")),
                  want["vlan"])
        unistim = layers.get("unistim")
        if unistim is None:
            self.errors.append(where + ": not decoded as UNISTIM")
            return
        rudp = unistim.get("Reliable UDP", {})
        self.same(where + " sequence", as_int(rudp.get("unistim.num", "-1")), want["seq"])
        self.same(where + " RUDP type", as_int(rudp.get("unistim.type", "-1")), want["type"])
        commands = as_list(unistim.get("unistim.pay_tree", {}).get("Unistim CMD", []))
        self.same(where + " command count", len(commands), len(want["commands"]))
        for n, (got, cmd) in enumerate(zip(commands, want["commands"])):
            self.command("%s command %d" % (where, n + 1), got, cmd)

    def command(self, where, got, want):
        self.same(where + " address", as_int(got.get("unistim.add", "-1")), want["address"])
        self.same(where + " length", as_int(got.get("unistim.len", "-1")), want["length"])
        code = next((as_int(got[f]) for f in COMMAND_FIELDS if f in got), None)
        self.same(where + " command", code, want["command"])
        check = getattr(self, "fields_%02x_%02x" % (want["address"], want["command"]), None)
        if check:
            check(where, got, want)

    def fields_16_30(self, where, got, want):  # Open Audio Stream
        self.same(where + " stream ids", (as_int(got["unistim.rx.stream.id"]),
                                          as_int(got["unistim.tx.stream.id"])),
                  (want["rx_id"], want["tx_id"]))
        self.same(where + " vocoders", [as_int(v) for v in as_list(got["unistim.vocoder.id"])],
                  [want["rx_protocol"], want["tx_protocol"]])
        self.same(where + " ports", (as_int(got["unistim.local.rtp.port"]),
                                     as_int(got["unistim.far.rtp.port"])),
                  (want["phone_rtp_port"], want["remote_rtp_port"]))
        self.same(where + " remote address", got["unistim.far.ip.address"], want["remote_ip"])

    def fields_16_31(self, where, got, want):  # Close Audio Stream
        self.same(where + " stream ids", (as_int(got["unistim.rx.stream.id"]),
                                          as_int(got["unistim.tx.stream.id"])),
                  (want["rx_id"], want["tx_id"]))

    def fields_16_10(self, where, got, want):  # Transducer Based Tone On
        self.same(where + " tone", as_int(got["unistim.audio.transducer.on"]), want["tone"])

    def fields_17_19(self, where, got, want):  # display text
        address = got.get("Address Data", {})
        self.same(where + " line bit", address.get("unistim.write.address.line") == "1",
                  want["line_bit"])
        self.same(where + " line", as_int(address.get("unistim.write.address.line.number", "-1")),
                  want["line"])
        self.same(where + " text", got.get("unistim.generic.string_data"), want["text"])

    def fields_96_0f(self, where, got, want):  # Open Audio Stream report
        self.same(where + " report", as_int(got["unistim.open.audio.stream.rpt"]), want["report"])

    def fields_99_00(self, where, got, want):  # key event
        self.same(where + " key", (as_int(got["unistim.key.name"]),
                                   as_int(got["unistim.key.action"])),
                  (want["key"], want["kind"]))

    def rtp(self, packets, streams):
        counts = {}
        for layers in packets:
            rtp = layers.get("rtp")
            if rtp is None:
                continue
            key = (layers["ip"]["ip.src"], as_int(layers["udp"]["udp.srcport"]),
                   layers["ip"]["ip.dst"], as_int(layers["udp"]["udp.dstport"]),
                   as_int(rtp["rtp.p_type"]), as_int(rtp["rtp.ssrc"]))
            counts[key] = counts.get(key, 0) + 1
        for s in streams:
            key = (s["src"], s["sport"], s["dst"], s["dport"], s["payload_type"], s["ssrc"])
            self.same("RTP stream %s:%d -> %s:%d" % key[:4], counts.pop(key, 0), s["packets"])
        for key in counts:
            self.errors.append("RTP stream %s:%d -> %s:%d not in the manifest" % key[:4])


def check(manifest_path, pcap=None, tshark="tshark"):
    with open(manifest_path) as f:
        manifest = json.load(f)
    pcap = pcap or os.path.join(os.path.dirname(manifest_path), manifest["capture"])
    packets = read_capture(pcap, tshark)
    checker = Checker()
    checker.same("frame count", len(packets), manifest["frames"])
    for want in manifest["unistim"]:
        if want["frame"] < len(packets):
            checker.packet(packets[want["frame"]], want)
    checker.rtp(packets, manifest["rtp"])
    return checker.errors


def main(argv):
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("manifest")
    p.add_argument("--pcap")
    p.add_argument("--tshark", default="tshark")
    options = p.parse_args(argv)
    try:
        with open(options.manifest) as f:
            json.load(f)
    except (OSError, ValueError) as e:
        print("%s: not a manifest of unistim_capture.py (the .json beside its capture): %s"
              % (options.manifest, e), file=sys.stderr)
        return 2
    errors = check(options.manifest, options.pcap, options.tshark)
    for e in errors:
        print(e)
    print("%s: %s" % (options.manifest, "FAILED" if errors else "OK"))
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
