// Threads sharing one library context while running FFX and FFX-over-numbers
// objects of their own: the radix cache is first used by all of them at
// once, and every result must equal the one a lone thread gets in a fresh
// context.  Run under ThreadSanitizer (label threads).
#include <gtest/gtest.h>

#include <openssl/bn.h>
#include <openssl/crypto.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "qbr-core/crypto/algorithms/ffx/ffx.h"
#include "qbr-core/crypto/algorithms/packers/fpectx.h"
#include "quiblumo/zk_block_cipher.h"
#include "quiblumo/zk_ffx.h"
#include "quiblumo/zk_fpe_packing.h"
#include "quiblumo/zk_key.h"
#include "quiblumo/zk_mpint.h"
#include "quiblumo/zk_selectors.h"
#include "quiblumo/zk_status.h"
#include "support/test_context.h"

namespace {

using Bytes = std::vector<unsigned char>;
using qbr::test::TestContext;

// The packer of the numbers: the text is X in decimal, as wide as Mx, and
// Mx is the decimal string the packing info points to.
std::uint32_t widthOf(const char *mx) { return static_cast<std::uint32_t>(std::strlen(mx)); }

// Big-endian bytes of a decimal string, in the fewest bytes that hold it: "4999" is 0x1387 and
// gives two bytes. Zero has a BIGNUM length of 0, so the max keeps one zero byte for it.
Bytes bytesOfDecimal(const std::string &text) {
    BIGNUM *value = nullptr;
    BN_dec2bn(&value, text.c_str());
    Bytes out(std::max(1, BN_num_bytes(value)));
    BN_bn2binpad(value, out.data(), static_cast<int>(out.size()));
    BN_free(value);
    return out;
}

// Turns the digits into a big-endian number and hands back Mx itself as the domain, both through
// bytesOfDecimal. With Mx "4999" and text "0066", value is the single byte 0x42, domain is 0x13
// 0x87 and bits is 16.
int pack(ZkLibCtx *, CorxFPECtx *fpe, std::uint32_t, std::uint32_t, std::uint32_t *symbols, const unsigned char *text,
         std::uint32_t length, unsigned char *value, std::uint32_t size, std::uint32_t *valueLength,
         unsigned char *domain, std::uint32_t *domainLength, std::uint32_t *bits) {
    const Bytes largest = bytesOfDecimal(static_cast<const char *>(fpe->packerCtx));
    // The text comes with a length and is not taken to end in a NUL, so the string is built from
    // both.
    const Bytes x = bytesOfDecimal(std::string(reinterpret_cast<const char *>(text), length));
    // Both sizes are checked before anything is copied; on failure both lengths report the larger
    // need, so one retry size fits either buffer.
    if (largest.size() > size || x.size() > size) {
        *valueLength = *domainLength = static_cast<std::uint32_t>(std::max(largest.size(), x.size()));
        return ZK_ERROR_BUFFER_TOO_SMALL;
    }
    std::memcpy(value, x.data(), x.size());
    *valueLength = static_cast<std::uint32_t>(x.size());
    std::memcpy(domain, largest.data(), largest.size());
    *domainLength = static_cast<std::uint32_t>(largest.size());
    *bits = 8 * static_cast<std::uint32_t>(largest.size());
    *symbols = 0;
    // Leading zeros vanish in the number, so the text's width is kept here as the symbol count.
    fpe->symbolCount = length;
    return 0;
}

// Reverse of pack: prints the number in decimal and pads it on the left to the symbol count, so 62
// with three symbols becomes "062".
int unpack(ZkLibCtx *, CorxFPECtx *, std::uint32_t, std::uint32_t, const unsigned char *value,
           std::uint32_t valueLength, std::uint32_t symbols, unsigned char *output, std::uint32_t *outputLength) {
    BIGNUM *y = BN_bin2bn(value, static_cast<int>(valueLength), nullptr);
    char *text = BN_bn2dec(y);
    const std::string digits = text;
    OPENSSL_free(text);
    BN_free(y);
    // This has to come before the padding: with more digits than symbols the unsigned subtraction
    // below would wrap to a huge count.
    if (digits.size() > symbols)
        return ZK_ERROR_INVALID_INPUT;
    const std::string padded = std::string(symbols - digits.size(), '0') + digits;
    std::memcpy(output, padded.data(), symbols);
    *outputLength = symbols;
    return 0;
}

// Installs the two callbacks above when asked for the packing scheme and refuses other selectors.
// The packing info pointer is stored, not copied, so the string must outlive its use by pack; the
// kMaxima literals have static storage.
int packing(ZkAlgorithmObject *, ZkFPEPackingInfo *info, ZkU32 selector) {
    if (selector != ZK_SEL_PACKING_SCHEME)
        return ZK_ERROR_INVALID_TYPE;
    info->fpeCtx->packerCtx = info->packingInfo;
    info->fpeCtx->PackData = pack;
    info->fpeCtx->UnpackData = unpack;
    info->fpeCtx->packedUnit = 1;
    return 0;
}

// The maxima range from one byte (100) to sixteen (2^128 - 1). They must stay distinct, since the
// test expects one cache entry for each, and none may be below 96, the largest number valueFor
// makes.
const char *const kMaxima[] = {"100", "4999", "123456789", "9999999999999999", "18446744073709551615",
                               "340282366920938463463374607431768211455", "31415926535897932384626"};
constexpr int kMaximaCount = sizeof kMaxima / sizeof kMaxima[0];
const Bytes kKey = {0x2b, 0x7e, 0x15, 0x16, 0x28, 0xae, 0xd2, 0xa6, 0xab, 0xf7, 0x15, 0x88, 0x09, 0xcf, 0x4f, 0x3c};

// A repeatable value below 97, padded to the width of its maximum: maximum 0 with i = 1 gives 7919
// % 97 = 62, hence "062". The padding count cannot go negative, as the number has at most two
// digits and the shortest maximum has three.
std::string valueFor(int maximum, int i) {
    const std::string text = std::to_string((i * 7919 + maximum * 104729) % 97);
    const std::uint32_t width = widthOf(kMaxima[maximum]);
    return std::string(width - text.size(), '0') + text;
}

// One thread's objects: an FFX-over-numbers object per maximum and an FFX
// object over decimal digits, with their key.
class Worker {
public:
    // Each step runs only while ok_ still holds, so the first failure skips the later ones and
    // leaves their pointers null; callers check ok() before run().
    Worker(ZkLibCtx *ctx, ZkMpIntCtx *mp) {
        ok_ = ZkCreateKeyObject(ctx, ZkKeyImplDefault, nullptr, &key_) == 0;
        Bytes copy = kKey;
        ZkItem item{copy.data(), static_cast<ZkU32>(copy.size())};
        ok_ = ok_ && ZkSetKeyParam(key_, ZkKeyParamAES, &item) == 0;
        for (int m = 0; m < kMaximaCount && ok_; ++m) {
            ZkFFXInfo info{ZkAlgorithmImplAES, nullptr, packing, const_cast<char *>(kMaxima[m]), mp, nullptr, 0, 0};
            ok_ = ZkCreateAlgorithmObject(ctx, CorxAlgorithmImplFFXNumbers, &info, &numbers_[m]) == 0;
        }
        ZkFFXInfo info{ZkAlgorithmImplAES, nullptr, ZkFPEPackingASCII, mp, mp, nullptr, 0, 0};
        ok_ = ok_ && ZkCreateAlgorithmObject(ctx, ZkAlgorithmImplFFX, &info, &ffx_) == 0;
        // Maps the ASCII codes 48 to 57, '0' to '9', onto the symbols 0 to 9.
        ZkFPERange digits{48, 57, 0, 9, 48, 48, 10};
        ZkFPERangeList list{1, ZK_FPE_RANGE_KIND_ALPHABET, 0, 0, 0, &digits};
        ok_ = ok_ && ZkSetAlgorithmParam(ffx_, ZkAlgorithmParamFPERangeList, &list) == 0;
    }
    ~Worker() {
        for (auto &object : numbers_)
            ZkDestroyAlgorithmObject(&object);
        ZkDestroyAlgorithmObject(&ffx_);
        ZkDestroyKeyObject(&key_);
    }
    // The raw pointers are owned, so a copy would destroy the same objects twice.
    Worker(const Worker &) = delete;
    Worker &operator=(const Worker &) = delete;

