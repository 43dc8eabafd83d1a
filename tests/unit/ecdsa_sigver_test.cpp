// ecdsa_sigver_test.cpp - every case of tests/data/ecdsa/sigver_model.txt:
// valid signatures and signatures changed in one respect (r, s, Q, the
// message, out-of-range values), made by the independent Python model and
// checked there against the openssl command line.  The library verifies the
// valid ones and refuses the others, either at verification or, for a point
// off the curve, already when the public key is set.  Signatures go in as
// DER from OpenSSL's writer, so that values wider than the coordinate
// length (r + n) reach the verifier too.
#include <gtest/gtest.h>

#include <openssl/bn.h>
#include <openssl/ec.h>

#include <map>
#include <string>

#include "support/data_file.h"
#include "unit/ecdsa_support.h"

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
        Key pub = ecdsat::newKey(lib);
        const int set = ecdsat::setPublic(pub.get(), curveOf(section),
                                                    {ecdsat::hex(block.at("Qx")),
                                                     ecdsat::hex(block.at("Qy"))});
        bool accepted = false;
        if (set == 0) {
            const auto d = ecdsat::digestArg(ecdsat::hex(block.at("Digest")));
            const Bytes der =
                derSignature(ecdsat::hex(block.at("R")), ecdsat::hex(block.at("S")));
            Alg verifier = ecdsat::newSigner(lib, ZK_SIGNATURE_FORM_DER);
            int ok = -1;
            const int status = ZkVerifySignature(verifier.get(), pub.get(), nullptr, d.kind, d.bytes.data(),
                                                 ZkU32(d.bytes.size()), der.data(), ZkU32(der.size()), &ok);
            accepted = status == 0 && ok == 1;
        } else {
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

} // namespace
