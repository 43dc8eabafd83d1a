#!/usr/bin/env python3
"""Writes the seed inputs of storage_construct_fuzz into
corpus/storage_construct_fuzz/ from the record goldens of
tests/data/filestore/records.txt: type octet (index into the target's type
table), mode octet, then the record.
Run from anywhere: python3 tests/fuzz/storage_construct_seeds.py"""
import os
import subprocess
import tempfile

from filestore_seeds import rows, write

# The target's type table: 1, 2, 3, 5, 6, 7, 9, 10, 11, 12, 13, 4, 8.
INDEX = {1: 0, 2: 1, 3: 2, 5: 3, 6: 4, 7: 5, 9: 6, 10: 7, 11: 8, 12: 9, 13: 10, 4: 11, 8: 12}
KINDS = {'district-time': [1], 'district-full': [1], 'params': [2], 'ietfparams': [11], 'policy': [7],
         'symkey': [9], 'keyandcert': [10], 'cache': [12, 13]}


def main():
    seeds = []
    for r in rows('records.txt'):
        for t in KINDS.get(r[0], []):
            record = bytes.fromhex(r[-1]) if r[-1] != '-' else b''
            for mode in (0, 1) if t in (1, 2, 11) else (0,):
                seeds.append(bytes([INDEX[t], mode]) + record)
    # Types 1 and 3 without their reference.
    seeds.append(bytes([INDEX[1], 2]) + bytes.fromhex('ea0700000c0f0a1e2d'))
    seeds.append(bytes([INDEX[3], 2]) + b'a:b:20261215103045:AAAA')
    # A PKCS#8 ECDSA key (type 5) and a self-signed certificate (type 6),
    # made by the openssl command.
    with tempfile.TemporaryDirectory() as tmp:
        key, cert = os.path.join(tmp, 'key.der'), os.path.join(tmp, 'cert.der')
        subprocess.run(['openssl', 'req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:P-256', '-nodes',
                        '-subj', '/CN=alice@example.com', '-days', '30', '-keyout', os.path.join(tmp, 'key.pem'),
                        '-outform', 'DER', '-out', cert], check=True, capture_output=True)
        subprocess.run(['openssl', 'pkcs8', '-topk8', '-nocrypt', '-in', os.path.join(tmp, 'key.pem'),
                        '-outform', 'DER', '-out', key], check=True, capture_output=True)
        with open(key, 'rb') as f:
            seeds.append(bytes([INDEX[5], 0]) + f.read())
        with open(cert, 'rb') as f:
            seeds.append(bytes([INDEX[6], 0]) + f.read())
    # IBE private keys (type 4) and IBE cache elements (type 8) from the
    # seeds of the IBE targets: the key DER as it is, the element after its
    # control octet.
    corpus = os.path.join('corpus')
    keys = sorted(n for n in os.listdir(os.path.join(corpus, 'ibe_keyber_fuzz')) if n.startswith('seed-'))
    for name in keys:
        with open(os.path.join(corpus, 'ibe_keyber_fuzz', name), 'rb') as f:
            der = f.read()
        if len(der) < 1200 and len(keys) - keys.index(name) <= 4:
            seeds.append(bytes([INDEX[4], 0]) + der)
    elements = sorted(n for n in os.listdir(os.path.join(corpus, 'ibe_bf_fuzz')) if n.startswith('seed-ibe_bf_fuzz-element'))
    for name in elements:
        with open(os.path.join(corpus, 'ibe_bf_fuzz', name), 'rb') as f:
            seeds.append(bytes([INDEX[8], 2]) + f.read()[1:])
    # A token line, and a record one byte short of the policy's time.
    seeds.append(bytes([INDEX[3], 0]) + b'alice@example.com:example.com#1:20261215103045:AAAAAAAAAAAAAAAAAAAAAAAAAAA=')
    seeds.append(bytes([INDEX[7], 0]) + bytes(8))
    write('storage_construct_fuzz', seeds)


if __name__ == '__main__':
    os.chdir(os.path.dirname(os.path.abspath(__file__)))
    main()
