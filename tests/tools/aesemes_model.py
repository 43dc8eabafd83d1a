#!/usr/bin/env python3
"""Independent model of AES-EMES (EME* over a whole byte string, with the
optional padding) and its vector file.

Usage:
    python3 tests/tools/aesemes_model.py > tests/data/fpe/aesemes_vectors.txt

Written from the description of the cipher alone.  The EME* transform, the
doubling and the SHA-256 key derivation come from emestar_model.py (same
directory), which checks its AES and SHA-256 building blocks against FIPS
known answers and the openssl command line before anything runs.

Readings this model takes where the description leaves room:
  * The keys are derived with variant 0 (no domain data): AES key = first |K|
    bytes of SHA-256(K || "AESKey"), L and R the first 16 bytes of
    SHA-256(K || "ParameterL") and SHA-256(K || "ParameterR").
  * The message bytes are the value as they stand, bit length 8 * length, so
    s = 0 always; there is no cycle walk (there is no domain).
  * Padding (variant 1, encrypting): 1 to 15 bytes get 16 - length bytes of
    that value; 16 bytes and more get one byte 01.  Decrypting: p = the last
    byte of the result; p outside 1..15 is refused; a 16-byte result needs its
    last p bytes all equal to p; a longer one needs p == 1.
  * Refused with 18: an empty message, fewer than 16 bytes without padding, a
    ciphertext shorter than 16 bytes.

Every case written is decrypted again; the bad-padding cases are ciphertexts
found by decrypting random bytes and keeping those whose padding fails.
Random cases come from random.Random(SEED).
"""

import os
import random
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import emestar_model as eme  # noqa: E402

SEED = 0xAE5E_3E5
BLOCK = 16

ERR_INPUT_LENGTH = 18
ERR_PAD = 21


class Refused(Exception):
    def __init__(self, status):
        super().__init__("status %d" % status)
        self.status = status


def _transform(key, tweak, data, encrypt):
    aes_key, mask_l, mask_r = eme.derive_keys(key, 0, None)
    aes = eme.Aes(aes_key)
    k = 8 * len(data)
    out = eme.eme_star(int.from_bytes(data, "big"), k, aes, mask_l, mask_r, tweak, encrypt)
    return out.to_bytes(len(data), "big")


def encrypt(key, variant, tweak, msg):
    if len(msg) == 0 or (variant == 0 and len(msg) < BLOCK):
        raise Refused(ERR_INPUT_LENGTH)
    if variant == 1:
        pad = BLOCK - len(msg) if len(msg) < BLOCK else 1
        msg = msg + bytes([pad]) * pad
    return _transform(key, tweak, msg, True)


def decrypt(key, variant, tweak, ct):
    if len(ct) < BLOCK:
        raise Refused(ERR_INPUT_LENGTH)
    res = _transform(key, tweak, ct, False)
    if variant == 0:
        return res
    p = res[-1]
    if not 1 <= p <= 15:
        raise Refused(ERR_PAD)
    if len(res) <= BLOCK:
        if any(b != p for b in res[BLOCK - p:BLOCK]):
            raise Refused(ERR_PAD)
    elif p != 1:
        raise Refused(ERR_PAD)
    return res[:-p]


def check_model():
    eme.check_building_blocks()
    key = bytes(range(32))
    # no tweak: the tweak hash is AES(R); a 16-byte message is one block
    ak, ml, mr = eme.derive_keys(key)
    a = eme.Aes(ak)
    m = bytes(range(16))
    t_star = a.enc(mr)
    c = eme.xor(a.enc(eme.xor(a.enc(eme.xor(a.enc(eme.xor(m, ml)), t_star)), t_star)), ml)
    if encrypt(key, 0, b"", m) != c:
        eme.fail("one-block AES-EMES differs from its closed form")
    # the padding examples: 5 bytes -> eleven 0B; 16 bytes -> one 01
    five = b"hello"
    if _transform(key, b"", encrypt(key, 1, b"", five), False) != five + b"\x0b" * 11:
        eme.fail("short padding")
    if _transform(key, b"", encrypt(key, 1, b"", m), False) != m + b"\x01":
        eme.fail("long padding")


