#!/usr/bin/env python3
"""Renders the Quorvane front-panel artwork into images/.

    python3 tools/artwork/generate.py [output-dir] [--no-filmstrip]

Writes the panel (everything switched on), the knob filmstrip, the two levers
in their down position, the two unlit switch LEDs and the eleven unlit meter
LEDs. Every unlit part is cut from a render that shares the panel's
background pixels, so drawing it over the panel changes only that part.
Beside them goes panel-geometry.json: where each part is, which the build
turns into the editor's layout and the artwork check and preview read.

The output is deterministic: all noise comes from fixed seeds, and running the
script again gives byte-identical files.
"""

import argparse
import json
import os
import re
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.dont_write_bytecode = True  # keep the source tree clean

try:
    import numpy as np
    import PIL  # noqa: F401
except ImportError:
    # Debian's python3-numpy and python3-pil belong to the system interpreter.
    if sys.executable != "/usr/bin/python3" and os.path.exists("/usr/bin/python3"):
        os.execv("/usr/bin/python3", ["/usr/bin/python3"] + sys.argv)
    raise

import icon
import knob
import parts
from raster import (Canvas, blur, downsample, grid, normalize, LIGHT, save_jpeg,
                    smoothstep, to_u8, write_png)

W, H = 2048, 1360
SS = 4  # supersampling of legends and parts

# ---------------------------------------------------------------- placement
# Everything below is in panel pixels (the window shows the panel at half size).

KNOB_RECTS = {  # where the editor stretches the knob frames
    "ATTACK": (226, 202, 362, 362),
    "SUSTAIN": (840, 202, 360, 362),
    "OUTPUT": (1450, 202, 360, 362),
}

SWITCHES = {
    # name: (lever patch top-left, LED image top-left, LED colour)
    "limit": ((215, 865), (269, 775), "red"),
    "smooth": ((585, 865), (638, 775), "green"),
}
LEVER_SIZE = (190, 248)
SWITCH_LED_SIZE = 84

# Meter LED image top-left corners. They follow the drawn strip, not a grid.
METER_PLACES = [
    (1106, 966), (1175, 966), (1244, 965), (1311, 965), (1381, 965),
    (1449, 965),
    (1517, 966), (1586, 965), (1654, 965), (1722, 965), (1790, 965),
]
METER_LED_SIZE = 64
METER_AREA = (1100, 960, 760, 76)  # what the editor repaints: the LEDs and a margin
METER_COLOURS = ["amber"] * 5 + ["white"] + ["green"] * 5
METER_WINDOW = (1088, 946, 1872, 1050)  # the recessed black strip

SCREWS = [(58, 58, 17.0), (W - 58, 58, 71.0), (58, H - 58, 40.0), (W - 58, H - 58, 5.0)]

# Soft edges of the overlay images
LEVER_EDGE = 10.0          # alpha ramps from 16 at the border to 255 inside
LED_EDGE = (39.5, 41.5)    # switch LED: opaque radius, transparent radius
METER_EDGE = (29.5, 31.5)  # meter LED

SWEEP = 300.0

INK = np.array([0.90, 0.895, 0.87])
AMBER_INK = np.array([0.98, 0.62, 0.22])
GREEN_INK = np.array([0.45, 0.86, 0.45])

SANS = "LiberationSans-Regular.ttf"
SANS_BOLD = "LiberationSans-Bold.ttf"
SANS_ITALIC = "LiberationSans-BoldItalic.ttf"


def knob_centre(rect):
    x, y, w, h = rect
    return x + w / 2.0, y + h / 2.0


def led_centre(top_left, size):
    return top_left[0] + size / 2.0, top_left[1] + size / 2.0


def lever_pivot(top_left):
    # above the middle: the lowered lever casts its shadow further down
    return top_left[0] + LEVER_SIZE[0] / 2.0, top_left[1] + 106.0


# ---------------------------------------------------------------- faceplate


