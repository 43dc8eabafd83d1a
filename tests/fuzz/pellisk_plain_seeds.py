#!/usr/bin/env python3
"""Writes the seed inputs of pellisk_plain_fuzz into corpus/pellisk_plain_fuzz/:
SignedData messages made by `openssl cms -sign` over a mail's content
descriptor lines and data (the target envelopes and frames them itself),
each behind the target's two split octets and its framing octet.
Run from anywhere: python3 tests/fuzz/pellisk_plain_seeds.py"""
import os
import subprocess
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))


def main():
    out = os.path.join(HERE, 'corpus', 'pellisk_plain_fuzz')
    os.makedirs(out, exist_ok=True)
    with tempfile.TemporaryDirectory() as work:
        def run(*args):
            subprocess.run(['openssl'] + list(args), cwd=work, check=True, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
        run('genpkey', '-algorithm', 'EC', '-pkeyopt', 'ec_paramgen_curve:P-256', '-out', 'k.pem')
        run('req', '-new', '-x509', '-config', '/dev/null', '-key', 'k.pem', '-subj', '/CN=fuzz signer',
            '-days', '3650', '-out', 'c.pem')
        contents = {
            'two-lines': b'content-type: text/plain\r\ncontent-length: 19\r\n\r\nfuzz the secure mail',
            'lf': b'content-type: text/plain\ncontent-length: 256\n\n' + bytes(range(256)),
            'empty-data': b'content-type: text/plain\r\n\r\n',
            'no-blank': b'content-type: text/plain\r\ndata without the blank line',
            'long': b'content-type: text/plain\r\n\r\n' + b'0123456789abcdef' * 200,
        }
        # split octets, framing octet (bit 0 LF, bit 1 width 76, bit 2 header, bit 3 generic)
        framings = {'': (0x00, 0x40, 0x08), '-lf76': (0x01, 0x10, 0x03), '-header': (0x00, 0x90, 0x0C)}
        for name, content in contents.items():
            with open(os.path.join(work, 'in.bin'), 'wb') as f:
                f.write(content)
            run('cms', '-sign', '-nodetach', '-binary', '-outform', 'DER', '-md', 'sha256', '-signer', 'c.pem',
                '-inkey', 'k.pem', '-in', 'in.bin', '-out', 'signed.der')
            signed = open(os.path.join(work, 'signed.der'), 'rb').read()
            for suffix, head in framings.items():
                with open(os.path.join(out, 'seed-%s%s' % (name, suffix)), 'wb') as f:
                    f.write(bytes(head) + signed)


if __name__ == '__main__':
    main()
