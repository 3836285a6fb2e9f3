#!/usr/bin/env python3
"""Checks the seventeen artwork files that the editor is built from, and the
geometry file that says where the editor draws them.

    python3 tests/images/check_images.py [IMAGE_DIR]

IMAGE_DIR defaults to images/ at the top of the repository. Headers are read
from the bytes themselves (PNG chunks with their CRCs, JPEG markers); pixels
are decoded with Pillow. Prints one line per check and ends with
"N passed, M failed"; exits 1 if anything failed.
"""

import json
import math
import os
import struct
import sys
import zlib

try:
    import numpy as np
    from PIL import Image
except ImportError:
    # Debian's python3-numpy and python3-pil belong to the system interpreter.
    if sys.executable != "/usr/bin/python3" and os.path.exists("/usr/bin/python3"):
        os.execv("/usr/bin/python3", ["/usr/bin/python3"] + sys.argv)
    raise

PANEL = "panel.jpg"
GEOMETRY = "panel-geometry.json"
STRIP = "knob-filmstrip.png"
STRIP_FRAME = 340
STRIP_FRAMES = 101
SWEEP_DEG = 300.0
METER_LEDS = 11
SWITCHES = ("limit", "smooth")
KNOBS = ("attack", "sustain", "output")
PNG_NAMES = [STRIP] + ["toggle-%s-down.png" % n for n in SWITCHES] + ["led-%s-off.png" % n for n in SWITCHES] \
    + ["meter-%02d-off.png" % i for i in range(METER_LEDS)]
ALL_FILES = sorted([PANEL, GEOMETRY] + PNG_NAMES)


def overlays(geometry):
    """(file, kind, (width, height), top-left on the panel) of every image the
    editor draws over the panel, from the geometry file."""
    out = []
    for name in SWITCHES:
        sw = geometry["switches"][name]
        out.append(("toggle-%s-down.png" % name, "lever", tuple(sw["lever"][2:]), tuple(sw["lever"][:2])))
    for name in SWITCHES:
        sw = geometry["switches"][name]
        out.append(("led-%s-off.png" % name, "led", tuple(sw["led"][2:]), tuple(sw["led"][:2])))
    for i, led in enumerate(geometry["meter"]["leds"]):
        out.append(("meter-%02d-off.png" % i, "led", tuple(led[2:]), tuple(led[:2])))
    return out


# How closely a soft edge must match the panel underneath: the panel is a
# JPEG, so allow its compression error, but nothing like a visible seam.
EDGE_MEAN_TOL = 2.0
EDGE_P99_TOL = 8.0

# -------------------------------------------------------------------- harness


class Checks:
    def __init__(self):
        self.passed = 0
        self.failed = 0

    def check(self, name, ok, detail=""):
        if ok:
            self.passed += 1
            print("ok    %s" % name)
        else:
            self.failed += 1
            print("FAIL  %s%s" % (name, (": " + detail) if detail else ""))
        return ok


# -------------------------------------------------------------------- PNG bytes


def png_chunks(data):
    """[(type, body, crc_ok)], or raises ValueError on a malformed stream."""
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError("no PNG signature")
    pos, out = 8, []
    while pos < len(data):
        if pos + 12 > len(data):
            raise ValueError("truncated chunk at byte %d" % pos)
        (length,) = struct.unpack(">I", data[pos:pos + 4])
        ctype = data[pos + 4:pos + 8]
        body = data[pos + 8:pos + 8 + length]
        if len(body) != length or pos + 12 + length > len(data):
            raise ValueError("truncated %r chunk" % ctype)
        (crc,) = struct.unpack(">I", data[pos + 8 + length:pos + 12 + length])
        out.append((ctype, body, crc == (zlib.crc32(ctype + body) & 0xFFFFFFFF)))
        pos += 12 + length
        if ctype == b"IEND":
            break
    return out, pos


