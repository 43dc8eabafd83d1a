// keyobj.cpp - key objects: creation, clearing and destruction, the generic
// key calls, the symmetric store and fetch that every symmetric key
// parameter uses, key details, the generation drivers and password-based
// derivation of key bytes.
#include "qbr-core/crypto/object/keyobj.h"

#include <openssl/crypto.h>

#include <cstddef>

#include "qbr-core/crypto/object/algobj.h"
#include "qbr-core/crypto/object/libctx.h"
#include "qbr-core/crypto/object/mpintctx.h"
#include "qbr-core/crypto/object/object_plumbing.h"
#include "qbr-core/crypto/util/api_guard.h"
#include "qbr-core/crypto/util/error_site.h"
#include "quiblumo/zk_selectors.h"
#include "quiblumo/zk_status.h"

namespace {

constexpr const char kSource[] = "qbr-core/crypto/object/keyobj";

using qbr::ErrorSite;
using qbr::ObjectKind;

// Wipes an owned buffer of a key and gives it back to the memory table.
void wipeAndFree(ZkMemoryCtx *memory, void *block, std::size_t length) {
    if (block == nullptr)
        return;
    OPENSSL_cleanse(block, length);
    qbr::tableFree(memory, block);
}

void releaseItem(ZkMemoryCtx *memory, ZkItem &item) {
    wipeAndFree(memory, item.data, item.len);
    item = ZkItem{};
}

// Loaded: a type word, or data left behind by a half-done load.
bool isLoaded(const ZkKeyObject *key) { return key->typeWord != 0 || key->data != nullptr; }

// The error site of a key parameter or driver: failures are recorded against
// the key only when it is one.
ErrorSite keySite(const ZkObject *key, const char *function) {
    return ErrorSite(nullptr, qbr::isKeyObject(key) ? key : nullptr, kSource, function);
}

// The algorithm code of an asymmetric kind; 0 for an unknown kind.
std::uint32_t asymmetricCode(std::uint32_t kind) {
    switch (kind) {
    case ZK_KEY_KIND_BF: return ZK_KEY_ALG_BF;
    case ZK_KEY_KIND_BB: return ZK_KEY_ALG_BB;
    case ZK_KEY_KIND_BBX: return ZK_KEY_ALG_BBX;
    case ZK_KEY_KIND_DSA: return ZK_KEY_ALG_DSA;
    case 32: return 22;
    case 48: return 23;
    case ZK_KEY_KIND_ECDSA: return ZK_KEY_ALG_ECDSA;
    default: return 0;
    }
}

// The algorithm code of a symmetric type (the word's bits 20-25 in place);
// 0 for a type without one.
std::uint32_t symmetricCode(std::uint32_t type) {
    switch (type) {
    case ZK_SYM_KEY_DES: return ZK_KEY_ALG_DES;
    case ZK_SYM_KEY_TRIPLE_DES: return ZK_KEY_ALG_TRIPLE_DES;
    case ZK_SYM_KEY_AES: return ZK_KEY_ALG_AES;
    case ZK_SYM_KEY_HMAC: return ZK_KEY_ALG_HMAC;
    case 0x02400000u: return 42;
    default: return 0;
    }
}

// The details a type word stands for; false when it stands for none.
bool computeDetails(std::uint32_t word, ZkKeyDetails &details) {
    details = ZkKeyDetails{};
    if ((word & (ZK_KEY_HELD_IN_OBJECT | ZK_KEY_HELD_ELSEWHERE)) == 0)
        return false;
    std::uint32_t keyClass = ZK_KEY_CLASS_IN_OBJECT;
    if ((word & ZK_KEY_HELD_ELSEWHERE) != 0) {
        const std::uint32_t holder = (word & ZK_KEY_HOLDER_MASK) >> ZK_KEY_HOLDER_SHIFT;
        if (holder == 1)
            keyClass = ZK_KEY_CLASS_ELSEWHERE;
        else if (holder == 9)
            keyClass = ZK_KEY_CLASS_ELSEWHERE_9;
        else
            return false;
    }
    std::uint32_t flags = 0;
    std::uint32_t code = 0;
    if (const std::uint32_t kind = word & ZK_KEY_KIND_MASK; kind != 0) {
        if ((word & ZK_KEY_PRIVATE_PART) != 0)
            flags |= ZK_KEY_DETAILS_PRIVATE;
        if ((word & ZK_KEY_PUBLIC_PART) != 0)
            flags |= ZK_KEY_DETAILS_PUBLIC;
        code = asymmetricCode(kind);
    } else {
        flags = ZK_KEY_DETAILS_SYMMETRIC;
        code = symmetricCode(word & ZK_KEY_SYM_TYPE_MASK);
    }
    if (code == 0 || flags == 0)
        return false;
    details = ZkKeyDetails{code, flags, keyClass};
    return true;
}

// The entry of a key parameter that can only be read: the key, then the
// selector (ZK_ERROR_INVALID_SET for the set selector, ZK_ERROR_INVALID_TYPE
// for any other) and the out pointer (ZK_ERROR_INVALID_ASSOCIATED_INFO).
qbr::Entry getOnlyEntry(const char *function, const ZkKeyObject *key, const void *out, ZkU32 selector) {
    qbr::Entry entry(kSource, function);
    entry.object(key, ObjectKind::Key, ZK_ERROR_INVALID_KEY_OBJ)
        .check(selector != ZK_SEL_KEY_PARAM_SET, ZK_ERROR_INVALID_SET)
        .check(selector == ZK_SEL_KEY_PARAM_GET, ZK_ERROR_INVALID_TYPE)
        .check(out != nullptr, ZK_ERROR_INVALID_ASSOCIATED_INFO);
    return entry;
}

// The entry of a key parameter that can only be set: the key, then the
// selector (ZK_ERROR_INVALID_GET for the get selector, ZK_ERROR_INVALID_TYPE
// for any other).
qbr::Entry setOnlyEntry(const char *function, const ZkKeyObject *key, ZkU32 selector) {
    qbr::Entry entry(kSource, function);
    entry.object(key, ObjectKind::Key, ZK_ERROR_INVALID_KEY_OBJ)
        .check(selector != ZK_SEL_KEY_PARAM_GET, ZK_ERROR_INVALID_GET)
        .check(selector == ZK_SEL_KEY_PARAM_SET, ZK_ERROR_INVALID_TYPE);
    return entry;
}

// The bytes of a symmetric key whose type word is word: the item the key
// holds, or what its fetch callback answers for the type kind.
int symmetricItem(const ErrorSite &err, ZkKeyObject *key, std::uint32_t word, std::uint32_t kind, ZkItem **item) {
    if (qbr::isHeldInObject(word)) {
        if (key->data == nullptr)
            return err.raise(ZK_ERROR_GET_INFO_UNAVAILABLE, __LINE__);
        *item = static_cast<ZkItem *>(key->data);
        return 0;
    }
    if (key->getData == nullptr)
        return err.raise(ZK_ERROR_INVALID_GET, __LINE__);
    return err.pass(key->getData(key, item, kind), __LINE__);
}

// Runs a generator on key (the private key of a pair) and then the generate
// callback it installs, which fills key and, for a pair, publicKey.  A
// pair's generator is handed the private key as its last argument, a
// symmetric key's NULL.  Whatever a failed generation left on the keys goes:
// a type word without bytes would pass for a loaded key.
int runKeyGenerator(const ErrorSite &err, ZkKeyGenerator generator, void *info, ZkRandomObject *random,
                    ZkKeyObject *key, ZkKeyObject *publicKey) {
    auto failed = [&](int status, bool arisesHere, std::uint32_t line) {
        CorxClearKeyObject(key);
        CorxClearKeyObject(publicKey); // accepts NULL
        return arisesHere ? err.raise(status, line) : err.pass(status, line);
    };
    int status = generator(key, info, ZK_SEL_KEY_PARAM_SET, random, publicKey != nullptr ? key : nullptr);
    if (status != 0)
        return failed(status, false, __LINE__);
    if (key->generate == nullptr || key->typeWord == 0)
        return failed(ZK_ERROR_BAD_KEY_GEN, true, __LINE__);
    status = key->generate(key, publicKey, random, key->typeWord);
    if (status != 0)
        return failed(status, false, __LINE__);
    return 0;
}

} // namespace

