// Parameter generation of the Tate-pairing library: the Solinas lists and
// the curve search against the independent model's vectors (a scripted
// random object makes every search reproducible), the properties of fresh
// BF and BB1 sets, progress and its stop, and the failure statuses.
#include "qbr-core/crypto/qytk/xbn/xbn_z.h"
#include "qbr-core/crypto/qytk/xec/xec_map.h"
#include "qbr-core/crypto/qytk/xec/xec_tate1.h"
#include "qbr-core/crypto/qytk/xid/xid_paramgen.h"
#include "support/fixture_sample.h"
#include "unit/qytk_scheme_support.h"

namespace qytk_paramgen_test { // file-local names, distinct in a unity build
using namespace qyt;
using qbr::test::readDataFile;

namespace {

// Labels each check with the number of its data line, so a failure names the vector that caused
// it.
std::string where(const qbr::test::DataLine &line) { return "paramgen:" + std::to_string(line.lineNumber); }

// Parallel arrays that zSolinasMakeAll fills, where index j of all five describes one prime. The
// handles in primes start null and belong to the list: the destructor passes each slot to
// qxm_zDel, filled or not. Do not copy a list, or both copies would delete the same handles.
struct SolinasList {
    std::vector<int> top, middle, csign, msign;
    std::vector<qxm_z> primes;
    explicit SolinasList(std::size_t n) : top(n), middle(n), csign(n), msign(n), primes(n, nullptr) {}
    ~SolinasList() {
        for (qxm_z z : primes)
            qxm_zDel(z);
    }
};

TEST(QytkParamgen, ModelVectors) {
    int checked = 0;
    qbr::test::FixtureSample sample(3);
    for (const auto &line : readDataFile("tate/paramgen.txt")) {
        const auto &f = line.fields;
        SCOPED_TRACE(where(line));
        BfCtx c;
        if (f[0] == "solinas") {
            const auto n = static_cast<std::uint32_t>(std::stoul(f[1]));
            // The number of slots grows with the bit size, for example 644 for n = 160, and is
            // passed on as the capacity of the arrays.
            SolinasList list(4 * n + 4);
            // No valid count is negative, so found cannot match the vector unless the call wrote
            // it.
            int found = -1, counter = 0;
            const int status = zSolinasMakeAll(&found, list.top.data(), list.middle.data(), list.csign.data(),
                                               list.msign.data(), list.primes.data(), u32(list.primes.size()), n,
                                               nullptr, 0, &counter, nullptr, c.bf());
            EXPECT_EQ(status, std::stoi(f[2]));
            // The counter is compared for failing vectors too, while the list itself is compared
            // only when the status is 0.
            EXPECT_EQ(counter, std::stoi(f[4]));
            if (status == 0) {
                EXPECT_EQ(found, std::stoi(f[3]));
                // Rebuilds the text form of the vector: top:middle:csign:msign:prime for each
                // entry, joined by commas, with a single dash for an empty list.
                std::string got;
                for (int j = 0; j < found; ++j) {
                    got += (j ? "," : "") + std::to_string(list.top[j]) + ":" + std::to_string(list.middle[j]) + ":" +
                           std::to_string(list.csign[j]) + ":" + std::to_string(list.msign[j]) + ":" +
                           hexOf(list.primes[j]);
                }
                EXPECT_EQ(got.empty() ? "-" : got, f[5]);
            }
        } else if (f[0] == "paramgen") {
            // A line the sample leaves out also skips the count at the end of the loop, so checked
            // holds only vectors that really ran.
            if (!sample.take())
                continue;
            // The search draws its bytes from field 5, which makes its result a fixed value that
            // can be compared with the model's.
            QueueRandom random(c.lib(), tokBytes(f[5]));
            qxm_z zp = nullptr, zq = nullptr, zh = nullptr, zm = nullptr;
            ASSERT_EQ(qxm_zNew(c.mp(), &zp), 0);
            ASSERT_EQ(qxm_zNew(c.mp(), &zq), 0);
            ASSERT_EQ(qxm_zNew(c.mp(), &zh), 0);
            ASSERT_EQ(qxm_zNew(c.mp(), &zm), 0);
            // The wrappers take the handles over here, so the asserts below can leave the test
            // early without losing them.
            Z op(zp), oq(zq), oh(zh), om(zm);
            ASSERT_EQ(qxm_zSetUI(zm, static_cast<std::uint32_t>(std::stoul(f[3]))), 0); // decimal
            int found = -1, counter = 0;
            const int status = ec1ParamGenRandomized(&found, zp, zq, zh, zm, std::stoi(f[1]), std::stoi(f[2]),
                                                     std::stoi(f[4]), nullptr, 0, &counter, random.get(), c.bf());
            EXPECT_EQ(status, std::stoi(f[6]));
            // Compared on success and failure alike: the search must take exactly as many bytes as
            // the model did, or later draws would drift apart even if this result matched.
            EXPECT_EQ(random.used(), std::stoul(f[10]));
            if (status == 0) {
                EXPECT_EQ(found, 1);
                EXPECT_EQ(hexOf(zp), f[7]);
                EXPECT_EQ(hexOf(zq), f[8]);
                EXPECT_EQ(hexOf(zh), f[9]);
            } else {
                // A failed search must write 0 over the initial -1.
                EXPECT_EQ(found, 0);
            }
        } else {
            ADD_FAILURE() << "unknown line " << f[0];
        }
        ++checked;
    }
    // Guards against a data file that is empty or nearly so, with which the loop would pass
    // without testing much.
    EXPECT_GT(checked, 10);
}

// What every generated set must satisfy.
void checkBfSet(bfContext bf, int pBits, int qBits) {
    // A failed ASSERT in this helper returns only from the helper, so the calling test carries on
    // after it.
    const bfCommonPars *c = bf->common;
    ASSERT_NE(c->curve, nullptr);
    const ec1Rec *E = c->curve;
    // These are exact bit lengths: a 64-bit request answered with a 63-bit prime fails.
    EXPECT_EQ(qxm_zSizeInBase(E->p, 2), static_cast<std::uint32_t>(pBits));
    EXPECT_EQ(qxm_zSizeInBase(E->q, 2), static_cast<std::uint32_t>(qBits));
    int prime = 0;
    ASSERT_EQ(zProbabPrime(&prime, E->p, nullptr, bf), 0);
    EXPECT_EQ(prime, 1);
    ASSERT_EQ(zProbabPrime(&prime, E->q, nullptr, bf), 0);
    EXPECT_EQ(prime, 1);
    // A remainder of 11 means p is 3 mod 4 and 2 mod 3. The first makes -1 a non-square, as the a
    // + bi form of Fp2 needs; the second keeps primitive cube roots of unity out of Fp. The primes
    // 11 and 23 both qualify, 13 does not.
    std::uint32_t rem = 0;
    ASSERT_EQ(qxm_zModUI(E->p, 12, &rem), 0);
    EXPECT_EQ(rem, 11u);
    ec1Solinas form{};
    // The expected 1 is an answer, not a status: q has the Solinas form.
    EXPECT_EQ(ec1ToSolinas(&form, E->q, bf), 1);
    // Checks that p = q * h - 1, so the group order p + 1 is the subgroup order q times the
    // cofactor h.
    qbr::qy::Temps<1> qh(bf->mpCtx);
    ASSERT_EQ(qxm_zMul(qh[0], E->q, E->h), 0);
    ASSERT_EQ(qxm_zSubUI(qh[0], qh[0], 1), 0);
    EXPECT_TRUE(qxm_zIsEqual(qh[0], E->p));
    int ok = 0;
    ASSERT_EQ(ec1IsInSubgroup(&ok, c->P, E), 0);
    EXPECT_EQ(ok, 1);
    // With s = 0 the public point would be the point at infinity, and with s = 1 it would be P
    // itself.
    EXPECT_GT(qxm_zCmpUI(bf->master->s, 1), 0);
    // Recomputes s * P from the master secret to tie the secret to the published point.
    qbr::qy::PointTemps<1> T(bf);
    ASSERT_EQ(ec1PointMulFp(T[0], bf->master->s, c->P, E), 0);
    EXPECT_TRUE(pt1IsEqual(T[0], c->Ppub));
    // g is read below only once the flag says it has been computed.
    ASSERT_EQ(c->hasG, 1);
    qbr::qy::Fp2Temps<1> one(bf);
    ASSERT_EQ(fp2Set1(one[0]), 0);
    EXPECT_FALSE(fp2IsEqual(c->g, one[0])) << "degenerate pairing";
    EXPECT_EQ(bf->pBits, static_cast<std::uint32_t>(pBits));
}

// State for stopAfter: the call number at which to stop, and the calls seen so far.
struct Stop {
    int after;
    int calls = 0;
};
int stopAfter(ZkLibCtx *, void *appData, ZkSurrenderProgress *) {
    auto *stop = static_cast<Stop *>(appData);
    // The count is raised before the comparison, so after = 3 lets two calls pass and stops the
    // third. The tests expect the 77 to come back unchanged as the status of the stopped function.
    return ++stop->calls >= stop->after ? 77 : 0;
}

TEST(QytkParamgen, FreshSetsAndTheirProperties) {
    struct Case {
        int pBits, qBits;
    };
    // Small sizes, and one realistic set outside the sanitizer builds.
    std::vector<Case> cases = {{64, 20}, {96, 32}};
    if (!qbr::test::sanitizerBuild())
        cases.push_back({512, 160});
    for (const Case &k : cases) {
        SCOPED_TRACE(std::to_string(k.pBits) + "/" + std::to_string(k.qBits));
        BfCtx c;
        FreshRandom random(c.lib());
        // Starts above zero, so the check below needs the search to have moved the caller's
        // counter past 5.
        int counter = 5;
        ASSERT_EQ(bfRandomSetup(c.bf(), random.get(), nullptr, 0, &counter, k.pBits, k.qBits), 0);
        EXPECT_GT(counter, 5);
        checkBfSet(c.bf(), k.pBits, k.qBits);
        // Raw round trip on the fresh set.
        const Bytes id = {'a', '@', 'b'}, m = {1, 2, 3, 4, 5};
        std::uint32_t length = 0;
        // The buffers are sized from the context: the key takes pBytes, the ciphertext size
        // depends on the message length, and the decrypted text is as long as the message.
        Bytes key(c.bf()->pBytes), ct(bfGetRawEncryptedSize(u32(m.size()), c.bf())), back(m.size());
        ASSERT_EQ(bfRawExtract(key.data(), u32(key.size()), &length, id.data(), u32(id.size()), nullptr, nullptr,
                               c.bf()),
                  0);
        ASSERT_EQ(bfRawEncrypt(ct.data(), u32(ct.size()), &length, id.data(), u32(id.size()), m.data(),
                               u32(m.size()), nullptr, 1, nullptr, random.get(), c.bf()),
                  0);
        ASSERT_EQ(bfRawDecrypt(back.data(), u32(back.size()), &length, key.data(), u32(key.size()), ct.data(),
                               u32(ct.size()), nullptr, 2, nullptr, c.bf()),
                  0);
        EXPECT_EQ(back, m);
    }
}

TEST(QytkParamgen, ScriptedRandomMakesGenerationReproducible) {
    // Two generations from the same byte stream give the same set.
    std::string firstP, firstPpub;
    for (int run = 0; run < 2; ++run) {
        BfCtx c;
        Bytes stream;
        // The product alone would repeat every 256 bytes; the XOR with i >> 3 stretches that to
        // 2048. Byte 0 is 7, byte 1 is 138 and byte 8 is 30.
        for (int i = 0; i < 4096; ++i)
            stream.push_back(static_cast<unsigned char>((i * 131 + 7) ^ (i >> 3)));
        // Each run has its own context and its own queue over equal bytes, so nothing but the
        // stream can make the two results agree.
        QueueRandom random(c.lib(), stream);
        ASSERT_EQ(bfRandomSetup(c.bf(), random.get(), nullptr, 0, nullptr, 64, 20), 0);
        if (run == 0) {
            firstP = tokOf(c.bf()->common->P);
            firstPpub = tokOf(c.bf()->common->Ppub);
        } else {
            EXPECT_EQ(tokOf(c.bf()->common->P), firstP);
            EXPECT_EQ(tokOf(c.bf()->common->Ppub), firstPpub);
        }
    }
}

TEST(QytkParamgen, Bb1PicksReuseTheInnerSet) {
    Bb1Ctx c;
    FreshRandom random(c.lib());
    // The curve comes first, since the parameters picked next build on the set it leaves in the
    // inner BF context.
    ASSERT_EQ(xidBB1corePickEC(c.ctx()->common, 96, 32, nullptr, 0, nullptr, random.get()), 0);
    ASSERT_EQ(xidBB1corePickParams(c.ctx()->common, c.ctx()->master, random.get(), nullptr, 0, nullptr), 0);
    EXPECT_TRUE(pt1IsEqual(c.ctx()->common->P1, c.bf()->common->Ppub));
    EXPECT_TRUE(pt1IsEqual(c.ctx()->common->P, c.bf()->common->P));
    // Exported and imported elsewhere, the set encrypts and decrypts.
    bb1Pars raw = nullptr;
    ASSERT_EQ(bb1ParsNew(c.ctx(), &raw), 0);
    Bb1ParsPtr pars(raw);
    unsigned char *v = nullptr;
    std::uint32_t vLength = 0;
    ASSERT_EQ(bb1ContextExportToQyPars(pars.get(), &v, &vLength, c.ctx(), c.lib()), 0);
    Bytes vb(v, v + vLength);
    // The export buffer came from the library's memory object, so it goes back through the same
    // object once vb holds a copy.
    c.lib()->memory->Free(v, c.lib()->memory);
    // The second context gets only the parameter object and the exported bytes, so an equal v must
    // have come through them.
    Bb1Ctx d;
    ASSERT_EQ(bb1ContextImportFromQyPars(d.ctx(), pars.get(), 1, vb.data(), u32(vb.size()), 0, nullptr, nullptr,
                                         nullptr, 0, nullptr, 0, nullptr),
              0);
    EXPECT_TRUE(fp2IsEqual(d.ctx()->common->v, c.ctx()->common->v));
}

TEST(QytkParamgen, FailuresAndProgress) {
    BfCtx c;
    FreshRandom random(c.lib());
    qxm_z zp = nullptr, zq = nullptr, zh = nullptr, zm = nullptr;
    ASSERT_EQ(qxm_zNew(c.mp(), &zp), 0);
    ASSERT_EQ(qxm_zNew(c.mp(), &zq), 0);
    ASSERT_EQ(qxm_zNew(c.mp(), &zh), 0);
    ASSERT_EQ(qxm_zNew(c.mp(), &zm), 0);
    Z op(zp), oq(zq), oh(zh), om(zm);
    ASSERT_EQ(qxm_zSetUI(zm, 12), 0);
    // A nonzero start shows that the first failing call resets found to 0.
    int found = 7;
    struct Case {
        int qBits, hBits, attempts, status;
    };
    const Case cases[] = {
        {20, 16, 5, ZK_ERROR_INVALID_INPUT},       // cofactor below 17 bits
        {20, 40, 0, ZK_ERROR_NO_IBE_PARAMS_FOUND}, // no attempt allowed
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.qBits);
        EXPECT_EQ(ec1ParamGenRandomized(&found, zp, zq, zh, zm, k.qBits, k.hBits, k.attempts, nullptr, 0, nullptr,
                                        random.get(), c.bf()),
                  k.status);
        EXPECT_EQ(found, 0);
    }
    // The counter equals the number of callback calls, so stopping at the third call must leave it
    // at 3.
    int counter = 0;
    Stop stop{3};
    ZkSurrenderCtx surrender{};
    surrender.surrender = stopAfter;
    surrender.appData = &stop;
    surrender.ctx = c.lib();
    EXPECT_EQ(ec1ParamGenRandomized(&found, zp, zq, zh, zm, 160, 352, -1, &surrender, 4, &counter, random.get(),
                                    c.bf()),
              77);
    EXPECT_EQ(counter, 3);
    EXPECT_EQ(surrender.progress.operation, 4);
    EXPECT_EQ(found, 0);
    counter = 0;
    // Assigning to the same object resets its call count while surrender.appData still points at
    // it. Without the reset, the very first callback would already stop the setup.
    stop = Stop{2};
    EXPECT_EQ(bfRandomSetup(c.bf(), random.get(), &surrender, 6, &counter, 128, 40), 77);
    EXPECT_EQ(counter, 2);
    // No random object at all.
    EXPECT_EQ(bfRandomSetup(c.bf(), nullptr, nullptr, 0, nullptr, 128, 40), ZK_ERROR_NO_RANDOM_OBJECT);
}

} // namespace
} // namespace qytk_paramgen_test
