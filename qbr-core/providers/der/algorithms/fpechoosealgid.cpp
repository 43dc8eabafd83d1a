// fpechoosealgid.cpp - the coder of the FPE-choose identifier
// ({arc}.4.1.5).
#include "qbr-core/crypto/algorithms/fpechoose/fpechoose.h"
#include "qbr-core/providers/der/algorithms/fpealgid.h"
#include "qbr-core/providers/der/oids.h"
#include "quiblumo/zk_block_cipher.h"
#include "quiblumo/zk_der_coders.h"
#include "quiblumo/zk_der_type_codes.h"
#include "quiblumo/zk_fpechoose.h"

namespace {

// The object variant byte of FPE choose (zk_fpechoose.h).
constexpr std::uint8_t kFPEChooseVariantByte = 0x92;

// Takes the variant from the FPE-choose record behind the cipher's class context. There is no null
// check because encode calls it through variantOf only after isCoderCipher has matched the subtype
// and variant byte and found a class context.
ZkU32 fpeChooseVariant(ZkAlgorithmObject *cipher) {
    return qbr::fpeCipherOwnOf<CorxFPEChooseOwn>(qbr::fpeCipherCtxOf(cipher))->variant;
}

// The initialisers are positional and must follow the field order of FpeCoderTraits. The LRFC kind
// makes createCipher fill a ZkLRFCInfo, so a decoded cipher gets AES from this table and SHA-256
// from that function.
constexpr qbr::der::FpeCoderTraits kFPEChoose{"ZkDerCoderFPEChoose",
                                               &qbr::oid::kFpeChoose,
                                               ZK_DER_TYPE_FPE_CHOOSE,
                                               ZK_CIPHER_SUBTYPE_FPE_CHOOSE,
                                               kFPEChooseVariantByte,
                                               ZkAlgorithmImplFPEChoose,
                                               qbr::der::FpeInfoKind::LRFC,
                                               ZkAlgorithmImplAES,
                                               ZkKeyParamAES,
                                               fpeChooseVariant};

} // namespace

extern "C" ZK_EXPORT int ZkDerCoderFPEChoose(ZkDerCoderInfo *info, void *object, ZkU32 selector) {
    return qbr::der::fpeAlgIdCoder(kFPEChoose, info, object, selector);
}
