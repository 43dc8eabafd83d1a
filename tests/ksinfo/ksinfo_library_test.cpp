// What tools/make-ksinfo writes is what the library reads: its district
// parameters in both armours fill districts through
// ZkDistrictParamBase64Params (named as the keyed lines say, with the key
// schemas, validity, parameter sets and trusted certificate the generator
// put in), and its policy template, turned into the policy text by the
// independent model tests/tools/policy_template_model.py, is a client
// policy the policy reader takes, answering the generated key-refresh ages,
// key-number table and policy URL.
//
// The texts are taken out of the information file by the independent
// reader tests/tools/ksinfo_model.py, so this test depends on no reader of
// the library's own beyond the ones under test.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>

#include "qbr-core/ibe/api/policyctx.h"
#include "qbr-core/crypto/object/paramobj.h"
#include "qbr-core/ibe/district/district_fill.h"
#include "qbr-core/ibe/district/district_layout.h"
#include "qbr-core/providers/der/oids.h"
#include "qbr-core/providers/policy/localdefault/client_policy.h"
#include "support/openssl_cli.h"
#include "support/test_context.h"
#include "quiblumo/quiblumo.h"
#include "quiblumo/zk_ibe.h"

namespace {

using qbr::test::runCommand;

const std::string kRoot = QBR_KSINFO_SOURCE_DIR;
const std::string kDistrict = "localtest.qro";
const std::string kQualified = "localtest.qro#3";

std::string readAll(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The value of a keyed line "key = value".
std::string keyed(const std::string &info, const std::string &key) {
    const std::string marker = "\n" + key + " = ";
    const std::size_t at = info.find(marker);
    if (at == std::string::npos)
        return "(missing)";
    const std::size_t start = at + marker.size();
    return info.substr(start, info.find_first_of("\r\n", start) - start);
}

std::string itemText(const ZkItem &item) {
    return std::string(reinterpret_cast<const char *>(item.data), item.len);
}

template <typename A>
bool sameOid(const ZkItem &item, const A &oid) {
    return item.len == oid.size() && std::memcmp(item.data, oid.data(), oid.size()) == 0;
}

struct District {
    explicit District(ZkLibCtx *ctx) { status = ZkCreateDistrictObject(ctx, ZkDistrictImplBasic, nullptr, &d); }
    ~District() { ZkDestroyDistrictObject(&d); }
    ZkDistrictObject *d = nullptr;
    int status = 0;
};

class KsinfoLibrary : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/ksinfo-library.XXXXXX";
        const char *made = mkdtemp(pattern);
        ASSERT_NE(made, nullptr);
        dir_ = made;
        int status = 0;
        runCommand("sh '" + kRoot + "/tools/make-ksinfo' -d " + kDistrict + " -s 3 -o '" + dir_ +
                       "/out' >/dev/null 2>&1",
                   status);
        ASSERT_EQ(status, 0) << "make-ksinfo failed";
        infoPath_ = dir_ + "/out/ksinfo." + kDistrict + ".txt";
        policyPath_ = dir_ + "/out/ksinfo.localtest.policy.txt";
        info_ = readAll(infoPath_);
        ASSERT_FALSE(info_.empty());
        ZkMpIntCtx *mp = nullptr;
        ASSERT_EQ(ZkCreateMpIntCtx(context_.ctx(), ZkMpIntImplOpenSSL, nullptr, &mp), 0);
        ASSERT_EQ(ZkSetLibCtxParam(context_.ctx(), ZkLibCtxParamMpCtx, mp), 0);
        ZkDestroyMpIntCtx(&mp);
    }
    void TearDown() override {
        ZkSetLibCtxParam(context_.ctx(), ZkLibCtxParamMpCtx, nullptr);
        if (!dir_.empty()) {
            int status = 0;
            runCommand("rm -rf '" + dir_ + "'", status);
        }
    }

    std::string extract(const char *kind) {
        int status = 0;
        std::string text = runCommand("python3 '" + kRoot + "/tests/tools/ksinfo_model.py' --extract " + kind +
                                          " '" + infoPath_ + "'",
                                      status);
        EXPECT_EQ(status, 0);
        return text;
    }

    std::string trail() const {
        std::string text;
        for (const auto &e : context_.lastEntries())
            text += std::string(e.functionName ? e.functionName : "?") + ":" + std::to_string(e.location) + " " +
                    std::to_string(e.status) + (e.description ? std::string(" (") + e.description + ")" : "") + "\n";
        return text;
    }

