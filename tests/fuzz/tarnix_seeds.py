#!/usr/bin/env python3
"""Writes the seed inputs of the secure-file reader fuzz targets into
corpus/tarnix_*_fuzz/: version-1 files (framing lines, then an EnvelopedData
of RFC 2315 section 10 for alice@example.com whose content key is wrapped
with aes128-CBC under the targets' key 22..22 and whose Data content is a
SignedData made by `openssl cms -sign` over a content descriptor and data),
the SignedData alone for the target that envelopes its input itself, and
texts for the line splitter.
Run from anywhere: python3 tests/fuzz/tarnix_seeds.py"""
import os
import subprocess
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
GOLDENS = os.path.join(HERE, '..', 'data', 'identity', 'goldens')
KEK = bytes([0x22] * 16)
WRAP_IV = bytes([0x33] * 16)
AES128 = bytes.fromhex('608648016503040102')
DATA = bytes.fromhex('2a864886f70d010701')
ENVELOPED = bytes.fromhex('2a864886f70d010703')


def tlv(tag, content):
    n = len(content)
    if n < 0x80:
        head = bytes([tag, n])
    else:
        octets = n.to_bytes((n.bit_length() + 7) // 8, 'big')
        head = bytes([tag, 0x80 | len(octets)]) + octets
    return head + content


def enc(key, iv, data):
    return subprocess.run(['openssl', 'enc', '-aes-128-cbc', '-K', key.hex(), '-iv', iv.hex()], input=data,
                          stdout=subprocess.PIPE, check=True).stdout


def envelope(alice, inner):
    import base64
    key = bytes(range(1, 17))
    iv = bytes(16)
    name = tlv(0x30, tlv(0x31, tlv(0x30, tlv(0x06, bytes([0x55, 0x04, 0x29])) +
                                    tlv(0x13, base64.b64encode(alice)))))
    info = tlv(0x30, tlv(0x02, b'\x00') + tlv(0x30, name + tlv(0x02, b'\x01')) +
               tlv(0x30, tlv(0x06, AES128) + tlv(0x04, WRAP_IV)) + tlv(0x04, enc(KEK, WRAP_IV, key)))
    eci = tlv(0x30, tlv(0x06, DATA) + tlv(0x30, tlv(0x06, AES128) + tlv(0x04, iv)) + tlv(0x80, enc(key, iv, inner)))
    return tlv(0x30, tlv(0x06, ENVELOPED) + tlv(0xA0, tlv(0x30, tlv(0x02, b'\x00') + tlv(0x31, info) + eci)))


def write(target, name, data):
    out = os.path.join(HERE, 'corpus', target)
    os.makedirs(out, exist_ok=True)
    with open(os.path.join(out, name), 'wb') as f:
        f.write(data)


def main():
    alice = open(os.path.join(GOLDENS, 'email_v2.der'), 'rb').read()
    with tempfile.TemporaryDirectory() as work:
        def run(*args):
            subprocess.run(['openssl'] + list(args), cwd=work, check=True, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
        run('genpkey', '-algorithm', 'EC', '-pkeyopt', 'ec_paramgen_curve:P-256', '-out', 'k.pem')
        run('req', '-new', '-x509', '-config', '/dev/null', '-key', 'k.pem', '-subj', '/CN=fuzz signer',
            '-days', '3650', '-out', 'c.pem')
        contents = {
            'crlf': b'content-type: text/plain; file-name=a.txt;\r\n\r\nfuzz the secure file\n',
            'lf': b'content-type: application/octet-stream\nfile-name=b;c\n\n' + bytes(range(256)),
            'empty-data': b'content-type: x;\r\n\r\n',
            'no-blank': b'content-type: x\r\ndata without the blank line',
        }
        for name, content in contents.items():
            with open(os.path.join(work, 'in.bin'), 'wb') as f:
                f.write(content)
            run('cms', '-sign', '-nodetach', '-binary', '-outform', 'DER', '-md', 'sha256', '-signer', 'c.pem',
                '-inkey', 'k.pem', '-in', 'in.bin', '-out', 'signed.der')
            signed = open(os.path.join(work, 'signed.der'), 'rb').read()
            env = envelope(alice, signed)
            for framing, prefix in (('v-crlf', b'version: 1\r\n\r\n'), ('v-lf', b'version: 1\n\n'), ('none', b'')):
                for target in ('tarnix_v1_read_fuzz', 'tarnix_generic_fuzz'):
                    write(target, 'seed-%s-%s' % (name, framing), bytes([0x00, 0x30]) + prefix + env)
            write('tarnix_v1_plain_fuzz', 'seed-%s' % name, bytes([0x00, 0x40, 0x01]) + signed)
            write('tarnix_v1_plain_fuzz', 'seed-%s-lf' % name, bytes([0x01, 0x10, 0x03]) + signed)
    texts = {
        'version': b'version: 1\r\n\r\n0\x82',
        'mixed': b'a\rb\nc\r\nd\r\r\n\n  \t e',
        'long': b'x' * 300 + b'\r\n',
    }
    for name, text in texts.items():
        for flags in (0x01, 0x00, 0x09, 0x11):
            write('tarnix_line_splitter_fuzz', 'seed-%s-%02x' % (name, flags), bytes([flags, 0x10, 0x00, 0x05]) + text)


if __name__ == '__main__':
    main()
