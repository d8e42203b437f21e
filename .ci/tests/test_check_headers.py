#!/usr/bin/env python3
"""check-headers.py on a small fixture tree of its own (a git repository, a compile database):
of the headers and of the sources that the tests compile only in batches, it compiles alone
those the change touches, and so finds one that compiled only thanks to a neighbour of its batch.
"""
import json
import os
import shutil
import subprocess
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "check-headers.py")
COMPILER = shutil.which("c++") or shutil.which("g++")

FILES = {
    "foo/tests/needed.h": "#pragma once\nstruct Needed {};\n",
    "foo/tests/outer.h": '#pragma once\n#include "foo/tests/needed.h"\nstruct Outer { Needed n; };\n',
    "foo/tests/a.cpp": '#include "foo/tests/needed.h"\nNeeded a;\n',
    # Compiles only after a.cpp in a batch: it uses what a.cpp included.
    "foo/tests/b.cpp": "Needed b;\n",
    "foo/tests/c.cpp": "int c;\n",
    # Compiled in the test program and, alone, in the library beside it.
    "foo/shared.cpp": "int shared;\n",
}


class Fixture:
    def __init__(self, root):
        self.root = root
        for path, text in FILES.items():
            self.write(path, text)
        os.makedirs(os.path.join(root, ".ci"))
        shutil.copy(SCRIPT, os.path.join(root, ".ci", "check-headers.py"))
        self.database = []
        self.add_sources(("foo_tests", "tests/a.cpp"), ("foo_tests", "tests/b.cpp"), ("foo_tests", "tests/c.cpp"),
                         ("foo_tests", "shared.cpp"), ("foo", "shared.cpp"))
        with open(os.path.join(root, "build", "test-programs.txt"), "w") as f:
            f.write("foo_tests\n")
        with open(os.path.join(root, ".gitignore"), "w") as f:
            f.write("build/\n")
        self.git("init", "-q")
        self.commit("first")

    def add_sources(self, *sources, flags=""):
        """Adds (target, file below foo/) to the build's compile database."""
        folder = os.path.join(self.root, "build", "foo")
        os.makedirs(folder, exist_ok=True)
        self.database += [{"directory": folder, "file": os.path.join(self.root, "foo", name),
                           "command": f"{COMPILER} -I{self.root} {flags} -o CMakeFiles/{target}.dir/{name}.o "
                                      f"-c {os.path.join(self.root, 'foo', name)}"}
                          for target, name in sources]
        with open(os.path.join(self.root, "build", "compile_commands.json"), "w") as f:
            json.dump(self.database, f)

    def write(self, path, text):
        os.makedirs(os.path.dirname(os.path.join(self.root, path)), exist_ok=True)
        with open(os.path.join(self.root, path), "w") as f:
            f.write(text)

    def git(self, *args):
        subprocess.run(["git", "-C", self.root, "-c", "user.name=t", "-c", "user.email=t@t", *args], check=True,
                       capture_output=True)

    def commit(self, message):
        self.git("add", "-A")
        self.git("commit", "-q", "-m", message)

    def check(self, since=None, build="build", path=None):
        env = dict(os.environ)
        env.pop("ZYR_CHANGED_SINCE", None)
        if since:
            env["ZYR_CHANGED_SINCE"] = since
        if path:
            env["PATH"] = path
        return subprocess.run(["python3", os.path.join(self.root, ".ci", "check-headers.py"),
                               os.path.join(self.root, build)], env=env, capture_output=True, text=True)


def path_without_make(folder):
    """A PATH that holds every program of the usual one but make, as on a runner that has
    only what scripts/install-deps.sh installs."""
    os.makedirs(folder)
    seen = set()
    for bindir in os.environ.get("PATH", "/usr/bin:/bin").split(os.pathsep):
        if not os.path.isdir(bindir):
            continue
        for name in os.listdir(bindir):
            if name in seen or name in ("make", "gmake"):
                continue
            seen.add(name)
            os.symlink(os.path.join(bindir, name), os.path.join(folder, name))
    return folder


