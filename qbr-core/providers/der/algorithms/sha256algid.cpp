// sha256algid.cpp - the SHA-256 AlgorithmIdentifier (2.16.840.1.101.3.4.2.1, RFC 5754
// section 2), with NULL parameters.
#include "qbr-core/providers/der/algorithms/fixedalgid.h"
#include "qbr-core/providers/der/oids.h"
#include "quiblumo/zk_algorithms.h"
#include "quiblumo/zk_der_coders.h"
#include "quiblumo/zk_der_type_codes.h"

namespace {

constexpr auto kSha256Der = qbr::fixedAlgIdDer(qbr::oid::kSha256);

const qbr::FixedAlgId kSha256{"ZkDerCoderSHA256", qbr::oid::kSha256.data(), qbr::oid::kSha256.size(),
                              kSha256Der.data(), kSha256Der.size(), ZK_DER_TYPE_SHA256, ZkAlgorithmImplSHA256, false};

} // namespace

extern "C" ZK_EXPORT int ZkDerCoderSHA256(ZkDerCoderInfo *info, void *object, ZkU32 selector) {
    return qbr::fixedAlgIdCoder(kSha256, info, object, selector);
}
