// zqtk_fp_count.h - counts the prime-field multiplications and squarings of
// a computation on the path it really takes.
//
// Every product of a prime field in limbs passes through the two Montgomery
// kernels of its MontLimbs (the element operations, the flat tower
// products, the multiplications by a non-residue that is not a small
// integer) or through its two double-width kernels (the products of the
// flat towers whose reduction is put off), so an FpCount replaces those four
// pointers, for its scope, by kernels that count and then call the
// originals (the reductions are not counted), and turns off the one-call
// Fp2 kernels, which make the same products without those pointers (the
// composed steps they replace count them): the fields keep their
// operation tables, and the towers keep the flat path that a replaced table
// would turn off.  For tests and benchmarks only; one FpCount at a time, and
// no other thread on the fields meanwhile.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <stdexcept>
#include <vector>

#include "qbr-core/crypto/zqtk/fields/zq_field.h"

namespace zqt {

struct FpCounts {
    std::uint64_t mul = 0; // Montgomery multiplications
    std::uint64_t sqr = 0; // Montgomery squarings
    std::uint64_t total() const { return mul + sqr; }
};

class FpCount {
public:
    // Counts in the prime fields under the fields given (each field's base
    // field, once however many of the fields share it).
    explicit FpCount(std::initializer_list<const ZQField *> fields) {
        if (!state().saved.empty())
            throw std::logic_error("FpCount: one at a time");
        for (const ZQField *f : fields) {
            while (f->subfield != nullptr)
                f = f->subfield;
            if (f->limbs == nullptr)
                throw std::invalid_argument("FpCount: a prime field without limbs");
            bool seen = false;
            for (const Saved &s : state().saved)
                seen = seen || s.m == f->limbs;
            if (seen)
                continue;
            state().saved.push_back({f->limbs, f->limbs->mul, f->limbs->sqr, f->limbs->wide});
            f->limbs->mul = &countMul;
            f->limbs->sqr = &countSqr;
            if (f->limbs->wide.product != nullptr) {
                f->limbs->wide.product = &countProduct;
                f->limbs->wide.square = &countSquareWide;
            }
            // the one-call Fp2 kernels make the same products without
            // the table: off while counting
            f->limbs->wide.quadMul = nullptr;
            f->limbs->wide.quadSqr = nullptr;
        }
        state().counts = {};
    }
    ~FpCount() {
        for (const Saved &s : state().saved) {
            s.m->mul = s.mul;
            s.m->sqr = s.sqr;
            s.m->wide = s.wide;
        }
        state().saved.clear();
    }
    FpCount(const FpCount &) = delete;
    FpCount &operator=(const FpCount &) = delete;

    // The counts since the last take (or the start), and a fresh start.
    FpCounts take() {
        const FpCounts c = state().counts;
        state().counts = {};
        return c;
    }

private:
    struct Saved {
        qbr::zq::MontLimbs *m;
        qbr::zq::MontMulFn mul;
        qbr::zq::MontSqrFn sqr;
        qbr::zq::MontWideKernels wide;
    };
    struct State {
        std::vector<Saved> saved;
        FpCounts counts;
    };
    static State &state() {
        static State s;
        return s;
    }
    static const Saved &of(const qbr::zq::MontLimbs &m) {
        for (const Saved &s : state().saved)
            if (s.m == &m)
                return s;
        throw std::logic_error("FpCount: kernel of an unknown field");
    }
    static void countMul(const qbr::zq::MontLimbs &m, const std::uint64_t *a, const std::uint64_t *b,
                         std::uint64_t *r) {
        ++state().counts.mul;
        of(m).mul(m, a, b, r);
    }
    static void countSqr(const qbr::zq::MontLimbs &m, const std::uint64_t *a, std::uint64_t *r) {
        ++state().counts.sqr;
        of(m).sqr(m, a, r);
    }
    static void countProduct(const qbr::zq::MontLimbs &m, const std::uint64_t *a, const std::uint64_t *b,
                             std::uint64_t *t) {
        ++state().counts.mul;
        of(m).wide.product(m, a, b, t);
    }
    static void countSquareWide(const qbr::zq::MontLimbs &m, const std::uint64_t *a, std::uint64_t *t) {
        ++state().counts.sqr;
        of(m).wide.square(m, a, t);
    }
};

} // namespace zqt
