#!/usr/bin/env python3
"""Independent model of the validity-period start of e-mail identities and of
application identities rounded down to a validity period.

An e-mail identity names the period (by default one week) that contains a
moment.  The periods of one address start at

    start0 = base + (d0 mod n) * (P div n)

where d0 is the first byte of SHA-1 of the lower-cased address, P the period
in seconds and n the offset count; the period start of a time t >= start0 is

    start0 + P * ((t - start0) div P).

Times are broken-down UTC tuples (year, month, day, hour, minute, second),
the all-zero tuple being the empty time.  Seconds count from 1970-01-01
00:00:00 UTC in the proleptic Gregorian calendar without leap seconds; the
arithmetic here is exact (Python integers), so a result is what any
implementation without overflow must produce.

Statuses are returned as names: "ok", "ZK_ERROR_INVALID_ASSOCIATED_INFO",
"ZK_ERROR_INVALID_TIME".

Run directly for the self-test.
"""

import hashlib

OK = "ok"
INFO = "ZK_ERROR_INVALID_ASSOCIATED_INFO"
BADTIME = "ZK_ERROR_INVALID_TIME"

# 2002-01-06 00:00:00 UTC, one week, seven offsets.
DEFAULT_BASE = (2002, 1, 6, 0, 0, 0)
DEFAULT_BASE_SECONDS = 1010275200
DEFAULT_PERIOD = 604800
DEFAULT_COUNT = 7
EMPTY = (0, 0, 0, 0, 0, 0)

_DAYS_BEFORE = (0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334)


def is_leap(year):
    return year % 400 == 0 or (year % 4 == 0 and year % 100 != 0)


def month_length(year, month):
    if month == 2:
        return 29 if is_leap(year) else 28
    return 30 if month in (4, 6, 9, 11) else 31


def is_valid_time(t):
    """The toolkit's validity rule: the empty time, or every field in range
    (fields compared as unsigned, so negative values fail).  The year is not
    checked."""
    if tuple(t) == EMPTY:
        return True
    year, month, day, hour, minute, second = t
    if not 1 <= month <= 12:
        return False
    if not 1 <= day <= month_length(year, month):
        return False
    return 0 <= hour <= 23 and 0 <= minute <= 59 and 0 <= second <= 59


def compare_time(a, b):
    """Field-by-field comparison: sign of a - b."""
    for x, y in zip(a, b):
        if x != y:
            return -1 if x < y else 1
    return 0


def time_to_seconds(t):
    """Seconds since 1970-01-01 00:00:00 UTC, or None when the time is not
    valid or its year lies outside 1970..2499."""
    if not is_valid_time(t):
        return None
    year, month, day, hour, minute, second = t
    if year < 1970 or year >= 2500:
        return None
    days = 0
    for y in range(1970, year):
        days += 366 if is_leap(y) else 365
    days += _DAYS_BEFORE[month - 1]
    if month > 2 and is_leap(year):
        days += 1
    days += day - 1
    return days * 86400 + hour * 3600 + minute * 60 + second


def seconds_to_time(s):
    """Inverse of time_to_seconds (s >= 0)."""
    days, rem = divmod(s, 86400)
    year = 1970
    while True:
        n = 366 if is_leap(year) else 365
        if days < n:
            break
        days -= n
        year += 1
    month = 1
    while days >= month_length(year, month):
        days -= month_length(year, month)
        month += 1
    hour, rem = divmod(rem, 3600)
    minute, second = divmod(rem, 60)
    return (year, month, days + 1, hour, minute, second)


def lower(text):
    """The toolkit's tolower applied to every byte: only 'A'..'Z' change."""
    return bytes(c + 32 if 65 <= c <= 90 else c for c in text)


def first_digest_byte(text):
    return hashlib.sha1(lower(text)).digest()[0]


