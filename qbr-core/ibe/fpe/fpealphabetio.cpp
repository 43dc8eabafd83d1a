// fpealphabetio.cpp - the specified input/output format: characters of an input
// alphabet are protected into a larger output alphabet.
//
// The output alphabet holds at least two characters that the input alphabet
// lacks (the extra characters).  The ciphers are given three groups of
// ranges: the input alphabet (clear text), the extra characters (the last
// character of protected text) and the output alphabet (every other
// protected character), so protected text always ends with a character that
// clear text cannot hold and the two can be told apart.
#include <cstdint>

#include "qbr-core/crypto/object/libctx.h"
#include "qbr-core/crypto/util/api_guard.h"
#include "qbr-core/ibe/fpe/format_support.h"
#include "qbr-core/ibe/fpe/fpealphabet.h"
#include "quiblumo/zk_selectors.h"
#include "quiblumo/zk_status.h"

namespace {

constexpr const char kSource[] = "qbr-core/ibe/fpe/fpealphabetio";

using qbr::ErrorSite;
using qbr::fpe::ByteRule;

constexpr unsigned char kAbsent = 255;

// The body of ZkFPEImplSpecifiedInputOutput, with the alphabets in UTF-8.
int implSpecifiedInputOutput(ZkFPEObject *object, const ZkFPESpecifiedInputOutputInfo *info) {
    ZkLibCtx *ctx = qbr::header(object)->libCtx;
    ErrorSite err(ctx, object, kSource, "CorxFPEImplSpecifiedInputOutput");
    if (info->mode != ZK_FPE_SPEC_FIXED_LENGTH && info->mode != ZK_FPE_SPEC_VARIABLE_LENGTH)
        return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__, "mode must be 1 or 2");
    if (info->minimumLength != 0 || info->maximumLength != 0)
        return err.raise(ZK_ERROR_UNIMPLEMENTED, __LINE__, "lengths not supported by this format");
    if (info->inputAlphabet == nullptr || info->outputAlphabet == nullptr)
        return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__, "alphabet is null");

    qbr::fpe::SpecAlphabet input;
    qbr::fpe::SpecAlphabet output;
    if (int status = qbr::fpe::expandSpecAlphabet(ctx, info->inputAlphabet, &input, err); status != 0)
        return status;
    if (int status = qbr::fpe::expandSpecAlphabet(ctx, info->outputAlphabet, &output, err); status != 0)
        return status;
    if (output.size < input.size)
        return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__, "output alphabet smaller than input alphabet");

    unsigned char extra[256];
    std::uint32_t extraCount = 0;
    for (std::uint32_t i = 0; i < output.size; ++i)
        if (input.index[output.sorted[i]] == kAbsent)
            extra[extraCount++] = output.sorted[i];
    if (extraCount < 2)
        return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__,
                         "output alphabet needs two characters the input alphabet lacks");
    if (output.size == input.size && extraCount != output.size)
        return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__, "alphabets of equal size share a character");

    const std::uint32_t groupA = qbr::fpe::countRuns(input.sorted, input.size);
    const std::uint32_t groupB = qbr::fpe::countRuns(extra, extraCount);
    const std::uint32_t groupC = qbr::fpe::countRuns(output.sorted, output.size);
    const std::uint32_t total = groupA + groupB + groupC;
    ZkMemoryCtx *memory = ctx->memory;
    const auto size = static_cast<std::uint32_t>(total * sizeof(ZkFPERange));
    auto *ranges = static_cast<ZkFPERange *>(qbr::tableAlloc(memory, size, ZK_MEM_FLAG_OWNED_COPY, err.function(),
                                                             __LINE__));
    if (ranges == nullptr)
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    memory->Memset(ranges, 0, size, memory);
    std::uint32_t written = qbr::fpe::writeRuns(input.sorted, input.size, ranges);
    written += qbr::fpe::writeRuns(extra, extraCount, ranges + written);
    written += qbr::fpe::writeRuns(output.sorted, output.size, ranges + written);
    if (written != total) {
        qbr::tableFree(memory, ranges);
        return err.raise(ZK_ERROR_GENERAL, __LINE__, "range counts inconsistent");
    }

    void *block = nullptr;
    if (int status = ZkMalloc(ctx, sizeof(CorxFPESpecASCIICtx), ZK_MEM_FLAG_OWNED_COPY, &block); status != 0) {
        qbr::tableFree(memory, ranges);
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    }
    memory->Memset(block, 0, sizeof(CorxFPESpecASCIICtx), memory);
    auto *spec = static_cast<CorxFPESpecASCIICtx *>(block);
    spec->mode = info->mode;
    for (unsigned c = 0; c < 256; ++c) {
        spec->inputIndex[c] = input.index[c];
        spec->outputIndex[c] = output.index[c];
        spec->inputAlphabet[c] = input.sorted[c];
        spec->outputAlphabet[c] = output.sorted[c];
    }
    spec->inputSize = input.size;
    spec->outputSize = output.size;

    object->rangeBlock = ZkFPERangeList{groupA, ZK_FPE_RANGE_KIND_ALPHABET, groupB, groupC,
                                        1u | ZK_FPE_RANGE_FLAG_GROUPS_ALWAYS, ranges};
    object->formatWord = qbr::fpe::kAlphabetFormat | qbr::fpe::kKeyNumbersAccepted;
    object->formatCtx = spec;
    object->formatCtxDestroy = CorxFPESpecASCIICtxDestroy;
    object->Distill = CorxFPESpecInputOutputDistillAlloc;
    object->Reformat = CorxFPEASCIIReformat;
    object->DeriveTweak = CorxSimpleDeriveTweakAlloc;
    object->characterSet = info->characterSet;
    return 0;
}

} // namespace

