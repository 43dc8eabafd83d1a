#!/usr/bin/env python3
"""Writes the seed inputs of the PDF fuzz targets: for tarnix_pdf_read_fuzz
the version-1 seed files of tarnix_v1_read_fuzz (run tarnix_seeds.py first)
carried in the lines the PDF reader looks for (marker line, file
specification, stream head with /Length, the stream, the MD5 checksum
object), around a small template of tests/tools/tarnix_pdf_model.py; for
tarnix_pdf_template_fuzz the model's templates.
Run from anywhere: python3 tests/fuzz/tarnix_pdf_seeds.py"""
import glob
import hashlib
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, '..', 'tools'))
import tarnix_pdf_model  # noqa: E402


def write(target, seeds):
    out = os.path.join(HERE, 'corpus', target)
    os.makedirs(out, exist_ok=True)
    for name, data in seeds:
        with open(os.path.join(out, 'seed-' + name), 'wb') as f:
            f.write(data)


def pdf_around(template, secure, lower=False):
    digest = hashlib.md5(secure).hexdigest()
    digest = digest if lower else digest.upper()
    return (b"%Corvane:1.0:txt\r\n" + template + b"\r\n"
            b"13 0 obj\r\n<</UF(EncryptedData.tnx)/F(EncryptedData.tnx)/EF<</F 14 0 R>>/Desc()/Type/Filespec>>\r\n"
            b"endobj\r\n14 0 obj\r\n<</Length %d/DL %d/Params <</Size %d /CheckSum 15 0 R>>>>stream\r\n"
            % (len(secure), len(secure), len(secure)) + secure +
            b"\r\nendstream\r\nendobj\r\n15 0 obj\r\n<</CheckSum<" + digest.encode() + b">>>\r\nendobj\r\n%%EOF")


def main():
    template, _ = tarnix_pdf_model.make_template("info,pages=1")
    seeds = []
    for i, path in enumerate(sorted(glob.glob(os.path.join(HERE, 'corpus', 'tarnix_v1_read_fuzz', 'seed-*')))[:12]):
        secure = open(path, 'rb').read()[2:]
        seeds.append(('%02d' % i, bytes([0, 200 + i]) + pdf_around(template, secure, lower=i % 2 == 1)))
    write('tarnix_pdf_read_fuzz', seeds)
    templates = []
    for spec in ("info,names,metadata", "pages=1", "info,update", "names,id=40", "metadata,id=64", "update,size=20"):
        data, _ = tarnix_pdf_model.make_template(spec)
        templates.append((spec.replace(',', '-').replace('=', ''), data))
    write('tarnix_pdf_template_fuzz', templates)


if __name__ == '__main__':
    main()
