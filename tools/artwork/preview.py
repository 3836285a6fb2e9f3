#!/usr/bin/env python3
"""Composes the artwork the way the editor draws it, at the window's size
(1024 x 680): the panel at half scale, a knob frame in each knob place, the
switches in a chosen state and the meter at a chosen gain change.

    python3 tools/artwork/preview.py [--images DIR] [--out FILE]
        [--attack PCT] [--sustain PCT] [--output DB]
        [--limit on|off] [--smooth on|off] [--meter DB]

The default output is docs/panel-preview.png. The composite is built at the
panel's resolution (every window position doubled) and then halved, which is
what the editor's half-scale drawing amounts to. The places come from the
images' panel-geometry.json, as the editor's do.
"""

import argparse
import json
import math
import os
import sys

try:
    from PIL import Image
except ImportError:
    if sys.executable != "/usr/bin/python3" and os.path.exists("/usr/bin/python3"):
        os.execv("/usr/bin/python3", ["/usr/bin/python3"] + sys.argv)
    raise

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

KNOB_RANGES = {"attack": (-100.0, 100.0), "sustain": (-100.0, 100.0), "output": (-24.0, 6.0)}


def layout(images):
    """The editor's layout in window coordinates, from the geometry file. A switch
    is a component on whole window pixels (the smallest that holds its area at
    half scale); its lever and LED are drawn from its top left, at their offsets
    in the area halved."""
    with open(os.path.join(images, "panel-geometry.json"), encoding="utf-8") as f:
        g = json.load(f)
    knobs = [(tuple(v / 2 for v in g["knobs"][name]),) + KNOB_RANGES[name] for name in ("attack", "sustain", "output")]
    switches = {}
    for name, sw in g["switches"].items():
        ax, ay = sw["area"][:2]
        origin = (math.floor(ax / 2), math.floor(ay / 2))
        switches[name] = (origin, ((sw["lever"][0] - ax) / 2, (sw["lever"][1] - ay) / 2),
                          ((sw["led"][0] - ax) / 2, (sw["led"][1] - ay) / 2))
    meter = [(x / 2, y / 2) for x, y, _, _ in g["meter"]["leds"]]
    return knobs, switches, meter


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

    knobs, switches, meter_places = layout(images)
    canvas = load("panel.jpg")  # 2048 x 1360: window coordinates doubled
    strip = load("knob-filmstrip.png")
    size = strip.width
    frames = strip.height // size
    for (bounds, lo, hi), value in zip(knobs, (attack, sustain, output)):
        i = frame_index(value, lo, hi, frames)
        frame = strip.crop((0, i * size, size, (i + 1) * size))
        x, y, w, h = (int(v) for v in bounds)
        canvas.alpha_composite(frame.resize((2 * w, 2 * h), Image.LANCZOS), (2 * x, 2 * y))

    for name, on in (("limit", limit_on), ("smooth", smooth_on)):
        if on:
            continue  # the panel already shows the switch on
        (ox, oy), (vx, vy), (lx, ly) = switches[name]
        lever = load("toggle-%s-down.png" % name)
        canvas.alpha_composite(lever, (int(2 * (ox + vx)), int(2 * (oy + vy))))
        led = load("led-%s-off.png" % name)
        canvas.alpha_composite(led, (int(2 * (ox + lx)), int(2 * (oy + ly))))

    lo, hi = meter_lit_range(meter_db)
    for i, (x, y) in enumerate(meter_places):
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
