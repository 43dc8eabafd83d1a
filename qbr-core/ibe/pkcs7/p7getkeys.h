// p7getkeys.h - the signing key and certificate of a SignedData signer
// named by its identity: from the key store, or a new key pair certified by
// the identity's key server and then kept in the store.
#pragma once

#include "quiblumo/zk_cert.h"
#include "quiblumo/zk_identity.h"
#include "quiblumo/zk_key.h"
#include "quiblumo/zk_policy.h"
#include "quiblumo/zk_random.h"
#include "quiblumo/zk_storage.h"
#include "quiblumo/zk_surrender.h"
#include "quiblumo/zk_transport.h"

// Fills *cert and *signingKey (both required, both NULL on entry) with new
// objects the caller destroys:
//   1. the identity is encoded with its district and parameters
//      (ZkEncodeIdentity, flags 0x80FF, the three contexts);
//   2. the store (storage, else the library context's) is searched for the
//      identity's signing key with its certificate (entry type 10), then
//      for a signing key (5) and a certificate (6) kept apart; a pair that
//      belongs together is served as it is (a pair found apart is written
//      back as one entry 10 in the first store link, whose failure is
//      ignored), and no request is made, unless the client policy (policy,
//      else the library context's) finds the pair past its hard expiration
//      (keyHardExpiration, by the earlier storage time of its entries):
//      then the identity's entries 10, 5, 6 and 4 are deleted
//      (ZK_STAT_KEY_DELETED) and step 3 follows.  A pair only past its
//      refresh interval serves as it is and is not stored again;
//   3. otherwise a new key pair is made (ecdsaSize 0: DSA over the
//      district's parameters, else ECDSA on the curve of ZK_ECDSA_P192,
//      P224 or P256), its PKCS#10 request sent through the transport (the
//      given one, else the library context's) and the certificate of the
//      answer attached to the key as its partner, which checks that the two
//      belong together; with a store, the pair is kept as entry 10.
// surrender (or NULL) is installed on the key generation and the request.
//
// Statuses: ZK_ERROR_GENERAL when the identity's encoding query answers
// 0, else its failure; ZK_ERROR_PASSWORD_CANCEL from the store; the
// policy's and the deletion's failures; the key
// generators', the request builder's and the transport's failures;
// ZK_ERROR_NO_TRANSPORT_CTX without a transport; ZK_ERROR_UNSUPPORTED for
// another ECDSA size; the partner check's failure for a certificate of
// another key (ZK_ERROR_UNMATCHED_KEY_PAIR or
// ZK_ERROR_INVALID_ASSOCIATED_INFO); the store's failure; ZK_ERROR_MEMORY.
// After a failure *cert and *signingKey stay NULL and nothing made is left.
int CorxP7GetKeysAndCert(const ZkSurrenderCallback *surrender, ZkIdentityObject *identity, ZkU32 ecdsaSize,
                         ZkRandomObject *random, ZkPolicyCtx *policy, ZkStorageCtx *storage,
                         ZkTransportCtx *transport, ZkCertObject **cert, ZkKeyObject **signingKey);
