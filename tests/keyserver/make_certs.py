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
    params/d1.localhost#5.pem the district parameters of d1.localhost#5: a
                              Boneh-Franklin record (tools/ksinfo_ibe.py)
                              signed by signca, signca.pem after the block
                              as the district's trusted certificate
    unknownca.pem/.key        signed by the second CA, the good names
Files already present are kept, so a second run is quick.
"""
import os
import shutil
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


SIGNING_DISTRICT = 'd1.localhost#5'
ARC = '1.3.6.1.4.1.3131'
TOOLS = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'tools')


def make_district_params(directory):
    """The public-parameter record of SIGNING_DISTRICT (its curve
    y^2 = x^3 + 1 over p, base point P of order q, Ppub = s P), made by
    `openssl asn1parse -genconf`, signed by signca with `openssl smime
    -sign`, the CA's certificate after the block."""
    target = os.path.join(directory, 'params', SIGNING_DISTRICT + '.pem')
    if os.path.exists(target):
        return
    lines = subprocess.run([sys.executable, os.path.join(TOOLS, 'ksinfo_ibe.py'), 'loopback-signing'],
                           check=True, stdout=subprocess.PIPE).stdout.decode('ascii').split('\n')
    values = dict(line.split(' ', 1) for line in lines if ' ' in line)
    conf = (
        'asn1=SEQUENCE:params\n[params]\nversion=INTEGER:1\n'
        'ref=FORMAT:HEX,OCTETSTRING:%s\nec=SEQUENCE:ec\nvalidity=SEQUENCE:validity\next=SET:exts\n'
        '[ec]\nversion=INTEGER:1\nfield=SEQUENCE:field\ncurve=SEQUENCE:curve\n'
        'base=FORMAT:HEX,OCTETSTRING:%s\norder=INTEGER:0x%s\n'
        '[field]\ntype=OID:%s.1.1.1.1\np=INTEGER:0x%s\n'
        '[curve]\na=FORMAT:HEX,OCTETSTRING:00\nb=FORMAT:HEX,OCTETSTRING:01\n'
        '[validity]\nnb=UTCTIME:250101000000Z\nna=GENERALIZEDTIME:20491231235959Z\n'
        '[exts]\ne_name=SEQUENCE:ext_name\ne_schemas=SEQUENCE:ext_schemas\n'
        '[ext_name]\noid=OID:%s.1.3.2.6\nvalue=OCTWRAP,UTF8String:%s\n'
        '[ext_schemas]\noid=OID:%s.1.3.2.5\nvalue=OCTWRAP,SEQUENCE:schemas\n'
        '[schemas]\napp=OID:%s.2.1.2\nemail=OID:%s.2.1.1\n'
        % (values['bf_ppub'], values['bf_base'], values['bf_q'], ARC, values['bf_p'], ARC,
           SIGNING_DISTRICT.replace('#', '\\#'), ARC, ARC, ARC))
    work = os.path.join(directory, 'params.tmp')
    os.makedirs(work, exist_ok=True)
    with open(os.path.join(work, 'public.cnf'), 'w', encoding='ascii') as handle:
        handle.write(conf)
    run(['asn1parse', '-genconf', 'public.cnf', '-noout', '-out', 'public.der'], work)
    run(['smime', '-sign', '-nodetach', '-binary', '-outform', 'PEM', '-in', 'public.der',
         '-signer', os.path.join(directory, 'signca.pem'), '-inkey', os.path.join(directory, 'signca.key'),
         '-out', 'public.p7'], work)
    with open(os.path.join(work, 'public.p7'), encoding='ascii') as block, \
            open(os.path.join(directory, 'signca.pem'), encoding='ascii') as ca:
        text = block.read() + ca.read()
    os.makedirs(os.path.dirname(target), exist_ok=True)
    with open(target + '.tmp', 'w', encoding='ascii') as handle:
        handle.write(text)
    os.rename(target + '.tmp', target)
    shutil.rmtree(work)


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
    make_district_params(directory)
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
