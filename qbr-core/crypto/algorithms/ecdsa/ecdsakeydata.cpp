// ecdsakeydata.cpp - the curve table, building a key's curve objects, the
// checks of key values from outside, loading keys, and the sign and verify
// arithmetic.
#include <openssl/crypto.h>

#include <cstring>
#include <new>

#include "qbr-core/crypto/algorithms/ecdsa/ecdsa_key.h"
#include "qbr-core/crypto/object/libctx.h"
#include "qbr-core/crypto/object/libctx_info_keys.h"
#include "qbr-core/crypto/object/randomobj.h"
#include "qbr-core/crypto/util/secure_buffer.h"
#include "qbr-core/crypto/zqtk/fields/zq_field.h"
#include "quiblumo/zk_random.h"
#include "quiblumo/zk_status.h"

namespace qbr::ecdsa {
namespace {

using zq::TempElement;
using zq::TempZ;

// FIPS 186-4 appendix D.1.2.1 to D.1.2.3 (a = -3 on all three).
constexpr CurveSpec kCurves[] = {
    {ZK_ECDSA_P192, 24, ZK_DIGEST_ID_SHA1, "P-192", "fffffffffffffffffffffffffffffffeffffffffffffffff",
     "64210519e59c80e70fa7e9ab72243049feb8deecc146b9b1", "ffffffffffffffffffffffff99def836146bc9b1b4d22831",
     "188da80eb03090f67cbf20eb43a18800f4ff0afd82ff1012", "07192b95ffc8da78631011ed6b24cdd573f977a11e794811"},
    {ZK_ECDSA_P224, 28, ZK_DIGEST_ID_SHA224, "P-224", "ffffffffffffffffffffffffffffffff000000000000000000000001",
     "b4050a850c04b3abf54132565044b0b7d7bfd8ba270b39432355ffb4",
     "ffffffffffffffffffffffffffff16a2e0b8f03e13dd29455c5c2a3d",
     "b70e0cbd6bb4bf7f321390b94a03c1d356c21122343280d6115c1d21",
     "bd376388b5f723fb4c22dfe6cd4375a05a07476444d5819985007e34"},
    {ZK_ECDSA_P256, 32, ZK_DIGEST_ID_SHA256, "P-256",
     "ffffffff00000001000000000000000000000000ffffffffffffffffffffffff",
     "5ac635d8aa3a93e7b3ebbd55769886bc651d06b0cc53b0f63bce3c3e27d2604b",
     "ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551",
     "6b17d1f2e12c4247f8bce6e563a440f277037d812deb33a0f4a13945d898c296",
     "4fe342e2fe1a7f9b8ee7eb4a7c0f9e162bce33576b315ececbb6406837bf51f5"},
};

int hexNibble(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    return c - 'a' + 10;
}

// A table value in hex as length big-endian bytes.
void hexBytes(const char *hex, std::uint32_t length, unsigned char *out) {
    for (std::uint32_t i = 0; i < length; ++i)
        out[i] = static_cast<unsigned char>(hexNibble(hex[2 * i]) << 4 | hexNibble(hex[2 * i + 1]));
}

int zFromHex(ZkMpIntCtx *mp, const char *hex, std::uint32_t length, ZQZ **out) {
    unsigned char bytes[kMaxLength];
    hexBytes(hex, length, bytes);
    int status = ZQZCreate(mp, out);
    if (status == 0)
        status = ZQOctetStringToZQZ(0, bytes, length, *out);
    return status;
}

int elementFromHex(const char *hex, std::uint32_t length, ZQFieldElement *e) {
    unsigned char bytes[kMaxLength];
    hexBytes(hex, length, bytes);
    return ZQOctetStringToFieldElement(bytes, length, e);
}

void destroyCurve(CurveObjects &c) {
    ZQDestroyEllipticCurveGroup(&c.group);
    ZQDestroyEllipticCurvePoint(&c.G);
    ZQDestroyEllipticCurve(&c.curve);
    ZQDestroyField(&c.field);
    ZQDestroyFieldCtx(&c.fieldCtx);
    ZQZDestroy(&c.p);
    ZQZDestroy(&c.n);
    c.spec = nullptr;
}

int buildCurve(ZkLibCtx *ctx, ZkMpIntCtx *mp, const CurveSpec &spec, CurveObjects &c) {
    c.spec = &spec;
    const std::uint32_t L = spec.length;
    int status = 0;
    if ((status = zFromHex(mp, spec.p, L, &c.p)) != 0 || (status = zFromHex(mp, spec.n, L, &c.n)) != 0 ||
        (status = ZQCreateFieldCtx(ctx, &c.fieldCtx)) != 0 || (status = ZQInitFpContext(c.fieldCtx)) != 0 ||
        (status = ZQCreateField(c.fieldCtx, c.p, nullptr, 1, 1, nullptr, &c.field)) != 0)
        return status;
    const ZQFieldOps &f = c.fieldCtx->ops;
    TempElement a, b, x, y, z;
    if ((status = a.make(c.field)) != 0 || (status = b.make(c.field)) != 0 || (status = x.make(c.field)) != 0 ||
        (status = y.make(c.field)) != 0 || (status = z.make(c.field)) != 0)
        return status;
    // a = -3.
    if ((status = f.setUI(3, a)) != 0 || (status = f.neg(a, a)) != 0 ||
        (status = elementFromHex(spec.b, L, b)) != 0 ||
        (status = ZQCreateEllipticCurve(a, b, &c.curve)) != 0 ||
        (status = elementFromHex(spec.gx, L, x)) != 0 ||
        (status = elementFromHex(spec.gy, L, y)) != 0 || (status = f.setOne(z)) != 0 ||
        (status = ZQCreateEllipticCurvePointFromCoordinates(c.curve, x, y, z, &c.G)) != 0)
        return status;
    TempZ one;
    if ((status = one.make(mp)) != 0 || (status = ZQZSetOne(one)) != 0)
        return status;
    return ZQCreateEllipticCurveGroup(c.curve, c.field, c.n, one, c.G, &c.group);
}

// The value of bytes (any length, leading zeros allowed) compared with the
// big-endian value limit of limitLength bytes: -1, 0, 1.
int compareBytes(const unsigned char *bytes, std::uint32_t length, const unsigned char *limit,
                 std::uint32_t limitLength) {
    while (length > limitLength) {
        if (*bytes != 0)
            return 1;
        ++bytes;
        --length;
    }
    const std::uint32_t pad = limitLength - length;
    for (std::uint32_t i = 0; i < pad; ++i)
        if (limit[i] != 0)
            return -1;
    const int c = std::memcmp(bytes, limit + pad, length);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// An affine point from coordinates given from outside: each coordinate at
// most L bytes and below p, the point on the curve (which, with Z = 1, is
// never the point at infinity).  *accepted stays false when the point is
// refused; a non-zero answer is a failure of the arithmetic.
int pointFromOutside(const CurveObjects &c, const ZkECPointInfo &q, ZQEllipticCurvePoint **out, bool *accepted) {
    *accepted = false;
    const std::uint32_t L = c.spec->length;
    if (q.flag != 0 || q.x.data == nullptr || q.y.data == nullptr || q.x.len == 0 || q.y.len == 0 || q.x.len > L ||
        q.y.len > L)
        return 0;
    unsigned char p[kMaxLength];
    hexBytes(c.spec->p, L, p);
    if (compareBytes(q.x.data, q.x.len, p, L) >= 0 || compareBytes(q.y.data, q.y.len, p, L) >= 0)
        return 0;
    const ZQFieldOps &f = c.fieldCtx->ops;
    TempElement x, y, z, lhs, rhs;
    int status = 0;
    if ((status = x.make(c.field)) != 0 || (status = y.make(c.field)) != 0 || (status = z.make(c.field)) != 0 ||
        (status = lhs.make(c.field)) != 0 || (status = rhs.make(c.field)) != 0 ||
        (status = ZQOctetStringToFieldElement(q.x.data, q.x.len, x)) != 0 ||
        (status = ZQOctetStringToFieldElement(q.y.data, q.y.len, y)) != 0)
        return status;
    // y^2 = (x^2 + a) x + b
    if ((status = f.sqr(y, lhs)) != 0 || (status = f.sqr(x, rhs)) != 0 ||
        (status = f.add(rhs, c.curve->a, rhs)) != 0 || (status = f.mul(rhs, x, rhs)) != 0 ||
        (status = f.add(rhs, c.curve->b, rhs)) != 0)
        return status;
    int equal = 0;
    if ((status = f.equals(lhs, rhs, &equal)) != 0)
        return status;
    if (equal == 0)
        return 0;
    if ((status = f.setOne(z)) != 0 || (status = ZQCreateEllipticCurvePointFromCoordinates(c.curve, x, y, z, out)) != 0)
        return status;
    *accepted = true;
    return 0;
}

// Coordinates of an affine point, each right-aligned in L bytes.
int pointOctets(const ZQEllipticCurvePoint *pt, std::uint32_t L, unsigned char *x, unsigned char *y) {
    ZkU32 written = 0;
    int status = ZQFieldElementToOctetString(pt->X, x, L, &written);
    if (status == 0 && written != L)
        status = ZK_ERROR_GENERAL;
    if (status == 0)
        status = ZQFieldElementToOctetString(pt->Y, y, L, &written);
    if (status == 0 && written != L)
        status = ZK_ERROR_GENERAL;
    return status;
}

// The integer's value right-aligned in L bytes (it is below 2^(8L)).
int zOctets(const ZQZ *z, std::uint32_t L, unsigned char *out) {
    unsigned char buffer[kMaxLength + 1];
    ZkU32 sign = 0;
    ZkU32 length = 0;
    int status = ZQZQZToOctetString(z, &sign, buffer, sizeof(buffer), &length);
    if (status == 0 && length > L)
        status = ZK_ERROR_GENERAL;
    if (status == 0) {
        std::memset(out, 0, L - length);
        std::memcpy(out + L - length, buffer, length);
    }
    OPENSSL_cleanse(buffer, sizeof(buffer));
    return status;
}

int cloneKey(ZkObject *object, ZkObject **clone);

int destroyKeyData(ZkObject *object, void *block) {
    if (block == nullptr)
        return 0;
    // A cleared key is no longer cloned as an ECDSA key.
    if (header(object)->clone == cloneKey)
        header(object)->clone = nullptr;
    auto *data = static_cast<KeyData *>(block);
    ZQDestroyEllipticCurvePoint(&data->Q);
    ZQZDestroy(&data->dz);
    destroyCurve(data->curve);
    data->~KeyData();
    wipeFree(memoryOf(object), block);
    return 0;
}

// The key object's clone function: a new key on the same multiple-precision
// context with the same values.
int cloneKey(ZkObject *object, ZkObject **clone) {
    auto *key = static_cast<ZkKeyObject *>(object);
    const KeyData *data = keyDataOf(key, false);
    if (data == nullptr)
        return ZK_ERROR_INVALID_KEY_OBJ;
    ZkKeyObject *made = nullptr;
    int status = ZkCreateKeyObject(header(key)->libCtx, ZkKeyImplMpCtx, key->mpCtx, &made);
    if (status != 0)
        return status;
    ZkECDSAPrivateKeyInfo info = data->info;
    status = data->marker == kPrivateMarker ? ZkSetKeyParam(made, ZkKeyParamECDSAPrivate, &info)
                                            : ZkSetKeyParam(made, ZkKeyParamECDSAPublic, &info);
    if (status != 0) {
        ZkDestroyKeyObject(&made);
        return status;
    }
    *clone = made;
    return 0;
}

} // namespace

const CurveSpec *findCurve(std::int32_t sizeWord) {
    for (const CurveSpec &c : kCurves)
        if (c.sizeWord == sizeWord)
            return &c;
    return nullptr;
}

const CurveSpec *curveOfDigest(std::uint32_t kind) {
    for (const CurveSpec &c : kCurves)
        if (c.digestKind == kind)
            return &c;
    return nullptr;
}

std::uint32_t digestLengthOf(std::uint32_t kind) {
    switch (kind) {
    case ZK_DIGEST_ID_SHA1: return 20;
    case ZK_DIGEST_ID_SHA224: return 28;
    case ZK_DIGEST_ID_SHA256: return 32;
    default: return 0;
    }
}

KeyData *keyDataOf(ZkKeyObject *key, bool wantPrivate) {
    if (key == nullptr || key->data == nullptr || key->dataDestroy != destroyKeyData)
        return nullptr;
    auto *data = static_cast<KeyData *>(key->data);
    if (wantPrivate && data->marker != kPrivateMarker)
        return nullptr;
    return data;
}

int loadKey(const ErrorSite &err, ZkKeyObject *key, const LoadRequest &request) {
    const CurveSpec *spec = findCurve(request.sizeWord);
    if (spec == nullptr)
        return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__);
    ZkLibCtx *ctx = header(key)->libCtx;
    ZkMpIntCtx *mp = key->mpCtx;
    ZkMemoryCtx *memory = memoryOf(key);
    void *block = tableAlloc(memory, sizeof(KeyData), ZK_MEM_FLAG_OWNED_COPY, "loadKey", __LINE__);
    if (block == nullptr)
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    auto *data = new (block) KeyData(); // value-initialised: zeroed
    struct Guard {
        ZkKeyObject *key;
        KeyData *data;
        ~Guard() {
            if (data != nullptr)
                destroyKeyData(key, data);
        }
    } guard{key, data};

