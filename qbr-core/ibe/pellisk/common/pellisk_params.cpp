// pellisk_params.cpp - the secure mail's parameters (set selector 433, get
// 434) and the library's own calls that create a mail object, pass
// parameters to it and verify a finished mail reader.  None of these is
// exported: the mail has no public creation call.
#include "qbr-core/ibe/pellisk/common/pellisk_params.h"

#include "qbr-core/crypto/object/api_entry.h"
#include "qbr-core/crypto/object/object.h"
#include "qbr-core/crypto/object/object_create.h"
#include "qbr-core/crypto/surrender/surrender.h"
#include "qbr-core/ibe/libctx/libctx_support.h"
#include "qbr-core/ibe/pellisk/common/qzparams.h"
#include "qbr-core/ibe/pellisk/common/tarnix_contexts.h"
#include "qbr-core/ibe/pkcs7/signed.h"
#include "quiblumo/zk_cert.h"
#include "quiblumo/zk_certvfy.h"
#include "quiblumo/zk_identity.h"
#include "quiblumo/zk_pkcs7.h"
#include "quiblumo/zk_selectors.h"
#include "quiblumo/zk_status.h"

namespace {

constexpr const char kSource[] = "qbr-core/ibe/pellisk/common/pellisk_params";

using qbr::ErrorSite;
using namespace qbr::tarnix;

// Mails share the ZkTarnixObject type with secure files, so the message kind has to be tested
// before anything specific to a mail is used.
bool isMail(const ZkTarnixObject *object) { return object->messageKind == kKindMail; }

// The cast of implCtx is valid just for a mail writer, so files and readers get null. Callers
// either test for null or run after writerParam has made that test.
CorxWritePelliskCtx *mailWriterCtx(ZkTarnixObject *object) {
    if (!isMail(object) || !isWriter(object))
        return nullptr;
    return static_cast<CorxWritePelliskCtx *>(object->implCtx);
}

// The entry of a mail writer parameter: a get answers
// ZK_ERROR_INVALID_GET, another selector ZK_ERROR_INVALID_TYPE; anything but
// a mail writer in its parameter state ZK_ERROR_INVALID_PELLISK_OBJ.
qbr::Entry writerParam(const char *name, ZkTarnixObject *object, ZkU32 selector) {
    qbr::Entry entry(kSource, name);
    // The last test is a lambda because it reads through object, which may be null; an argument to
    // check would be evaluated before the call is even made. The get selector is tested ahead of
    // the set selector so that it gets its own status.
    entry.recordAgainst(object, qbr::ObjectKind::Tarnix)
        .notNull(object)
        .object(object, qbr::ObjectKind::Tarnix, ZK_ERROR_INVALID_PELLISK_OBJ)
        .check(selector != ZK_SEL_PELLISK_PARAM_GET, ZK_ERROR_INVALID_GET)
        .check(selector == ZK_SEL_PELLISK_PARAM_SET, ZK_ERROR_INVALID_TYPE)
        .rule([&] { return mailWriterCtx(object) != nullptr; }, ZK_ERROR_INVALID_PELLISK_OBJ);
    return entry;
}

// Shared by the 32-bit and 64-bit length parameters. The length can be given once, and before
// writing starts: a late call answers ZK_ERROR_INVALID_CALL_ORDER, a second one
// ZK_ERROR_INVALID_PELLISK_OBJ.
int setDataLength(const char *name, ZkTarnixObject *object, void *info, ZkU32 selector, bool wide) {
    return writerParam(name, object, selector)
        .rule([&] { return object->state == kWriterCreated; }, ZK_ERROR_INVALID_CALL_ORDER)
        .rule([&] { return object->dataLenGiven == 0; }, ZK_ERROR_INVALID_PELLISK_OBJ)
        .check(info != nullptr, ZK_ERROR_INVALID_ASSOCIATED_INFO)
        .run([&](ErrorSite &) {
            // The flag decides how many bytes are read through info, so it must match the integer
            // the caller points to. The wide form leaves dataLen32 untouched.
            if (wide) {
                object->dataLen = *static_cast<const std::uint64_t *>(info);
            } else {
                // A 32-bit length goes into both fields, so dataLen holds the length whichever
                // parameter was used.
                const ZkU32 length = *static_cast<const ZkU32 *>(info);
                object->dataLen32 = length;
                object->dataLen = length;
            }
            // A separate flag is needed because 0 is accepted as a length and could not mark "not
            // given".
            object->dataLenGiven = 1;
            return 0;
        });
}

// A parameter handed to the EnvelopedData writer as it is.
int setEnvelopeParam(const char *name, ZkTarnixObject *object, void *info, ZkU32 selector, ZkPkcs7Param param) {
    // No null test on info here: the value goes to ZkSetPkcs7Param unread, and that call's status
    // is what the caller gets.
    return writerParam(name, object, selector)
        .rule([&] { return object->state == kWriterCreated; }, ZK_ERROR_INVALID_PELLISK_OBJ)
        .run([&](ErrorSite &err) { return err.pass(ZkSetPkcs7Param(object->envelopedData, param, info), __LINE__); });
}

// The sender, once: given to the SignedData writer, then the identity it
// signs as fetched back.  withIdentity: a sender without an identity is
// refused (SenderId); a key and certificate without one are accepted.
int setSender(const char *name, ZkTarnixObject *object, void *info, ZkU32 selector, ZkPkcs7Param param,
              bool identityRequired) {
    return writerParam(name, object, selector)
        .rule([&] { return object->state == kWriterCreated; }, ZK_ERROR_INVALID_PELLISK_OBJ)
        .rule([&] { return mailWriterCtx(object)->senderSet == 0; }, ZK_ERROR_INVALID_PELLISK_OBJ)
        .check(info != nullptr, ZK_ERROR_INVALID_ASSOCIATED_INFO)
        .run([&](ErrorSite &err) {
            // The SignedData writer gets the sender first, because the identity is then asked of
            // that writer and not worked out from info.
            if (int status = ZkSetPkcs7Param(object->signedData, param, info); status != 0)
                return err.pass(status, __LINE__);
            // Set before the identity is examined, since the SignedData writer already has the
            // sender. A SenderId refused below therefore still uses up the one call, and a further
            // attempt answers ZK_ERROR_INVALID_PELLISK_OBJ.
            mailWriterCtx(object)->senderSet = 1;
            // Fetched just to learn whether there is one, and given up at once. The pointer starts
            // as null because the destroy call runs even when the fetch failed.
            ZkIdentityObject *identity = nullptr;
            const int status = CorxGetSignerIdObjRef(object->signedData, &identity);
            ZkDestroyIdentityObject(&identity);
            // For SenderInfo a failed fetch is ignored and the call succeeds; for SenderId it
            // becomes ZK_ERROR_INVALID_ASSOCIATED_INFO, whatever status the fetch gave.
            if (status != 0 && identityRequired)
                return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__);
            return 0;
        });
}

