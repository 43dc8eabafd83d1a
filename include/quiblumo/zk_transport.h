/*
 * zk_transport.h - the transport context: credentials, time-out, component
 * version, download trace and the download operations of a key-server
 * transport.
 *
 * A transport context (ZkTransportCtx) is the object through which every
 * key-server exchange travels.  A transport implementation (ZkTransportImpl)
 * installs its download operations and its flags (ZK_TRANSPORT_FLAG_...)
 * when the context is created; the application then configures the context
 * with parameter functions (ZkTransportParam...) through ZkSetTransportParam
 * and ZkGetTransportParam.  The library context keeps one default transport
 * (ZkLibCtxParamTransportCtx); operations given a NULL transport use it.
 *
 * Credentials: a user name and password (ZkTransportParamUserPass), a
 * user/password collector called when the server asks for them
 * (ZkTransportParamUserPassCollector), a token (ZkTransportParamToken) and,
 * on a delegated-secret transport, secrets per district and identity
 * pattern (ZkTransportParamDelegatedSecret).  The context keeps copies;
 * every stored secret (password, token, delegated secret) is overwritten
 * with zeros before its memory is released, and none is ever recorded in
 * an error record or a trace.  Credentials are sent only to the key server
 * of the identity's own district (or a domain mapping's target for it) and
 * with the client-policy download; a district worked out from an e-mail
 * domain gets none.
 *
 * Browser activation (the HTTPS transports' key downloads): a key server
 * may answer a key request with an address at which the user confirms it
 * (code 201, ZK_ERROR_ASYNC_DOWNLOAD (577) inside).  The identity object
 * keeps the state of that request between calls.  The address is opened
 * in the user's browser only when it is an https URL on the district's own
 * key server (ZK_ERROR_NETWORK_CONNECT (572) otherwise, nothing opened);
 * then the call answers ZK_ERROR_DOWNLOAD_PENDING (579), and so does every
 * later call of the identity until the key is in the store or the store
 * holds an authentication token for the district (then the request is sent
 * again carrying it).  A storage context is needed to wait in
 * (ZK_ERROR_INVALID_STORAGE_ASYNC (576) without).  On Windows the pending
 * request is kept in the user's protected request store (one entry per
 * identity, deleted when the download completes), and a second
 * symmetric-key request of the identity while one is pending answers
 * ZK_ERROR_DOWNLOAD_PREVIOUS (580).  Linux opens no browser: such a
 * request ends with ZK_ERROR_UNIMPLEMENTED (2) from the opening step.
 *
 * Selectors: parameters are called with ZK_SEL_PARAM_SET (352) to set and
 * ZK_SEL_PARAM_GET (353) to get; any other selector answers
 * ZK_ERROR_INVALID_TYPE (34).  A get of a set-only parameter answers
 * ZK_ERROR_INVALID_GET (14), a set of a get-only one ZK_ERROR_INVALID_SET
 * (12).  A parameter that needs a transport flag the implementation did not
 * set answers 12 on set (14 on get), ZK_ERROR_UNSUPPORTED (75) for the
 * cipher-suite restriction.
 *
 * Threads: a context is marked shared between threads at creation.  The
 * download trace changes under the library context's lock; the other
 * parameters are written without a lock, so configure a context before
 * sharing it.  Failures are recorded in the calling thread's error record
 * (zk_error.h).
 */
#ifndef QUIBLUMO_ZK_TRANSPORT_H
#define QUIBLUMO_ZK_TRANSPORT_H

#include "zk_algorithm.h"
#include "zk_identity.h"
#include "zk_types.h"

ZK_EXTERN_C_BEGIN

typedef struct ZkTransportCtx ZkTransportCtx;

/* A transport implementation: called once by ZkCreateTransportCtx with
 * (&ctx, info, ZK_SEL_PARAM_SET) to install its provider record, flags,
 * time-out and download operations. */
typedef int (*ZkTransportImpl)(ZkTransportCtx **ctx, void *info, ZkU32 selector);

