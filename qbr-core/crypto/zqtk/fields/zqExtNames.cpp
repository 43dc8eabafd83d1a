// zqExtNames.cpp - the element operations of the quadratic and cubic
// extensions under their exported names.  Each name runs the function that
// ZQInitFq2Context / ZQInitFq3Context put in that slot of a field context:
// the same code a call through a field's table reaches, flat tower paths
// included; the tables themselves are not touched.  The entry checks refuse
// an element (or field) that is not of an extension of the name's degree,
// and operands of different fields, with ZK_ERROR_INVALID_INPUT before any
// coefficient is read.
//
// One template per shape of call, for either degree D; each exported name is
// one line naming its shape, its slot and itself (the function its errors
// are recorded against).
#include "qbr-core/crypto/object/api_entry.h"
#include "qbr-core/crypto/zqtk/fields/zq_ext.h"

namespace {

using Elem = ZQFieldElement;

// The source path recorded with errors depends only on D, so both exported families share the
// templates below yet still report under their own file. D is 2 or 3 in this code; any value other
// than 2 takes the cubic path.
template <unsigned D>
constexpr const char *kSource() {
    return D == 2 ? "qbr-core/crypto/zqtk/fields/zqFq2" : "qbr-core/crypto/zqtk/fields/zqFq3";
}

// The operations of the kind, as its context fill makes them, made once.
template <unsigned D>
const ZQFieldOps &kindOps() {
    // A function-local static is initialised once, even if several threads arrive together, and
    // each D has its own instance. Later calls only read it, so no lock is needed here.
    static const ZQFieldOps table = [] {
        // The empty braces zero the struct, so a slot that the fill function leaves alone is a
        // null pointer and not garbage.
        ZQFieldOps o{};
        // This is an ordinary if on a constant, so both branches are compiled for each D and both
        // fill functions must be declared, although just one runs.
        if (D == 2)
            qbr::zq::fillFq2Ops(o);
        else
            qbr::zq::fillFq3Ops(o);
        return o;
    }();
    return table;
}

// A slot of ZQFieldOps holding a function of type Fn.
template <typename Fn>
using Slot = Fn *ZQFieldOps::*;

// The degree tested is the one over the immediate subfield, not over the prime field. A quadratic
// step on top of a cubic one has total degree 6 but degree 2, so it passes for D = 2 and fails for
// D = 3. A prime field has no subfield and fails for both.
template <unsigned D>
bool isExtension(const ZQField *field) {
    return field != nullptr && field->subfield != nullptr && field->degree == D;
}

// a of an extension of degree D and every other operand of a's field.
template <unsigned D, typename... Others>
bool sameField(const Elem *a, const Others *...others) {
    // Fields are compared by address, so two fields built separately from equal parameters count
    // as different. With a alone the fold over an empty pack is true, and only the degree test
    // remains. isExtension comes first and rejects a null a->field, so two null fields can't pass
    // as equal.
    return isExtension<D>(a->field) && ((others->field == a->field) && ...);
}

// True when field is top or one of the fields below it.
bool isAtOrBelow(const ZQField *field, const ZQField *top) {
    // The walk starts at top itself, so a field counts as being below itself. For a tower of
    // degree 6 over degree 3 over the prime field it makes up to three comparisons. A null field
    // never matches, because the loop stops before comparing a null f.
    for (const ZQField *f = top; f != nullptr; f = f->subfield)
        if (f == field)
            return true;
    // Reached when the chain ran out: field belongs to another tower or lies above top.
    return false;
}

// Starts the chain of checks that the status-returning shapes use. The name must be the exported
// one, since it is what a recorded error carries.
template <unsigned D>
qbr::Entry entry(const char *name) {
    return qbr::Entry(kSource<D>(), name);
}

// ---- the shapes ------------------------------------------------------------

// A value of an element into *out (a flag, an integer).
template <unsigned D, typename Out>
int query(const char *name, Slot<int(const Elem *, Out *)> slot, const Elem *a, Out *out) {
    // Out is deduced from both the slot and the out pointer, so a slot that writes an int can't be
    // paired with a ZQZ by mistake. The rule reads a->field and therefore has to follow notNull.
    // The parentheses around the .* expression are required, because a call binds tighter than .*
    // does.
    return entry<D>(name)
        .notNull(a, out)
        .rule([&] { return sameField<D>(a); }, ZK_ERROR_INVALID_INPUT)
        .run([&](qbr::ErrorSite &) { return (kindOps<D>().*slot)(a, out); });
}

// An element set in place.
template <unsigned D>
int inPlace(const char *name, Slot<int(Elem *)> slot, Elem *e) {
    // The element is both input and output: its field has to be set already, because the rule
    // reads it to decide whether the slot may run.
    return entry<D>(name)
        .notNull(e)
        .rule([&] { return sameField<D>(e); }, ZK_ERROR_INVALID_INPUT)
        .run([&](qbr::ErrorSite &) { return (kindOps<D>().*slot)(e); });
}

// result = f(a), both of one field.
template <unsigned D>
int unary(const char *name, Slot<int(const Elem *, Elem *)> slot, const Elem *a, Elem *result) {
    // The result must already exist as an element of a's field; nothing is created here. The
    // checks also accept result being a itself, so what happens then is up to the slot.
    return entry<D>(name)
        .notNull(a, result)
        .rule([&] { return sameField<D>(a, result); }, ZK_ERROR_INVALID_INPUT)
        .run([&](qbr::ErrorSite &) { return (kindOps<D>().*slot)(a, result); });
}

// result = f(a, b), all three of one field.
template <unsigned D>
int binary(const char *name, Slot<int(const Elem *, const Elem *, Elem *)> slot, const Elem *a, const Elem *b,
           Elem *result) {
    // All three fields must be the same object, so a factor from a lower field is refused here and
    // has to go through subfieldMul. Operands that share storage pass the checks.
    return entry<D>(name)
        .notNull(a, b, result)
        .rule([&] { return sameField<D>(a, b, result); }, ZK_ERROR_INVALID_INPUT)
        .run([&](qbr::ErrorSite &) { return (kindOps<D>().*slot)(a, b, result); });
}

// ---- the calls of a shape of their own -------------------------------------

template <unsigned D>
int createElement(const char *name, ZQField *field, Elem **element) {
    // There is no element yet to take a field from, so the field itself is tested with
    // isExtension. A field of the other degree is refused before the slot can build an element of
    // the wrong shape.
    return entry<D>(name)
        .notNull(field, element)
        .rule([&] { return isExtension<D>(field); }, ZK_ERROR_INVALID_INPUT)
        .run([&](qbr::ErrorSite &) { return kindOps<D>().create(field, element); });
}

// NULL, or a place holding NULL, is nothing to destroy.
template <unsigned D>
int destroyElement(const char *name, Elem **element) {
    // This test comes before the entry chain, so destroying nothing succeeds with 0 and records no
    // error. It also makes the dereference of *element in the rule below valid.
    if (element == nullptr || *element == nullptr)
        return 0;
    // An element of the other degree is refused and left as it was, so the caller still owns it
    // after the error.
    return entry<D>(name)
        .rule([&] { return sameField<D>(*element); }, ZK_ERROR_INVALID_INPUT)
        .run([&](qbr::ErrorSite &) { return kindOps<D>().destroy(element); });
}

// This doesn't fit the binary shape because the third operand is an int flag, not an element.
// Elements of different fields give an error instead of a flag of 0, so callers must look at the
// status before the flag.
template <unsigned D>
int equals(const char *name, const Elem *a, const Elem *b, int *flag) {
    return entry<D>(name)
        .notNull(a, b, flag)
        .rule([&] { return sameField<D>(a, b); }, ZK_ERROR_INVALID_INPUT)
        .run([&](qbr::ErrorSite &) { return kindOps<D>().equals(a, b, flag); });
}

// The value comes before the element, matching the slot's parameter order. Only the element is
// checked; the value is passed on as given.
template <unsigned D>
int setUI(const char *name, ZkU32 value, Elem *element) {
    return entry<D>(name)
        .notNull(element)
        .rule([&] { return sameField<D>(element); }, ZK_ERROR_INVALID_INPUT)
        .run([&](qbr::ErrorSite &) { return kindOps<D>().setUI(value, element); });
}

// Only the element's field is tested. The integer isn't compared with the field order at this
// level, so any handling of its range belongs to the slot.
template <unsigned D>
int fromZQZ(const char *name, const ZQZ *value, Elem *element) {
    return entry<D>(name)
        .notNull(value, element)
        .rule([&] { return sameField<D>(element); }, ZK_ERROR_INVALID_INPUT)
        .run([&](qbr::ErrorSite &) { return kindOps<D>().fromZQZ(value, element); });
}

// No status to give: NULL for anything not of the kind.
template <unsigned D>
Elem *getCoefficient(const Elem *element, ZkU32 index) {
    // With no status to return, NULL stands for both a null element and one whose field has
    // another degree, and no error is recorded. The index is handed to the slot as given.
    if (element == nullptr || !isExtension<D>(element->field))
        return nullptr;
    return kindOps<D>().getCoefficient(element, index);
}

// result = a times the constant of extension, whose subfield is a's field.
template <unsigned D>
int constantMul(const char *name, ZQField *extension, const Elem *a, Elem *result, ZkU32 poolFlag) {
    // Two different fields meet here: a and result are in the degree-D field, while extension is
    // built directly on top of it. For D = 2, with a in a quadratic field, extension may be a
    // quadratic or cubic step over that field, since its own degree isn't tested. poolFlag is
    // passed through untouched.
    return entry<D>(name)
        .notNull(extension, a, result)
        .rule([&] { return sameField<D>(a, result) && extension->subfield == a->field; }, ZK_ERROR_INVALID_INPUT)
        .run([&](qbr::ErrorSite &) { return kindOps<D>().constantMul(extension, a, result, poolFlag); });
}

// result = a b for b of a's field or of one below it.
template <unsigned D>
int subfieldMul(const char *name, const Elem *a, const Elem *b, Elem *result) {
    // The product lies in a's field, so result must share it, while b may come from any level of
    // the same tower down to the prime field. A b from a field above a is refused, because the
    // walk only goes downwards.
    return entry<D>(name)
        .notNull(a, b, result)
        .rule([&] { return sameField<D>(a, result) && isAtOrBelow(b->field, a->field); }, ZK_ERROR_INVALID_INPUT)
        .run([&](qbr::ErrorSite &) { return kindOps<D>().subfieldMul(a, b, result); });
}

// The integer between the operands gives this a shape of its own. The exponent i is signed and
// isn't range-checked here; it reaches the slot as the caller gave it.
template <unsigned D>
int frob(const char *name, const Elem *a, int i, Elem *result) {
    return entry<D>(name)
        .notNull(a, result)
        .rule([&] { return sameField<D>(a, result); }, ZK_ERROR_INVALID_INPUT)
        .run([&](qbr::ErrorSite &) { return kindOps<D>().frob(a, i, result); });
}

} // namespace

