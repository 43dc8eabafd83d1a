// numberspack.cpp - the numbers packer: a decimal number of a range
// [minimum, maximum] becomes (number - minimum) in [0, maximum - minimum],
// and a cipher's result becomes a decimal number again.
//
// The packer borrows the numbers format's context (CorxFPENumbersCtx) as its
// own: the bounds, the sign and the digit width live there, and the format
// owns them.
#include "qbr-core/crypto/algorithms/packers/numberspack.h"

#include <openssl/crypto.h>

#include <cstdint>

#include "qbr-core/crypto/algorithms/packers/fpectx.h"
#include "qbr-core/crypto/object/algobj.h"
#include "qbr-core/crypto/object/libctx.h"
#include "qbr-core/crypto/object/libctx_info_keys.h"
#include "qbr-core/crypto/object/mpintctx.h"
#include "qbr-core/crypto/object/api_entry.h"
#include "qbr-core/crypto/util/api_guard.h"
#include "qbr-core/crypto/util/byte_reader.h"
#include "qbr-core/crypto/util/secure_buffer.h"
#include "qbr-core/crypto/util/error_site.h"
#include "quiblumo/zk_fpe_packing.h"
#include "quiblumo/zk_object.h"
#include "quiblumo/zk_selectors.h"
#include "quiblumo/zk_status.h"

namespace {

constexpr const char kSource[] = "qbr-core/crypto/algorithms/packers/numberspack";

using qbr::ErrorSite;
using qbr::PackerMpInt;
using qbr::packers::kDecimalDigits;
using qbr::packers::PackBuffers;

// Octets of a non-negative integer without leading zero bytes (1 for zero).
int octetLength(const ZkMpIntOps *ops, const ZkMpInt *a, std::uint32_t *length) {
    int bits = 0;
    if (int status = ops->GetBitLength(a, &bits); status != 0)
        return status;
    *length = (static_cast<std::uint32_t>(bits) + 7) / 8;
    return 0;
}

struct NumbersArgs {
    CorxFPENumbersCtx *numbers;
    const ZkMpIntOps *ops;
};

// The numbers context and the arithmetic the packer needs, or
// ZK_ERROR_INVALID_FPE_OBJ: the packer was not installed with a complete
// numbers context.
int numbersOf(const ErrorSite &err, CorxFPECtx *fpe, NumbersArgs *args) {
    auto *numbers = static_cast<CorxFPENumbersCtx *>(fpe->packerCtx);
    if (fpe->PackData != CorxNumbersPackData || numbers == nullptr || fpe->mpCtx == nullptr ||
        numbers->minimum == nullptr || numbers->span == nullptr)
        return err.raise(ZK_ERROR_INVALID_FPE_OBJ, __LINE__, "no numbers context");
    if (numbers->width == 0)
        return err.raise(ZK_ERROR_INVALID_FPE_OBJ, __LINE__, "width 0");
    if (int status = qbr::packers::mpIntOpsOf(fpe, &args->ops); status != 0)
        return err.pass(status, __LINE__);
    args->numbers = numbers;
    return 0;
}

// The digit character of digit value 0: the offset of the context's first
// range, as the packer installed it (a later range list may change it).
std::uint32_t digitOffset(const CorxFPECtx *fpe) {
    if (fpe->rangeList.ranges != nullptr && fpe->rangeList.inputRangeCount != 0)
        return fpe->rangeList.ranges[0].offset;
    return kDecimalDigits.offset;
}

int installNumbers(const ErrorSite &err, ZkAlgorithmObject *object, ZkFPEPackingInfo *info) {
    // PackData and UnpackData cannot work without the format's context, so
    // the install refuses rather than leaving them to fail on every value.
    auto *numbers = static_cast<CorxFPENumbersCtx *>(info->packingInfo);
    if (numbers == nullptr)
        return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__, "no numbers context");

    // Everything that can fail comes before the earlier packer is released,
    // so a refused install leaves the cipher as it was.
    ZkMpIntCtx *held = nullptr;
    if (int status = CorxFPEPackerTakeMpIntCtx(err, object, numbers->mpCtx, &held); status != 0)
        return status;
    ZkMemoryCtx *memory = qbr::memoryOf(object);
    auto *range = static_cast<ZkFPERange *>(
        qbr::tableAlloc(memory, sizeof(ZkFPERange), ZK_MEM_FLAG_OWNED_COPY, "ZkFPEPackingNumbers", __LINE__));
    if (range == nullptr) {
        ZkDestroyMpIntCtx(&held);
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    }
    *range = kDecimalDigits;

