#!/usr/bin/env python3
"""An independent model of the memory stream (ZkStreamImplMemory) and the
stream calls over it (zk_stream.h), written from the description of the
stream object alone, and a generator of random operation sequences with the
results the model expects.

  memstream_model.py --write            writes tests/data/streams/memstream_sequences.txt
                                        and its digest record
  memstream_model.py --check            regenerates every sequence and compares
                                        with the committed file and its record
  memstream_model.py --check --sample   regenerates a spread of the sequences
                                        (model_sample.py) and checks the digest

The rules modelled:
  - creation: no info gives no data, default mode 0, flags 1|4, closed; with
    info, flags above 7 give 13, a default mode outside 0-3, 7 gives 636, flag
    2 opens the stream with the default mode (636 when that is 0);
  - ZkStreamOpen: 636 for a mode outside 0-3, 7; 644 when open; mode 0 is the
    default mode (636 when that is 0, as flag 2 at creation); mode 2 empties
    the data; the position becomes 0;
  - closing always succeeds; IsOpen never opens;
  - a read, seek, position, size or buffer call on a closed stream opens it
    with mode 3 when the default mode is 3, else mode 1; a write with mode 3
    when the default mode is 3, with the default mode 1 or 7 when it is one
    of those (mode 2 would empty data given for reading or updating), else
    mode 2 (which empties it); without flag 4 those calls give 643;
  - read: length 0 succeeds at once (before anything else), 639 without
    bit 0, 638 with nothing read at the end, else min(length, size - position)
    bytes;
  - write: length 0 succeeds at once, 640 without bit 1, else the bytes go at
    the position (growing the data), the position advances;
  - seek: 637 for whence outside 1-3 (before the stream is looked at);
    start / end / current plus the offset, clamped to 0 ... size;
  - copy: a closed source opened with mode 1, a closed destination with mode
    2, both closed again afterwards; the end is the source size (copy) or
    the absolute end offset (section); the source is positioned at its
    current position (copy) or at the start offset (section, clamped); then
    4,096-byte chunks are read and written until the position reaches the
    end or the data ends; a chunk whose read or write fails ends the copy
    with that status, copied counting the chunks written before it.  An end
    at or before the start copies nothing.

File lines (a sequence uses streams 0 and 1):
  seq <label>
  create <s> null <status>                    ZkCreateStreamObject, info NULL
  create <s> <data> <mode> <flags> <status>   info {buffer, size, mode, flags};
                                              with flag 1 the buffer comes from
                                              ZkMalloc (the stream owns it)
  open <s> <mode> <status>
  close <s> <status>
  isopen <s> <status> <open>
  read <s> <length> <status> <bytesRead> <fnv of the bytes read>
  write <s> <data> <status>
  seek <s> <offset> <whence> <status>
  pos <s> <status> <position>
  size <s> <status> <size>
  buffer <s> <status> <size> <fnv of the data>
  copy <src> <dst> <status> <copied>
  section <src> <start> <end> <dst> <status> <copied>
  end
<data> is "-" (no bytes, NULL buffer) or "<length>.<seed>": byte i is
(seed * 131 + i * 7 + (i >> 8) * 3) & 0xFF.  <fnv> is FNV-1a 64 in hex.
Numbers are decimal; a value that the call does not set is "-".
"""
import os
import random
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import model_sample  # noqa: E402

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'data', 'streams',
                   'memstream_sequences.txt')
GENERATOR = 'memstream_model'

OK = 0
NULL_ARG = 8
INFO = 13
INVALID_STREAM = 635
OPEN_MODE = 636
SEEK_MODE = 637
END = 638
NOT_READABLE = 639
NOT_WRITABLE = 640
NOT_OPEN = 643
ALREADY_OPEN = 644

MODES = (0, 1, 2, 3, 7)
CHUNK = 4096


def pattern(length, seed):
    return bytes((seed * 131 + i * 7 + (i >> 8) * 3) & 0xFF for i in range(length))


