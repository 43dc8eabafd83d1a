#!/usr/bin/env python3
"""The deterministic DSA and ECDSA signatures of RFC 6979 appendix A.2.1 to
A.2.5 (DSA 1024 and 2048 bits, ECDSA over P-192, P-224 and P-256; SHA-1,
SHA-224, SHA-256, SHA-384 and SHA-512; messages "sample" and "test"),
computed by tests/tools/rfc6979_model.py from the appendix's keys.

Usage:
    python3 tests/tools/gen_rfc6979_vectors.py            rewrites tests/data/dsa/rfc6979.txt and
                                                          tests/data/ecdsa/rfc6979.txt
    python3 tests/tools/gen_rfc6979_vectors.py --check    runs the self-tests, recomputes, compares
                                                          byte for byte
    python3 tests/tools/gen_rfc6979_vectors.py --openssl  verifies every signature of the two files
                                                          with the openssl command line

The model's values were compared with the appendix's k, r and s for all 50
signatures when the files were written; the self-test keeps one published
signature per key (SHA-256, "sample") and the published public keys.

Format of both files (CAVP style).  Lines starting with '#' are comments.
A section header "[<key>,<hash>]" names the key ("DSA-1024", "DSA-2048",
"P-192", "P-224", "P-256") and the digest ("SHA-1", "SHA-224", "SHA-256",
"SHA-384", "SHA-512"); its cases follow, each a block of "key = value"
lines, one empty line after every block.  Values are lowercase hex without
prefix: integers big-endian, padded to the byte length of their range
(X, K, R, S, d, k to that of q or n; P, G, Y to that of p; Qx, Qy to that of
the field), Msg the message bytes.

  DSA file, per case:  P, Q, G (domain parameters), X (private key), Y
                       (public key), Msg, Digest (the hash of Msg; the
                       signature uses its leftmost bits as RFC 6979 and
                       FIPS 186-4 say), K (the RFC 6979 k), R, S
  ECDSA file, per case: d (private key), Qx, Qy (public key), Msg, Digest,
                       k, R, S
"""

import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import rfc6979_model as m  # noqa: E402

ROOT = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
OUT_DSA = os.path.join(ROOT, "tests", "data", "dsa", "rfc6979.txt")
OUT_EC = os.path.join(ROOT, "tests", "data", "ecdsa", "rfc6979.txt")


def h(s):
    return int("".join(s.split()), 16)


