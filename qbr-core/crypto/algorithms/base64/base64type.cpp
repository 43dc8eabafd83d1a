// base64type.cpp - the Base64 encoder algorithm object (RFC 4648 section 4,
// lines as RFC 2045 section 6.8).
//
// The encode class context holds one streaming Encoder and one Decoder of
// base64.h; the encode drivers keep the partial input, so the encoder only
// ever sees whole lines in Update and the bytes of the last line in Final.
// This library's character-set hook converts nothing (CorxUTF8ConvertAlloc
// hands the text back unchanged), so both Init flags use the built-in
// alphabet.
#include <cstdint>
#include <new>

#include "qbr-core/crypto/algorithms/base64/base64.h"
#include "qbr-core/crypto/object/algobj.h"
#include "qbr-core/crypto/object/api_entry.h"
#include "qbr-core/crypto/object/libctx.h"
#include "qbr-core/crypto/util/error_site.h"
#include "quiblumo/zk_algorithms.h"
#include "quiblumo/zk_selectors.h"
#include "quiblumo/zk_status.h"

namespace {

constexpr const char kSource[] = "qbr-core/crypto/algorithms/base64/base64type";

using qbr::ErrorSite;
namespace b64 = qbr::base64;

// The drivers' partial-input buffer must hold the larger input block: a
// line of input when encoding (3L/4), a line of output with its newline as
// the decode block set by EncodeInit (L + 2).
constexpr std::uint32_t kBufferSize = b64::kMaxLineLength + 2;

struct Base64ObjectCtx {
    CorxEncodeClassCtx base;
    b64::Options options;
    b64::Encoder encoder;
    b64::Decoder decoder;
    unsigned char buffer[kBufferSize];
};

Base64ObjectCtx &ctxOf(ZkAlgorithmObject *object) { return *static_cast<Base64ObjectCtx *>(object->classCtx); }

ErrorSite siteOf(ZkAlgorithmObject *object, const char *function) {
    return ErrorSite(nullptr, object, kSource, function);
}

std::uint32_t newlineLength(const b64::Options &options) {
    return options.newline == b64::kNewlineNone ? 0 : options.newline == b64::kNewlineLf ? 1 : 2;
}

int base64GetOutputSize(ZkAlgorithmObject *object, ZkU32 mode, const unsigned char *, ZkU32 length,
                        ZkU32 *outputLength, ZkRandomObject *) {
    ErrorSite err = siteOf(object, "Base64GetOutputSize");
    Base64ObjectCtx &ctx = ctxOf(object);
    const bool encoding = mode == ZK_ENCODE_SIZE_ENCODE_UPDATE || mode == ZK_ENCODE_SIZE_ENCODE_FINAL;
    const std::size_t held = encoding ? ctx.base.bufferedLength : ctx.decoder.held();
    std::size_t size = 0;
    if (int status = b64::outputSize(ctx.options, static_cast<b64::SizeKind>(mode), std::size_t{length} + held, &size);
        status != 0)
        return err.raise(status, __LINE__);
    if (size > UINT32_MAX)
        return err.raise(ZK_ERROR_INVALID_INPUT_LENGTH, __LINE__);
    *outputLength = static_cast<ZkU32>(size);
    return 0;
}

int base64EncodeInit(ZkAlgorithmObject *object, ZkU32) {
    Base64ObjectCtx &ctx = ctxOf(object);
    ctx.encoder.reset();
    ctx.base.encodeInputBlock = ctx.options.lineLength / 4 * 3;
    ctx.base.decodeInputBlock = ctx.options.lineLength + newlineLength(ctx.options);
    return 0;
}

int base64DecodeInit(ZkAlgorithmObject *object, ZkU32) {
    Base64ObjectCtx &ctx = ctxOf(object);
    ctx.decoder.reset();
    // The decoder takes any number of characters: no buffering by the driver.
    ctx.base.encodeInputBlock = 1;
    ctx.base.decodeInputBlock = 1;
    return 0;
}

int base64EncodeUpdate(ZkAlgorithmObject *object, ZkRandomObject *, const unsigned char *input, ZkU32 length,
                       unsigned char *output, ZkU32 *written) {
    b64::Encoder &encoder = ctxOf(object).encoder;
    std::size_t count = 0;
    // The driver has checked the output buffer against GetOutputSize.
    int status = encoder.update(input, length, reinterpret_cast<char *>(output), encoder.updateSize(length), &count);
    *written = static_cast<ZkU32>(count);
    return status == 0 ? 0 : siteOf(object, "Base64EncodeUpdate").raise(status, __LINE__);
}

// Encodes the bytes the driver holds (less than a line) with the tail.
int base64EncodeFinal(ZkAlgorithmObject *object, ZkRandomObject *, unsigned char *output, ZkU32 *written) {
    ErrorSite err = siteOf(object, "Base64EncodeFinal");
    Base64ObjectCtx &ctx = ctxOf(object);
    *written = 0;
    std::size_t count = 0;
    if (ctx.base.bufferedLength > 0) {
        if (int status = ctx.encoder.update(ctx.base.buffer, ctx.base.bufferedLength, nullptr, 0, &count);
            status != 0 || count != 0)
            return err.raise(status != 0 ? status : int(ZK_ERROR_INVALID_IMPL), __LINE__);
    }
    if (int status = ctx.encoder.final(reinterpret_cast<char *>(output), ctx.encoder.finalSize(0), &count);
        status != 0)
        return err.raise(status, __LINE__);
    *written = static_cast<ZkU32>(count);
    return 0;
}

int base64DecodeUpdate(ZkAlgorithmObject *object, ZkRandomObject *, const unsigned char *input, ZkU32 length,
                       unsigned char *output, ZkU32 *written) {
    b64::Decoder &decoder = ctxOf(object).decoder;
    std::size_t count = 0;
    int status = decoder.update(reinterpret_cast<const char *>(input), length, output, decoder.updateSize(length),
                                &count);
    *written = static_cast<ZkU32>(count);
    return status == 0 ? 0 : siteOf(object, "Base64DecodeUpdate").raise(status, __LINE__);
}

int base64DecodeFinal(ZkAlgorithmObject *object, ZkRandomObject *, unsigned char *output, ZkU32 *written) {
    b64::Decoder &decoder = ctxOf(object).decoder;
    std::size_t count = 0;
    int status = decoder.final(output, decoder.finalSize(0), &count);
    *written = static_cast<ZkU32>(count);
    return status == 0 ? 0 : siteOf(object, "Base64DecodeFinal").raise(status, __LINE__);
}

// The coders wipe what they hold in their destructors; the block is wiped
// as a whole on release.
int base64CtxDestroy(ZkObject *object, void *classCtx) {
    if (classCtx != nullptr)
        static_cast<Base64ObjectCtx *>(classCtx)->~Base64ObjectCtx();
    return CorxPlainClassCtxDestroy(object, classCtx);
}

} // namespace

