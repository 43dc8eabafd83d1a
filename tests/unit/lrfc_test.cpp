// Tests of the LRFC cipher (a Feistel network over AES with cycle walking).
//
// The cipher is checked against a model of its definition written here from
// OpenSSL's SHA-256 and AES-ECB (whose key derivation and round blocks are in
// turn checked against the `openssl` command line), against the independent
// model's fixture tests/data/fpe/lrfc_vectors.txt, and for what it promises
// on its own: the bit-count bands and their rounds, the minimum-bits
// parameter, exhaustive bijection on small domains (tests/data/fpe/
// lrfc_domains.txt), tweaks, variant 1's binding to the domain, and the
// creation and per-value errors.
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "qbr-core/crypto/algorithms/lrfc/lrfc.h"
#include "qbr-core/crypto/algorithms/packers/fpectx.h"
#include "qbr-core/crypto/object/algobj.h"
#include "quiblumo/zk_algorithms.h"
#include "quiblumo/zk_block_cipher.h"
#include "quiblumo/zk_fpe_packing.h"
#include "quiblumo/zk_key.h"
#include "quiblumo/zk_libctx.h"
#include "quiblumo/zk_lrfc.h"
#include "quiblumo/zk_mpint.h"
#include "quiblumo/zk_selectors.h"
#include "quiblumo/zk_status.h"
#include "support/counting_memory.h"
#include "support/data_file.h"
#include "support/openssl_cli.h"
#include "support/test_context.h"

