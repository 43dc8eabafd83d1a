// The delegated-secret registry: which registered secret serves which
// district and identity name (patterns "*", "*X", exact names and '@'
// parts, the cut-back at '#'), removal, the statuses of registration and
// lookup, and which hosts may receive a transport's own credentials.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "district_key_server_support.h"
#include "identity_fixture.h"
#include "qbr-core/crypto/object/libctx_layout.h"
#include "qbr-core/ibe/district/distobj.h"
#include "qbr-core/ibe/identity/identity.h"
#include "support/test_context.h"
#include "transport_test_support.h"

namespace {

using namespace transport_test;
using qbr::test::IdentityContext;
using qbr::test::IdentityHandle;
using qbr::test::timeOf;

struct Registration {
    const char *district;
    const char *pattern;
    const char *secret;
};

// In registration order (the first match wins).
const std::vector<Registration> kRegistrations = {
    {"d1.example", nullptr, "S-all"},                    // NULL pattern means "*"
    {"d2.example", "*@Corp.Example", "S-corp"},          // pattern lower-cased when stored
    {"d2.example", "alice@other.example", "S-alice"},    // an exact name
    {"D3.Example#5", "bob@x.example", "S-bob5"},         // district lower-cased before its '#'
    {"d3.example", "@x.example", "S-x"},                 // an '@' part without '*'
    {"d4.example#1#2", "*", "S-deep"},
    {"d5.example#AB", "*", "S-case"},                    // the part after '#' kept as given
    {"d2.example", "*", "S-d2-fallback"},
};

struct Lookup {
    const char *district;
    const char *name;
    const char *secret;        // NULL: no secret (ZK_ERROR_NO_DISTRICT_SECRET)
    const char *registeredAs;  // the district name it was registered under
};

const std::vector<Lookup> kLookups = {
    {"d1.example", "anyone@anywhere.example", "S-all", "d1.example"},
    {"d1.example", "no-at-sign", "S-all", "d1.example"},
    {"d1.example#12", "x@y", "S-all", "d1.example"},          // cut back before the '#'
    {"D1.EXAMPLE#12", "x@y", "S-all", "d1.example"},          // the domain in any case
    {"d2.example", "carol@corp.example", "S-corp", "d2.example"},
    {"d2.example", "@corp.example", "S-corp", "d2.example"},
    {"d2.example", "carol@corp.example.evil", "S-d2-fallback", "d2.example"},
    {"d2.example", "alice@other.example", "S-alice", "d2.example"},
    {"d2.example", "bob@other.example", "S-d2-fallback", "d2.example"},
    {"d3.example#5", "bob@x.example", "S-bob5", "d3.example#5"},
    {"d3.example#5", "carol@x.example", "S-x", "d3.example"},  // no pattern at #5: cut back
    {"d3.example#6", "bob@x.example", "S-x", "d3.example"},
    {"d3.example", "x.example", nullptr, nullptr},              // no '@': its part is "*"
    {"d3.example", "bob@y.example", nullptr, nullptr},
    {"d4.example#1#2#3", "z", "S-deep", "d4.example#1#2"},
    {"d4.example#1#2", "z", "S-deep", "d4.example#1#2"},
    {"d4.example#1", "z", nullptr, nullptr},                    // a longer name never serves a shorter one
    {"d4.example", "z", nullptr, nullptr},
    {"d5.example#AB", "z", "S-case", "d5.example#AB"},
    {"d5.example#ab", "z", nullptr, nullptr},
    {"d6.example", "z", nullptr, nullptr},
    {"", "z", nullptr, nullptr},
    {"#", "z", nullptr, nullptr},
    {"d1.examplex", "z", nullptr, nullptr},
    {"d1.exampl", "z", nullptr, nullptr},
};

void registerAll(ZkTransportCtx *transport) {
    for (const Registration &r : kRegistrations)
        ASSERT_EQ(registerSecret(transport, r.district, r.pattern, r.secret), 0) << r.district;
}

TEST(TransportDelegated, MatchingTable) {
    qbr::test::TestContext tc;
    Transport t(tc.ctx(), kDelegatedFlags);
    registerAll(t.ctx);
    for (const Lookup &l : kLookups) {
        SCOPED_TRACE(std::string(l.district) + " / " + l.name);
        unsigned char *secret = nullptr;
        std::uint32_t secretLength = 77;
        char *registered = nullptr;
        std::uint32_t registeredLength = 77;
        const int status = CorxGetSecretFromTransAlloc(
            t.ctx, 0, l.district, reinterpret_cast<const unsigned char *>(l.name),
            static_cast<std::uint32_t>(std::strlen(l.name)), &secret, &secretLength, &registered, &registeredLength);
        if (l.secret == nullptr) {
            EXPECT_EQ(status, ZK_ERROR_NO_DISTRICT_SECRET);
            EXPECT_EQ(secret, nullptr);
            EXPECT_EQ(secretLength, 0u);
            EXPECT_EQ(registered, nullptr);
            continue;
        }
        ASSERT_EQ(status, 0);
        EXPECT_EQ(std::string(reinterpret_cast<char *>(secret), secretLength), l.secret);
        EXPECT_EQ(secret[secretLength], '\0');
        EXPECT_EQ(std::string(registered, registeredLength), l.registeredAs);
        CorxFreeSecret(t.ctx, &secret);
        EXPECT_EQ(secret, nullptr);
        ZkFree(tc.ctx(), reinterpret_cast<void **>(&registered));

        // The form without the registered name finds the same secret.
        ASSERT_EQ(CorxGetDistrictSecretAlloc(t.ctx, l.district, reinterpret_cast<const unsigned char *>(l.name),
                                             static_cast<std::uint32_t>(std::strlen(l.name)), &secret, &secretLength),
                  0);
        EXPECT_EQ(std::string(reinterpret_cast<char *>(secret), secretLength), l.secret);
        CorxFreeSecret(t.ctx, &secret);
    }
}

TEST(TransportDelegated, StoredForms) {
    qbr::test::TestContext tc;
    Transport t(tc.ctx(), kDelegatedFlags);
    ASSERT_EQ(registerSecret(t.ctx, "MiXed.Example#Serial#Two", "*@Some.Domain", "k"), 0);
    const auto *record = static_cast<const ZkDelegatedProviderCtx *>(t.ctx->providerCtx);
    ASSERT_EQ(record->count, 1u);
    EXPECT_STREQ(record->entries[0]->district, "mixed.example#Serial#Two");
    EXPECT_STREQ(record->entries[0]->identityPattern, "*@some.domain");
    EXPECT_STREQ(record->https.trustStore, "dir:/nonexistent");
    // The array grows five entries at a time; an equal entry is added again.
    for (int i = 0; i < 5; ++i)
        ASSERT_EQ(registerSecret(t.ctx, "MiXed.Example#Serial#Two", "*@Some.Domain", "k"), 0);
    EXPECT_EQ(record->count, 6u);
    EXPECT_EQ(record->capacity, 10u);
}

TEST(TransportDelegated, Removal) {
    qbr::test::TestContext tc;
    Transport t(tc.ctx(), kDelegatedFlags);
    registerAll(t.ctx);
    const auto find = [&](const char *district, const char *name) {
        unsigned char *secret = nullptr;
        std::uint32_t length = 0;
        const int status = CorxGetDistrictSecretAlloc(t.ctx, district, reinterpret_cast<const unsigned char *>(name),
                                                      static_cast<std::uint32_t>(std::strlen(name)), &secret, &length);
        std::string found = status == 0 ? std::string(reinterpret_cast<char *>(secret), length) : "-";
        CorxFreeSecret(t.ctx, &secret);
        return found;
    };
    const auto *record = static_cast<const ZkDelegatedProviderCtx *>(t.ctx->providerCtx);
    const std::uint32_t before = record->count;
    // Removal compares with the stored names as given to it.
    ASSERT_EQ(registerSecret(t.ctx, "d2.example", "*@corp.example", nullptr), 0);
    EXPECT_EQ(record->count, before - 1);
    EXPECT_EQ(find("d2.example", "carol@corp.example"), "S-d2-fallback");
    EXPECT_EQ(find("d2.example", "alice@other.example"), "S-alice");
    // Nothing matching: no error, nothing removed.
    ASSERT_EQ(registerSecret(t.ctx, "d2.example", "*@nowhere", nullptr), 0);
    ASSERT_EQ(registerSecret(t.ctx, "D3.Example#5", "bob@x.example", nullptr), 0);
    EXPECT_EQ(record->count, before - 1);
    // A NULL pattern removes the "*" entry.
    ASSERT_EQ(registerSecret(t.ctx, "d1.example", nullptr, nullptr), 0);
    EXPECT_EQ(find("d1.example", "x@y"), "-");
    EXPECT_EQ(record->count, before - 2);
}

TEST(TransportDelegated, Statuses) {
    qbr::test::TestContext tc;
    Transport https(tc.ctx(), kHttpsFlags);
    Transport deleg(tc.ctx(), kDelegatedFlags);
    // Registering on a transport without delegated secrets.
    EXPECT_EQ(registerSecret(https.ctx, "d.example", "*", "s"), ZK_ERROR_INVALID_SET);
    // Looking up there.
    unsigned char *secret = nullptr;
    std::uint32_t length = 0;
    EXPECT_EQ(CorxGetDistrictSecretAlloc(https.ctx, "d.example", reinterpret_cast<const unsigned char *>("a"), 1,
                                         &secret, &length),
              ZK_ERROR_INVALID_SET);
    // An empty registry.
    EXPECT_EQ(CorxGetDistrictSecretAlloc(deleg.ctx, "d.example", reinterpret_cast<const unsigned char *>("a"), 1,
                                         &secret, &length),
              ZK_ERROR_NO_DISTRICT_SECRET);
    EXPECT_EQ(registerSecret(deleg.ctx, nullptr, "*", "s"), ZK_ERROR_INVALID_ASSOCIATED_INFO);
    ZkDelegatedSecretInfo empty{"d.example", "*", reinterpret_cast<const unsigned char *>("s"), 0};
    EXPECT_EQ(ZkSetTransportParam(deleg.ctx, ZkTransportParamDelegatedSecret, &empty),
              ZK_ERROR_INVALID_ASSOCIATED_INFO);
    EXPECT_EQ(ZkSetTransportParam(deleg.ctx, ZkTransportParamDelegatedSecret, nullptr),
              ZK_ERROR_INVALID_ASSOCIATED_INFO);
    void *out = nullptr;
    EXPECT_EQ(ZkGetTransportParam(deleg.ctx, ZkTransportParamDelegatedSecret, &out), ZK_ERROR_INVALID_GET);
    // Binary secrets keep their length.
    ZkDelegatedSecretInfo binary{"b.example", "*", reinterpret_cast<const unsigned char *>("a\0b"), 3};
    ASSERT_EQ(ZkSetTransportParam(deleg.ctx, ZkTransportParamDelegatedSecret, &binary), 0);
    ASSERT_EQ(CorxGetDistrictSecretAlloc(deleg.ctx, "b.example", reinterpret_cast<const unsigned char *>("a"), 1,
                                         &secret, &length),
              0);
    EXPECT_EQ(length, 3u);
    EXPECT_EQ(std::memcmp(secret, "a\0b", 3), 0);
    CorxFreeSecret(deleg.ctx, &secret);
}

// ---------------------------------------------------------------------------
// Which requests may carry the transport's own credentials.

struct BindingCase {
    const char *name;
    ZkU32 kind;
    ZkU32 use;
    bool fromEmail;
    const char *url;
    const char *givenUrl; // NULL: not mapped
    int expected;
};

TEST(TransportBinding, CredentialsGoOnlyToTheDistrictsHost) {
    IdentityContext ic;
    ASSERT_EQ(ZkAddDomainMapping(ic.ctx(), "keys.d1.example", "keys.tenant.example"), 0);
    IdentityHandle id;
    IdentityHandle noDistrict;
    ASSERT_NO_FATAL_FAILURE(identitiesOfD1(ic, &id, &noDistrict));
    Transport t(ic.ctx(), kHttpsFlags);

    const std::vector<BindingCase> cases = {
        {"the named district's host", 16, 4, false, "https://keys.d1.example:8443/v1/enroll", nullptr, 1},
        {"port aside, any case", 16, 4, false, "https://KEYS.d1.Example/v1/enroll", nullptr, 1},
        {"another host", 16, 4, false, "https://keys.d2.example/v1/enroll", nullptr, 0},
        {"a host with the district's as a prefix", 16, 4, false, "https://keys.d1.example.evil/v1/enroll", nullptr,
         0},
        {"user part naming the host", 16, 4, false, "https://keys.d1.example@evil.example/v1/enroll", nullptr, 0},
        {"district from an e-mail domain", 16, 4, true, "https://keys.d1.example/v1/enroll", nullptr, 0},
        {"a mapped target", 16, 4, false, "https://keys.tenant.example:8443/v1/enroll",
         "https://keys.d1.example:8443/v1/enroll", 1},
        {"a target no mapping names", 16, 4, false, "https://keys.evil.example:8443/v1/enroll",
         "https://keys.d1.example:8443/v1/enroll", 0},
        {"a mapped target of an e-mail district", 16, 4, true, "https://keys.tenant.example:8443/v1/enroll",
         "https://keys.d1.example:8443/v1/enroll", 0},
        {"the policy GET", 1, 1, false, "https://anywhere.example/policy.xml", nullptr, 1},
        {"a parameter GET", 1, 2, false, "https://keys.d1.example/params/d1.example%233.pem", nullptr, 0},
    };
    for (const BindingCase &c : cases) {
        SCOPED_TRACE(c.name);
        id.id->district->fromEmailDomain = c.fromEmail ? 1 : 0;
        CorxHttpRequest request{id.id, "request=..."};
        CorxHttpMethod method{c.kind, c.use, c.kind == 1 ? static_cast<void *>(ic.ctx()) : &request, t.ctx};
        EXPECT_EQ(CorxTransportMayAuthenticate(t.ctx, &method, c.url, c.givenUrl), c.expected);
    }
    id.id->district->fromEmailDomain = 0;

    // No identity, or an identity without a district: nothing.
    CorxHttpRequest none{nullptr, nullptr};
    CorxHttpMethod method{16, 4, &none, t.ctx};
    EXPECT_EQ(CorxTransportMayAuthenticate(t.ctx, &method, "https://keys.d1.example/v1/enroll", nullptr), 0);
    CorxHttpRequest bare{noDistrict.id, nullptr};
    method.pointer = &bare;
    EXPECT_EQ(CorxTransportMayAuthenticate(t.ctx, &method, "https://keys.d1.example/v1/enroll", nullptr), 0);
    EXPECT_EQ(CorxTransportMayAuthenticate(t.ctx, nullptr, "https://keys.d1.example/v1/enroll", nullptr), 0);
}

TEST(TransportBinding, TheEmailDomainMarkIsKeptByCloneAndDroppedWithTheNames) {
    IdentityContext ic;
    qbr::test::DistrictHandle d;
    ASSERT_EQ(ic.district(d, "mail.example#1"), 0);
    d.district->fromEmailDomain = 1;
    ZkObject *clone = nullptr;
    ASSERT_EQ(ZkCloneObject(d.district, &clone), 0);
    auto *copy = static_cast<ZkDistrictObject *>(clone);
    EXPECT_EQ(copy->fromEmailDomain, 1u);
    // Clearing the parameters keeps the names and the mark; clearing the
    // names drops it.
    CorxClearDistrictObject(copy, 1);
    EXPECT_EQ(copy->fromEmailDomain, 1u);
    CorxClearDistrictObject(copy, 0);
    EXPECT_EQ(copy->fromEmailDomain, 0u);
    ZkDestroyDistrictObject(&copy);
}

} // namespace
