// zqExt.cpp - the part of the quadratic and cubic extensions that does not
// depend on the degree: elements and their coefficients, coefficient-wise
// operations, integer forms, and the temporaries of the products.
#include <cstring>

#include <openssl/crypto.h>

#include "qbr-core/crypto/util/secure_buffer.h"
#include "qbr-core/crypto/zqtk/fields/zq_ext.h"
#include "qbr-core/crypto/zqtk/fields/zq_fp.h"

namespace qbr::zq {

namespace {

// Rounds n up to a multiple of 16, so 40 becomes 48 and 48 stays 48. Pieces laid one after another
// in a block then keep the 16-byte alignment of its start.
constexpr std::size_t align16(std::size_t n) { return (n + 15) & ~static_cast<std::size_t>(15); }

// Bytes an element of the field takes when laid out in one block.
std::size_t layoutBytes(const ZQField *f) {
    // A prime field element is its header up to limbs followed by the n 64-bit words themselves,
    // so it needs no pointer table and ends the recursion.
    if (f->subfield == nullptr)
        return align16(offsetof(ZQFieldElement, limbs) + sizeof(std::uint64_t) * f->limbs->n);
    // An extension element is its struct, its table of coefficient pointers, then the
    // coefficients, each sized the same way. The sum must match the cursor steps of layOut,
    // because Temps::fresh decides from it whether the elements fit.
    return align16(sizeof(ZQFieldElement)) + align16(sizeof(ZQFieldElement *) * f->degree) +
           f->degree * layoutBytes(f->subfield);
}

// Carves one element out of the block at cursor and moves cursor past it, the parent first and its
// coefficients right behind it. The caller must have layoutBytes(f) bytes left there. Nothing is
// allocated, so such an element must not go to a destroy slot; its life is that of the block.
ZQFieldElement *layOut(ZQField *f, unsigned char *&cursor) {
    auto *e = reinterpret_cast<ZQFieldElement *>(cursor);
    if (f->subfield == nullptr) {
        const std::size_t size = layoutBytes(f);
        // Clears header and limbs together, so a prime field coefficient starts with all limbs
        // zero.
        std::memset(cursor, 0, size);
        e->field = f;
        cursor += size;
        return e;
    }
    // Only the struct is cleared: the pointer table behind it gets each of its entries from the
    // loop below.
    std::memset(cursor, 0, sizeof(ZQFieldElement));
    e->field = f;
    cursor += align16(sizeof(ZQFieldElement));
    e->coefficients = reinterpret_cast<ZQFieldElement **>(cursor);
    cursor += align16(sizeof(ZQFieldElement *) * f->degree);
    for (ZkU32 i = 0; i < f->degree; ++i)
        e->coefficients[i] = layOut(f->subfield, cursor);
    return e;
}

// The source and function names that error reports carry, by degree. Only 2 and 3 are specialised,
// so using another degree here fails to compile.
template <unsigned D>
struct Names;
template <>
struct Names<2> {
    static constexpr const char *source = "qbr-core/crypto/zqtk/fields/zqFq2";
    static constexpr const char *create = "ZQCreateFq2Element";
    static constexpr const char *toZQZ = "ZQFq2FieldElementToZQZ";
    static constexpr const char *fromZQZ = "ZQZQZToFq2Element";
};
template <>
struct Names<3> {
    static constexpr const char *source = "qbr-core/crypto/zqtk/fields/zqFq3";
    static constexpr const char *create = "ZQCreateFq3Element";
    static constexpr const char *toZQZ = "ZQFq3FieldElementToZQZ";
    static constexpr const char *fromZQZ = "ZQZQZToFq3Element";
};

// The const of e covers its pointer table and not the elements pointed to, so the coefficient
// comes back writable even from a const element.
inline ZQFieldElement *co(const ZQFieldElement *e, unsigned i) { return e->coefficients[i]; }
inline const ZQFieldOps &sub(const ZQFieldElement *e) { return ops(e->field->subfield); }

// Frees from the inside out: coefficients, their table, then the element, whose field and table
// are needed until then. A missing table or a null entry is skipped, which lets extCreate use it
// on a half-built element. The caller's pointer ends as null, so a second call does nothing.
template <unsigned D>
int extDestroy(ZQFieldElement **element) {
    if (element == nullptr || *element == nullptr)
        return 0;
    ZQFieldElement *e = *element;
    ZkMemoryCtx *memory = e->field->libCtx->memory;
    if (e->coefficients != nullptr) {
        for (unsigned i = 0; i < D; ++i)
            if (e->coefficients[i] != nullptr)
                ops(e->field->subfield).destroy(&e->coefficients[i]);
        qbr::wipeFree(memory, e->coefficients);
    }
    qbr::wipeFree(memory, e);
    *element = nullptr;
    return 0;
}

// Builds the element top down, each coefficient through the subfield's own create, which recurses
// when the subfield is an extension too. *element is written only once every coefficient exists;
// on failure the parts made so far are destroyed here.
template <unsigned D>
int extCreate(ZQField *field, ZQFieldElement **element) {
    const ErrorSite err = site(field->libCtx, Names<D>::source, Names<D>::create);
    ZkMemoryCtx *memory = field->libCtx->memory;
    auto *e = static_cast<ZQFieldElement *>(
        qbr::tableAlloc(memory, sizeof(ZQFieldElement), ZK_MEM_FLAG_OWNED_COPY, Names<D>::create, __LINE__));
    if (e == nullptr)
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    // The zeroed coefficients pointer tells extDestroy that there is no table yet, should the next
    // allocation fail.
    std::memset(e, 0, sizeof(ZQFieldElement));
    e->field = field;
    e->coefficients = static_cast<ZQFieldElement **>(qbr::tableAlloc(
        memory, sizeof(ZQFieldElement *) * D, ZK_MEM_FLAG_OWNED_COPY, Names<D>::create, __LINE__));
    if (e->coefficients == nullptr) {
        extDestroy<D>(&e);
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    }
    // Null marks a coefficient not made yet. With D = 3 and a failure at i = 1, extDestroy frees
    // entry 0 and skips entry 2 instead of following an indeterminate pointer.
    std::memset(e->coefficients, 0, sizeof(ZQFieldElement *) * D);
    for (unsigned i = 0; i < D; ++i) {
        const int status = ops(field->subfield).create(field->subfield, &e->coefficients[i]);
        if (status != 0) {
            extDestroy<D>(&e);
            return err.pass(status, __LINE__);
        }
    }
    *element = e;
    return 0;
}

// Each comparison overwrites flag and the loop goes on only while it is 1, so the final value is
// the AND of the comparisons made. It stops at the first coefficient that differs; flag is a
// result only when the status is 0.
template <unsigned D>
int extEquals(const ZQFieldElement *a, const ZQFieldElement *b, int *flag) {
    *flag = 1;
    for (unsigned i = 0; i < D && *flag == 1; ++i) {
        const int status = sub(a).equals(co(a, i), co(b, i), flag);
        if (status != 0)
            return status;
    }
    return 0;
}

template <unsigned D>
int extSet(const ZQFieldElement *src, ZQFieldElement *dst) {
    if (src == dst)
        return 0;
    for (unsigned i = 0; i < D; ++i) {
        const int status = sub(src).set(co(src, i), co(dst, i));
        if (status != 0)
            return status;
    }
    return 0;
}

// Embeds the integer as a constant: coefficient 0 takes it and the others become zero, and the
// same happens at each extension level below.
template <unsigned D>
int extSetUI(ZkU32 value, ZQFieldElement *a) {
    int status = sub(a).setUI(value, co(a, 0));
    for (unsigned i = 1; i < D && status == 0; ++i)
        status = sub(a).setZero(co(a, i));
    return status;
}

// The pointer returned is the element's own coefficient, not a copy: it stays owned by a, and
// writing through it changes a. An index of D or more gives null.
template <unsigned D>
ZQFieldElement *extGetCoefficient(const ZQFieldElement *a, ZkU32 i) {
    return i < D ? co(a, i) : nullptr;
}

template <unsigned D>
int extIsZero(const ZQFieldElement *a, int *flag) {
    *flag = 1;
    for (unsigned i = 0; i < D && *flag == 1; ++i) {
        const int status = sub(a).isZero(co(a, i), flag);
        if (status != 0)
            return status;
    }
    return 0;
}

template <unsigned D>
int extSetZero(ZQFieldElement *a) {
    for (unsigned i = 0; i < D; ++i) {
        const int status = sub(a).setZero(co(a, i));
        if (status != 0)
            return status;
    }
    return 0;
}

// One is the constant 1, so coefficient 0 must be one and the rest zero. The loop runs only while
// flag is still 1, so a later zero coefficient can't overturn an earlier mismatch.
template <unsigned D>
int extIsOne(const ZQFieldElement *a, int *flag) {
    int status = sub(a).isOne(co(a, 0), flag);
    for (unsigned i = 1; i < D && status == 0 && *flag == 1; ++i)
        status = sub(a).isZero(co(a, i), flag);
    return status;
}

template <unsigned D>
int extSetOne(ZQFieldElement *a) {
    int status = sub(a).setOne(co(a, 0));
    for (unsigned i = 1; i < D && status == 0; ++i)
        status = sub(a).setZero(co(a, i));
    return status;
}

// Coefficient i of the result depends on coefficient i of the operands alone, so no temporary is
// needed at this level and r may be a or b wherever the subfield's add allows it.
template <unsigned D>
int extAdd(const ZQFieldElement *a, const ZQFieldElement *b, ZQFieldElement *r) {
    for (unsigned i = 0; i < D; ++i) {
        const int status = sub(a).add(co(a, i), co(b, i), co(r, i));
        if (status != 0)
            return status;
    }
    return 0;
}

template <unsigned D>
int extSub(const ZQFieldElement *a, const ZQFieldElement *b, ZQFieldElement *r) {
    for (unsigned i = 0; i < D; ++i) {
        const int status = sub(a).sub(co(a, i), co(b, i), co(r, i));
        if (status != 0)
            return status;
    }
    return 0;
}

template <unsigned D>
int extNeg(const ZQFieldElement *a, ZQFieldElement *r) {
    for (unsigned i = 0; i < D; ++i) {
        const int status = sub(a).neg(co(a, i), co(r, i));
        if (status != 0)
            return status;
    }
    return 0;
}

template <unsigned D>
int extDivByTwo(const ZQFieldElement *a, ZQFieldElement *r) {
    for (unsigned i = 0; i < D; ++i) {
        const int status = sub(a).divByTwo(co(a, i), co(r, i));
        if (status != 0)
            return status;
    }
    return 0;
}

// b an element of a's field (the field's own product) or of a field below.
template <unsigned D>
int extSubfieldMul(const ZQFieldElement *a, const ZQFieldElement *b, ZQFieldElement *r) {
    // Fields are told apart by address. When b lies further down, the call goes one level lower
    // for each coefficient of a until the fields meet, and the ordinary product runs there.
    if (a->field == b->field)
        return ops(a).mul(a, b, r);
    // b is read again for each coefficient, so it must not be a coefficient of r: writing
    // coefficient 0 would change the factor used for coefficient 1.
    for (unsigned i = 0; i < D; ++i) {
        const int status = sub(a).subfieldMul(co(a, i), b, co(r, i));
        if (status != 0)
            return status;
    }
    return 0;
}

// z = ((int(a_(D-1)) q_K + ...) q_K + int(a_0)), q_K the order of K.
template <unsigned D>
int extToZQZ(const ZQFieldElement *a, ZQZ *z) {
    const ErrorSite err = site(a->field->libCtx, Names<D>::source, Names<D>::toZQZ);
    const ZQField *k = a->field->subfield;
    TempZ digit;
    TempZ acc;
    int status = digit.make(z->ctx);
    if (status == 0)
        status = acc.make(z->ctx);
    if (status == 0)
        status = sub(a).toZQZ(co(a, D - 1), acc);
    // Horner's rule from the top coefficient down. With D = 3, an order of 5 and coefficients a_0
    // = 2, a_1 = 3, a_2 = 1, acc goes 1, then 1 * 5 + 3 = 8, then 8 * 5 + 2 = 42. The test
    // decrements i, so the body sees D - 2 down to 0.
    for (unsigned i = D - 1; i-- > 0 && status == 0;) {
        status = ZQZMultiply(acc, k->order, acc);
        if (status == 0)
            status = sub(a).toZQZ(co(a, i), digit);
        if (status == 0)
            status = ZQZAdd(acc, digit, acc);
    }
    // The sum is built in acc and copied last, so a failure in an earlier step leaves z as it was.
    if (status == 0)
        status = ZQZQZToZQZ(acc, z);
    return err.pass(status, __LINE__);
}

// The element whose integer form is z; ZK_ERROR_INVALID_INPUT for a negative
// z or one not below the field's order.  The element is written
// only on success.
template <unsigned D>
int extFromZQZ(const ZQZ *z, ZQFieldElement *c) {
    const ErrorSite err = site(c->field->libCtx, Names<D>::source, Names<D>::fromZQZ);
    ZQField *field = c->field;
    int code = 0;
    int cmp = 0;
    int status = ZQZEvenOddZeroPositiveNegative(z, &code);
    if (status == 0)
        status = ZQZCompare(z, field->order, &cmp);
    if (status != 0)
        return err.pass(status, __LINE__);
    // The range check also bounds the digits: z below the field's order leaves a last quotient
    // below the subfield's order, as fromZQZ demands of an extension subfield.
    if (code < 0 || cmp >= 0)
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__);
    TempZ rest;
    TempZ quotient;
    TempZ remainder;
    Temps t;
    if ((status = rest.make(z->ctx)) != 0 || (status = quotient.make(z->ctx)) != 0 ||
        (status = remainder.make(z->ctx)) != 0 || (status = t.fresh(field, 1)) != 0 ||
        (status = ZQZQZToZQZ(z, rest)) != 0)
        return err.pass(status, __LINE__);
    const ZQFieldOps &k = ops(field->subfield);
    // Takes the digits lowest first, the reverse of extToZQZ: 42 with a subfield order of 5 gives
    // remainder 2, then 8 gives remainder 3, and the quotient 1 is left in rest. D - 1 divisions
    // are enough, since that rest is the top coefficient.
    for (unsigned i = 0; i + 1 < D && status == 0; ++i) {
        status = ZQZDivide(rest, field->subfield->order, quotient, remainder);
        if (status == 0)
            status = k.fromZQZ(remainder, co(t[0], i));
        if (status == 0)
            status = ZQZQZToZQZ(quotient, rest);
    }
    if (status == 0)
        status = k.fromZQZ(rest, co(t[0], D - 1));
    if (status == 0)
        status = extSet<D>(t[0], c);
    return err.pass(status, __LINE__);
}

// c = a / b = a b^-1, the inverse in a fresh element.
template <unsigned D>
int extDiv(const ZQFieldElement *a, const ZQFieldElement *b, ZQFieldElement *c) {
    // The inverse gets its own temporary because a is still needed after it: writing it to c would
    // destroy a when c is a.
    const ErrorSite err = site(c->field->libCtx, Names<D>::source, D == 2 ? "ZQFq2ElementDiv" : "ZQFq3ElementDiv");
    Temps t;
    int status = t.fresh(c->field, 1);
    if (status == 0)
        status = ops(c).inv(b, t[0]);
    if (status == 0)
        status = ops(c).mul(a, t[0], c);
    return err.pass(status, __LINE__);
}

} // namespace

