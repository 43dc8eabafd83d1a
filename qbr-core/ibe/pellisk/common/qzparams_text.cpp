// qzparams_text.cpp - the file name and content type: given to a writer
// for its content descriptor, read back from the descriptor of a file read.
#include <cstring>

#include "qbr-core/crypto/object/libctx_layout.h"
#include "qbr-core/crypto/util/secure_buffer.h"
#include "qbr-core/ibe/pellisk/common/qzparams.h"
#include "qbr-core/ibe/pellisk/common/tarnix2_contexts.h"
#include "quiblumo/zk_status.h"

namespace {

using qbr::ErrorSite;
using namespace qbr::tarnix;

// Stores the file name and content type on a writer before Init and reads them back, or finds them
// in the descriptor lines of a version-1 file that was read. A set checks the state, the format,
// an earlier value, line breaks and the joint length before it copies the text. Both values share
// one descriptor line, so each set measures itself against the other value. Version-2 objects
// branch off to functions that work on their own contexts, and a generic reader passes the call to
// its child.
constexpr const char kFileNameKey[] = "file-name=";
// The space belongs to the key, so that the value found after it starts with the type itself.
constexpr const char kContentTypeKey[] = "content-type: ";

// The version-2 objects keep these in their own headers.
bool isVersion2(const ZkTarnixObject *object) {
    return (isWriter(object) && object->messageKind == kKindV2Writer) ||
           (isReader(object) && object->messageKind == kKindV2Reader);
}

std::uint64_t contentTypeLength(const ZkTarnixObject *object) {
    // With no type set the writer will put in the default, so its 24 characters are counted;
    // sizeof includes the closing NUL, hence the - 1.
    return object->contentType != nullptr ? object->contentTypeLen : sizeof(kDefaultContentType) - 1;
}

} // namespace

extern "C" ZK_EXPORT int ZkTarnixParamFileName(ZkTarnixObject *object, void *info, ZkU32 selector) {
    return runParam("ZkTarnixParamFileName", ZkTarnixParamFileName, object, info, selector, [&](ErrorSite &err) {
        // A generic reader hands this one on before any check of its own.
        if (object->messageKind == kKindGeneric && object->implCtx != nullptr)
            return err.pass(askChild(object, ZkTarnixParamFileName, info, selector), __LINE__);
        if (int status = checkSelector(selector, Direction::Both); status != 0)
            return err.raise(status, __LINE__);
        if (isSet(selector)) {
            // The name can be given only between creation and Init. The check covers version-1 and
            // version-2 writers alike, so the version-2 function below does not repeat it.
            if (!isWriter(object) || object->state != kWriterCreated)
                return err.raise(ZK_ERROR_INVALID_TARNIX_OBJ, __LINE__, "not a writer before Init");
            if (object->messageKind == kKindV2Writer)
                return CorxTarnix2FileNameParam(object, info, true, err);
            CorxWritePelliskCtx *ctx = writerCtx(object);
            // writerCtx also succeeds for a mail writer, so the version is tested as well; without
            // that a mail would accept a name.
            if (!isVersion1(object) || ctx == nullptr)
                return err.raise(ZK_ERROR_INVALID_SET, __LINE__, "this format carries no file name");
            if (info == nullptr)
                return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__);
            // A name can be set once. A second set is refused rather than replacing the text, so a
            // pointer given out by an earlier get stays valid.
            if (ctx->fileName != nullptr)
                return err.raise(ZK_ERROR_INVALID_SET, __LINE__, "file name already set");
            std::uint64_t length = 0;
            if (!isSingleLine(static_cast<const char *>(info), &length))
                return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__, "a line break in the file name");
            // If the type is set later, ZkTarnixParamContentType repeats this check with the real
            // type length. Whichever value comes second is thus measured against the first.
            if (!descriptorLineFits(contentTypeLength(object), length))
                return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__, "file name too long");
            // The length is narrowed to ZkU32 only after the check above has bounded it by the
            // descriptor line limit.
            char *copy =
                qbr::tableCopyText(memoryOf(object), info, static_cast<ZkU32>(length), "ZkTarnixParamFileName",
                                   __LINE__);
            if (copy == nullptr)
                return err.raise(ZK_ERROR_MEMORY, __LINE__);
            ctx->fileName = copy;
            ctx->fileNameLen = static_cast<ZkU32>(length);
            return 0;
        }
        if (info == nullptr)
            return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__);
        // Version-2 objects must leave before the writer branch: writerCtx returns null for them,
        // and a name that was set would be reported as missing.
        if (isVersion2(object))
            return CorxTarnix2FileNameParam(object, info, false, err);
        if (isWriter(object)) {
            CorxWritePelliskCtx *ctx = writerCtx(object);
            if (ctx == nullptr || ctx->fileName == nullptr)
                return err.raise(ZK_ERROR_GET_INFO_UNAVAILABLE, __LINE__, "no file name set");
            *static_cast<char **>(info) = ctx->fileName;
            return 0;
        }
        CorxReadPelliskCtx *ctx = readerCtx(object);
        if (!isVersion1(object) || ctx == nullptr)
            return err.raise(ZK_ERROR_GET_INFO_UNAVAILABLE, __LINE__, "no file name here");
        // Each get parses the lines again and replaces ctx->fileName, so a pointer from an earlier
        // get ends with the next successful one. A caller that needs the name longer must copy it.
        if (int status = descriptorValue(object, ctx, kFileNameKey, &ctx->fileName, nullptr); status != 0)
            return err.raise(status, __LINE__);
        *static_cast<char **>(info) = ctx->fileName;
        return 0;
    });
}

