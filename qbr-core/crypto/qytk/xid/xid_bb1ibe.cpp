// xid_bb1ibe.cpp - BB1 hashes, encryption with its check value and the
// two-stage decryption.
#include <openssl/crypto.h>

#include "qbr-core/crypto/object/algobj.h"
#include "qbr-core/crypto/object/libctx_layout.h"
#include "qbr-core/crypto/qytk/qytk_progress.h"
#include "qbr-core/crypto/qytk/xbn/xbn_fp.h"
#include "qbr-core/crypto/qytk/xbn/xbn_z.h"
#include "qbr-core/crypto/qytk/xcr/xcr_hash.h"
#include "qbr-core/crypto/qytk/xec/xec_fixed.h"
#include "qbr-core/crypto/qytk/xec/xec_tate1.h"
#include "qbr-core/crypto/qytk/xec/xec_tatecache.h"
#include "qbr-core/crypto/qytk/xid/xid_bb1.h"
#include "qbr-core/crypto/util/error_site.h"
#include "qbr-core/crypto/util/secure_buffer.h"
#include "quiblumo/zk_algorithms.h"
#include "quiblumo/zk_status.h"

namespace {
constexpr const char kSource[] = "qbr-core/crypto/qytk/xid/xid_bb1ibe";
// The length of a SHA-1 digest. One doubleHash result takes 2 * kH = 40 bytes.
constexpr std::uint32_t kH = 20;

// out = H(H(data)[0..20) || data)[0..20) || H(data)[0..20); data is the
// 20 free bytes at its front followed by the bytes to hash.
int doubleHash(unsigned char *out, unsigned char *framed, std::uint32_t length, ZkAlgorithmObject *digest,
               bfContext bf) {
    // The inner hash goes straight into the second half of out, where the result needs it anyway.
    // out must have room for 2 * kH bytes.
    unsigned char *zeta = out + kH;
    int status = xcrHashObject(zeta, kH, framed + kH, length, digest, bf);
    if (status != 0)
        return status;
    // The free front bytes let the outer hash run over one contiguous buffer. For 128 bytes of
    // data the inner hash covers bytes 20 to 147 and the outer one bytes 0 to 147. The copy has to
    // follow the inner hash, whose output it places.
    bf->libCtx->memory->Memcpy(framed, zeta, kH, bf->libCtx->memory);
    return xcrHashObject(out, kH, framed, kH + length, digest, bf);
}

int writePsi(unsigned char *at, const fp2Rec *w, std::uint32_t len) {
    // b goes before a here, the reverse of the order bb1LoadV reads, so the two layouts cannot be
    // exchanged. Both coordinates take exactly len bytes, which keeps the hash input the same
    // length for each value.
    int status = qxm_zRawEncode(at, len, w->b);
    if (status == 0)
        status = qxm_zRawEncode(at + len, len, w->a);
    return status;
}

// 1 when x and y are equal, compared as fixed-width octets.
int fp2EqualCT(int *equal, const fp2Rec *x, const fp2Rec *y, std::uint32_t len, bfContext bf) {
    *equal = 0;
    // Holds x in the first 2 * len bytes and y in the rest.
    qbr::SecureBuffer work(bf->libCtx->memory);
    if (!work.allocate(4 * len, "fp2EqualCT", __LINE__))
        return ZK_ERROR_MEMORY;
    int status = writePsi(work.data(), x, len);
    if (status == 0)
        status = writePsi(work.data() + 2 * len, y, len);
    // A coordinate too large for len bytes counts as a mismatch and not as a failure: equal stays
    // 0 and the status is 0.
    if (status == ZK_ERROR_BUFFER_TOO_SMALL)
        return 0;
    if (status != 0)
        return status;
    *equal = CRYPTO_memcmp(work.data(), work.data() + 2 * len, 2 * len) == 0 ? 1 : 0;
    return 0;
}

bool isSha1(ZkAlgorithmObject *digest) {
    // Both the identifier and the length must match; an object without a digest context counts as
    // not SHA-1.
    const CorxDigestClassCtx *cls = qbr::digestCtxOf(digest);
    return cls != nullptr && cls->digestId == ZK_DIGEST_ID_SHA1 && cls->digestLength == 20;
}
} // namespace

// Derives the 40 bytes h' from w alone. They key the message stream, so encryption and decryption
// get the same stream exactly when they hold the same w.
int bb1ibeHashPrime(unsigned char *out, const fp2Rec *w, const bb1CommonPars *common, ZkAlgorithmObject *digest) {
    bfContext bf = common->ctx->inner;
    qbr::ErrorSite err(bf->libCtx, nullptr, kSource, "bb1ibeHashPrime");
    const std::uint32_t len = qxm_zSizeInBase(common->p, 256);
    qbr::SecureBuffer framed(bf->libCtx->memory);
    // The first kH bytes are the free space doubleHash fills in; w follows them.
    if (!framed.allocate(kH + 2 * len, "bb1ibeHashPrime", __LINE__))
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    int status = writePsi(framed.data() + kH, w, len);
    if (status == 0)
        status = doubleHash(out, framed.data(), 2 * len, digest, bf);
    return err.pass(status, __LINE__);
}