def fnv(data):
    h = 0xcbf29ce484222325
    for b in data:
        h = ((h ^ b) * 0x100000001b3) & 0xFFFFFFFFFFFFFFFF
    return '%016x' % h


class Stream:
    """A memory stream: its data, position, modes and flags."""

    def __init__(self, data, default_mode, flags):
        self.data = bytearray(data)
        self.pos = 0
        self.default = default_mode
        self.flags = flags
        self.open = False
        self.mode = 0

    # The implementation's operations.
    def impl_open(self, mode):
        if self.open:
            return ALREADY_OPEN
        if mode == 0:
            mode = self.default
        if mode == 0:
            # Opening with the default mode when that is 0, as flag 2 at
            # creation does: refused.
            return OPEN_MODE
        self.open = True
        self.mode = mode
        if mode == 2:
            del self.data[:]
        self.pos = 0
        return OK

    def ensure_open(self, writing):
        if self.open:
            return OK
        if not self.flags & 4:
            return NOT_OPEN
        if self.default == 3:
            return self.impl_open(3)
        if writing and self.default in (1, 7):
            # Opening for writing (mode 2) would empty the data of a stream
            # made for reading, or for updating in place: a read-only stream
            # opens read-only (and refuses the write), an updating one with
            # its own mode.
            return self.impl_open(self.default)
        return self.impl_open(2 if writing else 1)

    def impl_read(self, length):
        status = self.ensure_open(False)
        if status:
            return status, b''
        if not self.mode & 1:
            return NOT_READABLE, b''
        n = min(length, len(self.data) - self.pos)
        if n == 0:
            return END, b''
        out = bytes(self.data[self.pos:self.pos + n])
        self.pos += n
        return OK, out

    def impl_write(self, data):
        status = self.ensure_open(True)
        if status:
            return status
        if not self.mode & 2:
            return NOT_WRITABLE
        self.data[self.pos:self.pos + len(data)] = data
        self.pos += len(data)
        return OK

    def impl_seek(self, offset, whence):
        status = self.ensure_open(False)
        if status:
            return status
        base = {1: 0, 2: len(self.data), 3: self.pos}[whence]
        self.pos = max(0, min(len(self.data), base + offset))
        return OK

    def impl_value(self, what):
        status = self.ensure_open(False)
        if status:
            return status, None
        if what == 'pos':
            return OK, self.pos
        return OK, len(self.data)

    # The calls of zk_stream.h.
    def api_open(self, mode):
        if mode not in MODES:
            return OPEN_MODE
        return self.impl_open(mode)

    def api_close(self):
        self.open = False
        return OK

    def api_read(self, length):
        if length == 0:
            return OK, b''
        return self.impl_read(length)

    def api_write(self, data):
        if not data:
            return OK
        return self.impl_write(data)

    def api_seek(self, offset, whence):
        if whence not in (1, 2, 3):
            return SEEK_MODE
        return self.impl_seek(offset, whence)


def create(info):
    """(status, stream) of ZkCreateStreamObject over ZkStreamImplMemory."""
    if info is None:
        return OK, Stream(b'', 0, 1 | 4)
    data, mode, flags = info
    if flags > 7:
        return INFO, None
    if mode not in MODES:
        return OPEN_MODE, None
    s = Stream(data, mode, flags)
    if flags & 2:
        if mode == 0:
            return OPEN_MODE, None
        s.impl_open(mode)
    return OK, s


def copy(src, dst, start, start_whence, end_value, base):
    """(status, copied) of the copy both copy calls share."""
    copied = 0
    opened = []
    if not src.open:
        src.impl_open(1)
        opened.append(src)
    if not dst.open:
        dst.impl_open(2)
        opened.append(dst)
    end = end_value + {1: 0, 2: len(src.data), 3: src.pos}[base]
    status = src.impl_seek(start, start_whence)
    pos = src.pos
    while status == OK and pos < end:
        status, chunk = src.impl_read(min(end - pos, CHUNK))
        if status == END:
            status = OK
            break
        if status:
            break
        pos += len(chunk)
        status = dst.impl_write(chunk)
        if status:
            break
        copied += len(chunk)
    for s in opened:
        s.open = False
    return status, copied


