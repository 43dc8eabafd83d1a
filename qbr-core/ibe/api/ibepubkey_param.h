// ibepubkey_param.h - the IBE public key of an identity as a key parameter
// (CorxKeyParamIBEIdPublic), for writers that set keys through
// ZkSetKeyParam.
#pragma once

#include "quiblumo/zk_identity.h"
#include "quiblumo/zk_key.h"
#include "quiblumo/zk_policy.h"
#include "quiblumo/zk_storage.h"
#include "quiblumo/zk_transport.h"

// The info of CorxKeyParamIBEIdPublic.  The contexts may be NULL: the
// library context's are taken.
struct ZkIBEIdPublicKeyInfo {
    ZkIdentityObject *identity;
    ZkU32 encodingRequest; // the encoding version: 1, 2 or 255 (ZK_ID_VERSION_DEFAULT)
    ZkPolicyCtx *policy;
    ZkStorageCtx *storage;
    ZkTransportCtx *transport;
};

// Set only (ZK_SEL_KEY_PARAM_SET): the identity's IBE public key into an
// empty key object with a multiple-precision context, as ZkBuildIBEPublicKey
// builds it (the identity encoded when it has no encoding, its district
// determined and given its parameters, then the BF, BB1 or BBX public key).
// ZK_ERROR_INVALID_SET for a key that holds a key; ZK_ERROR_INVALID_KEY_OBJ
// for a key without a multiple-precision context;
// ZK_ERROR_INVALID_ASSOCIATED_INFO for a NULL info, another encoding request
// or an identity that is no identity object; ZK_ERROR_GET_INFO_UNAVAILABLE
// to a get; ZK_ERROR_INVALID_TYPE to another selector; otherwise the
// statuses of ZkBuildIBEPublicKey.  On failure the key is empty.
int CorxKeyParamIBEIdPublic(ZkKeyObject *key, void *info, ZkU32 selector);
