#!/bin/sh
# Checks tools/make-ksinfo with the openssl command line and the independent
# reader tests/tools/ksinfo_model.py:
#   - under umask 0 the directories are 0700 and every file 0600, also when
#     the directory existed with a wider mode;
#   - both parameter texts pass `openssl smime -verify` against the
#     generator's certificate authority, and fail against another one;
#   - the model reads every item back and matches them with
#     `openssl pkey -text` of the generated keys, and the master secrets
#     (with -x of every size) with the public points of their parameter
#     sets; a changed item is caught;
#   - the master secrets follow from the seed alone (the same under another
#     district name and serial, other ones under another seed);
#   - a policy template given with -p is written as it is, and the Policy
#     URL follows its ClientPolicyURL;
#   - bad options fail and leave nothing behind.
# Usage: check_make_ksinfo.sh <source root>
set -eu

root=$1
gen="$root/tools/make-ksinfo"
model="$root/tests/tools/ksinfo_model.py"
work=$(mktemp -d "${TMPDIR:-/tmp}/ksinfo-test.XXXXXX")
trap 'rm -rf "$work"' EXIT

failures=0
fail() {
    printf 'FAIL: %s\n' "$*" >&2
    failures=$((failures + 1))
}

# The permission bits of a path as "drwx------"-style text.
mode() { ls -ld "$1" | cut -c1-10; }

expect_mode() {
    got=$(mode "$1")
    [ "$got" = "$2" ] || fail "$1 has mode $got, not $2"
}

m22=000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F
m26=FFEEDDCCBBAA99887766554433221100ffeeddccbbaa99887766554433221100

# --- A generated district under umask 0 -------------------------------------

(umask 0 && sh "$gen" -d files.example -s 42 -o "$work/out" -K "$work/keys" -k "22=$m22" -k "26=$m26" -S seed-1 -x >/dev/null) ||
    fail "make-ksinfo failed"
info="$work/out/ksinfo.files.example.txt"
policy="$work/out/ksinfo.localtest.policy.txt"

expect_mode "$work/out" drwx------
expect_mode "$work/keys" drwx------
for f in "$info" "$policy" "$work/keys/"*; do
    expect_mode "$f" -rw-------
done
[ "$(ls -A "$work/out" | wc -l)" -eq 2 ] || fail "the output directory holds more than the two files"

# The parameters verify against the generator's certificate authority.
for kind in pkcs7 ietf; do
    python3 "$model" --extract $kind "$info" >"$work/$kind.txt"
    # The IETF armour's first line is not part of the PKCS #7 block.
    sed -n '/^-----BEGIN PKCS7-----$/,/^-----END PKCS7-----$/p' "$work/$kind.txt" >"$work/$kind.p7"
    openssl smime -verify -binary -inform PEM -in "$work/$kind.p7" -CAfile "$work/keys/ca.pem" \
        -out "$work/$kind.der" 2>"$work/verify.err" || fail "$kind parameters do not verify: $(cat "$work/verify.err")"
done
openssl req -new -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout "$work/other.key" \
    -subj "/CN=another authority" -out "$work/other.pem" 2>/dev/null
if openssl smime -verify -binary -inform PEM -in "$work/pkcs7.p7" -CAfile "$work/other.pem" \
    -out /dev/null 2>/dev/null; then
    fail "parameters verify against an unrelated authority"
fi

# Item for item against the keys.
python3 "$model" --check "$info" "$policy" "$work/keys" files.example 42 --large "22=$m22" "26=$m26" >/dev/null ||
    fail "the information file does not match the generated keys"

# A changed hex digit in the signing ECDSA key's y (item 40) is caught.
awk 'found == 1 && skipped == 1 { $0 = (substr($0, 1, 1) == "0" ? "1" : "0") substr($0, 2); found = 2 }
     found == 1 && skipped == 0 { skipped = 1 }
     /^Item 40 length = 32$/ { found = 1 }
     { print }' "$info" >"$work/changed.txt"
cmp -s "$info" "$work/changed.txt" && fail "the item was not changed"
if python3 "$model" --check "$work/changed.txt" "$policy" "$work/keys" files.example 42 --large >/dev/null 2>&1; then
    fail "a changed ECDSA coordinate passes the check"
fi


