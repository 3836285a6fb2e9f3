"""Small three-dimensional panel parts, rendered as sprites: screws, the chrome
LED bezels and lenses, the meter LEDs and the toggle switch (washer, nut,
bushing and bat lever).

Each renderer takes panel-pixel sample grids (X, Y), supersampled by the
caller, and returns (rgb, alpha) arrays; the caller resolves the samples.
"""

import numpy as np

from raster import (HALF, LIGHT, SHADOW_DIR, blur, env_light, normalize,
                    reflect_view, smoothstep)


def _stack(*ch):
    return np.stack(ch, axis=-1)


def _grey(v, tint=(1.0, 1.0, 1.0)):
    return _stack(v * tint[0], v * tint[1], v * tint[2])


def _shade_metal(n, base, diffuse, mirror, gloss_amt, gloss_pow, tint, front=0.25):
    lam = np.clip(n @ LIGHT, 0.0, 1.0)
    gloss = np.clip(n @ HALF, 0.0, 1.0) ** gloss_pow
    v = base + diffuse * lam + mirror * env_light(reflect_view(n), front) + gloss_amt * gloss
    return _grey(v, tint)


def _dome_normal(dx, dy, radius, height):
    """Normals of a low spheroid cap of the given radius and height."""
    s = np.sqrt(np.clip(1.0 - (dx * dx + dy * dy) / (radius * radius), 0.02, 1.0))
    k = height / (radius * radius) / s
    return normalize(_stack(k * dx, k * dy, np.ones_like(dx)))


def _torus_normal(dx, dy, r, centre, tube):
    q = np.clip((r - centre) / tube, -0.999, 0.999)
    rr = np.maximum(r, 1e-6)
    return _stack(q * dx / rr, q * dy / rr, np.sqrt(1.0 - q * q))


# ------------------------------------------------------------------ screws


def screw(X, Y, cx, cy, angle_deg, radius=20.0):
    """A stainless button-head screw with a hex socket."""
    dx, dy = X - cx, Y - cy
    r = np.sqrt(dx * dx + dy * dy)
    n = _dome_normal(dx, dy, radius, 6.5)
    col = _shade_metal(n, 0.22, 0.34, 0.30, 0.45, 50, (0.97, 0.99, 1.02))
    # faint turning marks on the head
    col = col * (1.0 + 0.03 * np.sin(r * 2.3))[..., None]
    # hex socket
    a = np.radians(angle_deg)
    u = dx * np.cos(a) + dy * np.sin(a)
    v = -dx * np.sin(a) + dy * np.cos(a)
    hexd = np.maximum(np.abs(u), np.maximum(np.abs(0.5 * u + 0.866 * v), np.abs(0.5 * u - 0.866 * v)))
    rr = np.maximum(r, 1e-6)
    facing = np.clip((dx * -LIGHT[0] + dy * -LIGHT[1]) / rr, 0.0, 1.0)
    wall = 0.04 + 0.30 * facing ** 1.5
    floor_ = 0.025 + 0.0 * r
    sock = np.where(hexd < 4.4, floor_, wall)
    lip = smoothstep(7.2, 6.4, hexd) * smoothstep(5.6, 6.4, hexd)
    inside = hexd < 6.5
    col = np.where(inside[..., None], _grey(sock), col)
    col = col + (lip * 0.25 * (1.0 - facing))[..., None]
    alpha = (r < radius).astype(np.float64)
    return col, alpha


def screw_shadow(X, Y, cx, cy, radius=20.0):
    d = np.sqrt((X - cx - 2.4) ** 2 + (Y - cy - 4.0) ** 2)
    return np.clip((radius + 1.5 - d) / 4.5, 0.0, 1.0) ** 1.5 * 0.7


# ------------------------------------------------------------------ switch LED


LED_COLOURS = {
    "red": np.array([1.00, 0.10, 0.06]),
    "green": np.array([0.25, 1.00, 0.30]),
    "amber": np.array([1.00, 0.52, 0.06]),
    "white": np.array([1.00, 0.93, 0.68]),
}


