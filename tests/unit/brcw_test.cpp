// Tests of the BRCW cipher (cycle-walking triple DES for 47- to 64-bit
// domains).
//
// References: an independent model of the walk over OpenSSL's EVP
// des-ede3-ecb and SHA-256 (not the library's own DES or SHA code), the
// `openssl` command line for the building blocks and for the full 64-bit
// domain (where one walk is one triple-DES block), and the vectors of the
// team's Python model (tests/data/fpe/brcw_vectors.txt).  Then round trips,
// both ends of the domain, the domain and tweak limits, the variant-1 key
// derivation and the creation and per-value errors.
//
// Values reach the cipher through a small decimal packer defined here (any
// largest value M, the value as up to 20 decimal digits), and through the
// library's ASCII packer with a binary alphabet (M = 2^n - 1 for n symbols).
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "qbr-core/crypto/algorithms/brcw/brcw.h"
#include "qbr-core/crypto/algorithms/packers/fpectx.h"
#include "quiblumo/zk_algorithms.h"
#include "quiblumo/zk_block_cipher.h"
#include "quiblumo/zk_brcw.h"
#include "quiblumo/zk_fpe_packing.h"
#include "quiblumo/zk_key.h"
#include "quiblumo/zk_mpint.h"
#include "quiblumo/zk_selectors.h"
#include "quiblumo/zk_status.h"
#include "support/bytes.h"
#include "support/counting_memory.h"
#include "support/data_file.h"
#include "support/fixture_sample.h"
#include "support/openssl_cli.h"
#include "support/test_context.h"

namespace brcw_test { // file-local names, distinct in a unity build
namespace {

using Bytes = std::vector<unsigned char>;
using qbr::test::fromHex;
using qbr::test::readDataFile;
using qbr::test::TestContext;
using qbr::test::toHex;

constexpr std::uint64_t kAll = UINT64_MAX;

std::uint32_t bitLength(std::uint64_t v) {
    std::uint32_t bits = 0;
    while (v != 0) {
        ++bits;
        v >>= 1;
    }
    return bits;
}

// ---------------------------------------------------------------------------
// A decimal packer for tests: the text is a decimal number of 1 to 20
// digits, the domain's largest value is the u64 the packing info points to
// (borrowed, read at every PackData).  The value is not checked against the
// domain, so that the cipher's own check can be seen.  UnpackData writes the
// value with as many digits as the input had, zero-padded.

int decimalPackData(ZkLibCtx *, CorxFPECtx *fpe, std::uint32_t, std::uint32_t, std::uint32_t *outputSymbolCount,
                    const unsigned char *text, std::uint32_t textLength, unsigned char *value,
                    std::uint32_t bufferSize, std::uint32_t *valueLength, unsigned char *domain,
                    std::uint32_t *domainLength, std::uint32_t *bits) {
    const std::uint64_t largest = *static_cast<const std::uint64_t *>(fpe->packerCtx);
    if (textLength == 0 || textLength > 20)
        return ZK_ERROR_INVALID_INPUT;
    unsigned __int128 x = 0;
    for (std::uint32_t i = 0; i < textLength; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return ZK_ERROR_INVALID_INPUT;
        x = x * 10 + (text[i] - '0');
    }
    if (x > kAll)
        return ZK_ERROR_INVALID_INPUT;
    const std::uint32_t vLength = CorxGetUInt64PackedLength(static_cast<std::uint64_t>(x));
    const std::uint32_t mLength = CorxGetUInt64PackedLength(largest);
    if (vLength > bufferSize || mLength > bufferSize) {
        *valueLength = mLength > vLength ? mLength : vLength;
        *domainLength = *valueLength;
        return ZK_ERROR_BUFFER_TOO_SMALL;
    }
    CorxUInt64ToPackedData(static_cast<std::uint64_t>(x), value, vLength);
    CorxUInt64ToPackedData(largest, domain, mLength);
    *valueLength = vLength;
    *domainLength = mLength;
    *bits = bitLength(largest);
    *outputSymbolCount = 0;
    fpe->symbolCount = textLength;
    return 0;
}

int decimalUnpackData(ZkLibCtx *, CorxFPECtx *, std::uint32_t, std::uint32_t, const unsigned char *value,
                      std::uint32_t valueLength, std::uint32_t symbolCount, unsigned char *output,
                      std::uint32_t *outputLength) {
    std::uint64_t v = 0;
    CorxPackedDataToUInt64(value, valueLength, &v);
    std::string digits = std::to_string(v);
    if (digits.size() > symbolCount)
        return ZK_ERROR_INVALID_INPUT;
    digits.insert(0, symbolCount - digits.size(), '0');
    for (std::size_t i = 0; i < digits.size(); ++i)
        output[i] = static_cast<unsigned char>(digits[i]);
    *outputLength = symbolCount;
    return 0;
}

int decimalPacking(ZkAlgorithmObject *, ZkFPEPackingInfo *info, ZkU32 selector) {
    if (selector != ZK_SEL_PACKING_SCHEME)
        return ZK_ERROR_INVALID_TYPE;
    if (info == nullptr || info->fpeCtx == nullptr || info->packingInfo == nullptr)
        return ZK_ERROR_INVALID_ASSOCIATED_INFO;
    CorxFPECtx *fpe = info->fpeCtx;
    fpe->packerCtx = info->packingInfo;
    fpe->packerCtxDestroy = nullptr;
    fpe->PackData = decimalPackData;
    fpe->UnpackData = decimalUnpackData;
    fpe->packedUnit = 1;
    return 0;
}

int refusingPacking(ZkAlgorithmObject *, ZkFPEPackingInfo *, ZkU32) { return ZK_ERROR_INVALID_PARAMS; }

std::string text20(std::uint64_t v) {
    std::string digits = std::to_string(v);
    return std::string(20 - digits.size(), '0') + digits;
}

// ---------------------------------------------------------------------------
// The independent model: EVP triple DES and SHA-256.

class Model {
public:
    explicit Model(const Bytes &key) {
        enc_.reset(EVP_CIPHER_CTX_new());
        dec_.reset(EVP_CIPHER_CTX_new());
        EXPECT_EQ(EVP_EncryptInit_ex(enc_.get(), EVP_des_ede3_ecb(), nullptr, key.data(), nullptr), 1);
        EXPECT_EQ(EVP_DecryptInit_ex(dec_.get(), EVP_des_ede3_ecb(), nullptr, key.data(), nullptr), 1);
        EVP_CIPHER_CTX_set_padding(enc_.get(), 0);
        EVP_CIPHER_CTX_set_padding(dec_.get(), 0);
    }

