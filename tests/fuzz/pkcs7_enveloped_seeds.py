#!/usr/bin/env python3
"""Writes the seed inputs of pkcs7_enveloped_fuzz into
corpus/pkcs7_enveloped_fuzz/: EnvelopedData messages (RFC 2315 section 10)
whose recipient info names alice@example.com (the golden e-mail identity)
and wraps the content key with aes128-CBC under the target's key 22..22, the
content encrypted by `openssl enc` with AES-128/256-CBC and des-ede3-cbc;
one with a second recipient of another identity, one with an RSA recipient.
Each input starts with two split octets.
Run from anywhere: python3 tests/fuzz/pkcs7_enveloped_seeds.py"""
import base64
import os
import subprocess

HERE = os.path.dirname(os.path.abspath(__file__))
GOLDENS = os.path.join(HERE, '..', 'data', 'identity', 'goldens')
OUT = os.path.join(HERE, 'corpus', 'pkcs7_enveloped_fuzz')

KEK = bytes([0x22] * 16)
WRAP_IV = bytes([0x33] * 16)


def tlv(tag, content):
    n = len(content)
    if n < 0x80:
        head = bytes([tag, n])
    else:
        octets = n.to_bytes((n.bit_length() + 7) // 8, 'big')
        head = bytes([tag, 0x80 | len(octets)]) + octets
    return head + content


def enc(cipher, key, iv, data):
    return subprocess.run(['openssl', 'enc', '-' + cipher, '-K', key.hex(), '-iv', iv.hex()], input=data,
                          stdout=subprocess.PIPE, check=True).stdout


AES128 = bytes.fromhex('608648016503040102')
AES256 = bytes.fromhex('60864801650304012a')
DES3 = bytes.fromhex('2a864886f70d0307')
RSA = bytes.fromhex('2a864886f70d010101')


def recipient(identity, alg_oid, wrapped, params):
    name = tlv(0x30, tlv(0x31, tlv(0x30, tlv(0x06, bytes([0x55, 0x04, 0x29])) +
                                    tlv(0x13, base64.b64encode(identity)))))
    issuer_serial = tlv(0x30, name + tlv(0x02, b'\x01'))
    alg = tlv(0x30, tlv(0x06, alg_oid) + params)
    return tlv(0x30, tlv(0x02, b'\x00') + issuer_serial + alg + tlv(0x04, wrapped))


def message(cipher, oid, key, iv, payload, infos):
    ciphertext = enc(cipher, key, iv, payload)
    eci = tlv(0x30, tlv(0x06, bytes.fromhex('2a864886f70d010701')) + tlv(0x30, tlv(0x06, oid) + tlv(0x04, iv)) +
              tlv(0x80, ciphertext))
    body = tlv(0x30, tlv(0x02, b'\x00') + tlv(0x31, b''.join(sorted(infos))) + eci)
    return tlv(0x30, tlv(0x06, bytes.fromhex('2a864886f70d010703')) + tlv(0xA0, body))


def main():
    alice = open(os.path.join(GOLDENS, 'email_v2.der'), 'rb').read()
    other = open(os.path.join(GOLDENS, 'app_serial0.der'), 'rb').read()
    os.makedirs(OUT, exist_ok=True)
    seeds = {}
    for name, cipher, oid, size in (('aes128', 'aes-128-cbc', AES128, 16), ('aes256', 'aes-256-cbc', AES256, 32),
                                    ('des3', 'des-ede3-cbc', DES3, 24)):
        key = bytes(range(1, size + 1))
        iv = bytes(range(16 if cipher != 'des-ede3-cbc' else 8))
        wrapped = enc('aes-128-cbc', KEK, WRAP_IV, key)
        info = recipient(alice, AES128, wrapped, tlv(0x04, WRAP_IV))
        seeds['seed-' + name] = message(cipher, oid, key, iv, b'fuzz the envelope ' * 5, [info])
        if name == 'aes128':
            extra = recipient(other, AES128, wrapped, tlv(0x04, WRAP_IV))
            seeds['seed-two-recipients'] = message(cipher, oid, key, iv, b'x' * 33, [info, extra])
            rsa = recipient(alice, RSA, bytes(64), b'\x05\x00')
            seeds['seed-rsa'] = message(cipher, oid, key, iv, b'y', [rsa])
    for name, data in seeds.items():
        with open(os.path.join(OUT, name), 'wb') as f:
            f.write(bytes([0x00, 0x40]) + data)


if __name__ == '__main__':
    main()
