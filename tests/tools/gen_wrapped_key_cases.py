#!/usr/bin/env python3
"""gen_wrapped_key_cases.py - the cases of the wrapped-key writer and reader.

    Asn1WrappedKey ::= SEQUENCE {
        wrappingKeyName [1] EXPLICIT UTF8String,
        hmacKeyName     [2] EXPLICIT UTF8String,
        cardsetName     [3] EXPLICIT UTF8String OPTIONAL,
        encryptedKey    OCTET STRING,
        pubKey          ANY OPTIONAL,
        pubKeyDigest    [0] EXPLICIT ANY OPTIONAL }

Every accepted encoding is written by `openssl asn1parse -genconf` from a
configuration of ASN1_generate_nconf(3) built here; the library's DER never
enters.  Refused encodings are openssl-written structures of the wrong shape
and byte-level changes of an accepted encoding (lengths not in DER, bytes
cut or added, names that are not UTF-8).  Writes
tests/data/ibe_wrapped/cases.txt:

  accept <name> <der> <wrap> <hmac> <cardset> <enc> <pub> <digest> <writes>
      the reader takes der and gives these fields (hex; '-' absent, '.'
      present and empty); with writes 1 the writer given the same fields
      writes der
  refuse <name> <der>
      the reader answers 550 and hands nothing out
  write <name> <status> <wrap> <hmac> <cardset> <enc> <pub>
      the writer answers status (8 missing name, 17 refused value)

Usage: gen_wrapped_key_cases.py [--check [--sample]]   (--check: compare, write nothing;
--sample: recompute a spread of the openssl-written cases only, see model_sample.py)
"""
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import model_sample  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
OUT = os.path.join(ROOT, 'tests', 'data', 'ibe_wrapped', 'cases.txt')


def genconf(fields, sections=''):
    """DER of SEQUENCE { fields } by openssl asn1parse -genconf; sections
    adds the configuration sections that fields name."""
    body = '\n'.join('f%d=%s' % (i, f) for i, f in enumerate(fields))
    cnf = 'asn1=SEQUENCE:wk\n[wk]\n' + body + '\n' + sections
    with tempfile.TemporaryDirectory() as tmp:
        src = os.path.join(tmp, 'wk.cnf')
        der = os.path.join(tmp, 'wk.der')
        with open(src, 'w', encoding='utf-8') as f:
            f.write(cnf)
        subprocess.run(['openssl', 'asn1parse', '-genconf', src, '-out', der, '-noout'], check=True,
                       stdout=subprocess.DEVNULL)
        with open(der, 'rb') as f:
            return f.read()


def name(tag, text):
    return 'EXPLICIT:%d,FORMAT:UTF8,UTF8String:%s' % (tag, text)


def hx(data):
    if data is None:
        return '-'
    return data.hex() if data else '.'


def utf8(text):
    return None if text is None else text.encode('utf-8')


IDENTITY = 'UTF8String:alice@example.com'
IDENTITY_DER = b'\x0c\x11alice@example.com'
SEQ_ID = b'\x30\x0a\x02\x01\x01\x0c\x05alice'
LONG_KEY = bytes((7 * i + 3) & 0xFF for i in range(300))


def accepted():
    """(name, openssl fields, wrap, hmac, cardset, enc, pub, digest, writes)."""
    return [
        ('full', [name(1, 'kek-2024'), name(2, 'mac-2024'), name(3, 'cards'),
                  'FORMAT:HEX,OCTETSTRING:0011223344', IDENTITY],
         'kek-2024', 'mac-2024', 'cards', bytes.fromhex('0011223344'), IDENTITY_DER, None, 1),
        ('minimal', [name(1, 'w'), name(2, 'h'), 'OCTETSTRING:'],
         'w', 'h', None, b'', None, None, 1),
        ('utf8-names', [name(1, '\u00e9t\u00e9'), name(2, '\u65e5\u672c'), name(3, '\U0001f511'),
                        'FORMAT:HEX,OCTETSTRING:ff', 'SEQUENCE:seqid'],
         '\u00e9t\u00e9', '\u65e5\u672c', '\U0001f511', b'\xff', SEQ_ID, None, 1),
        ('long-key', [name(1, 'kek'), name(2, 'mac'), 'FORMAT:HEX,OCTETSTRING:' + LONG_KEY.hex()],
         'kek', 'mac', None, LONG_KEY, None, None, 1),
        ('tagged-pubkey', [name(1, 'kek'), name(2, 'mac'), 'OCTETSTRING:', 'EXPLICIT:5,' + IDENTITY],
         'kek', 'mac', None, b'', b'\xa5\x13' + IDENTITY_DER, None, 1),
        ('with-digest', [name(1, 'kek'), name(2, 'mac'), 'FORMAT:HEX,OCTETSTRING:01', IDENTITY,
                         'EXPLICIT:0,FORMAT:HEX,OCTETSTRING:aabbcc'],
         'kek', 'mac', None, b'\x01', IDENTITY_DER, b'\x04\x03\xaa\xbb\xcc', 0),
        ('digest-alone', [name(1, 'kek'), name(2, 'mac'), name(3, 'c'), 'OCTETSTRING:',
                          'EXPLICIT:0,NULL'],
         'kek', 'mac', 'c', b'', None, b'\x05\x00', 0),
    ]


