// The forms the Boneh-Franklin and BB1 code uses for its secrets
// (xec_fixed.h: ec1PointMulPostprocessSecret, ec1PointMulFpSecret,
// fp2PowSecret): the same results and statuses as the variable forms for
// edge scalars (0, 1, q - 1, scalars whose top limbs are zero, scalars of q
// or more) and random ones, one Fp-operation sequence for every scalar, and
// whole BF and BB1 operations whose sequence does not follow the master
// secret, the private key or the encryption randomness.
#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "qbr-core/crypto/qytk/xbn/xbn_limbs.h"
#include "qbr-core/crypto/qytk/xec/xec_fixed.h"
#include "qbr-core/crypto/qytk/xec/xec_map.h"
#include "unit/qytk_scheme_support.h"

namespace qytk_secret_forms_test { // file-local names, distinct in a unity build
using namespace qyt;

namespace {

using Trace = OpTrace;

// Only what run() does between the tracer's construction and text() is in the string, so callers
// build points, tables and scalars outside the callback. The callback's results have to leave
// through its captures.
std::string traced(const std::function<void()> &run) {
    Trace trace;
    run();
    return trace.text();
}

// "m 12 s 7 ..." - how many operations of each kind a sequence holds.
std::string countsOf(const std::string &ops) {
    // Counts go in the fixed order of the letters below and zero counts are dropped, so "mmsa"
    // gives "m 2 s 1 a 1". A letter missing from the list is not counted, though oneSequence still
    // compares it, so two differing sequences can print equal counts.
    std::string out;
    for (char kind : std::string("msabnhc")) {
        const auto n = std::count(ops.begin(), ops.end(), kind);
        if (n != 0)
            out += std::string(out.empty() ? "" : " ") + kind + " " + std::to_string(n);
    }
    return out;
}

// Every sequence equal to the first (and not empty); the first's counts.
std::string oneSequence(const std::vector<std::string> &traces, const std::string &what) {
    // EXPECT rather than ASSERT, because a gtest ASSERT can't be used in a function that returns a
    // value. The return below therefore has to stop an empty list before traces[0] is read.
    EXPECT_FALSE(traces.empty());
    if (traces.empty())
        return {};
    // Without this check a tracer that saw nothing would pass, as empty strings all compare equal.
    EXPECT_FALSE(traces[0].empty()) << what << ": no Fp operation seen";
    for (std::size_t i = 1; i < traces.size(); ++i) {
        EXPECT_EQ(traces[i].size(), traces[0].size()) << what << " #" << i;
        // Comparing inside EXPECT_TRUE keeps a failure readable: EXPECT_EQ would print both whole
        // sequences, while this prints the operation counts. Equal counts in a failure mean the
        // order differs.
        EXPECT_TRUE(traces[i] == traces[0]) << what << " #" << i << ": " << countsOf(traces[i]) << " against "
                                            << countsOf(traces[0]);
    }
    return countsOf(traces[0]);
}

// Uniform enough for tests: the bytes drawn are 8 more than the bound holds, so the bias left by
// the reduction is around 2^-64. The result runs from 0 to bound - 1, so a caller that can't use 0
// must filter it out. The bound must not be 0.
Z randomBelow(const Bf &b, const qxm_zRec *bound, std::mt19937_64 &rng) {
    const std::uint32_t n = qxm_zSizeInBase(bound, 256) + 8;
    std::vector<unsigned char> bytes(n);
    for (auto &c : bytes)
        c = static_cast<unsigned char>(rng());
    Z z = newZ(b);
    qxm_zRawDecode(z.get(), bytes.data(), n);
    qxm_zMod(z.get(), z.get(), bound);
    return z;
}

// A point of order q from the map of y (the next y when it fails).
Pt orderQPoint(const Bf &b, ec1 e, std::uint32_t y) {
    Pt P = newPt(b);
    // Any nonzero status moves on to the next y, and the loop ends only on a status of 0, so
    // callers use the point without a check of their own.
    for (;; ++y) {
        Z zy = newZ(b);
        qxm_zSetUI(zy.get(), y);
        if (ec1MapToPoint(P.get(), zy.get(), e) == 0)
            return P;
    }
}

// Gives 2^bit + plus. The sign is split off because the add and subtract calls take unsigned
// words: bit 64 with plus -1 gives 2^64 - 1, which is 64 one bits.
Z powerOfTwo(const Bf &b, std::uint32_t bit, std::int32_t plus) {
    Z z = newZ(b);
    qxm_zSetBit(z.get(), bit, 1);
    if (plus > 0)
        qxm_zAddUI(z.get(), z.get(), static_cast<std::uint32_t>(plus));
    else if (plus < 0)
        qxm_zSubUI(z.get(), z.get(), static_cast<std::uint32_t>(-plus));
    return z;
}

// The scalars of a curve below q: 1, 2, q - 2, q - 1, scalars whose top
// limbs are zero (below 2^64, 2^64 + 1, 2^128 - 1), one bit, all bits
// below the top of q, and random values.  With `zero`, 0 first.
std::vector<Z> scalarsBelowQ(const Bf &b, ec1 e, std::mt19937_64 &rng, bool zero) {
    // The list may hold duplicates on small curves: for a q of 7, q - 2 and the fixed 5 are the
    // same scalar. That does no harm, since the tests take the scalars one by one.
    std::vector<Z> ks;
    if (zero)
        ks.push_back(zHex(b, "0"));
    ks.push_back(zHex(b, "1"));
    ks.push_back(zHex(b, "2"));
    for (std::uint32_t below : {2u, 1u}) {
        Z k = newZ(b);
        qxm_zSubUI(k.get(), e->q, below);
        ks.push_back(std::move(k));
    }
    // With the top bit of q at position bits - 1, both 2^(bits - 2) and the all-ones value 2^(bits
    // - 1) - 1 stay below q without a comparison. For a q of 7, bits is 3 and they are 2 and 3.
    const std::uint32_t bits = qxm_zSizeInBase(e->q, 2);
    // The vector the lambda returns is a temporary that the range-for keeps alive for the whole
    // loop, so its elements can be moved out through the reference.
    for (Z &k : [&] {
             std::vector<Z> v;
             v.push_back(powerOfTwo(b, 64, -1));  // one full limb
             v.push_back(powerOfTwo(b, 64, 1));   // a second limb of 1
             v.push_back(powerOfTwo(b, 128, -1)); // two full limbs
             v.push_back(zHex(b, "5"));
             return v;
         }()) {
        // The fixed scalars suit large curves and are dropped where q is too small. A 160-bit q
        // keeps all four, a 127-bit q loses 2^128 - 1, and a q of 7 keeps just the 5.
        if (qxm_zCmp(k.get(), e->q) < 0)
            ks.push_back(std::move(k));
    }
    ks.push_back(powerOfTwo(b, bits - 2, 0));
    Z high = newZ(b);
    for (std::uint32_t i = 0; i + 1 < bits; ++i)
        qxm_zSetBit(high.get(), i, 1);
    ks.push_back(std::move(high));
    for (int r = 0; r < 4; ++r) {
        // A random 0 is left out so that `zero` alone decides whether 0 is in the list. The
        // sequence test passes false and needs a status of 0 for every scalar it gets.
        Z k = randomBelow(b, e->q, rng);
        if (!qxm_zIsZero(k.get()))
            ks.push_back(std::move(k));
    }
    return ks;
}

// Scalars of q or more (below p): q, q + 1, q + 5, 2q - 1 where it fits.
std::vector<Z> scalarsFromQ(const Bf &b, ec1 e) {
    // These are congruent modulo q to 0, 1, 5 and -1, so a form that handles k only below q, or
    // mishandles the carry past q, shows up against the variable form.
    std::vector<Z> ks;
    for (std::uint32_t plus : {0u, 1u, 5u}) {
        Z k = newZ(b);
        qxm_zAddUI(k.get(), e->q, plus);
        ks.push_back(std::move(k));
    }
    Z twice = newZ(b);
    qxm_zAdd(twice.get(), e->q, e->q);
    qxm_zSubUI(twice.get(), twice.get(), 1);
    ks.push_back(std::move(twice));
    // With p + 1 = q*h, 2q - 1 is below p just when h is above 2; for h = 2 it equals p and is
    // dropped here. The kept scalars are moved out, and ks is not used afterwards.
    std::vector<Z> below;
    for (Z &k : ks)
        if (qxm_zCmp(k.get(), e->p) < 0)
            below.push_back(std::move(k));
    return below;
}

// q7: no window (its odd multiples meet O); q37 .. q65537 small curves;
// the two full-size curves; p512q160 with 3-limb scalars.
const char *const kCurveNames[] = {"q7", "q37", "q1021", "q65537", "p256q127", "p512q160", "p1024q160"};

// For each curve and scalar the variable form writes to `want` and the secret form to R. The
// statuses must match in every case, but the results are compared only when both calls succeeded,
// because a refused scalar leaves no result to compare.
TEST(QytkSecretForms, EqualTheVariableForms) {
    Bf b;
    Curves curves(b);
    // The seed is new on each run, so random cases differ between runs. The scoped traces print
    // the curve and the scalar in hex, which is what is needed to repeat a failing multiplication.
    std::mt19937_64 rng(std::random_device{}());
    for (const char *name : kCurveNames) {
        SCOPED_TRACE(name);
        ec1 e = curves[name];
        Pt P = orderQPoint(b, e, 3), R = newPt(b), want = newPt(b);
        mul1 T = nullptr, S = nullptr;
        ASSERT_EQ(mul1New(&T, e, b.bf()), 0);
        ASSERT_EQ(ec1PointMulPreprocess(T, P.get(), e), 0);
        ASSERT_EQ(mul1NewSmall(&S, e, b.bf()), 0);
        ASSERT_EQ(ec1PointMulPreprocessSmall(S, P.get(), e), 0);
        F2 x = newF2(b), r = newF2(b), wantPow = newF2(b);
        {
            // x is a random element of Fp2, in general not one whose order divides q. For k of q
            // or more, a power form that quietly reduced k modulo q would therefore give another
            // result than fp2Pow.
            Z xa = randomBelow(b, e->p, rng), xb = randomBelow(b, e->p, rng);
            qxm_zSet(x->a, xa.get());
            qxm_zSet(x->b, xb.get());
        }
        std::vector<Z> ks = scalarsBelowQ(b, e, rng, true);
        for (Z &k : scalarsFromQ(b, e))
            ks.push_back(std::move(k));
        for (const Z &k : ks) {
            SCOPED_TRACE(hexOf(k.get()));
            // Both table layouts hold multiples of the same P, so one pair of calls serves for
            // both and the label in the trace tells them apart.
            for (const mul1Rec *table : {static_cast<const mul1Rec *>(T), static_cast<const mul1Rec *>(S)}) {
                SCOPED_TRACE(table == S ? "small table" : "doubling table");
                const int wantStatus = ec1PointMulPostprocess(want.get(), k.get(), table, e, nullptr, 0, nullptr);
                const int status = ec1PointMulPostprocessSecret(R.get(), k.get(), table, e, nullptr, 0, nullptr);
                EXPECT_EQ(status, wantStatus);
                if (status == 0 && wantStatus == 0) {
                    EXPECT_EQ(tokOf(R.get()), tokOf(want.get()));
                }
            }
            // The doubling table read from its integers, without its limb form.
            if (T->limbsReady != 0) {
                // Clearing the flag sends both forms down the path that reads the integers. It is
                // set back before the checks, so the next scalar's loop over the tables covers the
                // limb form again. When the flag was 0 to begin with, that loop has already taken
                // this path.
                T->limbsReady = 0;
                const int wantStatus = ec1PointMulPostprocess(want.get(), k.get(), T, e, nullptr, 0, nullptr);
                const int status = ec1PointMulPostprocessSecret(R.get(), k.get(), T, e, nullptr, 0, nullptr);
                T->limbsReady = 1;
                EXPECT_EQ(status, wantStatus) << "no limb form";
                if (status == 0 && wantStatus == 0) {
                    EXPECT_EQ(tokOf(R.get()), tokOf(want.get())) << "no limb form";
                }
            }
            {
                // This pair works from P itself and needs no table, so it checks the window method
                // separately from the two precomputed ones.
                const int wantStatus = ec1PointMulFp(want.get(), k.get(), P.get(), e);
                const int status = ec1PointMulFpSecret(R.get(), k.get(), P.get(), e);
                EXPECT_EQ(status, wantStatus) << "window";
                if (status == 0 && wantStatus == 0) {
                    EXPECT_EQ(tokOf(R.get()), tokOf(want.get())) << "window";
                }
            }
            {
                // The variable form takes the prime and the secret form takes the whole curve;
                // both get the same unreduced k, including 0 and the values from q up.
                const int wantStatus = fp2Pow(wantPow.get(), x.get(), k.get(), e->p, nullptr, 0, nullptr);
                const int status = fp2PowSecret(r.get(), x.get(), k.get(), e, nullptr, 0, nullptr);
                EXPECT_EQ(status, wantStatus) << "power";
                if (status == 0 && wantStatus == 0) {
                    EXPECT_EQ(tokOf(r.get()), tokOf(wantPow.get())) << "power";
                }
            }
        }
        // R may be P; O gives O.
        if (qxm_zCmpUI(e->q, 15) > 0) {
            // Q is a copy that will be overwritten, so P stays intact for computing `want`.
            Pt Q = newPt(b), O = newPt(b);
            pt1Set(Q.get(), P.get());
            pt1Set0(O.get());
            Z k = randomBelow(b, e->q, rng);
            ASSERT_EQ(ec1PointMulFp(want.get(), k.get(), P.get(), e), 0);
            // Output and input are the same point here. A form that wrote R before its last read
            // of P would give a wrong result.
            ASSERT_EQ(ec1PointMulFpSecret(Q.get(), k.get(), Q.get(), e), 0);
            EXPECT_EQ(tokOf(Q.get()), tokOf(want.get()));
            ASSERT_EQ(ec1PointMulFpSecret(R.get(), k.get(), O.get(), e), 0);
            EXPECT_NE(R->infinity, 0);
        }
        mul1Del(T);
        mul1Del(S);
    }
}

// The previous test accepts any status as long as both forms agree. This one fixes the value
// itself, so a change made to both forms at once is still caught.
TEST(QytkSecretForms, StatusesOfTheVariableForms) {
    Bf b;
    Curves curves(b);
    ec1 e = curves["p512q160"];
    // Read as x = 1 and y = 1, this is not on y^2 = x^3 + 1, since 1 is not 2.
    Pt P = orderQPoint(b, e, 3), R = newPt(b), off = ptTok(b, "1,0,1,0");
    mul1 T = nullptr;
    ASSERT_EQ(mul1New(&T, e, b.bf()), 0);
    ASSERT_EQ(ec1PointMulPreprocess(T, P.get(), e), 0);
    Z zero = zHex(b, "0"), minusOne = zHex(b, "0");
    qxm_zSubUI(minusOne.get(), minusOne.get(), 1);
    // 0, a negative k, p and a multiple of q: refused as the table's
    // multiplication refuses them.
    for (const qxm_zRec *k : {static_cast<const qxm_zRec *>(zero.get()),
                              static_cast<const qxm_zRec *>(minusOne.get()), static_cast<const qxm_zRec *>(e->p),
                              static_cast<const qxm_zRec *>(e->q)}) {
        EXPECT_EQ(ec1PointMulPostprocess(R.get(), k, T, e, nullptr, 0, nullptr), ZK_ERROR_INVALID_INPUT);
        EXPECT_EQ(ec1PointMulPostprocessSecret(R.get(), k, T, e, nullptr, 0, nullptr), ZK_ERROR_INVALID_INPUT);
    }
    Z k5 = zHex(b, "5");
    // The scalar 5 is valid, so the refusal can come only from the point.
    EXPECT_EQ(ec1PointMulFpSecret(R.get(), k5.get(), off.get(), e), ZK_ERROR_INVALID_INPUT) << "not on the curve";
    mul1Del(T);
}

// The progress step each form offers, and a surrender answer that stops it.
int stopWith77(ZkLibCtx *, void *, ZkSurrenderProgress *) { return 77; }

TEST(QytkSecretForms, OfferOneProgressStep) {
    Bf b;
    Curves curves(b);
    ec1 e = curves["p512q160"];
    Pt P = orderQPoint(b, e, 3), R = newPt(b);
    mul1 T = nullptr;
    ASSERT_EQ(mul1New(&T, e, b.bf()), 0);
    ASSERT_EQ(ec1PointMulPreprocess(T, P.get(), e), 0);
    Z k = zHex(b, "123456789abcdef");
    F2 x = f2Tok(b, "3,4");
    // Starting from 5 rather than 0 shows that the calls add one to the caller's counter instead
    // of setting it. It goes 5, 6, 7 over the two plain calls and on to 8 and 9 over the two
    // stopped ones.
    int counter = 5;
    ASSERT_EQ(ec1PointMulPostprocessSecret(R.get(), k.get(), T, e, nullptr, 0, &counter), 0);
    EXPECT_EQ(counter, 6);
    // x is both input and output, so this also runs the power in place.
    ASSERT_EQ(fp2PowSecret(x.get(), x.get(), k.get(), e, nullptr, 0, &counter), 0);
    EXPECT_EQ(counter, 7);
    // Value-initialised, so the operation number 3 checked below can only have been written by the
    // call.
    ZkSurrenderCtx surrender{};
    surrender.surrender = stopWith77;
    surrender.ctx = b.lib();
    // The callback's 77 must come back unchanged as the status, and the step is counted even
    // though the work is stopped.
    EXPECT_EQ(ec1PointMulPostprocessSecret(R.get(), k.get(), T, e, &surrender, 3, &counter), 77);
    EXPECT_EQ(counter, 8);
    EXPECT_EQ(surrender.progress.operation, 3);
    EXPECT_EQ(fp2PowSecret(x.get(), x.get(), k.get(), e, &surrender, 4, &counter), 77);
    EXPECT_EQ(counter, 9);
    mul1Del(T);
}

// P, x and the tables stay fixed while k changes, so a difference between two sequences of one
// form can come only from the scalar. Sequences are compared within a form, not between forms, as
// the four methods do different work.
TEST(QytkSecretForms, OneSequenceForEveryScalar) {
    Bf b;
    Curves curves(b);
    std::mt19937_64 rng(std::random_device{}());
    for (const char *name : {"p512q160", "p1024q160"}) {
        SCOPED_TRACE(name);
        ec1 e = curves[name];
        Pt P = orderQPoint(b, e, 3), R = newPt(b);
        mul1 T = nullptr, S = nullptr;
        ASSERT_EQ(mul1New(&T, e, b.bf()), 0);
        ASSERT_EQ(ec1PointMulPreprocess(T, P.get(), e), 0);
        ASSERT_EQ(mul1NewSmall(&S, e, b.bf()), 0);
        ASSERT_EQ(ec1PointMulPreprocessSmall(S, P.get(), e), 0);
        F2 x = newF2(b), r = newF2(b);
        Z xa = randomBelow(b, e->p, rng), xb = randomBelow(b, e->p, rng);
        qxm_zSet(x->a, xa.get());
        qxm_zSet(x->b, xb.get());
        std::vector<std::string> table, small, window, power;
        // 0 and the scalars from q up are left out: the table forms refuse 0 and q, and a refused
        // call would end early with another sequence.
        for (const Z &k : scalarsBelowQ(b, e, rng, false)) {
            table.push_back(traced([&] {
                EXPECT_EQ(ec1PointMulPostprocessSecret(R.get(), k.get(), T, e, nullptr, 0, nullptr), 0);
            }));
            small.push_back(traced([&] {
                EXPECT_EQ(ec1PointMulPostprocessSecret(R.get(), k.get(), S, e, nullptr, 0, nullptr), 0);
            }));
            window.push_back(traced([&] { EXPECT_EQ(ec1PointMulFpSecret(R.get(), k.get(), P.get(), e), 0); }));
            power.push_back(
                traced([&] { EXPECT_EQ(fp2PowSecret(r.get(), x.get(), k.get(), e, nullptr, 0, nullptr), 0); }));
        }
        // The weights differ (1 and 2^(n-1) - 1 bits): the counts do not.
        RecordProperty(std::string(name) + "_table", oneSequence(table, "doubling table"));
        // The curve name is part of the key because gtest keeps just the last value recorded under
        // a key within one test.
        RecordProperty(std::string(name) + "_small", oneSequence(small, "small table"));
        RecordProperty(std::string(name) + "_window", oneSequence(window, "window"));
        RecordProperty(std::string(name) + "_power", oneSequence(power, "power"));
        mul1Del(T);
        mul1Del(S);
    }
}

// Runs the two-call protocol: a call with no buffer reports the size, then a call with a buffer of
// that size does the work, and the result is cut to the length written. When traced, both calls
// are in the sequence. If the first call gives any status but "too small", that status and an
// empty result come back, so callers check `status` as well.
Bytes call3(int &status, const std::function<int(unsigned char *, std::uint32_t, std::uint32_t *)> &fn) {
    std::uint32_t needed = 0;
    status = fn(nullptr, 0, &needed);
    if (status != ZK_ERROR_BUFFER_TOO_SMALL)
        return {};
    Bytes out(needed);
    std::uint32_t length = 0;
    status = fn(out.data(), needed, &length);
    out.resize(length);
    return out;
}

const Bytes kIdentity = {'b', 'o', 'b', '@', 'e', 'x', 'a', 'm', 'p', 'l', 'e', '.', 'c', 'o', 'm'};
// Parentheses matter: this is 64 bytes of 0x5A, while braces would make a message of two bytes.
const Bytes kMessage(64, 0x5A);

// BF on the 512/160 set: encryption (rho, so l), decryption (l again) and
// extraction (s times identity points) run one sequence of Fp operations.
TEST(QytkSecretForms, BonehFranklinSequencesDoNotFollowSecrets) {
    BfCtx c;
    ASSERT_EQ(loadBf(c.bf(), "p512q160", true), 0);
    FreshRandom random(c.lib());
    // One status is shared by the three lambdas and overwritten by each call, so it has to be
    // checked before the next one runs.
    int status = -1;
    auto encrypt = [&] {
        return call3(status, [&](unsigned char *o, std::uint32_t n, std::uint32_t *l) {
            return bfRawEncrypt(o, n, l, kIdentity.data(), u32(kIdentity.size()), kMessage.data(),
                                u32(kMessage.size()), nullptr, 0, nullptr, random.get(), c.bf());
        });
    };
    auto extract = [&](const Bytes &id) {
        return call3(status, [&](unsigned char *o, std::uint32_t n, std::uint32_t *l) {
            return bfRawExtract(o, n, l, id.data(), u32(id.size()), nullptr, nullptr, c.bf());
        });
    };
    auto decrypt = [&](const Bytes &key, const Bytes &ct) {
        return call3(status, [&](unsigned char *o, std::uint32_t n, std::uint32_t *l) {
            return bfRawDecrypt(o, n, l, key.data(), u32(key.size()), ct.data(), u32(ct.size()), nullptr, 0,
                                nullptr, c.bf());
        });
    };
    const Bytes key = extract(kIdentity);
    ASSERT_EQ(status, 0);
    // Must come before any traced run: work done only once to fill the caches would make the first
    // sequence longer than the rest. `status` ends up as the decryption's, but a failed encryption
    // is still noticed, as the message would not come back.
    ASSERT_EQ(decrypt(key, encrypt()), kMessage); // the pairing's caches are filled
    std::vector<Bytes> cts;
    std::vector<std::string> enc, dec, ext;
    for (int i = 0; i < 4; ++i) {
        // Identity and message are the same in all four runs, so the encryption randomness is what
        // differs. The ciphertexts are kept as the inputs of the decryptions below.
        enc.push_back(traced([&] { cts.push_back(encrypt()); }));
        ASSERT_EQ(status, 0);
    }
    for (const Bytes &ct : cts) {
        Bytes got;
        // The plaintext leaves through the capture, since traced returns the operations, and is
        // compared after the trace has ended.
        dec.push_back(traced([&] { got = decrypt(key, ct); }));
        ASSERT_EQ(status, 0);
        EXPECT_EQ(got, kMessage);
    }
    // The identities differ in length and content, so the master secret is applied to different
    // points. Mapping an identity to its point is inside the trace too and must also run one
    // sequence.
    for (const char *id : {"a", "alice@example.com", "a much longer identity, with punctuation!"}) {
        // strlen leaves out the terminating zero, so just the visible characters form the
        // identity.
        const Bytes bytes(id, id + std::strlen(id));
        ext.push_back(traced([&] { extract(bytes); }));
        ASSERT_EQ(status, 0);
    }
    RecordProperty("bf_encrypt", oneSequence(enc, "BF encryption"));
    RecordProperty("bf_decrypt", oneSequence(dec, "BF decryption"));
    RecordProperty("bf_extract", oneSequence(ext, "BF extraction"));
}

// BB1 on the 512/160 set: encryption (s and s*h), extraction (r and y)
// and decryption (s') run one sequence of Fp operations.
TEST(QytkSecretForms, Bb1SequencesDoNotFollowSecrets) {
    Bb1Ctx c;
    ASSERT_EQ(loadBb1(c.ctx(), "p512q160", true), 0);
    FreshRandom random(c.lib());
    DigestSet digests(c.lib());
    int status = -1;
    auto encrypt = [&] {
        return call3(status, [&](unsigned char *o, std::uint32_t n, std::uint32_t *l) {
            return bb1RawEncrypt(o, n, l, kIdentity.data(), u32(kIdentity.size()), kMessage.data(),
                                 u32(kMessage.size()), nullptr, 0, nullptr, random.get(), digests["sha1"], c.ctx());
        });
    };
    auto extract = [&] {
        return call3(status, [&](unsigned char *o, std::uint32_t n, std::uint32_t *l) {
            return bb1RawExtract(o, n, l, kIdentity.data(), u32(kIdentity.size()), random.get(), nullptr, 0, nullptr,
                                 c.ctx());
        });
    };
    auto decryptionKey = [&](const Bytes &raw) {
        // The key handed to decryption is 4*len + 2 bytes: 2*len taken from raw, then two exported
        // points of len + 1 bytes each, at 2*len and 3*len + 1. With len = 64 that is 258 bytes,
        // with the points at 128 and 193.
        const std::uint32_t len = c.ctx()->pBytes;
        Bytes key(raw);
        key.resize(4 * len + 2);
        std::uint32_t length = 0;
        // Reads from raw while writing into key, which is why key is a separate copy. The export's
        // status is checked here because `status` holds just that of the extraction.
        EXPECT_EQ(bb1PrivateKeyExportToPoints(key.data() + 2 * len, key.data() + 3 * len + 1, &length, len + 1,
                                              raw.data(), u32(raw.size()), c.ctx()),
                  0);
        return key;
    };
    auto decrypt = [&](const Bytes &key, const Bytes &ct) {
        return call3(status, [&](unsigned char *o, std::uint32_t n, std::uint32_t *l) {
            return bb1RawDecrypt(o, n, l, key.data(), u32(key.size()), ct.data(), u32(ct.size()), nullptr, 0,
                                 nullptr, c.ctx());
        });
    };
    const Bytes key = decryptionKey(extract());
    ASSERT_EQ(status, 0);
    // Fills what the first encryption and decryption compute once, so that the traced encryptions
    // start from the same state.
    ASSERT_EQ(decrypt(key, encrypt()), kMessage);
    std::vector<Bytes> cts;
    std::vector<std::string> enc, dec, ext;
    for (int i = 0; i < 4; ++i) {
        enc.push_back(traced([&] { cts.push_back(encrypt()); }));
        ASSERT_EQ(status, 0);
    }
    std::vector<Bytes> keys;
    for (int i = 0; i < 3; ++i) {
        // The identity is the same each time, so the keys differ through the extraction's
        // randomness. The export of the two points is inside the trace and has to keep to one
        // sequence as well.
        ext.push_back(traced([&] { keys.push_back(decryptionKey(extract())); }));
        ASSERT_EQ(status, 0);
    }
    // A key's first decryption fills the context's pairing precomputations
    // of D0 and D1; the traced ones find them.
    for (const Bytes &k : keys)
        ASSERT_EQ(decrypt(k, cts[0]), kMessage);
    for (std::size_t i = 0; i < cts.size(); ++i) {
        Bytes got;
        // Four ciphertexts meet three keys, as pairs 0-0, 1-1, 2-2 and 3-0. All keys belong to the
        // same identity, so any of them opens any ciphertext, and both key and ciphertext vary
        // between traces.
        dec.push_back(traced([&] { got = decrypt(keys[i % keys.size()], cts[i]); }));
        ASSERT_EQ(status, 0);
        EXPECT_EQ(got, kMessage);
    }
    RecordProperty("bb1_encrypt", oneSequence(enc, "BB1 encryption"));
    RecordProperty("bb1_decrypt", oneSequence(dec, "BB1 decryption"));
    RecordProperty("bb1_extract", oneSequence(ext, "BB1 extraction"));
}

} // namespace
} // namespace qytk_secret_forms_test
