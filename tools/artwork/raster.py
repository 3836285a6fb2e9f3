"""Small raster toolkit for the Quorvane artwork: blurs, supersampled masks,
text, simple surface shading and a PNG writer with a fixed filter.

Everything works on float32/float64 numpy arrays with values in 0..1 and is
deterministic: no threads, no time, every random source is seeded by the caller.
"""

import struct
import zlib

import numpy as np
from PIL import Image, ImageDraw, ImageFont

FONT_DIRS = (
    "/usr/share/fonts/truetype/liberation2/",
    "/usr/share/fonts/truetype/dejavu/",
)


def font_path(name):
    for d in FONT_DIRS:
        p = d + name
        try:
            with open(p, "rb"):
                return p
        except OSError:
            pass
    raise FileNotFoundError(name)


# ---------------------------------------------------------------- blurs


def _box_axis(a, radius, axis):
    """Box blur of width 2*radius+1 along one axis, edges clamped."""
    if radius <= 0:
        return a
    pad = [(0, 0)] * a.ndim
    pad[axis] = (radius + 1, radius)
    p = np.pad(a, pad, mode="edge")
    c = np.cumsum(p, axis=axis, dtype=np.float64)
    n = a.shape[axis]
    hi = np.take(c, np.arange(2 * radius + 1, 2 * radius + 1 + n), axis=axis)
    lo = np.take(c, np.arange(0, n), axis=axis)
    return ((hi - lo) / (2 * radius + 1)).astype(a.dtype)


def blur(a, sigma, sigma_y=None):
    """Approximate Gaussian blur: three box passes per axis."""
    sy = sigma if sigma_y is None else sigma_y
    out = a
    for s, axis in ((sigma, 1), (sy, 0)):
        if s <= 0:
            continue
        # width of each of the three boxes that gives this standard deviation
        w = np.sqrt(12.0 * s * s / 3.0 + 1.0)
        r = max(1, int(round((w - 1) / 2)))
        for _ in range(3):
            out = _box_axis(out, r, axis)
    return out


def downsample(a, s):
    """Average s x s blocks (the anti-aliasing step of supersampling)."""
    if s == 1:
        return a
    h, w = a.shape[0] // s, a.shape[1] // s
    shape = (h, s, w, s) + a.shape[2:]
    return a[: h * s, : w * s].reshape(shape).mean(axis=(1, 3))


def smoothstep(e0, e1, x):
    t = np.clip((x - e0) / (e1 - e0), 0.0, 1.0)
    return t * t * (3.0 - 2.0 * t)


def normalize(v):
    n = np.sqrt((v * v).sum(axis=-1, keepdims=True))
    return v / np.maximum(n, 1e-12)


# ---------------------------------------------------------------- grids


def grid(x0, y0, w, h, ss):
    """Pixel-centre coordinates of a w x h region at (x0, y0), ss samples per pixel."""
    xs = x0 + (np.arange(w * ss) + 0.5) / ss
    ys = y0 + (np.arange(h * ss) + 0.5) / ss
    return np.meshgrid(xs, ys)


# ---------------------------------------------------------------- text


class Text:
    """Draws letter-spaced text into an 8-bit mask at a supersampled scale."""

    def __init__(self, ss):
        self.ss = ss
        self.fonts = {}

    def font(self, name, size):
        key = (name, size)
        if key not in self.fonts:
            self.fonts[key] = ImageFont.truetype(font_path(name), int(round(size * self.ss)))
        return self.fonts[key]

    def width(self, s, name, size, tracking=0.0):
        f = self.font(name, size)
        if tracking == 0.0:
            return f.getlength(s) / self.ss
        return (sum(f.getlength(c) for c in s) + tracking * self.ss * (len(s) - 1)) / self.ss

    def draw(self, draw, s, name, size, x, y, anchor="c", tracking=0.0):
        """Places the text with its cap height centred on y.

        anchor: "l", "c" or "r" horizontally at x (panel pixels)."""
        f = self.font(name, size)
        ss = self.ss
        w = self.width(s, name, size, tracking) * ss
        # cap height from the glyph box of "H"
        bb = f.getbbox("H", anchor="ls")
        cap = -bb[1]
        px = x * ss - {"l": 0.0, "c": w / 2.0, "r": w}[anchor]
        py = y * ss + cap / 2.0
        if tracking == 0.0:
            draw.text((px, py), s, font=f, fill=255, anchor="ls")
        else:
            for c in s:
                draw.text((px, py), c, font=f, fill=255, anchor="ls")
                px += f.getlength(c) + tracking * ss


