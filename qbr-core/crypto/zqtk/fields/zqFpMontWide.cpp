// zqFpMontWide.cpp - the Montgomery prime field for primes wider than the
// fixed-width limbs (more than kMaxLimbs 64-bit limbs).  An element keeps
// a R mod p in an integer of p's multiple-precision context, R being the
// radix of the field's Montgomery context; every operation goes through that
// context's integer and Montgomery operations.  The operations of
// zqFpMont.cpp hand such fields over to these, and failures are recorded
// under the same source file and operation names.
//
// Unlike the limbs, the provider's integers are normalised, so the timing
// of these operations depends on the values.
#include <cstddef>
#include <cstring>

#include "qbr-core/crypto/util/secure_buffer.h"
#include "qbr-core/crypto/zqtk/fields/zq_fp.h"

namespace qbr::zq {

namespace {

constexpr const char *kSource = "qbr-core/crypto/zqtk/fields/zqFpMont";

ErrorSite at(const ZQFieldElement *e, const char *function) { return site(e->field->libCtx, kSource, function); }
const ZQZ *primeOf(const ZQFieldElement *e) { return e->field->characteristic; }
ZkMpIntMontCtx *montOf(const ZQFieldElement *e) { return e->field->mont; }

// Runs the steps in order until one fails; the first failing status.
template <typename... Steps> int chain(Steps... steps) {
    int status = 0;
    ((status = status == 0 ? steps() : status), ...);
    return status;
}

} // namespace

int wideCreate(ZQField *field, ZQFieldElement **element) {
    const ErrorSite err = site(field->libCtx, kSource, "ZQCreateFpElement");
    ZkMemoryCtx *memory = field->libCtx->memory;
    const std::uint32_t size = sizeof(ZQFieldElement);
    auto *e = static_cast<ZQFieldElement *>(
        qbr::tableAlloc(memory, size, ZK_MEM_FLAG_OWNED_COPY, "ZQCreateFpElement", __LINE__));
    if (e == nullptr)
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    std::memset(e, 0, size);
    e->field = field;
    const int status = ZQZCreate(field->characteristic->ctx, &e->value);
    if (status != 0) {
        qbr::wipeFree(memory, e);
        return err.pass(status, __LINE__);
    }
    *element = e;
    return 0;
}

int wideDestroy(ZQFieldElement **element) {
    ZQFieldElement *e = *element;
    ZQZDestroy(&e->value);
    qbr::wipeFree(e->field->libCtx->memory, e);
    *element = nullptr;
    return 0;
}

int wideEquals(const ZQFieldElement *a, const ZQFieldElement *b, int *flag) {
    return at(a, "ZQFpElementEquals").pass(ZQZEquals(a->value, b->value, flag), __LINE__);
}

int wideSet(const ZQFieldElement *src, ZQFieldElement *dst) {
    if (src == dst)
        return 0;
    return at(src, "ZQFpElementSet").pass(ZQZQZToZQZ(src->value, dst->value), __LINE__);
}

int wideSetUI(ZkU32 value, ZQFieldElement *a) {
    const int status = chain([&] { return ZQUInt32ToZQZ(value, a->value); },
                             [&] { return ZQZConvertToMont(a->value, primeOf(a), montOf(a), a->value); });
    return at(a, "ZQFpElementSetUI").pass(status, __LINE__);
}

int wideToZQZ(const ZQFieldElement *a, ZQZ *z) {
    return at(a, "ZQFpElementToZQZ").pass(ZQZConvertFromMont(a->value, primeOf(a), montOf(a), z), __LINE__);
}

int wideFromZQZ(const ZQZ *z, ZQFieldElement *a) {
    const ErrorSite err = at(a, "ZQZQZToFpElement");
    int code = 0;
    int cmp = 0;
    int status = chain([&] { return ZQZEvenOddZeroPositiveNegative(z, &code); },
                       [&] { return ZQZCompare(z, primeOf(a), &cmp); });
    if (status != 0)
        return err.pass(status, __LINE__);
    if (code < 0 || cmp > 0)
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__);
    if (cmp == 0)
        return err.pass(ZQZSetZero(a->value), __LINE__);
    return err.pass(ZQZConvertToMont(z, primeOf(a), montOf(a), a->value), __LINE__);
}

