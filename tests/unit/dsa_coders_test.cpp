// dsa_coders_test.cpp - the DSA DER coders: openssl's keys, PKCS#8 and
// parameters decode and re-encode byte for byte; signature identifiers;
// the combined public-key form; statuses.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qbr-core/providers/der/source/coderlists.h"
#include "dsa_support.h"
#include "qbr-core/crypto/algorithms/dsa/dsakey.h"
#include "qbr-core/crypto/object/algobj.h"
#include "qbr-core/providers/der/algorithms/dsader.h"
#include "qbr-core/providers/der/source/prikeyinfo.h"
#include "qbr-core/providers/der/source/subjpubkey.h"
#include "support/bytes.h"
#include "support/openssl_cli.h"
#include "support/test_context.h"

namespace dsa_coders_test { // file-local names, distinct in a unity build
namespace {

using namespace dsatest;
using qbr::test::TestContext;
using qbr::test::toHex;

const char *const kSizes[] = {"1024_160", "2048_224", "2048_256", "3072_256"};

std::string dataPath(const std::string &name) { return std::string(QBR_TEST_DATA_DIR) + "/dsa/" + name; }

Bytes opensslDer(const std::string &command) {
    qbr::test::TempFile out;
    qbr::test::runCommand(command + " -outform DER -out " + out.path() + " 2>/dev/null");
    return qbr::test::readFile(out.path());
}

class DsaCodersTest : public ::testing::Test {
protected:
    TestContext tc;
    MpCtx mp{tc.ctx()};
    // Keys load through the library's key list, as the key store rebuilds
    // them: the ECDSA coders ahead of DSA's must pass them on.
    const ZkDerCoderArray keyCoders = CorxKeyDerCoders();

