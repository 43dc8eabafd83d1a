// District determination against the loopback key server (tests/keyserver,
// started by the ctest fixture) with a scripted policy and a memory store:
// the lookup steps in their order and stop rules; the e-mail domain's
// district marked so that no stored credential reaches its key server,
// while a district the policy names gets them; a negative record within
// the policy's negative lifetime asks no server unless the policy lists the
// district; network access off asks nothing; the parameters of a named
// district from the store while fresh, downloaded and stored otherwise, and
// with strict checking off an expired stored record used when the server
// is down.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "https_keyserver.h"
#include "qbr-core/crypto/object/libctx_layout.h"
#include "qbr-core/ibe/district/district_fill.h"
#include "qbr-core/ibe/district/district_protocol.h"
#include "qbr-core/ibe/identity/identity.h"
#include "qbr-core/providers/policy/localdefault/policyinfo.h"
#include "qbr-core/providers/policy/policyctx_layout.h"
#include "qbr-core/providers/storage/storage_layout.h"
#include "qbr-core/providers/time/clock_seam.h"
#include "qbr-core/providers/transport/transport_layout.h"
#include "quiblumo/quiblumo.h"
#include "quiblumo/zk_transport_curl.h"
#include "support/test_context.h"

namespace {

using qbr::test::KeyServer;

// A policy that answers what the test scripts: integers and names (with the
// whitelist state for code 260); any other code has no answer.
struct Script {
    std::map<std::uint32_t, std::int32_t> integers;
    std::map<std::uint32_t, std::string> names;
    std::uint32_t whitelistState = 0;
    std::vector<std::uint32_t> asked;
};

int scriptedAlloc(ZkPolicyCtx *policy, std::uint32_t code, void *, void **answer) {
    auto *script = static_cast<Script *>(policy->providerCtx);
    ZkLibCtx *ctx = policy->header.libCtx;
    script->asked.push_back(code);
    *answer = nullptr;
    if (auto i = script->integers.find(code); i != script->integers.end()) {
        auto *block = static_cast<std::int32_t *>(CorxNewPolicyAnswer(ctx, sizeof(std::int32_t), "scripted"));
        *block = i->second;
        *answer = block;
    } else if (auto n = script->names.find(code); n != script->names.end()) {
        if (code == ZK_POLICY_INFO_FEDERATION_WHITELIST) {
            auto *block = static_cast<ZkPolicyWhitelistAnswer *>(
                CorxNewPolicyAnswer(ctx, sizeof(ZkPolicyWhitelistAnswer) + n->second.size() + 1, "scripted"));
            auto *text = reinterpret_cast<unsigned char *>(block + 1);
            std::memcpy(text, n->second.c_str(), n->second.size() + 1);
            block->text = ZkItem{text, static_cast<ZkU32>(n->second.size())};
            block->state = script->whitelistState;
            *answer = block;
        } else {
            return CorxNewPolicyTextAnswer(ctx, n->second.data(), static_cast<std::uint32_t>(n->second.size()),
                                           answer, "scripted");
        }
    }
    return 0;
}

int scriptedFree(ZkPolicyCtx *policy, void *answer) {
    CorxFreePolicyAnswer(policy->header.libCtx, answer);
    return 0;
}

int scriptedImpl(ZkPolicyCtx **policy, void *info, ZkU32) {
    (*policy)->providerCtx = info;
    (*policy)->GetInfoAlloc = scriptedAlloc;
    (*policy)->GetInfoFree = scriptedFree;
    return 0;
}

std::string authorizationOf(const std::string &line) {
    if (line.find("\"authorization\": null") != std::string::npos)
        return "none";
    const std::string key = "\"user\": \"";
    auto at = line.find(key);
    if (at == std::string::npos)
        return "other";
    return line.substr(at + key.size(), line.find('"', at + key.size()) - at - key.size());
}

class DistrictDetermine : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.ready()) << "the loopback key server is not running";
        ASSERT_EQ(ZkCreateMpIntCtx(ctx(), ZkMpIntImplOpenSSL, nullptr, &mp), 0);
        ASSERT_EQ(ZkSetLibCtxParam(ctx(), ZkLibCtxParamMpCtx, mp), 0);
        const std::string good = ":" + std::to_string(server.port("good"));
        const std::string refused = ":" + std::to_string(server.port("refused"));
        ASSERT_EQ(ZkAddDomainMapping(ctx(), "params.d1.localhost", ("params.d1.localhost" + good).c_str()), 0);
        ASSERT_EQ(ZkAddDomainMapping(ctx(), "params.d2.localhost", ("params.d2.localhost" + good).c_str()), 0);
        ASSERT_EQ(ZkAddDomainMapping(ctx(), "params.m1.localhost", ("params.m1.localhost" + refused).c_str()), 0);
        ZkHttpsCurlInfo info{nullptr, 5, nullptr, trust.c_str()};
        ASSERT_EQ(ZkCreateTransportCtx(ctx(), ZkTransportImplHttpsCurl, &info, &transport), 0);
        ASSERT_EQ(ZkSetTransportParam(transport, ZkTransportParamDownloadTrace, nullptr), 0);
        ASSERT_EQ(ZkCreateStorageCtx(ctx(), ZkStorageImplBasic, nullptr, &storage), 0);
        ASSERT_EQ(ZkAddStorageProvider(storage, ZkStorageMemory, nullptr), 0);
        ASSERT_EQ(ZkCreatePolicyCtx(ctx(), scriptedImpl, &script, &policy), 0);
    }
    void TearDown() override {
        for (ZkIdentityObject *&id : identities)
            ZkDestroyIdentityObject(&id);
        ZkDestroyPolicyCtx(&policy);
        ZkDestroyStorageCtx(&storage);
        ZkDestroyTransportCtx(&transport);
        ZkSetLibCtxParam(ctx(), ZkLibCtxParamMpCtx, nullptr);
        ZkDestroyMpIntCtx(&mp);
    }
    ZkLibCtx *ctx() const { return context.ctx(); }

    // An FPE identity (symmetric: its district needs no IBE parameters).
    ZkIdentityObject *identity(const char *commonName, const char *district = nullptr) {
        ZkIdentityObject *id = nullptr;
        EXPECT_EQ(ZkCreateIdentityObject(ctx(), ZkIdentityImplBasic, nullptr, &id), 0);
        ZkAppIdInfo info{commonName, ZkTime{}, district, nullptr, ZK_ID_ALG_FPE, 0, nullptr, nullptr, 0};
        EXPECT_EQ(ZkSetIdentityParam(id, ZkIdentityParamAppId, &info), 0);
        identities.push_back(id);
        return id;
    }
    // Downloads tried so far (the HTTP engine traces each exchange).
    std::uint32_t downloads() {
        void *out = nullptr;
        EXPECT_EQ(ZkGetTransportParam(transport, ZkTransportParamDownloadTrace, &out), 0);
        return static_cast<const ZkDownloadTrace *>(out)->count;
    }
    struct Outcome {
        int status;
        std::string name;
    };
    Outcome determine(ZkIdentityObject *id) {
        unsigned char buffer[64];
        ZkU32 length = 0;
        const int status = ZkDetermineDistrict(id, policy, storage, transport, buffer, sizeof buffer, &length);
        return Outcome{status, status == 0 ? std::string(reinterpret_cast<char *>(buffer), length) : ""};
    }

    std::string trail() const {
        std::string text;
        for (const auto &e : context.lastEntries())
            text += std::string(e.functionName ? e.functionName : "?") + ":" + std::to_string(e.location) + " " +
                    std::to_string(e.status) + (e.description ? std::string(" (") + e.description + ")" : "") + "\n";
        return text;
    }
    KeyServer &server = KeyServer::get();
    const std::string trust = server.trustFile();
    qbr::test::TestContext context;
    ZkMpIntCtx *mp = nullptr;
    ZkTransportCtx *transport = nullptr;
    ZkStorageCtx *storage = nullptr;
    ZkPolicyCtx *policy = nullptr;
    Script script;
    std::vector<ZkIdentityObject *> identities;
};

