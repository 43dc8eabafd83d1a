// qzparams_write.cpp - the secure-file parameters that configure a writer
// before its Init: format, newline, data length, content cipher and sender.
#include <cstring>

#include "qbr-core/crypto/object/libctx_layout.h"
#include "qbr-core/crypto/util/secure_buffer.h"
#include "qbr-core/ibe/pellisk/common/qzparams.h"
#include "quiblumo/zk_key.h"
#include "quiblumo/zk_pkcs7.h"
#include "quiblumo/zk_status.h"

namespace {

using qbr::ErrorSite;
using namespace qbr::tarnix;

// The array size counts the terminating NUL, so the length below takes one off: "version: 1" is 10
// bytes.
constexpr const char kVersionLine[] = "version: 1";
constexpr ZkU32 kVersionLineLength = sizeof(kVersionLine) - 1;
// The version line's buffer leaves room for the newline Init appends.
constexpr ZkU32 kVersionLineRoom = 12;

// The newline codes are the character bytes read as one number, first byte highest: CR 0x0D then
// LF 0x0A gives 0x0D0A.
constexpr ZkU32 kNewlineLF = 0x0A;
constexpr ZkU32 kNewlineCRLF = 0x0D0A;

// Most of the setters below rest on this test, because what they set has to be in place before
// Init runs. The data length setter is looser and tests the state itself.
bool writerJustMade(const ZkTarnixObject *object) { return isWriter(object) && object->state == kWriterCreated; }

// Replaces item with a fresh owned copy of bytes.
int setItem(ZkTarnixObject *object, ZkItem *item, const char *bytes, ZkU32 length, ZkU32 room) {
    // The caller must pass a room of at least length, since the copy below is not checked against
    // it. The new buffer is obtained before the old one is touched, so a failed allocation leaves
    // the item as it was.
    ZkMemoryCtx *memory = memoryOf(object);
    auto *made = static_cast<unsigned char *>(qbr::tableAlloc(memory, room, 0, "setItem", __LINE__));
    if (made == nullptr)
        return ZK_ERROR_MEMORY;
    // Clearing the whole room keeps the spare bytes after the text at zero; for the version line
    // that is bytes 10 and 11.
    std::memset(made, 0, room);
    std::memcpy(made, bytes, length);
    // The old contents are wiped as they are freed. Only length is recorded in the item, not room,
    // so later code has to know the spare space from the constants here.
    qbr::wipeFree(memory, item->data);
    item->data = made;
    item->len = length;
    return 0;
}

// DataLen and DataLen64: a writer before its first output, once.
int setDataLength(const char *name, ZkTarnixParam self, ZkTarnixObject *object, void *info, ZkU32 selector,
                  bool wide) {
    // The flag dataLenGiven is shared by both parameters, so setting one of them also closes the
    // other. Each refusal returns before anything is stored, so a rejected call changes nothing.
    return runParam(name, self, object, info, selector, [&](ErrorSite &err) {
        if (int status = checkSelector(selector, Direction::SetOnly); status != 0)
            return err.raise(status, __LINE__);
        if (info == nullptr)
            return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__);
        if (!isWriter(object))
            return err.raise(ZK_ERROR_INVALID_TARNIX_OBJ, __LINE__, "not a writer");
        // Both the state before Init and the state right after it are accepted; in any later state
        // the length is refused.
        if (object->state != kWriterCreated && object->state != kWriterInit)
            return err.raise(ZK_ERROR_INVALID_CALL_ORDER, __LINE__, "the output has begun");
        if (object->dataLenGiven != 0)
            return err.raise(ZK_ERROR_INVALID_TARNIX_OBJ, __LINE__, "data length already set");
        // The flag wide tells how many bytes info points at: eight for DataLen64, four for
        // DataLen. A mismatch would read past the caller's variable or take only part of it.
        if (wide) {
            object->dataLen = *static_cast<const std::uint64_t *>(info);
        } else {
            const ZkU32 length = *static_cast<const ZkU32 *>(info);
            // The 32-bit form fills both fields, while the 64-bit form leaves dataLen32 alone, as
            // its value may not fit there.
            object->dataLen32 = length;
            object->dataLen = length;
        }
        // A separate flag is needed because zero is a valid length: after a call with 0, dataLen
        // alone could not show that a length was given.
        object->dataLenGiven = 1;
        return 0;
    });
}

