// ecdsa_sigver_test.cpp - signature verification against two sources:
// every case of tests/data/ecdsa/sigver_model.txt (valid signatures and
// signatures changed in one respect (r, s, Q, the message, out-of-range
// values), made by the independent Python model and checked there against
// the openssl command line), and every case of NIST's CAVP SigVer files for
// FIPS 186-2 and 186-3 (tests/data/ecdsa/SigVer_FIPS_186-*.rsp, provenance
// in tests/data/ecdsa/PROVENANCE.md) on the curves and digests the library
// claims.  The library verifies the valid ones and refuses the others,
// either at verification or, for a point off the curve, already when the
// public key is set.  Signatures go in as DER from OpenSSL's writer, so
// that values wider than the coordinate length (r + n) reach the verifier
// too.
#include <gtest/gtest.h>

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/obj_mac.h>

#include <map>
#include <string>

#include "support/data_file.h"
#include "unit/cavp_rsp.h"
#include "unit/ecdsa_support.h"

namespace ecdsa_sigver_test { // file-local names, distinct in a unity build
namespace {

using ecdsat::Alg;
using ecdsat::Bytes;
using ecdsat::Key;
using ecdsat::Lib;

int curveOf(const std::string &section) {
    if (section.rfind("[P-192,", 0) == 0)
        return ZK_ECDSA_P192;
    if (section.rfind("[P-224,", 0) == 0)
        return ZK_ECDSA_P224;
    return ZK_ECDSA_P256;
}

// DER of (r, s) as OpenSSL writes it.
Bytes derSignature(const Bytes &r, const Bytes &s) {
    ECDSA_SIG *sig = ECDSA_SIG_new();
    ECDSA_SIG_set0(sig, BN_bin2bn(r.data(), int(r.size()), nullptr), BN_bin2bn(s.data(), int(s.size()), nullptr));
    unsigned char *der = nullptr;
    const int length = i2d_ECDSA_SIG(sig, &der);
    Bytes out(der, der + (length > 0 ? length : 0));
    OPENSSL_free(der);
    ECDSA_SIG_free(sig);
    return out;
}

// What the library answers for (r, s) on a digest under the public point
// (qx, qy): *keyStatus = the status of setting the key (the signature is
// not checked when it is not 0); true when it verifies.
bool verifies(const Lib &lib, int curve, const std::string &qx, const std::string &qy, const Bytes &digest,
              const std::string &r, const std::string &s, int *keyStatus) {
    Key pub = ecdsat::newKey(lib);
    *keyStatus = ecdsat::setPublic(pub.get(), curve, {ecdsat::hex(qx), ecdsat::hex(qy)});
    if (*keyStatus != 0)
        return false;
    const auto d = ecdsat::digestArg(digest);
    const Bytes der = derSignature(ecdsat::hex(r), ecdsat::hex(s));
    Alg verifier = ecdsat::newSigner(lib, ZK_SIGNATURE_FORM_DER);
    int ok = -1;
    const int status = ZkVerifySignature(verifier.get(), pub.get(), nullptr, d.kind, d.bytes.data(),
                                         ZkU32(d.bytes.size()), der.data(), ZkU32(der.size()), &ok);
    return status == 0 && ok == 1;
}

TEST(EcdsaSigVer, EveryModelCaseGetsItsResult) {
    Lib lib;
    std::string section;
    std::map<std::string, std::string> block;
    int valid = 0, refused = 0;
    auto run = [&]() {
        if (block.empty())
            return;
        SCOPED_TRACE(section + " " + block["Note"] + " (block ending at line " + block["line"] + ")");
        const bool expectValid = block.at("Result") == "P";
        int set = -1;
        const bool accepted = verifies(lib, curveOf(section), block.at("Qx"), block.at("Qy"),
                                       ecdsat::hex(block.at("Digest")), block.at("R"), block.at("S"), &set);
        if (set != 0) {
            // Only a point that is not on the curve is refused this early.
            EXPECT_EQ(block.at("Note"), "Q not on the curve");
            EXPECT_EQ(set, ZK_ERROR_INVALID_ASSOCIATED_INFO);
        }
        EXPECT_EQ(accepted, expectValid);
        (expectValid ? valid : refused) += 1;
        block.clear();
    };
    for (const auto &line : qbr::test::readDataFile("ecdsa/sigver_model.txt")) {
        const auto &f = line.fields;
        if (f.size() == 1 && f[0].front() == '[') {
            run();
            section = f[0];
            continue;
        }
        if (f.size() >= 3 && f[1] == "=") {
            if (f[0] == "Qx")
                run(); // a new case starts with its key
            std::string value = f[2];
            for (size_t i = 3; i < f.size(); ++i)
                value += " " + f[i];
            block[f[0]] = value;
            block["line"] = std::to_string(line.lineNumber);
        }
    }
    run();
    EXPECT_EQ(valid, 45);
    EXPECT_EQ(refused, 165);
}

// ---- NIST CAVP SigVer ------------------------------------------------------

// The curve and digest of a CAVP set header: "[P-192]" (FIPS 186-2, whose
// sets are SHA-1) or "[P-224,SHA-256]" (FIPS 186-3).
struct SetName {
    std::string curve, digest;
};
SetName setName(const std::string &header) {
    const std::string inner = header.substr(1, header.size() - 2);
    const auto comma = inner.find(',');
    if (comma == std::string::npos)
        return {inner, "SHA-1"};
    return {inner.substr(0, comma), inner.substr(comma + 1)};
}

// The sets the library claims: P-192, P-224 and P-256 with SHA-1, SHA-224
// and SHA-256 (cavp::kClaimedDigests).
const std::map<std::string, int> kClaimedCurves = {
    {"P-192", ZK_ECDSA_P192}, {"P-224", ZK_ECDSA_P224}, {"P-256", ZK_ECDSA_P256}};

// Whether OpenSSL places (qx, qy) on the curve: the one reason the library
// may refuse a key before verifying.
bool onCurve(int curve, const std::string &qx, const std::string &qy) {
    const int nid = curve == ZK_ECDSA_P192 ? NID_X9_62_prime192v1
                    : curve == ZK_ECDSA_P224 ? NID_secp224r1
                                             : NID_X9_62_prime256v1;
    EC_GROUP *group = EC_GROUP_new_by_curve_name(nid);
    EC_POINT *point = EC_POINT_new(group);
    const Bytes x = ecdsat::hex(qx), y = ecdsat::hex(qy);
    BIGNUM *bx = BN_bin2bn(x.data(), int(x.size()), nullptr), *by = BN_bin2bn(y.data(), int(y.size()), nullptr);
    const bool on = EC_POINT_set_affine_coordinates(group, point, bx, by, nullptr) == 1;
    BN_free(bx);
    BN_free(by);
    EC_POINT_free(point);
    EC_GROUP_free(group);
    return on;
}

// A case of a claimed set: the digest of Msg under the set's digest goes
// to the library with (R, S) as DER; a key the library refuses when it is
// set must be one OpenSSL places off the curve.  No value for a case of a
// set the library does not claim.
std::optional<bool> verifyCase(const Lib &lib, const cavp::Case &c) {
    const SetName name = setName(c.set);
    const auto curve = kClaimedCurves.find(name.curve);
    const auto digest = cavp::kClaimedDigests.find(name.digest);
    if (curve == kClaimedCurves.end() || digest == cavp::kClaimedDigests.end())
        return std::nullopt;
    const std::string &qx = c.values.at("Qx"), &qy = c.values.at("Qy");
    int keyStatus = -1;
    const bool accepted = verifies(lib, curve->second, qx, qy,
                                   ecdsat::digestOf(digest->second, ecdsat::hex(c.values.at("Msg"))),
                                   c.values.at("R"), c.values.at("S"), &keyStatus);
    if (keyStatus != 0) {
        EXPECT_EQ(keyStatus, ZK_ERROR_INVALID_ASSOCIATED_INFO);
        EXPECT_FALSE(onCurve(curve->second, qx, qy)) << "a key on the curve refused";
    }
    return accepted;
}

// Every claimed set runs all of its 15 cases; the totals are those of the
// files (grep -c of their Result lines per set).
TEST(EcdsaSigVer, NistCavpFilesOfTheClaimedSets) {
    Lib lib;
    for (const cavp::FileTotals &e : {cavp::FileTotals{"ecdsa/SigVer_FIPS_186-2.rsp", 3, 9, 36, 180},
                                      cavp::FileTotals{"ecdsa/SigVer_FIPS_186-3.rsp", 9, 27, 108, 990}})
        cavp::expectFile(e, [&lib](const cavp::Case &c) { return verifyCase(lib, c); });
}

} // namespace
} // namespace ecdsa_sigver_test
