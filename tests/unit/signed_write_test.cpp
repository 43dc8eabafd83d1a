// Tests of the SignedData writer: messages of every signer kind checked by
// `openssl cms -verify` and `openssl smime -verify` and as long as
// ZkGetTotalOutputLen64 said; streamed writes equal to one-shot under a
// fixed clock and a fixed-seed random object; the authenticated attributes
// against an independent layout for 2049 and 2050; several signers, extra
// certificates, and the refusals of the parameters and of WriteInit.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "signed_support.h"
#include "support/bytes.h"
#include "support/fixture_sample.h"

namespace {

using namespace qbr::test::signedtest;
using qbr::test::opensslAvailable;
using qbr::test::toHex;
using qbr::test::p7::P7Context;

// `openssl <tool> -verify` of each message (without a chain check), all in
// one shell run: an openssl process a message, but not a shell and a pipe
// each.  The content of each message that verified; none for one that did
// not.
std::vector<std::optional<Bytes>> verifyEachWithOpenssl(const TempDir &dir, const std::string &tool,
                                                        const std::vector<Bytes> &messages) {
    static int run = 0;
    const std::string prefix = "each" + std::to_string(++run) + "_";
    std::vector<std::optional<Bytes>> verified(messages.size());
    std::string script;
    for (std::size_t i = 0; i < messages.size(); ++i) {
        const std::string name = prefix + std::to_string(i);
        if (!qbr::test::writeFile(dir.file(name + ".der"), messages[i]))
            return verified;
        script += "openssl " + tool + " -verify -inform DER -binary -noverify -in " + name + ".der -out " + name +
                  ".out >/dev/null 2>&1 && echo ok >" + name + ".ok; ";
    }
    if (script.empty())
        return verified;
    int status = 0;
    qbr::test::runCommand("cd '" + dir.path() + "' && { " + script + "}", status);
    for (std::size_t i = 0; i < messages.size(); ++i) {
        const std::string name = prefix + std::to_string(i);
        if (!qbr::test::readFile(dir.file(name + ".ok")).empty())
            verified[i] = qbr::test::readFile(dir.file(name + ".out"));
    }
    return verified;
}

class SignedWriteTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!opensslAvailable())
            GTEST_SKIP() << "no openssl command";
        ASSERT_EQ(random.status(), 0);
        ASSERT_EQ(ZkSetLibCtxParam(ctx(), ZkLibCtxParamRandomObj, static_cast<ZkRandomObject *>(random)), 0);
    }
    void TearDown() override { ZkSetLibCtxParam(ctx(), ZkLibCtxParamRandomObj, nullptr); }
    ZkLibCtx *ctx() const { return context.ctx(); }

    Bytes payload(std::size_t n, unsigned seed) {
        std::mt19937 rng(seed);
        return qbr::test::randomBytes(rng, n);
    }

    P7Context context;
    Random random{context.ctx(), false};
    TempDir dir;
};

TEST_F(SignedWriteTest, EveryKindVerifiesWithOpenssl) {
    const KeyKind kinds[] = {KeyKind::P192, KeyKind::P224, KeyKind::P256, KeyKind::Dsa1024};
    for (KeyKind kind : kinds) {
        SCOPED_TRACE(kindName(kind));
        Signer signer;
        ASSERT_TRUE(signer.make(ctx(), dir, kind, "s"));
        // Under sanitizers every fifth message runs.
        qbr::test::FixtureSample sample(5);
        std::vector<int> numbers;
        std::vector<Bytes> contents, messages, everyTenth;
        for (int m = 0; m < 100; ++m) {
            if (!sample.take())
                continue;
            const Bytes content = payload(1 + (m * 37) % 700, static_cast<unsigned>(m));
            Bytes message;
            std::uint64_t predicted = 0;
            ASSERT_EQ(writeSigned(ctx(), writerImplFor(kind), {&signer}, content, {64}, message, nullptr, {},
                                  &predicted),
                      0);
            EXPECT_EQ(message.size(), predicted);
            numbers.push_back(m);
            contents.push_back(content);
            messages.push_back(message);
            if (m % 10 == 0)
                everyTenth.push_back(message);
        }
        const auto viaCms = verifyEachWithOpenssl(dir, "cms", messages);
        const auto viaSmime = verifyEachWithOpenssl(dir, "smime", everyTenth);
        for (std::size_t i = 0, tenth = 0; i < messages.size(); ++i) {
            const int m = numbers[i];
            ASSERT_TRUE(viaCms[i].has_value()) << "message " << m;
            EXPECT_EQ(*viaCms[i], contents[i]);
            if (m % 10 == 0) {
                ASSERT_TRUE(viaSmime[tenth].has_value()) << "message " << m;
                EXPECT_EQ(*viaSmime[tenth], contents[i]);
                ++tenth;
            }
        }
        // The signer's certificate as trust anchor.
        Bytes message;
        const Bytes content = payload(100, 1);
        ASSERT_EQ(writeSigned(ctx(), writerImplFor(kind), {&signer}, content, {}, message), 0);
        auto anchored = opensslVerify(dir, "cms", message, "-CAfile s.pem -purpose any");
        ASSERT_TRUE(anchored.has_value());
        EXPECT_EQ(*anchored, content);
        // A changed content octet breaks the message digest.
        Bytes changed = message;
        const auto at = std::search(changed.begin(), changed.end(), content.begin(), content.end());
        ASSERT_NE(at, changed.end());
        at[50] ^= 1;
        EXPECT_FALSE(opensslVerify(dir, "cms", changed).has_value());
    }
}

