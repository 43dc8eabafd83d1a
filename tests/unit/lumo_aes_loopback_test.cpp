// lumo_aes_loopback_test.cpp - the Lumo AES calls and the embedded API's
// AES objects against the loopback HTTPS key server (tests/keyserver),
// keys kept in the memory store.  The client policy written here makes
// d1.localhost the default district, so the identities of these calls
// (which name no district) and the access objects' own identity belong to
// it; the context's domain mappings send its parameter and key servers to
// the server's ephemeral port.  The server answers a key request only when
// the authentication token of the call's shared secret passes its own
// HMAC-SHA1 check (RFC 2104) and logs every request with the identity's
// DER, so the tests count the requests of their own identity.
#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "c/src/aes/aes_object_record.h"
#include "c/src/fpe/fpe_clock.h"
#include "https_keyserver.h"
#include "lumo_support.h"
#include "quiblumo/qj_api.h"
#include "quiblumo/qj_diag.h"
#include "quiblumo/qj_errors.h"
#include "quiblumo/qx_aes.h"
#include "quiblumo/zk_libctx.h"
#include "quiblumo/zk_storage.h"
#include "symkey_support.h"

namespace lumo_aes_loopback_test {
namespace {

using qbr::test::KeyServer;
using qbr::test::contains;
using qbr::test::lumo::Lumo;
using qbr::test::symkey::Bytes;
using qbr::test::symkey::hex;

constexpr char kMethod[] = "SharedSecret";
constexpr char kSecret[] = "delegated-secret-1"; // the server's secret of d1.localhost
const Bytes kIv = {16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1};

std::string trail(QjLibCtx *ctx) {
    const char *text = qj_GetErrorDetails(ctx);
    return text != nullptr ? text : "";
}

Bytes payload(std::size_t n) {
    Bytes out(n);
    for (std::size_t i = 0; i < n; ++i)
        out[i] = static_cast<unsigned char>(3 + i * 7);
    return out;
}

std::time_t fakeNow = 0;
std::time_t fakeClock() { return fakeNow; }

// A private directory holding the client policy of the tests.
struct PolicyDir {
    std::string path;
    PolicyDir() {
        char buffer[] = "/tmp/lumo_aes_loopback_XXXXXX";
        if (mkdtemp(buffer) == nullptr)
            return;
        path = buffer;
        std::ofstream out(file());
        out << "<clientPolicy version=\"2\">\n"
               "  <localDomains>d1.localhost</localDomains>\n"
               "  <trustedDistricts>d1.localhost</trustedDistricts>\n"
               "  <fallThroughDistrict>d1.localhost</fallThroughDistrict>\n"
               "  <policyRefresh refreshIntervalSecs=\"86400\" hardExpirationSecs=\"604800\"/>\n"
               "  <keyRefresh reauthIntervalSecs=\"3600\" hardExpirationSecs=\"86400\"/>\n"
               "</clientPolicy>\n";
    }
    ~PolicyDir() {
        if (!path.empty()) {
            std::remove(file().c_str());
            rmdir(path.c_str());
        }
    }
    std::string file() const { return path + "/policy.xml"; }
};

class LumoAesLoopback : public ::testing::Test {
protected:
    void SetUp() override {
        qx::resetFPEClock();
        ASSERT_TRUE(server.ready()) << "the loopback key server is not running";
        ASSERT_FALSE(policy_.path.empty());
        trust_ = server.trustFile();
        lumo_ = std::make_unique<Lumo>(LIB_CTX_FILE_POLICY | LIB_CTX_MEMORY_STORAGE, CHARACTER_SET_ASCII,
                                       policy_.file().c_str(), nullptr, nullptr, trust_.c_str());
        ASSERT_EQ(lumo_->status, 0) << trail(lumo_->ctx);
        mapServers("good");
        name_ = KeyServer::unique("symkey-token-32-aes");
    }
    void TearDown() override { qx::resetFPEClock(); }
    QjLibCtx *ctx() const { return lumo_->ctx; }

    // Sends the district's parameter and key servers to a port of the
    // loopback server (replacing an earlier mapping).
    void mapServers(const std::string &portName) {
        const std::string port = ":" + std::to_string(server.port(portName));
        for (const char *host : {"params.d1.localhost", "keys.d1.localhost"}) {
            for (const char *other : {"good", "refused"}) {
                const std::string target = std::string(host) + ":" + std::to_string(server.port(other));
                ZkRemoveDomainMapping(lumo_->zk(), host, target.c_str());
            }
            ASSERT_EQ(ZkAddDomainMapping(lumo_->zk(), host, (host + port).c_str()), 0);
        }
    }
    // The key requests the server logged for this test's common name.
    std::size_t requests() const { return server.requests(hex(Bytes(name_.begin(), name_.end()))).size(); }

