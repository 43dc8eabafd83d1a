#!/usr/bin/env python3
"""Independent reader of the local test key server's information file
(ksinfo.<district>.txt), and the checks of what tools/make-ksinfo writes.

The file, read from its start:
  1. four keyed values, in this order: "Orig District Name = ",
     "IETF District Name = ", "Policy URL = ", "JKT URL = "; each key is
     searched from the current position on, its value is the rest of that
     line (up to CR or LF), and reading goes on after the value;
  2. the PKCS#7 parameters text: a count line n, then, when n > 0, n
     characters from the first '-' after that line, CR LF counting as LF and
     a lone CR becoming LF;
  3. the IETF parameters text, likewise;
  4. 42 items: a count line n; when n > 0 the next line (at most 63
     characters) is skipped and n bytes follow as hex digit pairs (either
     case), each pair possibly preceded by spaces, CRs and LFs.
Lines: CRs are dropped, LFs before the first other character skipped, a
line ends at the next LF or the end of the file.  A count line is at most 65
characters: a free label, "=", one space, decimal digits only (none: 0),
at most 2^32 - 1.  Any fault is status 17.

Usage:
  ksinfo_model.py --extract pkcs7|ietf INFO        the parameters text to stdout
  ksinfo_model.py --check INFO POLICY KEYDIR DISTRICT SERIAL [--large] [22=hex ...]
      checks the items against the PEM keys of KEYDIR (make-ksinfo -K) with
      `openssl pkey -text`, the signed parameter records (verified by
      `openssl smime -verify` against KEYDIR/ca.pem), the keyed values, and
      the policy file (through policy_template_model.py) as client-policy
      XML of version 2, and the master secrets against the public points of
      their parameter sets; --large: the file has the BBX sets of the sizes
      7680 and 15360 (make-ksinfo -x), else their items are empty
  ksinfo_model.py                                  self-test of the reader
"""

import os
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import policy_template_model  # noqa: E402
import pairing_model  # noqa: E402  (the BBX curves' published constants only)

ARC = b"\x2b\x06\x01\x04\x01\x98\x3b"  # 1.3.6.1.4.1.3131
ITEM_COUNT = 42
KEYS = ("Orig District Name = ", "IETF District Name = ", "Policy URL = ", "JKT URL = ")


class Fault(Exception):
    pass


def read_line(data, pos):
    n = len(data)
    while pos < n and data[pos] in b"\r\n":
        pos += 1
    out = bytearray()
    while pos < n and data[pos] != 0x0A:
        if data[pos] != 0x0D:
            out.append(data[pos])
        pos += 1
    return bytes(out), pos


def count_line(data, pos):
    line, pos = read_line(data, pos)
    if len(line) > 65 or b"=" not in line:
        raise Fault("count line %r" % line)
    rest = line[line.index(b"=") + 1:]
    if rest[:1] != b" " or not all(48 <= c <= 57 for c in rest[1:]):
        raise Fault("count line %r" % line)
    value = int(rest[1:]) if len(rest) > 1 else 0
    if value > 0xFFFFFFFF:
        raise Fault("count beyond 32 bits")
    return value, pos


def read_text(data, pos):
    n, pos = count_line(data, pos)
    if n == 0:
        return b"", pos
    start = data.find(b"-", pos)
    if start < 0:
        raise Fault("no text")
    out = bytearray()
    pos = start
    while len(out) < n:
        if pos >= len(data):
            raise Fault("text shorter than its count")
        c = data[pos]
        if c == 0x0D:
            out.append(0x0A)
            pos += 2 if pos + 1 < len(data) and data[pos + 1] == 0x0A else 1
        else:
            out.append(c)
            pos += 1
    return bytes(out), pos


HEX = b"0123456789abcdefABCDEF"


def read_item(data, pos):
    n, pos = count_line(data, pos)
    if n == 0:
        return b"", pos
    line, pos = read_line(data, pos)
    if len(line) > 63:
        raise Fault("skipped line longer than 63 characters")
    out = bytearray()
    while len(out) < n:
        while pos < len(data) and data[pos] in b" \r\n":
            pos += 1
        if pos + 2 > len(data) or data[pos] not in HEX or data[pos + 1] not in HEX:
            raise Fault("broken hex pair at %d" % pos)
        out.append(int(data[pos:pos + 2], 16))
        pos += 2
    return bytes(out), pos


