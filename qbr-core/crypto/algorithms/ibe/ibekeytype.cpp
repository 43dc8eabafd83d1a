// ibekeytype.cpp - BF type-1 public and private keys: the key parameter
// functions, the records they keep, the normalisation of private points and
// the pair-wise test.
#include <openssl/crypto.h>

#include <cstdint>

#include "qbr-core/crypto/algorithms/ibe/ibe_bf.h"
#include "qbr-core/crypto/object/api_entry.h"
#include "qbr-core/crypto/object/libctx.h"
#include "qbr-core/crypto/object/libctx_info_keys.h"
#include "qbr-core/crypto/object/libctx_layout.h"
#include "qbr-core/crypto/util/error_site.h"
#include "qbr-core/crypto/util/secure_buffer.h"
#include "quiblumo/zk_object.h"
#include "quiblumo/zk_random.h"
#include "quiblumo/zk_selectors.h"
#include "quiblumo/zk_status.h"

namespace {

constexpr const char kPubSource[] = "qbr-core/crypto/algorithms/ibe/ibepubkey";
constexpr const char kPriSource[] = "qbr-core/crypto/algorithms/ibe/ibeprikey";

using qbr::ErrorSite;

constexpr std::uint32_t kPublicWord = 0x8000a000u;
constexpr std::uint32_t kPrivateWord = 0x80009000u;

// A public key: the clone of the parameters and the identity behind it.
struct PubKeyData {
    ZkIBEPublicKeyInfo info;
};

// A private key, in one block of wiped memory: the width, the private view,
// the public view (same clone and identity), then identity, x1, y1.
struct PriKeyData {
    std::uint32_t width;
    ZkIBEPrivateKeyInfo view;
    ZkIBEPublicKeyInfo publicView;
};

bool present(const ZkItem &item) { return item.data != nullptr || item.len != 0; }
bool given(const ZkItem &item) { return item.data != nullptr && item.len != 0; }

std::uint32_t strippedLength(const ZkItem &item) {
    std::uint32_t skip = 0;
    while (skip < item.len && item.data[skip] == 0)
        ++skip;
    return item.len - skip;
}

void putRight(unsigned char *field, std::uint32_t width, const unsigned char *data, std::uint32_t n) {
    for (std::uint32_t i = 0; i < width - n; ++i)
        field[i] = 0;
    for (std::uint32_t i = 0; i < n; ++i)
        field[width - n + i] = data[i];
}

int destroyPublic(ZkObject *object, void *block) {
    auto *data = static_cast<PubKeyData *>(block);
    if (data == nullptr)
        return 0;
    ZkDestroyParameterObject(&data->info.params);
    qbr::tableFree(qbr::memoryOf(object), data);
    return 0;
}

int destroyPrivate(ZkObject *object, void *block) {
    auto *data = static_cast<PriKeyData *>(block);
    if (data == nullptr)
        return 0;
    ZkDestroyParameterObject(&data->view.params);
    qbr::wipeFree(qbr::memoryOf(object), data);
    return 0;
}

// The parameter object of a key set: a loaded BF parameter object with a
// context.
bool usableParams(ZkParameterObject *params) {
    if (params == nullptr || !qbr::isParameterObject(params) || params->data == nullptr)
        return false;
    const std::uint32_t needed = kCorxIBEParamFull | kCorxIBEParamContext;
    return (params->flags & 0xFFu) == kCorxIBEKindBF && (params->flags & needed) == needed;
}

int cloneParams(const ErrorSite &err, ZkParameterObject *params, ZkParameterObject **clone) {
    ZkObject *copy = nullptr;
    if (int status = ZkCloneObject(params, &copy); status != 0)
        return err.pass(status, __LINE__);
    *clone = static_cast<ZkParameterObject *>(copy);
    return 0;
}

int setPublic(const ErrorSite &err, ZkKeyObject *key, const ZkIBEPublicKeyInfo *info) {
    if (key->typeWord != 0 || key->data != nullptr)
        return err.raise(ZK_ERROR_INVALID_SET, __LINE__);
    if (info == nullptr || !usableParams(info->params))
        return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__);
    if (!given(info->identity))
        return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__);
    ZkMemoryCtx *memory = qbr::memoryOf(key);
    const std::uint64_t total = sizeof(PubKeyData) + std::uint64_t(info->identity.len);
    if (total > 0xFFFFFFFFu)
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__);
    auto *block = static_cast<unsigned char *>(
        qbr::tableAlloc(memory, static_cast<std::uint32_t>(total), ZK_MEM_FLAG_NONE, "CorxKeyParamIBEPublic", __LINE__));
    if (block == nullptr)
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    memory->Memset(block, 0, static_cast<std::uint32_t>(total), memory);
    auto *data = reinterpret_cast<PubKeyData *>(block);
    if (int status = cloneParams(err, info->params, &data->info.params); status != 0) {
        qbr::tableFree(memory, block);
        return status;
    }
    unsigned char *identity = block + sizeof(PubKeyData);
    memory->Memcpy(identity, info->identity.data, info->identity.len, memory);
    data->info.identity = ZkItem{identity, info->identity.len};
    key->typeWord = kCorxIBEKindBF | kPublicWord;
    key->data = data;
    key->dataDestroy = destroyPublic;
    return 0;
}

