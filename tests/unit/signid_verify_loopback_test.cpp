// SignedData signed by identity on the loopback key server (tests/keyserver,
// started by the ctest fixture) read back by our own verifier: the server's
// district CA "d1.localhost#5:S" (ECDSA P-256) issues the signer's
// certificate, so ZkPkcs7VerifyAll answers 1 with an empty failure list
// when that CA is an anchor of the verification context, or when the
// district's parameters (served by the same server, the CA after the block)
// name it as the district's trusted certificate; `openssl cms -verify`
// agrees.  (The RSA CA of the server's TLS side is no certificate our code
// reads.)  Trusting nothing, the same message is not verified, and a
// flipped bit in the signature is caught.  A store whose password prompt the user cancels ends
// the signing with ZK_ERROR_PASSWORD_CANCEL before the server is asked.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "certvfy_support.h"
#include "https_keyserver.h"
#include "pkcs7_support.h"
#include "qbr-core/providers/storage/storage_layout.h"
#include "quiblumo/zk_transport_curl.h"
#include "signed_support.h"
#include "symkey_support.h"

namespace signid_verify_loopback_test {
namespace {

using qbr::test::KeyServer;
using Bytes = std::vector<unsigned char>;

constexpr ZkU32 kDsa = 0; // the writer's key kind: DSA, else an ECDSA size

const Bytes kPayload = {'r', 'e', 'a', 'd', ' ', 'b', 'a', 'c', 'k', ' ', 'b', 'y', ' ', 'u', 's'};

class SignIdVerifyLoopback : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.ready()) << "the loopback key server is not running";
        ASSERT_TRUE(qbr::test::opensslAvailable()) << "no openssl command line";
        const std::string trust = server.trustFile();
        ZkHttpsCurlInfo info{nullptr, 5, nullptr, trust.c_str()};
        ASSERT_EQ(ZkCreateTransportCtx(sc.ctx(), ZkTransportImplHttpsCurl, &info, &transport), 0);
        ZkUserPassInfo pair{"user", "password"};
        ASSERT_EQ(ZkSetTransportParam(transport, ZkTransportParamUserPass, &pair), 0);
        ASSERT_EQ(random.status(), 0);
        // The verifier's own transport, which finds the signer's district
        // parameters (params.d1.localhost) on the loopback server.
        const std::string port = ":" + std::to_string(server.port("good"));
        ASSERT_EQ(ZkAddDomainMapping(verifier.ctx(), "params.d1.localhost", ("params.d1.localhost" + port).c_str()), 0);
        ZkHttpsCurlInfo readerInfo{nullptr, 5, nullptr, trust.c_str()};
        ASSERT_EQ(ZkCreateTransportCtx(verifier.ctx(), ZkTransportImplHttpsCurl, &readerInfo, &readerTransport), 0);
        ASSERT_EQ(ZkCreateVerifyFailureList(verifier.ctx(), ZkVerifyFailureListImplBasic, nullptr, &failures), 0);
        ASSERT_EQ(signCa.set(qbr::test::certvfy::pemToDer(qbr::test::readFile(server.signCaFile())), coders, 2), 0);
        // The TLS side's CA is RSA: our certificate code has no RSA key.
        EXPECT_NE(tlsCa.set(qbr::test::certvfy::pemToDer(qbr::test::readFile(server.caFile())), coders, 2), 0);
    }
    void TearDown() override {
        ZkDestroyVerifyFailureList(&failures);
        ZkDestroyTransportCtx(&readerTransport);
        ZkDestroyTransportCtx(&transport);
    }

    void identity(qbr::test::symkey::Identity &id) {
        const std::string name = KeyServer::unique("verified-") + "@d1.localhost";
        const std::string host = "keys.d1.localhost:" + std::to_string(server.port("good"));
        ASSERT_EQ(qbr::test::symkey::makeIdentity(sc.ctx(), id, name, ZK_ID_ALG_AES_CBC, 128, "d1.localhost#5", host),
                  0);
        // Encoded as the key server logs it (cert_id).
        ZkU32 length = 0;
        ASSERT_EQ(ZkEncodeIdentity(id.id, 4, nullptr, nullptr, nullptr, nullptr, 0, &length),
                  ZK_ERROR_BUFFER_TOO_SMALL);
    }

    int sign(const qbr::test::symkey::Identity &id, ZkU32 kind, Bytes &out) {
        ZkU32 size = kind;
        qbr::test::p7::Pkcs7 writer(sc.ctx(), kind == kDsa ? ZkPkcs7ImplWriteSignedDSA : ZkPkcs7ImplWriteSignedECDSA,
                                    kind == kDsa ? nullptr : &size);
        if (writer.status() != 0)
            return writer.status();
        if (int status = ZkSetPkcs7Param(writer, ZkPkcs7ParamSignerId, id.id); status != 0)
            return status;
        if (int status = ZkPkcs7WriteInit(writer, policy.p, storage.s, transport, random); status != 0)
            return status;
        ZkU32 needed = 0;
        int status = ZkPkcs7WriteFinal(writer, random, kPayload.data(), ZkU32(kPayload.size()), nullptr, 0, &needed);
        if (status != ZK_ERROR_BUFFER_TOO_SMALL)
            return status == 0 ? -1 : status;
        out.assign(needed, 0);
        ZkU32 written = 0;
        status = ZkPkcs7WriteFinal(writer, random, kPayload.data(), ZkU32(kPayload.size()), out.data(), needed,
                                   &written);
        out.resize(written);
        return status;
    }

    // Reads message in the verifier's context and verifies its signers
    // through vctx (no policy or store; without a transport the signer's
    // district is not fetched and the anchors are the context's): the
    // status, the answer and the reasons of the failure list.
    int verify(const Bytes &message, ZkCertVerifyCtx *vctx, ZkU32 &all, std::vector<ZkU32> &reasons,
               ZkTransportCtx *through = nullptr) {
        qbr::test::p7::Pkcs7 reader(verifier.ctx(), ZkPkcs7ImplReadSignedData);
        if (reader.status() != 0)
            return reader.status();
        EXPECT_EQ(ZkPkcs7ReadInit(reader), 0);
        const auto read = qbr::test::p7::readPieces(reader, message, {});
        if (read.status != 0)
            return read.status;
        all = 9;
        const int status = ZkPkcs7VerifyAll(reader, nullptr, nullptr, through, vctx, nullptr, failures, &all);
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
        const auto content = qbr::test::signedtest::opensslVerify(
            dir, "cms", message, "-CAfile '" + server.signCaFile() + "' -purpose smimesign");
        return content && *content == kPayload;
    }

    KeyServer &server = KeyServer::get();
    qbr::test::symkey::SymContext sc;
    qbr::test::symkey::Storage storage{sc.ctx()};
    qbr::test::symkey::Policy policy{sc.ctx(), 600, 7200};
    qbr::test::signedtest::Random random{sc.ctx(), false};
    qbr::test::cert::TempDir dir;
    ZkDerCoder coders[2] = {ZkDerCoderECDSAPublicKey, ZkDerCoderDSAPublicKey};
    // The reading side: a context of its own with the default coders.
    qbr::test::p7::P7Context verifier;
    qbr::test::cert::Cert signCa{verifier.ctx(), ZkCertImplMpCtx}, tlsCa{verifier.ctx(), ZkCertImplMpCtx};
    ZkTransportCtx *transport = nullptr, *readerTransport = nullptr;
    ZkVerifyFailureList *failures = nullptr;
};

