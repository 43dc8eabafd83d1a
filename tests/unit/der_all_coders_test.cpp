// der_all_coders_test.cpp - every coder of the default list.
//
// Each coder measures, then writes exactly the length it measured; what it
// writes is accepted by `openssl asn1parse` and named again by the same
// coder when the list is searched (no earlier coder claims it).  Block-cipher
// coders write the identifier of an object of their kind: a set of AES, DES
// and triple-DES objects is built and each coder is given the first one it
// accepts.  Format-preserving cipher coders write the identifier of a cipher
// object too; each is given a cipher built from its own identifier (variant
// 1, no tweak) through the list, and so are the identity-bound cipher
// coders (an IV and an identity of their mode and key size).  Decoding the AES-128-CBC identifier through the list gives the
// padded cipher (SP 800-38A known answer plus the pad block).
#include <gtest/gtest.h>

#include <cstdio>
#include <array>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "qbr-core/crypto/object/algobj.h"
#include "qbr-core/providers/der/oids.h"
#include "qbr-core/providers/der/source/algorithmid.h"
#include "qbr-core/providers/der/source/coderlists.h"
#include "quiblumo/quiblumo.h"
#include "quiblumo/zk_block_cipher.h"
#include "quiblumo/zk_der.h"
#include "quiblumo/zk_der_coders.h"
#include "quiblumo/zk_ibse.h"
#include "quiblumo/zk_mpint.h"
#include "support/data_file.h"
#include "support/test_context.h"

