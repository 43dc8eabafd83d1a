// string32pack.cpp - the 32-bit string packer: a string of big-endian 32-bit
// units, each a numeral of one radix R (the radix of the first range), first
// unit most significant, is the integer x in [0, R^k - 1].  FFX over numbers
// hands its numerals to the FFX cipher this way.  Strings whose largest
// value fits 64 bits are packed and unpacked in machine words, with the
// multiple-precision path's results; longer ones through the mp-int context.
#include <cstdint>

#include "qbr-core/crypto/algorithms/packers/fpectx.h"
#include "qbr-core/crypto/algorithms/packers/numberspack.h"
#include "qbr-core/crypto/algorithms/packers/packer_support.h"
#include "qbr-core/crypto/object/algobj.h"
#include "qbr-core/crypto/object/libctx.h"
#include "qbr-core/crypto/object/api_entry.h"
#include "qbr-core/crypto/util/api_guard.h"
#include "qbr-core/crypto/util/byte_reader.h"
#include "qbr-core/crypto/util/error_site.h"
#include "quiblumo/zk_fpe_packing.h"
#include "quiblumo/zk_mpint.h"
#include "quiblumo/zk_selectors.h"
#include "quiblumo/zk_status.h"

namespace {

constexpr const char kSource[] = "qbr-core/crypto/algorithms/packers/string32pack";

using qbr::ErrorSite;
using qbr::ByteReader;
using qbr::PackerMpInt;
using qbr::packers::PackBuffers;

constexpr std::uint32_t kUnit = 4;
constexpr std::uint32_t kSymbolLimit = 1u << 30; // 4 x 2^30 bytes would not fit 32 bits

// The next unit of a string whose length is a whole number of units.
std::uint32_t readUnit(ByteReader &units) {
    std::uint32_t unit = 0;
    units.readU32(unit);
    return unit;
}

void writeUnit(std::uint32_t unit, unsigned char *at) {
    at[0] = static_cast<unsigned char>(unit >> 24);
    at[1] = static_cast<unsigned char>(unit >> 16);
    at[2] = static_cast<unsigned char>(unit >> 8);
    at[3] = static_cast<unsigned char>(unit);
}

// The shape rules of a range list, as the range-list parameter checks them.
// The ranges of a 32-bit string are numerals, not characters, so the 7-bit
// character rule of text packers does not apply to them: FFX over numbers
// uses radices up to 65535.
bool rangeListIsSound(const ZkFPERangeList &list) {
    if (list.inputRangeCount == 0 || list.ranges == nullptr)
        return false;
    if (list.rangeKind != ZK_FPE_RANGE_KIND_ALPHABET && list.rangeKind != ZK_FPE_RANGE_KIND_CLASSES)
        return false;
    const std::uint32_t groupC = list.rangeFlags & ZK_FPE_RANGE_FLAG_C_MASK;
    const std::uint32_t groups = list.rangeFlags & ZK_FPE_RANGE_FLAG_GROUPS_MASK;
    if (list.otherRangeCount != 0) {
        if ((groupC != 1 && groupC != 2) || list.finalRangeCount == 0 ||
            (groups != ZK_FPE_RANGE_FLAG_GROUPS_ALWAYS && groups != ZK_FPE_RANGE_FLAG_GROUPS_KEYNUM))
            return false;
    } else if (list.finalRangeCount != 0 || groups != 0) {
        return false;
    }
    const std::uint64_t total =
        static_cast<std::uint64_t>(list.inputRangeCount) + list.finalRangeCount + list.otherRangeCount;
    return total * sizeof(ZkFPERange) <= UINT32_MAX;
}

// The radix of the string: that of the first range.  A radix below 2 has no
// numerals to speak of (R^k - 1 would be 0 or undefined).
int radixOf(const ErrorSite &err, const CorxFPECtx *fpe, std::uint32_t *radix) {
    if (fpe->rangeList.ranges == nullptr || fpe->rangeList.inputRangeCount == 0)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__, "no range entries");
    *radix = fpe->rangeList.ranges[0].radix;
    if (*radix < 2)
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__, "radix below 2");
    return 0;
}