int CorxSimpleCtxDestroy(ZkObject *object, void *block) {
    if (object == nullptr || block == nullptr)
        return 0;
    ZkMemoryCtx *memory = qbr::memoryOf(object);
    std::uint32_t size = 0;
    std::uint32_t flags = 0;
    memory->GetBufferInfo(block, &size, &flags);
    wipeAndFree(memory, block, size);
    return 0;
}

void CorxClearKeyObject(ZkKeyObject *key) {
    if (key == nullptr)
        return;
    ZkObject *self = key;
    if (key->typeCtxDestroy != nullptr)
        key->typeCtxDestroy(self, key->typeCtx);
    if (key->dataDestroy != nullptr)
        key->dataDestroy(self, key->data);
    if (key->furtherDestroy != nullptr && key->further != nullptr)
        key->furtherDestroy(self, key->further);
    key->typeCtx = nullptr;
    key->typeCtxDestroy = nullptr;
    key->data = nullptr;
    key->getData = nullptr;
    key->dataDestroy = nullptr;
    key->further = nullptr;
    key->furtherDestroy = nullptr;
    // A generate callback left behind would let a later generator that
    // installs none pass for a working one.
    key->generate = nullptr;
    key->coder = nullptr;
    key->borrowed = nullptr;
    key->borrowedLength = 0;

    ZkMemoryCtx *memory = qbr::memoryOf(key);
    releaseItem(memory, key->encoding);
    for (ZkItem &item : key->attached)
        releaseItem(memory, item);
    key->typeWord = 0;
    // Details kept across a clear would describe the old key once another
    // kind of key is loaded.
    key->details = ZkKeyDetails{};
}