// The steps, each as the policy answers: the first name that leads to a
// district wins; the stop rules end the search without the e-mail domain.
TEST_F(DistrictDetermine, StepTable) {
    struct Case {
        const char *label;
        std::map<std::uint32_t, std::string> names;
        std::uint32_t whitelistState;
        const char *commonName;
        int status;
        const char *district;
        std::uint32_t fromEmail;
        std::uint32_t downloads;
    } cases[] = {
        {"e-mail domain", {}, 0, "alice@d1.localhost", 0, "d1.localhost#3", 1, 1},
        {"local identity (257) first", {{257, "d2.localhost"}}, 0, "alice@d1.localhost", 0, "d2.localhost#4", 0, 1},
        {"257 names no district: stop", {{257, "m1.localhost"}}, 0, "alice@d1.localhost", ZK_ERROR_UNKNOWN_DISTRICT,
         "", 0, 1},
        {"whitelisted (260, state 2)", {{260, "d2.localhost"}}, 2, "alice@d1.localhost", 0, "d2.localhost#4", 0, 1},
        {"whitelist state 1 skips the e-mail domain", {{260, "d2.localhost"}, {261, "d2.localhost"}}, 1,
         "alice@d1.localhost", 0, "d2.localhost#4", 0, 1},
        {"whitelist state 1, no fall-through", {{260, "d2.localhost"}}, 1, "alice@d1.localhost",
         ZK_ERROR_UNKNOWN_DISTRICT, "", 0, 0},
        {"provisioned (258) before the e-mail domain", {{258, "d2.localhost"}}, 0, "alice@d1.localhost", 0,
         "d2.localhost#4", 0, 1},
        {"258 names no district: stop", {{258, "m1.localhost"}, {261, "d2.localhost"}}, 0, "alice@d1.localhost",
         ZK_ERROR_UNKNOWN_DISTRICT, "", 0, 1},
        {"lookup (259) misses: next step", {{259, "m1.localhost"}}, 0, "alice@d1.localhost", 0, "d1.localhost#3", 1,
         2},
        {"e-mail domain misses: fall-through (261)", {{261, "d2.localhost"}}, 0, "bob@m1.localhost", 0,
         "d2.localhost#4", 0, 2},
        {"nothing at all", {}, 0, "carol", ZK_ERROR_UNKNOWN_DISTRICT, "", 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        // A fresh store each time: no record of an earlier case is used.
        ZkDestroyStorageCtx(&storage);
        ASSERT_EQ(ZkCreateStorageCtx(ctx(), ZkStorageImplBasic, nullptr, &storage), 0);
        ASSERT_EQ(ZkAddStorageProvider(storage, ZkStorageMemory, nullptr), 0);
        script.names = c.names;
        script.whitelistState = c.whitelistState;
        ZkIdentityObject *id = identity(c.commonName);
        const std::uint32_t before = downloads();
        const Outcome got = determine(id);
        EXPECT_EQ(got.status, c.status) << trail();
        EXPECT_EQ(got.name, c.district);
        EXPECT_EQ(downloads() - before, c.downloads);
        if (c.status == 0) {
            EXPECT_EQ(id->district->fromEmailDomain, c.fromEmail);
        }
    }
}

TEST_F(DistrictDetermine, AnswersAndBuffer) {
    // A district named already: its name, nothing asked or downloaded.
    ZkIdentityObject *named = identity("alice@d1.localhost", "other.example#12");
    const std::uint32_t before = downloads();
    unsigned char buffer[32];
    ZkU32 length = 0;
    EXPECT_EQ(ZkDetermineDistrict(named, policy, storage, transport, nullptr, 0, &length), ZK_ERROR_BUFFER_TOO_SMALL);
    EXPECT_EQ(length, 16u);
    EXPECT_EQ(ZkDetermineDistrict(named, policy, storage, transport, buffer, 15, &length), ZK_ERROR_BUFFER_TOO_SMALL);
    EXPECT_EQ(length, 16u);
    EXPECT_EQ(ZkDetermineDistrict(named, policy, storage, transport, buffer, 16, &length), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(buffer), length), "other.example#12");
    EXPECT_EQ(downloads(), before);
    EXPECT_EQ(ZkDetermineDistrict(nullptr, policy, storage, transport, buffer, 16, &length), ZK_ERROR_NULL_ARG);
    EXPECT_EQ(ZkDetermineDistrict(named, policy, storage, transport, buffer, 16, nullptr), ZK_ERROR_NULL_ARG);
    EXPECT_EQ(ZkDetermineDistrict(reinterpret_cast<ZkIdentityObject *>(transport), policy, storage, transport, buffer,
                                  16, &length),
              ZK_ERROR_INVALID_ID_OBJ);

    // The e-mail domain's district is stored: while the record is fresh
    // (264) a second identity of the domain needs no download; network
    // access off asks nothing.
    script.integers[264] = 3600;
    EXPECT_EQ(determine(identity("alice@d1.localhost")).name, "d1.localhost#3");
    const std::uint32_t stored = downloads();
    EXPECT_EQ(determine(identity("bert@d1.localhost")).name, "d1.localhost#3");
    EXPECT_EQ(downloads(), stored);
    ZkU32 off = 0;
    ASSERT_EQ(ZkSetLibCtxParam(ctx(), ZkLibCtxParamNetAccess, &off), 0);
    EXPECT_EQ(determine(identity("carl@d2.localhost")).status, ZK_ERROR_UNKNOWN_DISTRICT);
    EXPECT_EQ(downloads(), stored);
    // Nor was a negative record left: with the network back, d2 is found.
    ZkU32 on = 1;
    ASSERT_EQ(ZkSetLibCtxParam(ctx(), ZkLibCtxParamNetAccess, &on), 0);
    script.integers[263] = 3600;
    EXPECT_EQ(determine(identity("carl@d2.localhost")).name, "d2.localhost#4");
}

