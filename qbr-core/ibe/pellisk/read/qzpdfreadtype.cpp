// qzpdfreadtype.cpp - the PDF reader's implementation: an MD5 object for
// the checksum, an inner generic reader over the version-1 and version-2
// readers, and the PDF read slots.
#include <openssl/crypto.h>

#include <cstring>

#include "qbr-core/crypto/object/api_entry.h"
#include "qbr-core/crypto/object/libctx_layout.h"
#include "qbr-core/ibe/pellisk/common/qzpdfbuffer.h"
#include "qbr-core/ibe/pellisk/read/qzpdfread.h"
#include "quiblumo/zk_algorithms.h"
#include "quiblumo/zk_selectors.h"
#include "quiblumo/zk_status.h"

namespace {

constexpr const char kSource[] = "qbr-core/ibe/pellisk/read/qzpdfreadtype";

using qbr::ErrorSite;
using namespace qbr::tarnix;

} // namespace

void CorxReadTarnixPDFCtxDestroy(ZkTarnixObject *object, void *block) {
    if (object == nullptr || block == nullptr)
        return;
    ZkMemoryCtx *memory = memoryOf(object);
    auto *c = static_cast<CorxTarnixPDFReadCtx *>(block);
    ZkDestroyTarnixObject(&c->inner);
    ZkDestroyAlgorithmObject(&c->checksum);
    qbr::pdf::bytesFree(memory, &c->line);
    qbr::pdf::bytesFree(memory, &c->pending);
    OPENSSL_cleanse(c, sizeof *c);
    qbr::tableFree(memory, c);
}

extern "C" ZK_EXPORT int ZkTarnixImplReadPDF(ZkTarnixObject **object, void *info, ZkU32 selector) {
    ZkTarnixObject *target = object != nullptr ? *object : nullptr;
    return qbr::Entry(kSource, "ZkTarnixImplReadPDF")
        .notNull(object, target)
        .recordAgainst(target, qbr::ObjectKind::Tarnix)
        .check(selector == ZK_SEL_TARNIX_PARAM_SET, ZK_ERROR_INVALID_TYPE)
        .rule([&] { return isTarnix(target) && isFresh(target); }, ZK_ERROR_INVALID_TARNIX_OBJ)
        .run([&](ErrorSite &err) {
            ZkMemoryCtx *memory = memoryOf(target);
            auto *c = static_cast<CorxTarnixPDFReadCtx *>(
                qbr::tableAlloc(memory, sizeof(CorxTarnixPDFReadCtx), 0, "ZkTarnixImplReadPDF", __LINE__));
            if (c == nullptr)
                return err.raise(ZK_ERROR_MEMORY, __LINE__);
            std::memset(c, 0, sizeof *c);
            if (int status = ZkCreateAlgorithmObject(ctxOf(target), ZkAlgorithmImplMD5, nullptr, &c->checksum);
                status != 0) {
                CorxReadTarnixPDFCtxDestroy(target, c);
                return err.pass(status, __LINE__);
            }
            if (int status = ZkCreateTarnixObject(ctxOf(target), ZkTarnixImplReadPDFEmbedded, info, &c->inner);
                status != 0) {
                CorxReadTarnixPDFCtxDestroy(target, c);
                return err.pass(status, __LINE__);
            }
            c->readerState = kPdfMade;
            CorxTarnixSlots slots{};
            slots.readInit = CorxTarnixPDFReadInit;
            slots.readUpdate = CorxTarnixPDFReadUpdate;
            slots.readFinal = CorxTarnixPDFReadFinal;
            slots.verify = CorxTarnixPDFVerify;
            slots.encodeSize = CorxCopyGetEncodeDecodeSize;
            install(target, kKindPdf, kReaderCreated, slots, c, CorxReadTarnixPDFCtxDestroy);
            return 0;
        });
}