def rounded_rect_sdf(xx, yy, box, radius):
    """Signed distance to a rounded rectangle (negative inside)."""
    x0, y0, x1, y1 = box
    cx, cy = (x0 + x1) / 2.0, (y0 + y1) / 2.0
    hx, hy = (x1 - x0) / 2.0 - radius, (y1 - y0) / 2.0 - radius
    qx = np.abs(xx - cx) - hx
    qy = np.abs(yy - cy) - hy
    out = np.sqrt(np.maximum(qx, 0) ** 2 + np.maximum(qy, 0) ** 2)
    return out + np.minimum(np.maximum(qx, qy), 0.0) - radius


def faceplate():
    """Graphite anodised aluminium, brushed horizontally, lit from the upper
    left, with a chamfered edge and a recessed meter window (RGB, 0..1)."""
    rng = np.random.default_rng(20311)
    yy, xx = np.mgrid[0:H, 0:W].astype(np.float64) + 0.5

    # brushing: long horizontal streaks, plus shorter ones
    long_ = blur(rng.standard_normal((H, W)), 60.0, 0.45)
    long_ /= long_.std()
    short = blur(rng.standard_normal((H, W)), 3.0, 0.35)
    short /= short.std()
    brush = 0.6 * long_ + 0.55 * short
    mottle = blur(rng.standard_normal((H, W)), 90.0, 90.0)
    mottle /= mottle.std()
    grain = rng.standard_normal((H, W)) * 0.0045

    # the light: brighter towards the upper left, a gentle fall-off to the
    # corners, and a broad soft-box reflection running down the left third
    u, v = xx / W, yy / H
    light = 1.06 - 0.16 * (0.55 * u + 0.45 * v)
    light *= 1.0 - 0.16 * ((u - 0.45) ** 2 + (v - 0.40) ** 2)
    band = np.exp(-(((xx - 0.30 * W) + 0.35 * (yy - 0.5 * H)) / (0.17 * W)) ** 2)
    band2 = np.exp(-(((xx - 0.80 * W) + 0.35 * (yy - 0.5 * H)) / (0.08 * W)) ** 2)
    sheen = 0.060 * band + 0.022 * band2

    base = np.array([0.200, 0.207, 0.222])
    lum = light * (1.0 + 0.0085 * brush + 0.008 * mottle)
    rgb = base[None, None, :] * lum[..., None]
    rgb += (sheen * (1.0 + 0.45 * brush))[..., None] * np.array([0.92, 0.95, 1.0])[None, None, :]
    rgb += grain[..., None]

    # relief: chamfered outer edge, meter window recess, screw countersinks
    d_edge = -rounded_rect_sdf(xx, yy, (0, 0, W, H), 22.0)
    relief = -np.clip(12.0 - d_edge, 0.0, 12.0) * 0.9
    d_win = rounded_rect_sdf(xx, yy, METER_WINDOW, 16.0)
    relief += -7.0 * smoothstep(0.5, -5.5, d_win)
    for sx, sy, _ in SCREWS:
        d = np.sqrt((xx - sx) ** 2 + (yy - sy) ** 2)
        relief += -2.2 * smoothstep(24.5, 20.5, d)
    gy, gx = np.gradient(relief)
    n = normalize(np.stack([-gx, -gy, np.ones_like(relief)], axis=-1))
    lam = np.clip(n @ LIGHT, 0.0, 1.0) / LIGHT[2]
    shade = 0.35 + 0.65 * lam
    # the bright lip where the chamfer meets the face
    ey, ex = np.gradient(d_edge)
    facing = np.clip(-(ex * LIGHT[0] + ey * LIGHT[1]) / np.hypot(LIGHT[0], LIGHT[1]), 0.0, 1.0)
    lip = np.exp(-((d_edge - 12.5) / 1.2) ** 2) * (0.02 + 0.10 * facing)
    rgb = rgb * shade[..., None] + lip[..., None]

    # window floor: black, with the shadow of the window's upper-left wall
    floor = smoothstep(-4.5, -6.5, d_win)
    outside = (d_win > -5.5).astype(np.float64)
    wall_shadow = blur(np.roll(np.roll(outside, 6, axis=0), 4, axis=1), 4.0)
    floor_col = 0.030 * (1.0 - 0.55 * wall_shadow) + 0.004 * blur(rng.standard_normal((H, W)), 1.0)
    glass = 0.035 * np.exp(-(((xx - 1300) + 0.6 * (yy - 1000)) / 260.0) ** 2)
    floor_rgb = (floor_col + glass)[..., None] * np.array([0.95, 0.97, 1.0])[None, None, :]
    rgb = rgb * (1.0 - floor[..., None]) + floor_rgb * floor[..., None]

    # outside the rounded corners: the dark gap around the plate
    plate = smoothstep(0.8, -0.8, rounded_rect_sdf(xx, yy, (0, 0, W, H), 22.0))
    rgb = rgb * plate[..., None] + 0.02 * (1.0 - plate[..., None])
    return rgb


