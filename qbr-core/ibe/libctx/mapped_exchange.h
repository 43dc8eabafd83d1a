// mapped_exchange.h - the library context's domain mappings around one
// HTTP engine's exchange, shared by every HTTP engine (libcurl, WinHTTP,
// WinINet): each target of the URL's mapping is tried in turn with the
// tenant header, traced, and the URL as given is asked when none answered.
#pragma once

#include <cstdint>

#include "qbr-core/providers/transport/transport_layout.h"
#include "quiblumo/zk_libctx.h"

// The trace kind of a request retried on a mapped domain.
inline constexpr std::uint32_t kTraceKindMappedDomain = 0x20;
// The header a request to a mapped domain carries, before the tag.
inline constexpr const char kTenantHeaderPrefix[] = "com.corvane.tenant.td: ";

// One exchange of an engine: url is the URL to ask, givenUrl the URL before
// a mapping rewrote it, header the one extra header line (or NULL).  *body
// as the engine hands it out (freed with ZkFree); a status.
using CorxEngineExchange = int (*)(void *engine, ZkLibCtx *ctx, CorxHttpMethod *method, const char *url,
                                   const char *givenUrl, const char *header, char **body,
                                   std::uint32_t *httpStatus);

// How an engine's tries are traced.
struct CorxMappedTraceForm {
    // The answer's text goes to the trace (for the server message).
    bool withAnswer;
    // A failed try is traced with HTTP status 0 (else with the last status
    // the engine read).
    bool zeroStatusOnFailure;
    // A non-zero answer of the trace function refuses a successful try: the
    // tries end and the URL as given decides.
    bool traceMayRefuse;
};

// The exchange with the library context's domain mappings.  When ctx maps
// the URL's domain, each target is tried in turn (the URL rewritten in a
// 4096-byte buffer, a target that cannot be applied skipped; the header
// "com.corvane.tenant.td: " and the mapping's tag in place of the
// caller's), traced with kind 0x20 when the transport traces, and the
// first success is the answer (unless the trace refuses it, where the form
// lets it).  When no target answered, the URL as given is asked with the
// caller's header, and its outcome is the answer.  *body and *httpStatus
// are set (NULL and 0 first); the status of the answering exchange.
int CorxDoMappedExchange(ZkLibCtx *ctx, CorxHttpMethod *method, const char *url, const char *extraHeader,
                         const CorxMappedTraceForm &form, CorxEngineExchange exchange, void *engine, char **body,
                         std::uint32_t *httpStatus);