int CorxDestroyKeyObject(ZkObject **object) {
    auto *key = static_cast<ZkKeyObject *>(*object);
    CorxClearKeyObject(key);
    const int released = ZkDestroyMpIntCtx(&key->mpCtx);
    const int destroyed = CorxDestroyObject(object);
    return released != 0 ? released : destroyed;
}

extern "C" ZK_EXPORT int ZkCreateKeyObject(ZkLibCtx *ctx, ZkKeyImpl impl, void *info, ZkKeyObject **key) {
    return qbr::Entry(kSource, "ZkCreateKeyObject").recordInto(ctx).run([&](ErrorSite &err) {
        // CorxCreateObject checks the out pointer (ZK_ERROR_NULL_ARG,
        // ZK_ERROR_NON_NULL_ARG) and the context (ZK_ERROR_INVALID_LIB_CTX).
        ZkObject *made = key != nullptr ? *key : nullptr;
        if (int status = CorxCreateObject(ctx, key != nullptr ? &made : nullptr, sizeof(ZkKeyObject),
                                          qbr::kindWord(qbr::ObjectKind::Key), CorxDestroyKeyObject);
            status != 0)
            return err.pass(status, __LINE__);
        auto *fresh = static_cast<ZkKeyObject *>(made);
        if (impl != nullptr) {
            if (int status = impl(&fresh, info, ZK_SEL_KEY_PARAM_SET); status != 0) {
                CorxDestroyKeyObject(&made);
                return err.pass(status, __LINE__);
            }
        }
        *key = fresh;
        return 0;
    });
}

extern "C" ZK_EXPORT int ZkKeyImplDefault(ZkKeyObject **key, void *info, ZkU32 selector) {
    return qbr::defaultImplEntry(kSource, "ZkKeyImplDefault", key, ObjectKind::Key, info, selector,
                                 ZK_SEL_KEY_PARAM_SET)
        .run([](ErrorSite &) { return 0; });
}

extern "C" ZK_EXPORT int ZkKeyImplMpCtx(ZkKeyObject **key, void *info, ZkU32 selector) {
    return qbr::mpCtxImplEntry(kSource, "ZkKeyImplMpCtx", key, ObjectKind::Key, ZK_ERROR_INVALID_KEY_OBJ, selector,
                               ZK_SEL_KEY_PARAM_SET)
        .run([&](ErrorSite &err) { return qbr::takeMpCtx(err, *key, info, __LINE__); });
}

extern "C" ZK_EXPORT int ZkDestroyKeyObject(ZkKeyObject **key) {
    return qbr::releaseCallerReference(kSource, "ZkDestroyKeyObject", key, ObjectKind::Key, ZK_ERROR_INVALID_KEY_OBJ,
                                       __LINE__);
}

extern "C" ZK_EXPORT int ZkSetKeyParam(ZkKeyObject *key, ZkKeyParam param, void *info) {
    return qbr::Entry(kSource, "ZkSetKeyParam")
        .object(key, ObjectKind::Key, ZK_ERROR_INVALID_KEY_OBJ)
        .rule([&] { return !qbr::hasFlag(key, qbr::kFlagProtected); }, ZK_ERROR_INVALID_SET)
        .notNull(param)
        .run([&](ErrorSite &err) { return err.pass(param(key, info, ZK_SEL_KEY_PARAM_SET), __LINE__); });
}

extern "C" ZK_EXPORT int ZkGetKeyParam(ZkKeyObject *key, ZkKeyParam param, void **out) {
    return qbr::Entry(kSource, "ZkGetKeyParam")
        .object(key, ObjectKind::Key, ZK_ERROR_INVALID_KEY_OBJ)
        .notNull(param, out)
        .clear(out)
        .run([&](ErrorSite &err) { return err.pass(param(key, out, ZK_SEL_KEY_PARAM_GET), __LINE__); });
}

