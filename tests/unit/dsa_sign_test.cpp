// dsa_sign_test.cpp - DSA keys, key-pair generation, signing and
// verification: RFC 6979 known answers through a scripted nonce, the
// openssl command line both ways, status tables, progress stops.
#include <openssl/evp.h>

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dsa_support.h"
#include "qbr-core/crypto/algorithms/dsa/dsakey.h"
#include "qbr-core/crypto/algorithms/dsa/dsasign.h"
#include "support/bytes.h"
#include "support/data_file.h"
#include "support/openssl_cli.h"
#include "support/test_context.h"

namespace dsa_sign_test { // file-local names, distinct in a unity build
namespace {

using namespace dsatest;
using qbr::test::readDataFile;
using qbr::test::TestContext;
using qbr::test::toHex;

// A view into the vector, not a copy. Passing a temporary works only within the full expression
// that creates it, as in the calls to privateKey with hexBytes arguments.
ZkItem item(const Bytes &b) { return ZkItem{const_cast<unsigned char *>(b.data()), static_cast<ZkU32>(b.size())}; }
std::string hexOf(const ZkItem &i) { return toHex(i.data, i.len); }
// Lets hex strings of either case be compared. The cast to unsigned char is needed because toupper
// is undefined for negative char values.
std::string upper(std::string s) {
    for (char &c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// Hashes into a buffer of the largest digest size, then cuts it to the length reported. The name
// is one OpenSSL can look up, such as sha1.
Bytes digestOf(const std::string &name, const Bytes &message) {
    const EVP_MD *md = EVP_get_digestbyname(name.c_str());
    Bytes out(EVP_MAX_MD_SIZE);
    unsigned int len = 0;
    EXPECT_EQ(EVP_Digest(message.data(), message.size(), out.data(), &len, md, nullptr), 1);
    out.resize(len);
    return out;
}

// The digest kind the library takes for a digest name; SHA-384 and SHA-512
// digests go in as their first 32 bytes under SHA-256.
ZkU32 kindOf(const std::string &name, Bytes &digest) {
    if (name == "sha1")
        return ZK_DIGEST_ID_SHA1;
    if (name == "sha224")
        return ZK_DIGEST_ID_SHA224;
    // Changes the caller's digest. A SHA-256 digest keeps its 32 bytes; a longer one loses only
    // bytes past the longest q used here, which is 32 bytes, and the signer takes no more than |q|
    // bytes.
    digest.resize(32);
    return ZK_DIGEST_ID_SHA256;
}

// Owns what the helpers create: newKey and signer register their objects, and TearDown destroys
// them even when an ASSERT ends a test early. Objects a test creates directly must be destroyed
// there or pushed into keys or algs.
class DsaSignTest : public ::testing::Test {
protected:
    TestContext tc;
    // Built from tc, so it must be declared after it: members are constructed in this order and
    // destroyed in reverse.
    MpCtx mp{tc.ctx()};
    ZkRandomObject *autoRandom = nullptr;
    std::vector<ZkKeyObject *> keys;
    std::vector<ZkAlgorithmObject *> algs;

    void SetUp() override { ASSERT_EQ(ZkCreateRandomObject(tc.ctx(), ZkRandomImplAutoSeed, nullptr, &autoRandom), 0); }
    // Runs before the members are destroyed, so keys and algorithms go while mp and tc still
    // exist. The destroy calls get the address of the loop's copy; the pointers left in the
    // vectors must not be used afterwards.
    void TearDown() override {
        for (auto *k : keys)
            ZkDestroyKeyObject(&k);
        for (auto *a : algs)
            ZkDestroyAlgorithmObject(&a);
        ZkDestroyRandomObject(&autoRandom);
    }
    // Uses EXPECT because ASSERT needs a function returning void. After a failure the caller may
    // therefore get a null key.
    ZkKeyObject *newKey() {
        ZkKeyObject *key = nullptr;
        EXPECT_EQ(ZkCreateKeyObject(tc.ctx(), ZkKeyImplMpCtx, mp.get(), &key), 0);
        keys.push_back(key);
        return key;
    }
    // With y left empty the key works out y = g^x mod p itself, which KeyStatuses checks.
    ZkKeyObject *privateKey(const Bytes &p, const Bytes &q, const Bytes &g, const Bytes &x, const Bytes &y = {}) {
        ZkKeyObject *key = newKey();
        ZkDSAPrivateKeyInfo info{item(p), item(q), item(g), item(y), item(x)};
        EXPECT_EQ(ZkSetKeyParam(key, ZkKeyParamDSAPrivate, &info), 0);
        return key;
    }
    // The info points at the private key's own record, so pri must stay alive until the second key
    // has been set from it.
    ZkKeyObject *publicOf(ZkKeyObject *pri) {
        ZkDSAPublicKeyInfo *info = nullptr;
        EXPECT_EQ(ZkGetKeyParam(pri, ZkKeyParamDSAPublic, reinterpret_cast<void **>(&info)), 0);
        ZkKeyObject *key = newKey();
        EXPECT_EQ(ZkSetKeyParam(key, ZkKeyParamDSAPublic, info), 0);
        return key;
    }
    ZkAlgorithmObject *signer(ZkSignatureForm form, ZkAlgorithmImpl impl = ZkAlgorithmImplDSASignVerify) {
        ZkAlgorithmObject *a = nullptr;
        EXPECT_EQ(ZkCreateAlgorithmObject(tc.ctx(), impl, &form, &a), 0);
        algs.push_back(a);
        return a;
    }
    // Two answers come back: the status says whether the signature could be processed, *verified
    // whether it matches. A well-formed but wrong signature gives status 0 and *verified 0, so
    // callers check both.
    int verify(ZkAlgorithmObject *a, ZkKeyObject *pub, ZkU32 kind, const Bytes &digest, const Bytes &sig,
               int *verified) {
        return ZkVerifySignature(a, pub, nullptr, kind, digest.data(), static_cast<ZkU32>(digest.size()), sig.data(),
                                 static_cast<ZkU32>(sig.size()), verified);
    }
    // The 200-byte buffer is well above the DER bound for the longest q here, 2 * 32 + 8 = 72.
    // When a failure is expected, the status is checked here and the result is empty.
    Bytes sign(ZkAlgorithmObject *a, ZkKeyObject *pri, ZkRandomObject *random, ZkU32 kind, const Bytes &digest,
               int expect = 0) {
        Bytes sig(200);
        ZkU32 len = 0;
        EXPECT_EQ(ZkSign(a, pri, random, kind, digest.data(), static_cast<ZkU32>(digest.size()), sig.data(),
                         static_cast<ZkU32>(sig.size()), &len),
                  expect);
        sig.resize(expect == 0 ? len : 0);
        return sig;
    }
};

// Every DSA case of RFC 6979 A.2.1 and A.2.2: the scripted random object
// hands out k - 1 in |q| + 8 bytes, which the signer turns into k.
TEST_F(DsaSignTest, Rfc6979KnownAnswers) {
    // These carry over from line to line: a key line sets the pair for the case lines after it, so
    // the data must begin with a key line.
    Bytes p, q, g, x;
    ZkKeyObject *pri = nullptr, *pub = nullptr;
    int cases = 0;
    for (const auto &line : readDataFile("dsa/rfc6979_dsa.txt")) {
        SCOPED_TRACE("line " + std::to_string(line.lineNumber));
        if (line.fields[0] == "key") {
            p = hexBytes(line.fields[2]);
            q = hexBytes(line.fields[3]);
            g = hexBytes(line.fields[4]);
            x = hexBytes(line.fields[5]);
            pri = privateKey(p, q, g, x);
            pub = publicOf(pri);
            continue;
        }
        // In a case line, field 1 is the digest name, 2 the message text, 3 the nonce k, 4 and 5
        // the expected r and s.
        const std::string &name = line.fields[1];
        Bytes digest = digestOf(name, Bytes(line.fields[2].begin(), line.fields[2].end()));
        const ZkU32 kind = kindOf(name, digest);
        // k - 1 as |q| + 8 bytes.
        Int k(mp.get(), hexBytes(line.fields[3]));
        mp.ops().SubtractUInt32(k.get(), 1, k.get());
        Bytes km1 = k.bytes();
        // Pads on the left to the full draw length. For a 20-byte q and a 20-byte k - 1 that is 8
        // zeros and 28 bytes in all; a shorter k - 1 gets more zeros.
        Bytes draw(q.size() + 8 - km1.size(), 0);
        draw.insert(draw.end(), km1.begin(), km1.end());
        // A raw signature is r followed by s, so the two hex fields joined are the whole expected
        // output.
        const std::string expected = upper(line.fields[4] + line.fields[5]);
        for (ZkSignatureForm form : {ZK_SIGNATURE_FORM_RAW, ZK_SIGNATURE_FORM_DER}) {
            // A new script for each form, since signing uses the draw up.
            Script script;
            script.push(draw);
            ScriptedRandom random(tc.ctx(), script);
            ZkAlgorithmObject *a = signer(form);
            const Bytes sig = sign(a, pri, random.get(), kind, digest);
            // Bytes left over would mean the signer drew fewer than |q| + 8, and the nonce would
            // not be the intended k.
            EXPECT_TRUE(script.bytes.empty());
            Int r(mp.get()), s(mp.get());
            if (form == ZK_SIGNATURE_FORM_RAW) {
                EXPECT_EQ(upper(toHex(sig)), expected);
            } else {
                // DER output is parsed rather than compared as bytes. Only r is matched against
                // the file here; s is covered by the verification that follows.
                ASSERT_EQ(qbr::dsa::readDerSignature(sig.data(), static_cast<ZkU32>(sig.size()),
                                                     static_cast<ZkU32>(q.size()), r.get(), s.get()),
                          0);
                EXPECT_EQ(upper(line.fields[4]), upper(toHex(r.bytes())).substr(0));
            }
            // Starts at -1 so that a verifier which leaves the output unwritten is noticed.
            int verified = -1;
            EXPECT_EQ(verify(a, pub, kind, digest, sig, &verified), 0);
            EXPECT_EQ(verified, 1);
            // (r, s + q) is not the same signature.
            if (form == ZK_SIGNATURE_FORM_RAW) {
                // s + q is congruent to s modulo q, so the verification equation alone would
                // accept it; only a range check on s refuses it. It is sent as DER because the sum
                // can need one byte more than the |q| bytes a raw half has.
                Int sq(mp.get(), Bytes(sig.begin() + static_cast<long>(q.size()), sig.end()));
                Int qi(mp.get(), q);
                mp.ops().Add(sq.get(), qi.get(), sq.get());
                Int ri(mp.get(), Bytes(sig.begin(), sig.begin() + static_cast<long>(q.size())));
                Bytes der(100);
                ZkU32 len = 0;
                ASSERT_EQ(qbr::dsa::writeDerSignature(ri.get(), sq.get(), der.data(), 100, &len), 0);
                der.resize(len);
                ZkAlgorithmObject *d = signer(ZK_SIGNATURE_FORM_DER, ZkAlgorithmImplDSAVerify);
                verified = -1;
                EXPECT_EQ(verify(d, pub, kind, digest, der, &verified), 0);
                EXPECT_EQ(verified, 0);
            }
        }
        ++cases;
    }
    // Two keys, two messages and five hash functions make 20. Without this count, a truncated data
    // file would pass unnoticed.
    EXPECT_EQ(cases, 20);
}

// Both ways with the openssl command line for the four sizes: signatures of
// `dgst -sign` and `pkeyutl -sign` verify here, ours pass `dgst -verify`
// and `pkeyutl -verify`.
TEST_F(DsaSignTest, OpenSSLBothWays) {
    if (!qbr::test::opensslAvailable())
        GTEST_SKIP() << "no openssl command";
    const std::string dir = std::string(QBR_TEST_DATA_DIR) + "/dsa/";
    for (const char *size : {"1024_160", "2048_224", "2048_256", "3072_256"}) {
        SCOPED_TRACE(size);
        const std::string keyFile = dir + "key_" + size + ".pem", pubFile = dir + "pub_" + size + ".pem";
        const auto f = parseOpensslText(qbr::test::runCommand("openssl pkey -in " + keyFile + " -text -noout"));
        // The text output puts a 00 byte before values whose top bit is set, which is why the
        // fields go through stripZeros.
        ZkKeyObject *pri = privateKey(hexBytes(stripZeros(f.at("P"))), hexBytes(stripZeros(f.at("Q"))),
                                      hexBytes(stripZeros(f.at("G"))), hexBytes(stripZeros(f.at("priv"))),
                                      hexBytes(stripZeros(f.at("pub"))));
        ZkKeyObject *pub = publicOf(pri);
        ZkDSAPrivateKeyInfo *info = nullptr;
        ASSERT_EQ(ZkGetKeyParam(pri, ZkKeyParamDSAPrivate, reinterpret_cast<void **>(&info)), 0);
        const ZkU32 qLen = info->q.len;
        // Picks the hash whose output is as long as q: 20 bytes sha1, 28 bytes sha224, otherwise
        // sha256. No truncation takes place, and dgst and pkeyutl work on the same value.
        const std::string md = qLen == 20 ? "sha1" : qLen == 28 ? "sha224" : "sha256";
        Bytes message{'q', 'u', 'i', 'b', 'l', 'u', 'm', 'o', ' ', 'D', 'S', 'A'};
        // Makes the message differ between q sizes; the two sizes with a 256-bit q share one.
        message.push_back(static_cast<unsigned char>(qLen));
        Bytes digest = digestOf(md, message);
        const ZkU32 kind = kindOf(md, digest);
        qbr::test::TempFile msgFile, digFile, sigFile;
        ASSERT_TRUE(qbr::test::writeFile(msgFile.path(), message));
        ASSERT_TRUE(qbr::test::writeFile(digFile.path(), digest));
        ZkAlgorithmObject *a = signer(ZK_SIGNATURE_FORM_DER);

        // Ours -> openssl.
        const Bytes ours = sign(a, pri, autoRandom, kind, digest);
        ASSERT_TRUE(qbr::test::writeFile(sigFile.path(), ours));
        int status = 0;
        // dgst hashes the message file itself, while pkeyutl is given the finished digest. Output
        // is discarded, so the exit status alone tells the result.
        qbr::test::runCommand("openssl dgst -" + md + " -verify " + pubFile + " -signature " + sigFile.path() + " " +
                                  msgFile.path() + " >/dev/null 2>&1",
                              status);
        EXPECT_EQ(status, 0) << "dgst -verify";
        qbr::test::runCommand("openssl pkeyutl -verify -pubin -inkey " + pubFile + " -in " + digFile.path() +
                                  " -sigfile " + sigFile.path() + " >/dev/null 2>&1",
                              status);
        EXPECT_EQ(status, 0) << "pkeyutl -verify";

        // openssl -> ours.
        for (const std::string &command :
             {"openssl dgst -" + md + " -sign " + keyFile + " -out " + sigFile.path() + " " + msgFile.path(),
              "openssl pkeyutl -sign -inkey " + keyFile + " -in " + digFile.path() + " -out " + sigFile.path()}) {
            SCOPED_TRACE(command);
            qbr::test::runCommand(command + " 2>/dev/null");
            const Bytes theirs = qbr::test::readFile(sigFile.path());
            int verified = -1;
            EXPECT_EQ(verify(a, pub, kind, digest, theirs, &verified), 0);
            EXPECT_EQ(verified, 1);
            // Byte 0 is within the signed part for every q size, so one flipped bit must make the
            // check fail, with status 0 and verified 0 rather than an error.
            Bytes other = digest;
            other[0] ^= 1;
            EXPECT_EQ(verify(a, pub, kind, other, theirs, &verified), 0);
            EXPECT_EQ(verified, 0);
        }
    }
}

// Loading keys: the statuses of the set and get.
TEST_F(DsaSignTest, KeyStatuses) {
    // Plain fill bytes, not primes or group elements. The set named good accepts them, so these
    // statuses turn on sizes and presence. A 128-byte p goes with a 20-byte q; with the 32-byte q
    // it is refused.
    Bytes p128(128, 0xC5), q20(20, 0xA1), q32(32, 0xA1), g(64, 0x22), y(64, 0x33), x(20, 0x44), none;
    ZkKeyObject *key = newKey();
    ZkDSAPublicKeyInfo pub{item(p128), item(q32), item(g), item(y)};
    EXPECT_EQ(ZkSetKeyParam(key, ZkKeyParamDSAPublic, &pub), ZK_ERROR_INVALID_ASSOCIATED_INFO);
    EXPECT_EQ(ZkSetKeyParam(key, ZkKeyParamDSAPublic, nullptr), ZK_ERROR_INVALID_ASSOCIATED_INFO);
    // A null pointer and a zero length are told apart: a missing y answers ZK_ERROR_NULL_ARG, a
    // non-null y of length 0 answers ZK_ERROR_INVALID_INPUT_LENGTH.
    ZkDSAPublicKeyInfo noY{item(p128), item(q20), item(g), ZkItem{nullptr, 0}};
    EXPECT_EQ(ZkSetKeyParam(key, ZkKeyParamDSAPublic, &noY), ZK_ERROR_NULL_ARG);
    ZkDSAPublicKeyInfo emptyY{item(p128), item(q20), item(g), ZkItem{y.data(), 0}};
    EXPECT_EQ(ZkSetKeyParam(key, ZkKeyParamDSAPublic, &emptyY), ZK_ERROR_INVALID_INPUT_LENGTH);
    void *out = nullptr;
    // The refused sets have left the key empty, which is also why the good set further down still
    // works on the same object.
    EXPECT_EQ(ZkGetKeyParam(key, ZkKeyParamDSAPublic, &out), ZK_ERROR_GET_INFO_UNAVAILABLE);
    ZkDSAPrivateKeyInfo noX{item(p128), item(q20), item(g), item(y), ZkItem{nullptr, 0}};
    EXPECT_EQ(ZkSetKeyParam(key, ZkKeyParamDSAPrivate, &noX), ZK_ERROR_NULL_ARG);
    // Called directly as a function, with a code it does not handle.
    EXPECT_EQ(ZkKeyParamDSAPublic(key, &pub, 999), ZK_ERROR_INVALID_TYPE);

    ZkDSAPublicKeyInfo good{item(p128), item(q20), item(g), item(y)};
    ASSERT_EQ(ZkSetKeyParam(key, ZkKeyParamDSAPublic, &good), 0);
    EXPECT_EQ(ZkSetKeyParam(key, ZkKeyParamDSAPublic, &good), ZK_ERROR_INVALID_SET); // a second set
    EXPECT_EQ(ZkGetKeyParam(key, ZkKeyParamDSAPrivate, &out), ZK_ERROR_GET_INFO_UNAVAILABLE);
    ASSERT_EQ(ZkGetKeyParam(key, ZkKeyParamDSAPublic, &out), 0);
    EXPECT_EQ(hexOf(static_cast<ZkDSAPublicKeyInfo *>(out)->y), toHex(y));

    // Without a multiple-precision context.
    ZkKeyObject *plain = nullptr;
    // Created outside newKey, so it is destroyed by hand below.
    ASSERT_EQ(ZkCreateKeyObject(tc.ctx(), nullptr, nullptr, &plain), 0);
    EXPECT_EQ(ZkSetKeyParam(plain, ZkKeyParamDSAPublic, &good), ZK_ERROR_INVALID_KEY_OBJ);
    ZkU32 L = 1024;
    EXPECT_EQ(ZkKeyPairGenDSAAndParams(plain, &L, 576, nullptr, nullptr), ZK_ERROR_INVALID_KEY_OBJ);
    ZkDestroyKeyObject(&plain);

    // A private key set without y answers y = g^x mod p, and its public get
    // is the same record.
    ZkKeyObject *pri = privateKey(p128, q20, Bytes{2}, Bytes{5});
    void *priOut = nullptr, *pubOut = nullptr;
    ASSERT_EQ(ZkGetKeyParam(pri, ZkKeyParamDSAPrivate, &priOut), 0);
    ASSERT_EQ(ZkGetKeyParam(pri, ZkKeyParamDSAPublic, &pubOut), 0);
    EXPECT_EQ(priOut, pubOut);
    EXPECT_EQ(hexOf(static_cast<ZkDSAPrivateKeyInfo *>(priOut)->y), "20");

    // A clone holds the same values in its own record.
    ZkKeyObject *clone = nullptr;
    ASSERT_EQ(ZkCloneObject(pri, reinterpret_cast<ZkObject **>(&clone)), 0);
    // Registered so that TearDown frees the clone as well.
    keys.push_back(clone);
    void *cloned = nullptr;
    ASSERT_EQ(ZkGetKeyParam(clone, ZkKeyParamDSAPrivate, &cloned), 0);
    EXPECT_NE(cloned, priOut);
    EXPECT_EQ(hexOf(static_cast<ZkDSAPrivateKeyInfo *>(cloned)->x), "05");
}

// The statuses of signing and verifying.
TEST_F(DsaSignTest, SignAndVerifyStatuses) {
    const auto lines = readDataFile("dsa/rfc6979_dsa.txt");
    const auto &k = lines[0].fields;
    const Bytes p = hexBytes(k[2]), q = hexBytes(k[3]), g = hexBytes(k[4]), x = hexBytes(k[5]);
    ZkKeyObject *pri = privateKey(p, q, g, x);
    ZkKeyObject *pub = publicOf(pri);
    // Neither of the two forms, so creating the algorithm must fail; a null form gets the same
    // answer.
    ZkSignatureForm form = 3;
    ZkAlgorithmObject *bad = nullptr;
    EXPECT_EQ(ZkCreateAlgorithmObject(tc.ctx(), ZkAlgorithmImplDSASign, &form, &bad), ZK_ERROR_INVALID_ASSOCIATED_INFO);
    EXPECT_EQ(ZkCreateAlgorithmObject(tc.ctx(), ZkAlgorithmImplDSASign, nullptr, &bad),
              ZK_ERROR_INVALID_ASSOCIATED_INFO);
    ZkAlgorithmObject *a = signer(ZK_SIGNATURE_FORM_DER);
    form = ZK_SIGNATURE_FORM_RAW;
    // The function is called directly on an algorithm already set up. Code 560 is recognised but
    // refused as a second set, 561 is not accepted at all.
    EXPECT_EQ(ZkAlgorithmImplDSASign(&a, &form, 560), ZK_ERROR_INVALID_SET);
    EXPECT_EQ(ZkAlgorithmImplDSASign(&a, &form, 561), ZK_ERROR_INVALID_TYPE);

    const Bytes d20(20, 0x5A), d28(28, 0x5A), d32(32, 0x5A);
    // The helper checks the expected status itself. SHA-1 insists on 20 bytes, the SHA-384 kind is
    // refused even with a 32-byte digest, and a public key cannot sign.
    sign(a, pri, autoRandom, ZK_DIGEST_ID_SHA1, d28, ZK_ERROR_INVALID_INPUT_LENGTH);
    sign(a, pri, autoRandom, ZK_DIGEST_ID_SHA384, d32, ZK_ERROR_INVALID_INPUT);
    sign(a, pub, autoRandom, ZK_DIGEST_ID_SHA1, d20, ZK_ERROR_INVALID_KEY_OBJ);
    // Without a random object given or in the context.
    sign(a, pri, nullptr, ZK_DIGEST_ID_SHA1, d20, ZK_ERROR_NO_RANDOM_OBJECT);
    // Too small a buffer answers the DER bound.
    Bytes small(10);
    ZkU32 len = 0;
    EXPECT_EQ(ZkSign(a, pri, autoRandom, ZK_DIGEST_ID_SHA1, d20.data(), 20, small.data(), 10, &len),
              ZK_ERROR_BUFFER_TOO_SMALL);
    // The length is filled in although the call failed, so a caller can retry with enough room.
    // The 8 is the sequence header of 2 bytes plus, for both integers, a 2-byte header and a
    // possible 0x00.
    EXPECT_EQ(len, 2u * 20 + 8);
    // A 32-byte digest with a 160-bit q signs its first 20 bytes.
    Bytes d32b = d32;
    // Byte 25 lies beyond the 20 bytes that count, so the altered digest must still verify.
    d32b[25] ^= 0xFF;
    const Bytes sig = sign(a, pri, autoRandom, ZK_DIGEST_ID_SHA256, d32);
    int verified = -1;
    EXPECT_EQ(verify(a, pub, ZK_DIGEST_ID_SHA256, d32b, sig, &verified), 0);
    EXPECT_EQ(verified, 1);
    EXPECT_EQ(verify(a, pub, ZK_DIGEST_ID_SHA1, d20, sig, &verified), 0);
    EXPECT_EQ(verified, 1); // the same first 20 bytes
    EXPECT_EQ(verify(a, pub, ZK_DIGEST_ID_SHA1, d28, sig, &verified), ZK_ERROR_INVALID_INPUT_LENGTH);

    // DER forms the reader refuses (17) or reads but does not verify.
    Int r(mp.get()), s(mp.get());
    ASSERT_EQ(qbr::dsa::readDerSignature(sig.data(), static_cast<ZkU32>(sig.size()), 20, r.get(), s.get()), 0);
    const Bytes rb = r.bytes(), sb = s.bytes();
    // Writes 30 len 02 len r 02 len s with one-byte lengths, enough for these sizes: two 20-byte
    // integers give a content length of 44. It adds no 0x00 before a set top bit; the reader takes
    // the integers as unsigned, so the minimal case still passes.
    auto der = [](const Bytes &rr, const Bytes &ss) {
        Bytes out{0x30, 0, 0x02, static_cast<unsigned char>(rr.size())};
        out.insert(out.end(), rr.begin(), rr.end());
        out.push_back(0x02);
        out.push_back(static_cast<unsigned char>(ss.size()));
        out.insert(out.end(), ss.begin(), ss.end());
        out[1] = static_cast<unsigned char>(out.size() - 2);
        return out;
    };
    // One leading zero makes r 21 bytes, |q| + 1, which the reader takes. The 22-byte r in the
    // table is refused.
    Bytes padded = rb;
    padded.insert(padded.begin(), 0x00); // zero-padded integers are accepted
    // verified is 0 in the refused rows too: the verifier clears the output even when it answers
    // an error. The last three rows are readable, but r or s is outside 1 to q - 1.
    struct Case {
        const char *what;
        Bytes sig;
        int status, verified;
    } cases[] = {
        {"minimal", der(rb, sb), 0, 1},
        {"zero-padded r", der(padded, sb), 0, 1},
        {"two-byte length", [&] { Bytes b = der(rb, sb); b.insert(b.begin() + 1, 0x81); return b; }(),
         ZK_ERROR_INVALID_INPUT, 0},
        {"trailing byte", [&] { Bytes b = der(rb, sb); b.push_back(0); b[1]++; return b; }(), ZK_ERROR_INVALID_INPUT,
         0},
        {"s one byte short", [&] { Bytes b = der(rb, sb); b.pop_back(); b[1]--; return b; }(),
         ZK_ERROR_INVALID_INPUT, 0},
        {"r too long", der(Bytes(22, 1), sb), ZK_ERROR_INVALID_INPUT, 0},
        {"not a sequence", [&] { Bytes b = der(rb, sb); b[0] = 0x31; return b; }(), ZK_ERROR_INVALID_INPUT, 0},
        {"empty", Bytes{}, ZK_ERROR_INVALID_INPUT, 0},
        {"r = 0", der(Bytes{0}, sb), 0, 0},
        {"s = q", der(rb, q), 0, 0},
        {"r = q", der(q, sb), 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        verified = -1;
        EXPECT_EQ(verify(a, pub, ZK_DIGEST_ID_SHA1, d20, c.sig, &verified), c.status);
        EXPECT_EQ(verified, c.verified);
    }
    // A raw signature of the wrong length.
    ZkAlgorithmObject *raw = signer(ZK_SIGNATURE_FORM_RAW);
    // With a 20-byte q a raw signature must be exactly 40 bytes; 39 is refused before any
    // arithmetic result could matter.
    EXPECT_EQ(verify(raw, pub, ZK_DIGEST_ID_SHA1, d20, Bytes(39, 1), &verified), ZK_ERROR_INVALID_INPUT_LENGTH);
    // A DER signature whose r has its top bit set carries the 0x00 byte.
    for (int i = 0; i < 8; ++i) {
        // Nonces are random, so several signatures are made to meet different top bits. With
        // 20-byte values and only r at 0x80 or above, the size is 6 + 20 + 20 + 1 = 47 and r's
        // length byte, at index 3, is 21.
        const Bytes again = sign(a, pri, autoRandom, ZK_DIGEST_ID_SHA1, d20);
        ASSERT_EQ(qbr::dsa::readDerSignature(again.data(), static_cast<ZkU32>(again.size()), 20, r.get(), s.get()),
                  0);
        const Bytes rr = r.bytes(), ss = s.bytes();
        EXPECT_EQ(again.size(), 6 + rr.size() + ss.size() + (rr[0] >= 0x80) + (ss[0] >= 0x80));
        EXPECT_EQ(again[3], rr.size() + (rr[0] >= 0x80));
    }
}

TEST_F(DsaSignTest, KeyPairGeneration) {
    const auto lines = readDataFile("dsa/rfc6979_dsa.txt");
    const auto &k = lines[0].fields;
    ZkParameterObject *params = nullptr;
    ASSERT_EQ(ZkCreateParameterObject(tc.ctx(), ZkParameterImplMpCtx, mp.get(), &params), 0);
    ZkKeyObject *pri = newKey(), *pub = newKey();
    // The parameter object is still empty, and that is reported before any key is made.
    EXPECT_EQ(ZkGenerateKeyPair(ZkKeyPairGenDSA, params, autoRandom, pub, pri), ZK_ERROR_INVALID_ASSOCIATED_INFO);
    const Bytes p = hexBytes(k[2]), q = hexBytes(k[3]), g = hexBytes(k[4]);
    ZkDSAParamsInfo info{item(p), item(q), item(g)};
    ASSERT_EQ(ZkSetParameterParam(params, ZkParameterParamDSAParams, &info), 0);
    EXPECT_EQ(ZkGenerateKeyPair(ZkKeyPairGenDSA, params, nullptr, pub, pri), ZK_ERROR_NO_RANDOM_OBJECT);
    Int qi(mp.get(), q);
    // Keys are random here, so the checks are on properties: x is below q, and the public key
    // carries the same y as the private one.
    for (int i = 0; i < 5; ++i) {
        ZkKeyObject *a = newKey(), *b = newKey();
        ASSERT_EQ(ZkGenerateKeyPair(ZkKeyPairGenDSA, params, autoRandom, b, a), 0);
        ZkDSAPrivateKeyInfo *made = nullptr;
        ASSERT_EQ(ZkGetKeyParam(a, ZkKeyParamDSAPrivate, reinterpret_cast<void **>(&made)), 0);
        Int xi(mp.get(), Bytes(made->x.data, made->x.data + made->x.len));
        int cmp = 0;
        mp.ops().Compare(xi.get(), qi.get(), &cmp);
        EXPECT_LT(cmp, 0);
        ZkDSAPublicKeyInfo *pubInfo = nullptr;
        ASSERT_EQ(ZkGetKeyParam(b, ZkKeyParamDSAPublic, reinterpret_cast<void **>(&pubInfo)), 0);
        EXPECT_EQ(hexOf(pubInfo->y), hexOf(made->y));
        // A key that already holds values cannot be generated into again.
        EXPECT_EQ(ZkKeyPairGenDSA(a, params, 576, nullptr, a), ZK_ERROR_INVALID_SET);
    }
    // x = (c mod (q - 1)) + 1 of the |q| + 8 drawn bytes: all 0xFF bytes.
    {
        Script script;
        script.push(Bytes(28, 0xFF));
        script.push(Bytes(64, 0x11)); // the pair-wise test's digest and nonce
        ScriptedRandom random(tc.ctx(), script);
        ZkKeyObject *a = newKey(), *b = newKey();
        ASSERT_EQ(ZkGenerateKeyPair(ZkKeyPairGenDSA, params, random.get(), b, a), 0);
        // The first request must be for |q| + 8 = 28 bytes; the extra 8 bytes keep the reduction
        // below close to uniform.
        EXPECT_EQ(script.lengths.front(), 28u);
        ZkDSAPrivateKeyInfo *made = nullptr;
        ASSERT_EQ(ZkGetKeyParam(a, ZkKeyParamDSAPrivate, reinterpret_cast<void **>(&made)), 0);
        // Recomputes x separately. The formula yields 1 to q - 1 and so never 0: with q = 11, c =
        // 25 gives 25 mod 10 + 1 = 6, and c = 20 gives 0 + 1 = 1.
        Int c(mp.get(), Bytes(28, 0xFF)), qm1(mp.get()), expect(mp.get());
        mp.ops().SubtractUInt32(qi.get(), 1, qm1.get());
        mp.ops().ModReduce(c.get(), qm1.get(), expect.get());
        mp.ops().AddUInt32(expect.get(), 1, expect.get());
        EXPECT_EQ(hexOf(made->x), toHex(expect.bytes()));
    }
    ZkDestroyParameterObject(&params);

    // Parameters generated with the keys.
    ZkKeyObject *a = newKey(), *b = newKey();
    // L is the size of p in bits: 1024 gives a 128-byte p, and q comes out at 20 bytes. 4096 is
    // refused.
    ZkU32 L = 1024;
    ASSERT_EQ(ZkGenerateKeyPair(ZkKeyPairGenDSAAndParams, &L, autoRandom, b, a), 0);
    ZkDSAPrivateKeyInfo *made = nullptr;
    ASSERT_EQ(ZkGetKeyParam(a, ZkKeyParamDSAPrivate, reinterpret_cast<void **>(&made)), 0);
    EXPECT_EQ(made->p.len, 128u);
    EXPECT_EQ(made->q.len, 20u);
    L = 4096;
    EXPECT_EQ(ZkGenerateKeyPair(ZkKeyPairGenDSAAndParams, &L, autoRandom, newKey(), newKey()),
              ZK_ERROR_INVALID_ASSOCIATED_INFO);
}

// Keys of different parameter sets are no pair: 47.
TEST_F(DsaSignTest, MismatchedPairs) {
    const auto lines = readDataFile("dsa/rfc6979_dsa.txt");
    std::vector<std::vector<std::string>> keyLines;
    for (const auto &l : lines)
        if (l.fields[0] == "key")
            keyLines.push_back(l.fields);
    // Builds a private key on the file's parameters with an x of the test's choosing; y is
    // derived.
    auto load = [&](const std::vector<std::string> &f, const char *x) {
        return privateKey(hexBytes(f[2]), hexBytes(f[3]), hexBytes(f[4]), hexBytes(x));
    };
    // a1 and a2 share parameters but differ in x, while a1 and b1 share x but differ in
    // parameters. The mismatches below thus come from y in one case and from the parameters in the
    // others.
    ZkKeyObject *a1 = load(keyLines[0], "0123"), *a2 = load(keyLines[0], "4567"), *b1 = load(keyLines[1], "0123");
    EXPECT_EQ(CorxTestDsaKeyPair(tc.ctx(), nullptr, publicOf(a1), a1, autoRandom), 0);
    EXPECT_EQ(CorxTestDsaKeyPair(tc.ctx(), nullptr, publicOf(a2), a1, autoRandom), ZK_ERROR_UNMATCHED_KEY_PAIR);
    EXPECT_EQ(CorxTestDsaKeyPair(tc.ctx(), nullptr, publicOf(b1), a1, autoRandom), ZK_ERROR_UNMATCHED_KEY_PAIR);
    EXPECT_EQ(CorxTestDsaKeyPair(tc.ctx(), nullptr, publicOf(a1), b1, autoRandom), ZK_ERROR_UNMATCHED_KEY_PAIR);
    // Without any random object the pair test makes an automatically seeded one.
    EXPECT_EQ(CorxTestKeyPairDSA(tc.ctx(), nullptr, 0, publicOf(a1), a1, nullptr), 0);
    EXPECT_EQ(CorxTestKeyPairDSA(tc.ctx(), nullptr, 0, publicOf(a2), a1, nullptr), ZK_ERROR_UNMATCHED_KEY_PAIR);
}

// Holds the log and the stopping point for one run. A stopAt of 0 does not stop, because record
// compares it after adding a call, when the size is at least 1.
struct Seen {
    std::vector<ZkSurrenderProgress> calls;
    std::size_t stopAt = 0;
};
// Copies the progress record, so it can be examined after the operation has returned. The
// stopAt-th call answers 777, a value chosen here so the tests can see it come back unchanged as
// the operation's status.
int record(ZkLibCtx *, void *data, ZkSurrenderProgress *progress) {
    auto *s = static_cast<Seen *>(data);
    s->calls.push_back(*progress);
    return s->calls.size() == s->stopAt ? 777 : 0;
}

// Progress of signing (258), verifying (259) and key-pair generation (257):
// every stage is reported and a stop at any of them is the answer.
TEST_F(DsaSignTest, ProgressStopsAtEachStage) {
    const auto lines = readDataFile("dsa/rfc6979_dsa.txt");
    const auto &k = lines[0].fields;
    const Bytes p = hexBytes(k[2]), q = hexBytes(k[3]), g = hexBytes(k[4]);
    ZkKeyObject *pri = privateKey(p, q, g, hexBytes(k[5]));
    ZkKeyObject *pub = publicOf(pri);
    const Bytes d20(20, 7);
    // Made with a signer that has no callback, so verification has a valid signature to work on
    // even in the turns where signing is stopped.
    const Bytes good = sign(signer(ZK_SIGNATURE_FORM_DER), pri, autoRandom, ZK_DIGEST_ID_SHA1, d20);
    // Turn 0 runs to the end and checks the reported stages; turns 1 to 3 stop at that stage,
    // first in signing and then in verifying.
    for (std::size_t stop = 0; stop <= 3; ++stop) {
        SCOPED_TRACE(stop);
        Seen seen;
        seen.stopAt = stop;
        ZkAlgorithmObject *a = signer(ZK_SIGNATURE_FORM_DER);
        ZkSurrenderCallback cb{record, &seen, nullptr, nullptr};
        ASSERT_EQ(ZkSetAlgorithmParam(a, ZkAlgorithmParamSurrenderCallback, &cb), 0);
        sign(a, pri, autoRandom, ZK_DIGEST_ID_SHA1, d20, stop == 0 ? 0 : 777);
        if (stop == 0) {
            ASSERT_EQ(seen.calls.size(), 3u);
            for (int i = 0; i < 3; ++i) {
                EXPECT_EQ(seen.calls[i].operation, 258);
                EXPECT_EQ(seen.calls[i].detail, 3);
                EXPECT_EQ(seen.calls[i].stage, i + 1);
            }
        }
        // Clearing also restarts the count, so stopAt applies to the verifier's own stages.
        seen.calls.clear();
        int verified = -1;
        EXPECT_EQ(verify(a, pub, ZK_DIGEST_ID_SHA1, d20, good, &verified), stop == 0 ? 0 : 777);
        // A stopped verification must leave verified at 0 even though the signature is good.
        EXPECT_EQ(verified, stop == 0 ? 1 : 0);
        if (stop == 0) {
            ASSERT_EQ(seen.calls.size(), 3u);
            EXPECT_EQ(seen.calls[2].operation, 259);
        }
    }
    ZkParameterObject *params = nullptr;
    ASSERT_EQ(ZkCreateParameterObject(tc.ctx(), ZkParameterImplMpCtx, mp.get(), &params), 0);
    ZkDSAParamsInfo info{item(p), item(q), item(g)};
    ASSERT_EQ(ZkSetParameterParam(params, ZkParameterParamDSAParams, &info), 0);
    // A first run without a stop finds out how many reports a generation makes; the loop below
    // then stops at every one of them.
    Seen all;
    {
        ZkKeyObject *a = newKey(), *b = newKey();
        ZkSurrenderCallback cb{record, &all, nullptr, nullptr};
        // Generation takes its callback from the private key object. Setting it does not count as
        // setting the key, so the object can still be generated into.
        ASSERT_EQ(ZkSetKeyParam(a, ZkKeyParamSurrenderCallback, &cb), 0);
        ASSERT_EQ(ZkGenerateKeyPair(ZkKeyPairGenDSA, params, autoRandom, b, a), 0);
    }
    // At least 2 + 3 + 3 + 1 = 9 reports: the two opening stages, three for the test signature,
    // three for its verification, and the closing one.
    ASSERT_GE(all.calls.size(), 9u); // 257 stages 1, 2, the test's sign and verify, 257 stage 0
    EXPECT_EQ(all.calls.front().operation, 257);
    EXPECT_EQ(all.calls.back().operation, 257);
    EXPECT_EQ(all.calls.back().stage, 0);
    for (std::size_t stop = 1; stop <= all.calls.size(); ++stop) {
        SCOPED_TRACE(stop);
        Seen seen;
        seen.stopAt = stop;
        // New keys and a new log for each turn, so nothing carries over from the stop before.
        ZkKeyObject *a = newKey(), *b = newKey();
        ZkSurrenderCallback cb{record, &seen, nullptr, nullptr};
        ASSERT_EQ(ZkSetKeyParam(a, ZkKeyParamSurrenderCallback, &cb), 0);
        EXPECT_EQ(ZkGenerateKeyPair(ZkKeyPairGenDSA, params, autoRandom, b, a), 777);
        void *out = nullptr;
        // Both objects must stay empty wherever the stop falls, including the last report, which
        // comes after the pair test has passed.
        EXPECT_EQ(ZkGetKeyParam(a, ZkKeyParamDSAPrivate, &out), ZK_ERROR_GET_INFO_UNAVAILABLE);
        EXPECT_EQ(ZkGetKeyParam(b, ZkKeyParamDSAPublic, &out), ZK_ERROR_GET_INFO_UNAVAILABLE);
    }
    ZkDestroyParameterObject(&params);
}

} // namespace
} // namespace dsa_sign_test