# ---------------------------------------------------------------------------
# The generator.

def data_field(length, seed):
    return '-' if length == 0 else '%d.%d' % (length, seed)


def num(v):
    return '-' if v is None else str(v)


class Sequence:
    def __init__(self, label):
        self.lines = ['seq ' + label]
        self.streams = [None, None]

    def op(self, line):
        self.lines.append(line)


def info_of(shape):
    """A create shape ((length, seed), mode, flags) to the model's info."""
    (length, seed), mode, flags = shape
    return pattern(length, seed), mode, flags


def do_create(seq, k, shape):
    status, s = create(None if shape is None else info_of(shape))
    if shape is None:
        seq.op('create %d null %d' % (k, status))
    else:
        (length, seed), mode, flags = shape
        seq.op('create %d %s %d %d %d' % (k, data_field(length, seed), mode, flags, status))
    if status == OK:
        seq.streams[k] = s
    return status


def do_open(seq, k, mode):
    seq.op('open %d %d %d' % (k, mode, seq.streams[k].api_open(mode)))


def do_close(seq, k):
    seq.op('close %d %d' % (k, seq.streams[k].api_close()))


def do_isopen(seq, k):
    s = seq.streams[k]
    seq.op('isopen %d 0 %d' % (k, 1 if s.open else 0))


def do_read(seq, k, length):
    status, got = seq.streams[k].api_read(length)
    seq.op('read %d %d %d %d %s' % (k, length, status, len(got), fnv(got)))


def do_write(seq, k, length, seed):
    status = seq.streams[k].api_write(pattern(length, seed))
    seq.op('write %d %s %d' % (k, data_field(length, seed), status))


def do_seek(seq, k, offset, whence):
    seq.op('seek %d %d %d %d' % (k, offset, whence, seq.streams[k].api_seek(offset, whence)))


def do_value(seq, k, what):
    status, v = seq.streams[k].impl_value(what)
    seq.op('%s %d %d %s' % (what, k, status, num(v)))


def do_buffer(seq, k):
    s = seq.streams[k]
    status = s.ensure_open(False)
    if status:
        seq.op('buffer %d %d - -' % (k, status))
    else:
        seq.op('buffer %d 0 %d %s' % (k, len(s.data), fnv(bytes(s.data))))


def do_copy(seq, src, dst):
    status, copied = copy(seq.streams[src], seq.streams[dst], 0, 3, 0, 2)
    seq.op('copy %d %d %d %d' % (src, dst, status, copied))


def do_section(seq, src, start, end, dst):
    status, copied = copy(seq.streams[src], seq.streams[dst], start, 1, end, 1)
    seq.op('section %d %d %d %d %d %d' % (src, start, end, dst, status, copied))


def random_shape(rng, failing_ok=True):
    """A create shape, or None for no info."""
    if rng.random() < 0.15:
        return None
    length = rng.choice([0, 0, 1, 5, 12, 100, 4095, 4097]) if rng.random() < 0.6 else 0
    seed = rng.randrange(256)
    mode = rng.choice(MODES + MODES + ((4, 5, 6, 8) if failing_ok else ()))
    flags = rng.choice([0, 1, 2, 3, 4, 5, 6, 7, 4, 6] + ([8, 12] if failing_ok else []))
    refused = flags > 7 or mode not in MODES or (flags & 2 and mode == 0)
    if refused and flags & 1:
        length = 0  # a refused stream does not take a buffer over
    return (length, seed), mode, flags


def random_length(rng, size):
    return rng.choice([0, 1, 2, 7, 16, 100, size, size + 1, 4095, 4096, 4097, max(size - 1, 0)])


