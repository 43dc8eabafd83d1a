// ibemastersecret.h - what a parameter object keeps once a master secret is
// set into it, and the helpers the derive implementations share.
//
// The secret's octets live in the parameter record's masterSecret item
// (wiped when released).  Beside them, as a special of the object (undone
// when the object goes), the master-secret record: for BF and BB1 a math
// context of the object's own, built outside the IBE cache, with the secret
// loaded once; for BB1 and BBX the three values as handed out by the get.
// No context that the IBE cache holds ever sees a secret.
#pragma once

#include <atomic>
#include <cstdint>

#include "qbr-core/crypto/algorithms/ibe/ibe_bbx.h"
#include "quiblumo/zk_ibe_derive.h"

struct CorxIBEMasterSecretRecord {
    int kind;
    std::atomic<int> checked; // the secret was verified against the parameters
    bfContext bf;             // BF: the object's own context, secret loaded
    bb1Context bb;            // BB1: the object's own context, secret loaded
    ZkBBMasterSecretInfo view; // BB1, BBX: the stored values (n + 1 bytes each)
};

// The master-secret record of an object holding public parameters of kind
// and a secret, with the parameter record; ZK_ERROR_GET_INFO_UNAVAILABLE
// otherwise.
int CorxIBEMasterSecretOf(ZkParameterObject *object, int kind, CorxIBEMasterSecretRecord **record, void **data);

// The copy operation of a parameter object holding BF parameters and a
// master secret: the public parameters (unchecked), then the secret
// (unchecked); installs itself on the clone.  A source without parameter
// data copies nothing; one whose parameters are held elsewhere answers
// ZK_ERROR_INVALID_GET.
int BFType1IBECopyParamsAndMasterSecret(ZkParameterObject *source, ZkParameterObject *clone);
// The same for BB1 (parameters through ZkParameterParamBBParamsNoCheck,
// secret unchecked, the check state kept) and BBX.
int CorxCopyBBParamsAndMasterSecret(ZkParameterObject *source, ZkParameterObject *clone);
int CorxCopyBBXParamsAndMasterSecret(ZkParameterObject *source, ZkParameterObject *clone);

// The master-secret record of the pairing library over a BBX context from
// the three stored values (n + 1 bytes each); each must be non-zero and
// below r (ZK_ERROR_INVALID_INPUT).  Destroyed with
// ZQDestroyBB1MasterSecretKey.
int CorxBuildBBXMasterSecretObject(ZkLibCtx *ctx, ZQBB1Ctx *bb1, const ZkBBMasterSecretInfo *values,
                                   ZQBB1MasterSecretKey **out);

namespace qbr::ibe {

// The progress report of a derivation: operation code and stage (1 before
// the work, 0 after); the callback's answer.
int reportDerive(ZkSurrenderCtx *record, int operation, int stage);

// The surrender record a derivation reports through: the key's, else the
// parameter object's (NULL when neither has a callback).
ZkSurrenderCtx *deriveProgress(ZkKeyObject *key, ZkParameterObject *params);

// The arguments of a derivation once checked: the algorithm info, and
// without a key object the output buffer, its size and the length pointer.
struct DeriveArgs {
    void *algorithmInfo = nullptr;
    unsigned char *buffer = nullptr;
    std::uint32_t size = 0;
    std::uint32_t *length = nullptr;
};

// Checks the info argument against the key object (selector already
// checked): with a key, info is the algorithm info; without, a
// ZkIBEKeyDeriveOutput with its length pointer.  needInfo: the algorithm
// info must be present (BBX) rather than absent (BF, BB1).
// ZK_ERROR_INVALID_ASSOCIATED_INFO otherwise.
int deriveArgs(const qbr::ErrorSite &err, ZkKeyObject *key, void *info, bool needInfo, DeriveArgs *args);

// The random object of a derivation: the given one, else the library
// context's (ZK_ERROR_NO_RANDOM_OBJECT, ZK_ERROR_INVALID_RANDOM_OBJ).
int deriveRandom(const qbr::ErrorSite &err, ZkLibCtx *ctx, ZkRandomObject *given, ZkRandomObject **use);

// A fresh parameter object over params' multiple-precision context holding
// the public parameters of the record through fn (no secret): what a derived
// key keeps.  The caller destroys it.
int publicParamsCopy(const qbr::ErrorSite &err, ZkParameterObject *params, ZkParameterParam fn, void *info,
                     ZkParameterObject **out);

} // namespace qbr::ibe
