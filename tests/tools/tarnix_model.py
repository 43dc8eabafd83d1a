#!/usr/bin/env python3
"""Independent model of the bytes around the EnvelopedData of the version-1
secure file and of the secure mail (standard-library Python; the openssl
command line in the self-test), written from the description of the two
formats, never from the C++ code.

Version-1 secure file (kind 4), NL the writer's newline (CR LF by default,
LF when chosen):
    "version: 1" NL NL  EnvelopedData
  kind 12 is the EnvelopedData alone.  Nothing follows the EnvelopedData
  (one definite-length DER element, X.690).

Secure mail (kind 1):
    "-----BEGIN CORVANE MESSAGE BLOCK V1-----" NL
    [policy message header, as it is, NL]          only when non-empty
    "-----BEGIN CORVANE SECURE BLOCK V1-----" NL
    Base64 (RFC 4648, "=" padding) of the EnvelopedData: one line of 64
      characters per 48 bytes, then one line of 4 * ceil(r / 3) characters
      for the r bytes left when r > 0, every line followed by NL
    "-----END CORVANE SECURE BLOCK V1-----" NL
    "-----END CORVANE MESSAGE BLOCK V1-----" NL

The signed content inside the envelope is a descriptor block, then the
caller's data:
  file: "content-type: " TYPE "; " "file-name=" NAME ";" NL NL
        (TYPE "application/octet-stream" unless given; NAME may be empty)
  mail: "content-type: " TYPE NL "content-length: " DECIMAL NL NL
        (TYPE "text/plain" unless given; DECIMAL the data length only)

Encode-size functions (C line characters, B = C / 4 * 3 bytes per line,
N newline length, h bytes held back by the encoder, g characters held back
by the decoder): copy = n in every mode; Base64 mode 1 floor((n+h)/B)(C+N),
mode 2 as mode 1 plus N + 4 ceil(r/3) for r = (n+h) mod B > 0, mode 3
floor((n+g)/4) 3, mode 4 floor((n+g+3)/4) 3, other modes status 10.

Usage:
  tarnix_model.py frame --format file|file12|mail --newline crlf|lf
          [--header-hex HEX] ENVELOPE_FILE OUT_FILE
      the whole file or mail around the envelope in ENVELOPE_FILE
  tarnix_model.py check --format F --newline NL [--header-hex HEX]
          [--envelope-out FILE] OUTPUT_FILE
      splits OUTPUT_FILE (a writer's output) into framing and envelope,
      rebuilds it from the envelope and compares byte for byte; prints
      "ok <total length> <envelope length>" or "error <why>" (exit 1)
  tarnix_model.py parse OUTPUT_FILE [--envelope-out FILE]
      what OUTPUT_FILE is: "format", "newline", "header", "lines" lines
  tarnix_model.py content --format file|mail --newline NL
          [--content-type-hex HEX] [--file-name-hex HEX] DATA_FILE OUT_FILE
      the signed content: descriptor block then the data
  tarnix_model.py recipient-infos ENVELOPE_FILE OUT_FILE
      the recipient infos of the EnvelopedData as a SEQUENCE OF
      RecipientInfo (the list form tests/tools/recipinfo_model.py reads)
  tarnix_model.py encrypted-data ENVELOPE_FILE OUT_FILE
      the EnvelopedData's encryptedContentInfo put into an EncryptedData
      (RFC 2315 section 13, version 0) ContentInfo, which
      `openssl cms -EncryptedData_decrypt` opens with the content key
  tarnix_model.py signed-data CLEAR_FILE OUT_FILE
      the decrypted content as a SignedData ContentInfo: as it is when it
      is one, else the SignedData content octets wrapped into one
  tarnix_model.py length --format F --newline NL --envelope-length E
          [--header-length H]
      the total output length, by the closed form
  tarnix_model.py encode-size --coder copy|base64 --mode M --n N [--h H]
          [--g G] [--line C] [--newline-length NLEN]
      "<status> <length>" (22 with the length, or 10)
  tarnix_model.py batch FILE
      the commands above, one per line, each followed by "end <exit status>"
  tarnix_model.py --self-test
      the model against the hand-made cases of tests/data/tarnix_layout/
      and against `openssl base64`
"""