TEST_F(SignedWriteTest, SeveralSignersAndExtraCertificates) {
    Signer a, b, c;
    ASSERT_TRUE(a.make(ctx(), dir, KeyKind::P256, "a", "/CN=a@example.com"));
    ASSERT_TRUE(b.make(ctx(), dir, KeyKind::P256, "b", "/CN=b@example.com"));
    ASSERT_TRUE(c.make(ctx(), dir, KeyKind::P224, "c", "/CN=c@example.com"));
    const Bytes content = payload(3000, 9);
    Bytes message;
    ASSERT_EQ(writeSigned(ctx(), ZkPkcs7ImplWriteSignedECDSA, {&a, &b, &a}, content, {1000}, message, nullptr, {&c}),
              0);
    auto verified = opensslVerify(dir, "cms", message);
    ASSERT_TRUE(verified.has_value());
    EXPECT_EQ(*verified, content);
    // Certificates in order: a, b, a, then c; three signer infos.
    ASSERT_TRUE(qbr::test::writeFile(dir.file("m.der"), message));
    int status = 0;
    const std::string certs = qbr::test::runCommand(
        "openssl pkcs7 -inform DER -in '" + dir.file("m.der") + "' -print_certs", status);
    ASSERT_EQ(status, 0);
    std::vector<std::string> subjects;
    for (std::size_t at = certs.find("subject="); at != std::string::npos; at = certs.find("subject=", at + 1))
        subjects.push_back(certs.substr(at, certs.find('\n', at) - at));
    ASSERT_EQ(subjects.size(), 4u);
    EXPECT_NE(subjects[0].find("a@example.com"), std::string::npos);
    EXPECT_NE(subjects[1].find("b@example.com"), std::string::npos);
    EXPECT_NE(subjects[2].find("a@example.com"), std::string::npos);
    EXPECT_NE(subjects[3].find("c@example.com"), std::string::npos);
    const std::string printed = qbr::test::runCommand(
        "openssl cms -cmsout -print -inform DER -in '" + dir.file("m.der") + "'", status);
    ASSERT_EQ(status, 0);
    std::size_t signerInfos = 0;
    for (std::size_t at = printed.find("d.issuerAndSerialNumber"); at != std::string::npos;
         at = printed.find("d.issuerAndSerialNumber", at + 1))
        ++signerInfos;
    EXPECT_EQ(signerInfos, 3u);
}

TEST_F(SignedWriteTest, StreamedEqualsOneShotUnderAFixedClockAndSeed) {
    const ZkTime fixed{2031, 5, 6, 7, 8, 9};
    ASSERT_EQ(CorxSetLibCtxClock(ctx(), &fixed), 0);
    for (KeyKind kind : {KeyKind::P256, KeyKind::Dsa1024}) {
        SCOPED_TRACE(kindName(kind));
        Signer signer;
        ASSERT_TRUE(signer.make(ctx(), dir, kind, "f"));
        const Bytes content = payload(10000, 4);
        Bytes reference;
        {
            Random seeded(ctx(), true);
            ASSERT_EQ(writeSigned(ctx(), writerImplFor(kind), {&signer}, content, {}, reference, seeded), 0);
        }
        std::mt19937 rng(11);
        std::vector<std::size_t> randomPlan;
        for (int i = 0; i < 50; ++i)
            randomPlan.push_back(1 + rng() % 900);
        for (const auto &plan : std::vector<std::vector<std::size_t>>{{1}, {7}, {4096}, randomPlan}) {
            Random seeded(ctx(), true);
            Bytes streamed;
            ASSERT_EQ(writeSigned(ctx(), writerImplFor(kind), {&signer}, content, plan, streamed, seeded), 0);
            ASSERT_EQ(streamed.size(), reference.size()) << "plan of " << plan[0];
            const auto differ = std::mismatch(streamed.begin(), streamed.end(), reference.begin());
            EXPECT_EQ(differ.first, streamed.end())
                << "plan of " << plan[0] << ": first difference at " << (differ.first - streamed.begin());
        }
        auto verified = opensslVerify(dir, "cms", reference);
        ASSERT_TRUE(verified.has_value());
        EXPECT_EQ(*verified, content);
    }
    ASSERT_EQ(CorxSetLibCtxClock(ctx(), nullptr), 0);
}

