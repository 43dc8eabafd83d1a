#!/usr/bin/env python3
"""check_layers.py - every include inside qbr-core points down.

Usage: check_layers.py [REPO_ROOT]

The layers, bottom up:
    0  qbr-core/crypto/util
    1  qbr-core/crypto/object, qbr-core/crypto/surrender
    2  qbr-core/crypto/api, crypto/algorithms, crypto/zqtk, crypto/qytk
    3  qbr-core/providers
    4  qbr-core/ibe
    5  qbr-core/server
    6  c/src (the Lumo and embedded APIs)
    7  java-binding (the QX classes and the Java natives)
A file may include a file of its own layer or of a lower one.  The check also
refuses include cycles between components: a component is a header and the
source file of the same name beside it (x.h with x.cpp), so "x.cpp includes
y.h while y.cpp includes x.h" is a cycle even though no header includes
itself.

Every offending file is printed with the include at fault; the exit status is
1 when there is any.  Allowances still owed by code under way are listed in
known_violations.txt beside this script, one "file -> include" or
"cycle -> component component ..." a line; the list only ever shrinks.
"""
import os
import re
import sys

LAYERS = {
    ('crypto', 'util'): 0,
    ('crypto', 'object'): 1,
    ('crypto', 'surrender'): 1,
    ('crypto', 'api'): 2,
    ('crypto', 'algorithms'): 2,
    ('crypto', 'zqtk'): 2,
    ('crypto', 'qytk'): 2,
    ('providers',): 3,
    ('ibe',): 4,
    ('server',): 5,
}
LAYER_NAMES = {0: 'crypto/util', 1: 'crypto/object, crypto/surrender',
               2: 'crypto/api, crypto/algorithms, crypto/zqtk, crypto/qytk',
               3: 'providers', 4: 'ibe', 5: 'server', 6: 'c/src',
               7: 'java-binding'}
SOURCE_SUFFIXES = ('.h', '.hpp', '.cpp', '.cc', '.inc')
INCLUDE = re.compile(r'^\s*#\s*include\s*"((?:qbr-core|c/src|java-binding)/[^"]+)"', re.MULTILINE)
LUMO_LAYER = 6
BINDING_LAYER = 7


def layer_of(path):
    """The layer of a path under qbr-core, or None when no layer owns it."""
    parts = path.split('/')
    if len(parts) >= 3 and parts[0] == 'c' and parts[1] == 'src':
        return LUMO_LAYER
    if len(parts) >= 2 and parts[0] == 'java-binding':
        return BINDING_LAYER
    if len(parts) < 3 or parts[0] != 'qbr-core':
        return None
    for length in (2, 1):
        key = tuple(parts[1:1 + length])
        if key in LAYERS:
            return LAYERS[key]
    return None


def component_of(path):
    return os.path.splitext(path)[0]


def load_allowances(path):
    allowed = set()
    if not os.path.exists(path):
        return allowed
    with open(path, encoding='utf-8') as handle:
        for line in handle:
            line = line.split('#', 1)[0].strip()
            if not line:
                continue
            source, _, target = line.partition('->')
            allowed.add((source.strip(), target.strip()))
    return allowed


def scan(root):
    """Every (file, include) pair of qbr-core, file paths relative to root."""
    pairs = []
    files = []
    for directory, subdirs, names in [w for top in ('qbr-core', 'c', 'java-binding') for w in os.walk(os.path.join(root, top))]:
        subdirs.sort()
        for name in sorted(names):
            if not name.endswith(SOURCE_SUFFIXES):
                continue
            full = os.path.join(directory, name)
            relative = os.path.relpath(full, root).replace(os.sep, '/')
            files.append(relative)
            with open(full, encoding='utf-8', errors='replace') as handle:
                text = handle.read()
            for match in INCLUDE.finditer(text):
                pairs.append((relative, match.group(1)))
    return files, pairs


def find_cycles(edges):
    """The strongly connected components with more than one member (Tarjan)."""
    index = {}
    low = {}
    stack = []
    on_stack = set()
    result = []
    counter = [0]

    def visit(start):
        work = [(start, iter(sorted(edges.get(start, ()))))]
        index[start] = low[start] = counter[0]
        counter[0] += 1
        stack.append(start)
        on_stack.add(start)
        while work:
            node, children = work[-1]
            advanced = False
            for child in children:
                if child not in index:
                    index[child] = low[child] = counter[0]
                    counter[0] += 1
                    stack.append(child)
                    on_stack.add(child)
                    work.append((child, iter(sorted(edges.get(child, ())))))
                    advanced = True
                    break
                if child in on_stack:
                    low[node] = min(low[node], index[child])
            if advanced:
                continue
            work.pop()
            if work:
                parent = work[-1][0]
                low[parent] = min(low[parent], low[node])
            if low[node] == index[node]:
                members = []
                while True:
                    member = stack.pop()
                    on_stack.discard(member)
                    members.append(member)
                    if member == node:
                        break
                if len(members) > 1:
                    result.append(sorted(members))

    for node in sorted(edges):
        if node not in index:
            visit(node)
    return sorted(result)


def main(argv):
    root = os.path.abspath(argv[1] if len(argv) > 1 else os.path.join(os.path.dirname(__file__), '..', '..'))
    allowed = load_allowances(os.path.join(os.path.dirname(os.path.abspath(__file__)), 'known_violations.txt'))
    files, pairs = scan(root)
    known = set(files)
    failures = []
    used_allowances = set()

    for path in files:
        if layer_of(path) is None:
            failures.append('%s: in no layer (add its directory to the layers of check_layers.py)' % path)

    edges = {}
    for source, target in pairs:
        if target not in known:
            failures.append('%s: includes %s, which does not exist' % (source, target))
            continue
        source_layer, target_layer = layer_of(source), layer_of(target)
        if source_layer is not None and target_layer is not None and target_layer > source_layer:
            if (source, target) in allowed:
                used_allowances.add((source, target))
            else:
                failures.append('%s: includes %s: layer %d (%s) may not include layer %d (%s)' % (
                    source, target, source_layer, LAYER_NAMES[source_layer], target_layer,
                    LAYER_NAMES[target_layer]))
        a, b = component_of(source), component_of(target)
        if a != b:
            edges.setdefault(a, set()).add(b)

    for members in find_cycles(edges):
        inside = set(members)
        links = ['%s -> %s' % (source, target) for source, target in pairs
                 if component_of(source) in inside and component_of(target) in inside
                 and component_of(source) != component_of(target)]
        cycle_key = ('cycle', ' '.join(members))
        if cycle_key in allowed:
            used_allowances.add(cycle_key)
            continue
        failures.append('include cycle between %s:\n    %s' % (', '.join(members), '\n    '.join(links)))

    for stale in sorted(allowed - used_allowances):
        print('note: known_violations.txt allows %s -> %s, which no longer occurs: remove the line' % stale)
    for source, target in sorted(used_allowances):
        print('allowed for now: %s -> %s' % (source, target))

    if failures:
        for failure in failures:
            print('LAYER VIOLATION: ' + failure)
        print('%d layer violation(s) in %d files scanned' % (len(failures), len(files)))
        return 1
    print('layers ok: %d files, %d includes, no upward include, no include cycle' % (len(files), len(pairs)))
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
