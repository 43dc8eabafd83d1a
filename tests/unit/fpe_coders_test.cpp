// Tests of the format-preserving cipher coders and of their parameter DER.
//
// The parameters (tests/data/der/fpe_coders_params.txt) are read from heap
// buffers of exactly their length, so that a read past a short structure or
// a tweak whose length runs past the end shows under AddressSanitizer.
// Every cipher kind is then written as an identifier
// (tests/data/der/fpe_coders_encode.txt: octets spelt out from X.690),
// measured first, checked with `openssl asn1parse` and decoded back through
// the default coder list; identifiers are decoded into cipher objects whose
// class, subtype and variant byte are checked
// (tests/data/der/fpe_coders_decode.txt).  An FFX cipher built from its
// identifier reproduces the radix-10 FF1 samples of NIST SP 800-38G.  The
// error paths: coders given objects of other ciphers, every allocation
// failed in turn, a library context without a multiple-precision context,
// and a seeded mutation loop over the parameter reader.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "qbr-core/crypto/algorithms/ffx/ffx.h"
#include "qbr-core/crypto/algorithms/packers/fpectx.h"
#include "qbr-core/crypto/object/algobj.h"
#include "qbr-core/providers/der/algorithms/fpeparams.h"
#include "qbr-core/providers/der/source/algid.h"
#include "qbr-core/providers/der/source/algorithmid.h"
#include "qbr-core/providers/der/source/coderlists.h"
#include "quiblumo/quiblumo.h"
#include "quiblumo/zk_algorithms.h"
#include "quiblumo/zk_block_cipher.h"
#include "quiblumo/zk_brcw.h"
#include "quiblumo/zk_der.h"
#include "quiblumo/zk_der_coders.h"
#include "quiblumo/zk_der_type_codes.h"
#include "quiblumo/zk_ffx.h"
#include "quiblumo/zk_fpe_packing.h"
#include "quiblumo/zk_fpechoose.h"
#include "quiblumo/zk_fpelong.h"
#include "quiblumo/zk_lrfc.h"
#include "quiblumo/zk_mpint.h"
#include "quiblumo/zk_prefix.h"
#include "quiblumo/zk_selectors.h"
#include "quiblumo/zk_status.h"
#include "support/bytes.h"
#include "support/counting_memory.h"
#include "support/data_file.h"
#include "support/openssl_cli.h"
#include "support/test_context.h"

namespace fpe_coders_test { // file-local names, distinct in a unity build
namespace {

using Bytes = std::vector<unsigned char>;
using qbr::test::DataLine;
using qbr::test::fromHex;
using qbr::test::readDataFile;
using qbr::test::TestContext;
using qbr::test::toHex;

// Hex with (HH*N) standing for N copies of the octet HH; "-" is nothing.
Bytes hexField(const std::string &field) {
    if (field == "-")
        return {};
    std::string plain;
    for (std::size_t at = 0; at < field.size();) {
        if (field[at] != '(') {
            plain += field[at++];
            continue;
        }
        const std::size_t star = field.find('*', at);
        const std::size_t close = field.find(')', at);
        if (star == std::string::npos || close == std::string::npos || star > close) {
            ADD_FAILURE() << "bad repeat in " << field;
            return {};
        }
        const std::string octet = field.substr(at + 1, star - at - 1);
        const unsigned long count = std::stoul(field.substr(star + 1, close - star - 1));
        for (unsigned long i = 0; i < count; ++i)
            plain += octet;
        at = close + 1;
    }
    return fromHex(plain);
}

// A copy of bytes in a block of exactly their length (no slack for a read
// past the end to land in).
class ExactBuffer {
public:
    explicit ExactBuffer(const Bytes &bytes) : size_(bytes.size()) {
        if (size_ > 0) {
            data_.reset(new unsigned char[size_]);
            std::memcpy(data_.get(), bytes.data(), size_);
        }
    }
    const unsigned char *data() const { return data_.get(); }
    ZkU32 size() const { return static_cast<ZkU32>(size_); }

private:
    std::unique_ptr<unsigned char[]> data_;
    std::size_t size_;
};

// ---------------------------------------------------------------------------
// The seven ciphers as the coders' table names them.

enum class InfoKind { LRFC, BRCW, FFX };

struct CipherKind {
    const char *name;  // the coder's name without "ZkDerCoder"
    ZkDerCoder coder;
    ZkAlgorithmImpl impl;
    InfoKind infoKind;
    ZkAlgorithmImpl blockImpl;
    std::uint8_t subtype;
    std::uint8_t variantByte;
    std::uint8_t lastArc;  // {arc}.4.1.n
    ZkU32 typeCode;
    ZkKeyParam keyParam;
};

const std::vector<CipherKind> &cipherKinds() {
    static const std::vector<CipherKind> kinds = {
        {"LRFC", ZkDerCoderLRFC, ZkAlgorithmImplLRFC, InfoKind::LRFC, ZkAlgorithmImplAES, ZK_CIPHER_SUBTYPE_LRFC,
         0x92, 1, ZK_DER_TYPE_LRFC, ZkKeyParamAES},
        {"BRCW", ZkDerCoderBRCW, ZkAlgorithmImplBRCW, InfoKind::BRCW, ZkAlgorithmImpl3DESEDE,
         ZK_CIPHER_SUBTYPE_BRCW, 0x13, 2, ZK_DER_TYPE_BRCW, ZkKeyParamTripleDES},
        {"PrefixCipher", ZkDerCoderPrefixCipher, ZkAlgorithmImplPrefixCipher, InfoKind::BRCW, ZkAlgorithmImplAES,
         ZK_CIPHER_SUBTYPE_PREFIX, 0x92, 3, ZK_DER_TYPE_PREFIX_CIPHER, ZkKeyParamAES},
        {"AESEMES", ZkDerCoderAESEMES, ZkAlgorithmImplFPELongEMES, InfoKind::LRFC, ZkAlgorithmImplAES,
         ZK_CIPHER_SUBTYPE_FPE_LONG, 0x92, 4, ZK_DER_TYPE_AES_EMES, ZkKeyParamAES},
        {"FPEChoose", ZkDerCoderFPEChoose, ZkAlgorithmImplFPEChoose, InfoKind::LRFC, ZkAlgorithmImplAES,
         ZK_CIPHER_SUBTYPE_FPE_CHOOSE, 0x92, 5, ZK_DER_TYPE_FPE_CHOOSE, ZkKeyParamAES},
        {"FFX", ZkDerCoderFFX, ZkAlgorithmImplFFX, InfoKind::FFX, ZkAlgorithmImplAES, ZK_CIPHER_SUBTYPE_FFX, 0x11,
         7, ZK_DER_TYPE_FFX, ZkKeyParamAES},
        {"FFXNum", ZkDerCoderFFXNum, CorxAlgorithmImplFFXNumbers, InfoKind::FFX, ZkAlgorithmImplAES,
         ZK_CIPHER_SUBTYPE_FFX_NUMBERS, 0x11, 8, ZK_DER_TYPE_FFX, ZkKeyParamAES},
    };
    return kinds;
}

const CipherKind &kindNamed(const std::string &name) {
    for (const CipherKind &kind : cipherKinds())
        if (name == kind.name)
            return kind;
    ADD_FAILURE() << "no cipher kind " << name;
    return cipherKinds().front();
}

// The identifier's content octets: the arc 1.3.6.1.4.1.3131, then 4.1.n.
Bytes oidOf(std::uint8_t lastArc) { return {0x2B, 0x06, 0x01, 0x04, 0x01, 0x98, 0x3B, 0x04, 0x01, lastArc}; }

struct AlgorithmRelease {
    void operator()(ZkAlgorithmObject *object) const { ZkDestroyAlgorithmObject(&object); }
};
using Algorithm = std::unique_ptr<ZkAlgorithmObject, AlgorithmRelease>;

// `openssl asn1parse` over der: true when it takes the whole of it.
bool opensslParses(const Bytes &der, std::string *listing) {
    qbr::test::TempFile file;
    if (file.path().empty() || !qbr::test::writeFile(file.path(), der))
        return false;
    int status = -1;
    *listing = qbr::test::runCommand("openssl asn1parse -inform DER -in '" + file.path() + "' 2>&1", status);
    return status == 0 && listing->find("error") == std::string::npos;
}

class FpeCoders : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(ZkCreateMpIntCtx(tc.ctx(), ZkMpIntImplOpenSSL, nullptr, &mp), 0); }
    void TearDown() override { ZkDestroyMpIntCtx(&mp); }