// AES128CBC and 3DESCBC: the EnvelopedData writer's parameter, same info.
int setCipher(const char *name, ZkTarnixParam self, ZkTarnixObject *object, void *info, ZkU32 selector,
              ZkPkcs7Param cipher) {
    return runParam(name, self, object, info, selector, [&](ErrorSite &err) {
        if (int status = checkSelector(selector, Direction::SetOnly); status != 0)
            return err.raise(status, __LINE__);
        // The cipher belongs to the inner EnvelopedData writer, so an object that has none is
        // refused even when its state is right. The info pointer is passed on unread, and any
        // complaint about it comes from the inner call.
        if (!writerJustMade(object) || object->envelopedData == nullptr)
            return err.raise(ZK_ERROR_INVALID_TARNIX_OBJ, __LINE__);
        return err.pass(ZkSetPkcs7Param(object->envelopedData, cipher, info), __LINE__);
    });
}

// A SignedData writer made for a sender of a writer that has none.
int makeSignedWriter(ZkTarnixObject *object, ZkPkcs7Impl impl, ZkPkcs7Object **made) {
    // On success the caller owns the new writer until it stores it in object->signedData; on any
    // failure in between, the caller must destroy it.
    return ZkCreatePkcs7Object(ctxOf(object), impl, nullptr, made);
}

// What both sender parameters require: a set, on a writer before its
// Init, with a sender given.  0 or the recorded refusal.
int checkSenderCall(const ErrorSite &err, ZkTarnixObject *object, void *info, ZkU32 selector) {
    // The order decides which error a caller sees when several things are wrong: the selector
    // first, then the object, then info.
    if (int status = checkSelector(selector, Direction::SetOnly); status != 0)
        return err.raise(status, __LINE__);
    if (!writerJustMade(object))
        return err.raise(ZK_ERROR_INVALID_TARNIX_OBJ, __LINE__, "not a writer before Init");
    if (info == nullptr)
        return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__);
    return 0;
}

// A version-1 writer's one sender, handed to its SignedData writer as
// `inner`.  With needsIdentity the signer must carry an identity.
int setVersion1Sender(const ErrorSite &err, ZkTarnixObject *object, void *info, ZkPkcs7Param inner,
                      bool needsIdentity) {
    // Unlike the other path, nothing is created here: a version-1 object must already hold its
    // SignedData writer, and a missing one is an error.
    CorxWritePelliskCtx *ctx = writerCtx(object);
    if (ctx == nullptr || object->signedData == nullptr)
        return err.raise(ZK_ERROR_INVALID_TARNIX_OBJ, __LINE__);
    // One flag serves both SenderId and SenderInfo, so a version-1 writer that took a sender
    // through one refuses the other as well.
    if (ctx->senderSet != 0)
        return err.raise(ZK_ERROR_INVALID_TARNIX_OBJ, __LINE__, "sender already set");
    if (int status = ZkSetPkcs7Param(object->signedData, inner, info); status != 0)
        return err.pass(status, __LINE__);
    ctx->senderSet = 1;
    // The identity is fetched only to learn whether there is one. The reference obtained is given
    // back at once, because nothing here keeps the signer.
    ZkIdentityObject *signer = nullptr;
    const bool named = CorxGetSignerIdObjRef(object->signedData, &signer) == 0;
    if (named)
        ZkReleaseObjectReferencePtr(signer);
    if (!named && needsIdentity)
        return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__, "no signer identity");
    return 0;
}

} // namespace