/* A parameter function: selector 352 sets from info, 353 gets into info. */
typedef int (*ZkTransportParam)(ZkTransportCtx *ctx, void *info, ZkU32 selector);

/* Transport flags, set by the implementation. */
#define ZK_TRANSPORT_FLAG_HTTPS              0x1u     /* the HTTPS transport */
#define ZK_TRANSPORT_FLAG_DELEGATED          0x2u     /* delegated secrets allowed */
#define ZK_TRANSPORT_FLAG_USER_PASS          0x4u     /* user name/password and collector allowed */
#define ZK_TRANSPORT_FLAG_RESTRICTABLE       0x8u     /* the cipher-suite restriction may be switched on */
#define ZK_TRANSPORT_FLAG_LOCAL_TEST         0x80u    /* the local test transport */
#define ZK_TRANSPORT_FLAG_IETF_PARAMS        0x100u   /* district parameters asked for in the IETF form */
#define ZK_TRANSPORT_FLAG_RESTRICT_CIPHERS   0x10000u /* cipher-suite restriction on */
#define ZK_TRANSPORT_TLS_OPTIONS_MASK        0xFF0000u /* bits handed to the HTTP engine as TLS options */

/* The component version a new context reports. */
#define ZK_TRANSPORT_DEFAULT_COMPONENT_VERSION "TKCOM/5.2.4"

/* Operation codes a collector is called with. */
#define ZK_COLLECT_CREDENTIALS     0x4u    /* the server asked for credentials */
#define ZK_COLLECT_FOR_DIGEST      0x10u   /* credentials for the authentication digest */
#define ZK_COLLECT_RETRY           0x4004u /* the server refused the credentials last given */
#define ZK_COLLECT_RELEASE         0x8000u /* release the strings handed out last */

/* A user/password collector: fills *user / *password (and their lengths)
 * with strings it keeps owning until it is called again with
 * ZK_COLLECT_RELEASE and the same four pointers.  0, or a status that ends
 * the exchange. */
typedef int (*ZkUserPassCollector)(ZkLibCtx *ctx, void *data, ZkIdentityObject *identity, ZkU32 operation,
                                   char **user, ZkU32 *userLength, char **password, ZkU32 *passwordLength);
/* Makes the context's own copy of the collector's data; 0 or a status. */
typedef int (*ZkUserPassCollectorCopy)(ZkLibCtx *ctx, void *data, void **copy);
/* Releases the copy (*data) when the context is destroyed. */
typedef void (*ZkUserPassCollectorDestroy)(ZkLibCtx *ctx, void **data);

/* Info of ZkTransportParamUserPass (set); texts in the library context's
 * character set, NUL-terminated, either may be NULL. */
typedef struct ZkUserPassInfo {
    const char *userName;
    const char *password;
} ZkUserPassInfo;

/* What a get of ZkTransportParamUserPass points at (owned by the context). */
typedef struct ZkUserPass {
    char *userName;
    char *password;
} ZkUserPass;

/* Info of ZkTransportParamToken (set). */
typedef struct ZkTransportTokenInfo {
    const unsigned char *token;
    ZkU32 length;
} ZkTransportTokenInfo;

/* Info of ZkTransportParamUserPassCollector (set).  copy and destroy come
 * together or not at all. */
typedef struct ZkUserPassCollectorInfo {
    ZkUserPassCollector collector;
    void *data;
    ZkUserPassCollectorCopy copy;
    ZkUserPassCollectorDestroy destroy;
} ZkUserPassCollectorInfo;

/* Kinds of download-trace entries. */
#define ZK_TRACE_KIND_DISTRICT_PARAMS 0x1u  /* a district-parameter download */
#define ZK_TRACE_KIND_POLICY          0x10u /* a client-policy download: text1 the URL */
#define ZK_TRACE_KIND_MAPPED_DOMAIN   0x20u /* a request retried on a mapped domain: text1 the rewritten URL,
                                             * text2 the mapping's tag, text3 the URL as given */

