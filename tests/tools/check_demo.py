#!/usr/bin/env python3
"""Runs the demo program and checks each protected value against the
independent pipeline model (the letters-and-numbers format over digits-only
separators: FF1 over the digits, the tweak hashed with SHA-256).

Usage: check_demo.py DEMO-PROGRAM
"""

import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from fpe_pipeline_model import protect  # noqa: E402

KEY = "2B7E151628AED2A6ABF7158809CF4F3C"
TWEAK = b"customer-table:card"  # the demo's tweak
VALUES = ["4111-1111-1111-1111", "123-45-6789", "0000 0000 0000 0000 00"]


def main():
    out = subprocess.run([sys.argv[1], KEY, *VALUES], check=True, capture_output=True, text=True).stdout
    protected = [line.split(None, 1)[1] for line in out.splitlines() if line.strip().startswith("protected")]
    accessed = [line.split(None, 1)[1] for line in out.splitlines() if line.strip().startswith("accessed")]
    failed = 0
    for value, got, back in zip(VALUES, protected, accessed):
        want = protect([bytes.fromhex(KEY)], TWEAK, value, 0)
        ok = got == want and back == value
        failed += not ok
        print(f"{'ok  ' if ok else 'FAIL'} {value} -> {got} (model {want}), accessed {back}")
    if len(protected) != len(VALUES):
        print(f"FAIL expected {len(VALUES)} values, the demo printed {len(protected)}")
        failed += 1
    print(f"{len(VALUES) - failed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
