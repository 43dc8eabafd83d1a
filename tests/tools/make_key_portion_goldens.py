#!/usr/bin/env python3
"""Golden DER files of key portions and of the identities they carry, made
by `openssl asn1parse -genconf` from the configuration files in
tests/data/ibe_server.

Usage:
    python3 tests/tools/make_key_portion_goldens.py           writes every <name>.der beside its <name>.cnf
    python3 tests/tools/make_key_portion_goldens.py --check   makes them afresh and compares byte for byte

The configurations name the library's own object identifiers by
placeholders filled from qbr-core/providers/der/oids.h, the one header that
defines the organisation's arc: {SCHEMA_EMAIL}, {SCHEMA_APPID}, {IBE_BB},
{IBE_BBX}, {KEYFMT_BF}, {KEYFMT_BB1}, {KEYFMT_BBX}.
"""

import os
import re
import subprocess
import sys
import tempfile

ROOT = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
OIDS = os.path.join(ROOT, "qbr-core", "providers", "der", "oids.h")
GOLDENS = os.path.join(ROOT, "tests", "data", "ibe_server")

PLACEHOLDERS = {
    "{SCHEMA_EMAIL}": "kSchemaEmail",
    "{SCHEMA_APPID}": "kSchemaAppId",
    "{IBE_BB}": "kIbeBb",
    "{IBE_BBX}": "kIbeBbx",
    "{KEYFMT_BF}": "kIbeKeyFormatBfShort",
    "{KEYFMT_BB1}": "kIbeKeyFormatBb",
    "{KEYFMT_BBX}": "kIbeKeyFormatBbx",
}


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


def names():
    text = open(OIDS, encoding="utf-8").read()
    arc = dotted([int(x, 0) for x in re.search(r"kArc\s*=\s*\{([^}]*)\}", text).group(1).split(",")])
    table = {}
    for placeholder, constant in PLACEHOLDERS.items():
        parts = re.search(constant + r"\s*=\s*underArc<([^>]*)>", text).group(1)
        table[placeholder] = arc + "." + ".".join(p.strip() for p in parts.split(","))
    return table


def make(cnf, table):
    text = open(cnf, encoding="utf-8").read()
    for placeholder, value in table.items():
        text = text.replace(placeholder, value)
    with tempfile.TemporaryDirectory() as work:
        config = os.path.join(work, "in.cnf")
        out = os.path.join(work, "out.der")
        with open(config, "w", encoding="utf-8") as handle:
            handle.write(text)
        subprocess.run(["openssl", "asn1parse", "-genconf", config, "-out", out, "-noout"], check=True,
                       stdout=subprocess.DEVNULL)
        return open(out, "rb").read()


def main():
    check = "--check" in sys.argv[1:]
    table = names()
    failed = 0
    for name in sorted(os.listdir(GOLDENS)):
        if not name.endswith(".cnf"):
            continue
        der = make(os.path.join(GOLDENS, name), table)
        target = os.path.join(GOLDENS, name[:-4] + ".der")
        if check:
            if not os.path.exists(target) or open(target, "rb").read() != der:
                print("differs: " + target)
                failed += 1
        else:
            with open(target, "wb") as handle:
                handle.write(der)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
