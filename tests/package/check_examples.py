#!/usr/bin/python3
"""Every example of quorvane-render that a user reads runs as written: the examples of
its --help, the command lines in the man pages' example blocks, and the lines of fenced
code blocks in the Markdown documents that start with the program. Each runs in an
empty folder of its own, with the inputs it names made beforehand, and must exit with
status 0 and write what it promises.

usage: check_examples.py RENDERER MAN_PAGE... -- MARKDOWN...
"""

import gzip
import json
import math
import os
import re
import shlex
import shutil
import struct
import subprocess
import sys
import tempfile
import wave

AUDIO_EXTENSIONS = (".wav", ".flac", ".aiff", ".aif", ".ogg")
# Options that take a value: the value is never an input.
VALUE_OPTIONS = {"-o", "--out-dir", "--attack", "--sustain", "--output", "--block", "--bits", "--plot",
                 "--state", "--preset", "--save-state", "--report", "--jobs"}
PROGRAM = "quorvane-render"
FROM_BUILD = "build/bin/quorvane-render"

failures = []


def fail(message):
    print(f"FAIL: {message}", file=sys.stderr)
    failures.append(message)


#------------------------------------------------------------------------------
def examples_from_help(renderer):
    text = subprocess.run([renderer, "--help"], capture_output=True, text=True, check=True).stdout
    lines = text.splitlines()
    found = []
    for i, line in enumerate(lines):
        if re.match(r"^Examples?:\s*$", line):
            for following in lines[i + 1:]:
                if not following.strip():
                    break
                if following.strip().startswith(PROGRAM):
                    found.append(following.strip())
    return [("--help", line) for line in found]


def examples_from_man(path):
    opener = gzip.open if path.endswith(".gz") else open
    with opener(path, "rt", encoding="utf-8") as f:
        text = f.read()
    found = []
    in_block = False
    for line in text.splitlines():
        if line.startswith(".nf"):
            in_block = True
        elif line.startswith(".fi"):
            in_block = False
        elif in_block and not line.startswith("."):
            plain = line.replace("\\-", "-").replace("\\(dq", '"').strip()
            if plain.startswith(PROGRAM + " ") or plain == PROGRAM:
                found.append(plain)
    return [(os.path.basename(path), line) for line in found]


def examples_from_markdown(path):
    found = []
    in_fence = False
    with open(path, encoding="utf-8") as f:
        for line in f:
            if line.lstrip().startswith("```"):
                in_fence = not in_fence
                continue
            stripped = line.strip()
            if not in_fence or not (stripped.startswith(PROGRAM) or stripped.startswith(FROM_BUILD)):
                continue
            # A synopsis shows the options in brackets; it is not a command to run.
            if re.search(r"\s\[", stripped):
                continue
            found.append(stripped)
    return [(os.path.basename(path), line) for line in found]


