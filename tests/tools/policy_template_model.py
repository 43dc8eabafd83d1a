#!/usr/bin/env python3
"""Independent model of how the local test transport turns its policy
template file (ksinfo.localtest.policy.txt) into the client-policy text.

The template file:

  - Lines are read one at a time: carriage returns are dropped wherever
    they stand, line feeds before the first other character are skipped
    (so empty lines never count), and a line stops at the next line feed or
    at the end of the file.
  - The first line is a count line giving R, the number of replacements,
    the second a count line giving L, the number of policy lines.  A count
    line is at most 65 characters long and holds "=", exactly one space,
    then only decimal digits up to its end (no digits: 0); the text before
    "=" is a free label.  Any other shape, or a count above 2^32 - 1, is
    refused.
  - The text buffer is the file's length, grown by (n - 14) * R when the
    district name is n >= 15 characters long; a size that does not fit in
    32 bits is refused before anything is read further.
  - The next L lines (fewer: refused) each end with a line feed in the
    text.  While R is above 0, the first "ZZZZZZZZZZ.ZZZ" of a line is
    replaced by the district name and R goes down by one; a line has at
    most one replacement, and lines without the placeholder leave R alone.
  - Whatever follows the L lines is ignored.

A refusal is status 17 (ZK_ERROR_INVALID_INPUT).

Usage:
  policy_template_model.py --write [FILE]   write the case file (seeded)
  policy_template_model.py --check [FILE]   re-derive it and compare
  policy_template_model.py --text NAME FILE the policy text of one template file
                                            (exit status 17 when refused)
  policy_template_model.py                  self-test

The case file, one case per line, whitespace-separated fields:
  id  district-name  status  input-hex  expected-hex
where input-hex is the whole template file, expected-hex the policy text
(without a terminator) when status is 0, and "-" stands for no bytes (and
for the expected text of a refused case).  Lines starting with '#' are
comments.
"""

import os
import random
import sys

PLACEHOLDER = b"ZZZZZZZZZZ.ZZZ"
INVALID_INPUT = 17
MAX_COUNT_LINE = 65
U32_MAX = 0xFFFFFFFF
SEED = 20261215
DEFAULT_FILE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "data", "localtest",
                            "policy_template_cases.txt")


class Refused(Exception):
    pass


def read_line(data, pos):
    """One line from pos: (bytes without CR, position of the ending LF or
    the end of the data)."""
    n = len(data)
    while pos < n and data[pos] in (0x0D, 0x0A):
        pos += 1
    out = bytearray()
    while pos < n and data[pos] != 0x0A:
        if data[pos] != 0x0D:
            out.append(data[pos])
        pos += 1
    return bytes(out), pos


def count_of(line):
    if len(line) > MAX_COUNT_LINE:
        raise Refused("count line too long")
    eq = line.find(b"=")
    if eq < 0:
        raise Refused("count line without '='")
    rest = line[eq + 1:]
    if rest[:1] != b" ":
        raise Refused("no space after '='")
    digits = rest[1:]
    if not all(0x30 <= c <= 0x39 for c in digits):
        raise Refused("not only digits after '= '")
    value = int(digits) if digits else 0
    if value > U32_MAX:
        raise Refused("count beyond 32 bits")
    return value


def policy_text(name, data):
    """(status, text) of a template file for a district name (bytes)."""
    try:
        line, pos = read_line(data, 0)
        replacements = count_of(line)
        line, pos = read_line(data, pos)
        lines = count_of(line)
        size = len(data)
        if len(name) >= 15:
            size += (len(name) - 14) * replacements
        if size > U32_MAX:
            raise Refused("policy size overflows")
        out = bytearray()
        for _ in range(lines):
            line, pos = read_line(data, pos)
            if not line:
                raise Refused("fewer lines than counted")
            if replacements > 0:
                at = line.find(PLACEHOLDER)
                if at >= 0:
                    line = line[:at] + name + line[at + len(PLACEHOLDER):]
                    replacements -= 1
            out += line + b"\n"
        if len(out) > size:
            raise AssertionError("model fault: text longer than its buffer")
        return 0, bytes(out)
    except Refused:
        return INVALID_INPUT, b""


