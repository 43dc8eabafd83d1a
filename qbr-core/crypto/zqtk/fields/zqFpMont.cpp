// zqFpMont.cpp - the Montgomery prime field.  An element keeps a R mod p in
// the field's fixed number of 64-bit limbs (R = 2^(64 limbs), the radix of the
// multiple-precision provider too); integers appear only where an element is
// converted to or from its integer form.  A prime wider than the limbs
// allow (kMaxLimbs of them) gets elements over the multiple-precision
// provider instead (zqFpMontWide.cpp): each operation hands such a field on.
#include <cstddef>
#include <cstring>
#include <utility>

#include <openssl/crypto.h>

#include "qbr-core/crypto/util/secure_buffer.h"
#include "qbr-core/crypto/zqtk/fields/fp_limbs.h"
#include "qbr-core/crypto/zqtk/fields/fp_wide.h"
#include "qbr-core/crypto/zqtk/fields/zq_fp.h"

namespace qbr::zq {

namespace {

// Implements arithmetic modulo a prime on arrays of 64-bit words and fills a field's operation
// table with it. buildMontLimbs derives from p the constants that the operations read through
// field->limbs (pInv, one, r2 and the fixed exponents), so it has to run before them. A plain
// integer enters the field by a Montgomery product with r2 and leaves it by a product with 1.
// Inversion, the square test, square roots and general powers go through montPow. The non-square
// that fpSqroot needs is made on first use, cached in the field and published atomically, since
// threads may race to make it.
constexpr const char *kSource = "qbr-core/crypto/zqtk/fields/zqFpMont";

const MontLimbs &mont(const ZQFieldElement *e) { return *e->field->limbs; }
MontMulFn mulOf(const ZQFieldElement *e) { return e->field->limbs->mul; }

void setLimbs(u64 *dst, const u64 *src, std::uint32_t n) {
    for (std::uint32_t j = 0; j < n; ++j)
        dst[j] = src[j];
}

// ORs the differences of all n words before testing, so the work does not depend on where the
// inputs differ. Equal words mean equal elements only while both values are fully reduced below p.
bool limbsEqual(const u64 *a, const u64 *b, std::uint32_t n) {
    u64 diff = 0;
    for (std::uint32_t j = 0; j < n; ++j)
        diff |= a[j] ^ b[j];
    return diff == 0;
}

// ---- the 27 operations ----

int fpCreate(ZQField *field, ZQFieldElement **element) {
    if (!isLimbField(field))
        return wideCreate(field, element);
    ZkMemoryCtx *memory = field->libCtx->memory;
    // The block ends after the field's own n limbs: with n = 4 it holds 32 bytes of limbs,
    // whatever the declared array size. Copying a ZQFieldElement as a whole struct, or touching
    // limb n or above, could run past it.
    const std::uint32_t size =
        static_cast<std::uint32_t>(offsetof(ZQFieldElement, limbs) + sizeof(u64) * field->limbs->n);
    auto *e = static_cast<ZQFieldElement *>(
        qbr::tableAlloc(memory, size, ZK_MEM_FLAG_OWNED_COPY, "ZQCreateFpElement", __LINE__));
    if (e == nullptr)
        return site(field->libCtx, kSource, "ZQCreateFpElement").raise(ZK_ERROR_MEMORY, __LINE__);
    // Zeroed limbs are already a valid element: the Montgomery form of 0 is 0.
    std::memset(e, 0, size);
    e->field = field;
    *element = e;
    return 0;
}

// Accepts a null pointer or a pointer to null, and clears the caller's pointer, so a second call
// does nothing. The field must outlive its elements, because the memory context is reached through
// it.
int fpDestroy(ZQFieldElement **element) {
    if (element == nullptr || *element == nullptr)
        return 0;
    if (!isLimbField((*element)->field))
        return wideDestroy(element);
    qbr::wipeFree((*element)->field->libCtx->memory, *element);
    *element = nullptr;
    return 0;
}

int fpEquals(const ZQFieldElement *a, const ZQFieldElement *b, int *flag) {
    if (!isLimbField(a->field))
        return wideEquals(a, b, flag);
    *flag = limbsEqual(a->limbs, b->limbs, mont(a).n) ? 1 : 0;
    return 0;
}

int fpSet(const ZQFieldElement *src, ZQFieldElement *dst) {
    if (!isLimbField(src->field))
        return wideSet(src, dst);
    if (src != dst)
        setLimbs(dst->limbs, src->limbs, mont(src).n);
    return 0;
}

int fpSetUI(ZkU32 value, ZQFieldElement *a) {
    if (!isLimbField(a->field))
        return wideSetUI(value, a);
    const MontLimbs &m = mont(a);
    u64 plain[kMaxLimbs] = {};
    plain[0] = value;
    // The product with r2 = R^2 mod p also divides by R, giving value R^2 / R = value R, the
    // stored form.
    m.mul(m, plain, m.r2, a->limbs);
    return 0;
}

// Multiplying by the plain integer 1 divides by R and so strips the Montgomery factor: (a R) 1 / R
// = a. The plain copy is wiped before the status is reported, on failure too.
int fpToZQZ(const ZQFieldElement *a, ZQZ *z) {
    if (!isLimbField(a->field))
        return wideToZQZ(a, z);
    const MontLimbs &m = mont(a);
    u64 plain[kMaxLimbs];
    u64 unit[kMaxLimbs] = {};
    unit[0] = 1;
    m.mul(m, a->limbs, unit, plain);
    const int status = limbsToZ(plain, m.n, z);
    OPENSSL_cleanse(plain, sizeof(plain));
    return site(a->field->libCtx, kSource, "ZQFpElementToZQZ").pass(status, __LINE__);
}

int fpFromZQZ(const ZQZ *z, ZQFieldElement *a) {
    if (!isLimbField(a->field))
        return wideFromZQZ(z, a);
    const ErrorSite err = site(a->field->libCtx, kSource, "ZQZQZToFpElement");
    const MontLimbs &m = mont(a);
    int code = 0;
    int cmp = 0;
    int status = ZQZEvenOddZeroPositiveNegative(z, &code);
    if (status == 0)
        status = ZQZCompare(z, a->field->characteristic, &cmp);
    if (status != 0)
        return err.pass(status, __LINE__);
    // Accepts 0 to p inclusive and refuses other values instead of reducing them. With p = 13, 12
    // is stored as it is, 13 becomes zero below, and 14 or -1 is an error that leaves a unchanged.
    if (code < 0 || cmp > 0)
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__);
    if (cmp == 0) {
        std::memset(a->limbs, 0, sizeof(u64) * m.n);
        return 0;
    }
    u64 plain[kMaxLimbs] = {};
    status = zToLimbs(z, m.n, plain);
    if (status != 0)
        return err.pass(status, __LINE__);
    m.mul(m, plain, m.r2, a->limbs);
    OPENSSL_cleanse(plain, sizeof(plain));
    return 0;
}

// A prime field element is its own single coefficient. The result is a itself, not a copy: writing
// through it changes a, and it must not be destroyed separately.
ZQFieldElement *fpGetCoefficient(const ZQFieldElement *a, ZkU32 i) {
    return i == 0 ? const_cast<ZQFieldElement *>(a) : nullptr;
}

int fpIsZero(const ZQFieldElement *a, int *flag) {
    if (!isLimbField(a->field))
        return wideIsZero(a, flag);
    *flag = zeroMask(a->limbs, mont(a).n) != 0 ? 1 : 0;
    return 0;
}

int fpSetZero(ZQFieldElement *a) {
    if (!isLimbField(a->field))
        return wideSetZero(a);
    std::memset(a->limbs, 0, sizeof(u64) * mont(a).n);
    return 0;
}

// Compares with R mod p, the stored form of one, not with the integer 1.
int fpIsOne(const ZQFieldElement *a, int *flag) {
    if (!isLimbField(a->field))
        return wideIsOne(a, flag);
    *flag = limbsEqual(a->limbs, mont(a).one, mont(a).n) ? 1 : 0;
    return 0;
}

int fpSetOne(ZQFieldElement *a) {
    if (!isLimbField(a->field))
        return wideSetOne(a);
    setLimbs(a->limbs, mont(a).one, mont(a).n);
    return 0;
}

int fpAdd(const ZQFieldElement *a, const ZQFieldElement *b, ZQFieldElement *r) {
    if (!isLimbField(a->field))
        return wideAdd(a, b, r);
    modAdd(mont(a), a->limbs, b->limbs, r->limbs);
    return 0;
}

int fpSub(const ZQFieldElement *a, const ZQFieldElement *b, ZQFieldElement *r) {
    if (!isLimbField(a->field))
        return wideSub(a, b, r);
    modSub(mont(a), a->limbs, b->limbs, r->limbs);
    return 0;
}

int fpNeg(const ZQFieldElement *a, ZQFieldElement *r) {
    if (!isLimbField(a->field))
        return wideNeg(a, r);
    modNeg(mont(a), a->limbs, r->limbs);
    return 0;
}

int fpMul(const ZQFieldElement *a, const ZQFieldElement *b, ZQFieldElement *r) {
    if (!isLimbField(a->field))
        return wideMul(a, b, r);
    mulOf(a)(mont(a), a->limbs, b->limbs, r->limbs);
    return 0;
}

int fpSqr(const ZQFieldElement *a, ZQFieldElement *r) {
    if (!isLimbField(a->field))
        return wideSqr(a, r);
    mont(a).sqr(mont(a), a->limbs, r->limbs);
    return 0;
}

// r = a c for the non-residue c of the extension F over this field.  Small
// non-residues (1 to 14) cost additions; they are formed in limbs on the
// stack, so in-place use needs no scratch element and the pool flag changes
// nothing.
int fpConstantMul(ZQField *extension, const ZQFieldElement *a, ZQFieldElement *r, ZkU32 poolFlag) {
    if (!isLimbField(a->field))
        return wideConstantMul(extension, a, r, poolFlag);
    const MontLimbs &m = mont(a);
    const ZkU32 s = extension->smallNonResidue;
    // A zero smallNonResidue selects the general product with the stored non-residue element.
    if (s == 0)
        return fpMul(a, extension->nonResidue, r);
    u64 t[kMaxLimbs];
    // t takes the running sum while a->limbs keeps the original value for the odd cases, 3a = 2a +
    // a and 5a = 4a + a. As r is written last, r may be a.
    setLimbs(t, a->limbs, m.n);
    switch (s) {
    case 1:
        break;
    case 2:
        modAdd(m, t, t, t);
        break;
    case 3:
        modAdd(m, t, t, t);
        modAdd(m, t, a->limbs, t);
        break;
    case 4:
        modAdd(m, t, t, t);
        modAdd(m, t, t, t);
        break;
    case 5:
        modAdd(m, t, t, t);
        modAdd(m, t, t, t);
        modAdd(m, t, a->limbs, t);
        break;
    default:
        modMulSmall(m, a->limbs, s, t);
        break;
    }
    setLimbs(r->limbs, t, m.n);
    return 0;
}

int fpInv(const ZQFieldElement *a, ZQFieldElement *r) {
    if (!isLimbField(a->field))
        return wideInv(a, r);
    const MontLimbs &m = mont(a);
    if (zeroMask(a->limbs, m.n) != 0)
        return site(a->field->libCtx, kSource, "ZQFpElementInv").raise(ZK_ERROR_NO_INVERSE, __LINE__);
    // Fermat inversion: a^(p-2) = a^-1 for non-zero a. With p = 13, 2^11 = 2048 = 7, and 2 * 7 =
    // 14 = 1. The zero test above is needed because the power would quietly return 0 for 0.
    // montPow writes its result last, so r may be a.
    montPow(m, a->limbs, m.pMinus2, m.n, r->limbs);
    return 0;
}

int fpDiv(const ZQFieldElement *a, const ZQFieldElement *b, ZQFieldElement *r) {
    if (!isLimbField(a->field))
        return wideDiv(a, b, r);
    const MontLimbs &m = mont(a);
    if (zeroMask(b->limbs, m.n) != 0)
        return site(a->field->libCtx, kSource, "ZQFpElementDiv").raise(ZK_ERROR_NO_INVERSE, __LINE__);
    // The inverse of b is kept in t, so r is first written in the final product and may be the
    // same element as a or b.
    u64 t[kMaxLimbs];
    montPow(m, b->limbs, m.pMinus2, m.n, t);
    m.mul(m, a->limbs, t, r->limbs);
    return 0;
}

int fpDivByTwo(const ZQFieldElement *a, ZQFieldElement *r) {
    if (!isLimbField(a->field))
        return wideDivByTwo(a, r);
    modHalf(mont(a), a->limbs, r->limbs);
    return 0;
}

// Euler's criterion in Montgomery form: a^((p-1)/2) is one for a non-zero
// square.  Agrees with the Jacobi symbol of the Montgomery value, R being an
// even power of two.
int fpIsSqr(const ZQFieldElement *a, int *flag) {
    if (!isLimbField(a->field))
        return wideIsSqr(a, flag);
    const MontLimbs &m = mont(a);
    // Zero counts as a square; Euler's power would give 0, not one, and report it as a non-square.
    if (zeroMask(a->limbs, m.n) != 0) {
        *flag = 1;
        return 0;
    }
    u64 t[kMaxLimbs];
    montPow(m, a->limbs, m.halfPMinus1, m.n, t);
    *flag = limbsEqual(t, m.one, m.n) ? 1 : 0;
    return 0;
}

// Gives the same value on each call for a field: the first non-square found counting up from 2.
// For p = 17, 2 is a square (6^2 = 36 = 2), so the result is 3. The search ends because half of
// the non-zero residues of an odd prime are non-squares.
int fpGenerateNonSquare(ZQFieldElement *out) {
    if (!isLimbField(out->field))
        return wideGenerateNonSquare(out);
    ZQField *field = out->field;
    // The acquire load pairs with the release half of the exchange below, so a thread that sees
    // the pointer also sees the finished limbs.
    ZQFieldElement *cached = field->nonSquare.load(std::memory_order_acquire);
    if (cached == nullptr) {
        ZQFieldElement *candidate = nullptr;
        int status = fpCreate(field, &candidate);
        if (status != 0)
            return site(field->libCtx, kSource, "ZQFpElementGenerateNonSquare").pass(status, __LINE__);
        fpSetOne(candidate);
        int square = 1;
        while (square != 0) {
            modAdd(*field->limbs, candidate->limbs, field->limbs->one, candidate->limbs);
            fpIsSqr(candidate, &square);
        }
        ZQFieldElement *expected = nullptr;
        // Ownership passes to the field if the exchange succeeds. If it fails, expected receives
        // the pointer already published, and this thread destroys its own candidate.
        if (field->nonSquare.compare_exchange_strong(expected, candidate, std::memory_order_acq_rel,
                                                     std::memory_order_acquire)) {
            cached = candidate;
        } else {
            fpDestroy(&candidate); // another thread published the same value first
            cached = expected;
        }
    }
    return fpSet(cached, out);
}

int fpPowLimbs(const ZQFieldElement *a, const ZQZ *e, ZQFieldElement *r, const char *function) {
    const ErrorSite err = site(a->field->libCtx, kSource, function);
    const MontLimbs &m = mont(a);
    ZkU32 sign = 0;
    ZkU32 length = 0;
    int status = byteLength(e, &length);
    if (status != 0)
        return err.pass(status, __LINE__);
    // Rounds the exponent up to whole words and aligns its octets to the end of the buffer: a
    // length of 9 gives 2 words, 16 bytes, with the export starting at offset 7.
    const std::uint32_t eLimbs = (length + 7) / 8;
    qbr::SecureBuffer bytes(a->field->libCtx->memory);
    qbr::SecureBuffer limbs(a->field->libCtx->memory);
    if (!bytes.allocate(eLimbs * 8, "ZQFpElementPow", __LINE__) ||
        !limbs.allocate(eLimbs * 8, "ZQFpElementPow", __LINE__))
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    status = ZQZQZToOctetString(e, &sign, bytes.data() + (eLimbs * 8 - length), length, &length);
    if (status != 0)
        return err.pass(status, __LINE__);
    auto *el = reinterpret_cast<u64 *>(limbs.data());
    // The octets are big-endian while the words run from least significant up, so el[0] is read
    // from the last 8 bytes.
    for (std::uint32_t j = 0; j < eLimbs; ++j) {
        u64 w = 0;
        for (std::uint32_t k = 0; k < 8; ++k)
            w = (w << 8) | bytes.data()[(eLimbs - 1 - j) * 8 + k];
        el[j] = w;
    }
    u64 t[kMaxLimbs];
    montPow(m, a->limbs, el, eLimbs, t);
    // A negative exponent is handled as a^-e = (a^e)^-1, so only the magnitude goes through the
    // first power. A zero power here means a was zero, which has no inverse. Exponent 0 gives one,
    // even for a = 0.
    if (sign != 0) {
        if (zeroMask(t, m.n) != 0)
            return err.raise(ZK_ERROR_NO_INVERSE, __LINE__);
        montPow(m, t, m.pMinus2, m.n, t);
    }
    setLimbs(r->limbs, t, m.n);
    return 0;
}

int fpPow(const ZQFieldElement *a, const ZQZ *e, ZQFieldElement *r) {
    if (!isLimbField(a->field))
        return widePow(a, e, r);
    return fpPowLimbs(a, e, r, "ZQFpElementPow");
}

// A square root of a square; ZK_ERROR_INVALID_INPUT for a non-square.
int fpSqroot(const ZQFieldElement *a, ZQFieldElement *r) {
    if (!isLimbField(a->field))
        return wideSqroot(a, r);
    const ErrorSite err = site(a->field->libCtx, kSource, "ZQFpElementSqroot");
    const MontLimbs &m = mont(a);
    const std::uint32_t n = m.n;
    if (zeroMask(a->limbs, n) != 0)
        return fpSetZero(r);
    // The square test has to come first: for p = 3 mod 4 the shortcut below would return, for a
    // non-square, a root of -a without any sign of failure.
    int square = 0;
    fpIsSqr(a, &square);
    if (square == 0)
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__);
    // For p = 3 mod 4, a^((p+1)/4) is a root, because its square is a a^((p-1)/2) = a. With p = 7
    // and a = 2, the exponent is 2 and 2^2 = 4, whose square is 16 = 2.
    if ((m.p[0] & 3u) == 3u) {
        montPow(m, a->limbs, m.sqrtExp, n, r->limbs);
        return 0;
    }
    // Tonelli-Shanks: p - 1 = Q 2^S with Q odd.
    u64 zl[kMaxLimbs];
    {
        // Reads the field's cached non-square directly. If there is none yet, the temporary
        // element exists just to make fpGenerateNonSquare fill the cache; its own value is
        // dropped. fpDestroy accepts the null left by a failed create.
        ZQFieldElement *ns = a->field->nonSquare.load(std::memory_order_acquire);
        if (ns == nullptr) {
            ZQFieldElement *tmp = nullptr;
            int status = fpCreate(a->field, &tmp);
            if (status == 0)
                status = fpGenerateNonSquare(tmp);
            fpDestroy(&tmp);
            if (status != 0)
                return err.pass(status, __LINE__);
            ns = a->field->nonSquare.load(std::memory_order_acquire);
        }
        setLimbs(zl, ns->limbs, n);
    }
    u64 c[kMaxLimbs], x[kMaxLimbs], t[kMaxLimbs], rr[kMaxLimbs], b[kMaxLimbs], tt[kMaxLimbs];
    // c = z^Q has order exactly 2^S because z is a non-square; a square here would leave the loop
    // below without the factor it needs.
    montPow(m, zl, m.tsQ, n, c);
    // One power serves two values: with x = a^((Q-1)/2), t = x^2 a = a^Q and rr = x a =
    // a^((Q+1)/2). From here on rr^2 = a t holds, so rr is a root once t is one.
    montPow(m, a->limbs, m.tsHalfQMinus1, n, x);
    m.sqr(m, x, t);
    m.mul(m, t, a->limbs, t);
    m.mul(m, x, a->limbs, rr);
    std::uint32_t big = m.tsS;
    // For p = 13, a = 10: Q = 3, S = 2, z = 2, so c = 8, t = 12 and rr = 9. Since 12^2 = 1, i = 1
    // and b = c = 8, which gives rr = 72 = 7 and t = 144 = 1. Indeed 7^2 = 49 = 10.
    while (!limbsEqual(t, m.one, n)) {
        std::uint32_t i = 0;
        setLimbs(tt, t, n);
        // Finds the least i with t^(2^i) = 1. For a square, i stays below big; reaching big is
        // reported as invalid input, which also bounds the search.
        while (!limbsEqual(tt, m.one, n)) {
            m.sqr(m, tt, tt);
            if (++i >= big)
                return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__);
        }
        setLimbs(b, c, n);
        // Squares big - i - 1 times, so b = c^(2^(big-i-1)): with big = 4 and i = 1, two
        // squarings. Multiplying rr by b and t by b^2 keeps rr^2 = a t and lowers the order of t,
        // so big shrinks on each round and the loop ends.
        for (std::uint32_t j = 0; j + i + 1 < big; ++j)
            m.sqr(m, b, b);
        m.sqr(m, b, c);
        m.mul(m, rr, b, rr);
        m.mul(m, t, c, t);
        big = i;
    }
    setLimbs(r->limbs, rr, n);
    return 0;
}

