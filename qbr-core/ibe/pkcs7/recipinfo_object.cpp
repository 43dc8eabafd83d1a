// recipinfo_object.cpp - recipient-info objects: creation, the
// multiple-precision implementation, clone, destruction, the parameter
// calls and the object's parameters.
#include "qbr-core/ibe/pkcs7/recipinfo_object.h"

#include <cstring>

#include "qbr-core/crypto/object/api_entry.h"
#include "qbr-core/crypto/object/libctx_layout.h"
#include "qbr-core/crypto/object/object_plumbing.h"
#include "qbr-core/crypto/surrender/surrender.h"
#include "qbr-core/crypto/util/byte_reader.h"
#include "qbr-core/crypto/util/error_site.h"
#include "qbr-core/ibe/identity/identity.h"
#include "qbr-core/ibe/pkcs7/recipinfo_plumbing.h"
#include "qbr-core/providers/der/source/derhelp.h"
#include "quiblumo/zk_der_type_codes.h"
#include "quiblumo/zk_status.h"

namespace {

// Manages a single recipient info: the recipient's identity, the content key in clear and
// encrypted form, the identity-based algorithm and a cached encoding. makeObject is the common
// start for creation and cloning, and destroyObject frees whatever was filled in. The parameter
// functions serve as both setter and getter, told apart by the selector, and some refuse one
// direction. Identity and algorithm can be set only once through them. Values coming in are copied
// or cloned, while the identity is handed out as the object's own pointer.
constexpr const char kSource[] = "qbr-core/ibe/api/recipinfo";
constexpr const char kParamSource[] = "qbr-core/ibe/pkcs7/recipinfo/riparams";

using qbr::ErrorSite;
using qbr::ObjectKind;
using qbr::recipinfo::copyItem;
using qbr::recipinfo::copyItems;
using qbr::recipinfo::dropItem;

// Frees the object's contents, then the object. It also runs on a clone that failed halfway, so
// items and identity may be empty. The owner field is left alone because it holds no reference.
int destroyObject(ZkObject **made) {
    auto *object = static_cast<ZkRecipientInfoObject *>(*made);
    ZkMemoryCtx *memory = qbr::memoryOf(object);
    dropItem(memory, object->encoding, false);
    dropItem(memory, object->encryptedKey, false);
    // The flag marks the clear content key as wiping memory, unlike the other items, which hold
    // encoded or encrypted data.
    dropItem(memory, object->symKey, true);
    dropItem(memory, object->ibeAlgId, false);
    // The identity may have been created on this object's multiple-precision context, so it goes
    // first.
    ZkDestroyIdentityObject(&object->identity);
    object->implInfo = nullptr;
    // The object is destroyed even when releasing the context fails, and the earlier failure is
    // the one reported.
    const int released = ZkDestroyMpIntCtx(&object->mpCtx);
    const int destroyed = CorxDestroyObject(made);
    return released != 0 ? released : destroyed;
}

int cloneObject(ZkObject *source, ZkObject **clone);

// Creates an object that holds no data and is marked active. A clone gets its status overwritten
// with the source's afterwards.
int makeObject(const ErrorSite &err, ZkLibCtx *ctx, ZkRecipientInfoImpl impl, void *info, ZkMpIntCtx *fallback,
               ZkRecipientInfoObject **out) {
    if (int status = qbr::recipinfo::makeWithMpCtx(err, ctx, destroyObject, cloneObject, impl, info, fallback, out);
        status != 0)
        return status;
    (*out)->status = 1;
    return 0;
}

// Makes an independent copy with its own identity and its own key memory. The owner is not carried
// over: a clone belongs to no list until appendEntry puts it in one.
int cloneObject(ZkObject *object, ZkObject **clone) {
    const ErrorSite err(nullptr, object, kSource, "CorxCloneRecipientInfo");
    if (!qbr::isKind(object, ObjectKind::RecipientInfo))
        return err.raise(ZK_ERROR_INVALID_RECIP_INFO_OBJ, __LINE__);
    auto *source = static_cast<ZkRecipientInfoObject *>(object);
    ZkRecipientInfoObject *copy = nullptr;
    // The source's context is passed as the fallback, where plain creation passes null.
    if (int status = makeObject(err, qbr::header(source)->libCtx, source->impl, source->implInfo, source->mpCtx, &copy);
        status != 0)
        return status;
    ZkObject *half = copy;
    ZkMemoryCtx *memory = qbr::memoryOf(source);
    int status = 0;
    // An object may not have an identity yet, and that is no error for a clone. An existing one is
    // cloned, not shared, so changing one object's identity does not affect the other.
    if (source->identity != nullptr) {
        ZkObject *made = nullptr;
        status = err.pass(ZkCloneObject(source->identity, &made), __LINE__);
        copy->identity = static_cast<ZkIdentityObject *>(made);
    }
    if (status == 0)
        status = copyItems(err, memory,
                           {{source->encoding, copy->encoding, false},
                            {source->encryptedKey, copy->encryptedKey, false},
                            {source->symKey, copy->symKey, true},
                            {source->ibeAlgId, copy->ibeAlgId, false}});
    // The progress callback is installed on the clone by ZkCloneObject.
    if (status != 0) {
        // Releases the partial copy with everything stored in it so far; the caller's pointer has
        // not been written.
        ZkReleaseObjectReference(&half);
        return status;
    }
    // The version describes the cached encoding copied above, so the two have to stay together.
    copy->encodedVersion = source->encodedVersion;
    copy->ibeCoder = source->ibeCoder;
    copy->status = source->status;
    *clone = copy;
    return 0;
}

qbr::Entry paramEntry(const char *function, ZkRecipientInfoObject *object, ZkU32 selector) {
    return qbr::recipinfo::paramEntry(kParamSource, function, object, selector);
}

// The identifier the coder writes, checked to be of the identity-based
// group, becomes the object's.
int setIbeAlgorithm(const ErrorSite &err, ZkRecipientInfoObject *object, ZkDerCoder coder) {
    // The algorithm can be set once. Either field being filled is enough to refuse, since the
    // identifier may be present without a coder.
    if (object->ibeCoder != nullptr || object->ibeAlgId.data != nullptr)
        return err.raise(ZK_ERROR_INVALID_SET, __LINE__);
    if (coder == nullptr)
        return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__);
    ZkLibCtx *ctx = qbr::header(object)->libCtx;
    // The encoding must fit in 64 bytes; the size is passed along so the encoder knows the limit.
    std::uint8_t der[64];
    ZkU32 length = 0;
    if (int status = ZkDerEncodeAlgId(ctx, coder, nullptr, der, sizeof der, &length); status != 0)
        return err.pass(status, __LINE__);
    // The identifier is SEQUENCE { OBJECT IDENTIFIER, NULL }: its OID's
    // content goes to the coder's match.
    qbr::ByteReader in(der, length);
    qbr::ByteReader body, oid;
    qbr::der::TagAndLength head;
    // The outer SEQUENCE must fill the encoding exactly, and the OID must lie inside it. For 30 0D
    // 06 09, nine OID bytes and 05 00, the outer length 13 equals the 13 bytes left; after the OID
    // header 11 remain in the body, so a length of 9 fits and those nine bytes become the OID.
    if (qbr::der::readTagAndLength(in, 2, head) != 0 || head.tag != 0x30 || head.length != in.remaining() ||
        !in.readSub(in.remaining(), body) || qbr::der::readTagAndLength(body, 2, head) != 0 || head.tag != 0x06 ||
        head.length > body.remaining() || !body.readSub(static_cast<std::size_t>(head.length), oid))
        return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__);
    // The coder reports its type code by writing through the pointer set below, so this variable
    // has a defined value even if the coder writes nothing.
    ZkU32 typeCode = ZK_DER_TYPE_NONE;
    ZkDerCoderInfo info{};
    info.match.libCtx = ctx;
    // Points into the local buffer, which outlives the coder call; nothing is kept from it.
    info.match.oid = oid.current();
    info.match.oidLen = static_cast<ZkU32>(oid.remaining());
    info.match.position = 2;
    info.match.typeCode = &typeCode;
    // The coder is asked to recognise the OID it has just encoded itself, which yields its type
    // code without a table of known coders.
    if (int status = coder(&info, nullptr, ZK_SEL_DER_MATCH); status != 0)
        return err.pass(status, __LINE__);
    // Both ends of the range count as identity-based, so a coder for a symmetric cipher is refused
    // here although it encodes and matches properly.
    if (typeCode < ZK_DER_TYPE_BF_IBE || typeCode > ZK_DER_TYPE_BBX)
        return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__);
    // The object is touched only after the checks have passed. The coder is stored last, so it is
    // not set without its identifier.
    if (!copyItem(qbr::memoryOf(object), der, length, object->ibeAlgId, false, err.function(), __LINE__))
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    object->ibeCoder = coder;
    return 0;
}

} // namespace