// Installs made in an empty slot, or returns what another thread put there first. The winner gives
// up ownership with take(), so the slot keeps the element alive. The release on success makes the
// finished element visible to readers that load the slot with acquire; the acquire on failure does
// the same for the loser.
ZQFieldElement *publishOnce(std::atomic<ZQFieldElement *> &slot, OwnedElement &made) {
    ZQFieldElement *expected = nullptr;
    if (slot.compare_exchange_strong(expected, made.get(), std::memory_order_acq_rel, std::memory_order_acquire))
        return made.take();
    return expected; // made is destroyed by its owner
}

// Yields frobOnX's result for exponent i, from the field's cache when the degree fits it. The
// caller must not free *power: it belongs either to the field's slot or to spare, and in the
// second case it is good only until spare is released or refilled.
int frobeniusPower(ZQField *F, int i, int (*frobOnX)(int, ZQFieldElement *), Temps &spare,
                   const ZQFieldElement **power) {
    const int d = static_cast<int>(F->totalDegree);
    // C++ remainders keep the sign of i, hence the second step: with d = 12, i = -1 gives -1, then
    // 11. So k is in [0, d) and, past the size check below, a valid slot index.
    const int k = ((i % d) + d) % d;
    int status = 0;
    if (F->totalDegree > kFrobeniusPowers) {
        if ((status = spare.fresh(F, 1)) == 0 && (status = frobOnX(k, spare[0])) == 0)
            *power = spare[0];
        return status;
    }
    std::atomic<ZQFieldElement *> &slot = F->frobeniusPowers[k];
    ZQFieldElement *cached = slot.load(std::memory_order_acquire);
    // Threads that find the slot empty together may each compute the element; publishOnce keeps
    // one, and all of them go on with that one.
    if (cached == nullptr) {
        OwnedElement made;
        if ((status = made.make(F)) != 0 || (status = frobOnX(k, made)) != 0)
            return status;
        cached = publishOnce(slot, made);
    }
    *power = cached;
    return 0;
}

