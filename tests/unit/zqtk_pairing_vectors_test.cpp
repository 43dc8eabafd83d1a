// zqtk_pairing_vectors_test.cpp - the four pairing parameter sets against the
// known answers of their independent model (tests/data/pairing/<set>.txt,
// written by tests/tools/gen_pairing_vectors.py): generators, pairings,
// products, Miller loop outputs, final exponentiations and the line steps.
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

#include "support/fixture_sample.h"
#include "unit/zqtk_pairing_support.h"

namespace zqtk_pairing_vectors_test { // file-local names, distinct in a unity build
namespace {

using namespace zqt;

// Two digits make one byte, so "0a1f" gives {10, 31} and an empty string gives an empty vector. An
// odd length throws before any digit is read, since the last byte would have only half its digits.
std::vector<unsigned char> unhex(const std::string &h) {
    if (h.size() % 2 != 0)
        throw std::runtime_error("odd hex " + h);
    std::vector<unsigned char> out(h.size() / 2);
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<unsigned char>(std::stoul(h.substr(2 * i, 2), nullptr, 16));
    return out;
}

// Digits come out in lower case, high nibble first: 0x1f gives d[1] then d[15], "1f". Results are
// compared with the file's tokens as strings, so the data must use lower case too.
std::string tohex(const std::vector<unsigned char> &b) {
    static const char *d = "0123456789abcdef";
    std::string s;
    for (unsigned char c : b) {
        s += d[c >> 4];
        s += d[c & 15];
    }
    return s;
}

// The length is asked for first and sizes the buffer for the second call. A failing call throws,
// which ends the running test instead of giving a string that could be compared.
std::string elementHex(const ZQFieldElement *e) {
    ZkU32 len = 0;
    if (ZQFieldElementOctetLength(e, &len) != 0)
        throw std::runtime_error("octet length");
    std::vector<unsigned char> b(len);
    if (ZQFieldElementToOctetString(e, b.data(), len, &len) != 0)
        throw std::runtime_error("to octets");
    return tohex(b);
}

std::string pointHex(const ZQEllipticCurvePoint *p) {
    ZkU32 len = 0;
    ZQEllipticCurvePointOctetLength(p, &len);
    std::vector<unsigned char> b(len);
    if (ZQEllipticCurvePointToOctetStringXY(p, b.data(), len, &len) != 0)
        throw std::runtime_error("point octets");
    return tohex(b);
}

// Overwrites an element that already exists, so the caller picks the field by how it made `e`.
// Octets the library refuses throw.
void setElement(ZQFieldElement *e, const std::string &h) {
    auto b = unhex(h);
    if (ZQOctetStringToFieldElement(b.data(), static_cast<ZkU32>(b.size()), e) != 0)
        throw std::runtime_error("element from octets");
}

// [a] generator, affine; 0 gives infinity.
void scalarPoint(Arith &ar, ZQEllipticCurveGroup *g, const std::string &a, ZQEllipticCurvePoint *out) {
    // Zero is handled here and never reaches multiple().
    Bn k = bnHex(a);
    if (BN_is_zero(k.get())) {
        ASSERT_EQ(ZQEllipticCurvePointSetZero(out), 0);
        return;
    }
    multiple(ar, g, k.get(), out);
}

// Runs one tokenized line at a time but keeps state between lines: a "loop" line sets loop_, which
// later "miller" and "pmiller" lines need, so it must come before them in the file. The Arith and
// the PairingSet are held by reference and must outlive the runner.
class Runner {
public:
    Runner(Arith &ar, PairingSet &s) : ar_(ar), s_(s) {}

    // A Jacobian point from three coordinate tokens (or 'inf').
    void readPoint(const std::vector<std::string> &t, size_t &i, ZQEllipticCurvePoint *p) {
        // The cursor moves by one token for "inf" and by three for a finite point, so it ends on
        // whatever follows. In a "dbl" line the expected result starts at t[4] after a finite
        // operand, but at t[2] after "inf".
        if (t[i] == "inf") {
            ++i;
            ASSERT_EQ(ZQEllipticCurvePointSetZero(p), 0);
            return;
        }
        setElement(p->X, t[i++]);
        setElement(p->Y, t[i++]);
        setElement(p->Z, t[i++]);
    }
    void expectPoint(const std::vector<std::string> &t, size_t &i, const ZQEllipticCurvePoint *p) {
        ZkU32 inf = 0;
        // Asked before the token is looked at, so a mismatch shows both ways: infinity where a
        // finite point is expected, and the reverse.
        ASSERT_EQ(ZQEllipticCurvePointIsZero(p, &inf), 0);
        if (t[i] == "inf") {
            ++i;
            EXPECT_EQ(inf, 1u);
            return;
        }
        EXPECT_EQ(inf, 0u);
        // The Jacobian coordinates are compared as they stand, not brought to affine form. A
        // formula that gives the same point with another Z fails here, so changing the scaling
        // means new vectors.
        EXPECT_EQ(elementHex(p->X), t[i++]);
        EXPECT_EQ(elementHex(p->Y), t[i++]);
        EXPECT_EQ(elementHex(p->Z), t[i++]);
    }