extern "C" ZK_EXPORT int ZkTarnixParamMessageType(ZkTarnixObject *object, void *info, ZkU32 selector) {
    return runParam("ZkTarnixParamMessageType", ZkTarnixParamMessageType, object, info, selector,
                    [&](ErrorSite &err) {
        if (int status = checkSelector(selector, Direction::SetOnly); status != 0)
            return err.raise(status, __LINE__);
        // The context is fetched before the object is known to be version 1, so it is tested for
        // null together with the other conditions and not used until they pass.
        CorxWritePelliskCtx *ctx = writerCtx(object);
        if (!isVersion1(object) || !writerJustMade(object) || ctx == nullptr)
            return err.raise(ZK_ERROR_INVALID_TARNIX_OBJ, __LINE__, "not a version-1 writer before Init");
        if (info == nullptr)
            return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__);
        const ZkU32 type = *static_cast<const ZkU32 *>(info);
        if (type == 1) {
            // The kind changes only after the version line is stored, so running out of memory
            // leaves the earlier message type in force.
            if (int status = setItem(object, &ctx->prefix[0], kVersionLine, kVersionLineLength, kVersionLineRoom);
                status != 0)
                return err.raise(status, __LINE__);
            object->messageKind = kKindV1;
            return 0;
        }
        if (type == 2) {
            // Setting the length to zero drops the version line but keeps its buffer. A later call
            // with type 1 replaces that buffer through setItem, so the type may be switched back
            // and forth before Init.
            ctx->prefix[0].len = 0;
            object->messageKind = kKindV1NoVersion;
            return 0;
        }
        return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__, "message type is 1 or 2");
    });
}

extern "C" ZK_EXPORT int ZkTarnixParamNewLineCharacter(ZkTarnixObject *object, void *info, ZkU32 selector) {
    return runParam("ZkTarnixParamNewLineCharacter", ZkTarnixParamNewLineCharacter, object, info, selector,
                    [&](ErrorSite &err) {
        if (int status = checkSelector(selector, Direction::SetOnly); status != 0)
            return err.raise(status, __LINE__);
        // The version test comes first and has its own error code, so a caller can tell an object
        // of the wrong version from a version-1 object that is past Init or not a writer.
        if (!isVersion1(object))
            return err.raise(ZK_ERROR_INVALID_SET, __LINE__, "not a version-1 object");
        CorxWritePelliskCtx *ctx = writerCtx(object);
        if (!writerJustMade(object) || ctx == nullptr)
            return err.raise(ZK_ERROR_INVALID_TARNIX_OBJ, __LINE__, "not a writer before Init");
        if (info == nullptr)
            return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__);
        const ZkU32 value = *static_cast<const ZkU32 *>(info);
        // The error is the starting value, so a code that matches neither branch, such as a lone
        // CR 0x0D, falls through to the refusal. Both branches allocate two bytes, whichever
        // newline is chosen.
        int status = ZK_ERROR_INVALID_ASSOCIATED_INFO;
        if (value == kNewlineLF)
            status = setItem(object, &ctx->newline, "\n", 1, 2);
        else if (value == kNewlineCRLF)
            status = setItem(object, &ctx->newline, "\r\n", 2, 2);
        return status == 0 ? 0 : err.raise(status, __LINE__);
    });
}

// Here info points at a ZkU32, so the largest length that can be given is 4294967295; longer data
// needs the 64-bit parameter.
extern "C" ZK_EXPORT int ZkTarnixParamDataLen(ZkTarnixObject *object, void *info, ZkU32 selector) {
    return setDataLength("ZkTarnixParamDataLen", ZkTarnixParamDataLen, object, info, selector, false);
}

extern "C" ZK_EXPORT int ZkTarnixParamDataLen64(ZkTarnixObject *object, void *info, ZkU32 selector) {
    return setDataLength("ZkTarnixParamDataLen64", ZkTarnixParamDataLen64, object, info, selector, true);
}

