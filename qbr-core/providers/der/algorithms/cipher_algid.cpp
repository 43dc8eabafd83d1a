// cipher_algid.cpp - what the parameter-built cipher coders share.
#include "qbr-core/providers/der/algorithms/cipher_algid.h"

#include <cstring>

#include "qbr-core/crypto/object/algobj.h"
#include "qbr-core/crypto/object/object.h"
#include "qbr-core/crypto/object/object_header.h"
#include "qbr-core/providers/der/source/asn1types.h"
#include "qbr-core/providers/opensslthread/openssl_binding.h"

namespace qbr::der {

bool sameCipherOid(ZkLibCtx *ctx, const std::uint8_t *oid, ZkU32 oidLen, const CipherOid &expected) {
    if (oid == nullptr || oidLen != expected.size())
        return false;
    if (qbr::isLibCtx(ctx))
        return ctx->memory->Memcmp(oid, expected.data(), expected.size(), ctx->memory) == 0;
    return std::memcmp(oid, expected.data(), expected.size()) == 0;
}

int startCipherDecode(ErrorSite &err, const ZkDerDecodeForm &form, void *object, const CipherOid &expected,
                      CipherDecodeStart *start) {
    if (object == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    // The kind decides what the object argument is: for any kind but an
    // AlgorithmIdentifier it is a key or parameter object, not a slot.
    if (form.kind != ZK_DER_DECODE_ALGORITHM_ID) {
        if (qbr::isObject(static_cast<ZkObject *>(object)))
            err.setObject(object);
        return err.raise(ZK_ERROR_UNKNOWN_BER, __LINE__);
    }
    auto **slot = static_cast<ZkAlgorithmObject **>(object);
    if (*slot == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    if (!qbr::isAlgorithmObject(*slot))
        return err.raise(ZK_ERROR_INVALID_ALG_OBJ, __LINE__);
    ZkLibCtx *ctx = qbr::header(*slot)->libCtx;
    err.setContext(ctx);
    const auto *decoded = static_cast<const Asn1AlgorithmId *>(form.decoded);
    if (decoded == nullptr || decoded->oid == nullptr ||
        !sameCipherOid(ctx, decoded->oid->data, decoded->oid->length, expected))
        return err.raise(ZK_ERROR_UNKNOWN_BER, __LINE__);
    start->slot = slot;
    start->ctx = ctx;
    // Absent parameters read as none, as an empty input does.
    start->params = decoded->params != nullptr ? decoded->params->data : nullptr;
    start->paramsLength = start->params != nullptr ? decoded->params->length : 0;
    return 0;
}

int installCipher(const ErrorSite &err, ZkAlgorithmObject **slot, OwnedAlgorithm &fresh) {
    const int special = CorxLoadSpecial(fresh.get(), CorxSpecialOpenSSLSetup, CorxSpecialOpenSSLCleanup, nullptr);
    if (special != 0 && special != ZK_ERROR_SPECIAL_SETUP_NOT_NEEDED)
        return err.pass(special, __LINE__);
    // Only the slot is valid from here on.
    ZkDestroyAlgorithmObject(slot);
    *slot = fresh.release();
    return 0;
}

} // namespace qbr::der
