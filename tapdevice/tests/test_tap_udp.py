#!/usr/bin/env python3
"""The tap model (tapsim) and the UDP client (zyr-tapctl) over loopback, checked by a client
and servers written here from the message layout alone: 3-byte header (class in bits 5-0 of
byte 0, 10-bit total length in bits 7-6 of byte 0 and byte 1, subtype in bits 5-0 and the
set flag in bit 7 of byte 2), little-endian integers, one message per datagram."""
import os
import socket
import subprocess
import sys
import time
import unittest

TAPCTL = os.environ["ZYR_TAPCTL"]
TAPSIM = os.environ["ZYR_TAPSIM"]


def message(cls, sub, flag=0, payload=b""):
    length = 3 + len(payload)
    return bytes([(cls & 0x3F) | ((length >> 2) & 0xC0), length & 0xFF, (sub & 0x3F) | (flag << 7)]) + payload


def parse(data):
    length = ((data[0] & 0xC0) << 2) | data[1]
    return {"class": data[0] & 0x3F, "length": length, "sub": data[2] & 0x3F,
            "flag": data[2] >> 7, "payload": data[3:length]}


class TapSim:
    def __enter__(self):
        self.proc = subprocess.Popen([TAPSIM], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        line = self.proc.stdout.readline()
        self.port = int(line.split()[-1])
        return self

    def __exit__(self, *exc):
        self.proc.terminate()
        self.proc.wait(timeout=10)


def tapctl(*args, timeout=20):
    return subprocess.run([TAPCTL, *args], capture_output=True, text=True, timeout=timeout)


class IndependentClient(unittest.TestCase):
    def query(self, port, request):
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
            s.settimeout(2)
            s.sendto(request, ("127.0.0.1", port))
            data, _ = s.recvfrom(2048)
            return data

    def test_framing_agrees(self):
        with TapSim() as sim:
            serial = parse(self.query(sim.port, message(1, 4)))
            self.assertEqual((serial["class"], serial["sub"], serial["flag"], serial["length"]), (1, 4, 0, 13))
            self.assertEqual(serial["payload"], b"1000000064")
            init = parse(self.query(sim.port, message(0, 0)))
            self.assertEqual(init["length"], 10)
            self.assertEqual(init["payload"][1:6], b"01.00")
            reply = parse(self.query(sim.port, message(1, 29, 1, (30).to_bytes(2, "little"))))
            self.assertEqual((reply["flag"], reply["payload"]), (1, b"\x01"))
            poll = parse(self.query(sim.port, message(1, 29)))
            self.assertEqual(int.from_bytes(poll["payload"], "little"), 60)
            lcd = parse(self.query(sim.port, message(1, 18, 1, bytes(832))))
            self.assertEqual((lcd["sub"], lcd["payload"]), (18, b"\x01"))


class TapCtl(unittest.TestCase):
    def test_answers_are_printed_in_hex(self):
        with TapSim() as sim:
            server = f"127.0.0.1:{sim.port}"
            r = tapctl("--server", server, "query", "1", "4")
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertEqual(r.stdout.strip(), message(1, 4, 0, b"1000000064").hex())
            r = tapctl("--server", server, "query", "1", "9", "1", "0a00000718")
            self.assertEqual(r.stdout.strip(), message(1, 9, 1, b"\x01").hex())
            r = tapctl("--server", server, "query", "1", "9")
            self.assertEqual(r.stdout.strip(), message(1, 9, 0, bytes([10, 0, 0, 7, 24])).hex())

    def test_replies_carry_the_flag_of_their_request(self):
        with TapSim() as sim:
            server = f"127.0.0.1:{sim.port}"
            for args, answer in ((("6", "0", "0", "07"), "06040007"), (("6", "0", "1", "07"), "06048007"),
                                 (("4", "2", "0", "05"), "04040205")):
                r = tapctl("--server", server, "query", *args)
                self.assertEqual((r.returncode, r.stdout.strip()), (0, answer), args)

    def test_empty_login_name_is_not_answered(self):
        with TapSim() as sim:
            server = f"127.0.0.1:{sim.port}"
            self.assertEqual(tapctl("--server", server, "query", "1", "25").returncode, 1)
            self.assertEqual(tapctl("--server", server, "query", "1", "25", "1", "6d65").stdout.strip(), "01049901")
            self.assertEqual(tapctl("--server", server, "query", "1", "25").stdout.strip(), "010519" + b"me".hex())

    def test_usage_errors(self):
        for args in ([], ["--server", "localhost:1", "query", "1", "4"], ["--server", "127.0.0.1:1", "query", "64", "0"],
                     ["--server", "127.0.0.1:1", "query", "1", "4", "2"], ["--server", "127.0.0.1:1", "query", "1", "4", "0", "abc"]):
            self.assertEqual(tapctl(*args).returncode, 2, args)

    def test_silent_server_gets_three_attempts(self):
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
            s.bind(("127.0.0.1", 0))
            s.settimeout(0.2)
            start = time.monotonic()
            proc = subprocess.Popen([TAPCTL, "--server", f"127.0.0.1:{s.getsockname()[1]}", "query", "1", "0"],
                                    stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
            sends = []
            while proc.poll() is None:
                try:
                    data, _ = s.recvfrom(2048)
                    sends.append(time.monotonic() - start)
                    self.assertEqual(data, message(1, 0))
                except socket.timeout:
                    pass
            out, err = proc.communicate()
            self.assertEqual(proc.returncode, 1)
            self.assertEqual(out, "")
            self.assertEqual(len(sends), 3)
            self.assertGreaterEqual(time.monotonic() - start, 3.4)
            self.assertGreater(sends[1] - sends[0], 0.4)
            self.assertGreater(sends[2] - sends[1], 0.9)
            self.assertIn("Receive timeout. attempt: 3", err)

    def test_answers_from_elsewhere_or_of_wrong_size_are_ignored(self):
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s, \
                socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as spoof:
            s.bind(("127.0.0.1", 0))
            spoof.bind(("127.0.0.1", 0))
            s.settimeout(3)
            proc = subprocess.Popen([TAPCTL, "--server", f"127.0.0.1:{s.getsockname()[1]}", "query", "1", "4"],
                                    stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
            _, client = s.recvfrom(2048)
            spoof.sendto(message(1, 4, 0, b"6666666666"), client)
            s.sendto(message(1, 4, 0, b"1234567890")[:10], client)
            # Its first 1023 bytes would pass for a whole message whose header says 1023.
            s.sendto(message(1, 4, 0, b"7" * 1020) + b"7" * 477, client)
            out, err = proc.communicate(timeout=20)
            self.assertEqual(proc.returncode, 1, "nothing acceptable was answered")
            self.assertEqual(out, "")
            self.assertIn("not the server", err)
            self.assertIn("Message length mismatch 13/10", err)
            self.assertIn("Message length mismatch 1023/1500", err)


if __name__ == "__main__":
    unittest.main(verbosity=2)
