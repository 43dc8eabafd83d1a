// RSA certificates meeting the verifier, which knows DSA and ECDSA keys
// only: an RSA authority under the intermediate's name does not load (550,
// the object stays empty), and the empty object in the pool is passed over
// while the chain verifies (as `openssl verify` with the RSA authority in
// its pool says); a certificate to verify that is signed with RSA answers
// ZK_ERROR_UNKNOWN_BER (550) with the flag 0.
#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "certvfy_support.h"
#include "pkcs7_support.h"

namespace certvfy_rsa_pool_test {
namespace {

using namespace qbr::test::certvfy;
using qbr::test::opensslAvailable;
using qbr::test::p7::P7Context;

TEST(CertVerifyRsa, RsaAuthorityOfTheIssuersNameInThePoolIsPassedOver) {
    if (!opensslAvailable())
        GTEST_SKIP() << "no openssl command";
    TempDir dir;
    P7Context context;
    const std::time_t now = std::time(nullptr);
    Issuer issuer(dir, KeyKind::P256, now);
    for (const char *k : {"k0", "k1", "k2"})
        ASSERT_TRUE(issuer.key(k, KeyKind::P256));
    ASSERT_TRUE(openssl(dir, "genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out krsa.key"));
    const Bytes root = issuer.issue("root", "k2", "Test Root", "", "", kCaExtensions, Window{});
    const Bytes mid = issuer.issue("mid", "k1", "Test Intermediate", "root", "k2", kCaExtensions, Window{});
    // Placed in the pool before the real intermediate, under its name.
    const Bytes decoy = issuer.issue("decoy", "krsa", "Test Intermediate", "", "", kCaExtensions, Window{}, "sha256");
    const Bytes leaf = issuer.issue("leaf", "k0", "leaf@example.com", "mid", "k1", kLeafExtensions, Window{});
    const Bytes rsaLeaf =
        issuer.issue("rsaleaf", "k0", "rsa-signed@example.com", "decoy", "krsa", kLeafExtensions, Window{}, "sha256");
    ASSERT_FALSE(decoy.empty());
    ASSERT_FALSE(rsaLeaf.empty());
    Cert cr(context.ctx()), cm(context.ctx()), cd(context.ctx()), cl(context.ctx()), crl(context.ctx());
    ASSERT_EQ(0, cr.set(root));
    ASSERT_EQ(0, cm.set(mid));
    EXPECT_EQ(ZK_ERROR_UNKNOWN_BER, cd.set(decoy));
    void *name = nullptr;
    EXPECT_NE(0, ZkGetCertParam(cd, ZkCertParamSubjectCommonName, &name)) << "the refused object stays empty";
    ASSERT_EQ(0, cl.set(leaf));
    ASSERT_EQ(0, crl.set(rsaLeaf));
    ZkCertObject *anchor = cr.get();
    ZkCertObject *poolCerts[] = {cd.get(), cm.get()};
    ZkCertList anchors{1, &anchor}, pool{2, poolCerts};
    VerifyCtx vctx(context.ctx());
    ZkCertVerifyInfo info{zkTime(now), 0x8000};

    FailureList failures(context.ctx());
    int verified = -1;
    ASSERT_EQ(0, ZkVerifyCert(cl, vctx, &info, nullptr, 0, &anchors, &pool, nullptr, failures, &verified));
    EXPECT_EQ(1, verified) << failures.describe();
    EXPECT_EQ(0u, failures.count());
    EXPECT_TRUE(issuer.opensslVerifies({"root"}, {"decoy", "mid"}, "leaf"));

    // A certificate signed with RSA cannot be checked at all.
    FailureList none(context.ctx());
    verified = -1;
    EXPECT_EQ(ZK_ERROR_UNKNOWN_BER,
              ZkVerifyCert(crl, vctx, &info, nullptr, 0, &anchors, &pool, nullptr, none, &verified));
    EXPECT_EQ(0, verified);
}

} // namespace
} // namespace certvfy_rsa_pool_test