def check_png_bytes(c, name, data, size):
    try:
        chunks, end = png_chunks(data)
    except ValueError as e:
        c.check("%s: PNG structure" % name, False, str(e))
        return
    c.check("%s: PNG signature and chunk layout" % name,
            chunks[0][0] == b"IHDR" and chunks[-1][0] == b"IEND" and end == len(data),
            "first %r, last %r, %d trailing bytes" % (chunks[0][0], chunks[-1][0], len(data) - end))
    bad = [t for t, _, ok in chunks if not ok]
    c.check("%s: chunk CRCs" % name, not bad, "bad CRC in %r" % bad)
    ihdr = chunks[0][1]
    if not c.check("%s: IHDR length" % name, len(ihdr) == 13, "%d bytes" % len(ihdr)):
        return
    w, h, depth, ctype, comp, filt, interlace = struct.unpack(">IIBBBBB", ihdr)
    wrong = ["%s %r, expected %r" % (field, got, want) for field, got, want in (
        ("size", (w, h), size),
        ("bit depth", depth, 8),
        ("colour type", ctype, 6),
        ("compression method", comp, 0),
        ("filter method", filt, 0),
        ("interlace", interlace, 0),
    ) if got != want]
    c.check("%s: IHDR %d x %d, 8-bit RGBA (colour type 6), not interlaced" % (name, size[0], size[1]),
            not wrong, "; ".join(wrong))
    idat = b"".join(body for t, body, _ in chunks if t == b"IDAT")
    stride = w * 4 + 1
    try:
        raw = zlib.decompress(idat)
    except zlib.error as e:
        c.check("%s: image data inflates" % name, False, str(e))
        return
    ok = len(raw) == h * stride
    filters = sorted(set(raw[i * stride] for i in range(h))) if ok else []
    c.check("%s: image data holds %d rows with valid filter types" % (name, h),
            ok and set(filters) <= {0, 1, 2, 3, 4},
            "%d bytes (expected %d), filter types %r" % (len(raw), h * stride, filters))


# -------------------------------------------------------------------- JPEG bytes


SOF_MARKERS = {0xC0, 0xC1, 0xC2, 0xC3, 0xC5, 0xC6, 0xC7, 0xC9, 0xCA, 0xCB, 0xCD, 0xCE, 0xCF}


def jpeg_segments(data):
    """[(marker, body)] up to the first SOS, or raises ValueError."""
    if data[:2] != b"\xff\xd8":
        raise ValueError("no SOI marker")
    pos, out = 2, []
    while True:
        if pos + 4 > len(data) or data[pos] != 0xFF:
            raise ValueError("bad marker at byte %d" % pos)
        marker = data[pos + 1]
        if marker == 0xFF:  # fill byte
            pos += 1
            continue
        (length,) = struct.unpack(">H", data[pos + 2:pos + 4])
        out.append((marker, data[pos + 4:pos + 2 + length]))
        pos += 2 + length
        if marker == 0xDA:
            return out


def check_jpeg_bytes(c, name, data, panel_size):
    try:
        segs = jpeg_segments(data)
    except ValueError as e:
        c.check("%s: JPEG structure" % name, False, str(e))
        return
    c.check("%s: ends with EOI" % name, data[-2:] == b"\xff\xd9")
    app0 = [b for m, b in segs if m == 0xE0 and b[:5] == b"JFIF\x00"]
    if c.check("%s: JFIF header" % name, bool(app0)):
        units, xd, yd = struct.unpack(">BHH", app0[0][7:12])
        c.check("%s: JFIF density 72 dpi" % name, (units, xd, yd) == (1, 72, 72), "units %d, %dx%d" % (units, xd, yd))
    sofs = [(m, b) for m, b in segs if m in SOF_MARKERS]
    if not c.check("%s: exactly one frame header" % name, len(sofs) == 1, "%d found" % len(sofs)):
        return
    m, b = sofs[0]
    c.check("%s: baseline (SOF0, not progressive)" % name, m == 0xC0, "SOF marker 0x%02X" % m)
    precision, h, w, ncomp = struct.unpack(">BHHB", b[:6])
    c.check("%s: 8-bit precision" % name, precision == 8, "%d" % precision)
    c.check("%s: %d x %d, as the geometry says" % (name, panel_size[0], panel_size[1]), (w, h) == panel_size,
            "%d x %d" % (w, h))
    c.check("%s: three components" % name, ncomp == 3, "%d" % ncomp)


# -------------------------------------------------------------------- pixels


def load_rgba(path):
    with Image.open(path) as im:
        return np.asarray(im.convert("RGBA"))


def radius_map(n):
    yy, xx = np.mgrid[0:n, 0:n] + 0.5
    return np.sqrt((xx - n / 2.0) ** 2 + (yy - n / 2.0) ** 2)