def random_sequence(rng, label):
    seq = Sequence(label)
    for k in (0, 1):
        while True:
            shape = random_shape(rng)
            if do_create(seq, k, shape) == OK:
                break
    for _ in range(rng.randint(8, 40)):
        k = rng.randrange(2)
        s = seq.streams[k]
        r = rng.random()
        if r < 0.10:
            do_open(seq, k, rng.choice(MODES + MODES + (4, 5, 6, 8)))
        elif r < 0.17:
            do_close(seq, k)
        elif r < 0.20:
            do_isopen(seq, k)
        elif r < 0.36:
            do_read(seq, k, random_length(rng, len(s.data)))
        elif r < 0.54:
            do_write(seq, k, rng.choice([0, 1, 3, 10, 64, 500, 4096, 5000]), rng.randrange(256))
        elif r < 0.68:
            whence = rng.choice([1, 2, 3, 1, 2, 3, 0, 4])
            offset = rng.choice([0, 1, -1, 3, -3, 5, 100, -100, len(s.data), -len(s.data),
                                 2 ** 63 - 1, -2 ** 63, rng.randint(-20, 20)])
            do_seek(seq, k, offset, whence)
        elif r < 0.74:
            do_value(seq, k, 'pos')
        elif r < 0.80:
            do_value(seq, k, 'size')
        elif r < 0.88:
            do_buffer(seq, k)
        elif r < 0.94:
            do_copy(seq, k, 1 - k)
        else:
            size = len(s.data)
            start = rng.choice([0, 1, 3, size, size + 5, rng.randint(0, size + 2)])
            end = rng.choice([start, start + 1, start + 4096, size, size + 10, max(start - 1, 0),
                              2 ** 64 - 1, rng.randint(0, size + 2)])
            do_section(seq, k, start, end, 1 - k)
    for k in (0, 1):
        do_isopen(seq, k)
        do_close(seq, k)
        do_buffer(seq, k)
    seq.op('end')
    return seq.lines


