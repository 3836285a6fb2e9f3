#!/usr/bin/env python3
"""Makes the application icons from the rendered artwork.

    python3 tools/artwork/icon.py [images-dir] [output-dir]

The icon is the Attack knob on its patch of the panel, with rounded corners, in
the hicolor sizes desktops look for (output-dir/<N>x<N>/apps/quorvane.png).
It reads only the committed images and their geometry file, so it runs on its
own in about a second; generate.py calls it after rendering new artwork. The
output is deterministic.
"""

import json
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True

try:
    import numpy as np
    from PIL import Image, ImageDraw
except ImportError:
    # Debian's python3-numpy and python3-pil belong to the system interpreter.
    if sys.executable != "/usr/bin/python3" and os.path.exists("/usr/bin/python3"):
        os.execv("/usr/bin/python3", ["/usr/bin/python3"] + sys.argv)
    raise

sys.path.insert(0, HERE)
from raster import write_png  # noqa: E402

SIZES = (16, 24, 32, 48, 64, 128, 256, 512)
MARGIN = 44                       # panel shown around the knob
FRAME = 70                        # filmstrip frame: the knob turned past the middle
RADIUS = 0.16                     # corner radius as a share of the side


def render(images_dir, side=1024):
    panel = Image.open(os.path.join(images_dir, "panel.jpg")).convert("RGBA")
    strip = Image.open(os.path.join(images_dir, "knob-filmstrip.png")).convert("RGBA")
    frame_side = strip.width
    knob = strip.crop((0, FRAME * frame_side, frame_side, (FRAME + 1) * frame_side))

    with open(os.path.join(images_dir, "panel-geometry.json"), encoding="utf-8") as f:
        x, y, w, h = json.load(f)["knobs"]["attack"]  # in panel pixels
    square = max(w, h) + 2 * MARGIN
    left, top = x + w // 2 - square // 2, y + h // 2 - square // 2
    art = panel.crop((left, top, left + square, top + square))
    knob = knob.resize((w, h), Image.LANCZOS)
    art.alpha_composite(knob, (x - left, y - top))
    art = art.resize((side, side), Image.LANCZOS)

    mask = Image.new("L", (side, side), 0)
    ImageDraw.Draw(mask).rounded_rectangle((0, 0, side - 1, side - 1), radius=int(RADIUS * side), fill=255)
    art.putalpha(mask)
    return art


def make_icons(images_dir, out_dir):
    big = render(images_dir)
    written = []
    for n in SIZES:
        path = os.path.join(out_dir, "%dx%d" % (n, n), "apps", "quorvane.png")
        os.makedirs(os.path.dirname(path), exist_ok=True)
        write_png(path, np.asarray(big.resize((n, n), Image.LANCZOS)), level=9)
        written.append(path)
    return written


def main():
    root = os.path.dirname(os.path.dirname(HERE))
    images_dir = sys.argv[1] if len(sys.argv) > 1 else os.path.join(root, "images")
    out_dir = sys.argv[2] if len(sys.argv) > 2 else os.path.join(root, "packaging", "icons")
    for path in make_icons(images_dir, out_dir):
        print(path)
    return 0


if __name__ == "__main__":
    sys.exit(main())
