// Signing certificates of the local test transport: for a PKCS#10 request of
// a DSA, P-192, P-224 or P-256 key (keys made by the openssl command line)
// the transport issues a certificate that `openssl verify` accepts under the
// file's authority (item 28), whose subject, validity, extensions and key
// `openssl x509` reads as they are meant, and which the library pairs with
// the private key; the refusals of the certificate step; a key and a
// certificate in one call; the signer's key and certificate of a PKCS#7
// signer obtained end to end through the transport.
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <algorithm>
#include <ctime>
#include <string>

#include "cert_support.h"
#include "localtest_support.h"
#include "qbr-core/crypto/object/keyobj.h"
#include "qbr-core/ibe/cert/p10request.h"
#include "qbr-core/ibe/cert/x509der.h"
#include "qbr-core/ibe/identity/identity.h"
#include "qbr-core/ibe/localtest/localtest_transport.h"
#include "qbr-core/ibe/pkcs7/p7getkeys.h"
#include "qbr-core/providers/transport/localtest/ksinfo.h"
#include "qbr-core/providers/transport/transport_layout.h"
#include "quiblumo/zk_p10.h"

namespace localtest_cert_test {
namespace {

using qbr::test::localtest::Bytes;
using qbr::test::localtest::generatedDir;
using qbr::test::localtest::LocalContext;
using qbr::test::localtest::Transport;
namespace cert = qbr::test::cert;

// The identity's time (the start of its period) as POSIX seconds, and in
// the form `openssl x509 -text` prints.
long long secondsOf(const ZkTime &t) {
    std::tm broken{};
    broken.tm_year = t.year - 1900;
    broken.tm_mon = t.month - 1;
    broken.tm_mday = t.day;
    broken.tm_hour = t.hour;
    broken.tm_min = t.minute;
    broken.tm_sec = t.second;
    return static_cast<long long>(timegm(&broken));
}
std::string printed(long long seconds) {
    const std::time_t at = static_cast<std::time_t>(seconds);
    std::tm broken{};
    gmtime_r(&at, &broken);
    char text[40];
    std::strftime(text, sizeof text, "%b %e %H:%M:%S %Y GMT", &broken);
    return text;
}

std::string run(const cert::TempDir &dir, const std::string &arguments) {
    int status = 0;
    return qbr::test::runCommand("cd '" + dir.path() + "' && openssl " + arguments + " 2>&1", status);
}

class LocalTestCert : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(qbr::test::opensslAvailable());
        ASSERT_FALSE(generatedDir().empty()) << "tools/make-ksinfo failed";
        ASSERT_EQ(transport.status, 0);
        ASSERT_EQ(ZkCreateRandomObject(ctx(), ZkRandomImplAutoSeed, nullptr, &random), 0);
        ASSERT_EQ(ZkCreateIdentityObject(ctx(), ZkIdentityImplBasic, nullptr, &identity), 0);
        // Now: the authority's certificate is valid from when the generator
        // ran, and the identity's period started at most a week ago.
        const std::time_t now = std::time(nullptr);
        std::tm broken{};
        gmtime_r(&now, &broken);
        ZkEmailInfo mail{"Alice@localtest.qro", ZkTime{broken.tm_year + 1900, broken.tm_mon + 1, broken.tm_mday,
                                                        broken.tm_hour, broken.tm_min, broken.tm_sec}};
        ASSERT_EQ(ZkSetIdentityParam(identity, ZkIdentityParam822Email, &mail), 0);
        ZkU32 length = 0;
        ASSERT_EQ(ZkEncodeIdentity(identity, ZK_ID_VERSION_DEFAULT | ZK_ID_FLAG_LOCAL_DOMAIN, nullptr, nullptr,
                                   transport.t, nullptr, 0, &length),
                  ZK_ERROR_BUFFER_TOO_SMALL);
        // The authority's certificate, as the file holds it.
        const auto *record = static_cast<const ZkLocalTestCtx *>(transport.t->providerCtx);
        const ZkItem &ca = record->items[qbr::localtest::kItemCaCert];
        ASSERT_TRUE(qbr::test::writeFile(dir.file("ca.der"), Bytes(ca.data, ca.data + ca.len)));
        ASSERT_TRUE(cert::openssl(dir, "x509 -inform DER -in ca.der -out ca.pem"));
    }
    void TearDown() override {
        ZkDestroyIdentityObject(&identity);
        ZkDestroyRandomObject(&random);
    }
    ZkLibCtx *ctx() const { return local.ctx(); }

