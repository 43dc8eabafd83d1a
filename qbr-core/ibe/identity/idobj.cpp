// idobj.cpp - identity objects: creation, parameters, cloning, destruction,
// request attributes and the identity parameters every kind shares.
#include "qbr-core/ibe/identity/identity.h"

#include <cstring>

#include "qbr-core/crypto/algorithms/openssl_access.h"
#include "qbr-core/crypto/object/api_entry.h"
#include "qbr-core/crypto/object/charset_hook.h"
#include "qbr-core/crypto/object/keyobj.h"
#include "qbr-core/crypto/object/libctx.h"
#include "qbr-core/crypto/object/mpintctx.h"
#include "qbr-core/crypto/object/object_plumbing.h"
#include "qbr-core/crypto/util/error_site.h"
#include "qbr-core/ibe/identity/id_district.h"
#include "qbr-core/ibe/identity/id_keyitems.h"
#include "quiblumo/zk_district.h"
#include "quiblumo/zk_ibe.h"
#include "quiblumo/zk_selectors.h"
#include "quiblumo/zk_status.h"

namespace {

// Errors from creation, cloning, the emptiness check and the set and get entries carry this source
// name; the parameter functions, record installation and the district lookups report kParamsSource
// instead.
constexpr const char kSource[] = "qbr-core/ibe/api/idobj";
constexpr const char kParamsSource[] = "qbr-core/ibe/identity/idparams";

using qbr::ErrorSite;
using qbr::ObjectKind;

// The object is attached to the error site only when it passes the identity check. That lets
// CorxCloneIdentityObject build its site before it has tested the kind of the object it was
// handed.
ErrorSite identitySite(const char *source, const ZkObject *identity, const char *function) {
    return ErrorSite(nullptr, qbr::isIdentity(identity) ? identity : nullptr, source, function);
}

// Each node is a single block holding its name and value too, so one free per node is enough. next
// has to be read before the free, and because list is a reference the owner's head pointer ends up
// NULL.
void freeAttributes(ZkMemoryCtx *memory, CorxRequestAttr *&list) {
    while (list != nullptr) {
        CorxRequestAttr *next = list->next;
        qbr::tableFree(memory, list);
        list = next;
    }
}

// Makes an identity in ctx and runs impl on it; without a multiple-precision
// context afterwards the library context's is taken (none: ZK_ERROR_INVALID_SET).
int makeIdentity(const ErrorSite &err, ZkLibCtx *ctx, ZkIdentityImpl impl, void *info, ZkIdentityObject **out) {
    ZkObject *made = nullptr;
    // From here on the object carries CorxDestroyIdentityObject as its destroy function, so later
    // failures give up the reference instead of freeing fields by hand.
    if (int status = CorxCreateObject(ctx, &made, sizeof(ZkIdentityObject), qbr::kindWord(ObjectKind::Identity),
                                      CorxDestroyIdentityObject);
        status != 0)
        return err.pass(status, __LINE__);
    auto *fresh = static_cast<ZkIdentityObject *>(made);
    qbr::header(fresh)->clone = CorxCloneIdentityObject;

    int status = CorxLoadSpecial(made, CorxSpecialOpenSSLSetup, CorxSpecialOpenSSLCleanup, nullptr);
    // A setup that reports it was not needed counts as success; any other non-zero status skips
    // impl and the context step and ends in the release below.
    if (status == ZK_ERROR_SPECIAL_SETUP_NOT_NEEDED)
        status = 0;
    err.pass(status, __LINE__);
    if (status == 0 && impl != nullptr) {
        // impl is stored in the identity because CorxCloneIdentityObject runs the same function
        // again, with implInfo, to make the copy. A NULL impl is accepted and leaves both fields
        // as creation left them.
        fresh->impl = impl;
        // impl receives the address of a pointer. Handing it a local one keeps fresh and made on
        // the new object whatever impl writes there.
        ZkIdentityObject *filling = fresh;
        status = err.pass(impl(&filling, info, ZK_SEL_IDENTITY_PARAM_SET), __LINE__);
    }
    if (status == 0)
        status = CorxSettleObjectMpCtx(err, ctx, nullptr, &fresh->mpCtx);
    // The caller's out is written only on full success, so a half-made identity never leaves this
    // function.
    if (status != 0) {
        ZkReleaseObjectReference(&made);
        return status;
    }
    *out = fresh;
    return 0;
}

// The parameter entry: the selector must be one of the accepted ones.
int refuseSelector(const ErrorSite &err, std::uint32_t selector, bool canSet, bool canGet, std::uint32_t line) {
    // line comes from the caller so that the error names the place of the call and not this
    // helper. With canSet false and canGet true, a set selector gives ZK_ERROR_INVALID_SET, a get
    // selector gives 0, and a selector that is neither gives ZK_ERROR_INVALID_TYPE.
    if (selector == ZK_SEL_IDENTITY_PARAM_SET && !canSet)
        return err.raise(ZK_ERROR_INVALID_SET, line);
    if (selector == ZK_SEL_IDENTITY_PARAM_GET && !canGet)
        return err.raise(ZK_ERROR_INVALID_GET, line);
    if (selector != ZK_SEL_IDENTITY_PARAM_SET && selector != ZK_SEL_IDENTITY_PARAM_GET)
        return err.raise(ZK_ERROR_INVALID_TYPE, line);
    return 0;
}

// Copies name and value into one block behind the node: node, name, NUL, value. With a 5-byte name
// and a 3-byte value the block is sizeof(CorxRequestAttr) + 9 bytes, and the value starts 6 bytes
// after the node. The caller keeps its own buffers.
int appendAttribute(const ErrorSite &err, ZkIdentityObject *identity, const char *name, std::uint32_t nameLength,
                    const std::uint8_t *value, std::uint32_t valueLength) {
    // A NULL value is stored as an empty one whatever length came with it, so the size below and
    // the copy agree.
    if (value == nullptr)
        valueLength = 0;
    // The sum is made in 64 bits because two 32-bit lengths can wrap: a nameLength of 0xFFFFFFFF
    // plus the terminator would be 0 in 32 bits. The allocator takes a 32-bit size, hence the
    // limit that follows.
    const std::uint64_t size = std::uint64_t{sizeof(CorxRequestAttr)} + nameLength + 1 + valueLength;
    if (size > 0xFFFFFFFFu)
        return err.raise(ZK_ERROR_INVALID_INPUT_LENGTH, __LINE__);
    ZkMemoryCtx *memory = qbr::memoryOf(identity);
    auto *node = static_cast<CorxRequestAttr *>(
        qbr::tableAlloc(memory, static_cast<std::uint32_t>(size), ZK_MEM_FLAG_NONE, err.function(), __LINE__));
    if (node == nullptr)
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    // Only the node part is cleared; this is what makes next NULL and so ends the list after the
    // append.
    std::memset(node, 0, sizeof *node);
    auto *bytes = reinterpret_cast<std::uint8_t *>(node + 1);
    node->name = reinterpret_cast<char *>(bytes);
    std::memcpy(node->name, name, nameLength);
    // The name gets a terminator, the value does not; readers of the value must use valueLength.
    node->name[nameLength] = '\0';
    node->nameLength = nameLength;
    node->value = bytes + nameLength + 1;
    if (valueLength > 0)
        std::memcpy(node->value, value, valueLength);
    node->valueLength = valueLength;
    // Walking the links instead of the nodes lets an empty list take the same path as a filled
    // one. Appending at the end keeps the order in which attributes were added, at the cost of a
    // full walk each time: adding four to an empty list follows 0 + 1 + 2 + 3 links.
    CorxRequestAttr **tail = &identity->attributes;
    while (*tail != nullptr)
        tail = &(*tail)->next;
    *tail = node;
    return 0;
}

} // namespace

