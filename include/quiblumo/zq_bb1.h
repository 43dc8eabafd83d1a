/*
 * zq_bb1.h - Boneh-Boyen (BB1) identity-based encryption and key
 * encapsulation over the asymmetric pairings of zq_pairing.h (ZQ...).
 *
 * With P, Q the generators of G1 and G2 and r their order:
 *   master secret    alpha, beta, gamma in [1, r);
 *   public values    P1 = alpha P, P3 = gamma P, v = e(alpha beta P, Q);
 *   identity hash    h = ZQHashMod(identity, r) (zq_hash.h);
 *   private key      K0 = (alpha beta + t (alpha h + gamma)) Q, K1 = t Q;
 *   encryption       C0 = s P, C1 = (s h) P1 + s P3, V = v^s; the body is
 *                    the message XOR ZQHashFiniteFieldElement(V, n bytes);
 *                    y = (s + ZQHashPreCipherText(V, body, C0, C1)) mod r;
 *   decryption       V = e(C0, K0) e(-C1, K1); s = y - w mod r must give
 *                    v^s = V and s P = C0 before the body is unmasked;
 *   encapsulation    the key is ZQHashFiniteFieldElement(V, level / 8).
 * (D. Boneh and X. Boyen, "Efficient Selective-ID Secure Identity Based
 * Encryption Without Random Oracles", EUROCRYPT 2004; the layout of the
 * hashes is that of zq_hash.h.)
 *
 * The context is the fixed part: the pairing (not owned), the public values
 * and the precomputation caches of P, P1, P3 and v.  Records belong to the
 * context they were made for and are destroyed before it.  Random scalars
 * are drawn with ZQZRandomMod (uniform below r); a draw of 0 is thrown away
 * and drawn again, since a zero secret would publish the mask (s = 0 makes
 * C0 the point at infinity and V = 1) or give a key that opens every
 * identity (t = 0).
 *
 * Secret scalars (alpha, beta, gamma, s, s h, the s recovered in
 * decryption, and t and the K0 scalar of key generation) multiply points in
 * one sequence of field operations whatever their value: P, P1 and P3
 * through their comb caches by a comb that reads every table entry and adds
 * with complete formulas (Renes, Costello and Batina, EUROCRYPT 2016), or
 * without a comb cache by a Montgomery ladder; points of G2 by double and
 * add always.  v^s is a power of fixed sequence.  The checks of decryption
 * compare fixed-width octets in constant time.  The public scalar of key
 * verification uses the comb cache of P1 as it is.
 *
 * Points that come from outside (C0 and C1 of ciphertexts and encapsulated
 * keys) must be affine, finite and in G1, else ZK_ERROR_INVALID_INPUT (17)
 * before any pairing is computed.
 *
 * Every function returns 0 or a ZK_ERROR_ status.  Creators write their
 * out pointer only on success; destroy functions accept NULL, release what
 * the record owns (private keys and master secrets are wiped first) and
 * clear the caller's pointer.  Operations that fail leave their outputs as
 * they were (a message record is written only after both checks of
 * decryption passed).  The long operations take an optional progress
 * context, an operation code and an optional stage counter: before each
 * long step the counter goes up by one and, with a progress context, its
 * progress record is set to {code, 0, counter} and its surrender function
 * called; a non-zero answer stops the operation with that answer as the
 * status.  The counter is written back on every path.
 *
 * Encryption, decryption, extraction and verification only read the
 * context and may run in several threads at once over one context (each
 * thread with its own digest and random objects, or a random object that
 * locks); setup and the cache functions change it and need exclusive use.
 */
#ifndef QUIBLUMO_ZQ_BB1_H
#define QUIBLUMO_ZQ_BB1_H

#include "zq_arith.h"
#include "zq_hash.h"
#include "zq_pairing.h"

ZK_EXTERN_C_BEGIN

/* A precomputation cache of a point: the NAFw window (0 unless a NAFw
 * table), the comb window (0 unless a comb table), the entry count (0 when
 * empty) and the table. */
typedef struct ZQBB1PointCache {
    ZkU32 nafWindow;
    ZkU32 combWindow;
    ZkU32 count;
    ZQPrecompTable *table;
} ZQBB1PointCache;

/* A precomputation cache of v: sliding-window width, comb window, entry
 * count, table. */
typedef struct ZQBB1FieldCache {
    ZkU32 slidingWindow;
    ZkU32 combWindow;
    ZkU32 count;
    ZQFieldPrecompEntry *table;
} ZQBB1FieldCache;