# ---------------------------------------------------------------- legends


def polar(c, r, deg):
    a = np.radians(deg)
    return c[0] + r * np.sin(a), c[1] - r * np.cos(a)


def fmt_signed(v):
    if v == 0:
        return "0"
    return ("+" if v > 0 else "\u2212") + ("%g" % abs(v))


def knob_scale(cv, c, values, majors, lo, hi, label, unit):
    for v in values:
        a = -SWEEP / 2.0 + SWEEP * (v - lo) / (hi - lo)
        major = v in majors
        r0, r1, wdt = (164.0, 188.0, 4.6) if major else (167.0, 180.0, 3.0)
        cv.line(polar(c, r0, a), polar(c, r1, a), wdt)
        if major:
            tx, ty = polar(c, 214.0, a)
            cv.label(fmt_signed(v), SANS, 25, tx, ty)
    cv.label(unit, SANS, 23, c[0], c[1] + 186)
    cv.label(label, SANS_BOLD, 36, c[0], c[1] + 262, tracking=7.0)


def legends():
    """Printed legends, in three inks: (mask, colour) pairs at panel size."""
    white = Canvas(W, H, SS)

    c = knob_centre(KNOB_RECTS["ATTACK"])
    knob_scale(white, c, list(range(-100, 101, 10)), {-100, -50, 0, 50, 100}, -100, 100, "ATTACK", "%")
    c = knob_centre(KNOB_RECTS["SUSTAIN"])
    knob_scale(white, c, list(range(-100, 101, 10)), {-100, -50, 0, 50, 100}, -100, 100, "SUSTAIN", "%")
    c = knob_centre(KNOB_RECTS["OUTPUT"])
    knob_scale(white, c, list(range(-24, 7, 3)), {-24, -18, -12, -6, 0, 6}, -24, 6, "OUTPUT", "dB")

    # section rules: under the knobs, and between the switches and the meter
    white.line((110, 712), (1938, 712), 2.2)
    white.line((932, 760), (932, 1120), 2.2)

    for name, (lever_tl, led_tl, _) in SWITCHES.items():
        lx, _ = led_centre(led_tl, SWITCH_LED_SIZE)
        white.label(name.upper(), SANS_BOLD, 30, lx, 750, tracking=5.0)
        px, py = lever_pivot(lever_tl)
        white.label("ON", SANS, 19, px + 66, py - 64)
        white.label("OFF", SANS, 19, px + 66, py + 64)

    # meter legend
    x0, y0, x1, y1 = METER_WINDOW
    mid = (x0 + x1) / 2.0
    white.label("GAIN CHANGE", SANS_BOLD, 30, mid, 910, tracking=5.0)
    for i, (px, py) in enumerate(METER_PLACES):
        cx = px + METER_LED_SIZE / 2.0
        k = abs(i - 5)
        txt = "0" if k == 0 else ("%.1f" % (3.6 * k)).rstrip("0").rstrip(".")
        white.label(txt, SANS, 21, cx, y1 + 26)
    white.label("dB", SANS, 21, x1 + 8, y1 + 26, anchor="l")

    amber = Canvas(W, H, SS)
    amber.polygon([(x0 + 4, 910), (x0 + 22, 899), (x0 + 22, 921)])
    amber.label("CUT", SANS_BOLD, 30, x0 + 32, 910, anchor="l", tracking=5.0)
    green = Canvas(W, H, SS)
    green.polygon([(x1 - 4, 910), (x1 - 22, 899), (x1 - 22, 921)])
    green.label("BOOST", SANS_BOLD, 30, x1 - 32, 910, anchor="r", tracking=5.0)

    # name plate
    white.label("QUORVANE", SANS_BOLD, 78, 1870, 1212, anchor="r", tracking=22.0)
    white.label("TRANSIENT SHAPER", SANS, 27, 1870, 1292, anchor="r", tracking=12.5)
    amber.line((1250, 1259), (1868, 1259), 3.0)
    # maker
    white.label("Vellmora", SANS_ITALIC, 46, 180, 1226, anchor="l")
    white.label("A U D I O", SANS, 20, 182, 1272, anchor="l", tracking=4.0)
    white.circle((138, 1238), 28, width=3.2)
    white.polygon([(121, 1224), (129, 1224), (138, 1246), (147, 1224), (155, 1224), (141, 1255), (135, 1255)])

    return [(white.mask(), INK), (amber.mask(), AMBER_INK), (green.mask(), GREEN_INK)]


