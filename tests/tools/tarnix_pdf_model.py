#!/usr/bin/env python3
"""Templates for the PDF secure-file tests, and an independent check of
what the PDF writer made of them.  Standard library only.

  tarnix_pdf_model.py template SPEC OUT [--qpdf]
      Writes a small PDF (ISO 32000-1) with a cross-reference table.  SPEC
      is a comma-separated list of words:
        size=N      trailer /Size N (unused numbers padded with objects)
        info        a document information dictionary named by /Info
        names       a names dictionary named by the catalog's /Names
        attached    (with names) an embedded file "hello.txt" already in
                    the names dictionary's /EmbeddedFiles
        metadata    an XMP metadata stream named by the catalog's /Metadata
        metadata2   (with metadata) the catalog names it twice, a
                    duplicate key
        pages=N     N pages (default 2)
        id=N        /ID strings of N hexadecimal digits (32, 40, 64)
        xrefstream  (with --qpdf) object and cross-reference streams
        update      an incremental update (a second section, /Prev) that
                    replaces the first page
        noprev      (with update) nothing; without: no /Prev (one section)
      --qpdf rewrites the file with `qpdf --object-streams=disable`, then
      sets the /ID strings of id=N again.

  tarnix_pdf_model.py check OUT TEMPLATE SECURE NAME EXPECT
      Checks the writer's output OUT around TEMPLATE and the secure file
      SECURE written under file NAME: the marker line, the template
      unchanged, each new cross-reference entry pointing at its
      "n 0 obj" counted from the template's first byte, the stream equal to
      SECURE, its MD5 checksum, /Size, /Prev, /Info and the new /ID (MD5,
      SHA-1 or SHA-256 by its length) recomputed with hashlib.  EXPECT
      names the object numbers as "R,I,N,M,F,E,C,SIZE".  Prints "ok" or
      the first fault and exits 1.
"""
import hashlib
import re
import subprocess
import sys


def build_pdf(objects, trailer_extra, size, prev=None, base=b""):
    """A PDF section: objects {number: body bytes}; returns the bytes of
    base + objects + xref + trailer + startxref."""
    out = bytearray(base)
    if not base:
        out += b"%PDF-1.4\n%\xe2\xe3\xcf\xd3\n"
    offsets = {}
    for number in sorted(objects):
        offsets[number] = len(out)
        out += b"%d 0 obj\n" % number + objects[number] + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n"
    if not base:
        out += b"0 %d\n" % size
        out += b"0000000000 65535 f \n"
        for number in range(1, size):
            out += b"%010d 00000 n \n" % offsets[number]
    else:
        out += b"0 1\n0000000000 65535 f \n"
        for number in sorted(objects):
            out += b"%d 1\n%010d 00000 n \n" % (number, offsets[number])
    out += b"trailer\n<< /Size %d " % size + trailer_extra
    if prev is not None:
        out += b" /Prev %d" % prev
    out += b" >>\nstartxref\n%d\n%%%%EOF\n" % xref
    return bytes(out)


def id_array(digits, seed):
    first = hashlib.sha256(b"first" + seed).hexdigest().upper()[:digits]
    second = hashlib.sha256(b"second" + seed).hexdigest().upper()[:digits]
    return b"/ID [<" + first.encode() + b"><" + second.encode() + b">]"