    void run(const std::vector<std::string> &t) {
        const std::string &kind = t[0];
        ZQPairing *e = s_.get();
        // Both are made afresh for each line, so no value carries over from the line before.
        El r(s_.gt()), f(s_.gt());
        if (kind == "loop") {
            loop_ = std::make_unique<Z>(ar_.mp(), bnHex(t[1]).get());
        } else if (kind == "gen") {
            EXPECT_EQ(pointHex(e->G1->generator), t[1]);
            EXPECT_EQ(pointHex(e->G2->generator), t[2]);
        } else if (kind == "pair" || kind == "miller") {
            // Tokens 1 and 2 are the scalars, 3 and 4 the points they must give, 5 the expected
            // value; "miller" adds a corrected value as token 6.
            Pt P(e->G1), Q(e->G2);
            scalarPoint(ar_, e->G1, t[1], P);
            scalarPoint(ar_, e->G2, t[2], Q);
            // The inputs are checked before the pairing, so a wrong scalar multiple is reported
            // apart from a wrong pairing.
            EXPECT_EQ(pointHex(P), t[3]);
            EXPECT_EQ(pointHex(Q), t[4]);
            if (kind == "pair") {
                ASSERT_EQ(pair(e, P, Q, r), 0);
                EXPECT_EQ(elementHex(r), t[5]);
                lastPair_[t[1] + " " + t[2]] = t[5];
            } else {
                // Fails the line cleanly when no "loop" line came first, instead of dereferencing
                // null below.
                ASSERT_NE(loop_, nullptr);
                Pt T(e->G2);
                ASSERT_EQ(ZQMillerLoopOptimalAtePairingDegreeSixExtension(P, Q, e, *loop_, T, f, nullptr, 0, nullptr),
                          0);
                EXPECT_EQ(elementHex(f), t[5]);
                // the corrected value, through the final exponentiation, is the pairing
                setElement(f, t[6]);
                ASSERT_EQ(s_.spec().finalPow(e, f, r, nullptr, nullptr), 0);
                // f has served as the input of finalPow by now and is reused for the library's own
                // pairing; r keeps the value derived from the model.
                ASSERT_EQ(pair(e, P, Q, f), 0);
                EXPECT_EQ(elementHex(r), elementHex(f));
            }
        } else if (kind == "product" || kind == "pmiller") {
            // Four scalars (tokens 1 to 4) and their four points (5 to 8) come first. Token 9 is
            // the product or the raw Miller output, and token 10, for "pmiller" alone, the
            // corrected value.
            Pt P1(e->G1), Q1(e->G2), P2(e->G1), Q2(e->G2);
            scalarPoint(ar_, e->G1, t[1], P1);
            scalarPoint(ar_, e->G2, t[2], Q1);
            scalarPoint(ar_, e->G1, t[3], P2);
            scalarPoint(ar_, e->G2, t[4], Q2);
            EXPECT_EQ(pointHex(P1), t[5]);
            EXPECT_EQ(pointHex(Q1), t[6]);
            EXPECT_EQ(pointHex(P2), t[7]);
            EXPECT_EQ(pointHex(Q2), t[8]);
            if (kind == "product") {
                ASSERT_EQ(product(e, P1, Q1, P2, Q2, r), 0);
                EXPECT_EQ(elementHex(r), t[9]);
            } else {
                ASSERT_NE(loop_, nullptr);
                Pt T1(e->G2), T2(e->G2);
                ASSERT_EQ(ZQProductMillerLoopOptimalAtePairingDegreeSixExtension(P1, Q1, P2, Q2, e, *loop_, T1, T2, f,
                                                                                 nullptr, 0, nullptr),
                          0);
                // As for "miller": the raw output is matched first, then the model's corrected
                // value must reach the same product through finalPow.
                EXPECT_EQ(elementHex(f), t[9]);
                setElement(f, t[10]);
                ASSERT_EQ(s_.spec().finalPow(e, f, r, nullptr, nullptr), 0);
                ASSERT_EQ(product(e, P1, Q1, P2, Q2, f), 0);
                EXPECT_EQ(elementHex(r), elementHex(f));
            }
        } else if (kind == "ate") {
            Pt P(e->G1), Q(e->G2);
            scalarPoint(ar_, e->G1, t[1], P);
            scalarPoint(ar_, e->G2, t[2], Q);
            EXPECT_EQ(pointHex(P), t[3]);
            EXPECT_EQ(pointHex(Q), t[4]);
            // This loop takes no loop_ argument, so "ate" lines do not depend on an earlier "loop"
            // line. Its output goes through the general final exponentiation, not the set's
            // finalPow.
            ASSERT_EQ(ZQMillerLoopAtePairingDegreeSixExtension(P, Q, e, f), 0);
            EXPECT_EQ(elementHex(f), t[5]);
            ASSERT_EQ(ZQGeneralFinalExponentiationAtePairing(f, e, r), 0);
            EXPECT_EQ(elementHex(r), t[6]);
        } else if (kind == "finalexp" || kind == "generalexp") {
            // The input comes straight from the file, so an exponentiation is tested without any
            // Miller loop. Mind the argument order: finalPow takes the pairing first, the general
            // function takes the element first.
            setElement(f, t[1]);
            if (kind == "finalexp")
                ASSERT_EQ(s_.spec().finalPow(e, f, r, nullptr, nullptr), 0);
            else
                ASSERT_EQ(ZQGeneralFinalExponentiationAtePairing(f, e, r), 0);
            EXPECT_EQ(elementHex(r), t[2]);
        } else if (kind == "dbl" || kind == "add") {
            // The line coefficients are made over the field of G2, not over GT like r and f.
            ZQField *K = e->G2->field;
            El l0(K), l1(K), l2(K);
            Pt A(e->G2), B(e->G2), R(e->G2);
            // A cursor is needed here, unlike the fixed indexes above, because "inf" shortens a
            // line. With two finite operands, "add" has its result at t[7] and the three
            // coefficients from t[10].
            size_t i = 1;
            readPoint(t, i, A);
            if (kind == "dbl") {
                ASSERT_EQ(ZQEllipticCurvePointJacobianDoubleWithLine(A, R, l0, l1, l2), 0);
            } else {
                readPoint(t, i, B);
                ASSERT_EQ(ZQEllipticCurvePointJacobianAddWithLine(A, B, R, l0, l1, l2), 0);
            }
            expectPoint(t, i, R);
            EXPECT_EQ(elementHex(l0), t[i++]);
            EXPECT_EQ(elementHex(l1), t[i++]);
            EXPECT_EQ(elementHex(l2), t[i++]);
        } else {
            ADD_FAILURE() << "unknown line kind " << kind;
            return;
        }
        // Reached only when no ASSERT in this function returned early and the kind was known. A
        // failed EXPECT still counts, as it does not return.
        ++count_;
    }
    int count() const { return count_; }

private:
    Arith &ar_;
    PairingSet &s_;
    std::unique_ptr<Z> loop_;
    std::map<std::string, std::string> lastPair_;
    int count_ = 0;
};

class ZqPairingVectors : public testing::TestWithParam<SetSpec> {};

TEST_P(ZqPairingVectors, ModelKnownAnswers) {
    Arith ar;
    // Declared before the runner, hence destroyed after it, as the runner's references require.
    PairingSet s(ar, GetParam());
    const auto path = std::filesystem::path(QBR_TEST_DATA_DIR) / "pairing" / (std::string(GetParam().name) + ".txt");
    std::ifstream in(path);
    // Without this a missing file would show only as too few lines at the end.
    ASSERT_TRUE(in.good()) << path;
    // One runner serves the whole file, so that loop_ lasts from line to line.
    Runner runner(ar, s);
    // A sanitizer build runs the first line of every kind and every third
    // after it (support/fixture_sample.h).
    qbr::test::KindSample sample(3);
    std::string line;
    int lineNo = 0;
    while (std::getline(in, line)) {
        // Blank and comment lines are counted too, so the number in the trace is the real line of
        // the data file.
        ++lineNo;
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream ls(line);
        std::vector<std::string> tokens;
        for (std::string tok; ls >> tok;)
            tokens.push_back(tok);
        if (!sample.take(tokens[0]))
            continue;
        SCOPED_TRACE(path.string() + ":" + std::to_string(lineNo) + " " + tokens[0]);
        runner.run(tokens);
    }
    // Guards against a truncated data file passing. With stride 1 the lines that ran are counted;
    // a sampled run executes fewer, 5 out of 15 lines of one kind at stride 3, so the sampler's
    // own count is used instead.
    EXPECT_GE(sample.stride() == 1 ? runner.count() : sample.asked(), 15);
}

// Becomes the suffix of the test's name, so GoogleTest needs it unique for each set and free of
// spaces and dashes.
std::string setName(const testing::TestParamInfo<SetSpec> &info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Sets, ZqPairingVectors, testing::ValuesIn(allSets()), setName);

} // namespace
} // namespace zqtk_pairing_vectors_test