@unittest.skipUnless(COMPILER and shutil.which("git"), "needs a C++ compiler and git")
class CheckHeaders(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.fixture = Fixture(self.tmp.name)

    def tearDown(self):
        self.tmp.cleanup()

    def test_a_changed_source_that_leans_on_its_batch_fails(self):
        self.fixture.write("foo/tests/b.cpp", "// changed\nNeeded b;\n")
        self.fixture.commit("b")
        run = self.fixture.check()
        self.assertEqual(run.returncode, 1, run.stdout)
        self.assertIn("foo/tests/b.cpp does not compile on its own", run.stdout)
        self.assertIn("and 1 sources", run.stdout)

    def test_a_changed_header_checks_the_sources_and_headers_that_include_it(self):
        self.fixture.write("foo/tests/needed.h", "#pragma once\nstruct Needed { int x; };\n")
        self.fixture.commit("header")
        run = self.fixture.check()
        self.assertEqual(run.returncode, 0, run.stdout)
        self.assertIn("check-headers: 1 headers, and 1 sources", run.stdout)  # needed.h: with a.cpp

    def test_a_changed_header_checks_what_reaches_it_through_other_headers_and_include_folders(self):
        # d.cpp names the header as its include folder finds it, e.cpp through outer.h.
        self.fixture.write("foo/other/d.cpp", '#include "outer.h"\nOuter d;\n')
        self.fixture.write("foo/tests/e.cpp", '#include "foo/tests/outer.h"\nOuter e;\n')
        self.fixture.add_sources(("foo_tests", "other/d.cpp"), flags=f"-I{self.fixture.root}/foo/tests")
        self.fixture.add_sources(("foo_tests", "tests/e.cpp"))
        self.fixture.commit("d and e")
        self.fixture.write("foo/tests/needed.h", "#pragma once\nstruct Needed { int x; };\n")
        self.fixture.commit("header")
        run = self.fixture.check()
        self.assertEqual(run.returncode, 0, run.stdout)
        self.assertIn("and 3 sources", run.stdout)  # a.cpp, d.cpp, e.cpp

    def test_a_changed_header_that_does_not_compile_alone_fails(self):
        self.fixture.write("foo/tests/outer.h", "#pragma once\nstruct Outer { Needed n; };\n")
        self.fixture.commit("outer")
        run = self.fixture.check()
        self.assertEqual(run.returncode, 1, run.stdout)
        self.assertIn("foo/tests/outer.h does not compile on its own", run.stdout)
        self.assertIn("check-headers: 1 headers, and 0 sources", run.stdout)

    def test_an_uncommitted_change_counts(self):
        self.fixture.write("foo/tests/b.cpp", "// changed\nNeeded b;\n")
        run = self.fixture.check()
        self.assertEqual(run.returncode, 1, run.stdout)
        self.assertIn("foo/tests/b.cpp does not compile on its own", run.stdout)

    def test_untouched_sources_and_headers_are_not_compiled(self):
        self.fixture.write("foo/tests/c.cpp", "int c = 1;\n")
        self.fixture.commit("c")
        run = self.fixture.check()
        self.assertEqual(run.returncode, 0, run.stdout)
        self.assertIn("check-headers: 0 headers, and 1 sources", run.stdout)

    def test_a_source_that_another_target_compiles_alone_is_left_to_the_build(self):
        self.fixture.write("foo/shared.cpp", "int shared = 1;\n")
        self.fixture.commit("shared")
        run = self.fixture.check()
        self.assertEqual(run.returncode, 0, run.stdout)
        self.assertIn("and 0 sources", run.stdout)

    def test_a_build_that_names_no_test_programs_is_refused(self):
        os.remove(os.path.join(self.fixture.root, "build", "test-programs.txt"))
        run = self.fixture.check()
        self.assertNotEqual(run.returncode, 0, run.stdout)
        self.assertIn("test-programs.txt is missing", run.stderr)

    @unittest.skipUnless(shutil.which("cmake") and shutil.which("ninja"), "needs cmake and ninja")
    def test_a_build_it_configures_itself_needs_no_make(self):
        self.fixture.write("CMakeLists.txt", "cmake_minimum_required(VERSION 3.16)\nproject(f CXX)\n"
                           "add_library(foo foo/shared.cpp)\n"
                           "add_executable(foo_tests foo/tests/a.cpp foo/tests/c.cpp)\n"
                           'file(WRITE "${CMAKE_BINARY_DIR}/test-programs.txt" "foo_tests\\n")\n')
        self.fixture.commit("a project")
        path = path_without_make(os.path.join(self.tmp.name, "bin-without-make"))
        run = self.fixture.check(build="build-configured", path=path)
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        self.assertIn("check-headers: 0 headers, and 0 sources", run.stdout)

    def test_where_git_cannot_tell_every_source_is_compiled(self):
        run = self.fixture.check(since="no-such-commit")
        self.assertEqual(run.returncode, 1, run.stdout)
        self.assertIn("foo/tests/b.cpp does not compile on its own", run.stdout)
        self.assertIn("check-headers: 1 headers, and 3 sources", run.stdout)


if __name__ == "__main__":
    unittest.main()