// Raising to the power p fixes every element of the prime field, so the map is a copy whatever the
// power asked for.
int fpFrob(const ZQFieldElement *a, int, ZQFieldElement *r) { return fpSet(a, r); }

} // namespace

// Fixed 4-bit windows from the top word down. Every nibble costs four squarings and one product, a
// zero nibble multiplying by table[0] = one, so the number of operations depends on eLimbs alone.
// For e = 0x2B, nibble 2 gives base^2, four squarings base^32, and table[11] base^43. The base
// must be in Montgomery form, and the result is too. r may be base, as it is written last.
void montPow(const MontLimbs &m, const u64 *base, const u64 *e, std::uint32_t eLimbs, u64 *r) {
    const std::uint32_t n = m.n;
    u64 table[16][kMaxLimbs];
    setLimbs(table[0], m.one, n);
    setLimbs(table[1], base, n);
    for (int i = 2; i < 16; ++i)
        m.mul(m, table[i - 1], base, table[i]);
    u64 acc[kMaxLimbs];
    // Starting from one makes leading zero nibbles harmless and makes an exponent of 0 give one.
    setLimbs(acc, m.one, n);
    for (std::uint32_t j = eLimbs; j-- > 0;) {
        for (int nib = 15; nib >= 0; --nib) {
            for (int s = 0; s < 4; ++s)
                m.sqr(m, acc, acc);
            const unsigned idx = static_cast<unsigned>(e[j] >> (4 * nib)) & 15u;
            m.mul(m, acc, table[idx], acc);
        }
    }
    setLimbs(r, acc, n);
    OPENSSL_cleanse(table, sizeof(table));
}

