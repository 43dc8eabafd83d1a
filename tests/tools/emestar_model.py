#!/usr/bin/env python3
"""Independent model of the FPE-long cipher (EME* over a packed value) and
its vector file.

Usage:
    python3 tests/tools/emestar_model.py > tests/data/fpe/fpelong_vectors.txt
    python3 tests/tools/emestar_model.py trace <key> <variant> <tweak|-> <radix> <text>
        prints the derived keys and every pass of one encryption (stderr-free,
        for debugging the C++ against this model)

Written from the description of the cipher alone.  AES comes from the
`cryptography` package as single-block ECB (both directions) and SHA-256 from
hashlib; everything else (key derivation, doubling, padding of a partial
block, the EME* layers with the mask renewal every 128 blocks, the cycle walk,
the single-range ASCII packing) is written out below.

Readings this model takes where the description leaves room (the most literal
one each time):
  * Doubling reads a block as a big-endian 128-bit number: shift left one bit,
    XOR 0x87 into byte 15 when bit 7 of byte 0 fell out.
  * The first-layer masks start at L itself: L_1 = L, L_i = 2*L_(i-1).
  * CCC_1 uses the MC of the global middle step (E(MP), or E(E(MP)) when there
    is a partial block); the renewals every 128 blocks use their own MP_i/MC_i
    and leave that MC alone.
  * Partial block with s != 0: the pad bit 2^(s-1) is OR-ed into the last data
    byte (its low s bits are zero after the shift); for CC_N the bits below
    the pad bit are cleared and the pad bit set, whatever C_N held there.
  * With s != 0 and r == 0 the last 16 bytes are the partial block (r = 16).
  * Variant 1 domain data D = 00 || u32be(len(dom)) || dom, dom = the domain's
    big-endian octets without leading zero bytes.
  * Derived AES key = first |K| bytes of SHA-256(K || "AESKey" || D);
    L = first 16 of SHA-256(K || "ParameterL" || D); R likewise "ParameterR".
  * Tweak hash: empty T: T* = AES_enc(R); 16-byte T: R' = 2R,
    T* = AES_enc(T xor R') xor R' -- always the encrypting AES, also when
    decrypting.
  * Cycle walk: repeat the pass while value > domain (domain is the largest
    value, inclusive), in both directions.

Before writing anything the script checks AES (FIPS-197 appendix C) and
SHA-256 (FIPS 180-2 "abc") known answers, compares one AES block and one
SHA-256 with the `openssl` command line when it is installed, and checks that
every case it emits decrypts back.  Random cases come from random.Random(SEED).
aesemes_model.py imports the transform and key derivation from here.
"""

import hashlib
import math
import random
import shutil
import subprocess
import sys

from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

SEED = 0xE3E5_2026
MIN_BITS = 128
MAX_BITS = 131072
BLOCK = 16
RENEW = 128          # the middle layer renews its mask every 128 blocks


class Aes:
    """AES on single 16-byte blocks, both directions (ECB, one block a call)."""

    def __init__(self, key):
        if len(key) not in (16, 24, 32):
            raise ValueError("AES key must be 16, 24 or 32 bytes")
        c = Cipher(algorithms.AES(bytes(key)), modes.ECB())
        self._enc = c.encryptor()
        self._dec = c.decryptor()
        self.calls = 0

    def enc(self, block):
        assert len(block) == BLOCK
        self.calls += 1
        return self._enc.update(bytes(block))

    def dec(self, block):
        assert len(block) == BLOCK
        self.calls += 1
        return self._dec.update(bytes(block))


def xor(a, b):
    assert len(a) == len(b)
    return bytes(x ^ y for x, y in zip(a, b))


def double(block):
    """2*Y: big-endian shift left by one; 0x87 into the last byte on carry."""
    v = int.from_bytes(block, "big")
    carry = v >> 127
    v = (v << 1) & ((1 << 128) - 1)
    if carry:
        v ^= 0x87
    return v.to_bytes(BLOCK, "big")


