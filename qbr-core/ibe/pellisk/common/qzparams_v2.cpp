// qzparams_v2.cpp - the version-2 header parameters (character set, data
// identifiers, time stamp, user attributes).  A version-1 file and a mail
// carry no such header and refuse them; the version-2 objects keep them in
// header trees of their own.
#include <cstring>

#include "qbr-core/crypto/object/libctx_layout.h"
#include "qbr-core/crypto/util/calendar.h"
#include "qbr-core/crypto/util/time_values.h"
#include "qbr-core/ibe/pellisk/common/qzparams.h"
#include "qbr-core/ibe/pellisk/common/tarnix2_contexts.h"
#include "quiblumo/zk_datanode.h"
#include "quiblumo/zk_status.h"
#include "quiblumo/zk_time.h"

namespace {

using qbr::ErrorSite;
using namespace qbr::tarnix;

// Gives access to the header values of version-2 files through one shared gate. Each exported
// function calls headerParam with its direction, the kind of info it takes and a body; the gate
// passes generic readers on, refuses other formats and wrong states, and then runs the body. The
// bodies store values in the writer context or its header trees before Init, and answer gets with
// pointers into the reader's parsed headers. The file name and content type functions at the end
// are called from elsewhere and make their own context checks.
enum class Info { Any, Attribute };

// What a version-2 header parameter does once the common rules have let
// it through: on a version-2 writer before Init (set) or on a version-2
// reader (get).
using HeaderBody = int (*)(const ErrorSite &err, ZkTarnixObject *object, void *info, bool set);

// The rules every version-2 header parameter follows.  passFirst: a generic
// reader hands the call to its child before any check of its own.
int headerParam(const char *name, ZkTarnixParam self, ZkTarnixObject *object, void *info, ZkU32 selector,
                Direction direction, Info infoKind, bool passFirst, HeaderBody body) {
    return runParam(name, self, object, info, selector, [&](ErrorSite &err) {
        // Without a context there is no child to ask, so such a generic object falls through to
        // the ordinary checks.
        if (passFirst && object->messageKind == kKindGeneric && object->implCtx != nullptr)
            return err.pass(askChild(object, self, info, selector), __LINE__);
        if (int status = checkSelector(selector, direction); status != 0)
            return err.raise(status, __LINE__);
        const bool set = isSet(selector);
        // Only a get is handed on at this point. A set on a generic reader goes on to the state
        // check and ends there as a wrong call order.
        if (!set && object->messageKind == kKindGeneric && isReader(object))
            return err.pass(askChild(object, self, info, selector), __LINE__);
        if (isVersion1(object))
            return err.raise(set ? ZK_ERROR_INVALID_SET : ZK_ERROR_INVALID_GET, __LINE__, "a version-1 object");
        // A refused set has the same status as for a version-1 file, but a get reports unavailable
        // information instead of an invalid get. Callers can tell the two cases apart.
        if (object->messageKind == kKindMail && (isWriter(object) || isReader(object)))
            return err.raise(set ? ZK_ERROR_INVALID_SET : ZK_ERROR_GET_INFO_UNAVAILABLE, __LINE__, "a mail");
        if (set && object->state != kWriterCreated)
            return err.raise(ZK_ERROR_INVALID_CALL_ORDER, __LINE__, "not a writer before Init");
        if (!set && !isReader(object) && !isWriter(object))
            return err.raise(ZK_ERROR_GET_INFO_UNAVAILABLE, __LINE__, "nothing read or written");
        // The null test comes first because the next two conditions read through info. An
        // attribute needs its name in both directions, but its value only on a set; on a get the
        // value is the output field.
        if (info == nullptr ||
            (infoKind == Info::Attribute && static_cast<const ZkTarnixAttribute *>(info)->name == nullptr) ||
            (infoKind == Info::Attribute && set && static_cast<const ZkTarnixAttribute *>(info)->value == nullptr))
            return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__);
        if (set && CorxTarnix2WriterCtx(object) == nullptr)
            return err.raise(ZK_ERROR_INVALID_SET, __LINE__, "not a version-2 writer");
        // The data identifier is the one parameter a version-2 writer also answers on a get, so it
        // has to leave before the reader test below refuses writers.
        if (!set && self == ZkTarnixParamDataID && CorxTarnix2WriterCtx(object) != nullptr)
            return body(err, object, info, set);
        if (!set && CorxTarnix2ReaderCtx(object) == nullptr) {
            // Asked of a version-2 writer these would read a writer's
            // context as a reader's: refused.
            if (CorxTarnix2WriterCtx(object) != nullptr)
                return err.raise(ZK_ERROR_INVALID_GET, __LINE__, "asked of a version-2 writer");
            return err.raise(ZK_ERROR_GET_INFO_UNAVAILABLE, __LINE__, "not a version-2 reader");
        }
        // The bodies rely on what was checked so far: a set finds a writer context and a get a
        // reader context, so they use the pointers without a null test. A body called by another
        // route would need these checks first.
        return body(err, object, info, set);
    });
}

