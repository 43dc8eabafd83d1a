// tarnix_v1_write.cpp - the version-1 secure-file writer: its
// implementation (a SignedData writer, the caller's or a DSA one, and an
// EnvelopedData writer that follows its recipients' identities) and its
// WriteInit (the copy encoder, both PKCS #7 writers started, the
// "version: 1" line).  Update and Final are the engine's
// (pellisk_engine.cpp).
#include <cstring>

#include "qbr-core/crypto/object/algobj.h"
#include "qbr-core/crypto/object/api_entry.h"
#include "qbr-core/crypto/object/libctx_layout.h"
#include "qbr-core/crypto/util/error_site.h"
#include "qbr-core/ibe/pellisk/write/pellisk_write.h"
#include "qbr-core/ibe/pkcs7/p7object.h"
#include "quiblumo/zk_object.h"
#include "quiblumo/zk_pkcs7.h"
#include "quiblumo/zk_selectors.h"
#include "quiblumo/zk_status.h"

namespace {

constexpr const char kSource[] = "qbr-core/ibe/pellisk/write/qzwritetype";
constexpr char kVersionLine[] = "version: 1";
constexpr ZkU32 kVersionLineLength = 10;

using qbr::ErrorSite;
using namespace qbr::tarnix;

// A SignedData writer a caller may hand to the implementation: created,
// not yet started.
bool isSignedDataWriter(const void *info) {
    const auto *p7 = static_cast<const ZkPkcs7Object *>(info);
    if (!qbr::isKind(static_cast<const ZkObject *>(info), qbr::ObjectKind::Pkcs7))
        return false;
    return (p7->state & (qbr::p7::kWriter | qbr::p7::kGroupSigned)) == (qbr::p7::kWriter | qbr::p7::kGroupSigned) &&
           p7->writeInfo != nullptr && p7->contentKind == ZK_PKCS7_SIGNED_DATA;
}

void releasePkcs7(ZkPkcs7Object *&object) { ZkDestroyPkcs7Object(&object); }

} // namespace

extern "C" ZK_EXPORT int ZkTarnixImplWrite(ZkTarnixObject **object, void *info, ZkU32 selector) {
    ZkTarnixObject *target = object != nullptr ? *object : nullptr;
    return qbr::Entry(kSource, "ZkTarnixImplWrite")
        .notNull(object, target)
        .recordAgainst(target, qbr::ObjectKind::Tarnix)
        .check(selector == ZK_SEL_TARNIX_PARAM_SET, ZK_ERROR_INVALID_TYPE)
        .rule([&] { return isTarnix(target) && isFresh(target); }, ZK_ERROR_INVALID_TARNIX_OBJ)
        .rule([&] { return info == nullptr || isSignedDataWriter(info); }, ZK_ERROR_INVALID_ASSOCIATED_INFO)
        .run([&](ErrorSite &err) {
            ZkMemoryCtx *memory = memoryOf(target);
            CorxWritePelliskCtx *context = CorxNewWritePelliskCtx(target);
            if (context == nullptr)
                return err.raise(ZK_ERROR_MEMORY, __LINE__);
            ZkPkcs7Object *signedWriter = nullptr;
            ZkPkcs7Object *envelopeWriter = nullptr;
            auto fail = [&](int status, std::uint32_t line) {
                releasePkcs7(signedWriter);
                releasePkcs7(envelopeWriter);
                CorxWritePelliskCtxDestroy(target, context);
                return err.pass(status, line);
            };
            if (int status = CorxMakePelliskWriters(target, info, &signedWriter, &envelopeWriter); status != 0)
                return fail(status, __LINE__);
            // Room for the newline that WriteInit adds.
            ZkItem &version = context->prefix[0];
            version.data = static_cast<unsigned char *>(
                qbr::tableAlloc(memory, kVersionLineLength + 2, 0, "ZkTarnixImplWrite", __LINE__));
            if (version.data == nullptr)
                return fail(err.raise(ZK_ERROR_MEMORY, __LINE__), __LINE__);
            std::memcpy(version.data, kVersionLine, kVersionLineLength);
            version.len = kVersionLineLength;

            CorxInstallPelliskWriter(target, signedWriter, envelopeWriter, kKindV1, CorxTarnixWriteInit, CorxCopyGetEncodeDecodeSize, context);
            return 0;
        });
}

int CorxTarnixWriteInit(ZkTarnixObject *object, ZkPolicyCtx *policy, ZkStorageCtx *storage,
                        ZkTransportCtx *transport, ZkRandomObject *random) {
    const ErrorSite err(nullptr, object, kSource, "CorxTarnixWriteInit");
    // Once: a second call would add the newline to the version line again.
    if (object->state != kWriterCreated)
        return err.raise(ZK_ERROR_INVALID_CALL_ORDER, __LINE__, "a writer is started once");
    auto *context = static_cast<CorxWritePelliskCtx *>(object->implCtx);
    ZkMemoryCtx *memory = memoryOf(object);
    ZkDestroyAlgorithmObject(&object->coder);
    if (int status = CreateEncodeDecodeCopyObject(ctxOf(object), ZkAlgorithmImplCopy, nullptr, &object->coder);
        status != 0)
        return err.pass(status, __LINE__);
    if (int status = CorxStartPelliskWriters(object, policy, storage, transport, random); status != 0)
        return err.pass(status, __LINE__);
    ZkItem &version = context->prefix[0];
    if (version.len != 0)
        if (int status = AppendToZkItem(memory, context->newline.data, context->newline.len, nullptr, 0, &version);
            status != 0)
            return err.raise(status, __LINE__);
    std::uint64_t prefix = 0, suffix = 0;
    for (const ZkItem &line : context->prefix)
        if (line.len != 0)
            prefix += std::uint64_t(line.len) + context->newline.len;
    for (const ZkItem &line : context->suffix)
        if (line.len != 0)
            suffix += std::uint64_t(line.len) + context->newline.len;
    if (prefix > UINT32_MAX || suffix > UINT32_MAX)
        return err.raise(ZK_ERROR_INVALID_INPUT_LENGTH, __LINE__);
    context->prefixLen = static_cast<ZkU32>(prefix);
    context->suffixLen = static_cast<ZkU32>(suffix);
    object->state = kWriterInit;
    return 0;
}
