// algobj.cpp - the algorithm object: creation, destruction, the generic
// parameter calls, and the class-context helpers of implementations.
#include "qbr-core/crypto/object/algobj.h"

#include <openssl/crypto.h>

#include "qbr-core/crypto/object/api_entry.h"
#include "qbr-core/crypto/object/libctx.h"
#include "qbr-core/crypto/util/api_guard.h"
#include "qbr-core/crypto/util/error_site.h"
#include "quiblumo/zk_selectors.h"
#include "quiblumo/zk_status.h"

namespace {

// Manages the life of an algorithm object and gives typed access to the class context it owns.
// Creation hands a new object to an implementation function, which is expected to build a class
// context and install it together with its destroy function. Destruction runs that stored function
// first and the generic object teardown last, because the context's blocks go back through the
// object's memory table. Exported calls check their arguments in an Entry chain, while the
// internal calls that report errors do so through an ErrorSite of their own.
constexpr const char kSource[] = "qbr-core/crypto/object/algobj";

using qbr::ErrorSite;

} // namespace

namespace qbr {

// The class is tested by bit mask, so more than one class value can pass; the digest, MAC and
// encode versions need an exact match. The class byte is the only evidence for the cast from void
// *, so it must describe the block installed with it.
CorxCipherClassCtx *cipherCtxOf(ZkAlgorithmObject *object) {
    if (!isAlgorithmObject(object) || !isCipherClass(object->algClass))
        return nullptr;
    return static_cast<CorxCipherClassCtx *>(object->classCtx);
}

CorxDigestClassCtx *digestCtxOf(ZkAlgorithmObject *object) {
    if (!isAlgorithmObject(object) || object->algClass != ZK_ALG_CLASS_DIGEST)
        return nullptr;
    return static_cast<CorxDigestClassCtx *>(object->classCtx);
}

CorxMACClassCtx *macCtxOf(ZkAlgorithmObject *object) {
    if (!isAlgorithmObject(object) || object->algClass != ZK_ALG_CLASS_MAC)
        return nullptr;
    return static_cast<CorxMACClassCtx *>(object->classCtx);
}

CorxEncodeClassCtx *encodeCtxOf(ZkAlgorithmObject *object) {
    if (!isAlgorithmObject(object) || object->algClass != ZK_ALG_CLASS_ENCODE)
        return nullptr;
    return static_cast<CorxEncodeClassCtx *>(object->classCtx);
}

CorxSignClassCtx *signCtxOf(ZkAlgorithmObject *object) {
    // Accepts a non-empty set of sign and verify bits and nothing else: 0x10, 0x20 and 0x30 pass,
    // 0x31 fails the first test for its stray bit, and 0 fails the second.
    if (!isAlgorithmObject(object) || (object->algClass & ~ZK_ALG_CLASS_SIGN_VERIFY) != 0 ||
        (object->algClass & ZK_ALG_CLASS_SIGN_VERIFY) == 0)
        return nullptr;
    return static_cast<CorxSignClassCtx *>(object->classCtx);
}

void wipeAndFree(ZkObject *object, void *block) {
    if (block == nullptr)
        return;
    ZkMemoryCtx *memory = memoryOf(object);
    ZkU32 size = 0;
    ZkU32 flags = 0;
    // Callers pass no length, so it is read from the memory table, and this must happen before the
    // block is freed. The object must therefore be one that uses the table the block was allocated
    // from.
    memory->GetBufferInfo(block, &size, &flags);
    OPENSSL_cleanse(block, size);
    tableFree(memory, block);
}

} // namespace qbr

int CorxDestroyAlgorithmObject(ZkObject **object) {
    if (object == nullptr || *object == nullptr)
        return 0;
    ZkAlgorithmObject *self = qbr::asAlgorithm(*object);
    // The destroy function still needs a live object, as it finds the memory table through it. Its
    // status is ignored, so the rest of the teardown always follows.
    if (self->classCtxDestroy != nullptr && self->classCtx != nullptr)
        self->classCtxDestroy(self, self->classCtx);
    self->classCtx = nullptr;
    self->classCtxDestroy = nullptr;
    if (self->mpCtx != nullptr)
        ZkDestroyMpIntCtx(&self->mpCtx);
    return CorxDestroyObject(object);
}

