/*
 * zk_ibe_server.h - services for an application that acts for a key server
 * or relays key requests: the XML key-and-certificate request of an
 * identity sent to a key server with the server's answer returned as text,
 * the DER key portion a key server returns for a derived IBE private key,
 * and the districts for which a transport accepts encrypted keys.
 *
 * Key portion (DER, X.690):
 *
 *     SEQUENCE {
 *       SEQUENCE {                        -- the private data
 *         OBJECT IDENTIFIER format,       -- 1.3.6.1.4.1.3131.1.2.1.1 BF,
 *                                         -- .1.2.1.3 BB1, .1.2.1.4 BBX
 *         OCTET STRING value }            -- BF: the second half of the key
 *                                         -- data; BB1, BBX: all of it
 *       Identity }                        -- the encoded identity, verbatim
 *
 * The key data is the output of the derivation (ZkDeriveIBEKeyData): 2t
 * bytes for BF (the value carries the raw private key of t bytes), 4t for
 * BB1, 4w for BBX.
 *
 * Credentials: a delegated-secret transport makes a token for the identity
 * from its district's secret, and such a token goes only to that district's
 * key server (its key-server host, or a target the library context maps
 * that host to).  The HTTPS transport's own credentials follow the same
 * rule in its HTTP engine.
 *
 * Failures are recorded in the calling thread's error record (zk_error.h).
 */
#ifndef QUIBLUMO_ZK_IBE_SERVER_H
#define QUIBLUMO_ZK_IBE_SERVER_H

#include "zk_file.h"
#include "zk_mpint.h"
#include "zk_transport.h"
#include "zk_types.h"

ZK_EXTERN_C_BEGIN

/*
 * Sends the key-and-certificate request of an encoded identity (with a
 * PKCS#10 request when one is given) to serverAddress, a URL, and hands back
 * the server's answer as text.
 *
 * transport: the one given, else the library context's; it must be an HTTPS
 * (ZK_TRANSPORT_FLAG_HTTPS) or delegated-secret (ZK_TRANSPORT_FLAG_DELEGATED)
 * transport.  mpCtx: the multiple-precision context of the decoded identity,
 * NULL for the library context's.  timeoutMs: the exchange's time-out; 0
 * uses the transport's.  identity: an encoded identity (e-mail or
 * application schema).  pkcs10: NULL, or empty, or the DER of a PKCS#10
 * request (RFC 2986).  *response must be NULL.
 *
 * On success *response is the answer text (NUL-terminated, allocated from
 * the library context's memory table; free it with ZkFree) and *length its
 * string length.  On failure *response stays NULL and *length is 0.
 *
 * Returns 0; ZK_ERROR_NULL_ARG (8) for a NULL ctx, serverAddress, identity
 * (or its data, or length 0), response or length; ZK_ERROR_NON_NULL_ARG (9)
 * when *response is not NULL (nothing is touched); ZK_ERROR_INVALID_LIB_CTX
 * (23); ZK_ERROR_NO_TRANSPORT_CTX (611) without a transport;
 * ZK_ERROR_INVALID_TRANSPORT_CTX (618) for a transport of another kind;
 * the identity decoder's status (ZK_ERROR_INVALID_ENCODING (20) for bytes
 * that do not decode); ZK_ERROR_AUTHORIZATION_DENIED (566) when a
 * delegated-secret transport is asked to send to a host that is not the
 * identity's district's key server (nothing is sent); the secret lookup's
 * and the token's statuses; 20 for a PKCS#10 request that does not decode;
 * 566 for HTTP status 401; ZK_ERROR_DOWNLOAD_FAILURE (574) for any other
 * status but 200, or 200 without an answer; the HTTP engine's failure as it
 * is (the libcurl engine answers a 401 itself: it offers the transport's
 * user name and password where they may go and answers 566 when the server
 * refuses them, ZK_ERROR_NEED_USERNAME_PASSWORD (598) when it has none to
 * offer); ZK_ERROR_MEMORY (3).
 *
 * serverAddress names the district's key server (a delegated-secret
 * transport refuses any other host); the HTTP engine applies the library
 * context's domain mappings to it as to every key request.
 */
