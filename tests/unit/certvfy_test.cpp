// Tests of certificate verification over chains made by `openssl ca`: one
// table of chain shapes run over P-256/SHA-256, P-224/SHA-224,
// P-192/SHA-1 and DSA-1024/SHA-1 authorities, each row's answer compared
// with `openssl verify -attime -purpose smimesign` and its reason checked
// to name the right certificate; CAs that sign each other, chains too
// deep, a pool member whose key cannot check the signature; the
// context's parameters and ZkVerifyCert's statuses.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "certvfy_support.h"
#include "support/bytes.h"
#include "support/fixture_sample.h"

namespace {

using namespace qbr::test::certvfy;
using qbr::test::opensslAvailable;
using qbr::test::p7::P7Context;

// Builds certificate chains at run time, hands them to ZkVerifyCert and checks the verdict, the
// recorded failures and, for many chains, the answer of `openssl verify`. The table test turns
// each row into a chain from the root down with at most one certificate altered, then loads the
// DER into library objects while openssl reads the matching files. Fixtures read the clock once
// per test and use that time for issuing and verifying alike. The later tests cover chain length,
// call statuses, context parameters and the progress callback on small or directly signed chains.
enum class Change {
    None,
    Expired,
    NotYet,
    LeafWrongUsage,
    NoCertSign,
    WrongIssuer,
    FlipTbs,
    FlipSignature,
    CaFalse,
    NoBasicConstraints,
    PathLenZero,
    UnknownCritical,
};

struct Row {
    const char *name;
    int depth;        // certificate authorities above the leaf, the root last
    // -1 matches no level, so the chain is left unaltered.
    int level;        // the certificate changed: 0 the leaf, depth the root
    Change change;
    int verified;
    // With 0 the test also demands that the failure list be empty.
    ZkU32 reason;     // expected entry (0: none)
    // Read only when reason is non-zero.
    int reasonLevel;  // the certificate it names
};

constexpr ZkU32 kValidity = ZK_VFY_FAIL_REASON_CERT_VALIDITY;
constexpr ZkU32 kUsage = ZK_VFY_FAIL_REASON_CERT_KEY_USAGE;
constexpr ZkU32 kChain = ZK_VFY_FAIL_REASON_CERT_CHAIN;

// A row's position matters: its index picks the key kind that runs it under a stride, and its
// parity decides how the lists are passed, so an inserted row shifts both for those after it. The
// pathlen rows show the counting: 0 at level 1 has just the leaf below and is accepted, while 0 at
// level 2 has intermediate 1 below and is refused, with the constrained authority named rather
// than the one beneath it.
const Row kRows[] = {
    {"depth 1", 1, -1, Change::None, 1, 0, 0},
    {"depth 2", 2, -1, Change::None, 1, 0, 0},
    {"depth 3", 3, -1, Change::None, 1, 0, 0},
    {"leaf expired", 3, 0, Change::Expired, 0, kValidity, 0},
    {"intermediate 1 expired", 3, 1, Change::Expired, 0, kValidity, 1},
    {"intermediate 2 expired", 3, 2, Change::Expired, 0, kValidity, 2},
    {"root expired", 3, 3, Change::Expired, 0, kValidity, 3},
    {"leaf not yet valid", 3, 0, Change::NotYet, 0, kValidity, 0},
    {"intermediate 1 not yet valid", 3, 1, Change::NotYet, 0, kValidity, 1},
    {"intermediate 2 not yet valid", 3, 2, Change::NotYet, 0, kValidity, 2},
    {"root not yet valid", 3, 3, Change::NotYet, 0, kValidity, 3},
    {"leaf without the required usage", 2, 0, Change::LeafWrongUsage, 0, kUsage, 0},
    {"intermediate without keyCertSign", 2, 1, Change::NoCertSign, 0, kUsage, 1},
    {"root without keyCertSign", 2, 2, Change::NoCertSign, 0, kUsage, 2},
    {"wrong issuer: same name, other key", 2, 0, Change::WrongIssuer, 0, kChain, 0},
    {"leaf TBS bit flipped", 2, 0, Change::FlipTbs, 0, kChain, 0},
    {"intermediate TBS bit flipped", 2, 1, Change::FlipTbs, 0, kChain, 1},
    {"leaf signature bit flipped", 2, 0, Change::FlipSignature, 0, kChain, 0},
    {"intermediate signature bit flipped", 2, 1, Change::FlipSignature, 0, kChain, 1},
    {"intermediate CA:FALSE", 2, 1, Change::CaFalse, 0, kChain, 1},
    {"intermediate without basicConstraints", 2, 1, Change::NoBasicConstraints, 0, kChain, 1},
    {"root CA:FALSE", 2, 2, Change::CaFalse, 0, kChain, 2},
    {"pathlen 0 right above the leaf", 3, 1, Change::PathLenZero, 1, 0, 0},
    {"pathlen 0 above an intermediate", 3, 2, Change::PathLenZero, 0, kChain, 2},
    {"root pathlen 0 above two intermediates", 3, 3, Change::PathLenZero, 0, kChain, 3},
    {"leaf unknown critical extension", 3, 0, Change::UnknownCritical, 0, kChain, 0},
    {"intermediate 1 unknown critical extension", 3, 1, Change::UnknownCritical, 0, kChain, 1},
    {"intermediate 2 unknown critical extension", 3, 2, Change::UnknownCritical, 0, kChain, 2},
    {"root unknown critical extension", 3, 3, Change::UnknownCritical, 0, kChain, 3},
};

// For depth 3 the levels read leaf, int1, int2, root.
std::string name(int level, int depth) {
    return level == 0 ? "leaf" : level == depth ? "root" : "int" + std::to_string(level);
}

// The subject name at a level, and so also the issuer name one level down. The WrongIssuer change
// calls it for level + 1 to give the impostor the genuine issuer's name.
std::string commonName(int level, int depth) {
    return level == 0 ? "leaf@example.com" : level == depth ? "Test Root" : "Test Intermediate " + std::to_string(level);
}

std::string extensionsFor(const Row &row, int level) {
    std::string ext = level == 0 ? kLeafExtensions : kCaExtensions;
    // Only the row's own level is altered. Changes that concern dates, signer or signature reach
    // the default below and keep the ordinary extensions.
    if (row.level != level)
        return ext;
    switch (row.change) {
    // KeyUsage is present but lacks digitalSignature, the usage the tests ask for, so the usage
    // check has something to refuse.
    case Change::LeafWrongUsage: return "keyUsage=critical,keyEncipherment\n";
    // CA:TRUE stays, so the missing keyCertSign is the only defect and the reason must be key
    // usage, not the chain.
    case Change::NoCertSign: return "basicConstraints=critical,CA:TRUE\nkeyUsage=critical,digitalSignature\n";
    // keyCertSign stays here for the opposite purpose: the refusal has to come from
    // basicConstraints.
    case Change::CaFalse: return "basicConstraints=critical,CA:FALSE\nkeyUsage=critical,keyCertSign\n";
    case Change::NoBasicConstraints: return "keyUsage=critical,keyCertSign\n";
    case Change::PathLenZero: return "basicConstraints=critical,CA:TRUE,pathlen:0\nkeyUsage=critical,keyCertSign\n";
    // Added to the ordinary extensions, so nothing else is wrong with the certificate; ASN1:NULL
    // gives the unknown extension a well-formed value.
    case Change::UnknownCritical: return ext + "1.2.3.4=critical,ASN1:NULL\n";
    default: return ext;
    }
}

Window windowFor(const Row &row, int level) {
    // Both windows miss now by a full day, one closing a day before it and the other opening a day
    // after it.
    if (row.level == level && row.change == Change::Expired)
        return Window{-60, -1};
    if (row.level == level && row.change == Change::NotYet)
        return Window{1, 3650};
    return Window{};
}

// The offset of the last content octet of the TBSCertificate's serial number.
std::size_t serialOctet(const Bytes &der) {
    std::size_t at = 0;
    auto skipHeader = [&](std::size_t p) {
        // A length octet below 0x80 is the length itself; otherwise its low seven bits count the
        // length octets that follow. 30 82 xx xx therefore has a header of 2 + 2 = 4 octets.
        const std::size_t n = der[p + 1] < 0x80 ? 0 : der[p + 1] & 0x7F;
        return p + 2 + n;
    };
    // Skipping a SEQUENCE header steps into its contents, so two skips reach the first field of
    // the TBSCertificate.
    at = skipHeader(0);       // Certificate
    at = skipHeader(at);      // TBSCertificate
    // The version field is optional in the encoding. A0 03 02 01 02 is passed by adding 2 + 3
    // octets.
    if (der[at] == 0xA0)
        at += 2 + der[at + 1];  // version
    // For a serial encoded as 02 02 10 05 this is at + 3, the octet 05. Changing a value octet
    // leaves all tags and lengths intact, so the certificate still parses and only its signature
    // stops matching.
    return at + 2 + der[at + 1] - 1;
}

struct Chain {
    std::vector<Bytes> der;          // by level
    std::vector<std::string> files;  // by level
};

// Runs every test once per key kind. Each run has its own directory, so fixed file names in
// different tests do not collide.
class CertVerifyTest : public ::testing::TestWithParam<KeyKind> {
protected:
    void SetUp() override {
        if (!opensslAvailable())
            GTEST_SKIP() << "no openssl command";
        ASSERT_FALSE(dir.path().empty());
        // The Issuer gets the same time the tests later put in ZkCertVerifyInfo, so windows and
        // verification agree on what now is.
        issuer = std::make_unique<Issuer>(dir, GetParam(), now);
    }