def octets(v):
    """Big-endian octets without leading zero bytes (one byte for 0)."""
    return v.to_bytes(max(1, (v.bit_length() + 7) // 8), "big")


def domain_data(variant, domain):
    if not (variant & 1):
        return b""
    dom = octets(domain)
    return b"\x00" + len(dom).to_bytes(4, "big") + dom


def derive_keys(key, variant=0, domain=None):
    """(AES key, L, R) from the caller's key (and the domain with variant 1)."""
    if len(key) > 32:
        raise ValueError("key longer than the digest")
    d = domain_data(variant, domain)
    aes_key = hashlib.sha256(key + b"AESKey" + d).digest()[:len(key)]
    mask_l = hashlib.sha256(key + b"ParameterL" + d).digest()[:BLOCK]
    mask_r = hashlib.sha256(key + b"ParameterR" + d).digest()[:BLOCK]
    return aes_key, mask_l, mask_r


def pad_partial(data, s, clear_low):
    """A partial block of r = len(data) bytes padded to 16 with a 1 bit and 0s."""
    r = len(data)
    out = bytearray(data)
    if s == 0:
        assert r < BLOCK
        out.append(0x80)
    else:
        bit = 1 << (s - 1)
        if clear_low:
            out[r - 1] &= 0xFF & ~((bit << 1) - 1)
        out[r - 1] |= bit
    out.extend(b"\x00" * (BLOCK - len(out)))
    return bytes(out)


def eme_star(x, k, aes, mask_l, mask_r, tweak, encrypt, trace=None):
    """One EME* pass over the k-bit value x; returns the new k-bit value."""
    assert MIN_BITS <= k and 0 <= x < (1 << k)
    assert len(tweak) in (0, BLOCK)
    e = aes.enc if encrypt else aes.dec
    s = (8 - k % 8) % 8
    x <<= s
    n = (k + 7) // 8
    w = bytearray(x.to_bytes(n, "big"))
    full, r = divmod(n, BLOCK)
    if s != 0 and r == 0:
        full -= 1
        r = BLOCK
    partial = r != 0
    assert full >= 1

    # first layer
    masks, ppp = [], []
    li = mask_l
    for i in range(full):
        masks.append(li)
        ppp.append(e(xor(w[BLOCK * i:BLOCK * (i + 1)], li)))
        li = double(li)
    if partial:
        p_n = bytes(w[BLOCK * full:BLOCK * full + r])
        pp_n = pad_partial(p_n, s, clear_low=False)

    # tweak hash: always the encrypting AES
    if len(tweak) == 0:
        t_star = aes.enc(mask_r)
    else:
        r2 = double(mask_r)
        t_star = xor(aes.enc(xor(tweak, r2)), r2)

    mp = t_star
    for b in ppp:
        mp = xor(mp, b)
    if partial:
        mp = xor(mp, pp_n)
    mc = e(mp)
    if partial:
        c_n = xor(p_n, mc[:r])
        w[BLOCK * full:BLOCK * full + r] = c_n
        cc_n = pad_partial(c_n, s, clear_low=True)
        mc = e(mc)
    m1 = xor(mp, mc)
    m = m1
    ccc = [None] * full
    for i in range(2, full + 1):
        if (i - 1) % RENEW == 0:
            mp_i = xor(ppp[i - 1], m1)
            mc_i = e(mp_i)
            m = xor(mp_i, mc_i)
            ccc[i - 1] = xor(mc_i, m1)
        else:
            m = double(m)
            ccc[i - 1] = xor(ppp[i - 1], m)
    c1 = xor(mc, t_star)
    for i in range(1, full):
        c1 = xor(c1, ccc[i])
    if partial:
        c1 = xor(c1, cc_n)
    ccc[0] = c1
    for i in range(full):
        w[BLOCK * i:BLOCK * (i + 1)] = xor(e(ccc[i]), masks[i])
    out = int.from_bytes(w, "big") >> s
    if trace is not None:
        trace.append("  pass: s=%d n=%d full=%d r=%d T*=%s MP=%s MC=%s M1=%s"
                     % (s, n, full, r if partial else 0, t_star.hex(),
                        mp.hex(), mc.hex(), m1.hex()))
    return out


def fpelong_value(key, variant, tweak, x, domain, encrypt, trace=None):
    """The cipher on a packed value: EME* passes until the value is in range.

    Returns (result, passes)."""
    k = domain.bit_length()
    if not (MIN_BITS <= k <= MAX_BITS):
        raise ValueError("domain of %d bits" % k)
    if not (0 <= x <= domain):
        raise ValueError("value outside the domain")
    aes_key, mask_l, mask_r = derive_keys(key, variant, domain)
    if trace is not None:
        trace.append("aeskey=%s L=%s R=%s" % (aes_key.hex(), mask_l.hex(), mask_r.hex()))
    aes = Aes(aes_key)
    passes = 0
    while True:
        x = eme_star(x, k, aes, mask_l, mask_r, tweak, encrypt, trace)
        passes += 1
        if trace is not None:
            trace.append("  -> %s%s" % (x.to_bytes((k + 7) // 8, "big").hex(),
                                        "  (above the domain, walk)" if x > domain else ""))
        if x <= domain:
            return x, passes


# --- single-range ASCII packing: alphabet '0'+0 .. '0'+(radix-1) ------------

ZERO = 48


def pack(text, radix):
    v = 0
    for ch in text:
        d = ord(ch) - ZERO
        if not 0 <= d < radix:
            raise ValueError("character outside the alphabet")
        v = v * radix + d
    return v, radix ** len(text) - 1


def unpack(v, radix, count):
    digits = []
    for _ in range(count):
        v, d = divmod(v, radix)
        digits.append(chr(ZERO + d))
    assert v == 0
    return "".join(reversed(digits))


def fpelong_text(key, variant, tweak, radix, text, encrypt):
    v, dom = pack(text, radix)
    out, passes = fpelong_value(key, variant, tweak, v, dom, encrypt)
    return unpack(out, radix, len(text)), passes


# --- building-block checks ----------------------------------------------------

def fail(msg):
    sys.stderr.write("emestar_model: %s\n" % msg)
    sys.exit(1)


def check_building_blocks():
    # FIPS-197 appendix C.1-C.3
    pt = bytes.fromhex("00112233445566778899aabbccddeeff")
    kats = [
        ("000102030405060708090a0b0c0d0e0f", "69c4e0d86a7b0430d8cdb78070b4c55a"),
        ("000102030405060708090a0b0c0d0e0f1011121314151617", "dda97ca4864cdfe06eaf70a0ec0d7191"),
        ("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
         "8ea2b7ca516745bfeafc49904b496089"),
    ]
    for k, c in kats:
        a = Aes(bytes.fromhex(k))
        if a.enc(pt).hex() != c or a.dec(bytes.fromhex(c)) != pt:
            fail("AES known answer failed for key %s" % k)
    if hashlib.sha256(b"abc").hexdigest() != \
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad":
        fail("SHA-256 known answer failed")
    # doubling: carry and no carry
    if double(bytes.fromhex("80000000000000000000000000000001")).hex() != \
            "00000000000000000000000000000085":
        fail("doubling with carry")
    if double(bytes.fromhex("40000000000000000000000000000001")).hex() != \
            "80000000000000000000000000000002":
        fail("doubling without carry")
    # a 128-bit domain is one full block: MP = T* ^ E(P ^ L), MC = E(MP),
    # CCC_1 = MC ^ T*, C_1 = E(CCC_1) ^ L
    key = bytes(range(1, 17))
    ak, ml, mr = derive_keys(key)
    a = Aes(ak)
    p1 = bytes(range(0xA0, 0xB0))
    t_star = a.enc(mr)
    mp = xor(t_star, a.enc(xor(p1, ml)))
    c1 = xor(a.enc(xor(a.enc(mp), t_star)), ml)
    if eme_star(int.from_bytes(p1, "big"), 128, a, ml, mr, b"", True) != int.from_bytes(c1, "big"):
        fail("one-block transform differs from its closed form")
    # variant 0 keys ignore the domain, variant 1 keys follow it
    if derive_keys(key, 0, 2 ** 130 - 1) != derive_keys(key, 0, 10 ** 40 - 1) or \
            derive_keys(key, 1, 2 ** 130 - 1) == derive_keys(key, 1, 10 ** 40 - 1) or \
            derive_keys(key, 1, 2 ** 130 - 1)[0] == derive_keys(key, 0, 2 ** 130 - 1)[0]:
        fail("key derivation and the domain")
    if shutil.which("openssl"):
        key = bytes(range(100, 132))
        blk = bytes(range(16))
        got = subprocess.run(["openssl", "enc", "-aes-256-ecb", "-nopad", "-K", key.hex()],
                             input=blk, capture_output=True, check=True).stdout
        if got != Aes(key).enc(blk):
            fail("AES differs from openssl enc")
        msg = b"quiblumo" * 9
        got = subprocess.run(["openssl", "dgst", "-sha256", "-r"], input=msg,
                             capture_output=True, check=True).stdout.split()[0].decode()
        if got != hashlib.sha256(msg).hexdigest():
            fail("SHA-256 differs from openssl dgst")


# --- vector generation ----------------------------------------------------------

def alphabets_for(k, want_walk):
    """(radix, n) pairs whose domain radix^n - 1 has exactly k bits.

    want_walk False: a power-of-two radix (domain all ones, never walks);
    True: a non-power radix, the one with the smallest radix^n / 2^k (walks
    most often)."""
    found = []
    for radix in range(2, 76):
        pow2 = radix & (radix - 1) == 0
        if pow2 != (not want_walk):
            continue
        n = max(1, int(k / math.log2(radix)) - 2)
        while (radix ** n - 1).bit_length() < k:
            n += 1
        if (radix ** n - 1).bit_length() == k:
            found.append((radix, n))
    if not found:
        return None
    if not want_walk:
        return max(found)          # the largest power-of-two radix: shortest text
    return min(found, key=lambda rn: rn[0] ** rn[1] / 2 ** k)


def emit(out, rng, key, variant, tweak, radix, n, need_walk=False, text=None):
    dom = radix ** n - 1
    for _ in range(200):
        if text is None:
            t = "".join(chr(ZERO + rng.randrange(radix)) for _ in range(n))
        else:
            t = text
        ct, passes = fpelong_text(key, variant, tweak, radix, t, True)
        if need_walk and passes == 1 and text is None:
            continue
        break
    back, passes_back = fpelong_text(key, variant, tweak, radix, ct, False)
    if back != t or passes_back != passes:
        fail("decryption did not undo encryption (radix %d, n %d)" % (radix, n))
    pv, _ = pack(t, radix)
    cv, _ = pack(ct, radix)
    out.append(" ".join([key.hex(), str(variant), tweak.hex() if tweak else "-",
                         str(radix), str(dom.bit_length()), octets(dom).hex(), t, ct, octets(pv).hex(), octets(cv).hex(),
                         str(passes)]))
    return passes


HEADER = """\
# FPE long (EME* over the packed value, AES, keys derived with SHA-256),
# from an independent Python model.
#
# Generated; do not edit by hand.  Regenerate with
#     python3 tests/tools/emestar_model.py > tests/data/fpe/fpelong_vectors.txt
# The model checks AES and SHA-256 against FIPS known answers and the openssl
# command line, and decrypts every case it writes.
#
# One case per line, fields separated by one space:
#   <key> <variant> <tweak> <radix> <bits> <domain> <plaintext> <ciphertext> <pvalue> <cvalue> <passes>
#   key         caller's AES key, hex (16, 24 or 32 bytes); key numbers are 0
#   variant     0 or 1 (1: the domain enters the key derivation)
#   tweak       32 hex digits (16-byte tweak), or - for none
#   radix       r, 2..75: the alphabet is '0'+0 .. '0'+(r-1) (ASCII 48 .. 47+r),
#               one range {48, 47+r, 0, r-1, 48, 48, r}, range kind 1, no
#               groups B and C; value = digits most significant first,
#               domain = r^n - 1
#   bits        k, the bit length of the domain
#   domain      r^n - 1, hex
#   plaintext   n symbols, most significant first
#   ciphertext  the encryption of plaintext, n symbols
#   pvalue      packed plaintext, hex without leading zero bytes (00 for zero)
#   cvalue      packed ciphertext, same form
#   passes      EME* passes of the encryption (1: no cycle walk; decryption
#               walks the same number back)
# Bit lengths: 128, 129, 130 (s = 6), 135, 136, 254 (last full block taken as
# a partial block of 16 bytes), 255, 256, 257, 2048, 2049, 16384 (128 full
# blocks), 16512 and 16513 (129 full blocks: the first mask renewal), 32904
# (two renewals) and 131072 (the largest domain); at the end 4096, 4097 and
# 4223 (32 full blocks, then a partial block of 1 and of 16 bytes), 4224 and
# 4225 (33 full blocks).
"""


def generate():
    rng = random.Random(SEED)
    keys = [bytes(rng.randrange(256) for _ in range(n)) for n in (16, 24, 32)]
    tweaks = [b"", bytes(rng.randrange(256) for _ in range(16))]
    out = []
    small = [128, 129, 130, 135, 136, 254, 255, 256, 257, 2048, 2049]
    big = [16384, 16512, 16513, 32904]
    case = 0
    for k in small + big:
        for want_walk in (False, True):
            rn = alphabets_for(k, want_walk)
            if rn is None:
                continue
            radix, n = rn
            out.append("# %d bits, radix %d, %d symbols%s" % (
                k, radix, n, ", domain below 2^k: cycle walks" if want_walk else ", domain 2^k - 1"))
            combos = [(v, t) for v in (0, 1) for t in tweaks]
            reps = 2
            if k in big:
                # long lines: fewer of them
                if radix == 2:
                    out.pop()
                    continue
                combos = [(0, tweaks[0]), (1, tweaks[1])]
                reps = 1
            for variant, tweak in combos:
                for rep in range(reps):
                    key = keys[case % 3]
                    case += 1
                    emit(out, rng, key, variant, tweak, radix, n,
                         need_walk=want_walk and rep == 0)
            if k in small:
                # the ends of the domain
                key = keys[case % 3]
                case += 1
                emit(out, rng, key, 1, tweaks[1], radix, n, text=chr(ZERO) * n)
                emit(out, rng, key, 0, b"", radix, n, text=chr(ZERO + radix - 1) * n)
    # the largest domain, one case
    out.append("# 131072 bits, radix 16, 32768 symbols")
    emit(out, rng, keys[2], 1, tweaks[1], 16, 32768)
    # the same value and key under different tweaks, variants and keys
    out.append("# one value under each key, variant and tweak (300 bits-ish domain, radix 10)")
    t = "".join(chr(ZERO + rng.randrange(10)) for _ in range(80))
    for key in keys:
        for variant in (0, 1):
            for tweak in tweaks + [bytes(15) + b"\x01", bytes(16)]:
                emit(out, rng, key, variant, tweak, 10, 80, text=t)
    # Around 32 full blocks, added after everything above so that the random
    # draws of the earlier cases stay as they were: 4096 (32 full blocks),
    # 4097 (32 and a partial byte), 4223 (32 and a partial block of 16
    # bytes), 4224 (33 full blocks) and 4225.
    for k in (4096, 4097, 4223, 4224, 4225):
        for want_walk in (False, True):
            rn = alphabets_for(k, want_walk)
            if rn is None or rn[0] == 2:
                continue
            radix, n = rn
            out.append("# %d bits, radix %d, %d symbols%s" % (
                k, radix, n, ", domain below 2^k: cycle walks" if want_walk else ", domain 2^k - 1"))
            for variant, tweak in ((0, tweaks[0]), (1, tweaks[1])):
                key = keys[case % 3]
                case += 1
                emit(out, rng, key, variant, tweak, radix, n, need_walk=want_walk and variant == 0)
    return out


def trace_main(args):
    key, variant, tweak, radix, text = args
    tw = b"" if tweak == "-" else bytes.fromhex(tweak)
    v, dom = pack(text, int(radix))
    lines = []
    res, passes = fpelong_value(bytes.fromhex(key), int(variant), tw, v, dom, True, lines)
    print("k=%d domain=%s value=%s" % (dom.bit_length(), octets(dom).hex(), octets(v).hex()))
    print("\n".join(lines))
    print("result=%s passes=%d text=%s" % (octets(res).hex(), passes,
                                            unpack(res, int(radix), len(text))))


def main():
    check_building_blocks()
    if len(sys.argv) > 1 and sys.argv[1] == "trace":
        trace_main(sys.argv[2:])
        return
    lines = generate()
    sys.stdout.write(HEADER)
    sys.stdout.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
