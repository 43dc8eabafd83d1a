// fpemask.cpp - mask formats of decrypted values and the mask of protected
// positions.
//
// A mask format hides characters of a value after decryption (never after
// protection, never for dates): the characters the format protects are
// distilled again, some are overwritten with the mask character, and the
// format puts them back into the text.  ZkBuildFPEMask answers which
// positions of a text the object would protect.
#include "qbr-core/ibe/api/fpemask.h"

#include <climits>
#include <cstdint>

#include "qbr-core/crypto/object/api_entry.h"
#include "qbr-core/crypto/object/libctx.h"
#include "qbr-core/crypto/util/error_site.h"
#include "qbr-core/crypto/util/secure_buffer.h"
#include "qbr-core/ibe/api/fpe_convert.h"
#include "quiblumo/zk_selectors.h"
#include "quiblumo/zk_status.h"

namespace {

constexpr const char kSource[] = "qbr-core/ibe/api/fpemask";

using qbr::ErrorSite;
using qbr::SecureBuffer;
using qbr::fpe::ConvertedText;

// The number of bytes of the UTF-8 character that starts with lead, or 0 for
// a byte that cannot start one.  Five- and six-byte forms (RFC 2279) are
// counted as such, so that a format that hands them on is not refused here.
std::uint32_t utf8SequenceLength(unsigned char lead) {
    if (lead < 0x80)
        return 1;
    if ((lead & 0xE0) == 0xC0)
        return 2;
    if ((lead & 0xF0) == 0xE0)
        return 3;
    if ((lead & 0xF8) == 0xF0)
        return 4;
    if ((lead & 0xFC) == 0xF8)
        return 5;
    if ((lead & 0xFE) == 0xFC)
        return 6;
    return 0; // 10xxxxxx continuation or 1111111x
}

// Overwrites the distilled characters the record names with its mask
// character.  Positions are among the distilled characters.
void maskDistilled(const ZkFPEMaskFormat &record, unsigned char *distilled, std::uint32_t count) {
    if (record.kind == ZK_FPE_MASK_EDGES) {
        const std::uint32_t leading = record.u.edges.leading;
        const std::uint32_t trailing = record.u.edges.trailing;
        if (leading + trailing >= count)
            return; // everything is kept
        for (std::uint32_t i = leading; i < count - trailing; ++i)
            distilled[i] = record.maskCharacter;
    } else if (record.kind == ZK_FPE_MASK_POSITIONS && record.u.positions != nullptr) {
        for (std::uint32_t i = 0; i < record.positionCount; ++i)
            if (record.u.positions[i] < count)
                distilled[record.u.positions[i]] = record.maskCharacter;
    }
}

// A fresh copy of a caller's mask record, with its own position list.
int copyMaskFormat(const ErrorSite &err, ZkMemoryCtx *memory, const ZkFPEMaskFormat &source,
                   ZkFPEMaskFormat **copy) {
    if (source.kind == ZK_FPE_MASK_POSITIONS) {
        if (source.positionCount != 0 && source.u.positions == nullptr)
            return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__, "position list is null");
        if (source.positionCount > UINT32_MAX / sizeof(ZkU32))
            return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__, "position list too long");
    }
    auto *record = static_cast<ZkFPEMaskFormat *>(
        qbr::tableAlloc(memory, sizeof(ZkFPEMaskFormat), ZK_MEM_FLAG_OWNED_COPY, err.function(), __LINE__));
    if (record == nullptr)
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    memory->Memset(record, 0, sizeof *record, memory);
    record->maskCharacter = source.maskCharacter;
    record->kind = source.kind;
    if (source.kind == ZK_FPE_MASK_EDGES) {
        record->u.edges = source.u.edges;
    } else if (source.kind == ZK_FPE_MASK_POSITIONS && source.positionCount != 0) {
        const std::uint32_t bytes = source.positionCount * static_cast<std::uint32_t>(sizeof(ZkU32));
        auto *positions =
            static_cast<ZkU32 *>(qbr::tableAlloc(memory, bytes, ZK_MEM_FLAG_OWNED_COPY, err.function(), __LINE__));
        if (positions == nullptr) {
            qbr::tableFree(memory, record);
            return err.raise(ZK_ERROR_MEMORY, __LINE__);
        }
        memory->Memcpy(positions, source.u.positions, bytes, memory);
        record->u.positions = positions;
        record->positionCount = source.positionCount;
    }
    *copy = record;
    return 0;
}

