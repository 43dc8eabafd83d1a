// ffximpl.cpp - the FFX cipher's operations: one whole value per Update.
//
// Update packs the text into X and the domain's largest value Mx, chooses
// the radix from the packer's ranges and n as the least n with r^n > Mx,
// runs FF1 (ff1.cpp) and unpacks.  When r^n > Mx + 1 (an alphabet of mixed
// radices) FF1's result may lie above Mx, where no text of the format
// exists; it is then encrypted again (cycle walking) until it lies within
// [0, Mx].  Since FF1 permutes [0, r^n), this restricts it to a permutation
// of [0, Mx], and decryption walks back the same cycle.
#include <openssl/crypto.h>

#include "qbr-core/crypto/algorithms/ffx/ffx.h"
#include "qbr-core/crypto/algorithms/ffx/ffxshared.h"
#include "qbr-core/crypto/algorithms/packers/asciipack.h"
#include "qbr-core/crypto/algorithms/packers/packer_support.h"
#include "qbr-core/crypto/algorithms/fpe_cipher_type.h"
#include "qbr-core/crypto/object/api_entry.h"
#include "qbr-core/crypto/object/keyobj.h"
#include "qbr-core/crypto/object/libctx.h"
#include "qbr-core/crypto/object/mpintctx.h"
#include "qbr-core/crypto/util/error_site.h"
#include "qbr-core/crypto/util/secure_buffer.h"
#include "quiblumo/zk_block_cipher.h"
#include "quiblumo/zk_status.h"

namespace {

constexpr const char *kSource = "qbr-core/crypto/algorithms/ffx/ffximpl";

using qbr::Direction;
using qbr::ErrorSite;

CorxFFXOwn *ownOf(CorxCipherClassCtx *classCtx) { return qbr::fpeCipherOwnOf<CorxFFXOwn>(classCtx); }

bool isFFXObject(ZkAlgorithmObject *object) {
    return qbr::isAlgorithmObject(object) && object->algClass == ZK_ALG_CLASS_CIPHER &&
           object->subtype == ZK_CIPHER_SUBTYPE_FFX && object->classCtx != nullptr;
}

// The radix of a value: with classes (range kind 2) the largest radix among
// the ranges of group A that hold at least one input byte, else the radix of
// the first range.  0 when nothing matches.
std::uint32_t radixOf(const CorxFPECtx *fpe, const unsigned char *input, std::uint32_t length) {
    const ZkFPERangeList &list = fpe->rangeList;
    if (list.rangeKind != ZK_FPE_RANGE_KIND_CLASSES)
        return list.ranges[0].radix;
    bool present[256] = {};
    for (std::uint32_t i = 0; i < length; ++i)
        present[input[i]] = true;
    std::uint32_t radix = 0;
    for (std::uint32_t r = 0; r < list.inputRangeCount; ++r) {
        const ZkFPERange &range = list.ranges[r];
        if (range.radix <= radix)
            continue;
        for (std::uint32_t c = range.firstChar; c <= range.lastChar && c < 256; ++c)
            if (present[c]) {
                radix = range.radix;
                break;
            }
    }
    return radix;
}

using qbr::ffx::compare;
using qbr::ffx::Number;
using qbr::ffx::trimmed;

// The numeral count: the least n >= 1 with r^n > Mx, and whether r^n is
// exactly Mx + 1 (every numeral string is a value of the domain).
int numeralCount(const ErrorSite &err, ZkMpIntCtx *mpCtx, std::uint32_t radix, Number largest, std::uint32_t *n,
                 bool *exact) {
    if (largest.length <= 8) {
        unsigned __int128 mx = 0;
        for (std::uint32_t i = 0; i < largest.length; ++i)
            mx = (mx << 8) | largest.bytes[i];
        unsigned __int128 power = radix;
        std::uint32_t count = 1;
        while (power <= mx) {
            power *= radix;
            ++count;
        }
        *n = count;
        *exact = power == mx + 1;
        return 0;
    }
    const ZkMpIntOps &ops = mpCtx->ops;
    ZkMpInt *mx = nullptr;
    ZkMpInt *power = nullptr;
    int status = ops.CreateMpInt(mpCtx, &mx);
    if (status == 0)
        status = ops.CreateMpInt(mpCtx, &power);
    if (status == 0)
        status = ops.OctetStringToMpInt(0, largest.bytes, largest.length, mx);
    if (status == 0)
        status = ops.UInt32ToMpInt(radix, power);
    std::uint32_t count = 1;
    int order = -1;
    while (status == 0 && (status = ops.Compare(power, mx, &order)) == 0 && order <= 0) {
        status = ops.MultiplyUInt32(power, radix, power);
        ++count;
    }
    if (status == 0)
        status = ops.SubtractUInt32(power, 1, power);
    if (status == 0)
        status = ops.Compare(power, mx, &order);
    ops.DestroyMpInt(&mx);
    ops.DestroyMpInt(&power);
    if (status != 0)
        return err.pass(status, __LINE__);
    *n = count;
    *exact = order == 0;
    return 0;
}

// The three value buffers of one Update: X, Mx and the walking value.  Small
// values live on the stack (wiped on scope exit); larger ones in one
// self-wiping block of the memory table.
class ValueBuffers {
public:
    explicit ValueBuffers(ZkMemoryCtx *memory) : heap_(memory) {}
    ~ValueBuffers() { wipeStack(); }
    ValueBuffers(const ValueBuffers &) = delete;
    ValueBuffers &operator=(const ValueBuffers &) = delete;