// Derives the 40 bytes h'' that tie the check value to the whole ciphertext. The hashed data is
// y(C1), x(C1), y(C0), x(C0), u, then b and a of w; the order must stay fixed, or existing
// ciphertexts no longer open.
int bb1ibeHashSecond(unsigned char *out, const fp2Rec *w, const pt1Rec *C0, const pt1Rec *C1,
                     const unsigned char *u, std::uint32_t length, const bb1CommonPars *common,
                     ZkAlgorithmObject *digest) {
    bfContext bf = common->ctx->inner;
    qbr::ErrorSite err(bf->libCtx, nullptr, kSource, "bb1ibeHashSecond");
    const std::uint32_t len = qxm_zSizeInBase(common->p, 256);
    // Summed in 64 bits so that a large length cannot wrap into a small buffer. With len = 64 and
    // length = 100 the total is 20 + 384 + 100 = 504.
    const std::uint64_t total = std::uint64_t{kH} + 6ull * len + length;
    if (total > 0x7FFFFFFFu)
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__);
    qbr::SecureBuffer framed(bf->libCtx->memory);
    if (!framed.allocate(static_cast<std::uint32_t>(total), "bb1ibeHashSecond", __LINE__))
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    unsigned char *s = framed.data() + kH;
    // pointOctets takes x before y, so the swapped targets put y first. It refuses O, so a
    // ciphertext with C0 or C1 at infinity ends here.
    int status = qbr::qy::pointOctets(s + len, s, len, C1); // y(C1) || x(C1)
    if (status == 0)
        status = qbr::qy::pointOctets(s + 3 * len, s + 2 * len, len, C0);
    if (status != 0)
        return err.pass(status, __LINE__);
    if (length != 0)
        bf->libCtx->memory->Memcpy(s + 4 * len, u, length, bf->libCtx->memory);
    if ((status = writePsi(s + 4 * len + length, w, len)) != 0)
        return err.pass(status, __LINE__);
    return err.pass(doubleHash(out, framed.data(), 6 * len + length, digest, bf), __LINE__);
}

// Picks a random s and forms w = v^s, C0 = [s]P and C1 = [s]P3 + [s*h]P1. w is not output: it
// yields the stream that turns m into u, and the hash e behind y = s + e mod q. The outputs are
// filled along the way, so they mean something only when the status is 0.
int xidBB1ibeEncrypt(pt1 C0, pt1 C1, qxm_z y, unsigned char *u, const unsigned char *m, std::uint32_t length,
                     const qxm_zRec *h, const bb1CommonPars *common, ZkSurrenderCtx *progress, int code,
                     int *counter, ZkAlgorithmObject *digest, ZkRandomObject *random) {
    bfContext bf = common->ctx->inner;
    qbr::ErrorSite err(bf->libCtx, nullptr, kSource, "xidBB1ibeEncrypt");
    qbr::qy::Progress steps(progress, code, counter);
    const ec1Rec *E = common->curve;
    if (E == nullptr || common->loaded == 0)
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__);
    // Decryption hashes with SHA-1 only: another digest would make a
    // ciphertext that nobody can open.
    if (!isSha1(digest))
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__);
    if (length > 0x7FFFFFC6u)
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__);
    const qxm_zRec *q = E->q;
    // h' takes bytes 0 to 39 and h'' bytes 40 to 79.
    qbr::SecureBuffer hashes(bf->libCtx->memory); // h' || h''
    if (!hashes.allocate(4 * kH, "xidBB1ibeEncrypt", __LINE__))
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    qbr::qy::Temps<3> t(bf->mpCtx); // s, t, e
    qbr::qy::Fp2Temps<1> w(bf);
    qbr::qy::PointTemps<2> T(bf);
    if (t.status() != 0 || w.status() != 0 || T.status() != 0)
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    int status = steps.step();
    // s = 0 would make w = 1 and s = 1 would make w = v, both known to everyone, so these draws
    // are repeated. The status in the loop condition stops it when the random source fails.
    do {
        if (status == 0)
            status = zRandomRange(t[0], q, random);
    } while (status == 0 && qxm_zCmpUI(t[0], 1) <= 0);
    {
        // A failure in this block is passed through both sites, the inner step's and then the
        // function's.
        qbr::ErrorSite encap(bf->libCtx, nullptr, kSource, "xidBB1ibeBasicEncapsulate");
        if (status == 0)
            status = fp2PowSecret(w[0], common->v, t[0], E, progress, code, steps.counter());
        if (status == 0)
            status = ec1PointMulPostprocessSecret(C0, t[0], common->tableP, E, progress, code, steps.counter());
        if (status == 0)
            status = ec1PointMulPostprocessSecret(T[0], t[0], common->tableP3, E, progress, code, steps.counter());
        if (status == 0)
            status = steps.step();
        if (status == 0)
            status = fpMul(t[1], t[0], h, q);
        if (status == 0) {
            // s is not 0 mod q, so this happens when h is 0 mod q. [0]P1 is then O and C1 is just
            // [s]P3, with no multiplication or addition.
            if (qxm_zIsZero(t[1])) {
                status = pt1Set(C1, T[0]);
            } else {
                status = ec1PointMulPostprocessSecret(T[1], t[1], common->tableP1, E, progress, code, steps.counter());
                if (status == 0)
                    status = steps.step();
                if (status == 0)
                    status = ec1PointAdd(C1, T[0], T[1], E);
            }
        }
        if (status == 0)
            status = steps.step();
        if (status != 0)
            return err.pass(encap.pass(status, __LINE__), __LINE__);
    }
    unsigned char *h1 = hashes.data();
    unsigned char *h2 = h1 + 2 * kH;
    status = bb1ibeHashPrime(h1, w[0], common, digest);
    // An empty message skips the stream, and neither m nor u is touched.
    if (status == 0 && length != 0)
        status = xcrStreamObject(u, m, length, h1, 2 * kH, digest, bf);
    if (status == 0)
        status = steps.step();
    // The hash covers u and not m, so it has to come after the stream step. Decryption can then
    // redo it from the ciphertext and w.
    if (status == 0)
        status = bb1ibeHashSecond(h2, w[0], C0, C1, u, length, common, digest);
    if (status == 0)
        status = steps.step();
    if (status == 0)
        status = xcrHashToRangeObject(t[2], h2, 2 * kH, q, digest, bf);
    if (status == 0)
        status = steps.step();
    // The sum hides s from those who cannot compute e. With q = 101, s = 60 and e = 70, y is 130 -
    // 101 = 29; decryption takes 29 - 70 = -41, which is 60 again.
    if (status == 0)
        status = fpAdd(y, t[0], t[2], q);
    return err.pass(status, __LINE__);
}

