// fpe_init.h - building the FPE object's ciphers: the cipher of an FPE
// algorithm id and the key inits.  Above fpe_object.h and fpe_saveinfo.h.
#pragma once

#include <cstdint>

#include "qbr-core/crypto/util/direction.h"
#include "qbr-core/ibe/api/fpe_object.h"
#include "quiblumo/zk_der.h"
#include "quiblumo/zk_fpe_packing.h"

// Builds the cipher of algorithmId (ctx and slot not NULL) into *slot (destroying what was there):
// an algorithm object from the identifier {arc}.4.1.n with variant-1
// parameters when withParameters, else NULL parameters, through the coder
// list; then the packing scheme (when given) and the range block (when its
// input range count is not 0).  ZK_ERROR_INVALID_ALGORITHM for an unknown
// algorithm id.
int CorxFPEBuildAlgObj(ZkLibCtx *ctx, std::uint32_t algorithmId, ZkDerCoder *coders, std::uint32_t coderCount,
                       std::uint32_t withParameters, ZkFPEPacking packing, void *packingInfo,
                       const ZkFPERangeList *rangeBlock, ZkAlgorithmObject **slot);

// The key init of both directions, on arguments the exported inits checked:
// an FPE object, key 1 when encrypting, at least one key.
int CorxFPEInitKey(ZkFPEObject *object, std::uint32_t algorithmId1, ZkKeyObject *key1, std::uint32_t algorithmId2,
                   ZkKeyObject *key2, ZkRandomObject *random, ZkDerCoder *coders, std::uint32_t coderCount,
                   qbr::Direction direction);

// The identity init of both directions on arguments the exported inits
// checked (an FPE object whose protection type allows it; identity 1 when
// encrypting; at least one identity): each identity's key through the key
// protocol (a key-number identity is completed from the policy's tables
// there), then the key init's ciphers.  *keyNumbers tells whether the
// identities carry key numbers.  The save info is the caller's business; the
// key init drops any the object held.
int CorxFPEInitIdentities(ZkFPEObject *object, ZkIdentityObject *identity1, ZkIdentityObject *identity2,
                          ZkRandomObject *random, ZkPolicyCtx *policy, ZkStorageCtx *storage,
                          ZkTransportCtx *transport, ZkDerCoder *coders, std::uint32_t coderCount,
                          qbr::Direction direction, bool *keyNumbers);