TEST_F(SignIdVerifyLoopback, OurVerifierAcceptsWhatTheDistrictCaIssued) {
    qbr::test::certvfy::VerifyCtx trustsDistrict(verifier.ctx()), trustsNothing(verifier.ctx());
    ASSERT_EQ(trustsDistrict.status(), 0);
    ASSERT_EQ(trustsNothing.status(), 0);
    ZkCertObject *anchor = signCa;
    ZkCertList anchors{1, &anchor};
    ASSERT_EQ(ZkSetCertVerifyParam(trustsDistrict, ZkCertVerifyParamTrustedCerts, &anchors), 0);

    const std::string districtPath = "\"path\": \"/params/d1.localhost%235.pem\"";
    const std::size_t fetchedBefore = server.requests(districtPath).size();
    for (ZkU32 kind : {kDsa, ZkU32(ZK_ECDSA_P192), ZkU32(ZK_ECDSA_P224), ZkU32(ZK_ECDSA_P256)}) {
        SCOPED_TRACE(kind);
        qbr::test::symkey::Identity id;
        identity(id);
        Bytes message;
        ASSERT_EQ(sign(id, kind, message), 0);
        EXPECT_TRUE(opensslVerifies(message));
        Bytes flipped = message;
        flipped[flipped.size() - 3] ^= 0x01; // inside the last signer's signature

        const struct {
            const char *name;
            const Bytes &message;
            ZkCertVerifyCtx *vctx;
            ZkTransportCtx *through;
            ZkU32 all;
        } cases[] = {
            {"the district CA an anchor", message, trustsDistrict, nullptr, 1},
            {"no anchor", message, trustsNothing, nullptr, 0},
            {"a flipped bit in the signature", flipped, trustsDistrict, nullptr, 0},
            // The district's parameters publish its CA as trusted certificate.
            {"the district's trusted certificate", message, trustsNothing, readerTransport, 1},
            {"a flipped bit, the district's certificate", flipped, trustsNothing, readerTransport, 0},
        };
        for (const auto &c : cases) {
            SCOPED_TRACE(c.name);
            ZkU32 all = 9;
            std::vector<ZkU32> reasons;
            ASSERT_EQ(verify(c.message, c.vctx, all, reasons, c.through), 0);
            EXPECT_EQ(all, c.all);
            if (c.all == 1)
                EXPECT_TRUE(reasons.empty()) << reasons.size() << " reasons, first " << std::hex << reasons.front();
            else
                EXPECT_FALSE(reasons.empty());
        }
        // The openssl side refuses the flipped message too.
        EXPECT_FALSE(opensslVerifies(flipped));
    }
    // The signer's district parameters were asked for at the address its
    // qualified name gives.
    EXPECT_GT(server.requests(districtPath).size(), fetchedBefore);
}

