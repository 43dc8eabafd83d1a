// The district of a certificate's signer (CorxDistrictObjectFromCert):
// certificates made by `openssl x509 -req` carrying the identity extension
// (the Base64 of an identity encoded here), whose district's parameters
// come from the loopback key server (tests/keyserver, started by the ctest
// fixture).  The info points at the names inside the certificate and the
// district; a certificate without the extension, a district the server
// does not know and an object that is no certificate fail.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cert_support.h"
#include "https_keyserver.h"
#include "identity_fixture.h"
#include "qbr-core/ibe/cert/x509der.h"
#include "qbr-core/ibe/district/district_from_cert.h"
#include "quiblumo/zk_transport_curl.h"

namespace {

using qbr::test::KeyServer;
using qbr::test::cert::TempDir;
using Bytes = std::vector<unsigned char>;

std::string base64(const Bytes &bytes) {
    static const char table[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const unsigned v = bytes[i] << 16 | (i + 1 < bytes.size() ? bytes[i + 1] << 8 : 0) |
                           (i + 2 < bytes.size() ? bytes[i + 2] : 0);
        out += table[v >> 18 & 63];
        out += table[v >> 12 & 63];
        out += i + 1 < bytes.size() ? table[v >> 6 & 63] : '=';
        out += i + 2 < bytes.size() ? table[v & 63] : '=';
    }
    return out;
}

class DistrictFromCert : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.ready()) << "the loopback key server is not running";
        ASSERT_TRUE(qbr::test::opensslAvailable()) << "no openssl command line";
        const std::string port = ":" + std::to_string(server.port("good"));
        ASSERT_EQ(ZkAddDomainMapping(ic.ctx(), "params.d1.localhost", ("params.d1.localhost" + port).c_str()), 0);
        ZkHttpsCurlInfo info{nullptr, 5, nullptr, trust.c_str()};
        ASSERT_EQ(ZkCreateTransportCtx(ic.ctx(), ZkTransportImplHttpsCurl, &info, &transport), 0);
        ASSERT_TRUE(qbr::test::cert::openssl(dir, "genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out ca.key"));
        ASSERT_TRUE(qbr::test::cert::openssl(
            dir, "req -x509 -new -config /dev/null -key ca.key -subj '/CN=d1.localhost#9:S' -days 30 -out ca.pem"));
        ASSERT_TRUE(qbr::test::cert::openssl(dir, "genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out l.key"));
    }
    void TearDown() override { ZkDestroyTransportCtx(&transport); }

    // A certificate for subject, issued by the CA, with the identity
    // extension holding the encoding of an e-mail identity (address, in
    // district) unless address is empty.
    Bytes certificate(const std::string &subject, const std::string &address, const char *district) {
        std::string extensions = "keyUsage=digitalSignature\n";
        if (!address.empty()) {
            qbr::test::IdentityHandle id;
            EXPECT_EQ(ic.email(id, address.c_str(), qbr::test::timeOf("20261215101500"), district), 0);
            Bytes encoding;
            EXPECT_EQ(qbr::test::encodeIdentity(id.id, ZK_ID_VERSION_DEFAULT | ZK_ID_FLAG_NO_PARAMS, encoding), 0);
            extensions += "1.3.6.1.4.1.3131.3.1=ASN1:PRINTABLESTRING:" + base64(encoding) + "\n";
        }
        EXPECT_TRUE(qbr::test::writeFile(dir.file("l.ext"), Bytes(extensions.begin(), extensions.end())));
        EXPECT_TRUE(qbr::test::cert::openssl(dir, "req -new -config /dev/null -key l.key -subj '" + subject +
                                                       "' -out l.csr"));
        EXPECT_TRUE(qbr::test::cert::openssl(dir, "x509 -req -in l.csr -CA ca.pem -CAkey ca.key -set_serial 7 "
                                                  "-days 30 -extfile l.ext -outform DER -out l.der"));
        return qbr::test::readFile(dir.file("l.der"));
    }

    qbr::test::IdentityContext ic;
    ZkDerCoder coders[2] = {ZkDerCoderECDSAPublicKey, ZkDerCoderDSAPublicKey};
    std::vector<ZkIdentitySchemaDecode> decoders = qbr::test::bothDecoders();
    KeyServer &server = KeyServer::get();
    const std::string trust = server.trustFile();
    TempDir dir;
    ZkTransportCtx *transport = nullptr;
};

std::string text(const char *data, std::uint32_t length) { return data == nullptr ? "(none)" : std::string(data, length); }

