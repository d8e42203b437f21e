#!/usr/bin/env python3
"""Writes the bundled sample capture: one outgoing and one incoming UNISTIM call of the same
phone, made with the project's capture generator, and its manifest.

    make_sample.py [--out samples/sample-call.pcap] [--seconds 3]
"""
import argparse
import json
import os
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(ROOT, "tests", "tools"))
import unistim_capture as gen  # noqa: E402
from pcapfile import PcapWriter  # noqa: E402


def incoming(cap, options):
    """The generator's incoming call with a caller number that reads as incoming under the
    shared direction rule (a ten-digit number; seven digits read as dialled)."""
    ph, caller = gen.phone(0), "6135550123"
    cap.unistim_packet(gen.server(), ph, [gen.tone_on(0)])
    cap.unistim_packet(gen.server(), ph, [gen.display_text(0, caller + "  ")])
    cap.advance(1.0)
    cap.unistim_packet(ph, gen.server(), [gen.off_hook()])
    cap.unistim_packet(gen.server(), ph, [gen.tone_off(0)])
    gen.open_stream(cap, ph, options.codec, 20002, gen.GATEWAY_IP, 30002)
    seconds = gen.talk(cap, options.codec, options,
                       [((ph[0], 20002, ph[2]), (gen.GATEWAY_IP, 30002, gen.GATEWAY_MAC))])
    gen.hang_up(cap, ph)
    port = {"port": options.serial, "channel": 0, "audio_seconds": seconds,
            "events": [[8, 2], [9, caller], [8, 0], [9, ""]]}
    return {"settings": gen.settings_for(options, [ph]), "ports": [port]}


def build(seconds, start=1700000000.0):
    options = gen.parse_args(["outgoing", "--out", "x.pcap", "--seconds", str(seconds),
                              "--start", str(start)])
    cap = gen.Capture(options.start)
    calls = []
    for name, scenario in (("outgoing", gen.SCENARIOS["outgoing"]), ("incoming", incoming)):
        first = len(cap.frames)
        part = scenario(cap, options)
        calls.append({"scenario": name, "first_frame": first, "ports": part["ports"]})
        settings = part["settings"]
        cap.advance(2.0)
    manifest = {"settings": settings, "calls": calls, "codec": options.codec, "frames": len(cap.frames),
                "talk_seconds": seconds}
    return cap.frames, manifest


def main(argv):
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("--out", default=os.path.join(ROOT, "samples", "sample-call.pcap"))
    p.add_argument("--seconds", type=float, default=3.0)
    options = p.parse_args(argv)
    frames, manifest = build(options.seconds)
    with PcapWriter(options.out) as pcap:
        for t, frame in frames:
            pcap.write(t, frame)
    with open(os.path.splitext(options.out)[0] + ".json", "w") as f:
        json.dump(manifest, f, indent=1)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