def refused_shapes():
    """(name, openssl fields) of structures of the wrong shape."""
    ok = [name(1, 'kek'), name(2, 'mac')]
    return [
        ('implicit-name', ['IMPLICIT:1,UTF8String:kek', name(2, 'mac'), 'OCTETSTRING:']),
        ('ia5-name', ['EXPLICIT:1,IA5STRING:kek', name(2, 'mac'), 'OCTETSTRING:']),
        ('no-hmac-name', [name(1, 'kek'), 'OCTETSTRING:']),
        ('names-swapped', [name(2, 'mac'), name(1, 'kek'), 'OCTETSTRING:']),
        ('cardset-before-hmac', [name(1, 'kek'), name(3, 'c'), name(2, 'mac'), 'OCTETSTRING:']),
        ('key-as-integer', ok + ['INTEGER:5']),
        ('key-as-bitstring', ok + ['FORMAT:HEX,BITSTRING:00']),
        ('no-key', ok),
        ('no-key-pubkey-only', ok + [IDENTITY]),
        ('two-pubkeys', ok + ['OCTETSTRING:', IDENTITY, IDENTITY]),
        ('digest-then-pubkey', ok + ['OCTETSTRING:', 'EXPLICIT:0,NULL', IDENTITY]),
        ('two-digests', ok + ['OCTETSTRING:', 'EXPLICIT:0,NULL', 'EXPLICIT:0,NULL']),
        ('digest-implicit', ok + ['OCTETSTRING:', 'IMPLICIT:0,OCTETSTRING:aa']),
        ('empty-name-wrapper', ['EXPLICIT:1,SEQUENCE:empty', name(2, 'mac'), 'OCTETSTRING:']),
    ]


def mutations(base):
    """Byte-level changes of an accepted encoding ('full' minus its
    cardset and pubKey: 30 L a1 05 0c 03 kek a2 05 0c 03 mac 04 02 00 11)."""
    assert base[0] == 0x30 and base[1] == len(base) - 2
    body = base[2:]
    out = [
        ('trailing-octet', base + b'\x00'),
        ('cut-last-octet', base[:-1]),
        ('outer-long-form-not-minimal', b'\x30\x81' + bytes([len(body)]) + body),
        ('outer-indefinite', b'\x30\x80' + body + b'\x00\x00'),
        ('outer-set', b'\x31' + base[1:]),
        ('outer-length-past-end', b'\x30' + bytes([len(body) + 1]) + body),
        ('only-header', b'\x30\x00'),
        ('octet-alone', b'\x04\x00'),
    ]
    def with_name(raw):
        inner = b'\x0c' + bytes([len(raw)]) + raw
        wrapped = b'\xa1' + bytes([len(inner)]) + inner
        rest = body[2 + body[1]:]
        seq = wrapped + rest
        return b'\x30' + bytes([len(seq)]) + seq
    out += [
        ('name-bad-continuation', with_name(b'\xc3\x28')),
        ('name-overlong-slash', with_name(b'\xc0\xaf')),
        ('name-overlong-three', with_name(b'\xe0\x80\xaf')),
        ('name-surrogate', with_name(b'\xed\xa0\x80')),
        ('name-above-10ffff', with_name(b'\xf4\x90\x80\x80')),
        ('name-cut-sequence', with_name(b'ab\xe2\x82')),
        ('name-with-nul', with_name(b'k\x00k')),
        ('name-lone-continuation', with_name(b'\x80')),
    ]
    # A pubKey of the high-tag-number form, and one whose length is not
    # minimal, after the key.
    out += [
        ('pubkey-high-tag', b'\x30' + bytes([len(body) + 4]) + body + b'\x1f\x81\x01\x00'),
        ('pubkey-length-not-minimal', b'\x30' + bytes([len(body) + 4]) + body + b'\x0c\x81\x01a'),
        ('pubkey-end-of-contents', b'\x30' + bytes([len(body) + 2]) + body + b'\x00\x00'),
        ('digest-wrapper-empty', b'\x30' + bytes([len(body) + 2]) + body + b'\xa0\x00'),
    ]
    return out


