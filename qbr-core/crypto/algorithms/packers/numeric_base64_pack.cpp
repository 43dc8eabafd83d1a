// numeric_base64_pack.cpp - the numeric-Base64 packer: clear text is a
// decimal number read by the ranges packer; protected text is the Base64
// encoding of the cipher's value, padded with '-' to the clear text's
// length.  Also the Base64 run it uses.
#include <cstdint>

#include "qbr-core/crypto/algorithms/packers/asciipack.h"
#include "qbr-core/crypto/algorithms/packers/packer_support.h"
#include "qbr-core/crypto/algorithms/packers/ranges_pack.h"
#include "qbr-core/crypto/object/libctx.h"
#include "qbr-core/crypto/object/mpintctx.h"
#include "qbr-core/crypto/util/api_guard.h"
#include "qbr-core/crypto/util/byte_reader.h"
#include "qbr-core/crypto/util/error_site.h"
#include "qbr-core/crypto/util/secure_buffer.h"
#include "quiblumo/zk_algorithms.h"
#include "quiblumo/zk_status.h"

namespace {

constexpr const char kSource[] = "qbr-core/crypto/algorithms/packers/numeric_base64_pack";

using qbr::Direction;
using qbr::ErrorSite;
using qbr::PackerMpInt;
using namespace qbr::packers;

constexpr std::uint8_t kPadding = '-';

// The algorithm object of one Base64 run, destroyed on every path.
class Base64Object {
public:
    Base64Object() = default;
    Base64Object(const Base64Object &) = delete;
    Base64Object &operator=(const Base64Object &) = delete;
    ~Base64Object() { ZkDestroyAlgorithmObject(&object_); }
    int create(ZkLibCtx *ctx) {
        ZkBase64Info info{64, 0, 1};
        return ZkCreateAlgorithmObject(ctx, ZkAlgorithmImplBase64, &info, &object_);
    }
    ZkAlgorithmObject *get() const { return object_; }

private:
    ZkAlgorithmObject *object_ = nullptr;
};

// 10^n - 1 into d.
int decimalDomain(const ZkMpIntOps *ops, std::uint32_t n, ZkMpInt *d) {
    if (int status = ops->UInt32ToMpInt(1, d); status != 0)
        return status;
    for (std::uint32_t i = 0; i < n; ++i)
        if (int status = ops->MultiplyUInt32(d, 10, d); status != 0)
            return status;
    return ops->SubtractUInt32(d, 1, d);
}

// The length of text without its trailing padding.
std::uint32_t withoutPadding(const unsigned char *text, std::uint32_t length) {
    qbr::ByteReader reader(text, length);
    std::uint32_t kept = 0;
    std::uint8_t octet = 0;
    for (std::uint32_t at = 1; reader.readU8(octet); ++at)
        if (octet != kPadding)
            kept = at;
    return kept;
}

// Decrypting: protected text (in the working character set) back to the
// value, in the domain of clear texts of its length.
int packProtected(const ErrorSite &err, ZkLibCtx *ctx, CorxFPECtx *fpe, qbr::ByteReader text,
                  const PackBuffers &out) {
    ZkMemoryCtx *memory = ctx->memory;
    const auto n = static_cast<std::uint32_t>(text.remaining());
    if (int status = resetPositions(memory, fpe, n, "CorxNumBase64PackData", __LINE__); status != 0)
        return err.raise(status, __LINE__);
    const ZkMpIntOps *ops = nullptr;
    if (int status = ZkGetMpIntOps(fpe->mpCtx, &ops); status != 0)
        return err.pass(status, __LINE__);
    PackerMpInt d(ops), v(ops);
    if (int status = createAll(fpe->mpCtx, d, v); status != 0)
        return err.pass(status, __LINE__);
    if (int status = decimalDomain(ops, n, d.get()); status != 0)
        return err.pass(status, __LINE__);

    // Decode into scratch of the largest possible size first: protected text
    // comes from outside and may decode to more than the domain holds.
    const std::uint32_t room = n / 4 * 3 + 3;
    qbr::SecureBuffer decoded(memory);
    if (!decoded.allocate(room, "CorxNumBase64PackData", __LINE__, ZK_MEM_FLAG_OWNED_COPY))
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    std::uint32_t decodedLength = 0;
    if (int status = CorxDoBase64(ctx, 1, text.current(), n, decoded.data(), room, &decodedLength); status != 0)
        return err.pass(status, __LINE__);
    if (decodedLength == 0)
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__);
    if (int status = ops->OctetStringToMpInt(0, decoded.data(), decodedLength, v.get()); status != 0)
        return err.pass(status, __LINE__);
    int cmp = 0;
    if (int status = ops->Compare(v.get(), d.get(), &cmp); status != 0)
        return err.pass(status, __LINE__);
    if (cmp > 0)
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__);
    return finishPack(err, ops, v.get(), d.get(), out);
}