    Bytes protect(ZkU32 algorithm, const Bytes &iv, const Bytes &plain) {
        Bytes out(plain.size() + 600);
        ZkU32 len = 0;
        const int s = QxAESProtect(ctx(), name_.c_str(), kMethod, kSecret, algorithm, iv.empty() ? nullptr : iv.data(),
                                   plain.data(), ZkU32(plain.size()), out.data(), ZkU32(out.size()), &len);
        EXPECT_EQ(s, 0) << trail(ctx());
        out.resize(s == 0 ? len : 0);
        return out;
    }
    int access(const std::string &identity, const Bytes &message, Bytes &plain) {
        plain.assign(message.size(), 0xAA);
        ZkU32 len = 0;
        const int s = QxAESAccess(ctx(), identity.c_str(), kMethod, kSecret, QX_IBSE_AES_CBC, message.data(),
                                  ZkU32(message.size()), plain.data(), ZkU32(plain.size()), &len);
        plain.resize(s == 0 ? len : plain.size());
        return s;
    }
    QxAESObject *object(ZkU32 algorithm, const Bytes &iv, ZkU32 mode) {
        QxAESObject *obj = nullptr;
        EXPECT_EQ(QxBuildAESObject(ctx(), name_.c_str(), kMethod, kSecret, algorithm,
                                   iv.empty() ? nullptr : iv.data(), mode, &obj),
                  0)
            << trail(ctx());
        return obj;
    }
    static int qjProtect(QxAESObject *obj, const Bytes &plain, Bytes &message) {
        message.assign(plain.size() + 600, 0);
        QjProtectParams_v1 p = QjProtectParamsDefaults_v1;
        p.plaintext = plain.data();
        p.plaintextLen = ZkU32(plain.size());
        p.ciphertext = message.data();
        p.ciphertextBufferSize = ZkU32(message.size());
        const int s = QjProtect(obj, &p);
        message.resize(s == 0 ? p.ciphertextLen : 0);
        return s;
    }
    static int qjAccess(QxAESObject *obj, const Bytes &message, Bytes &plain) {
        plain.assign(message.size(), 0);
        QjAccessParams_v1 p = QjAccessParamsDefaults_v1;
        p.ciphertext = message.data();
        p.ciphertextLen = ZkU32(message.size());
        p.plaintext = plain.data();
        p.plaintextBufferSize = ZkU32(plain.size());
        const int s = QjAccess(obj, &p);
        plain.resize(s == 0 ? p.plaintextLen : 0);
        return s;
    }