    // Room for values of capacity bytes (the walking buffer gets 4 more:
    // r^n may exceed Mx + 1 by a factor r < 2^24).
    bool reserve(std::uint32_t capacity) {
        wipeStack();
        heap_.reset();
        base_ = nullptr;
        capacity_ = 0;
        if (capacity > 0x10000000u)
            return false;
        const std::uint32_t total = 3 * capacity + 4;
        if (total <= sizeof stack_) {
            base_ = stack_;
            stackUsed_ = total;
        } else {
            if (!heap_.allocate(total, "FFXUpdate", __LINE__))
                return false;
            base_ = heap_.data();
        }
        capacity_ = capacity;
        return true;
    }

    std::uint32_t capacity() const { return capacity_; }
    unsigned char *value() { return base_; }
    unsigned char *domain() { return base_ + capacity_; }
    unsigned char *walk() { return base_ + 2 * capacity_; }
    std::uint32_t walkCapacity() const { return capacity_ + 4; }

private:
    void wipeStack() {
        if (stackUsed_ != 0)
            OPENSSL_cleanse(stack_, stackUsed_);
        stackUsed_ = 0;
    }

    unsigned char stack_[3 * 64 + 4];
    std::uint32_t stackUsed_ = 0;
    qbr::SecureBuffer heap_;
    unsigned char *base_ = nullptr;
    std::uint32_t capacity_ = 0;
};

// The core's statuses are not recorded by the core; they arise here.
int raiseCore(const ErrorSite &err, int status, std::uint32_t line) { return err.raise(status, line); }

// The longest text the alphabet path takes: r^v < 2^64 allows at most 128
// numerals (radix 2).
constexpr std::uint32_t kAlphabetTextLimit = 128;

// Answer of the alphabet path when it does not take a value.
constexpr int kNotTaken = -1;

// Whether a value may take the alphabet path: the ranges packer over one
// alphabet (not classes) on a text it would not convert, no key number and
// no output groups, groups B and C both present or both absent.
bool alphabetPathApplies(ZkLibCtx *ctx, const CorxFPECtx *fpe, std::uint32_t unit) {
    const ZkFPERangeList &list = fpe->rangeList;
    if (fpe->PackData != CorxASCIIPackData || fpe->UnpackData != CorxASCIIUnpackData || unit != 1 ||
        ctx == nullptr || !qbr::isLibCtx(ctx) || fpe->mpCtx == nullptr ||
        list.rangeKind == ZK_FPE_RANGE_KIND_CLASSES || (fpe->textFlags & kFPETextFlagWorkingSet) == 0)
        return false;
    if ((list.rangeFlags & ZK_FPE_RANGE_FLAG_EMBED_KEYNUM) != 0 || fpe->keyNumber != 0 ||
        (list.rangeFlags & ZK_FPE_RANGE_FLAG_GROUPS_MASK) == ZK_FPE_RANGE_FLAG_GROUPS_ALWAYS)
        return false;
    return (list.finalRangeCount != 0) == (list.otherRangeCount != 0);
}

// A text's digits straight into FF1's halves.  Where every character of the
// text lies in a range of group A carrying the alphabet's radix r, the
// packer's X is NUM_r of the text's digits and its Mx is r^n - 1, so FF1
// takes r and n and never walks, and FF1's halves A = X div r^v and
// B = X mod r^v are NUM_r of the first u and the last v digits: no integer
// of the whole value is built.  The result is written as the packer writes
// it: each position from the last while the value left is not zero, by the
// first range of group A whose digit values hold the digit, the positions
// before those with group A's zero character.  The packer's record of the
// text (symbol count and position block) is left as its PackData leaves it.
// kNotTaken, with nothing written, for anything else: a character outside
// group A or in a range of another radix, r^v of 64 bits or more, a digit
// no range writes back, the position block not to be had; the packer path
// then runs the value from the start and answers with its own statuses.
int alphabetValue(const ErrorSite &err, ZkLibCtx *ctx, CorxFPECtx *fpe, const qbr::ff1::Key &key,
                  const unsigned char *tweak, std::uint32_t tweakLength, Direction direction,
                  const unsigned char *input, std::uint32_t length, unsigned char *output, ZkU32 *written) {
    const ZkFPERangeList &list = fpe->rangeList;
    const ZkFPERange *ranges = list.ranges;
    const std::uint32_t count = list.inputRangeCount;
    const std::uint32_t radix = ranges[0].radix;
    const std::uint32_t n = length;
    if (n > kAlphabetTextLimit || !qbr::ff1::fits64(radix, n))
        return kNotTaken;
    const std::uint32_t u = n / 2;
    std::uint64_t mu = 1;
    for (std::uint32_t i = 0; i < u; ++i)
        mu *= radix;
    const std::uint64_t mv = n - u != u ? mu * radix : mu;

    std::uint64_t a = 0;
    std::uint64_t b = 0;
    bool digitsFit = true;
    for (std::uint32_t i = 0; i < n && digitsFit; ++i) {
        const unsigned char c = input[i];
        std::uint32_t r = 0;
        while (r < count && !(ranges[r].firstChar <= c && c <= ranges[r].lastChar))
            ++r;
        // A digit at or above r would carry into the next position.
        const std::uint32_t digit = r < count ? static_cast<std::uint32_t>(c - ranges[r].offset) : 0;
        digitsFit = r < count && ranges[r].radix == radix && digit < radix;
        if (i < u)
            a = a * radix + digit;
        else
            b = b * radix + digit;
    }
    if (!digitsFit || a >= mu || b >= mv) {
        a = b = 0;
        return kNotTaken;
    }
    const qbr::ff1::Domain domain{radix, n, tweak, tweakLength};
    if (int status = qbr::ff1::runHalves64(key, domain, direction, &a, &b); status != 0) {
        a = b = 0;
        return raiseCore(err, status, __LINE__);
    }

    unsigned char text[kAlphabetTextLimit];
    std::uint32_t first = n; // the most significant non-zero digit
    bool writable = true;
    for (std::uint32_t p = n; p > 0 && writable; --p) {
        std::uint64_t &half = p > u ? b : a;
        const auto d = static_cast<std::uint32_t>(half % radix);
        half /= radix;
        if (d != 0)
            first = p - 1;
        std::uint32_t r = 0;
        while (r < count && !(ranges[r].firstIndex <= d && d <= ranges[r].lastIndex))
            ++r;
        writable = r < count;
        if (writable)
            text[p - 1] = static_cast<unsigned char>(d + ranges[r].offset);
    }
    a = b = 0;
    // A zero result keeps its last position's digit.
    const std::uint32_t zeros = first == n ? n - 1 : first;
    for (std::uint32_t p = 0; p < zeros; ++p)
        text[p] = static_cast<unsigned char>(ranges[0].zeroChar);
    int status = kNotTaken;
    if (writable && qbr::packers::resetPositions(ctx->memory, fpe, n, "CorxASCIIPackData", __LINE__) == 0) {
        ctx->memory->Memcpy(output, text, n, ctx->memory);
        *written = n;
        status = 0;
    }
    OPENSSL_cleanse(text, n);
    return status;
}

int update(const ErrorSite &err, ZkAlgorithmObject *object, const unsigned char *input, std::uint32_t length,
           unsigned char *output, ZkU32 *written) {
    CorxCipherClassCtx *classCtx = qbr::cipherCtxOf(object);
    CorxFPECtx *fpe = qbr::fpeCtxOf(classCtx);
    CorxFFXOwn *own = ownOf(classCtx);
    ZkLibCtx *ctx = qbr::header(object)->libCtx;
    *written = 0;
    Direction direction = Direction::Encrypt;
    if (!qbr::fpecipher::directionOf(object, &direction))
        return err.raise(ZK_ERROR_INVALID_CALL_ORDER, __LINE__);
    if (!qbr::ff1::hasKey(&own->key))
        return err.raise(ZK_ERROR_NO_KEY, __LINE__);
    if (input == nullptr || length == 0)
        return err.raise(ZK_ERROR_FPE_INPUT_LENGTH_ZERO, __LINE__);
    own->tweak = classCtx->vector;
    own->tweakLength = classCtx->vectorLength;
    const std::uint32_t unit = fpe->packedUnit == 0 ? 1 : fpe->packedUnit;
    if (unit != 1 && length % unit != 0)
        return err.raise(ZK_ERROR_INVALID_INPUT_LENGTH, __LINE__);
    if (fpe->rangeList.ranges == nullptr || fpe->rangeList.inputRangeCount == 0 || fpe->PackData == nullptr ||
        fpe->UnpackData == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    // A radix below 2 would never reach Mx; one above 24 bits cannot be
    // named in FF1's P block.
    const std::uint32_t radix = radixOf(fpe, input, length);
    if (radix < 2 || radix > qbr::ff1::kMaxRadix)
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__, "radix outside 2 .. 2^24 - 1");

    if (alphabetPathApplies(ctx, fpe, unit)) {
        const int status = alphabetValue(err, ctx, fpe, own->key, own->tweak, own->tweakLength, direction, input,
                                         length, output, written);
        if (status != kNotTaken)
            return status;
    }

    const std::uint32_t packerCode = qbr::fpecipher::packerCode(direction);
    ValueBuffers buffers(qbr::memoryOf(object));
    if (!buffers.reserve(length))
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    std::uint32_t outputSymbols = 0;
    std::uint32_t valueLength = 0;
    std::uint32_t domainLength = 0;
    std::uint32_t bits = 0;
    int status = fpe->PackData(ctx, fpe, packerCode, kFPETextByFlags, &outputSymbols, input, length, buffers.value(),
                               buffers.capacity(), &valueLength, buffers.domain(), &domainLength, &bits);
    if (status == ZK_ERROR_BUFFER_TOO_SMALL) {
        const std::uint32_t needed = valueLength > domainLength ? valueLength : domainLength;
        if (needed <= buffers.capacity() || !buffers.reserve(needed))
            return err.raise(needed <= buffers.capacity() ? ZK_ERROR_INVALID_IMPL : ZK_ERROR_MEMORY, __LINE__);
        status = fpe->PackData(ctx, fpe, packerCode, kFPETextByFlags, &outputSymbols, input, length, buffers.value(),
                               buffers.capacity(), &valueLength, buffers.domain(), &domainLength, &bits);
    }
    if (status != 0)
        return err.pass(status, __LINE__);
    if (valueLength > buffers.capacity() || domainLength > buffers.capacity())
        return err.raise(ZK_ERROR_INVALID_IMPL, __LINE__);
    const Number largest = trimmed(buffers.domain(), domainLength);
    Number x = trimmed(buffers.value(), valueLength);
    if (compare(x, largest) > 0)
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__, "value above the domain");

