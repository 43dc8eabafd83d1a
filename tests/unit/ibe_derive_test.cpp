// IBE master secrets and private-key derivation: the derived keys against
// the independent models (tests/tools/tate_model.py for BF and BB1,
// tests/tools/bbx_ibe_model.py for BBX), keys that decrypt what their public
// keys encrypt, the edge cases as one table (tests/data/ibe_derive/
// edge_cases.txt), the secret kept out of the IBE cache and out of derived
// keys, wiped memory and allocation failures.
#include <algorithm>
#include <cstring>
#include <functional>

#include "qbr-core/crypto/algorithms/ibe/ibe_bb.h"
#include "qbr-core/crypto/algorithms/ibe/ibe_bf.h"
#include "qbr-core/crypto/qytk/xid/xid_bb1.h"
#include "qbr-core/crypto/qytk/xid/xid_bf.h"
#include "support/counting_memory.h"
#include "support/data_file.h"
#include "support/fixture_sample.h"
#include "unit/ibe_cipher_support.h"
#include "unit/ibe_derive_support.h"

using namespace ibederive;
using qbr::test::readDataFile;

namespace {

// The known-answer tests for BF and BB1 cover these curves; lines of the data files for other
// curves are skipped through modelCurve.
const char *const kCurves[] = {"p512q160", "p1024q160"};

bool modelCurve(const std::string &curve) {
    return std::find(std::begin(kCurves), std::end(kCurves), curve) != std::end(kCurves);
}

// ---------------------------------------------------------------------------
// Known answers.

// BF: the key is s * Q_id; the model gives its compressed point and its raw
// form (y).  The derivation gives x || y and the same on every call.
TEST(IbeDerive, BfKeysEqualTheModel) {
    Env env;
    // Master objects are built once per curve and reused for its later lines. The first of the
    // pair took the secret through the checked set, the second through the unchecked one, and both
    // must give the same keys.
    std::map<std::string, std::pair<Params, Params>> masters;
    int checked = 0;
    for (const auto &line : readDataFile("tate/bf_keys.txt")) {
        const auto &f = line.fields;
        // Lines with "-" in the identity field are passed over, as they have no identity bytes to
        // derive from.
        if (!modelCurve(f[0]) || f[1] == "-")
            continue;
        SCOPED_TRACE("bf_keys.txt:" + std::to_string(line.lineNumber));
        if (masters.count(f[0]) == 0) {
            const BfDistrict d = bfDistrict(f[0]);
            masters[f[0]] = {bfMaster(env, d), bfMaster(env, d, ZkParameterParamBFMasterSecretNoCheck)};
        }
        const Bytes identity = hexBytes(f[1]);
        const Bytes raw = hexBytes(f[4]);
        const Bytes compressed = hexBytes(f[5]);
        // Dropping the leading byte of the compressed point leaves x, and the raw form is y. With
        // 64-byte coordinates the compressed point has 65 bytes and the expected key 128.
        const Bytes expected = join({slice(compressed, 1, compressed.size() - 1), raw});
        for (ZkParameterObject *params : {masters[f[0]].first.get(), masters[f[0]].second.get()}) {
            // The random object is null here, so the second round has nothing that could vary and
            // must return the same bytes.
            for (int round = 0; round < 2; ++round) {
                Bytes key;
                ASSERT_EQ(deriveData(ZkIBEKeyDeriveImplBfType1, nullptr, params, nullptr, identity, &key), 0)
                    << env.trail();
                EXPECT_EQ(qyt::hexStr(key), qyt::hexStr(expected));
            }
        }
        ++checked;
    }
    // The floor keeps the test from passing without comparing anything, for instance when the
    // filters above match no line.
    EXPECT_GE(checked, 6);
}

// BB1: D0 = y P, D1 = r P with the r the scripted random object hands out;
// the model's decryption key is raw D0 || raw D1 || D0 compressed || D1
// compressed.  The same keys through the checked and the unchecked
// objects and Impls, and through values of n bytes instead of n + 1.
TEST(IbeDerive, BbKeysEqualTheModel) {
    Env env;
    struct Masters {
        // The same secret set in three ways: through the checked set, through the unchecked set,
        // and through the unchecked set with values one byte shorter.
        Params checked, unchecked, shortValues;
    };
    std::map<std::string, Masters> masters;
    int checked = 0;
    for (const auto &line : readDataFile("tate/bb1_keys.txt")) {
        const auto &f = line.fields;
        if (!modelCurve(f[0]) || f[1] == "-")
            continue;
        SCOPED_TRACE("bb1_keys.txt:" + std::to_string(line.lineNumber));
        const BbDistrict d = bbDistrict(f[0]);
        // The first line of a curve builds its three objects, which later lines reuse. The third
        // starts with public parameters alone and gets its short secret below.
        if (masters.count(f[0]) == 0) {
            Masters m{bbMaster(env, d), bbMaster(env, d, ZkParameterParamBBMasterSecretNoCheck), bbPublic(env, d)};
            // Each stored value is n + 1 bytes with a zero in front: the same
            // numbers in n bytes.
            Bytes v[3];
            for (int i = 0; i < 3; ++i) {
                v[i] = d.value(i);
                // The front byte must be zero, or erasing it would change the number and the
                // shorter value would no longer be the same secret.
                ASSERT_EQ(v[i][0], 0);
                v[i].erase(v[i].begin());
            }
            ZkBBMasterSecretInfo info = bbSecretInfo(v[0], v[1], v[2]);
            ASSERT_EQ(ZkSetParameterParam(m.shortValues.get(), ZkParameterParamBBMasterSecretNoCheck, &info), 0);
            masters[f[0]] = std::move(m);
        }
        const Bytes identity = hexBytes(f[1]);
        const Bytes deckey = hexBytes(f[6]);
        // The length of p in bytes is also the length of one coordinate, and the offsets below are
        // built from it.
        const std::size_t t = d.p.size();
        // Reorders the model's key into x0 y0 x1 y1, skipping the leading byte of each compressed
        // point. With t = 64 the y values sit at 0 and 64, the compressed points at 128 and 193,
        // and so the x values at 129 and 194.
        const Bytes expected = join({slice(deckey, 2 * t + 1, t), slice(deckey, 0, t), slice(deckey, 3 * t + 2, t),
                                     slice(deckey, t, t)});
        const Masters &m = masters[f[0]];
        // The checked Impl also runs on the object whose secret was set unchecked, so a match
        // between secret and public parameters that is tested at derivation time must accept the
        // true secret.
        const std::pair<ZkParameterObject *, ZkIBEKeyDeriveImpl> runs[] = {
            {m.checked.get(), ZkIBEKeyDeriveImplBbType1},
            {m.unchecked.get(), ZkIBEKeyDeriveImplBbNoCheck},
            {m.unchecked.get(), ZkIBEKeyDeriveImplBbType1},
            {m.shortValues.get(), ZkIBEKeyDeriveImplBbNoCheck}};
        for (const auto &run : runs) {
            // Each run gets its own script, so all four draw the same r and can be held against
            // the same expected key.
            Scripted random(env.ctx(), hexBytes(f[4]));
            Bytes key;
            ASSERT_EQ(deriveData(run.second, nullptr, run.first, random.get(), identity, &key), 0) << env.trail();
            EXPECT_EQ(qyt::hexStr(key), qyt::hexStr(expected));
            // Leftover bytes would mean that the derivation drew less than the model's r.
            EXPECT_EQ(random.left(), 0u);
        }
        ++checked;
    }
    EXPECT_GE(checked, 4);
}

// BBX: K0, K1 of the model's draw t, x1 y1 x2 y2 in w bytes each.
TEST(IbeDerive, BbxKeysEqualTheModel) {
    Env env;
    // One master object per parameter size, built when the first sampled line of that size comes
    // up.
    std::map<int, Params> masters;
    ZkBBXAlgorithmInfo digests = allDigests();
    int checked = 0;
    qbr::test::FixtureSample sample(4);
    for (const auto &line : readDataFile("ibe_models/bbx_vectors.txt")) {
        const auto &f = line.fields;
        // The kind of line is tested first, so that take() is called for "key" lines alone and the
        // sample is not used up by the "params" lines.
        if (f[0] != "key" || !sample.take())
            continue;
        SCOPED_TRACE("bbx_vectors.txt:" + std::to_string(line.lineNumber));
        const int size = std::stoi(f[1]);
        if (masters.count(size) == 0)
            masters[size] = bbxMaster(env, bbxDistrict(size));
        // Field 3 is the model's draw. Scripting it is what makes the randomised derivation
        // comparable with a fixed answer.
        Scripted random(env.ctx(), tokBytes(f[3]));
        Bytes key;
        ASSERT_EQ(deriveData(ZkIBEKeyDeriveImplBbx, &digests, masters[size].get(), random.get(), tokBytes(f[2]),
                             &key),
                  0)
            << env.trail();
        EXPECT_EQ(qyt::hexStr(key), qyt::hexStr(join({tokBytes(f[6]), tokBytes(f[7]), tokBytes(f[8]),
                                                      tokBytes(f[9])})));
        EXPECT_EQ(random.left(), 0u);
        ++checked;
    }
    // The floor is lower in a sanitizer build, where fewer lines are asked for.
    EXPECT_GE(checked, qbr::test::sanitizerBuild() ? 2 : 8);
}

// ---------------------------------------------------------------------------
// Derived keys decrypt what their public keys encrypt.

using ibecipher::encrypt;

// Decrypts in one final call. The buffer is one byte longer than the ciphertext, so it is never
// empty, and it is cut to the written length on success alone; after a failure the contents of out
// mean nothing.
int decrypt(ZkAlgorithmObject *alg, ZkKeyObject *key, const Bytes &ciphertext, Bytes *out) {
    if (int status = ZkDecryptInit(alg, key); status != 0)
        return status;
    out->assign(ciphertext.size() + 1, 0);
    ZkU32 written = 0;
    const int status = ZkDecryptFinal(alg, nullptr, ciphertext.data(), u32(ciphertext.size()), out->data(),
                                      u32(out->size()), &written);
    if (status == 0)
        out->resize(written);
    return status;
}

// What derivedKeysDecrypt needs to run one scheme. secretFn is used there to read the secret back,
// and randomised decides whether two derivations for one identity have to differ or to agree.
struct Scheme {
    const char *name;
    ZkIBEKeyDeriveImpl impl;
    ZkKeyParam publicKey;
    ZkKeyParam privateKey;
    ZkParameterParam secretFn;
    ZkAlgorithmImpl cipher;
    bool randomised;
};

// A derived key decrypts a message to its identity; two derivations differ
// (BB1, BBX) or repeat (BF); the key's parameters hold no secret, while a
// clone of the master-secret object does.
void derivedKeysDecrypt(const Scheme &s, const Env &env, ZkParameterObject *master, ZkParameterObject *pub,
                        void *algorithmInfo, void *cipherInfo) {
    SCOPED_TRACE(s.name);
    // One random object serves both the derivations and the encryptions.
    qyt::FreshRandom random(env.ctx());
    Alg alg;
    {
        // The raw pointer is handed to the owning Alg at once, inside its own block, so nothing
        // later can use it by mistake.
        ZkAlgorithmObject *made = nullptr;
        ASSERT_EQ(ZkCreateAlgorithmObject(env.ctx(), s.cipher, cipherInfo, &made), 0);
        alg.reset(made);
    }
    Key publicKey = newKey(env);
    // The public key is made from the public object and not from the master, so the encrypting
    // side works without the secret.
    ZkIBEPublicKeyInfo pubInfo{pub, item(kAlice)};
    ASSERT_EQ(ZkSetKeyParam(publicKey.get(), s.publicKey, &pubInfo), 0) << env.trail();
    Bytes message(37);
    // Gives 37 different bytes: 1, 8, 15 and so on up to 36 * 7 + 1 = 253, which still fits a byte
    // without wrapping.
    for (std::size_t i = 0; i < message.size(); ++i)
        message[i] = static_cast<unsigned char>(i * 7 + 1);
    Bytes keys[2];
    // Both rounds derive for the same identity. The octets are kept outside the loop so that they
    // can be compared after the key objects are gone.
    for (Bytes &keyOctets : keys) {
        Key key = newKey(env);
        ASSERT_EQ(ZkDeriveIBEKey(s.impl, algorithmInfo, master, random.get(), kAlice.data(), u32(kAlice.size()),
                                 key.get()),
                  0)
            << env.trail();
        Bytes ciphertext, plain;
        ASSERT_EQ(encrypt(alg.get(), publicKey.get(), random.get(), message, &ciphertext), 0) << env.trail();
        ASSERT_EQ(decrypt(alg.get(), key.get(), ciphertext, &plain), 0) << env.trail();
        EXPECT_EQ(plain, message);
        // The key of another identity does not open it.
        Key other = newKey(env);
        ASSERT_EQ(ZkDeriveIBEKey(s.impl, algorithmInfo, master, random.get(), kBob.data(), u32(kBob.size()),
                                 other.get()),
                  0);
        // Any failing status will do: the test asks that the ciphertext is refused, not for a
        // certain error.
        EXPECT_NE(decrypt(alg.get(), other.get(), ciphertext, &plain), 0);

        void *view = nullptr;
        ASSERT_EQ(ZkGetKeyParam(key.get(), s.privateKey, &view), 0);
        const auto *priv = static_cast<const ZkIBEPrivateKeyInfo *>(view);
        // The key has to refer to a parameter object of its own. If it were the master itself,
        // whoever holds the derived key could read the master secret through it.
        EXPECT_NE(priv->params, master);
        void *secret = nullptr;
        EXPECT_EQ(ZkGetParameterParam(priv->params, s.secretFn, &secret), ZK_ERROR_GET_INFO_UNAVAILABLE);
        // Copies the octets of both points out of the view, because the key object is destroyed at
        // the end of the round.
        keyOctets = join({Bytes(priv->point1.x.data, priv->point1.x.data + priv->point1.x.len),
                          Bytes(priv->point1.y.data, priv->point1.y.data + priv->point1.y.len),
                          Bytes(priv->point2.x.data, priv->point2.x.data + priv->point2.x.len),
                          Bytes(priv->point2.y.data, priv->point2.y.data + priv->point2.y.len)});
    }
    if (s.randomised)
        EXPECT_NE(keys[0], keys[1]);
    else
        EXPECT_EQ(keys[0], keys[1]);

    // An application's clone of the master-secret object keeps the secret
    // and derives keys that decrypt.
    ZkObject *made = nullptr;
    ASSERT_EQ(ZkCloneObject(master, &made), 0) << env.trail();
    // The clone goes into an owning Params before the next ASSERT, which may return from the
    // function early.
    Params clone(static_cast<ZkParameterObject *>(made));
    void *secret = nullptr;
    // This is the opposite of the check on a key's parameters above: an explicit clone keeps the
    // secret and answers the same getter with success.
    EXPECT_EQ(ZkGetParameterParam(clone.get(), s.secretFn, &secret), 0);
    Key key = newKey(env);
    ASSERT_EQ(
        ZkDeriveIBEKey(s.impl, algorithmInfo, clone.get(), random.get(), kAlice.data(), u32(kAlice.size()), key.get()),
        0)
        << env.trail();
    Bytes ciphertext, plain;
    ASSERT_EQ(encrypt(alg.get(), publicKey.get(), random.get(), message, &ciphertext), 0);
    // The public key was built before the clone existed, so decrypting here shows that the clone
    // derives for the same district as the original.
    ASSERT_EQ(decrypt(alg.get(), key.get(), ciphertext, &plain), 0) << env.trail();
    EXPECT_EQ(plain, message);
}

TEST(IbeDerive, DerivedKeysDecrypt) {
    Env env;
    const BfDistrict bf = bfDistrict("p512q160");
    const BbDistrict bb = bbDistrict("p512q160");
    const BbxDistrict &bbx = bbxDistrict(2048);
    ZkBBXAlgorithmInfo digests = allDigests();
    // The order counts, since the blocks below pick the schemes by index: 0 for BF, 1 for BB1 and
    // 2 for BBX.
    const Scheme schemes[] = {
        {"BF", ZkIBEKeyDeriveImplBfType1, ZkKeyParamBFType1IBEPublic, ZkKeyParamBFType1IBEPrivate,
         ZkParameterParamBFType1IBEMasterSecret, ZkAlgorithmImplBFType1IBE, false},
        {"BB1", ZkIBEKeyDeriveImplBbType1, ZkKeyParamBBType1IBEPublic, ZkKeyParamBBType1IBEPrivate,
         ZkParameterParamBBType1IBEMasterSecret, ZkAlgorithmImplBBType1IBE, true},
        {"BBX", ZkIBEKeyDeriveImplBbx, ZkKeyParamBBXPublic, ZkKeyParamBBXPrivate, ZkParameterParamBBXMasterSecret,
         ZkAlgorithmImplBBX, true}};
    {
        // Each scheme has its own block, so its master and public objects are gone before the next
        // scheme starts.
        Params master = bfMaster(env, bf), pub = bfPublic(env, bf);
        derivedKeysDecrypt(schemes[0], env, master.get(), pub.get(), nullptr, nullptr);
    }
    {
        Params master = bbMaster(env, bb), pub = bbPublic(env, bb);
        derivedKeysDecrypt(schemes[1], env, master.get(), pub.get(), nullptr, nullptr);
    }
    {
        Params master = bbxMaster(env, bbx), pub = bbxPublic(env, bbx);
        // BBX alone takes an info, and it needs the digests twice: once for the derivation and
        // once for the cipher object. The other two schemes pass null for both.
        derivedKeysDecrypt(schemes[2], env, master.get(), pub.get(), &digests, &digests);
    }
}

// A BB key derived into a key object is set without a second order check
// of its points (they are multiples of P made in this process).  Each
// derived key's points, handed back through the key parameter, pass every
// check a key from outside gets (curve, coordinates below p, order q) and
// load to the same points.
TEST(IbeDerive, DerivedBbPointsPassTheOutsideChecks) {
    Env env;
    qyt::FreshRandom random(env.ctx());
    Params master = bbMaster(env, bbDistrict("p512q160"), ZkParameterParamBBMasterSecretNoCheck);
    // BB1 derivation is randomised, so each round tests a different pair of points.
    for (int round = 0; round < 3; ++round) {
        Key key = newKey(env);
        ASSERT_EQ(ZkDeriveIBEKey(ZkIBEKeyDeriveImplBbType1, nullptr, master.get(), random.get(), kAlice.data(),
                                 u32(kAlice.size()), key.get()),
                  0)
            << env.trail();
        void *view = nullptr;
        ASSERT_EQ(ZkGetKeyParam(key.get(), ZkKeyParamBBType1IBEPrivate, &view), 0);
        // This copies the struct but not the octets, which still belong to the first key. That key
        // therefore has to stay alive until the comparison at the end of the round.
        ZkIBEPrivateKeyInfo info = *static_cast<const ZkIBEPrivateKeyInfo *>(view);
        Key again = newKey(env);
        ASSERT_EQ(ZkSetKeyParam(again.get(), ZkKeyParamBBType1IBEPrivate, &info), 0) << env.trail();
        void *againView = nullptr;
        ASSERT_EQ(ZkGetKeyParam(again.get(), ZkKeyParamBBType1IBEPrivate, &againView), 0);
        const auto *got = static_cast<const ZkIBEPrivateKeyInfo *>(againView);
        auto octets = [](const ZkItem &i) { return Bytes(i.data, i.data + i.len); };
        // The points are compared as octets, because the two keys keep them at different
        // addresses.
        EXPECT_EQ(join({octets(got->point1.x), octets(got->point1.y), octets(got->point2.x),
                        octets(got->point2.y)}),
                  join({octets(info.point1.x), octets(info.point1.y), octets(info.point2.x),
                        octets(info.point2.y)}));
    }
}

// ---------------------------------------------------------------------------
// The edge cases.

Bytes foreignAlpha(const BbDistrict &d);

// Tells stopAt at which stage to answer and with what. The cases use 77, 78 and 79 as answers, so
// a status that comes back shows which stop caused it.
struct Stop {
    int stage;
    int answer;
};

// Returns 0, which lets the operation go on, at every stage except the one asked for. appData must
// point at a Stop that is still alive when the operation runs.
int stopAt(ZkLibCtx *, void *appData, ZkSurrenderProgress *progress) {
    const auto *stop = static_cast<const Stop *>(appData);
    return progress->stage == stop->stage ? stop->answer : 0;
}

// One scheme's objects and calls for the table.
struct EdgeScheme {
    // The callables capture the locals of the EdgeCases test by reference, so an EdgeScheme must
    // not be used after that test has returned.
    std::function<Params()> publicParams;
    std::function<Params()> master;
    ZkParameterParam secretFn;     // the checked set
    ZkParameterParam otherSecret;  // another scheme's set
    // runEdge passes -1 for a value that is too short and 2 for one that is too long.
    std::function<int(ZkParameterObject *, int delta)> setWithLength; // value lengths n + delta (t for BF)
    std::function<int(ZkParameterObject *)> setForeign;
    std::function<int(ZkParameterObject *)> setGood;
    ZkIBEKeyDeriveImpl impl;
    void *algorithmInfo;
    ZkKeyParam publicKey;
};

int runEdge(const Env &env, EdgeScheme &s, const std::string &name, const std::string &caseName,
            ZkU32 *lengthOut, bool *lengthSeen) {
    // Runs one named case and returns its status for comparison with the table. Side conditions
    // are EXPECTs and not ASSERTs, so the status is still returned when one of them fails.
    qyt::FreshRandom random(env.ctx());
    const Bytes &id = kAlice;
    // A single raw call with the caller's own buffer and size. The cases about lengths need it,
    // because deriveData hides the length query.
    auto data = [&](ZkParameterObject *params, unsigned char *buffer, ZkU32 size, ZkU32 *length) {
        return ZkDeriveIBEKeyData(s.impl, s.algorithmInfo, params, random.get(), id.data(), u32(id.size()), buffer,
                                  size, length);
    };
    *lengthSeen = false;
    if (caseName == "set-twice") {
        // The object already has its secret, so this is a second set of the same correct value.
        Params p = s.master();
        return s.setGood(p.get());
    }
    if (caseName == "set-no-params") {
        Params p = newParams(env);
        return s.setGood(p.get());
    }
    if (caseName == "set-other-scheme") {
        Params p = s.publicParams();
        // The contents do not matter much here: the point is that the setter belongs to another
        // scheme than the public parameters.
        Bytes junk(64, 1);
        ZkItem bfSecret = item(junk);
        ZkBBMasterSecretInfo bbSecret = bbSecretInfo(junk, junk, junk);
        // The info must have the type that the foreign setter reads: a single item for BF and
        // three items for the BB and BBX setters. A wrong struct would have the setter read memory
        // that is not there.
        void *info = s.otherSecret == ZkParameterParamBFType1IBEMasterSecret ? static_cast<void *>(&bfSecret)
                                                                             : &bbSecret;
        return ZkSetParameterParam(p.get(), s.otherSecret, info);
    }
    if (caseName == "set-no-info") {
        Params p = s.publicParams();
        return ZkSetParameterParam(p.get(), s.secretFn, nullptr);
    }
    if (caseName == "set-short" || caseName == "set-long") {
        Params p = s.publicParams();
        // The length is off by one byte below or above the accepted range, and the object must
        // hold no secret after the refusal.
        const int status = s.setWithLength(p.get(), caseName == "set-short" ? -1 : 2);
        void *out = nullptr;
        EXPECT_EQ(ZkGetParameterParam(p.get(), s.secretFn, &out), ZK_ERROR_GET_INFO_UNAVAILABLE);
        return status;
    }
    if (caseName == "set-foreign" || caseName == "set-foreign-retry") {
        Params p = s.publicParams();
        const int status = s.setForeign(p.get());
        void *out = nullptr;
        EXPECT_EQ(ZkGetParameterParam(p.get(), s.secretFn, &out), ZK_ERROR_GET_INFO_UNAVAILABLE);
        if (caseName == "set-foreign")
            return status;
        // The retry case goes on with the same object: after a refused secret it must still accept
        // the right one and derive with it.
        EXPECT_EQ(status, ZK_ERROR_INVALID_INPUT);
        if (int good = s.setGood(p.get()); good != 0)
            return good;
        Bytes key;
        return deriveData(s.impl, s.algorithmInfo, p.get(), random.get(), id, &key);
    }
    if (caseName == "get-no-secret" || caseName == "get-secret") {
        // The same getter call with and without a secret, so the object alone makes the
        // difference.
        Params p = caseName == "get-secret" ? s.master() : s.publicParams();
        void *out = nullptr;
        return ZkGetParameterParam(p.get(), s.secretFn, &out);
    }
    if (caseName == "bad-selector") {
        Params p = s.publicParams();
        Bytes junk(64, 1);
        // Calls the parameter function directly with a selector meant for key derivation. Going
        // through ZkSetParameterParam would not let the test choose the selector.
        return s.secretFn(p.get(), &junk, ZK_SEL_IBE_KEY_DERIVE);
    }
    if (caseName == "derive-no-secret") {
        Params p = s.publicParams();
        ZkU32 length = 0;
        return data(p.get(), nullptr, 0, &length);
    }
    // From here on the cases start from an object that holds the right secret.
    Params master = s.master();
    if (caseName == "derive-selector") {
        ZkU32 length = 0;
        // The mirror image of "bad-selector": a derivation Impl is called directly with a
        // parameter selector, so its output struct has to be filled in by hand.
        ZkIBEKeyDeriveOutput out{s.algorithmInfo, nullptr, 0, &length};
        return s.impl(master.get(), nullptr, random.get(), id.data(), u32(id.size()), &out, ZK_SEL_PARAMETER_PARAM_SET);
    }
    if (caseName == "null-buffer" || caseName == "one-short" || caseName == "exact" || caseName == "stop-before" ||
        caseName == "stop-after") {
        // "stop-before" answers 77 at stage 1 and "stop-after" answers 78 at stage 0. For the
        // other three cases the struct is filled but no callback is installed.
        Stop stop{caseName == "stop-before" ? 1 : 0, caseName == "stop-before" ? 77 : 78};
        if (caseName.rfind("stop-", 0) == 0) {
            ZkSurrenderCallback callback{stopAt, &stop, nullptr, nullptr};
            EXPECT_EQ(ZkSetParameterParam(master.get(), ZkParameterParamSurrenderCallback, &callback), 0);
        }
        ZkU32 length = 0;
        int status = ZK_ERROR_BUFFER_TOO_SMALL;
        if (caseName != "null-buffer") {
            // The length first, then the buffer of the case.
            EXPECT_EQ(data(master.get(), nullptr, 0, &length), ZK_ERROR_BUFFER_TOO_SMALL);
            // Eight guard bytes follow the key. If the length is 128, the buffer has 136 bytes,
            // "one-short" offers 127 of them and "exact" offers 128.
            Bytes buffer(length + 8, 0xA5);
            const ZkU32 size = caseName == "one-short" ? length - 1 : length;
            ZkU32 stored = 0;
            status = data(master.get(), buffer.data(), size, &stored);
            length = stored;
            const bool written = std::any_of(buffer.begin(), buffer.end(), [](unsigned char c) { return c != 0xA5; });
            // Output may appear only on success. After a refusal or a stop the whole buffer must
            // still be 0xA5, so that no part of a key gets out.
            EXPECT_EQ(written, status == 0) << "output written";
            // Bytes past the size that was offered must be untouched whatever the status is.
            EXPECT_TRUE(std::all_of(buffer.begin() + size, buffer.end(), [](unsigned char c) { return c == 0xA5; }));
        } else {
            status = data(master.get(), nullptr, 0, &length);
        }
        *lengthOut = length;
        *lengthSeen = true;
        return status;
    }
    if (caseName == "no-length")
        return data(master.get(), nullptr, 0, nullptr);
    if (caseName == "empty-identity") {
        ZkU32 length = 0;
        // The pointer is valid and the length is 0, so the length alone marks the identity as
        // empty.
        const int status = ZkDeriveIBEKeyData(s.impl, s.algorithmInfo, master.get(), random.get(), id.data(), 0,
                                              nullptr, 0, &length);
        Key key = newKey(env);
        // Deriving into a buffer and into a key object must refuse an empty identity with the same
        // status.
        EXPECT_EQ(ZkDeriveIBEKey(s.impl, s.algorithmInfo, master.get(), random.get(), id.data(), 0, key.get()),
                  status);
        return status;
    }
    if (caseName == "key-holds-key") {
        Key key = newKey(env);
        Params pub = s.publicParams();
        // The key object first gets a public key for the other identity, whose length differs from
        // that of id, so an overwrite would show below.
        ZkIBEPublicKeyInfo info{pub.get(), item(kBob)};
        EXPECT_EQ(ZkSetKeyParam(key.get(), s.publicKey, &info), 0);
        const int status =
            ZkDeriveIBEKey(s.impl, s.algorithmInfo, master.get(), random.get(), id.data(), u32(id.size()), key.get());
        void *view = nullptr;
        EXPECT_EQ(ZkGetKeyParam(key.get(), s.publicKey, &view), 0);
        // Whatever the derivation answers, the earlier public key must still be there with its own
        // identity.
        EXPECT_EQ(static_cast<ZkIBEPublicKeyInfo *>(view)->identity.len, kBob.size()) << "key unchanged";
        return status;
    }
    if (caseName == "wrong-info" || caseName == "wrong-digest") {
        ZkBBXAlgorithmInfo swapped = allDigests();
        // Puts SHA-256 in the slot of SHA-224 and the other way round, with the other two slots
        // left alone.
        std::swap(swapped.digests[0], swapped.digests[1]);
        Bytes bytes(4, 0);
        // "wrong-info" turns the scheme's need around: a scheme that takes no info gets a pointer,
        // and BBX, which needs one, gets null.
        void *info = caseName == "wrong-digest" ? static_cast<void *>(&swapped)
                     : s.algorithmInfo == nullptr ? static_cast<void *>(bytes.data())
                                                  : nullptr;
        ZkU32 length = 0;
        const int status = ZkDeriveIBEKeyData(s.impl, info, master.get(), random.get(), id.data(), u32(id.size()),
                                              nullptr, 0, &length);
        Key key = newKey(env);
        // The key-object call must judge the info just as the data call did.
        EXPECT_EQ(ZkDeriveIBEKey(s.impl, info, master.get(), random.get(), id.data(), u32(id.size()), key.get()),
                  status);
        return status;
    }
    if (caseName == "stop-key") {
        Key key = newKey(env);
        Stop stop{0, 79};
        ZkSurrenderCallback callback{stopAt, &stop, nullptr, nullptr};
        // The callback sits on the key object here, while the cases above put it on the master's
        // parameter object.
        EXPECT_EQ(ZkSetKeyParam(key.get(), ZkKeyParamSurrenderCallback, &callback), 0);
        const int status =
            ZkDeriveIBEKey(s.impl, s.algorithmInfo, master.get(), random.get(), id.data(), u32(id.size()), key.get());
        void *view = nullptr;
        // A stop must leave the key object without a key, so a caller who overlooks the status
        // cannot go on to use a half-made one.
        EXPECT_EQ(ZkGetKeyParam(key.get(), s.publicKey, &view), ZK_ERROR_GET_INFO_UNAVAILABLE) << "key left empty";
        return status;
    }
    if (caseName == "check-foreign") {
        const BbDistrict d = bbDistrict("p512q160");
        Params p = s.publicParams();
        const Bytes a = foreignAlpha(d), b = d.value(1), c = d.value(2);
        // Runs for a BB scheme, as it uses the BB setter and Impls directly. The unchecked set
        // accepts the foreign alpha and the unchecked Impl derives a key from it; the checked
        // Impl's answer is the result of the case.
        ZkBBMasterSecretInfo foreign = bbSecretInfo(a, b, c);
        EXPECT_EQ(ZkSetParameterParam(p.get(), ZkParameterParamBBMasterSecretNoCheck, &foreign), 0);
        Bytes key;
        EXPECT_EQ(deriveData(ZkIBEKeyDeriveImplBbNoCheck, nullptr, p.get(), random.get(), id, &key), 0);
        return deriveData(ZkIBEKeyDeriveImplBbType1, nullptr, p.get(), random.get(), id, &key);
    }
    // A misspelt name in the table must fail loudly and not count as a case that passed.
    ADD_FAILURE() << "unknown case " << caseName << " of " << name;
    return -1;
}

// A BB1 alpha that is not the district's.
Bytes foreignAlpha(const BbDistrict &d) {
    // Flipping the lowest bit changes the number by one and keeps its length, so a length check
    // cannot catch it and the value has to be compared with the public parameters.
    Bytes a = d.value(0);
    a.back() ^= 1;
    return a;
}

// A value of n + delta bytes (delta -1 or 2) from one of n + 1.
Bytes resized(const Bytes &value, int delta) {
    // With n = 20 a value has 21 bytes: delta -1 drops two of them and leaves 19, delta 2 adds one
    // and makes 22. The added byte is a zero in front, so the number stays the same and the length
    // alone is wrong.
    Bytes out = value;
    if (delta < 0)
        out.erase(out.begin(), out.begin() + 2);
    else
        out.insert(out.begin(), 1, 0);
    return out;
}

TEST(IbeDerive, EdgeCases) {
    Env env;
    const BfDistrict bf = bfDistrict("p512q160");
    const BbDistrict bb = bbDistrict("p512q160");
    const BbxDistrict &bbx = bbxDistrict(2048);
    ZkBBXAlgorithmInfo digests = allDigests();
    std::map<std::string, EdgeScheme> schemes;
    // Each entry names another scheme's setter for "set-other-scheme": BF is tried with BB1, BB1
    // with BBX and BBX with BF.
    schemes["bf"] = EdgeScheme{
        [&] { return bfPublic(env, bf); },
        [&] { return bfMaster(env, bf); },
        ZkParameterParamBFType1IBEMasterSecret,
        ZkParameterParamBBType1IBEMasterSecret,
        [&](ZkParameterObject *p, int delta) {
            // For BF just the sign of delta counts: the secret becomes one byte shorter or one
            // byte longer.
            Bytes s = bf.secret;
            if (delta < 0)
                s.pop_back();
            else
                s.push_back(0);
            ZkItem i = item(s);
            return ZkSetParameterParam(p, ZkParameterParamBFMasterSecretNoCheck, &i);
        },
        [&](ZkParameterObject *p) {
            Bytes s = bf.secret;
            // One flipped bit gives a secret of the right length that does not belong to the
            // public parameters. It goes through the unchecked set, which has to refuse it all the
            // same.
            s.back() ^= 1;
            ZkItem i = item(s);
            return ZkSetParameterParam(p, ZkParameterParamBFMasterSecretNoCheck, &i);
        },
        [&](ZkParameterObject *p) {
            ZkItem i = item(bf.secret);
            return ZkSetParameterParam(p, ZkParameterParamBFType1IBEMasterSecret, &i);
        },
        ZkIBEKeyDeriveImplBfType1,
        nullptr,
        ZkKeyParamBFType1IBEPublic};
    schemes["bb"] = EdgeScheme{
        [&] { return bbPublic(env, bb); },
        [&] { return bbMaster(env, bb); },
        ZkParameterParamBBType1IBEMasterSecret,
        ZkParameterParamBBXMasterSecret,
        [&](ZkParameterObject *p, int delta) {
            const Bytes a = resized(bb.value(0), delta);
            ZkBBMasterSecretInfo i = bbSecretInfo(bb.value(0), a, bb.value(2));
            return ZkSetParameterParam(p, ZkParameterParamBBMasterSecretNoCheck, &i);
        },
        [&](ZkParameterObject *p) {
            // The foreign alpha goes through the checked set, because "check-foreign" relies on
            // the unchecked one accepting it.
            const Bytes a = foreignAlpha(bb), b = bb.value(1), c = bb.value(2);
            ZkBBMasterSecretInfo i = bbSecretInfo(a, b, c);
            return ZkSetParameterParam(p, ZkParameterParamBBType1IBEMasterSecret, &i);
        },
        [&](ZkParameterObject *p) {
            const Bytes a = bb.value(0), b = bb.value(1), c = bb.value(2);
            ZkBBMasterSecretInfo i = bbSecretInfo(a, b, c);
            return ZkSetParameterParam(p, ZkParameterParamBBType1IBEMasterSecret, &i);
        },
        ZkIBEKeyDeriveImplBbType1,
        nullptr,
        ZkKeyParamBBType1IBEPublic};
    schemes["bbx"] = EdgeScheme{
        [&] { return bbxPublic(env, bbx); },
        [&] { return bbxMaster(env, bbx); },
        ZkParameterParamBBXMasterSecret,
        ZkParameterParamBFType1IBEMasterSecret,
        [&](ZkParameterObject *p, int delta) {
            Bytes g = bbx.gamma;
            // resized expects a value with a zero in front, so one is added first. A gamma of 28
            // bytes becomes 29 and then 27 or 30.
            g.insert(g.begin(), 0);
            const Bytes changed = resized(g, delta);
            ZkBBMasterSecretInfo i = bbSecretInfo(bbx.alpha, bbx.beta, changed);
            return ZkSetParameterParam(p, ZkParameterParamBBXMasterSecret, &i);
        },
        [&](ZkParameterObject *p) {
            // The foreign case of BBX is a value out of range, in contrast to BF and BB1, where it
            // is a wrong value of the right size.
            const Bytes big(bbx.alpha.size(), 0xFF); // not below r
            ZkBBMasterSecretInfo i = bbSecretInfo(bbx.alpha, big, bbx.gamma);
            return ZkSetParameterParam(p, ZkParameterParamBBXMasterSecret, &i);
        },
        [&](ZkParameterObject *p) {
            ZkBBMasterSecretInfo i = bbSecretInfo(bbx.alpha, bbx.beta, bbx.gamma);
            return ZkSetParameterParam(p, ZkParameterParamBBXMasterSecret, &i);
        },
        ZkIBEKeyDeriveImplBbx,
        &digests,
        ZkKeyParamBBXPublic};

    int cases = 0;
    // A line holds the scheme, the case, the expected status and the expected length, with "-" for
    // a case that reports no length.
    for (const auto &line : readDataFile("ibe_derive/edge_cases.txt")) {
        const auto &f = line.fields;
        SCOPED_TRACE("edge_cases.txt:" + std::to_string(line.lineNumber) + " " + f[0] + " " + f[1]);
        ZkU32 length = 0;
        bool lengthSeen = false;
        const int status = runEdge(env, schemes.at(f[0]), f[0], f[1], &length, &lengthSeen);
        EXPECT_EQ(status, std::stoi(f[2])) << env.trail();
        if (f[3] != "-") {
            // Without this check, a case that never set the length would be compared by its
            // initial 0.
            EXPECT_TRUE(lengthSeen);
            EXPECT_EQ(length, static_cast<ZkU32>(std::stoul(f[3])));
        }
        ++cases;
    }
    EXPECT_GE(cases, 60);
}

// ---------------------------------------------------------------------------
// The secret stays with its object: the contexts the IBE cache holds never
// hold it, their portable elements do not carry it, and it goes when the
// object goes.

bool contains(const Bytes &haystack, const Bytes &needle) {
    return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
}

TEST(IbeDerive, SecretsStayOutOfTheCache) {
    Env env;
    const BfDistrict bf = bfDistrict("p512q160");
    const BbDistrict bb = bbDistrict("p512q160");
    // The public objects are declared outside the block and so outlive the master objects, which
    // lets the last count see the cache after the secrets are gone.
    Params bfPub = bfPublic(env, bf);
    Params bbPub = bbPublic(env, bb);
    qyt::FreshRandom random(env.ctx());
    {
        Params bfSecret = bfMaster(env, bf);
        Params bbSecret = bbMaster(env, bb, ZkParameterParamBBMasterSecretNoCheck);
        // Repeats the derivations, so that the count below also shows that later rounds add no new
        // cache elements.
        for (int i = 0; i < 3; ++i) {
            Bytes key;
            ASSERT_EQ(deriveData(ZkIBEKeyDeriveImplBfType1, nullptr, bfSecret.get(), nullptr, kAlice, &key), 0);
            ASSERT_EQ(deriveData(ZkIBEKeyDeriveImplBbType1, nullptr, bbSecret.get(), random.get(), kAlice, &key), 0);
            Key k = newKey(env);
            ASSERT_EQ(ZkDeriveIBEKey(ZkIBEKeyDeriveImplBfType1, nullptr, bfSecret.get(), nullptr, kBob.data(),
                                     u32(kBob.size()), k.get()),
                      0);
        }
        // The cache holds the public contexts of the two districts (the
        // public objects' and, from the same parameters, the derived keys'),
        // none with a secret loaded.
        ZkU32 count = 0;
        // Two districts give two elements, however many objects and derived keys share them.
        ASSERT_EQ(ZkGetIBECacheElementCount(env.ctx(), &count), 0);
        EXPECT_EQ(count, 2u);
        const ZkBFType1IBECurveInfo curve{item(bf.p), item(bf.q), ZkECPointInfo{0, item(bf.Pc), ZkItem{nullptr, 0}}};
        const ZkECPointInfo Ppub{0, item(bf.Ppubc), ZkItem{nullptr, 0}};
        bfContext cachedBf = nullptr;
        // Asks the cache for a context with the same curve and public point as the objects above,
        // to get at the shared one directly.
        ASSERT_EQ(CorxGetBfCtxFromIBEParams(env.ctx(), env.mp(), &curve, &Ppub, 0, nullptr, 0, &cachedBf), 0);
        EXPECT_EQ(cachedBf, static_cast<CorxBFParamData *>(bfPub->data)->bf) << "a cache hit";
        // The object with the secret points at the same context as the public one. The secret
        // therefore must not be written into that context, where every other user of the district
        // would see it.
        EXPECT_EQ(cachedBf, static_cast<CorxBFParamData *>(bfSecret->data)->bf);
        EXPECT_EQ(cachedBf->master->loaded, 0);
        // Gives back the context taken by the lookup above.
        CorxReleaseBfCtx(env.ctx(), &cachedBf);
        const ZkBBType1IBEParamsInfo bbInfo = static_cast<CorxBBParamData *>(bbPub->data)->info;
        bb1Context cachedBb = nullptr;
        ASSERT_EQ(CorxGetBbCtxFromIBEParams(env.ctx(), env.mp(), 0, &bbInfo, 0, nullptr, nullptr, nullptr, &cachedBb),
                  0);
        EXPECT_EQ(cachedBb, static_cast<CorxBBParamData *>(bbPub->data)->bb);
        EXPECT_EQ(cachedBb->master->loaded, 0);
        CorxReleaseBbCtx(env.ctx(), &cachedBb);
        // The portable elements carry no secret.
        for (ZkU32 i = 0; i < count; ++i) {
            ZkU32 length = 0;
            // The first call asks for the length alone; the second fills a buffer of exactly that
            // size.
            ASSERT_EQ(ZkGetIBECacheElement(env.ctx(), i, nullptr, 0, &length), ZK_ERROR_BUFFER_TOO_SMALL);
            Bytes element(length);
            ASSERT_EQ(ZkGetIBECacheElement(env.ctx(), i, element.data(), length, &length), 0);
            EXPECT_FALSE(contains(element, bf.secret));
            // The leading zero is left out of the pattern. The value is then found whether an
            // element stores it in n or in n + 1 bytes.
            for (int v = 0; v < 3; ++v)
                EXPECT_FALSE(contains(element, slice(bb.value(v), 1, bb.lq() - 1)));
        }
    }
    // The master-secret objects gone, the public ones still encrypt to
    // their cached contexts.
    ZkU32 count = 0;
    ASSERT_EQ(ZkGetIBECacheElementCount(env.ctx(), &count), 0);
    // The count is unchanged although the master objects have been destroyed, since the elements
    // belong to the districts' public parameters.
    EXPECT_EQ(count, 2u);
}

// ---------------------------------------------------------------------------
// Freed blocks that still hold a secret: a memory table that looks for the
// secrets of the test in every block it frees.

std::vector<Bytes> g_patterns;
// Counts freed blocks, not matches: a block that holds two of the patterns adds one.
std::atomic<long> g_unwipedSecrets{0};
// Filled in by scanningMemoryImpl and called at the end of each scanningFree, so the table has to
// be set up before a block is freed through it.
void (*g_defaultFree)(void *, ZkMemoryCtx *) = nullptr;

// The contents are searched before the block goes to the real Free, because reading it afterwards
// would be invalid. A pattern is found if it lies whole inside the block. A null block skips the
// search and is passed on.
void scanningFree(void *block, ZkMemoryCtx *table) {
    if (block != nullptr) {
        ZkU32 size = 0, flags = 0;
        table->GetBufferInfo(block, &size, &flags);
        const auto *bytes = static_cast<const unsigned char *>(block);
        const Bytes contents(bytes, bytes + size);
        if (std::any_of(g_patterns.begin(), g_patterns.end(),
                        [&](const Bytes &pattern) { return !pattern.empty() && contains(contents, pattern); }))
            ++g_unwipedSecrets;
    }
    g_defaultFree(block, table);
}

int scanningMemoryImpl(void *unused, ZkMemoryImplRequest *request, void *unused2) {
    // The default table is built first and then changed in one place, so allocation and block
    // sizes work as they usually do. An error or a request without an output table is passed
    // through untouched.
    int status = ZkMemoryImplDefault(unused, request, unused2);
    if (status != 0 || request->out == nullptr)
        return status;
    g_defaultFree = request->out->Free;
    // The old pointer is saved before this line replaces it; in the other order scanningFree would
    // end up calling itself.
    request->out->Free = scanningFree;
    return 0;
}

TEST(IbeDerive, FreedSecretBlocksAreWiped) {
    const BfDistrict bf = bfDistrict("p512q160");
    const BbDistrict bb = bbDistrict("p512q160");
    const BbxDistrict &bbx = bbxDistrict(2048);
    // The BB values lose their leading zero here too, so a copy in n bytes is found as well as one
    // in n + 1.
    g_patterns = {bf.secret, slice(bb.value(0), 1, bb.lq() - 1), slice(bb.value(2), 1, bb.lq() - 1), bbx.alpha,
                  bbx.gamma};
    g_unwipedSecrets = 0;
    {
        // The context lives in this block, so the blocks it frees on its way out are scanned
        // before the final count is read.
        Env env(true, scanningMemoryImpl);
        // The scanner sees a secret freed unwiped.
        void *plain = env.ctx()->memory->Malloc(u32(bf.secret.size()), env.ctx()->memory, 0, "test", __LINE__);
        ASSERT_NE(plain, nullptr);
        std::memcpy(plain, bf.secret.data(), bf.secret.size());
        env.ctx()->memory->Free(plain, env.ctx()->memory);
        // Proves that the scanner works: a block freed with the secret in it has to be counted.
        // Without this, the zero at the end could also come from a scanner that is not installed.
        EXPECT_EQ(g_unwipedSecrets.load(), 1);
        // Forgets the deliberate hit, so that the final count covers the library's own blocks
        // alone.
        g_unwipedSecrets = 0;

        qyt::FreshRandom random(env.ctx());
        ZkBBXAlgorithmInfo digests = allDigests();
        Bytes key;
        {
            Params m = bfMaster(env, bf);
            ZkObject *clone = nullptr;
            ASSERT_EQ(ZkCloneObject(m.get(), &clone), 0);
            Params c(static_cast<ZkParameterObject *>(clone));
            // Deriving from the clone means that the clone's copy of the secret is in use, and is
            // later freed, as well as the original's.
            ASSERT_EQ(deriveData(ZkIBEKeyDeriveImplBfType1, nullptr, c.get(), nullptr, kAlice, &key), 0);
            // The key is x || y, so its second half starts at y: for a key of 128 bytes the
            // pattern is bytes 64 to 79. BF gives the same key again below, so that derivation is
            // scanned for it.
            g_patterns.push_back(slice(key, key.size() / 2, 16)); // the raw key
            Key k = newKey(env);
            ASSERT_EQ(ZkDeriveIBEKey(ZkIBEKeyDeriveImplBfType1, nullptr, m.get(), nullptr, kAlice.data(),
                                     u32(kAlice.size()), k.get()),
                      0);
            // A refused set releases its copy too.
            Params other = bfPublic(env, bf);
            Bytes wrong = bf.secret;
            wrong.back() ^= 1;
            // The pattern is added before the set, so that copies made and freed during the
            // refusal are already searched for. The test's own Bytes are not allocated from this
            // table and do not count.
            g_patterns.push_back(wrong);
            ZkItem i = item(wrong);
            EXPECT_EQ(ZkSetParameterParam(other.get(), ZkParameterParamBFMasterSecretNoCheck, &i),
                      ZK_ERROR_INVALID_INPUT);
        }
        {
            Params m = bbMaster(env, bb);
            ZkObject *clone = nullptr;
            ASSERT_EQ(ZkCloneObject(m.get(), &clone), 0);
            Params c(static_cast<ZkParameterObject *>(clone));
            // Again the derivation runs on the clone and the key object below on the original, so
            // both copies of the secret are used before they are freed.
            ASSERT_EQ(deriveData(ZkIBEKeyDeriveImplBbType1, nullptr, c.get(), random.get(), kAlice, &key), 0);
            Key k = newKey(env);
            ASSERT_EQ(ZkDeriveIBEKey(ZkIBEKeyDeriveImplBbType1, nullptr, m.get(), random.get(), kAlice.data(),
                                     u32(kAlice.size()), k.get()),
                      0);
        }
        {
            Params m = bbxMaster(env, bbx);
            ZkObject *clone = nullptr;
            ASSERT_EQ(ZkCloneObject(m.get(), &clone), 0);
            Params c(static_cast<ZkParameterObject *>(clone));
            ASSERT_EQ(deriveData(ZkIBEKeyDeriveImplBbx, &digests, c.get(), random.get(), kAlice, &key), 0);
        }
    }
    // Read after the context and its objects are gone, when the blocks they gave back have been
    // through the scanner.
    EXPECT_EQ(g_unwipedSecrets.load(), 0) << "blocks freed with a secret in them";
    g_patterns.clear();
}

// ---------------------------------------------------------------------------
// An allocation failure at each allocation: ZK_ERROR_MEMORY, the object as
// it was, nothing left behind.

// Every allocation of an op fails in turn, or, for an op of more than
// `points` allocations (the sets and derivations that run the curve
// arithmetic make thousands), `points` of them spread evenly over the op.
template <typename Op>
void failEachAllocation(const char *label, Op op, long points = 150) {
    SCOPED_TRACE(label);
    auto &memory = qbr::test::countingMemory();
    const long before = memory.mallocCalls.load();
    // The first run is left to succeed; it shows that the op works at all and how many allocations
    // it makes.
    ASSERT_EQ(op(), 0);
    const long calls = memory.mallocCalls.load() - before;
    int failures = 0;
    // 6000 allocations at 150 points give a step of 40, so numbers 1, 41, 81 and so on fail. For a
    // short op the division gives a small number or 0, and the fixture stride sets the step.
    const long step = std::max<long>(qbr::test::fixtureStride(3), calls / points);
    SCOPED_TRACE(std::to_string(calls) + " allocations, every " + std::to_string(step) + "-th failing");
    // Starts at 1, so the very first allocation is among those that fail. The upper limit merely
    // stops an op that would never finish.
    for (long n = 1; n < 100000; n += step) {
        const long start = memory.mallocCalls.load();
        // failAt counts from the start of the counter, so the n-th allocation of this run is start
        // + n.
        memory.failAt = start + n;
        const int status = op();
        // Tells whether the op got as far as the allocation that was to fail. The loop ends on
        // this and not on the count of the first run, as a later run may make a different number.
        const bool reached = memory.mallocCalls.load() >= start + n;
        // Disarmed before the checks, so that no later allocation fails by accident.
        memory.failAt = -1;
        if (!reached) {
            EXPECT_EQ(status, 0);
            break;
        }
        ++failures;
        EXPECT_EQ(status, ZK_ERROR_MEMORY) << "allocation " << n;
        // One wrong status is enough: going on would report the same fault at many more points.
        if (status != ZK_ERROR_MEMORY)
            break;
    }
    // Makes sure that several allocations did fail and that the loop did not end at once.
    EXPECT_GT(failures, 3);
}

void allocationFailures() {
    Env env(true, qbr::test::countingMemoryImpl);
    const BfDistrict bf = bfDistrict("p512q160");
    const BbDistrict bb = bbDistrict("p512q160");
    const BbxDistrict &bbx = bbxDistrict(2048);
    ZkBBXAlgorithmInfo digests = allDigests();
    qyt::FreshRandom random(env.ctx());
    // All sources are built before the first failure is set up, so a failing allocation hits the
    // op under test and not the setup.
    Params bfPub = bfPublic(env, bf), bbPub = bbPublic(env, bb), bbxPub = bbxPublic(env, bbx);
    Params bfM = bfMaster(env, bf), bbM = bbMaster(env, bb), bbxM = bbxMaster(env, bbx);

    // A set into a fresh object with the public parameters; after a failure
    // it holds no secret.
    auto setOp = [&](ZkParameterObject *source, ZkParameterParam fn, void *info) {
        // The clone is part of the op, so its allocations are counted and made to fail too. A
        // fresh clone for each run means that no run sees what an earlier one left.
        ZkObject *made = nullptr;
        int status = ZkCloneObject(source, &made);
        Params p(static_cast<ZkParameterObject *>(made));
        if (status == 0)
            status = ZkSetParameterParam(p.get(), fn, info);
        void *out = nullptr;
        // fn works as getter and setter alike. A secret that survives a failed set becomes -1,
        // which failEachAllocation reports because it is not ZK_ERROR_MEMORY.
        if (status != 0 && p && ZkGetParameterParam(p.get(), fn, &out) != ZK_ERROR_GET_INFO_UNAVAILABLE)
            return -1;
        return status;
    };
    // The infos point into bf, bbx and the locals a, b and c, which have to stay alive through the
    // calls below.
    ZkItem bfSecret = item(bf.secret);
    const Bytes a = bb.value(0), b = bb.value(1), c = bb.value(2);
    ZkBBMasterSecretInfo bbSecret = bbSecretInfo(a, b, c);
    ZkBBMasterSecretInfo bbxSecret = bbSecretInfo(bbx.alpha, bbx.beta, bbx.gamma);
    failEachAllocation("BF set", [&] { return setOp(bfPub.get(), ZkParameterParamBFType1IBEMasterSecret, &bfSecret); });
    failEachAllocation("BB set", [&] { return setOp(bbPub.get(), ZkParameterParamBBMasterSecretNoCheck, &bbSecret); });
    failEachAllocation("BBX set", [&] { return setOp(bbxPub.get(), ZkParameterParamBBXMasterSecret, &bbxSecret); });
    failEachAllocation("clone", [&] {
        ZkObject *made = nullptr;
        const int status = ZkCloneObject(bfM.get(), &made);
        // Takes over the clone, so that a successful run frees it and the count of live blocks can
        // return to zero.
        Params p(static_cast<ZkParameterObject *>(made));
        return status;
    });

    auto dataOp = [&](ZkIBEKeyDeriveImpl impl, void *info, ZkParameterObject *params) {
        // A buffer of 1024 bytes saves the length query, so each op is a single call. The 0x5C
        // filling shows whether a failed call wrote into it.
        Bytes out(1024, 0x5C);
        ZkU32 length = 0;
        const int status = ZkDeriveIBEKeyData(impl, info, params, random.get(), kAlice.data(), u32(kAlice.size()),
                                              out.data(), u32(out.size()), &length);
        // Bytes written by a failed call are reported as -1, since a plain ZK_ERROR_MEMORY would
        // hide them.
        if (status != 0 && std::any_of(out.begin(), out.end(), [](unsigned char x) { return x != 0x5C; }))
            return -1;
        return status;
    };
    auto keyOp = [&](ZkIBEKeyDeriveImpl impl, void *info, ZkParameterObject *params) {
        ZkKeyObject *raw = nullptr;
        // Creating the key object belongs to the op, so its own allocations fail in turn as well.
        int status = ZkCreateKeyObject(env.ctx(), ZkKeyImplMpCtx, env.mp(), &raw);
        Key key(raw);
        if (status != 0)
            return status;
        status = ZkDeriveIBEKey(impl, info, params, random.get(), kAlice.data(), u32(kAlice.size()), key.get());
        // After a failed derivation the key object must still be without a type; otherwise it
        // would look as if it held a key.
        if (status != 0 && key->typeWord != 0)
            return -1;
        return status;
    };
    failEachAllocation("BF data", [&] { return dataOp(ZkIBEKeyDeriveImplBfType1, nullptr, bfM.get()); });
    failEachAllocation("BF key", [&] { return keyOp(ZkIBEKeyDeriveImplBfType1, nullptr, bfM.get()); });
    failEachAllocation("BB data", [&] { return dataOp(ZkIBEKeyDeriveImplBbType1, nullptr, bbM.get()); });
    failEachAllocation("BB key", [&] { return keyOp(ZkIBEKeyDeriveImplBbType1, nullptr, bbM.get()); });
    failEachAllocation("BBX data", [&] { return dataOp(ZkIBEKeyDeriveImplBbx, &digests, bbxM.get()); });
    failEachAllocation("BBX key", [&] { return keyOp(ZkIBEKeyDeriveImplBbx, &digests, bbxM.get()); });
}

TEST(IbeDerive, AllocationFailures) {
    auto &memory = qbr::test::countingMemory();
    // The counters are shared between tests, so they are reset before this one reads them.
    memory.reset();
    { allocationFailures(); }
    // Checked after allocationFailures has returned, when its context and objects are destroyed; a
    // block still live now was lost on one of the paths.
    EXPECT_EQ(memory.live.load(), 0) << "blocks left behind";
}

} // namespace
