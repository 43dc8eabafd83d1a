#!/usr/bin/env python3
"""Known answers of the card format with settings (ZkFPEImplCreditCardsEx),
written from the format's description and NIST SP 800-38G alone.

Usage:
    python3 tests/tools/gen_fpe_cc_vectors.py           rewrites the protected column
    python3 tests/tools/gen_fpe_cc_vectors.py --check   checks it, changes nothing

The cases (every column but the last) are those of
tests/data/fpe/format_cc_vectors.txt; the protected value of each is
computed here:

- d[0..n) are the decimal digits of the clear text, in order; every other
  character stays where it is.
- Retained digits: the first l and the last t stay in clear (none when n is
  below 12, the format's fixed threshold).
- Adjust digit: with flag 2 (Luhn kept) or 4 (Luhn broken) and n >= 12, the
  digit d[n-t-1] just before the trailing retained digits; with flag 1 there
  is none.
- Tweak: D = SHA-256 of the tweak text (no D for "-").  With flag 8 the
  cipher tweak is the first 16 bytes of D (empty without a tweak text);
  otherwise the first 16 bytes of SHA-256(d[0..l) || d[n-t..n) || D), the
  digits as ASCII characters.
- The digits strictly between the retained ones (and before the adjust
  digit) are replaced by FF1 (radix 10) of them under the AES-128 key.
- The adjust digit is then first chosen as the one digit a in 0..9 for
  which the Luhn sum (ISO/IEC 7812-1: from the rightmost digit, every second
  digit doubled with its digits added, the total modulo 10) of the protected
  digits equals the Luhn sum of the clear digits.  With flag 2 that is the
  adjust digit; with flag 4 the adjust digit is (a + 1) modulo 10, the digit
  itself plus one, not the sum: where the adjust digit stands in a doubled
  place the sum then moves by 2 (or by 2 - 9), never to the clear sum.
"""

import hashlib
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from ff1_model import ff1_encrypt  # noqa: E402

KEY = bytes.fromhex("2b7e151628aed2a6abf7158809cf4f3c")
NO_CHECK_DIGIT, LUHN_KEEP, LUHN_BREAK, TWEAK_ONLY = 1, 2, 4, 8
RETAIN_THRESHOLD = 12
FIXTURE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "data", "fpe", "format_cc_vectors.txt")


def luhn_sum(digits):
    total = 0
    for i, d in enumerate(reversed(digits)):
        if i % 2 == 1:
            d *= 2
            d = d - 9 if d > 9 else d
        total += d
    return total % 10


def protect(flags, lead, trail, tweak_text, clear):
    d = [int(c) for c in clear if c.isdigit()]
    n = len(d)
    if n < RETAIN_THRESHOLD:
        lead = trail = 0
    adjust = n - trail - 1 if (flags & (LUHN_KEEP | LUHN_BREAK)) and n >= RETAIN_THRESHOLD else None
    digest = hashlib.sha256(tweak_text).digest() if tweak_text is not None else b""
    if flags & TWEAK_ONLY:
        tweak = digest[:16]
    else:
        kept = "".join(map(str, d[:lead] + d[n - trail:])).encode()
        tweak = hashlib.sha256(kept + digest).digest()[:16]
    end = adjust if adjust is not None else n - trail
    out = d[:lead] + ff1_encrypt(KEY, tweak, 10, d[lead:end]) + d[end:]
    if adjust is not None:
        candidates = [a for a in range(10) if luhn_sum(out[:adjust] + [a] + out[adjust + 1:]) == luhn_sum(d)]
        assert len(candidates) == 1
        out[adjust] = candidates[0]
        if flags & LUHN_BREAK:
            out[adjust] = (out[adjust] + 1) % 10
    digits = iter(out)
    return "".join(str(next(digits)) if c.isdigit() else c for c in clear)


def main():
    check = "--check" in sys.argv[1:]
    lines = open(FIXTURE).read().splitlines()
    written, differ = [], 0
    for line in lines:
        if not line or line.startswith("#"):
            written.append(line)
            continue
        flags, lead, trail, minimum, tweak, clear, old = line.split(" ")
        new = protect(int(flags), int(lead), int(trail), None if tweak == "-" else tweak.encode(), clear)
        if new != old:
            differ += 1
            print(f"differs: {line} -> {new}", file=sys.stderr)
        written.append(" ".join([flags, lead, trail, minimum, tweak, clear, new]))
    if check:
        print(f"{len([l for l in lines if l and not l.startswith('#')]) - differ} passed, {differ} failed")
        return 1 if differ else 0
    with open(FIXTURE, "w") as out:
        out.write("\n".join(written) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
