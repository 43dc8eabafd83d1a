# Generates tests/data/fpe/format_date_distill.txt and format_date_reformat.txt
# from Python's datetime (proleptic Gregorian calendar).
import datetime as dt
import os
import sys

# Output directory: the first argument, else tests/data/fpe beside this script.
OUT_DIR = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'data', 'fpe')

A = -1
NAMES = ['year','month','day','hour','minute','second','ms','us','ns']

def flags_of(f):
    y,m,d = (x != A for x in f[:3])
    t = 0
    while t < 6 and f[3+t] != A: t += 1
    if any(x != A for x in f[3+t:]): return None, None
    unit = 0 if t == 0 else 0x10 << (t-1)
    if y and m and d: return (0x09 if t == 0 else 0x03 | unit), t
    if y and m and not d: return (0x05 if t == 0 else None), t
    if not (y or m or d) and t >= 2: return 0x02 | unit, t
    return None, t

def unit_div(flags, t):
    if flags & 4: return 1
    return {0: 86400, 1: 3600, 2: 60}.get(t, 1)

def sub(t): return max(0, t-3)

def largest(start, end, flags, t):
    if flags & 4: return (end-start+1)*12-1
    if flags & 1:
        span = int((dt.datetime(end,12,31,23,59,59) - dt.datetime(start,1,1)).total_seconds())
    else:
        span = 86399
    for _ in range(sub(t)): span = span*1000+999
    return span // unit_div(flags, t)

def value(start, f, flags, t):
    if flags & 4:
        dt.date(f[0], f[1], 1)
        return (f[0]-start)*12 + f[1]-1
    z = lambda x: 0 if x == A else x
    if flags & 1:
        when = dt.datetime(f[0], f[1], f[2], z(f[3]), z(f[4]), z(f[5]))
        delta = when - dt.datetime(start,1,1)
        secs = delta.days*86400 + delta.seconds
    else:
        when = dt.datetime(2000,1,1,f[3],f[4],z(f[5]))
        secs = (when - dt.datetime(2000,1,1)).seconds
    for i in range(sub(t)): secs = secs*1000 + f[6+i]
    return secs // unit_div(flags, t)

