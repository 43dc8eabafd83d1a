#!/usr/bin/env python3
"""Writes the seed inputs of the ECDSA fuzz targets into
corpus/ecdsa_signature_fuzz/ and corpus/ecdsa_key_fuzz/ from
tests/data/ecdsa/rfc6979_a2.txt.  Run from anywhere: python3 tests/fuzz/ecdsa_seeds.py"""
import os

HERE = os.path.dirname(os.path.abspath(__file__))
DATA = os.path.join(HERE, '..', 'data', 'ecdsa', 'rfc6979_a2.txt')
SIZES = {'1024': 0, '2048': 1, '3072': 2}
LENGTHS = {'1024': 24, '2048': 28, '3072': 32}
NAMED = {'1024': '06082A8648CE3D030101', '2048': '06052B81040021', '3072': '06082A8648CE3D030107'}
BOUND = {'1024': '301906082A8648CE3D030101300D300B06072A8648CE3D04010500',
         '2048': '301706052B81040021300E300C06082A8648CE3D0403010500',
         '3072': '301A06082A8648CE3D030107300E300C06082A8648CE3D0403020500'}
SIGOID = {'1024': '06072A8648CE3D0401', '2048': '06082A8648CE3D040301', '3072': '06082A8648CE3D040302'}


def tlv(tag, body):
    assert len(body) < 0x80
    return bytes([tag, len(body)]) + body


def integer(value):
    if value[0] & 0x80:
        value = b'\0' + value
    return tlv(0x02, value)


def write(target, seeds):
    out = os.path.join(HERE, 'corpus', target)
    os.makedirs(out, exist_ok=True)
    for i, s in enumerate(seeds):
        with open(os.path.join(out, 'seed-%s-%02d' % (target, i)), 'wb') as f:
            f.write(s)


def main():
    keys, sigs = [], []
    with open(DATA, encoding='utf-8') as f:
        for line in f:
            r = line.split()
            if not r or r[0].startswith('#'):
                continue
            if r[0] == 'key':
                keys.append(r)
            elif r[2] == 'sha256' and r[3] == 'sample':
                sigs.append(r)
    signature = []
    for r in sigs:
        v = LENGTHS[r[1]]
        rr, ss = bytes.fromhex(r[5]), bytes.fromhex(r[6])
        signature.append(bytes([SIZES[r[1]]]) + tlv(0x30, integer(rr) + integer(ss)))
        signature.append(bytes([SIZES[r[1]] | 4]) + rr.rjust(v, b'\0') + ss.rjust(v, b'\0'))
        signature.append(bytes([SIZES[r[1]]]) + tlv(0x30, tlv(0x02, b'\0' + rr) + tlv(0x02, b'\0\0' + ss)))
    write('ecdsa_signature_fuzz', signature)
    key = []
    for r in keys:
        size, d, x, y = r[1], bytes.fromhex(r[2]), bytes.fromhex(r[3]), bytes.fromhex(r[4])
        v = LENGTHS[size]
        point = b'\x04' + x + y
        spki = tlv(0x30, tlv(0x30, bytes.fromhex('06072A8648CE3D0201' + NAMED[size])) + tlv(0x03, b'\0' + point))
        key.append(spki)
        key.append(tlv(0x30, tlv(0x30, bytes.fromhex('06072A8648CE3D0202' + BOUND[size])) +
                       tlv(0x03, b'\0' + tlv(0x04, point))))
        ecpk = tlv(0x30, bytes.fromhex('020101') + tlv(0x04, d.rjust(v, b'\0')))
        key.append(tlv(0x30, bytes.fromhex('020100') + tlv(0x30, bytes.fromhex(SIGOID[size] + BOUND[size])) +
                       tlv(0x04, ecpk)))
    write('ecdsa_key_fuzz', key)


if __name__ == '__main__':
    main()