# RFC 6979 A.2.1 and A.2.2: (p, q, g, x, y).
DSA_KEYS = {
    "DSA-1024": (
        h("""86F5CA03DCFEB225063FF830A0C769B9DD9D6153AD91D7CE27F787C43278B447
             E6533B86B18BED6E8A48B784A14C252C5BE0DBF60B86D6385BD2F12FB763ED88
             73ABFD3F5BA2E0A8C0A59082EAC056935E529DAF7C610467899C77ADEDFC846C
             881870B7B19B2B58F9BE0521A17002E3BDD6B86685EE90B3D9A1B02B782B1779"""),
        h("996F967F6C8E388D9E28D01E205FBA957A5698B1"),
        h("""07B0F92546150B62514BB771E2A0C0CE387F03BDA6C56B505209FF25FD3C133D
             89BBCD97E904E09114D9A7DEFDEADFC9078EA544D2E401AEECC40BB9FBBF78FD
             87995A10A1C27CB7789B594BA7EFB5C4326A9FE59A070E136DB77175464ADCA4
             17BE5DCE2F40D10A46A3A3943F26AB7FD9C0398FF8C76EE0A56826A8A88F1DBD"""),
        h("411602CB19A6CCC34494D79D98EF1E7ED5AF25F7"),
        h("""5DF5E01DED31D0297E274E1691C192FE5868FEF9E19A84776454B100CF16F653
             92195A38B90523E2542EE61871C0440CB87C322FC4B4D2EC5E1E7EC766E1BE8D
             4CE935437DC11C3C8FD426338933EBFE739CB3465F4D3668C5E473508253B1E6
             82F65CBDC4FAE93C2EA212390E54905A86E2223170B44EAA7DA5DD9FFCFB7F3B""")),
    "DSA-2048": (
        h("""9DB6FB5951B66BB6FE1E140F1D2CE5502374161FD6538DF1648218642F0B5C48
             C8F7A41AADFA187324B87674FA1822B00F1ECF8136943D7C55757264E5A1A44F
             FE012E9936E00C1D3E9310B01C7D179805D3058B2A9F4BB6F9716BFE6117C6B5
             B3CC4D9BE341104AD4A80AD6C94E005F4B993E14F091EB51743BF33050C38DE2
             35567E1B34C3D6A5C0CEAA1A0F368213C3D19843D0B4B09DCB9FC72D39C8DE41
             F1BF14D4BB4563CA28371621CAD3324B6A2D392145BEBFAC748805236F5CA2FE
             92B871CD8F9C36D3292B5509CA8CAA77A2ADFC7BFD77DDA6F71125A7456FEA15
             3E433256A2261C6A06ED3693797E7995FAD5AABBCFBE3EDA2741E375404AE25B"""),
        h("F2C3119374CE76C9356990B465374A17F23F9ED35089BD969F61C6DDE9998C1F"),
        h("""5C7FF6B06F8F143FE8288433493E4769C4D988ACE5BE25A0E24809670716C613
             D7B0CEE6932F8FAA7C44D2CB24523DA53FBE4F6EC3595892D1AA58C4328A06C4
             6A15662E7EAA703A1DECF8BBB2D05DBE2EB956C142A338661D10461C0D135472
             085057F3494309FFA73C611F78B32ADBB5740C361C9F35BE90997DB2014E2EF5
             AA61782F52ABEB8BD6432C4DD097BC5423B285DAFB60DC364E8161F4A2A35ACA
             3A10B1C4D203CC76A470A33AFDCBDD92959859ABD8B56E1725252D78EAC66E71
             BA9AE3F1DD2487199874393CD4D832186800654760E1E34C09E4D155179F9EC0
             DC4473F996BDCE6EED1CABED8B6F116F7AD9CF505DF0F998E34AB27514B0FFE7"""),
        h("69C7548C21D0DFEA6B9A51C9EAD4E27C33D3B3F180316E5BCAB92C933F0E4DBC"),
        h("""667098C654426C78D7F8201EAC6C203EF030D43605032C2F1FA937E5237DBD94
             9F34A0A2564FE126DC8B715C5141802CE0979C8246463C40E6B6BDAA2513FA61
             1728716C2E4FD53BC95B89E69949D96512E873B9C8F8DFD499CC312882561ADE
             CB31F658E934C0C197F2C4D96B05CBAD67381E7B768891E4DA3843D24D94CDFB
             5126E9B8BF21E8358EE0E0A30EF13FD6A664C0DCE3731F7FB49A4845A4FD8254
             687972A2D382599C9BAC4E0ED7998193078913032558134976410B89D2C171D1
             23AC35FD977219597AA7D15C1A9A428E59194F75C721EBCBCFAE44696A499AFA
             74E04299F132026601638CB87AB79190D4A0986315DA8EEC6561C938996BEADF""")),
}

# RFC 6979 A.2.3 to A.2.5: private key, published public key (Ux, Uy).
EC_KEYS = {
    "P-192": (h("6FAB034934E4C0FC9AE67F5B5659A9D7D1FEFD187EE09FD4"),
              h("AC2C77F529F91689FEA0EA5EFEC7F210D8EEA0B9E047ED56"),
              h("3BC723E57670BD4887EBC732C523063D0A7C957BC97C1C43")),
    "P-224": (h("F220266E1105BFE3083E03EC7A3A654651F45E37167E88600BF257C1"),
              h("00CF08DA5AD719E42707FA431292DEA11244D64FC51610D94B130D6C"),
              h("EEAB6F3DEBE455E3DBF85416F7030CBD94F34F2D6F232C69F3C1385A")),
    "P-256": (h("C9AFA9D845BA75166B5C215767B1D6934E50C3DB36E89B127B8A622B120F6721"),
              h("60FED4BA255A9D31C961EB74C6356D68C049B8923B61FA6CE669622E60F29FB6"),
              h("7903FE1008B8BC99A41AE9E95628BC64F2F1B20C2D7E9F5177A3C294D4462299")),
}

# One published signature per key: SHA-256, message "sample" (k, r, s).
PUBLISHED = {
    "DSA-1024": (h("519BA0546D0C39202A7D34D7DFA5E760B318BCFB"),
                 h("81F2F5850BE5BC123C43F71A3033E9384611C545"),
                 h("4CDD914B65EB6C66A8AAAD27299BEE6B035F5E89")),
    "DSA-2048": (h("8926A27C40484216F052F4427CFD5647338B7B3939BC6573AF4333569D597C52"),
                 h("EACE8BDBBE353C432A795D9EC556C6D021F7A03F42C36E9BC87E4AC7932CC809"),
                 h("7081E175455F9247B812B74583E9E94F9EA79BD640DC962533B0680793A38D53")),
    "P-192": (h("32B1B6D7D42A05CB449065727A84804FB1A3E34D8F261496"),
              h("4B0B8CE98A92866A2820E20AA6B75B56382E0F9BFD5ECB55"),
              h("CCDB006926EA9565CBADC840829D8C384E06DE1F1E381B85")),
    "P-224": (h("AD3029E0278F80643DE33917CE6908C70A8FF50A411F06E41DEDFCDC"),
              h("61AA3DA010E8E8406C656BC477A7A7189895E7E840CDFE8FF42307BA"),
              h("BC814050DAB5D23770879494F9E0A680DC1AF7161991BDE692B10101")),
    "P-256": (h("A6E3C57DD01ABE90086538398355DD4C3B17AA873382B0F24D6129493D8AAD60"),
              h("EFD48B2AACB6A8FD1140DD9CD45E81D69D2C877B56AAF991C34D0EA84EAF3716"),
              h("F7CB1C942D657C41D436C7A1B6E29F65F3E900DBB9AFF4064DC4AB2F843ACDA8")),
}