def check_round(c, name, rgba):
    """Transparent outside the inscribed circle, opaque at the centre."""
    n = rgba.shape[1]
    a = rgba[..., 3]
    outside = radius_map(n) >= n / 2.0
    corners = [a[0, 0], a[0, n - 1], a[n - 1, 0], a[n - 1, n - 1]]
    c.check("%s: corners transparent" % name, all(v == 0 for v in corners), "corner alpha %r" % corners)
    c.check("%s: transparent outside the circle" % name, not a[outside].any(),
            "%d pixels with alpha > 0" % int((a[outside] > 0).sum()))
    mid = a[n // 2 - 2:n // 2 + 2, n // 2 - 2:n // 2 + 2]
    c.check("%s: opaque at the centre" % name, (mid == 255).all(), "min alpha %d" % int(mid.min()))


def pointer_angles(strip):
    """Pointer direction of every frame, in degrees clockwise from 12 o'clock.

    The median over all frames is the part of the knob that does not turn;
    what a frame adds to it is its pointer (and the turning knurl, whose pull
    cancels around the circle)."""
    n = STRIP_FRAME
    f = strip.reshape(STRIP_FRAMES, n, n, 4).astype(np.float32)
    lum = (0.3 * f[..., 0] + 0.6 * f[..., 1] + 0.1 * f[..., 2]) * f[..., 3] / 255.0
    still = np.median(lum, axis=0)
    yy, xx = np.mgrid[0:n, 0:n] + 0.5
    dx, dy = xx - n / 2.0, yy - n / 2.0
    r = np.maximum(np.sqrt(dx * dx + dy * dy), 1e-6)
    ux, uy = dx / r, dy / r
    out = []
    for i in range(STRIP_FRAMES):
        d = (lum[i] - still) ** 2
        vx, vy = float((d * ux).sum()), float((d * uy).sum())
        out.append(math.degrees(math.atan2(vx, -vy)))
    return out


def check_strip(c, rgba):
    h, w = rgba.shape[:2]
    c.check("%s: height is a whole number of square frames" % STRIP, h % w == 0, "%d / %d" % (h, w))
    c.check("%s: %d frames" % (STRIP, STRIP_FRAMES), h // w == STRIP_FRAMES, "%d" % (h // w))
    if (w, h) != (STRIP_FRAME, STRIP_FRAME * STRIP_FRAMES):
        return
    frames = rgba.reshape(STRIP_FRAMES, w, w, 4)
    outside = radius_map(w) >= w / 2.0
    leaks = [i for i in range(STRIP_FRAMES) if frames[i, ..., 3][outside].any()]
    c.check("%s: every frame transparent outside the knob circle" % STRIP, not leaks, "frames %r" % leaks[:10])
    corner_bad = [i for i in range(STRIP_FRAMES)
                  if frames[i, [0, 0, -1, -1], [0, -1, 0, -1], 3].any()]
    c.check("%s: every frame's corners transparent" % STRIP, not corner_bad, "frames %r" % corner_bad[:10])
    c_ = w // 2
    solid = [i for i in range(STRIP_FRAMES) if (frames[i, c_ - 3:c_ + 3, c_ - 3:c_ + 3, 3] != 255).any()]
    c.check("%s: every frame has an opaque knob" % STRIP, not solid, "frames %r" % solid[:10])
    dup = [i for i in range(1, STRIP_FRAMES) if np.array_equal(frames[i], frames[i - 1])]
    c.check("%s: consecutive frames differ" % STRIP, not dup, "frames %r" % dup[:10])

    angles = pointer_angles(rgba)
    want = [-SWEEP_DEG / 2 + SWEEP_DEG * i / (STRIP_FRAMES - 1) for i in range(STRIP_FRAMES)]
    err = [abs((a - e + 180.0) % 360.0 - 180.0) for a, e in zip(angles, want)]
    worst = int(np.argmax(err))
    c.check("%s: pointer sweeps %g degrees linearly, minimum first" % (STRIP, SWEEP_DEG), max(err) <= 4.0,
            "frame %d points at %.1f, expected %.1f" % (worst, angles[worst], want[worst]))


def edge_match(overlay, panel, x, y):
    """Mean and 99th percentile of the colour difference in the soft edge."""
    h, w = overlay.shape[:2]
    a = overlay[..., 3]
    edge = (a > 0) & (a < 255)
    under = panel[y:y + h, x:x + w].astype(np.int16)
    diff = np.abs(overlay[..., :3].astype(np.int16) - under).max(axis=-1)[edge]
    return float(diff.mean()), float(np.percentile(diff, 99)), int(edge.sum())


def luminance(rgb):
    return 0.3 * rgb[..., 0] + 0.6 * rgb[..., 1] + 0.1 * rgb[..., 2]


def check_overlay(c, name, kind, rgba, panel, place):
    h, w = rgba.shape[:2]
    a = rgba[..., 3]
    x, y = place
    if kind == "lever":
        corners = [int(a[0, 0]), int(a[0, w - 1]), int(a[h - 1, 0]), int(a[h - 1, w - 1])]
        c.check("%s: corner alpha 16" % name, corners == [16] * 4, "corner alpha %r" % corners)
        c.check("%s: no fully transparent pixel" % name, a.min() > 0, "%d pixels at alpha 0" % int((a == 0).sum()))
        inner = a[h // 4:3 * h // 4, w // 4:3 * w // 4]
        c.check("%s: opaque inside" % name, (inner == 255).all(), "min alpha %d inside" % int(inner.min()))
    else:
        check_round(c, name, rgba)

    if panel is None:
        return
    mean, p99, count = edge_match(rgba, panel, x, y)
    c.check("%s: soft edge matches the panel at (%d, %d)" % (name, x, y),
            count > 0 and mean <= EDGE_MEAN_TOL and p99 <= EDGE_P99_TOL,
            "%d edge pixels, mean difference %.2f, 99th percentile %.1f" % (count, mean, p99))

    # it must show something the panel does not: the unlit or lowered part
    under = panel[y:y + h, x:x + w].astype(np.float32)
    solid = a == 255
    change = np.abs(rgba[..., :3].astype(np.float32) - under).max(axis=-1)[solid]
    c.check("%s: differs from the panel inside" % name, (change > 40).sum() >= 0.02 * solid.sum(),
            "only %d of %d opaque pixels differ clearly" % (int((change > 40).sum()), int(solid.sum())))
    if kind == "led":
        # unlit: darker than the lit LED the panel shows in the same place
        disc = radius_map(w) < w / 5.0
        off = float(luminance(rgba[..., :3].astype(np.float32))[disc].mean())
        on = float(luminance(under)[disc].mean())
        c.check("%s: unlit (darker than the panel's lit LED)" % name, off + 40.0 < on,
                "centre luminance %.0f unlit, %.0f on the panel" % (off, on))


# -------------------------------------------------------------------- geometry


def is_rect(r):
    return isinstance(r, list) and len(r) == 4 and all(type(v) is int for v in r) and r[2] > 0 and r[3] > 0


def inside(inner, outer):
    return (outer[0] <= inner[0] and outer[1] <= inner[1]
            and inner[0] + inner[2] <= outer[0] + outer[2] and inner[1] + inner[3] <= outer[1] + outer[3])


def overlap(a, b):
    return a[0] < b[0] + b[2] and b[0] < a[0] + a[2] and a[1] < b[1] + b[3] and b[1] < a[1] + a[3]


def load_geometry(c, path):
    """The parsed geometry file when its shape is usable (whole-pixel rectangles
    where the editor needs them), else None after a failed check."""
    try:
        with open(path, encoding="utf-8") as f:
            g = json.load(f)
        panel = g["panel"]
        rects = {"knob %s" % k: g["knobs"][k] for k in KNOBS}
        for name in SWITCHES:
            for part in ("area", "lever", "led"):
                rects["%s %s" % (name, part)] = g["switches"][name][part]
        rects["meter area"] = g["meter"]["area"]
        leds = g["meter"]["leds"]
        for i, led in enumerate(leds):
            rects["meter LED %d" % i] = led
    except (OSError, ValueError, KeyError, TypeError) as e:
        c.check("%s: reads" % GEOMETRY, False, "%s: %s" % (type(e).__name__, e))
        return None
    ok = c.check("%s: panel size and %d meter LEDs" % (GEOMETRY, METER_LEDS),
                 isinstance(panel, list) and len(panel) == 2 and all(type(v) is int and v > 0 for v in panel)
                 and len(leds) == METER_LEDS, "panel %r, %d LEDs" % (panel, len(leds)))
    bad = sorted(k for k, r in rects.items() if not is_rect(r))
    ok = c.check("%s: every part is [x, y, width, height] in whole pixels" % GEOMETRY, not bad, "not so: %r" % bad) and ok
    if not ok:
        return None
    # the window shows the panel at half size: it needs whole window pixels
    c.check("%s: the panel halves into whole window pixels" % GEOMETRY, panel[0] % 2 == 0 and panel[1] % 2 == 0,
            "%d x %d" % tuple(panel))
    outside = sorted(k for k, r in rects.items() if not inside(r, [0, 0] + panel))
    c.check("%s: every part lies on the panel" % GEOMETRY, not outside, "outside: %r" % outside)
    # the knob frames land on the printed scales only when their places halve exactly
    odd = sorted(k for k in KNOBS if any(v % 2 for v in g["knobs"][k]))
    c.check("%s: the knob places halve into whole window pixels" % GEOMETRY, not odd, "odd: %r" % odd)
    for name in SWITCHES:
        sw = g["switches"][name]
        c.check("%s: the %s switch's area holds its lever and LED, and no more" % (GEOMETRY, name),
                inside(sw["lever"], sw["area"]) and inside(sw["led"], sw["area"])
                and sw["area"][:2] == [min(sw["lever"][0], sw["led"][0]), min(sw["lever"][1], sw["led"][1])]
                and sw["area"][0] + sw["area"][2] == max(sw["lever"][0] + sw["lever"][2], sw["led"][0] + sw["led"][2])
                and sw["area"][1] + sw["area"][3] == max(sw["lever"][1] + sw["lever"][3], sw["led"][1] + sw["led"][3]),
                "area %r, lever %r, LED %r" % (sw["area"], sw["lever"], sw["led"]))
    loose = [i for i, led in enumerate(leds) if not inside(led, g["meter"]["area"])]
    c.check("%s: the meter area holds every meter LED" % GEOMETRY, not loose, "LEDs %r outside" % loose)
    controls = [("knob " + k, g["knobs"][k]) for k in KNOBS] + [(n + " switch", g["switches"][n]["area"]) for n in SWITCHES] \
        + [("meter", g["meter"]["area"])]
    clashes = ["%s / %s" % (a, b) for i, (a, ra) in enumerate(controls) for b, rb in controls[:i] if overlap(ra, rb)]
    c.check("%s: the knobs, switches and meter do not overlap" % GEOMETRY, not clashes, "%r" % clashes)
    return g


# -------------------------------------------------------------------- main


def main(argv):
    root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    d = argv[1] if len(argv) > 1 else os.path.join(root, "images")
    c = Checks()

    present = sorted(f for f in os.listdir(d) if not f.startswith(".")) if os.path.isdir(d) else []
    missing = sorted(set(ALL_FILES) - set(present))
    extra = sorted(set(present) - set(ALL_FILES))
    c.check("all %d files present" % len(ALL_FILES), not missing, "missing %r" % missing)
    c.check("no other files", not extra, "unexpected %r" % extra)

    geometry = load_geometry(c, os.path.join(d, GEOMETRY)) if GEOMETRY in present else None
    if geometry is None:
        print("%d passed, %d failed" % (c.passed, c.failed))
        return 1
    panel_size = tuple(geometry["panel"])
    placed = overlays(geometry)

    panel = None
    if PANEL in present:
        with open(os.path.join(d, PANEL), "rb") as f:
            check_jpeg_bytes(c, PANEL, f.read(), panel_size)
        with Image.open(os.path.join(d, PANEL)) as im:
            c.check("%s: decodes as RGB" % PANEL, im.mode == "RGB", im.mode)
            panel = np.asarray(im.convert("RGB"))

    png_files = [(STRIP, (STRIP_FRAME, STRIP_FRAME * STRIP_FRAMES))] + [(f, size) for f, _, size, _ in placed]
    for name, size in png_files:
        if name not in present:
            continue
        with open(os.path.join(d, name), "rb") as f:
            check_png_bytes(c, name, f.read(), size)

    if STRIP in present:
        check_strip(c, load_rgba(os.path.join(d, STRIP)))

    for name, kind, size, place in placed:
        if name not in present:
            continue
        rgba = load_rgba(os.path.join(d, name))
        if c.check("%s: decodes at %d x %d" % (name, size[0], size[1]), rgba.shape[:2] == (size[1], size[0]),
                   "%d x %d" % (rgba.shape[1], rgba.shape[0])):
            check_overlay(c, name, kind, rgba, panel, place)

    print("%d passed, %d failed" % (c.passed, c.failed))
    return 1 if c.failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
