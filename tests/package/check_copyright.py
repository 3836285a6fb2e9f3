#!/usr/bin/python3
"""The package's copyright file: machine-readable (DEP-5) as python3-debian reads it,
every Files pattern names files that exist, every licence has its text, and each file's
own header agrees with the licence the file declares for it.

usage: check_copyright.py COPYRIGHT_FILE SOURCE_DIR JUCE_MODULES_DIR
"""

import os
import re
import sys

from debian import copyright as dep5


def fail(message):
    print(f"FAIL: {message}", file=sys.stderr)
    sys.exit(1)


# The JUCE modules compiled into the shipped binaries.
SHIPPED_MODULES = [
    "juce_audio_basics", "juce_audio_devices", "juce_audio_formats", "juce_audio_plugin_client",
    "juce_audio_processors", "juce_audio_utils", "juce_core", "juce_data_structures",
    "juce_events", "juce_graphics", "juce_gui_basics", "juce_gui_extra",
]

# Phrases by which a file's header names its licence.
HEADER_PHRASES = [
    ("ISC", re.compile(r"permission to use, copy, modify,? and/or distribute this software for any\s+purpose", re.I)),
    ("BSD-3-clause", re.compile(r"redistribution and use in source and binary forms", re.I)),
    ("GPL-3", re.compile(r"GPL v3|GNU General Public License", re.I)),
]


def header_licence(path):
    try:
        with open(path, "r", encoding="utf-8", errors="replace") as f:
            head = re.sub(r"[\s/*#]+", " ", f.read(3000))
    except OSError:
        return None
    for name, phrase in HEADER_PHRASES:
        if phrase.search(head):
            return name
    return None


def main():
    if len(sys.argv) != 4:
        fail(__doc__.strip().splitlines()[-1])
    copyright_file, source_dir, juce_modules = sys.argv[1:]
    # Paths under usr/ in the file name system files (the JUCE that is compiled in);
    # any other pattern is relative to the source tree.
    system_root = "/"
    juce_prefix = os.path.relpath(os.path.realpath(juce_modules), system_root)

    try:
        with open(copyright_file, encoding="utf-8") as f:
            parsed = dep5.Copyright(f, strict=True)
    except (dep5.Error, ValueError) as error:
        fail(f"{copyright_file} is not machine-readable: {error}")

    if not parsed.header.known_format():
        fail(f"unknown Format: {parsed.header.format}")

    standalone = {p.license.synopsis for p in parsed.all_license_paragraphs()}
    files_paragraphs = list(parsed.all_files_paragraphs())
    if not files_paragraphs:
        fail("no Files paragraph")

    for paragraph in files_paragraphs:
        licence = paragraph.license
        if licence is None or not licence.synopsis:
            fail(f"Files: {' '.join(paragraph.files)} has no License")
        if not licence.text and licence.synopsis not in standalone:
            fail(f"the licence {licence.synopsis} has no text (no License paragraph of its own)")
        if not paragraph.copyright:
            fail(f"Files: {' '.join(paragraph.files)} has no Copyright")

        for pattern in paragraph.files:
            if pattern == "*":
                continue
            if pattern.startswith("usr/"):
                base, relative = system_root, pattern
            else:
                base, relative = source_dir, pattern
            regex = dep5.globs_to_re([relative])
            directory = os.path.join(base, relative.split("*")[0].split("?")[0])
            if not directory.endswith("/"):
                directory = os.path.dirname(directory)
            matched = False
            for root, _, names in os.walk(directory):
                for name in names:
                    if regex.match(os.path.relpath(os.path.join(root, name), base)):
                        matched = True
                        break
                if matched:
                    break
            if not matched:
                fail(f"the Files pattern '{pattern}' matches no file (is it a path?)")

    # Each compiled JUCE file whose header names a licence must get that licence.
    checked = 0
    mismatches = []
    for module in SHIPPED_MODULES:
        for root, _, names in os.walk(os.path.join(juce_modules, module)):
            for name in names:
                path = os.path.join(root, name)
                found = header_licence(path)
                if found is None:
                    continue
                relative = os.path.join(juce_prefix, os.path.relpath(path, juce_modules))
                declared = parsed.find_files_paragraph(relative)
                if declared is None:
                    mismatches.append(f"{relative}: no Files paragraph")
                elif declared.license.synopsis != found:
                    mismatches.append(f"{relative}: declared {declared.license.synopsis}, its header says {found}")
                checked += 1
    if mismatches:
        fail(f"{len(mismatches)} of {checked} files get the wrong licence:\n  " + "\n  ".join(mismatches[:20]))
    if checked < 100:
        fail(f"only {checked} JUCE files with a licence header found under {juce_modules}")

    lv2 = os.path.join(juce_prefix, "juce_audio_processors/format_types/LV2_SDK/lv2/lv2/core/lv2.h")
    if parsed.find_files_paragraph(lv2).license.synopsis != "ISC":
        fail(f"{lv2} is not declared ISC")

    print(f"copyright: {len(files_paragraphs)} Files paragraphs, {checked} JUCE headers agree with their licence")


if __name__ == "__main__":
    main()
