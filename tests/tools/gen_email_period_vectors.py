#!/usr/bin/env python3
"""Validity-period starts of e-mail identities and of application identities
rounded down to a validity period, computed by
tests/tools/email_period_model.py.

Usage:
    python3 tests/tools/gen_email_period_vectors.py           rewrites tests/data/identity/email_period.txt
    python3 tests/tools/gen_email_period_vectors.py --check   runs the model's self-test, recomputes,
                                                              compares byte for byte

The file is UTF-8.  Lines starting with '#' are comments.  One case per block
of "key = value" lines (key, one space, '=', one space, value; the value runs
to the end of the line), blocks separated by one empty line.  Keys in the
order written:

  kind      email           ZkIdentityParam822Email: address and time only;
                            the base, period and count lines then hold the
                            defaults (2002-01-06 00:00:00, 604800, 7) and are
                            not passed
            email_validity  ZkIdentityParam822EmailValidity with all five
                            fields
            app_validity    ZkIdentityParamAppIdValidity: the address is the
                            common name of a ZkAppIdInfo whose other fields
                            are empty (algorithm 0, key size 0, no district);
                            zero settings are passed as zero (a base with
                            month 0, a period or count of 0 take the
                            defaults)
  note      what the case is about (free text)
  address   the address or common name as bytes (UTF-8; never empty, no
            leading or trailing space)
  time      the moment, six decimal integers: year month day hour minute
            second (UTC; not necessarily a valid time)
  base      the base time, six integers as time
  period    validity period in seconds, decimal
  count     offset count, decimal
  set       status of the set: ok, ZK_ERROR_INVALID_ASSOCIATED_INFO or (for
            app_validity, which rounds the time while setting)
            ZK_ERROR_INVALID_TIME
The following keys are present when the period start was computed (for the
e-mail kinds: when set is ok; for app_validity: when the settings passed
their checks):
  common_name  the lower-cased address: bytes 'A'..'Z' mapped to 'a'..'z',
               every other byte unchanged
  digest0      first byte of SHA-1(common_name), decimal
  offset       (digest0 mod count) * (period div count) in seconds, with the
               defaults in place of zero settings
  encode       e-mail kinds only: status of encoding the identity (the
               identity time is computed then): ok or ZK_ERROR_INVALID_TIME
               (the time lies before base + offset)
  start        when encode (e-mail) or set (app_validity) is ok: the period
               start, six integers; for the e-mail kinds the identity time
               (ZkIdentityParamTime after encoding), for app_validity the
               time of the ZkAppIdInfo the identity is built with
  start_seconds  the same as seconds since 1970-01-01 00:00:00 UTC

The arithmetic is exact: no 32-bit wrap anywhere (a few cases lie past
2106-02-07 06:28:15, the last second that fits in 32 bits).  Random cases
come from random.Random(0xE3A11), so the file is reproducible byte for byte.
"""

import os
import random
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import email_period_model as m  # noqa: E402

ROOT = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
OUT = os.path.join(ROOT, "tests", "data", "identity", "email_period.txt")

D = m.DEFAULT_BASE
P = m.DEFAULT_PERIOD
N = m.DEFAULT_COUNT


def fmt_time(t):
    return " ".join(str(x) for x in t)


def block(kind, note, address, time, base, period, count):
    if kind == "app_validity":
        r = m.app_validity(address, time, base, period, count)
    else:
        r = m.email(address, time, base, period, count)
    assert "\n" not in note and address and address == address.strip()
    lines = [
        ("kind", kind),
        ("note", note),
        ("address", address.decode("utf-8")),
        ("time", fmt_time(time)),
        ("base", fmt_time(base)),
        ("period", str(period)),
        ("count", str(count)),
        ("set", r["set"]),
    ]
    if "offset" in r:
        lines += [("common_name", r["common_name"].decode("utf-8")),
                  ("digest0", str(r["digest0"])),
                  ("offset", str(r["offset"]))]
        if kind != "app_validity":
            lines.append(("encode", r["encode"]))
        if r.get("start") is not None:
            lines += [("start", fmt_time(r["start"])),
                      ("start_seconds", str(m.time_to_seconds(r["start"])))]
    return "".join("%s = %s\n" % kv for kv in lines)


