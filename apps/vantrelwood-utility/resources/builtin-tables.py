#!/usr/bin/env python3
"""Writes the two built-in lookup tables in the lookup-table text format: a header line,
then 1024 lines of red, green and blue ("%.2f", single blanks, CR LF). Each channel is a
smooth, monotone curve of its own.

Usage: builtin-tables.py <folder>
"""
import math
import os
import sys

HEADER = "R      G      B - QUILLMARSH GAMMA TABLE"


def log_curve(strength):
    # A film-style logarithmic lift of the shadows.
    return lambda x: math.log1p(strength * x) / math.log1p(strength)


def power_curve(exponent):
    return lambda x: x ** exponent


TABLES = {
    "GT - Panasonic Varicam F-Rec": (log_curve(6.0), log_curve(9.0), log_curve(13.0)),
    "GT - Viper FilmStream": (power_curve(0.42), power_curve(0.5), power_curve(0.6)),
}


def code(f, i):
    return min(1023, max(0, round(f(i / 1023.0) * 1023.0)))


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    for name, channels in TABLES.items():
        lines = [HEADER]
        for i in range(1024):
            lines.append(" ".join("%.2f" % code(f, i) for f in channels))
        with open(os.path.join(folder, name + ".txt"), "wb") as out:
            out.write(("\r\n".join(lines) + "\r\n").encode("ascii"))


if __name__ == "__main__":
    main()
