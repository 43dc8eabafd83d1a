// lrfcalgid.cpp - the coder of the LRFC identifier ({arc}.4.1.1).
#include "qbr-core/crypto/algorithms/lrfc/lrfc.h"
#include "qbr-core/providers/der/algorithms/fpealgid.h"
#include "qbr-core/providers/der/oids.h"
#include "quiblumo/zk_block_cipher.h"
#include "quiblumo/zk_der_coders.h"
#include "quiblumo/zk_der_type_codes.h"
#include "quiblumo/zk_lrfc.h"

namespace {

// The object variant byte of LRFC (zk_lrfc.h).
constexpr std::uint8_t kLRFCVariantByte = 0x92;

ZkU32 lrfcVariant(ZkAlgorithmObject *cipher) {
    return qbr::fpeCipherOwnOf<CorxLRFCOwn>(qbr::fpeCipherCtxOf(cipher))->variant;
}

constexpr qbr::der::FpeCoderTraits kLRFC{"ZkDerCoderLRFC",
                                          &qbr::oid::kFpeLrfc,
                                          ZK_DER_TYPE_LRFC,
                                          ZK_CIPHER_SUBTYPE_LRFC,
                                          kLRFCVariantByte,
                                          ZkAlgorithmImplLRFC,
                                          qbr::der::FpeInfoKind::LRFC,
                                          ZkAlgorithmImplAES,
                                          ZkKeyParamAES,
                                          lrfcVariant};

} // namespace

extern "C" ZK_EXPORT int ZkDerCoderLRFC(ZkDerCoderInfo *info, void *object, ZkU32 selector) {
    return qbr::der::fpeAlgIdCoder(kLRFC, info, object, selector);
}
