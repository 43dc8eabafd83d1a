#!/usr/bin/env python3
"""Independent model of the library's recipient infos, recipient-info lists
and recipient-info blocks (standard-library Python; `openssl enc` for the
AES-128-CBC of a block's content key, `openssl asn1parse` in the self-test).

Written from the description of the formats, never from the C++ code.  The
recipient info is PKCS#7's RecipientInfo (RFC 2315, RFC 5652 section 6.2.1)
used for identity-based encryption (RFC 5091) in a form of its own, not the
one of RFC 5409:

  RecipientInfo ::= SEQUENCE {
    version                 INTEGER (0),
    issuerAndSerialNumber   SEQUENCE {
      issuer   Name: one RDN with one attribute of type name (2.5.4.41) whose
               value is a PrintableString holding the Base64 text (RFC 4648,
               padded, no line breaks) of the DER of the recipient's identity,
      serialNumber  INTEGER (1) },
    keyEncryptionAlgorithm  SEQUENCE { OID under 1.3.6.1.4.1.3131.1.1.2, NULL },
    encryptedKey            OCTET STRING: the raw IBE ciphertext of the content key }

  A list: SEQUENCE OF RecipientInfo.
  A block: SEQUENCE {
    ibcsVersion INTEGER, recipientInfos SEQUENCE OF RecipientInfo,
    symAlgId AlgorithmIdentifier, keyProtectAlgId AlgorithmIdentifier OPTIONAL
    (AES-128-CBC with its 16-byte IV), symKey OCTET STRING }
  with keyProtectAlgId taken as present only when a fifth element follows.
  With it, symKey is the content key under AES-128-CBC with PKCS#5 padding,
  keyed with the first 16 bytes of SHA-1(recipientInfos TLV || secret).

The IBE schemes come from the other independent models: BF with SHA-1 and
with SHA-256 and BB1 from tate_model.py (RFC 5091 shape; BF ciphertext
U || V || W), BBX from bbx_ibe_model.py; private keys are derived from the
districts' master secrets (see district()).  The IBE identity is the
identity's DER, the bytes that the PrintableString carries in Base64.

Usage:
  recipinfo_model.py decode FILE
      prints what FILE holds (a recipient info, a list or a block), one
      "key value" line each; identities and byte strings in hexadecimal
  recipinfo_model.py decrypt-key --district NAME [--index N] FILE
      the content key wrapped for recipient N (default 0) of FILE, with the
      identity's private key derived from the district's master secret
  recipinfo_model.py block-key --secret HEX FILE
      the block key of the block in FILE, then the content key it protects
  recipinfo_model.py encode info --identity DER_FILE --scheme bf|bf-sha256|bb|bbx
          (--district NAME --key HEX [--rho HEX] | --encrypted-key HEX) --out FILE
      a recipient info for the identity whose DER is in DER_FILE: the key
      wrapped by the model, or an encryptedKey made elsewhere
  recipinfo_model.py encode list --out FILE INFO_FILE...
  recipinfo_model.py encode block --version V --sym-alg HEX --key HEX
          [--secret HEX --iv HEX] --out FILE INFO_FILE...
  recipinfo_model.py make-case NAME --out FILE
      the bytes of the case NAME of tests/data/recipinfo_model/byte_cases.txt
  recipinfo_model.py batch FILE
      the commands above, one per line of FILE, each followed by a line
      "end <exit status>"
  recipinfo_model.py --self-test
      the model against hand-derived vectors (tests/data/recipinfo_model/
      vectors.txt) and against `openssl asn1parse` and `openssl enc`
Exit status 0 on success; a malformed input prints "error <status> <why>"
on stderr and exits 1 (status 20: bad encoding, 21: bad key padding or
length, 17: the IBE unwrap failed, 75: more than 1,024 recipient infos).
"""

import base64
import binascii
import hashlib
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
DATA = os.path.join(HERE, "..", "data")

ERR_INVALID_INPUT = 17
ERR_INVALID_ENCODING = 20
ERR_BAD_PADDING = 21
ERR_UNSUPPORTED = 75
# At most this many recipient infos are read from one list or block.
MAX_INFOS = 1024

