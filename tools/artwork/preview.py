#!/usr/bin/env python3
"""Composes the artwork the way the editor draws it, at the window's size
(1024 x 680): the panel at half scale, a knob frame in each knob place, the
switches in a chosen state and the meter at a chosen gain change.

    python3 tools/artwork/preview.py [--images DIR] [--out FILE]
        [--attack PCT] [--sustain PCT] [--output DB]
        [--limit on|off] [--smooth on|off] [--meter DB]

The default output is docs/panel-preview.png. The composite is built at the
panel's resolution (every window position doubled) and then halved, which is
what the editor's half-scale drawing amounts to.
"""

import argparse
import os
import sys

try:
    from PIL import Image
except ImportError:
    if sys.executable != "/usr/bin/python3" and os.path.exists("/usr/bin/python3"):
        os.execv("/usr/bin/python3", ["/usr/bin/python3"] + sys.argv)
    raise

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

# The editor's layout, in window coordinates.
KNOBS = [  # (bounds, range low, range high)
    ((113, 101, 181, 181), -100.0, 100.0),
    ((420, 101, 180, 181), -100.0, 100.0),
    ((725, 101, 180, 181), -24.0, 6.0),
]
SWITCH_ORIGINS = {"limit": (107, 387), "smooth": (292, 387)}
LEVER_OFFSET = (0, 45)
LED_OFFSET = {"limit": (27, 0), "smooth": (26.5, 0)}
METER_PLACES = [
    (553, 483), (587.5, 483), (622, 482.5), (655.5, 482.5), (690.5, 482.5),
    (724.5, 482.5),
    (758.5, 483), (793, 482.5), (827, 482.5), (861, 482.5), (895, 482.5),
]


def frame_index(value, lo, hi, frames):
    p = min(1.0, max(0.0, (value - lo) / (hi - lo)))
    return min(frames - 1, max(0, round(p * (frames - 1))))  # halves to even


def meter_lit_range(db):
    count = min(5, max(0, round(abs(db) / 18.0 * 5.0)))
    if db > 0:
        return 5, 5 + count
    if db < 0:
        return 5 - count, 5
    return 5, 5


def compose(images, attack, sustain, output, limit_on, smooth_on, meter_db):
    def load(name):
        return Image.open(os.path.join(images, name)).convert("RGBA")

    canvas = load("panel.jpg")  # 2048 x 1360: window coordinates doubled
    strip = load("knob-filmstrip.png")
    size = strip.width
    frames = strip.height // size
    for (bounds, lo, hi), value in zip(KNOBS, (attack, sustain, output)):
        i = frame_index(value, lo, hi, frames)
        frame = strip.crop((0, i * size, size, (i + 1) * size))
        x, y, w, h = bounds
        canvas.alpha_composite(frame.resize((2 * w, 2 * h), Image.LANCZOS), (2 * x, 2 * y))

    for name, on in (("limit", limit_on), ("smooth", smooth_on)):
        if on:
            continue  # the panel already shows the switch on
        ox, oy = SWITCH_ORIGINS[name]
        lever = load("toggle-%s-down.png" % name)
        canvas.alpha_composite(lever, (2 * (ox + LEVER_OFFSET[0]), 2 * (oy + LEVER_OFFSET[1])))
        led = load("led-%s-off.png" % name)
        lx, ly = LED_OFFSET[name]
        canvas.alpha_composite(led, (int(2 * (ox + lx)), int(2 * (oy + ly))))

    lo, hi = meter_lit_range(meter_db)
    for i, (x, y) in enumerate(METER_PLACES):
        if lo <= i <= hi:
            continue
        led = load("meter-%02d-off.png" % i)
        canvas.alpha_composite(led, (int(2 * x), int(2 * y)))

    return canvas.convert("RGB").reduce(2)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--images", default=os.path.join(ROOT, "images"))
    ap.add_argument("--out", default=os.path.join(ROOT, "docs", "panel-preview.png"))
    ap.add_argument("--attack", type=float, default=35.0)
    ap.add_argument("--sustain", type=float, default=-20.0)
    ap.add_argument("--output", type=float, default=0.0)
    ap.add_argument("--limit", choices=("on", "off"), default="off")
    ap.add_argument("--smooth", choices=("on", "off"), default="on")
    ap.add_argument("--meter", type=float, default=7.2)
    a = ap.parse_args()
    img = compose(a.images, a.attack, a.sustain, a.output, a.limit == "on", a.smooth == "on", a.meter)
    os.makedirs(os.path.dirname(os.path.abspath(a.out)), exist_ok=True)
    img.save(a.out, optimize=False, compress_level=9)
    print("wrote %s" % a.out)
    return 0


if __name__ == "__main__":
    sys.exit(main())
