// ibekeytype.cpp - BF, BB and BBX public and private keys: the key
// parameter functions, the records they keep, the normalisation of BF
// private points and the pair-wise tests.
#include <openssl/bn.h>
#include <openssl/crypto.h>

#include <cstdint>

#include "qbr-core/crypto/algorithms/ibe/ibe_bbx.h"
#include "qbr-core/crypto/algorithms/ibe/ibe_keyshare.h"
#include "qbr-core/crypto/algorithms/ibe/ibe_paramcommon.h"
#include "qbr-core/crypto/object/api_entry.h"
#include "qbr-core/crypto/object/libctx.h"
#include "qbr-core/crypto/object/libctx_info_keys.h"
#include "qbr-core/crypto/object/libctx_layout.h"
#include "qbr-core/crypto/util/error_site.h"
#include "qbr-core/crypto/util/secure_buffer.h"
#include "quiblumo/zk_algorithms.h"
#include "quiblumo/zk_object.h"
#include "quiblumo/zk_random.h"
#include "quiblumo/zk_selectors.h"
#include "quiblumo/zk_status.h"

namespace {

constexpr const char kPubSource[] = "qbr-core/crypto/algorithms/ibe/ibepubkey";
constexpr const char kPriSource[] = "qbr-core/crypto/algorithms/ibe/ibeprikey";

using qbr::ErrorSite;

// The kind is OR-ed into these words when a key is set. Both have 10 as their top two bits, which
// is what heldInObject asks for before a view is given out.
constexpr std::uint32_t kPublicWord = 0x8000a000u;
constexpr std::uint32_t kPrivateWord = 0x80009000u;

// A public key: the clone of the parameters and the identity behind it.
struct PubKeyData {
    ZkIBEPublicKeyInfo info;
};

// A private key in one block of wiped memory: the width, the private view,
// the public view (same clone and identity), the share of what BBX
// decryption prepares from the key (one reference; NULL for BF and BB),
// then identity and x1, y1 (BF) or x1, y1, x2, y2 (BB, BBX) in slots of the
// width.
struct PriKeyData {
    std::uint32_t width;
    ZkIBEPrivateKeyInfo view;
    // Holds the same params pointer as view but no reference of its own, so only one of the two
    // may be destroyed.
    ZkIBEPublicKeyInfo publicView;
    CorxIBEKeyShare *share;
};

using qbr::ibe::given;
using qbr::ibe::present;
using qbr::ibe::putRight;
using qbr::ibe::stripped;

// The identity lies in the same block as the record, so one free covers both; nothing here is
// secret and the block is not wiped.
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
    // ciphers still bound to the key keep the share (and its prepared key)
    CorxReleaseIBEKeyShare(&data->share);
    // Releasing it through view is enough; publicView.params is the same pointer and must not be
    // released again.
    ZkDestroyParameterObject(&data->view.params);
    // Wiped before it is freed, because the private coordinates lie in this block behind the
    // record.
    qbr::wipeFree(qbr::memoryOf(object), data);
    return 0;
}

// The low byte of the flags must equal the kind, and both the full and the context bit must be
// set. Parameters without a context would give a key that takeKey refuses later.
bool usableParams(ZkParameterObject *params, int kind) {
    if (params == nullptr || !qbr::isParameterObject(params) || params->data == nullptr)
        return false;
    const std::uint32_t needed = kCorxIBEParamFull | kCorxIBEParamContext;
    return (params->flags & 0xFFu) == static_cast<std::uint32_t>(kind) && (params->flags & needed) == needed;
}

// Gives the key a parameter object of its own to release, independent of the caller's reference.
// clone is written only on success, so the callers' zeroed field stays null otherwise.
int cloneParams(const ErrorSite &err, ZkParameterObject *params, ZkParameterObject **clone) {
    ZkObject *copy = nullptr;
    if (int status = ZkCloneObject(params, &copy); status != 0)
        return err.pass(status, __LINE__);
    *clone = static_cast<ZkParameterObject *>(copy);
    return 0;
}