// Adapts the Tarnix destroy call to the ZkObject slot that CorxCreateObject expects of a destroy
// function.
int destroyMail(ZkObject **slot) { return CorxDestroyTarnixObject(reinterpret_cast<ZkTarnixObject **>(slot)); }

// The signedData test lets callers pass that object on without a check of their own.
bool isFinishedMailReader(const ZkTarnixObject *object) {
    return isMail(object) && object->state == kMailDone && object->signedData != nullptr;
}

} // namespace

// Picks the line ending for the mail being written, and may be called repeatedly until the writer
// leaves its created state.
int ZkPelliskParamNewLineCharacter(ZkTarnixObject *object, void *info, ZkU32 selector) {
    return writerParam("ZkPelliskParamNewLineCharacter", object, selector)
        .rule([&] { return object->state == kWriterCreated; }, ZK_ERROR_INVALID_PELLISK_OBJ)
        .check(info != nullptr, ZK_ERROR_INVALID_ASSOCIATED_INFO)
        .rule([&] {
            // Checked before the newline item is touched, so a refused value leaves the earlier
            // setting in force.
            const ZkU32 value = *static_cast<const ZkU32 *>(info);
            return value == kNewlineLF || value == kNewlineCRLF;
        }, ZK_ERROR_INVALID_ASSOCIATED_INFO)
        .run([&](ErrorSite &err) {
            // The newline item is a block of two bytes, rewritten in place.
            ZkItem &newline = mailWriterCtx(object)->newline;
            if (newline.data == nullptr)
                return err.raise(ZK_ERROR_INVALID_PELLISK_OBJ, __LINE__);
            if (*static_cast<const ZkU32 *>(info) == kNewlineLF) {
                newline.data[0] = '\n';
                // The len field says how many of the two bytes are in use. Going from CR LF to LF
                // and back changes it from 2 to 1 to 2 without allocating.
                newline.len = 1;
            } else {
                newline.data[0] = '\r';
                newline.data[1] = '\n';
                newline.len = 2;
            }
            return 0;
        });
}