namespace {

using Bytes = std::vector<unsigned char>;
using U128 = unsigned __int128;
using qbr::test::fromHex;
using qbr::test::readDataFile;
using qbr::test::TestContext;

// ---------------------------------------------------------------------------
// 128-bit integers as decimal text and big-endian bytes.

U128 parseDecimal(const std::string &text) {
    U128 value = 0;
    for (char c : text)
        value = value * 10 + static_cast<unsigned>(c - '0');
    return value;
}

std::string decimalOf(U128 value, std::size_t width = 0) {
    std::string text;
    do {
        text.insert(text.begin(), static_cast<char>('0' + static_cast<int>(value % 10)));
        value /= 10;
    } while (value != 0);
    if (text.size() < width)
        text.insert(0, width - text.size(), '0');
    return text;
}

// Minimal big-endian bytes, one 0 byte for 0.
Bytes bytesOf(U128 value) {
    Bytes out;
    do {
        out.insert(out.begin(), static_cast<unsigned char>(value));
        value >>= 8;
    } while (value != 0);
    return out;
}

U128 valueOf(const unsigned char *bytes, std::size_t length) {
    U128 value = 0;
    for (std::size_t i = 0; i < length; ++i)
        value = (value << 8) | bytes[i];
    return value;
}

std::uint32_t bitsOf(U128 value) {
    std::uint32_t bits = 0;
    for (; value != 0; value >>= 1)
        ++bits;
    return bits;
}

std::string hexOf(const Bytes &bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

U128 power(U128 base, std::uint32_t exponent) {
    U128 result = 1;
    while (exponent-- > 0)
        result *= base;
    return result;
}

// ---------------------------------------------------------------------------
// A test packer: decimal texts (as many digits as the input has) over the
// domain [0, largest], largest given at creation.

struct Bound {
    U128 largest;
};

int boundPack(ZkLibCtx *, CorxFPECtx *fpe, std::uint32_t, std::uint32_t, std::uint32_t *outputSymbols,
              const unsigned char *text, std::uint32_t length, unsigned char *value, std::uint32_t size,
              std::uint32_t *valueLength, unsigned char *domain, std::uint32_t *domainLength, std::uint32_t *bits) {
    const auto *bound = static_cast<const Bound *>(fpe->packerCtx);
    if (length > 39)
        return ZK_ERROR_INVALID_INPUT_LENGTH;
    for (std::uint32_t i = 0; i < length; ++i)
        if (text[i] < '0' || text[i] > '9')
            return ZK_ERROR_INVALID_INPUT;
    const Bytes x = bytesOf(parseDecimal(std::string(reinterpret_cast<const char *>(text), length)));
    const Bytes mx = bytesOf(bound->largest);
    const auto needed = static_cast<std::uint32_t>(std::max(x.size(), mx.size()));
    if (needed > size) {
        *valueLength = *domainLength = needed;
        return ZK_ERROR_BUFFER_TOO_SMALL;
    }
    std::memcpy(value, x.data(), x.size());
    *valueLength = static_cast<std::uint32_t>(x.size());
    std::memcpy(domain, mx.data(), mx.size());
    *domainLength = static_cast<std::uint32_t>(mx.size());
    *bits = bitsOf(bound->largest);
    *outputSymbols = 0;
    fpe->symbolCount = length;
    return 0;
}

int boundUnpack(ZkLibCtx *, CorxFPECtx *, std::uint32_t, std::uint32_t, const unsigned char *value,
                std::uint32_t valueLength, std::uint32_t symbols, unsigned char *output, std::uint32_t *outputLength) {
    const std::string text = decimalOf(valueOf(value, valueLength), symbols);
    if (text.size() > symbols)
        return ZK_ERROR_INVALID_INPUT;
    std::memcpy(output, text.data(), text.size());
    *outputLength = symbols;
    return 0;
}

int packingBound(ZkAlgorithmObject *, ZkFPEPackingInfo *info, ZkU32 selector) {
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
// The model: LRFC as its definition reads, from OpenSSL's SHA-256 and AES.

Bytes sha256(const Bytes &data) {
    Bytes out(32);
    unsigned int length = 0;
    EXPECT_EQ(EVP_Digest(data.data(), data.size(), out.data(), &length, EVP_sha256(), nullptr), 1);
    return out;
}

Bytes aesEcb(const Bytes &key, const Bytes &block) {
    const EVP_CIPHER *cipher = key.size() == 16 ? EVP_aes_128_ecb() : key.size() == 24 ? EVP_aes_192_ecb()
                                                                                      : EVP_aes_256_ecb();
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    Bytes out(16);
    int length = 0;
    EXPECT_EQ(EVP_EncryptInit_ex(ctx, cipher, nullptr, key.data(), nullptr), 1);
    EXPECT_EQ(EVP_CIPHER_CTX_set_padding(ctx, 0), 1);
    EXPECT_EQ(EVP_EncryptUpdate(ctx, out.data(), &length, block.data(), 16), 1);
    EVP_CIPHER_CTX_free(ctx);
    return out;
}

// The preimage of K1: "key11", with variant 1 then 00, (length mod 256) and
// Mx's minimal octets, then the key.
Bytes k1Input(const Bytes &key, std::uint32_t variant, U128 largest) {
    Bytes in{'k', 'e', 'y', '1', '1'};
    if (variant == 1) {
        const Bytes mx = bytesOf(largest);
        in.push_back(0);
        in.push_back(static_cast<unsigned char>(mx.size() % 256));
        in.insert(in.end(), mx.begin(), mx.end());
    }
    in.insert(in.end(), key.begin(), key.end());
    return in;
}

Bytes deriveK1(const Bytes &key, std::uint32_t variant, U128 largest) {
    Bytes k1 = sha256(k1Input(key, variant, largest));
    k1.resize(key.size());
    return k1;
}

struct Model {
    Bytes k1;
    U128 size; // N
    std::uint32_t bits;
    Bytes tweak;

    Model(const Bytes &key, std::uint32_t variant, U128 largest, Bytes t)
        : k1(deriveK1(key, variant, largest)), size(largest + 1), bits(bitsOf(largest)), tweak(std::move(t)) {}

    std::uint32_t rounds() const { return bits <= 35 ? 128 : bits <= 39 ? 32 : 8; }

    // F_r(h): the low Q bits of AES_K1(r || h as 15 big-endian bytes).
    U128 f(std::uint32_t round, U128 half, std::uint32_t q) const {
        Bytes block(16, 0);
        block[0] = static_cast<unsigned char>(round);
        for (int i = 15; i >= 1; --i, half >>= 8)
            block[i] = static_cast<unsigned char>(half);
        const Bytes out = aesEcb(k1, block);
        return valueOf(out.data() + 8, 8) & ((static_cast<U128>(1) << q) - 1);
    }

    U128 feistel(U128 v, bool encrypt) const {
        const std::uint32_t q = (bits + 1) / 2;
        U128 left = v >> q;
        U128 right = v & ((static_cast<U128>(1) << q) - 1);
        const std::uint32_t n = rounds();
        for (std::uint32_t i = 1; i <= n; ++i) {
            if (encrypt) {
                if (i % 2 == 1)
                    left ^= f(i, right, q);
                else
                    right ^= f(i, left, q);
            } else {
                // Undo round n + 1 - i: an even round changed R, an odd one L.
                const std::uint32_t r = n + 1 - i;
                if (r % 2 == 0)
                    right ^= f(r, left, q);
                else
                    left ^= f(r, right, q);
            }
        }
        return (left << q) | right;
    }

    U128 walk(U128 v, bool encrypt) const {
        do
            v = feistel(v, encrypt);
        while (v >= size);
        return v;
    }

    U128 encrypt(U128 x) const {
        U128 y = walk(x, true);
        if (tweak.empty())
            return y;
        return walk((y + valueOf(tweak.data(), 16) % size) % size, true);
    }

    U128 decrypt(U128 y) const {
        U128 x = walk(y, false);
        if (tweak.empty())
            return x;
        const U128 t = valueOf(tweak.data(), 16) % size;
        return walk(x >= t ? x - t : x + size - t, false);
    }
};

// ---------------------------------------------------------------------------
// The algorithm object.

const Bytes kKey128 = fromHex("2b7e151628aed2a6abf7158809cf4f3c");
const Bytes kKey192 = fromHex("8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b");
const Bytes kKey256 = fromHex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
const Bytes kTweakA = fromHex("000102030405060708090a0b0c0d0e0f");
const Bytes kTweakB = fromHex("f0e1d2c3b4a5968778695a4b3c2d1e0f");

ZkFPERange alphabet(char first, std::uint32_t radix) {
    const auto c = static_cast<ZkU32>(static_cast<unsigned char>(first));
    return ZkFPERange{c, c + radix - 1, 0, radix - 1, c, c, radix};
}

// A library context with a multiple-precision context, an AES key and an
// LRFC object, released on scope exit.
class Lrfc {
public:
    explicit Lrfc(ZkMemoryImpl memory = ZkMemoryImplDefault) : tc_(true, memory) {
        EXPECT_EQ(ZkCreateMpIntCtx(tc_.ctx(), ZkMpIntImplOpenSSL, nullptr, &mp_), 0);
    }
    ~Lrfc() {
        ZkDestroyAlgorithmObject(&object_);
        ZkDestroyKeyObject(&key_);
        ZkDestroyMpIntCtx(&mp_);
    }
    Lrfc(const Lrfc &) = delete;
    Lrfc &operator=(const Lrfc &) = delete;

    ZkLibCtx *ctx() const { return tc_.ctx(); }
    ZkAlgorithmObject *object() const { return object_; }
    const TestContext &context() const { return tc_; }

    ZkLRFCInfo info(ZkFPEPacking packing, void *packingInfo, const Bytes &tweak, std::uint32_t variant) {
        tweak_ = tweak;
        return ZkLRFCInfo{ZkAlgorithmImplAES,
                          nullptr,
                          ZkAlgorithmImplSHA256,
                          nullptr,
                          packing,
                          packingInfo,
                          mp_,
                          tweak_.empty() ? nullptr : tweak_.data(),
                          static_cast<ZkU32>(tweak_.size()),
                          variant};
    }

    int create(ZkLRFCInfo info) { return ZkCreateAlgorithmObject(tc_.ctx(), ZkAlgorithmImplLRFC, &info, &object_); }

    // Over the decimal test packer with domain [0, bound->largest].
    int createBound(Bound *bound, const Bytes &tweak = {}, std::uint32_t variant = 0) {
        return create(info(packingBound, bound, tweak, variant));
    }

    // Over the ASCII packer with one alphabet.
    int createAlphabet(char first, std::uint32_t radix, const Bytes &tweak = {}, std::uint32_t variant = 0) {
        // The ASCII packer takes the multiple-precision context as its info.
        if (int status = create(info(ZkFPEPackingASCII, mp_, tweak, variant)); status != 0)
            return status;
        ZkFPERange range = alphabet(first, radix);
        ZkFPERangeList list{1, ZK_FPE_RANGE_KIND_ALPHABET, 0, 0, 0, &range};
        return ZkSetAlgorithmParam(object_, ZkAlgorithmParamFPERangeList, &list);
    }

    int setMinimum(ZkU32 bits) { return ZkSetAlgorithmParam(object_, ZkAlgorithmParamAlternateLRFCMin, &bits); }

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
        std::string buffer(in.size() + 40, '\0');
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

    CorxLRFCOwn *own() const {
        return qbr::fpeCipherOwnOf<CorxLRFCOwn>(static_cast<CorxCipherClassCtx *>(object_->classCtx));
    }

private:
    TestContext tc_;
    ZkMpIntCtx *mp_ = nullptr;
    ZkKeyObject *key_ = nullptr;
    ZkAlgorithmObject *object_ = nullptr;
    Bytes tweak_;
};

// Texts of an alphabet of radix symbols from first, count symbols long.
std::string alphabetText(U128 value, char first, std::uint32_t radix, std::uint32_t count) {
    std::string text(count, first);
    for (std::uint32_t i = count; i > 0; --i, value /= radix)
        text[i - 1] = static_cast<char>(first + static_cast<int>(value % radix));
    return text;
}

// The value of such a text, or -1 (as all ones) for a symbol outside it.
U128 alphabetValue(const std::string &text, char first, std::uint32_t radix) {
    U128 value = 0;
    for (char c : text) {
        const int digit = c - first;
        if (digit < 0 || static_cast<std::uint32_t>(digit) >= radix)
            return ~static_cast<U128>(0);
        value = value * radix + static_cast<unsigned>(digit);
    }
    return value;
}

// The innermost status of the calling thread's last error record; 0 when
// nothing was recorded.
ZkU32 firstStatus(const TestContext &tc) {
    const std::vector<ZkU32> statuses = tc.lastStatuses();
    return statuses.empty() ? 0 : statuses.front();
}

// ---------------------------------------------------------------------------
// Bit-count bands, rounds and the Feistel geometry, over binary texts (one
// symbol a bit: Mx = 2^n - 1), each band edge also against the model.

TEST(LrfcBands, EdgesRoundsAndGeometry) {
    for (const auto &line : readDataFile("fpe/lrfc_bands.txt")) {
        ASSERT_EQ(line.fields.size(), 8u) << "line " << line.lineNumber;
        const auto bits = static_cast<std::uint32_t>(std::stoul(line.fields[0]));
        const std::string &minimum = line.fields[1];
        const int status = std::stoi(line.fields[2]);
        SCOPED_TRACE("bits " + line.fields[0] + ", line " + std::to_string(line.lineNumber));
        Lrfc lrfc;
        ASSERT_EQ(lrfc.createAlphabet('0', 2), 0);
        if (minimum != "-") {
            ASSERT_EQ(lrfc.setMinimum(static_cast<ZkU32>(std::stoul(minimum))), 0);
        }
        ASSERT_EQ(lrfc.setKey(kKey128), 0);
        const std::string clear = alphabetText(5, '0', 2, bits);
        std::string out;
        EXPECT_EQ(lrfc.run(true, clear, &out), status);
        if (status != 0) {
            EXPECT_EQ(firstStatus(lrfc.context()), static_cast<ZkU32>(status));
            continue;
        }
        const CorxLRFCOwn *own = lrfc.own();
        EXPECT_EQ(own->bits, bits);
        EXPECT_EQ(own->rounds, std::stoul(line.fields[3]));
        EXPECT_EQ(own->halfBits, std::stoul(line.fields[4]));
        EXPECT_EQ(own->halfBytes, std::stoul(line.fields[5]));
        EXPECT_EQ(own->topMask, std::stoul(line.fields[6], nullptr, 16));
        EXPECT_EQ(own->offset, std::stoul(line.fields[7]));
        const Model model(kKey128, 0, power(2, bits) - 1, {});
        EXPECT_EQ(model.rounds(), own->rounds);
        EXPECT_EQ(alphabetValue(out, '0', 2), model.encrypt(5));
        EXPECT_EQ(lrfc.decrypt(out), clear);
    }
}

// ---------------------------------------------------------------------------
// The minimum-bits parameter.

TEST(LrfcMinimum, SetAndGetStatuses) {
    Lrfc lrfc;
    Bound bound{(U128(1) << 20) - 1};
    ASSERT_EQ(lrfc.createBound(&bound), 0);
    ZkAlgorithmObject *object = lrfc.object();
    ZkU32 *field = nullptr;
    ASSERT_EQ(ZkGetAlgorithmParam(object, ZkAlgorithmParamAlternateLRFCMin, reinterpret_cast<void **>(&field)), 0);
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(*field, ZK_LRFC_DEFAULT_MIN_BITS);
    struct Row {
        ZkU32 value;
        int status;
        ZkU32 minimumAfter;
    };
    const Row rows[] = {{20, 0, 20}, {8, 0, 8},          {7, ZK_ERROR_INVALID_ASSOCIATED_INFO, 8},
                        {0, ZK_ERROR_INVALID_ASSOCIATED_INFO, 8},      {21, ZK_ERROR_INVALID_ASSOCIATED_INFO, 8},
                        {22, ZK_ERROR_INVALID_ASSOCIATED_INFO, 8},     {0xFFFFFFFFu, ZK_ERROR_INVALID_ASSOCIATED_INFO, 8},
                        {13, 0, 13}};
    for (const Row &row : rows) {
        ZkU32 value = row.value;
        EXPECT_EQ(ZkAlgorithmParamAlternateLRFCMin(object, &value, ZK_SEL_ALGORITHM_PARAM_SET), row.status)
            << row.value;
        EXPECT_EQ(*field, row.minimumAfter) << row.value;
    }
    EXPECT_EQ(ZkAlgorithmParamAlternateLRFCMin(object, nullptr, ZK_SEL_ALGORITHM_PARAM_SET),
              ZK_ERROR_INVALID_ASSOCIATED_INFO);
    EXPECT_EQ(ZkAlgorithmParamAlternateLRFCMin(object, nullptr, ZK_SEL_ALGORITHM_PARAM_GET),
              ZK_ERROR_INVALID_ASSOCIATED_INFO);
    ZkU32 value = 10;
    EXPECT_EQ(ZkAlgorithmParamAlternateLRFCMin(object, &value, 999), ZK_ERROR_INVALID_TYPE);
    EXPECT_EQ(ZkAlgorithmParamAlternateLRFCMin(nullptr, &value, ZK_SEL_ALGORITHM_PARAM_SET), ZK_ERROR_NULL_ARG);

    // Another kind of cipher.
    ZkAlgorithmObject *aes = nullptr;
    ZkBlockCipherInfo blockInfo{nullptr, nullptr, nullptr, nullptr, nullptr};
    ASSERT_EQ(ZkCreateAlgorithmObject(lrfc.ctx(), ZkAlgorithmImplAES, &blockInfo, &aes), 0);
    EXPECT_EQ(ZkAlgorithmParamAlternateLRFCMin(aes, &value, ZK_SEL_ALGORITHM_PARAM_SET), ZK_ERROR_INVALID_OBJ);
    ZkDestroyAlgorithmObject(&aes);
}

// 20 bits fails until the minimum comes down to 20; a domain below a lowered
// minimum still fails.
TEST(LrfcMinimum, LoweredMinimumAdmitsSmallDomains) {
    struct Row {
        std::uint32_t bits;
        ZkU32 minimum; // 0: the default
        int status;
    };
    const Row rows[] = {{21, 0, 0},  {20, 0, ZK_ERROR_FPE_INPUT_LENGTH_TOO_SHORT},
                        {20, 20, 0}, {19, 20, ZK_ERROR_FPE_INPUT_LENGTH_TOO_SHORT},
                        {8, 8, 0},   {7, 8, ZK_ERROR_FPE_INPUT_LENGTH_TOO_SHORT},
                        {12, 12, 0}};
    for (const Row &row : rows) {
        Lrfc lrfc;
        Bound bound{(U128(1) << row.bits) - 1};
        ASSERT_EQ(lrfc.createBound(&bound), 0);
        if (row.minimum != 0) {
            ASSERT_EQ(lrfc.setMinimum(row.minimum), 0);
        }
        ASSERT_EQ(lrfc.setKey(kKey128), 0);
        std::string out;
        const std::string clear = decimalOf(3, decimalOf(bound.largest).size());
        EXPECT_EQ(lrfc.run(true, clear, &out), row.status) << row.bits << " bits, minimum " << row.minimum;
        if (row.status == 0) {
            EXPECT_EQ(lrfc.decrypt(out), clear);
        }
    }
}

// ---------------------------------------------------------------------------
// Exhaustive bijection on small domains: every value encrypts to a value of
// the domain, no two to the same, and decrypts back; a sample agrees with
// the model.

struct Domain {
    int line;
    bool ascii;      // the ASCII packer over one alphabet, else the decimal test packer
    char first;      // ASCII: first symbol
    std::uint32_t radix;
    std::uint32_t count;
    U128 largest;
    Bytes tweak;
    std::uint32_t variant;
};

std::vector<Domain> domains() {
    std::vector<Domain> out;
    for (const auto &line : readDataFile("fpe/lrfc_domains.txt")) {
        const auto &f = line.fields;
        Domain d{line.lineNumber, f[0] == "alphabet", 0, 0, 0, 0, {}, 0};
        std::size_t next = 0;
        if (d.ascii) {
            EXPECT_EQ(f.size(), 6u) << "line " << line.lineNumber;
            d.first = f[1][0];
            d.radix = static_cast<std::uint32_t>(std::stoul(f[2]));
            d.count = static_cast<std::uint32_t>(std::stoul(f[3]));
            d.largest = power(d.radix, d.count) - 1;
            next = 4;
        } else {
            EXPECT_EQ(f.size(), 4u) << "line " << line.lineNumber;
            d.largest = parseDecimal(f[1]);
            d.count = static_cast<std::uint32_t>(decimalOf(d.largest).size());
            next = 2;
        }
        d.tweak = f[next] == "-" ? Bytes{} : fromHex(f[next]);
        d.variant = static_cast<std::uint32_t>(std::stoul(f[next + 1]));
        out.push_back(d);
    }
    EXPECT_FALSE(out.empty());
    return out;
}

std::string textOf(const Domain &d, U128 value) {
    return d.ascii ? alphabetText(value, d.first, d.radix, d.count) : decimalOf(value, d.count);
}

U128 valueOfText(const Domain &d, const std::string &text) {
    if (text.size() != d.count)
        return ~static_cast<U128>(0);
    return d.ascii ? alphabetValue(text, d.first, d.radix) : parseDecimal(text);
}

TEST(LrfcBijection, ExhaustiveOnSmallDomains) {
    for (const Domain &d : domains()) {
        SCOPED_TRACE("line " + std::to_string(d.line));
        ASSERT_LE(d.largest, U128(1) << 16);
        Lrfc lrfc;
        Bound bound{d.largest};
        ASSERT_EQ(d.ascii ? lrfc.createAlphabet(d.first, d.radix, d.tweak, d.variant)
                          : lrfc.createBound(&bound, d.tweak, d.variant),
                  0);
        ASSERT_EQ(lrfc.setMinimum(ZK_LRFC_LOWEST_MIN_BITS), 0);
        ASSERT_EQ(lrfc.setKey(kKey128), 0);
        const Model model(kKey128, d.variant, d.largest, d.tweak);
        const auto size = static_cast<std::size_t>(d.largest + 1);
        std::vector<bool> seen(size, false);
        std::size_t failures = 0;
        std::size_t fixedPoints = 0;
        for (std::size_t x = 0; x < size && failures < 5; ++x) {
            const std::string clear = textOf(d, x);
            std::string cipher;
            std::string back;
            if (lrfc.run(true, clear, &cipher) != 0 || lrfc.run(false, cipher, &back) != 0) {
                ADD_FAILURE() << "value " << x << " failed";
                ++failures;
                continue;
            }
            const U128 y = valueOfText(d, cipher);
            if (y > d.largest || seen[static_cast<std::size_t>(y)] || back != clear) {
                ADD_FAILURE() << "value " << x << " -> " << cipher << " -> " << back;
                ++failures;
                continue;
            }
            seen[static_cast<std::size_t>(y)] = true;
            fixedPoints += y == x;
            if (x % 251 == 0) {
                EXPECT_EQ(decimalOf(y), decimalOf(model.encrypt(x))) << "value " << x;
            }
        }
        // A permutation of N values has about one fixed point.
        EXPECT_LT(fixedPoints, 12u);
    }
}

// ---------------------------------------------------------------------------
// The building blocks against the openssl command line: K1 from `dgst
// -sha256` over its preimage, and the round block AES_K1(r || half) from
// `enc -aes-*-ecb -nopad`, against the object's round function.

// `openssl dgst` names its input file last, not after -in.
std::optional<Bytes> cliSha256(const Bytes &data) {
    qbr::test::TempFile in, out;
    if (in.path().empty() || out.path().empty() || !qbr::test::writeFile(in.path(), data))
        return std::nullopt;
    int status = -1;
    qbr::test::runCommand("openssl dgst -sha256 -binary -out " + out.path() + " " + in.path() + " 2>/dev/null",
                          status);
    if (status != 0)
        return std::nullopt;
    return qbr::test::readFile(out.path());
}

TEST(LrfcBuildingBlocks, KeyDerivationAndRoundBlockMatchOpensslCli) {
    if (!qbr::test::opensslAvailable())
        GTEST_SKIP() << "no openssl command line";
    const U128 largest = parseDecimal("4000000000"); // 32 bits
    for (const Bytes &key : {kKey128, kKey192, kKey256}) {
        for (std::uint32_t variant : {0u, 1u}) {
            SCOPED_TRACE(std::to_string(key.size()) + "-byte key, variant " + std::to_string(variant));
            auto digest = cliSha256(k1Input(key, variant, largest));
            ASSERT_TRUE(digest.has_value());
            ASSERT_EQ(digest->size(), 32u);
            Bytes k1(digest->begin(), digest->begin() + static_cast<long>(key.size()));
            EXPECT_EQ(hexOf(k1), hexOf(deriveK1(key, variant, largest)));

            Lrfc lrfc;
            Bound bound{largest};
            ASSERT_EQ(lrfc.createBound(&bound, {}, variant), 0);
            ASSERT_EQ(lrfc.setKey(key), 0);
            // Variant 1 keys per value, once Mx is known.
            std::string out;
            ASSERT_EQ(lrfc.run(true, "0000000042", &out), 0);

            Bytes block = fromHex("07000000000000000000000000abcdef");
            const std::string cipher = key.size() == 16 ? "aes-128-ecb" : key.size() == 24 ? "aes-192-ecb"
                                                                                          : "aes-256-ecb";
            auto expected = qbr::test::opensslFilter("enc -" + cipher + " -nopad -K " + hexOf(k1), block);
            ASSERT_TRUE(expected.has_value());
            Bytes work(16);
            ASSERT_EQ(LrfcRand2(lrfc.own(), block.data(), work.data()), 0);
            EXPECT_EQ(hexOf(work), hexOf(*expected));
        }
    }
}

// ---------------------------------------------------------------------------
// Tweaks and variants.

TEST(LrfcTweak, RoundTripsAndSeparatesValues) {
    Bound bound{parseDecimal("99999999")}; // 27 bits
    Lrfc a;
    Lrfc b;
    Lrfc none;
    ASSERT_EQ(a.createBound(&bound, kTweakA), 0);
    ASSERT_EQ(b.createBound(&bound, kTweakB), 0);
    ASSERT_EQ(none.createBound(&bound), 0);
    for (Lrfc *l : {&a, &b, &none})
        ASSERT_EQ(l->setKey(kKey256), 0);
    const Model modelA(kKey256, 0, bound.largest, kTweakA);
    int differing = 0;
    for (U128 x = 0; x < 40; ++x) {
        const std::string clear = decimalOf(x * 2499997, 8);
        const std::string ya = a.encrypt(clear);
        const std::string yb = b.encrypt(clear);
        differing += ya != yb && ya != none.encrypt(clear);
        EXPECT_EQ(a.decrypt(ya), clear);
        EXPECT_EQ(b.decrypt(yb), clear);
        EXPECT_EQ(parseDecimal(ya), modelA.encrypt(x * 2499997)) << clear;
    }
    EXPECT_GE(differing, 39);
}

// Variant 1 binds K1 to Mx: two domains of the same size class give
// different ciphertexts for the same value; variant 0 keys once at Init.
TEST(LrfcVariant, BindsTheKeyToTheLargestValue) {
    Bound first{parseDecimal("5000000")};
    Bound second{parseDecimal("5000001")};
    Lrfc v1a, v1b, v0;
    ASSERT_EQ(v1a.createBound(&first, {}, 1), 0);
    ASSERT_EQ(v1b.createBound(&second, {}, 1), 0);
    ASSERT_EQ(v0.createBound(&first, {}, 0), 0);
    for (Lrfc *l : {&v1a, &v1b, &v0})
        ASSERT_EQ(l->setKey(kKey192), 0);
    const Model m1a(kKey192, 1, first.largest, {});
    const Model m1b(kKey192, 1, second.largest, {});
    const Model m0(kKey192, 0, first.largest, {});
    int differing = 0;
    for (U128 x = 17; x < 5000000; x += 250001) {
        const std::string clear = decimalOf(x, 7);
        const std::string ya = v1a.encrypt(clear);
        const std::string yb = v1b.encrypt(clear);
        differing += ya != yb;
        EXPECT_EQ(parseDecimal(ya), m1a.encrypt(x));
        EXPECT_EQ(parseDecimal(yb), m1b.encrypt(x));
        EXPECT_EQ(parseDecimal(v0.encrypt(clear)), m0.encrypt(x));
        EXPECT_EQ(v1a.decrypt(ya), clear);
        EXPECT_EQ(v1b.decrypt(yb), clear);
    }
    EXPECT_GE(differing, 18);
}

// ---------------------------------------------------------------------------
// Errors.

TEST(LrfcErrors, Creation) {
    struct Row {
        const char *what;
        void (*change)(ZkLRFCInfo &);
        int status;
    };
    static const unsigned char shortTweak[8] = {};
    const Row rows[] = {
        {"no block cipher", [](ZkLRFCInfo &i) { i.blockCipherImpl = nullptr; }, ZK_ERROR_INVALID_ASSOCIATED_INFO},
        {"no digest", [](ZkLRFCInfo &i) { i.digestImpl = nullptr; }, ZK_ERROR_INVALID_ASSOCIATED_INFO},
        {"no packer", [](ZkLRFCInfo &i) { i.packing = nullptr; }, ZK_ERROR_INVALID_ASSOCIATED_INFO},
        {"variant 2", [](ZkLRFCInfo &i) { i.variant = 2; }, ZK_ERROR_INVALID_ASSOCIATED_INFO},
        {"DES, not AES", [](ZkLRFCInfo &i) { i.blockCipherImpl = ZkAlgorithmImplDES; },
         ZK_ERROR_INVALID_ASSOCIATED_INFO},
        {"SHA-1, not SHA-256", [](ZkLRFCInfo &i) { i.digestImpl = ZkAlgorithmImplSHA1; },
         ZK_ERROR_INVALID_ASSOCIATED_INFO},
        {"SHA-512, not SHA-256", [](ZkLRFCInfo &i) { i.digestImpl = ZkAlgorithmImplSHA512; },
         ZK_ERROR_INVALID_ASSOCIATED_INFO},
        {"8-byte tweak",
         [](ZkLRFCInfo &i) {
             i.tweak = shortTweak;
             i.tweakLength = 8;
         },
         ZK_ERROR_INVALID_ASSOCIATED_INFO},
    };
    Bound bound{1000000};
    for (const Row &row : rows) {
        Lrfc lrfc;
        ZkLRFCInfo info = lrfc.info(packingBound, &bound, {}, 0);
        row.change(info);
        EXPECT_EQ(lrfc.create(info), row.status) << row.what;
        EXPECT_EQ(firstStatus(lrfc.context()), static_cast<ZkU32>(row.status)) << row.what;
    }
    Lrfc lrfc;
    ZkAlgorithmObject *object = nullptr;
    ASSERT_EQ(ZkCreateAlgorithmObject(lrfc.ctx(), nullptr, nullptr, &object), 0);
    EXPECT_EQ(ZkAlgorithmImplLRFC(&object, nullptr, ZK_SEL_ALGORITHM_PARAM_SET), ZK_ERROR_INVALID_ASSOCIATED_INFO);
    ZkDestroyAlgorithmObject(&object);
    ZkLRFCInfo info = lrfc.info(packingBound, &bound, {}, 0);
    ASSERT_EQ(lrfc.create(info), 0);
    ZkAlgorithmObject *made = lrfc.object();
    EXPECT_EQ(ZkAlgorithmImplLRFC(&made, &info, ZK_SEL_ALGORITHM_PARAM_SET), ZK_ERROR_INVALID_SET);
    EXPECT_EQ(ZkAlgorithmImplLRFC(&made, &info, ZK_SEL_ALGORITHM_PARAM_GET), ZK_ERROR_INVALID_TYPE);
    EXPECT_EQ(made->subtype, ZK_CIPHER_SUBTYPE_LRFC);
    EXPECT_EQ(made->variant, 0x92);
}

TEST(LrfcErrors, PerValue) {
    Lrfc lrfc;
    Bound bound{parseDecimal("99999999")};
    ASSERT_EQ(lrfc.createBound(&bound), 0);
    std::string out;
    // Before any Init the driver refuses.
    EXPECT_NE(lrfc.run(true, "00000001", &out), 0);
    ASSERT_EQ(lrfc.setKey(kKey128), 0);
    EXPECT_EQ(lrfc.run(true, "", &out), ZK_ERROR_FPE_INPUT_LENGTH_ZERO);
    EXPECT_EQ(lrfc.run(true, "0000000x", &out), ZK_ERROR_INVALID_INPUT);
    // A value above Mx has no place in the permutation.
    EXPECT_EQ(lrfc.run(true, "100000000", &out), ZK_ERROR_INVALID_INPUT);
    // Whole values only: the Update drivers are refused.
    ASSERT_EQ(lrfc.init(true), 0);
    unsigned char buffer[16];
    ZkU32 written = 0;
    EXPECT_EQ(ZkEncryptUpdate(lrfc.object(), nullptr, reinterpret_cast<const unsigned char *>("00000001"), 8, buffer,
                              sizeof buffer, &written),
              ZK_ERROR_INVALID_CALL_ORDER);
    // Too small an output is reported with the length needed, and the
    // repeated call succeeds.
    ASSERT_EQ(lrfc.init(true), 0);
    EXPECT_EQ(ZkEncryptFinal(lrfc.object(), nullptr, reinterpret_cast<const unsigned char *>("00000001"), 8, buffer, 4,
                             &written),
              ZK_ERROR_BUFFER_TOO_SMALL);
    EXPECT_EQ(written, 8u);
    EXPECT_EQ(ZkEncryptFinal(lrfc.object(), nullptr, reinterpret_cast<const unsigned char *>("00000001"), 8, buffer,
                             sizeof buffer, &written),
              0);
    EXPECT_EQ(lrfc.decrypt(std::string(reinterpret_cast<char *>(buffer), written)), "00000001");
    // 127 bits are taken; 128 are too many.
    Lrfc wide;
    ASSERT_EQ(wide.createAlphabet('0', 2), 0);
    ASSERT_EQ(wide.setKey(kKey128), 0);
    EXPECT_EQ(wide.run(true, std::string(128, '1'), &out), ZK_ERROR_FPE_INPUT_LENGTH_TOO_LONG);
    ASSERT_EQ(wide.run(true, std::string(127, '1'), &out), 0);
    EXPECT_EQ(wide.decrypt(out), std::string(127, '1'));
}

// Every allocation of creation, Init and a value may fail: the failure is
// reported, nothing leaks, and the object is destroyed cleanly.
TEST(LrfcErrors, AllocationFailuresLeakNothing) {
    auto &memory = qbr::test::countingMemory();
    Bound bound{parseDecimal("99999999")};
    bool completed = false;
    long rounds = 0;
    for (long failAt = 1; failAt < 200 && !completed; ++failAt, ++rounds) {
        memory.reset();
        {
            Lrfc lrfc(qbr::test::countingMemoryImpl);
            const long base = memory.mallocCalls.load();
            memory.failAt = base + failAt;
            std::string out;
            int status = lrfc.createBound(&bound, kTweakA, 1);
            if (status == 0)
                status = lrfc.setKey(kKey128);
            if (status == 0)
                status = lrfc.run(true, "12345678", &out);
            if (status == 0)
                status = lrfc.run(false, out, &out);
            memory.failAt = -1;
            const long calls = memory.mallocCalls.load() - base;
            if (calls < failAt) {
                // Every allocation of the sequence has been failed once.
                EXPECT_EQ(status, 0);
                EXPECT_EQ(out, "12345678");
                completed = true;
            } else {
                EXPECT_EQ(status, ZK_ERROR_MEMORY) << "failing allocation " << failAt;
            }
        }
        EXPECT_EQ(memory.live.load(), 0) << "failing allocation " << failAt;
    }
    EXPECT_GT(rounds, 3);
    EXPECT_TRUE(completed);
}

// ---------------------------------------------------------------------------
// The independent model's fixture.

TEST(LrfcVectors, AgreeWithIndependentModel) {
    std::size_t count = 0;
    for (const auto &line : readDataFile("fpe/lrfc_vectors.txt")) {
        const auto &f = line.fields;
        ASSERT_EQ(f.size(), 9u) << "line " << line.lineNumber;
        SCOPED_TRACE("line " + std::to_string(line.lineNumber));
        const auto variant = static_cast<std::uint32_t>(std::stoul(f[0]));
        const Bytes key = fromHex(f[1]);
        const Bytes tweak = f[2] == "-" ? Bytes{} : fromHex(f[2]);
        Bound bound{parseDecimal(f[3])};
        const auto bits = static_cast<std::uint32_t>(std::stoul(f[4]));
        ASSERT_EQ(bitsOf(bound.largest), bits);
        const std::size_t width = decimalOf(bound.largest).size();
        Lrfc lrfc;
        ASSERT_EQ(lrfc.createBound(&bound, tweak, variant), 0);
        if (bits < ZK_LRFC_DEFAULT_MIN_BITS) {
            ASSERT_EQ(lrfc.setMinimum(ZK_LRFC_LOWEST_MIN_BITS), 0);
        }
        ASSERT_EQ(lrfc.setKey(key), 0);
        const std::string x = decimalOf(parseDecimal(f[7]), width);
        const std::string y = decimalOf(parseDecimal(f[8]), width);
        EXPECT_EQ(lrfc.encrypt(x), y);
        EXPECT_EQ(lrfc.own()->rounds, std::stoul(f[5]));
        // K1: the object's round function is AES under the fixture's K1.
        const Bytes block = fromHex("01000000000000000000000000000001");
        Bytes work(16);
        ASSERT_EQ(LrfcRand2(lrfc.own(), block.data(), work.data()), 0);
        EXPECT_EQ(hexOf(work), hexOf(aesEcb(fromHex(f[6]), block)));
        EXPECT_EQ(lrfc.decrypt(y), x);
        ++count;
    }
    EXPECT_GT(count, 0u);
}

// ---------------------------------------------------------------------------
// Objects of one library context run in parallel, one thread each: every
// thread's results equal those of the model (nothing of a value is shared
// between objects).

TEST(LrfcThreads, ParallelObjectsAgreeWithTheModel) {
    TestContext tc;
    ZkMpIntCtx *mp = nullptr;
    ASSERT_EQ(ZkCreateMpIntCtx(tc.ctx(), ZkMpIntImplOpenSSL, nullptr, &mp), 0);
    Bound bound{parseDecimal("999999999")};
    constexpr int kThreads = 4;
    int failures[kThreads] = {};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            const std::uint32_t variant = static_cast<std::uint32_t>(t % 2);
            const Bytes &tweak = t < 2 ? kTweakA : kTweakB;
            const Model model(kKey128, variant, bound.largest, tweak);
            ZkLRFCInfo info{ZkAlgorithmImplAES, nullptr, ZkAlgorithmImplSHA256, nullptr, packingBound, &bound, mp,
                            tweak.data(), 16, variant};
            ZkAlgorithmObject *object = nullptr;
            ZkKeyObject *key = nullptr;
            Bytes keyBytes = kKey128;
            ZkItem item{keyBytes.data(), static_cast<ZkU32>(keyBytes.size())};
            if (ZkCreateAlgorithmObject(tc.ctx(), ZkAlgorithmImplLRFC, &info, &object) != 0 ||
                ZkCreateKeyObject(tc.ctx(), ZkKeyImplDefault, nullptr, &key) != 0 ||
                ZkSetKeyParam(key, ZkKeyParamAES, &item) != 0) {
                ++failures[t];
            }
            for (U128 x = static_cast<U128>(t); x < 999999999 && failures[t] == 0; x += 33333331) {
                const std::string clear = decimalOf(x, 9);
                unsigned char out[16];
                ZkU32 written = 0;
                if (ZkEncryptInit(object, key) != 0 ||
                    ZkEncryptFinal(object, nullptr, reinterpret_cast<const unsigned char *>(clear.data()), 9, out,
                                   sizeof out, &written) != 0 ||
                    parseDecimal(std::string(reinterpret_cast<char *>(out), written)) != model.encrypt(x))
                    ++failures[t];
            }
            ZkDestroyAlgorithmObject(&object);
            ZkDestroyKeyObject(&key);
        });
    }
    for (auto &thread : threads)
        thread.join();
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(failures[t], 0) << "thread " << t;
    ZkDestroyMpIntCtx(&mp);
}

} // namespace