extern "C" ZK_EXPORT int ZkTarnixParamContentType(ZkTarnixObject *object, void *info, ZkU32 selector) {
    return runParam("ZkTarnixParamContentType", ZkTarnixParamContentType, object, info, selector,
                    [&](ErrorSite &err) {
        if (int status = checkSelector(selector, Direction::Both); status != 0)
            return err.raise(status, __LINE__);
        if (isSet(selector)) {
            // A generic reader is refused here too, because its hand-over stands below the set
            // branch and serves gets alone.
            if (!isWriter(object) || object->state != kWriterCreated)
                return err.raise(ZK_ERROR_INVALID_CALL_ORDER, __LINE__, "not a writer before Init");
            if (object->messageKind == kKindV2Writer)
                return CorxTarnix2ContentTypeParam(object, info, true, err);
            if (!isVersion1(object))
                return err.raise(ZK_ERROR_INVALID_SET, __LINE__, "this format takes no content type");
            if (info == nullptr)
                return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__);
            // The type is kept on the object itself, while the file name lives in the writer
            // context. As with the name, a second set is refused.
            if (object->contentType != nullptr)
                return err.raise(ZK_ERROR_INVALID_TARNIX_OBJ, __LINE__, "content type already set");
            std::uint64_t length = 0;
            if (!isSingleLine(static_cast<const char *>(info), &length))
                return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__, "a line break in the content type");
            const CorxWritePelliskCtx *ctx = writerCtx(object);
            // There is no default name, so an unset one counts as 0. A type set first may then
            // take up to kMaxDescriptorLine - 29 bytes, and a later name has to fit into what
            // remains.
            const std::uint64_t nameLength = ctx != nullptr && ctx->fileName != nullptr ? ctx->fileNameLen : 0;
            if (!descriptorLineFits(length, nameLength))
                return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__, "content type too long");
            char *copy = qbr::tableCopyText(memoryOf(object), info, static_cast<ZkU32>(length),
                                            "ZkTarnixParamContentType", __LINE__);
            if (copy == nullptr)
                return err.raise(ZK_ERROR_MEMORY, __LINE__);
            // Pointer and length are stored together after the copy has succeeded.
            // contentTypeLength relies on the pair when a file name is set afterwards.
            object->contentType = copy;
            object->contentTypeLen = static_cast<ZkU32>(length);
            return 0;
        }
        if (object->messageKind == kKindGeneric && isReader(object))
            return err.pass(askChild(object, ZkTarnixParamContentType, info, selector), __LINE__);
        if (info == nullptr)
            return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__);
        if (isVersion2(object))
            return CorxTarnix2ContentTypeParam(object, info, false, err);
        if (!isVersion1(object))
            return err.raise(ZK_ERROR_GET_INFO_UNAVAILABLE, __LINE__, "no content type here");
        if (isWriter(object)) {
            // The default type is not reported: a writer answers only with a type that was set,
            // even though the default counts in the length check.
            if (object->contentType == nullptr)
                return err.raise(ZK_ERROR_GET_INFO_UNAVAILABLE, __LINE__, "no content type set");
            *static_cast<char **>(info) = object->contentType;
            return 0;
        }
        CorxReadPelliskCtx *ctx = readerCtx(object);
        if (ctx == nullptr)
            return err.raise(ZK_ERROR_GET_INFO_UNAVAILABLE, __LINE__);
        // The parsed type goes into the same two object fields that a writer fills by a set. Each
        // successful get replaces the copy, so an earlier pointer must not be kept.
        if (int status = descriptorValue(object, ctx, kContentTypeKey, &object->contentType, &object->contentTypeLen);
            status != 0)
            return err.raise(status, __LINE__);
        *static_cast<char **>(info) = object->contentType;
        return 0;
    });
}
