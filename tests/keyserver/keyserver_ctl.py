#!/usr/bin/env python3
"""keyserver_ctl.py - starts and stops the loopback key server.

Usage: keyserver_ctl.py start DIR [--lifetime SECONDS]
       keyserver_ctl.py ensure DIR [--lifetime SECONDS]
       keyserver_ctl.py stop DIR

start: makes the certificates under DIR/certs (make_certs.py), starts
keyserver.py in a session of its own with its log in DIR/server.log, and
returns once DIR/ports lists the ports (at most 20 s).  A server still
answering from an earlier start is stopped first.
ensure: starts the server only when none answers on the ports of DIR/ports
(the test programs call it when they run outside ctest's fixture).  Runs
under a lock file, so parallel callers start one server.
stop: asks the server on its plain port to stop (GET /control/stop) and
removes DIR/ports.  Stopping a server that is gone is not an error.
"""
import fcntl
import os
import socket
import subprocess
import sys
import time
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))


def read_ports(directory):
    ports = {}
    try:
        with open(os.path.join(directory, 'ports'), encoding='ascii') as handle:
            for line in handle:
                name, _, value = line.strip().partition('=')
                if name:
                    ports[name] = int(value)
    except FileNotFoundError:
        pass
    return ports


def stop(directory):
    ports = read_ports(directory)
    if 'plain' in ports:
        try:
            urllib.request.urlopen('http://127.0.0.1:%d/control/stop' % ports['plain'], timeout=5).read()
        except OSError:
            pass
    try:
        os.remove(os.path.join(directory, 'ports'))
    except FileNotFoundError:
        pass
    return 0


def start(directory, lifetime):
    os.makedirs(directory, exist_ok=True)
    stop(directory)
    certs = os.path.join(directory, 'certs')
    subprocess.run([sys.executable, os.path.join(HERE, 'make_certs.py'), certs], check=True)
    secrets = os.path.join(HERE, 'secrets.txt')
    docs = os.path.join(HERE, 'docs')
    with open(os.path.join(directory, 'server.out'), 'ab') as out:
        subprocess.Popen(
            [sys.executable, os.path.join(HERE, 'keyserver.py'), '--certs', certs,
             '--ports', os.path.join(directory, 'ports'), '--log', os.path.join(directory, 'server.log'),
             '--lifetime', str(lifetime), '--secrets', secrets, '--docs', docs],
            stdin=subprocess.DEVNULL, stdout=out, stderr=out, start_new_session=True)
    deadline = time.monotonic() + 20
    while time.monotonic() < deadline:
        if 'plain' in read_ports(directory):
            return 0
        time.sleep(0.05)
    sys.stderr.write('key server did not start; see %s\n' % os.path.join(directory, 'server.out'))
    return 1


def answering(directory):
    ports = read_ports(directory)
    if 'plain' not in ports:
        return False
    try:
        with socket.create_connection(('127.0.0.1', ports['plain']), timeout=2):
            return True
    except OSError:
        return False


def ensure(directory, lifetime):
    os.makedirs(directory, exist_ok=True)
    with open(os.path.join(directory, '.lock'), 'w', encoding='ascii') as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if answering(directory):
            return 0
        return start(directory, lifetime)


def main():
    if len(sys.argv) < 3 or sys.argv[1] not in ('start', 'ensure', 'stop'):
        sys.stderr.write(__doc__)
        return 2
    directory = os.path.abspath(sys.argv[2])
    if sys.argv[1] == 'stop':
        return stop(directory)
    lifetime = 1800
    if len(sys.argv) == 5 and sys.argv[3] == '--lifetime':
        lifetime = float(sys.argv[4])
    if sys.argv[1] == 'ensure':
        return ensure(directory, lifetime)
    return start(directory, lifetime)


if __name__ == '__main__':
    sys.exit(main())