def fields(start, flags, t, v):
    """value -> fields that are present (inverse, via datetime)."""
    if flags & 4:
        return [start + v//12, v%12+1] + [A]*7
    v *= unit_div(flags, t)
    subs = []
    for i in range(sub(t)):
        subs.insert(0, v % 1000); v //= 1000
    base = dt.datetime(start if flags & 1 else 2000, 1, 1)
    when = base + dt.timedelta(seconds=v)
    full = [when.year, when.month, when.day, when.hour, when.minute, when.second] + subs
    out = []
    for i in range(9):
        present = (i < 3 and flags & 1) or (3 <= i < 3+t)
        out.append(full[i] if present else A)
    return out

def fmt(x): return str(x)

rows_ok = [
    # start end fields
    (2000, 2010, [2005, 7, A, A, A, A, A, A, A]),
    (2000, 2010, [2000, 1, A, A, A, A, A, A, A]),
    (2000, 2010, [2010, 12, A, A, A, A, A, A, A]),
    (1990, 2000, [2000, 2, A, A, A, A, A, A, A]),
    (2000, 2010, [2000, 1, 1, A, A, A, A, A, A]),
    (2000, 2010, [2000, 2, 29, A, A, A, A, A, A]),
    (2000, 2010, [2000, 3, 1, A, A, A, A, A, A]),
    (2000, 2010, [2004, 12, 31, A, A, A, A, A, A]),
    (2000, 2010, [2005, 1, 1, A, A, A, A, A, A]),
    (2000, 2010, [2010, 12, 31, A, A, A, A, A, A]),
    (1899, 1901, [1900, 3, 1, A, A, A, A, A, A]),
    (2000, 2010, [2000, 1, 1, 0, A, A, A, A, A]),
    (2000, 2010, [2008, 2, 29, 13, A, A, A, A, A]),
    (2000, 2010, [2010, 12, 31, 23, A, A, A, A, A]),
    (2000, 2010, [2000, 1, 1, 0, 0, A, A, A, A]),
    (2000, 2010, [2003, 7, 14, 9, 26, A, A, A, A]),
    (2000, 2010, [2010, 12, 31, 23, 59, A, A, A, A]),
    (2000, 2010, [2000, 1, 1, 0, 0, 0, A, A, A]),
    (2000, 2010, [2006, 12, 31, 23, 59, 59, A, A, A]),
    (2000, 2010, [2010, 12, 31, 23, 59, 59, A, A, A]),
    (2000, 2010, [2000, 1, 1, 0, 0, 0, 0, A, A]),
    (2000, 2010, [2010, 12, 31, 23, 59, 59, 999, A, A]),
    (2000, 2010, [2001, 3, 4, 5, 6, 7, 8, A, A]),
    (2000, 2010, [2000, 1, 1, 0, 0, 0, 0, 0, A]),
    (2000, 2010, [2010, 12, 31, 23, 59, 59, 999, 999, A]),
    (2000, 2010, [2000, 1, 1, 0, 0, 0, 0, 0, 0]),
    (2000, 2010, [2010, 12, 31, 23, 59, 59, 999, 999, 999]),
    (1600, 2100, [2100, 12, 31, 23, 59, 59, 999, 999, 999]),
    (1600, 2100, [1600, 1, 1, 0, 0, 0, 0, 0, 1]),
    (1999, 2499, [2499, 12, 31, 23, 59, 59, 999, 999, 999]),
    (1999, 2499, [2400, 2, 29, 12, 0, 0, 0, 0, 0]),
    (2000, 2000, [2000, 12, 31, A, A, A, A, A, A]),
    (2499, 2499, [2499, 12, 31, 23, 59, 59, A, A, A]),
    (2000, 2010, [A, A, A, 13, 45, A, A, A, A]),
    (2000, 2010, [A, A, A, 0, 0, A, A, A, A]),
    (2000, 2010, [A, A, A, 23, 59, A, A, A, A]),
    (2000, 2010, [A, A, A, 23, 59, 59, A, A, A]),
    (2000, 2010, [A, A, A, 0, 0, 0, 0, A, A]),
    (2000, 2010, [A, A, A, 12, 30, 15, 500, 250, A]),
    (2000, 2010, [A, A, A, 23, 59, 59, 999, 999, 999]),
    (2000, 2010, [A, A, A, 0, 0, 0, A, A, A]),
    (2000, 2010, [A, A, A, 23, 59, 59, 999, A, A]),
    (2000, 2010, [A, A, A, 0, 0, 0, 0, 0, A]),
    (2000, 2010, [A, A, A, 23, 59, 59, 999, 999, A]),
    (2000, 2010, [A, A, A, 0, 0, 0, 0, 0, 0]),
    (1990, 2000, [2000, 2, 29, 23, 59, 59, A, A, A]),
    (1990, 2000, [2000, 12, 31, A, A, A, A, A, A]),
    (1990, 2000, [1990, 1, 1, 0, 0, A, A, A, A]),
    (1899, 1901, [1899, 12, 31, 23, A, A, A, A, A]),
    (1899, 1901, [1900, 1, 1, 0, A, A, A, A, A]),
    (1899, 1901, [1900, 2, 28, A, A, A, A, A, A]),
    (2096, 2104, [2100, 3, 1, 0, 0, 0, A, A, A]),
    (2096, 2104, [2104, 2, 29, 12, 0, A, A, A, A]),
    (None, None, [A, A, A, 13, 45, A, A, A, A]),
    (None, None, [A, A, A, 23, 59, 59, 999, 999, 999]),
]

rows_bad = [
    # start end fields status why
    (2000, 2010, [2005, A, 14, A, A, A, A, A, A], 17, 'day-without-month'),
    (2000, 2010, [A, 7, 14, A, A, A, A, A, A], 17, 'month-day-without-year'),
    (2000, 2010, [2005, A, A, A, A, A, A, A, A], 17, 'year-alone'),
    (2000, 2010, [A, 7, A, A, A, A, A, A, A], 17, 'month-alone'),
    (2000, 2010, [A, A, A, A, A, A, A, A, A], 17, 'nothing'),
    (2000, 2010, [A, A, A, 13, A, A, A, A, A], 17, 'hour-alone'),
    (2000, 2010, [A, A, A, A, 45, A, A, A, A], 17, 'minute-alone'),
    (2000, 2010, [2005, 7, 14, 13, A, 30, A, A, A], 17, 'second-without-minute'),
    (2000, 2010, [A, A, A, 13, A, 30, A, A, A], 17, 'time-gap'),
    (2000, 2010, [2005, 7, 14, 13, 45, A, 5, A, A], 17, 'milli-without-second'),
    (2000, 2010, [2005, 7, 14, 13, 45, 10, A, 5, A], 17, 'micro-without-milli'),
    (2000, 2010, [2005, 7, 14, 13, 45, 10, 1, A, 5], 17, 'nano-without-micro'),
    (2000, 2010, [2005, 7, A, 13, A, A, A, A, A], 17, 'year-month-with-hour'),
    (2000, 2010, [2005, 7, A, 13, 45, A, A, A, A], 17, 'year-month-with-time'),
    (2000, 2010, [2005, A, A, 13, 45, A, A, A, A], 17, 'year-with-time'),
    (2000, 2009, [2005, 7, A, A, A, A, A, A, A], 17, 'year-month-ten-years'),
    (2000, 2000, [2000, 7, A, A, A, A, A, A, A], 17, 'year-month-one-year'),
    (2000, 2010, [1999, 12, 31, A, A, A, A, A, A], 17, 'year-before-range'),
    (2000, 2010, [2011, 1, 1, A, A, A, A, A, A], 17, 'year-after-range'),
    (2000, 2010, [2011, 1, A, A, A, A, A, A, A], 17, 'year-month-after-range'),
    (2000, 2010, [-5, 1, 1, A, A, A, A, A, A], 17, 'negative-year'),
    (None, None, [2000, 1, 1, A, A, A, A, A, A], 17, 'no-range-date'),
    (2000, 2010, [2005, 7, 14, 13, 45, 10, 1000, A, A], 17, 'milli-1000'),
    (2000, 2010, [2005, 7, 14, 13, 45, 10, 1, 1000, A], 17, 'micro-1000'),
    (2000, 2010, [2005, 7, 14, 13, 45, 10, 1, 2, 1000], 17, 'nano-1000'),
    (2000, 2010, [2005, 7, 14, 13, 45, 10, -2, A, A], 17, 'milli-negative'),
    (2000, 2010, [A, A, A, 13, 45, 10, 999, 1000, A], 17, 'time-of-day-micro-1000'),
    (2000, 2010, [2001, 2, 29, A, A, A, A, A, A], 529, 'no-29-february'),
    (1899, 1901, [1900, 2, 29, A, A, A, A, A, A], 529, 'no-29-february-1900'),
    (2000, 2010, [2005, 4, 31, A, A, A, A, A, A], 529, 'day-31-april'),
    (2000, 2010, [2005, 1, 32, A, A, A, A, A, A], 529, 'day-32'),
    (2000, 2010, [2005, 1, 0, A, A, A, A, A, A], 529, 'day-0'),
    (2000, 2010, [2005, 0, 1, A, A, A, A, A, A], 529, 'month-0'),
    (2000, 2010, [2005, 13, A, A, A, A, A, A, A], 529, 'year-month-13'),
    (2000, 2010, [2005, -3, A, A, A, A, A, A, A], 529, 'year-month-negative'),
    (2000, 2010, [2005, 7, 14, 24, A, A, A, A, A], 529, 'hour-24'),
    (2000, 2010, [2005, 7, 14, 13, 60, A, A, A, A], 529, 'minute-60'),
    (2000, 2010, [2005, 7, 14, 13, 45, 60, A, A, A], 529, 'second-60'),
    (2000, 2010, [A, A, A, 24, 0, A, A, A, A], 529, 'time-of-day-24'),
    (2000, 2010, [A, A, A, -3, 0, A, A, A, A], 529, 'time-of-day-negative'),
]

def yr(x): return '-' if x is None else str(x)

with open(os.path.join(OUT_DIR, 'format_date_distill.txt'), 'w') as out:
    out.write("""# The date format's Distill: a record's granularity, the largest value of the
# range in its unit and the record's place in the range.  Expected values were
# computed with Python's datetime (proleptic Gregorian calendar), not with the
# library's calendar code.
#
# ok  <start> <end> <year> <month> <day> <hour> <minute> <second> <milli> <micro> <nano> <flags hex> <largest> <value>
# bad <start> <end> <nine fields> <status> <what>
# Fields are -1 when absent; a range of '-' is an object made without info
# (start, end and span 0).
""")
    for s, e, f in rows_ok:
        ss, ee = (s, e) if s is not None else (0, 0)
        fl, t = flags_of(f)
        assert fl is not None, f
        lg = largest(ss, ee, fl, t)
        v = value(ss, f, fl, t)
        assert v <= lg < 2**64
        assert fields(ss, fl, t, v) == f, (f, fields(ss, fl, t, v))
        out.write('ok %s %s %s %x %d %d\n' % (yr(s), yr(e), ' '.join(map(fmt, f)), fl, lg, v))
    for s, e, f, st, why in rows_bad:
        out.write('bad %s %s %s %d %s\n' % (yr(s), yr(e), ' '.join(map(fmt, f)), st, why))

# Reformat known answers: a value in a pattern's unit -> the date it names.
patterns = [
    (2000, 2010, [2005, 7, A, A, A, A, A, A, A]),
    (2000, 2010, [2005, 7, 1, A, A, A, A, A, A]),
    (2000, 2010, [2005, 7, 1, 1, A, A, A, A, A]),
    (2000, 2010, [2005, 7, 1, 1, 1, A, A, A, A]),
    (2000, 2010, [2005, 7, 1, 1, 1, 1, A, A, A]),
    (2000, 2010, [2005, 7, 1, 1, 1, 1, 1, A, A]),
    (2000, 2010, [2005, 7, 1, 1, 1, 1, 1, 1, A]),
    (2000, 2010, [2005, 7, 1, 1, 1, 1, 1, 1, 1]),
    (1600, 2100, [1700, 7, 1, A, A, A, A, A, A]),
    (1600, 2100, [1700, 7, 1, 1, 1, 1, 1, 1, 1]),
    (2000, 2010, [A, A, A, 1, 1, A, A, A, A]),
    (2000, 2010, [A, A, A, 1, 1, 1, A, A, A]),
    (2000, 2010, [A, A, A, 1, 1, 1, 1, 1, 1]),
]
import random
rnd = random.Random(20261214)
with open(os.path.join(OUT_DIR, 'format_date_reformat.txt'), 'w') as out:
    out.write("""# The date format's Reformat: the record that a value in a granularity's unit
# names.  <start> <end> <pattern: nine fields, 1 present, -1 absent> <value>
# <expected nine fields>.  A record of the pattern is distilled, its value
# replaced and the distilled record reformatted.  Expected records were
# computed with Python's datetime (proleptic Gregorian calendar).
""")
    for s, e, f in patterns:
        fl, t = flags_of(f)
        lg = largest(s, e, fl, t)
        special = [0, 1, lg - 1, lg]
        if fl & 4:
            special += [11, 12, 59]
        elif fl & 1 and t == 0:
            special += [58, 59, 60, 365, 366]  # around 2000-02-29 and the year boundary (range 2000)
        values = special + [rnd.randint(0, lg) for _ in range(4)]
        pat = ['1' if x != A else '-1' for x in f]
        for v in values:
            out.write('%d %d %s %d %s\n' % (s, e, ' '.join(pat), v, ' '.join(map(str, fields(s, fl, t, v)))))
print('ok')