    CorxFPECtx *fpe = info->fpeCtx;
    CorxFreeFPECtx(object, qbr::header(object)->libCtx, fpe);
    fpe->mpCtx = held;
    fpe->rangeList = ZkFPERangeList{1, ZK_FPE_RANGE_KIND_ALPHABET, 0, 0, 0, range};
    fpe->packerCtx = numbers; // borrowed: the format owns it
    fpe->packerCtxDestroy = nullptr;
    fpe->PackData = CorxNumbersPackData;
    fpe->UnpackData = CorxNumbersUnpackData;
    fpe->packedUnit = 1;
    return 0;
}

int packNumber(const ErrorSite &err, CorxFPECtx *fpe, std::uint32_t *outputSymbolCount, qbr::ByteReader text,
               const PackBuffers &out) {
    NumbersArgs args{};
    if (int status = numbersOf(err, fpe, &args); status != 0)
        return status;
    const CorxFPENumbersCtx &numbers = *args.numbers;
    const ZkMpIntOps *ops = args.ops;

    *outputSymbolCount = 0;
    // The domain is always width octets, so a caller that sizes its buffers
    // by the first answer never has to ask twice.
    *out.domainLength = numbers.width;
    if (out.size < numbers.width || !out.present()) {
        *out.valueLength = numbers.width;
        return err.raise(ZK_ERROR_BUFFER_TOO_SMALL, __LINE__);
    }
    int spanBits = 0;
    if (int status = ops->GetBitLength(numbers.span, &spanBits); status != 0)
        return err.pass(status, __LINE__);

    // Every character must be a digit.  A number of more significant digits
    // than the width lies outside every range of that width, so its value is
    // never built.
    std::uint32_t significant = 0;
    std::uint8_t c = 0;
    for (qbr::ByteReader digits = text; digits.readU8(c);) {
        if (c < '0' || c > '9')
            return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__, "not a decimal digit");
        if (significant != 0 || c != '0')
            ++significant;
    }
    if (significant > numbers.width)
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__, "number outside the range");

    PackerMpInt number(ops), zero(ops);
    if (int status = qbr::packers::createAll(fpe->mpCtx, number, zero); status != 0)
        return err.pass(status, __LINE__);
    for (qbr::ByteReader digits = text; digits.readU8(c);) {
        if (int status = ops->MultiplyUInt32(number.get(), 10, number.get()); status != 0)
            return err.pass(status, __LINE__);
        if (int status = ops->AddUInt32(number.get(), static_cast<ZkU32>(c - '0'), number.get()); status != 0)
            return err.pass(status, __LINE__);
    }
    if (numbers.negative != 0)
        if (int status = ops->Subtract(zero.get(), number.get(), number.get()); status != 0)
            return err.pass(status, __LINE__);
    if (int status = ops->Subtract(number.get(), numbers.minimum, number.get()); status != 0)
        return err.pass(status, __LINE__);

    int cls = 0;
    if (int status = ops->EvenOddZeroPositiveNegative(number.get(), &cls); status != 0)
        return err.pass(status, __LINE__);
    int above = 0;
    if (int status = ops->Compare(number.get(), numbers.span, &above); status != 0)
        return err.pass(status, __LINE__);
    if (cls < 0 || above > 0)
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__, "number outside the range");

    // The span right-aligned in width octets.
    std::uint32_t spanLength = 0;
    if (int status = octetLength(ops, numbers.span, &spanLength); status != 0)
        return err.pass(status, __LINE__);
    if (spanLength > numbers.width)
        return err.raise(ZK_ERROR_INVALID_FPE_OBJ, __LINE__, "span wider than the width");
    const std::uint32_t lead = numbers.width - spanLength;
    for (std::uint32_t i = 0; i < lead; ++i)
        out.domain[i] = 0;
    int negative = 0;
    ZkU32 written = 0;
    if (int status = ops->MpIntToOctetString(numbers.span, &negative, out.domain + lead, spanLength, &written);
        status != 0)
        return err.pass(status, __LINE__);

    ZkU32 length = 0;
    if (int status = ops->MpIntToOctetString(number.get(), &negative, out.value, out.size, &length); status != 0)
        return err.pass(status, __LINE__);
    *out.valueLength = length;
    *out.bitLength = static_cast<std::uint32_t>(spanBits);
    return 0;
}

// The widths whose digits UnpackData works out on the stack.
constexpr std::uint32_t kStackDigits = 128;

