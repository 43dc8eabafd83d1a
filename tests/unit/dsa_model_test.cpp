// dsa_model_test.cpp - DSA against the independent Python models
// (tests/tools/dsa_paramgen_model.py, tests/tools/rfc6979_model.py):
// parameter generation at the four sizes from scripted random bytes, and
// the RFC 6979 DSA signatures with their public keys; signature
// verification against the model's changed signatures and against every
// case of NIST's CAVP SigVer files for FIPS 186-2 and 186-3
// (tests/data/dsa/SigVer_FIPS_186-*.rsp, provenance in
// tests/data/dsa/PROVENANCE.md) at the sizes and digests the library claims.
#include <openssl/dsa.h>
#include <openssl/bn.h>
#include <openssl/evp.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dsa_support.h"
#include "unit/cavp_rsp.h"
#include "unit/ecdsa_support.h"
#include "support/bytes.h"
#include "support/data_file.h"
#include "support/fixture_sample.h"
#include "support/test_context.h"

namespace dsa_model_test { // file-local names, distinct in a unity build
namespace {

using namespace dsatest;
using qbr::test::readDataFile;
using qbr::test::TestContext;
using qbr::test::toHex;

using Block = std::map<std::string, std::string>;

// The "key = value" blocks of a model file; a block ends at `last`.
std::vector<Block> readBlocks(const std::string &name, const std::string &last, std::string *section = nullptr,
                              std::vector<std::string> *sections = nullptr) {
    std::vector<Block> blocks;
    Block current;
    std::string header;
    for (const auto &line : readDataFile(name)) {
        if (line.fields.size() == 1 && line.fields[0].front() == '[') {
            header = line.fields[0];
            continue;
        }
        if (line.fields.size() < 3 || line.fields[1] != "=")
            continue;
        std::string value = line.fields[2];
        for (std::size_t i = 3; i < line.fields.size(); ++i)
            value += " " + line.fields[i];
        current[line.fields[0]] = value;
        if (line.fields[0] == last) {
            blocks.push_back(current);
            if (sections != nullptr)
                sections->push_back(header);
            current.clear();
        }
    }
    (void)section;
    return blocks;
}

std::string hexOf(const ZkItem &item) { return toHex(item.data, item.len); }
ZkItem item(const Bytes &b) { return ZkItem{const_cast<unsigned char *>(b.data()), static_cast<ZkU32>(b.size())}; }

// Every case: the scripted random object gives the model's bytes; the
// library reads all of them but the L/8 bytes the model draws for its one g
// attempt (this library draws nothing for g), and makes the model's p, q,
// g, SEED and counter.  Sets found at counter 0 keep SEED, h and counter
// here (the model's text drops them).
TEST(DsaModel, ParameterGenerationAtAllSizes) {
    TestContext tc;
    MpCtx mp(tc.ctx());
    qbr::test::FixtureSample sample(4);
    int cases = 0;
    for (const Block &b : readBlocks("dsa/paramgen_model.txt", "seed_kept")) {
        if (!sample.take())
            continue;
        const ZkU32 L = static_cast<ZkU32>(std::stoul(b.at("L"))), N = static_cast<ZkU32>(std::stoul(b.at("N")));
        SCOPED_TRACE(b.at("L") + "/" + b.at("N") + ": " + b.at("note"));
        Script script;
        script.push(hexBytes(b.at("random")));
        ScriptedRandom random(tc.ctx(), script);
        ZkParameterObject *params = nullptr;
        ASSERT_EQ(ZkCreateParameterObject(tc.ctx(), ZkParameterImplMpCtx, mp.get(), &params), 0);
        ZkDSAParamGenInfo sizes{L, N};
        ASSERT_EQ(ZkGenerateParameters(ZkParamGenImplDSAPrimeSubprime, &sizes, random.get(), params), 0);
        EXPECT_EQ(script.bytes.size(), L / 8);
        EXPECT_EQ(script.requests, std::stoul(b.at("rejected")) + 1);
        ZkDSAParamsFipsInfo *fips = nullptr;
        ASSERT_EQ(ZkGetParameterParam(params, ZkParameterParamDSAParamsFips, reinterpret_cast<void **>(&fips)), 0);
        EXPECT_EQ(hexOf(fips->p), b.at("p"));
        EXPECT_EQ(hexOf(fips->q), b.at("q"));
        EXPECT_EQ(hexOf(fips->g), b.at("g"));
        EXPECT_EQ(hexOf(fips->seed), b.at("seed"));
        EXPECT_EQ(hexOf(fips->h), b.at("h"));
        EXPECT_EQ(std::to_string(fips->counter), b.at("counter"));
        // The model marks the counter-0 sets, whose seed, h and counter its text
        // drops; this library keeps them either way.
        EXPECT_EQ(b.at("seed_kept") == "no", fips->counter == 0);
        ZkDestroyParameterObject(&params);
        ++cases;
    }
    EXPECT_GT(cases, 0);
}

// Every DSA signature of the model's RFC 6979 file, the nonce handed out as
// k - 1 in |q| + 8 bytes: the public key is the model's Y, the signature
// its (R, S), and it verifies.
TEST(DsaModel, Rfc6979Signatures) {
    TestContext tc;
    MpCtx mp(tc.ctx());
    std::vector<std::string> sections;
    const auto blocks = readBlocks("dsa/rfc6979.txt", "S", nullptr, &sections);
    ASSERT_EQ(blocks.size(), 20u);
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        const Block &b = blocks[i];
        SCOPED_TRACE(sections[i] + " " + b.at("Msg"));
        const Bytes p = hexBytes(b.at("P")), q = hexBytes(b.at("Q")), g = hexBytes(b.at("G")),
                    x = hexBytes(b.at("X"));
        ZkKeyObject *pri = nullptr, *pub = nullptr;
        ASSERT_EQ(ZkCreateKeyObject(tc.ctx(), ZkKeyImplMpCtx, mp.get(), &pri), 0);
        ZkDSAPrivateKeyInfo info{item(p), item(q), item(g), {nullptr, 0}, item(x)};
        ASSERT_EQ(ZkSetKeyParam(pri, ZkKeyParamDSAPrivate, &info), 0);
        ZkDSAPrivateKeyInfo *got = nullptr;
        ASSERT_EQ(ZkGetKeyParam(pri, ZkKeyParamDSAPrivate, reinterpret_cast<void **>(&got)), 0);
        std::string y = b.at("Y");
        while (y.compare(0, 2, "00") == 0)
            y.erase(0, 2);
        EXPECT_EQ(hexOf(got->y), y);
        ASSERT_EQ(ZkCreateKeyObject(tc.ctx(), ZkKeyImplMpCtx, mp.get(), &pub), 0);
        ASSERT_EQ(ZkSetKeyParam(pub, ZkKeyParamDSAPublic, got), 0);

        Bytes digest = hexBytes(b.at("Digest"));
        ZkU32 kind = digest.size() == 20 ? ZK_DIGEST_ID_SHA1 : digest.size() == 28 ? ZK_DIGEST_ID_SHA224
                                                                                    : ZK_DIGEST_ID_SHA256;
        if (digest.size() > 32)
            digest.resize(32); // SHA-384 and SHA-512 go in as their first 32 bytes
        Int k(mp.get(), hexBytes(b.at("K")));
        mp.ops().SubtractUInt32(k.get(), 1, k.get());
        const Bytes km1 = k.bytes();
        Bytes draw(q.size() + 8 - km1.size(), 0);
        draw.insert(draw.end(), km1.begin(), km1.end());
        Script script;
        script.push(draw);
        ScriptedRandom random(tc.ctx(), script);
        ZkSignatureForm form = ZK_SIGNATURE_FORM_RAW;
        ZkAlgorithmObject *a = nullptr;
        ASSERT_EQ(ZkCreateAlgorithmObject(tc.ctx(), ZkAlgorithmImplDSASignVerify, &form, &a), 0);
        Bytes sig(64);
        ZkU32 len = 0;
        ASSERT_EQ(ZkSign(a, pri, random.get(), kind, digest.data(), static_cast<ZkU32>(digest.size()), sig.data(),
                         64, &len),
                  0);
        sig.resize(len);
        EXPECT_EQ(toHex(sig), b.at("R") + b.at("S"));
        int verified = 0;
        EXPECT_EQ(ZkVerifySignature(a, pub, nullptr, kind, digest.data(), static_cast<ZkU32>(digest.size()),
                                    sig.data(), len, &verified),
                  0);
        EXPECT_EQ(verified, 1);
        ZkDestroyAlgorithmObject(&a);
        ZkDestroyKeyObject(&pri);
        ZkDestroyKeyObject(&pub);
    }
}

// The digest kind a digest goes under, and the bytes passed: SHA-384 and
// SHA-512 digests go as their first 32 bytes under SHA-256's kind.
ZkU32 digestKind(Bytes &digest) {
    if (digest.size() > 32)
        digest.resize(32);
    return digest.size() == 20 ? ZK_DIGEST_ID_SHA1 : digest.size() == 28 ? ZK_DIGEST_ID_SHA224 : ZK_DIGEST_ID_SHA256;
}

// Whether the library verifies (R, S) on the digest under the public key
// (P, Q, G, Y), all hex; the signature goes in as DER from OpenSSL's writer,
// so that values wider than q (R + q) reach the verifier too.
bool verifies(const TestContext &tc, const MpCtx &mp, const std::map<std::string, std::string> &values,
              Bytes digest) {
    const Bytes p = hexBytes(values.at("P")), q = hexBytes(values.at("Q")), g = hexBytes(values.at("G")),
                y = hexBytes(values.at("Y")), r = hexBytes(values.at("R")), s = hexBytes(values.at("S"));
    ZkKeyObject *pub = nullptr;
    EXPECT_EQ(ZkCreateKeyObject(tc.ctx(), ZkKeyImplMpCtx, mp.get(), &pub), 0);
    ZkDSAPublicKeyInfo info{item(p), item(q), item(g), item(y)};
    const int set = ZkSetKeyParam(pub, ZkKeyParamDSAPublic, &info);
    EXPECT_EQ(set, 0) << "public key";
    const ZkU32 kind = digestKind(digest);
    DSA_SIG *sig = DSA_SIG_new();
    DSA_SIG_set0(sig, BN_bin2bn(r.data(), int(r.size()), nullptr), BN_bin2bn(s.data(), int(s.size()), nullptr));
    unsigned char *der = nullptr;
    const int derLength = i2d_DSA_SIG(sig, &der);
    DSA_SIG_free(sig);
    EXPECT_GT(derLength, 0);
    ZkSignatureForm form = ZK_SIGNATURE_FORM_DER;
    ZkAlgorithmObject *a = nullptr;
    EXPECT_EQ(ZkCreateAlgorithmObject(tc.ctx(), ZkAlgorithmImplDSASignVerify, &form, &a), 0);
    int verified = -1;
    const int status = set != 0 || derLength <= 0
                           ? -1
                           : ZkVerifySignature(a, pub, nullptr, kind, digest.data(),
                                               static_cast<ZkU32>(digest.size()), der,
                                               static_cast<ZkU32>(derLength), &verified);
    OPENSSL_free(der);
    ZkDestroyAlgorithmObject(&a);
    ZkDestroyKeyObject(&pub);
    return status == 0 && verified == 1;
}

// Every case of the model's signature file (valid signatures and ones
// changed in one respect, each checked against the openssl command line by
// the model): the library verifies the valid ones and refuses the rest.
TEST(DsaModel, SignatureVerificationCases) {
    TestContext tc;
    MpCtx mp(tc.ctx());
    std::vector<std::string> sections;
    const auto blocks = readBlocks("dsa/sigver_model.txt", "Note", nullptr, &sections);
    ASSERT_EQ(blocks.size(), 240u);
    int valid = 0;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        const Block &b = blocks[i];
        SCOPED_TRACE(sections[i] + " case " + std::to_string(i) + ": " + b.at("Note"));
        const bool accepted = verifies(tc, mp, b, hexBytes(b.at("Digest")));
        EXPECT_EQ(accepted, b.at("Result") == "P");
        valid += accepted ? 1 : 0;
    }
    EXPECT_EQ(valid, 40);
}

