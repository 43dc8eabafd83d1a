// Tests of the X.500 name record: subjects and issuers of openssl-made
// certificates decode and encode back byte for byte, malformed names are
// refused, the encoder's output rule, and the one-commonName subject against
// an `openssl asn1parse -genconf` encoding.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cert_support.h"
#include "qbr-core/ibe/cert/x500name.h"
#include "support/bytes.h"

namespace {

using namespace qbr::test::cert;
using qbr::test::opensslAvailable;
using qbr::test::toHex;
using qbr::test::p7::P7Context;

Bytes fromHex(const std::string &hex) {
    Bytes out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<unsigned char>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return out;
}

class X500NameTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(CorxCreateX500NameObject(ctx(), &name), 0); }
    void TearDown() override { CorxDestroyX500NameObject(&name); }
    ZkLibCtx *ctx() const { return context.ctx(); }

    // Decodes der and encodes it again.
    int roundTrip(const Bytes &der, Bytes &out) {
        if (int status = CorxDecodeX500Name(name, der.data(), static_cast<ZkU32>(der.size())); status != 0)
            return status;
        ZkU32 length = 0;
        int status = CorxEncodeX500Name(name, nullptr, 0, &length);
        if (status != ZK_ERROR_BUFFER_TOO_SMALL)
            return status == 0 ? -1 : status;
        out.assign(length, 0);
        return CorxEncodeX500Name(name, out.data(), length, &length);
    }

    P7Context context;
    CorxX500NameObject *name = nullptr;
};

TEST_F(X500NameTest, CertificateNamesComeBackByteForByte) {
    if (!opensslAvailable())
        GTEST_SKIP() << "no openssl command";
    TempDir dir;
    Issued ca;
    ASSERT_TRUE(makeKey(dir, KeyKind::P256, "ca"));
    ASSERT_TRUE(makeCert(dir, "ca", "/C=DE/O=Acme Corp/OU=Keys+L=Berlin/CN=Acme CA", "basicConstraints=CA:TRUE\n", ca));
    const char *subjects[] = {
        "/CN=alice@example.com",
        "/C=US/ST=Somewhere/O=Acme+OU=One+OU=Two/CN=bob",
        "/DC=com/DC=example/UID=carol/emailAddress=carol@example.com/CN=carol",
        ("/CN=a name of sixty characters or so, below the upper bound/O=an organisation name of about the same length as the name/"
         "OU=and a unit, so that the whole name takes the long length form"),
    };
    int n = 0;
    for (const char *subject : subjects) {
        SCOPED_TRACE(subject);
        Issued issued;
        const std::string key = "k" + std::to_string(n++);
        ASSERT_TRUE(makeKey(dir, KeyKind::P256, key));
        ASSERT_TRUE(makeCert(dir, key, subject, "keyUsage=digitalSignature\n", issued, &ca));
        Cert cert(ctx());
        ASSERT_EQ(cert.set(issued.certDer), 0);
        const auto *tbs = cert.get()->decoded->innerCert;
        for (const Asn1Encoded *der : {tbs->subject, tbs->issuer}) {
            const Bytes in(der->data, der->data + der->length);
            Bytes out;
            ASSERT_EQ(roundTrip(in, out), 0);
            EXPECT_EQ(toHex(out), toHex(in));
        }
    }
    // The multi-valued RDN stays one RDN of two attributes.
    Cert cert(ctx());
    ASSERT_EQ(cert.set(ca.certDer), 0);
    const Asn1Encoded *subject = cert.get()->decoded->innerCert->subject;
    ASSERT_EQ(CorxDecodeX500Name(name, subject->data, subject->length), 0);
    ASSERT_EQ(name->rdnCount, 4u);
    EXPECT_EQ(name->rdns[2].attributeCount, 2u);
    EXPECT_EQ(name->rdns[3].attributes[0].value[0], 0x0C); // UTF8String kept with its tag
}