namespace {

using Bytes = std::vector<unsigned char>;
using qbr::test::fromHex;
using qbr::test::readDataFile;
using qbr::test::TestContext;

const ZkDerCoder kBlockCoders[] = {
    ZkDerCoderAES128ECB,      ZkDerCoderAES192ECB,      ZkDerCoderAES256ECB,      ZkDerCoderPkcs7AES128CBC,
    ZkDerCoderPkcs7AES192CBC, ZkDerCoderPkcs7AES256CBC, ZkDerCoderAES128OFB,      ZkDerCoderAES192OFB,
    ZkDerCoderAES256OFB,      ZkDerCoderAES128CFB,      ZkDerCoderAES192CFB,      ZkDerCoderAES256CFB,
    ZkDerCoderDESwCBCPad,     ZkDerCoder3DESEDEwCBCPad,
};

// The format-preserving cipher coders and the identifier each one names.
struct FpeCoder {
    ZkDerCoder coder;
    const std::array<unsigned char, 10> &oid;
};
const FpeCoder kFpeCoders[] = {
    {ZkDerCoderLRFC, qbr::oid::kFpeLrfc},       {ZkDerCoderBRCW, qbr::oid::kFpeBrcw},
    {ZkDerCoderPrefixCipher, qbr::oid::kFpePrefix}, {ZkDerCoderAESEMES, qbr::oid::kFpeLong},
    {ZkDerCoderFPEChoose, qbr::oid::kFpeChoose}, {ZkDerCoderFFX, qbr::oid::kFpeFfx},
    {ZkDerCoderFFXNum, qbr::oid::kFpeFfxNumbers},
};

const FpeCoder *fpeCoderOf(ZkDerCoder coder) {
    for (const FpeCoder &fpe : kFpeCoders)
        if (fpe.coder == coder)
            return &fpe;
    return nullptr;
}

// SEQUENCE { OID, SEQUENCE { BIT STRING '1'B } }: variant 1, no tweak.
Bytes fpeIdentifier(const std::array<unsigned char, 10> &oid) {
    Bytes der = {0x30, 0x12, 0x06, 0x0A};
    der.insert(der.end(), oid.begin(), oid.end());
    der.insert(der.end(), {0x30, 0x04, 0x03, 0x02, 0x07, 0x80});
    return der;
}

// The identity-bound cipher coders, the identifier each one names and an
// application identity of the mode and key size it writes.
struct IbseCoder {
    ZkDerCoder coder;
    const std::array<unsigned char, 10> &oid;
    const char *identity;
};
const IbseCoder kIbseCoders[] = {
    {ZkDerCoderIBSEAES128CBC, qbr::oid::kIbseAes128Cbc, "a:20260101000000Z::data:AES-CBC:128"},
    {ZkDerCoderIBSEAES192CBC, qbr::oid::kIbseAes192Cbc, "a:20260101000000Z::data:AES-CBC:192"},
    {ZkDerCoderIBSEAES256CBC, qbr::oid::kIbseAes256Cbc, "a:20260101000000Z::data:AES-CBC:256"},
    {ZkDerCoderIBSEAES128EMES, qbr::oid::kIbseAes128Emes, "a:20260101000000Z::data:AES-EMES:128"},
    {ZkDerCoderIBSEAES192EMES, qbr::oid::kIbseAes192Emes, "a:20260101000000Z::data:AES-EMES:192"},
    {ZkDerCoderIBSEAES256EMES, qbr::oid::kIbseAes256Emes, "a:20260101000000Z::data:AES-EMES:256"},
};

const IbseCoder *ibseCoderOf(ZkDerCoder coder) {
    for (const IbseCoder &ibse : kIbseCoders)
        if (ibse.coder == coder)
            return &ibse;
    return nullptr;
}

// SEQUENCE { OID, SEQUENCE { OCTET STRING iv, UTF8String identity } }.
Bytes ibseIdentifier(const IbseCoder &ibse) {
    const std::string text = ibse.identity;
    Bytes params = {0x04, 0x10};
    for (unsigned char i = 0; i < 16; ++i)
        params.push_back(static_cast<unsigned char>(0xB0 + i));
    params.push_back(0x0C);
    params.push_back(static_cast<unsigned char>(text.size()));
    params.insert(params.end(), text.begin(), text.end());
    Bytes der = {0x30, static_cast<unsigned char>(12 + 2 + params.size()), 0x06, 0x0A};
    der.insert(der.end(), ibse.oid.begin(), ibse.oid.end());
    der.push_back(0x30);
    der.push_back(static_cast<unsigned char>(params.size()));
    der.insert(der.end(), params.begin(), params.end());
    return der;
}

bool isBlockCoder(ZkDerCoder coder) {
    for (ZkDerCoder block : kBlockCoders)
        if (block == coder)
            return true;
    return false;
}

// One cipher object to offer the block-cipher coders, keyed so that an
// object that records its key size does so.
struct CandidateSpec {
    const char *name;
    ZkAlgorithmImpl impl;
    ZkAlgorithmParam feedback;
    ZkU32 feedbackBits;
    bool pad;
    ZkKeyParam keyParam;
    ZkU32 keyLength;
    ZkU32 blockLength;
};

std::vector<CandidateSpec> candidateSpecs() {
    std::vector<CandidateSpec> specs;
    for (ZkU32 keyLength : {16u, 24u, 32u}) {
        specs.push_back({"AES-ECB", ZkAlgorithmImplAES, nullptr, 0, false, ZkKeyParamAES, keyLength, 16});
        specs.push_back({"AES-CBC-pad", ZkAlgorithmImplAES, ZkFeedbackCBC, 0, true, ZkKeyParamAES, keyLength, 16});
        specs.push_back({"AES-OFB", ZkAlgorithmImplAES, ZkFeedbackOFB, 0, false, ZkKeyParamAES, keyLength, 16});
        specs.push_back({"AES-CFB8", ZkAlgorithmImplAES, ZkFeedbackCFB, 8, false, ZkKeyParamAES, keyLength, 16});
    }
    specs.push_back({"DES-CBC-pad", ZkAlgorithmImplDES, ZkFeedbackCBC, 0, true, ZkKeyParamDES, 8, 8});
    specs.push_back({"3DES-CBC-pad", ZkAlgorithmImpl3DESEDE, ZkFeedbackCBC, 0, true, ZkKeyParamTripleDES, 24, 8});
    return specs;
}

struct Candidate {
    std::string name;
    ZkAlgorithmObject *object = nullptr;
    ZkKeyObject *key = nullptr;
};

class AllDerCoders : public ::testing::Test {
protected:
    void SetUp() override {
        for (const CandidateSpec &spec : candidateSpecs()) {
            Candidate made;
            made.name = std::string(spec.name) + "/" + std::to_string(spec.keyLength * 8);
            Bytes iv(spec.blockLength);
            for (ZkU32 i = 0; i < spec.blockLength; ++i)
                iv[i] = static_cast<unsigned char>(0xA0 + i);
            ZkFeedbackInfo feedback{{iv.data(), spec.blockLength}, spec.feedbackBits};
            ZkBlockCipherInfo info{nullptr, spec.feedback, spec.feedback != nullptr ? &feedback : nullptr,
                                   spec.pad ? ZkPaddingPkcs5 : nullptr, nullptr};
            ASSERT_EQ(ZkCreateAlgorithmObject(context.ctx(), spec.impl, &info, &made.object), 0) << made.name;
            Bytes keyBytes(spec.keyLength);
            for (ZkU32 i = 0; i < spec.keyLength; ++i)
                keyBytes[i] = static_cast<unsigned char>(0x11 * (i + 1));
            ZkItem item{keyBytes.data(), spec.keyLength};
            ASSERT_EQ(ZkCreateKeyObject(context.ctx(), ZkKeyImplDefault, nullptr, &made.key), 0);
            ASSERT_EQ(ZkSetKeyParam(made.key, spec.keyParam, &item), 0) << made.name;
            ASSERT_EQ(ZkEncryptInit(made.object, made.key), 0) << made.name;
            candidates.push_back(made);
        }
    }

