// BF type-1 identity-based encryption through the toolkit objects:
// parameters, keys, the cipher and the IBE cache, against the vector files
// of the independent Tate-pairing model (tests/tools/tate_model.py), round
// trips, the point forms and the statuses of bad input.  The cases of
// threads sharing a context and its cache are in ibe_bf_threads_test.cpp.
#include <atomic>

#include "qbr-core/crypto/algorithms/ibe/ibe_bf.h"
#include "qbr-core/crypto/object/libctx.h"
#include "quiblumo/zk_cache.h"
#include "quiblumo/zk_ibe.h"
#include "quiblumo/zk_libctx.h"
#include "quiblumo/zk_object.h"
#include "support/counting_memory.h"
#include "unit/ibe_bf_support.h"
#include "unit/ibe_objects_support.h"
#include "unit/qytk_scheme_support.h"

namespace ibe_bf_test {
namespace {

using namespace qyt;
IBEBF_TEST_NAMES;
using ibebf::kBob;
using ibebf::newKey;
using ibebf::privatePoint;
using ibebf::read;
using ibebf::setPrivate;
using qbr::test::readDataFile;

std::uint32_t stripped_len(const ZkItem &p) {
    std::uint32_t skip = 0;
    while (skip < p.len && p.data[skip] == 0)
        ++skip;
    return p.len - skip;
}

// ---------------------------------------------------------------------------
// Known answers of the model, through the objects.

TEST(IbeBf, ModelEncryptionFromScriptedRandom) {
    int checked = 0;
    for (const auto &line : readDataFile("tate/bf_encrypt.txt")) {
        const auto &f = line.fields;
        if (f[0] != "enc" || f[1] == "q65537" || f[5] == "-")
            continue;
        // The SHA-1 form uses 20 (V keys W), the SHA-256 form 32 (rho keys W).
        const bool sha1 = f[2] == "sha1" && f[3] == "20";
        const bool sha256 = f[2] == "sha256" && f[3] == "32";
        if (!sha1 && !sha256)
            continue;
        SCOPED_TRACE("bf_encrypt.txt:" + std::to_string(line.lineNumber));
        Env env;
        Params params = loaded(env, f[1]);
        Key key = publicKey(env, params.get(), hexBytes(f[4]));
        Alg alg = cipher(env, sha256);
        QueueRandom rho(env.ctx(), hexBytes(f[6]));
        Bytes ct;
        ASSERT_EQ(encrypt(alg.get(), key.get(), rho.get(), hexBytes(f[5]), &ct), 0);
        if (f[8] == "1") {
            EXPECT_EQ(hexStr(ct), f[7]);
        } else {
            // The model keyed this W with V; this library keys W with rho
            // in both forms (the decryption takes either): U and V agree,
            // and W decrypts.
            const std::size_t head = ct.size() - (f[5].size() / 2);
            EXPECT_EQ(hexStr(Bytes(ct.begin(), ct.begin() + head)), f[7].substr(0, 2 * head));
            Key pri = privateKey(env, params.get(), f[1], hexBytes(f[4]));
            Bytes plain;
            ASSERT_EQ(decrypt(alg.get(), pri.get(), ct, &plain), 0);
            EXPECT_EQ(hexStr(plain), f[5]);
        }
        ++checked;
    }
    EXPECT_GE(checked, 8);
}

TEST(IbeBf, ModelDecryption) {
    int checked = 0;
    for (const auto &line : readDataFile("tate/bf_encrypt.txt")) {
        const auto &f = line.fields;
        if (f[0] != "dec" || f[1] == "q65537")
            continue;
        SCOPED_TRACE("bf_encrypt.txt:" + std::to_string(line.lineNumber));
        Env env;
        Params params = loaded(env, f[1]);
        const Bytes identity = hexBytes(f[3]);
        Key key = privateKey(env, params.get(), f[1], identity);
        Alg alg = cipher(env, false);
        Bytes plain;
        const int status = decrypt(alg.get(), key.get(), hexBytes(f[4]), &plain);
        EXPECT_EQ(status, std::stoi(f[5]));
        if (status == 0)
            EXPECT_EQ(hexOrDash(plain), f[6]);
        else
            for (unsigned char b : plain)
                ASSERT_TRUE(b == 0x5C || b == 0) << "plaintext handed out after a failure";
        ++checked;
    }
    EXPECT_GE(checked, 12);
}

// Ciphertexts of the model whose keystream is keyed with V (older form)
// decrypt too: the model's SHA-1 lines with selector 20 are V-keyed.
TEST(IbeBf, VKeyedCiphertextDecrypts) {
    int checked = 0;
    for (const auto &line : readDataFile("tate/bf_encrypt.txt")) {
        const auto &f = line.fields;
        if (f[0] != "enc" || f[1] == "q65537" || f[2] != "sha1" || f[3] != "20" || f[5] == "-" || f[8] != "2")
            continue;
        SCOPED_TRACE("bf_encrypt.txt:" + std::to_string(line.lineNumber));
        Env env;
        Params params = loaded(env, f[1]);
        Key key = privateKey(env, params.get(), f[1], hexBytes(f[4]));
        Alg alg = cipher(env, false);
        Bytes plain;
        ASSERT_EQ(decrypt(alg.get(), key.get(), hexBytes(f[7]), &plain), 0);
        EXPECT_EQ(hexStr(plain), f[5]);
        ++checked;
    }
    EXPECT_GE(checked, 1);
}

// ---------------------------------------------------------------------------
// Round trips.

struct TripCase {
    const char *curve;
    bool sha256;
};

class RoundTrip : public ::testing::TestWithParam<TripCase> {};

TEST_P(RoundTrip, MessagesOfEveryLength) {
    const TripCase &c = GetParam();
    Env env;
    Params params = loaded(env, c.curve);
    Key pub = publicKey(env, params.get(), kAlice);
    Key pri = privateKey(env, params.get(), c.curve, kAlice);
    Key other = privateKey(env, params.get(), c.curve, kBob);
    Alg alg = cipher(env, c.sha256);
    FreshRandom random(env.ctx());
    const std::uint32_t L = u32(stripped_len(read(params.get())->p));
    for (std::size_t n : {0u, 1u, 16u, 4096u}) {
        SCOPED_TRACE(n);
        Bytes message(n);
        for (std::size_t i = 0; i < n; ++i)
            message[i] = static_cast<unsigned char>(i * 7 + 1);
        Bytes ct;
        ASSERT_EQ(encrypt(alg.get(), pub.get(), random.get(), message, &ct), 0);
        if (n == 0) {
            // Nothing to encrypt: nothing written.
            EXPECT_TRUE(ct.empty());
            continue;
        }
        ASSERT_EQ(ct.size(), L + 20 + n);
        Bytes plain;
        ASSERT_EQ(decrypt(alg.get(), pri.get(), ct, &plain), 0);
        EXPECT_EQ(plain, message);
        // Another identity's key: refused, no plaintext handed out.
        ASSERT_EQ(decrypt(alg.get(), other.get(), ct, &plain), ZK_ERROR_INVALID_INPUT);
        for (unsigned char b : plain)
            ASSERT_TRUE(b == 0x5C || b == 0);
        // The private key encrypts through its public view.
        Bytes again;
        ASSERT_EQ(encrypt(alg.get(), pri.get(), random.get(), message, &again), 0);
        ASSERT_EQ(decrypt(alg.get(), pri.get(), again, &plain), 0);
        EXPECT_EQ(plain, message);
    }
}

INSTANTIATE_TEST_SUITE_P(Curves, RoundTrip,
                         ::testing::Values(TripCase{"p512q160", false}, TripCase{"p512q160", true},
                                           TripCase{"p1024q160", false}, TripCase{"p1024q160", true}),
                         [](const ::testing::TestParamInfo<TripCase> &info) {
                             return std::string(info.param.curve) + (info.param.sha256 ? "_sha256" : "_sha1");
                         });

// ---------------------------------------------------------------------------
// The cipher's own statuses.

TEST(IbeBf, CipherStatuses) {
    Env env;
    Params params = loaded(env, "p512q160");
    Key pub = publicKey(env, params.get(), kAlice);
    Key pri = privateKey(env, params.get(), "p512q160", kAlice);
    FreshRandom random(env.ctx());
    ZkAlgorithmObject *object = nullptr;
    // The digest form wants SHA-256.
    ZkBFType1IBEwDigestInfo sha1{ZkAlgorithmImplSHA1, nullptr};
    EXPECT_EQ(ZkCreateAlgorithmObject(env.ctx(), ZkAlgorithmImplBFType1IBEwDigest, &sha1, &object),
              ZK_ERROR_INVALID_ASSOCIATED_INFO);
    EXPECT_EQ(ZkCreateAlgorithmObject(env.ctx(), ZkAlgorithmImplBFType1IBEwDigest, nullptr, &object),
              ZK_ERROR_INVALID_ASSOCIATED_INFO);
    int junk = 0;
    EXPECT_EQ(ZkCreateAlgorithmObject(env.ctx(), ZkAlgorithmImplBFType1IBE, &junk, &object),
              ZK_ERROR_INVALID_ASSOCIATED_INFO);
    EXPECT_EQ(object, nullptr);

    Alg alg = cipher(env, false);
    // One-shot: Update is refused.
    ASSERT_EQ(ZkEncryptInit(alg.get(), pub.get()), 0);
    unsigned char message[16] = {1, 2, 3};
    unsigned char out[200];
    ZkU32 written = 0;
    EXPECT_EQ(ZkEncryptUpdate(alg.get(), random.get(), message, 16, out, sizeof out, &written),
              ZK_ERROR_INVALID_CALL_ORDER);
    // A 16-byte message: len(p) + 36 bytes.
    ASSERT_EQ(ZkEncryptInit(alg.get(), pub.get()), 0);
    EXPECT_EQ(ZkEncryptFinal(alg.get(), random.get(), message, 16, nullptr, 0, &written), ZK_ERROR_BUFFER_TOO_SMALL);
    EXPECT_EQ(written, 64u + 36u);
    // The empty message still asks for len(p) + 20 bytes.
    EXPECT_EQ(ZkEncryptFinal(alg.get(), random.get(), message, 0, nullptr, 0, &written), ZK_ERROR_BUFFER_TOO_SMALL);
    EXPECT_EQ(written, 84u);
    // Decryption wants the private part; a ciphertext of len(p) + 20 bytes
    // has no message.
    EXPECT_EQ(ZkDecryptInit(alg.get(), pub.get()), ZK_ERROR_INVALID_KEY_OBJ);
    ASSERT_EQ(ZkDecryptInit(alg.get(), pri.get()), 0);
    Bytes bare(84, 1);
    EXPECT_EQ(ZkDecryptFinal(alg.get(), nullptr, bare.data(), 84, out, sizeof out, &written), ZK_ERROR_INVALID_INPUT);
    // No random object anywhere: 35 and nothing written.
    ASSERT_EQ(ZkEncryptInit(alg.get(), pub.get()), 0);
    EXPECT_EQ(ZkEncryptFinal(alg.get(), nullptr, message, 16, out, sizeof out, &written), ZK_ERROR_NO_RANDOM_OBJECT);
    // A key of another kind.
    Key empty = newKey(env);
    EXPECT_EQ(ZkEncryptInit(alg.get(), empty.get()), ZK_ERROR_INVALID_KEY_OBJ);
}

// A random object that fails: the encryption ends at once (no retries on
// anything but a degenerate draw).
std::atomic<int> g_failingCalls{0};
int failingGenerate(ZkRandomObject *, unsigned char *, std::uint32_t) {
    ++g_failingCalls;
    return ZK_ERROR_RANDOM_OBJECT;
}
int failingImpl(ZkRandomObject **object, void *, ZkU32) {
    (*object)->generate = failingGenerate;
    return 0;
}

TEST(IbeBf, FailingRandomIsNotRetried) {
    Env env;
    Params params = loaded(env, "p512q160");
    Key pub = publicKey(env, params.get(), kAlice);
    Alg alg = cipher(env, false);
    ZkRandomObject *random = nullptr;
    ASSERT_EQ(ZkCreateRandomObject(env.ctx(), failingImpl, nullptr, &random), 0);
    Bytes ct;
    g_failingCalls = 0;
    EXPECT_NE(encrypt(alg.get(), pub.get(), random, Bytes(16, 7), &ct), 0);
    EXPECT_EQ(g_failingCalls.load(), 1);
    ZkDestroyRandomObject(&random);
}

// ---------------------------------------------------------------------------
// Parameters: the point forms and the edge cases, under both set forms.

TEST(IbeBf, ParameterForms) {
    Env env(false);
    const Full f = fullOf(env, "p512q160");
    const Bytes none;
    struct Case {
        const char *label;
        Bytes Px, Py;
        std::uint32_t flag;
        int status;
    };
    for (int slot = 0; slot < 2; ++slot) {
        const Bytes &X = slot == 0 ? f.Px : f.Qx;
        const Bytes &Y = slot == 0 ? f.Py : f.Qy;
        const Bytes zeroY(Y.size(), 0);
        const Bytes shortX(X.begin() + 1, X.end());
        Bytes offCurve = X;
        offCurve.back() ^= 1;
        Bytes longY = Y;
        longY.insert(longY.begin(), 1);
        // y = 2 names a point of the curve outside the order-q subgroup (the
        // cofactor is large).
        const Bytes y2{2};
        const Case cases[] = {
            {"x and y", X, Y, 0, 0},
            {"compressed x", compress(X, Y), none, 0, 0},
            {"y alone", none, Y, 0, 0},
            {"compressed x of the other parity", compress(X, Y, true), none, 0, 0},
            {"zero y", none, zeroY, 0, ZK_ERROR_INVALID_INPUT},
            {"short x with y", shortX, Y, 0, ZK_ERROR_INVALID_INPUT},
            {"x off the curve", compress(offCurve, Y), none, 0, ZK_ERROR_INVALID_INPUT},
            {"y of a point outside the subgroup", none, y2, 0, ZK_ERROR_INVALID_INPUT},
            {"y too long", none, longY, 0, ZK_ERROR_INVALID_ASSOCIATED_INFO},
            {"neither", none, none, 0, ZK_ERROR_INVALID_ASSOCIATED_INFO},
            {"flag", X, Y, 1, ZK_ERROR_INVALID_ASSOCIATED_INFO},
        };
        for (const Case &c : cases) {
            for (ZkParameterParam fn : {ZkParameterParamBFParamsNoCheck, ZkParameterParamBFType1IBEParams}) {
                SCOPED_TRACE(std::string(c.label) + (slot == 0 ? " in P" : " in Ppub") +
                             (fn == ZkParameterParamBFParamsNoCheck ? " unchecked" : " checked"));
                ZkECPointInfo point{c.flag, item(c.Px), item(c.Py)};
                ZkECPointInfo P{0, item(f.Px), item(f.Py)};
                ZkECPointInfo Q{0, item(f.Qx), item(f.Qy)};
                (slot == 0 ? P : Q) = point;
                ZkBFType1IBEParamsInfo info{item(f.p), item(f.q), P, Q};
                Params params = newParams(env);
                ASSERT_EQ(ZkSetParameterParam(params.get(), fn, &info), c.status);
                void *out = nullptr;
                if (c.status != 0) {
                    // A failed set leaves the object empty.
                    EXPECT_EQ(ZkGetParameterParam(params.get(), ZkParameterParamBFType1IBEParams, &out),
                              ZK_ERROR_GET_INFO_UNAVAILABLE);
                    continue;
                }
                const ZkBFType1IBEParamsInfo *got = read(params.get());
                const ZkECPointInfo &stored = slot == 0 ? got->P : got->Ppub;
                const Bytes &wantX = slot == 0 ? f.Px : f.Qx;
                const Bytes &wantY = slot == 0 ? f.Py : f.Qy;
                EXPECT_EQ(Bytes(stored.x.data, stored.x.data + stored.x.len), wantX);
                const Bytes y(stored.y.data, stored.y.data + stored.y.len);
                if (std::string(c.label).find("other parity") != std::string::npos) {
                    // -P: the same x, the other y, whose parity is the prefix's.
                    EXPECT_NE(y, wantY);
                    EXPECT_EQ(y.back() & 1, (wantY.back() & 1) ^ 1);
                } else {
                    EXPECT_EQ(y, wantY);
                }
            }
        }
    }
}

TEST(IbeBf, ParameterObjectStatuses) {
    Env env(false);
    const Curve c = curveOf("p512q160");
    Params params = newParams(env);
    void *out = nullptr;
    EXPECT_EQ(ZkGetParameterParam(params.get(), ZkParameterParamBFType1IBEParams, &out), ZK_ERROR_GET_INFO_UNAVAILABLE);
    EXPECT_EQ(ZkSetParameterParam(params.get(), ZkParameterParamBFType1IBEParams, nullptr),
              ZK_ERROR_INVALID_ASSOCIATED_INFO);
    ASSERT_EQ(setParams(params.get(), c, ZkParameterParamBFType1IBEParams), 0);
    EXPECT_EQ(setParams(params.get(), c), ZK_ERROR_INVALID_SET);
    EXPECT_EQ(ZkParameterParamBFType1IBEParams(params.get(), &out, 999), ZK_ERROR_INVALID_TYPE);
    // The curve view of full parameters.
    ASSERT_EQ(ZkGetParameterParam(params.get(), ZkParameterParamBFType1IBECurve, &out), 0);
    const auto *curve = static_cast<const ZkBFType1IBECurveInfo *>(out);
    EXPECT_EQ(Bytes(curve->q.data, curve->q.data + curve->q.len), c.q);

    // Curve only: never read as full parameters, never a key's parameters.
    Params curveOnly = newParams(env);
    ZkBFType1IBECurveInfo cinfo{item(c.p), item(c.q), compressedPoint(c.Pc)};
    ASSERT_EQ(ZkSetParameterParam(curveOnly.get(), ZkParameterParamBFType1IBECurve, &cinfo), 0);
    EXPECT_EQ(ZkGetParameterParam(curveOnly.get(), ZkParameterParamBFType1IBEParams, &out),
              ZK_ERROR_GET_INFO_UNAVAILABLE);
    ASSERT_EQ(ZkGetParameterParam(curveOnly.get(), ZkParameterParamBFType1IBECurve, &out), 0);
    Key key = newKey(env);
    EXPECT_EQ(setPrivate(key.get(), curveOnly.get(), kAlice, compressedPoint(privatePoint("p512q160", kAlice))),
              ZK_ERROR_INVALID_ASSOCIATED_INFO);
    ZkIBEPublicKeyInfo pinfo{curveOnly.get(), item(kAlice)};
    EXPECT_EQ(ZkSetKeyParam(key.get(), ZkKeyParamBFType1IBEPublic, &pinfo), ZK_ERROR_INVALID_ASSOCIATED_INFO);

    // p and q that make no curve (q does not divide p + 1).
    Curve bad = c;
    bad.q.back() ^= 2;
    Params wrong = newParams(env);
    EXPECT_EQ(setParams(wrong.get(), bad), ZK_ERROR_INVALID_INPUT);

    // The coordinate helpers answer 22 with len(p).
    const ZkBFType1IBEParamsInfo *info = read(params.get());
    unsigned char small[10];
    std::uint32_t length = 0;
    EXPECT_EQ(CorxGetXCoordFromY(env.ctx(), env.mp(), info, 0, info->P.y.data, info->P.y.len, small, sizeof small,
                                 &length),
              ZK_ERROR_BUFFER_TOO_SMALL);
    EXPECT_EQ(length, 64u);
    // A coordinate given with octets but no length.
    ZkBFType1IBEParamsInfo empty{item(c.p), item(c.q), ZkECPointInfo{0, ZkItem{const_cast<unsigned char *>(c.Pc.data()), 0}, ZkItem{}},
                                 compressedPoint(c.Ppubc)};
    Params p2 = newParams(env);
    EXPECT_EQ(ZkSetParameterParam(p2.get(), ZkParameterParamBFParamsNoCheck, &empty), ZK_ERROR_INVALID_ASSOCIATED_INFO);
    // Clones carry the parameters.
    ZkObject *clone = nullptr;
    ASSERT_EQ(ZkCloneObject(params.get(), &clone), 0);
    Params cloned(static_cast<ZkParameterObject *>(clone));
    EXPECT_EQ(Bytes(read(cloned.get())->Ppub.y.data, read(cloned.get())->Ppub.y.data + 64),
              Bytes(info->Ppub.y.data, info->Ppub.y.data + 64));
}

// ---------------------------------------------------------------------------
// Keys.

TEST(IbeBf, KeyForms) {
    Env env;
    Params params = loaded(env, "p512q160");
    const Bytes comp = privatePoint("p512q160", kAlice);
    // The point as x || y: from the compressed form through a key.
    Key k1 = newKey(env);
    ASSERT_EQ(setPrivate(k1.get(), params.get(), kAlice, compressedPoint(comp)), 0);
    void *out = nullptr;
    ASSERT_EQ(ZkGetKeyParam(k1.get(), ZkKeyParamBFType1IBEPrivate, &out), 0);
    const auto *view = static_cast<const ZkIBEPrivateKeyInfo *>(out);
    const Bytes x(view->point1.x.data, view->point1.x.data + view->point1.x.len);
    const Bytes y(view->point1.y.data, view->point1.y.data + view->point1.y.len);
    ASSERT_EQ(x.size(), 64u);
    ASSERT_EQ(y.size(), 64u);
    EXPECT_EQ(Bytes(comp.begin() + 1, comp.end()), x);
    EXPECT_EQ(y.back() & 1, comp[0] & 1);
    EXPECT_EQ(view->point2.x.len, 0u);
    // The public get of a private key: its public view.
    ASSERT_EQ(ZkGetKeyParam(k1.get(), ZkKeyParamBFType1IBEPublic, &out), 0);
    EXPECT_EQ(static_cast<const ZkIBEPublicKeyInfo *>(out)->identity.len, kAlice.size());

    Key pub = publicKey(env, params.get(), kAlice);
    Alg alg = cipher(env, false);
    FreshRandom random(env.ctx());
    Bytes ct;
    ASSERT_EQ(encrypt(alg.get(), pub.get(), random.get(), Bytes(16, 9), &ct), 0);
    struct Case {
        const char *label;
        ZkECPointInfo point;
        int status;
    };
    Bytes xWithZero = x;
    const Bytes zeros(64, 0);
    const Case cases[] = {
        {"x and y", ZkECPointInfo{0, item(x), item(y)}, 0},
        {"y alone", ZkECPointInfo{0, ZkItem{}, item(y)}, 0},
        {"compressed", compressedPoint(comp), 0},
        {"flag", ZkECPointInfo{1, item(x), item(y)}, ZK_ERROR_INVALID_ASSOCIATED_INFO},
        {"neither", ZkECPointInfo{}, ZK_ERROR_INVALID_ASSOCIATED_INFO},
        {"zero y", ZkECPointInfo{0, ZkItem{}, item(zeros)}, ZK_ERROR_INVALID_ASSOCIATED_INFO},
        {"x octets of length 0", ZkECPointInfo{0, ZkItem{xWithZero.data(), 0}, item(y)},
         ZK_ERROR_INVALID_ASSOCIATED_INFO},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        Key key = newKey(env);
        ASSERT_EQ(setPrivate(key.get(), params.get(), kAlice, c.point), c.status);
        if (c.status != 0)
            continue;
        Bytes plain;
        ASSERT_EQ(decrypt(alg.get(), key.get(), ct, &plain), 0);
        EXPECT_EQ(plain, Bytes(16, 9));
        EXPECT_EQ(setPrivate(key.get(), params.get(), kAlice, c.point), ZK_ERROR_INVALID_SET);
    }
    Key noId = newKey(env);
    EXPECT_EQ(setPrivate(noId.get(), params.get(), Bytes{}, compressedPoint(comp)), ZK_ERROR_INVALID_ASSOCIATED_INFO);
    Key empty = newKey(env);
    EXPECT_EQ(ZkGetKeyParam(empty.get(), ZkKeyParamBFType1IBEPublic, &out), ZK_ERROR_GET_INFO_UNAVAILABLE);
    EXPECT_EQ(ZkGetKeyParam(pub.get(), ZkKeyParamBFType1IBEPrivate, &out), ZK_ERROR_GET_INFO_UNAVAILABLE);
}

TEST(IbeBf, PairTest) {
    Env env;
    Params params = loaded(env, "p512q160");
    Key pub = publicKey(env, params.get(), kAlice);
    Key pri = privateKey(env, params.get(), "p512q160", kAlice);
    Key bob = privateKey(env, params.get(), "p512q160", kBob);
    FreshRandom random(env.ctx());
    EXPECT_EQ(CorxTestKeyPairBF(env.ctx(), nullptr, nullptr, pub.get(), pri.get(), random.get()), 0);
    EXPECT_EQ(CorxTestKeyPairBF(env.ctx(), nullptr, nullptr, pub.get(), bob.get(), random.get()),
              ZK_ERROR_UNMATCHED_KEY_PAIR);
    // Without any random object: a fresh automatically seeded one.
    EXPECT_EQ(CorxTestKeyPairBF(env.ctx(), nullptr, nullptr, pub.get(), pri.get(), nullptr), 0);
}

// ---------------------------------------------------------------------------
// The IBE cache.

TEST(IbeBf, CacheSharesContexts) {
    Env env;
    const std::uint64_t before = CorxBfContextBuildCount();
    Params a = loaded(env, "p512q160");
    Params b = loaded(env, "p512q160");
    EXPECT_EQ(CorxBfContextBuildCount() - before, 1u);
    EXPECT_EQ(env.count(), 1u);
    EXPECT_EQ(static_cast<CorxBFParamData *>(a->data)->bf, static_cast<CorxBFParamData *>(b->data)->bf);
    // The curve alone never searches nor adds.
    const Curve c = curveOf("p512q160");
    Params curveOnly = newParams(env);
    ZkBFType1IBECurveInfo cinfo{item(c.p), item(c.q), compressedPoint(c.Pc)};
    ASSERT_EQ(ZkSetParameterParam(curveOnly.get(), ZkParameterParamBFType1IBECurve, &cinfo), 0);
    EXPECT_EQ(env.count(), 1u);
    EXPECT_NE(static_cast<CorxBFCurveData *>(curveOnly->data)->bf, static_cast<CorxBFParamData *>(a->data)->bf);
    // -P shares nothing with P: a reference without y's parity would.
    Params m = newParams(env);
    ASSERT_EQ(ibebf::setMinusP(m.get(), env, "p512q160"), 0) << env.trail();
    EXPECT_NE(static_cast<CorxBFParamData *>(m->data)->bf, static_cast<CorxBFParamData *>(a->data)->bf);
    EXPECT_EQ(env.count(), 2u);
    // Without a cache every object has its own.
    Env bare(false);
    Params c1 = loaded(bare, "p512q160");
    Params c2 = loaded(bare, "p512q160");
    EXPECT_NE(static_cast<CorxBFParamData *>(c1->data)->bf, static_cast<CorxBFParamData *>(c2->data)->bf);
}

TEST(IbeBf, CacheElementsAcrossContexts) {
    Env one;
    Params params = loaded(one, "p512q160");
    ASSERT_EQ(one.count(), 1u);
    const Bytes el = element(one, 0);
    // BF element: 14 + u + 5t + 2tm with t = 64, u = 20, m = bits(p) + 1.
    ASSERT_EQ(el.size(), 14u + 20 + 5 * 64 + 2 * 64 * 513);
    EXPECT_EQ(el[0], 0x0B);
    EXPECT_EQ(el[1], 0xF1);
    int kind = 0;
    const unsigned char *reference = nullptr;
    ZkU32 refLength = 0;
    ASSERT_EQ(ZkGetIBECacheElementReference(one.ctx(), el.data(), u32(el.size()), &kind, &reference, &refLength), 0);
    EXPECT_EQ(kind, 0x0BF1);
    EXPECT_EQ(refLength, 256u);
    EXPECT_EQ(reference, el.data() + 14 + 64 + 20);
    EXPECT_EQ(ZkGetIBECacheElementReference(one.ctx(), el.data(), 13, &kind, &reference, &refLength),
              ZK_ERROR_GET_INFO_UNAVAILABLE);
    EXPECT_EQ(ZkGetIBECacheElementReference(one.ctx(), el.data(), 100, &kind, &reference, &refLength),
              ZK_ERROR_GET_INFO_UNAVAILABLE);

    Env two;
    const std::uint64_t before = CorxBfContextBuildCount();
    int index = -1;
    ASSERT_EQ(ZkSetIBECacheElement(two.ctx(), nullptr, el.data(), u32(el.size()), &index), 0);
    EXPECT_EQ(index, 0);
    EXPECT_EQ(CorxBfContextBuildCount() - before, 1u);
    // Again: nothing built, the same index.
    ASSERT_EQ(ZkSetIBECacheElement(two.ctx(), nullptr, el.data(), u32(el.size()), &index), 0);
    EXPECT_EQ(index, 0);
    EXPECT_EQ(CorxBfContextBuildCount() - before, 1u);
    // Parameters loaded in the second context take the imported context.
    Params there = loaded(two, "p512q160");
    EXPECT_EQ(CorxBfContextBuildCount() - before, 1u);
    EXPECT_EQ(two.count(), 1u);
    // It exports the same element.
    EXPECT_EQ(element(two, 0), el);
    // And encrypts for the first context's keys.
    Key pub = publicKey(two, there.get(), kAlice);
    Key pri = privateKey(one, params.get(), "p512q160", kAlice);
    Alg enc = cipher(two, false);
    Alg dec = cipher(one, false);
    FreshRandom random(two.ctx());
    Bytes ct, plain;
    ASSERT_EQ(encrypt(enc.get(), pub.get(), random.get(), Bytes(16, 3), &ct), 0);
    ASSERT_EQ(decrypt(dec.get(), pri.get(), ct, &plain), 0);
    EXPECT_EQ(plain, Bytes(16, 3));
    EXPECT_EQ(ZkGetIBECacheElement(two.ctx(), 1, nullptr, 0, nullptr), ZK_ERROR_NULL_ARG);
    ZkU32 length = 0;
    EXPECT_EQ(ZkGetIBECacheElement(two.ctx(), 1, nullptr, 0, &length), ZK_ERROR_NO_ELEMENT_AT_INDEX);
}

TEST(IbeBf, CacheRefusesBadElements) {
    Env one;
    Params params = loaded(one, "p512q160");
    const Bytes el = element(one, 0);
    struct Case {
        const char *label;
        Bytes element;
        int status;
    };
    Bytes longer = el;
    longer.push_back(0);
    Bytes shorter(el.begin(), el.end() - 1);
    Bytes badKind = el;
    badKind[1] = 0xF2;
    const std::size_t points = 14 + 64 + 20;
    Bytes tamperedX = el;
    tamperedX[points + 63] ^= 1; // P.x
    Bytes tamperedY = el;
    tamperedY[points + 64 + 63] ^= 1; // P.y
    Bytes tamperedTable = el;
    tamperedTable[points + 256 + 2 * 64 * 5 + 63] ^= 1; // table entry 5, x
    Bytes otherP = el;
    otherP[14 + 63] ^= 2; // p: the reference stays, p differs
    const Case cases[] = {
        {"one byte more", longer, ZK_ERROR_INVALID_SET},
        {"one byte less", shorter, ZK_ERROR_INVALID_SET},
        {"header only", Bytes(el.begin(), el.begin() + 13), ZK_ERROR_INVALID_SET},
        {"unknown kind", badKind, ZK_ERROR_INVALID_SET},
        {"tampered P.x", tamperedX, ZK_ERROR_INVALID_INPUT},
        {"tampered P.y", tamperedY, ZK_ERROR_INVALID_INPUT},
        {"tampered table entry", tamperedTable, ZK_ERROR_INVALID_INPUT},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        Env two;
        int index = -1;
        EXPECT_EQ(ZkSetIBECacheElement(two.ctx(), nullptr, c.element.data(), u32(c.element.size()), &index), c.status);
        EXPECT_EQ(two.count(), 0u);
    }
    // The reference of a cached entry with another p.
    int index = -1;
    EXPECT_EQ(ZkSetIBECacheElement(one.ctx(), nullptr, otherP.data(), u32(otherP.size()), &index),
              ZK_ERROR_INVALID_INPUT);
    EXPECT_EQ(one.count(), 1u);
}

TEST(IbeBf, CacheDeleteWhileInUse) {
    Env env;
    Params a = loaded(env, "p512q160");
    Params b = loaded(env, "p1024q160");
    ASSERT_EQ(env.count(), 2u);
    const Bytes second = element(env, 1);
    EXPECT_EQ(ZkDeleteIBECacheElement(env.ctx(), 0), ZK_ERROR_INVALID_DELETE);
    EXPECT_EQ(ZkDeleteIBECacheElement(env.ctx(), 2), ZK_ERROR_NO_ELEMENT_AT_INDEX);
    EXPECT_EQ(env.count(), 2u);
    a.reset();
    ASSERT_EQ(ZkDeleteIBECacheElement(env.ctx(), 0), 0);
    ASSERT_EQ(env.count(), 1u);
    // The later entry moved down.
    EXPECT_EQ(element(env, 0), second);
}

TEST(IbeBf, CacheOutlivesItsLibraryContextKey) {
    Env env;
    Params a = loaded(env, "p512q160");
    Key pub = publicKey(env, a.get(), kAlice);
    // Unloading the cache while contexts are in use keeps it alive.
    ASSERT_EQ(ZkSetLibCtxParam(env.ctx(), ZkLibCtxParamIBECacheCtx, nullptr), 0);
    a.reset();
    pub.reset();
}

// ---------------------------------------------------------------------------
// An allocation failure at each allocation of a set, a build, an add, an
// import and a key set: ZK_ERROR_MEMORY and nothing left behind.

template <typename Op>
void failEachAllocation(const char *label, Op op) {
    SCOPED_TRACE(label);
    auto &memory = qbr::test::countingMemory();
    // A first run settles what lives as long as the context (pools).
    ASSERT_EQ(op(), 0);
    ASSERT_EQ(op(), 0);
    int failures = 0;
    for (long n = 1; n < 100000; ++n) {
        const long start = memory.mallocCalls.load();
        memory.failAt = start + n;
        const int status = op();
        const bool reached = memory.mallocCalls.load() >= start + n;
        memory.failAt = -1;
        if (!reached) {
            EXPECT_EQ(status, 0);
            break;
        }
        ++failures;
        EXPECT_EQ(status, ZK_ERROR_MEMORY) << "allocation " << n;
        if (status != ZK_ERROR_MEMORY)
            break;
    }
    EXPECT_GT(failures, 3);
}

void allocationFailures();

// The blocks of the multiple-precision pools come and go between calls, so
// what a failure leaves behind is counted once the library context is gone:
// every block of the memory table must have been given back.
TEST(IbeBf, AllocationFailures) {
    auto &memory = qbr::test::countingMemory();
    memory.reset();
    {
        allocationFailures();
    }
    EXPECT_EQ(memory.live.load(), 0) << "blocks left behind";
}

void allocationFailures() {
    // The small model curve keeps every build cheap.
    const char *name = "q65537";
    Env env(true, qbr::test::countingMemoryImpl);
    const Curve c = curveOf(name);
    const Bytes point = privatePoint(name, kAlice);
    Params held = loaded(env, name);
    const Bytes el = element(env, 0);
    held.reset();
    ASSERT_EQ(ZkDeleteIBECacheElement(env.ctx(), 0), 0);

    // A set that misses the cache: the build and the add.
    failEachAllocation("set", [&] {
        ZkParameterObject *raw = nullptr;
        int status = ZkCreateParameterObject(env.ctx(), ZkParameterImplMpCtx, env.mp(), &raw);
        Params params(raw);
        if (status == 0)
            status = setParams(params.get(), c);
        params.reset();
        ZkU32 n = 0;
        ZkGetIBECacheElementCount(env.ctx(), &n);
        if (n > 0)
            ZkDeleteIBECacheElement(env.ctx(), 0);
        return status;
    });
    // An import.
    failEachAllocation("import", [&] {
        int index = -1;
        const int status = ZkSetIBECacheElement(env.ctx(), nullptr, el.data(), u32(el.size()), &index);
        ZkU32 n = 0;
        ZkGetIBECacheElementCount(env.ctx(), &n);
        if (n > 0)
            ZkDeleteIBECacheElement(env.ctx(), 0);
        if (status != 0 && n != 0)
            return -1; // a failed import must leave the cache unchanged
        return status;
    });
    // Key sets on loaded parameters.
    Params params = loaded(env, name);
    auto keyOp = [&](bool isPrivate) {
        ZkKeyObject *raw = nullptr;
        int status = ZkCreateKeyObject(env.ctx(), ZkKeyImplMpCtx, env.mp(), &raw);
        Key key(raw);
        if (status != 0)
            return status;
        if (isPrivate)
            return setPrivate(key.get(), params.get(), kAlice, compressedPoint(point));
        ZkIBEPublicKeyInfo info{params.get(), item(kAlice)};
        return ZkSetKeyParam(key.get(), ZkKeyParamBFType1IBEPublic, &info);
    };
    failEachAllocation("private key set", [&] { return keyOp(true); });
    failEachAllocation("public key set", [&] { return keyOp(false); });
}

} // namespace
} // namespace ibe_bf_test