int wideIsZero(const ZQFieldElement *a, int *flag) {
    return at(a, "ZQFpElementIsZero").pass(ZQZIsZero(a->value, flag), __LINE__);
}

int wideSetZero(ZQFieldElement *a) { return at(a, "ZQFpElementSetZero").pass(ZQZSetZero(a->value), __LINE__); }

int wideIsOne(const ZQFieldElement *a, int *flag) {
    return at(a, "ZQFpElementIsOne").pass(ZQZEquals(a->value, a->field->one, flag), __LINE__);
}

int wideSetOne(ZQFieldElement *a) {
    return at(a, "ZQFpElementSetOne").pass(ZQZQZToZQZ(a->field->one, a->value), __LINE__);
}

// r = a + b, less p once when the sum is not below p.
int wideAdd(const ZQFieldElement *a, const ZQFieldElement *b, ZQFieldElement *r) {
    int cmp = 0;
    int status = chain([&] { return ZQZAdd(a->value, b->value, r->value); },
                       [&] { return ZQZCompare(r->value, primeOf(a), &cmp); });
    if (status == 0 && cmp >= 0)
        status = ZQZSubtract(r->value, primeOf(a), r->value);
    return at(a, "ZQFpElementAdd").pass(status, __LINE__);
}

// r = a - b, plus p once when the difference is negative.
int wideSub(const ZQFieldElement *a, const ZQFieldElement *b, ZQFieldElement *r) {
    int code = 0;
    int status = chain([&] { return ZQZSubtract(a->value, b->value, r->value); },
                       [&] { return ZQZEvenOddZeroPositiveNegative(r->value, &code); });
    if (status == 0 && code < 0)
        status = ZQZAdd(r->value, primeOf(a), r->value);
    return at(a, "ZQFpElementSub").pass(status, __LINE__);
}

int wideNeg(const ZQFieldElement *a, ZQFieldElement *r) {
    int zero = 0;
    int status = ZQZIsZero(a->value, &zero);
    if (status == 0)
        status = zero != 0 ? ZQZSetZero(r->value) : ZQZSubtract(primeOf(a), a->value, r->value);
    return at(a, "ZQFpElementNeg").pass(status, __LINE__);
}

int wideMul(const ZQFieldElement *a, const ZQFieldElement *b, ZQFieldElement *r) {
    return at(a, "ZQFpElementMul").pass(ZQZMontMultiply(a->value, b->value, primeOf(a), montOf(a), r->value), __LINE__);
}

int wideSqr(const ZQFieldElement *a, ZQFieldElement *r) {
    return at(a, "ZQFpElementSqr").pass(ZQZMontSquare(a->value, primeOf(a), montOf(a), r->value), __LINE__);
}

// r = a c for the non-residue c of the extension F over this field: small
// non-residues 1 to 5 by additions.  In place, 3a and 5a need a temporary:
// F's pool element when the caller holds F's scratch lock, else a fresh one.
int wideConstantMul(ZQField *extension, const ZQFieldElement *a, ZQFieldElement *r, ZkU32 poolFlag) {
    const ErrorSite err = at(a, "ZQFpElementConstantMul");
    const ZkU32 s = extension->smallNonResidue;
    if (s == 0 || s > 5)
        return err.pass(wideMul(a, extension->nonResidue, r), __LINE__);
    int status = 0;
    switch (s) {
    case 1:
        status = wideSet(a, r);
        break;
    case 2:
        status = wideAdd(a, a, r);
        break;
    case 4:
        status = chain([&] { return wideAdd(a, a, r); }, [&] { return wideAdd(r, r, r); });
        break;
    default: { // 3 and 5
        TempElement fresh;
        ZQFieldElement *t = r;
        if (r == a) {
            const ZkU32 slot = extension->degree == 2 ? 6 : 9;
            if (poolFlag != 0 && extension->scratchElements != nullptr && slot < extension->scratchCount) {
                t = extension->scratchElements[slot];
            } else {
                if ((status = fresh.make(a->field)) != 0)
                    return err.pass(status, __LINE__);
                t = fresh;
            }
        }
        status = chain([&] { return wideAdd(a, a, t); }, [&] { return s == 5 ? wideAdd(t, t, t) : 0; },
                       [&] { return wideAdd(t, a, r); });
        break;
    }
    }
    return err.pass(status, __LINE__);
}