// Encrypting: the cipher's value as Base64, padded to the clear text's
// length, converted back as the text kind says.
int unpackProtected(const ErrorSite &err, ZkLibCtx *ctx, CorxFPECtx *fpe, std::uint32_t textKind,
                    const UnpackTarget &target) {
    const std::uint32_t count = fpe->symbolCount != 0 ? fpe->symbolCount : target.count;
    qbr::SecureBuffer text(ctx->memory);
    if (!text.allocate(count, "CorxNumBase64UnpackData", __LINE__, ZK_MEM_FLAG_OWNED_COPY))
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    std::uint32_t written = 0;
    if (int status = CorxDoBase64(ctx, 0, target.value, target.valueLength, text.data(), count, &written);
        status != 0) {
        *target.outputLength = written;
        return err.pass(status, __LINE__);
    }
    Converted back(ctx);
    if (int status = back.run(unpackConverts(textKind, fpe), kFromWorkingSet, text.data(), written); status != 0)
        return err.pass(status, __LINE__);
    if (back.length() > count) {
        *target.outputLength = back.length();
        return err.raise(ZK_ERROR_BUFFER_TOO_SMALL, __LINE__);
    }
    ctx->memory->Memcpy(target.output, back.text(), back.length(), ctx->memory);
    *target.outputLength = back.length();
    return 0;
}

} // namespace

int CorxNumBase64PackData(ZkLibCtx *ctx, CorxFPECtx *fpe, std::uint32_t direction, std::uint32_t textKind,
                          std::uint32_t *outputSymbolCount, const unsigned char *text, std::uint32_t textLength,
                          unsigned char *value, std::uint32_t bufferSize, std::uint32_t *valueLength,
                          unsigned char *domain, std::uint32_t *domainLength, std::uint32_t *bitLength) {
    ErrorSite err(ctx, nullptr, kSource, "CorxNumBase64PackData");
    const PackRequest request{direction, textKind, outputSymbolCount, text, textLength};
    const PackBuffers out{value, bufferSize, valueLength, domain, domainLength, bitLength};
    return packFrame(
        err, ctx, fpe, request, out, checkRangesCall, [&] { *outputSymbolCount = 0; },
        [&](Direction way, qbr::ByteReader in) {
            if (way == Direction::Encrypt)
                return err.pass(rangesPack(err, ctx, fpe, way, in, out, true), __LINE__);
            return err.pass(packProtected(err, ctx, fpe, in, out), __LINE__);
        });
}

int CorxNumBase64UnpackData(ZkLibCtx *ctx, CorxFPECtx *fpe, std::uint32_t direction, std::uint32_t textKind,
                            const unsigned char *value, std::uint32_t valueLength, std::uint32_t symbolCount,
                            unsigned char *output, std::uint32_t *outputLength) {
    ErrorSite err(ctx, nullptr, kSource, "CorxNumBase64UnpackData");
    if (int status = checkRangesCall(err, ctx, fpe); status != 0)
        return status;
    if (value == nullptr || output == nullptr || outputLength == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    const Direction way = qbr::packDirection(direction);
    const UnpackTarget target{value, valueLength, symbolCount, output, outputLength};
    return qbr::guarded(err, [&] {
        if (way == Direction::Decrypt)
            return err.pass(rangesUnpack(err, ctx, fpe, way, textKind, target, true), __LINE__);
        return unpackProtected(err, ctx, fpe, textKind, target);
    });
}

int CorxDoBase64(ZkLibCtx *ctx, std::uint32_t decode, const unsigned char *input, std::uint32_t inputLength,
                 unsigned char *output, std::uint32_t outputSize, std::uint32_t *outputLength) {
    ErrorSite err(ctx, nullptr, kSource, "CorxDoBase64");
    if (ctx == nullptr || outputLength == nullptr || (input == nullptr && inputLength != 0))
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    return qbr::guarded(err, [&] {
        Base64Object base64;
        if (int status = base64.create(ctx); status != 0)
            return err.pass(status, __LINE__);
        if (decode == 0) {
            // The encoder's own ZK_ERROR_BUFFER_TOO_SMALL reports a text that
            // does not fit.
            if (int status = CorxEncodeInit(base64.get()); status != 0)
                return err.pass(status, __LINE__);
            std::uint32_t written = 0;
            if (int status = ZkEncodeFinal(base64.get(), nullptr, input, inputLength, output, outputSize, &written);
                status != 0) {
                *outputLength = written;
                return err.pass(status, __LINE__);
            }
            for (std::uint32_t i = written; i < outputSize; ++i)
                output[i] = kPadding;
            *outputLength = outputSize;
            return 0;
        }
        const std::uint32_t length = withoutPadding(input, inputLength);
        if (int status = CorxDecodeInit(base64.get()); status != 0)
            return err.pass(status, __LINE__);
        std::uint32_t written = 0;
        if (int status = ZkDecodeFinal(base64.get(), nullptr, input, length, output, outputSize, &written);
            status != 0) {
            *outputLength = written;
            return err.pass(status, __LINE__);
        }
        *outputLength = written;
        return 0;
    });
}
