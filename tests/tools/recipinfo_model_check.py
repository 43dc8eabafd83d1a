#!/usr/bin/env python3
"""Self-test of recipinfo_model.py (run as `recipinfo_model.py --self-test`
or directly):

  * the hand-derived bytes of tests/data/recipinfo_model/vectors.txt:
    infos, issuer lengths, lists, blocks and protected-block sizes;
  * the model's output parsed by `openssl asn1parse` (tags, depths and the
    texts of the name attribute, the PrintableString and the OIDs);
  * the DER that `openssl asn1parse -genconf` writes from the .cnf files of
    that directory decoded as decode_cases.txt says;
  * the block key against `openssl dgst -sha1`, and the symKey opened again
    with `openssl enc` (a wrong secret never yields a key);
  * the byte-level cases of byte_cases.txt (lengths, forms, the bound of
    1,024 recipient infos);
  * BF, BF with SHA-256, BB1 and BBX content keys wrapped and unwrapped
    through recipient infos under the districts of the scheme models,
    refused (17) for another identity, a changed byte or no body.
"""

import hashlib
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import recipinfo_model as R  # noqa: E402

DIR = os.path.join(HERE, "..", "data", "recipinfo_model")
FAILURES = []


def expect(cond, what):
    if not cond:
        FAILURES.append(what)


def rows(name):
    with open(os.path.join(DIR, name)) as f:
        for n, line in enumerate(f, 1):
            if line.strip() and not line.startswith("#"):
                yield n, line.split()


def hexcat(tokens):
    return bytes.fromhex("".join(tokens))


def hexor(token):
    return b"" if token == "-" else bytes.fromhex(token)


