/*
 * zk_transport_curl.h - the HTTPS transports over libcurl and libcurl's
 * process-wide initialisation.
 *
 * Two transport implementations for ZkCreateTransportCtx (zk_transport.h)
 * speak to key servers over HTTPS (HTTP/1.0 over TLS, RFC 1945, RFC 8446 /
 * RFC 5246) through libcurl:
 *   - ZkTransportImplHttpsCurl (and the same function under the name
 *     ZkTransportImplHttpsZssl): credentials by user name and password,
 *     token or collector; a 30 s time-out;
 *   - ZkTransportImplDelegatedCurl: credentials by delegated secrets; a 10 s
 *     time-out.
 *
 * Every exchange verifies the server's certificate chain against the trust
 * store and the host name against the certificate (RFC 6125); it speaks
 * https only (a URL of another scheme answers ZK_ERROR_URL (573)); it
 * follows at most 5 redirects, https only, and none for a POST (whose 3xx
 * answer gives ZK_ERROR_DOWNLOAD_FAILURE (574)).  Credentials (HTTP Basic,
 * RFC 7617) go only to the host they are configured for: the key server of
 * the identity's district (not one derived from an e-mail domain), a host a
 * domain mapping of the library context rewrote it to, or the configured
 * client-policy URL; elsewhere a 401 answer gives
 * ZK_ERROR_AUTHORIZATION_DENIED (566) and nothing is sent.  A collector's
 * credentials are refused at most three times, then 566.
 *
 * Trust store: "file:" followed by a CA bundle (PEM), "dir:" followed by a
 * directory of CA certificates named by their subject hash (`openssl
 * rehash`), or a bare directory; a text of at most 4 characters is taken as
 * a directory.  NULL: libcurl's default.
 *
 * Statuses of an exchange (from libcurl's result): a malformed URL, another
 * scheme or an unresolvable host ZK_ERROR_URL (573); no connection, a failed
 * TLS handshake, a send or receive error ZK_ERROR_NETWORK_CONNECT (572) (a
 * receive error is tried once more first); the time-out ZK_ERROR_TIMEOUT
 * (590); a certificate that does not verify or names another host
 * ZK_ERROR_CANNOT_VERIFY_CERT (571); memory ZK_ERROR_MEMORY (3); any other
 * failure ZK_ERROR_DOWNLOAD_FAILURE (574).
 *
 * libcurl is initialised by the first transport created and cleaned up
 * when the last transport (and the last connection kept in a connection
 * cache) is gone.  While the library has it initialised, libcurl allocates
 * from the memory table of the library context that initialised it; that
 * context lives on until libcurl is cleaned up.  Blocks libcurl frees are
 * wiped first.
 *
 * Threads: a transport may be shared by threads once configured; each
 * exchange uses a libcurl handle no other thread holds (zk_connection_cache.h).
 * Failures are recorded in the calling thread's error record (zk_error.h).
 */
#ifndef QUIBLUMO_ZK_TRANSPORT_CURL_H
#define QUIBLUMO_ZK_TRANSPORT_CURL_H

#include "zk_libctx.h"
#include "zk_transport.h"
#include "zk_types.h"

ZK_EXTERN_C_BEGIN

/* Info of ZkTransportImplHttpsCurl. */
typedef struct ZkHttpsCurlInfo {
    const char *extraHeader; /* one header line sent with every key-server exchange, or NULL; copied */
    ZkU32 serverMode;        /* kept for the key-server exchange */
    void *reserved;          /* not used */
    const char *trustStore;  /* trust-store location (above), or NULL; copied */
} ZkHttpsCurlInfo;

/* Transport implementations: called by ZkCreateTransportCtx with selector
 * ZK_SEL_PARAM_SET (352).  Other selectors answer
 * ZK_ERROR_INVALID_TYPE (34); a NULL info ZK_ERROR_INVALID_ASSOCIATED_INFO
 * (13); ZK_ERROR_MEMORY (3); ZK_ERROR_CURL_NOT_INITIALIZED (674) when
 * libcurl cannot be initialised.  Nothing is left in the transport after a
 * failure.
 * ZkTransportImplHttpsCurl / ZkTransportImplHttpsZssl (info ZkHttpsCurlInfo):
 *   flags HTTPS, USER_PASS, RESTRICTABLE; time-out 30000 ms.
 * ZkTransportImplDelegatedCurl (info: the trust-store text, or NULL):
 *   flags DELEGATED, RESTRICTABLE; time-out 10000 ms. */
ZK_EXPORT int ZkTransportImplHttpsCurl(ZkTransportCtx **transport, void *info, ZkU32 selector);
ZK_EXPORT int ZkTransportImplHttpsZssl(ZkTransportCtx **transport, void *info, ZkU32 selector);
ZK_EXPORT int ZkTransportImplDelegatedCurl(ZkTransportCtx **transport, void *info, ZkU32 selector);

/* Process level: initialises libcurl (with libcurl's own allocators) when
 * nothing has; the library's transports then leave it initialised.  0;
 * ZK_ERROR_INVALID_CALL_ORDER (10) after ZkDoNotInitCurl;
 * ZK_ERROR_CURL_NOT_INITIALIZED (674). */
ZK_EXPORT int ZkCurlGlobalInit(void);
/* Process level: cleans libcurl up when ZkCurlGlobalInit initialised it
 * and no transport holds it; with transports still holding it, the last of
 * them cleans it up.  Always 0. */
ZK_EXPORT int ZkCurlGlobalCleanup(void);
/* The application initialises and cleans up libcurl itself: the library
 * never does.  Call it before the first transport.  0;
 * ZK_ERROR_CURL_ALREADY_INITIALIZED (699) when the library has initialised
 * libcurl already (nothing changes); ZK_ERROR_NULL_ARG (8),
 * ZK_ERROR_INVALID_LIB_CTX (23). */
ZK_EXPORT int ZkDoNotInitCurl(ZkLibCtx *ctx);

ZK_EXTERN_C_END

#endif /* QUIBLUMO_ZK_TRANSPORT_CURL_H */
