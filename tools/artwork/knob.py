"""The knob: a black satin skirt with a white index line, a knurled black body
and a spun-aluminium cap with an engraved pointer, seen from the front and lit
from the upper left like the rest of the panel.

Rendered as a height field per frame: only the parts that turn (the knurl and
the two pointer lines) are recomputed for each of the frames.
"""

import numpy as np

from raster import (LIGHT, HALF, SHADOW_DIR, blur, downsample, env_light, normalize,
                    reflect_view, smoothstep, to_u8)

FRAME = 340
FRAMES = 101
SWEEP_DEG = 300.0
SS = 3  # samples per pixel along each axis

C = FRAME / 2.0
R_SKIRT = 124.0      # outer edge of the skirt
R_BODY_FOOT = 103.0  # where the body meets the skirt
R_BODY_TOP = 91.0    # top edge of the knurled wall
R_CAP = 86.0         # the aluminium cap
R_SHADOW_END = 166.0  # nothing (not even shadow) beyond this radius
KNURL_FLUTES = 44
FILL_HALF = normalize(np.array([0.55, -0.35, 1.0]) + np.array([0.0, 0.0, 1.0]))


def angle_for_frame(i):
    """Pointer angle in degrees, clockwise from 12 o'clock."""
    return -SWEEP_DEG / 2.0 + SWEEP_DEG * i / (FRAMES - 1)


