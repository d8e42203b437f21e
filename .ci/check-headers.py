#!/usr/bin/env python3
"""Every tracked C++ header compiles on its own, as every source does.

  check-headers.py BUILD [HEADER...]

BUILD is a configured build folder (its compile_commands.json is made if missing). A header
that some source includes first is compiled alone with that source; every other header is
compiled alone (a file that includes only it, syntax only) with the flags of a source
of its own folder, else of the nearest folder above it that has one, else of the test main.
Prints each header that does not compile with the compiler's first lines; exit 1 then.
"""
import concurrent.futures
import json
import os
import re
import shlex
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def commands(build):
    db = os.path.join(build, "compile_commands.json")
    if not os.path.exists(db):
        subprocess.run(["cmake", "-S", ROOT, "-B", build, "-DCMAKE_EXPORT_COMPILE_COMMANDS=ON"], check=True,
                       stdout=subprocess.DEVNULL)
    by_folder = {}
    for entry in json.load(open(db)):
        source = os.path.relpath(os.path.join(entry["directory"], entry["file"]), ROOT)
        if source.startswith("..") or "/Unity/" in source or not source.endswith(".cpp"):
            continue
        args = entry.get("arguments") or shlex.split(entry["command"])
        # The source with the most flags: in a folder of tests and their helpers, a test's
        # (its program's definitions and include folders).
        folder = os.path.dirname(source)
        if folder not in by_folder or len(args) > len(by_folder[folder][1]):
            by_folder[folder] = (entry["directory"], args, entry["file"])
    return by_folder


def first_included():
    """The headers that a source includes first: building that source compiles them alone."""
    sources = subprocess.run(["git", "-C", ROOT, "ls-files", "*.cpp"], check=True, capture_output=True,
                             text=True).stdout.split()
    first = set()
    for source in sources:
        with open(os.path.join(ROOT, source), errors="replace") as f:
            for line in f:
                m = re.match(r'\s*#\s*include\s*"([^"]+)"', line)
                if m:
                    first.add(m.group(1))
                    break
                if re.match(r"\s*#\s*include", line):
                    break
    return first


def flags_for(header, by_folder):
    folder = os.path.dirname(header)
    while True:
        if folder in by_folder:
            return by_folder[folder]
        if not folder:
            break
        folder = os.path.dirname(folder)
    return by_folder.get("tests/support")


def compile_alone(header, found):
    directory, args, source = found
    kept = []
    skip = False
    for a in args:
        if skip:
            skip = False
            continue
        if a in ("-o", "-MF", "-MT", "-MQ"):
            skip = True
            continue
        if a in ("-c", "-MD", "-MMD") or a == source:
            continue
        kept.append(a)
    if kept and os.path.basename(kept[0]) == "ccache":
        kept = kept[1:]
    line = '#include "%s"\n' % os.path.join(ROOT, header)
    run = subprocess.run(kept + ["-fsyntax-only", "-x", "c++", "-"], cwd=directory, input=line, text=True,
                         capture_output=True)
    return header, run.returncode, run.stderr


def main(argv):
    if len(argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    by_folder = commands(os.path.abspath(argv[1]))
    headers = argv[2:]
    if not headers:
        built = first_included()
        headers = [h for h in subprocess.run(["git", "-C", ROOT, "ls-files", "*.h", "*.hpp"], check=True,
                                             capture_output=True, text=True).stdout.split() if h not in built]
    failed = 0
    with concurrent.futures.ThreadPoolExecutor(os.cpu_count() or 2) as pool:
        jobs = []
        for h in headers:
            found = flags_for(h, by_folder)
            if not found:
                print(f"check-headers: {h}: no source to take the flags from")
                failed += 1
                continue
            jobs.append(pool.submit(compile_alone, h, found))
        for job in jobs:
            header, code, errors = job.result()
            if code != 0:
                failed += 1
                print(f"check-headers: {header} does not compile on its own:")
                print("\n".join(errors.splitlines()[:8]))
    print(f"check-headers: {len(headers) - failed} of {len(headers)} headers compile on their own")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
