#!/usr/bin/env python3
"""keyserver_token_check.py - the loopback key server refuses tokens that
are not for the request: another time, common name, district or secret.

Usage: keyserver_token_check.py KEYSERVER_DIR SECRETS_FILE

Posts key requests to the running server (KEYSERVER_DIR/ports, trust
KEYSERVER_DIR/certs/ca.pem) the way the client does: the request document in
Base64, "+" and "=" percent-encoded, after "request=".  The identity is a
DER written here (e-mail versions 1 and 2, application identity); its name
carries the server's switch "symkey-token-16-", for which the server hands out the key
only when every token of the document checks out (else HTTP 401).  Tokens are
made here with hmac/hashlib: lower-case("common name:district:YYYYMMDDHHMMSS")
":" Base64(HMAC-SHA1(secret, text)) (RFC 2104, RFC 4648).
"""
import base64
import hashlib
import hmac
import http.client
import os
import socket
import ssl
import sys
import time

NAMESPACE = 'http://quiblumo.org/xmlns/qxpv1'
EMAIL_SCHEMA_OID = bytes([0x2B, 0x06, 0x01, 0x04, 0x01, 0x98, 0x3B, 2, 1, 1])
DISTRICT = 'd1.localhost#5'

# what, identity form, common name (None: the identity's), district,
# seconds from now, secret (None: the district's), expected HTTP status
CASES = [
    ('a good token', 2, None, DISTRICT, 0, None, 200),
    ('a good token, e-mail identity version 1', 1, None, DISTRICT, 0, None, 200),
    ('a good token, application identity', 4, None, DISTRICT, 0, None, 200),
    ('four and a half minutes old', 2, None, DISTRICT, -270, None, 200),
    ('an hour old', 2, None, DISTRICT, -3600, None, 401),
    ('an hour ahead', 2, None, DISTRICT, 3600, None, 401),
    ('local time, not UTC (a day off)', 2, None, DISTRICT, -86400, None, 401),
    ('another common name', 2, 'other@d1.localhost', DISTRICT, 0, None, 401),
    ('another common name, version 1', 1, 'other@d1.localhost', DISTRICT, 0, None, 401),
    ('another common name, application identity', 4, 'other', DISTRICT, 0, None, 401),
    ('another serial of the district', 2, None, 'd1.localhost#6', 0, None, 401),
    ('another serial, application identity', 4, None, 'd1.localhost#6', 0, None, 401),
    ('another district', 2, None, 'd2.localhost#5', 0, 'delegated-secret-2', 401),
    ('another secret', 2, None, DISTRICT, 0, 'not-the-secret', 401),
]
APP_SCHEMA_OID = bytes([0x2B, 0x06, 0x01, 0x04, 0x01, 0x98, 0x3B, 2, 1, 2])
AES_128_CBC_OID = bytes([0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x01, 0x02])


def der(tag, content):
    n = len(content)
    head = bytes([n]) if n < 0x80 else bytes([0x80 | ((n.bit_length() + 7) // 8)]) + n.to_bytes(
        (n.bit_length() + 7) // 8, 'big')
    return bytes([tag]) + head + content


def email_identity(address, district, form=2):
    """Identity DER: e-mail version 2 or 1, or (4) an application identity
    named by the district's domain and serial number."""
    if form == 1:
        schema = der(0x30, der(0x30, der(0x0C, b'notBefore') + der(0x04, b'261201000000Z')) +
                     der(0x30, der(0x0C, b'id') + der(0x04, address.encode())))
        return der(0x30, der(0x30, der(0x06, EMAIL_SCHEMA_OID)) + der(0x0C, district.encode()) + schema)
    if form == 4:
        domain, _, serial = district.partition('#')
        value = der(0x30, der(0x0C, address.encode()) + der(0x18, b'20261201000000Z') + der(0x0C, b'tests') +
                    der(0x06, AES_128_CBC_OID))
        return der(0x30, der(0x0C, domain.encode()) + der(0x02, bytes([int(serial)])) +
                   der(0x06, APP_SCHEMA_OID) + der(0x04, value))
    value = der(0x30, der(0x18, b'20261201000000Z') + der(0x0C, address.encode()))
    schema = der(0x30, der(0x06, EMAIL_SCHEMA_OID) + der(0x04, value))
    return der(0x30, der(0x02, b'\x02') + der(0x0C, district.encode()) + schema)


def token(common_name, district, seconds, secret):
    text = ('%s:%s:%s' % (common_name, district, time.strftime('%Y%m%d%H%M%S', time.gmtime(seconds)))).lower()
    mac = hmac.new(secret.encode(), text.encode(), hashlib.sha1).digest()
    return text + ':' + base64.b64encode(mac).decode()


def body(identity, tokens):
    lines = ['<qx:request xmlns:qx="%s">' % NAMESPACE, '  <qx:header>', '    <qx:client version="1"/>']
    lines += ['    <qx:authToken value="%s"/>' % t for t in tokens]
    lines += ['  </qx:header>', '  <qx:body>', '    <qx:keyRequest>', '      <qx:id>',
              '        ' + base64.b64encode(identity).decode(), '      </qx:id>', '    </qx:keyRequest>',
              '  </qx:body>', '</qx:request>']
    text = base64.b64encode(('\n'.join(lines) + '\n').encode()).decode()
    return 'request=' + text.replace('+', '%2B').replace('=', '%3D')


def post(port, ca, form):
    context = ssl.create_default_context(cafile=ca)
    host = 'keys.d1.localhost'
    connection = http.client.HTTPSConnection(host, port, context=context, timeout=20)
    connection.sock = context.wrap_socket(socket.create_connection(('127.0.0.1', port), timeout=20),
                                          server_hostname=host)
    connection.request('POST', '/v1/enroll', body=form,
                       headers={'Content-Type': 'application/x-www-form-urlencoded'})
    answer = connection.getresponse()
    text = answer.read().decode('utf-8', 'replace')
    connection.close()
    return answer.status, text


def main():
    directory, secrets_file = sys.argv[1], sys.argv[2]
    ports = dict(line.strip().split('=', 1) for line in open(os.path.join(directory, 'ports')) if '=' in line)
    port = int(ports['good'])
    ca = os.path.join(directory, 'certs', 'ca.pem')
    secrets = dict(line.split() for line in open(secrets_file) if line.strip() and not line.startswith('#'))
    stamp = '%d%d' % (os.getpid(), int(time.time() * 1000))
    failures = 0
    for index, (what, form, common_name, district, offset, secret, expected) in enumerate(CASES):
        address = 'symkey-token-16-t%s-%d@d1.localhost' % (stamp, index)
        identity = email_identity(address, DISTRICT, form)
        line = token(common_name or address, district, time.time() + offset, secret or secrets['d1.localhost'])
        status, text = post(port, ca, body(identity, [line]))
        key_given = '<qx:symmetricKey>' in text
        if status != expected or key_given != (expected == 200):
            print('FAIL %s: HTTP %d, key %s; expected HTTP %d' % (what, status, key_given, expected))
            failures += 1
    # A good token next to a bad one: the request is refused.
    address = 'symkey-token-16-t%s-both@d1.localhost' % stamp
    good = token(address, DISTRICT, time.time(), secrets['d1.localhost'])
    stale = token(address, DISTRICT, time.time() - 3600, secrets['d1.localhost'])
    status, _ = post(port, ca, body(email_identity(address, DISTRICT), [good, stale]))
    if status != 401:
        print('FAIL a good and a stale token: HTTP %d, expected 401' % status)
        failures += 1
    print('%d of %d checks failed' % (failures, len(CASES) + 1))
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