# ---------------------------------------------------------------------------
# Cases.

NAME_CHARS = "abcdefghijklmnopqrstuvwxyz0123456789.-"
TEXT_CHARS = ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"
              " \t<>/=\"'.:-_#&;Z")


def random_name(rng):
    return "".join(rng.choice(NAME_CHARS) for _ in range(rng.randint(1, 40))).encode()


def random_text(rng, low, high):
    return "".join(rng.choice(TEXT_CHARS) for _ in range(rng.randint(low, high))).encode()


def random_policy_line(rng):
    """A non-empty line, possibly with placeholders or near-placeholders."""
    parts = [random_text(rng, 0, 12)]
    for _ in range(rng.choice((0, 0, 1, 1, 1, 2, 3))):
        parts.append(rng.choice((PLACEHOLDER, PLACEHOLDER, PLACEHOLDER, b"Z" + PLACEHOLDER,
                                 PLACEHOLDER[:-1], b"ZZZZZZZZZZ-ZZZ", PLACEHOLDER.lower())))
        parts.append(random_text(rng, 0, 10))
    line = b"".join(parts)
    if not line.strip(b"\r"):
        line = b"x" + line
    if rng.random() < 0.15:
        # A carriage return inside the line.
        at = rng.randint(0, len(line))
        line = line[:at] + b"\r" + line[at:]
    return line


def line_end(rng):
    return rng.choice((b"\n", b"\n", b"\n", b"\r\n", b"\r\n", b"\n\n", b"\r\n\r\n", b"\n\r\n", b"\n\r\r\n"))


def count_line(rng, value, shape):
    label = rng.choice((b"Replacements ", b"Lines ", b"", b"count", b"n ", b"Policy lines "))
    if shape == "good":
        return label + b"= " + str(value).encode()
    if shape == "zeros":
        return label + b"= " + b"0" * rng.randint(1, 5) + str(value).encode()
    if shape == "nodigits":
        return label + b"= "
    if shape == "nospace":
        return label + b"=" + str(value).encode()
    if shape == "twospaces":
        return label + b"=  " + str(value).encode()
    if shape == "trailing":
        return label + b"= " + str(value).encode() + rng.choice((b" ", b"x", b"\t", b"-"))
    if shape == "noequals":
        return label + b" " + str(value).encode()
    if shape == "sign":
        return label + b"= +" + str(value).encode()
    if shape == "long":
        # Padded to 65 characters (accepted) or 66 (refused).
        core = b"= " + str(value).encode()
        width = rng.choice((MAX_COUNT_LINE, MAX_COUNT_LINE + 1))
        return b"L" * (width - len(core)) + core
    if shape == "big":
        return label + b"= " + str(rng.choice((U32_MAX + 1, 2 ** 40, 10 ** 19, 99999999999))).encode()
    raise ValueError(shape)