// The constant-time scalar entry exports secret scalars here.  A provider
// with a fixed-width export writes the octets straight to the full width in
// steps that the width fixes.  Otherwise they go to the front of a buffer of
// the full width and move to its end by a shift that runs the same steps
// whatever z's length: each step reads and writes the whole buffer and takes
// its part of the amount by mask (the provider's length query and export
// still depend on the length).
int zToLimbs(const ZQZ *z, std::uint32_t n, u64 *limbs) {
    unsigned char bytes[kMaxLimbs * 8] = {};
    unsigned char moved[kMaxLimbs * 8];
    const ZkU32 width = n * 8;
    if (const CorxMpIntFixedOctets fixed = z->ctx->fixedOctets; fixed != nullptr) {
        if (const int status = fixed(z->integer, bytes, width, nullptr); status != 0)
            return status;
    } else {
        ZkU32 sign = 0;
        ZkU32 length = 0;
        int status = byteLength(z, &length);
        if (status != 0)
            return status;
        if (length > width)
            return ZK_ERROR_INVALID_INPUT;
        status = ZQZQZToOctetString(z, &sign, bytes, width, &length);
        if (status != 0)
            return status;
        const ZkU32 shift = width - length; // below width: length is at least 1
        // Moves by powers of two, one per bit of shift. For width 32 and length 29 the shift is 3:
        // the rounds for 1 and 2 move the bytes, those for 4, 8 and 16 copy them unchanged. As
        // shift is below width, these bits cover it.
        for (ZkU32 bit = 0; (1u << bit) < width; ++bit) {
            const ZkU32 step = 1u << bit;
            // Turns the shift bit into 0xFF or 0x00, so the choice between moved and unmoved byte
            // is made by masking, not by a branch.
            const unsigned char take = static_cast<unsigned char>(0u - ((shift >> bit) & 1u));
            for (ZkU32 i = 0; i < width; ++i) {
                const unsigned char from = i >= step ? bytes[i - step] : 0;
                moved[i] = static_cast<unsigned char>((from & take) | (bytes[i] & ~take));
            }
            std::memcpy(bytes, moved, width);
        }
    }
    for (std::uint32_t j = 0; j < n; ++j) {
        u64 w = 0;
        for (std::uint32_t k = 0; k < 8; ++k)
            w = (w << 8) | bytes[(n - 1 - j) * 8 + k];
        limbs[j] = w;
    }
    OPENSSL_cleanse(bytes, sizeof(bytes));
    OPENSSL_cleanse(moved, sizeof(moved));
    return 0;
}

