#!/usr/bin/env bash
# bench-win-http.sh - a key request round trip through the DLL's WinHTTP
# transport under wine next to a bare WinHTTP exchange of the same bytes,
# and the Linux library's libcurl round trip beside them; one program
# (bench/win/winhttp_bench.c) built for both.  Not run by CI.
#
#   scripts/win/bench-win-http.sh LINUX_BUILD_DIR WINDOWS_BUILD_DIR [ITERATIONS]
#
# scripts/win/bench-win.sh runs it at its end; alone it needs the same two
# builds (libquiblumojava.so; quiblumojava.dll.a and bin/quiblumojava.dll)
# and python3, openssl, wine and the MinGW-w64 compilers.  ITERATIONS
# (default 40) exchanges make one run; each figure is the median of 7 runs,
# the kinds taking turns within each run.
#
# What it does:
#   1. starts the loopback key server of the WinHTTP tests
#      (tests/win/winhttp_pki.py: ephemeral ports of 127.0.0.1, a test CA
#      and certificates made with the openssl command line, each naming a
#      CRL on a plain-HTTP loopback port) in a directory of its own;
#   2. keeps a wine server running for the benchmark's prefix
#      (WINDOWS_BUILD_DIR/wine-prefix-bench, a copy of the template prefix of
#      scripts/win/wine-run.sh) for the script's lifetime, and puts the test
#      CA into that prefix's Root store (tests/win/trust_test_ca.cpp);
#   3. sends one key request through the library (the probe) and takes the
#      form body the server received from the server's log;
#   4. times, under wine: (a) the key request through the library
#      (ZkDownloadKeysAndCertXMLAlloc over ZkTransportImplHttpsWinHttp),
#      (b) bare WinHTTP posting those bytes with the library's header, user
#      agent and options, one session and connection handle kept, (c) the
#      same with a session per exchange; natively, the key request through
#      the Linux library's libcurl transport;
#   5. checks in the server's log that every request of (a), (b) and (c)
#      arrived alike (method, path, header names, body length, form) and
#      that the Linux requests carried the same form, then prints the
#      figures: (a)/(b) against the 1.2x target, (a)/(c) and the libcurl
#      round trip as reported, with the connections each kind opened, and
#      the load (uptime).
# Every wine step runs under `timeout`.  For figures worth keeping run on a
# quiet machine.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
linux_build="$(cd "${1:?LINUX_BUILD_DIR}" && pwd)"
win_build="$(cd "${2:?WINDOWS_BUILD_DIR}" && pwd)"
iterations="${3:-40}"
runs=7
work="$(mktemp -d /tmp/qbr-bench-win-http.XXXXXX)"
keys="$work/keyserver"
# shellcheck source=scripts/win/bench-wine.sh
. "$root/scripts/win/bench-wine.sh"
bench_wine_errors="$work/wine.err"

cleanup() {
  local status=$?
  python3 "$root/tests/win/winhttp_pki.py" stop "$keys" >/dev/null 2>&1 || true
  bench_wine_stop
  rm -rf "$work"
  return $status
}
trap cleanup EXIT

# -- build -----------------------------------------------------------------
gcc -O2 -std=c99 -D_POSIX_C_SOURCE=200112L -I"$root/include" "$root/bench/win/winhttp_bench.c" \
  -L"$linux_build" -lquiblumojava -Wl,-rpath,"$linux_build" -o "$work/winhttp_bench"
x86_64-w64-mingw32-gcc-posix -O2 -D__USE_MINGW_ANSI_STDIO=1 -I"$root/include" "$root/bench/win/winhttp_bench.c" \
  "$win_build/quiblumojava.dll.a" -lwinhttp -static-libgcc -o "$work/winhttp_bench.exe"
x86_64-w64-mingw32-g++-posix -O1 "$root/tests/win/trust_test_ca.cpp" -lcrypt32 -static -o "$work/trust_test_ca.exe"
cp "$win_build/bin/quiblumojava.dll" "$work/"

# -- the loopback key server -----------------------------------------------
python3 "$root/tests/win/winhttp_pki.py" start "$keys" >/dev/null
port="$(awk -F= '$1 == "good" { print $2 }' "$keys/ports")"
url="https://localhost:$port/v1/enroll"
log="$keys/server.log"

# -- the wine prefix, its kept server and the test CA ------------------------
bench_wine_start "$win_build/wine-prefix-bench"
if ! bench_wine_run 120 "$work/trust_test_ca.exe" "Z:$keys/certs/ca.pem" >/dev/null; then
  echo "bench-win-http: the test CA could not be put into the prefix's Root store" >&2
  cat "$work/wine.err" >&2
  exit 1
fi

# -- the probe and the bytes it sent -----------------------------------------
mark=$(wc -l <"$log")
if ! bench_wine_run 120 "$work/winhttp_bench.exe" probe "$url" >"$work/probe.txt"; then
  echo "bench-win-http: the probe key request failed" >&2
  cat "$work/wine.err" >&2
  exit 1
