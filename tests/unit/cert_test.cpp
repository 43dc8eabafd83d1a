// Tests of the certificate object and the X.509 helpers over certificates
// made by the `openssl` command line at test time: reading each key kind
// (the key verifies `openssl pkeyutl` signatures), key usage and basic
// constraints as a table of extension sets, the encoded identity and its
// district, the object's life (set once, clear, clone, bad DER), finding
// certificates by reference, the common name, Validity read and built,
// DSA signature repair, partner certificates and key checks, and every
// allocation failing in turn.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "cert_support.h"
#include "qbr-core/crypto/algorithms/base64/base64.h"
#include "support/bytes.h"
#include "support/counting_memory.h"

namespace {

using namespace qbr::test::cert;
using qbr::test::opensslAvailable;
using qbr::test::readFile;
using qbr::test::toHex;
using qbr::test::writeFile;
using qbr::test::p7::P7Context;

// Lets a binary identity travel as text in an openssl extension line. The string is sized by
// encodedLength first because encode writes straight into its buffer.
std::string base64(const Bytes &bytes) {
    std::string text(qbr::base64::encodedLength(bytes.size()), '\0');
    qbr::base64::encode(bytes.data(), bytes.size(), text.data());
    return text;
}

// Reads the DER of an identity kept with the test data.
// IdentityExtensionGivesTheIdentityAndItsDistrict checks the result for empty before it builds a
// certificate from it.
Bytes identityGolden(const std::string &name) {
    return readFile(std::string(QBR_TEST_DATA_DIR) + "/identity/goldens/" + name + ".der");
}

// Has to name the same digest as digestOf(kind), which picks the one openssl computes; otherwise
// verification would be told a digest that was not signed. P192 and Dsa1024 fall to the default,
// SHA-1.
ZkU32 digestId(KeyKind kind) {
    switch (kind) {
    case KeyKind::P224: return ZK_DIGEST_ID_SHA224;
    case KeyKind::P256: return ZK_DIGEST_ID_SHA256;
    default: return ZK_DIGEST_ID_SHA1;
    }
}

// Gives each test its own library context and its own directory, so names such as "k" or "a" can
// be used again in another test without meeting old files. Certificates and keys are locals of the
// test bodies and go before the fixture's members, while the context they were made in still
// exists.
class CertTest : public ::testing::Test {
protected:
    // A skip or a failed ASSERT here keeps the test body from running, so the bodies may take both
    // the command and the directory for granted.
    void SetUp() override {
        if (!opensslAvailable())
            GTEST_SKIP() << "no openssl command";
        ASSERT_FALSE(dir.path().empty());
    }

    ZkLibCtx *ctx() const { return context.ctx(); }

    // A self-signed certificate of a new key.
    Issued issue(KeyKind kind, const std::string &name, const std::string &extensions,
                 const std::string &subject = "/CN=alice@example.com/O=Acme") {
        // The checks are EXPECTs because an ASSERT cannot be used in a function that returns a
        // value. After a failure the caller goes on with whatever was filled in, and the recorded
        // failure names the key.
        Issued out;
        EXPECT_TRUE(makeKey(dir, kind, name)) << name;
        EXPECT_TRUE(makeCert(dir, name, subject, extensions, out)) << name;
        return out;
    }

    // Verifies with key a signature `openssl pkeyutl` made over data's digest.
    int verifyOpensslSignature(ZkKeyObject *key, KeyKind kind, const Issued &signer, bool tamper) {
        const Bytes data = {'s', 'i', 'g', 'n', ' ', 'm', 'e'};
        EXPECT_TRUE(writeFile(dir.file("data.bin"), data));
        // The digest goes through a file, so the octets openssl signs and those passed to
        // ZkVerifySignature are the same.
        EXPECT_TRUE(openssl(dir, std::string("dgst -") + digestOf(kind) + " -binary -out digest.bin data.bin"));
        // Without a digest option pkeyutl signs its input as it is, which is why it is given
        // digest.bin and not data.bin.
        EXPECT_TRUE(openssl(dir, "pkeyutl -sign -inkey " + signer.keyFile + " -in digest.bin -out sig.bin"));
        const Bytes digest = readFile(dir.file("digest.bin"));
        Bytes signature = readFile(dir.file("sig.bin"));
        // The last octet of the DER signature is the low octet of s. Flipping its lowest bit
        // changes the number but no tag or length, so the signature still parses and has to fail
        // in the arithmetic.
        if (tamper)
            signature[signature.size() - 1] ^= 1;
        // openssl writes r and s as a DER SEQUENCE, and the verifier has to be told that form when
        // it is created.
        ZkSignatureForm form = ZK_SIGNATURE_FORM_DER;
        ZkAlgorithmObject *verifier = nullptr;
        const ZkAlgorithmImpl impl =
            kind == KeyKind::Dsa1024 ? ZkAlgorithmImplDSAVerify : ZkAlgorithmImplECDSASignVerify;
        EXPECT_EQ(ZkCreateAlgorithmObject(ctx(), impl, &form, &verifier), 0);
        // Starts at a value that is neither verdict, so a call that succeeds without setting it
        // shows up. A wrong signature is no error: the status is 0 for it too and only this
        // variable differs.
        int verified = -1;
        EXPECT_EQ(ZkVerifySignature(verifier, key, nullptr, digestId(kind), digest.data(),
                                    static_cast<ZkU32>(digest.size()), signature.data(),
                                    static_cast<ZkU32>(signature.size()), &verified),
                  0);
        ZkDestroyAlgorithmObject(&verifier);
        return verified;
    }

