// storage_auth_test.cpp - entries bound to a transport's credentials: the
// authentication digest enters the entry's name (and the envelope of its
// record), so only the same credentials find it again.
#include <gtest/gtest.h>

#include <vector>

#include "identity_fixture.h"
#include "storage_fixtures.h"
#include "transport_test_support.h"

namespace {

using namespace qbr::test::storage;
using namespace transport_test;
using qbr::test::IdentityContext;
using qbr::test::IdentityHandle;
using qbr::test::timeOf;

struct AesKey {
    explicit AesKey(ZkLibCtx *ctx, unsigned char first) {
        ZkCreateKeyObject(ctx, ZkKeyImplDefault, nullptr, &key);
        std::vector<unsigned char> bytes(16);
        for (unsigned i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<unsigned char>(first + i);
        ZkItem item{bytes.data(), static_cast<ZkU32>(bytes.size())};
        EXPECT_EQ(ZkSetKeyParam(key, ZkKeyParamAES, &item), 0);
    }
    explicit AesKey(ZkLibCtx *ctx) { ZkCreateKeyObject(ctx, ZkKeyImplDefault, nullptr, &key); }
    ~AesKey() { ZkDestroyKeyObject(&key); }
    std::vector<unsigned char> bytes() const {
        ZkItem *item = nullptr;
        if (ZkGetKeyParam(key, ZkKeyParamSymmetricData, reinterpret_cast<void **>(&item)) != 0 || item == nullptr)
            return {};
        return std::vector<unsigned char>(item->data, item->data + item->len);
    }
    ZkKeyObject *key = nullptr;
};

// The identity of the tests, encoded (a key entry is named by the encoding);
// the context gets a random object for the records' envelopes.
int frankIdentity(IdentityContext &ic, IdentityHandle &id) {
    ZkRandomObject *random = nullptr;
    if (int status = ZkCreateRandomObject(ic.ctx(), ZkRandomImplAutoSeed, nullptr, &random); status != 0)
        return status;
    const int set = ZkSetLibCtxParam(ic.ctx(), ZkLibCtxParamRandomObj, random);
    ZkDestroyRandomObject(&random);
    if (set != 0)
        return set;
    if (int status = ic.email(id, "Frank@Corp.Example", timeOf("20240101093000Z"), "corp.example#41"); status != 0)
        return status;
    std::vector<unsigned char> der;
    return qbr::test::encodeIdentity(id.id, 0x40FF, der); // without district parameters
}

void setUserPass(ZkTransportCtx *transport, const char *user, const char *password) {
    ZkUserPassInfo pair{user, password};
    ASSERT_EQ(ZkSetTransportParam(transport, ZkTransportParamUserPass, &pair), 0);
}

TEST(StorageAuthenticated, OnlyTheSameCredentialsFindTheKey) {
    IdentityContext ic;
    IdentityHandle id;
    ASSERT_EQ(frankIdentity(ic, id), 0);
    Storage st(ic.ctx(), 1);
    Transport frank(ic.ctx(), kHttpsFlags);
    setUserPass(frank.ctx, "frank", "correct horse");
    Transport other(ic.ctx(), kHttpsFlags);
    setUserPass(other.ctx, "frank", "battery staple");

    AesKey key(ic.ctx(), 0x40);
    ASSERT_EQ(ZkStoreEntryAuthenticated(ic.ctx(), frank.ctx, 9, id.id, key.key, st.s), 0);

    ZkU32 count = 99;
    ASSERT_EQ(ZkGetEntryCountAuthenticated(ic.ctx(), st.s, frank.ctx, 9, id.id, &count), 0);
    EXPECT_EQ(count, 1u);
    AesKey back(ic.ctx());
    ASSERT_EQ(ZkRetrieveEntryAuthenticated(ic.ctx(), st.s, frank.ctx, 9, 0, id.id, back.key, nullptr), 0);
    EXPECT_EQ(back.bytes(), key.bytes());

    // Another password, or no credentials, names another entry.
    for (ZkTransportCtx *transport : {other.ctx, static_cast<ZkTransportCtx *>(nullptr)}) {
        AesKey none(ic.ctx());
        const int status =
            transport != nullptr
                ? ZkRetrieveEntryAuthenticated(ic.ctx(), st.s, transport, 9, 0, id.id, none.key, nullptr)
                : ZkRetrieveEntry(ic.ctx(), st.s, 9, 0, id.id, none.key, nullptr);
        EXPECT_EQ(status, ZK_ERROR_ENTRY_NOT_FOUND);
        EXPECT_TRUE(none.bytes().empty());
    }

    ASSERT_EQ(ZkDeleteEntryAuthenticated(ic.ctx(), st.s, frank.ctx, 9, id.id, 0), 0);
    ASSERT_EQ(ZkGetEntryCountAuthenticated(ic.ctx(), st.s, frank.ctx, 9, id.id, &count), 0);
    EXPECT_EQ(count, 0u);
}

TEST(StorageAuthenticated, OnlyKeyEntriesTakeCredentials) {
    IdentityContext ic;
    IdentityHandle id;
    ASSERT_EQ(frankIdentity(ic, id), 0);
    Storage st(ic.ctx(), 1);
    Transport frank(ic.ctx(), kHttpsFlags);
    setUserPass(frank.ctx, "frank", "correct horse");
    ZkU32 count = 0;
    District district(ic.ctx(), "corp.example#41");
    EXPECT_EQ(ZkGetEntryCountAuthenticated(ic.ctx(), st.s, frank.ctx, 3, district.d, &count), ZK_ERROR_UNSUPPORTED);
    // A transport without credentials fails the call with its own status.
    Transport bare(ic.ctx(), kHttpsFlags);
    AesKey key(ic.ctx(), 0x40);
    EXPECT_EQ(ZkStoreEntryAuthenticated(ic.ctx(), bare.ctx, 9, id.id, key.key, st.s),
              ZK_ERROR_INVALID_TRANSPORT_CTX);
    ASSERT_EQ(ZkGetEntryCount(ic.ctx(), st.s, 9, id.id, &count), 0);
    EXPECT_EQ(count, 0u);
}

} // namespace
