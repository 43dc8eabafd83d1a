// Tests of the signing keys the local test transport builds from the
// generator's items 29 to 41 (two DSA keys over shared 1024/160 parameters,
// two ECDSA P-256 keys): each signs a digest, and `openssl pkeyutl -verify`
// accepts the signature under the public key written by the generator (the
// certificate authority's certificate, item 28, for the signing ECDSA key;
// SubjectPublicKeyInfo built by `openssl asn1parse -genconf` from the
// generator's public items for the others); a signature changed in one bit
// is refused.
#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <string>
#include <vector>

#include "localtest_support.h"
#include "qbr-core/providers/transport/localtest/ksinfo.h"
#include "qbr-core/providers/transport/transport_layout.h"

namespace localtest_keys_test { // file-local names, distinct in a unity build
namespace {

using namespace qbr::test::localtest;
using qbr::test::readFile;
using qbr::test::runCommand;
using qbr::test::TempFile;
using qbr::test::writeFile;

// The items of the generator's file, read apart from the transport: the
// count line "Item N length = n", a heading line, then n bytes in hex.
std::map<int, std::string> fileItems(const std::string &file) {
    std::map<int, std::string> items;
    std::size_t at = 0;
    while ((at = file.find("\nItem ", at)) != std::string::npos) {
        at += 6;
        const int index = std::stoi(file.substr(at));
        const auto eq = file.find("= ", at);
        const auto end = file.find('\n', eq);
        const unsigned long count = std::stoul(file.substr(eq + 2, end - eq - 2));
        std::string hex;
        if (count != 0) {
            std::size_t pos = file.find('\n', end + 1) + 1; // past the heading line
            while (hex.size() < count * 2 && pos < file.size()) {
                const char c = file[pos++];
                if (std::isxdigit(static_cast<unsigned char>(c)))
                    hex += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            }
        }
        items[index] = hex;
    }
    return items;
}

// A file holding text; the TempFile removes it.
std::string spill(TempFile &file, const std::string &text) {
    writeFile(file.path(), std::vector<unsigned char>(text.begin(), text.end()));
    return file.path();
}

// The DER SubjectPublicKeyInfo of a genconf text, by openssl.
bool genconf(const std::string &config, const std::string &out) {
    TempFile conf;
    spill(conf, config);
    int status = 0;
    runCommand("openssl asn1parse -genconf '" + conf.path() + "' -noout -out '" + out + "' 2>/dev/null", status);
    return status == 0;
}

class LocalTestKeys : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(qbr::test::opensslAvailable());
        ASSERT_FALSE(generatedDir().empty());
        items = fileItems(slurp(generatedDir() + "/ksinfo.localtest.qro.txt"));
        ASSERT_EQ(items.size(), 42u);
    }
    // Signs digest with key (DER signature) and asks openssl to verify it
    // with the public key file (DER), and again with one bit changed.
    void signAndVerify(ZkKeyObject *key, ZkAlgorithmImpl impl, ZkU32 digestId, const Bytes &digest,
                       const std::string &publicKey) {
        ASSERT_NE(key, nullptr);
        ZkSignatureForm form = ZK_SIGNATURE_FORM_DER;
        ZkAlgorithmObject *signer = nullptr;
        ASSERT_EQ(ZkCreateAlgorithmObject(local.ctx(), impl, &form, &signer), 0);
        unsigned char signature[128];
        ZkU32 length = 0;
        ASSERT_EQ(ZkSign(signer, key, nullptr, digestId, digest.data(), ZkU32(digest.size()), signature,
                         sizeof signature, &length),
                  0);
        ZkDestroyAlgorithmObject(&signer);
        TempFile digestFile, signatureFile, badFile;
        writeFile(digestFile.path(), digest);
        writeFile(signatureFile.path(), Bytes(signature, signature + length));
        Bytes bad(signature, signature + length);
        bad[length - 1] ^= 0x01;
        writeFile(badFile.path(), bad);
        const std::string verify = "openssl pkeyutl -verify -pubin -keyform DER -inkey '" + publicKey + "' -in '" +
                                   digestFile.path() + "' -sigfile '";
        int status = 0;
        const std::string answer = runCommand(verify + signatureFile.path() + "' 2>&1", status);
        EXPECT_EQ(status, 0) << answer;
        EXPECT_NE(answer.find("Verified Successfully"), std::string::npos) << answer;
        runCommand(verify + badFile.path() + "' >/dev/null 2>&1", status);
        EXPECT_NE(status, 0) << "a changed signature verified";
    }

