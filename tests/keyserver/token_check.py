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