// The accepted numbers have gaps: 22, 24, 28 and 30 lie between them and return false, so a range
// test cannot stand in for the switch.
bool qbr::isSymmetricIdAlgorithm(std::uint32_t algorithm) {
    switch (algorithm) {
    case 21: case 23: case 25: case 26: case 27: case 29: case 31: return true;
    default: return false;
    }
}

// The item must be cleared together with the free, since a NULL encoding.data is how the emptiness
// check, the comparison and the clone recognise an identity without a kept encoding. The version
// goes back to 0 because it describes the dropped bytes.
void CorxDropIdentityEncoding(ZkIdentityObject *identity) {
    qbr::tableFree(qbr::memoryOf(identity), identity->encoding.data);
    identity->encoding = ZkItem{};
    identity->encodedVersion = 0;
}

// Releases what the identity holds first and the object itself last, because every earlier step
// still reads its fields. It also runs on identities that failed halfway through creation or
// cloning, so the record and the async state may be absent.
int CorxDestroyIdentityObject(ZkObject **object) {
    auto *identity = static_cast<ZkIdentityObject *>(*object);
    // Fetched up front: the async and record destroy callbacks and the attribute list all need the
    // library context.
    ZkLibCtx *ctx = qbr::header(identity)->libCtx;
    CorxDropIdentityEncoding(identity);
    // The async state is destroyed only when both it and its destroy function are present; the
    // pointer is cleared in either case.
    if (identity->asyncInfo != nullptr && identity->asyncDestroy != nullptr)
        identity->asyncDestroy(ctx, identity->asyncInfo);
    identity->asyncInfo = nullptr;
    if (identity->record != nullptr && identity->record->destroy != nullptr)
        identity->record->destroy(ctx, identity->record);
    identity->record = nullptr;
    freeAttributes(ctx->memory, identity->attributes);
    CorxIdDistrictDestroy(&identity->district);
    // Both calls run even when the first fails, so an error from the context does not keep the
    // object alive. The context's status wins: 0 from the first call and an error from the second
    // returns the second, two errors return the first.
    const int released = ZkDestroyMpIntCtx(&identity->mpCtx);
    const int destroyed = CorxDestroyObject(object);
    return released != 0 ? released : destroyed;
}

