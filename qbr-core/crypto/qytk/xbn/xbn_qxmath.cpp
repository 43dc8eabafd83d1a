// xbn_qxmath.cpp - the qxm_z operations: forwarders to the multiple-precision
// context, each recording a failure under its own name.
#include "qbr-core/crypto/qytk/xbn/xbn_qxmath.h"

#include <new>

#include <openssl/crypto.h>

#include "qbr-core/crypto/qytk/xbn/xbn_kernels.h"
#include "qbr-core/crypto/zqtk/fields/fp_limbs.h"

#include "qbr-core/crypto/object/libctx_layout.h"
#include "qbr-core/crypto/util/error_site.h"
#include "quiblumo/zk_status.h"

namespace {

constexpr const char kSource[] = "qbr-core/crypto/qytk/xbn/xbn_qxmath";

using qbr::qy::libCtxOf;
using qbr::qy::ops;

qbr::ErrorSite site(const qxm_zRec *z, const char *name) { return {libCtxOf(z), nullptr, kSource, name}; }

// A fresh provider integer holding u, destroyed with the object.
class WordTemp {
public:
    WordTemp(ZkMpIntCtx *ctx, std::uint32_t u) : ctx_(ctx) {
        status_ = ctx->ops.CreateMpInt(ctx, &value_);
        if (status_ == 0)
            status_ = ctx->ops.UInt32ToMpInt(u, value_);
    }
    ~WordTemp() {
        if (value_ != nullptr)
            ctx_->ops.DestroyMpInt(&value_);
    }
    WordTemp(const WordTemp &) = delete;
    WordTemp &operator=(const WordTemp &) = delete;
    int status() const { return status_; }
    ZkMpInt *get() const { return value_; }

private:
    ZkMpIntCtx *ctx_;
    ZkMpInt *value_ = nullptr;
    int status_ = 0;
};

// The value of a non-negative integer below 2^(64n) into n limbs, least
// significant first; false when it is negative or wider.
bool toLimbs(const qxm_zRec *a, std::uint32_t n, std::uint64_t *r) {
    unsigned char bytes[qbr::zq::kMaxLimbs * 8];
    int negative = 0;
    ZkU32 length = 0;
    if (n == 0 || n > qbr::zq::kMaxLimbs ||
        ops(a).MpIntToOctetString(a->integer, &negative, bytes, n * 8, &length) != 0 || negative != 0 ||
        length > n * 8)
        return false;
    for (std::uint32_t j = 0; j < n; ++j)
        r[j] = 0;
    for (std::uint32_t k = 0; k < length; ++k) {
        const std::uint32_t bit = 8 * (length - 1 - k);
        r[bit / 64] |= static_cast<std::uint64_t>(bytes[k]) << (bit % 64);
    }
    OPENSSL_cleanse(bytes, sizeof(bytes));
    return true;
}

// The limb constants of the odd modulus p for the Fp arithmetic in limbs
// (xbn_limbs.h): n limbs, kernels, -1/p mod 2^64, R and R^2 mod p for
// R = 2^(64n), given R^2 mod p.  false for a p that is too wide.
bool fillLimbs(qbr::zq::MontLimbs &m, const qxm_zRec *p, ZkMpInt *r2) {
    const std::uint32_t n = (qxm_zSizeInBase(p, 2) + 63) / 64;
    if (n == 0 || n > qbr::zq::kMaxLimbs)
        return false;
    m.n = n;
    if (!toLimbs(p, n, m.p))
        return false;
    std::uint64_t inv = 1;
    for (int i = 0; i < 7; ++i)
        inv *= 2 - m.p[0] * inv;
    m.pInv = 0 - inv;
    qbr::zq::chooseMontKernels(m);
    qbr::qy::chooseWideProductKernels(m);
    const qxm_zRec r2Rec{p->ctx, r2, nullptr};
    if (!toLimbs(&r2Rec, n, m.r2))
        return false;
    std::uint64_t unit[qbr::zq::kMaxLimbs] = {1};
    m.mul(m, m.r2, unit, m.one); // R^2 / R = R mod p
    return true;
}

int classOf(const qxm_zRec *z) {
    int cls = 0;
    if (ops(z).EvenOddZeroPositiveNegative(z->integer, &cls) != 0)
        return 0;
    return cls;
}

} // namespace