def make_template(spec):
    words = dict((w.split("=") + [""])[:2] for w in spec.split(",") if w)
    pages = int(words.get("pages", "2"))
    digits = int(words.get("id", "32"))
    objects = {}
    number = 1
    catalog = number
    number += 1
    pages_obj = number
    number += 1
    kids = []
    for p in range(pages):
        page, content = number, number + 1
        number += 2
        text = b"BT /F1 12 Tf 20 100 Td (Page %d) Tj ET" % (p + 1)
        objects[content] = b"<< /Length %d >>\nstream\n" % len(text) + text + b"\nendstream"
        objects[page] = (b"<< /Type /Page /Parent %d 0 R /MediaBox [0 0 200 200] /Contents %d 0 R"
                         b" /Resources << /Font << /F1 %d 0 R >> >> >>" % (pages_obj, content, 0))
        kids.append(page)
    font = number
    number += 1
    objects[font] = b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"
    for page in kids:
        objects[page] = objects[page].replace(b"/F1 0 0 R", b"/F1 %d 0 R" % font)
    objects[pages_obj] = (b"<< /Type /Pages /Kids [" + b" ".join(b"%d 0 R" % k for k in kids) +
                          b"] /Count %d >>" % pages)
    cat = b"<< /Type /Catalog /Pages %d 0 R" % pages_obj
    if "metadata" in words:
        meta = number
        number += 1
        xmp = b'<?xpacket begin="" id="W5M0MpCehiHzreSzNTczkc9d"?><x:xmpmeta xmlns:x="adobe:ns:meta/"/><?xpacket end="r"?>'
        objects[meta] = b"<< /Type /Metadata /Subtype /XML /Length %d >>\nstream\n" % len(xmp) + xmp + b"\nendstream"
        cat += b" /Metadata %d 0 R" % meta
        if "metadata2" in words:
            cat += b" /Metadata %d 0 R" % meta
    if "names" in words:
        names = number
        number += 1
        dests = number
        number += 1
        objects[dests] = b"<< /Names [(first) [%d 0 R /Fit]] >>" % kids[0]
        objects[names] = b"<< /Dests %d 0 R >>" % dests
        if "attached" in words:
            # An embedded file already there (ISO 32000-1, 7.11.4).
            tree, filespec, stream = number, number + 1, number + 2
            number += 3
            body = b"hello\n"
            objects[stream] = b"<< /Type /EmbeddedFile /Length %d >>\nstream\n" % len(body) + body + b"\nendstream"
            objects[filespec] = b"<< /Type /Filespec /F (hello.txt) /UF (hello.txt) /EF << /F %d 0 R >> >>" % stream
            objects[tree] = b"<< /Names [(hello.txt) %d 0 R] >>" % filespec
            objects[names] = b"<< /Dests %d 0 R /EmbeddedFiles %d 0 R >>" % (dests, tree)
        cat += b" /Names %d 0 R" % names
    objects[catalog] = cat + b" >>"
    trailer = b"/Root %d 0 R " % catalog
    if "info" in words:
        info = number
        number += 1
        objects[info] = b"<< /Title (Template) /Producer (tarnix_pdf_model) >>"
        trailer += b"/Info %d 0 R " % info
    size = int(words.get("size", "0")) or number
    while number < size:
        objects[number] = b"<< /Padding %d >>" % number
        number += 1
    trailer += id_array(digits, b"template")
    first = build_pdf(objects, trailer, size)
    if "update" not in words:
        return first, digits
    start = int(first.rsplit(b"startxref", 1)[1].split()[0])
    changed = {kids[0]: objects[kids[0]].replace(b"[0 0 200 200]", b"[0 0 300 300]")}
    return build_pdf(changed, trailer.replace(id_array(digits, b"template"), id_array(digits, b"update")), size,
                     prev=start, base=first), digits


def set_ids(data, digits):
    """Replaces the /ID strings of the last trailer with strings of `digits`
    hexadecimal digits (the trailer follows the last section, so no offset
    moves)."""
    at = data.rfind(b"trailer")
    head, tail = data[:at], data[at:]
    tail = re.sub(rb"/ID\s*\[\s*<[0-9A-Fa-f]*>\s*<[0-9A-Fa-f]*>\s*\]", id_array(digits, b"qpdf"), tail, count=1)
    return head + tail


def command_template(argv):
    spec, out = argv[0], argv[1]
    data, digits = make_template(spec)
    if "--qpdf" in argv:
        source = out + ".src.pdf"
        with open(source, "wb") as f:
            f.write(data)
        streams = "generate" if "xrefstream" in spec else "disable"
        subprocess.run(["qpdf", "--object-streams=" + streams, "--static-id", source, out], check=True)
        with open(out, "rb") as f:
            data = set_ids(f.read(), digits)
    with open(out, "wb") as f:
        f.write(data)
    return 0


