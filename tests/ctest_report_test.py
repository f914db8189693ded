#!/usr/bin/env python3
"""Tests of ctest_report.py on JUnit files that ctest itself writes: a small CTest project whose
tests end in every way a run can (passed, failed, timed out, skipped listed and unlisted, a
GoogleTest skip followed by a failure or a checker's report at exit, not run, disabled) is run
once by the real ctest, and the report is read as scripts/test reads it.

Usage: ctest_report_test.py [CTEST]  (default: ctest from PATH)
"""
import os
import subprocess
import sys
import tempfile
import textwrap
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
REPORT = os.path.join(HERE, "ctest_report.py")
CTEST = "ctest"

# The output of one GoogleTest case run alone (as gtest_discover_tests runs it) that skipped.
GTEST_SKIP = """\
Note: Google Test filter = {name}
[==========] Running 1 test from 1 test suite.
[----------] Global test environment set-up.
[ RUN      ] {name}
tests/some_test.cpp:12: Skipped
{reason}
[  SKIPPED ] {name} (0 ms)
[----------] Global test environment tear-down
[==========] 1 test from 1 test suite ran. (0 ms total)
[  PASSED  ] 0 tests.
[  SKIPPED ] 1 test, listed below:
[  SKIPPED ] {name}
"""

# name: (shell command, extra test properties)
TESTS = {
    "Passes.Case": ("echo '[  PASSED  ] 1 test.'", ""),
    "Fails.Case": ("echo '[  FAILED  ] Fails.Case'; exit 1", ""),
    "TimesOut.Case": ("exec sleep 20", "TIMEOUT 1"),
    "Listed.Skip": ("printf '%s' \"$GTEST_LISTED\"", "SKIP_REGULAR_EXPRESSION \"\\\\[  SKIPPED \\\\]\""),
    "Unlisted.Skip": ("printf '%s' \"$GTEST_UNLISTED\"",
                      "SKIP_REGULAR_EXPRESSION \"\\\\[  SKIPPED \\\\]\""),
    "script_skip": ("echo 'lnav is not installed'; exit 77", "SKIP_RETURN_CODE 77"),
    # Skipped, then LeakSanitizer's report at exit and its exit status.
    "Leaks.AfterSkip": ("printf '%s' \"$GTEST_LEAKS\"; "
                        "echo '==7==ERROR: LeakSanitizer: detected memory leaks' >&2; exit 23",
                        "SKIP_REGULAR_EXPRESSION \"\\\\[  SKIPPED \\\\]\""),
    # Skipped in SetUp, failed in TearDown: GoogleTest prints both.
    "Fails.AfterSkip": ("printf '%s' \"$GTEST_FAILS\"; echo '[  FAILED  ] Fails.AfterSkip'; exit 1",
                        "SKIP_REGULAR_EXPRESSION \"\\\\[  SKIPPED \\\\]\""),
    # Skipped, then gone before GoogleTest's summary (a case that calls exit).
    "Dies.AfterSkip": ("echo '[ RUN      ] Dies.AfterSkip'; echo '[  SKIPPED ] Dies.AfterSkip (0 ms)';"
                       " exit 3",
                       "SKIP_REGULAR_EXPRESSION \"\\\\[  SKIPPED \\\\]\""),
    "Fixture.Setup": ("exit 1", "FIXTURES_SETUP fx"),
    "Fixture.User": ("exit 0", "FIXTURES_REQUIRED fx"),
    "Disabled.Case": ("exit 0", "DISABLED ON"),
}


def gtest_output(name, reason):
    return GTEST_SKIP.format(name=name, reason=reason)


