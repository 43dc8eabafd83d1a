// Tests of FFX over numbers: an integer in [0, Mx] encrypted into [0, Mx]
// by FF1 over a radix r and numeral count n chosen for N = Mx + 1, with
// cycle walking.
//
// Known answers: the radix search's documented pairs, and about a thousand
// maxima with values from an independent model
// (tests/data/fpe/ffxnum_vectors.txt).  Properties: a bijection of the whole
// domain for small maxima where most FF1 results need walking, agreement
// with the FFX cipher where r^n = N, the largest accepted domain (2^256),
// the cache, and the errors.
#include <gtest/gtest.h>

#include <openssl/bn.h>
#include <openssl/crypto.h>

#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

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
#include "support/bytes.h"
#include "support/counting_memory.h"
#include "support/data_file.h"
#include "support/test_context.h"

namespace {

using Bytes = std::vector<unsigned char>;
using qbr::test::fromHex;
using qbr::test::readDataFile;
using qbr::test::TestContext;

using BnPtr = std::unique_ptr<BIGNUM, decltype(&BN_free)>;

BnPtr decimal(const std::string &text) {
    BIGNUM *value = nullptr;
    EXPECT_EQ(BN_dec2bn(&value, text.c_str()), static_cast<int>(text.size())) << text;
    return BnPtr(value, BN_free);
}

Bytes bytesOf(const BIGNUM *value) {
    Bytes out(std::max(1, BN_num_bytes(value)));
    BN_bn2binpad(value, out.data(), static_cast<int>(out.size()));
    return out;
}

Bytes bytesOf(const std::string &decimalText) { return bytesOf(decimal(decimalText).get()); }

std::string decimalOf(const BIGNUM *value) {
    char *text = BN_bn2dec(value);
    std::string out = text;
    OPENSSL_free(text);
    return out;
}

// ---------------------------------------------------------------------------
// A packer for the tests: the text is X in decimal, padded with zeros to the
// width of Mx; Mx comes from the packing info, so that any domain can be
// tried.

struct Bound {
    Bytes largest; // Mx, big-endian
    std::size_t width() const {
        BnPtr mx(BN_bin2bn(largest.data(), static_cast<int>(largest.size()), nullptr), BN_free);
        return decimalOf(mx.get()).size();
    }
    void set(const std::string &mx) { largest = bytesOf(mx); }
};

int boundPack(ZkLibCtx *, CorxFPECtx *fpe, std::uint32_t, std::uint32_t, std::uint32_t *outputSymbols,
              const unsigned char *text, std::uint32_t length, unsigned char *value, std::uint32_t size,
              std::uint32_t *valueLength, unsigned char *domain, std::uint32_t *domainLength, std::uint32_t *bits) {
    const auto *bound = static_cast<const Bound *>(fpe->packerCtx);
    const std::string digits(reinterpret_cast<const char *>(text), length);
    if (digits.find_first_not_of("0123456789") != std::string::npos)
        return ZK_ERROR_INVALID_INPUT;
    BIGNUM *x = nullptr;
    BN_dec2bn(&x, digits.c_str());
    BnPtr held(x, BN_free);
    const Bytes xBytes = bytesOf(x);
    const auto needed = static_cast<std::uint32_t>(std::max(xBytes.size(), bound->largest.size()));
    if (needed > size) {
        *valueLength = *domainLength = needed;
        return ZK_ERROR_BUFFER_TOO_SMALL;
    }
    std::memcpy(value, xBytes.data(), xBytes.size());
    *valueLength = static_cast<std::uint32_t>(xBytes.size());
    std::memcpy(domain, bound->largest.data(), bound->largest.size());
    *domainLength = static_cast<std::uint32_t>(bound->largest.size());
    BnPtr mx(BN_bin2bn(bound->largest.data(), static_cast<int>(bound->largest.size()), nullptr), BN_free);
    *bits = static_cast<std::uint32_t>(BN_num_bits(mx.get()));
    *outputSymbols = 0;
    fpe->symbolCount = length;
    return 0;
}

int boundUnpack(ZkLibCtx *, CorxFPECtx *, std::uint32_t, std::uint32_t, const unsigned char *value,
                std::uint32_t valueLength, std::uint32_t symbols, unsigned char *output, std::uint32_t *outputLength) {
    BnPtr y(BN_bin2bn(value, static_cast<int>(valueLength), nullptr), BN_free);
    const std::string text = decimalOf(y.get());
    if (text.size() > symbols)
        return ZK_ERROR_INVALID_INPUT;
    const std::string padded = std::string(symbols - text.size(), '0') + text;
    std::memcpy(output, padded.data(), padded.size());
    *outputLength = symbols;
    return 0;
}

int ZkFPEPackingBound(ZkAlgorithmObject *, ZkFPEPackingInfo *info, ZkU32 selector) {
    if (selector != ZK_SEL_PACKING_SCHEME)
        return ZK_ERROR_INVALID_TYPE;
    CorxFPECtx *fpe = info->fpeCtx;
    fpe->packerCtx = info->packingInfo;
    fpe->packerCtxDestroy = nullptr;
    fpe->PackData = boundPack;
    fpe->UnpackData = boundUnpack;
    fpe->packedUnit = 1;
    return 0;
}

// ---------------------------------------------------------------------------

// A library context with a multiple-precision context, AES keys by their
// bytes and one FFX-over-numbers object.
class FfxNum {
public:
    explicit FfxNum(ZkMemoryImpl memory = ZkMemoryImplDefault) : tc_(true, memory) {
        EXPECT_EQ(ZkCreateMpIntCtx(tc_.ctx(), ZkMpIntImplOpenSSL, nullptr, &mp_), 0);
    }
    ~FfxNum() {
        ZkDestroyAlgorithmObject(&object_);
        for (auto &entry : keys_)
            ZkDestroyKeyObject(&entry.second);
        ZkDestroyMpIntCtx(&mp_);
    }
    FfxNum(const FfxNum &) = delete;
    FfxNum &operator=(const FfxNum &) = delete;