    ZkLibCtx *ctx() const { return context.ctx(); }

    // Returns the chain indexed by level, the leaf at 0 and the root at row.depth. The prefix
    // keeps the file of a flipped certificate distinct from those of other rows.
    Chain build(const Row &row, const std::string &prefix) {
        Chain chain;
        chain.der.resize(row.depth + 1);
        chain.files.resize(row.depth + 1);
        // Works from the root down because a signer's certificate file must exist before openssl
        // can sign with it.
        for (int level = row.depth; level >= 0; --level) {
            // Keys belong to levels and are shared by all rows. k2 is the root's key at depth 2
            // and an intermediate's at depth 3; the differing common names keep the cached
            // certificates apart.
            const std::string key = "k" + std::to_string(level);
            EXPECT_TRUE(issuer->key(key, GetParam()));
            std::string signerFile = level == row.depth ? "" : chain.files[level + 1];
            std::string signerKey = level == row.depth ? "" : "k" + std::to_string(level + 1);
            if (row.change == Change::WrongIssuer && row.level == level) {
                // A certificate of another key under the issuer's name signs.
                EXPECT_TRUE(issuer->key("kx", GetParam()));
                // The impostor carries the name of the level above but has key kx. Only the local
                // signer variables change, so chain.files still holds the genuine issuer, whose
                // name fits the leaf and whose key does not.
                signerFile = issuer->issueOnce("kx", commonName(level + 1, row.depth), "", "", kCaExtensions,
                                               Window{}).second;
                signerKey = "kx";
            }
            // Unaltered certificates come from the Issuer's cache, so rows of equal depth share
            // their upper levels down to the first altered one.
            auto made = issuer->issueOnce(key, commonName(level, row.depth), signerFile, signerKey,
                                          extensionsFor(row, level), windowFor(row, level));
            EXPECT_FALSE(made.first.empty()) << name(level, row.depth);
            chain.der[level] = made.first;
            chain.files[level] = made.second;
            // The change is made after issuing, on this chain's copy. An altered intermediate can
            // still sign the level below, because its name and public key are untouched.
            if (row.level == level && (row.change == Change::FlipTbs || row.change == Change::FlipSignature)) {
                Bytes &der = chain.der[level];
                // The signature is the last field of a certificate, so its final octet belongs to
                // the signature value; the other choice changes the signed part instead.
                der[row.change == Change::FlipTbs ? serialOctet(der) : der.size() - 1] ^= 0x01;
                // A separate file leaves the cached certificate as issued for the rows that use it
                // later.
                chain.files[level] = prefix + "flipped";
                issuer->writePem(chain.files[level], der);
            }
        }
        return chain;
    }