    std::uint32_t n = 0;
    bool exact = false;
    if ((status = numeralCount(err, own->mpCtx, radix, largest, &n, &exact)) != 0)
        return status;

    const qbr::ff1::Domain domain{radix, n, own->tweak, own->tweakLength};
    unsigned char *y = buffers.walk();
    std::uint32_t yLength = 0;
    for (;;) {
        status = qbr::ff1::runValue(own->key, domain, direction, qbr::memoryOf(object), x.bytes, x.length, y,
                                    buffers.walkCapacity(), &yLength);
        if (status != 0)
            return raiseCore(err, status, __LINE__);
        x = trimmed(y, yLength);
        if (compare(x, largest) <= 0)
            break;
    }

    // With r^n = Mx + 1 the text has n symbols; otherwise the packer's own
    // count of the input's symbols is the output's.
    std::uint32_t symbols = n;
    if (!exact && fpe->symbolCount != 0)
        symbols = fpe->symbolCount;
    if (static_cast<std::uint64_t>(symbols) * unit > length)
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__, "output longer than the input");
    return err.pass(fpe->UnpackData(ctx, fpe, packerCode, kFPETextByFlags, y, yLength, symbols, output, written),
                    __LINE__);
}

std::uint64_t power64(std::uint32_t radix, std::uint32_t exponent, bool *overflow) {
    std::uint64_t value = 1;
    *overflow = false;
    for (std::uint32_t i = 0; i < exponent && !*overflow; ++i)
        *overflow = __builtin_mul_overflow(value, static_cast<std::uint64_t>(radix), &value);
    return value;
}