def find_address(pred, stem=b"user", domain=b"@example.com"):
    """First address stem<i>@domain whose first digest byte satisfies pred."""
    i = 0
    while True:
        a = stem + str(i).encode() + domain
        if pred(m.first_digest_byte(a)):
            return a
        i += 1


def add_secs(t, s):
    return m.seconds_to_time(m.time_to_seconds(t) + s)


def edge_cases():
    out = []

    def add(kind, note, address, time, base=D, period=P, count=N):
        out.append(block(kind, note, address, time, base, period, count))

    zero7 = find_address(lambda d: d % 7 == 0)
    six7 = find_address(lambda d: d % 7 == 6)
    add("email", "default settings, time at the base, digest byte a multiple of 7: offset 0",
        zero7, D)
    add("email", "default settings, time at the base, offset 6 days: before the first period",
        six7, D)
    add("email", "default settings, at the first period start (base + 6 days)", six7,
        add_secs(D, 6 * 86400))
    add("email", "default settings, one second before the first period start", six7,
        add_secs(D, 6 * 86400 - 1))
    # Period boundaries of one address.
    a = b"bob@example.org"  # offset 4 days
    r = m.email(a, (2024, 6, 1, 12, 0, 0))
    st = r["start"]
    add("email", "a period start encodes to itself", a, st)
    add("email", "one second before a period start gives the previous start", a, add_secs(st, -1))
    add("email", "last second of a period", a, add_secs(st, P - 1))
    add("email", "first second of the next period", a, add_secs(st, P))
    # Letter case.
    add("email", "upper-case address: same start as its lower-case form", b"Bob@EXAMPLE.Org",
        (2024, 6, 1, 12, 0, 0))
    add("email", "lower-case form of the address above", b"bob@example.org", (2024, 6, 1, 12, 0, 0))
    add("email", "non-ASCII bytes are not lower-cased (U+00DC stays)", "J\u00dcRGEN@Beispiel.DE".encode(),
        (2025, 3, 3, 3, 3, 3))
    add("email", "lower-case ASCII form of the address above", "j\u00dcrgen@beispiel.de".encode(),
        (2025, 3, 3, 3, 3, 3))
    # The '@'.
    add("email", "address without '@' is refused", b"alice.example.com", (2024, 6, 1, 0, 0, 0))
    add("email", "'@' as the first character is accepted", b"@example.com", (2024, 6, 1, 0, 0, 0))
    add("email", "'@' as the last character is accepted", b"alice@", (2024, 6, 1, 0, 0, 0))
    add("email", "'@' alone", b"@", (2024, 6, 1, 0, 0, 0))
    # Times.
    add("email", "the empty time is refused (the base is later)", a, m.EMPTY)
    add("email", "29 February of a common year is refused", a, (2023, 2, 29, 0, 0, 0))
    add("email", "29 February of a leap year", a, (2024, 2, 29, 23, 59, 59))
    add("email", "hour 24 is refused", a, (2024, 3, 1, 24, 0, 0))
    add("email", "month 13 is refused", a, (2024, 13, 1, 0, 0, 0))
    add("email", "negative second is refused", a, (2024, 3, 1, 0, 0, -1))
    add("email", "time before the base is refused", a, (2002, 1, 5, 23, 59, 59))
    add("email", "1 March 2100 (2100 is no leap year)", a, (2100, 3, 1, 0, 0, 0))
    add("email", "last second that fits in 32 bits", a, (2106, 2, 7, 6, 28, 15))
    add("email", "first second past 32 bits", a, (2106, 2, 7, 6, 28, 16))
    add("email", "year 2499", a, (2499, 12, 31, 23, 59, 59))

    V = "email_validity"
    add(V, "explicit default settings equal the default parameter", a, (2024, 6, 1, 12, 0, 0))
    add(V, "offset count 53 is refused", a, (2024, 6, 1, 0, 0, 0), D, 604800, 53)
    add(V, "offset count 52, period 51 is refused", a, (2024, 6, 1, 0, 0, 0), D, 51, 52)
    add(V, "offset count 52, period 52: offsets of one second", a, (2024, 6, 1, 0, 0, 0), D, 52, 52)
    add(V, "offset count 52, one week", a, (2024, 6, 1, 0, 0, 0), D, 604800, 52)
    add(V, "offset count 0 is refused", a, (2024, 6, 1, 0, 0, 0), D, 604800, 0)
    add(V, "period 0 is refused", a, (2024, 6, 1, 0, 0, 0), D, 0, 7)
    add(V, "period 1, count 1: the start is the time itself", a, (2024, 6, 1, 1, 2, 3), D, 1, 1)
    add(V, "count 1: offset 0", a, (2024, 6, 1, 1, 2, 3), D, 86400, 1)
    add(V, "period not a multiple of the count: (digest0 mod 7) * (1000 div 7)",
        six7, (2024, 6, 1, 1, 2, 3), D, 1000, 7)
    add(V, "daily periods with hourly offsets", a, (2024, 6, 1, 1, 2, 3), D, 86400, 24)
    add(V, "base equal to the time, offset 0", zero7, (2020, 1, 1, 0, 0, 0), (2020, 1, 1, 0, 0, 0), 604800, 7)
    add(V, "base equal to the time, offset not 0: before the first period", six7,
        (2020, 1, 1, 0, 0, 0), (2020, 1, 1, 0, 0, 0), 604800, 7)
    add(V, "base later than the time by one second is refused", a, (2020, 1, 1, 0, 0, 0),
        (2020, 1, 1, 0, 0, 1), 604800, 7)
    add(V, "base 1970-01-01 00:00:00", a, (2024, 6, 1, 0, 0, 0), (1970, 1, 1, 0, 0, 0), 604800, 7)
    add(V, "base in 1969 is refused (no seconds since 1970)", a, (2024, 6, 1, 0, 0, 0),
        (1969, 12, 31, 23, 59, 59), 604800, 7)
    add(V, "empty base is refused (no seconds since 1970)", a, (2024, 6, 1, 0, 0, 0), m.EMPTY, 604800, 7)
    add(V, "invalid base (31 April) is refused", a, (2024, 6, 1, 0, 0, 0), (2020, 4, 31, 0, 0, 0), 604800, 7)
    add(V, "base with month 0 is refused (no default here)", a, (2024, 6, 1, 0, 0, 0),
        (2002, 0, 0, 0, 0, 0), 604800, 7)
    add(V, "largest period, 52 offsets", a, (2099, 1, 1, 0, 0, 0), D, 0xFFFFFFFF, 52)
    big = find_address(lambda d: d % 2 == 1)
    add(V, "period 2^32 - 2, count 2, odd digest byte: start0 past 2^31 seconds", big,
        (2090, 1, 1, 0, 0, 0), D, 0xFFFFFFFE, 2)
    add(V, "monthly (30-day) periods, 30 offsets, across 29 February", a, (2024, 2, 29, 12, 0, 0),
        (2024, 1, 1, 0, 0, 0), 2592000, 30)

    A = "app_validity"
    Z = (0, 0, 0, 0, 0, 0)
    add(A, "all settings zero: the e-mail defaults", a, (2024, 6, 1, 12, 0, 0), Z, 0, 0)
    add(A, "common name without '@'", b"payroll", (2024, 6, 1, 12, 0, 0), Z, 0, 0)
    add(A, "upper-case common name: lower-cased for the digest", b"PayRoll", (2024, 6, 1, 12, 0, 0), Z, 0, 0)
    add(A, "base with month 0 and other fields set: the default base", a, (2024, 6, 1, 12, 0, 0),
        (2010, 0, 5, 1, 2, 3), 0, 0)
    add(A, "explicit settings", a, (2024, 6, 1, 12, 0, 0), (2020, 1, 1, 0, 0, 0), 86400, 24)
    add(A, "at the base, offset 6 days: before the first period", six7, D, Z, 0, 0)
    add(A, "at the base, offset 0", zero7, D, Z, 0, 0)
    add(A, "time before the base is refused", a, (2001, 12, 31, 0, 0, 0), Z, 0, 0)
    add(A, "count 53 is refused", a, (2024, 6, 1, 0, 0, 0), Z, 0, 53)
    add(A, "count 52, period 51 is refused", a, (2024, 6, 1, 0, 0, 0), Z, 51, 52)
    add(A, "count 6, period 5 is refused", a, (2024, 6, 1, 0, 0, 0), Z, 5, 6)
    add(A, "count 52, period 52", a, (2024, 6, 1, 0, 0, 0), Z, 52, 52)
    add(A, "invalid time (31 June) is refused", a, (2024, 6, 31, 0, 0, 0), Z, 0, 0)
    add(A, "invalid base (hour 24) is refused", a, (2024, 6, 1, 0, 0, 0), (2020, 1, 1, 24, 0, 0), 0, 0)
    add(A, "period 1: the start is the time itself", a, (2024, 6, 1, 1, 2, 3), Z, 1, 1)
    return out