    // Declared before issuer, which holds a reference to it; members are destroyed in reverse
    // order, so the directory goes last.
    TempDir dir;
    P7Context context;
    std::time_t now = std::time(nullptr);
    std::unique_ptr<Issuer> issuer;
};

TEST_P(CertVerifyTest, ChainTable) {
    // Under sanitizers each key kind takes every fourth row, from a row of
    // its own, so every row still runs there once (the openssl commands
    // that make and check the chains cost the same in any build); the
    // normal build runs every row for every kind.
    const int stride = qbr::test::fixtureStride(4);
    // A stride of 1 gives offset 0 and skips nothing. With a stride of 4, a kind whose value is 1
    // runs rows 1, 5, 9 and so on.
    const int offset = static_cast<int>(GetParam()) % stride;
    int index = 0;
    for (const Row &row : kRows) {
        if (index % stride != offset) {
            // Skipped rows must be counted too, or the stride would never reach the next row that
            // is due.
            ++index;
            continue;
        }
        SCOPED_TRACE(std::string(kindName(GetParam())) + ": " + row.name);
        const Chain chain = build(row, "r" + std::to_string(index) + "_");
        // Filled in the order of chain.der, so certs[n] is the certificate at level n.
        std::vector<std::unique_ptr<Cert>> certs;
        for (const Bytes &der : chain.der) {
            certs.push_back(std::make_unique<Cert>(ctx()));
            ASSERT_EQ(0, certs.back()->set(der));
        }
        VerifyCtx vctx(ctx());
        ASSERT_EQ(0, vctx.status());
        ZkCertObject *root = certs[row.depth]->get();
        std::vector<ZkCertObject *> pool;
        // Only the levels strictly between leaf and root; at depth 1 the pool stays empty.
        for (int level = 1; level < row.depth; ++level)
            pool.push_back(certs[level]->get());
        // The lists point into the local root and pool variables, which must not change while the
        // lists are in use.
        ZkCertList anchors{1, &root};
        ZkCertList untrusted{static_cast<ZkU32>(pool.size()), pool.data()};
        // Half the rows give the lists to the context, half to the call.
        const bool own = index % 2 == 0;
        if (own) {
            ASSERT_EQ(0, ZkSetCertVerifyParam(vctx, ZkCertVerifyParamTrustedCerts, &anchors));
            if (!pool.empty()) {
                ASSERT_EQ(0, ZkSetCertVerifyParam(vctx, ZkCertVerifyParamUntrustedCerts, &untrusted));
            }
        }
        FailureList failures(ctx());
        ZkCertVerifyInfo info{zkTime(now), 0x8000};
        // Neither verdict is -1, so an untouched variable would fail the comparison below.
        int verified = -1;
        // A refused chain is still a successful call: the status is 0, and the refusal shows in
        // verified and in the failure list.
        ASSERT_EQ(0, ZkVerifyCert(certs[0]->get(), vctx, &info, nullptr, 0, own ? nullptr : &anchors,
                                  own || pool.empty() ? nullptr : &untrusted, nullptr, failures, &verified));
        EXPECT_EQ(row.verified, verified) << failures.describe();
        // Matching the DER as well as the reason catches a verifier that refuses the chain for the
        // right cause but blames the wrong certificate.
        if (row.reason != 0)
            EXPECT_TRUE(failures.has(row.reason, chain.der[row.reasonLevel])) << failures.describe();
        else
            EXPECT_EQ(0u, failures.count()) << failures.describe();

        // Drops the leaf and the root. For depth 1 both iterators meet and the list is empty.
        std::vector<std::string> poolFiles(chain.files.begin() + 1, chain.files.end() - 1);
        EXPECT_EQ(row.verified == 1, issuer->opensslVerifies({chain.files[row.depth]}, poolFiles, chain.files[0]))
            << "openssl verify disagrees";
        ++index;
    }
}

// A certificate that signs itself is never accepted on its own, even when
// it is trusted (openssl accepts it as its own anchor).
TEST_P(CertVerifyTest, SelfSignedTrustedLeafIsRefused) {
    ASSERT_TRUE(issuer->key("ks", GetParam()));
    // The empty signer makes the certificate sign itself with ks.
    const Bytes der = issuer->issue("self", "ks", "self@example.com", "", "", kLeafExtensions, Window{});
    Cert cert(ctx());
    ASSERT_EQ(0, cert.set(der));
    VerifyCtx vctx(ctx());
    ZkCertObject *anchor = cert.get();
    ZkCertList anchors{1, &anchor};
    ASSERT_EQ(0, ZkSetCertVerifyParam(vctx, ZkCertVerifyParamTrustedCerts, &anchors));
    FailureList failures(ctx());
    ZkCertVerifyInfo info{zkTime(now), 0x8000};
    int verified = -1;
    ASSERT_EQ(0, ZkVerifyCert(cert, vctx, &info, nullptr, 0, nullptr, nullptr, nullptr, failures, &verified));
    EXPECT_EQ(0, verified);
    // The entry names the certificate itself, although the same object is the trusted anchor.
    EXPECT_TRUE(failures.has(kChain, der)) << failures.describe();
    // Pins down the difference in behaviour, so a change on either side shows up here.
    EXPECT_TRUE(issuer->opensslVerifies({"self"}, {}, "self"));
}

// Two untrusted authorities signing each other: the search ends, nothing
// is accepted.
TEST_P(CertVerifyTest, AuthoritiesSigningEachOther) {
    for (const char *k : {"ka", "kb", "kl", "kr"})
        ASSERT_TRUE(issuer->key(k, GetParam()));
    // Breaks the circle: B needs a signed-by A before the final A exists. a0 has the name and key
    // of A but signs itself; it serves only to issue B and is not put in the pool.
    issuer->issue("a0", "ka", "Loop A", "", "", kCaExtensions, Window{});
    const Bytes b = issuer->issue("b", "kb", "Loop B", "a0", "ka", kCaExtensions, Window{});
    // Now A is issued again under B, so the issuers run leaf, A, B, A and so on without reaching
    // an anchor.
    const Bytes a = issuer->issue("a", "ka", "Loop A", "b", "kb", kCaExtensions, Window{});
    const Bytes leaf = issuer->issue("leaf", "kl", "leaf@example.com", "a", "ka", kLeafExtensions, Window{});
    const Bytes root = issuer->issue("root", "kr", "Unrelated Root", "", "", kCaExtensions, Window{});
    Cert ca(ctx()), cb(ctx()), cl(ctx()), cr(ctx());
    ASSERT_EQ(0, ca.set(a));
    ASSERT_EQ(0, cb.set(b));
    ASSERT_EQ(0, cl.set(leaf));
    ASSERT_EQ(0, cr.set(root));
    VerifyCtx vctx(ctx());
    // The trusted root signed none of the others, so a search that reaches it by name or signature
    // would be wrong.
    ZkCertObject *anchor = cr.get();
    ZkCertObject *poolCerts[] = {ca.get(), cb.get()};
    ZkCertList anchors{1, &anchor}, pool{2, poolCerts};
    FailureList failures(ctx());
    ZkCertVerifyInfo info{zkTime(now), 0x8000};
    int verified = -1;
    ASSERT_EQ(0, ZkVerifyCert(cl, vctx, &info, nullptr, 0, &anchors, &pool, nullptr, failures, &verified));
    EXPECT_EQ(0, verified);
    EXPECT_GT(failures.count(), 0u);
    // Dates and usages are all in order, so any other reason would mean a check reported something
    // that is not there.
    for (ZkU32 i = 0; i < failures.count(); ++i) {
        ZkVerifyFailureEntry *entry = nullptr;
        ASSERT_EQ(0, ZkGetVerifyFailureEntry(failures, i, &entry));
        EXPECT_EQ(kChain, entry->reason);
    }
    EXPECT_FALSE(issuer->opensslVerifies({"root"}, {"a", "b"}, "leaf"));
}

// A certificate in the pool carrying the issuer's name but another key
// kind is passed over.
TEST_P(CertVerifyTest, PoolMemberOfAnotherKeyKindIsPassedOver) {
    for (const char *k : {"k0", "k1", "k2"})
        ASSERT_TRUE(issuer->key(k, GetParam()));
    // P-256 is paired with DSA and every other kind with P-256, so the decoy's key kind differs
    // from the real issuer's in each run.
    const KeyKind other = GetParam() == KeyKind::P256 ? KeyKind::Dsa1024 : KeyKind::P256;
    ASSERT_TRUE(issuer->key("kother", other));
    const Bytes root = issuer->issue("root", "k2", "Test Root", "", "", kCaExtensions, Window{});
    const Bytes mid = issuer->issue("mid", "k1", "Test Intermediate", "root", "k2", kCaExtensions, Window{});
    // The digest is given explicitly because issue would otherwise take the one for the Issuer's
    // kind, while this certificate is signed by a key of the other kind.
    const Bytes decoy = issuer->issue("decoy", "kother", "Test Intermediate", "", "", kCaExtensions, Window{},
                                      other == KeyKind::P256 ? "sha256" : "sha1");
    const Bytes leaf = issuer->issue("leaf", "k0", "leaf@example.com", "mid", "k1", kLeafExtensions, Window{});
    Cert cr(ctx()), cm(ctx()), cd(ctx()), cl(ctx());
    ASSERT_EQ(0, cr.set(root));
    ASSERT_EQ(0, cm.set(mid));
    ASSERT_EQ(0, cd.set(decoy));
    ASSERT_EQ(0, cl.set(leaf));
    ZkCertObject *anchor = cr.get();
    // The decoy stands before the real issuer, so a search in list order meets it first and must
    // carry on.
    ZkCertObject *poolCerts[] = {cd.get(), cm.get()};
    ZkCertList anchors{1, &anchor}, pool{2, poolCerts};
    VerifyCtx vctx(ctx());
    FailureList failures(ctx());
    ZkCertVerifyInfo info{zkTime(now), 0x8000};
    int verified = -1;
    ASSERT_EQ(0, ZkVerifyCert(cl, vctx, &info, nullptr, 0, &anchors, &pool, nullptr, failures, &verified));
    EXPECT_EQ(1, verified) << failures.describe();
    // The attempt with the decoy must leave no entry behind once the chain has been accepted.
    EXPECT_EQ(0u, failures.count());
}

// The last argument turns each parameter into a test name suffix, such as ChainTable/P256;
// googletest permits only letters, digits and underscores there.
INSTANTIATE_TEST_SUITE_P(KeyKinds, CertVerifyTest,
                         ::testing::Values(KeyKind::P256, KeyKind::P224, KeyKind::P192, KeyKind::Dsa1024),
                         [](const ::testing::TestParamInfo<KeyKind> &info) {
                             switch (info.param) {
                             case KeyKind::P256: return std::string("P256");
                             case KeyKind::P224: return std::string("P224");
                             case KeyKind::P192: return std::string("P192");
                             default: return std::string("DSA1024");
                             }
                         });

// Chains of P-256 authorities: 10 above the leaf verify; 11 are refused
// (openssl, with its depth of 100, accepts both).  The two dozen
// certificates are issued here through libcrypto, as `openssl ca` issues
// them (version 3, the name and extensions asked for, ECDSA with SHA-256):
// an openssl process per key, request and signature made this the slowest
// test of its executable, and what is under test is the verifier.
// `openssl verify` still checks every chain.
struct DepthKeyFree {
    void operator()(EVP_PKEY *key) const { EVP_PKEY_free(key); }
};
using DepthKey = std::unique_ptr<EVP_PKEY, DepthKeyFree>;

// A certificate for `key` named cn, signed by signerKey under the name
// signerCn, valid from 30 days before now for ten years, with
// basicConstraints and keyUsage as kCaExtensions or kLeafExtensions; its
// DER, or nothing when a libcrypto call failed.
Bytes depthIssue(EVP_PKEY *key, const std::string &cn, EVP_PKEY *signerKey, const std::string &signerCn, bool ca,
                 long serial, std::time_t now) {
    // The smart pointers release these objects on every early return.
    std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), X509_free);
    std::unique_ptr<X509_NAME, decltype(&X509_NAME_free)> subject(X509_NAME_new(), X509_NAME_free);
    std::unique_ptr<X509_NAME, decltype(&X509_NAME_free)> issuer(X509_NAME_new(), X509_NAME_free);
    if (!cert || !subject || !issuer)
        return {};
    // The two -1 arguments mean that the text is null-terminated and that the entry is appended;
    // the 0 puts it in a name component of its own.
    const auto name = [](X509_NAME *n, const std::string &text) {
        return X509_NAME_add_entry_by_txt(n, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char *>(text.c_str()),
                                          -1, -1, 0) == 1;
    };
    // The version field counts from zero, so 2 means version 3, which extensions require. The name
    // setters copy, so subject and issuer remain owned here. The time calls are given now, so the
    // window is relative to the fixture's time and not to the clock.
    if (X509_set_version(cert.get(), 2) != 1 || ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial) != 1 ||
        !name(subject.get(), cn) || !name(issuer.get(), signerCn) ||
        X509_set_subject_name(cert.get(), subject.get()) != 1 || X509_set_issuer_name(cert.get(), issuer.get()) != 1 ||
        X509_time_adj_ex(X509_getm_notBefore(cert.get()), -30, 0, &now) == nullptr ||
        X509_time_adj_ex(X509_getm_notAfter(cert.get()), 3650, 0, &now) == nullptr ||
        X509_set_pubkey(cert.get(), key) != 1)
        return {};
    X509V3_CTX v3;
    // No configuration database is attached; the extension values used here are complete in
    // themselves.
    X509V3_set_ctx_nodb(&v3);
    X509V3_set_ctx(&v3, nullptr, cert.get(), nullptr, nullptr, 0);
    const std::vector<std::pair<int, const char *>> extensions =
        ca ? std::vector<std::pair<int, const char *>>{{NID_basic_constraints, "critical,CA:TRUE"},
                                                        {NID_key_usage, "critical,keyCertSign,cRLSign"}}
           : std::vector<std::pair<int, const char *>>{{NID_key_usage, "critical,digitalSignature"}};
    for (const auto &[nid, value] : extensions) {
        X509_EXTENSION *ext = X509V3_EXT_conf_nid(nullptr, &v3, nid, value);
        const bool added = ext != nullptr && X509_add_ext(cert.get(), ext, -1) == 1;
        // X509_add_ext stores a copy, so the extension is freed whether or not it was added, and
        // freeing null is harmless.
        X509_EXTENSION_free(ext);
        if (!added)
            return {};
    }
    // Signing comes last because the signature covers all fields set above. The call returns the
    // signature's size, or 0 on failure.
    if (X509_sign(cert.get(), signerKey, EVP_sha256()) <= 0)
        return {};
    // With a null output the call only measures, which gives the size of the buffer.
    const int len = i2d_X509(cert.get(), nullptr);
    if (len <= 0)
        return {};
    Bytes der(static_cast<std::size_t>(len));
    // i2d_X509 moves the pointer it is given past the written data, so it gets a separate
    // variable.
    unsigned char *out = der.data();
    return i2d_X509(cert.get(), &out) == len ? der : Bytes{};
}

class CertVerifyDepthTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The certificates need no openssl command here, but the closing comparison does.
        if (!opensslAvailable())
            GTEST_SKIP() << "no openssl command";
    }
    TempDir dir;
    P7Context context;
    std::time_t now = std::time(nullptr);
};

TEST_F(CertVerifyDepthTest, AtMostTenAboveTheLeaf) {
    // Used only to write PEM files and to run `openssl verify`; it issues nothing in this test.
    Issuer issuer(dir, KeyKind::P256, now);
    // k[i] is the key of CA i (k[0] the leaf's), made once for both chains.
    std::vector<DepthKey> k;
    // Twelve keys: one for the leaf and eleven for the longer chain's authorities.
    for (int i = 0; i <= 11; ++i) {
        k.emplace_back(EVP_EC_gen("P-256"));
        ASSERT_TRUE(k.back());
    }
    // Runs on through both chains, so no two certificates share a serial although their names and
    // keys recur.
    long serial = 0x1000;
    for (int above : {10, 11}) {
        SCOPED_TRACE(std::to_string(above) + " above the leaf");
        const std::string p = "d" + std::to_string(above) + "_";
        std::vector<Bytes> ders;
        std::vector<std::string> files;
        // Null marks the first pass of the loop, where the root signs itself with its own key and
        // name.
        EVP_PKEY *signerKey = nullptr;
        std::string signerCn;
        // The vectors are filled root first, the reverse of Chain's order: ders[0] is the root and
        // ders.back() is CA 1.
        for (int i = above; i >= 1; --i) {
            const std::string cn = "CA " + std::to_string(i);
            const std::string file = p + "ca" + std::to_string(i);
            ders.push_back(depthIssue(k[i].get(), cn, signerKey != nullptr ? signerKey : k[i].get(),
                                      signerKey != nullptr ? signerCn : cn, true, serial++, now));
            ASSERT_FALSE(ders.back().empty());
            issuer.writePem(file, ders.back());
            files.push_back(file);
            signerKey = k[i].get();
            signerCn = cn;
        }
        // After the loop signerKey and signerCn belong to CA 1, which issues the leaf.
        const Bytes leaf = depthIssue(k[0].get(), "leaf@example.com", signerKey, signerCn, false, serial++, now);
        ASSERT_FALSE(leaf.empty());
        issuer.writePem(p + "leaf", leaf);
        std::vector<std::unique_ptr<Cert>> certs;
        std::vector<ZkCertObject *> pool;
        for (const Bytes &der : ders) {
            certs.push_back(std::make_unique<Cert>(context.ctx()));
            ASSERT_EQ(0, certs.back()->set(der));
        }
        // Starts at 1 because entry 0 is the anchor; 10 authorities leave nine in the pool and 11
        // leave ten.
        for (std::size_t i = 1; i < certs.size(); ++i)
            pool.push_back(certs[i]->get());
        Cert cl(context.ctx());
        ASSERT_EQ(0, cl.set(leaf));
        ZkCertObject *anchor = certs[0]->get();
        ZkCertList anchors{1, &anchor}, untrusted{static_cast<ZkU32>(pool.size()), pool.data()};
        VerifyCtx vctx(context.ctx());
        FailureList failures(context.ctx());
        ZkCertVerifyInfo info{zkTime(now), 0x8000};
        int verified = -1;
        ASSERT_EQ(0, ZkVerifyCert(cl, vctx, &info, nullptr, 0, &anchors, &untrusted, nullptr, failures, &verified));
        // The root counts towards the limit: with 10 above the leaf there are nine intermediates
        // and the anchor.
        EXPECT_EQ(above <= 10 ? 1 : 0, verified) << failures.describe();
        // Exceeding the depth leaves exactly one entry instead of one for each certificate passed.
        EXPECT_EQ(above <= 10 ? 0u : 1u, failures.count());
        std::vector<std::string> poolFiles(files.begin() + 1, files.end());
        // Expected to be true for both lengths, which shows that the longer chain is sound and its
        // refusal above comes from its length.
        EXPECT_TRUE(issuer.opensslVerifies({files[0]}, poolFiles, p + "leaf"));
    }
}