    const std::uint32_t L = spec->length;
    int status = buildCurve(ctx, mp, *spec, data->curve);
    if (status != 0)
        return err.pass(status, __LINE__);
    CurveObjects &c = data->curve;

    const bool isPrivate = request.d != nullptr;
    if (isPrivate) {
        if (request.dLength == 0)
            return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__);
        if ((status = ZQZCreate(mp, &data->dz)) != 0 ||
            (status = ZQOctetStringToZQZ(0, request.d, request.dLength, data->dz)) != 0)
            return err.pass(status, __LINE__);
        if (request.reduceD) {
            TempZ nMinus1;
            if ((status = nMinus1.make(mp)) != 0 || (status = ZQZSubtractUI(c.n, 1, nMinus1)) != 0 ||
                (status = ZQZModReduce(data->dz, nMinus1, data->dz)) != 0 ||
                (status = ZQZAddUI(data->dz, 1, data->dz)) != 0)
                return err.pass(status, __LINE__);
        } else {
            int zero = 0;
            int cmp = 0;
            if ((status = ZQZIsZero(data->dz, &zero)) != 0 || (status = ZQZCompare(data->dz, c.n, &cmp)) != 0)
                return err.pass(status, __LINE__);
            if (zero != 0 || cmp >= 0)
                return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__);
        }
    }

    const bool qGiven = request.Q != nullptr && (request.Q->flag != 0 || request.Q->x.data != nullptr ||
                                                 request.Q->x.len != 0 || request.Q->y.data != nullptr ||
                                                 request.Q->y.len != 0);
    if (qGiven) {
        bool accepted = false;
        if ((status = pointFromOutside(c, *request.Q, &data->Q, &accepted)) != 0)
            return err.pass(status, __LINE__);
        if (!accepted)
            return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__);
        if (isPrivate) {
            ZQEllipticCurvePoint *dG = nullptr;
            if ((status = ZQCreateEllipticCurvePointInGroup(c.group, &dG)) != 0)
                return err.pass(status, __LINE__);
            status = zq::scalarMulConstTime(data->dz, c.group, c.G, dG);
            ZkU32 same = 0;
            if (status == 0)
                status = ZQEllipticCurvePointAffineEquals(dG, data->Q, &same);
            ZQDestroyEllipticCurvePoint(&dG);
            if (status != 0)
                return err.pass(status, __LINE__);
            if (same == 0)
                return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__);
        }
    } else {
        if (!isPrivate)
            return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__);
        if ((status = ZQCreateEllipticCurvePointInGroup(c.group, &data->Q)) != 0 ||
            (status = zq::scalarMulConstTime(data->dz, c.group, c.G, data->Q)) != 0)
            return err.pass(status, __LINE__);
    }

    // The info the gets hand out.
    if ((status = pointOctets(data->Q, L, data->qx, data->qy)) != 0)
        return err.pass(status, __LINE__);
    data->info.size = spec->sizeWord;
    data->info.Q = ZkECPointInfo{0, ZkItem{data->qx, L}, ZkItem{data->qy, L}};
    if (isPrivate) {
        ZkU32 sign = 0;
        ZkU32 length = 0;
        if ((status = ZQZQZToOctetString(data->dz, &sign, data->d, L, &length)) != 0)
            return err.pass(status, __LINE__);
        data->info.d = ZkItem{data->d, length};
        data->marker = kPrivateMarker;
    } else {
        data->marker = kPublicMarker;
    }

    key->data = data;
    key->dataDestroy = destroyKeyData;
    key->typeWord = isPrivate ? kPrivateKeyWord : kPublicKeyWord;
    key->details = ZkKeyDetails{};
    header(key)->clone = cloneKey;
    guard.data = nullptr;
    return 0;
}

