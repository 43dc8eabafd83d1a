// ibse_coders_test.cpp - the DER coders of the identity-bound ciphers.
//
// The parameter reader against a table of hand-built DER
// (tests/data/ibse/params_cases.txt); the identifier of a fixed AES-128-CBC
// object byte for byte; every coder against every mode and key size
// (encode, accepts, find, match, decode through the default list and back);
// `openssl asn1parse` on what the coders write; the refusals of each
// selector and the output-buffer rule.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "qbr-core/crypto/object/algobj.h"
#include "qbr-core/ibe/api/ibse.h"
#include "qbr-core/providers/der/oids.h"
#include "qbr-core/providers/der/source/algid.h"
#include "qbr-core/providers/der/source/algorithmid.h"
#include "qbr-core/providers/der/source/coderlists.h"
#include "quiblumo/quiblumo.h"
#include "quiblumo/zk_appid.h"
#include "quiblumo/zk_block_cipher.h"
#include "quiblumo/zk_der.h"
#include "quiblumo/zk_der_type_codes.h"
#include "quiblumo/zk_ibse.h"
#include "quiblumo/zk_identity.h"
#include "quiblumo/zk_mpint.h"
#include "support/data_file.h"
#include "support/openssl_cli.h"
#include "support/test_context.h"

namespace {

using Bytes = std::vector<unsigned char>;
using qbr::test::fromHex;
using qbr::test::readDataFile;
using qbr::test::TestContext;

constexpr std::uint8_t kVariantCbc = 0x82;
constexpr std::uint8_t kVariantEmes = 0x38;

const Bytes kIv = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f};

// The six coders with what each names.
struct CoderRow {
    const char *name;
    ZkDerCoder coder;
    const std::array<std::uint8_t, 10> &oid;
    const char *dotted;
    ZkU32 algorithm; // ZK_ID_ALG_AES_CBC or ZK_ID_ALG_AES_EMES
    ZkU32 keyBits;
    ZkU32 typeCode;
};
const CoderRow kCoders[] = {
    {"128-CBC", ZkDerCoderIBSEAES128CBC, qbr::oid::kIbseAes128Cbc, "1.3.6.1.4.1.3131.5.1.1", ZK_ID_ALG_AES_CBC, 128,
     ZK_DER_TYPE_IBSE_AES128_CBC},
    {"192-CBC", ZkDerCoderIBSEAES192CBC, qbr::oid::kIbseAes192Cbc, "1.3.6.1.4.1.3131.5.1.2", ZK_ID_ALG_AES_CBC, 192,
     ZK_DER_TYPE_IBSE_AES192_CBC},
    {"256-CBC", ZkDerCoderIBSEAES256CBC, qbr::oid::kIbseAes256Cbc, "1.3.6.1.4.1.3131.5.1.3", ZK_ID_ALG_AES_CBC, 256,
     ZK_DER_TYPE_IBSE_AES256_CBC},
    {"128-EMES", ZkDerCoderIBSEAES128EMES, qbr::oid::kIbseAes128Emes, "1.3.6.1.4.1.3131.5.1.4", ZK_ID_ALG_AES_EMES,
     128, ZK_DER_TYPE_IBSE_AES128_EMES},
    {"192-EMES", ZkDerCoderIBSEAES192EMES, qbr::oid::kIbseAes192Emes, "1.3.6.1.4.1.3131.5.1.5", ZK_ID_ALG_AES_EMES,
     192, ZK_DER_TYPE_IBSE_AES192_EMES},
    {"256-EMES", ZkDerCoderIBSEAES256EMES, qbr::oid::kIbseAes256Emes, "1.3.6.1.4.1.3131.5.1.6", ZK_ID_ALG_AES_EMES,
     256, ZK_DER_TYPE_IBSE_AES256_EMES},
};

std::string identityText(ZkU32 algorithm, ZkU32 keyBits, const std::string &name = "alice") {
    return name + ":20260101000000Z::data:" + (algorithm == ZK_ID_ALG_AES_CBC ? "AES-CBC:" : "AES-EMES:") +
           std::to_string(keyBits);
}

