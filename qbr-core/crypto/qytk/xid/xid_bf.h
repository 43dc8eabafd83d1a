// xid_bf.h - Boneh-Franklin identity-based encryption on the supersingular
// curve (RFC 5091 BFencrypt / BFdecrypt): the common parameters and master
// secret of a BF context, their loading and checks, identity hashing,
// private-key extraction, encryption and decryption.
//
// Byte strings are the caller's buffers; points, integers and Fp2 values are
// the library's records of the context.  Progress arguments (surrender
// context or NULL, operation code, step counter or NULL) go unchanged to the
// pairing, power and multiplication routines.
#pragma once

#include <atomic>
#include <cstdint>

#include "qbr-core/crypto/qytk/qytk_context.h"
#include "qbr-core/crypto/qytk/xec/xec_mul1.h"
#include "quiblumo/zk_algorithm.h"
#include "quiblumo/zk_random.h"
#include "quiblumo/zk_surrender.h"

// The common parameters: the curve (with p and q), the doubling table of P,
// P, Ppub = [s]P, their distorted images and, after a sanity-checked load,
// g = e(P, phi(Ppub)).
//
// A loaded context may be shared by several threads (the IBE cache hands one
// context to every parameter object of the same parameters).  The doubling
// table of P is needed only to multiply P (encryption, key extraction, the
// master secret's check), not to decrypt, so a load without table bytes
// leaves it NULL and xidBFcoreTable builds it on first use and publishes it
// once (release/acquire, like a field's cached elements).
struct bfCommonPars {
    ec1 curve;                   // owned; NULL until a curve is loaded or generated
    mutable std::atomic<mul1Rec *> table; // owned; the doubling table of P, NULL until built
    const qxm_zRec *p; // borrowed from the curve
    const qxm_zRec *q;
    pt1 P;
    pt1 Ppub;
    pt1 phiP;
    pt1 phiPpub;
    fp2 g;
    int hasG;   // 1 once g holds e(P, phi(Ppub))
    int loaded; // 1 once P and Ppub are loaded
    bfContext bf;
};

// The master secret s (wiped with the record).
struct bfMasterSecret {
    bfCommonPars *common; // borrowed
    qxm_z s;
    int loaded;
    bfContext bf;
};

// The length of V and of the truncated hashes.
inline constexpr std::uint32_t kBfHashBytes = 20;

int commonNew(bfCommonPars **slot, bfContext bf);
void commonDel(bfCommonPars *common); // NULL accepted
int secretNew(bfMasterSecret **out, bfContext bf);
void secretDel(bfMasterSecret *secret); // NULL accepted

// Builds the curve of q and h (p = q*h - 1) and its table object, freeing
// any previous ones; P and Ppub are marked unloaded.
int xidBFcoreLoadPlainEC(bfCommonPars *common, const qxm_zRec *q, const qxm_zRec *h);

// Loads P and Ppub.  Both must be special points of order q
// (ZK_ERROR_INVALID_INPUT).  With table bytes of `count` entries (count =
// bit length of p + 1, each X || Y in len(p) bytes, tableLength = count *
// 2 * len(p)) the doubling table of P is read from them and checked (entry
// 0 is P, each entry the double of the one before; ZK_ERROR_INVALID_INPUT
// otherwise), and no sanity check is made; with other counts the table is
// left unbuilt (xidBFcoreTable computes it when P is first multiplied).
// With `sanity` (and no table bytes) e(P, phi(Ppub)) must equal
// e(Ppub, phi(P)) and is kept as g.
int xidBFcoreLoadCommonParams(bfCommonPars *common, const pt1Rec *P, const pt1Rec *Ppub, int count,
                              const unsigned char *table, std::uint32_t tableLength, int sanity,
                              ZkSurrenderCtx *progress, int code, int *counter);

// As above for an encryption-only context: P's table keeps only P (the
// multiplications double and add), no table bytes, no sanity check, no g.
int xidBFcoreLoadCommonParamsSmall(bfCommonPars *common, const pt1Rec *P, const pt1Rec *Ppub);