// An e-mail domain whose server cannot be reached leaves a negative record:
// within the negative lifetime (263) no server is asked again, unless the
// policy lists the district (262).
TEST_F(DistrictDetermine, NegativeRecords) {
    script.integers[263] = 3600;
    const std::uint32_t first = downloads();
    EXPECT_EQ(determine(identity("bob@m1.localhost")).status, ZK_ERROR_UNKNOWN_DISTRICT);
    EXPECT_EQ(downloads(), first + 1);
    EXPECT_EQ(determine(identity("bea@m1.localhost")).status, ZK_ERROR_UNKNOWN_DISTRICT);
    EXPECT_EQ(downloads(), first + 1) << "a negative record within its lifetime asks no server";
    script.integers[262] = 1;
    EXPECT_EQ(determine(identity("bo@m1.localhost")).status, ZK_ERROR_UNKNOWN_DISTRICT);
    EXPECT_EQ(downloads(), first + 2) << "a district whose negative records are not trusted is asked again";
    script.integers.erase(262);
    script.integers[263] = 0;
    EXPECT_EQ(determine(identity("bu@m1.localhost")).status, ZK_ERROR_UNKNOWN_DISTRICT);
    EXPECT_EQ(downloads(), first + 3) << "without a negative lifetime every lookup asks";
}

