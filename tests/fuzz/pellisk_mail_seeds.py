#!/usr/bin/env python3
"""Writes the seed corpus of pellisk_mail_fuzz: secure-mail texts built from
the form alone (armour lines, policy header lines, a DER SEQUENCE in Base64
lines of the chosen width, indentation and newline), each led by the two
octets that cut it into three calls."""
import base64
import hashlib
import os
import sys

AB = b"-----BEGIN CORVANE MESSAGE BLOCK V1-----"
SB = b"-----BEGIN CORVANE SECURE BLOCK V1-----"
SE = b"-----END CORVANE SECURE BLOCK V1-----"
AE = b"-----END CORVANE MESSAGE BLOCK V1-----"


def der(total):
    """A SEQUENCE of exactly total octets (X.690 8.1.3)."""
    for octets in range(0, 5):
        content = total - 2 - octets
        if octets == 0 and content < 128:
            return bytes([0x30, content]) + bytes(range(content))
        if octets and 128 <= content < 256 ** octets:
            return (bytes([0x30, 0x80 | octets]) + content.to_bytes(octets, "big")
                    + bytes(i % 251 for i in range(content)))
    raise ValueError(total)


def mail(total, width=64, nl=b"\r\n", indent=0, header=b"", before=b"", after=b""):
    chars = base64.b64encode(der(total))
    body = b"".join(b" " * indent + chars[i:i + width] + nl for i in range(0, len(chars), width))
    head = header + nl if header else b""
    return before + AB + nl + head + SB + nl + body + SE + nl + AE + nl + after


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "corpus",
                                                               "pellisk_mail_fuzz")
    os.makedirs(out, exist_ok=True)
    seeds = [
        bytes([0x40, 0xC0]) + mail(100),
        bytes([0x10, 0x11]) + mail(96, nl=b"\n"),
        bytes([0x80, 0xFF]) + mail(97, nl=b"\r"),
        bytes([0x00, 0x7F]) + mail(300, width=76, indent=2, header=b"X-Notice: read me"),
        bytes([0x33, 0x99]) + mail(20, before=b"\r\n \t\n", after=b"trailing\n"),
        bytes([0x20, 0x21]) + mail(200, width=8),
        bytes([0x50, 0xA0]) + mail(150)[:-1],
        bytes([0x01, 0x02]) + b"Hello\n" + mail(40),
        bytes([0x70, 0x90]) + mail(100).replace(SE + b"\r\n", SE + b"\r\n\r\n"),
    ]
    for seed in seeds:
        name = "seed-" + hashlib.sha1(seed).hexdigest()[:16]
        with open(os.path.join(out, name), "wb") as handle:
            handle.write(seed)


if __name__ == "__main__":
    main()
