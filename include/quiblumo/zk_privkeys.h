/*
 * zk_privkeys.h - the IBE private key of an identity: from the key store
 * when a usable one is kept there, else from the identity's key server,
 * and the IBE public key of an identity.
 *
 * ZkObtainPrivateKeysAndCert looks the identity's IBE private key (entry
 * type 4, ZK_STORAGE_ENTRY_IBE_PRIVATE_KEY) and its signing key with
 * certificate (entry 10, or a key 5 and a certificate 6 kept apart) up in
 * the storage context, link by link, judges their age (the earliest storage
 * time of the entries) by the client policy's key refresh interval and hard
 * expiration (policy info codes 1027 and 1028, as zk_symkey.h), asks the key
 * server through the transport (ZkDownloadIBEPrivateKeyAndCert) for what is
 * missing or due -- a signing certificate by a PKCS#10 request of the
 * signing key (RFC 2986) -- and stores what the server sent: the signing
 * key with its certificate as one entry 10, the IBE key together with the
 * IBE cache entries of its parameters.
 *
 * Private keys are held in memory that is wiped when released; on every
 * failure the key object given is emptied again.
 */
#ifndef QUIBLUMO_ZK_PRIVKEYS_H
#define QUIBLUMO_ZK_PRIVKEYS_H

#include "zk_cert.h"
#include "zk_identity.h"
#include "zk_key.h"
#include "zk_object.h"
#include "zk_random.h"
#include "zk_symkey.h"
#include "zk_types.h"

ZK_EXTERN_C_BEGIN

struct ZkPolicyCtx;
struct ZkStorageCtx;
struct ZkTransportCtx;

/* Mode flags of ZkObtainPrivateKeysAndCert: the three of zk_symkey.h
 * (ZK_OBTAIN_KEY_STORAGE_ONLY 0x1, ZK_OBTAIN_KEY_SERVER_ONLY 0x2,
 * ZK_OBTAIN_KEY_NO_STORE 0x4), and key-generation options for a new
 * signing key pair in bits 0x10-0xE0: */
#define ZK_OBTAIN_KEY_DSA_BUILTIN_PARAMS 0x10u /* DSA: built-in parameters when the district has none */
#define ZK_OBTAIN_KEY_ECDSA_P192         0x20u
#define ZK_OBTAIN_KEY_ECDSA_P224         0x40u
#define ZK_OBTAIN_KEY_ECDSA_P256         0x60u
#define ZK_OBTAIN_KEY_GEN_MASK           0xE0u /* 0x80, 0xA0, 0xC0, 0xE0 are refused (17) */

/* Obtains the identity's IBE private key into ibeKey.
 *
 * identity: an identity object; its encoding is made first when it has
 * none.  random, policy, storage, transport: NULL takes the library
 * context's.  signingKey and signingCert (together, or both NULL): an empty
 * key object with a multiple-precision context (ZkKeyImplMpCtx) and an
 * empty certificate object (ZkCertImplMpCtx); ibeKey (or NULL when a
 * signing pair is asked for) an empty key object with a multiple-precision
 * context.  All three stay the caller's.
 *
 * Mode (flags without 0xF0): 0 store, then server; 0x1 store only; 0x2
 * server only; 0x4 added: what the server sends is not stored.
 *
 * Signing pair: one found in the store is checked to belong together (a
 * stored certificate of another key is dropped and sought further down the
 * chain; a key and certificate found apart are written back as one entry
 * 10).  When the server is asked, a key found without its certificate is
 * certified again as it is, and otherwise a new pair is made by the
 * key-generation bits: ECDSA on P-192, P-224 or P-256, or DSA over the
 * district's parameters (0x10: the built-in ones when the district has
 * none, else fresh 1024-bit parameters).  On success signingKey holds the
 * certificate as its partner (ZkKeyParamPartnerCert) as well.  Stored
 * objects past their refresh interval are asked for again (the same
 * signing key is certified anew) and serve as they are when the server
 * cannot be reached; past their hard expiration they are deleted
 * (CorxDeleteKeysAndCert) first.  Objects served from the store are not
 * stored again, so their hard expiration still comes.
 *
 * Returns 0 with the key loaded.  ZK_ERROR_NULL_ARG (8) for a NULL
 * identity; ZK_ERROR_INVALID_ID_OBJ (530); ZK_ERROR_INVALID_INPUT (17) for
 * flag bit 0x8 or any bit from 0x100 up, 0x1 with 0x2 or with 0x4,
 * generation bits 0x80 to 0xE0, a signing key without a certificate or the
 * reverse, or neither certificate nor IBE key; ZK_ERROR_INVALID_PRI_KEY_OBJ
 * (60) for a key that is no key object, holds a key already or has no
 * multiple-precision context; ZK_ERROR_INVALID_CERT_OBJ (532) for a
 * certificate object that is none or holds a certificate; the key
 * generators', the request builder's (zk_p10.h) and the partner check's
 * statuses (a certificate of another key: ZK_ERROR_UNMATCHED_KEY_PAIR (47));
 * ZK_ERROR_NO_TRANSPORT_CTX (611), ZK_ERROR_NO_STORAGE_CTX (610) as
 * zk_symkey.h; ZK_ERROR_ENTRY_NOT_FOUND (561) in store-only mode without a
 * usable stored key (a key past its hard expiration is deleted first);
 * ZK_ERROR_PASSWORD_CANCEL (604) from the store, the server never asked;
 * ZK_ERROR_AUTHORIZATION_DENIED (566) from the server, after which the
 * identity's stored keys and certificates are deleted (CorxDeleteKeysAndCert);
 * the statuses of the encoder, the store and the transport.  A stored key
 * past only its refresh interval is used when the server cannot be
 * reached.  On failure all three objects are empty. */
