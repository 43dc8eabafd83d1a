#!/usr/bin/env python3
"""Signature-verification cases for DSA and ECDSA, valid and invalid, in the
manner of the NIST CAVP SigVer files, computed by the independent model
tests/tools/rfc6979_model.py (DSA and ECDSA of FIPS 186-4 over P-192, P-224
and P-256 with the constants of FIPS 186-4 appendix D.1.2).

Usage:
    python3 tests/tools/gen_sigver_vectors.py            rewrites tests/data/dsa/sigver_model.txt and
                                                         tests/data/ecdsa/sigver_model.txt
    python3 tests/tools/gen_sigver_vectors.py --check    runs the model's self-test, recomputes,
                                                         compares byte for byte
    python3 tests/tools/gen_sigver_vectors.py --openssl [path]  checks every case with openssl: the valid
                                                         ones verify, the invalid ones do not
                                                         (a case of every section and change
                                                         through the command line, every case
                                                         through its libcrypto; see
                                                         openssl_check_all)

The DSA domain parameters are the first parameter set of each size in
tests/data/dsa/paramgen_model.txt (p, q, g).  Keys, nonces and messages come
from random.Random(0x5163F1), so the files are reproducible byte for byte.

Format of both files.  Lines starting with '#' are comments.  A section
header "[<key>,<hash>]" names the key kind ("DSA-1024/160",
"DSA-2048/224", "DSA-2048/256", "DSA-3072/256", "P-192", "P-224",
"P-256") and the digest ("SHA-1", "SHA-224", "SHA-256", "SHA-384",
"SHA-512"); its cases follow, each a block of "key = value" lines with one
empty line after every block.  Values are lowercase hex without prefix:
integers big-endian, padded to the byte length of their range (R and S to
that of q or n; P, G, Y to that of p; Qx, Qy to that of the field), Msg the
message bytes (1 to 64 of them), Digest their hash.  The signature is over
the digest's leftmost min(bits of the digest, bits of q or n) bits.

  DSA file, per case:   P, Q, G, Y, Msg, Digest, R, S, Result, Note
  ECDSA file, per case: Qx, Qy, Msg, Digest, R, S, Result, Note

  Result  P (the signature verifies) or F (it does not)
  Note    "valid", or for F what was changed from a valid signature of the
          same key and message:
            "R changed"                 R + 1 (mod q or n, never 0)
            "S changed"                 S + 1 (mod q or n, never 0)
            "message changed"           one bit of the first message byte
                                        flipped (Digest is the hash of the
                                        changed Msg)
            "Q changed" / "Y changed"   the public key of another private key
            "R and S swapped"
            "R = 0", "S = 0"            out of range
            "R = q", "S = q", "R = n", "S = n"   out of range (equal to the
                                        order; R mod n or S mod n would
                                        be 0)
            "R + n", "R + q"            R plus the order: same residue, but out
                                        of range, so it must be refused
            "Q not on the curve"        Qy + 1 (mod p): the key itself is
                                        invalid; a verifier may refuse the
                                        key instead of the signature
          ECDSA also has, with Result P:
            "S replaced by n - S (valid too)"   (R, n - S) verifies as well
R + n is written with the byte length of n plus one when it does not fit.
"""

import os
import random
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import rfc6979_model as m  # noqa: E402
from gen_rfc6979_vectors import der_int, der_len, der_seq, parse_file  # noqa: E402

ROOT = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
OUT_DSA = os.path.join(ROOT, "tests", "data", "dsa", "sigver_model.txt")
OUT_EC = os.path.join(ROOT, "tests", "data", "ecdsa", "sigver_model.txt")
PARAMS = os.path.join(ROOT, "tests", "data", "dsa", "paramgen_model.txt")

HASH_ORDER = ("SHA-1", "SHA-224", "SHA-256", "SHA-384", "SHA-512")
VALID_PER_SECTION = 2


def nb(v):
    return (v.bit_length() + 7) // 8


def hx(v, nbytes):
    nbytes = max(nbytes, nb(v))
    return v.to_bytes(nbytes, "big").hex()


def dsa_params():
    """{(L, N): (p, q, g)}: the first set of each size in the parameter file."""
    out = {}
    for block in open(PARAMS).read().split("\n\n"):
        f = dict(line.split(" = ", 1) for line in block.splitlines()
                 if " = " in line and not line.startswith("#"))
        if "L" in f:
            key = (int(f["L"]), int(f["N"]))
            if key not in out:
                out[key] = (int(f["p"], 16), int(f["q"], 16), int(f["g"], 16))
    return out