    // A key pair made by openssl, loaded into the two key objects, and the
    // request of the identity for it.
    void request(cert::KeyKind kind, cert::Key &privateKey, cert::Key &publicKey, ZkCertRequestObject *out) {
        ASSERT_TRUE(cert::makeKey(dir, kind, "k"));
        ASSERT_TRUE(cert::openssl(dir, "pkey -in k.key -pubout -outform DER -out k.pub"));
        ASSERT_TRUE(cert::openssl(dir, "pkey -in k.key -pubout -out k.pub.pem"));
        ASSERT_TRUE(cert::openssl(dir, "pkcs8 -topk8 -nocrypt -in k.key -outform DER -out k.p8"));
        const int loaded = kind == cert::KeyKind::Dsa1024 ? privateKey.load(qbr::test::readFile(dir.file("k.p8")))
                                                          : privateKey.loadEcPrivate(dir, "k", kind);
        ASSERT_EQ(loaded, 0);
        ASSERT_EQ(publicKey.load(qbr::test::readFile(dir.file("k.pub"))), 0);
        const ZkCertRequestType type =
            kind == cert::KeyKind::Dsa1024 ? ZkCertRequestTypeP10DSA : ZkCertRequestTypeP10ECDSA;
        ASSERT_EQ(ZkGenerateCertRequest(identity, publicKey, privateKey, type, random, out), 0);
    }

    LocalContext local;
    Transport transport{local.ctx(), generatedDir()};
    ZkRandomObject *random = nullptr;
    ZkIdentityObject *identity = nullptr;
    cert::TempDir dir;
};

struct RequestObject {
    ZkCertRequestObject *r = nullptr;
    explicit RequestObject(ZkLibCtx *ctx) { ZkCreateCertRequestObject(ctx, ZkCertRequestImplMpCtx, nullptr, &r); }
    ~RequestObject() { ZkDestroyCertRequestObject(&r); }
};