int setPrivate(const ErrorSite &err, ZkKeyObject *key, const ZkIBEPrivateKeyInfo *info) {
    if (key->typeWord != 0 || key->data != nullptr)
        return err.raise(ZK_ERROR_INVALID_SET, __LINE__);
    if (info == nullptr || !usableParams(info->params))
        return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__);
    if (key->mpCtx == nullptr)
        return err.raise(ZK_ERROR_INVALID_KEY_OBJ, __LINE__);
    ZkLibCtx *ctx = qbr::header(key)->libCtx;
    ZkMemoryCtx *memory = ctx->memory;
    void *read = nullptr;
    if (ZkGetParameterParam(info->params, ZkParameterParamBFType1IBEParams, &read) != 0 || read == nullptr)
        return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__);
    const auto *params = static_cast<const ZkBFType1IBEParamsInfo *>(read);
    ZkECPointInfo point{};
    if (int status = CorxBFCopyPoint(ctx, key->mpCtx, params, 0, &info->point1, &point); status != 0) {
        qbr::wipeFree(memory, point.x.data);
        qbr::wipeFree(memory, point.y.data);
        // Out of memory stays what it is; any fault of the point is the
        // info's.
        return err.raise(status == ZK_ERROR_MEMORY ? ZK_ERROR_MEMORY : ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__);
    }
    // The normalised coordinates are wiped whatever happens below.
    struct Wipe {
        ZkMemoryCtx *memory;
        ZkECPointInfo &point;
        ~Wipe() {
            qbr::wipeFree(memory, point.x.data);
            qbr::wipeFree(memory, point.y.data);
        }
    } wipe{memory, point};
    if (!given(info->identity))
        return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__);
    const std::uint32_t t = point.x.len;
    const std::uint64_t total = sizeof(PriKeyData) + std::uint64_t(info->identity.len) + 2ull * t;
    if (total > 0xFFFFFFFFu)
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__);
    auto *block = static_cast<unsigned char *>(qbr::tableAlloc(memory, static_cast<std::uint32_t>(total),
                                                               ZK_MEM_FLAG_OWNED_COPY, "CorxKeyParamIBEPrivate",
                                                               __LINE__));
    if (block == nullptr)
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    memory->Memset(block, 0, static_cast<std::uint32_t>(total), memory);
    auto *data = reinterpret_cast<PriKeyData *>(block);
    if (int status = cloneParams(err, info->params, &data->view.params); status != 0) {
        qbr::wipeFree(memory, block);
        return status;
    }
    unsigned char *at = block + sizeof(PriKeyData);
    memory->Memcpy(at, info->identity.data, info->identity.len, memory);
    data->view.identity = ZkItem{at, info->identity.len};
    at += info->identity.len;
    memory->Memcpy(at, point.x.data, t, memory);
    data->view.point1.x = ZkItem{at, t};
    memory->Memcpy(at + t, point.y.data, t, memory);
    data->view.point1.y = ZkItem{at + t, t};
    data->width = t;
    data->publicView = ZkIBEPublicKeyInfo{data->view.params, data->view.identity};
    key->typeWord = kCorxIBEKindBF | kPrivateWord;
    key->data = data;
    key->dataDestroy = destroyPrivate;
    return 0;
}

bool heldInObject(const ZkKeyObject *key) { return (key->typeWord & 0xC0000000u) == 0x80000000u; }

