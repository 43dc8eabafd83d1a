#!/usr/bin/env python3
"""Self-test of tarnix_model.py (run as `tarnix_model.py --self-test`):
the model against the hand-made cases of tests/data/tarnix_layout/, its
closed-form lengths against the bytes it builds, its Base64 body against
`openssl base64`, its encode-size function against a streaming line encoder
written here, and its parser against every framing it builds and against a
table of faulty framings."""

import base64
import codecs
import os
import random
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import tarnix_model as M  # noqa: E402

FAILURES = []


def fail(where, why):
    FAILURES.append("%s: %s" % (where, why))


def rows(name):
    path = os.path.join(M.DATA, name)
    with open(path, encoding="ascii") as f:
        for number, line in enumerate(f, 1):
            line = line.rstrip("\n")
            if not line.strip() or line.startswith("#"):
                continue
            head, bar, tail = line.partition(" | ")
            yield "%s:%d" % (name, number), head.split(), (tail if bar else None)


def unescape(text):
    return codecs.escape_decode(text.encode("ascii"))[0]


SMALL = bytes.fromhex("3003020101")


def sequence(total):
    """A DER SEQUENCE of exactly total bytes, content a byte pattern."""
    for count in range(0, 5):
        header = 2 + count
        content = total - header
        if content < 0:
            break
        if count == 0 and content < 0x80:
            length = bytes([content])
        elif count and content >= 0x80 and content.bit_length() <= 8 * count and content >> (8 * count - 8):
            length = bytes([0x80 | count]) + content.to_bytes(count, "big")
        else:
            continue
        return b"\x30" + length + bytes((i * 7 + 3) & 0xFF for i in range(content))
    raise ValueError("no SEQUENCE is %d bytes long" % total)


def check_frames():
    for where, f, tail in rows("frames.txt"):
        fmt, nl, header, env = f[1], f[2], f[3], bytes.fromhex(f[4])
        header = b"" if header == "-" else bytes.fromhex(header)
        want = unescape(tail)
        got = M.frame(fmt, M.newline_of(nl), env, header)
        if got != want:
            fail(where, "frame gives %r" % got)
        if M.total_length(fmt, len(M.newline_of(nl)), len(env), len(header)) != len(want):
            fail(where, "closed-form length")
        try:
            if M.check(want, fmt, nl, header) != env:
                fail(where, "check returns another envelope")
            parsed = M.parse(want)
            if parsed["header"] != header or (fmt != "file12" and parsed["newline"] != nl):
                fail(where, "parse gives %r" % parsed)
        except M.ModelError as e:
            fail(where, "refused: %s" % e)
    # The armour lines have the lengths the format gives them.
    for line, n in ((M.BEGIN_MESSAGE, 40), (M.BEGIN_SECURE, 39), (M.END_SECURE, 37), (M.END_MESSAGE, 38)):
        if len(line) != n:
            fail("armour", "%r is not %d characters" % (line, n))


def expand_lines(text):
    out = []
    for part in text.split(","):
        chars, _, times = part.partition("*")
        out += [int(chars)] * int(times or "1")
    return out


def check_geometry():
    for where, f, _ in rows("geometry.txt"):
        total, hlen = int(f[1]), int(f[2])
        lines = expand_lines(f[3])
        want = {("mail", "crlf"): int(f[4]), ("mail", "lf"): int(f[5]), ("file", "crlf"): int(f[6]),
                ("file", "lf"): int(f[7]), ("file12", "crlf"): int(f[8]), ("file12", "lf"): int(f[8])}
        env = sequence(total)
        header = b"h" * hlen
        for (fmt, nl), length in want.items():
            out = M.frame(fmt, M.NEWLINES[nl], env, header)
            if len(out) != length:
                fail(where, "%s %s is %d bytes, not %d" % (fmt, nl, len(out), length))
            if M.total_length(fmt, len(M.NEWLINES[nl]), total, hlen) != length:
                fail(where, "%s %s closed form" % (fmt, nl))
            try:
                parsed = M.parse(out)
            except M.ModelError as e:
                fail(where, "%s %s refused: %s" % (fmt, nl, e))
                continue
            if fmt == "mail" and parsed["lines"] != lines:
                fail(where, "%s lines %r" % (nl, parsed["lines"][-3:]))
            if parsed["envelope"] != env:
                fail(where, "%s %s envelope" % (fmt, nl))


def check_descriptors():
    for where, f, tail in rows("descriptors.txt"):
        fmt, nl = f[1], M.newline_of(f[2])
        ctype = None if f[3] == "-" else f[3].encode()
        name = b"" if f[4] == "-" else f[4].encode()
        got = M.descriptor(fmt, nl, ctype, name, int(f[5]))
        if got != unescape(tail):
            fail(where, "descriptor gives %r" % got)


