// Key portions read back into keys (CorxSetPrivateKeyObject): key data
// derived from the master secrets of the models' districts, wrapped by
// ZkBuildIBEKeyPortionResponse and loaded over the public parameters alone
// give a key whose points are the derived ones (the BF x worked out from y
// by the key parameter, which also checks the pair against the
// parameters); and the portions it must refuse, as a table.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qbr-core/crypto/algorithms/ibe/ibe_bb.h"
#include "qbr-core/crypto/algorithms/ibe/ibe_bbx.h"
#include "qbr-core/crypto/algorithms/ibe/ibe_bf.h"
#include "qbr-core/crypto/object/keyobj.h"
#include "qbr-core/ibe/cert/setprivatekey.h"
#include "qbr-core/ibe/identity/id_keyitems.h"
#include "qbr-core/providers/der/oids.h"
#include "quiblumo/quiblumo.h"
#include "quiblumo/zk_ibe.h"
#include "quiblumo/zk_ibe_derive.h"
#include "quiblumo/zk_ibe_server.h"
#include "support/data_file.h"
#include "support/openssl_cli.h"
#include "unit/qytk_scheme_support.h"

namespace ibe_key_portion_roundtrip_test { // file-local names, distinct in a unity build
namespace {

using Bytes = std::vector<unsigned char>;

// Paths are relative to QBR_TEST_DATA_DIR, so callers add the "ibe_server/" part themselves.
Bytes dataFile(const std::string &name) { return qbr::test::readFile(std::string(QBR_TEST_DATA_DIR) + "/" + name); }

Bytes number(std::string hex) {
    // Hex digits are read in pairs, so an odd count gets a leading zero: "abc" becomes "0abc" and
    // then the bytes 0A BC. The value of the number is unchanged.
    if (hex.size() % 2 != 0)
        hex = "0" + hex;
    return qbr::test::fromHex(hex);
}

// The item borrows the vector's storage, so the vector must stay alive and unresized for as long
// as the item is used. Passing a temporary would leave a dangling pointer. The const_cast is there
// because ZkItem holds a non-const pointer; an empty vector gives null and length 0.
ZkItem item(const Bytes &b) { return ZkItem{b.empty() ? nullptr : const_cast<unsigned char *>(b.data()), ZkU32(b.size())}; }

// Copies the bytes, so the result outlives the item. A null item becomes an empty vector without
// any pointer arithmetic on null.
Bytes bytesOf(const ZkItem &i) { return i.data == nullptr ? Bytes{} : Bytes(i.data, i.data + i.len); }

Bytes der(unsigned char tag, const Bytes &content) {
    Bytes out{tag};
    // Lengths up to 127 take a single octet. Longer ones take 0x82 and two octets, high byte
    // first: 256 bytes under tag 0x04 begin 04 82 01 00. Two octets carry at most 65535, so larger
    // content does not fit this helper.
    if (content.size() < 0x80) {
        out.push_back(static_cast<unsigned char>(content.size()));
    } else {
        out.push_back(0x82);
        out.push_back(static_cast<unsigned char>(content.size() >> 8));
        out.push_back(static_cast<unsigned char>(content.size()));
    }
    out.insert(out.end(), content.begin(), content.end());
    return out;
}

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Owns the library context and the multiple-precision context that the parameter and key objects
// are created over. Declare it before any District or KeyHandle: locals are destroyed in reverse
// order, so those objects go first and the contexts last.
class Context {
public:
    Context() {
        // The second call runs only if the first one succeeded, so a context that was not created
        // is never installed. Failures are recorded with ADD_FAILURE because the fatal ASSERT
        // macros return from the function, which a constructor does not allow.
        if (ZkCreateMpIntCtx(tc_.ctx(), ZkMpIntImplOpenSSL, nullptr, &mp_) != 0 ||
            ZkSetLibCtxParam(tc_.ctx(), ZkLibCtxParamMpCtx, mp_) != 0)
            ADD_FAILURE() << "no multiple-precision context";
        ZkRandomObject *random = nullptr;
        if (ZkCreateRandomObject(tc_.ctx(), ZkRandomImplAutoSeed, nullptr, &random) != 0 ||
            ZkSetLibCtxParam(tc_.ctx(), ZkLibCtxParamRandomObj, random) != 0)
            ADD_FAILURE() << "no random object";
        // Only the local handle is given up here. The library context's random object parameter is
        // cleared separately, in the destructor.
        ZkDestroyRandomObject(&random);
    }
    ~Context() {
        // The order matters: the random object parameter is cleared and mp_ destroyed while the
        // library context still exists, since the member tc_ is destroyed only after this body has
        // run.
        ZkSetLibCtxParam(tc_.ctx(), ZkLibCtxParamRandomObj, nullptr);
        ZkDestroyMpIntCtx(&mp_);
    }
    ZkLibCtx *ctx() const { return tc_.ctx(); }
    ZkMpIntCtx *mp() const { return mp_; }

private:
    qbr::test::TestContext tc_;
    ZkMpIntCtx *mp_ = nullptr;
};

// A district's public parameters, and the same with its master secret.
struct District {
    // Never receives the master secret. Loading a key and encrypting to an identity both go
    // through this object, so neither can lean on the secret.
    ZkParameterObject *publicOnly = nullptr;
    ZkParameterObject *withSecret = nullptr;
    ZkIBEKeyDeriveImpl derive = nullptr;
    // Kept inside the struct because algorithmInfo points at it after a BBX load. A loaded
    // District must therefore stay where it is; it is passed by reference throughout.
    ZkBBXAlgorithmInfo bbxDigests{};
    // Stays null for BF and BB type 1; only the BBX branch of load sets it.
    void *algorithmInfo = nullptr;
    // These two select the scheme's parameter when the finished private key is read and when the
    // public key is set in decrypts.
    ZkKeyParam keyParam = nullptr;
    ZkKeyParam publicParam = nullptr;
    int (*pairTest)(ZkLibCtx *, void *, void *, ZkKeyObject *, ZkKeyObject *, ZkRandomObject *) = nullptr;
    // Releases both objects, also when load stopped partway and a test returned early. The struct
    // is the sole owner, so a copy would release them a second time.
    ~District() {
        ZkDestroyParameterObject(&publicOnly);
        ZkDestroyParameterObject(&withSecret);
    }
};

// Fills d for one scheme: "bf", "bb1", or anything else for BBX, where name is the decimal size.
// The public parameters go into both objects and the master secret into withSecret alone. Returns
// 0 or the first failing status, as each later step runs only while status is still 0.
int load(const Context &c, const std::string &scheme, const std::string &name, District &d) {
    // Both slots are filled before any parameter is set. If the second creation fails, the first
    // object stays in d and is released by its destructor.
    for (ZkParameterObject **slot : {&d.publicOnly, &d.withSecret})
        if (int s = ZkCreateParameterObject(c.ctx(), ZkParameterImplMpCtx, c.mp(), slot); s != 0)
            return s;
    int status = 0;
    if (scheme == "bf") {
        // The static tables are read on the first BF load and reused by later ones.
        static const auto curves = qyt::curveLines();
        static const auto lines = qyt::bfParamLines();
        const auto &l = lines.at(name);
        const Bytes p = number(curves.at(name).p), q = number(curves.at(name).q);
        // These vectors back the items in info, so they have to live until the last
        // ZkSetParameterParam call of this branch. The same holds for the local buffers of the
        // other two branches.
        const Bytes P = qyt::hexBytes(l.Pc), Ppub = qyt::hexBytes(l.Ppubc), secret = qyt::hexBytes(l.secret);
        // Each point goes in as one encoded string with the last item left empty, whereas the BBX
        // branch hands over x and y separately.
        ZkBFType1IBEParamsInfo info{item(p), item(q), ZkECPointInfo{0, item(P), ZkItem{}},
                                    ZkECPointInfo{0, item(Ppub), ZkItem{}}};
        for (ZkParameterObject *o : {d.publicOnly, d.withSecret})
            if (status == 0)
                status = ZkSetParameterParam(o, ZkParameterParamBFType1IBEParams, &info);
        ZkItem s = item(secret);
        if (status == 0)
            status = ZkSetParameterParam(d.withSecret, ZkParameterParamBFType1IBEMasterSecret, &s);
        d.derive = ZkIBEKeyDeriveImplBfType1;
        d.keyParam = ZkKeyParamBFType1IBEPrivate;
        d.publicParam = ZkKeyParamBFType1IBEPublic;
        d.pairTest = CorxTestKeyPairBF;
    } else if (scheme == "bb1") {
        static const auto curves = qyt::curveLines();
        static const auto lines = qyt::bb1ParamLines();
        // The fields are positional: 8 is v, 9 the joined master secret, and 10 to 13 the points
        // P, P1, P2 and P3 in that order.
        const auto &f = lines.at(name);
        const Bytes p = number(curves.at(name).p), q = number(curves.at(name).q), v = qyt::hexBytes(f[8]);
        const Bytes secret = qyt::hexBytes(f[9]);
        Bytes pts[4];
        for (int i = 0; i < 4; ++i)
            pts[i] = qyt::hexBytes(f[10 + i]);
        ZkBBType1IBEParamsInfo info{};
        info.p = item(p);
        info.q = item(q);
        info.P = ZkECPointInfo{0, item(pts[0]), ZkItem{}};
        info.P1 = ZkECPointInfo{0, item(pts[1]), ZkItem{}};
        info.P2 = ZkECPointInfo{0, item(pts[2]), ZkItem{}};
        info.P3 = ZkECPointInfo{0, item(pts[3]), ZkItem{}};
        info.v = item(v);
        for (ZkParameterObject *o : {d.publicOnly, d.withSecret})
            if (status == 0)
                status = ZkSetParameterParam(o, ZkParameterParamBBType1IBEParams, &info);
        // The field holds the three secrets end to end at equal width. With 60 bytes n is 20, so a
        // takes bytes 0 to 19, b 20 to 39 and g 40 to 59.
        const std::size_t n = secret.size() / 3;
        const Bytes a(secret.begin(), secret.begin() + long(n)), b(secret.begin() + long(n), secret.begin() + long(2 * n)),
            g(secret.begin() + long(2 * n), secret.end());
        ZkBBMasterSecretInfo s{item(a), item(b), item(g)};
        if (status == 0)
            status = ZkSetParameterParam(d.withSecret, ZkParameterParamBBType1IBEMasterSecret, &s);
        d.derive = ZkIBEKeyDeriveImplBbType1;
        d.keyParam = ZkKeyParamBBType1IBEPrivate;
        d.publicParam = ZkKeyParamBBType1IBEPublic;
        d.pairTest = CorxTestKeyPairBB;
    } else {
        const int size = std::stoi(name);
        for (const auto &line : qbr::test::readDataFile("ibe_models/bbx_vectors.txt")) {
            const auto &f = line.fields;
            // The first test guards the second: other kinds of line need not have a number in
            // field 1, and std::stoi would throw on one that has none.
            if (f[0] != "params" || std::stoi(f[1]) != size)
                continue;
            const Bytes alpha = qyt::tokBytes(f[2]), beta = qyt::tokBytes(f[3]), gamma = qyt::tokBytes(f[4]);
            const Bytes p1x = qyt::tokBytes(f[5]), p1y = qyt::tokBytes(f[6]), p3x = qyt::tokBytes(f[7]),
                        p3y = qyt::tokBytes(f[8]), v = qyt::tokBytes(f[9]);
            ZkBBXParamsInfo info{size, ZkECPointInfo{0, item(p1x), item(p1y)}, ZkECPointInfo{0, item(p3x), item(p3y)},
                                 item(v)};
            for (ZkParameterObject *o : {d.publicOnly, d.withSecret})
                if (status == 0)
                    status = ZkSetParameterParam(o, ZkParameterParamBBXParams, &info);
            ZkBBMasterSecretInfo s{item(alpha), item(beta), item(gamma)};
            if (status == 0)
                status = ZkSetParameterParam(d.withSecret, ZkParameterParamBBXMasterSecret, &s);
        }
        // The digests are listed from SHA-224 up to SHA-512. The derivation receives them through
        // algorithmInfo.
        d.bbxDigests = ZkBBXAlgorithmInfo{{{ZkAlgorithmImplSHA224, nullptr},
                                           {ZkAlgorithmImplSHA256, nullptr},
                                           {ZkAlgorithmImplSHA384, nullptr},
                                           {ZkAlgorithmImplSHA512, nullptr}}};
        d.algorithmInfo = &d.bbxDigests;
        d.derive = ZkIBEKeyDeriveImplBbx;
        d.keyParam = ZkKeyParamBBXPrivate;
        d.publicParam = ZkKeyParamBBXPublic;
        d.pairTest = CorxTestKeyPairBBX;
    }
    return status;
}

// Owns one key object, created empty over the context's multiple-precision context. It has to be
// destroyed before that Context is.
struct KeyHandle {
    ZkKeyObject *key = nullptr;
    explicit KeyHandle(const Context &c) { ZkCreateKeyObject(c.ctx(), ZkKeyImplMpCtx, c.mp(), &key); }
    ~KeyHandle() { ZkDestroyKeyObject(&key); }
};

// Whether a message encrypted to the identity under the district's public
// parameters decrypts under key (the library's pair-wise test: a random
// message through the scheme's cipher both ways).
int decrypts(const Context &c, const District &d, const Bytes &identity, ZkKeyObject *key) {
    // The public key is built afresh from publicOnly and the identity, so the private key is
    // tested against the parameters and not against its own data. The result is 0 only if the
    // public key could be set and the pair test passed; a failure to set it is returned as its own
    // status.
    KeyHandle publicKey(c);
    ZkIBEPublicKeyInfo info{d.publicOnly, item(identity)};
    if (int status = ZkSetKeyParam(publicKey.key, d.publicParam, &info); status != 0)
        return status;
    return d.pairTest(c.ctx(), nullptr, nullptr, publicKey.key, key, nullptr);
}

TEST(IbeKeyPortionRoundTrip, DerivedKeysComeBackWhole) {
    const auto cases = qbr::test::readDataFile("ibe_server/portion_roundtrip.txt");
    ASSERT_FALSE(cases.empty());
    for (const auto &line : cases) {
        const auto &f = line.fields;
        SCOPED_TRACE("line " + std::to_string(line.lineNumber) + " " + f[0] + " " + f[1]);
        Context c;
        District d;
        ASSERT_EQ(load(c, f[0], f[1], d), 0);
        const Bytes identity = dataFile("ibe_server/" + f[2]);
        ASSERT_FALSE(identity.empty());

        // The first call has no buffer: it must fail with the too-small status and still store the
        // needed length, which sizes the vector for the second call.
        ZkU32 length = 0;
        ASSERT_EQ(ZkDeriveIBEKeyData(d.derive, d.algorithmInfo, d.withSecret, nullptr, identity.data(),
                                     ZkU32(identity.size()), nullptr, 0, &length),
                  ZK_ERROR_BUFFER_TOO_SMALL);
        Bytes data(length);
        ASSERT_EQ(ZkDeriveIBEKeyData(d.derive, d.algorithmInfo, d.withSecret, nullptr, identity.data(),
                                     ZkU32(identity.size()), data.data(), length, &length),
                  0);
        // Here length goes in by value as the size of the key data and comes back as the size of
        // the portion. That is why the second call below takes data.size() for the input.
        ASSERT_EQ(ZkBuildIBEKeyPortionResponse(c.ctx(), data.data(), length, identity.data(), ZkU32(identity.size()),
                                               nullptr, 0, &length),
                  ZK_ERROR_BUFFER_TOO_SMALL);
        Bytes portion(length);
        ASSERT_EQ(ZkBuildIBEKeyPortionResponse(c.ctx(), data.data(), ZkU32(data.size()), identity.data(),
                                               ZkU32(identity.size()), portion.data(), length, &length),
                  0);

        KeyHandle key(c);
        // The key is loaded over publicOnly, so the private points can come only from the portion.
        // The message text is expected back as an attachment on the key, checked at the end of the
        // loop.
        ASSERT_EQ(CorxSetPrivateKeyObject(c.ctx(), d.publicOnly, identity.data(), ZkU32(identity.size()), nullptr,
                                          portion.data(), ZkU32(portion.size()), "loopback message", key.key),
                  0);
        void *out = nullptr;
        ASSERT_EQ(ZkGetKeyParam(key.key, d.keyParam, &out), 0);
        const auto *info = static_cast<const ZkIBEPrivateKeyInfo *>(out);
        EXPECT_EQ(bytesOf(info->identity), identity);
        // The derived data is a run of coordinates of equal width: x and y of one point for BF, x
        // and y of two points otherwise. For 128 bytes of BF data part is 64, and slice(1) is
        // bytes 64 to 127.
        const std::size_t part = f[0] == "bf" ? data.size() / 2 : data.size() / 4;
        auto slice = [&](std::size_t i) { return Bytes(data.begin() + long(i * part), data.begin() + long((i + 1) * part)); };
        // Coordinates compare as numbers: strip leading zero octets.
        auto trimmed = [](Bytes b) {
            // The last octet is kept, so 00 00 becomes 00 and a zero coordinate still differs from
            // a missing one.
            while (b.size() > 1 && b.front() == 0)
                b.erase(b.begin());
            return b;
        };
        EXPECT_EQ(trimmed(bytesOf(info->point1.x)), trimmed(slice(0)));
        EXPECT_EQ(trimmed(bytesOf(info->point1.y)), trimmed(slice(1)));
        // BF data has two slices only; slices 2 and 3 would run past its end.
        if (f[0] != "bf") {
            EXPECT_EQ(trimmed(bytesOf(info->point2.x)), trimmed(slice(2)));
            EXPECT_EQ(trimmed(bytesOf(info->point2.y)), trimmed(slice(3)));
        }
        EXPECT_EQ(decrypts(c, d, identity, key.key), 0) << "the key decrypts what its public key encrypts";
        // The attachment is read straight from the key object. Its pointer is asserted first
        // because the string below is built from pointer and length.
        const ZkItem &message = key.key->attached[kKeyAttachedResponseMessage];
        ASSERT_NE(message.data, nullptr);
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(message.data), message.len), "loopback message");
    }
}