def read_info(data):
    """The reader's view of an information file (bytes): a dict with the
    four keyed values, the two texts and the 42 items."""
    pos = 0
    values = []
    for key in KEYS:
        at = data.find(key.encode(), pos)
        if at < 0:
            raise Fault("no %r" % key)
        start = at + len(key)
        end = start
        while end < len(data) and data[end] not in b"\r\n":
            end += 1
        values.append(data[start:end].decode())
        pos = end
    pkcs7, pos = read_text(data, pos)
    ietf, pos = read_text(data, pos)
    items = []
    for _ in range(ITEM_COUNT):
        item, pos = read_item(data, pos)
        items.append(item)
    return {"orig": values[0], "ietf_name": values[1], "policy_url": values[2], "jkt_url": values[3],
            "pkcs7": pkcs7, "ietf": ietf, "items": items}


# ---------------------------------------------------------------------------
# DER, just enough for the two parameter records.

def der(data, pos=0):
    """(tag, content, next position) of the element at pos."""
    tag = data[pos]
    length = data[pos + 1]
    pos += 2
    if length & 0x80:
        count = length & 0x7F
        length = int.from_bytes(data[pos:pos + count], "big")
        pos += count
    if pos + length > len(data):
        raise Fault("DER element longer than its data")
    return tag, data[pos:pos + length], pos + length


def der_list(content):
    out = []
    pos = 0
    while pos < len(content):
        tag, value, pos = der(content, pos)
        out.append((tag, value))
    return out


def arc_oid(*tail):
    return ARC + bytes(tail)


def extensions_of(content):
    """{oid bytes: value bytes} of a SET or SEQUENCE OF extension."""
    out = {}
    for tag, ext in der_list(content):
        parts = der_list(ext)
        out[parts[0][1]] = parts[-1][1]
    return out


def check_public(content, qualified):
    tag, body, end = der(content)
    assert tag == 0x30 and end == len(content), "public parameters are one SEQUENCE"
    fields = der_list(body)
    assert [t for t, _ in fields] == [0x02, 0x04, 0x30, 0x30, 0x31], [hex(t) for t, _ in fields]
    ec = der_list(fields[2][1])
    field = der_list(ec[1][1])
    assert field[0] == (0x06, arc_oid(1, 1, 1, 1)), "field type"
    validity = der_list(fields[3][1])
    assert [t for t, _ in validity] == [0x17, 0x18]
    exts = extensions_of(fields[4][1])
    name = der(exts[arc_oid(1, 3, 2, 6)])
    assert name[0] == 0x0C and name[1].decode() == qualified, name
    schemas = der(exts[arc_oid(1, 3, 2, 5)])
    assert schemas[0] == 0x30
    assert der_list(schemas[1]) == [(0x06, arc_oid(2, 1, 2)), (0x06, arc_oid(2, 1, 1))]
    # A base point and a reference of the prime's size, uncompressed.
    p = field[1][1].lstrip(b"\x00")
    for point in (fields[1][1], ec[3][1]):
        assert point[0] == 4 and len(point) == 2 * len(p) + 1, "point size"


def check_ietf(content, qualified, serial, large):
    tag, body, end = der(content)
    assert tag == 0x30 and end == len(content)
    fields = der_list(body)
    assert [t for t, _ in fields] == [0x02, 0x0C, 0x02, 0x30, 0x30, 0x06, 0x30], [hex(t) for t, _ in fields]
    assert fields[0][1] == b"\x02", "version 2"
    assert fields[1][1].decode() == qualified
    assert int.from_bytes(fields[2][1], "big") == serial
    # BF (the default), BB type 1, BBX 2048 and 3072, one set kept raw, BB
    # type 1 of the sizes 2048 and 3072, and with -x BBX 7680 and 15360.
    sets = [der_list(value) for _, value in der_list(fields[4][1])]
    arcs = (1, 2, 8, 9, 5, 3, 4) + ((10, 11) if large else ())
    assert [one[0] for one in sets] == [(0x06, arc_oid(1, 2, 8, n)) for n in arcs], sets
    assert all(len(one) == 2 and one[1][0] == 0x04 for one in sets)
    assert fields[5][1] == arc_oid(2, 1, 2), "application schema"
    exts = extensions_of(fields[6][1])
    assert der(exts[arc_oid(1, 3, 2, 6)])[1].decode() == qualified


