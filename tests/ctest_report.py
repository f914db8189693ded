#!/usr/bin/env python3
"""Counts one ctest run from its JUnit file (ctest --output-junit): passed, failed and skipped
apart, each skipped test with its reason, and checks the skips against the allow-list
(tests/allowed_skips.txt, whose head gives its format). scripts/test calls it after each preset.

A test is skipped when ctest says so: a GoogleTest case that called GTEST_SKIP (gtest_discover_tests
gives every case SKIP_REGULAR_EXPRESSION "[  SKIPPED ]"), a test that exited with its
SKIP_RETURN_CODE (77 for our shell-script tests), or a disabled test. Two of ctest's skips count as
failed here: a test ctest could not start ("Unable to find executable", a failed fixture), as
ctest's own summary has it; and a GoogleTest case whose output shows "[  SKIPPED ]" but not a clean
end of its program after it (ctest lets the expression win over the exit status, so a case that
skipped and then failed, or whose program LeakSanitizer or another checker failed at exit, would
pass as a skip): its output must end with GoogleTest's summary, and no case in it failed.

An allow-list entry for this preset whose test did not skip in the run is counted too: in CI it
fails the run (scripts/test), so that the list never hides a test that runs again.

Usage: ctest_report.py --preset NAME --junit FILE --allow FILE
Prints the preset's line ("<preset>: N passed, M failed, K skipped"), each skip, and last a line
"counts N M K U S" for scripts/test (U: skips not on the allow-list; S: allow-list entries for the
preset whose test did not skip). Exit status 0; 1 when the JUnit file or the allow-list cannot be
read (a malformed entry included).
"""
import argparse
import fnmatch
import re
import sys
import xml.etree.ElementTree as ET

# ctest's <skipped message="..."> for a test that skipped itself, as against one it could not run.
SKIP_MESSAGES = ("SKIP_RETURN_CODE=", "SKIP_REGULAR_EXPRESSION_MATCHED")


def read_allow_list(path):
    """Entries (presets, test, reason, remedy, line number); raises ValueError on a bad entry.
    An entry starts at the beginning of a line; indented lines continue it."""
    texts = []  # [line number, text]
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            text = line.strip()
            if not text or text.startswith("#"):
                continue
            if line[0].isspace():
                if not texts:
                    raise ValueError(f"{path}:{number}: an indented line continues no entry")
                texts[-1][1] += " " + text
            else:
                texts.append([number, text])
    entries = []
    for number, text in texts:
        fields = [field.strip() for field in text.split("|")]
        if len(fields) != 4 or not all(fields):
            raise ValueError(f"{path}:{number}: want four non-empty fields "
                             f"(presets | test | reason | what would make it run): {text}")
        presets = [p.strip() for p in fields[0].split(",") if p.strip()]
        entries.append((presets, fields[1], fields[2], fields[3], number))
    return entries


def skip_reason(output):
    """The reason a skipped test gave: GoogleTest's message after "Skipped", else the last line."""
    lines = [line.strip() for line in (output or "").splitlines()]
    for i, line in enumerate(lines):
        if line.endswith(": Skipped"):
            reason = []
            for following in lines[i + 1:]:
                if not following or following.startswith(("[  SKIPPED ]", "Google Test trace:")):
                    break
                reason.append(following)
            if reason:
                return " ".join(reason)
    said = [line for line in lines if line and not line.startswith("[")]
    return said[-1] if said else "(no reason in the captured output)"


# What GoogleTest prints after its "[==========] N tests from M test suites ran." line when the
# program ends cleanly.
GTEST_SUMMARY_TAIL = re.compile(r"^(\[  PASSED  \] |\[  SKIPPED \] |YOU HAVE \d+ DISABLED TESTS?$|$)")


def unclean_skip(output):
    """Why a case that ctest counted skipped by SKIP_REGULAR_EXPRESSION did not end as a clean
    skip, or None when it did: its output must end with GoogleTest's summary, nothing after it,
    and no case failed."""
    lines = [line.rstrip() for line in (output or "").splitlines()]
    if any(line.startswith("[  FAILED  ]") for line in lines):
        return "a case failed besides the skip"
    ends = [i for i, line in enumerate(lines)
            if line.startswith("[==========] ") and line.endswith(" total)") and " ran." in line]
    if not ends:
        return "its program did not end its run (no GoogleTest summary)"
    after = [line.strip() for line in lines[ends[-1] + 1:] if not GTEST_SUMMARY_TAIL.match(line)]
    if after:
        said = next((line for line in after if any(c.isalnum() for c in line)), after[0])
        return f"its program went on after the summary: {said}"
    return None


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--preset", required=True)
    parser.add_argument("--junit", required=True)
    parser.add_argument("--allow", required=True)
    args = parser.parse_args()
    try:
        entries = read_allow_list(args.allow)
        cases = ET.parse(args.junit).getroot().iter("testcase")
    except (OSError, ValueError, ET.ParseError) as e:
        print(f"{args.preset}: cannot count the run: {e}")
        return 1

    passed, failed, skipped, unlisted, stale = 0, 0, 0, 0, 0
    used = set()
    notes = []
    for case in cases:
        name = case.get("name", "")
        status = case.get("status", "")
        skip = case.find("skipped")
        if status == "run":
            passed += 1
            continue
        message = skip.get("message", "") if skip is not None else ""
        out = case.find("system-out")
        output = out.text if out is not None else ""
        if status == "disabled":
            reason = "disabled (the DISABLED test property)"
        elif status == "notrun" and message.startswith(SKIP_MESSAGES):
            why_not = unclean_skip(output) if message.startswith(SKIP_MESSAGES[1]) else None
            if why_not is not None:
                failed += 1
                notes.append(f"  FAILED, though ctest counted it skipped: {name}: {why_not}")
                continue
            reason = skip_reason(output)
        else:
            failed += 1
            continue
        skipped += 1
        entry = next((e for e in entries
                      if any(fnmatch.fnmatchcase(args.preset, p) for p in e[0])
                      and name == e[1]), None)
        if entry is None:
            unlisted += 1
            notes.append(f"  SKIPPED, not on the allow-list: {name}: {reason}")
        else:
            used.add(entry[4])
            notes.append(f"  skipped (allowed, {args.allow}:{entry[4]}): {name}: {reason}")
    for presets, test, _, _, number in entries:
        if number not in used and any(fnmatch.fnmatchcase(args.preset, p) for p in presets):
            stale += 1
            notes.append(f"  ALLOWED SKIP DID NOT HAPPEN: {args.allow}:{number} ({test}) allows "
                         f"a skip in {args.preset} that this run did not have: remove the entry "
                         f"or its preset")

    print(f"{args.preset}: {passed} passed, {failed} failed, {skipped} skipped")
    for note in notes:
        print(note)
    print(f"counts {passed} {failed} {skipped} {unlisted} {stale}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