int resolveRandom(const ErrorSite &err, ZkLibCtx *ctx, ZkRandomObject *&random) {
    if (random == nullptr)
        random = static_cast<ZkRandomObject *>(CorxGetLibCtxInfo(ctx, infoKey(InfoKey::RandomObject)));
    if (random == nullptr)
        return err.raise(ZK_ERROR_NO_RANDOM_OBJECT, __LINE__);
    if (!isRandomObject(random) || !isUsable(random))
        return err.raise(ZK_ERROR_INVALID_RANDOM_OBJ, __LINE__);
    return 0;
}

int reportProgress(ZkSurrenderCtx *record, std::int32_t operation, std::int32_t detail, std::int32_t stage) {
    if (record == nullptr || record->surrender == nullptr)
        return 0;
    record->progress = ZkSurrenderProgress{operation, detail, stage};
    return record->surrender(record->ctx, record->appData, &record->progress);
}

int reportProgress(ZkObject *object, std::int32_t operation, std::int32_t detail, std::int32_t stage) {
    if (!isObject(object) || !hasFlag(object, kFlagCreated))
        return 0;
    return reportProgress(header(object)->surrender, operation, detail, stage);
}

int signDigest(const ErrorSite &err, const KeyData &key, ZkRandomObject *random, const unsigned char *digest,
               std::uint32_t length, unsigned char *rOut, unsigned char *sOut) {
    const CurveObjects &c = key.curve;
    const std::uint32_t L = c.spec->length;
    ZkMpIntCtx *mp = c.n->ctx;
    TempZ z, k, kInv, r, s, nMinus1, t;
    int status = 0;
    if ((status = z.make(mp)) != 0 || (status = k.make(mp)) != 0 || (status = kInv.make(mp)) != 0 ||
        (status = r.make(mp)) != 0 || (status = s.make(mp)) != 0 || (status = nMinus1.make(mp)) != 0 ||
        (status = t.make(mp)) != 0 || (status = ZQZSubtractUI(c.n, 1, nMinus1)) != 0 ||
        (status = ZQOctetStringToZQZ(0, digest, length < L ? length : L, z)) != 0)
        return err.pass(status, __LINE__);
    ZQEllipticCurvePoint *R = nullptr;
    if ((status = ZQCreateEllipticCurvePointInGroup(c.group, &R)) != 0)
        return err.pass(status, __LINE__);
    struct PointOwner {
        ZQEllipticCurvePoint *&p;
        ~PointOwner() { ZQDestroyEllipticCurvePoint(&p); }
    } owner{R};
    unsigned char draw[kMaxLength + 8];
    struct Wipe {
        unsigned char *p;
        std::size_t n;
        ~Wipe() { OPENSSL_cleanse(p, n); }
    } wipe{draw, sizeof(draw)};
    for (int attempt = 0; attempt < 100; ++attempt) {
        if ((status = ZkGenerateRandomBytes(random, draw, L + 8)) != 0)
            return err.pass(status, __LINE__);
        // k = (c mod (n - 1)) + 1 (FIPS 186-4 appendix B.5.1).
        if ((status = ZQOctetStringToZQZ(0, draw, L + 8, k)) != 0 ||
            (status = ZQZModReduce(k, nMinus1, k)) != 0 || (status = ZQZAddUI(k, 1, k)) != 0)
            return err.pass(status, __LINE__);
        OPENSSL_cleanse(draw, sizeof(draw));
        if ((status = zq::scalarMulConstTime(k, c.group, c.G, R)) != 0)
            return err.pass(status, __LINE__);
        // r = x(R) mod n
        unsigned char x[kMaxLength];
        ZkU32 written = 0;
        if ((status = ZQFieldElementToOctetString(R->X, x, L, &written)) != 0 ||
            (status = ZQOctetStringToZQZ(0, x, L, r)) != 0 || (status = ZQZModReduce(r, c.n, r)) != 0)
            return err.pass(status, __LINE__);
        int zero = 0;
        if ((status = ZQZIsZero(r, &zero)) != 0)
            return err.pass(status, __LINE__);
        if (zero != 0)
            continue;
        // s = k^-1 (z + d r) mod n
        status = ZQZModInvert(k, c.n, kInv);
        if (status == ZK_ERROR_NO_INVERSE)
            continue;
        if (status != 0 || (status = ZQZMultiply(key.dz, r, t)) != 0 || (status = ZQZAdd(t, z, t)) != 0 ||
            (status = ZQZModReduce(t, c.n, t)) != 0 || (status = ZQZMultiply(kInv, t, s)) != 0 ||
            (status = ZQZModReduce(s, c.n, s)) != 0 || (status = ZQZIsZero(s, &zero)) != 0)
            return err.pass(status, __LINE__);
        if (zero != 0)
            continue;
        if ((status = zOctets(r, L, rOut)) != 0 || (status = zOctets(s, L, sOut)) != 0)
            return err.pass(status, __LINE__);
        ZQZSetZero(k);
        ZQZSetZero(kInv);
        ZQZSetZero(t);
        return 0;
    }
    return err.raise(ZK_ERROR_SIGNATURE_COMPUTATION, __LINE__);
}