// The authenticated attributes, built here from their definitions (RFC 2315
// section 9.2, PKCS #9 contentType, signingTime, messageDigest).
Bytes expectedAttributes(const Bytes &digest, const ZkTime &t) {
    auto der = [](std::uint8_t tag, const Bytes &content) {
        Bytes out{tag, static_cast<std::uint8_t>(content.size())};
        out.insert(out.end(), content.begin(), content.end());
        return out;
    };
    auto cat = [](std::initializer_list<Bytes> parts) {
        Bytes out;
        for (const Bytes &p : parts)
            out.insert(out.end(), p.begin(), p.end());
        return out;
    };
    const Bytes pkcs9 = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09};
    auto oid9 = [&](std::uint8_t n) {
        Bytes o = pkcs9;
        o.push_back(n);
        return der(0x06, o);
    };
    char text[32];
    Bytes timeElement;
    if (t.year < 2050) {
        std::snprintf(text, sizeof text, "%02d%02d%02d%02d%02d%02dZ", t.year % 100, t.month, t.day, t.hour, t.minute,
                      t.second);
        timeElement = der(0x17, Bytes(text, text + 13));
    } else {
        std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02dZ", t.year, t.month, t.day, t.hour, t.minute,
                      t.second);
        timeElement = der(0x18, Bytes(text, text + 15));
    }
    const Bytes data = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x01};
    const Bytes contentType = der(0x30, cat({oid9(3), der(0x31, der(0x06, data))}));
    const Bytes signingTime = der(0x30, cat({oid9(5), der(0x31, timeElement)}));
    const Bytes messageDigest = der(0x30, cat({oid9(4), der(0x31, der(0x04, digest))}));
    return der(0xA0, cat({contentType, signingTime, messageDigest}));
}

TEST_F(SignedWriteTest, AttributesAroundTheYear2050) {
    const struct {
        KeyKind kind;
        const char *md;
        std::size_t d;
    } kinds[] = {{KeyKind::P192, "sha1", 20}, {KeyKind::P224, "sha224", 28}, {KeyKind::P256, "sha256", 32}};
    const ZkTime times[] = {{2049, 12, 31, 23, 59, 59}, {2050, 1, 1, 0, 0, 0}};
    for (const auto &k : kinds) {
        Signer signer;
        ASSERT_TRUE(signer.make(ctx(), dir, k.kind, "t"));
        for (const ZkTime &t : times) {
            SCOPED_TRACE(std::string(kindName(k.kind)) + " " + std::to_string(t.year));
            ASSERT_EQ(CorxSetLibCtxClock(ctx(), &t), 0);
            const Bytes content = payload(500, 3);
            Bytes message;
            ASSERT_EQ(writeSigned(ctx(), ZkPkcs7ImplWriteSignedECDSA, {&signer}, content, {}, message), 0);
            ASSERT_TRUE(qbr::test::writeFile(dir.file("content.bin"), content));
            ASSERT_TRUE(openssl(dir, std::string("dgst -binary -") + k.md + " -out digest.bin content.bin"));
            const std::optional<Bytes> digest = qbr::test::readFile(dir.file("digest.bin"));
            const Bytes attributes = expectedAttributes(*digest, t);
            EXPECT_EQ(attributes.size(), 2 + k.d + (t.year < 2050 ? 73 : 75));
            EXPECT_NE(std::search(message.begin(), message.end(), attributes.begin(), attributes.end()),
                      message.end());
            auto verified = opensslVerify(dir, "cms", message);
            ASSERT_TRUE(verified.has_value());
        }
    }
    ASSERT_EQ(CorxSetLibCtxClock(ctx(), nullptr), 0);
}