def hexor(b):
    return b.hex() if b else "-"


def emit_ok(out, key, variant, tweak, msg):
    ct = encrypt(key, variant, tweak, msg)
    want = len(msg) if variant == 0 else (BLOCK if len(msg) < BLOCK else len(msg) + 1)
    if len(ct) != want:
        eme.fail("ciphertext length")
    if decrypt(key, variant, tweak, ct) != msg:
        eme.fail("decryption did not undo encryption (length %d)" % len(msg))
    out.append(" ".join(["ok", key.hex(), str(variant), hexor(tweak), hexor(msg), ct.hex()]))


def emit_refused_encrypt(out, key, variant, tweak, msg):
    try:
        encrypt(key, variant, tweak, msg)
    except Refused as r:
        assert r.status == ERR_INPUT_LENGTH
        out.append(" ".join(["badlen", key.hex(), str(variant), hexor(tweak), hexor(msg), "-"]))
        return
    eme.fail("expected a refusal")


def emit_refused_decrypt(out, key, variant, tweak, ct):
    try:
        decrypt(key, variant, tweak, ct)
    except Refused as r:
        kind = "badpad" if r.status == ERR_PAD else "badclen"
        out.append(" ".join([kind, key.hex(), str(variant), hexor(tweak), "-", ct.hex()]))
        return
    eme.fail("expected a refusal")


def find_bad_pad(rng, key, tweak, length, test):
    """A random ciphertext of length bytes whose raw decryption satisfies test."""
    for _ in range(20000):
        ct = bytes(rng.randrange(256) for _ in range(length))
        if test(_transform(key, tweak, ct, False)):
            return ct
    eme.fail("no ciphertext found for a bad-padding case")


HEADER = """\
# AES-EMES (EME* over the whole message, AES, keys derived with SHA-256),
# from an independent Python model.
#
# Generated; do not edit by hand.  Regenerate with
#     python3 tests/tools/aesemes_model.py > tests/data/fpe/aesemes_vectors.txt
# The model checks AES and SHA-256 against FIPS known answers and the openssl
# command line, and decrypts every case it writes.
#
# One case per line, fields separated by one space:
#   <kind> <key> <variant> <tweak> <plaintext> <ciphertext>
#   kind        ok      encrypting plaintext gives ciphertext; decrypting
#                       ciphertext gives plaintext
#               badpad  decrypting ciphertext fails with 21 (invalid pad);
#                       plaintext is -
#               badlen  encrypting plaintext fails with 18 (invalid input
#                       length); ciphertext is -
#               badclen decrypting ciphertext fails with 18; plaintext is -
#   key         AES key, hex (16, 24 or 32 bytes)
#   variant     0 (no padding) or 1 (padding)
#   tweak       32 hex digits, or - for none
#   plaintext   message, hex; - for the empty message
#   ciphertext  hex: the plaintext's length with variant 0; with variant 1,
#               16 bytes for a message shorter than 16, else one byte more
# Lengths sit around every padding boundary (1..17 bytes) and around the
# block structure: 31-33, 47-49, 255-257, 2047-2049 (128 blocks), 2063-2065
# (129 blocks: the first mask renewal), 4111-4113 (257 blocks: two renewals);
# at the end, transformed lengths 512-513 and 527-529 (32 and 33 blocks).
"""