// The loopback server's parameters of d1.localhost#9 are test values that
// the BF parameter check refuses, so the district is left unavailable
// (ZK_VFY_FAIL_REASON_DIST_UNAVAILABLE) after its parameters were asked
// for at the address its name gives; the names are found all the same.
TEST_F(DistrictFromCert, TheSignersDistrictAndItsNames) {
    const Bytes der = certificate("/CN=alice@d1.localhost/O=Acme", "alice@d1.localhost", "d1.localhost#9");
    qbr::test::cert::Cert cert(ic.ctx(), ZkCertImplMpCtx);
    ASSERT_EQ(cert.set(der, coders, 2), 0);
    ZkCertIdentityInfo info{};
    ZkDistrictObject *district = nullptr;
    const std::size_t before = server.requests("\"path\": \"/params/d1.localhost%239.pem\"").size();
    EXPECT_EQ(CorxDistrictObjectFromCert(ic.ctx(), reinterpret_cast<ZkObject *>(cert.get()), nullptr, nullptr,
                                         reinterpret_cast<ZkObject *>(transport), decoders.data(),
                                         ZkU32(decoders.size()), &info, &district),
              ZK_ERROR_INVALID_ASSOCIATED_INFO);
    EXPECT_EQ(district, nullptr);
    EXPECT_EQ(server.requests("\"path\": \"/params/d1.localhost%239.pem\"").size(), before + 1);
    EXPECT_EQ(text(info.subjectCommonName, info.subjectCommonNameLength), "alice@d1.localhost");
    EXPECT_EQ(text(info.subjectDomain, info.subjectDomainLength), "d1.localhost");
    EXPECT_EQ(text(info.encodedCommonName, info.encodedCommonNameLength), "alice@d1.localhost");
    EXPECT_EQ(text(info.issuerCommonName, info.issuerCommonNameLength), "d1.localhost#9:S");
    EXPECT_EQ(info.state, ZkU32(ZK_VFY_FAIL_REASON_DIST_UNAVAILABLE));
    EXPECT_EQ(info.qualifiedName, nullptr);
    // The names point into the certificate.
    const ZkCertObject *c = cert.get();
    EXPECT_GE(reinterpret_cast<const std::uint8_t *>(info.encodedCommonName), c->encodedId);
    EXPECT_LE(reinterpret_cast<const std::uint8_t *>(info.encodedCommonName) + info.encodedCommonNameLength,
              c->encodedId + c->encodedIdLength);
}

TEST_F(DistrictFromCert, Refusals) {
    const Bytes withoutId = certificate("/CN=alice@d1.localhost", "", nullptr);
    const Bytes unknownDistrict = certificate("/CN=bob@d1.localhost", "bob@d1.localhost", "d1.localhost#8");
    const struct {
        const char *name;
        const Bytes &der;
        int status;
        std::uint32_t state;
    } cases[] = {
        {"no identity extension", withoutId, ZK_ERROR_UNKNOWN_DISTRICT, 0},
        // The server has no parameters of d1.localhost#8: the district is
        // left unavailable.
        {"a district without parameters", unknownDistrict, -1, ZK_VFY_FAIL_REASON_DIST_UNAVAILABLE},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        qbr::test::cert::Cert cert(ic.ctx(), ZkCertImplMpCtx);
        ASSERT_EQ(cert.set(c.der, coders, 2), 0);
        ZkCertIdentityInfo info{};
        ZkDistrictObject *district = nullptr;
        const int status =
            CorxDistrictObjectFromCert(ic.ctx(), reinterpret_cast<ZkObject *>(cert.get()), nullptr, nullptr,
                                       reinterpret_cast<ZkObject *>(transport), decoders.data(),
                                       ZkU32(decoders.size()), &info, &district);
        if (c.status >= 0)
            EXPECT_EQ(status, c.status);
        else
            EXPECT_NE(status, 0);
        EXPECT_EQ(district, nullptr);
        EXPECT_EQ(info.state, c.state);
        EXPECT_EQ(info.qualifiedName, nullptr);
    }
    ZkCertIdentityInfo info{};
    ZkDistrictObject *district = nullptr;
    EXPECT_EQ(CorxDistrictObjectFromCert(ic.ctx(), reinterpret_cast<ZkObject *>(transport), nullptr, nullptr, nullptr,
                                         nullptr, 0, &info, &district),
              ZK_ERROR_INVALID_CERT_OBJ);
    EXPECT_EQ(district, nullptr);
    // Neither decoders given nor a list in the library context.
    qbr::test::cert::Cert cert(ic.ctx(), ZkCertImplMpCtx);
    ASSERT_EQ(cert.set(unknownDistrict, coders, 2), 0);
    EXPECT_EQ(CorxDistrictObjectFromCert(ic.ctx(), reinterpret_cast<ZkObject *>(cert.get()), nullptr, nullptr,
                                         reinterpret_cast<ZkObject *>(transport), nullptr, 0, &info, &district),
              ZK_ERROR_NO_SCHEMA_DECODERS);
    EXPECT_EQ(district, nullptr);
}

} // namespace
