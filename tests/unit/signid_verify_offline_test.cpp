// SignedData signed by identity through the local test transport (offline:
// the files tools/make-ksinfo writes), whose certificate authority (item 28
// of the information file) certifies the signer's new key pair, read back
// by our verifier in a context of its own: ZkPkcs7VerifyAll answers 1 with
// an empty failure list when the authority is an anchor, 0 when nothing is
// trusted or a bit of the signature is flipped; `openssl cms -verify`
// under the same authority agrees.
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "cert_support.h"
#include "certvfy_support.h"
#include "localtest_support.h"
#include "pkcs7_support.h"
#include "qbr-core/providers/transport/localtest/ksinfo.h"
#include "qbr-core/providers/transport/transport_layout.h"
#include "signed_support.h"

namespace signid_verify_offline_test {
namespace {

using Bytes = std::vector<unsigned char>;
namespace localtest = qbr::test::localtest;

constexpr ZkU32 kDsa = 0; // the writer's key kind: DSA, else an ECDSA size

const Bytes kPayload = {'s', 'i', 'g', 'n', 'e', 'd', ' ', 'o', 'f', 'f', 'l', 'i', 'n', 'e'};

class SignIdVerifyOffline : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(qbr::test::opensslAvailable()) << "no openssl command line";
        ASSERT_FALSE(localtest::generatedDir().empty()) << "tools/make-ksinfo failed";
        ASSERT_EQ(transport.status, 0);
        ASSERT_EQ(ZkCreateRandomObject(local.ctx(), ZkRandomImplAutoSeed, nullptr, &random), 0);
        ASSERT_EQ(ZkCreateVerifyFailureList(verifier.ctx(), ZkVerifyFailureListImplBasic, nullptr, &failures), 0);
        // The authority's certificate as the information file holds it.
        const auto *record = static_cast<const ZkLocalTestCtx *>(transport.t->providerCtx);
        const ZkItem &ca = record->items[qbr::localtest::kItemCaCert];
        caDer.assign(ca.data, ca.data + ca.len);
        ASSERT_TRUE(qbr::test::writeFile(dir.file("ca.der"), caDer));
        ASSERT_TRUE(qbr::test::cert::openssl(dir, "x509 -inform DER -in ca.der -out ca.pem"));
        ASSERT_EQ(authority.set(caDer, coders, 2), 0);
    }
    void TearDown() override {
        ZkDestroyVerifyFailureList(&failures);
        ZkDestroyRandomObject(&random);
    }

    // An e-mail identity of the local test domain, at the current time.
    void identity(ZkIdentityObject *id, const std::string &address) {
        const std::time_t now = std::time(nullptr);
        std::tm broken{};
        gmtime_r(&now, &broken);
        ZkEmailInfo mail{address.c_str(), ZkTime{broken.tm_year + 1900, broken.tm_mon + 1, broken.tm_mday,
                                                 broken.tm_hour, broken.tm_min, broken.tm_sec}};
        ASSERT_EQ(ZkSetIdentityParam(id, ZkIdentityParam822Email, &mail), 0);
        ZkU32 length = 0;
        ASSERT_EQ(ZkEncodeIdentity(id, ZK_ID_VERSION_DEFAULT | ZK_ID_FLAG_LOCAL_DOMAIN, nullptr, nullptr, transport.t,
                                   nullptr, 0, &length),
                  ZK_ERROR_BUFFER_TOO_SMALL);
    }

    int sign(ZkIdentityObject *id, ZkU32 kind, Bytes &out) {
        ZkU32 size = kind;
        qbr::test::p7::Pkcs7 writer(local.ctx(),
                                    kind == kDsa ? ZkPkcs7ImplWriteSignedDSA : ZkPkcs7ImplWriteSignedECDSA,
                                    kind == kDsa ? nullptr : &size);
        if (writer.status() != 0)
            return writer.status();
        if (int status = ZkSetPkcs7Param(writer, ZkPkcs7ParamSignerId, id); status != 0)
            return status;
        if (int status = ZkPkcs7WriteInit(writer, nullptr, nullptr, transport.t, random); status != 0)
            return status;
        out.clear();
        return qbr::test::p7::writeCall(writer, true, kPayload.data(), ZkU32(kPayload.size()), out);
    }

