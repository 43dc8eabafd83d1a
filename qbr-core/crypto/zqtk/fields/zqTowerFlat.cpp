// zqTowerFlat.cpp - products and squares of a tower over a prime field in
// limbs, formed on the coefficients laid out flat in one stack block: the
// operands' prime-field coefficients are copied in tower order, every level
// runs the same formulas as the element operations (Karatsuba for the
// quadratic and cubic products) straight on the limbs, and the result is
// copied out at the end, so the result may be one of the operands.  No
// allocation, lock, context lookup or function table per coefficient
// operation, and no branch on the values: the same sequence of limb
// operations for every operand.
//
// A field takes this path when every level is the library's own quadratic
// or cubic extension over its own prime field in limbs, the levels above
// the first built on the generator of the level below (the towers of the
// pairings); any other field (a context whose operations were replaced, a
// non-residue given as a general element above the first level) keeps the
// element operations.
#include <cstring>
#include <type_traits>
#include <utility>

#include "qbr-core/crypto/zqtk/fields/cubic_product.h"
#include "qbr-core/crypto/zqtk/fields/fp_chains.h"
#include "qbr-core/crypto/zqtk/fields/fp_limbs.h"
#include "qbr-core/crypto/zqtk/fields/fp_wide.h"
#include "qbr-core/crypto/zqtk/fields/quad_product.h"
#include "qbr-core/crypto/zqtk/fields/zq_ext.h"
#include "qbr-core/crypto/zqtk/fields/zq_fp.h"

namespace qbr::zq {

namespace {

// Words of the stack block: the three operands of the top level and the
// temporaries of every level below it (a degree-24 tower over 16 limbs needs
// under 3000).
constexpr std::size_t kArenaWords = 4096;
// The block of the common towers (BN's Fq12 over 4 limbs takes 348 words):
// small enough to stay in the first pages of the stack.
constexpr std::size_t kSmallArenaWords = 1024;

// Zeroes words the compiler may not drop as dead stores.
inline void wipe(u64 *p, std::size_t words) {
    std::memset(p, 0, sizeof(u64) * words);
    __asm__ __volatile__("" : : "r"(p) : "memory");
}

// Runs run(arena) over a stack block of kSmallArenaWords words when the
// operation's words fit it, else of kArenaWords, each in a frame of its
// own, so the common towers keep their block in the first pages of the
// stack.  The operations themselves take the block as a pointer and are
// compiled once per limb count, not once per block size.
template <std::size_t kWords, typename Run>
__attribute__((noinline)) auto onStack(const Run &run) {
    u64 arena[kWords];
    return run(arena);
}

template <typename Run>
auto onArena(std::size_t words, const Run &run) {
    if (words <= kSmallArenaWords)
        return onStack<kSmallArenaWords>(run);
    return onStack<kArenaWords>(run);
}

// True when the table of every level's context is the library's own: the
// prime field's at the bottom, the quadratic or cubic extension's above it
// (depth levels above the prime field, the chain already walked once).
bool tablesPlain(const ZQField *f, unsigned depth) {
    for (unsigned level = depth; level >= 1; --level, f = f->subfield) {
        if (f->degree == 2 ? !isPlainFq2Ops(f->ctx->ops) : !isPlainFq3Ops(f->ctx->ops))
            return false;
    }
    return isPlainFpOps(f->ctx->ops);
}

// The shape of top's tower; false when top does not take the flat path.
// tables false: from the field's records alone, the contexts' tables left
// to the caller to check (tablesPlain).
bool describe(const ZQField *top, FlatShape &s, bool tables = true) {
    const ZQField *chain[kMaxTowerDepth];
    unsigned depth = 0;
    const ZQField *f = top;
    while (f->subfield != nullptr) {
        if (depth == kMaxTowerDepth)
            return false;
        chain[depth++] = f;
        f = f->subfield;
    }
    if (depth == 0 || !isLimbField(f) || (tables && !isPlainFpOps(f->ctx->ops)))
        return false;
    s.m = f->limbs;
    s.n = f->limbs->n;
    s.depth = depth;
    s.deg[0] = 1;
    s.words[0] = s.n;
    for (unsigned level = 1; level <= depth; ++level) {
        const ZQField *g = chain[depth - level];
        if (g->degree == 2) {
            if (tables && !isPlainFq2Ops(g->ctx->ops))
                return false;
        } else if (g->degree == 3) {
            if (tables && !isPlainFq3Ops(g->ctx->ops))
                return false;
        } else {
            return false;
        }
        if (level >= 2 && g->generatorFlag == 0)
            return false;
        s.deg[level] = g->degree;
        s.words[level] = s.words[level - 1] * g->degree;
    }
    const ZQField *first = chain[depth - 1];
    s.small = first->smallNonResidue;
    if (s.small == 0) {
        if (first->nonResidue == nullptr || first->nonResidue->field != f)
            return false;
        s.small = 0;
        s.nr = first->nonResidue->limbs;
    }
    s.exact = false;
    s.exactSqr = false;
    s.exactTower = false;
    if (s.small != 0 && s.m->wide.product != nullptr) {
        s.wk = &s.m->wide;
        s.lazy = depth;
        s.lazySqr = depth >= 3 || s.n > 4 ? depth : 0;
        // h p < R for h = floor((2^64 - 1) / (p's top limb + 1))
        const u64 top = s.m->p[s.n - 1];
        const u64 h = top == ~u64{0} ? 1 : ~u64{0} / (top + 1);
        s.exact = s.deg[1] == 2 && h >= 4 && h >= u64{s.small} + 1;
        s.exactSqr = s.exact && h >= 2 * (u64{s.small} + 1);
        // exactTower: a level's operands grow at most by max(3, k + 1)
        // below it (a0 + a1 + a2 of a cubic square, a0 + c a1 of a
        // quadratic one, c times the generator below), so every sum stays
        // below h p when their product over the levels is at most h; the
        // results stay below p R when D k is.
        const u64 k = s.small;
        const u64 grow = k + 1 > 3 ? k + 1 : 3;
        u64 operands = 1;
        bool fits = s.m->runs.plainAdd != nullptr;
        for (unsigned level = 1; fits && level <= depth; ++level) {
            fits = operands <= h / grow;
            operands *= grow;
        }
        const u64 D = s.words[depth] / s.n;
        s.exactTower = fits && D <= h / k;
    }
    return true;
}

// Limbs a product (or square) at a level needs below its own operands.
std::size_t productWords(const FlatShape &s, unsigned level) {
    std::size_t total = 0;
    for (unsigned l = level; l >= 1; --l)
        total += (s.deg[l] == 2 ? 5 : 8) * s.words[l - 1];
    // the double-width result of the highest lazy level and the
    // temporaries of the double-width products below it
    const unsigned lazy = s.lazy < level ? s.lazy : level;
    if (lazy >= 1) {
        total += 2 * s.words[lazy];
        for (unsigned l = lazy; l >= 1; --l)
            total += 12 * s.words[l - 1];
    }
    return total;
}

// The copies of the operands in and out of the block, one walk for both:
// E is const ZQFieldElement to copy the element's coefficients into flat
// (gather), ZQFieldElement to copy flat into them (scatter).  One level per
// template argument: the levels of the common towers (up to 4) unfold into
// straight code, the copy of each prime-field coefficient steps by the
// constant limb count; deeper towers recurse at run time.
template <std::uint32_t N, unsigned L, typename E, typename F>
QBR_ZQ_INLINE void walkAt(E *e, const FlatShape &s, F *flat) {
    if constexpr (L == 0) {
        if constexpr (std::is_const_v<E>)
            copyLimbs<N>(flat, e->limbs, N != 0 ? N : s.n);
        else
            copyLimbs<N>(e->limbs, flat, N != 0 ? N : s.n);
    } else {
        ZQFieldElement *const *c = e->coefficients;
        const std::size_t w = s.words[L - 1];
        walkAt<N, L - 1, E>(c[0], s, flat);
        walkAt<N, L - 1, E>(c[1], s, flat + w);
        if (s.deg[L] == 3)
            walkAt<N, L - 1, E>(c[2], s, flat + 2 * w);
    }
}

template <std::uint32_t N, typename E, typename F>
void walkDeep(E *e, const FlatShape &s, unsigned level, F *flat);

// The levels of the common towers inline in the caller; deeper ones through
// walkDeep.
template <std::uint32_t N, typename E, typename F>
QBR_ZQ_INLINE void walk(E *e, const FlatShape &s, unsigned level, F *flat) {
    switch (level) {
    case 0:
        walkAt<N, 0, E>(e, s, flat);
        return;
    case 1:
        walkAt<N, 1, E>(e, s, flat);
        return;
    case 2:
        walkAt<N, 2, E>(e, s, flat);
        return;
    case 3:
        walkAt<N, 3, E>(e, s, flat);
        return;
    default:
        walkDeep<N, E>(e, s, level, flat);
        return;
    }
}

template <std::uint32_t N, typename E, typename F>
void walkDeep(E *e, const FlatShape &s, unsigned level, F *flat) {
    for (unsigned i = 0; i < s.deg[level]; ++i)
        walk<N, E>(e->coefficients[i], s, level - 1, flat + i * s.words[level - 1]);
}

template <std::uint32_t N>
QBR_ZQ_INLINE void gather(const ZQFieldElement *e, const FlatShape &s, unsigned level, u64 *out) {
    walk<N, const ZQFieldElement>(e, s, level, out);
}

template <std::uint32_t N>
QBR_ZQ_INLINE void scatter(const u64 *in, const FlatShape &s, unsigned level, ZQFieldElement *e) {
    walk<N, ZQFieldElement>(e, s, level, in);
}

// The arithmetic of one tower on flat coefficients; N the limb count when
// it is 4 or 6, else 0 (read from the shape).
template <std::uint32_t N>
class Flat {
public:
    Flat(const FlatShape &s, u64 *arena)
        : s_(s), p_(s.m->p), n_(s.n), runs_(s.m->runs.add != nullptr ? s.m->runs : montRunKernelsFor(s.n)),
          arena_(arena), quad_(quadTop()),
          quadSqr_(quad_ && s.lazySqr == 0 && s.small == 2), exact_(N == 0 && s.exactTower),
          oneCallMul_(N == 4 && quad_ && s.small == 2 && !s.exact ? s.wk->quadMul : nullptr),
          oneCallSqr_(N == 4 && quadSqr_ ? s.wk->quadSqr : nullptr) {}
    ~Flat() { wipe(arena_, high_); }
    Flat(const Flat &) = delete;
    Flat &operator=(const Flat &) = delete;

    u64 *take(std::size_t words) {
        u64 *p = arena_ + used_;
        used_ += words;
        if (used_ > high_)
            high_ = used_;
        return p;
    }
    void give(std::size_t words) { used_ -= words; }

    // The coefficient operations of the common widths run inline, stepping
    // by the constant limb count: out of line, the call and the loop set-up
    // cost about what a 4-limb addition itself does.  Other widths take the
    // field's run kernels (MontLimbs::runs), unrolled at its limb count, one
    // call for the whole run (a loop over a run-time limb count in every
    // coefficient took 43 % of KSS-18's pairing).
    QBR_ZQ_INLINE void add(unsigned level, const u64 *a, const u64 *b, u64 *r) const {
        if constexpr (N != 0) {
            for (std::size_t i = 0; i < s_.words[level]; i += N)
                modAddT<N>(p_, N, a + i, b + i, r + i);
        } else {
            addAny(level, a, b, r);
        }
    }
    QBR_ZQ_INLINE void sub(unsigned level, const u64 *a, const u64 *b, u64 *r) const {
        if constexpr (N != 0) {
            for (std::size_t i = 0; i < s_.words[level]; i += N)
                modSubT<N>(p_, N, a + i, b + i, r + i);
        } else {
            subAny(level, a, b, r);
        }
    }
    void addAny(unsigned level, const u64 *a, const u64 *b, u64 *r) const {
        runs_.add(p_, s_.words[level], a, b, r);
    }
    void subAny(unsigned level, const u64 *a, const u64 *b, u64 *r) const {
        runs_.sub(p_, s_.words[level], a, b, r);
    }
    // One prime-field coefficient: r = a + b.
    QBR_ZQ_INLINE void add0(const u64 *a, const u64 *b, u64 *r) const {
        if constexpr (N != 0)
            modAddT<N>(p_, N, a, b, r);
        else
            runs_.add(p_, n_, a, b, r);
    }
    void copy(unsigned level, const u64 *a, u64 *r) const { copyLimbs<N>(r, a, s_.words[level]); }