// Walks down to the prime field, since only its representation decides whether layOut can place
// the elements of the tower in a flat block.
bool isLimbTower(const ZQField *field) {
    while (field->subfield != nullptr)
        field = field->subfield;
    return isLimbField(field);
}

// Gives n elements of field, from the inline buffer when the tower has limbs at its base and all n
// fit, else from the field's create. Whatever this object held before is released first, so older
// pointers from it are dead. n must not exceed kMaxTemps.
int Temps::fresh(ZQField *field, unsigned n) {
    release();
    if (isLimbTower(field)) {
        const std::size_t each = layoutBytes(field);
        if (each * n <= kTempBytes) {
            unsigned char *cursor = buf_;
            for (unsigned i = 0; i < n; ++i)
                e_[i] = layOut(field, cursor);
            used_ = static_cast<std::size_t>(cursor - buf_);
            count_ = n;
            return 0;
        }
    }
    // Set before the loop so that release() knows, after a failure partway, which field's destroy
    // to use; count_ = i then limits it to the elements already made.
    heapField_ = field;
    for (unsigned i = 0; i < n; ++i) {
        const int status = ops(field).create(field, &e_[i]);
        if (status != 0) {
            count_ = i;
            release();
            return status;
        }
    }
    count_ = n;
    return 0;
}

