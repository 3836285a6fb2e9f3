#!/usr/bin/env python3
"""Checks that a captured window (an X window dump) contains the editor picture.

usage: find_editor_in_window.py WINDOW.xwd EDITOR.png WINDOW.png

Converts the dump to WINDOW.png, then looks for the editor picture inside it. Exits 0
when every pixel of the editor is found within 2 levels per channel, 1 otherwise.
"""
import struct
import sys

import numpy as np
from PIL import Image


def read_xwd(path):
    """A 24- or 32-bit TrueColor ZPixmap dump, as xwd writes it on Xvfb."""
    with open(path, "rb") as f:
        data = f.read()
    header = struct.unpack(">25I", data[:100])
    (header_size, _version, pixmap_format, depth, width, height, _xoff, byte_order,
     _unit, _bit_order, _pad, bits_per_pixel, bytes_per_line, _visual, red_mask,
     green_mask, blue_mask, _bits_rgb, _cmap_entries, ncolors) = header[:20]
    if pixmap_format != 2 or bits_per_pixel != 32 or depth < 24:
        raise ValueError(f"unsupported dump: format {pixmap_format}, depth {depth}, {bits_per_pixel} bpp")
    offset = header_size + ncolors * 12
    raw = np.frombuffer(data, dtype="<u4" if byte_order == 0 else ">u4",
                        count=height * bytes_per_line // 4, offset=offset)
    pixels = raw.reshape(height, bytes_per_line // 4)[:, :width]

    def channel(mask):
        shift = (mask & -mask).bit_length() - 1
        return ((pixels & mask) >> shift).astype(np.uint8)

    return np.dstack([channel(red_mask), channel(green_mask), channel(blue_mask)])


def main():
    window = read_xwd(sys.argv[1])
    Image.fromarray(window).save(sys.argv[3])
    editor = np.asarray(Image.open(sys.argv[2]).convert("RGB"))
    eh, ew = editor.shape[:2]
    wh, ww = window.shape[:2]
    print(f"window {ww} x {wh}, editor {ew} x {eh}")
    if wh < eh or ww < ew:
        print("the window is smaller than the editor")
        return 1

    # Candidate places: where the editor's first row matches exactly, then the whole picture.
    first = editor[0].astype(np.int16)
    for y in range(wh - eh + 1):
        for x in range(ww - ew + 1):
            if np.abs(window[y, x:x + ew].astype(np.int16) - first).max() > 2:
                continue
            diff = np.abs(window[y:y + eh, x:x + ew].astype(np.int16) - editor.astype(np.int16))
            if diff.max() <= 2:
                print(f"editor found at ({x}, {y})")
                return 0
            print(f"first row matches at ({x}, {y}) but {int((diff.max(axis=2) > 2).sum())} pixels differ")
    print("editor not found in the window")
    return 1


if __name__ == "__main__":
    sys.exit(main())