int CorxSetSymmetricKey(ZkKeyObject *key, const ZkItem *bytes, std::uint32_t selector, CorxKeyLengthCheck check,
                        std::uint32_t typeWord) {
    // Reached through the exported key parameters of the algorithms, which
    // hand the caller's key on unchecked.
    ErrorSite err = keySite(key, "CorxSetSymmetricKey");
    if (key == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    if (!qbr::isKeyObject(key))
        return err.raise(ZK_ERROR_INVALID_KEY_OBJ, __LINE__);
    if (selector != ZK_SEL_KEY_PARAM_SET)
        return err.raise(ZK_ERROR_INVALID_TYPE, __LINE__);
    if (isLoaded(key))
        return err.raise(ZK_ERROR_INVALID_SET, __LINE__);
    if (bytes == nullptr || bytes->data == nullptr)
        return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__);
    ZkLibCtx *ctx = qbr::header(key)->libCtx;
    if (check != nullptr)
        if (int status = check(ctx, bytes->len, selector); status != 0)
            return err.pass(status, __LINE__);
    if (bytes->len > UINT32_MAX - sizeof(ZkItem))
        return err.raise(ZK_ERROR_INVALID_INPUT_LENGTH, __LINE__);

    // One block: the item, then the bytes it points at.  The block is wiped
    // by CorxSimpleCtxDestroy when the key is cleared or destroyed.
    ZkMemoryCtx *memory = ctx->memory;
    const auto size = static_cast<std::uint32_t>(sizeof(ZkItem) + bytes->len);
    void *block = qbr::tableAlloc(memory, size, ZK_MEM_FLAG_OWNED_COPY, "CorxSetSymmetricKey", __LINE__);
    if (block == nullptr)
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    memory->Memset(block, 0, size, memory);
    auto *item = static_cast<ZkItem *>(block);
    item->data = static_cast<unsigned char *>(block) + sizeof(ZkItem);
    item->len = bytes->len;
    memory->Memcpy(item->data, bytes->data, bytes->len, memory);

    key->data = block;
    key->dataDestroy = CorxSimpleCtxDestroy;
    key->typeWord = typeWord | ZK_KEY_HELD_IN_OBJECT;
    key->details = ZkKeyDetails{};
    return 0;
}

