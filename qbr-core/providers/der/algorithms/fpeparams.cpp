// fpeparams.cpp - writing and reading the parameters of the
// format-preserving cipher identifiers.
#include "qbr-core/providers/der/algorithms/fpeparams.h"

#include "qbr-core/crypto/algorithms/packers/fpectx.h"
#include "qbr-core/crypto/object/libctx.h"
#include "qbr-core/crypto/util/error_site.h"
#include "qbr-core/providers/der/source/derhelp.h"
#include "quiblumo/zk_status.h"

namespace {

constexpr const char kSource[] = "qbr-core/providers/der/algorithms/fpeparams";

constexpr std::uint8_t kTagSequence = 0x30;
constexpr std::uint8_t kTagBitString = 0x03;
constexpr std::uint8_t kTagOctetString = 0x04;
constexpr std::uint8_t kTagNull = 0x05;
constexpr std::uint8_t kLongFormBit = 0x80;

// The variant element: a BIT STRING of one bit (no other bits: 7 unused),
// that bit set.
constexpr std::uint8_t kVariantBit[] = {kTagBitString, 0x02, 0x07, 0x80};
constexpr ZkU32 kVariantBitLength = sizeof kVariantBit;

// Reads the parameter octets front to back; never past their end.
class Cursor {
public:
    Cursor(const std::uint8_t *data, ZkU32 length) : data_(data), length_(length) {}

    ZkU32 remaining() const { return length_ - at_; }
    bool atEnd() const { return at_ == length_; }

    // The next octet without moving; only when one remains.
    bool peek(std::uint8_t *octet) const {
        if (atEnd())
            return false;
        *octet = data_[at_];
        return true;
    }

    // The next count octets are exactly expected; moves past them if so.
    bool expect(const std::uint8_t *expected, ZkU32 count) {
        if (remaining() < count)
            return false;
        for (ZkU32 i = 0; i < count; ++i)
            if (data_[at_ + i] != expected[i])
                return false;
        at_ += count;
        return true;
    }

    bool take(std::uint8_t *octet) {
        if (!peek(octet))
            return false;
        ++at_;
        return true;
    }

    // A view of the next count octets, moving past them; only when that
    // many remain.
    bool span(ZkU32 count, const std::uint8_t **view) {
        if (remaining() < count)
            return false;
        *view = data_ + at_;
        at_ += count;
        return true;
    }

private:
    const std::uint8_t *data_;
    ZkU32 length_;
    ZkU32 at_ = 0;
};

// The tweak a format-preserving cipher holds now: its class context's
// vector (0 octets when it holds none).
bool cipherTweak(ZkAlgorithmObject *cipher, const std::uint8_t **tweak, ZkU32 *length) {
    CorxCipherClassCtx *classCtx = qbr::fpeCipherCtxOf(cipher);
    if (classCtx == nullptr)
        return false;
    *tweak = classCtx->vectorLength > 0 ? classCtx->vector : nullptr;
    *length = *tweak != nullptr ? classCtx->vectorLength : 0;
    return true;
}

// The octets after a BIT STRING (or at the start): nothing, or the tweak.
int readTweak(ZkLibCtx *ctx, Cursor &cursor, const qbr::ErrorSite &err, std::uint8_t **tweak,
              ZkU32 *tweakLen) {
    std::uint8_t tag = 0;
    std::uint8_t length = 0;
    if (!cursor.take(&tag) || tag != kTagOctetString || !cursor.take(&length))
        return err.raise(ZK_ERROR_INVALID_ENCODING, __LINE__, "no tweak OCTET STRING");
    if ((length & kLongFormBit) != 0)
        return err.raise(ZK_ERROR_INVALID_ENCODING, __LINE__, "tweak length in the long form");
    const std::uint8_t *octets = nullptr;
    if (!cursor.span(length, &octets))
        return err.raise(ZK_ERROR_INVALID_ENCODING, __LINE__, "tweak runs past the parameters");
    // An empty tweak is no tweak.
    if (length == 0)
        return 0;
    auto *copy = static_cast<std::uint8_t *>(qbr::tableAlloc(ctx->memory, length, 0, err.function(), __LINE__));
    if (copy == nullptr)
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    ctx->memory->Memcpy(copy, octets, length, ctx->memory);
    *tweak = copy;
    *tweakLen = length;
    return 0;
}

} // namespace

