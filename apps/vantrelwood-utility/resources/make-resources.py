#!/usr/bin/env python3
"""Writes the utility's bundle resources into a folder: the four firmware files (small XSVF
programs that configure nothing real, and a raw image) and the message sheet's two icons."""
import struct
import sys
import zlib
from pathlib import Path

XCOMPLETE, XTDOMASK, XSIR, XRUNTEST, XREPEAT, XSDRSIZE, XSDRTDO, XSDR = 0, 1, 2, 4, 7, 8, 9, 3
XSTATE, XENDIR, XENDDR = 18, 19, 20


def u32(value):
    return struct.pack(">I", value)


def pattern(seed, count):
    """Deterministic bytes standing in for a configuration bitstream."""
    out, x = bytearray(), seed & 0xFFFFFFFF or 1
    for _ in range(count):
        x ^= (x << 13) & 0xFFFFFFFF
        x ^= x >> 17
        x ^= (x << 5) & 0xFFFFFFFF
        out.append(x & 0xFF)
    return bytes(out)


def xsvf(seed, frames, frame_bytes, settle_us):
    """IDCODE read, then configuration frames each followed by a settling wait, then start-up."""
    p = bytearray()
    p += bytes([XREPEAT, 0, XSTATE, 0, XSTATE, 1, XENDIR, 0, XENDDR, 0])
    p += bytes([XSIR, 6, 0x09])  # IDCODE
    p += bytes([XSDRSIZE]) + u32(32) + bytes([XTDOMASK]) + u32(0x0FFFFFFF)
    p += bytes([XSDRTDO]) + u32(0) + u32(0x01414093)
    p += bytes([XSIR, 6, 0x0B, XRUNTEST]) + u32(10000) + bytes([XSIR, 6, 0x0B])  # JPROGRAM
    p += bytes([XRUNTEST]) + u32(settle_us)
    p += bytes([XSIR, 6, 0x05, XSDRSIZE]) + u32(frame_bytes * 8)  # CFG_IN
    for frame in range(frames):
        p += bytes([XSDR]) + pattern(seed + frame, frame_bytes)
    p += bytes([XRUNTEST]) + u32(12) + bytes([XSIR, 6, 0x0C, XSIR, 6, 0x3F])  # JSTART, BYPASS
    p += bytes([XCOMPLETE])
    return bytes(p)


def png(path, width, height, pixel):
    rows = b"".join(
        b"\x00" + b"".join(bytes(pixel(x, y)) for x in range(width)) for y in range(height))
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(
            ">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    path.write_bytes(b"\x89PNG\r\n\x1a\n" +
                     chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)) +
                     chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b""))


def chip(x, y):
    body = 14 <= x < 50 and 14 <= y < 50
    pin = (8 <= x < 56 and 8 <= y < 56) and ((x - 8) % 6 < 3 or (y - 8) % 6 < 3) and not body
    if body:
        return (40, 40, 48, 255) if (x - 32) ** 2 + (y - 32) ** 2 > 16 else (200, 200, 210, 255)
    return (180, 180, 190, 255) if pin and (x < 14 or x >= 50 or y < 14 or y >= 50) else (0, 0, 0, 0)


def usb(x, y):
    plug = 22 <= x < 42 and 6 <= y < 30
    slot = 26 <= x < 38 and 10 <= y < 16
    cable = 29 <= x < 35 and 30 <= y < 60
    if slot:
        return (250, 250, 250, 255)
    if plug:
        return (150, 150, 160, 255)
    return (30, 30, 30, 255) if cable else (0, 0, 0, 0)


def main():
    out = Path(sys.argv[1])
    out.mkdir(parents=True, exist_ok=True)
    (out / "Tessara.bin").write_bytes(xsvf(0x7E55, 4, 512, 2000))
    (out / "Morvane.bin").write_bytes(xsvf(0x40A7, 6, 1024, 2000))
    # The Zavi's FPGA settles a second after each frame: a stream of several signal buffers.
    (out / "Quellin.bin").write_bytes(xsvf(0x9E11, 8, 256, 1000000))
    (out / "Brastow.bin").write_bytes(b"BRASTOW\x00" + pattern(0xB7A5, 65528))
    png(out / "chip2.png", 64, 64, chip)
    png(out / "usb2.png", 64, 64, usb)


main()