def fixed_sequences():
    """The documented edge cases and the copy sizes around the chunk size."""
    out = []

    def start(label, spec0, spec1=None):
        seq = Sequence(label)
        do_create(seq, 0, spec0)
        do_create(seq, 1, spec1)
        return seq

    # Write-only with automatic opening: the buffer is exactly what was written.
    seq = start('auto-open-write', ((0, 0), 2, 4))
    do_write(seq, 0, 10, 1)
    do_write(seq, 0, 7, 2)
    do_buffer(seq, 0)
    do_value(seq, 0, 'size')
    out.append(seq)
    # Caller data, read mode, automatic opening: reads it, refuses writes.
    seq = start('caller-data-read-only', ((12, 3), 1, 4))
    do_read(seq, 0, 5)
    do_read(seq, 0, 100)
    do_read(seq, 0, 1)
    do_write(seq, 0, 1, 9)
    do_buffer(seq, 0)
    out.append(seq)
    # Opening an open stream; reading a closed one without flag 4.
    seq = start('open-twice-and-closed-read', ((4, 4), 3, 0))
    do_read(seq, 0, 1)
    do_open(seq, 0, 3)
    do_open(seq, 0, 1)
    do_close(seq, 0)
    do_close(seq, 0)
    do_read(seq, 0, 1)
    do_read(seq, 0, 0)
    do_write(seq, 0, 0, 0)
    do_value(seq, 0, 'pos')
    do_seek(seq, 0, 1, 1)
    do_seek(seq, 0, 1, 0)
    out.append(seq)
    # Clamping.
    seq = start('seek-clamps', ((12, 5), 3, 2))
    for offset, whence in ((100, 1), (0, 3), (-100, 3), (-3, 2), (2, 3), (5, 2), (-2 ** 63, 2),
                           (2 ** 63 - 1, 3), (-1, 1), (4, 4)):
        do_seek(seq, 0, offset, whence)
        do_value(seq, 0, 'pos')
    out.append(seq)
    # Mode 2 empties; mode 7 keeps; mode 0 with each default.
    for default in MODES:
        seq = start('reopen-default-%d' % default, ((0, 0), default, 4))
        do_write(seq, 0, 10, 6)
        do_close(seq, 0)
        do_open(seq, 0, 0)
        do_value(seq, 0, 'size')
        do_read(seq, 0, 3)
        do_close(seq, 0)
        for mode in (7, 2, 4):
            do_open(seq, 0, mode)
            do_value(seq, 0, 'size')
            do_close(seq, 0)
        out.append(seq)
    # Copy from offset 5 of 12 bytes.
    seq = start('copy-from-offset-5', ((12, 7), 3, 2), None)
    do_seek(seq, 0, 5, 1)
    do_copy(seq, 0, 1)
    do_buffer(seq, 1)
    do_isopen(seq, 1)
    out.append(seq)
    # Copies around the chunk size, into closed and open destinations.
    for n in (3, 4095, 4096, 4097, 3 * 4096 + 1):
        seq = start('copy-%d' % n, ((n, n & 0xFF), 1, 0), ((5, 1), 3, 2))
        do_copy(seq, 0, 1)
        do_isopen(seq, 0)
        do_buffer(seq, 1)
        do_section(seq, 0, 1, n, 1)
        do_buffer(seq, 1)
        do_seek(seq, 1, 0, 1)
        do_close(seq, 1)
        do_section(seq, 0, 0, n + 100, 1)
        do_open(seq, 1, 1)
        do_buffer(seq, 1)
        out.append(seq)
    # Sections outside the data; copies that fail part way.
    seq = start('sections', ((20, 9), 3, 2), ((0, 0), 3, 2))
    for a, b in ((5, 5), (6, 5), (0, 2 ** 64 - 1), (25, 30), (19, 21), (3, 8)):
        do_section(seq, 0, a, b, 1)
        do_value(seq, 0, 'pos')
        do_buffer(seq, 1)
    out.append(seq)
    seq = start('copy-into-read-only', ((9000, 2), 3, 2), ((3, 3), 1, 2))
    do_copy(seq, 0, 1)
    do_value(seq, 0, 'pos')
    out.append(seq)
    seq = start('copy-from-write-only', ((10, 2), 2, 6), ((0, 0), 3, 2))
    do_write(seq, 0, 10, 4)
    do_copy(seq, 0, 1)
    do_buffer(seq, 1)
    out.append(seq)
    # Creation refusals.
    seq = Sequence('create-refusals')
    for shape in (((3, 1), 0, 8), ((3, 1), 4, 0), ((3, 1), 8, 4), ((0, 0), 0, 2), ((0, 0), 0, 6),
                 ((0, 0), 9, 9), None):
        do_create(seq, 0, shape)
    do_buffer(seq, 0)
    do_isopen(seq, 0)
    out.append(seq)
    return [s.lines + (['end'] if s.lines[-1] != 'end' else []) for s in out]


SEQUENCES = 300


def build():
    rng = random.Random(20261215)
    blocks = fixed_sequences()
    for i in range(SEQUENCES):
        blocks.append(random_sequence(rng, 'random-%d' % i))
    return blocks


def render(blocks):
    lines = ['# Generated by tests/tools/memstream_model.py; do not edit.']
    for b in blocks:
        lines += b
    return '\n'.join(lines) + '\n'


def main(argv):
    path = os.path.abspath(OUT)
    if '--write' in argv:
        text = render(build())
        with open(path, 'w', newline='\n') as fh:
            fh.write(text)
        model_sample.write_digests(GENERATOR, [path])
        print('wrote %s' % path)
        return 0
    if '--check' in argv:
        with open(path) as fh:
            committed = fh.read()
        blocks = build()
        ok = model_sample.check_digests(GENERATOR, [path])
        if model_sample.sampled(argv):
            # Every 10th block, the first and the last, against the committed text.
            want = [render([blocks[i]]).split('\n', 1)[1] for i in model_sample.spread(len(blocks), 10)]
            for w in want:
                if w not in committed:
                    print('sequence differs: %s' % w.split('\n', 1)[0])
                    ok = False
        elif render(blocks) != committed:
            print('%s differs from what the model computes' % path)
            ok = False
        print('memstream model: %s' % ('ok' if ok else 'FAILED'))
        return 0 if ok else 1
    print(__doc__)
    return 2


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