    std::uint64_t block(std::uint64_t v, bool encrypting) {
        unsigned char in[8];
        unsigned char out[16];
        for (int i = 7; i >= 0; --i, v >>= 8)
            in[i] = static_cast<unsigned char>(v);
        int length = 0;
        EVP_CIPHER_CTX *c = encrypting ? enc_.get() : dec_.get();
        EXPECT_EQ(EVP_CipherUpdate(c, out, &length, in, 8), 1);
        EXPECT_EQ(length, 8);
        std::uint64_t r = 0;
        for (int i = 0; i < 8; ++i)
            r = (r << 8) | out[i];
        return r;
    }

    std::uint64_t walk(std::uint64_t v, std::uint64_t m, bool encrypting) {
        do
            v = block(v, encrypting);
        while (v > m);
        return v;
    }

    // E or D of the cipher, the tweak given as 8 bytes or none.
    std::uint64_t run(std::uint64_t x, std::uint64_t m, const Bytes &tweak, bool encrypting) {
        std::uint64_t v = walk(x, m, encrypting);
        if (tweak.empty())
            return v;
        std::uint64_t t = 0;
        for (unsigned char b : tweak)
            t = (t << 8) | b;
        const unsigned __int128 n = static_cast<unsigned __int128>(m) + 1;
        t = static_cast<std::uint64_t>(t % n);
        const unsigned __int128 moved = encrypting ? (static_cast<unsigned __int128>(v) + t) % n
                                                   : (static_cast<unsigned __int128>(v) + n - t) % n;
        return walk(static_cast<std::uint64_t>(moved), m, encrypting);
    }

private:
    struct Free {
        void operator()(EVP_CIPHER_CTX *c) const { EVP_CIPHER_CTX_free(c); }
    };
    std::unique_ptr<EVP_CIPHER_CTX, Free> enc_;
    std::unique_ptr<EVP_CIPHER_CTX, Free> dec_;
};

// 0x00 || c || M (minimal big-endian, c bytes).
Bytes derivationInput(std::uint64_t m, const Bytes &key) {
    std::size_t count = 1;
    while (count < 8 && (m >> (8 * count)) != 0)
        ++count;
    Bytes in;
    in.push_back(0x00);
    in.push_back(static_cast<unsigned char>(count));
    for (std::size_t i = count; i > 0; --i)
        in.push_back(static_cast<unsigned char>(m >> (8 * (i - 1))));
    for (unsigned char b : key)
        in.push_back(b);
    return in;
}

Bytes modelDerivedKey(std::uint64_t m, const Bytes &key) {
    const Bytes in = derivationInput(m, key);
    unsigned char digest[32];
    unsigned int length = 0;
    EXPECT_EQ(EVP_Digest(in.data(), in.size(), digest, &length, EVP_sha256(), nullptr), 1);
    return Bytes(digest, digest + key.size());
}

// ---------------------------------------------------------------------------
// The cipher object.

const Bytes kKey = fromHex("0123456789abcdef23456789abcdef01456789abcdef0123");
const Bytes kTweak = fromHex("fedcba9876543210");

class Brcw {
public:
    explicit Brcw(ZkMemoryImpl memory = ZkMemoryImplDefault) : tc_(true, memory) {
        EXPECT_EQ(ZkCreateMpIntCtx(tc_.ctx(), ZkMpIntImplOpenSSL, nullptr, &mp_), 0);
    }
    ~Brcw() {
        ZkDestroyAlgorithmObject(&object_);
        ZkDestroyKeyObject(&key_);
        ZkDestroyMpIntCtx(&mp_);
    }
    Brcw(const Brcw &) = delete;
    Brcw &operator=(const Brcw &) = delete;

    ZkLibCtx *ctx() const { return tc_.ctx(); }
    ZkAlgorithmObject *object() const { return object_; }
    const TestContext &context() const { return tc_; }
    std::uint64_t &largest() { return largest_; }