// ---- NIST CAVP SigVer ------------------------------------------------------

// The sizes and digest of a CAVP set header: "[mod = 1024]" (FIPS 186-2:
// L = 1024, N = 160, SHA-1) or "[mod = L=2048, N=224, SHA-256]" (FIPS 186-3).
struct SetName {
    std::string sizes, digest;
};
SetName setName(const std::string &header) {
    if (header == "[mod = 1024]")
        return {"1024/160", "SHA-1"};
    const auto l = header.find("L="), n = header.find("N="), sha = header.find("SHA-");
    if (l == std::string::npos || n == std::string::npos || sha == std::string::npos)
        return {header, ""};
    return {header.substr(l + 2, header.find(',', l) - l - 2) + "/" +
                header.substr(n + 2, header.find(',', n) - n - 2),
            header.substr(sha, header.find(']', sha) - sha)};
}

// The sets the library claims: L/N 1024/160, 2048/224, 2048/256 and
// 3072/256 with SHA-1, SHA-224 and SHA-256 (cavp::kClaimedDigests).
const std::set<std::string> kClaimedSizes = {"1024/160", "2048/224", "2048/256", "3072/256"};

// A case of a claimed set: the digest of Msg under the set's digest goes to
// the library with the set's P, Q, G, the case's Y and (R, S).  No value
// for a case of a set the library does not claim.
std::optional<bool> verifyCase(const TestContext &tc, const MpCtx &mp, const cavp::Case &c) {
    const SetName name = setName(c.set);
    const auto digest = cavp::kClaimedDigests.find(name.digest);
    if (kClaimedSizes.count(name.sizes) == 0 || digest == cavp::kClaimedDigests.end())
        return std::nullopt;
    return verifies(tc, mp, c.values, ecdsat::digestOf(digest->second, hexBytes(c.values.at("Msg"))));
}

// Every claimed set runs all of its 15 cases; the totals are those of the
// files (their Result lines counted per set).
TEST(DsaSigVer, NistCavpFilesOfTheClaimedSets) {
    TestContext tc;
    MpCtx mp(tc.ctx());
    for (const cavp::FileTotals &e : {cavp::FileTotals{"dsa/SigVer_FIPS_186-2.rsp", 1, 7, 8, 0},
                                      cavp::FileTotals{"dsa/SigVer_FIPS_186-3.rsp", 12, 84, 96, 120}})
        cavp::expectFile(e, [&](const cavp::Case &c) { return verifyCase(tc, mp, c); });
}

} // namespace
} // namespace dsa_model_test