    void TearDown() override {
        for (Candidate &c : candidates) {
            ZkDestroyAlgorithmObject(&c.object);
            ZkDestroyKeyObject(&c.key);
        }
    }

    // The first candidate the coder accepts, or NULL.
    const Candidate *acceptedBy(ZkDerCoder coder) const {
        for (const Candidate &c : candidates) {
            ZkDerCoderInfo scratch{};
            if (coder(&scratch, c.object, ZK_SEL_DER_ACCEPTS) == 0)
                return &c;
        }
        return nullptr;
    }

    static bool opensslParses(const Bytes &der, std::string *text) {
        char pattern[] = "/tmp/der_all_coders_XXXXXX";
        const int fd = mkstemp(pattern);
        if (fd < 0)
            return false;
        close(fd);
        {
            std::ofstream file(pattern, std::ios::binary);
            file.write(reinterpret_cast<const char *>(der.data()), static_cast<std::streamsize>(der.size()));
        }
        FILE *pipe = popen(("openssl asn1parse -inform DER -in '" + std::string(pattern) + "' 2>&1").c_str(), "r");
        if (pipe == nullptr)
            return false;
        char buffer[512];
        while (fgets(buffer, sizeof buffer, pipe) != nullptr)
            *text += buffer;
        const int status = pclose(pipe);
        std::remove(pattern);
        return status == 0;
    }

