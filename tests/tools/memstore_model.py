#!/usr/bin/env python3
"""An independent model of the memory store's list rules (one list per entry
type, replacement, counts, retrieval and deletion by index and name, the byte
total and both key purges), written from the description of the memory
store and of its entry byte arrays, and a generator of random operation
sequences with the results the model expects, in the replay format of
tests/data/memstore/FORMAT.md.

  memstore_model.py --write            writes tests/data/memstore/model-*.txt
                                       and their digest record
  memstore_model.py --check            regenerates every file and compares
  memstore_model.py --check --sample   regenerates a spread of the files
                                       (model_sample.py) and checks the digests

The rules modelled (a name is the entry's key array, a record its value
array; "-" is no name, which every operation treats as the empty name):
  - entry types 8, 12 and 13 are not kept: store, count and delete answer 0
    and change nothing, count is 0, retrieve answers 561; then types 4, 5, 9
    and 10 without a name answer 8; then types outside 1-11 answer 75;
  - store: no record stores nothing (0).  The first element of the type's
    list with the same name (type 3: same name and record) is removed, the
    new element, stamped with the current time, goes to the end;
  - count: without a name the list's length; with one, type 3 counts the
    elements of that name, other types answer 1 when any has it, else 0;
  - retrieve: no list, or no element, 561; without a name the element at
    position index, with one the index-th element of that name;
  - delete: the element retrieve would find is removed; none, 0 with
    nothing removed;
  - the size of an element is name length + record length + 66; the byte
    total is the sum over all lists;
  - key purge: method 0 nothing; elapsed = interval before the first purge,
    else now - last purge; with start mode 1 or elapsed >= interval the purge
    runs (last purge = now):
      size (1): threshold floor(0.7 x limit) megabytes of 1,048,576 bytes;
        while total >= threshold: when any list of 4, 5, 9, 6 holds an
        element, the front of each non-empty list of 4, 5, 6, 10, 9 goes;
        else, when type 2 holds one, its front goes; else every element of
        7, 3 and 1 goes and the purge stops (11 is never trimmed);
      age (2): cutoff = now - limit; every element of 4, 5, 9, 6 and 10 whose
        time is at or before the cutoff goes.
"""
import glob
import os
import random
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import model_sample  # noqa: E402

ROOT = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..'))
OUT_DIR = os.path.join(ROOT, 'tests', 'data', 'memstore')
GENERATOR = 'memstore_model'

OK = 0
NULL_ARG = 8
UNSUPPORTED = 75
NOT_FOUND = 561

START_CLOCK = 1767225600
MB = 1048576
KEPT = (1, 2, 3, 4, 5, 6, 7, 9, 10, 11)
NOT_KEPT = (8, 12, 13)
NEED_NAME = (4, 5, 9, 10)


def expand(token):
    """The bytes of a NAME or RECORD token ('-' is None)."""
    if token == '-':
        return None
    if token.startswith('@'):
        count, text = token[1:].split(':', 1)
        return text.encode() * int(count)
    return token.encode()


class Element:
    def __init__(self, name_token, record_token, time):
        self.name_token = name_token
        self.record_token = record_token
        self.name = expand(name_token) or b''
        self.record = expand(record_token)
        self.time = time
        self.size = len(self.name) + len(self.record) + 66


