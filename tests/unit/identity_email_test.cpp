// Tests of e-mail identities and validity periods: the period starts of an
// independent model (tests/tools/email_period_model.py, vectors in
// tests/data/identity/email_period.txt) for e-mail identities with default
// and explicit settings and for application identities rounded down to a
// period, and the e-mail parameters' own cases.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "identity_fixture.h"
#include "qbr-core/ibe/identity/identity.h"

namespace {

using qbr::test::encodeIdentity;
using qbr::test::IdentityContext;
using qbr::test::IdentityHandle;
using qbr::test::sameTime;
using qbr::test::timeOf;
using Block = std::map<std::string, std::string>;

// Blocks of "key = value" lines separated by empty lines; '#' comments.
std::vector<Block> readBlocks(const std::string &name) {
    std::ifstream in(std::string(QBR_TEST_DATA_DIR) + "/" + name);
    EXPECT_TRUE(in.good()) << name;
    std::vector<Block> blocks;
    Block current;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line[0] == '#')
            continue;
        if (line.empty()) {
            if (!current.empty())
                blocks.push_back(std::move(current));
            current.clear();
            continue;
        }
        const auto eq = line.find(" = ");
        if (eq == std::string::npos) {
            ADD_FAILURE() << "bad line: " << line;
            continue;
        }
        current[line.substr(0, eq)] = line.substr(eq + 3);
    }
    if (!current.empty())
        blocks.push_back(std::move(current));
    return blocks;
}

ZkTime timeFields(const std::string &text) {
    std::istringstream in(text);
    ZkTime t{};
    in >> t.year >> t.month >> t.day >> t.hour >> t.minute >> t.second;
    return t;
}

int statusOf(const std::string &name) {
    if (name == "ok")
        return 0;
    if (name == "ZK_ERROR_INVALID_ASSOCIATED_INFO")
        return ZK_ERROR_INVALID_ASSOCIATED_INFO;
    if (name == "ZK_ERROR_INVALID_TIME")
        return ZK_ERROR_INVALID_TIME;
    ADD_FAILURE() << "unknown status " << name;
    return -1;
}

class IdentityEmailTest : public ::testing::Test {
protected:
    IdentityContext ic_;
    ZkLibCtx *ctx() const { return ic_.ctx(); }
};

TEST_F(IdentityEmailTest, PeriodStartsAgreeWithTheModel) {
    const auto blocks = readBlocks("identity/email_period.txt");
    ASSERT_GT(blocks.size(), 200u);
    std::map<std::string, int> kinds;
    for (const Block &b : blocks) {
        const std::string kind = b.at("kind");
        SCOPED_TRACE(kind + ": " + b.at("note") + " (" + b.at("address") + ")");
        ++kinds[kind];
        const std::string address = b.at("address");
        const ZkTime time = timeFields(b.at("time"));
        const ZkTime base = timeFields(b.at("base"));
        const ZkU32 period = static_cast<ZkU32>(std::stoul(b.at("period")));
        const ZkU32 count = static_cast<ZkU32>(std::stoul(b.at("count")));
        IdentityHandle h;
        ASSERT_EQ(ic_.create(h), 0);

        if (b.count("offset") != 0) {
            std::uint32_t offset = 0;
            const std::string lower = b.at("common_name");
            ZkU32 p = period != 0 ? period : ZK_EMAIL_PERIOD;
            ZkU32 n = count != 0 ? count : ZK_EMAIL_OFFSET_COUNT;
            ASSERT_EQ(CorxDetermineBaseTimeOffset(ctx(), lower.data(), static_cast<std::uint32_t>(lower.size()), p, n,
                                                  &offset),
                      0);
            EXPECT_EQ(std::to_string(offset), b.at("offset"));
        }

        if (kind == "app_validity") {
            ZkAppIdValidityInfo info{};
            info.fields.commonName = address.c_str();
            info.fields.time = time;
            info.baseTime = base;
            info.validityPeriod = period;
            info.offsetCount = count;
            ASSERT_EQ(ZkSetIdentityParam(h.id, ZkIdentityParamAppIdValidity, &info), statusOf(b.at("set")));
            if (b.at("set") != "ok")
                continue;
            void *out = nullptr;
            ASSERT_EQ(ZkGetIdentityParam(h.id, ZkIdentityParamAppId, &out), 0);
            EXPECT_TRUE(sameTime(static_cast<ZkAppIdInfo *>(out)->time, timeFields(b.at("start"))));
            continue;
        }

        int status = 0;
        if (kind == "email") {
            ZkEmailInfo info{address.c_str(), time};
            status = ZkSetIdentityParam(h.id, ZkIdentityParam822Email, &info);
        } else {
            ASSERT_EQ(kind, "email_validity");
            ZkEmailValidityInfo info{address.c_str(), time, base, period, count};
            status = ZkSetIdentityParam(h.id, ZkIdentityParam822EmailValidity, &info);
        }
        ASSERT_EQ(status, statusOf(b.at("set")));
        if (status != 0) {
            EXPECT_EQ(h.id->record, nullptr);
            continue;
        }
        void *out = nullptr;
        ASSERT_EQ(ZkGetIdentityParam(h.id, ZkIdentityParamCommonName, &out), 0);
        const auto *name = static_cast<ZkItem *>(out);
        EXPECT_EQ(std::string(reinterpret_cast<char *>(name->data), name->len), b.at("common_name"));
        ASSERT_EQ(ZkGetIdentityParam(h.id, ZkIdentityParam822Email, &out), 0);
        EXPECT_EQ(std::string(static_cast<ZkEmailValidityInfo *>(out)->address), address); // case kept
        EXPECT_EQ(ZkGetIdentityParam(h.id, ZkIdentityParamTime, &out), ZK_ERROR_GET_INFO_UNAVAILABLE);

        qbr::test::DistrictHandle d;
        ASSERT_EQ(ic_.district(d, "acme#1"), 0);
        ASSERT_EQ(ZkSetIdentityParam(h.id, ZkIdentityParamDistrict, d.district), 0);
        std::vector<unsigned char> der;
        ASSERT_EQ(encodeIdentity(h.id, ZK_ID_VERSION_2 | ZK_ID_FLAG_NO_PARAMS, der), statusOf(b.at("encode")));
        if (b.at("encode") != "ok")
            continue;
        ASSERT_EQ(ZkGetIdentityParam(h.id, ZkIdentityParamTime, &out), 0);
        EXPECT_TRUE(sameTime(*static_cast<ZkTime *>(out), timeFields(b.at("start"))));
        // Once encoded, the info's time is the period start.
        ASSERT_EQ(ZkGetIdentityParam(h.id, ZkIdentityParam822Email, &out), 0);
        EXPECT_TRUE(sameTime(static_cast<ZkEmailValidityInfo *>(out)->time, timeFields(b.at("start"))));
    }
    EXPECT_GT(kinds["email"], 0);
    EXPECT_GT(kinds["email_validity"], 0);
    EXPECT_GT(kinds["app_validity"], 0);
}