// Borrows n of the field's ready-made scratch elements, starting at offset, when its lock is free,
// and otherwise makes fresh ones instead of waiting. Both ways give elements of the subfield.
// Borrowed ones are not zeroed here, so write them before reading.
int Temps::takeScratch(ZQField *field, unsigned n, std::uint32_t offset) {
    release();
    if (field->scratchElements != nullptr && field->scratch.tryTake(field->libCtx->threads)) {
        locked_ = field;
        for (unsigned i = 0; i < n; ++i)
            e_[i] = field->scratchElements[offset + i];
        count_ = n;
        return 0;
    }
    return fresh(field->subfield, n);
}

// Undoes whichever source was used: the scratch lock is given back, created elements are
// destroyed, or the used part of the buffer is wiped. The three exclude each other because fresh
// and takeScratch both start with this call. Calling it again is harmless.
void Temps::release() noexcept {
    if (locked_ != nullptr) {
        locked_->scratch.give(locked_->libCtx->threads);
        locked_ = nullptr;
    } else if (heapField_ != nullptr) {
        for (unsigned i = 0; i < count_; ++i)
            if (e_[i] != nullptr)
                ops(heapField_).destroy(&e_[i]);
        heapField_ = nullptr;
    } else if (used_ != 0) {
        // OPENSSL_cleanse is used because a compiler may drop a plain memset on a buffer that is
        // not read afterwards.
        OPENSSL_cleanse(buf_, used_);
        used_ = 0;
    }
    for (unsigned i = 0; i < kMaxTemps; ++i)
        e_[i] = nullptr;
    count_ = 0;
}

