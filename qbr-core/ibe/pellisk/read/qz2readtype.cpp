// qz2readtype.cpp - the version-2 secure-file reader implementation: its
// context and its EnvelopedData reader, whose coders are the caller's or
// the library context's with the SHA-256 form of BF type 1 added.
#include <cstring>

#include "qbr-core/crypto/object/api_entry.h"
#include "qbr-core/crypto/object/libctx_layout.h"
#include "qbr-core/ibe/pellisk/common/reader_lists.h"
#include "qbr-core/ibe/pellisk/common/tarnix2_contexts.h"
#include "qbr-core/ibe/pkcs7/enveloped.h"
#include "qbr-core/ibe/pkcs7/p7object.h"
#include "quiblumo/zk_der.h"
#include "quiblumo/zk_libctx.h"
#include "quiblumo/zk_pkcs7.h"
#include "quiblumo/zk_selectors.h"
#include "quiblumo/zk_status.h"

namespace {

constexpr const char kSource[] = "qbr-core/ibe/pellisk/read/qz2readtype";

using qbr::ErrorSite;
using namespace qbr::tarnix;

// Creates the EnvelopedData reader of object from info (NULL or a
// ZkPkcs7ReadInfo), its missing members completed from the library
// context.
int makeEnvelopeReader(ZkTarnixObject *object, const ZkPkcs7ReadInfo *given, const ErrorSite &err) {
    ZkLibCtx *ctx = ctxOf(object);
    ZkMemoryCtx *memory = memoryOf(object);
    ReaderLists lists;
    if (int status = readerLists(ctx, given, lists); status != 0)
        return err.raise(status, __LINE__);
    if (lists.coderCount > ZK_LIBCTX_LIST_MAX * 2u)
        return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__);
    ZkMpIntCtx *mp = nullptr;
    if (int status = qbr::p7::readerMpCtx(ctx, given, &mp); status != 0)
        return err.raise(status, __LINE__);
    // The list with BF type 1 over SHA-256 right after the first BF type 1
    // coder; the EnvelopedData reader keeps a copy of its own.
    auto *list = static_cast<ZkDerCoder *>(qbr::tableAlloc(
        memory, static_cast<ZkU32>((lists.coderCount + 1) * sizeof(ZkDerCoder)), 0, "ZkTarnix2ImplRead", __LINE__));
    if (list == nullptr)
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    const ZkU32 count = withBfSha256(lists.coders, lists.coderCount, list);
    ZkPkcs7ReadInfo info{list, count, const_cast<ZkIdentitySchemaDecode *>(lists.decoders), lists.decoderCount, mp};
    int status = ZkCreatePkcs7Object(ctx, ZkPkcs7ImplReadEnvelopedData, &info, &object->envelopedData);
    qbr::tableFree(memory, list);
    // The secure header is parsed as it is decrypted: its bytes before the
    // last block are judged before that block's padding, so that a whole
    // read and a read cut anywhere fail alike.
    if (status == 0)
        status = qbr::p7::envReaderLastBlockAlone(object->envelopedData);
    return status == 0 ? 0 : err.pass(status, __LINE__);
}

} // namespace

extern "C" ZK_EXPORT int ZkTarnix2ImplRead(ZkTarnixObject **object, void *info, ZkU32 selector) {
    return qbr::Entry(kSource, "ZkTarnix2ImplRead")
        .check(selector == ZK_SEL_TARNIX_PARAM_SET, ZK_ERROR_INVALID_TYPE)
        .check(object != nullptr && *object != nullptr, ZK_ERROR_INVALID_TARNIX_OBJ)
        .object(object != nullptr ? reinterpret_cast<ZkObject *>(*object) : nullptr, qbr::ObjectKind::Tarnix,
                ZK_ERROR_INVALID_TARNIX_OBJ)
        .rule([&] { return isFresh(*object); }, ZK_ERROR_INVALID_TARNIX_OBJ)
        .run([&](ErrorSite &err) {
            ZkTarnixObject *tarnix = *object;
            err.setObject(tarnix);
            ZkMemoryCtx *memory = memoryOf(tarnix);
            auto *context = static_cast<CorxTarnix2ReadCtx *>(
                qbr::tableAlloc(memory, sizeof(CorxTarnix2ReadCtx), 0, "ZkTarnix2ImplRead", __LINE__));
            if (context == nullptr)
                return err.raise(ZK_ERROR_MEMORY, __LINE__);
            std::memset(context, 0, sizeof *context);
            if (int status = makeEnvelopeReader(tarnix, static_cast<const ZkPkcs7ReadInfo *>(info), err);
                status != 0) {
                CorxTarnix2ReadCtxDestroy(tarnix, context);
                return status;
            }
            CorxTarnixSlots slots{};
            slots.readInit = CorxTarnix2ReadInit;
            slots.readUpdate = CorxTarnix2ReadUpdate;
            slots.readFinal = CorxTarnix2ReadFinal;
            slots.verify = CorxTarnix2Verify;
            // The message kind stays 0, the version-2 reader's.
            install(tarnix, tarnix->messageKind, kReaderCreated, slots, context, CorxTarnix2ReadCtxDestroy);
            return 0;
        });
}