    // A cipher of kind made directly with its Impl and the ranges packer.
    int createCipher(const CipherKind &kind, ZkU32 variant, const Bytes &tweak, Algorithm *out) {
        const unsigned char *t = tweak.empty() ? nullptr : tweak.data();
        const ZkU32 tl = static_cast<ZkU32>(tweak.size());
        ZkAlgorithmObject *object = nullptr;
        int status = 0;
        switch (kind.infoKind) {
        case InfoKind::LRFC: {
            ZkLRFCInfo info{kind.blockImpl, nullptr, ZkAlgorithmImplSHA256, nullptr, ZkFPEPackingASCII, mp, mp, t,
                            tl, variant};
            status = ZkCreateAlgorithmObject(tc.ctx(), kind.impl, &info, &object);
            break;
        }
        case InfoKind::BRCW: {
            ZkBRCWInfo info{kind.blockImpl, nullptr, ZkFPEPackingASCII, mp, t, tl, variant};
            status = ZkCreateAlgorithmObject(tc.ctx(), kind.impl, &info, &object);
            break;
        }
        case InfoKind::FFX: {
            ZkFFXInfo info{kind.blockImpl, nullptr, ZkFPEPackingASCII, mp, mp, t, tl, variant};
            status = ZkCreateAlgorithmObject(tc.ctx(), kind.impl, &info, &object);
            break;
        }
        }
        out->reset(object);
        return status;
    }

    // Measures, then writes into a buffer of exactly the measured length.
    int encode(ZkDerCoder coder, ZkAlgorithmObject *object, Bytes *der) {
        ZkU32 needed = 0;
        int status = ZkDerEncodeAlgId(tc.ctx(), coder, object, nullptr, 0, &needed);
        if (status != ZK_ERROR_BUFFER_TOO_SMALL)
            return status;
        Bytes out(needed + 4, 0xC5);
        ZkU32 written = 0;
        status = ZkDerEncodeAlgId(tc.ctx(), coder, object, out.data(), needed, &written);
        if (status != 0)
            return status;
        EXPECT_EQ(written, needed);
        EXPECT_EQ(Bytes(out.begin() + needed, out.end()), Bytes(4, 0xC5)) << "written past the measured length";
        out.resize(written);
        *der = out;
        return 0;
    }

    // ZkAlgorithmImplAlgId over the default list, the BER in a block of
    // exactly its length.
    int decode(const Bytes &ber, Algorithm *out) {
        const ZkDerCoderArray list = CorxDefaultDerCoders();
        ExactBuffer exact(ber);
        ZkBerInfo info{list.coders, list.count, exact.data(), exact.size()};
        ZkAlgorithmObject *object = nullptr;
        const int status = ZkCreateAlgorithmObject(tc.ctx(), ZkAlgorithmImplAlgId, &info, &object);
        out->reset(object);
        return status;
    }

    // The coder of the default list that serves the identifier of a cipher
    // of subtype.
    const CipherKind *kindOfSubtype(std::uint8_t subtype) {
        for (const CipherKind &kind : cipherKinds())
            if (kind.subtype == subtype)
                return &kind;
        return nullptr;
    }

    // Whether the calling thread's current error has an entry of function.
    bool recordedBy(const std::string &function) const {
        for (const ZkErrorStackEntry &entry : tc.lastEntries())
            if (entry.functionName != nullptr && function == entry.functionName)
                return true;
        return false;
    }

    TestContext tc;
    ZkMpIntCtx *mp = nullptr;
};

// ---------------------------------------------------------------------------
// The parameter reader.

TEST_F(FpeCoders, ParametersDecodeTable) {
    const auto lines = readDataFile("der/fpe_coders_params.txt");
    ASSERT_FALSE(lines.empty());
    for (const DataLine &line : lines) {
        SCOPED_TRACE("line " + std::to_string(line.lineNumber));
        ASSERT_EQ(line.fields.size(), 4u);
        const Bytes params = hexField(line.fields[0]);
        const int expected = std::stoi(line.fields[1]);
        ExactBuffer exact(params);
        ZkU32 variant = 99;
        std::uint8_t *tweak = reinterpret_cast<std::uint8_t *>(&variant);  // must be cleared
        ZkU32 tweakLen = 99;
        const int status =
            CorxDecodeFPEParamsAlloc(tc.ctx(), line.fields[0] == "-" ? nullptr : exact.data(), exact.size(),
                                     &variant, &tweak, &tweakLen);
        EXPECT_EQ(status, expected) << line.fields[0];
        if (status != 0) {
            EXPECT_EQ(variant, 0u);
            EXPECT_EQ(tweak, nullptr);
            EXPECT_EQ(tweakLen, 0u);
            continue;
        }
        EXPECT_EQ(variant, static_cast<ZkU32>(std::stoul(line.fields[2])));
        const Bytes expectedTweak = hexField(line.fields[3]);
        EXPECT_EQ(tweakLen, expectedTweak.size());
        if (expectedTweak.empty()) {
            EXPECT_EQ(tweak, nullptr);
        } else {
            ASSERT_NE(tweak, nullptr);
            EXPECT_EQ(toHex(tweak, tweakLen), toHex(expectedTweak));
        }
        ZkFree(tc.ctx(), reinterpret_cast<void **>(&tweak));
    }
}

