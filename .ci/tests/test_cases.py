#!/usr/bin/env python3
"""cases.py against small builds of fixture cases: real CTest runs each case as "the ordinary
account" and "root" (an environment variable says which), writes the JUnit files as
scripts/test.sh and its root pass do, and cases.py must accept or refuse the outcome.
"""
import os
import subprocess
import sys
import tempfile
import unittest

CASES = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "cases.py")

# What a case does in either pass: pass, skip (as GoogleTest says so) or fail.
DOES = {"pass": "exit 0", "skip": "echo '[  SKIPPED ] fixture'", "fail": "exit 1"}

# name, labels, result without root, result as root, what cases.py says ("" when it accepts)
TABLE = [
    ("RootSkipsThenPasses", "root", "skip", "pass", ""),
    ("RootPassesWithoutRoot", "root", "pass", "pass", "passed without root"),
    ("RootSkipsAsRootToo", "root", "skip", "skip", "as root it skipped"),
    ("RootFailsAsRoot", "root", "skip", "fail", "as root it failed"),
    ("UsernsPassesWithoutRoot", "userns", "pass", "pass", ""),
    ("UsernsRefusedThenPassesAsRoot", "userns", "skip", "pass", ""),
    ("UsernsSkipsAsRootToo", "userns", "skip", "skip", "labelled userns, skipped without root, and as root it skipped"),
    ("PlainPasses", "", "pass", "pass", ""),
    ("PlainSkipsThenPassesAsRoot", "", "skip", "pass", "is not labelled root"),
    ("PlainSkipsBothWays", "", "skip", "skip", "skipped without root and as root: nothing ran it"),
    ("PlainSkipsThenFailsAsRoot", "", "skip", "fail", "as root it failed"),
    ("BothLabels", "root;userns", "skip", "pass", "labelled both root and userns"),
    ("RootAmongOtherLabels", "slow;root", "skip", "pass", ""),
]


# The mount tables cases.py reads (ZYR_CI_MOUNTINFO): a machine's, whose root is a mount point,
# and a chroot's, which lists only what was mounted inside it.
MACHINE_MOUNTS = "27 1 254:0 / / rw,relatime - ext4 /dev/vda rw\n21 27 0:20 / /proc rw,relatime - proc proc rw\n"
CHROOT_MOUNTS = "52 27 0:41 / /proc rw,relatime - proc proc rw\n57 27 0:43 / /run rw,relatime - tmpfs run rw\n"


def make_build(folder, rows):
    """A CTest tree of one case per row (the label "disabled" makes a disabled case)."""
    lines = []
    for name, labels, without, as_root, _ in rows:
        script = 'if [ "$FIXTURE_PASS" = root ]; then %s; else %s; fi' % (DOES[as_root], DOES[without])
        lines.append('add_test(Fixture.%s "sh" "-c" [==[%s]==])' % (name, script))
        props = ['SKIP_REGULAR_EXPRESSION "\\\\[  SKIPPED \\\\]"']
        if labels == "disabled":
            props.append("DISABLED TRUE")
        elif labels:
            props.append('LABELS "%s"' % labels)
        lines.append("set_tests_properties(Fixture.%s PROPERTIES %s)" % (name, " ".join(props)))
    with open(os.path.join(folder, "CTestTestfile.cmake"), "w") as f:
        f.write("\n".join(lines) + "\n")


def ctest(folder, as_who, junit, *args):
    env = dict(os.environ, FIXTURE_PASS=as_who)
    subprocess.run(["ctest", "--test-dir", folder, "-j", "8", "--output-junit", os.path.join(folder, "Testing", junit)]
                   + list(args), env=env, capture_output=True, text=True)


def both_passes(folder):
    """The ordinary pass, then the root pass on the cases cases.py selects; cases.py check's answer."""
    ctest(folder, "ordinary", "results.xml")
    selected = subprocess.run([sys.executable, CASES, "select", folder], check=True, capture_output=True,
                              text=True).stdout.strip()
    ctest(folder, "root", "results-root.xml", "-R", selected)
    return subprocess.run([sys.executable, CASES, "check", folder], capture_output=True, text=True)


