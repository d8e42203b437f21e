#!/usr/bin/env python3
"""Holds the labels "root" and "userns" to what the cases do, from the JUnit results of
scripts/test.sh (results.xml, as the ordinary account) and of its root pass (results-root.xml).

  cases.py select BUILD        the cases to run again as root: those labelled root and those
                               that skipped in the ordinary pass (a CTest regex, one line)
  cases.py check BUILD...      after the root pass; fails on
                               - a case labelled root that ran without root, or did not pass
                                 as root;
                               - a case labelled userns (it needs root or a user namespace of
                                 its own, which the machine may refuse an ordinary account)
                                 that skipped without root and did not pass as root;
                               - a case that skipped without root, passed as root and is not
                                 labelled (a case of root's that the ordinary pass alone would
                                 never run);
                               - a case that skipped both without root and as root: nothing
                                 ran it. Where the root pass runs in a chroot (its root is no
                                 mount point), a case labelled userns that skipped both ways is
                                 named but accepted: there no mount namespace can be kept
                                 apart from the machine's, as root or not. A case labelled
                                 names (it needs the machine to resolve a host name) that
                                 skipped both ways is named but accepted where the machine
                                 resolves no "localhost" (a bare tree without /etc/hosts).
Disabled cases (DISABLED_ in GoogleTest: another case runs them) are left out.
"""
import json
import os
import re
import socket
import subprocess
import sys
import xml.etree.ElementTree as ET

LABELS = ("root", "userns", "names")


def results(path):
    """{case: 'passed' | 'skipped' | 'failed' | 'disabled'} of one JUnit file; {} when there is none."""
    if not os.path.exists(path):
        return {}
    out = {}
    for case in ET.parse(path).getroot().iter("testcase"):
        if case.get("status") == "disabled":
            out[case.get("name")] = "disabled"
        elif case.find("skipped") is not None or case.get("status") == "notrun":
            out[case.get("name")] = "skipped"
        elif case.find("failure") is not None or case.get("status") == "fail":
            out[case.get("name")] = "failed"
        else:
            out[case.get("name")] = "passed"
    return out


def labelled(build):
    """{label: set of cases} for the labels this script holds to what the cases do."""
    shown = subprocess.run(["ctest", "--test-dir", build, "--show-only=json-v1"], check=True,
                           capture_output=True, text=True).stdout
    out = {label: set() for label in LABELS}
    for test in json.loads(shown)["tests"]:
        for prop in test.get("properties", []):
            if prop["name"] == "LABELS":
                for label in LABELS:
                    if label in prop["value"]:
                        out[label].add(test["name"])
    return out


def merged(build, first, retry):
    """One pass's results, with its retry's outcome over them."""
    out = results(os.path.join(build, "Testing", first))
    out.update(results(os.path.join(build, "Testing", retry)))
    return out


def ordinary(build):
    return {n: r for n, r in merged(build, "results.xml", "results-retry.xml").items() if r != "disabled"}


def select(build):
    ran = ordinary(build)
    wanted = sorted((labelled(build)["root"] & set(ran)) | {n for n, r in ran.items() if r == "skipped"})
    if not wanted:
        print("^$")
        return 0
    print("^(" + "|".join(re.escape(n) for n in wanted) + ")$")
    return 0


def root_is_a_mount_point():
    """False in a chroot: there the root's mount is outside, and making "/" private, which a case
    needs before its mounts (else they reach the machine's namespace), fails even for root.
    ZYR_CI_MOUNTINFO names another mount table (the tests' fixtures)."""
    try:
        with open(os.environ.get("ZYR_CI_MOUNTINFO", "/proc/self/mountinfo")) as table:
            return any(len(f) > 4 and f[4] == "/" for f in (line.split() for line in table))
    except OSError:  # no /proc: nothing known, nothing excused
        return True


def resolves_names():
    """Whether this machine resolves "localhost". ZYR_CI_RESOLVES (1 or 0) answers in its place
    (the tests' fixtures)."""
    told = os.environ.get("ZYR_CI_RESOLVES")
    if told is not None:
        return told == "1"
    try:
        return bool(socket.getaddrinfo("localhost", None, socket.AF_INET))
    except OSError:
        return False


def problems_of(ran, as_root, labels, chroot, resolves):
    """What is wrong with one build's cases, and what is only said: ran and as_root map cases to
    results. In a chroot, the userns cases that skipped both ways are only said; so are the names
    cases where the machine resolves no name."""
    root, userns, names = labels["root"], labels["userns"], labels["names"]
    problems = []
    notes = []
    for name in sorted(root & userns & set(ran)):
        problems.append(f"{name}: labelled both root and userns; one says what it needs")
    for name in sorted((root - userns) & set(ran)):
        if ran[name] == "passed":
            problems.append(f"{name}: labelled root, but it passed without root (it must skip and say why)")
        if as_root.get(name) != "passed":
            problems.append(f"{name}: labelled root, but as root it {as_root.get(name, 'did not run')}")
    for name, r in sorted(ran.items()):
        if r != "skipped" or name in root:
            continue
        now = as_root.get(name, "did not run")
        if name in names and now == "skipped":
            if resolves:
                problems.append(f"{name}: labelled names, skipped without root and as root, but this machine "
                                'resolves "localhost"')
            else:
                notes.append(f'{name}: labelled names, skipped without root and as root: this machine resolves '
                             'no "localhost" (no /etc/hosts)')
        elif name in userns:
            if now == "skipped" and chroot:
                notes.append(f"{name}: labelled userns, skipped without root and as root: in a chroot "
                             "no case's mounts can be kept from the machine's namespace")
            elif now != "passed":
                problems.append(f"{name}: labelled userns, skipped without root, and as root it {now}")
        elif now == "passed":
            problems.append(f"{name}: skipped without root and passed as root, but is not labelled root "
                            "(or userns, where a user namespace of its own is enough)")
        elif now == "skipped":
            problems.append(f"{name}: skipped without root and as root: nothing ran it")
        else:
            problems.append(f"{name}: skipped without root, and as root it {now}")
    return problems, notes


def check(builds):
    problems = []
    notes = []
    chroot = not root_is_a_mount_point()
    resolves = resolves_names()
    counted = {"ordinary": 0, "ordinary skipped": 0, "root": 0}
    for build in builds:
        ran = ordinary(build)
        if not ran:
            continue
        as_root = merged(build, "results-root.xml", "results-root-retry.xml")
        labels = labelled(build)
        counted["ordinary"] += len(ran)
        counted["ordinary skipped"] += sum(1 for r in ran.values() if r == "skipped")
        counted["root"] += sum(1 for r in as_root.values() if r != "disabled")
        found, said = problems_of(ran, as_root, labels, chroot, resolves)
        problems += found
        notes += said
    print("cases: {ordinary} run as an ordinary account ({ordinary skipped} skipped), {root} as root".format(**counted))
    for n in notes:
        print("cases: not run here: " + n)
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