    // The info of a decimal-packer object over [0, largest()].
    ZkBRCWInfo info(const Bytes &tweak = {}, ZkU32 variant = 0) {
        tweak_ = tweak;
        return ZkBRCWInfo{ZkAlgorithmImpl3DESEDE,
                          nullptr,
                          decimalPacking,
                          &largest_,
                          tweak_.empty() ? nullptr : tweak_.data(),
                          static_cast<ZkU32>(tweak_.size()),
                          variant};
    }

    int create(ZkBRCWInfo info) { return ZkCreateAlgorithmObject(tc_.ctx(), ZkAlgorithmImplBRCW, &info, &object_); }

    // An object with the ASCII packer and the alphabet "01": n binary
    // symbols make M = 2^n - 1.
    int createBinary(const Bytes &tweak = {}, ZkU32 variant = 0) {
        ZkBRCWInfo i = info(tweak, variant);
        i.packing = ZkFPEPackingASCII;
        i.packingInfo = mp_;
        if (int status = create(i); status != 0)
            return status;
        ZkFPERange binary{48, 49, 0, 1, 48, 48, 2};
        ZkFPERangeList list{1, ZK_FPE_RANGE_KIND_ALPHABET, 0, 0, 0, &binary};
        return ZkSetAlgorithmParam(object_, ZkAlgorithmParamFPERangeList, &list);
    }

    int setKey(const Bytes &bytes, ZkU32 keyNumber = 0) {
        ZkDestroyKeyObject(&key_);
        if (int status = ZkCreateKeyObject(tc_.ctx(), ZkKeyImplDefault, nullptr, &key_); status != 0)
            return status;
        Bytes copy = bytes;
        ZkItem item{copy.data(), static_cast<ZkU32>(copy.size())};
        if (int status = ZkSetKeyParam(key_, ZkKeyParamTripleDES, &item); status != 0)
            return status;
        return keyNumber == 0 ? 0 : ZkSetKeyParam(key_, ZkKeyParamKeyNum, &keyNumber);
    }

    int init(bool encrypting) { return encrypting ? ZkEncryptInit(object_, key_) : ZkDecryptInit(object_, key_); }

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

