"""token_check.py - checks an authentication token line against a secret.

A token line is

    lower-case(common name ":" qualified district name ":" time) ":" mac

with time the 14 UTC digits YYYYMMDDHHMMSS and mac the Base64 (RFC 4648,
padded) of HMAC-SHA1 (RFC 2104) keyed with the shared secret over the text
before the last ":".  Standard library only (hmac, hashlib, base64).

    from token_check import verify_token
    ok = verify_token(line, b"secret")                      # MAC only
    ok = verify_token(line, b"secret", now=time.time(), max_skew=300,
                      common_name="alice@example.com", district="example.com#1")
    cn, district = identity_names(der)   # what a token for that identity says
"""
import base64
import binascii
import calendar
import hashlib
import hmac
import time as _time

TIME_DIGITS = 14
MAC_CHARS = 28
_ASCII_LOWER = str.maketrans('ABCDEFGHIJKLMNOPQRSTUVWXYZ', 'abcdefghijklmnopqrstuvwxyz')


def ascii_lower(text):
    """text with only A-Z lowered, as the token writes it."""
    return text.translate(_ASCII_LOWER)


def parse_token(line):
    """(common name, district, time text, mac text) of a token line, or
    None when the line does not have the token's shape."""
    if isinstance(line, bytes):
        try:
            line = line.decode('utf-8')
        except UnicodeDecodeError:
            return None
    text, sep, mac = line.rpartition(':')
    if not sep or len(mac) != MAC_CHARS:
        return None
    parts = text.rsplit(':', 2)
    if len(parts) != 3:
        return None
    common_name, district, when = parts
    if len(when) != TIME_DIGITS or not when.isdigit() or not when.isascii():
        return None
    return common_name, district, when, mac


def token_seconds(when):
    """Seconds since 1970 of a 14-digit UTC time text, or None."""
    try:
        moment = _time.strptime(when, '%Y%m%d%H%M%S')
    except ValueError:
        return None
    return calendar.timegm(moment)


def expected_mac(text, secret):
    """Base64 of HMAC-SHA1(secret, text) as the token writes it."""
    if isinstance(text, str):
        text = text.encode('utf-8')
    if isinstance(secret, str):
        secret = secret.encode('utf-8')
    return base64.b64encode(hmac.new(secret, text, hashlib.sha1).digest()).decode('ascii')


def verify_token(line, secret, now=None, max_skew=None, common_name=None, district=None):
    """True when line is a token made with secret: well formed, written in
    lower case, its MAC right (compared in constant time); and, when given,
    for this common name and district (compared with A-Z lowered), with a time
    at most max_skew seconds away from now (seconds since 1970)."""
    parsed = parse_token(line)
    if parsed is None:
        return False
    cn, dist, when, mac = parsed
    text = ':'.join((cn, dist, when))
    if ascii_lower(text) != text:
        return False
    try:
        base64.b64decode(mac, validate=True)
    except (binascii.Error, ValueError):
        return False
    if not hmac.compare_digest(expected_mac(text, secret), mac):
        return False
    if common_name is not None and cn != ascii_lower(common_name):
        return False
    if district is not None and dist != ascii_lower(district):
        return False
    if max_skew is not None:
        seconds = token_seconds(when)
        if seconds is None:
            return False
        if now is None:
            now = _time.time()
        if abs(seconds - now) > max_skew:
            return False
    return True


def _tlv(data, pos):
    """(tag, content, next position) of the DER element at pos (X.690 8.1:
    one tag byte, definite length); ValueError when it does not fit."""
    if pos + 2 > len(data):
        raise ValueError('short element')
    tag, length = data[pos], data[pos + 1]
    pos += 2
    if length & 0x80:
        count = length & 0x7F
        if count == 0 or count > 4 or pos + count > len(data):
            raise ValueError('bad length')
        length = int.from_bytes(data[pos:pos + count], 'big')
        pos += count
    if pos + length > len(data):
        raise ValueError('element past the end')
    return tag, data[pos:pos + length], pos + length


def _children(content):
    pos, items = 0, []
    while pos < len(content):
        tag, value, pos = _tlv(content, pos)
        items.append((tag, value))
    return items


def _schema_common_name(tag, value):
    """The common name (lower-cased address or application common name)
    of an identity's schema value, else None."""
    if tag == 0x04:  # application identity: OCTET STRING { SEQUENCE { commonName, ... } }
        inner, body, _ = _tlv(value, 0)
        fields = _children(body) if inner == 0x30 else []
        return fields[0][1].decode('utf-8') if fields and fields[0][0] == 0x0C else None
    if tag != 0x30:
        return None
    fields = _children(value)
    if fields and fields[0][0] == 0x06 and len(fields) > 1 and fields[1][0] == 0x04:
        # e-mail, version 2: { oid, OCTET STRING { SEQUENCE { notBefore, address } } }
        inner, body, _ = _tlv(fields[1][1], 0)
        for field_tag, field in (_children(body) if inner == 0x30 else []):
            if field_tag == 0x0C:
                return field.decode('utf-8')
        return None
    for field_tag, field in fields:  # e-mail, version 1: { { "notBefore", t }, { "id", address } }
        if field_tag != 0x30:
            continue
        pair = _children(field)
        if len(pair) == 2 and pair[0] == (0x0C, b'id') and pair[1][0] == 0x04:
            return pair[1][1].decode('utf-8')
    return None


def identity_names(der):
    """(common name, qualified district name) that a token for the identity
    DER must carry, each None when the encoding does not hold it.  The
    district is the identity's district text; an identity that names its
    district by domain and serial number gives "domain#serial"."""
    try:
        tag, body, end = _tlv(der, 0)
        if tag != 0x30 or end != len(der):
            return None, None
        fields = _children(body)
        district = serial = None
        for field_tag, value in fields:
            if field_tag == 0x0C and district is None:
                district = value.decode('utf-8')
            elif field_tag == 0x02 and district is not None and serial is None:
                serial = int.from_bytes(value, 'big', signed=True)
        if district is not None and serial is not None:
            district = '%s#%d' % (district, serial)
        common_name = _schema_common_name(*fields[-1]) if fields else None
        return common_name, district
    except (ValueError, UnicodeDecodeError):
        return None, None
