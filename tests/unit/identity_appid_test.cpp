// Tests of application identities at the identity object: fields from text
// and back, the full text, defaults of the fields, the symmetric marks, and
// the algorithm an encoding names.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "identity_fixture.h"
#include "qbr-core/ibe/identity/identity.h"
#include "support/data_file.h"
#include "support/openssl_cli.h"

namespace {

using qbr::test::encodeIdentity;
using qbr::test::IdentityContext;
using qbr::test::IdentityHandle;
using qbr::test::readFile;
using qbr::test::sameTime;
using qbr::test::timeOf;
using Bytes = std::vector<unsigned char>;

class IdentityAppIdTest : public ::testing::Test {
protected:
    IdentityContext ic_;
    ZkLibCtx *ctx() const { return ic_.ctx(); }
};

// Lines of the table with the text from the sixth field to the end.
struct TextCase {
    int line;
    std::string param;
    int status;
    std::string algorithm, keySize, symmetric, text;
};

std::vector<TextCase> readTextCases() {
    std::vector<TextCase> cases;
    for (const auto &line : qbr::test::readDataFile("identity/appid_texts.txt")) {
        const auto &f = line.fields;
        EXPECT_GE(f.size(), 6u);
        if (f.size() < 6)
            continue;
        cases.push_back({line.lineNumber, f[0], std::stoi(f[1]), f[2], f[3], f[4], f[5]});
    }
    return cases;
}

TEST_F(IdentityAppIdTest, TextsSetIdentitiesThatReadBack) {
    const auto cases = readTextCases();
    ASSERT_FALSE(cases.empty());
    for (const TextCase &c : cases) {
        SCOPED_TRACE("line " + std::to_string(c.line) + ": " + c.text);
        IdentityHandle h;
        ASSERT_EQ(ic_.create(h), 0);
        int status = 0;
        if (c.param == "text") {
            ZkAppIdStringInfo info{};
            info.text = c.text.c_str();
            status = ZkSetIdentityParam(h.id, ZkIdentityParamAppIdString, &info);
        } else {
            status = ZkSetIdentityParam(h.id, ZkIdentityParamFullAppIdString, const_cast<char *>(c.text.c_str()));
        }
        ASSERT_EQ(status, c.status);
        if (status != 0) {
            EXPECT_EQ(h.id->record, nullptr);
            continue;
        }
        EXPECT_EQ(h.id->algorithm, std::stoul(c.algorithm));
        EXPECT_EQ(h.id->keySize, std::stoul(c.keySize));
        EXPECT_EQ(h.id->symmetric, std::stoul(c.symmetric));
        void *out = nullptr;
        ASSERT_EQ(ZkGetIdentityParam(h.id, ZkIdentityParamAppId, &out), 0);
        const ZkAppIdInfo fields = *static_cast<ZkAppIdInfo *>(out);
        EXPECT_EQ(fields.algorithm, h.id->algorithm);
        // The text the identity writes sets an identity with the same
        // fields and the same encoding.
        ASSERT_EQ(ZkGetIdentityParam(h.id, ZkIdentityParamAppIdString, &out), 0);
        const std::string built = static_cast<ZkAppIdStringInfo *>(out)->text;
        IdentityHandle again;
        ASSERT_EQ(ic_.create(again), 0);
        ZkAppIdStringInfo info{};
        info.text = built.c_str();
        ASSERT_EQ(ZkSetIdentityParam(again.id, ZkIdentityParamAppIdString, &info), 0) << built;
        Bytes a, b;
        if (h.id->district != nullptr) {
            ASSERT_EQ(encodeIdentity(h.id, 255 | ZK_ID_FLAG_NO_PARAMS, a), 0);
            ASSERT_EQ(encodeIdentity(again.id, 255 | ZK_ID_FLAG_NO_PARAMS, b), 0);
            EXPECT_EQ(a, b);
        }
        if (c.param == "full") {
            ASSERT_EQ(ZkGetIdentityParam(h.id, ZkIdentityParamFullAppIdString, &out), 0);
            EXPECT_EQ(std::string(static_cast<char *>(out)), built);
        }
    }
}

TEST_F(IdentityAppIdTest, BuiltTextOfThePlainForm) {
    IdentityHandle h;
    ASSERT_EQ(ic_.create(h), 0);
    ZkAppIdStringInfo info{};
    info.text = "bob:20240101000000Z:acme#1:payroll:AES-CBC:256";
    ASSERT_EQ(ZkSetIdentityParam(h.id, ZkIdentityParamAppIdString, &info), 0);
    void *out = nullptr;
    ASSERT_EQ(ZkGetIdentityParam(h.id, ZkIdentityParamAppIdString, &out), 0);
    const std::string built = static_cast<ZkAppIdStringInfo *>(out)->text;
    EXPECT_EQ(built.rfind("bob:240101000000Z:acme#1:payroll:AES-CBC:256", 0), 0u) << built;
}

TEST_F(IdentityAppIdTest, FieldDefaultsAndRefusals) {
    ZkAppIdInfo info{};
    info.commonName = "bob";
    info.time = timeOf("20240101000000Z");
    IdentityHandle h;
    ASSERT_EQ(ic_.app(h, info), 0);
    void *out = nullptr;
    ASSERT_EQ(ZkGetIdentityParam(h.id, ZkIdentityParamAppId, &out), 0);
    const auto *kept = static_cast<ZkAppIdInfo *>(out);
    EXPECT_EQ(kept->algorithm, ZK_ID_ALG_BB_IBE);
    EXPECT_EQ(kept->keySize, 1024u);
    EXPECT_STREQ(kept->application, "email");
    EXPECT_EQ(kept->district, nullptr);
    EXPECT_EQ(h.id->district, nullptr);
    // Full text needs a district.
    EXPECT_EQ(ZkGetIdentityParam(h.id, ZkIdentityParamFullAppIdString, &out), ZK_ERROR_GET_INFO_UNAVAILABLE);

    struct Case {
        const char *name;
        const char *commonName;
        ZkTime time;
        const char *district;
        ZkU32 algorithm, keySize;
        int status;
    };
    const std::vector<Case> cases = {
        {"no common name", nullptr, timeOf("20240101000000Z"), nullptr, 21, 128, ZK_ERROR_INVALID_ASSOCIATED_INFO},
        {"empty common name", "", timeOf("20240101000000Z"), nullptr, 21, 128, ZK_ERROR_INVALID_ASSOCIATED_INFO},
        {"unknown algorithm", "bob", timeOf("20240101000000Z"), nullptr, 99, 0, ZK_ERROR_INVALID_ASSOCIATED_INFO},
        {"size the algorithm does not take", "bob", timeOf("20240101000000Z"), nullptr, 21, 100,
         ZK_ERROR_INVALID_ASSOCIATED_INFO},
        {"BF-IBE with a size", "bob", timeOf("20240101000000Z"), nullptr, 1, 1024, ZK_ERROR_INVALID_ASSOCIATED_INFO},
        {"invalid time", "bob", ZkTime{2024, 2, 30, 0, 0, 0}, nullptr, 21, 128, ZK_ERROR_INVALID_ASSOCIATED_INFO},
        {"time before 1970", "bob", timeOf("19691231235959Z"), nullptr, 21, 128, ZK_ERROR_INVALID_ASSOCIATED_INFO},
        {"district without '#'", "bob", timeOf("20240101000000Z"), "acme", 21, 128, ZK_ERROR_INVALID_ASSOCIATED_INFO},
        {"district '#' first", "bob", timeOf("20240101000000Z"), "#12", 21, 128, ZK_ERROR_INVALID_ASSOCIATED_INFO},
        {"empty district is none", "bob", timeOf("20240101000000Z"), "", 21, 128, 0},
        {"now", "bob", ZkTime{}, "acme#", 30, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ZkAppIdInfo given{};
        given.commonName = c.commonName;
        given.time = c.time;
        given.district = c.district;
        given.algorithm = c.algorithm;
        given.keySize = c.keySize;
        IdentityHandle id;
        ASSERT_EQ(ic_.create(id), 0);
        EXPECT_EQ(ZkSetIdentityParam(id.id, ZkIdentityParamAppId, &given), c.status);
        EXPECT_EQ(id.id->record != nullptr, c.status == 0);
        EXPECT_EQ(id.id->district != nullptr, c.status == 0 && c.district != nullptr && c.district[0] != '\0');
        if (c.status == 0 && c.time.month == 0) {
            ASSERT_EQ(ZkGetIdentityParam(id.id, ZkIdentityParamTime, &out), 0);
            EXPECT_GE(static_cast<ZkTime *>(out)->year, 2024);
        }
    }
    EXPECT_EQ(ZkSetIdentityParam(h.id, ZkIdentityParamAppId, &info), ZK_ERROR_INVALID_SET); // has one already
    IdentityHandle fresh;
    ASSERT_EQ(ic_.create(fresh), 0);
    EXPECT_EQ(ZkSetIdentityParam(fresh.id, ZkIdentityParamAppId, nullptr), ZK_ERROR_INVALID_ASSOCIATED_INFO);
}

TEST_F(IdentityAppIdTest, AlgorithmOfAnEncoding) {
    struct Case {
        const char *golden;
        std::uint32_t algorithm;
    };
    const std::vector<Case> cases = {{"email_v1", 1},       {"email_v2", 1},        {"app_serial0", 21},
                                     {"app_serial2p32", 1}, {"app_serial2p63", 30}, {"app_serialmax", 23}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.golden);
        const Bytes der = readFile(std::string(QBR_TEST_DATA_DIR) + "/identity/goldens/" + c.golden + ".der");
        std::uint32_t algorithm = 0;
        ASSERT_EQ(CorxGetAlgFromEncodedIdentity(ctx(), der.data(), static_cast<std::uint32_t>(der.size()), &algorithm),
                  0);
        EXPECT_EQ(algorithm, c.algorithm);
    }
    // Another schema OID, and an application value that does not decode.
    Bytes der = readFile(std::string(QBR_TEST_DATA_DIR) + "/identity/goldens/app_serial0.der");
    std::uint32_t algorithm = 0;
    Bytes otherSchema = der;
    otherSchema[22] ^= 0x7F; // the last octet of the schema OID
    EXPECT_EQ(CorxGetAlgFromEncodedIdentity(ctx(), otherSchema.data(), static_cast<std::uint32_t>(otherSchema.size()),
                                            &algorithm),
              ZK_ERROR_INVALID_ALGORITHM);
    Bytes notOctets = der;
    notOctets[23] = 0x30; // the schema value becomes a SEQUENCE
    EXPECT_EQ(CorxGetAlgFromEncodedIdentity(ctx(), notOctets.data(), static_cast<std::uint32_t>(notOctets.size()),
                                            &algorithm),
              ZK_ERROR_INVALID_ENCODING);
    EXPECT_EQ(CorxGetAlgFromEncodedIdentity(ctx(), der.data(), 5, &algorithm), ZK_ERROR_INVALID_ENCODING);
}

} // namespace
