// qzparams_v2.cpp - the version-2 header parameters (character set, data
// identifiers, time stamp, user attributes).  A version-1 file and a mail
// carry no such header and refuse them; the version-2 objects keep them in
// header trees of their own.
#include "qbr-core/ibe/pellisk/common/qzparams.h"
#include "quiblumo/zk_status.h"

namespace {

using qbr::ErrorSite;
using namespace qbr::tarnix;

enum class Info { Any, Attribute };

// The rules every version-2 header parameter follows.  passFirst: a generic
// reader hands the call to its child before any check of its own.
int headerParam(const char *name, ZkTarnixParam self, ZkTarnixObject *object, void *info, ZkU32 selector,
                Direction direction, Info infoKind, bool passFirst) {
    return runParam(name, object, [&](ErrorSite &err) {
        if (passFirst && object->messageKind == kKindGeneric && object->implCtx != nullptr)
            return err.pass(askChild(object, self, info, selector), __LINE__);
        if (int status = checkSelector(selector, direction); status != 0)
            return err.raise(status, __LINE__);
        const bool set = isSet(selector);
        if (!set && object->messageKind == kKindGeneric && isReader(object))
            return err.pass(askChild(object, self, info, selector), __LINE__);
        if (isVersion1(object))
            return err.raise(set ? ZK_ERROR_INVALID_SET : ZK_ERROR_INVALID_GET, __LINE__, "a version-1 object");
        if (object->messageKind == kKindMail && (isWriter(object) || isReader(object)))
            return err.raise(set ? ZK_ERROR_INVALID_SET : ZK_ERROR_GET_INFO_UNAVAILABLE, __LINE__, "a mail");
        if (set && object->state != kWriterCreated)
            return err.raise(ZK_ERROR_INVALID_CALL_ORDER, __LINE__, "not a writer before Init");
        if (!set && !isReader(object) && !isWriter(object))
            return err.raise(ZK_ERROR_GET_INFO_UNAVAILABLE, __LINE__, "nothing read or written");
        if (info == nullptr ||
            (infoKind == Info::Attribute && static_cast<const ZkTarnixAttribute *>(info)->name == nullptr) ||
            (infoKind == Info::Attribute && set && static_cast<const ZkTarnixAttribute *>(info)->value == nullptr))
            return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__);
        return err.raise(ZK_ERROR_UNIMPLEMENTED, __LINE__, "no version-2 header here");
    });
}

} // namespace

extern "C" ZK_EXPORT int ZkTarnixParamCharacterSet(ZkTarnixObject *object, void *info, ZkU32 selector) {
    return headerParam("ZkTarnixParamCharacterSet", ZkTarnixParamCharacterSet, object, info, selector,
                       Direction::Both, Info::Any, false);
}

extern "C" ZK_EXPORT int ZkTarnixParamDataID(ZkTarnixObject *object, void *info, ZkU32 selector) {
    return headerParam("ZkTarnixParamDataID", ZkTarnixParamDataID, object, info, selector, Direction::Both, Info::Any,
                       true);
}

extern "C" ZK_EXPORT int ZkTarnixParamInsecureDataID(ZkTarnixObject *object, void *info, ZkU32 selector) {
    return headerParam("ZkTarnixParamInsecureDataID", ZkTarnixParamInsecureDataID, object, info, selector,
                       Direction::GetOnly, Info::Any, false);
}

extern "C" ZK_EXPORT int ZkTarnixParamTimestamp(ZkTarnixObject *object, void *info, ZkU32 selector) {
    return headerParam("ZkTarnixParamTimestamp", ZkTarnixParamTimestamp, object, info, selector, Direction::Both,
                       Info::Any, false);
}

extern "C" ZK_EXPORT int ZkTarnixParamInsecureAttribute(ZkTarnixObject *object, void *info, ZkU32 selector) {
    return headerParam("ZkTarnixParamInsecureAttribute", ZkTarnixParamInsecureAttribute, object, info, selector,
                       Direction::Both, Info::Attribute, false);
}

extern "C" ZK_EXPORT int ZkTarnixParamSecureAttribute(ZkTarnixObject *object, void *info, ZkU32 selector) {
    return headerParam("ZkTarnixParamSecureAttribute", ZkTarnixParamSecureAttribute, object, info, selector,
                       Direction::Both, Info::Attribute, false);
}
