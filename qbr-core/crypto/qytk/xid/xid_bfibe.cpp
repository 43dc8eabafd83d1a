// xid_bfibe.cpp - Boneh-Franklin encryption and decryption (RFC 5091
// BFencrypt / BFdecrypt with this library's hashing choices: 20-byte
// truncated hashes, the keystream of xcr_stream).
#include <openssl/crypto.h>

#include "qbr-core/crypto/object/libctx_layout.h"
#include "qbr-core/crypto/qytk/qytk_progress.h"
#include "qbr-core/crypto/qytk/xbn/xbn_limbs.h"
#include "qbr-core/crypto/qytk/xcr/xcr_hash.h"
#include "qbr-core/crypto/qytk/xcr/xcr_random.h"
#include "qbr-core/crypto/qytk/xec/xec_fixed.h"
#include "qbr-core/crypto/qytk/xec/xec_tate1.h"
#include "qbr-core/crypto/qytk/xid/xid_bf.h"
#include "qbr-core/crypto/util/error_site.h"
#include "qbr-core/crypto/util/secure_buffer.h"
#include "quiblumo/zk_status.h"

namespace {
constexpr const char kSource[] = "qbr-core/crypto/qytk/xid/xid_bfibe";
constexpr std::uint32_t kH = kBfHashBytes;
} // namespace

int bfibeHash2(unsigned char *out, std::uint32_t m, const fp2Rec *x, const bfCommonPars *common,
               ZkAlgorithmObject *digest, bfContext bf) {
    qbr::ErrorSite err(bf->libCtx, nullptr, kSource, "bfibeHash2");
    if (qxm_zSgn(x->a) < 0 || qxm_zSgn(x->b) < 0)
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__);
    const std::uint32_t len = qxm_zSizeInBase(common->p, 256);
    qbr::SecureBuffer canon(bf->libCtx->memory);
    if (!canon.allocate(2 * len, "bfibeHash2", __LINE__))
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    int status = qxm_zRawEncode(canon.data(), len, x->a);
    if (status == 0)
        status = qxm_zRawEncode(canon.data() + len, len, x->b);
    if (status == 0)
        status = xcrHashObject(out, m, canon.data(), 2 * len, digest, bf);
    return err.pass(status, __LINE__);
}

int xidBFibeEncrypt(pt1 U, unsigned char *V, unsigned char *W, const unsigned char *m, std::uint32_t length,
                    const pt1Rec *Q, const bfCommonPars *common, ZkAlgorithmObject *digest,
                    ZkSurrenderCtx *progress, int code, int *counter, ZkRandomObject *random) {
    bfContext bf = common->bf;
    qbr::ErrorSite err(bf->libCtx, nullptr, kSource, "xidBFibeEncrypt");
    qbr::qy::Progress steps(progress, code, counter);
    const ec1Rec *E = common->curve;
    if (E == nullptr || common->loaded == 0)
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__);
    // rho || t, then z.
    qbr::SecureBuffer work(bf->libCtx->memory);
    if (!work.allocate(3 * kH, "xidBFibeEncrypt", __LINE__))
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    unsigned char *rho = work.data();
    unsigned char *t = rho + kH;
    unsigned char *z = t + kH;
    qbr::qy::Temps<1> l(bf->mpCtx);
    qbr::qy::Fp2Temps<1> theta(bf);
    if (l.status() != 0 || theta.status() != 0)
        return err.pass(l.status() != 0 ? l.status() : theta.status(), __LINE__);
    int status = xcrRandomBytes(bf->libCtx, random, nullptr, rho, kH);
    if (status == 0)
        status = xcrHashObject(t, kH, m, length, digest, bf);
    if (status == 0)
        status = xcrHashToRangeObject(l[0], rho, 2 * kH, E->q, digest, bf);
    if (status == 0 && qxm_zIsZero(l[0])) // [0]P = O: no ciphertext carries it
        status = ZK_ERROR_INVALID_INPUT;
    const mul1Rec *table = nullptr;
    if (status == 0)
        status = xidBFcoreTable(&table, common);
    if (status == 0)
        status = ec1PointMulPostprocessSecret(U, l[0], table, E, progress, code, steps.counter());
    if (status == 0)
        status = ec1TatePairing(theta[0], Q, common->phiPpub, E, progress, code, steps.counter());
    if (status == 0)
        status = fp2PowSecret(theta[0], theta[0], l[0], E, progress, code, steps.counter());
    if (status == 0)
        status = bfibeHash2(z, kH, theta[0], common, digest, bf);
    if (status != 0)
        return err.pass(status, __LINE__);
    // W is keyed by rho whatever digest is used: V travels in the ciphertext.
    if (length != 0 && (status = xcrStreamObject(W, m, length, rho, kH, digest, bf)) != 0)
        return err.pass(status, __LINE__);
    xcrXor(V, z, rho, kH, bf);
    return 0;
}