namespace qbr::recipinfo {

// Looks the code up in ranges whose ends are included. The AES rows each cover a run of modes from
// ECB to CFB, so they depend on those constants being numbered without foreign codes in between.
// Lengths are in bytes: an AES-192 mode gives 24. Callers must treat 0 as no fixed length, not as
// an empty key.
std::uint32_t keyLengthOfType(std::uint32_t typeCode) {
    static const struct {
        std::uint32_t first, last, length;
    } table[] = {
        {ZK_DER_TYPE_DES_CBC_PAD, ZK_DER_TYPE_DES_CBC_PAD, 8},
        {ZK_DER_TYPE_3DES_CBC_PAD, ZK_DER_TYPE_3DES_CBC_PAD, 24},
        {ZK_DER_TYPE_AES128_ECB, ZK_DER_TYPE_AES128_CFB, 16},
        {ZK_DER_TYPE_AES192_ECB, ZK_DER_TYPE_AES192_CFB, 24},
        {ZK_DER_TYPE_AES256_ECB, ZK_DER_TYPE_AES256_CFB, 32},
        {ZK_DER_TYPE_IBSE_AES128_CBC, ZK_DER_TYPE_IBSE_AES128_CBC, 16},
        {ZK_DER_TYPE_IBSE_AES192_CBC, ZK_DER_TYPE_IBSE_AES192_CBC, 24},
        {ZK_DER_TYPE_IBSE_AES256_CBC, ZK_DER_TYPE_IBSE_AES256_CBC, 32},
    };
    for (const auto &row : table)
        if (typeCode >= row.first && typeCode <= row.last)
            return row.length;
    return 0;
}

} // namespace qbr::recipinfo

