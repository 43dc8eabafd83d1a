#!/usr/bin/env python3
"""make_certs.py - the certificates of the loopback key server, made with the
openssl command line.

Usage: make_certs.py DIR

Writes into DIR (made when missing):
    ca.pem, ca.key            the test CA the clients trust
    cadir/                    ca.pem and its `openssl rehash` links (trust "dir:")
    good.pem, good.key        signed by the CA, every loopback name the tests use
    wrongname.pem/.key        signed by the CA, only the name wrong.localhost
    expired.pem/.key          signed by the CA, the good names, expired a day ago
    otherca.pem, otherca.key  a second CA nobody trusts
    signca.pem, signca.key    ECDSA P-256 CA of the district d1.localhost#5,
                              named "d1.localhost#5:S": it signs the signing
                              certificates the key server issues
    unknownca.pem/.key        signed by the second CA, the good names
Files already present are kept, so a second run is quick.
"""
import os
import subprocess
import sys

# Every host name the tests address; libcurl sends *.localhost to loopback.
GOOD_NAMES = [
    'localhost', 'keys.d1.localhost', 'keys.d2.localhost', 'keys.m1.localhost',
    'keys.m2.localhost', 'keys.src.localhost', 'other.localhost', 'policy.localhost',
    # district parameters
    'params.d1.localhost', 'params.d2.localhost',
]


def run(args, cwd):
    subprocess.run(['openssl'] + args, cwd=cwd, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def make_ca(directory, name, subject):
    if os.path.exists(os.path.join(directory, name + '.pem')):
        return
    run(['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-sha256',
         '-keyout', name + '.key', '-out', name + '.pem', '-days', '3650',
         '-subj', subject,
         '-addext', 'basicConstraints=critical,CA:TRUE',
         '-addext', 'keyUsage=critical,keyCertSign,cRLSign'], directory)


def make_ec_ca(directory, name, subject):
    if os.path.exists(os.path.join(directory, name + '.pem')):
        return
    run(['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:P-256', '-nodes',
         '-sha256', '-keyout', name + '.key', '-out', name + '.pem', '-days', '3650',
         '-subj', subject,
         '-addext', 'basicConstraints=critical,CA:TRUE',
         '-addext', 'keyUsage=critical,keyCertSign,cRLSign'], directory)


def make_leaf(directory, name, ca, names, days):
    if os.path.exists(os.path.join(directory, name + '.pem')):
        return
    ext = name + '.ext'
    with open(os.path.join(directory, ext), 'w', encoding='ascii') as handle:
        handle.write('basicConstraints=CA:FALSE\n')
        handle.write('keyUsage=digitalSignature,keyEncipherment\n')
        handle.write('extendedKeyUsage=serverAuth\n')
        handle.write('subjectAltName=' + ','.join(
            ['DNS:' + n for n in names] + ['IP:127.0.0.1']) + '\n')
    run(['req', '-newkey', 'rsa:2048', '-nodes', '-keyout', name + '.key',
         '-out', name + '.csr', '-subj', '/CN=' + names[0]], directory)
    # -days -1 puts notAfter a day before now: an expired certificate.
    run(['x509', '-req', '-in', name + '.csr', '-CA', ca + '.pem',
         '-CAkey', ca + '.key', '-set_serial', str(1000 + sum(map(ord, name))),
         '-sha256', '-days', str(days), '-extfile', ext, '-out', name + '.pem'],
        directory)


def main():
    if len(sys.argv) != 2:
        sys.stderr.write(__doc__)
        return 2
    directory = os.path.abspath(sys.argv[1])
    os.makedirs(directory, exist_ok=True)
    make_ca(directory, 'ca', '/CN=Loopback Test CA')
    make_ca(directory, 'otherca', '/CN=Untrusted Test CA')
    make_ec_ca(directory, 'signca', '/CN=d1.localhost#5:S')
    make_leaf(directory, 'good', 'ca', GOOD_NAMES, 825)
    make_leaf(directory, 'wrongname', 'ca', ['wrong.localhost'], 825)
    make_leaf(directory, 'expired', 'ca', GOOD_NAMES, -1)
    make_leaf(directory, 'unknownca', 'otherca', GOOD_NAMES, 825)
    cadir = os.path.join(directory, 'cadir')
    if not os.path.isdir(cadir):
        os.makedirs(cadir + '.tmp', exist_ok=True)
        with open(os.path.join(directory, 'ca.pem'), 'rb') as source, \
                open(os.path.join(cadir + '.tmp', 'ca.pem'), 'wb') as target:
            target.write(source.read())
        run(['rehash', cadir + '.tmp'], directory)
        os.rename(cadir + '.tmp', cadir)
    return 0


if __name__ == '__main__':
    sys.exit(main())
