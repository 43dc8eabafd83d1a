// libctx_config_params.cpp - the library context's flag parameters (network,
// user interface, SSL trace, FPE bit sizes) and array parameters (DER coders,
// identity-schema decoders).
#include <cstddef>
#include <cstdint>

#include "qbr-core/crypto/object/api_entry.h"
#include "qbr-core/crypto/object/libctx.h"
#include "quiblumo/zk_selectors.h"
#include "quiblumo/zk_status.h"

namespace {

constexpr const char kSource[] = "qbr-core/ibe/libctx/libctx_config_params";

using qbr::ErrorSite;
using qbr::InfoKey;

// The context's copy of a list is one block: the list record, then the
// entries it points at.
static_assert(sizeof(ZkLibCtxFunctionList) % alignof(ZkLibCtxListFunction) == 0);

// The largest count keeps the block size far inside 32 bits, so the size
// computation below cannot wrap.
static_assert(ZK_LIBCTX_LIST_MAX <= (UINT32_MAX - sizeof(ZkLibCtxFunctionList)) / sizeof(ZkLibCtxListFunction));

constexpr std::uint32_t listCopySize(std::uint32_t count) {
    return static_cast<std::uint32_t>(sizeof(ZkLibCtxFunctionList) + std::size_t{count} * sizeof(ZkLibCtxListFunction));
}

// The entry of a set-only parameter: the selector (ZK_ERROR_INVALID_GET for
// the get selector, ZK_ERROR_INVALID_TYPE for any other), then the context.
qbr::Entry setOnlyEntry(ZkLibCtx *ctx, ZkU32 selector, const char *name) {
    qbr::Entry entry(kSource, name);
    entry.recordInto(ctx)
        .check(selector != ZK_SEL_LIBCTX_PARAM_GET, ZK_ERROR_INVALID_GET)
        .check(selector == ZK_SEL_LIBCTX_PARAM_SET, ZK_ERROR_INVALID_TYPE)
        .context(ctx);
    return entry;
}

// An access flag: info points to 1 (allowed: the "off" bit cleared) or 0
// (forbidden: the bit set).
int accessParam(ZkLibCtx *ctx, void *info, ZkU32 selector, std::uint32_t offBit, const char *name) {
    return setOnlyEntry(ctx, selector, name)
        .check(info != nullptr, ZK_ERROR_INVALID_ASSOCIATED_INFO)
        .run([&](ErrorSite &err) {
            const ZkU32 allowed = *static_cast<const ZkU32 *>(info);
            if (allowed == 1)
                ctx->flags.fetch_and(~offBit, std::memory_order_relaxed);
            else if (allowed == 0)
                ctx->flags.fetch_or(offBit, std::memory_order_relaxed);
            else
                return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__);
            return 0;
        });
}

// A switch that can only be turned on: info is the value 1 itself.
int switchOnParam(ZkLibCtx *ctx, void *info, ZkU32 selector, std::uint32_t bit, const char *name) {
    return setOnlyEntry(ctx, selector, name)
        .check(reinterpret_cast<std::uintptr_t>(info) == 1, ZK_ERROR_INVALID_ASSOCIATED_INFO)
        .run([&](ErrorSite &) {
            ctx->flags.fetch_or(bit, std::memory_order_relaxed);
            return 0;
        });
}

void freeListCopy(ZkLibCtx *ctx, void *data) {
    if (ctx != nullptr && data != nullptr)
        qbr::tableFree(ctx->memory, data);
}

