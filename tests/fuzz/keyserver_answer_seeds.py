#!/usr/bin/env python3
"""keyserver_answer_seeds.py - writes the seed corpus of keyserver_answer_fuzz.

Seeds: the answer documents of tests/data/keyrequest/answer_cases.txt (the
certificate placeholder filled with the first certificate seed of
cert_fuzz), as corpus/keyserver_answer_fuzz/seed-<n>.  At most 49 seeds (the corpus keeps at most 50 inputs).
"""
import base64
import os

HERE = os.path.dirname(os.path.abspath(__file__))
CASES = os.path.join(HERE, '..', 'data', 'keyrequest', 'answer_cases.txt')
CERT = os.path.join(HERE, 'corpus', 'cert_fuzz', 'seed-cert_fuzz-00')
OUT = os.path.join(HERE, 'corpus', 'keyserver_answer_fuzz')
LIMIT = 49


def main():
    with open(CERT, 'rb') as f:
        cert = base64.b64encode(f.read()).decode('ascii')
    docs = []
    with open(CASES, encoding='utf-8') as f:
        for line in f:
            line = line.rstrip('\n')
            if line.startswith('doc '):
                docs.append(line[4:].replace('@CERT@', cert))
    os.makedirs(OUT, exist_ok=True)
    for name in os.listdir(OUT):
        if name.startswith('seed-'):
            os.remove(os.path.join(OUT, name))
    for n, doc in enumerate(docs[:LIMIT]):
        with open(os.path.join(OUT, 'seed-%02d' % n), 'wb') as f:
            f.write(doc.encode('utf-8'))


if __name__ == '__main__':
    main()