TEST_F(FpeCoders, ParameterReaderRefusalsAreRecorded) {
    const Bytes bare = fromHex("03020780");
    ZkU32 variant = 0;
    std::uint8_t *tweak = nullptr;
    ZkU32 tweakLen = 0;
    ASSERT_EQ(CorxDecodeFPEParamsAlloc(tc.ctx(), bare.data(), static_cast<ZkU32>(bare.size()), &variant, &tweak,
                                       &tweakLen),
              ZK_ERROR_INVALID_ENCODING);
    const auto entries = tc.lastEntries();
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries[0].status, static_cast<ZkU32>(ZK_ERROR_INVALID_ENCODING));
    EXPECT_STREQ(entries[0].functionName, "CorxDecodeFPEParamsAlloc");

    EXPECT_EQ(CorxDecodeFPEParamsAlloc(nullptr, bare.data(), 4, &variant, &tweak, &tweakLen), ZK_ERROR_NULL_ARG);
    EXPECT_EQ(CorxDecodeFPEParamsAlloc(tc.ctx(), bare.data(), 4, nullptr, &tweak, &tweakLen), ZK_ERROR_NULL_ARG);
    EXPECT_EQ(CorxDecodeFPEParamsAlloc(tc.ctx(), bare.data(), 4, &variant, nullptr, &tweakLen), ZK_ERROR_NULL_ARG);
    EXPECT_EQ(CorxDecodeFPEParamsAlloc(tc.ctx(), bare.data(), 4, &variant, &tweak, nullptr), ZK_ERROR_NULL_ARG);
    EXPECT_EQ(CorxDecodeFPEParamsAlloc(reinterpret_cast<ZkLibCtx *>(mp), bare.data(), 4, &variant, &tweak,
                                       &tweakLen),
              ZK_ERROR_INVALID_LIB_CTX);
}

// Mutations of valid parameters: every answer is 0 or 20, nothing is read
// outside the buffer (ASan), and an accepted tweak is octets of the input
// itself at the place the structure gives it.
TEST_F(FpeCoders, ParameterReaderMutationLoop) {
    const std::vector<Bytes> seeds = {
        fromHex("300403020780"),
        fromHex("300a04080001020304050607"),
        fromHex("300e030207800408a0a1a2a3a4a5a6a7"),
        fromHex("0500"),
        hexField("307f030207800479(5a*121)"),
    };
    std::mt19937 rng(0x4F1DE5u);
    int accepted = 0;
    for (int round = 0; round < 20000; ++round) {
        Bytes params = seeds[rng() % seeds.size()];
        const int edits = 1 + static_cast<int>(rng() % 3);
        for (int e = 0; e < edits; ++e) {
            switch (rng() % 5) {
            case 0:  // replace an octet
                if (!params.empty())
                    params[rng() % params.size()] = static_cast<unsigned char>(rng());
                break;
            case 1:  // flip a bit
                if (!params.empty())
                    params[rng() % params.size()] ^= static_cast<unsigned char>(1u << (rng() % 8));
                break;
            case 2:  // cut the end
                if (!params.empty())
                    params.resize(rng() % params.size());
                break;
            case 3:  // append octets
                for (unsigned n = rng() % 4; n > 0; --n)
                    params.push_back(static_cast<unsigned char>(rng()));
                break;
            default:  // a length octet that says more or less
                if (params.size() > 3)
                    params[rng() % 2 == 0 ? 1 : 3] = static_cast<unsigned char>(rng() % 256);
                break;
            }
        }
        ExactBuffer exact(params);
        ZkU32 variant = 0;
        std::uint8_t *tweak = nullptr;
        ZkU32 tweakLen = 0;
        const int status =
            CorxDecodeFPEParamsAlloc(tc.ctx(), exact.data(), exact.size(), &variant, &tweak, &tweakLen);
        ASSERT_TRUE(status == 0 || status == ZK_ERROR_INVALID_ENCODING) << status << " for " << toHex(params);
        if (status != 0) {
            ASSERT_EQ(tweak, nullptr);
            continue;
        }
        ++accepted;
        ASSERT_LE(variant, 1u);
        if (tweakLen > 0) {
            // SEQUENCE header, the BIT STRING when variant 1, OCTET STRING header.
            const std::size_t at = 2 + (variant != 0 ? 4u : 0u) + 2;
            ASSERT_LE(at + tweakLen, params.size()) << toHex(params);
            EXPECT_EQ(params[at - 2], 0x04);
            EXPECT_EQ(params[at - 1], tweakLen);
            EXPECT_EQ(toHex(tweak, tweakLen), toHex(params.data() + at, tweakLen));
        }
        ZkFree(tc.ctx(), reinterpret_cast<void **>(&tweak));
    }
    EXPECT_GT(accepted, 0);
}

// ---------------------------------------------------------------------------
// Encoding cipher objects.

TEST_F(FpeCoders, EncodeTable) {
    const auto lines = readDataFile("der/fpe_coders_encode.txt");
    ASSERT_FALSE(lines.empty());
    for (const DataLine &line : lines) {
        SCOPED_TRACE("line " + std::to_string(line.lineNumber));
        ASSERT_EQ(line.fields.size(), 5u);
        const CipherKind &kind = kindNamed(line.fields[0]);
        const ZkU32 variant = static_cast<ZkU32>(std::stoul(line.fields[1]));
        const Bytes tweak = hexField(line.fields[2]);
        const int expected = std::stoi(line.fields[3]);
        Algorithm cipher;
        ASSERT_EQ(createCipher(kind, variant, tweak, &cipher), 0);

        Bytes der;
        const int status = encode(kind.coder, cipher.get(), &der);
        ASSERT_EQ(status, expected);
        if (status != 0) {
            // The refusal names the coder.
            EXPECT_TRUE(recordedBy("ZkDerCoder" + std::string(kind.name)));
            continue;
        }
        EXPECT_EQ(toHex(der), toHex(hexField(line.fields[4])));
        std::string listing;
        EXPECT_TRUE(opensslParses(der, &listing)) << listing;

        // Back through the default list: a cipher of the same kind that
        // writes the same octets.
        Algorithm decoded;
        ASSERT_EQ(decode(der, &decoded), 0);
        EXPECT_EQ(decoded->algClass, ZK_ALG_CLASS_CIPHER);
        EXPECT_EQ(decoded->subtype, kind.subtype);
        EXPECT_EQ(decoded->variant, kind.variantByte);
        Bytes again;
        ASSERT_EQ(encode(kind.coder, decoded.get(), &again), 0);
        EXPECT_EQ(toHex(again), toHex(der));
    }
}

