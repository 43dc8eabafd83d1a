// ZkObtainSymmetricKey over a memory store with a scripted key download in
// place of the transport's: the mode flags, the ages of a stored key by the
// client policy (on the context's clock), what is stored and what is
// counted, and the refresh decision itself.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qbr-core/ibe/api/symkey.h"
#include "qbr-core/providers/transport/transport_layout.h"
#include "quiblumo/zk_transport_curl.h"
#include "symkey_support.h"

namespace {

using namespace qbr::test::symkey;

constexpr std::uint64_t kT0 = 1798761600; // 2027-01-01 00:00:00 UTC

// What the scripted download does and saw.
struct Script {
    int calls = 0;
    int status = 0;
    unsigned char keyByte = 0x11;
    ZkSymKeyRequest request{};
};
Script gScript;

int scriptedDownload(ZkTransportCtx *, ZkIdentityObject *, ZkSymKeyRequest *request, ZkPolicyCtx *, ZkStorageCtx *,
                     ZkKeyObject *key, std::uint32_t) {
    ++gScript.calls;
    gScript.request = *request;
    if (gScript.status != 0)
        return gScript.status;
    CorxClearKeyObject(key);
    std::vector<unsigned char> bytes(16, gScript.keyByte);
    ZkItem item{bytes.data(), 16};
    return ZkSetKeyParam(key, request->keyParam, &item);
}

class SymKeyProtocol : public ::testing::Test {
protected:
    void SetUp() override {
        gScript = Script{};
        sc.setClock(kT0);
        ASSERT_EQ(makeIdentity(sc.ctx(), id, "alice", ZK_ID_ALG_AES_CBC, 128, "fake.localhost#5", ""), 0);
        ZkHttpsCurlInfo info{nullptr, 5, nullptr, "dir:/nonexistent"};
        ASSERT_EQ(ZkCreateTransportCtx(sc.ctx(), ZkTransportImplHttpsCurl, &info, &transport), 0);
        ZkUserPassInfo pair{"user", "password"};
        ASSERT_EQ(ZkSetTransportParam(transport, ZkTransportParamUserPass, &pair), 0);
        transport->DownloadSymmetricKey = scriptedDownload;
    }
    void TearDown() override { ZkDestroyTransportCtx(&transport); }

    int obtain(ZkU32 flags, ZkKeyObject *into, ZkPolicyCtx *p, ZkStorageCtx *s, ZkTransportCtx *t) {
        return ZkObtainSymmetricKey(id.id, nullptr, flags, coders.data(), ZkU32(coders.size()), p, s, t, into);
    }
    int obtain(ZkU32 flags, ZkKeyObject *into) { return obtain(flags, into, policy.p, storage.s, transport); }

    // The stored key's first byte and stored time; 0 when none is stored.
    unsigned char stored(ZkTime *time = nullptr) {
        Key k(sc.ctx());
        ZkTime t{};
        if (ZkRetrieveEntryAuthenticated(sc.ctx(), storage.s, transport, 9, 0, id.id, k.key, &t) != 0)
            return 0;
        if (time != nullptr)
            *time = t;
        return k.bytes().empty() ? 0 : k.bytes()[0];
    }

    // The failure just recorded, innermost first (for messages).
    std::string trail() const {
        std::string text;
        for (const ZkErrorStackEntry &e : sc.tc().lastEntries())
            text += std::string(e.functionName != nullptr ? e.functionName : "?") + ":" +
                    std::to_string(e.location) + " " + std::to_string(e.status) + "; ";
        return text;
    }

