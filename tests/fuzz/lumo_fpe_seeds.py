#!/usr/bin/env python3
"""Writes the seed corpora of lumo_fpe_options_fuzz, lumo_fpe_date_fuzz and
lumo_fpe_packed_fuzz from the case tables of tests/data/lumo_fpe: a sample
of the option rows (format octet, then the options), the date texts and
records, and the packed and text conversions."""
import os
import struct
import sys

FORMATS = ["", "lettersnumbers", "specifiedformat", "number", "cc", "ssn", "date",
           "specifiedchars", "packed", "integer", "custom", "specifiedio"]


def rows(root, name):
    with open(os.path.join(root, "tests", "data", "lumo_fpe", name)) as f:
        for line in f:
            fields = line.split()
            if fields and not fields[0].startswith("#"):
                yield fields


def write(root, target, seeds):
    directory = os.path.join(root, "tests", "fuzz", "corpus", target)
    os.makedirs(directory, exist_ok=True)
    for old in os.listdir(directory):
        if old.startswith("seed-"):
            os.remove(os.path.join(directory, old))
    for name, data in seeds.items():
        with open(os.path.join(directory, "seed-" + name), "wb") as f:
            f.write(data)


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "..")
    options = {}
    for n, fields in enumerate(rows(root, "options.txt")):
        name = fields[1].lower()
        number = FORMATS.index(name) if name in FORMATS else 0
        text = "" if fields[2] == "-" else fields[2]
        # Seeds are named by format number and table row.
        options["format%02d-%03d" % (number, n)] = bytes([number]) + text.encode()
    keep = sorted(options)[::3]  # about a third of the table keeps the corpus small
    write(root, "lumo_fpe_options_fuzz", {k: options[k] for k in keep})

    dates = {}
    for n, fields in enumerate(rows(root, "dates_packed.txt")):
        if fields[0] == "date":
            text = "" if fields[1] == "<empty>" else fields[1]
            dates["text-%d" % n] = b"\x00" + text.encode()
        elif fields[0] == "dateout":
            values = [int(v) for v in fields[1].split(",")]
            dates["record-%d" % n] = b"\x01" + struct.pack("<9i", *values)
    write(root, "lumo_fpe_date_fuzz", dates)

    packed = {}
    signs = {"-1": 0, "0": 1, "1": 2}
    for n, fields in enumerate(rows(root, "dates_packed.txt")):
        if fields[0] == "p2s":
            digits = int(fields[2])
            data = bytes.fromhex(fields[1])
            even = 2 if digits == 2 * len(data) - 2 else 0
            packed["p2s-%d" % n] = bytes([even]) + data
        elif fields[0] == "s2p":
            text = "" if fields[1] == "<empty>" else fields[1]
            control = 1 | signs[fields[2]] << 2 | (1 << 4)
            packed["s2p-%d" % n] = bytes([control]) + text.encode()
    write(root, "lumo_fpe_packed_fuzz", packed)


if __name__ == "__main__":
    main()