def generate():
    rng = random.Random(SEED)
    keys = [bytes(rng.randrange(256) for _ in range(n)) for n in (16, 24, 32)]
    tweak = bytes(rng.randrange(256) for _ in range(16))
    tweaks = [b"", tweak]
    out = []

    def msg(n):
        return bytes(rng.randrange(256) for _ in range(n))

    case = 0
    around = [31, 32, 33, 47, 48, 49, 255, 256, 257, 1000, 2047, 2048, 2049,
              2062, 2063, 2064, 2065, 4111, 4112, 4113]
    out.append("# variant 1 (padding): every short length, then the block boundaries")
    for n in list(range(1, 18)) + around:
        for tw in tweaks if n < 300 else [tweaks[case % 2]]:
            emit_ok(out, keys[case % 3], 1, tw, msg(n))
            case += 1
    out.append("# variant 0 (no padding)")
    for n in [16, 17, 18] + around:
        for tw in tweaks if n < 300 else [tweaks[case % 2]]:
            emit_ok(out, keys[case % 3], 0, tw, msg(n))
            case += 1
    out.append("# all-zero messages (leading zero bytes kept)")
    for variant in (0, 1):
        for n in (16, 17, 40):
            emit_ok(out, keys[2], variant, b"", bytes(n))
    out.append("# one message under the tweaks none, 00..00, 00..01 and each key")
    m = msg(40)
    for key in keys:
        for tw in (b"", bytes(16), bytes(15) + b"\x01"):
            emit_ok(out, key, 0, tw, m)
            emit_ok(out, key, 1, tw, m)
    out.append("# one ciphertext byte changed: the whole message changes")
    base = encrypt(keys[0], 0, tweak, m)
    for pos in (0, 20, 39):
        ct = bytearray(base)
        ct[pos] ^= 0x01
        dec = decrypt(keys[0], 0, tweak, bytes(ct))
        if any(dec[j:j + 16] == m[j:j + 16] for j in range(0, len(m) - 15, 8)):
            eme.fail("a changed ciphertext left part of the message intact")
        out.append(" ".join(["ok", keys[0].hex(), "0", tweak.hex(), dec.hex(), bytes(ct).hex()]))
    out.append("# refused messages")
    emit_refused_encrypt(out, keys[0], 0, b"", msg(15))
    emit_refused_encrypt(out, keys[1], 0, tweak, msg(1))
    emit_refused_encrypt(out, keys[2], 0, b"", b"")
    emit_refused_encrypt(out, keys[0], 1, tweak, b"")
    emit_refused_decrypt(out, keys[0], 1, b"", msg(15))
    emit_refused_decrypt(out, keys[1], 0, tweak, msg(15))
    emit_refused_decrypt(out, keys[2], 1, tweak, msg(1))
    out.append("# padding that does not check out (variant 1 decryption)")
    for i, (length, test) in enumerate([
            (16, lambda r: r[-1] == 0),                       # p = 0
            (16, lambda r: r[-1] == 16),                      # p = 16
            (16, lambda r: r[-1] > 0x80),                     # p far out
            (16, lambda r: 2 <= r[-1] <= 15 and r[16 - r[-1]] != r[-1]),
            (16, lambda r: 3 <= r[-1] <= 15 and r[16 - r[-1]] == r[-1]
             and r[14] != r[-1]),                             # only the first pad byte right
            (17, lambda r: r[-1] == 2),
            (17, lambda r: r[-1] == 0),
            (33, lambda r: r[-1] == 15),
            (2049, lambda r: r[-1] == 0x0B),
    ]):
        tw = tweaks[i % 2]
        key = keys[i % 3]
        emit_refused_decrypt(out, key, 1, tw, find_bad_pad(rng, key, tw, length, test))
    # Around 32 full blocks, added after everything above so that the random
    # draws of the earlier cases stay as they were.  Transformed lengths
    # (the padding adds one byte): 512 (32 blocks), 513, 527 (32 blocks and
    # 15 bytes), 528 (33 blocks), 529.
    out.append("# around 32 blocks")
    for n in (511, 512, 513, 526, 527, 528):
        for variant in (0, 1):
            if variant == 0 and n == 511:
                continue
            emit_ok(out, keys[case % 3], variant, tweaks[(case // 2) % 2], msg(n))
            case += 1
    emit_ok(out, keys[case % 3], 0, tweaks[case % 2], msg(529))
    return out


def main():
    check_model()
    lines = generate()
    sys.stdout.write(HEADER)
    sys.stdout.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