    P7Context context;
    TempDir dir;
};

// ---------------------------------------------------------------------------
// Reading and keys.

TEST_F(CertTest, EachKindReadsAndItsKeysVerifyOpensslSignatures) {
    // For each kind the certificate's key is reached by three ways: the certificate object's own
    // key, a key read from the DER, and a key taken from the certificate object. All three must
    // verify a signature made with the matching private key.
    const KeyKind kinds[] = {KeyKind::P192, KeyKind::P224, KeyKind::P256, KeyKind::Dsa1024};
    for (KeyKind kind : kinds) {
        SCOPED_TRACE(kindName(kind));
        const Issued issued = issue(kind, "k", "keyUsage=digitalSignature\n");
        Cert cert(ctx());
        ASSERT_EQ(cert.status(), 0);
        ASSERT_EQ(cert.set(issued.certDer), 0);
        void *out = nullptr;
        ASSERT_EQ(ZkGetCertParam(cert, ZkCertParamX509DerData, &out), 0);
        // The getter hands out a pointer that this code only reads and does not free.
        const auto *der = static_cast<ZkItem *>(out);
        EXPECT_EQ(Bytes(der->data, der->data + der->len), issued.certDer);

        // The object's own key, and keys built by both key parameters.
        EXPECT_EQ(verifyOpensslSignature(cert.get()->publicKey, kind, issued, false), 1);
        Key fromDer(ctx());
        const ZkDerCoderArray coders = CorxKeyDerCoders();
        // The fields are the coder list, its count, the DER and its length. The coders decide
        // which kinds of public key can be read.
        ZkCertDerInfo info{coders.coders, coders.count, issued.certDer.data(),
                           static_cast<ZkU32>(issued.certDer.size())};
        ASSERT_EQ(ZkSetKeyParam(fromDer, ZkKeyParamX509Cert, &info), 0);
        EXPECT_EQ(verifyOpensslSignature(fromDer, kind, issued, false), 1);
        // The same key and data with one bit changed: shows that the 1 above is a real verdict and
        // not a constant answer.
        EXPECT_EQ(verifyOpensslSignature(fromDer, kind, issued, true), 0);
        Key fromObject(ctx());
        ASSERT_EQ(ZkSetKeyParam(fromObject, ZkKeyParamX509CertObject, cert.get()), 0);
        EXPECT_EQ(verifyOpensslSignature(fromObject, kind, issued, false), 1);
        // A loaded key takes no second certificate.
        EXPECT_EQ(ZkSetKeyParam(fromObject, ZkKeyParamX509CertObject, cert.get()), ZK_ERROR_INVALID_SET);
    }
}

// Spoils one field of the info at a time. A missing coder list or DER, or a zero size, is refused
// as bad info, while complete info over cut DER gets as far as the parser and fails as bad BER.
TEST_F(CertTest, KeyParametersRefuseIncompleteInfo) {
    const Issued issued = issue(KeyKind::P256, "k", "keyUsage=digitalSignature\n");
    const ZkDerCoderArray coders = CorxKeyDerCoders();
    const ZkU32 length = static_cast<ZkU32>(issued.certDer.size());
    const struct {
        const char *name;
        ZkCertDerInfo info;
        int expect;
    } cases[] = {
        {"no coders", {nullptr, coders.count, issued.certDer.data(), length}, ZK_ERROR_INVALID_ASSOCIATED_INFO},
        {"count 0", {coders.coders, 0, issued.certDer.data(), length}, ZK_ERROR_INVALID_ASSOCIATED_INFO},
        {"no DER", {coders.coders, coders.count, nullptr, length}, ZK_ERROR_INVALID_ASSOCIATED_INFO},
        {"length 0", {coders.coders, coders.count, issued.certDer.data(), 0}, ZK_ERROR_INVALID_ASSOCIATED_INFO},
        {"truncated", {coders.coders, coders.count, issued.certDer.data(), length - 1}, ZK_ERROR_UNKNOWN_BER},
        {"whole", {coders.coders, coders.count, issued.certDer.data(), length}, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A key takes only one certificate, so each case needs a new one; otherwise the last case
        // could be refused for the wrong reason.
        Key key(ctx());
        ZkCertDerInfo info = c.info;
        EXPECT_EQ(ZkSetKeyParam(key, ZkKeyParamX509Cert, &info), c.expect);
        void *out = nullptr;
        // This parameter can only be set. The get is refused after the refused sets and also after
        // the case that loads the key.
        EXPECT_EQ(ZkGetKeyParam(key, ZkKeyParamX509Cert, &out), ZK_ERROR_INVALID_GET);
    }
    Key key(ctx());
    Cert empty(ctx());
    // An empty certificate object and an object of another type get the same status. Neither loads
    // the key, so one key serves for both calls.
    EXPECT_EQ(ZkSetKeyParam(key, ZkKeyParamX509CertObject, empty.get()), ZK_ERROR_INVALID_ASSOCIATED_INFO);
    EXPECT_EQ(ZkSetKeyParam(key, ZkKeyParamX509CertObject, ctx()), ZK_ERROR_INVALID_ASSOCIATED_INFO);
}

// ---------------------------------------------------------------------------
// Key usage and basic constraints.

TEST_F(CertTest, BasicUsageFollowsTheExtensions) {
    // The first bit of KeyUsage is the top bit of a 16-bit value: digitalSignature is 0x8000,
    // keyAgreement 0x0800 and encipherOnly 0x0100, together 0x8900. The path lengths 127, 128 and
    // 300 have the INTEGER contents 7F, 00 80 and 01 2C, so one octet, a sign octet and two full
    // octets are all read. KeyUsage is required: basicConstraints alone gives no usage.
    const struct {
        const char *extensions;
        int status;
        // pathLength is 0 both for a stated pathlen:0 and for a CA without a limit, so a reader of
        // the structure cannot tell the two apart.
        ZkU32 keyUsage, isCA, pathLength;
    } cases[] = {
        {"keyUsage=digitalSignature,nonRepudiation\n", 0, 0xC000, 0, 0},
        {"keyUsage=keyEncipherment,dataEncipherment,keyAgreement\n", 0, 0x3800, 0, 0},
        {"keyUsage=keyCertSign,cRLSign\nbasicConstraints=critical,CA:TRUE,pathlen:0\n", 0, 0x0600, 1, 0},
        {"keyUsage=keyCertSign\nbasicConstraints=CA:TRUE,pathlen:127\n", 0, 0x0400, 1, 127},
        {"keyUsage=keyCertSign\nbasicConstraints=CA:TRUE,pathlen:128\n", 0, 0x0400, 1, 128},
        {"keyUsage=keyCertSign\nbasicConstraints=CA:TRUE,pathlen:300\n", 0, 0x0400, 1, 300},
        {"basicConstraints=CA:TRUE\nkeyUsage=digitalSignature,encipherOnly,keyAgreement\n", 0, 0x8900, 1, 0},
        {"basicConstraints=CA:FALSE\nkeyUsage=digitalSignature\n", 0, 0x8000, 0, 0},
        // A pathLenConstraint without cA is no CA.
        {"basicConstraints=pathlen:3\nkeyUsage=digitalSignature\n", 0, 0x8000, 0, 0},
        // Two octets of bits count as no KeyUsage.
        {"keyUsage=digitalSignature,decipherOnly\n", ZK_ERROR_GET_INFO_UNAVAILABLE, 0, 0, 0},
        {"basicConstraints=CA:TRUE\n", ZK_ERROR_GET_INFO_UNAVAILABLE, 0, 0, 0},
        {"subjectKeyIdentifier=hash\n", ZK_ERROR_GET_INFO_UNAVAILABLE, 0, 0, 0},
    };
    // Gives each case its own key and certificate name, u0, u1 and so on.
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.extensions);
        const Issued issued = issue(KeyKind::P256, "u" + std::to_string(n++), c.extensions);
        Cert cert(ctx());
        ASSERT_EQ(cert.set(issued.certDer), 0);
        for (int round = 0; round < 2; ++round) { // the second get answers from the cache
            void *out = nullptr;
            // A refusal has to repeat as well: the second round expects the same status, so a
            // failed first get must not leave a half-filled answer to be served later.
            ASSERT_EQ(ZkGetCertParam(cert, ZkCertParamBasicUsage, &out), c.status);
            // There is no result to read after a refusal, but the loop still goes on to the second
            // round.
            if (c.status != 0)
                continue;
            const auto *usage = static_cast<ZkCertBasicUsage *>(out);
            EXPECT_EQ(usage->keyUsage, c.keyUsage);
            EXPECT_EQ(usage->isCA, c.isCA);
            EXPECT_EQ(usage->pathLength, c.pathLength);
        }
    }
}

// ---------------------------------------------------------------------------
// The encoded identity and its district.