    LocalContext local;
    std::map<int, std::string> items;
};

TEST_F(LocalTestKeys, DsaKeysSign) {
    Transport transport(local.ctx(), generatedDir());
    ASSERT_EQ(transport.status, 0);
    const auto *record = static_cast<const ZkLocalTestCtx *>(transport.t->providerCtx);
    const Bytes digest = [] {
        Bytes d(20);
        for (std::size_t i = 0; i < d.size(); ++i)
            d[i] = static_cast<unsigned char>(0xA0 + i);
        return d;
    }();
    struct Key {
        std::uint32_t slot;
        int y;
    };
    for (const Key key : {Key{qbr::localtest::kKeyDsaSign, 32}, Key{qbr::localtest::kKeyDsaSecond, 34}}) {
        SCOPED_TRACE("DSA key of item " + std::to_string(key.y));
        TempFile spki;
        ASSERT_TRUE(genconf("asn1=SEQUENCE:spki\n[spki]\nalg=SEQUENCE:alg\nkey=BITWRAP,INTEGER:0x" + items[key.y] +
                                "\n[alg]\noid=OID:dsaEncryption\nparams=SEQUENCE:params\n[params]\np=INTEGER:0x" +
                                items[29] + "\nq=INTEGER:0x" + items[30] + "\ng=INTEGER:0x" + items[31] + "\n",
                            spki.path()));
        signAndVerify(record->keys[key.slot], ZkAlgorithmImplDSASignVerify, ZK_DIGEST_ID_SHA1, digest, spki.path());
    }
}

TEST_F(LocalTestKeys, EcdsaKeysSign) {
    Transport transport(local.ctx(), generatedDir());
    ASSERT_EQ(transport.status, 0);
    const auto *record = static_cast<const ZkLocalTestCtx *>(transport.t->providerCtx);
    Bytes digest(32);
    for (std::size_t i = 0; i < digest.size(); ++i)
        digest[i] = static_cast<unsigned char>(0x30 + i);

    // The signing key: the public key of the certificate authority's
    // certificate.
    TempFile cert, signingKey;
    writeFile(cert.path(), qbr::test::fromHex(items[28]));
    int status = 0;
    runCommand("openssl x509 -inform DER -in '" + cert.path() + "' -pubkey -noout | openssl pkey -pubin -outform DER "
               "-out '" + signingKey.path() + "' 2>/dev/null",
               status);
    ASSERT_EQ(status, 0);
    signAndVerify(record->keys[qbr::localtest::kKeyEcdsaSign], ZkAlgorithmImplECDSASignVerify, ZK_DIGEST_ID_SHA256,
                  digest, signingKey.path());

    // The second key from its coordinates (items 36 and 37).
    TempFile second;
    ASSERT_TRUE(genconf("asn1=SEQUENCE:spki\n[spki]\nalg=SEQUENCE:alg\nkey=FORMAT:HEX,BITSTRING:04" + items[36] +
                            items[37] + "\n[alg]\noid=OID:id-ecPublicKey\ncurve=OID:prime256v1\n",
                        second.path()));
    signAndVerify(record->keys[qbr::localtest::kKeyEcdsaSecond], ZkAlgorithmImplECDSASignVerify, ZK_DIGEST_ID_SHA256,
                  digest, second.path());
}

} // namespace
} // namespace localtest_keys_test
