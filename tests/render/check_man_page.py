#!/usr/bin/env python3
"""The renderer's man page describes exactly the options that its --help lists.

    python3 tests/render/check_man_page.py RENDERER MAN_PAGE

--help is made from the program's own option handling; the man page is written by
hand, so this is where the two are held together. Also checks that every line of
--help fits 80 columns. Exits 1 with the differences.
"""

import re
import subprocess
import sys

OPTION = re.compile(r"(?<![\w-])(--?[a-z][a-z-]*)")


def help_options(text):
    """Options in the first column of --help: lines that start with two spaces and a dash."""
    found = set()
    for line in text.splitlines():
        match = re.match(r"^  (-\S.*?)(?:  |$)", line)
        if match:
            found.update(OPTION.findall(match.group(1)))
    return found


def man_options(text):
    """Options in the tag line of every .TP paragraph."""
    lines = text.replace("\\-", "-").splitlines()
    found = set()
    for i, line in enumerate(lines[:-1]):
        if line.startswith(".TP"):
            found.update(OPTION.findall(lines[i + 1]))
    return found


def main():
    renderer, man_page = sys.argv[1], sys.argv[2]
    help_text = subprocess.run([renderer, "--help"], capture_output=True, text=True, check=True).stdout
    with open(man_page, encoding="utf-8") as f:
        man_text = f.read()

    problems = []
    in_help, in_man = help_options(help_text), man_options(man_text)
    if not in_help:
        problems.append("no options found in --help")
    for option in sorted(in_help - in_man):
        problems.append("%s: in --help, not in the man page" % option)
    for option in sorted(in_man - in_help):
        problems.append("%s: in the man page, not in --help" % option)
    for number, line in enumerate(help_text.splitlines(), 1):
        if len(line) > 80:
            problems.append("--help line %d is %d columns wide: %s" % (number, len(line), line))

    for problem in problems:
        print(problem, file=sys.stderr)
    print("%d options in --help, %d in the man page, %d problems" % (len(in_help), len(in_man), len(problems)))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