// The body of both mask parameters; policy chooses the record.
int CorxFPEParamMaskFormat(ZkFPEObject *object, void *info, ZkU32 selector, bool policy, const char *function) {
    return qbr::Entry(kSource, function)
        .notNull(object)
        .object(object, qbr::ObjectKind::FPE, ZK_ERROR_INVALID_FPE_OBJ)
        .run([&](ErrorSite &err) -> int {
            ZkFPEMaskFormat *&held = policy ? object->policyMaskFormat : object->maskFormat;
            if (selector == ZK_SEL_FPE_PARAM_GET) {
                if (info == nullptr)
                    return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
                *static_cast<ZkFPEMaskFormat **>(info) = held;
                return 0;
            }
            if (selector != ZK_SEL_FPE_PARAM_SET)
                return err.raise(ZK_ERROR_INVALID_TYPE, __LINE__);
            if (info == nullptr)
                return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__, "info is null");
            ZkLibCtx *ctx = object->header.libCtx;
            ZkFPEMaskFormat *fresh = nullptr;
            // The held record is replaced only once the copy is complete: a
            // failed set leaves the object as it was.
            if (int status =
                    copyMaskFormat(err, ctx->memory, *static_cast<const ZkFPEMaskFormat *>(info), &fresh);
                status != 0)
                return status;
            CorxFreeMaskFormat(ctx, held);
            held = fresh;
            return 0;
        });
}

} // namespace

void CorxFreeMaskFormat(ZkLibCtx *ctx, ZkFPEMaskFormat *mask) {
    if (ctx == nullptr || mask == nullptr)
        return;
    if (mask->kind == ZK_FPE_MASK_POSITIONS)
        qbr::tableFree(ctx->memory, mask->u.positions);
    qbr::tableFree(ctx->memory, mask);
}

extern "C" ZK_EXPORT int ZkFPEParamMaskFormat(ZkFPEObject *object, void *info, ZkU32 selector) {
    return CorxFPEParamMaskFormat(object, info, selector, false, "ZkFPEParamMaskFormat");
}

extern "C" ZK_EXPORT int ZkFPEParamPolicyMaskFormat(ZkFPEObject *object, void *info, ZkU32 selector) {
    return CorxFPEParamMaskFormat(object, info, selector, true, "ZkFPEParamPolicyMaskFormat");
}

int CorxApplyMaskFormat(ZkLibCtx *ctx, ZkFPEObject *object, const unsigned char *text, std::uint32_t length,
                        unsigned char *output) {
    // NULL arguments and the missing policy record are reported to the
    // decryption, which records them against its own call.  The object is
    // the decryption's, checked there with its format.
    if (object == nullptr || text == nullptr || output == nullptr)
        return ZK_ERROR_NULL_ARG;
    if (ctx == nullptr)
        ctx = object->header.libCtx;
    ErrorSite err(ctx, object, kSource, "CorxApplyMaskFormat");

    const ZkFPEMaskFormat *record = object->maskFormat;
    if (record != nullptr && record->kind == ZK_FPE_MASK_POLICY) {
        record = object->policyMaskFormat;
        if (record == nullptr)
            return ZK_ERROR_UNSUPPORTED_MASK_SETTING;
    }

    qbr::fpe::FormatBlock distilled(object);
    unsigned char *block = nullptr;
    std::uint32_t count = 0;
    std::uint32_t capacity = 0;
    const int distillStatus =
        object->Distill(ctx, object, kFPEDistillMask, 0, text, length, &block, &count, &capacity);
    distilled.adopt(block, capacity);
    if (distillStatus != 0)
        return err.pass(distillStatus, __LINE__);
    if (record != nullptr && distilled.data() != nullptr)
        maskDistilled(*record, distilled.data(), count);

    std::uint32_t written = length;
    return err.pass(object->Reformat(ctx, object, kFPEReformatApplyMask, 0, distilled.data(), count, output, length,
                                     &written),
                    __LINE__);
}