def rand_msg(rng):
    return bytes(rng.getrandbits(8) for _ in range(rng.randint(1, 64)))


def digest(hash_name, msg):
    return m.HASHES[hash_name](msg).digest()


def variants(order, r, s):
    """(note, r, s) of the signature changes that keep key and message."""
    return [
        ("R changed", r % (order - 1) + 1, s),
        ("S changed", r, s % (order - 1) + 1),
        ("R and S swapped", s, r),
        ("R = 0", 0, s),
        ("S = 0", r, 0),
    ]


def dsa_sections(rng):
    params = dsa_params()
    for (L, N), (p, q, g) in sorted(params.items()):
        for hash_name in HASH_ORDER:
            cases = []
            x = rng.randrange(1, q)
            y = pow(g, x, p)
            x2 = rng.randrange(1, q)
            y2 = pow(g, x2, p)

            def case(msg, yy, r, s, note):
                dg = digest(hash_name, msg)
                ok = m.dsa_verify(p, q, g, yy, dg, r, s)
                assert ok == (note == "valid"), note
                cases.append([("P", hx(p, nb(p))), ("Q", hx(q, nb(q))), ("G", hx(g, nb(p))),
                              ("Y", hx(yy, nb(p))), ("Msg", msg.hex()), ("Digest", dg.hex()),
                              ("R", hx(r, nb(q))), ("S", hx(s, nb(q))),
                              ("Result", "P" if ok else "F"), ("Note", note)])

            for i in range(VALID_PER_SECTION):
                msg = rand_msg(rng)
                dg = digest(hash_name, msg)
                while True:
                    k = rng.randrange(1, q)
                    r, s = m.dsa_sign_with_k(p, q, g, x, dg, k)
                    if r and s:
                        break
                case(msg, y, r, s, "valid")
                if i == 0:
                    for note, r2, s2 in variants(q, r, s):
                        case(msg, y, r2, s2, note)
                    case(msg, y, q, s, "R = q")
                    case(msg, y, r, q, "S = q")
                    case(msg, y, r + q, s, "R + q")
                    bad = bytes([msg[0] ^ 1]) + msg[1:]
                    case(bad, y, r, s, "message changed")
                    case(msg, y2, r, s, "Y changed")
            yield "[DSA-%d/%d,%s]" % (L, N, hash_name), cases


def ec_sections(rng):
    for name in ("P-192", "P-224", "P-256"):
        c = m.CURVES[name]
        n = c.n
        for hash_name in HASH_ORDER:
            cases = []
            d = rng.randrange(1, n)
            qpt = c.mul(d, c.g)
            qpt2 = c.mul(rng.randrange(1, n), c.g)

            def case(msg, pt, r, s, note, expect):
                dg = digest(hash_name, msg)
                ok = m.ecdsa_verify(c, pt, dg, r, s)
                assert ok == expect, note
                cases.append([("Qx", hx(pt[0], c.size)), ("Qy", hx(pt[1], c.size)),
                              ("Msg", msg.hex()), ("Digest", dg.hex()),
                              ("R", hx(r, nb(n))), ("S", hx(s, nb(n))),
                              ("Result", "P" if ok else "F"), ("Note", note)])

            for i in range(VALID_PER_SECTION):
                msg = rand_msg(rng)
                dg = digest(hash_name, msg)
                while True:
                    k = rng.randrange(1, n)
                    r, s = m.ecdsa_sign_with_k(c, d, dg, k)
                    if r and s:
                        break
                case(msg, qpt, r, s, "valid", True)
                if i == 0:
                    case(msg, qpt, r, n - s, "S replaced by n - S (valid too)", True)
                    for note, r2, s2 in variants(n, r, s):
                        case(msg, qpt, r2, s2, note, False)
                    case(msg, qpt, n, s, "R = n", False)
                    case(msg, qpt, r, n, "S = n", False)
                    case(msg, qpt, r + n, s, "R + n", False)
                    bad = bytes([msg[0] ^ 1]) + msg[1:]
                    case(bad, qpt, r, s, "message changed", False)
                    case(msg, qpt2, r, s, "Q changed", False)
                    off = (qpt[0], (qpt[1] + 1) % c.p)
                    assert not c.on_curve(off)
                    case(msg, off, r, s, "Q not on the curve", False)
            yield "[%s,%s]" % (name, hash_name), cases