// Fills the slots that work the same for both degrees. mul and inv are not assigned here, yet
// extDiv and extSubfieldMul reach them through the same table, so they must be in place before
// those two run.
template <unsigned D>
void fillExtensionCommonOps(ZQFieldOps &o) {
    putSlots(o, D == 2 ? kFq2CommonSlots : kFq3CommonSlots);
    o.create = extCreate<D>;
    o.destroy = extDestroy<D>;
    o.equals = extEquals<D>;
    o.setUI = extSetUI<D>;
    o.toZQZ = extToZQZ<D>;
    o.fromZQZ = extFromZQZ<D>;
    o.getCoefficient = extGetCoefficient<D>;
    o.isZero = extIsZero<D>;
    o.setZero = extSetZero<D>;
    o.isOne = extIsOne<D>;
    o.setOne = extSetOne<D>;
    o.subfieldMul = extSubfieldMul<D>;
    o.div = extDiv<D>;
    o.divByTwo = extDivByTwo<D>;
}

// The template body is visible only in this source file, so the two degrees are instantiated here
// for callers elsewhere to link against.
template void fillExtensionCommonOps<2>(ZQFieldOps &);
template void fillExtensionCommonOps<3>(ZQFieldOps &);

// The initialisers go by position, so their order must follow the members of CommonSlots.
const CommonSlots kFq2CommonSlots{extAdd<2>, extSub<2>, extNeg<2>, extSet<2>};
const CommonSlots kFq3CommonSlots{extAdd<3>, extSub<3>, extNeg<3>, extSet<3>};