// Takes over record on both outcomes: it is either kept by the identity or destroyed here. A
// caller that gets an error must not free or use it again.
int CorxInstallIdentityRecord(ZkIdentityObject *identity, CorxIdentityRecord *record) {
    const ErrorSite err = identitySite(kParamsSource, identity, "CorxInstallIdentityRecord");
    if (identity->record != nullptr) {
        // One description per identity: a second one would leave the kept
        // encoding and district naming the first.
        record->destroy(qbr::header(identity)->libCtx, record);
        return err.raise(ZK_ERROR_INVALID_SET, __LINE__);
    }
    identity->record = record;
    return 0;
}

// The result is a status, not a truth value: 0 means the identity is empty,
// ZK_ERROR_INVALID_ID_OBJ means it has a record, an encoding or a district. Request attributes and
// the algorithm fields are not looked at.
int CorxIsIdentityObjectEmpty(ZkIdentityObject *identity) {
    if (identity->record != nullptr || identity->encoding.data != nullptr || identity->district != nullptr)
        return identitySite(kSource, identity, "CorxIsIdentityObjectEmpty").raise(ZK_ERROR_INVALID_ID_OBJ, __LINE__);
    return 0;
}

// The answer is in *same; the return value is 0 on every path. Only kept encodings are compared
// and none is made here, so an identity without one is reported as different even from itself.
int CorxIsSameIdentity(ZkIdentityObject *first, ZkIdentityObject *second, int *same) {
    *same = 0;
    if (!qbr::isIdentity(first) || !qbr::isIdentity(second))
        return 0;
    // Equal lengths are required before memcmp, which therefore stays within both buffers.
    if (first->encoding.data == nullptr || second->encoding.data == nullptr ||
        first->encoding.len != second->encoding.len)
        return 0;
    *same = std::memcmp(first->encoding.data, second->encoding.data, first->encoding.len) == 0 ? 1 : 0;
    return 0;
}