def render(header, sections):
    out = [header]
    for sec, cases in sections:
        out.append("\n%s\n\n" % sec)
        for fields in cases:
            out.append("".join("%s = %s\n" % kv for kv in fields) + "\n")
    return "".join(out)


HEADER = """\
# %s signature verification: valid signatures and signatures changed in
# one respect, from an independent Python model; every case agrees with the
# openssl command line.
#
# Generated; do not edit by hand.  Regenerate with
#     python3 tests/tools/gen_sigver_vectors.py
# The format and the list of changes are documented at the top of that
# script.
"""


def generate():
    rng = random.Random(0x5163F1)
    return {OUT_DSA: render(HEADER % "DSA", dsa_sections(rng)),
            OUT_EC: render(HEADER % "ECDSA", ec_sections(rng))}


CURVE_OIDS = {"P-192": "1.2.840.10045.3.1.1", "P-224": "1.3.132.0.33", "P-256": "1.2.840.10045.3.1.7"}


def der_oid(dotted):
    arcs = [int(a) for a in dotted.split(".")]
    body = bytearray()
    for arc in [arcs[0] * 40 + arcs[1]] + arcs[2:]:
        chunk = [arc & 0x7F]
        arc >>= 7
        while arc:
            chunk.append(0x80 | (arc & 0x7F))
            arc >>= 7
        body += bytes(reversed(chunk))
    return b"\x06" + der_len(len(body)) + bytes(body)


def der_bits(data):
    return b"\x03" + der_len(len(data) + 1) + b"\x00" + data


def spki_der(section, c):
    """The case's public key as X.509 SubjectPublicKeyInfo DER (RFC 3279)."""
    if "Y" in c:
        alg = der_seq(der_oid("1.2.840.10040.4.1"),
                      der_seq(*(der_int(int(c[k], 16)) for k in ("P", "Q", "G"))))
        return der_seq(alg, der_bits(der_int(int(c["Y"], 16))))
    alg = der_seq(der_oid("1.2.840.10045.2.1"), der_oid(CURVE_OIDS[section[1:].split(",")[0]]))
    return der_seq(alg, der_bits(bytes.fromhex("04" + c["Qx"] + c["Qy"])))


def spki_conf(section, c):
    """The same key as an `openssl asn1parse -genconf` description."""
    if "Y" in c:
        return ("asn1=SEQUENCE:spki\n[spki]\nalg=SEQUENCE:alg\nkey=BITWRAP,INTEGER:0x%s\n"
                "[alg]\noid=OID:1.2.840.10040.4.1\nparams=SEQUENCE:params\n"
                "[params]\np=INTEGER:0x%s\nq=INTEGER:0x%s\ng=INTEGER:0x%s\n"
                % (c["Y"], c["P"], c["Q"], c["G"]))
    return ("asn1=SEQUENCE:spki\n[spki]\nalg=SEQUENCE:alg\n"
            "key=FORMAT:HEX,BITSTRING:04%s%s\n"
            "[alg]\noid=OID:1.2.840.10045.2.1\ncurve=OID:%s\n"
            % (c["Qx"], c["Qy"], CURVE_OIDS[section[1:].split(",")[0]]))


def sig_der(c):
    return der_seq(der_int(int(c["R"], 16)), der_int(int(c["S"], 16)))


def libcrypto_for(openssl):
    """The libcrypto the openssl command runs on, through ctypes, or None when
    it cannot be loaded or its version text is not the command's."""
    try:
        import ctypes
        import ctypes.util
        name = ctypes.util.find_library("crypto")
        if not name:
            return None
        lib = ctypes.CDLL(name)
        lib.OpenSSL_version.restype = ctypes.c_char_p
        lib.OpenSSL_version.argtypes = [ctypes.c_int]
    except (OSError, AttributeError):
        return None
    cli = subprocess.run([openssl, "version"], capture_output=True).stdout.decode()
    if "(Library: %s)" % lib.OpenSSL_version(0).decode() not in cli:
        return None
    vp = ctypes.c_void_p
    lib.d2i_PUBKEY.restype = vp
    lib.d2i_PUBKEY.argtypes = [vp, ctypes.POINTER(ctypes.c_char_p), ctypes.c_long]
    lib.EVP_PKEY_free.argtypes = [vp]
    lib.EVP_PKEY_CTX_new.restype = vp
    lib.EVP_PKEY_CTX_new.argtypes = [vp, vp]
    lib.EVP_PKEY_CTX_free.argtypes = [vp]
    lib.EVP_PKEY_verify_init.argtypes = [vp]
    lib.EVP_PKEY_verify.argtypes = [vp, ctypes.c_char_p, ctypes.c_size_t, ctypes.c_char_p, ctypes.c_size_t]
    lib.ERR_clear_error.argtypes = []

    def verify(key, sig, dgst):
        """What `openssl pkeyutl -verify -pubin -keyform DER` decides."""
        buf = ctypes.c_char_p(key)
        pkey = lib.d2i_PUBKEY(None, ctypes.byref(buf), len(key))
        ok = False
        if pkey:
            ctx = lib.EVP_PKEY_CTX_new(pkey, None)
            if ctx:
                ok = (lib.EVP_PKEY_verify_init(ctx) == 1
                      and lib.EVP_PKEY_verify(ctx, sig, len(sig), dgst, len(dgst)) == 1)
                lib.EVP_PKEY_CTX_free(ctx)
            lib.EVP_PKEY_free(pkey)
        lib.ERR_clear_error()
        return ok
    return verify