def base_time_offset(text, period, count):
    """(first SHA-1 byte of the lower-cased text mod count) * (period div count)."""
    return (first_digest_byte(text) % count) * (period // count)


def period_start(time_seconds, base_seconds, offset, period):
    """Start of the period containing the time, or None when the time lies
    before the first period start (base + offset)."""
    start0 = base_seconds + offset
    if time_seconds < start0:
        return None
    return start0 + period * ((time_seconds - start0) // period)


def email_set(address, time, base, period, count):
    """Setting an e-mail identity with explicit validity settings.  Returns
    the status; the checks run in the toolkit's order, all giving
    ZK_ERROR_INVALID_ASSOCIATED_INFO."""
    if not is_valid_time(time):
        return INFO
    if not is_valid_time(base):
        return INFO
    if compare_time(base, time) > 0:
        return INFO
    if time_to_seconds(base) is None:
        return INFO
    if period == 0 or not 1 <= count <= 52 or period < count:
        return INFO
    assert time_to_seconds(time) is not None, "years from 2500 on are not modelled"
    if b"@" not in lower(address):
        return INFO
    return OK


def email_encode(address, time, base, period, count):
    """The identity time computed when a set e-mail identity is encoded:
    (status, offset, start tuple or None)."""
    offset = base_time_offset(address, period, count)
    start = period_start(time_to_seconds(time), time_to_seconds(base), offset, period)
    if start is None:
        return BADTIME, offset, None
    return OK, offset, seconds_to_time(start)


def email(address, time, base=DEFAULT_BASE, period=DEFAULT_PERIOD, count=DEFAULT_COUNT):
    """Set then encode.  Returns a dict: set, and when set is ok: common_name,
    digest0, offset, encode and (encode ok) start."""
    r = {"set": email_set(address, time, base, period, count)}
    if r["set"] != OK:
        return r
    r["common_name"] = lower(address)
    r["digest0"] = first_digest_byte(address)
    r["encode"], r["offset"], r["start"] = email_encode(address, time, base, period, count)
    return r


def app_validity(common_name, time, base, period, count):
    """The application identity whose time is rounded down to a validity
    period.  Zero settings take the defaults (a base with month 0 is the
    default base, whatever its other fields).  A time with month 0 (the
    current time) is not modelled.  Returns a dict: set, and when the period
    start was computed: offset, start (the time the identity is built
    with)."""
    assert time[1] != 0, "the current time is not modelled"
    if base[1] == 0:
        base = DEFAULT_BASE
    if period == 0:
        period = DEFAULT_PERIOD
    if count == 0:
        count = DEFAULT_COUNT
    r = {}
    if (not is_valid_time(time) or not is_valid_time(base) or compare_time(base, time) > 0
            or count > 52 or count > period):
        r["set"] = INFO
        return r
    base_s = time_to_seconds(base)
    time_s = time_to_seconds(time)
    assert base_s is not None and time_s is not None, "times outside 1970..2499 are not modelled"
    r["common_name"] = lower(common_name)
    r["digest0"] = first_digest_byte(common_name)
    r["offset"] = base_time_offset(common_name, period, count)
    start = period_start(time_s, base_s, r["offset"], period)
    if start is None:
        r["set"] = BADTIME
        return r
    r["start"] = seconds_to_time(start)
    # The rounded time is then set as an ordinary application identity,
    # which refuses an empty common name.
    r["set"] = OK if common_name else INFO
    return r


def self_check():
    # Calendar arithmetic against the known values and against a day-by-day
    # walk.
    assert time_to_seconds((1970, 1, 1, 0, 0, 0)) == 0
    assert time_to_seconds(DEFAULT_BASE) == DEFAULT_BASE_SECONDS
    assert time_to_seconds((2038, 1, 19, 3, 14, 7)) == 2 ** 31 - 1
    assert time_to_seconds((2106, 2, 7, 6, 28, 15)) == 2 ** 32 - 1
    assert time_to_seconds((2000, 3, 1, 0, 0, 0)) - time_to_seconds((2000, 2, 28, 0, 0, 0)) == 2 * 86400
    assert time_to_seconds((2100, 3, 1, 0, 0, 0)) - time_to_seconds((2100, 2, 28, 0, 0, 0)) == 86400
    s = 0
    for year in range(1970, 2110):
        for month in range(1, 13):
            for day in range(1, month_length(year, month) + 1):
                t = (year, month, day, 0, 0, 0)
                assert time_to_seconds(t) == s, t
                assert seconds_to_time(s + 86399) == (year, month, day, 23, 59, 59)
                s += 86400
    # 2002-01-06 is a Sunday; the default period is a week.
    import datetime
    epoch = datetime.datetime(1970, 1, 1)
    for t in [(2024, 2, 29, 13, 5, 9), (2099, 12, 31, 23, 59, 59), (1999, 12, 31, 23, 59, 59)]:
        assert time_to_seconds(t) == int((datetime.datetime(*t) - epoch).total_seconds())
    assert datetime.date(2002, 1, 6).weekday() == 6
    # Validity.
    assert is_valid_time((2000, 2, 29, 0, 0, 0))
    assert not is_valid_time((1900, 2, 29, 0, 0, 0))
    assert not is_valid_time((2100, 2, 29, 0, 0, 0))
    assert is_valid_time(EMPTY)
    assert not is_valid_time((0, 0, 1, 0, 0, 0))
    assert not is_valid_time((2024, 1, 1, -1, 0, 0))
    # Lower-casing is byte-wise, ASCII letters only.
    assert lower(b"A@Z[\xc3\x9c") == b"a@z[\xc3\x9c"
    # The period start of the default settings, worked by hand: the offset is
    # a whole number of days, the start lies at most a week before the time.
    for addr in [b"alice@example.com", b"Bob@Example.ORG", b"@x"]:
        d0 = hashlib.sha1(lower(addr)).digest()[0]
        t = (2024, 6, 1, 12, 0, 0)
        r = email(addr, t)
        assert r["set"] == OK and r["encode"] == OK
        assert r["offset"] == (d0 % 7) * 86400
        st = time_to_seconds(r["start"])
        ts = time_to_seconds(t)
        assert 0 <= ts - st < 604800
        assert (st - DEFAULT_BASE_SECONDS - r["offset"]) % 604800 == 0
        # Every moment of the period maps to the same start; the second before
        # maps to the previous one.
        assert email(addr, r["start"])["start"] == r["start"]
        assert email(addr, seconds_to_time(st + 604799))["start"] == r["start"]
        assert email(addr, seconds_to_time(st - 1))["start"] == seconds_to_time(st - 604800)
    assert email(b"Bob@Example.ORG", (2024, 6, 1, 0, 0, 0)) == email(b"bob@example.org", (2024, 6, 1, 0, 0, 0))
    # Refusals.
    assert email(b"no-at-sign", (2024, 1, 1, 0, 0, 0))["set"] == INFO
    assert email(b"a@b", (2024, 1, 1, 0, 0, 0), count=53)["set"] == INFO
    assert email(b"a@b", (2024, 1, 1, 0, 0, 0), period=51, count=52)["set"] == INFO
    assert email(b"a@b", (2024, 1, 1, 0, 0, 0), period=52, count=52)["set"] == OK
    assert email(b"a@b", EMPTY)["set"] == INFO
    # The application variant agrees with the e-mail one on the same text.
    for addr in [b"alice@example.com", b"payroll"]:
        for t in [(2010, 5, 5, 5, 5, 5), (2030, 1, 1, 0, 0, 0)]:
            a = app_validity(addr, t, (2002, 0, 0, 0, 0, 0), 0, 0)
            e = email_encode(addr, t, DEFAULT_BASE, DEFAULT_PERIOD, DEFAULT_COUNT)
            assert a["start"] == e[2] and a["offset"] == e[1]


if __name__ == "__main__":
    self_check()
    print("email_period_model: self-test passed")
