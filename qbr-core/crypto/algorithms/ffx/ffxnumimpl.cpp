// ffxnumimpl.cpp - FFX over numbers: an integer X in [0, Mx] encrypted to
// an integer in [0, Mx].
//
// The domain size N = Mx + 1 is covered by r^n for a radix r and numeral
// count n chosen to make the excess r^n - N small (so that cycle walking is
// rare); X is written as n numerals in radix r, encrypted by the inner FFX
// object, and encrypted again while the result lies above Mx.  The chosen
// (r, n) is cached per library context, and each object keeps the pair of
// its last domain so that a run of values over one domain takes neither the
// context's lock nor the cache walk.  Values below 2^64 are converted to and
// from numerals in machine words, larger ones bytewise; both give the same
// numerals.
#include <openssl/bn.h>
#include <openssl/crypto.h>

#include <cstring>
#include <memory>

#include "qbr-core/crypto/algorithms/ffx/ffx.h"
#include "qbr-core/crypto/algorithms/ffx/ffxshared.h"
#include "qbr-core/crypto/algorithms/fpe_cipher_type.h"
#include "qbr-core/crypto/object/keyobj.h"
#include "qbr-core/crypto/object/libctx.h"
#include "qbr-core/crypto/util/error_site.h"
#include "quiblumo/zk_selectors.h"
#include "quiblumo/zk_status.h"

namespace {

constexpr const char *kSource = "qbr-core/crypto/algorithms/ffx/ffxnumimpl";

using qbr::ErrorSite;

// The largest numeral count the search can choose: radix 2 for N = 2^256.
constexpr std::uint32_t kMaxNumerals = 256;
constexpr std::uint32_t kValueRoom = kFFXNumValueRoom;

static_assert(sizeof(CorxFFXNumOwn::searched) == kFFXNumMaxDomainBytes, "room for any N");

CorxFFXNumOwn *ownOf(CorxCipherClassCtx *classCtx) { return qbr::fpeCipherOwnOf<CorxFFXNumOwn>(classCtx); }

using qbr::ffx::compare;
using qbr::ffx::Number;
using qbr::ffx::trimmed;

std::uint32_t bitLength(Number a) {
    if (a.length == 0)
        return 0;
    std::uint32_t bits = 8 * (a.length - 1);
    for (unsigned top = a.bytes[0]; top != 0; top >>= 1)
        ++bits;
    return bits;
}

// ---------------------------------------------------------------------------
// The radix search.

// log(2)/log(k) for k = 2 .. 48, rounded down and up, in thousandths.
constexpr std::uint16_t kDown[47] = {1000, 630, 500, 430, 386, 356, 333, 315, 301, 289, 278, 270, 262, 255, 250, 244,
                                     239,  235, 231, 227, 224, 221, 218, 215, 212, 210, 208, 205, 203, 201, 200, 198,
                                     196,  194, 193, 191, 190, 189, 187, 186, 185, 184, 183, 182, 181, 180, 179};
constexpr std::uint16_t kUp[47] = {1000, 631, 500, 431, 387, 357, 334, 316, 302, 290, 279, 271, 263, 256, 250, 245,
                                   240,  236, 232, 228, 225, 222, 219, 216, 213, 211, 209, 206, 204, 202, 200, 199,
                                   197,  195, 194, 192, 191, 190, 188, 187, 186, 185, 184, 183, 182, 181, 180};

class Search {
public:
    Search() : bn_(BN_CTX_new(), BN_CTX_free) {}

    bool run(const unsigned char *domain, std::uint32_t length, std::uint32_t *radix, std::uint32_t *n) {
        if (!bn_)
            return false;
        for (BIGNUM **number : {&n_, &p_, &excess_, &best_, &word_, &exp_})
            if ((*number = own()) == nullptr)
                return false;
        if (BN_bin2bn(domain, static_cast<int>(length), n_) == nullptr)
            return false;
        // 101 <= N <= 2^256.
        const int bits = BN_num_bits(n_);
        if (bits < 7 || bits > 257 || (bits == 7 && BN_get_word(n_) < 101) ||
            (bits == 257 && !isPowerOfTwo(bits)))
            return false;
        if (!phaseOne(static_cast<std::uint32_t>(bits)) || !phaseTwo(static_cast<std::uint32_t>(bits)) || !have_)
            return false;
        *radix = bestRadix_;
        *n = bestN_;
        return true;
    }

private:
    using BnPtr = std::unique_ptr<BIGNUM, decltype(&BN_clear_free)>;

    BIGNUM *own() {
        pool_[used_] = BnPtr(BN_new(), BN_clear_free);
        return pool_[used_++].get();
    }

