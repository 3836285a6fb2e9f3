#!/usr/bin/env python3
"""The renderer's man page describes exactly the options of the program's option table,
and the user manual's option table leaves none out.

    python3 tests/render/check_man_page.py RENDERER MAN_PAGE [MANUAL]

--help is made from the option table, one entry per option in its first column
("-q, --quiet", "--bits 16|24|32"); the man page is written by hand, so this is where
the two are held together:

- every option of --help has a tag in the man page's OPTIONS, and every tag there is an
  option of --help;
- each tag shows the same spellings and value as --help ("--bits 16|24|32");
- a long option named anywhere else in the man page exists;
- every line of --help fits 80 columns;
- the manual's table of options (the rows that start with an option in code) names every
  long option of --help but --help and --version, and no other.

Exits 1 with the differences.
"""

import re
import shlex
import subprocess
import sys

LONG_OPTION = re.compile(r"(?<![\w-])(--[a-z][a-z-]*)")


def parse_label(label):
    """'-n, --count N' -> (('-n', '--count'), 'N'); '--loud' -> (('--loud',), '')."""
    names = label.split(", ")
    last, _, value = names[-1].partition(" ")
    return tuple(names[:-1] + [last]), value


def help_entries(text):
    """The label of every option entry of --help: lines that start with two spaces and a
    dash, the label ending at two spaces or at the end of the line."""
    labels = []
    for line in text.splitlines():
        match = re.match(r"^  (-\S.*?)(?:  |$)", line)
        if match:
            labels.append(match.group(1))
    return labels


def roff_text(line):
    """A tag line as it reads: '.BR \\-q ", " \\-\\-quiet' -> '-q, --quiet'."""
    line = line.replace("\\-", "-").replace("\\ ", " ")
    line = re.sub(r"\\f[BIRP]", "", line)
    words = shlex.split(line)
    if words and words[0].startswith("."):
        words = words[1:]
    return "".join(words)


def man_entries(text):
    """The tag of every .TP paragraph in OPTIONS, and the long options named elsewhere."""
    lines = text.splitlines()
    tags, elsewhere, section = [], set(), None
    for i, line in enumerate(lines):
        if line.startswith(".SH"):
            section = line[3:].strip().strip('"')
        if section == "OPTIONS" and lines[i - 1].startswith(".TP"):
            tags.append(roff_text(line))
        else:
            elsewhere.update(LONG_OPTION.findall(line.replace("\\-", "-")))
    return tags, elsewhere


def by_name(labels):
    """Each spelling with the whole label it appears in."""
    found = {}
    for label in labels:
        for name in parse_label(label)[0]:
            found[name] = label
    return found


def compare(help_text, man_text):
    problems = []
    labels = help_entries(help_text)
    tags, elsewhere = man_entries(man_text)
    in_help, in_man = by_name(labels), by_name(tags)

    if not in_help:
        problems.append("no options found in --help")
    for name in sorted(in_help.keys() - in_man.keys()):
        problems.append("%s: in --help, not in the man page" % name)
    for name in sorted(in_man.keys() - in_help.keys()):
        problems.append("%s: in the man page, not in --help" % name)
    for label in sorted({in_help[n] for n in in_help.keys() & in_man.keys() if in_help[n] != in_man[n]}):
        man_labels = sorted({in_man[n] for n in parse_label(label)[0] if n in in_man})
        problems.append("%s: the man page says %s" % (label, " and ".join(repr(m) for m in man_labels)))
    for name in sorted(elsewhere - in_help.keys()):
        problems.append("%s: named in the man page, not an option of --help" % name)
    for number, line in enumerate(help_text.splitlines(), 1):
        if len(line) > 80:
            problems.append("--help line %d is %d columns wide: %s" % (number, len(line), line))
    return problems, len(labels), len(tags)


def manual_table_problems(help_text, manual_text):
    """What the manual's option table leaves out of --help, or names beyond it."""
    in_help = set(by_name(help_entries(help_text))) - {"--help", "--version"}
    in_table = set()
    for line in manual_text.splitlines():
        if line.startswith("| `-"):
            in_table.update(LONG_OPTION.findall(line))
    problems = ["%s: in --help, not in the manual's option table" % name for name in sorted({n for n in in_help if n.startswith("--")} - in_table)]
    problems += ["%s: in the manual's option table, not in --help" % name for name in sorted(in_table - in_help)]
    return problems


def main():
    renderer, man_page = sys.argv[1], sys.argv[2]
    help_text = subprocess.run([renderer, "--help"], capture_output=True, text=True, check=True).stdout
    with open(man_page, encoding="utf-8") as f:
        man_text = f.read()

    problems, help_count, man_count = compare(help_text, man_text)
    if len(sys.argv) > 3:
        with open(sys.argv[3], encoding="utf-8") as f:
            problems += manual_table_problems(help_text, f.read())
    for problem in problems:
        print(problem, file=sys.stderr)
    print("%d options in --help, %d in the man page, %d problems" % (help_count, man_count, len(problems)))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