// The key's three fields are written last, after everything that can fail, so a refused set leaves
// the key empty and it can be set again.
int setPublic(const ErrorSite &err, ZkKeyObject *key, const ZkIBEPublicKeyInfo *info, int kind) {
    if (key->typeWord != 0 || key->data != nullptr)
        return err.raise(ZK_ERROR_INVALID_SET, __LINE__);
    if (info == nullptr || !usableParams(info->params, kind))
        return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__);
    if (!given(info->identity))
        return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__);
    ZkMemoryCtx *memory = qbr::memoryOf(key);
    // Summed in 64 bits, so that an identity length near 0xFFFFFFFF cannot wrap to a small block
    // that the copy below would overrun.
    const std::uint64_t total = sizeof(PubKeyData) + std::uint64_t(info->identity.len);
    if (total > 0xFFFFFFFFu)
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__);
    auto *block = static_cast<unsigned char *>(qbr::tableAlloc(memory, static_cast<std::uint32_t>(total),
                                                               ZK_MEM_FLAG_NONE, "CorxKeyParamIBEPublic", __LINE__));
    if (block == nullptr)
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    memory->Memset(block, 0, static_cast<std::uint32_t>(total), memory);
    auto *data = reinterpret_cast<PubKeyData *>(block);
    if (int status = cloneParams(err, info->params, &data->info.params); status != 0) {
        qbr::tableFree(memory, block);
        return status;
    }
    // The identity starts right behind the record; the item in info points into this block and
    // lives exactly as long as it.
    unsigned char *identity = block + sizeof(PubKeyData);
    memory->Memcpy(identity, info->identity.data, info->identity.len, memory);
    data->info.identity = ZkItem{identity, info->identity.len};
    key->typeWord = static_cast<std::uint32_t>(kind) | kPublicWord;
    key->data = data;
    key->dataDestroy = destroyPublic;
    return 0;
}

// Where a private key's points come from: outside (a caller's set, a coder,
// the store, a key portion) or a derivation the library has just done in
// this process (BB points of order q by construction: D0 and D1 are
// multiples of P).
enum class PointOrigin { Outside, DerivedHere };

// The private points of a kind: how many, the parameter function they are
// normalised against, and the normalisation (check flag 0).
struct PrivateForm {
    int kind;
    int points;
    ZkParameterParam read;
};

// The target's buffers belong to the caller, even after a failure that comes once they were
// attached. For BBX the parameters go through the last pointer and the BB record is null.
int normalisePoint(ZkLibCtx *ctx, ZkMpIntCtx *mpCtx, int kind, const void *params, const ZkECPointInfo *source,
                   ZkECPointInfo *target) {
    if (kind == kCorxIBEKindBF)
        return CorxBFCopyPoint(ctx, mpCtx, static_cast<const ZkBFType1IBEParamsInfo *>(params), 0, source, target);
    if (kind == kCorxIBEKindBB)
        return CorxBBCopyPoint(ctx, mpCtx, 0, static_cast<const ZkBBType1IBEParamsInfo *>(params), nullptr, source,
                               target);
    return CorxBBCopyPoint(ctx, mpCtx, 0, nullptr, params, source, target);
}

// Whether (x, y), each len(p) octets, lies on y^2 = x^3 + 1 over p with
// both coordinates below p.  -1 when the arithmetic cannot be set up.
int onCurve(const ZkItem &p, const ZkECPointInfo &point) {
    BN_CTX *bn = BN_CTX_new();
    if (bn == nullptr)
        return -1;
    BN_CTX_start(bn);
    BIGNUM *P = BN_CTX_get(bn), *x = BN_CTX_get(bn), *y = BN_CTX_get(bn), *lhs = BN_CTX_get(bn),
           *rhs = BN_CTX_get(bn);
    // Stays -1 unless the arithmetic runs to its end, so a failed bignum call is not mistaken for
    // a point off the curve.
    int result = -1;
    // Testing rhs covers all five numbers: once one BN_CTX_get fails, the later ones return null
    // too.
    if (rhs != nullptr && BN_bin2bn(p.data, static_cast<int>(p.len), P) != nullptr &&
        BN_bin2bn(point.x.data, static_cast<int>(point.x.len), x) != nullptr &&
        BN_bin2bn(point.y.data, static_cast<int>(point.y.len), y) != nullptr) {
        // The coordinates are key material, so OpenSSL is asked to take its constant-time paths
        // where it has them.
        BN_set_flags(x, BN_FLG_CONSTTIME);
        BN_set_flags(y, BN_FLG_CONSTTIME);
        // A coordinate at or above p is refused rather than reduced. With p = 11, the point (2, 3)
        // passes: 3 squared is 9 and 2 cubed plus 1 is 9. For (2, 4) the left side is 16 mod 11 =
        // 5, so the result is 0. The last reduction matters when the cube is p - 1 and adding 1
        // gives p.
        if (BN_cmp(x, P) >= 0 || BN_cmp(y, P) >= 0)
            result = 0;
        else if (BN_mod_sqr(lhs, y, P, bn) == 1 && BN_mod_sqr(rhs, x, P, bn) == 1 &&
                 BN_mod_mul(rhs, rhs, x, P, bn) == 1 && BN_add_word(rhs, 1) == 1 && BN_nnmod(rhs, rhs, P, bn) == 1)
            result = BN_cmp(lhs, rhs) == 0 ? 1 : 0;
    }
    // The coordinates and the values computed from them are wiped before the numbers go back to
    // the context's pool.
    BN_clear(x);
    BN_clear(y);
    BN_clear(lhs);
    BN_clear(rhs);
    BN_CTX_end(bn);
    BN_CTX_free(bn);
    return result;
}

