#!/usr/bin/env python3
"""Writes the seed corpora of ibe_keyber_fuzz, ibe_paramber_fuzz and
ietf_params_fuzz from the identity-based coders' goldens
(tests/data/ibe_coders/goldens.txt, made by openssl asn1parse -genconf) and
the wrapper cases (tests/data/ibe_coders/ietf_wrapper.txt).  Seeds are named
seed-<target>-<name>; run from anywhere."""
import os

HERE = os.path.dirname(os.path.abspath(__file__))
DATA = os.path.join(HERE, '..', 'data', 'ibe_coders')


def rows(name):
    with open(os.path.join(DATA, name)) as f:
        for line in f:
            line = line.strip()
            if line and not line.startswith('#'):
                yield line.split()


def write(target, seeds):
    out = os.path.join(HERE, 'corpus', target)
    os.makedirs(out, exist_ok=True)
    for name, data in seeds[:50]:
        with open(os.path.join(out, 'seed-%s-%s' % (target, name)), 'wb') as f:
            f.write(data)


def main():
    keys, params, wrappers = [], [], []
    for action, target, status, name, der in rows('goldens.txt'):
        data = bytes.fromhex(der)
        if action.startswith('key'):
            keys.append((name, data))
        elif action.startswith('params'):
            params.append((name, data))
            if 'ietf' in name and 'bfietf' not in name:
                wrappers.append((name, data))
    for i, f in enumerate(rows('ietf_wrapper.txt')):
        wrappers.append(('case%02d' % i, bytes.fromhex(f[0])))
    write('ibe_keyber_fuzz', keys)
    write('ibe_paramber_fuzz', params)
    write('ietf_params_fuzz', wrappers)


if __name__ == '__main__':
    main()