struct Identity {
    ZkIdentityObject *id = nullptr;
    Identity() = default;
    Identity(const Identity &) = delete;
    Identity &operator=(const Identity &) = delete;
    ~Identity() { ZkDestroyIdentityObject(&id); }
};

struct Algorithm {
    ZkAlgorithmObject *a = nullptr;
    Algorithm() = default;
    Algorithm(const Algorithm &) = delete;
    Algorithm &operator=(const Algorithm &) = delete;
    ~Algorithm() { ZkDestroyAlgorithmObject(&a); }
};

// The text the library writes for an identity.
std::string textOf(ZkIdentityObject *identity) {
    void *out = nullptr;
    if (ZkGetIdentityParam(identity, ZkIdentityParamAppIdString, &out) != 0 || out == nullptr)
        return "<no text>";
    return static_cast<const ZkAppIdStringInfo *>(out)->text;
}

// A context with the multiple-precision context AES-EMES needs.
class IbseCoders : public ::testing::Test {
protected:
    void SetUp() override {
        ZkMpIntCtx *mp = nullptr;
        ASSERT_EQ(ZkCreateMpIntCtx(context.ctx(), ZkMpIntImplOpenSSL, nullptr, &mp), 0);
        ASSERT_EQ(ZkSetLibCtxParam(context.ctx(), ZkLibCtxParamMpCtx, mp), 0);
        ZkDestroyMpIntCtx(&mp);
        list = CorxDefaultDerCoders();
    }
    void TearDown() override { ZkSetLibCtxParam(context.ctx(), ZkLibCtxParamMpCtx, nullptr); }

    int makeIdentity(Identity &identity, const std::string &text) {
        if (int status = ZkCreateIdentityObject(context.ctx(), ZkIdentityImplMpCtx, nullptr, &identity.id);
            status != 0)
            return status;
        ZkAppIdStringInfo info{};
        info.text = text.c_str();
        return ZkSetIdentityParam(identity.id, ZkIdentityParamAppIdString, &info);
    }

    // An identity-bound cipher of the algorithm and size, with iv.
    void makeCipher(Algorithm &object, ZkU32 algorithm, ZkU32 keyBits, const Bytes &iv,
                    const std::string &name = "alice") {
        Identity identity;
        ASSERT_EQ(makeIdentity(identity, identityText(algorithm, keyBits, name)), 0);
        ZkIBSEInfo info{identity.id, iv.empty() ? nullptr : iv.data(), ZkU32(iv.size())};
        ASSERT_EQ(ZkCreateAlgorithmObject(context.ctx(), ZkAlgorithmImplIBSE, &info, &object.a), 0);
    }

    // The coder's identifier of object under the output-buffer rule.
    int encode(ZkDerCoder coder, ZkAlgorithmObject *object, Bytes &out) {
        ZkU32 needed = 0;
        int status = ZkDerEncodeAlgId(context.ctx(), coder, object, nullptr, 0, &needed);
        if (status != ZK_ERROR_BUFFER_TOO_SMALL)
            return status;
        out.assign(needed, 0);
        ZkU32 written = 0;
        status = ZkDerEncodeAlgId(context.ctx(), coder, object, out.data(), needed, &written);
        EXPECT_EQ(written, needed);
        return status;
    }

    // An object built from der through the default list.
    int build(const Bytes &der, Algorithm &object) {
        ZkBerInfo info{list.coders, list.count, der.data(), ZkU32(der.size())};
        return ZkCreateAlgorithmObject(context.ctx(), ZkAlgorithmImplAlgId, &info, &object.a);
    }

    TestContext context;
    ZkDerCoderArray list{};
};

// SEQUENCE { OID, params } with one-octet lengths.
Bytes identifier(const std::array<std::uint8_t, 10> &oid, const Bytes &params) {
    Bytes der = {0x30, static_cast<unsigned char>(12 + params.size()), 0x06, 0x0A};
    der.insert(der.end(), oid.begin(), oid.end());
    der.insert(der.end(), params.begin(), params.end());
    return der;
}