int qxm_zNew(ZkMpIntCtx *ctx, qxm_z *z) {
    ZkLibCtx *lib = qbr::header(ctx)->libCtx;
    qbr::ErrorSite err(lib, nullptr, kSource, "qxm_zNew");
    auto *record = static_cast<qxm_z>(qbr::tableAlloc(lib->memory, sizeof(qxm_zRec), 0, "qxm_zNew", __LINE__));
    if (record == nullptr)
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    record->ctx = ctx;
    record->integer = nullptr;
    record->modulus = nullptr;
    if (int status = ctx->ops.CreateMpInt(ctx, &record->integer); status != 0) {
        qbr::tableFree(lib->memory, record);
        return err.pass(status, __LINE__);
    }
    *z = record;
    return 0;
}

void qxm_zDel(qxm_z z) {
    if (z == nullptr)
        return;
    ZkMemoryCtx *memory = libCtxOf(z)->memory;
    if (z->modulus != nullptr) {
        z->ctx->ops.DestroyMontCtx(&z->modulus->mont);
        z->ctx->ops.DestroyMpInt(&z->modulus->r2);
        if (z->modulus->limbs != nullptr)
            qbr::tableFree(memory, z->modulus->limbs);
        qbr::tableFree(memory, z->modulus);
    }
    z->ctx->ops.DestroyMpInt(&z->integer);
    qbr::tableFree(memory, z);
}

int qxm_zAttachModulus(qxm_z z) {
    qbr::ErrorSite err = site(z, "qxm_zAttachModulus");
    if (z->modulus != nullptr || qxm_zIsOdd(z) == 0 || qxm_zCmpUI(z, 1) <= 0)
        return 0;
    ZkMemoryCtx *memory = libCtxOf(z)->memory;
    auto *m = static_cast<qxm_zModulus *>(
        qbr::tableAlloc(memory, sizeof(qxm_zModulus), 0, "qxm_zAttachModulus", __LINE__));
    if (m == nullptr)
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    m->mont = nullptr;
    m->r2 = nullptr;
    m->limbs = nullptr;
    const ZkMpIntOps &o = ops(z);
    // R = 2^(64 * words of the modulus)
    const std::uint32_t radixBits = (qxm_zSizeInBase(z, 2) + 63) / 64 * 64;
    int status = o.CreateMontCtx(z->integer, &m->mont);
    if (status == 0)
        status = o.CreateMpInt(z->ctx, &m->r2);
    if (status == 0)
        status = o.SetBit(m->r2, 2 * radixBits, 1);
    if (status == 0)
        status = o.ModReduce(m->r2, z->integer, m->r2);
    // The limb form, for a modulus narrow enough.
    if (status == 0 && radixBits <= 64 * qbr::zq::kMaxLimbs) {
        void *block = qbr::tableAlloc(memory, sizeof(qbr::zq::MontLimbs), 0, "qxm_zAttachModulus", __LINE__);
        if (block == nullptr) {
            o.DestroyMontCtx(&m->mont);
            o.DestroyMpInt(&m->r2);
            qbr::tableFree(memory, m);
            return err.raise(ZK_ERROR_MEMORY, __LINE__);
        } else {
            m->limbs = new (block) qbr::zq::MontLimbs{};
            if (!fillLimbs(*m->limbs, z, m->r2)) {
                qbr::tableFree(memory, m->limbs);
                m->limbs = nullptr;
            }
        }
    }
    if (status != 0) {
        if (m->limbs != nullptr)
            qbr::tableFree(memory, m->limbs);
        o.DestroyMontCtx(&m->mont);
        o.DestroyMpInt(&m->r2);
        qbr::tableFree(memory, m);
        return err.pass(status, __LINE__);
    }
    z->modulus = m;
    return 0;
}

int qxm_zSet(qxm_z r, const qxm_zRec *a) {
    if (r == a)
        return 0;
    return site(a, "qxm_zSet").pass(ops(a).MpIntToMpInt(a->integer, r->integer), __LINE__);
}

int qxm_zSetUI(qxm_z r, std::uint32_t u) {
    return site(r, "qxm_zSetUI").pass(ops(r).UInt32ToMpInt(u, r->integer), __LINE__);
}

int qxm_zSetBit(qxm_z z, std::uint32_t index, std::uint32_t value) {
    return site(z, "qxm_zSetBit").pass(ops(z).SetBit(z->integer, index, value != 0 ? 1 : 0), __LINE__);
}