int unpackNumber(const ErrorSite &err, CorxFPECtx *fpe, const unsigned char *value, std::uint32_t valueLength,
                 unsigned char *output, std::uint32_t *outputLength) {
    if (fpe == nullptr || output == nullptr || outputLength == nullptr || value == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    NumbersArgs args{};
    if (int status = numbersOf(err, fpe, &args); status != 0)
        return status;
    CorxFPENumbersCtx &numbers = *args.numbers;
    const ZkMpIntOps *ops = args.ops;

    numbers.negative = 0;
    PackerMpInt number(ops), zero(ops);
    if (int status = qbr::packers::createAll(fpe->mpCtx, number, zero); status != 0)
        return err.pass(status, __LINE__);
    if (int status = ops->OctetStringToMpInt(0, value, valueLength, number.get()); status != 0)
        return err.pass(status, __LINE__);
    if (int status = ops->Add(number.get(), numbers.minimum, number.get()); status != 0)
        return err.pass(status, __LINE__);
    int cls = 0;
    if (int status = ops->EvenOddZeroPositiveNegative(number.get(), &cls); status != 0)
        return err.pass(status, __LINE__);
    const bool negative = cls < 0;
    if (negative)
        if (int status = ops->Subtract(zero.get(), number.get(), number.get()); status != 0)
            return err.pass(status, __LINE__);

    // The digits are worked out from the right in a scratch block of the
    // width, so that only the digits of the result reach the caller's
    // buffer: on the stack for the usual widths (no block per value), from
    // the memory table beyond.  Wiped either way.
    ZkMemoryCtx *memory = qbr::header(fpe->mpCtx)->libCtx->memory;
    struct StackDigits {
        unsigned char bytes[kStackDigits];
        ~StackDigits() { OPENSSL_cleanse(bytes, sizeof bytes); }
    } stack;
    qbr::SecureBuffer scratch(memory);
    unsigned char *digits = stack.bytes;
    if (numbers.width > kStackDigits) {
        if (!scratch.allocate(numbers.width, "CorxNumbersUnpackData", __LINE__))
            return err.raise(ZK_ERROR_MEMORY, __LINE__);
        digits = scratch.data();
    }

    const std::uint32_t offset = digitOffset(fpe);
    std::uint32_t position = numbers.width;
    do {
        ZkU32 digit = 0;
        if (int status = ops->DivideUInt32(number.get(), 10, number.get(), &digit); status != 0)
            return err.pass(status, __LINE__);
        digits[--position] = static_cast<unsigned char>(offset + digit);
        if (int status = ops->EvenOddZeroPositiveNegative(number.get(), &cls); status != 0)
            return err.pass(status, __LINE__);
    } while (cls != ZK_MP_INT_ZERO && position > 0);
    if (cls != ZK_MP_INT_ZERO)
        return err.raise(ZK_ERROR_INVALID_INPUT_LENGTH, __LINE__, "more digits than the width");

    const std::uint32_t count = numbers.width - position;
    for (std::uint32_t i = 0; i < count; ++i)
        output[i] = digits[position + i];
    numbers.negative = negative ? 1 : 0;
    *outputLength = count;
    return 0;
}

} // namespace

int CorxNumbersPackData(ZkLibCtx *ctx, CorxFPECtx *fpe, std::uint32_t /*direction*/, std::uint32_t /*textKind*/,
                        std::uint32_t *outputSymbolCount, const unsigned char *text, std::uint32_t textLength,
                        unsigned char *value, std::uint32_t bufferSize, std::uint32_t *valueLength,
                        unsigned char *domain, std::uint32_t *domainLength, std::uint32_t *bitLength) {
    ErrorSite err(ctx, nullptr, kSource, "CorxNumbersPackData");
    if (fpe == nullptr || outputSymbolCount == nullptr || valueLength == nullptr || domainLength == nullptr ||
        bitLength == nullptr || (text == nullptr && textLength != 0))
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    return qbr::guarded(err, [&] {
        return packNumber(err, fpe, outputSymbolCount, qbr::ByteReader(text, textLength),
                          PackBuffers{value, bufferSize, valueLength, domain, domainLength, bitLength});
    });
}

int CorxNumbersUnpackData(ZkLibCtx *ctx, CorxFPECtx *fpe, std::uint32_t /*direction*/, std::uint32_t /*textKind*/,
                          const unsigned char *value, std::uint32_t valueLength, std::uint32_t /*symbolCount*/,
                          unsigned char *output, std::uint32_t *outputLength) {
    ErrorSite err(ctx, nullptr, kSource, "CorxNumbersUnpackData");
    return qbr::guarded(err, [&] { return unpackNumber(err, fpe, value, valueLength, output, outputLength); });
}

extern "C" ZK_EXPORT int ZkFPEPackingNumbers(ZkAlgorithmObject *object, ZkFPEPackingInfo *info, ZkU32 selector) {
    return qbr::Entry(kSource, "ZkFPEPackingNumbers")
        .object(object, qbr::ObjectKind::Algorithm, ZK_ERROR_INVALID_ALG_OBJ)
        .check(selector == ZK_SEL_PACKING_SCHEME, ZK_ERROR_INVALID_TYPE)
        .notNull(info)
        .rule([&] { return info->fpeCtx != nullptr; }, ZK_ERROR_NULL_ARG)
        .run([&](ErrorSite &err) { return installNumbers(err, object, info); });
}