Bytes element(unsigned char tag, const Bytes &content) {
    Bytes out = {tag, static_cast<unsigned char>(content.size())};
    out.insert(out.end(), content.begin(), content.end());
    return out;
}

// Bytes + Bytes, for the tables below.
Bytes operator+(Bytes a, const Bytes &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes textBytes(const std::string &text) { return Bytes(text.begin(), text.end()); }

TEST_F(IbseCoders, ParameterReaderTable) {
    const auto lines = readDataFile("ibse/params_cases.txt");
    ASSERT_FALSE(lines.empty());
    for (const auto &line : lines) {
        ASSERT_EQ(line.fields.size(), 5u) << "line " << line.lineNumber;
        SCOPED_TRACE(line.fields[0]);
        const Bytes params = line.fields[1] == "-" ? Bytes() : fromHex(line.fields[1]);
        const int expected = std::stoi(line.fields[2]);
        const Bytes vector = line.fields[3] == "-" ? Bytes() : fromHex(line.fields[3]);
        const std::string text = line.fields[4] == "-" ? std::string() : line.fields[4];

        ZkIdentityObject *identity = reinterpret_cast<ZkIdentityObject *>(0x1);
        std::uint8_t *readVector = reinterpret_cast<std::uint8_t *>(0x1);
        ZkU32 readLength = 77;
        const int status = CorxDecodeFromIdParamsAlloc(context.ctx(), params.empty() ? nullptr : params.data(),
                                                       ZkU32(params.size()), &identity, &readVector, &readLength);
        EXPECT_EQ(status, expected);
        const Bytes got = readVector != nullptr ? Bytes(readVector, readVector + readLength) : Bytes();
        EXPECT_EQ(got, vector);
        EXPECT_EQ(readVector == nullptr, readLength == 0);
        if (text.empty()) {
            EXPECT_EQ(identity, nullptr);
        } else {
            ASSERT_NE(identity, nullptr);
            // The same identity as one set from the text directly.
            Identity direct;
            ASSERT_EQ(makeIdentity(direct, text), 0);
            EXPECT_EQ(textOf(identity), textOf(direct.id));
        }
        void *block = readVector;
        ZkFree(context.ctx(), &block);
        ZkDestroyIdentityObject(&identity);
    }
}

TEST_F(IbseCoders, ParameterReaderRefusesTextsThatAreNoApplicationIdentity) {
    // The identity's own refusal comes back, and nothing is handed out.
    for (const std::string text : {"alice:notatime", "alice:20260101000000Z::data:NO-SUCH-ALG:128", "a\\"}) {
        SCOPED_TRACE(text);
        const Bytes params = element(0x30, element(0x04, kIv) + element(0x0C, textBytes(text)));
        ZkIdentityObject *identity = nullptr;
        std::uint8_t *vector = nullptr;
        ZkU32 length = 0;
        EXPECT_NE(CorxDecodeFromIdParamsAlloc(context.ctx(), params.data(), ZkU32(params.size()), &identity, &vector,
                                              &length),
                  0);
        EXPECT_EQ(identity, nullptr);
        EXPECT_EQ(vector, nullptr);
        EXPECT_EQ(length, 0u);
    }
}

TEST_F(IbseCoders, Aes128CbcIdentifierByteForByte) {
    Algorithm object;
    makeCipher(object, ZK_ID_ALG_AES_CBC, 128, kIv);
    Identity identity;
    ASSERT_EQ(makeIdentity(identity, identityText(ZK_ID_ALG_AES_CBC, 128)), 0);
    const std::string t = textOf(identity.id);

    // 30 L 06 0A {arc}.5.1.1 30 L' 04 10 iv 0C |t| t
    const Bytes params = element(0x30, element(0x04, kIv) + element(0x0C, textBytes(t)));
    const Bytes expected = identifier(qbr::oid::kIbseAes128Cbc, params);
    EXPECT_EQ(expected[4 + 7], 5);
    Bytes written;
    ASSERT_EQ(encode(ZkDerCoderIBSEAES128CBC, object.a, written), 0);
    EXPECT_EQ(written, expected);

    // Decoding gives the same vector and an identity of the same text.
    Algorithm decoded;
    ASSERT_EQ(build(written, decoded), 0);
    CorxIBSEParts parts{};
    ASSERT_TRUE(CorxIBSEPartsOf(decoded.a, &parts));
    EXPECT_EQ(Bytes(parts.vector, parts.vector + parts.vectorLength), kIv);
    EXPECT_EQ(textOf(parts.identity), t);
    EXPECT_EQ(parts.keyBits, 128u);
    EXPECT_EQ(decoded.a->variant, kVariantCbc);
}

TEST_F(IbseCoders, EveryCoderAgainstEveryModeAndSize) {
    for (const CoderRow &object : kCoders) {
        SCOPED_TRACE(std::string("object ") + object.name);
        Algorithm cipher;
        makeCipher(cipher, object.algorithm, object.keyBits, kIv);
        ASSERT_NE(cipher.a, nullptr);

        for (const CoderRow &coder : kCoders) {
            SCOPED_TRACE(std::string("coder ") + coder.name);
            const bool same = &coder == &object;
            ZkDerCoderInfo info{};
            EXPECT_EQ(coder.coder(&info, cipher.a, ZK_SEL_DER_ACCEPTS), same ? 0 : ZK_ERROR_UNKNOWN_BER);
            Bytes written;
            EXPECT_EQ(encode(coder.coder, cipher.a, written), same ? 0 : ZK_ERROR_INVALID_ASSOCIATED_INFO);
        }

        // The list finds the object's own coder; what it writes names that
        // coder's type and builds an object of the same parts, which writes
        // the same identifier again.
        ZkU32 index = 999;
        ASSERT_EQ(ZkFindDerCoder(cipher.a, list.coders, list.count, &index), 0);
        ASSERT_LT(index, list.count);
        EXPECT_EQ(list.coders[index], object.coder);
        Bytes written;
        ASSERT_EQ(encode(object.coder, cipher.a, written), 0);
        EXPECT_EQ(Bytes(written.begin() + 4, written.begin() + 14),
                  Bytes(object.oid.begin(), object.oid.end()));
        ZkU32 type = 0;
        EXPECT_EQ(ZkGetAlgorithmFromBer(context.ctx(), written.data(), ZkU32(written.size()), list.coders, list.count,
                                        &type),
                  0);
        EXPECT_EQ(type, object.typeCode);

        Algorithm decoded;
        ASSERT_EQ(build(written, decoded), 0);
        CorxIBSEParts original{};
        CorxIBSEParts parts{};
        ASSERT_TRUE(CorxIBSEPartsOf(cipher.a, &original));
        ASSERT_TRUE(CorxIBSEPartsOf(decoded.a, &parts));
        EXPECT_EQ(parts.keyBits, object.keyBits);
        EXPECT_EQ(decoded.a->variant, cipher.a->variant);
        EXPECT_EQ(decoded.a->algClass, ZK_ALG_CLASS_BLOCK_CIPHER);
        EXPECT_EQ(decoded.a->subtype, ZK_CIPHER_SUBTYPE_IBSE);
        EXPECT_EQ(Bytes(parts.vector, parts.vector + parts.vectorLength), kIv);
        EXPECT_EQ(textOf(parts.identity), textOf(original.identity));
        Bytes again;
        ASSERT_EQ(encode(object.coder, decoded.a, again), 0);
        EXPECT_EQ(again, written);
    }
}

TEST_F(IbseCoders, IdentifiersAcceptedByOpensslAsn1parse) {
    if (!qbr::test::opensslAvailable())
        GTEST_SKIP() << "no openssl command line";
    for (const CoderRow &row : kCoders) {
        SCOPED_TRACE(row.name);
        Algorithm cipher;
        makeCipher(cipher, row.algorithm, row.keyBits, row.algorithm == ZK_ID_ALG_AES_EMES ? Bytes() : kIv);
        Bytes written;
        ASSERT_EQ(encode(row.coder, cipher.a, written), 0);
        qbr::test::TempFile file;
        ASSERT_TRUE(qbr::test::writeFile(file.path(), written));
        int status = -1;
        const std::string text =
            qbr::test::runCommand("openssl asn1parse -inform DER -in '" + file.path() + "' 2>&1", status);
        EXPECT_EQ(status, 0) << text;
        EXPECT_NE(text.find(row.dotted), std::string::npos) << text;
        EXPECT_NE(text.find("UTF8STRING"), std::string::npos) << text;
        EXPECT_NE(text.find(identityText(row.algorithm, row.keyBits).substr(0, 6)), std::string::npos) << text;
        EXPECT_NE(text.find("OCTET STRING"), std::string::npos) << text;
        // The whole input is one element: nothing after the identifier.
        EXPECT_EQ(text.find("error"), std::string::npos) << text;
    }
}

TEST_F(IbseCoders, CipherWithoutVectorWritesAnEmptyOne) {
    // AES-EMES takes no IV: the parameters carry 04 00 before the text, and
    // reading them back gives no vector.
    Algorithm cipher;
    makeCipher(cipher, ZK_ID_ALG_AES_EMES, 192, Bytes());
    Bytes written;
    ASSERT_EQ(encode(ZkDerCoderIBSEAES192EMES, cipher.a, written), 0);
    CorxIBSEParts parts{};
    ASSERT_TRUE(CorxIBSEPartsOf(cipher.a, &parts));
    const Bytes params = element(0x30, Bytes{0x04, 0x00} + element(0x0C, textBytes(textOf(parts.identity))));
    EXPECT_EQ(written, identifier(qbr::oid::kIbseAes192Emes, params));

    Algorithm decoded;
    ASSERT_EQ(build(written, decoded), 0);
    CorxIBSEParts back{};
    ASSERT_TRUE(CorxIBSEPartsOf(decoded.a, &back));
    EXPECT_EQ(back.vector, nullptr);
    EXPECT_EQ(back.vectorLength, 0u);
    EXPECT_EQ(back.keyBits, 192u);
}

TEST_F(IbseCoders, TheIdentityDecidesTheCipherNotTheIdentifier) {
    // An EMES identifier holding a 256-bit CBC identity builds AES-256-CBC;
    // a CBC identifier holding an EMES identity builds AES-EMES.
    struct Case {
        const std::array<std::uint8_t, 10> &oid;
        ZkU32 algorithm;
        ZkU32 keyBits;
        std::uint8_t variant;
        ZkDerCoder writer;
    };
    const Case cases[] = {
        {qbr::oid::kIbseAes128Emes, ZK_ID_ALG_AES_CBC, 256, kVariantCbc, ZkDerCoderIBSEAES256CBC},
        {qbr::oid::kIbseAes128Cbc, ZK_ID_ALG_AES_EMES, 128, kVariantEmes, ZkDerCoderIBSEAES128EMES},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.algorithm);
        const Bytes params =
            element(0x30, element(0x04, kIv) + element(0x0C, textBytes(identityText(c.algorithm, c.keyBits))));
        Algorithm decoded;
        ASSERT_EQ(build(identifier(c.oid, params), decoded), 0);
        CorxIBSEParts parts{};
        ASSERT_TRUE(CorxIBSEPartsOf(decoded.a, &parts));
        EXPECT_EQ(decoded.a->variant, c.variant);
        EXPECT_EQ(parts.keyBits, c.keyBits);
        ZkU32 index = 999;
        ASSERT_EQ(ZkFindDerCoder(decoded.a, list.coders, list.count, &index), 0);
        EXPECT_EQ(list.coders[index], c.writer);
    }
}