TEST_F(CertTest, IdentityExtensionGivesTheIdentityAndItsDistrict) {
    // The extension holds an ASN.1 string with the base64 text of the identity, and the
    // certificate gives back the decoded octets. The rows vary the string type, as each of the
    // three must be accepted, and the number that ends the district name.
    const struct {
        const char *golden;
        const char *stringType;
        const char *district;
    } cases[] = {
        {"email_v1", "PRINTABLESTRING", "acme#1"},
        {"app_serial128", "UTF8String", "acme#128"},
        {"app_serial0", "IA5STRING", "acme#0"},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.golden);
        const Bytes identity = identityGolden(c.golden);
        ASSERT_FALSE(identity.empty());
        // The extension is marked critical here; SetOnceClearAndSetAgain uses the same one without
        // that mark, and both are read.
        const Issued issued = issue(KeyKind::P256, "i" + std::to_string(n++),
                                    std::string("keyUsage=digitalSignature\n1.3.6.1.4.1.3131.3.1=critical,ASN1:") +
                                        c.stringType + ":" + base64(identity) + "\n");
        Cert cert(ctx());
        ASSERT_EQ(cert.set(issued.certDer), 0);
        void *out = nullptr;
        ASSERT_EQ(ZkGetCertParam(cert, ZkCertParamSubjectEncodedID, &out), 0);
        const auto *id = static_cast<ZkItem *>(out);
        // Compared as hex so that a failure prints readable octets.
        EXPECT_EQ(toHex(Bytes(id->data, id->data + id->len)), toHex(identity));
        ASSERT_EQ(ZkGetCertParam(cert, ZkCertParamDistrictName, &out), 0);
        const auto *district = static_cast<ZkItem *>(out);
        EXPECT_EQ(std::string(reinterpret_cast<char *>(district->data), district->len), c.district);
        // A zero octet follows the name and is not counted in len. SetOnceClearAndSetAgain relies
        // on it when it reads the district as a C string.
        EXPECT_EQ(district->data[district->len], '\0');

        // The output rule of the internal reader: one byte short gives the length.
        Bytes buffer(identity.size());
        // After the short call this must hold the full size, so that a caller can allocate that
        // much and call again. The buffer passed first is one octet too small, the nearest miss
        // there is.
        ZkU32 length = 0;
        EXPECT_EQ(CorxGetEncodedIdFromCert(cert, buffer.data(), static_cast<ZkU32>(buffer.size() - 1), &length),
                  ZK_ERROR_BUFFER_TOO_SMALL);
        EXPECT_EQ(length, identity.size());
        EXPECT_EQ(CorxGetEncodedIdFromCert(cert, buffer.data(), static_cast<ZkU32>(buffer.size()), &length), 0);
        EXPECT_EQ(buffer, identity);
    }
}

// The same absence has two statuses. The internal reader and the district say that the entry was
// not found, while the encoded identity says that the information is unavailable.
TEST_F(CertTest, CertificateWithoutIdentityExtension) {
    const Issued issued = issue(KeyKind::P256, "n", "keyUsage=digitalSignature\n");
    Cert cert(ctx());
    ASSERT_EQ(cert.set(issued.certDer), 0);
    ZkU32 length = 7;
    // A null buffer of size 0 is allowed here, and the missing extension is reported rather than a
    // buffer that is too small.
    EXPECT_EQ(CorxGetEncodedIdFromCert(cert, nullptr, 0, &length), ZK_ERROR_ENTRY_NOT_FOUND);
    void *out = nullptr;
    EXPECT_EQ(ZkGetCertParam(cert, ZkCertParamSubjectEncodedID, &out), ZK_ERROR_GET_INFO_UNAVAILABLE);
    // Differs from an empty object, whose district gives ZK_ERROR_GET_INFO_UNAVAILABLE, so the
    // status tells a certificate without an identity from no certificate at all.
    EXPECT_EQ(ZkGetCertParam(cert, ZkCertParamDistrictName, &out), ZK_ERROR_ENTRY_NOT_FOUND);
    // The subject's common name.
    ASSERT_EQ(ZkGetCertParam(cert, ZkCertParamSubjectCommonName, &out), 0);
    // Built from the pointer alone, so this also needs the name to end in a zero octet.
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(static_cast<const ZkItem *>(out)->data)), "alice@example.com");
}

// ---------------------------------------------------------------------------
// Life of the object.

TEST_F(CertTest, SetOnceClearAndSetAgain) {
    // The two certificates differ in curve, usage, path length and identity, so anything kept from
    // the first one would show in the answers after the second is set.
    const Issued first = issue(KeyKind::P256, "a", "keyUsage=digitalSignature\n");
    const Issued second = issue(KeyKind::P224, "b",
                                "keyUsage=keyCertSign\nbasicConstraints=CA:TRUE,pathlen:2\n"
                                "1.3.6.1.4.1.3131.3.1=ASN1:PRINTABLESTRING:" + base64(identityGolden("email_v1")) +
                                    "\n");
    Cert cert(ctx());
    ASSERT_EQ(cert.set(first.certDer), 0);
    void *out = nullptr;
    // This get comes before the clear so that the usage is already cached. If clearing left the
    // cache, the last usage check would see 0x8000 instead of 0x0400.
    ASSERT_EQ(ZkGetCertParam(cert, ZkCertParamBasicUsage, &out), 0);
    EXPECT_EQ(static_cast<ZkCertBasicUsage *>(out)->keyUsage, 0x8000u);
    // A loaded object is not overwritten; it has to be cleared first.
    EXPECT_EQ(cert.set(second.certDer), ZK_ERROR_INVALID_CERT_OBJ);
    // Drops the contents but not the object, which takes the next certificate like a new one.
    CorxClearCertObject(cert);
    EXPECT_EQ(ZkGetCertParam(cert, ZkCertParamX509DerData, &out), ZK_ERROR_GET_INFO_UNAVAILABLE);
    ASSERT_EQ(cert.set(second.certDer), 0);
    ASSERT_EQ(ZkGetCertParam(cert, ZkCertParamBasicUsage, &out), 0);
    EXPECT_EQ(static_cast<ZkCertBasicUsage *>(out)->keyUsage, 0x0400u);
    EXPECT_EQ(static_cast<ZkCertBasicUsage *>(out)->pathLength, 2u);
    ASSERT_EQ(ZkGetCertParam(cert, ZkCertParamDistrictName, &out), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(static_cast<ZkItem *>(out)->data)), "acme#1");
}

// Clones a certificate, destroys the original and then uses the clone, so that any memory still
// shared between the two would be read after its release.
TEST_F(CertTest, CloneIsIndependent) {
    Cert empty(ctx());
    ZkObject *clone = nullptr;
    // There is nothing to copy in an empty object, and the output pointer stays null after the
    // refusal.
    EXPECT_EQ(ZkCloneObject(empty.get(), &clone), ZK_ERROR_NOT_CLONABLE);
    EXPECT_EQ(clone, nullptr);

    const Issued issued = issue(KeyKind::Dsa1024, "d", "keyUsage=digitalSignature\n");
    ZkCertObject *copy = nullptr;
    {
        Cert cert(ctx());
        ASSERT_EQ(cert.set(issued.certDer), 0);
        ASSERT_EQ(ZkCloneObject(cert.get(), &clone), 0);
        // The same object under its derived type. Only one of the two pointers may be used to
        // destroy it.
        copy = static_cast<ZkCertObject *>(clone);
        EXPECT_NE(copy, cert.get());
    } // the original goes first
    void *out = nullptr;
    ASSERT_EQ(ZkGetCertParam(copy, ZkCertParamX509DerData, &out), 0);
    const auto *der = static_cast<ZkItem *>(out);
    EXPECT_EQ(Bytes(der->data, der->data + der->len), issued.certDer);
    // The clone's public key works without the original, including the DSA domain parameters that
    // the verification needs.
    EXPECT_EQ(verifyOpensslSignature(copy->publicKey, KeyKind::Dsa1024, issued, false), 1);
    // No wrapper owns the clone, so it is destroyed by hand, and the call sets the pointer to
    // null.
    EXPECT_EQ(ZkDestroyCertObject(&copy), 0);
    EXPECT_EQ(copy, nullptr);
}

