// The signing key and certificate of a signer named by its identity
// (CorxP7GetKeysAndCert) with every allocation failing in turn, against the
// loopback key server: served from the store, and a new pair certified by
// the key server without a store.  Each failure answers ZK_ERROR_MEMORY
// (or, inside libcurl, the transport's status for libcurl's failure) with
// both outputs NULL, never another status or a half-made pair, and leaves
// no block behind.
#include <gtest/gtest.h>

#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "https_keyserver.h"
#include "qbr-core/ibe/pkcs7/p7getkeys.h"
#include "qbr-core/providers/storage/storage_layout.h"
#include "qbr-core/providers/transport/transport_layout.h"
#include "qbr-core/crypto/object/keyobj.h"
#include "quiblumo/zk_privkeys.h"
#include "quiblumo/zk_transport_curl.h"
#include "support/counting_memory.h"
#include "symkey_support.h"

namespace signid_memory_test {
namespace {

using qbr::test::KeyServer;

int refusingSlot(ZkTransportCtx *, ZkIdentityObject *, ZkPolicyCtx *, ZkStorageCtx *, ZkObject *, ZkCertObject *,
                 ZkKeyObject *, std::uint32_t) {
    return ZK_ERROR_AUTHORIZATION_DENIED;
}

// A library context over the counting memory table with a multiple-precision
// context, an auto-seeded random object and an HTTPS transport trusting the
// loopback key server (user and password set), given back in that order.
struct LoopbackContext {
    qbr::test::TestContext context{false, qbr::test::countingMemoryImpl};
    ZkLibCtx *ctx = context.ctx();
    ZkMpIntCtx *mp = nullptr;
    ZkRandomObject *random = nullptr;
    ZkTransportCtx *transport = nullptr;
    ~LoopbackContext() {
        ZkDestroyTransportCtx(&transport);
        ZkSetLibCtxParam(ctx, ZkLibCtxParamRandomObj, nullptr);
        ZkSetLibCtxParam(ctx, ZkLibCtxParamMpCtx, nullptr);
        ZkDestroyRandomObject(&random);
        ZkDestroyMpIntCtx(&mp);
    }
};

// That context with a memory store, a client policy (refresh after 600 s,
// hard expiration after 7200 s) and a new AES identity of d1.localhost#5
// whose key server is the loopback server's good slot; these go first.
struct Loopback : LoopbackContext {
    qbr::test::symkey::Storage storage{ctx};
    qbr::test::symkey::Policy policy{ctx, 600, 7200};
    qbr::test::symkey::Identity id;
    // The identity's name is made unique from prefix.  Run it under
    // ASSERT_NO_FATAL_FAILURE.
    void open(KeyServer &server, const std::string &prefix) {
        ASSERT_EQ(ZkCreateMpIntCtx(ctx, ZkMpIntImplOpenSSL, nullptr, &mp), 0);
        ASSERT_EQ(ZkSetLibCtxParam(ctx, ZkLibCtxParamMpCtx, mp), 0);
        ASSERT_EQ(ZkCreateRandomObject(ctx, ZkRandomImplAutoSeed, nullptr, &random), 0);
        ASSERT_EQ(ZkSetLibCtxParam(ctx, ZkLibCtxParamRandomObj, random), 0);
        const std::string trust = server.trustFile();
        ZkHttpsCurlInfo info{nullptr, 5, nullptr, trust.c_str()};
        ASSERT_EQ(ZkCreateTransportCtx(ctx, ZkTransportImplHttpsCurl, &info, &transport), 0);
        ZkUserPassInfo userPass{"user", "password"};
        ASSERT_EQ(ZkSetTransportParam(transport, ZkTransportParamUserPass, &userPass), 0);
        const std::string host = "keys.d1.localhost:" + std::to_string(server.port("good"));
        ASSERT_EQ(qbr::test::symkey::makeIdentity(ctx, id, KeyServer::unique(prefix) + "@d1.localhost",
                                                  ZK_ID_ALG_AES_CBC, 128, "d1.localhost#5", host),
                  0);
    }
};

// The counting memory table, reset before a test's objects are made and
// checked empty once they are gone.
struct MemoryChecked {
    qbr::test::CountingMemoryState &memory = qbr::test::countingMemory();
    MemoryChecked() { memory.reset(); }
    ~MemoryChecked() { EXPECT_EQ(memory.live.load(), 0); }
};

// A test with a Loopback of its own over that table; start() opens it
// against the loopback key server.
class SignIdMemoryLoopback : public ::testing::Test, protected MemoryChecked, protected Loopback {
protected:
    KeyServer &server = KeyServer::get();
    // Run it under ASSERT_NO_FATAL_FAILURE.
    void start(const std::string &prefix) {
        ASSERT_TRUE(server.ready()) << "the loopback key server is not running";
        ASSERT_NO_FATAL_FAILURE(open(server, prefix));
    }