    // r = x times level 1's non-residue (r is not x).
    QBR_ZQ_INLINE void mulNR0(const u64 *x, u64 *r) const {
        switch (s_.small) {
        case 0:
            s_.m->mul(*s_.m, x, s_.nr, r);
            break;
        case 1:
            copyLimbs<N>(r, x, n_);
            break;
        case 2:
            add0(x, x, r);
            break;
        case 3:
            add0(x, x, r);
            add0(r, x, r);
            break;
        case 4:
            add0(x, x, r);
            add0(r, r, r);
            break;
        case 5:
            add0(x, x, r);
            add0(r, r, r);
            add0(r, x, r);
            break;
        default:
            if constexpr (N != 0) {
                modMulSmallT<N>(p_, n_, x, s_.small, r);
            } else {
                // modMulSmallT's doublings and additions, on the run kernel
                const ZkU32 k = s_.small;
                copyLimbs<N>(r, x, n_);
                for (int bit = 30 - __builtin_clz(k); bit >= 0; --bit) {
                    add0(r, r, r);
                    if ((k >> bit) & 1u)
                        add0(r, x, r);
                }
            }
            break;
        }
    }

    // r = x times the non-residue of level + 1 (r is not x): the two lowest
    // levels inline at the constant widths, the rest out of line.
    QBR_ZQ_INLINE void mulNR(unsigned level, const u64 *x, u64 *r) const {
        if (N == 0 || level >= 2) {
            mulNRHigh(level, x, r);
            return;
        }
        if (level == 0) {
            mulNR0(x, r);
            return;
        }
        // times the generator of this level
        const std::size_t w = s_.words[0];
        const unsigned d = s_.deg[1];
        mulNR0(x + (d - 1) * w, r);
        copyLimbs<N>(r + w, x, w * (d - 1));
    }
    void mulNRHigh(unsigned level, const u64 *x, u64 *r) const {
        if (level == 0) {
            mulNR0(x, r);
            return;
        }
        const std::size_t w = s_.words[level - 1];
        const unsigned d = s_.deg[level];
        mulNR(level - 1, x + (d - 1) * w, r);
        copyLimbs<N>(r + w, x, w * (d - 1));
    }

    // mul, sqr, mulW and sqrW of the level below a product: the prime
    // field's kernel called straight at level 0, without a recursion step
    // per prime-field product.
    QBR_ZQ_INLINE void mulAt(unsigned level, const u64 *a, const u64 *b, u64 *c) {
        if (level == 0)
            s_.m->mul(*s_.m, a, b, c);
        else
            mul(level, a, b, c);
    }
    QBR_ZQ_INLINE void sqrAt(unsigned level, const u64 *a, u64 *c) {
        if (level == 0)
            s_.m->sqr(*s_.m, a, c);
        else
            sqr(level, a, c);
    }
    QBR_ZQ_INLINE void mulWAt(unsigned level, const u64 *a, const u64 *b, u64 *c) {
        if (level == 0)
            s_.wk->product(*s_.m, a, b, c);
        else
            mulW(level, a, b, c);
    }
    QBR_ZQ_INLINE void sqrWAt(unsigned level, const u64 *a, u64 *c) {
        if (level == 0)
            s_.wk->square(*s_.m, a, c);
        else
            sqrW(level, a, c);
    }

    // c = a b; c may be a or b.
    void mul(unsigned level, const u64 *a, const u64 *b, u64 *c) {
        if (level == 0) {
            s_.m->mul(*s_.m, a, b, c);
            return;
        }
        if (level <= s_.lazy) {
            mulLazy(level, a, b, c);
            return;
        }
        const unsigned k = level - 1;
        const std::size_t w = s_.words[k];
        if (s_.deg[level] == 2) {
            u64 *t = take(5 * w);
            u64 *t0 = t, *t1 = t + w, *t2 = t + 2 * w, *t3 = t + 3 * w, *t4 = t + 4 * w;
            mulAt(k, a, b, t0);
            mulAt(k, a + w, b + w, t2);
            add(k, a, a + w, t3);
            add(k, b, b + w, t4);
            mulAt(k, t3, t4, t1);
            sub(k, t1, t0, t1);
            sub(k, t1, t2, t1);
            mulNR(k, t2, c);
            add(k, t0, c, c);
            copy(k, t1, c + w);
            give(5 * w);
            return;
        }
        u64 *t = take(8 * w);
        u64 *t0 = t, *t1 = t + w, *t2 = t + 2 * w, *t3 = t + 3 * w, *t4 = t + 4 * w, *t5 = t + 5 * w,
            *t6 = t + 6 * w, *t7 = t + 7 * w;
        const u64 *a0 = a, *a1 = a + w, *a2 = a + 2 * w;
        const u64 *b0 = b, *b1 = b + w, *b2 = b + 2 * w;
        mulAt(k, a0, b0, t0);
        mulAt(k, a1, b1, t1);
        mulAt(k, a2, b2, t2);
        add(k, a0, a1, t3);
        add(k, b0, b1, t4);
        mulAt(k, t3, t4, t5);
        sub(k, t5, t0, t5);
        sub(k, t5, t1, t5);
        add(k, a0, a2, t3);
        add(k, b0, b2, t4);
        mulAt(k, t3, t4, t6);
        sub(k, t6, t0, t6);
        sub(k, t6, t2, t6);
        add(k, t6, t1, t6);
        add(k, a1, a2, t3);
        add(k, b1, b2, t4);
        mulAt(k, t3, t4, t7);
        sub(k, t7, t1, t7);
        sub(k, t7, t2, t7);
        mulNR(k, t7, c);
        add(k, t0, c, c);
        mulNR(k, t2, c + w);
        add(k, t5, c + w, c + w);
        copy(k, t6, c + 2 * w);
        give(8 * w);
    }

    // c = a^2; c may be a.
    void sqr(unsigned level, const u64 *a, u64 *c) {
        if (level == 0) {
            s_.m->sqr(*s_.m, a, c);
            return;
        }
        if (level <= s_.lazySqr) {
            sqrLazy(level, a, c);
            return;
        }
        const unsigned k = level - 1;
        const std::size_t w = s_.words[k];
        if (s_.deg[level] == 2) {
            u64 *t = take(4 * w);
            u64 *t0 = t, *t1 = t + w, *t2 = t + 2 * w, *t3 = t + 3 * w;
            mulAt(k, a, a + w, t0);
            add(k, a, a + w, t2);
            mulNR(k, a + w, t1);
            add(k, a, t1, t3);
            mulAt(k, t2, t3, t1);
            sub(k, t1, t0, t2);
            mulNR(k, t0, t1);
            sub(k, t2, t1, c);
            add(k, t0, t0, c + w);
            give(4 * w);
            return;
        }
        u64 *t = take(5 * w);
        u64 *t0 = t, *t1 = t + w, *t2 = t + 2 * w, *t3 = t + 3 * w, *t4 = t + 4 * w;
        const u64 *a0 = a, *a1 = a + w, *a2 = a + 2 * w;
        sqrAt(k, a0, t0);
        mulAt(k, a1, a2, t1);
        add(k, t1, t1, t1);
        sqrAt(k, a2, t2);
        mulAt(k, a0, a1, t3);
        add(k, t3, t3, t3);
        add(k, a0, a1, t4);
        add(k, t4, a2, t4);
        sqrAt(k, t4, c + 2 * w);
        sub(k, c + 2 * w, t0, c + 2 * w);
        sub(k, c + 2 * w, t1, c + 2 * w);
        sub(k, c + 2 * w, t2, c + 2 * w);
        sub(k, c + 2 * w, t3, c + 2 * w);
        mulNR(k, t1, c);
        add(k, c, t0, c);
        mulNR(k, t2, c + w);
        add(k, c + w, t3, c + w);
        give(5 * w);
    }

    // Double-width elements of a level: each prime-field coefficient in 2n
    // limbs, below p R (fp_wide.h); the operations keep them there.
    QBR_ZQ_INLINE void addW(unsigned level, const u64 *a, const u64 *b, u64 *r) const {
        if constexpr (N != 0) {
            for (std::size_t i = 0; i < 2 * s_.words[level]; i += 2 * N)
                wideAddT<N>(p_, N, a + i, b + i, r + i);
        } else {
            addAnyW(level, a, b, r);
        }
    }
    QBR_ZQ_INLINE void subW(unsigned level, const u64 *a, const u64 *b, u64 *r) const {
        if constexpr (N != 0) {
            for (std::size_t i = 0; i < 2 * s_.words[level]; i += 2 * N)
                wideSubT<N>(p_, N, a + i, b + i, r + i);
        } else {
            subAnyW(level, a, b, r);
        }
    }
    void addAnyW(unsigned level, const u64 *a, const u64 *b, u64 *r) const {
        (exact_ ? runs_.plainAddWide : runs_.addWide)(p_, 2 * s_.words[level], a, b, r);
    }
    void subAnyW(unsigned level, const u64 *a, const u64 *b, u64 *r) const {
        (exact_ ? runs_.plainSubWide : runs_.subWide)(p_, 2 * s_.words[level], a, b, r);
    }
    // One double-width coefficient: r = a + b.
    QBR_ZQ_INLINE void addW0(const u64 *a, const u64 *b, u64 *r) const {
        if constexpr (N != 0)
            wideAddT<N>(p_, N, a, b, r);
        else
            (exact_ ? runs_.plainAddWide : runs_.addWide)(p_, 2 * n_, a, b, r);
    }
    // r = a + b for the operands of a double-width product: reduced, or
    // plain on exact integers (exactTower).
    QBR_ZQ_INLINE void addOperands(unsigned level, const u64 *a, const u64 *b, u64 *r) const {
        if constexpr (N == 0) {
            if (exact_) {
                runs_.plainAdd(p_, s_.words[level], a, b, r);
                return;
            }
        }
        add(level, a, b, r);
    }
    // r = x times the non-residue of level + 1 for such an operand (r is
    // not x): the small non-residue as a plain multiple on exact integers.
    QBR_ZQ_INLINE void mulNROperand(unsigned level, const u64 *x, u64 *r) const {
        if constexpr (N == 0) {
            if (exact_) {
                mulNRExact(level, x, r, 1);
                return;
            }
        }
        mulNR(level, x, r);
    }
    // mulNR and mulNRW on exact integers, width 1 or 2 (double width).
    void mulNRExact(unsigned level, const u64 *x, u64 *r, std::size_t width) const {
        if (level == 0) {
            runs_.plainMulSmall(width * n_, x, s_.small, r);
            return;
        }
        const std::size_t w = width * s_.words[level - 1];
        const unsigned d = s_.deg[level];
        mulNRExact(level - 1, x + (d - 1) * w, r, width);
        copyLimbs<N>(r + w, x, w * (d - 1));
    }
    void copyW(unsigned level, const u64 *a, u64 *r) const { copyLimbs<N>(r, a, 2 * s_.words[level]); }