    SymContext sc;
    Identity id;
    Storage storage{sc.ctx()};
    Policy policy{sc.ctx(), 600, 7200};
    ZkTransportCtx *transport = nullptr;
    std::vector<ZkDerCoder> coders = symmetricCoders();
};

TEST_F(SymKeyProtocol, FetchedStoredThenReusedWithoutAnotherRequest) {
    Key key(sc.ctx());
    ASSERT_EQ(obtain(0, key.key), 0) << trail();
    EXPECT_EQ(gScript.calls, 1);
    EXPECT_EQ(key.bytes(), Bytes(16, 0x11));
    // The request record names the key parameter of AES-128-CBC's coder, the
    // identity's algorithm and its size word's low half.
    EXPECT_EQ(gScript.request.algorithm, ZK_ID_ALG_AES_CBC);
    EXPECT_EQ(gScript.request.sizeFlags, 128u);
    EXPECT_NE(gScript.request.keyParam, nullptr);
    ZkTime first{};
    EXPECT_EQ(stored(&first), 0x11);

    sc.setClock(kT0 + 100);
    gScript.keyByte = 0x22;
    Key again(sc.ctx());
    ASSERT_EQ(obtain(0, again.key), 0);
    EXPECT_EQ(gScript.calls, 1) << "a fresh stored key asks no server";
    EXPECT_EQ(again.bytes(), Bytes(16, 0x11));
    ZkTime still{};
    EXPECT_EQ(stored(&still), 0x11);
    std::uint64_t a = 0, b = 0;
    ASSERT_EQ(ZkConvertTimeToSeconds(nullptr, &first, &a), 0);
    ASSERT_EQ(ZkConvertTimeToSeconds(nullptr, &still, &b), 0);
    EXPECT_EQ(a, kT0);
    EXPECT_EQ(b, kT0) << "a key taken from the store is not stored again";
}

TEST_F(SymKeyProtocol, ModeFlagTable) {
    struct Case {
        const char *name;
        ZkU32 flags;
        bool withStorage;
        bool withTransport;
        bool prestored;
        int status;
        int calls;
        unsigned char storedAfter; // first byte of the stored key, 0 for none
    };
    const std::vector<Case> cases = {
        {"0: fetched and stored", 0x0, true, true, false, 0, 1, 0x22},
        {"0x10 is ignored", 0x10, true, true, false, 0, 1, 0x22},
        {"0 with a stored key: no request", 0x0, true, true, true, 0, 0, 0x11},
        {"storage only, nothing stored", 0x1, true, true, false, ZK_ERROR_ENTRY_NOT_FOUND, 0, 0},
        {"storage only, stored", 0x1, true, true, true, 0, 0, 0x11},
        {"server only passes the store by", 0x2, true, true, true, 0, 1, 0x22},
        {"no store", 0x4, true, true, false, 0, 1, 0},
        {"server only and no store", 0x6, true, true, true, 0, 1, 0x11},
        {"storage and server only", 0x3, true, true, false, ZK_ERROR_INVALID_INPUT, 0, 0},
        {"storage only and no store", 0x5, true, true, false, ZK_ERROR_INVALID_INPUT, 0, 0},
        {"bit 0x8", 0x8, true, true, false, ZK_ERROR_INVALID_INPUT, 0, 0},
        {"bit 0x100", 0x100, true, true, false, ZK_ERROR_INVALID_INPUT, 0, 0},
        {"bit 0x20 is no step", 0x20, true, true, false, ZK_ERROR_INVALID_INPUT, 0, 0},
        {"bit 0x80 with server only", 0x82, true, true, false, ZK_ERROR_INVALID_INPUT, 0, 0},
        {"neither storage nor transport", 0x0, false, false, false, ZK_ERROR_NO_TRANSPORT_CTX, 0, 0},
        {"transport, no storage, storage only", 0x1, false, true, false, ZK_ERROR_NO_STORAGE_CTX, 0, 0},
        {"no transport, server only", 0x2, true, false, true, ZK_ERROR_NO_TRANSPORT_CTX, 0, 0x11},
        // Without the transport the store alone is read, and a key stored
        // under the transport's credentials is not found without them.
        {"no transport: the store alone", 0x0, true, false, true, ZK_ERROR_ENTRY_NOT_FOUND, 0, 0x11},
        {"no transport, nothing stored", 0x0, true, false, false, ZK_ERROR_ENTRY_NOT_FOUND, 0, 0},
        {"no storage: the server alone", 0x0, false, true, false, 0, 1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Storage fresh(sc.ctx());
        std::swap(fresh.s, storage.s); // each case on an empty store
        gScript = Script{};
        if (c.prestored) {
            Key seed(sc.ctx());
            ASSERT_EQ(obtain(0, seed.key), 0);
            gScript = Script{};
        }
        gScript.keyByte = 0x22;
        Key key(sc.ctx());
        EXPECT_EQ(obtain(c.flags, key.key, policy.p, c.withStorage ? storage.s : nullptr,
                         c.withTransport ? transport : nullptr),
                  c.status);
        EXPECT_EQ(gScript.calls, c.calls);
        EXPECT_EQ(stored(), c.storedAfter);
        if (c.status == 0) {
            EXPECT_EQ(key.bytes(), Bytes(16, c.calls != 0 ? 0x22 : 0x11));
        }
        std::swap(fresh.s, storage.s);
    }
}

TEST_F(SymKeyProtocol, AgeTable) {
    // Refresh interval 600 s, hard expiration 7200 s; the key stored at T0
    // is 0x11, the server's next one 0x22.
    struct Case {
        const char *name;
        std::int64_t age;
        ZkU32 flags;
        int server; // the download's status
        int status;
        int calls;
        unsigned char key;         // the key handed out (0: none)
        unsigned char storedAfter; // 0: nothing stored
        std::int64_t storedAge;    // the stored entry's time, from T0
        std::array<ZkU32, 5> stats; // changes of 3, 4, 7, 8, 9
    };
    const std::vector<Case> cases = {
        {"young", 100, 0, 0, 0, 0, 0x11, 0x11, 0, {0, 0, 0, 0, 0}},
        {"past refresh, server answers", 1000, 0, 0, 0, 1, 0x22, 0x22, 1000, {1, 0, 1, 0, 0}},
        {"past refresh, server down", 1000, 0, ZK_ERROR_NETWORK_CONNECT, 0, 1, 0x11, 0x11, 0, {0, 1, 1, 0, 0}},
        {"past refresh, access refused", 1000, 0, ZK_ERROR_AUTHORIZATION_DENIED, ZK_ERROR_AUTHORIZATION_DENIED, 1, 0,
         0, 0, {0, 1, 1, 0, 1}},
        {"past refresh, storage only", 1000, 1, 0, 0, 0, 0x11, 0x11, 0, {0, 0, 1, 0, 0}},
        {"past hard expiry, server answers", 8000, 0, 0, 0, 1, 0x22, 0x22, 8000, {1, 0, 0, 1, 1}},
        {"past hard expiry, server down", 8000, 0, ZK_ERROR_NETWORK_CONNECT, ZK_ERROR_NETWORK_CONNECT, 1, 0, 0, 0,
         {0, 1, 0, 1, 1}},
        {"past hard expiry, storage only", 8000, 1, 0, ZK_ERROR_ENTRY_NOT_FOUND, 0, 0, 0, 0, {0, 0, 0, 1, 1}},
        {"stored time in the future counts by distance", -1000, 0, 0, 0, 1, 0x22, 0x22, -1000, {1, 0, 1, 0, 0}},
        {"exactly the refresh interval is not past it", 600, 0, 0, 0, 0, 0x11, 0x11, 0, {0, 0, 0, 0, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Storage fresh(sc.ctx());
        std::swap(fresh.s, storage.s);
        sc.setClock(kT0);
        gScript = Script{};
        {
            Key seed(sc.ctx());
            ASSERT_EQ(obtain(0, seed.key), 0);
        }
        gScript = Script{};
        gScript.keyByte = 0x22;
        gScript.status = c.server;
        sc.setClock(static_cast<std::uint64_t>(static_cast<std::int64_t>(kT0) + c.age));
        const Stats before = Stats::read(sc.ctx());
        Key key(sc.ctx());
        EXPECT_EQ(obtain(c.flags, key.key), c.status);
        const Stats after = Stats::read(sc.ctx());
        EXPECT_EQ(gScript.calls, c.calls);
        if (c.key != 0) {
            EXPECT_EQ(key.bytes(), Bytes(16, c.key));
        }
        ZkTime when{};
        EXPECT_EQ(stored(&when), c.storedAfter);
        if (c.storedAfter != 0) {
            std::uint64_t seconds = 0;
            ASSERT_EQ(ZkConvertTimeToSeconds(nullptr, &when, &seconds), 0);
            EXPECT_EQ(static_cast<std::int64_t>(seconds) - static_cast<std::int64_t>(kT0), c.storedAge);
        }
        const ZkU32 indices[5] = {ZK_STAT_KEY_DOWNLOADED, ZK_STAT_KEY_DOWNLOAD_FAILED, ZK_STAT_KEY_PAST_REFRESH,
                                  ZK_STAT_KEY_PAST_HARD_EXPIRY, ZK_STAT_KEY_DELETED};
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(after.since(before, indices[i]), c.stats[i]) << "statistic " << indices[i];
        std::swap(fresh.s, storage.s);
    }
}

TEST_F(SymKeyProtocol, StorageOnlyUseStillReachesHardExpiry) {
    Key seed(sc.ctx());
    ASSERT_EQ(obtain(0, seed.key), 0);
    // Used again and again in storage-only mode, the key keeps its stored
    // time, so the hard expiration comes.
    for (std::uint64_t age : {1000u, 3000u, 7000u}) {
        sc.setClock(kT0 + age);
        Key key(sc.ctx());
        EXPECT_EQ(obtain(1, key.key), 0) << age;
        EXPECT_EQ(key.bytes(), Bytes(16, 0x11));
    }
    sc.setClock(kT0 + 7300);
    Key late(sc.ctx());
    EXPECT_EQ(obtain(1, late.key), ZK_ERROR_ENTRY_NOT_FOUND);
    EXPECT_EQ(stored(), 0);
    EXPECT_EQ(gScript.calls, 1);
}

TEST_F(SymKeyProtocol, PoliciesWithoutLimitsNeverRefresh) {
    Key seed(sc.ctx());
    ASSERT_EQ(obtain(0, seed.key), 0);
    sc.setClock(kT0 + 100000000);
    Policy none(sc.ctx(), kNoKeyRefresh, 0);
    Policy zeros(sc.ctx(), 0, 0);
    Policy negative(sc.ctx(), -5, 0);
    for (ZkPolicyCtx *p : {none.p, zeros.p, negative.p, static_cast<ZkPolicyCtx *>(nullptr)}) {
        Key key(sc.ctx());
        EXPECT_EQ(obtain(0, key.key, p, storage.s, transport), 0);
        EXPECT_EQ(key.bytes(), Bytes(16, 0x11));
    }
    EXPECT_EQ(gScript.calls, 1);
}

TEST_F(SymKeyProtocol, KeyNumberAndTableWordOfTheIdentity) {
    id.id->record->keyNumber = 3;
    id.id->record->tableWord = 9;
    Key fetched(sc.ctx());
    ASSERT_EQ(obtain(0, fetched.key), 0);
    EXPECT_EQ(fetched.key->keyNumber, 3u);
    EXPECT_EQ(fetched.key->secondKeyNumber, 9u);
    Key fromStore(sc.ctx());
    ASSERT_EQ(obtain(0, fromStore.key), 0);
    EXPECT_EQ(gScript.calls, 1);
    EXPECT_EQ(fromStore.key->keyNumber, 3u);
    EXPECT_EQ(fromStore.key->secondKeyNumber, 9u);
}

TEST_F(SymKeyProtocol, ArgumentsAndCoders) {
    Key key(sc.ctx());
    EXPECT_EQ(ZkObtainSymmetricKey(nullptr, nullptr, 0, coders.data(), 1, nullptr, nullptr, nullptr, key.key),
              ZK_ERROR_NULL_ARG);
    EXPECT_EQ(ZkObtainSymmetricKey(id.id, nullptr, 0, coders.data(), 1, nullptr, nullptr, nullptr, nullptr),
              ZK_ERROR_NULL_ARG);
    EXPECT_EQ(ZkObtainSymmetricKey(reinterpret_cast<ZkIdentityObject *>(key.key), nullptr, 0, coders.data(), 1,
                                   nullptr, nullptr, nullptr, key.key),
              ZK_ERROR_INVALID_ID_OBJ);
    EXPECT_EQ(ZkObtainSymmetricKey(id.id, nullptr, 0, coders.data(), 1, nullptr, nullptr, nullptr,
                                   reinterpret_cast<ZkKeyObject *>(id.id)),
              ZK_ERROR_INVALID_KEY_OBJ);
    EXPECT_EQ(ZkObtainSymmetricKey(id.id, reinterpret_cast<ZkRandomObject *>(key.key), 0, coders.data(), 1,
                                   policy.p, storage.s, transport, key.key),
              ZK_ERROR_INVALID_RANDOM_OBJ);
    EXPECT_EQ(ZkObtainSymmetricKey(id.id, nullptr, 0, coders.data(), 1, policy.p,
                                   reinterpret_cast<ZkStorageCtx *>(key.key), transport, key.key),
              ZK_ERROR_INVALID_STORAGE_CTX);
    // No coder list, given or in the library context.
    EXPECT_EQ(ZkObtainSymmetricKey(id.id, nullptr, 0, nullptr, 0, policy.p, storage.s, transport, key.key),
              ZK_ERROR_NULL_ARG);
    // No coder knows AES-128-CBC.
    ZkDerCoder digests[] = {ZkDerCoderSHA1, ZkDerCoderSHA256};
    EXPECT_EQ(ZkObtainSymmetricKey(id.id, nullptr, 0, digests, 2, policy.p, storage.s, transport, key.key),
              ZK_ERROR_UNKNOWN_BER);
    EXPECT_EQ(gScript.calls, 0);
    // A transport without a symmetric-key download.
    transport->DownloadSymmetricKey = nullptr;
    EXPECT_EQ(obtain(2, key.key), ZK_ERROR_UNSUPPORTED);
}

TEST_F(SymKeyProtocol, AnIdentityWithoutEncodingIsEncodedFirst) {
    EXPECT_EQ(id.id->encoding.data, nullptr);
    Key key(sc.ctx());
    ASSERT_EQ(obtain(0, key.key), 0);
    ASSERT_NE(id.id->encoding.data, nullptr);
    // A district that holds no parameters and whose parameters no server
    // has: the call says so without asking for a key.
    Identity bare;
    ASSERT_EQ(ZkCreateIdentityObject(sc.ctx(), ZkIdentityImplBasic, nullptr, &bare.id), 0);
    ZkAppIdInfo info{};
    info.commonName = "bob";
    info.time.year = 2026;
    info.time.month = 1;
    info.time.day = 1;
    info.district = "bare.localhost#1";
    info.algorithm = ZK_ID_ALG_AES_CBC;
    ASSERT_EQ(ZkSetIdentityParam(bare.id, ZkIdentityParamAppId, &info), 0);
    Key other(sc.ctx());
    gScript = Script{};
    EXPECT_EQ(ZkObtainSymmetricKey(bare.id, nullptr, 0, coders.data(), ZkU32(coders.size()), policy.p, storage.s,
                                   transport, other.key),
              ZK_ERROR_UNKNOWN_DISTRICT);
    EXPECT_EQ(gScript.calls, 0);
}

// The refresh decision on its own: every stored time, readable or not,
// against the limits a policy sets.
TEST(SymKeyRefreshDecision, UnreadableStoredTimesAreOlderThanEveryLimit) {
    SymContext sc;
    sc.setClock(kT0);
    struct Case {
        const char *name;
        int refresh;
        int hard;
        bool readable;
        std::int64_t age;
        int need, usable, remove;
    };
    const std::vector<Case> cases = {
        {"young", 600, 7200, true, 10, 0, 0, 0},
        {"past refresh", 600, 7200, true, 601, 1, 1, 0},
        {"past hard", 600, 7200, true, 7201, 1, 0, 1},
        {"future by distance", 600, 7200, true, -7201, 1, 0, 1},
        {"unreadable, both limits", 600, 7200, false, 0, 1, 0, 1},
        {"unreadable, refresh only", 600, 0, false, 0, 1, 1, 0},
        {"unreadable, no limits", kNoKeyRefresh, 0, false, 0, 0, 0, 0},
        {"unreadable, limits 0 and negative", 0, -3, false, 0, 0, 0, 0},
        {"hard only", 0, 100, true, 101, 1, 0, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Policy policy(sc.ctx(), c.refresh, c.hard);
        ZkTime stored{};
        if (c.readable)
            ASSERT_EQ(ZkConvertSecondsToZkTime(nullptr, static_cast<std::uint64_t>(kT0 - c.age), &stored), 0);
        else
            stored.month = 13;
        int need = -1, usable = -1, remove = -1;
        EXPECT_EQ(CorxCheckKeyRefreshPolicy(sc.ctx(), policy.p, &stored, &need, &usable, &remove), 0);
        EXPECT_EQ(need, c.need);
        EXPECT_EQ(usable, c.usable);
        EXPECT_EQ(remove, c.remove);
    }
    int need = -1, usable = -1, remove = -1;
    ZkTime any{};
    EXPECT_EQ(CorxCheckKeyRefreshPolicy(sc.ctx(), nullptr, &any, &need, &usable, &remove), 0);
    EXPECT_EQ(need + usable + remove, 0);
}

} // namespace