# ---------------------------------------------------------------------------
# The master secrets against the public parameters: the curve y^2 = x^3 + 1
# over p (RFC 5091 type 1) in plain affine arithmetic.

def ec_add(A, B, p):
    if A is None:
        return B
    if B is None:
        return A
    if A[0] == B[0]:
        if (A[1] + B[1]) % p == 0:
            return None
        lam = 3 * A[0] * A[0] * pow(2 * A[1], -1, p) % p
    else:
        lam = (B[1] - A[1]) * pow(B[0] - A[0], -1, p) % p
    x = (lam * lam - A[0] - B[0]) % p
    return x, (lam * (A[0] - x) - A[1]) % p


def ec_mul_affine(k, A, p):
    """k A by affine double-and-add: one inversion per step, the plain
    reference the self-test holds ec_mul to."""
    out = None
    while k:
        if k & 1:
            out = ec_add(out, A, p)
        A = ec_add(A, A, p)
        k >>= 1
    return out


def jacobian_double(X, Y, Z, p):
    """2 (X : Y : Z) in Jacobian coordinates (x = X/Z^2, y = Y/Z^3) on a
    curve with a = 0; Z = 0 is the point at infinity."""
    if Z == 0 or Y == 0:
        return 1, 1, 0
    A = X * X % p
    B = Y * Y % p
    C = B * B % p
    D = 2 * ((X + B) * (X + B) - A - C) % p
    E = 3 * A % p
    X3 = (E * E - 2 * D) % p
    return X3, (E * (D - X3) - 8 * C) % p, 2 * Y * Z % p


def jacobian_add_affine(X, Y, Z, x, y, p):
    """(X : Y : Z) + (x, y), the second point affine."""
    if Z == 0:
        return x, y, 1
    ZZ = Z * Z % p
    H = (x * ZZ - X) % p
    r = (y * ZZ * Z - Y) % p
    if H == 0:
        return jacobian_double(X, Y, Z, p) if r == 0 else (1, 1, 0)
    HH = H * H % p
    HHH = H * HH % p
    V = X * HH % p
    X3 = (r * r - HHH - 2 * V) % p
    return X3, (r * (V - X3) - Y * HHH) % p, Z * H % p


def ec_mul(k, A, p):
    """k A (k >= 0, A affine or None), left-to-right in Jacobian
    coordinates with a single inversion at the end; None for infinity."""
    if A is None:
        return None
    X, Y, Z = 1, 1, 0
    for bit in bin(k)[2:] if k > 0 else "":
        X, Y, Z = jacobian_double(X, Y, Z, p)
        if bit == "1":
            X, Y, Z = jacobian_add_affine(X, Y, Z, A[0], A[1], p)
    if Z == 0:
        return None
    zi = pow(Z, -1, p)
    zi2 = zi * zi % p
    return X * zi2 % p, Y * zi2 * zi % p


def point_of(octets, p, b=1):
    """An uncompressed point on y^2 = x^3 + b over p."""
    n = (len(octets) - 1) // 2
    assert octets[0] == 4 and len(octets) == 2 * n + 1, "an uncompressed point"
    x, y = int.from_bytes(octets[1:1 + n], "big"), int.from_bytes(octets[1 + n:], "big")
    assert (y * y - x * x * x - b) % p == 0, "a point off the curve"
    return x, y


def fermat(n):
    """n passes the Fermat test to the bases 2, 3, 5 and 7."""
    return n > 7 and all(pow(a, n - 1, n) == 1 for a in (2, 3, 5, 7))