    int run(bool encrypting, const std::string &in, std::string *out) {
        if (int status = init(encrypting); status != 0)
            return status;
        return final(encrypting, in, out);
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

    // The decimal packer's values.
    std::uint64_t encryptValue(std::uint64_t x) { return std::stoull(encrypt(text20(x))); }
    std::uint64_t decryptValue(std::uint64_t y) { return std::stoull(decrypt(text20(y))); }

private:
    TestContext tc_;
    ZkMpIntCtx *mp_ = nullptr;
    ZkKeyObject *key_ = nullptr;
    ZkAlgorithmObject *object_ = nullptr;
    Bytes tweak_;
    std::uint64_t largest_ = kAll;
};

std::uint64_t parseU64(const std::string &text) { return std::stoull(text); }

// ---------------------------------------------------------------------------
// Building blocks against the command line.

Bytes u64Block(std::uint64_t v) {
    Bytes b(8);
    for (int i = 7; i >= 0; --i, v >>= 8)
        b[i] = static_cast<unsigned char>(v);
    return b;
}

std::uint64_t blockU64(const Bytes &b) {
    std::uint64_t v = 0;
    for (unsigned char c : b)
        v = (v << 8) | c;
    return v;
}

std::uint64_t cliTripleDES(const Bytes &key, std::uint64_t v, bool encrypting) {
    const auto out = qbr::test::opensslFilter(
        std::string(encrypting ? "enc" : "enc -d") + " -des-ede3 -nopad -K " + toHex(key), u64Block(v));
    EXPECT_TRUE(out.has_value());
    EXPECT_EQ(out ? out->size() : 0u, 8u);
    return out && out->size() == 8 ? blockU64(*out) : 0;
}

// `openssl dgst -sha256 -binary` (dgst reads its input as a file operand,
// not through -in).
Bytes cliSHA256(const Bytes &data) {
    qbr::test::TempFile in;
    qbr::test::TempFile out;
    EXPECT_TRUE(!in.path().empty() && !out.path().empty() && qbr::test::writeFile(in.path(), data));
    int status = -1;
    qbr::test::runCommand("openssl dgst -sha256 -binary -out " + out.path() + " " + in.path() + " 2>/dev/null",
                          status);
    EXPECT_EQ(status, 0);
    return qbr::test::readFile(out.path());
}

// With M = 2^64 - 1 every block is in the domain: E is one triple-DES block,
// and with a tweak E(x) = 3DES(3DES(x) + t mod 2^64).
TEST(BrcwBuildingBlocks, FullDomainIsTripleDESAsTheCommandLineComputesIt) {
    if (!qbr::test::opensslAvailable())
        GTEST_SKIP() << "no openssl command line";
    const std::uint64_t values[] = {0, 1, 0x0123456789abcdefull, kAll - 1, kAll};
    for (bool tweaked : {false, true}) {
        Brcw brcw;
        brcw.largest() = kAll;
        ASSERT_EQ(brcw.create(brcw.info(tweaked ? kTweak : Bytes{})), 0);
        ASSERT_EQ(brcw.setKey(kKey), 0);
        for (std::uint64_t x : values) {
            std::uint64_t expected = cliTripleDES(kKey, x, true);
            if (tweaked)
                expected = cliTripleDES(kKey, expected + blockU64(kTweak), true);
            EXPECT_EQ(brcw.encryptValue(x), expected) << x << (tweaked ? " with tweak" : "");
            EXPECT_EQ(brcw.decryptValue(expected), x) << x << (tweaked ? " with tweak" : "");
        }
    }
}

// The variant-1 key is the first 24 bytes of SHA-256(00 || c || M || K):
// variant 1 under K must equal variant 0 under that key, for domains whose
// M needs each number of bytes c.
TEST(BrcwBuildingBlocks, VariantOneKeyIsTheCommandLineDigest) {
    if (!qbr::test::opensslAvailable())
        GTEST_SKIP() << "no openssl command line";
    const std::uint64_t largest[] = {(1ull << 48) - 1, 999999999999999ull, (1ull << 56), kAll};
    for (std::uint64_t m : largest) {
        const Bytes digest = cliSHA256(derivationInput(m, kKey));
        ASSERT_EQ(digest.size(), 32u);
        const Bytes derived(digest.begin(), digest.begin() + 24);
        EXPECT_EQ(derived, modelDerivedKey(m, kKey)) << m;
        Brcw one;
        one.largest() = m;
        ASSERT_EQ(one.create(one.info(kTweak, 1)), 0);
        ASSERT_EQ(one.setKey(kKey), 0);
        Brcw zero;
        zero.largest() = m;
        ASSERT_EQ(zero.create(zero.info(kTweak, 0)), 0);
        ASSERT_EQ(zero.setKey(derived), 0);
        for (std::uint64_t x : {std::uint64_t{0}, m / 3, m}) {
            const std::uint64_t y = one.encryptValue(x);
            EXPECT_EQ(y, zero.encryptValue(x)) << "M " << m << " x " << x;
            EXPECT_EQ(one.decryptValue(y), x) << "M " << m;
        }
    }
}

TEST(BrcwBuildingBlocks, DerivationPrefixWritesMinimalBigEndian) {
    struct Row {
        std::uint64_t m;
        const char *hex;
    };
    const Row rows[] = {{0, "000100"},
                        {0xff, "0001ff"},
                        {0x100, "00020100"},
                        {(1ull << 47) - 1, "00067fffffffffff"},
                        {kAll, "0008ffffffffffffffff"}};
    for (const Row &row : rows) {
        unsigned char out[10];
        const std::uint32_t n = qbr::brcw::derivationPrefix(row.m, out);
        EXPECT_EQ(toHex(out, n), row.hex) << row.m;
    }
}

// The tweak step's arithmetic at the edges of the u64 range, against 128-bit
// arithmetic.
TEST(BrcwBuildingBlocks, TweakArithmeticDoesNotOverflow) {
    const std::uint64_t domains[] = {(1ull << 46), kAll - 1, kAll - 2, (1ull << 63), kAll};
    for (std::uint64_t m : domains) {
        const unsigned __int128 n = static_cast<unsigned __int128>(m) + 1;
        const std::uint64_t points[] = {0, 1, m / 2, m - 1, m};
        for (std::uint64_t x : points)
            for (std::uint64_t t : points) {
                EXPECT_EQ(qbr::brcw::addMod(x, t, m),
                          static_cast<std::uint64_t>((static_cast<unsigned __int128>(x) + t) % n))
                    << m << " " << x << " " << t;
                EXPECT_EQ(qbr::brcw::subtractMod(x, t, m),
                          static_cast<std::uint64_t>((static_cast<unsigned __int128>(x) + n - t) % n))
                    << m << " " << x << " " << t;
            }
        const Bytes t8 = fromHex("ffffffffffffffff");
        EXPECT_EQ(qbr::brcw::reduceTweak(t8.data(), m), static_cast<std::uint64_t>(kAll % n)) << m;
    }
}

// ---------------------------------------------------------------------------
// Against the model.

struct Domain {
    const char *name;
    std::uint64_t largest;
};

const Domain kDomains[] = {
    {"47 bits", (1ull << 46)},
    {"56 bits", (1ull << 56) - 12345},
    {"64 bits, below the top", kAll - 1000},
    {"all 64-bit values", kAll},
};

TEST(BrcwModel, BothEndsAndRandomValuesAgreeWithTheModel) {
    std::mt19937_64 rng(20261214);
    qbr::test::FixtureSample costlyKinds(4);
    for (const Domain &d : kDomains)
        for (ZkU32 variant : {0u, 1u})
            for (bool tweaked : {false, true}) {
                SCOPED_TRACE(std::string(d.name) + (tweaked ? " tweak" : "") + " variant " + std::to_string(variant));
                Brcw brcw;
                brcw.largest() = d.largest;
                ASSERT_EQ(brcw.create(brcw.info(tweaked ? kTweak : Bytes{}, variant)), 0);
                ASSERT_EQ(brcw.setKey(kKey), 0);
                Model model(variant == 0 ? kKey : modelDerivedKey(d.largest, kKey));
                // The walk at 47 bits averages 2^17 blocks: only the two ends
                // there (the fixture covers random values), and in a
                // sanitizer build for the first of the four key and tweak
                // kinds only (the fixture has both variants and tweaks).
                const bool costly = d.largest < (1ull << 50);
                if (costly && !costlyKinds.take())
                    continue;
                const int randoms = costly ? 0 : 6;
                std::vector<std::uint64_t> xs{0, d.largest};
                for (int i = 0; i < randoms; ++i)
                    xs.push_back(d.largest == kAll ? rng() : rng() % (d.largest + 1));
                for (std::uint64_t x : xs) {
                    const std::uint64_t y = brcw.encryptValue(x);
                    EXPECT_LE(y, d.largest);
                    EXPECT_EQ(y, model.run(x, d.largest, tweaked ? kTweak : Bytes{}, true)) << "x " << x;
                    EXPECT_EQ(brcw.decryptValue(y), x) << "y " << y;
                }
            }
}

// A key with every byte in odd-parity form (FIPS 46-3 section 3), as the
// triple-DES key parameter stores and hands back a key.
Bytes oddParity(Bytes key) {
    for (unsigned char &b : key) {
        unsigned char ones = 0;
        for (int i = 1; i < 8; ++i)
            ones ^= static_cast<unsigned char>((b >> i) & 1);
        b = static_cast<unsigned char>((b & 0xFE) | (ones ^ 1));
    }
    return key;
}

// The team's Python model, written from the cipher's description alone.
//
// Variant 1 hashes the key bytes read back from the key object
// (ZkGetKeyParam with the triple-DES key parameter), which stores every key
// in odd-parity form; the model hashes those corrected bytes too, so every
// line is compared directly.  The derived key (dkey) is also run through
// variant 0, and a variant-1 key whose parity bits are all flipped must give
// the same answer: only bits 7..1 of each key byte may reach the cipher.
TEST(BrcwModel, FixtureVectors) {
    const std::string path = std::string(QBR_TEST_DATA_DIR) + "/fpe/brcw_vectors.txt";
    ASSERT_TRUE(std::ifstream(path).good()) << "missing fixture " << path;
    int seen = 0;
    int variantOne = 0;
    // Domains below 2^50 walk 2^14 to 2^18 triple-DES blocks per value: the
    // normal build runs every such line, a sanitizer build the first, the
    // last and every 25th of them (support/fixture_sample.h).
    const qbr::test::FixtureSample costlyLines(25);
    const auto lines = readDataFile("fpe/brcw_vectors.txt");
    const auto isCostly = [](const qbr::test::DataLine &line) {
        return line.fields.size() > 3 && parseU64(line.fields[3]) < (std::uint64_t{1} << 50);
    };
    const auto costlyCount = static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), isCostly));
    std::size_t costlyIndex = 0;
    for (const auto &line : lines) {
        ASSERT_EQ(line.fields.size(), 7u) << "line " << line.lineNumber;
        const ZkU32 variant = static_cast<ZkU32>(std::stoul(line.fields[0]));
        const Bytes key = fromHex(line.fields[1]);
        const Bytes tweak = line.fields[2] == "-" ? Bytes{} : fromHex(line.fields[2]);
        const std::uint64_t m = parseU64(line.fields[3]);
        if (isCostly(line) && !costlyLines.take(costlyIndex++, costlyCount))
            continue;
        const Bytes dkey = fromHex(line.fields[4]);
        const std::uint64_t x = parseU64(line.fields[5]);
        const std::uint64_t y = parseU64(line.fields[6]);
        SCOPED_TRACE("line " + std::to_string(line.lineNumber));
        ASSERT_LE(variant, 1u);
        EXPECT_EQ(dkey, variant == 0 ? key : modelDerivedKey(m, oddParity(key)));
        Brcw walk;
        walk.largest() = m;
        ASSERT_EQ(walk.create(walk.info(tweak, 0)), 0);
        ASSERT_EQ(walk.setKey(dkey), 0);
        EXPECT_EQ(walk.encryptValue(x), y);
        EXPECT_EQ(walk.decryptValue(y), x);
        if (variant == 1) {
            Bytes flipped = key;
            for (unsigned char &b : flipped)
                b ^= 1;
            const Bytes *const keys[] = {&key, &flipped};
            for (const Bytes *k : keys) {
                Brcw brcw;
                brcw.largest() = m;
                ASSERT_EQ(brcw.create(brcw.info(tweak, 1)), 0);
                ASSERT_EQ(brcw.setKey(*k), 0);
                EXPECT_EQ(brcw.encryptValue(x), y) << (k == &key ? "key as given" : "parity bits flipped");
                EXPECT_EQ(brcw.decryptValue(y), x) << (k == &key ? "key as given" : "parity bits flipped");
            }
            ++variantOne;
        }
        ++seen;
    }
    EXPECT_GT(seen, 0);
    EXPECT_GT(variantOne, 0);
    std::printf("fixture: %d cases, %d of variant 1\n", seen, variantOne);
}

