// zq_bb1_test.cpp - BB1 over the four pairing sets on fresh random values:
// round trips, the pairing relations of keys and ciphertexts, tampered
// ciphertexts, other identities' keys, points outside G1, record lengths,
// zero scalars, setup and the caches, progress and surrender, and injected
// allocation failures; the pairing product from the Miller lines of fixed
// G2 points and the private keys prepared with them.
#include <functional>
#include <random>

#include "qbr-core/crypto/zqtk/bb/zq_bb1_comb.h"
#include "qbr-core/crypto/zqtk/fields/zq_ext.h"
#include "unit/dsa_support.h"
#include "unit/zq_bb1_support.h"

namespace zq_bb1_test { // file-local names, distinct in a unity build
namespace {

using namespace bb1t;

template <typename R, int (*Destroy)(R **)>
struct Rec {
    R *p = nullptr;
    Rec() = default;
    Rec(const Rec &) = delete;
    Rec &operator=(const Rec &) = delete;
    ~Rec() { Destroy(&p); }
    R *operator->() const { return p; }
    operator R *() const { return p; }
};
using Identity = Rec<ZQBB1Identity, ZQDestroyBB1Identity>;
using Message = Rec<ZQBB1Message, ZQDestroyBB1Message>;
using SessionKey = Rec<ZQBB1SessionKey, ZQDestroyBB1SessionKey>;
using CipherText = Rec<ZQBB1CipherText, ZQDestroyBB1CipherText>;
using PublicKey = Rec<ZQBB1PublicKeyID, ZQDestroyBB1PublicKeyID>;
using Encapsulated = Rec<ZQBB1EncapsulatedKey, ZQDestroyBB1EncapsulatedKey>;
using PrivateKey = Rec<ZQBB1PrivateKeyID, ZQDestroyBB1PrivateKeyID>;
using Master = Rec<ZQBB1MasterSecretKey, ZQDestroyBB1MasterSecretKey>;

class Random {
public:
    explicit Random(ZkLibCtx *ctx) {
        if (ZkCreateRandomObject(ctx, ZkRandomImplOpenSSLAutoSeed, nullptr, &r_) != 0)
            throw std::runtime_error("random");
    }
    ~Random() { ZkDestroyRandomObject(&r_); }
    Random(const Random &) = delete;
    Random &operator=(const Random &) = delete;
    ZkRandomObject *get() const { return r_; }
    operator ZkRandomObject *() const { return r_; }

private:
    ZkRandomObject *r_ = nullptr;
};

Bytes randomBytes(size_t n) {
    static thread_local std::mt19937_64 rng(std::random_device{}());
    Bytes b(n);
    for (auto &c : b)
        c = static_cast<unsigned char>(rng());
    return b;
}

Bytes operator+(Bytes a, const Bytes &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// One level with a context after setup, its master secret and a digest.
class Scheme {
public:
    Scheme(zqt::Arith &ar, const Level &level)
        : ar_(ar), set_(ar.mp(), level), digest_(ar.ctx(), level.digest), random_(ar.ctx()) {
        if (ZQCreateBB1Ctx(static_cast<int>(level.lambda), set_.get(), &ctx_) != 0 ||
            ZQCreateBB1MasterSecretKey(ctx_, &msk_.p) != 0 ||
            ZQBB1Setup(random_, msk_, ctx_, nullptr, 10, nullptr) != 0)
            throw std::runtime_error("scheme");
    }
    ~Scheme() {
        ZQDestroyBB1MasterSecretKey(&msk_.p);
        ZQDestroyBB1Ctx(&ctx_);
    }
    Scheme(const Scheme &) = delete;
    Scheme &operator=(const Scheme &) = delete;

    ZQBB1Ctx *ctx() const { return ctx_; }
    ZQBB1MasterSecretKey *msk() const { return msk_; }
    ZkAlgorithmObject *digest() const { return digest_; }
    ZkRandomObject *random() const { return random_; }
    const Level &level() const { return set_.level(); }
    ZQPairing *pairing() const { return set_.get(); }
    zqt::Arith &arith() const { return ar_; }

    void identity(const Bytes &id, Identity &out) const {
        ASSERT_EQ(ZQCreateBB1Identity(id.data(), static_cast<ZkU32>(id.size()), ctx_, &out.p), 0);
    }
    void extract(const Identity &id, PrivateKey &key) const {
        ASSERT_EQ(ZQCreateBB1PrivateKeyID(ctx_, &key.p), 0);
        ASSERT_EQ(ZQBB1Extract(random_, digest_, id, msk_, key, nullptr, 26, nullptr), 0);
    }
    void encrypt(const Identity &id, const Bytes &msg, CipherText &ct) const {
        Message m;
        ASSERT_EQ(ZQCreateBB1Message(msg.data(), static_cast<ZkU32>(msg.size()), ctx_, &m.p), 0);
        ASSERT_EQ(ZQCreateBB1CipherText(ctx_, static_cast<ZkU32>(msg.size()), &ct.p), 0);
        ASSERT_EQ(ZQBB1IBEEncrypt(random_, digest_, id, m, ct, nullptr, 10, nullptr), 0);
    }
    // Decrypts into a message record of room bytes filled with 0x5A.
    int decrypt(const CipherText &ct, const PrivateKey &key, Bytes &out, size_t room) const {
        Message m;
        const Bytes fill(room, 0x5A);
        EXPECT_EQ(ZQCreateBB1Message(fill.data(), static_cast<ZkU32>(room), ctx_, &m.p), 0);
        const int status = ZQBB1IBEDecrypt(ct, key, m, digest_, nullptr, 11, nullptr);
        out.assign(m->data, m->data + m->length);
        return status;
    }

private:
    zqt::Arith &ar_;
    Set set_;
    Digest digest_;
    Random random_;
    ZQBB1Ctx *ctx_ = nullptr;
    Master msk_;
};

// ---- round trips and relations ------------------------------------------------

TEST(ZqBB1, RoundTripsAtEveryLevel) {
    zqt::Arith ar;
    for (const Level &level : levels()) {
        // under sanitizers the KSS-18 set (the slowest) is left to the
        // vectors and the point checks
        if (qbr::test::sanitizerBuild() && level.lambda == 192)
            continue;
        SCOPED_TRACE(level.set);
        Scheme s(ar, level);
        Identity alice, bob;
        s.identity(randomBytes(20), alice);
        s.identity(randomBytes(9), bob);
        PrivateKey ka, kb;
        s.extract(alice, ka);
        s.extract(bob, kb);
        // under sanitizers the two larger sets take one short body
        std::vector<size_t> sizes = {0, 1, 4096};
        if (qbr::test::sanitizerBuild() && level.lambda > 128)
            sizes = {1};
        for (size_t n : sizes) {
            SCOPED_TRACE(n);
            const Bytes msg = randomBytes(n);
            CipherText ct;
            s.encrypt(alice, msg, ct);
            if (n != 0) {
                EXPECT_NE(Bytes(ct->body, ct->body + n), msg);
            }
            Bytes got;
            ASSERT_EQ(s.decrypt(ct, ka, got, n + 5), 0);
            EXPECT_EQ(got, msg);
            // another identity's key: refused, the message untouched
            EXPECT_EQ(s.decrypt(ct, kb, got, n + 5), ZK_ERROR_INVALID_INPUT);
            EXPECT_EQ(got, Bytes(n + 5, 0x5A));
        }
        // KEM: the key of level / 8 bytes, the same on both sides
        SessionKey k1, k2, k3;
        Encapsulated ek;
        ASSERT_EQ(ZQCreateBB1SessionKey(s.ctx(), level.lambda / 8, &k1.p), 0);
        ASSERT_EQ(ZQCreateBB1SessionKey(s.ctx(), level.lambda / 8 + 4, &k2.p), 0);
        ASSERT_EQ(ZQCreateBB1SessionKey(s.ctx(), level.lambda / 8, &k3.p), 0);
        ASSERT_EQ(ZQCreateBB1EncapsulatedKey(s.ctx(), &ek.p), 0);
        ASSERT_EQ(ZQBB1KEMEncapsulate(s.random(), s.digest(), alice, k1, ek), 0);
        std::memset(k2->data, 0x5A, k2->length);
        ASSERT_EQ(ZQBB1KEMDecapsulate(ek, ka, k2, s.digest(), nullptr, 11, nullptr), 0);
        EXPECT_EQ(Bytes(k1->data, k1->data + k1->length), Bytes(k2->data, k2->data + level.lambda / 8));
        EXPECT_EQ(Bytes(k2->data + level.lambda / 8, k2->data + k2->length), Bytes(4, 0x5A)) << "wrote past the key";
        ASSERT_EQ(ZQBB1KEMDecapsulate(ek, kb, k3, s.digest(), nullptr, 11, nullptr), 0);
        EXPECT_NE(Bytes(k1->data, k1->data + k1->length), Bytes(k3->data, k3->data + k3->length));
        // verification: own key 1, another identity's 0, both with status 0
        PublicKey ha;
        ASSERT_EQ(ZQCreateBB1PublicKeyID(s.ctx(), &ha.p), 0);
        ASSERT_EQ(ZQBB1HashIdentityToPubKey(alice, s.digest(), ha), 0);
        ZkU32 flag = 9;
        ASSERT_EQ(ZQBB1Verification(ha, ka, &flag, nullptr, 26, nullptr), 0);
        EXPECT_EQ(flag, 1u);
        ASSERT_EQ(ZQBB1Verification(ha, kb, &flag, nullptr, 26, nullptr), 0);
        EXPECT_EQ(flag, 0u);
        EXPECT_EQ(ZQBB1CheckPublicValues(s.ctx()), 0);
    }
}

// The relations behind the scheme, computed with the bare pairing: v is
// e(alpha beta P, Q), V of the core is v^s = e(C0, K0) e(-C1, K1), and a key
// made with a given t has K1 = t Q.
TEST(ZqBB1, RelationsOfTheBarePairing) {
    zqt::Arith ar;
    for (const Level &level : {levels()[0], levels()[3]}) {
        SCOPED_TRACE(level.set);
        Scheme s(ar, level);
        ZQPairing *e = s.pairing();
        ZQField *GT = e->GT;
        const ZQFieldOps &gt = GT->ctx->ops;
        zqt::Z ab(ar.mp()), sz(ar.mp()), t(ar.mp());
        ASSERT_EQ(ZQZMultiply(s.msk()->alpha, s.msk()->beta, ab), 0);
        ASSERT_EQ(ZQZModReduce(ab, e->r, ab), 0);
        Point abP(e->G1);
        ASSERT_EQ(ZQEllipticCurvePointScalarMul(ab, e->G1->generator, abP), 0);
        ASSERT_EQ(ZQEllipticCurvePointJacobianToAffine(abP, abP), 0);
        Elem v(GT), V(GT), W(GT);
        ASSERT_EQ(e->pairing(abP, e->G2->generator, e, v, nullptr, 0, nullptr), 0);
        EXPECT_EQ(elementHex(v), elementHex(s.ctx()->v));

        Identity id;
        s.identity(randomBytes(12), id);
        PublicKey h;
        ASSERT_EQ(ZQCreateBB1PublicKeyID(s.ctx(), &h.p), 0);
        ASSERT_EQ(ZQBB1HashIdentityToPubKey(id, s.digest(), h), 0);
        ASSERT_EQ(ZQZRandomMod(s.random(), e->r, sz), 0);
        ASSERT_EQ(ZQZAddUI(sz, 1, sz), 0);
        Encapsulated ek;
        ASSERT_EQ(ZQCreateBB1EncapsulatedKey(s.ctx(), &ek.p), 0);
        ASSERT_EQ(ZQBB1Encryption(h, sz, ek, V, nullptr, 10, nullptr), 0);
        ASSERT_EQ(ZQFieldElementPowGen(s.ctx()->v, sz, W), 0);
        EXPECT_EQ(elementHex(V), elementHex(W));
        // C0 = s P by the general method
        Point sP(e->G1);
        ASSERT_EQ(ZQEllipticCurvePointScalarMul(sz, e->G1->generator, sP), 0);
        ASSERT_EQ(ZQEllipticCurvePointJacobianToAffine(sP, sP), 0);
        EXPECT_EQ(pointHex(sP), pointHex(ek->C0));

        ASSERT_EQ(ZQUInt32ToZQZ(123457, t), 0);
        PrivateKey key;
        ASSERT_EQ(ZQCreateBB1PrivateKeyID(s.ctx(), &key.p), 0);
        ASSERT_EQ(ZQBB1Generation(s.msk(), t, h, key, nullptr, 26, nullptr), 0);
        Point tQ(e->G2);
        ASSERT_EQ(ZQEllipticCurvePointScalarMul(t, e->G2->generator, tQ), 0);
        ASSERT_EQ(ZQEllipticCurvePointJacobianToAffine(tQ, tQ), 0);
        EXPECT_EQ(pointHex(tQ), pointHex(key->K1));
        ASSERT_EQ(ZQBB1Decryption(ek, key, W, nullptr, 11, nullptr), 0);
        EXPECT_EQ(elementHex(W), elementHex(V));
        // the same through product pairing by hand
        Point n(e->G1);
        ASSERT_EQ(ZQEllipticCurvePointNeg(ek->C1, n), 0);
        ASSERT_EQ(e->product(ek->C0, key->K0, n, key->K1, e, W, nullptr, 0, nullptr), 0);
        EXPECT_EQ(elementHex(W), elementHex(V));
        (void)gt;
    }
}

// ---- tampering and bad input ------------------------------------------------

TEST(ZqBB1, TamperedCiphertextsAreRefused) {
    zqt::Arith ar;
    std::vector<Level> sets = {levels()[1], levels()[2]};
    if (qbr::test::sanitizerBuild())
        sets.pop_back();
    for (const Level &level : sets) {
        SCOPED_TRACE(level.set);
        Scheme s(ar, level);
        Identity id;
        s.identity(randomBytes(16), id);
        PrivateKey key;
        s.extract(id, key);
        const Bytes msg = randomBytes(33);
        ZQEllipticCurveGroup *G1 = s.pairing()->G1;
        struct Case {
            const char *what;
            std::function<void(ZQBB1CipherText *)> change;
        };
        const std::vector<Case> cases = {
            {"y + 1", [](ZQBB1CipherText *c) { ASSERT_EQ(ZQZAddUI(c->y, 1, c->y), 0); }},
            {"y + r (same residue, accepted below)", nullptr},
            {"first body byte", [](ZQBB1CipherText *c) { c->body[0] ^= 1; }},
            {"last body byte", [](ZQBB1CipherText *c) { c->body[32] ^= 0x80; }},
            {"C0 = -C0", [](ZQBB1CipherText *c) { ASSERT_EQ(ZQEllipticCurvePointNeg(c->C0, c->C0), 0); }},
            {"C1 = C1 + P",
             [G1](ZQBB1CipherText *c) { ASSERT_EQ(ZQEllipticCurvePointAffineAdd(c->C1, G1->generator, c->C1), 0); }},
            {"C0 = C1", [](ZQBB1CipherText *c) { ASSERT_EQ(ZQEllipticCurvePointSet(c->C1, c->C0), 0); }},
            {"C1 at infinity", [](ZQBB1CipherText *c) { ASSERT_EQ(ZQEllipticCurvePointSetZero(c->C1), 0); }},
            {"C0 at infinity", [](ZQBB1CipherText *c) { ASSERT_EQ(ZQEllipticCurvePointSetZero(c->C0), 0); }},
            {"C0 off the curve",
             [](ZQBB1CipherText *c) {
                 const ZQFieldOps &f = c->C0->X->field->ctx->ops;
                 Elem one(c->C0->X->field);
                 ASSERT_EQ(f.setOne(one), 0);
                 ASSERT_EQ(f.add(c->C0->X, one, c->C0->X), 0);
             }},
            {"C1 not affine", [](ZQBB1CipherText *c) { ASSERT_EQ(ZQEllipticCurvePointJacobianDouble(c->C1, c->C1), 0); }},
        };
        for (const Case &c : cases) {
            SCOPED_TRACE(c.what);
            CipherText ct;
            s.encrypt(id, msg, ct);
            Bytes got;
            if (!c.change) {
                ASSERT_EQ(ZQZAdd(ct->y, s.ctx()->r, ct->y), 0);
                EXPECT_EQ(s.decrypt(ct, key, got, 33), 0);
                EXPECT_EQ(got, msg);
                continue;
            }
            c.change(ct);
            EXPECT_EQ(s.decrypt(ct, key, got, 40), ZK_ERROR_INVALID_INPUT);
            EXPECT_EQ(got, Bytes(40, 0x5A));
        }
    }
}

// A point of E(Fp) outside G1 (the cofactor part of KSS-18 and BLS-24): on
// the curve, not of order r.
void pointOutsideG1(ZQEllipticCurveGroup *G1, ZQEllipticCurvePoint *out) {
    ZQField *F = G1->field;
    const ZQFieldOps &f = F->ctx->ops;
    Elem x(F), rhs(F), y(F);
    for (ZkU32 i = 2;; ++i) {
        ASSERT_EQ(f.setUI(i, x), 0);
        ASSERT_EQ(f.sqr(x, rhs), 0);
        ASSERT_EQ(f.mul(rhs, x, rhs), 0);
        ASSERT_EQ(f.add(rhs, G1->curve->b, rhs), 0);
        if (f.sqroot(rhs, y) != 0)
            continue;
        ASSERT_EQ(f.set(x, out->X), 0);
        ASSERT_EQ(f.set(y, out->Y), 0);
        ASSERT_EQ(f.setOne(out->Z), 0);
        Point rP(G1);
        ASSERT_EQ(ZQEllipticCurvePointScalarMul(G1->order, out, rP), 0);
        ZkU32 zero = 1;
        ASSERT_EQ(ZQEllipticCurvePointIsZero(rP, &zero), 0);
        if (zero == 0)
            return;
    }
}

TEST(ZqBB1, PointsOutsideG1AreRefusedBeforeAnyPairing) {
    zqt::Arith ar;
    for (const Level &level : {levels()[2], levels()[3]}) {
        SCOPED_TRACE(level.set);
        Scheme s(ar, level);
        Identity id;
        s.identity(randomBytes(5), id);
        PrivateKey key;
        s.extract(id, key);
        Point bad(s.pairing()->G1);
        pointOutsideG1(s.pairing()->G1, bad);
        for (int which = 0; which < 2; ++which) {
            CipherText ct;
            s.encrypt(id, randomBytes(8), ct);
            ASSERT_EQ(ZQEllipticCurvePointSet(bad, which == 0 ? ct->C0 : ct->C1), 0);
            Bytes got;
            EXPECT_EQ(s.decrypt(ct, key, got, 8), ZK_ERROR_INVALID_INPUT);
            EXPECT_EQ(got, Bytes(8, 0x5A));
            Encapsulated ek;
            SessionKey sk;
            ASSERT_EQ(ZQCreateBB1EncapsulatedKey(s.ctx(), &ek.p), 0);
            ASSERT_EQ(ZQCreateBB1SessionKey(s.ctx(), level.lambda / 8, &sk.p), 0);
            ASSERT_EQ(ZQEllipticCurvePointSet(ct->C0, ek->C0), 0);
            ASSERT_EQ(ZQEllipticCurvePointSet(ct->C1, ek->C1), 0);
            EXPECT_EQ(ZQBB1KEMDecapsulate(ek, key, sk, s.digest(), nullptr, 11, nullptr), ZK_ERROR_INVALID_INPUT);
            EXPECT_EQ(Bytes(sk->data, sk->data + sk->length), Bytes(sk->length, 0));
        }
        // public values filled in from stored data: P1 outside G1, v = 1
        Point keep(s.pairing()->G1);
        ASSERT_EQ(ZQEllipticCurvePointSet(s.ctx()->P1, keep), 0);
        ASSERT_EQ(ZQEllipticCurvePointSet(bad, s.ctx()->P1), 0);
        EXPECT_EQ(ZQBB1CheckPublicValues(s.ctx()), ZK_ERROR_INVALID_INPUT);
        ASSERT_EQ(ZQEllipticCurvePointSet(keep, s.ctx()->P1), 0);
        EXPECT_EQ(ZQBB1CheckPublicValues(s.ctx()), 0);
        Elem keepV(s.ctx()->v->field);
        const ZQFieldOps &gt = keepV.get()->field->ctx->ops;
        ASSERT_EQ(gt.set(s.ctx()->v, keepV), 0);
        ASSERT_EQ(gt.setOne(s.ctx()->v), 0);
        EXPECT_EQ(ZQBB1CheckPublicValues(s.ctx()), ZK_ERROR_INVALID_INPUT);
        ASSERT_EQ(gt.set(keepV, s.ctx()->v), 0);
        // a private key with a point off G2 verifies as 0 with status 0
        PublicKey h;
        ASSERT_EQ(ZQCreateBB1PublicKeyID(s.ctx(), &h.p), 0);
        ASSERT_EQ(ZQBB1HashIdentityToPubKey(id, s.digest(), h), 0);
        ASSERT_EQ(ZQEllipticCurvePointJacobianDouble(key->K1, key->K1), 0); // not affine
        ZkU32 flag = 9;
        EXPECT_EQ(ZQBB1Verification(h, key, &flag, nullptr, 26, nullptr), 0);
        EXPECT_EQ(flag, 0u);
    }
}

TEST(ZqBB1, RecordLengths) {
    zqt::Arith ar;
    Scheme s(ar, levels()[0]);
    Identity id;
    s.identity(randomBytes(7), id);
    PrivateKey key;
    s.extract(id, key);
    // a ciphertext made with another length than the message: 18
    {
        Message m;
        CipherText ct;
        const Bytes msg = randomBytes(10);
        ASSERT_EQ(ZQCreateBB1Message(msg.data(), 10, s.ctx(), &m.p), 0);
        ASSERT_EQ(ZQCreateBB1CipherText(s.ctx(), 11, &ct.p), 0);
        EXPECT_EQ(ZQBB1IBEEncrypt(s.random(), s.digest(), id, m, ct, nullptr, 10, nullptr),
                  ZK_ERROR_INVALID_INPUT_LENGTH);
        EXPECT_EQ(Bytes(ct->body, ct->body + 11), Bytes(11, 0));
    }
    // a message record shorter than the body: 18, nothing written
    {
        CipherText ct;
        s.encrypt(id, randomBytes(20), ct);
        Bytes got;
        EXPECT_EQ(s.decrypt(ct, key, got, 19), ZK_ERROR_INVALID_INPUT_LENGTH);
        EXPECT_EQ(got, Bytes(19, 0x5A));
        EXPECT_EQ(s.decrypt(ct, key, got, 20), 0);
    }
    // session keys shorter than level / 8: 18, nothing written
    {
        SessionKey shortKey, key14;
        Encapsulated ek;
        ASSERT_EQ(ZQCreateBB1SessionKey(s.ctx(), 13, &shortKey.p), 0);
        ASSERT_EQ(ZQCreateBB1SessionKey(s.ctx(), 14, &key14.p), 0);
        ASSERT_EQ(ZQCreateBB1EncapsulatedKey(s.ctx(), &ek.p), 0);
        ASSERT_EQ(ZQEllipticCurvePointSetZero(ek->C0), 0);
        std::memset(shortKey->data, 0x5A, 13);
        EXPECT_EQ(ZQBB1KEMEncapsulate(s.random(), s.digest(), id, shortKey, ek), ZK_ERROR_INVALID_INPUT_LENGTH);
        EXPECT_EQ(Bytes(shortKey->data, shortKey->data + 14), Bytes(13, 0x5A) + Bytes{0});
        ZkU32 zero = 0;
        ASSERT_EQ(ZQEllipticCurvePointIsZero(ek->C0, &zero), 0);
        EXPECT_EQ(zero, 1u) << "encapsulated key written";
        ASSERT_EQ(ZQBB1KEMEncapsulate(s.random(), s.digest(), id, key14, ek), 0);
        EXPECT_EQ(ZQBB1KEMDecapsulate(ek, key, shortKey, s.digest(), nullptr, 11, nullptr),
                  ZK_ERROR_INVALID_INPUT_LENGTH);
        EXPECT_EQ(Bytes(shortKey->data, shortKey->data + 13), Bytes(13, 0x5A));
    }
    // lengths whose record would not fit in 32 bits: 17
    {
        ZQBB1CipherText *ct = nullptr;
        ZQBB1Identity *big = nullptr;
        ZQBB1SessionKey *sk = nullptr;
        EXPECT_EQ(ZQCreateBB1CipherText(s.ctx(), 0xFFFFFFF0u, &ct), ZK_ERROR_INVALID_INPUT);
        EXPECT_EQ(ZQCreateBB1SessionKey(s.ctx(), 0xFFFFFFF0u, &sk), ZK_ERROR_INVALID_INPUT);
        EXPECT_EQ(ZQCreateBB1Identity(nullptr, 0xFFFFFFF0u, s.ctx(), &big), ZK_ERROR_NULL_ARG);
        EXPECT_EQ(ct, nullptr);
        EXPECT_EQ(sk, nullptr);
        EXPECT_EQ(big, nullptr);
    }
}

// ---- zero scalars ------------------------------------------------------------

// A random draw of 0 (s, t, or a master secret) is drawn again: a zero s
// would publish the mask (C0 at infinity, V = 1), a zero t give a key that
// opens every identity.  The cores refuse a given zero.
TEST(ZqBB1, ZeroDrawsAreDrawnAgainAndZeroScalarsRefused) {
    zqt::Arith ar;
    Scheme s(ar, levels()[0]);
    const size_t width = 28;
    const Bytes zero(width, 0);
    const Bytes one = Bytes(width - 1, 0) + Bytes{1};
    dsatest::Script script;
    dsatest::ScriptedRandom random(ar.ctx(), script);
    Identity id;
    s.identity(randomBytes(6), id);
    PrivateKey key;
    s.extract(id, key);
    // encryption: a zero draw, then s = 1
    {
        script.bytes.clear();
        script.push(zero + one);
        Message m;
        CipherText ct;
        const Bytes msg = randomBytes(5);
        ASSERT_EQ(ZQCreateBB1Message(msg.data(), 5, s.ctx(), &m.p), 0);
        ASSERT_EQ(ZQCreateBB1CipherText(s.ctx(), 5, &ct.p), 0);
        ASSERT_EQ(ZQBB1IBEEncrypt(random.get(), s.digest(), id, m, ct, nullptr, 10, nullptr), 0);
        EXPECT_TRUE(script.bytes.empty());
        EXPECT_EQ(pointHex(ct->C0), pointHex(s.ctx()->P)); // s = 1
        Bytes got;
        EXPECT_EQ(s.decrypt(ct, key, got, 5), 0);
        EXPECT_EQ(got, msg);
        // nothing but zeros: the random object runs dry, the ciphertext untouched
        CipherText ct2;
        ASSERT_EQ(ZQCreateBB1CipherText(s.ctx(), 5, &ct2.p), 0);
        ASSERT_EQ(ZQEllipticCurvePointSetZero(ct2->C0), 0);
        script.push(zero + zero);
        EXPECT_EQ(ZQBB1IBEEncrypt(random.get(), s.digest(), id, m, ct2, nullptr, 10, nullptr),
                  ZK_ERROR_INVALID_RANDOM_REQUEST);
        ZkU32 inf = 0;
        ASSERT_EQ(ZQEllipticCurvePointIsZero(ct2->C0, &inf), 0);
        EXPECT_EQ(inf, 1u);
    }
    // KEM and extraction the same way (a fresh scripted object: the dry one
    // is spent)
    {
        dsatest::Script script;
        dsatest::ScriptedRandom random(ar.ctx(), script);
        script.push(zero + one);
        SessionKey sk;
        Encapsulated ek;
        ASSERT_EQ(ZQCreateBB1SessionKey(s.ctx(), 14, &sk.p), 0);
        ASSERT_EQ(ZQCreateBB1EncapsulatedKey(s.ctx(), &ek.p), 0);
        ASSERT_EQ(ZQBB1KEMEncapsulate(random.get(), s.digest(), id, sk, ek), 0);
        EXPECT_TRUE(script.bytes.empty());
        EXPECT_EQ(pointHex(ek->C0), pointHex(s.ctx()->P));
        script.push(zero + one);
        PrivateKey k2;
        ASSERT_EQ(ZQCreateBB1PrivateKeyID(s.ctx(), &k2.p), 0);
        ASSERT_EQ(ZQBB1Extract(random.get(), s.digest(), id, s.msk(), k2, nullptr, 26, nullptr), 0);
        EXPECT_TRUE(script.bytes.empty());
        EXPECT_EQ(pointHex(k2->K1), pointHex(s.pairing()->G2->generator)); // t = 1
    }
    // the cores with a given zero (or r itself): 17, outputs untouched
    {
        PublicKey h;
        Encapsulated ek;
        Elem V(s.ctx()->v->field);
        ASSERT_EQ(ZQCreateBB1PublicKeyID(s.ctx(), &h.p), 0);
        ASSERT_EQ(ZQCreateBB1EncapsulatedKey(s.ctx(), &ek.p), 0);
        ASSERT_EQ(ZQEllipticCurvePointSetZero(ek->C0), 0);
        zqt::Z z(ar.mp());
        ASSERT_EQ(ZQZSetZero(z), 0);
        EXPECT_EQ(ZQBB1Encryption(h, z, ek, V, nullptr, 10, nullptr), ZK_ERROR_INVALID_INPUT);
        ASSERT_EQ(ZQZQZToZQZ(s.ctx()->r, z), 0);
        EXPECT_EQ(ZQBB1Encryption(h, z, ek, V, nullptr, 10, nullptr), ZK_ERROR_INVALID_INPUT);
        ZkU32 inf = 0;
        ASSERT_EQ(ZQEllipticCurvePointIsZero(ek->C0, &inf), 0);
        EXPECT_EQ(inf, 1u);
        PrivateKey k3;
        ASSERT_EQ(ZQCreateBB1PrivateKeyID(s.ctx(), &k3.p), 0);
        ASSERT_EQ(ZQEllipticCurvePointSetZero(k3->K1), 0);
        EXPECT_EQ(ZQBB1Generation(s.msk(), z, h, k3, nullptr, 26, nullptr), ZK_ERROR_INVALID_INPUT);
        ASSERT_EQ(ZQEllipticCurvePointIsZero(k3->K1, &inf), 0);
        EXPECT_EQ(inf, 1u);
    }
}

// ---- setup and caches ----------------------------------------------------------

TEST(ZqBB1, SetupEmptiesTheCachesAndRetiresOldKeys) {
    zqt::Arith ar;
    Scheme s(ar, levels()[1]);
    ZQBB1Ctx *c = s.ctx();
    ASSERT_EQ(ZQInitCachePCombMethod(4, c), 0);
    ASSERT_EQ(ZQInitCacheP1P3CombMethod(4, c), 0);
    ASSERT_EQ(ZQInitCachevCombMethod(4, c), 0);
    EXPECT_EQ(c->cacheP.count, 14u);
    EXPECT_EQ(c->cacheP1.combWindow, 4u);
    EXPECT_EQ(c->cachev.count, 14u);
    Identity id;
    s.identity(randomBytes(10), id);
    PrivateKey old;
    s.extract(id, old);
    CipherText ct;
    const Bytes msg = randomBytes(30);
    s.encrypt(id, msg, ct);
    ASSERT_EQ(ZQBB1Setup(s.random(), s.msk(), c, nullptr, 10, nullptr), 0);
    for (const ZQBB1PointCache *pc : {&c->cacheP, &c->cacheP1, &c->cacheP3}) {
        EXPECT_EQ(pc->count, 0u);
        EXPECT_EQ(pc->combWindow, 0u);
        EXPECT_EQ(pc->nafWindow, 0u);
        EXPECT_EQ(pc->table, nullptr);
    }
    EXPECT_EQ(c->cachev.count, 0u);
    EXPECT_EQ(c->cachev.table, nullptr);
    Bytes got;
    EXPECT_EQ(s.decrypt(ct, old, got, 30), ZK_ERROR_INVALID_INPUT);
    PrivateKey fresh;
    s.extract(id, fresh);
    EXPECT_EQ(s.decrypt(ct, fresh, got, 30), ZK_ERROR_INVALID_INPUT);
    PublicKey h;
    ASSERT_EQ(ZQCreateBB1PublicKeyID(c, &h.p), 0);
    ASSERT_EQ(ZQBB1HashIdentityToPubKey(id, s.digest(), h), 0);
    ZkU32 flag = 9;
    ASSERT_EQ(ZQBB1Verification(h, old, &flag, nullptr, 26, nullptr), 0);
    EXPECT_EQ(flag, 0u);
    ASSERT_EQ(ZQBB1Verification(h, fresh, &flag, nullptr, 26, nullptr), 0);
    EXPECT_EQ(flag, 1u);
    // caches: freed twice, freed empty, windows too wide, NAFw beside comb
    EXPECT_EQ(ZQFreeCacheP1P3(c), 0);
    EXPECT_EQ(ZQFreeCacheP1P3(c), 0);
    EXPECT_EQ(ZQFreeCacheP(c), 0);
    EXPECT_EQ(ZQFreeCachev(c), 0);
    EXPECT_EQ(ZQFreeCachev(nullptr), 0);
    EXPECT_EQ(ZQInitCachePCombMethod(32, c), ZK_ERROR_MEMORY);
    EXPECT_EQ(ZQInitCachevCombMethod(40, c), ZK_ERROR_MEMORY);
    EXPECT_EQ(ZQInitCacheP1NAFw(31, c), ZK_ERROR_MEMORY);
    EXPECT_EQ(c->cacheP.count + c->cacheP1.count + c->cachev.count, 0u);
    ASSERT_EQ(ZQInitCacheP1NAFw(5, c), 0);
    EXPECT_EQ(c->cacheP1.count, 7u);
    EXPECT_EQ(c->cacheP1.combWindow, 0u);
    ASSERT_EQ(ZQInitCachevSlidingWindow(4, c), 0);
    EXPECT_EQ(c->cachev.count, 7u);
    ASSERT_EQ(ZQInitCacheP1CombMethod(3, c), 0); // replaces the NAFw table
    EXPECT_EQ(c->cacheP1.count, 6u);
    EXPECT_EQ(c->cacheP1.nafWindow, 0u);
    ASSERT_EQ(ZQBB1Verification(h, fresh, &flag, nullptr, 26, nullptr), 0);
    EXPECT_EQ(flag, 1u);
    CipherText again;
    s.encrypt(id, msg, again);
    EXPECT_EQ(s.decrypt(again, fresh, got, 30), 0);
    EXPECT_EQ(got, msg);
}

// ---- progress and surrender ----------------------------------------------------

struct Progress {
    std::vector<int> stages;
    std::vector<int> codes;
    int stopAt = -1;
};

int record(ZkLibCtx *, void *data, ZkSurrenderProgress *p) {
    auto *pr = static_cast<Progress *>(data);
    pr->stages.push_back(p->stage);
    pr->codes.push_back(p->operation);
    return p->stage == pr->stopAt ? 1000 + p->stage : 0;
}

TEST(ZqBB1, ProgressCountsOnAndSurrenderStopsWithNothingWritten) {
    auto &mem = qbr::test::countingMemory();
    mem.reset();
    zqt::Arith ar(qbr::test::countingMemoryImpl);
    Scheme s(ar, levels()[0]);
    Identity id;
    s.identity(randomBytes(10), id);
    PrivateKey key;
    s.extract(id, key);
    const Bytes msg = randomBytes(12);
    Message m;
    ASSERT_EQ(ZQCreateBB1Message(msg.data(), 12, s.ctx(), &m.p), 0);
    CipherText good;
    s.encrypt(id, msg, good);

    struct Op {
        const char *name;
        int code;
        std::function<int(ZkSurrenderCtx *, int *)> run;
        std::function<bool()> untouched;
    };
    CipherText ct;
    ASSERT_EQ(ZQCreateBB1CipherText(s.ctx(), 12, &ct.p), 0);
    ASSERT_EQ(ZQEllipticCurvePointSetZero(ct->C0), 0);
    Message out;
    const Bytes fill(12, 0x5A);
    ASSERT_EQ(ZQCreateBB1Message(fill.data(), 12, s.ctx(), &out.p), 0);
    PrivateKey k2;
    ASSERT_EQ(ZQCreateBB1PrivateKeyID(s.ctx(), &k2.p), 0);
    ASSERT_EQ(ZQEllipticCurvePointSetZero(k2->K0), 0);
    const std::vector<Op> ops = {
        {"IBE encryption", 10,
         [&](ZkSurrenderCtx *p, int *st) { return ZQBB1IBEEncrypt(s.random(), s.digest(), id, m, ct, p, 10, st); },
         [&] {
             ZkU32 inf = 0;
             ZQEllipticCurvePointIsZero(ct->C0, &inf);
             return inf == 1 && Bytes(ct->body, ct->body + 12) == Bytes(12, 0);
         }},
        {"IBE decryption", 11,
         [&](ZkSurrenderCtx *p, int *st) { return ZQBB1IBEDecrypt(good, key, out, s.digest(), p, 11, st); },
         [&] { return Bytes(out->data, out->data + 12) == fill; }},
        {"extraction", 26,
         [&](ZkSurrenderCtx *p, int *st) {
             return ZQBB1Extract(s.random(), s.digest(), id, s.msk(), k2, p, 26, st);
         },
         [&] {
             ZkU32 inf = 0;
             ZQEllipticCurvePointIsZero(k2->K0, &inf);
             return inf == 1;
         }},
    };
    for (const Op &op : ops) {
        SCOPED_TRACE(op.name);
        // a full run from a counter of 5: stages 6, 7, ... without a gap
        Progress pr;
        ZkSurrenderCtx sc{};
        sc.ctx = ar.ctx();
        sc.surrender = record;
        sc.appData = &pr;
        int stage = 5;
        ASSERT_EQ(op.run(&sc, &stage), 0);
        ASSERT_FALSE(pr.stages.empty());
        for (size_t i = 0; i < pr.stages.size(); ++i) {
            EXPECT_EQ(pr.stages[i], 6 + static_cast<int>(i));
            EXPECT_EQ(pr.codes[i], op.code);
        }
        EXPECT_EQ(stage, 5 + static_cast<int>(pr.stages.size()));
        const int total = static_cast<int>(pr.stages.size());
        if (op.code == 10) {
            ASSERT_EQ(ZQEllipticCurvePointSetZero(ct->C0), 0);
            std::memset(ct->body, 0, 12);
        } else if (op.code == 11) {
            std::memset(out->data, 0x5A, 12);
        } else {
            ASSERT_EQ(ZQEllipticCurvePointSetZero(k2->K0), 0);
        }
        // a surrender at each stage: its answer, the counter where it
        // stopped, nothing written, nothing left allocated
        long settled = -1;
        const int step = qbr::test::fixtureStride(5);
        for (int at = 1; at <= total; at += at == 1 ? 1 : step) {
            Progress stop;
            stop.stopAt = at;
            sc.appData = &stop;
            int counter = 0;
            ZkClearErrorCtx(ar.tc().errors());
            EXPECT_EQ(op.run(&sc, &counter), 1000 + at) << "stage " << at;
            EXPECT_EQ(counter, at) << "stage " << at;
            EXPECT_TRUE(op.untouched()) << "stage " << at;
            ZkClearErrorCtx(ar.tc().errors());
            if (settled < 0)
                settled = mem.live.load();
            EXPECT_LE(mem.live.load(), settled) << "stage " << at;
        }
    }
}

// ---- allocation failures -----------------------------------------------------

TEST(ZqBB1, AllocationFailuresAtEveryAllocation) {
    auto &mem = qbr::test::countingMemory();
    mem.reset();
    zqt::Arith ar(qbr::test::countingMemoryImpl);
    Set set(ar.mp(), levels()[0]);
    Digest digest(ar.ctx(), levels()[0].digest);
    Random random(ar.ctx());
    // creators
    ZQBB1Ctx *made = nullptr;
    EXPECT_GT(allocationSweep(
                  ar, "context", [&] { ZQDestroyBB1Ctx(&made); }, [&] { return ZQCreateBB1Ctx(112, set.get(), &made); },
                  [&] { return made == nullptr; }),
              0);
    ZQDestroyBB1Ctx(&made);

    struct CtxOwner {
        ZQBB1Ctx *c = nullptr;
        ~CtxOwner() { ZQDestroyBB1Ctx(&c); }
    } owner; // destroyed after the records below
    ASSERT_EQ(ZQCreateBB1Ctx(112, set.get(), &owner.c), 0);
    ZQBB1Ctx *ctx = owner.c;
    Master msk;
    ASSERT_EQ(ZQCreateBB1MasterSecretKey(ctx, &msk.p), 0);
    ASSERT_EQ(ZQBB1Setup(random, msk, ctx, nullptr, 10, nullptr), 0);
    const Bytes idBytes = randomBytes(11);
    Identity id;
    ASSERT_EQ(ZQCreateBB1Identity(idBytes.data(), 11, ctx, &id.p), 0);
    PrivateKey key;
    ASSERT_EQ(ZQCreateBB1PrivateKeyID(ctx, &key.p), 0);
    ASSERT_EQ(ZQBB1Extract(random, digest, id, msk, key, nullptr, 26, nullptr), 0);
    const Bytes msg = randomBytes(21);
    Message m;
    ASSERT_EQ(ZQCreateBB1Message(msg.data(), 21, ctx, &m.p), 0);

    struct Creator {
        const char *name;
        std::function<int(void **)> make;
        std::function<void(void **)> destroy;
    };
    const std::vector<Creator> creators = {
        {"identity", [&](void **p) { return ZQCreateBB1Identity(idBytes.data(), 11, ctx, reinterpret_cast<ZQBB1Identity **>(p)); },
         [](void **p) { ZQDestroyBB1Identity(reinterpret_cast<ZQBB1Identity **>(p)); }},
        {"ciphertext", [&](void **p) { return ZQCreateBB1CipherText(ctx, 9, reinterpret_cast<ZQBB1CipherText **>(p)); },
         [](void **p) { ZQDestroyBB1CipherText(reinterpret_cast<ZQBB1CipherText **>(p)); }},
        {"public key", [&](void **p) { return ZQCreateBB1PublicKeyID(ctx, reinterpret_cast<ZQBB1PublicKeyID **>(p)); },
         [](void **p) { ZQDestroyBB1PublicKeyID(reinterpret_cast<ZQBB1PublicKeyID **>(p)); }},
        {"encapsulated key",
         [&](void **p) { return ZQCreateBB1EncapsulatedKey(ctx, reinterpret_cast<ZQBB1EncapsulatedKey **>(p)); },
         [](void **p) { ZQDestroyBB1EncapsulatedKey(reinterpret_cast<ZQBB1EncapsulatedKey **>(p)); }},
        {"private key", [&](void **p) { return ZQCreateBB1PrivateKeyID(ctx, reinterpret_cast<ZQBB1PrivateKeyID **>(p)); },
         [](void **p) { ZQDestroyBB1PrivateKeyID(reinterpret_cast<ZQBB1PrivateKeyID **>(p)); }},
        {"master secret",
         [&](void **p) { return ZQCreateBB1MasterSecretKey(ctx, reinterpret_cast<ZQBB1MasterSecretKey **>(p)); },
         [](void **p) { ZQDestroyBB1MasterSecretKey(reinterpret_cast<ZQBB1MasterSecretKey **>(p)); }},
    };
    for (const Creator &c : creators) {
        void *p = nullptr;
        EXPECT_GT(allocationSweep(
                      ar, c.name, [&] { c.destroy(&p); }, [&] { return c.make(&p); }, [&] { return p == nullptr; }),
                  0);
        c.destroy(&p);
    }

    // operations
    CipherText ct, good;
    ASSERT_EQ(ZQCreateBB1CipherText(ctx, 21, &ct.p), 0);
    ASSERT_EQ(ZQCreateBB1CipherText(ctx, 21, &good.p), 0);
    ASSERT_EQ(ZQBB1IBEEncrypt(random, digest, id, m, good, nullptr, 10, nullptr), 0);
    Message out;
    const Bytes fill(21, 0x5A);
    ASSERT_EQ(ZQCreateBB1Message(fill.data(), 21, ctx, &out.p), 0);
    SessionKey sk;
    Encapsulated ek, ekGood;
    ASSERT_EQ(ZQCreateBB1SessionKey(ctx, 14, &sk.p), 0);
    ASSERT_EQ(ZQCreateBB1EncapsulatedKey(ctx, &ek.p), 0);
    ASSERT_EQ(ZQCreateBB1EncapsulatedKey(ctx, &ekGood.p), 0);
    ASSERT_EQ(ZQBB1KEMEncapsulate(random, digest, id, sk, ekGood), 0);
    PrivateKey k2;
    ASSERT_EQ(ZQCreateBB1PrivateKeyID(ctx, &k2.p), 0);
    PublicKey h;
    ASSERT_EQ(ZQCreateBB1PublicKeyID(ctx, &h.p), 0);
    ASSERT_EQ(ZQBB1HashIdentityToPubKey(id, digest, h), 0);
    auto infinity = [](const ZQEllipticCurvePoint *p) {
        ZkU32 z = 0;
        ZQEllipticCurvePointIsZero(p, &z);
        return z == 1;
    };
    ZkU32 flag = 7;
    struct Op {
        const char *name;
        std::function<void()> prepare;
        std::function<int()> run;
        std::function<bool()> untouched;
    };
    const std::vector<Op> opsList = {
        {"IBE encryption",
         [&] {
             ZQEllipticCurvePointSetZero(ct->C0);
             std::memset(ct->body, 0, 21);
         },
         [&] { return ZQBB1IBEEncrypt(random, digest, id, m, ct, nullptr, 10, nullptr); },
         [&] { return infinity(ct->C0) && Bytes(ct->body, ct->body + 21) == Bytes(21, 0); }},
        {"IBE decryption", [&] { std::memset(out->data, 0x5A, 21); },
         [&] { return ZQBB1IBEDecrypt(good, key, out, digest, nullptr, 11, nullptr); },
         [&] { return Bytes(out->data, out->data + 21) == fill; }},
        {"KEM encapsulation",
         [&] {
             ZQEllipticCurvePointSetZero(ek->C0);
             std::memset(sk->data, 0x5A, 14);
         },
         [&] { return ZQBB1KEMEncapsulate(random, digest, id, sk, ek); },
         [&] { return infinity(ek->C0) && Bytes(sk->data, sk->data + 14) == Bytes(14, 0x5A); }},
        {"KEM decapsulation", [&] { std::memset(sk->data, 0x5A, 14); },
         [&] { return ZQBB1KEMDecapsulate(ekGood, key, sk, digest, nullptr, 11, nullptr); },
         [&] { return Bytes(sk->data, sk->data + 14) == Bytes(14, 0x5A); }},
        {"extraction", [&] { ZQEllipticCurvePointSetZero(k2->K0); },
         [&] { return ZQBB1Extract(random, digest, id, msk, k2, nullptr, 26, nullptr); },
         [&] { return infinity(k2->K0); }},
        {"verification", [&] { flag = 7; }, [&] { return ZQBB1Verification(h, key, &flag, nullptr, 26, nullptr); },
         [&] { return flag == 7; }},
        {"comb caches", [&] { ZQFreeCacheP1P3(ctx); }, [&] { return ZQInitCacheP1P3CombMethod(3, ctx); },
         [&] { return ctx->cacheP1.count == 0 && ctx->cacheP3.count == 0; }},
        {"cache of v", [&] { ZQFreeCachev(ctx); }, [&] { return ZQInitCachevCombMethod(3, ctx); },
         [&] { return ctx->cachev.count == 0; }},
    };
    for (const Op &op : opsList)
        EXPECT_GT(allocationSweep(ar, op.name, op.prepare, op.run, op.untouched), 0) << op.name;

    // setup: the public values stay as they were
    std::string p1;
    EXPECT_GT(allocationSweep(
                  ar, "setup", [&] { p1 = pointHex(ctx->P1); }, [&] { return ZQBB1Setup(random, msk, ctx, nullptr, 10, nullptr); },
                  [&] { return pointHex(ctx->P1) == p1; }),
              0);
}


// ---- constant time ---------------------------------------------------------------

// The prime-field operations of one parameter set, recorded in order.
thread_local std::vector<int> gTrace;
ZQFieldOps gReal;

ZQFieldOps tracingOps() {
    ZQFieldOps t = gReal;
#define BB1_TRACE2(slot, id)                                                                                       \
    t.slot = [](const ZQFieldElement *a, const ZQFieldElement *b, ZQFieldElement *r) {                           \
        gTrace.push_back(id);                                                                                      \
        return gReal.slot(a, b, r);                                                                                \
    }
#define BB1_TRACE1(slot, id)                                                                                       \
    t.slot = [](const ZQFieldElement *a, ZQFieldElement *r) {                                                    \
        gTrace.push_back(id);                                                                                      \
        return gReal.slot(a, r);                                                                                   \
    }
    BB1_TRACE2(add, 1);
    BB1_TRACE2(sub, 2);
    BB1_TRACE2(mul, 3);
    BB1_TRACE1(sqr, 4);
    BB1_TRACE1(set, 5);
    BB1_TRACE1(inv, 6);
    BB1_TRACE1(neg, 7);
#undef BB1_TRACE1
#undef BB1_TRACE2
    t.setOne = [](ZQFieldElement *a) {
        gTrace.push_back(8);
        return gReal.setOne(a);
    };
    t.setZero = [](ZQFieldElement *a) {
        gTrace.push_back(9);
        return gReal.setZero(a);
    };
    t.isZero = [](const ZQFieldElement *a, int *flag) {
        gTrace.push_back(10);
        return gReal.isZero(a, flag);
    };
    t.equals = [](const ZQFieldElement *a, const ZQFieldElement *b, int *flag) {
        gTrace.push_back(11);
        return gReal.equals(a, b, flag);
    };
    return t;
}

// The encryption core runs one sequence of prime-field operations for
// s = 1, r - 1, low and high weight and random scalars, without caches
// (the ladder) and with comb caches (the fixed-sequence comb), and gives
// C0 = s P and V = v^s by the general methods.
TEST(ZqBB1, EncryptionCoreRunsOneSequenceOfFieldOperations) {
    zqt::Arith ar;
    for (const Level &level : {levels()[1], levels()[2]}) {
        SCOPED_TRACE(level.set);
        Scheme s(ar, level);
        ZQFieldCtx *fpCtx = s.pairing()->G1->field->ctx;
        Identity id;
        s.identity(randomBytes(8), id);
        PublicKey h;
        ASSERT_EQ(ZQCreateBB1PublicKeyID(s.ctx(), &h.p), 0);
        ASSERT_EQ(ZQBB1HashIdentityToPubKey(id, s.digest(), h), 0);
        zqt::Z rz(ar.mp());
        ASSERT_EQ(ZQZQZToZQZ(s.ctx()->r, rz), 0);
        zqt::Bn rb = rz.bn();
        std::vector<zqt::Bn> scalars;
        scalars.push_back(zqt::bnWord(1));
        zqt::Bn rm1 = zqt::bnDup(rb.get());
        BN_sub_word(rm1.get(), 1);
        scalars.push_back(std::move(rm1));
        zqt::Bn low(BN_new());
        BN_set_bit(low.get(), 3);
        BN_set_bit(low.get(), 100);
        scalars.push_back(std::move(low));
        zqt::Bn high = zqt::bnDup(rb.get());
        BN_sub_word(high.get(), 2);
        BN_clear_bit(high.get(), 1);
        scalars.push_back(std::move(high));
        for (int i = 0; i < 2; ++i) {
            zqt::Bn x(BN_new());
            BN_rand_range(x.get(), rb.get());
            if (BN_is_zero(x.get()))
                BN_one(x.get());
            scalars.push_back(std::move(x));
        }
        for (int cached = 0; cached < 2; ++cached) {
            // one sequence per choice of caches: the ladder without, the
            // fixed-sequence comb with
            std::vector<int> first;
            if (cached != 0) {
                ASSERT_EQ(ZQInitCachePCombMethod(4, s.ctx()), 0);
                ASSERT_EQ(ZQInitCacheP1P3CombMethod(4, s.ctx()), 0);
                ASSERT_EQ(ZQInitCachevCombMethod(4, s.ctx()), 0);
            }
            for (const zqt::Bn &k : scalars) {
                SCOPED_TRACE(zqt::hex(k.get()) + (cached != 0 ? ", cached" : ""));
                zqt::Z kz(ar.mp(), k.get());
                Encapsulated ek;
                Elem V(s.ctx()->v->field), W(s.ctx()->v->field);
                ASSERT_EQ(ZQCreateBB1EncapsulatedKey(s.ctx(), &ek.p), 0);
                gReal = fpCtx->ops;
                fpCtx->ops = tracingOps();
                gTrace.clear();
                const int status = ZQBB1Encryption(h, kz, ek, V, nullptr, 10, nullptr);
                fpCtx->ops = gReal;
                ASSERT_EQ(status, 0);
                if (first.empty()) {
                    first = gTrace;
                    EXPECT_GT(first.size(), 1000u);
                } else {
                    EXPECT_EQ(gTrace.size(), first.size());
                    EXPECT_TRUE(gTrace == first) << "another sequence of field operations";
                }
                Point sP(s.pairing()->G1);
                ASSERT_EQ(ZQEllipticCurvePointScalarMul(kz, s.pairing()->G1->generator, sP), 0);
                ASSERT_EQ(ZQEllipticCurvePointJacobianToAffine(sP, sP), 0);
                EXPECT_EQ(pointHex(sP), pointHex(ek->C0));
                ASSERT_EQ(ZQFieldElementPowGen(s.ctx()->v, kz, W), 0);
                EXPECT_EQ(elementHex(V), elementHex(W));
            }
        }
    }
}

// Private keys with t = 1, r - 1 and random t: one sequence of prime-field
// operations (the G2 multiples run double and add always), and K1 = t Q by
// the general method.
TEST(ZqBB1, GenerationRunsOneSequenceOfFieldOperations) {
    zqt::Arith ar;
    std::vector<Level> sets = {levels()[0], levels()[3]};
    if (qbr::test::sanitizerBuild())
        sets.pop_back();
    for (const Level &level : sets) {
        SCOPED_TRACE(level.set);
        Scheme s(ar, level);
        ZQFieldCtx *fpCtx = s.pairing()->G1->field->ctx;
        Identity id;
        s.identity(randomBytes(8), id);
        PublicKey h;
        ASSERT_EQ(ZQCreateBB1PublicKeyID(s.ctx(), &h.p), 0);
        ASSERT_EQ(ZQBB1HashIdentityToPubKey(id, s.digest(), h), 0);
        zqt::Z rz(ar.mp());
        ASSERT_EQ(ZQZQZToZQZ(s.ctx()->r, rz), 0);
        zqt::Bn rb = rz.bn();
        std::vector<zqt::Bn> ts;
        ts.push_back(zqt::bnWord(1));
        zqt::Bn rm1 = zqt::bnDup(rb.get());
        BN_sub_word(rm1.get(), 1);
        ts.push_back(std::move(rm1));
        for (int i = 0; i < 2; ++i) {
            zqt::Bn x(BN_new());
            BN_rand_range(x.get(), rb.get());
            if (BN_is_zero(x.get()))
                BN_one(x.get());
            ts.push_back(std::move(x));
        }
        std::vector<int> first;
        for (const zqt::Bn &t : ts) {
            SCOPED_TRACE(zqt::hex(t.get()));
            zqt::Z tz(ar.mp(), t.get());
            PrivateKey key;
            ASSERT_EQ(ZQCreateBB1PrivateKeyID(s.ctx(), &key.p), 0);
            gReal = fpCtx->ops;
            fpCtx->ops = tracingOps();
            gTrace.clear();
            const int status = ZQBB1Generation(s.msk(), tz, h, key, nullptr, 26, nullptr);
            fpCtx->ops = gReal;
            ASSERT_EQ(status, 0);
            if (first.empty()) {
                first = gTrace;
                EXPECT_GT(first.size(), 1000u);
            } else {
                EXPECT_EQ(gTrace.size(), first.size());
                EXPECT_TRUE(gTrace == first) << "another sequence of field operations";
            }
            Point tQ(s.pairing()->G2);
            ASSERT_EQ(ZQEllipticCurvePointScalarMul(tz, s.pairing()->G2->generator, tQ), 0);
            ASSERT_EQ(ZQEllipticCurvePointJacobianToAffine(tQ, tQ), 0);
            EXPECT_EQ(pointHex(tQ), pointHex(key->K1));
            ZkU32 flag = 0;
            ASSERT_EQ(ZQBB1Verification(h, key, &flag, nullptr, 26, nullptr), 0);
            EXPECT_EQ(flag, 1u);
        }
    }
}

// ---- Miller lines of fixed points of G2 --------------------------------------

// e(P1, Q1) e(P2, Q2) from the lines of Q1 and Q2 equals the set's product
// function, value and stage count, for Q = G2's generator, -Q, a multiple
// of it twice (Q1 = Q2) and random multiples, with random P1, P2 and with
// P2 = -P1, in every set: the Barreto-Naehrig sets (loop and two Frobenius
// additions), KSS-18 (loop, doubling and Frobenius addition) and BLS-24
// (loop only).  Q at infinity has no lines; lines made for another set are
// refused.
TEST(ZqBB1, ProductFromMillerLinesEqualsTheProduct) {
    zqt::Arith ar;
    std::vector<std::unique_ptr<Set>> sets;
    for (const Level &level : levels()) {
        SCOPED_TRACE(level.set);
        sets.push_back(std::make_unique<Set>(ar.mp(), level));
        ZQPairing *e = sets.back()->get();
        qbr::zq::MillerLines *lines = nullptr;
        Point inf(e->G2);
        ASSERT_EQ(ZQEllipticCurvePointSetZero(inf), 0);
        EXPECT_EQ(qbr::zq::precomputeMillerLines(e, inf, &lines), ZK_ERROR_INVALID_INPUT);
        EXPECT_EQ(lines, nullptr);
        zqt::Z rz(ar.mp());
        ASSERT_EQ(ZQZQZToZQZ(e->r, rz), 0);
        const zqt::Bn rb = rz.bn();
        auto multiple = [&](ZQEllipticCurveGroup *g, const BIGNUM *k, ZQEllipticCurvePoint *out) {
            zqt::Z kz(ar.mp(), k);
            ASSERT_EQ(ZQEllipticCurvePointScalarMul(kz, g->generator, out), 0);
            ASSERT_EQ(ZQEllipticCurvePointJacobianToAffine(out, out), 0);
        };
        auto randomBelowR = [&]() {
            zqt::Bn x(BN_new());
            BN_rand_range(x.get(), rb.get());
            if (BN_is_zero(x.get()))
                BN_one(x.get());
            return x;
        };
        zqt::Bn rm1 = zqt::bnDup(rb.get());
        BN_sub_word(rm1.get(), 1);
        const zqt::Bn r1 = randomBelowR(), r2 = randomBelowR(), r3 = randomBelowR();
        struct Case {
            const char *what;
            const BIGNUM *q1;
            const BIGNUM *q2;
            bool opposite; // P2 = -P1
        };
        const zqt::Bn one = zqt::bnWord(1);
        const Case cases[] = {
            {"Q, -Q", one.get(), rm1.get(), false},
            {"random, random", r1.get(), r2.get(), false},
            {"same point twice", r3.get(), r3.get(), false},
            {"P2 = -P1", r1.get(), r2.get(), true},
        };
        // the large sets take one case under the sanitizers
        const size_t caseCount = qbr::test::sanitizerBuild() && level.lambda >= 192 ? 1 : std::size(cases);
        for (size_t ci = 0; ci < caseCount; ++ci) {
            const Case &c = cases[ci];
            SCOPED_TRACE(c.what);
            Point Q1(e->G2), Q2(e->G2), P1(e->G1), P2(e->G1);
            multiple(e->G2, c.q1, Q1);
            multiple(e->G2, c.q2, Q2);
            multiple(e->G1, randomBelowR().get(), P1);
            if (c.opposite)
                ASSERT_EQ(ZQEllipticCurvePointNeg(P1, P2), 0);
            else
                multiple(e->G1, randomBelowR().get(), P2);
            qbr::zq::MillerLines *l1 = nullptr;
            qbr::zq::MillerLines *l2 = nullptr;
            ASSERT_EQ(qbr::zq::precomputeMillerLines(e, Q1, &l1), 0);
            ASSERT_EQ(qbr::zq::precomputeMillerLines(e, Q2, &l2), 0);
            Elem fromLines(e->GT), direct(e->GT);
            int stageLines = 5;
            int stageDirect = 5;
            {
                qbr::zq::Stage st(nullptr, 11, &stageLines);
                EXPECT_EQ(qbr::zq::productWithLines(P1, l1, P2, l2, e, fromLines, st), 0);
            }
            ASSERT_EQ(e->product(P1, Q1, P2, Q2, e, direct, nullptr, 11, &stageDirect), 0);
            EXPECT_EQ(elementHex(fromLines), elementHex(direct));
            EXPECT_EQ(stageLines, stageDirect);
            // the sparse product by a line equals placing it and a general
            // product, into another element and in place; twist-field
            // coefficients of the wrong field are left to the caller
            {
                const ZQFieldElement *x = Q1.get()->X, *y = Q1.get()->Y, *z = Q2.get()->X;
                Elem L(e->GT), general(e->GT), sparse(e->GT), inPlace(e->GT);
                const ZQFieldOps &g = qbr::zq::ops(e->GT);
                ASSERT_EQ(g.setZero(L), 0);
                ZQFieldElement *c0 = g.getCoefficient(L, 0), *c1 = g.getCoefficient(L, 1);
                ASSERT_EQ(qbr::zq::ops(x).set(x, qbr::zq::ops(c0).getCoefficient(c0, 0)), 0);
                ASSERT_EQ(qbr::zq::ops(y).set(y, qbr::zq::ops(c1).getCoefficient(c1, 0)), 0);
                ASSERT_EQ(qbr::zq::ops(z).set(z, qbr::zq::ops(c1).getCoefficient(c1, 1)), 0);
                ASSERT_EQ(g.mul(L, direct, general), 0);
                ASSERT_TRUE(qbr::zq::flatMulByLine(direct, x, y, z, sparse));
                EXPECT_EQ(elementHex(sparse), elementHex(general));
                ASSERT_EQ(g.set(direct, inPlace), 0);
                ASSERT_TRUE(qbr::zq::flatMulByLine(inPlace, x, y, z, inPlace));
                EXPECT_EQ(elementHex(inPlace), elementHex(general));
                EXPECT_FALSE(qbr::zq::flatMulByLine(direct, P1.get()->X, y, z, sparse));
                EXPECT_EQ(elementHex(sparse), elementHex(general));
            }
            // the points at infinity are the product function's to handle
            Point g1inf(e->G1);
            ASSERT_EQ(ZQEllipticCurvePointSetZero(g1inf), 0);
            qbr::zq::Stage quiet(nullptr, 0, nullptr);
            EXPECT_EQ(qbr::zq::productWithLines(g1inf, l1, P2, l2, e, fromLines, quiet), ZK_ERROR_INVALID_INPUT);
            // lines made for the set before (another tower) are not this set's
            if (sets.size() > 1) {
                ZQPairing *before = sets[sets.size() - 2]->get();
                qbr::zq::MillerLines *other = nullptr;
                ASSERT_EQ(qbr::zq::precomputeMillerLines(before, before->G2->generator, &other), 0);
                EXPECT_EQ(qbr::zq::productWithLines(P1, other, P2, l2, e, fromLines, quiet), ZK_ERROR_INVALID_INPUT);
                EXPECT_EQ(qbr::zq::productWithLines(P1, l1, P2, l2, before, fromLines, quiet),
                          ZK_ERROR_INVALID_INPUT);
                qbr::zq::destroyMillerLines(&other);
            }
            qbr::zq::destroyMillerLines(&l1);
            qbr::zq::destroyMillerLines(&l2);
            EXPECT_EQ(l1, nullptr);
        }
    }
}

// A private key prepared with the lines of K0 and K1 decrypts and
// decapsulates what the same key without them does, refuses a tampered
// ciphertext and another identity's ciphertext alike (17), and its lines
// go with the record, in every set.
TEST(ZqBB1, PreparedKeyDecryptsAsItsPoints) {
    zqt::Arith ar;
    for (const Level &level : levels()) {
        if (qbr::test::sanitizerBuild() && level.lambda >= 192)
            continue;
        SCOPED_TRACE(level.set);
        Scheme s(ar, level);
        Identity alice, bob;
        s.identity(randomBytes(20), alice);
        s.identity(randomBytes(11), bob);
        PrivateKey plain, prepared, other;
        s.extract(alice, plain);
        s.extract(bob, other);
        ASSERT_EQ(ZQCreateBB1PrivateKeyID(s.ctx(), &prepared.p), 0);
        ASSERT_EQ(ZQEllipticCurvePointSet(plain->K0, prepared->K0), 0);
        ASSERT_EQ(ZQEllipticCurvePointSet(plain->K1, prepared->K1), 0);
        ASSERT_EQ(qbr::zq::bb1PrepareKeyLines(prepared), 0);
        EXPECT_NE(prepared->lines, nullptr);
        ASSERT_EQ(qbr::zq::bb1PrepareKeyLines(other), 0); // replaced below by a second call
        ASSERT_EQ(qbr::zq::bb1PrepareKeyLines(other), 0);
        for (size_t n : {size_t{0}, size_t{1}, size_t{64}}) {
            SCOPED_TRACE(n);
            const Bytes msg = randomBytes(n);
            CipherText ct;
            s.encrypt(alice, msg, ct);
            Bytes a, b;
            EXPECT_EQ(s.decrypt(ct, plain, a, n), 0);
            EXPECT_EQ(s.decrypt(ct, prepared, b, n), 0);
            EXPECT_EQ(a, msg);
            EXPECT_EQ(b, msg);
            EXPECT_EQ(s.decrypt(ct, other, b, n), ZK_ERROR_INVALID_INPUT);
            ASSERT_EQ(ZQZAddUI(ct->y, 1, ct->y), 0);
            EXPECT_EQ(s.decrypt(ct, plain, a, n), ZK_ERROR_INVALID_INPUT);
            EXPECT_EQ(s.decrypt(ct, prepared, b, n), ZK_ERROR_INVALID_INPUT);
        }
        SessionKey k1, k2, k3;
        Encapsulated ek;
        const ZkU32 m = level.lambda / 8;
        ASSERT_EQ(ZQCreateBB1SessionKey(s.ctx(), m, &k1.p), 0);
        ASSERT_EQ(ZQCreateBB1SessionKey(s.ctx(), m, &k2.p), 0);
        ASSERT_EQ(ZQCreateBB1SessionKey(s.ctx(), m, &k3.p), 0);
        ASSERT_EQ(ZQCreateBB1EncapsulatedKey(s.ctx(), &ek.p), 0);
        ASSERT_EQ(ZQBB1KEMEncapsulate(s.random(), s.digest(), alice, k1, ek), 0);
        ASSERT_EQ(ZQBB1KEMDecapsulate(ek, plain, k2, s.digest(), nullptr, 11, nullptr), 0);
        ASSERT_EQ(ZQBB1KEMDecapsulate(ek, prepared, k3, s.digest(), nullptr, 11, nullptr), 0);
        EXPECT_EQ(Bytes(k1->data, k1->data + m), Bytes(k2->data, k2->data + m));
        EXPECT_EQ(Bytes(k1->data, k1->data + m), Bytes(k3->data, k3->data + m));
    }
}

} // namespace
} // namespace zq_bb1_test