    // Stores the identity's signing pair (a key object holding it) as made
    // now, then moves the context's clock `age` seconds on; age < 0: the
    // clock set to now, nothing stored.  Run it under ASSERT_NO_FATAL_FAILURE.
    void storePairAged(ZkKeyObject *pairKey, long long age) {
        ZkTime now{};
        ASSERT_EQ(ZkConvertSecondsToZkTime(nullptr, std::uint64_t(std::time(nullptr)), &now), 0);
        ASSERT_EQ(CorxSetLibCtxClock(ctx, &now), 0);
        if (age >= 0) {
            ASSERT_EQ(CorxStoreEntry(ctx, transport, 10, id.id, pairKey, storage.s), 0);
        }
        ASSERT_EQ(CorxMoveLibCtxClock(ctx, age < 0 ? 0 : age), 0);
    }

    // Runs call() with its k-th allocation failing, k = 1, 2, ..., until it
    // answers `done`; `after` runs after each call (putting back what the
    // call used up).  Every failure must leave no block behind and answer
    // ZK_ERROR_MEMORY or a status `tolerated` accepts, and there must be
    // more than ten.  Answers the k the call got through at; 0 when it
    // never did (recorded as a failure).
    template <class Call, class Tolerated, class After>
    long failEachAllocation(Call call, int done, Tolerated tolerated, After after) {
        const long baseline = memory.live.load();
        int failures = 0;
        long through = 0;
        std::map<int, std::vector<long>> others;
        for (long k = 1; k < 20000; ++k) {
            memory.failAt = memory.mallocCalls.load() + k;
            const int status = call();
            memory.failAt = -1;
            after();
            EXPECT_EQ(memory.live.load(), baseline) << "allocation " << k;
            if (status == done) {
                through = k;
                break;
            }
            ++failures;
            if (status != ZK_ERROR_MEMORY && !tolerated(status))
                others[status].push_back(k);
            if (HasFailure())
                break;
        }
        EXPECT_GT(failures, 10);
        for (const auto &[status, at] : others) {
            std::string list;
            for (long k : at)
                list += " " + std::to_string(k);
            ADD_FAILURE() << "status " << status << " at allocations" << list;
        }
        if (through == 0 && !HasFailure())
            ADD_FAILURE() << "the call never got through";
        return through;
    }
};

bool noOther(int) { return false; }
void nothing() {}

TEST_F(SignIdMemoryLoopback, EveryAllocationOfGetKeysAndCertFailingInTurn) {
    ASSERT_NO_FATAL_FAILURE(start("signer-mem-"));
    auto attempt = [&](ZkStorageCtx *store) {
        ZkCertObject *cert = nullptr;
        ZkKeyObject *key = nullptr;
        int status =
            CorxP7GetKeysAndCert(nullptr, id.id, ZK_ECDSA_P256, random, policy.p, store, transport, &cert, &key);
        if (status == 0 && (cert == nullptr || key == nullptr))
            status = -1; // success without the pair
        if (status != 0 && (cert != nullptr || key != nullptr))
            status = -2; // a failure that hands something out
        ZkDestroyCertObject(&cert);
        ZkDestroyKeyObject(&key);
        return status;
    };
    const struct {
        const char *name;
        ZkStorageCtx *store;
    } paths[] = {{"served from the store", storage.s}, {"a new pair, no store", nullptr}};
    // The first call enrols the identity in the store.
    ASSERT_EQ(attempt(storage.s), 0);
    for (const auto &path : paths) {
        SCOPED_TRACE(path.name);
        const long before = memory.mallocCalls.load();
        ASSERT_EQ(attempt(path.store), 0);
        // Served from the store, the call makes the same allocations
        // every time: each of them failing must fail the call.
        const long total = path.store != nullptr ? memory.mallocCalls.load() - before : 0;
        // libcurl allocates from the context's table too; the transport
        // reports its failures by libcurl's own codes: no handle (673), or
        // a request that could not be formed (573).  Only on the key
        // server's path.
        const auto curl = [&](int status) {
            return path.store == nullptr && (status == ZK_ERROR_CANNOT_LOAD_THIRD_PARTY_SW || status == ZK_ERROR_URL);
        };
        const long through = failEachAllocation([&] { return attempt(path.store); }, 0, curl, nothing);
        EXPECT_GT(through, total) << "allocation " << through << " failed and the call answered 0";
    }
    // A stored pair past its hard expiration: deleted, then a new
    // pair made and its request sent to a slot that refuses it (so
    // that the call ends there, ZK_ERROR_AUTHORIZATION_DENIED).
    {
        SCOPED_TRACE("a pair past its hard expiration");
        ZkKeyObject *pairKey = nullptr;
        ASSERT_EQ(ZkCreateKeyObject(ctx, ZkKeyImplMpCtx, nullptr, &pairKey), 0);
        ASSERT_EQ(CorxRetrieveEntry(ctx, storage.s, transport, 10, 0, id.id, pairKey, nullptr), 0);
        const auto original = transport->DownloadKeyAndCert;
        transport->DownloadKeyAndCert = refusingSlot;
        auto storeExpired = [&] { storePairAged(pairKey, 8000); };
        // Once through, so that what the store keeps for the kinds
        // of entry deleted is there before the count is taken.
        ASSERT_NO_FATAL_FAILURE(storeExpired());
        ASSERT_EQ(attempt(storage.s), ZK_ERROR_AUTHORIZATION_DENIED);
        ASSERT_NO_FATAL_FAILURE(storeExpired());
        failEachAllocation([&] { return attempt(storage.s); }, ZK_ERROR_AUTHORIZATION_DENIED, noOther, storeExpired);
        transport->DownloadKeyAndCert = original;
        ASSERT_EQ(CorxSetLibCtxClock(ctx, nullptr), 0);
        ZkDestroyKeyObject(&pairKey);
    }
    // An IBE private key from the key server (the loopback server's BF
    // key of an e-mail identity of d1.localhost#5), every allocation of
    // the download failing in turn: the key stays empty.
    {
        SCOPED_TRACE("an IBE private key");
        const std::string port = ":" + std::to_string(server.port("good"));
        ASSERT_EQ(ZkAddDomainMapping(ctx, "params.d1.localhost", ("params.d1.localhost" + port).c_str()), 0);
        ASSERT_EQ(ZkAddDomainMapping(ctx, "keys.d1.localhost", ("keys.d1.localhost" + port).c_str()), 0);
        ZkIdentityObject *id = nullptr;
        ASSERT_EQ(ZkCreateIdentityObject(ctx, ZkIdentityImplBasic, nullptr, &id), 0);
        const std::string address = KeyServer::unique("ibekey-key-mem") + "@d1.localhost";
        ZkEmailInfo mail{address.c_str(), ZkTime{2026, 12, 1, 0, 0, 0}};
        ASSERT_EQ(ZkSetIdentityParam(id, ZkIdentityParam822Email, &mail), 0);
        ZkDistrictObject *district = nullptr;
        ASSERT_EQ(ZkCreateDistrictObject(ctx, ZkDistrictImplMpCtx, nullptr, &district), 0);
        ASSERT_EQ(ZkSetDistrictParam(district, ZkDistrictParamQualifiedName, const_cast<char *>("d1.localhost#5")),
                  0);
        ASSERT_EQ(ZkSetIdentityParam(id, ZkIdentityParamDistrict, district), 0);
        ZkDestroyDistrictObject(&district);
        auto download = [&] {
            ZkKeyObject *key = nullptr;
            int status = ZkCreateKeyObject(ctx, ZkKeyImplMpCtx, nullptr, &key);
            if (status == 0)
                status = ZkObtainPrivateKeysAndCert(id, random, ZK_OBTAIN_KEY_SERVER_ONLY | ZK_OBTAIN_KEY_NO_STORE,
                                                    nullptr, nullptr, transport, nullptr, nullptr, key);
            if (status == 0 && key->typeWord == 0)
                status = -1; // success without a key
            if (status != 0 && key != nullptr && key->typeWord != 0)
                status = -2; // a failure that leaves a key
            ZkDestroyKeyObject(&key);
            return status;
        };
        // Once through: the identity's encoding and its district's
        // parameters are kept.
        ASSERT_EQ(download(), 0);
        // As above for libcurl's own codes; and an exchange with the mapped
        // host that fails is followed by the plain request to
        // keys.d1.localhost itself, where nobody listens (572).
        const auto tolerated = [](int status) {
            return status == ZK_ERROR_CANNOT_LOAD_THIRD_PARTY_SW || status == ZK_ERROR_URL ||
                   status == ZK_ERROR_NETWORK_CONNECT;
        };
        failEachAllocation(download, 0, tolerated, nothing);
        ZkDestroyIdentityObject(&id);
    }
}

// ZkObtainPrivateKeysAndCert asked for a P-256 signing key with its
// certificate, every allocation failing in turn: a fresh pair served from
// the store; a pair past its refresh interval certified again and refused
// (so deleted); a new pair made and its request refused, server only.  Each
// failure answers ZK_ERROR_MEMORY with both objects empty and leaves no
// block behind; the refusals stand in for the key server, so nothing here
// goes over the network but the first enrolment.
TEST_F(SignIdMemoryLoopback, EveryAllocationOfObtainingASigningPairFailingInTurn) {
    ASSERT_NO_FATAL_FAILURE(start("obtain-mem-"));
    auto attempt = [&](ZkU32 mode) {
        ZkKeyObject *key = nullptr;
        ZkCertObject *cert = nullptr;
        int status = ZkCreateKeyObject(ctx, ZkKeyImplMpCtx, nullptr, &key);
        if (status == 0)
            status = ZkCreateCertObject(ctx, ZkCertImplMpCtx, nullptr, &cert);
        if (status == 0) {
            status = ZkObtainPrivateKeysAndCert(id.id, random, ZK_OBTAIN_KEY_ECDSA_P256 | mode, policy.p,
                                                storage.s, transport, key, cert, nullptr);
            if (status == 0 && (key->typeWord == 0 || cert->der.data == nullptr))
                status = -1; // success without the pair
            if (status != 0 && (key->typeWord != 0 || cert->der.data != nullptr))
                status = -2; // a failure that leaves something
        }
        ZkDestroyCertObject(&cert);
        ZkDestroyKeyObject(&key);
        return status;
    };
    // The first call enrols the identity; its pair is then put back
    // before every attempt, aged as the path needs.
    ASSERT_EQ(attempt(0), 0);
    ZkKeyObject *pairKey = nullptr;
    ASSERT_EQ(ZkCreateKeyObject(ctx, ZkKeyImplMpCtx, nullptr, &pairKey), 0);
    ASSERT_EQ(CorxRetrieveEntry(ctx, storage.s, transport, 10, 0, id.id, pairKey, nullptr), 0);
    const auto original = transport->DownloadKeyAndCert;
    transport->DownloadKeyAndCert = refusingSlot;
    const struct {
        const char *name;
        long long age; // of the stored pair; < 0: none stored
        ZkU32 mode;
        int status;
    } paths[] = {
        {"a fresh pair served from the store", 0, 0, 0},
        {"a pair past its refresh interval, refused", 700, 0, ZK_ERROR_AUTHORIZATION_DENIED},
        {"a new pair refused, server only", -1, ZK_OBTAIN_KEY_SERVER_ONLY | ZK_OBTAIN_KEY_NO_STORE,
         ZK_ERROR_AUTHORIZATION_DENIED},
    };
    for (const auto &path : paths) {
        SCOPED_TRACE(path.name);
        auto prepare = [&] { storePairAged(pairKey, path.age); };
        // Once through, so that what the store keeps is there
        // before the count is taken.
        ASSERT_NO_FATAL_FAILURE(prepare());
        ASSERT_EQ(attempt(path.mode), path.status);
        ASSERT_NO_FATAL_FAILURE(prepare());
        failEachAllocation([&] { return attempt(path.mode); }, path.status, noOther, prepare);
    }
    transport->DownloadKeyAndCert = original;
    ASSERT_EQ(CorxSetLibCtxClock(ctx, nullptr), 0);
    ZkDestroyKeyObject(&pairKey);
}

} // namespace
} // namespace signid_memory_test