/* One traced exchange.  Texts and identity are the context's own copies
 * (NULL when not given). */
typedef struct ZkDownloadTraceEntry {
    ZkU32 kind;
    char *text1;
    char *text2;
    char *text3;
    ZkIdentityObject *identity;
    ZkU32 httpStatus;
    ZkU32 status;
} ZkDownloadTraceEntry;

/* The extended record of a trace entry: the entry and the message the key
 * server's answer carried (at most 255 characters), or NULL. */
typedef struct ZkDownloadTraceExEntry {
    ZkDownloadTraceEntry *entry;
    char *serverMessage;
} ZkDownloadTraceExEntry;

/* What gets of ZkTransportParamDownloadTrace / ...TraceEx point at. */
typedef struct ZkDownloadTrace {
    ZkU32 count;
    ZkDownloadTraceEntry *entries;
} ZkDownloadTrace;

typedef struct ZkDownloadTraceEx {
    ZkU32 count;
    ZkDownloadTraceExEntry *entries;
} ZkDownloadTraceEx;

/* Info of ZkTransportParamDelegatedSecret (set only). */
typedef struct ZkDelegatedSecretInfo {
    const char *district;        /* required */
    const char *identityPattern; /* NULL means "*" */
    const unsigned char *secret; /* NULL removes the entry of district and pattern */
    ZkU32 secretLength;
} ZkDelegatedSecretInfo;

/* Creates a transport context and runs impl(&ctx, info, 352) on it.
 * Returns 0; ZK_ERROR_NULL_ARG (8) for a NULL ctx or out pointer;
 * ZK_ERROR_NON_NULL_ARG (9) when *transport is not NULL; ZK_ERROR_NO_IMPL
 * (69) for a NULL impl; ZK_ERROR_INVALID_LIB_CTX (23); ZK_ERROR_MEMORY (3);
 * the implementation's status.  On failure *transport stays NULL and
 * nothing is left.  The caller owns the context (ZkDestroyTransportCtx). */
ZK_EXPORT int ZkCreateTransportCtx(ZkLibCtx *ctx, ZkTransportImpl impl, void *info, ZkTransportCtx **transport);

/* Releases one reference and sets *transport to NULL; the last release
 * wipes and frees the credentials, runs the collector's destroy function,
 * clears the trace and destroys the provider record.  NULL or *transport
 * NULL: 0.  ZK_ERROR_INVALID_TRANSPORT_CTX (618) for another object, which
 * is left alone. */
ZK_EXPORT int ZkDestroyTransportCtx(ZkTransportCtx **transport);

/* param(transport, info, 352).  ZK_ERROR_NULL_ARG for NULL transport or
 * param; 618 for another object; otherwise the parameter's status. */
ZK_EXPORT int ZkSetTransportParam(ZkTransportCtx *transport, ZkTransportParam param, void *info);

/* param(transport, info, 353).  ZK_ERROR_NULL_ARG for NULL transport, param
 * or info; 618; otherwise the parameter's status. */
ZK_EXPORT int ZkGetTransportParam(ZkTransportCtx *transport, ZkTransportParam param, void *info);