// A new copy of a header value for a writer context: values that could end
// a header are refused.
int copyValue(const ErrorSite &err, ZkTarnixObject *object, const char *text, char **copy) {
    if (!qbr::tarnix2::isHeaderValue(text))
        return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__, "a line break or control character");
    const std::size_t length = std::strlen(text);
    // The limit is applied to the full size_t length, before the cast to ZkU32 below could shorten
    // it. A value of exactly kMaxHeader bytes is still accepted.
    if (length > qbr::tarnix2::kMaxHeader)
        return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__, "a value above 1 MiB");
    // *copy is written only after success, so a refused value or a memory failure leaves the
    // caller's field as it was.
    char *made = qbr::tableCopyText(memoryOf(object), text, static_cast<ZkU32>(length), "copyValue", __LINE__);
    if (made == nullptr)
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    *copy = made;
    return 0;
}

// A string of a parsed header, answered by pointer; 15 when absent.
int answerText(const ErrorSite &err, const CorxTarnix2HeaderInfo &header, char *const CorxTarnix2HeaderInfo::*field,
               void *info) {
    // The member pointer picks the string, so one function serves four different fields. A null
    // tree means that the header has not been parsed, and the field is then not looked at. The
    // answer points into the header information and is not a copy.
    if (header.tree == nullptr || header.*field == nullptr)
        return err.raise(ZK_ERROR_GET_INFO_UNAVAILABLE, __LINE__);
    *static_cast<char **>(info) = header.*field;
    return 0;
}

int characterSet(const ErrorSite &err, ZkTarnixObject *object, void *info, bool set) {
    if (set) {
        CorxTarnix2WriteCtx *ctx = CorxTarnix2WriterCtx(object);
        // The character set can be given once; the copy goes straight into the context field,
        // which stays null if copyValue fails.
        if (ctx->characterSet != nullptr)
            return err.raise(ZK_ERROR_INVALID_TARNIX_OBJ, __LINE__, "character set already set");
        return copyValue(err, object, static_cast<const char *>(info), &ctx->characterSet);
    }
    // The value comes from the inner header, so it is available only once that header has been
    // parsed, even if the outer one is already there.
    return answerText(err, CorxTarnix2ReaderCtx(object)->inner, &CorxTarnix2HeaderInfo::characterSet, info);
}

int dataId(const ErrorSite &err, ZkTarnixObject *object, void *info, bool set) {
    if (set) {
        CorxTarnix2WriteCtx *ctx = CorxTarnix2WriterCtx(object);
        // Unlike the character set, the identifier may be set again before Init. The new text is
        // first copied into a local pointer, so a refused value leaves the old identifier in
        // place.
        char *made = nullptr;
        if (int status = copyValue(err, object, static_cast<const char *>(info), &made); status != 0)
            return status;
        qbr::tableFree(memoryOf(object), ctx->dataId);
        ctx->dataId = made;
        return 0;
    }
    // This test must come before the reader access below, because headerParam lets a writer's get
    // through for this parameter and the reader context would then be null.
    if (CorxTarnix2WriteCtx *ctx = CorxTarnix2WriterCtx(object); ctx != nullptr) {
        // A writer's identifier is in its secure header from Init on.
        if (object->state == kWriterCreated || ctx->dataId == nullptr)
            return err.raise(ZK_ERROR_INVALID_CALL_ORDER, __LINE__, "the header is made at Init");
        *static_cast<char **>(info) = ctx->dataId;
        return 0;
    }
    return answerText(err, CorxTarnix2ReaderCtx(object)->inner, &CorxTarnix2HeaderInfo::dataId, info);
}