// Computes z mod modulus without the provider's division. False means that nothing was written to
// limbs and the caller has to reduce some other way. The modulus must be odd for Montgomery
// reduction, and 1 is refused because the constants start from the value 1, which must lie below
// the modulus.
bool zModToLimbs(const ZQZ *z, const u64 *modulus, std::uint32_t n, u64 *limbs) {
    const CorxMpIntFixedOctets fixed = z->ctx->fixedOctets;
    if (fixed == nullptr || n == 0 || n > kMaxLimbs || (modulus[0] & 1u) == 0)
        return false;
    if (n == 1 && modulus[0] == 1)
        return false;
    // Everything here derives from the secret z: wiped on the way out.
    struct Scratch {
        unsigned char bytes[2 * kMaxLimbs * 8];
        u64 hi[kMaxLimbs];
        u64 lo[kMaxLimbs];
        u64 a[kMaxLimbs];
        u64 b[kMaxLimbs];
        ~Scratch() { OPENSSL_cleanse(this, sizeof(*this)); }
    } s;
    // The sign comes with the export: a negative k goes to the provider's
    // reduction (no classification of the secret's digits here).
    int negative = 0;
    // Exports z at twice the modulus width: for n = 4, 64 octets, the first 32 going to hi and the
    // last 32 to lo.
    if (fixed(z->integer, s.bytes, 16 * n, &negative) != 0 || negative != 0)
        return false;
    for (std::uint32_t j = 0; j < n; ++j) {
        u64 h = 0;
        u64 l = 0;
        for (std::uint32_t k = 0; k < 8; ++k) {
            h = (h << 8) | s.bytes[(n - 1 - j) * 8 + k];
            l = (l << 8) | s.bytes[(2 * n - 1 - j) * 8 + k];
        }
        s.hi[j] = h;
        s.lo[j] = l;
    }
    // The Montgomery constants of the (public) modulus.
    MontLimbs m;
    m.n = n;
    for (std::uint32_t j = 0; j < n; ++j)
        m.p[j] = modulus[j];
    u64 inv = modulus[0]; // right to 3 bits; each step doubles them
    // Newton's step for the inverse modulo 2^64: 3 correct bits become 6, 12, 24, 48 and 96, so
    // five steps are enough.
    for (int i = 0; i < 5; ++i)
        inv *= 2 - modulus[0] * inv;
    m.pInv = 0 - inv;
    // The kernels are chosen after n, p and pInv are set, and before the first use of m.mul or
    // m.sqr below.
    chooseMontKernels(m);
    m.one[0] = 1; // R mod m by doubling 1 64n times
    for (std::uint32_t i = 0; i < 64 * n; ++i)
        modAdd(m, m.one, m.one, m.one);
    // R^2 mod m = (2R)^(64n) in Montgomery form: 2^(64n) R.
    u64 two[kMaxLimbs] = {};
    modAdd(m, m.one, m.one, two);
    std::memcpy(m.r2, m.one, sizeof(m.r2));
    const std::uint32_t e = 64 * n;
    // Square-and-multiply from the top bit. r2 starts as one, so squarings before the first set
    // bit change nothing. For n = 4, e = 256 has one set bit, followed by eight squarings.
    for (int bit = 31; bit >= 0; --bit) {
        m.sqr(m, m.r2, m.r2);
        if (((e >> bit) & 1u) != 0)
            m.mul(m, m.r2, two, m.r2);
    }
    // z mod m = hi R + lo: (hi R^2) R^-1 + (lo R) R^-1, each below m.
    m.mul(m, s.hi, m.r2, s.a);
    m.mul(m, s.lo, m.one, s.b);
    modAdd(m, s.a, s.b, limbs);
    return true;
}

