#!/usr/bin/env python3
"""callgrind_per_call.py FILE REGEX...: calls and inclusive instructions per call of the
functions whose names match, summed over all callers (callgrind out file)."""
import re, sys
names = {}
def name_of(tok):
    m = re.match(r"\((\d+)\)(?: (.*))?", tok)
    if not m:
        return tok
    if m.group(2):
        names[m.group(1)] = m.group(2)
    return names.get(m.group(1), tok)
calls, cost = {}, {}
callee, pending = None, None
with open(sys.argv[1]) as f:
    for line in f:
        line = line.rstrip("\n")
        if line.startswith("fn=") or line.startswith("fl=") or line.startswith("fi=") or line.startswith("fe="):
            if line.startswith("fn="):
                name_of(line[3:])
            continue
        if line.startswith("cfn="):
            callee = name_of(line[4:]); continue
        if line.startswith("calls="):
            pending = int(line[6:].split()[0]); continue
        if pending is not None:
            parts = line.split()
            calls[callee] = calls.get(callee, 0) + pending
            cost[callee] = cost.get(callee, 0) + int(parts[-1])
            pending = None
for rx in sys.argv[2:]:
    for n in sorted(calls):
        if re.search(rx, n):
            print("%-70s calls %8d  per call %10.1f" % (n[:70], calls[n], cost[n] / calls[n]))
