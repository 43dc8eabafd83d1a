// ecdsa_openssl_test.cpp - ECDSA against the openssl command line on
// P-192, P-224 and P-256: keys made by openssl load here with the same public
// point, its signatures (dgst and pkeyutl) verify here, and ours pass its
// verification.
#include "support/openssl_cli.h"
#include "unit/ecdsa_support.h"

namespace ecdsa_openssl_test { // file-local names, distinct in a unity build
namespace {

using namespace ecdsat;
using qbr::test::opensslAvailable;
using qbr::test::readFile;
using qbr::test::runCommand;
using qbr::test::TempFile;
using qbr::test::writeFile;

struct Curve {
    int size;
    const char *name;   // openssl's name
    const char *digest; // dgst option and EVP name
    ZkU32 kind;
};

const Curve kCurves[] = {
    {ZK_ECDSA_P192, "prime192v1", "sha1", ZK_DIGEST_ID_SHA1},
    {ZK_ECDSA_P224, "secp224r1", "sha224", ZK_DIGEST_ID_SHA224},
    {ZK_ECDSA_P256, "prime256v1", "sha256", ZK_DIGEST_ID_SHA256},
};

// An openssl key: its SEC 1 DER (ECPrivateKey with the public key last) and
// the public key as PEM.
struct OpensslKey {
    TempFile der, pub;
    Bytes d, point; // point = 04 || x || y
};

void makeKey(const Curve &c, OpensslKey &k) {
    runCommand(std::string("openssl ecparam -name ") + c.name + " -genkey -noout -outform DER -out " +
               k.der.path() + " 2>/dev/null");
    runCommand("openssl ec -inform DER -in " + k.der.path() + " -pubout -out " + k.pub.path() + " 2>/dev/null");
    const Bytes der = readFile(k.der.path());
    const size_t L = coordinateLength(c.size);
    // 30 len 02 01 01 04 L d ...  03 len 00 04 x y
    ASSERT_GT(der.size(), 7 + L + 2 * L + 1);
    ASSERT_EQ(der[2], 0x02);
    ASSERT_EQ(der[6], L);
    k.d.assign(der.begin() + 7, der.begin() + 7 + L);
    k.point.assign(der.end() - (2 * L + 1), der.end());
    ASSERT_EQ(k.point[0], 0x04);
}

TEST(EcdsaOpenssl, BothWays) {
    if (!opensslAvailable())
        GTEST_SKIP() << "no openssl command line";
    Lib lib;
    ZkRandomObject *random = nullptr;
    ASSERT_EQ(ZkCreateRandomObject(lib.ctx(), ZkRandomImplAutoSeed, nullptr, &random), 0);
    for (const Curve &c : kCurves) {
        const size_t L = coordinateLength(c.size);
        for (int round = 0; round < 2; ++round) {
            OpensslKey k;
            makeKey(c, k);
            if (::testing::Test::HasFatalFailure())
                return;
            // d loads to openssl's public point; the point alone loads too.
            Key priv = newKey(lib), pub = newKey(lib);
            ASSERT_EQ(setPrivate(priv.get(), c.size, k.d), 0);
            const ZkECDSAPrivateKeyInfo *info = privateInfo(priv.get());
            ASSERT_NE(info, nullptr);
            EXPECT_EQ(itemBytes(info->Q.x), Bytes(k.point.begin() + 1, k.point.begin() + 1 + L)) << c.name;
            EXPECT_EQ(itemBytes(info->Q.y), Bytes(k.point.begin() + 1 + L, k.point.end())) << c.name;
            ASSERT_EQ(setPublic(pub.get(), c.size,
                                {Bytes(k.point.begin() + 1, k.point.begin() + 1 + L),
                                 Bytes(k.point.begin() + 1 + L, k.point.end())}),
                      0);

            const std::string text = "message " + std::to_string(round) + " on " + c.name;
            const Bytes message(text.begin(), text.end());
            const Bytes digest = digestOf(c.digest, message);
            TempFile messageFile, digestFile, theirs, theirsRaw, ours;
            ASSERT_TRUE(writeFile(messageFile.path(), message));
            ASSERT_TRUE(writeFile(digestFile.path(), digest));

            // Theirs, here.
            runCommand(std::string("openssl dgst -") + c.digest + " -sign " + k.der.path() +
                       " -keyform DER -out " + theirs.path() + " " + messageFile.path());
            runCommand("openssl pkeyutl -sign -inkey " + k.der.path() + " -keyform DER -in " + digestFile.path() +
                       " -out " + theirsRaw.path());
            Alg verifier = newSigner(lib, ZK_SIGNATURE_FORM_DER);
            for (const TempFile *file : {&theirs, &theirsRaw}) {
                const Bytes sig = readFile(file->path());
                ASSERT_FALSE(sig.empty());
                int ok = -1;
                ASSERT_EQ(ZkVerifySignature(verifier.get(), pub.get(), nullptr, c.kind, digest.data(),
                                            ZkU32(digest.size()), sig.data(), ZkU32(sig.size()), &ok),
                          0);
                EXPECT_EQ(ok, 1) << c.name;
            }

            // Ours, there.
            Alg signer = newSigner(lib, ZK_SIGNATURE_FORM_DER);
            Bytes sig(2 * L + 8);
            ZkU32 length = 0;
            ASSERT_EQ(ZkSign(signer.get(), priv.get(), random, c.kind, digest.data(), ZkU32(digest.size()),
                             sig.data(), ZkU32(sig.size()), &length),
                      0);
            sig.resize(length);
            ASSERT_TRUE(writeFile(ours.path(), sig));
            int status = -1;
            const std::string dgst = runCommand(std::string("openssl dgst -") + c.digest + " -verify " +
                                                    k.pub.path() + " -signature " + ours.path() + " " +
                                                    messageFile.path() + " 2>&1",
                                                status);
            EXPECT_EQ(status, 0) << dgst;
            EXPECT_NE(dgst.find("Verified OK"), std::string::npos) << dgst;
            const std::string pkey = runCommand("openssl pkeyutl -verify -pubin -inkey " + k.pub.path() + " -in " +
                                                    digestFile.path() + " -sigfile " + ours.path() + " 2>&1",
                                                status);
            EXPECT_EQ(status, 0) << pkey;
            EXPECT_NE(pkey.find("Signature Verified Successfully"), std::string::npos) << pkey;
            // And a signature over another digest is refused there.
            Bytes other = digest;
            other[0] ^= 0x80;
            ASSERT_TRUE(writeFile(digestFile.path(), other));
            runCommand("openssl pkeyutl -verify -pubin -inkey " + k.pub.path() + " -in " + digestFile.path() +
                           " -sigfile " + ours.path() + " >/dev/null 2>&1",
                       status);
            EXPECT_NE(status, 0);
        }
    }
    ZkDestroyRandomObject(&random);
}

} // namespace
} // namespace ecdsa_openssl_test
