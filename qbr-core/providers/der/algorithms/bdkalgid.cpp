// bdkalgid.cpp - the DER coder of the DUKPT base derivation key identifier
// ({arc}.6.1.2).  The body is shared with the RUX-KDF coder.
#include "qbr-core/providers/der/algorithms/kdfkeyalgid.h"
#include "qbr-core/providers/der/oids.h"
#include "quiblumo/zk_der_coders.h"
#include "quiblumo/zk_der_type_codes.h"
#include "quiblumo/zk_kdf_keys.h"

extern "C" ZK_EXPORT int ZkDerCoderDUKPTBDK(ZkDerCoderInfo *info, void *object, ZkU32 selector) {
    static constexpr qbr::der::KdfKeyCoderTraits kTraits{&qbr::oid::kDukptBdk, ZK_DER_TYPE_DUKPT_BDK,
                                                         ZkKeyParamDUKPTBDK,
                                                         "qbr-core/providers/der/algorithms/bdkalgid",
                                                         "ZkDerCoderDUKPTBDK"};
    return qbr::der::kdfKeyCoder(kTraits, info, object, selector);
}
