#!/usr/bin/env python3
"""An independent model of data-node trees: text classification, the path
syntax, the indented XML form and the reading of XML (through
xml.etree.ElementTree), written from the description of the format.

  datanode_model.py --write   writes tests/data/streams/datanode_cases.txt
  datanode_model.py --check   regenerates it, compares it with the committed
                              file, and parses every XML text in it with
                              xml.etree to the tree it was written from

Case file lines (fields are hexadecimal bytes, "-" for none):
  case <label>
  node <depth> <name> <op> <arg>     builds the tree depth first; op is
                                     s (string value), i (integer value,
                                     decimal arg), b (boolean, decimal arg),
                                     n (nothing set)
  xml <flags> <status> <bytes>       ZkDataNodeWriteXML of the tree; when
                                     it succeeds, tree lines follow: what
                                     reading the bytes back gives
  read <bytes> <status>              ZkCreateDataNodeObjectFromXMLBuffer ...
  tree <depth> <type> <name> <text> <number>   ... gives this tree
  path <path> <create> <status> <index-path>   ZkDataNodeResolveChild from
                                     the root: the node reached, as child
                                     indices from the root ("." for the root)
  end
After a path line with create 1 the tree lines that follow give the tree
after the call.
"""
import random
import sys
import xml.etree.ElementTree as ET
from pathlib import Path

OUT = Path(__file__).resolve().parent.parent / 'data' / 'streams' / 'datanode_cases.txt'

NONE, STRING, INTEGER, BOOLEAN, STREAM, CHILDREN = range(6)
ST_OK = 0
ST_TOO_SMALL = 22
ST_NOT_FOUND = 658
ST_WRONG_TYPE = 659
ST_EXPR = 660
ST_INDEX = 661
ST_FLAGS = 662
ST_PARSE = 663
NAME_CHARS = set(b'0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz_-')
SPACE = set(b' \t\r\n')
DECLARATION = b'<?xml version="1.0" encoding="UTF-8"?>'


def s32(u):
    u &= 0xFFFFFFFF
    return u - (1 << 32) if u & 0x80000000 else u


class Node:
    def __init__(self, name):
        self.name = name          # bytes or None
        self.type = NONE
        self.text = None          # bytes or None
        self.number = 0
        self.children = []

    def set_text(self, text):
        """Text classification: booleans by keyword, digits (the empty text
        included) as a 32-bit wrapping integer, else a string."""
        self.children = []
        self.text = text
        self.number = 0
        if text is None:
            self.type = NONE
        elif text in (b'true', b'TRUE', b'on', b'ON'):
            self.type, self.number = BOOLEAN, 1
        elif text in (b'false', b'FALSE', b'off', b'OFF'):
            self.type, self.number = BOOLEAN, 0
        elif all(48 <= c <= 57 for c in text):
            value = 0
            for c in text:
                value = (value * 10 + c - 48) & 0xFFFFFFFF
            self.type, self.number = INTEGER, s32(value)
        else:
            self.type = STRING

    def set_integer(self, value):
        self.children = []
        self.type, self.number, self.text = INTEGER, value, str(value & 0xFFFFFFFF).encode()

    def set_boolean(self, value):
        self.children = []
        self.type, self.number, self.text = BOOLEAN, value, b'true' if value else b'false'

    def add(self, child, index=-1):
        if self.type != CHILDREN:
            self.type, self.number = CHILDREN, 0
        if index < 0 or index >= len(self.children):
            self.children.append(child)
        else:
            self.children.insert(index, child)


def escape(text):
    out = bytearray()
    refs = {ord('"'): b'&quot;', ord('&'): b'&amp;', ord("'"): b'&apos;', ord('<'): b'&lt;', ord('>'): b'&gt;'}
    for c in text:
        out += refs.get(c, bytes([c]))
    return bytes(out)