int rawEncDec(const ErrorSite &err, ZkAlgorithmObject *object, std::uint64_t *value, std::uint64_t domainSize,
              std::uint32_t n, std::uint32_t firstModulus, unsigned char u, std::uint32_t radix) {
    CorxCipherClassCtx *classCtx = qbr::cipherCtxOf(object);
    CorxFFXOwn *own = ownOf(classCtx);
    Direction direction = Direction::Encrypt;
    if (!qbr::fpecipher::directionOf(object, &direction) || !qbr::ff1::hasKey(&own->key))
        return err.raise(ZK_ERROR_INVALID_CALL_ORDER, __LINE__);
    // The caller's N, M and u must describe the same domain as r and n.
    bool overflowN = false;
    bool overflowM = false;
    if (radix < 2 || radix > qbr::ff1::kMaxRadix || n == 0 || u != n / 2 ||
        power64(radix, n, &overflowN) != domainSize || overflowN ||
        power64(radix, u, &overflowM) != firstModulus || overflowM || *value >= domainSize)
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__);
    own->tweak = classCtx->vector;
    own->tweakLength = classCtx->vectorLength;
    const std::uint64_t a = domainSize / firstModulus;
    std::uint64_t high = *value / a;
    std::uint64_t low = *value % a;
    const qbr::ff1::Domain domain{radix, n, own->tweak, own->tweakLength};
    int status = qbr::ff1::runHalves64(own->key, domain, direction, &high, &low);
    if (status != 0)
        return raiseCore(err, status, __LINE__);
    *value = a * high + low;
    return 0;
}

} // namespace