// A refused certificate must leave no part behind: no DER, no key and no decoded structure. The
// same object has to be usable straight afterwards, without a clear.
TEST_F(CertTest, RefusalsLeaveTheObjectEmpty) {
    const Issued issued = issue(KeyKind::P256, "r", "keyUsage=digitalSignature\n");
    Bytes noKey = issued.certDer;
    // The public key's curve OID changed to one no coder knows.
    const Bytes p256 = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07};
    // The search needs all eight octets. The algorithm OID for EC public keys begins with the same
    // five but goes on with 02, so the match is the curve.
    auto at = std::search(noKey.begin(), noKey.end(), p256.begin(), p256.end());
    ASSERT_NE(at, noKey.end());
    // Only the last octet changes, so every length in the certificate stays right and just the
    // lookup of the curve fails.
    at[7] = 0x7F;
    // A list with only the DSA coder cannot read the P-256 key, so a sound certificate is refused
    // for its key alone.
    ZkDerCoder dsaOnly[] = {ZkDerCoderDSAPublicKey};
    // The garbage is well-formed DER, a SEQUENCE holding the INTEGER 1, but has not the shape of a
    // certificate. The truncated case lacks just the last octet.
    const struct {
        const char *name;
        Bytes der;
        ZkDerCoder *coders;
        ZkU32 count;
        int expect;
    } cases[] = {
        {"garbage", {0x30, 0x03, 0x02, 0x01, 0x01}, nullptr, 0, ZK_ERROR_UNKNOWN_BER},
        {"truncated", Bytes(issued.certDer.begin(), issued.certDer.end() - 1), nullptr, 0, ZK_ERROR_UNKNOWN_BER},
        {"unknown curve", noKey, nullptr, 0, ZK_ERROR_UNKNOWN_BER},
        {"no coder for the key", issued.certDer, dsaOnly, 1, ZK_ERROR_UNKNOWN_BER},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Cert cert(ctx());
        EXPECT_EQ(cert.set(c.der, c.coders, c.count), c.expect);
        void *out = nullptr;
        EXPECT_EQ(ZkGetCertParam(cert, ZkCertParamX509DerData, &out), ZK_ERROR_GET_INFO_UNAVAILABLE);
        // Looks at the fields themselves, since the get above would not show a key or a decoded
        // structure left behind.
        EXPECT_EQ(cert.get()->publicKey, nullptr);
        EXPECT_EQ(cert.get()->decoded, nullptr);
        // The same object then takes a good certificate.
        EXPECT_EQ(cert.set(issued.certDer), 0);
    }

    // Statuses of the entry points.
    Cert cert(ctx());
    void *out = nullptr;
    // The two DER parameters go one way each: ZkCertParamX509Der can only be set and
    // ZkCertParamX509DerData can only be read. A set with null info is a different error from a
    // set that is not offered.
    EXPECT_EQ(ZkGetCertParam(cert, ZkCertParamX509Der, &out), ZK_ERROR_INVALID_GET);
    EXPECT_EQ(ZkSetCertParam(cert, ZkCertParamX509Der, nullptr), ZK_ERROR_INVALID_ASSOCIATED_INFO);
    EXPECT_EQ(ZkSetCertParam(cert, ZkCertParamX509DerData, nullptr), ZK_ERROR_INVALID_SET);
    // On an empty object these four parameters all give the same status.
    EXPECT_EQ(ZkGetCertParam(cert, ZkCertParamBasicUsage, &out), ZK_ERROR_GET_INFO_UNAVAILABLE);
    EXPECT_EQ(ZkGetCertParam(cert, ZkCertParamSubjectEncodedID, &out), ZK_ERROR_GET_INFO_UNAVAILABLE);
    EXPECT_EQ(ZkGetCertParam(cert, ZkCertParamDistrictName, &out), ZK_ERROR_GET_INFO_UNAVAILABLE);
    EXPECT_EQ(ZkGetCertParam(cert, ZkCertParamSubjectCommonName, &out), ZK_ERROR_GET_INFO_UNAVAILABLE);
    // The library context is a valid object of another type, so the refusal comes from a check of
    // the type and not from a null pointer.
    EXPECT_EQ(ZkGetCertParam(reinterpret_cast<ZkCertObject *>(ctx()), ZkCertParamBasicUsage, &out),
              ZK_ERROR_INVALID_CERT_OBJ);
    EXPECT_EQ(ZkGetCertParam(cert, ZkCertParamBasicUsage, nullptr), ZK_ERROR_NULL_ARG);
    // Destroying an object of the wrong type is an error, but a null object and a null address
    // both count as success, so cleanup code needs no test of its own.
    ZkCertObject *other = reinterpret_cast<ZkCertObject *>(ctx());
    EXPECT_EQ(ZkDestroyCertObject(&other), ZK_ERROR_INVALID_CERT_OBJ);
    ZkCertObject *none = nullptr;
    EXPECT_EQ(ZkDestroyCertObject(&none), 0);
    EXPECT_EQ(ZkDestroyCertObject(nullptr), 0);

    // Without an implementation there is no multiple-precision context.
    Cert bare(ctx(), nullptr);
    // The object is created without complaint; the lack shows only when a certificate is set.
    ASSERT_EQ(bare.status(), 0);
    EXPECT_EQ(bare.set(issued.certDer), ZK_ERROR_INVALID_CERT_OBJ);
    // The implementations' own checks.
    ZkCertObject *made = nullptr;
    // The basic implementation refuses associated info that is not null, and ZkCertImplMpCtx
    // refuses an object of the wrong type. Neither leaves an object behind.
    EXPECT_EQ(ZkCreateCertObject(ctx(), ZkCertImplBasic, ctx(), &made), ZK_ERROR_INVALID_ASSOCIATED_INFO);
    EXPECT_EQ(made, nullptr);
    EXPECT_EQ(ZkCreateCertObject(ctx(), ZkCertImplMpCtx, ctx(), &made), ZK_ERROR_INVALID_ASSOCIATED_INFO);
    EXPECT_EQ(made, nullptr);
    ASSERT_EQ(ZkCreateCertObject(ctx(), ZkCertImplMpCtx, context.mp(), &made), 0);
    // The target still holds an object, so a second create is refused instead of overwriting the
    // only pointer to it. This is reported even though the info is null as well.
    EXPECT_EQ(ZkCreateCertObject(ctx(), ZkCertImplMpCtx, nullptr, &made), ZK_ERROR_NON_NULL_ARG);
    // The implementation is called directly with a selector meant for parameters, which it has to
    // reject.
    EXPECT_EQ(ZkCertImplBasic(&made, nullptr, ZK_SEL_CERT_PARAM_GET), ZK_ERROR_INVALID_TYPE);
    EXPECT_EQ(ZkDestroyCertObject(&made), 0);
    EXPECT_EQ(ZkCreateCertObject(nullptr, ZkCertImplBasic, nullptr, &made), ZK_ERROR_NULL_ARG);
}

// ---------------------------------------------------------------------------
// Certificates by reference and the common name.