// Portions the reader refuses; the key stays empty.
TEST(IbeKeyPortionRoundTrip, RefusedPortions) {
    Context c;
    District d;
    // One BB type-1 district serves the whole table, so the entries with the BF format are also
    // loaded over BB parameters.
    ASSERT_EQ(load(c, "bb1", "p512q160", d), 0);
    const Bytes identity = dataFile("ibe_server/id_bb1.der");
    const auto &bf = qbr::oid::kIbeKeyFormatBfShort;
    const auto &bb1 = qbr::oid::kIbeKeyFormatBb;
    const Bytes bfOid(bf.begin(), bf.end()), bb1Oid(bb1.begin(), bb1.end());
    const Bytes ten(10, 0x11), sixteen(16, 0x22);
    // Builds SEQUENCE { SEQUENCE { OID, OCTET STRING }, identity }. The identity file is DER
    // already, so it is appended as it stands, without another header.
    auto portion = [&](const Bytes &oid, const Bytes &value) {
        return der(0x30, cat({der(0x30, cat({der(0x06, oid), der(0x04, value)})), identity}));
    };
    // A non-null entry is what marks a key as encrypted. The "encrypted BB key" case has the same
    // bytes as whole and differs only in this pointer.
    CorxEncryptedKeyDistrict entry{};
    // The base for the trailing-byte and cut cases, which differ from it by one byte at the end.
    const Bytes whole = portion(bb1Oid, sixteen);
    const struct {
        const char *what;
        Bytes der;
        const CorxEncryptedKeyDistrict *entry;
        // The exact status is compared, so a portion refused for a different reason also fails the
        // test.
        int status;
    } cases[] = {
        {"a BB key of 10 bytes", portion(bb1Oid, ten), nullptr, ZK_ERROR_INVALID_ENCODING},
        {"an encrypted BB key", portion(bb1Oid, sixteen), &entry, ZK_ERROR_UNIMPLEMENTED},
        {"an encrypted BF key", portion(bfOid, sixteen), &entry, ZK_ERROR_UNIMPLEMENTED},
        {"an empty value", portion(bb1Oid, {}), nullptr, ZK_ERROR_INVALID_ENCODING},
        {"a format of another length", portion(Bytes(bb1Oid.begin(), bb1Oid.end() - 1), sixteen), nullptr,
         ZK_ERROR_INVALID_ENCODING},
        {"the symmetric-key format", portion(Bytes(qbr::oid::kSymKeyFormat.begin(), qbr::oid::kSymKeyFormat.end()),
                                             sixteen),
         nullptr, ZK_ERROR_INVALID_ENCODING},
        {"a trailing byte", cat({whole, Bytes{0x00}}), nullptr, ZK_ERROR_INVALID_ENCODING},
        {"a cut portion", Bytes(whole.begin(), whole.end() - 1), nullptr, ZK_ERROR_INVALID_ENCODING},
        {"no portion", Bytes{0x04, 0x00}, nullptr, ZK_ERROR_INVALID_ENCODING},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.what);
        // Each case gets a fresh key, so the emptiness check below cannot be affected by an
        // earlier case.
        KeyHandle key(c);
        EXPECT_EQ(CorxSetPrivateKeyObject(c.ctx(), d.publicOnly, identity.data(), ZkU32(identity.size()), k.entry,
                                          k.der.data(), ZkU32(k.der.size()), nullptr, key.key),
                  k.status);
        void *out = nullptr;
        EXPECT_NE(ZkGetKeyParam(key.key, ZkKeyParamBBType1IBEPrivate, &out), 0) << "the key stays empty";
    }
    // Data that reads as a key but is none: the key is set and fails the
    // decryption test.
    KeyHandle key(c);
    // 256 bytes split into four coordinates of 64 bytes, the width of a 512-bit p, so the length
    // alone gives no cause for refusal.
    const Bytes junk = portion(bb1Oid, Bytes(256, 0x5A));
    // Refusing this portion at load is accepted as well. Only a key that was actually set has to
    // fail the decryption test.
    if (CorxSetPrivateKeyObject(c.ctx(), d.publicOnly, identity.data(), ZkU32(identity.size()), nullptr, junk.data(),
                                ZkU32(junk.size()), nullptr, key.key) == 0) {
        EXPECT_NE(decrypts(c, d, identity, key.key), 0);
    }
}

} // namespace

} // namespace ibe_key_portion_roundtrip_test