int FFXEncDecGetOutputSize(ZkAlgorithmObject *object, ZkU32, const unsigned char *, ZkU32 inputLength,
                           ZkU32 *outputSize, ZkU32 *leftover, ZkRandomObject *) {
    ErrorSite err(nullptr, object, kSource, "FFXEncDecGetOutputSize");
    if (inputLength == 0)
        return err.raise(ZK_ERROR_FPE_INPUT_LENGTH_ZERO, __LINE__);
    *outputSize = inputLength;
    *leftover = 0;
    return 0;
}

// The key is scheduled once, into FF1's own AES context: the inner AES
// object never runs.  The checks are those AES's own Init makes, in its
// order: an AES key object (ZK_ERROR_INVALID_KEY_OBJ), its key bytes, then
// their length (ZK_ERROR_INVALID_KEY_LENGTH).  A failed Init leaves no key.
int FFXInit(ZkAlgorithmObject *object, ZkKeyObject *key) {
    ErrorSite err(nullptr, object, kSource, "FFXInit");
    CorxCipherClassCtx *classCtx = qbr::cipherCtxOf(object);
    CorxFFXOwn *own = ownOf(classCtx);
    CorxFPECtx *fpe = qbr::fpeCtxOf(classCtx);
    auto fail = [&](int status, std::uint32_t line, bool fresh) {
        qbr::ff1::clearKey(&own->key);
        return fresh ? err.raise(status, line) : err.pass(status, line);
    };
    if (!qbr::isKeyObject(key) || (key->typeWord & ZK_KEY_SYM_TYPE_MASK) != ZK_SYM_KEY_AES)
        return fail(ZK_ERROR_INVALID_KEY_OBJ, __LINE__, true);
    ZkItem *bytes = nullptr;
    if (int status = ZkGetKeyParam(key, ZkKeyParamAES, reinterpret_cast<void **>(&bytes)); status != 0)
        return fail(status, __LINE__, false);
    if (bytes == nullptr || bytes->data == nullptr)
        return fail(ZK_ERROR_INVALID_KEY_OBJ, __LINE__, true);
    // setKey reuses the context of an earlier key and clears it on failure.
    if (int status = qbr::ff1::setKey(&own->key, bytes->data, bytes->len); status != 0)
        return fail(status, __LINE__, true);
    fpe->keyNumber = key->keyNumber;
    fpe->secondKeyNumber = key->secondKeyNumber;
    return 0;
}