    bool isPowerOfTwo(int bits) {
        for (int i = 0; i < bits - 1; ++i)
            if (BN_is_bit_set(n_, i))
                return false;
        return true;
    }

    // p = base^e.
    bool power(std::uint32_t base, std::uint32_t e) {
        return BN_set_word(word_, base) == 1 && BN_set_word(exp_, e) == 1 && BN_exp(p_, word_, exp_, bn_.get()) == 1;
    }

    // The least j in [2^(k-1), 2^k] with j^e >= N, and its excess, by
    // setting bits from the top.  False when there is none.
    bool root(std::uint32_t k, std::uint32_t e, std::uint32_t bits, std::uint32_t *j, bool *failed) {
        *failed = false;
        if ((k - 1) * e == bits - 1 && isPowerOfTwo(static_cast<int>(bits))) {
            *j = 1u << (k - 1);
            BN_zero(excess_);
            return true;
        }
        std::uint32_t trial = 1u << (k - 1);
        bool remembered = false;
        for (int bit = static_cast<int>(k) - 2; bit >= 0; --bit) {
            trial |= 1u << bit;
            if (!power(trial, e)) {
                *failed = true;
                return false;
            }
            if (BN_cmp(p_, n_) < 0)
                continue;
            remembered = true;
            *j = trial;
            if (BN_sub(excess_, p_, n_) != 1) {
                *failed = true;
                return false;
            }
            if (BN_is_zero(excess_))
                return true;
            trial &= ~(1u << bit);
        }
        if (remembered)
            return true;
        if (k >= 16)
            return false;
        *j = 1u << k;
        if (!power(2, k * e) || BN_sub(excess_, p_, n_) != 1) {
            *failed = true;
            return false;
        }
        return true;
    }

    bool take(std::uint32_t radix, std::uint32_t count) {
        have_ = true;
        bestRadix_ = radix;
        bestN_ = count;
        return BN_copy(best_, excess_) != nullptr;
    }

    bool phaseOne(std::uint32_t bits) {
        bool rootFound = false;
        std::uint32_t lastRoot = 0;
        for (std::uint32_t e = 2; e <= 52; ++e) {
            const std::uint32_t k = (bits + e - 1) / e;
            std::uint32_t j = 0;
            bool failed = false;
            if (k <= 16 && root(k, e, bits, &j, &failed)) {
                // A later n wins a tie.
                if ((j >= 10 || e >= 8) && (!have_ || BN_cmp(excess_, best_) <= 0) && !take(j, e))
                    return false;
                rootFound = true;
                lastRoot = j;
            }
            if (failed)
                return false;
            if (rootFound && e > lastRoot)
                break;
        }
        return true;
    }

    bool phaseTwo(std::uint32_t bits) {
        for (std::uint32_t k = 2; k <= 48; ++k) {
            std::uint32_t l = 0;
            if (k == 2) {
                if (isPowerOfTwo(static_cast<int>(bits))) {
                    l = bits - 1;
                    BN_zero(excess_);
                } else {
                    l = bits;
                    if (!power(2, bits) || BN_sub(excess_, p_, n_) != 1)
                        return false;
                }
            } else {
                l = (bits - 1) * kDown[k - 2] / 1000 + 1;
                if (!power(k, l))
                    return false;
                if (l != bits * kUp[k - 2] / 1000 + 1 && BN_cmp(p_, n_) < 0) {
                    if (BN_mul_word(p_, k) != 1)
                        return false;
                    ++l;
                }
                // The tables make k^l >= N; a pair that fell short would not
                // cover the domain and is never taken.
                if (BN_cmp(p_, n_) < 0) {
                    if (l < k)
                        break;
                    continue;
                }
                if (BN_sub(excess_, p_, n_) != 1)
                    return false;
            }
            if (k >= 10 || l >= 8) {
                const int order = have_ ? BN_cmp(excess_, best_) : -1;
                if ((order < 0 || (order == 0 && k <= bestRadix_)) && !take(k, l))
                    return false;
            }
            if (l < k)
                break;
        }
        return true;
    }

