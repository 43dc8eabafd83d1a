// Allocation failures while writing a version-2 file (names, attributes,
// two Updates and a Final) and while reading one: each
// allocation of creating the reader (version 2 alone, and the generic
// reader over the version-1 and version-2 readers), giving it its recipient
// and reading a whole file made to fail in turn; every failure answers
// ZK_ERROR_MEMORY (3) and nothing stays allocated once the reader is
// destroyed.
//
// The file's envelope is built here (RFC 2315 section 10, X.690 DER): its
// recipient info wraps the content key with aes128-CBC under a key the
// reader is given with the recipient's identity, so no pairing and no key
// server take part; its Data content is the secure header and the payload.
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <string>
#include <vector>

#include "pkcs7_support.h"
#include "qbr-core/ibe/pellisk/common/tarnix_contexts.h"
#include "qbr-core/ibe/pellisk/common/tarnix_object.h"
#include "qbr-core/ibe/pkcs7/enveloped.h"
#include "qbr-core/providers/der/source/coderlists.h"
#include "support/test_context.h"
#include "quiblumo/zk_tarnix.h"
#include "support/counting_memory.h"
#include "support/openssl_cli.h"

namespace tarnix2_memory_test {
namespace {

using Bytes = std::vector<unsigned char>;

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

// Creates a reader, gives its envelope reader (the generic reader's
// version-2 child) the recipient and reads file whole; the status of the
// first step that fails.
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
        if (reader->messageKind == ZK_TARNIX_KIND_GENERIC) {
            // The version-2 child, the second of the two.
            const auto *generic = static_cast<const CorxGenericReadCtx *>(reader->implCtx);
            target = generic->entries[1].child;
        }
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

int genericV1V2(ZkTarnixObject **object, void *info, ZkU32 selector) {
    static const ZkTarnixImpl kImpls[] = {ZkTarnixImplRead, ZkTarnix2ImplRead};
    return ZkTarnixImplReadGenericShared(object, info, selector, kImpls, 2);
}

TEST(Tarnix2ReadMemory, EveryAllocationFails) {
    auto &memory = qbr::test::countingMemory();
    memory.reset();
    const Bytes identity =
        qbr::test::readFile(std::string(QBR_TEST_DATA_DIR) + "/identity/goldens/email_v2.der");
    ASSERT_FALSE(identity.empty());
    const Bytes payload(3000, 0x6B);
    const std::string header = "<TarnixAttributes>\n <Version>2</Version>\n <DataID>D</DataID>\n"
                               "</TarnixAttributes>\n\n";
    const std::string secure = "<TarnixAttributes>\n <FileName>m.txt</FileName>\n <DataID>D</DataID>\n"
                               " <Timestamp>20261216010203Z</Timestamp>\n</TarnixAttributes>\n\n";
    Bytes content(secure.begin(), secure.end());
    content.insert(content.end(), payload.begin(), payload.end());
    Bytes file(header.begin(), header.end());
    const Bytes env = envelope(identity, content);
    file.insert(file.end(), env.begin(), env.end());
    for (ZkTarnixImpl impl : {static_cast<ZkTarnixImpl>(ZkTarnix2ImplRead), static_cast<ZkTarnixImpl>(genericV1V2)}) {
        SCOPED_TRACE(impl == ZkTarnix2ImplRead ? "version 2" : "generic");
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


// A recipient info of RFC 2315's form that nobody unwraps, carried as
// given with a content key, so that writing needs no pairing.
const Bytes kPlaceholderRecipient = {0x30, 0x22, 0x02, 0x01, 0x00, 0x30, 0x05, 0x30, 0x00, 0x02, 0x01, 0x01, 0x30,
                                     0x06, 0x06, 0x02, 0x2A, 0x03, 0x05, 0x00, 0x04, 0x10, 0xEE, 0xEE, 0xEE, 0xEE,
                                     0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};

// Creates a version-2 writer with names and attributes and writes data in
// two Updates and a Final; the status of the first step that fails.
int writeOnce(const Context &c, const Bytes &data, Bytes &out) {
    ZkTarnixObject *writer = nullptr;
    int status = ZkCreateTarnixObject(c.ctx(), ZkTarnix2ImplWrite, nullptr, &writer);
    static const unsigned char kKey[16] = {0x42};
    ZkItem key{const_cast<unsigned char *>(kKey), 16};
    ZkTarnixAttribute open{"Route.Hop", "2"}, hidden{"Subject", "<q>"};
    std::uint64_t length = data.size();
    if (status == 0)
        status = ZkSetTarnixParam(writer, ZkTarnixParamAES128CBC, c.random);
    if (status == 0)
        status = ZkSetPkcs7Param(writer->envelopedData, ZkPkcs7ParamSpecifiedSymKey, &key);
    if (status == 0)
        status = qbr::p7::envAddRecipientRecord(writer->envelopedData, kPlaceholderRecipient.data(),
                                                ZkU32(kPlaceholderRecipient.size()));
    if (status == 0)
        status = ZkSetTarnixParam(writer, ZkTarnixParamFileName, const_cast<char *>("m.txt"));
    if (status == 0)
        status = ZkSetTarnixParam(writer, ZkTarnixParamContentType, const_cast<char *>("text/plain"));
    if (status == 0)
        status = ZkSetTarnixParam(writer, ZkTarnixParamInsecureAttribute, &open);
    if (status == 0)
        status = ZkSetTarnixParam(writer, ZkTarnixParamSecureAttribute, &hidden);
    if (status == 0)
        status = ZkSetTarnixParam(writer, ZkTarnixParamDataLen64, &length);
    if (status == 0)
        status = ZkTarnixWriteInit(writer, nullptr, nullptr, nullptr, c.random);
    out.assign(data.size() + 4096, 0);
    std::size_t at = 0, written = 0;
    for (std::size_t part : {data.size() / 3, data.size() / 3}) {
        ZkU32 got = 0;
        if (status == 0)
            status = ZkTarnixWriteUpdate(writer, c.random, data.data() + at, ZkU32(part), out.data() + written,
                                         ZkU32(out.size() - written), &got);
        at += part;
        written += got;
    }
    ZkU32 got = 0;
    if (status == 0)
        status = ZkTarnixWriteFinal(writer, c.random, data.data() + at, ZkU32(data.size() - at), out.data() + written,
                                    ZkU32(out.size() - written), &got);
    out.resize(status == 0 ? written + got : 0);
    ZkDestroyTarnixObject(&writer);
    return status;
}

TEST(Tarnix2WriteMemory, EveryAllocationFails) {
    auto &memory = qbr::test::countingMemory();
    memory.reset();
    const Bytes data(3000, 0x5D);
    bool exhausted = false;
    std::size_t size = 0;
    long failAt = 0;
    for (; failAt < 5000 && !exhausted; ++failAt) {
        memory.reset();
        int status = 0;
        long calls = 0;
        Bytes out;
        {
            Context c(qbr::test::countingMemoryImpl);
            const long base = memory.mallocCalls.load();
            memory.failAt = failAt == 0 ? -1 : base + failAt;
            status = writeOnce(c, data, out);
            memory.failAt = -1;
            calls = memory.mallocCalls.load() - base;
        }
        if (failAt == 0 || status == 0) {
            ASSERT_EQ(status, 0) << "allocation " << failAt;
            if (failAt == 0)
                size = out.size();
            EXPECT_EQ(out.size(), size) << "allocation " << failAt;
            EXPECT_EQ(std::string(out.begin(), out.begin() + 18), "<TarnixAttributes>");
        } else {
            EXPECT_EQ(status, ZK_ERROR_MEMORY) << "allocation " << failAt;
        }
        EXPECT_EQ(memory.live.load(), 0) << "allocation " << failAt;
        exhausted = failAt != 0 && status == 0 && calls < failAt;
    }
    EXPECT_TRUE(exhausted);
    EXPECT_GT(failAt, 50) << "the writer's allocations were not all reached";
}

} // namespace
} // namespace tarnix2_memory_test
