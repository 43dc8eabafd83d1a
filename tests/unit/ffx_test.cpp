// Tests of the FFX cipher (FF1 of NIST SP 800-38G over AES).
//
// Known answers: the nine FF1 samples of SP 800-38G and a few hundred random
// cases from an independent model (tests/data/fpe/ff1_vectors.txt), run
// through the FF1 core for every radix and through the algorithm object with
// a packer wherever a byte alphabet can spell the radix; the radix-10
// samples also through the 64-bit raw path.  Then the properties the object
// promises on top of FF1: round trips for every length, the direction of
// repeated Updates, cycle walking over alphabets of mixed radices, the
// tweak parameter, and the creation and per-value errors.
#include <gtest/gtest.h>

#include <openssl/bn.h>

#include <algorithm>
#include <cstdio>
#include <cstdint>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "qbr-core/crypto/algorithms/ffx/ff1.h"
#include "qbr-core/crypto/algorithms/ffx/ffx.h"
#include "qbr-core/crypto/algorithms/packers/fpectx.h"
#include "qbr-core/crypto/object/algobj.h"
#include "qbr-core/crypto/object/libctx.h"
#include "quiblumo/zk_block_cipher.h"
#include "quiblumo/zk_ffx.h"
#include "quiblumo/zk_fpe_packing.h"
#include "quiblumo/zk_key.h"
#include "quiblumo/zk_libctx.h"
#include "quiblumo/zk_mpint.h"
#include "quiblumo/zk_selectors.h"
#include "quiblumo/zk_status.h"
#include "support/counting_memory.h"
#include "support/data_file.h"
#include "support/test_context.h"

