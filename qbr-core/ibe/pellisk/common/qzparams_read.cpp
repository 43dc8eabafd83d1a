// qzparams_read.cpp - the secure-file parameters of recipients and signers:
// who a file is addressed to, which recipient the caller is, who signed it
// and when, and the content-descriptor lines of a file read.
#include "qbr-core/ibe/pellisk/common/qzparams.h"
#include "quiblumo/zk_pkcs7.h"
#include "quiblumo/zk_status.h"

namespace {

using qbr::ErrorSite;
using namespace qbr::tarnix;

// RecipientList and RecipientInfoList: set on a writer before Init, get on
// a reader; the EnvelopedData object's parameter does the work.
int recipients(const char *name, ZkTarnixParam self, ZkPkcs7Param inner, ZkTarnixObject *object, void *info,
               ZkU32 selector) {
    // By the time this body runs, a PDF object's call has already gone to its inner object. The
    // name, self and inner arguments are the whole difference between the two recipient
    // parameters.
    return runParam(name, self, object, info, selector, [&](ErrorSite &err) {
        if (int status = checkSelector(selector, Direction::Both); status != 0)
            return err.raise(status, __LINE__);
        if (isSet(selector)) {
            // The EnvelopedData object must already exist, because the list is stored there and
            // not on the secure file. After Init the state has moved on and the set is refused.
            if (!isWriter(object) || object->state != kWriterCreated || object->envelopedData == nullptr)
                return err.raise(ZK_ERROR_INVALID_TARNIX_OBJ, __LINE__, "not a writer before Init");
            // A null info is not tested on this path; it goes on to the PKCS #7 parameter, whose
            // status comes back to the caller.
            return err.pass(ZkSetPkcs7Param(object->envelopedData, inner, info), __LINE__);
        }
        if (!isReader(object))
            return err.raise(ZK_ERROR_INVALID_TARNIX_OBJ, __LINE__, "not a reader");
        // The child gets self, not inner, so it runs this same function with its own EnvelopedData
        // object. This must come before the checks below, which concern an object that reads the
        // data itself.
        if (object->messageKind == kKindGeneric)
            return err.pass(askChild(object, self, info, selector), __LINE__);
        if (info == nullptr)
            return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__);
        // A reader without an EnvelopedData object has no recipients to report, so this is missing
        // information and not a wrong object.
        if (object->envelopedData == nullptr)
            return err.raise(ZK_ERROR_GET_INFO_UNAVAILABLE, __LINE__);
        return err.pass(ZkGetPkcs7Param(object->envelopedData, inner, static_cast<void **>(info)), __LINE__);
    });
}

} // namespace

extern "C" ZK_EXPORT int ZkTarnixParamRecipientList(ZkTarnixObject *object, void *info, ZkU32 selector) {
    // The function passes its own address as self, so that a PDF or generic object can repeat the
    // same call on the object behind it.
    return recipients("ZkTarnixParamRecipientList", ZkTarnixParamRecipientList, ZkPkcs7ParamRecipientList, object,
                      info, selector);
}

extern "C" ZK_EXPORT int ZkTarnixParamRecipientInfoList(ZkTarnixObject *object, void *info, ZkU32 selector) {
    return recipients("ZkTarnixParamRecipientInfoList", ZkTarnixParamRecipientInfoList,
                      ZkPkcs7ParamRecipientInfoList, object, info, selector);
}

// Unlike the recipient lists, this one is set on a reader: the caller says which recipient it is.
// A get ends with ZK_ERROR_INVALID_GET, except on a PDF object, where the inner object answers.
extern "C" ZK_EXPORT int ZkTarnixParamRecipientIndex(ZkTarnixObject *object, void *info, ZkU32 selector) {
    return runParam("ZkTarnixParamRecipientIndex", ZkTarnixParamRecipientIndex, object, info, selector,
                    [&](ErrorSite &err) {
        if (int status = checkSelector(selector, Direction::SetOnly); status != 0)
            return err.raise(status, __LINE__);
        if (!isReader(object))
            return err.raise(ZK_ERROR_INVALID_TARNIX_OBJ, __LINE__, "not a reader");
        // The hand-over works only once a single child is left; while several are still reading,
        // askChild returns ZK_ERROR_INVALID_CALL_ORDER and no index is stored.
        if (object->messageKind == kKindGeneric)
            return err.pass(askChild(object, ZkTarnixParamRecipientIndex, info, selector), __LINE__);
        if (info == nullptr)
            return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__);
        // Here the missing EnvelopedData object makes the reader unfit for the call, since there
        // is nowhere to keep the index. The getters above report the same lack as unavailable
        // information.
        if (object->envelopedData == nullptr)
            return err.raise(ZK_ERROR_INVALID_TARNIX_OBJ, __LINE__, "no EnvelopedData reader");
        return err.pass(ZkSetPkcs7Param(object->envelopedData, ZkPkcs7ParamRecipientIndex, info), __LINE__);
    });
}