def check_encode_sizes():
    for where, f, _ in rows("encode_sizes.txt"):
        coder, mode, n, h, g, c, nlen, status, length = f[1], *(int(v) for v in f[2:])
        got = M.encode_size(coder, mode, n, h, g, c, nlen)
        if got != (status, length):
            fail(where, "encode_size gives %r" % (got,))


class LineEncoder:
    """A streaming Base64 encoder in lines: Update writes every complete
    line and holds back the rest; Final writes the rest as a last line."""

    def __init__(self, chars, nl):
        self.per_line = chars // 4 * 3
        self.nl = nl
        self.held = b""

    def update(self, data):
        data = self.held + data
        cut = len(data) - len(data) % self.per_line
        self.held = data[cut:]
        return b"".join(base64.b64encode(data[i:i + self.per_line]) + self.nl for i in range(0, cut, self.per_line))

    def final(self, data):
        out = self.update(data)
        if self.held:
            out += base64.b64encode(self.held) + self.nl
        self.held = b""
        return out


def check_encode_size_against_encoder():
    rng = random.Random(20261216)
    for trial in range(400):
        chars = rng.choice((4, 8, 64, 76))
        nl = rng.choice((b"\n", b"\r\n"))
        enc = LineEncoder(chars, nl)
        whole = b""
        for _ in range(rng.randint(0, 6)):
            chunk = os.urandom(rng.randint(0, 200))
            h = len(enc.held)
            want = M.encode_size("base64", 1, len(chunk), h, 0, chars, len(nl))
            out = enc.update(chunk)
            whole += chunk
            if want != (22, len(out)):
                fail("stream %d" % trial, "mode 1 n=%d h=%d: %r, encoder %d" % (len(chunk), h, want, len(out)))
        chunk = os.urandom(rng.randint(0, 200))
        h = len(enc.held)
        want = M.encode_size("base64", 2, len(chunk), h, 0, chars, len(nl))
        out = enc.final(chunk)
        if want != (22, len(out)):
            fail("stream %d" % trial, "mode 2 n=%d h=%d: %r, encoder %d" % (len(chunk), h, want, len(out)))
        # Decoding: a decoder holding g characters back and given n more
        # yields at most 3 bytes a group of 4 (mode 3), and its final call
        # at most 3 for a last incomplete group (mode 4).
        text = base64.b64encode(whole + chunk)
        g = rng.randint(0, 3)
        n = rng.randint(0, len(text))
        st3, up = M.encode_size("base64", 3, n, 0, g, chars, len(nl))
        st4, fin = M.encode_size("base64", 4, n, 0, g, chars, len(nl))
        if (n + g) // 4 * 3 != up or fin < up or fin - up > 3 or (n + g) % 4 == 0 and fin != up:
            fail("stream %d" % trial, "decode sizes %d %d for n=%d g=%d" % (up, fin, n, g))


def openssl(args, data):
    try:
        return subprocess.run(["openssl"] + args, input=data, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, check=True).stdout
    except (OSError, subprocess.CalledProcessError) as e:
        fail("openssl " + " ".join(args), str(e))
        return None


def check_against_openssl():
    """The mail body with LF is exactly `openssl base64` of the envelope
    (64-character lines, each ending in LF), and `openssl base64 -d` reads
    the body back from the CR LF mail as well."""
    for total in (2, 3, 4, 5, 47, 48, 49, 50, 95, 96, 97, 131, 1000, 48 * 100, 48 * 100 + 1):
        env = sequence(total)
        for nl in ("lf", "crlf"):
            mail = M.frame("mail", M.NEWLINES[nl], env)
            try:
                body = M.parse(mail)
            except M.ModelError as e:
                fail("openssl %d %s" % (total, nl), "parser: %s" % e)
                continue
            lines = mail.split(M.NEWLINES[nl])
            text = M.NEWLINES[nl].join(lines[2:-3]) + M.NEWLINES[nl]
            if nl == "lf":
                enc = openssl(["base64", "-e"], env)
                if enc is not None and enc != text:
                    fail("openssl %d" % total, "body differs from `openssl base64`")
            dec = openssl(["base64", "-d"], text.replace(b"\r\n", b"\n"))
            if dec is not None and dec != env:
                fail("openssl %d %s" % (total, nl), "`openssl base64 -d` reads another envelope")
            if body["envelope"] != env:
                fail("openssl %d %s" % (total, nl), "parser")


