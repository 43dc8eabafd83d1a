// memstore_localtest_auth_test.cpp - which transports the memory store binds
// a key entry to.  A local test transport without credentials has nothing
// to bind to: its entry is kept as an unauthenticated call keeps it, so a
// call without a transport finds it under the identity's plain name.  Once
// the transport holds credentials, or for any other transport, the entry is
// bound (or, without credentials, refused with a reason).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "identity_fixture.h"
#include "storage_fixtures.h"
#include "transport_test_support.h"

namespace memstore_localtest_auth_test {
namespace {

using qbr::test::IdentityContext;
using qbr::test::IdentityHandle;
using qbr::test::timeOf;
using qbr::test::storage::Storage;
using transport_test::Transport;

using Bytes = std::vector<unsigned char>;

constexpr ZkU32 kLocalTestFlags = ZK_TRANSPORT_FLAG_LOCAL_TEST | ZK_TRANSPORT_FLAG_USER_PASS;

struct Key {
    explicit Key(ZkLibCtx *ctx) { ZkCreateKeyObject(ctx, ZkKeyImplDefault, nullptr, &key); }
    ~Key() { ZkDestroyKeyObject(&key); }
    Key(const Key &) = delete;
    Key &operator=(const Key &) = delete;
    Bytes bytes() const {
        ZkItem *item = nullptr;
        if (ZkGetKeyParam(key, ZkKeyParamSymmetricData, reinterpret_cast<void **>(&item)) != 0 || item == nullptr)
            return {};
        return Bytes(item->data, item->data + item->len);
    }
    ZkKeyObject *key = nullptr;
};

int prepare(IdentityContext &ic, IdentityHandle &id) {
    ZkRandomObject *random = nullptr;
    if (int status = ZkCreateRandomObject(ic.ctx(), ZkRandomImplAutoSeed, nullptr, &random); status != 0)
        return status;
    const int set = ZkSetLibCtxParam(ic.ctx(), ZkLibCtxParamRandomObj, random);
    ZkDestroyRandomObject(&random);
    if (set != 0)
        return set;
    if (int status = ic.email(id, "Grace@Corp.Example", timeOf("20240101093000Z"), "corp.example#41"); status != 0)
        return status;
    std::vector<unsigned char> der;
    return qbr::test::encodeIdentity(id.id, 0x40FF, der);
}

struct Case {
    const char *name;
    ZkU32 flags;
    const char *user; // credentials set on the transport, or NULL
    const char *token;
    int storeStatus;
    ZkU32 plainCount; // entries a call without transport finds afterwards
};

const Case kCases[] = {
    {"local test, no credentials", kLocalTestFlags, nullptr, nullptr, 0, 1},
    {"local test, user and password", kLocalTestFlags, "grace", nullptr, 0, 0},
    {"local test, token", kLocalTestFlags, nullptr, "tok-123", 0, 0},
    {"HTTPS, no credentials", transport_test::kHttpsFlags, nullptr, nullptr, ZK_ERROR_INVALID_TRANSPORT_CTX, 0},
};

TEST(MemstoreLocalTestAuth, BindsOnlyWhatHasCredentials) {
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        IdentityContext ic;
        IdentityHandle id;
        ASSERT_EQ(prepare(ic, id), 0);
        Storage st(ic.ctx(), 1);
        Transport t(ic.ctx(), c.flags);
        if (c.user != nullptr) {
            ZkUserPassInfo pair{c.user, "local secret"};
            ASSERT_EQ(ZkSetTransportParam(t.ctx, ZkTransportParamUserPass, &pair), 0);
        }
        if (c.token != nullptr) {
            ZkTransportTokenInfo token{reinterpret_cast<const unsigned char *>(c.token),
                                       static_cast<ZkU32>(std::string(c.token).size())};
            ASSERT_EQ(ZkSetTransportParam(t.ctx, ZkTransportParamToken, &token), 0);
        }

        Key stored(ic.ctx());
        Bytes secret(16);
        for (unsigned i = 0; i < secret.size(); ++i)
            secret[i] = static_cast<unsigned char>(0x51 + 3 * i);
        ZkItem item{secret.data(), static_cast<ZkU32>(secret.size())};
        ASSERT_EQ(ZkSetKeyParam(stored.key, ZkKeyParamAES, &item), 0);

        EXPECT_EQ(ZkStoreEntryAuthenticated(ic.ctx(), t.ctx, 9, id.id, stored.key, st.s), c.storeStatus);
        ZkU32 count = 99;
        ASSERT_EQ(ZkGetEntryCount(ic.ctx(), st.s, 9, id.id, &count), 0);
        EXPECT_EQ(count, c.plainCount);
        if (c.storeStatus != 0)
            continue;

        // The same transport finds the key again, whatever name it took.
        ASSERT_EQ(ZkGetEntryCountAuthenticated(ic.ctx(), st.s, t.ctx, 9, id.id, &count), 0);
        EXPECT_EQ(count, 1u);
        Key back(ic.ctx());
        ZkTime when{};
        ASSERT_EQ(ZkRetrieveEntryAuthenticated(ic.ctx(), st.s, t.ctx, 9, 0, id.id, back.key, &when), 0);
        EXPECT_EQ(back.bytes(), secret);
        ASSERT_EQ(ZkDeleteEntryAuthenticated(ic.ctx(), st.s, t.ctx, 9, id.id, 0), 0);
        ASSERT_EQ(ZkGetEntryCountAuthenticated(ic.ctx(), st.s, t.ctx, 9, id.id, &count), 0);
        EXPECT_EQ(count, 0u);
    }
}

// Entries other than an identity's keys still refuse a transport, bare or not.
TEST(MemstoreLocalTestAuth, OtherEntriesStillRefuseTheTransport) {
    IdentityContext ic;
    Storage st(ic.ctx(), 1);
    Transport t(ic.ctx(), kLocalTestFlags);
    ZkU32 count = 0;
    EXPECT_EQ(ZkGetEntryCountAuthenticated(ic.ctx(), st.s, t.ctx, 7, const_cast<char *>("policy"), &count),
              ZK_ERROR_UNSUPPORTED);
}

} // namespace
} // namespace memstore_localtest_auth_test