// A normalised private point (both coordinates in len(p) octets) must lie
// on the curve y^2 = x^3 + 1 with coordinates below p; a BB point must
// also have order q: its x, compressed with the parity of its y, is
// decompressed on the curve of p and q (which checks the order, as the
// import of a compressed point does) and must give its y back; points the
// library has just derived itself skip that step (it costs two ladder
// multiples by q, more than a pairing) and keep the rest.  A BF point
// given whole is held to the curve only: its order check (a multiple by q)
// would cost a stored BF key's decoding more than a pairing, and a BF key
// loaded from y alone or from a compressed x is placed or checked by the
// curve arithmetic already.  ZK_ERROR_INVALID_INPUT otherwise.
int checkPrivatePoint(const ErrorSite &err, ZkLibCtx *ctx, ZkMpIntCtx *mpCtx, int kind, const void *params,
                      const ZkECPointInfo &point, PointOrigin origin) {
    // The curve helpers take a BF parameter record. BB has its own record type, so p and q are
    // carried over into an otherwise zeroed BF record.
    ZkBFType1IBEParamsInfo curve{};
    if (kind == kCorxIBEKindBF) {
        curve = *static_cast<const ZkBFType1IBEParamsInfo *>(params);
    } else {
        const auto *bb = static_cast<const ZkBBType1IBEParamsInfo *>(params);
        curve.p = bb->p;
        curve.q = bb->q;
    }
    // Both coordinates must have the same nonzero length; the code below reads byte L - 1 of y and
    // copies L bytes of x.
    const std::uint32_t L = point.x.len;
    if (L == 0 || point.y.len != L)
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__);
    const int on = onCurve(stripped(curve.p), point);
    if (on < 0)
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    if (on == 0)
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__, "a private point off the curve");
    // From here on only BB points from outside are left, and they get the order check.
    if (kind == kCorxIBEKindBF || origin == PointOrigin::DerivedHere)
        return 0;
    qbr::SecureBuffer compressed(ctx->memory), y(ctx->memory);
    if (!compressed.allocate(L + 1, "CorxKeyParamIBEPrivate", __LINE__) ||
        !y.allocate(L, "CorxKeyParamIBEPrivate", __LINE__))
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    // Rebuilds the compressed form: 0x02 for an even y, 0x03 for an odd one, then the L bytes of
    // x. A y ending in 0x08 gives 0x02.
    compressed.data()[0] = static_cast<unsigned char>(0x02 | (point.y.data[L - 1] & 1));
    ctx->memory->Memcpy(compressed.data() + 1, point.x.data, L, ctx->memory);
    std::uint32_t length = 0;
    const int status = CorxGetYCoordFromX(ctx, mpCtx, nullptr, &curve, 1, compressed.data(), L + 1, y.data(), L,
                                          &length);
    // A memory failure says nothing about the point, so it keeps its own status instead of turning
    // into ZK_ERROR_INVALID_INPUT below.
    if (status == ZK_ERROR_MEMORY)
        return err.pass(status, __LINE__);
    // The recomputed y must have full length and match in each byte; the comparison takes the same
    // time wherever a difference lies, since y is secret.
    if (status != 0 || length != L || CRYPTO_memcmp(y.data(), point.y.data, L) != 0)
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__, "a private point of another order than q");
    return 0;
}