TEST_F(CertTest, FindByIssuerAndSerialOrBySubject) {
    // Builds a CA, two users under it and a third who signed her own certificate. Alice and carol
    // share a serial number, so the serial alone cannot settle a search and the issuer has to
    // count.
    Issued ca;
    ASSERT_TRUE(makeKey(dir, KeyKind::P256, "ca"));
    ASSERT_TRUE(makeCert(dir, "ca", "/CN=Acme CA", "basicConstraints=CA:TRUE\nkeyUsage=keyCertSign\n", ca));
    Issued users[3];
    // 0x80 is chosen by its encoding: the top bit is set, so the INTEGER content is the two octets
    // 00 80.
    const char *serials[3] = {"0x1234", "0x80", "0x1234"};
    const char *subjects[3] = {"/CN=alice@example.com", "/CN=bob@example.com", "/CN=carol@example.com"};
    for (int i = 0; i < 3; ++i) {
        const std::string name = "user" + std::to_string(i);
        ASSERT_TRUE(makeKey(dir, KeyKind::P256, name));
        // A null issuer makes the certificate self-signed, which is carol's case.
        ASSERT_TRUE(makeCert(dir, name, subjects[i], "keyUsage=digitalSignature\n", users[i], i == 2 ? nullptr : &ca,
                             serials[i]));
    }
    Cert certs[4] = {Cert(ctx()), Cert(ctx()), Cert(ctx()), Cert(ctx())};
    ASSERT_EQ(certs[0].set(ca.certDer), 0);
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(certs[i + 1].set(users[i].certDer), 0);
    // Position 0 is the CA and position i + 1 is user i: alice 1, bob 2, carol 3. The start
    // indexes below refer to these positions.
    ZkCertObject *pointers[4] = {certs[0], certs[1], certs[2], certs[3]};
    const ZkCertList list{4, pointers};
    // The searches compare encoded names, so the CA's subject as it stands in its certificate
    // serves as the issuer of alice and bob.
    const auto *caTbs = certs[0].get()->decoded->innerCert;
    const auto *bobTbs = certs[2].get()->decoded->innerCert;
    const auto *carolTbs = certs[3].get()->decoded->innerCert;

    ZkCertObject *found = nullptr;
    // Issuer and serial 0x80 (content 00 80): bob.
    const std::uint8_t serial80[] = {0x00, 0x80};
    // If it were used, a start of 3 would pass over both alice at 1 and bob at 2, and the two
    // searches that follow would fail.
    const ZkU32 start = 3; // not used in this mode
    EXPECT_EQ(CorxFindCertByReference(ctx(), kFindByIssuerSerial, caTbs->subject->data, caTbs->subject->length,
                                      serial80, 2, &start, &list, &found),
              0);
    // The answer is the list's own object and not a copy.
    EXPECT_EQ(found, certs[2].get());
    // Serial 0x1234 under the CA is alice; carol's self-signed one has another issuer.
    const std::uint8_t serial1234[] = {0x12, 0x34};
    EXPECT_EQ(CorxFindCertByReference(ctx(), kFindByIssuerSerial, caTbs->subject->data, caTbs->subject->length,
                                      serial1234, 2, &start, &list, &found),
              0);
    EXPECT_EQ(found, certs[1].get());
    // The start index may also be null. The issuer is carol's own name this time, so the same
    // serial now leads to her.
    EXPECT_EQ(CorxFindCertByReference(ctx(), kFindByIssuerSerial, carolTbs->issuer->data, carolTbs->issuer->length,
                                      serial1234, 2, nullptr, &list, &found),
              0);
    EXPECT_EQ(found, certs[3].get());
    // The serial without its sign octet is another number.
    EXPECT_EQ(CorxFindCertByReference(ctx(), kFindByIssuerSerial, caTbs->subject->data, caTbs->subject->length,
                                      serial80 + 1, 1, nullptr, &list, &found),
              ZK_ERROR_ENTRY_NOT_FOUND);
    // found still held carol from the search before; a miss resets it, so a caller cannot pick up
    // an old result.
    EXPECT_EQ(found, nullptr);
    // By subject from a start index.
    ZkU32 from = 0;
    // Mode 1 matches the subject and takes no serial, hence the null pointer and the length 0.
    EXPECT_EQ(CorxFindCertByReference(ctx(), 1, bobTbs->subject->data, bobTbs->subject->length, nullptr, 0, &from,
                                      &list, &found),
              0);
    EXPECT_EQ(found, certs[2].get());
    // Bob is at 2, so a search from 3 misses him: it runs to the end of the list and does not wrap
    // around.
    from = 3;
    EXPECT_EQ(CorxFindCertByReference(ctx(), 1, bobTbs->subject->data, bobTbs->subject->length, nullptr, 0, &from,
                                      &list, &found),
              ZK_ERROR_ENTRY_NOT_FOUND);
    // An empty list and a null list both mean that nothing was found, not that an argument is
    // wrong.
    const ZkCertList empty{0, nullptr};
    EXPECT_EQ(CorxFindCertByReference(ctx(), 1, bobTbs->subject->data, bobTbs->subject->length, nullptr, 0, nullptr,
                                      &empty, &found),
              ZK_ERROR_ENTRY_NOT_FOUND);
    EXPECT_EQ(CorxFindCertByReference(ctx(), 1, bobTbs->subject->data, bobTbs->subject->length, nullptr, 0, nullptr,
                                      nullptr, &found),
              ZK_ERROR_ENTRY_NOT_FOUND);
}

// Walks an encoded name to its common name, which may stand first, last, or second within a
// multi-valued RDN. The result points into the input and is not a copy, so it lives only as long
// as the encoded name does.
TEST_F(CertTest, LocateCommonNameInSubjectsAndIssuers) {
    const struct {
        const char *subject;
        const char *commonName;
    } cases[] = {
        {"/CN=alice@example.com/O=Acme", "alice@example.com"},
        {"/O=Acme/OU=Keys+L=Here/CN=second place", "second place"},
        {"/C=DE/O=Acme+CN=in a multi-valued RDN/OU=x", "in a multi-valued RDN"},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.subject);
        const Issued issued = issue(KeyKind::P256, "c" + std::to_string(n++), "keyUsage=digitalSignature\n",
                                    c.subject);
        Cert cert(ctx());
        ASSERT_EQ(cert.set(issued.certDer), 0);
        const auto *tbs = cert.get()->decoded->innerCert;
        // The certificates are self-signed, so subject and issuer hold the same name and must give
        // the same answer.
        for (const Asn1Encoded *name : {tbs->subject, tbs->issuer}) {
            const std::uint8_t *content = nullptr;
            ZkU32 length = 0;
            ASSERT_EQ(CorxLocateCommonName(ctx(), name->data, name->length, &content, &length), 0);
            EXPECT_EQ(std::string(reinterpret_cast<const char *>(content), length), c.commonName);
            // Together with the next check this pins the result inside the input, at both ends.
            EXPECT_GE(content, name->data);
            EXPECT_LE(content + length, name->data + name->length);
            // Cut inside the name's value: the walk runs off the end.
            const ZkU32 cut = static_cast<ZkU32>(content - name->data) + length - 1;
            // In the first case the value starts at octet 13 and has 17 octets, so the cut is at
            // 29, one short of its end. A walk that trusted the stated length would read one octet
            // too many.
            EXPECT_EQ(CorxLocateCommonName(ctx(), name->data, cut, &content, &length), ZK_ERROR_INVALID_INPUT_LENGTH);
        }
    }
    // A name without a commonName, and the empty input.
    const std::uint8_t noCn[] = {0x30, 0x0D, 0x31, 0x0B, 0x30, 0x09, 0x06, 0x03, 0x55, 0x04, 0x0A, 0x0C, 0x02, 'h', 'i'};
    const std::uint8_t *content = nullptr;
    ZkU32 length = 9;
    // The only attribute is 55 04 0A, the organization name, where 55 04 03 is sought. Reaching
    // the end without a match gives the same status as a cut name.
    EXPECT_EQ(CorxLocateCommonName(ctx(), noCn, sizeof noCn, &content, &length), ZK_ERROR_INVALID_INPUT_LENGTH);
    // Empty input is a success with a null pointer and length 0, so a caller cannot go by the
    // status alone and has to look at the pointer.
    EXPECT_EQ(CorxLocateCommonName(ctx(), noCn, 0, &content, &length), 0);
    EXPECT_EQ(content, nullptr);
    EXPECT_EQ(length, 0u);
    // A SET whose stated length runs past its SEQUENCE is not entered beyond it.
    const std::uint8_t overrun[] = {0x30, 0x03, 0x31, 0x09, 0x30, 0x06, 0x03, 0x55, 0x04, 0x03, 0x0C, 0x01, 'x'};
    // The SEQUENCE states 3 octets and the SET inside it 9. The input does hold 2 + 2 + 9 = 13
    // octets, so a check against the input size alone would let the SET through.
    EXPECT_EQ(CorxLocateCommonName(ctx(), overrun, sizeof overrun, &content, &length), ZK_ERROR_INVALID_INPUT_LENGTH);
}