// Here info points to a ZkU32.
int ZkPelliskParamDataLen(ZkTarnixObject *object, void *info, ZkU32 selector) {
    return setDataLength("ZkPelliskParamDataLen", object, info, selector, false);
}

// Here info points to a 64-bit integer; a pointer to a ZkU32 would make the read run past it.
int ZkPelliskParamDataLen64(ZkTarnixObject *object, void *info, ZkU32 selector) {
    return setDataLength("ZkPelliskParamDataLen64", object, info, selector, true);
}

int ZkPelliskParamAES128CBC(ZkTarnixObject *object, void *info, ZkU32 selector) {
    return setEnvelopeParam("ZkPelliskParamAES128CBC", object, info, selector, ZkPkcs7ParamEnvAES128CBC);
}

int ZkPelliskParam3DESCBC(ZkTarnixObject *object, void *info, ZkU32 selector) {
    return setEnvelopeParam("ZkPelliskParam3DESCBC", object, info, selector, ZkPkcs7ParamEnv3DESCBC);
}

// Accepts a sender for which no identity can be fetched back, unlike ZkPelliskParamSenderId. The
// two share one senderSet mark, so a writer takes one or the other.
int ZkPelliskParamSenderInfo(ZkTarnixObject *object, void *info, ZkU32 selector) {
    return setSender("ZkPelliskParamSenderInfo", object, info, selector, ZkPkcs7ParamSignerInfo, false);
}

int ZkPelliskParamSenderId(ZkTarnixObject *object, void *info, ZkU32 selector) {
    return setSender("ZkPelliskParamSenderId", object, info, selector, ZkPkcs7ParamSignerId, true);
}

// Does not go through writerParam: readers are accepted as well as writers, in whatever state they
// are, and the selector is left for CorxSetObjectSurrender to judge.
int ZkPelliskParamSurrenderCallback(ZkTarnixObject *object, void *info, ZkU32 selector) {
    return qbr::Entry(kSource, "ZkPelliskParamSurrenderCallback")
        .recordAgainst(object, qbr::ObjectKind::Tarnix)
        .notNull(object)
        .object(object, qbr::ObjectKind::Tarnix, ZK_ERROR_INVALID_PELLISK_OBJ)
        .rule([&] { return isMail(object); }, ZK_ERROR_INVALID_PELLISK_OBJ)
        .run([&](ErrorSite &err) {
            // The mail object comes first. If this fails, the inner objects are not touched.
            if (int status = CorxSetObjectSurrender(object, static_cast<const ZkSurrenderCallback *>(info), selector,
                                                    ZK_SEL_PELLISK_PARAM_SET, ZK_SEL_PELLISK_PARAM_GET);
                status != 0)
                return err.pass(status, __LINE__);
            // The message's own PKCS #7 objects report through the same callback.
            for (ZkPkcs7Object *inner : {object->signedData, object->envelopedData}) {
                // Either inner object may be absent, and the other is still given the callback.
                if (inner == nullptr)
                    continue;
                // There is no rollback: when an inner object refuses, the mail object, and any
                // inner object before it, keep the new callback.
                if (int status = ZkSetPkcs7Param(inner, ZkPkcs7ParamSurrenderCallback, info); status != 0)
                    return err.pass(status, __LINE__);
            }
            return 0;
        });
}

