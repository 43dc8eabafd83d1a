/*
 * zk_transport_wininet.h - the delegated-secret transport of the Windows
 * library over WinINet.
 *
 * Only quiblumojava.dll has this function.  ZkTransportImplDelegatedWinINet
 * is the twin of ZkTransportImplDelegatedWinHttp (zk_transport_winhttp.h):
 * credentials by delegated secrets (flag DELEGATED), a 10 s time-out, the
 * same download operations; only the HTTP exchange differs.
 *
 * Every exchange speaks https only (a URL of another scheme answers
 * ZK_ERROR_URL (573) before any connection is made), to the port the URL
 * names (443 when it names none), and verifies the server's certificate
 * against the Windows trust store with its revocation checked.  A
 * certificate that does not verify answers ZK_ERROR_DISTRICT_NOT_VERIFIED
 * (553): the transport's exchanges show no dialog, so nothing can accept
 * such a certificate.  Each blocking WinINet call (the send, the read of
 * the answer) runs on a worker thread and is waited for no longer than the
 * time-out: then the request is closed, which ends the worker's call, and
 * the exchange answers ZK_ERROR_TIMEOUT (590).  A worker never touches the
 * library context, so a context may be destroyed once its calls have
 * returned, even while a late worker winds down.
 *
 * Redirects: at most 5, https only, none for a POST (whose 3xx answer gives
 * ZK_ERROR_DOWNLOAD_FAILURE (574)).  The delegated secrets travel in the
 * key requests' bodies; no HTTP credentials are sent (the transport holds
 * no user name, password or collector), and WinINet answers no 401 by
 * itself with the logged-on user's credentials: a 401 answer is handed out
 * as it came.  (Basic credentials the application itself gave WinINet for
 * the same server in this process are still sent by WinINet's own cache.)
 *
 * Statuses of an exchange: ZK_ERROR_URL (573) also for a host name that
 * does not resolve and for a 404 answer (without a body);
 * ZK_ERROR_NETWORK_CONNECT (572) when no connection could be made or it was
 * aborted or reset; ZK_ERROR_UNKNOWN_DISTRICT (568) for any other WinINet
 * failure; ZK_ERROR_MEMORY (3).  Every other HTTP status hands its body
 * out; the caller judges it.
 *
 * Threads: a transport may be shared by threads once configured; each
 * exchange opens WinINet handles and workers of its own.  Failures are
 * recorded in the calling thread's error record with the WinINet error as
 * external code (zk_error.h).
 */
#ifndef QUIBLUMO_ZK_TRANSPORT_WININET_H
#define QUIBLUMO_ZK_TRANSPORT_WININET_H

#include "zk_libctx.h"
#include "zk_transport.h"
#include "zk_types.h"

ZK_EXTERN_C_BEGIN

/* Transport implementation: called by ZkCreateTransportCtx with selector
 * ZK_SEL_PARAM_SET (352) and a NULL info.  Returns 0; ZK_ERROR_INVALID_TYPE
 * (34) for another selector; ZK_ERROR_INVALID_ASSOCIATED_INFO (13) for an
 * info; the thread provider's status when the lock cannot be made;
 * ZK_ERROR_MEMORY (3).  Nothing is left in the transport after a failure. */
ZK_EXPORT int ZkTransportImplDelegatedWinINet(ZkTransportCtx **transport, void *info, ZkU32 selector);

ZK_EXTERN_C_END

#endif /* QUIBLUMO_ZK_TRANSPORT_WININET_H */