    // r = x times the non-residue of level + 1, double width (r is not x);
    // the small non-residue by doublings and additions.
    QBR_ZQ_INLINE void mulNRW(unsigned level, const u64 *x, u64 *r) const {
        if (level == 0 && s_.small == 2) {
            addW0(x, x, r);
            return;
        }
        if constexpr (N == 4) {
            // times the generator of a cubic second level over a quadratic
            // first one with the non-residue 2 (BN's Fq6 under Fq12):
            // (x0, x1, x2) V = (x2 U, x0, x1), x2 U = (2 x21, x20)
            if (level == 2 && cubicQuad(2)) {
                constexpr std::size_t W = 4 * N; // an element of level 1
                addW0(x + 2 * W + 2 * N, x + 2 * W + 2 * N, r);
                copyLimbs<N>(r + 2 * N, x + 2 * W, 2 * N);
                copyLimbs<N>(r + W, x, 2 * W);
                return;
            }
        }
        mulNRWAny(level, x, r);
    }
    void mulNRWAny(unsigned level, const u64 *x, u64 *r) const {
        if constexpr (N == 0) {
            if (exact_) {
                mulNRExact(level, x, r, 2);
                return;
            }
        }
        if (level == 0) {
            const ZkU32 k = s_.small;
            copyLimbs<N>(r, x, 2 * n_);
            for (int bit = 30 - __builtin_clz(k); bit >= 0; --bit) {
                addW0(r, r, r);
                if ((k >> bit) & 1u)
                    addW0(r, x, r);
            }
            return;
        }
        const std::size_t w = 2 * s_.words[level - 1];
        const unsigned d = s_.deg[level];
        mulNRW(level - 1, x + (d - 1) * w, r);
        copyLimbs<N>(r + w, x, w * (d - 1));
    }

    // c (double width) = the product a b before its reduction: the same
    // Karatsuba formulas as mul, the sub-products double width, only the
    // sums of the operands formed (reduced) on single width.  On an exact
    // tower (exact_) the sums stay unreduced and every double-width value
    // is the exact integer modulo 2^(128 n): the representatives below differ,
    // the values reduced at the end do not.  c is neither a nor b.
    void mulW(unsigned level, const u64 *a, const u64 *b, u64 *c) {
        if (level == 0) {
            s_.wk->product(*s_.m, a, b, c);
            return;
        }
        const unsigned k = level - 1;
        const std::size_t w = s_.words[k];
        const std::size_t W = 2 * w;
        if (k == 0 && s_.exact) {
            mulWExact(a, b, c);
            return;
        }
        if constexpr (N == 0) {
            // a cubic first level of an exact tower in one call
            if (k == 0 && exact_ && s_.deg[level] == 3 && runs_.plainCubicProduct != nullptr) {
                u64 *t = take(5 * W + 2 * w);
                runs_.plainCubicProduct(*s_.m, a, b, s_.small, c, t);
                give(5 * W + 2 * w);
                return;
            }
        }
        if constexpr (N != 0) {
            if (k == 0 && s_.deg[level] == 2) {
                u64 *t = take(4 * N);
                mulWQuad(a, b, c, c + 2 * N, t, t + 2 * N);
                give(4 * N);
                return;
            }
            if constexpr (N == 4) {
                if (cubicQuad(level)) {
                    mulWCubicQuad(a, b, c);
                    return;
                }
            }
        }
        if (s_.deg[level] == 2) {
            u64 *t = take(2 * W + 2 * w);
            u64 *T = t, *U = t + W, *sa = t + 2 * W, *sb = t + 2 * W + w;
            mulWAt(k, a, b, c);
            mulWAt(k, a + w, b + w, T);
            // U = a0 b0 + a1 b1 beside the third product, so that one
            // operation follows it (each operation gives the one
            // representative below p R, the result is the same)
            addW(k, c, T, U);
            addOperands(k, a, a + w, sa);
            addOperands(k, b, b + w, sb);
            mulWAt(k, sa, sb, c + W);
            subW(k, c + W, U, c + W);
            mulNRW(k, T, U);
            addW(k, c, U, c);
            give(2 * W + 2 * w);
            return;
        }
        u64 *t = take(5 * W + 2 * w);
        cubicProductW(
            w, W, [&](const u64 *x, const u64 *y, u64 *r) { mulWAt(k, x, y, r); },
            [&](const u64 *x, const u64 *y, u64 *r) { addOperands(k, x, y, r); },
            [&](const u64 *x, const u64 *y, u64 *r) { addW(k, x, y, r); },
            [&](const u64 *x, const u64 *y, u64 *r) { subW(k, x, y, r); },
            [&](const u64 *x, u64 *r) { mulNRW(k, x, r); }, a, b, c, t);
        give(5 * W + 2 * w);
    }

    // True when level is cubic over a quadratic first level with the
    // non-residue 2 whose products are reduced modulo p R (BN's Fq6 at 4
    // limbs): mulWCubicQuad's case.
    QBR_ZQ_INLINE bool cubicQuad(unsigned level) const {
        return N == 4 && level == 2 && s_.deg[2] == 3 && s_.deg[1] == 2 && s_.small == 2 && !s_.exact;
    }

    // mulW of cubicQuad's level as straight code: the formulas and the order
    // of operations of mulW's cubic branch, the first level's products
    // mulWQuad's, its additions and its product by the generator at a
    // constant stride, without a call, a loop over the level's words or a
    // block of its own per product.  c is neither a nor b.
    __attribute__((noinline)) void mulWCubicQuad(const u64 *a, const u64 *b, u64 *c) {
        if constexpr (N == 4) {
            constexpr std::size_t w = 2 * N; // an element of level 1
            constexpr std::size_t W = 2 * w; // and double width
            u64 *t = take(5 * W + 2 * w + 4 * N);
            u64 *q = t + 5 * W + 2 * w;
            const auto prod = [&](const u64 *x, const u64 *y, u64 *r) { mulWQuad(x, y, r, r + 2 * N, q, q + 2 * N); };
            const auto add1 = [&](const u64 *x, const u64 *y, u64 *r) {
                modAddT<N>(p_, N, x, y, r);
                modAddT<N>(p_, N, x + N, y + N, r + N);
            };
            const auto addW1 = [&](const u64 *x, const u64 *y, u64 *r) {
                wideAddT<N>(p_, N, x, y, r);
                wideAddT<N>(p_, N, x + 2 * N, y + 2 * N, r + 2 * N);
            };
            const auto subW1 = [&](const u64 *x, const u64 *y, u64 *r) {
                wideSubT<N>(p_, N, x, y, r);
                wideSubT<N>(p_, N, x + 2 * N, y + 2 * N, r + 2 * N);
            };
            // r = x U (r is not x): (2 x1, x0)
            const auto nrW1 = [&](const u64 *x, u64 *r) {
                wideAddT<N>(p_, N, x + 2 * N, x + 2 * N, r);
                copyLimbs<N>(r + 2 * N, x, 2 * N);
            };
            cubicProductW(w, W, prod, add1, addW1, subW1, nrW1, a, b, c, t);
            give(5 * W + 2 * w + 4 * N);
        }
    }

    // c (double width) = a^2 before its reduction, the formulas of sqr.
    void sqrW(unsigned level, const u64 *a, u64 *c) {
        if (level == 0) {
            s_.wk->square(*s_.m, a, c);
            return;
        }
        const unsigned k = level - 1;
        const std::size_t w = s_.words[k];
        const std::size_t W = 2 * w;
        if (k == 0 && s_.exactSqr) {
            sqrWExact(a, c);
            return;
        }
        if (s_.deg[level] == 2) {
            // c0 = (a0 + a1)(a0 + nr a1) - a0 a1 - nr a0 a1, c1 = 2 a0 a1
            u64 *t = take(2 * W + 3 * w);
            u64 *T = t, *U = t + W, *sa = t + 2 * W, *sb = t + 2 * W + w, *na = t + 2 * W + 2 * w;
            // U = a0 a1 + nr a0 a1 formed before the second product, so that
            // one operation follows it (the same result to the bit, as in
            // mulW)
            mulWAt(k, a, a + w, T);
            mulNRW(k, T, U);
            addW(k, U, T, U);
            addOperands(k, a, a + w, sa);
            mulNROperand(k, a + w, na);
            addOperands(k, a, na, sb);
            mulWAt(k, sa, sb, c);
            subW(k, c, U, c);
            addW(k, T, T, c + W);
            give(2 * W + 3 * w);
            return;
        }
        u64 *t = take(5 * W + w);
        u64 *S0 = t, *T1 = t + W, *T2 = t + 2 * W, *T3 = t + 3 * W, *V = t + 4 * W, *sa = t + 5 * W;
        const u64 *a0 = a, *a1 = a + w, *a2 = a + 2 * w;
        u64 *c0 = c, *c1 = c + W, *c2 = c + 2 * W;
        sqrWAt(k, a0, S0);
        mulWAt(k, a1, a2, T1);
        addW(k, T1, T1, T1);
        sqrWAt(k, a2, T2);
        mulWAt(k, a0, a1, T3);
        addW(k, T3, T3, T3);
        // c2 = (a0 + a1 + a2)^2 less the sum of the others, formed before
        // the square
        addW(k, S0, T1, V);
        addW(k, V, T2, V);
        addW(k, V, T3, V);
        addOperands(k, a0, a1, sa);
        addOperands(k, sa, a2, sa);
        sqrWAt(k, sa, c2);
        subW(k, c2, V, c2);
        mulNRW(k, T1, V);
        addW(k, V, S0, c0);
        mulNRW(k, T2, V);
        addW(k, V, T3, c1);
        give(5 * W + w);
    }

    // The double-width product of two elements of a quadratic first level
    // at a constant limb count: Karatsuba on the prime field's double-width
    // products, the additions and the product by the non-residue at a
    // constant stride, without the calls and the loops over the level's
    // words of the general levels.  c0 and c1 (2 N words each) = x y
    // before its reduction; T (2 N words) and s (2 N words) scratch.  None
    // of c0, c1, T, s is x or y.
    QBR_ZQ_INLINE void mulWQuad(const u64 *x, const u64 *y, u64 *c0, u64 *c1, u64 *T, u64 *s) {
        static_assert(N != 0, "the constant-width form only");
        const MontLimbs &m = *s_.m;
        const MontWideKernels &k = *s_.wk;
        u64 *sx = s, *sy = s + N;
        if (s_.small == 2) {
            quadProductW<N>(
                p_, [&](const u64 *a, const u64 *b, u64 *r) { k.product(m, a, b, r); }, x, y, c0, c1, T, sx, sy);
            return;
        }
        k.product(m, x, y, c0);
        k.product(m, x + N, y + N, T);
        modAddT<N>(p_, N, x, x + N, sx);
        modAddT<N>(p_, N, y, y + N, sy);
        k.product(m, sx, sy, c1);
        wideSubT<N>(p_, N, c1, c0, c1);
        wideSubT<N>(p_, N, c1, T, c1);
        mulNRW(0, T, s); // the sums are spent
        wideAddT<N>(p_, N, c0, s, c0);
    }

