#!/usr/bin/env python3
"""Every tracked C++ header compiles on its own, as every source does.

  check-headers.py BUILD [HEADER...]

BUILD is a configured build folder (its compile_commands.json is made if missing). A header
that some source includes first is compiled alone with that source; every other header is
compiled alone (a file that includes only it, syntax only) with the flags of a source
of its own folder, else of the nearest folder above it that has one, else of the test main.
Without HEADERs, the headers and the sources that scripts/test.sh compiles only in batches (those
of the test programs and the fuzz targets; syntax only, with their own flags) that the change
touches are compiled alone: each that differs from ZYR_CHANGED_SINCE (default: the parent
commit) or includes a file that does, and every one where git cannot tell. The batched
sources' first includes count as compiled alone only then.
Prints each file that does not compile with the compiler's first lines; exit 1 then.
"""
import concurrent.futures
import json
import os
import re
import shlex
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
C_FAMILY = (".h", ".hpp", ".hh", ".hxx", ".inc", ".ipp", ".tcc", ".def", ".c", ".cc", ".cpp", ".cxx")


def entries(build):
    db = os.path.join(build, "compile_commands.json")
    if not os.path.exists(db):
        # Ninja, as every build of the project's scripts: a runner has only what
        # scripts/install-deps.sh installs, and that holds no make.
        subprocess.run(["cmake", "-S", ROOT, "-B", build, "-G", "Ninja", "-DCMAKE_EXPORT_COMPILE_COMMANDS=ON"], check=True,
                       stdout=subprocess.DEVNULL)
    return json.load(open(db))


def commands(build):
    by_folder = {}
    for entry in entries(build):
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


def first_included(batched_only):
    """The headers that a source includes first: building that source compiles them alone,
    unless it is compiled only in a batch."""
    sources = subprocess.run(["git", "-C", ROOT, "ls-files", "*.cpp"], check=True, capture_output=True,
                             text=True).stdout.split()
    first = set()
    for source in sources:
        if source in batched_only:
            continue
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


def batched(build):
    """The sources that scripts/test.sh compiles only in batches: those of the test programs
    (which the build names in test-programs.txt; cmake/ZyrTesting.cmake) and of the fuzz
    targets, but for a source that another target of the build compiles too, alone. By source,
    their (folder, arguments, file) of the build."""
    listed = os.path.join(build, "test-programs.txt")
    if not os.path.exists(listed):
        sys.exit(f"check-headers: {listed} is missing: configure the build again")
    programs = open(listed).read().split()
    found = {}
    elsewhere = set()
    for entry in entries(build):
        args = entry.get("arguments") or shlex.split(entry["command"])
        output = entry.get("output") or (args[args.index("-o") + 1] if "-o" in args else "")
        output = os.path.relpath(os.path.join(entry["directory"], output), build)
        source = os.path.relpath(os.path.join(entry["directory"], entry["file"]), ROOT)
        if output.startswith("fuzz/") or any(f"/{p}.dir/" in "/" + output for p in programs):
            found.setdefault(source, (entry["directory"], args, entry["file"]))
        else:
            elsewhere.add(source)
    return {s: f for s, f in found.items() if s not in elsewhere}


def changed():
    """The files that differ from ZYR_CHANGED_SINCE (default: the parent commit), committed or
    not; None where git cannot tell (no repository, no such commit)."""
    since = os.environ.get("ZYR_CHANGED_SINCE") or "HEAD~1"
    files = set()
    for args in (["diff", "--name-only", since], ["ls-files", "--others", "--exclude-standard"]):
        run = subprocess.run(["git", "-C", ROOT] + args, capture_output=True, text=True)
        if run.returncode != 0:
            return None
        files.update(run.stdout.split())
    return files


INCLUDE = re.compile(r'^[ \t]*#[ \t]*include[ \t]*([<"])([^>"]+)[>"]', re.M)


