#!/usr/bin/env python3
"""Turns the Wine host's editor screenshot (BMP) into a PNG and checks that the editor
filled its whole window: every quarter of the picture must show the panel, not the black
of an empty window (what a host sees when the editor does not follow a new scale).

Usage: check_screenshot.py SHOT.bmp OUT.png WIDTH HEIGHT
"""
import sys

from PIL import Image, ImageStat

# The panel's darkest quarter averages about 50 of 255; an empty window is 0.
MIN_MEAN = 25


def main():
    bmp, png, width, height = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
    image = Image.open(bmp).convert("RGB")
    image.save(png)
    problems = []
    if image.size != (width, height):
        problems.append(f"{image.size[0]} x {image.size[1]} pixels, expected {width} x {height}")
    w, h = image.size
    grey = image.convert("L")
    quarters = {"top left": (0, 0, w // 2, h // 2), "top right": (w // 2, 0, w, h // 2),
                "bottom left": (0, h // 2, w // 2, h), "bottom right": (w // 2, h // 2, w, h)}
    means = {}
    for name, box in quarters.items():
        means[name] = ImageStat.Stat(grey.crop(box)).mean[0]
        if means[name] < MIN_MEAN:
            problems.append(f"the {name} quarter is empty (mean {means[name]:.1f})")
    print(f"screenshot: {png}, {w} x {h}, quarter means "
          + ", ".join(f"{m:.0f}" for m in means.values()))
    for problem in problems:
        print(f"check_screenshot: {png}: {problem}", file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