// Builds the copy in two stages: makeIdentity with the source's impl, then the source record's own
// param function with its cloneInfo, which has to install a record in the copy. The remaining
// fields are then carried over one by one. The async state is not among them.
int CorxCloneIdentityObject(ZkObject *object, ZkObject **clone) {
    ErrorSite err = identitySite(kSource, object, "CorxCloneIdentityObject");
    if (!qbr::isIdentity(object))
        return err.raise(ZK_ERROR_INVALID_ID_OBJ, __LINE__);
    auto *source = static_cast<ZkIdentityObject *>(object);
    // The record's param function is what rebuilds the description, so an identity without a
    // record, or whose record has none, cannot be cloned.
    if (source->record == nullptr || source->record->param == nullptr)
        return err.raise(ZK_ERROR_INVALID_ID_OBJ, __LINE__);
    ZkLibCtx *ctx = qbr::header(source)->libCtx;

    ZkIdentityObject *copy = nullptr;
    // The Impl info of the multiple-precision implementation is the context
    // itself; the new identity takes a reference of its own on it.
    if (int status = makeIdentity(err, ctx, source->impl, source->implInfo, &copy); status != 0)
        return status;
    // The release call takes the address of a ZkObject pointer, so the copy is also held under
    // that type for the failure path.
    ZkObject *half = copy;
    int status = err.pass(source->record->param(copy, source->record->cloneInfo, ZK_SEL_IDENTITY_PARAM_SET), __LINE__);
    // A param function may return 0 without installing a record; the lines below write through
    // copy->record, so that case is turned into an error first.
    if (status == 0 && copy->record == nullptr)
        status = err.raise(ZK_ERROR_INVALID_ID_OBJ, __LINE__);
    if (status == 0) {
        // These values live in the record itself and are written over whatever the param function
        // put there.
        copy->record->identityTime = source->record->identityTime;
        copy->record->tableWord = source->record->tableWord;
        // This appends, so attributes the param function may have added to the copy stay in front
        // of the source's.
        status = CorxIdentityParamKeyRequestAttrId(copy, source, ZK_SEL_IDENTITY_PARAM_SET);
    }
    if (status == 0) {
        // Assigned after the param function has run, so the source's values replace those it may
        // have set.
        copy->symmetric = source->symmetric;
        copy->algorithm = source->algorithm;
        copy->keySize = source->keySize;
        copy->localDomain = source->localDomain;
        // A district holding parameters replaces one the copy received
        // without them; one without parameters is cloned only when the copy
        // has none.
        if (source->district != nullptr) {
            // With parameters on both sides the copy keeps the district it already has. With
            // parameters only in the source, the copy's district is destroyed, and the pointer
            // must then be NULL for the next test to clone the source's.
            if (CorxIdDistrictHasCurrent(source->district) && copy->district != nullptr &&
                !CorxIdDistrictHasCurrent(copy->district))
                CorxIdDistrictDestroy(&copy->district);
            if (copy->district == nullptr)
                status = err.pass(CorxIdDistrictClone(source->district, &copy->district), __LINE__);
        }
    }
    // Carrying the encoding over lets CorxIsSameIdentity match the clone with its source without
    // encoding again. The bytes are a separate allocation, so dropping one identity's encoding
    // leaves the other's intact.
    if (status == 0 && source->encoding.data != nullptr) {
        status = err.pass(CorxCopyItemDataAlloc(ctx, ZK_MEM_FLAG_OWNED_COPY, 0, &source->encoding, &copy->encoding),
                          __LINE__);
        copy->encodedVersion = source->encodedVersion;
    }
    // Releasing the reference undoes every stage at once, and *clone has not been written at this
    // point.
    if (status != 0) {
        ZkReleaseObjectReference(&half);
        return status;
    }
    *clone = copy;
    return 0;
}

// Set only: attributes are added one call at a time and the same name may be added twice, since
// nothing searches the list. Name and value are copied, so info need not outlive the call.
int CorxIdentityParamKeyRequestAttr(ZkIdentityObject *identity, void *info, std::uint32_t selector) {
    const ErrorSite err = identitySite(kParamsSource, identity, "CorxIdentityParamKeyRequestAttr");
    if (int status = refuseSelector(err, selector, true, false, __LINE__); status != 0)
        return status;
    const auto *attr = static_cast<const ZkKeyRequestAttrInfo *>(info);
    if (attr == nullptr || attr->name == nullptr)
        return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__);
    // The name's length is measured here, so it must be NUL-terminated; the value comes with an
    // explicit length and may contain zero bytes.
    const std::uint32_t nameLength = static_cast<std::uint32_t>(std::strlen(attr->name));
    return appendAttribute(err, identity, attr->name, nameLength, attr->value, attr->valueLength);
}

