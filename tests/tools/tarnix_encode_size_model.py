#!/usr/bin/env python3
"""An independent model of the encode-size functions of the secure file and
mail writers (CorxCopyGetEncodeDecodeSize, CorxBase64GetEncodeDecodeSize),
written from their description alone, and the generator of
tests/data/tarnix/encode_size_vectors.txt.

Usage:
    python3 tests/tools/tarnix_encode_size_model.py           rewrites the file
    python3 tests/tools/tarnix_encode_size_model.py --check   compares only
    python3 tests/tools/tarnix_encode_size_model.py --out F   writes to F

What is modelled.  A Base64 encoder writes lines of C characters (C a
multiple of 4, 56 to 76), each followed by a newline of N bytes (0, 1 or 2);
a line holds B = C / 4 * 3 input bytes.  h input bytes are held back from
earlier encode calls, g characters from earlier decode calls.  For n input
bytes:
    mode 1 (encode update): floor((n + h) / B) * (C + N)
    mode 2 (encode final):  t = n + h, r = t mod B:
                            floor(t / B) * (C + N) + (N + 4 * ceil(r / 3) if r)
    mode 3 (decode update): floor((n + g) / 4) * 3
    mode 4 (decode final):  floor((n + g + 3) / 4) * 3
    any other mode:         status 10
The copy encoder gives n in every mode (copying changes no length).  Lengths are
64-bit: an answer of 2^64 or more is status 17.  Every answer with a size is
status 22 (the size question's answer).

One row per line:
    <coder> <mode> <C> <N> <h> <g> <n> <status> <size>
coder is "copy" or "base64"; size is 0 when status is not 22.
"""
import argparse
import os
import random
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT_OUT = os.path.join(HERE, "..", "data", "tarnix", "encode_size_vectors.txt")

BUFFER_TOO_SMALL = 22
INVALID_CALL_ORDER = 10
INVALID_INPUT = 17
LIMIT = 1 << 64


def base64_size(mode, c, nl, h, g, n):
    b = c // 4 * 3
    if mode == 1:
        out = (n + h) // b * (c + nl)
    elif mode == 2:
        t = n + h
        r = t % b
        out = t // b * (c + nl)
        if r:
            out += nl + (r + 2) // 3 * 4
    elif mode == 3:
        out = (n + g) // 4 * 3
    elif mode == 4:
        out = (n + g + 3) // 4 * 3
    else:
        return INVALID_CALL_ORDER, 0
    if out >= LIMIT:
        return INVALID_INPUT, 0
    return BUFFER_TOO_SMALL, out


def copy_size(mode, n):
    return BUFFER_TOO_SMALL, n


def rows():
    rng = random.Random(20261216)
    out = []
    lengths = [0, 1, 2, 3, 47, 48, 49, 56, 57, 1 << 20, (1 << 32) - 1, 1 << 32, (1 << 64) - 1]
    for mode in (0, 1, 2, 3, 4, 5):
        for n in (0, 1, 5, (1 << 64) - 1):
            st, size = copy_size(mode, n)
            out.append(("copy", mode, 0, 0, 0, 0, n, st, size))
    for _ in range(600):
        mode = rng.choice((1, 2, 3, 4, 1, 2, 3, 4, 0, 5))
        c = rng.choice(range(56, 77, 4))
        nl = rng.choice((0, 1, 2))
        b = c // 4 * 3
        h = rng.randrange(b) if mode in (1, 2) else 0
        g = rng.randrange(4) if mode in (3, 4) else 0
        pick = rng.random()
        if pick < 0.4:
            n = rng.randrange(0, 4 * b)
        elif pick < 0.7:
            n = rng.choice(lengths)
        else:
            n = rng.randrange(0, 1 << rng.choice((16, 32, 48, 64)))
        st, size = base64_size(mode, c, nl, h, g, n)
        out.append(("base64", mode, c, nl, h, g, n, st, size))
    return out


def render():
    lines = ["# coder mode C N h g n status size (tests/tools/tarnix_encode_size_model.py)"]
    for r in rows():
        lines.append(" ".join(str(v) for v in r))
    return "\n".join(lines) + "\n"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--check", action="store_true")
    ap.add_argument("--out", default=DEFAULT_OUT)
    args = ap.parse_args()
    text = render()
    if args.check:
        with open(args.out) as f:
            if f.read() != text:
                print("encode-size vectors differ from the model", file=sys.stderr)
                return 1
        return 0
    with open(args.out, "w") as f:
        f.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