// No fallback context is passed: a new object has no source to take one from.
extern "C" ZK_EXPORT int ZkCreateRecipientInfoObject(ZkLibCtx *ctx, ZkRecipientInfoImpl impl, void *info,
                                                     ZkRecipientInfoObject **object) {
    return qbr::recipinfo::createEntry(kSource, "ZkCreateRecipientInfoObject", ctx, object).run([&](ErrorSite &err) {
        return makeObject(err, ctx, impl, info, nullptr, object);
    });
}

extern "C" ZK_EXPORT int ZkRecipientInfoImplMpCtx(ZkRecipientInfoObject **object, void *info, ZkU32 selector) {
    return qbr::recipinfo::implMpCtx(kSource, "ZkRecipientInfoImplMpCtx", object, info, selector,
                                     ZkRecipientInfoImplMpCtx);
}

// Drops the caller's reference. The clear key is wiped when the object itself is destroyed, which
// is later if other references exist.
extern "C" ZK_EXPORT int ZkDestroyRecipientInfoObject(ZkRecipientInfoObject **object) {
    return qbr::releaseCallerReference(kSource, "ZkDestroyRecipientInfoObject", object, ObjectKind::RecipientInfo,
                                       ZK_ERROR_INVALID_RECIP_INFO_OBJ, __LINE__);
}

extern "C" ZK_EXPORT int ZkSetRecipientInfoParam(ZkRecipientInfoObject *object, ZkRecipientInfoParam param,
                                                 void *info) {
    return qbr::recipinfo::setParamCall(kSource, "ZkSetRecipientInfoParam", object, param, info);
}

extern "C" ZK_EXPORT int ZkGetRecipientInfoParam(ZkRecipientInfoObject *object, ZkRecipientInfoParam param,
                                                 void **out) {
    return qbr::recipinfo::getParamCall(kSource, "ZkGetRecipientInfoParam", object, param, out);
}

// The getter returns the object's own identity without adding a reference, so the caller must not
// destroy it. The setter stores a clone, leaving the given identity with the caller.
extern "C" ZK_EXPORT int ZkRecipientInfoParamIdObject(ZkRecipientInfoObject *object, void *info, ZkU32 selector) {
    return paramEntry("ZkRecipientInfoParamIdObject", object, selector).run([&](ErrorSite &err) {
        if (selector == ZK_SEL_RECIP_INFO_PARAM_GET) {
            if (object->identity == nullptr)
                return err.raise(ZK_ERROR_GET_INFO_UNAVAILABLE, __LINE__);
            *static_cast<ZkIdentityObject **>(info) = object->identity;
            return 0;
        }
        // An identity set through the e-mail parameter below also blocks this, as both fill the
        // same field.
        if (object->identity != nullptr)
            return err.raise(ZK_ERROR_INVALID_SET, __LINE__);
        auto *given = static_cast<ZkObject *>(info);
        if (given == nullptr || !qbr::isKind(given, ObjectKind::Identity))
            return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__);
        ZkObject *made = nullptr;
        if (int status = ZkCloneObject(given, &made); status != 0)
            return err.pass(status, __LINE__);
        object->identity = static_cast<ZkIdentityObject *>(made);
        return 0;
    });
}