// Makes an empty mail object and lets impl fill it in. The caller receives the object after both
// steps have succeeded, and null in all other cases.
int CorxCreatePelliskObject(ZkLibCtx *ctx, ZkTarnixImpl impl, void *info, ZkTarnixObject **object) {
    // Cleared ahead of the entry checks, so that a bad context also leaves the caller with null.
    if (object != nullptr)
        *object = nullptr;
    return qbr::Entry(kSource, "CorxCreatePelliskObject").recordInto(ctx).notNull(object).context(ctx).run(
        [&](ErrorSite &err) {
            ZkObject *made = nullptr;
            if (int status = CorxCreateObject(ctx, &made, sizeof(ZkTarnixObject),
                                              qbr::kindWord(qbr::ObjectKind::Tarnix), destroyMail);
                status != 0)
                return err.raise(status, __LINE__);
            // A null impl is allowed and gives an object that nothing has filled in.
            if (impl != nullptr) {
                // The impl gets the address of a local copy of the pointer; the caller is handed
                // made, whatever impl does to that copy.
                auto *filling = static_cast<ZkTarnixObject *>(made);
                if (int status = impl(&filling, info, ZK_SEL_PELLISK_PARAM_SET); status != 0) {
                    // The caller has not seen the object yet, so its reference must be given up
                    // here or the object would leak.
                    ZkReleaseObjectReference(&made);
                    return err.pass(status, __LINE__);
                }
            }
            *object = static_cast<ZkTarnixObject *>(made);
            return 0;
        });
}

// A parameter is a function, recognised by comparing its address. Those whose meaning differs for
// a mail are redirected to the inner PKCS #7 object, and the rest are called with the set selector
// and make their own checks.
int CorxSetPelliskParam(ZkTarnixObject *object, ZkTarnixParam param, void *info) {
    return qbr::Entry(kSource, "CorxSetPelliskParam")
        .recordAgainst(object, qbr::ObjectKind::Tarnix)
        .notNull(object, param)
        .object(object, qbr::ObjectKind::Tarnix, ZK_ERROR_INVALID_PELLISK_OBJ)
        .run([&](ErrorSite &err) {
            // A mail writer is given its recipients as a version-1 writer
            // is: to the EnvelopedData writer, before WriteInit.
            if ((param == ZkTarnixParamRecipientList || param == ZkTarnixParamRecipientInfoList) &&
                mailWriterCtx(object) != nullptr) {
                // Tested here because the redirected call bypasses the parameter function and any
                // state test it would make.
                if (object->state != kWriterCreated)
                    return err.raise(ZK_ERROR_INVALID_PELLISK_OBJ, __LINE__);
                const ZkPkcs7Param inner =
                    param == ZkTarnixParamRecipientList ? ZkPkcs7ParamRecipientList : ZkPkcs7ParamRecipientInfoList;
                return err.pass(ZkSetPkcs7Param(object->envelopedData, inner, info), __LINE__);
            }
            // A mail reader is told which recipient the caller is, as a
            // version-1 reader is.
            if (param == ZkTarnixParamRecipientIndex && isMail(object) && isReader(object)) {
                if (info == nullptr)
                    return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__);
                return err.pass(ZkSetPkcs7Param(object->envelopedData, ZkPkcs7ParamRecipientIndex, info), __LINE__);
            }
            return err.pass(param(object, info, ZK_SEL_PELLISK_PARAM_SET), __LINE__);
        });
}