extern "C" {

// ---- F = K[X]/(X^2 - beta) --------------------------------------------------

ZK_EXPORT int ZQCreateFq2Element(ZQField *field, ZQFieldElement **element) {
    // The template argument picks the table, the error path and the degree test together, so it
    // must agree with the name given in the string.
    return createElement<2>("ZQCreateFq2Element", field, element);
}
ZK_EXPORT int ZQDestroyFq2Element(ZQFieldElement **element) {
    return destroyElement<2>("ZQDestroyFq2Element", element);
}
ZK_EXPORT int ZQFq2ElementEquals(const ZQFieldElement *a, const ZQFieldElement *b, int *flag) {
    return equals<2>("ZQFq2ElementEquals", a, b, flag);
}
ZK_EXPORT int ZQFq2ElementSet(const ZQFieldElement *source, ZQFieldElement *destination) {
    // The source is the first operand and the destination the last, in line with the order of the
    // unary shape.
    return unary<2>("ZQFq2ElementSet", &ZQFieldOps::set, source, destination);
}
ZK_EXPORT int ZQFq2ElementSetUI(ZkU32 value, ZQFieldElement *element) {
    return setUI<2>("ZQFq2ElementSetUI", value, element);
}
ZK_EXPORT int ZQFq2ElementToZQZ(const ZQFieldElement *element, ZQZ *result) {
    // Out is deduced as ZQZ here, whereas the flag queries below deduce int.
    return query<2>("ZQFq2ElementToZQZ", &ZQFieldOps::toZQZ, element, result);
}
ZK_EXPORT int ZQZQZToFq2Element(const ZQZ *value, ZQFieldElement *element) {
    return fromZQZ<2>("ZQZQZToFq2Element", value, element);
}
ZK_EXPORT ZQFieldElement *ZQFq2ElementGetCoefficient(const ZQFieldElement *element, ZkU32 index) {
    return getCoefficient<2>(element, index);
}
ZK_EXPORT int ZQFq2ElementIsZero(const ZQFieldElement *a, int *flag) {
    // isZero and isOne have the same type, so the compiler can't catch one being used for the
    // other. Name, string and slot have to be kept in step by hand.
    return query<2>("ZQFq2ElementIsZero", &ZQFieldOps::isZero, a, flag);
}
ZK_EXPORT int ZQFq2ElementSetZero(ZQFieldElement *element) {
    return inPlace<2>("ZQFq2ElementSetZero", &ZQFieldOps::setZero, element);
}
ZK_EXPORT int ZQFq2ElementIsOne(const ZQFieldElement *a, int *flag) {
    return query<2>("ZQFq2ElementIsOne", &ZQFieldOps::isOne, a, flag);
}
ZK_EXPORT int ZQFq2ElementSetOne(ZQFieldElement *element) {
    return inPlace<2>("ZQFq2ElementSetOne", &ZQFieldOps::setOne, element);
}
ZK_EXPORT int ZQFq2ElementAdd(const ZQFieldElement *a, const ZQFieldElement *b, ZQFieldElement *result) {
    // The add, sub, mul and div slots share one type as well, so a mix-up among them would compile
    // and show only in wrong results.
    return binary<2>("ZQFq2ElementAdd", &ZQFieldOps::add, a, b, result);
}
ZK_EXPORT int ZQFq2ElementSub(const ZQFieldElement *a, const ZQFieldElement *b, ZQFieldElement *result) {
    return binary<2>("ZQFq2ElementSub", &ZQFieldOps::sub, a, b, result);
}
ZK_EXPORT int ZQFq2ElementNeg(const ZQFieldElement *a, ZQFieldElement *result) {
    return unary<2>("ZQFq2ElementNeg", &ZQFieldOps::neg, a, result);
}
ZK_EXPORT int ZQFq2ElementMul(const ZQFieldElement *a, const ZQFieldElement *b, ZQFieldElement *result) {
    return binary<2>("ZQFq2ElementMul", &ZQFieldOps::mul, a, b, result);
}
ZK_EXPORT int ZQFq2ElementConstantMul(ZQField *extension, const ZQFieldElement *a, ZQFieldElement *result,
                                      ZkU32 poolFlag) {
    return constantMul<2>("ZQFq2ElementConstantMul", extension, a, result, poolFlag);
}
ZK_EXPORT int ZQFq2ElementSubfieldMul(const ZQFieldElement *a, const ZQFieldElement *b, ZQFieldElement *result) {
    return subfieldMul<2>("ZQFq2ElementSubfieldMul", a, b, result);
}
ZK_EXPORT int ZQFq2ElementDiv(const ZQFieldElement *a, const ZQFieldElement *b, ZQFieldElement *result) {
    // A zero divisor isn't tested at this level; it goes to the slot like any other operand, and
    // the slot's status is what comes back.
    return binary<2>("ZQFq2ElementDiv", &ZQFieldOps::div, a, b, result);
}
ZK_EXPORT int ZQFq2ElementDivByTwo(const ZQFieldElement *a, ZQFieldElement *result) {
    return unary<2>("ZQFq2ElementDivByTwo", &ZQFieldOps::divByTwo, a, result);
}
ZK_EXPORT int ZQFq2ElementSqr(const ZQFieldElement *a, ZQFieldElement *result) {
    return unary<2>("ZQFq2ElementSqr", &ZQFieldOps::sqr, a, result);
}
ZK_EXPORT int ZQFq2ElementIsSqr(const ZQFieldElement *a, int *flag) {
    return query<2>("ZQFq2ElementIsSqr", &ZQFieldOps::isSqr, a, flag);
}
ZK_EXPORT int ZQFq2ElementGenerateNonSquare(ZQFieldElement *result) {
    // Goes through the in-place shape, as the only argument is the element to be filled. Its field
    // must be set beforehand, because it decides where the non-square is sought.
    return inPlace<2>("ZQFq2ElementGenerateNonSquare", &ZQFieldOps::generateNonSquare, result);
}
ZK_EXPORT int ZQFq2ElementSqroot(const ZQFieldElement *a, ZQFieldElement *result) {
    return unary<2>("ZQFq2ElementSqroot", &ZQFieldOps::sqroot, a, result);
}
ZK_EXPORT int ZQFq2ElementInv(const ZQFieldElement *a, ZQFieldElement *result) {
    return unary<2>("ZQFq2ElementInv", &ZQFieldOps::inv, a, result);
}
ZK_EXPORT int ZQFq2ElementFrob(const ZQFieldElement *a, int i, ZQFieldElement *result) {
    return frob<2>("ZQFq2ElementFrob", a, i, result);
}

// ---- F = K[X]/(X^3 - xi) --------------------------------------------------

ZK_EXPORT int ZQCreateFq3Element(ZQField *field, ZQFieldElement **element) {
    // From here on the argument is 3, so a quadratic element handed to one of these names is
    // refused by the degree test.
    return createElement<3>("ZQCreateFq3Element", field, element);
}
ZK_EXPORT int ZQDestroyFq3Element(ZQFieldElement **element) {
    return destroyElement<3>("ZQDestroyFq3Element", element);
}
ZK_EXPORT int ZQFq3ElementEquals(const ZQFieldElement *a, const ZQFieldElement *b, int *flag) {
    return equals<3>("ZQFq3ElementEquals", a, b, flag);
}
ZK_EXPORT int ZQFq3ElementSet(const ZQFieldElement *source, ZQFieldElement *destination) {
    return unary<3>("ZQFq3ElementSet", &ZQFieldOps::set, source, destination);
}
ZK_EXPORT int ZQFq3ElementSetUI(ZkU32 value, ZQFieldElement *element) {
    return setUI<3>("ZQFq3ElementSetUI", value, element);
}
ZK_EXPORT int ZQFq3ElementToZQZ(const ZQFieldElement *element, ZQZ *result) {
    return query<3>("ZQFq3ElementToZQZ", &ZQFieldOps::toZQZ, element, result);
}
ZK_EXPORT int ZQZQZToFq3Element(const ZQZ *value, ZQFieldElement *element) {
    return fromZQZ<3>("ZQZQZToFq3Element", value, element);
}
ZK_EXPORT ZQFieldElement *ZQFq3ElementGetCoefficient(const ZQFieldElement *element, ZkU32 index) {
    return getCoefficient<3>(element, index);
}
ZK_EXPORT int ZQFq3ElementIsZero(const ZQFieldElement *a, int *flag) {
    return query<3>("ZQFq3ElementIsZero", &ZQFieldOps::isZero, a, flag);
}
ZK_EXPORT int ZQFq3ElementSetZero(ZQFieldElement *element) {
    return inPlace<3>("ZQFq3ElementSetZero", &ZQFieldOps::setZero, element);
}
ZK_EXPORT int ZQFq3ElementIsOne(const ZQFieldElement *a, int *flag) {
    return query<3>("ZQFq3ElementIsOne", &ZQFieldOps::isOne, a, flag);
}
ZK_EXPORT int ZQFq3ElementSetOne(ZQFieldElement *element) {
    return inPlace<3>("ZQFq3ElementSetOne", &ZQFieldOps::setOne, element);
}
ZK_EXPORT int ZQFq3ElementAdd(const ZQFieldElement *a, const ZQFieldElement *b, ZQFieldElement *result) {
    return binary<3>("ZQFq3ElementAdd", &ZQFieldOps::add, a, b, result);
}
ZK_EXPORT int ZQFq3ElementSub(const ZQFieldElement *a, const ZQFieldElement *b, ZQFieldElement *result) {
    return binary<3>("ZQFq3ElementSub", &ZQFieldOps::sub, a, b, result);
}
ZK_EXPORT int ZQFq3ElementNeg(const ZQFieldElement *a, ZQFieldElement *result) {
    return unary<3>("ZQFq3ElementNeg", &ZQFieldOps::neg, a, result);
}
ZK_EXPORT int ZQFq3ElementMul(const ZQFieldElement *a, const ZQFieldElement *b, ZQFieldElement *result) {
    return binary<3>("ZQFq3ElementMul", &ZQFieldOps::mul, a, b, result);
}
ZK_EXPORT int ZQFq3ElementConstantMul(ZQField *extension, const ZQFieldElement *a, ZQFieldElement *result,
                                      ZkU32 poolFlag) {
    return constantMul<3>("ZQFq3ElementConstantMul", extension, a, result, poolFlag);
}
ZK_EXPORT int ZQFq3ElementSubfieldMul(const ZQFieldElement *a, const ZQFieldElement *b, ZQFieldElement *result) {
    // For a cubic step over a quadratic one, b may be in the cubic field, the quadratic field or
    // the prime field.
    return subfieldMul<3>("ZQFq3ElementSubfieldMul", a, b, result);
}
ZK_EXPORT int ZQFq3ElementDiv(const ZQFieldElement *a, const ZQFieldElement *b, ZQFieldElement *result) {
    return binary<3>("ZQFq3ElementDiv", &ZQFieldOps::div, a, b, result);
}
ZK_EXPORT int ZQFq3ElementDivByTwo(const ZQFieldElement *a, ZQFieldElement *result) {
    return unary<3>("ZQFq3ElementDivByTwo", &ZQFieldOps::divByTwo, a, result);
}
ZK_EXPORT int ZQFq3ElementSqr(const ZQFieldElement *a, ZQFieldElement *result) {
    return unary<3>("ZQFq3ElementSqr", &ZQFieldOps::sqr, a, result);
}
ZK_EXPORT int ZQFq3ElementIsSqr(const ZQFieldElement *a, int *flag) {
    return query<3>("ZQFq3ElementIsSqr", &ZQFieldOps::isSqr, a, flag);
}
ZK_EXPORT int ZQFq3ElementGenerateNonSquare(ZQFieldElement *result) {
    return inPlace<3>("ZQFq3ElementGenerateNonSquare", &ZQFieldOps::generateNonSquare, result);
}
ZK_EXPORT int ZQFq3ElementSqroot(const ZQFieldElement *a, ZQFieldElement *result) {
    return unary<3>("ZQFq3ElementSqroot", &ZQFieldOps::sqroot, a, result);
}
ZK_EXPORT int ZQFq3ElementInv(const ZQFieldElement *a, ZQFieldElement *result) {
    return unary<3>("ZQFq3ElementInv", &ZQFieldOps::inv, a, result);
}
ZK_EXPORT int ZQFq3ElementFrob(const ZQFieldElement *a, int i, ZQFieldElement *result) {
    // As in the quadratic case, i is passed on unreduced.
    return frob<3>("ZQFq3ElementFrob", a, i, result);
}

} // extern "C"