ARC = bytes([0x2B, 0x06, 0x01, 0x04, 0x01, 0x98, 0x3B])  # 1.3.6.1.4.1.3131
SCHEMES = {
    # name: (OID tail under the arc, digest of the message-dependent hashing)
    "bf": (bytes([1, 1, 2, 1]), "sha1"),
    "bb": (bytes([1, 1, 2, 5]), None),
    "bf-sha256": (bytes([1, 1, 2, 6]), "sha256"),
    "bbx": (bytes([1, 1, 2, 7]), None),
}
NAME_OID = bytes([0x55, 0x04, 0x29])  # 2.5.4.41
AES128_CBC_OID = bytes.fromhex("608648016503040102")  # 2.16.840.1.101.3.4.1.2
# Content algorithms whose key length the model knows (RFC 3565, RFC 3370).
SYM_KEY_LENGTHS = {
    bytes.fromhex("608648016503040102"): 16,  # aes-128-cbc
    bytes.fromhex("608648016503040116"): 24,  # aes-192-cbc
    bytes.fromhex("60864801650304012a"): 32,  # aes-256-cbc
    bytes.fromhex("2a864886f70d0307"): 24,  # des-ede3-cbc
}


class ModelError(Exception):
    def __init__(self, status, why):
        super().__init__("error %d %s" % (status, why))
        self.status = status


def bad(why, status=ERR_INVALID_ENCODING):
    raise ModelError(status, why)


# ---------------------------------------------------------------------------
# DER (X.690): definite lengths, written in their shortest form.

def tlv(data, pos, end=None):
    """(tag, header length, content start, content end) of the element at pos."""
    end = len(data) if end is None else end
    if pos + 2 > end:
        bad("header beyond the input")
    tag = data[pos]
    if tag & 0x1F == 0x1F:
        bad("high tag number")
    first = data[pos + 1]
    start = pos + 2
    if first < 0x80:
        length = first
    elif first == 0x80 or first > 0x84:
        bad("indefinite or oversized length")
    else:
        n = first & 0x7F
        if start + n > end:
            bad("length octets beyond the input")
        length = int.from_bytes(data[start:start + n], "big")
        if data[start] == 0 or length < 0x80:
            bad("length not in its shortest form (X.690 10.1)")
        start += n
    if length > end - start:
        bad("content beyond its parent")
    return tag, start - pos, start, start + length


def children(data, start, end):
    """The (tag, element start, content start, content end) inside [start, end)."""
    out = []
    pos = start
    while pos < end:
        tag, _, cs, ce = tlv(data, pos, end)
        out.append((tag, pos, cs, ce))
        pos = ce
    return out