def _lens(dx, dy, r, radius, colour, lit):
    """A domed LED lens, lit or dark, with its glass highlight."""
    n = _dome_normal(dx, dy, radius, radius * 0.9)
    gloss = np.clip(n @ HALF, 0.0, 1.0)
    refl = env_light(reflect_view(n))
    rn = r / radius
    if lit:
        core = np.exp(-(rn / 0.42) ** 2)
        body = 0.78 + 0.22 * (1.0 - rn ** 2)
        col = colour[None, None, :] * body[..., None]
        col = col + (1.0 - col) * (0.85 * core)[..., None]
        col = col * (1.0 - 0.25 * smoothstep(0.75, 1.0, rn))[..., None]
        col = col + (0.35 * gloss ** 90)[..., None]
    else:
        # dark tinted glass: a little of the colour, a refracted crescent on
        # the side away from the light and a crisp reflection of the room
        side = (dx * -LIGHT[0] + dy * -LIGHT[1]) / np.maximum(r, 1e-6)
        crescent = smoothstep(0.15, 0.85, side) * smoothstep(0.35, 0.65, rn) * smoothstep(1.0, 0.82, rn)
        col = colour[None, None, :] * (0.075 + 0.05 * (1.0 - rn ** 2) + 0.20 * crescent)[..., None]
        col = col + 0.010 + (0.09 * refl * smoothstep(0.55, 1.0, rn))[..., None]
        col = col + (1.05 * gloss ** 120 + 0.18 * gloss ** 14)[..., None]
    return col


def switch_led(X, Y, cx, cy, colour, lit, lens_r=19.0, bezel_r=27.0):
    """Chrome bezel with a lens; returns (rgb, alpha)."""
    dx, dy = X - cx, Y - cy
    r = np.sqrt(dx * dx + dy * dy)
    tube = (bezel_r - lens_r) / 2.0
    n = _torus_normal(dx, dy, r, lens_r + tube, tube)
    chrome = _shade_metal(n, 0.05, 0.10, 0.78, 0.6, 80, (0.98, 0.99, 1.02))
    lens = _lens(dx, dy, r, lens_r, colour, lit)
    if lit:
        # the lit lens tints the inner side of its bezel
        k = np.exp(-((r - lens_r) / 2.5) ** 2) * 0.55
        chrome = chrome + colour[None, None, :] * k[..., None]
    col = np.where((r < lens_r)[..., None], lens, chrome)
    alpha = (r < bezel_r).astype(np.float64)
    return col, alpha


def bezel_shadow(X, Y, cx, cy, radius):
    d = np.sqrt((X - cx - 1.8) ** 2 + (Y - cy - 3.0) ** 2)
    return np.clip((radius + 1.0 - d) / 4.0, 0.0, 1.0) ** 1.5 * 0.6


def glow(X, Y, cx, cy, colour, start, width, end, strength):
    """Additive light spilled by a lit LED, zero from radius `end` outwards."""
    r = np.sqrt((X - cx) ** 2 + (Y - cy) ** 2)
    g = strength * np.exp(-(np.maximum(r - start, 0.0) / width) ** 2) * smoothstep(end, end - 8.0, r)
    return colour[None, None, :] * g[..., None]


# ------------------------------------------------------------------ meter LED


def meter_led(X, Y, cx, cy, colour, lit, lens_r=15.5, ring_r=20.5):
    """A lens in a black satin holder ring, set into the meter window."""
    dx, dy = X - cx, Y - cy
    r = np.sqrt(dx * dx + dy * dy)
    tube = (ring_r - lens_r) / 2.0
    n = _torus_normal(dx, dy, r, lens_r + tube, tube)
    lam = np.clip(n @ LIGHT, 0.0, 1.0)
    gloss = np.clip(n @ HALF, 0.0, 1.0)
    ring = 0.035 + 0.06 * lam + 0.30 * gloss ** 50 + 0.05 * env_light(reflect_view(n))
    ring = _grey(ring)
    if lit:
        ring = ring + colour[None, None, :] * (0.45 * np.exp(-((r - lens_r) / 2.2) ** 2))[..., None]
    lens = _lens(dx, dy, r, lens_r, colour, lit)
    col = np.where((r < lens_r)[..., None], lens, ring)
    alpha = (r < ring_r).astype(np.float64)
    return col, alpha


