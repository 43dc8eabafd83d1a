/*
 * zk_symkey.h - the symmetric key of an identity: from the key store when a
 * usable one is kept there, else from the identity's key server.
 *
 * ZkObtainSymmetricKey looks the identity's key up in the storage context
 * (entry type 9), judges its age by the client policy's key refresh
 * interval and hard expiration (policy info codes 1027 and 1028, seconds;
 * 0, negative or absent: no limit), asks the district's key server through
 * the transport when the stored key is missing or due, and stores what the
 * server sent.  A key taken from the store keeps its stored time: it is
 * never stored again, so its hard expiration stays where it was.
 *
 * Statistics counted (zk_storage.h): ZK_STAT_KEY_PAST_REFRESH,
 * ZK_STAT_KEY_PAST_HARD_EXPIRY, ZK_STAT_KEY_DELETED and the key download
 * counters.
 */
#ifndef QUIBLUMO_ZK_SYMKEY_H
#define QUIBLUMO_ZK_SYMKEY_H

#include "zk_der.h"
#include "zk_identity.h"
#include "zk_key.h"
#include "zk_random.h"
#include "zk_types.h"

ZK_EXTERN_C_BEGIN

struct ZkPolicyCtx;
struct ZkStorageCtx;
struct ZkTransportCtx;

/* Mode flags of ZkObtainSymmetricKey. */
#define ZK_OBTAIN_KEY_STORAGE_ONLY 0x1u  /* never ask the key server */
#define ZK_OBTAIN_KEY_SERVER_ONLY  0x2u  /* do not look in the key store */
#define ZK_OBTAIN_KEY_NO_STORE     0x4u  /* do not store a key the server sent */
#define ZK_OBTAIN_KEY_IGNORED      0x10u /* accepted and ignored */

/* Loads the identity's symmetric key into key.
 *
 * identity: an identity object; its encoding is made first when it has none
 * (ZkEncodeIdentity with version 4 and the three contexts).  random: a
 * random object or NULL (the library context's); checked, not used.
 * coders / coderCount: the DER coders that name the key parameter of the
 * identity's algorithm (NULL or 0: the library context's list).  policy,
 * storage, transport: NULL takes the library context's.
 *
 * Flags: ZK_OBTAIN_KEY_... above.  Without a storage context the server
 * alone is asked and nothing is stored; without a transport the store alone
 * is read.
 *
 * Returns 0 with the key loaded (and its FPE key number and table word set
 * from the identity).  ZK_ERROR_NULL_ARG (8) for a NULL identity or key, or
 * when no DER coder list is had; ZK_ERROR_INVALID_ID_OBJ (530),
 * ZK_ERROR_INVALID_KEY_OBJ (28), ZK_ERROR_INVALID_RANDOM_OBJ (57),
 * ZK_ERROR_INVALID_POLICY_CTX (619), ZK_ERROR_INVALID_STORAGE_CTX (617),
 * ZK_ERROR_INVALID_TRANSPORT_CTX (618) for objects of the wrong kind;
 * ZK_ERROR_NO_TRANSPORT_CTX (611) when the server is needed and there is no
 * transport (or neither transport nor storage); ZK_ERROR_NO_STORAGE_CTX
 * (610) for ZK_OBTAIN_KEY_STORAGE_ONLY without storage;
 * ZK_ERROR_INVALID_INPUT (17) for an unknown flag bit, STORAGE_ONLY with
 * SERVER_ONLY or with NO_STORE; ZK_ERROR_UNKNOWN_BER (550) when no coder
 * names the algorithm's key parameter; ZK_ERROR_ENTRY_NOT_FOUND (561) in
 * storage-only mode when nothing usable is stored (a key past its hard
 * expiration is deleted first); ZK_ERROR_AUTHORIZATION_DENIED (566) from the
 * server, after which the stored key is deleted; ZK_ERROR_IDENTITY_MISMATCH
 * (685) when the server's answer names another identity (nothing stored);
 * ZK_ERROR_UNSUPPORTED (75) for a transport without a symmetric-key
 * download; the status of the encoder, store, policy or transport.
 *
 * A key server that wants the request confirmed in the user's browser
 * (browser activation, see zk_transport.h): the HTTPS transports answer
 * ZK_ERROR_DOWNLOAD_PENDING (579) once the activation address was opened
 * and until the key arrives (call again); ZK_ERROR_INVALID_STORAGE_ASYNC
 * (576) without a storage to wait in; ZK_ERROR_DOWNLOAD_PREVIOUS (580) on
 * Windows when a symmetric-key request of the same identity is already
 * pending; ZK_ERROR_NETWORK_CONNECT (572) when the address is not on the
 * district's key server (nothing is opened); ZK_ERROR_UNIMPLEMENTED (2) on
 * Linux, which opens no browser.  The delegated transports answer 2.
 *
 * A key past its refresh interval (but not its hard expiration) is replaced
 * when the server answers and used as it is when the download fails; then
 * the call succeeds.  After a failure the key object may hold a partial
 * state: clear it (or destroy it) before using it again. */
ZK_EXPORT int ZkObtainSymmetricKey(ZkIdentityObject *identity, ZkRandomObject *random, ZkU32 flags,
                                   ZkDerCoder *coders, ZkU32 coderCount, struct ZkPolicyCtx *policy,
                                   struct ZkStorageCtx *storage, struct ZkTransportCtx *transport, ZkKeyObject *key);

ZK_EXTERN_C_END

#endif /* QUIBLUMO_ZK_SYMKEY_H */