def openssl(*args, data=None):
    run = subprocess.run(("openssl",) + args, input=data, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    return run.returncode, run.stdout


def asn1parse(der):
    """[(depth, tag text, value text)] of `openssl asn1parse -inform DER`."""
    with tempfile.NamedTemporaryFile(suffix=".der") as f:
        f.write(der)
        f.flush()
        rc, out = openssl("asn1parse", "-inform", "DER", "-in", f.name)
    if rc != 0:
        return None
    parsed = []
    for line in out.decode().splitlines():
        head, _, rest = line.partition("prim:") if "prim:" in line else line.partition("cons:")
        depth = int(head.split("d=")[1].split()[0])
        kind, _, value = rest.strip().partition(":")
        parsed.append((depth, kind.replace("[HEX DUMP]", "").strip(), value.strip()))
    return parsed


def status_of(fn, *args):
    try:
        return 0, fn(*args)
    except R.ModelError as e:
        return e.status, None


AES = {"aes-128-cbc": "608648016503040102", "aes-192-cbc": "608648016503040116",
       "aes-256-cbc": "60864801650304012a"}


def sym_alg(name, iv):
    return R.seq(R.enc(0x06, bytes.fromhex(AES[name])), R.enc(0x04, iv))


def check_vectors():
    info_abc = None
    for n, f in rows("vectors.txt"):
        where = "vectors.txt:%d" % n
        if f[0] == "info":
            ident, scheme, key = hexor(f[1]), f[2], hexor(f[3])
            want = hexcat(f[4:])
            got = R.encode_info(ident, scheme, key)
            expect(got == want, where + " encode %s != %s" % (got.hex(), want.hex()))
            d = R.decode(want)
            i = d["infos"][0]
            expect(d["kind"] == "info" and i["identity"] == ident and i["scheme"] == scheme
                   and i["encrypted_key"] == key and i["strict"] and i["version"] == 0, where + " decode")
            if ident == b"abc" and scheme == "bf":
                info_abc = want
        elif f[0] == "issuer":
            n_bytes, total = int(f[1]), int(f[2])
            prefix = hexcat(f[3:])
            ident = bytes(i % 256 for i in range(n_bytes))
            got = R.issuer_serial(ident)
            expect(len(got) == total, where + " length %d" % len(got))
            expect(got.startswith(prefix), where + " headers %s" % got[:len(prefix)].hex())
            info = R.encode_info(ident, "bf", b"\x01" * 100)
            expect(R.decode(info)["infos"][0]["identity"] == ident, where + " identity back")
        elif f[0] == "list":
            want = hexcat(f[2:])
            got = R.encode_list([info_abc] * int(f[1]))
            expect(got == want, where + " list")
            d = R.decode(want)
            expect(d["kind"] == "list" and len(d["infos"]) == int(f[1]), where + " list decode")
        elif f[0] == "block":
            version, want = int(f[1]), hexcat(f[2:])
            key = bytes(range(16))
            got = R.encode_block(version, [info_abc], sym_alg("aes-128-cbc", bytes(range(16, 32))), key)
            expect(got == want, where + " block %s" % got.hex())
            d = R.decode(want)
            expect(d["kind"] == "block" and d["version"] == version and d["key_protect_alg"] is None
                   and d["sym_key"] == key and R.open_block(d, None) == (None, key) and d["strict"],
                   where + " block decode")
            # The same block with a version of one more content octet than
            # needed (or one too few): read, but not in the form the library
            # writes; with a symKey length in two octets: not DER, refused.
            short = R.version_element(version)
            other = (b"\x02\x02\x00" + short[2:]) if version < 128 else (b"\x02\x01" + short[-1:])
            body = want[2:].replace(short, other, 1)
            expect(not R.decode(R.seq(body))["strict"], where + " version form not flagged")
            body = want[2:-18] + b"\x04\x81\x10" + key
            st, _ = status_of(R.decode, R.seq(body))
            expect(st == 20, where + " symKey length form %d" % st)
        elif f[0] == "protected":
            klen, alg, slen, blen, opening = int(f[1]), f[2], int(f[3]), int(f[4]), int(f[5])
            key = bytes(range(100, 100 + klen))
            secret = b"shared secret"
            iv = bytes(range(32, 48))
            block = R.encode_block(1, [info_abc], sym_alg(alg, bytes(range(16, 32))), key, secret, iv)
            expect(len(block) == blen, where + " block length %d" % len(block))
            d = R.decode(block)
            expect(len(d["sym_key"]) == slen, where + " symKey length %d" % len(d["sym_key"]))
            expect(d["key_protect_alg"] == bytes.fromhex("301d0609608648016503040102") + b"\x04\x10" + iv,
                   where + " keyProtectAlgId")
            # The block key from openssl's SHA-1 over the recipientInfos TLV
            # cut out of the block by asn1parse's offsets: 2 or 3 header
            # bytes, then the 3-byte version.
            start = (2 if block[1] < 0x80 else 2 + (block[1] & 0x7F)) + 3
            ri = block[start:start + 50]
            rc, dg = openssl("dgst", "-sha1", "-binary", data=ri + secret)
            expect(rc == 0 and R.block_key(d["recipient_infos"], secret) == dg[:16], where + " block key")
            st, opened = status_of(R.open_block, d, secret)
            expect(st == opening, where + " opening status %d" % st)
            if st == 0:
                expect(opened == (dg[:16], key), where + " content key")
            rc, clear = openssl("enc", "-d", "-aes-128-cbc", "-K", dg[:16].hex(), "-iv", iv.hex(),
                                data=d["sym_key"])
            expect(rc == 0 and clear == key, where + " openssl enc -d")
            # Another secret: refused (21), never a key.  Padding alone lets a
            # wrong key through about once in 256; the key-length check then
            # refuses what it yields.
            st, _ = status_of(R.open_block, d, b"another secret")
            expect(st == 21, where + " wrong secret %d" % st)
        else:
            expect(False, where + " unknown row " + f[0])


def check_asn1parse():
    """Model output as OpenSSL's DER parser sees it."""
    ident = bytes(range(256)) * 2  # long: three-octet lengths in and around the name
    info = R.encode_info(ident, "bf-sha256", b"\x55" * 300)
    parsed = asn1parse(info)
    expect(parsed is not None, "asn1parse refuses the info")
    if parsed:
        kinds = [(d, k) for d, k, _ in parsed]
        expect(kinds == [(0, "SEQUENCE"), (1, "INTEGER"), (1, "SEQUENCE"), (2, "SEQUENCE"), (3, "SET"),
                         (4, "SEQUENCE"), (5, "OBJECT"), (5, "PRINTABLESTRING"), (2, "INTEGER"),
                         (1, "SEQUENCE"), (2, "OBJECT"), (2, "NULL"), (1, "OCTET STRING")],
               "asn1parse structure %r" % kinds)
        values = [v for _, _, v in parsed]
        expect(values[1] == "00" and values[6] == "name" and values[8] == "01", "asn1parse values")
        import base64
        expect(values[7] == base64.b64encode(ident).decode(), "asn1parse PrintableString text")
        expect(values[10] == "1.3.6.1.4.1.3131.1.1.2.6", "asn1parse OID %s" % values[10])
    block = R.encode_block(200, [info, R.encode_info(b"abc", "bbx", b"\x01")],
                           sym_alg("aes-256-cbc", bytes(16)), bytes(32), b"s", bytes(range(16)))
    parsed = asn1parse(block)
    expect(parsed is not None, "asn1parse refuses the block")
    if parsed:
        top = [(k, v) for d, k, v in parsed if d == 1]
        expect([k for k, _ in top] == ["INTEGER", "SEQUENCE", "SEQUENCE", "SEQUENCE", "OCTET STRING"],
               "asn1parse block %r" % top)
        expect(top[0][1] == "C8", "asn1parse version %s" % top[0][1])


def golden(name):
    with open(os.path.join(HERE, "..", "data", "identity", "goldens", name + ".der"), "rb") as f:
        return f.read()


def check_decode_cases():
    with tempfile.TemporaryDirectory() as tmp:
        for n, f in rows("decode_cases.txt"):
            where = "decode_cases.txt:%d %s" % (n, f[0])
            out = os.path.join(tmp, f[0] + ".der")
            rc, _ = openssl("asn1parse", "-genconf", os.path.join(DIR, f[0] + ".cnf"), "-noout", "-out", out)
            expect(rc == 0, where + " genconf")
            if rc:
                continue
            with open(out, "rb") as g:
                der = g.read()
            st, d = status_of(R.decode, der)
            expect(st == int(f[2]), where + " status %d" % st)
            if st or d is None:
                continue
            i = d["infos"][0]
            expect(d["kind"] == f[4] and len(d["infos"]) == int(f[5]), where + " kind/count")
            expect(i["identity"] == golden(f[6]), where + " identity %s" % i["identity"].hex())
            expect((i["scheme"] or "-") == f[7] and int(i["strict"]) == int(f[8]), where + " scheme/strict")
            if f[4] == "info" and i["strict"]:
                expect(R.encode_info(i["identity"], i["scheme"], i["encrypted_key"]) == der,
                       where + " model writes what openssl wrote")


def byte_case(name):
    """The input of the row name of byte_cases.txt."""
    info = R.encode_info(golden("email_v1"), "bf", b"\xaa\xbb")
    assert info[1] == 0x81  # one length octet after 81: the info is 128 to 255 bytes
    body = info[3:]
    if name == "info":
        return info
    if name == "version5":
        return R.seq(b"\x02\x01\x05" + body[3:])
    if name == "empty_key":
        return R.seq(body[:-4] + b"\x04\x00")
    if name == "beyond":
        return R.seq(body[:-4] + b"\x04\x03\xaa\xbb")
    if name == "outer_short":
        return bytes([0x30, 0x81, len(body) - 1]) + body
    if name == "indefinite":
        return b"\x30\x80" + body + b"\x00\x00"
    if name == "indefinite_inner":
        # issuerAndSerialNumber (the second element, after 02 01 00) of
        # indefinite length
        tag, _, cs, ce = R.tlv(body, 3)
        assert tag == 0x30
        return R.seq(body[:3] + b"\x30\x80" + body[cs:ce] + b"\x00\x00" + body[ce:])
    if name == "long_form_length":
        # encryptedKey's length in two octets, 81 02: not the shortest form
        return R.seq(body[:-4] + b"\x04\x81\x02\xaa\xbb")
    if name == "list_long_form":
        return R.encode_list([info, byte_case("long_form_length")])
    if name == "list_indefinite_info":
        return R.encode_list([info, byte_case("indefinite")])
    if name == "list_indefinite":
        return b"\x30\x80" + info + info + b"\x00\x00"
    if name == "block_indefinite":
        aes = bytes.fromhex("301d0609608648016503040102") + R.enc(0x04, bytes(16))
        block = R.encode_block(1, [info], aes, bytes(16))
        return b"\x30\x80" + block[3:] + b"\x00\x00"
    if name == "key_not_octets":
        return R.seq(body[:-4] + b"\x03\x02\xaa\xbb")
    if name == "three_elements":
        return R.seq(body[:-4])
    if name.startswith("list_"):
        return R.encode_list([info] * int(name[5:]))
    if name.startswith("block_"):
        aes = bytes.fromhex("301d0609608648016503040102") + R.enc(0x04, bytes(16))
        return R.encode_block(1, [info] * int(name[6:]), aes, bytes(16))
    raise KeyError(name)


def check_byte_cases():
    for n, f in rows("byte_cases.txt"):
        st, d = status_of(R.decode, byte_case(f[0]))
        expect(st == int(f[2]), "byte_cases.txt:%d %s status %d" % (n, f[0], st))


IBE_CASES = (
    # scheme, district, ciphertext length without the message, byte offsets to change
    ("bf", "p512q160", 64 + 20, (0, 63, 64, 83, 84)),
    ("bf-sha256", "p512q160", 64 + 20, (0, 64, 84)),
    ("bb", "p512q160", 2 * 64 + 21, (0, 64, 128, 148, 149)),
    ("bbx", "bbx2048", 4 * 28 + 28, (0, 56, 112, 139, 140)),
)


def check_ibe():
    ident = bytes.fromhex("3009" "0c03616263" "0202" "0080")  # any DER will do
    other = bytes.fromhex("3009" "0c03626f62" "0202" "0080")
    for scheme, name, overhead, offsets in IBE_CASES:
        for key in (bytes(range(16)), bytes(range(32))):
            ct = R.ibe_wrap(name, scheme, ident, key)
            expect(len(ct) == overhead + len(key), "%s ciphertext length %d" % (scheme, len(ct)))
            info = R.decode(R.encode_info(ident, scheme, ct))["infos"][0]
            st, got = status_of(R.ibe_unwrap, name, info)
            expect(st == 0 and got == key, "%s unwrap %d" % (scheme, st))
            st, _ = status_of(R.ibe_unwrap, name, dict(info, identity=other))
            expect(st == 17, "%s unwrap for another identity %d" % (scheme, st))
            for pos in offsets + (len(ct) - 1,):
                bent = ct[:pos] + bytes([ct[pos] ^ 0x04]) + ct[pos + 1:]
                st, got = status_of(R.ibe_unwrap, name, dict(info, encrypted_key=bent))
                expect(st != 0, "%s changed byte %d unwrapped" % (scheme, pos))
        st, _ = status_of(R.ibe_unwrap, name, dict(info, encrypted_key=ct[:overhead]))
        expect(st == 17, "%s ciphertext without a body %d" % (scheme, st))
        # Points that are no points: all ones, all zeros.
        for filler in (b"\xff", b"\x00"):
            st, _ = status_of(R.ibe_unwrap, name, dict(info, encrypted_key=filler * len(ct)))
            expect(st == 17, "%s ciphertext of %r bytes %d" % (scheme, filler, st))


def main():
    for check in (check_vectors, check_asn1parse, check_decode_cases, check_byte_cases, check_ibe):
        check()
    for f in FAILURES:
        print("FAIL " + f)
    print("recipinfo model: %s" % ("%d failures" % len(FAILURES) if FAILURES else "all checks pass"))
    return 1 if FAILURES else 0


if __name__ == "__main__":
    sys.exit(main())
