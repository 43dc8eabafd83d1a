// pellisk_write_mail.cpp - the secure-mail writer: its implementation (a
// SignedData writer, the caller's or a DSA one, an EnvelopedData writer, the
// four armour lines) and its WriteInit (the Base64 encoder with the mail's
// newline, both PKCS #7 writers started, the content type, the policy's
// message header).  Update and Final are the engine's (pellisk_engine.cpp).
//
// The mail is text that can travel in an e-mail body:
//   -----BEGIN CORVANE MESSAGE BLOCK V1-----
//   [the client policy's message header]
//   -----BEGIN CORVANE SECURE BLOCK V1-----
//   the EnvelopedData in Base64 (RFC 4648 section 4), lines of 64
//   characters, the last one shorter, every one ended by the newline
//   -----END CORVANE SECURE BLOCK V1-----
//   -----END CORVANE MESSAGE BLOCK V1-----
#include <cstring>

#include "qbr-core/crypto/object/algobj.h"
#include "qbr-core/crypto/object/api_entry.h"
#include "qbr-core/crypto/object/libctx_layout.h"
#include "qbr-core/crypto/util/error_site.h"
#include "qbr-core/ibe/api/policyctx.h"
#include "qbr-core/ibe/pellisk/common/pellisk_params.h"
#include "qbr-core/ibe/pellisk/read/pellisk_read_armour.h"
#include "qbr-core/ibe/pellisk/write/pellisk_write.h"
#include "qbr-core/ibe/pellisk/write/pellisk_write_mail.h"
#include "qbr-core/ibe/pkcs7/p7object.h"
#include "quiblumo/zk_algorithms.h"
#include "quiblumo/zk_object.h"
#include "quiblumo/zk_pkcs7.h"
#include "quiblumo/zk_policy.h"
#include "quiblumo/zk_selectors.h"
#include "quiblumo/zk_status.h"

namespace {

constexpr const char kSource[] = "qbr-core/ibe/pellisk/write/jqwrite";
constexpr const char kTypeSource[] = "qbr-core/ibe/pellisk/write/jqwritetype";
constexpr char kDefaultContentType[] = "text/plain";
constexpr ZkU32 kBase64LineLength = 64;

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

int setLine(ZkMemoryCtx *memory, const char *text, ZkItem &line) {
    return AppendToZkItem(memory, text, static_cast<ZkU32>(std::strlen(text)), nullptr, 0, &line);
}

// The client policy's message header, copied into line; nothing when there
// is no policy, or the policy has no header.
int takePolicyHeader(ZkMemoryCtx *memory, ZkPolicyCtx *policy, ZkItem &line, const ErrorSite &err) {
    if (policy == nullptr)
        return 0;
    ZkU32 which = ZK_POLICY_INFO_HEADER_OR_FOOTER;
    void *answer = nullptr;
    const int status = CorxPolicyGetInfoAlloc(policy, ZK_POLICY_INFO_HEADER_OR_FOOTER, &which, &answer);
    // A context without a policy installed, or a policy that does not
    // answer this question, has no header either.
    if (status == ZK_ERROR_UNKNOWN_POLICY || status == ZK_ERROR_POLICY_NOT_SUPPORTED)
        return 0;
    if (status != 0)
        return err.pass(status, __LINE__);
    int result = 0;
    if (answer != nullptr) {
        const ZkItem &text = static_cast<const ZkPolicyTextAnswer *>(answer)->text;
        if (text.len != 0 && text.data != nullptr)
            result = AppendToZkItem(memory, text.data, text.len, nullptr, 0, &line);
    }
    CorxPolicyGetInfoFree(policy, answer);
    return result != 0 ? err.raise(result, __LINE__) : 0;
}

} // namespace