// Reverse of zToLimbs: the top limb is written first, most significant byte first, at the full n *
// 8 octets including leading zeros. The octets are wiped whether or not the conversion succeeds.
int limbsToZ(const u64 *limbs, std::uint32_t n, ZQZ *z) {
    unsigned char bytes[kMaxLimbs * 8];
    for (std::uint32_t j = 0; j < n; ++j)
        for (std::uint32_t k = 0; k < 8; ++k)
            bytes[(n - 1 - j) * 8 + k] = static_cast<unsigned char>(limbs[j] >> (56 - 8 * k));
    const int status = ZQOctetStringToZQZ(0, bytes, n * 8, z);
    OPENSSL_cleanse(bytes, sizeof(bytes));
    return status;
}

// Swaps for a mask of all ones and rewrites the same values for a mask of 0; any other mask would
// mix bits of the two numbers. Both elements must be of the same limb field, since there is no
// hand-over to the wide functions here.
void fpCondSwap(ZQFieldElement *a, ZQFieldElement *b, std::uint64_t mask) {
    const std::uint32_t n = mont(a).n;
    for (std::uint32_t j = 0; j < n; ++j) {
        const u64 d = (a->limbs[j] ^ b->limbs[j]) & mask;
        a->limbs[j] ^= d;
        b->limbs[j] ^= d;
    }
}