    bool ok() const { return ok_; }

    // Every maximum's values and their FFX counterparts, encrypted and
    // decrypted back; the protected texts in order.
    std::vector<std::string> run(int values) {
        std::vector<std::string> out;
        for (int i = 0; i < values; ++i)
            for (int m = 0; m < kMaximaCount; ++m) {
                const std::string clear = valueFor(m, i);
                out.push_back(once(numbers_[m], true, clear));
                if (once(numbers_[m], false, out.back()) != clear)
                    out.back() += " (no round trip)";
                out.push_back(once(ffx_, true, clear));
                if (once(ffx_, false, out.back()) != clear)
                    out.back() += " (no round trip)";
            }
        return out;
    }

private:
    // Initialises the object again for each call, so one object serves both directions, but only
    // for one thread at a time. A failure comes back as "status N" text, which lets it travel
    // through the result lists to the comparison in the main thread.
    std::string once(ZkAlgorithmObject *object, bool encrypting, const std::string &in) {
        int status = encrypting ? ZkEncryptInit(object, key_) : ZkDecryptInit(object, key_);
        std::string out(in.size(), '\0');
        ZkU32 written = 0;
        if (status == 0)
            status = (encrypting ? ZkEncryptFinal : ZkDecryptFinal)(
                object, nullptr, reinterpret_cast<const unsigned char *>(in.data()), static_cast<ZkU32>(in.size()),
                reinterpret_cast<unsigned char *>(&out[0]), static_cast<ZkU32>(out.size()), &written);
        return status == 0 ? out.substr(0, written) : "status " + std::to_string(status);
    }