class KnobRenderer:
    def __init__(self, seed=4101):
        n = FRAME * SS
        c = (np.arange(n) + 0.5) / SS - C
        self.x, self.y = np.meshgrid(c, c)
        x, y = self.x, self.y
        self.r = np.sqrt(x * x + y * y)
        # angle clockwise from 12 o'clock
        self.phi = np.arctan2(x, -y)
        r = self.r
        rng = np.random.default_rng(seed)

        # --- static height field (frame pixels)
        t_skirt = np.clip((R_SKIRT - r) / (R_SKIRT - R_BODY_FOOT), 0.0, 1.0)
        lip = smoothstep(0.0, 0.16, t_skirt)
        h_skirt = 2.2 * lip + 8.0 * t_skirt
        t_wall = np.clip((R_BODY_FOOT - r) / (R_BODY_FOOT - R_BODY_TOP), 0.0, 1.0)
        h_wall = 10.2 + 26.0 * t_wall
        # rounded top edge of the body, then the slightly dished cap face
        e = np.clip((R_BODY_TOP - r) / (R_BODY_TOP - R_CAP), 0.0, 1.0)
        h_edge = 36.2 + 2.6 * np.sin(e * np.pi / 2)
        dish = 1.4 * (1.0 - (r / R_CAP) ** 2)
        h_cap = 38.8 - dish
        # a fine turned groove where the cap insert meets the body
        groove = np.exp(-((r - (R_CAP + 0.8)) / 0.9) ** 2)
        h = np.where(r >= R_BODY_FOOT, h_skirt, np.where(r >= R_BODY_TOP, h_wall, np.where(r >= R_CAP, h_edge, h_cap)))
        h = h - 1.2 * groove
        self.h_static = h
        self.wall = (r < R_BODY_FOOT + 0.5) & (r >= R_BODY_TOP - 0.5)
        self.wall_w = smoothstep(R_BODY_FOOT + 0.6, R_BODY_FOOT - 1.5, r) * smoothstep(R_BODY_TOP - 1.0, R_BODY_TOP + 1.0, r)
        self.cap = r < R_CAP
        self.groove = groove

        # spun finish of the cap: fine concentric rings of varying depth
        rings = rng.standard_normal(4096)
        rings = np.convolve(rings, np.ones(3) / 3.0, mode="same")
        idx = np.clip((r * 12.0).astype(np.int64), 0, 4095)
        self.ring_tex = rings[idx] / (rings.std() + 1e-9)

        # coverage of the knob at 1x, and its shadow (static: the outline is round)
        self.inside = (r < R_SKIRT).astype(np.float64)
        self.cover = downsample(self.inside, SS)
        self.shadow = self._shadow()
        self.dyn_ring = (r > R_BODY_TOP - 3.0) & (r < R_BODY_FOOT + 3.0)
        self.col_static = self._static_colour()

    def _shadow(self):
        n = FRAME
        yy, xx = np.mgrid[0:n, 0:n] + 0.5
        def disc(dx, dy, rad):
            d = np.sqrt((xx - C - dx) ** 2 + (yy - C - dy) ** 2)
            return np.clip(rad - d + 0.5, 0.0, 1.0)
        # a soft cast shadow from the body (tall) and the skirt (low), plus
        # a tight contact shadow where the skirt meets the panel
        hi = blur(disc(SHADOW_DIR[0] * 38, SHADOW_DIR[1] * 38, R_BODY_FOOT), 10.0)
        mid = blur(disc(SHADOW_DIR[0] * 10, SHADOW_DIR[1] * 10, R_SKIRT - 1), 5.0)
        contact = blur(disc(1.0, 1.8, R_SKIRT + 1.0), 1.6)
        a = 1.0 - (1.0 - 0.62 * hi) * (1.0 - 0.45 * mid) * (1.0 - 0.55 * contact)
        d = np.sqrt((xx - C) ** 2 + (yy - C) ** 2)
        return a * smoothstep(R_SHADOW_END, R_SHADOW_END - 22.0, d)

    def _shade(self, n, r, phi, flute, wall_w, groove, engr, paint, ring_tex, cap):
        """Colour of the knob surface for flat arrays of samples."""
        lam = np.clip(n @ LIGHT, 0.0, 1.0)
        gloss = np.clip(n @ HALF, 0.0, 1.0)
        refl = env_light(reflect_view(n))

        # black satin anodised skirt and body
        dark = 0.055 * (0.30 + 0.70 * lam) + 0.16 * gloss ** 18 + 0.22 * gloss ** 60 + 0.07 * refl
        # knurl tips catch a little more light
        dark = dark * (1.0 + 0.25 * wall_w * flute)
        # soft occlusion in the corner between skirt and body
        dark = dark * (1.0 - 0.45 * np.exp(-((r - R_BODY_FOOT - 1.0) / 3.0) ** 2))
        col = np.stack([dark * 0.98, dark * 0.99, dark * 1.03], axis=-1)

        # white index line printed on the skirt
        wl = 0.80 * (0.45 + 0.55 * lam) + 0.25 * gloss ** 40
        white = np.stack([wl * 0.97, wl * 0.96, wl * 0.93], axis=-1)
        col = np.where(paint[:, None], white, col)

        # spun aluminium cap: anisotropic highlight across the turning marks
        tx, ty = -np.sin(phi), np.cos(phi)  # ring tangents (screen)
        th = tx * HALF[0] + ty * HALF[1]
        aniso = np.sqrt(np.clip(1.0 - th * th, 0.0, 1.0)) ** 70
        # a second, weaker lobe from a fill light on the right
        th2 = tx * FILL_HALF[0] + ty * FILL_HALF[1]
        aniso2 = np.sqrt(np.clip(1.0 - th2 * th2, 0.0, 1.0)) ** 50
        tex = 1.0 + 0.035 * ring_tex
        metal = (0.40 + 0.16 * lam + 0.42 * aniso + 0.12 * aniso2) * tex
        metal = metal * (1.0 - 0.55 * groove)
        al = np.stack([metal * 0.97, metal * 0.98, metal * 1.0], axis=-1)
        # the engraving: a dark filled groove
        ink = 0.035 + 0.03 * lam
        al = np.where(engr[:, None], np.stack([ink, ink, ink], axis=-1), al)
        # bright turned rim of the cap edge
        rim = (smoothstep(R_CAP - 1.2, R_CAP + 0.5, r) * smoothstep(R_BODY_TOP + 0.5, R_BODY_TOP - 1.5, r))[:, None]
        edge_lit = 0.18 + 0.55 * lam + 0.50 * gloss ** 20
        edge = np.stack([edge_lit * 0.96, edge_lit * 0.97, edge_lit], axis=-1)
        col = np.where(cap[:, None], al, col)
        return col * (1.0 - rim) + edge * rim * 0.85 + col * rim * 0.15

    def _static_colour(self):
        n = self._normals(self.h_static).reshape(-1, 3)
        z = np.zeros(n.shape[0], dtype=bool)
        col = self._shade(n, self.r.ravel(), self.phi.ravel(), np.zeros(n.shape[0]), self.wall_w.ravel(),
                          self.groove.ravel(), z, z, self.ring_tex.ravel(), self.cap.ravel())
        return col.reshape(self.r.shape + (3,))

    def render(self, angle_deg):
        """One 340 x 340 RGBA frame (uint8) with the pointer at angle_deg."""
        x, y, r = self.x, self.y, self.r
        rot = np.radians(angle_deg)
        phi = self.phi - rot

        # knurling: rounded flutes around the body wall
        k = (phi * KNURL_FLUTES / (2 * np.pi)) % 1.0
        flute = 1.0 - (2.0 * np.abs(k - 0.5)) ** 2 * 2.2
        h = self.h_static + 1.3 * flute * self.wall_w

        # pointer geometry: along and across the pointer's ray
        ux, uy = np.sin(rot), -np.cos(rot)
        along = x * ux + y * uy
        across = np.abs(x * uy - y * ux)
        engr = (along > 0) & (across < 3.0) & (r > 22.0) & (r < R_CAP - 8.0)
        h = h - 1.1 * engr * smoothstep(3.0, 2.0, across)
        paint = (along > 0) & (across < 3.4) & (r > R_BODY_FOOT + 1.5) & (r < R_SKIRT - 2.5)

        # only the turning parts are shaded again; the rest comes from the cache
        near = (along > 0) & (across < 6.0) & (r > 18.0)
        dyn = self.dyn_ring | near
        idx = np.nonzero(dyn.ravel())[0]
        n = self._normals(h).reshape(-1, 3)[idx]
        col = self.col_static.reshape(-1, 3).copy()
        col[idx] = self._shade(n, r.ravel()[idx], self.phi.ravel()[idx], flute.ravel()[idx],
                               self.wall_w.ravel()[idx], self.groove.ravel()[idx], engr.ravel()[idx],
                               paint.ravel()[idx], self.ring_tex.ravel()[idx], self.cap.ravel()[idx])
        col = col.reshape(r.shape + (3,))

        # resolve the supersampling (knob colour weighted by coverage)
        prem = downsample(col * self.inside[..., None], SS)
        cover = self.cover
        rgb_k = prem / np.maximum(cover[..., None], 1e-9)
        # knob over its own shadow (the shadow is black)
        a_s = self.shadow
        alpha = cover + a_s * (1.0 - cover)
        rgb = rgb_k * (cover / np.maximum(alpha, 1e-9))[..., None]
        out = np.empty((FRAME, FRAME, 4), dtype=np.uint8)
        out[..., :3] = to_u8(rgb)
        out[..., 3] = to_u8(alpha)
        # colour under a fully transparent pixel is meaningless; keep it zero
        out[out[..., 3] == 0] = 0
        return out

    def _normals(self, h):
        gy, gx = np.gradient(h)
        gx *= SS
        gy *= SS
        n = np.stack([-gx, -gy, np.ones_like(h)], axis=-1)
        return normalize(n)


def render_strip():
    kr = KnobRenderer()
    strip = np.empty((FRAME * FRAMES, FRAME, 4), dtype=np.uint8)
    for i in range(FRAMES):
        strip[i * FRAME:(i + 1) * FRAME] = kr.render(angle_for_frame(i))
    return strip
