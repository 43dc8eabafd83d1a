/*
 * zk_transport_winhttp.h - the HTTPS transports of the Windows library, over
 * WinHTTP.
 *
 * Only quiblumojava.dll has these functions.  Two transport implementations
 * for ZkCreateTransportCtx (zk_transport.h) speak to key servers over HTTPS
 * (HTTP/1.1 over TLS as WinHTTP speaks it):
 *   - ZkTransportImplHttpsWinHttp: credentials by user name and password or
 *     collector (flags HTTPS, USER_PASS); the time-out of its info, 10 s
 *     when that is 0;
 *   - ZkTransportImplDelegatedWinHttp: credentials by delegated secrets
 *     (flag DELEGATED); a 10 s time-out.
 * Neither offers the cipher-suite restriction (Windows chooses the suites).
 *
 * Every exchange speaks https only (a URL of another scheme answers
 * ZK_ERROR_URL (573) before any connection is made), verifies the server's
 * certificate against the Windows trust store with its revocation checked,
 * and bounds the whole wait for the answer by the time-out.  Redirects:
 * at most 5, https only, none for a POST (whose 3xx answer gives
 * ZK_ERROR_DOWNLOAD_FAILURE (574)).  Credentials (NTLM when the server
 * offers it, else Basic, RFC 7617) go only to the host they are configured
 * for: the key server of the identity's district (not one derived from an
 * e-mail domain), a host a domain mapping of the library context rewrote it
 * to, or the configured client-policy URL, and never after a redirect;
 * elsewhere a 401 answer is handed out as it came, with nothing sent.  The
 * stored pair is tried once, a collector's answers three times; then the
 * 401 answer is handed out.  A 401 offering neither NTLM nor Basic gives
 * ZK_ERROR_UNKNOWN_AUTH_SCHEME (567); without a pair or collector
 * ZK_ERROR_NEED_USERNAME_PASSWORD (598).  The logged-on user's own
 * credentials are never sent (the autologon policy is left as the system
 * has it).  The credentials are widened in blocks wiped before release.
 *
 * Statuses of an exchange: a certificate that does not verify
 * ZK_ERROR_CANNOT_VERIFY_CERT (571); no connection or a failed send or
 * receive ZK_ERROR_NETWORK_CONNECT (572); the time-out ZK_ERROR_TIMEOUT
 * (590); a 404 answer ZK_ERROR_URL (573) without a body; a failed read of
 * the answer ZK_ERROR_DOWNLOAD_FAILURE (574); memory ZK_ERROR_MEMORY (3).
 * Every other HTTP status hands its body out; the caller judges it.
 *
 * Threads: a transport may be shared by threads once configured; each
 * exchange opens WinHTTP handles of its own.  Failures are recorded in the
 * calling thread's error record with the Win32 error (zk_error.h).
 */
#ifndef QUIBLUMO_ZK_TRANSPORT_WINHTTP_H
#define QUIBLUMO_ZK_TRANSPORT_WINHTTP_H

#include "zk_libctx.h"
#include "zk_transport.h"
#include "zk_types.h"

ZK_EXTERN_C_BEGIN

/* Info of ZkTransportImplHttpsWinHttp (the layout of the HTTPS transport
 * info, whose fourth member is here the time-out). */
typedef struct ZkHttpsWinHttpInfo {
    const char *extraHeader; /* one header line sent with every key-server exchange, or NULL; copied */
    ZkU32 optionBits;        /* the low four bits only; 1 with 2, 2 with 4, 1 with 8 and 4 with 8 exclude
                                each other; kept for the key-server exchange */
    void *reserved;          /* not read */
    ZkU32 timeoutMs;         /* the exchanges' time-out; 0: 10000 ms */
} ZkHttpsWinHttpInfo;

/* Transport implementations: called by ZkCreateTransportCtx with selector
 * ZK_SEL_PARAM_SET (352).  Other selectors answer ZK_ERROR_INVALID_TYPE
 * (34); ZK_ERROR_MEMORY (3); nothing is left in the transport after a
 * failure.
 * ZkTransportImplHttpsWinHttp (info ZkHttpsWinHttpInfo): a NULL info or
 *   forbidden option bits answer ZK_ERROR_INVALID_ASSOCIATED_INFO (13).
 * ZkTransportImplDelegatedWinHttp (info NULL, else 13). */
ZK_EXPORT int ZkTransportImplHttpsWinHttp(ZkTransportCtx **transport, void *info, ZkU32 selector);
ZK_EXPORT int ZkTransportImplDelegatedWinHttp(ZkTransportCtx **transport, void *info, ZkU32 selector);

ZK_EXTERN_C_END

#endif /* QUIBLUMO_ZK_TRANSPORT_WINHTTP_H */