TEST_F(IbseCoders, DecodeRefusalsLeaveTheSlotAlone) {
    struct Case {
        const char *name;
        Bytes der;
        int status;
    };
    const Bytes cbcText = element(0x0C, textBytes(identityText(ZK_ID_ALG_AES_CBC, 128)));
    const Bytes emailText = element(0x0C, textBytes("bob@example.com"));
    const Case cases[] = {
        // AES-CBC needs its IV.
        {"cbc-without-vector", identifier(qbr::oid::kIbseAes128Cbc, element(0x30, cbcText)),
         ZK_ERROR_INVALID_ASSOCIATED_INFO},
        {"cbc-short-vector", identifier(qbr::oid::kIbseAes128Cbc, element(0x30, element(0x04, Bytes(8, 1)) + cbcText)),
         ZK_ERROR_INVALID_ASSOCIATED_INFO},
        // No identity: nothing to take a key from.
        {"no-identity", identifier(qbr::oid::kIbseAes128Emes, element(0x30, element(0x04, kIv))),
         ZK_ERROR_INVALID_ASSOCIATED_INFO},
        {"null-parameters", identifier(qbr::oid::kIbseAes128Emes, Bytes{0x05, 0x00}),
         ZK_ERROR_INVALID_ASSOCIATED_INFO},
        {"absent-parameters", identifier(qbr::oid::kIbseAes128Emes, Bytes()), ZK_ERROR_INVALID_ASSOCIATED_INFO},
        {"two-vectors", identifier(qbr::oid::kIbseAes128Cbc, element(0x30, element(0x04, kIv) + element(0x04, kIv))),
         ZK_ERROR_INVALID_ENCODING},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ZkAlgorithmObject *slot = nullptr;
        ZkBlockCipherInfo ecb{};
        ASSERT_EQ(ZkCreateAlgorithmObject(context.ctx(), ZkAlgorithmImplAES, &ecb, &slot), 0);
        ZkAlgorithmObject *before = slot;
        Asn1AlgorithmId *decoded = nullptr;
        ASSERT_EQ(CorxDecodeAlgIdCreate(context.ctx(), c.der.data(), ZkU32(c.der.size()), &decoded), 0);
        ZkDerCoderInfo info{};
        info.decode = ZkDerDecodeForm{ZK_DER_DECODE_ALGORITHM_ID, decoded, nullptr};
        bool answered = false;
        for (const CoderRow &row : kCoders) {
            const int status = row.coder(&info, &slot, ZK_SEL_DER_DECODE);
            if (status == ZK_ERROR_UNKNOWN_BER)
                continue;
            EXPECT_FALSE(answered);
            answered = true;
            EXPECT_EQ(status, c.status);
        }
        EXPECT_TRUE(answered);
        EXPECT_EQ(slot, before);
        Asn1AlgorithmId_free(decoded);
        ZkDestroyAlgorithmObject(&slot);
    }
}

