/*
 * zk_token.h - authentication tokens: how a client proves to a district's
 * key server that it holds the secret shared with that district, without
 * sending the secret.
 *
 * A token is the text
 *
 *     lower-case(common name ":" qualified district name ":" time) ":" mac
 *
 * where the common name is the identity's (ZkIdentityParamCommonName), the
 * qualified district name that of the identity's district
 * (ZkDistrictParamQualifiedName), time the current UTC time as the 14
 * digits YYYYMMDDHHMMSS (read through ZkGetTime, so a library context's set
 * clock applies), lower-case changes only the ASCII letters A-Z, and mac is
 * the Base64 (RFC 4648 section 4, padded, no line break: 28 characters
 * ending in "=") of HMAC-SHA1 (RFC 2104, FIPS 180-4) keyed with the secret
 * over the lower-cased text without its NUL.  The key server recomputes the
 * MAC from the text and its copy of the secret.
 *
 * Output buffers: the token is written with its NUL; *length receives the
 * size it needs, NUL included.  A NULL buffer or a smaller size answers
 * ZK_ERROR_BUFFER_TOO_SMALL (22) with the size and nothing written, so a
 * first call without a buffer asks for the size.  Two calls in different
 * seconds give different tokens of the same size.
 *
 * Secrets: the token functions copy nothing of the secret; the MAC's
 * scratch is wiped before they return.  A token is itself a credential for
 * as long as the key server accepts its time: wipe it after use.
 *
 * The generator keeps no state; calls on different identities run in
 * parallel.  Failures are recorded in the calling thread's error record
 * (zk_error.h).
 */
#ifndef QUIBLUMO_ZK_TOKEN_H
#define QUIBLUMO_ZK_TOKEN_H

#include "zk_identity.h"
#include "zk_selectors.h"
#include "zk_types.h"

ZK_EXTERN_C_BEGIN

struct ZkPolicyCtx;
struct ZkStorageCtx;
struct ZkTransportCtx;

/* A token implementation: (identity, info, buffer, bufferSize, length,
 * selector); ZkConstructAuthToken runs it with ZK_SEL_AUTH_TOKEN_IMPL
 * (816, zk_selectors.h). */
typedef int (*ZkAuthTokenImpl)(ZkIdentityObject *identity, void *info, unsigned char *buffer, ZkU32 bufferSize,
                               ZkU32 *length, ZkU32 selector);

/* The info of ZkAuthTokenImplCorvane.  The three contexts serve only to
 * encode an identity that has no encoding yet (ZkEncodeIdentity); NULL
 * means the library context's own. */
typedef struct ZkAuthTokenInfo {
    ZkU32 reserved[3];              /* not used; set to 0 */
    const unsigned char *secret;    /* the shared secret, in the context's character set */
    ZkU32 secretLength;
    struct ZkPolicyCtx *policy;
    struct ZkStorageCtx *storage;
    struct ZkTransportCtx *transport;
} ZkAuthTokenInfo;

/*
 * Builds a token for identity with impl: impl(identity, info, buffer,
 * bufferSize, length, 816), whose status is returned.
 * ZK_ERROR_NULL_ARG (8) for a NULL identity or length;
 * ZK_ERROR_INVALID_ID_OBJ (530) for an object that is no identity.  A NULL
 * impl returns 0 and writes nothing (no token is wanted).
 */
ZK_EXPORT int ZkConstructAuthToken(ZkIdentityObject *identity, ZkAuthTokenImpl impl, void *info,
                                   unsigned char *buffer, ZkU32 bufferSize, ZkU32 *length);

/*
 * The token of the header comment, keyed with info's secret
 * (ZkAuthTokenInfo).  An identity without an encoding is encoded first
 * (ZkEncodeIdentity with the info's contexts), so that its common name and
 * district are final.
 * Returns 0; ZK_ERROR_BUFFER_TOO_SMALL (22) with *length as above;
 * ZK_ERROR_INVALID_TYPE (34) for a selector other than 816;
 * ZK_ERROR_INVALID_ASSOCIATED_INFO (13) for a NULL info, or a secret that
 * is NULL or empty; ZK_ERROR_NULL_ARG (8) for a NULL identity or length;
 * ZK_ERROR_GET_INFO_UNAVAILABLE (15) for an identity without a common
 * name, without a district, or whose district has no qualified name;
 * ZK_ERROR_INVALID_TIME (529) when the clock reads a time outside the years
 * 0-9999; ZkEncodeIdentity's and ZkGetTime's failures; ZK_ERROR_MEMORY (3).
 * *length is 0 after any failure but 22.
 */
ZK_EXPORT int ZkAuthTokenImplCorvane(ZkIdentityObject *identity, void *info, unsigned char *buffer,
                                     ZkU32 bufferSize, ZkU32 *length, ZkU32 selector);

ZK_EXTERN_C_END

#endif /* QUIBLUMO_ZK_TOKEN_H */