// The radix, then the arithmetic of the packer's multiple-precision context.
int arithmeticOf(const ErrorSite &err, const CorxFPECtx *fpe, std::uint32_t *radix, const ZkMpIntOps **ops) {
    if (int status = radixOf(err, fpe, radix); status != 0)
        return status;
    if (fpe->mpCtx == nullptr)
        return err.raise(ZK_ERROR_INVALID_FPE_OBJ, __LINE__, "no multiple-precision context");
    return err.pass(qbr::packers::mpIntOpsOf(fpe, ops), __LINE__);
}

// Minimal big-endian bytes of a word, one 0 byte for zero, as the
// multiple-precision octet conversion writes them.
std::uint32_t wordBytes(std::uint64_t word) {
    std::uint32_t length = 1;
    while (length < 8 && (word >> (8 * length)) != 0)
        ++length;
    return length;
}

void writeWord(std::uint64_t word, std::uint32_t length, unsigned char *at) {
    for (std::uint32_t b = 0; b < length; ++b)
        at[length - 1 - b] = static_cast<unsigned char>(word >> (8 * b));
}

// Packing of a string whose largest value R^k - 1 fits 64 bits, in machine
// words: the same value, domain and bit length as the multiple-precision
// path.  False when the string is longer, or the buffers are too small (the
// multiple-precision path then reports what is needed).  The numerals have
// been checked against the radix.
bool packWord(ByteReader text, std::uint32_t radix, const PackBuffers &out) {
    const auto units = static_cast<std::uint32_t>(text.remaining() / kUnit);
    // r^k >= 2^(k floor(log2 r)): strings surely above 64 bits are left at
    // once.
    if (!out.present() ||
        static_cast<std::uint64_t>(units) * (31 - static_cast<std::uint32_t>(__builtin_clz(radix))) > 64)
        return false;
    std::uint64_t x = 0;
    std::uint64_t largest = 0;
    for (std::uint32_t i = 0; i < units; ++i) {
        if (__builtin_mul_overflow(largest, static_cast<std::uint64_t>(radix), &largest) ||
            __builtin_add_overflow(largest, static_cast<std::uint64_t>(radix - 1), &largest))
            return false;
        x = x * radix + readUnit(text); // x <= largest
    }
    const std::uint32_t bits = 64 - static_cast<std::uint32_t>(__builtin_clzll(largest)); // largest >= 1
    const std::uint32_t length = (bits + 7) / 8;
    if (length > out.size)
        return false;
    const std::uint32_t xLength = wordBytes(x);
    writeWord(largest, length, out.domain);
    writeWord(x, xLength, out.value);
    *out.bitLength = bits;
    *out.domainLength = length;
    *out.valueLength = xLength;
    return true;
}

// Unpacking of a value of at most 8 bytes in machine words, with the
// results of the multiple-precision path.  False for a longer or empty
// value, and for a first numeral above 32 bits after the other units were
// written, as that path writes them before it refuses it; the caller then
// runs that path for its status.
bool unpackWord(const unsigned char *value, std::uint32_t valueLength, std::uint32_t radix,
                std::uint32_t symbolCount, unsigned char *output) {
    std::uint64_t x = 0;
    ByteReader octets(value, valueLength);
    if (valueLength == 0 || !octets.readBigEndian(valueLength, x))
        return false;
    for (std::uint32_t i = symbolCount - 1; i > 0; --i) {
        const std::uint64_t quotient = x / radix;
        writeUnit(static_cast<std::uint32_t>(x - quotient * radix), output + kUnit * i);
        x = quotient;
    }
    if (x > UINT32_MAX)
        return false;
    writeUnit(static_cast<std::uint32_t>(x), output);
    return true;
}

