// transport_curl.h - the HTTP engine of the HTTPS transports (curlDoHTTP)
// with the library context's domain mappings, and the calls that stand in
// for browser activation on this platform.
#pragma once

#include <cstdint>

#include "qbr-core/ibe/libctx/mapped_exchange.h"
#include "qbr-core/providers/transport/transport_layout.h"
#include "quiblumo/zk_libctx.h"

// The HTTP engine (CorxDoHttpFunction).  When the library context maps the
// URL's domain, each target is tried first in turn (the URL rewritten, the
// header "com.corvane.tenant.td: " and the mapping's tag in place of the
// caller's; traced with kind 0x20 when the transport traces) and the first
// success is the answer; when every target fails the URL as given is asked.
int curlDoHTTP(CorxHttpMethod *method, char **body, std::uint32_t *httpStatus, const char *url, void *reserved,
               const char *trustStore, std::uint32_t timeoutMs, const char *extraHeader);

// Browser activation has no counterpart on this platform: both record and
// answer ZK_ERROR_UNIMPLEMENTED.
int mDoActivateURL(ZkLibCtx *ctx, const char *url);
int mQyRegisterWithBrowser(ZkLibCtx *ctx);
