#!/usr/bin/env python3
"""Writes the seed inputs of the key-store targets (symkey_deserialize_fuzz,
envelope_unwrap_fuzz, district_record_fuzz) into corpus/<target>/ from
tests/data/filestore/records.txt and a few hand-made inputs.
Run from anywhere: python3 tests/fuzz/filestore_seeds.py"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
DATA = os.path.join(HERE, '..', 'data', 'filestore')


def rows(name):
    with open(os.path.join(DATA, name), encoding='utf-8') as f:
        for line in f:
            line = line.strip()
            if line and not line.startswith('#'):
                yield line.split()


def write(target, seeds):
    out = os.path.join(HERE, 'corpus', target)
    os.makedirs(out, exist_ok=True)
    unique = []
    for s in seeds:
        if s not in unique:
            unique.append(s)
    for i, s in enumerate(unique[:40]):
        with open(os.path.join(out, 'seed-%s-%02d' % (target, i)), 'wb') as f:
            f.write(s)


def t9(y, mo, d, h, mi, s):
    return struct.pack('<i', y) + bytes([mo, d, h, mi, s])


def main():
    sym = [bytes.fromhex(r[-1]) for r in rows('records.txt') if r[0] == 'symkey']
    sym += [s[:-1] for s in sym[:2]] + [s + b'\0' for s in sym[:2]]
    sym.append(bytes.fromhex('3014020500a5000000040301020304060a0b0c0d0e0f'))   # wrapped
    sym.append(bytes.fromhex('30811402050081800000040301020304060a0b0c0d0e0f'))  # long form
    write('symkey_deserialize_fuzz', sym)

    env = []
    for control in (1, 3, 5, 7, 0x23, 0xE3):
        env.append(bytes([control, 0, 0, 0, 40]) + b'secret record')
    env.append(bytes([1]))
    env.append(bytes([0, 1]) + bytes(64))
    env.append(bytes([0, 2]) + bytes(48))
    write('envelope_unwrap_fuzz', env)

    now = struct.pack('>Q', 1781524800)  # 2026-06-15 12:00:00
    dist = [now, now + t9(2026, 12, 1, 0, 0, 0)]
    for r in rows('records.txt'):
        if r[0].startswith('district'):
            dist.append(now + bytes.fromhex(r[-1]))
    dist.append(now + t9(2026, 1, 1, 0, 0, 0) + t9(2026, 6, 16, 11, 0, 0) + t9(2027, 1, 1, 0, 0, 0) + b'd.qro#7')
    dist.append(now + t9(2026, 1, 1, 0, 0, 0) + t9(2026, 1, 1, 0, 0, 0) + t9(2026, 6, 15, 11, 59, 59) + b'old#1')
    dist.append(now + t9(2026, 1, 1, 0, 0, 0) + t9(2026, 2, 30, 0, 0, 0) + t9(2027, 1, 1, 0, 0, 0) + b'bad#1')
    dist.append(now + bytes(20))
    write('district_record_fuzz', dist)


if __name__ == '__main__':
    main()