int getView(const ErrorSite &err, ZkKeyObject *key, void *info, bool privatePart) {
    if (info == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    auto **out = static_cast<void **>(info);
    *out = nullptr;
    if (key->typeWord == 0 || key->data == nullptr)
        return err.raise(ZK_ERROR_GET_INFO_UNAVAILABLE, __LINE__);
    if ((key->typeWord & ZK_KEY_KIND_MASK) != kCorxIBEKindBF)
        return err.raise(ZK_ERROR_GET_INFO_UNAVAILABLE, __LINE__);
    const std::uint32_t parts = privatePart ? ZK_KEY_PRIVATE_PART : (ZK_KEY_PRIVATE_PART | ZK_KEY_PUBLIC_PART);
    if ((key->typeWord & parts) == 0 || !heldInObject(key))
        return err.raise(ZK_ERROR_GET_INFO_UNAVAILABLE, __LINE__);
    if (privatePart) {
        *out = &static_cast<PriKeyData *>(key->data)->view;
        return 0;
    }
    ZkIBEPublicKeyInfo *view = nullptr;
    if (int status = CorxBFPublicView(key, &view); status != 0)
        return err.raise(status, __LINE__);
    *out = view;
    return 0;
}

} // namespace

int CorxBFPublicView(ZkKeyObject *key, ZkIBEPublicKeyInfo **view) {
    *view = nullptr;
    if (key == nullptr || key->data == nullptr || !heldInObject(key) ||
        (key->typeWord & ZK_KEY_KIND_MASK) != kCorxIBEKindBF)
        return ZK_ERROR_GET_INFO_UNAVAILABLE;
    if (key->dataDestroy == destroyPrivate) {
        *view = &static_cast<PriKeyData *>(key->data)->publicView;
        return 0;
    }
    if (key->dataDestroy == destroyPublic) {
        *view = &static_cast<PubKeyData *>(key->data)->info;
        return 0;
    }
    return ZK_ERROR_GET_INFO_UNAVAILABLE;
}

int CorxBFPrivateView(ZkKeyObject *key, ZkIBEPrivateKeyInfo **view) {
    *view = nullptr;
    if (key == nullptr || key->data == nullptr || !heldInObject(key) || key->dataDestroy != destroyPrivate)
        return ZK_ERROR_GET_INFO_UNAVAILABLE;
    *view = &static_cast<PriKeyData *>(key->data)->view;
    return 0;
}

int CorxBFCopyPoint(ZkLibCtx *ctx, ZkMpIntCtx *mpCtx, const ZkBFType1IBEParamsInfo *params, std::uint32_t check,
                    const ZkECPointInfo *source, ZkECPointInfo *target) {
    ErrorSite err(ctx, nullptr, kPriSource, "CorxBFCopyPoint");
    if (source->flag != 0)
        return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__);
    for (const ZkItem *c : {&source->x, &source->y})
        if (present(*c) && !given(*c))
            return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__);
    const std::uint32_t w = strippedLength(params->p);
    ZkMemoryCtx *memory = ctx->memory;
    auto *x = static_cast<unsigned char *>(qbr::tableAlloc(memory, w, ZK_MEM_FLAG_OWNED_COPY, "CorxBFCopyPoint", __LINE__));
    auto *y = static_cast<unsigned char *>(qbr::tableAlloc(memory, w, ZK_MEM_FLAG_OWNED_COPY, "CorxBFCopyPoint", __LINE__));
    if (x == nullptr || y == nullptr) {
        qbr::tableFree(memory, x);
        qbr::tableFree(memory, y);
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    }
    memory->Memset(x, 0, w, memory);
    memory->Memset(y, 0, w, memory);
    target->flag = 0;
    target->x = ZkItem{x, w};
    target->y = ZkItem{y, w};
    std::uint32_t length = 0;
    if (given(source->y)) {
        const std::uint32_t yl = strippedLength(source->y);
        if (yl > w)
            return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__);
        putRight(y, w, source->y.data + (source->y.len - yl), yl);
        if (given(source->x)) {
            const std::uint32_t xl = strippedLength(source->x);
            if (xl > w)
                return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__);
            putRight(x, w, source->x.data + (source->x.len - xl), xl);
            return 0;
        }
        return err.pass(CorxGetXCoordFromY(ctx, mpCtx, params, check, y, w, x, w, &length), __LINE__);
    }
    if (!given(source->x))
        return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__);
    if (source->x.len > w + 1)
        return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__);
    if (int status =
            CorxGetYCoordFromX(ctx, mpCtx, nullptr, params, check, source->x.data, source->x.len, y, w, &length);
        status != 0)
        return err.pass(status, __LINE__);
    putRight(x, w, source->x.data + 1, source->x.len - 1);
    return 0;
}