def print_inks(rgb, inks):
    for mask, colour in inks:
        a = (mask * 0.96)[..., None]
        rgb = rgb * (1.0 - a) + colour[None, None, :] * a
    return rgb


# ---------------------------------------------------------------- sprites


def sprite(fn, x0, y0, w, h, ss=SS):
    X, Y = grid(x0, y0, w, h, ss)
    col, a = fn(X, Y)
    prem = downsample(col * a[..., None], ss)
    return prem, downsample(a, ss)


def put(img, x0, y0, prem, a):
    h, w = a.shape
    region = img[y0:y0 + h, x0:x0 + w]
    img[y0:y0 + h, x0:x0 + w] = prem + region * (1.0 - a[..., None])


def put_shadow(img, x0, y0, a):
    h, w = a.shape
    img[y0:y0 + h, x0:x0 + w] *= (1.0 - a)[..., None]


def shadow_sprite(fn, x0, y0, w, h):
    X, Y = grid(x0, y0, w, h, 1)
    return blur(fn(X, Y), 1.2)


def add_static_parts(img):
    for sx, sy, ang in SCREWS:
        x0, y0 = int(sx - 30), int(sy - 30)
        put_shadow(img, x0, y0, shadow_sprite(lambda X, Y: parts.screw_shadow(X, Y, sx, sy), x0, y0, 60, 60))
        put(img, x0, y0, *sprite(lambda X, Y: parts.screw(X, Y, sx, sy, ang), x0, y0, 60, 60))
    for name, (lever_tl, led_tl, colour) in SWITCHES.items():
        cx, cy = led_centre(led_tl, SWITCH_LED_SIZE)
        x0, y0 = int(cx - 36), int(cy - 36)
        put_shadow(img, x0, y0, shadow_sprite(lambda X, Y: parts.bezel_shadow(X, Y, cx, cy, 27.0), x0, y0, 72, 72))
        px, py = lever_pivot(lever_tl)
        x0, y0 = int(px - 60), int(py - 60)
        put_shadow(img, x0, y0, shadow_sprite(lambda X, Y: parts.toggle_base_shadow(X, Y, px, py), x0, y0, 120, 120))
        put(img, x0, y0, *sprite(lambda X, Y: parts.toggle_static(X, Y, px, py), x0, y0, 120, 120))


