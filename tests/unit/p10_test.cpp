// Tests of PKCS#10 requests: ours for DSA, P-192, P-224 and P-256 keys pass
// `openssl req -verify` and carry the identity; requests made by `openssl
// req -new` verify with the digests the library knows and are refused with
// the others; a flipped bit is "not verified"; the statuses of the builder
// and of the request object as tables.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cert_support.h"
#include "identity_fixture.h"
#include "qbr-core/ibe/cert/p10request.h"
#include "qbr-core/providers/der/source/coderlists.h"
#include "qbr-core/ibe/identity/identity.h"
#include "quiblumo/zk_p10.h"
#include "signed_support.h"

namespace {

using namespace qbr::test::cert;
using qbr::test::opensslAvailable;
using qbr::test::readFile;
using qbr::test::writeFile;
using qbr::test::IdentityContext;
using qbr::test::signedtest::Random;

// Owns one request object for the length of a scope. Copying is deleted because two owners would
// destroy the same object. The constructor cannot return a status, so it is kept for status().
class Request {
public:
    explicit Request(ZkLibCtx *ctx) { status_ = ZkCreateCertRequestObject(ctx, ZkCertRequestImplBasic, nullptr, &request_); }
    ~Request() { ZkDestroyCertRequestObject(&request_); }
    Request(const Request &) = delete;
    Request &operator=(const Request &) = delete;
    // Lets a Request stand directly as an argument of the Zk calls; ownership stays here.
    operator ZkCertRequestObject *() const { return request_; }
    int status() const { return status_; }
    // Loads a DER request into the object. The coder list admits DSA and ECDSA keys only, which is
    // why the RSA request further down is refused at this step. Callers pass temporaries, so the
    // tests rely on the object not needing these bytes after the call.
    int set(const Bytes &der) {
        ZkDerCoder coders[] = {ZkDerCoderDSAPublicKey, ZkDerCoderECDSAPublicKey};
        ZkCertDerInfo info{coders, 2, der.data(), static_cast<ZkU32>(der.size())};
        return ZkSetCertRequestParam(request_, ZkCertRequestParamP10Der, &info);
    }
    // Returns a copy of the encoded request, or an empty vector when the object has none to give.
    // Statuses uses the empty result as its proof that a failed build left the object unfilled.
    Bytes der() const {
        void *item = nullptr;
        if (ZkGetCertRequestParam(request_, ZkCertRequestParamP10DerData, &item) != 0)
            return {};
        const auto *d = static_cast<const ZkItem *>(item);
        return Bytes(d->data, d->data + d->len);
    }

private:
    ZkCertRequestObject *request_ = nullptr;
    int status_ = 0;
};

// The context is declared first because random is built from ic.ctx(). Members are destroyed in
// reverse order, so the identity and the random object go before the context they were made with.
class P10Test : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip or a fatal failure in SetUp keeps the test body from running, so the tests may
        // take the identity and the random object as ready.
        if (!opensslAvailable())
            GTEST_SKIP() << "no openssl command";
        ASSERT_EQ(0, random.status());
        ASSERT_EQ(0, ic.email(identity, "alice@example.com", qbr::test::timeOf("20261215101500"), "example.com#1"));
        // The length is not used. The call is made for its effect on the identity, which has to be
        // encoded once before a request can be built from it; Statuses shows the refusal
        // otherwise. The tests also read identity.id->encoding directly, which this fills.
        ZkU32 length = 0;
        ASSERT_EQ(ZK_ERROR_BUFFER_TOO_SMALL,
                  ZkEncodeIdentity(identity.id, ZK_ID_VERSION_DEFAULT | ZK_ID_FLAG_NO_PARAMS, nullptr, nullptr,
                                   nullptr, nullptr, 0, &length));
    }
    ZkLibCtx *ctx() const { return ic.ctx(); }

    // A key pair of kind made by openssl: the private and the public key objects.
    bool keyPair(KeyKind kind, const std::string &name, Key &privateKey, Key &publicKey) {
        // Leaves three files in dir: name.key from makeKey, name.pub with the SubjectPublicKeyInfo
        // and name.p8 with the unencrypted PKCS#8 form. Later steps reuse k.key and k.pub, so the
        // names matter beyond this function. A second call with the same name replaces the files.
        if (!makeKey(dir, kind, name) ||
            !openssl(dir, "pkey -in " + name + ".key -pubout -outform DER -out " + name + ".pub") ||
            !openssl(dir, "pkcs8 -topk8 -nocrypt -in " + name + ".key -outform DER -out " + name + ".p8"))
            return false;
        // A DSA private key is loaded from its PKCS#8 file, while an EC one goes through
        // loadEcPrivate, which is given the directory, name and kind instead of the bytes.
        const int loaded = kind == KeyKind::Dsa1024 ? privateKey.load(readFile(dir.file(name + ".p8")))
                                                    : privateKey.loadEcPrivate(dir, name, kind);
        return loaded == 0 && publicKey.load(readFile(dir.file(name + ".pub"))) == 0;
    }

    IdentityContext ic;
    qbr::test::IdentityHandle identity;
    Random random{ic.ctx(), false};
    TempDir dir;
};