// info is another identity, whose attributes are copied to the end of this one's list; the other
// identity is left unchanged.
int CorxIdentityParamKeyRequestAttrId(ZkIdentityObject *identity, void *info, std::uint32_t selector) {
    const ErrorSite err = identitySite(kParamsSource, identity, "CorxIdentityParamKeyRequestAttrId");
    if (int status = refuseSelector(err, selector, true, false, __LINE__); status != 0)
        return status;
    auto *other = static_cast<ZkIdentityObject *>(info);
    if (other == nullptr || !qbr::isIdentity(other))
        return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__);
    // Without this test the loop would append to the very list it is walking and keep meeting its
    // own new nodes until an allocation failed.
    if (other == identity)
        return 0;
    // Stops at the first failure and leaves the nodes already appended in place. The clone copes
    // by discarding the whole copy; other callers must expect a partly extended list.
    for (const CorxRequestAttr *node = other->attributes; node != nullptr; node = node->next)
        if (int status = appendAttribute(err, identity, node->name, node->nameLength, node->value, node->valueLength);
            status != 0)
            return status;
    return 0;
}

// The district supplies the parameters, chosen by the identity's algorithm and keySize, so these
// have to be set beforehand. Without a district *params is NULL.
int CorxGetIdAlgParams(ZkIdentityObject *identity, ZkParameterObject **params) {
    const ErrorSite err = identitySite(kParamsSource, identity, "CorxGetIdAlgParams");
    *params = nullptr;
    if (identity->district == nullptr)
        return err.raise(ZK_ERROR_INVALID_ID_OBJ, __LINE__);
    return err.pass(CorxIdDistrictAlgParams(identity->district, identity->algorithm, identity->keySize, params),
                    __LINE__);
}

int CorxIdBFParamsOfDistrict(ZkIdentityObject *identity, void **out) {
    // The district's BF parameter object, read through the BF parameter
    // function: the caller receives its parameter record.
    const ErrorSite err = identitySite(kParamsSource, identity, "CorxIdBFParamsOfDistrict");
    void *params = nullptr;
    // Two lookups in a row: the first yields a parameter object as a void pointer, the second
    // reads the record out of it into the caller's out.
    if (int status = ZkGetDistrictParam(identity->district, ZkDistrictParamBFParameters, &params); status != 0)
        return err.pass(status, __LINE__);
    return err.pass(
        ZkGetParameterParam(static_cast<ZkParameterObject *>(params), ZkParameterParamBFType1IBEParams, out),
        __LINE__);
}

extern "C" ZK_EXPORT int ZkCreateIdentityObject(ZkLibCtx *ctx, ZkIdentityImpl impl, void *info,
                                                ZkIdentityObject **identity) {
    return qbr::Entry(kSource, "ZkCreateIdentityObject")
        .recordInto(ctx)
        .emptyPlace(identity)
        .context(ctx)
        .run([&](ErrorSite &err) { return makeIdentity(err, ctx, impl, info, identity); });
}

// Adds nothing to the identity; makeIdentity afterwards settles the multiple-precision context
// from the library context.
extern "C" ZK_EXPORT int ZkIdentityImplBasic(ZkIdentityObject **identity, void *info, ZkU32 selector) {
    return qbr::defaultImplEntry(kSource, "ZkIdentityImplBasic", identity, ObjectKind::Identity, info, selector,
                                 ZK_SEL_IDENTITY_PARAM_SET)
        .run([](ErrorSite &) { return 0; });
}

extern "C" ZK_EXPORT int ZkIdentityImplMpCtx(ZkIdentityObject **identity, void *info, ZkU32 selector) {
    return qbr::mpCtxImplEntry(kSource, "ZkIdentityImplMpCtx", identity, ObjectKind::Identity, ZK_ERROR_INVALID_ID_OBJ,
                               selector, ZK_SEL_IDENTITY_PARAM_SET)
        .run([&](ErrorSite &err) {
            // The context arrives in info. Once taken, it is also stored as implInfo, because the
            // clone passes implInfo back to this function as info.
            if (int status = qbr::takeMpCtx(err, *identity, info, __LINE__); status != 0)
                return status;
            (*identity)->implInfo = (*identity)->mpCtx;
            return 0;
        });
}