import base64
import os
import shlex
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
DATA = os.path.join(HERE, "..", "data", "tarnix_layout")

VERSION_LINE = b"version: 1"
BEGIN_MESSAGE = b"-----BEGIN CORVANE MESSAGE BLOCK V1-----"
BEGIN_SECURE = b"-----BEGIN CORVANE SECURE BLOCK V1-----"
END_SECURE = b"-----END CORVANE SECURE BLOCK V1-----"
END_MESSAGE = b"-----END CORVANE MESSAGE BLOCK V1-----"
NEWLINES = {"crlf": b"\r\n", "lf": b"\n"}
FORMATS = ("file", "file12", "mail")
LINE_CHARS = 64
LINE_BYTES = 48

STATUS_BUFFER_TOO_SMALL = 22
STATUS_INVALID_CALL_ORDER = 10


class ModelError(Exception):
    pass


def newline_of(name):
    if name not in NEWLINES:
        raise ModelError("newline %r is not crlf or lf" % name)
    return NEWLINES[name]


# --- DER (X.690) ------------------------------------------------------------

def der_element_length(data, pos=0):
    """The full length (identifier, length octets, content) of the definite-
    length element at pos; ModelError when the header is malformed or the
    element runs past the data."""
    if len(data) - pos < 2:
        raise ModelError("DER header needs two bytes")
    if data[pos] & 0x1F == 0x1F:
        raise ModelError("multi-byte DER tags are not expected here")
    first = data[pos + 1]
    if first < 0x80:
        header, content = 2, first
    elif first == 0x80:
        raise ModelError("indefinite DER length")
    else:
        count = first & 0x7F
        if count > 8 or len(data) - pos < 2 + count:
            raise ModelError("DER length octets missing")
        content = int.from_bytes(data[pos + 2:pos + 2 + count], "big")
        header = 2 + count
        if content < 0x80 or data[pos + 2] == 0:
            raise ModelError("DER length not in its shortest form")
    if pos + header + content > len(data):
        raise ModelError("DER element runs past the data")
    return header + content


def envelope_check(env):
    """An EnvelopedData is one SEQUENCE that fills the bytes exactly."""
    if not env or env[0] != 0x30:
        raise ModelError("the envelope is not a SEQUENCE")
    if der_element_length(env) != len(env):
        raise ModelError("bytes follow the envelope (%d of %d)" % (der_element_length(env), len(env)))


OID_SIGNED_DATA = bytes.fromhex("2a864886f70d010702")
OID_ENVELOPED_DATA = bytes.fromhex("2a864886f70d010703")
OID_ENCRYPTED_DATA = bytes.fromhex("2a864886f70d010706")


def der_children(data, start, end):
    """(tag, content start, element end) of the elements in data[start:end]."""
    out = []
    pos = start
    while pos < end:
        length = der_element_length(data[:end], pos)
        header = 2 if data[pos + 1] < 0x80 else 2 + (data[pos + 1] & 0x7F)
        out.append((data[pos], pos + header, pos + length))
        pos += length
    return out


