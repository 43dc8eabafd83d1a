// symkey.h - the symmetric key protocol's internal calls: the refresh
// decision on a stored key's age, the request record the transport's
// symmetric-key download receives, and that download over the HTTPS
// provider record.
#pragma once

#include <cstdint>

#include "qbr-core/providers/transport/transport_layout.h"
#include "quiblumo/zk_key.h"
#include "quiblumo/zk_policy.h"
#include "quiblumo/zk_symkey.h"
#include "quiblumo/zk_time.h"

// What the transport's DownloadSymmetricKey slot is told about the key
// wanted: the key parameter that loads the bytes (named by the first DER
// coder that knows the identity's algorithm identifier), the identity's
// algorithm id and the low 16 bits of the algorithm's size word.
struct ZkSymKeyRequest {
    ZkKeyParam keyParam;
    std::uint32_t algorithm;
    std::uint32_t sizeFlags;
};

// The decision on a key stored at *storedTime, by the policy's key hard
// expiration (1028) and key refresh interval (1027), in seconds:
//   - older than the hard expiration: needRefresh 1, usableOnFailure 0,
//     mustDelete 1 (statistic ZK_STAT_KEY_PAST_HARD_EXPIRY);
//   - else older than the refresh interval: 1, 1, 0
//     (ZK_STAT_KEY_PAST_REFRESH);
//   - else, or without policy: 0, 0, 0.
// The age is the distance from now either way.  A stored time that cannot
// be read counts as older than every limit the policy sets (never as
// fresh).  A limit that is absent, 0 or negative sets nothing; the policy
// answering ZK_ERROR_UNIMPLEMENTED or ZK_ERROR_UNSUPPORTED counts as
// absent, any other failure is returned.  The clock's failure is returned.
int CorxCheckKeyRefreshPolicy(ZkLibCtx *ctx, ZkPolicyCtx *policy, const ZkTime *storedTime, int *needRefresh,
                              int *usableOnFailure, int *mustDelete);

// The HTTPS transports' DownloadSymmetricKey slot: one key request to the
// identity's key server through the key-server exchange, the answer's key
// portion checked and loaded into key with the request's key parameter.
// The identity must hold its encoding and a district with a qualified
// name.  ZK_ERROR_UNKNOWN_DISTRICT when the library context has network
// access off (no request made); ZK_ERROR_IDENTITY_MISMATCH when the
// answer's header or key portion names another identity than the one
// sent; ZK_ERROR_UNKNOWN_BER for a key portion of another format;
// ZK_ERROR_UNIMPLEMENTED for an encrypted key or an answer asking for
// browser activation (not available on this platform); the exchange's
// status.  On failure the key is left empty.
int CorxDefaultDownloadSymmetricKey(ZkTransportCtx *transport, ZkIdentityObject *identity, ZkSymKeyRequest *request,
                                    ZkPolicyCtx *policy, ZkStorageCtx *storage, ZkKeyObject *key,
                                    std::uint32_t reserved);

// The delegated-secret transport's DownloadSymmetricKey slot: the same
// request with an authentication token made from the delegated secret
// registered for the identity's district and common name (the identity is
// encoded first when it has no encoding), sent before the transport's own
// token (which goes only where the transport's credentials may go).
// Without a registered secret the request goes out only when the transport
// holds a token of its own that may go to this key server (or its record
// allows it), else ZK_ERROR_NO_DISTRICT_SECRET with no request made.  Otherwise as the
// HTTPS slot; the secret and the token are wiped after use.
int CorxTokenDownloadSymmetricKey(ZkTransportCtx *transport, ZkIdentityObject *identity, ZkSymKeyRequest *request,
                                  ZkPolicyCtx *policy, ZkStorageCtx *storage, ZkKeyObject *key,
                                  std::uint32_t reserved);

// The token generator of ZkAuthTokenImplCorvane with the secret already in
// UTF-8 (defined with the token construction).
int CorxAuthTokenImplCorvane(ZkIdentityObject *identity, void *info, unsigned char *buffer, ZkU32 bufferSize,
                             ZkU32 *length, ZkU32 selector);

// Loads a downloaded key portion into an empty key (a key parameter; set
// only): ZK_ERROR_INVALID_GET to a get, ZK_ERROR_INVALID_TYPE to another
// selector; ZK_ERROR_INVALID_ASSOCIATED_INFO for a NULL info, no bytes or
// no key parameter; ZK_ERROR_UNKNOWN_BER for bytes that are no key
// portion of the symmetric key format; ZK_ERROR_UNIMPLEMENTED for an
// encrypted-key entry; ZK_ERROR_IDENTITY_MISMATCH when expectedId is given
// and the portion's identity differs.  The key keeps a copy of the
// portion's identity element and of the answer's message.
struct CorxDownloadSymKeyInfo {
    const std::uint8_t *der;
    std::uint32_t derLength;
    const char *message;     // or NULL
    const char *location;    // or NULL
    const void *encryptedKeyEntry; // NULL on the client
    ZkKeyParam keyParam;
    const std::uint8_t *expectedId; // the identity encoding sent, or NULL
    std::uint32_t expectedIdLength;
};
int CorxKeyParamDownloadSymKeyInfo(ZkKeyObject *key, void *info, ZkU32 selector);