namespace ffx_test { // file-local names, distinct in a unity build
namespace {

using Bytes = std::vector<unsigned char>;
using Numerals = std::vector<std::uint32_t>;
using qbr::test::fromHex;
using qbr::test::readDataFile;
using qbr::test::TestContext;

// ---------------------------------------------------------------------------
// Numeral strings and the integers they stand for (OpenSSL BIGNUM as plain
// arithmetic).

Numerals parseNumerals(const std::string &text) {
    Numerals out;
    std::size_t at = 0;
    while (at <= text.size()) {
        std::size_t comma = text.find(',', at);
        if (comma == std::string::npos)
            comma = text.size();
        out.push_back(static_cast<std::uint32_t>(std::stoul(text.substr(at, comma - at))));
        at = comma + 1;
    }
    return out;
}

using BnPtr = std::unique_ptr<BIGNUM, decltype(&BN_free)>;

BnPtr newBn() { return BnPtr(BN_new(), BN_free); }

// NUM_radix of the numerals, as minimal big-endian bytes (one 0 byte for 0).
Bytes numeralsToBytes(const Numerals &numerals, std::uint32_t radix) {
    BnPtr x = newBn();
    BN_zero(x.get());
    for (std::uint32_t d : numerals) {
        BN_mul_word(x.get(), radix);
        BN_add_word(x.get(), d);
    }
    Bytes out(std::max(1, BN_num_bytes(x.get())));
    BN_bn2binpad(x.get(), out.data(), static_cast<int>(out.size()));
    return out;
}

// STR^n_radix of the big-endian integer.
Numerals bytesToNumerals(const Bytes &bytes, std::uint32_t radix, std::size_t n) {
    BnPtr x(BN_bin2bn(bytes.data(), static_cast<int>(bytes.size()), nullptr), BN_free);
    Numerals out(n);
    for (std::size_t i = n; i > 0; --i)
        out[i - 1] = static_cast<std::uint32_t>(BN_div_word(x.get(), radix));
    EXPECT_TRUE(BN_is_zero(x.get())) << "value does not fit " << n << " numerals";
    return out;
}

struct Ff1Case {
    int line;
    Bytes key;
    std::uint32_t radix;
    Bytes tweak;
    Numerals plaintext;
    Numerals ciphertext;
};

std::vector<Ff1Case> ff1Cases() {
    std::vector<Ff1Case> cases;
    for (const auto &line : readDataFile("fpe/ff1_vectors.txt")) {
        EXPECT_EQ(line.fields.size(), 5u) << "line " << line.lineNumber;
        if (line.fields.size() != 5)
            continue;
        Ff1Case c{line.lineNumber,
                  fromHex(line.fields[0]),
                  static_cast<std::uint32_t>(std::stoul(line.fields[1])),
                  line.fields[2] == "-" ? Bytes{} : fromHex(line.fields[2]),
                  parseNumerals(line.fields[3]),
                  parseNumerals(line.fields[4])};
        EXPECT_EQ(c.plaintext.size(), c.ciphertext.size()) << "line " << c.line;
        cases.push_back(std::move(c));
    }
    EXPECT_GE(cases.size(), 9u);
    return cases;
}

// The first nine cases are the SP 800-38G samples.
constexpr std::size_t kNistSamples = 9;

// ---------------------------------------------------------------------------
// The core.

struct CoreKey {
    qbr::ff1::Key key{};
    explicit CoreKey(const Bytes &bytes) {
        EXPECT_EQ(qbr::ff1::setKey(&key, bytes.data(), static_cast<std::uint32_t>(bytes.size())), 0);
    }
    ~CoreKey() { qbr::ff1::clearKey(&key); }
};

Numerals runCore(ZkMemoryCtx *memory, const Ff1Case &c, const Numerals &input, qbr::ff1::Direction direction,
                 bool *ok) {
    CoreKey key(c.key);
    const qbr::ff1::Domain domain{c.radix, static_cast<std::uint32_t>(input.size()), c.tweak.data(),
                                  static_cast<std::uint32_t>(c.tweak.size())};
    Bytes x = numeralsToBytes(input, c.radix);
    Bytes out(3 * input.size() + 8); // r^n needs at most 17 bits a numeral here
    std::uint32_t length = 0;
    int status = qbr::ff1::runValue(key.key, domain, direction, memory, x.data(), static_cast<std::uint32_t>(x.size()),
                                    out.data(), static_cast<std::uint32_t>(out.size()), &length);
    *ok = status == 0;
    EXPECT_EQ(status, 0) << "line " << c.line;
    if (status != 0)
        return {};
    out.resize(length);
    return bytesToNumerals(out, c.radix, input.size());
}

TEST(Ff1Core, EncryptsAndDecryptsEveryFixtureCase) {
    TestContext tc;
    ZkMemoryCtx *memory = tc.ctx()->memory;
    std::size_t wide = 0;
    std::size_t narrow = 0;
    for (const Ff1Case &c : ff1Cases()) {
        bool ok = false;
        EXPECT_EQ(runCore(memory, c, c.plaintext, qbr::ff1::Direction::Encrypt, &ok), c.ciphertext)
            << "line " << c.line;
        EXPECT_EQ(runCore(memory, c, c.ciphertext, qbr::ff1::Direction::Decrypt, &ok), c.plaintext)
            << "line " << c.line;
        (qbr::ff1::fits64(c.radix, static_cast<std::uint32_t>(c.plaintext.size())) ? narrow : wide)++;
    }
    // The fixture reaches both arithmetic paths.
    EXPECT_GT(narrow, 50u);
    EXPECT_GT(wide, 20u);
}

// The halves entry point is the value path minus the split.
TEST(Ff1Core, HalvesAgreeWithWholeValues) {
    for (const Ff1Case &c : ff1Cases()) {
        const auto n = static_cast<std::uint32_t>(c.plaintext.size());
        if (!qbr::ff1::fits64(c.radix, n))
            continue;
        const std::size_t u = n / 2;
        Numerals left(c.plaintext.begin(), c.plaintext.begin() + u);
        Numerals right(c.plaintext.begin() + u, c.plaintext.end());
        auto toU64 = [&](const Numerals &digits) {
            std::uint64_t v = 0;
            for (std::uint32_t d : digits)
                v = v * c.radix + d;
            return v;
        };
        std::uint64_t a = toU64(left);
        std::uint64_t b = toU64(right);
        CoreKey key(c.key);
        const qbr::ff1::Domain domain{c.radix, n, c.tweak.data(), static_cast<std::uint32_t>(c.tweak.size())};
        ASSERT_EQ(qbr::ff1::runHalves64(key.key, domain, qbr::ff1::Direction::Encrypt, &a, &b), 0) << c.line;
        Numerals expectedLeft(c.ciphertext.begin(), c.ciphertext.begin() + u);
        Numerals expectedRight(c.ciphertext.begin() + u, c.ciphertext.end());
        EXPECT_EQ(a, toU64(expectedLeft)) << "line " << c.line;
        EXPECT_EQ(b, toU64(expectedRight)) << "line " << c.line;
    }
}

TEST(Ff1Core, RefusesDomainsItCannotRun) {
    TestContext tc;
    ZkMemoryCtx *memory = tc.ctx()->memory;
    CoreKey key(fromHex("2b7e151628aed2a6abf7158809cf4f3c"));
    qbr::ff1::Key none{};
    const Bytes x{0x01};
    Bytes out(64);
    std::uint32_t length = 0;
    struct Row {
        const char *what;
        std::uint32_t radix;
        std::uint32_t n;
        Bytes x;
        bool withKey;
        int status;
    };
    const Row rows[] = {
        {"radix 1", 1, 10, x, true, ZK_ERROR_INVALID_INPUT},
        {"radix 0", 0, 10, x, true, ZK_ERROR_INVALID_INPUT},
        {"radix beyond P's three bytes", 0x1000000, 2, x, true, ZK_ERROR_INVALID_INPUT},
        {"no numerals", 10, 0, x, true, ZK_ERROR_INVALID_INPUT},
        {"value of r^n", 10, 2, Bytes{100}, true, ZK_ERROR_INVALID_INPUT},
        {"value above r^n, wide path", 10, 40, Bytes(17, 0xFF), true, ZK_ERROR_INVALID_INPUT},
        {"no key", 10, 4, x, false, ZK_ERROR_NO_KEY},
    };
    for (const Row &row : rows) {
        const qbr::ff1::Domain domain{row.radix, row.n, nullptr, 0};
        EXPECT_EQ(qbr::ff1::runValue(row.withKey ? key.key : none, domain, qbr::ff1::Direction::Encrypt, memory,
                                     row.x.data(), static_cast<std::uint32_t>(row.x.size()), out.data(),
                                     static_cast<std::uint32_t>(out.size()), &length),
                  row.status)
            << row.what;
    }
    // Too small an output reports the length needed.
    const qbr::ff1::Domain domain{10, 10, nullptr, 0};
    EXPECT_EQ(qbr::ff1::runValue(key.key, domain, qbr::ff1::Direction::Encrypt, memory, x.data(), 1, out.data(), 1,
                                 &length),
              ZK_ERROR_BUFFER_TOO_SMALL);
    EXPECT_GE(length, 2u);
    EXPECT_EQ(qbr::ff1::setKey(&none, out.data(), 15), ZK_ERROR_INVALID_KEY_LENGTH);
}

// ---------------------------------------------------------------------------
// The algorithm object.

// A library context with a multiple-precision context, an AES key and an
// FFX object, released on scope exit.
class Ffx {
public:
    explicit Ffx(ZkMemoryImpl memory = ZkMemoryImplDefault) : tc_(true, memory) {
        EXPECT_EQ(ZkCreateMpIntCtx(tc_.ctx(), ZkMpIntImplOpenSSL, nullptr, &mp_), 0);
    }
    ~Ffx() {
        ZkDestroyAlgorithmObject(&object_);
        ZkDestroyKeyObject(&key_);
        ZkDestroyMpIntCtx(&mp_);
    }
    Ffx(const Ffx &) = delete;
    Ffx &operator=(const Ffx &) = delete;