def switch_led_layer(img, name, lit):
    _, led_tl, colour = SWITCHES[name]
    col = parts.LED_COLOURS[colour]
    cx, cy = led_centre(led_tl, SWITCH_LED_SIZE)
    x0, y0 = int(led_tl[0]), int(led_tl[1])
    n = SWITCH_LED_SIZE
    put(img, x0, y0, *sprite(lambda X, Y: parts.switch_led(X, Y, cx, cy, col, lit), x0, y0, n, n))
    if lit:
        X, Y = grid(x0, y0, n, n, 1)
        img[y0:y0 + n, x0:x0 + n] += parts.glow(X, Y, cx, cy, col, 19.0, 8.0, LED_EDGE[0] - 1.5, 0.42) * (
            (np.sqrt((X - cx) ** 2 + (Y - cy) ** 2) >= 19.0)[..., None])


def meter_led_layer(img, i, lit):
    col = parts.LED_COLOURS[METER_COLOURS[i]]
    x0, y0 = METER_PLACES[i]
    n = METER_LED_SIZE
    cx, cy = x0 + n / 2.0, y0 + n / 2.0
    put(img, x0, y0, *sprite(lambda X, Y: parts.meter_led(X, Y, cx, cy, col, lit), x0, y0, n, n))
    if lit:
        X, Y = grid(x0, y0, n, n, 1)
        img[y0:y0 + n, x0:x0 + n] += parts.glow(X, Y, cx, cy, col, 16.0, 5.0, METER_EDGE[0] - 1.5, 0.55) * (
            (np.sqrt((X - cx) ** 2 + (Y - cy) ** 2) >= 20.5)[..., None])


def lever_layer(img, name, up):
    lever_tl = SWITCHES[name][0]
    px, py = lever_pivot(lever_tl)
    x0, y0 = int(lever_tl[0]), int(lever_tl[1])
    w, h = LEVER_SIZE
    put_shadow(img, x0, y0, parts.lever_shadow_mask(w, h, x0, y0, px, py, up))
    put(img, x0, y0, *sprite(lambda X, Y: parts.lever(X, Y, px, py, up), x0, y0, w, h))


# ---------------------------------------------------------------- cut-outs


def lever_alpha():
    w, h = LEVER_SIZE
    xs = np.arange(w, dtype=np.float64)
    ys = np.arange(h, dtype=np.float64)
    fx = smoothstep(0.0, LEVER_EDGE, np.minimum(xs, w - 1 - xs))
    fy = smoothstep(0.0, LEVER_EDGE, np.minimum(ys, h - 1 - ys))
    return 16.0 / 255.0 + (239.0 / 255.0) * fy[:, None] * fx[None, :]


def round_alpha(n, edge):
    c = n / 2.0
    yy, xx = np.mgrid[0:n, 0:n] + 0.5
    r = np.sqrt((xx - c) ** 2 + (yy - c) ** 2)
    return smoothstep(edge[1], edge[0], r)


def cut(img8, x0, y0, w, h, alpha):
    out = np.empty((h, w, 4), dtype=np.uint8)
    out[..., :3] = img8[y0:y0 + h, x0:x0 + w]
    out[..., 3] = to_u8(alpha)
    out[out[..., 3] == 0] = 0
    return out


# ---------------------------------------------------------------- geometry


def union(a, b):
    x0, y0 = min(a[0], b[0]), min(a[1], b[1])
    x1, y1 = max(a[0] + a[2], b[0] + b[2]), max(a[1] + a[3], b[1] + b[3])
    return (x0, y0, x1 - x0, y1 - y0)