// The variant-1 derivation sees the key in odd-parity form: a key and its
// parity-corrected form encrypt alike.
TEST(BrcwModel, VariantOneKeyParityDoesNotMatter) {
    const Bytes raw = fromHex("5181adf7ecf5633c2b4ff8d02a82a86ac215236334d78404");
    ASSERT_NE(oddParity(raw), raw);
    const std::uint64_t m = (1ull << 60) + 99;
    Brcw a;
    a.largest() = m;
    ASSERT_EQ(a.create(a.info(kTweak, 1)), 0);
    ASSERT_EQ(a.setKey(raw), 0);
    Brcw b;
    b.largest() = m;
    ASSERT_EQ(b.create(b.info(kTweak, 1)), 0);
    ASSERT_EQ(b.setKey(oddParity(raw)), 0);
    for (std::uint64_t x : {std::uint64_t{0}, std::uint64_t{77}, m})
        EXPECT_EQ(a.encryptValue(x), b.encryptValue(x)) << x;
}

// ---------------------------------------------------------------------------
// Domains, tweaks and round trips through the library's ASCII packer.

TEST(BrcwDomain, FortySixBitsRefusedFortySevenAndSixtyFourAccepted) {
    struct Row {
        std::uint32_t symbols;
        int status;
    };
    const Row rows[] = {{46, ZK_ERROR_INVALID_INPUT_LENGTH},
                        {47, 0},
                        {64, 0},
                        {65, ZK_ERROR_INVALID_INPUT_LENGTH}};
    std::mt19937_64 rng(47);
    for (const Row &row : rows) {
        SCOPED_TRACE(std::to_string(row.symbols) + " bits");
        Brcw brcw;
        ASSERT_EQ(brcw.createBinary(kTweak), 0);
        ASSERT_EQ(brcw.setKey(kKey), 0);
        std::string in(row.symbols, '0');
        for (char &c : in)
            c = static_cast<char>('0' + (rng() & 1));
        std::string out;
        ASSERT_EQ(brcw.run(true, in, &out), row.status);
        if (row.status != 0) {
            EXPECT_EQ(brcw.context().lastStatuses().front(), static_cast<ZkU32>(row.status));
            continue;
        }
        EXPECT_EQ(out.size(), in.size());
        EXPECT_EQ(out.find_first_not_of("01"), std::string::npos) << out;
        EXPECT_NE(out, in);
        EXPECT_EQ(brcw.decrypt(out), in);
    }
}