// Normalises the points into temporary buffers, checks them, then copies identity and coordinates
// into one block behind the record. The key's fields are written at the very end, so a failure on
// the way leaves the key empty.
int setPrivate(const ErrorSite &err, ZkKeyObject *key, const ZkIBEPrivateKeyInfo *info, const PrivateForm &form,
               PointOrigin origin = PointOrigin::Outside) {
    const int kind = form.kind;
    if (key->typeWord != 0 || key->data != nullptr)
        return err.raise(ZK_ERROR_INVALID_SET, __LINE__);
    if (info == nullptr || !usableParams(info->params, kind))
        return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__);
    if (key->mpCtx == nullptr)
        return err.raise(ZK_ERROR_INVALID_KEY_OBJ, __LINE__);
    ZkLibCtx *ctx = qbr::header(key)->libCtx;
    ZkMemoryCtx *memory = ctx->memory;
    void *params = nullptr;
    if (ZkGetParameterParam(info->params, form.read, &params) != 0 || params == nullptr)
        return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__);
    ZkECPointInfo points[2] = {};
    // Wipes and frees the temporary coordinates on each way out, success included, as the key
    // keeps its own copies. It also covers buffers that a failing normalisePoint had already
    // attached; with BF the second point's pointers are still null.
    struct Wipe {
        ZkMemoryCtx *memory;
        ZkECPointInfo *points;
        ~Wipe() {
            for (int i = 0; i < 2; ++i) {
                qbr::wipeFree(memory, points[i].x.data);
                qbr::wipeFree(memory, points[i].y.data);
            }
        }
    } wipe{memory, points};
    const ZkECPointInfo *sources[2] = {&info->point1, &info->point2};
    for (int i = 0; i < form.points; ++i) {
        // Failures other than memory are reported as a bad info, because at this point the input
        // is what was refused.
        if (int status = normalisePoint(ctx, key->mpCtx, kind, params, sources[i], &points[i]); status != 0)
            return err.raise(status == ZK_ERROR_MEMORY ? ZK_ERROR_MEMORY : ZK_ERROR_INVALID_ASSOCIATED_INFO,
                             __LINE__);
        // checkPrivatePoint reads the parameters as a BF or a BB record and tests the curve y^2 =
        // x^3 + 1, so BBX parameters must not reach it.
        if (kind != kCorxIBEKindBBX)
            if (int status = checkPrivatePoint(err, ctx, key->mpCtx, kind, params, points[i], origin);
                status != 0)
                return status;
    }
    if (!given(info->identity))
        return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__);
    // BF, BB: len(p); BBX: the width of point 1's x, which every
    // coordinate must fit.
    const std::uint32_t t = points[0].x.len;
    // With BF the second point is empty and its lengths of 0 pass. The bound ensures that no
    // coordinate runs into the slot after it.
    for (const ZkECPointInfo &point : points)
        if (point.x.len > t || point.y.len > t)
            return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__);
    // A BB key with t = 64 and a 10-byte identity needs 10 + 2 * 2 * 64 = 266 bytes behind the
    // record; a BF key with one point needs 10 + 128 = 138. The 64-bit sum cannot wrap before the
    // test.
    const std::uint64_t total = sizeof(PriKeyData) + std::uint64_t(info->identity.len) + 2ull * form.points * t;
    if (total > 0xFFFFFFFFu)
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__);
    auto *block = static_cast<unsigned char *>(qbr::tableAlloc(memory, static_cast<std::uint32_t>(total),
                                                               ZK_MEM_FLAG_OWNED_COPY, "CorxKeyParamIBEPrivate",
                                                               __LINE__));
    if (block == nullptr)
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    // Besides clearing the slots, this leaves share and params null, which the failure paths and
    // the BF and BB kinds depend on.
    memory->Memset(block, 0, static_cast<std::uint32_t>(total), memory);
    auto *data = reinterpret_cast<PriKeyData *>(block);
    // Only BBX keys get a share; for the others the null from the Memset is what CorxIBEKeyShareOf
    // later returns.
    if (kind == kCorxIBEKindBBX && CorxCreateIBEKeyShare(memory, &data->share) != 0) {
        qbr::wipeFree(memory, block);
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    }
    if (int status = cloneParams(err, info->params, &data->view.params); status != 0) {
        // Does nothing for BF and BB, whose share is null; a BBX share has just this one reference
        // and is destroyed.
        CorxReleaseIBEKeyShare(&data->share);
        qbr::wipeFree(memory, block);
        return status;
    }
    // The cursor runs through the bytes behind the record. With a 10-byte identity and t = 64, x1
    // lies at 10, y1 at 74, x2 at 138 and y2 at 202, and the block ends at 266.
    unsigned char *at = block + sizeof(PriKeyData);
    memory->Memcpy(at, info->identity.data, info->identity.len, memory);
    data->view.identity = ZkItem{at, info->identity.len};
    at += info->identity.len;
    ZkECPointInfo *targets[2] = {&data->view.point1, &data->view.point2};
    for (int i = 0; i < form.points; ++i) {
        // A coordinate shorter than t is put at the start of its slot and its item keeps the true
        // length, so the rest of the slot is unused zeros.
        memory->Memcpy(at, points[i].x.data, points[i].x.len, memory);
        targets[i]->x = ZkItem{at, points[i].x.len};
        memory->Memcpy(at + t, points[i].y.data, points[i].y.len, memory);
        targets[i]->y = ZkItem{at + t, points[i].y.len};
        at += 2 * t;
    }
    data->width = t;
    // Lets a private key serve where a public one is asked for, as when encryptInit binds it.
    data->publicView = ZkIBEPublicKeyInfo{data->view.params, data->view.identity};
    key->typeWord = static_cast<std::uint32_t>(kind) | kPrivateWord;
    key->data = data;
    key->dataDestroy = destroyPrivate;
    return 0;
}

