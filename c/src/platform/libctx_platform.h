// libctx_platform.h - what a Lumo library context takes from the platform
// it runs on: the toolkit providers, the transports it builds, the system
// random source of its fallback generator and the client identifier's
// operating-system values.  One file per platform defines these
// (libctx_platform_posix.cpp, libctx_platform_win32.cpp); everything else
// of the library context is shared.
#pragma once

#include <sys/types.h>

#include <cstddef>

#include "quiblumo/qj_libctx.h"
#include "quiblumo/zk_file.h"
#include "quiblumo/zk_memory.h"
#include "quiblumo/zk_thread.h"
#include "quiblumo/zk_transport.h"

namespace qx {

// The providers of the toolkit context and of its default file context.
ZkMemoryImpl platformMemory();
ZkThreadImpl platformThreads();
ZkFileImpl platformFiles();

// The system random source the fallback generator tries before the time:
// as getrandom(2), the number of bytes written (possibly fewer than asked)
// or -1 with errno set.
ssize_t platformRandom(void *buffer, size_t length, unsigned flags);

// The library context's own transport (no credentials).  trustStore is the
// caller's trust-store location, which only a platform whose transport
// reads one stores.  On failure *message is the failed step's text (NULL:
// the step recorded its own) and the transport made so far, if any, is
// left in *transport for the caller to destroy.
int createDefaultTransport(QjLibCtx *libCtx, const char *trustStore, ZkTransportCtx **transport,
                           const char **message);
// An empty delegated-secret transport, and an HTTPS transport for a user
// name and password, for one operation (the credentials are set by the
// caller).
int createDelegatedTransport(QjLibCtx *libCtx, ZkTransportCtx **transport);
int createUserPassTransport(QjLibCtx *libCtx, ZkTransportCtx **transport);

// The client identifier's default operating-system name and the
// deliverable's operating-system number.
const char *platformOSName();
int platformOSNumber();

} // namespace qx