TEST_F(P10Test, OurRequestsPassOpensslAndVerify) {
    // The type has to match the key's algorithm, but the digest is not passed in: for ECDSA the
    // builder picks it by curve, SHA-1 for P-192, SHA-224 for P-224 and SHA-256 for P-256.
    const struct {
        KeyKind kind;
        ZkCertRequestType type;
        ZkU32 keyType;
        const char *algorithm;
    } cases[] = {
        {KeyKind::Dsa1024, ZkCertRequestTypeP10DSA, ZK_KEY_ALG_DSA, "dsaWithSHA1"},
        {KeyKind::P192, ZkCertRequestTypeP10ECDSA, ZK_KEY_ALG_ECDSA, "ecdsa-with-SHA1"},
        {KeyKind::P224, ZkCertRequestTypeP10ECDSA, ZK_KEY_ALG_ECDSA, "ecdsa-with-SHA224"},
        {KeyKind::P256, ZkCertRequestTypeP10ECDSA, ZK_KEY_ALG_ECDSA, "ecdsa-with-SHA256"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(kindName(c.kind));
        Key privateKey(ctx()), publicKey(ctx());
        ASSERT_TRUE(keyPair(c.kind, "k", privateKey, publicKey));
        Request request(ctx());
        ASSERT_EQ(0, request.status());
        ASSERT_EQ(0, ZkGenerateCertRequest(identity.id, publicKey, privateKey, c.type, random, request));
        const Bytes der = request.der();
        ASSERT_FALSE(der.empty());
        ASSERT_TRUE(writeFile(dir.file("req.der"), der));
        // An independent check of the signature, so that an error shared by our builder and our
        // verifier cannot hide itself.
        EXPECT_TRUE(openssl(dir, "req -verify -inform DER -in req.der -noout"));
        // Standard error is merged into the text, so a failed expectation below prints openssl's
        // own message as well.
        const std::string text = qbr::test::runCommand("cd '" + dir.path() + "' && openssl req -inform DER -in req.der -noout -text 2>&1");
        EXPECT_NE(std::string::npos, text.find(c.algorithm)) << text;
        EXPECT_NE(std::string::npos, text.find("CN = alice@example.com")) << text;
        EXPECT_NE(std::string::npos, text.find("critical")) << text;

        ZkU32 keyType = 0;
        // Starts at -1, a value that neither outcome uses, so the 1 expected below must have been
        // written by the call.
        int verified = -1;
        ASSERT_EQ(0, CorxVerifyCertRequest(request, &keyType, &verified));
        EXPECT_EQ(c.keyType, keyType);
        EXPECT_EQ(1, verified);
        // A second request does not go into the same object.
        EXPECT_EQ(ZK_ERROR_INVALID_SET, ZkGenerateCertRequest(identity.id, publicKey, privateKey, c.type, random, request));

        // One bit of the CertificationRequestInfo: its last octet, inside the
        // identity text (the key and the structure stay readable).
        Bytes flipped = der;
        // Skips the outer SEQUENCE header. A length octet below 0x80 is the length itself, giving
        // 2 octets of header; otherwise its low seven bits count the length octets that follow, so
        // 0x82 gives at = 4.
        std::size_t at = der[1] < 0x80 ? 2 : 2 + (der[1] & 0x7F); // CertificationRequestInfo
        std::size_t length = der[at + 1], header = 2;
        // The same long form for the inner element, read big-endian: 82 01 2C gives n = 2, length
        // = 1 * 256 + 44 = 300 and header = 4.
        if (length & 0x80) {
            const std::size_t n = length & 0x7F;
            length = 0;
            for (std::size_t i = 0; i < n; ++i)
                length = (length << 8) | der[at + 2 + i];
            header += n;
        }
        // With at = 4, header = 4 and length = 300 this is octet 307, the last one that the
        // signature covers. Changing a content octet leaves all DER lengths valid.
        flipped[at + header + length - 1] ^= 0x01;
        // A fresh object is needed because one that already holds a request refuses another.
        Request changed(ctx());
        ASSERT_EQ(0, changed.set(flipped));
        // A signature that does not match is an outcome and not an error: the status stays 0 and
        // only verified tells the difference.
        ASSERT_EQ(0, CorxVerifyCertRequest(changed, &keyType, &verified));
        EXPECT_EQ(0, verified);
    }
}

// The identity extension of our request reads back as the identity's DER.
TEST_F(P10Test, IdentityExtensionCarriesTheIdentity) {
    Key privateKey(ctx()), publicKey(ctx());
    ASSERT_TRUE(keyPair(KeyKind::P256, "k", privateKey, publicKey));
    Request request(ctx());
    ASSERT_EQ(0, ZkGenerateCertRequest(identity.id, publicKey, privateKey, ZkCertRequestTypeP10ECDSA, random, request));
    const Bytes der = request.der();
    ASSERT_TRUE(writeFile(dir.file("req.der"), der));
    // A certificate issued for the request with its extensions copied.
    ASSERT_TRUE(openssl(dir, "req -x509 -new -config /dev/null -key k.key -subj /CN=CA -days 2 -out ca.pem "
                             "-addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign"));
    // The key of the request also signs as the CA, so one pair serves both roles. Without copyall
    // the extensions of the request would be left out, and the certificate would have no identity
    // to read back.
    ASSERT_TRUE(openssl(dir, "x509 -req -inform DER -in req.der -CA ca.pem -CAkey k.key -CAcreateserial -days 2 "
                             "-copy_extensions copyall -outform DER -out issued.der"));
    Cert cert(ctx());
    ZkDerCoder coders[] = {ZkDerCoderDSAPublicKey, ZkDerCoderECDSAPublicKey};
    ZkCertDerInfo info{coders, 2, nullptr, 0};
    const Bytes issued = readFile(dir.file("issued.der"));
    // The coders were set above; the data pointer can only be filled in once the file has been
    // read, and issued must stay alive through the call that uses it.
    info.der = issued.data();
    info.derLength = static_cast<ZkU32>(issued.size());
    ASSERT_EQ(0, ZkSetCertParam(cert, ZkCertParamX509Der, &info));
    void *out = nullptr;
    ASSERT_EQ(0, ZkGetCertParam(cert, ZkCertParamSubjectEncodedID, &out));
    const auto *id = static_cast<const ZkItem *>(out);
    // The expected bytes are those SetUp left in the identity, so the comparison covers the whole
    // way through request, openssl and certificate.
    EXPECT_EQ(Bytes(identity.id->encoding.data, identity.id->encoding.data + identity.id->encoding.len),
              Bytes(id->data, id->data + id->len));
    // The issued certificate verifies under its CA (its critical identity
    // extension is one the verifier knows).
    ASSERT_TRUE(openssl(dir, "x509 -in ca.pem -outform DER -out ca.der"));
    Cert ca(ctx());
    const Bytes caDer = readFile(dir.file("ca.der"));
    ZkCertDerInfo caInfo{coders, 2, caDer.data(), static_cast<ZkU32>(caDer.size())};
    ASSERT_EQ(0, ZkSetCertParam(ca, ZkCertParamX509Der, &caInfo));
    ZkCertVerifyCtx *vctx = nullptr;
    ASSERT_EQ(0, ZkCreateCertVerifyCtx(ctx(), ZkCertVerifyImplBasic, nullptr, &vctx));
    // The list takes the address of a pointer, so the anchor needs a variable of its own that
    // outlives the check.
    ZkCertObject *anchor = ca.get();
    ZkCertList anchors{1, &anchor};
    ZkCertVerifyInfo check{};
    // Both certificates were issued a moment ago for two days, so the current time falls within
    // their validity.
    ASSERT_EQ(0, ZkGetTime(ctx(), &check.time));
    check.requiredUsage = 0; // openssl x509 -req gives it no KeyUsage of its own
    const ZkDerCoderArray list = CorxDefaultDerCoders();
    int verified = -1;
    // The status and the verdict are checked apart: a 0 here says only that the check ran, and
    // verified carries the result.
    EXPECT_EQ(0, ZkVerifyCert(cert, vctx, &check, list.coders, list.count, &anchors, nullptr, nullptr, nullptr,
                              &verified));
    EXPECT_EQ(1, verified);
    ZkDestroyCertVerifyCtx(&vctx);
}

// The CertificationRequestInfo of our request equals the one described
// field by field to `openssl asn1parse -genconf` (RFC 2986 section 4.1):
// version 0, the common name as a T61String, the key's SubjectPublicKeyInfo
// (id-ecPublicKey, prime256v1, the uncompressed point), and the
// extensionRequest attribute with the critical identity extension holding
// the Base64 of the identity's DER as a PrintableString.
TEST_F(P10Test, RequestInfoEqualsAnAsn1parseFixture) {
    Key privateKey(ctx()), publicKey(ctx());
    ASSERT_TRUE(keyPair(KeyKind::P256, "k", privateKey, publicKey));
    Request request(ctx());
    ASSERT_EQ(0, ZkGenerateCertRequest(identity.id, publicKey, privateKey, ZkCertRequestTypeP10ECDSA, random, request));
    const Bytes der = request.der();
    // The header octets are read by index below, so a short or empty result has to stop the test
    // first.
    ASSERT_GT(der.size(), 8u);
    // The first element inside the request's SEQUENCE.
    std::size_t at = der[1] < 0x80 ? 2 : 2 + (der[1] & 0x7F);
    std::size_t length = der[at + 1], header = 2;
    if (length & 0x80) {
        const std::size_t n = length & 0x7F;
        length = 0;
        for (std::size_t i = 0; i < n; ++i)
            length = (length << 8) | der[at + 2 + i];
        header += n;
    }
    // Keeps the slice within the vector: a misread length would otherwise form iterators past its
    // end.
    ASSERT_LE(at + header + length, der.size());
    // The slice keeps its own tag and length octets, because asn1parse writes a complete element
    // to compare with.
    const Bytes info(der.begin() + at, der.begin() + at + header + length);

    // The point: the last 65 octets of the SubjectPublicKeyInfo openssl writes.
    const Bytes spki = readFile(dir.file("k.pub"));
    // For P-256 the uncompressed point is 04 followed by 32 octets of X and 32 of Y, 65 in all.
    // The check also keeps size() - 65 from wrapping round.
    ASSERT_GT(spki.size(), 65u);
    static const char digits[] = "0123456789ABCDEF";
    std::string point;
    for (std::size_t i = spki.size() - 65; i < spki.size(); ++i) {
        // Two digits per octet, high half first, so the leading octet 0x04 becomes "04".
        point += digits[spki[i] >> 4];
        point += digits[spki[i] & 15];
    }
    const Bytes identityDer(identity.id->encoding.data, identity.id->encoding.data + identity.id->encoding.len);
    ASSERT_TRUE(writeFile(dir.file("id.der"), identityDer));
    // The -A option writes the Base64 on one line; a line break inside it would end the value
    // early in the config below.
    ASSERT_TRUE(openssl(dir, "base64 -A -in id.der -out id.b64"));
    const Bytes b64 = readFile(dir.file("id.b64"));
    // Each SEQUENCE or SET names the section that lists its members. IMPLICIT:0C replaces the SET
    // tag of the attributes with a constructed context tag [0], and OCTWRAP puts the
    // PrintableString inside the OCTET STRING that an extension value needs.
    const std::string config = "asn1=SEQUENCE:info\n"
                               "[info]\nversion=INTEGER:0\nsubject=SEQUENCE:name\nspki=SEQUENCE:spki\n"
                               "attributes=IMPLICIT:0C,SET:attributes\n"
                               "[name]\nrdn=SET:rdn\n[rdn]\ncn=SEQUENCE:cn\n"
                               "[cn]\ntype=OID:commonName\nvalue=T61STRING:alice@example.com\n"
                               "[spki]\nalgorithm=SEQUENCE:algorithm\nkey=FORMAT:HEX,BITSTRING:" + point + "\n"
                               "[algorithm]\ntype=OID:id-ecPublicKey\ncurve=OID:prime256v1\n"
                               "[attributes]\nrequest=SEQUENCE:request\n"
                               "[request]\ntype=OID:extReq\nvalues=SET:values\n"
                               "[values]\nextensions=SEQUENCE:extensions\n"
                               "[extensions]\nidentity=SEQUENCE:identity\n"
                               "[identity]\ntype=OID:1.3.6.1.4.1.3131.3.1\ncritical=BOOLEAN:TRUE\n"
                               "value=OCTWRAP,PRINTABLESTRING:" + std::string(b64.begin(), b64.end()) + "\n";
    ASSERT_TRUE(writeFile(dir.file("info.cnf"), Bytes(config.begin(), config.end())));
    ASSERT_TRUE(openssl(dir, "asn1parse -genconf info.cnf -noout -out info.der"));
    // Only the signed part is compared. The signature draws on the random object, so no fixed
    // bytes could be expected for it.
    EXPECT_EQ(readFile(dir.file("info.der")), info);
}

// Requests made by `openssl req -new`.
TEST_F(P10Test, OpensslRequests) {
    ASSERT_TRUE(makeKey(dir, KeyKind::P256, "p256"));
    ASSERT_TRUE(makeKey(dir, KeyKind::P224, "p224"));
    ASSERT_TRUE(makeKey(dir, KeyKind::P192, "p192"));
    ASSERT_TRUE(makeKey(dir, KeyKind::Dsa1024, "dsa"));
    ASSERT_TRUE(openssl(dir, "genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 -out rsa.key"));
    // The two statuses separate two stages. A P-256 request signed with SHA-384 parses and is
    // refused only on verification, while the RSA one is already refused when set, as no coder in
    // the list reads its key.
    const struct {
        const char *key;
        const char *digest;
        int setStatus;
        int verifyStatus;
        ZkU32 keyType;
        int verified;
    } cases[] = {
        {"p256", "sha256", 0, 0, ZK_KEY_ALG_ECDSA, 1},
        {"p256", "sha224", 0, 0, ZK_KEY_ALG_ECDSA, 1},
        {"p256", "sha1", 0, 0, ZK_KEY_ALG_ECDSA, 1},
        {"p224", "sha224", 0, 0, ZK_KEY_ALG_ECDSA, 1},
        {"p192", "sha1", 0, 0, ZK_KEY_ALG_ECDSA, 1},
        {"dsa", "sha1", 0, 0, ZK_KEY_ALG_DSA, 1},
        {"p256", "sha384", 0, ZK_ERROR_CERT_REQUEST, 0, 0},
        {"rsa", "sha256", ZK_ERROR_UNKNOWN_BER, 0, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.key) + " " + c.digest);
        ASSERT_TRUE(openssl(dir, std::string("req -new -config /dev/null -key ") + c.key + ".key -subj /CN=bob -" +
                                     c.digest + " -outform DER -out o.der"));
        Request request(ctx());
        ASSERT_EQ(c.setStatus, request.set(readFile(dir.file("o.der"))));
        // A refused request leaves nothing to verify, so the remaining columns of that row do not
        // apply.
        if (c.setStatus != 0)
            continue;
        // Seeded with values that no row expects. The SHA-384 row wants 0 in both, so the verifier
        // must write its outputs even when it returns an error.
        ZkU32 keyType = 99;
        int verified = -1;
        EXPECT_EQ(c.verifyStatus, CorxVerifyCertRequest(request, &keyType, &verified));
        EXPECT_EQ(c.keyType, keyType);
        EXPECT_EQ(c.verified, verified);
    }
}