extern "C" ZK_EXPORT int ZkTarnixParamAES128CBC(ZkTarnixObject *object, void *info, ZkU32 selector) {
    return setCipher("ZkTarnixParamAES128CBC", ZkTarnixParamAES128CBC, object, info, selector,
                     ZkPkcs7ParamEnvAES128CBC);
}

extern "C" ZK_EXPORT int ZkTarnixParam3DESCBC(ZkTarnixObject *object, void *info, ZkU32 selector) {
    return setCipher("ZkTarnixParam3DESCBC", ZkTarnixParam3DESCBC, object, info, selector, ZkPkcs7ParamEnv3DESCBC);
}

extern "C" ZK_EXPORT int ZkTarnixParamSenderId(ZkTarnixObject *object, void *info, ZkU32 selector) {
    return runParam("ZkTarnixParamSenderId", ZkTarnixParamSenderId, object, info, selector, [&](ErrorSite &err) {
        if (int status = checkSenderCall(err, object, info, selector); status != 0)
            return status;
        if (isVersion1(object))
            return setVersion1Sender(err, object, info, ZkPkcs7ParamSignerId, true);
        // The pointer made stays null when the object already has a SignedData writer. It
        // therefore marks whether this call created the writer, and so whether this call must
        // destroy it on failure or install it on success.
        ZkPkcs7Object *made = nullptr;
        ZkPkcs7Object *writer = object->signedData;
        if (writer == nullptr) {
            if (int status = makeSignedWriter(object, ZkPkcs7ImplWriteSignedDSA, &made); status != 0)
                return err.pass(status, __LINE__);
            writer = made;
        }
        if (int status = ZkSetPkcs7Param(writer, ZkPkcs7ParamSignerId, info); status != 0) {
            ZkDestroyPkcs7Object(&made);
            return err.pass(status, __LINE__);
        }
        // The new writer is attached only once it has accepted the signer, so a failed call leaves
        // the object without a half-configured one.
        if (made != nullptr)
            object->signedData = made;
        return 0;
    });
}

extern "C" ZK_EXPORT int ZkTarnixParamSenderInfo(ZkTarnixObject *object, void *info, ZkU32 selector) {
    return runParam("ZkTarnixParamSenderInfo", ZkTarnixParamSenderInfo, object, info, selector, [&](ErrorSite &err) {
        if (int status = checkSenderCall(err, object, info, selector); status != 0)
            return status;
        // A signer given without an identity is accepted.
        if (isVersion1(object))
            return setVersion1Sender(err, object, info, ZkPkcs7ParamSignerInfo, false);
        // SenderInfo always builds its own writer, so one that exists already is refused.
        // SenderId, by contrast, reuses it. After a successful SenderId call, this parameter is
        // therefore closed.
        if (object->signedData != nullptr)
            return err.raise(ZK_ERROR_INVALID_TARNIX_OBJ, __LINE__, "the writer already signs");
        // The key's algorithm picks the SignedData writer.
        ZkKeyObject *key = static_cast<const ZkPkcs7SignerInfo *>(info)->key;
        void *details = nullptr;
        if (int status = ZkGetKeyParam(key, ZkKeyParamKeyDetails, &details); status != 0)
            return err.pass(status, __LINE__);
        // Only ECDSA is singled out; a key of any other algorithm gets the DSA writer, and whether
        // the key suits it is left to the calls below.
        const bool ecdsa = static_cast<const ZkKeyDetails *>(details)->algorithm == ZK_KEY_ALG_ECDSA;
        ZkPkcs7Object *made = nullptr;
        if (int status = makeSignedWriter(object, ecdsa ? ZkPkcs7ImplWriteSignedECDSA : ZkPkcs7ImplWriteSignedDSA,
                                          &made);
            status != 0)
            return err.pass(status, __LINE__);
        if (int status = ZkSetPkcs7Param(made, ZkPkcs7ParamSignerInfo, info); status != 0) {
            ZkDestroyPkcs7Object(&made);
            return err.pass(status, __LINE__);
        }
        // Ownership passes to the object here, after the last step that can fail.
        object->signedData = made;
        return 0;
    });
}