def fail(text):
    print(text)
    return 1


def dict_number(dictionary, key):
    m = re.search(rb"/" + key + rb"[\s]*(\d+)", dictionary)
    return int(m.group(1)) if m else None


def second_id(dictionary):
    m = re.search(rb"/ID\s*\[\s*<([0-9A-Fa-f]*)>\s*<([0-9A-Fa-f]*)>", dictionary)
    return m


def model_numbers(template):
    """The numbers an update of this template takes: the catalog R and, in
    this order from the trailer's /Size, a names object when the catalog
    has none, an information object when the trailer has none, then M, F,
    E and C."""
    t_trailer = template[template.rfind(b"trailer"):]
    S = dict_number(t_trailer, b"Size")
    R = dict_number(t_trailer, b"Root")
    I = dict_number(t_trailer, b"Info")
    catalog = re.search(rb"(?:^|[\r\n])%d 0 obj\s*(<<.*?)endobj" % R, template, re.S).group(1)
    N = dict_number(catalog, b"Names")
    next_number = S
    if N is None:
        N, next_number = next_number, next_number + 1
    if I is None:
        I, next_number = next_number, next_number + 1
    M, F, E, C = range(next_number, next_number + 4)
    return [R, I, N, M, F, E, C, C + 1]


def command_check(argv):
    out_path, template_path, secure_path, name, expect = argv
    out = open(out_path, "rb").read()
    template = open(template_path, "rb").read()
    secure = open(secure_path, "rb").read()
    if expect == "model":
        numbers = model_numbers(template)
    else:
        numbers = [int(x) for x in expect.split(",")]
    R, I, N, M, F, E, C, size = numbers
    ext = name.rsplit(".", 1)[1] if "." in name else "txt"
    marker = b"%Corvane:1.0:" + ext.encode() + b"\r\n"
    if not out.startswith(marker):
        return fail("marker line %r" % out[:40])
    pdf = out[len(marker):]
    if not pdf.startswith(template + b"\r\n"):
        return fail("template changed")
    base = len(template) + 2
    tail_at = pdf.rfind(b"startxref")
    xref = int(pdf[tail_at + 9:].split()[0])
    if not pdf.endswith(b"startxref\r\n%d\r\n%%%%EOF" % xref):
        return fail("end of file")
    if pdf[xref:xref + 6] != b"xref\r\n":
        return fail("startxref points at %r" % pdf[xref:xref + 10])
    at = xref + 6
    entries = []
    for _ in range(7):
        line_end = pdf.index(b"\r\n", at)
        n, count = pdf[at:line_end].split()
        if int(count) != 1:
            return fail("subsection count")
        entry = pdf[line_end + 2:line_end + 22]
        if len(entry) != 20 or entry[10:] != b" 00000 n\r\n":
            return fail("entry form %r" % entry)
        entries.append((int(n), int(entry[:10])))
        at = line_end + 22
    if [n for n, _ in entries] != [R, I, N, M, F, E, C]:
        return fail("object numbers %r, expected %r" % ([n for n, _ in entries], [R, I, N, M, F, E, C]))
    for n, offset in entries:
        if offset < base:
            return fail("object %d inside the template" % n)
        if not pdf[offset:].startswith(b"%d 0 obj\r\n" % n):
            return fail("entry of %d points at %r" % (n, pdf[offset:offset + 12]))
    offsets = dict(entries)
    if pdf[at:at + 9] != b"trailer\r\n":
        return fail("no trailer after the section")
    trailer = pdf[at + 9:tail_at - 2]
    # The template's last trailer and startxref.
    t_start = int(template[template.rfind(b"startxref") + 9:].split()[0])
    t_trailer = template[template.rfind(b"trailer"):]
    t_trailer = t_trailer[t_trailer.index(b"<<"):t_trailer.rindex(b">>") + 2]
    if dict_number(trailer, b"Size") != size:
        return fail("/Size %r" % dict_number(trailer, b"Size"))
    if dict_number(trailer, b"Prev") != t_start:
        return fail("/Prev %r, template startxref %d" % (dict_number(trailer, b"Prev"), t_start))
    if dict_number(trailer, b"Info") != I:
        return fail("/Info %r" % dict_number(trailer, b"Info"))
    if dict_number(trailer, b"Root") != R:
        return fail("/Root")
    # The information object: 85 bytes, the dates alike.
    info = pdf[offsets[I] + len(b"%d 0 obj\r\n" % I):][:85]
    if not re.fullmatch(rb"<</CreationDate\(D:(\d{14})Z\)/ModDate\(D:(\d{14})Z\)/Title\(EncryptedFile\)>>\x00", info):
        return fail("information dictionary %r" % info)
    # The stream: its head, the secure file, its end.
    e_at = offsets[E] + len(b"%d 0 obj\r\n" % E)
    head_end = pdf.index(b"stream\r\n", e_at)
    head = pdf[e_at:head_end]
    L = len(secure)
    when = info[18:32]
    expected_head = (b"<</Length %d/DL %d/Params <</CreationDate(D:%sZ)/ModDate(D:%sZ)/Size %d /CheckSum %d 0 R>>>>" %
                     (L, L, when, when, L, C))
    if head != expected_head:
        return fail("stream head %r" % head)
    data = pdf[head_end + 8:head_end + 8 + L]
    if data != secure:
        return fail("stream differs from the secure file")
    if pdf[head_end + 8 + L:head_end + 8 + L + 21] != b"\r\nendstream\r\nendobj\r\n":
        return fail("stream end")
    checksum = b"%d 0 obj\r\n<</CheckSum<" % C + hashlib.md5(secure).hexdigest().upper().encode() + b">>>\r\nendobj\r\n"
    if pdf[offsets[C]:offsets[C] + len(checksum)] != checksum:
        return fail("checksum object %r" % pdf[offsets[C]:offsets[C] + 70])
    if offsets[C] + len(checksum) != xref:
        return fail("cross references do not follow the checksum object")
    # The other objects, whole.
    filespec = b"<</UF(EncryptedData.tnx)/F(EncryptedData.tnx)/EF<</F %d 0 R>>/Desc()/Type/Filespec>>" % E
    if not pdf[offsets[F]:].startswith(b"%d 0 obj\r\n" % F + filespec + b"\r\nendobj\r\n"):
        return fail("file specification")
    tree = b"<</Names[(\xfe\xff" + "Untitled Object".encode("utf-16-be") + b")%d 0 R]>>" % F
    if not pdf[offsets[M]:].startswith(b"%d 0 obj\r\n" % M + tree + b"\r\nendobj\r\n"):
        return fail("name tree")
    names = pdf[offsets[N]:offsets[M]]
    if b"/EmbeddedFiles %d 0 R" % M not in names:
        return fail("names dictionary")
    catalog = pdf[offsets[R]:offsets[I]]
    if b"/Metadata" in catalog or b"/Names %d 0 R" % N not in catalog:
        return fail("catalog %r" % catalog)
    # /ID: the digest over the trailer as updated but with the template's
    # second string, the information dictionary and the file name.
    new = second_id(trailer)
    old = second_id(t_trailer)
    if new is None or old is None or len(new.group(2)) != len(old.group(2)):
        return fail("/ID strings")
    before = trailer[:new.start(2)] + old.group(2) + trailer[new.end(2):]
    algorithm = {32: hashlib.md5, 40: hashlib.sha1, 64: hashlib.sha256}[len(old.group(2))]
    digest = algorithm(before + info + name.encode()).hexdigest().upper().encode()
    if new.group(2) != digest:
        return fail("/ID %r, recomputed %r" % (new.group(2), digest))
    if new.group(1) != old.group(1):
        return fail("first /ID string changed")
    print("ok")
    return 0


def main():
    if len(sys.argv) >= 4 and sys.argv[1] == "template":
        return command_template(sys.argv[2:])
    if len(sys.argv) == 7 and sys.argv[1] == "check":
        return command_check(sys.argv[2:])
    print(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main())