HASH_ORDER = ("SHA-1", "SHA-224", "SHA-256", "SHA-384", "SHA-512")
MESSAGES = (b"sample", b"test")


def hx(v, nbytes):
    return v.to_bytes(nbytes, "big").hex()


def nb(v):
    return (v.bit_length() + 7) // 8


def dsa_cases():
    """(section, fields) for every DSA case, in file order."""
    for name, (p, q, g, x, y) in DSA_KEYS.items():
        for hash_name in HASH_ORDER:
            for msg in MESSAGES:
                dg = m.HASHES[hash_name](msg).digest()
                k, r, s = m.dsa_sign(p, q, g, x, dg, hash_name)
                assert m.dsa_verify(p, q, g, y, dg, r, s)
                yield "[%s,%s]" % (name, hash_name), [
                    ("P", hx(p, nb(p))), ("Q", hx(q, nb(q))), ("G", hx(g, nb(p))),
                    ("X", hx(x, nb(q))), ("Y", hx(y, nb(p))),
                    ("Msg", msg.hex()), ("Digest", dg.hex()),
                    ("K", hx(k, nb(q))), ("R", hx(r, nb(q))), ("S", hx(s, nb(q)))]


def ec_cases():
    for name, (d, ux, uy) in EC_KEYS.items():
        c = m.CURVES[name]
        for hash_name in HASH_ORDER:
            for msg in MESSAGES:
                dg = m.HASHES[hash_name](msg).digest()
                k, r, s = m.ecdsa_sign(c, d, dg, hash_name)
                assert m.ecdsa_verify(c, (ux, uy), dg, r, s)
                yield "[%s,%s]" % (name, hash_name), [
                    ("d", hx(d, nb(c.n))), ("Qx", hx(ux, c.size)), ("Qy", hx(uy, c.size)),
                    ("Msg", msg.hex()), ("Digest", dg.hex()),
                    ("k", hx(k, nb(c.n))), ("R", hx(r, nb(c.n))), ("S", hx(s, nb(c.n)))]


def render(header, cases):
    out = [header]
    section = None
    for sec, fields in cases:
        if sec != section:
            out.append("\n%s\n\n" % sec)
            section = sec
        out.append("".join("%s = %s\n" % kv for kv in fields) + "\n")
    return "".join(out)


HEADER_DSA = """\
# RFC 6979 appendix A.2.1 (DSA, 1024 bits) and A.2.2 (DSA, 2048 bits):
# deterministic signatures of "sample" and "test" with SHA-1, SHA-224,
# SHA-256, SHA-384 and SHA-512.  Computed from the appendix's keys by an
# independent Python model and equal to the appendix's k, r and s.
#
# Generated; do not edit by hand.  Regenerate with
#     python3 tests/tools/gen_rfc6979_vectors.py
# The format is documented at the top of that script.
"""

HEADER_EC = """\
# RFC 6979 appendix A.2.3 (P-192), A.2.4 (P-224) and A.2.5 (P-256):
# deterministic ECDSA signatures of "sample" and "test" with SHA-1, SHA-224,
# SHA-256, SHA-384 and SHA-512.  Computed from the appendix's keys by an
# independent Python model and equal to the appendix's k, r and s.
#
# Generated; do not edit by hand.  Regenerate with
#     python3 tests/tools/gen_rfc6979_vectors.py
# The format is documented at the top of that script.
"""


def self_check():
    m.self_check()
    for name, (p, q, g, x, y) in DSA_KEYS.items():
        assert (p - 1) % q == 0 and pow(g, q, p) == 1 and pow(g, x, p) == y, name
        dg = m.HASHES["SHA-256"](b"sample").digest()
        assert m.dsa_sign(p, q, g, x, dg, "SHA-256") == PUBLISHED[name], name
    for name, (d, ux, uy) in EC_KEYS.items():
        c = m.CURVES[name]
        assert c.mul(d, c.g) == (ux, uy), name
        dg = m.HASHES["SHA-256"](b"sample").digest()
        assert m.ecdsa_sign(c, d, dg, "SHA-256") == PUBLISHED[name], name


def generate():
    return {OUT_DSA: render(HEADER_DSA, dsa_cases()), OUT_EC: render(HEADER_EC, ec_cases())}