// The top two bits must be exactly 10: 0x80009000 passes, 0xC0009000 does not.
bool heldInObject(const ZkKeyObject *key) { return (key->typeWord & 0xC0000000u) == 0x80000000u; }

// Hands out a pointer into the key's own block, not a copy, so it must not be freed by the caller
// and ends with the key. The result is null after a refusal that follows the info test.
int getView(const ErrorSite &err, ZkKeyObject *key, void *info, bool privatePart, int kind) {
    if (info == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    auto **out = static_cast<void **>(info);
    *out = nullptr;
    if (privatePart) {
        ZkIBEPrivateKeyInfo *view = nullptr;
        if (CorxIBEKeyPrivateView(key, kind, &view) != 0)
            return err.raise(ZK_ERROR_GET_INFO_UNAVAILABLE, __LINE__);
        *out = view;
        return 0;
    }
    ZkIBEPublicKeyInfo *view = nullptr;
    if (CorxIBEKeyPublicView(key, kind, &view) != 0)
        return err.raise(ZK_ERROR_GET_INFO_UNAVAILABLE, __LINE__);
    *out = view;
    return 0;
}

// The point count decides how much of the caller's info is read: with 1, BF's point2 is ignored.
// The function named last must yield the record type that normalisePoint casts to for that kind.
constexpr PrivateForm kBFPrivate{kCorxIBEKindBF, 1, ZkParameterParamBFType1IBEParams};
constexpr PrivateForm kBBPrivate{kCorxIBEKindBB, 2, ZkParameterParamBBType1IBEParamsFull};
constexpr PrivateForm kBBXPrivate{kCorxIBEKindBBX, 2, ZkParameterParamBBXParams};

// A null privateForm means the public key function, for setting as well as getting. Points set on
// this route keep the default origin Outside and so get the full checks.
int keyParamBody(const char *source, const char *name, ZkKeyObject *key, void *info, ZkU32 selector, int kind,
                 const PrivateForm *privateForm) {
    return qbr::Entry(source, name)
        .object(key, qbr::ObjectKind::Key, ZK_ERROR_INVALID_KEY_OBJ)
        .check(selector == ZK_SEL_KEY_PARAM_SET || selector == ZK_SEL_KEY_PARAM_GET, ZK_ERROR_INVALID_TYPE)
        .run([&](ErrorSite &err) {
            if (selector == ZK_SEL_KEY_PARAM_GET)
                return getView(err, key, info, privateForm != nullptr, kind);
            if (privateForm != nullptr)
                return setPrivate(err, key, static_cast<const ZkIBEPrivateKeyInfo *>(info), *privateForm);
            return setPublic(err, key, static_cast<const ZkIBEPublicKeyInfo *>(info), kind);
        });
}

} // namespace

