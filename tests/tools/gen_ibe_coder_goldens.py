#!/usr/bin/env python3
"""gen_ibe_coder_goldens.py - the DER goldens of the identity-based coders.

Every golden is written by `openssl asn1parse -genconf` from a configuration
file of ASN1_generate_nconf(3) that this script builds from the independent
models' values (tests/data/tate/, tests/data/ibe_models/): the library's DER
never enters here.  The .cnf sources go to tests/data/ibe_coders/cnf/, the
table the test reads to tests/data/ibe_coders/goldens.txt:

    <action> <target> <status> <name> <hex>

  algid         <coder>       the coder writes hex; hex decodes and matches
  algid-decode  <coder>       decoding hex through that coder alone answers status
  params        <form>:<set>  the form's coder writes hex for the model set;
                              hex decodes and writes back unchanged
  params-decode <form>        decoding hex through that coder alone: status
  key           <scheme>:<set> the private-key coder writes hex for the
                              model key; hex decodes to the same key
  key-decode    <scheme>:<set> ZkKeyParamBer of hex (key-coder list, no
                              transport, no store) answers status; with 0 the
                              key equals the model key

Usage: gen_ibe_coder_goldens.py [--check]   (--check: compare, write nothing)
"""
import os
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
DATA = os.path.join(ROOT, 'tests', 'data')
OUT = os.path.join(DATA, 'ibe_coders')
ARC = '1.3.6.1.4.1.3131'
PRIME_FIELD = '1.2.840.10045.1.1'
IDENTITY = 'alice@example.com'  # written as a UTF8String: one DER element


def lines(path):
    with open(os.path.join(DATA, path)) as f:
        for line in f:
            line = line.strip()
            if line and not line.startswith('#'):
                yield line.split(' ')


def curves():
    out = {}
    for f in lines('tate/curves.txt'):
        if f[0] != '-':
            out[f[0]] = (int(f[4], 16), int(f[1], 16))  # p, q
    return out