ZK_EXPORT int ZkObtainPrivateKeysAndCert(ZkIdentityObject *identity, ZkRandomObject *random, ZkU32 flags,
                                         struct ZkPolicyCtx *policy, struct ZkStorageCtx *storage,
                                         struct ZkTransportCtx *transport, ZkKeyObject *signingKey,
                                         ZkCertObject *signingCert, ZkKeyObject *ibeKey);

/* The server step alone: the transport's private-key download fills ibeKey
 * and answers a certificate request (a ZkCertRequestObject holding a
 * PKCS#10 request) with the certificate it loads into cert; either or both.
 *
 * Returns 0 with what was asked for loaded.  ZK_ERROR_NULL_ARG (8) for a
 * NULL identity, a request without a certificate or the reverse, or none of
 * the three; ZK_ERROR_INVALID_ID_OBJ (530); ZK_ERROR_INVALID_CERT_REQ_OBJ
 * (621) for a request that is no certificate-request object;
 * ZK_ERROR_INVALID_CERT_OBJ (532) for a certificate that is no certificate
 * object; ZK_ERROR_INVALID_KEY_OBJ (28) for an IBE key that is no key
 * object or has no multiple-precision context; ZK_ERROR_NO_TRANSPORT_CTX (611)
 * without a transport, ZK_ERROR_INVALID_TRANSPORT_CTX (618) for another
 * kind; ZK_ERROR_UNSUPPORTED (75) for a transport without a private-key
 * download; the encoder's and the transport's statuses.  Nothing is
 * stored.  On failure cert and ibeKey are as the transport left them (the
 * transports of this library leave them empty).
 *
 * Browser activation (zk_transport.h), with the HTTPS transports: an IBE-key
 * request the key server wants confirmed answers ZK_ERROR_ASYNC_DOWNLOAD
 * (577) first; the next call opens the activation address and answers
 * ZK_ERROR_DOWNLOAD_PENDING (579), as does every call until the key arrives
 * (a certificate alone goes to the opening at once).  With no storage:
 * ZK_ERROR_INVALID_STORAGE_ASYNC (576).  ZK_ERROR_NETWORK_CONNECT (572) when
 * the address is not on the district's key server; ZK_ERROR_UNIMPLEMENTED
 * (2) on Linux, which opens no browser. */
ZK_EXPORT int ZkDownloadIBEPrivateKeyAndCert(ZkIdentityObject *identity, struct ZkPolicyCtx *policy,
                                             struct ZkStorageCtx *storage, struct ZkTransportCtx *transport,
                                             ZkObject *certRequest, ZkCertObject *cert, ZkKeyObject *ibeKey);

/* Builds the IBE public key of identity into key: the identity's encoding
 * with the current public parameters of its district, as a BF, BB1 or BBX
 * public key (by the district's parameters; the identity's algorithm is
 * tried first) that ZkEncryptInit of the scheme takes.
 *
 * identity: an identity object, not changed but for its encoding (made
 * with version value when it has none; an encoding it holds is kept), and
 * its district, which is determined and given its parameters when it has
 * none (the store first, then the key server).  value: the encoding
 * version, 1, 2 or 255 (ZK_ID_VERSION_DEFAULT).  policy, storage,
 * transport: NULL takes the library context's.  key: an empty key object
 * with a multiple-precision context (ZkKeyImplMpCtx), owned by the caller;
 * the key holds its own copy of the parameters and the encoding.
 *
 * Returns 0 with key loaded.  ZK_ERROR_NULL_ARG (8) for a NULL identity or
 * key; ZK_ERROR_INVALID_ID_OBJ (530); ZK_ERROR_INVALID_KEY_OBJ (28) for a
 * key that is no key object or has no multiple-precision context;
 * ZK_ERROR_INVALID_SET (12) for a key that holds a key already;
 * ZK_ERROR_INVALID_INPUT (17) for another value, or district parameters
 * that no identity-based public key takes; ZK_ERROR_INVALID_POLICY_CTX
 * (619), ZK_ERROR_INVALID_STORAGE_CTX (617), ZK_ERROR_INVALID_TRANSPORT_CTX
 * (618) for a context of another kind; the statuses of the encoder, the
 * district lookup, the parameter download and the key.  On failure key is
 * empty. */
ZK_EXPORT int ZkBuildIBEPublicKey(ZkIdentityObject *identity, int value, struct ZkPolicyCtx *policy,
                                  struct ZkStorageCtx *storage, struct ZkTransportCtx *transport, ZkKeyObject *key);

/* Deletes the identity's stored signing key with certificate (entry 10),
 * signing key (5), certificate (6) and IBE private key (4), in this order,
 * stopping at the first failure other than a missing entry.  storage NULL:
 * the library context's; none there: nothing is done and 0 returned.
 * ZK_ERROR_NULL_ARG (8); ZK_ERROR_INVALID_ID_OBJ (530);
 * ZK_ERROR_INVALID_STORAGE_CTX (617); the store's statuses. */
ZK_EXPORT int CorxDeleteKeysAndCert(ZkIdentityObject *identity, struct ZkStorageCtx *storage,
                                    struct ZkTransportCtx *transport);

ZK_EXTERN_C_END

#endif /* QUIBLUMO_ZK_PRIVKEYS_H */