TEST_F(FpeCoders, EncodeRefusesOtherObjectsAndArguments) {
    const CipherKind &ffx = kindNamed("FFX");
    Algorithm cipher;
    ASSERT_EQ(createCipher(ffx, 0, fromHex("0001020304050607"), &cipher), 0);

    // Another coder's cipher, for every pair of kinds.
    for (const CipherKind &coderKind : cipherKinds())
        for (const CipherKind &objectKind : cipherKinds()) {
            if (coderKind.subtype == objectKind.subtype)
                continue;
            SCOPED_TRACE(std::string(coderKind.name) + " given " + objectKind.name);
            Algorithm other;
            ASSERT_EQ(createCipher(objectKind, 1, {}, &other), 0);
            ZkU32 needed = 0;
            EXPECT_EQ(ZkDerEncodeAlgId(tc.ctx(), coderKind.coder, other.get(), nullptr, 0, &needed),
                      ZK_ERROR_INVALID_ASSOCIATED_INFO);
        }
    ZkU32 needed = 0;
    EXPECT_EQ(ZkDerEncodeAlgId(tc.ctx(), ZkDerCoderLRFC, cipher.get(), nullptr, 0, &needed),
              ZK_ERROR_INVALID_ASSOCIATED_INFO);
    EXPECT_TRUE(recordedBy("ZkDerCoderLRFC"));

    // No object; an AES object; a digest.
    EXPECT_EQ(ZkDerEncodeAlgId(tc.ctx(), ZkDerCoderFFX, nullptr, nullptr, 0, &needed),
              ZK_ERROR_INVALID_ASSOCIATED_INFO);
    ZkBlockCipherInfo ecb{nullptr, nullptr, nullptr, nullptr, nullptr};
    ZkAlgorithmObject *rawAes = nullptr;
    ASSERT_EQ(ZkCreateAlgorithmObject(tc.ctx(), ZkAlgorithmImplAES, &ecb, &rawAes), 0);
    Algorithm aes(rawAes);
    EXPECT_EQ(ZkDerEncodeAlgId(tc.ctx(), ZkDerCoderFFX, aes.get(), nullptr, 0, &needed),
              ZK_ERROR_INVALID_ASSOCIATED_INFO);
    ZkAlgorithmObject *rawSha = nullptr;
    ASSERT_EQ(ZkCreateAlgorithmObject(tc.ctx(), ZkAlgorithmImplSHA256, nullptr, &rawSha), 0);
    Algorithm sha(rawSha);
    EXPECT_EQ(ZkDerEncodeAlgId(tc.ctx(), ZkDerCoderFFX, sha.get(), nullptr, 0, &needed),
              ZK_ERROR_INVALID_ASSOCIATED_INFO);
    // Not an algorithm object at all.
    EXPECT_EQ(ZkDerEncodeAlgId(tc.ctx(), ZkDerCoderFFX, mp, nullptr, 0, &needed), ZK_ERROR_INVALID_ASSOCIATED_INFO);

    // The coder called directly: an object argument, no outLen, a short
    // buffer (the full length comes back, nothing is written).
    ZkU32 outLen = 0;
    ZkDerCoderInfo info{};
    info.encode = ZkDerEncodeForm{tc.ctx(), cipher.get(), nullptr, 0, &outLen};
    EXPECT_EQ(ZkDerCoderFFX(&info, cipher.get(), ZK_SEL_DER_ENCODE), ZK_ERROR_NON_NULL_ARG);
    EXPECT_EQ(ZkDerCoderFFX(nullptr, cipher.get(), ZK_SEL_DER_ENCODE), ZK_ERROR_NON_NULL_ARG);
    info.encode.outLen = nullptr;
    EXPECT_EQ(ZkDerCoderFFX(&info, nullptr, ZK_SEL_DER_ENCODE), ZK_ERROR_NULL_ARG);
    EXPECT_EQ(ZkDerCoderFFX(nullptr, nullptr, ZK_SEL_DER_ENCODE), ZK_ERROR_NULL_ARG);
    Bytes shortBuffer(25, 0xEE);
    info.encode = ZkDerEncodeForm{tc.ctx(), cipher.get(), shortBuffer.data(), 25, &outLen};
    EXPECT_EQ(ZkDerCoderFFX(&info, nullptr, ZK_SEL_DER_ENCODE), ZK_ERROR_BUFFER_TOO_SMALL);
    EXPECT_EQ(outLen, 26u);
    EXPECT_EQ(shortBuffer, Bytes(25, 0xEE));
    // Without a library context in the form the cipher's serves.
    Bytes out(26);
    info.encode = ZkDerEncodeForm{nullptr, cipher.get(), out.data(), 26, &outLen};
    EXPECT_EQ(ZkDerCoderFFX(&info, nullptr, ZK_SEL_DER_ENCODE), 0);
    EXPECT_EQ(toHex(out), "3018060a2b06010401983b040107300a04080001020304050607");
}

// The state byte says nothing about which cipher an object is: an
// initialised cipher writes the same identifier.
TEST_F(FpeCoders, EncodeIgnoresTheStateByte) {
    const CipherKind &ffx = kindNamed("FFX");
    Algorithm cipher;
    ASSERT_EQ(createCipher(ffx, 1, {}, &cipher), 0);
    ZkKeyObject *key = nullptr;
    ASSERT_EQ(ZkCreateKeyObject(tc.ctx(), ZkKeyImplDefault, nullptr, &key), 0);
    Bytes keyBytes(16, 0x42);
    ZkItem item{keyBytes.data(), 16};
    ASSERT_EQ(ZkSetKeyParam(key, ZkKeyParamAES, &item), 0);
    ASSERT_EQ(ZkEncryptInit(cipher.get(), key), 0);
    Bytes der;
    EXPECT_EQ(encode(ZkDerCoderFFX, cipher.get(), &der), 0);
    EXPECT_EQ(toHex(der), "3012060a2b06010401983b040107300403020780");
    ZkDestroyKeyObject(&key);
}

// ---------------------------------------------------------------------------
// Decoding identifiers into ciphers.