// Second stage of decryption: from w it rebuilds h', h'' and e, recovers s' = y - e, and accepts
// only if s' reproduces both C0 and w. The curve must be loaded; xidBB1ibeDecrypt tests that
// before calling, and it is not tested again here.
int xidBB1ibeStrongDecrypt(unsigned char *m, const pt1Rec *C0, const pt1Rec *C1, const qxm_zRec *y,
                           const unsigned char *u, std::uint32_t length, const fp2Rec *w,
                           const bb1CommonPars *common, ZkSurrenderCtx *progress, int code, int *counter) {
    bfContext bf = common->ctx->inner;
    qbr::ErrorSite err(bf->libCtx, nullptr, kSource, "xidBB1ibeStrongDecrypt");
    qbr::qy::Progress steps(progress, code, counter);
    const ec1Rec *E = common->curve;
    const qxm_zRec *q = E->q;
    const std::uint32_t len = qxm_zSizeInBase(E->p, 256);
    ZkAlgorithmObject *sha1 = nullptr;
    if (int status = ZkCreateAlgorithmObject(bf->libCtx, ZkAlgorithmImplSHA1, nullptr, &sha1); status != 0)
        return err.pass(status, __LINE__);
    // Holds the object by reference and destroys it on each return from here on.
    struct Guard {
        ZkAlgorithmObject *&o;
        ~Guard() { ZkDestroyAlgorithmObject(&o); }
    } guard{sha1};
    ZkMemoryCtx *memory = bf->libCtx->memory;
    qbr::SecureBuffer hashes(memory);
    // The plaintext is built here and not in m, so nothing unverified reaches the caller.
    qbr::SecureBuffer message(memory);
    if (!hashes.allocate(4 * kH, "xidBB1ibeStrongDecrypt", __LINE__) ||
        !message.allocate(length, "xidBB1ibeStrongDecrypt", __LINE__))
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    qbr::qy::Temps<2> t(bf->mpCtx); // e, s'
    qbr::qy::Fp2Temps<1> vs(bf);
    qbr::qy::PointTemps<1> T(bf);
    if (t.status() != 0 || vs.status() != 0 || T.status() != 0)
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    unsigned char *h1 = hashes.data();
    unsigned char *h2 = h1 + 2 * kH;
    int status = bb1ibeHashPrime(h1, w, common, sha1);
    // The same stream call as in encryption, with u as its input, gives the message back when w is
    // the same.
    if (status == 0 && length != 0)
        status = xcrStreamObject(message.data(), u, length, h1, 2 * kH, sha1, bf);
    if (status == 0)
        status = bb1ibeHashSecond(h2, w, C0, C1, u, length, common, sha1);
    if (status == 0)
        status = xcrHashToRangeObject(t[0], h2, 2 * kH, q, sha1, bf);
    if (status == 0)
        status = fpSub(t[1], y, t[0], q);
    if (status != 0)
        return err.pass(status, __LINE__);
    // Encryption draws s from 2 upwards, so 0 cannot come from a proper ciphertext.
    if (qxm_zIsZero(t[1]))
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__);
    int equal = 0;
    // First check: C0 must be [s']P. Altering u, C1 or y changes e or s', and this comparison then
    // fails.
    status = ec1PointMulPostprocessSecret(T[0], t[1], common->tableP, E, progress, code, steps.counter());
    if (status == 0)
        status = qbr::qy::pointsEqualCT(&equal, T[0], C0, len, bf);
    if (status != 0)
        return err.pass(status, __LINE__);
    if (equal == 0)
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__);
    // Second check: w came from the private key and the two points, v^s' from the public
    // parameters. Agreement shows that the key, C1 and s' fit together.
    status = fp2PowSecret(vs[0], common->v, t[1], E, progress, code, steps.counter());
    if (status == 0)
        status = fp2EqualCT(&equal, vs[0], w, len, bf);
    if (status != 0)
        return err.pass(status, __LINE__);
    if (equal == 0)
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__);
    // The only write to m, reached after both checks have passed.
    if (length != 0)
        memory->Memcpy(m, message.data(), length, memory);
    return 0;
}

