// fpe_numbers_packers_test.cpp - the numbers, 32-bit string and date-time
// packers: known answers from the tables under tests/data/fpe, the
// buffer-size protocol, round trips through a real cipher object (the toy FPE
// cipher, whose "encryption" adds a shift modulo the domain size) checked
// against a BIGNUM model, and the failure paths of the installs.
#include <gtest/gtest.h>

#include <openssl/bn.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "qbr-core/crypto/algorithms/packers/fpectx.h"
#include "qbr-core/crypto/algorithms/packers/numberspack.h"
#include "qbr-core/crypto/object/algobj.h"
#include "quiblumo/zk_algorithm.h"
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
#include "toys/toy_fpe_cipher.h"

namespace fpe_numbers_packers_test { // file-local names, distinct in a unity build
namespace {

using qbr::test::fromHex;
using qbr::test::randomBytes;
using qbr::test::readDataFile;
using qbr::test::TestContext;
using qbr::test::toHex;
using Bytes = std::vector<unsigned char>;

// ---------------------------------------------------------------------------
// BIGNUM helpers for the models.

struct BnFree {
    void operator()(BIGNUM *n) const { BN_free(n); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;
struct BnCtxFree {
    void operator()(BN_CTX *c) const { BN_CTX_free(c); }
};
using BnCtx = std::unique_ptr<BN_CTX, BnCtxFree>;

// BN_dec2bn allocates the number itself because n starts out null, and returns the count of
// characters it parsed, with 0 meaning failure. A leading minus is accepted, and "-0" comes out as
// plain zero, so BN_is_negative is false for it.
Bn bnDec(const std::string &text) {
    BIGNUM *n = nullptr;
    EXPECT_GT(BN_dec2bn(&n, text.c_str()), 0) << text;
    return Bn(n);
}

// Reads the bytes as an unsigned big-endian number; an empty vector gives zero.
Bn bnBytes(const Bytes &bytes) { return Bn(BN_bin2bn(bytes.data(), static_cast<int>(bytes.size()), nullptr)); }

Bn bnWord(BN_ULONG word) {
    Bn n(BN_new());
    BN_set_word(n.get(), word);
    return n;
}

Bn bnCopy(const BIGNUM *a) { return Bn(BN_dup(a)); }

// The decimal string belongs to OpenSSL's allocator, so it is copied into a std::string first and
// then released with OPENSSL_free, not with free or delete.
std::string decOf(const BIGNUM *n) {
    char *text = BN_bn2dec(n);
    std::string out = text;
    OPENSSL_free(text);
    return out;
}

// |n| in decimal.
std::string magnitudeOf(const BIGNUM *n) {
    // The sign is cleared on a copy so that the caller's number stays as it was. Models need the
    // magnitude alone because a numbers format's text holds digits only, while the sign travels in
    // the context's negative field.
    Bn copy = bnCopy(n);
    BN_set_negative(copy.get(), 0);
    return decOf(copy.get());
}

// Big-endian bytes of the magnitude, padded with zeros on the left to exactly length. BN_bn2binpad
// returns -1 when the number needs more bytes than that, which the expectation catches; the sign
// is dropped.
Bytes bytesOf(const BIGNUM *n, std::size_t length) {
    Bytes out(length);
    EXPECT_GE(BN_bn2binpad(n, out.data(), static_cast<int>(length)), 0);
    return out;
}

Bytes textBytes(const std::string &text) { return Bytes(text.begin(), text.end()); }

std::string textOf(const unsigned char *data, std::size_t length) {
    return std::string(reinterpret_cast<const char *>(data), length);
}

// A field of a table, where ~ stands for nothing.
std::string field(const std::string &text) { return text == "~" ? std::string() : text; }

// A uniformly distributed BIGNUM in [0, bound) from the test's own generator.
Bn randomBelow(std::mt19937_64 &rng, const BIGNUM *bound, BN_CTX *ctx) {
    // Eight bytes more than the bound needs are drawn before the reduction, which makes the bias
    // of the modulo negligible. The bound must not be zero, since BN_mod would fail on it.
    const Bytes bytes = randomBytes(rng, static_cast<std::size_t>(BN_num_bytes(bound)) + 8);
    Bn r = bnBytes(bytes);
    BN_mod(r.get(), r.get(), bound, ctx);
    return r;
}

// ---------------------------------------------------------------------------
// The objects under test.

// A numbers format's context over decimal bounds, its integers made in mp.
class NumbersCtx {
public:
    // The order matters: make() reads both ops_ and ctx.mpCtx, so these are set before the first
    // integer is created. The span is maximum - minimum, one less than the number of values in the
    // domain: bounds 100 and 999 give 899 for 900 values. The negative field starts at 0 through
    // the value initialisation of ctx.
    NumbersCtx(ZkMpIntCtx *mp, const std::string &minimum, const std::string &maximum, std::uint32_t width) {
        EXPECT_EQ(ZkGetMpIntOps(mp, &ops_), 0);
        ctx.mpCtx = mp;
        ctx.width = width;
        ctx.minimum = make(minimum);
        ctx.maximum = make(maximum);
        ctx.span = make("0");
        EXPECT_EQ(ops_->Subtract(ctx.maximum, ctx.minimum, ctx.span), 0);
    }
    // The integers go back through ops_ and not through ctx.mpCtx, so a test may overwrite or
    // clear ctx.mpCtx after construction and the destructor still works. The multiple-precision
    // context itself belongs to the fixture and must outlive this object.
    ~NumbersCtx() {
        ops_->DestroyMpInt(&ctx.minimum);
        ops_->DestroyMpInt(&ctx.maximum);
        ops_->DestroyMpInt(&ctx.span);
    }
    // A copy would hold the same three raw integer pointers and destroy them a second time.
    NumbersCtx(const NumbersCtx &) = delete;
    NumbersCtx &operator=(const NumbersCtx &) = delete;

    // Public because tests hand its address to the packer as packing info, and set or read
    // negative directly. The packer keeps that address, so this object has to outlive the packer's
    // use of it.
    CorxFPENumbersCtx ctx{};

private:
    ZkMpInt *make(const std::string &decimal) {
        ZkMpInt *n = nullptr;
        EXPECT_EQ(ops_->CreateMpInt(ctx.mpCtx, &n), 0);
        Bn value = bnDec(decimal);
        // One byte more than the magnitude needs: BN_num_bytes of zero is 0, so "0" becomes the
        // single byte 00 instead of an empty buffer, and 999 becomes 00 03 e7. The sign is passed
        // separately as the first argument of OctetStringToMpInt.
        Bytes bytes = bytesOf(value.get(), static_cast<std::size_t>(BN_num_bytes(value.get())) + 1);
        EXPECT_EQ(ops_->OctetStringToMpInt(BN_is_negative(value.get()), bytes.data(),
                                           static_cast<ZkU32>(bytes.size()), n),
                  0);
        return n;
    }
    const ZkMpIntOps *ops_ = nullptr;
};

// A 32-bit string packing info for radix R: the one range FFX over numbers
// uses, {0, R - 1, 0, R - 1, 0, 0, R}.
struct String32Info {
    // The range list holds a pointer to this object's own range member, so a copied String32Info
    // would still point into the one it was copied from. Leaving mp null lets a test exercise the
    // fallback to the library context.
    explicit String32Info(std::uint32_t radix, ZkMpIntCtx *mp = nullptr) {
        range = ZkFPERange{0, radix - 1, 0, radix - 1, 0, 0, radix};
        info.rangeList = ZkFPERangeList{1, ZK_FPE_RANGE_KIND_ALPHABET, 0, 0, 0, &range};
        info.mpCtx = mp;
    }
    ZkFPERange range{};
    ZkFPE32BitStringPackingInfo info{};
};

// The toy FPE cipher with a packer, and a key for its drivers.
class Cipher {
public:
    // A null packing leaves the cipher without a packer, which the install tests use to call the
    // installs by hand. A firstBufferSize of 1 drives the path where PackData first refuses the
    // buffer and is called again. Nothing is asserted here: callers check status, because the
    // allocation test expects construction to fail.
    Cipher(ZkLibCtx *ctx, ZkFPEPacking packing, void *packingInfo, std::uint32_t firstBufferSize = 1024,
           bool domainSymbolCount = false) {
        qbr::toy::ToyFPECipherInfo info;
        info.packing = packing;
        info.packingInfo = packingInfo;
        info.firstBufferSize = firstBufferSize;
        info.domainSymbolCount = domainSymbolCount;
        status = ZkCreateAlgorithmObject(ctx, qbr::toy::toyFPECipherImpl, &info, &object);
        // The key is created only after the object was, so status holds the first failure and is
        // not overwritten by a later success.
        if (status == 0)
            status = ZkCreateKeyObject(ctx, ZkKeyImplDefault, nullptr, &key);
    }
    // This also runs after a failed construction, when key, and possibly object, still has its
    // initial null.
    ~Cipher() {
        ZkDestroyAlgorithmObject(&object);
        ZkDestroyKeyObject(&key);
    }
    Cipher(const Cipher &) = delete;
    Cipher &operator=(const Cipher &) = delete;

    // Points into the cipher object, so it is valid only as long as this Cipher lives. Tests use
    // it to call PackData and UnpackData directly and to inspect what an install stored.
    CorxFPECtx *fpe() const { return qbr::fpeCtxOf(object); }
    qbr::toy::ToyFPEStats &stats() const { return *qbr::toy::toyFPEStats(object); }

    // One value through Init and Final.
    int run(bool encrypt, const Bytes &input, Bytes &output) {
        // The result can be longer than the input, as when a one-digit number encrypts to one of
        // many digits, hence the 256 spare bytes. If Init fails, output is left at this size and
        // filled with zeros.
        output.assign(input.size() + 256, 0);
        // Init is repeated for each value, so one Cipher can run any number of values in both
        // directions.
        int s = encrypt ? ZkEncryptInit(object, key) : ZkDecryptInit(object, key);
        if (s != 0)
            return s;
        ZkU32 written = 0;
        s = encrypt ? ZkEncryptFinal(object, nullptr, input.data(), static_cast<ZkU32>(input.size()), output.data(),
                                     static_cast<ZkU32>(output.size()), &written)
                    : ZkDecryptFinal(object, nullptr, input.data(), static_cast<ZkU32>(input.size()), output.data(),
                                     static_cast<ZkU32>(output.size()), &written);
        // Cuts the buffer to the bytes Final reported, or to nothing after a failure, so that
        // callers can compare whole vectors.
        output.resize(s == 0 ? written : 0);
        return s;
    }

    int status = 0;
    ZkAlgorithmObject *object = nullptr;
    ZkKeyObject *key = nullptr;
};

// What one PackData call gave.
struct Packed {
    // The initial -1 is not a status a successful call returns, so an untouched record cannot pass
    // for a success.
    int status = -1;
    Bytes value;
    Bytes domain;
    std::uint32_t valueLength = 0;
    std::uint32_t domainLength = 0;
    std::uint32_t bits = 0;
    std::uint32_t symbols = 0xA5A5A5A5; // to see whether the packer wrote it
};

// Calls the packer directly, without the cipher's retry, so that a test sees the refusal of a
// small buffer itself. Both buffers hold one byte more than the packer is told about and are
// filled with 0xEE, which makes an untouched buffer, or a write past the value, visible.
Packed pack(ZkLibCtx *ctx, CorxFPECtx *fpe, const Bytes &text, std::uint32_t bufferSize = 1024) {
    Packed p;
    p.value.assign(bufferSize + 1, 0xEE);
    p.domain.assign(bufferSize + 1, 0xEE);
    // An empty vector may return a null data pointer, so empty text is passed as the address of an
    // empty string literal. The packer then sees a valid pointer with length 0 and judges the
    // length, not the pointer.
    p.status = fpe->PackData(ctx, fpe, kFPEDirectionEncrypt, kFPETextByFlags, &p.symbols,
                             text.empty() ? reinterpret_cast<const unsigned char *>("") : text.data(),
                             static_cast<std::uint32_t>(text.size()), p.value.data(), bufferSize, &p.valueLength,
                             p.domain.data(), &p.domainLength, &p.bits);
    return p;
}

// UnpackData is not told how large the output is, so the caller must size it for the longest
// result beforehand. On success output shrinks to the reported length; on failure it keeps its
// size and contents, so a test can check that nothing was written.
int unpack(ZkLibCtx *ctx, CorxFPECtx *fpe, const Bytes &value, std::uint32_t symbols, Bytes &output) {
    std::uint32_t length = 0;
    const int status = fpe->UnpackData(ctx, fpe, kFPEDirectionDecrypt, kFPETextByFlags, value.data(),
                                       static_cast<std::uint32_t>(value.size()), symbols, output.data(), &length);
    if (status == 0)
        output.resize(length);
    return status;
}

class PackersTest : public ::testing::Test {
protected:
    // A fresh context for each test. The test's own ciphers and integers are locals, gone before
    // TearDown destroys mp, and the library context in tc is released after that.
    void SetUp() override { ASSERT_EQ(ZkCreateMpIntCtx(tc.ctx(), ZkMpIntImplOpenSSL, nullptr, &mp), 0); }
    void TearDown() override { ZkDestroyMpIntCtx(&mp); }

    ZkLibCtx *ctx() const { return tc.ctx(); }

    // The innermost status of the calling thread's record.
    ZkU32 recorded() const {
        // Zero when nothing was recorded, so comparing this with an expected error also fails if
        // the packer returned the error without recording it.
        auto statuses = tc.lastStatuses();
        return statuses.empty() ? 0 : statuses.front();
    }

    TestContext tc;
    ZkMpIntCtx *mp = nullptr;
};

// ---------------------------------------------------------------------------
// Numbers packer.

TEST_F(PackersTest, NumbersPackTable) {
    // Fields of a row: minimum, maximum, width, negative, text, status, then for a success the
    // packed value in hex, the domain in hex and the bit count. A row for a failure may stop after
    // the status.
    for (const auto &line : readDataFile("fpe/numbers_pack.txt")) {
        const auto &f = line.fields;
        ASSERT_GE(f.size(), 6u) << "line " << line.lineNumber;
        SCOPED_TRACE("line " + std::to_string(line.lineNumber));
        NumbersCtx numbers(mp, f[0], f[1], static_cast<std::uint32_t>(std::stoul(f[2])));
        // The sign of the input is read from the context and not from the text, so it has to be
        // set before the value is packed.
        numbers.ctx.negative = static_cast<std::uint32_t>(std::stoul(f[3]));
        Cipher cipher(ctx(), ZkFPEPackingNumbers, &numbers.ctx);
        ASSERT_EQ(cipher.status, 0);
        const Packed p = pack(ctx(), cipher.fpe(), textBytes(field(f[4])));
        const int want = std::stoi(f[5]);
        ASSERT_EQ(p.status, want);
        if (want != 0) {
            EXPECT_EQ(recorded(), static_cast<ZkU32>(want));
            continue;
        }
        ASSERT_EQ(f.size(), 9u);
        EXPECT_EQ(toHex(p.value.data(), p.valueLength), f[6]);
        EXPECT_EQ(toHex(p.domain.data(), p.domainLength), f[7]);
        // The domain is padded to the full width in octets, even where the number is shorter: a
        // span of 899 at width 3 is 000383. The value has no such padding.
        EXPECT_EQ(p.domainLength, numbers.ctx.width);
        EXPECT_EQ(p.bits, std::stoul(f[8]));
        EXPECT_EQ(p.symbols, 0u);
        EXPECT_EQ(p.value[p.valueLength], 0xEE) << "wrote past the value";
    }
}

TEST_F(PackersTest, NumbersUnpackTable) {
    // Fields of a row: minimum, maximum, width, packed value in hex, status, then for a success
    // the digits and the resulting negative flag.
    for (const auto &line : readDataFile("fpe/numbers_unpack.txt")) {
        const auto &f = line.fields;
        ASSERT_GE(f.size(), 5u) << "line " << line.lineNumber;
        SCOPED_TRACE("line " + std::to_string(line.lineNumber));
        const auto width = static_cast<std::uint32_t>(std::stoul(f[2]));
        NumbersCtx numbers(mp, f[0], f[1], width);
        // Seven is neither of the values 0 and 1 that an unpack leaves here, so a flag that was
        // never written would fail the comparison below.
        numbers.ctx.negative = 7; // every unpack sets it
        Cipher cipher(ctx(), ZkFPEPackingNumbers, &numbers.ctx);
        ASSERT_EQ(cipher.status, 0);
        // Only the digits of the result may be written, never the whole width.
        Bytes output(width + 8, 0xEE);
        const int want = std::stoi(f[4]);
        ASSERT_EQ(unpack(ctx(), cipher.fpe(), fromHex(f[3]), 1, output), want);
        if (want != 0) {
            EXPECT_EQ(recorded(), static_cast<ZkU32>(want));
            continue;
        }
        ASSERT_EQ(f.size(), 7u);
        EXPECT_EQ(textOf(output.data(), output.size()), f[5]);
        EXPECT_EQ(numbers.ctx.negative, std::stoul(f[6]));
    }
}

TEST_F(PackersTest, NumbersOutputKeepsItsLengthWithinTheCallersBuffer) {
    // A short result is written at the front and nothing beyond it changes.
    NumbersCtx numbers(mp, "0", "99999", 5);
    Cipher cipher(ctx(), ZkFPEPackingNumbers, &numbers.ctx);
    ASSERT_EQ(cipher.status, 0);
    Bytes output(8, 0xEE);
    std::uint32_t length = 0;
    // The offset 0x2A is 42 above a minimum of 0, so the text is "42", octets 34 32, without
    // leading zeros up to the width of 5. The remaining six bytes must still hold 0xEE.
    const Bytes value{0x2A};
    ASSERT_EQ(cipher.fpe()->UnpackData(ctx(), cipher.fpe(), kFPEDirectionEncrypt, kFPETextByFlags, value.data(), 1,
                                       5, output.data(), &length),
              0);
    EXPECT_EQ(length, 2u);
    EXPECT_EQ(toHex(output), "3432eeeeeeeeeeee");
}

TEST_F(PackersTest, NumbersBufferProtocol) {
    NumbersCtx numbers(mp, "100", "999", 3);
    Cipher cipher(ctx(), ZkFPEPackingNumbers, &numbers.ctx);
    ASSERT_EQ(cipher.status, 0);
    // A buffer of width - 1 bytes: 22 with the width as the domain length,
    // nothing written.
    Packed small = pack(ctx(), cipher.fpe(), textBytes("250"), 2);
    // Both lengths come back as the domain's length of 3, although the value 250 - 100 = 150 would
    // fit in one octet. The refusal therefore names a size that is enough for either buffer.
    EXPECT_EQ(small.status, ZK_ERROR_BUFFER_TOO_SMALL);
    EXPECT_EQ(small.domainLength, 3u);
    EXPECT_EQ(small.valueLength, 3u);
    EXPECT_EQ(small.value[0], 0xEE);
    EXPECT_EQ(small.domain[0], 0xEE);
    Packed fits = pack(ctx(), cipher.fpe(), textBytes("250"), small.domainLength);
    EXPECT_EQ(fits.status, 0);
    // 250 - 100 = 150 = 0x96 in one octet, and the span 999 - 100 = 899 = 0x383 in the three
    // octets of the width.
    EXPECT_EQ(toHex(fits.value.data(), fits.valueLength), "96");
    EXPECT_EQ(toHex(fits.domain.data(), fits.domainLength), "000383");

    // The cipher asks once with a one-byte buffer, then with the length the
    // packer named.
    Cipher asking(ctx(), ZkFPEPackingNumbers, &numbers.ctx, 1);
    ASSERT_EQ(asking.status, 0);
    Bytes out;
    ASSERT_EQ(asking.run(true, textBytes("250"), out), 0);
    // No shift has been set on this cipher, so the number comes back unchanged and the test can
    // concentrate on the two PackData calls, one of them refused.
    EXPECT_EQ(textOf(out.data(), out.size()), "250");
    EXPECT_EQ(asking.stats().packCalls, 2);
    EXPECT_EQ(asking.stats().tooSmall, 1);
}

TEST_F(PackersTest, NumbersRoundTripAgainstModel) {
    // A fixed seed makes the rounds repeat exactly, so a failing round number from SCOPED_TRACE
    // can be reproduced.
    std::mt19937_64 rng(0x5EED1124);
    BnCtx bn(BN_CTX_new());
    // The text may have leading zeros or be "-0"; bnDec normalises both, and the bounds are
    // printed again with decOf before they are used.
    auto randomNumber = [&rng](int maxDigits) {
        std::string text = (rng() & 1) ? "-" : "";
        const int digits = 1 + static_cast<int>(rng() % static_cast<unsigned>(maxDigits));
        for (int i = 0; i < digits; ++i)
            text += static_cast<char>('0' + rng() % 10);
        return text;
    };
    for (int round = 0; round < 150; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // The first 50 rounds keep to at most four digits, where small domains make wrap-around
        // frequent; later ones go up to 38 digits.
        Bn a = bnDec(randomNumber(round < 50 ? 4 : 38));
        Bn b = bnDec(randomNumber(round < 50 ? 4 : 38));
        // Equal bounds are moved apart by one and then sorted, so minimum < maximum holds in each
        // round. BN_add_word respects the sign: -5 becomes -4.
        if (BN_cmp(a.get(), b.get()) == 0)
            BN_add_word(b.get(), 1);
        if (BN_cmp(a.get(), b.get()) > 0)
            std::swap(a, b);
        // The width must hold the longer of the two bounds without its sign: for -500 and 20 that
        // is 3. Up to two extra digits are added to vary the padding of the domain.
        const std::size_t digits = std::max(magnitudeOf(a.get()).size(), magnitudeOf(b.get()).size());
        const auto width = static_cast<std::uint32_t>(digits + rng() % 3);
        NumbersCtx numbers(mp, decOf(a.get()), decOf(b.get()), width);
        // Even rounds start with a one-byte buffer and so cover the second PackData call whenever
        // the width exceeds 1; odd rounds fit at once.
        Cipher cipher(ctx(), ZkFPEPackingNumbers, &numbers.ctx, round % 2 == 0 ? 1 : 1024);
        ASSERT_EQ(cipher.status, 0);
        const auto shift = static_cast<std::uint32_t>(rng());
        qbr::toy::toyFPESetShift(cipher.object, shift);

        // x in [min, max]; the model: y = (x - min + shift) mod (span + 1) + min.
        Bn size(BN_new());
        BN_sub(size.get(), b.get(), a.get());
        BN_add_word(size.get(), 1);
        // A random offset in [0, size) plus the minimum gives an x that can reach both bounds.
        Bn x = randomBelow(rng, size.get(), bn.get());
        BN_add(x.get(), x.get(), a.get());
        Bn y = bnCopy(x.get());
        // The minimum is taken off before the modulo because BN_mod keeps the sign of a negative
        // dividend. With bounds -500 and 500, x = -3 and shift 600: 497 + 600 = 1097, mod 1001 is
        // 96, and 96 - 500 = -404, so the text is "404" with negative set to 1.
        BN_sub(y.get(), y.get(), a.get());
        BN_add_word(y.get(), shift);
        BN_mod(y.get(), y.get(), size.get(), bn.get());
        BN_add(y.get(), y.get(), a.get());

        // Passing 2 shows that a nonzero flag, not just 1, is read as a minus sign; the output is
        // expected to be exactly 0 or 1.
        numbers.ctx.negative = BN_is_negative(x.get()) ? 2 : 0;
        Bytes out;
        ASSERT_EQ(cipher.run(true, textBytes(magnitudeOf(x.get())), out), 0);
        EXPECT_EQ(textOf(out.data(), out.size()), magnitudeOf(y.get()));
        EXPECT_EQ(numbers.ctx.negative, BN_is_negative(y.get()) ? 1u : 0u);

        Bytes back;
        // The flag is deliberately not reset between the two runs: encryption left the sign of y
        // in it, and decryption needs that sign together with the digits in out.
        ASSERT_EQ(cipher.run(false, out, back), 0);
        EXPECT_EQ(textOf(back.data(), back.size()), magnitudeOf(x.get()));
        EXPECT_EQ(numbers.ctx.negative, BN_is_negative(x.get()) ? 1u : 0u);
    }
}

// A numbers format brings no range list of its own, so the install provides one: characters 48 to
// 57, which are '0' to '9', mapped to indexes 0 to 9 in radix 10.
TEST_F(PackersTest, NumbersInstallsDigitsAlphabet) {
    NumbersCtx numbers(mp, "0", "9999", 4);
    Cipher cipher(ctx(), ZkFPEPackingNumbers, &numbers.ctx);
    ASSERT_EQ(cipher.status, 0);
    ZkFPERangeList *list = nullptr;
    ASSERT_EQ(ZkGetAlgorithmParam(cipher.object, ZkAlgorithmParamFPERangeList, reinterpret_cast<void **>(&list)), 0);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->inputRangeCount, 1u);
    EXPECT_EQ(list->rangeKind, ZK_FPE_RANGE_KIND_ALPHABET);
    EXPECT_EQ(list->finalRangeCount + list->otherRangeCount + list->rangeFlags, 0u);
    const ZkFPERange &r = list->ranges[0];
    EXPECT_EQ((std::vector<ZkU32>{r.firstChar, r.lastChar, r.firstIndex, r.lastIndex, r.offset, r.zeroChar, r.radix}),
              (std::vector<ZkU32>{48, 57, 0, 9, 48, 48, 10}));
    EXPECT_EQ(cipher.fpe()->packedUnit, 1u);
    EXPECT_EQ(cipher.fpe()->packerCtx, &numbers.ctx);
    EXPECT_EQ(cipher.fpe()->packerCtxDestroy, nullptr); // borrowed from the format
    EXPECT_EQ(cipher.fpe()->mpCtx, mp);
}

TEST_F(PackersTest, NumbersInstallFailures) {
    NumbersCtx numbers(mp, "0", "99", 2);
    // The cipher is created without a packer, so the installs below are direct calls and
    // fpe->PackData stays null until one succeeds.
    Cipher cipher(ctx(), nullptr, nullptr);
    ASSERT_EQ(cipher.status, 0);
    CorxFPECtx *fpe = cipher.fpe();
    ZkFPEPackingInfo info{&numbers.ctx, fpe};

    // Each case changes one argument of an otherwise valid call, so the status can be traced to
    // that argument: the selector, the object, the kind of object, the info, then the numbers
    // context.
    EXPECT_EQ(ZkFPEPackingNumbers(cipher.object, &info, ZK_SEL_PACKING_SCHEME + 1), ZK_ERROR_INVALID_TYPE);
    EXPECT_EQ(ZkFPEPackingNumbers(nullptr, &info, ZK_SEL_PACKING_SCHEME), ZK_ERROR_NULL_ARG);
    // A key object passed where an algorithm object belongs has to be recognised at run time,
    // since the cast hides the mismatch from the compiler.
    EXPECT_EQ(ZkFPEPackingNumbers(reinterpret_cast<ZkAlgorithmObject *>(cipher.key), &info, ZK_SEL_PACKING_SCHEME),
              ZK_ERROR_INVALID_ALG_OBJ);
    EXPECT_EQ(ZkFPEPackingNumbers(cipher.object, nullptr, ZK_SEL_PACKING_SCHEME), ZK_ERROR_NULL_ARG);
    ZkFPEPackingInfo noNumbers{nullptr, fpe};
    EXPECT_EQ(ZkFPEPackingNumbers(cipher.object, &noNumbers, ZK_SEL_PACKING_SCHEME), ZK_ERROR_INVALID_ASSOCIATED_INFO);
    EXPECT_EQ(recorded(), static_cast<ZkU32>(ZK_ERROR_INVALID_ASSOCIATED_INFO));

    // A multiple-precision context of another kind.
    numbers.ctx.mpCtx = reinterpret_cast<ZkMpIntCtx *>(cipher.key);
    EXPECT_EQ(ZkFPEPackingNumbers(cipher.object, &info, ZK_SEL_PACKING_SCHEME), ZK_ERROR_INVALID_ASSOCIATED_INFO);
    // None in the numbers context and none in the library context.
    numbers.ctx.mpCtx = nullptr;
    // The same call succeeds below once the library context has a default, so it is the absence of
    // both contexts that is refused here.
    EXPECT_EQ(ZkFPEPackingNumbers(cipher.object, &info, ZK_SEL_PACKING_SCHEME), ZK_ERROR_INVALID_ASSOCIATED_INFO);
    EXPECT_EQ(fpe->PackData, nullptr) << "a refused install installs nothing";

    // With the library context's default the install goes through.
    ASSERT_EQ(ZkSetLibCtxParam(ctx(), ZkLibCtxParamMpCtx, mp), 0);
    EXPECT_EQ(ZkFPEPackingNumbers(cipher.object, &info, ZK_SEL_PACKING_SCHEME), 0);
    EXPECT_EQ(fpe->mpCtx, mp);
    EXPECT_EQ(fpe->PackData, CorxNumbersPackData);
    numbers.ctx.mpCtx = mp;

    // A refused install leaves the earlier packer in place.
    EXPECT_EQ(ZkFPEPackingNumbers(cipher.object, &noNumbers, ZK_SEL_PACKING_SCHEME), ZK_ERROR_INVALID_ASSOCIATED_INFO);
    EXPECT_EQ(fpe->PackData, CorxNumbersPackData);
    EXPECT_EQ(fpe->packerCtx, &numbers.ctx);
    // The default is cleared before TearDown destroys mp; otherwise the library context would keep
    // a pointer to a destroyed object.
    EXPECT_EQ(ZkSetLibCtxParam(ctx(), ZkLibCtxParamMpCtx, nullptr), 0);
}

// The packer context is looked up at each call, not just at install, so clearing the pointer makes
// both operations fail and restoring it makes them work again without another install.
TEST_F(PackersTest, NumbersOperationsNeedTheirContext) {
    NumbersCtx numbers(mp, "0", "99", 2);
    Cipher cipher(ctx(), ZkFPEPackingNumbers, &numbers.ctx);
    ASSERT_EQ(cipher.status, 0);
    CorxFPECtx *fpe = cipher.fpe();
    fpe->packerCtx = nullptr;
    EXPECT_EQ(pack(ctx(), fpe, textBytes("5")).status, ZK_ERROR_INVALID_FPE_OBJ);
    Bytes output(4);
    EXPECT_EQ(unpack(ctx(), fpe, Bytes{5}, 1, output), ZK_ERROR_INVALID_FPE_OBJ);
    fpe->packerCtx = &numbers.ctx;
    EXPECT_EQ(pack(ctx(), fpe, textBytes("5")).status, 0);
    // Valid input and buffer, but null for the symbol count, the lengths, the domain and the bit
    // count. These are required outputs, and their absence is reported as a null argument.
    EXPECT_EQ(fpe->PackData(ctx(), fpe, kFPEDirectionEncrypt, kFPETextByFlags, nullptr,
                            reinterpret_cast<const unsigned char *>("5"), 1, output.data(), 4, nullptr, nullptr,
                            nullptr, nullptr),
              ZK_ERROR_NULL_ARG);
}

// ---------------------------------------------------------------------------
// 32-bit string packer.

TEST_F(PackersTest, String32PackTable) {
    // Fields of a row: radix, the units in hex with four octets each, status, then for a success
    // the value, the domain and the bit count.
    for (const auto &line : readDataFile("fpe/numbers_string32_pack.txt")) {
        const auto &f = line.fields;
        ASSERT_GE(f.size(), 3u) << "line " << line.lineNumber;
        SCOPED_TRACE("line " + std::to_string(line.lineNumber));
        String32Info info(static_cast<std::uint32_t>(std::stoul(f[0])), mp);
        Cipher cipher(ctx(), ZkFPEPacking32BitString, &info.info);
        ASSERT_EQ(cipher.status, 0);
        const Packed p = pack(ctx(), cipher.fpe(), fromHex(field(f[1])));
        const int want = std::stoi(f[2]);
        ASSERT_EQ(p.status, want);
        if (want != 0) {
            EXPECT_EQ(recorded(), static_cast<ZkU32>(want));
            continue;
        }
        ASSERT_EQ(f.size(), 6u);
        EXPECT_EQ(toHex(p.value.data(), p.valueLength), f[3]);
        EXPECT_EQ(toHex(p.domain.data(), p.domainLength), f[4]);
        EXPECT_EQ(p.bits, std::stoul(f[5]));
        EXPECT_EQ(p.symbols, 0xA5A5A5A5u) << "the output symbol count is not the 32-bit packer's to write";
    }
}

TEST_F(PackersTest, String32UnpackTable) {
    // Fields of a row: radix, unit count, packed value in hex, status, then for a success the
    // units in hex.
    for (const auto &line : readDataFile("fpe/numbers_string32_unpack.txt")) {
        const auto &f = line.fields;
        ASSERT_GE(f.size(), 4u) << "line " << line.lineNumber;
        SCOPED_TRACE("line " + std::to_string(line.lineNumber));
        String32Info info(static_cast<std::uint32_t>(std::stoul(f[0])), mp);
        Cipher cipher(ctx(), ZkFPEPacking32BitString, &info.info);
        ASSERT_EQ(cipher.status, 0);
        // The packed value does not tell how many leading zero units the text had, so the count
        // must be supplied. It is passed as the symbol count, and the result then has four octets
        // for each unit.
        const auto k = static_cast<std::uint32_t>(std::stoul(f[1]));
        const int want = std::stoi(f[3]);
        // Refused counts must be refused before anything is written.
        Bytes output(k < 4096 ? 4 * k + 8 : 8, 0xEE);
        const std::size_t size = output.size();
        ASSERT_EQ(unpack(ctx(), cipher.fpe(), fromHex(f[2]), k, output), want);
        if (want != 0) {
            EXPECT_EQ(recorded(), static_cast<ZkU32>(want));
            // Only this status is checked against the fill pattern: the count was refused up
            // front, so the buffer must still be entirely 0xEE.
            if (want == ZK_ERROR_INVALID_INPUT) {
                EXPECT_EQ(output, Bytes(size, 0xEE));
            }
            continue;
        }
        ASSERT_EQ(f.size(), 5u);
        EXPECT_EQ(toHex(output), f[4]);
    }
}

TEST_F(PackersTest, String32ReadsTheCurrentRadix) {
    String32Info info(100, mp);
    Cipher cipher(ctx(), ZkFPEPacking32BitString, &info.info);
    ASSERT_EQ(cipher.status, 0);
    EXPECT_EQ(cipher.fpe()->packedUnit, 4u);
    // The cipher took a copy: the caller's range may change or go.
    info.range.radix = 7;
    const Bytes units = fromHex("0000000100000009");
    // With the copied radix 100 the units 1 and 9 give 109 = 0x6d. Had the packer followed the
    // caller's pointer, the radix would be 7 and the result 16.
    Packed p = pack(ctx(), cipher.fpe(), units);
    ASSERT_EQ(p.status, 0);
    EXPECT_EQ(toHex(p.value.data(), p.valueLength), "6d"); // 1 x 100 + 9

    // A range list set later changes the radix of the next value.
    ZkFPERange ten{0, 9, 0, 9, 0, 0, 10};
    ZkFPERangeList list{1, ZK_FPE_RANGE_KIND_ALPHABET, 0, 0, 0, &ten};
    ASSERT_EQ(ZkSetAlgorithmParam(cipher.object, ZkAlgorithmParamFPERangeList, &list), 0);
    p = pack(ctx(), cipher.fpe(), units);
    ASSERT_EQ(p.status, 0);
    EXPECT_EQ(toHex(p.value.data(), p.valueLength), "13"); // 1 x 10 + 9
    // Two units in radix 10 have the largest value 10^2 - 1 = 99 = 0x63, so the domain follows the
    // new radix as well as the value does.
    EXPECT_EQ(toHex(p.domain.data(), p.domainLength), "63");

    // The packed unit must stay 4.
    cipher.fpe()->packedUnit = 1;
    EXPECT_EQ(pack(ctx(), cipher.fpe(), units).status, ZK_ERROR_INVALID_INPUT);
}

TEST_F(PackersTest, String32BufferProtocol) {
    String32Info info(65535, mp);
    Cipher cipher(ctx(), ZkFPEPacking32BitString, &info.info);
    ASSERT_EQ(cipher.status, 0);
    const Bytes units = fromHex("0000fffe0000000100000002"); // domain 65535^3 - 1: 6 octets
    // Five bytes are one short of the domain. Both reported lengths are the domain's 6 and the
    // buffer is untouched; the next call with exactly 6 bytes succeeds.
    Packed small = pack(ctx(), cipher.fpe(), units, 5);
    EXPECT_EQ(small.status, ZK_ERROR_BUFFER_TOO_SMALL);
    EXPECT_EQ(small.valueLength, 6u);
    EXPECT_EQ(small.domainLength, 6u);
    EXPECT_EQ(small.value[0], 0xEE);
    Packed fits = pack(ctx(), cipher.fpe(), units, 6);
    ASSERT_EQ(fits.status, 0);
    EXPECT_EQ(toHex(fits.domain.data(), fits.domainLength), "fffd0002fffe");

    Cipher asking(ctx(), ZkFPEPacking32BitString, &info.info, 1, true);
    ASSERT_EQ(asking.status, 0);
    Bytes out;
    ASSERT_EQ(asking.run(true, units, out), 0);
    EXPECT_EQ(out, units);
    EXPECT_EQ(asking.stats().tooSmall, 1);
    EXPECT_EQ(asking.stats().packCalls, 2);
}

TEST_F(PackersTest, String32RoundTripAgainstModel) {
    std::mt19937_64 rng(0x5EED3232);
    BnCtx bn(BN_CTX_new());
    for (int round = 0; round < 150; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::uint32_t radix = 0;
        // The three cases cover radixes 2 to 16, 17 to 256 and 257 to 65536, so the upper end of
        // each band is reachable, including the powers of two 16, 256 and 65536.
        switch (round % 3) {
        case 0: radix = 2 + static_cast<std::uint32_t>(rng() % 15); break;
        case 1: radix = 17 + static_cast<std::uint32_t>(rng() % 240); break;
        default: radix = 257 + static_cast<std::uint32_t>(rng() % (65536 - 256)); break;
        }
        const auto k = 1 + static_cast<std::uint32_t>(rng() % 40);
        String32Info info(radix, mp);
        Cipher cipher(ctx(), ZkFPEPacking32BitString, &info.info, round % 2 == 0 ? 1 : 1024, true);
        ASSERT_EQ(cipher.status, 0);
        const auto shift = static_cast<std::uint32_t>(rng());
        qbr::toy::toyFPESetShift(cipher.object, shift);

        Bytes units(4 * k);
        Bn x = bnWord(0);
        // Builds the same number twice: as big-endian 32-bit units for the packer, and by Horner's
        // rule for the model, the first unit being the most significant. In radix 100 the units 1
        // and 9 give 1 x 100 + 9 = 109.
        for (std::uint32_t i = 0; i < k; ++i) {
            const auto unit = static_cast<std::uint32_t>(rng() % radix);
            units[4 * i] = static_cast<unsigned char>(unit >> 24);
            units[4 * i + 1] = static_cast<unsigned char>(unit >> 16);
            units[4 * i + 2] = static_cast<unsigned char>(unit >> 8);
            units[4 * i + 3] = static_cast<unsigned char>(unit);
            BN_mul_word(x.get(), radix);
            BN_add_word(x.get(), unit);
        }
        // The model: y = (x + shift) mod R^k, written as k units.
        Bn size(BN_new());
        Bn r = bnWord(radix);
        Bn e = bnWord(k);
        // The domain size is R^k, one more than the domain the packer reports.
        BN_exp(size.get(), r.get(), e.get(), bn.get());
        Bn y = bnCopy(x.get());
        BN_add_word(y.get(), shift);
        BN_mod(y.get(), y.get(), size.get(), bn.get());
        Bytes expected(4 * k);
        // BN_div_word divides y in place and returns the remainder, which is the lowest unit, so
        // the array is filled from the end: 109 in radix 100 yields 9 for the last unit and then
        // 1. Running all k steps also writes the leading zero units, since the length has to stay
        // the same.
        for (std::uint32_t i = k; i > 0; --i) {
            const BN_ULONG unit = BN_div_word(y.get(), radix);
            for (int j = 0; j < 4; ++j)
                expected[4 * (i - 1) + j] = static_cast<unsigned char>(unit >> (24 - 8 * j));
        }

        Bytes out;
        ASSERT_EQ(cipher.run(true, units, out), 0);
        EXPECT_EQ(toHex(out), toHex(expected));
        Bytes back;
        ASSERT_EQ(cipher.run(false, out, back), 0);
        EXPECT_EQ(toHex(back), toHex(units));
    }
}

TEST_F(PackersTest, String32InstallFailures) {
    Cipher cipher(ctx(), nullptr, nullptr);
    ASSERT_EQ(cipher.status, 0);
    CorxFPECtx *fpe = cipher.fpe();
    String32Info good(100, mp);
    ZkFPEPackingInfo info{&good.info, fpe};
    // The selector is one below the right one here and one above it in the numbers test, so
    // between them both neighbours are seen to be refused.
    EXPECT_EQ(ZkFPEPacking32BitString(cipher.object, &info, ZK_SEL_PACKING_SCHEME - 1), ZK_ERROR_INVALID_TYPE);
    EXPECT_EQ(ZkFPEPacking32BitString(nullptr, &info, ZK_SEL_PACKING_SCHEME), ZK_ERROR_NULL_ARG);
    EXPECT_EQ(ZkFPEPacking32BitString(cipher.object, nullptr, ZK_SEL_PACKING_SCHEME), ZK_ERROR_NULL_ARG);
    ZkFPEPackingInfo none{nullptr, fpe};
    EXPECT_EQ(ZkFPEPacking32BitString(cipher.object, &none, ZK_SEL_PACKING_SCHEME), ZK_ERROR_INVALID_ASSOCIATED_INFO);

    // Range lists the range-list parameter would refuse.
    struct BadList {
        ZkFPERangeList list;
        const char *why;
    };
    // Three entries, because the lists with three groups count one range in each and all of them
    // have to exist behind the pointer. Every entry is valid, so a refusal comes from the counts,
    // kind, flags or pointer.
    ZkFPERange ranges[3] = {good.range, good.range, good.range};
    const BadList bad[] = {
        {{0, 1, 0, 0, 0, ranges}, "no group A"},
        {{1, 3, 0, 0, 0, ranges}, "range kind 3"},
        {{1, 1, 0, 0, 0, nullptr}, "no ranges"},
        {{1, 1, 1, 0, 0, ranges}, "group B without group C"},
        {{1, 1, 0, 0, 0x10, ranges}, "group flags without groups"},
        {{1, 1, 1, 1, 0x13, ranges}, "group C flag 3"},
        {{1, 1, 1, 1, 0x31, ranges}, "group flags 0x30"},
        {{1, 1, 0, 1, 0x11, ranges}, "group C without group B"},
    };
    for (const auto &b : bad) {
        // A fresh, otherwise valid packing info for each entry, with only the range list replaced,
        // ties the refusal to that list.
        String32Info packing(100, mp);
        packing.info.rangeList = b.list;
        ZkFPEPackingInfo pi{&packing.info, fpe};
        EXPECT_EQ(ZkFPEPacking32BitString(cipher.object, &pi, ZK_SEL_PACKING_SCHEME), ZK_ERROR_INVALID_ASSOCIATED_INFO)
            << b.why;
    }
    String32Info grouped(100, mp);
    // The accepted counterpart to the bad lists: all three groups present, with flags 0x21 where
    // 0x13 and 0x31 were refused. It shows that grouped lists as such are allowed.
    grouped.info.rangeList = ZkFPERangeList{1, 1, 1, 1, 0x21, ranges};
    ZkFPEPackingInfo groupedInfo{&grouped.info, fpe};
    EXPECT_EQ(ZkFPEPacking32BitString(cipher.object, &groupedInfo, ZK_SEL_PACKING_SCHEME), 0);
    EXPECT_EQ(fpe->rangeList.finalRangeCount + fpe->rangeList.otherRangeCount, 2u);

    // No multiple-precision context anywhere.
    String32Info noMp(100);
    ZkFPEPackingInfo noMpInfo{&noMp.info, fpe};
    // The grouped install above succeeded and set PackData, so it is cleared by hand; only then
    // does a null pointer after the next call prove that a refused install stores nothing.
    fpe->PackData = nullptr;
    EXPECT_EQ(ZkFPEPacking32BitString(cipher.object, &noMpInfo, ZK_SEL_PACKING_SCHEME),
              ZK_ERROR_INVALID_ASSOCIATED_INFO);
    EXPECT_EQ(fpe->PackData, nullptr);
    ASSERT_EQ(ZkSetLibCtxParam(ctx(), ZkLibCtxParamMpCtx, mp), 0);
    EXPECT_EQ(ZkFPEPacking32BitString(cipher.object, &noMpInfo, ZK_SEL_PACKING_SCHEME), 0);
    EXPECT_EQ(fpe->mpCtx, mp);
    // Takes mp out of the library context again before TearDown destroys it.
    EXPECT_EQ(ZkSetLibCtxParam(ctx(), ZkLibCtxParamMpCtx, nullptr), 0);
}

// ---------------------------------------------------------------------------
// Date-time packer.

Bytes dateRecord(std::uint64_t largest, std::uint64_t value, std::size_t length = kFPEDateRecordLength) {
    Bytes record(length);
    for (std::size_t i = 0; i < length; ++i)
        record[i] = static_cast<unsigned char>(7 * i + 1);
    if (length >= kFPEDateRecordLength) {
        std::memcpy(record.data() + kFPEDateRecordLargestOffset, &largest, 8);
        std::memcpy(record.data() + kFPEDateRecordValueOffset, &value, 8);
    }
    return record;
}

TEST_F(PackersTest, DateTimePackTable) {
    // One cipher serves the whole table, so a row that fails is followed by others on the same
    // object and must not disturb them.
    Cipher cipher(ctx(), ZkFPEPackingDateTime, nullptr);
    ASSERT_EQ(cipher.status, 0);
    // Fields of a row: largest value, value, record length, status, then for a success the value
    // in hex, the domain in hex and the bit count.
    for (const auto &line : readDataFile("fpe/numbers_datetime_pack.txt")) {
        const auto &f = line.fields;
        ASSERT_GE(f.size(), 4u) << "line " << line.lineNumber;
        SCOPED_TRACE("line " + std::to_string(line.lineNumber));
        const Bytes record = dateRecord(std::stoull(f[0]), std::stoull(f[1]), std::stoul(f[2]));
        const Packed p = pack(ctx(), cipher.fpe(), record);
        const int want = std::stoi(f[3]);
        ASSERT_EQ(p.status, want);
        if (want != 0) {
            EXPECT_EQ(recorded(), static_cast<ZkU32>(want));
            continue;
        }
        ASSERT_EQ(f.size(), 7u);
        EXPECT_EQ(toHex(p.value.data(), p.valueLength), f[4]);
        EXPECT_EQ(toHex(p.domain.data(), p.domainLength), f[5]);
        EXPECT_EQ(p.bits, std::stoul(f[6]));
        EXPECT_EQ(p.symbols, 0u);
    }
}

TEST_F(PackersTest, DateTimeUnpackTable) {
    Cipher cipher(ctx(), ZkFPEPackingDateTime, nullptr);
    ASSERT_EQ(cipher.status, 0);
    // The largest value is 2^64 - 1, so the record itself sets no tighter limit on the values the
    // table unpacks. The 12345 is there to be replaced.
    const Bytes record = dateRecord(~std::uint64_t{0}, 12345);
    for (const auto &line : readDataFile("fpe/numbers_datetime_unpack.txt")) {
        const auto &f = line.fields;
        ASSERT_EQ(f.size(), 2u) << "line " << line.lineNumber;
        SCOPED_TRACE("line " + std::to_string(line.lineNumber));
        // A record is packed again before each row, so the outcome does not depend on what an
        // earlier unpack, successful or not, left in the packer.
        ASSERT_EQ(pack(ctx(), cipher.fpe(), record).status, 0);
        const Bytes value = fromHex(field(f[0]));
        Bytes output(kFPEDateRecordLength + 8, 0xEE);
        std::uint32_t length = 0;
        const int want = std::stoi(f[1]);
        // Called directly and not through unpack(), so that an empty value can be passed as a null
        // pointer with length 0 and the output keeps its guard bytes for the check below.
        ASSERT_EQ(cipher.fpe()->UnpackData(ctx(), cipher.fpe(), kFPEDirectionDecrypt, kFPETextByFlags,
                                           value.empty() ? nullptr : value.data(),
                                           static_cast<std::uint32_t>(value.size()), 3, output.data(), &length),
                  want);
        if (want != 0) {
            EXPECT_EQ(recorded(), static_cast<ZkU32>(want));
            continue;
        }
        ASSERT_EQ(length, kFPEDateRecordLength);
        std::uint64_t expected = 0;
        // The packed value is big-endian; this turns it into a host integer, as 01 02 becomes 258,
        // and an empty value into 0.
        for (unsigned char b : value)
            expected = (expected << 8) | b;
        Bytes want56 = record;
        // Apart from the value field, the result must equal the record given to the earlier
        // PackData. Those bytes are not part of the packed value, so the packer has to have kept
        // them.
        std::memcpy(want56.data() + kFPEDateRecordValueOffset, &expected, 8);
        EXPECT_EQ(toHex(output.data(), length), toHex(want56));
        EXPECT_EQ(output[kFPEDateRecordLength], 0xEE);
    }
}

// Unpacking rebuilds a whole record around the new value, so it needs the record remembered by a
// successful PackData. The test goes through the states in order: none yet, one present, and one
// lost again.
TEST_F(PackersTest, DateTimeUnpackNeedsAPackedRecord) {
    Cipher cipher(ctx(), ZkFPEPackingDateTime, nullptr);
    ASSERT_EQ(cipher.status, 0);
    Bytes output(kFPEDateRecordLength);
    EXPECT_EQ(unpack(ctx(), cipher.fpe(), Bytes{1}, 1, output), ZK_ERROR_INVALID_CALL_ORDER);
    ASSERT_EQ(pack(ctx(), cipher.fpe(), dateRecord(999, 3)).status, 0);
    output.assign(kFPEDateRecordLength, 0);
    EXPECT_EQ(unpack(ctx(), cipher.fpe(), Bytes{1}, 1, output), 0);
    // A PackData that fails gives the earlier record up.
    EXPECT_EQ(pack(ctx(), cipher.fpe(), dateRecord(999, 1000)).status, ZK_ERROR_INVALID_INPUT_LENGTH);
    output.assign(kFPEDateRecordLength, 0);
    EXPECT_EQ(unpack(ctx(), cipher.fpe(), Bytes{1}, 1, output), ZK_ERROR_INVALID_CALL_ORDER);
}

TEST_F(PackersTest, DateTimeBufferProtocol) {
    Cipher cipher(ctx(), ZkFPEPackingDateTime, nullptr);
    ASSERT_EQ(cipher.status, 0);
    const Bytes record = dateRecord(0x123456789A, 0x42);
    Packed small = pack(ctx(), cipher.fpe(), record, 4);
    EXPECT_EQ(small.status, ZK_ERROR_BUFFER_TOO_SMALL);
    // The largest value 0x123456789A takes five octets, and both lengths report that although 0x42
    // needs only one. With five bytes the call succeeds and the value comes out in its own short
    // length.
    EXPECT_EQ(small.domainLength, 5u);
    EXPECT_EQ(small.valueLength, 5u);
    Packed fits = pack(ctx(), cipher.fpe(), record, 5);
    ASSERT_EQ(fits.status, 0);
    EXPECT_EQ(toHex(fits.value.data(), fits.valueLength), "42");
    EXPECT_EQ(toHex(fits.domain.data(), fits.domainLength), "123456789a");

    Cipher asking(ctx(), ZkFPEPackingDateTime, nullptr, 1);
    ASSERT_EQ(asking.status, 0);
    Bytes out;
    ASSERT_EQ(asking.run(true, record, out), 0);
    // With no shift set, the record must come back byte for byte, the fields outside the value
    // included.
    EXPECT_EQ(out, record);
    EXPECT_EQ(asking.stats().tooSmall, 1);
    EXPECT_EQ(asking.stats().packCalls, 2);
}

TEST_F(PackersTest, DateTimeRoundTripAgainstModel) {
    std::mt19937_64 rng(0x5EEDDA7E);
    Cipher cipher(ctx(), ZkFPEPackingDateTime, nullptr);
    ASSERT_EQ(cipher.status, 0);
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // Choosing the bit length first spreads the domains over all sizes from 1 to 64 bits,
        // where a plain 64-bit draw would almost always be large. The length is at least 1, so the
        // shift below is at most 63; shifting by 64 would be undefined.
        const unsigned bits = 1 + static_cast<unsigned>(rng() % 64);
        std::uint64_t largest = rng() >> (64 - bits);
        // Zero would make the modulo in the next statement divide by zero, so it is raised to 1.
        if (largest == 0)
            largest = 1;
        // The domain includes the largest value, but rng() % largest stops one below it; every
        // tenth round therefore takes the top value itself.
        const std::uint64_t value = round % 10 == 0 ? largest : rng() % largest;
        const auto shift = static_cast<std::uint32_t>(rng());
        qbr::toy::toyFPESetShift(cipher.object, shift);
        Bytes record = randomBytes(rng, kFPEDateRecordLength);
        std::memcpy(record.data() + kFPEDateRecordLargestOffset, &largest, 8);
        std::memcpy(record.data() + kFPEDateRecordValueOffset, &value, 8);

        // The model: the value becomes (value + shift) mod (largest + 1); the
        // other 48 bytes stay.
        const unsigned __int128 size = static_cast<unsigned __int128>(largest) + 1;
        const auto y = static_cast<std::uint64_t>((static_cast<unsigned __int128>(value) + shift) % size);
        Bytes expected = record;
        std::memcpy(expected.data() + kFPEDateRecordValueOffset, &y, 8);

        Bytes out;
        ASSERT_EQ(cipher.run(true, record, out), 0);
        EXPECT_EQ(toHex(out), toHex(expected));
        Bytes back;
        ASSERT_EQ(cipher.run(false, out, back), 0);
        EXPECT_EQ(toHex(back), toHex(record));
    }
}

TEST_F(PackersTest, DateTimeInstallFailures) {
    Cipher cipher(ctx(), nullptr, nullptr);
    ASSERT_EQ(cipher.status, 0);
    CorxFPECtx *fpe = cipher.fpe();
    int something = 0;
    // This packer takes no packing info, so unlike the other two it refuses a pointer that is not
    // null and accepts one that is.
    ZkFPEPackingInfo withInfo{&something, fpe};
    EXPECT_EQ(ZkFPEPackingDateTime(cipher.object, &withInfo, ZK_SEL_PACKING_SCHEME), ZK_ERROR_INVALID_ASSOCIATED_INFO);
    EXPECT_EQ(fpe->PackData, nullptr);
    ZkFPEPackingInfo info{nullptr, fpe};
    EXPECT_EQ(ZkFPEPackingDateTime(cipher.object, &info, 0), ZK_ERROR_INVALID_TYPE);
    EXPECT_EQ(ZkFPEPackingDateTime(nullptr, &info, ZK_SEL_PACKING_SCHEME), ZK_ERROR_NULL_ARG);
    EXPECT_EQ(ZkFPEPackingDateTime(cipher.object, &info, ZK_SEL_PACKING_SCHEME), 0);
    EXPECT_EQ(fpe->packedUnit, 1u);
    // The packer works without multiple-precision integers, so the install succeeds although
    // neither the info nor the library context supplies a context for them.
    EXPECT_EQ(fpe->mpCtx, nullptr);
}

// ---------------------------------------------------------------------------
// Switching packers and running out of memory.

TEST_F(PackersTest, EachInstallReleasesTheEarlierPacker) {
    NumbersCtx numbers(mp, "0", "99", 2);
    String32Info string32(100, mp);
    Cipher cipher(ctx(), ZkFPEPackingDateTime, nullptr);
    ASSERT_EQ(cipher.status, 0);
    CorxFPECtx *fpe = cipher.fpe();
    // Packing a record first gives the date-time packer state of its own, so the switch below has
    // something to release.
    ASSERT_EQ(pack(ctx(), fpe, dateRecord(999, 1)).status, 0);
    ZkFPEPackingInfo toString32{&string32.info, fpe};
    ASSERT_EQ(ZkFPEPacking32BitString(cipher.object, &toString32, ZK_SEL_PACKING_SCHEME), 0);
    // The 32-bit string packer keeps no context, so both fields must be null; a leftover destroy
    // function would otherwise be applied to a later packer's context, such as the borrowed
    // numbers context.
    EXPECT_EQ(fpe->packerCtx, nullptr);
    EXPECT_EQ(fpe->packerCtxDestroy, nullptr);
    EXPECT_EQ(fpe->packedUnit, 4u);
    ZkFPEPackingInfo toNumbers{&numbers.ctx, fpe};
    ASSERT_EQ(ZkFPEPackingNumbers(cipher.object, &toNumbers, ZK_SEL_PACKING_SCHEME), 0);
    EXPECT_EQ(fpe->packedUnit, 1u);
    EXPECT_EQ(fpe->rangeList.ranges[0].radix, 10u);
    ZkFPEPackingInfo toDate{nullptr, fpe};
    ASSERT_EQ(ZkFPEPackingDateTime(cipher.object, &toDate, ZK_SEL_PACKING_SCHEME), 0);
    // Neither the numbers packer's integer context nor its range list may survive, because the
    // date-time packer uses neither of them.
    EXPECT_EQ(fpe->mpCtx, nullptr);
    EXPECT_EQ(fpe->rangeList.ranges, nullptr);
}

// Separate cipher objects run in parallel; the library context and its
// default multiple-precision context are shared.
TEST_F(PackersTest, SeparateObjectsRunInParallel) {
    ASSERT_EQ(ZkSetLibCtxParam(ctx(), ZkLibCtxParamMpCtx, mp), 0);
    constexpr int kThreads = 4;
    // Each thread writes only its own element, and distinct elements of a vector of int can be
    // written concurrently without a lock. The vector is read again only after the joins.
    std::vector<int> failures(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([this, t, &failures] {
            NumbersCtx numbers(mp, "-5000", "123456789", 9);
            // Cleared after construction, since creating the bounds needs the pointer. From here
            // on the packer has to find the shared context through the library context, which is
            // the sharing under test.
            numbers.ctx.mpCtx = nullptr; // the library context's default
            String32Info string32(1000);
            Cipher numberCipher(ctx(), ZkFPEPackingNumbers, &numbers.ctx);
            Cipher stringCipher(ctx(), ZkFPEPacking32BitString, &string32.info, 1, true);
            Cipher dateCipher(ctx(), ZkFPEPackingDateTime, nullptr);
            if (numberCipher.status != 0 || stringCipher.status != 0 || dateCipher.status != 0) {
                ++failures[t];
                return;
            }
            // Different shifts per thread make a mix-up visible: if one object used another's
            // state, the round trip would not restore the input.
            qbr::toy::toyFPESetShift(numberCipher.object, 17 + t);
            qbr::toy::toyFPESetShift(stringCipher.object, 1000 + t);
            qbr::toy::toyFPESetShift(dateCipher.object, 3 + t);
            for (int i = 0; i < 200; ++i) {
                Bytes out, back;
                const Bytes number = textBytes(std::to_string(1000 * i + t));
                // The flag is both input and output of a run, so it is set again for each positive
                // number. The largest number, 199003, lies well within the bounds.
                numbers.ctx.negative = 0;
                if (numberCipher.run(true, number, out) != 0 || numberCipher.run(false, out, back) != 0 ||
                    back != number)
                    ++failures[t];
                // The middle unit is 999, the top digit in radix 1000, so adding the shift
                // carries: 1, 999, 500 is 1999500, and a shift of 1000 gives 2000500, the units 2,
                // 0, 500.
                const Bytes units = fromHex("00000001000003e7" + std::string(i % 2 ? "00000000" : "000001f4"));
                if (stringCipher.run(true, units, out) != 0 || stringCipher.run(false, out, back) != 0 ||
                    back != units)
                    ++failures[t];
                const Bytes record = dateRecord(100000 + i, static_cast<std::uint64_t>(i) * 7);
                if (dateCipher.run(true, record, out) != 0 || dateCipher.run(false, out, back) != 0 || back != record)
                    ++failures[t];
            }
        });
    for (auto &thread : threads)
        thread.join();
    EXPECT_EQ(failures, std::vector<int>(kThreads, 0));
    // All threads have been joined, so nothing uses the default any more when it is removed ahead
    // of TearDown.
    EXPECT_EQ(ZkSetLibCtxParam(ctx(), ZkLibCtxParamMpCtx, nullptr), 0);
}

TEST(PackersMemory, EveryAllocationFailureIsReportedAndNothingLeaks) {
    auto &memory = qbr::test::countingMemory();
    memory.reset();
    {
        // No error context: recording a failure allocates error records,
        // which are not what this test counts.
        TestContext tc(false, qbr::test::countingMemoryImpl);
        ZkMpIntCtx *mp = nullptr;
        ASSERT_EQ(ZkCreateMpIntCtx(tc.ctx(), ZkMpIntImplOpenSSL, nullptr, &mp), 0);
        // The index into this array also selects the input and the entry of infos, so the three
        // must stay in the same order.
        const ZkFPEPacking packings[] = {ZkFPEPackingNumbers, ZkFPEPacking32BitString, ZkFPEPackingDateTime};
        for (int which = 0; which < 3; ++which) {
            SCOPED_TRACE("packer " + std::to_string(which));
            const Bytes input = which == 0 ? textBytes("250") : which == 1 ? fromHex("0000000100000002")
                                                                            : dateRecord(999, 5);
            // One run first: the integer pools keep what a run gives back,
            // and they are not what this test counts.
            {
                NumbersCtx numbers(mp, "-500", "500", 3);
                String32Info string32(100, mp);
                void *infos[] = {&numbers.ctx, &string32.info, nullptr};
                Cipher cipher(tc.ctx(), packings[which], infos[which]);
                ASSERT_EQ(cipher.status, 0);
                Bytes out;
                ASSERT_EQ(cipher.run(true, input, out), 0);
            }
            bool done = false;
            int failures = 0;
            // In round n the n-th allocation from the start of construction fails. The rounds end
            // when construction succeeds, meaning n has passed the last allocation it makes. If
            // creation needs three blocks, rounds 1 to 3 fail and round 4 succeeds. The limit of
            // 64 keeps a cipher that never succeeds from looping for good, and done reports that
            // case.
            for (long n = 1; n < 64 && !done; ++n) {
                NumbersCtx numbers(mp, "-500", "500", 3);
                String32Info string32(100, mp);
                void *infos[] = {&numbers.ctx, &string32.info, nullptr};
                // Taken after the bounds and the string info exist, so the comparison below counts
                // only blocks that belong to the cipher and its key.
                const long before = memory.live.load();
                // failAt is an absolute call number, so the calls made so far are added to n.
                memory.failAt = memory.mallocCalls.load() + n;
                int status = 0;
                {
                    Cipher cipher(tc.ctx(), packings[which], infos[which]);
                    status = cipher.status;
                    // Switched off as soon as the constructor returns, so the run and the teardown
                    // are not hit and only failures during creation are counted.
                    memory.failAt = -1;
                    if (status == 0) {
                        done = true;
                        Bytes out;
                        EXPECT_EQ(cipher.run(true, input, out), 0);
                    }
                }
                EXPECT_TRUE(status == 0 || status == ZK_ERROR_MEMORY) << "status " << status << " at " << n;
                failures += status == ZK_ERROR_MEMORY ? 1 : 0;
                // Compared after the inner block has closed, so the Cipher destructor has already
                // run. Creation that failed halfway must have given back what it had allocated by
                // then.
                EXPECT_EQ(memory.live.load(), before) << "after failing allocation " << n;
            }
            EXPECT_TRUE(done);
            // The cipher's own blocks, then the packer's (range or record).
            EXPECT_GE(failures, 2);
        }
        memory.failAt = -1;
        // The integer context was created from tc's library context and is destroyed while that
        // still exists; tc itself goes at the end of the block.
        ZkDestroyMpIntCtx(&mp);
    }
    // Checked outside the block, once the library context is gone too, so that pooled integers and
    // the context's own blocks also have to be returned.
    EXPECT_EQ(memory.live.load(), 0);
}

} // namespace
} // namespace fpe_numbers_packers_test