    // The first level's product and square on exact integers (FlatShape::
    // exact); c (double width) is neither a nor b.
    QBR_ZQ_INLINE void mulWExact(const u64 *a, const u64 *b, u64 *c) {
        const std::size_t w = N != 0 ? N : n_;
        u64 *t = take(4 * w);
        u64 *T = t, *sa = t + 2 * w, *sb = t + 3 * w;
        const u64 *a0 = a, *a1 = a + w, *b0 = b, *b1 = b + w;
        u64 *c0 = c, *c1 = c + 2 * w;
        s_.wk->product(*s_.m, a0, b0, c0);
        s_.wk->product(*s_.m, a1, b1, T);
        plainAddT<N>(n_, a0, a1, sa);
        plainAddT<N>(n_, b0, b1, sb);
        // c1 = (a0 + a1)(b0 + b1) - a0 b0 - a1 b1 = a0 b1 + a1 b0 < 2 p^2
        s_.wk->product(*s_.m, sa, sb, c1);
        plainSubT<2 * N>(2 * n_, c1, c0, c1);
        plainSubT<2 * N>(2 * n_, c1, T, c1);
        // c0 = a0 b0 + k a1 b1 < (k + 1) p^2
        addSmallMultiple<true>(T, c0);
        give(4 * w);
    }
    QBR_ZQ_INLINE void sqrWExact(const u64 *a, u64 *c) {
        const std::size_t w = N != 0 ? N : n_;
        u64 *t = take(5 * w);
        u64 *T = t, *sa = t + 2 * w, *sb = t + 3 * w, *na = t + 4 * w;
        const u64 *a0 = a, *a1 = a + w;
        u64 *c0 = c, *c1 = c + 2 * w;
        s_.wk->product(*s_.m, a0, a1, T);
        // c0 = (a0 + a1)(a0 + k a1) - (k + 1) a0 a1 = a0^2 + k a1^2, k a1
        // the integer (below k p), so that the difference is exact
        smallMultiple<N>(n_, a1, s_.small, na);
        plainAddT<N>(n_, a0, a1, sa);
        plainAddT<N>(n_, a0, na, sb);
        s_.wk->product(*s_.m, sa, sb, c0);
        plainSubT<2 * N>(2 * n_, c0, T, c0);
        addSmallMultiple<false>(T, c0);
        // c1 = 2 a0 a1
        plainAddT<2 * N>(2 * n_, T, T, c1);
        give(5 * w);
    }
    // c += k x (kAdd) or c -= k x on double width, k level 1's small
    // non-residue, by doubling and adding (k below 2^32), the bounds of
    // exact shown by the caller.  x is kept.
    template <bool kAdd>
    void addSmallMultiple(const u64 *x, u64 *c) const {
        const std::uint32_t len = 2 * (N != 0 ? N : n_);
        auto step = [&](const u64 *y) {
            if constexpr (kAdd)
                plainAddT<2 * N>(len, c, y, c);
            else
                plainSubT<2 * N>(len, c, y, c);
        };
        const ZkU32 k = s_.small;
        if (k <= 3) {
            for (ZkU32 i = 0; i < k; ++i)
                step(x);
            return;
        }
        u64 y[2 * kMaxLimbs];
        smallMultiple<2 * N>(len, x, k, y);
        step(y);
        wipe(y, len);
    }
    // y = k x on len words (L the count when known at compile time, else
    // 0), the caller having bounded k x below 2^(64 len); y is not x.
    template <std::uint32_t L>
    void smallMultiple(std::uint32_t len, const u64 *x, ZkU32 k, u64 *y) const {
        copyLimbs<L>(y, x, len);
        for (int bit = 30 - __builtin_clz(k); bit >= 0; --bit) {
            plainAddT<L>(len, y, y, y);
            if ((k >> bit) & 1u)
                plainAddT<L>(len, y, x, y);
        }
    }

    // The product and square of a quadratic extension of the prime field
    // taken as the top level (the coordinates of G2 on BN curves), inline at
    // a constant limb count: the same values as mul and sqr, without the
    // out-of-line steps of the general levels between the point formulas
    // and the prime field's kernels.
    bool quadTop() const { return N != 0 && s_.depth == 1 && s_.deg[1] == 2 && s_.lazy >= 1 && s_.small != 0; }
    QBR_ZQ_INLINE void mulTop(unsigned level, const u64 *a, const u64 *b, u64 *c) {
        if (quad_)
            mulQuad(a, b, c);
        else
            mul(level, a, b, c);
    }
    QBR_ZQ_INLINE void sqrTop(unsigned level, const u64 *a, u64 *c) {
        if (quadSqr_)
            sqrQuad(a, c);
        else
            sqr(level, a, c);
    }
    // mulTop and sqrTop out of line, for the operations that take them at
    // several places (one copy of the inlined product per width).
    __attribute__((noinline)) void mulTopOut(unsigned level, const u64 *a, const u64 *b, u64 *c) {
        mulTop(level, a, b, c);
    }
    __attribute__((noinline)) void sqrTopOut(unsigned level, const u64 *a, u64 *c) { sqrTop(level, a, c); }
    // c = a b (quadTop); c may be a or b: both are read before c is
    // written.
    QBR_ZQ_INLINE void mulQuad(const u64 *a, const u64 *b, u64 *c) {
        if constexpr (N != 0) {
            constexpr std::size_t W = 2 * N;
            u64 *t = take(4 * W);
            if (oneCallMul_ != nullptr) {
                oneCallMul_(*s_.m, a, b, c, t);
            } else {
                if (s_.exact)
                    mulWExact(a, b, t);
                else
                    mulWQuad(a, b, t, t + W, t + 2 * W, t + 3 * W);
                s_.wk->reduce(*s_.m, t, c);
                s_.wk->reduce(*s_.m, t + W, c + N);
            }
            give(4 * W);
        }
    }
    // c = a^2 for the non-residue 2 (quadTop, squares reduced at once):
    // quadSquare's formulas.  c may be a.
    QBR_ZQ_INLINE void sqrQuad(const u64 *a, u64 *c) {
        if constexpr (N != 0) {
            const MontLimbs &m = *s_.m;
            u64 *t = take(3 * N);
            if (oneCallSqr_ != nullptr)
                oneCallSqr_(m, a, c, t);
            else
                quadSquare<N>(p_, [&](const u64 *x, const u64 *y, u64 *r) { m.mul(m, x, y, r); }, a, c, t);
            give(3 * N);
        }
    }

    // mul and sqr of a lazy level (kept out of line, so that the paths of
    // the levels reduced at every product stay as lean as before).
    __attribute__((noinline)) void mulLazy(unsigned level, const u64 *a, const u64 *b, u64 *c) {
        u64 *t = take(2 * s_.words[level]);
        mulW(level, a, b, t);
        reduce(level, t, c);
        give(2 * s_.words[level]);
    }
    __attribute__((noinline)) void sqrLazy(unsigned level, const u64 *a, u64 *c) {
        u64 *t = take(2 * s_.words[level]);
        sqrW(level, a, t);
        reduce(level, t, c);
        give(2 * s_.words[level]);
    }

    // c = the reduction of each double-width coefficient of t; c may not
    // overlap t.
    void reduce(unsigned level, const u64 *t, u64 *c) const {
        for (std::size_t i = 0; i < s_.words[level]; i += n_)
            s_.wk->reduce(*s_.m, t + 2 * i, c + i);
    }

    // The unitary squaring of the degree-6 layout at the top level (F
    // quadratic over K cubic over B); the same formulas as the element
    // operations' (zqFieldPow.cpp), each 3 s - 2 n formed as s + 2 (s - n),
    // products by c as B times K's non-residue.  out1 is formed first, then
    // out0's three coefficients; mid runs after the first of them and may
    // stop the squaring.  Out of line: one copy per width for the single
    // squaring and the power, not one inlined in each.
    template <typename Mid>
    __attribute__((noinline)) int unitarySqr(const u64 *a, u64 *out, Mid &&mid) {
        if constexpr (N != 0) {
            if (s_.depth == 3 && s_.deg[1] == 2 && s_.lazy >= 1 && s_.small != 0)
                return unitarySqrQuad(a, out, mid);
        }
        const unsigned bl = s_.depth - 2; // B's level
        const auto addB = [&](const u64 *x, const u64 *y, u64 *r) { add(bl, x, y, r); };
        const auto subB = [&](const u64 *x, const u64 *y, u64 *r) { sub(bl, x, y, r); };
        const auto nrB = [&](const u64 *x, u64 *r) { mulNR(bl, x, r); };
        const auto twice3 = [&](const u64 *x, const u64 *z, u64 *y, u64 *t) {
            addB(x, x, t);
            addB(t, x, t);
            addB(t, z, t);
            addB(t, t, y);
        };
        const auto ops = composedOps([&](const u64 *x, const u64 *y, u64 *r) { mulAt(bl, x, y, r); }, addB, nrB,
                                     twice3, [&](const u64 *sv, const u64 *m, const u64 *n, u64 *y, u64 *k, u64 *t) {
                                         nrB(m, k);
                                         subB(sv, m, t);
                                         subB(t, k, t);
                                         subB(t, n, y);
                                         addB(y, y, y);
                                         addB(y, t, y);
                                     });
        const std::size_t w = s_.words[bl];
        u64 *t = take(6 * w);
        const int status = unitaryFormula(a, out, w, t, ops, mid);
        give(6 * w);
        return status;
    }

    // unitarySqr when B is the quadratic extension of the prime field with
    // a small non-residue and lazy products (BN's Fq12): B's operations on
    // its two coefficients at a constant stride, its products mulWQuad's,
    // reduced, without the calls and the loops over the level's words of
    // the general levels.  Each coefficient's sequence of additions runs in
    // registers where the width allows (fp_chains.h); with the non-residue
    // 2 (BN's towers) the products by it join those sequences too.
    template <typename Mid>
    int unitarySqrQuad(const u64 *a, u64 *out, Mid &&mid) {
        constexpr std::size_t w = 2 * N; // an element of B
        u64 *t = take(6 * w + 8 * N);
        u64 *wide = t + 6 * w;
        const MontLimbs &m = *s_.m;
        const MontWideKernels &k = *s_.wk;
        // the double-width product, reduced; r may be x or y
        const auto mul = [&](const u64 *x, const u64 *y, u64 *r) {
            mulWQuad(x, y, wide, wide + 4 * N, wide + 2 * N, wide + 6 * N);
            k.reduce(m, wide, r);
            k.reduce(m, wide + 4 * N, r + N);
        };
        const auto add = [&](const u64 *x, const u64 *y, u64 *r) {
            modAddT<N>(p_, N, x, y, r);
            modAddT<N>(p_, N, x + N, y + N, r + N);
        };
        // times B's generator, K's non-residue (r is not x)
        const auto nr = [&](const u64 *x, u64 *r) {
            mulNR0(x + N, r);
            copyLimbs<N>(r + N, x, N);
        };
        const auto twice3 = [&](const u64 *x, const u64 *z, u64 *y, u64 *t) {
            modTwiceThricePlusT<N>(p_, N, x, z, y, t);
            modTwiceThricePlusT<N>(p_, N, x + N, z + N, y + N, t + N);
        };
        int status = 0;
        if (s_.small == 2) {
            // c x = (2 x1, x0)
            const BOpsOf ops{mul,
                             [&](const u64 *g, const u64 *h, u64 *s0, u64 *s1) {
                                 modDoublePlusT<N>(p_, N, h + N, g, s0, s1);
                                 modAddT<N>(p_, N, g + N, h, s0 + N);
                                 add(g, h, s1);
                             },
                             twice3,
                             [&](const u64 *x, const u64 *z, u64 *y, u64 *, u64 *t) {
                                 modTwiceSixPlusT<N>(p_, N, x + N, z, y, t);
                                 modTwiceThricePlusT<N>(p_, N, x, z + N, y + N, t);
                             },
                             [&](const u64 *sv, const u64 *m, const u64 *n, u64 *y, u64 *, u64 *t) {
                                 modLessOneTwiceT<N>(p_, N, sv, m, m + N, t, t + N);
                                 modThriceLessTwiceT<N>(p_, N, t, n, y, t + N);
                                 modLessTwoT<N>(p_, N, sv + N, m + N, m, t, t + N);
                                 modThriceLessTwiceT<N>(p_, N, t, n + N, y + N, t + N);
                             }};
            status = unitaryFormula(a, out, w, t, ops, mid);
        } else {
            const auto ops =
                composedOps(mul, add, nr, twice3, [&](const u64 *sv, const u64 *m, const u64 *n, u64 *y, u64 *kk, u64 *t) {
                    nr(m, kk);
                    for (std::size_t i = 0; i < w; i += N) {
                        modLessTwoT<N>(p_, N, sv + i, m + i, kk + i, t, t + N);
                        modThriceLessTwiceT<N>(p_, N, t, n + i, y + i, t + N);
                    }
                });
            status = unitaryFormula(a, out, w, t, ops, mid);
        }
        give(6 * w + 8 * N);
        return status;
    }

