#!/usr/bin/env python3
"""Saves what an Xvfb screen shows as a PNG file:

  screenshot.py XVFB_SCREEN_FILE OUT.png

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


def xwd_to_png(xwd_path, png_path):
    with open(xwd_path, "rb") as f:
        blob = f.read()
    fields = struct.unpack_from(">%dI" % HEADER_FIELDS, blob, 0)
    (header_size, _version, _format, depth, width, height, _xoffset, byte_order, _unit, _bit_order,
     _pad, bits_per_pixel, bytes_per_line, visual_class, red_mask, green_mask, blue_mask,
     _bits_per_rgb, _map_entries, ncolors) = fields[:20]
    if depth != 24 or bits_per_pixel != 32 or visual_class != TRUE_COLOR:
        raise ValueError("%s: %d-bit depth at %d bits a pixel, visual class %d; only 24 at 32, true colour"
                         % (xwd_path, depth, bits_per_pixel, visual_class))

    pixels = header_size + 12 * ncolors
    if len(blob) < pixels + bytes_per_line * height:
        raise ValueError("%s is cut short" % xwd_path)

    def shift(mask):
        return (mask & -mask).bit_length() - 1

    shifts = [shift(m) for m in (red_mask, green_mask, blue_mask)]
    word = "<I" if byte_order == 0 else ">I"
    rows = []
    for y in range(height):
        row = bytearray(b"\0")
        start = pixels + y * bytes_per_line
        for (value,) in struct.iter_unpack(word, blob[start:start + 4 * width]):
            row += bytes(((value >> s) & 0xFF) for s in shifts)
        rows.append(bytes(row))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    png = (b"\x89PNG\r\n\x1a\n"
           + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
           + chunk(b"IDAT", zlib.compress(b"".join(rows), 6))
           + chunk(b"IEND", b""))
    with open(png_path, "wb") as f:
        f.write(png)


if __name__ == "__main__":
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    try:
        xwd_to_png(sys.argv[1], sys.argv[2])
    except (OSError, ValueError, struct.error) as failure:
        print(failure, file=sys.stderr)
        sys.exit(1)