# A changed hex digit in a master secret is caught: BF (item 0), BB 2048
# alpha (4), BB 3072 gamma (9), BBX 7680 alpha (16), BBX 15360 gamma (21).
for n in 0 4 9 16 21; do
    awk -v n="$n" 'found == 1 && skipped == 1 { $0 = (substr($0, 1, 1) == "1" ? "2" : "1") substr($0, 2); found = 2 }
         found == 1 && skipped == 0 { skipped = 1 }
         $0 ~ "^Item " n " length = " { found = 1 }
         { print }' "$info" >"$work/changed$n.txt"
    cmp -s "$info" "$work/changed$n.txt" && fail "item $n was not changed"
    if python3 "$model" --check "$work/changed$n.txt" "$policy" "$work/keys" files.example 42 --large >/dev/null 2>&1; then
        fail "a changed master secret (item $n) passes the check"
    fi
done

# --- An existing directory, a policy template, the default district ---------

mkdir "$work/wide"
chmod 0755 "$work/wide"
cat >"$work/template" <<'EOF'
Replacements = 2
Lines = 4
<clientPolicy version="2">
  <localDomains>ZZZZZZZZZZ.ZZZ</localDomains>
  <encryptionSettings><ClientPolicyURL value="https://policy.ZZZZZZZZZZ.ZZZ/p.xml"/></encryptionSettings>
</clientPolicy>
EOF
# The same seed as the first district's (each run of the generator costs
# seconds, so this one also serves the seed check below).
(umask 0 && sh "$gen" -o "$work/wide" -p "$work/template" -S seed-1 -x >/dev/null) ||
    fail "make-ksinfo with a template failed"
expect_mode "$work/wide" drwx------
expect_mode "$work/wide/ksinfo.localtest.qro.txt" -rw-------
expect_mode "$work/wide/ksinfo.localtest.policy.txt" -rw-------
cmp -s "$work/template" "$work/wide/ksinfo.localtest.policy.txt" || fail "the template was not written as it is"
grep -qx 'Policy URL = https://policy.localtest.qro/p.xml' "$work/wide/ksinfo.localtest.qro.txt" ||
    fail "the Policy URL does not follow the template"
grep -qx 'Orig District Name = localtest.qro#1' "$work/wide/ksinfo.localtest.qro.txt" ||
    fail "the default district is not localtest.qro#1"

# --- The master secrets (items 0 to 21) follow from the seed alone ----------

secrets() {
    awk -v last="$2" '/^Item [0-9]+ length = / { split($0, f, " "); on = (f[2] + 0 <= last) } on { print }' "$1"
}
(sh "$gen" -d files.example -s 42 -o "$work/other" -S seed-2 >/dev/null) || fail "make-ksinfo -S seed-2 failed"
secrets "$info" 21 >"$work/secrets.1"
# seed-1 again, under another district name and serial.
secrets "$work/wide/ksinfo.localtest.qro.txt" 21 >"$work/secrets.1again"
secrets "$info" 15 >"$work/secrets.1small"
secrets "$work/other/ksinfo.files.example.txt" 15 >"$work/secrets.2"
[ -s "$work/secrets.1" ] || fail "no master secrets written"
grep -q '^Item 21 length = 65$' "$work/secrets.1" || fail "no BBX 15360 master secret written with -x"
cmp -s "$work/secrets.1" "$work/secrets.1again" || fail "the same seed gave other master secrets"
cmp -s "$work/secrets.1small" "$work/secrets.2" && fail "another seed gave the same master secrets"
# Without -x the BBX items of the sizes 7680 and 15360 are empty.
grep -q '^Item 16 length = 0$' "$work/other/ksinfo.files.example.txt" || fail "item 16 written without -x"

# --- Refusals: nothing is written -------------------------------------------

for args in "-d ../escape" "-d a/b" "-s 12x" "-S a/b" "-S a;b" "-k 27=00" "-k 22=abc" "-k 22=xyz0" "-k 22" \
    "-p $work/missing" "unexpected"; do
    # shellcheck disable=SC2086
    if sh "$gen" -o "$work/refused" $args >/dev/null 2>&1; then
        fail "make-ksinfo accepted: $args"
    fi
    [ ! -e "$work/refused" ] || fail "make-ksinfo $args left $work/refused behind"
done
ln -s "$work/out" "$work/link"
if sh "$gen" -o "$work/link" >/dev/null 2>&1; then
    fail "make-ksinfo wrote through a link"
fi

if [ "$failures" -ne 0 ]; then
    printf '%d check(s) failed\n' "$failures" >&2
    exit 1
fi
echo "make-ksinfo: all checks passed"
