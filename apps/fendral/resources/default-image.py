#!/usr/bin/env python3
"""Draws Fendral's default key image and writes it as RGBA bytes to standard output.

A lower third for the NTSC picture (720 x 486): a blue band with the program's name in white
block letters and a round corner mark, opaque; the rest is transparent black.
Usage: default-image.py > pixels   (then scripts/psd-write 720 486 "Fendral Default Image.psd")
"""
import sys

WIDTH, HEIGHT = 720, 486
BAND_TOP, BAND_BOTTOM = 340, 430
SCALE = 8

# 5 x 7 block letters.
GLYPHS = {
    "F": ["11111", "10000", "10000", "11110", "10000", "10000", "10000"],
    "E": ["11111", "10000", "10000", "11110", "10000", "10000", "11111"],
    "N": ["10001", "11001", "10101", "10011", "10001", "10001", "10001"],
    "D": ["11110", "10001", "10001", "10001", "10001", "10001", "11110"],
    "R": ["11110", "10001", "10001", "11110", "10100", "10010", "10001"],
    "A": ["01110", "10001", "10001", "11111", "10001", "10001", "10001"],
    "L": ["10000", "10000", "10000", "10000", "10000", "10000", "11111"],
}


def main():
    pixels = bytearray(WIDTH * HEIGHT * 4)

    def put(x, y, r, g, b, a=255):
        i = (y * WIDTH + x) * 4
        pixels[i:i + 4] = bytes((r, g, b, a))

    for y in range(BAND_TOP, BAND_BOTTOM):
        for x in range(40, WIDTH - 40):
            shade = (x - 40) * 120 // (WIDTH - 80)
            put(x, y, 20, 40 + shade, 160 + shade // 2)

    text = "FENDRAL"
    left = 70
    top = BAND_TOP + (BAND_BOTTOM - BAND_TOP - 7 * SCALE) // 2
    for n, letter in enumerate(text):
        for row, bits in enumerate(GLYPHS[letter]):
            for col, bit in enumerate(bits):
                if bit == "1":
                    for dy in range(SCALE):
                        for dx in range(SCALE):
                            put(left + n * 6 * SCALE + col * SCALE + dx, top + row * SCALE + dy,
                                255, 255, 255)

    cx, cy, radius = WIDTH - 90, 70, 36
    for y in range(cy - radius, cy + radius + 1):
        for x in range(cx - radius, cx + radius + 1):
            if (x - cx) ** 2 + (y - cy) ** 2 <= radius ** 2:
                put(x, y, 230, 120, 20)

    sys.stdout.buffer.write(pixels)


if __name__ == "__main__":
    main()