TEST_F(IdentityEmailTest, InfosWithoutAnAddress) {
    IdentityHandle h;
    ASSERT_EQ(ic_.create(h), 0);
    EXPECT_EQ(ZkSetIdentityParam(h.id, ZkIdentityParam822Email, nullptr), ZK_ERROR_INVALID_ASSOCIATED_INFO);
    EXPECT_EQ(ZkSetIdentityParam(h.id, ZkIdentityParam822EmailValidity, nullptr), ZK_ERROR_INVALID_ASSOCIATED_INFO);
    ZkEmailInfo noAddress{nullptr, timeOf("20240310120000Z")};
    EXPECT_EQ(ZkSetIdentityParam(h.id, ZkIdentityParam822Email, &noAddress), ZK_ERROR_INVALID_ASSOCIATED_INFO);
    EXPECT_EQ(h.id->record, nullptr);
    ZkAppIdValidityInfo app{};
    EXPECT_EQ(ZkSetIdentityParam(h.id, ZkIdentityParamAppIdValidity, &app), ZK_ERROR_INVALID_ASSOCIATED_INFO);
    EXPECT_EQ(ZkSetIdentityParam(h.id, ZkIdentityParamAppIdValidity, nullptr), ZK_ERROR_INVALID_ASSOCIATED_INFO);
}

TEST_F(IdentityEmailTest, DecodedIdentityKeepsItsPeriodStart) {
    IdentityHandle h;
    ASSERT_EQ(ic_.email(h, "Dana@Example.org", timeOf("20240101093000Z"), "north#12"), 0);
    std::vector<unsigned char> der;
    ASSERT_EQ(encodeIdentity(h.id, ZK_ID_VERSION_DEFAULT | ZK_ID_FLAG_NO_PARAMS, der), 0);
    void *out = nullptr;
    ASSERT_EQ(ZkGetIdentityParam(h.id, ZkIdentityParamTime, &out), 0);
    const ZkTime start = *static_cast<ZkTime *>(out);

    IdentityHandle d;
    ASSERT_EQ(ic_.create(d), 0);
    ZkIdentitySchemaDecode decoders[] = {ZkIdentitySchemaDecode822Email};
    ASSERT_EQ(ZkDecodeIdentity(der.data(), static_cast<ZkU32>(der.size()), decoders, 1, nullptr, d.id), 0);
    ASSERT_EQ(ZkGetIdentityParam(d.id, ZkIdentityParamTime, &out), 0);
    EXPECT_TRUE(sameTime(*static_cast<ZkTime *>(out), start));
    // Version 2 of the decoded identity names the same period.
    std::vector<unsigned char> v2;
    ASSERT_EQ(encodeIdentity(d.id, ZK_ID_VERSION_2 | ZK_ID_FLAG_NO_PARAMS, v2), 0);
    ASSERT_EQ(ZkGetIdentityParam(d.id, ZkIdentityParamTime, &out), 0);
    EXPECT_TRUE(sameTime(*static_cast<ZkTime *>(out), start));
}

} // namespace