namespace {

// R = l*P for 0 < l < q, as ec1PointMulPostprocessSecret with P's table
// (the same point, status and progress step).  Decryption multiplies P only
// for its check, so it does not build the table: without one it takes the
// fixed-sequence window over P itself.
int mulP(pt1 R, const qxm_zRec *l, const bfCommonPars *common, ZkSurrenderCtx *progress, int code, int *counter) {
    const ec1Rec *E = common->curve;
    const mul1Rec *table = common->table.load(std::memory_order_acquire);
    const bool window = qbr::qy::limbsOf(E->p) != nullptr && qxm_zCmpUI(E->q, 15) > 0;
    if (table == nullptr && window) {
        qbr::qy::Progress steps(progress, code, counter);
        if (int status = steps.step(); status != 0)
            return status;
        return ec1PointMulFpSecret(R, l, common->P, E);
    }
    if (table == nullptr) {
        if (int status = xidBFcoreTable(&table, common); status != 0)
            return status;
    }
    return ec1PointMulPostprocessSecret(R, l, table, E, progress, code, counter);
}

} // namespace

int xidBFibeDecrypt(unsigned char *m, const pt1Rec *U, const unsigned char *V, const unsigned char *W,
                    std::uint32_t length, const pt1Rec *S, const bfCommonPars *common, ZkAlgorithmObject *digest,
                    ZkSurrenderCtx *progress, int code, int *counter) {
    bfContext bf = common->bf;
    qbr::ErrorSite err(bf->libCtx, nullptr, kSource, "xidBFibeDecrypt");
    qbr::qy::Progress steps(progress, code, counter);
    const ec1Rec *E = common->curve;
    if (E == nullptr || common->loaded == 0)
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__);
    const std::uint32_t len = qxm_zSizeInBase(E->p, 256);
    ZkMemoryCtx *memory = bf->libCtx->memory;
    qbr::SecureBuffer work(memory); // rho || t, z
    qbr::SecureBuffer message(memory);
    if (!work.allocate(3 * kH, "xidBFibeDecrypt", __LINE__) || !message.allocate(length, "xidBFibeDecrypt", __LINE__))
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    unsigned char *rho = work.data();
    unsigned char *t = rho + kH;
    unsigned char *z = t + kH;
    qbr::qy::Temps<1> l(bf->mpCtx);
    qbr::qy::Fp2Temps<1> theta(bf);
    qbr::qy::PointTemps<2> pts(bf); // phi(U), T
    if (l.status() != 0 || theta.status() != 0 || pts.status() != 0)
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    int status = ec1Distort(pts[0], U, E);
    if (status == 0)
        status = ec1TatePairing(theta[0], S, pts[0], E, progress, code, steps.counter());
    if (status == 0)
        status = bfibeHash2(z, kH, theta[0], common, digest, bf);
    if (status != 0)
        return err.pass(status, __LINE__);
    xcrXor(rho, z, V, kH, bf);
    int found = 0;
    for (int attempt = 0; attempt < 2 && found == 0; ++attempt) {
        const unsigned char *seed = attempt == 0 ? rho : V;
        if (length != 0)
            status = xcrStreamObject(message.data(), W, length, seed, kH, digest, bf);
        if (status == 0)
            status = xcrHashObject(t, kH, message.data(), length, digest, bf);
        if (status == 0)
            status = xcrHashToRangeObject(l[0], rho, 2 * kH, E->q, digest, bf);
        if (status != 0)
            return err.pass(status, __LINE__);
        if (qxm_zIsZero(l[0]))
            continue;
        status = mulP(pts[1], l[0], common, progress, code, steps.counter());
        if (status == 0)
            status = qbr::qy::pointsEqualCT(&found, pts[1], U, len, bf);
        if (status != 0)
            return err.pass(status, __LINE__);
    }
    if (found == 0)
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__);
    if (length != 0)
        memory->Memcpy(m, message.data(), length, memory);
    return 0;
}
