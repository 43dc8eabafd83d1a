#!/usr/bin/env python3
"""check_exported_names.py - the exported name globals of the shared library
hold their texts.

Usage: check_exported_names.py LIBRARY NAMES_TSV

NAMES_TSV holds one global a line: its name, a tab, and its text exactly up to
the end of the line ('#' lines are comments).  For each global:
  - `nm -D --defined-only -S` lists it as a read-only data object ('R') whose
    size is the text's length plus its terminator (an array holding the text,
    not a pointer to it);
  - the bytes at that symbol, read through ctypes from the loaded library,
    are the text and a NUL.
Every exported data symbol named CorxJKW2... or CorxTarnix2... must be in the
table, so that a name added to the library is added here too.
Exit status 0 when all hold, 1 otherwise (each fault printed).
"""
import ctypes
import re
import subprocess
import sys


def read_table(path):
    table = {}
    with open(path, encoding='utf-8') as f:
        for line in f:
            line = line.rstrip('\n')
            if not line or line.startswith('#'):
                continue
            name, text = line.split('\t', 1)
            table[name] = text
    return table


def exported_data(library):
    out = subprocess.run(['nm', '-D', '--defined-only', '-S', library], check=True,
                         capture_output=True, text=True).stdout
    symbols = {}
    for line in out.splitlines():
        parts = line.split()
        if len(parts) == 4:
            address, size, kind, name = parts
            symbols[name] = (kind, int(size, 16))
    return symbols


def main():
    library, table_path = sys.argv[1], sys.argv[2]
    table = read_table(table_path)
    symbols = exported_data(library)
    lib = ctypes.CDLL(library, mode=ctypes.RTLD_LOCAL)
    faults = []
    for name, text in table.items():
        expected = text.encode('utf-8')
        if name not in symbols:
            faults.append(f'{name}: not exported')
            continue
        kind, size = symbols[name]
        if kind != 'R':
            faults.append(f'{name}: symbol type {kind}, not read-only data (R)')
        if size != len(expected) + 1:
            faults.append(f'{name}: {size} bytes, expected {len(expected) + 1}')
        address = ctypes.addressof(ctypes.c_char.in_dll(lib, name))
        held = ctypes.string_at(address, len(expected) + 1)
        wanted = expected + bytes(1)
        if held != wanted:
            faults.append(f'{name}: holds {held!r}, expected {wanted!r}')
    for name, (kind, _) in symbols.items():
        if re.match(r'^(CorxJKW2|CorxTarnix2)', name) and kind in 'RDBrdb' and name not in table:
            faults.append(f'{name}: exported data not in {table_path}')
    for fault in faults:
        print(fault)
    print(f'{len(table)} names checked, {len(faults)} faults')
    return 1 if faults else 0


if __name__ == '__main__':
    sys.exit(main())