TEST_F(FpeCoders, DecodeTable) {
    const auto lines = readDataFile("der/fpe_coders_decode.txt");
    ASSERT_FALSE(lines.empty());
    for (const DataLine &line : lines) {
        SCOPED_TRACE("line " + std::to_string(line.lineNumber));
        ASSERT_EQ(line.fields.size(), 5u);
        const Bytes ber = hexField(line.fields[0]);
        const int expected = std::stoi(line.fields[1]);
        Algorithm cipher;
        ASSERT_EQ(decode(ber, &cipher), expected) << line.fields[0];
        if (expected != 0) {
            EXPECT_EQ(cipher, nullptr);
            continue;
        }
        ASSERT_NE(cipher, nullptr);
        EXPECT_EQ(cipher->algClass, ZK_ALG_CLASS_CIPHER);
        EXPECT_EQ(cipher->subtype, std::stoul(line.fields[2]));
        EXPECT_EQ(cipher->variant, std::stoul(line.fields[3]));
        // Built with the ranges packer over a multiple-precision context (FPE
        // choose: its members carry the packers).
        ZkAlgorithmObject *packed = cipher.get();
        if (cipher->subtype == ZK_CIPHER_SUBTYPE_FPE_CHOOSE)
            packed = qbr::fpeCipherOwnOf<CorxFPEChooseOwnHead>(qbr::fpeCipherCtxOf(packed))->members[0];
        const CorxFPECtx *fpe = qbr::fpeCtxOf(packed);
        ASSERT_NE(fpe, nullptr);
        EXPECT_NE(fpe->mpCtx, nullptr);
        const CipherKind *kind = kindOfSubtype(cipher->subtype);
        ASSERT_NE(kind, nullptr);
        Bytes again;
        ASSERT_EQ(encode(kind->coder, cipher.get(), &again), 0);
        EXPECT_EQ(toHex(again), line.fields[4] == "=" ? toHex(ber) : line.fields[4]);
    }
}

// The decoded tweak is the one the cipher holds; the variant of the
// parameters is the one the cipher keeps.
TEST_F(FpeCoders, DecodedCipherHoldsTheTweak) {
    const Bytes ber = fromHex("301c060a2b06010401983b040107300e0302078004080001020304050607");
    Algorithm cipher;
    ASSERT_EQ(decode(ber, &cipher), 0);
    CorxCipherClassCtx *classCtx = qbr::fpeCipherCtxOf(cipher.get());
    ASSERT_NE(classCtx, nullptr);
    EXPECT_EQ(toHex(classCtx->vector, classCtx->vectorLength), "0001020304050607");
    EXPECT_EQ(qbr::fpeCipherOwnOf<CorxFFXOwn>(classCtx)->variant, 1u);
}

TEST_F(FpeCoders, DecodeArgumentChecksLeaveTheSlotAlone) {
    const Bytes ber = fromHex("3012060a2b06010401983b040107300403020780");
    Asn1AlgorithmId *decoded = nullptr;
    ASSERT_EQ(CorxDecodeAlgIdCreate(tc.ctx(), ber.data(), static_cast<ZkU32>(ber.size()), &decoded), 0);
    std::unique_ptr<Asn1AlgorithmId, decltype(&Asn1AlgorithmId_free)> hold(decoded, Asn1AlgorithmId_free);

    ZkAlgorithmObject *slot = nullptr;
    ASSERT_EQ(ZkCreateAlgorithmObject(tc.ctx(), nullptr, nullptr, &slot), 0);
    ZkAlgorithmObject *const original = slot;
    ZkDerCoderInfo info{};
    info.decode = ZkDerDecodeForm{ZK_DER_DECODE_ALGORITHM_ID, decoded, nullptr};

    EXPECT_EQ(ZkDerCoderFFX(&info, nullptr, ZK_SEL_DER_DECODE), ZK_ERROR_NULL_ARG);
    EXPECT_EQ(ZkDerCoderFFX(nullptr, &slot, ZK_SEL_DER_DECODE), ZK_ERROR_NULL_ARG);
    ZkAlgorithmObject *empty = nullptr;
    EXPECT_EQ(ZkDerCoderFFX(&info, &empty, ZK_SEL_DER_DECODE), ZK_ERROR_NULL_ARG);
    void *notAlgorithm = mp;
    EXPECT_EQ(ZkDerCoderFFX(&info, &notAlgorithm, ZK_SEL_DER_DECODE), ZK_ERROR_INVALID_ALG_OBJ);
    // Another decode kind: the argument is then an object, never a slot.
    info.decode.kind = ZK_DER_DECODE_PARAMETERS;
    EXPECT_EQ(ZkDerCoderFFX(&info, mp, ZK_SEL_DER_DECODE), ZK_ERROR_UNKNOWN_BER);
    info.decode.kind = ZK_DER_DECODE_PUBLIC_KEY;
    EXPECT_EQ(ZkDerCoderFFX(&info, mp, ZK_SEL_DER_DECODE), ZK_ERROR_UNKNOWN_BER);
    // Another coder's identifier.
    info.decode.kind = ZK_DER_DECODE_ALGORITHM_ID;
    for (const CipherKind &kind : cipherKinds()) {
        if (kind.subtype == ZK_CIPHER_SUBTYPE_FFX)
            continue;
        EXPECT_EQ(kind.coder(&info, &slot, ZK_SEL_DER_DECODE), ZK_ERROR_UNKNOWN_BER) << kind.name;
        // The refusal is recorded under the coder's name too.
        EXPECT_TRUE(recordedBy("ZkDerCoder" + std::string(kind.name))) << kind.name;
    }
    EXPECT_EQ(slot, original);
    EXPECT_EQ(slot->algClass, 0);

    // Its own: the slot now holds the new cipher.
    ASSERT_EQ(ZkDerCoderFFX(&info, &slot, ZK_SEL_DER_DECODE), 0);
    EXPECT_EQ(slot->subtype, ZK_CIPHER_SUBTYPE_FFX);
    ZkDestroyAlgorithmObject(&slot);
}

// ---------------------------------------------------------------------------
// Match and the other selectors.