    // c = a (X + Y w) at the top level of the degree-6 layout (F quadratic
    // over K cubic over B), X = (x, 0, 0) and Y = (y, z, 0) in K: the
    // product by a placed Miller line, formed without the products by its
    // zero coefficients (13 products in B where a general product takes
    // 18).  c may be a.
    void mulByLine(const u64 *a, const u64 *x, const u64 *y, const u64 *z, u64 *c) {
        const unsigned kl = s_.depth - 1; // K's level
        const unsigned bl = s_.depth - 2; // B's level
        const std::size_t w = s_.words[bl];
        const std::size_t W = s_.words[kl];
        const u64 *a0 = a, *a1 = a + W;
        u64 *t = take(4 * W + 2 * w);
        u64 *t0 = t, *t1 = t + W, *t2 = t + 2 * W, *sum = t + 3 * W, *u = t + 4 * W, *v = t + 4 * W + w;
        // t0 = a0 X, a product by x alone
        for (unsigned i = 0; i < 3; ++i)
            mulAt(bl, a0 + i * w, x, t0 + i * w);
        // t2 = a1 Y
        mulByTwo(a1, y, z, t2);
        // t1 = (a0 + a1)(X + Y) - t0 - t2, X + Y = (x + y, z, 0)
        add(kl, a0, a1, sum);
        add(bl, x, y, u);
        copy(bl, z, v);
        mulByTwo(sum, u, v, t1);
        sub(kl, t1, t0, t1);
        sub(kl, t1, t2, t1);
        // c = t0 + t2 w^2 + t1 w
        mulNR(kl, t2, sum);
        add(kl, t0, sum, c);
        copy(kl, t1, c + W);
        give(4 * W + 2 * w);
    }

private:
    // The unitary squaring's operations in B (c is K's non-residue), as its
    // formulas call them, inlined through the lambdas' types:
    //   mul(x, y, r)             r = x y
    //   sums(g, h, s0, s1)       s0 = g + c h, s1 = g + h
    //   twice3(x, z, y, t)       y = 2 (3 x + z)
    //   twice3Nr(x, z, y, u, t)  y = 2 (3 c x + z)
    //   tail(s, m, n, y, k, t)   y = 3 (s - m - c m) - 2 n
    // u, k and t elements of scratch, none of the others.
    template <typename Mul, typename Sums, typename Twice3, typename Twice3Nr, typename Tail>
    struct BOpsOf {
        Mul mul;
        Sums sums;
        Twice3 twice3;
        Twice3Nr twice3Nr;
        Tail tail;
    };
    template <typename Mul, typename Sums, typename Twice3, typename Twice3Nr, typename Tail>
    BOpsOf(Mul, Sums, Twice3, Twice3Nr, Tail) -> BOpsOf<Mul, Sums, Twice3, Twice3Nr, Tail>;

    // The operations with sums and twice3Nr formed from B's addition and
    // product by c.
    template <typename Mul, typename Add, typename Nr, typename Twice3, typename Tail>
    static auto composedOps(Mul mul, Add add, Nr nr, Twice3 twice3, Tail tail) {
        return BOpsOf{mul,
                      [=](const u64 *g, const u64 *h, u64 *s0, u64 *s1) {
                          nr(h, s0);
                          add(g, s0, s0);
                          add(g, h, s1);
                      },
                      twice3,
                      [=](const u64 *x, const u64 *z, u64 *y, u64 *u, u64 *t) {
                          nr(x, u);
                          twice3(u, z, y, t);
                      },
                      tail};
    }

    // The unitary squaring's formulas over B's operations o; w the words of
    // an element of B, t six of them of scratch.
    template <typename Ops, typename Mid>
    QBR_ZQ_INLINE int unitaryFormula(const u64 *a, u64 *out, std::size_t w, u64 *t, const Ops &o, Mid &&mid) {
        const u64 *g0 = a, *g1 = a + w, *g2 = a + 2 * w;
        const u64 *h0 = a + 3 * w, *h1 = a + 4 * w, *h2 = a + 5 * w;
        u64 *out0 = out, *out1 = out + 3 * w;
        u64 *t0 = t, *t1 = t + w, *t2 = t + 2 * w, *s0 = t + 3 * w, *s1 = t + 4 * w, *s2 = t + 5 * w;
        // y = 3 s - 2 n, s = (g + c h)(g + h) - m - c m
        auto half0 = [&](const u64 *g, const u64 *h, const u64 *m, const u64 *n, u64 *y) {
            o.sums(g, h, s0, s1);
            o.mul(s0, s1, s0);
            o.tail(s0, m, n, y, s1, s2);
        };
        o.mul(g1, h2, t0);
        o.mul(g0, h1, t1);
        o.mul(g2, h0, t2);
        o.twice3Nr(t0, h0, out1, s1, s2);
        o.twice3(t1, h1, out1 + w, s2);
        o.twice3(t2, h2, out1 + 2 * w, s2);
        half0(g0, h1, t1, g0, out0);
        const int status = mid();
        if (status == 0) {
            half0(h0, g2, t2, g1, out0 + w);
            half0(g1, h2, t0, g2, out0 + 2 * w);
        }
        return status;
    }

    // r = a (u + v V) in K = B[V] / (V^3 - xi): five products in B.  r is
    // not a.
    void mulByTwo(const u64 *a, const u64 *u, const u64 *v, u64 *r) {
        const unsigned bl = s_.depth - 2;
        const std::size_t w = s_.words[bl];
        const u64 *a0 = a, *a1 = a + w, *a2 = a + 2 * w;
        u64 *t = take(4 * w);
        u64 *p0 = t, *p1 = t + w, *s0 = t + 2 * w, *s1 = t + 3 * w;
        mulAt(bl, a0, u, p0);
        mulAt(bl, a1, v, p1);
        // r0 = a0 u + xi a2 v
        mulAt(bl, a2, v, s0);
        mulNR(bl, s0, r);
        add(bl, r, p0, r);
        // r1 = (a0 + a1)(u + v) - a0 u - a1 v
        add(bl, a0, a1, s0);
        add(bl, u, v, s1);
        mulAt(bl, s0, s1, r + w);
        sub(bl, r + w, p0, r + w);
        sub(bl, r + w, p1, r + w);
        // r2 = a2 u + a1 v
        mulAt(bl, a2, u, r + 2 * w);
        add(bl, r + 2 * w, p1, r + 2 * w);
        give(4 * w);
    }