TEST_F(IbseCoders, SelectorRefusals) {
    Algorithm cipher;
    makeCipher(cipher, ZK_ID_ALG_AES_CBC, 128, kIv);
    const ZkDerCoder coder = ZkDerCoderIBSEAES128CBC;
    ZkU32 length = 0;

    // Encode: an object argument, no outLen, no object, another object.
    ZkDerCoderInfo info{};
    info.encode = ZkDerEncodeForm{context.ctx(), cipher.a, nullptr, 0, &length};
    EXPECT_EQ(coder(&info, cipher.a, ZK_SEL_DER_ENCODE), ZK_ERROR_NON_NULL_ARG);
    EXPECT_EQ(coder(nullptr, nullptr, ZK_SEL_DER_ENCODE), ZK_ERROR_NULL_ARG);
    info.encode.outLen = nullptr;
    EXPECT_EQ(coder(&info, nullptr, ZK_SEL_DER_ENCODE), ZK_ERROR_NULL_ARG);
    info.encode.outLen = &length;
    info.encode.object = nullptr;
    EXPECT_EQ(coder(&info, nullptr, ZK_SEL_DER_ENCODE), ZK_ERROR_INVALID_ASSOCIATED_INFO);
    Algorithm aes;
    ZkBlockCipherInfo ecb{};
    ASSERT_EQ(ZkCreateAlgorithmObject(context.ctx(), ZkAlgorithmImplAES, &ecb, &aes.a), 0);
    info.encode.object = aes.a;
    EXPECT_EQ(coder(&info, nullptr, ZK_SEL_DER_ENCODE), ZK_ERROR_INVALID_ASSOCIATED_INFO);

    // The output-buffer rule: a short buffer is untouched.
    info.encode.object = cipher.a;
    EXPECT_EQ(coder(&info, nullptr, ZK_SEL_DER_ENCODE), ZK_ERROR_BUFFER_TOO_SMALL);
    ASSERT_GT(length, 0u);
    Bytes out(length, 0xA5);
    info.encode.out = out.data();
    info.encode.outSize = length - 1;
    ZkU32 needed = 0;
    info.encode.outLen = &needed;
    EXPECT_EQ(coder(&info, nullptr, ZK_SEL_DER_ENCODE), ZK_ERROR_BUFFER_TOO_SMALL);
    EXPECT_EQ(needed, length);
    EXPECT_EQ(out, Bytes(length, 0xA5));

    // Match: an object argument, missing outputs, another identifier, ours.
    ZkU32 type = 0;
    ZkDerParamFunction param = nullptr;
    ZkAlgorithmImpl impl = ZkAlgorithmImplAES;
    info.match = ZkDerMatchForm{context.ctx(), qbr::oid::kIbseAes128Cbc.data(), 10, 2, &type, &param, &impl};
    EXPECT_EQ(coder(&info, cipher.a, ZK_SEL_DER_MATCH), ZK_ERROR_NON_NULL_ARG);
    info.match.typeCode = nullptr;
    EXPECT_EQ(coder(&info, nullptr, ZK_SEL_DER_MATCH), ZK_ERROR_NULL_ARG);
    info.match.typeCode = &type;
    info.match.oid = nullptr;
    EXPECT_EQ(coder(&info, nullptr, ZK_SEL_DER_MATCH), ZK_ERROR_NULL_ARG);
    info.match.oid = qbr::oid::kIbseAes192Cbc.data();
    EXPECT_EQ(coder(&info, nullptr, ZK_SEL_DER_MATCH), ZK_ERROR_UNKNOWN_BER);
    info.match.oid = qbr::oid::kIbseAes128Cbc.data();
    info.match.oidLen = 9;
    EXPECT_EQ(coder(&info, nullptr, ZK_SEL_DER_MATCH), ZK_ERROR_UNKNOWN_BER);
    info.match.oidLen = 10;
    EXPECT_EQ(coder(&info, nullptr, ZK_SEL_DER_MATCH), 0);
    EXPECT_EQ(type, ZK_DER_TYPE_IBSE_AES128_CBC);
    EXPECT_EQ(reinterpret_cast<ZkKeyParam>(param), ZkKeyParamAES);
    EXPECT_EQ(impl, nullptr);

    // Decode: no slot, an empty slot, another kind.
    info.decode = ZkDerDecodeForm{ZK_DER_DECODE_ALGORITHM_ID, nullptr, nullptr};
    EXPECT_EQ(coder(&info, nullptr, ZK_SEL_DER_DECODE), ZK_ERROR_NULL_ARG);
    ZkAlgorithmObject *empty = nullptr;
    EXPECT_EQ(coder(&info, &empty, ZK_SEL_DER_DECODE), ZK_ERROR_NULL_ARG);
    info.decode.kind = ZK_DER_DECODE_PUBLIC_KEY;
    EXPECT_EQ(coder(&info, &aes.a, ZK_SEL_DER_DECODE), ZK_ERROR_UNKNOWN_BER);

    // Accepts: NULL and look-alikes; unknown selectors.
    EXPECT_EQ(coder(&info, nullptr, ZK_SEL_DER_ACCEPTS), ZK_ERROR_UNKNOWN_BER);
    EXPECT_EQ(coder(&info, aes.a, ZK_SEL_DER_ACCEPTS), ZK_ERROR_UNKNOWN_BER);
    EXPECT_EQ(coder(&info, cipher.a, 802), ZK_ERROR_UNKNOWN_BER);
    EXPECT_EQ(coder(&info, cipher.a, 0), ZK_ERROR_UNKNOWN_BER);
}