    ZkLibCtx *ctx() const { return tc_.ctx(); }
    ZkAlgorithmObject *object() const { return object_; }
    Bound &bound() { return bound_; }

    ZkFFXInfo info(const Bytes &tweak = {}, ZkFPEPacking packing = ZkFPEPackingBound, void *packingInfo = nullptr) {
        tweak_ = tweak;
        return ZkFFXInfo{ZkAlgorithmImplAES,
                         nullptr,
                         packing,
                         packingInfo != nullptr ? packingInfo : &bound_,
                         mp_,
                         tweak_.empty() ? nullptr : tweak_.data(),
                         static_cast<ZkU32>(tweak_.size()),
                         0};
    }

    int create(ZkFFXInfo info) {
        return ZkCreateAlgorithmObject(tc_.ctx(), CorxAlgorithmImplFFXNumbers, &info, &object_);
    }

    int useKey(const Bytes &bytes) {
        ZkKeyObject *&key = keys_[bytes];
        if (key == nullptr) {
            if (int status = ZkCreateKeyObject(tc_.ctx(), ZkKeyImplDefault, nullptr, &key); status != 0)
                return status;
            Bytes copy = bytes;
            ZkItem item{copy.data(), static_cast<ZkU32>(copy.size())};
            if (int status = ZkSetKeyParam(key, ZkKeyParamAES, &item); status != 0)
                return status;
        }
        current_ = key;
        return 0;
    }

    int setTweak(const Bytes &tweak) {
        Bytes copy = tweak;
        ZkItem item{copy.empty() ? nullptr : copy.data(), static_cast<ZkU32>(copy.size())};
        return ZkSetAlgorithmParam(object_, CorxAlgorithmParamNewTweakVector, &item);
    }

    int run(bool encrypting, const std::string &in, std::string *out) {
        int status = encrypting ? ZkEncryptInit(object_, current_) : ZkDecryptInit(object_, current_);
        if (status != 0)
            return status;
        std::string buffer(in.size() + 40, '\0');
        ZkU32 written = 0;
        auto call = encrypting ? ZkEncryptFinal : ZkDecryptFinal;
        status = call(object_, nullptr, reinterpret_cast<const unsigned char *>(in.data()),
                      static_cast<ZkU32>(in.size()), reinterpret_cast<unsigned char *>(&buffer[0]),
                      static_cast<ZkU32>(buffer.size()), &written);
        if (status == 0)
            *out = buffer.substr(0, written);
        return status;
    }

