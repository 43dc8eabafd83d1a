#!/usr/bin/env python3
"""Writes the seed corpus of ibe_bf_fuzz from the model's q65537 values
(tests/data/tate/bf_params.txt, bf_encrypt.txt): portable cache elements
(without a table, and with the doubling table of P computed here), a
ciphertext of the model and a damaged one, and parameter sets in each point
form."""
import os
import sys

P_ = 0x180017
Q_ = 0x10001
PX, PY = 0x0CB19A, 0x04C282
QX, QY = 0x02233F, 0x0DFDC0
T = 3
CIPHERTEXT = bytes.fromhex(
    "1703d04154a0772eb4f7018782105059904c27e51f223807cd1128b61c90a511e469158bdf")


def num(v, width):
    return v.to_bytes(width, "big")


def double(x, y):
    lam = (3 * x * x) * pow(2 * y, -1, P_) % P_
    x3 = (lam * lam - 2 * x) % P_
    return x3, (lam * (x - x3) - y) % P_


def element(with_table):
    points = []
    if with_table:
        x, y = PX, PY
        for _ in range(P_.bit_length() + 1):
            points.append((x, y))
            x, y = double(x, y)
    body = num(P_, T) + num(Q_, 3)
    for v in (PX, PY, QX, QY):
        body += num(v, T)
    for x, y in points:
        body += num(x, T) + num(y, T)
    return b"\x0b\xf1" + num(T, 4) + num(3, 4) + num(len(points), 4) + body


def coord(b):
    return bytes([len(b)]) + b


def main(out):
    os.makedirs(out, exist_ok=True)
    seeds = {
        "element-no-table": b"\x00" + element(False),
        "element-table": b"\x00" + element(True),
        "ciphertext": b"\x01" + CIPHERTEXT,
        "ciphertext-damaged": b"\x01" + CIPHERTEXT[:5] + bytes([CIPHERTEXT[5] ^ 1]) + CIPHERTEXT[6:],
        "params-xy": b"\x02" + b"".join(coord(num(v, T)) for v in (PX, PY, QX, QY)) + b"\x01",
        "params-compressed": b"\x02" + coord(b"\x02" + num(PX, T)) + b"\xff" + coord(b"\x02" + num(QX, T)) +
        b"\xff" + b"\x00",
        "params-y-alone": b"\x02" + b"\xff" + coord(num(PY, T)) + b"\xff" + coord(num(QY, T)) + b"\x00",
    }
    for name, data in seeds.items():
        with open(os.path.join(out, "seed-ibe_bf_fuzz-" + name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "corpus", "ibe_bf_fuzz"))