def write_xml(root, flags):
    """(status, bytes) of the XML form; nothing is written on a flag error."""
    line_ends = flags & 0x1000
    if line_ends and not flags & 0x300:
        return ST_FLAGS, b''
    nest = 1 if flags & 0x2000 else 0
    level0 = flags & 0xF
    has_children = root.type == CHILDREN and root.children
    if (level0 > 0 or (nest and has_children)) and not flags & 0xC00:
        return ST_FLAGS, b''
    if flags & 0x400:
        unit = b'\t'
    elif flags & 0x800:
        unit = b' ' * ((flags >> 4) & 0xF)
    else:
        unit = b''
    eol = {0x100: b'\r', 0x200: b'\n', 0x300: b'\r\n'}.get(flags & 0x300, b'') if line_ends else b''
    out = bytearray()
    if flags & 0x4000:
        out += DECLARATION + eol  # at the very start, as XML requires: never indented

    def emit(node, level):
        name = node.name or b''
        if len(name) > 252:
            raise TooLong()
        if node.type == CHILDREN and node.children:
            out.extend(unit * level + b'<' + name + b'>' + eol)
            for child in node.children:
                emit(child, level + nest)
            out.extend(unit * level + b'</' + name + b'>' + eol)
            return
        text = b'' if node.type == CHILDREN else (node.text or b'')
        if text:
            out.extend(unit * level + b'<' + name + b'>' + escape(text) + b'</' + name + b'>' + eol)
        else:
            out.extend(unit * level + b'<' + name + b'/>' + eol)

    try:
        emit(root, level0)
    except TooLong:
        return ST_TOO_SMALL, bytes(out)
    return ST_OK, bytes(out)


class TooLong(Exception):
    pass


def read_xml(data):
    """The tree the reader builds, through xml.etree: an element's text
    before its first child element is its value."""
    try:
        element = ET.fromstring(data)
    except ET.ParseError:
        return ST_PARSE, None

    def build(e):
        node = Node(e.tag.encode())
        if e.text:
            node.set_text(e.text.encode())
        for c in e:
            node.add(build(c))
        return node

    return ST_OK, build(element)


def dump(root):
    """The tree lines: depth, type, name, text (leaves only), number."""
    lines = []

    def walk(node, depth):
        text = '-' if node.type == CHILDREN or node.text is None else (node.text.hex() or '=')
        name = '-' if node.name is None else (node.name.hex() or '=')
        lines.append(f'tree {depth} {node.type} {name} {text} {node.number}')
        for c in node.children:
            walk(c, depth + 1)

    walk(root, 0)
    return lines


# ---------------------------------------------------------------------------
# Paths.

class PathError(Exception):
    def __init__(self, status):
        self.status = status


def resolve(root, path, create):
    """(status, node): the path syntax read one step at a time; steps made
    before a failure stay."""
    node = root
    i, n = 0, len(path)

    def spaces(i):
        while i < n and path[i] in SPACE:
            i += 1
        return i

    def lookup(node, name):
        if node.type != CHILDREN:
            return ST_WRONG_TYPE, None
        for c in node.children:
            if (c.name or b'') == name:
                return ST_OK, c
        return ST_NOT_FOUND, None

    def at(node, index):
        if node.type != CHILDREN:
            return ST_WRONG_TYPE, None
        if index >= len(node.children):
            return ST_INDEX, None
        return ST_OK, node.children[index]

    i = spaces(0)
    while i < n:
        c = path[i]
        if c in NAME_CHARS:
            j = i
            while j < n and path[j] in NAME_CHARS:
                j += 1
            name = path[i:j]
            if len(name) > 255:
                return ST_EXPR, None
            status, found = lookup(node, name)
            if status and create:
                found = Node(name)
                node.add(found)
            elif status:
                return status, None
            node, i = found, j
            if i < n and path[i] not in b'.[':
                return ST_EXPR, None
        elif c == ord('.'):
            i = spaces(i + 1)
        elif c == ord('['):
            i = spaces(i + 1)
            j = i
            while j < n and 48 <= path[j] <= 57:
                j += 1
            if j == i or int(path[i:j]) > 0x7FFFFFFF:
                return ST_EXPR, None
            index = int(path[i:j])
            i = spaces(j)
            if i >= n or path[i] != ord(']'):
                return ST_EXPR, None
            i = spaces(i + 1)
            status, found = at(node, index)
            if status and create:
                found = Node(b'')
                node.add(found, index)
            elif status:
                return status, None
            node = found
        else:
            return ST_EXPR, None
    return ST_OK, node


def index_path(root, target):
    def walk(node, trail):
        if node is target:
            return trail
        for k, c in enumerate(node.children):
            found = walk(c, trail + [k])
            if found is not None:
                return found
        return None

    trail = walk(root, [])
    return '.' if not trail else ','.join(str(k) for k in trail)