    std::unique_ptr<BN_CTX, decltype(&BN_CTX_free)> bn_;
    BnPtr pool_[6] = {BnPtr(nullptr, BN_clear_free), BnPtr(nullptr, BN_clear_free), BnPtr(nullptr, BN_clear_free),
                      BnPtr(nullptr, BN_clear_free), BnPtr(nullptr, BN_clear_free), BnPtr(nullptr, BN_clear_free)};
    int used_ = 0;
    BIGNUM *n_ = nullptr;
    BIGNUM *p_ = nullptr;
    BIGNUM *excess_ = nullptr;
    BIGNUM *best_ = nullptr;
    BIGNUM *word_ = nullptr;
    BIGNUM *exp_ = nullptr;
    bool have_ = false;
    std::uint32_t bestRadix_ = 0;
    std::uint32_t bestN_ = 0;
};

// ---------------------------------------------------------------------------
// The cache, under the library context's lock.

class ContextLock {
public:
    explicit ContextLock(ZkLibCtx *ctx) : ctx_(ctx) {
        status_ = ctx->lock == nullptr ? ZK_ERROR_INVALID_LIB_CTX : ctx->threads->AcquireLock(ctx->threads, ctx->lock);
    }
    ~ContextLock() {
        if (status_ == 0)
            ctx_->threads->ReleaseLock(ctx_->threads, ctx_->lock);
    }
    ContextLock(const ContextLock &) = delete;
    ContextLock &operator=(const ContextLock &) = delete;
    int status() const { return status_; }

private:
    ZkLibCtx *ctx_;
    int status_;
};

CorxFFXRadixCache *cacheOf(ZkLibCtx *ctx) {
    return static_cast<CorxFFXRadixCache *>(CorxGetLibCtxInfo(ctx, qbr::infoKey(qbr::InfoKey::FfxRadixCache)));
}

const CorxFFXRadixEntry *findEntry(const CorxFFXRadixCache *cache, Number key) {
    for (const CorxFFXRadixEntry *entry = cache == nullptr ? nullptr : cache->head; entry != nullptr;
         entry = entry->next)
        if (entry->keyLength == key.length && std::memcmp(entry->key, key.bytes, key.length) == 0)
            return entry;
    return nullptr;
}

// ---------------------------------------------------------------------------
// Values.

// Grows the object's X / Mx buffer to capacity bytes each.
bool reserve(ZkAlgorithmObject *object, CorxFFXNumOwn *own, std::uint32_t capacity) {
    if (own->buffer != nullptr && own->capacity >= capacity)
        return true;
    qbr::wipeAndFree(object, own->buffer);
    own->buffer = nullptr;
    own->capacity = 0;
    if (capacity > 0x10000000u)
        return false;
    own->buffer = static_cast<unsigned char *>(
        qbr::tableAlloc(qbr::memoryOf(object), 2 * capacity, ZK_MEM_FLAG_NONE, "FFXNumEncDecGetOutputSize", __LINE__));
    if (own->buffer == nullptr)
        return false;
    own->capacity = capacity;
    return true;
}

void writeNumeral(std::uint32_t numeral, unsigned char *unit) {
    unit[0] = static_cast<unsigned char>(numeral >> 24);
    unit[1] = static_cast<unsigned char>(numeral >> 16);
    unit[2] = static_cast<unsigned char>(numeral >> 8);
    unit[3] = static_cast<unsigned char>(numeral);
}

std::uint32_t readNumeral(const unsigned char *unit) {
    return (static_cast<std::uint32_t>(unit[0]) << 24) | (static_cast<std::uint32_t>(unit[1]) << 16) |
           (static_cast<std::uint32_t>(unit[2]) << 8) | unit[3];
}

} // namespace

// X as n big-endian 32-bit numerals in radix r, most significant first: the
// bytewise long division, for values of any size.
void CorxFFXNumToNumeralsGeneral(const unsigned char *value, std::uint32_t length, std::uint32_t radix,
                                 std::uint32_t n, unsigned char *numerals) {
    unsigned char work[kValueRoom] = {};
    std::memcpy(work, value, length);
    for (std::uint32_t i = n; i > 0; --i) {
        std::uint64_t remainder = 0;
        if (i > 1) {
            for (std::uint32_t b = 0; b < length; ++b) {
                const std::uint64_t current = (remainder << 8) | work[b];
                work[b] = static_cast<unsigned char>(current / radix);
                remainder = current % radix;
            }
        } else {
            for (std::uint32_t b = 0; b < length; ++b)
                remainder = (remainder << 8) | work[b]; // the quotient left, below r
        }
        writeNumeral(static_cast<std::uint32_t>(remainder), numerals + 4 * (i - 1));
    }
    OPENSSL_cleanse(work, sizeof work);
}