#------------------------------------------------------------------------------
def write_wav(path, seconds=1.5, rate=48000, channels=2):
    """Decaying tone bursts: something with onsets to shape."""
    frames = bytearray()
    for n in range(int(seconds * rate)):
        t = (n % (rate // 4)) / rate
        value = 0.5 * math.exp(-t * 30.0) * math.sin(2 * math.pi * 220.0 * n / rate)
        sample = struct.pack("<h", int(value * 32767))
        frames += sample * channels
    with wave.open(path, "wb") as w:
        w.setnchannels(channels)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(bytes(frames))
    return int(seconds * rate)


def make_input(path):
    os.makedirs(os.path.dirname(path) or ".", exist_ok=True)
    if path.lower().endswith(".wav"):
        return write_wav(path)
    source = path + ".source.wav"
    frames = write_wav(source)
    subprocess.run(["sox", source, path], check=True)
    os.remove(source)
    return frames


def wav_frames(path):
    """Frames of a WAV the renderer wrote (16/24-bit PCM or 32-bit float)."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] != b"RIFF" or data[8:12] != b"WAVE":
        raise ValueError("not a RIFF/WAVE file")
    pos, block_align, size = 12, None, None
    while pos + 8 <= len(data):
        chunk, length = data[pos:pos + 4], struct.unpack("<I", data[pos + 4:pos + 8])[0]
        if chunk == b"fmt ":
            block_align = struct.unpack("<H", data[pos + 20:pos + 22])[0]
        elif chunk == b"data":
            size = length
            break
        pos += 8 + length + (length & 1)
    if block_align is None or size is None:
        raise ValueError("no fmt or data chunk")
    return size // block_align


def option_values(tokens, name):
    values = []
    for i, token in enumerate(tokens):
        if token == name and i + 1 < len(tokens):
            values.append(tokens[i + 1])
        elif token.startswith(name + "="):
            values.append(token.split("=", 1)[1])
    return values


def run_example(renderer, origin, line):
    tokens = shlex.split(line)
    work = tempfile.mkdtemp(prefix="quorvane-example-")
    try:
        # The inputs it names, globs (stems/*.wav) as two files each.
        inputs = []
        skip = False
        for token in tokens[1:]:
            if skip:
                skip = False
                continue
            if token in VALUE_OPTIONS:
                skip = True
                continue
            if token.startswith("-"):
                continue
            if token.lower().endswith(AUDIO_EXTENSIONS):
                names = [token.replace("*", "a"), token.replace("*", "b")] if "*" in token else [token]
                for name in names:
                    inputs.append((name, make_input(os.path.join(work, name))))
        for state in option_values(tokens, "--state"):
            made = os.path.join(work, state)
            os.makedirs(os.path.dirname(made) or ".", exist_ok=True)
            source = os.path.join(work, ".state-source.wav")
            write_wav(source, seconds=0.1)
            subprocess.run([renderer, source, "-o", os.path.join(work, ".state-out.wav"), "--attack", "20",
                            "--save-state", made, "--quiet"], check=True)
            for leftover in (source, os.path.join(work, ".state-out.wav")):
                os.remove(leftover)

        bin_dir = os.path.join(work, ".bin")
        os.makedirs(bin_dir)
        os.symlink(os.path.abspath(renderer), os.path.join(bin_dir, PROGRAM))
        if tokens[0] == FROM_BUILD:
            os.makedirs(os.path.join(work, "build/bin"))
            os.symlink(os.path.abspath(renderer), os.path.join(work, FROM_BUILD))
        env = dict(os.environ, PATH=bin_dir + os.pathsep + os.environ.get("PATH", ""))

        result = subprocess.run(["bash", "-c", line], cwd=work, env=env, capture_output=True, text=True,
                                timeout=300)
        where = f"{origin}: {line}"
        if result.returncode != 0:
            fail(f"{where}\n    exit status {result.returncode}: {result.stderr.strip()}")
            return

        # What it promises.
        out_dirs = option_values(tokens, "--out-dir")
        outputs = option_values(tokens, "-o")
        if inputs and outputs:
            expected = [(outputs[0], inputs[0][1])]
        elif inputs:
            folder = out_dirs[0] if out_dirs else "."
            expected = [(os.path.join(folder, os.path.splitext(os.path.basename(name))[0] + ".wav"), frames)
                        for name, frames in inputs]
        else:
            folder = out_dirs[0] if out_dirs else "."
            expected = [(os.path.join(folder, "demo-dry.wav"), None), (os.path.join(folder, "demo-shaped.wav"), None)]
        for path, frames in expected:
            full = os.path.join(work, path)
            if not os.path.isfile(full):
                fail(f"{where}\n    wrote no {path}")
                continue
            try:
                written = wav_frames(full)
            except ValueError as error:
                fail(f"{where}\n    {path} is not a WAV file: {error}")
                continue
            if frames is not None and written != frames:
                fail(f"{where}\n    {path} holds {written} frames, its input {frames}")
            if written == 0:
                fail(f"{where}\n    {path} holds no frames")

        for plot in option_values(tokens, "--plot"):
            stem, extension = os.path.splitext(plot)
            pictures = [plot] if len(inputs) <= 1 else [
                f"{stem}-{os.path.splitext(os.path.basename(name))[0]}{extension}" for name, _ in inputs]
            for picture in pictures:
                full = os.path.join(work, picture)
                if not os.path.isfile(full) or open(full, "rb").read(8) != b"\x89PNG\r\n\x1a\n":
                    fail(f"{where}\n    wrote no PNG picture {picture}")
        for report in option_values(tokens, "--report"):
            try:
                with open(os.path.join(work, report), encoding="utf-8") as f:
                    entries = json.load(f)
            except (OSError, ValueError) as error:
                fail(f"{where}\n    report {report}: {error}")
                continue
            if len(entries) != max(1, len(inputs)) or not all(e.get("ok") is True for e in entries):
                fail(f"{where}\n    report {report} does not hold one good entry per input: {entries}")
        for state in option_values(tokens, "--save-state"):
            full = os.path.join(work, state)
            if not os.path.isfile(full) or os.path.getsize(full) == 0:
                fail(f"{where}\n    wrote no state {state}")

        print(f"ok: {where}")
    finally:
        shutil.rmtree(work, ignore_errors=True)


def main():
    args = sys.argv[1:]
    if len(args) < 2 or "--" not in args:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    split = args.index("--")
    renderer, man_pages, markdown = args[0], args[1:split], args[split + 1:]

    examples = examples_from_help(renderer)
    if not examples:
        fail("quorvane-render --help shows no example")
    for page in man_pages:
        examples += examples_from_man(page)
    for document in markdown:
        if os.path.exists(document):
            examples += examples_from_markdown(document)
    if not any(origin.startswith("quorvane-render.1") for origin, _ in examples):
        fail("the renderer's man page has no example")

    for origin, line in examples:
        run_example(renderer, origin, line)

    print(f"{len(examples)} examples, {len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