    bool ok_ = false;
    ZkKeyObject *key_ = nullptr;
    ZkAlgorithmObject *numbers_[kMaximaCount] = {};
    ZkAlgorithmObject *ffx_ = nullptr;
};

constexpr int kValues = 6;
constexpr int kThreads = 8;

std::vector<std::string> reference() {
    TestContext tc;
    ZkMpIntCtx *mp = nullptr;
    // EXPECT rather than ASSERT, because gtest's fatal assertions need a function returning void.
    EXPECT_EQ(ZkCreateMpIntCtx(tc.ctx(), ZkMpIntImplOpenSSL, nullptr, &mp), 0);
    std::vector<std::string> out;
    {
        // The inner scope destroys the worker before the mpint context and library context it was
        // built on.
        Worker worker(tc.ctx(), mp);
        EXPECT_TRUE(worker.ok());
        out = worker.run(kValues);
    }
    ZkDestroyMpIntCtx(&mp);
    return out;
}

TEST(FfxThreads, SharedContextFirstUseFromManyThreads) {
    const std::vector<std::string> expected = reference();
    TestContext tc;
    ZkMpIntCtx *mp = nullptr;
    ASSERT_EQ(ZkCreateMpIntCtx(tc.ctx(), ZkMpIntImplOpenSSL, nullptr, &mp), 0);
    std::vector<std::unique_ptr<Worker>> workers;
    for (int t = 0; t < kThreads; ++t) {
        workers.push_back(std::make_unique<Worker>(tc.ctx(), mp));
        ASSERT_TRUE(workers.back()->ok());
    }
    // Building the objects must leave the radix cache empty, otherwise the threads would not be
    // its first users. The reference run does not count here, as it had its own context.
    ASSERT_EQ(CorxRadixCacheSize(tc.ctx()), 0u);
    std::atomic<int> ready{0};
    // Sized before the threads start, so each one writes only its own element and the vector never
    // reallocates under them.
    std::vector<std::vector<std::string>> results(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            // A start gate: each thread spins until all eight have arrived, so that their first
            // cache lookups overlap as much as possible.
            ready.fetch_add(1);
            while (ready.load() < kThreads)
                std::this_thread::yield();
            // Each run yields 6 values x 7 maxima x 2 objects = 84 strings, in the same order as
            // the reference.
            results[t] = workers[t]->run(kValues);
        });
    for (auto &thread : threads)
        thread.join();
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(results[t], expected) << "thread " << t;
    // One entry per domain, however many threads searched it at once.
    EXPECT_EQ(CorxRadixCacheSize(tc.ctx()), static_cast<std::uint32_t>(kMaximaCount));
    // The workers hold objects made with mp and the context, so they go first; tc is destroyed
    // last, on leaving the test.
    workers.clear();
    ZkDestroyMpIntCtx(&mp);
}

} // namespace
