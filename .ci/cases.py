#!/usr/bin/env python3
"""Holds the label "root" to what the cases do, from the JUnit results of scripts/test.sh.

  cases.py select BUILD        the cases to run again as root: those labelled root and those
                               that skipped in the ordinary pass (a CTest regex, one line)
  cases.py check BUILD...      after the root pass (results-root.xml beside results.xml):
                               fails on a case labelled root that ran without root, a case
                               labelled root that did not run as root, and a case that
                               skipped without root, ran as root and is not labelled root
                               (a case of root's that the ordinary pass alone would never run)
"""
import json
import os
import re
import subprocess
import sys
import xml.etree.ElementTree as ET


def results(path):
    """{case: 'passed' | 'skipped' | 'failed'} of one JUnit file; {} when there is none."""
    if not os.path.exists(path):
        return {}
    out = {}
    for case in ET.parse(path).getroot().iter("testcase"):
        if case.find("skipped") is not None or case.get("status") in ("notrun", "disabled"):
            out[case.get("name")] = "skipped"
        elif case.find("failure") is not None or case.get("status") == "fail":
            out[case.get("name")] = "failed"
        else:
            out[case.get("name")] = "passed"
    return out


def root_labelled(build):
    shown = subprocess.run(["ctest", "--test-dir", build, "--show-only=json-v1"], check=True,
                           capture_output=True, text=True).stdout
    labelled = set()
    for test in json.loads(shown)["tests"]:
        for prop in test.get("properties", []):
            if prop["name"] == "LABELS" and "root" in prop["value"]:
                labelled.add(test["name"])
    return labelled


def ordinary(build):
    """The first run's results, with the retry's outcome over them."""
    first = results(os.path.join(build, "Testing", "results.xml"))
    first.update(results(os.path.join(build, "Testing", "results-retry.xml")))
    return first


def select(build):
    ran = ordinary(build)
    wanted = sorted((root_labelled(build) & set(ran)) | {n for n, r in ran.items() if r == "skipped"})
    if not wanted:
        print("^$")
        return 0
    print("^(" + "|".join(re.escape(n) for n in wanted) + ")$")
    return 0


def check(builds):
    problems = []
    counted = {"ordinary": 0, "ordinary skipped": 0, "root": 0}
    for build in builds:
        ran = ordinary(build)
        if not ran:
            continue
        as_root = results(os.path.join(build, "Testing", "results-root.xml"))
        as_root.update(results(os.path.join(build, "Testing", "results-root-retry.xml")))
        labelled = root_labelled(build) & set(ran)
        counted["ordinary"] += len(ran)
        counted["ordinary skipped"] += sum(1 for r in ran.values() if r == "skipped")
        counted["root"] += len(as_root)
        for name in sorted(labelled):
            if ran[name] == "passed":
                problems.append(f"{name}: labelled root, but it passed without root (it must skip and say why)")
            if as_root.get(name) != "passed":
                problems.append(f"{name}: labelled root, but as root it {as_root.get(name, 'did not run')}")
        for name, r in sorted(ran.items()):
            if r == "skipped" and name not in labelled and as_root.get(name) == "passed":
                problems.append(f"{name}: skipped without root and passed as root, but is not labelled root")
    print("cases: {ordinary} run as an ordinary account ({ordinary skipped} skipped), {root} as root".format(**counted))
    for p in problems:
        print("cases: " + p)
    return 1 if problems else 0


def main(argv):
    if len(argv) >= 3 and argv[1] == "select":
        return select(argv[2])
    if len(argv) >= 3 and argv[1] == "check":
        return check(argv[2:])
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