    static std::int32_t askNumber(ZkPolicyCtx *policy, ZkU32 code) {
        void *answer = nullptr;
        EXPECT_EQ(CorxPolicyGetInfoAlloc(policy, code, nullptr, &answer), 0);
        if (answer == nullptr)
            return -1;
        const std::int32_t value = *static_cast<const std::int32_t *>(answer);
        CorxPolicyGetInfoFree(policy, answer);
        return value;
    }

    qbr::test::TestContext context_;
    std::string dir_, infoPath_, policyPath_, info_;
};

// One generation per process: the generator runs the openssl command line
// some forty times, so every check of its output is in this one case.
TEST_F(KsinfoLibrary, GeneratedFilesReadByTheLibrary) {
    EXPECT_EQ(keyed(info_, "Orig District Name"), kQualified);
    EXPECT_EQ(keyed(info_, "IETF District Name"), kQualified);
    const int year = [] {
        const std::time_t now = std::time(nullptr);
        std::tm utc{};
        gmtime_r(&now, &utc);
        return utc.tm_year + 1900;
    }();

    {
        SCOPED_TRACE("PKCS7 armour, public-parameter record");
        const std::string text = extract("pkcs7");
        ASSERT_EQ(text.rfind("-----BEGIN PKCS7-----", 0), 0u);
        {
            District district(context_.ctx());
            ASSERT_EQ(district.status, 0);
            CorxDistrictSetSymmetric(district.d, 1);
            ASSERT_EQ(ZkSetDistrictParam(district.d, ZkDistrictParamBase64Params, const_cast<char *>(text.c_str())),
                      0)
                << trail();
            const ZkDistrictObject *d = district.d;
            EXPECT_EQ(itemText(d->qualifiedName), keyed(info_, "Orig District Name"));
            EXPECT_EQ(itemText(d->domainName), kDistrict);
            EXPECT_EQ(d->paramCount, 1u);
            EXPECT_EQ(d->namedCount, 0u);
            ASSERT_EQ(d->keySchemas.count, 2u);
            EXPECT_TRUE(sameOid(d->keySchemas.oids[0], qbr::oid::kSchemaAppId));
            EXPECT_TRUE(sameOid(d->keySchemas.oids[1], qbr::oid::kSchemaEmail));
            EXPECT_EQ(d->trustedCerts.count, 1u);
            EXPECT_EQ(d->extensions.count, 2u);
            EXPECT_EQ(d->dsaParams, nullptr);
            EXPECT_EQ(static_cast<int>(d->validityStart.year), year);
            EXPECT_EQ(static_cast<int>(d->validityEnd.year), year + 10);
        }
        {
            // The record's BF set is a curve (RFC 5091 type 1): a district
            // without the symmetric mark loads it as its one BF parameter
            // set, its prime of 512 bits.
            District district(context_.ctx());
            ASSERT_EQ(district.status, 0);
            EXPECT_EQ(ZkSetDistrictParam(district.d, ZkDistrictParamBase64Params, const_cast<char *>(text.c_str())),
                      0)
                << trail();
            ASSERT_EQ(district.d->paramCount, 1u);
            EXPECT_EQ(district.d->paramObjects[0]->flags & ZK_KEY_KIND_MASK, ZK_KEY_KIND_BF);
            void *view = nullptr;
            ASSERT_EQ(ZkGetParameterParam(district.d->paramObjects[0], ZkParameterParamBFType1IBEParams, &view), 0);
            ZkItem p = static_cast<const ZkBFType1IBEParamsInfo *>(view)->p;
            while (p.len != 0 && p.data[0] == 0) {
                ++p.data;
                --p.len;
            }
            EXPECT_EQ(p.len, 64u);
        }
    }
    {
        SCOPED_TRACE("IETF armour, district record of version 2");
        const std::string text = extract("ietf");
        ASSERT_EQ(text.rfind("-----BEGIN IETF DISTRICT PARAMETERS-----", 0), 0u);
        District district(context_.ctx());
        ASSERT_EQ(district.status, 0);
        ASSERT_EQ(ZkSetDistrictParam(district.d, ZkDistrictParamBase64Params, const_cast<char *>(text.c_str())), 0)
            << trail();
        const ZkDistrictObject *d = district.d;
        EXPECT_EQ(itemText(d->qualifiedName), keyed(info_, "IETF District Name"));
        // The sets in file order: BF (the default), BB type 1 of the 1024-bit
        // size, BBX 2048 and 3072, the raw-kept set .1.2.8.5, and BB type 1
        // of the sizes 2048 and 3072 (without -x no BBX 7680 and 15360).
        ASSERT_EQ(d->paramCount, 7u);
        EXPECT_EQ(d->currentParams, d->paramObjects[0]);
        const struct {
            std::uint32_t kind;
            std::uint32_t size;
        } sets[] = {{ZK_KEY_KIND_BF, 0},     {ZK_KEY_KIND_BB, 1024},   {ZK_KEY_KIND_BBX, 2048}, {ZK_KEY_KIND_BBX, 3072},
                    {0, 0},                  {ZK_KEY_KIND_BB, 2048},   {ZK_KEY_KIND_BB, 3072}};
        for (std::size_t i = 0; i < 7; ++i) {
            if (i == 4)
                continue; // the raw-kept set, below
            EXPECT_EQ(d->paramObjects[i]->flags & ZK_KEY_KIND_MASK, sets[i].kind) << "set " << i;
            if (sets[i].size != 0) {
                EXPECT_EQ(d->paramObjects[i]->cloneWord, sets[i].size) << "set " << i;
            }
        }
        EXPECT_EQ(d->paramObjects[4]->flags, 0xA0000A41u);
        EXPECT_EQ(d->paramObjects[4]->encoding.len, 16u);
        ASSERT_EQ(d->keySchemas.count, 1u);
        EXPECT_TRUE(sameOid(d->keySchemas.oids[0], qbr::oid::kSchemaAppId));
        EXPECT_EQ(d->trustedCerts.count, 1u);
        EXPECT_EQ(static_cast<int>(d->validityEnd.year), year + 10);
    }
    {
        SCOPED_TRACE("policy");
        int status = 0;
        const std::string text = runCommand("python3 '" + kRoot + "/tests/tools/policy_template_model.py' --text " +
                                                kDistrict + " '" + policyPath_ + "'",
                                            status);
        ASSERT_EQ(status, 0);
        ZkPolicyCtx *policy = nullptr;
        ASSERT_EQ(ZkCreatePolicyCtx(context_.ctx(), ZkPolicyImplXmlBuffer, const_cast<char *>(text.c_str()), &policy),
                  0)
            << trail();
        EXPECT_EQ(askNumber(policy, ZK_POLICY_INFO_KEY_REFRESH_INTERVAL), 3600);
        EXPECT_EQ(askNumber(policy, ZK_POLICY_INFO_KEY_HARD_EXPIRATION), 86400);
        void *answer = nullptr;
        ASSERT_EQ(CorxPolicyGetInfoAlloc(policy, ZK_POLICY_INFO_CLIENT_POLICY_URL, nullptr, &answer), 0);
        ASSERT_NE(answer, nullptr);
        const auto *url = static_cast<const ZkPolicyTextAnswer *>(answer);
        EXPECT_EQ(itemText(url->text), keyed(info_, "Policy URL"));
        CorxPolicyGetInfoFree(policy, answer);
        answer = nullptr;
        ASSERT_EQ(CorxPolicyGetInfoAlloc(policy, ZK_POLICY_INFO_KEY_NUM_TABLES, nullptr, &answer), 0);
        ASSERT_NE(answer, nullptr);
        const auto *tables = static_cast<const CorxList *>(answer);
        ASSERT_EQ(tables->count, 1u);
        const auto *table = static_cast<const CorxKeyNumTable *>(tables->elements[0].element);
        EXPECT_EQ(table->currentNumber, 1u);
        ASSERT_EQ(table->keyNumbers->count, 2u);
        for (std::uint32_t i = 0; i < 2; ++i) {
            const auto *record = static_cast<const ZkFPEKeyNumInfo *>(table->keyNumbers->elements[i].element);
            EXPECT_EQ(record->keyNumber, i + 1);
            EXPECT_EQ(std::string(record->fields.district), std::string(kDistrict) + "#3");
            EXPECT_EQ(record->fields.algorithm, 31u);
            EXPECT_EQ(record->fields.keySize, 256u);
        }
        CorxPolicyGetInfoFree(policy, answer);
        EXPECT_EQ(ZkDestroyPolicyCtx(&policy), 0);
    }
}

} // namespace