// A store whose password prompt the user cancels: every retrieval answers
// ZK_ERROR_PASSWORD_CANCEL.
int cancelledPrompt(ZkStorageCtx *, ZkTransportCtx *, std::uint32_t, std::uint32_t, void *, void *, std::uint32_t,
                    ZkTime *) {
    return ZK_ERROR_PASSWORD_CANCEL;
}

// The user cancelling the store's password prompt ends the signing with
// that status, and the key server is not asked for a certificate.
TEST_F(SignIdVerifyLoopback, ACancelledPasswordPromptEndsTheSigningUnasked) {
    qbr::test::symkey::Identity id;
    identity(id);
    const CorxRetrieveEntrySlot kept = storage.s->slots.RetrieveEntry;
    storage.s->slots.RetrieveEntry = cancelledPrompt;
    Bytes message;
    EXPECT_EQ(sign(id, ZK_ECDSA_P256, message), ZK_ERROR_PASSWORD_CANCEL);
    storage.s->slots.RetrieveEntry = kept;
    EXPECT_EQ(server.requests("\"cert_id\": \"" + qbr::test::symkey::hex(id.encoding()) + "\"").size(), 0u);
    // With the prompt answered the same identity signs.
    EXPECT_EQ(sign(id, ZK_ECDSA_P256, message), 0);
    EXPECT_EQ(server.requests("\"cert_id\": \"" + qbr::test::symkey::hex(id.encoding()) + "\"").size(), 1u);
}

} // namespace
} // namespace signid_verify_loopback_test