def check_bb_set(data, items):
    """A BB type-1 set { ECParameters, [0] v, P1, P2, P3 } over its own curve
    y^2 = x^3 + 1: p = 11 (mod 12) prime, q prime and dividing p + 1, the
    base point of order q, and P1, P2, P3 the items times the base point.
    Returns the size the set serves (16 bits per octet of p)."""
    bb = der_list(der(data)[1])
    ec = der_list(bb[0][1])
    p = int.from_bytes(der_list(ec[1][1])[1][1], "big")
    q = int.from_bytes(ec[4][1], "big")
    assert p % 12 == 11 and (p + 1) % q == 0 and fermat(p) and fermat(q), "a supersingular curve of prime order q"
    P = point_of(ec[3][1], p)
    assert ec_mul(q, P, p) is None and P is not None, "P of order q"
    for k, octets in zip(items, (bb[2][1], bb[3][1], bb[4][1])):
        k = int.from_bytes(k, "big")
        assert 0 < k < q and ec_mul(k, P, p) == point_of(octets, p), "BB point of its item"
    return 16 * len(der_list(ec[1][1])[1][1].lstrip(b"\x00"))


# The pairing sets of the BBX sizes (their published curve constants; the
# arithmetic here is this file's own).
BBX_SETS = {2048: "AES112Opt", 3072: "AES128Opt", 7680: "AES192Opt", 15360: "AES256Opt"}


def check_bbx_set(data, size, items):
    """A BBX set { P1, P3, v }: P1 = alpha G1 and P3 = gamma G1 on the curve
    y^2 = x^3 + b of the size's pairing set, alpha and gamma (items) below
    its order r, beta too."""
    constants = pairing_model.SETS[BBX_SETS[size]]
    p, r, b = constants["p"], constants["r"], constants["b"]
    G = tuple(v % p for v in constants["g1"])
    fields = der_list(der(data)[1])
    for k in items:
        assert 0 < int.from_bytes(k, "big") < r and len(k) == (r.bit_length() + 7) // 8, "a secret below r"
    for k, (_, octets) in zip((items[0], items[2]), fields[:2]):
        assert ec_mul(int.from_bytes(k, "big"), G, p) == point_of(octets, p, b), "BBX %d point of its item" % size


def check_bf_bb(public, ietf, items):
    """Ppub = s P with s item 0; the IETF BF set repeats the record's curve and
    points; P1, P2, P3 of the BB set are alpha, beta, gamma (items 1-3) times
    P; p = 11 (mod 12) and P of prime order q."""
    fields = der_list(der(public)[1])
    ec = der_list(fields[2][1])
    p = int.from_bytes(der_list(ec[1][1])[1][1], "big")
    q = int.from_bytes(ec[4][1], "big")
    assert p % 12 == 11 and (p + 1) % q == 0, "a supersingular curve of order divisible by q"
    P = point_of(ec[3][1], p)
    assert ec_mul(q, P, p) is None and P is not None, "P of order q"
    s = int.from_bytes(items[0], "big")
    assert 0 < s < q and ec_mul(s, P, p) == point_of(fields[1][1], p), "Ppub = s P"
    sets = [der_list(value) for _, value in der_list(der_list(der(ietf)[1])[4][1])]
    bf = der_list(der(sets[0][1][1])[1])
    bf_ec = der_list(bf[0][1])
    assert int.from_bytes(der_list(bf_ec[1][1])[1][1], "big") == p and bf_ec[3][1] == ec[3][1]
    assert bf[1][1] == fields[1][1], "the IETF BF set's Ppub"
    bb = der_list(der(sets[1][1][1])[1])
    assert der_list(bb[0][1])[3][1] == ec[3][1], "the BB set's P"
    for i, octets in zip((1, 2, 3), (bb[2][1], bb[3][1], bb[4][1])):
        k = int.from_bytes(items[i], "big")
        assert 0 < k < q and ec_mul(k, P, p) == point_of(octets, p), "BB point of item %d" % i


# ---------------------------------------------------------------------------
# The openssl command line.

