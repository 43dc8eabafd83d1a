// fpeparams.cpp - writing and reading the parameters of the
// format-preserving cipher identifiers.
#include "qbr-core/providers/der/algorithms/fpeparams.h"

#include "qbr-core/crypto/algorithms/packers/fpectx.h"
#include "qbr-core/crypto/object/libctx.h"
#include "qbr-core/crypto/util/byte_reader.h"
#include "qbr-core/crypto/util/error_site.h"
#include "qbr-core/providers/der/source/der_builder.h"
#include "quiblumo/zk_status.h"

namespace {

constexpr const char kSource[] = "qbr-core/providers/der/algorithms/fpeparams";

constexpr std::uint8_t kTagSequence = 0x30;
constexpr std::uint8_t kTagBitString = 0x03;
constexpr std::uint8_t kTagOctetString = 0x04;
constexpr std::uint8_t kTagNull = 0x05;
// A length octet with this bit clear is the length itself, 0 to 127; with it set, the octet counts
// further length octets, which neither routine here writes or accepts.
constexpr std::uint8_t kLongFormBit = 0x80;

// The variant element: a BIT STRING of one bit (no other bits: 7 unused),
// that bit set.
constexpr std::uint8_t kVariantBit[] = {kTagBitString, 0x02, 0x07, 0x80};
constexpr ZkU32 kVariantBitLength = sizeof kVariantBit;

// The tweak a format-preserving cipher holds now: its class context's
// vector (0 octets when it holds none).
bool cipherTweak(ZkAlgorithmObject *cipher, const std::uint8_t **tweak, ZkU32 *length) {
    // The tweak is lent, not copied: the pointer leads into the class context, so it serves only
    // while the cipher keeps that vector.
    CorxCipherClassCtx *classCtx = qbr::fpeCipherCtxOf(cipher);
    if (classCtx == nullptr)
        return false;
    *tweak = classCtx->vectorLength > 0 ? classCtx->vector : nullptr;
    *length = *tweak != nullptr ? classCtx->vectorLength : 0;
    return true;
}

// The octets after a BIT STRING (or at the start): nothing, or the tweak.
int readTweak(ZkLibCtx *ctx, qbr::ByteReader &cursor, const qbr::ErrorSite &err, std::uint8_t **tweak,
              ZkU32 *tweakLen) {
    std::uint8_t length = 0;
    if (!cursor.expectU8(kTagOctetString) || !cursor.readU8(length))
        return err.raise(ZK_ERROR_INVALID_ENCODING, __LINE__, "no tweak OCTET STRING");
    // Tested before the length is used, since 81 would otherwise be taken as a tweak of 129
    // octets.
    if ((length & kLongFormBit) != 0)
        return err.raise(ZK_ERROR_INVALID_ENCODING, __LINE__, "tweak length in the long form");
    const std::uint8_t *octets = nullptr;
    if (!cursor.readBytes(length, octets))
        return err.raise(ZK_ERROR_INVALID_ENCODING, __LINE__, "tweak runs past the parameters");
    // An empty tweak is no tweak.
    if (length == 0)
        return 0;
    // Allocation comes after the last format check, so a malformed element leaves no block to
    // free. The outputs are set only once the copy is complete, and until then hold the NULL and 0
    // the caller stored.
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
    // Success with *out still NULL is how the caller learns that there is no structure to write.
    if (!variantBit && tweakLength == 0)
        return 0;
    // Both limits fill the SEQUENCE content to 127 octets, the largest one-octet length: 4 for the
    // BIT STRING, 2 for the OCTET STRING header and 121 of tweak, or 2 and 125 without the
    // variant.
    const ZkU32 maxTweak =
        variantBit ? qbr::der::kFPEParamsMaxTweakWithVariant : qbr::der::kFPEParamsMaxTweakWithoutVariant;
    if (tweakLength > maxTweak)
        return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__, "tweak too long for the parameters");