// The same for X of at most 8 bytes in one machine word.  The last numeral
// is the whole quotient left (truncated to 32 bits exactly as the bytewise
// path truncates it), so both paths agree on every input.
void CorxFFXNumToNumeralsFast(const unsigned char *value, std::uint32_t length, std::uint32_t radix,
                              std::uint32_t n, unsigned char *numerals) {
    std::uint64_t word = 0;
    for (std::uint32_t b = 0; b < length; ++b)
        word = (word << 8) | value[b];
    for (std::uint32_t i = n; i > 1; --i) {
        writeNumeral(static_cast<std::uint32_t>(word % radix), numerals + 4 * (i - 1));
        word /= radix;
    }
    writeNumeral(static_cast<std::uint32_t>(word), numerals);
}

// Y from the numerals into out (kFFXNumValueRoom bytes, big-endian), Y
// reduced modulo 2^(8 kFFXNumValueRoom) as it is accumulated.
void CorxFFXNumFromNumeralsGeneral(const unsigned char *numerals, std::uint32_t radix, std::uint32_t n,
                                   unsigned char *out) {
    std::memset(out, 0, kValueRoom);
    for (std::uint32_t i = 0; i < n; ++i) {
        std::uint64_t carry = readNumeral(numerals + 4 * i);
        for (std::uint32_t b = kValueRoom; b > 0; --b) {
            const std::uint64_t current = static_cast<std::uint64_t>(out[b - 1]) * radix + carry;
            out[b - 1] = static_cast<unsigned char>(current);
            carry = current >> 8;
        }
    }
}

// The same in one machine word while Y stays below 2^64.  False (out
// unspecified) when it would not: the caller then takes the general path.
bool CorxFFXNumFromNumeralsFast(const unsigned char *numerals, std::uint32_t radix, std::uint32_t n,
                                unsigned char *out) {
    std::uint64_t word = 0;
    for (std::uint32_t i = 0; i < n; ++i)
        if (__builtin_mul_overflow(word, static_cast<std::uint64_t>(radix), &word) ||
            __builtin_add_overflow(word, static_cast<std::uint64_t>(readNumeral(numerals + 4 * i)), &word))
            return false;
    std::memset(out, 0, kValueRoom - 8);
    for (std::uint32_t b = 0; b < 8; ++b)
        out[kValueRoom - 1 - b] = static_cast<unsigned char>(word >> (8 * b));
    return true;
}

