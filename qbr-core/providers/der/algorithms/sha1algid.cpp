// sha1algid.cpp - the SHA-1 (1.3.14.3.2.26) and HMAC-SHA1 (1.3.6.1.5.5.8.1.2)
// AlgorithmIdentifiers, with NULL parameters.
#include "qbr-core/providers/der/algorithms/fixedalgid.h"
#include "qbr-core/providers/der/oids.h"
#include "quiblumo/zk_algorithms.h"
#include "quiblumo/zk_der_coders.h"
#include "quiblumo/zk_der_type_codes.h"

namespace {

constexpr auto kSha1Der = qbr::fixedAlgIdDer(qbr::oid::kSha1);
constexpr auto kHmacSha1Der = qbr::fixedAlgIdDer(qbr::oid::kHmacSha1);

const qbr::FixedAlgId kSha1{"ZkDerCoderSHA1", qbr::oid::kSha1.data(), qbr::oid::kSha1.size(),
                            kSha1Der.data(), kSha1Der.size(), ZK_DER_TYPE_SHA1, ZkAlgorithmImplSHA1, false};
const qbr::FixedAlgId kHmacSha1{"ZkDerCoderHMACwSHA1", qbr::oid::kHmacSha1.data(), qbr::oid::kHmacSha1.size(),
                                kHmacSha1Der.data(), kHmacSha1Der.size(), ZK_DER_TYPE_HMAC_SHA1,
                                ZkAlgorithmImplSHA1, true};

} // namespace

extern "C" ZK_EXPORT int ZkDerCoderSHA1(ZkDerCoderInfo *info, void *object, ZkU32 selector) {
    return qbr::fixedAlgIdCoder(kSha1, info, object, selector);
}

extern "C" ZK_EXPORT int ZkDerCoderHMACwSHA1(ZkDerCoderInfo *info, void *object, ZkU32 selector) {
    return qbr::fixedAlgIdCoder(kHmacSha1, info, object, selector);
}