TEST_F(FpeCoders, MatchNamesTypeAndKeyFunction) {
    const ZkDerCoderArray list = CorxDefaultDerCoders();
    for (const CipherKind &kind : cipherKinds()) {
        SCOPED_TRACE(kind.name);
        const Bytes oid = oidOf(kind.lastArc);
        ZkU32 type = 0;
        ZkDerParamFunction paramFn = nullptr;
        ZkAlgorithmImpl implFn = ZkAlgorithmImplAES;  // must be cleared
        ZkDerCoderInfo info{};
        info.match = ZkDerMatchForm{tc.ctx(), oid.data(), 10, 2, &type, &paramFn, &implFn};
        ASSERT_EQ(kind.coder(&info, nullptr, ZK_SEL_DER_MATCH), 0);
        EXPECT_EQ(type, kind.typeCode);
        EXPECT_EQ(paramFn, reinterpret_cast<ZkDerParamFunction>(kind.keyParam));
        EXPECT_EQ(implFn, nullptr);

        // Through the default list: this coder, and no earlier one.
        const Bytes algId = [&] {
            Bytes der = {0x30, 0x0E, 0x06, 0x0A};
            der.insert(der.end(), oid.begin(), oid.end());
            der.push_back(0x05);
            der.push_back(0x00);
            return der;
        }();
        ZkU32 index = 999;
        type = 0;
        EXPECT_EQ(CorxGetAlgorithmFromBer(tc.ctx(), algId.data(), static_cast<ZkU32>(algId.size()), list.coders,
                                          list.count, &type, &index),
                  0);
        ASSERT_LT(index, list.count);
        EXPECT_EQ(list.coders[index], kind.coder);
        EXPECT_EQ(type, kind.typeCode);

        // Refusals: an object argument, missing outputs, another identifier,
        // a cut identifier.
        EXPECT_EQ(kind.coder(&info, mp, ZK_SEL_DER_MATCH), ZK_ERROR_NON_NULL_ARG);
        info.match.typeCode = nullptr;
        EXPECT_EQ(kind.coder(&info, nullptr, ZK_SEL_DER_MATCH), ZK_ERROR_NULL_ARG);
        info.match.typeCode = &type;
        info.match.oid = nullptr;
        EXPECT_EQ(kind.coder(&info, nullptr, ZK_SEL_DER_MATCH), ZK_ERROR_NULL_ARG);
        const Bytes other = oidOf(6);
        info.match.oid = other.data();
        EXPECT_EQ(kind.coder(&info, nullptr, ZK_SEL_DER_MATCH), ZK_ERROR_UNKNOWN_BER);
        info.match.oid = oid.data();
        info.match.oidLen = 9;
        EXPECT_EQ(kind.coder(&info, nullptr, ZK_SEL_DER_MATCH), ZK_ERROR_UNKNOWN_BER);
        // Both output functions may be left out.
        info.match = ZkDerMatchForm{tc.ctx(), oid.data(), 10, 2, &type, nullptr, nullptr};
        EXPECT_EQ(kind.coder(&info, nullptr, ZK_SEL_DER_MATCH), 0);
    }
}

TEST_F(FpeCoders, AcceptsAndOtherSelectorsAnswer550) {
    for (const CipherKind &kind : cipherKinds()) {
        SCOPED_TRACE(kind.name);
        Algorithm cipher;
        ASSERT_EQ(createCipher(kind, 1, {}, &cipher), 0);
        ZkDerCoderInfo scratch{};
        EXPECT_EQ(kind.coder(&scratch, cipher.get(), ZK_SEL_DER_ACCEPTS), ZK_ERROR_UNKNOWN_BER);
        EXPECT_EQ(kind.coder(&scratch, nullptr, ZK_SEL_DER_ACCEPTS), ZK_ERROR_UNKNOWN_BER);
        EXPECT_EQ(kind.coder(&scratch, nullptr, 802), ZK_ERROR_UNKNOWN_BER);
        EXPECT_EQ(kind.coder(nullptr, nullptr, 0), ZK_ERROR_UNKNOWN_BER);
    }
}

// ---------------------------------------------------------------------------
// FF1 through an FFX cipher built from its identifier.

// SEQUENCE { {arc}.4.1.n, SEQUENCE { [BIT STRING 03 02 07 80] [OCTET STRING
// tweak] } }, or NULL parameters for variant 0 without a tweak: the
// identifier as X.690 spells it, for short tweaks.
Bytes identifier(std::uint8_t lastArc, ZkU32 variant, const Bytes &tweak) {
    Bytes params;
    if (variant == 0 && tweak.empty()) {
        params = {0x05, 0x00};
    } else {
        Bytes content;
        if (variant != 0)
            content = {0x03, 0x02, 0x07, 0x80};
        if (!tweak.empty()) {
            content.push_back(0x04);
            content.push_back(static_cast<unsigned char>(tweak.size()));
            content.insert(content.end(), tweak.begin(), tweak.end());
        }
        params = {0x30, static_cast<unsigned char>(content.size())};
        params.insert(params.end(), content.begin(), content.end());
    }
    const Bytes oid = oidOf(lastArc);
    Bytes der = {0x30, static_cast<unsigned char>(12 + params.size()), 0x06, 0x0A};
    der.insert(der.end(), oid.begin(), oid.end());
    der.insert(der.end(), params.begin(), params.end());
    return der;
}

// One value through a cipher after an Init with an AES key.
std::string runCipher(ZkLibCtx *ctx, ZkAlgorithmObject *cipher, const Bytes &key, bool encrypting,
                      const std::string &in) {
    ZkKeyObject *keyObject = nullptr;
    EXPECT_EQ(ZkCreateKeyObject(ctx, ZkKeyImplDefault, nullptr, &keyObject), 0);
    Bytes keyCopy = key;
    ZkItem item{keyCopy.data(), static_cast<ZkU32>(keyCopy.size())};
    EXPECT_EQ(ZkSetKeyParam(keyObject, ZkKeyParamAES, &item), 0);
    EXPECT_EQ(encrypting ? ZkEncryptInit(cipher, keyObject) : ZkDecryptInit(cipher, keyObject), 0);
    std::string out(in.size() + 16, '\0');
    ZkU32 written = 0;
    EXPECT_EQ((encrypting ? ZkEncryptFinal : ZkDecryptFinal)(
                  cipher, nullptr, reinterpret_cast<const unsigned char *>(in.data()), static_cast<ZkU32>(in.size()),
                  reinterpret_cast<unsigned char *>(&out[0]), static_cast<ZkU32>(out.size()), &written),
              0);
    out.resize(written);
    ZkDestroyKeyObject(&keyObject);
    return out;
}

std::string digitsOf(const std::string &numerals) {
    std::string digits;
    for (char c : numerals)
        if (c != ',')
            digits += c;
    return digits;
}

TEST_F(FpeCoders, FfxFromItsIdentifierReproducesTheFf1Samples) {
    int samples = 0;
    for (const DataLine &line : readDataFile("fpe/ff1_vectors.txt")) {
        // The NIST samples come first; the radix-10 ones run through the
        // ranges packer with the decimal digits.
        if (samples == 9)
            break;
        ASSERT_EQ(line.fields.size(), 5u);
        ++samples;
        if (line.fields[1] != "10")
            continue;
        SCOPED_TRACE("line " + std::to_string(line.lineNumber));
        const Bytes key = fromHex(line.fields[0]);
        const Bytes tweak = line.fields[2] == "-" ? Bytes{} : fromHex(line.fields[2]);
        const std::string plain = digitsOf(line.fields[3]);
        const std::string expected = digitsOf(line.fields[4]);

        Algorithm cipher;
        ASSERT_EQ(decode(identifier(7, 0, tweak), &cipher), 0);
        ASSERT_EQ(cipher->subtype, ZK_CIPHER_SUBTYPE_FFX);
        ZkFPERange digits{48, 57, 0, 9, 48, 48, 10};
        ZkFPERangeList ranges{1, ZK_FPE_RANGE_KIND_ALPHABET, 0, 0, 0, &digits};
        ASSERT_EQ(ZkSetAlgorithmParam(cipher.get(), ZkAlgorithmParamFPERangeList, &ranges), 0);
        EXPECT_EQ(runCipher(tc.ctx(), cipher.get(), key, true, plain), expected);
        EXPECT_EQ(runCipher(tc.ctx(), cipher.get(), key, false, expected), plain);
    }
    EXPECT_EQ(samples, 9);
}