typedef struct ZQBB1Ctx {
    int level;                     /* 112, 128, 192 or 256 */
    ZQPairing *pairing;            /* not owned */
    const ZQZ *r;                  /* the pairing's order, referenced */
    ZkU32 rBits;                   /* bit length of r */
    const ZQEllipticCurvePoint *P; /* generator of G1, referenced */
    const ZQEllipticCurvePoint *Q; /* generator of G2, referenced */
    ZQEllipticCurvePoint *P1;
    ZQEllipticCurvePoint *P3;
    ZQFieldElement *v;
    ZQBB1PointCache cacheP;
    ZQBB1PointCache cacheP1;
    ZQBB1PointCache cacheP3;
    ZQBB1FieldCache cachev;
    ZkMpIntCtx *mpCtx; /* referenced */
    ZkLibCtx *libCtx;  /* referenced */
} ZQBB1Ctx;

typedef struct ZQBB1Identity {
    ZkU32 length;
    unsigned char *data; /* inline */
    ZQBB1Ctx *ctx;
} ZQBB1Identity;

typedef struct ZQBB1Message {
    ZkU32 length;
    unsigned char *data; /* inline */
    ZQBB1Ctx *ctx;
} ZQBB1Message;

typedef struct ZQBB1SessionKey {
    ZkU32 length;
    unsigned char *data; /* inline */
    ZQBB1Ctx *ctx;
} ZQBB1SessionKey;

typedef struct ZQBB1CipherText {
    ZkU32 length;
    unsigned char *body; /* inline */
    ZQEllipticCurvePoint *C0;
    ZQEllipticCurvePoint *C1;
    ZQZ *y;
    ZQBB1Ctx *ctx;
} ZQBB1CipherText;

typedef struct ZQBB1PublicKeyID {
    ZQZ *h;
    ZQBB1Ctx *ctx;
} ZQBB1PublicKeyID;

typedef struct ZQBB1EncapsulatedKey {
    ZQEllipticCurvePoint *C0;
    ZQEllipticCurvePoint *C1;
    ZQBB1Ctx *ctx;
} ZQBB1EncapsulatedKey;

typedef struct ZQBB1PrivateKeyID {
    ZQEllipticCurvePoint *K0;
    ZQEllipticCurvePoint *K1;
    ZQBB1Ctx *ctx;
    /* The Miller lines of K0 and K1 when the library has prepared them for
     * decryption (then used in their place: K0 and K1 must not change
     * after), else NULL; freed with the record. */
    struct ZQBB1KeyLines *lines;
} ZQBB1PrivateKeyID;

typedef struct ZQBB1MasterSecretKey {
    const ZQEllipticCurvePoint *Q; /* the context's G2 generator, referenced */
    ZQZ *alpha;
    ZQZ *beta;
    ZQZ *gamma;
    ZQBB1Ctx *ctx;
} ZQBB1MasterSecretKey;

/* ---- Context and records ------------------------------------------------ */

/* A context over a live pairing (which must outlive it), with P1, P3 at
 * infinity, v zero and no caches; it holds references on the library
 * context and on the integer context of the pairing.  The level is not
 * checked here (the hashes refuse a wrong one).  ZK_ERROR_MEMORY (3). */
ZK_EXPORT int ZQCreateBB1Ctx(int level, ZQPairing *pairing, ZQBB1Ctx **ctx);
ZK_EXPORT int ZQDestroyBB1Ctx(ZQBB1Ctx **ctx);

/* Records with a copy of n bytes (NULL data with n = 0 is fine), n zero
 * bytes, or new points and integers.  ZK_ERROR_INVALID_INPUT (17) when the
 * record with its n bytes would not fit in 32 bits; ZK_ERROR_MEMORY (3). */