# ---------------------------------------------------------------------------
# Random trees and the cases.

WORDS = [b'a', b'b', b'x', b'name', b'user', b'item', b'A-1', b'_z', b'B2', b'sub_list']
TEXTS = [b'12', b'0', b'4294967295', b'4294967296', b'', b'on', b'OFF', b'true', b'False', b'x1', b'<b>',
         b'a & b', b"it's", b'"quoted"', b'1 < 2 > 0', 'gr\u00fc\u00dfe \u20ac \U0001f600'.encode(),
         b'  spaced  ', b'line\nbreak', b'&amp;', b'$', b']]>']


def random_text(rng):
    if rng.random() < 0.6:
        return rng.choice(TEXTS)
    alphabet = 'abcXYZ019 <>&\'"-_.\n\u00e9\u20ac\U0001f600'
    return ''.join(rng.choice(alphabet) for _ in range(rng.randint(1, 12))).encode()


def random_tree(rng, depth=0, ops=None):
    """A tree and the node lines that build it."""
    name = rng.choice(WORDS) if rng.random() < 0.9 else bytes(rng.choice(b'abcdefgh') for _ in range(rng.randint(1, 40)))
    node = Node(name)
    ops.append(None)
    slot = len(ops) - 1
    kids = rng.randint(0, 4) if depth < 4 and rng.random() < 0.5 else 0
    if kids:
        ops[slot] = f'node {depth} {name.hex()} n -'
        for _ in range(kids):
            node.add(random_tree(rng, depth + 1, ops))
        return node
    choice = rng.random()
    if choice < 0.55:
        text = random_text(rng)
        node.set_text(text)
        ops[slot] = f'node {depth} {name.hex()} s {text.hex() if text else "="}'
    elif choice < 0.75:
        value = rng.choice([0, 1, -1, 7, 2147483647, -2147483648, rng.randint(-99999, 99999)])
        node.set_integer(value)
        ops[slot] = f'node {depth} {name.hex()} i {value}'
    elif choice < 0.9:
        value = rng.choice([0, 1, 5, -3])
        node.set_boolean(value)
        ops[slot] = f'node {depth} {name.hex()} b {value}'
    else:
        ops[slot] = f'node {depth} {name.hex()} n -'
    return node


FLAG_SETS = [0x0000, 0x3A10, 0x3A20, 0x3610, 0x3310, 0x1200, 0x2000 | 0x0400, 0x7A12, 0x4000, 0x0001, 0x1000,
             0x0401, 0x0803, 0x3C20, 0x3100]


def xml_lines(root):
    lines = []
    for flags in FLAG_SETS:
        status, data = write_xml(root, flags)
        lines.append(f'xml {flags:04x} {status} {data.hex() if data else "-"}')
        if status == ST_OK:
            # What reading the text back gives.
            read_status, tree = read_xml(data)
            assert read_status == ST_OK
            lines += dump(tree)
    return lines


def read_lines(data):
    status, tree = read_xml(data)
    lines = [f'read {data.hex() if data else "-"} {status}']
    if tree is not None:
        lines += dump(tree)
    return lines


def copy_tree(node):
    c = Node(node.name)
    c.type, c.text, c.number = node.type, node.text, node.number
    c.children = [copy_tree(k) for k in node.children]
    return c


def random_path(rng, root):
    parts = []
    node = root
    for _ in range(rng.randint(0, 4)):
        r = rng.random()
        if node.children and r < 0.5:
            k = rng.randrange(len(node.children))
            child = node.children[k]
            if rng.random() < 0.5 and child.name:
                parts.append(rng.choice([b'.', b'. ', b'.']) + child.name)
            else:
                parts.append(rng.choice([b'[', b'[ ']) + str(k).encode() + rng.choice([b']', b' ]', b'] ']))
            node = child
        elif r < 0.7:
            parts.append(b'.' + rng.choice(WORDS + [b'missing']))
        elif r < 0.85:
            parts.append(b'[' + str(rng.choice([0, 3, 9, 2147483647, 2147483648])).encode() + b']')
        else:
            parts.append(rng.choice([b' x', b'.a b', b'[]', b'[1', b'.$', b'..', b'[ 2 ]x', b'.' + b'n' * 256,
                                     b'[4294967296]', b'\t.a', b'.a.']))
    path = b''.join(parts)
    if path.startswith(b'.') and rng.random() < 0.7:
        path = path[1:]
    if rng.random() < 0.2:
        path = b' \n' + path
    return path