def random_case(rng):
    name = random_name(rng)
    if rng.random() < 0.3:
        # Long names make the growth matter.
        name = (name * 40)[:rng.randint(15, 40)]
    body = [random_policy_line(rng) for _ in range(rng.randint(0, 9))]
    with_placeholder = sum(1 for l in body if PLACEHOLDER in l.replace(b"\r", b""))
    lines = len(body)
    pick = rng.random()
    if pick < 0.12:
        lines = len(body) + rng.randint(1, 3)  # too few lines in the file
    elif pick < 0.3 and body:
        lines = rng.randint(0, len(body) - 1)  # the rest is ignored
    pick = rng.random()
    if pick < 0.35:
        replacements = with_placeholder
    elif pick < 0.55:
        replacements = rng.randint(0, max(0, with_placeholder - 1))
    elif pick < 0.75:
        replacements = with_placeholder + rng.randint(1, 50)
    elif pick < 0.85:
        replacements = rng.randint(1000, 100000)
    elif pick < 0.93:
        # Overflows the 32-bit size for a name of 15 characters or more.
        replacements = rng.choice((U32_MAX, U32_MAX - rng.randint(0, 1000), 2 ** 31 + rng.randint(0, 2 ** 30),
                                   rng.randint(2 ** 32 // 26 + 1, U32_MAX)))
    else:
        replacements = 0
    shapes = ["good"] * 40 + ["zeros", "nodigits", "nospace", "twospaces", "trailing", "noequals", "sign",
                               "long", "big"]
    shape_r = rng.choice(shapes)
    shape_l = rng.choice(shapes) if shape_r == "good" else "good"
    if shape_r == "nodigits":
        replacements = 0
    if shape_l == "nodigits":
        lines = 0
    if len(name) >= 15 and shape_r in ("good", "zeros"):
        # No multi-megabyte buffers: a size that fits stays small, else it
        # overflows.
        size = 64 + (len(name) - 14) * replacements
        if (1 << 22) < size <= U32_MAX + 64:
            replacements = U32_MAX
    data = bytearray()
    if rng.random() < 0.15:
        data += rng.choice((b"\n", b"\r\n", b"\n\n"))
    data += count_line(rng, replacements, shape_r) + line_end(rng)
    data += count_line(rng, lines, shape_l) + line_end(rng)
    for i, l in enumerate(body):
        data += l
        if i + 1 < len(body) or rng.random() < 0.8:
            data += line_end(rng)
    if rng.random() < 0.2:
        data += random_text(rng, 1, 20) + b"\n"
    return name, bytes(data)


def fixed_cases():
    """Cases chosen by hand: the edges that random drawing may miss."""
    p = PLACEHOLDER
    twenty = b"twenty.chars.example"
    assert len(twenty) == 20
    return [
        # Growth of (20 - 14) * 2 = 12 with R = 2.
        (twenty, b"Replacements = 2\nLines = 2\n<a>" + p + b"</a>\n<b>" + p + b"</b>\n"),
        # Two placeholders on a line: only the first is replaced.
        (b"localtest.qro", b"Replacements = 5\nLines = 1\n" + p + b" and " + p + b"\n"),
        # R runs out: the third placeholder line stays.
        (b"d.example", b"R = 2\nL = 3\n" + p + b"\n" + p + b"\n" + p + b"\n"),
        # Lines without the placeholder leave R alone.
        (b"d.example", b"R = 1\nL = 3\nnone\nstill none\nhere " + p + b"\n"),
        # Empty lines (LF, CRLF, lone CR) are skipped and not counted.
        (b"d.example", b"R = 1\r\n\r\nL = 2\r\n\r\n\r\n" + p + b"\r\n\r\r\n\r\nsecond\r\n"),
        # A carriage return inside a line is dropped, also inside the placeholder.
        (b"d.example", b"R = 1\nL = 1\nZZZZZ\rZZZZZ.ZZZ tail\n"),
        # Last line ended by the end of the file.
        (b"d.example", b"R = 1\nL = 1\n" + p),
        # Too few lines.
        (b"d.example", b"R = 1\nL = 3\n" + p + b"\n\n\n"),
        (b"d.example", b""),
        (b"d.example", b"R = 0\n"),
        # L = 0 gives an empty text; the rest of the file is ignored.
        (b"d.example", b"R = 0\nL = 0\nignored\n"),
        # No digits: count 0.
        (b"d.example", b"R = \nL = 1\n" + p + b"\n"),
        # Count-line shapes.
        (b"d.example", b"R =1\nL = 1\nx\n"),
        (b"d.example", b"R =  1\nL = 1\nx\n"),
        (b"d.example", b"R = 1 \nL = 1\nx\n"),
        (b"d.example", b"R 1\nL = 1\nx\n"),
        (b"d.example", b"R = 0\nL = -1\nx\n"),
        (b"d.example", b"= 1\n= 1\n" + p + b"\n"),
        (b"d.example", b"R = 4294967295\nL = 1\n" + p + b"\n"),
        (b"d.example", b"R = 4294967296\nL = 1\nx\n"),
        (b"d.example", b"R = 1\nL = 000000000000000000002\nx\ny\n"),
        # 65 characters accepted, 66 refused (carriage returns do not count).
        (b"d.example", b"R" * 62 + b"= 1\r\n" + b"L = 1\n" + p + b"\n"),
        (b"d.example", b"R" * 63 + b"= 1\r\n" + b"L = 1\n" + p + b"\n"),
        # Overflow of the 32-bit size: a 15-character name with R = 2^32 - 1,
        # a 40-character name with R just above 2^32 / 26; a 14-character
        # name never grows.
        (b"fifteen.chars.x", b"R = 4294967295\nL = 1\n" + p + b"\n"),
        (b"a" * 40, b"R = " + str(U32_MAX // 26 + 1).encode() + b"\nL = 1\n" + p + b"\n"),
        (b"fourteen.chars", b"R = 4294967295\nL = 1\n" + p + b"\n"),
        # The name may itself look like the placeholder; nothing is replaced twice.
        (p, b"R = 3\nL = 2\n" + p + p + b"\n" + p + b"\n"),
        # An eleventh Z: the placeholder found starts one character in.
        (b"d.example", b"R = 1\nL = 1\nZ" + p + b"\n"),
        # One character and forty-character names.
        (b"q", b"R = 1\nL = 1\n<d>" + p + b"</d>\n"),
        (b"x" * 40, b"R = 1\nL = 1\n<d>" + p + b"</d>\n"),
    ]


def all_cases():
    rng = random.Random(SEED)
    cases = fixed_cases()
    cases += [random_case(rng) for _ in range(400)]
    return cases


def render():
    out = ["# Policy template file -> policy text, from tests/tools/policy_template_model.py --write.",
           "# Fields: id, district name, status (0 or 17), template file in hex, policy text in hex;",
           "# '-' is no bytes (and the text of a refused case)."]
    for i, (name, data) in enumerate(all_cases()):
        assert name and b" " not in name and len(name) <= 40 or name == PLACEHOLDER
        status, text = policy_text(name, data)
        out.append("c%03d %s %d %s %s" % (i, name.decode(), status, data.hex() or "-",
                                          (text.hex() or "-") if status == 0 else "-"))
    return "\n".join(out) + "\n"


def self_test():
    p = PLACEHOLDER
    assert policy_text(b"twenty.chars.example", b"R = 2\nL = 2\n" + p + b"\n" + p + b"\n") == \
        (0, b"twenty.chars.example\ntwenty.chars.example\n")
    assert policy_text(b"n", b"R = 2\nL = 1\n" + p + p + b"\n") == (0, b"n" + p + b"\n")
    assert policy_text(b"n", b"R = 1\nL = 2\n\r\n\rx\r\n\ny" ) == (0, b"x\ny\n")
    assert policy_text(b"n", b"R =1\nL = 0\n")[0] == INVALID_INPUT
    assert policy_text(b"n", b"R = \nL = 0\n") == (0, b"")
    assert policy_text(b"n", b"R = 0\nL = 2\nx\n")[0] == INVALID_INPUT
    assert policy_text(b"a" * 15, b"R = 4294967295\nL = 0\n")[0] == INVALID_INPUT
    assert policy_text(b"a" * 14, b"R = 4294967295\nL = 0\n") == (0, b"")
    assert policy_text(b"n", b"R" * 62 + b"= 1\nL = 0\n")[0] == 0
    assert policy_text(b"n", b"R" * 63 + b"= 1\nL = 0\n")[0] == INVALID_INPUT
    print("policy_template_model: self-test passed")


def main(argv):
    if len(argv) >= 2 and argv[1] in ("--write", "--check"):
        path = argv[2] if len(argv) > 2 else DEFAULT_FILE
        text = render()
        if argv[1] == "--write":
            with open(path, "w") as f:
                f.write(text)
            return 0
        self_test()
        with open(path) as f:
            committed = f.read()
        if committed != text:
            sys.stderr.write("%s differs from what the model derives\n" % path)
            a, b = committed.splitlines(), text.splitlines()
            for i in range(max(len(a), len(b))):
                if i >= len(a) or i >= len(b) or a[i] != b[i]:
                    sys.stderr.write("first difference at line %d\n" % (i + 1))
                    break
            return 1
        print("policy_template_model: %s matches" % path)
        return 0
    if len(argv) == 4 and argv[1] == "--text":
        with open(argv[3], "rb") as f:
            status, text = policy_text(argv[2].encode(), f.read())
        sys.stdout.buffer.write(text)
        return status
    if len(argv) == 1:
        self_test()
        return 0
    sys.stderr.write(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