// The statuses and simple cases of ZkVerifyCert and the context.
class CertVerifyCallTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!opensslAvailable())
            GTEST_SKIP() << "no openssl command";
        issuer = std::make_unique<Issuer>(dir, KeyKind::P256, now);
        ASSERT_TRUE(issuer->key("kr", KeyKind::P256));
        ASSERT_TRUE(issuer->key("kl", KeyKind::P256));
        rootDer = issuer->issue("root", "kr", "Test Root", "", "", kCaExtensions, Window{});
        leafDer = issuer->issue("leaf", "kl", "leaf@example.com", "root", "kr", kLeafExtensions, Window{});
        // Shares the leaf's key but has no KeyUsage; the one extension asked for puts no limit on
        // how the key may be used.
        plainDer = issuer->issue("plain", "kl", "plain@example.com", "root", "kr", "subjectKeyIdentifier=hash\n",
                                 Window{});
        ASSERT_EQ(0, root.set(rootDer));
        ASSERT_EQ(0, leaf.set(leafDer));
        ASSERT_EQ(0, plain.set(plainDer));
    }
    ZkLibCtx *ctx() const { return context.ctx(); }

    TempDir dir;
    P7Context context;
    std::time_t now = std::time(nullptr);
    std::unique_ptr<Issuer> issuer;
    Bytes rootDer, leafDer, plainDer;
    // Built from context's library context, so context must be declared earlier; it is then also
    // destroyed after them.
    Cert root{context.ctx()}, leaf{context.ctx()}, plain{context.ctx()};
};

