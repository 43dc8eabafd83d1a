# Generates the year-range rows of tests/data/fpe/format_date_installs.txt (span of each
# range in seconds) from Python's datetime (proleptic Gregorian calendar).
import datetime as dt
import os
import sys

# Output directory: the first argument, else tests/data/fpe beside this script.
OUT_DIR = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'data', 'fpe')
def days(start, end):
    # days from 1 January of start to 1 January of end+1 (proleptic Gregorian)
    s = 366 if start == 0 else 0
    a = dt.date(max(start,1),1,1); b = dt.date(end+1,1,1)
    return s + (b-a).days
rows = [(2000,2010),(2000,2000),(0,0),(0,500),(1999,2499),(2499,2499),(1000,1500),(1600,2100),(1,1)]
out = open(os.path.join(OUT_DIR, 'format_date_installs.txt'), 'w')
out.write("""# ZkFPEImplDate year ranges.  <start> <end> <status> <largest day value>:
# for an accepted range the largest value of the day granularity (the number
# of days of the range less one, computed with Python's datetime), read from
# the record Distill makes of 1 January of the start year; '-' for a refused
# range.
""")
for s,e in rows:
    out.write('%d %d 0 %d\n' % (s, e, days(s,e)-1))
for s,e in [(2000,2501),(1000,1501),(2500,2500),(2500,2600),(2010,2000),(0,2499),(0,501),(2499,2500),(4294967295,4294967295),(0,4294967295)]:
    out.write('%d %d 13 -\n' % (s,e))
