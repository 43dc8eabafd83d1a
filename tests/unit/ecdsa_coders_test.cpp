// ecdsa_coders_test.cpp - the ECDSA DER coders: signature identifiers,
// SubjectPublicKeyInfo against openssl's, the library's own PrivateKeyInfo
// form built by `openssl asn1parse -genconf` from an openssl key, and the
// coders' statuses.
#include <fstream>

#include "qbr-core/crypto/object/algobj.h"
#include "qbr-core/providers/der/source/coderlists.h"
#include "support/openssl_cli.h"
#include "unit/ecdsa_support.h"

namespace ecdsa_coders_test { // file-local names, distinct in a unity build
namespace {

using namespace ecdsat;
using qbr::test::opensslAvailable;
using qbr::test::readFile;
using qbr::test::runCommand;
using qbr::test::TempFile;

// Checks the ECDSA DER coders in both directions: bytes taken from tables, assembled by hand or
// produced by openssl are decoded into keys or algorithm objects, then encoded again and compared
// byte for byte. One group of helpers calls a coder directly with a match form, another goes
// through the key parameter and encoding calls with a single coder. Refusals are checked by exact
// status, which separates an encoding the coder does not recognise from a well-formed one whose
// point or private value is invalid. The curve table ties each curve to one signature identifier,
// which the private key form repeats inside its parameters.
struct Curve {
    int size;
    const char *name;
    const char *signature; // openssl's name of the bound signature identifier
    ZkU32 kind;
    // The parameters of the usual public key form: the curve's OBJECT IDENTIFIER alone, tag and
    // length included.
    const char *namedParams;
    // The library's own parameters: a SEQUENCE of the curve OID and a doubly nested SEQUENCE
    // holding the signature OID and NULL. For P-192 the length 0x19 is 25: 10 bytes of curve OID
    // and 15 of nested part.
    const char *boundParams;
};

// The order matters: later tests take index 1 as P-224 and index 2 as P-256.
const Curve kCurves[] = {
    {ZK_ECDSA_P192, "prime192v1", "ecdsa-with-SHA1", 1, "06082A8648CE3D030101",
     "3019" "06082A8648CE3D030101" "300D300B06072A8648CE3D04010500"},
    {ZK_ECDSA_P224, "secp224r1", "ecdsa-with-SHA224", 224, "06052B81040021",
     "3017" "06052B81040021" "300E300C06082A8648CE3D0403010500"},
    {ZK_ECDSA_P256, "prime256v1", "ecdsa-with-SHA256", 256, "06082A8648CE3D030107",
     "301A" "06082A8648CE3D030107" "300E300C06082A8648CE3D0403020500"},
};

// The signature identifiers as the coders write them.
struct SigCoder {
    ZkDerCoder coder;
    // The whole AlgorithmIdentifier: a SEQUENCE with just the OID and no parameters, not even a
    // NULL.
    const char *der;
    ZkU32 type;
    // The digest implementation a successful match has to hand back.
    ZkAlgorithmImpl digest;
    // Picks the curve and digest length in the test: 1 goes with P-192 and 20 bytes, 224 with
    // P-224 and 28, 256 with P-256 and 32.
    ZkU32 kind;
};
const SigCoder kSigCoders[] = {
    {ZkDerCoderECDSAwSHA1, "300906072A8648CE3D0401", ZK_DER_TYPE_ECDSA_SHA1, ZkAlgorithmImplSHA1, 1},
    {ZkDerCoderECDSAwSHA224, "300A06082A8648CE3D040301", ZK_DER_TYPE_ECDSA_SHA224, ZkAlgorithmImplSHA224, 224},
    {ZkDerCoderECDSAwSHA256, "300A06082A8648CE3D040302", ZK_DER_TYPE_ECDSA_SHA256, ZkAlgorithmImplSHA256, 256},
};

// Drops the SEQUENCE and OID headers, two bytes each, since a match form takes the bare OID
// content. 300906072A86... becomes the seven bytes from 2A on. This holds only while both lengths
// fit in one byte.
Bytes oidContent(const Bytes &der) { return Bytes(der.begin() + 4, der.end()); }

int matchCoder(ZkLibCtx *ctx, ZkDerCoder coder, const Bytes &oid, ZkU32 position, ZkU32 *type,
               ZkAlgorithmImpl *impl) {
    // A non-null marker that is never called: finding null afterwards proves that the coder wrote
    // the slot rather than left it alone.
    ZkDerParamFunction param = reinterpret_cast<ZkDerParamFunction>(1);
    ZkDerCoderInfo info{};
    info.match = ZkDerMatchForm{ctx, oid.data(), ZkU32(oid.size()), position, type, &param, impl};
    const int status = coder(&info, nullptr, ZK_SEL_DER_MATCH);
    // The marker is checked only after a match; what a refusing coder leaves in the slot is not
    // part of the test.
    if (status == 0) {
        EXPECT_EQ(param, nullptr);
    }
    return status;
}

TEST(EcdsaCoders, SignatureIdentifiers) {
    Lib lib;
    const ZkDerCoderArray list = CorxDefaultDerCoders();
    for (const SigCoder &c : kSigCoders) {
        const Bytes der = hex(c.der);
        ZkU32 needed = 0;
        // A null buffer of length 0 is the size query: it reports too small a buffer and still
        // sets the needed length, which the second call uses.
        EXPECT_EQ(ZkDerEncodeAlgId(lib.ctx(), c.coder, nullptr, nullptr, 0, &needed), ZK_ERROR_BUFFER_TOO_SMALL);
        EXPECT_EQ(needed, der.size());
        Bytes out(needed);
        ASSERT_EQ(ZkDerEncodeAlgId(lib.ctx(), c.coder, nullptr, out.data(), needed, &needed), 0);
        EXPECT_EQ(out, der);
        // An object to encode: these identifiers depend on none.
        Key key = newKey(lib);
        EXPECT_EQ(ZkDerEncodeAlgId(lib.ctx(), c.coder, key.get(), out.data(), needed, &needed),
                  ZK_ERROR_NON_NULL_ARG);
        // Match at any position, with the digest implementation.
        for (ZkU32 position : {2u, 3u, 5u}) {
            ZkU32 type = 0;
            ZkAlgorithmImpl impl = nullptr;
            ASSERT_EQ(matchCoder(lib.ctx(), c.coder, oidContent(der), position, &type, &impl), 0);
            EXPECT_EQ(type, c.type);
            EXPECT_EQ(impl, c.digest);
        }
        ZkU32 type = 0;
        // The SHA-256 OID is offered to all three coders and only the SHA-256 one may match.
        // Passing null for the implementation also shows that this output is optional.
        EXPECT_EQ(matchCoder(lib.ctx(), c.coder, hex("2A8648CE3D040302"), 2, &type, nullptr) == 0,
                  c.kind == 256);
        // Accepts nothing.
        ZkDerCoderInfo info{};
        EXPECT_EQ(c.coder(&info, key.get(), ZK_SEL_DER_ACCEPTS), ZK_ERROR_UNKNOWN_BER);

        // The default list builds a DER sign-and-verify object bound to the
        // identifier's digest: the caller's digest kind no longer counts.
        ZkBerInfo ber{list.coders, list.count, der.data(), ZkU32(der.size())};
        ZkAlgorithmObject *object = nullptr;
        ASSERT_EQ(ZkCreateAlgorithmObject(lib.ctx(), ZkAlgorithmImplAlgId, &ber, &object), 0);
        Alg signer(object);
        EXPECT_EQ(object->algClass, ZK_ALG_CLASS_SIGN_VERIFY);
        ZkU32 listType = 0;
        EXPECT_EQ(ZkGetAlgorithmFromBer(lib.ctx(), der.data(), ZkU32(der.size()), list.coders, list.count, &listType),
                  0);
        EXPECT_EQ(listType, c.type);
        // The same pairing of digest and curve as in the curve table.
        const int size = c.kind == 1 ? ZK_ECDSA_P192 : c.kind == 224 ? ZK_ECDSA_P224 : ZK_ECDSA_P256;
        Key priv = newKey(lib);
        ASSERT_EQ(setPrivate(priv.get(), size, {0x42}), 0);
        ZkRandomObject *random = nullptr;
        ASSERT_EQ(ZkCreateRandomObject(lib.ctx(), ZkRandomImplAutoSeed, nullptr, &random), 0);
        const Bytes digest(c.kind == 1 ? 20 : c.kind == 224 ? 28 : 32, 0x33);
        // Room for the longest DER signature here: with P-256 each integer takes up to 33 content
        // bytes and 2 of header, so 2 + 2 * 35 = 72.
        Bytes sig(80);
        ZkU32 length = 0;
        // Always differs from the bound kind: 256 for the SHA-1 object, 1 for the other two.
        // Success therefore cannot come from an argument that happens to be right.
        const ZkU32 otherKind = c.kind == 1 ? 256 : 1;
        ASSERT_EQ(ZkSign(object, priv.get(), random, otherKind, digest.data(), ZkU32(digest.size()), sig.data(),
                         ZkU32(sig.size()), &length),
                  0);
        EXPECT_EQ(sig[0], 0x30); // DER form
        int ok = 0;
        // The private key object verifies too, although only the private value was set, so its
        // public point has to come from that value.
        EXPECT_EQ(ZkVerifySignature(object, priv.get(), nullptr, otherKind, digest.data(), ZkU32(digest.size()),
                                    sig.data(), length, &ok),
                  0);
        EXPECT_EQ(ok, 1);
        ZkDestroyRandomObject(&random);
    }
    // Decode refusals: another kind, no slot, an empty slot: 550.
    ZkDerCoderInfo info{};
    info.decode = ZkDerDecodeForm{ZK_DER_DECODE_PUBLIC_KEY, nullptr, nullptr};
    ZkAlgorithmObject *empty = nullptr;
    EXPECT_EQ(ZkDerCoderECDSAwSHA1(&info, &empty, ZK_SEL_DER_DECODE), ZK_ERROR_UNKNOWN_BER);
    info.decode.kind = ZK_DER_DECODE_ALGORITHM_ID;
    EXPECT_EQ(ZkDerCoderECDSAwSHA1(&info, nullptr, ZK_SEL_DER_DECODE), ZK_ERROR_UNKNOWN_BER);
    EXPECT_EQ(ZkDerCoderECDSAwSHA1(&info, &empty, ZK_SEL_DER_DECODE), ZK_ERROR_UNKNOWN_BER);
    EXPECT_EQ(ZkDerCoderECDSAwSHA1(&info, nullptr, 805), ZK_ERROR_UNKNOWN_BER);
}

// Loads a key from DER through one coder; the status.
int loadKey(const Lib &lib, ZkKeyObject *key, const Bytes &der, ZkDerCoder coder) {
    ZkDerCoder list[] = {coder};
    // With one coder in the list no other can claim the bytes, so a refusal seen by the caller
    // comes from the coder under test.
    ZkKeyBerInfo info{{list, 1, der.data(), ZkU32(der.size())}, nullptr, nullptr, nullptr};
    (void)lib;
    return ZkSetKeyParam(key, ZkKeyParamBer, &info);
}

// Encodes in two passes, a size query and then the write. Callers that pass no status still notice
// a failed query, because the empty result does not equal the bytes they expect.
Bytes encodeKey(const Lib &lib, ZkDerCoder coder, ZkKeyObject *key, int *status = nullptr) {
    ZkU32 needed = 0;
    int s = ZkDerEncodeKey(lib.ctx(), coder, key, nullptr, 0, &needed);
    // Too small a buffer is the expected answer to the query; anything else means that the key
    // cannot be encoded by this coder, and that status is the one reported.
    if (s != ZK_ERROR_BUFFER_TOO_SMALL) {
        if (status != nullptr)
            *status = s;
        return {};
    }
    Bytes out(needed);
    s = ZkDerEncodeKey(lib.ctx(), coder, key, out.data(), needed, &needed);
    if (status != nullptr)
        *status = s;
    // Trims the result to the length the writing call reported, which may differ from the one
    // first asked for.
    out.resize(needed);
    return out;
}

// An openssl key: d and the public point from its SEC 1 DER, and its
// SubjectPublicKeyInfo.
struct OpensslKey {
    // The private value has the full coordinate length L, and the point is uncompressed: 0x04, x
    // and y, 2L + 1 bytes.
    Bytes d, point, spki;
};

// Makes a fresh random key on each call, so the tests built on it compare against openssl's output
// and not against fixed vectors.
OpensslKey opensslKey(const Curve &c) {
    TempFile der, spki;
    runCommand(std::string("openssl ecparam -name ") + c.name + " -genkey -noout -outform DER -out " + der.path() +
               " 2>/dev/null");
    runCommand("openssl ec -inform DER -in " + der.path() + " -pubout -outform DER -out " + spki.path() +
               " 2>/dev/null");
    const Bytes sec1 = readFile(der.path());
    const size_t L = coordinateLength(c.size);
    OpensslKey k;
    // Seven bytes come before the private value in SEC 1 DER: the SEQUENCE header (2), the version
    // INTEGER (3) and the OCTET STRING header (2). The SEQUENCE length takes one byte for these
    // curves; for P-256 it is 0x77.
    k.d.assign(sec1.begin() + 7, sec1.begin() + 7 + L);
    // The public key BIT STRING closes the structure, so the point is simply its last 2L + 1
    // bytes, 65 for P-256.
    k.point.assign(sec1.end() - (2 * L + 1), sec1.end());
    k.spki = readFile(spki.path());
    return k;
}

// The library's own PrivateKeyInfo form, written by openssl from a
// configuration.
Bytes genconfPrivateKeyInfo(const Curve &c, const Bytes &d, const std::string &sigOid = "",
                            const std::string &curveOid = "") {
    TempFile conf, out;
    std::ofstream f(conf.path());
    // Each section of the configuration is one SEQUENCE, and the nesting of params, bound and
    // inner gives the same layout as the bound parameters in the curve table. OCTWRAP puts the
    // inner key SEQUENCE, a version of 1 and the private value, into the outer OCTET STRING.
    f << "asn1=SEQUENCE:pki\n[pki]\nversion=INTEGER:0\nalg=SEQUENCE:alg\nkey=OCTWRAP,SEQUENCE:ecpk\n"
      << "[alg]\noid=OID:" << (sigOid.empty() ? c.signature : sigOid) << "\nparams=SEQUENCE:params\n"
      << "[params]\ncurve=OID:" << (curveOid.empty() ? c.name : curveOid) << "\nbound=SEQUENCE:bound\n"
      << "[bound]\ninner=SEQUENCE:inner\n[inner]\nsig=OID:" << c.signature << "\nnull=NULL\n"
      << "[ecpk]\nversion=INTEGER:1\nd=FORMAT:HEX,OCTETSTRING:" << toHex(d) << "\n";
    // Closing flushes the text to disk before openssl opens the file by name.
    f.close();
    runCommand("openssl asn1parse -genconf " + conf.path() + " -out " + out.path() + " -noout >/dev/null 2>&1");
    return readFile(out.path());
}

TEST(EcdsaCoders, OpensslKeysReencodeByteIdentical) {
    if (!opensslAvailable())
        GTEST_SKIP() << "no openssl command line";
    Lib lib;
    for (const Curve &c : kCurves) {
        SCOPED_TRACE(c.name);
        const size_t L = coordinateLength(c.size);
        const OpensslKey k = opensslKey(c);
        ASSERT_EQ(k.point.size(), 2 * L + 1);

        // SubjectPublicKeyInfo: openssl's bytes in, the same bytes out.
        Key pub = newKey(lib);
        ASSERT_EQ(loadKey(lib, pub.get(), k.spki, ZkDerCoderECDSAPublicKey), 0);
        const ZkECDSAPublicKeyInfo *info = publicInfo(pub.get());
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(info->size, c.size);
        // Skips the 0x04 prefix and compares x alone; y is covered by the byte comparison of the
        // re-encoded key.
        EXPECT_EQ(itemBytes(info->Q.x), Bytes(k.point.begin() + 1, k.point.begin() + 1 + L));
        EXPECT_EQ(encodeKey(lib, ZkDerCoderECDSAPublicKey, pub.get()), k.spki);
        // Twice: the stored point is reused.
        EXPECT_EQ(encodeKey(lib, ZkDerCoderECDSAPublicKey, pub.get()), k.spki);

        // The library's PrivateKeyInfo of openssl's d: decodes to openssl's
        // point and re-encodes identically.
        const Bytes pki = genconfPrivateKeyInfo(c, k.d);
        // The output of the asn1parse command is discarded, so an empty file is the sign that it
        // failed.
        ASSERT_FALSE(pki.empty());
        Key priv = newKey(lib);
        ASSERT_EQ(loadKey(lib, priv.get(), pki, ZkDerCoderECDSAPrivateKey), 0);
        const ZkECDSAPrivateKeyInfo *pinfo = privateInfo(priv.get());
        ASSERT_NE(pinfo, nullptr);
        // The PrivateKeyInfo carries no public point, so the one read here was computed by the
        // library from the private value. Rebuilding the uncompressed form lets it be compared
        // with openssl's own point.
        Bytes point{0x04};
        point.insert(point.end(), pinfo->Q.x.data, pinfo->Q.x.data + pinfo->Q.x.len);
        point.insert(point.end(), pinfo->Q.y.data, pinfo->Q.y.data + pinfo->Q.y.len);
        EXPECT_EQ(point, k.point);
        EXPECT_EQ(encodeKey(lib, ZkDerCoderECDSAPrivateKey, priv.get()), pki);
        // Both load the same through the library's key list, as the key store
        // rebuilds them.
        const ZkDerCoderArray keyList = CorxKeyDerCoders();
        // The loop runs over addresses so that the body can tell by pointer which encoding it
        // holds and pick the matching encoder.
        for (const Bytes *der : {&k.spki, &pki}) {
            Key listed = newKey(lib);
            ZkKeyBerInfo ber{{keyList.coders, keyList.count, der->data(), ZkU32(der->size())}, nullptr, nullptr,
                             nullptr};
            // Here no coder is named: the list has to find the right one from the bytes, from the
            // ecPublicKey OID in one case and the signature OID in the other.
            ASSERT_EQ(ZkSetKeyParam(listed.get(), ZkKeyParamBer, &ber), 0);
            EXPECT_EQ(encodeKey(lib, der == &pki ? ZkDerCoderECDSAPrivateKey : ZkDerCoderECDSAPublicKey,
                                listed.get()),
                      *der);
        }
        // The public half of the private key writes openssl's SubjectPublicKeyInfo
        // and leaves the private encoding alone.
        EXPECT_EQ(encodeKey(lib, ZkDerCoderECDSAPublicKey, priv.get()), k.spki);
        EXPECT_EQ(encodeKey(lib, ZkDerCoderECDSAPrivateKey, priv.get()), pki);
        // openssl reads our SubjectPublicKeyInfo of the key we made.
        int status = -1;
        TempFile ours;
        qbr::test::writeFile(ours.path(), encodeKey(lib, ZkDerCoderECDSAPublicKey, priv.get()));
        // The error stream is merged into the text, so a failing check prints openssl's own
        // complaint.
        const std::string text =
            runCommand("openssl pkey -pubin -inform DER -in " + ours.path() + " -noout -text 2>&1", status);
        EXPECT_EQ(status, 0) << text;
    }
}

TEST(EcdsaCoders, PublicKeyForms) {
    Lib lib;
    // The RFC 6979 P-224 key (A.2.4).
    const Bytes x = hex("00CF08DA5AD719E42707FA431292DEA11244D64FC51610D94B130D6C");
    const Bytes y = hex("EEAB6F3DEBE455E3DBF85416F7030CBD94F34F2D6F232C69F3C1385A");
    Bytes point{0x04};
    point.insert(point.end(), x.begin(), x.end());
    point.insert(point.end(), y.begin(), y.end());
    // Assembles a SubjectPublicKeyInfo from its parts, well formed or not. Lengths are written as
    // single bytes, which needs every body below 128. The longest case is the bound form: 36 bytes
    // of algorithm and 60 of BIT STRING make 96.
    auto spki = [](const std::string &algOid, const std::string &params, const Bytes &bits) {
        Bytes alg = hex(algOid);
        Bytes p = hex(params);
        Bytes algSeq{0x30, static_cast<unsigned char>(alg.size() + p.size())};
        algSeq.insert(algSeq.end(), alg.begin(), alg.end());
        algSeq.insert(algSeq.end(), p.begin(), p.end());
        // The zero is the count of unused bits that opens a BIT STRING, hence the 1 added to the
        // length.
        Bytes bitString{0x03, static_cast<unsigned char>(bits.size() + 1), 0x00};
        bitString.insert(bitString.end(), bits.begin(), bits.end());
        Bytes out{0x30, static_cast<unsigned char>(algSeq.size() + bitString.size())};
        out.insert(out.end(), algSeq.begin(), algSeq.end());
        out.insert(out.end(), bitString.begin(), bitString.end());
        return out;
    };
    const std::string ecPublicKey = "06072A8648CE3D0201";
    // A second key algorithm OID that the coder accepts on input but does not keep: such a key is
    // written back with the first one.
    const std::string alt = "06072A8648CE3D0202";
    const std::string named = kCurves[1].namedParams;
    const std::string bound = kCurves[1].boundParams;
    // The point with an OCTET STRING header of its own inside the BIT STRING; 57 is 1 + 2 * 28.
    Bytes wrapped{0x04, 57};
    wrapped.insert(wrapped.end(), point.begin(), point.end());
    Bytes longer = point;
    longer.push_back(0);
    // y ends in 0x5A and is even, so 0x02 is the correct prefix for this point. The refusal is
    // thus about the compressed form, not about a wrong point.
    Bytes compressed{0x02};
    compressed.insert(compressed.end(), x.begin(), x.end());
    Bytes offCurve = point;
    // Flipping the lowest bit of y, 0x5A to 0x5B, keeps the encoding valid. The coder gets through
    // the parsing, and the failure comes from the point check with its own status.
    offCurve.back() ^= 1;
    struct Case {
        const char *what;
        Bytes der;
        int status;
    };
    const std::vector<Case> cases = {
        {"named curve", spki(ecPublicKey, named, point), 0},
        {"bound form", spki(ecPublicKey, bound, point), 0},
        {"1.2.840.10045.2.2", spki(alt, bound, point), 0},
        {"point in an OCTET STRING", spki(ecPublicKey, named, wrapped), 0},
        {"2v + 2 bytes", spki(ecPublicKey, named, longer), ZK_ERROR_UNKNOWN_BER},
        {"compressed", spki(ecPublicKey, named, compressed), ZK_ERROR_UNKNOWN_BER},
        {"no parameters", spki(ecPublicKey, "", point), ZK_ERROR_UNKNOWN_BER},
        {"NULL parameters", spki(ecPublicKey, "0500", point), ZK_ERROR_UNKNOWN_BER},
        {"P-256 parameters", spki(ecPublicKey, kCurves[2].namedParams, point), ZK_ERROR_UNKNOWN_BER},
        {"another algorithm", spki("06072A8648CE3D0401", named, point), ZK_ERROR_UNKNOWN_BER},
        {"off the curve", spki(ecPublicKey, named, offCurve), ZK_ERROR_INVALID_ASSOCIATED_INFO},
    };
    // All accepted forms lead to this one encoding, so re-encoding a public key does not always
    // return the bytes it was loaded from.
    const Bytes expected = spki(ecPublicKey, named, point);
    for (const Case &c : cases) {
        Key key = newKey(lib);
        EXPECT_EQ(loadKey(lib, key.get(), c.der, ZkDerCoderECDSAPublicKey), c.status) << c.what;
        if (c.status == 0) {
            EXPECT_EQ(publicInfo(key.get())->size, ZK_ECDSA_P224) << c.what;
            // Written back in the named-curve form.
            EXPECT_EQ(encodeKey(lib, ZkDerCoderECDSAPublicKey, key.get()), expected) << c.what;
        } else {
            // A refused load must leave the key object without public info, also when the bytes
            // parsed and only the point was bad.
            EXPECT_EQ(publicInfo(key.get()), nullptr) << c.what;
        }
    }
}

TEST(EcdsaCoders, PrivateKeyForms) {
    Lib lib;
    // The RFC 6979 P-256 key (A.2.5) and a short d.
    const Curve &c = kCurves[2];
    const Bytes d = hex("C9AFA9D845BA75166B5C215767B1D6934E50C3DB36E89B127B8A622B120F6721");
    // Builds the outer PrivateKeyInfo with one-byte lengths. For the good key the body is 3 bytes
    // of version, 40 of algorithm and 41 of OCTET STRING, 84 in all, well under the limit of 127.
    auto pki = [&](const std::string &sig, const std::string &params, const Bytes &octets) {
        Bytes alg = hex(sig);
        Bytes p = hex(params);
        Bytes algSeq{0x30, static_cast<unsigned char>(alg.size() + p.size())};
        algSeq.insert(algSeq.end(), alg.begin(), alg.end());
        algSeq.insert(algSeq.end(), p.begin(), p.end());
        Bytes octetString{0x04, static_cast<unsigned char>(octets.size())};
        octetString.insert(octetString.end(), octets.begin(), octets.end());
        Bytes body{0x02, 0x01, 0x00};
        body.insert(body.end(), algSeq.begin(), algSeq.end());
        body.insert(body.end(), octetString.begin(), octetString.end());
        Bytes out{0x30, static_cast<unsigned char>(body.size())};
        out.insert(out.end(), body.begin(), body.end());
        return out;
    };
    // The 5 counts the version INTEGER (3 bytes) and the OCTET STRING header (2). A private value
    // of 32 bytes gives a SEQUENCE length of 37 and 39 bytes in all.
    auto ecpk = [](const Bytes &dv) {
        Bytes out{0x30, static_cast<unsigned char>(dv.size() + 5), 0x02, 0x01, 0x01, 0x04,
                  static_cast<unsigned char>(dv.size())};
        out.insert(out.end(), dv.begin(), dv.end());
        return out;
    };
    const std::string sha256 = "06082A8648CE3D040302";
    // A valid identifier, but the one bound to P-192: paired with P-256 parameters it checks that
    // the outer OID has to agree with them.
    const std::string sha1 = "06072A8648CE3D0401";
    Bytes trailing = ecpk(d);
    // The extra byte follows the inner SEQUENCE but lies within the OCTET STRING, whose length
    // counts it. The outer structure stays correct, so only the parsing of the inner key can
    // notice.
    trailing.push_back(0);
    Bytes version2 = ecpk(d);
    // Index 4 is the content byte of the version INTEGER, after 30 25 02 01.
    version2[4] = 2;
    struct Case {
        const char *what;
        Bytes der;
        int status;
    };
    // Two kinds of refusal: a wrong structure, identifier or length is unknown BER, while 0 and n
    // parse correctly at 32 bytes but fall outside 1 to n - 1 and are refused as key values. The
    // 31-byte case shows that the length must be exact.
    const std::vector<Case> cases = {
        {"the key", pki(sha256, c.boundParams, ecpk(d)), 0},
        {"ecdsa-with-SHA1 with P-256 parameters", pki(sha1, c.boundParams, ecpk(d)), ZK_ERROR_UNKNOWN_BER},
        {"named-curve parameters", pki(sha256, c.namedParams, ecpk(d)), ZK_ERROR_UNKNOWN_BER},
        {"no parameters", pki(sha256, "", ecpk(d)), ZK_ERROR_UNKNOWN_BER},
        {"d of 31 bytes", pki(sha256, c.boundParams, ecpk(Bytes(d.begin() + 1, d.end()))), ZK_ERROR_UNKNOWN_BER},
        {"trailing byte", pki(sha256, c.boundParams, trailing), ZK_ERROR_UNKNOWN_BER},
        {"version 2", pki(sha256, c.boundParams, version2), ZK_ERROR_UNKNOWN_BER},
        {"d = 0", pki(sha256, c.boundParams, ecpk(Bytes(32, 0))), ZK_ERROR_INVALID_ASSOCIATED_INFO},
        {"d = n", pki(sha256, c.boundParams,
                      ecpk(hex("FFFFFFFF00000000FFFFFFFFFFFFFFFFBCE6FAADA7179E84F3B9CAC2FC632551"))),
         ZK_ERROR_INVALID_ASSOCIATED_INFO},
    };
    for (const Case &k : cases) {
        Key key = newKey(lib);
        EXPECT_EQ(loadKey(lib, key.get(), k.der, ZkDerCoderECDSAPrivateKey), k.status) << k.what;
        if (k.status == 0) {
            EXPECT_EQ(itemBytes(privateInfo(key.get())->d), d);
            EXPECT_EQ(encodeKey(lib, ZkDerCoderECDSAPrivateKey, key.get()), k.der) << k.what;
        }
    }
    // A short d is written with zero bytes on its left; 39 bytes of octets.
    Key shortKey = newKey(lib);
    // Two bytes are set, yet the decoder above takes only 32, so the encoder has to pad: 30 zero
    // bytes, then 01 02.
    ASSERT_EQ(setPrivate(shortKey.get(), ZK_ECDSA_P256, {0x01, 0x02}), 0);
    Bytes padded(30, 0);
    padded.push_back(1);
    padded.push_back(2);
    EXPECT_EQ(encodeKey(lib, ZkDerCoderECDSAPrivateKey, shortKey.get()), pki(sha256, c.boundParams, ecpk(padded)));
    // A public key has no private encoding.
    Key pub = newKey(lib);
    // The coordinates are the public point of the same RFC 6979 key, so setting them succeeds and
    // only the missing private value is left to refuse.
    ASSERT_EQ(setPublic(pub.get(), ZK_ECDSA_P256,
                        {hex("60FED4BA255A9D31C961EB74C6356D68C049B8923B61FA6CE669622E60F29FB6"),
                         hex("7903FE1008B8BC99A41AE9E95628BC64F2F1B20C2D7E9F5177A3C294D4462299")}),
              0);
    // Starts as success so that the check below passes only if the encoder's failure was really
    // stored.
    int status = 0;
    encodeKey(lib, ZkDerCoderECDSAPrivateKey, pub.get(), &status);
    EXPECT_EQ(status, ZK_ERROR_GET_INFO_UNAVAILABLE);
}

TEST(EcdsaCoders, MatchPositionsAndAccepts) {
    Lib lib;
    const Bytes ecPublicKey = hex("2A8648CE3D0201");
    const Bytes sha256 = hex("2A8648CE3D040302");
    ZkU32 type = 0;
    // The public key coder wants position 3 and takes either of the two key algorithm OIDs; the
    // same OID at position 5 is refused.
    EXPECT_EQ(matchCoder(lib.ctx(), ZkDerCoderECDSAPublicKey, ecPublicKey, 3, &type, nullptr), 0);
    EXPECT_EQ(type, ZK_DER_TYPE_ECDSA_PUBLIC_KEY);
    EXPECT_EQ(matchCoder(lib.ctx(), ZkDerCoderECDSAPublicKey, hex("2A8648CE3D0202"), 3, &type, nullptr), 0);
    EXPECT_EQ(matchCoder(lib.ctx(), ZkDerCoderECDSAPublicKey, ecPublicKey, 5, &type, nullptr), ZK_ERROR_UNKNOWN_BER);
    // The private key coder answers to the same OID as the SHA-256 signature coder. Position sets
    // it apart: 5 is accepted, 3 is not.
    EXPECT_EQ(matchCoder(lib.ctx(), ZkDerCoderECDSAPrivateKey, sha256, 5, &type, nullptr), 0);
    EXPECT_EQ(type, ZK_DER_TYPE_ECDSA_PRIVATE_KEY);
    EXPECT_EQ(matchCoder(lib.ctx(), ZkDerCoderECDSAPrivateKey, sha256, 3, &type, nullptr), ZK_ERROR_UNKNOWN_BER);
    EXPECT_EQ(matchCoder(lib.ctx(), ZkDerCoderECDSAPrivateKey, ecPublicKey, 5, &type, nullptr), ZK_ERROR_UNKNOWN_BER);
    // One info serves the match, encode and decode calls below; the selector passed to the coder
    // says which form is meant, so that form is filled in before its calls.
    ZkDerCoderInfo info{};
    info.match = ZkDerMatchForm{lib.ctx(), nullptr, 0, 3, &type, nullptr, nullptr};
    EXPECT_EQ(ZkDerCoderECDSAPublicKey(&info, nullptr, ZK_SEL_DER_MATCH), ZK_ERROR_NULL_ARG);
    int dummy = 0;
    // Supplies the OID so that the non-null object argument is the only thing left to refuse.
    info.match.oid = ecPublicKey.data();
    info.match.oidLen = ZkU32(ecPublicKey.size());
    EXPECT_EQ(ZkDerCoderECDSAPublicKey(&info, &dummy, ZK_SEL_DER_MATCH), ZK_ERROR_NON_NULL_ARG);

    // Accepts: the public coder takes public keys, the private coder private keys.
    Key priv = newKey(lib), pub = newKey(lib), empty = newKey(lib);
    ASSERT_EQ(setPrivate(priv.get(), ZK_ECDSA_P192, {7}), 0);
    const ZkECDSAPrivateKeyInfo *pi = privateInfo(priv.get());
    // Borrows the point the library computed for the private value 7, which gives a valid public
    // key without fixed coordinates.
    ASSERT_EQ(setPublic(pub.get(), ZK_ECDSA_P192, {itemBytes(pi->Q.x), itemBytes(pi->Q.y)}), 0);
    // The signature coder comes first on purpose: since it accepts no key, the search has to move
    // past it to index 1 or 2.
    ZkDerCoder coders[] = {ZkDerCoderECDSAwSHA1, ZkDerCoderECDSAPublicKey, ZkDerCoderECDSAPrivateKey};
    // Not a valid index for three coders, so a search that reports success without setting it is
    // noticed.
    ZkU32 index = 99;
    ASSERT_EQ(ZkFindDerCoder(pub.get(), coders, 3, &index), 0);
    EXPECT_EQ(index, 1u);
    // The private key also holds a public point, yet the public coder at index 1 must pass it
    // over, or a search would pick the encoding that drops the private value.
    ASSERT_EQ(ZkFindDerCoder(priv.get(), coders, 3, &index), 0);
    EXPECT_EQ(index, 2u);
    EXPECT_EQ(ZkFindDerCoder(empty.get(), coders, 3, &index), ZK_ERROR_UNKNOWN_BER);
    // Encode statuses: an object argument, no key, a key of another kind.
    ZkU32 length = 0;
    // The key travels inside the encode form, so the separate object argument has to be null; the
    // key here is a good one, which leaves that argument as the only fault.
    info.encode = ZkDerEncodeForm{lib.ctx(), pub.get(), nullptr, 0, &length};
    EXPECT_EQ(ZkDerCoderECDSAPublicKey(&info, &dummy, ZK_SEL_DER_ENCODE), ZK_ERROR_NON_NULL_ARG);
    info.encode.object = nullptr;
    EXPECT_EQ(ZkDerCoderECDSAPublicKey(&info, nullptr, ZK_SEL_DER_ENCODE), ZK_ERROR_NULL_ARG);
    info.encode.object = empty.get();
    EXPECT_EQ(ZkDerCoderECDSAPublicKey(&info, nullptr, ZK_SEL_DER_ENCODE), ZK_ERROR_GET_INFO_UNAVAILABLE);
    // Decode without a key object: 8; of another kind: 550.
    info.decode = ZkDerDecodeForm{ZK_DER_DECODE_PUBLIC_KEY, nullptr, nullptr};
    // For decoding it is the other way round: the key to fill is the object argument, and null is
    // refused there.
    EXPECT_EQ(ZkDerCoderECDSAPublicKey(&info, nullptr, ZK_SEL_DER_DECODE), ZK_ERROR_NULL_ARG);
    info.decode.kind = ZK_DER_DECODE_PRIVATE_KEY;
    // The key object is now present, so the refusal comes from the private key kind given to the
    // public coder.
    EXPECT_EQ(ZkDerCoderECDSAPublicKey(&info, empty.get(), ZK_SEL_DER_DECODE), ZK_ERROR_UNKNOWN_BER);
}

} // namespace
} // namespace ecdsa_coders_test
