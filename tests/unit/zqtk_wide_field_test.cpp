// The prime field above the fixed-width limbs (1536 to 4096 bits), whose
// elements are integers of the multiple-precision context: every element
// operation against OpenSSL's BN_ functions, the octet forms, constantMul of
// an extension record, allocation failures, and eight threads sharing one
// field.  The primes come from tests/data/zqtk_wide_primes.txt (made by
// tests/tools/zqtk_wide_primes.py), checked prime again here by OpenSSL.
#include <openssl/bn.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "qbr-core/crypto/zqtk/fields/zq_fp.h"
#include "support/counting_memory.h"
#include "support/data_file.h"
#include "unit/zqtk_test_support.h"

namespace zqtk_wide_field_test { // file-local names, distinct in a unity build
using namespace zqt;

namespace {

// Frees the context when the test leaves its scope, also through a failed ASSERT. Use it in place
// and do not copy it, since each copy would free the same context. A BN_CTX must not be used by
// two threads at once.
struct BnCtx {
    BN_CTX *c = BN_CTX_new();
    ~BnCtx() { BN_CTX_free(c); }
    operator BN_CTX *() const { return c; }
};

// One line of the prime file. The power of two in p - 1 lets tests choose a prime by its
// square-root method; for p = 13, p - 1 = 12 = 3 * 2^2, so twoPower would be 2.
struct WidePrime {
    int bits;
    int twoPower; // p - 1 = Q 2^twoPower, Q odd
    Bn p;
};

// Read once per process; the first test checks that each is prime.
const std::vector<WidePrime> &widePrimes() {
    // The lambda runs once, at the first call, so a bad line in the file is reported under
    // whichever test happens to call first. The vector lives until the process ends, so tests may
    // keep pointers into it.
    static const std::vector<WidePrime> primes = [] {
        std::vector<WidePrime> out;
        for (const auto &line : qbr::test::readDataFile("zqtk_wide_primes.txt")) {
            if (line.fields.size() != 3) {
                // A malformed line is skipped after the failure is recorded, so the count of eight
                // below will fail as well.
                ADD_FAILURE() << "line " << line.lineNumber;
                continue;
            }
            WidePrime w{std::stoi(line.fields[0]), std::stoi(line.fields[1]), bnHex(line.fields[2])};
            EXPECT_EQ(BN_num_bits(w.p.get()), w.bits) << "line " << line.lineNumber;
                int s = 0;
            Bn pm1 = bnDup(w.p.get());
            BN_sub_word(pm1.get(), 1);
            // Counts the trailing zero bits of p - 1, which is the exponent of 2 in it. For p =
            // 13, 12 is 1100 in binary and the loop stops at s = 2. It ends because p - 1 is not
            // zero.
            while (!BN_is_bit_set(pm1.get(), s))
                ++s;
            EXPECT_EQ(s, w.twoPower) << "line " << line.lineNumber;
            out.push_back(std::move(w));
        }
        EXPECT_EQ(out.size(), 8u);
        return out;
    }();
    return primes;
}

// Draws from 0 to n - 1, zero included, which is why callers that invert a drawn value may need a
// zero case. The values differ from run to run.
Bn randBelow(const BIGNUM *n) {
    Bn b(BN_new());
    BN_rand_range(b.get(), n);
    return b;
}

// Reference product computed by OpenSSL alone, so it shares no code path with the field operation
// it is compared with.
Bn modMul(const BIGNUM *a, const BIGNUM *b, const BIGNUM *p, BN_CTX *c) {
    Bn r(BN_new());
    BN_mod_mul(r.get(), a, b, p, c);
    return r;
}

// Checks which representation a field picks: the primes from the file and a 1025-bit prime must
// not be limb fields, while a 1024-bit prime must be one.
TEST(ZqWideField, FieldsAboveTheLimbsKeepProviderIntegers) {
    Arith ar;
    BnCtx bc;
    for (const auto &w : widePrimes()) {
        EXPECT_EQ(BN_check_prime(w.p.get(), bc, nullptr), 1) << w.bits;
        Fp f(ar, w.p.get());
        EXPECT_FALSE(qbr::zq::isLimbField(f.field())) << w.bits;
        E e(f, bnWord(5).get());
        // A non-null value pointer shows that the element holds an integer of the
        // multiple-precision context.
        EXPECT_NE(e.get()->value, nullptr);
    }
    // The widest limb field and the first one above it.
    Bn limbTop(BN_new()), above(BN_new());
    // 1024 bits fill sixteen 64-bit limbs exactly and 1025 bits would need a seventeenth, so these
    // two primes sit on either side of the switch.
    ASSERT_EQ(BN_generate_prime_ex(limbTop.get(), 1024, 0, nullptr, nullptr, nullptr), 1);
    ASSERT_EQ(BN_generate_prime_ex(above.get(), 1025, 0, nullptr, nullptr, nullptr), 1);
    Fp f1024(ar, limbTop.get()), f1025(ar, above.get());
    EXPECT_TRUE(qbr::zq::isLimbField(f1024.field()));
    EXPECT_FALSE(qbr::zq::isLimbField(f1025.field()));
    // The same product runs on both sides of the boundary, so a wrong choice of representation
    // would also show in the result.
    for (const Fp *f : {&f1024, &f1025}) {
        Bn a = randBelow(f->p()), b = randBelow(f->p());
        E ea(*f, a.get()), eb(*f, b.get()), er(*f);
        ASSERT_EQ(f->ops().mul(ea, eb, er), 0);
        EXPECT_TRUE(bnEq(er.bn().get(), modMul(a.get(), b.get(), f->p(), bc).get()));
    }
}

// Runs every prime through six rounds of operands, comparing each result with a BN_ computation on
// the plain integers, and then checks constants, square roots and the cached non-square once per
// prime.
TEST(ZqWideField, EveryOperationMatchesBn) {
    Arith ar;
    BnCtx bc;
    for (const auto &w : widePrimes()) {
        SCOPED_TRACE(std::to_string(w.bits) + " bits, s = " + std::to_string(w.twoPower));
        const BIGNUM *p = w.p.get();
        Fp f(ar, p);
        const ZQFieldOps &o = f.ops();
        Bn want(BN_new());
        // Halving in the field is multiplication by the inverse of 2, which exists because p is
        // odd. For p = 13 the inverse is 7, and 5 / 2 = 35 mod 13 = 9; indeed 9 + 9 = 18 = 5.
        Bn half(BN_mod_inverse(nullptr, bnWord(2).get(), p, bc));
        for (int i = 0; i < 6; ++i) {
            // Round 0 takes a = 0, round 1 takes a = p - 1 and round 2 takes b = 1; the other
            // operands are random. The zero round is what reaches the error branch below.
            Bn a = i == 0 ? bnWord(0) : (i == 1 ? bnDup(p) : randBelow(p));
            if (i == 1)
                BN_sub_word(a.get(), 1); // p - 1
            Bn b = i == 2 ? bnWord(1) : randBelow(p);
            E ea(f, a.get()), eb(f, b.get()), er(f);
            ASSERT_EQ(o.add(ea, eb, er), 0);
            BN_mod_add(want.get(), a.get(), b.get(), p, bc);
            EXPECT_TRUE(bnEq(er.bn().get(), want.get())) << "add";
            ASSERT_EQ(o.sub(ea, eb, er), 0);
            BN_mod_sub(want.get(), a.get(), b.get(), p, bc);
            EXPECT_TRUE(bnEq(er.bn().get(), want.get())) << "sub";
            ASSERT_EQ(o.mul(ea, eb, er), 0);
            EXPECT_TRUE(bnEq(er.bn().get(), modMul(a.get(), b.get(), p, bc).get())) << "mul";
            ASSERT_EQ(o.subfieldMul(ea, eb, er), 0);
            EXPECT_TRUE(bnEq(er.bn().get(), modMul(a.get(), b.get(), p, bc).get())) << "subfieldMul";
            ASSERT_EQ(o.sqr(ea, er), 0);
            BN_mod_sqr(want.get(), a.get(), p, bc);
            EXPECT_TRUE(bnEq(er.bn().get(), want.get())) << "sqr";
            // The result element starts with the value of b, so a negation that left part of an
            // old value behind would be seen. For a = 0 the answer must be 0, not p.
            E dirty(f, b.get());
            ASSERT_EQ(o.neg(ea, dirty), 0);
            BN_mod_sub(want.get(), bnWord(0).get(), a.get(), p, bc);
            EXPECT_TRUE(bnEq(dirty.bn().get(), want.get())) << "neg";
            ASSERT_EQ(o.divByTwo(ea, er), 0);
            EXPECT_TRUE(bnEq(er.bn().get(), modMul(a.get(), half.get(), p, bc).get())) << "divByTwo";
            if (!BN_is_zero(a.get())) {
                Bn inv(BN_mod_inverse(nullptr, a.get(), p, bc));
                ASSERT_EQ(o.inv(ea, er), 0);
                EXPECT_TRUE(bnEq(er.bn().get(), inv.get())) << "inv";
                ASSERT_EQ(o.div(eb, ea, er), 0);
                EXPECT_TRUE(bnEq(er.bn().get(), modMul(b.get(), inv.get(), p, bc).get())) << "div";
                // A negative exponent gives the inverse power.
                Z minusThree(ar.mp(), bnWord(3).get());
                // bnWord takes an unsigned value, so the negative exponent is made by subtraction:
                // 3 - 6 = -3, and further down 1 - 2 = -1.
                ZQZSubtractUI(minusThree, 6, minusThree);
                ASSERT_EQ(o.pow(ea, minusThree, er), 0);
                BN_mod_exp(want.get(), inv.get(), bnWord(3).get(), p, bc);
                EXPECT_TRUE(bnEq(er.bn().get(), want.get())) << "pow -3";
            } else {
                // Zero has no inverse, so inversion, division by it and a negative power must all
                // give the same error.
                EXPECT_EQ(o.inv(ea, er), ZK_ERROR_NO_INVERSE);
                EXPECT_EQ(o.div(eb, ea, er), ZK_ERROR_NO_INVERSE);
                Z minusOne(ar.mp(), bnWord(1).get());
                ZQZSubtractUI(minusOne, 2, minusOne);
                EXPECT_EQ(o.pow(ea, minusOne, er), ZK_ERROR_NO_INVERSE);
            }
            Bn e(BN_new());
            // The exponent lengths are 1, 301, 601, 901, 1201 and 1501 bits. With one bit the
            // exponent may be 0 or 1, which covers the smallest powers too.
            BN_rand(e.get(), 1 + i * 300, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY);
            Z ze(ar.mp(), e.get());
            ASSERT_EQ(o.pow(eb, ze, er), 0);
            BN_mod_exp(want.get(), b.get(), e.get(), p, bc);
            EXPECT_TRUE(bnEq(er.bn().get(), want.get())) << "pow";
            EXPECT_TRUE(bnEq(eb.bn().get(), b.get())) << "pow leaves its input";
            // isSqr is the Kronecker symbol of the plain value (0 counts as a square).
            int flag = 0;
            ASSERT_EQ(o.isSqr(ea, &flag), 0);
            EXPECT_EQ(flag, BN_kronecker(a.get(), p, bc) >= 0 ? 1 : 0) << "isSqr";
            // Square roots square back.
            E sq(f);
            // The root may come back as b or as p - b, so the test squares it again and compares
            // the squares.
            ASSERT_EQ(o.sqr(eb, sq), 0);
            ASSERT_EQ(o.sqroot(sq, er), 0);
            ASSERT_EQ(o.sqr(er, er), 0);
            ASSERT_EQ(o.equals(er, sq, &flag), 0);
            EXPECT_EQ(flag, 1) << "sqroot";
            // Aliasing: r = a, r = b, and all three one element.
            E al(f, a.get());
            // al holds a, then ab, then b + ab, and last the difference of itself with itself, so
            // each step reads an operand from the element it writes.
            ASSERT_EQ(o.mul(al, eb, al), 0);
            Bn ab = modMul(a.get(), b.get(), p, bc);
            EXPECT_TRUE(bnEq(al.bn().get(), ab.get()));
            ASSERT_EQ(o.add(eb, al, al), 0);
            BN_mod_add(want.get(), b.get(), ab.get(), p, bc);
            EXPECT_TRUE(bnEq(al.bn().get(), want.get()));
            ASSERT_EQ(o.sub(al, al, al), 0);
            EXPECT_TRUE(BN_is_zero(al.bn().get()));
            E bb(f, b.get());
            // Three in-place steps leave bb = -(b^2 / 2), and the BN_ calls below repeat them in
            // the same order. With p = 13 and b = 5 the values are 12, 6 and 7.
            ASSERT_EQ(o.sqr(bb, bb), 0);
            ASSERT_EQ(o.divByTwo(bb, bb), 0);
            ASSERT_EQ(o.neg(bb, bb), 0);
            BN_mod_sqr(want.get(), b.get(), p, bc);
            BN_mod_mul(want.get(), want.get(), half.get(), p, bc);
            BN_mod_sub(want.get(), bnWord(0).get(), want.get(), p, bc);
            EXPECT_TRUE(bnEq(bb.bn().get(), want.get()));
            // set, equals, frob, getCoefficient.
            E copy(f);
            ASSERT_EQ(o.set(eb, copy), 0);
            ASSERT_EQ(o.equals(copy, eb, &flag), 0);
            EXPECT_EQ(flag, 1);
            // By Fermat's theorem x^p = x in a prime field, so every Frobenius power leaves the
            // element as it is.
            ASSERT_EQ(o.frob(eb, 3, er), 0);
            EXPECT_TRUE(bnEq(er.bn().get(), b.get()));
            // A prime-field element is its own coefficient 0, returned as the same pointer and not
            // a copy; index 1 does not exist and gives null.
            EXPECT_EQ(o.getCoefficient(eb, 0), eb.get());
            EXPECT_EQ(o.getCoefficient(eb, 1), nullptr);
        }
        // Constants: zero, one, small values.
        E e(f);
        int flag = 9;
        // A new element must read as zero before anything is set, and flag starts at 9 so that an
        // unwritten answer cannot pass.
        ASSERT_EQ(o.isZero(e, &flag), 0);
        EXPECT_EQ(flag, 1);
        ASSERT_EQ(o.setOne(e), 0);
        ASSERT_EQ(o.isOne(e, &flag), 0);
        EXPECT_EQ(flag, 1);
        EXPECT_TRUE(BN_is_one(e.bn().get()));
        // The largest 32-bit argument checks that the value is taken as unsigned and not
        // sign-extended.
        ASSERT_EQ(o.setUI(0xFFFFFFFFu, e), 0);
        EXPECT_TRUE(bnEq(e.bn().get(), bnWord(0xFFFFFFFFul).get()));
        ASSERT_EQ(o.isOne(e, &flag), 0);
        EXPECT_EQ(flag, 0);
        ASSERT_EQ(o.setZero(e), 0);
        ASSERT_EQ(o.isZero(e, &flag), 0);
        EXPECT_EQ(flag, 1);
        // Zero must survive halving and the square root in place, and it counts as a square.
        ASSERT_EQ(o.divByTwo(e, e), 0);
        EXPECT_TRUE(BN_is_zero(e.bn().get()));
        ASSERT_EQ(o.sqroot(e, e), 0);
        EXPECT_TRUE(BN_is_zero(e.bn().get()));
        ASSERT_EQ(o.isSqr(e, &flag), 0);
        EXPECT_EQ(flag, 1);
        // sqroot of 4 is 2 or p - 2.
        E four(f, bnWord(4).get()), root(f);
        ASSERT_EQ(o.sqroot(four, root), 0);
        Bn pm2 = bnDup(p);
        BN_sub_word(pm2.get(), 2);
        const Bn got = root.bn();
        EXPECT_TRUE(bnEq(got.get(), bnWord(2).get()) || bnEq(got.get(), pm2.get()));
        // The non-square: the first of 2, 3, 4, ... with symbol -1, cached;
        // it has no root.
        E ns(f), again(f), r(f);
        ASSERT_EQ(o.generateNonSquare(ns), 0);
        // Half of the nonzero residues of an odd prime are non-squares, so the search ends. For p
        // = 7 it passes 2, which is 3^2 mod 7, and stops at 3.
        unsigned long first = 2;
        while (BN_kronecker(bnWord(first).get(), p, bc) != -1)
            ++first;
        EXPECT_TRUE(bnEq(ns.bn().get(), bnWord(first).get()));
        // The second call must leave the same pointer in the field, which shows that the cached
        // element was neither replaced nor rebuilt.
        ZQFieldElement *cached = f.field()->nonSquare.load();
        ASSERT_EQ(o.generateNonSquare(again), 0);
        EXPECT_EQ(f.field()->nonSquare.load(), cached);
        EXPECT_TRUE(bnEq(again.bn().get(), bnWord(first).get()));
        EXPECT_EQ(o.sqroot(ns, r), ZK_ERROR_INVALID_INPUT);
    }
}

// Checks the fixed-length big-endian form in both directions and which inputs are refused. The
// order of the steps matters: reading p leaves back at zero, and the last check expects it still
// to be zero after the refused inputs.
TEST(ZqWideField, OctetFormsAndRanges) {
    Arith ar;
    for (const auto &w : widePrimes()) {
        SCOPED_TRACE(w.bits);
        Fp f(ar, w.p.get());
        // Every element takes as many bytes as the prime, whatever its value; a 1536-bit prime
        // gives 192.
        const ZkU32 l = static_cast<ZkU32>(BN_num_bytes(w.p.get()));
        Bn a = randBelow(w.p.get());
        E ea(f, a.get());
        ZkU32 length = 0;
        ASSERT_EQ(ZQFieldElementOctetLength(ea, &length), 0);
        EXPECT_EQ(length, l);
        // Three spare bytes, and a fill of 0xEE, show that the reported length is the field's and
        // not the buffer's. want is padded with leading zeros, so a small random value still
        // compares correctly.
        std::vector<unsigned char> out(l + 3, 0xEE), want(l, 0);
        BN_bn2binpad(a.get(), want.data(), static_cast<int>(l));
        ASSERT_EQ(ZQFieldElementToOctetString(ea, out.data(), l + 3, &length), 0);
        EXPECT_EQ(length, l);
        EXPECT_EQ(std::vector<unsigned char>(out.begin(), out.begin() + l), want);
        std::vector<unsigned char> shortBuf(l - 1, 0xEE);
        // With one byte too few the call still reports the length it needs, and it leaves the
        // buffer all zero: neither the 0xEE fill nor part of the value remains.
        EXPECT_EQ(ZQFieldElementToOctetString(ea, shortBuf.data(), l - 1, &length), ZK_ERROR_BUFFER_TOO_SMALL);
        EXPECT_EQ(length, l);
        EXPECT_EQ(shortBuf, std::vector<unsigned char>(l - 1, 0));
        E back(f);
        ASSERT_EQ(ZQOctetStringToFieldElement(want.data(), l, back), 0);
        EXPECT_TRUE(bnEq(back.bn().get(), a.get()));
        // A short value reads as the same number.
        const unsigned char small[] = {0x01, 0x02};
        ASSERT_EQ(ZQOctetStringToFieldElement(small, 2, back), 0);
        EXPECT_TRUE(bnEq(back.bn().get(), bnWord(0x0102).get()));
        E zero(f);
        // out still holds the earlier value, so this also shows that a zero element writes all l
        // bytes and does not shrink to an empty string.
        ASSERT_EQ(ZQFieldElementToOctetString(zero, out.data(), l, &length), 0);
        EXPECT_EQ(std::vector<unsigned char>(out.begin(), out.begin() + l), std::vector<unsigned char>(l, 0));
        std::vector<unsigned char> pb(l);
        BN_bn2binpad(w.p.get(), pb.data(), static_cast<int>(l));
        // The upper bound is inclusive: the octets of p itself are accepted and read as 0, while
        // those of p + 1 below are refused.
        ASSERT_EQ(ZQOctetStringToFieldElement(pb.data(), l, back), 0);
        EXPECT_TRUE(BN_is_zero(back.bn().get()));
        Bn p1 = bnDup(w.p.get());
        BN_add_word(p1.get(), 1);
        // Sized from p + 1 itself and not from l, so the buffer fits even if the addition were to
        // carry into a new byte.
        std::vector<unsigned char> p1b(BN_num_bytes(p1.get()));
        BN_bn2bin(p1.get(), p1b.data());
        EXPECT_EQ(ZQOctetStringToFieldElement(p1b.data(), static_cast<ZkU32>(p1b.size()), back),
                  ZK_ERROR_INVALID_INPUT);
        // An empty string has its own length error, distinct from the error for a value out of
        // range.
        EXPECT_EQ(ZQOctetStringToFieldElement(pb.data(), 0, back), ZK_ERROR_INVALID_INPUT_LENGTH);
        Z minusOne(ar.mp(), bnWord(1).get());
        ZQZSubtractUI(minusOne, 2, minusOne);
        EXPECT_EQ(f.ops().fromZQZ(minusOne, back), ZK_ERROR_INVALID_INPUT);
        // Neither failure touched the element.
        EXPECT_TRUE(BN_is_zero(back.bn().get()));
    }
}

// constantMul multiplies a base-field element by the non-residue stored in an extension record.
// The test builds a degree 2 record for each constant and compares with a plain modular product,
// for the first and the last prime of the list.
TEST(ZqWideField, ConstantMulBySmallAndLargeNonResidues) {
    Arith ar;
    BnCtx bc;
    const auto &primes = widePrimes();
    for (const auto *w : {&primes.front(), &primes.back()}) {
        SCOPED_TRACE(w->bits);
        Fp f(ar, w->p.get());
        ZQFieldCtx *extCtx = nullptr;
        ASSERT_EQ(ZQCreateFieldCtx(ar.ctx(), &extCtx), 0);
        ASSERT_EQ(ZQInitFpContext(extCtx), 0); // record level only: the extension's own elements are not used
        for (unsigned long c : {1ul, 2ul, 3ul, 4ul, 5ul, 17ul}) {
            E nr(f, bnWord(c).get());
            Z pz(ar.mp(), w->p.get());
            ZQField *ext = nullptr;
            ASSERT_EQ(ZQCreateField(extCtx, pz, f.field(), 2, 0, nr, &ext), 0);
            // The record keeps the constant as a small number only below 15 and stores 0
            // otherwise. Of the values tried, 1 to 5 are kept and 17 gives 0, so both cases of the
            // multiplication are run.
            EXPECT_EQ(ext->smallNonResidue, c < 15 ? c : 0);
            EXPECT_EQ(ext->scratchCount, 7u);
            Bn a = randBelow(w->p.get());
            Bn want = modMul(a.get(), bnWord(c).get(), w->p.get(), bc);
            for (ZkU32 pool : {0u, 1u}) {
                // The pool flag says the caller holds the extension's scratch.
                if (pool != 0) {
                    // Passing pool = 1 promises that this thread already holds the scratch, so it
                    // is taken before the calls and given back after them. With pool = 0 the test
                    // takes nothing beforehand.
                    ASSERT_TRUE(ext->scratch.tryTake(ar.ctx()->threads));
                }
                // Made afresh for each pool value, because the in-place call below overwrites ea
                // with the product.
                E ea(f, a.get()), er(f);
                ASSERT_EQ(f.ops().constantMul(ext, ea, er, pool), 0);
                EXPECT_TRUE(bnEq(er.bn().get(), want.get())) << c;
                ASSERT_EQ(f.ops().constantMul(ext, ea, ea, pool), 0); // in place
                EXPECT_TRUE(bnEq(ea.bn().get(), want.get())) << c;
                if (pool != 0)
                    ext->scratch.give(ar.ctx()->threads);
            }
            // The record is released before the next constant makes its own, and the last one
            // before the context it was created in.
            ZQDestroyField(&ext);
        }
        ZQDestroyFieldCtx(&extCtx);
    }
}

// Curve code reaches elements only through the field's operations, so it
// runs over the wide field too: on y^2 = x^3 + x + 1 with P = (0, 1), the
// binary method agrees with doublings and additions.  The constant-time
// ladder needs fixed-width limbs and answers ZK_ERROR_INVALID_INPUT here.
TEST(ZqWideField, CurveArithmeticRunsOverTheWideField) {
    Arith ar;
    const WidePrime &w = widePrimes().front();
    Fp f(ar, w.p.get());
    // x is left at its initial zero and z is one, so the coordinates give P = (0, 1), which
    // satisfies 1 = 0 + 0 + 1.
    E a(f, bnWord(1).get()), b(f, bnWord(1).get()), x(f), y(f, bnWord(1).get()), z(f, bnWord(1).get());
    // Releases the curve even when an ASSERT leaves the test early. It is declared before the
    // points, so the points are destroyed first.
    struct CurveOwner {
        ZQEllipticCurve *c = nullptr;
        ~CurveOwner() { ZQDestroyEllipticCurve(&c); }
    } curve;
    ASSERT_EQ(ZQCreateEllipticCurve(a, b, &curve.c), 0);
    PointOwner pt(nullptr), want(nullptr), got(nullptr);
    ASSERT_EQ(ZQCreateEllipticCurvePointFromCoordinates(curve.c, x, y, z, &pt.p), 0);
    ASSERT_EQ(ZQCreateEllipticCurvePoint(curve.c, f.field(), &want.p), 0);
    ASSERT_EQ(ZQCreateEllipticCurvePoint(curve.c, f.field(), &got.p), 0);
    // want = 13 P = 2 (2 (2 P + P)) + P
    ASSERT_EQ(ZQEllipticCurvePointJacobianDouble(pt, want), 0);
    // want goes through 3 P, 6 P, 12 P and 13 P, each written over its own input, so doubling and
    // addition are tested in place as well.
    ASSERT_EQ(ZQEllipticCurvePointJacobianAdd(want, pt, want), 0);
    ASSERT_EQ(ZQEllipticCurvePointJacobianDouble(want, want), 0);
    ASSERT_EQ(ZQEllipticCurvePointJacobianDouble(want, want), 0);
    ASSERT_EQ(ZQEllipticCurvePointJacobianAdd(want, pt, want), 0);
    // One point has many Jacobian forms, depending on the steps that led to it. Both sides are
    // brought to affine form before they are compared.
    ASSERT_EQ(ZQEllipticCurvePointJacobianToAffine(want, want), 0);
    Z k(ar.mp(), bnWord(13).get());
    ZkU32 flag = 0;
    ASSERT_EQ(ZQEllipticCurvePointScalarMul(k, pt, got), 0);
    ASSERT_EQ(ZQEllipticCurvePointJacobianToAffine(got, got), 0);
    ASSERT_EQ(ZQEllipticCurvePointAffineEquals(got, want, &flag), 0);
    EXPECT_EQ(flag, 1u);
    // The signed-digit method reaches 13 P through other intermediate points than the binary one,
    // so it is checked separately against the same expected point.
    ASSERT_EQ(ZQEllipticCurvePointScalarMulNAFw(k, 4, pt, got), 0);
    ASSERT_EQ(ZQEllipticCurvePointJacobianToAffine(got, got), 0);
    ASSERT_EQ(ZQEllipticCurvePointAffineEquals(got, want, &flag), 0);
    EXPECT_EQ(flag, 1u);
    Z order(ar.mp(), w.p.get()), one(ar.mp(), bnWord(1).get());
    ZQEllipticCurveGroup *group = nullptr;
    ASSERT_EQ(ZQCreateEllipticCurveGroup(curve.c, f.field(), order, one, pt, &group), 0);
    // The refusal must be an error code and not a wrong point. The group is needed only for this
    // call and is destroyed right after it.
    EXPECT_EQ(qbr::zq::scalarMulConstTime(k, group, pt, got), ZK_ERROR_INVALID_INPUT);
    ZQDestroyEllipticCurveGroup(&group);
}

// The fixed-width kernels at every limb count, 1 to 16, below and at the
// widest prime the limbs hold: multiplication and squaring (its own
// kernel) against BN_mod_mul and BN_mod_sqr, in place too, at 0, 1, p - 1
// and random values.  The moduli are odd with their top bit set; Montgomery
// arithmetic needs no more.
TEST(ZqPrimeField, MultiplicationAndSquaringAtEveryLimbCount) {
    Arith ar;
    BnCtx bc;
    for (int limbs = 1; limbs <= 16; ++limbs) {
        // The second width leaves 33 bits in the top limb, so both need the same number of limbs:
        // 64 and 33 bits for one limb, 1024 and 993 for sixteen.
        for (int bits : {64 * limbs, 64 * limbs - 31}) {
            SCOPED_TRACE(bits);
            Bn p(BN_new());
            // The forced top bit makes the length exact, and the odd low bit gives the modulus an
            // inverse modulo a power of two. As the modulus need not be prime, this test uses no
            // inversion or square root.
            ASSERT_EQ(BN_rand(p.get(), bits, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ODD), 1);
            Fp f(ar, p.get());
            ASSERT_TRUE(qbr::zq::isLimbField(f.field()));
            const ZQFieldOps &o = f.ops();
            Bn pm1 = bnDup(p.get());
            BN_sub_word(pm1.get(), 1);
            std::vector<Bn> values;
            values.push_back(bnWord(0));
            values.push_back(bnWord(1));
            values.push_back(bnDup(pm1.get()));
            for (int i = 0; i < 12; ++i)
                values.push_back(randBelow(p.get()));
            Bn want(BN_new());
            for (size_t i = 0; i < values.size(); ++i) {
                const BIGNUM *a = values[i].get();
                // Picks the partner of each of the 15 values. As 7 and 15 share no factor, every
                // value serves as b exactly once: i = 0 takes index 3, i = 1 takes 10, and i = 2
                // takes 17 mod 15 = 2, so p - 1 is multiplied by itself.
                const BIGNUM *b = values[(i * 7 + 3) % values.size()].get();
                E ea(f, a), eb(f, b), er(f);
                ASSERT_EQ(o.sqr(ea, er), 0);
                BN_mod_sqr(want.get(), a, p.get(), bc);
                EXPECT_TRUE(bnEq(er.bn().get(), want.get())) << "sqr " << hex(a);
                // General multiplication of a by itself must match the separate squaring kernel;
                // want still holds a^2 from above.
                ASSERT_EQ(o.mul(ea, ea, er), 0);
                EXPECT_TRUE(bnEq(er.bn().get(), want.get())) << "mul by itself " << hex(a);
                ASSERT_EQ(o.sqr(ea, ea), 0); // in place
                EXPECT_TRUE(bnEq(ea.bn().get(), want.get())) << "sqr in place " << hex(a);
                // er holds a^2 here and is both second operand and result, so the expected value
                // is a^2 b, built from the same want.
                ASSERT_EQ(o.mul(eb, er, er), 0);
                BN_mod_mul(want.get(), want.get(), b, p.get(), bc);
                EXPECT_TRUE(bnEq(er.bn().get(), want.get())) << "mul " << hex(a) << " " << hex(b);
            }
        }
    }
}

// ---- Allocation failures ----------------------------------------------------

// One run of field creation and every operation that allocates, over a
// 2048-bit prime with p = 1 mod 4 (square roots by Tonelli-Shanks, which
// makes the non-square); the first failing status, everything released.
int wideRun(ZkLibCtx *ctx, ZkMpIntCtx *mp, const BIGNUM *prime, bool &outsUntouched) {
    outsUntouched = true;
    ZQFieldCtx *fctx = nullptr;
    ZQField *field = nullptr;
    ZQField *ext = nullptr;
    ZQFieldElement *a = nullptr;
    ZQFieldElement *b = nullptr;
    ZQFieldElement *r = nullptr;
    ZQZ *p = nullptr;
    ZQZ *z = nullptr;
    int status = 0;
    auto step = [&](int s, const void *out) {
        if (status == 0 && s != 0) {
            status = s;
            if (out != nullptr)
                outsUntouched = false;
        }
        return status == 0;
    };
    std::vector<unsigned char> bytes(static_cast<std::size_t>(BN_num_bytes(prime)));
    BN_bn2bin(prime, bytes.data());
    // Each call runs only while everything before it succeeded.
    auto run = [&](const std::function<int()> &call, const void *out = nullptr) {
        return status == 0 && step(call(), out);
    };
    // The && chain creates the objects in order of dependence and stops at the first failure.
    // Pointers not reached stay null, and the clean-up at the end passes them to the destroy
    // functions all the same.
    if (run([&] { return ZQZCreate(mp, &p); }, p) &&
        run([&] { return ZQOctetStringToZQZ(0, bytes.data(), static_cast<ZkU32>(bytes.size()), p); }) &&
        run([&] { return ZQCreateFieldCtx(ctx, &fctx); }, fctx) && run([&] { return ZQInitFpContext(fctx); }) &&
        run([&] { return ZQCreateField(fctx, p, nullptr, 1, 1, nullptr, &field); }, field) &&
        run([&] { return fctx->ops.create(field, &a); }, a) && run([&] { return fctx->ops.create(field, &b); }, b) &&
        run([&] { return fctx->ops.create(field, &r); }, r) && run([&] { return ZQZCreate(mp, &z); }, z)) {
        // The operation table belongs to fctx, so it is taken only inside the branch where that
        // context is known to exist.
        const ZQFieldOps &o = fctx->ops;
        int flag = 0;
        std::vector<unsigned char> out(bytes.size());
        ZkU32 len = 0;
        run([&] { return o.setUI(3, b); });
        // Uses b = 3 as the non-residue, so it has to follow the setUI above. The record is needed
        // only for the constantMul call further down.
        run([&] { return ZQCreateField(fctx, p, field, 2, 0, b, &ext); }, ext);
        run([&] { return o.setUI(12345, a); });
        run([&] { return o.mul(a, b, r); });
        run([&] { return o.sqr(r, r); });
        run([&] { return o.add(a, r, r); });
        run([&] { return o.sub(a, r, r); });
        run([&] { return o.neg(r, r); });
        run([&] { return o.divByTwo(r, r); });
        run([&] { return o.inv(a, r); });
        run([&] { return o.div(a, b, r); });
        run([&] { return ZQUInt32ToZQZ(77, z); });
        run([&] { return o.pow(a, z, r); });
        run([&] { return o.isSqr(a, &flag); });
        // r becomes a^2 first, so that the square root after it surely exists and a failure there
        // can only come from the injected allocation.
        run([&] { return o.sqr(a, r); });
        run([&] { return o.sqroot(r, r); });
        run([&] { return o.generateNonSquare(r); });
        // Works in place, so from here on a holds 12345 * 3 = 37035, and the conversions below use
        // that value.
        run([&] { return o.constantMul(ext, a, a, 0); });
        run([&] { return o.toZQZ(a, z); });
        run([&] { return o.fromZQZ(z, r); });
        run([&] { return ZQFieldElementToOctetString(a, out.data(), static_cast<ZkU32>(out.size()), &len); });
        run([&] { return ZQOctetStringToFieldElement(out.data(), len, r); });
    }
    // Released in reverse order of dependence on every path: the extension record before its base
    // field, the elements before their field, the field before its context.
    ZQDestroyField(&ext);
    CorxZQDestroyFieldElement(&a);
    CorxZQDestroyFieldElement(&b);
    CorxZQDestroyFieldElement(&r);
    ZQDestroyField(&field);
    ZQDestroyFieldCtx(&fctx);
    ZQZDestroy(&z);
    ZQZDestroy(&p);
    return status;
}

// Counts the allocations of one successful run, then repeats the run once for each of them with
// that allocation failing, comparing the status and the number of live blocks each time.
TEST(ZqWideField, EveryAllocationFailureAnswersMemoryAndLeaksNothing) {
    const auto &primes = widePrimes();
    const BIGNUM *prime = nullptr;
    // Looks for a 2048-bit prime whose p - 1 is divisible by at least 8; if several match, the
    // last one is used.
    for (const auto &w : primes)
        if (w.bits == 2048 && w.twoPower > 2)
            prime = w.p.get();
    ASSERT_NE(prime, nullptr);
    auto &mem = qbr::test::countingMemory();
    // The counting memory is shared by the process, so counts left over from earlier tests are
    // cleared first.
    mem.reset();
    {
        // This context allocates through the counting table, which is what lets the test count and
        // fail its requests.
        qbr::test::TestContext tc(true, qbr::test::countingMemoryImpl);
        ZkMpIntCtx *mp = nullptr;
        ASSERT_EQ(ZkCreateMpIntCtx(tc.ctx(), ZkMpIntImplOpenSSL, nullptr, &mp), 0);
        bool untouched = true;
        ASSERT_EQ(wideRun(tc.ctx(), mp, prime, untouched), 0); // warms the integer pools
        ZkClearErrorCtx(tc.errors());
        const long liveBefore = mem.live.load();
        const long callsBefore = mem.mallocCalls.load();
        const long wipedBefore = mem.wipedFrees.load();
        ASSERT_EQ(wideRun(tc.ctx(), mp, prime, untouched), 0);
        // The number of allocations in one run after warming up. It bounds the loop below, so each
        // position in the run is made to fail once.
        const long calls = mem.mallocCalls.load() - callsBefore;
        EXPECT_EQ(mem.live.load(), liveBefore);
        // Elements (flag 0x20) are wiped by the table when freed.
        EXPECT_GT(mem.wipedFrees.load() - wipedBefore, 10);
        ASSERT_GT(calls, 10);
        long settled = -1;
        for (long i = 1; i <= calls; ++i) {
            // failAt is an absolute call number, so the offset is added to the calls already made:
            // after 500 calls, i = 3 sets it to 503.
            mem.failAt = mem.mallocCalls.load() + i;
            const int status = wideRun(tc.ctx(), mp, prime, untouched);
            // Switched off before the checks, so that nothing they allocate can be made to fail.
            mem.failAt = -1;
            // Success is accepted too, for a run that can do without the failed allocation; any
            // status other than success or the memory error is wrong.
            EXPECT_TRUE(status == 0 || status == ZK_ERROR_MEMORY) << "allocation " << i << ": " << status;
            EXPECT_TRUE(untouched) << "allocation " << i;
            const auto statuses = tc.lastStatuses();
            if (status != 0 && !statuses.empty()) {
                EXPECT_EQ(statuses.front(), static_cast<ZkU32>(ZK_ERROR_MEMORY)) << "allocation " << i;
            }
            // The first recorded failure leaves the thread's error storage
            // behind; beyond that the live count must not move.
            if (settled < 0)
                settled = mem.live.load();
            EXPECT_EQ(mem.live.load(), settled) << "allocation " << i;
        }
        // Bounds what the first failure may leave behind to four blocks. The equality inside the
        // loop would not notice a larger amount, since it compares only with the settled count.
        EXPECT_LE(settled - liveBefore, 4);
        ZkDestroyMpIntCtx(&mp);
    }
}

// ---- Threads ------------------------------------------------------------------

// Eight threads on one shared field and shared input elements: each gets the
// single-thread answers, and the first use of the non-square (through
// Tonelli-Shanks square roots) races between them.
TEST(ZqWideField, EightThreadsShareOneField) {
    Arith ar;
    BnCtx bc;
    const auto &primes = widePrimes();
    const WidePrime *w = nullptr;
    for (const auto &c : primes)
        if (c.bits == 1536 && c.twoPower > 2)
            w = &c;
    ASSERT_NE(w, nullptr);
    const BIGNUM *p = w->p.get();
    // A field made for this test alone, so its non-square is not cached until the threads ask for
    // it.
    Fp f(ar, p);
    const ZQFieldOps &o = f.ops();
    Bn a = randBelow(p), b = randBelow(p);
    E ea(f, a.get()), eb(f, b.get());
    // All expected values are computed before any thread starts, since the BN_CTX they use belongs
    // to one thread at a time.
    Bn wantMul = modMul(a.get(), b.get(), p, bc);
    Bn wantInv(BN_mod_inverse(nullptr, a.get(), p, bc));
    Bn wantSq(BN_new());
    BN_mod_sqr(wantSq.get(), b.get(), p, bc);
    unsigned long first = 2;
    // Found with OpenSSL and not by asking the field, which would fill the cache and take away the
    // race this test wants.
    while (BN_kronecker(bnWord(first).get(), p, bc) != -1)
        ++first;
    // The threads only add to this counter; the main thread makes the assertion once, after all of
    // them have joined.
    std::atomic<int> failures{0};
    std::atomic<int> ready{0};
    auto work = [&] {
        ++ready;
        // Holds every thread until all have arrived, so that the first uses overlap. The 8 must
        // equal the number of threads started below; with fewer the loop would never end.
        while (ready.load() < 8) {
        }
        // Each thread writes only to its own elements; the shared ea and eb are read and never
        // used as results.
        E r(f), sq(f), ns(f);
        int flag = 0;
        // The first round meets the empty cache, and the later ones run with the non-square
        // already in place.
        for (int round = 0; round < 4; ++round) {
            if (o.mul(ea, eb, r) != 0 || !bnEq(r.bn().get(), wantMul.get()))
                ++failures;
            if (o.inv(ea, r) != 0 || !bnEq(r.bn().get(), wantInv.get()))
                ++failures;
            // The chain stops at the first failing call, so flag is read only after equals has set
            // it. Squares are compared because the sign of the root is open.
            if (o.sqr(eb, sq) != 0 || o.sqroot(sq, r) != 0 || o.sqr(r, r) != 0 || o.equals(r, sq, &flag) != 0 ||
                flag != 1)
                ++failures;
            if (o.generateNonSquare(ns) != 0 || !bnEq(ns.bn().get(), bnWord(first).get()))
                ++failures;
        }
        // Confirms at the end that the shared operands still hold their starting values after all
        // the reads.
        if (!bnEq(ea.bn().get(), a.get()) || !bnEq(eb.bn().get(), b.get()))
            ++failures;
    };
    std::vector<std::thread> pool;
    for (int i = 0; i < 8; ++i)
        pool.emplace_back(work);
    // The lambda holds references to locals of this test, so every thread must be joined before
    // they go out of scope.
    for (auto &t : pool)
        t.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_NE(f.field()->nonSquare.load(), nullptr);
}

} // namespace
} // namespace zqtk_wide_field_test
