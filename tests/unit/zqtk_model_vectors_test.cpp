// The pairing arithmetic against the vectors of its independent model
// (tests/tools/zqtk_model.py, written from the description of the
// arithmetic; the files under tests/data/zqtk/ are its output): exact
// Jacobian X, Y, Z of every point operation and special case, every entry of
// the comb and NAFw tables, every scalar multiplication method, NAF and JSF
// digits, Jacobi symbols, Montgomery values and octet forms.
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <tuple>

#include "support/data_file.h"
#include "unit/zqtk_test_support.h"

namespace zqtk_model_vectors_test { // file-local names, distinct in a unity build
using namespace zqt;
using qbr::test::DataLine;
using qbr::test::fromHex;
using qbr::test::readDataFile;

namespace {

// Trace text for a data row. A field over 24 characters is cut to its first 20 plus "...", so a
// 64-digit hex number takes 23 characters and a failure message stays readable.
std::string where(const DataLine &line) {
    std::ostringstream s;
    s << "line " << line.lineNumber << ":";
    for (const auto &f : line.fields)
        s << ' ' << (f.size() > 24 ? f.substr(0, 20) + "..." : f);
    return s.str();
}

// Compares values, not text, so leading zeros or letter case in the file's hex make no difference.
// The number parsed from `want` is a temporary that lives until the end of the full expression,
// long enough for BN_cmp.
bool sameNumber(const BIGNUM *got, const std::string &want) { return BN_cmp(got, bnHex(want).get()) == 0; }

// Every curve of curves.txt, with its prime field, built once.
class Curves {
public:
    // Reads a name and seven hex numbers per row. The parameters sit behind a unique_ptr, so the
    // reference handed to Curve keeps its address when `params_` grows and moves its pointers. A
    // repeated name would replace the earlier Curve, while the earlier parameters stay in
    // `params_`.
    explicit Curves(Arith &ar) : ar_(ar) {
        for (const DataLine &l : readDataFile("zqtk/curves.txt")) {
            const auto &f = l.fields;
            auto cp = std::make_unique<CurveParams>(CurveParams{f[0], bnHex(f[1]), bnHex(f[2]), bnHex(f[3]),
                                                                bnHex(f[4]), bnHex(f[5]), bnHex(f[6]), bnHex(f[7])});
            curves_[f[0]] = std::make_unique<Curve>(ar_, *cp);
            params_.push_back(std::move(cp));
        }
    }
    // Looks the name up with find, so an unknown curve throws and ends the test instead of adding
    // an empty entry that would then be dereferenced.
    const Curve &operator[](const std::string &name) const {
        auto it = curves_.find(name);
        if (it == curves_.end())
            throw std::runtime_error("no curve " + name);
        return *it->second;
    }

private:
    // Member order matters: members are destroyed in reverse, so the curves go before the
    // parameters they were built from. The Arith is only referenced and has to outlive this
    // object, which is why the tests declare it first.
    Arith &ar_;
    std::vector<std::unique_ptr<CurveParams>> params_;
    std::map<std::string, std::unique_ptr<Curve>> curves_;
};

// A point with the given stored X, Y, Z (caller destroys).
ZQEllipticCurvePoint *makePoint(const Curve &c, const std::string &x, const std::string &y, const std::string &z) {
    // The coordinates are taken as Jacobian ones and Z need not be 1, so a row can pick any
    // representation of a point. A nonzero status throws, so callers need no null check.
    E ex(c.fp(), bnHex(x).get()), ey(c.fp(), bnHex(y).get()), ez(c.fp(), bnHex(z).get());
    ZQEllipticCurvePoint *pt = nullptr;
    if (ZQCreateEllipticCurvePointFromCoordinates(c.curve(), ex, ey, ez, &pt) != 0)
        throw std::runtime_error("point");
    return pt;
}

// Empty when the stored coordinates are X, Y, Z; else what differs.
std::string coordsDiffer(const Curve &c, const ZQEllipticCurvePoint *pt, const std::string &x, const std::string &y,
                         const std::string &z) {
    // The comparison is exact, not up to the Jacobian scaling x = X/Z^2, y = Y/Z^3. The triples
    // (x, y, 1) and (4x, 8y, 2) are the same point, yet they are reported as different here. The
    // callers compare the returned text with "", so a failure prints the coordinates that are off.
    const std::vector<Bn> got = c.coords(pt);
    const std::string want[3] = {x, y, z};
    std::string out;
    for (int i = 0; i < 3; ++i)
        if (!sameNumber(got[i].get(), want[i]))
            out += std::string(" ") + "XYZ"[i] + " is " + hex(got[i].get()) + ", model " + want[i];
    return out;
}

// ---- Point operations ----------------------------------------------------

using Binary = int (*)(const ZQEllipticCurvePoint *, const ZQEllipticCurvePoint *, ZQEllipticCurvePoint *);
using Unary = int (*)(const ZQEllipticCurvePoint *, ZQEllipticCurvePoint *);

// Fields of a row: curve, operation, operand kind, X Y Z of the first operand, X Y Z of the
// second, X Y Z of the result. A failed ASSERT returns from the whole test, so the rows after it
// are not run; a failed EXPECT lets them go on.
TEST(ZqModelVectors, PointOperationsGiveTheModelsExactCoordinates) {
    Arith ar;
    Curves curves(ar);
    // The map an operation's name is found in also decides how many operands it is called with. A
    // new operation has to be added to one of the two maps and to the count at the end of the
    // test.
    const std::map<std::string, Binary> binary = {{"jadd", ZQEllipticCurvePointJacobianAdd},
                                                  {"jsub", ZQEllipticCurvePointJacobianSubtract},
                                                  {"aadd", ZQEllipticCurvePointAffineAdd},
                                                  {"asub", ZQEllipticCurvePointAffineSubtract}};
    const std::map<std::string, Unary> unary = {{"jdbl", ZQEllipticCurvePointJacobianDouble},
                                                {"adbl", ZQEllipticCurvePointAffineDouble},
                                                {"affine", ZQEllipticCurvePointJacobianToAffine},
                                                {"neg", ZQEllipticCurvePointNeg}};
    // Collected so that a data file which lost an operation or a curve fails at the end instead of
    // passing with less covered.
    std::set<std::string> opsSeen, curvesSeen;
    const auto lines = readDataFile("zqtk/point_ops.txt");
    ASSERT_FALSE(lines.empty());
    for (const DataLine &l : lines) {
        SCOPED_TRACE(where(l));
        // Checked before any indexing, since the fields are read up to f[11] without further
        // tests.
        ASSERT_EQ(l.fields.size(), 12u);
        const auto &f = l.fields;
        const Curve &c = curves[f[0]];
        const std::string &op = f[1], &objects = f[2];
        opsSeen.insert(op);
        curvesSeen.insert(f[0]);
        // Result in a fresh point, in the first operand, in the second.
        const int variants = objects == "two" ? 3 : 2;
        // The third pass, with the result in the second operand, runs for "two" alone. For "same"
        // and "-" there is no second object, so `q` is null and could not take a result.
        for (int v = 0; v < variants; ++v) {
            SCOPED_TRACE(v == 0 ? "fresh result" : (v == 1 ? "result is the first operand" : "result is the second"));
            // The operands are rebuilt in each pass because the pass before may have written its
            // result over one of them.
            PointOwner p(makePoint(c, f[3], f[4], f[5]));
            PointOwner q(objects == "two" ? makePoint(c, f[6], f[7], f[8]) : nullptr);
            PointOwner fresh(c.fresh());
            ZQEllipticCurvePoint *r = v == 0 ? fresh.p : (v == 1 ? p.p : q.p);
            if (unary.count(op) != 0) {
                ASSERT_EQ(objects, "-");
                ASSERT_EQ(unary.at(op)(p, r), 0);
            } else {
                ASSERT_EQ(binary.count(op), 1u) << op;
                // With "same" one object is passed as both operands, so equal pointers are covered
                // as well as equal values. In the second pass the result is that object too, and
                // all three arguments coincide.
                ASSERT_EQ(binary.at(op)(p, objects == "same" ? p.p : q.p, r), 0);
            }
            EXPECT_EQ(coordsDiffer(c, r, f[9], f[10], f[11]), "");
        }
    }
    // Four binary and four unary operations.
    EXPECT_EQ(opsSeen.size(), 8u);
    EXPECT_EQ(curvesSeen.size(), 4u);
}

// ---- Tables and scalar multiplication ------------------------------------

struct TableKey {
    // Identifies a table by everything it is built from. `m` takes part in building comb tables
    // alone; NAFw keys use 0 for it throughout, so that two lookups of the same table meet in one
    // entry. The point is compared as text, as it stands in the data files.
    std::string curve, kind;
    int w, m;
    std::string px, py;
    bool operator<(const TableKey &o) const {
        // Lexicographic order over all six fields. A field left out here would make two different
        // tables count as one key, and the second would be served the first one's entries.
        return std::tie(curve, kind, w, m, px, py) < std::tie(o.curve, o.kind, o.w, o.m, o.px, o.py);
    }
};

// The library's tables, built on first use and destroyed with the cache.
class Tables {
public:
    explicit Tables(const Curves &curves) : curves_(curves) {}
    // The destroy functions need the same `w` the table was built with, and it is taken from the
    // key. The base point is released after its table.
    ~Tables() {
        for (auto &[key, t] : tables_) {
            if (key.kind == "comb")
                ZQEllipticCurvePointDestroyPrecompTableCombMethod(key.w, &t.table);
            else
                ZQEllipticCurvePointDestroyPrecompTableNAFw(key.w, &t.table);
            ZQDestroyEllipticCurvePoint(&t.base);
        }
    }
    // The entries hold raw pointers that the destructor frees, so a copy would free them twice.
    Tables(const Tables &) = delete;
    Tables &operator=(const Tables &) = delete;

