// Allocation failures while reading a secure file: each allocation of
// creating the reader (version-1 and generic), giving it its recipient and
// reading a whole file made to fail in turn; every failure answers
// ZK_ERROR_MEMORY (3) and nothing stays allocated once the reader is
// destroyed.
//
// The file's envelope is built here (RFC 2315 section 10, X.690 DER): its
// recipient info wraps the content key with aes128-CBC under a key the
// reader is given with the recipient's identity, so no pairing and no key
// server take part; its Data content is a SignedData of our writer.
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <ctime>
#include <string>
#include <vector>

#include "certvfy_support.h"
#include "pkcs7_support.h"
#include "qbr-core/ibe/pellisk/common/tarnix_contexts.h"
#include "qbr-core/ibe/pellisk/common/tarnix_object.h"
#include "quiblumo/zk_tarnix.h"
#include "support/counting_memory.h"

namespace tarnix_read_memory_test {
namespace {

using Bytes = std::vector<unsigned char>;
using qbr::test::cert::KeyKind;

Bytes tlv(unsigned char tag, const Bytes &content) {
    Bytes out{tag};
    const std::size_t n = content.size();
    if (n < 0x80) {
        out.push_back(static_cast<unsigned char>(n));
    } else {
        Bytes len;
        for (std::size_t v = n; v != 0; v >>= 8)
            len.insert(len.begin(), static_cast<unsigned char>(v));
        out.push_back(static_cast<unsigned char>(0x80 | len.size()));
        out.insert(out.end(), len.begin(), len.end());
    }
    out.insert(out.end(), content.begin(), content.end());
    return out;
}

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes aes128Cbc(const Bytes &key, const Bytes &iv, const Bytes &in) {
    Bytes out(in.size() + 16);
    EVP_CIPHER_CTX *c = EVP_CIPHER_CTX_new();
    int a = 0, b = 0;
    EXPECT_EQ(EVP_EncryptInit_ex(c, EVP_aes_128_cbc(), nullptr, key.data(), iv.data()), 1);
    EXPECT_EQ(EVP_EncryptUpdate(c, out.data(), &a, in.data(), static_cast<int>(in.size())), 1);
    EXPECT_EQ(EVP_EncryptFinal_ex(c, out.data() + a, &b), 1);
    EVP_CIPHER_CTX_free(c);
    out.resize(static_cast<std::size_t>(a + b));
    return out;
}

std::string base64(const Bytes &in) {
    static const char *kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < in.size(); i += 3) {
        const unsigned v = (in[i] << 16) | (i + 1 < in.size() ? in[i + 1] << 8 : 0) | (i + 2 < in.size() ? in[i + 2] : 0);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += i + 1 < in.size() ? kAlphabet[(v >> 6) & 63] : '=';
        out += i + 2 < in.size() ? kAlphabet[v & 63] : '=';
    }
    return out;
}

const Bytes kKek(16, 0x22);

// The EnvelopedData of message (Data content) for identity.
Bytes envelope(const Bytes &identity, const Bytes &message) {
    const Bytes key(16, 0x47), iv(16, 0x01), wrapIv(16, 0x33);
    const Bytes aesOid{0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x01, 0x02};
    const std::string text = base64(identity);
    const Bytes name = tlv(0x30, tlv(0x31, tlv(0x30, cat({tlv(0x06, {0x55, 0x04, 0x29}),
                                                          tlv(0x13, Bytes(text.begin(), text.end()))}))));
    const Bytes recipient = tlv(0x30, cat({tlv(0x02, {0x00}), tlv(0x30, cat({name, tlv(0x02, {0x01})})),
                                           tlv(0x30, cat({tlv(0x06, aesOid), tlv(0x04, wrapIv)})),
                                           tlv(0x04, aes128Cbc(kKek, wrapIv, key))}));
    const Bytes eci = tlv(0x30, cat({tlv(0x06, {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x07, 0x01}),
                                     tlv(0x30, cat({tlv(0x06, aesOid), tlv(0x04, iv)})),
                                     tlv(0x80, aes128Cbc(key, iv, message))}));
    return tlv(0x30, cat({tlv(0x06, {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x07, 0x03}),
                          tlv(0xA0, tlv(0x30, cat({tlv(0x02, {0x00}), tlv(0x31, recipient), eci})))}));
}

// A context over the given memory with the default coders, the schema
// decoders, a multiple-precision context and a random object.
struct Context {
    qbr::test::TestContext tc;
    ZkMpIntCtx *mp = nullptr;
    ZkRandomObject *random = nullptr;
    ZkIdentitySchemaDecode decoders[2] = {ZkIdentitySchemaDecode822Email, ZkIdentitySchemaDecodeAppId};
    explicit Context(ZkMemoryImpl memory) : tc(true, memory) {
        const ZkDerCoderArray list = CorxDefaultDerCoders();
        ZkLibCtxFunctionList coders{list.count, reinterpret_cast<ZkLibCtxListFunction *>(list.coders)};
        ZkSetLibCtxParam(ctx(), ZkLibCtxParamDERCoderArray, &coders);
        ZkLibCtxFunctionList schemas{2, reinterpret_cast<ZkLibCtxListFunction *>(decoders)};
        ZkSetLibCtxParam(ctx(), ZkLibCtxParamSchemaDecodeArray, &schemas);
        ZkCreateMpIntCtx(ctx(), ZkMpIntImplOpenSSL, nullptr, &mp);
        ZkSetLibCtxParam(ctx(), ZkLibCtxParamMpCtx, mp);
        ZkCreateRandomObject(ctx(), ZkRandomImplAutoSeed, nullptr, &random);
        ZkSetLibCtxParam(ctx(), ZkLibCtxParamRandomObj, random);
    }
    ~Context() {
        ZkSetLibCtxParam(ctx(), ZkLibCtxParamRandomObj, nullptr);
        ZkSetLibCtxParam(ctx(), ZkLibCtxParamMpCtx, nullptr);
        ZkDestroyRandomObject(&random);
        ZkDestroyMpIntCtx(&mp);
    }
    ZkLibCtx *ctx() const { return tc.ctx(); }
};

// Creates a reader, gives its envelope reader(s) the recipient and reads
// file whole; the status of the first step that fails.
int readOnce(ZkLibCtx *ctx, ZkTarnixImpl impl, const Bytes &identityDer, const Bytes &file, Bytes &data) {
    ZkTarnixObject *reader = nullptr;
    ZkIdentityObject *identity = nullptr;
    ZkKeyObject *kek = nullptr;
    int status = ZkCreateTarnixObject(ctx, impl, nullptr, &reader);
    if (status == 0)
        status = ZkCreateIdentityObject(ctx, ZkIdentityImplBasic, nullptr, &identity);
    if (status == 0)
        status = ZkDecodeIdentity(identityDer.data(), static_cast<ZkU32>(identityDer.size()), nullptr, 0, nullptr,
                                  identity);
    if (status == 0)
        status = ZkCreateKeyObject(ctx, ZkKeyImplDefault, nullptr, &kek);
    ZkItem item{const_cast<unsigned char *>(kKek.data()), 16};
    if (status == 0)
        status = ZkSetKeyParam(kek, ZkKeyParamAES, &item);
    ZkPkcs7RecipientKeyInfo info{identity, kek};
    if (status == 0) {
        ZkTarnixObject *target = reader;
        // The generic reader's first child is the version-1 reader (then
        // the version-2 and PDF readers).
        if (reader->messageKind == ZK_TARNIX_KIND_GENERIC)
            target = static_cast<const CorxGenericReadCtx *>(reader->implCtx)->entries[0].child;
        if (status == 0)
            status = ZkSetPkcs7Param(target->envelopedData, ZkPkcs7ParamRecipient, &info);
    }
    if (status == 0)
        status = ZkTarnixReadInit(reader);
    data.assign(file.size(), 0);
    ZkU32 consumed = 0, produced = 0;
    if (status == 0)
        status = ZkTarnixReadFinal(reader, file.data(), static_cast<ZkU32>(file.size()), &consumed, data.data(),
                                   static_cast<ZkU32>(data.size()), &produced);
    data.resize(status == 0 ? produced : 0);
    ZkDestroyKeyObject(&kek);
    ZkDestroyIdentityObject(&identity);
    ZkDestroyTarnixObject(&reader);
    return status;
}

TEST(TarnixReadMemory, EveryAllocationFails) {
    if (!qbr::test::opensslAvailable())
        GTEST_SKIP() << "no openssl command";
    auto &memory = qbr::test::countingMemory();
    memory.reset();
    const Bytes identity =
        qbr::test::readFile(std::string(QBR_TEST_DATA_DIR) + "/identity/goldens/email_v2.der");
    ASSERT_FALSE(identity.empty());
    const Bytes payload(3000, 0x6B);
    const std::string descriptor = "content-type: text/plain; file-name=m.txt;\r\n\r\n";
    // The file, made in a context of the default memory.
    Bytes file;
    {
        Context c(ZkMemoryImplDefault);
        qbr::test::cert::TempDir dir;
        qbr::test::certvfy::Issuer issuer(dir, KeyKind::P256, std::time(nullptr));
        ASSERT_TRUE(issuer.key("ks", KeyKind::P256));
        const Bytes certDer = issuer.issue("signer", "ks", "signer@example.com", "", "",
                                           qbr::test::certvfy::kLeafExtensions, qbr::test::certvfy::Window{});
        qbr::test::cert::Key key(c.ctx());
        qbr::test::cert::Cert cert(c.ctx());
        ASSERT_EQ(key.loadEcPrivate(dir, "ks", KeyKind::P256), 0);
        ASSERT_EQ(cert.set(certDer), 0);
        Bytes signedData;
        qbr::test::p7::Pkcs7 writer(c.ctx(), ZkPkcs7ImplWriteSignedECDSA);
        ZkPkcs7SignerInfo info{key, cert, nullptr};
        ASSERT_EQ(ZkSetPkcs7Param(writer, ZkPkcs7ParamSignerInfo, &info), 0);
        ASSERT_EQ(ZkPkcs7WriteInit(writer, nullptr, nullptr, nullptr, c.random), 0);
        Bytes content(descriptor.begin(), descriptor.end());
        content.insert(content.end(), payload.begin(), payload.end());
        ASSERT_EQ(qbr::test::p7::writeAll(writer, content, {}, signedData, false), 0);
        const std::string version = "version: 1\r\n\r\n";
        file.assign(version.begin(), version.end());
        const Bytes env = envelope(identity, signedData);
        file.insert(file.end(), env.begin(), env.end());
    }
    for (ZkTarnixImpl impl : {ZkTarnixImplRead, ZkTarnixImplReadGeneric}) {
        SCOPED_TRACE(impl == ZkTarnixImplRead ? "version 1" : "generic");
        bool exhausted = false;
        for (long failAt = 0; failAt < 5000 && !exhausted; ++failAt) {
            memory.reset();
            int status = 0;
            long calls = 0;
            Bytes data;
            {
                Context c(qbr::test::countingMemoryImpl);
                const long base = memory.mallocCalls.load();
                memory.failAt = failAt == 0 ? -1 : base + failAt;
                status = readOnce(c.ctx(), impl, identity, file, data);
                memory.failAt = -1;
                calls = memory.mallocCalls.load() - base;
            }
            if (failAt == 0 || status == 0) {
                EXPECT_EQ(status, 0) << "allocation " << failAt;
                EXPECT_EQ(data, payload) << "allocation " << failAt;
            } else {
                EXPECT_EQ(status, ZK_ERROR_MEMORY) << "allocation " << failAt;
            }
            EXPECT_EQ(memory.live.load(), 0) << "allocation " << failAt;
            exhausted = failAt != 0 && status == 0 && calls < failAt;
        }
        EXPECT_TRUE(exhausted);
    }
}

} // namespace
} // namespace tarnix_read_memory_test