def reaching(files):
    """The C and C++ files of the tree (tracked, or new and not ignored) that are among `files`
    or include one of them, directly or through others: read from their own #include lines (an
    include in a branch that the preprocessor would skip counts too), each resolved as the
    compiler resolves it, beside the including file or from the top of the tree (as every
    project include is written), and a quoted name that neither holds as every such file whose
    path ends in it. Reading every file's lines takes a fraction of a second, where asking the
    preprocessor for each source's and header's list took minutes on two cores (the standard,
    Boost, Qt and GoogleTest headers that it reads each time)."""
    tracked = [t for t in subprocess.run(["git", "-C", ROOT, "ls-files", "--cached", "--others", "--exclude-standard"],
                                         check=True, capture_output=True, text=True).stdout.split()
               if t.endswith(C_FAMILY)]
    known = set(tracked)
    included_by = {}
    for source in tracked:
        try:
            with open(os.path.join(ROOT, source), errors="replace") as f:
                text = f.read()
        except OSError:
            continue
        for quote, name in INCLUDE.findall(text):
            found = [c for c in (os.path.normpath(os.path.join(os.path.dirname(source), name)), os.path.normpath(name))
                     if c in known][:1]
            if not found and quote == '"':
                found = [t for t in tracked if t.endswith("/" + os.path.normpath(name))]
            for header in found:
                included_by.setdefault(header, set()).add(source)
    reached = set(files)
    pending = list(reached)
    while pending:
        for includer in included_by.get(pending.pop(), ()):
            if includer not in reached:
                reached.add(includer)
                pending.append(includer)
    return reached, known


def touched(found, files, header=None):
    """Whether the source (or `header`, with that source's flags) or a file it includes is among
    `files` (its own list from the preprocessor, so that an include that a batch hid counts too):
    for a file of the build's own (generated), which reaching() does not read."""
    directory, args, source = found
    alone = ["-x", "c++", os.path.join(ROOT, header)] if header else [source]
    run = subprocess.run(kept_flags(args, source) + ["-M", "-MG"] + alone, cwd=directory, capture_output=True,
                         text=True)
    if run.returncode != 0:
        return True
    deps = run.stdout.replace("\\\n", " ").split()[1:]
    return any(os.path.relpath(os.path.join(directory, d), ROOT) in files for d in deps)


def kept_flags(args, source):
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
    return kept


def compile_alone(header, found):
    directory, args, source = found
    kept = kept_flags(args, source)
    line = '#include "%s"\n' % os.path.join(ROOT, header)
    run = subprocess.run(kept + ["-fsyntax-only", "-x", "c++", "-"], cwd=directory, input=line, text=True,
                         capture_output=True)
    return header, run.returncode, run.stderr


def compile_source(source, found):
    directory, args, file = found
    run = subprocess.run(kept_flags(args, file) + ["-fsyntax-only", file], cwd=directory, capture_output=True,
                         text=True)
    return source, run.returncode, run.stderr


def workers():
    """One compile per core this process may run on (a runner's cpuset, `taskset`), not per core
    of the machine: more only share the same cores and add their memory."""
    return len(os.sched_getaffinity(0)) or 2


def main(argv):
    if len(argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    build = os.path.abspath(argv[1])
    by_folder = commands(build)
    headers = argv[2:]
    sources = {}
    if not headers:
        every = batched(build)
        sources = every
        files = changed()
        # Every include in the tree names a C or C++ file: a change of none (scripts, CMake, the
        # README) touches no compile, and no preprocessor has to say so.
        could_touch = files is not None and any(f.endswith(C_FAMILY) for f in files)
        if files is not None:
            reached, known = reaching(files) if could_touch else (set(files), set())

            def source_touched(s):
                if s in reached:
                    return True
                return could_touch and s not in known and touched(every[s], files)

            with concurrent.futures.ThreadPoolExecutor(workers()) as pool:
                hit = list(pool.map(source_touched, every))
            sources = {s: f for (s, f), h in zip(every.items(), hit) if h}
        built = first_included(set(every) - set(sources))
        headers = [h for h in subprocess.run(["git", "-C", ROOT, "ls-files", "*.h", "*.hpp"], check=True,
                                             capture_output=True, text=True).stdout.split() if h not in built]
        if files is not None:
            # A header that compiled alone before compiles alone still unless it or a file it
            # includes changed.
            def header_touched(h):
                found = flags_for(h, by_folder)
                if h in reached or not found:
                    return True
                return could_touch and h not in known and touched(found, files, h)

            with concurrent.futures.ThreadPoolExecutor(workers()) as pool:
                hit = list(pool.map(header_touched, headers))
            headers = [h for h, t in zip(headers, hit) if t]
    failed = 0
    with concurrent.futures.ThreadPoolExecutor(workers()) as pool:
        jobs = [pool.submit(compile_source, s, f) for s, f in sources.items()]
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
    print(f"check-headers: {len(headers)} headers, and {len(sources)} sources that the tests compile only in "
          f"batches, compiled alone: {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
