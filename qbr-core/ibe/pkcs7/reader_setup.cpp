// reader_setup.cpp - what the PKCS #7 readers share when they are made and
// when they meet their inner content: the multiple-precision context, the
// reader record with its lists, and the nested reader of the inner content.
#include "qbr-core/ibe/pkcs7/p7object.h"

#include "qbr-core/crypto/object/libctx.h"
#include "qbr-core/crypto/object/libctx_info_keys.h"
#include "quiblumo/zk_status.h"

int qbr::p7::readerMpCtx(ZkLibCtx *ctx, const ZkPkcs7ReadInfo *given, ZkMpIntCtx **mp) {
    *mp = given != nullptr ? given->mpCtx : nullptr;
    if (*mp == nullptr) {
        *mp = static_cast<ZkMpIntCtx *>(CorxGetLibCtxInfo(ctx, qbr::infoKey(qbr::InfoKey::MpIntCtx)));
        if (*mp == nullptr)
            return ZK_ERROR_NO_MATH_LIBRARY;
    }
    if (!qbr::isKind(reinterpret_cast<ZkObject *>(*mp), qbr::ObjectKind::MpIntCtx))
        return ZK_ERROR_INVALID_MP_INT_CTX;
    return 0;
}

int qbr::p7::installReader(ZkPkcs7Object *object, const ReaderSlots &slots, ZkMpIntCtx *mp, ZkDerCoder *coders,
                           ZkU32 coderCount, ZkIdentitySchemaDecode *decoders, ZkU32 decoderCount, ZkU32 kind) {
    if (int status =
            CorxMakeReadInfoStruct(object, 0x30, slots.readInit, slots.readUpdate, slots.readFinal, slots.verify);
        status != 0)
        return status;
    if (mp != nullptr)
        if (int status = ZkAcquireObjectReference(reinterpret_cast<ZkObject *>(mp)); status != 0)
            return status;
    CorxP7ReadInfoStruct *record = object->readInfo;
    record->mpCtx = mp;
    record->coders = coders;
    record->coderCount = coderCount;
    record->decoders = decoders;
    record->decoderCount = decoderCount;
    object->state = kReaderCreated;
    object->contentKind = kind;
    return 0;
}

int qbr::p7::openNestedReader(ZkPkcs7Object *object, const std::uint8_t *oid, ZkDerCoder *coders, ZkU32 count) {
    ZkPkcs7Object *made = nullptr;
    if (int status = offerContentType(object, oid, coders, count, &made); status != 0)
        return status;
    object->nested = ZkPkcs7NestedContent{oid[8], made};
    object->ownedInner = made;
    made->parent = object;
    return 0;
}

void qbr::p7::dropNestedReader(ZkPkcs7Object *object) {
    ZkPkcs7Object *nested = object->nested.object;
    if (nested == nullptr)
        return;
    object->nested = ZkPkcs7NestedContent{};
    object->ownedInner = nullptr;
    nested->parent = nullptr;
    ZkDestroyPkcs7Object(&nested);
}
