#!/usr/bin/env python3
"""qy_xml_seeds.py - writes the seed corpus of qy_xml_fuzz.

Seeds: the key-server answers, the client policy and the request information
under tests/data/qy, and the documents of tests/data/qy/xml_documents.txt,
as corpus/qy_xml_fuzz/seed-<name>.  At most 50 files in all.
"""
import os
import re

HERE = os.path.dirname(os.path.abspath(__file__))
DATA = os.path.join(HERE, '..', 'data', 'qy')
OUT = os.path.join(HERE, 'corpus', 'qy_xml_fuzz')
LIMIT = 50


def unescape(field):
    if field == '-':
        return b''
    out = bytearray()
    i = 0
    while i < len(field):
        c = field[i]
        if c != '\\' or i + 1 == len(field):
            out += c.encode('latin-1')
            i += 1
            continue
        e = field[i + 1]
        if e == 'x':
            out.append(int(field[i + 2:i + 4], 16))
            i += 4
            continue
        out += {'s': b' ', 't': b'\t', 'n': b'\n', 'r': b'\r'}.get(e, e.encode('latin-1'))
        i += 2
    return bytes(out)


def main():
    os.makedirs(OUT, exist_ok=True)
    for name in os.listdir(OUT):
        if name.startswith('seed-'):
            os.remove(os.path.join(OUT, name))
    seeds = []
    for name in sorted(os.listdir(DATA)):
        if name.endswith('.xml'):
            with open(os.path.join(DATA, name), 'rb') as handle:
                seeds.append((name[:-4], handle.read()))
    with open(os.path.join(DATA, 'xml_documents.txt'), encoding='latin-1') as handle:
        documents = [line.split()[1] for line in handle if line.startswith('doc ')]
    seen = set(data for _, data in seeds)
    for number, field in enumerate(documents):
        data = unescape(field)
        if data and data not in seen and len(seeds) < LIMIT:
            seen.add(data)
            seeds.append(('document-%02d' % number, data))
    for name, data in seeds:
        with open(os.path.join(OUT, 'seed-' + re.sub(r'[^a-z0-9_-]', '_', name)), 'wb') as handle:
            handle.write(data)
    print('%d seeds' % len(seeds))


if __name__ == '__main__':
    main()