TEST_F(CertVerifyCallTest, Statuses) {
    VerifyCtx vctx(ctx());
    ZkCertObject *anchor = root.get();
    ZkCertList anchors{1, &anchor};
    ZkCertVerifyInfo info{zkTime(now), 0x8000};
    int verified = -1;
    struct Case {
        const char *name;
        ZkU32 usage;
        bool nullInfo;
        bool keyInList;
        int status;
    } cases[] = {
        {"usage bit outside 0xFF80", 0x0001, false, false, ZK_ERROR_INVALID_INPUT},
        {"no info", 0x8000, true, false, ZK_ERROR_INVALID_INPUT},
        {"key object in a list", 0x8000, false, true, ZK_ERROR_INVALID_INPUT},
        {"decipherOnly may be asked", 0x8080, false, false, 0},
    };
    Key key(ctx());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ZkCertVerifyInfo asked{zkTime(now), c.usage};
        // The key object is always in the array but becomes part of the list only when the count
        // is 2.
        ZkCertObject *entries[] = {anchor, reinterpret_cast<ZkCertObject *>(static_cast<ZkKeyObject *>(key))};
        ZkCertList list{c.keyInList ? 2u : 1u, entries};
        EXPECT_EQ(c.status, ZkVerifyCert(leaf, vctx, c.nullInfo ? nullptr : &asked, nullptr, 0, &list, nullptr,
                                         nullptr, nullptr, &verified));
        // The last case returns status 0 and still refuses: the leaf grants digitalSignature
        // alone, while 0x8080 asks for decipherOnly as well.
        EXPECT_EQ(0, verified);
    }
    EXPECT_EQ(ZK_ERROR_NULL_ARG, ZkVerifyCert(nullptr, vctx, &info, nullptr, 0, &anchors, nullptr, nullptr, nullptr,
                                              &verified));
    EXPECT_EQ(ZK_ERROR_NULL_ARG, ZkVerifyCert(leaf, vctx, &info, nullptr, 0, &anchors, nullptr, nullptr, nullptr,
                                              nullptr));
    // The cast gets past the compiler only; the library must recognise by itself that the object
    // is not a certificate.
    EXPECT_EQ(ZK_ERROR_INVALID_CERT_OBJ, ZkVerifyCert(reinterpret_cast<ZkCertObject *>(static_cast<ZkKeyObject *>(key)),
                                                      vctx, &info, nullptr, 0, &anchors, nullptr, nullptr, nullptr,
                                                      &verified));
    // No verification context given and none in the library context.
    EXPECT_EQ(ZK_ERROR_NO_CERT_VERIFY_CTX,
              ZkVerifyCert(leaf, nullptr, &info, nullptr, 0, &anchors, nullptr, nullptr, nullptr, &verified));
    // The root is a valid object of another type, so this tests type detection and not a broken
    // pointer.
    EXPECT_EQ(ZK_ERROR_INVALID_CERT_VFY_CTX,
              ZkVerifyCert(leaf, reinterpret_cast<ZkCertVerifyCtx *>(root.get()), &info, nullptr, 0, &anchors,
                           nullptr, nullptr, nullptr, &verified));
    // The library context's verification context is taken.
    ASSERT_EQ(0, ZkSetLibCtxParam(ctx(), ZkLibCtxParamCertVerifyCtx, static_cast<ZkCertVerifyCtx *>(vctx)));
    EXPECT_EQ(0, ZkVerifyCert(leaf, nullptr, &info, nullptr, 0, &anchors, nullptr, nullptr, nullptr, &verified));
    EXPECT_EQ(1, verified);
    // vctx is destroyed at the end of this body while the library context lives on in the fixture,
    // so the setting is taken back first.
    ZkSetLibCtxParam(ctx(), ZkLibCtxParamCertVerifyCtx, nullptr);
}