// Returns a status without recording it, so callers raise the error that fits their own call.
// Private keys are served from their publicView.
int CorxIBEKeyPublicView(ZkKeyObject *key, int kind, ZkIBEPublicKeyInfo **view) {
    *view = nullptr;
    if (key == nullptr || key->typeWord == 0 || key->data == nullptr || !heldInObject(key) ||
        (key->typeWord & ZK_KEY_KIND_MASK) != static_cast<std::uint32_t>(kind))
        return ZK_ERROR_GET_INFO_UNAVAILABLE;
    // The destroy function doubles as the type tag of the block: it tells which record data points
    // to, and so which cast is right.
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

// The test on dataDestroy turns away public keys, whose block holds a PubKeyData and would be
// misread by the cast below.
int CorxIBEKeyPrivateView(ZkKeyObject *key, int kind, ZkIBEPrivateKeyInfo **view) {
    *view = nullptr;
    if (key == nullptr || key->typeWord == 0 || key->data == nullptr || !heldInObject(key) ||
        (key->typeWord & ZK_KEY_KIND_MASK) != static_cast<std::uint32_t>(kind) ||
        key->dataDestroy != destroyPrivate)
        return ZK_ERROR_GET_INFO_UNAVAILABLE;
    *view = &static_cast<PriKeyData *>(key->data)->view;
    return 0;
}

// Returns the key's own pointer without adding a reference. A caller that keeps it must acquire it
// while the key still exists, as decryptInit does.
CorxIBEKeyShare *CorxIBEKeyShareOf(ZkKeyObject *key, int kind) {
    ZkIBEPrivateKeyInfo *view = nullptr;
    if (CorxIBEKeyPrivateView(key, kind, &view) != 0)
        return nullptr;
    return static_cast<PriKeyData *>(key->data)->share;
}

// Accepts three inputs: x with y, y alone, or a compressed x alone. The result is x and y
// right-aligned in w bytes each, where w is the length of p without leading zeros. Given both
// coordinates, it only aligns them; curve and range are left to checkPrivatePoint.
int CorxBFCopyPoint(ZkLibCtx *ctx, ZkMpIntCtx *mpCtx, const ZkBFType1IBEParamsInfo *params, std::uint32_t check,
                    const ZkECPointInfo *source, ZkECPointInfo *target) {
    ErrorSite err(ctx, nullptr, kPriSource, "CorxBFCopyPoint");
    if (source->flag != 0)
        return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__);
    for (const ZkItem *c : {&source->x, &source->y})
        if (present(*c) && !given(*c))
            return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__);
    const std::uint32_t w = stripped(params->p).len;
    ZkMemoryCtx *memory = ctx->memory;
    auto *x = static_cast<unsigned char *>(qbr::tableAlloc(memory, w, ZK_MEM_FLAG_OWNED_COPY, "CorxBFCopyPoint", __LINE__));
    auto *y = static_cast<unsigned char *>(qbr::tableAlloc(memory, w, ZK_MEM_FLAG_OWNED_COPY, "CorxBFCopyPoint", __LINE__));
    // Nothing has been attached to target yet, so both buffers are freed here.
    if (x == nullptr || y == nullptr) {
        qbr::tableFree(memory, x);
        qbr::tableFree(memory, y);
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    }
    memory->Memset(x, 0, w, memory);
    memory->Memset(y, 0, w, memory);
    // From here on the buffers belong to target, and the returns below do not free them;
    // setPrivate's Wipe does so in either case.
    target->flag = 0;
    target->x = ZkItem{x, w};
    target->y = ZkItem{y, w};
    std::uint32_t length = 0;
    if (given(source->y)) {
        // Only significant bytes count. With w = 64, a 66-byte y with two leading zeros has yl =
        // 64, and the copy starts at offset 2; without those zeros it would be refused.
        const std::uint32_t yl = stripped(source->y).len;
        if (yl > w)
            return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__);
        putRight(y, w, source->y.data + (source->y.len - yl), yl);
        if (given(source->x)) {
            const std::uint32_t xl = stripped(source->x).len;
            if (xl > w)
                return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__);
            putRight(x, w, source->x.data + (source->x.len - xl), xl);
            return 0;
        }
        // With y alone, x is computed from it and written straight into the target's buffer.
        return err.pass(CorxGetXCoordFromY(ctx, mpCtx, params, check, y, w, x, w, &length), __LINE__);
    }
    if (!given(source->x))
        return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__);
    // Here x is a compressed point: one prefix byte and at most w bytes of coordinate, so 65 bytes
    // at most for w = 64.
    if (source->x.len > w + 1)
        return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__);
    if (int status =
            CorxGetYCoordFromX(ctx, mpCtx, nullptr, params, check, source->x.data, source->x.len, y, w, &length);
        status != 0)
        return err.pass(status, __LINE__);
    // The prefix byte is dropped. With w = 64, a 65-byte input fills x, and a 64-byte input leaves
    // one leading zero.
    putRight(x, w, source->x.data + 1, source->x.len - 1);
    return 0;
}