ZK_EXPORT int ZkDownloadKeysAndCertXMLAlloc(ZkLibCtx *ctx, ZkTransportCtx *transport, ZkMpIntCtx *mpCtx,
                                            ZkU32 timeoutMs, const char *serverAddress, const ZkItem *identity,
                                            const ZkItem *pkcs10, char **response, ZkU32 *length);

/*
 * Writes the key portion above for derived key data and an encoded
 * identity.  The scheme is the encryption algorithm the identity names (an
 * e-mail identity: BF).
 *
 * *length receives the DER length whenever the portion can be built; a
 * NULL output or an outputSize below it answers ZK_ERROR_BUFFER_TOO_SMALL
 * (22) with nothing written; call again with a buffer of *length bytes.
 *
 * Returns 0; ZK_ERROR_NULL_ARG (8) for a NULL ctx, keyData, identity or
 * length, or a length of 0 for the identity; ZK_ERROR_INVALID_LIB_CTX (23);
 * ZK_ERROR_INVALID_ENCODING (20) for an identity that does not decode;
 * ZK_ERROR_INVALID_ALGORITHM (557) for an identity of another scheme;
 * ZK_ERROR_INVALID_INPUT (17) for BF key data of odd or zero length, BB1 or
 * BBX key data whose length is 0 or not a multiple of 4, or an identity
 * that is not exactly one DER element; 22.  Nothing is written on failure.
 */
ZK_EXPORT int ZkBuildIBEKeyPortionResponse(ZkLibCtx *ctx, const unsigned char *keyData, ZkU32 keyDataLength,
                                           const unsigned char *identity, ZkU32 identityLength,
                                           unsigned char *output, ZkU32 outputSize, ZkU32 *length);

/*
 * Info of ZkTransportParamEncryptedKeyDistrict and
 * ZkTransportParamAcceptEncryptedKeys (set only): a district whose keys the
 * transport accepts encrypted, with the texts, value and words the key
 * protocol keeps for it.  Texts are NUL-terminated in the library context's
 * character set; the transport keeps UTF-8 copies of them, one reference on
 * the file context and the other fields as given, until it is destroyed.
 */
typedef struct ZkEncryptedKeyDistrictInfo {
    const char *district;   /* required (ignored by ...AcceptEncryptedKeys) */
    ZkU32 value;
    const char *secondText; /* required */
    const char *thirdText;  /* required */
    ZkFileCtx *fileCtx;     /* NULL: the library context's file context */
    const char *fourthText; /* or NULL */
    ZkU32 word1;
    ZkU32 word2;
} ZkEncryptedKeyDistrictInfo;

/*
 * Registers one district on an HTTPS or delegated-secret transport.
 * ZK_ERROR_INVALID_TRANSPORT_CTX (618) for a transport that is none; then
 * selector ZK_SEL_PARAM_SET (352) only: ZK_SEL_PARAM_GET answers
 * ZK_ERROR_INVALID_GET (14), any other selector ZK_ERROR_INVALID_TYPE (34).
 * Then, in this order: ZK_ERROR_INVALID_SET (12) for the local test transport or a
 * transport that accepts every district already; ZK_ERROR_INVALID_ASSOCIATED_INFO
 * (13) without info, district, second or third text, or without a file
 * context (neither given nor the library context's); ZK_ERROR_INVALID_FILE_CTX
 * (616) for a file context that is none; 12 for a transport that is neither
 * HTTPS nor delegated-secret; ZK_ERROR_MEMORY (3), or the file context's
 * reference status.  A failure leaves the registered districts as they were.
 */
ZK_EXPORT int ZkTransportParamEncryptedKeyDistrict(ZkTransportCtx *transport, void *info, ZkU32 selector);

/*
 * Registers the catch-all district "*.*" with the info's other fields and
 * makes the transport accept encrypted keys of every district; no district
 * can be registered after it.  Selectors as above; 12 for the local test
 * transport or a transport with a district registered already; 13 without
 * info; then the checks of ZkTransportParamEncryptedKeyDistrict.
 */
ZK_EXPORT int ZkTransportParamAcceptEncryptedKeys(ZkTransportCtx *transport, void *info, ZkU32 selector);

ZK_EXTERN_C_END

#endif /* QUIBLUMO_ZK_IBE_SERVER_H */
