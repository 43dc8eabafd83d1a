// delegated_transport.h - the set-up the delegated transports over the
// Windows HTTP stacks (WinHTTP, WinINet) share: they take no info and
// differ only in their engine.
#pragma once

#include "qbr-core/providers/transport/transport_layout.h"
#include "quiblumo/zk_transport.h"

// The transport implementation's body for selector ZK_SEL_PARAM_SET: makes
// *place a delegated transport (no trust store, 10 s time-out, the token
// symmetric-key download) whose engine is doHttp.  NULL place or *place:
// ZK_ERROR_NULL_ARG; another selector: ZK_ERROR_INVALID_TYPE; info not
// NULL: ZK_ERROR_INVALID_ASSOCIATED_INFO; failures are recorded under
// function.  The transport is unchanged after a failure.
int CorxSetUpDelegatedTransport(ZkTransportCtx **place, void *info, ZkU32 selector, const char *function,
                                CorxDoHttpFunction doHttp);