// FPE choose built from its identifier, with the packer the coder installs,
// against the independent model's fixture (fields: variant, key, tweak, the
// domain's bits, the member, the member's key and tweak, clear and
// protected text).
TEST_F(FpeCoders, FpeChooseFromItsIdentifierMatchesTheModel) {
    int cases = 0;
    for (const DataLine &line : readDataFile("fpe/fpechoose_vectors.txt")) {
        ASSERT_EQ(line.fields.size(), 9u);
        SCOPED_TRACE("line " + std::to_string(line.lineNumber));
        const ZkU32 variant = static_cast<ZkU32>(std::stoul(line.fields[0]));
        const Bytes key = fromHex(line.fields[1]);
        const Bytes tweak = line.fields[2] == "-" ? Bytes{} : fromHex(line.fields[2]);
        Algorithm cipher;
        ASSERT_EQ(decode(identifier(5, variant, tweak), &cipher), 0);
        ASSERT_EQ(cipher->subtype, ZK_CIPHER_SUBTYPE_FPE_CHOOSE);
        EXPECT_EQ(runCipher(tc.ctx(), cipher.get(), key, true, line.fields[7]), line.fields[8]);
        EXPECT_EQ(runCipher(tc.ctx(), cipher.get(), key, false, line.fields[8]), line.fields[7]);
        ++cases;
    }
    EXPECT_GT(cases, 0);
}

// ---------------------------------------------------------------------------
// The multiple-precision context and allocation failures.

// Without a multiple-precision context in the library context the coder
// makes one for the cipher and leaves none behind: after the cipher is gone
// the live blocks are what they were, and the context still keeps none.
TEST(FpeCodersMemory, NoMpIntCtxInTheLibraryContext) {
    auto &counting = qbr::test::countingMemory();
    counting.reset();
    {
        TestContext counted(false, qbr::test::countingMemoryImpl);
        const ZkDerCoderArray list = CorxDefaultDerCoders();
        const Bytes ber = fromHex("3012060a2b06010401983b040107300403020780");
        ZkBerInfo info{list.coders, list.count, ber.data(), static_cast<ZkU32>(ber.size())};
        // A first run settles what the library context sets up once.
        ZkAlgorithmObject *object = nullptr;
        ASSERT_EQ(ZkCreateAlgorithmObject(counted.ctx(), ZkAlgorithmImplAlgId, &info, &object), 0);
        ZkDestroyAlgorithmObject(&object);
        const long live = counting.live.load();

        ASSERT_EQ(ZkCreateAlgorithmObject(counted.ctx(), ZkAlgorithmImplAlgId, &info, &object), 0);
        void *kept = nullptr;
        EXPECT_EQ(ZkGetLibCtxParam(counted.ctx(), ZkLibCtxParamMpCtx, &kept), ZK_ERROR_GET_INFO_UNAVAILABLE);
        // The cipher works on the context the coder made and released.
        ZkFPERange digits{48, 57, 0, 9, 48, 48, 10};
        ZkFPERangeList ranges{1, ZK_FPE_RANGE_KIND_ALPHABET, 0, 0, 0, &digits};
        ASSERT_EQ(ZkSetAlgorithmParam(object, ZkAlgorithmParamFPERangeList, &ranges), 0);
        ZkKeyObject *key = nullptr;
        ASSERT_EQ(ZkCreateKeyObject(counted.ctx(), ZkKeyImplDefault, nullptr, &key), 0);
        Bytes keyBytes = fromHex("2b7e151628aed2a6abf7158809cf4f3c");
        ZkItem item{keyBytes.data(), 16};
        ASSERT_EQ(ZkSetKeyParam(key, ZkKeyParamAES, &item), 0);
        ASSERT_EQ(ZkEncryptInit(object, key), 0);
        std::string out(16, '\0');
        ZkU32 written = 0;
        // NIST SP 800-38G FF1 sample 1.
        EXPECT_EQ(ZkEncryptFinal(object, nullptr, reinterpret_cast<const unsigned char *>("0123456789"), 10,
                                 reinterpret_cast<unsigned char *>(&out[0]), 16, &written),
                  0);
        EXPECT_EQ(out.substr(0, written), "2433477484");
        ZkDestroyKeyObject(&key);
        ZkDestroyAlgorithmObject(&object);
        EXPECT_EQ(counting.live.load(), live);
    }
    EXPECT_EQ(counting.live.load(), 0);
}