// A leaf without KeyUsage skips the usage check; without any anchor
// nothing is accepted.
TEST_F(CertVerifyCallTest, LeafWithoutKeyUsageAndNoAnchor) {
    VerifyCtx vctx(ctx());
    ZkCertObject *anchor = root.get();
    ZkCertList anchors{1, &anchor};
    ZkCertVerifyInfo info{zkTime(now), 0x8000};
    FailureList failures(ctx());
    int verified = -1;
    ASSERT_EQ(0, ZkVerifyCert(plain, vctx, &info, nullptr, 0, &anchors, nullptr, nullptr, failures, &verified));
    // The usage 0x8000 is asked for as in the other tests, so acceptance shows that a missing
    // KeyUsage counts as no restriction.
    EXPECT_EQ(1, verified);
    // The root only in the pool: no anchor; the chain ends at the root.
    ASSERT_EQ(0, ZkVerifyCert(leaf, vctx, &info, nullptr, 0, nullptr, &anchors, nullptr, failures, &verified));
    EXPECT_EQ(0, verified);
    // The leaf's link to the root holds, so the entry names the root, where the search ran out of
    // issuers.
    EXPECT_TRUE(failures.has(kChain, rootDer)) << failures.describe();
}

TEST_F(CertVerifyCallTest, ContextParameters) {
    // A plain pointer instead of VerifyCtx, because the test needs to see it after failed
    // creations and after destruction.
    ZkCertVerifyCtx *vctx = nullptr;
    EXPECT_EQ(ZK_ERROR_NO_IMPL, ZkCreateCertVerifyCtx(ctx(), nullptr, nullptr, &vctx));
    EXPECT_EQ(nullptr, vctx);
    EXPECT_EQ(ZK_ERROR_NULL_ARG, ZkCreateCertVerifyCtx(nullptr, ZkCertVerifyImplBasic, nullptr, &vctx));
    int dummy = 0;
    // The basic implementation takes no associated info, so any non-null pointer is refused and
    // the output stays null.
    EXPECT_EQ(ZK_ERROR_INVALID_ASSOCIATED_INFO, ZkCreateCertVerifyCtx(ctx(), ZkCertVerifyImplBasic, &dummy, &vctx));
    EXPECT_EQ(nullptr, vctx);
    ASSERT_EQ(0, ZkCreateCertVerifyCtx(ctx(), ZkCertVerifyImplBasic, nullptr, &vctx));
    // The mode a new context starts with, before any parameter is set.
    EXPECT_EQ(1u, vctx->mode);
    // The output pointer must be null on entry. Here it still holds the live context, which would
    // be lost if it were overwritten.
    EXPECT_EQ(ZK_ERROR_NON_NULL_ARG, ZkCreateCertVerifyCtx(ctx(), ZkCertVerifyImplBasic, nullptr, &vctx));
    EXPECT_EQ(ZK_ERROR_INVALID_TYPE, ZkCertVerifyImplBasic(&vctx, nullptr, 401));

    struct ModeCase {
        ZkU32 mode;
        int status;
    } modes[] = {{1, 0}, {2, 0}, {256, 0}, {0, ZK_ERROR_INVALID_ASSOCIATED_INFO}, {3, ZK_ERROR_INVALID_ASSOCIATED_INFO}};
    for (const ModeCase &m : modes) {
        ZkU32 mode = m.mode;
        EXPECT_EQ(m.status, ZkSetCertVerifyParam(vctx, ZkCertVerifyParamCurrentDistrictCheck, &mode)) << m.mode;
    }
    EXPECT_EQ(ZK_ERROR_INVALID_ASSOCIATED_INFO, ZkSetCertVerifyParam(vctx, ZkCertVerifyParamCurrentDistrictCheck, nullptr));
    ZkU32 mode = 1;
    // Calling the parameter function directly passes the type code itself, and the two codes must
    // be told apart: 401 is refused as a get, 5 as an unknown type.
    EXPECT_EQ(ZK_ERROR_INVALID_GET, ZkCertVerifyParamCurrentDistrictCheck(vctx, &mode, 401));
    EXPECT_EQ(ZK_ERROR_INVALID_TYPE, ZkCertVerifyParamCurrentDistrictCheck(vctx, &mode, 5));

    ZkCertObject *one = root.get();
    // Two kinds of unusable list: empty has an array but a count of 0, and none claims one entry
    // without an array.
    ZkCertList list{1, &one}, empty{0, &one}, none{1, nullptr};
    EXPECT_EQ(ZK_ERROR_INVALID_ASSOCIATED_INFO, ZkSetCertVerifyParam(vctx, ZkCertVerifyParamTrustedCerts, nullptr));
    EXPECT_EQ(ZK_ERROR_INVALID_ASSOCIATED_INFO, ZkSetCertVerifyParam(vctx, ZkCertVerifyParamTrustedCerts, &empty));
    EXPECT_EQ(ZK_ERROR_INVALID_ASSOCIATED_INFO, ZkSetCertVerifyParam(vctx, ZkCertVerifyParamUntrustedCerts, &none));
    Key key(ctx());
    ZkCertObject *notCert = reinterpret_cast<ZkCertObject *>(static_cast<ZkKeyObject *>(key));
    ZkCertList bad{1, &notCert};
    EXPECT_EQ(ZK_ERROR_INVALID_ASSOCIATED_INFO, ZkSetCertVerifyParam(vctx, ZkCertVerifyParamTrustedCerts, &bad));
    EXPECT_EQ(ZK_ERROR_GET_INFO_UNAVAILABLE, ZkCertVerifyParamTrustedCerts(vctx, &list, 401));
    EXPECT_EQ(0, ZkSetCertVerifyParam(vctx, ZkCertVerifyParamTrustedCerts, &list));
    EXPECT_EQ(0, ZkSetCertVerifyParam(vctx, ZkCertVerifyParamTrustedCerts, &list));
    ASSERT_NE(nullptr, vctx->trusted);
    // Setting a list adds to what is there instead of replacing it, and the same certificate is
    // not merged: two calls with one entry make two.
    EXPECT_EQ(2u, vctx->trusted->count);
    // Clones: the caller's object may go.
    EXPECT_NE(root.get(), vctx->trusted->certs[0]);

    EXPECT_EQ(ZK_ERROR_INVALID_CERT_VFY_CTX,
              ZkSetCertVerifyParam(reinterpret_cast<ZkCertVerifyCtx *>(root.get()), ZkCertVerifyParamTrustedCerts, &list));
    EXPECT_EQ(ZK_ERROR_NULL_ARG, ZkSetCertVerifyParam(vctx, nullptr, &list));
    ZkCertVerifyCtx *wrong = reinterpret_cast<ZkCertVerifyCtx *>(root.get());
    // The root belongs to the fixture, so the call must refuse it by type and leave it alive.
    EXPECT_EQ(ZK_ERROR_INVALID_CERT_VFY_CTX, ZkDestroyCertVerifyCtx(&wrong));
    EXPECT_EQ(0, ZkDestroyCertVerifyCtx(&vctx));
    EXPECT_EQ(nullptr, vctx);
    // The first destruction cleared the pointer, so a second one finds null and succeeds, as does
    // a null address.
    EXPECT_EQ(0, ZkDestroyCertVerifyCtx(&vctx));
    EXPECT_EQ(0, ZkDestroyCertVerifyCtx(nullptr));
}