def der(tag, content):
    n = len(content)
    if n < 0x80:
        return bytes([tag, n]) + content
    octets = n.to_bytes((n.bit_length() + 7) // 8, "big")
    return bytes([tag, 0x80 | len(octets)]) + octets + content


def enveloped_parts(env):
    """(recipientInfos SET content, encryptedContentInfo element) of an
    EnvelopedData ContentInfo (RFC 2315 sections 7 and 10)."""
    envelope_check(env)
    outer = der_children(env, der_children(env, 0, len(env))[0][1], len(env))
    if len(outer) != 2 or outer[0][0] != 0x06 or env[outer[0][1]:outer[0][2]] != OID_ENVELOPED_DATA:
        raise ModelError("not an EnvelopedData ContentInfo")
    if outer[1][0] != 0xA0:
        raise ModelError("no [0] content")
    inner = der_children(env, outer[1][1], outer[1][2])
    if len(inner) != 1 or inner[0][0] != 0x30:
        raise ModelError("the [0] content is not one SEQUENCE")
    kids = der_children(env, inner[0][1], inner[0][2])
    if len(kids) != 3 or kids[0][0] != 0x02 or kids[1][0] != 0x31 or kids[2][0] != 0x30:
        raise ModelError("EnvelopedData is not version, recipientInfos, encryptedContentInfo")
    ri = env[kids[1][1]:kids[1][2]]
    eci = env[kids[1][2]:kids[2][2]]
    return ri, eci


def encrypted_data(env):
    _, eci = enveloped_parts(env)
    body = der(0x30, der(0x02, b"\x00") + eci)
    return der(0x30, der(0x06, OID_ENCRYPTED_DATA) + der(0xA0, body))


def signed_data(clear):
    try:
        kids = der_children(clear, der_children(clear, 0, len(clear))[0][1], len(clear))
        if der_element_length(clear) == len(clear) and kids and kids[0][0] == 0x06 and \
                clear[kids[0][1]:kids[0][2]] == OID_SIGNED_DATA:
            return clear
    except ModelError:
        pass
    return der(0x30, der(0x06, OID_SIGNED_DATA) + der(0xA0, der(0x30, clear)))


# --- Building -----------------------------------------------------------------

def base64_lines(env, nl):
    """The Base64 body: a line per 48 bytes and one for the rest."""
    out = []
    for start in range(0, len(env), LINE_BYTES):
        out.append(base64.b64encode(env[start:start + LINE_BYTES]) + nl)
    return b"".join(out)


def frame(fmt, nl, env, header=b""):
    if fmt == "file":
        return VERSION_LINE + nl + nl + env
    if fmt == "file12":
        return env
    if fmt == "mail":
        out = BEGIN_MESSAGE + nl
        if header:
            out += header + nl
        return out + BEGIN_SECURE + nl + base64_lines(env, nl) + END_SECURE + nl + END_MESSAGE + nl
    raise ModelError("format %r" % fmt)


def descriptor(fmt, nl, content_type=None, file_name=b"", data_length=0):
    if fmt in ("file", "file12"):
        ctype = content_type if content_type is not None else b"application/octet-stream"
        return b"content-type: " + ctype + b"; file-name=" + file_name + b";" + nl + nl
    ctype = content_type if content_type is not None else b"text/plain"
    return b"content-type: " + ctype + nl + b"content-length: " + str(data_length).encode() + nl + nl


def ceil_div(a, b):
    return -(-a // b)


def total_length(fmt, nl_len, env_len, header_len=0):
    """The closed form of len(frame(...)), kept apart from frame()."""
    if fmt == "file":
        return 10 + 2 * nl_len + env_len
    if fmt == "file12":
        return env_len
    prefix = (40 + nl_len) + ((header_len + nl_len) if header_len else 0) + (39 + nl_len)
    suffix = (37 + nl_len) + (38 + nl_len)
    return prefix + encode_size("base64", 2, env_len, line=LINE_CHARS, nl_len=nl_len)[1] + suffix


def encode_size(coder, mode, n, h=0, g=0, line=LINE_CHARS, nl_len=2):
    """(status, length) of the encode-size function."""
    if coder == "copy":
        return STATUS_BUFFER_TOO_SMALL, n
    if mode not in (1, 2, 3, 4):
        return STATUS_INVALID_CALL_ORDER, 0
    per_line = line // 4 * 3
    if mode in (1, 2):
        t = n + h
        out = t // per_line * (line + nl_len)
        r = t % per_line
        if mode == 2 and r:
            out += nl_len + ceil_div(r, 3) * 4
        return STATUS_BUFFER_TOO_SMALL, out
    if mode == 3:
        return STATUS_BUFFER_TOO_SMALL, (n + g) // 4 * 3
    return STATUS_BUFFER_TOO_SMALL, (n + g + 3) // 4 * 3


# --- Parsing ------------------------------------------------------------------

def split_lines(data):
    """(line, terminator) pairs; a last run without terminator has b""."""
    out = []
    pos = 0
    while pos < len(data):
        cr = data.find(b"\r", pos)
        lf = data.find(b"\n", pos)
        ends = [i for i in (cr, lf) if i >= 0]
        if not ends:
            out.append((data[pos:], b""))
            break
        i = min(ends)
        if data[i:i + 2] == b"\r\n":
            out.append((data[pos:i], b"\r\n"))
            pos = i + 2
        else:
            out.append((data[pos:i], data[i:i + 1]))
            pos = i + 1
    return out


def parse(data):
    """Splits a writer's output into its framing and the envelope:
    a dict with format, newline (None for kind 12), header, lines (the
    Base64 line lengths) and envelope.  ModelError when it is neither form."""
    if data.startswith(BEGIN_MESSAGE):
        return parse_mail(data)
    if data.startswith(VERSION_LINE):
        rest = data[len(VERSION_LINE):]
        for name, nl in (("crlf", b"\r\n"), ("lf", b"\n")):
            if rest.startswith(nl + nl):
                env = rest[2 * len(nl):]
                envelope_check(env)
                return {"format": "file", "newline": name, "header": b"", "lines": [], "envelope": env}
        raise ModelError("the version line is not followed by two equal newlines")
    envelope_check(data)
    return {"format": "file12", "newline": None, "header": b"", "lines": [], "envelope": data}


def parse_mail(data):
    first = split_lines(data[:len(BEGIN_MESSAGE) + 2])
    if not first or first[0][0] != BEGIN_MESSAGE or first[0][1] not in (b"\r\n", b"\n"):
        raise ModelError("no armour begin line")
    nl = first[0][1]
    after = data[len(BEGIN_MESSAGE) + len(nl):]
    # The policy header is written as it is: it may hold line breaks of
    # its own, so it is found by the secure-block begin line after it.
    if after.startswith(BEGIN_SECURE + nl):
        header, rest = b"", after
    else:
        k = after.find(nl + BEGIN_SECURE + nl)
        if k < 0:
            raise ModelError("no secure-block begin line")
        header, rest = after[:k], after[k + len(nl):]
        if not header:
            raise ModelError("an empty header line")
    lines = split_lines(rest)
    for i, (_, term) in enumerate(lines):
        if term != nl:
            raise ModelError("line %d after the header ends in %r, not %r" % (i + 1, term, nl))
    texts = [l for l, _ in lines]
    try:
        end = texts.index(END_SECURE, 1)
    except ValueError:
        raise ModelError("no secure-block end line")
    if len(texts) != end + 2 or texts[end + 1] != END_MESSAGE:
        raise ModelError("the armour end line does not follow the secure-block end line alone")
    body = texts[1:end]
    if not body:
        raise ModelError("no Base64 lines")
    for i, l in enumerate(body):
        if not l or len(l) > LINE_CHARS or (i < len(body) - 1 and len(l) != LINE_CHARS):
            raise ModelError("Base64 line %d has %d characters" % (i + 1, len(l)))
    try:
        env = base64.b64decode(b"".join(body), validate=True)
    except ValueError as e:
        raise ModelError("bad Base64: %s" % e)
    envelope_check(env)
    return {"format": "mail", "newline": "crlf" if nl == b"\r\n" else "lf", "header": header,
            "lines": [len(l) for l in body], "envelope": env}


def check(data, fmt, nl_name, header=b""):
    """Parses a writer's output, rebuilds it from its envelope with the
    parameters given and compares; returns the envelope or raises."""
    got = parse(data)
    if got["format"] != fmt:
        raise ModelError("the output is a %s, not a %s" % (got["format"], fmt))
    nl = newline_of(nl_name)
    want = frame(fmt, nl, got["envelope"], header)
    if want != data:
        at = next((i for i in range(min(len(want), len(data))) if want[i] != data[i]), min(len(want), len(data)))
        raise ModelError("differs from the model at offset %d (lengths %d, model %d): %r against %r" %
                         (at, len(data), len(want), data[at:at + 16], want[at:at + 16]))
    if total_length(fmt, len(nl), len(got["envelope"]), len(header)) != len(data):
        raise ModelError("the closed-form length disagrees")
    return got["envelope"]


# --- Command line -------------------------------------------------------------

def read(path):
    with open(path, "rb") as f:
        return f.read()


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def options(argv, names):
    opts, rest = {}, []
    i = 0
    while i < len(argv):
        a = argv[i]
        if a.startswith("--") and a[2:] in names:
            if i + 1 >= len(argv):
                raise ModelError("%s wants a value" % a)
            opts[a[2:]] = argv[i + 1]
            i += 2
        elif a.startswith("--"):
            raise ModelError("unknown option %s" % a)
        else:
            rest.append(a)
            i += 1
    return opts, rest


def hex_option(opts, name, default=None):
    return bytes.fromhex(opts[name]) if name in opts else default


def command(argv, out):
    if not argv:
        raise ModelError("no command")
    cmd, args = argv[0], argv[1:]
    if cmd == "frame":
        o, rest = options(args, ("format", "newline", "header-hex"))
        env = read(rest[0])
        write(rest[1], frame(o["format"], newline_of(o["newline"]), env, hex_option(o, "header-hex", b"")))
    elif cmd == "check":
        o, rest = options(args, ("format", "newline", "header-hex", "envelope-out"))
        data = read(rest[0])
        env = check(data, o["format"], o["newline"], hex_option(o, "header-hex", b""))
        if "envelope-out" in o:
            write(o["envelope-out"], env)
        out.append("ok %d %d" % (len(data), len(env)))
    elif cmd == "parse":
        o, rest = options(args, ("envelope-out",))
        got = parse(read(rest[0]))
        out.append("format %s" % got["format"])
        out.append("newline %s" % got["newline"])
        out.append("header %s" % (got["header"].hex() or "-"))
        out.append("lines %s" % (" ".join(str(n) for n in got["lines"]) or "-"))
        if "envelope-out" in o:
            write(o["envelope-out"], got["envelope"])
    elif cmd == "content":
        o, rest = options(args, ("format", "newline", "content-type-hex", "file-name-hex"))
        data = read(rest[0])
        d = descriptor(o["format"], newline_of(o["newline"]), hex_option(o, "content-type-hex"),
                       hex_option(o, "file-name-hex", b""), len(data))
        write(rest[1], d + data)
    elif cmd == "recipient-infos":
        ri, _ = enveloped_parts(read(args[0]))
        write(args[1], der(0x30, ri))
    elif cmd == "encrypted-data":
        write(args[1], encrypted_data(read(args[0])))
    elif cmd == "signed-data":
        write(args[1], signed_data(read(args[0])))
    elif cmd == "length":
        o, _ = options(args, ("format", "newline", "envelope-length", "header-length"))
        out.append(str(total_length(o["format"], len(newline_of(o["newline"])), int(o["envelope-length"]),
                                    int(o.get("header-length", "0")))))
    elif cmd == "encode-size":
        o, _ = options(args, ("coder", "mode", "n", "h", "g", "line", "newline-length"))
        status, length = encode_size(o["coder"], int(o["mode"]), int(o["n"]), int(o.get("h", "0")),
                                     int(o.get("g", "0")), int(o.get("line", str(LINE_CHARS))),
                                     int(o.get("newline-length", "2")))
        out.append("%d %d" % (status, length))
    else:
        raise ModelError("unknown command %s" % cmd)


def run(argv):
    out = []
    try:
        command(argv, out)
        status = 0
    except (ModelError, OSError, ValueError, KeyError, IndexError) as e:
        out.append("error %s" % e)
        status = 1
    return status, out


def main(argv):
    if argv == ["--self-test"]:
        import tarnix_model_check
        return tarnix_model_check.main()
    if argv and argv[0] == "batch":
        with open(argv[1]) as f:
            for line in f:
                if not line.strip():
                    continue
                status, out = run(shlex.split(line))
                for l in out:
                    print(l)
                print("end %d" % status)
        return 0
    status, out = run(argv)
    for l in out:
        print(l, file=sys.stderr if status else sys.stdout)
    return status


if __name__ == "__main__":
    sys.path.insert(0, HERE)
    sys.exit(main(sys.argv[1:]))
