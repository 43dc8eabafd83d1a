#!/usr/bin/env python3
"""reqstore_prefixes.py - a request-information entry written in one wine
prefix opens in another: under wine, an item protected with DPAPI
(CryptProtectData, flags 0, no extra entropy) is not bound to the prefix.
It is bound to the user name (wine's user is the USER of the environment),
as on Windows it is bound to the user who wrote it: under another name it
reads as 516.

Usage: reqstore_prefixes.py WINE_RUN PROGRAM WORK_DIR

Prefix A is the one WINE_RUN (scripts/win/wine-run.sh) runs every program
in; prefix B is a copy of it made in WORK_DIR, which keeps what was put into
A (the test CA's trust among it) and costs far less than the wineboot of a
new prefix.  PROGRAM's case ReqStoreAcrossPrefixes.Writes stores an entry in
A and leaves the key, the item file and the record it stored in an exchange
directory (named to the program by QBR_REQSTORE_EXCHANGE);
ReqStoreAcrossPrefixes.Reads, in B, puts the item under that key into B's
store, reads it back through the store and leaves the record it read, and
checks that the item with a byte flipped reads as 516.  The two records must
be the same.  The reader runs once more in B under another user name
(QBR_REQSTORE_OTHER_USER), where the item as written reads as 516.  B and
its wine server go when the script ends.
"""
import os
import shutil
import subprocess
import sys


def copy_prefix(source, target):
    """Copies a prefix that other programs may be using: a file that goes
    between the listing and its copy is left out, and the temporary
    directories ("Temp") are made empty.  Wine's system folder
    (drive_c/windows, nearly all of a prefix's 700 MB) is only read by the
    programs: its files are hard links to A's where the file system allows."""
    system = os.path.join(source, "drive_c", "windows")
    for top, dirs, files in os.walk(source):
        into = os.path.join(target, os.path.relpath(top, source))
        os.makedirs(into, exist_ok=True)
        linked = top == system or top.startswith(system + os.sep)
        for name in list(dirs):
            path = os.path.join(top, name)
            if os.path.islink(path):
                dirs.remove(name)
                files.append(name)
            elif name.lower() == "temp" and not linked:
                dirs.remove(name)
                os.makedirs(os.path.join(into, name), exist_ok=True)
        for name in files:
            if top == source and name == "wineserver":
                continue  # A's server directory (Debian's wine): B's server makes its own
            path = os.path.join(top, name)
            copy = os.path.join(into, name)
            try:
                if os.path.islink(path):
                    os.symlink(os.readlink(path), copy)
                elif linked:
                    try:
                        os.link(path, copy)
                    except OSError:
                        shutil.copy2(path, copy)
                else:
                    shutil.copy2(path, copy)
            except FileNotFoundError:
                pass  # gone while we copied: a temporary of a running test


def stop_server(prefix):
    env = dict(os.environ, WINEPREFIX=prefix)
    for flag in ("-k", "-w"):
        subprocess.run(["wineserver", flag], env=env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    run, program, work = sys.argv[1], sys.argv[2], os.path.abspath(sys.argv[3])
    prefix_a = subprocess.run([run, "--print-prefix"], stdin=subprocess.DEVNULL, check=True,
                              stdout=subprocess.PIPE, text=True).stdout.strip()
    prefix_b = os.path.join(work, "prefix")
    exchange = os.path.join(work, "exchange")
    if os.path.isdir(prefix_b):
        stop_server(prefix_b)
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(exchange)
    server = None
    try:
        copy_prefix(prefix_a, prefix_b)
        # B's wine server, kept (-p) and in the foreground (-f) as a child of
        # this script, as the stage keeps A's: its CPU time counts in the
        # stage's, and wine-run.sh starts no other.
        server = subprocess.Popen(["wineserver", "-f", "-p"], env=dict(os.environ, WINEPREFIX=prefix_b),
                                  stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        env = dict(os.environ, QBR_REQSTORE_EXCHANGE="Z:" + exchange)
        in_b = dict(env, QBR_WINEPREFIX=prefix_b)
        # Another user's folders are made by the wineboot of a new wine
        # server; this one's server runs already.
        other = "qbrotheruser"
        os.makedirs(os.path.join(prefix_b, "drive_c", "users", other, "AppData", "Roaming"))
        runs = (("Writes", env), ("Reads", in_b),
                ("Reads", dict(in_b, USER=other, LOGNAME=other, QBR_REQSTORE_OTHER_USER=other)))
        for case, case_env in runs:
            status = subprocess.run([run, program, "--gtest_filter=ReqStoreAcrossPrefixes." + case,
                                     "--gtest_brief=1"], env=case_env, stdin=subprocess.DEVNULL).returncode
            if status != 0:
                sys.exit(f"reqstore_prefixes: ReqStoreAcrossPrefixes.{case} failed ({status})")
        records = {}
        for name in ("written", "read"):
            try:
                with open(os.path.join(exchange, name), "rb") as f:
                    records[name] = f.read()
            except FileNotFoundError:
                records[name] = b""
            if not records[name]:
                sys.exit(f"reqstore_prefixes: no record {name}")
        if records["written"] != records["read"]:
            sys.exit("reqstore_prefixes: the record read in the second prefix differs from the one written\n"
                     f"written:\n{records['written'].decode(errors='replace')}"
                     f"read:\n{records['read'].decode(errors='replace')}")
        print(f"reqstore_prefixes: the entry written in {prefix_a} read back in a copy of it")
    finally:
        stop_server(prefix_b)
        if server is not None:
            server.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