TEST_F(IbseCoders, ParameterWriterForms) {
    Identity identity;
    ASSERT_EQ(makeIdentity(identity, identityText(ZK_ID_ALG_AES_CBC, 128)), 0);
    const Bytes text = textBytes(textOf(identity.id));
    const Bytes longVector(200, 0x5A);
    struct Case {
        const char *name;
        ZkIdentityObject *identity;
        const Bytes *vector;
        Bytes expected;
    };
    const Bytes noVector;
    Bytes longForm = {0x30, 0x81, 0, 0x04, 0x81, 200};
    longForm.insert(longForm.end(), longVector.begin(), longVector.end());
    longForm = longForm + element(0x0C, text);
    longForm[2] = static_cast<unsigned char>(longForm.size() - 3);
    const Case cases[] = {
        {"nothing", nullptr, nullptr, Bytes()},
        {"vector-only", nullptr, &kIv, element(0x30, element(0x04, kIv))},
        {"empty-vector", nullptr, &noVector, Bytes{0x30, 0x02, 0x04, 0x00}},
        {"identity-only", identity.id, nullptr, element(0x30, element(0x0C, text))},
        {"both", identity.id, &kIv, element(0x30, element(0x04, kIv) + element(0x0C, text))},
        // A vector of 128 octets or more takes a long-form length.
        {"long-vector", identity.id, &longVector, longForm},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        static const unsigned char kNone = 0;
        const unsigned char *vector =
            c.vector == nullptr ? nullptr : (c.vector->empty() ? &kNone : c.vector->data());
        std::uint8_t *out = reinterpret_cast<std::uint8_t *>(0x1);
        ZkU32 outLen = 99;
        ASSERT_EQ(CorxEncodeFromIdParamsAlloc(context.ctx(), nullptr, c.identity, vector,
                                              c.vector != nullptr ? ZkU32(c.vector->size()) : 0, &out, &outLen),
                  0);
        EXPECT_EQ(out != nullptr ? Bytes(out, out + outLen) : Bytes(), c.expected);
        EXPECT_EQ(out == nullptr, outLen == 0);
        // What is written reads back to the same parts.
        ZkIdentityObject *readIdentity = nullptr;
        std::uint8_t *readVector = nullptr;
        ZkU32 readLength = 0;
        ASSERT_EQ(CorxDecodeFromIdParamsAlloc(context.ctx(), out, outLen, &readIdentity, &readVector, &readLength), 0);
        const Bytes expectedVector = c.vector != nullptr ? *c.vector : Bytes();
        EXPECT_EQ(readVector != nullptr ? Bytes(readVector, readVector + readLength) : Bytes(), expectedVector);
        EXPECT_EQ(readIdentity != nullptr, c.identity != nullptr);
        if (readIdentity != nullptr) {
            EXPECT_EQ(textOf(readIdentity), textOf(c.identity));
        }
        ZkDestroyIdentityObject(&readIdentity);
        void *block = readVector;
        ZkFree(context.ctx(), &block);
        block = out;
        ZkFree(context.ctx(), &block);
    }
    std::uint8_t *out = nullptr;
    ZkU32 outLen = 0;
    EXPECT_EQ(CorxEncodeFromIdParamsAlloc(context.ctx(), nullptr, nullptr, nullptr, 4, &out, &outLen),
              ZK_ERROR_NULL_ARG);
    EXPECT_EQ(CorxEncodeFromIdParamsAlloc(nullptr, nullptr, nullptr, nullptr, 0, &out, &outLen), ZK_ERROR_NULL_ARG);
}

} // namespace
