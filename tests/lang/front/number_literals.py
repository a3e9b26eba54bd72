#!/usr/bin/env python3
"""Reads number literals, one a line, and prints for each the bits of
float(literal) in hexadecimal (or "inf" when it overflows) and, for a literal
of digits only, int(literal) in decimal."""
import struct
import sys

with open(sys.argv[1]) as literals:
    for line in literals:
        text = line.strip()
        value = float(text)
        bits = "inf" if value == float("inf") else struct.pack(">d", value).hex()
        exact = str(int(text)) if text.isdigit() else "-"
        print(bits, exact)