def check_round_trips():
    """Every framing the model builds parses back to its parameters, and
    its length is the closed form's."""
    totals = [t for t in range(2, 400) if t not in (130, 259)] + [65535, 65538, 300000]
    headers = (b"", b"Header", b"first\r\nsecond")
    for total in totals:
        env = sequence(total)
        for fmt in M.FORMATS:
            for nl in ("crlf", "lf"):
                for header in headers if fmt == "mail" else (b"",):
                    out = M.frame(fmt, M.NEWLINES[nl], env, header)
                    where = "round trip %d %s %s %r" % (total, fmt, nl, header)
                    if M.total_length(fmt, len(M.NEWLINES[nl]), total, len(header)) != len(out):
                        fail(where, "closed form")
                    try:
                        if M.check(out, fmt, nl, header) != env:
                            fail(where, "envelope")
                    except M.ModelError as e:
                        fail(where, str(e))
                    # One byte more, one byte less: refused.
                    for bent in (out + b"\n", out[:-1]):
                        try:
                            M.check(bent, fmt, nl, header)
                            fail(where, "a changed length passes")
                        except M.ModelError:
                            pass


def check_rejects():
    for where, f, tail in rows("rejects.txt"):
        text = tail.replace("{E}", "\\x30\\x03\\x02\\x01\\x01").replace("{B}", base64.b64encode(SMALL).decode())
        data = unescape(text)
        try:
            got = M.parse(data)
            fail(where, "%s accepted as %s" % (f[1], got["format"]))
        except M.ModelError:
            pass


def check_command_line():
    """The commands the C++ harness runs, through a batch file."""
    with tempfile.TemporaryDirectory() as d:
        env_path, out_path, back, data_path, content = (os.path.join(d, n) for n in ("e", "o", "b", "d", "c"))
        M.write(env_path, SMALL)
        M.write(data_path, b"hello")
        script = os.path.join(d, "s")
        with open(script, "w") as f:
            f.write("frame --format mail --newline lf --header-hex 4e6f7465 %s %s\n" % (env_path, out_path))
            f.write("check --format mail --newline lf --header-hex 4e6f7465 --envelope-out %s %s\n" % (back, out_path))
            f.write("check --format mail --newline crlf %s\n" % out_path)
            f.write("content --format file --newline crlf --file-name-hex 613b62 %s %s\n" % (data_path, content))
            f.write("length --format mail --newline crlf --envelope-length 49\n")
            f.write("encode-size --coder base64 --mode 2 --n 49\n")
        got = subprocess.run([sys.executable, "-B", os.path.join(HERE, "tarnix_model.py"), "batch", script],
                             stdout=subprocess.PIPE, check=True).stdout.decode().split("\n")
        want_prefix = ["end 0", "ok 172 5", "end 0"]
        if got[:3] != want_prefix or not got[3].startswith("error ") or got[4] != "end 1":
            fail("batch", "answers %r" % got[:5])
        if got[5:10] != ["end 0", "234", "end 0", "22 72", "end 0"]:
            fail("batch", "answers %r" % got[5:10])
        if not os.path.exists(back) or M.read(back) != SMALL:
            fail("batch", "envelope written back")
        if not os.path.exists(content) or M.read(content) != b"content-type: application/octet-stream; file-name=a;b;\r\n\r\nhello":
            fail("batch", "content %r" % M.read(content))


def check_envelopes():
    for where, f, _ in rows("envelopes.txt"):
        if f[0] == "envelope":
            env, ri, ed = (bytes.fromhex(v) for v in f[1:4])
            try:
                got_ri, _ = M.enveloped_parts(env)
                if M.der(0x30, got_ri) != ri:
                    fail(where, "recipient infos %s" % M.der(0x30, got_ri).hex())
                if M.encrypted_data(env) != ed:
                    fail(where, "EncryptedData %s" % M.encrypted_data(env).hex())
            except M.ModelError as e:
                fail(where, str(e))
        elif f[0] == "bad-envelope":
            try:
                M.enveloped_parts(bytes.fromhex(f[1]))
                fail(where, "accepted")
            except M.ModelError:
                pass
        elif f[0] == "signed":
            got = M.signed_data(bytes.fromhex(f[1]))
            if got != bytes.fromhex(f[2]):
                fail(where, "SignedData %s" % got.hex())


def main():
    for step in (check_envelopes, check_frames, check_geometry, check_descriptors, check_encode_sizes,
                 check_encode_size_against_encoder, check_against_openssl, check_round_trips, check_rejects,
                 check_command_line):
        step()
    for f in FAILURES:
        print("FAIL " + f)
    if FAILURES:
        print("%d failures" % len(FAILURES))
        return 1
    print("tarnix_model self-test passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