TEST_F(SignedWriteTest, Refusals) {
    Signer dsa, ec256, ec224;
    ASSERT_TRUE(dsa.make(ctx(), dir, KeyKind::Dsa1024, "d"));
    ASSERT_TRUE(ec256.make(ctx(), dir, KeyKind::P256, "e"));
    ASSERT_TRUE(ec224.make(ctx(), dir, KeyKind::P224, "g"));
    const Bytes content = payload(10, 1);
    Bytes out;
    // Mixed kinds and curves, and no signer.
    EXPECT_EQ(writeSigned(ctx(), ZkPkcs7ImplWriteSignedDSA, {&dsa, &ec256}, content, {}, out), ZK_ERROR_UNSUPPORTED);
    EXPECT_EQ(writeSigned(ctx(), ZkPkcs7ImplWriteSignedECDSA, {&ec256, &ec224}, content, {}, out),
              ZK_ERROR_UNSUPPORTED);
    EXPECT_EQ(writeSigned(ctx(), ZkPkcs7ImplWriteSignedECDSA, {}, content, {}, out), ZK_ERROR_INVALID_P7_OBJ);
    // A DSA writer given an ECDSA key writes ECDSA.
    out.clear();
    ASSERT_EQ(writeSigned(ctx(), ZkPkcs7ImplWriteSignedDSA, {&ec256}, content, {}, out), 0);
    EXPECT_TRUE(opensslVerify(dir, "cms", out).has_value());

    // Implementation info.
    for (ZkU32 size : {1024u, 2048u, 3072u}) {
        Pkcs7 writer(ctx(), ZkPkcs7ImplWriteSignedECDSA, &size);
        EXPECT_EQ(writer.status(), 0);
    }
    ZkU32 badSize = 4096;
    ZkPkcs7Object *made = nullptr;
    EXPECT_EQ(ZkCreatePkcs7Object(ctx(), ZkPkcs7ImplWriteSignedECDSA, &badSize, &made),
              ZK_ERROR_INVALID_ASSOCIATED_INFO);
    EXPECT_EQ(ZkCreatePkcs7Object(ctx(), ZkPkcs7ImplWriteSignedDSA, &badSize, &made), ZK_ERROR_INVALID_ASSOCIATED_INFO);
    EXPECT_EQ(made, nullptr);

    // Parameters.
    Pkcs7 writer(ctx(), ZkPkcs7ImplWriteSignedECDSA);
    Pkcs7 data(ctx(), ZkPkcs7ImplWriteData);
    ZkPkcs7SignerInfo info = ec256.info();
    EXPECT_EQ(ZkSetPkcs7Param(data, ZkPkcs7ParamSignerInfo, &info), ZK_ERROR_INVALID_P7_OBJ);
    void *got = nullptr;
    EXPECT_EQ(ZkGetPkcs7Param(writer, ZkPkcs7ParamSignerInfo, &got), ZK_ERROR_INVALID_GET);
    ZkPkcs7SignerInfo publicOnly{ec256.cert->get()->publicKey, *ec256.cert, nullptr};
    EXPECT_EQ(ZkSetPkcs7Param(writer, ZkPkcs7ParamSignerInfo, &publicOnly), ZK_ERROR_INVALID_ASSOCIATED_INFO);
    Cert empty(ctx());
    ZkPkcs7SignerInfo noCert{*ec256.key, empty, nullptr};
    EXPECT_EQ(ZkSetPkcs7Param(writer, ZkPkcs7ParamSignerInfo, &noCert), ZK_ERROR_INVALID_ASSOCIATED_INFO);
    ZkPkcs7SignerInfo notCert{*ec256.key, reinterpret_cast<ZkCertObject *>(ctx()), nullptr};
    EXPECT_EQ(ZkSetPkcs7Param(writer, ZkPkcs7ParamSignerInfo, &notCert), ZK_ERROR_INVALID_ASSOCIATED_INFO);
    EXPECT_EQ(ZkSetPkcs7Param(writer, ZkPkcs7ParamSignerInfo, nullptr), ZK_ERROR_INVALID_ASSOCIATED_INFO);
    EXPECT_EQ(ZkSetPkcs7Param(writer, ZkPkcs7ParamCert, empty.get()), ZK_ERROR_INVALID_ASSOCIATED_INFO);
    ASSERT_EQ(ZkSetPkcs7Param(writer, ZkPkcs7ParamSignerInfo, &info), 0);
    ASSERT_EQ(ZkPkcs7WriteInit(writer, nullptr, nullptr, nullptr, nullptr), 0);
    // After WriteInit nothing more is taken, and the message is unchanged.
    EXPECT_EQ(ZkSetPkcs7Param(writer, ZkPkcs7ParamSignerInfo, &info), ZK_ERROR_INVALID_CALL_ORDER);
    EXPECT_EQ(ZkSetPkcs7Param(writer, ZkPkcs7ParamCert, ec224.cert->get()), ZK_ERROR_INVALID_CALL_ORDER);
    EXPECT_EQ(ZkPkcs7WriteInit(writer, nullptr, nullptr, nullptr, nullptr), ZK_ERROR_INVALID_CALL_ORDER);
    Bytes message;
    ASSERT_EQ(qbr::test::p7::writeCall(writer, true, content.data(), static_cast<ZkU32>(content.size()), message), 0);
    auto verified = opensslVerify(dir, "cms", message);
    ASSERT_TRUE(verified.has_value());
    EXPECT_EQ(*verified, content);
}

} // namespace
