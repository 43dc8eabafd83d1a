#!/usr/bin/env python3
"""patimat_model.py - the wildcard matcher's cases, answered by a model.

The model: the pattern becomes a Python bytes regular expression ("*" -> ".*",
"?" -> ".", every other byte escaped), matched against the whole text with
re.IGNORECASE (for bytes patterns that folds ASCII letters only) and
re.DOTALL.  Patterns and texts are drawn at random (fixed seed) from the
bytes a, A, b, ".", "*" and "?" (in a text "*" and "?" are plain bytes); half of the texts are made
from their pattern so that matches are common.

    patimat_model.py           writes patimat_model.txt beside this script
    patimat_model.py --check   exits 1 when that file differs from the model
"""
import os
import random
import re
import sys

ALPHABET = b'aAb.*?'
CASES = 3000
HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, 'patimat_model.txt')


def model(pattern, text):
    regex = b''.join(b'.*' if c == ord('*') else b'.' if c == ord('?') else re.escape(bytes([c]))
                     for c in pattern)
    return 1 if re.fullmatch(regex, text, re.IGNORECASE | re.DOTALL) else 0


def instance(rng, pattern):
    """A text the pattern is likely to match: stars become random runs,
    question marks random bytes, letters flip case; now and then one byte
    changes."""
    out = bytearray()
    for c in pattern:
        if c == ord('*'):
            out += bytes(rng.choice(ALPHABET) for _ in range(rng.randint(0, 3)))
        elif c == ord('?'):
            out.append(rng.choice(ALPHABET))
        else:
            out.append(ord(chr(c).swapcase()) if rng.random() < 0.3 else c)
    if out and rng.random() < 0.2:
        out[rng.randrange(len(out))] = rng.choice(ALPHABET)
    return bytes(out)


def field(data):
    return data.decode('ascii') if data else '-'


def cases():
    rng = random.Random(20261214)
    lines = ['# pattern text expected ("-" is the empty string); written by patimat_model.py']
    for _ in range(CASES):
        pattern = bytes(rng.choice(ALPHABET) for _ in range(rng.randint(0, 8)))
        if rng.random() < 0.5:
            text = bytes(rng.choice(ALPHABET) for _ in range(rng.randint(0, 10)))
        else:
            text = instance(rng, pattern)
        lines.append('%s %s %d' % (field(pattern), field(text), model(pattern, text)))
    return '\n'.join(lines) + '\n'


def main():
    expected = cases()
    if len(sys.argv) > 1 and sys.argv[1] == '--check':
        with open(OUT, encoding='ascii') as handle:
            if handle.read() != expected:
                print('patimat_model.txt differs from the model')
                return 1
        print('patimat_model.txt matches the model')
        return 0
    with open(OUT, 'w', encoding='ascii') as handle:
        handle.write(expected)
    return 0


if __name__ == '__main__':
    sys.exit(main())