    // Reads message in the verifier's context and verifies its signers
    // through vctx: the status, the answer and the reasons.
    int verify(const Bytes &message, ZkCertVerifyCtx *vctx, ZkU32 &all, std::vector<ZkU32> &reasons) {
        qbr::test::p7::Pkcs7 reader(verifier.ctx(), ZkPkcs7ImplReadSignedData);
        if (reader.status() != 0)
            return reader.status();
        EXPECT_EQ(ZkPkcs7ReadInit(reader), 0);
        const auto read = qbr::test::p7::readPieces(reader, message, {});
        if (read.status != 0)
            return read.status;
        all = 9;
        const int status = ZkPkcs7VerifyAll(reader, nullptr, nullptr, nullptr, vctx, nullptr, failures, &all);
        ZkU32 count = 0;
        ZkGetVerifyFailureCount(failures, &count);
        reasons.clear();
        for (ZkU32 i = 0; i < count; ++i) {
            ZkVerifyFailureEntry *entry = nullptr;
            ZkGetVerifyFailureEntry(failures, i, &entry);
            reasons.push_back(entry == nullptr ? 0 : entry->reason);
        }
        return status;
    }

    bool opensslVerifies(const Bytes &message) {
        const auto content =
            qbr::test::signedtest::opensslVerify(dir, "cms", message, "-CAfile ca.pem -purpose smimesign");
        return content && *content == kPayload;
    }

    localtest::LocalContext local;
    localtest::Transport transport{local.ctx(), localtest::generatedDir()};
    ZkRandomObject *random = nullptr;
    qbr::test::cert::TempDir dir;
    // The reading side: a context of its own with the default coders.
    qbr::test::p7::P7Context verifier;
    ZkDerCoder coders[2] = {ZkDerCoderECDSAPublicKey, ZkDerCoderDSAPublicKey};
    Bytes caDer;
    qbr::test::cert::Cert authority{verifier.ctx(), ZkCertImplMpCtx};
    ZkVerifyFailureList *failures = nullptr;
};

TEST_F(SignIdVerifyOffline, OurVerifierAcceptsWhatTheAuthorityIssued) {
    qbr::test::certvfy::VerifyCtx trustsAuthority(verifier.ctx()), trustsNothing(verifier.ctx());
    ASSERT_EQ(trustsAuthority.status(), 0);
    ASSERT_EQ(trustsNothing.status(), 0);
    ZkCertObject *anchor = authority;
    ZkCertList anchors{1, &anchor};
    ASSERT_EQ(ZkSetCertVerifyParam(trustsAuthority, ZkCertVerifyParamTrustedCerts, &anchors), 0);

    int n = 0;
    for (ZkU32 kind : {kDsa, ZkU32(ZK_ECDSA_P192), ZkU32(ZK_ECDSA_P224), ZkU32(ZK_ECDSA_P256)}) {
        SCOPED_TRACE(kind);
        ZkIdentityObject *id = nullptr;
        ASSERT_EQ(ZkCreateIdentityObject(local.ctx(), ZkIdentityImplBasic, nullptr, &id), 0);
        identity(id, "signer" + std::to_string(n++) + "@localtest.qro");
        Bytes message;
        const int signedStatus = sign(id, kind, message);
        ZkDestroyIdentityObject(&id);
        ASSERT_EQ(signedStatus, 0);
        EXPECT_TRUE(opensslVerifies(message));
        Bytes flipped = message;
        flipped[flipped.size() - 3] ^= 0x01; // inside the last signer's signature
        EXPECT_FALSE(opensslVerifies(flipped));

        const struct {
            const char *name;
            const Bytes &message;
            ZkCertVerifyCtx *vctx;
            ZkU32 all;
        } cases[] = {
            {"the authority an anchor", message, trustsAuthority, 1},
            {"no anchor", message, trustsNothing, 0},
            {"a flipped bit in the signature", flipped, trustsAuthority, 0},
        };
        for (const auto &c : cases) {
            SCOPED_TRACE(c.name);
            ZkU32 all = 9;
            std::vector<ZkU32> reasons;
            ASSERT_EQ(verify(c.message, c.vctx, all, reasons), 0);
            EXPECT_EQ(all, c.all);
            EXPECT_EQ(reasons.empty(), c.all == 1) << reasons.size() << " reasons";
        }
    }
}

} // namespace
} // namespace signid_verify_offline_test