int wideInv(const ZQFieldElement *a, ZQFieldElement *r) {
    const ErrorSite err = at(a, "ZQFpElementInv");
    int zero = 0;
    int status = ZQZIsZero(a->value, &zero);
    if (status != 0)
        return err.pass(status, __LINE__);
    if (zero != 0)
        return err.raise(ZK_ERROR_NO_INVERSE, __LINE__);
    return err.pass(ZQZMontInvert(a->value, primeOf(a), montOf(a), r->value), __LINE__);
}

int wideDiv(const ZQFieldElement *a, const ZQFieldElement *b, ZQFieldElement *r) {
    const ErrorSite err = at(a, "ZQFpElementDiv");
    int zero = 0;
    int status = ZQZIsZero(b->value, &zero);
    if (status != 0)
        return err.pass(status, __LINE__);
    if (zero != 0)
        return err.raise(ZK_ERROR_NO_INVERSE, __LINE__);
    TempElement t;
    status = chain([&] { return t.make(r->field); }, [&] { return wideInv(b, t); }, [&] { return wideMul(a, t, r); });
    return err.pass(status, __LINE__);
}

// r = a / 2: an odd value has p added first (as integers), then one shift.
int wideDivByTwo(const ZQFieldElement *a, ZQFieldElement *r) {
    int code = 0;
    int status = ZQZEvenOddZeroPositiveNegative(a->value, &code);
    if (status == 0)
        status = code == 1 ? ZQZAdd(a->value, primeOf(a), r->value) : wideSet(a, r);
    if (status == 0)
        status = ZQZShiftRightBits(r->value, 1);
    return at(a, "ZQFpElementDivByTwo").pass(status, __LINE__);
}

// The Legendre symbol of the Montgomery value; R is an even power of two,
// so it is the symbol of the element itself.
int wideIsSqr(const ZQFieldElement *a, int *flag) {
    int symbol = 0;
    const int status = ZQZLegendreSymbol(a->value, primeOf(a), &symbol);
    if (status == 0)
        *flag = symbol >= 0 ? 1 : 0;
    return at(a, "ZQFpElementIsSqr").pass(status, __LINE__);
}

// The first of 2, 3, 4, ... that is not a square, made once and published
// whole; a thread that loses the race to publish drops its own copy.
int wideGenerateNonSquare(ZQFieldElement *out) {
    const ErrorSite err = at(out, "ZQFpElementGenerateNonSquare");
    ZQField *field = out->field;
    ZQFieldElement *cached = field->nonSquare.load(std::memory_order_acquire);
    if (cached == nullptr) {
        ZQFieldElement *candidate = nullptr;
        TempElement step;
        int status = chain([&] { return step.make(field); }, [&] { return wideSetOne(step); },
                           [&] { return wideCreate(field, &candidate); }, [&] { return wideSetOne(candidate); });
        int square = 1;
        while (status == 0 && square != 0)
            status = chain([&] { return wideAdd(candidate, step, candidate); },
                           [&] { return wideIsSqr(candidate, &square); });
        if (status != 0) {
            if (candidate != nullptr)
                wideDestroy(&candidate);
            return err.pass(status, __LINE__);
        }
        ZQFieldElement *expected = nullptr;
        if (field->nonSquare.compare_exchange_strong(expected, candidate, std::memory_order_acq_rel,
                                                     std::memory_order_acquire)) {
            cached = candidate;
        } else {
            wideDestroy(&candidate);
            cached = expected;
        }
    }
    return err.pass(wideSet(cached, out), __LINE__);
}

// r = a^e: the value converted out of Montgomery form into a temporary (a
// is left as it is), raised by the provider, converted back.
int widePow(const ZQFieldElement *a, const ZQZ *e, ZQFieldElement *r) {
    const ErrorSite err = at(a, "ZQFpElementPow");
    TempZ plain;
    int code = 0;
    int zero = 0;
    int status =
        chain([&] { return plain.make(a->value->ctx); },
              [&] { return ZQZConvertFromMont(a->value, primeOf(a), montOf(a), plain); },
              [&] { return ZQZEvenOddZeroPositiveNegative(e, &code); }, [&] { return ZQZIsZero(plain, &zero); });
    if (status != 0)
        return err.pass(status, __LINE__);
    if (code < 0 && zero != 0)
        return err.raise(ZK_ERROR_NO_INVERSE, __LINE__);
    status = chain([&] { return ZQZModExp(plain, e, primeOf(a), plain); },
                   [&] { return ZQZConvertToMont(plain, primeOf(a), montOf(a), r->value); });
    return err.pass(status, __LINE__);
}