// Encrypts a random 16-byte message with the public key, decrypts it with the private key and
// compares. Each step runs only while status is 0, and the cleanup at the end is shared by success
// and failure.
int CorxTestIBEKeyPair(ZkLibCtx *ctx, const char *name, ZkAlgorithmImpl impl, void *implInfo,
                       ZkKeyObject *publicKey, ZkKeyObject *privateKey, ZkRandomObject *random) {
    ErrorSite err(ctx, nullptr, kPriSource, name);
    ZkRandomObject *own = nullptr;
    ZkRandomObject *use = random;
    // The caller's generator comes first, then the one registered in the library context. Only a
    // generator created here goes into own, so the cleanup does not destroy a borrowed one.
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
        status = ZkCreateAlgorithmObject(ctx, impl, implInfo, &cipher);
    if (status == 0)
        status = ZkEncryptInit(cipher, publicKey);
    if (status == 0) {
        // Asks for the size with no output buffer, so ZK_ERROR_BUFFER_TOO_SMALL is the expected
        // answer and becomes 0. A success without a buffer makes no sense and becomes
        // ZK_ERROR_GENERAL. With a 64-byte p, BF needs 84 + 16 = 100 bytes.
        status = ZkEncryptFinal(cipher, use, message, sizeof message, nullptr, 0, &needed);
        status = status == ZK_ERROR_BUFFER_TOO_SMALL ? 0 : (status == 0 ? ZK_ERROR_GENERAL : status);
    }
    if (status == 0) {
        ciphertext = static_cast<unsigned char *>(qbr::tableAlloc(ctx->memory, needed, ZK_MEM_FLAG_NONE, name, __LINE__));
        if (ciphertext == nullptr)
            status = ZK_ERROR_MEMORY;
    }
    if (status == 0)
        status = ZkEncryptFinal(cipher, use, message, sizeof message, ciphertext, needed, &written);
    // The same cipher object is bound anew, this time to the private key.
    if (status == 0)
        status = ZkDecryptInit(cipher, privateKey);
    ZkU32 plainLength = 0;
    if (status == 0) {
        status = ZkDecryptFinal(cipher, nullptr, ciphertext, written, plain, sizeof plain, &plainLength);
        // A ciphertext made a moment ago should decrypt, so its rejection as invalid input is
        // reported as keys that do not belong together.
        if (status == ZK_ERROR_INVALID_INPUT)
            status = ZK_ERROR_UNMATCHED_KEY_PAIR;
    }
    // A decryption that succeeds with another length or other bytes means a mismatch too, so
    // success alone is not trusted.
    if (status == 0 && (plainLength != sizeof plain || CRYPTO_memcmp(plain, message, sizeof plain) != 0))
        status = ZK_ERROR_UNMATCHED_KEY_PAIR;
    // Reached from each step above, so ciphertext, cipher and own may still be null here.
    OPENSSL_cleanse(message, sizeof message);
    OPENSSL_cleanse(plain, sizeof plain);
    qbr::tableFree(ctx->memory, ciphertext);
    ZkDestroyAlgorithmObject(&cipher);
    ZkDestroyRandomObject(&own);
    if (status != 0)
        return err.raise(status, __LINE__);
    return 0;
}

