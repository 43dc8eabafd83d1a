// ffxalgid.cpp - the coders of the FFX identifiers: {arc}.4.1.7 for FFX
// over strings and {arc}.4.1.8 for FFX over numbers.  Both report the one
// type code 148; the identifier tells them apart.
#include "qbr-core/crypto/algorithms/ffx/ffx.h"
#include "qbr-core/providers/der/algorithms/fpealgid.h"
#include "qbr-core/providers/der/oids.h"
#include "quiblumo/zk_block_cipher.h"
#include "quiblumo/zk_der_coders.h"
#include "quiblumo/zk_der_type_codes.h"
#include "quiblumo/zk_ffx.h"

namespace {

// The object variant byte of both FFX forms (zk_ffx.h).
constexpr std::uint8_t kFFXVariantByte = 0x11;

// Reads the variant from the cipher's own state as CorxFFXOwn. That layout belongs to the string
// form, so this reader must stay paired with kFFX. The word is returned whole, with no bits masked
// off.
ZkU32 ffxVariant(ZkAlgorithmObject *cipher) {
    return qbr::fpeCipherOwnOf<CorxFFXOwn>(qbr::fpeCipherCtxOf(cipher))->variant;
}

// The same for the number form, whose state is a CorxFFXNumOwn. Swapping the two readers would
// read one structure through the other's type.
ZkU32 ffxNumbersVariant(ZkAlgorithmObject *cipher) {
    return qbr::fpeCipherOwnOf<CorxFFXNumOwn>(qbr::fpeCipherCtxOf(cipher))->variant;
}

constexpr qbr::der::FpeCoderTraits kFFX{"ZkDerCoderFFX",
                                         &qbr::oid::kFpeFfx,
                                         ZK_DER_TYPE_FFX,
                                         ZK_CIPHER_SUBTYPE_FFX,
                                         kFFXVariantByte,
                                         ZkAlgorithmImplFFX,
                                         qbr::der::FpeInfoKind::FFX,
                                         ZkAlgorithmImplAES,
                                         ZkKeyParamAES,
                                         ffxVariant};

// Differs from kFFX in coder name, identifier, cipher subtype, implementation and variant reader.
// The type code, variant byte, info kind and the AES entries are shared, so those cannot tell the
// two forms apart.
constexpr qbr::der::FpeCoderTraits kFFXNumbers{"ZkDerCoderFFXNum",
                                                &qbr::oid::kFpeFfxNumbers,
                                                ZK_DER_TYPE_FFX,
                                                ZK_CIPHER_SUBTYPE_FFX_NUMBERS,
                                                kFFXVariantByte,
                                                CorxAlgorithmImplFFXNumbers,
                                                qbr::der::FpeInfoKind::FFX,
                                                ZkAlgorithmImplAES,
                                                ZkKeyParamAES,
                                                ffxNumbersVariant};

} // namespace

// Checks nothing itself: the arguments go unchanged to the shared body, and kFFX is all that makes
// this the string coder.
extern "C" ZK_EXPORT int ZkDerCoderFFX(ZkDerCoderInfo *info, void *object, ZkU32 selector) {
    return qbr::der::fpeAlgIdCoder(kFFX, info, object, selector);
}

extern "C" ZK_EXPORT int ZkDerCoderFFXNum(ZkDerCoderInfo *info, void *object, ZkU32 selector) {
    return qbr::der::fpeAlgIdCoder(kFFXNumbers, info, object, selector);
}
