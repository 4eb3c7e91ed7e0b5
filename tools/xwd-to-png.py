#!/usr/bin/env python3
"""Converts an X window dump (xwd, 24 or 32 bits per pixel, ZPixmap) on standard input to a PNG on
standard output, without any imaging library."""
import struct
import sys
import zlib


def main():
    data = sys.stdin.buffer.read()
    fields = struct.unpack(">25I", data[:100])
    header_size, _, pixmap_format, _, width, height = fields[:6]
    byte_order, bits_per_pixel, bytes_per_line = fields[7], fields[11], fields[12]
    red_mask, green_mask, blue_mask = fields[14], fields[15], fields[16]
    colors = fields[19]
    if pixmap_format != 2 or bits_per_pixel not in (24, 32):
        sys.exit("xwd-to-png: only 24 or 32 bits per pixel ZPixmap dumps are handled")
    pixels = data[header_size + colors * 12:]
    step = bits_per_pixel // 8
    # Byte position of each colour in a pixel, from its mask and the dump's byte order.
    def position(mask):
        shift = (mask & -mask).bit_length() - 1
        index = shift // 8
        return index if byte_order == 0 else step - 1 - index
    r, g, b = position(red_mask), position(green_mask), position(blue_mask)
    raw = bytearray()
    for y in range(height):
        row = pixels[y * bytes_per_line:y * bytes_per_line + width * step]
        out = bytearray(width * 3)
        out[0::3] = row[r::step]
        out[1::3] = row[g::step]
        out[2::3] = row[b::step]
        raw += b"\0" + out

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)

    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(bytes(raw), 6)) + chunk(b"IEND", b"")
    sys.stdout.buffer.write(png)


if __name__ == "__main__":
    main()
