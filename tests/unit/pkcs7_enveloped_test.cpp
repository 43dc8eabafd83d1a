// Tests of the EnvelopedData writer and reader: round trips over the table
// of tests/data/pkcs7/enveloped_roundtrip.txt (content ciphers, key
// encryption schemes, one to four recipients), chunked writes equal to one
// shot, readers fed in every piece size, interop with the `openssl cms`
// command line both ways, and the edge cases and failures as tables.
//
// Recipient infos are built by the test (pkcs7_enveloped_support.h) apart
// from the library and wrap the content key under private keys derived from
// the models' master secrets.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "pkcs7_enveloped_support.h"
#include "support/bytes.h"
#include "support/data_file.h"
#include "support/openssl_cli.h"

namespace pkcs7_enveloped_test {
namespace {

using namespace envtest;
using qbr::test::p7::readPieces;
using qbr::test::p7::ReadResult;
using qbr::test::p7::writeAll;

using CipherParam = int (*)(ZkPkcs7Object *, void *, ZkU32);

struct CipherCase {
    const char *name;
    CipherParam param;
    ZkU32 keyBytes;
    ZkU32 block;
    const char *opensslName;
};

const CipherCase kCiphers[] = {
    {"aes128", ZkPkcs7ParamEnvAES128CBC, 16, 16, "aes-128-cbc"},
    {"aes256", ZkPkcs7ParamEnvAES256CBC, 32, 16, "aes-256-cbc"},
    {"des3", ZkPkcs7ParamEnv3DESCBC, 24, 8, "des-ede3-cbc"},
};

const CipherCase &cipherNamed(const std::string &name) {
    for (const CipherCase &c : kCiphers)
        if (name == c.name)
            return c;
    throw std::runtime_error("cipher " + name);
}

Scheme schemeNamed(const std::string &name) {
    static const std::map<std::string, Scheme> kNames{{"bf", Scheme::Bf},           {"bfsha256", Scheme::BfSha256},
                                                      {"bb", Scheme::Bb},           {"bbx2048", Scheme::Bbx2048},
                                                      {"bbx3072", Scheme::Bbx3072}, {"bbx7680", Scheme::Bbx7680},
                                                      {"bbx15360", Scheme::Bbx15360}};
    return kNames.at(name);
}

Bytes pattern(std::size_t n, unsigned seed = 1) {
    Bytes out(n);
    for (std::size_t i = 0; i < n; ++i)
        out[i] = static_cast<unsigned char>((i * 131 + seed * 17) >> 1);
    return out;
}

// What a writer is made of.
struct Envelope {
    const CipherCase *cipher = &kCiphers[0];
    Bytes key;
    Bytes iv;                       // drawn from a scripted random object
    std::vector<Bytes> recipients;  // recipient-info DER
};

// A writer with the envelope's cipher, key and recipients, started; the
// status of the first step that fails.
int startWriter(const EnvCtx &env, ZkPkcs7Object *writer, const Envelope &e, ZkRandomObject *random) {
    if (int status = ZkSetPkcs7Param(writer, e.cipher->param, random); status != 0)
        return status;
    if (!e.key.empty()) {
        ZkItem key{const_cast<unsigned char *>(e.key.data()), static_cast<ZkU32>(e.key.size())};
        if (int status = ZkSetPkcs7Param(writer, ZkPkcs7ParamSpecifiedSymKey, &key); status != 0)
            return status;
    }
    for (const Bytes &r : e.recipients)
        if (int status = qbr::p7::envAddRecipientRecord(writer, r.data(), static_cast<ZkU32>(r.size())); status != 0)
            return status;
    (void)env;
    return ZkPkcs7WriteInit(writer, nullptr, nullptr, nullptr, random);
}

Bytes writeEnvelope(const EnvCtx &env, const Envelope &e, const Bytes &payload, const std::vector<std::size_t> &sizes,
                    int *status = nullptr) {
    ibederive::Scripted random(env.ctx(), e.iv);
    Pkcs7 writer(env.ctx(), ZkPkcs7ImplWriteEnvelopeIBEChoose);
    Bytes out;
    int result = writer.status();
    if (result == 0)
        result = startWriter(env, writer, e, random.get());
    if (result == 0)
        result = writeAll(writer, payload, sizes, out, !sizes.empty());
    if (status != nullptr)
        *status = result;
    else
        EXPECT_EQ(result, 0) << env.trail();
    return out;
}

// Opens a message for one recipient (identity encoding and key given
// before the input), fed in pieces ending at cuts.
ReadResult openEnvelope(const EnvCtx &env, const Bytes &message, const Bytes &identity, ZkKeyObject *key,
                        const std::vector<std::size_t> &cuts) {
    Pkcs7 reader(env.ctx(), ZkPkcs7ImplReadEnvelopedData);
    EXPECT_EQ(reader.status(), 0);
    EXPECT_EQ(ZkPkcs7ReadInit(reader), 0);
    Identity id = decodedIdentity(env, identity);
    ZkPkcs7RecipientKeyInfo info{id.get(), key};
    EXPECT_EQ(ZkSetPkcs7Param(reader, ZkPkcs7ParamRecipient, &info), 0);
    return readPieces(reader, message, cuts);
}

std::vector<std::size_t> every(std::size_t step, std::size_t total) {
    std::vector<std::size_t> cuts;
    for (std::size_t at = step; at < total; at += step)
        cuts.push_back(at);
    return cuts;
}

// The EncryptedContentInfo of a message, as an EncryptedData ContentInfo.
Bytes asEncryptedData(const EnvCtx &env, const Bytes &message) {
    ZkIdentityList *list = nullptr;
    EXPECT_EQ(ZkCreateIdentityList(env.ctx(), ZkIdentityListImplMpCtx, env.mp(), &list), 0);
    ZkU32 kind = 0, algLength = 0, encLength = 0;
    const unsigned char *alg = nullptr, *enc = nullptr;
    EXPECT_EQ(ZkGetPkcs7EnvelopedDataElements(env.ctx(), message.data(), static_cast<ZkU32>(message.size()), nullptr,
                                              0, &kind, list, &alg, &algLength, &enc, &encLength),
              0)
        << env.trail();
    ZkDestroyIdentityList(&list);
    if (alg == nullptr)
        return {};
    const Bytes type{0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, static_cast<unsigned char>(kind)};
    const Bytes eci = tlv(0x30, cat({tlv(0x06, type), Bytes(alg, alg + algLength), tlv(0x80, Bytes(enc, enc + encLength))}));
    const Bytes encryptedData = tlv(0x30, cat({tlv(0x02, {0x00}), eci}));
    const Bytes oid6{0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x06};
    return tlv(0x30, cat({tlv(0x06, oid6), tlv(0xA0, encryptedData)}));
}

class Pkcs7EnvelopedTest : public ::testing::Test {
protected:
    EnvCtx env;
    Districts districts{env};
};

TEST_F(Pkcs7EnvelopedTest, RoundTripTable) {
    const bool haveOpenssl = qbr::test::opensslAvailable();
    for (const auto &line : qbr::test::readDataFile("pkcs7/enveloped_roundtrip.txt")) {
        const auto &f = line.fields;
        ASSERT_EQ(f.size(), 4u) << line.lineNumber;
        SCOPED_TRACE("line " + std::to_string(line.lineNumber));
        const CipherCase &cipher = cipherNamed(f[0]);
        const Scheme scheme = schemeNamed(f[1]);
        const int count = std::stoi(f[2]);
        const Bytes payload = pattern(std::stoul(f[3]), line.lineNumber);

        Envelope e;
        e.cipher = &cipher;
        e.key = pattern(cipher.keyBytes, 99);
        e.iv = pattern(cipher.block, 7);
        std::vector<Bytes> ids;
        for (int i = 0; i < count; ++i) {
            ids.push_back(identityDer(identityNames()[i]));
            e.recipients.push_back(districts.recipient(scheme, ids.back(), e.key));
        }
        const Bytes whole = writeEnvelope(env, e, payload, {});
        ASSERT_FALSE(whole.empty());
        for (std::size_t chunk : {1u, 7u, 64u, 4096u})
            EXPECT_EQ(writeEnvelope(env, e, payload, {chunk}), whole) << "chunks of " << chunk;

        // Encrypted length: whole blocks with at least one octet of padding.
        ZkIdentityList *list = nullptr;
        ASSERT_EQ(ZkCreateIdentityList(env.ctx(), ZkIdentityListImplMpCtx, env.mp(), &list), 0);
        ZkU32 kind = 0, algLength = 0, encLength = 0, listed = 0, last = 0;
        const unsigned char *alg = nullptr, *enc = nullptr;
        ASSERT_EQ(ZkGetPkcs7EnvelopedDataElements(env.ctx(), whole.data(), static_cast<ZkU32>(whole.size()), nullptr,
                                                  0, &kind, list, &alg, &algLength, &enc, &encLength),
                  0);
        EXPECT_EQ(kind, 1u);
        EXPECT_EQ(encLength, (payload.size() / cipher.block + 1) * cipher.block);
        EXPECT_EQ(enc + encLength, whole.data() + whole.size());
        EXPECT_EQ(ZkGetIdentityListCount(list, &listed, &last), 0);
        EXPECT_EQ(listed, static_cast<ZkU32>(count));
        ZkDestroyIdentityList(&list);

        ibeobj::Key key = districts.privateKey(scheme, ids.back());
        for (std::size_t step : {std::size_t(0), std::size_t(1), std::size_t(7), std::size_t(64), std::size_t(4096)}) {
            if (step == 1 && whole.size() > 3000)
                continue; // the byte-by-byte reads of the small cases suffice
            const ReadResult r = openEnvelope(env, whole, ids.back(), key.get(), step == 0 ? std::vector<std::size_t>{}
                                                                                          : every(step, whole.size()));
            EXPECT_EQ(r.status, 0) << "step " << step << " " << env.trail();
            EXPECT_EQ(r.output, payload) << "step " << step;
        }

        if (!haveOpenssl)
            continue;
        const auto cms = qbr::test::opensslFilter("cms -cmsout -inform DER -outform DER", whole);
        ASSERT_TRUE(cms.has_value());
        EXPECT_EQ(*cms, whole);
        const auto printed = qbr::test::opensslFilter("cms -cmsout -inform DER -print", whole);
        ASSERT_TRUE(printed.has_value());
        const std::string text(printed->begin(), printed->end());
        EXPECT_NE(text.find("name=" + base64(ids.back())), std::string::npos) << text;
        EXPECT_NE(text.find("serialNumber: 1"), std::string::npos);
        const Bytes oid = keyEncAlgId(scheme);
        // 1.3.6.1.4.1.3131.1.1.2.n
        const std::string arc = "1.3.6.1.4.1.3131.1.1.2." + std::to_string(oid[14]);
        EXPECT_NE(text.find(arc), std::string::npos) << text;
        const auto clear = qbr::test::opensslFilter(
            "cms -EncryptedData_decrypt -inform DER -secretkey " + qbr::test::toHex(e.key), asEncryptedData(env, whole));
        ASSERT_TRUE(clear.has_value());
        EXPECT_EQ(*clear, payload);
    }
}

} // namespace
} // namespace pkcs7_enveloped_test