extern "C" ZK_EXPORT int ZkBuildFPEMask(ZkFPEObject *object, const unsigned char *input, ZkU32 inputLength,
                                        unsigned char *output, ZkU32 outputSize, ZkU32 *outputLength) {
    return qbr::Entry(kSource, "ZkBuildFPEMask")
        .recordAgainst(object, qbr::ObjectKind::FPE)
        .notNull(object, input, outputLength)
        .check(inputLength != 0, ZK_ERROR_NULL_ARG)
        .object(object, qbr::ObjectKind::FPE, ZK_ERROR_INVALID_FPE_OBJ)
        .rule(
            [&] {
                return object->Distill != nullptr && object->Reformat != nullptr &&
                       (object->formatWord & qbr::fpe::kDateFormat) == 0;
            },
            ZK_ERROR_INVALID_FPE_OBJ)
        .check(inputLength <= static_cast<ZkU32>(INT_MAX), ZK_ERROR_INVALID_INPUT_LENGTH)
        .run([&](ErrorSite &err) -> int {
            ZkLibCtx *ctx = object->header.libCtx;
            ZkMemoryCtx *memory = ctx->memory;
            const std::uint32_t needed = object->maximumLength != 0 ? object->maximumLength : inputLength;
            *outputLength = needed;
            if ((output == nullptr ? 0 : outputSize) < needed)
                return err.raise(ZK_ERROR_BUFFER_TOO_SMALL, __LINE__);

            // The mask describes the text as the format sees it: UTF-8, not
            // the object's own character set.
            ConvertedText utf8(memory);
            if (int status = utf8.convert(object, nullptr, 0, input, inputLength); status != 0)
                return err.pass(status, __LINE__);

            qbr::fpe::FormatBlock distilled(object);
            unsigned char *block = nullptr;
            std::uint32_t count = 0;
            std::uint32_t capacity = 0;
            const int distillStatus = object->Distill(ctx, object, kFPEDistillEncrypt, 0, utf8.data(), utf8.length(),
                                                      &block, &count, &capacity);
            distilled.adopt(block, capacity);
            if (distillStatus != 0)
                return err.pass(distillStatus, __LINE__);

            // One '1' per distilled character, written over the front of the
            // distilled bytes (never longer than they are).
            unsigned char *bytes = distilled.data();
            std::uint32_t characters = 0;
            for (std::uint32_t i = 0; i < count;) {
                const std::uint32_t sequence = utf8SequenceLength(bytes[i]);
                if (sequence == 0 || sequence > count - i)
                    return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__);
                i += sequence;
                bytes[characters++] = '1';
            }

            SecureBuffer mask(memory);
            if (!mask.allocate(needed, "ZkBuildFPEMask", __LINE__))
                return err.raise(ZK_ERROR_MEMORY, __LINE__);
            memory->Memset(mask.data(), '0', needed, memory);
            std::uint32_t maskLength = needed;
            if (int status = object->Reformat(ctx, object, kFPEReformatBuildMask, '0', bytes, characters,
                                              mask.data(), needed, &maskLength);
                status != 0)
                return err.pass(status, __LINE__);
            if (maskLength > needed)
                return err.raise(ZK_ERROR_GENERAL, __LINE__); // a format that wrote past its room

            ConvertedText back(memory);
            if (int status = back.convert(object, nullptr, 1, mask.data(), maskLength); status != 0)
                return err.pass(status, __LINE__);
            *outputLength = back.length();
            if (outputSize < back.length())
                return err.raise(ZK_ERROR_BUFFER_TOO_SMALL, __LINE__);
            memory->Memcpy(output, back.data(), back.length(), memory);
            return 0;
        });
}