    ZkLibCtx *ctx() const { return tc_.ctx(); }
    ZkMpIntCtx *mp() const { return mp_; }
    ZkAlgorithmObject *object() const { return object_; }
    const TestContext &context() const { return tc_; }

    ZkFFXInfo info(const Bytes &tweak = {}, ZkFPEPacking packing = ZkFPEPackingASCII) {
        tweak_ = tweak;
        return ZkFFXInfo{ZkAlgorithmImplAES, nullptr, packing, mp_, mp_, tweak_.empty() ? nullptr : tweak_.data(),
                         static_cast<ZkU32>(tweak_.size()), 0};
    }

    int create(ZkFFXInfo info) { return ZkCreateAlgorithmObject(tc_.ctx(), ZkAlgorithmImplFFX, &info, &object_); }

    // An object with the ASCII packer and one alphabet of ranges (kind 1).
    int create(const Bytes &tweak, const std::vector<ZkFPERange> &ranges,
               ZkU32 kind = ZK_FPE_RANGE_KIND_ALPHABET) {
        if (int status = create(info(tweak)); status != 0)
            return status;
        return setRanges(ranges, kind);
    }

    int setRanges(std::vector<ZkFPERange> ranges, ZkU32 kind = ZK_FPE_RANGE_KIND_ALPHABET) {
        ZkFPERangeList list{static_cast<ZkU32>(ranges.size()), kind, 0, 0, 0, ranges.data()};
        return ZkSetAlgorithmParam(object_, ZkAlgorithmParamFPERangeList, &list);
    }

    int setKey(const Bytes &bytes) {
        if (key_ == nullptr)
            if (int status = ZkCreateKeyObject(tc_.ctx(), ZkKeyImplDefault, nullptr, &key_); status != 0)
                return status;
        Bytes copy = bytes;
        ZkItem item{copy.data(), static_cast<ZkU32>(copy.size())};
        return ZkSetKeyParam(key_, ZkKeyParamAES, &item);
    }

    int init(bool encrypting) { return encrypting ? ZkEncryptInit(object_, key_) : ZkDecryptInit(object_, key_); }

    // One value through Init and Final.
    int run(bool encrypting, const std::string &in, std::string *out) {
        if (int status = init(encrypting); status != 0)
            return status;
        return final(encrypting, in, out);
    }

    int final(bool encrypting, const std::string &in, std::string *out) {
        std::string buffer(in.size() + 8, '\0');
        ZkU32 written = 0;
        auto call = encrypting ? ZkEncryptFinal : ZkDecryptFinal;
        int status = call(object_, nullptr, reinterpret_cast<const unsigned char *>(in.data()),
                          static_cast<ZkU32>(in.size()), reinterpret_cast<unsigned char *>(&buffer[0]),
                          static_cast<ZkU32>(buffer.size()), &written);
        if (status == 0)
            *out = buffer.substr(0, written);
        return status;
    }

    std::string encrypt(const std::string &in) {
        std::string out;
        EXPECT_EQ(run(true, in, &out), 0) << "encrypting " << in;
        return out;
    }