int ZkPelliskImplWrite(ZkTarnixObject **object, void *info, ZkU32 selector) {
    ZkTarnixObject *target = object != nullptr ? *object : nullptr;
    return qbr::Entry(kTypeSource, "ZkPelliskImplWrite")
        .notNull(object, target)
        .recordAgainst(target, qbr::ObjectKind::Tarnix)
        .check(selector == ZK_SEL_PELLISK_PARAM_SET, ZK_ERROR_INVALID_TYPE)
        .rule([&] { return isTarnix(target) && isFresh(target); }, ZK_ERROR_INVALID_PELLISK_OBJ)
        .rule([&] { return info == nullptr || isSignedDataWriter(info); }, ZK_ERROR_INVALID_ASSOCIATED_INFO)
        .run([&](ErrorSite &err) {
            ZkMemoryCtx *memory = memoryOf(target);
            CorxWritePelliskCtx *context = CorxNewWritePelliskCtx(target);
            if (context == nullptr)
                return err.raise(ZK_ERROR_MEMORY, __LINE__);
            ZkPkcs7Object *signedWriter = nullptr;
            ZkPkcs7Object *envelopeWriter = nullptr;
            auto fail = [&](int status, std::uint32_t line) {
                ZkDestroyPkcs7Object(&signedWriter);
                ZkDestroyPkcs7Object(&envelopeWriter);
                CorxWritePelliskCtxDestroy(target, context);
                return err.pass(status, line);
            };
            if (int status = CorxMakePelliskWriters(target, info, &signedWriter, &envelopeWriter); status != 0)
                return fail(status, __LINE__);
            for (auto [text, line] : {std::pair<const char *, ZkItem *>{qbr::pellisk::kMailArmourBegin, &context->prefix[0]},
                                      std::pair<const char *, ZkItem *>{qbr::pellisk::kMailSecureBegin, &context->prefix[2]},
                                      std::pair<const char *, ZkItem *>{qbr::pellisk::kMailSecureEnd, &context->suffix[0]},
                                      std::pair<const char *, ZkItem *>{qbr::pellisk::kMailArmourEnd, &context->suffix[1]}}) {
                if (int status = setLine(memory, text, *line); status != 0)
                    return fail(err.raise(status, __LINE__), __LINE__);
            }
            CorxInstallPelliskWriter(target, signedWriter, envelopeWriter, kKindMail, CorxPelliskWriteInit, CorxBase64GetEncodeDecodeSize, context);
            return 0;
        });
}

int CorxPelliskWriteInit(ZkTarnixObject *object, ZkPolicyCtx *policy, ZkStorageCtx *storage,
                         ZkTransportCtx *transport, ZkRandomObject *random) {
    const ErrorSite err(nullptr, object, kSource, "CorxPelliskWriteInit");
    // Once: a started writer keeps its lines and lengths.
    if (object->state != kWriterCreated)
        return err.raise(ZK_ERROR_INVALID_CALL_ORDER, __LINE__, "a writer is started once");
    auto *context = static_cast<CorxWritePelliskCtx *>(object->implCtx);
    ZkMemoryCtx *memory = memoryOf(object);

    ZkDestroyAlgorithmObject(&object->coder);
    ZkBase64Info base64{kBase64LineLength, context->newline.len == 1 ? kNewlineLF : kNewlineCRLF, 1};
    if (int status = ZkCreateAlgorithmObject(ctxOf(object), ZkAlgorithmImplBase64, &base64, &object->coder);
        status != 0)
        return err.pass(status, __LINE__);
    if (int status = CorxStartPelliskWriters(object, policy, storage, transport, random); status != 0)
        return err.pass(status, __LINE__);

    if (object->contentType == nullptr) {
        const auto length = static_cast<ZkU32>(sizeof kDefaultContentType - 1);
        object->contentType = qbr::tableCopyText(memory, kDefaultContentType, length, "CorxPelliskWriteInit", __LINE__);
        if (object->contentType == nullptr)
            return err.raise(ZK_ERROR_MEMORY, __LINE__);
        object->contentTypeLen = length;
    }

    // The header line is asked afresh: a failed Init leaves none behind.
    qbr::tableFree(memory, context->prefix[1].data);
    context->prefix[1] = ZkItem{};
    if (int status = takePolicyHeader(memory, policy, context->prefix[1], err); status != 0)
        return status;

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