extern "C" ZK_EXPORT int ZkTarnixParamSignerList(ZkTarnixObject *object, void *info, ZkU32 selector) {
    return runParam("ZkTarnixParamSignerList", ZkTarnixParamSignerList, object, info, selector, [&](ErrorSite &err) {
        // A generic reader hands this one on before any check of its own.
        if (object->messageKind == kKindGeneric && object->implCtx != nullptr)
            return err.pass(askChild(object, ZkTarnixParamSignerList, info, selector), __LINE__);
        // This is reached by a generic object only when it has no context yet. It then passes or
        // fails the same checks as any other object.
        if (int status = checkSelector(selector, Direction::GetOnly); status != 0)
            return err.raise(status, __LINE__);
        if (!isReader(object))
            return err.raise(ZK_ERROR_INVALID_TARNIX_OBJ, __LINE__, "not a reader");
        if (info == nullptr)
            return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__);
        // Both conditions are needed: a SignedData object can exist while the file is still being
        // read, and its signers are reported only in the state kReaderDone.
        if (object->state != kReaderDone || object->signedData == nullptr)
            return err.raise(ZK_ERROR_GET_INFO_UNAVAILABLE, __LINE__, "not finished");
        return err.pass(ZkGetPkcs7Param(object->signedData, ZkPkcs7ParamSignerList, static_cast<void **>(info)),
                        __LINE__);
    });
}

extern "C" ZK_EXPORT int ZkTarnixParamMessageTime(ZkTarnixObject *object, void *info, ZkU32 selector) {
    return runParam("ZkTarnixParamMessageTime", ZkTarnixParamMessageTime, object, info, selector,
                    [&](ErrorSite &err) {
        if (int status = checkSelector(selector, Direction::GetOnly); status != 0)
            return err.raise(status, __LINE__);
        if (!isReader(object))
            return err.raise(ZK_ERROR_INVALID_TARNIX_OBJ, __LINE__, "not a reader");
        // The state is tested before the generic hand-over, so a generic reader must itself be in
        // kReaderDone before its child is asked. The signer list hands over first and leaves that
        // test to the child.
        if (object->state != kReaderDone)
            return err.raise(ZK_ERROR_GET_INFO_UNAVAILABLE, __LINE__, "not finished");
        if (object->messageKind == kKindGeneric)
            return err.pass(askChild(object, ZkTarnixParamMessageTime, info, selector), __LINE__);
        if (info == nullptr)
            return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__);
        if (object->signedData == nullptr)
            return err.raise(ZK_ERROR_GET_INFO_UNAVAILABLE, __LINE__);
        // The time is the signing time held by the SignedData object. The header time stamp of a
        // version-2 file is a different value with a parameter of its own.
        return err.pass(ZkGetPkcs7Param(object->signedData, ZkPkcs7ParamSigningTime, static_cast<void **>(info)),
                        __LINE__);
    });
}

extern "C" ZK_EXPORT int ZkTarnixParamContentDescriptors(ZkTarnixObject *object, void *info, ZkU32 selector) {
    return runParam("ZkTarnixParamContentDescriptors", ZkTarnixParamContentDescriptors, object, info, selector,
                    [&](ErrorSite &err) {
        if (int status = checkSelector(selector, Direction::GetOnly); status != 0)
            return err.raise(status, __LINE__);
        if (!isReader(object))
            return err.raise(ZK_ERROR_INVALID_TARNIX_OBJ, __LINE__, "not a reader");
        if (object->messageKind == kKindGeneric)
            return err.pass(askChild(object, ZkTarnixParamContentDescriptors, info, selector), __LINE__);
        if (info == nullptr)
            return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__);
        // The version has to be asked separately because readerCtx also returns a context for a
        // mail reader, whose lines would otherwise be handed out as a file's descriptor.
        if (!isVersion1(object))
            return err.raise(ZK_ERROR_GET_INFO_UNAVAILABLE, __LINE__, "no version-1 descriptor");
        ZkTarnixContentDescriptorList *list = nullptr;
        // readerCtx may return null; descriptorList turns that into ZK_ERROR_GET_INFO_UNAVAILABLE,
        // the same status as for an incomplete block. On success the caller receives a pointer to
        // the list inside the reader context, not a copy, and must not free it.
        if (int status = descriptorList(object, readerCtx(object), &list); status != 0)
            return err.raise(status, __LINE__);
        *static_cast<ZkTarnixContentDescriptorList **>(info) = list;
        return 0;
    });
}