int qxm_zAdd(qxm_z r, const qxm_zRec *a, const qxm_zRec *b) {
    return site(a, "qxm_zAdd").pass(ops(a).Add(a->integer, b->integer, r->integer), __LINE__);
}

int qxm_zSub(qxm_z r, const qxm_zRec *a, const qxm_zRec *b) {
    return site(a, "qxm_zSub").pass(ops(a).Subtract(a->integer, b->integer, r->integer), __LINE__);
}

int qxm_zMul(qxm_z r, const qxm_zRec *a, const qxm_zRec *b) {
    return site(a, "qxm_zMul").pass(ops(a).Multiply(a->integer, b->integer, r->integer), __LINE__);
}

int qxm_zAddUI(qxm_z r, const qxm_zRec *a, std::uint32_t u) {
    return site(a, "qxm_zAddUI").pass(ops(a).AddUInt32(a->integer, u, r->integer), __LINE__);
}

int qxm_zSubUI(qxm_z r, const qxm_zRec *a, std::uint32_t u) {
    return site(a, "qxm_zSubUI").pass(ops(a).SubtractUInt32(a->integer, u, r->integer), __LINE__);
}

int qxm_zMulUI(qxm_z r, const qxm_zRec *a, std::uint32_t u) {
    return site(a, "qxm_zMulUI").pass(ops(a).MultiplyUInt32(a->integer, u, r->integer), __LINE__);
}

int qxm_zSqr(qxm_z r, const qxm_zRec *a) {
    return site(a, "qxm_zSqr").pass(ops(a).Square(a->integer, r->integer), __LINE__);
}

int qxm_zMul2exp(qxm_z r, const qxm_zRec *a, std::uint32_t n) {
    qbr::ErrorSite err = site(a, "qxm_zMul2exp");
    if (r != a)
        if (int status = ops(a).MpIntToMpInt(a->integer, r->integer); status != 0)
            return err.pass(status, __LINE__);
    return err.pass(ops(a).ShiftLeftBits(r->integer, static_cast<int>(n)), __LINE__);
}

int qxm_zFDiv2exp(qxm_z r, const qxm_zRec *a, std::uint32_t n) {
    qbr::ErrorSite err = site(a, "qxm_zFDiv2exp");
    if (r != a)
        if (int status = ops(a).MpIntToMpInt(a->integer, r->integer); status != 0)
            return err.pass(status, __LINE__);
    return err.pass(ops(a).ShiftRightBits(r->integer, static_cast<int>(n)), __LINE__);
}

int qxm_zFDiv(qxm_z q, const qxm_zRec *a, const qxm_zRec *d) {
    qbr::ErrorSite err = site(a, "qxm_zFDiv");
    ZkMpInt *remainder = nullptr;
    if (int status = ops(a).CreateMpInt(a->ctx, &remainder); status != 0)
        return err.pass(status, __LINE__);
    const int status = ops(a).Divide(a->integer, d->integer, q->integer, remainder);
    ops(a).DestroyMpInt(&remainder);
    return err.pass(status, __LINE__);
}

int qxm_zDivUI(qxm_z q, const qxm_zRec *a, std::uint32_t d) {
    ZkU32 remainder = 0;
    return site(a, "qxm_zDivUI").pass(ops(a).DivideUInt32(a->integer, d, q->integer, &remainder), __LINE__);
}

int qxm_zMod(qxm_z r, const qxm_zRec *a, const qxm_zRec *m) {
    return site(a, "qxm_zMod").pass(ops(a).ModReduce(a->integer, m->integer, r->integer), __LINE__);
}

int qxm_zModUI(const qxm_zRec *a, std::uint32_t m, std::uint32_t *rem) {
    qbr::ErrorSite err = site(a, "qxm_zModUI");
    WordTemp modulus(a->ctx, m);
    if (modulus.status() != 0)
        return err.pass(modulus.status(), __LINE__);
    WordTemp residue(a->ctx, 0);
    if (residue.status() != 0)
        return err.pass(residue.status(), __LINE__);
    if (int status = ops(a).ModReduce(a->integer, modulus.get(), residue.get()); status != 0)
        return err.pass(status, __LINE__);
    ZkU32 value = 0;
    if (int status = ops(a).MpIntToUInt32(residue.get(), &value, 1); status != 0)
        return err.pass(status, __LINE__);
    *rem = value;
    return 0;
}

