// engine_entry.cpp - the HTTP engines' common doHttp entry.
#include "qbr-core/ibe/libctx/engine_entry.h"

#include "qbr-core/crypto/object/libctx.h"
#include "qbr-core/crypto/object/libctx_layout.h"
#include "qbr-core/crypto/util/error_site.h"
#include "quiblumo/zk_status.h"

// Checks the pointers it dereferences and clears both outputs before looking for the context, so
// CorxDoMappedExchange starts with a checked context. extraHeader and engine pass through
// unchecked.
int CorxEngineDoHttp(const char *sourceFile, const char *function, CorxHttpMethod *method, char **body,
                     std::uint32_t *httpStatus, const char *url, const char *extraHeader,
                     const CorxMappedTraceForm &form, CorxEngineExchange exchange, void *engine) {
    qbr::ErrorSite err(nullptr, nullptr, sourceFile, function);
    if (method == nullptr || body == nullptr || httpStatus == nullptr || url == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    *body = nullptr;
    *httpStatus = 0;
    // For a GET, pointer is itself the context, so its transport may be NULL; other kinds reach
    // the context through the transport's header. A non-GET without a transport yields NULL and
    // ends as ZK_ERROR_NULL_ARG.
    ZkLibCtx *ctx = method->kind == kHttpMethodGet ? static_cast<ZkLibCtx *>(method->pointer)
                    : method->transport != nullptr ? method->transport->header.libCtx
                                                   : nullptr;
    if (ctx == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    if (!qbr::isLibCtx(ctx))
        return err.raise(ZK_ERROR_INVALID_LIB_CTX, __LINE__);
    return CorxDoMappedExchange(ctx, method, url, extraHeader, form, exchange, engine, body, httpStatus);
}