ZK_EXPORT int ZQCreateBB1Identity(const unsigned char *data, ZkU32 n, ZQBB1Ctx *ctx, ZQBB1Identity **out);
ZK_EXPORT int ZQCreateBB1Message(const unsigned char *data, ZkU32 n, ZQBB1Ctx *ctx, ZQBB1Message **out);
ZK_EXPORT int ZQCreateBB1SessionKey(ZQBB1Ctx *ctx, ZkU32 n, ZQBB1SessionKey **out);
ZK_EXPORT int ZQCreateBB1CipherText(ZQBB1Ctx *ctx, ZkU32 n, ZQBB1CipherText **out);
ZK_EXPORT int ZQCreateBB1PublicKeyID(ZQBB1Ctx *ctx, ZQBB1PublicKeyID **out);
ZK_EXPORT int ZQCreateBB1EncapsulatedKey(ZQBB1Ctx *ctx, ZQBB1EncapsulatedKey **out);
ZK_EXPORT int ZQCreateBB1PrivateKeyID(ZQBB1Ctx *ctx, ZQBB1PrivateKeyID **out);
ZK_EXPORT int ZQCreateBB1MasterSecretKey(ZQBB1Ctx *ctx, ZQBB1MasterSecretKey **out);
ZK_EXPORT int ZQDestroyBB1Identity(ZQBB1Identity **record);
ZK_EXPORT int ZQDestroyBB1Message(ZQBB1Message **record);
ZK_EXPORT int ZQDestroyBB1SessionKey(ZQBB1SessionKey **record);
ZK_EXPORT int ZQDestroyBB1CipherText(ZQBB1CipherText **record);
ZK_EXPORT int ZQDestroyBB1PublicKeyID(ZQBB1PublicKeyID **record);
ZK_EXPORT int ZQDestroyBB1EncapsulatedKey(ZQBB1EncapsulatedKey **record);
ZK_EXPORT int ZQDestroyBB1PrivateKeyID(ZQBB1PrivateKeyID **record);
ZK_EXPORT int ZQDestroyBB1MasterSecretKey(ZQBB1MasterSecretKey **record);

/* ---- Keys ---------------------------------------------------------------- */

/* Draws alpha, beta, gamma (in that order) into the master secret and sets
 * P1, P3 and v; frees every cache (their tables no longer match).  The
 * statuses of the random object and of the arithmetic; the context's public
 * values are written only on success. */
ZK_EXPORT int ZQBB1Setup(ZkRandomObject *random, ZQBB1MasterSecretKey *msk, ZQBB1Ctx *ctx,
                         ZkSurrenderCtx *progress, int code, int *stage);
/* h = ZQHashMod(identity, r) at the context's level. */
ZK_EXPORT int ZQBB1HashIdentityToPubKey(const ZQBB1Identity *identity, ZkAlgorithmObject *digest,
                                        ZQBB1PublicKeyID *h);
/* The private key of h with the given t; ZK_ERROR_INVALID_INPUT (17) for
 * t = 0 mod r. */
ZK_EXPORT int ZQBB1Generation(const ZQBB1MasterSecretKey *msk, const ZQZ *t, const ZQBB1PublicKeyID *h,
                              ZQBB1PrivateKeyID *key, ZkSurrenderCtx *progress, int code, int *stage);
/* Draws t, hashes the identity and runs ZQBB1Generation. */
ZK_EXPORT int ZQBB1Extract(ZkRandomObject *random, ZkAlgorithmObject *digest, const ZQBB1Identity *identity,
                           const ZQBB1MasterSecretKey *msk, ZQBB1PrivateKeyID *key, ZkSurrenderCtx *progress,
                           int code, int *stage);
/* *flag = 1 when e(P, K0) e(-(h P1 + P3), K1) = v, else 0 (a key of another
 * identity, or points that are not affine points of G2, give 0 with status
 * 0). */
ZK_EXPORT int ZQBB1Verification(const ZQBB1PublicKeyID *h, const ZQBB1PrivateKeyID *key, ZkU32 *flag,
                                ZkSurrenderCtx *progress, int code, int *stage);

/* ---- Encryption cores ----------------------------------------------------- */

/* C0 = s P, C1 = (s h) P1 + s P3 (affine), V = v^s; ZK_ERROR_INVALID_INPUT
 * (17) for s = 0 mod r. */
ZK_EXPORT int ZQBB1Encryption(const ZQBB1PublicKeyID *h, const ZQZ *s, ZQBB1EncapsulatedKey *ek,
                              ZQFieldElement *V, ZkSurrenderCtx *progress, int code, int *stage);
/* V = e(C0, K0) e(-C1, K1) after checking C0 and C1 (17). */
ZK_EXPORT int ZQBB1Decryption(const ZQBB1EncapsulatedKey *ek, const ZQBB1PrivateKeyID *key, ZQFieldElement *V,
                              ZkSurrenderCtx *progress, int code, int *stage);

/* ---- IBE and KEM ---------------------------------------------------------- */

/* Encrypts the message to the identity into a ciphertext made with the
 * message's length (ZK_ERROR_INVALID_INPUT_LENGTH (18) otherwise). */
