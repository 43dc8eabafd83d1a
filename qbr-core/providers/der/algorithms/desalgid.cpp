// desalgid.cpp - the coder of DES-CBC (OIW 1.3.14.3.2.7, RFC 8018 appendix
// B.2.1) with PKCS#5 padding; its parameter is the 8-octet IV.
#include "qbr-core/providers/der/oids.h"
#include "qbr-core/providers/der/source/blockalgid.h"
#include "quiblumo/zk_block_cipher.h"
#include "quiblumo/zk_der_coders.h"
#include "quiblumo/zk_der_type_codes.h"

namespace {

constexpr CorxBlockCipherDescriptor kDesCbcPad = {qbr::oid::kDesCbc.data(),
                                                  static_cast<ZkU32>(qbr::oid::kDesCbc.size()),
                                                  ZK_DER_TYPE_DES_CBC_PAD,
                                                  ZK_CIPHER_SUBTYPE_DES,
                                                  ZK_FEEDBACK_CBC | ZK_VARIANT_PKCS5_PADDING,
                                                  56,
                                                  ZkAlgorithmImplDES,
                                                  ZkKeyParamDES};

} // namespace

extern "C" ZK_EXPORT int ZkDerCoderDESwCBCPad(ZkDerCoderInfo *info, void *object, ZkU32 selector) {
    return qbr::der::runBlockCipherCoder("ZkDerCoderDESwCBCPad", kDesCbcPad, info, object, selector);
}