// Every kind decoded where the library context keeps no multiple-precision
// context runs a value there and back (the context the coder made is gone
// by then), and leaves no block behind.
TEST(FpeCodersMemory, EveryKindRunsWithoutALibraryMpIntCtx) {
    auto &counting = qbr::test::countingMemory();
    counting.reset();
    {
        TestContext counted(false, qbr::test::countingMemoryImpl);
        for (const DataLine &line : readDataFile("der/fpe_coders_roundtrip.txt")) {
            SCOPED_TRACE("line " + std::to_string(line.lineNumber));
            ASSERT_EQ(line.fields.size(), 4u);
            const CipherKind &kind = kindNamed(line.fields[0]);
            const ZkU32 variant = static_cast<ZkU32>(std::stoul(line.fields[1]));
            Bytes key(std::stoul(line.fields[2]));
            for (std::size_t i = 0; i < key.size(); ++i)
                key[i] = static_cast<unsigned char>(0x31 + 7 * i);
            const std::string &clear = line.fields[3];

            const Bytes ber = identifier(kind.lastArc, variant, {});
            const ZkDerCoderArray list = CorxDefaultDerCoders();
            ZkBerInfo info{list.coders, list.count, ber.data(), static_cast<ZkU32>(ber.size())};
            ZkAlgorithmObject *raw = nullptr;
            ASSERT_EQ(ZkCreateAlgorithmObject(counted.ctx(), ZkAlgorithmImplAlgId, &info, &raw), 0);
            Algorithm cipher(raw);
            EXPECT_EQ(cipher->subtype, kind.subtype);
            void *kept = nullptr;
            EXPECT_EQ(ZkGetLibCtxParam(counted.ctx(), ZkLibCtxParamMpCtx, &kept), ZK_ERROR_GET_INFO_UNAVAILABLE);

            ZkKeyObject *keyObject = nullptr;
            ASSERT_EQ(ZkCreateKeyObject(counted.ctx(), ZkKeyImplDefault, nullptr, &keyObject), 0);
            ZkItem item{key.data(), static_cast<ZkU32>(key.size())};
            ASSERT_EQ(ZkSetKeyParam(keyObject, kind.keyParam, &item), 0);
            auto run = [&](bool encrypting, const std::string &in) {
                EXPECT_EQ(encrypting ? ZkEncryptInit(cipher.get(), keyObject)
                                     : ZkDecryptInit(cipher.get(), keyObject),
                          0);
                std::string out(in.size() + 16, '\0');
                ZkU32 written = 0;
                EXPECT_EQ((encrypting ? ZkEncryptFinal : ZkDecryptFinal)(
                              cipher.get(), nullptr, reinterpret_cast<const unsigned char *>(in.data()),
                              static_cast<ZkU32>(in.size()), reinterpret_cast<unsigned char *>(&out[0]),
                              static_cast<ZkU32>(out.size()), &written),
                          0);
                out.resize(written);
                return out;
            };
            const std::string protectedText = run(true, clear);
            EXPECT_EQ(protectedText.size(), clear.size());
            EXPECT_NE(protectedText, clear);
            EXPECT_EQ(run(false, protectedText), clear);
            ZkDestroyKeyObject(&keyObject);
            cipher.reset();
        }
    }
    // A context made by a coder and never released would keep the library
    // context, and with it every block, alive.
    EXPECT_EQ(counting.live.load(), 0);
}

// A library context that keeps a multiple-precision context lends it.
TEST_F(FpeCoders, TheLibraryContextsMpIntCtxIsUsed) {
    ASSERT_EQ(ZkSetLibCtxParam(tc.ctx(), ZkLibCtxParamMpCtx, mp), 0);
    Algorithm cipher;
    ASSERT_EQ(decode(fromHex("3012060a2b06010401983b040107300403020780"), &cipher), 0);
    const CorxFPECtx *fpe = qbr::fpeCtxOf(cipher.get());
    ASSERT_NE(fpe, nullptr);
    EXPECT_EQ(fpe->mpCtx, mp);
    cipher.reset();
    ASSERT_EQ(ZkSetLibCtxParam(tc.ctx(), ZkLibCtxParamMpCtx, nullptr), 0);
}

// Every allocation of a decode and of an encode failed in turn: each run
// fails cleanly (the slot keeps nothing of it) until one succeeds, and no
// block is left behind.
TEST(FpeCodersMemory, EveryAllocationFailedInTurn) {
    auto &counting = qbr::test::countingMemory();
    for (const CipherKind &kind : cipherKinds()) {
        SCOPED_TRACE(kind.name);
        counting.reset();
        {
            TestContext counted(false, qbr::test::countingMemoryImpl);
            const ZkDerCoderArray list = CorxDefaultDerCoders();
            // Variant 1 and a tweak of the length the cipher takes: the
            // parameter reader's copy of the tweak fails in turn too.
            const Bytes tweak(kind.subtype == ZK_CIPHER_SUBTYPE_BRCW ? 8 : 16, 0x7A);
            const Bytes ber = identifier(kind.lastArc, 1, tweak);
            ZkBerInfo info{list.coders, list.count, ber.data(), static_cast<ZkU32>(ber.size())};
            ZkAlgorithmObject *object = nullptr;
            ASSERT_EQ(ZkCreateAlgorithmObject(counted.ctx(), ZkAlgorithmImplAlgId, &info, &object), 0);
            ZkDestroyAlgorithmObject(&object);
            const long live = counting.live.load();

            bool done = false;
            int failures = 0;
            for (long n = 1; n < 400 && !done; ++n) {
                counting.failAt = counting.mallocCalls.load() + n;
                const int status = ZkCreateAlgorithmObject(counted.ctx(), ZkAlgorithmImplAlgId, &info, &object);
                counting.failAt = -1;
                if (status == 0) {
                    done = true;
                    ASSERT_NE(object, nullptr);
                    // Encoding with each allocation failed in turn.
                    bool encoded = false;
                    for (long m = 1; m < 50 && !encoded; ++m) {
                        Bytes out(64);
                        ZkU32 written = 0;
                        counting.failAt = counting.mallocCalls.load() + m;
                        const int e =
                            ZkDerEncodeAlgId(counted.ctx(), kind.coder, object, out.data(), 64, &written);
                        counting.failAt = -1;
                        if (e == 0) {
                            encoded = true;
                            out.resize(written);
                            EXPECT_EQ(out, ber);
                        } else {
                            EXPECT_EQ(e, ZK_ERROR_MEMORY) << "allocation " << m;
                        }
                    }
                    EXPECT_TRUE(encoded);
                    ZkDestroyAlgorithmObject(&object);
                } else {
                    ++failures;
                    EXPECT_EQ(object, nullptr) << "allocation " << n;
                }
                EXPECT_EQ(counting.live.load(), live) << "allocation " << n;
            }
            EXPECT_TRUE(done);
            EXPECT_GT(failures, 0);
        }
        EXPECT_EQ(counting.live.load(), 0);
    }
}

// ---------------------------------------------------------------------------
// The default list.

// The cipher coders sit after the digests and before the key-derivation key
// coders, in the order LRFC, EME*, BRCW, prefix, FFX, FFX over numbers; FPE
// choose comes after the key-derivation key coders, before AES.
TEST(FpeCodersList, PlaceInTheDefaultList) {
    const ZkDerCoderArray list = CorxDefaultDerCoders();
    auto at = [&](ZkDerCoder coder) {
        return static_cast<long>(std::find(list.coders, list.coders + list.count, coder) - list.coders);
    };
    const std::vector<ZkDerCoder> order = {ZkDerCoderMD5,          ZkDerCoderLRFC, ZkDerCoderAESEMES,
                                           ZkDerCoderBRCW,         ZkDerCoderPrefixCipher,
                                           ZkDerCoderFFX,          ZkDerCoderFFXNum,
                                           ZkDerCoderRUXKDF,       ZkDerCoderDUKPTBDK,
                                           ZkDerCoderFPEChoose,    ZkDerCoderAES128ECB};
    for (std::size_t i = 0; i < order.size(); ++i) {
        ASSERT_LT(at(order[i]), static_cast<long>(list.count)) << "entry " << i;
        if (i > 0) {
            EXPECT_LT(at(order[i - 1]), at(order[i])) << "entry " << i;
        }
    }
}

} // namespace
} // namespace fpe_coders_test