// The body of both array parameters, on a checked context.  emptyStatus is
// what an empty list answers (ZK_ERROR_INVALID_ASSOCIATED_INFO for the
// coders, ZK_ERROR_INVALID_TYPE for the decoders).
int arrayParam(const ErrorSite &err, ZkLibCtx *ctx, void *info, ZkU32 selector, InfoKey key, int emptyStatus,
               const char *name) {
    switch (selector) {
    case ZK_SEL_LIBCTX_PARAM_GET:
        // Kind word 0: the entry's data is handed out as it is.
        return err.pass(LoadOrGetObjectInLibCtx(ctx, info, selector, 0, qbr::infoKey(key)), __LINE__);
    case ZK_SEL_LIBCTX_PARAM_SET:
        break;
    default:
        return err.raise(ZK_ERROR_INVALID_TYPE, __LINE__);
    }
    if (info == nullptr) {
        CorxUnloadObjects(ctx, qbr::infoKey(key));
        return 0;
    }

    const auto *given = static_cast<const ZkLibCtxFunctionList *>(info);
    if (given->functions == nullptr || given->count == 0)
        return err.raise(emptyStatus, __LINE__);
    if (given->count > ZK_LIBCTX_LIST_MAX)
        return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__, "list too long");
    // Every walker of the list calls each entry: a hole would be called.
    for (std::uint32_t i = 0; i < given->count; ++i)
        if (given->functions[i] == nullptr)
            return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__, "empty entry in the list");

    ZkMemoryCtx *memory = ctx->memory;
    const std::uint32_t size = listCopySize(given->count);
    void *block = qbr::tableAlloc(memory, size, ZK_MEM_FLAG_NONE, name, __LINE__);
    if (block == nullptr)
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    memory->Memset(block, 0, size, memory);
    auto *copy = static_cast<ZkLibCtxFunctionList *>(block);
    auto *entries = reinterpret_cast<ZkLibCtxListFunction *>(static_cast<unsigned char *>(block) +
                                                             sizeof(ZkLibCtxFunctionList));
    for (std::uint32_t i = 0; i < given->count; ++i)
        entries[i] = given->functions[i];
    copy->count = given->count;
    copy->functions = entries;

    if (int status = CorxAddLibCtxInfo(ctx, qbr::infoKey(key), qbr::kInfoKeyLimit, copy, freeListCopy, nullptr);
        status != 0) {
        qbr::tableFree(memory, copy);
        return err.raise(status, __LINE__);
    }
    return 0;
}

} // namespace

extern "C" ZK_EXPORT int ZkLibCtxParamNetAccess(ZkLibCtx *ctx, void *info, ZkU32 selector) {
    return accessParam(ctx, info, selector, ZK_LIBCTX_FLAG_NO_NETWORK, "ZkLibCtxParamNetAccess");
}

extern "C" ZK_EXPORT int ZkLibCtxParamUIAccess(ZkLibCtx *ctx, void *info, ZkU32 selector) {
    return accessParam(ctx, info, selector, ZK_LIBCTX_FLAG_NO_UI, "ZkLibCtxParamUIAccess");
}

extern "C" ZK_EXPORT int ZkLibCtxParamSSLTrace(ZkLibCtx *ctx, void *info, ZkU32 selector) {
    return switchOnParam(ctx, info, selector, ZK_LIBCTX_FLAG_SSL_TRACE, "ZkLibCtxParamSSLTrace");
}

extern "C" ZK_EXPORT int ZkLibCtxParamFPEAllBitsizes(ZkLibCtx *ctx, void *info, ZkU32 selector) {
    return switchOnParam(ctx, info, selector, ZK_LIBCTX_FLAG_FPE_ALL_BITS, "ZkLibCtxParamFPEAllBitsizes");
}

extern "C" ZK_EXPORT int ZkLibCtxParamDERCoderArray(ZkLibCtx *ctx, void *info, ZkU32 selector) {
    constexpr const char *name = "ZkLibCtxParamDERCoderArray";
    return qbr::Entry(kSource, name).recordInto(ctx).context(ctx).run([&](ErrorSite &err) {
        return arrayParam(err, ctx, info, selector, InfoKey::DerCoderArray, ZK_ERROR_INVALID_ASSOCIATED_INFO, name);
    });
}

extern "C" ZK_EXPORT int ZkLibCtxParamSchemaDecodeArray(ZkLibCtx *ctx, void *info, ZkU32 selector) {
    constexpr const char *name = "ZkLibCtxParamSchemaDecodeArray";
    return qbr::Entry(kSource, name).recordInto(ctx).context(ctx).run([&](ErrorSite &err) {
        return arrayParam(err, ctx, info, selector, InfoKey::SchemaDecodeArray, ZK_ERROR_INVALID_TYPE, name);
    });
}