def openssl_check_all(openssl=None):
    """Every case through the openssl verifier.  Each openssl process costs
    about 0.06 CPU-s to start and the command line verifies one signature per
    process, so the command line (`asn1parse -genconf` building the key,
    `pkeyutl -verify`) checks the first case of every section and of every
    change, and the libcrypto that command runs on, called in this one
    process the way pkeyutl calls it, checks every case; the key DER of this
    script must be byte for byte what asn1parse builds.  Without a loadable
    libcrypto of the same version every case goes through the command line."""
    openssl = openssl or shutil.which("openssl")
    if not openssl:
        print("openssl not found")
        return 1
    in_process = libcrypto_for(openssl)
    counts = {"P": 0, "F": 0}
    cli_cases = 0
    seen = set()
    with tempfile.TemporaryDirectory() as tmp:
        def run(*args):
            return subprocess.run([openssl] + list(args), cwd=tmp, capture_output=True)

        for path in (OUT_DSA, OUT_EC):
            for section, c in parse_file(path):
                key, sig, dgst = spki_der(section, c), sig_der(c), bytes.fromhex(c["Digest"])
                firsts = {(path, section), (path, c["Note"])}
                via_cli = in_process is None or not firsts <= seen
                seen |= firsts
                if via_cli:
                    cli_cases += 1
                    with open(os.path.join(tmp, "key.cnf"), "w") as f:
                        f.write(spki_conf(section, c))
                    res = run("asn1parse", "-genconf", "key.cnf", "-out", "key.der", "-noout")
                    assert res.returncode == 0, res.stderr
                    with open(os.path.join(tmp, "key.der"), "rb") as f:
                        if f.read() != key:
                            print("key DER differs from openssl asn1parse: %s %s" % (section, c["Msg"]))
                            return 1
                    with open(os.path.join(tmp, "sig.der"), "wb") as f:
                        f.write(sig)
                    with open(os.path.join(tmp, "dgst.bin"), "wb") as f:
                        f.write(dgst)
                    res = run("pkeyutl", "-verify", "-pubin", "-keyform", "DER", "-inkey", "key.der",
                              "-in", "dgst.bin", "-sigfile", "sig.der")
                    verified = res.returncode == 0 and b"Signature Verified Successfully" in res.stdout
                    detail = (res.stdout + res.stderr).decode()
                    if in_process is not None and in_process(key, sig, dgst) != verified:
                        print("libcrypto and the openssl command differ: %s %s %s"
                              % (section, c["Msg"], c["Note"]))
                        return 1
                else:
                    verified = in_process(key, sig, dgst)
                    detail = "(libcrypto in process)"
                if verified != (c["Result"] == "P"):
                    print("openssl disagrees: %s %s %s: %s" % (section, c["Msg"], c["Note"], detail))
                    return 1
                counts[c["Result"]] += 1
    print("openssl agrees on %d valid and %d invalid cases (%d of them through the command line)"
          % (counts["P"], counts["F"], cli_cases))
    return 0


def main(argv):
    if "--openssl" in argv:
        i = argv.index("--openssl")
        return openssl_check_all(argv[i + 1] if i + 1 < len(argv) else None)
    files = generate()
    if "--check" in argv:
        m.self_check()
        for path, text in files.items():
            with open(path) as f:
                if f.read() != text:
                    sys.stderr.write("%s differs from what the model computes\n" % path)
                    return 1
        print("signature-verification vectors match the model")
        return 0
    for path, text in files.items():
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", newline="\n") as f:
            f.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