namespace {

void toNumerals(Number x, std::uint32_t radix, std::uint32_t n, unsigned char *numerals) {
    if (x.length <= 8)
        CorxFFXNumToNumeralsFast(x.bytes, x.length, radix, n, numerals);
    else
        CorxFFXNumToNumeralsGeneral(x.bytes, x.length, radix, n, numerals);
}

// wordSized: r^n fits 64 bits, so that the word path is worth trying.
void fromNumerals(const unsigned char *numerals, std::uint32_t radix, std::uint32_t n, bool wordSized,
                  unsigned char *out) {
    if (!wordSized || !CorxFFXNumFromNumeralsFast(numerals, radix, n, out))
        CorxFFXNumFromNumeralsGeneral(numerals, radix, n, out);
}

// The inner FFX object's FF1 key when a value can skip the inner object:
// an FFX object with its key loaded, keyed for `direction` and ready for a
// value (an Init or a finished value behind it, as CorxCipherReInit wants
// it).  NULL otherwise: the value then runs through the inner object, which
// answers for whatever is amiss.
const qbr::ff1::Key *directKey(ZkAlgorithmObject *inner, qbr::Direction direction) {
    if (inner->algClass != ZK_ALG_CLASS_CIPHER || inner->subtype != ZK_CIPHER_SUBTYPE_FFX)
        return nullptr;
    const bool encrypt = direction == qbr::Direction::Encrypt;
    const std::uint8_t init = encrypt ? ZK_ALG_STATE_ENCRYPT_INIT : ZK_ALG_STATE_DECRYPT_INIT;
    const std::uint8_t finished = encrypt ? ZK_ALG_STATE_ENCRYPT_FINISHED : ZK_ALG_STATE_DECRYPT_FINISHED;
    if (inner->state != init && inner->state != finished)
        return nullptr;
    CorxCipherClassCtx *classCtx = qbr::cipherCtxOf(inner);
    if (classCtx == nullptr)
        return nullptr;
    const CorxFFXOwn *innerOwn = qbr::fpeCipherOwnOf<CorxFFXOwn>(classCtx);
    return qbr::ff1::hasKey(&innerOwn->key) ? &innerOwn->key : nullptr;
}

// The value of a domain whose r^n fits 64 bits, straight through FF1: the
// inner object would write X as n numerals of radix r, pack them back into
// the same X (a 32-bit string of radix r with r^n - 1 as its largest
// value, so that FF1 takes r and n and never walks), run FF1 with this
// object's tweak and unpack the result into the numerals that are read
// back here as Y.  The halves A = X div r^v and B = X mod r^v are FF1's,
// so FF1's 64-bit core runs on them directly.  Walks while Y > Mx as the
// inner path does; *y gets Y.
int directValue(const ErrorSite &err, const qbr::ff1::Key &key, const CorxCipherClassCtx *classCtx,
                std::uint32_t radix, std::uint32_t n, qbr::Direction direction, std::uint64_t x,
                std::uint64_t largest, std::uint64_t *y) {
    std::uint64_t mv = 1; // r^v, v = n - floor(n/2); below r^n < 2^64
    for (std::uint32_t i = n / 2; i < n; ++i)
        mv *= radix;
    const qbr::ff1::Domain domain{radix, n, classCtx->vectorLength != 0 ? classCtx->vector : nullptr,
                                  classCtx->vectorLength};
    std::uint64_t value = x;
    int status = 0;
    do {
        std::uint64_t a = value / mv;
        std::uint64_t b = value % mv;
        status = qbr::ff1::runHalves64(key, domain, direction, &a, &b);
        value = a * mv + b;
        a = b = 0;
    } while (status == 0 && value > largest);
    if (status != 0) {
        value = 0;
        return err.raise(status, __LINE__);
    }
    *y = value;
    value = 0;
    return 0;
}

int throughInner(const ErrorSite &err, ZkAlgorithmObject *object, ZkRandomObject *random, CorxFFXNumOwn *own,
                 std::uint32_t radix, std::uint32_t n, qbr::Direction direction, Number x, Number largest,
                 unsigned char *y, Number *result);

// A big-endian number of at most 8 bytes as a word.
std::uint64_t wordOf(Number a) {
    std::uint64_t word = 0;
    for (std::uint32_t b = 0; b < a.length; ++b)
        word = (word << 8) | a.bytes[b];
    return word;
}

int update(const ErrorSite &err, ZkAlgorithmObject *object, ZkRandomObject *random, unsigned char *output,
           ZkU32 *written) {
    CorxCipherClassCtx *classCtx = qbr::cipherCtxOf(object);
    CorxFPECtx *fpe = qbr::fpeCtxOf(classCtx);
    CorxFFXNumOwn *own = ownOf(classCtx);
    ZkLibCtx *ctx = qbr::header(object)->libCtx;
    *written = 0;
    if (!own->sized)
        return err.raise(ZK_ERROR_INVALID_CALL_ORDER, __LINE__);
    own->sized = false;
    qbr::Direction direction = qbr::Direction::Encrypt;
    if (!qbr::fpecipher::directionOf(object, &direction))
        return err.raise(ZK_ERROR_INVALID_CALL_ORDER, __LINE__);
    const Number x{own->buffer, own->valueLength};
    const Number largest{own->buffer + own->capacity, own->largestLength};

    // N = Mx + 1.
    unsigned char domain[kFFXNumMaxDomainBytes] = {};
    std::memcpy(domain + sizeof domain - largest.length, largest.bytes, largest.length);
    for (std::uint32_t b = sizeof domain; b > 0 && ++domain[b - 1] == 0; --b) {
    }
    const Number size = trimmed(domain, sizeof domain);
    // The pair of the previous value's domain is reused as it is: cache
    // entries never change, so the cache would give the same pair again.
    if (own->searchedLength != size.length || std::memcmp(own->searched, size.bytes, size.length) != 0) {
        std::uint32_t radix = 0;
        std::uint32_t n = 0;
        own->searchedLength = 0;
        if (int status = CorxFindRadixFromMax(object, size.bytes, size.length, &radix, &n); status != 0)
            return err.pass(status, __LINE__);
        own->radix = radix;
        own->numeralCount = n;
        std::uint64_t power = 1;
        own->wordSized = true;
        for (std::uint32_t i = 0; i < n && own->wordSized; ++i)
            own->wordSized = !__builtin_mul_overflow(power, static_cast<std::uint64_t>(radix), &power);
        std::memcpy(own->searched, size.bytes, size.length);
        own->searchedLength = size.length;
    }
    const std::uint32_t radix = own->radix;
    const std::uint32_t n = own->numeralCount;

    // The inner cipher's numerals are of radix r.  The range is written in
    // place: it is the inner object's own one-range list, and numerals are
    // not characters (the range-list parameter takes 7-bit codes only).
    ZkAlgorithmObject *inner = own->inner;
    CorxFPECtx *innerFpe = qbr::fpeCtxOf(inner);
    if (innerFpe == nullptr || innerFpe->rangeList.ranges == nullptr || innerFpe->rangeList.inputRangeCount == 0)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    innerFpe->rangeList.ranges[0] = ZkFPERange{0, radix - 1, 0, radix - 1, 0, 0, radix};

    unsigned char y[kValueRoom];
    Number result{};
    int status = 0;
    const qbr::ff1::Key *key = own->wordSized && x.length <= 8 ? directKey(inner, direction) : nullptr;
    if (key != nullptr) {
        std::uint64_t value = 0;
        status = directValue(err, *key, classCtx, radix, n, direction, wordOf(x), wordOf(largest), &value);
        if (status == 0) {
            // Y as the inner path leaves it: kValueRoom bytes, big-endian.
            std::memset(y, 0, kValueRoom - 8);
            for (std::uint32_t b = 0; b < 8; ++b)
                y[kValueRoom - 1 - b] = static_cast<unsigned char>(value >> (8 * b));
            result = trimmed(y, sizeof y);
            inner->state = direction == qbr::Direction::Encrypt ? ZK_ALG_STATE_ENCRYPT_FINISHED
                                                                : ZK_ALG_STATE_DECRYPT_FINISHED;
        }
        value = 0;
    } else {
        status = throughInner(err, object, random, own, radix, n, direction, x, largest, y, &result);
    }
    if (status == 0) {
        const std::uint32_t unit = fpe->packedUnit == 0 ? 1 : fpe->packedUnit;
        if (static_cast<std::uint64_t>(fpe->symbolCount) * unit > own->outputSize) {
            status = err.raise(ZK_ERROR_INVALID_INPUT, __LINE__, "output longer than announced");
        } else {
            if (result.length == 0)
                result = Number{y + sizeof y - 1, 1};
            status = err.pass(fpe->UnpackData(ctx, fpe, qbr::fpecipher::packerCode(direction),
                                              kFPETextByFlags, result.bytes, result.length, fpe->symbolCount, output,
                                              written),
                              __LINE__);
        }
    }
    OPENSSL_cleanse(y, sizeof y);
    return status;
}

// The value through the inner FFX object: X as numerals, the inner object's
// Final, the numerals read back as Y (into y, kValueRoom bytes, *result its
// trimmed view), walking while Y > Mx.
int throughInner(const ErrorSite &err, ZkAlgorithmObject *object, ZkRandomObject *random, CorxFFXNumOwn *own,
                 std::uint32_t radix, std::uint32_t n, qbr::Direction direction, Number x, Number largest,
                 unsigned char *y, Number *result) {
    CorxCipherClassCtx *classCtx = qbr::cipherCtxOf(object);
    ZkAlgorithmObject *inner = own->inner;
    // The tweak follows the outer object's, cleared as well as set.
    ZkItem tweak{classCtx->vectorLength != 0 ? classCtx->vector : nullptr, classCtx->vectorLength};
    if (int status = CorxAlgorithmParamNewTweakVector(inner, &tweak, ZK_SEL_ALGORITHM_PARAM_SET); status != 0)
        return err.pass(status, __LINE__);

    unsigned char numerals[2][4 * kMaxNumerals];
    const std::uint32_t units = 4 * n;
    int in = 0;
    toNumerals(x, radix, n, numerals[in]);
    auto final = direction == qbr::Direction::Encrypt ? ZkEncryptFinal : ZkDecryptFinal;
    int status = 0;
    for (bool walked = false;; walked = true) {
        if (walked || inner->state == ZK_ALG_STATE_ENCRYPT_FINISHED || inner->state == ZK_ALG_STATE_DECRYPT_FINISHED)
            if ((status = CorxCipherReInit(inner)) != 0)
                break;
        ZkU32 count = 0;
        if ((status = final(inner, random, numerals[in], units, numerals[1 - in], units, &count)) != 0)
            break;
        if (count != units) {
            status = err.raise(ZK_ERROR_UNEXPECTED_OUTPUT, __LINE__);
            break;
        }
        in = 1 - in;
        fromNumerals(numerals[in], radix, n, own->wordSized, y);
        *result = trimmed(y, kValueRoom);
        if (compare(*result, largest) <= 0)
            break;
    }
    if (status != 0)
        err.pass(status, __LINE__);
    OPENSSL_cleanse(numerals[0], units);
    OPENSSL_cleanse(numerals[1], units);
    return status;
}

int sizeValue(const ErrorSite &err, ZkAlgorithmObject *object, ZkU32 mode, const unsigned char *input,
               ZkU32 inputLength, ZkU32 *outputSize, ZkU32 *leftover) {
    CorxCipherClassCtx *classCtx = qbr::cipherCtxOf(object);
    CorxFPECtx *fpe = qbr::fpeCtxOf(classCtx);
    CorxFFXNumOwn *own = ownOf(classCtx);
    own->sized = false;
    if (mode != ZK_CIPHER_SIZE_ENCRYPT_FINAL && mode != ZK_CIPHER_SIZE_DECRYPT_FINAL)
        return err.raise(ZK_ERROR_INVALID_CALL_ORDER, __LINE__);
    if (input == nullptr || inputLength == 0)
        return err.raise(ZK_ERROR_FPE_INPUT_LENGTH_ZERO, __LINE__);
    if (fpe->PackData == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    if (!reserve(object, own, inputLength))
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    ZkLibCtx *ctx = qbr::header(object)->libCtx;
    std::uint32_t symbols = 0;
    std::uint32_t valueLength = 0;
    std::uint32_t domainLength = 0;
    std::uint32_t bits = 0;
    auto pack = [&] {
        return fpe->PackData(ctx, fpe, mode, kFPETextByFlags, &symbols, input, inputLength, own->buffer,
                             own->capacity, &valueLength, own->buffer + own->capacity, &domainLength, &bits);
    };
    int status = pack();
    if (status == ZK_ERROR_BUFFER_TOO_SMALL) {
        const std::uint32_t needed = valueLength > domainLength ? valueLength : domainLength;
        if (needed <= own->capacity)
            return err.raise(ZK_ERROR_INVALID_IMPL, __LINE__);
        if (!reserve(object, own, needed))
            return err.raise(ZK_ERROR_MEMORY, __LINE__);
        status = pack();
    }
    if (status != 0)
        return err.pass(status, __LINE__);
    if (valueLength > own->capacity || domainLength > own->capacity)
        return err.raise(ZK_ERROR_INVALID_IMPL, __LINE__);
    const Number largest = trimmed(own->buffer + own->capacity, domainLength);
    const Number x = trimmed(own->buffer, valueLength);
    if (largest.length == 0 || (largest.length == 1 && largest.bytes[0] < 100))
        return err.raise(ZK_ERROR_FPE_INPUT_LENGTH_TOO_SHORT, __LINE__);
    if (bitLength(largest) > 256)
        return err.raise(ZK_ERROR_FPE_INPUT_LENGTH_TOO_LONG, __LINE__);
    if (compare(x, largest) > 0)
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__, "value above the domain");
    // Kept trimmed, each at the start of its half.
    std::memmove(own->buffer, x.bytes, x.length);
    own->valueLength = x.length;
    std::memmove(own->buffer + own->capacity, largest.bytes, largest.length);
    own->largestLength = largest.length;

    const std::uint32_t unit = fpe->packedUnit == 0 ? 1 : fpe->packedUnit;
    std::uint64_t length = symbols != 0 ? symbols : static_cast<std::uint64_t>(inputLength) * unit;
    if (length < domainLength)
        length = domainLength;
    if (length > 0xFFFFFFFFu)
        return err.raise(ZK_ERROR_INVALID_INPUT_LENGTH, __LINE__);
    *outputSize = static_cast<ZkU32>(length);
    *leftover = 0;
    own->outputSize = *outputSize;
    own->sized = true;
    return 0;
}

int init(ZkAlgorithmObject *object, ZkKeyObject *key, qbr::Direction direction, const char *function) {
    ErrorSite err(nullptr, object, kSource, function);
    CorxCipherClassCtx *classCtx = qbr::cipherCtxOf(object);
    CorxFFXNumOwn *own = ownOf(classCtx);
    CorxFPECtx *fpe = qbr::fpeCtxOf(classCtx);
    own->sized = false;
    int status = direction == qbr::Direction::Encrypt ? ZkEncryptInit(own->inner, key) : ZkDecryptInit(own->inner, key);
    if (status != 0)
        return err.pass(status, __LINE__);
    fpe->keyNumber = key->keyNumber;
    if (direction == qbr::Direction::Encrypt)
        fpe->secondKeyNumber = key->secondKeyNumber;
    return 0;
}

} // namespace