fi
python3 - "$log" "$mark" "$work/body.txt" <<'EOF'
import json, sys
log, mark, out = sys.argv[1], int(sys.argv[2]), sys.argv[3]
with open(log, encoding='utf-8') as handle:
    lines = [json.loads(line) for line in handle.readlines()[mark:]]
requests = [r for r in lines if r.get('event') == 'req']
if len(requests) != 1 or list(requests[0]['form']) != ['request'] or len(requests[0]['form']['request']) != 1:
    sys.exit('bench-win-http: the probe did not arrive as one form of one field')
# The library's form body: "request=" and the Base64 of the request
# document with '+' and '=' percent-encoded; the server logs it decoded.
value = requests[0]['form']['request'][0]
body = 'request=' + value.replace('+', '%2B').replace('=', '%3D')
if len(body.encode('utf-8')) != requests[0]['body_length']:
    sys.exit('bench-win-http: the probe body does not rebuild to its logged length')
with open(out, 'w', encoding='utf-8', newline='') as handle:
    handle.write(body)
EOF

# -- the timed runs ------------------------------------------------------------
mark=$(wc -l <"$log")
if ! bench_wine_run 1800 "$work/winhttp_bench.exe" run "$url" "Z:$work/body.txt" "$iterations" >"$work/windows.txt"; then
  echo "bench-win-http: the Windows run failed" >&2
  cat "$work/wine.err" >&2
  exit 1
fi
windows_mark=$(wc -l <"$log")
"$work/winhttp_bench" run "$url" - "$iterations" "file:$keys/certs/ca.pem" >"$work/linux.txt"

python3 - "$log" "$mark" "$windows_mark" "$iterations" "$runs" "$work/windows.txt" "$work/linux.txt" <<'EOF'
import json, sys
log, mark, windows_mark, iterations, runs = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5])

def figures(path):
    with open(path, encoding='utf-8') as handle:
        return {k: float(v) for k, v in (line.split() for line in handle if line.strip())}

windows, linux = figures(sys.argv[6]), figures(sys.argv[7])
with open(log, encoding='utf-8') as handle:
    lines = [json.loads(line) for line in handle.readlines()[mark:]]
windows_lines, linux_lines = lines[:windows_mark - mark], lines[windows_mark - mark:]
conns = {r['conn']: r for r in lines if r.get('event') == 'conn'}

def requests(part):
    return [r for r in part if r.get('event') == 'req']

# The program's order: one exchange of each kind, then per run iterations
# of each kind in turn.
kinds = ['library', 'bare', 'session']
order = kinds + [k for _ in range(runs) for k in kinds for _ in range(iterations)]
seen = requests(windows_lines)
if len(seen) != len(order):
    sys.exit('bench-win-http: %d Windows requests logged, %d made' % (len(seen), len(order)))
fields = ('method', 'path', 'headers', 'body_length', 'form')
first = {f: seen[0][f] for f in fields}
for kind, r in zip(order, seen):
    for f in fields:
        if r[f] != first[f]:
            sys.exit('bench-win-http: a %s request differs from the library\'s in %s: %r against %r'
                     % (kind, f, r[f], first[f]))
for r in requests(linux_lines):
    for f in ('method', 'path', 'body_length', 'form'):
        if r[f] != first[f]:
            sys.exit('bench-win-http: a Linux request differs from the Windows ones in %s' % f)

def connections(selected):
    used = {r['conn'] for r in selected}
    resumed = sum(1 for c in used if conns.get(c, {}).get('resumed'))
    return '%d requests, %d TLS connections (%d resumed)' % (len(selected), len(used), resumed)

a, b, c = windows['keyrequest_library_us'], windows['keyrequest_bare_us'], windows['keyrequest_bare_session_us']
l = linux['keyrequest_library_us']
print('%-58s %10s %8s %10s' % ('key request round trip (us, median of %d runs of %d)' % (runs, iterations),
                               'time', 'ratio', 'target'))
print('%-58s %10.1f' % ('(a) library, WinHTTP transport, under wine', a))
print('%-58s %10.1f %7.2fx %10s' % ('(b) bare WinHTTP, session and connection kept', b, a / b, '1.2x'))
print('%-58s %10.1f %7.2fx %10s' % ('(c) bare WinHTTP, a session per exchange', c, a / c, 'reported'))
print('%-58s %10.1f %8s %10s' % ('Linux library, libcurl transport, connection cache', l, '', 'reported'))
print('connections seen by the server:')
for kind in kinds:
    print('  %-8s %s' % (kind, connections([r for k, r in zip(order, seen) if k == kind])))
print('  %-8s %s' % ('linux', connections(requests(linux_lines))))
print('all Windows requests alike in method, path, header names, body length and form: yes')
EOF
echo "load: $(uptime)"