def rand_address(rng):
    chars = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789._+-"
    local = "".join(rng.choice(chars) for _ in range(rng.randint(1, 20)))
    labels = ["".join(rng.choice("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789")
                      for _ in range(rng.randint(1, 10))) for _ in range(rng.randint(1, 3))]
    return (local + "@" + ".".join(labels) + rng.choice([".com", ".org", ".net", ".DE", ".example"])).encode()


def rand_time(rng, lo, hi):
    return m.seconds_to_time(rng.randint(lo, hi))


def random_cases():
    rng = random.Random(0xE3A11)
    out = []
    hi = m.time_to_seconds((2099, 12, 31, 23, 59, 59))
    # Default settings.
    for _ in range(60):
        a = rand_address(rng)
        if rng.random() < 0.15:
            # Within the first week after the base: often before base + offset.
            t = rand_time(rng, m.DEFAULT_BASE_SECONDS, m.DEFAULT_BASE_SECONDS + 7 * 86400)
        else:
            t = rand_time(rng, m.DEFAULT_BASE_SECONDS, hi)
        out.append(block("email", "random, default settings", a, t, D, P, N))
    periods = [1, 60, 3600, 86400, 604800, 2592000, 31536000]
    for kind in ("email_validity", "app_validity"):
        for _ in range(60 if kind == "email_validity" else 40):
            a = rand_address(rng) if rng.random() < 0.8 else rand_address(rng).split(b"@")[0]
            if kind == "email_validity" and b"@" not in a:
                a += b"@"
            base_s = rng.randint(0, m.time_to_seconds((2030, 1, 1, 0, 0, 0)))
            base = m.seconds_to_time(base_s)
            period = rng.choice(periods) if rng.random() < 0.6 else rng.randint(1, 100000000)
            count = rng.randint(1, min(52, period))
            if rng.random() < 0.2:
                t = rand_time(rng, base_s, base_s + period)
            else:
                t = rand_time(rng, base_s, hi)
            out.append(block(kind, "random", a, t, base, period, count))
    return out


HEADER = """\
# Validity-period starts of e-mail identities and of application identities
# rounded down to a validity period, from an independent Python model.
#
# Generated; do not edit by hand.  Regenerate with
#     python3 tests/tools/gen_email_period_vectors.py
# The format of the blocks is documented at the top of that script.
"""


def generate():
    return HEADER + "\n" + "\n".join(edge_cases() + random_cases())


def main(argv):
    text = generate()
    if "--check" in argv:
        m.self_check()
        with open(OUT, encoding="utf-8") as f:
            if f.read() != text:
                sys.stderr.write("%s differs from what the model computes\n" % OUT)
                return 1
        print("email period vectors match the model")
        return 0
    os.makedirs(os.path.dirname(OUT), exist_ok=True)
    with open(OUT, "w", encoding="utf-8", newline="\n") as f:
        f.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
