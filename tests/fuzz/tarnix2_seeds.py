#!/usr/bin/env python3
"""Seeds of the version-2 reader fuzz targets:
corpus/tarnix2_read_fuzz/: two split octets, then a file's insecure header
(well formed, lower case, CR LF, declaration, not XML) and a few bytes of
DER after it; corpus/tarnix2_plain_fuzz/: two split octets, then a
plaintext: a secure header (with and without time stamp, attributes, a
version that is no number, CR LF lines) and data.

Run from anywhere: python3 tests/fuzz/tarnix2_seeds.py"""
import os

HERE = os.path.dirname(os.path.abspath(__file__))

GOOD = (b"<TarnixAttributes>\n <Version>2</Version>\n <CompatibleVersion>2</CompatibleVersion>\n"
        b" <DataID>0123456789ABCDEF0123456789ABCDEF</DataID>\n</TarnixAttributes>\n\n")
HEADERS = {
    "good": GOOD,
    "attributes": b"<TarnixAttributes>\n <UserAttributes>\n  <A>x &amp; y</A>\n </UserAttributes>\n"
                  b" <DataID>D</DataID>\n</TarnixAttributes>\n\n",
    "lower": b"<tarnixattributes>\n<Version>2</Version>\n</tarnixattributes>\n\n",
    "crlf": b"<TarnixAttributes>\r\n<Version>2</Version>\r\n</TarnixAttributes>\r\n\r\n",
    "declaration": b"<?xml version=\"1.0\"?>\n<TarnixAttributes/>\n\n",
    "not-xml": b"<TarnixAttributes>\n<a></b>\n\n",
    "version-text": b"<TarnixAttributes>\n<Version>two</Version>\n</TarnixAttributes>\n\n",
}
SECURE = {
    "good": GOOD[:-22] + b" <Timestamp>20261216010203Z</Timestamp>\n</TarnixAttributes>\n\n" + b"payload",
    "names": b"<TarnixAttributes>\n <Subject>&lt;q&gt;</Subject>\n <FileName>f.txt</FileName>\n"
             b" <ContentType>text/plain</ContentType>\n <CharacterSet>utf-8</CharacterSet>\n"
             b"</TarnixAttributes>\n\ndata\n\nmore",
    "short-time": b"<TarnixAttributes>\n<Timestamp>2026</Timestamp>\n</TarnixAttributes>\n\nx",
    "crlf": b"<TarnixAttributes>\r\n</TarnixAttributes>\r\n\r\nx",
    "no-end": b"<TarnixAttributes>\n</TarnixAttributes>\n",
}


def write(target, name, data):
    out = os.path.join(HERE, "corpus", target)
    os.makedirs(out, exist_ok=True)
    with open(os.path.join(out, "seed-" + name), "wb") as f:
        f.write(data)


def main():
    der = bytes([0x30, 0x82, 0x01, 0x00, 0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x03])
    for name, header in HEADERS.items():
        write("tarnix2_read_fuzz", name, bytes([0, 7]) + header + der)
    for name, plain in SECURE.items():
        write("tarnix2_plain_fuzz", name, bytes([0, 40]) + plain)


if __name__ == "__main__":
    main()