// ---------------------------------------------------------------------------
// Validity.

TEST_F(CertTest, ValidityOfOpensslCertificatesReads) {
    // Reads the validity of a real certificate and compares it with what openssl prints for the
    // same file.
    const Issued issued = issue(KeyKind::P256, "v", "keyUsage=digitalSignature\n");
    Cert cert(ctx());
    ASSERT_EQ(cert.set(issued.certDer), 0);
    const Asn1Encoded *validity = cert.get()->decoded->innerCert->validity;
    ZkTime notBefore{}, notAfter{};
    ASSERT_EQ(CorxReadX509Validity(ctx(), validity->data, validity->length, &notBefore, &notAfter), 0);
    // openssl states the same times.
    int status = 0;
    // The ISO date option gives a fixed numeric form, which can be rebuilt from the fields with
    // snprintf.
    const std::string dates = qbr::test::runCommand(
        "openssl x509 -in '" + dir.file("v.pem") + "' -noout -startdate -enddate -dateopt iso_8601", status);
    ASSERT_EQ(status, 0);
    char text[64];
    // The longer of the two lines is 10 octets of label and 20 of time, so the buffer of 64 has
    // ample room.
    std::snprintf(text, sizeof text, "notBefore=%04d-%02d-%02d %02d:%02d:%02dZ", notBefore.year, notBefore.month,
                  notBefore.day, notBefore.hour, notBefore.minute, notBefore.second);
    // Searched as a part of the text, since the output holds both dates.
    EXPECT_NE(dates.find(text), std::string::npos) << dates;
    std::snprintf(text, sizeof text, "notAfter=%04d-%02d-%02d %02d:%02d:%02dZ", notAfter.year, notAfter.month,
                  notAfter.day, notAfter.hour, notAfter.minute, notAfter.second);
    EXPECT_NE(dates.find(text), std::string::npos) << dates;
}

// Builds each validity, compares it with known DER and reads it back. Form 1 writes a UTCTime up
// to 2049 and a GeneralizedTime from 2050, and form 2 a GeneralizedTime for 1999 too. With their
// headers these take 15 and 17 octets, so the first row states 15 + 17 = 32, or 0x20.
TEST_F(CertTest, ValidityBuiltAndReadBack) {
    const ZkTime t2049{2049, 12, 31, 23, 59, 58};
    const ZkTime t2050{2050, 1, 1, 0, 0, 1};
    const ZkTime t1999{1999, 2, 28, 12, 0, 0};
    const struct {
        ZkU32 form;
        ZkTime before, after;
        const char *hex;
    } cases[] = {
        {1, t2049, t2050, "3020170d3439313233313233353935385a180f32303530303130313030303030315a"},
        {1, t1999, t2049, "301e170d3939303232383132303030305a170d3439313233313233353935385a"},
        {2, t1999, t2050, "3022180f31393939303232383132303030305a180f32303530303130313030303030315a"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.hex);
        ZkU32 length = 0;
        // A null buffer of size 0 asks for the length; the status is the same as for a buffer that
        // is too small.
        EXPECT_EQ(CorxBuildX509Validity(ctx(), c.form, &c.before, &c.after, nullptr, 0, &length),
                  ZK_ERROR_BUFFER_TOO_SMALL);
        // Filled with a marker, so that even a partial write by the next, too short call would be
        // seen.
        Bytes out(length, 0xEE);
        EXPECT_EQ(CorxBuildX509Validity(ctx(), c.form, &c.before, &c.after, out.data(), length - 1, &length),
                  ZK_ERROR_BUFFER_TOO_SMALL);
        EXPECT_EQ(out, Bytes(length, 0xEE)); // nothing written
        ASSERT_EQ(CorxBuildX509Validity(ctx(), c.form, &c.before, &c.after, out.data(), length, &length), 0);
        EXPECT_EQ(toHex(out), c.hex);
        // openssl reads the same structure.
        auto parsed = qbr::test::opensslFilter("asn1parse -inform DER", out);
        ASSERT_TRUE(parsed.has_value());
        ZkTime before{}, after{};
        ASSERT_EQ(CorxReadX509Validity(ctx(), out.data(), length, &before, &after), 0);
        // Compares the whole structures octet by octet. The results start zeroed, so octets the
        // reader does not write have a known value.
        EXPECT_EQ(std::memcmp(&before, &c.before, sizeof before), 0);
        EXPECT_EQ(std::memcmp(&after, &c.after, sizeof after), 0);
    }
    // 30 February is wrong even in a leap year, so the day has to be checked against its month and
    // not just against 31.
    const ZkTime bad{2024, 2, 30, 0, 0, 0};
    ZkU32 length = 0;
    // The bad time is reported although the buffer is null, so asking for the length already
    // checks the times.
    EXPECT_EQ(CorxBuildX509Validity(ctx(), 1, &bad, &t2049, nullptr, 0, &length), ZK_ERROR_INVALID_TIME);
    EXPECT_EQ(CorxBuildX509Validity(ctx(), 1, nullptr, &t2049, nullptr, 0, &length), ZK_ERROR_NULL_ARG);
}