int FFXUpdate(ZkAlgorithmObject *object, ZkRandomObject *, const unsigned char *input, ZkU32 length,
              unsigned char *output, ZkU32 *written) {
    ErrorSite err(nullptr, object, kSource, "FFXUpdate");
    return update(err, object, input, length, output, written);
}

int CorxComputePower(ZkMpIntCtx *ctx, const ZkMpInt *base, std::uint32_t exponent, ZkMpInt *result) {
    ErrorSite err(nullptr, ctx, kSource, "CorxComputePower");
    if (ctx == nullptr || base == nullptr || result == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    const ZkMpIntOps &ops = ctx->ops;
    if (exponent == 0)
        return err.pass(ops.UInt32ToMpInt(1, result), __LINE__);
    // A copy of the base, so that result may be the base itself.
    ZkMpInt *factor = nullptr;
    int status = ops.CreateMpInt(ctx, &factor);
    if (status == 0)
        status = ops.MpIntToMpInt(base, factor);
    if (status == 0)
        status = ops.MpIntToMpInt(factor, result);
    int top = 31;
    while (top > 0 && ((exponent >> top) & 1u) == 0)
        --top;
    for (int bit = top - 1; bit >= 0 && status == 0; --bit) {
        status = ops.Square(result, result);
        if (status == 0 && ((exponent >> bit) & 1u) != 0)
            status = ops.Multiply(result, factor, result);
    }
    ops.DestroyMpInt(&factor);
    return err.pass(status, __LINE__);
}

namespace {

// The raw FFX step through the entry checks, failures recorded under name.
// A failure of the entry checks is recorded nowhere: only an FFX object
// names the context to record in.
int rawEncDecEntry(const char *name, ZkAlgorithmObject *object, uint64_t *value, uint64_t domainSize, ZkU32 n,
                   ZkU32 firstModulus, unsigned char u, ZkU32 radix) {
    return qbr::Entry(kSource, name)
        .notNull(object, value)
        .rule([&] { return isFFXObject(object); }, ZK_ERROR_INVALID_ALG_OBJ)
        .run([&](ErrorSite &err) {
            err.setObject(object);
            return rawEncDec(err, object, value, domainSize, n, firstModulus, u, radix);
        });
}

} // namespace

extern "C" ZK_EXPORT int ZkFFXRawEncDec(ZkAlgorithmObject *object, uint64_t *value, uint64_t domainSize, ZkU32 n,
                                        ZkU32 firstModulus, unsigned char u, ZkU32 radix) {
    return rawEncDecEntry("ZkFFXRawEncDec", object, value, domainSize, n, firstModulus, u, radix);
}

// The same under the name it has always been exported with beside the
// Zk form; failures are recorded under this name.
extern "C" ZK_EXPORT int FFXRawEncDec(ZkAlgorithmObject *object, uint64_t *value, uint64_t domainSize, ZkU32 n,
                                      ZkU32 firstModulus, unsigned char u, ZkU32 radix) {
    return rawEncDecEntry("FFXRawEncDec", object, value, domainSize, n, firstModulus, u, radix);
}