// A shortcut that builds the identity from an e-mail address and validity, instead of having the
// caller create one. The getter asks the identity for the same parameter, so it depends on what
// that identity can supply.
extern "C" ZK_EXPORT int ZkRecipientInfoParam822EmailValidity(ZkRecipientInfoObject *object, void *info,
                                                              ZkU32 selector) {
    return paramEntry("ZkRecipientInfoParam822EmailValidity", object, selector).run([&](ErrorSite &err) {
        if (selector == ZK_SEL_RECIP_INFO_PARAM_GET) {
            if (object->identity == nullptr)
                return err.raise(ZK_ERROR_GET_INFO_UNAVAILABLE, __LINE__);
            return err.pass(ZkGetIdentityParam(object->identity, ZkIdentityParam822EmailValidity,
                                               static_cast<void **>(info)),
                            __LINE__);
        }
        if (object->identity != nullptr)
            return err.raise(ZK_ERROR_INVALID_SET, __LINE__);
        if (info == nullptr)
            return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__);
        // The new identity stays in a local variable until its parameter has been accepted, so a
        // failure leaves the object without an identity and the set can be tried again.
        ZkIdentityObject *identity = nullptr;
        int status = err.pass(
            ZkCreateIdentityObject(qbr::header(object)->libCtx, ZkIdentityImplMpCtx, object->mpCtx, &identity),
            __LINE__);
        if (status == 0)
            status = err.pass(ZkSetIdentityParam(identity, ZkIdentityParam822EmailValidity, info), __LINE__);
        if (status != 0) {
            ZkDestroyIdentityObject(&identity);
            return status;
        }
        object->identity = identity;
        return 0;
    });
}

// Here the info pointer is itself the coder, a function pointer carried in a data pointer. ISO C++
// leaves that conversion to the platform; the variant below avoids it.
extern "C" ZK_EXPORT int ZkRecipientInfoParamIBEAlgorithm(ZkRecipientInfoObject *object, void *info,
                                                          ZkU32 selector) {
    return paramEntry("ZkRecipientInfoParamIBEAlgorithm", object, selector)
        .check(selector == ZK_SEL_RECIP_INFO_PARAM_SET, ZK_ERROR_INVALID_GET)
        .run([&](ErrorSite &err) {
            return setIbeAlgorithm(err, object, reinterpret_cast<ZkDerCoder>(info));
        });
}

// Takes the address of a variable holding the coder, so no function pointer is converted to a data
// pointer. The address is checked before it is read, and a null coder stored there is refused by
// setIbeAlgorithm.
extern "C" ZK_EXPORT int ZkRecipientInfoParamIBEAlgorithmNew(ZkRecipientInfoObject *object, void *info,
                                                             ZkU32 selector) {
    return paramEntry("ZkRecipientInfoParamIBEAlgorithmNew", object, selector)
        .check(selector == ZK_SEL_RECIP_INFO_PARAM_SET, ZK_ERROR_INVALID_GET)
        .run([&](ErrorSite &err) {
            if (info == nullptr)
                return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__);
            return setIbeAlgorithm(err, object, *static_cast<ZkDerCoder *>(info));
        });
}

// Get only: the identifier is produced from the coder when the algorithm is set.
extern "C" ZK_EXPORT int ZkRecipientInfoParamIBEAlgId(ZkRecipientInfoObject *object, void *info, ZkU32 selector) {
    return paramEntry("ZkRecipientInfoParamIBEAlgId", object, selector)
        .check(selector == ZK_SEL_RECIP_INFO_PARAM_GET, ZK_ERROR_INVALID_SET)
        .run([&](ErrorSite &err) { return qbr::recipinfo::itemOut(err, object->ibeAlgId, info); });
}

extern "C" ZK_EXPORT int ZkRecipientInfoParamSymmetricKey(ZkRecipientInfoObject *object, void *info,
                                                          ZkU32 selector) {
    return paramEntry("ZkRecipientInfoParamSymmetricKey", object, selector).run([&](ErrorSite &err) {
        return qbr::recipinfo::wipedItemParam(err, qbr::memoryOf(object), object->symKey, info,
                                              selector == ZK_SEL_RECIP_INFO_PARAM_GET);
    });
}

// Checks only the object itself, without going through paramEntry. The selector is passed on with
// the values that mean set and get for this kind of object, and the called function decides
// between them.
extern "C" ZK_EXPORT int ZkRecipientInfoParamSurrenderCallback(ZkRecipientInfoObject *object, void *info,
                                                               ZkU32 selector) {
    return qbr::Entry(kParamSource, "ZkRecipientInfoParamSurrenderCallback")
        .recordAgainst(object, ObjectKind::RecipientInfo)
        .notNull(object)
        .object(object, ObjectKind::RecipientInfo, ZK_ERROR_INVALID_RECIP_INFO_OBJ)
        .run([&](ErrorSite &err) {
            return err.pass(CorxSetObjectSurrender(object, static_cast<const ZkSurrenderCallback *>(info), selector,
                                                   ZK_SEL_RECIP_INFO_PARAM_SET, ZK_SEL_RECIP_INFO_PARAM_GET),
                            __LINE__);
        });
}