int verifyDigest(const ErrorSite &err, const KeyData &key, const unsigned char *digest, std::uint32_t length,
                 const unsigned char *rBytes, std::uint32_t rLength, const unsigned char *sBytes,
                 std::uint32_t sLength, int *valid) {
    *valid = 0;
    const CurveObjects &c = key.curve;
    const std::uint32_t L = c.spec->length;
    ZkMpIntCtx *mp = c.n->ctx;
    TempZ z, r, s, w, u1, u2, v;
    int status = 0;
    if ((status = z.make(mp)) != 0 || (status = r.make(mp)) != 0 || (status = s.make(mp)) != 0 ||
        (status = w.make(mp)) != 0 || (status = u1.make(mp)) != 0 || (status = u2.make(mp)) != 0 ||
        (status = v.make(mp)) != 0 || (status = ZQOctetStringToZQZ(0, digest, length < L ? length : L, z)) != 0 ||
        (status = ZQOctetStringToZQZ(0, rBytes, rLength, r)) != 0 ||
        (status = ZQOctetStringToZQZ(0, sBytes, sLength, s)) != 0)
        return err.pass(status, __LINE__);
    // r and s in 1..n-1
    for (const ZQZ *x : {r.get(), s.get()}) {
        int zero = 0;
        int cmp = 0;
        if ((status = ZQZIsZero(x, &zero)) != 0 || (status = ZQZCompare(x, c.n, &cmp)) != 0)
            return err.pass(status, __LINE__);
        if (zero != 0 || cmp >= 0)
            return 0;
    }
    status = ZQZModInvert(s, c.n, w);
    if (status == ZK_ERROR_NO_INVERSE)
        return 0;
    if (status != 0 || (status = ZQZMultiply(z, w, u1)) != 0 || (status = ZQZModReduce(u1, c.n, u1)) != 0 ||
        (status = ZQZMultiply(r, w, u2)) != 0 || (status = ZQZModReduce(u2, c.n, u2)) != 0)
        return err.pass(status, __LINE__);
    ZQEllipticCurvePoint *P = nullptr;
    if ((status = ZQCreateEllipticCurvePointInGroup(c.group, &P)) != 0)
        return err.pass(status, __LINE__);
    // u1 G + u2 Q: public scalars, so the variable-time interleaved
    // windows with G's kept table; the joint sparse form for other points.
    bool done = false;
    status = zq::scalarMulTwoPublic(u1, c.G, u2, key.Q, P, &done);
    if (status == 0 && !done)
        status = ZQEllipticCurvePointScalarMulTwoJSF(u1, c.G, u2, key.Q, P);
    ZkU32 infinity = 0;
    unsigned char x[kMaxLength];
    ZkU32 written = 0;
    if (status == 0)
        status = ZQEllipticCurvePointIsZero(P, &infinity);
    if (status == 0 && infinity == 0)
        status = ZQFieldElementToOctetString(P->X, x, L, &written);
    ZQDestroyEllipticCurvePoint(&P);
    if (status != 0)
        return err.pass(status, __LINE__);
    if (infinity != 0)
        return 0;
    int same = 0;
    if ((status = ZQOctetStringToZQZ(0, x, L, v)) != 0 || (status = ZQZModReduce(v, c.n, v)) != 0 ||
        (status = ZQZCompare(v, r, &same)) != 0)
        return err.pass(status, __LINE__);
    *valid = same == 0 ? 1 : 0;
    return 0;
}

} // namespace qbr::ecdsa