// Same field as in dataId, but read from the outer header. The last argument is ignored since the
// parameter is get-only and the gate has already refused a set.
int insecureDataId(const ErrorSite &err, ZkTarnixObject *object, void *info, bool) {
    return answerText(err, CorxTarnix2ReaderCtx(object)->outer, &CorxTarnix2HeaderInfo::dataId, info);
}

bool isEmptyTime(const ZkTime &t) {
    // Six zero fields mark a time that was not set. A time with year 0 but month 1 and day 1 is
    // not empty and can pass.
    return t.year == 0 && t.month == 0 && t.day == 0 && t.hour == 0 && t.minute == 0 && t.second == 0;
}

int timestamp(const ErrorSite &err, ZkTarnixObject *object, void *info, bool set) {
    if (set) {
        const ZkTime given = *static_cast<const ZkTime *>(info);
        // The header holds it as GeneralizedTime: a valid time of the years
        // 0-9999 (the empty time would mean "not set").
        char text[qbr::kGeneralizedTimeLength + 1] = {};
        // The converted text is thrown away; the conversion is run to see whether it yields the
        // full expected length. The empty time is refused because a later get could not tell it
        // from a missing one.
        if (isEmptyTime(given) || !qbr::calendar::fieldsValid(given) ||
            CorxConvertZkTimeToGen(&given, text) != qbr::kGeneralizedTimeLength)
            return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__, "not a valid time");
        // The structure is copied, so the caller's record may go away after the call. A second set
        // before Init overwrites the first.
        CorxTarnix2WriterCtx(object)->messageTime = given;
        return 0;
    }
    // This has to be a reference: the get returns the address of the time stamp, which would
    // dangle if the header information were copied into a local variable.
    CorxTarnix2HeaderInfo &inner = CorxTarnix2ReaderCtx(object)->inner;
    if (inner.tree == nullptr || isEmptyTime(inner.timestamp))
        return err.raise(ZK_ERROR_GET_INFO_UNAVAILABLE, __LINE__);
    *static_cast<ZkTime **>(info) = &inner.timestamp;
    return 0;
}

