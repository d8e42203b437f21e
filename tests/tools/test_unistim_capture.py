#!/usr/bin/env python3
"""Every capture the UNISTIM generator writes must decode in tshark as its manifest says."""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import check_unistim_capture  # noqa: E402
import unistim_capture  # noqa: E402


def generate(folder, *extra):
    unistim_capture.main(["all", "--out-dir", folder] + list(extra))
    return sorted(os.path.join(folder, f) for f in os.listdir(folder) if f.endswith(".json"))


@unittest.skipUnless(shutil.which("tshark"), "tshark is not installed")
class GeneratedCapturesDecodeInTshark(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp()

    def tearDown(self):
        shutil.rmtree(self.folder)

    def assertAllAgree(self, manifests):
        self.assertEqual(len(manifests), len(unistim_capture.SCENARIOS))
        for manifest in manifests:
            with self.subTest(manifest=os.path.basename(manifest)):
                self.assertEqual(check_unistim_capture.check(manifest), [])

    def test_g711_captures_match_their_manifests(self):
        for codec in ("PCMA", "PCMU"):
            with self.subTest(codec=codec):
                self.assertAllAgree(generate(os.path.join(self.folder, codec), "--codec", codec))

    @unittest.skipUnless(shutil.which("ffmpeg"), "ffmpeg is not installed")
    def test_payload_files_carry_an_outside_encoder_audio(self):
        for side, frequency in (("local", 440), ("remote", 1000)):
            subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi",
                            "-i", "sine=frequency=%d:duration=1:sample_rate=16000" % frequency,
                            "-ac", "1", "-c:a", "g722", "-f", "g722",
                            os.path.join(self.folder, side + ".g722")], check=True)
        manifests = generate(os.path.join(self.folder, "out"), "--codec", "G722",
                             "--local-payload", os.path.join(self.folder, "local.g722"),
                             "--remote-payload", os.path.join(self.folder, "remote.g722"))
        self.assertAllAgree(manifests)
        with open(os.path.join(self.folder, "out", "outgoing.json")) as f:
            manifest = json.load(f)
        self.assertEqual([s["packets"] for s in manifest["rtp"]], [50, 50])  # 8000 bytes / 160
        self.assertEqual(manifest["payload_type"], 9)

    def test_checker_finds_a_manifest_that_lies(self):
        manifest = generate(self.folder)[0]
        with open(manifest) as f:
            data = json.load(f)
        command = next(c for p in data["unistim"] for c in p["commands"])
        command["command"] ^= 1
        data["rtp"].append({"src": "10.9.9.9", "sport": 1, "dst": "10.9.9.8", "dport": 2,
                            "payload_type": 8, "ssrc": 7, "packets": 3})
        with open(manifest, "w") as f:
            json.dump(data, f)
        errors = check_unistim_capture.check(manifest)
        self.assertTrue(any("command" in e for e in errors), errors)
        self.assertTrue(any("10.9.9.9" in e for e in errors), errors)


class CheckerRefusesWhatIsNoManifest(unittest.TestCase):
    def test_checker_refuses_a_capture_or_a_missing_file(self):
        folder = tempfile.mkdtemp()
        try:
            manifest = generate(folder)[0]
            capture = manifest[: -len(".json")] + ".pcap"
            for path in (capture, os.path.join(folder, "missing.json")):
                with self.subTest(path=os.path.basename(path)):
                    run = subprocess.run([sys.executable, os.path.join(HERE, "check_unistim_capture.py"), path],
                                         capture_output=True, text=True)
                    self.assertEqual(run.returncode, 2, run.stderr)
                    self.assertIn(path + ": not a manifest of unistim_capture.py", run.stderr)
                    self.assertNotIn("Traceback", run.stderr)
        finally:
            shutil.rmtree(folder)


class ManifestsSayWhatThePlugInMustReport(unittest.TestCase):
    def test_each_scenario_names_its_events(self):
        options = unistim_capture.parse_args(["all", "--out-dir", "unused"])
        for name in unistim_capture.SCENARIOS:
            with self.subTest(scenario=name):
                _, manifest = unistim_capture.build_scenario(name, options)
                self.assertIn("settings", manifest)
                if name == "setup":
                    self.assertEqual([p["uri"] for p in manifest["phones"]],
                                     ["192.168.1.20", "192.168.1.21"])
                else:
                    self.assertEqual(manifest["ports"][0]["events"][0][0], 8)


if __name__ == "__main__":
    unittest.main()