TEST(BrcwDomain, BothEndsWithAndWithoutTweakThroughTheAsciiPacker) {
    // The 47-bit walk is long: a sanitizer build takes it without the tweak
    // only (the 64-bit domain runs both ways).
    qbr::test::FixtureSample walks(2);
    for (std::uint32_t symbols : {47u, 64u})
        for (bool tweaked : {false, true}) {
            if (symbols == 47 && !walks.take())
                continue;
            SCOPED_TRACE(std::to_string(symbols) + (tweaked ? " bits, tweak" : " bits"));
            Brcw brcw;
            ASSERT_EQ(brcw.createBinary(tweaked ? kTweak : Bytes{}), 0);
            ASSERT_EQ(brcw.setKey(kKey), 0);
            Model model(kKey);
            const std::uint64_t m = symbols == 64 ? kAll : (1ull << symbols) - 1;
            for (const std::string &in : {std::string(symbols, '0'), std::string(symbols, '1')}) {
                const std::string out = brcw.encrypt(in);
                ASSERT_EQ(out.size(), in.size());
                std::uint64_t y = 0;
                for (char c : out)
                    y = (y << 1) | static_cast<std::uint64_t>(c - '0');
                const std::uint64_t x = in[0] == '1' ? m : 0;
                EXPECT_EQ(y, model.run(x, m, tweaked ? kTweak : Bytes{}, true)) << in;
                EXPECT_EQ(brcw.decrypt(out), in);
            }
        }
}

TEST(BrcwDomain, RoundTripsOnRandomValues) {
    std::mt19937_64 rng(5);
    const std::uint64_t domains[] = {(1ull << 52) + 17, 9999999999999999999ull, kAll};
    for (std::uint64_t m : domains)
        for (ZkU32 variant : {0u, 1u}) {
            Brcw brcw;
            brcw.largest() = m;
            ASSERT_EQ(brcw.create(brcw.info(kTweak, variant)), 0);
            ASSERT_EQ(brcw.setKey(kKey), 0);
            // A sanitizer build round-trips every fourth value.
            qbr::test::FixtureSample values(4);
            for (int i = 0; i < 40; ++i) {
                const std::uint64_t x = m == kAll ? rng() : rng() % (m + 1);
                if (!values.take())
                    continue;
                const std::uint64_t y = brcw.encryptValue(x);
                ASSERT_LE(y, m);
                ASSERT_EQ(brcw.decryptValue(y), x) << "M " << m << " x " << x;
            }
        }
}