def openssl(*args, data=None):
    done = subprocess.run(("openssl",) + args, input=data, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if done.returncode != 0:
        raise Fault("openssl %s: %s" % (" ".join(args), done.stderr.decode(errors="replace")))
    return done.stdout


def pkey_fields(path, public=False):
    """The hex fields of `openssl pkey -text` (priv, pub, P, Q, G) as bytes."""
    args = ["pkey", "-in", path, "-text", "-noout"] + (["-pubin"] if public else [])
    text = openssl(*args).decode()
    fields = {}
    name = None
    for line in text.splitlines():
        if line.startswith("    ") and name is not None:
            fields[name] += line.strip().replace(":", "")
        elif line.rstrip().endswith(":") and not line.startswith(" "):
            name = line.rstrip()[:-1]
            fields[name] = ""
        else:
            name = None
    return {k: bytes.fromhex(v) for k, v in fields.items() if v}


def magnitude(b):
    return b.lstrip(b"\x00") or b"\x00"


def verified_content(text, ca):
    """The signed content of a parameters text, verified against ca."""
    start = text.find(b"-----BEGIN PKCS7-----")
    end = text.find(b"-----END PKCS7-----")
    block = text[start:end + len(b"-----END PKCS7-----\n")]
    return openssl("smime", "-verify", "-binary", "-inform", "PEM", "-CAfile", ca, data=block)


def check(info_path, policy_path, keydir, district, serial, masters, large=False):
    with open(info_path, "rb") as f:
        info = read_info(f.read())
    qualified = "%s#%d" % (district, serial)
    assert info["orig"] == qualified, info["orig"]
    assert info["ietf_name"] == qualified, info["ietf_name"]
    assert info["jkt_url"].startswith("https://"), info["jkt_url"]
    items = info["items"]
    assert len(items) == ITEM_COUNT

    # Master secrets: BF (0), BB 1024, 2048, 3072 (1-9), BBX 2048 and 3072
    # (10-15), with -x BBX 7680 and 15360 (16-21, else empty); item 27
    # empty; 22 to 26 master keys of 32 bytes.
    lengths = [(0, 64)] + [(i, 20) for i in (1, 2, 3)] + [(i, 28) for i in (4, 5, 6)] + \
        [(i, 32) for i in (7, 8, 9)] + [(i, 28) for i in (10, 11, 12)] + [(i, 32) for i in (13, 14, 15)]
    if large:
        lengths += [(i, 48) for i in (16, 17, 18)] + [(i, 65) for i in (19, 20, 21)]
    for i, length in lengths:
        assert len(items[i]) == length, "item %d: %d bytes" % (i, len(items[i]))
    for i in ([] if large else list(range(16, 22))) + [27]:
        assert items[i] == b"", "item %d not empty" % i
    public = verified_content(info["pkcs7"], os.path.join(keydir, "ca.pem"))
    ietf = verified_content(info["ietf"], os.path.join(keydir, "ca.pem"))
    check_bf_bb(public, ietf, items)
    # Each set by its identifier: BB 2048 and 3072 over their own curves,
    # BBX of every size against the pairing set's generator.
    ietf_sets = {value[-1]: data for (_, value), (_, data) in
                 (der_list(one)[:2] for _, one in der_list(der_list(der(ietf)[1])[4][1]))}
    assert check_bb_set(ietf_sets[3], items[4:7]) == 2048
    assert check_bb_set(ietf_sets[4], items[7:10]) == 3072
    for size, arc, first in ((2048, 8, 10), (3072, 9, 13)) + (((7680, 10, 16), (15360, 11, 19)) if large else ()):
        check_bbx_set(ietf_sets[arc], size, items[first:first + 3])
    for i in range(22, 27):
        assert len(items[i]) == 32 or i in masters, "item %d: %d bytes" % (i, len(items[i]))
        if i in masters:
            assert items[i] == masters[i], "item %d is not the master key given" % i
    assert len({items[i] for i in range(22, 27)}) == 5, "master keys repeat"

    # Item 28: the certificate authority, whose key is the signing ECDSA key.
    ca = os.path.join(keydir, "ca.pem")
    assert items[28] == openssl("x509", "-in", ca, "-outform", "DER"), "item 28"
    # Its subject is the one commonName "<qualified name>:S" (X.509: issuer
    # and subject are the fourth and sixth fields of the TBSCertificate).
    tbs = der_list(der_list(der(items[28])[1])[0][1])
    subject = tbs[5] if tbs[0][0] == 0xA0 else tbs[4]
    rdns = der_list(subject[1])
    assert len(rdns) == 1, "item 28: one RDN"
    oid, value = der_list(der_list(rdns[0][1])[0][1])
    assert oid[1] == bytes([0x55, 0x04, 0x03]), "item 28: a commonName"
    assert value[1] == (qualified + ":S").encode(), "item 28 is named %r" % value[1]
    assert subject == tbs[3 if tbs[0][0] == 0xA0 else 2], "item 28 is self-issued"
    ca_key = openssl("x509", "-in", ca, "-pubkey", "-noout")
    with tempfile.NamedTemporaryFile(suffix=".pem") as tmp:
        tmp.write(ca_key)
        tmp.flush()
        ca_point = pkey_fields(tmp.name, public=True)["pub"]

    # DSA: shared p, q, g; y and x of each key (integers: leading zeros aside).
    for key, (y, x) in (("dsasign", (32, 33)), ("dsasecond", (34, 35))):
        f = pkey_fields(os.path.join(keydir, key + ".pem"))
        for name, i in (("P", 29), ("Q", 30), ("G", 31), ("pub", y), ("priv", x)):
            assert magnitude(items[i]) == magnitude(f[name]), "%s %s vs item %d" % (key, name, i)
        assert len(magnitude(f["P"])) == 128 and len(magnitude(f["Q"])) == 20, "DSA 1024/160"
    # g and y as long as p, x as long as q.
    for i in (31, 32, 34):
        assert len(items[i]) == len(items[29]) == 128, "item %d: %d bytes" % (i, len(items[i]))
    for i in (33, 35):
        assert len(items[i]) == len(items[30]) == 20, "item %d: %d bytes" % (i, len(items[i]))

    # ECDSA P-256: x, y and scalar of 32 bytes each.
    for key, first in (("ecsecond", 36), ("ecsign", 39)):
        f = pkey_fields(os.path.join(keydir, key + ".pem"))
        x, y, d = items[first:first + 3]
        assert len(x) == len(y) == len(d) == 32, "%s: coordinate lengths" % key
        assert f["pub"] == b"\x04" + x + y, "%s public point" % key
        assert d == magnitude(f["priv"]).rjust(32, b"\x00"), "%s private scalar" % key
        if key == "ecsign":
            assert ca_point == f["pub"], "the certificate authority's key is the signing key"

    # The parameters: each armour, signed by the certificate authority and
    # followed by its certificate; the records name the district.
    assert info["pkcs7"].startswith(b"-----BEGIN PKCS7-----\n")
    assert info["ietf"].startswith(b"-----BEGIN IETF DISTRICT PARAMETERS-----\n-----BEGIN PKCS7-----\n")
    with open(ca, "rb") as f:
        ca_pem = f.read()
    for text in (info["pkcs7"], info["ietf"]):
        assert text.endswith(b"-----END PKCS7-----\n" + ca_pem), "the signer's certificate follows"
    check_public(verified_content(info["pkcs7"], ca), qualified)
    check_ietf(verified_content(info["ietf"], ca), qualified, serial, large)

    # The policy: the text the transport would make is client-policy XML of
    # version 2 naming the district, whose ClientPolicyURL is the Policy URL.
    with open(policy_path, "rb") as f:
        status, text = policy_template_model.policy_text(district.encode(), f.read())
    assert status == 0, "policy template refused"
    assert b"ZZZZZZZZZZ.ZZZ" not in text, "a placeholder left"
    root = ET.fromstring(text)
    assert root.tag == "clientPolicy" and root.get("version") == "2"
    assert root.find("encryptionSettings/ClientPolicyURL").get("value") == info["policy_url"]
    refresh = root.find("keyRefresh")
    assert int(refresh.get("reauthIntervalSecs")) > 0 and int(refresh.get("hardExpirationSecs")) > 0
    numbers = root.findall("keyNumberConfig/keyNumberTable/keyNumber")
    assert [n.get("number") for n in numbers] == ["1", "2"]
    assert all(n.get("district") == qualified for n in numbers)
    assert root.find("localDomains").text == district
    print("ksinfo_model: %s checked" % info_path)


def self_test():
    sample = (b"x Orig District Name = a.b#1\r\nIETF District Name = a.b#1\nPolicy URL = u\n"
              b"JKT URL = j\nn = 6\n-ab\r\ncd\nm = 0\n")
    sample += b"i = 0\n" * 22 + b"i = 2\nskipped\n  0A\r\n bC\n" + b"i = 0\n" * 19
    info = read_info(sample)
    assert info["orig"] == "a.b#1" and info["jkt_url"] == "j"
    assert info["pkcs7"] == b"-ab\ncd" and info["ietf"] == b""
    assert info["items"][22] == b"\x0a\xbc"
    for bad in (sample.replace(b"n = 6", b"n =6"), sample.replace(b"0A", b"0G"), sample[:-30],
                sample.replace(b"Policy URL", b"Policy Url")):
        try:
            read_info(bad)
        except Fault:
            continue
        raise AssertionError("accepted %r" % bad)
    # The Jacobian multiplication against the affine one: on y^2 = x^3 + 1
    # over 10007 (= 11 mod 12, a group of order 10008) small k and k about
    # the order, the point at infinity included; on a BBX curve
    # scalars of every length up to its order's.
    p = 10007
    y = 5
    P = (pow(y * y - 1, (2 * p - 1) // 3, p), y)
    assert point_of(b"\x04" + P[0].to_bytes(2, "big") + P[1].to_bytes(2, "big"), p) == P
    for k in list(range(0, 40)) + [5003, 5004, 10006, 10007, 10008, 10009, 20017]:
        assert ec_mul(k, P, p) == ec_mul_affine(k, P, p), "k = %d" % k
    assert ec_mul(10008, P, p) is None and ec_mul(10007, P, p) == (P[0], p - P[1])
    # 8 P has the odd order 1251: at k = 1253 the last addition adds a point
    # to itself (1252 (8 P) = 8 P).
    Q = ec_mul_affine(8, P, p)
    for k in (1250, 1251, 1252, 1253, 2504):
        assert ec_mul(k, Q, p) == ec_mul_affine(k, Q, p), "k = %d of 8 P" % k
    constants = pairing_model.SETS[BBX_SETS[2048]]
    p, r = constants["p"], constants["r"]
    G = tuple(v % p for v in constants["g1"])
    k = 0x9E3779B97F4A7C15F39CC0605CEDC834
    for bits in range(1, r.bit_length() + 1, 37):
        k = (k * k + 0x5DEECE66D) % r
        scalar = k >> max(0, r.bit_length() - bits)
        assert ec_mul(scalar, G, p) == ec_mul_affine(scalar, G, p), "BBX scalar of %d bits" % bits
    assert ec_mul(r, G, p) is None
    print("ksinfo_model: self-test passed")


def main(argv):
    if len(argv) == 1:
        self_test()
        return 0
    if argv[1] == "--extract" and len(argv) == 4:
        with open(argv[3], "rb") as f:
            info = read_info(f.read())
        sys.stdout.buffer.write(info["pkcs7" if argv[2] == "pkcs7" else "ietf"])
        return 0
    if argv[1] == "--check" and len(argv) >= 7:
        masters = {}
        large = "--large" in argv[7:]
        for arg in argv[7:]:
            if arg == "--large":
                continue
            item, hexkey = arg.split("=", 1)
            masters[int(item)] = bytes.fromhex(hexkey)
        try:
            check(argv[2], argv[3], argv[4], argv[5], int(argv[6]), masters, large)
        except (Fault, AssertionError, KeyError, AttributeError, IndexError) as e:
            sys.stderr.write("ksinfo_model: check failed: %r\n" % (e,))
            return 1
        return 0
    sys.stderr.write(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