int CorxFPESpecInputOutputDistillAlloc(ZkLibCtx *ctx, ZkFPEObject *object, std::uint32_t mode,
                                       std::uint32_t /*keyNumberFlag: this format carries key numbers*/,
                                       const unsigned char *text, std::uint32_t textLength,
                                       unsigned char **distilled, std::uint32_t *count, std::uint32_t *capacity) {
    ErrorSite err(ctx, object, kSource, "CorxFPESpecInputOutputDistillAlloc");
    if (distilled == nullptr || count == nullptr || capacity == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    if (!qbr::isKind(object, qbr::ObjectKind::FPE) || object->formatCtx == nullptr)
        return err.raise(ZK_ERROR_INVALID_FPE_OBJ, __LINE__);
    if (ctx == nullptr)
        ctx = qbr::header(object)->libCtx;
    err.setContext(ctx);
    if ((mode & (kFPEDistillEncrypt | kFPEDistillDecrypt)) == 0)
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__, "mode not valid");
    auto *spec = static_cast<CorxFPESpecASCIICtx *>(object->formatCtx);
    const bool fixed = spec->mode == ZK_FPE_SPEC_FIXED_LENGTH;
    const ByteRule other = fixed ? ByteRule::Stay : ByteRule::Refuse;

    // Clear text (encryption, masks) is read in the input alphabet, protected
    // text in the output alphabet.  Before encryption a character of the
    // output alphabet that is not protected is refused even in the
    // fixed-length mode: left in place it could be taken for protected text.
    ByteRule rules[256];
    const bool masking = (mode & (kFPEDistillMask & ~kFPEDistillDecrypt)) != 0;
    const bool encrypting = !masking && mode == kFPEDistillEncrypt;
    const bool clearText = masking || encrypting;
    for (unsigned c = 0; c < 256; ++c) {
        const bool inInput = spec->inputIndex[c] != kAbsent;
        const bool inOutput = spec->outputIndex[c] != kAbsent;
        if (clearText)
            rules[c] = inInput ? ByteRule::Keep : (encrypting && inOutput ? ByteRule::Refuse : other);
        else
            rules[c] = inOutput ? ByteRule::Keep : other;
    }
    return qbr::guarded(err, [&] {
        return qbr::fpe::specDistill(ctx, spec, rules, text, textLength, distilled, count, capacity, err);
    });
}

extern "C" ZK_EXPORT int ZkFPEImplSpecifiedInputOutput(ZkFPEObject **object, void *info, ZkU32 selector) {
    constexpr bool kRecordSelector = false;
    return qbr::fpe::installEntry(kSource, "ZkFPEImplSpecifiedInputOutput", object, selector, kRecordSelector)
        .run([&](ErrorSite &err) {
        ZkFPEObject *fpe = *object;
        const auto *given = static_cast<const ZkFPESpecifiedInputOutputInfo *>(info);
        if (given == nullptr)
            return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__, "info is null");
        return CorxFPESpecConvertAlphabets(fpe, given, implSpecifiedInputOutput, err);
    });
}