int FFXNumEncDecGetOutputSize(ZkAlgorithmObject *object, ZkU32 mode, const unsigned char *input,
                              ZkU32 inputLength, ZkU32 *outputSize, ZkU32 *leftover, ZkRandomObject *) {
    ErrorSite err(nullptr, object, kSource, "FFXNumEncDecGetOutputSize");
    return sizeValue(err, object, mode, input, inputLength, outputSize, leftover);
}

int FFXNumEncryptInit(ZkAlgorithmObject *object, ZkKeyObject *key) {
    return init(object, key, qbr::Direction::Encrypt, "FFXNumEncryptInit");
}

int FFXNumDecryptInit(ZkAlgorithmObject *object, ZkKeyObject *key) {
    return init(object, key, qbr::Direction::Decrypt, "FFXNumDecryptInit");
}

int FFXNumUpdate(ZkAlgorithmObject *object, ZkRandomObject *random, const unsigned char *, ZkU32,
                 unsigned char *output, ZkU32 *written) {
    ErrorSite err(nullptr, object, kSource, "FFXNumUpdate");
    return update(err, object, random, output, written);
}

bool CorxSearchRadix(const unsigned char *domain, std::uint32_t domainLength, std::uint32_t *radix,
                     std::uint32_t *n) {
    if (domain == nullptr || radix == nullptr || n == nullptr || domainLength == 0 ||
        domainLength > kFFXNumMaxDomainBytes)
        return false;
    Search search;
    return search.run(domain, domainLength, radix, n);
}

