#!/usr/bin/env python3
"""time_seed_model.py - the time seed of a Lumo library context, modelled
apart from the library with hashlib (FIPS 180-4 SHA-256).

The seed of n bytes at a time (year, month, day, hour, minute, second): a
32-byte chaining value C starts as zeros; each round C = SHA-256(C || T),
T the six fields as 32-bit little-endian integers (the memory order of the
library's ZkTime on the platforms it builds for), and the first
min(32, bytes still needed) bytes of C are appended.

Usage:
    time_seed_model.py --write FILE   writes the case file
    time_seed_model.py --check FILE   recomputes every case of FILE
"""
import hashlib
import struct
import sys

CASES = [
    ((2026, 12, 15, 19, 30, 5), 160),
    ((2026, 12, 15, 19, 30, 5), 33),
    ((2007, 1, 1, 0, 0, 0), 32),
    ((1999, 12, 31, 23, 59, 59), 1),
    ((2038, 1, 19, 3, 14, 8), 65),
]


def seed(fields, length):
    chain = bytes(32)
    tail = struct.pack('<6i', *fields)
    out = b''
    while len(out) < length:
        chain = hashlib.sha256(chain + tail).digest()
        out += chain[:min(32, length - len(out))]
    return out


def lines():
    yield '# The time seed: year month day hour minute second length seed (hex).'
    yield '# Written by tests/tools/time_seed_model.py --write; do not edit.'
    for fields, length in CASES:
        yield ' '.join(str(f) for f in fields) + ' %d %s' % (length, seed(fields, length).hex())


def main(argv):
    if len(argv) != 3 or argv[1] not in ('--write', '--check'):
        sys.stderr.write(__doc__)
        return 2
    if argv[1] == '--write':
        with open(argv[2], 'w', encoding='ascii') as handle:
            handle.write('\n'.join(lines()) + '\n')
        return 0
    bad = 0
    count = 0
    with open(argv[2], encoding='ascii') as handle:
        for number, line in enumerate(handle, 1):
            if not line.strip() or line.startswith('#'):
                continue
            parts = line.split()
            fields = tuple(int(p) for p in parts[:6])
            if seed(fields, int(parts[6])).hex() != parts[7]:
                print('line %d: differs from the model' % number)
                bad += 1
            count += 1
    # Five rounds for 160 bytes, two for 33 (the second giving one byte).
    assert len(seed((2026, 1, 1, 0, 0, 0), 160)) == 160
    assert seed((2026, 1, 1, 0, 0, 0), 33)[:32] == seed((2026, 1, 1, 0, 0, 0), 32)
    print('%d cases checked, %d differ' % (count, bad))
    return 1 if bad or count == 0 else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