    // The returned table stays owned by this object: callers must not destroy it or use it after
    // the cache is gone. The same key gives the same pointer again, so a table is built once
    // however many rows use it.
    ZQPrecompTable *get(const TableKey &key) {
        auto it = tables_.find(key);
        if (it != tables_.end())
            return it->second.table;
        Entry e;
        const Curve &c = curves_[key.curve];
        // Base points are given as x and y, with Z = 1.
        e.base = makePoint(c, key.px, key.py, "1");
        const int status = key.kind == "comb"
                               ? ZQEllipticCurvePointBuildPrecompTableCombMethod(e.base, key.w, key.m, &e.table)
                               : ZQEllipticCurvePointBuildPrecompTableNAFw(e.base, key.w, &e.table);
        if (status != 0) {
            // The entry is not in the map yet, so the destructor would not see this base point; it
            // has to be released before the throw. A failed build therefore leaves nothing in the
            // cache.
            ZQDestroyEllipticCurvePoint(&e.base);
            throw std::runtime_error("table build " + std::to_string(status));
        }
        // Copies two raw pointers. Entry has no destructor, so ownership passes to the map when
        // the local `e` goes out of scope.
        tables_[key] = e;
        return e.table;
    }

private:
    struct Entry {
        ZQEllipticCurvePoint *base = nullptr;
        ZQPrecompTable *table = nullptr;
    };
    // Held by reference and used when a table is built, so the Curves object must be declared
    // before the Tables that use it.
    const Curves &curves_;
    std::map<TableKey, Entry> tables_;
};

TEST(ZqModelVectors, PrecomputationTablesHoldTheModelsEntries) {
    Arith ar;
    Curves curves(ar);
    Tables tables(curves);
    // Positions met so far for each table, used after the loop to tell whether the file covered a
    // table completely.
    std::map<TableKey, std::set<int>> positions;
    const auto lines = readDataFile("zqtk/tables.txt");
    ASSERT_FALSE(lines.empty());
    for (const DataLine &l : lines) {
        SCOPED_TRACE(where(l));
        ASSERT_EQ(l.fields.size(), 10u);
        const auto &f = l.fields;
        // Fields: curve, kind, w, m or "-", the base point's x and y, the position, then X Y Z of
        // the entry there.
        const TableKey key{f[0], f[1], std::stoi(f[2]), f[3] == "-" ? 0 : std::stoi(f[3]), f[4], f[5]};
        const int pos = std::stoi(f[6]);
        ZQPrecompTable *table = tables.get(key);
        ASSERT_NE(table, nullptr);
        const ZQEllipticCurvePoint *entry = table[pos];
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(coordsDiffer(curves[f[0]], entry, f[7], f[8], f[9]), "");
        positions[key].insert(pos);
    }
    // Every table is listed in full, positions 0 .. size - 1.
    for (const auto &[key, seen] : positions) {
        // For w = 4 a comb table has 2^4 - 2 = 14 entries, one fewer than the nonzero 4-bit
        // patterns. A NAFw table has 2^2 - 1 = 3, one fewer than the positive odd digits 1, 3, 5,
        // 7 of that width.
        const int size = key.kind == "comb" ? (1 << key.w) - 2 : (1 << (key.w - 2)) - 1;
        EXPECT_EQ(static_cast<int>(seen.size()), size) << key.curve << " " << key.kind << " w=" << key.w;
        // Together with the count this leaves no gap: three distinct positions from 0 upwards
        // whose largest is 2 can only be 0, 1 and 2. The set has at least one element, because a
        // key enters the map together with a position, so rbegin is valid.
        EXPECT_EQ(*seen.rbegin(), size - 1);
    }
}

// Fields: curve, method, w, m, first scalar, first base x and y, second scalar, second base x and
// y, expected status, result X Y Z. A "-" stands for a value the method does not take.
TEST(ZqModelVectors, EveryScalarMultiplicationMethodGivesTheModelsResult) {
    Arith ar;
    Curves curves(ar);
    Tables tables(curves);
    std::set<std::string> methodsSeen;
    const auto lines = readDataFile("zqtk/scalar_mul.txt");
    ASSERT_FALSE(lines.empty());
    for (const DataLine &l : lines) {
        SCOPED_TRACE(where(l));
        ASSERT_EQ(l.fields.size(), 14u);
        const auto &f = l.fields;
        const Curve &c = curves[f[0]];
        const std::string &method = f[1];
        methodsSeen.insert(method);
        const int w = f[2] == "-" ? 0 : std::stoi(f[2]);
        const int m = f[3] == "-" ? 0 : std::stoi(f[3]);
        const bool two = f[7] != "-";
        // "same" in place of the second x means the second base point is the very object used as
        // the first, not an equal copy.
        const bool sameObject = f[8] == "same";
        // `k2` gets a value just for rows with two scalars; the methods with one scalar do not
        // read it.
        Z k1(ar.mp(), bnHex(f[4]).get()), k2(ar.mp());
        if (two)
            k2.set(bnHex(f[7]).get());
        const int wantStatus = std::stoi(f[10]);
        // Result in a fresh point, then in (a copy of) the first base point.
        for (int v = 0; v < 2; ++v) {
            SCOPED_TRACE(v == 0 ? "fresh result" : "result is the base point");
            // Built anew in each pass, since the second pass lets the method overwrite it with the
            // result.
            PointOwner p1(makePoint(c, f[5], f[6], "1"));
            PointOwner p2(two && !sameObject ? makePoint(c, f[8], f[9], "1") : nullptr);
            // Null for rows with a single scalar, whose methods are not given `q`.
            ZQEllipticCurvePoint *q = sameObject ? p1.p : p2.p;
            PointOwner fresh(c.fresh());
            ZQEllipticCurvePoint *r = v == 0 ? fresh.p : p1.p;
            // Builds the table on first use and takes it from the cache in the second pass. The
            // cache builds its own base point, so a pass that overwrites `p1` leaves the cached
            // one alone.
            auto combOf = [&](const std::string &x, const std::string &y) {
                return tables.get(TableKey{f[0], "comb", w, m, x, y});
            };
            int status = -1;
            if (method == "binary") {
                status = ZQEllipticCurvePointScalarMul(k1, p1, r);
            } else if (method == "comb") {
                status = ZQEllipticCurvePointScalarMulCombMethodTableInput(k1, w, m, p1, combOf(f[5], f[6]), r);
            } else if (method == "combwrap") {
                // A comb table for w = 1 would have 2^1 - 2 = 0 entries, so none is requested and
                // the method gets a null table. The row states which status or result is expected
                // then.
                ZQPrecompTable *t = w >= 2 ? combOf(f[5], f[6]) : nullptr;
                status = ZQEllipticCurvePointScalarMulPrecompCombMethod(k1, w, m, p1, t, r);
            } else if (method == "nafw") {
                ZQPrecompTable *t = tables.get(TableKey{f[0], "nafw", w, 0, f[5], f[6]});
                status = ZQEllipticCurvePointScalarMulNAFwTableInput(k1, w, p1, t, r);
            } else if (method == "nafwwrap") {
                // The same for NAFw, where w = 2 would give 2^0 - 1 = 0 entries; the narrowest
                // table that can be built here is w = 3 with one entry.
                ZQPrecompTable *t = w >= 3 ? tables.get(TableKey{f[0], "nafw", w, 0, f[5], f[6]}) : nullptr;
                status = ZQEllipticCurvePointScalarMulPrecompNAFw(k1, w, p1, t, r);
            } else if (method == "nafwbuild") {
                // Takes no table argument, unlike the two NAFw branches above.
                status = ZQEllipticCurvePointScalarMulNAFw(k1, w, p1, r);
            } else if (method == "twocomb") {
                // Both tables are built with the same w and m, as the call has one pair of them
                // for both scalars.
                status = ZQEllipticCurvePointScalarMulTwoCombMethodTableInput(
                    w, m, k1, p1, combOf(f[5], f[6]), k2, q, combOf(f[8], f[9]), r);
            } else if (method == "twocombwrap") {
                ZQPrecompTable *t1 = w >= 2 ? combOf(f[5], f[6]) : nullptr;
                ZQPrecompTable *t2 = w >= 2 ? combOf(f[8], f[9]) : nullptr;
                status = ZQEllipticCurvePointScalarMulTwoPrecompCombMethod(w, m, k1, p1, t1, k2, q, t2, r);
            } else if (method == "jsf") {
                status = ZQEllipticCurvePointScalarMulTwoJSF(k1, p1, k2, q, r);
            } else {
                FAIL() << "unknown method " << method;
            }
            // Rows may expect a failure. In that case the status is the whole check, and the
            // contents of the result point are not looked at.
            ASSERT_EQ(status, wantStatus);
            if (wantStatus == 0) {
                EXPECT_EQ(coordsDiffer(c, r, f[11], f[12], f[13]), "");
            }
        }
    }
    EXPECT_EQ(methodsSeen.size(), 9u);
}

// ---- Integers --------------------------------------------------------------

std::vector<int> digitList(const std::string &field) {
    // Turns "1,0,-1" into {1, 0, -1}. A "-" alone means no digits; it has to be caught first,
    // because stoi would throw on it.
    std::vector<int> out;
    if (field == "-")
        return out;
    std::istringstream s(field);
    for (std::string d; std::getline(s, d, ',');)
        out.push_back(std::stoi(d));
    return out;
}

// Three kinds of row share the file and differ in length, so each branch checks its own field
// count before indexing.
TEST(ZqModelVectors, JacobiNafAndJsfGiveTheModelsAnswers) {
    Arith ar;
    std::set<std::string> kinds;
    const auto lines = readDataFile("zqtk/integers.txt");
    ASSERT_FALSE(lines.empty());
    for (const DataLine &l : lines) {
        SCOPED_TRACE(where(l));
        const auto &f = l.fields;
        kinds.insert(f[0]);
        if (f[0] == "jacobi") {
            ASSERT_EQ(f.size(), 4u);
            Z a(ar.mp(), bnHex(f[1]).get()), n(ar.mp(), bnHex(f[2]).get());
            // 9 is no possible symbol (these are -1, 0 and 1), so a call that succeeds without
            // writing its output is noticed.
            int symbol = 9;
            ASSERT_EQ(ZQZLegendreSymbol(a, n, &symbol), 0);
            EXPECT_EQ(symbol, std::stoi(f[3]));
        } else if (f[0] == "naf") {
            ASSERT_EQ(f.size(), 5u);
            Z k(ar.mp(), bnHex(f[2]).get());
            ZkU32 bits = 0;
            ASSERT_EQ(ZQZGetBitLength(k, &bits), 0);
            // A NAF can be one digit longer than the binary form: 7 has 3 bits, but 8 - 1 needs 4
            // digits. The extra element also keeps the buffer from being empty when the bit length
            // is 0.
            std::vector<int> digits(bits + 1, 0);
            // Starts at a value unlike the real counts expected here, so that an output left
            // unwritten shows up.
            ZkU32 count = 999;
            ASSERT_EQ(ZQZNAFRepresentation(k, std::stoi(f[1]), digits.data(), &count), 0);
            std::vector<int> want = digitList(f[4]);
            EXPECT_EQ(count, std::stoul(f[3]));
            want.resize(digits.size(), 0); // entries past the count stay zero
            EXPECT_EQ(digits, want);
        } else if (f[0] == "jsf") {
            ASSERT_EQ(f.size(), 6u);
            Z k0(ar.mp(), bnHex(f[1]).get()), k1(ar.mp(), bnHex(f[2]).get());
            ZkU32 b0 = 0, b1 = 0;
            ASSERT_EQ(ZQZGetBitLength(k0, &b0), 0);
            ASSERT_EQ(ZQZGetBitLength(k1, &b1), 0);
            // Both digit strings share one count, so both buffers are sized by the longer scalar,
            // plus one for a possible carry. Scalars of 3 bits and 1 bit get 4 entries each.
            const std::size_t size = std::max(b0, b1) + 1;
            std::vector<int> d0(size, 0), d1(size, 0);
            ZkU32 count = 999;
            ASSERT_EQ(ZQZJSFRepresentation(k0, k1, d0.data(), d1.data(), &count), 0);
            EXPECT_EQ(count, std::stoul(f[3]));
            std::vector<int> want0 = digitList(f[4]), want1 = digitList(f[5]);
            want0.resize(size, 0);
            want1.resize(size, 0);
            // Whole buffers are compared, so a digit written beyond the count is caught as well.
            EXPECT_EQ(d0, want0);
            EXPECT_EQ(d1, want1);
        } else {
            FAIL() << "unknown kind " << f[0];
        }
    }
    EXPECT_EQ(kinds.size(), 3u);
}

// ---- Montgomery values -----------------------------------------------------

// Prime fields and Montgomery contexts of the provider, one per prime.
class Primes {
public:
    explicit Primes(Arith &ar) : ar_(ar) {}
    // Frees the contexts the provider created. The body runs before the members are destroyed, so
    // the fields and moduli still exist at this point.
    ~Primes() {
        for (auto &[p, mont] : monts_)
            ZQZDestroyMontCtx(ar_.mp(), &mont);
    }
    Primes(const Primes &) = delete;
    Primes &operator=(const Primes &) = delete;
    // Builds the field on first use. References to map elements survive later insertions, so a
    // returned field stays valid while other primes are added. If building throws, the slot stays
    // empty and the next call tries again.
    const Fp &field(const std::string &p) {
        auto &slot = fields_[p];
        if (!slot) {
            moduli_[p] = bnHex(p);
            slot = std::make_unique<Fp>(ar_, moduli_[p].get());
        }
        return *slot;
    }
    // `modulus` is used just for the first call with a given `p`; later calls return the stored
    // context without looking at it. Callers must therefore pass the number that `p` spells.
    ZkMpIntMontCtx *mont(const std::string &p, const ZQZ *modulus) {
        ZkMpIntMontCtx *&slot = monts_[p];
        if (slot == nullptr && ZQZCreateMontCtx(modulus, &slot) != 0)
            throw std::runtime_error("ZQZCreateMontCtx");
        return slot;
    }

private:
    // `moduli_` comes before `fields_`, so a number whose pointer was given to a field is
    // destroyed after that field.
    Arith &ar_;
    std::map<std::string, Bn> moduli_;
    std::map<std::string, std::unique_ptr<Fp>> fields_;
    std::map<std::string, ZkMpIntMontCtx *> monts_;
};

// The stored Montgomery limbs of a prime-field element, as a number.
Bn storedValue(const E &e) {
    // Reads the limbs as they are, with no conversion out of Montgomery form, unlike `bn()`, which
    // gives the plain number. Limb 0 is the least significant, and each limb is split low byte
    // first: 0x0102 gives 02, 01 and six zero bytes.
    const qbr::zq::MontLimbs &m = *e.get()->field->limbs;
    std::vector<unsigned char> le(8 * m.n);
    for (std::uint32_t i = 0; i < m.n; ++i)
        for (int j = 0; j < 8; ++j)
            le[8 * i + j] = static_cast<unsigned char>(e.get()->limbs[i] >> (8 * j));
    return Bn(BN_lebin2bn(le.data(), static_cast<int>(le.size()), nullptr));
}

// The reverse of storedValue: `v` goes into the limbs unchanged, as a number already in Montgomery
// form. It returns void because ASSERT_GT needs that.
void setStoredValue(E &e, const BIGNUM *v) {
    const qbr::zq::MontLimbs &m = *e.get()->field->limbs;
    std::vector<unsigned char> le(8 * m.n);
    // BN_bn2lebinpad returns -1 when `v` does not fit into the n limbs. The ASSERT then leaves
    // this helper alone: the element keeps its old limbs, the test is marked failed, and the
    // caller carries on.
    ASSERT_GT(BN_bn2lebinpad(v, le.data(), static_cast<int>(le.size())), -1);
    for (std::uint32_t i = 0; i < m.n; ++i) {
        std::uint64_t limb = 0;
        // Goes from the highest byte down, so the byte shifted in last ends up lowest.
        for (int j = 7; j >= 0; --j)
            limb = (limb << 8) | le[8 * i + j];
        e.get()->limbs[i] = limb;
    }
}

// Fields: operation, prime, first operand, second operand, expected status, expected value. Apart
// from "one", an operation is done twice, by the provider's integer functions and through field
// elements, and both must give the same number from the file.
TEST(ZqModelVectors, MontgomeryValuesAreThoseOfTheRadix) {
    Arith ar;
    Primes primes(ar);
    std::set<std::string> ops;
    const auto lines = readDataFile("zqtk/montgomery.txt");
    ASSERT_FALSE(lines.empty());
    for (const DataLine &l : lines) {
        SCOPED_TRACE(where(l));
        ASSERT_EQ(l.fields.size(), 6u);
        const auto &f = l.fields;
        const std::string &op = f[0];
        ops.insert(op);
        const Fp &fp = primes.field(f[1]);
        // storedValue and setStoredValue reach straight into the limbs, which needs a field stored
        // that way.
        ASSERT_TRUE(qbr::zq::isLimbField(fp.field()));
        const ZQFieldOps &o = fp.ops();
        const int wantStatus = std::stoi(f[4]);
        Z p(ar.mp(), fp.p()), r(ar.mp());
        ZkMpIntMontCtx *mont = primes.mont(f[1], p);
        if (op == "one") {
            // The field's one and the value setOne stores: R mod p.
            ZkU32 sign = 0, len = 0;
            std::vector<unsigned char> bytes(200);
            ASSERT_EQ(ZQZQZToOctetString(fp.field()->one, &sign, bytes.data(), 200, &len), 0);
            Bn one(BN_bin2bn(bytes.data(), static_cast<int>(len), nullptr));
            EXPECT_TRUE(sameNumber(one.get(), f[5]));
            E e(fp);
            ASSERT_EQ(o.setOne(e), 0);
            EXPECT_TRUE(sameNumber(storedValue(e).get(), f[5]));
            // There is no provider call to judge for this operation, so the status and result
            // checks at the end of the loop are skipped.
            continue;
        }
        Z a(ar.mp(), bnHex(f[2]).get());
        E ea(fp), eb(fp), er(fp);
        // Puts the row's number in as the stored form, so the field operation starts from the same
        // Montgomery value as the provider's function. Building the element from the number would
        // convert it a second time.
        setStoredValue(ea, bnHex(f[2]).get());
        int status = -1;
        if (op == "to") {
            // The provider's conversion, and the value an element stores.
            status = ZQZConvertToMont(a, p, mont, r);
            // Here the element is built from the plain number, so its constructor has to do the
            // conversion that ZQZConvertToMont does.
            E plain(fp, bnHex(f[2]).get());
            EXPECT_TRUE(sameNumber(storedValue(plain).get(), f[5]));
        } else if (op == "from") {
            status = ZQZConvertFromMont(a, p, mont, r);
            // The stored value was set to the row's number, so reading the element as a plain
            // number has to undo the Montgomery form.
            EXPECT_TRUE(sameNumber(ea.bn().get(), f[5]));
        } else if (op == "sqr") {
            status = ZQZMontSquare(a, p, mont, r);
            ASSERT_EQ(o.sqr(ea, er), 0);
            EXPECT_TRUE(sameNumber(storedValue(er).get(), f[5]));
        } else if (op == "mul") {
            Z b(ar.mp(), bnHex(f[3]).get());
            status = ZQZMontMultiply(a, b, p, mont, r);
            setStoredValue(eb, bnHex(f[3]).get());
            // A Montgomery product is a * b / R mod p. With toy numbers p = 7 and R = 10, the
            // value 3 is stored as 30 mod 7 = 2. The product of 2 and 2 is 4 * 5 = 6 mod 7, as 5
            // is the inverse of 10, and 6 is also the stored form of 9, 90 mod 7.
            ASSERT_EQ(o.mul(ea, eb, er), 0);
            EXPECT_TRUE(sameNumber(storedValue(er).get(), f[5]));
        } else if (op == "inv") {
            status = ZQZMontInvert(a, p, mont, r);
            // Both ways of inverting must report the status from the row, so an input expected to
            // fail has to fail in both. The result is read after a success alone.
            EXPECT_EQ(o.inv(ea, er), wantStatus);
            if (wantStatus == 0) {
                EXPECT_TRUE(sameNumber(storedValue(er).get(), f[5]));
            }
        } else {
            FAIL() << "unknown op " << op;
        }
        ASSERT_EQ(status, wantStatus);
        if (wantStatus == 0) {
            // Common check of the provider's result `r` for the five operations that reach this
            // point; the field's own result was compared in its branch.
            EXPECT_TRUE(sameNumber(r.bn().get(), f[5])) << hex(r.bn().get());
        }
    }
    EXPECT_EQ(ops.size(), 6u);
}

// ---- Octet forms -----------------------------------------------------------

TEST(ZqModelVectors, OctetFormsOfElementsAndPoints) {
    // Rows are elements to write, octets to read back, or points to write. The two writing kinds
    // are tried with a buffer that fits exactly and with one stated to be a byte short.
    Arith ar;
    Primes primes(ar);
    Curves curves(ar);
    std::set<std::string> kinds;
    const auto lines = readDataFile("zqtk/octets.txt");
    ASSERT_FALSE(lines.empty());
    for (const DataLine &l : lines) {
        SCOPED_TRACE(where(l));
        const auto &f = l.fields;
        kinds.insert(f[0]);
        if (f[0] == "element") {
            ASSERT_EQ(f.size(), 4u);
            const Fp &fp = primes.field(f[1]);
            E e(fp, bnHex(f[2]).get());
            const std::vector<unsigned char> want = fromHex(f[3]);
            ZkU32 length = 0;
            ASSERT_EQ(ZQFieldElementOctetLength(e, &length), 0);
            EXPECT_EQ(length, want.size());
            // Filled with 0xAA so that a byte the call leaves out, such as a leading zero, does
            // not pass by chance.
            std::vector<unsigned char> out(want.size(), 0xAA);
            ASSERT_EQ(ZQFieldElementToOctetString(e, out.data(), static_cast<ZkU32>(out.size()), &length), 0);
            EXPECT_EQ(out, want);
            EXPECT_EQ(length, want.size());
            // One byte short: the length needed and a cleared buffer.
            std::vector<unsigned char> shortOut(want.size() - 1, 0xAA);
            // Reset so that the length checked next comes from the failing call, not from the
            // successful one before it.
            length = 0;
            EXPECT_EQ(ZQFieldElementToOctetString(e, shortOut.data(), static_cast<ZkU32>(shortOut.size()), &length),
                      ZK_ERROR_BUFFER_TOO_SMALL);
            EXPECT_EQ(length, want.size());
            EXPECT_EQ(shortOut, std::vector<unsigned char>(want.size() - 1, 0));
        } else if (f[0] == "read") {
            ASSERT_EQ(f.size(), 5u);
            const Fp &fp = primes.field(f[1]);
            E e(fp);
            std::vector<unsigned char> octets = f[2] == "-" ? std::vector<unsigned char>{} : fromHex(f[2]);
            // An empty vector's data() may be null. This byte gives the call a real address, so
            // the row tests a length of 0 and not a null pointer.
            unsigned char none = 0;
            const int status = ZQOctetStringToFieldElement(octets.empty() ? &none : octets.data(),
                                                           static_cast<ZkU32>(octets.size()), e);
            ASSERT_EQ(status, std::stoi(f[3]));
            // Rows that expect a rejection carry no value to compare, so the element is read after
            // a success alone.
            if (status == 0) {
                EXPECT_TRUE(sameNumber(e.bn().get(), f[4]));
            }
        } else if (f[0] == "point") {
            ASSERT_EQ(f.size(), 6u);
            const Curve &c = curves[f[1]];
            PointOwner pt(makePoint(c, f[2], f[3], f[4]));
            const std::vector<unsigned char> want = fromHex(f[5]);
            ZkU32 length = 0;
            ASSERT_EQ(ZQEllipticCurvePointOctetLength(pt, &length), 0);
            EXPECT_EQ(length, want.size());
            std::vector<unsigned char> out(want.size(), 0xAA);
            ASSERT_EQ(ZQEllipticCurvePointToOctetStringXY(pt, out.data(), static_cast<ZkU32>(out.size()), &length),
                      0);
            EXPECT_EQ(out, want);
            // The buffer has the full size, but the call is told one byte less, which turns the
            // last byte into a guard. If 64 bytes are needed, 63 are stated and the 64th must
            // still be 0xAA afterwards.
            std::vector<unsigned char> shortOut(want.size() - 1 + 1, 0xAA);
            length = 0;
            EXPECT_EQ(ZQEllipticCurvePointToOctetStringXY(pt, shortOut.data(), static_cast<ZkU32>(want.size() - 1),
                                                          &length),
                      ZK_ERROR_BUFFER_TOO_SMALL);
            EXPECT_EQ(length, want.size());
            // Cleared over its stated length, untouched after it.
            EXPECT_EQ(std::vector<unsigned char>(shortOut.begin(), shortOut.end() - 1),
                      std::vector<unsigned char>(want.size() - 1, 0));
            EXPECT_EQ(shortOut.back(), 0xAA);
        } else {
            FAIL() << "unknown kind " << f[0];
        }
    }
    EXPECT_EQ(kinds.size(), 3u);
}

} // namespace
} // namespace zqtk_model_vectors_test