class Run:
    """One ctest run of the project above, in a temporary folder, and its JUnit file."""

    def __init__(self):
        self.dir = tempfile.TemporaryDirectory(prefix="ctest-report-test-")
        src = os.path.join(self.dir.name, "src")
        os.mkdir(src)
        lines = ["cmake_minimum_required(VERSION 3.25)", "project(outcomes NONE)", "enable_testing()"]
        for name, (command, props) in TESTS.items():
            lines.append(f"add_test(NAME {name} COMMAND sh -c [=[{command}]=])")
            if props:
                lines.append(f"set_tests_properties({name} PROPERTIES {props})")
        lines.append("add_test(NAME Missing.Program COMMAND /nonexistent/ol-test-program)")
        with open(os.path.join(src, "CMakeLists.txt"), "w", encoding="utf-8") as f:
            f.write("\n".join(lines) + "\n")
        build = os.path.join(self.dir.name, "build")
        cmake = os.path.join(os.path.dirname(CTEST), "cmake") if os.sep in CTEST else "cmake"
        subprocess.run([cmake, "-S", src, "-B", build], check=True, stdout=subprocess.DEVNULL)
        env = dict(os.environ,
                   GTEST_LISTED=gtest_output("Listed.Skip", "no journal on this machine"),
                   GTEST_UNLISTED=gtest_output("Unlisted.Skip", "no pid namespace"),
                   GTEST_LEAKS=gtest_output("Leaks.AfterSkip", "needs root"),
                   GTEST_FAILS=gtest_output("Fails.AfterSkip", "needs root"))
        self.junit = os.path.join(self.dir.name, "run.xml")
        subprocess.run([CTEST, "--output-junit", self.junit, "--test-output-size-passed", "65536"],
                       cwd=build, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def report(self, preset, allow_text):
        """ctest_report.py's exit status, its lines, and the counts of its last line."""
        allow = os.path.join(self.dir.name, "allow.txt")
        with open(allow, "w", encoding="utf-8") as f:
            f.write(textwrap.dedent(allow_text))
        done = subprocess.run([sys.executable, REPORT, "--preset", preset, "--junit", self.junit,
                               "--allow", allow], capture_output=True, text=True)
        lines = done.stdout.splitlines()
        counts = None
        if lines and lines[-1].startswith("counts "):
            counts = [int(n) for n in lines[-1].split()[1:]]
        return done.returncode, lines, counts


ALLOW = """\
# comment
native,win64 | Listed.Skip | no journal | a journal
native* | script_skip | no lnav
  | lnav installed
native | Leaks.AfterSkip | needs root | root
native | Fails.AfterSkip | needs root | root
native | Dies.AfterSkip | needs root | root
native | Disabled.Case | switched off | switched on
native | Missing.Program | not built | built
native | Fixture.User | its fixture | a fixture
"""


class CtestReportTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.run_ = Run()

    @classmethod
    def tearDownClass(cls):
        cls.run_.dir.cleanup()

    def line_of(self, lines, name):
        found = [line for line in lines if name in line]
        self.assertTrue(found, f"no line names {name}: {lines}")
        return found[0]

    def test_every_outcome_is_counted_as_what_it_is(self):
        rc, lines, counts = self.run_.report("native", ALLOW)
        self.assertEqual(rc, 0, lines)
        # passed: Passes.Case. failed: Fails.Case, TimesOut.Case, Fixture.Setup, Fixture.User (not
        # run), Missing.Program (not run), Leaks/Fails/Dies.AfterSkip (skipped, then failed).
        # skipped: Listed.Skip, Unlisted.Skip, script_skip, Disabled.Case.
        # unlisted: Unlisted.Skip. Allowed but did not skip: the five that failed instead.
        self.assertEqual(counts, [1, 8, 4, 1, 5], lines)
        self.assertEqual(lines[0], "native: 1 passed, 8 failed, 4 skipped")
        self.assertIn("no journal on this machine", self.line_of(lines, "Listed.Skip"))
        self.assertIn("allowed", self.line_of(lines, "Listed.Skip"))
        self.assertIn("lnav is not installed", self.line_of(lines, "script_skip"))
        self.assertIn("not on the allow-list", self.line_of(lines, "Unlisted.Skip"))
        self.assertIn("no pid namespace", self.line_of(lines, "Unlisted.Skip"))
        self.assertIn("LeakSanitizer", self.line_of(lines, "Leaks.AfterSkip"))
        self.assertIn("failed besides", self.line_of(lines, "Fails.AfterSkip"))
        self.assertIn("did not end", self.line_of(lines, "Dies.AfterSkip"))

    def test_an_entry_allows_a_skip_only_in_its_presets(self):
        cases = [
            # preset, allow-list, counts wanted (of Listed.Skip, Unlisted.Skip, script_skip,
            # Disabled.Case: skipped, unlisted, stale)
            ("native", "win64 | Listed.Skip | r | m\n", [4, 4, 0]),
            ("win64", "win64 | Listed.Skip | r | m\n", [4, 3, 0]),
            ("native-asan", "native* | script_skip | r | m\n", [4, 3, 0]),
            ("native-asan", "native | script_skip | r | m\n", [4, 4, 0]),
            ("native", "native | Listed.Skip | r | m\nnative | Unlisted.Skip | r | m\n"
                       "native | script_skip | r | m\nnative | Disabled.Case | r | m\n", [4, 0, 0]),
        ]
        for preset, allow, want in cases:
            with self.subTest(preset=preset, allow=allow):
                rc, lines, counts = self.run_.report(preset, allow)
                self.assertEqual(rc, 0, lines)
                self.assertEqual(counts[2:], want, lines)

    def test_an_allowed_skip_that_did_not_happen_is_counted(self):
        rc, lines, counts = self.run_.report("native", "native,win64 | Passes.Case | r | m\n"
                                                       "win64 | Fails.Case | r | m\n")
        self.assertEqual(counts[4], 1, lines)
        self.assertIn("Passes.Case", self.line_of(lines, "DID NOT HAPPEN"))

    def test_a_bad_list_or_run_cannot_be_counted(self):
        for allow in ("native | Listed.Skip | no reason\n", "  | indented first\n",
                      "native | Listed.Skip | | remedy\n"):
            with self.subTest(allow=allow):
                rc, lines, counts = self.run_.report("native", allow)
                self.assertEqual(rc, 1, lines)
                self.assertIsNone(counts)
        done = subprocess.run([sys.executable, REPORT, "--preset", "native", "--junit",
                               os.path.join(self.run_.dir.name, "absent.xml"), "--allow", REPORT],
                              capture_output=True, text=True)
        self.assertEqual(done.returncode, 1)


if __name__ == "__main__":
    if len(sys.argv) > 1 and not sys.argv[1].startswith("-"):
        CTEST = sys.argv.pop(1)
    unittest.main()