// Extensions go straight to the core of their degree, with its last argument true, instead of
// through the table's mul. Any extension degree other than 2 is taken as 3.
int mulFixed(const ZQFieldElement *a, const ZQFieldElement *b, ZQFieldElement *r) {
    const ZQField *f = a->field;
    if (f->subfield == nullptr)
        return ops(a).mul(a, b, r);
    return f->degree == 2 ? fq2MulCore(a, b, r, true) : fq3MulCore(a, b, r, true);
}

int sqrFixed(const ZQFieldElement *a, ZQFieldElement *r) {
    const ZQField *f = a->field;
    if (f->subfield == nullptr)
        return ops(a).sqr(a, r);
    return f->degree == 2 ? fq2SqrCore(a, r, true) : fq3SqrCore(a, r, true);
}

// Hands the same mask down to every prime field coefficient. Which elements are visited depends on
// the shape of src's field and not on the mask; dst must have the same shape.
void condCopy(ZQFieldElement *dst, const ZQFieldElement *src, std::uint64_t mask) {
    if (src->field->subfield == nullptr) {
        fpCondCopy(dst, src, mask);
        return;
    }
    for (ZkU32 i = 0; i < src->field->degree; ++i)
        condCopy(dst->coefficients[i], src->coefficients[i], mask);
}

// True for a quadratic extension of a cubic extension with generatorFlag set; the cubic's own base
// may be prime or an extension. The null tests come before the members they protect, so any field
// may be passed, a prime one included.
bool isSexticLayout(const ZQField *field) {
    return field->degree == 2 && field->subfield != nullptr && field->subfield->degree == 3 &&
           field->subfield->subfield != nullptr && field->generatorFlag != 0;
}

} // namespace qbr::zq