    // Variant 1 with an empty tweak writes the BIT STRING alone.
    auto fill = [&](qbr::ByteBuilder &builder) {
        // The same lambda does the measuring and the writing, so the two passes cannot disagree
        // about which elements are present.
        return qbr::der::putElement(builder, kTagSequence, [&](qbr::ByteBuilder &content) {
            if (variantBit && !content.putBytes(kVariantBit, kVariantBitLength))
                return false;
            return tweakLength == 0 || qbr::der::putElement(content, kTagOctetString, tweak, tweakLength);
        });
    };
    // This builder has no buffer and serves only to find the size. Variant 1 with a 3-octet tweak
    // gives 4 + 5 = 9 octets of content and a total of 11.
    qbr::ByteBuilder measure;
    if (!fill(measure) || !measure.ok())
        return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__);
    const auto total = static_cast<ZkU32>(measure.length());
    auto *block = static_cast<std::uint8_t *>(qbr::tableAlloc(ctx->memory, total, 0, err.function(), __LINE__));
    if (block == nullptr)
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    qbr::ByteBuilder write(block, total);
    // The block must be filled exactly to the measured size. On a mismatch it is freed here, and
    // the caller still sees NULL and 0 because the outputs are set last.
    if (!fill(write) || !write.ok() || write.length() != total) {
        qbr::tableFree(ctx->memory, block);
        return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__);
    }
    *out = block;
    *outLen = total;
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
    // One octet cannot hold both a tag and a length. Past this test len is at least 2, so the
    // unsigned len - 2 below cannot wrap.
    if (len == 1)
        return err.raise(ZK_ERROR_INVALID_ENCODING, __LINE__, "a single octet");
    qbr::ByteReader in(params, len);
    // The empty SEQUENCE needs its own case: in the general path it would reach readTweak with
    // nothing left and be refused for lacking an OCTET STRING. The second comparison relies on a
    // failed expect leaving the reader where it was.
    if (len == 2) {
        constexpr std::uint8_t kNullParams[] = {kTagNull, 0x00};
        constexpr std::uint8_t kEmptySequence[] = {kTagSequence, 0x00};
        if (in.expect(kNullParams, sizeof kNullParams) || in.expect(kEmptySequence, sizeof kEmptySequence))
            return 0;
        return err.raise(ZK_ERROR_INVALID_ENCODING, __LINE__);
    }

    std::uint8_t length = 0;
    // The length octet must account for everything after the header, so octets trailing the
    // SEQUENCE are refused: for len 11 it must be 9. With the long form excluded, the longest
    // input accepted is 129 octets.
    if (!in.expectU8(kTagSequence) || !in.readU8(length) || (length & kLongFormBit) != 0 || length != len - 2)
        return err.raise(ZK_ERROR_INVALID_ENCODING, __LINE__, "not one SEQUENCE of the whole length");
    qbr::ByteReader cursor;
    if (!in.readSub(length, cursor))
        return err.raise(ZK_ERROR_INVALID_ENCODING, __LINE__, "not one SEQUENCE of the whole length");

    // Held locally until the tweak has been read, so a bad tweak after a good BIT STRING leaves
    // *variant at 0.
    ZkU32 readVariant = 0;
    // Peeking leaves the tag in place, so the whole four-octet element can be compared at once, or
    // readTweak can start at its own tag.
    if (std::uint8_t next = 0; cursor.peek(next) && next == kTagBitString) {
        if (!cursor.expect(kVariantBit, kVariantBitLength))
            return err.raise(ZK_ERROR_INVALID_ENCODING, __LINE__, "variant BIT STRING other than one set bit");
        readVariant = 1;
        // The BIT STRING may stand alone, as in 30 04 03 02 07 80, where the cursor is empty after
        // four octets. Without this exit readTweak would demand an OCTET STRING.
        if (cursor.empty()) {
            *variant = readVariant;
            return 0;
        }
    }
    if (int status = readTweak(ctx, cursor, err, tweak, tweakLen); status != 0)
        return status;
    *variant = readVariant;
    return 0;
}