// *table = common's doubling table of P (or its small table), built and
// published on the first call after a load that left it unbuilt.  Safe to
// call from several threads on one loaded context: all get the same table
// (a thread that loses the race frees its own, equal, copy).  On failure
// (ZK_ERROR_MEMORY, or ZK_ERROR_INVALID_INPUT before P is loaded) *table is
// NULL and nothing is published, so a later call builds it again.  The
// table stays owned by common until the next load or commonDel.
int xidBFcoreTable(const mul1Rec **table, const bfCommonPars *common);

// Loads s (1 < s < q) after checking [s]P = Ppub and, when thorough,
// e(P, phi(P))^s = g (which needs a sanity-checked load).
int xidBFcoreLoadMasterSecret(bfMasterSecret *secret, bfCommonPars *common, const qxm_zRec *s, int thorough,
                              ZkSurrenderCtx *progress, int code, int *counter);

// Q = ec1MapToPoint(HashToRange_SHA-1(identity, q)).
int xidBFcoreGetPubl(pt1 Q, const unsigned char *identity, std::uint32_t length, const bfCommonPars *common);

// S = [s]Q for a special Q.
int xidBFcoreExtract(pt1 S, const pt1Rec *Q, const bfMasterSecret *secret);

// out = the leftmost m bytes of H(re || im) of x (len(p) bytes each).
int bfibeHash2(unsigned char *out, std::uint32_t m, const fp2Rec *x, const bfCommonPars *common,
               ZkAlgorithmObject *digest, bfContext bf);

// Encrypts m to the identity point Q: U = [l]P, V (20 bytes), W (length
// bytes, keyed by rho).  The only random draw is the 20 bytes of rho.
int xidBFibeEncrypt(pt1 U, unsigned char *V, unsigned char *W, const unsigned char *m, std::uint32_t length,
                    const pt1Rec *Q, const bfCommonPars *common, ZkAlgorithmObject *digest,
                    ZkSurrenderCtx *progress, int code, int *counter, ZkRandomObject *random);

// Decrypts (U, V, W) with the private point S into m (length bytes, the
// length of W).  The keystream of rho is tried first, then that of V (the
// form of stored older ciphertexts); ZK_ERROR_INVALID_INPUT when neither
// reproduces U.  m is untouched on failure.
int xidBFibeDecrypt(unsigned char *m, const pt1Rec *U, const unsigned char *V, const unsigned char *W,
                    std::uint32_t length, const pt1Rec *S, const bfCommonPars *common, ZkAlgorithmObject *digest,
                    ZkSurrenderCtx *progress, int code, int *counter);

namespace qbr::qy {
// Writes the Fp coordinates of a special point into x, y (len bytes each);
// ZK_ERROR_INVALID_INPUT for O.
int pointOctets(unsigned char *x, unsigned char *y, std::uint32_t len, const pt1Rec *P);
// 1 when P and Q are the same finite point with Fp coordinates, compared as
// fixed-width octets in constant time.
int pointsEqualCT(int *equal, const pt1Rec *P, const pt1Rec *Q, std::uint32_t len, bfContext bf);
// The random object to use: given, else the library context's default;
// ZK_ERROR_NO_RANDOM_OBJECT / ZK_ERROR_INVALID_RANDOM_OBJ.
int resolveRandom(ZkLibCtx *lib, ZkRandomObject *given, ZkRandomObject **out);
// Reads a doubling table of `count` entries from bytes into T after
// checking it stands for P (entry 0 is P, each entry the double of the one
// before); ZK_ERROR_INVALID_INPUT otherwise.
int loadTableBytes(mul1 T, const pt1Rec *P, const unsigned char *bytes, std::uint32_t len, const ec1Rec *E);
// *ok = 1 when P is special and of order q.
int checkSubgroup(int *ok, const pt1Rec *P, const ec1Rec *E);
} // namespace qbr::qy
