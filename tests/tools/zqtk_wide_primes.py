#!/usr/bin/env python3
"""Writes tests/data/zqtk_wide_primes.txt: primes wider than the fixed-width
limbs of the pairing arithmetic's prime field (1536, 2048, 3072 and 4096
bits), two of each size: one with p = 3 mod 4 (square roots by one power) and
one with p - 1 divisible by 2^s for a large s (square roots by Tonelli-Shanks
with many rounds).  Miller-Rabin with 40 random bases; the test checks every
prime again with OpenSSL.

Usage: zqtk_wide_primes.py > tests/data/zqtk_wide_primes.txt
"""
import random
import sys

SMALL = [q for q in range(3, 2000) if all(q % d for d in range(2, int(q ** 0.5) + 1))]


def probably_prime(n, rng):
    if any(n % q == 0 for q in SMALL):
        return n in SMALL
    d, s = n - 1, 0
    while d % 2 == 0:
        d //= 2
        s += 1
    for _ in range(40):
        a = rng.randrange(2, n - 1)
        x = pow(a, d, n)
        if x in (1, n - 1):
            continue
        for _ in range(s - 1):
            x = x * x % n
            if x == n - 1:
                break
        else:
            return False
    return True


def prime(bits, two_power, rng):
    """A prime of exactly bits bits: 3 mod 4 when two_power is 1, else
    1 mod 2^two_power and not 1 mod 2^(two_power + 1)."""
    while True:
        if two_power == 1:
            p = rng.getrandbits(bits) | (1 << (bits - 1)) | 3
        else:
            k = rng.getrandbits(bits - two_power) | (1 << (bits - two_power - 1)) | 1
            p = (k << two_power) + 1
        if p.bit_length() == bits and probably_prime(p, rng):
            return p


def main():
    rng = random.Random(20261214)
    out = sys.stdout
    out.write("# Primes above the fixed-width limbs (1024 bits), made by\n")
    out.write("# tests/tools/zqtk_wide_primes.py: bits, s with p - 1 = Q 2^s (Q odd), p in hex.\n")
    for bits in (1536, 2048, 3072, 4096):
        for two_power in (1, 61):
            p = prime(bits, two_power, rng)
            s = ((p - 1) & -(p - 1)).bit_length() - 1
            out.write("%d %d %X\n" % (bits, s, p))


if __name__ == "__main__":
    main()