// BF needs no algorithm info, so the pair is tested with the form that has no digest.
int CorxTestKeyPairBF(ZkLibCtx *ctx, void *, void *, ZkKeyObject *publicKey, ZkKeyObject *privateKey,
                      ZkRandomObject *random) {
    return CorxTestIBEKeyPair(ctx, "CorxTestBFKeyPair", ZkAlgorithmImplBFType1IBE, nullptr, publicKey, privateKey,
                              random);
}

int CorxTestKeyPairBB(ZkLibCtx *ctx, void *, void *, ZkKeyObject *publicKey, ZkKeyObject *privateKey,
                      ZkRandomObject *random) {
    return CorxTestIBEKeyPair(ctx, "CorxTestBBKeyPair", ZkAlgorithmImplBBType1IBE, nullptr, publicKey, privateKey,
                              random);
}

// BBX takes its four digests through the info. The record lives on the stack, which is enough
// because the cipher made from it is destroyed before the call returns.
int CorxTestKeyPairBBX(ZkLibCtx *ctx, void *, void *, ZkKeyObject *publicKey, ZkKeyObject *privateKey,
                       ZkRandomObject *random) {
    ZkBBXAlgorithmInfo info{{{ZkAlgorithmImplSHA224, nullptr},
                             {ZkAlgorithmImplSHA256, nullptr},
                             {ZkAlgorithmImplSHA384, nullptr},
                             {ZkAlgorithmImplSHA512, nullptr}}};
    return CorxTestIBEKeyPair(ctx, "CorxTestBBXKeyPair", ZkAlgorithmImplBBX, &info, publicKey, privateKey, random);
}

// Skips the order check on both points, so it is only for points this process has just computed; a
// point from elsewhere must go through ZkKeyParamBBType1IBEPrivate. The curve test still applies.
int CorxSetDerivedBBPrivateKey(ZkKeyObject *key, const ZkIBEPrivateKeyInfo *info) {
    return qbr::Entry(kPriSource, "CorxSetDerivedBBPrivateKey")
        .object(key, qbr::ObjectKind::Key, ZK_ERROR_INVALID_KEY_OBJ)
        .run([&](ErrorSite &err) { return setPrivate(err, key, info, kBBPrivate, PointOrigin::DerivedHere); });
}

// The null form makes this the public variant; a get on a BF private key works too and yields its
// public view.
extern "C" ZK_EXPORT int ZkKeyParamBFType1IBEPublic(ZkKeyObject *key, void *info, ZkU32 selector) {
    return keyParamBody(kPubSource, "ZkKeyParamBFType1IBEPublic", key, info, selector, kCorxIBEKindBF, nullptr);
}

// Sets from one point, whole or in one of the short forms that CorxBFCopyPoint completes.
extern "C" ZK_EXPORT int ZkKeyParamBFType1IBEPrivate(ZkKeyObject *key, void *info, ZkU32 selector) {
    return keyParamBody(kPriSource, "ZkKeyParamBFType1IBEPrivate", key, info, selector, kCorxIBEKindBF, &kBFPrivate);
}

extern "C" ZK_EXPORT int ZkKeyParamBBType1IBEPublic(ZkKeyObject *key, void *info, ZkU32 selector) {
    return keyParamBody(kPubSource, "ZkKeyParamBBType1IBEPublic", key, info, selector, kCorxIBEKindBB, nullptr);
}

// Needs both points, and as they count as coming from outside, each gets the curve and the order
// check.
extern "C" ZK_EXPORT int ZkKeyParamBBType1IBEPrivate(ZkKeyObject *key, void *info, ZkU32 selector) {
    return keyParamBody(kPriSource, "ZkKeyParamBBType1IBEPrivate", key, info, selector, kCorxIBEKindBB, &kBBPrivate);
}

extern "C" ZK_EXPORT int ZkKeyParamBBXPublic(ZkKeyObject *key, void *info, ZkU32 selector) {
    return keyParamBody(kPubSource, "ZkKeyParamBBXPublic", key, info, selector, kCorxIBEKindBBX, nullptr);
}

// The only kind here whose keys carry a share, created in setPrivate, for ciphers to keep prepared
// data in.
extern "C" ZK_EXPORT int ZkKeyParamBBXPrivate(ZkKeyObject *key, void *info, ZkU32 selector) {
    return keyParamBody(kPriSource, "ZkKeyParamBBXPrivate", key, info, selector, kCorxIBEKindBBX, &kBBXPrivate);
}