// The attributes: the element named by the attribute name under
// "UserAttributes" of the insecure header, or under the root of the secure
// one.
int attribute(const ErrorSite &err, ZkTarnixObject *object, void *info, bool set, bool secure) {
    // The record works both ways: name is always input, while value is input on a set and output
    // on a get.
    auto *record = static_cast<ZkTarnixAttribute *>(info);
    // The secure flag is passed along because the name test depends on which of the two headers is
    // meant. It runs before either tree is touched.
    if (!qbr::tarnix2::isAttributeName(record->name, secure))
        return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__, "not an attribute name");
    if (set) {
        CorxTarnix2WriteCtx *ctx = CorxTarnix2WriterCtx(object);
        // The value is checked before the tree is walked, so a refused value changes nothing in
        // the header.
        if (!qbr::tarnix2::isHeaderValue(record->value))
            return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__, "a line break or control character");
        ZkDataNodeObject *under = secure ? ctx->secureTree : ctx->insecureTree;
        // An insecure attribute needs one more level: under moves from the root to the
        // "UserAttributes" element. A secure one is placed directly below the root, and from here
        // on both take the same path.
        if (!secure)
            if (int status = ZkDataNodeResolveChild(under, qbr::tarnix2::kUserAttributes, 1, &under); status != 0)
                return err.pass(status, __LINE__);
        ZkDataNodeObject *node = nullptr;
        if (int status = ZkDataNodeResolveChild(under, record->name, 1, &node); status != 0)
            return err.pass(status, __LINE__);
        return err.pass(ZkDataNodeSetStringValue(node, record->value), __LINE__);
    }
    CorxTarnix2ReadCtx *ctx = CorxTarnix2ReaderCtx(object);
    // The two trees are filled separately, so an insecure attribute may be readable while the
    // secure header is still missing.
    ZkDataNodeObject *under = secure ? ctx->inner.tree : ctx->outer.tree;
    if (under == nullptr)
        return err.raise(ZK_ERROR_GET_INFO_UNAVAILABLE, __LINE__, "header not read yet");
    ZkU32 count = 0;
    ZkDataNodeObject *node = nullptr;
    // For the insecure header this moves under down to "UserAttributes" and reports a missing
    // element as a missing attribute. Secure attributes skip it, so the test that follows looks
    // below the right element in both cases.
    if (!secure && (ZkDataNodeGetChildCount(under, &count) != 0 || count == 0 ||
                    ZkDataNodeLookupChild(under, qbr::tarnix2::kUserAttributes, &under) != 0))
        return err.raise(ZK_ERROR_GET_INFO_UNAVAILABLE, __LINE__, "no such attribute");
    // The child count is asked first, so an element without children is answered as "no such
    // attribute" without a search by name.
    if (ZkDataNodeGetChildCount(under, &count) != 0 || count == 0 ||
        ZkDataNodeResolveChild(under, record->name, 0, &node) != 0)
        return err.raise(ZK_ERROR_GET_INFO_UNAVAILABLE, __LINE__, "no such attribute");
    const char *text = nullptr;
    if (int status = ZkDataNodeGetStringValue(node, &text); status != 0)
        return err.pass(status, __LINE__);
    // The caller gets the pointer the node returned and no copy is made here. On a failure above,
    // record->value keeps what the caller had in it.
    record->value = text;
    return 0;
}

// HeaderBody is a plain function pointer and cannot carry the secure flag, so this function and
// the next each fix it to one value.
int insecureAttribute(const ErrorSite &err, ZkTarnixObject *object, void *info, bool set) {
    return attribute(err, object, info, set, false);
}

int secureAttribute(const ErrorSite &err, ZkTarnixObject *object, void *info, bool set) {
    return attribute(err, object, info, set, true);
}

} // namespace

extern "C" ZK_EXPORT int ZkTarnixParamCharacterSet(ZkTarnixObject *object, void *info, ZkU32 selector) {
    return headerParam("ZkTarnixParamCharacterSet", ZkTarnixParamCharacterSet, object, info, selector,
                       Direction::Both, Info::Any, false, characterSet);
}

// This is the one header parameter that passes true for passFirst: a generic reader with a context
// forwards it before the selector is checked.
extern "C" ZK_EXPORT int ZkTarnixParamDataID(ZkTarnixObject *object, void *info, ZkU32 selector) {
    return headerParam("ZkTarnixParamDataID", ZkTarnixParamDataID, object, info, selector, Direction::Both, Info::Any,
                       true, dataId);
}

extern "C" ZK_EXPORT int ZkTarnixParamInsecureDataID(ZkTarnixObject *object, void *info, ZkU32 selector) {
    return headerParam("ZkTarnixParamInsecureDataID", ZkTarnixParamInsecureDataID, object, info, selector,
                       Direction::GetOnly, Info::Any, false, insecureDataId);
}

extern "C" ZK_EXPORT int ZkTarnixParamTimestamp(ZkTarnixObject *object, void *info, ZkU32 selector) {
    return headerParam("ZkTarnixParamTimestamp", ZkTarnixParamTimestamp, object, info, selector, Direction::Both,
                       Info::Any, false, timestamp);
}