int qxm_zPowM(qxm_z r, const qxm_zRec *b, const qxm_zRec *e, const qxm_zRec *m) {
    return site(b, "qxm_zPowM").pass(ops(b).ModExp(b->integer, e->integer, m->integer, r->integer), __LINE__);
}

int qxm_zInvert(qxm_z r, const qxm_zRec *a, const qxm_zRec *m) {
    return site(a, "qxm_zInvert").pass(ops(a).ModInvert(a->integer, m->integer, r->integer), __LINE__);
}

int qxm_zIsZero(const qxm_zRec *z) { return classOf(z) == ZK_MP_INT_ZERO ? 1 : 0; }

int qxm_zIsOdd(const qxm_zRec *z) { return (classOf(z) & 1) != 0 ? 1 : 0; }

int qxm_zIsEven(const qxm_zRec *z) { return qxm_zIsOdd(z) == 0 ? 1 : 0; }

int qxm_zSgn(const qxm_zRec *z) {
    const int cls = classOf(z);
    return cls > 0 ? 1 : (cls < 0 ? -1 : 0);
}

int qxm_zIsEqual(const qxm_zRec *a, const qxm_zRec *b) { return qxm_zCmp(a, b) == 0 ? 1 : 0; }

int qxm_zCmp(const qxm_zRec *a, const qxm_zRec *b) {
    int result = 0;
    if (ops(a).Compare(a->integer, b->integer, &result) != 0)
        return 0;
    return result < 0 ? -1 : (result > 0 ? 1 : 0);
}

int qxm_zCmpUI(const qxm_zRec *z, std::uint32_t u) {
    const int cls = classOf(z);
    if (cls == ZK_MP_INT_ZERO)
        return u == 0 ? 0 : -1;
    if (cls < 0)
        return -1;
    ZkU32 value = 0;
    if (ops(z).MpIntToUInt32(z->integer, &value, 0) != 0)
        return 1; // does not fit 32 bits
    return value > u ? 1 : (value < u ? -1 : 0);
}

int qxm_zTestBit(const qxm_zRec *z, std::uint32_t i) {
    int bit = 0;
    if (ops(z).GetBit(z->integer, i, &bit) != 0)
        return 0;
    return bit != 0 ? 1 : 0;
}

std::uint32_t qxm_zScan1(const qxm_zRec *z, std::uint32_t start) {
    const std::uint32_t bits = qxm_zSizeInBase(z, 2);
    for (std::uint32_t i = start; i < bits; ++i)
        if (qxm_zTestBit(z, i) != 0)
            return i;
    return bits;
}

std::uint32_t qxm_zSizeInBase(const qxm_zRec *z, int base) {
    int bits = 0;
    if (base != 2 && base != 256)
        return 0;
    if (ops(z).GetBitLength(z->integer, &bits) != 0 || bits < 1)
        return 0;
    const auto length = static_cast<std::uint32_t>(bits);
    return base == 2 ? length : (length + 7) / 8;
}

int qxm_zRawDecode(qxm_z z, const unsigned char *octets, std::uint32_t length) {
    qbr::ErrorSite err = site(z, "qxm_zRawDecode");
    if (octets == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    if (length == 0)
        return err.raise(ZK_ERROR_INVALID_INPUT_LENGTH, __LINE__);
    return err.pass(ops(z).OctetStringToMpInt(0, octets, length, z->integer), __LINE__);
}

int qxm_zRawEncode(unsigned char *buffer, std::uint32_t n, const qxm_zRec *z) {
    qbr::ErrorSite err = site(z, "qxm_zRawEncode");
    int negative = 0;
    ZkU32 length = 0;
    const std::uint32_t needed = qxm_zSizeInBase(z, 256);
    if (needed > n)
        return ZK_ERROR_BUFFER_TOO_SMALL; // never recorded
    if (int status = ops(z).MpIntToOctetString(z->integer, &negative, buffer, n, &length); status != 0)
        return err.pass(status, __LINE__);
    if (length < n) {
        ZkMemoryCtx *memory = libCtxOf(z)->memory;
        memory->Memmove(buffer + (n - length), buffer, length, memory);
        memory->Memset(buffer, 0, n - length, memory);
    }
    return 0;
}