extern "C" ZK_EXPORT int ZkCreateAlgorithmObject(ZkLibCtx *ctx, ZkAlgorithmImpl impl, void *info,
                                                 ZkAlgorithmObject **object) {
    return qbr::Entry(kSource, "ZkCreateAlgorithmObject")
        .recordInto(ctx)
        .emptyPlace(object)
        .run([&](ErrorSite &err) {
            ZkObject *made = nullptr;
            if (int status = CorxCreateObject(ctx, &made, sizeof(ZkAlgorithmObject),
                                              qbr::kindWord(qbr::ObjectKind::Algorithm), CorxDestroyAlgorithmObject);
                status != 0)
                return err.pass(status, __LINE__);
            ZkAlgorithmObject *fresh = qbr::asAlgorithm(made);
            fresh->state = ZK_ALG_STATE_CREATED;
            if (impl != nullptr) {
                // The implementation gets the address of the local pointer and could change or
                // clear it. After a failure the release therefore uses the pointer it left, or the
                // one first created if that is now NULL. The caller's place is written only on
                // success and stays NULL otherwise.
                if (int status = impl(&fresh, info, ZK_SEL_ALGORITHM_PARAM_SET); status != 0) {
                    ZkObject *doomed = fresh != nullptr ? fresh : made;
                    ZkReleaseObjectReference(&doomed);
                    return err.pass(status, __LINE__);
                }
            }
            *object = fresh;
            return 0;
        });
}

// NULL, or a pointer to NULL, counts as success. An object of the wrong kind leaves the caller's
// pointer as it was, but once a release is tried the pointer is cleared whatever the status.
extern "C" ZK_EXPORT int ZkDestroyAlgorithmObject(ZkAlgorithmObject **object) {
    if (object == nullptr || *object == nullptr)
        return 0;
    return qbr::Entry(kSource, "ZkDestroyAlgorithmObject")
        .object(*object, qbr::ObjectKind::Algorithm, ZK_ERROR_INVALID_ALG_OBJ)
        .run([&](ErrorSite &) {
            ZkObject *doomed = *object;
            const int status = ZkReleaseObjectReference(&doomed);
            *object = nullptr;
            return status;
        });
}

namespace {

// The generic set and get: the object, then the parameter function and, to a
// get, the out pointer (ZK_ERROR_NULL_ARG).
int runParam(const char *name, ZkAlgorithmObject *object, ZkAlgorithmParam param, void *info,
             std::uint32_t selector) {
    // A set may pass NULL info, whose meaning is left to the parameter function; a get may not,
    // because info is then the caller's out pointer.
    return qbr::Entry(kSource, name)
        .object(object, qbr::ObjectKind::Algorithm, ZK_ERROR_INVALID_ALG_OBJ)
        .notNull(param)
        .check(info != nullptr || selector != ZK_SEL_ALGORITHM_PARAM_GET, ZK_ERROR_NULL_ARG)
        .run([&](ErrorSite &err) { return err.pass(param(object, info, selector), __LINE__); });
}

} // namespace

extern "C" ZK_EXPORT int ZkSetAlgorithmParam(ZkAlgorithmObject *object, ZkAlgorithmParam param, void *info) {
    return runParam("ZkSetAlgorithmParam", object, param, info, ZK_SEL_ALGORITHM_PARAM_SET);
}

extern "C" ZK_EXPORT int ZkGetAlgorithmParam(ZkAlgorithmObject *object, ZkAlgorithmParam param, void **out) {
    return runParam("ZkGetAlgorithmParam", object, param, out, ZK_SEL_ALGORITHM_PARAM_GET);
}