TEST_F(LocalTestCert, IssuedCertificatesVerifyUnderTheAuthority) {
    const cert::KeyKind kinds[] = {cert::KeyKind::Dsa1024, cert::KeyKind::P192, cert::KeyKind::P224,
                                   cert::KeyKind::P256};
    // An unrelated authority, and the authority's subject, once for every kind.
    ASSERT_TRUE(cert::openssl(dir, "req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes "
                                   "-keyout other.key -subj '/CN=another authority' -out other.pem"));
    const std::string caIssuer = run(dir, "x509 -in ca.pem -noout -subject").replace(0, 7, "issuer");
    for (cert::KeyKind kind : kinds) {
        SCOPED_TRACE(cert::kindName(kind));
        cert::Key privateKey(ctx()), publicKey(ctx());
        RequestObject req(ctx());
        ASSERT_NE(req.r, nullptr);
        request(kind, privateKey, publicKey, req.r);
        if (HasFatalFailure())
            return;
        cert::Cert issued(ctx(), ZkCertImplMpCtx);
        ASSERT_EQ(issued.status(), 0);
        ASSERT_EQ(LocalTestDownloadKeyAndCert(transport.t, identity, nullptr, nullptr,
                                              reinterpret_cast<ZkObject *>(req.r), issued, nullptr, 0),
                  0);
        const ZkItem &der = issued.get()->der;
        ASSERT_NE(der.len, 0u);
        ASSERT_TRUE(qbr::test::writeFile(dir.file("issued.der"), Bytes(der.data, der.data + der.len)));
        ASSERT_TRUE(cert::openssl(dir, "x509 -inform DER -in issued.der -out issued.pem"));

        // openssl accepts it under the authority inside its validity (from the
        // identity's time, the start of its period, for seven days), and not
        // after it nor under another authority.
        const long long from = secondsOf(identity->record->identityTime);
        const std::string at = " -attime " + std::to_string(static_cast<long long>(std::time(nullptr)) + 60) + " ";
        EXPECT_NE(run(dir, "verify" + at + "-CAfile ca.pem issued.pem").find("issued.pem: OK"), std::string::npos)
            << run(dir, "verify" + at + "-CAfile ca.pem issued.pem");
        EXPECT_NE(run(dir, "verify -attime " + std::to_string(from + 7 * 86400 + 1) + " -CAfile ca.pem issued.pem")
                      .find("certificate has expired"),
                  std::string::npos);
        EXPECT_EQ(run(dir, "verify" + at + "-CAfile other.pem issued.pem").find("issued.pem: OK"), std::string::npos);

        // What it says.
        const std::string text = run(dir, "x509 -in issued.pem -noout -text -nameopt utf8");
        EXPECT_NE(text.find("Version: 3"), std::string::npos) << text;
        EXPECT_NE(text.find("Subject: CN=alice@localtest.qro\n"), std::string::npos) << text;
        EXPECT_NE(text.find("Not Before: " + printed(from) + "\n"), std::string::npos) << text;
        EXPECT_NE(text.find("Not After : " + printed(from + 7 * 86400) + "\n"), std::string::npos) << text;
        EXPECT_NE(text.find("X509v3 Key Usage: critical\n                Digital Signature\n"), std::string::npos)
            << text;
        EXPECT_NE(text.find("Signature Algorithm: ecdsa-with-SHA1"), std::string::npos) << text;
        EXPECT_EQ(run(dir, "x509 -in issued.pem -noout -issuer"), caIssuer);
        // The request's key, nothing else.
        EXPECT_EQ(run(dir, "x509 -in issued.pem -noout -pubkey"), run(dir, "pkey -pubin -in k.pub.pem"));
        // {arc}.3.1, not critical: OCTET STRING { UTF8String Base64(identity DER) }.
        const ZkItem &encoding = identity->encoding;
        std::string base64(4 * ((encoding.len + 2) / 3) + 1, '\0');
        base64.resize(EVP_EncodeBlock(reinterpret_cast<unsigned char *>(&base64[0]), encoding.data,
                                      static_cast<int>(encoding.len)));
        ASSERT_LT(base64.size(), 0x80u);
        Bytes extension = {0x06, 0x09, 0x2B, 0x06, 0x01, 0x04, 0x01, 0x98, 0x3B, 0x03, 0x01,
                           0x04, static_cast<unsigned char>(base64.size() + 2), 0x0C,
                           static_cast<unsigned char>(base64.size())};
        extension.insert(extension.end(), base64.begin(), base64.end());
        EXPECT_NE(std::search(der.data, der.data + der.len, extension.begin(), extension.end()), der.data + der.len)
            << "no identity extension";
        // The library takes it as the certificate of the private key.
        EXPECT_EQ(ZkSetKeyParam(privateKey, ZkKeyParamPartnerCert, issued.get()), 0);
    }
}