int CorxTestKeyPairBF(ZkLibCtx *ctx, void *, void *, ZkKeyObject *publicKey, ZkKeyObject *privateKey,
                      ZkRandomObject *random) {
    ErrorSite err(ctx, nullptr, kPriSource, "CorxTestBFKeyPair");
    ZkRandomObject *own = nullptr;
    ZkRandomObject *use = random;
    if (use == nullptr)
        use = static_cast<ZkRandomObject *>(CorxGetLibCtxInfo(ctx, qbr::infoKey(qbr::InfoKey::RandomObject)));
    if (use == nullptr) {
        // Never a generator of fixed seed: the test message must not be
        // predictable.
        if (int status = ZkCreateRandomObject(ctx, ZkRandomImplAutoSeed, nullptr, &own); status != 0)
            return err.pass(status, __LINE__);
        use = own;
    }
    unsigned char message[16] = {};
    unsigned char plain[16] = {};
    unsigned char *ciphertext = nullptr;
    ZkAlgorithmObject *cipher = nullptr;
    ZkU32 needed = 0;
    ZkU32 written = 0;
    int status = ZkGenerateRandomBytes(use, message, sizeof message);
    if (status == 0)
        status = ZkCreateAlgorithmObject(ctx, ZkAlgorithmImplBFType1IBE, nullptr, &cipher);
    if (status == 0)
        status = ZkEncryptInit(cipher, publicKey);
    if (status == 0) {
        status = ZkEncryptFinal(cipher, use, message, sizeof message, nullptr, 0, &needed);
        status = status == ZK_ERROR_BUFFER_TOO_SMALL ? 0 : (status == 0 ? ZK_ERROR_GENERAL : status);
    }
    if (status == 0) {
        ciphertext = static_cast<unsigned char *>(
            qbr::tableAlloc(ctx->memory, needed, ZK_MEM_FLAG_NONE, "CorxTestBFKeyPair", __LINE__));
        if (ciphertext == nullptr)
            status = ZK_ERROR_MEMORY;
    }
    if (status == 0)
        status = ZkEncryptFinal(cipher, use, message, sizeof message, ciphertext, needed, &written);
    if (status == 0)
        status = ZkDecryptInit(cipher, privateKey);
    ZkU32 plainLength = 0;
    if (status == 0) {
        status = ZkDecryptFinal(cipher, nullptr, ciphertext, written, plain, sizeof plain, &plainLength);
        // A ciphertext that does not decrypt under the key: the pair does
        // not match.
        if (status == ZK_ERROR_INVALID_INPUT)
            status = ZK_ERROR_UNMATCHED_KEY_PAIR;
    }
    if (status == 0 && (plainLength != sizeof plain || CRYPTO_memcmp(plain, message, sizeof plain) != 0))
        status = ZK_ERROR_UNMATCHED_KEY_PAIR;
    OPENSSL_cleanse(message, sizeof message);
    OPENSSL_cleanse(plain, sizeof plain);
    qbr::tableFree(ctx->memory, ciphertext);
    ZkDestroyAlgorithmObject(&cipher);
    ZkDestroyRandomObject(&own);
    if (status != 0)
        return err.raise(status, __LINE__);
    return 0;
}

extern "C" ZK_EXPORT int ZkKeyParamBFType1IBEPublic(ZkKeyObject *key, void *info, ZkU32 selector) {
    return qbr::Entry(kPubSource, "ZkKeyParamBFType1IBEPublic")
        .object(key, qbr::ObjectKind::Key, ZK_ERROR_INVALID_KEY_OBJ)
        .check(selector == ZK_SEL_KEY_PARAM_SET || selector == ZK_SEL_KEY_PARAM_GET, ZK_ERROR_INVALID_TYPE)
        .run([&](ErrorSite &err) {
            if (selector == ZK_SEL_KEY_PARAM_GET)
                return getView(err, key, info, false);
            return setPublic(err, key, static_cast<const ZkIBEPublicKeyInfo *>(info));
        });
}

extern "C" ZK_EXPORT int ZkKeyParamBFType1IBEPrivate(ZkKeyObject *key, void *info, ZkU32 selector) {
    return qbr::Entry(kPriSource, "ZkKeyParamBFType1IBEPrivate")
        .object(key, qbr::ObjectKind::Key, ZK_ERROR_INVALID_KEY_OBJ)
        .check(selector == ZK_SEL_KEY_PARAM_SET || selector == ZK_SEL_KEY_PARAM_GET, ZK_ERROR_INVALID_TYPE)
        .run([&](ErrorSite &err) {
            if (selector == ZK_SEL_KEY_PARAM_GET)
                return getView(err, key, info, true);
            return setPrivate(err, key, static_cast<const ZkIBEPrivateKeyInfo *>(info));
        });
}