int qbr::base64::geometryOf(const void *algorithmObject, Geometry *geometry) {
    auto *object = static_cast<ZkAlgorithmObject *>(const_cast<void *>(algorithmObject));
    const CorxEncodeClassCtx *base = object != nullptr ? qbr::encodeCtxOf(object) : nullptr;
    if (base == nullptr || base->GetOutputSize != base64GetOutputSize)
        return ZK_ERROR_INVALID_ALG_OBJ;
    const Base64ObjectCtx &ctx = ctxOf(object);
    geometry->lineChars = ctx.options.lineLength;
    geometry->newlineBytes = newlineLength(ctx.options);
    geometry->heldBytes = ctx.base.bufferedLength;
    geometry->heldChars = static_cast<std::uint32_t>(ctx.decoder.held());
    return 0;
}

extern "C" ZK_EXPORT int ZkAlgorithmImplBase64(ZkAlgorithmObject **object, void *info, ZkU32 selector) {
    ZkAlgorithmObject *target = object != nullptr ? *object : nullptr;
    // The options are read from info only once the selector says what it is.
    b64::Options options{};
    auto readOptions = [&] {
        if (info != nullptr) {
            const auto *given = static_cast<const ZkBase64Info *>(info);
            options.lineLength = given->lineLength;
            options.newline = given->newline;
            options.strict = given->strict;
        }
        return b64::checkOptions(options) == 0;
    };
    return qbr::Entry(kSource, "ZkAlgorithmImplBase64")
        .notNull(object, target)
        .recordAgainst(target, qbr::ObjectKind::Algorithm)
        .check(selector == ZK_SEL_ALGORITHM_PARAM_SET, ZK_ERROR_INVALID_TYPE)
        .rule(readOptions, ZK_ERROR_INVALID_ASSOCIATED_INFO)
        .rule([&] { return target->algClass == 0; }, ZK_ERROR_INVALID_SET)
        .run([&](ErrorSite &err) {
            ZkMemoryCtx *memory = qbr::memoryOf(target);
            void *block = qbr::tableAlloc(memory, sizeof(Base64ObjectCtx), ZK_MEM_FLAG_OWNED_COPY,
                                          "ZkAlgorithmImplBase64", __LINE__);
            if (block == nullptr) {
                CorxMarkAlgorithmUnusable(target);
                return err.raise(ZK_ERROR_MEMORY, __LINE__);
            }
            auto *ctx = new (block) Base64ObjectCtx{};
            ctx->options = options;
            // Checked above, so neither can refuse.
            (void)ctx->encoder.configure(options);
            (void)ctx->decoder.configure(options);
            ctx->base.GetOutputSize = base64GetOutputSize;
            ctx->base.EncodeInit = base64EncodeInit;
            ctx->base.EncodeUpdate = base64EncodeUpdate;
            ctx->base.EncodeFinal = base64EncodeFinal;
            ctx->base.DecodeInit = base64DecodeInit;
            ctx->base.DecodeUpdate = base64DecodeUpdate;
            ctx->base.DecodeFinal = base64DecodeFinal;
            ctx->base.buffer = ctx->buffer;
            ctx->base.encodeInputBlock = options.lineLength / 4 * 3;
            ctx->base.decodeInputBlock = 1;
            if (int status = CorxInstallClassCtx(target, ZK_ALG_CLASS_ENCODE, ctx, base64CtxDestroy); status != 0) {
                base64CtxDestroy(target, ctx);
                CorxMarkAlgorithmUnusable(target);
                return err.pass(status, __LINE__);
            }
            return 0;
        });
}