// Separates two kinds of refusal: a structure that does not fit its lengths or tags is invalid
// input, while a time element that fits but has the wrong number of characters is an invalid
// encoding.
TEST_F(CertTest, ValidityReaderRefusals) {
    // Two UTCTime elements of 2 + 13 octets each, so the SEQUENCE around them states 30, or 0x1e.
    const std::string times = "170d3939303232383132303030305a170d3439313233313233353935385a"; // 30 octets
    // Extra data is judged by where it stands. A NULL inside the SEQUENCE, counted in its length
    // of 0x20, is passed over, but a single octet after the SEQUENCE is refused. In "second time
    // past the SEQUENCE" the length 0x11 covers 15 octets and the next header, whose 13 octets are
    // absent. The short UTCTime has 11 characters because it lacks the seconds.
    const struct {
        const char *name;
        std::string hex;
        int expect;
    } cases[] = {
        {"good", "301e" + times, 0},
        {"element after notAfter", "3020" + times + "0500", 0},
        {"byte after the SEQUENCE", "301e" + times + "00", ZK_ERROR_INVALID_INPUT},
        {"outer one longer than input", "301f" + times, ZK_ERROR_INVALID_INPUT},
        {"three length octets", "82001e" + times, ZK_ERROR_INVALID_INPUT},
        {"not a SEQUENCE", "311e" + times, ZK_ERROR_INVALID_INPUT},
        {"other time tag", "301e130d" + times.substr(4), ZK_ERROR_INVALID_INPUT},
        {"second time past the SEQUENCE", "3011170d3939303232383132303030305a170d", ZK_ERROR_INVALID_INPUT},
        {"only one time", "300f170d3939303232383132303030305a", ZK_ERROR_INVALID_INPUT},
        {"short UTCTime", "301c170b393930323238313230305a170d3439313233313233353935385a", ZK_ERROR_INVALID_ENCODING},
        {"GeneralizedTime of 13", "301e180d3939303232383132303030305a170d3439313233313233353935385a",
         ZK_ERROR_INVALID_ENCODING},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Bytes der;
        // Takes two digits for each octet; the bound i + 1 keeps the pair inside the string.
        for (std::size_t i = 0; i + 1 < c.hex.size(); i += 2)
            der.push_back(static_cast<unsigned char>(std::stoul(c.hex.substr(i, 2), nullptr, 16)));
        ZkTime before{}, after{};
        EXPECT_EQ(CorxReadX509Validity(ctx(), der.data(), static_cast<ZkU32>(der.size()), &before, &after), c.expect);
    }
}

// ---------------------------------------------------------------------------
// DSA signature repair.

TEST_F(CertTest, DsaSignatureRepair) {
    // Makes a SEQUENCE that states one length while a chosen number of octets is present, header
    // included. The filler is 0x11 so that zeros added by the repair can be told from given
    // octets. At least two octets must be delivered, as the header is written into them.
    auto sequence = [](std::uint8_t length, std::size_t delivered) {
        Bytes s(delivered, 0x11);
        s[0] = 0x30;
        s[1] = length;
        return s;
    };
    // The repaired size is the stated length plus 2 for the header. Stating 46 with 46 octets
    // present gives 48, so two zeros are added; stating 24 with 20 present gives 26, so six are.
    // Stated lengths from 24 to 70 are accepted, 23 and 71 are not, and more octets than stated
    // are refused rather than cut.
    const struct {
        const char *name;
        Bytes given;
        int expect;
        std::size_t length;
    } cases[] = {
        {"two zeros dropped", sequence(46, 46), 0, 48},
        {"whole", sequence(46, 48), 0, 48},
        {"smallest", sequence(24, 20), 0, 26},
        {"largest", sequence(70, 72), 0, 72},
        {"one octet too many", sequence(46, 49), ZK_ERROR_INVALID_INPUT, 0},
        {"length 23", sequence(23, 25), ZK_ERROR_INVALID_INPUT, 0},
        {"length 71", sequence(71, 73), ZK_ERROR_INVALID_INPUT, 0},
        {"not a SEQUENCE", Bytes{0x31, 0x2E, 0x02}, ZK_ERROR_INVALID_INPUT, 0},
        {"one octet", Bytes{0x30}, ZK_ERROR_INVALID_INPUT, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::uint8_t *fixed = nullptr;
        ZkU32 length = 0;
        ASSERT_EQ(CorxFixDSASignatureBitStringAlloc(ctx(), c.given.data(), static_cast<ZkU32>(c.given.size()), &fixed,
                                                    &length),
                  c.expect);
        if (c.expect != 0) {
            // A refusal allocates nothing for the caller, so there is nothing to free before going
            // on.
            EXPECT_EQ(fixed, nullptr);
            continue;
        }
        ASSERT_EQ(length, c.length);
        // The given octets stay as they are at the front; only the rest is filled, which the loop
        // below checks.
        EXPECT_EQ(std::memcmp(fixed, c.given.data(), c.given.size()), 0);
        for (std::size_t i = c.given.size(); i < length; ++i)
            EXPECT_EQ(fixed[i], 0);
        // The result was allocated through the library context and goes back through it, also when
        // nothing had to be added. ZkFree wants the address of a void pointer, hence the extra
        // variable.
        void *block = fixed;
        ZkFree(ctx(), &block);
    }
}

// ---------------------------------------------------------------------------
// Private keys and their certificates.

TEST_F(CertTest, PartnerCertificatesAndKeyChecks) {
    // Five separate keys, each with its own certificate: two users for DSA, two for ECDSA, and a
    // DSA certificate without KeyUsage.
    const Issued dsa = issue(KeyKind::Dsa1024, "dsa", "keyUsage=digitalSignature\n");
    const Issued dsaOther = issue(KeyKind::Dsa1024, "dsa2", "keyUsage=nonRepudiation\n");
    const Issued dsaNoUsage = issue(KeyKind::Dsa1024, "dsa3", "subjectKeyIdentifier=hash\n");
    const Issued ec = issue(KeyKind::P256, "ec", "keyUsage=digitalSignature\n");
    const Issued ecOther = issue(KeyKind::P256, "ec2", "keyUsage=digitalSignature\n");
    Key dsaKey(ctx()), ecKey(ctx());
    // The DSA key is loaded from the PKCS #8 octets, the EC key by the name under which makeKey
    // stored it.
    ASSERT_EQ(dsaKey.load(dsa.keyPkcs8), 0);
    ASSERT_EQ(ecKey.loadEcPrivate(dir, "ec", KeyKind::P256), 0);
    Cert dsaCert(ctx()), dsaOtherCert(ctx()), dsaNoUsageCert(ctx()), ecCert(ctx()), ecOtherCert(ctx());
    ASSERT_EQ(dsaCert.set(dsa.certDer), 0);
    ASSERT_EQ(dsaOtherCert.set(dsaOther.certDer), 0);
    ASSERT_EQ(dsaNoUsageCert.set(dsaNoUsage.certDer), 0);
    ASSERT_EQ(ecCert.set(ec.certDer), 0);
    ASSERT_EQ(ecOtherCert.set(ecOther.certDer), 0);

    // A mismatch is an answer and not an error: the status is 0 in every row and match holds 0 for
    // the right pair or -1 for the wrong one.
    const struct {
        const char *name;
        ZkKeyObject *key;
        ZkCertObject *cert;
        int match;
    } checks[] = {
        {"DSA own", dsaKey, dsaCert, 0},
        {"DSA other user", dsaKey, dsaOtherCert, -1},
        {"ECDSA own", ecKey, ecCert, 0},
        {"ECDSA other user", ecKey, ecOtherCert, -1},
    };
    for (const auto &c : checks) {
        SCOPED_TRACE(c.name);
        // Neither of the two answers, so a call that leaves it alone is noticed.
        int match = 7;
        ASSERT_EQ(CorxCheckKeyAndCert(c.key, c.cert, nullptr, &match), 0);
        EXPECT_EQ(match, c.match);
    }

    // The rows share their key objects and run in order, refusals first, so the keys have no
    // partner until the last three. The certificate without KeyUsage also belongs to another key,
    // yet the missing usage is what gets reported. A key object with only the public part takes no
    // partner at all.
    const struct {
        const char *name;
        ZkKeyObject *key;
        void *cert;
        int expect;
    } sets[] = {
        {"ECDSA certificate for a DSA key", dsaKey, ecCert.get(), ZK_ERROR_INVALID_ASSOCIATED_INFO},
        {"not a certificate", dsaKey, ctx(), ZK_ERROR_INVALID_ASSOCIATED_INFO},
        {"no KeyUsage", dsaKey, dsaNoUsageCert.get(), ZK_ERROR_GET_INFO_UNAVAILABLE},
        {"other user's DSA certificate", dsaKey, dsaOtherCert.get(), ZK_ERROR_UNMATCHED_KEY_PAIR},
        {"other user's ECDSA certificate", ecKey, ecOtherCert.get(), ZK_ERROR_UNMATCHED_KEY_PAIR},
        {"public key only", dsaCert.get()->publicKey, dsaCert.get(), ZK_ERROR_INVALID_SET},
        {"DSA own", dsaKey, dsaCert.get(), 0},
        {"DSA own again", dsaKey, dsaCert.get(), 0},
        {"ECDSA own", ecKey, ecCert.get(), 0},
    };
    for (const auto &c : sets) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ZkSetKeyParam(c.key, ZkKeyParamPartnerCert, c.cert), c.expect);
    }
    void *out = nullptr;
    ASSERT_EQ(ZkGetKeyParam(dsaKey, ZkKeyParamPartnerCert, &out), 0);
    auto *partner = static_cast<ZkCertObject *>(out);
    EXPECT_NE(partner, dsaCert.get()); // a clone
    EXPECT_EQ(Bytes(partner->der.data, partner->der.data + partner->der.len), dsa.certDer);
    ASSERT_EQ(ZkGetKeyParam(ecKey, ZkKeyParamPartnerCert, &out), 0);
    // A private key that never got a partner has none to give, although a certificate for it
    // exists.
    Key fresh(ctx());
    ASSERT_EQ(fresh.load(dsaOther.keyPkcs8), 0);
    EXPECT_EQ(ZkGetKeyParam(fresh, ZkKeyParamPartnerCert, &out), ZK_ERROR_GET_INFO_UNAVAILABLE);
    // Another certificate of the same key replaces the partner.
    const Issued again = [&] {
        Issued out2;
        // Makes no new key: the one stored as "dsa" gets a second certificate with another
        // subject.
        EXPECT_TRUE(makeCert(dir, "dsa", "/CN=renewed", "keyUsage=digitalSignature\n", out2));
        return out2;
    }();
    Cert againCert(ctx());
    ASSERT_EQ(againCert.set(again.certDer), 0);
    ASSERT_EQ(ZkSetKeyParam(dsaKey, ZkKeyParamPartnerCert, againCert.get()), 0);
    ASSERT_EQ(ZkGetKeyParam(dsaKey, ZkKeyParamPartnerCert, &out), 0);
    // The length is enough to tell the two apart. Subject and issuer are each 25 octets shorter
    // than in the first certificate, far more than a DSA signature varies.
    EXPECT_EQ(static_cast<ZkCertObject *>(out)->der.len, again.certDer.size());
    EXPECT_EQ(ZkKeyParamPartnerCert(dsaKey, nullptr, 999), ZK_ERROR_INVALID_TYPE);
}