TEST_F(X500NameTest, MalformedNamesAreRefused) {
    // 30 L { 31 L { 30 L { 06 03 55 04 03, 0C 01 'x' } } }
    const std::string good = "300c310a30080603550403" "0c0178";
    const struct {
        const char *name;
        std::string hex;
        int expect;
    } cases[] = {
        {"good", good, 0},
        {"two RDNs", "3018310a300806035504030c0178310a3008060355040a0c0179", 0},
        {"indefinite outer", "3080310a300806035504030c01780000", ZK_ERROR_INVALID_ENCODING},
        {"indefinite value", "3010310e300c06035504030c80780000", ZK_ERROR_INVALID_ENCODING},
        {"RDN past the name", "300c310b300806035504030c0178", ZK_ERROR_INVALID_ENCODING},
        {"attribute past the RDN", "300c310a300906035504030c0178", ZK_ERROR_INVALID_ENCODING},
        {"value past the attribute", "300c310a300806035504030c0278", ZK_ERROR_INVALID_ENCODING},
        {"type not an OID", "300c310a30080403550403" "0c0178", ZK_ERROR_INVALID_ENCODING},
        {"attribute without value", "3009310730050603550403", ZK_ERROR_INVALID_ENCODING},
        {"bytes after the name", good + "00", ZK_ERROR_INVALID_ENCODING},
        {"name shorter than stated", "300d310a300806035504030c0178", ZK_ERROR_INVALID_ENCODING},
        {"empty name", "3000", ZK_ERROR_INVALID_ENCODING},
        {"five length octets", "30850000000000", ZK_ERROR_INVALID_ENCODING},
        {"nothing", "", ZK_ERROR_INVALID_ENCODING},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes der = fromHex(c.hex);
        Bytes out;
        const int status = roundTrip(der, out);
        EXPECT_EQ(status, c.expect);
        if (status == 0)
            EXPECT_EQ(toHex(out), c.hex);
        else
            EXPECT_EQ(name->rdnCount, 0u); // nothing half-made
    }
}

TEST_F(X500NameTest, EncoderOutputRuleAndEmptyParts) {
    ZkU32 length = 0;
    EXPECT_EQ(CorxEncodeX500Name(name, nullptr, 0, &length), ZK_ERROR_INVALID_INPUT);
    ASSERT_EQ(CorxAddAttributeToX500Name(name, 0, CorxAttributeTypeCommonName, "alice"), 0);
    ASSERT_EQ(CorxAddAttributeToX500Name(name, 0, CorxAttributeTypeCommonName, "bob"), 0);
    ASSERT_EQ(CorxAddAttributeToX500Name(name, 1, CorxAttributeTypeCommonName, "carol"), 0);
    EXPECT_EQ(name->rdnCount, 2u);
    EXPECT_EQ(name->rdns[0].attributeCount, 2u);
    EXPECT_EQ(CorxEncodeX500Name(name, nullptr, 0, &length), ZK_ERROR_BUFFER_TOO_SMALL);
    const std::string expected = "302c"
                                 "311a300c06035504031405616c696365300a0603550403140362" "6f62"
                                 "310e300c0603550403140563" "61726f6c";
    EXPECT_EQ(length, expected.size() / 2);
    Bytes out(length, 0xEE);
    EXPECT_EQ(CorxEncodeX500Name(name, out.data(), length - 1, &length), ZK_ERROR_BUFFER_TOO_SMALL);
    EXPECT_EQ(out, Bytes(length, 0xEE));
    ASSERT_EQ(CorxEncodeX500Name(name, out.data(), length, &length), 0);
    EXPECT_EQ(toHex(out), expected);
    EXPECT_EQ(CorxAddAttributeToX500Name(name, 0, CorxAttributeTypeCommonName, nullptr), ZK_ERROR_INVALID_INPUT);
    EXPECT_EQ(name->rdns[1].attributeCount, 1u); // the failed addition left nothing
    CorxX500Attribute attribute{};
    EXPECT_EQ(CorxAttributeTypeCommonName(&attribute, "x", 705, ctx()), ZK_ERROR_INVALID_TYPE);
    CorxClearX500NameObject(ctx(), name);
    EXPECT_EQ(name->rdnCount, 0u);
}

TEST_F(X500NameTest, SubjectNameEqualsTheGenconfEncoding) {
    if (!opensslAvailable())
        GTEST_SKIP() << "no openssl command";
    const char *names[] = {"alice@example.com", "x",
                           ("a common name of more than one hundred and twenty-seven characters, so that the "
                            "T61String takes the long length form as well")};
    for (const char *cn : names) {
        SCOPED_TRACE(cn);
        const std::string conf = std::string("asn1=SEQUENCE:name\n[name]\nrdn=SET:rdn\n[rdn]\nattr=SEQUENCE:attr\n"
                                             "[attr]\ntype=OID:commonName\nvalue=T61STRING:") +
                                 cn + "\n";
        qbr::test::TempFile file;
        ASSERT_TRUE(qbr::test::writeFile(file.path(), Bytes(conf.begin(), conf.end())));
        int status = 0;
        qbr::test::TempFile out;
        qbr::test::runCommand("openssl asn1parse -genconf '" + file.path() + "' -noout -out '" + out.path() + "'",
                              status);
        ASSERT_EQ(status, 0);
        const Bytes expected = qbr::test::readFile(out.path());
        ZkItem item{reinterpret_cast<unsigned char *>(const_cast<char *>(cn)), static_cast<ZkU32>(std::strlen(cn))};
        std::uint8_t *der = nullptr;
        ZkU32 length = 0;
        ASSERT_EQ(BuildSubjectNameAlloc(ctx(), &item, &der, &length), 0);
        EXPECT_EQ(toHex(der, length), toHex(expected));
        void *block = der;
        ZkFree(ctx(), &block);
    }
}

} // namespace
