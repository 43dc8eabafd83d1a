// engine_entry.h - the entry every HTTP engine (libcurl, WinHTTP, WinINet)
// gives its transports as doHttp: the arguments checked, the request's
// library context found, and the exchange run with the context's domain
// mappings (mapped_exchange.h).
#pragma once

#include <cstdint>

#include "qbr-core/ibe/libctx/mapped_exchange.h"
#include "qbr-core/providers/transport/transport_layout.h"
#include "quiblumo/zk_libctx.h"

// Runs exchange (with engine) for method on url through the library
// context's domain mappings.  The context is a GET's own (method->pointer)
// or, for any other kind, that of method->transport.  NULL method, body,
// httpStatus or url, or no context: ZK_ERROR_NULL_ARG; a context that is
// not one: ZK_ERROR_INVALID_LIB_CTX.  Failures are recorded under
// sourceFile and function.  *body and *httpStatus are NULL and 0 unless
// the exchange answered (freed with ZkFree); a status.
int CorxEngineDoHttp(const char *sourceFile, const char *function, CorxHttpMethod *method, char **body,
                     std::uint32_t *httpStatus, const char *url, const char *extraHeader,
                     const CorxMappedTraceForm &form, CorxEngineExchange exchange, void *engine);
