// mapped_exchange.cpp - the domain mappings around an HTTP engine's
// exchange.
#include "qbr-core/ibe/libctx/mapped_exchange.h"

#include <cstring>

#include "qbr-core/crypto/object/libctx.h"
#include "qbr-core/crypto/object/libctx_layout.h"
#include "qbr-core/crypto/util/secure_buffer.h"
#include "qbr-core/ibe/libctx/libctx_support.h"
#include "quiblumo/zk_object.h"

namespace {

// Limits the rewritten URL, including the 3 spare bytes the substitution demands: a 40-character
// URL whose 10-character source becomes a 14-character target needs 48 bytes.
constexpr std::uint32_t kRewriteBufferSize = 4096;

// The identity of a key request, for the trace; NULL for a GET.
ZkIdentityObject *requestIdentity(const CorxHttpMethod *method) {
    // A GET's pointer holds the library context, not a CorxHttpRequest, so it must not reach the
    // cast below.
    if (method->kind == kHttpMethodGet || method->pointer == nullptr)
        return nullptr;
    return static_cast<const CorxHttpRequest *>(method->pointer)->identity;
}

// Tries the targets of the URL's domain mapping.  1 when one answered and
// its answer stands (*body, *httpStatus and *status are its result), else 0.
int tryMappedDomains(ZkLibCtx *ctx, CorxHttpMethod *method, const char *url, const CorxMappedTraceForm &form,
                     CorxEngineExchange exchange, void *engine, char **body, std::uint32_t *httpStatus,
                     int *status) {
    ZkMemoryCtx *memory = ctx->memory;
    auto *set = static_cast<CorxDomainMappingSet *>(
        qbr::tableAlloc(memory, sizeof(CorxDomainMappingSet), ZK_MEM_FLAG_NONE, "CorxDoMappedExchange", __LINE__));
    auto *rewritten = static_cast<char *>(
        qbr::tableAlloc(memory, kRewriteBufferSize, ZK_MEM_FLAG_NONE, "CorxDoMappedExchange", __LINE__));
    char header[sizeof kTenantHeaderPrefix + kDomainFieldSize];
    int answered = 0;
    // A failed allocation or lookup is no error here: answered stays 0 and the caller falls back
    // to the URL as given.
    if (set != nullptr && rewritten != nullptr && CorxLibCtxGetDomainMappingSet(ctx, url, set) == 0) {
        // The prefix is copied without its terminator so the tag follows directly; the tag's copy
        // brings the final NUL.
        std::memcpy(header, kTenantHeaderPrefix, sizeof kTenantHeaderPrefix - 1);
        std::memcpy(header + sizeof kTenantHeaderPrefix - 1, set->tag, std::strlen(set->tag) + 1);
        ZkTransportCtx *transport = method->transport;
        for (std::uint32_t i = 0; i < set->count && i < ZK_DOMAIN_MAPPING_MAX; ++i) {
            // A target whose rewritten URL does not fit is skipped, and the next one is tried.
            if (CorxLibCtxSubstituteDomainMapping(ctx, url, set->source, set->targets[i], rewritten,
                                                  kRewriteBufferSize) != 0)
                continue;
            char *attemptBody = nullptr;
            std::uint32_t attemptStatus = 0;
            const int result = exchange(engine, ctx, method, rewritten, url, header, &attemptBody, &attemptStatus);
            int refused = 0;
            if (transport != nullptr && transport->traceAdd != nullptr) {
                // With zeroStatusOnFailure, a failed exchange that left 503 in attemptStatus is
                // traced as 0; otherwise 503 is traced.
                const std::uint32_t traced = result != 0 && form.zeroStatusOnFailure ? 0 : attemptStatus;
                refused = transport->traceAdd(transport, form.withAnswer ? attemptBody : nullptr,
                                              kTraceKindMappedDomain, rewritten, set->tag, url,
                                              requestIdentity(method), traced, static_cast<std::uint32_t>(result));
                if (!form.traceMayRefuse)
                    refused = 0; // a trace that cannot be added changes nothing of the outcome
            }
            // Only the exchange's result and the trace decide: a result of 0 with HTTP status 404
            // still ends the search.
            if (result == 0 && refused == 0) {
                *body = attemptBody;
                *httpStatus = attemptStatus;
                *status = 0;
                answered = 1;
                break;
            }
            // attemptBody lives for one pass, so an answer that is not handed out must be released
            // here. A failed exchange then moves on to the next target.
            qbr::wipeFree(memory, attemptBody);
            if (result == 0)
                break; // the trace refused a result: the URL as given decides
        }
    }
    qbr::tableFree(memory, rewritten);
    qbr::tableFree(memory, set);
    return answered;
}

} // namespace

// Mapped targets come first, and the URL as given is the fallback. Failures of mapped attempts are
// dropped, so a caller sees either a mapped success or the status of the direct exchange.
int CorxDoMappedExchange(ZkLibCtx *ctx, CorxHttpMethod *method, const char *url, const char *extraHeader,
                         const CorxMappedTraceForm &form, CorxEngineExchange exchange, void *engine, char **body,
                         std::uint32_t *httpStatus) {
    *body = nullptr;
    *httpStatus = 0;
    if (CorxLibCtxHasDomainMapping(ctx, url) == 1) {
        int status = 0;
        if (tryMappedDomains(ctx, method, url, form, exchange, engine, body, httpStatus, &status) == 1)
            return status;
    }
    // The engine receives the URL to contact and the original one, which are equal here.
    // extraHeader is used only on this path; mapped attempts send the tenant header in its place.
    return exchange(engine, ctx, method, url, url, extraHeader, body, httpStatus);
}
