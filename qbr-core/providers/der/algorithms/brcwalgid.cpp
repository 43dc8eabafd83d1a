// brcwalgid.cpp - the coder of the BRCW identifier ({arc}.4.1.2): the one
// FPE cipher over triple DES.
#include "qbr-core/crypto/algorithms/brcw/brcw.h"
#include "qbr-core/providers/der/algorithms/fpealgid.h"
#include "qbr-core/providers/der/oids.h"
#include "quiblumo/zk_block_cipher.h"
#include "quiblumo/zk_brcw.h"
#include "quiblumo/zk_der_coders.h"
#include "quiblumo/zk_der_type_codes.h"

namespace {

// The object variant byte of BRCW (zk_brcw.h).
constexpr std::uint8_t kBRCWVariantByte = 0x13;

ZkU32 brcwVariant(ZkAlgorithmObject *cipher) {
    return qbr::fpeCipherOwnOf<CorxBRCWOwn>(qbr::fpeCipherCtxOf(cipher))->variant;
}

constexpr qbr::der::FpeCoderTraits kBRCW{"ZkDerCoderBRCW",
                                          &qbr::oid::kFpeBrcw,
                                          ZK_DER_TYPE_BRCW,
                                          ZK_CIPHER_SUBTYPE_BRCW,
                                          kBRCWVariantByte,
                                          ZkAlgorithmImplBRCW,
                                          qbr::der::FpeInfoKind::BRCW,
                                          ZkAlgorithmImpl3DESEDE,
                                          ZkKeyParamTripleDES,
                                          brcwVariant};

} // namespace

extern "C" ZK_EXPORT int ZkDerCoderBRCW(ZkDerCoderInfo *info, void *object, ZkU32 selector) {
    return qbr::der::fpeAlgIdCoder(kBRCW, info, object, selector);
}