ZK_EXPORT int ZQBB1IBEEncrypt(ZkRandomObject *random, ZkAlgorithmObject *digest, const ZQBB1Identity *identity,
                              const ZQBB1Message *message, ZQBB1CipherText *ct, ZkSurrenderCtx *progress,
                              int code, int *stage);
/* Decrypts into a message record with room for the body (its length at
 * least the body's, else 18); on success the message holds the body's n
 * bytes and its length becomes n.  ZK_ERROR_INVALID_INPUT (17) for a
 * ciphertext that does not check (a changed y, body, C0 or C1, another
 * identity's key); the message is then untouched. */
ZK_EXPORT int ZQBB1IBEDecrypt(const ZQBB1CipherText *ct, const ZQBB1PrivateKeyID *key, ZQBB1Message *message,
                              ZkAlgorithmObject *digest, ZkSurrenderCtx *progress, int code, int *stage);
/* A random s, (C0, C1) and a session key of level / 8 bytes (14, 16, 24
 * or 32) in the first bytes of the session-key record, which must have room
 * for them (18 otherwise, nothing written). */
ZK_EXPORT int ZQBB1KEMEncapsulate(ZkRandomObject *random, ZkAlgorithmObject *digest,
                                  const ZQBB1Identity *identity, ZQBB1SessionKey *key, ZQBB1EncapsulatedKey *ek);
/* The session key of (C0, C1) under the private key (no check beyond the
 * points: another identity's key gives another key); room as above. */
ZK_EXPORT int ZQBB1KEMDecapsulate(const ZQBB1EncapsulatedKey *ek, const ZQBB1PrivateKeyID *key,
                                  ZQBB1SessionKey *sessionKey, ZkAlgorithmObject *digest,
                                  ZkSurrenderCtx *progress, int code, int *stage);

/* ---- Precomputation caches ------------------------------------------------ */

/* Each init frees the cache it rebuilds, then builds a comb table (w from 2,
 * scalars of rBits bits), a NAFw table (w from 3) or, for v, a comb or
 * sliding-window table.  Encryption and decryption use the comb tables of
 * windows 2 to 8 of P, P1 and P3 (C1 in one pass when P1 and P3 have one
 * window); any other cache leaves them to the ladder.  Widths whose 2^w does not fit in 32 bits answer
 * ZK_ERROR_MEMORY (3).  On failure the cache is left empty.  The frees
 * empty a cache (an empty one stays empty) and always answer 0. */
ZK_EXPORT int ZQInitCachePCombMethod(ZkU32 w, ZQBB1Ctx *ctx);
ZK_EXPORT int ZQInitCacheP1CombMethod(ZkU32 w, ZQBB1Ctx *ctx);
ZK_EXPORT int ZQInitCacheP3CombMethod(ZkU32 w, ZQBB1Ctx *ctx);
ZK_EXPORT int ZQInitCacheP1P3CombMethod(ZkU32 w, ZQBB1Ctx *ctx);
ZK_EXPORT int ZQInitCachePNAFw(ZkU32 w, ZQBB1Ctx *ctx);
ZK_EXPORT int ZQInitCacheP1NAFw(ZkU32 w, ZQBB1Ctx *ctx);
ZK_EXPORT int ZQInitCacheP3NAFw(ZkU32 w, ZQBB1Ctx *ctx);
ZK_EXPORT int ZQInitCachevCombMethod(ZkU32 w, ZQBB1Ctx *ctx);
ZK_EXPORT int ZQInitCachevSlidingWindow(ZkU32 w, ZQBB1Ctx *ctx);
ZK_EXPORT int ZQFreeCacheP(ZQBB1Ctx *ctx);
ZK_EXPORT int ZQFreeCacheP1(ZQBB1Ctx *ctx);
ZK_EXPORT int ZQFreeCacheP3(ZQBB1Ctx *ctx);
ZK_EXPORT int ZQFreeCacheP1P3(ZQBB1Ctx *ctx);
ZK_EXPORT int ZQFreeCachev(ZQBB1Ctx *ctx);

/* 0 when P1 and P3 are affine points of G1 other than infinity and v is an
 * element of order r (v^r = 1, v != 1); ZK_ERROR_INVALID_INPUT (17)
 * otherwise.  For public values filled in from stored data. */
ZK_EXPORT int ZQBB1CheckPublicValues(const ZQBB1Ctx *ctx);

ZK_EXTERN_C_END

#endif /* QUIBLUMO_ZQ_BB1_H */
