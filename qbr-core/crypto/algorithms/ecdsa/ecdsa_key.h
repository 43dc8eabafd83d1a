// ecdsa_key.h - the key data of ECDSA key objects, the curves they are built
// on, and the calls shared by the key parameters, key-pair generation and the
// signature scheme.
#pragma once

#include <cstdint>

#include "qbr-core/crypto/object/keyobj.h"
#include "qbr-core/crypto/util/error_site.h"
#include "qbr-core/crypto/zqtk/ecc/zq_ecc.h"
#include "quiblumo/zk_ecdsa.h"
#include "quiblumo/zk_surrender.h"

namespace qbr::ecdsa {

inline constexpr std::uint32_t kMaxLength = 32; // the widest coordinate (P-256)

// One curve of the table: y^2 = x^3 - 3x + b over GF(p), base point G of
// prime order n, cofactor 1.  Values big-endian, `length` bytes each.
struct CurveSpec {
    std::int32_t sizeWord;
    std::uint32_t length;
    std::uint32_t digestKind; // the digest that signs with this curve
    const char *name;
    const char *p;
    const char *b;
    const char *n;
    const char *gx;
    const char *gy;
};

// The curve of a size word; NULL for an unknown word.
const CurveSpec *findCurve(std::int32_t sizeWord);
// The curve whose signing digest is kind; NULL for another kind.
const CurveSpec *curveOfDigest(std::uint32_t kind);
// The byte length of a digest kind (1, 224, 256); 0 for another kind.
std::uint32_t digestLengthOf(std::uint32_t kind);

// The curve objects a key owns.
struct CurveObjects {
    const CurveSpec *spec = nullptr;
    ZQFieldCtx *fieldCtx = nullptr;
    ZQField *field = nullptr;
    ZQEllipticCurve *curve = nullptr;
    ZQEllipticCurvePoint *G = nullptr;
    ZQEllipticCurveGroup *group = nullptr;
    ZQZ *p = nullptr;
    ZQZ *n = nullptr;
};

inline constexpr std::uint32_t kPublicMarker = 0x2000;
inline constexpr std::uint32_t kPrivateMarker = 0x1000;

// The key data of an ECDSA key object.  The info comes first, so that a get
// hands out a pointer to the data itself: for a public key only its first
// two fields (a ZkECDSAPublicKeyInfo) are filled, d stays empty.
struct KeyData {
    ZkECDSAPrivateKeyInfo info;
    std::uint32_t marker;
    unsigned char qx[kMaxLength];
    unsigned char qy[kMaxLength];
    unsigned char d[kMaxLength];
    CurveObjects curve;
    ZQEllipticCurvePoint *Q;
    ZQZ *dz; // private keys only
};

// Type words of loaded keys (held in the object, kind 64).
inline constexpr std::uint32_t kPublicKeyWord = 0x80006040u;
inline constexpr std::uint32_t kPrivateKeyWord = 0x80005040u;
inline constexpr std::uint32_t kKeyGenWord = 0x440u;

// The key data of a loaded ECDSA key held in its object: with the private
// part when wantPrivate, else with either part.  NULL otherwise.
KeyData *keyDataOf(ZkKeyObject *key, bool wantPrivate);

// What a load is given.
struct LoadRequest {
    std::int32_t sizeWord = 0;
    const ZkECPointInfo *Q = nullptr; // NULL or without x: none given
    const unsigned char *d = nullptr; // NULL: a public key
    std::uint32_t dLength = 0;
    bool reduceD = false; // key generation: d = (c mod (n - 1)) + 1
};

// Builds the curve and loads the key into the empty key object.  Statuses:
// ZK_ERROR_INVALID_ASSOCIATED_INFO for a value that fails its check (an
// unknown size, d outside 1..n-1, a bad Q, Q not d G, no Q for a public key);
// ZK_ERROR_MEMORY; the arithmetic's statuses.  The key is unchanged after a
// failure.  Recorded.
int loadKey(const ErrorSite &err, ZkKeyObject *key, const LoadRequest &request);

// The random object to use: the one given, else the library context's
// default.  ZK_ERROR_NO_RANDOM_OBJECT / ZK_ERROR_INVALID_RANDOM_OBJ (raised).
int resolveRandom(const ErrorSite &err, ZkLibCtx *ctx, ZkRandomObject *&random);

// Calls an object's progress callback, if it has one: its answer.
int reportProgress(ZkObject *object, std::int32_t operation, std::int32_t detail, std::int32_t stage);
int reportProgress(ZkSurrenderCtx *record, std::int32_t operation, std::int32_t detail, std::int32_t stage);

// Progress operation codes.
inline constexpr std::int32_t kOpKeyGen = 257;
inline constexpr std::int32_t kOpSign = 258;
inline constexpr std::int32_t kOpVerify = 259;

// Signs the first min(v, length) bytes of digest with the private key data:
// r, s into rOut and sOut (v bytes each, right-aligned).  Progress stages of
// operation 258 through surrender when given.  ZK_ERROR_SIGNATURE_COMPUTATION after 100 failed draws; the
// random object's and the arithmetic's statuses.
int signDigest(const ErrorSite &err, const KeyData &key, ZkRandomObject *random, const unsigned char *digest,
               std::uint32_t length, unsigned char *rOut, unsigned char *sOut);

// *valid = 1 when (r, s) (unsigned big-endian, any lengths) verifies over the
// first min(v, length) bytes of digest with the key's Q.
int verifyDigest(const ErrorSite &err, const KeyData &key, const unsigned char *digest, std::uint32_t length,
                 const unsigned char *r, std::uint32_t rLength, const unsigned char *s, std::uint32_t sLength,
                 int *valid);

} // namespace qbr::ecdsa

// The pair-wise test: a signature made with the private key must verify with
// the public key.  random: the one given, else the library context's
// default, else a temporary auto-seeded object (never a fixed-seed one made
// here).  0; ZK_ERROR_UNMATCHED_KEY_PAIR when it does not verify; ZK_ERROR_INVALID_DIGEST_ALG when the public
// key's curve is not the private key's; ZK_ERROR_INVALID_KEY_OBJ for keys that are not loaded ECDSA
// keys; the statuses of signing.
int CorxTestEcdsaKeyPair(ZkLibCtx *ctx, ZkSurrenderCtx *surrender, ZkKeyObject *publicKey,
                         ZkKeyObject *privateKey, ZkRandomObject *random);