    ZkKeyObject *loadKey(const Bytes &der, int expect = 0) {
        ZkKeyObject *key = nullptr;
        EXPECT_EQ(ZkCreateKeyObject(tc.ctx(), ZkKeyImplMpCtx, mp.get(), &key), 0);
        ZkKeyBerInfo info{{keyCoders.coders, keyCoders.count, der.data(), static_cast<ZkU32>(der.size())},
                          nullptr, nullptr, nullptr};
        EXPECT_EQ(ZkSetKeyParam(key, ZkKeyParamBer, &info), expect);
        return key;
    }
    Bytes encodeKey(ZkDerCoder coder, ZkKeyObject *key) {
        ZkU32 len = 0;
        EXPECT_EQ(ZkDerEncodeKey(tc.ctx(), coder, key, nullptr, 0, &len), ZK_ERROR_BUFFER_TOO_SMALL);
        Bytes out(len);
        EXPECT_EQ(ZkDerEncodeKey(tc.ctx(), coder, key, out.data(), len, &len), 0);
        return out;
    }
};

TEST_F(DsaCodersTest, OpenSSLKeysAndParametersReencodeIdentically) {
    if (!qbr::test::opensslAvailable())
        GTEST_SKIP() << "no openssl command";
    for (const char *size : kSizes) {
        SCOPED_TRACE(size);
        const Bytes pkcs8 = opensslDer("openssl pkcs8 -topk8 -nocrypt -in " + dataPath(std::string("key_") + size +
                                                                                        ".pem"));
        const Bytes spki = opensslDer("openssl pkey -pubin -in " + dataPath(std::string("pub_") + size + ".pem"));
        const Bytes params = opensslDer("openssl dsaparam -in " + dataPath(std::string("params_") + size + ".pem"));
        ASSERT_FALSE(pkcs8.empty());
        ASSERT_FALSE(spki.empty());
        ASSERT_FALSE(params.empty());

        ZkKeyObject *pri = loadKey(pkcs8);
        EXPECT_EQ(toHex(encodeKey(ZkDerCoderDSAPrivateKey, pri)), toHex(pkcs8));
        // The public half of the private key is openssl's public key.
        EXPECT_EQ(toHex(encodeKey(ZkDerCoderDSAPublicKey, pri)), toHex(spki));
        ZkKeyObject *pub = loadKey(spki);
        EXPECT_EQ(toHex(encodeKey(ZkDerCoderDSAPublicKey, pub)), toHex(spki));
        EXPECT_EQ(CorxTestKeyPairDSA(tc.ctx(), nullptr, 0, pub, pri, nullptr), 0);

        ZkParameterObject *p = nullptr;
        ASSERT_EQ(ZkCreateParameterObject(tc.ctx(), ZkParameterImplMpCtx, mp.get(), &p), 0);
        ZkDerCoder paramCoders[1] = {ZkDerCoderDSAParams};
        ZkBerInfo ber{paramCoders, 1, params.data(), static_cast<ZkU32>(params.size())};
        ASSERT_EQ(ZkSetParameterParam(p, ZkParameterParamBer, &ber), 0);
        ZkU32 len = 0;
        EXPECT_EQ(ZkDerEncodeParams(tc.ctx(), ZkDerCoderDSAParams, p, nullptr, 0, &len), ZK_ERROR_BUFFER_TOO_SMALL);
        Bytes out(len);
        ASSERT_EQ(ZkDerEncodeParams(tc.ctx(), ZkDerCoderDSAParams, p, out.data(), len, &len), 0);
        EXPECT_EQ(toHex(out), toHex(params));
        // Keys from these parameters sign for openssl's public key format.
        ZkKeyObject *a = nullptr, *b = nullptr;
        ASSERT_EQ(ZkCreateKeyObject(tc.ctx(), ZkKeyImplMpCtx, mp.get(), &a), 0);
        ASSERT_EQ(ZkCreateKeyObject(tc.ctx(), ZkKeyImplMpCtx, mp.get(), &b), 0);
        ZkRandomObject *random = nullptr;
        ASSERT_EQ(ZkCreateRandomObject(tc.ctx(), ZkRandomImplAutoSeed, nullptr, &random), 0);
        ASSERT_EQ(ZkGenerateKeyPair(ZkKeyPairGenDSA, p, random, b, a), 0);
        const Bytes made = encodeKey(ZkDerCoderDSAPublicKey, b);
        qbr::test::TempFile madeFile;
        ASSERT_TRUE(qbr::test::writeFile(madeFile.path(), made));
        int status = 0;
        const std::string text =
            qbr::test::runCommand("openssl pkey -pubin -inform DER -in " + madeFile.path() + " -text -noout", status);
        EXPECT_EQ(status, 0);
        ZkDSAPublicKeyInfo *info = nullptr;
        ASSERT_EQ(ZkGetKeyParam(b, ZkKeyParamDSAPublic, reinterpret_cast<void **>(&info)), 0);
        EXPECT_EQ(stripZeros(parseOpensslText(text).at("pub")), toHex(info->y.data, info->y.len));
        ZkDestroyRandomObject(&random);
        ZkDestroyKeyObject(&a);
        ZkDestroyKeyObject(&b);
        ZkDestroyParameterObject(&p);
        ZkDestroyKeyObject(&pri);
        ZkDestroyKeyObject(&pub);
    }
}

TEST_F(DsaCodersTest, MatchPositionsAndTypes) {
    if (!qbr::test::opensslAvailable())
        GTEST_SKIP() << "no openssl command";
    const Bytes pkcs8 = opensslDer("openssl pkcs8 -topk8 -nocrypt -in " + dataPath("key_1024_160.pem"));
    const Bytes spki = opensslDer("openssl pkey -pubin -in " + dataPath("pub_1024_160.pem"));
    struct Case {
        const Bytes *ber;
        ZkDerCoder coder;
        int status;
        ZkU32 type;
    } cases[] = {{&pkcs8, ZkDerCoderDSAPrivateKey, 0, ZK_DER_TYPE_DSA_PRIVATE_KEY},
                 {&pkcs8, ZkDerCoderDSAPublicKey, ZK_ERROR_UNKNOWN_BER, ZK_DER_TYPE_NONE},
                 {&spki, ZkDerCoderDSAPublicKey, 0, ZK_DER_TYPE_DSA_PUBLIC_KEY},
                 {&spki, ZkDerCoderDSAPrivateKey, ZK_ERROR_UNKNOWN_BER, ZK_DER_TYPE_NONE}};
    for (const auto &c : cases) {
        ZkDerCoder list[1] = {c.coder};
        ZkU32 type = 0;
        EXPECT_EQ(ZkGetAlgorithmFromBer(tc.ctx(), c.ber->data(), static_cast<ZkU32>(c.ber->size()), list, 1, &type),
                  c.status);
        EXPECT_EQ(type, c.type);
    }
}

// SubjectPublicKeyInfo without parameters (here NULL) whose key bits hold
// SEQUENCE { y, p, q, g }.
TEST_F(DsaCodersTest, CombinedPublicKeyForm) {
    const Bytes p = hexBytes("C5" + std::string(252, 'A') + "01"), q = hexBytes("A1" + std::string(38, 'B')),
                g = hexBytes("02"), y = hexBytes("8123");
    const ZkItem items[4] = {{const_cast<unsigned char *>(y.data()), 2},
                             {const_cast<unsigned char *>(p.data()), static_cast<ZkU32>(p.size())},
                             {const_cast<unsigned char *>(q.data()), static_cast<ZkU32>(q.size())},
                             {const_cast<unsigned char *>(g.data()), 1}};
    const ZkItem *list[4] = {&items[0], &items[1], &items[2], &items[3]};
    std::vector<std::uint8_t> bits;
    ASSERT_TRUE(qbr::dsader::build([&](qbr::ByteBuilder &b) { return qbr::dsader::putUnsignedSequence(b, list, 4); },
                                   bits));
    const std::uint8_t oid[] = {0x2A, 0x86, 0x48, 0xCE, 0x38, 0x04, 0x01};
    const std::uint8_t null[] = {0x05, 0x00};
    Bytes spki(600);
    ZkU32 len = 0;
    ASSERT_EQ(CorxEncodeSubjectPublicKeyDer(tc.ctx(), oid, 7, null, 2, bits.data(), static_cast<ZkU32>(bits.size()),
                                            spki.data(), 600, &len),
              0);
    spki.resize(len);
    ZkKeyObject *key = loadKey(spki);
    ZkDSAPublicKeyInfo *info = nullptr;
    ASSERT_EQ(ZkGetKeyParam(key, ZkKeyParamDSAPublic, reinterpret_cast<void **>(&info)), 0);
    EXPECT_EQ(toHex(info->y.data, info->y.len), "8123");
    EXPECT_EQ(toHex(info->p.data, info->p.len), toHex(p));
    ZkDestroyKeyObject(&key);
    // Without parameters the key bits must hold the combined form.
    ASSERT_EQ(CorxEncodeSubjectPublicKeyDer(tc.ctx(), oid, 7, nullptr, 0, bits.data() + 0, 6, spki.data(), 600, &len),
              0);
}

// A PrivateKeyInfo for id-dsa whose private key is SEQUENCE { x } instead
// of an INTEGER, and one without parameters, are refused; the INTEGER form
// loads.
TEST_F(DsaCodersTest, PrivateKeyInfoForms) {
    if (!qbr::test::opensslAvailable())
        GTEST_SKIP() << "no openssl command";
    const Bytes params = opensslDer("openssl dsaparam -in " + dataPath("params_1024_160.pem"));
    const std::uint8_t oid[] = {0x2A, 0x86, 0x48, 0xCE, 0x38, 0x04, 0x01};
    const Bytes asInteger{0x02, 0x01, 0x05}, asSequence{0x30, 0x03, 0x02, 0x01, 0x05};
    struct Case {
        const Bytes *keyData;
        bool withParams;
        int status;
    } cases[] = {{&asInteger, true, 0}, {&asSequence, true, ZK_ERROR_UNKNOWN_BER},
                 {&asInteger, false, ZK_ERROR_UNKNOWN_BER}};
    for (const auto &c : cases) {
        Bytes pki(600);
        ZkU32 len = 0;
        ASSERT_EQ(CorxEncodePrivateKeyInfoDer(tc.ctx(), oid, 7, c.withParams ? params.data() : nullptr,
                                              c.withParams ? static_cast<ZkU32>(params.size()) : 0, c.keyData->data(),
                                              static_cast<ZkU32>(c.keyData->size()), pki.data(), 600, &len),
                  0);
        pki.resize(len);
        ZkKeyObject *key = loadKey(pki, c.status);
        ZkDestroyKeyObject(&key);
    }
}

TEST_F(DsaCodersTest, SignatureIdentifiers) {
    struct Case {
        ZkDerCoder coder;
        const char *der;
        ZkU32 digest;
    } cases[] = {{ZkDerCoderDSAwSHA1, "300906072a8648ce380403", ZK_DIGEST_ID_SHA1},
                 {ZkDerCoderDSAwSHA224, "300b0609608648016503040301", ZK_DIGEST_ID_SHA224},
                 {ZkDerCoderDSAwSHA256, "300b0609608648016503040302", ZK_DIGEST_ID_SHA256}};
    for (const auto &c : cases) {
        ZkU32 len = 0;
        EXPECT_EQ(ZkDerEncodeAlgId(tc.ctx(), c.coder, nullptr, nullptr, 0, &len), ZK_ERROR_BUFFER_TOO_SMALL);
        Bytes out(len);
        ASSERT_EQ(ZkDerEncodeAlgId(tc.ctx(), c.coder, nullptr, out.data(), len, &len), 0);
        EXPECT_EQ(toHex(out), c.der);
        ZkDerCoder list[1] = {c.coder};
        ZkBerInfo ber{list, 1, out.data(), len};
        ZkAlgorithmObject *object = nullptr;
        ASSERT_EQ(ZkCreateAlgorithmObject(tc.ctx(), ZkAlgorithmImplAlgId, &ber, &object), 0);
        EXPECT_EQ(object->algClass, ZK_ALG_CLASS_SIGN_VERIFY);
        EXPECT_EQ(qbr::signCtxOf(object)->digestAlgorithm, c.digest);
        EXPECT_LT(qbr::signCtxOf(object)->digestCheck, 0);
        ZkU32 type = 0;
        EXPECT_EQ(ZkGetAlgorithmFromBer(tc.ctx(), out.data(), len, list, 1, &type), 0);
        ZkDestroyAlgorithmObject(&object);
        // Encode statuses.
        ZkDerCoderInfo info{};
        info.encode = ZkDerEncodeForm{tc.ctx(), nullptr, nullptr, 0, nullptr};
        EXPECT_EQ(c.coder(&info, nullptr, ZK_SEL_DER_ENCODE), ZK_ERROR_NON_NULL_ARG);
        EXPECT_EQ(c.coder(&info, nullptr, ZK_SEL_DER_ACCEPTS), ZK_ERROR_UNKNOWN_BER);
    }
    // id-dsa decodes through the SHA-1 coder, but is not matched by it.
    const Bytes idDsaDer = hexBytes("300906072a8648ce380401");
    ZkDerCoder list[1] = {ZkDerCoderDSAwSHA1};
    ZkBerInfo ber{list, 1, idDsaDer.data(), static_cast<ZkU32>(idDsaDer.size())};
    ZkAlgorithmObject *object = nullptr;
    ASSERT_EQ(ZkCreateAlgorithmObject(tc.ctx(), ZkAlgorithmImplAlgId, &ber, &object), 0);
    EXPECT_EQ(qbr::signCtxOf(object)->digestAlgorithm, ZK_DIGEST_ID_SHA1);
    ZkDestroyAlgorithmObject(&object);
    ZkU32 type = 0;
    EXPECT_EQ(ZkGetAlgorithmFromBer(tc.ctx(), idDsaDer.data(), static_cast<ZkU32>(idDsaDer.size()), list, 1, &type),
              ZK_ERROR_UNKNOWN_BER);
}

// After decoding dsa-with-sha256 the object signs SHA-256 digests whatever
// digest id a call names.
TEST_F(DsaCodersTest, DecodedIdentifierLocksTheDigest) {
    const Bytes der = hexBytes("300b0609608648016503040302");
    ZkDerCoder list[1] = {ZkDerCoderDSAwSHA256};
    ZkBerInfo ber{list, 1, der.data(), static_cast<ZkU32>(der.size())};
    ZkAlgorithmObject *object = nullptr;
    ASSERT_EQ(ZkCreateAlgorithmObject(tc.ctx(), ZkAlgorithmImplAlgId, &ber, &object), 0);
    ZkKeyObject *pri = nullptr;
    ASSERT_EQ(ZkCreateKeyObject(tc.ctx(), ZkKeyImplMpCtx, mp.get(), &pri), 0);
    const Bytes p = hexBytes("C5" + std::string(252, 'A') + "01"), q = hexBytes("A1" + std::string(38, 'B'));
    const Bytes g{2}, x{5};
    ZkDSAPrivateKeyInfo info{{const_cast<unsigned char *>(p.data()), 128}, {const_cast<unsigned char *>(q.data()), 20},
                             {const_cast<unsigned char *>(g.data()), 1}, {nullptr, 0},
                             {const_cast<unsigned char *>(x.data()), 1}};
    ASSERT_EQ(ZkSetKeyParam(pri, ZkKeyParamDSAPrivate, &info), 0);
    ZkRandomObject *random = nullptr;
    ASSERT_EQ(ZkCreateRandomObject(tc.ctx(), ZkRandomImplAutoSeed, nullptr, &random), 0);
    Bytes sig(60);
    ZkU32 len = 0;
    const Bytes d20(20, 1), d32(32, 1);
    EXPECT_EQ(ZkSign(object, pri, random, ZK_DIGEST_ID_SHA1, d20.data(), 20, sig.data(), 60, &len),
              ZK_ERROR_INVALID_INPUT_LENGTH);
    EXPECT_EQ(ZkSign(object, pri, random, ZK_DIGEST_ID_SHA1, d32.data(), 32, sig.data(), 60, &len), 0);
    EXPECT_EQ(qbr::signCtxOf(object)->digestAlgorithm, ZK_DIGEST_ID_SHA256);
    ZkDestroyRandomObject(&random);
    ZkDestroyKeyObject(&pri);
    ZkDestroyAlgorithmObject(&object);
}

TEST_F(DsaCodersTest, CoderStatuses) {
    ZkDerCoderInfo info{};
    // Key coders: encode needs outLen and the key; decode kinds; accepts.
    info.encode = ZkDerEncodeForm{tc.ctx(), nullptr, nullptr, 0, nullptr};
    EXPECT_EQ(ZkDerCoderDSAPublicKey(&info, nullptr, ZK_SEL_DER_ENCODE), ZK_ERROR_NULL_ARG);
    int dummy = 0;
    EXPECT_EQ(ZkDerCoderDSAPublicKey(&info, &dummy, ZK_SEL_DER_ENCODE), ZK_ERROR_NON_NULL_ARG);
    ZkKeyObject *empty = nullptr;
    ASSERT_EQ(ZkCreateKeyObject(tc.ctx(), ZkKeyImplMpCtx, mp.get(), &empty), 0);
    ZkU32 len = 0;
    EXPECT_EQ(ZkDerEncodeKey(tc.ctx(), ZkDerCoderDSAPublicKey, empty, nullptr, 0, &len),
              ZK_ERROR_GET_INFO_UNAVAILABLE);
    EXPECT_EQ(ZkDerCoderDSAPublicKey(nullptr, empty, ZK_SEL_DER_ACCEPTS), ZK_ERROR_UNKNOWN_BER);
    info.decode = ZkDerDecodeForm{ZK_DER_DECODE_PRIVATE_KEY, nullptr, nullptr};
    EXPECT_EQ(ZkDerCoderDSAPublicKey(&info, empty, ZK_SEL_DER_DECODE), ZK_ERROR_UNKNOWN_BER);
    EXPECT_EQ(ZkDerCoderDSAPrivateKey(&info, nullptr, ZK_SEL_DER_DECODE), ZK_ERROR_NULL_ARG);
    EXPECT_EQ(ZkDerCoderDSAPrivateKey(&info, empty, 999), ZK_ERROR_UNKNOWN_BER);
    // Parameters: encode of something else is 29; of an empty object 15.
    ZkParameterObject *params = nullptr;
    ASSERT_EQ(ZkCreateParameterObject(tc.ctx(), ZkParameterImplMpCtx, mp.get(), &params), 0);
    EXPECT_EQ(ZkDerEncodeParams(tc.ctx(), ZkDerCoderDSAParams, empty, nullptr, 0, &len), ZK_ERROR_INVALID_PARAM_OBJ);
    EXPECT_EQ(ZkDerEncodeParams(tc.ctx(), ZkDerCoderDSAParams, params, nullptr, 0, &len), ZK_ERROR_INVALID_PARAM_OBJ);
    EXPECT_EQ(ZkDerCoderDSAParams(nullptr, params, ZK_SEL_DER_ACCEPTS), ZK_ERROR_UNKNOWN_BER);
    const Bytes garbage{0x30, 0x03, 0x02, 0x01, 0x05};
    ZkDerCoder list[1] = {ZkDerCoderDSAParams};
    ZkBerInfo ber{list, 1, garbage.data(), static_cast<ZkU32>(garbage.size())};
    EXPECT_EQ(ZkSetParameterParam(params, ZkParameterParamBer, &ber), ZK_ERROR_UNKNOWN_BER);
    // Match of the library's parameter identifier.
    ZkU32 type = 0;
    const std::uint8_t arc[] = {0x2B, 0x06, 0x01, 0x04, 0x01, 0x98, 0x3B, 1, 3, 2, 9};
    info.match = ZkDerMatchForm{tc.ctx(), arc, sizeof arc, 2, &type, nullptr, nullptr};
    EXPECT_EQ(ZkDerCoderDSAParams(&info, nullptr, ZK_SEL_DER_MATCH), 0);
    EXPECT_EQ(type, ZK_DER_TYPE_DSA_PARAMS);
    ZkDestroyParameterObject(&params);
    ZkDestroyKeyObject(&empty);
}

} // namespace
} // namespace dsa_coders_test