int install32BitString(const ErrorSite &err, ZkAlgorithmObject *object, ZkFPEPackingInfo *info) {
    const auto *packing = static_cast<const ZkFPE32BitStringPackingInfo *>(info->packingInfo);
    if (packing == nullptr)
        return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__, "no packing info");
    const ZkFPERangeList list = packing->rangeList;
    if (!rangeListIsSound(list))
        return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__, "range list refused");

    // Everything that can fail comes before the earlier packer is released,
    // so a refused install leaves the cipher as it was.
    ZkMpIntCtx *held = nullptr;
    if (int status = CorxFPEPackerTakeMpIntCtx(err, object, packing->mpCtx, &held); status != 0)
        return status;
    const std::uint32_t count = list.inputRangeCount + list.finalRangeCount + list.otherRangeCount;
    const auto size = static_cast<std::uint32_t>(count * sizeof(ZkFPERange));
    auto *ranges = static_cast<ZkFPERange *>(
        qbr::tableAlloc(qbr::memoryOf(object), size, ZK_MEM_FLAG_OWNED_COPY, "ZkFPEPacking32BitString", __LINE__));
    if (ranges == nullptr) {
        ZkDestroyMpIntCtx(&held);
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    }
    for (std::uint32_t i = 0; i < count; ++i)
        ranges[i] = list.ranges[i];

    CorxFPECtx *fpe = info->fpeCtx;
    CorxFreeFPECtx(object, qbr::header(object)->libCtx, fpe);
    fpe->mpCtx = held;
    fpe->rangeList = list;
    fpe->rangeList.ranges = ranges;
    fpe->packerCtx = nullptr;
    fpe->packerCtxDestroy = nullptr;
    fpe->PackData = Corx32BitStringPackData;
    fpe->UnpackData = Corx32BitStringUnpackData;
    fpe->packedUnit = kUnit;
    return 0;
}

int packString(const ErrorSite &err, CorxFPECtx *fpe, const unsigned char *text, std::uint32_t textLength,
               const PackBuffers &out) {
    if (fpe->packedUnit != kUnit)
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__, "packed unit not 4");
    if (textLength == 0 || textLength % kUnit != 0)
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__, "not a whole number of units");
    std::uint32_t radix = 0;
    const ZkMpIntOps *ops = nullptr;
    if (int status = arithmeticOf(err, fpe, &radix, &ops); status != 0)
        return status;

    // A numeral of R or more would give a value above the domain, which a
    // cipher would silently fold back into it; such a string is refused.
    const ByteReader string(text, textLength);
    for (ByteReader units = string; !units.empty();)
        if (readUnit(units) >= radix)
            return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__, "numeral not below the radix");

    if (packWord(string, radix, out))
        return 0;

    PackerMpInt x(ops);
    PackerMpInt largest(ops);
    if (int status = x.create(fpe->mpCtx); status != 0)
        return err.pass(status, __LINE__);
    if (int status = largest.create(fpe->mpCtx); status != 0)
        return err.pass(status, __LINE__);
    ByteReader units = string;
    if (int status = ops->UInt32ToMpInt(readUnit(units), x.get()); status != 0)
        return err.pass(status, __LINE__);
    if (int status = ops->UInt32ToMpInt(radix - 1, largest.get()); status != 0)
        return err.pass(status, __LINE__);
    while (!units.empty()) {
        if (int status = ops->MultiplyUInt32(x.get(), radix, x.get()); status != 0)
            return err.pass(status, __LINE__);
        if (int status = ops->AddUInt32(x.get(), readUnit(units), x.get()); status != 0)
            return err.pass(status, __LINE__);
        if (int status = ops->MultiplyUInt32(largest.get(), radix, largest.get()); status != 0)
            return err.pass(status, __LINE__);
        if (int status = ops->AddUInt32(largest.get(), radix - 1, largest.get()); status != 0)
            return err.pass(status, __LINE__);
    }

    int bits = 0;
    if (int status = ops->GetBitLength(largest.get(), &bits); status != 0)
        return err.pass(status, __LINE__);
    *out.bitLength = static_cast<std::uint32_t>(bits);
    const auto length = (static_cast<std::uint32_t>(bits) + 7) / 8;
    if (length > out.size || !out.present()) {
        out.askFor(length);
        return err.raise(ZK_ERROR_BUFFER_TOO_SMALL, __LINE__);
    }
    int negative = 0;
    ZkU32 written = 0;
    if (int status = ops->MpIntToOctetString(largest.get(), &negative, out.domain, out.size, &written); status != 0)
        return err.pass(status, __LINE__);
    *out.domainLength = written;
    if (int status = ops->MpIntToOctetString(x.get(), &negative, out.value, out.size, &written); status != 0)
        return err.pass(status, __LINE__);
    *out.valueLength = written;
    return 0;
}

