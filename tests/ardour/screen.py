#!/usr/bin/env python3
"""Reads what an Xvfb screen shows:

  screen.py png XVFB_SCREEN_FILE OUT.png
      saves it as a PNG file
  screen.py slider XVFB_SCREEN_FILE X TOP BOTTOM
      prints where the plug-in editor's vertical slider at screen column X stands, 0 with its thumb
      centred on row BOTTOM to 1 on row TOP: its thumb is the cyan bar across column X (the slider's
      track runs through the middle of the slider, clear of X)

XVFB_SCREEN_FILE is the screen Xvfb keeps in a file when started with -fbdir DIR
(DIR/Xvfb_screen0), in X's window-dump (XWD) format.  Only 24-bit true colour at 32 bits a pixel
is read, which is what Xvfb's "-screen 0 WxHx24" gives.  Standard library only, so no image
package is needed.
"""

import struct
import sys
import zlib

HEADER_FIELDS = 25
TRUE_COLOR = 4


class Screen:
    def __init__(self, xwd_path):
        with open(xwd_path, "rb") as f:
            blob = f.read()
        fields = struct.unpack_from(">%dI" % HEADER_FIELDS, blob, 0)
        (header_size, _version, _format, depth, width, height, _xoffset, byte_order, _unit, _bit_order,
         _pad, bits_per_pixel, bytes_per_line, visual_class, red_mask, green_mask, blue_mask,
         _bits_per_rgb, _map_entries, ncolors) = fields[:20]
        if depth != 24 or bits_per_pixel != 32 or visual_class != TRUE_COLOR:
            raise ValueError("%s: %d-bit depth at %d bits a pixel, visual class %d; only 24 at 32, true colour"
                             % (xwd_path, depth, bits_per_pixel, visual_class))
        self.pixels = header_size + 12 * ncolors
        if len(blob) < self.pixels + bytes_per_line * height:
            raise ValueError("%s is cut short" % xwd_path)

        def shift(mask):
            return (mask & -mask).bit_length() - 1

        self.blob, self.width, self.height, self.bytes_per_line = blob, width, height, bytes_per_line
        self.shifts = [shift(m) for m in (red_mask, green_mask, blue_mask)]
        self.word = "<I" if byte_order == 0 else ">I"

    def row(self, y):
        """The row's pixels as RGB bytes."""
        start = self.pixels + y * self.bytes_per_line
        return bytes(((value >> s) & 0xFF)
                     for (value,) in struct.iter_unpack(self.word, self.blob[start:start + 4 * self.width])
                     for s in self.shifts)

    def rgb(self, x, y):
        (value,) = struct.unpack_from(self.word, self.blob, self.pixels + y * self.bytes_per_line + 4 * x)
        return tuple((value >> s) & 0xFF for s in self.shifts)


def save_png(screen, png_path):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    rows = b"".join(b"\0" + screen.row(y) for y in range(screen.height))
    png = (b"\x89PNG\r\n\x1a\n"
           + chunk(b"IHDR", struct.pack(">IIBBBBB", screen.width, screen.height, 8, 2, 0, 0, 0))
           + chunk(b"IDAT", zlib.compress(rows, 6))
           + chunk(b"IEND", b""))
    with open(png_path, "wb") as f:
        f.write(png)


def slider_position(screen, x, top, bottom):
    # The thumb is 12 rows high and may reach 6 rows past either end of the travel.
    cyan = [y for y in range(max(0, top - 8), min(screen.height, bottom + 9))
            if (lambda r, g, b: r < 80 and g > 180 and b > 180)(*screen.rgb(x, y))]
    if not cyan or cyan[-1] - cyan[0] > 14:
        raise ValueError("no slider thumb across column %d between rows %d and %d" % (x, top, bottom))
    return (bottom - (cyan[0] + cyan[-1]) / 2.0) / (bottom - top)


def main(argv):
    try:
        if len(argv) == 4 and argv[1] == "png":
            save_png(Screen(argv[2]), argv[3])
        elif len(argv) == 6 and argv[1] == "slider":
            print("%.3f" % slider_position(Screen(argv[2]), int(argv[3]), int(argv[4]), int(argv[5])))
        else:
            print(__doc__, file=sys.stderr)
            return 2
    except (OSError, ValueError, struct.error) as failure:
        print(failure, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