// A square root of a square; ZK_ERROR_INVALID_INPUT for a non-square.  p = 3
// mod 4 takes one power; otherwise Tonelli-Shanks over p - 1 = Q 2^S.
int wideSqroot(const ZQFieldElement *a, ZQFieldElement *r) {
    const ErrorSite err = at(a, "ZQFpElementSqroot");
    ZQField *field = a->field;
    const ZQZ *p = primeOf(a);
    int flag = 0;
    int status = ZQZIsZero(a->value, &flag);
    if (status != 0)
        return err.pass(status, __LINE__);
    if (flag != 0)
        return err.pass(wideSetZero(r), __LINE__);
    if ((status = wideIsSqr(a, &flag)) != 0)
        return err.pass(status, __LINE__);
    if (flag == 0)
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__);
    ZkU32 bit0 = 0;
    ZkU32 bit1 = 0;
    TempZ e;
    if ((status = chain([&] { return ZQZGetBit(p, 0, &bit0); }, [&] { return ZQZGetBit(p, 1, &bit1); },
                        [&] { return e.make(p->ctx); })) != 0)
        return err.pass(status, __LINE__);
    if (bit0 != 0 && bit1 != 0) {
        status = chain([&] { return ZQZAddUI(p, 1, e); }, [&] { return ZQZShiftRightBits(e, 2); },
                       [&] { return widePow(a, e, r); });
        return err.pass(status, __LINE__);
    }
    // The cached non-square, made first when needed.
    if (field->nonSquare.load(std::memory_order_acquire) == nullptr) {
        TempElement made;
        if ((status = chain([&] { return made.make(field); }, [&] { return wideGenerateNonSquare(made); })) != 0)
            return err.pass(status, __LINE__);
    }
    const ZQFieldElement *z = field->nonSquare.load(std::memory_order_acquire);
    // Q = (p - 1) / 2^S odd; e = (Q - 1) / 2.
    TempZ q;
    ZkU32 s = 0;
    if ((status = chain([&] { return q.make(p->ctx); }, [&] { return ZQZSubtractUI(p, 1, q); })) != 0)
        return err.pass(status, __LINE__);
    for (ZkU32 bit = 0; status == 0 && bit == 0;) {
        if ((status = ZQZGetBit(q, s, &bit)) == 0 && bit == 0)
            ++s;
    }
    TempElement c, x, t, root, b;
    status =
        chain([&] { return ZQZShiftRightBits(q, s); }, [&] { return ZQZQZToZQZ(q, e); },
              [&] { return ZQZShiftRightBits(e, 1); }, [&] { return c.make(field); }, [&] { return x.make(field); },
              [&] { return t.make(field); }, [&] { return root.make(field); }, [&] { return b.make(field); },
              [&] { return widePow(z, q, c); }, [&] { return widePow(a, e, x); }, [&] { return wideSqr(x, t); },
              [&] { return wideMul(t, a, t); }, [&] { return wideMul(x, a, root); });
    ZkU32 big = s;
    int one = 0;
    while (status == 0 && (status = wideIsOne(t, &one)) == 0 && one == 0) {
        // The least i with t^(2^i) = 1.
        ZkU32 i = 0;
        status = wideSet(t, b);
        while (status == 0 && (status = wideIsOne(b, &one)) == 0 && one == 0) {
            if (++i >= big)
                return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__);
            status = wideSqr(b, b);
        }
        if (status == 0)
            status = wideSet(c, b);
        for (ZkU32 j = 0; status == 0 && j + i + 1 < big; ++j)
            status = wideSqr(b, b);
        status = chain([&] { return status; }, [&] { return wideSqr(b, c); }, [&] { return wideMul(root, b, root); },
                       [&] { return wideMul(t, c, t); });
        big = i;
    }
    if (status == 0)
        status = wideSet(root, r);
    return err.pass(status, __LINE__);
}

} // namespace qbr::zq