def writer_refusals():
    """(name, status, wrap, hmac, cardset, enc, pub): fields the writer refuses."""
    return [
        ('no-wrapping-name', 8, None, 'mac', None, b'', None),
        ('no-hmac-name', 8, 'kek', None, None, b'', None),
        ('name-not-utf8', 17, 'kek', None, None, b'', None),
        ('pubkey-two-elements', 17, 'kek', 'mac', None, b'\x01', IDENTITY_DER + IDENTITY_DER),
        ('pubkey-tagged-0', 17, 'kek', 'mac', None, b'\x01', b'\xa0\x02\x05\x00'),
        ('pubkey-tagged-0-primitive', 17, 'kek', 'mac', None, b'\x01', b'\x80\x01\x00'),
        ('pubkey-cut', 17, 'kek', 'mac', None, b'\x01', IDENTITY_DER[:-1]),
        ('pubkey-length-not-minimal', 17, 'kek', 'mac', None, b'\x01', b'\x0c\x81\x01a'),
    ]


def build(sample=False):
    """The file's text; with sample, only a spread of the openssl-written
    cases (the first, the last and every third) and every other row."""
    keep = (lambda items: [items[i] for i in model_sample.spread(len(items), 3)]) if sample else list
    rows = ['# Written by tests/tools/gen_wrapped_key_cases.py with openssl asn1parse -genconf',
            '# (do not edit by hand).  Fields are hex; "-" absent, "." present and empty.']
    rows.append('# accept <name> <der> <wrap> <hmac> <cardset> <enc> <pub> <digest> <writes>')
    for (case, fields, wrap, hmac, cardset, enc, pub, digest, writes) in keep(accepted()):
        if case == 'utf8-names':
            der = genconf(fields, '[seqid]\na=INTEGER:1\nb=UTF8String:alice\n')
        else:
            der = genconf(fields)
        rows.append(' '.join(['accept', case, der.hex(), hx(utf8(wrap)), hx(utf8(hmac)), hx(utf8(cardset)),
                              hx(enc), hx(pub), hx(digest), str(writes)]))
    rows.append('# refuse <name> <der>')
    for (case, fields) in keep(refused_shapes()):
        rows.append('refuse %s %s' % (case, genconf(fields, '[empty]\n').hex()))
    base = genconf([name(1, 'kek'), name(2, 'mac'), 'FORMAT:HEX,OCTETSTRING:0011'])
    for (case, der) in mutations(base):
        rows.append('refuse %s %s' % (case, der.hex()))
    rows.append('# write <name> <status> <wrap> <hmac> <cardset> <enc> <pub>')
    for (case, status, wrap, hmac, cardset, enc, pub) in writer_refusals():
        w = b'k\xc3' if case == 'name-not-utf8' else utf8(wrap)
        h = b'mac' if case == 'name-not-utf8' else utf8(hmac)
        rows.append(' '.join(['write', case, str(status), hx(w), hx(h), hx(utf8(cardset)), hx(enc), hx(pub)]))
    return '\n'.join(rows) + '\n'


def main():
    if '--check' in sys.argv[1:]:
        sample = model_sample.sampled(sys.argv[1:])
        text = build(sample)
        with open(OUT) as f:
            committed = f.read()
        same = set(text.splitlines()) <= set(committed.splitlines()) if sample else committed == text
        if not same:
            print('tests/data/ibe_wrapped/cases.txt differs from what the generator writes')
            return 1
        return 0
    text = build()
    os.makedirs(os.path.dirname(OUT), exist_ok=True)
    with open(OUT, 'w') as f:
        f.write(text)
    return 0


if __name__ == '__main__':
    sys.exit(main())