int CorxEncodeFPEParamsAlloc(ZkLibCtx *ctx, ZkAlgorithmObject *cipher, ZkU32 variant, std::uint8_t **out,
                             ZkU32 *outLen) {
    qbr::ErrorSite err(nullptr, nullptr, kSource, "CorxEncodeFPEParamsAlloc");
    if (ctx == nullptr || out == nullptr || outLen == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    if (!qbr::isLibCtx(ctx))
        return err.raise(ZK_ERROR_INVALID_LIB_CTX, __LINE__);
    err.setContext(ctx);
    *out = nullptr;
    *outLen = 0;
    const std::uint8_t *tweak = nullptr;
    ZkU32 tweakLength = 0;
    if (!cipherTweak(cipher, &tweak, &tweakLength))
        return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__, "not a format-preserving cipher");
    const bool variantBit = variant != 0;
    if (!variantBit && tweakLength == 0)
        return 0;
    const ZkU32 maxTweak =
        variantBit ? qbr::der::kFPEParamsMaxTweakWithVariant : qbr::der::kFPEParamsMaxTweakWithoutVariant;
    if (tweakLength > maxTweak)
        return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__, "tweak too long for the parameters");

    // Variant 1 with an empty tweak writes the BIT STRING alone.
    const ZkU32 tweakElement = tweakLength > 0 ? 2 + tweakLength : 0;
    const ZkU32 content = (variantBit ? kVariantBitLength : 0) + tweakElement;
    const ZkU32 total = 2 + content;
    auto *block = static_cast<std::uint8_t *>(qbr::tableAlloc(ctx->memory, total, 0, err.function(), __LINE__));
    if (block == nullptr)
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    ZkU32 at = CorxWriteDerTagAndLen(block, kTagSequence, content, 0);
    if (variantBit) {
        ctx->memory->Memcpy(block + at, kVariantBit, kVariantBitLength, ctx->memory);
        at += kVariantBitLength;
    }
    if (tweakLength > 0) {
        at += CorxWriteDerTagAndLen(block + at, kTagOctetString, tweakLength, 0);
        ctx->memory->Memcpy(block + at, tweak, tweakLength, ctx->memory);
        at += tweakLength;
    }
    *out = block;
    *outLen = at;
    return 0;
}

int CorxDecodeFPEParamsAlloc(ZkLibCtx *ctx, const std::uint8_t *params, ZkU32 len, ZkU32 *variant,
                             std::uint8_t **tweak, ZkU32 *tweakLen) {
    qbr::ErrorSite err(nullptr, nullptr, kSource, "CorxDecodeFPEParamsAlloc");
    if (ctx == nullptr || variant == nullptr || tweak == nullptr || tweakLen == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    if (!qbr::isLibCtx(ctx))
        return err.raise(ZK_ERROR_INVALID_LIB_CTX, __LINE__);
    err.setContext(ctx);
    *variant = 0;
    *tweak = nullptr;
    *tweakLen = 0;
    if (params == nullptr || len == 0)
        return 0;
    if (len == 1)
        return err.raise(ZK_ERROR_INVALID_ENCODING, __LINE__, "a single octet");
    if (len == 2) {
        if ((params[0] == kTagNull || params[0] == kTagSequence) && params[1] == 0)
            return 0;
        return err.raise(ZK_ERROR_INVALID_ENCODING, __LINE__);
    }

    Cursor cursor(params, len);
    std::uint8_t tag = 0;
    std::uint8_t length = 0;
    cursor.take(&tag);
    cursor.take(&length);
    if (tag != kTagSequence || (length & kLongFormBit) != 0 || length != len - 2)
        return err.raise(ZK_ERROR_INVALID_ENCODING, __LINE__, "not one SEQUENCE of the whole length");

    ZkU32 readVariant = 0;
    if (std::uint8_t next = 0; cursor.peek(&next) && next == kTagBitString) {
        if (!cursor.expect(kVariantBit, kVariantBitLength))
            return err.raise(ZK_ERROR_INVALID_ENCODING, __LINE__, "variant BIT STRING other than one set bit");
        readVariant = 1;
        if (cursor.atEnd()) {
            *variant = readVariant;
            return 0;
        }
    }
    if (int status = readTweak(ctx, cursor, err, tweak, tweakLen); status != 0)
        return status;
    *variant = readVariant;
    return 0;
}