    KeyServer &server = KeyServer::get();
    PolicyDir policy_;
    std::string trust_;
    std::unique_ptr<Lumo> lumo_;
    std::string name_;
};

// One key request for the identity; every other form then reads the key
// from the store, and a caller of another district is refused before any
// request.
TEST_F(LumoAesLoopback, OneKeyRequestThenNone) {
    const Bytes plain = payload(45);
    const Bytes message = protect(QX_IBSE_AES_CBC, kIv, plain);
    ASSERT_FALSE(message.empty());
    ASSERT_EQ(requests(), 1u);
    const std::string line = server.requests(hex(Bytes(name_.begin(), name_.end())))[0];
    EXPECT_TRUE(contains(line, "\"symkey_tokens\": 1")) << line;
    // The key is the server's HMAC-SHA256 of the identity DER it logged
    // (computed here): a reader given that key reads the message.
    {
        const std::string key = "\"symkey_id\": \"";
        const std::size_t at = line.find(key) + key.size();
        const std::string hexDer = line.substr(at, line.find('"', at) - at);
        Bytes der;
        for (std::size_t i = 0; i + 1 < hexDer.size(); i += 2)
            der.push_back(static_cast<unsigned char>(std::stoul(hexDer.substr(i, 2), nullptr, 16)));
        Bytes secret = qbr::test::symkey::serverKey(der, 32);
        ZkPkcs7Object *reader = nullptr;
        ASSERT_EQ(ZkCreatePkcs7Object(lumo_->zk(), ZkPkcs7ImplReadEncryptedData, nullptr, &reader), 0);
        ZkItem item{secret.data(), 32};
        ASSERT_EQ(ZkSetPkcs7Param(reader, ZkPkcs7ParamSpecifiedSymKey, &item), 0);
        ASSERT_EQ(ZkPkcs7ReadInit(reader), 0);
        Bytes out(message.size());
        ZkU32 consumed = 0, written = 0;
        EXPECT_EQ(ZkPkcs7ReadFinal(reader, message.data(), ZkU32(message.size()), &consumed, out.data(),
                                   ZkU32(out.size()), &written),
                  0);
        out.resize(written);
        EXPECT_EQ(out, plain);
        ZkDestroyPkcs7Object(&reader);
    }

    Bytes back;
    EXPECT_EQ(access(name_, message, back), 0) << trail(ctx());
    EXPECT_EQ(back, plain);
    const unsigned char *in[2] = {message.data(), message.data()};
    Bytes a(plain.size()), b(plain.size());
    unsigned char *outs[2] = {a.data(), b.data()};
    ZkU32 len = 0;
    EXPECT_EQ(QxAESAccessList(ctx(), name_.c_str(), kMethod, kSecret, QX_IBSE_AES_CBC, in, 2, ZkU32(message.size()),
                              outs, ZkU32(a.size()), &len),
              0)
        << trail(ctx());
    EXPECT_EQ(a, plain);
    EXPECT_EQ(b, plain);
    QxAESObject *dec = object(QX_QJ_IBSE_AES_CBC, {}, QX_AES_MODE_ACCESS);
    QxAESObject *enc = object(QX_QJ_IBSE_AES_CBC, {}, QX_AES_MODE_PROTECT);
    ASSERT_TRUE(dec != nullptr && enc != nullptr);
    EXPECT_EQ(qjAccess(dec, message, back), 0) << trail(ctx());
    EXPECT_EQ(back, plain);
    Bytes fresh;
    ASSERT_EQ(qjProtect(enc, plain, fresh), 0) << trail(ctx());
    EXPECT_NE(fresh, message) << "a fresh vector";
    EXPECT_EQ(access(name_, fresh, back), 0);
    EXPECT_EQ(back, plain);
    EXPECT_EQ(qjAccess(dec, fresh, back), 0);
    EXPECT_EQ(back, plain);
    EXPECT_EQ(requests(), 1u) << "every later key from the store";

    // A message of the local test district localtest.qro, made offline
    // by a context of the local test transport, read by callers of the
    // default district d1: 686 before the key is looked for, nothing
    // written, no request.
    qbr::test::lumo::localTestDir();
    const std::string offlinePolicy = std::string(QBR_TEST_DATA_DIR) + "/lumo_aes/policy.xml";
    Lumo offline(LIB_CTX_LOCAL_TEST_TRANSPORT | LIB_CTX_MEMORY_STORAGE | LIB_CTX_FILE_POLICY, CHARACTER_SET_ASCII,
                 offlinePolicy.c_str(), nullptr, nullptr);
    ASSERT_EQ(offline.status, 0) << trail(offline.ctx);
    void *own = nullptr;
    ASSERT_EQ(ZkGetLibCtxParam(offline.zk(), ZkLibCtxParamTransportCtx, &own), 0);
    ZkUserPassInfo credentials{"lumo", "local test"};
    ASSERT_EQ(ZkSetTransportParam(static_cast<ZkTransportCtx *>(own), ZkTransportParamUserPass, &credentials), 0);
    Bytes foreign(plain.size() + 600);
    ASSERT_EQ(QxAESProtect(offline.ctx, name_.c_str(), kMethod, kSecret, QX_IBSE_AES_CBC, kIv.data(), plain.data(),
                           ZkU32(plain.size()), foreign.data(), ZkU32(foreign.size()), &len),
              0)
        << trail(offline.ctx);
    foreign.resize(len);
    EXPECT_EQ(access(name_, foreign, back), QJ_ERROR_DISTRICT_MISMATCH) << trail(ctx());
    EXPECT_EQ(back, Bytes(foreign.size(), 0xAA)) << "nothing written";
    EXPECT_EQ(qjAccess(dec, foreign, back), QJ_ERROR_DISTRICT_MISMATCH) << trail(ctx());
    EXPECT_TRUE(qbr::test::lumo::hasEntry(qbr::test::lumo::errorEntries(ctx()), "QxAESObjectAccess"));
    EXPECT_EQ(requests(), 1u);
    QxDestroyAESObject(&dec);
    QxDestroyAESObject(&enc);
}

// The 60-second rebuild through the embedded API: 59 s after the build
// nothing happens; at 60 s the object is rebuilt once (counted, a new
// PKCS #7 object, no request: the key is stored).  With the key gone from
// the store and the key server unreachable, the next rebuild still
// succeeds (it asks no server) but the use fails with the network status;
// with the server back the next use succeeds with one more request and no
// further rebuild.  (A rebuild that fails leaves the object torn down:
// lumo_aes_test's FailedRebuildIsRetried.)
TEST_F(LumoAesLoopback, RefreshAndServerDown) {
    fakeNow = 300000;
    qx::fpeClock() = fakeClock;
    const Bytes plain = payload(20);
    QxAESObject *enc = object(QX_IBSE_AES_CBC, kIv, QX_AES_MODE_PROTECT);
    ASSERT_NE(enc, nullptr);
    qjTest_ResetCacheRefreshDiagCounters();
    Bytes first;
    ASSERT_EQ(qjProtect(enc, plain, first), 0) << trail(ctx());
    ASSERT_EQ(requests(), 1u);
    ZkPkcs7Object *writer = nullptr;
    ASSERT_EQ(qjTest_GetLastZkAESObjCreated(&enc, &writer), 0);
    ASSERT_NE(writer, nullptr);
    // Hold the first writer so that its successor cannot reuse its address.
    ASSERT_EQ(ZkAcquireObjectReference(reinterpret_cast<ZkObject *>(writer)), 0);

    fakeNow += 59;
    Bytes again;
    ASSERT_EQ(qjProtect(enc, plain, again), 0);
    EXPECT_EQ(again, first);
    QjCacheRefreshDiagCounters counters{};
    ASSERT_EQ(qjTest_GetCacheRefreshDiagCounters(&counters), 0);
    EXPECT_EQ(counters.aesRefreshCount, 0u);
    ZkPkcs7Object *now = nullptr;
    ASSERT_EQ(qjTest_GetLastZkAESObjCreated(&enc, &now), 0);
    EXPECT_EQ(now, writer);

    fakeNow += 1;
    ASSERT_EQ(qjProtect(enc, plain, again), 0) << trail(ctx());
    EXPECT_EQ(again, first);
    ASSERT_EQ(qjTest_GetCacheRefreshDiagCounters(&counters), 0);
    EXPECT_EQ(counters.aesRefreshCount, 1u);
    EXPECT_EQ(counters.fpeRefreshCount, 0u);
    ASSERT_EQ(qjTest_GetLastZkAESObjCreated(&enc, &now), 0);
    EXPECT_NE(now, nullptr);
    EXPECT_NE(now, writer) << "rebuilt";
    ZkDestroyPkcs7Object(&writer);
    EXPECT_EQ(enc->initialisedAt, fakeNow);
    EXPECT_EQ(requests(), 1u) << "the rebuild took the stored key";
    ASSERT_EQ(qjProtect(enc, plain, again), 0);
    ASSERT_EQ(qjTest_GetCacheRefreshDiagCounters(&counters), 0);
    EXPECT_EQ(counters.aesRefreshCount, 1u) << "once";

    // The stored key goes, and the key server cannot be reached.
    void *storage = nullptr;
    ASSERT_EQ(ZkGetLibCtxParam(lumo_->zk(), ZkLibCtxParamStorageCtx, &storage), 0);
    ASSERT_EQ(ZkDeleteEntryAuthenticated(lumo_->zk(), static_cast<ZkStorageCtx *>(storage), enc->transport,
                                         ZK_STORAGE_ENTRY_SYMMETRIC_KEY, enc->identity, 0),
              0);
    mapServers("refused");
    fakeNow += 60;
    again.assign(1, 0);
    EXPECT_EQ(qjProtect(enc, plain, again), QJ_ERROR_NETWORK_CONNECT);
    EXPECT_TRUE(again.empty());
    ASSERT_EQ(qjTest_GetCacheRefreshDiagCounters(&counters), 0);
    EXPECT_EQ(counters.aesRefreshCount, 2u);
    EXPECT_EQ(enc->initialisedAt, fakeNow);
    EXPECT_EQ(requests(), 1u) << "the refused port logs nothing";

    mapServers("good");
    ASSERT_EQ(qjProtect(enc, plain, again), 0) << trail(ctx());
    EXPECT_EQ(again, first) << "the key server's key is the same";
    EXPECT_EQ(requests(), 2u);
    ASSERT_EQ(qjTest_GetCacheRefreshDiagCounters(&counters), 0);
    EXPECT_EQ(counters.aesRefreshCount, 2u);
    QxDestroyAESObject(&enc);
}

} // namespace
} // namespace lumo_aes_loopback_test