// A tweak changes every output; variant 1 keys each domain differently.
TEST(BrcwDomain, TweakChangesOutputsAndTwoDomainsDifferUnderVariantOne) {
    const std::uint64_t m = (1ull << 60) + 3;
    Brcw plain;
    plain.largest() = m;
    ASSERT_EQ(plain.create(plain.info()), 0);
    ASSERT_EQ(plain.setKey(kKey), 0);
    Brcw tweaked;
    tweaked.largest() = m;
    ASSERT_EQ(tweaked.create(tweaked.info(kTweak)), 0);
    ASSERT_EQ(tweaked.setKey(kKey), 0);
    Brcw other;
    other.largest() = m;
    ASSERT_EQ(other.create(other.info(fromHex("0000000000000001"))), 0);
    ASSERT_EQ(other.setKey(kKey), 0);
    for (std::uint64_t x = 0; x < 20; ++x) {
        const std::uint64_t a = plain.encryptValue(x);
        EXPECT_NE(a, tweaked.encryptValue(x)) << x;
        EXPECT_NE(tweaked.encryptValue(x), other.encryptValue(x)) << x;
    }
    // Variant 1: the same value under two largest values.
    Brcw first;
    first.largest() = m;
    ASSERT_EQ(first.create(first.info({}, 1)), 0);
    ASSERT_EQ(first.setKey(kKey), 0);
    const std::uint64_t y1 = first.encryptValue(12345);
    first.largest() = m + 1;
    const std::uint64_t y2 = first.encryptValue(12345);
    EXPECT_NE(y1, y2);
    Model model1(modelDerivedKey(m + 1, kKey));
    EXPECT_EQ(y2, model1.run(12345, m + 1, {}, true));
}

// ---------------------------------------------------------------------------
// Creation and per-value errors.

TEST(BrcwErrors, TweakLengthsOtherThanEightAreRefused) {
    struct Row {
        const char *what;
        Bytes tweak;
        bool nullTweak;
        ZkU32 length;
        int status;
    };
    const Row rows[] = {
        {"none", {}, true, 0, 0},
        {"eight", kTweak, false, 8, 0},
        {"one", Bytes(1, 7), false, 1, ZK_ERROR_INVALID_ASSOCIATED_INFO},
        {"seven", Bytes(7, 7), false, 7, ZK_ERROR_INVALID_ASSOCIATED_INFO},
        {"nine", Bytes(9, 7), false, 9, ZK_ERROR_INVALID_ASSOCIATED_INFO},
        {"sixteen", Bytes(16, 7), false, 16, ZK_ERROR_INVALID_ASSOCIATED_INFO},
        {"NULL with eight", {}, true, 8, ZK_ERROR_INVALID_ASSOCIATED_INFO},
    };
    for (const Row &row : rows) {
        Brcw brcw;
        ZkBRCWInfo info = brcw.info();
        info.tweak = row.nullTweak ? nullptr : row.tweak.data();
        info.tweakLength = row.length;
        EXPECT_EQ(brcw.create(info), row.status) << row.what;
        EXPECT_EQ(brcw.object() != nullptr, row.status == 0) << row.what;
        if (row.status != 0) {
            EXPECT_EQ(brcw.context().lastStatuses().front(), static_cast<ZkU32>(row.status)) << row.what;
        }
    }
}

TEST(BrcwErrors, CreationChecks) {
    struct Row {
        const char *what;
        ZkAlgorithmImpl impl;
        ZkFPEPacking packing;
        ZkU32 variant;
        int status;
    };
    const Row rows[] = {
        {"no block cipher", nullptr, decimalPacking, 0, ZK_ERROR_INVALID_ASSOCIATED_INFO},
        {"no packer", ZkAlgorithmImpl3DESEDE, nullptr, 0, ZK_ERROR_INVALID_ASSOCIATED_INFO},
        {"variant 2", ZkAlgorithmImpl3DESEDE, decimalPacking, 2, ZK_ERROR_INVALID_ASSOCIATED_INFO},
        {"AES inside", ZkAlgorithmImplAES, decimalPacking, 0, ZK_ERROR_INVALID_ASSOCIATED_INFO},
        {"single DES inside", ZkAlgorithmImplDES, decimalPacking, 0, ZK_ERROR_INVALID_ASSOCIATED_INFO},
        {"packer refuses", ZkAlgorithmImpl3DESEDE, refusingPacking, 0, ZK_ERROR_INVALID_PARAMS},
    };
    for (const Row &row : rows) {
        Brcw brcw;
        ZkBRCWInfo info = brcw.info();
        info.blockCipherImpl = row.impl;
        info.packing = row.packing;
        info.variant = row.variant;
        EXPECT_EQ(brcw.create(info), row.status) << row.what;
        EXPECT_EQ(brcw.object(), nullptr) << row.what;
    }
    Brcw brcw;
    EXPECT_EQ(ZkCreateAlgorithmObject(brcw.ctx(), ZkAlgorithmImplBRCW, nullptr, nullptr), ZK_ERROR_NULL_ARG);
    ZkAlgorithmObject *object = nullptr;
    EXPECT_EQ(ZkCreateAlgorithmObject(brcw.ctx(), ZkAlgorithmImplBRCW, nullptr, &object),
              ZK_ERROR_INVALID_ASSOCIATED_INFO);
    EXPECT_EQ(object, nullptr);
    // A set-up object refuses a second set-up; another selector is refused.
    ASSERT_EQ(brcw.create(brcw.info()), 0);
    ZkBRCWInfo info = brcw.info();
    ZkAlgorithmObject *target = brcw.object();
    EXPECT_EQ(ZkAlgorithmImplBRCW(&target, &info, ZK_SEL_ALGORITHM_PARAM_SET), ZK_ERROR_INVALID_SET);
    EXPECT_EQ(ZkAlgorithmImplBRCW(&target, &info, ZK_SEL_PACKING_SCHEME), ZK_ERROR_INVALID_TYPE);
    EXPECT_EQ(target->subtype, ZK_CIPHER_SUBTYPE_BRCW);
    EXPECT_EQ(target->variant, 0x13);
}