def length_octets(n):
    if n < 0x80:
        return bytes([n])
    body = n.to_bytes((n.bit_length() + 7) // 8, "big")
    return bytes([0x80 | len(body)]) + body


def enc(tag, content):
    return bytes([tag]) + length_octets(len(content)) + content


def seq(*parts):
    return enc(0x30, b"".join(parts))


# ---------------------------------------------------------------------------
# One recipient info.

def alg_id(scheme):
    return seq(enc(0x06, ARC + SCHEMES[scheme][0]), b"\x05\x00")


def scheme_of(alg):
    """The scheme named by a keyEncryptionAlgorithm element, or None."""
    try:
        tag, _, cs, ce = tlv(alg, 0)
        if tag != 0x30:
            return None
        kids = children(alg, cs, ce)
        if not kids or kids[0][0] != 0x06:
            return None
        oid = alg[kids[0][2]:kids[0][3]]
    except ModelError:
        return None
    for name, (tail, _) in SCHEMES.items():
        if oid == ARC + tail:
            return name
    return None


def issuer_serial(identity_der):
    text = base64.b64encode(identity_der)
    attribute = seq(enc(0x06, NAME_OID), enc(0x13, text))
    name = seq(enc(0x31, attribute))
    return seq(name, b"\x02\x01\x01")


def encode_info(identity_der, scheme, encrypted_key):
    return seq(b"\x02\x01\x00", issuer_serial(identity_der), alg_id(scheme), enc(0x04, encrypted_key))


def identity_walk(data, start, end):
    """The identity DER of the first PrintableString met walking the
    issuerAndSerialNumber from start (or, when it holds none, of the first
    UTF8String): constructed elements are entered, the content of every
    other primitive is stepped over."""
    pos = start
    utf8 = None
    while pos < end:
        tag, hl, cs, ce = tlv(data, pos, end)
        if tag == 0x13 or (tag == 0x0C and utf8 is None):
            text = data[cs:ce]
            if tag == 0x0C:
                utf8 = text
            else:
                return base64_identity(text)
        pos = cs if tag & 0x20 else ce
    if utf8 is None:
        bad("no PrintableString or UTF8String in the issuerAndSerialNumber")
    return base64_identity(utf8)


def base64_identity(text):
    try:
        return base64.b64decode(text, validate=True)
    except binascii.Error:
        bad("identity text is not Base64")


def decode_info(data, start=0, end=None):
    """The fields of the recipient info at start; strict tells whether it is
    exactly in the form the library writes."""
    end = len(data) if end is None else end
    tag, _, cs, ce = tlv(data, start, end)
    if tag != 0x30:
        bad("recipient info is not a SEQUENCE")
    kids = children(data, cs, ce)
    if len(kids) != 4 or kids[0][0] != 0x02 or kids[3][0] != 0x04:
        bad("recipient info is not {INTEGER, any, any, OCTET STRING}")
    iss = kids[1]
    alg = data[kids[2][1]:kids[2][3]]
    identity = identity_walk(data, iss[1], iss[3])
    info = {
        "der": data[start:ce],
        "version": int.from_bytes(data[kids[0][2]:kids[0][3]], "big", signed=True),
        "identity": identity,
        "key_enc_alg": alg,
        "scheme": scheme_of(alg),
        "encrypted_key": data[kids[3][2]:kids[3][3]],
    }
    info["strict"] = (info["scheme"] is not None and
                      data[start:ce] == encode_info(identity, info["scheme"], info["encrypted_key"]))
    return info, ce


# ---------------------------------------------------------------------------
# Lists and blocks.

def encode_list(infos):
    return seq(*infos)


def version_element(v):
    return bytes([0x02, 0x01, v]) if v < 128 else bytes([0x02, 0x02, 0x00, v])


def block_key(recipient_infos_tlv, secret):
    """CorxDeriveRIBlockKey: SHA-1(recipientInfos TLV || secret)[0:16]."""
    return hashlib.sha1(recipient_infos_tlv + secret).digest()[:16]


def openssl_aes128cbc(key, iv, data, decrypt=False):
    args = ["openssl", "enc", "-aes-128-cbc", "-K", key.hex(), "-iv", iv.hex()]
    if decrypt:
        args.append("-d")
    run = subprocess.run(args, input=data, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if run.returncode != 0:
        if decrypt:
            bad("symKey does not decrypt (padding)", ERR_BAD_PADDING)
        raise RuntimeError("openssl enc failed: %s" % run.stderr.decode(errors="replace"))
    return run.stdout


def encode_block(version, infos, sym_alg, key, secret=None, iv=None):
    recipient_infos = encode_list(infos)
    parts = [version_element(version), recipient_infos, sym_alg]
    if secret is not None:
        assert len(iv) == 16
        parts.append(seq(enc(0x06, AES128_CBC_OID), enc(0x04, iv)))
        parts.append(enc(0x04, openssl_aes128cbc(block_key(recipient_infos, secret), iv, key)))
    else:
        parts.append(enc(0x04, key))
    return seq(*parts)


def sym_key_length(sym_alg):
    try:
        tag, _, cs, ce = tlv(sym_alg, 0)
        kids = children(sym_alg, cs, ce)
        if tag == 0x30 and kids and kids[0][0] == 0x06:
            return SYM_KEY_LENGTHS.get(sym_alg[kids[0][2]:kids[0][3]])
    except ModelError:
        pass
    return None


def decode(data):
    """{'kind': 'info'|'list'|'block', 'infos': [...], ...} of data."""
    tag, _, cs, ce = tlv(data, 0)
    if ce != len(data):
        bad("bytes after the outer element")
    if tag != 0x30:
        bad("outer element is not a SEQUENCE")
    kids = children(data, cs, ce)
    if not kids:
        bad("empty SEQUENCE")
    out = {"kind": None, "infos": []}
    if kids[0][0] == 0x02:
        if len(kids) == 4 and kids[1][0] == 0x30 and _looks_like_info(data, kids):
            out["kind"] = "info"
            out["infos"].append(decode_info(data)[0])
            return out
        # A block: version, recipientInfos, symAlgId, [keyProtectAlgId], symKey.
        if len(kids) not in (4, 5) or kids[1][0] != 0x30 or kids[-1][0] != 0x04:
            bad("block is not {INTEGER, SEQUENCE OF, any, [any,] OCTET STRING}")
        out["kind"] = "block"
        out["version"] = int.from_bytes(data[kids[0][2]:kids[0][3]], "big", signed=True)
        ri = kids[1]
        out["recipient_infos"] = data[ri[1]:ri[3]]
        elements = children(data, ri[2], ri[3])
        if len(elements) > MAX_INFOS:
            bad("more than %d recipient infos" % MAX_INFOS, ERR_UNSUPPORTED)
        for _, s, _, e in elements:
            out["infos"].append(decode_info(data, s, e)[0])
        if not out["infos"]:
            bad("block without recipient infos")
        out["sym_alg"] = data[kids[2][1]:kids[2][3]]
        out["key_protect_alg"] = data[kids[3][1]:kids[3][3]] if len(kids) == 5 else None
        out["sym_key"] = data[kids[-1][2]:kids[-1][3]]
        # Exactly the form the library writes: the version in one content
        # octet, or two from 128 on; every length in its shortest form.
        rebuilt = [version_element(out["version"]) if 0 <= out["version"] < 256 else b"",
                   out["recipient_infos"], out["sym_alg"]]
        if out["key_protect_alg"] is not None:
            rebuilt.append(out["key_protect_alg"])
        rebuilt.append(enc(0x04, out["sym_key"]))
        out["strict"] = seq(*rebuilt) == data and all(i["strict"] for i in out["infos"])
        return out
    out["kind"] = "list"
    if len(kids) > MAX_INFOS:
        bad("more than %d recipient infos" % MAX_INFOS, ERR_UNSUPPORTED)
    for _, s, _, e in kids:
        out["infos"].append(decode_info(data, s, e)[0])
    return out


def _looks_like_info(data, kids):
    """A lone recipient info rather than a block of four elements: a block's
    second element is a SEQUENCE OF recipient infos, each a SEQUENCE that
    starts with its INTEGER version, where an issuerAndSerialNumber always
    holds a serialNumber INTEGER among its elements."""
    inner = children(data, kids[1][2], kids[1][3])
    for tag, _, cs, ce in inner:
        if tag != 0x30:
            return True
        first = children(data, cs, ce)
        if not first or first[0][0] != 0x02:
            return True
    return False


def open_block(block, secret):
    """(block key or None, content key) of a decoded block."""
    if block["key_protect_alg"] is None:
        return None, block["sym_key"]
    if secret is None:
        bad("protected block and no secret value")
    alg = block["key_protect_alg"]
    tag, _, cs, ce = tlv(alg, 0)
    kids = children(alg, cs, ce)
    if (tag != 0x30 or len(kids) != 2 or kids[0][0] != 0x06 or alg[kids[0][2]:kids[0][3]] != AES128_CBC_OID
            or kids[1][0] != 0x04 or kids[1][3] - kids[1][2] != 16):
        bad("keyProtectAlgId is not AES-128-CBC with a 16-byte IV")
    iv = alg[kids[1][2]:kids[1][3]]
    key = block_key(block["recipient_infos"], secret)
    clear = openssl_aes128cbc(key, iv, block["sym_key"], decrypt=True)
    want = sym_key_length(block["sym_alg"])
    if want is not None and len(clear) != want:
        bad("content key of %d bytes for a %d-byte algorithm" % (len(clear), want), ERR_BAD_PADDING)
    return key, clear


# ---------------------------------------------------------------------------
# IBE over the other independent models.  A district is named by its curve or
# size: "p512q160" (and the other curves of tests/data/tate/bf_params.txt and
# bb1_params.txt) carries BF with master secret s and BB1 with alpha, beta,
# gamma (tate_model.py); "bbx2048" and "bbx3072" carry BBX with the master
# secret of tests/data/ibe_models/bbx_elements.txt (bbx_ibe_model.py).
# Private keys are derived here from the master secrets: BF s * Q_id, BB1 and
# BBX with a fresh draw each time, as a key server does.

_DISTRICTS = {}


def _tate_rows(path):
    with open(os.path.join(DATA, "tate", path)) as f:
        return [line.split() for line in f if line.strip() and not line.startswith("#")]


def _tate_point(text):
    xa, xb, ya, yb = (int(v, 16) for v in text.split(","))
    return ((xa, xb), (ya, yb))


def district(name, scheme):
    """The scheme object of a district: tate_model.BF, tate_model.BB1 or
    bbx_ibe_model.BBX."""
    key = (name, "bf" if scheme == "bf-sha256" else scheme)
    if key in _DISTRICTS:
        return _DISTRICTS[key]
    if key[1] == "bbx":
        import bbx_ibe_model
        if not name.startswith("bbx"):
            raise KeyError("BBX districts are named bbx<size>")
        obj = bbx_ibe_model.BBX(int(name[3:]))
    else:
        import tate_model as M
        curve = [r for r in _tate_rows("curves.txt") if r[0] == name]
        if not curve:
            raise KeyError("no curve %r in tests/data/tate" % name)
        E = M.Curve(int(curve[0][1], 16), int(curve[0][2], 16), name)
        if key[1] == "bf":
            r = [r for r in _tate_rows("bf_params.txt") if r[0] == name][0]
            obj = M.BF(E, _tate_point(r[2]), int(r[1], 16))
        else:
            r = [r for r in _tate_rows("bb1_params.txt") if r[0] == name][0]
            obj = M.BB1(E, _tate_point(r[4]), int(r[1], 16), int(r[2], 16), int(r[3], 16))
    _DISTRICTS[key] = obj
    return obj


def _draw_below(bound):
    """A random value from 2 to bound - 1."""
    nbytes = (bound.bit_length() + 7) // 8
    while True:
        v = int.from_bytes(os.urandom(nbytes), "big")
        if 2 <= v < bound:
            return v


def ibe_wrap(district_name, scheme, identity, key, rho=None):
    """The encryptedKey of key for identity (the identity's DER octets, as
    the public key holds them).  BF with SHA-1 keys W's keystream with V,
    BF with SHA-256 with rho (sigma); rho (20 bytes) may be given for BF."""
    D = district(district_name, scheme)
    if scheme in ("bf", "bf-sha256"):
        digest = SCHEMES[scheme][1]
        rho = os.urandom(20) if rho is None else rho
        return D.encrypt(identity, key, rho, digest, 20 if digest == "sha1" else 32)
    if scheme == "bb":
        return D.encrypt(identity, key, _draw_below(D.E.q))[0]
    s = _draw_below(D.S.r)
    return D.encrypt(s.to_bytes(D.R, "big"), identity, key)[1]


def ibe_unwrap(district_name, info):
    """The content key of a decoded info, with the private key of its
    identity derived from the district's master secret."""
    import tate_model as M
    scheme = info["scheme"]
    if scheme is None:
        bad("no IBE scheme named by keyEncAlg", ERR_INVALID_INPUT)
    D = district(district_name, scheme)
    ident, ct = info["identity"], info["encrypted_key"]
    try:
        if scheme in ("bf", "bf-sha256"):
            return D.decrypt(D.raw_private_key(ident), ct, SCHEMES[scheme][1])[0]
        if scheme == "bb":
            if len(ct) <= 2 * D.E.plen + D.lq:
                bad("BB ciphertext without a body", ERR_INVALID_INPUT)
            return D.decrypt(D.extract(ident, _draw_below(D.E.q))[1], ct)
        t = _draw_below(D.S.r)
        _, _, coords = D.derive(t.to_bytes(D.R, "big"), ident)
        st, m = D.decrypt(coords, ct)
        if st != "ZK_SUCCESS":
            bad("BBX unwrap: %s" % st, ERR_INVALID_INPUT)
        return m
    except ModelError:
        raise
    except (M.ModelError, ArithmeticError, AssertionError, ValueError, KeyError, IndexError) as e:
        # The scheme models signal malformed points and values in their own
        # ways; to a reader they are all a key that does not unwrap.
        bad("IBE unwrap: %s" % (e or type(e).__name__), ERR_INVALID_INPUT)


# ---------------------------------------------------------------------------
# Command line.

def describe(d):
    lines = ["kind %s" % d["kind"], "count %d" % len(d["infos"])]
    if d["kind"] == "block":
        lines.append("version %d" % d["version"])
        lines.append("block_strict %d" % (1 if d["strict"] else 0))
        lines.append("recipient_infos_digest %s" % hashlib.sha1(d["recipient_infos"]).hexdigest())
        lines.append("sym_alg %s" % d["sym_alg"].hex())
        lines.append("key_protect_alg %s" % (d["key_protect_alg"].hex() if d["key_protect_alg"] else "-"))
        lines.append("sym_key %s" % d["sym_key"].hex())
    for i, info in enumerate(d["infos"]):
        lines.append("info %d version %d scheme %s strict %d identity %s encrypted_key %s" % (
            i, info["version"], info["scheme"] or "-", 1 if info["strict"] else 0,
            info["identity"].hex(), info["encrypted_key"].hex()))
    return "\n".join(lines) + "\n"


def read(path):
    with open(path, "rb") as f:
        return f.read()


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def options(argv, names, flags=()):
    """(dict of --name value, list of positional arguments)."""
    opts, rest = {}, []
    i = 0
    while i < len(argv):
        a = argv[i]
        if a.startswith("--") and a[2:] in flags:
            opts[a[2:]] = True
            i += 1
        elif a.startswith("--") and a[2:] in names and i + 1 < len(argv):
            opts[a[2:]] = argv[i + 1]
            i += 2
        elif a.startswith("--"):
            raise SystemExit("unknown or incomplete option %s" % a)
        else:
            rest.append(a)
            i += 1
    return opts, rest


def main(argv):
    if not argv:
        print(__doc__)
        return 2
    cmd, args = argv[0], argv[1:]
    try:
        if cmd == "batch":
            # One command per line of the file, each followed by "end <exit
            # status>" on stdout: one interpreter for many steps.
            with open(args[0]) as f:
                for line in f:
                    if line.strip():
                        rc = main(line.split())
                        sys.stdout.write("end %d\n" % rc)
                        sys.stdout.flush()
            return 0
        if cmd == "make-case":
            # The input of one row of tests/data/recipinfo_model/byte_cases.txt.
            import recipinfo_model_check
            o, rest = options(args, ("out",))
            write(o["out"], recipinfo_model_check.byte_case(rest[0]))
            return 0
        if cmd == "--self-test":
            import recipinfo_model_check
            return recipinfo_model_check.main()
        if cmd == "decode":
            sys.stdout.write(describe(decode(read(args[0]))))
            return 0
        if cmd == "decrypt-key":
            o, rest = options(args, ("district", "index"))
            d = decode(read(rest[0]))
            info = d["infos"][int(o.get("index", "0"))]
            print(ibe_unwrap(o["district"], info).hex())
            return 0
        if cmd == "block-key":
            o, rest = options(args, ("secret",))
            d = decode(read(rest[0]))
            if d["kind"] != "block":
                bad("not a recipient-info block")
            key, clear = open_block(d, bytes.fromhex(o["secret"]) if "secret" in o else None)
            print(key.hex() if key else "-")
            print(clear.hex())
            return 0
        if cmd == "encode":
            what, rest_args = args[0], args[1:]
            if what == "info":
                o, _ = options(rest_args, ("identity", "scheme", "district", "key", "rho", "encrypted-key", "out"))
                rho = bytes.fromhex(o["rho"]) if "rho" in o else None
                ident = read(o["identity"])
                if "encrypted-key" in o:
                    ct = bytes.fromhex(o["encrypted-key"])
                else:
                    ct = ibe_wrap(o["district"], o["scheme"], ident, bytes.fromhex(o["key"]), rho)
                write(o["out"], encode_info(ident, o["scheme"], ct))
                return 0
            if what == "list":
                o, rest = options(rest_args, ("out",))
                write(o["out"], encode_list([read(p) for p in rest]))
                return 0
            if what == "block":
                o, rest = options(rest_args, ("version", "sym-alg", "key", "secret", "iv", "out"))
                secret = bytes.fromhex(o["secret"]) if "secret" in o else None
                iv = bytes.fromhex(o["iv"]) if "iv" in o else (os.urandom(16) if secret is not None else None)
                write(o["out"], encode_block(int(o["version"]), [read(p) for p in rest],
                                             bytes.fromhex(o["sym-alg"]), bytes.fromhex(o["key"]), secret, iv))
                return 0
        print(__doc__)
        return 2
    except ModelError as e:
        sys.stderr.write("%s\n" % e)
        return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