    TestContext context;
    std::vector<Candidate> candidates;
};

bool isKeyOrParameterCoder(ZkDerCoder coder) {
    for (ZkDerCoder c : {ZkDerCoderDSAPrivateKey, ZkDerCoderECDSAPublicKey, ZkDerCoderECDSAPrivateKey,
                         ZkDerCoderDSAPublicKey, ZkDerCoderDSAParams,
                         // the identity-based keys and parameter sets
                         // (their goldens: ibe_coders_golden_test.cpp)
                         ZkDerCoderBFType1IBEPrivateKey, ZkDerCoderBBType1IBEPrivateKey,
                         ZkDerCoderBBWrappedPrivateKey, ZkDerCoderBBXPrivateKey, ZkDerCoderBFType1IBEParams,
                         ZkDerCoderBFType1IBEParamsIETF, ZkDerCoderBBType1IBEParams,
                         ZkDerCoderBBType1IBEParamsIETF, ZkDerCoderBBXParamsIETF})
        if (c == coder)
            return true;
    return false;
}

TEST_F(AllDerCoders, EveryCoderMeasuresThenWritesWhatItMeasured) {
    const ZkDerCoderArray list = CorxDefaultDerCoders();
    ZkMpIntCtx *mpCtx = nullptr;
    ASSERT_GT(list.count, 0u);
    for (ZkU32 i = 0; i < list.count; ++i) {
        const ZkDerCoder coder = list.coders[i];
        // Key and parameter coders write no algorithm identifier of their
        // own: they encode a key or parameter object, as the DSA and ECDSA
        // coder tests show against openssl.
        if (isKeyOrParameterCoder(coder))
            continue;
        // The PKCS #7 content coders at the end of the list write nothing:
        // they only make the reader of their content type.
        if (coder == ZkDerCoderPkcs7Data || coder == ZkDerCoderPkcs7SignedData || coder == ZkDerCoderPkcs7DigestedData ||
            coder == ZkDerCoderPkcs7EncryptedData)
            continue;
        const Candidate *candidate = acceptedBy(coder);
        SCOPED_TRACE("coder " + std::to_string(i) + (candidate != nullptr ? " with " + candidate->name : ""));
        // Block-cipher coders write the identifier of an object of their
        // kind; so do the format-preserving cipher coders, given a cipher
        // built from their own identifier; every other coder of the list has
        // a fixed identifier.
        EXPECT_EQ(candidate != nullptr, isBlockCoder(coder));
        ZkAlgorithmObject *object = candidate != nullptr ? candidate->object : nullptr;
        ZkAlgorithmObject *fpeCipher = nullptr;
        if (const FpeCoder *fpe = fpeCoderOf(coder); fpe != nullptr) {
            const Bytes der = fpeIdentifier(fpe->oid);
            ZkBerInfo ber{list.coders, list.count, der.data(), static_cast<ZkU32>(der.size())};
            ASSERT_EQ(ZkCreateAlgorithmObject(context.ctx(), ZkAlgorithmImplAlgId, &ber, &fpeCipher), 0);
            object = fpeCipher;
        }
        if (const IbseCoder *ibse = ibseCoderOf(coder); ibse != nullptr) {
            // AES-EMES runs over the context's multiple-precision context.
            if (mpCtx == nullptr) {
                ASSERT_EQ(ZkCreateMpIntCtx(context.ctx(), ZkMpIntImplOpenSSL, nullptr, &mpCtx), 0);
                ASSERT_EQ(ZkSetLibCtxParam(context.ctx(), ZkLibCtxParamMpCtx, mpCtx), 0);
            }
            const Bytes der = ibseIdentifier(*ibse);
            ZkBerInfo ber{list.coders, list.count, der.data(), static_cast<ZkU32>(der.size())};
            ASSERT_EQ(ZkCreateAlgorithmObject(context.ctx(), ZkAlgorithmImplAlgId, &ber, &fpeCipher), 0);
            object = fpeCipher;
        }
        struct CipherOwner {
            ZkAlgorithmObject *&object;
            ~CipherOwner() { ZkDestroyAlgorithmObject(&object); }
        } fpeOwner{fpeCipher};

        ZkU32 needed = 0;
        EXPECT_EQ(ZkDerEncodeAlgId(context.ctx(), coder, object, nullptr, 0, &needed), ZK_ERROR_BUFFER_TOO_SMALL);
        ASSERT_GT(needed, 0u);
        Bytes out(needed + 8, 0xC3);
        ZkU32 written = 0;
        ASSERT_EQ(ZkDerEncodeAlgId(context.ctx(), coder, object, out.data(), needed, &written), 0);
        EXPECT_EQ(written, needed);
        EXPECT_EQ(Bytes(out.begin() + needed, out.end()), Bytes(8, 0xC3));
        out.resize(written);

        // A complete DER element of exactly that length.
        ASSERT_GE(out.size(), 2u);
        EXPECT_EQ(out[0], 0x30);
        std::string text;
        EXPECT_TRUE(opensslParses(out, &text)) << text;

        // The same coder, and no earlier one, knows what it wrote.
        ZkU32 type = 0;
        ZkU32 index = 999;
        EXPECT_EQ(CorxGetAlgorithmFromBer(context.ctx(), out.data(), written, list.coders, list.count, &type, &index),
                  0);
        EXPECT_EQ(index, i);
        EXPECT_NE(type, 0xFFFFu);
    }
    if (mpCtx != nullptr) {
        ZkSetLibCtxParam(context.ctx(), ZkLibCtxParamMpCtx, nullptr);
        ZkDestroyMpIntCtx(&mpCtx);
    }
}

TEST_F(AllDerCoders, FindDerCoderPicksACoderThatWritesTheObject) {
    const ZkDerCoderArray list = CorxDefaultDerCoders();
    for (const Candidate &c : candidates) {
        SCOPED_TRACE(c.name);
        ZkU32 index = 999;
        ASSERT_EQ(ZkFindDerCoder(c.object, list.coders, list.count, &index), 0);
        ASSERT_LT(index, list.count);
        EXPECT_TRUE(isBlockCoder(list.coders[index]));
        ZkU32 needed = 0;
        EXPECT_EQ(ZkDerEncodeAlgId(context.ctx(), list.coders[index], c.object, nullptr, 0, &needed),
                  ZK_ERROR_BUFFER_TOO_SMALL);
        Bytes out(needed);
        EXPECT_EQ(ZkDerEncodeAlgId(context.ctx(), list.coders[index], c.object, out.data(), needed, &needed), 0);
    }
}

TEST_F(AllDerCoders, Aes128CbcIdentifierDecodesToThePaddedCipher) {
    const ZkDerCoderArray list = CorxDefaultDerCoders();
    for (const auto &line : readDataFile("der/coder_all_aes128cbc.txt")) {
        SCOPED_TRACE("line " + std::to_string(line.lineNumber));
        ASSERT_EQ(line.fields.size(), 4u);
        const Bytes ber = fromHex(line.fields[0]);
        const Bytes keyBytes = fromHex(line.fields[1]);
        const Bytes plaintext = fromHex(line.fields[2]);
        const Bytes padded = fromHex(line.fields[3]);

        ZkKeyObject *key = nullptr;
        ASSERT_EQ(ZkCreateKeyObject(context.ctx(), ZkKeyImplDefault, nullptr, &key), 0);
        ZkItem item{const_cast<unsigned char *>(keyBytes.data()), static_cast<ZkU32>(keyBytes.size())};
        ASSERT_EQ(ZkSetKeyParam(key, ZkKeyParamAES, &item), 0);

        auto encrypt = [&](ZkDerCoder *coders, ZkU32 count) {
            ZkBerInfo info{coders, count, ber.data(), static_cast<ZkU32>(ber.size())};
            ZkAlgorithmObject *object = nullptr;
            EXPECT_EQ(ZkCreateAlgorithmObject(context.ctx(), ZkAlgorithmImplAlgId, &info, &object), 0);
            Bytes out(64);
            ZkU32 written = 0;
            if (object != nullptr) {
                EXPECT_EQ(ZkEncryptInit(object, key), 0);
                EXPECT_EQ(ZkEncryptFinal(object, nullptr, plaintext.data(), static_cast<ZkU32>(plaintext.size()),
                                         out.data(), static_cast<ZkU32>(out.size()), &written),
                          0);
            }
            out.resize(written);
            ZkDestroyAlgorithmObject(&object);
            return out;
        };
        // Through the default list: padded.
        EXPECT_EQ(encrypt(list.coders, list.count), padded);
        // The unpadded coder, asked alone, gives the bare block: the list
        // must not hold it before the padded one.
        ZkDerCoder unpadded[] = {ZkDerCoderAES128CBC};
        EXPECT_EQ(encrypt(unpadded, 1), Bytes(padded.begin(), padded.begin() + 16));
        ZkDestroyKeyObject(&key);
    }
}

} // namespace