int unpackString(const ErrorSite &err, CorxFPECtx *fpe, const unsigned char *value, std::uint32_t valueLength,
                 std::uint32_t symbolCount, unsigned char *output, std::uint32_t *outputLength) {
    if (fpe == nullptr || value == nullptr || output == nullptr || outputLength == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    // No units at all would leave the value nowhere to go.
    if (symbolCount == 0 || symbolCount >= kSymbolLimit)
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__, "symbol count out of range");
    *outputLength = symbolCount * kUnit;
    std::uint32_t radix = 0;
    const ZkMpIntOps *ops = nullptr;
    if (int status = arithmeticOf(err, fpe, &radix, &ops); status != 0)
        return status;

    if (unpackWord(value, valueLength, radix, symbolCount, output))
        return 0;

    PackerMpInt x(ops);
    if (int status = x.create(fpe->mpCtx); status != 0)
        return err.pass(status, __LINE__);
    if (int status = ops->OctetStringToMpInt(0, value, valueLength, x.get()); status != 0)
        return err.pass(status, __LINE__);
    for (std::uint32_t i = symbolCount - 1; i > 0; --i) {
        ZkU32 numeral = 0;
        if (int status = ops->DivideUInt32(x.get(), radix, x.get(), &numeral); status != 0)
            return err.pass(status, __LINE__);
        writeUnit(numeral, output + kUnit * i);
    }
    // Whatever is left goes into the first unit, as long as it fits 32 bits.
    ZkU32 first = 0;
    if (int status = ops->MpIntToUInt32(x.get(), &first, 1); status != 0)
        return err.pass(status, __LINE__);
    writeUnit(first, output);
    return 0;
}

} // namespace

int Corx32BitStringPackData(ZkLibCtx *ctx, CorxFPECtx *fpe, std::uint32_t /*direction*/,
                            std::uint32_t /*textKind*/, std::uint32_t * /*outputSymbolCount*/,
                            const unsigned char *text, std::uint32_t textLength, unsigned char *value,
                            std::uint32_t bufferSize, std::uint32_t *valueLength, unsigned char *domain,
                            std::uint32_t *domainLength, std::uint32_t *bitLength) {
    ErrorSite err(ctx, nullptr, kSource, "Corx32BitStringPackData");
    if (fpe == nullptr || text == nullptr || valueLength == nullptr || domainLength == nullptr ||
        bitLength == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    return qbr::guarded(err, [&] {
        return packString(err, fpe, text, textLength,
                          PackBuffers{value, bufferSize, valueLength, domain, domainLength, bitLength});
    });
}

int Corx32BitStringUnpackData(ZkLibCtx *ctx, CorxFPECtx *fpe, std::uint32_t /*direction*/,
                              std::uint32_t /*textKind*/, const unsigned char *value, std::uint32_t valueLength,
                              std::uint32_t symbolCount, unsigned char *output, std::uint32_t *outputLength) {
    ErrorSite err(ctx, nullptr, kSource, "Corx32BitStringUnpackData");
    return qbr::guarded(err,
                        [&] { return unpackString(err, fpe, value, valueLength, symbolCount, output, outputLength); });
}

extern "C" ZK_EXPORT int ZkFPEPacking32BitString(ZkAlgorithmObject *object, ZkFPEPackingInfo *info,
                                                 ZkU32 selector) {
    return qbr::Entry(kSource, "ZkFPEPacking32BitString")
        .object(object, qbr::ObjectKind::Algorithm, ZK_ERROR_INVALID_ALG_OBJ)
        .check(selector == ZK_SEL_PACKING_SCHEME, ZK_ERROR_INVALID_TYPE)
        .notNull(info)
        .rule([&] { return info->fpeCtx != nullptr; }, ZK_ERROR_NULL_ARG)
        .run([&](ErrorSite &err) { return install32BitString(err, object, info); });
}