TEST(BrcwErrors, PerValueChecks) {
    Brcw brcw;
    brcw.largest() = (1ull << 50);
    ASSERT_EQ(brcw.create(brcw.info(kTweak)), 0);
    std::string out;
    // Before any Init.
    EXPECT_EQ(brcw.final(true, text20(5), &out), ZK_ERROR_INVALID_CALL_ORDER);
    ASSERT_EQ(brcw.setKey(kKey), 0);
    ASSERT_EQ(brcw.init(true), 0);
    // A value above M.
    EXPECT_EQ(brcw.final(true, text20((1ull << 50) + 1), &out), ZK_ERROR_INVALID_INPUT);
    // The Update driver: values are processed whole, by Final.
    ASSERT_EQ(brcw.init(true), 0);
    unsigned char buffer[32];
    ZkU32 written = 0;
    const std::string in = text20(5);
    EXPECT_EQ(ZkEncryptUpdate(brcw.object(), nullptr, reinterpret_cast<const unsigned char *>(in.data()), 20,
                              buffer, sizeof buffer, &written),
              ZK_ERROR_INVALID_CALL_ORDER);
    // An empty input.
    EXPECT_EQ(ZkEncryptFinal(brcw.object(), nullptr, buffer, 0, buffer, sizeof buffer, &written),
              ZK_ERROR_FPE_INPUT_LENGTH_ZERO);
    // Too small an output buffer asks for the input's length and consumes
    // nothing: the same call then succeeds.
    EXPECT_EQ(ZkEncryptFinal(brcw.object(), nullptr, reinterpret_cast<const unsigned char *>(in.data()), 20,
                             buffer, 10, &written),
              ZK_ERROR_BUFFER_TOO_SMALL);
    EXPECT_EQ(written, 20u);
    EXPECT_EQ(brcw.final(true, in, &out), 0);
    EXPECT_EQ(out, text20(brcw.encryptValue(5)));
    // A key of another type.
    ZkKeyObject *aes = nullptr;
    ASSERT_EQ(ZkCreateKeyObject(brcw.ctx(), ZkKeyImplDefault, nullptr, &aes), 0);
    Bytes aesBytes(16, 1);
    ZkItem item{aesBytes.data(), 16};
    ASSERT_EQ(ZkSetKeyParam(aes, ZkKeyParamAES, &item), 0);
    EXPECT_EQ(ZkEncryptInit(brcw.object(), aes), ZK_ERROR_INVALID_KEY_OBJ);
    ZkDestroyKeyObject(&aes);
}

TEST(BrcwErrors, InitCopiesKeyNumbers) {
    for (ZkU32 variant : {0u, 1u}) {
        Brcw brcw;
        ASSERT_EQ(brcw.create(brcw.info({}, variant)), 0);
        ASSERT_EQ(brcw.setKey(kKey, 77), 0);
        ASSERT_EQ(brcw.init(false), 0);
        CorxFPECtx *fpe = qbr::fpeCtxOf(brcw.object());
        ASSERT_NE(fpe, nullptr);
        EXPECT_EQ(fpe->keyNumber, 77u) << "variant " << variant;
    }
}

// Every allocation of creation, Init and a value may fail, in both
// variants: the failure is reported, and destroying what exists leaves no
// block behind.
TEST(BrcwErrors, AllocationFailuresLeakNothing) {
    auto &memory = qbr::test::countingMemory();
    for (ZkU32 variant : {0u, 1u}) {
        int failures = 0;
        bool exhausted = false;
        for (long failAt = 1; failAt < 400 && !exhausted; ++failAt) {
            memory.reset();
            int status = 0;
            long calls = 0;
            {
                Brcw brcw(qbr::test::countingMemoryImpl);
                const long base = memory.mallocCalls.load();
                memory.failAt = base + failAt;
                status = brcw.create(brcw.info(kTweak, variant));
                if (status == 0)
                    status = brcw.setKey(kKey);
                std::string out;
                if (status == 0)
                    status = brcw.run(true, text20(123456789), &out);
                memory.failAt = -1;
                calls = memory.mallocCalls.load() - base;
                if (status != 0) {
                    ++failures;
                    EXPECT_EQ(status, ZK_ERROR_MEMORY) << "variant " << variant << " allocation " << failAt;
                } else {
                    EXPECT_EQ(out.size(), 20u);
                }
            }
            EXPECT_EQ(memory.live.load(), 0) << "variant " << variant << " allocation " << failAt;
            exhausted = status == 0 && calls < failAt;
        }
        EXPECT_TRUE(exhausted) << "variant " << variant;
        EXPECT_GT(failures, 3) << "variant " << variant;
        std::printf("variant %u: %d allocation failures reported\n", variant, failures);
    }
    memory.reset();
}

} // namespace
} // namespace brcw_test