int CorxGetRadixFromCache(ZkLibCtx *ctx, const unsigned char *domain, std::uint32_t domainLength,
                          std::uint32_t *radix, std::uint32_t *n) {
    *radix = 0;
    *n = 0;
    ContextLock lock(ctx);
    if (lock.status() != 0)
        return lock.status();
    if (const CorxFFXRadixEntry *entry = findEntry(cacheOf(ctx), trimmed(domain, domainLength))) {
        *radix = entry->radix;
        *n = entry->n;
    }
    return 0;
}

int CorxAddRadixToCache(ZkLibCtx *ctx, const unsigned char *domain, std::uint32_t domainLength, std::uint32_t radix,
                        std::uint32_t n) {
    const Number key = trimmed(domain, domainLength);
    ContextLock lock(ctx);
    if (lock.status() != 0)
        return lock.status();
    ZkMemoryCtx *memory = ctx->memory;
    CorxFFXRadixCache *cache = cacheOf(ctx);
    if (cache == nullptr) {
        cache = static_cast<CorxFFXRadixCache *>(
            qbr::tableAlloc(memory, sizeof(CorxFFXRadixCache), ZK_MEM_FLAG_NONE, "CorxAddRadixToCache", __LINE__));
        if (cache == nullptr)
            return ZK_ERROR_MEMORY;
        *cache = CorxFFXRadixCache{};
        if (int status = CorxAddLibCtxInfo(ctx, qbr::infoKey(qbr::InfoKey::FfxRadixCache), qbr::kInfoKeyLimit, cache,
                                           CorxFFXRadixCacheCtxDestroy, nullptr);
            status != 0) {
            qbr::tableFree(memory, cache);
            return status;
        }
    }
    // Another thread may have searched the same domain meanwhile.
    if (findEntry(cache, key) != nullptr)
        return 0;
    auto *entry = static_cast<CorxFFXRadixEntry *>(qbr::tableAlloc(
        memory, static_cast<std::uint32_t>(sizeof(CorxFFXRadixEntry)) + key.length, ZK_MEM_FLAG_NONE,
        "CorxAddRadixToCache", __LINE__));
    if (entry == nullptr)
        return ZK_ERROR_MEMORY;
    auto *bytes = reinterpret_cast<unsigned char *>(entry + 1);
    std::memcpy(bytes, key.bytes, key.length);
    *entry = CorxFFXRadixEntry{bytes, key.length, radix, n, cache->head};
    cache->head = entry;
    ++cache->count;
    return 0;
}

std::uint32_t CorxRadixCacheSize(ZkLibCtx *ctx) {
    ContextLock lock(ctx);
    if (lock.status() != 0)
        return 0;
    const CorxFFXRadixCache *cache = cacheOf(ctx);
    return cache == nullptr ? 0 : cache->count;
}

int CorxFindRadixFromMax(ZkAlgorithmObject *object, const unsigned char *domain, std::uint32_t domainLength,
                         std::uint32_t *radix, std::uint32_t *n) {
    ErrorSite err(nullptr, object, kSource, "CorxFindRadixFromMax");
    ZkLibCtx *ctx = qbr::header(object)->libCtx;
    if (int status = CorxGetRadixFromCache(ctx, domain, domainLength, radix, n); status != 0)
        return err.raise(status, __LINE__);
    if (*radix != 0)
        return 0;
    if (!CorxSearchRadix(domain, domainLength, radix, n))
        return ErrorSite(nullptr, object, kSource, "CorxFindNthRoot16Bits").raise(ZK_ERROR_INVALID_ASSOCIATED_INFO,
                                                                                   __LINE__);
    if (int status = CorxAddRadixToCache(ctx, domain, domainLength, *radix, *n); status != 0)
        return err.raise(status, __LINE__);
    return 0;
}