def path_lines(rng, root, ops):
    lines = []
    for _ in range(6):
        path = random_path(rng, root)
        for create in (0, 1):
            tree = copy_tree(root) if create else root
            status, found = resolve(tree, path, create)
            where = index_path(tree, found) if found is not None else '-'
            lines.append(f'path {path.hex() if path else "-"} {create} {status} {where}')
            if create:
                lines += dump(tree)
    return lines


FIXED_READS = [
    b'<A><B>12</B><C>on</C><D>x1</D><E/></A>',
    b'<?xml version="1.0" encoding="UTF-8"?>\n<A><B>1</B></A>',
    b'<A>text<B>1</B>later</A>',
    b'<A><B></B><C>  </C></A>',
    b'<A>&lt;&amp;&apos;&quot;&gt;</A>',
    b'<A x="1"><B y="2">z</B></A>',
    b'<A><B>4294967295</B><C>4294967296</C><D>-1</D></A>',
    b'',
    b'   ',
    b'text only',
    # An element name starting with NUL bytes (found by libFuzzer).
    bytes.fromhex('3cbfc1c3c53e78313c000000f82f443e3c452f3e3c3c413e'),
    b'<A>x\x00y</A>',
]


def build_cases():
    rng = random.Random(20261215)
    out = ['# Generated by tests/tools/datanode_model.py; do not edit.']
    for k in range(80):
        ops = []
        root = random_tree(rng, 0, ops)
        out.append(f'case random-{k}')
        out += ops
        out += xml_lines(root)
        out += path_lines(rng, root, ops)
        out.append('end')
    for k, data in enumerate(FIXED_READS):
        out.append(f'case read-{k}')
        out.append('node 0 726f6f74 n -')
        out += read_lines(data)
        out.append('end')
    return '\n'.join(out) + '\n'


def names(node):
    yield node.name or b''
    for c in node.children:
        yield from names(c)


def check_etree(text):
    """Every XML text of the file that the writer produced parses with
    xml.etree to the names and texts of the tree it was written from."""
    failures = 0
    lines = text.splitlines()
    i = 0
    while i < len(lines):
        if not lines[i].startswith('case '):
            i += 1
            continue
        j = i + 1
        ops = []
        while lines[j] != 'end':
            if lines[j].startswith('node '):
                ops.append(lines[j])
            j += 1
        root = rebuild(ops)
        for line in lines[i:j]:
            if not line.startswith('xml '):
                continue
            _, flags, status, data = line.split(' ')
            if status != '0':
                continue
            data = bytes.fromhex(data) if data != '-' else b''
            element = ET.fromstring(data)
            if not same(root, element):
                print(f'{lines[i]}: xml {flags} does not parse to the tree', file=sys.stderr)
                failures += 1
        i = j
    return failures


def rebuild(ops):
    stack = []
    root = None
    for op in ops:
        _, depth, name, kind, arg = op.split(' ')
        depth = int(depth)
        node = Node(bytes.fromhex(name))
        if kind == 's':
            node.set_text(b'' if arg == '=' else bytes.fromhex(arg))
        elif kind == 'i':
            node.set_integer(int(arg))
        elif kind == 'b':
            node.set_boolean(int(arg))
        del stack[depth:]
        if stack:
            stack[-1].add(node)
        else:
            root = node
        stack.append(node)
    return root


def same(node, element):
    if element.tag.encode() != node.name:
        return False
    kids = list(element)
    if node.type == CHILDREN and node.children:
        return len(kids) == len(node.children) and all(same(c, e) for c, e in zip(node.children, kids))
    want = node.text or b''
    got = (element.text or '').encode()
    return not kids and got == want


def main():
    text = build_cases()
    if '--write' in sys.argv:
        OUT.write_text(text)
        return 0
    failures = check_etree(text)
    if OUT.read_text() != text:
        print(f'{OUT} differs from what the model computes', file=sys.stderr)
        failures += 1
    print('datanode model: ' + ('ok' if failures == 0 else f'{failures} failures'))
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