// As in fpCondSwap, the mask must be all ones (copy) or 0 (keep). dst is read and written in both
// cases, so the memory access is the same.
void fpCondCopy(ZQFieldElement *dst, const ZQFieldElement *src, std::uint64_t mask) {
    const std::uint32_t n = mont(src).n;
    for (std::uint32_t j = 0; j < n; ++j)
        dst->limbs[j] = (dst->limbs[j] & ~mask) | (src->limbs[j] & mask);
}

std::uint64_t fpZeroMask(const ZQFieldElement *a) { return zeroMask(a->limbs, mont(a).n); }

// Needs an odd p above 1: an even p has no inverse modulo 2^64, and p = 1 would leave the search
// for the lowest set bit of p - 1 without an end. On an error m is left partly filled and must not
// be used.
int buildMontLimbs(const ZQZ *p, MontLimbs &m) {
    ZkU32 bits = 0;
    int status = ZQZGetBitLength(p, &bits);
    if (status != 0)
        return status;
    // Rounds up to whole limbs: 255 bits take 4 limbs, 384 take 6, 385 take 7.
    m.n = (bits + 63) / 64;
    if ((status = zToLimbs(p, m.n, m.p)) != 0)
        return status;
    u64 inv = 1;
    // Starting from 1, right to one bit for odd p, the correct bits double in each step; six steps
    // reach 64 and the seventh keeps the value.
    for (int i = 0; i < 7; ++i)
        inv *= 2 - m.p[0] * inv;
    m.pInv = 0 - inv;
    chooseMontKernels(m);
    m.wide = montWideKernelsFor(m);
    TempZ t;
    if ((status = t.make(p->ctx)) != 0)
        return status;
    // The first pass reduces 2^(64n) to get one = R mod p, the second 2^(128n) to get r2 = R^2 mod
    // p.
    for (int pass = 0; pass < 2 && status == 0; ++pass) {
        status = ZQZSetOne(t);
        if (status == 0)
            status = ZQZShiftLeftBits(t, 64 * m.n * (pass + 1));
        if (status == 0)
            status = ZQZModReduce(t, p, t);
        if (status == 0)
            status = zToLimbs(t, m.n, pass == 0 ? m.one : m.r2);
    }
    if (status != 0)
        return status;
    auto subSmall = [&](const u64 *a, u64 w, u64 *r) {
        u64 borrow = w;
        for (std::uint32_t j = 0; j < m.n; ++j) {
            const u128 d = static_cast<u128>(a[j]) - borrow;
            r[j] = static_cast<u64>(d);
            // A wrapped 128-bit difference has ones in its upper half, so its lowest upper bit is
            // the borrow for the next limb.
            borrow = static_cast<u64>(d >> 64) & 1u;
        }
    };
    auto shiftRight = [&](const u64 *a, std::uint32_t s, u64 *r) {
        const std::uint32_t words = s / 64, sh = s % 64;
        for (std::uint32_t j = 0; j < m.n; ++j) {
            const u64 lo = j + words < m.n ? a[j + words] : 0;
            const u64 hi = j + words + 1 < m.n ? a[j + words + 1] : 0;
            // The case of a whole-word shift is separate because hi << 64 would be undefined.
            r[j] = sh == 0 ? lo : (lo >> sh) | (hi << (64 - sh));
        }
    };
    subSmall(m.p, 2, m.pMinus2);
    u64 pm1[kMaxLimbs] = {};
    subSmall(m.p, 1, pm1);
    shiftRight(pm1, 1, m.halfPMinus1);
    // floor(p/4) + 1 equals (p+1)/4 when p = 3 mod 4: for p = 7, 1 + 1 = 2. For other primes the
    // value is still computed, but fpSqroot does not read it. The carry loop adds the 1 across
    // limbs.
    shiftRight(m.p, 2, m.sqrtExp);
    {
        u64 carry = 1;
        for (std::uint32_t j = 0; j < m.n; ++j) {
            const u128 x = static_cast<u128>(m.sqrtExp[j]) + carry;
            m.sqrtExp[j] = static_cast<u64>(x);
            carry = static_cast<u64>(x >> 64);
        }
    }
    // Counts the trailing zero bits of p - 1 to split it into Q 2^S. For p = 13, p - 1 = 12 = 1100
    // in binary, so S = 2, Q = 3 and, as Q is odd, the shift by one below gives (Q-1)/2 = 1.
    std::uint32_t s = 0;
    while (((pm1[s / 64] >> (s % 64)) & 1u) == 0)
        ++s;
    m.tsS = s;
    shiftRight(pm1, s, m.tsQ);
    shiftRight(m.tsQ, 1, m.tsHalfQMinus1);
    return 0;
}