def sqrt_mod(a, p):
    """Tonelli-Shanks."""
    a %= p
    if a == 0:
        return 0
    if pow(a, (p - 1) // 2, p) != 1:
        raise ValueError('no square root')
    q, s = p - 1, 0
    while q % 2 == 0:
        q //= 2
        s += 1
    z = 2
    while pow(z, (p - 1) // 2, p) != p - 1:
        z += 1
    m, c, t, r = s, pow(z, q, p), pow(a, q, p), pow(a, (q + 1) // 2, p)
    while t != 1:
        i, t2 = 0, t
        while t2 != 1:
            t2 = t2 * t2 % p
            i += 1
        b = pow(c, 1 << (m - i - 1), p)
        m, c, t, r = i, b * b % p, t * b * b % p, r * b % p
    return r


def decompress(hexpoint, p):
    """02|03 || x on y^2 = x^3 + 1."""
    raw = bytes.fromhex(hexpoint)
    x = int.from_bytes(raw[1:], 'big')
    y = sqrt_mod(x ** 3 + 1, p)
    if (y & 1) != (raw[0] & 1):
        y = p - y
    assert (y * y - x ** 3 - 1) % p == 0
    return x, y


def plain_point(token):
    """'xa,xb,ya,yb' with xb = yb = 0."""
    xa, xb, ya, yb = token.split(',')
    assert int(xb, 16) == 0 and int(yb, 16) == 0
    return int(xa, 16), int(ya, 16)


def fixed(n, width):
    return n.to_bytes(width, 'big').hex()


def point_hex(pt, width):
    return '04' + fixed(pt[0], width) + fixed(pt[1], width)


def length_of(p):
    return (p.bit_length() + 7) // 8


class Cnf:
    """One configuration: a top-level value and named sections."""

    def __init__(self, top):
        self.top = top
        self.sections = []

    def section(self, name, fields):
        self.sections.append((name, fields))
        return name

    def text(self):
        out = ['asn1 = ' + self.top, '']
        for name, fields in self.sections:
            out.append('[' + name + ']')
            for i, (key, value) in enumerate(fields):
                out.append('f%02d_%s = %s' % (i, key, value))
            out.append('')
        return '\n'.join(out)


def ec_params(cnf, prefix, p, q, P):
    t = length_of(p)
    field = cnf.section(prefix + '_field', [('oid', 'OID:' + PRIME_FIELD), ('prime', 'INTEGER:0x%x' % p)])
    curve = cnf.section(prefix + '_curve', [('a', 'FORMAT:HEX,OCTETSTRING:' + '00' * t),
                                            ('b', 'FORMAT:HEX,OCTETSTRING:' + '00' * (t - 1) + '01')])
    return cnf.section(prefix + '_ec', [
        ('version', 'INTEGER:1'), ('field', 'SEQUENCE:' + field), ('curve', 'SEQUENCE:' + curve),
        ('base', 'FORMAT:HEX,OCTETSTRING:' + point_hex(P, t)), ('order', 'INTEGER:0x%x' % q)])


def bf_sets():
    c = curves()
    out = {}
    for f in lines('tate/bf_params.txt'):
        p, q = c[f[0]]
        out[f[0]] = dict(p=p, q=q, P=plain_point(f[2]), Ppub=plain_point(f[3]))
    return out


def bb_sets():
    c = curves()
    out = {}
    for f in lines('tate/bb1_params.txt'):
        p, q = c[f[0]]
        out[f[0]] = dict(p=p, q=q, P=plain_point(f[4]), P1=plain_point(f[5]), P2=plain_point(f[6]),
                         P3=plain_point(f[7]), v=f[8])
    return out


BBX_COORD = {2048: 28, 3072: 32, 7680: 65, 15360: 81}
BBX_WIDTH = {2048: 56, 3072: 64, 7680: 195, 15360: 324}
BBX_ARC = {2048: 8, 3072: 9, 7680: 10, 15360: 11}


def bbx_sets():
    out = {}
    for f in lines('ibe_models/bbx_vectors.txt'):
        if f[0] == 'params':
            out[int(f[1])] = dict(p1=(f[5], f[6]), p3=(f[7], f[8]), v=f[9], keys={})
        elif f[0] == 'key':
            out[int(f[1])]['keys'][bytes.fromhex(f[2]).decode()] = f[6:10]
    return out


def bf_params_cnf(cnf, prefix, s, ietf):
    t = length_of(s['p'])
    ec = ec_params(cnf, prefix, s['p'], s['q'], s['P'])
    pub = ('pub', 'FORMAT:HEX,OCTETSTRING:' + point_hex(s['Ppub'], t))
    if ietf:
        return cnf.section(prefix, [('ec', 'SEQUENCE:' + ec), pub])
    return cnf.section(prefix, [('oid', 'OID:%s.1.1.1.1' % ARC), pub, ('ec', 'SEQUENCE:' + ec)])


def bb_params_cnf(cnf, prefix, s, with_v=True):
    t = length_of(s['p'])
    fields = [('ec', 'SEQUENCE:' + ec_params(cnf, prefix, s['p'], s['q'], s['P']))]
    if with_v:
        fields.append(('v', 'EXPLICIT:0,FORMAT:HEX,OCTETSTRING:' + s['v']))
    for name in ('P1', 'P2', 'P3'):
        fields.append((name, 'FORMAT:HEX,OCTETSTRING:' + point_hex(s[name], t)))
    return cnf.section(prefix, fields)


def bbx_params_cnf(cnf, prefix, size, s):
    pt = lambda xy: 'FORMAT:HEX,OCTETSTRING:04' + xy[0] + xy[1]
    return cnf.section(prefix, [('p1', pt(s['p1'])), ('p3', pt(s['p3'])), ('v', 'FORMAT:HEX,OCTETSTRING:' + s['v'])])


def wrapper(cnf, prefix, oid, inner):
    return cnf.section(prefix + '_wrap', [('oid', 'OID:' + oid), ('params', 'OCTWRAP,SEQUENCE:' + inner)])


def private_key(cnf, prefix, version, fmt, value_hex, identity=IDENTITY):
    data = cnf.section(prefix + '_data', [('format', 'OID:%s.1.2.1.%d' % (ARC, fmt)),
                                          ('value', 'FORMAT:HEX,OCTETSTRING:' + value_hex)])
    fields = [('version', 'INTEGER:%d' % version), ('data', 'SEQUENCE:' + data)] if version is not None \
        else [('data', 'SEQUENCE:' + data)]
    if identity is not None:
        fields.append(('identity', 'UTF8:' + identity))
    return cnf.section(prefix + '_key', fields)


def pki(cnf, prefix, oid, params_value, key_section):
    alg = [('oid', 'OID:' + oid)]
    if params_value is not None:
        alg.append(('params', params_value))
    algid = cnf.section(prefix + '_alg', alg)
    return cnf.section(prefix + '_pki', [('version', 'INTEGER:0'), ('alg', 'SEQUENCE:' + algid),
                                         ('key', 'OCTWRAP,SEQUENCE:' + key_section)])


def bf_key_points():
    c = curves()
    out = {}
    for f in lines('tate/bf_keys.txt'):
        if f[1] == '616c696365406578616d706c652e636f6d':
            out[f[0]] = decompress(f[5], c[f[0]][0])
    return out


def bb_key_points():
    c = curves()
    out = {}
    for f in lines('tate/bb1_keys.txt'):
        if f[1] == '616c696365406578616d706c652e636f6d':
            p = c[f[0]][0]
            t = length_of(p)
            tail = f[6][4 * t:]  # rawkey (2 t bytes), then the two compressed points
            out[f[0]] = (decompress(tail[:2 * (t + 1)], p), decompress(tail[2 * (t + 1):], p))
    return out


def cases():
    """(action, target, status, name, Cnf)."""
    out = []

    def add(action, target, status, name, cnf):
        out.append((action, target, status, name, cnf))

    algids = [('ZkDerCoderBFType1IBE', '1.1.2.1'), ('ZkDerCoderBBType1IBE', '1.1.2.5'),
              ('ZkDerCoderBFType1IBEwSHA256', '1.1.2.6'), ('ZkDerCoderBBX', '1.1.2.7')]
    for coder, arc in algids:
        cnf = Cnf('SEQUENCE:alg')
        cnf.section('alg', [('oid', 'OID:%s.%s' % (ARC, arc)), ('params', 'NULL')])
        add('algid', coder, 0, 'algid_' + coder, cnf)
    # The first BF identifier is read, never written; absent or other
    # parameters read like NULL; a longer identifier sharing the prefix is not
    # the coder's.
    for name, fields, status in [
            ('algid_bf_first', [('oid', 'OID:%s.1.1.1' % ARC), ('params', 'NULL')], 0),
            ('algid_bf_noparams', [('oid', 'OID:%s.1.1.2.1' % ARC)], 0),
            ('algid_bf_intparams', [('oid', 'OID:%s.1.1.2.1' % ARC), ('params', 'INTEGER:7')], 0),
            ('algid_bf_longer', [('oid', 'OID:%s.1.1.2.1.1' % ARC), ('params', 'NULL')], 550),
            ('algid_bf_other', [('oid', 'OID:%s.1.1.2.2' % ARC), ('params', 'NULL')], 550)]:
        cnf = Cnf('SEQUENCE:alg')
        cnf.section('alg', fields)
        add('algid-decode', 'ZkDerCoderBFType1IBE', status, name, cnf)

    bf, bb, bbx = bf_sets(), bb_sets(), bbx_sets()
    for curve in ('q65537', 'p512q160', 'p1024q160'):
        cnf = Cnf('SEQUENCE:bf')
        bf_params_cnf(cnf, 'bf', bf[curve], False)
        add('params', 'bf:' + curve, 0, 'params_bf_' + curve, cnf)
        cnf = Cnf('SEQUENCE:bfietf')
        bf_params_cnf(cnf, 'bfietf', bf[curve], True)
        add('params', 'bfietf:' + curve, 0, 'params_bfietf_' + curve, cnf)
        cnf = Cnf('SEQUENCE:bb')
        bb_params_cnf(cnf, 'bb', bb[curve])
        add('params', 'bb:' + curve, 0, 'params_bb_' + curve, cnf)
        if length_of(bb[curve]['p']) not in (64, 128, 192):
            continue
        cnf = Cnf('SEQUENCE:bb_wrap')
        inner = bb_params_cnf(cnf, 'bb', bb[curve])
        n = {64: 2, 128: 3, 192: 4}[length_of(bb[curve]['p'])]
        wrapper(cnf, 'bb', '%s.1.2.8.%d' % (ARC, n), inner)
        add('params', 'bbietf:' + curve, 0, 'params_bbietf_' + curve, cnf)
    for size in (2048, 3072, 7680, 15360):
        cnf = Cnf('SEQUENCE:bbx_wrap')
        inner = bbx_params_cnf(cnf, 'bbx', size, bbx[size])
        wrapper(cnf, 'bbx', '%s.1.2.8.%d' % (ARC, BBX_ARC[size]), inner)
        add('params', 'bbxietf:%d' % size, 0, 'params_bbxietf_%d' % size, cnf)

    # Parameter decoding refusals and the v-less BB form.
    cnf = Cnf('SEQUENCE:bb')
    bb_params_cnf(cnf, 'bb', bb['p512q160'], with_v=False)
    add('params-decode', 'bb', 0, 'params_bb_without_v', cnf)
    cnf = Cnf('SEQUENCE:bbx_wrap')
    inner = bbx_params_cnf(cnf, 'bbx', 2048, bbx[2048])
    wrapper(cnf, 'bbx', '%s.1.2.8.12' % ARC, inner)
    add('params-decode', 'bbxietf', 550, 'params_bbxietf_arc12', cnf)
    cnf = Cnf('SEQUENCE:w')
    cnf.section('w', [('notoid', 'INTEGER:5'), ('params', 'OCTWRAP,SEQUENCE:' + bb_params_cnf(cnf, 'bb', bb['p512q160']))])
    add('params-decode', 'bbietf', 550, 'params_ietf_first_not_oid', cnf)
    cnf = Cnf('SEQUENCE:bf')
    s = dict(bf['p512q160'])
    sec = bf_params_cnf(cnf, 'bf', s, False)
    cnf.sections = [(n, [(k, 'OID:%s.1.1.1.2' % ARC) if k == 'oid' else (k, v) for k, v in f]) if n == sec else (n, f)
                    for n, f in cnf.sections]
    add('params-decode', 'bf', 550, 'params_bf_other_oid', cnf)
    cnf = Cnf('SEQUENCE:bb')
    bb_params_cnf(cnf, 'bb', bb['p512q160'])
    add('params-decode', 'bf', 550, 'params_bf_reading_bb', cnf)

    # Private keys in PrivateKeyInfo form.
    bfk, bbk = bf_key_points(), bb_key_points()
    for curve in ('q65537', 'p512q160', 'p1024q160'):
        t = length_of(bf[curve]['p'])
        cnf = Cnf('SEQUENCE:k_pki')
        params = bf_params_cnf(cnf, 'bf', bf[curve], False)
        x, y = bfk[curve]
        key = private_key(cnf, 'k', 2, 2, '04' + fixed(x, t) + fixed(y, t))
        pki(cnf, 'k', ARC + '.1.2.5', 'SEQUENCE:' + params, key)
        add('key', 'bf:' + curve, 0, 'key_bf_' + curve, cnf)
        cnf = Cnf('SEQUENCE:k_pki')
        params = bb_params_cnf(cnf, 'bb', bb[curve])
        (x1, y1), (x2, y2) = bbk[curve]
        key = private_key(cnf, 'k', 3, 3, fixed(x1, t) + fixed(y1, t) + fixed(x2, t) + fixed(y2, t))
        pki(cnf, 'k', ARC + '.1.2.7', 'SEQUENCE:' + params, key)
        add('key', 'bb:' + curve, 0, 'key_bb_' + curve, cnf)
    for size in (2048, 3072, 7680, 15360):
        cnf = Cnf('SEQUENCE:k_pki')
        inner = bbx_params_cnf(cnf, 'bbx', size, bbx[size])
        wrap = wrapper(cnf, 'bbx', '%s.1.2.8.%d' % (ARC, BBX_ARC[size]), inner)
        key = private_key(cnf, 'k', 4, 4, ''.join(bbx[size]['keys']['alice@example.com']))
        pki(cnf, 'k', ARC + '.1.2.10', 'SEQUENCE:' + wrap, key)
        add('key', 'bbx:%d' % size, 0, 'key_bbx_%d' % size, cnf)

    # Key decoding: bare forms, wrong lengths, missing pieces.
    curve = 'p512q160'
    t = length_of(bf[curve]['p'])
    x, y = bfk[curve]
    (x1, y1), (x2, y2) = bbk[curve]
    bf_params = lambda cnf: 'SEQUENCE:' + bf_params_cnf(cnf, 'bf', bf[curve], False)
    bb_params = lambda cnf: 'SEQUENCE:' + bb_params_cnf(cnf, 'bb', bb[curve])
    parity = '%02x' % (2 + (y & 1))
    table = [
        # a PrivateKeyInfo whose BF value is the bare format's: y alone
        ('key-decode', 'bf:' + curve, 0, 'key_bf_y_alone', ARC + '.1.2.5', bf_params, 2, 1, fixed(y, t)),
        ('key-decode', 'bf:' + curve, 0, 'key_bf_x_compressed', ARC + '.1.2.5', bf_params, 2, 1,
         parity + fixed(x, t)),
        ('key-decode', 'bf:' + curve, 550, 'key_bf_y_short', ARC + '.1.2.5', bf_params, 2, 1, fixed(y, t)[2:]),
        ('key-decode', 'bf:' + curve, 550, 'key_bf_full_short', ARC + '.1.2.5', bf_params, 2, 2,
         '04' + fixed(x, t) + fixed(y, t)[2:]),
        ('key-decode', 'bb:' + curve, 550, 'key_bb_one_short', ARC + '.1.2.7', bb_params, 3, 3,
         (fixed(x1, t) + fixed(y1, t) + fixed(x2, t) + fixed(y2, t))[2:]),
        ('key-decode', 'bb:' + curve, 550, 'key_bb_bf_format', ARC + '.1.2.7', bb_params, 3, 2,
         '04' + fixed(x, t) + fixed(y, t)),
        ('key-decode', 'bf:' + curve, 550, 'key_bf_other_alg', ARC + '.1.2.6', bf_params, 2, 2,
         '04' + fixed(x, t) + fixed(y, t)),
        # parameters of two octets or none: the identity names the district,
        # and a bare UTF8String is no Identity (20, the walk stops there)
        ('key-decode', 'bf:' + curve, 20, 'key_bf_null_params', ARC + '.1.2.5', lambda cnf: 'NULL', 2, 2,
         '04' + fixed(x, t) + fixed(y, t)),
        ('key-decode', 'bf:' + curve, 20, 'key_bf_no_params', ARC + '.1.2.5', lambda cnf: None, 2, 2,
         '04' + fixed(x, t) + fixed(y, t)),
    ]
    for action, target, status, name, oid, params, version, fmt, value in table:
        cnf = Cnf('SEQUENCE:k_pki')
        key = private_key(cnf, 'k', version, fmt, value)
        pki(cnf, 'k', oid, params(cnf), key)
        add(action, target, status, name, cnf)
    # parameters without an identity: the key function refuses (13)
    cnf = Cnf('SEQUENCE:k_pki')
    key = private_key(cnf, 'k', 2, 2, '04' + fixed(x, t) + fixed(y, t), identity=None)
    pki(cnf, 'k', ARC + '.1.2.5', bf_params(cnf), key)
    add('key-decode', 'bf:' + curve, 13, 'key_bf_without_identity', cnf)
    # bare keys: the coders' bare formats only.  A coder that takes one goes
    # on to the identity's district, and the UTF8String is no Identity (20).
    for name, fmt, value, status in [
            ('bare_bf_y', 1, fixed(y, t), 20),
            ('bare_bf_x', 1, parity + fixed(x, t), 20),
            ('bare_bf_full', 2, '04' + fixed(x, t) + fixed(y, t), 550),
            ('bare_bb', 3, fixed(x1, t) + fixed(y1, t) + fixed(x2, t) + fixed(y2, t), 20),
            ('bare_bbx', 4, ''.join(bbx[2048]['keys']['alice@example.com']), 20),
            ('bare_other_format', 5, fixed(y, t), 550)]:
        cnf = Cnf('SEQUENCE:k_key')
        private_key(cnf, 'k', None, fmt, value)
        add('key-decode', 'bf:' + curve, status, name, cnf)
    return out


def golden(cnf, tmp):
    path = os.path.join(tmp, 'in.cnf')
    with open(path, 'w') as f:
        f.write(cnf.text())
    der = os.path.join(tmp, 'out.der')
    subprocess.run(['openssl', 'asn1parse', '-genconf', path, '-noout', '-out', der], check=True,
                   stdout=subprocess.DEVNULL)
    with open(der, 'rb') as f:
        return f.read().hex()


def main():
    check = '--check' in sys.argv[1:]
    table = ['# Written by tests/tools/gen_ibe_coder_goldens.py with openssl asn1parse -genconf',
             '# from the .cnf files of cnf/ (do not edit by hand).',
             '# <action> <target> <status> <name> <hex>']
    cnfs = {}
    with tempfile.TemporaryDirectory(prefix='ibegold') as tmp:
        for action, target, status, name, cnf in cases():
            cnfs[name] = cnf.text()
            table.append('%s %s %d %s %s' % (action, target, status, name, golden(cnf, tmp)))
    text = '\n'.join(table) + '\n'
    target = os.path.join(OUT, 'goldens.txt')
    if check:
        with open(target) as f:
            same = f.read() == text
        for name, body in cnfs.items():
            with open(os.path.join(OUT, 'cnf', name + '.cnf')) as f:
                same = same and f.read() == body
        print('goldens up to date' if same else 'goldens differ from their sources')
        return 0 if same else 1
    os.makedirs(os.path.join(OUT, 'cnf'), exist_ok=True)
    for name, body in cnfs.items():
        with open(os.path.join(OUT, 'cnf', name + '.cnf'), 'w') as f:
            f.write(body)
    with open(target, 'w') as f:
        f.write(text)
    print('%d goldens written' % len(cnfs))
    return 0


if __name__ == '__main__':
    sys.exit(main())
