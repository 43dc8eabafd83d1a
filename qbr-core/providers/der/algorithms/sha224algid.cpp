// sha224algid.cpp - the SHA-224 AlgorithmIdentifier (2.16.840.1.101.3.4.2.4, RFC 5754
// section 2), with NULL parameters.
#include "qbr-core/providers/der/algorithms/fixedalgid.h"
#include "qbr-core/providers/der/oids.h"
#include "quiblumo/zk_algorithms.h"
#include "quiblumo/zk_der_coders.h"
#include "quiblumo/zk_der_type_codes.h"

namespace {

constexpr auto kSha224Der = qbr::fixedAlgIdDer(qbr::oid::kSha224);

const qbr::FixedAlgId kSha224{"ZkDerCoderSHA224", qbr::oid::kSha224.data(), qbr::oid::kSha224.size(),
                              kSha224Der.data(), kSha224Der.size(), ZK_DER_TYPE_SHA224, ZkAlgorithmImplSHA224, false};

} // namespace

extern "C" ZK_EXPORT int ZkDerCoderSHA224(ZkDerCoderInfo *info, void *object, ZkU32 selector) {
    return qbr::fixedAlgIdCoder(kSha224, info, object, selector);
}