# ------------------------------------------------------------------ toggle


LEVER_LEN = 70.0   # pivot to the centre of the tip, as seen from the front
LEVER_TILT = np.radians(30.0)


def _lever_width(s):
    return 8.0 + 5.0 * s ** 1.4


def toggle_static(X, Y, px, py):
    """Washer, hex nut and threaded bushing around pivot (px, py)."""
    dx, dy = X - px, Y - py
    r = np.sqrt(dx * dx + dy * dy)
    rr = np.maximum(r, 1e-6)
    radial = _stack(dx / rr, dy / rr, np.zeros_like(r))

    # washer: a thin steel ring with a rounded rim
    n_w = normalize(_stack(0 * r, 0 * r, 1 + 0 * r) + radial * (0.9 * smoothstep(43.0, 46.0, r))[..., None])
    col = _shade_metal(n_w, 0.16, 0.22, 0.30, 0.3, 30, (1.0, 1.0, 1.0))
    col = col * (1.0 + 0.05 * np.sin(r * 3.1))[..., None]
    alpha = (r < 46.0).astype(np.float64)

    # hex nut with a chamfer turned on its corners
    hexd = np.maximum(np.abs(dx), np.maximum(np.abs(0.5 * dx + 0.866 * dy), np.abs(0.5 * dx - 0.866 * dy)))
    nut = hexd < 34.0
    cham = smoothstep(33.0, 38.5, r)
    n_n = normalize(_stack(0 * r, 0 * r, 1 + 0 * r) + radial * (0.75 * cham)[..., None])
    nut_col = _shade_metal(n_n, 0.20, 0.26, 0.40, 0.45, 40, (1.0, 0.995, 0.985))
    # facet boundaries of the hex catch a thin line of light
    facet = smoothstep(33.0, 34.0, hexd)
    nut_col = nut_col * (1.0 - 0.35 * facet)[..., None]
    col = np.where(nut[..., None], nut_col, col)

    # nut shadow on the washer
    d_sh = np.sqrt((dx - 2.0) ** 2 + (dy - 3.4) ** 2)
    sh = (~nut) & (d_sh < 37.0) & (r < 46.0)
    col = np.where(sh[..., None], col * 0.55, col)

    # threaded bushing, seen end on
    bush = r < 21.5
    thread = np.sin(r * 2.0 * np.pi / 1.7)
    n_b = normalize(_stack(0 * r, 0 * r, 1 + 0 * r) + radial * (0.9 * smoothstep(18.5, 21.5, r) + 0.12 * thread * smoothstep(12.5, 14.5, r))[..., None])
    b_col = _shade_metal(n_b, 0.18, 0.26, 0.36, 0.4, 30, (1.0, 0.985, 0.95))
    col = np.where(bush[..., None], b_col, col)
    # the bore and the pivot ball inside it
    hole = r < 12.5
    ball = r < 10.0
    n_ball = _dome_normal(dx, dy, 10.0, 9.0)
    ball_col = _shade_metal(n_ball, 0.05, 0.15, 0.75, 0.7, 70, (1.0, 1.0, 1.0))
    col = np.where(hole[..., None], _grey(0.018 + 0 * r), col)
    col = np.where(ball[..., None], ball_col * 0.8, col)
    return col, alpha


def toggle_base_shadow(X, Y, px, py):
    d = np.sqrt((X - px - 3.0) ** 2 + (Y - py - 5.0) ** 2)
    return np.clip((47.0 - d) / 6.0, 0.0, 1.0) ** 1.4 * 0.65