// The refusals of the certificate step; nothing is set into the object.
TEST_F(LocalTestCert, Refusals) {
    cert::Key privateKey(ctx()), publicKey(ctx());
    RequestObject req(ctx());
    ASSERT_NE(req.r, nullptr);
    request(cert::KeyKind::P256, privateKey, publicKey, req.r);
    if (HasFatalFailure())
        return;
    cert::Cert issued(ctx(), ZkCertImplMpCtx);
    ASSERT_EQ(issued.status(), 0);
    auto *asked = reinterpret_cast<ZkObject *>(req.r);
    const struct {
        const char *what;
        ZkObject *request;
        ZkCertObject *cert;
        int status;
    } cases[] = {
        {"a request without a certificate object", asked, nullptr, ZK_ERROR_INVALID_PROVIDER_USE},
        {"a certificate object without a request", nullptr, issued, ZK_ERROR_INVALID_PROVIDER_USE},
        {"a key object as the request", reinterpret_cast<ZkObject *>(static_cast<ZkKeyObject *>(publicKey)),
         issued, ZK_ERROR_INVALID_CERT_REQ_OBJ},
        {"a request object as the certificate", asked, reinterpret_cast<ZkCertObject *>(req.r),
         ZK_ERROR_INVALID_CERT_OBJ},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(LocalTestDownloadKeyAndCert(transport.t, identity, nullptr, nullptr, c.request, c.cert, nullptr, 0),
                  c.status);
        EXPECT_EQ(issued.get()->der.len, 0u);
    }

    // A request whose signature does not verify: one bit of the identity
    // text inside the CertificationRequestInfo.
    void *item = nullptr;
    ASSERT_EQ(ZkGetCertRequestParam(req.r, ZkCertRequestParamP10DerData, &item), 0);
    const auto *derItem = static_cast<const ZkItem *>(item);
    Bytes flipped(derItem->data, derItem->data + derItem->len);
    const std::string name = "alice@localtest.qro";
    auto at = std::search(flipped.begin(), flipped.end(), name.begin(), name.end());
    ASSERT_NE(at, flipped.end());
    at[0] ^= 0x01;
    RequestObject changed(ctx());
    ZkDerCoder coders[] = {ZkDerCoderDSAPublicKey, ZkDerCoderECDSAPublicKey};
    ZkCertDerInfo info{coders, 2, flipped.data(), static_cast<ZkU32>(flipped.size())};
    ASSERT_EQ(ZkSetCertRequestParam(changed.r, ZkCertRequestParamP10Der, &info), 0);
    EXPECT_EQ(LocalTestDownloadKeyAndCert(transport.t, identity, nullptr, nullptr,
                                          reinterpret_cast<ZkObject *>(changed.r), issued, nullptr, 0),
              ZK_ERROR_CERT_REQUEST);
    EXPECT_EQ(issued.get()->der.len, 0u);
}

// One call: the certificate of the request and the identity's BF key.
TEST_F(LocalTestCert, KeyAndCertificateInOneCall) {
    cert::Key privateKey(ctx()), publicKey(ctx());
    RequestObject req(ctx());
    ASSERT_NE(req.r, nullptr);
    request(cert::KeyKind::P224, privateKey, publicKey, req.r);
    if (HasFatalFailure())
        return;
    cert::Cert issued(ctx(), ZkCertImplMpCtx);
    cert::Key ibeKey(ctx());
    ASSERT_EQ(LocalTestDownloadKeyAndCert(transport.t, identity, nullptr, nullptr, reinterpret_cast<ZkObject *>(req.r),
                                          issued, ibeKey, 0),
              0);
    EXPECT_EQ(static_cast<ZkKeyObject *>(ibeKey)->typeWord & ZK_KEY_KIND_MASK, ZK_KEY_KIND_BF);
    EXPECT_EQ(ZkSetKeyParam(privateKey, ZkKeyParamPartnerCert, issued.get()), 0);
}

// A PKCS#7 signer named by its identity gets a new P-256 key certified
// through the transport.
TEST_F(LocalTestCert, SignerKeyAndCertificateThroughTheTransport) {
    ZkCertObject *issued = nullptr;
    ZkKeyObject *signingKey = nullptr;
    ASSERT_EQ(CorxP7GetKeysAndCert(nullptr, identity, ZK_ECDSA_P256, random, nullptr, nullptr, transport.t, &issued,
                                   &signingKey),
              0);
    ASSERT_NE(issued, nullptr);
    const ZkItem &der = issued->der;
    ASSERT_TRUE(qbr::test::writeFile(dir.file("signer.der"), Bytes(der.data, der.data + der.len)));
    ASSERT_TRUE(cert::openssl(dir, "x509 -inform DER -in signer.der -out signer.pem"));
    const std::string at = " -attime " + std::to_string(static_cast<long long>(std::time(nullptr)) + 60) + " ";
    EXPECT_NE(run(dir, "verify" + at + "-CAfile ca.pem signer.pem").find("signer.pem: OK"), std::string::npos)
        << run(dir, "verify" + at + "-CAfile ca.pem signer.pem");
    ZkDestroyKeyObject(&signingKey);
    ZkDestroyCertObject(&issued);
}

} // namespace
} // namespace localtest_cert_test
