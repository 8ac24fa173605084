#!/usr/bin/env python3
"""Lists the tests that a ctest run skipped, and why, from its JUnit file: whole tests that
skipped themselves (SKIP_RETURN_CODE, their "SKIP: ..." line) and GoogleTest cases skipped
inside a test that passed (GTEST_SKIP and its message). Prints nothing when none was skipped.

    skipped-tests.py <title> <junit.xml from ctest --output-junit>
"""
import re
import sys
import xml.etree.ElementTree as ET

CASE = re.compile(r"^\[  SKIPPED \] (\S+) \(\d+ ms\)$")
WHERE = re.compile(r"^\S+:\d+: Skipped$")


def gtest_skips(output):
    """(case, reason) for each skipped GoogleTest case: the message between "file:line: Skipped"
    and the case's SKIPPED line."""
    reason, found = [], []
    collecting = False
    for line in output.splitlines():
        if WHERE.match(line):
            collecting, reason = True, []
            continue
        match = CASE.match(line)
        if match:
            found.append((match.group(1), " ".join(reason).strip() or "no reason given"))
            collecting, reason = False, []
        elif collecting and line.strip():
            reason.append(line.strip())
    return found


def main():
    if len(sys.argv) != 3:
        print(__doc__)
        return 2
    title, path = sys.argv[1], sys.argv[2]
    lines = []
    for case in ET.parse(path).getroot().iter("testcase"):
        name = case.get("name")
        output = case.findtext("system-out") or ""
        skipped = case.find("skipped")
        if case.get("status") == "notrun" and skipped is not None:
            said = [l.split(":", 1)[1].strip() for l in output.splitlines()
                    if re.match(r"^SKIP(PED)?: ", l)]
            lines.append("%s: %s" % (name, said[-1] if said else skipped.get("message", "")))
        else:
            lines.extend("%s: %s: %s" % (name, c, why) for c, why in gtest_skips(output))
    if lines:
        print("== skipped in %s: %d ==" % (title, len(lines)))
        for line in lines:
            print("  " + line)
    return 0


if __name__ == "__main__":
    sys.exit(main())