# ---------------------------------------------------------------------------
# Verification with the openssl command line.

def der_len(n):
    if n < 0x80:
        return bytes([n])
    b = n.to_bytes(nb(n), "big")
    return bytes([0x80 | len(b)]) + b


def der_int(v):
    b = v.to_bytes(nb(v) + 1, "big")
    while len(b) > 1 and b[0] == 0 and b[1] < 0x80:
        b = b[1:]
    return b"\x02" + der_len(len(b)) + b


def der_seq(*parts):
    body = b"".join(parts)
    return b"\x30" + der_len(len(body)) + body


def parse_file(path):
    """[(section, {key: value})] of a data file."""
    cases = []
    section = None
    cur = {}
    with open(path) as f:
        for line in f:
            line = line.rstrip("\n")
            if line.startswith("#"):
                continue
            if line.startswith("["):
                section = line
                continue
            if not line:
                if cur:
                    cases.append((section, cur))
                    cur = {}
                continue
            k, v = line.split(" = ", 1)
            cur[k] = v
    if cur:
        cases.append((section, cur))
    return cases


def openssl_verify_all():
    """Builds each public key with `openssl asn1parse -genconf` and checks
    each (R, S) with `openssl pkeyutl -verify` over the digest."""
    openssl = shutil.which("openssl")
    if not openssl:
        print("openssl not found")
        return 1
    count = 0
    with tempfile.TemporaryDirectory() as tmp:
        def run(*args):
            return subprocess.run([openssl] + list(args), cwd=tmp, capture_output=True)

        def key_from_conf(conf):
            with open(os.path.join(tmp, "key.cnf"), "w") as f:
                f.write(conf)
            res = run("asn1parse", "-genconf", "key.cnf", "-out", "key.der", "-noout")
            assert res.returncode == 0, res.stderr

        for path, kind in ((OUT_DSA, "dsa"), (OUT_EC, "ec")):
            for section, c in parse_file(path):
                if kind == "dsa":
                    key_from_conf(
                        "asn1=SEQUENCE:spki\n[spki]\nalg=SEQUENCE:alg\nkey=BITWRAP,INTEGER:0x%s\n"
                        "[alg]\noid=OID:1.2.840.10040.4.1\nparams=SEQUENCE:params\n"
                        "[params]\np=INTEGER:0x%s\nq=INTEGER:0x%s\ng=INTEGER:0x%s\n"
                        % (c["Y"], c["P"], c["Q"], c["G"]))
                else:
                    curve = {"[P-192": "1.2.840.10045.3.1.1", "[P-224": "1.3.132.0.33",
                             "[P-256": "1.2.840.10045.3.1.7"}[section.split(",")[0]]
                    key_from_conf(
                        "asn1=SEQUENCE:spki\n[spki]\nalg=SEQUENCE:alg\nkey=FORMAT:HEX,BITSTRING:04%s%s\n"
                        "[alg]\noid=OID:1.2.840.10045.2.1\ncurve=OID:%s\n" % (c["Qx"], c["Qy"], curve))
                sig = der_seq(der_int(int(c["R"], 16)), der_int(int(c["S"], 16)))
                with open(os.path.join(tmp, "sig.der"), "wb") as f:
                    f.write(sig)
                with open(os.path.join(tmp, "dgst.bin"), "wb") as f:
                    f.write(bytes.fromhex(c["Digest"]))
                res = run("pkeyutl", "-verify", "-pubin", "-keyform", "DER", "-inkey", "key.der",
                          "-in", "dgst.bin", "-sigfile", "sig.der")
                if res.returncode != 0:
                    print("FAILED %s %s: %s" % (section, c["Msg"], res.stdout + res.stderr))
                    return 1
                # A changed digest must fail.
                with open(os.path.join(tmp, "dgst.bin"), "wb") as f:
                    bad = bytearray(bytes.fromhex(c["Digest"]))
                    bad[0] ^= 1
                    f.write(bytes(bad))
                res = run("pkeyutl", "-verify", "-pubin", "-keyform", "DER", "-inkey", "key.der",
                          "-in", "dgst.bin", "-sigfile", "sig.der")
                if res.returncode == 0:
                    print("changed digest verified %s %s" % (section, c["Msg"]))
                    return 1
                count += 1
    print("openssl verified %d signatures (and refused each with a changed digest)" % count)
    return 0


def main(argv):
    if "--openssl" in argv:
        return openssl_verify_all()
    files = generate()
    if "--check" in argv:
        self_check()
        for path, text in files.items():
            with open(path) as f:
                if f.read() != text:
                    sys.stderr.write("%s differs from what the model computes\n" % path)
                    return 1
        print("RFC 6979 vectors match the model")
        return 0
    for path, text in files.items():
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", newline="\n") as f:
            f.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