// ---------------------------------------------------------------------------
// Allocation failures.

TEST(CertMemoryTest, EveryAllocationFailingLeavesNothingBehind) {
    // Does not use the fixture, since it needs a context on counting memory, and so checks for the
    // command itself.
    if (!opensslAvailable())
        GTEST_SKIP() << "no openssl command";
    TempDir dir;
    Issued issued;
    ASSERT_TRUE(makeKey(dir, KeyKind::P256, "m"));
    ASSERT_TRUE(makeCert(dir, "m", "/CN=alice@example.com",
                         "keyUsage=digitalSignature\n1.3.6.1.4.1.3131.3.1=ASN1:UTF8String:" +
                             base64(identityGolden("email_v1")) + "\n",
                         issued));
    auto &memory = qbr::test::countingMemory();
    // The counters are shared by the whole program, so they are cleared before anything is
    // allocated here.
    memory.reset();
    {
        // No error context: recorded errors would hold memory of their own.
        qbr::test::TestContext context(false, qbr::test::countingMemoryImpl);
        ZkMpIntCtx *mp = nullptr;
        ASSERT_EQ(ZkCreateMpIntCtx(context.ctx(), ZkMpIntImplOpenSSL, nullptr, &mp), 0);
        // The certificate is created with null info below, so the multiple-precision context has
        // to be reachable through the library context.
        ASSERT_EQ(ZkSetLibCtxParam(context.ctx(), ZkLibCtxParamMpCtx, mp), 0);
        const ZkDerCoderArray coders = CorxKeyDerCoders();
        // One full life of a certificate: create, set, two gets and a clone. Each step runs only
        // if the one before succeeded, but the release at the end is reached from any of them, and
        // the first failing status is returned.
        auto attempt = [&]() {
            ZkCertObject *cert = nullptr;
            int status = ZkCreateCertObject(context.ctx(), ZkCertImplBasic, nullptr, &cert);
            if (status != 0)
                return status;
            ZkCertDerInfo info{coders.coders, coders.count, issued.certDer.data(),
                               static_cast<ZkU32>(issued.certDer.size())};
            void *out = nullptr;
            ZkObject *clone = nullptr;
            if (status == 0)
                status = ZkSetCertParam(cert, ZkCertParamX509Der, &info);
            if (status == 0)
                status = ZkGetCertParam(cert, ZkCertParamDistrictName, &out);
            if (status == 0)
                status = ZkGetCertParam(cert, ZkCertParamBasicUsage, &out);
            if (status == 0)
                status = ZkCloneObject(cert, &clone);
            // Also runs when the clone was never made, with a null pointer.
            ZkReleaseObjectReference(&clone);
            ZkDestroyCertObject(&cert);
            return status;
        };
        // A first run without failures shows that the sequence works and lets anything the context
        // keeps be allocated before the baseline is taken.
        ASSERT_EQ(attempt(), 0);
        const long baseline = memory.live.load();
        int failures = 0;
        for (long k = 1; k < 400; ++k) {
            // Fails the k-th allocation counted from here. With 100 calls made so far and k = 3
            // the call numbered 103 fails, so each round reaches one step further.
            memory.failAt = memory.mallocCalls.load() + k;
            const int status = attempt();
            // Turned off before the checks, so that nothing after the attempt is made to fail.
            memory.failAt = -1;
            // Holds for the failed rounds and for the successful last one alike: whatever an
            // attempt allocated is gone again.
            EXPECT_EQ(memory.live.load(), baseline) << "allocation " << k;
            // Success means that k has passed the last allocation of an attempt, so every one of
            // them has failed once.
            if (status == 0)
                break;
            ++failures;
            // A failed allocation has to come through as such and not be turned into, say, a parse
            // error by a caller further up.
            EXPECT_EQ(status, ZK_ERROR_MEMORY) << "allocation " << k;
        }
        // Guards against a test that proves nothing: if the failures never took effect, the loop
        // would end in its first round.
        EXPECT_GT(failures, 5);
        // Detached before it is destroyed, so the library context does not keep a pointer to freed
        // memory. Both steps come before the context itself goes at the end of the block.
        ZkSetLibCtxParam(context.ctx(), ZkLibCtxParamMpCtx, nullptr);
        ZkDestroyMpIntCtx(&mp);
    }
    // Checked outside the block, when the context is gone too, so here the count must be zero and
    // not just back at the baseline.
    EXPECT_EQ(memory.live.load(), 0);
}

} // namespace