// param is called directly with the set selector, so the meaning of info, and whether a set is
// accepted at all, is decided by that function.
extern "C" ZK_EXPORT int ZkSetIdentityParam(ZkIdentityObject *identity, ZkIdentityParam param, void *info) {
    return qbr::Entry(kSource, "ZkSetIdentityParam")
        .notNull(identity, param)
        .object(identity, ObjectKind::Identity, ZK_ERROR_INVALID_ID_OBJ)
        .run([&](ErrorSite &err) { return err.pass(param(identity, info, ZK_SEL_IDENTITY_PARAM_SET), __LINE__); });
}

extern "C" ZK_EXPORT int ZkGetIdentityParam(ZkIdentityObject *identity, ZkIdentityParam param, void **out) {
    // The address out itself travels as info, which is why the get branches cast info to void **
    // and write the result through it.
    return qbr::Entry(kSource, "ZkGetIdentityParam")
        .notNull(identity, param, out)
        .clear(out)
        .object(identity, ObjectKind::Identity, ZK_ERROR_INVALID_ID_OBJ)
        .run([&](ErrorSite &err) { return err.pass(param(identity, out, ZK_SEL_IDENTITY_PARAM_GET), __LINE__); });
}

// Gives up the caller's reference; CorxDestroyIdentityObject is the destroy function behind it and
// is not called directly here.
extern "C" ZK_EXPORT int ZkDestroyIdentityObject(ZkIdentityObject **identity) {
    return qbr::releaseCallerReference(kSource, "ZkDestroyIdentityObject", identity, ObjectKind::Identity,
                                       ZK_ERROR_INVALID_ID_OBJ, __LINE__);
}

// Hands out the address of the time inside the record, not a copy, so the pointer must not be used
// after the identity is gone.
static int ZkIdentityParamTimeBody(ZkIdentityObject *identity, void *info, ZkU32 selector) {
    const ErrorSite err = identitySite(kParamsSource, identity, "ZkIdentityParamTime");
    if (int status = refuseSelector(err, selector, false, true, __LINE__); status != 0)
        return status;
    if (info == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    // A month of 0 marks a time that was not filled in, and is reported the same way as a missing
    // record.
    if (identity->record == nullptr || identity->record->identityTime.month == 0)
        return err.raise(ZK_ERROR_GET_INFO_UNAVAILABLE, __LINE__);
    *static_cast<void **>(info) = &identity->record->identityTime;
    return 0;
}

static int ZkIdentityParamCommonNameBody(ZkIdentityObject *identity, void *info, ZkU32 selector) {
    const ErrorSite err = identitySite(kParamsSource, identity, "ZkIdentityParamCommonName");
    if (int status = refuseSelector(err, selector, false, true, __LINE__); status != 0)
        return status;
    if (info == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    CorxIdentityRecord *record = identity->record;
    if (record == nullptr || record->commonName == nullptr)
        return err.raise(ZK_ERROR_GET_INFO_UNAVAILABLE, __LINE__);
    // The item lives with the identity, replaced by the next get.
    void *block = nullptr;
    // The record keeps pointer and length as separate fields while the caller expects a ZkItem, so
    // one is allocated and attached to the identity under kIdentityKeyCommonName. The caller does
    // not free it.
    if (int status = CorxAllocAndLoadStruct(identity, sizeof(ZkItem), kIdentityKeyCommonName, &block); status != 0)
        return err.pass(status, __LINE__);
    auto *item = static_cast<ZkItem *>(block);
    // The item points at the record's own bytes and does not copy them; writing through it would
    // change the identity's name.
    item->data = reinterpret_cast<unsigned char *>(record->commonName);
    item->len = record->commonNameLength;
    *static_cast<void **>(info) = item;
    return 0;
}

// Get returns the identity's own district object, set stores a clone. A caller may destroy the
// district it passed in, but not the one it got.
static int ZkIdentityParamDistrictBody(ZkIdentityObject *identity, void *info, ZkU32 selector) {
    const ErrorSite err = identitySite(kParamsSource, identity, "ZkIdentityParamDistrict");
    if (int status = refuseSelector(err, selector, true, true, __LINE__); status != 0)
        return status;
    if (selector == ZK_SEL_IDENTITY_PARAM_GET) {
        if (info == nullptr)
            return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
        if (identity->district == nullptr)
            return err.raise(ZK_ERROR_GET_INFO_UNAVAILABLE, __LINE__);
        *static_cast<void **>(info) = identity->district;
        return 0;
    }
    // A district can be set only once. This is tested before info is looked at, so a second set
    // gives ZK_ERROR_INVALID_SET even with a bad info.
    if (identity->district != nullptr)
        return err.raise(ZK_ERROR_INVALID_SET, __LINE__);
    if (info == nullptr || !CorxIdIsDistrict(info))
        return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__);
    auto *district = static_cast<ZkDistrictObject *>(info);
    // One of the two names is enough; a district with neither is refused.
    if (CorxIdDistrictDomainName(district) == nullptr && CorxIdDistrictQualifiedName(district) == nullptr)
        return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__);
    ZkDistrictObject *copy = nullptr;
    if (int status = CorxIdDistrictClone(district, &copy); status != 0)
        return err.pass(status, __LINE__);
    // Stored only after the clone succeeded, so a failed set leaves both the district and the
    // symmetric flag as they were.
    identity->district = copy;
    identity->symmetric = 0;
    return 0;
}