    std::string decrypt(const std::string &in) {
        std::string out;
        EXPECT_EQ(run(false, in, &out), 0) << "decrypting " << in;
        return out;
    }

private:
    TestContext tc_;
    ZkMpIntCtx *mp_ = nullptr;
    ZkKeyObject *key_ = nullptr;
    ZkAlgorithmObject *object_ = nullptr;
    Bytes tweak_;
};

const Bytes kKey128 = fromHex("2b7e151628aed2a6abf7158809cf4f3c");
const ZkFPERange kDigits{48, 57, 0, 9, 48, 48, 10};
const std::vector<ZkFPERange> kDecimal{kDigits};
const std::vector<ZkFPERange> kBase36{{48, 57, 0, 9, 48, 48, 36}, {97, 122, 10, 35, 87, 48, 36}};
// The ASCII packer's classes, as a range list of kind 2.
const std::vector<ZkFPERange> kClasses{kDigits, {65, 90, 0, 25, 65, 65, 26}, {97, 122, 0, 25, 97, 97, 26}};

std::string spell36(const Numerals &numerals) {
    std::string text;
    for (std::uint32_t d : numerals)
        text += static_cast<char>(d < 10 ? '0' + d : 'a' + d - 10);
    return text;
}

TEST(FfxAlgorithm, NistSamplesThroughTheAsciiPacker) {
    const auto cases = ff1Cases();
    ASSERT_GE(cases.size(), kNistSamples);
    for (std::size_t i = 0; i < kNistSamples; ++i) {
        const Ff1Case &c = cases[i];
        ASSERT_TRUE(c.radix == 10 || c.radix == 36) << "line " << c.line;
        Ffx ffx;
        ASSERT_EQ(ffx.create(c.tweak, c.radix == 10 ? kDecimal : kBase36), 0) << "line " << c.line;
        ASSERT_EQ(ffx.setKey(c.key), 0);
        EXPECT_EQ(ffx.encrypt(spell36(c.plaintext)), spell36(c.ciphertext)) << "line " << c.line;
        EXPECT_EQ(ffx.decrypt(spell36(c.ciphertext)), spell36(c.plaintext)) << "line " << c.line;
    }
}

TEST(FfxAlgorithm, RadixTenSamplesThroughTheRawPath) {
    const auto cases = ff1Cases();
    ASSERT_GE(cases.size(), kNistSamples);
    int seen = 0;
    for (std::size_t i = 0; i < kNistSamples; ++i) {
        const Ff1Case &c = cases[i];
        if (c.radix != 10)
            continue;
        ++seen;
        Ffx ffx;
        ASSERT_EQ(ffx.create(c.tweak, kDecimal), 0);
        ASSERT_EQ(ffx.setKey(c.key), 0);
        auto value = [](const Numerals &digits) {
            std::uint64_t v = 0;
            for (std::uint32_t d : digits)
                v = v * 10 + d;
            return v;
        };
        std::uint64_t x = value(c.plaintext);
        ASSERT_EQ(ffx.init(true), 0);
        ASSERT_EQ(ZkFFXRawEncDec(ffx.object(), &x, 10000000000ull, 10, 100000, 5, 10), 0);
        EXPECT_EQ(x, value(c.ciphertext)) << "line " << c.line;
        ASSERT_EQ(ffx.init(false), 0);
        ASSERT_EQ(ZkFFXRawEncDec(ffx.object(), &x, 10000000000ull, 10, 100000, 5, 10), 0);
        EXPECT_EQ(x, value(c.plaintext)) << "line " << c.line;
    }
    EXPECT_EQ(seen, 6);
}

TEST(FfxAlgorithm, RawPathChecksItsDomain) {
    Ffx ffx;
    ASSERT_EQ(ffx.create({}, kDecimal), 0);
    ASSERT_EQ(ffx.setKey(kKey128), 0);
    std::uint64_t x = 5;
    EXPECT_EQ(ZkFFXRawEncDec(ffx.object(), &x, 10000000000ull, 10, 100000, 5, 10), ZK_ERROR_INVALID_CALL_ORDER);
    ASSERT_EQ(ffx.init(true), 0);
    struct Row {
        const char *what;
        std::uint64_t value, n64;
        ZkU32 n, m;
        unsigned char u;
        ZkU32 radix;
    };
    const Row rows[] = {
        {"N is not r^n", 5, 9999999999ull, 10, 100000, 5, 10},
        {"M is not r^u", 5, 10000000000ull, 10, 10000, 5, 10},
        {"u is not n/2", 5, 10000000000ull, 10, 100000, 4, 10},
        {"value of N", 10000000000ull, 10000000000ull, 10, 100000, 5, 10},
        {"radix 1", 0, 1, 10, 1, 5, 1},
    };
    for (const Row &row : rows) {
        std::uint64_t value = row.value;
        EXPECT_EQ(ZkFFXRawEncDec(ffx.object(), &value, row.n64, row.n, row.m, row.u, row.radix),
                  ZK_ERROR_INVALID_INPUT)
            << row.what;
        EXPECT_EQ(value, row.value) << row.what;
    }
    EXPECT_EQ(ZkFFXRawEncDec(nullptr, &x, 100, 2, 10, 1, 10), ZK_ERROR_NULL_ARG);
    EXPECT_EQ(ZkFFXRawEncDec(ffx.object(), nullptr, 100, 2, 10, 1, 10), ZK_ERROR_NULL_ARG);
    ZkAlgorithmObject *aes = nullptr;
    ZkBlockCipherInfo aesInfo{nullptr, nullptr, nullptr, nullptr, nullptr};
    ASSERT_EQ(ZkCreateAlgorithmObject(ffx.ctx(), ZkAlgorithmImplAES, &aesInfo, &aes), 0);
    EXPECT_EQ(ZkFFXRawEncDec(aes, &x, 100, 2, 10, 1, 10), ZK_ERROR_INVALID_ALG_OBJ);
    ZkDestroyAlgorithmObject(&aes);
}

// Every fixture case whose radix a byte alphabet can spell (the packer takes
// characters below 0x80) runs through the object: numeral d is character
// d + 1, one range of kind 1, the text taken as it stands.
TEST(FfxAlgorithm, FixtureThroughAByteAlphabet) {
    int seen = 0;
    for (const Ff1Case &c : ff1Cases()) {
        if (c.radix > 127)
            continue;
        ++seen;
        Ffx ffx;
        const ZkFPERange range{1, c.radix, 0, c.radix - 1, 1, 1, c.radix};
        ASSERT_EQ(ffx.create(c.tweak, {range}), 0) << "line " << c.line;
        qbr::fpeCtxOf(ffx.object())->textFlags = kFPETextFlagWorkingSet;
        ASSERT_EQ(ffx.setKey(c.key), 0);
        auto spell = [](const Numerals &numerals) {
            std::string text;
            for (std::uint32_t d : numerals)
                text += static_cast<char>(d + 1);
            return text;
        };
        EXPECT_EQ(ffx.encrypt(spell(c.plaintext)), spell(c.ciphertext)) << "line " << c.line;
        EXPECT_EQ(ffx.decrypt(spell(c.ciphertext)), spell(c.plaintext)) << "line " << c.line;
    }
    EXPECT_GT(seen, 20);
}

std::string randomDigits(std::mt19937 &rng, std::size_t length) {
    std::string text;
    for (std::size_t i = 0; i < length; ++i)
        text += static_cast<char>('0' + rng() % 10);
    return text;
}

TEST(FfxAlgorithm, DecryptionInvertsEncryptionForEveryLength) {
    std::mt19937 rng(7);
    for (const Bytes &tweak : {Bytes{}, fromHex("000102030405060708090a0b0c0d0e0f1011121314151617")}) {
        Ffx ffx;
        ASSERT_EQ(ffx.create(tweak, kDecimal), 0);
        ASSERT_EQ(ffx.setKey(kKey128), 0);
        for (std::size_t length = 1; length <= 80; ++length) {
            const std::string clear = randomDigits(rng, length);
            const std::string protectedText = ffx.encrypt(clear);
            EXPECT_EQ(protectedText.size(), length);
            EXPECT_EQ(protectedText.find_first_not_of("0123456789"), std::string::npos);
            EXPECT_EQ(ffx.decrypt(protectedText), clear) << "length " << length;
        }
    }
}

// One numeral: u = 0, so only the odd rounds move the value; still a
// permutation of the ten digits.
TEST(FfxAlgorithm, OneNumeralIsAPermutation) {
    Ffx ffx;
    ASSERT_EQ(ffx.create({}, kDecimal), 0);
    ASSERT_EQ(ffx.setKey(kKey128), 0);
    std::set<std::string> images;
    for (char c = '0'; c <= '9'; ++c) {
        const std::string image = ffx.encrypt(std::string(1, c));
        images.insert(image);
        EXPECT_EQ(ffx.decrypt(image), std::string(1, c));
    }
    EXPECT_EQ(images.size(), 10u);
}

// A second Update after Init still encrypts: the direction is the object's,
// not only that of the state right after Init.
TEST(FfxAlgorithm, EveryUpdateOfAnEncryptionEncrypts) {
    Ffx ffx;
    ASSERT_EQ(ffx.create({}, kDecimal), 0);
    ASSERT_EQ(ffx.setKey(kKey128), 0);
    const std::string expected = ffx.encrypt("0123456789");
    ASSERT_EQ(expected, "2433477484");
    for (bool encrypting : {true, false}) {
        ASSERT_EQ(ffx.init(encrypting), 0);
        const std::string in = encrypting ? "0123456789" : expected;
        const std::string want = encrypting ? expected : "0123456789";
        auto update = encrypting ? ZkEncryptUpdate : ZkDecryptUpdate;
        for (int round = 0; round < 3; ++round) {
            std::string out(10, '\0');
            ZkU32 written = 0;
            ASSERT_EQ(update(ffx.object(), nullptr, reinterpret_cast<const unsigned char *>(in.data()), 10,
                             reinterpret_cast<unsigned char *>(&out[0]), 10, &written),
                      0);
            EXPECT_EQ(out.substr(0, written), want) << (encrypting ? "encrypt" : "decrypt") << " update " << round;
        }
        // And a Final after the Updates.
        std::string out;
        ASSERT_EQ(ffx.final(encrypting, in, &out), 0);
        EXPECT_EQ(out, want);
    }
}

// Classes of mixed radices: r^n exceeds Mx + 1, so FF1's results are walked
// back into the domain, and the text keeps its length and its class per
// position.  Two positions (a letter, a digit): 260 values, radix 26, n = 2,
// so nearly two thirds of FF1's results lie outside and need walking.
TEST(FfxAlgorithm, MixedClassesAreAPermutationOfTheDomain) {
    Ffx ffx;
    ASSERT_EQ(ffx.create({}, kClasses, ZK_FPE_RANGE_KIND_CLASSES), 0);
    ASSERT_EQ(ffx.setKey(kKey128), 0);
    std::set<std::string> images;
    for (char letter = 'a'; letter <= 'z'; ++letter)
        for (char digit = '0'; digit <= '9'; ++digit) {
            const std::string clear{letter, digit};
            const std::string image = ffx.encrypt(clear);
            ASSERT_EQ(image.size(), 2u) << clear;
            EXPECT_TRUE(image[0] >= 'a' && image[0] <= 'z') << clear << " -> " << image;
            EXPECT_TRUE(image[1] >= '0' && image[1] <= '9') << clear << " -> " << image;
            EXPECT_EQ(ffx.decrypt(image), clear);
            images.insert(image);
        }
    EXPECT_EQ(images.size(), 260u);
}

// One letter among six digits: Mx + 1 = 26 * 10^6 < 26^6, so n = 6 while the
// text has seven symbols; the output must still have seven.
TEST(FfxAlgorithm, MixedClassesKeepTheTextLength) {
    Ffx ffx;
    ASSERT_EQ(ffx.create({}, kClasses, ZK_FPE_RANGE_KIND_CLASSES), 0);
    ASSERT_EQ(ffx.setKey(kKey128), 0);
    std::mt19937 rng(11);
    for (const char *shape : {"a000000", "000000Z", "0a0B0c0", "Zz9", "aaaa9"}) {
        for (int i = 0; i < 20; ++i) {
            std::string clear = shape;
            for (char &c : clear) {
                if (c >= '0' && c <= '9')
                    c = static_cast<char>('0' + rng() % 10);
                else if (c >= 'a' && c <= 'z')
                    c = static_cast<char>('a' + rng() % 26);
                else
                    c = static_cast<char>('A' + rng() % 26);
            }
            const std::string image = ffx.encrypt(clear);
            ASSERT_EQ(image.size(), clear.size()) << clear;
            for (std::size_t p = 0; p < clear.size(); ++p) {
                auto cls = [](char c) { return c <= '9' ? 0 : c <= 'Z' ? 1 : 2; };
                EXPECT_EQ(cls(image[p]), cls(clear[p])) << clear << " -> " << image;
            }
            EXPECT_EQ(ffx.decrypt(image), clear);
        }
    }
}

// A packer for the tests whose domain is not a power of its radix: decimal
// text of a fixed width holding a value up to a bound below 10^width.  Its
// UnpackData writes exactly the symbol count it is given.
struct PaddedBound {
    std::uint64_t largest;
};

int paddedPack(ZkLibCtx *, CorxFPECtx *fpe, std::uint32_t, std::uint32_t, std::uint32_t *outputSymbols,
               const unsigned char *text, std::uint32_t length, unsigned char *value, std::uint32_t size,
               std::uint32_t *valueLength, unsigned char *domain, std::uint32_t *domainLength, std::uint32_t *bits) {
    const auto *bound = static_cast<const PaddedBound *>(fpe->packerCtx);
    std::uint64_t x = 0;
    for (std::uint32_t i = 0; i < length; ++i) {
        if (text[i] < '0' || text[i] > '9' || length > 19)
            return ZK_ERROR_INVALID_INPUT;
        x = x * 10 + (text[i] - '0');
    }
    if (size < 8) {
        *valueLength = *domainLength = 8;
        return ZK_ERROR_BUFFER_TOO_SMALL;
    }
    for (int i = 0; i < 8; ++i) {
        value[i] = static_cast<unsigned char>(x >> (56 - 8 * i));
        domain[i] = static_cast<unsigned char>(bound->largest >> (56 - 8 * i));
    }
    *valueLength = *domainLength = 8;
    *bits = 64;
    *outputSymbols = 0;
    fpe->symbolCount = length;
    return 0;
}

int paddedUnpack(ZkLibCtx *, CorxFPECtx *, std::uint32_t, std::uint32_t, const unsigned char *value,
                 std::uint32_t valueLength, std::uint32_t symbols, unsigned char *output, std::uint32_t *outputLength) {
    std::uint64_t y = 0;
    for (std::uint32_t i = 0; i < valueLength; ++i)
        y = (y << 8) | value[i];
    for (std::uint32_t i = symbols; i > 0; --i) {
        output[i - 1] = static_cast<unsigned char>('0' + y % 10);
        y /= 10;
    }
    *outputLength = symbols;
    return y == 0 ? 0 : ZK_ERROR_INVALID_INPUT;
}

int ZkFPEPackingPaddedBound(ZkAlgorithmObject *, ZkFPEPackingInfo *info, ZkU32 selector) {
    if (selector != ZK_SEL_PACKING_SCHEME)
        return ZK_ERROR_INVALID_TYPE;
    info->fpeCtx->packerCtx = info->packingInfo;
    info->fpeCtx->PackData = paddedPack;
    info->fpeCtx->UnpackData = paddedUnpack;
    info->fpeCtx->packedUnit = 1;
    return 0;
}

// Seven-digit texts of values up to 20016: n = 5 (10^5 > Mx), so the text's
// symbol count, not n, must reach UnpackData; and 10^5 > Mx + 1, so four
// fifths of FF1's results are walked back into the domain.
TEST(FfxAlgorithm, DomainBelowAPowerOfTheRadix) {
    Ffx ffx;
    PaddedBound bound{20016};
    ZkFFXInfo info = ffx.info({}, ZkFPEPackingPaddedBound);
    info.packingInfo = &bound;
    ASSERT_EQ(ffx.create(info), 0);
    ASSERT_EQ(ffx.setRanges(kDecimal), 0);
    ASSERT_EQ(ffx.setKey(kKey128), 0);
    std::vector<bool> seen(bound.largest + 1, false);
    char clear[8];
    for (std::uint64_t x = 0; x <= bound.largest; ++x) {
        std::snprintf(clear, sizeof clear, "%07llu", static_cast<unsigned long long>(x));
        const std::string image = ffx.encrypt(clear);
        ASSERT_EQ(image.size(), 7u) << clear;
        const std::uint64_t y = std::stoull(image);
        ASSERT_LE(y, bound.largest) << clear;
        EXPECT_FALSE(seen[y]) << clear << " -> " << image;
        seen[y] = true;
        if (x % 97 == 0) {
            EXPECT_EQ(ffx.decrypt(image), clear);
        }
    }
}

TEST(FfxAlgorithm, RadixBelowTwoIsRefused) {
    Ffx ffx;
    // Classes, and no input byte in any of them.
    ASSERT_EQ(ffx.create({}, kDecimal, ZK_FPE_RANGE_KIND_CLASSES), 0);
    ASSERT_EQ(ffx.setKey(kKey128), 0);
    std::string out;
    EXPECT_EQ(ffx.run(true, "ab", &out), ZK_ERROR_INVALID_INPUT);
    // An alphabet of one character.
    ASSERT_EQ(ffx.setRanges({{48, 48, 0, 0, 48, 48, 1}}), 0);
    EXPECT_EQ(ffx.run(true, "000", &out), ZK_ERROR_INVALID_INPUT);
    EXPECT_EQ(ffx.run(false, "000", &out), ZK_ERROR_INVALID_INPUT);
}

TEST(FfxAlgorithm, TweakChangesTheResultAndCanBeReplaced) {
    Ffx ffx;
    ASSERT_EQ(ffx.create({}, kDecimal), 0);
    ASSERT_EQ(ffx.setKey(kKey128), 0);
    const std::string clear = "4111111111111111";
    const std::string plain = ffx.encrypt(clear);
    Bytes tweak = fromHex("00112233445566778899aabbccddeeff");
    ZkItem item{tweak.data(), static_cast<ZkU32>(tweak.size())};
    ASSERT_EQ(ZkSetAlgorithmParam(ffx.object(), CorxAlgorithmParamNewTweakVector, &item), 0);
    const std::string tweaked = ffx.encrypt(clear);
    EXPECT_NE(tweaked, plain);
    EXPECT_EQ(ffx.decrypt(tweaked), clear);
    // The same tweak given at creation gives the same result.
    Ffx other;
    ASSERT_EQ(other.create(tweak, kDecimal), 0);
    ASSERT_EQ(other.setKey(kKey128), 0);
    EXPECT_EQ(other.encrypt(clear), tweaked);
    // A tweak of another length is refused; clearing it restores the first.
    ZkItem shortItem{tweak.data(), 15};
    EXPECT_EQ(ZkSetAlgorithmParam(ffx.object(), CorxAlgorithmParamNewTweakVector, &shortItem),
              ZK_ERROR_INVALID_ASSOCIATED_INFO);
    ZkItem empty{nullptr, 0};
    ASSERT_EQ(ZkSetAlgorithmParam(ffx.object(), CorxAlgorithmParamNewTweakVector, &empty), 0);
    EXPECT_EQ(ffx.encrypt(clear), plain);
}

TEST(FfxAlgorithm, ValueErrors) {
    Ffx ffx;
    ASSERT_EQ(ffx.create({}, kDecimal), 0);
    std::string out;
    // Before any Init the drivers refuse.
    ASSERT_EQ(ffx.setKey(kKey128), 0);
    EXPECT_EQ(ffx.final(true, "123", &out), ZK_ERROR_INVALID_CALL_ORDER);
    EXPECT_EQ(ffx.run(true, "", &out), ZK_ERROR_FPE_INPUT_LENGTH_ZERO);
    EXPECT_NE(ffx.run(true, "12a4", &out), 0);
    const auto statuses = ffx.context().lastStatuses();
    EXPECT_FALSE(statuses.empty());
    // A key of another kind.
    ZkKeyObject *des = nullptr;
    ASSERT_EQ(ZkCreateKeyObject(ffx.ctx(), ZkKeyImplDefault, nullptr, &des), 0);
    Bytes desBytes = fromHex("0123456789abcdef");
    ZkItem item{desBytes.data(), 8};
    ASSERT_EQ(ZkSetKeyParam(des, ZkKeyParamDES, &item), 0);
    EXPECT_NE(ZkEncryptInit(ffx.object(), des), 0);
    ZkDestroyKeyObject(&des);
}

// Strings of 32-bit numerals: whole units only.
TEST(FfxAlgorithm, InputOfPartialUnitsIsRefused) {
    Ffx ffx;
    ZkFPERange hundred{0, 99, 0, 99, 0, 0, 100};
    ZkFPE32BitStringPackingInfo packing{{1, ZK_FPE_RANGE_KIND_ALPHABET, 0, 0, 0, &hundred}, ffx.mp()};
    ZkFFXInfo info = ffx.info({}, ZkFPEPacking32BitString);
    info.packingInfo = &packing;
    ASSERT_EQ(ffx.create(info), 0);
    ASSERT_EQ(ffx.setKey(kKey128), 0);
    std::string out;
    EXPECT_EQ(ffx.run(true, std::string(5, '\0'), &out), ZK_ERROR_INVALID_INPUT_LENGTH);
    // Two whole units of radix 100 are FF1 over 100^2 and back.
    const std::string clear{0, 0, 0, 42, 0, 0, 0, 7};
    const std::string image = ffx.encrypt(clear);
    ASSERT_EQ(image.size(), 8u);
    EXPECT_EQ(ffx.decrypt(image), clear);
}

TEST(FfxAlgorithm, CreationChecks) {
    Ffx ffx;
    ZkAlgorithmObject *object = nullptr;
    struct Row {
        const char *what;
        ZkFFXInfo info;
        int status;
    };
    ZkFFXInfo good = ffx.info();
    ZkFFXInfo noPacking = good;
    noPacking.packing = nullptr;
    ZkFFXInfo noCipher = good;
    noCipher.blockCipherImpl = nullptr;
    ZkFFXInfo variant = good;
    variant.variant = 2;
    ZkFFXInfo des = good;
    des.blockCipherImpl = ZkAlgorithmImplDES;
    ZkFFXInfo wrongMp = good;
    wrongMp.mpCtx = reinterpret_cast<ZkMpIntCtx *>(ffx.ctx());
    const Row rows[] = {
        {"no packing function", noPacking, ZK_ERROR_INVALID_ASSOCIATED_INFO},
        {"no block cipher", noCipher, ZK_ERROR_INVALID_ASSOCIATED_INFO},
        {"variant 2", variant, ZK_ERROR_INVALID_ASSOCIATED_INFO},
        {"DES inside", des, ZK_ERROR_INVALID_ASSOCIATED_INFO},
        {"not a multiple-precision context", wrongMp, ZK_ERROR_INVALID_ASSOCIATED_INFO},
    };
    for (const Row &row : rows) {
        ZkFFXInfo info = row.info;
        EXPECT_EQ(ZkCreateAlgorithmObject(ffx.ctx(), ZkAlgorithmImplFFX, &info, &object), row.status) << row.what;
        EXPECT_EQ(object, nullptr) << row.what;
    }
    EXPECT_EQ(ZkCreateAlgorithmObject(ffx.ctx(), ZkAlgorithmImplFFX, nullptr, &object),
              ZK_ERROR_INVALID_ASSOCIATED_INFO);
    // Without a context in the info, the library context's default is used:
    // none is loaded yet.
    ZkFFXInfo noMp = good;
    noMp.mpCtx = nullptr;
    EXPECT_EQ(ZkCreateAlgorithmObject(ffx.ctx(), ZkAlgorithmImplFFX, &noMp, &object),
              ZK_ERROR_INVALID_ASSOCIATED_INFO);
    ASSERT_EQ(ZkSetLibCtxParam(ffx.ctx(), ZkLibCtxParamMpCtx, ffx.mp()), 0);
    EXPECT_EQ(ZkCreateAlgorithmObject(ffx.ctx(), ZkAlgorithmImplFFX, &noMp, &object), 0);
    // Wrong selector; an object that already has a class.
    EXPECT_EQ(ZkAlgorithmImplFFX(&object, &good, ZK_SEL_ALGORITHM_PARAM_GET), ZK_ERROR_INVALID_TYPE);
    EXPECT_EQ(ZkAlgorithmImplFFX(&object, &good, ZK_SEL_ALGORITHM_PARAM_SET), ZK_ERROR_INVALID_SET);
    EXPECT_EQ(object->subtype, ZK_CIPHER_SUBTYPE_FFX);
    EXPECT_EQ(object->variant, 0x11);
    ZkDestroyAlgorithmObject(&object);
}

// Every allocation of creation and of a value may fail: the failure is
// reported, and destroying what exists leaves no block behind.
TEST(FfxAlgorithm, AllocationFailuresLeakNothing) {
    auto &memory = qbr::test::countingMemory();
    int failures = 0;
    bool exhausted = false;
    for (long failAt = 1; failAt < 400 && !exhausted; ++failAt) {
        memory.reset();
        int status = 0;
        long calls = 0;
        {
            Ffx ffx(qbr::test::countingMemoryImpl);
            const long base = memory.mallocCalls.load();
            memory.failAt = base + failAt;
            status = ffx.create({}, kDecimal);
            if (status == 0)
                status = ffx.setKey(kKey128);
            std::string out;
            if (status == 0)
                status = ffx.run(true, std::string(40, '7'), &out);
            memory.failAt = -1;
            calls = memory.mallocCalls.load() - base;
            if (status != 0) {
                ++failures;
                EXPECT_EQ(status, ZK_ERROR_MEMORY) << "allocation " << failAt;
            }
        }
        EXPECT_EQ(memory.live.load(), 0) << "allocation " << failAt;
        exhausted = status == 0 && calls < failAt; // every allocation has been failed once
    }
    EXPECT_TRUE(exhausted);
    EXPECT_GT(failures, 3);
    memory.reset();
}

} // namespace
} // namespace ffx_test
