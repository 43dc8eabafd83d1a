// sha512algid.cpp - the SHA-512 AlgorithmIdentifier (2.16.840.1.101.3.4.2.3, RFC 5754
// section 2), with NULL parameters.
#include "qbr-core/providers/der/algorithms/fixedalgid.h"
#include "qbr-core/providers/der/oids.h"
#include "quiblumo/zk_algorithms.h"
#include "quiblumo/zk_der_coders.h"
#include "quiblumo/zk_der_type_codes.h"

namespace {

constexpr auto kSha512Der = qbr::fixedAlgIdDer(qbr::oid::kSha512);

const qbr::FixedAlgId kSha512{"ZkDerCoderSHA512", qbr::oid::kSha512.data(), qbr::oid::kSha512.size(),
                              kSha512Der.data(), kSha512Der.size(), ZK_DER_TYPE_SHA512, ZkAlgorithmImplSHA512, false};

} // namespace

extern "C" ZK_EXPORT int ZkDerCoderSHA512(ZkDerCoderInfo *info, void *object, ZkU32 selector) {
    return qbr::fixedAlgIdCoder(kSha512, info, object, selector);
}
