// The Tate-pairing arithmetic against the vector files of its independent
// model (tests/tools/tate_model.py): integers and random values, Fp and
// Fp2, Solinas forms, curves, points, scalar multiples, pairing values,
// hashing and identities.
#include <functional>

#include "qbr-core/crypto/algorithms/primes/primes.h"
#include "qbr-core/crypto/qytk/xbn/xbn_fp.h"
#include "qbr-core/crypto/qytk/xbn/xbn_z.h"
#include "qbr-core/crypto/qytk/xcr/xcr_hash.h"
#include "qbr-core/crypto/qytk/xcr/xcr_random.h"
#include "qbr-core/crypto/qytk/xec/xec_map.h"
#include "qbr-core/crypto/qytk/xec/xec_tate1.h"
#include "qbr-core/crypto/qytk/xec/xec_tatecache.h"
#include "unit/qytk_test_support.h"

namespace qytk_model_vectors_test { // file-local names, distinct in a unity build
using namespace qyt;
using qbr::test::DataLine;
using qbr::test::readDataFile;

namespace {
// Names that another file of a unity batch may bring in from a namespace
// of the same names: these are ours.
using qyt::Pt;
using qyt::Z;

// Gives SCOPED_TRACE a label such as "fp:12", so a check that fails anywhere in a loop body also
// names the vector line that was being run.
std::string where(const std::string &file, const DataLine &line) {
    return file + ":" + std::to_string(line.lineNumber);
}

// A status field is either the word "empty", which stands for kEmpty, or a decimal number. Other
// text makes std::stoi throw, which ends the test rather than passing as some status.
int statusOf(const std::string &field) { return field == "empty" ? kEmpty : std::stoi(field); }

// The files write a zero-length byte string as "-". Anything else must be hex.
std::vector<unsigned char> bytesOr(const std::string &field) {
    return field == "-" ? std::vector<unsigned char>{} : hexBytes(field);
}

// ---- Integers and random values ---------------------------------------

TEST(QytkModel, IntegersAndRandomValues) {
    // The first field picks the kind of line, and each kind has its own layout. The expected
    // status stands before the expected value, and the value is compared only when the call
    // returned 0. The lines that draw random bytes end with the number of bytes consumed.
    Bf b;
    int checked = 0;
    for (const auto &line : readDataFile("tate/integers.txt")) {
        const auto &f = line.fields;
        SCOPED_TRACE(where("integers", line));
        if (f[0] == "rm") {
            Z n = zHex(b, f[1]);
            // Starts at 7 rather than at a plausible verdict, so a successful call that never
            // writes the flag does not match by accident.
            int prime = 7;
            const int status = CorxRabinMillerTest(n->integer, std::stoul(f[2], nullptr, 10),
                                                   std::stoul(f[3], nullptr, 10), nullptr, &prime);
            EXPECT_EQ(status, statusOf(f[4]));
            if (status == 0) {
                EXPECT_EQ(prime, std::stoi(f[5]));
            }
            // zProbabPrime takes neither a width nor a count, so it can be held against the direct
            // call only on lines that state 50 and the exact bit length of n. On those lines both
            // the status and the verdict must agree.
            if (f[3] == "50" && std::stoul(f[2]) == qxm_zSizeInBase(n.get(), 2)) {
                int flag = 7;
                EXPECT_EQ(zProbabPrime(&flag, n.get(), nullptr, b.bf()), status);
                if (status == 0) {
                    EXPECT_EQ(flag, prime);
                }
            }
        } else if (f[0] == "randbytes") {
            const auto length = static_cast<std::uint32_t>(std::stoul(f[1]));
            std::vector<unsigned char> bound = bytesOr(f[2]);
            // xcrRandomBytes gets the bound as a bare pointer with no size of its own, so a
            // shorter bound is widened to the output length with leading zero bytes, which keep
            // its big-endian value. With length 4, the bound 01ff becomes 000001ff. An empty bound
            // is left alone and goes in as null.
            if (!bound.empty() && bound.size() < length)
                bound.insert(bound.begin(), length - bound.size(), 0);
            // The generator hands out the bytes listed on the line, which makes the output
            // predictable and lets used() tell how many were drawn.
            QueueRandom random(b.lib(), bytesOr(f[3]));
            // One byte more than requested keeps the vector non-empty, so data() points at real
            // storage even when length is 0.
            std::vector<unsigned char> out(length + 1);
            const int status =
                xcrRandomBytes(b.lib(), random.get(), bound.empty() ? nullptr : bound.data(), out.data(), length);
            EXPECT_EQ(status, statusOf(f[4]));
            if (status == 0) {
                EXPECT_EQ(qbr::test::toHex(out.data(), length), f[5] == "-" ? "" : f[5]);
            }
            // Compared for refused calls as well, so the file also fixes how much input is drawn
            // before a call gives up.
            EXPECT_EQ(random.used(), std::stoul(f[6]));
        } else if (f[0] == "randbits") {
            QueueRandom random(b.lib(), bytesOr(f[4]));
            Z z = newZ(b);
            // Fields 1 to 3 are passed on as the three integer arguments, field 4 holds the queued
            // bytes, and fields 5 to 7 hold the status, the value and the bytes consumed.
            const int status = zRandomBits(z.get(), std::stoi(f[1]), std::stoi(f[2]), std::stoi(f[3]), random.get(),
                                           b.bf());
            EXPECT_EQ(status, statusOf(f[5]));
            if (status == 0) {
                EXPECT_EQ(hexOf(z.get()), f[6]);
            }
            EXPECT_EQ(random.used(), std::stoul(f[7]));
        } else if (f[0] == "randrange") {
            QueueRandom random(b.lib(), bytesOr(f[2]));
            Z bound = zHex(b, f[1]);
            Z z = newZ(b);
            const int status = zRandomRange(z.get(), bound.get(), random.get());
            EXPECT_EQ(status, statusOf(f[3]));
            if (status == 0) {
                EXPECT_EQ(hexOf(z.get()), f[4]);
            }
            EXPECT_EQ(random.used(), std::stoul(f[5]));
        } else {
            // ADD_FAILURE does not stop the loop: a line of unknown kind fails the test, and the
            // lines after it are still run.
            ADD_FAILURE() << "unknown line " << f[0];
        }
        ++checked;
    }
    // Without a lower bound, a data file that yields few or no lines would pass with next to
    // nothing compared.
    EXPECT_GT(checked, 50);
}

// ---- Fp and Fp2 ---------------------------------------------------------

TEST(QytkModel, Fp) {
    // Each line holds the operation, p, up to four operands, the status and up to two results. A
    // successful line is worked out once with a plain p, and for some operations again with
    // Montgomery constants and again in place. All the runs must give the same text.
    Bf b;
    int checked = 0;
    for (const auto &line : readDataFile("tate/fp.txt")) {
        const auto &f = line.fields;
        SCOPED_TRACE(where("fp", line));
        Z p = zHex(b, f[1]);
        // An operand the operation does not use is written "-" and becomes a fresh number, so the
        // four can be set up before the operation is known.
        auto opt = [&](const std::string &t) { return t == "-" ? newZ(b) : zHex(b, t); };
        Z a = opt(f[2]), x = opt(f[3]), c = opt(f[4]), d = opt(f[5]);
        Z r1 = newZ(b), r2 = newZ(b);
        const std::string &op = f[0];
        int status = -1;
        int count = -1;
        if (op == "add")
            status = fpAdd(r1.get(), a.get(), x.get(), p.get());
        else if (op == "sub")
            status = fpSub(r1.get(), a.get(), x.get(), p.get());
        else if (op == "mul")
            status = fpMul(r1.get(), a.get(), x.get(), p.get());
        else if (op == "sqr")
            status = fpSqr(r1.get(), a.get(), p.get());
        else if (op == "neg")
            status = fpNegate(r1.get(), a.get(), p.get());
        else if (op == "div")
            status = fpDiv(r1.get(), a.get(), x.get(), p.get(), b.bf());
        else if (op == "multidiv")
            status = fpMultiDiv(r1.get(), r2.get(), a.get(), x.get(), c.get(), d.get(), p.get(), b.bf());
        else if (op == "sqrt")
            status = fpSqrt(&count, r2.get(), a.get(), p.get(), b.bf());
        else
            ADD_FAILURE() << "unknown op " << op;
        EXPECT_EQ(status, std::stoi(f[6])) << op;
        // Refused lines end here, before the counter, so the minimum at the end of the test counts
        // successful operations only.
        if (status != 0)
            continue;
        // A square root has two outputs: the count goes against field 7 and the root, held in r2,
        // against field 8. The root is skipped where the file writes "-".
        if (op == "sqrt") {
            EXPECT_EQ(count, std::stoi(f[7]));
            if (f[8] != "-") {
                EXPECT_EQ(hexOf(r2.get()), f[8]);
            }
        } else {
            EXPECT_EQ(hexOf(r1.get()), f[7]) << op;
            // Only this operation fills both r1 and r2, so it alone reads field 8 as a second
            // quotient.
            if (op == "multidiv") {
                EXPECT_EQ(hexOf(r2.get()), f[8]);
            }
        }
        // The same through the Montgomery constants a curve attaches to its p.
        if (op == "mul" || op == "sqr" || op == "div") {
            // The constants are attached to a second copy of the modulus. The in-place run below
            // still uses p, so it stays on the path without them.
            Z pm = zHex(b, f[1]);
            ASSERT_EQ(qxm_zAttachModulus(pm.get()), 0);
            Z rm = newZ(b);
            int again = op == "mul"   ? fpMul(rm.get(), a.get(), x.get(), pm.get())
                        : op == "sqr" ? fpSqr(rm.get(), a.get(), pm.get())
                                      : fpDiv(rm.get(), a.get(), x.get(), pm.get(), b.bf());
            EXPECT_EQ(again, 0);
            EXPECT_EQ(hexOf(rm.get()), f[7]) << op << " with Montgomery constants";
        }
        // The same with the result in place of the first operand.
        if (op == "add" || op == "sub" || op == "mul" || op == "sqr" || op == "neg" || op == "div") {
            // The operand is read afresh because the call overwrites it. A routine that stored
            // part of its result before it had finished reading the first operand would give a
            // different value here. The second operand x stays separate.
            Z alias = opt(f[2]);
            int again = -1;
            if (op == "add")
                again = fpAdd(alias.get(), alias.get(), x.get(), p.get());
            else if (op == "sub")
                again = fpSub(alias.get(), alias.get(), x.get(), p.get());
            else if (op == "mul")
                again = fpMul(alias.get(), alias.get(), x.get(), p.get());
            else if (op == "sqr")
                again = fpSqr(alias.get(), alias.get(), p.get());
            else if (op == "neg")
                again = fpNegate(alias.get(), alias.get(), p.get());
            else
                again = fpDiv(alias.get(), alias.get(), x.get(), p.get(), b.bf());
            EXPECT_EQ(again, 0);
            EXPECT_EQ(hexOf(alias.get()), f[7]) << op << " in place";
        }
        ++checked;
    }
    EXPECT_GT(checked, 300);
}

TEST(QytkModel, Fp2) {
    // Field 3 changes meaning with the operation: a second Fp2 value for add, sub, mul and div, an
    // integer for mulz, and the exponent for pow. Field 4 is the status, field 5 the result, and
    // field 6 the step count of pow.
    Bf b;
    int checked = 0;
    for (const auto &line : readDataFile("tate/fp2.txt")) {
        const auto &f = line.fields;
        SCOPED_TRACE(where("fp2", line));
        const std::string &op = f[0];
        Z p = zHex(b, f[1]);
        // The cube root of one takes no operand, so its line may write "-" here, which f2Tok is
        // not asked to parse.
        F2 x = f[2] == "-" ? newF2(b) : f2Tok(b, f[2]);
        F2 r = newF2(b);
        int status = -1;
        int steps = 0;
        // The operation is a lambda so that one line can be run up to three times with different
        // outputs and inputs. It captures p by reference, so the runs after p is replaced below
        // use the new modulus without any change here.
        auto run = [&](fp2 out, fp2 in) -> int {
            if (op == "add" || op == "sub" || op == "mul" || op == "div") {
                F2 y = f2Tok(b, f[3]);
                if (op == "add")
                    return fp2Add(out, in, y.get(), p.get());
                if (op == "sub")
                    return fp2Sub(out, in, y.get(), p.get());
                if (op == "mul")
                    return fp2Mul(out, in, y.get(), p.get());
                return fp2Div(out, in, y.get(), p.get());
            }
            if (op == "neg")
                return fp2Negate(out, in, p.get());
            if (op == "sqr")
                return fp2Sqr(out, in, p.get());
            if (op == "mulz") {
                Z k = zHex(b, f[3]);
                return fp2MulZ(out, in, k.get(), p.get());
            }
            if (op == "pow") {
                Z e = zHex(b, f[3]);
                // Each run starts counting from zero, since the same variable serves the repeated
                // runs too. The comparison with the file is made after the first of them.
                steps = 0;
                return fp2Pow(out, in, e.get(), p.get(), nullptr, 0, &steps);
            }
            if (op == "cuberoot")
                return fp2SetCubeRootOne(out, p.get());
            ADD_FAILURE() << "unknown op " << op;
            return -1;
        };
        status = run(r.get(), x.get());
        EXPECT_EQ(status, std::stoi(f[4])) << op;
        if (status != 0)
            continue;
        EXPECT_EQ(tokOf(r.get()), f[5]) << op;
        if (op == "pow") {
            EXPECT_EQ(steps, std::stoi(f[6]));
        }
        {
            // Through the Montgomery constants a curve attaches to its p.
            Z plainP = std::move(p);
            // Replacing p itself, not a copy, is what switches the lambda over to the Montgomery
            // constants. The in-place run that follows therefore uses them as well.
            p = zHex(b, f[1]);
            ASSERT_EQ(qxm_zAttachModulus(p.get()), 0);
            F2 rm = newF2(b);
            F2 xm = f[2] == "-" ? newF2(b) : f2Tok(b, f[2]);
            EXPECT_EQ(run(rm.get(), xm.get()), 0);
            EXPECT_EQ(tokOf(rm.get()), f[5]) << op << " with Montgomery constants";
        }
        // The cube root has no input that its output could share, so it has no in-place form to
        // check.
        if (op != "cuberoot") {
            F2 alias = f2Tok(b, f[2]);
            EXPECT_EQ(run(alias.get(), alias.get()), 0);
            EXPECT_EQ(tokOf(alias.get()), f[5]) << op << " in place";
        }
        ++checked;
    }
    EXPECT_GT(checked, 400);
}

// ---- Solinas forms and curves -------------------------------------------

TEST(QytkModel, SolinasForms) {
    Bf b;
    int checked = 0;
    for (const auto &line : readDataFile("tate/solinas.txt")) {
        const auto &f = line.fields;
        SCOPED_TRACE(where("solinas", line));
        Z q = zHex(b, f[0]);
        // The fields start at 9 so that any the call leaves unwritten show up. All four are
        // compared whatever the status, so for a refused q the file also states what the form must
        // hold afterwards.
        ec1Solinas form{9, 9, 9, 9};
        EXPECT_EQ(ec1ToSolinas(&form, q.get(), b.bf()), std::stoi(f[1]));
        EXPECT_EQ(form.a, std::stoi(f[2]));
        EXPECT_EQ(form.b, std::stoi(f[3]));
        EXPECT_EQ(form.s, std::stoi(f[4]));
        EXPECT_EQ(form.c, std::stoi(f[5]));
        ++checked;
    }
    EXPECT_GT(checked, 20);
}

TEST(QytkModel, Curves) {
    // A line gives q and h, the status of building the curve, and then the values derived from
    // them: p and its byte length, the form of q, the cube exponent, zeta and a point of the
    // subgroup.
    Bf b;
    int checked = 0;
    for (const auto &line : readDataFile("tate/curves.txt")) {
        const auto &f = line.fields;
        SCOPED_TRACE(where("curves", line));
        Z q = zHex(b, f[1]), h = zHex(b, f[2]);
        ec1 e = nullptr;
        const int status = ec1New(&e, q.get(), h.get(), b.bf());
        // Takes charge of the curve before the first check, so the early continues below need no
        // cleanup of their own.
        Ec owner(e);
        EXPECT_EQ(status, std::stoi(f[3]));
        if (status != 0) {
            // A refused curve must leave the caller's pointer null, so nothing half-built is
            // handed out.
            EXPECT_EQ(e, nullptr);
            continue;
        }
        EXPECT_EQ(hexOf(e->p), f[4]);
        EXPECT_EQ(qxm_zSizeInBase(e->p, 256), std::stoul(f[5]));
        EXPECT_EQ(e->form.a, std::stoi(f[6]));
        EXPECT_EQ(e->form.b, std::stoi(f[7]));
        EXPECT_EQ(e->form.s, std::stoi(f[8]));
        EXPECT_EQ(e->form.c, std::stoi(f[9]));
        EXPECT_EQ(hexOf(e->cubeExp), f[10]);
        EXPECT_EQ(tokOf(e->zeta), f[11]);
        // The window method's table of 1P .. 15P cannot be made for q < 16.
        if (qxm_zSizeInBase(q.get(), 2) <= 4) {
            // Counted here because everything but the subgroup check has been compared. A curve
            // with q = 7, for example, has a 3-bit q and stops at this point.
            ++checked;
            continue;
        }
        Pt g = ptTok(b, f[12]);
        // Starts at 0, the opposite of what is expected, so a call that returns success without
        // setting the flag fails the next check.
        int inGroup = 0;
        EXPECT_EQ(ec1IsInSubgroup(&inGroup, g.get(), e), 0);
        EXPECT_EQ(inGroup, 1);
        ++checked;
    }
    EXPECT_GT(checked, 8);
}

// ---- Points ---------------------------------------------------------------

void checkPoints(const std::string &file, int atLeast) {
    // Runs one file of point operations. A line holds the operation, the curve name, one or two
    // operands, the status and the result. Each branch turns its result into the text form used by
    // the file, so a single comparison at the end serves them all.
    Bf b;
    Curves curves(b);
    int checked = 0;
    int skipped = 0;
    for (const auto &line : readDataFile(file)) {
        const auto &f = line.fields;
        SCOPED_TRACE(where(file, line));
        const std::string &op = f[0];
        if (op == "compress" || op == "decompress") { // byte forms of the raw face
            // Kept out of the checked count, so the minimum below speaks only for lines that were
            // really run. The number skipped is recorded as a test property instead.
            ++skipped;
            continue;
        }
        ec1 e = curves[f[1]];
        const int expected = std::stoi(f[4]);
        const std::uint32_t len = qxm_zSizeInBase(e->p, 256);
        Pt r = newPt(b);
        Z z = newZ(b);
        std::string got;
        int status = -1;
        if (op == "special") {
            Pt in = ptTok(b, f[2]);
            int flag = 7;
            status = ec1IsPointSpecial(&flag, in.get(), e);
            got = std::to_string(flag);
        } else if (op == "y2fromx" || op == "xfromy") {
            Z in = zHex(b, f[2]);
            status = op == "y2fromx" ? ec1Y2fromX(z.get(), in.get(), e) : ec1XfromY(z.get(), in.get(), e);
            got = hexOf(z.get());
        } else if (op == "pack") {
            Pt in = ptTok(b, f[2]);
            status = ec1PackPoint(z.get(), in.get(), e);
            // The packed number is written at the full byte length of p, so its hex keeps leading
            // zeros: with len 2 the value 5 reads "0005". If packing fails the buffer stays zero,
            // and it is not compared unless the status is 0.
            std::vector<unsigned char> out(len);
            if (status == 0) {
                EXPECT_EQ(qxm_zRawEncode(out.data(), len, z.get()), 0);
            }
            got = qbr::test::toHex(out);
        } else if (op == "unpack") {
            std::vector<unsigned char> bytes = hexBytes(f[2]);
            Z y = newZ(b);
            ASSERT_EQ(qxm_zRawDecode(y.get(), bytes.data(), static_cast<std::uint32_t>(bytes.size())), 0);
            // With null for x the routine has only y to go on, so comparing the whole point also
            // checks the x it recovers. The unpackxy lines pass both coordinates.
            status = ec1UnpackPoint(r.get(), nullptr, y.get(), e);
            got = tokOf(r.get());
        } else if (op == "unpackxy") {
            Z x = zHex(b, f[2]), y = zHex(b, f[3]);
            status = ec1UnpackPoint(r.get(), x.get(), y.get(), e);
            got = tokOf(r.get());
        } else if (op == "maptopoint") {
            Z y = zHex(b, f[2]);
            status = ec1MapToPoint(r.get(), y.get(), e);
            got = tokOf(r.get());
        } else if (op == "negate" || op == "distort" || op == "scott" || op == "double" || op == "fpdouble") {
            Pt in = ptTok(b, f[2]);
            if (op == "negate")
                status = ec1PointNegate(r.get(), in.get(), e);
            else if (op == "distort")
                status = ec1Distort(r.get(), in.get(), e);
            else if (op == "scott")
                status = ec1ScottDistort(r.get(), in.get(), e);
            else if (op == "double")
                status = ec1PointDouble(r.get(), in.get(), e);
            else {
                // This routine sees bare Fp coordinates and has no point to mark as infinite, so
                // the flag is cleared by hand before the result is printed as a point.
                status = ec1fpPointDouble(r->x->a, r->y->a, in->x->a, in->y->a, e->p, b.bf());
                r->infinity = 0;
            }
            got = tokOf(r.get());
            // In place.
            if (status == 0 && op != "fpdouble") {
                // A fresh copy of the operand serves as input and output at once. The bare
                // coordinate form is left out of this check.
                Pt alias = ptTok(b, f[2]);
                int again = -1;
                if (op == "negate")
                    again = ec1PointNegate(alias.get(), alias.get(), e);
                else if (op == "distort")
                    again = ec1Distort(alias.get(), alias.get(), e);
                else if (op == "scott")
                    again = ec1ScottDistort(alias.get(), alias.get(), e);
                else
                    again = ec1PointDouble(alias.get(), alias.get(), e);
                EXPECT_EQ(again, 0);
                EXPECT_EQ(tokOf(alias.get()), f[5]) << op << " in place";
            }
        } else if (op == "add" || op == "fpadd") {
            Pt p1 = ptTok(b, f[2]), p2 = ptTok(b, f[3]);
            if (op == "add") {
                status = ec1PointAdd(r.get(), p1.get(), p2.get(), e);
                if (status == 0) {
                    // Only the first operand is shared with the result. p2 is reused as it was, so
                    // it must have come through the first addition unchanged.
                    Pt alias = ptTok(b, f[2]);
                    EXPECT_EQ(ec1PointAdd(alias.get(), alias.get(), p2.get(), e), 0);
                    EXPECT_EQ(tokOf(alias.get()), f[5]) << "add in place";
                }
            } else {
                // As with fpdouble, only the four coordinates go in, and the flag is set by hand
                // because the routine cannot report infinity through it.
                status = ec1fpPointAdd(r->x->a, r->y->a, p1->x->a, p1->y->a, p2->x->a, p2->y->a, e->p, b.bf());
                r->infinity = 0;
            }
            got = tokOf(r.get());
        } else if (op == "multidouble") {
            Pt p1 = ptTok(b, f[2]), p2 = ptTok(b, f[3]);
            Pt r2 = newPt(b);
            status = ec1PointMultiDouble(r.get(), r2.get(), p1.get(), p2.get(), e);
            got = tokOf(r.get()) + ";" + tokOf(r2.get());
            if (status == 0) { // crosswise in place
                // The first result lands on the second operand and the second result on the first.
                // Writing either one before both inputs are read would spoil the other. The text
                // is then built as p2 followed by p1, to match the order of the results.
                EXPECT_EQ(ec1PointMultiDouble(p2.get(), p1.get(), p1.get(), p2.get(), e), 0);
                EXPECT_EQ(tokOf(p2.get()) + ";" + tokOf(p1.get()), f[5]) << "multidouble in place";
            }
        } else {
            ADD_FAILURE() << "unknown op " << op;
        }
        EXPECT_EQ(status, expected) << op;
        // Values are compared only when success was both expected and obtained. A wrong status has
        // already been reported, and a second failure on its output would add nothing.
        if (status == 0 && expected == 0) {
            EXPECT_EQ(got, f[5]) << op;
        }
        ++checked;
    }
    EXPECT_GT(checked, atLeast);
    ::testing::Test::RecordProperty("skipped_byte_forms", skipped);
}

TEST(QytkModel, PointsSmallCurves) { checkPoints("tate/points.txt", 500); }
TEST(QytkModel, Points512) { checkPoints("tate/points_p512.txt", 50); }

// ---- Scalar multiples -------------------------------------------------------

void checkScalars(const std::string &file, int atLeast) {
    // Lines for naf name no curve: they hold the number and its digits. The others hold the
    // method, the curve, the scalar, the point, the status and the product.
    Bf b;
    Curves curves(b);
    int checked = 0;
    for (const auto &line : readDataFile(file)) {
        const auto &f = line.fields;
        SCOPED_TRACE(where(file, line));
        const std::string &method = f[0];
        if (method == "naf") {
            Z k = zHex(b, f[1]);
            int *digits = nullptr;
            int count = 0;
            ASSERT_EQ(zMakeNAF(&digits, &count, k.get(), b.bf()), 0);
            std::string text;
            // The loop includes digits[count], so count is the index of the last digit and not
            // their number: a count of 3 gives four digits, 0 to 3.
            for (int j = 0; j <= count; ++j)
                text += (j != 0 ? "," : "") + std::to_string(digits[j]);
            zFreeNAF(&digits, b.bf());
            // zFreeNAF gets the address of the pointer and must null it, so the caller is not left
            // with a pointer to released memory.
            EXPECT_EQ(digits, nullptr);
            EXPECT_EQ(text, f[2]);
            ++checked;
            continue;
        }
        ec1 e = curves[f[1]];
        Z k = zHex(b, f[2]);
        Pt P = ptTok(b, f[3]);
        Pt r = newPt(b);
        const int expected = std::stoi(f[4]);
        int status = -1;
        if (method == "fp") {
            status = ec1PointMulFp(r.get(), k.get(), P.get(), e);
            if (status == 0) { // R may be P
                Pt alias = ptTok(b, f[3]);
                EXPECT_EQ(ec1PointMulFp(alias.get(), k.get(), alias.get(), e), 0);
                EXPECT_EQ(tokOf(alias.get()), f[5]);
            }
        } else if (method == "table" || method == "small") {
            mul1 T = nullptr;
            const bool small = method == "small";
            ASSERT_EQ(small ? mul1NewSmall(&T, e, b.bf()) : mul1New(&T, e, b.bf()), 0);
            // The table may be refused for the point itself. That status then stands for the whole
            // line and no multiplication is tried, so the file can expect a refusal from either
            // step.
            int pre = small ? ec1PointMulPreprocessSmall(T, P.get(), e) : ec1PointMulPreprocess(T, P.get(), e);
            status = pre != 0 ? pre : (small ? ec1PointMulSmall(r.get(), k.get(), T, e, nullptr, 0, nullptr)
                                             : ec1PointMulPostprocess(r.get(), k.get(), T, e, nullptr, 0, nullptr));
            // A small table also goes through the table entry point.
            if (small && pre == 0 && qxm_zSgn(k.get()) > 0 && qxm_zCmp(k.get(), e->p) < 0) {
                // Reached only with a table that was built and a scalar above 0 and below p.
                // Scalars outside that range are checked only against the small method's own
                // status.
                Pt viaPost = newPt(b);
                // O answers ZK_ERROR_INVALID_INPUT there, as from a full table.
                const int want = status == 0 && f[5] == "O" ? ZK_ERROR_INVALID_INPUT : status;
                // The two entry points differ when the product is O: the small method returns 0
                // and O, while this one refuses. A scalar equal to the order of the point is such
                // a case, and want is changed for it.
                EXPECT_EQ(ec1PointMulPostprocess(viaPost.get(), k.get(), T, e, nullptr, 0, nullptr), want);
                if (want == 0) {
                    EXPECT_EQ(tokOf(viaPost.get()), f[5]);
                }
            }
            mul1Del(T);
        } else {
            ADD_FAILURE() << "unknown method " << method;
        }
        EXPECT_EQ(status, expected) << method;
        if (status == 0 && expected == 0) {
            EXPECT_EQ(tokOf(r.get()), f[5]) << method;
        }
        ++checked;
    }
    EXPECT_GT(checked, atLeast);
}

TEST(QytkModel, ScalarSmallCurves) { checkScalars("tate/scalar.txt", 400); }
TEST(QytkModel, ScalarBig) { checkScalars("tate/scalar_big.txt", 60); }
TEST(QytkModel, Scalar1024) { checkScalars("tate/scalar_p1024.txt", 12); }

// ---- Pairings -----------------------------------------------------------------

void checkPairings(const std::string &file, int atLeast) {
    // A line holds the entry point, the curve, up to four operands, the status and the Fp2 value.
    // The miller and power lines check the two stages of the pairing apart, so a wrong full
    // pairing can be traced to one of them.
    Bf b;
    Curves curves(b);
    int checked = 0;
    for (const auto &line : readDataFile(file)) {
        const auto &f = line.fields;
        SCOPED_TRACE(where(file, line));
        const std::string &entry = f[0];
        ec1 e = curves[f[1]];
        F2 out = newF2(b);
        const int expected = std::stoi(f[6]);
        int status = -1;
        // Starts at zero for each line, so a positive value after the call proves that this call
        // advanced it.
        int counter = 0;
        if (entry == "power") {
            F2 x = f2Tok(b, f[2]);
            status = ec1TatePower(out.get(), x.get(), e, nullptr, 0, &counter);
        } else if (entry == "tate" || entry == "modified" || entry == "miller") {
            Pt A = ptTok(b, f[2]), B = ptTok(b, f[3]);
            if (entry == "tate")
                status = ec1TatePairing(out.get(), A.get(), B.get(), e, nullptr, 0, &counter);
            else if (entry == "modified")
                status = ec1TatePairingModified(out.get(), A.get(), B.get(), e, nullptr, 0, &counter);
            else
                status = ec1TateSolinasMiller(out.get(), A.get(), B.get(), e, nullptr, 0, &counter);
        } else {
            Pt A1 = ptTok(b, f[2]), B1 = ptTok(b, f[3]), A2 = ptTok(b, f[4]), B2 = ptTok(b, f[5]);
            if (entry == "multi") {
                status = ec1MultiTatePairing(out.get(), A1.get(), B1.get(), A2.get(), B2.get(), e, nullptr, 0,
                                             &counter);
                // The caller's precomputations give the same.
                if (status == 0) {
                    // Each precomputation is built from a first argument, A1 or A2, and the curve;
                    // B1 and B2 play no part in it. The pairing must then equal the value from the
                    // call that was given none.
                    ec1TatePrecomp pre1{}, pre2{};
                    ASSERT_EQ(ec1TateSolinasDoPrecomp(&pre1, A1.get(), e), 0);
                    ASSERT_EQ(ec1TateSolinasDoPrecomp(&pre2, A2.get(), e), 0);
                    F2 again = newF2(b);
                    EXPECT_EQ(ec1MultiTatePairingWithPrecomp(again.get(), A1.get(), B1.get(), A2.get(), B2.get(),
                                                             &pre1, &pre2, e, nullptr, 0, nullptr),
                              0);
                    EXPECT_EQ(tokOf(again.get()), f[7]);
                    ec1DestroyTateSolinasPrecomp(&pre1);
                    ec1DestroyTateSolinasPrecomp(&pre2);
                }
            } else if (entry == "multimiller") {
                // This entry cannot run without the precomputations, so they are asserted rather
                // than measured: the expected status on the line belongs to the Miller call alone.
                // Both are released once it returns, whatever it answered.
                ec1TatePrecomp pre1{}, pre2{};
                ASSERT_EQ(ec1TateSolinasDoPrecomp(&pre1, A1.get(), e), 0);
                ASSERT_EQ(ec1TateSolinasDoPrecomp(&pre2, A2.get(), e), 0);
                status = ec1MultiTateSolinasMillerWithPrecomp(out.get(), A1.get(), B1.get(), A2.get(), B2.get(),
                                                              &pre1, &pre2, e, nullptr, 0, &counter);
                ec1DestroyTateSolinasPrecomp(&pre1);
                ec1DestroyTateSolinasPrecomp(&pre2);
            } else if (entry == "multimodified") {
                status = ec1MultiTatePairingModified(out.get(), A1.get(), B1.get(), A2.get(), B2.get(), e, nullptr,
                                                     0, &counter);
            } else {
                ADD_FAILURE() << "unknown entry " << entry;
            }
        }
        EXPECT_EQ(status, expected) << entry;
        if (status == 0 && expected == 0) {
            EXPECT_EQ(tokOf(out.get()), f[7]) << entry;
        }
        if (status == 0) {
            EXPECT_GT(counter, 0) << entry << ": progress is offered";
        }
        ++checked;
    }
    EXPECT_GT(checked, atLeast);
}

TEST(QytkModel, PairingsSmallCurves) { checkPairings("tate/pairing.txt", 300); }
TEST(QytkModel, PairingsBig) { checkPairings("tate/pairing_big.txt", 40); }
TEST(QytkModel, Pairings1024) { checkPairings("tate/pairing_p1024.txt", 20); }

// ---- Hashing, keystream and identities -------------------------------------------

class Digests {
public:
    // The library context is borrowed, not owned, and must outlive this object. The tests declare
    // the Bf that supplies it first, so it is destroyed last.
    explicit Digests(ZkLibCtx *lib) : lib_(lib) {}
    ~Digests() {
        // Binding by reference gives the address of the pointer stored in the map, which is what
        // the destroy call takes.
        for (auto &[name, object] : made_)
            ZkDestroyAlgorithmObject(&object);
    }
    // Creates a digest on first request and returns the same object afterwards. The map keeps
    // ownership, so callers must not destroy it. Later lines reuse an object that earlier ones
    // have already hashed with, so leftover state would show up as a wrong digest.
    ZkAlgorithmObject *operator[](const std::string &name) {
        auto it = made_.find(name);
        if (it != made_.end())
            return it->second;
        static const std::map<std::string, ZkAlgorithmImpl> impls = {
            {"sha1", ZkAlgorithmImplSHA1},     {"sha224", ZkAlgorithmImplSHA224}, {"sha256", ZkAlgorithmImplSHA256},
            {"sha384", ZkAlgorithmImplSHA384}, {"sha512", ZkAlgorithmImplSHA512}, {"md5", ZkAlgorithmImplMD5}};
        ZkAlgorithmObject *object = nullptr;
        // An unknown name makes at() throw, and a failed creation throws below. Nothing is stored
        // in either case, so the map holds only usable objects.
        if (ZkCreateAlgorithmObject(lib_, impls.at(name), nullptr, &object) != 0)
            throw std::runtime_error("digest " + name);
        return made_[name] = object;
    }

private:
    ZkLibCtx *lib_;
    std::map<std::string, ZkAlgorithmObject *> made_;
};

TEST(QytkModel, HashingAndKeystream) {
    // Each line names its operation first. For all but xor the digest name follows, then the input
    // or the seed.
    Bf b;
    Digests digests(b.lib());
    int checked = 0;
    for (const auto &line : readDataFile("tate/hash.txt")) {
        const auto &f = line.fields;
        SCOPED_TRACE(where("hash", line));
        const std::string &op = f[0];
        if (op == "hash") {
            const std::vector<unsigned char> input = bytesOr(f[2]);
            const auto m = static_cast<std::uint32_t>(std::stoul(f[3]));
            // The extra last byte holds a marker that must survive. It is checked even when the
            // call is refused, so a failing call may not write past the end either.
            std::vector<unsigned char> out(m + 1, 0xA5);
            const int status = xcrHashObject(out.data(), m, input.data(), static_cast<std::uint32_t>(input.size()),
                                             digests[f[1]], b.bf());
            EXPECT_EQ(status, std::stoi(f[4]));
            if (status == 0) {
                EXPECT_EQ(qbr::test::toHex(out.data(), m), f[5] == "-" ? "" : f[5]);
            }
            EXPECT_EQ(out[m], 0xA5) << "nothing written past m bytes";
        } else if (op == "range") {
            const std::vector<unsigned char> s = bytesOr(f[2]);
            Z modulus = zHex(b, f[3]);
            Z r = newZ(b);
            // These lines must always succeed, so 0 is required outright and field 4 is not read.
            EXPECT_EQ(xcrHashToRangeObject(r.get(), s.data(), static_cast<std::uint32_t>(s.size()), modulus.get(),
                                           digests[f[1]], b.bf()),
                      0);
            EXPECT_EQ(hexOf(r.get()), f[5]);
        } else if (op == "stream") {
            const std::vector<unsigned char> seed = bytesOr(f[2]);
            // Not const, because the in-place run further down overwrites it.
            std::vector<unsigned char> input = bytesOr(f[3]);
            std::vector<unsigned char> out(input.size() + 1, 0xA5);
            const auto length = static_cast<std::uint32_t>(input.size());
            int status = xcrStreamObject(out.data(), input.data(), length, seed.data(),
                                         static_cast<std::uint32_t>(seed.size()), digests[f[1]], b.bf());
            EXPECT_EQ(status, std::stoi(f[4]));
            if (status == 0) {
                EXPECT_EQ(qbr::test::toHex(out.data(), length), f[5] == "-" ? "" : f[5]);
                EXPECT_EQ(out[length], 0xA5);
                // In place.
                EXPECT_EQ(xcrStreamObject(input.data(), input.data(), length, seed.data(),
                                          static_cast<std::uint32_t>(seed.size()), digests[f[1]], b.bf()),
                          0);
                // The input now holds the output, so it is compared with the same expected text as
                // the separate buffer.
                EXPECT_EQ(qbr::test::toHex(input), f[5] == "-" ? "" : f[5]);
            }
        } else if (op == "xor") {
            std::vector<unsigned char> x = bytesOr(f[1]), y = bytesOr(f[2]);
            std::vector<unsigned char> out(x.size());
            // The length comes from x alone, so y must be at least as long.
            EXPECT_EQ(xcrXor(out.data(), x.data(), y.data(), static_cast<std::uint32_t>(x.size()), b.bf()), 0);
            const std::string want = f[3] == "-" ? "" : f[3];
            EXPECT_EQ(qbr::test::toHex(out), want);
            EXPECT_EQ(xcrXor(x.data(), x.data(), y.data(), static_cast<std::uint32_t>(x.size()), b.bf()), 0);
            EXPECT_EQ(qbr::test::toHex(x), want);
        } else {
            ADD_FAILURE() << "unknown op " << op;
        }
        ++checked;
    }
    EXPECT_GT(checked, 150);
}

TEST(QytkModel, IdentitiesToPoints) {
    // Follows an identity through both steps: its SHA-1 hash into a range gives y, and the map
    // turns y into a curve point. The y is compared before it is mapped, so a mismatch shows which
    // of the steps went wrong.
    Bf b;
    Curves curves(b);
    Digests digests(b.lib());
    int checked = 0;
    for (const auto &line : readDataFile("tate/identity.txt")) {
        const auto &f = line.fields;
        SCOPED_TRACE(where("identity", line));
        ec1 e = curves[f[0]];
        const std::vector<unsigned char> id = bytesOr(f[1]);
        Z y = newZ(b);
        // Field 2 chooses the modulus: "q" reduces into the group order, and anything else into
        // the field prime p.
        ASSERT_EQ(xcrHashToRangeObject(y.get(), id.data(), static_cast<std::uint32_t>(id.size()),
                                       f[2] == "q" ? e->q : e->p, digests["sha1"], b.bf()),
                  0);
        EXPECT_EQ(hexOf(y.get()), f[3]);
        Pt P = newPt(b);
        // Not every y has to map to a point. The file lists the expected status, and such a line
        // ends after that check.
        const int status = ec1MapToPoint(P.get(), y.get(), e);
        EXPECT_EQ(status, std::stoi(f[4]));
        if (status == 0 && f[4] == "0") {
            EXPECT_EQ(tokOf(P.get()), f[5]);
            const std::uint32_t len = qxm_zSizeInBase(e->p, 256);
            // Each coordinate takes exactly len bytes with leading zeros, so y always starts at
            // offset len. For a 64-byte p that makes 128 bytes, with y from byte 64. Only the a
            // halves are written.
            std::vector<unsigned char> xy(2 * len);
            ASSERT_EQ(qxm_zRawEncode(xy.data(), len, P->x->a), 0);
            ASSERT_EQ(qxm_zRawEncode(xy.data() + len, len, P->y->a), 0);
            EXPECT_EQ(qbr::test::toHex(xy), f[6]);
        }
        ++checked;
    }
    EXPECT_GT(checked, 50);
}

} // namespace
} // namespace qytk_model_vectors_test
