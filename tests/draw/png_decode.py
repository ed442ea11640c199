# SPDX-License-Identifier: MIT
"""Decodes a PNG with the standard zlib and writes its RGB pixels.

usage: png_decode.py IN.png OUT.rgb
Prints "WIDTH HEIGHT" and exits non-zero on any defect it can see.
"""
import struct
import sys
import zlib


def paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def unfilter(raw, width, height):
    stride = width * 3
    out = bytearray()
    prev = bytearray(stride)
    at = 0
    for _ in range(height):
        kind = raw[at]
        line = bytearray(raw[at + 1:at + 1 + stride])
        at += 1 + stride
        if kind > 4:
            sys.exit("bad filter type %d" % kind)
        # Filter type 0 leaves the line as it is; the others predict.
        for i in range(stride if kind != 0 else 0):
            left = line[i - 3] if i >= 3 else 0
            up = prev[i]
            corner = prev[i - 3] if i >= 3 else 0
            pred = [0, left, up, (left + up) // 2, paeth(left, up, corner)][kind]
            line[i] = (line[i] + pred) & 0xFF
        out += line
        prev = line
    if at != len(raw):
        sys.exit("trailing raw data")
    return bytes(out)


def main():
    data = open(sys.argv[1], "rb").read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        sys.exit("bad signature")
    at = 8
    chunks = []
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        (crc,) = struct.unpack(">I", data[at + 8 + length:at + 12 + length])
        if zlib.crc32(kind + body) != crc:
            sys.exit("bad crc in " + kind.decode())
        chunks.append((kind, body))
        at += 12 + length
    if chunks[0][0] != b"IHDR" or chunks[-1] != (b"IEND", b""):
        sys.exit("bad chunk order")
    width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", chunks[0][1])
    if (depth, colour, interlace) != (8, 2, 0):
        sys.exit("not 8-bit RGB")
    stream = b"".join(body for kind, body in chunks if kind == b"IDAT")
    pixels = unfilter(zlib.decompress(stream), width, height)
    open(sys.argv[2], "wb").write(pixels)
    print(width, height)


main()