int CorxGetSymmetricKey(ZkKeyObject *key, ZkItem **item, std::uint32_t kind) {
    ErrorSite err = keySite(key, "CorxGetSymmetricKey");
    if (key == nullptr || item == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    if (!qbr::isKeyObject(key))
        return err.raise(ZK_ERROR_INVALID_KEY_OBJ, __LINE__);
    const std::uint32_t word = key->typeWord;
    if (word == 0)
        return err.raise(ZK_ERROR_GET_INFO_UNAVAILABLE, __LINE__);
    if ((word & ZK_KEY_SYM_TYPE_MASK) != kind)
        return err.raise(ZK_ERROR_INVALID_GET, __LINE__);
    return symmetricItem(err, key, word, kind, item);
}

extern "C" ZK_EXPORT int ZkKeyParamSymmetricData(ZkKeyObject *key, void *out, ZkU32 selector) {
    return getOnlyEntry("ZkKeyParamSymmetricData", key, out, selector).run([&](ErrorSite &err) {
        const std::uint32_t word = key->typeWord;
        if (word == 0)
            return err.raise(ZK_ERROR_GET_INFO_UNAVAILABLE, __LINE__);
        if (!qbr::isSymmetricWord(word))
            return err.raise(ZK_ERROR_INVALID_KEY_OBJ, __LINE__);
        ZkItem *item = nullptr;
        if (int status = symmetricItem(err, key, word, word & ZK_KEY_SYM_TYPE_MASK, &item); status != 0)
            return status;
        *static_cast<ZkItem **>(out) = item;
        return 0;
    });
}

extern "C" ZK_EXPORT int ZkKeyParamSymmetric(ZkKeyObject *key, void *info, ZkU32 selector) {
    const auto *request = static_cast<const ZkKeyParamSymmetricInfo *>(info);
    return setOnlyEntry("ZkKeyParamSymmetric", key, selector)
        .rule([&] { return !isLoaded(key); }, ZK_ERROR_INVALID_SET)
        .rule(
            [&] {
                return request != nullptr && request->algorithm != nullptr && request->key != nullptr &&
                       qbr::isAlgorithmObject(request->algorithm) &&
                       qbr::asAlgorithm(request->algorithm)->keyParam != nullptr;
            },
            ZK_ERROR_INVALID_ASSOCIATED_INFO)
        .run([&](ErrorSite &err) {
            // The algorithm's key parameter reads the bytes through this item
            // and copies them into the key; the item itself is not kept.
            ZkItem bytes{const_cast<unsigned char *>(request->key), request->length};
            const ZkKeyParam keyParam = qbr::asAlgorithm(request->algorithm)->keyParam;
            return err.pass(keyParam(key, &bytes, ZK_SEL_KEY_PARAM_SET), __LINE__);
        });
}

extern "C" ZK_EXPORT int ZkKeyParamKeyNum(ZkKeyObject *key, void *info, ZkU32 selector) {
    const auto *number = static_cast<const ZkU32 *>(info);
    return setOnlyEntry("ZkKeyParamKeyNum", key, selector)
        .rule([&] { return number != nullptr && *number != 0; }, ZK_ERROR_INVALID_ASSOCIATED_INFO)
        .run([&](ErrorSite &) {
            key->keyNumber = *number;
            return 0;
        });
}

extern "C" ZK_EXPORT int ZkKeyParamKeyDetails(ZkKeyObject *key, void *out, ZkU32 selector) {
    return getOnlyEntry("ZkKeyParamKeyDetails", key, out, selector).run([&](ErrorSite &err) {
        if (key->details.flags == 0) {
            ZkKeyDetails computed;
            if (!computeDetails(key->typeWord, computed))
                return err.raise(ZK_ERROR_GET_INFO_UNAVAILABLE, __LINE__);
            key->details = computed;
        }
        *static_cast<ZkKeyDetails **>(out) = &key->details;
        return 0;
    });
}

extern "C" ZK_EXPORT int ZkGenerateSymmetricKey(ZkKeyGenerator generator, void *info, ZkRandomObject *random,
                                                ZkKeyObject *key) {
    return qbr::Entry(kSource, "ZkGenerateSymmetricKey")
        .object(key, ObjectKind::Key, ZK_ERROR_INVALID_KEY_OBJ)
        .rule([&] { return !isLoaded(key); }, ZK_ERROR_INVALID_KEY_OBJ)
        .notNull(generator)
        .run([&](ErrorSite &err) { return runKeyGenerator(err, generator, info, random, key, nullptr); });
}

extern "C" ZK_EXPORT int ZkGenerateKeyPair(ZkKeyGenerator generator, void *info, ZkRandomObject *random,
                                           ZkKeyObject *publicKey, ZkKeyObject *privateKey) {
    // One object as both keys would be filled twice.
    return qbr::Entry(kSource, "ZkGenerateKeyPair")
        .object(privateKey, ObjectKind::Key, ZK_ERROR_INVALID_PRI_KEY_OBJ)
        .rule([&] { return !isLoaded(privateKey); }, ZK_ERROR_INVALID_PRI_KEY_OBJ)
        .notNull(publicKey)
        .rule([&] { return qbr::isKeyObject(publicKey) && !isLoaded(publicKey) && publicKey != privateKey; },
              ZK_ERROR_INVALID_PUB_KEY_OBJ)
        .notNull(generator)
        .run([&](ErrorSite &err) { return runKeyGenerator(err, generator, info, random, privateKey, publicKey); });
}

int CorxRunPasswordDerivation(ZkLibCtx *ctx, ZkPBEImpl impl, ZkPBERequest *request) {
    int status = ZK_ERROR_GENERAL;
    try {
        status = impl(ctx, request, ZK_SEL_PASSWORD_DERIVATION);
    } catch (...) {
        OPENSSL_cleanse(request->output, request->outputLength);
        throw;
    }
    if (status != 0)
        OPENSSL_cleanse(request->output, request->outputLength);
    return status;
}

extern "C" ZK_EXPORT int ZkDeriveKeyDataFromPassword(ZkLibCtx *ctx, ZkPBEImpl impl, void *info,
                                                     const unsigned char *password, ZkU32 passwordLength,
                                                     unsigned char *output, ZkU32 outputLength) {
    return qbr::Entry(kSource, "ZkDeriveKeyDataFromPassword")
        .recordInto(ctx)
        .notNull(ctx, impl, password, output)
        .check(passwordLength != 0 && outputLength != 0, ZK_ERROR_NULL_ARG)
        .context(ctx)
        .run([&](ErrorSite &err) {
            ZkPBERequest request{info, password, passwordLength, output, outputLength};
            return err.pass(CorxRunPasswordDerivation(ctx, impl, &request), __LINE__);
        });
}