void fillFpOps(ZQFieldOps &o) {
    putSlots(o, kFpCommonSlots);
    putSlots(o, kFpProductSlots);
    o.create = fpCreate;
    o.destroy = fpDestroy;
    o.equals = fpEquals;
    o.setUI = fpSetUI;
    o.toZQZ = fpToZQZ;
    o.fromZQZ = fpFromZQZ;
    o.getCoefficient = fpGetCoefficient;
    o.isZero = fpIsZero;
    o.setZero = fpSetZero;
    o.isOne = fpIsOne;
    o.setOne = fpSetOne;
    // The prime field has no smaller subfield, so multiplying by a subfield element is the
    // ordinary product.
    o.subfieldMul = fpMul;
    o.div = fpDiv;
    o.divByTwo = fpDivByTwo;
    o.isSqr = fpIsSqr;
    o.generateNonSquare = fpGenerateNonSquare;
    o.sqroot = fpSqroot;
    o.inv = fpInv;
    o.pow = fpPow;
    o.frob = fpFrob;
}

// The entries are matched by position. fpAdd and fpSub have the same signature, so swapping them
// would compile and silently change the arithmetic.
const CommonSlots kFpCommonSlots{fpAdd, fpSub, fpNeg, fpSet};
const ProductSlots kFpProductSlots{fpMul, fpSqr, fpConstantMul};

} // namespace qbr::zq
