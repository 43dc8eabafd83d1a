// charset_hook.cpp - the character-set conversion hook.
//
// Every text the application hands over is taken to be UTF-8 already, so the
// hook hands its input back unchanged; callers still free what it reports as
// allocated, which keeps them correct for a build that does convert.
#include <cstdint>

#include "qbr-core/crypto/object/api_entry.h"
#include "qbr-core/crypto/object/libctx.h"
#include "qbr-core/crypto/object/object.h"
#include "qbr-core/crypto/object/text_ops.h"
#include "qbr-core/crypto/util/api_guard.h"
#include "qbr-core/crypto/util/error_site.h"
#include "qbr-core/crypto/object/charset_hook.h"
#include "quiblumo/zk_status.h"

namespace {
constexpr const char kSource[] = "qbr-core/crypto/object/charset_hook";
}

int CorxUTF8ConvertAlloc(const void *object, void * /*reserved*/, int /*direction*/, int /*reserved2*/,
                         const char *input, int inputLength, char **allocated, const char **output,
                         std::uint32_t *outputLength) {
    const qbr::ErrorSite err(nullptr, object, kSource, "CorxUTF8ConvertAlloc");
    if (object == nullptr || input == nullptr || allocated == nullptr || output == nullptr ||
        outputLength == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    if (!qbr::isObject(object))
        return err.raise(ZK_ERROR_INVALID_OBJ, __LINE__);
    if (inputLength < -1)
        return err.raise(ZK_ERROR_INVALID_INPUT_LENGTH, __LINE__);

    const std::uint32_t length = inputLength == -1 ? qbr::TextOps(qbr::header(object)->libCtx).length(input)
                                                   : static_cast<std::uint32_t>(inputLength);
    *allocated = nullptr;
    *output = input;
    *outputLength = length;
    return 0;
}

std::uint32_t CorxNormalStringByteLen(ZkLibCtx *ctx, const char *string) {
    return string != nullptr ? qbr::TextOps(ctx).length(string) : 0;
}

extern "C" ZK_EXPORT int ZkUTF8ConvertAlloc(ZkLibCtx *ctx, void *reserved, int direction, const char *input,
                                            int inputLength, char **allocated, const char **output,
                                            ZkU32 *outputLength) {
    return qbr::Entry(kSource, "ZkUTF8ConvertAlloc").context(ctx).run([&](qbr::ErrorSite &err) {
        return err.pass(CorxUTF8ConvertAlloc(ctx, reserved, direction, 0, input, inputLength, allocated, output,
                                             outputLength),
                        __LINE__);
    });
}
