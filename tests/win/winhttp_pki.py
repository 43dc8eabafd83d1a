#!/usr/bin/env python3
"""winhttp_pki.py - the loopback key server for the WinHTTP tests under wine,
with server certificates that name a CRL distribution point.

Usage: winhttp_pki.py start DIR
       winhttp_pki.py stop DIR
       winhttp_pki.py serve DIR      (the CRL server itself; start runs it)

Windows checks a server certificate's revocation when the client asks it to
(the WinHTTP transport always does), and a certificate without a CRL
distribution point then fails the check.  start therefore:
  1. runs a plain-HTTP server on an ephemeral port of 127.0.0.1 that serves
     the files of DIR/crl (port in DIR/crl.port; stops on GET /control/stop
     or after 900 s);
  2. makes, with the openssl command line, the test CA (kept when present),
     the server certificates tests/keyserver/make_certs.py would make and a
     revoked one, each naming http://localhost:PORT/<issuer>.crl, and the
     CRLs of both CAs (`openssl ca -gencrl`; the test CA's lists the revoked
     certificate); leaf keys are kept, the certificates are signed again for
     each port; the CRL server then also speaks TLS with the revoked
     certificate on a port of its own (DIR/revoked.port), and with the good
     one on another that offers Digest or NTLM only (DIR/auth.port, see
     auth_server);
     wine resolves no *.localhost name, only those of the hosts file: the
     good certificate also names a second name the hosts file gives
     127.0.0.1 (DIR/second.name, empty when there is none; see
     second_loopback_name), for the cases that need two host names;
  3. starts tests/keyserver/keyserver.py over them (keyserver_ctl.py start
     DIR), whose make_certs.py keeps these files and adds the rest.
stop stops both servers.  Files already made cost one signing each.
"""
import http.server
import os
import re
import socket
import socketserver
import ssl
import subprocess
import sys
import threading
import time
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
KEYSERVER_CTL = os.path.join(HERE, '..', 'keyserver', 'keyserver_ctl.py')
LIFETIME = 900
HOSTS_FILE = '/etc/hosts'

GOOD_NAMES = [
    'localhost', 'keys.d1.localhost', 'keys.d2.localhost', 'keys.m1.localhost',
    'keys.m2.localhost', 'keys.src.localhost', 'other.localhost', 'policy.localhost',
    'params.d1.localhost', 'params.d2.localhost',
]
# name, issuer, host names, days (negative: expired that many days ago)
LEAVES = [
    ('good', 'ca', GOOD_NAMES, 825),
    ('wrongname', 'ca', ['wrong.localhost'], 825),
    ('expired', 'ca', GOOD_NAMES, -1),
    ('unknownca', 'otherca', GOOD_NAMES, 825),
    ('revoked', 'ca', GOOD_NAMES, 825),
]
CA_CONF = """[ca]
default_ca = loopback
[loopback]
database = {db}/index.txt
crlnumber = {db}/crlnumber
default_md = sha256
default_crl_days = 30
"""


def second_loopback_name(hosts_file=HOSTS_FILE):
    """A name other than localhost that the hosts file maps to 127.0.0.1
    and that resolves there: the machine's host name when it is one, else
    the first such name of the file; '' when there is none."""
    names = []
    try:
        with open(hosts_file, encoding='ascii', errors='replace') as handle:
            for line in handle:
                fields = line.split('#', 1)[0].split()
                if len(fields) >= 2 and fields[0] == '127.0.0.1':
                    names.extend(fields[1:])
    except OSError:
        return ''
    label = re.compile(r'^[A-Za-z0-9]([A-Za-z0-9-]*[A-Za-z0-9])?$')

    def usable(name):
        if name.lower() == 'localhost' or len(name) > 253:
            return False
        if not all(label.match(word) for word in name.split('.')):
            return False
        try:
            return socket.gethostbyname(name) == '127.0.0.1'
        except OSError:
            return False

    host = socket.gethostname()
    for name in ([host] if host in names else []) + names:
        if usable(name):
            return name
    return ''