// Info::Attribute makes the gate look inside the record for a name and value; the other header
// parameters need info only to be non-null.
extern "C" ZK_EXPORT int ZkTarnixParamInsecureAttribute(ZkTarnixObject *object, void *info, ZkU32 selector) {
    return headerParam("ZkTarnixParamInsecureAttribute", ZkTarnixParamInsecureAttribute, object, info, selector,
                       Direction::Both, Info::Attribute, false, insecureAttribute);
}

extern "C" ZK_EXPORT int ZkTarnixParamSecureAttribute(ZkTarnixObject *object, void *info, ZkU32 selector) {
    return headerParam("ZkTarnixParamSecureAttribute", ZkTarnixParamSecureAttribute, object, info, selector,
                       Direction::Both, Info::Attribute, false, secureAttribute);
}

// The callers have already checked the selector and, for a set, that the writer is before Init.
// Null info and the context are tested here because this path does not go through headerParam.
int CorxTarnix2FileNameParam(ZkTarnixObject *object, void *info, bool set, const ErrorSite &err) {
    if (info == nullptr)
        return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__);
    if (set) {
        CorxTarnix2WriteCtx *ctx = CorxTarnix2WriterCtx(object);
        if (ctx == nullptr)
            return err.raise(ZK_ERROR_INVALID_TARNIX_OBJ, __LINE__);
        // A file name can be set once. The status differs from the one for a repeated content
        // type, so callers cannot treat the two cases alike by code.
        if (ctx->fileName != nullptr)
            return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__, "file name already set");
        return copyValue(err, object, static_cast<const char *>(info), &ctx->fileName);
    }
    // A writer is asked first and answers with the text it was given, at any state. A reader
    // answers from its parsed inner header instead.
    if (CorxTarnix2WriteCtx *ctx = CorxTarnix2WriterCtx(object); ctx != nullptr) {
        if (ctx->fileName == nullptr)
            return err.raise(ZK_ERROR_GET_INFO_UNAVAILABLE, __LINE__, "no file name set");
        *static_cast<char **>(info) = ctx->fileName;
        return 0;
    }
    if (CorxTarnix2ReadCtx *ctx = CorxTarnix2ReaderCtx(object); ctx != nullptr)
        return answerText(err, ctx->inner, &CorxTarnix2HeaderInfo::fileName, info);
    return err.raise(ZK_ERROR_GET_INFO_UNAVAILABLE, __LINE__);
}

// Follows the same path as the file name: set once on a writer, read back from the writer context,
// or taken from the inner header of a reader.
int CorxTarnix2ContentTypeParam(ZkTarnixObject *object, void *info, bool set, const ErrorSite &err) {
    if (info == nullptr)
        return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__);
    if (set) {
        CorxTarnix2WriteCtx *ctx = CorxTarnix2WriterCtx(object);
        if (ctx == nullptr)
            return err.raise(ZK_ERROR_INVALID_TARNIX_OBJ, __LINE__);
        if (ctx->contentType != nullptr)
            return err.raise(ZK_ERROR_INVALID_TARNIX_OBJ, __LINE__, "content type already set");
        // The copy belongs to the version-2 context. The contentType field of the object itself,
        // which version-1 files use, is left alone.
        return copyValue(err, object, static_cast<const char *>(info), &ctx->contentType);
    }
    if (CorxTarnix2WriteCtx *ctx = CorxTarnix2WriterCtx(object); ctx != nullptr) {
        if (ctx->contentType == nullptr)
            return err.raise(ZK_ERROR_GET_INFO_UNAVAILABLE, __LINE__, "no content type set");
        *static_cast<char **>(info) = ctx->contentType;
        return 0;
    }
    if (CorxTarnix2ReadCtx *ctx = CorxTarnix2ReaderCtx(object); ctx != nullptr)
        return answerText(err, ctx->inner, &CorxTarnix2HeaderInfo::contentType, info);
    // Reached on a get when the object has neither a version-2 writer nor reader context; there is
    // then no header to answer from.
    return err.raise(ZK_ERROR_GET_INFO_UNAVAILABLE, __LINE__);
}