class CasesCheck(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="zyr-test-cases-")
        self.addCleanup(self.tmp.cleanup)
        # The same answers wherever the tests run, a chroot included.
        self.mounts("machine", MACHINE_MOUNTS)

    def mounts(self, name, table):
        """Has cases.py read this mount table from now on."""
        path = os.path.join(self.tmp.name, name + ".mountinfo")
        with open(path, "w") as f:
            f.write(table)
        old = os.environ.get("ZYR_CI_MOUNTINFO")
        os.environ["ZYR_CI_MOUNTINFO"] = path
        self.addCleanup(lambda: os.environ.pop("ZYR_CI_MOUNTINFO") if old is None
                        else os.environ.__setitem__("ZYR_CI_MOUNTINFO", old))

    def build(self, name, rows):
        folder = os.path.join(self.tmp.name, name)
        os.makedirs(os.path.join(folder, "Testing"))
        make_build(folder, rows)
        return folder

    def test_each_outcome_of_the_table(self):
        checked = both_passes(self.build("table", TABLE))
        self.assertEqual(checked.returncode, 1, checked.stdout)
        said = checked.stdout.splitlines()
        for name, _, _, _, problem in TABLE:
            with self.subTest(name):
                named = [line for line in said if line.startswith("cases: Fixture.%s: " % name)]
                if problem:
                    self.assertEqual(len(named), 1, checked.stdout)
                    self.assertIn(problem, named[0])
                else:
                    self.assertEqual(named, [], checked.stdout)

    def test_the_accepted_rows_together_and_a_disabled_case(self):
        rows = [r for r in TABLE if not r[4]] + [("Helper", "disabled", "skip", "skip", "")]
        folder = self.build("together", rows)
        checked = both_passes(folder)
        self.assertEqual(checked.returncode, 0, checked.stdout)
        # Root runs the root cases and what skipped without root; the disabled helper is left out.
        self.assertIn("cases: %d run as an ordinary account (3 skipped), 3 as root" % (len(rows) - 1), checked.stdout)

    def test_in_a_chroot_only_a_userns_case_may_skip_both_ways(self):
        # As root in a chroot "/" cannot be made private, so a userns case skips there too; a
        # case labelled root, or none, that nothing ran is still a problem.
        self.mounts("chroot", CHROOT_MOUNTS)
        names = ("UsernsSkipsAsRootToo", "UsernsRefusedThenPassesAsRoot", "RootSkipsAsRootToo", "PlainSkipsBothWays")
        checked = both_passes(self.build("chroot", [r for r in TABLE if r[0] in names]))
        self.assertEqual(checked.returncode, 1, checked.stdout)
        said = checked.stdout.splitlines()
        self.assertIn("cases: not run here: Fixture.UsernsSkipsAsRootToo: labelled userns, skipped without root "
                      "and as root: in a chroot no case's mounts can be kept from the machine's namespace", said)
        self.assertEqual(sorted(line for line in said if line.startswith("cases: Fixture.")),
                         ["cases: Fixture.PlainSkipsBothWays: skipped without root and as root: nothing ran it",
                          "cases: Fixture.RootSkipsAsRootToo: labelled root, but as root it skipped"], checked.stdout)

    def test_a_userns_case_that_skipped_both_ways_passes_the_check_in_a_chroot_alone(self):
        rows = [r for r in TABLE if not r[4]] + [r for r in TABLE if r[0] == "UsernsSkipsAsRootToo"]
        for name, table, code in (("chroot", CHROOT_MOUNTS, 0), ("machine", MACHINE_MOUNTS, 1),
                                  ("unreadable", None, 1)):
            with self.subTest(name):
                if table is None:
                    os.environ["ZYR_CI_MOUNTINFO"] = os.path.join(self.tmp.name, "none")  # no /proc
                else:
                    self.mounts(name, table)
                checked = both_passes(self.build(name, rows))
                self.assertEqual(checked.returncode, code, checked.stdout)

    def test_a_names_case_that_skipped_both_ways_passes_only_where_no_name_resolves(self):
        # A bare tree without /etc/hosts resolves no "localhost": there nothing can run such a case.
        rows = [("NamesSkipsBothWays", "names", "skip", "skip", ""), ("NamesPasses", "names", "pass", "pass", ""),
                ("PlainSkipsBothWays", "", "skip", "skip", "")]
        for resolves, code in (("0", 1), ("1", 1)):
            with self.subTest(resolves=resolves):
                os.environ["ZYR_CI_RESOLVES"] = resolves
                self.addCleanup(os.environ.pop, "ZYR_CI_RESOLVES", None)
                checked = both_passes(self.build("names" + resolves, rows))
                self.assertEqual(checked.returncode, code, checked.stdout)
                said = checked.stdout.splitlines()
                problems = sorted(line for line in said if line.startswith("cases: Fixture."))
                expected = ["cases: Fixture.PlainSkipsBothWays: skipped without root and as root: nothing ran it"]
                if resolves == "1":
                    expected.insert(0, "cases: Fixture.NamesSkipsBothWays: labelled names, skipped without root and "
                                       'as root, but this machine resolves "localhost"')
                else:
                    self.assertIn("cases: not run here: Fixture.NamesSkipsBothWays: labelled names, skipped without "
                                  'root and as root: this machine resolves no "localhost" (no /etc/hosts)', said)
                self.assertEqual(problems, expected, checked.stdout)
        os.environ["ZYR_CI_RESOLVES"] = "0"
        checked = both_passes(self.build("names-alone", rows[:2]))
        self.assertEqual(checked.returncode, 0, checked.stdout)

    def test_a_problem_in_a_second_build_fails_the_check(self):
        good = self.build("good", [TABLE[0]])
        bad = self.build("bad", [r for r in TABLE if r[0] == "PlainSkipsBothWays"])
        both_passes(good)
        both_passes(bad)
        checked = subprocess.run([sys.executable, CASES, "check", good, bad], capture_output=True, text=True)
        self.assertEqual(checked.returncode, 1, checked.stdout)
        self.assertIn("Fixture.PlainSkipsBothWays: skipped without root and as root", checked.stdout)

    def test_a_retry_outcome_stands_over_the_first(self):
        # The root case skipped on the first run and, on the retry, passed without root.
        folder = self.build("retry", [("Flaky", "root", "skip", "pass", "")])
        ctest(folder, "ordinary", "results.xml")
        ctest(folder, "root", "results-retry.xml")  # "root" here: the case passes
        ctest(folder, "root", "results-root.xml")
        checked = subprocess.run([sys.executable, CASES, "check", folder], capture_output=True, text=True)
        self.assertEqual(checked.returncode, 1, checked.stdout)
        self.assertIn("Fixture.Flaky: labelled root, but it passed without root", checked.stdout)


if __name__ == "__main__":
    unittest.main()