def geometry():
    """Where the parts are, in panel pixels, as [x, y, width, height]. A switch's
    area is the part of the panel it answers clicks in: its LED and its lever."""
    def rect(r):
        return [int(v) for v in r]

    switches = {}
    for name, (lever_tl, led_tl, _) in SWITCHES.items():
        lever = tuple(lever_tl) + LEVER_SIZE
        led = tuple(led_tl) + (SWITCH_LED_SIZE, SWITCH_LED_SIZE)
        switches[name] = {"area": rect(union(lever, led)), "lever": rect(lever), "led": rect(led)}
    return {
        "panel": [W, H],
        "knobs": {name.lower(): rect(r) for name, r in KNOB_RECTS.items()},
        "switches": switches,
        "meter": {
            "area": rect(METER_AREA),
            "leds": [rect(p + (METER_LED_SIZE, METER_LED_SIZE)) for p in METER_PLACES],
        },
    }


def write_geometry(path):
    """One rectangle a line, so that a change reads well in a diff."""
    text = json.dumps(geometry(), indent=2)
    text = re.sub(r"\[\s+([^\[\]{}]*?)\s+\]", lambda m: "[" + re.sub(r",\s+", ", ", m.group(1)) + "]", text)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text + "\n")


# ---------------------------------------------------------------- main


def build(outdir, filmstrip=True, log=print):
    t0 = time.time()
    os.makedirs(outdir, exist_ok=True)

    base = faceplate()
    log("faceplate %.1fs" % (time.time() - t0))
    base = print_inks(base, legends())
    log("legends %.1fs" % (time.time() - t0))
    add_static_parts(base)

    # ON: the panel as shipped
    on = base.copy()
    for name in SWITCHES:
        switch_led_layer(on, name, True)
        lever_layer(on, name, True)
    for i in range(11):
        meter_led_layer(on, i, True)
    # OFF: same background, unlit LEDs, levers down
    off = base.copy()
    for name in SWITCHES:
        switch_led_layer(off, name, False)
        lever_layer(off, name, False)
    for i in range(11):
        meter_led_layer(off, i, False)
    log("parts %.1fs" % (time.time() - t0))

    on8, off8 = to_u8(on), to_u8(off)
    save_jpeg(os.path.join(outdir, "panel.jpg"), on8, quality=95)

    la = lever_alpha()
    for name, (lever_tl, led_tl, _) in SWITCHES.items():
        write_png(os.path.join(outdir, "toggle-%s-down.png" % name),
                  cut(off8, lever_tl[0], lever_tl[1], LEVER_SIZE[0], LEVER_SIZE[1], la))
        n = SWITCH_LED_SIZE
        write_png(os.path.join(outdir, "led-%s-off.png" % name),
                  cut(off8, led_tl[0], led_tl[1], n, n, round_alpha(n, LED_EDGE)))
    ma = round_alpha(METER_LED_SIZE, METER_EDGE)
    for i, (x0, y0) in enumerate(METER_PLACES):
        write_png(os.path.join(outdir, "meter-%02d-off.png" % i),
                  cut(off8, x0, y0, METER_LED_SIZE, METER_LED_SIZE, ma))
    write_geometry(os.path.join(outdir, "panel-geometry.json"))
    log("panel files %.1fs" % (time.time() - t0))

    if filmstrip:
        write_png(os.path.join(outdir, "knob-filmstrip.png"), knob.render_strip())
        log("knob filmstrip %.1fs" % (time.time() - t0))


def main():
    root = os.path.dirname(os.path.dirname(HERE))
    ap = argparse.ArgumentParser(description="Renders the panel artwork.")
    ap.add_argument("outdir", nargs="?", default=os.path.join(root, "images"))
    ap.add_argument("--no-filmstrip", action="store_true",
                    help="leave the knob filmstrip alone (quicker while working on the panel)")
    a = ap.parse_args()
    build(a.outdir, filmstrip=not a.no_filmstrip)
    # The application icons follow the artwork (packaging/icons).
    icon.make_icons(a.outdir, os.path.join(root, "packaging", "icons"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