// Nothing is stored until every check has passed, so after a failure the caller still owns
// classCtx and has to free it.
int CorxInstallClassCtx(ZkAlgorithmObject *object, std::uint8_t algClass, void *classCtx,
                        CorxContextDestroy destroy) {
    ErrorSite err(nullptr, nullptr, kSource, "CorxInstallClassCtx");
    if (object == nullptr || classCtx == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    if (!qbr::isAlgorithmObject(object))
        return err.raise(ZK_ERROR_INVALID_ALG_OBJ, __LINE__);
    err.setObject(object);
    // Replacing an installed context would lose the only pointer to it here, along with its
    // destroy function.
    if (object->classCtx != nullptr)
        return err.raise(ZK_ERROR_INVALID_SET, __LINE__);
    object->algClass = algClass;
    object->classCtx = classCtx;
    object->classCtxDestroy = destroy;
    return 0;
}

void CorxMarkAlgorithmUnusable(ZkAlgorithmObject *object) {
    if (qbr::isAlgorithmObject(object))
        object->state = ZK_ALG_STATE_UNUSABLE;
}

// Only allocates: the caller installs the result with CorxInstallClassCtx, and owns it until then.
int CorxAllocCipherClassCtx(ZkAlgorithmObject *object, std::uint32_t size, std::uint32_t plaintextBlockSize,
                            std::uint32_t ciphertextBlockSize, std::uint32_t vectorLength,
                            CorxCipherClassCtx **classCtx) {
    ErrorSite err(nullptr, nullptr, kSource, "CorxAllocCipherClassCtx");
    if (object == nullptr || classCtx == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    if (!qbr::isAlgorithmObject(object))
        return err.raise(ZK_ERROR_INVALID_ALG_OBJ, __LINE__);
    err.setObject(object);
    if (size < sizeof(CorxCipherClassCtx) || plaintextBlockSize == 0 || ciphertextBlockSize == 0)
        return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__);

    ZkMemoryCtx *memory = qbr::memoryOf(object);
    // One buffer serves both directions, so it takes the larger block: sizes 15 and 16 give 16
    // bytes.
    const std::uint32_t bufferSize =
        plaintextBlockSize > ciphertextBlockSize ? plaintextBlockSize : ciphertextBlockSize;
    auto *made = static_cast<CorxCipherClassCtx *>(
        qbr::tableAlloc(memory, size, ZK_MEM_FLAG_OWNED_COPY, "CorxAllocCipherClassCtx", __LINE__));
    if (made == nullptr)
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    // Zeroing leaves the vector and padding pointers NULL, which CorxCipherClassCtxDestroy relies
    // on to skip parts that were never set.
    memory->Memset(made, 0, size, memory);
    made->buffer = static_cast<unsigned char *>(
        qbr::tableAlloc(memory, bufferSize, ZK_MEM_FLAG_OWNED_COPY, "CorxAllocCipherClassCtx", __LINE__));
    if (made->buffer == nullptr) {
        qbr::tableFree(memory, made);
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    }
    memory->Memset(made->buffer, 0, bufferSize, memory);
    if (vectorLength > 0) {
        made->vector = static_cast<unsigned char *>(
            qbr::tableAlloc(memory, vectorLength, ZK_MEM_FLAG_OWNED_COPY, "CorxAllocCipherClassCtx", __LINE__));
        if (made->vector == nullptr) {
            // Both blocks hold no cipher data yet, so they are freed without a wipe, the buffer
            // first because its pointer lives in the context.
            qbr::tableFree(memory, made->buffer);
            qbr::tableFree(memory, made);
            return err.raise(ZK_ERROR_MEMORY, __LINE__);
        }
        memory->Memset(made->vector, 0, vectorLength, memory);
    }
    made->plaintextBlockSize = plaintextBlockSize;
    made->ciphertextBlockSize = ciphertextBlockSize;
    made->requiredVectorLength = vectorLength;
    *classCtx = made;
    return 0;
}

int CorxCipherClassCtxDestroy(ZkObject *object, void *classCtx) {
    if (object == nullptr || classCtx == nullptr)
        return 0;
    auto *cipher = static_cast<CorxCipherClassCtx *>(classCtx);
    // The padding info and both buffers are reached through the context, so the context itself
    // goes last. Its wipe uses the allocated size and so also covers cipher state placed after the
    // struct.
    if (cipher->PaddingInfoDestroy != nullptr && cipher->paddingInfo != nullptr)
        cipher->PaddingInfoDestroy(object, cipher->paddingInfo);
    cipher->paddingInfo = nullptr;
    qbr::wipeAndFree(object, cipher->vector);
    qbr::wipeAndFree(object, cipher->buffer);
    qbr::wipeAndFree(object, cipher);
    return 0;
}

// Follows no pointers inside the block, so a context that owns further allocations needs a destroy
// function of its own.
int CorxPlainClassCtxDestroy(ZkObject *object, void *classCtx) {
    if (object != nullptr)
        qbr::wipeAndFree(object, classCtx);
    return 0;
}