def _lever_frame(up):
    sgn = -1.0 if up else 1.0
    axis2 = np.array([0.0, sgn])
    # screen-space direction, and the across-axis surface direction in 3D
    e2 = np.array([0.0, -sgn * np.cos(LEVER_TILT), np.sin(LEVER_TILT)])
    return axis2, e2


def _chrome_rod(n):
    """Polished chrome on a rod: the long soft-box and the fill light show as
    bright stripes along its length, the room as a darker band between them."""
    r = reflect_view(n)
    rx, ry = r[..., 0], r[..., 1]
    lam = np.clip(n @ LIGHT, 0.0, 1.0)
    v = (0.10 + 0.10 * lam
         + 0.95 * np.exp(-((rx + 0.16) / 0.26) ** 2)
         + 0.45 * np.exp(-((rx - 0.62) / 0.14) ** 2)
         + 0.22 * smoothstep(0.3, -0.7, ry)
         + 0.60 * np.clip(n @ HALF, 0.0, 1.0) ** 120)
    return _grey(v, (0.98, 0.99, 1.02))


def lever(X, Y, px, py, up):
    """The chrome bat lever, pointing up (ON) or down (OFF)."""
    axis2, e2 = _lever_frame(up)
    dx, dy = X - px, Y - py
    along = dx * axis2[0] + dy * axis2[1]
    across = dx * axis2[1] - dy * axis2[0]
    s = np.clip(along / LEVER_LEN, 0.0, 1.0)
    w = _lever_width(s)
    shaft = (along >= 0.0) & (along <= LEVER_LEN) & (np.abs(across) < w)
    q = np.clip(across / w, -0.999, 0.999)
    e1 = np.array([axis2[1], -axis2[0], 0.0])
    n_shaft = q[..., None] * e1 + np.sqrt(1.0 - q * q)[..., None] * e2
    # the bat's rounded end, nearer the viewer
    tip_r = _lever_width(1.0) + 0.6
    tx, ty = dx - axis2[0] * LEVER_LEN, dy - axis2[1] * LEVER_LEN
    dt = np.sqrt(tx * tx + ty * ty)
    tip = dt < tip_r
    zt = np.sqrt(np.clip(1.0 - (dt / tip_r) ** 2, 0.0, 1.0))
    n_tip = normalize(_stack(tx / tip_r, ty / tip_r, zt + 0.25))
    n = np.where(tip[..., None], n_tip, n_shaft)
    col = _chrome_rod(n)
    ball = _shade_metal(n_tip, 0.06, 0.16, 0.62, 0.9, 70, (0.98, 0.99, 1.02), front=0.7)
    col = np.where(tip[..., None], ball, col)
    # the shaft disappears into the bore: darker right at the pivot
    col = col * (0.55 + 0.45 * smoothstep(3.0, 14.0, along))[..., None]
    alpha = (shaft | tip).astype(np.float64)
    return col, alpha


def lever_shadow_mask(w, h, x0, y0, px, py, up):
    """The lever's cast shadow at 1x, already softened (alpha 0..1)."""
    axis2, _ = _lever_frame(up)
    yy, xx = np.mgrid[0:h, 0:w] + 0.5
    xx = xx + x0
    yy = yy + y0
    m = np.zeros((h, w))
    for s in np.linspace(0.0, 1.0, 61):
        z = 8.0 + 30.0 * s
        cx = px + axis2[0] * LEVER_LEN * s + SHADOW_DIR[0] * z
        cy = py + axis2[1] * LEVER_LEN * s + SHADOW_DIR[1] * z
        rad = _lever_width(s) + (0.6 if s == 1.0 else 0.0)
        d = np.sqrt((xx - cx) ** 2 + (yy - cy) ** 2)
        m = np.maximum(m, np.clip(rad - d + 0.5, 0.0, 1.0))
    return blur(m, 4.0) * 0.5