/* Parameters.  Each answers ZK_ERROR_INVALID_TRANSPORT_CTX (618) for a
 * transport that is none, then 34 for another selector.
 *
 * UserPass (needs ZK_TRANSPORT_FLAG_USER_PASS: 12 on set, 14 on get).  Set
 *   (ZkUserPassInfo *, may be NULL): the stored pair is wiped and freed
 *   first (both NULL), then copies of the given texts are kept; a memory
 *   failure (3) leaves the pair cleared.  Get (ZkUserPass **): the address
 *   of the stored pair; NULL info 13.
 * Token.  Set (ZkTransportTokenInfo *): the stored token is wiped and freed
 *   first; NULL info, NULL bytes or length 0 leave it cleared (0); else a
 *   copy is kept (3 leaves it cleared).  Get: 14.
 * ComponentVersion.  Set (const char *): replaces the text; NULL 13, 3
 *   keeps the old text.  Get (const char **): the stored text.
 * Timeout.  Set (const ZkU32 *, milliseconds): NULL 13.  Get (const ZkU32
 *   **): the stored word.
 * UserPassCollector (needs USER_PASS, else 12).  Set (ZkUserPassCollectorInfo
 *   *): a collector already installed 12; NULL info or collector 13; copy
 *   without destroy or the reverse 13; then the collector is installed and,
 *   with a copy function and data, the copy made (its failure is returned
 *   and the collector stays installed with no data).  Get: 14.
 * DownloadTrace.  Set (info NULL, else 13): switches tracing on; 618 when
 *   it is on already.  Get (const ZkDownloadTrace **): the trace (count 0
 *   while tracing is off).  The entries stay valid until the next trace
 *   addition or clear on this context: read them while no exchange runs.
 * DownloadTraceEx.  Set: 12.  Get (const ZkDownloadTraceEx **): the
 *   extended trace, as above.
 * DownloadTraceClear.  Set (info NULL, else 13): empties the trace when
 *   tracing is on.  Get: 14.
 * RestrictCipherSuite (needs ZK_TRANSPORT_FLAG_RESTRICTABLE, else 75).  Set
 *   (const ZkU32 *, must point at 1, else 13): switches the restriction on
 *   (ZK_TRANSPORT_FLAG_RESTRICT_CIPHERS).  Get: 14.
 * DelegatedSecret (needs ZK_TRANSPORT_FLAG_DELEGATED, else 12).  Set
 *   (ZkDelegatedSecretInfo *): NULL info or district, or a secret of length
 *   0, 13.  With a secret: a new entry {district lower-cased up to its first
 *   '#', pattern lower-cased, copy of the secret} is appended (3: nothing
 *   added).  Without: the first entry whose district and pattern equal the
 *   given ones byte for byte is removed, the later entries keeping their
 *   order (none: 0).  Get: 14.
 *   A pattern "*" matches every identity; "*" followed by X, or X alone,
 *   matches an identity whose name, or whose part from the '@' on, is X.
 *   A secret registered for district D also serves "D#..." names unless a
 *   longer registered name matches first.
 * SurrenderCallback.  Set (ZkSurrenderCallback *, zk_surrender.h): installs
 *   the progress callback downloads call; 54 when one is installed; 13 for
 *   a bad info.  Get: 14. */
ZK_EXPORT int ZkTransportParamUserPass(ZkTransportCtx *transport, void *info, ZkU32 selector);
ZK_EXPORT int ZkTransportParamToken(ZkTransportCtx *transport, void *info, ZkU32 selector);
ZK_EXPORT int ZkTransportParamComponentVersion(ZkTransportCtx *transport, void *info, ZkU32 selector);
ZK_EXPORT int ZkTransportParamTimeout(ZkTransportCtx *transport, void *info, ZkU32 selector);
ZK_EXPORT int ZkTransportParamUserPassCollector(ZkTransportCtx *transport, void *info, ZkU32 selector);
ZK_EXPORT int ZkTransportParamDownloadTrace(ZkTransportCtx *transport, void *info, ZkU32 selector);
ZK_EXPORT int ZkTransportParamDownloadTraceEx(ZkTransportCtx *transport, void *info, ZkU32 selector);
ZK_EXPORT int ZkTransportParamDownloadTraceClear(ZkTransportCtx *transport, void *info, ZkU32 selector);
ZK_EXPORT int ZkTransportParamRestrictCipherSuite(ZkTransportCtx *transport, void *info, ZkU32 selector);
ZK_EXPORT int ZkTransportParamDelegatedSecret(ZkTransportCtx *transport, void *info, ZkU32 selector);
ZK_EXPORT int ZkTransportParamSurrenderCallback(ZkTransportCtx *transport, void *info, ZkU32 selector);

ZK_EXTERN_C_END

#endif /* QUIBLUMO_ZK_TRANSPORT_H */