// Progress reports reach the application from the signature checks, and
// its non-zero answer stops the verification with that status.
TEST_F(CertVerifyCallTest, SurrenderCallback) {
    VerifyCtx vctx(ctx());
    // State shared with the callback through its data pointer; it must stay alive for as long as
    // vctx may report progress.
    struct Seen {
        int calls = 0;
        int answer = 0;
    } seen;
    // The lambda captures nothing, so it converts to a plain function pointer and reaches the
    // counter through data.
    ZkSurrenderCallback callback{[](ZkLibCtx *, void *data, ZkSurrenderProgress *) {
                                     auto *s = static_cast<Seen *>(data);
                                     ++s->calls;
                                     return s->answer;
                                 },
                                 &seen, nullptr, nullptr};
    ASSERT_EQ(0, ZkSetCertVerifyParam(vctx, ZkCertVerifyParamSurrenderCallback, &callback));
    // A callback already set is not replaced; the second attempt is an error even with the same
    // callback.
    EXPECT_EQ(ZK_ERROR_INVALID_SURRENDER_SET, ZkSetCertVerifyParam(vctx, ZkCertVerifyParamSurrenderCallback, &callback));
    ZkCertObject *anchor = root.get();
    ZkCertList anchors{1, &anchor};
    ZkCertVerifyInfo info{zkTime(now), 0x8000};
    int verified = -1;
    ASSERT_EQ(0, ZkVerifyCert(leaf, vctx, &info, nullptr, 0, &anchors, nullptr, nullptr, nullptr, &verified));
    EXPECT_EQ(1, verified);
    // Asserts only that reports arrive, since their number depends on the signature arithmetic.
    EXPECT_GT(seen.calls, 0);
    seen.answer = 0x7001;
    // The application's own value must come back unchanged as the status. verified still holds 1
    // from the call before, so the 0 below shows that it is reset when verification is stopped.
    EXPECT_EQ(0x7001, ZkVerifyCert(leaf, vctx, &info, nullptr, 0, &anchors, nullptr, nullptr, nullptr, &verified));
    EXPECT_EQ(0, verified);
}

} // namespace
