// emesalgid.cpp - the coder of the long-string cipher identifier
// ({arc}.4.1.4).  The identifier names the FPE long cipher (EME* over a
// packed value, zk_fpelong.h), not the byte-string cipher AES-EMES of
// zk_aesemes.h, whatever the coder's name says.
#include "qbr-core/crypto/algorithms/fpelong/fpelong.h"
#include "qbr-core/providers/der/algorithms/fpealgid.h"
#include "qbr-core/providers/der/oids.h"
#include "quiblumo/zk_block_cipher.h"
#include "quiblumo/zk_der_coders.h"
#include "quiblumo/zk_der_type_codes.h"
#include "quiblumo/zk_fpelong.h"

namespace {

// The object variant byte of the long-string cipher (zk_fpelong.h).
constexpr std::uint8_t kFPELongVariantByte = 146;

// Bit 0 binds the keys to the domain; no other bit is ever set on an FPE
// long cipher.
ZkU32 fpeLongVariant(ZkAlgorithmObject *cipher) { return emeOwnOf(qbr::fpeCipherCtxOf(cipher))->variant & 1u; }

constexpr qbr::der::FpeCoderTraits kFPELong{"ZkDerCoderAESEMES",
                                             &qbr::oid::kFpeLong,
                                             ZK_DER_TYPE_AES_EMES,
                                             ZK_CIPHER_SUBTYPE_FPE_LONG,
                                             kFPELongVariantByte,
                                             ZkAlgorithmImplFPELongEMES,
                                             qbr::der::FpeInfoKind::LRFC,
                                             ZkAlgorithmImplAES,
                                             ZkKeyParamAES,
                                             fpeLongVariant};

} // namespace

extern "C" ZK_EXPORT int ZkDerCoderAESEMES(ZkDerCoderInfo *info, void *object, ZkU32 selector) {
    return qbr::der::fpeAlgIdCoder(kFPELong, info, object, selector);
}
