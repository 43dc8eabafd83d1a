#!/usr/bin/env python3
"""Golden DER files of identity encodings, made by `openssl asn1parse
-genconf` from the configuration files in tests/data/identity/goldens.

Usage:
    python3 tests/tools/make_identity_goldens.py           writes every <name>.der beside its <name>.cnf
    python3 tests/tools/make_identity_goldens.py --check   makes them afresh and compares byte for byte

The configurations name the library's own object identifiers by
placeholders filled from qbr-core/providers/der/oids.h, the one header that
defines the organisation's arc:
    {ARC}            the arc itself (kArc)
    {SCHEMA_EMAIL}   kSchemaEmail
    {SCHEMA_APPID}   kSchemaAppId
OpenSSL writes no zero-padded INTEGER; a configuration writes one as a
primitive [APPLICATION 30] element (IMPLICIT:30A), whose tag octet 0x5E this
script turns into the INTEGER tag 0x02 (lengths are unchanged).  Elements
are found by walking the DER, into SEQUENCEs and into OCTET STRINGs whose
content is one SEQUENCE.
"""

import os
import re
import subprocess
import sys
import tempfile

ROOT = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
OIDS = os.path.join(ROOT, "qbr-core", "providers", "der", "oids.h")
GOLDENS = os.path.join(ROOT, "tests", "data", "identity", "goldens")


def dotted(octets):
    """The dotted form of OBJECT IDENTIFIER content octets (X.690 8.19)."""
    arcs, value = [], 0
    for octet in octets:
        value = (value << 7) | (octet & 0x7F)
        if not octet & 0x80:
            arcs.append(value)
            value = 0
    first = min(arcs[0] // 40, 2)
    return ".".join(str(a) for a in [first, arcs[0] - 40 * first] + arcs[1:])


def arc_names():
    text = open(OIDS, encoding="utf-8").read()
    arc = re.search(r"kArc\s*=\s*\{([^}]*)\}", text).group(1)
    arc = dotted([int(x, 0) for x in arc.split(",")])

    def under(name):
        parts = re.search(name + r"\s*=\s*underArc<([^>]*)>", text).group(1)
        return arc + "." + ".".join(p.strip() for p in parts.split(","))

    return {"{ARC}": arc, "{SCHEMA_EMAIL}": under("kSchemaEmail"), "{SCHEMA_APPID}": under("kSchemaAppId")}


def header(der, at):
    tag = der[at]
    first = der[at + 1]
    if first < 0x80:
        return tag, 2, first
    n = first & 0x7F
    return tag, 2 + n, int.from_bytes(der[at + 2:at + 2 + n], "big")


def retag(der, start=0, end=None):
    end = len(der) if end is None else end
    at = start
    while at < end:
        tag, head, length = header(der, at)
        content = at + head
        if tag == 0x5E:
            der[at] = 0x02
        elif tag == 0x30:
            retag(der, content, content + length)
        elif tag == 0x04 and length > 0 and der[content] == 0x30:
            inner_tag, inner_head, inner_length = header(der, content)
            if inner_head + inner_length == length:
                retag(der, content, content + length)
        at = content + length
    return der


def make(name, names):
    config = open(os.path.join(GOLDENS, name + ".cnf"), encoding="utf-8").read()
    for key, value in names.items():
        config = config.replace(key, value)
    with tempfile.TemporaryDirectory() as scratch:
        cnf = os.path.join(scratch, "in.cnf")
        out = os.path.join(scratch, "out.der")
        with open(cnf, "w", encoding="utf-8") as f:
            f.write(config)
        subprocess.run(["openssl", "asn1parse", "-genconf", cnf, "-out", out, "-noout"], check=True,
                       stdout=subprocess.DEVNULL)
        return bytes(retag(bytearray(open(out, "rb").read())))


def main():
    check = "--check" in sys.argv[1:]
    names = arc_names()
    failed = False
    for cnf in sorted(f for f in os.listdir(GOLDENS) if f.endswith(".cnf")):
        name = cnf[:-4]
        der = make(name, names)
        path = os.path.join(GOLDENS, name + ".der")
        if check:
            if not os.path.exists(path) or open(path, "rb").read() != der:
                print("differs: " + path)
                failed = True
        else:
            with open(path, "wb") as f:
                f.write(der)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
