// md5algid.cpp - the MD5 (1.2.840.113549.2.5) and HMAC-MD5 (1.3.6.1.5.5.8.1.1)
// AlgorithmIdentifiers, with NULL parameters.
#include "qbr-core/providers/der/algorithms/fixedalgid.h"
#include "qbr-core/providers/der/oids.h"
#include "quiblumo/zk_algorithms.h"
#include "quiblumo/zk_der_coders.h"
#include "quiblumo/zk_der_type_codes.h"

namespace {

constexpr auto kMd5Der = qbr::fixedAlgIdDer(qbr::oid::kMd5);
constexpr auto kHmacMd5Der = qbr::fixedAlgIdDer(qbr::oid::kHmacMd5);

const qbr::FixedAlgId kMd5{"ZkDerCoderMD5", qbr::oid::kMd5.data(), qbr::oid::kMd5.size(),
                           kMd5Der.data(), kMd5Der.size(), ZK_DER_TYPE_MD5, ZkAlgorithmImplMD5, false};
const qbr::FixedAlgId kHmacMd5{"ZkDerCoderHMACwMD5", qbr::oid::kHmacMd5.data(), qbr::oid::kHmacMd5.size(),
                               kHmacMd5Der.data(), kHmacMd5Der.size(), ZK_DER_TYPE_HMAC_MD5,
                               ZkAlgorithmImplMD5, true};

} // namespace

extern "C" ZK_EXPORT int ZkDerCoderMD5(ZkDerCoderInfo *info, void *object, ZkU32 selector) {
    return qbr::fixedAlgIdCoder(kMd5, info, object, selector);
}

extern "C" ZK_EXPORT int ZkDerCoderHMACwMD5(ZkDerCoderInfo *info, void *object, ZkU32 selector) {
    return qbr::fixedAlgIdCoder(kHmacMd5, info, object, selector);
}