// The credential rule: a district found from an e-mail domain never gets
// the transport's stored user name and password; one the policy names does.
TEST_F(DistrictDetermine, NoCredentialsForAnEmailDomainDistrict) {
    ZkUserPassInfo pair{"alice", "s3cret"};
    ASSERT_EQ(ZkSetTransportParam(transport, ZkTransportParamUserPass, &pair), 0);
    struct Case {
        const char *label;
        std::map<std::uint32_t, std::string> names;
        int status;
        std::vector<std::string> authorizations;
    } cases[] = {
        {"from the e-mail domain", {}, ZK_ERROR_AUTHORIZATION_DENIED, {"none"}},
        // Basic authentication: the first request goes without, the server's
        // 401 brings the stored pair.
        {"named by the policy", {{258, "d1.localhost"}}, 0, {"none", "alice"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        ZkDestroyStorageCtx(&storage);
        ASSERT_EQ(ZkCreateStorageCtx(ctx(), ZkStorageImplBasic, nullptr, &storage), 0);
        ASSERT_EQ(ZkAddStorageProvider(storage, ZkStorageMemory, nullptr), 0);
        script.names = c.names;
        ZkIdentityObject *id = identity("alice@d1.localhost");
        ASSERT_EQ(determine(id).name, "d1.localhost#3");
        const std::string marker = KeyServer::unique("determined");
        CorxHttpRequest request{id, "request=1"};
        CorxHttpMethod method{kHttpMethodKeyRequest, kHttpUseKeyRequest, &request, transport};
        const auto *record = static_cast<ZkHttpsProviderCtx *>(transport->providerCtx);
        char *body = nullptr;
        std::uint32_t http = 0;
        const std::string url = server.url("keys.d1.localhost", "good", "/auth/alice/s3cret/" + marker);
        const int status = record->doHttp(&method, &body, &http, url.c_str(), nullptr, record->trustStore,
                                          transport->timeoutMs, record->extraHeader);
        void *block = body;
        ZkFree(ctx(), &block);
        EXPECT_EQ(status, c.status);
        std::vector<std::string> seen;
        for (const std::string &line : server.requests(marker))
            seen.push_back(authorizationOf(line));
        EXPECT_EQ(seen, c.authorizations);
    }
}

// The parameters of a district: stored ones while fresh (264), else
// downloaded and stored; with strict checking off (265) an expired stored
// copy is used when the server cannot be reached.
TEST_F(DistrictDetermine, ObtainParameters) {
    auto named = [&](const char *qualified) {
        ZkDistrictObject *d = nullptr;
        EXPECT_EQ(ZkCreateDistrictObject(ctx(), ZkDistrictImplBasic, nullptr, &d), 0);
        EXPECT_EQ(ZkSetDistrictParam(d, ZkDistrictParamQualifiedName, const_cast<char *>(qualified)), 0);
        d->symmetric = 1;
        return d;
    };
    script.integers[264] = 3600;
    ZkDistrictObject *first = named("d1.localhost#9");
    std::uint32_t source = 9;
    const std::uint32_t before = downloads();
    ASSERT_EQ(CorxObtainIBEParams(first, policy, storage, transport, 0, &source), 0);
    EXPECT_EQ(source, qbr::district::kSourceServer);
    EXPECT_EQ(downloads(), before + 1);
    EXPECT_EQ(first->paramCount, 1u);
    // Stored: a second district of the name takes them from the store.
    ZkDistrictObject *second = named("d1.localhost#9");
    ASSERT_EQ(ZkObtainIBEParams(second, policy, storage, transport), 0);
    EXPECT_EQ(downloads(), before + 1);
    EXPECT_EQ(second->paramCount, 1u);
    // No positive lifetime: fetched again.
    script.integers.erase(264);
    ZkDistrictObject *third = named("d1.localhost#9");
    ASSERT_EQ(CorxObtainIBEParams(third, policy, storage, transport, 0, &source), 0);
    EXPECT_EQ(source, qbr::district::kSourceServer);
    EXPECT_EQ(downloads(), before + 2);
    // Server down (network off): strict checking on gives 568, off the
    // stored copy.
    ZkU32 off = 0;
    ASSERT_EQ(ZkSetLibCtxParam(ctx(), ZkLibCtxParamNetAccess, &off), 0);
    ZkDistrictObject *strict = named("d1.localhost#9");
    EXPECT_EQ(CorxObtainIBEParams(strict, policy, storage, transport, 0, &source), ZK_ERROR_UNKNOWN_DISTRICT);
    EXPECT_EQ(strict->paramCount, 0u);
    script.integers[265] = 0;
    ZkDistrictObject *lenient = named("d1.localhost#9");
    EXPECT_EQ(CorxObtainIBEParams(lenient, policy, storage, transport, 0, &source), 0);
    EXPECT_EQ(source, qbr::district::kSourceStore);
    EXPECT_EQ(lenient->paramCount, 1u);
    EXPECT_EQ(downloads(), before + 2);
    // Argument checks of the exported form.
    EXPECT_EQ(ZkObtainIBEParams(nullptr, policy, storage, transport), ZK_ERROR_NULL_ARG);
    EXPECT_EQ(ZkObtainIBEParams(reinterpret_cast<ZkDistrictObject *>(policy), policy, storage, transport),
              ZK_ERROR_INVALID_DIST_OBJ);
    ZkDistrictObject *unnamed = nullptr;
    ASSERT_EQ(ZkCreateDistrictObject(ctx(), ZkDistrictImplBasic, nullptr, &unnamed), 0);
    EXPECT_EQ(ZkObtainIBEParams(unnamed, policy, storage, transport), ZK_ERROR_INVALID_DIST_OBJ);
    for (ZkDistrictObject *d : {first, second, third, strict, lenient, unnamed})
        ZkDestroyDistrictObject(&d);
}

// A stored district whose validity has ended, or not yet begun, is not
// used while the parameter server answers; with strict checking off (265
// bit 0 clear) it serves when the server cannot be reached (a connection
// refused), with strict checking on the lookup fails.  Ages and validity
// move on the context's clock; the store keeps its records in memory.
TEST_F(DistrictDetermine, StoredRecordOutsideItsValidity) {
    constexpr std::int64_t kHour = 3600, kDay = 86400;
    constexpr std::uint64_t kNow = 1781179200; // 2026-06-11 12:00:00 UTC
    auto at = [](std::int64_t offset) {
        ZkTime time{};
        EXPECT_EQ(ZkConvertSecondsToZkTime(nullptr, kNow + offset, &time), 0);
        return time;
    };
    struct Case {
        const char *label;
        const char *name;        // looked up: m1 is refused, d2 answered
        std::int64_t start, end; // the stored record's validity, from now
        std::int64_t storedAgo;  // seconds before now it was stored
        bool strict;             // 265 unanswered (strict) or 0
        int status;
        const char *district;
        std::uint32_t downloads;
    } cases[] = {
        {"ended, strict off, refused: the stored record", "m1.localhost", -30 * kDay, -kHour, 0, false, 0,
         "m1.localhost#7", 1},
        {"ended a second ago, strict off, refused", "m1.localhost", -30 * kDay, -1, 0, false, 0, "m1.localhost#7", 1},
        {"ended, strict on, refused: none", "m1.localhost", -30 * kDay, -kHour, 0, true, ZK_ERROR_UNKNOWN_DISTRICT,
         "", 1},
        {"begins in two days, strict off, refused", "m1.localhost", 2 * kDay, 30 * kDay, 0, false, 0,
         "m1.localhost#7", 1},
        {"valid but older than 264, strict off, refused", "m1.localhost", -kDay, 30 * kDay, 2 * kHour, false, 0,
         "m1.localhost#7", 1},
        {"valid and fresh: no server asked", "m1.localhost", -kDay, 30 * kDay, 0, true, 0, "m1.localhost#7", 0},
        {"ended, strict off, the server answers: its district", "d2.localhost", -30 * kDay, -kHour, 0, false, 0,
         "d2.localhost#4", 1},
    };
    script.integers[264] = 3600;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        ZkDestroyStorageCtx(&storage);
        ASSERT_EQ(ZkCreateStorageCtx(ctx(), ZkStorageImplBasic, nullptr, &storage), 0);
        ASSERT_EQ(ZkAddStorageProvider(storage, ZkStorageMemory, nullptr), 0);
        if (c.strict)
            script.integers.erase(265);
        else
            script.integers[265] = 0;
        // The record, stored when the clock said so.
        const std::string qualified = std::string(c.name).substr(0, 12) + "#7";
        ZkTime storedAt = at(-c.storedAgo);
        ASSERT_EQ(CorxSetLibCtxClock(ctx(), &storedAt), 0);
        ZkDistrictObject *record = nullptr;
        ASSERT_EQ(ZkCreateDistrictObject(ctx(), ZkDistrictImplBasic, nullptr, &record), 0);
        ASSERT_EQ(ZkSetDistrictParam(record, ZkDistrictParamDomainName, const_cast<char *>(c.name)), 0);
        ASSERT_EQ(ZkSetDistrictParam(record, ZkDistrictParamQualifiedName, const_cast<char *>(qualified.c_str())), 0);
        const ZkTime start = at(c.start), end = at(c.end);
        ASSERT_EQ(CorxDistrictSetValidity(record, &start, &end), 0);
        ASSERT_EQ(CorxCtxStoreEntry(storage, nullptr, ZK_STORAGE_ENTRY_CURRENT_DISTRICT, const_cast<char *>(c.name),
                                    record),
                  0);
        ZkDestroyDistrictObject(&record);
        ZkTime now = at(0);
        ASSERT_EQ(CorxSetLibCtxClock(ctx(), &now), 0);

        script.names = {{ZK_POLICY_INFO_FALL_THROUGH_DISTRICT, c.name}};
        const std::uint32_t before = downloads();
        const Outcome got = determine(identity("carol"));
        EXPECT_EQ(got.status, c.status) << trail();
        EXPECT_EQ(got.name, c.district);
        EXPECT_EQ(downloads() - before, c.downloads);
    }
    ASSERT_EQ(CorxSetLibCtxClock(ctx(), nullptr), 0);
}

} // namespace