    const FlatShape &s_;
    const u64 *p_;
    std::uint32_t n_;
    MontRunKernels runs_; // the field's, copied: no load through s_ per call
    u64 *arena_;
    std::size_t used_ = 0;
    std::size_t high_ = 0;
    bool quad_;    // quadTop
    bool quadSqr_; // and sqrQuad's square
    bool exact_;   // FlatShape::exactTower, on the generic widths only
    // the field's one-call Fp2 product and square, when mulQuad and sqrQuad
    // take them (else null)
    MontQuadMulFn oneCallMul_;
    MontQuadSqrFn oneCallSqr_;
};

template <std::uint32_t N>
__attribute__((noinline)) void runMul(const FlatShape &s, u64 *arena, const ZQFieldElement *a, const ZQFieldElement *b,
                                        ZQFieldElement *c, bool square) {
    Flat<N> flat(s, arena);
    const unsigned top = s.depth;
    const std::size_t w = s.words[top];
    u64 *fa = flat.take(w);
    u64 *fb = square ? nullptr : flat.take(w);
    u64 *fc = flat.take(w);
    gather<N>(a, s, top, fa);
    if (square) {
        flat.sqrTop(top, fa, fc);
    } else {
        gather<N>(b, s, top, fb);
        flat.mulTop(top, fa, fb, fc);
    }
    scatter<N>(fc, s, top, c);
}

// The caller's step between the halves of a unitary squaring (none when fn
// is null); one type for every caller, so the squaring is compiled once per
// width.
struct MidStep {
    int (*fn)(void *);
    void *ctx;
    int operator()() const { return fn != nullptr ? fn(ctx) : 0; }
};

template <std::uint32_t N>
__attribute__((noinline)) int runUnitarySqr(const FlatShape &s, u64 *arena, const ZQFieldElement *a, ZQFieldElement *r,
                                             int (*mid)(void *), void *midCtx) {
    Flat<N> flat(s, arena);
    const unsigned top = s.depth;
    const std::size_t w = s.words[top];
    u64 *fa = flat.take(w);
    u64 *fr = flat.take(w);
    gather<N>(a, s, top, fa);
    const bool inPlace = a == r;
    MidStep step{mid, midCtx};
    const int status = flat.unitarySqr(fa, fr, step);
    if (status == 0) {
        scatter<N>(fr, s, top, r);
    } else if (!inPlace) {
        // stopped midway: what the element operations had written by then,
        // a^2's coefficient of w and the first coefficient of its constant
        // term
        scatter<N>(fr + w / 2, s, top - 1, r->coefficients[1]);
        scatter<N>(fr, s, top - 2, r->coefficients[0]->coefficients[0]);
    }
    return status;
}

// r = a^e for unitary a from e's signed digits (most significant last),
// the steps of the element operations' NAF power on one block: per digit
// a step, the unitary squaring (with its step between halves), and for a
// nonzero digit a step and the product by the digit's table entry (the
// conjugate for a negative digit).  r is written only at the end; a
// nonzero step ends the power with that status, r untouched.
template <std::uint32_t N>
__attribute__((noinline)) int runPowNaf(const FlatShape &s, u64 *arena, const FlatPowIo &io) {
    Flat<N> flat(s, arena);
    const unsigned top = s.depth;
    const std::size_t w = s.words[top];
    const std::size_t half = w / 2;
    u64 *acc = flat.take(w);
    u64 *out = flat.take(w);
    u64 *conj = flat.take(w);
    u64 *zero = flat.take(half);
    u64 *base = flat.take(w * (io.tableSize + 1));
    std::memset(acc, 0, w * sizeof(u64));
    std::memcpy(acc, s.m->one, s.n * sizeof(u64));
    std::memset(zero, 0, half * sizeof(u64));
    gather<N>(io.a, s, top, base);
    for (std::uint32_t j = 0; j < io.tableSize; ++j)
        gather<N>(io.table[j], s, top, base + (j + 1) * w);
    MidStep step{io.step, io.stepCtx};
    // c = conjugate of x: its coefficient of the top generator negated
    const auto conjugate = [&](const u64 *x, u64 *c) {
        flat.copy(top - 1, x, c);
        flat.sub(top - 1, zero, x + half, c + half);
    };
    for (std::uint32_t i = io.count; i-- > 0;) {
        int status = step();
        if (status == 0)
            status = flat.unitarySqr(acc, out, step);
        if (status != 0)
            return status;
        std::swap(acc, out);
        const int u = io.digits[i];
        if (u == 0)
            continue;
        if ((status = step()) != 0)
            return status;
        const int m = u < 0 ? -u : u;
        const u64 *x = base + (m == 1 ? 0 : (static_cast<std::size_t>(m - 3) / 2 + 1) * w);
        if (u < 0) {
            conjugate(x, conj);
            x = conj;
        }
        flat.mulTop(top, acc, x, acc);
    }
    if (io.negate) {
        conjugate(acc, out);
        std::swap(acc, out);
    }
    scatter<N>(acc, s, top, io.r);
    return 0;
}

template <std::uint32_t N>
int powNafWidth(const FlatShape &s, std::size_t words, const FlatPowIo &io) {
    return onArena(words, [&](u64 *arena) { return runPowNaf<N>(s, arena, io); });
}

// r = L g, L the line (l0, l1, l2) placed at (x, y) as the Miller loops
// place it (L = l2 y + l0 x w + l1 v w, every other coefficient zero) and g
// = f^2 (square) or f: the placement's prime-field products, the general
// square and the general product of the element operations, on one block.
template <std::uint32_t N>
__attribute__((noinline)) void runLineProduct(const FlatShape &s, u64 *arena, const FlatLineIo &io) {
    Flat<N> flat(s, arena);
    const unsigned top = s.depth;
    const unsigned bl = top - 2;
    const std::size_t w = s.words[top];
    const std::size_t half = w / 2;
    const std::size_t wb = s.words[bl];
    u64 *ff = flat.take(w);
    u64 *fl = flat.take(w);
    u64 *fr = flat.take(w);
    u64 *l02 = flat.take(2 * wb);
    gather<N>(io.f, s, top, ff);
    gather<N>(io.l0, s, bl, l02);
    gather<N>(io.l2, s, bl, l02 + wb);
    std::memset(fl, 0, w * sizeof(u64));
    gather<N>(io.l1, s, bl, fl + half + wb);
    const MontLimbs &m = *s.m;
    for (std::size_t i = 0; i < wb; i += N)
        m.mul(m, l02 + i, io.x->limbs, fl + half + i);
    for (std::size_t i = 0; i < wb; i += N)
        m.mul(m, l02 + wb + i, io.y->limbs, fl + i);
    if (io.square) {
        flat.sqrTopOut(top, ff, fr);
        flat.mulTopOut(top, fl, fr, fr);
    } else {
        flat.mulTopOut(top, fl, ff, fr);
    }
    scatter<N>(fr, s, top, io.r);
}

template <std::uint32_t N>
__attribute__((noinline)) void runMulByLine(const FlatShape &s, u64 *arena, const ZQFieldElement *a,
                                              const ZQFieldElement *x, const ZQFieldElement *y,
                                              const ZQFieldElement *z, ZQFieldElement *c) {
    Flat<N> flat(s, arena);
    const unsigned top = s.depth;
    const unsigned bl = top - 2;
    const std::size_t w = s.words[top];
    const std::size_t wb = s.words[bl];
    u64 *fa = flat.take(w);
    u64 *fl = flat.take(3 * wb);
    u64 *fc = flat.take(w);
    gather<N>(a, s, top, fa);
    gather<N>(x, s, bl, fl);
    gather<N>(y, s, bl, fl + wb);
    gather<N>(z, s, bl, fl + 2 * wb);
    flat.mulByLine(fa, fl, fl + wb, fl + 2 * wb, fc);
    scatter<N>(fc, s, top, c);
}

template <std::uint32_t N>
void mulByLineWidth(const FlatShape &s, std::size_t words, const ZQFieldElement *a, const ZQFieldElement *x,
                    const ZQFieldElement *y, const ZQFieldElement *z, ZQFieldElement *c) {
    onArena(words, [&](u64 *arena) { runMulByLine<N>(s, arena, a, x, y, z, c); });
}

// 0: the field does not take the flat path; else the words its block needs.
std::size_t flatWords(const ZQField *field, FlatShape &s, std::size_t operands, bool tables = true) {
    if (!describe(field, s, tables))
        return 0;
    std::size_t words = operands * s.words[s.depth] + productWords(s, s.depth);
    while (words > kArenaWords && s.lazy > 0) {
        --s.lazy;
        if (s.lazySqr > s.lazy)
            s.lazySqr = s.lazy;
        words = operands * s.words[s.depth] + productWords(s, s.depth);
    }
    return words <= kArenaWords ? words : 0;
}

// The shape and words of a product (operands 3) or square (2) of F, words
// 0 when F does not take the flat path: the plan made at F's creation
// (ZQField::flat) and the tables checked now, the same answer describe
// gives; a field without a plan works its shape out on every call.
std::size_t shapeFor(const ZQField *F, std::size_t operands, FlatShape &local, const FlatShape **s) {
    const FlatPlan &plan = F->flat;
    if (!plan.made) {
        *s = &local;
        return flatWords(F, local, operands);
    }
    *s = operands == 3 ? &plan.mul : &plan.sqr;
    const std::size_t words = operands == 3 ? plan.mulWords : plan.sqrWords;
    return words != 0 && tablesPlain(F, (*s)->depth) ? words : 0;
}

template <std::uint32_t N>
void mulWidth(const FlatShape &s, std::size_t words, const ZQFieldElement *a, const ZQFieldElement *b, ZQFieldElement *c,
              bool square) {
    onArena(words, [&](u64 *arena) { runMul<N>(s, arena, a, b, c, square); });
}

void mulAny(const FlatShape &s, std::size_t words, const ZQFieldElement *a, const ZQFieldElement *b, ZQFieldElement *c,
            bool square) {
    switch (s.n) {
    case 4:
        mulWidth<4>(s, words, a, b, c, square);
        break;
    case 6:
        mulWidth<6>(s, words, a, b, c, square);
        break;
    default:
        mulWidth<0>(s, words, a, b, c, square);
        break;
    }
}

template <std::uint32_t N>
int unitaryWidth(const FlatShape &s, std::size_t words, const ZQFieldElement *a, ZQFieldElement *r, int (*mid)(void *),
                 void *midCtx) {
    return onArena(words, [&](u64 *arena) { return runUnitarySqr<N>(s, arena, a, r, mid, midCtx); });
}

// The power of W (the top generator) each flat coefficient stands for,
// built level by level: an element of level l is sum_i e_i X_l^i with
// X_l = W^(D / (words[l] / n)), e_i of the level below at stride
// words[l - 1] / n.
void flatPowers(const FlatShape &s, unsigned D, unsigned *power) {
    power[0] = 0;
    unsigned count = 1;
    for (unsigned level = 1; level <= s.depth; ++level) {
        const unsigned deg = s.deg[level];
        const unsigned step = D / (count * deg);
        for (unsigned i = deg - 1; i >= 1; --i)
            for (unsigned f = 0; f < count; ++f)
                power[i * count + f] = i * step + power[f];
        count *= deg;
    }
}

// The Frobenius constants of power j: X^(p^j) = g W^r (r = p^j mod D), so
// W^(k p^j) = g^k b^floor(k r / D) W^(k r mod D); g_k is placed at the
// flat index of W^k.  False (status 0) when X^(p^j) is not of that form,
// the field then keeping the element operations.
bool makeFlatFrobenius(ZQField *F, const FlatShape &s, unsigned j, unsigned r, unsigned D, const unsigned *where,
                       const ZQFieldElement **made, int *status) {
    const std::uint32_t n = s.n;
    Temps spare;
    const ZQFieldElement *xp = nullptr;
    *status = frobeniusPower(F, static_cast<int>(j), F->degree == 2 ? fq2FrobOnX : fq3FrobOnX, spare, &xp);
    if (*status != 0)
        return true;
    u64 x[kFrobeniusPowers * kMaxLimbs];
    u64 g[kFrobeniusPowers * kMaxLimbs];
    gather<0>(xp, s, s.depth, x);
    u64 others = 0;
    for (unsigned f = 0; f < D; ++f)
        if (f != where[r])
            others |= ~zeroMask(x + f * n, n);
    if (others != 0)
        return false;
    const u64 *g1 = x + where[r] * n;
    copyLimbs<0>(g + where[0] * n, s.m->one, n);
    for (unsigned k = 1; k < D; ++k) {
        u64 *cur = g + where[k] * n;
        s.m->mul(*s.m, g + where[k - 1] * n, g1, cur);
        if ((k * r) / D != ((k - 1) * r) / D) {
            if (s.small != 0)
                modMulSmall(*s.m, cur, s.small, cur);
            else
                s.m->mul(*s.m, cur, s.nr, cur);
        }
    }
    OwnedElement element;
    if ((*status = element.make(F)) != 0)
        return true;
    scatter<0>(g, s, s.depth, element);
    *made = publishOnce(F->flatFrobenius[j], element);
    return true;
}

} // namespace

bool flatFrob(const ZQFieldElement *a, int i, ZQFieldElement *c, int *status) {
    ZQField *F = c->field;
    FlatShape s;
    if (a->field != F || F->totalDegree > kFrobeniusPowers || !describe(F, s))
        return false;
    const unsigned D = F->totalDegree;
    const std::uint32_t n = s.n;
    const unsigned j = static_cast<unsigned>(((i % static_cast<int>(D)) + static_cast<int>(D)) % static_cast<int>(D));
    if (j == 0) {
        *status = ops(F).set(a, c);
        return true;
    }
    unsigned power[kFrobeniusPowers];
    unsigned where[kFrobeniusPowers];
    flatPowers(s, D, power);
    for (unsigned f = 0; f < D; ++f)
        where[power[f]] = f;
    // r = p^j mod D
    unsigned pm = 0;
    for (std::uint32_t l = n; l-- > 0;)
        pm = static_cast<unsigned>(((static_cast<u128>(pm) << 64) | s.m->p[l]) % D);
    unsigned r = 1;
    for (unsigned e = 0; e < j; ++e)
        r = (r * pm) % D;
    const ZQFieldElement *constants = F->flatFrobenius[j].load(std::memory_order_acquire);
    if (constants == nullptr) {
        if (!makeFlatFrobenius(F, s, j, r, D, where, &constants, status))
            return false;
        if (*status != 0)
            return true;
    }
    u64 in[kFrobeniusPowers * kMaxLimbs];
    u64 g[kFrobeniusPowers * kMaxLimbs];
    u64 out[kFrobeniusPowers * kMaxLimbs];
    gather<0>(a, s, s.depth, in);
    gather<0>(constants, s, s.depth, g);
    for (unsigned f = 0; f < D; ++f)
        s.m->mul(*s.m, in + f * n, g + f * n, out + where[(power[f] * r) % D] * n);
    scatter<0>(out, s, s.depth, c);
    wipe(in, D * n);
    wipe(out, D * n);
    *status = 0;
    return true;
}

namespace {

// ---- Jacobian curve formulas on flat coordinates ---------------------------
//
// The doubling and addition of zqECC's Jacobian operations for a curve with
// a = 0, step for step the same formulas, on the coordinates gathered once
// into one stack block: a point operation of G2 costs its tower products and
// one copy in and out, not a table call, a scratch lock and a copy per
// coefficient operation.  Field values are exact, so every coordinate and
// line coefficient equals the element operations' one.

// Pointers into the block: the inputs, the outputs and six temporaries.
template <std::uint32_t N>
struct PointBlock {
    Flat<N> &f;
    unsigned top;
    std::size_t w;
    u64 *x1, *y1, *z1, *x2, *y2, *z2, *x3, *y3, *z3, *l0, *l1, *l2, *zero;
    u64 *t[6];
};

// Slots of a block: its 13 coordinates and line coefficients (x1 ... zero)
// and its 6 temporaries, each of the top level's words.
constexpr std::size_t kPointBlockSlots = 13 + 6;

// A block on flat's arena: every slot taken, zero cleared (inlined: the same
// code as when each operation laid its block out itself).
template <std::uint32_t N>
QBR_ZQ_INLINE PointBlock<N> takePointBlock(Flat<N> &flat, const FlatShape &s) {
    const unsigned top = s.depth;
    const std::size_t w = s.words[top];
    PointBlock<N> b{flat, top, w, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                    nullptr, nullptr, nullptr, nullptr, {}};
    u64 **slots[] = {&b.x1, &b.y1, &b.z1, &b.x2, &b.y2, &b.z2, &b.x3, &b.y3, &b.z3, &b.l0, &b.l1, &b.l2, &b.zero};
    for (u64 **slot : slots)
        *slot = flat.take(w);
    for (u64 *&tk : b.t)
        tk = flat.take(w);
    std::memset(b.zero, 0, w * sizeof(u64));
    return b;
}

bool allZero(const u64 *a, std::size_t words) {
    u64 acc = 0;
    for (std::size_t i = 0; i < words; ++i)
        acc |= a[i];
    return acc == 0;
}

// True when a (of the top level) is the field's 1: R mod p, then zeros.
bool isFlatOne(const FlatShape &s, const u64 *a) {
    return std::memcmp(a, s.m->one, s.n * sizeof(u64)) == 0 && allZero(a + s.n, s.words[s.depth] - s.n);
}

// (x3, y3, z3) = 2 (x1, y1, z1), and the tangent's coefficients when l0 is
// set (jacobianDouble and doubleWithLine of zqECC).
template <std::uint32_t N>
void flatDouble(const PointBlock<N> &b, bool line) {
    Flat<N> &f = b.f;
    const unsigned L = b.top;
    u64 *const *t = b.t;
    // t2 = 2 y1^2: then 4 x1 y1^2 = 2 (x1 t2) and 8 y1^4 = 2 t2^2, two
    // doublings fewer than from y1^2 (three with the tangent), the same
    // values
    f.sqrTop(L, b.y1, t[2]);
    f.add(L, t[2], t[2], t[2]);
    if (line)
        f.sqrTop(L, b.z1, t[4]);
    f.mulTop(L, b.x1, t[2], t[0]);
    f.add(L, t[0], t[0], t[0]);
    f.sqrTop(L, b.x1, t[3]);
    f.add(L, t[3], t[3], t[1]);
    f.add(L, t[1], t[3], t[1]);
    if (line) {
        f.mulTop(L, t[4], t[1], b.l0);
        f.sub(L, b.zero, b.l0, b.l0);
        f.mulTop(L, t[1], b.x1, b.l1);
        f.sub(L, b.l1, t[2], b.l1);
    }
    f.sqrTop(L, t[1], b.x3);
    f.sub(L, b.x3, t[0], b.x3);
    f.sub(L, b.x3, t[0], b.x3);
    f.mulTop(L, b.y1, b.z1, b.z3);
    f.add(L, b.z3, b.z3, b.z3);
    if (line)
        f.mulTop(L, b.z3, t[4], b.l2);
    f.sub(L, t[0], b.x3, t[3]);
    f.mulTop(L, t[1], t[3], b.y3);
    f.sqrTop(L, t[2], t[3]);
    f.add(L, t[3], t[3], t[3]);
    f.sub(L, b.y3, t[3], b.y3);
}

// (x3, y3, z3) = (x1, y1, z1) +- (x2, y2, z2) for two finite points, and the
// chord's coefficients when line is set (jacobianAddSub and addWithLine of
// zqECC).  false, nothing written, when H = 0 (equal or opposite points):
// the caller's element operations take that case; t[5] then holds R.  A
// multiplication by a z2 of 1 is left out (its product is the other factor).
template <std::uint32_t N>
bool flatAdd(const PointBlock<N> &b, bool subtract, bool line, const FlatShape &s) {
    Flat<N> &f = b.f;
    const unsigned L = b.top;
    const std::size_t w = b.w;
    u64 *const *t = b.t;
    const bool z2One = isFlatOne(s, b.z2);
    // t0 = U1 = X1 z2^2, t2 = S1 = Y1 z2^3
    if (!z2One) {
        f.sqrTop(L, b.z2, t[2]);
        f.mulTop(L, b.x1, t[2], t[0]);
        f.mulTop(L, b.z2, t[2], t[4]);
        f.mulTop(L, b.y1, t[4], t[2]);
    } else {
        f.copy(L, b.x1, t[0]);
        f.copy(L, b.y1, t[2]);
    }
    f.sqrTop(L, b.z1, t[3]);
    f.mulTop(L, b.x2, t[3], t[1]);
    f.mulTop(L, b.z1, t[3], t[5]);
    f.mulTop(L, b.y2, t[5], t[3]);
    if (subtract)
        f.sub(L, b.zero, t[3], t[3]);
    f.sub(L, t[1], t[0], t[4]);
    f.sub(L, t[3], t[2], t[5]);
    if (allZero(t[4], w))
        return false;
    if (line) {
        f.sub(L, b.zero, t[5], b.l0);
        f.mulTop(L, t[5], b.x2, b.l1);
    }
    f.sqrTop(L, t[4], t[1]);
    f.mulTop(L, t[0], t[1], t[3]);
    f.mulTop(L, t[1], t[4], t[0]);
    f.sqrTop(L, t[5], b.x3);
    f.sub(L, b.x3, t[3], b.x3);
    f.sub(L, b.x3, t[3], b.x3);
    f.sub(L, b.x3, t[0], b.x3);
    f.sub(L, t[3], b.x3, t[1]);
    f.mulTop(L, t[5], t[1], b.y3);
    f.mulTop(L, t[2], t[0], t[1]);
    f.sub(L, b.y3, t[1], b.y3);
    if (z2One) {
        f.mulTop(L, b.z1, t[4], b.z3);
    } else {
        f.mulTop(L, b.z1, t[4], t[1]);
        f.mulTop(L, b.z2, t[1], b.z3);
    }
    if (line) {
        f.copy(L, b.z3, b.l2);
        f.mulTop(L, b.y2, b.z3, t[1]);
        f.sub(L, b.l1, t[1], b.l1);
    }
    return true;
}

template <std::uint32_t N>
__attribute__((noinline)) FlatPointResult runPoint(const FlatShape &s, u64 *arena, const FlatPointIo &io, bool add,
                                                    bool subtract) {
    Flat<N> flat(s, arena);
    const unsigned top = s.depth;
    const bool line = io.l0 != nullptr;
    const PointBlock<N> b = takePointBlock(flat, s);
    gather<N>(io.x1, s, top, b.x1);
    gather<N>(io.y1, s, top, b.y1);
    gather<N>(io.z1, s, top, b.z1);
    if (add) {
        gather<N>(io.x2, s, top, b.x2);
        gather<N>(io.y2, s, top, b.y2);
        gather<N>(io.z2, s, top, b.z2);
        if (!flatAdd<N>(b, subtract, line, s))
            return FlatPointResult::kDegenerate;
    } else {
        flatDouble<N>(b, line);
    }
    scatter<N>(b.x3, s, top, io.x3);
    scatter<N>(b.y3, s, top, io.y3);
    scatter<N>(b.z3, s, top, io.z3);
    if (line) {
        scatter<N>(b.l0, s, top, io.l0);
        scatter<N>(b.l1, s, top, io.l1);
        scatter<N>(b.l2, s, top, io.l2);
    }
    return FlatPointResult::kDone;
}

template <std::uint32_t N>
FlatPointResult pointWidth(const FlatShape &s, std::size_t words, const FlatPointIo &io, bool add, bool subtract) {
    return onArena(words, [&](u64 *arena) { return runPoint<N>(s, arena, io, add, subtract); });
}

// F's shape when F takes the flat path and a point block of its top level
// fits the arena, with the arena's words (the block, then a product's);
// nullptr when not.
const FlatShape *pointShape(const ZQField *F, FlatShape &local, std::size_t *words) {
    const FlatShape *s = nullptr;
    if (shapeFor(F, 3, local, &s) == 0)
        return nullptr;
    *words = kPointBlockSlots * s->words[s->depth] + productWords(*s, s->depth);
    return *words <= kArenaWords ? s : nullptr;
}

FlatPointResult flatPoint(const FlatPointIo &io, bool add, bool subtract) {
    ZQField *F = io.x3->field;
    FlatShape local;
    std::size_t words = 0;
    const FlatShape *sp = pointShape(F, local, &words);
    if (sp == nullptr)
        return FlatPointResult::kNotTaken;
    const ZQFieldElement *in[] = {io.x1, io.y1, io.z1, io.x2, io.y2, io.z2};
    for (unsigned i = 0; i < (add ? 6u : 3u); ++i)
        if (in[i]->field != F)
            return FlatPointResult::kNotTaken;
    if (io.y3->field != F || io.z3->field != F)
        return FlatPointResult::kNotTaken;
    if (io.l0 != nullptr && (io.l0->field != F || io.l1->field != F || io.l2->field != F))
        return FlatPointResult::kNotTaken;
    const FlatShape &s = *sp;
    switch (s.n) {
    case 4:
        return pointWidth<4>(s, words, io, add, subtract);
    case 6:
        return pointWidth<6>(s, words, io, add, subtract);
    default:
        return pointWidth<0>(s, words, io, add, subtract);
    }
}

// acc = k base by the binary method (zqECCMul's), every step on the block:
// the accumulator in (x1, y1, z1), base in (x2, y2, z2), each step's
// result in (x3, y3, z3), swapped in.  An accumulator at infinity is only
// flagged; the steps the element operations take there (a copy of base,
// a doubling for H = R = 0, infinity for H = 0 alone) are taken here too.
template <std::uint32_t N>
__attribute__((noinline)) void runBinary(const FlatShape &s, u64 *arena, const FlatBinaryIo &io) {
    Flat<N> flat(s, arena);
    const unsigned top = s.depth;
    const std::size_t w = s.words[top];
    PointBlock<N> b = takePointBlock(flat, s);
    gather<N>(io.x, s, top, b.x2);
    gather<N>(io.y, s, top, b.y2);
    gather<N>(io.z, s, top, b.z2);
    const bool baseInf = allZero(b.z2, w);
    bool accInf = true;
    auto step = [&b] {
        std::swap(b.x1, b.x3);
        std::swap(b.y1, b.y3);
        std::swap(b.z1, b.z3);
    };
    for (std::uint32_t i = io.bits; i-- > 0;) {
        if (!accInf) {
            flatDouble<N>(b, false);
            step();
            accInf = allZero(b.z1, w);
        }
        if (!io.bit(io.bitCtx, i) || baseInf)
            continue;
        if (accInf) {
            flat.copy(top, b.x2, b.x1);
            flat.copy(top, b.y2, b.y1);
            flat.copy(top, b.z2, b.z1);
            accInf = false;
        } else if (flatAdd<N>(b, false, false, s)) {
            step();
        } else if (allZero(b.t[5], w)) { // P = base: the doubling
            flatDouble<N>(b, false);
            step();
            accInf = allZero(b.z1, w);
        } else {
            accInf = true;
        }
    }
    if (accInf) { // (0, 1, 0)
        std::memset(b.x1, 0, w * sizeof(u64));
        std::memset(b.y1, 0, w * sizeof(u64));
        std::memcpy(b.y1, s.m->one, s.n * sizeof(u64));
        std::memset(b.z1, 0, w * sizeof(u64));
    }
    scatter<N>(b.x1, s, top, io.ax);
    scatter<N>(b.y1, s, top, io.ay);
    scatter<N>(b.z1, s, top, io.az);
}

template <std::uint32_t N>
void binaryWidth(const FlatShape &s, std::size_t words, const FlatBinaryIo &io) {
    onArena(words, [&](u64 *arena) { runBinary<N>(s, arena, io); });
}

} // namespace

// The optimal ate Miller loop of a degree-6 layout at 4 limbs on one block:
// the running point and its products in a block of the twist field's
// shape, f, the placed line and f's square in one of the top field's.
// Per iteration the steps of the element loop: the step (report), the
// doubling with its line, f = L f^2, and for a set bit the addition of Q
// with its line and f = L f; the point formulas are flatDouble's and
// flatAdd's, the placement and products runLineProduct's.  A step the
// block does not take (a running point or Q at infinity, an addition with
// H = 0) is handed back before it: *next and *phase say where the element
// loop goes on (phase 1: iteration *next stopped before its addition).
template <std::uint32_t N>
__attribute__((noinline)) int runMillerLoop(const FlatShape &sk, const FlatShape &sg, u64 *arena,
                                            std::size_t kWords, const FlatMillerIo &io, std::uint32_t *next,
                                            int *phase) {
    Flat<N> fk(sk, arena);
    Flat<N> fg(sg, arena + kWords);
    const unsigned tk = sk.depth;
    const unsigned top = sg.depth;
    const std::size_t w = sg.words[top];
    const std::size_t half = w / 2;
    const std::size_t wb = sk.words[tk];
    PointBlock<N> b = takePointBlock(fk, sk);
    gather<N>(io.xT, sk, tk, b.x1);
    gather<N>(io.yT, sk, tk, b.y1);
    gather<N>(io.zT, sk, tk, b.z1);
    gather<N>(io.xQ, sk, tk, b.x2);
    gather<N>(io.yQ, sk, tk, b.y2);
    gather<N>(io.zQ, sk, tk, b.z2);
    u64 *ff = fg.take(w);
    u64 *fl = fg.take(w);
    u64 *ft = fg.take(w);
    gather<N>(io.f, sg, top, ff);
    std::memset(fl, 0, w * sizeof(u64));
    const MontLimbs &m = *sg.m;
    const u64 *x = io.xP->limbs, *y = io.yP->limbs;
    // f = L f^2 (square) or L f, L the line of the block placed at P
    const auto lineProduct = [&](bool square) {
        copyLimbs<N>(fl + half + wb, b.l1, wb);
        for (std::size_t i = 0; i < wb; i += N)
            m.mul(m, b.l0 + i, x, fl + half + i);
        for (std::size_t i = 0; i < wb; i += N)
            m.mul(m, b.l2 + i, y, fl + i);
        if (square)
            fg.sqrTopOut(top, ff, ft);
        fg.mulTopOut(top, fl, square ? ft : ff, ff);
    };
    const auto swapIn = [&] {
        std::swap(b.x1, b.x3);
        std::swap(b.y1, b.y3);
        std::swap(b.z1, b.z3);
    };
    const bool qInf = allZero(b.z2, wb);
    int status = 0;
    std::uint32_t i = *next;
    *phase = 0;
    while (i > 0) {
        if (allZero(b.z1, wb))
            break;
        if ((status = io.step(io.stepCtx)) != 0)
            break;
        flatDouble<N>(b, true);
        swapIn();
        lineProduct(true);
        --i;
        ZkU32 bit = 0;
        if ((status = ZQZGetBit(io.s, i, &bit)) != 0)
            break;
        if (bit == 0)
            continue;
        if (qInf || allZero(b.z1, wb) || !flatAdd<N>(b, false, true, sk)) {
            *phase = 1;
            break;
        }
        swapIn();
        lineProduct(false);
    }
    // the iterations below i are the element loop's (with *phase set,
    // iteration i's addition first); on a failure the point and f keep
    // their last values, as the element steps leave them
    *next = i;
    scatter<N>(b.x1, sk, tk, io.xT);
    scatter<N>(b.y1, sk, tk, io.yT);
    scatter<N>(b.z1, sk, tk, io.zT);
    scatter<N>(ff, sg, top, io.f);
    return status;
}

FlatPointResult flatPointDouble(const FlatPointIo &io) { return flatPoint(io, false, false); }

FlatPointResult flatPointAdd(const FlatPointIo &io, bool subtract) { return flatPoint(io, true, subtract); }

bool flatBinaryMul(const FlatBinaryIo &io) {
    ZQField *F = io.ax->field;
    FlatShape local;
    std::size_t words = 0;
    const FlatShape *sp = pointShape(F, local, &words);
    if (sp == nullptr)
        return false;
    for (const ZQFieldElement *e : {io.x, io.y, io.z, static_cast<const ZQFieldElement *>(io.ay),
                                    static_cast<const ZQFieldElement *>(io.az)})
        if (e->field != F)
            return false;
    const FlatShape &s = *sp;
    switch (s.n) {
    case 4:
        binaryWidth<4>(s, words, io);
        break;
    case 6:
        binaryWidth<6>(s, words, io);
        break;
    default:
        binaryWidth<0>(s, words, io);
        break;
    }
    return true;
}

void planFlat(ZQField *F) {
    FlatPlan &plan = F->flat;
    plan.made = false;
    plan.mulWords = flatWords(F, plan.mul, 3, false);
    plan.sqrWords = flatWords(F, plan.sqr, 2, false);
    plan.made = true;
}

bool flatMul(const ZQFieldElement *a, const ZQFieldElement *b, ZQFieldElement *c) {
    FlatShape local;
    const FlatShape *s = nullptr;
    const std::size_t words = shapeFor(c->field, 3, local, &s);
    if (words == 0)
        return false;
    mulAny(*s, words, a, b, c, false);
    return true;
}

bool flatSqr(const ZQFieldElement *a, ZQFieldElement *c) {
    FlatShape local;
    const FlatShape *s = nullptr;
    const std::size_t words = shapeFor(c->field, 2, local, &s);
    if (words == 0)
        return false;
    mulAny(*s, words, a, nullptr, c, true);
    return true;
}

bool flatMulByLine(const ZQFieldElement *a, const ZQFieldElement *x, const ZQFieldElement *y,
                   const ZQFieldElement *z, ZQFieldElement *c) {
    FlatShape local;
    const FlatShape *sp = nullptr;
    // the operands: a, c and the three line coefficients (one element of
    // K's words)
    const std::size_t words = isSexticLayout(c->field) ? shapeFor(c->field, 3, local, &sp) : 0;
    if (words == 0 || a->field != c->field)
        return false;
    const FlatShape &s = *sp;
    const ZQField *B = c->field->subfield->subfield;
    if (x->field != B || y->field != B || z->field != B)
        return false;
    switch (s.n) {
    case 4:
        mulByLineWidth<4>(s, words, a, x, y, z, c);
        break;
    case 6:
        mulByLineWidth<6>(s, words, a, x, y, z, c);
        break;
    default:
        mulByLineWidth<0>(s, words, a, x, y, z, c);
        break;
    }
    return true;
}

bool flatPowNaf(const FlatPowIo &io, int *status) {
    FlatShape local;
    const FlatShape *sp = nullptr;
    const ZQField *F = io.a->field;
    std::size_t words = isSexticLayout(F) ? shapeFor(F, 3, local, &sp) : 0;
    if (words == 0 || io.r->field != F)
        return false;
    for (std::uint32_t j = 0; j < io.tableSize; ++j)
        if (io.table[j]->field != F)
            return false;
    // the products' block and the power's own elements: the accumulator,
    // the squaring's output, a conjugate, half a zero and the table
    const std::size_t w = sp->words[sp->depth];
    words += (3 + io.tableSize) * w + w / 2;
    // 4 limbs (BN) only: one more instantiation of the power, not three
    if (words > kArenaWords || sp->n != 4)
        return false;
    *status = powNafWidth<4>(*sp, words, io);
    return true;
}

// F's product shape and words at 4 limbs when F has its plan and takes the
// flat path (shapeFor's answer for a planned field), else nullptr.
const FlatShape *planned4(const ZQField *F, std::size_t *words) {
    const FlatPlan &plan = F->flat;
    if (!plan.made || plan.mulWords == 0 || plan.mul.n != 4 || !tablesPlain(F, plan.mul.depth))
        return nullptr;
    *words = plan.mulWords;
    return &plan.mul;
}

bool flatMillerLoopTaken(const FlatMillerIo &io, std::size_t *kWords, std::size_t *words) {
    const ZQField *F = io.f->field;
    const ZQField *K = io.xT->field;
    if (!isSexticLayout(F) || F->subfield->subfield != K)
        return false;
    std::size_t gWords = 0, unused = 0;
    const FlatShape *sg = planned4(F, &gWords);
    const FlatShape *sk = planned4(K, &unused);
    if (sg == nullptr || sk == nullptr || sk->m != sg->m || sk->depth != 1)
        return false;
    const ZQFieldElement *k[] = {io.yT, io.zT, io.xQ, io.yQ, io.zQ};
    for (const ZQFieldElement *e : k)
        if (e->field != K)
            return false;
    if (io.xP->field != K->subfield || io.yP->field != K->subfield || io.xP->field->limbs != sg->m)
        return false;
    *kWords = kPointBlockSlots * sk->words[1] + productWords(*sk, 1);
    *words = *kWords + gWords;
    return *words <= kArenaWords;
}

int flatMillerLoop(const FlatMillerIo &io, std::uint32_t *next, int *phase) {
    std::size_t kWords = 0, words = 0;
    *phase = 0;
    if (!flatMillerLoopTaken(io, &kWords, &words))
        return 0;
    const FlatShape &sk = io.xT->field->flat.mul;
    const FlatShape &sg = io.f->field->flat.mul;
    return onArena(words, [&](u64 *arena) { return runMillerLoop<4>(sk, sg, arena, kWords, io, next, phase); });
}

bool flatLineProductTaken(const ZQFieldElement *f, const ZQFieldElement *l, const ZQFieldElement *x) {
    const ZQField *F = f->field;
    std::size_t words = 0;
    // the field's plan (its mul shape and words) serves the square too
    const FlatShape *sp = isSexticLayout(F) ? planned4(F, &words) : nullptr;
    if (sp == nullptr)
        return false;
    const ZQField *B = F->subfield->subfield;
    return l->field == B && B->subfield == x->field && x->field->limbs == sp->m &&
           words + 2 * sp->words[sp->depth - 2] <= kArenaWords;
}

bool flatLineProduct(const FlatLineIo &io) {
    if (!flatLineProductTaken(io.f, io.l0, io.x))
        return false;
    const ZQField *F = io.f->field;
    const FlatShape &s = F->flat.mul;
    const ZQField *B = F->subfield->subfield;
    if (io.r->field != F || io.l1->field != B || io.l2->field != B || io.y->field != io.x->field)
        return false;
    const std::size_t words = F->flat.mulWords + 2 * s.words[s.depth - 2];
    onArena(words, [&](u64 *arena) { runLineProduct<4>(s, arena, io); });
    return true;
}

bool flatUnitarySqr(const ZQFieldElement *a, ZQFieldElement *r, int (*mid)(void *), void *midCtx, int *status) {
    FlatShape local;
    const FlatShape *sp = nullptr;
    const std::size_t words = isSexticLayout(a->field) ? shapeFor(a->field, 2, local, &sp) : 0;
    if (words == 0)
        return false;
    const FlatShape &s = *sp;
    switch (s.n) {
    case 4:
        *status = unitaryWidth<4>(s, words, a, r, mid, midCtx);
        break;
    case 6:
        *status = unitaryWidth<6>(s, words, a, r, mid, midCtx);
        break;
    default:
        *status = unitaryWidth<0>(s, words, a, r, mid, midCtx);
        break;
    }
    return true;
}

} // namespace qbr::zq
