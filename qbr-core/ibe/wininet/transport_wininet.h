// transport_wininet.h - the HTTP engine of the WinINet transport: the
// library context's domain mappings over one WinINet exchange each.
#pragma once

#include <cstdint>

#include "qbr-core/providers/transport/transport_layout.h"

// The HTTP engine (CorxDoHttpFunction) of ZkTransportImplDelegatedWinINet:
// the mapping wrapper (qbr-core/ibe/libctx/mapped_exchange.h) over a
// WinINet exchange that shows no dialog (no window is chosen for the
// caller).  trustStore is not read: Windows' own store decides.
int winInetDoHTTP(CorxHttpMethod *method, char **body, std::uint32_t *httpStatus, const char *url, void *reserved,
                  const char *trustStore, std::uint32_t timeoutMs, const char *extraHeader);