TEST_F(P10Test, Statuses) {
    // The key named empty never has anything loaded; it serves as an object without key data, and
    // further down as an object of the wrong kind.
    Key privateKey(ctx()), publicKey(ctx()), dsaPrivate(ctx()), dsaPublic(ctx()), empty(ctx());
    ASSERT_TRUE(keyPair(KeyKind::P256, "k", privateKey, publicKey));
    ASSERT_TRUE(keyPair(KeyKind::Dsa1024, "d", dsaPrivate, dsaPublic));
    // Set up like the fixture's identity but without the encoding call that SetUp makes, which is
    // the one difference its row tests.
    qbr::test::IdentityHandle unencoded;
    ASSERT_EQ(0, ic.email(unencoded, "bob@example.com", qbr::test::timeOf("20261215101500"), "example.com#1"));
    // One request object serves all the rows. That works only because a failed build must leave it
    // empty, which is checked after each row.
    Request request(ctx());
    ZkIdentityObject *id = identity.id;
    const struct {
        const char *name;
        ZkIdentityObject *identity;
        ZkKeyObject *publicKey;
        ZkKeyObject *privateKey;
        ZkCertRequestType type;
        int status;
    } cases[] = {
        {"no identity", nullptr, publicKey, privateKey, ZkCertRequestTypeP10ECDSA, ZK_ERROR_NULL_ARG},
        {"no type", id, publicKey, privateKey, nullptr, ZK_ERROR_NULL_ARG},
        {"identity never encoded", unencoded.id, publicKey, privateKey, ZkCertRequestTypeP10ECDSA,
         ZK_ERROR_INVALID_ID_OBJ},
        {"empty public key", id, empty, privateKey, ZkCertRequestTypeP10ECDSA, ZK_ERROR_INVALID_PUB_KEY_OBJ},
        {"public key as private key", id, publicKey, publicKey, ZkCertRequestTypeP10ECDSA,
         ZK_ERROR_INVALID_PRI_KEY_OBJ},
        {"ECDSA type, DSA key", id, dsaPublic, dsaPrivate, ZkCertRequestTypeP10ECDSA, ZK_ERROR_INVALID_SET},
        {"DSA type, ECDSA key", id, publicKey, privateKey, ZkCertRequestTypeP10DSA, ZK_ERROR_INVALID_SET},
        {"halves of two pairs", id, dsaPublic, privateKey, ZkCertRequestTypeP10ECDSA, ZK_ERROR_INVALID_KEY_OBJ},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const int status = ZkGenerateCertRequest(c.identity, c.publicKey, c.privateKey, c.type, random, request);
        // For a public and a private key of different algorithms any error is accepted, so the
        // status listed in that row is not compared.
        if (std::string(c.name) == "halves of two pairs")
            EXPECT_NE(0, status);
        else
            EXPECT_EQ(c.status, status);
        EXPECT_TRUE(request.der().empty());
    }
    // Calls the type function directly, past ZkGenerateCertRequest, to give it the selector 597,
    // which it must answer as an invalid type.
    EXPECT_EQ(ZK_ERROR_INVALID_TYPE, ZkCertRequestTypeP10ECDSA(id, publicKey, privateKey, request, random, 597));
    // Passes a key object where a request belongs. The inner cast runs Key's conversion to a
    // pointer, which reinterpret_cast would not do by itself.
    EXPECT_EQ(ZK_ERROR_INVALID_CERT_REQ_OBJ,
              ZkGenerateCertRequest(id, publicKey, privateKey, ZkCertRequestTypeP10ECDSA, random,
                                    reinterpret_cast<ZkCertRequestObject *>(static_cast<ZkKeyObject *>(empty))));

    // The request object's parameters.
    void *out = nullptr;
    // The parameter functions are called directly here, so their own null checks are reached and
    // not those of the Get and Set wrappers.
    EXPECT_EQ(ZK_ERROR_NULL_ARG, ZkCertRequestParamP10DerData(nullptr, &out, ZK_SEL_CERT_REQUEST_PARAM_GET));
    EXPECT_EQ(ZK_ERROR_NULL_ARG, ZkCertRequestParamPubKeyDetails(nullptr, &out, ZK_SEL_CERT_REQUEST_PARAM_GET));
    EXPECT_EQ(ZK_ERROR_NULL_ARG, ZkCertRequestParamP10Der(nullptr, &out, ZK_SEL_CERT_REQUEST_PARAM_SET));
    // The rows above all failed, so the object is still empty and has neither an encoding nor key
    // details to give.
    EXPECT_EQ(ZK_ERROR_GET_INFO_UNAVAILABLE, ZkGetCertRequestParam(request, ZkCertRequestParamP10DerData, &out));
    EXPECT_EQ(ZK_ERROR_GET_INFO_UNAVAILABLE, ZkGetCertRequestParam(request, ZkCertRequestParamPubKeyDetails, &out));
    // The two DER parameters each work one way: P10Der can only be set and P10DerData can only be
    // read.
    EXPECT_EQ(ZK_ERROR_INVALID_GET, ZkGetCertRequestParam(request, ZkCertRequestParamP10Der, &out));
    EXPECT_EQ(ZK_ERROR_INVALID_SET, ZkSetCertRequestParam(request, ZkCertRequestParamP10DerData, &out));
    EXPECT_EQ(ZK_ERROR_INVALID_ASSOCIATED_INFO, ZkSetCertRequestParam(request, ZkCertRequestParamP10Der, nullptr));
    // Well-formed DER, a SEQUENCE of 3 octets holding INTEGER 0, but not a request, so it is the
    // structure that is refused.
    const Bytes junk{0x30, 0x03, 0x02, 0x01, 0x00};
    EXPECT_EQ(ZK_ERROR_UNKNOWN_BER, request.set(junk));
    // Succeeds in the same object, which shows that none of the refusals before it spoiled the
    // object.
    ASSERT_EQ(0, ZkGenerateCertRequest(id, publicKey, privateKey, ZkCertRequestTypeP10ECDSA, random, request));
    ASSERT_EQ(0, ZkGetCertRequestParam(request, ZkCertRequestParamPubKeyDetails, &out));
    EXPECT_EQ(ZK_KEY_ALG_ECDSA, static_cast<ZkKeyDetails *>(out)->algorithm);
    // The argument is the object's own valid encoding, so the refusal can only come from the
    // object being filled already.
    EXPECT_EQ(ZK_ERROR_INVALID_CERT_REQ_OBJ, request.set(request.der()));
    EXPECT_EQ(ZK_ERROR_INVALID_CERT_REQ_OBJ,
              ZkSetCertRequestParam(reinterpret_cast<ZkCertRequestObject *>(static_cast<ZkKeyObject *>(empty)),
                                    ZkCertRequestParamP10Der, &out));
    ZkCertRequestObject *none = nullptr;
    // Destroying a null handle counts as success, so cleanup code need not test for it.
    EXPECT_EQ(0, ZkDestroyCertRequestObject(&none));
    EXPECT_EQ(ZK_ERROR_NULL_ARG, ZkCreateCertRequestObject(ctx(), ZkCertRequestImplBasic, nullptr, nullptr));
    // This implementation takes no associated info: a non-null pointer is refused, and the handle
    // stays null.
    int dummy = 0;
    EXPECT_EQ(ZK_ERROR_INVALID_ASSOCIATED_INFO, ZkCreateCertRequestObject(ctx(), ZkCertRequestImplBasic, &dummy, &none));
    EXPECT_EQ(nullptr, none);
}

} // namespace