// The counterpart of CorxSetPelliskParam. Special answers exist for mail readers; other objects go
// straight to the parameter function, so asking a mail writer for ZkPelliskParamDataLen answers
// ZK_ERROR_INVALID_GET.
int CorxGetPelliskParam(ZkTarnixObject *object, ZkTarnixParam param, void **answer) {
    return qbr::Entry(kSource, "CorxGetPelliskParam")
        .recordAgainst(object, qbr::ObjectKind::Tarnix)
        .notNull(object, param, answer)
        .object(object, qbr::ObjectKind::Tarnix, ZK_ERROR_INVALID_PELLISK_OBJ)
        .run([&](ErrorSite &err) {
            if (!(isMail(object) && isReader(object)))
                return err.pass(param(object, answer, ZK_SEL_PELLISK_PARAM_GET), __LINE__);
            // What a mail reader tells about the message it read.
            if (param == ZkTarnixParamSignerList || param == ZkTarnixParamMessageTime) {
                // The signers and the signing time come from the SignedData object, so they are
                // refused until the whole mail has been read.
                if (!isFinishedMailReader(object))
                    return err.raise(ZK_ERROR_GET_INFO_UNAVAILABLE, __LINE__);
                const ZkPkcs7Param inner =
                    param == ZkTarnixParamSignerList ? ZkPkcs7ParamSignerList : ZkPkcs7ParamSigningTime;
                return err.pass(ZkGetPkcs7Param(object->signedData, inner, answer), __LINE__);
            }
            if (param == ZkTarnixParamContentDescriptors) {
                // The cast relies on the test at the top, which let just mail readers through.
                auto *context = static_cast<CorxReadPelliskCtx *>(object->implCtx);
                // A local pointer keeps *answer unchanged when building the list fails.
                ZkTarnixContentDescriptorList *list = nullptr;
                if (int status = descriptorList(object, context, &list); status != 0)
                    return err.pass(status, __LINE__);
                *answer = list;
                return 0;
            }
            // Recipients come from the EnvelopedData object, and no finished state is asked for
            // here, unlike for the signers.
            if (param == ZkTarnixParamRecipientList || param == ZkTarnixParamRecipientInfoList) {
                const ZkPkcs7Param inner =
                    param == ZkTarnixParamRecipientList ? ZkPkcs7ParamRecipientList : ZkPkcs7ParamRecipientInfoList;
                return err.pass(ZkGetPkcs7Param(object->envelopedData, inner, answer), __LINE__);
            }
            return err.pass(param(object, answer, ZK_SEL_PELLISK_PARAM_GET), __LINE__);
        });
}

// Success as a status means that the check ran, not that the mail verified: callers must look at
// *result too. It is cleared on entry and set to 1 at the very end, so an error leaves it at 0.
int CorxPelliskVerifyMail(ZkTarnixObject *object, ZkPolicyCtx *policy, ZkStorageCtx *storage,
                          ZkTransportCtx *transport, ZkCertVerifyCtx *certVerify, void *options,
                          ZkVerifyFailureList *failures, ZkU32 *result) {
    return qbr::Entry(kSource, "CorxPelliskVerifyMail")
        .recordAgainst(object, qbr::ObjectKind::Tarnix)
        .notNull(object, result)
        .clear(result)
        .object(object, qbr::ObjectKind::Tarnix, ZK_ERROR_INVALID_PELLISK_OBJ)
        .rule([&] { return isFinishedMailReader(object); }, ZK_ERROR_INVALID_CALL_ORDER)
        .rule([&] { return object->slots.verify != nullptr; }, ZK_ERROR_INVALID_PELLISK_OBJ)
        .run([&](ErrorSite &err) {
            // The support objects are passed by address, and the verify call below uses whatever
            // these variables hold afterwards.
            if (int status = CorxCheckSupportObjects(ctxOf(object), &policy, &storage, &transport, &certVerify,
                                                     &failures, nullptr, nullptr, nullptr, nullptr, nullptr);
                status != 0)
                return err.pass(status, __LINE__);
            // The list is optional. It is emptied first so that failures from an earlier run are
            // not taken for this one's.
            if (failures != nullptr)
                if (int status = ZkClearVerifyFailureList(failures); status != 0)
                    return err.pass(status, __LINE__);
            // Kept apart from *result until the signers are counted, so that the verify slot's
            // answer alone cannot reach the caller.
            ZkU32 verified = 0;
            if (int status = object->slots.verify(object, policy, storage, transport, certVerify, options, failures,
                                                  &verified);
                status != 0)
                return err.pass(status, __LINE__);
            // Nothing is vouched for without a signer.
            ZkU32 signers = 0;
            // A failed count is treated as no signer and not as an error. With verified 1 and
            // signers 0, the call returns 0 and *result is 0.
            const bool signed_ = CorxGetSignerInfoCount(object->signedData, &signers) == 0 && signers > 0;
            *result = (verified == 1 && signed_) ? 1u : 0u;
            return 0;
        });
}
