// transport_winhttp.h - the HTTP engine of the Windows transports
// (winHttpDoHTTP): the library context's domain mappings over one WinHTTP
// exchange each.
#pragma once

#include <cstdint>

#include "qbr-core/providers/transport/transport_layout.h"

// The HTTP engine (CorxDoHttpFunction).  When the library context maps the
// URL's domain, each target is tried in turn (the URL rewritten, the header
// "com.corvane.tenant.td: " and the mapping's tag in place of the caller's)
// and, when the transport traces, traced with kind 0x20 after each try
// (the HTTP status 0 after a failure).  The first success is the answer
// unless the trace refuses it (a non-zero answer of the trace function),
// which ends the tries.  When no target answered, the URL as given is
// asked with the caller's header.  trustStore is not read: Windows' own
// store decides.
int winHttpDoHTTP(CorxHttpMethod *method, char **body, std::uint32_t *httpStatus, const char *url, void *reserved,
                  const char *trustStore, std::uint32_t timeoutMs, const char *extraHeader);

namespace qbr {

// Whether the option bits of an HTTPS transport info are allowed: the low
// four bits only, never 1 with 2, 2 with 4, 1 with 8 or 4 with 8.
bool winHttpOptionBitsAllowed(std::uint32_t bits);

} // namespace qbr
