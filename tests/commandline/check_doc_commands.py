#!/usr/bin/env python3
"""The command lines the documents show for the tools are ones the tools accept.

    python3 tests/commandline/check_doc_commands.py TOOL... -- DOCUMENT_OR_FOLDER...

A command in a fenced code block ("quorvane-render drums.wav -o out.wav --attack 50",
also as one stage of a pipe) is run with --help added: the tool parses the whole line,
values included, and prints its help only when every argument is right, without
touching a file. A tool named in `inline code` is given options only: each long option
there must be one that the tool's --help lists. Folders are searched for *.md files.
Only what the parser checks is checked: the combination of outputs and inputs is the
program's business once it runs.
Exits 1 with every command that fails.
"""

import os
import re
import shlex
import subprocess
import sys

LONG_OPTION = re.compile(r"(?<![\w-])(--[a-z][a-z-]*)")


def help_options(tool):
    """Every spelling in the first column of the tool's --help."""
    text = subprocess.run([tool, "--help"], capture_output=True, text=True, check=True).stdout
    found = set()
    for line in text.splitlines():
        match = re.match(r"^  (-\S.*?)(?:  |$)", line)
        if match:
            found.update(re.findall(r"(?<![\w-])(--?[a-z][a-z-]*)", match.group(1)))
    return found


def commands(path):
    """(line number, text, fenced) of every code block line and every inline code span."""
    fenced = False
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            if line.lstrip().startswith("```"):
                fenced = not fenced
            elif fenced:
                yield number, line.strip(), True
            else:
                for span in re.findall(r"`([^`]+)`", line):
                    yield number, span, False


def stages(text, tools):
    """(tool, arguments) of each stage of a command line that runs one of the tools."""
    try:
        words = shlex.split(text, comments=True)
    except ValueError:
        return
    stage = []
    for word in words + ["|"]:
        if word != "|":
            stage.append(word)
            continue
        if stage and os.path.basename(stage[0]) in tools:
            yield os.path.basename(stage[0]), stage[1:]
        stage = []


def documents(paths):
    for path in paths:
        if os.path.isdir(path):
            for name in sorted(os.listdir(path)):
                if name.endswith(".md"):
                    yield os.path.join(path, name)
        else:
            yield path


def main():
    split = sys.argv.index("--")
    tools = {os.path.basename(t): t for t in sys.argv[1:split]}
    options = {name: help_options(path) for name, path in tools.items()}
    problems, checked = [], 0

    for path in documents(sys.argv[split + 1:]):
        for number, text, fenced in commands(path):
            for name, args in stages(text, tools):
                if not fenced and not args:
                    continue
                checked += 1
                where = "%s:%d: %s" % (path, number, text)
                if fenced:
                    run = subprocess.run([tools[name]] + args + ["--help"], capture_output=True, text=True)
                    if run.returncode != 0:
                        problems.append("%s\n  %s" % (where, (run.stderr.strip().splitlines() or ["exit status %d" % run.returncode])[0]))
                    continue
                for option in LONG_OPTION.findall(" ".join(args)):
                    if option not in options[name]:
                        problems.append("%s\n  %s is not an option of %s" % (where, option, name))

    for problem in problems:
        print(problem, file=sys.stderr)
    print("%d commands of %s checked, %d problems" % (checked, ", ".join(sorted(tools)), len(problems)))
    return 1 if problems or checked == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
