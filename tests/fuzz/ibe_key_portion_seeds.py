#!/usr/bin/env python3
"""Writes the seed corpus of ibe_key_portion_fuzz: portions of the models'
keys of alice@example.com on the small curve (p = 0x180017, q = 65537; the
points of tests/data/ibe_keys/private_points.txt) in the forms a key server
writes (BF: y alone, x compressed; BB: the four quarters), behind control
octet 0 (BF set) or 1 (BB set), and the key-portion goldens of
tests/data/ibe_server (openssl asn1parse -genconf) behind both.  Seeds are
named seed-ibe_key_portion_fuzz-<name>; run from anywhere."""
import os

HERE = os.path.dirname(os.path.abspath(__file__))
DATA = os.path.join(HERE, '..', 'data')
TARGET = 'ibe_key_portion_fuzz'
ARC = bytes.fromhex('2b06010401983b')  # 1.3.6.1.4.1.3131
IDENTITY = b'\x0c\x11alice@example.com'


def element(tag, content):
    n = len(content)
    if n < 0x80:
        return bytes([tag, n]) + content
    octets = n.to_bytes((n.bit_length() + 7) // 8, 'big')
    return bytes([tag, 0x80 | len(octets)]) + octets + content


def portion(fmt, value, version=None):
    oid = element(0x06, ARC + bytes([1, 2, 1, fmt]))
    data = element(0x30, oid + element(0x04, value))
    head = element(0x02, bytes([version])) if version is not None else b''
    return element(0x30, head + data + IDENTITY)


def points():
    out = {}
    with open(os.path.join(DATA, 'ibe_keys', 'private_points.txt')) as f:
        for line in f:
            r = line.split()
            if r and not r[0].startswith('#'):
                out[(r[0], r[1])] = [bytes.fromhex(x) for x in r[3:]]
    return out


def main():
    pts = points()
    bf = pts[('bf', 'valid')]
    bb = pts[('bb', 'valid-first')]
    seeds = [
        ('bf-y', b'\x00' + portion(1, bf[1])),
        ('bf-y-versioned', b'\x00' + portion(1, bf[1], 2)),
        ('bf-x-compressed', b'\x00' + portion(1, bytes([0x02 | (bf[1][-1] & 1)]) + bf[0])),
        ('bf-y-off-subgroup', b'\x00' + portion(1, pts[('bf', 'outside-subgroup')][1])),
        ('bb-quarters', b'\x01' + portion(3, b''.join(bb))),
        ('bb-second-order-2q', b'\x01' + portion(3, b''.join(pts[('bb', 'order-2q-second')]))),
        ('bb-wide-quarters', b'\x01' + portion(3, b''.join(b'\x00' + c for c in bb))),
        ('bbx-format', b'\x01' + portion(4, b''.join(bb))),
    ]
    for name in ('portion_bf', 'portion_bb1', 'portion_bbx'):
        with open(os.path.join(DATA, 'ibe_server', name + '.der'), 'rb') as f:
            der = f.read()
        seeds.append((name + '-bf-set', b'\x00' + der))
        seeds.append((name + '-bb-set', b'\x01' + der))
    out = os.path.join(HERE, 'corpus', TARGET)
    os.makedirs(out, exist_ok=True)
    for name, data in seeds:
        with open(os.path.join(out, 'seed-%s-%s' % (TARGET, name)), 'wb') as f:
            f.write(data)


if __name__ == '__main__':
    main()