    // X and Y as decimal numbers (the packer pads to the width of Mx).
    std::string pad(const std::string &value) {
        const std::size_t width = bound_.width();
        return value.size() >= width ? value : std::string(width - value.size(), '0') + value;
    }
    std::string encrypt(const std::string &x) {
        std::string out;
        EXPECT_EQ(run(true, pad(x), &out), 0) << "encrypting " << x;
        return out;
    }
    std::string decrypt(const std::string &y) {
        std::string out;
        EXPECT_EQ(run(false, pad(y), &out), 0) << "decrypting " << y;
        return out;
    }

private:
    TestContext tc_;
    ZkMpIntCtx *mp_ = nullptr;
    std::map<Bytes, ZkKeyObject *> keys_;
    ZkKeyObject *current_ = nullptr;
    ZkAlgorithmObject *object_ = nullptr;
    Bound bound_;
    Bytes tweak_;
};

const Bytes kKey128 = fromHex("2b7e151628aed2a6abf7158809cf4f3c");

struct Pair {
    std::uint32_t radix;
    std::uint32_t n;
};

Pair search(const std::string &mx) {
    BnPtr domain = decimal(mx);
    BN_add_word(domain.get(), 1);
    const Bytes n = bytesOf(domain.get());
    Pair pair{0, 0};
    EXPECT_TRUE(CorxSearchRadix(n.data(), static_cast<std::uint32_t>(n.size()), &pair.radix, &pair.n)) << mx;
    return pair;
}

std::string powerOfTen(int k) { return "1" + std::string(k, '0'); }

std::string minusOne(const std::string &value) {
    BnPtr x = decimal(value);
    BN_sub_word(x.get(), 1);
    return decimalOf(x.get());
}

TEST(FfxNumbersRadix, DocumentedPairs) {
    struct Row {
        std::string mx;
        Pair expected;
    };
    const Row rows[] = {
        {"100", {11, 2}},
        {"999", {10, 3}},
        {powerOfTen(19), {56235, 4}},
        {"18446744073709551615", {2, 64}},
    };
    for (const Row &row : rows) {
        const Pair got = search(row.mx);
        EXPECT_EQ(got.radix, row.expected.radix) << row.mx;
        EXPECT_EQ(got.n, row.expected.n) << row.mx;
    }
    for (int k = 3; k <= 77; ++k) {
        const Pair got = search(minusOne(powerOfTen(k)));
        EXPECT_EQ(got.radix, 10u) << "10^" << k << " - 1";
        EXPECT_EQ(got.n, static_cast<std::uint32_t>(k)) << "10^" << k << " - 1";
    }
}

TEST(FfxNumbersRadix, RefusesDomainsOutsideTheRange) {
    std::uint32_t radix = 0;
    std::uint32_t n = 0;
    for (const std::string &domain : {std::string("100"), std::string("1")}) {
        const Bytes bytes = bytesOf(domain);
        EXPECT_FALSE(CorxSearchRadix(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &radix, &n)) << domain;
    }
    Bytes above(33, 0);
    above[0] = 1;
    above[32] = 1; // 2^256 + 1
    EXPECT_FALSE(CorxSearchRadix(above.data(), 33, &radix, &n));
    above[32] = 0; // 2^256
    EXPECT_TRUE(CorxSearchRadix(above.data(), 33, &radix, &n));
}

struct NumCase {
    int line;
    Bytes key;
    Bytes tweak;
    std::string mx;
    Pair pair;
    std::string x;
    std::string y;
};

std::vector<NumCase> numCases() {
    std::vector<NumCase> cases;
    for (const auto &line : readDataFile("fpe/ffxnum_vectors.txt")) {
        EXPECT_EQ(line.fields.size(), 7u) << "line " << line.lineNumber;
        if (line.fields.size() != 7)
            continue;
        const auto &f = line.fields;
        cases.push_back({line.lineNumber, fromHex(f[0]), f[1] == "-" ? Bytes{} : fromHex(f[1]), f[2],
                         {static_cast<std::uint32_t>(std::stoul(f[3])), static_cast<std::uint32_t>(std::stoul(f[4]))},
                         f[5], f[6]});
    }
    EXPECT_GT(cases.size(), 500u);
    return cases;
}

TEST(FfxNumbersFixture, RadixSearchAgrees) {
    for (const NumCase &c : numCases()) {
        const Pair got = search(c.mx);
        EXPECT_EQ(got.radix, c.pair.radix) << "line " << c.line << " max " << c.mx;
        EXPECT_EQ(got.n, c.pair.n) << "line " << c.line << " max " << c.mx;
    }
}

TEST(FfxNumbersFixture, EncryptsAndDecryptsEveryCase) {
    FfxNum ffx;
    ASSERT_EQ(ffx.create(ffx.info()), 0);
    for (const NumCase &c : numCases()) {
        ffx.bound().set(c.mx);
        ASSERT_EQ(ffx.useKey(c.key), 0);
        ASSERT_EQ(ffx.setTweak(c.tweak), 0);
        EXPECT_EQ(ffx.encrypt(c.x), ffx.pad(c.y)) << "line " << c.line;
        EXPECT_EQ(ffx.decrypt(c.y), ffx.pad(c.x)) << "line " << c.line;
    }
}

// Small domains, where r^n exceeds N by much: every value maps into the
// domain, no two to the same value, and back.
TEST(FfxNumbersWalk, SmallDomainsArePermuted) {
    FfxNum ffx;
    ASSERT_EQ(ffx.create(ffx.info()), 0);
    ASSERT_EQ(ffx.useKey(kKey128), 0);
    for (const char *mx : {"100", "101", "127", "200", "255", "999", "1000", "1024", "2047", "4096", "5000"}) {
        ffx.bound().set(mx);
        const unsigned long largest = std::stoul(mx);
        std::set<std::string> images;
        for (unsigned long x = 0; x <= largest; ++x) {
            const std::string image = ffx.encrypt(std::to_string(x));
            ASSERT_EQ(image.size(), ffx.bound().width()) << mx << " " << x;
            ASSERT_LE(std::stoul(image), largest) << mx << " " << x;
            images.insert(image);
            ASSERT_EQ(ffx.decrypt(image), ffx.pad(std::to_string(x))) << mx << " " << x;
        }
        EXPECT_EQ(images.size(), largest + 1) << mx;
    }
}

// Where N = 10^10 the search picks r = 10, n = 10 and nothing is walked: the
// results are FF1's, as the FFX cipher gives them.
TEST(FfxNumbersAgreement, TenDigitDomainIsPlainFf1) {
    FfxNum ffx;
    ASSERT_EQ(ffx.create(ffx.info()), 0);
    ffx.bound().set("9999999999");
    struct Row {
        const char *key;
        const char *y;
    };
    // NIST SP 800-38G FF1 samples 1, 4 and 7: X = 0123456789, no tweak.
    const Row rows[] = {
        {"2b7e151628aed2a6abf7158809cf4f3c", "2433477484"},
        {"2b7e151628aed2a6abf7158809cf4f3cef4359d8d580aa4f", "2830668132"},
        {"2b7e151628aed2a6abf7158809cf4f3cef4359d8d580aa4f7f036d6f04fc6a94", "6657667009"},
    };
    for (const Row &row : rows) {
        ASSERT_EQ(ffx.useKey(fromHex(row.key)), 0);
        EXPECT_EQ(ffx.encrypt("0123456789"), row.y);
        EXPECT_EQ(ffx.decrypt(row.y), "0123456789");
    }
}

TEST(FfxNumbersAgreement, SixteenDigitsMatchTheFfxCipherUnderATweak) {
    const Bytes tweak = fromHex("0f0e0d0c0b0a09080706050403020100");
    FfxNum numbers;
    ASSERT_EQ(numbers.create(numbers.info(tweak)), 0);
    ASSERT_EQ(numbers.useKey(kKey128), 0);
    numbers.bound().set("9999999999999999");

    ZkMpIntCtx *mp = nullptr;
    ASSERT_EQ(ZkCreateMpIntCtx(numbers.ctx(), ZkMpIntImplOpenSSL, nullptr, &mp), 0);
    ZkFFXInfo info{ZkAlgorithmImplAES, nullptr, ZkFPEPackingASCII, mp, mp, tweak.data(), 16, 0};
    ZkAlgorithmObject *ffx = nullptr;
    ASSERT_EQ(ZkCreateAlgorithmObject(numbers.ctx(), ZkAlgorithmImplFFX, &info, &ffx), 0);
    ZkFPERange digits{48, 57, 0, 9, 48, 48, 10};
    ZkFPERangeList list{1, ZK_FPE_RANGE_KIND_ALPHABET, 0, 0, 0, &digits};
    ASSERT_EQ(ZkSetAlgorithmParam(ffx, ZkAlgorithmParamFPERangeList, &list), 0);
    ZkKeyObject *key = nullptr;
    ASSERT_EQ(ZkCreateKeyObject(numbers.ctx(), ZkKeyImplDefault, nullptr, &key), 0);
    Bytes keyBytes = kKey128;
    ZkItem item{keyBytes.data(), 16};
    ASSERT_EQ(ZkSetKeyParam(key, ZkKeyParamAES, &item), 0);

    std::mt19937_64 rng(3);
    for (int i = 0; i < 50; ++i) {
        const std::string clear = numbers.pad(std::to_string(rng() % 10000000000000000ull));
        ASSERT_EQ(ZkEncryptInit(ffx, key), 0);
        std::string expected(16, '\0');
        ZkU32 written = 0;
        ASSERT_EQ(ZkEncryptFinal(ffx, nullptr, reinterpret_cast<const unsigned char *>(clear.data()), 16,
                                 reinterpret_cast<unsigned char *>(&expected[0]), 16, &written),
                  0);
        EXPECT_EQ(numbers.encrypt(clear), expected) << clear;
    }
    ZkDestroyKeyObject(&key);
    ZkDestroyAlgorithmObject(&ffx);
    ZkDestroyMpIntCtx(&mp);
}

// The largest domain: Mx = 2^256 - 1, N = 2^256 of 33 bytes, one more than
// 256 bits; its (r, n) is cached and found again.
TEST(FfxNumbersLimits, LargestDomain) {
    FfxNum ffx;
    ASSERT_EQ(ffx.create(ffx.info()), 0);
    ASSERT_EQ(ffx.useKey(kKey128), 0);
    BnPtr mx(BN_new(), BN_free);
    BN_set_bit(mx.get(), 256);
    BN_sub_word(mx.get(), 1);
    const std::string largest = decimalOf(mx.get());
    ffx.bound().set(largest);
    std::mt19937_64 rng(5);
    std::vector<std::string> values{"0", "1", largest, minusOne(largest)};
    for (int i = 0; i < 20; ++i) {
        BnPtr x(BN_new(), BN_free);
        const Bytes random = qbr::test::randomBytes(rng, 32);
        BN_bin2bn(random.data(), 32, x.get());
        values.push_back(decimalOf(x.get()));
    }
    std::set<std::string> images;
    for (const std::string &x : values) {
        const std::string image = ffx.encrypt(x);
        ASSERT_EQ(image.size(), largest.size());
        BnPtr y = decimal(image);
        EXPECT_LE(BN_cmp(y.get(), mx.get()), 0);
        EXPECT_EQ(ffx.decrypt(image), ffx.pad(x));
        images.insert(image);
    }
    EXPECT_EQ(images.size(), values.size());
    EXPECT_EQ(CorxRadixCacheSize(ffx.ctx()), 1u);
    Bytes domain(33, 0);
    domain[0] = 1;
    std::uint32_t radix = 0;
    std::uint32_t n = 0;
    ASSERT_EQ(CorxGetRadixFromCache(ffx.ctx(), domain.data(), 33, &radix, &n), 0);
    const Pair searched = search(largest);
    EXPECT_EQ(radix, searched.radix);
    EXPECT_EQ(n, searched.n);
}

TEST(FfxNumbersLimits, DomainSizeErrors) {
    FfxNum ffx;
    ASSERT_EQ(ffx.create(ffx.info()), 0);
    ASSERT_EQ(ffx.useKey(kKey128), 0);
    std::string out;
    ffx.bound().set("99");
    EXPECT_EQ(ffx.run(true, "42", &out), ZK_ERROR_FPE_INPUT_LENGTH_TOO_SHORT);
    ffx.bound().set("0");
    EXPECT_EQ(ffx.run(true, "0", &out), ZK_ERROR_FPE_INPUT_LENGTH_TOO_SHORT);
    BnPtr mx(BN_new(), BN_free);
    BN_set_bit(mx.get(), 256); // 2^256: 257 bits
    ffx.bound().set(decimalOf(mx.get()));
    EXPECT_EQ(ffx.run(true, "5", &out), ZK_ERROR_FPE_INPUT_LENGTH_TOO_LONG);
    // A value above the domain is refused, not walked.
    ffx.bound().set("500");
    EXPECT_EQ(ffx.run(true, "501", &out), ZK_ERROR_INVALID_INPUT);
    ffx.bound().set("100");
    EXPECT_EQ(ffx.run(true, "", &out), ZK_ERROR_FPE_INPUT_LENGTH_ZERO);
}

TEST(FfxNumbersCache, SearchedOncePerDomain) {
    FfxNum ffx;
    ASSERT_EQ(ffx.create(ffx.info()), 0);
    ASSERT_EQ(ffx.useKey(kKey128), 0);
    EXPECT_EQ(CorxRadixCacheSize(ffx.ctx()), 0u);
    ffx.bound().set("123456789");
    const std::string first = ffx.encrypt("42");
    EXPECT_EQ(ffx.encrypt("42"), first);
    EXPECT_NE(ffx.encrypt("43"), first);
    EXPECT_EQ(CorxRadixCacheSize(ffx.ctx()), 1u);
    ffx.bound().set("987654321");
    ffx.encrypt("42");
    EXPECT_EQ(CorxRadixCacheSize(ffx.ctx()), 2u);
    // A planted entry is what the next value uses: the cache is consulted
    // before any search.  (N = 123456790 as 10^9 would be refused by the
    // packer's numerals; radix 11 with n = 9 covers it: 11^9 > N.)
    FfxNum other;
    ASSERT_EQ(other.create(other.info()), 0);
    ASSERT_EQ(other.useKey(kKey128), 0);
    const Bytes n = bytesOf("123456790");
    ASSERT_EQ(CorxAddRadixToCache(other.ctx(), n.data(), static_cast<std::uint32_t>(n.size()), 11, 9), 0);
    other.bound().set("123456789");
    const std::string planted = other.encrypt("42");
    EXPECT_EQ(other.decrypt(planted), other.pad("42"));
    const auto *own = qbr::fpeCipherOwnOf<CorxFFXNumOwn>(qbr::fpeCipherCtxOf(other.object()));
    EXPECT_EQ(own->radix, 11u);
    EXPECT_EQ(own->numeralCount, 9u);
}

TEST(FfxNumbersObject, OutputSizeOfSixteenDigits) {
    FfxNum ffx;
    ASSERT_EQ(ffx.create(ffx.info()), 0);
    ASSERT_EQ(ffx.useKey(kKey128), 0);
    ffx.bound().set("9999999999999999");
    ZkKeyObject *key = nullptr;
    ASSERT_EQ(ZkCreateKeyObject(ffx.ctx(), ZkKeyImplDefault, nullptr, &key), 0);
    Bytes keyBytes = kKey128;
    ZkItem item{keyBytes.data(), 16};
    ASSERT_EQ(ZkSetKeyParam(key, ZkKeyParamAES, &item), 0);
    ASSERT_EQ(ZkEncryptInit(ffx.object(), key), 0);
    const std::string clear = "1234567890123456";
    ZkU32 needed = 0;
    EXPECT_EQ(ZkEncryptFinal(ffx.object(), nullptr, reinterpret_cast<const unsigned char *>(clear.data()), 16,
                             nullptr, 0, &needed),
              ZK_ERROR_BUFFER_TOO_SMALL);
    EXPECT_EQ(needed, 16u);
    // The call that was refused consumed nothing: the same call succeeds.
    std::string out(16, '\0');
    ZkU32 written = 0;
    ASSERT_EQ(ZkEncryptFinal(ffx.object(), nullptr, reinterpret_cast<const unsigned char *>(clear.data()), 16,
                             reinterpret_cast<unsigned char *>(&out[0]), 16, &written),
              0);
    EXPECT_EQ(written, 16u);
    EXPECT_EQ(out, ffx.encrypt(clear));
    // Update drivers ask for sizes of modes 5 and 9, which this cipher does
    // not take.
    ASSERT_EQ(ZkEncryptInit(ffx.object(), key), 0);
    unsigned char buffer[16];
    EXPECT_EQ(ZkEncryptUpdate(ffx.object(), nullptr, reinterpret_cast<const unsigned char *>(clear.data()), 16,
                              buffer, 16, &needed),
              ZK_ERROR_INVALID_CALL_ORDER);
    ZkDestroyKeyObject(&key);
}

TEST(FfxNumbersObject, TweakSetAndCleared) {
    const Bytes tweak = fromHex("00112233445566778899aabbccddeeff");
    FfxNum plain;
    ASSERT_EQ(plain.create(plain.info()), 0);
    ASSERT_EQ(plain.useKey(kKey128), 0);
    plain.bound().set("1000000");
    const std::string untweaked = plain.encrypt("777");
    FfxNum tweaked;
    ASSERT_EQ(tweaked.create(tweaked.info(tweak)), 0);
    ASSERT_EQ(tweaked.useKey(kKey128), 0);
    tweaked.bound().set("1000000");
    const std::string withTweak = tweaked.encrypt("777");
    EXPECT_NE(withTweak, untweaked);
    // Setting the tweak later gives the same; clearing it reaches the inner
    // cipher too.
    ASSERT_EQ(plain.setTweak(tweak), 0);
    EXPECT_EQ(plain.encrypt("777"), withTweak);
    ASSERT_EQ(tweaked.setTweak({}), 0);
    EXPECT_EQ(tweaked.encrypt("777"), untweaked);
}

TEST(FfxNumbersObject, CreationChecks) {
    FfxNum ffx;
    ZkAlgorithmObject *object = nullptr;
    ZkFFXInfo good = ffx.info();
    const Bytes shortTweak(8, 1);
    ZkFFXInfo tweak8 = good;
    tweak8.tweak = shortTweak.data();
    tweak8.tweakLength = 8;
    ZkFFXInfo variant = good;
    variant.variant = 3;
    ZkFFXInfo noPacking = good;
    noPacking.packing = nullptr;
    ZkFFXInfo des = good;
    des.blockCipherImpl = ZkAlgorithmImplDES;
    for (ZkFFXInfo *info : {&tweak8, &variant, &noPacking, &des}) {
        EXPECT_EQ(ZkCreateAlgorithmObject(ffx.ctx(), CorxAlgorithmImplFFXNumbers, info, &object),
                  ZK_ERROR_INVALID_ASSOCIATED_INFO);
        EXPECT_EQ(object, nullptr);
    }
    EXPECT_EQ(ZkCreateAlgorithmObject(ffx.ctx(), CorxAlgorithmImplFFXNumbers, nullptr, &object),
              ZK_ERROR_INVALID_ASSOCIATED_INFO);
    ASSERT_EQ(ZkCreateAlgorithmObject(ffx.ctx(), CorxAlgorithmImplFFXNumbers, &good, &object), 0);
    EXPECT_EQ(object->subtype, ZK_CIPHER_SUBTYPE_FFX_NUMBERS);
    EXPECT_EQ(object->variant, 0x11);
    EXPECT_EQ(CorxAlgorithmImplFFXNumbers(&object, &good, ZK_SEL_ALGORITHM_PARAM_GET), ZK_ERROR_INVALID_TYPE);
    EXPECT_EQ(CorxAlgorithmImplFFXNumbers(&object, &good, ZK_SEL_ALGORITHM_PARAM_SET), ZK_ERROR_INVALID_SET);
    ZkDestroyAlgorithmObject(&object);
}

// Every allocation of creation and of a value (the cache's among them) may
// fail: the failure is reported, and nothing is left behind.
TEST(FfxNumbersObject, AllocationFailuresLeakNothing) {
    auto &memory = qbr::test::countingMemory();
    int failures = 0;
    bool exhausted = false;
    for (long failAt = 1; failAt < 400 && !exhausted; ++failAt) {
        memory.reset();
        int status = 0;
        long calls = 0;
        {
            FfxNum ffx(qbr::test::countingMemoryImpl);
            const long base = memory.mallocCalls.load();
            memory.failAt = base + failAt;
            status = ffx.create(ffx.info());
            if (status == 0)
                status = ffx.useKey(kKey128);
            ffx.bound().set("123456789012345678901234567890");
            std::string out;
            if (status == 0)
                status = ffx.run(true, ffx.pad("42"), &out);
            memory.failAt = -1;
            calls = memory.mallocCalls.load() - base;
            if (status != 0) {
                ++failures;
                EXPECT_EQ(status, ZK_ERROR_MEMORY) << "allocation " << failAt;
            }
        }
        EXPECT_EQ(memory.live.load(), 0) << "allocation " << failAt;
        exhausted = status == 0 && calls < failAt;
    }
    EXPECT_TRUE(exhausted);
    EXPECT_GT(failures, 3);
    memory.reset();
}

} // namespace