static int ZkIdentityParamIBEParamsBody(ZkIdentityObject *identity, void *info, ZkU32 selector) {
    const ErrorSite err = identitySite(kParamsSource, identity, "ZkIdentityParamIBEParams");
    if (int status = refuseSelector(err, selector, false, true, __LINE__); status != 0)
        return status;
    if (info == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    // Tested here so that a missing district is reported as ZK_ERROR_GET_INFO_UNAVAILABLE, before
    // the lookup chain gets to read it.
    if (identity->district == nullptr)
        return err.raise(ZK_ERROR_GET_INFO_UNAVAILABLE, __LINE__);
    return err.pass(CorxIdBFParamsOfDistrict(identity, static_cast<void **>(info)), __LINE__);
}

static int ZkKeyParamEncodedIdentityBody(ZkKeyObject *key, void *info, ZkU32 selector) {
    const ErrorSite err(nullptr, qbr::isKeyObject(key) ? key : nullptr, kParamsSource, "ZkKeyParamEncodedIdentity");
    // Keys have selectors of their own, so refuseSelector, which knows the identity ones, cannot
    // be used. The selector is judged before the pointers: a set with a NULL key gives
    // ZK_ERROR_INVALID_SET.
    if (selector == ZK_SEL_KEY_PARAM_SET)
        return err.raise(ZK_ERROR_INVALID_SET, __LINE__);
    if (selector != ZK_SEL_KEY_PARAM_GET)
        return err.raise(ZK_ERROR_INVALID_TYPE, __LINE__);
    if (key == nullptr || info == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    // The caller receives the address of the key's own item, valid as long as the key keeps it. An
    // item with a pointer but length 0 counts as absent.
    ZkItem &item = key->attached[kKeyAttachedEncodedIdentity];
    if (item.data == nullptr || item.len == 0)
        return err.raise(ZK_ERROR_GET_INFO_UNAVAILABLE, __LINE__);
    *static_cast<void **>(info) = &item;
    return 0;
}

static int ZkKeyParamResponseMessageBody(ZkKeyObject *key, void *info, ZkU32 selector) {
    const ErrorSite err(nullptr, qbr::isKeyObject(key) ? key : nullptr, kParamsSource, "ZkKeyParamResponseMessage");
    if (selector == ZK_SEL_KEY_PARAM_SET)
        return err.raise(ZK_ERROR_INVALID_SET, __LINE__);
    if (selector != ZK_SEL_KEY_PARAM_GET)
        return err.raise(ZK_ERROR_INVALID_TYPE, __LINE__);
    if (key == nullptr || info == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    const ZkItem &item = key->attached[kKeyAttachedResponseMessage];
    // Only a NULL pointer counts as absent here, so a message of length 0 with a buffer is still
    // returned, unlike the encoded identity above. The caller gets a bare character pointer
    // without a length and relies on the terminator.
    if (item.data == nullptr)
        return err.raise(ZK_ERROR_GET_INFO_UNAVAILABLE, __LINE__);
    // The message is kept NUL-terminated; the character-set hook hands it
    // back unchanged in this library.
    char *allocated = nullptr;
    const char *converted = nullptr;
    std::uint32_t convertedLength = 0;
    if (int status = CorxUTF8ConvertAlloc(key, nullptr, 1, 0, reinterpret_cast<const char *>(item.data),
                                          static_cast<int>(item.len), &allocated, &converted, &convertedLength);
        status != 0)
        return err.pass(status, __LINE__);
    // When the conversion allocated a string, the key takes it over under
    // kIdentityKeyResponseMessage, which keeps the returned pointer alive. If that fails the
    // string still belongs to this function and is freed here.
    if (allocated != nullptr) {
        if (int status = CorxLoadConvertedString(key, kIdentityKeyResponseMessage, allocated); status != 0) {
            qbr::tableFree(qbr::memoryOf(key), allocated);
            return err.pass(status, __LINE__);
        }
    }
    *static_cast<const void **>(info) = converted;
    return 0;
}

// The exported parameters: the entry checks the object and holds the
// catch-all around each body.
extern "C" ZK_EXPORT int ZkIdentityParamTime(ZkIdentityObject *identity, void *info, ZkU32 selector) {
    // The object check comes before the body, which is why the identity bodies read the identity's
    // fields without testing the pointer.
    return qbr::Entry(kParamsSource, "ZkIdentityParamTime")
        .object(identity, qbr::ObjectKind::Identity, ZK_ERROR_INVALID_ID_OBJ)
        .run([&](qbr::ErrorSite &) { return ZkIdentityParamTimeBody(identity, info, selector); });
}

extern "C" ZK_EXPORT int ZkIdentityParamCommonName(ZkIdentityObject *identity, void *info, ZkU32 selector) {
    return qbr::Entry(kParamsSource, "ZkIdentityParamCommonName")
        .object(identity, qbr::ObjectKind::Identity, ZK_ERROR_INVALID_ID_OBJ)
        .run([&](qbr::ErrorSite &) { return ZkIdentityParamCommonNameBody(identity, info, selector); });
}

extern "C" ZK_EXPORT int ZkIdentityParamDistrict(ZkIdentityObject *identity, void *info, ZkU32 selector) {
    return qbr::Entry(kParamsSource, "ZkIdentityParamDistrict")
        .object(identity, qbr::ObjectKind::Identity, ZK_ERROR_INVALID_ID_OBJ)
        .run([&](qbr::ErrorSite &) { return ZkIdentityParamDistrictBody(identity, info, selector); });
}

extern "C" ZK_EXPORT int ZkIdentityParamIBEParams(ZkIdentityObject *identity, void *info, ZkU32 selector) {
    return qbr::Entry(kParamsSource, "ZkIdentityParamIBEParams")
        .object(identity, qbr::ObjectKind::Identity, ZK_ERROR_INVALID_ID_OBJ)
        .run([&](qbr::ErrorSite &) { return ZkIdentityParamIBEParamsBody(identity, info, selector); });
}

extern "C" ZK_EXPORT int ZkKeyParamEncodedIdentity(ZkKeyObject *key, void *info, ZkU32 selector) {
    // The chain has no object step here, so the body tests key for NULL itself; the same holds for
    // ZkKeyParamResponseMessage.
    return qbr::Entry(kParamsSource, "ZkKeyParamEncodedIdentity").run([&](qbr::ErrorSite &) { return ZkKeyParamEncodedIdentityBody(key, info, selector); });
}

extern "C" ZK_EXPORT int ZkKeyParamResponseMessage(ZkKeyObject *key, void *info, ZkU32 selector) {
    return qbr::Entry(kParamsSource, "ZkKeyParamResponseMessage").run([&](qbr::ErrorSite &) { return ZkKeyParamResponseMessageBody(key, info, selector); });
}