// First stage of decryption: recovers w = e(C0, D0) / e(C1, D1) from the private key and leaves it
// to xidBB1ibeStrongDecrypt to decide whether the ciphertext is accepted. A wrong key normally
// gives no error here, just a different w.
int xidBB1ibeDecrypt(unsigned char *m, const pt1Rec *C0, const pt1Rec *C1, const qxm_zRec *y,
                     const unsigned char *u, std::uint32_t length, const pt1Rec *D0, const pt1Rec *D1,
                     const bb1CommonPars *common, ZkSurrenderCtx *progress, int code, int *counter) {
    bfContext bf = common->ctx->inner;
    qbr::ErrorSite err(bf->libCtx, nullptr, kSource, "xidBB1ibeDecrypt");
    qbr::qy::Progress steps(progress, code, counter);
    const ec1Rec *E = common->curve;
    if (E == nullptr || common->loaded == 0)
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__);
    qbr::qy::PointTemps<3> pts(bf); // -C1, phi(C0), phi(-C1)
    qbr::qy::Fp2Temps<1> w(bf);
    if (pts.status() != 0 || w.status() != 0)
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    // Both start zeroed because Release destroys the two on every exit, even when the first
    // precomputation failed and the second never ran.
    ec1TatePrecomp pre0{};
    ec1TatePrecomp pre1{};
    struct Release {
        ec1TatePrecomp &a;
        ec1TatePrecomp &b;
        ~Release() {
            ec1DestroyTateSolinasPrecomp(&a);
            ec1DestroyTateSolinasPrecomp(&b);
        }
    } release{pre0, pre1};
    {
        qbr::ErrorSite decap(bf->libCtx, nullptr, kSource, "xidBB1ibeBasicDecapsulate");
        // The private points are the first arguments of the pairings, so the precomputed values
        // belong to them and the ciphertext points are the ones distorted.
        int status = ec1TateSolinasDoPrecomp(&pre0, D0, E);
        if (status == 0)
            status = ec1TateSolinasDoPrecomp(&pre1, D1, E);
        // Negating C1 turns the division into a product, so one joint pairing call does the work.
        // This must come before the distortion of pts[0] below.
        if (status == 0)
            status = ec1PointNegate(pts[0], C1, E);
        if (status == 0)
            status = ec1Distort(pts[1], C0, E);
        if (status == 0)
            status = ec1Distort(pts[2], pts[0], E);
        // With alpha*beta = 24, h*alpha + gamma = 17, r = 2 and s = 3, the points are D0 = 58P, D1
        // = 2P, C0 = 3P and C1 = 51P. The exponents give 3 * 58 - 51 * 2 = 72 = 3 * 24, which is
        // v^s; r has cancelled out.
        if (status == 0)
            status = ec1MultiTatePairingWithPrecomp(w[0], D0, pts[1], D1, pts[2], &pre0, &pre1, E, progress, code,
                                                    steps.counter());
        if (status != 0)
            return err.pass(decap.pass(status, __LINE__), __LINE__);
    }
    return err.pass(xidBB1ibeStrongDecrypt(m, C0, C1, y, u, length, w[0], common, progress, code, steps.counter()),
                    __LINE__);
}
