// dsakeytype.cpp - loading and reading DSA public and private keys, their
// key data and clones.
#include <cstdint>

#include "qbr-core/crypto/algorithms/dsa/dsa_common.h"
#include "qbr-core/crypto/algorithms/dsa/dsakey.h"
#include "qbr-core/crypto/object/api_entry.h"
#include "qbr-core/crypto/object/libctx_layout.h"
#include "qbr-core/crypto/util/secure_buffer.h"
#include "quiblumo/zk_selectors.h"
#include "quiblumo/zk_status.h"

namespace {

// Loads DSA keys from octets into integers held by the key object, and hands them back as octets.
// Both public entry points go through keyParam: a set reaches setKey, which builds a
// CorxDSAKeyData and hangs it on the key, and a get reaches cachedInfo, which builds the octet
// form once and keeps it with the key data. cloneKey joins the two by feeding the cached octets of
// one key into a set on a new one. CorxDsaKeyDataOf is the gate that decides whether a key object
// holds this kind of data.
constexpr const char kSource[] = "qbr-core/crypto/algorithms/dsa/dsakeytype";

using qbr::ErrorSite;

// A key prepared for pair generation has a nonzero typeWord too, so it counts as loaded until
// generateKeyPair clears that word.
bool loaded(const ZkKeyObject *key) { return key->typeWord != 0 || key->data != nullptr; }

// Copes with half-built data, since setKey's undo calls it when some integers are still NULL. Its
// address also serves as a tag: CorxDsaKeyDataOf accepts only keys whose dataDestroy points here.
int destroyKeyData(ZkObject *object, void *block) {
    auto *data = static_cast<CorxDSAKeyData *>(block);
    if (data == nullptr)
        return 0;
    // A block with neither marker is not taken for DSA key data and is left untouched.
    if (data->marker != kCorxDsaPublicMarker && data->marker != kCorxDsaPrivateMarker)
        return 0;
    for (ZkMpInt **v : {&data->x, &data->p, &data->q, &data->g, &data->y})
        if (*v != nullptr)
            qbr::mpOps(*v).DestroyMpInt(v);
    ZkMemoryCtx *memory = qbr::memoryOf(object);
    qbr::wipeFree(memory, data->cached);
    qbr::wipeFree(memory, data);
    return 0;
}

// Declared ahead because setKey installs it, while its body needs cachedInfo.
int cloneKey(ZkObject *object, ZkObject **clone);

// Builds the key data from the info; y is computed when a private info
// brings none.
int setKey(ErrorSite &err, ZkKeyObject *key, const ZkDSAPrivateKeyInfo &info, bool isPrivate) {
    ZkMemoryCtx *memory = qbr::memoryOf(key);
    auto *data = static_cast<CorxDSAKeyData *>(
        qbr::tableAlloc(memory, sizeof(CorxDSAKeyData), ZK_MEM_FLAG_NONE, "CorxDSAKeyData", __LINE__));
    if (data == nullptr)
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    *data = CorxDSAKeyData{};
    data->marker = isPrivate ? kCorxDsaPrivateMarker : kCorxDsaPublicMarker;
    // The data is attached before any integer exists, so every failure from here on must go
    // through undo.
    key->data = data;
    key->dataDestroy = destroyKeyData;
    key->typeWord = isPrivate ? kCorxDsaPrivateWord : kCorxDsaPublicWord;
    qbr::header(key)->clone = cloneKey;
    // Detaches the freed block and zeroes typeWord, which makes loaded() false again, so the key
    // can take another set and nothing frees the block twice.
    auto undo = [&](int status, std::uint32_t line) {
        destroyKeyData(key, data);
        key->data = nullptr;
        key->dataDestroy = nullptr;
        key->typeWord = 0;
        return err.raise(status, line);
    };
    ZkMpIntCtx *ctx = key->mpCtx;
    if (int status = qbr::dsa::newFromItem(ctx, info.p, &data->p); status != 0)
        return undo(status, __LINE__);
    if (int status = qbr::dsa::newFromItem(ctx, info.q, &data->q); status != 0)
        return undo(status, __LINE__);
    if (int status = qbr::dsa::newFromItem(ctx, info.g, &data->g); status != 0)
        return undo(status, __LINE__);
    if (isPrivate) {
        if (int status = qbr::dsa::newFromItem(ctx, info.x, &data->x); status != 0)
            return undo(status, __LINE__);
        if (info.y.data != nullptr && info.y.len != 0) {
            if (int status = qbr::dsa::newFromItem(ctx, info.y, &data->y); status != 0)
                return undo(status, __LINE__);
        } else {
            if (int status = ctx->ops.CreateMpInt(ctx, &data->y); status != 0)
                return undo(status, __LINE__);
            // y = g^x mod p. With p = 23, q = 11, g = 4 and x = 3 that is 64 mod 23 = 18.
            if (int status = ctx->ops.ModExp(data->g, data->x, data->p, data->y); status != 0)
                return undo(status, __LINE__);
        }
    } else if (int status = qbr::dsa::newFromItem(ctx, info.y, &data->y); status != 0) {
        return undo(status, __LINE__);
    }
    return 0;
}

// The cached info: p, q, g, y (and x) as minimal octets after the record.
// Threads sharing a key may ask at once: the first block published stays,
// a later one is wiped and freed.
int cachedInfo(ErrorSite &err, ZkKeyObject *key, CorxDSAKeyData *data, ZkDSAPrivateKeyInfo **out) {
    // The acquire load pairs with the release in the exchange below: a thread that sees the
    // pointer also sees the filled block behind it.
    if (ZkDSAPrivateKeyInfo *published = __atomic_load_n(&data->cached, __ATOMIC_ACQUIRE); published != nullptr) {
        *out = published;
        return 0;
    }
    const bool isPrivate = data->marker == kCorxDsaPrivateMarker;
    const ZkMpInt *values[5] = {data->p, data->q, data->g, data->y, data->x};
    // x stands last in the arrays, so a count of 4 leaves it out for a public key, whose x is
    // NULL.
    const int count = isPrivate ? 5 : 4;
    std::uint32_t lengths[5] = {};
    std::uint32_t total = sizeof(ZkDSAPrivateKeyInfo);
    for (int i = 0; i < count; ++i) {
        if (int status = qbr::dsa::octetLength(values[i], &lengths[i]); status != 0)
            return err.pass(status, __LINE__);
        // For a 2048-bit p and a 256-bit q, a private key needs at most 256 + 32 + 256 + 256 + 32
        // = 832 bytes after the record; a value with leading zero octets takes fewer.
        total += lengths[i];
    }
    ZkMemoryCtx *memory = qbr::memoryOf(key);
    auto *block = static_cast<unsigned char *>(
        qbr::tableAlloc(memory, total, ZK_MEM_FLAG_OWNED_COPY, "CorxKeyGetDsa", __LINE__));
    if (block == nullptr)
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    // Zeroing leaves the x item empty for a public key, as the loop below never reaches it.
    memory->Memset(block, 0, total, memory);
    auto *info = reinterpret_cast<ZkDSAPrivateKeyInfo *>(block);
    ZkItem *items[5] = {&info->p, &info->q, &info->g, &info->y, &info->x};
    unsigned char *at = block + sizeof(ZkDSAPrivateKeyInfo);
    for (int i = 0; i < count; ++i) {
        if (int status = qbr::dsa::toFixed(values[i], at, lengths[i]); status != 0) {
            qbr::wipeFree(memory, block);
            return err.pass(status, __LINE__);
        }
        *items[i] = ZkItem{at, lengths[i]};
        at += lengths[i];
    }
    ZkDSAPrivateKeyInfo *expected = nullptr;
    // The block is published only once it is complete. If another thread came first, expected
    // receives that thread's pointer, so all callers get the same block, which lives as long as
    // the key data.
    if (!__atomic_compare_exchange_n(&data->cached, &expected, info, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
        qbr::wipeFree(memory, block);
        info = expected;
    }
    *out = info;
    return 0;
}

// Tests octet counts, not values: a 2048-bit p written with a leading zero octet has 257 bytes and
// is refused. g and y are not looked at here; setKey fails on them if a needed one is empty.
bool sizesOk(const ZkDSAPublicKeyInfo *info) {
    return info->p.data != nullptr && info->q.data != nullptr &&
           qbr::dsa::allowedByteSizes(info->p.len, info->q.len);
}

// Get and set need opposite states: a get wants DSA key data present, a set wants a key that is
// not loaded and has an integer context.
int keyParam(const char *name, const char *getName, ZkKeyObject *key, void *info, ZkU32 selector, bool isPrivate) {
    if (selector == ZK_SEL_KEY_PARAM_GET) {
        return qbr::Entry(kSource, getName)
            .object(key, qbr::ObjectKind::Key, ZK_ERROR_INVALID_KEY_OBJ)
            .notNull(info)
            .clear(static_cast<void **>(info))
            .rule([&] { return CorxDsaKeyDataOf(key, isPrivate) != nullptr; }, ZK_ERROR_GET_INFO_UNAVAILABLE)
            .run([&](ErrorSite &err) {
                auto *data = const_cast<CorxDSAKeyData *>(CorxDsaKeyDataOf(key, isPrivate));
                ZkDSAPrivateKeyInfo *cached = nullptr;
                if (int status = cachedInfo(err, key, data, &cached); status != 0)
                    return status;
                *static_cast<void **>(info) = cached;
                return 0;
            });
    }
    // For a public set this is only a typed view; the pointer is cast back before use. In sizesOk
    // a private record is read through the public type, so both records must begin with p and q
    // laid out alike.
    const auto *request = static_cast<const ZkDSAPrivateKeyInfo *>(info);
    return qbr::Entry(kSource, name)
        .object(key, qbr::ObjectKind::Key, ZK_ERROR_INVALID_KEY_OBJ)
        .check(selector == ZK_SEL_KEY_PARAM_SET, ZK_ERROR_INVALID_TYPE)
        .check(request != nullptr, ZK_ERROR_INVALID_ASSOCIATED_INFO)
        .rule([&] { return key->mpCtx != nullptr; }, ZK_ERROR_INVALID_KEY_OBJ)
        .rule([&] { return !loaded(key); }, ZK_ERROR_INVALID_SET)
        .rule([&] { return sizesOk(reinterpret_cast<const ZkDSAPublicKeyInfo *>(request)); },
              ZK_ERROR_INVALID_ASSOCIATED_INFO)
        .run([&](ErrorSite &err) {
            if (isPrivate)
                return setKey(err, key, *request, true);
            const auto *pub = reinterpret_cast<const ZkDSAPublicKeyInfo *>(request);
            // The public record has no x, so its items are copied into a full record with an empty
            // one; passing the caller's pointer on as a private record would claim memory beyond
            // it.
            const ZkDSAPrivateKeyInfo full{pub->p, pub->q, pub->g, pub->y, ZkItem{}};
            return setKey(err, key, full, false);
        });
}

// Copies by value through the octet form: the clone gets integers of its own, made in the same
// integer context as the source.
int cloneKey(ZkObject *object, ZkObject **clone) {
    ErrorSite err(nullptr, object, kSource, "CorxCloneDsaKey");
    auto *key = static_cast<ZkKeyObject *>(object);
    // Asking with false accepts both kinds; the marker then decides which setter loads the clone.
    auto *data = const_cast<CorxDSAKeyData *>(CorxDsaKeyDataOf(key, false));
    if (data == nullptr)
        return err.raise(ZK_ERROR_INVALID_KEY_OBJ, __LINE__);
    ZkDSAPrivateKeyInfo *info = nullptr;
    if (int status = cachedInfo(err, key, data, &info); status != 0)
        return status;
    ZkKeyObject *made = nullptr;
    if (int status = ZkCreateKeyObject(qbr::header(key)->libCtx, ZkKeyImplMpCtx, key->mpCtx, &made); status != 0)
        return err.pass(status, __LINE__);
    const bool isPrivate = data->marker == kCorxDsaPrivateMarker;
    const int status = isPrivate ? ZkKeyParamDSAPrivate(made, info, ZK_SEL_KEY_PARAM_SET)
                                 : ZkKeyParamDSAPublic(made, info, ZK_SEL_KEY_PARAM_SET);
    if (status != 0) {
        ZkDestroyKeyObject(&made);
        return err.pass(status, __LINE__);
    }
    *clone = made;
    return 0;
}

} // namespace

// The key must not be NULL. The dataDestroy comparison comes before the cast, so a DSA key whose
// data has another layout or owner is answered with NULL instead of being misread.
const CorxDSAKeyData *CorxDsaKeyDataOf(const ZkKeyObject *key, bool wantPrivate) {
    if (key->data == nullptr || (key->typeWord & ZK_KEY_KIND_MASK) != ZK_KEY_KIND_DSA ||
        !qbr::isHeldInObject(key->typeWord) || key->dataDestroy != destroyKeyData)
        return nullptr;
    const auto *data = static_cast<const CorxDSAKeyData *>(key->data);
    if (wantPrivate && data->marker != kCorxDsaPrivateMarker)
        return nullptr;
    return data;
}

extern "C" ZK_EXPORT int ZkKeyParamDSAPublic(ZkKeyObject *key, void *info, ZkU32 selector) {
    return keyParam("ZkKeyParamDSAPublic", "CorxKeyGetDsaPublic", key, info, selector, false);
}

extern "C" ZK_EXPORT int ZkKeyParamDSAPrivate(ZkKeyObject *key, void *info, ZkU32 selector) {
    return keyParam("SetObjectDSAPrivate", "CorxKeyGetDsaPrivate", key, info, selector, true);
}
