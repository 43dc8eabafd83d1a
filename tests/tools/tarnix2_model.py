#!/usr/bin/env python3
"""Independent model of the version-2 secure file's two headers (standard
library only: xml.etree reads them), written from the description of the
format, never from the C++ code.

File:     insecure header, then the DER EnvelopedData.
Content:  (inside the EnvelopedData, or inside its SignedData) secure
          header, then the data.
Header:   XML without declaration, root element TarnixAttributes; one
          element a line, each line ending with LF; the root at level 0,
          children one space deeper per level; a leaf is
          "<Name>text</Name>" (text with & < > " ' written as &amp; &lt;
          &gt; &quot; &apos;), an empty leaf "<Name/>", an element with
          children its start tag, its children and its end tag on lines of
          their own; one further LF after "</TarnixAttributes>".
Insecure header children, in order: UserAttributes (when public
          attributes were set: one element per attribute name, dotted
          names nesting), Version, CompatibleVersion, DataID.
Secure header children, in order: the private attributes (dotted names
          nesting), FileName (when set), Version, CompatibleVersion,
          DataID, ContentType (when set), CharacterSet (when set),
          Timestamp (YYYYMMDDHHMMSSZ).
Version and CompatibleVersion are "2"; both headers carry the same
DataID.  An attribute set twice keeps its first place.

Usage:
  tarnix2_model.py split FILE HEADER_OUT REST_OUT
      splits a file (or a decrypted content) after the first LF LF;
      prints "ok <header length>"
  tarnix2_model.py build --kind insecure|secure --data-id HEX
          [--file-name HEX] [--content-type HEX] [--charset HEX]
          [--timestamp TEXT] [--attr NAMEHEX=VALUEHEX ...] OUT
      the header the description gives
  tarnix2_model.py parse HEADER_FILE
      reads the header with xml.etree: "root <tag>", then one line
      "<dotted path> <hex text>" per leaf in document order
  tarnix2_model.py batch FILE
      the commands above, one per line, each followed by "end <status>"
  tarnix2_model.py --self-test
"""

import shlex
import sys
import xml.etree.ElementTree as ET

ROOT = "TarnixAttributes"


class ModelError(Exception):
    pass


def escape(text):
    out = []
    for ch in text:
        out.append({"&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;", "'": "&apos;"}.get(ch, ch))
    return "".join(out)


def put(tree, path, value):
    """Sets the leaf at a dotted path of an ordered tree (dicts keep the
    order in which names were first made)."""
    node = tree
    names = path.split(".")
    for name in names[:-1]:
        child = node.get(name)
        if not isinstance(child, dict):
            child = {}
            node[name] = child
        node = child
    node[names[-1]] = value


def render(name, node, level, lines):
    pad = " " * level
    if isinstance(node, dict):
        lines.append(pad + "<%s>" % name)
        for child, value in node.items():
            render(child, value, level + 1, lines)
        lines.append(pad + "</%s>" % name)
    elif node == "":
        lines.append(pad + "<%s/>" % name)
    else:
        lines.append(pad + "<%s>%s</%s>" % (name, escape(node), name))


def build(kind, data_id, file_name=None, content_type=None, charset=None, timestamp=None, attrs=()):
    tree = {}
    if kind == "insecure":
        if attrs:
            tree["UserAttributes"] = {}
            for name, value in attrs:
                put(tree["UserAttributes"], name, value)
    else:
        for name, value in attrs:
            put(tree, name, value)
        if file_name is not None:
            tree["FileName"] = file_name
    tree["Version"] = "2"
    tree["CompatibleVersion"] = "2"
    tree["DataID"] = data_id
    if kind == "secure":
        if content_type is not None:
            tree["ContentType"] = content_type
        if charset is not None:
            tree["CharacterSet"] = charset
        if timestamp is None:
            raise ModelError("a secure header has a time stamp")
        tree["Timestamp"] = timestamp
    lines = []
    render(ROOT, tree, 0, lines)
    return ("\n".join(lines) + "\n\n").encode("utf-8")


def split(data):
    at = data.find(b"\n\n")
    if at < 0:
        raise ModelError("no blank line")
    return data[:at + 2], data[at + 2:]