class Canvas:
    """An 8-bit supersampled drawing surface for legends and flat shapes."""

    def __init__(self, w, h, ss):
        self.w, self.h, self.ss = w, h, ss
        self.img = Image.new("L", (w * ss, h * ss), 0)
        self.draw = ImageDraw.Draw(self.img)
        self.text = Text(ss)

    def s(self, v):
        return v * self.ss

    def line(self, p0, p1, width):
        """A straight stroke with round caps, width in panel pixels."""
        ss = self.ss
        self.draw.line([(p0[0] * ss, p0[1] * ss), (p1[0] * ss, p1[1] * ss)], fill=255, width=int(round(width * ss)))
        r = width * ss / 2.0
        for p in (p0, p1):
            self.draw.ellipse([p[0] * ss - r, p[1] * ss - r, p[0] * ss + r, p[1] * ss + r], fill=255)

    def polygon(self, pts):
        self.draw.polygon([(x * self.ss, y * self.ss) for x, y in pts], fill=255)

    def circle(self, c, r, width=None):
        ss = self.ss
        box = [(c[0] - r) * ss, (c[1] - r) * ss, (c[0] + r) * ss, (c[1] + r) * ss]
        if width is None:
            self.draw.ellipse(box, fill=255)
        else:
            self.draw.ellipse(box, outline=255, width=int(round(width * ss)))

    def arc(self, c, r, a0, a1, width):
        """Arc of radius r, from a0 to a1 degrees clockwise from 12 o'clock."""
        ss = self.ss
        box = [(c[0] - r) * ss, (c[1] - r) * ss, (c[0] + r) * ss, (c[1] + r) * ss]
        self.draw.arc(box, a0 - 90, a1 - 90, fill=255, width=int(round(width * ss)))

    def rounded_rect(self, box, radius, width=None):
        ss = self.ss
        b = [box[0] * ss, box[1] * ss, box[2] * ss, box[3] * ss]
        if width is None:
            self.draw.rounded_rectangle(b, radius=radius * ss, fill=255)
        else:
            self.draw.rounded_rectangle(b, radius=radius * ss, outline=255, width=int(round(width * ss)))

    def label(self, s, name, size, x, y, anchor="c", tracking=0.0):
        self.text.draw(self.draw, s, name, size, x, y, anchor, tracking)

    def mask(self):
        """The coverage mask at panel resolution, 0..1 (box-filtered)."""
        small = self.img.reduce(self.ss)
        return np.asarray(small, dtype=np.float32) / 255.0


# ---------------------------------------------------------------- shading


def env_light(r, front=0.25):
    """A studio environment seen in a mirror: a bright soft-box above-left, a
    lighter ceiling, a dark floor. r: reflection vectors (..., 3), y down."""
    rx, ry, rz = r[..., 0], r[..., 1], r[..., 2]
    ceiling = smoothstep(0.35, -0.55, ry)
    base = 0.10 + 0.55 * ceiling
    box = np.exp(-(((rx + 0.42) / 0.30) ** 2 + ((ry + 0.62) / 0.22) ** 2))
    box2 = 0.35 * np.exp(-(((rx - 0.55) / 0.25) ** 2 + ((ry + 0.35) / 0.30) ** 2))
    floor = 0.04 * smoothstep(0.2, 0.9, ry)
    return base + 1.1 * box + box2 - floor + front * np.clip(rz, 0, 1) ** 6


# the key light, from the upper left (x right, y down, z towards the viewer)
LIGHT = normalize(np.array([-0.45, -0.70, 1.0]))
HALF = normalize(LIGHT + np.array([0.0, 0.0, 1.0]))
# shadow displacement per unit of height above the panel, away from the light
SHADOW_DIR = np.array([0.30, 0.52])


def reflect_view(n):
    """Reflection of the view ray (looking along -z) about normals n."""
    nz = n[..., 2:3]
    r = 2.0 * nz * n
    r[..., 2] -= 1.0
    return r


# ---------------------------------------------------------------- output


def to_u8(a):
    return np.clip(np.floor(a * 255.0 + 0.5), 0, 255).astype(np.uint8)


def _chunk(tag, data):
    c = struct.pack(">I", len(data)) + tag + data
    return c + struct.pack(">I", zlib.crc32(tag + data) & 0xFFFFFFFF)


def write_png(path, rgba, level=6):
    """Writes an 8-bit RGBA, non-interlaced PNG.

    Every row uses the "Up" filter: it compresses smooth artwork almost as well
    as adaptive filtering, and undoing it is a plain byte-wise add, which keeps
    decoding of the large knob strip cheap."""
    rgba = np.ascontiguousarray(rgba, dtype=np.uint8)
    h, w, c = rgba.shape
    assert c == 4
    rows = rgba.reshape(h, w * 4)
    up = rows.copy()
    up[1:] = rows[1:] - rows[:-1]  # uint8 arithmetic wraps modulo 256
    raw = np.empty((h, w * 4 + 1), dtype=np.uint8)
    raw[:, 0] = 2
    raw[:, 1:] = up
    comp = zlib.compressobj(level, zlib.DEFLATED, 15, 9, zlib.Z_DEFAULT_STRATEGY)
    data = comp.compress(raw.tobytes()) + comp.flush()
    ihdr = struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0)
    out = [b"\x89PNG\r\n\x1a\n", _chunk(b"IHDR", ihdr), _chunk(b"sRGB", b"\x00")]
    step = 1 << 20
    for i in range(0, len(data), step):
        out.append(_chunk(b"IDAT", data[i : i + step]))
    out.append(_chunk(b"IEND", b""))
    with open(path, "wb") as f:
        f.write(b"".join(out))


def save_jpeg(path, rgb, quality):
    """Baseline JPEG, JFIF header at 72 dpi, full-resolution chroma so that
    the small legends keep clean edges."""
    Image.fromarray(rgb, "RGB").save(
        path, "JPEG", quality=quality, subsampling=0, progressive=False, optimize=False, dpi=(72, 72)
    )