class Store:
    def __init__(self):
        self.lists = {}      # type -> [Element], made on the first store
        self.total = 0
        self.last_purge = 0
        self.clock = START_CLOCK

    def common(self, etype, name_token):
        """The status of the rules every slot applies first; None to go on."""
        if etype in NOT_KEPT:
            return 'not kept'
        if etype in NEED_NAME and name_token == '-':
            return NULL_ARG
        if etype not in KEPT:
            return UNSUPPORTED
        return None

    def matches(self, etype, name_token):
        name = expand(name_token) or b''
        return [e for e in self.lists.get(etype, []) if e.name == name]

    def store(self, etype, name_token, record_token):
        rule = self.common(etype, name_token)
        if rule is not None:
            return OK if rule == 'not kept' else rule
        record = expand(record_token)
        if not record:
            return OK
        lst = self.lists.setdefault(etype, [])
        name = expand(name_token) or b''
        for i, e in enumerate(lst):
            if e.name == name and (etype != 3 or e.record == record):
                self.total -= e.size
                del lst[i]
                break
        e = Element(name_token, record_token, self.clock)
        lst.append(e)
        self.total += e.size
        return OK

    def count(self, etype, name_token):
        rule = self.common(etype, name_token)
        if rule is not None:
            return (OK, 0) if rule == 'not kept' else (rule, 0)
        lst = self.lists.get(etype, [])
        if name_token == '-':
            return OK, len(lst)
        n = len(self.matches(etype, name_token))
        return OK, (n if etype == 3 else min(n, 1))

    def find(self, etype, index, name_token):
        lst = self.lists.get(etype)
        if lst is None:
            return None
        pool = lst if name_token == '-' else self.matches(etype, name_token)
        return pool[index] if index < len(pool) else None

    def retrieve(self, etype, index, name_token):
        rule = self.common(etype, name_token)
        if rule is not None:
            return (NOT_FOUND, None) if rule == 'not kept' else (rule, None)
        e = self.find(etype, index, name_token)
        return (NOT_FOUND, None) if e is None else (OK, e)

    def delete(self, etype, name_token, index):
        rule = self.common(etype, name_token)
        if rule is not None:
            return OK if rule == 'not kept' else rule
        e = self.find(etype, index, name_token)
        if e is not None:
            self.lists[etype].remove(e)
            self.total -= e.size
        return OK

    def remove_front(self, etype):
        e = self.lists[etype].pop(0)
        self.total -= e.size

    def purge(self, method, limit, interval, start_mode):
        if method == 0:
            return OK
        now = self.clock
        elapsed = interval if self.last_purge == 0 else now - self.last_purge
        if not (start_mode == 1 or elapsed >= interval):
            return OK
        self.last_purge = now
        held = lambda t: bool(self.lists.get(t))  # noqa: E731
        if method == 1:
            threshold = (7 * limit // 10) * MB
            while self.total >= threshold:
                if any(held(t) for t in (4, 5, 9, 6)):
                    for t in (4, 5, 6, 10, 9):
                        if held(t):
                            self.remove_front(t)
                elif held(2):
                    self.remove_front(2)
                else:
                    for t in (7, 3, 1):
                        for e in self.lists.get(t, []):
                            self.total -= e.size
                        if t in self.lists:
                            self.lists[t] = []
                    break
        elif method == 2:
            cutoff = now - limit
            for t in (4, 5, 9, 6, 10):
                lst = self.lists.get(t, [])
                for e in list(reversed(lst)):
                    if e.time <= cutoff:
                        lst.remove(e)
                        self.total -= e.size
        return OK

    def listing(self, etype):
        lst = self.lists.get(etype, [])
        if not lst:
            return 'empty'
        return ' '.join('%s=%s' % (e.name_token, e.record_token) for e in lst)


# ---------------------------------------------------------------------------
# The generator.

class Writer:
    def __init__(self, title):
        self.store = Store()
        self.lines = ['# Generated by tests/tools/memstore_model.py; do not edit.', '# ' + title]

    def clock(self, seconds):
        self.store.clock = seconds
        self.lines.append('clock %d' % seconds)

    def store_(self, etype, name, record, verb='store'):
        status = self.store.store(etype, name, record)
        self.lines.append('%s %d %s %s %d' % (verb, etype, name, record, status))

    def count(self, etype, name):
        status, n = self.store.count(etype, name)
        self.lines.append('count %d %s %d %d' % (etype, name, status, n))

    def retrieve(self, etype, index, name):
        status, e = self.store.retrieve(etype, index, name)
        self.lines.append('retrieve %d %d %s %d %s' % (etype, index, name, status,
                                                       e.record_token if e else '-'))

    def delete(self, etype, name, index):
        self.lines.append('delete %d %s %d %d' % (etype, name, index, self.store.delete(etype, name, index)))

    def purge(self, method, limit, interval, start_mode):
        status = self.store.purge(method, limit, interval, start_mode)
        self.lines.append('purge %d %d %d %d %d' % (method, limit, interval, start_mode, status))

    def total(self):
        self.lines.append('total %d' % self.store.total)

    def listing(self, etype):
        self.lines.append('list %d %s' % (etype, self.store.listing(etype)))

    def lists(self):
        for t in sorted(set(self.store.lists) | set(KEPT)):
            self.listing(t)
        self.total()

    def text(self):
        return '\n'.join(self.lines) + '\n'


NAMES = ['-', 'alice', 'bob', 'carol', 'dave', 'district.example.com#3', 'x']
RECORDS = ['r1', 'r2', 'tok', 'value', 'policy', 'A', 'zz9', '@3:ab']
TYPES = list(KEPT) * 3 + [3, 3, 9, 9, 4] + list(NOT_KEPT) + [0, 14, 99]


def random_file(rng, title):
    w = Writer(title)
    s = w.store
    clock = START_CLOCK
    for _ in range(rng.randint(30, 120)):
        # The model's byte total after every change, besides the runner's own
        # check of the total against the elements it holds.
        if w.lines[-1].split(' ', 1)[0] in ('store', 'replace', 'delete', 'purge'):
            w.total()
        r = rng.random()
        etype = rng.choice(TYPES)
        name = rng.choice(NAMES)
        if r < 0.32:
            record = rng.choice(RECORDS + ['-']) if rng.random() < 0.95 else '@%d:q' % rng.randint(1, 500)
            w.store_(etype, name, record)
        elif r < 0.40:
            held = [(t, e) for t, lst in s.lists.items() for e in lst]
            if held:
                t, e = rng.choice(held)
                record = e.record_token if t == 3 and rng.random() < 0.5 else rng.choice(RECORDS)
                w.store_(t, e.name_token, record, 'replace')
        elif r < 0.50:
            w.count(etype, name)
        elif r < 0.64:
            w.retrieve(etype, rng.choice([0, 0, 1, 2, 3, 7]), name)
        elif r < 0.74:
            w.delete(etype, name, rng.choice([0, 0, 1, 2, 5]))
        elif r < 0.80:
            clock += rng.choice([1, 60, 3600, 86400, 7 * 86400, 30 * 86400])
            w.clock(clock)
        elif r < 0.88:
            method = rng.choice([0, 1, 2, 2])
            limit = rng.choice([0, 1, 2, 3]) if method == 1 else rng.choice([0, 60, 3600, 86400, 604800])
            w.purge(method, limit, rng.choice([0, 60, 3600, 86400]), rng.choice([1, 2]))
        elif r < 0.95:
            w.listing(rng.choice(KEPT))
        else:
            w.total()
    w.lists()
    return w


def size_file(rng, title):
    """Few big elements (tens to hundreds of kilobytes) against the size purge."""
    w = Writer(title)
    clock = START_CLOCK
    for _ in range(rng.randint(15, 40)):
        r = rng.random()
        if r < 0.6:
            etype = rng.choice([1, 2, 3, 4, 5, 6, 7, 9, 10, 11, 2, 9, 4])
            name = rng.choice(NAMES[1:])
            record = '@%d:abcd' % rng.choice([16384, 32768, 65536, 1000, 50000])
            w.store_(etype, name, record)
        elif r < 0.75:
            limit = rng.choice([1, 2, 2, 3])
            w.purge(1, limit, rng.choice([0, 3600]), rng.choice([1, 2]))
            w.total()
        elif r < 0.85:
            clock += rng.choice([60, 3600, 7200])
            w.clock(clock)
        else:
            w.delete(rng.choice(KEPT), rng.choice(NAMES), 0)
    w.lists()
    return w


def age_file(rng, title):
    """Stores spread over days against the age purge."""
    w = Writer(title)
    clock = START_CLOCK
    for _ in range(rng.randint(30, 70)):
        r = rng.random()
        if r < 0.55:
            w.store_(rng.choice(KEPT), rng.choice(NAMES[1:]), rng.choice(RECORDS))
        elif r < 0.75:
            clock += rng.choice([3600, 86400, 3 * 86400, 7 * 86400])
            w.clock(clock)
        elif r < 0.92:
            w.purge(2, rng.choice([86400, 604800, 0, 3 * 86400]), rng.choice([0, 86400, 604800]),
                    rng.choice([1, 2, 2]))
            w.total()
        else:
            w.listing(rng.choice([4, 5, 6, 9, 10, 1]))
    w.lists()
    return w


def fixed_files():
    files = {}
    # The same symmetric key twice: one element, the newer one, at the end;
    # a second token for a district keeps both.
    w = Writer('replacement and tokens')
    w.store_(9, 'alice', 'k1')
    w.store_(9, 'bob', 'k2')
    w.store_(9, 'alice', 'k3', 'replace')
    w.listing(9)
    w.count(9, 'alice')
    w.store_(3, 'd#1', 'tokA')
    w.store_(3, 'd#1', 'tokB')
    w.store_(3, 'd#1', 'tokA', 'replace')
    w.count(3, 'd#1')
    w.listing(3)
    w.retrieve(3, 1, 'd#1')
    for k in (1, 2, 3):
        w.store_(2, 'd%d' % k, 'p%d' % k)
    w.store_(2, 'd1', 'p4', 'replace')
    w.retrieve(2, 0, '-')
    w.retrieve(2, 2, '-')
    w.retrieve(2, 3, '-')
    w.delete(2, '-', 1)
    w.listing(2)
    w.retrieve(2, 0, 'd1')
    w.retrieve(2, 1, 'd1')
    w.store_(8, 'cache', 'c1')
    w.retrieve(8, 0, 'cache')
    w.count(8, 'cache')
    w.delete(8, 'cache', 0)
    w.store_(12, 'ktb', 'v')
    w.retrieve(13, 0, 'x')
    w.store_(0, 'a', 'b')
    w.store_(14, 'a', 'b')
    w.count(99, '-')
    w.store_(4, '-', 'key')
    w.retrieve(10, 0, '-')
    w.delete(5, '-', 0)
    w.count(9, '-')
    w.store_(7, '-', 'p1')
    w.store_(7, '-', 'p2')
    w.store_(7, 'url', '-')
    w.listing(7)
    w.delete(9, 'alice', 1)
    w.delete(9, 'bob', 0)
    w.delete(9, '-', 0)
    w.lists()
    files['model-fixed-replace.txt'] = w
    # Limit 3: a 2-megabyte threshold; policy, token and current district
    # over it all go in one purge, keys and district parameters first.
    w = Writer('size purge of the last resort')
    w.store_(7, 'pol', '@300000:abcd')
    w.store_(3, 'd#1', '@200000:abcd')
    w.store_(1, 'cur', '@100000:abcd')
    w.store_(11, 'ietf', '@10:abcd')
    w.store_(10, 'kc', '@10:abcd')
    w.total()
    w.purge(1, 3, 0, 1)
    w.lists()
    w.store_(9, 'k1', '@65536:abcd')
    w.store_(9, 'k2', '@65536:abcd')
    w.store_(6, 'c1', '@65536:abcd')
    w.store_(2, 'd1', '@65536:abcd')
    w.store_(2, 'd2', '@65536:abcd')
    w.store_(10, 'kc2', '@65536:abcd')
    w.store_(7, 'pol', '@100:abcd')
    w.total()
    w.purge(1, 2, 3600, 2)
    w.lists()
    w.store_(2, 'd3', '@65536:abcd')
    w.purge(1, 1, 3600, 2)
    w.total()
    w.clock(START_CLOCK + 3600)
    w.purge(1, 1, 3600, 2)
    w.lists()
    # A trim that stops part way: a 1-megabyte threshold (limit 2).
    w.clock(START_CLOCK + 7200)
    for k in range(5):
        w.store_(9, 'k%d' % k, '@65536:abcd')
    w.store_(5, 's1', '@65536:abcd')
    w.store_(2, 'd1', '@1000:abcd')
    w.total()
    w.purge(1, 2, 3600, 2)
    w.total()
    w.listing(5)
    w.listing(9)
    w.listing(2)
    files['model-fixed-size-purge.txt'] = w
    # Limit 604800 seconds: key elements stored more than seven days ago go
    # at the first purge after the interval.
    w = Writer('age purge of a week')
    w.store_(9, 'old', 'k')
    w.store_(4, 'old', 'k')
    w.store_(1, 'cur', 'c')
    w.purge(2, 604800, 86400, 2)
    w.clock(START_CLOCK + 86400)
    w.store_(9, 'new', 'k')
    w.store_(10, 'kc', 'k')
    w.clock(START_CLOCK + 604800)
    w.purge(2, 604800, 86400, 2)
    w.lists()
    w.clock(START_CLOCK + 604800 + 86399)
    w.purge(2, 604800, 86400, 2)
    w.lists()
    w.clock(START_CLOCK + 604800 + 86400)
    w.purge(2, 604800, 86400, 2)
    w.lists()
    w.clock(START_CLOCK + 4 * 604800)
    w.purge(0, 1, 0, 1)
    w.purge(2, 604800, 0, 2)
    w.lists()
    files['model-fixed-age-purge.txt'] = w
    return files


RANDOM_FILES = 30
SIZE_FILES = 6
AGE_FILES = 8


def build():
    rng = random.Random(20261215)
    files = fixed_files()
    for i in range(RANDOM_FILES):
        files['model-random-%02d.txt' % i] = random_file(rng, 'random sequence %d' % i)
    for i in range(SIZE_FILES):
        files['model-size-%02d.txt' % i] = size_file(rng, 'size purges %d' % i)
    for i in range(AGE_FILES):
        files['model-age-%02d.txt' % i] = age_file(rng, 'age purges %d' % i)
    return {name: w.text() for name, w in files.items()}


def main(argv):
    files = build()
    paths = [os.path.join(OUT_DIR, n) for n in sorted(files)]
    if '--write' in argv:
        os.makedirs(OUT_DIR, exist_ok=True)
        for old in glob.glob(os.path.join(OUT_DIR, 'model-*.txt')):
            if os.path.basename(old) not in files:
                os.remove(old)
        for name, text in files.items():
            with open(os.path.join(OUT_DIR, name), 'w', newline='\n') as fh:
                fh.write(text)
        model_sample.write_digests(GENERATOR, paths)
        print('wrote %d files to %s' % (len(files), OUT_DIR))
        return 0
    if '--check' in argv:
        ok = model_sample.check_digests(GENERATOR, paths)
        names = sorted(files)
        chosen = names
        if model_sample.sampled(argv):
            chosen = [names[i] for i in model_sample.spread(len(names), 5)]
        for name in chosen:
            try:
                with open(os.path.join(OUT_DIR, name)) as fh:
                    committed = fh.read()
            except OSError:
                committed = None
            if committed != files[name]:
                print('%s differs from what the model computes' % name)
                ok = False
        extra = set(os.path.basename(p) for p in glob.glob(os.path.join(OUT_DIR, 'model-*.txt'))) - set(names)
        for name in sorted(extra):
            print('%s is not written by the model' % name)
            ok = False
        print('memstore model: %s' % ('ok' if ok else 'FAILED'))
        return 0 if ok else 1
    print(__doc__)
    return 2


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