def parse(header):
    if not header.endswith(b">\n\n"):
        raise ModelError("a header ends with its end tag, LF and LF")
    root = ET.fromstring(header.decode("utf-8"))
    out = ["root " + root.tag]

    def walk(element, prefix):
        for child in element:
            path = prefix + child.tag
            if len(child):
                walk(child, path + ".")
            else:
                out.append("%s %s" % (path, (child.text or "").encode("utf-8").hex()))

    walk(root, "")
    return out


def text_of(hexed):
    return bytes.fromhex(hexed).decode("utf-8")


def command(argv, out):
    cmd = argv[0]
    if cmd == "split":
        with open(argv[1], "rb") as f:
            head, rest = split(f.read())
        with open(argv[2], "wb") as f:
            f.write(head)
        with open(argv[3], "wb") as f:
            f.write(rest)
        out.append("ok %d" % len(head))
    elif cmd == "build":
        opts = {"attr": []}
        args = argv[1:]
        i = 0
        while i < len(args) - 1:
            key = args[i][2:]
            if key == "attr":
                name, value = args[i + 1].split("=", 1)
                opts["attr"].append((text_of(name), text_of(value)))
            else:
                opts[key] = args[i + 1]
            i += 2
        header = build(opts["kind"], text_of(opts["data-id"]),
                       text_of(opts["file-name"]) if "file-name" in opts else None,
                       text_of(opts["content-type"]) if "content-type" in opts else None,
                       text_of(opts["charset"]) if "charset" in opts else None,
                       opts.get("timestamp"), opts["attr"])
        with open(args[-1], "wb") as f:
            f.write(header)
        out.append("ok %d" % len(header))
    elif cmd == "parse":
        with open(argv[1], "rb") as f:
            out.extend(parse(f.read()))
    else:
        raise ModelError("unknown command " + cmd)


def run(argv):
    out = []
    try:
        command(argv, out)
        status = 0
    except (ModelError, ET.ParseError, ValueError, KeyError, OSError) as e:
        out.append("error %s" % e)
        status = 1
    return out, status


def self_test():
    # The example of the description, line for line.
    example = build("insecure", "0123456789ABCDEF0123456789ABCDEF")
    assert example == (b"<TarnixAttributes>\n <Version>2</Version>\n <CompatibleVersion>2</CompatibleVersion>\n"
                       b" <DataID>0123456789ABCDEF0123456789ABCDEF</DataID>\n</TarnixAttributes>\n\n"), example
    nested = build("insecure", "X", attrs=[("a.b", "1 < 2"), ("c", ""), ("a.d", "x&y"), ("a.b", "3")])
    assert nested == (b"<TarnixAttributes>\n <UserAttributes>\n  <a>\n   <b>3</b>\n   <d>x&amp;y</d>\n  </a>\n"
                      b"  <c/>\n </UserAttributes>\n <Version>2</Version>\n"
                      b" <CompatibleVersion>2</CompatibleVersion>\n <DataID>X</DataID>\n</TarnixAttributes>\n\n"), nested
    secure = build("secure", "X", file_name="f'\"", content_type="t", charset="c", timestamp="20261216010203Z",
                   attrs=[("S", "v")])
    assert parse(secure) == ["root TarnixAttributes", "S " + b"v".hex(), "FileName " + "f'\"".encode().hex(),
                             "Version 32", "CompatibleVersion 32", "DataID 58", "ContentType 74",
                             "CharacterSet 63", "Timestamp " + b"20261216010203Z".hex()], parse(secure)
    assert split(b"a\nb\n\nc\n\n") == (b"a\nb\n\n", b"c\n\n")
    try:
        parse(b"<TarnixAttributes>\n</TarnixAttributes>\n")
        raise AssertionError("a header without its blank line")
    except ModelError:
        pass
    print("ok")
    return 0


def main(argv):
    if argv == ["--self-test"]:
        return self_test()
    if argv and argv[0] == "batch":
        with open(argv[1]) as f:
            for line in f:
                if not line.strip():
                    continue
                out, status = run(shlex.split(line))
                for o in out:
                    print(o)
                print("end %d" % status)
        return 0
    out, status = run(argv)
    for o in out:
        print(o)
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