def openssl(args, cwd):
    subprocess.run(['openssl'] + args, cwd=cwd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def make_ca(certs, name, subject):
    if os.path.exists(os.path.join(certs, name + '.pem')):
        return
    openssl(['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-sha256', '-keyout', name + '.key',
             '-out', name + '.pem', '-days', '3650', '-subj', subject,
             '-addext', 'basicConstraints=critical,CA:TRUE',
             '-addext', 'keyUsage=critical,keyCertSign,cRLSign'], certs)


def make_crl(directory, certs, ca, revoke=()):
    """The CA's CRL (DER, and PEM beside it), listing the certificates
    revoke names (files under certs)."""
    db = os.path.join(directory, 'crldb', ca)
    os.makedirs(db, exist_ok=True)
    with open(os.path.join(db, 'index.txt'), 'w', encoding='ascii') as handle:
        handle.write('')
    if not os.path.exists(os.path.join(db, 'crlnumber')):
        with open(os.path.join(db, 'crlnumber'), 'w', encoding='ascii') as handle:
            handle.write('1000\n')
    conf = os.path.join(db, 'ca.cnf')
    with open(conf, 'w', encoding='ascii') as handle:
        handle.write(CA_CONF.format(db=db))
    for name in revoke:
        openssl(['ca', '-config', conf, '-cert', ca + '.pem', '-keyfile', ca + '.key', '-revoke', name], certs)
    target = os.path.join(directory, 'crl', ca + '.crl')
    openssl(['ca', '-gencrl', '-config', conf, '-cert', ca + '.pem', '-keyfile', ca + '.key',
             '-out', target + '.pem'], certs)
    openssl(['crl', '-in', target + '.pem', '-outform', 'DER', '-out', target], certs)


def make_leaf(certs, name, issuer, names, days, port):
    ext = os.path.join(certs, name + '.ext')
    with open(ext, 'w', encoding='ascii') as handle:
        handle.write('basicConstraints=CA:FALSE\n')
        handle.write('keyUsage=digitalSignature,keyEncipherment\n')
        handle.write('extendedKeyUsage=serverAuth\n')
        handle.write('subjectAltName=' + ','.join(['DNS:' + n for n in names] + ['IP:127.0.0.1']) + '\n')
        handle.write('crlDistributionPoints=URI:http://localhost:%d/%s.crl\n' % (port, issuer))
    if not os.path.exists(os.path.join(certs, name + '.csr')):
        openssl(['req', '-newkey', 'rsa:2048', '-nodes', '-keyout', name + '.key',
                 '-out', name + '.csr', '-subj', '/CN=' + names[0]], certs)
    # The serial changes with the port, so that no client keeps an older
    # certificate of the same serial; -days -1: expired a day ago.
    openssl(['x509', '-req', '-in', name + '.csr', '-CA', issuer + '.pem', '-CAkey', issuer + '.key',
             '-set_serial', str(100000 * port + sum(map(ord, name))), '-sha256', '-days', str(days),
             '-extfile', ext, '-out', name + '.pem'], certs)


def read_port(directory, name='crl.port'):
    try:
        with open(os.path.join(directory, name), encoding='ascii') as handle:
            return int(handle.read().strip())
    except (FileNotFoundError, ValueError):
        return 0


def serve(directory):
    crl_dir = os.path.join(directory, 'crl')

    class Handler(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            if self.path == '/control/stop':
                self.answer(200, b'stopping')
                threading.Thread(target=self.server.shutdown, daemon=True).start()
                return
            name = self.path.lstrip('/')
            path = os.path.join(crl_dir, name)
            if '/' in name or name.startswith('.') or not os.path.isfile(path):
                self.answer(404, b'no such file')
                return
            with open(path, 'rb') as handle:
                self.answer(200, handle.read(), 'application/pkix-crl')

        def answer(self, status, body, kind='text/plain'):
            self.send_response(status)
            self.send_header('Content-Type', kind)
            self.send_header('Content-Length', str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def log_message(self, *args):
            pass

    class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
        daemon_threads = True

    server = Server(('127.0.0.1', 0), Handler)
    os.makedirs(crl_dir, exist_ok=True)
    port_file = os.path.join(directory, 'crl.port')
    with open(port_file + '.tmp', 'w', encoding='ascii') as handle:
        handle.write('%d\n' % server.server_address[1])
    os.rename(port_file + '.tmp', port_file)
    timer = threading.Timer(LIFETIME, server.shutdown)
    timer.daemon = True
    timer.start()
    threading.Thread(target=serve_revoked, args=(directory, Handler, Server), daemon=True).start()
    server.serve_forever()
    server.server_close()
    return 0


def serve_revoked(directory, handler, server_class):
    """Once start has made the certificates: TLS on another ephemeral port
    with the revoked certificate (the port in DIR/revoked.port)."""
    ready = os.path.join(directory, 'revoked.ready')
    deadline = time.monotonic() + 120
    while not os.path.exists(ready):
        if time.monotonic() > deadline:
            return
        time.sleep(0.05)
    certs = os.path.join(directory, 'certs')
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(os.path.join(certs, 'revoked.pem'), os.path.join(certs, 'revoked.key'))
    server = server_class(('127.0.0.1', 0), handler)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    auth = auth_server(directory, server_class)
    threading.Thread(target=auth.serve_forever, daemon=True).start()
    # revoked.port last: start waits for it.
    for name, port in (('auth.port', auth.server_address[1]), ('revoked.port', server.server_address[1])):
        port_file = os.path.join(directory, name)
        with open(port_file + '.tmp', 'w', encoding='ascii') as handle:
            handle.write('%d\n' % port)
        os.rename(port_file + '.tmp', port_file)


def auth_server(directory, server_class):
    """TLS with the good certificate, for the schemes the key server does
    not offer: /digest/<any> answers 401 offering Digest only (RFC 7616),
    /ntlm/<any> 401 offering NTLM only.  Each request appends a line
    "<path> <Authorization scheme, or none>" to DIR/auth.log."""
    log_path = os.path.join(directory, 'auth.log')
    lock = threading.Lock()

    class AuthHandler(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            self.dispatch()

        def do_POST(self):
            length = int(self.headers.get('Content-Length') or 0)
            if length > 0:
                self.rfile.read(length)
            self.dispatch()

        def dispatch(self):
            authorization = self.headers.get('Authorization')
            with lock, open(log_path, 'a', encoding='ascii') as handle:
                handle.write('%s %s\n' % (self.path, authorization.split(' ', 1)[0] if authorization else 'none'))
            if self.path.startswith('/digest/'):
                offer = 'Digest realm="keyserver", qop="auth", nonce="6b6579736572766572", algorithm=SHA-256'
            elif self.path.startswith('/ntlm/'):
                offer = 'NTLM'
            else:
                offer = None
            body = b'denied' if offer else b'not found'
            self.send_response(401 if offer else 404)
            if offer:
                self.send_header('WWW-Authenticate', offer)
            self.send_header('Content-Length', str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def log_message(self, *args):
            pass

    certs = os.path.join(directory, 'certs')
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(os.path.join(certs, 'good.pem'), os.path.join(certs, 'good.key'))
    server = server_class(('127.0.0.1', 0), AuthHandler)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    return server


def stop(directory):
    port = read_port(directory)
    if port:
        try:
            urllib.request.urlopen('http://127.0.0.1:%d/control/stop' % port, timeout=5).read()
        except OSError:
            pass
    for name in ('crl.port', 'revoked.port', 'revoked.ready', 'auth.port', 'second.name'):
        try:
            os.remove(os.path.join(directory, name))
        except FileNotFoundError:
            pass
    subprocess.run([sys.executable, KEYSERVER_CTL, 'stop', directory], check=False)
    return 0


def start(directory):
    directory = os.path.abspath(directory)
    stop(directory)
    certs = os.path.join(directory, 'certs')
    os.makedirs(certs, exist_ok=True)
    with open(os.path.join(directory, 'crl.out'), 'ab') as out:
        subprocess.Popen([sys.executable, os.path.abspath(__file__), 'serve', directory],
                         stdin=subprocess.DEVNULL, stdout=out, stderr=out, start_new_session=True)
    deadline = time.monotonic() + 20
    while not read_port(directory):
        if time.monotonic() > deadline:
            sys.stderr.write('the CRL server did not start\n')
            return 1
        time.sleep(0.05)
    port = read_port(directory)
    second = second_loopback_name()
    with open(os.path.join(directory, 'second.name'), 'w', encoding='ascii') as handle:
        handle.write(second + '\n')
    make_ca(certs, 'ca', '/CN=Loopback Test CA')
    make_ca(certs, 'otherca', '/CN=Untrusted Test CA')
    for name, issuer, names, days in LEAVES:
        make_leaf(certs, name, issuer, names + [second] if second and name == 'good' else names, days, port)
    make_crl(directory, certs, 'ca', ['revoked.pem'])
    make_crl(directory, certs, 'otherca')
    # The CRL server now serves TLS with the revoked certificate too.
    with open(os.path.join(directory, 'revoked.ready'), 'w', encoding='ascii') as handle:
        handle.write('1\n')
    deadline = time.monotonic() + 20
    while not read_port(directory, 'revoked.port'):
        if time.monotonic() > deadline:
            sys.stderr.write('the revoked-certificate server did not start\n')
            return 1
        time.sleep(0.05)
    # ca.pem may be new: the trust-store directory of make_certs.py follows it.
    cadir = os.path.join(certs, 'cadir')
    if os.path.isdir(cadir):
        with open(os.path.join(certs, 'ca.pem'), 'rb') as a, open(os.path.join(cadir, 'ca.pem'), 'rb') as b:
            if a.read() != b.read():
                subprocess.run(['rm', '-rf', cadir], check=True)
    return subprocess.run([sys.executable, KEYSERVER_CTL, 'start', directory], check=False).returncode


def main():
    if len(sys.argv) != 3 or sys.argv[1] not in ('start', 'stop', 'serve'):
        sys.stderr.write(__doc__)
        return 2
    command, directory = sys.argv[1], sys.argv[2]
    if command == 'serve':
        return serve(directory)
    if command == 'stop':
        return stop(directory)
    return start(directory)


if __name__ == '__main__':
    sys.exit(main())
