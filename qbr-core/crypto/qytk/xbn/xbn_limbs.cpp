// xbn_limbs.cpp - the way into and out of the limb form, and the limb
// constants of a modulus.
#include "qbr-core/crypto/qytk/xbn/xbn_limbs.h"

#include <openssl/crypto.h>

#include "qbr-core/crypto/qytk/xbn/xbn_fp2.h"
#include "quiblumo/zk_status.h"

namespace qbr::qy {

std::atomic<FpTrace *> gFpTrace{nullptr};

void recordOp(FpTrace *trace, char op) {
    if (trace->used < trace->size)
        trace->ops[trace->used++] = op;
    else
        ++trace->dropped;
}

void lWipe(void *data, std::size_t size) { OPENSSL_cleanse(data, size); }

bool lPlain(const qxm_zRec *a, std::uint32_t n, u64 *r) {
    const ZkMpIntOps &o = ops(a);
    unsigned char bytes[2 * kFpLimbs * 8];
    if (n == 0 || n > 2 * kFpLimbs)
        return false;
    int negative = 0;
    ZkU32 length = 0;
    if (qxm_zSgn(a) < 0)
        return false;
    if (o.MpIntToOctetString(a->integer, &negative, bytes, n * 8, &length) != 0 || negative != 0 || length > n * 8)
        return false;
    // big-endian, length octets at the front
    for (std::uint32_t j = 0; j < n; ++j)
        r[j] = 0;
    for (std::uint32_t k = 0; k < length; ++k) {
        const std::uint32_t bit = 8 * (length - 1 - k);
        r[bit / 64] |= static_cast<u64>(bytes[k]) << (bit % 64);
    }
    OPENSSL_cleanse(bytes, sizeof(bytes));
    return true;
}

namespace {

bool plainLimbs(const qxm_zRec *a, std::uint32_t n, u64 *r) { return lPlain(a, n, r); }

bool below(const u64 *a, const u64 *p, std::uint32_t n) {
    for (std::uint32_t j = n; j-- > 0;)
        if (a[j] != p[j])
            return a[j] < p[j];
    return false;
}

} // namespace

bool lLoad(const MontLimbs &m, const qxm_zRec *a, const qxm_zRec *p, FpL &r) {
    (void)p;
    u64 plain[kFpLimbs];
    if (!plainLimbs(a, m.n, plain) || !below(plain, m.p, m.n))
        return false;
    m.mul(m, plain, m.r2, r.v);
    OPENSSL_cleanse(plain, sizeof(plain));
    return true;
}

int lStore(const MontLimbs &m, const FpL &a, qxm_z r) {
    u64 unit[kFpLimbs] = {1};
    u64 plain[kFpLimbs];
    m.mul(m, a.v, unit, plain);
    unsigned char bytes[kFpLimbs * 8];
    const std::uint32_t n = m.n;
    for (std::uint32_t j = 0; j < n; ++j)
        for (std::uint32_t k = 0; k < 8; ++k)
            bytes[(n - 1 - j) * 8 + k] = static_cast<unsigned char>(plain[j] >> (56 - 8 * k));
    const int status = ops(r).OctetStringToMpInt(0, bytes, n * 8, r->integer);
    OPENSSL_cleanse(bytes, sizeof(bytes));
    OPENSSL_cleanse(plain, sizeof(plain));
    return status;
}

bool l2Load(const MontLimbs &m, const fp2Rec *x, const qxm_zRec *p, Fp2L &r) {
    return lLoad(m, x->a, p, r.a) && lLoad(m, x->b, p, r.b);
}

int l2Store(const MontLimbs &m, const Fp2L &x, fp2Rec *r) {
    int status = lStore(m, x.a, r->a);
    if (status == 0)
        status = lStore(m, x.b, r->b);
    return status;
}

} // namespace qbr::qy
