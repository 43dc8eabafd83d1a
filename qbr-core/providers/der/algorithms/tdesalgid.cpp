// tdesalgid.cpp - the coder of DES-EDE3-CBC (RSADSI 1.2.840.113549.3.7,
// RFC 8018 appendix B.2.2) with PKCS#5 padding; its parameter is the
// 8-octet IV.
#include "qbr-core/providers/der/oids.h"
#include "qbr-core/providers/der/source/blockalgid.h"
#include "quiblumo/zk_block_cipher.h"
#include "quiblumo/zk_der_coders.h"
#include "quiblumo/zk_der_type_codes.h"

namespace {

constexpr CorxBlockCipherDescriptor kTripleDesCbcPad = {qbr::oid::kDesEde3Cbc.data(),
                                                        static_cast<ZkU32>(qbr::oid::kDesEde3Cbc.size()),
                                                        ZK_DER_TYPE_3DES_CBC_PAD,
                                                        ZK_CIPHER_SUBTYPE_TRIPLE_DES,
                                                        ZK_FEEDBACK_CBC | ZK_VARIANT_PKCS5_PADDING,
                                                        168,
                                                        ZkAlgorithmImpl3DESEDE,
                                                        ZkKeyParamTripleDES};

} // namespace

extern "C" ZK_EXPORT int ZkDerCoder3DESEDEwCBCPad(ZkDerCoderInfo *info, void *object, ZkU32 selector) {
    return qbr::der::runBlockCipherCoder("ZkDerCoder3DESEDEwCBCPad", kTripleDesCbcPad, info, object, selector);
}
