#!/usr/bin/env python3
"""Writes the seed corpus of wrapped_key_fuzz from the wrapped-key cases
(tests/data/ibe_wrapped/cases.txt, written by openssl asn1parse -genconf):
every accepted and a sample of the refused encodings behind control octet 0
(the reader), and the writer's fields of the accepted ones behind control
octet 1.  Seeds are named seed-wrapped_key_fuzz-<name>; run from anywhere."""
import os

HERE = os.path.dirname(os.path.abspath(__file__))
CASES = os.path.join(HERE, '..', 'data', 'ibe_wrapped', 'cases.txt')
TARGET = 'wrapped_key_fuzz'


def field(text):
    return None if text == '-' else (b'' if text == '.' else bytes.fromhex(text))


def main():
    seeds = []
    refused = 0
    with open(CASES) as f:
        for line in f:
            r = line.split()
            if not r or r[0].startswith('#'):
                continue
            if r[0] == 'accept':
                seeds.append(('read-' + r[1], b'\x00' + bytes.fromhex(r[2])))
                wrap, hmac, cardset, enc, pub = (field(x) for x in r[3:8])
                names = wrap + b'\x00' + hmac + b'\x00' + (b'\xff' if cardset is None else cardset + b'\x00')
                body = names + bytes([len(enc) & 0xFF]) + enc[:255] + (pub or b'')
                seeds.append(('write-' + r[1], b'\x01' + body))
            elif r[0] == 'refuse' and refused % 3 == 0:
                seeds.append(('read-' + r[1], b'\x00' + bytes.fromhex(r[2])))
            if r[0] == 'refuse':
                refused += 1
    out = os.path.join(HERE, 'corpus', TARGET)
    os.makedirs(out, exist_ok=True)
    for name, data in seeds[:50]:
        with open(os.path.join(out, 'seed-%s-%s' % (TARGET, name)), 'wb') as f:
            f.write(data)


if __name__ == '__main__':
    main()
