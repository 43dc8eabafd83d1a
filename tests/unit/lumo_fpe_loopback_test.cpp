// lumo_fpe_loopback_test.cpp - the Lumo FPE object, one-call and list forms
// against the loopback HTTPS key server (tests/keyserver), keys kept in the
// memory store.  The identities name the district d1.localhost#9, whose
// parameter and key servers the library context's domain mappings send to
// the server's ephemeral port; the server answers a key request only when
// the authentication token of the call's shared secret passes its own
// HMAC-SHA1 check (RFC 2104), and logs each request with the identity's
// DER, so the tests count requests per identity.  The key it hands out is
// HMAC-SHA256 of the identity's DER under its test master, computed here
// apart from the library and given to a toolkit FPE object: that object
// must produce the same protected values.
#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "c/src/fpe/fpe_clock.h"
#include "c/src/fpe/fpe_object_record.h"
#include "https_keyserver.h"
#include "lumo_support.h"
#include "quiblumo/qj_api.h"
#include "quiblumo/qj_diag.h"
#include "quiblumo/qj_errors.h"
#include "quiblumo/qx_fpe.h"
#include "quiblumo/zk_block_cipher.h"
#include "quiblumo/zk_der_coders.h"
#include "quiblumo/zk_libctx.h"
#include "quiblumo/zk_storage.h"
#include "symkey_support.h"

namespace lumo_fpe_loopback_test {
namespace {

using qbr::test::KeyServer;
using qbr::test::contains;
using qbr::test::lumo::Lumo;
using qbr::test::symkey::Bytes;
using qbr::test::symkey::hex;
using qbr::test::symkey::serverKey;

constexpr char kMethod[] = "SharedSecret";
constexpr char kSecret[] = "delegated-secret-1"; // the server's secret of d1.localhost
constexpr char kDistrict[] = "d1.localhost#9";
const Bytes kCard = {'4', '1', '1', '1', '1', '1', '1', '1', '1', '1', '1', '1', '1', '1', '1', '1'};

std::string show(const Bytes &b) { return std::string(b.begin(), b.end()); }

std::string trail(QjLibCtx *ctx) {
    const char *text = qj_GetErrorDetails(ctx);
    return text != nullptr ? text : "";
}

// The clock of the objects' 60-second rebuild.
std::time_t fakeNow = 0;
std::time_t fakeClock() { return fakeNow; }

class LumoFpeLoopback : public ::testing::Test {
protected:
    void SetUp() override {
        qx::resetFPEClock();
        ASSERT_TRUE(server.ready()) << "the loopback key server is not running";
        trust_ = server.trustFile();
        lumo_ = std::make_unique<Lumo>(LIB_CTX_NO_POLICY | LIB_CTX_MEMORY_STORAGE, CHARACTER_SET_ASCII, nullptr,
                                       nullptr, nullptr, trust_.c_str());
        ASSERT_EQ(lumo_->status, 0);
        mapServers(lumo_->zk(), "good");
    }
    void TearDown() override { qx::resetFPEClock(); }
    QjLibCtx *ctx() const { return lumo_->ctx; }

    // Sends the district's parameter and key servers to a port of the
    // loopback server (replacing an earlier mapping).
    void mapServers(ZkLibCtx *zk, const std::string &portName) {
        const std::string port = ":" + std::to_string(server.port(portName));
        for (const char *host : {"params.d1.localhost", "keys.d1.localhost"}) {
            for (const char *other : {"good", "refused"}) {
                const std::string target = std::string(host) + ":" + std::to_string(server.port(other));
                ZkRemoveDomainMapping(zk, host, target.c_str());
            }
            ASSERT_EQ(ZkAddDomainMapping(zk, host, (host + port).c_str()), 0);
        }
    }
    // An identity text whose key the server hands out once the token checks.
    static std::string identityText(const std::string &stem) {
        return KeyServer::unique("symkey-token-32-" + stem) + "@d1.localhost::" + kDistrict;
    }
    // What the server's log lines of key requests for the identity a bound
    // object holds contain.
    static std::string marker(const QxFPEObject *obj) {
        const ZkIdentityObject *id = obj->identityObject;
        if (id == nullptr || id->encoding.data == nullptr)
            return "(no identity)";
        return "\"symkey_id\": \"" + hex(Bytes(id->encoding.data, id->encoding.data + id->encoding.len)) + "\"";
    }

    Bytes objectRun(QxFPEObject *obj, bool protect, const Bytes &in, int *status = nullptr) {
        Bytes out(64);
        ZkU32 len = 0;
        const int s = protect ? QxFPEObjectProtectWithLength(obj, in.data(), ZkU32(in.size()), out.data(),
                                                             ZkU32(out.size()), &len)
                              : QxFPEObjectAccessWithLength(obj, in.data(), ZkU32(in.size()), out.data(),
                                                            ZkU32(out.size()), &len);
        if (status != nullptr)
            *status = s;
        else
            EXPECT_EQ(s, 0) << trail(ctx());
        out.resize(s == 0 ? len : 0);
        return out;
    }

    KeyServer &server = KeyServer::get();
    std::string trust_;
    std::unique_ptr<Lumo> lumo_;
};

// The card protected by a toolkit object given the server's key of the
// identity DER, computed here.
Bytes toolkitProtect(ZkLibCtx *zk, const Bytes &der, const Bytes &value) {
    ZkFPECreditCardsInfo info{0, 0, 9};
    ZkFPEObject *fpe = nullptr;
    EXPECT_EQ(ZkCreateFPEObject(zk, ZkFPEImplCreditCardsEx, &info, &fpe), 0);
    ZkKeyObject *key = nullptr;
    EXPECT_EQ(ZkCreateKeyObject(zk, ZkKeyImplDefault, nullptr, &key), 0);
    Bytes bytes = serverKey(der, 32);
    ZkItem item{bytes.data(), ZkU32(bytes.size())};
    EXPECT_EQ(ZkSetKeyParam(key, ZkKeyParamAES, &item), 0);
    EXPECT_EQ(ZkFPEncryptInitKey(fpe, ZK_ID_ALG_FPE, key, 0, nullptr, nullptr, nullptr, 0), 0);
    Bytes out(64);
    ZkU32 len = 0;
    EXPECT_EQ(ZkFPEncrypt(fpe, nullptr, nullptr, 0, value.data(), ZkU32(value.size()), out.data(), ZkU32(out.size()),
                          &len),
              0);
    out.resize(len);
    ZkDestroyKeyObject(&key);
    ZkDestroyFPEObject(&fpe);
    return out;
}

// One key request for an identity; the access object, the one-call and the
// list forms of the same identity then take the key from the store.
TEST_F(LumoFpeLoopback, OneKeyRequestThenNone) {
    const std::string id = identityText("once");
    QxFPEObject *enc = nullptr;
    ASSERT_EQ(QxCreateFPEObject(ctx(), 0, id.c_str(), "cc", nullptr, kMethod, kSecret, QX_FPE_MODE_PROTECT, &enc),
              0)
        << trail(ctx());
    const auto seen = server.requests(marker(enc));
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_TRUE(contains(seen[0], "\"symkey_tokens\": 1")) << seen[0];
    const Bytes ct = objectRun(enc, true, kCard);
    EXPECT_NE(ct, kCard);
    EXPECT_EQ(ct.size(), kCard.size());
    const ZkIdentityObject *identity = enc->identityObject;
    const Bytes der(identity->encoding.data, identity->encoding.data + identity->encoding.len);
    EXPECT_EQ(show(toolkitProtect(lumo_->zk(), der, kCard)), show(ct));

    QxFPEObject *dec = nullptr;
    ASSERT_EQ(QxCreateFPEObject(ctx(), 0, id.c_str(), "cc", nullptr, kMethod, kSecret, QX_FPE_MODE_ACCESS, &dec),
              0)
        << trail(ctx());
    EXPECT_EQ(show(objectRun(dec, false, ct)), show(kCard));

    const std::string card = show(kCard);
    char out[64] = {};
    ZkU32 len = 0;
    ASSERT_EQ(QxFPEProtect(ctx(), id.c_str(), "cc", nullptr, kMethod, kSecret, card.c_str(), out, sizeof out, &len),
              0)
        << trail(ctx());
    EXPECT_EQ(std::string(out, len), show(ct));
    char back[64] = {};
    ASSERT_EQ(QxFPEAccess(ctx(), id.c_str(), "cc", nullptr, kMethod, kSecret, out, back, sizeof back, &len), 0);
    EXPECT_EQ(std::string(back, len), card);
    const std::string ctText = show(ct);
    const void *items[] = {ctText.c_str(), ctText.c_str()};
    char plain0[32] = {}, plain1[32] = {};
    void *outs[] = {plain0, plain1};
    ZkU32 maxLen = 0;
    ASSERT_EQ(QxFPEAccessList(ctx(), id.c_str(), "cc", nullptr, kMethod, kSecret, items, 2, outs, sizeof plain0,
                              &maxLen),
              0);
    EXPECT_EQ(std::string(plain0), card);
    EXPECT_EQ(std::string(plain1), card);
    EXPECT_EQ(server.requests(marker(enc)).size(), 1u);
    QxDestroyFPEObject(&dec);
    QxDestroyFPEObject(&enc);
}

// The 60-second rebuild against the server: a bound object 60 s old is
// rebuilt once from the stored key (counted, no request); with the key
// gone from the store and its key server unreachable the rebuild fails
// and leaves the object torn down; the next call, with the server back,
// builds it again with one more request and the same results.
TEST_F(LumoFpeLoopback, RefreshOnceThenRebuildAfterAFailedRefresh) {
    fakeNow = 200000;
    qx::fpeClock() = fakeClock;
    const std::string id = identityText("refresh");
    QxFPEObject *enc = nullptr;
    ASSERT_EQ(QxCreateFPEObject(ctx(), 0, id.c_str(), "cc", nullptr, kMethod, kSecret, QX_FPE_MODE_PROTECT, &enc),
              0)
        << trail(ctx());
    const std::string seenFor = marker(enc);
    ASSERT_EQ(server.requests(seenFor).size(), 1u);
    const ZkU32 start = __atomic_load_n(&QjDiag_fpeRefreshCount, __ATOMIC_RELAXED);
    const Bytes ct = objectRun(enc, true, kCard);
    fakeNow += 59;
    EXPECT_EQ(objectRun(enc, true, kCard), ct);
    EXPECT_EQ(__atomic_load_n(&QjDiag_fpeRefreshCount, __ATOMIC_RELAXED), start);
    fakeNow += 1;
    EXPECT_EQ(objectRun(enc, true, kCard), ct);
    EXPECT_EQ(__atomic_load_n(&QjDiag_fpeRefreshCount, __ATOMIC_RELAXED), start + 1);
    EXPECT_EQ(objectRun(enc, true, kCard), ct);
    EXPECT_EQ(__atomic_load_n(&QjDiag_fpeRefreshCount, __ATOMIC_RELAXED), start + 1) << "once";
    EXPECT_EQ(enc->initialisationTime, fakeNow);
    EXPECT_EQ(server.requests(seenFor).size(), 1u) << "the rebuild took the stored key";

    // The stored key goes, and the key server cannot be reached.
    void *storage = nullptr;
    ASSERT_EQ(ZkGetLibCtxParam(lumo_->zk(), ZkLibCtxParamStorageCtx, &storage), 0);
    auto *store = static_cast<ZkStorageCtx *>(storage);
    ZkU32 count = 0;
    ASSERT_EQ(ZkGetEntryCountAuthenticated(lumo_->zk(), store, enc->transport, ZK_STORAGE_ENTRY_SYMMETRIC_KEY,
                                           enc->identityObject, &count),
              0);
    ASSERT_EQ(count, 1u);
    ASSERT_EQ(ZkDeleteEntryAuthenticated(lumo_->zk(), store, enc->transport, ZK_STORAGE_ENTRY_SYMMETRIC_KEY,
                                         enc->identityObject, 0),
              0);
    mapServers(lumo_->zk(), "refused");
    fakeNow += 60;
    int status = 0;
    EXPECT_TRUE(objectRun(enc, true, kCard, &status).empty());
    EXPECT_NE(status, 0);
    EXPECT_EQ(enc->fpe, nullptr);
    EXPECT_EQ(enc->initialised, 0u);
    EXPECT_EQ(__atomic_load_n(&QjDiag_fpeRefreshCount, __ATOMIC_RELAXED), start + 2);
    EXPECT_EQ(server.requests(seenFor).size(), 1u);

    // Server back: the next call builds the object again.
    mapServers(lumo_->zk(), "good");
    EXPECT_EQ(objectRun(enc, true, kCard), ct) << trail(ctx());
    EXPECT_NE(enc->fpe, nullptr);
    EXPECT_EQ(enc->initialised, 1u);
    EXPECT_EQ(server.requests(seenFor).size(), 2u);
    QxDestroyFPEObject(&enc);
}

// A client policy with an eFPE card format over the key numbers 7, 3 and 5
// (current 5) of one common name in d1.localhost#9, written for the test.
std::string efpePolicy(const std::string &dir, const std::string &commonName) {
    const std::string path = dir + "/policy.xml";
    std::ofstream out(path);
    out << "<clientPolicy version=\"2\">\n"
           "  <localDomains>d1.localhost</localDomains>\n"
           "  <trustedDistricts>d1.localhost</trustedDistricts>\n"
           "  <policyRefresh refreshIntervalSecs=\"86400\" hardExpirationSecs=\"604800\"/>\n"
           "  <keyRefresh reauthIntervalSecs=\"3600\" hardExpirationSecs=\"86400\"/>\n"
           "  <keyNumberConfig>\n"
           "    <keyNumberTable name=\"LoopNumbers\" currentNumber=\"5\" maxExpectedNumber=\"9\">\n";
    const char *times[] = {"20260301000000Z", "20260101000000Z", "20260201000000Z"};
    const int numbers[] = {7, 3, 5};
    for (int i = 0; i < 3; ++i)
        out << "      <keyNumber number=\"" << numbers[i] << "\" commonName=\"" << commonName << "\" district=\""
            << kDistrict << "\" application=\"fpe\" algorithm=\"FPE\" keySize=\"256\" time=\"" << times[i]
            << "\"/>\n";
    out << "    </keyNumberTable>\n"
           "  </keyNumberConfig>\n"
           "  <encryptionSettingsV2>\n"
           "    <DefaultKeySize value=\"256\"/>\n"
           "    <FormatMappings>\n"
           "      <FormatMapping formatName=\"LoopCard\" tableName=\"LoopNumbers\" inputType=\"CC\">\n"
           "        <CreditCardFormatSpec defaultRetainLeadingDigits=\"6\" defaultRetainTrailingDigits=\"4\" "
           "computeChecksumOption=\"VALID\" applyTweak=\"true\" shortLengthMinDigits=\"11\"/>\n"
           "      </FormatMapping>\n"
           "    </FormatMappings>\n"
           "  </encryptionSettingsV2>\n"
           "</clientPolicy>\n";
    return path;
}

struct TempDir {
    std::string path;
    TempDir() {
        char buffer[] = "/tmp/lumo_fpe_loopback_XXXXXX";
        if (mkdtemp(buffer) != nullptr)
            path = buffer;
    }
    ~TempDir() {
        if (!path.empty()) {
            std::remove((path + "/policy.xml").c_str());
            rmdir(path.c_str());
        }
    }
};

int chainLength(const QxFPEObject *obj) {
    int n = 0;
    for (const QxFPEObject *s = obj->nextSibling; s != nullptr; s = s->nextSibling)
        ++n;
    return n;
}

// eFPE against the server: each key number is asked for once (the current
// one by the protection object, 7 by its sibling); the access object, its
// siblings and a list over two numbers take the keys from the store; a
// number the table lacks reaches no server.
TEST_F(LumoFpeLoopback, EfpeKeyNumbersAskedOnce) {
    TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    const std::string commonName = KeyServer::unique("symkey-token-32-efpe");
    const std::string policy = efpePolicy(dir.path, commonName);
    Lumo lumo(LIB_CTX_FILE_POLICY | LIB_CTX_MEMORY_STORAGE, CHARACTER_SET_ASCII, policy.c_str(), nullptr, nullptr,
              trust_.c_str());
    ASSERT_EQ(lumo.status, 0) << trail(lumo.ctx);
    mapServers(lumo.zk(), "good");
    // Every key request of the table's identities names the common name.
    const std::string everyNumber = "\"symkey_id\": \"";
    auto requestsOfTable = [&] {
        std::size_t n = 0;
        const std::string name = hex(Bytes(commonName.begin(), commonName.end()));
        for (const std::string &line : server.requests(everyNumber))
            n += contains(line, name) ? 1 : 0;
        return n;
    };
    const std::string identity = commonName + "::" + kDistrict;
    QxFPEObject *enc = nullptr;
    ASSERT_EQ(QxCreateFPEObject(lumo.ctx, 0, identity.c_str(), "custom", "formatname=LoopCard", kMethod, kSecret,
                                QX_FPE_MODE_PROTECT, &enc),
              0)
        << trail(lumo.ctx);
    EXPECT_EQ(enc->keyNumber, 5u);
    EXPECT_EQ(server.requests(marker(enc)).size(), 1u);
    EXPECT_EQ(requestsOfTable(), 1u);
    Bytes out(32);
    ZkU32 len = 0;
    auto under = [&](ZkU32 number, int *status = nullptr) {
        const int s = QxintFPEObjectProtectWithLength_withKeyNum(enc, number, kCard.data(), ZkU32(kCard.size()),
                                                                 out.data(), ZkU32(out.size()), &len);
        if (status != nullptr)
            *status = s;
        else
            EXPECT_EQ(s, 0) << trail(lumo.ctx);
        return s == 0 ? show(Bytes(out.begin(), out.begin() + len)) : std::string();
    };
    const std::string under5 = under(0);
    const std::string under7 = under(7);
    EXPECT_NE(under5, under7);
    ASSERT_EQ(chainLength(enc), 1);
    EXPECT_EQ(server.requests(marker(enc->nextSibling)).size(), 1u);
    EXPECT_EQ(under(7), under7);
    EXPECT_EQ(requestsOfTable(), 2u);

    // The access object binds to the number of its first value, from the store.
    QxFPEObject *dec = nullptr;
    ASSERT_EQ(QxCreateFPEObject(lumo.ctx, 0, nullptr, "custom", "formatname=LoopCard", kMethod, kSecret,
                                QX_FPE_MODE_ACCESS, &dec),
              0)
        << trail(lumo.ctx);
    EXPECT_EQ(dec->initialised, 0u);
    ZkU32 plainLen = 0;
    char plain[32] = {};
    for (const std::string *value : {&under7, &under5}) {
        ASSERT_EQ(QxFPEObjectAccess(dec, value->c_str(), plain, sizeof plain, &plainLen), 0) << trail(lumo.ctx);
        EXPECT_EQ(std::string(plain, plainLen), show(kCard));
    }
    EXPECT_EQ(dec->keyNumber, 7u);
    EXPECT_EQ(chainLength(dec), 1);
    // Lists spanning both numbers, in either order: each item under the
    // number it carries (the list is bound to the first item's).
    for (const auto &items : std::vector<std::vector<std::string>>{{under5, under7}, {under7, under5}}) {
        const void *inputs[2] = {items[0].c_str(), items[1].c_str()};
        char o1[32] = {}, o2[32] = {};
        void *outputs[2] = {o1, o2};
        ZkU32 maxLen = 0;
        ASSERT_EQ(QxFPEAccessList(lumo.ctx, nullptr, "custom", "formatname=LoopCard", kMethod, kSecret, inputs, 2,
                                  outputs, sizeof o1, &maxLen),
                  0)
            << trail(lumo.ctx);
        EXPECT_EQ(std::string(o1), show(kCard));
        EXPECT_EQ(std::string(o2), show(kCard));
        EXPECT_EQ(maxLen, ZkU32(kCard.size()));
    }
    EXPECT_EQ(requestsOfTable(), 2u);

    // All keys: the values under 7 and 5 are those above, 3 is asked for
    // once; the access object reads each.
    const std::string clear = show(kCard);
    ZkU32 count = 0, longest = 0;
    ASSERT_EQ(QxFPEProtectWithAllKeys(lumo.ctx, commonName.c_str(), "LoopCard", kMethod, kSecret, clear.c_str(),
                                      nullptr, nullptr, 0, 0, &count, &longest),
              QJ_ERROR_BUFFER_TOO_SMALL)
        << trail(lumo.ctx);
    ASSERT_EQ(count, 3u);
    std::vector<std::vector<char>> buffers(count, std::vector<char>(longest + 1, 'x'));
    std::vector<char *> pointers;
    for (auto &b : buffers)
        pointers.push_back(b.data());
    std::vector<ZkU32> numbers(count, 0);
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(QxFPEProtectWithAllKeys(lumo.ctx, commonName.c_str(), "LoopCard", kMethod, kSecret, clear.c_str(),
                                          numbers.data(), pointers.data(), count, longest, &count, &longest),
                  0)
            << trail(lumo.ctx);
        EXPECT_EQ(numbers, (std::vector<ZkU32>{7, 3, 5}));
        EXPECT_EQ(std::string(buffers[0].data()), under7);
        EXPECT_EQ(std::string(buffers[2].data()), under5);
        for (const auto &b : buffers) {
            ASSERT_EQ(QxFPEObjectAccess(dec, b.data(), plain, sizeof plain, &plainLen), 0) << trail(lumo.ctx);
            EXPECT_EQ(std::string(plain, plainLen), clear);
        }
        EXPECT_EQ(requestsOfTable(), 3u);
    }

    // 11 is no number of the table: refused before any request.
    int status = 0;
    EXPECT_TRUE(under(11, &status).empty());
    EXPECT_EQ(status, QJ_ERROR_KEYNUM_NOT_YET_DEFINED) << trail(lumo.ctx);
    EXPECT_EQ(chainLength(enc), 1);
    EXPECT_EQ(requestsOfTable(), 3u);

    // A value whose embedded number the table lacks (one character
    // changed): the access object and a list refuse it, again without a
    // request, and the object's chain does not grow.
    std::string forged;
    ZkDerCoder coders[1] = {ZkDerCoderFPEChoose};
    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    for (std::size_t i = 0; i < under5.size() && forged.empty(); ++i)
        for (char c : alphabet) {
            std::string candidate = under5;
            candidate[i] = c;
            ZkU32 k = 0;
            if (ZkFPDetermineKeyNum(dec->fpe, ZK_FPE_ALG_FPE_CHOOSE, coders, 1,
                                    reinterpret_cast<const unsigned char *>(candidate.data()), ZkU32(candidate.size()),
                                    &k) == 0 &&
                k != 0 && k != 3 && k != 5 && k != 7) {
                forged = candidate;
                break;
            }
        }
    QxClearErrorCtx(lumo.ctx);
    ASSERT_FALSE(forged.empty()) << "no one-character change gives another key number";
    const int chain = chainLength(dec);
    EXPECT_EQ(QxFPEObjectAccess(dec, forged.c_str(), plain, sizeof plain, &plainLen), QJ_ERROR_KEYNUM_NOT_YET_DEFINED)
        << trail(lumo.ctx);
    EXPECT_EQ(chainLength(dec), chain);
    {
        const void *inputs[2] = {under5.c_str(), forged.c_str()};
        char o1[32] = {}, o2[32] = {};
        void *outputs[2] = {o1, o2};
        ZkU32 maxLen = 0;
        EXPECT_EQ(QxFPEAccessList(lumo.ctx, nullptr, "custom", "formatname=LoopCard", kMethod, kSecret, inputs, 2,
                                  outputs, sizeof o1, &maxLen),
                  QJ_ERROR_KEYNUM_NOT_YET_DEFINED)
            << trail(lumo.ctx);
    }
    EXPECT_EQ(requestsOfTable(), 3u);
    QxDestroyFPEObject(&dec);
    QxDestroyFPEObject(&enc);
}

// The embedded API against the server: QjCreateFPE asks for the key once,
// QjProtect and QjAccess take it from the store, the counters show one
// download and, after 60 s, one refresh without another request.
TEST_F(LumoFpeLoopback, EmbeddedObjectsCountTheirRequestsAndRefreshes) {
    fakeNow = 300000;
    qx::fpeClock() = fakeClock;
    TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    const std::string policy = efpePolicy(dir.path, KeyServer::unique("symkey-token-32-unused"));
    QjLibCtxParams_v1 params = QjLibCtxParamsDefaults_v1;
    params.policyFilePath = policy.c_str();
    params.trustStorePath = trust_.c_str();
    QjLibCtx *qj = nullptr;
    ASSERT_EQ(QjCreateLibCtx(&params, &qj), 0) << (qj != nullptr ? QjGetErrorDetails(qj) : "");
    mapServers(QxGetZkLibCtx(qj), "good");
    qjTest_ResetCacheRefreshDiagCounters();
    const std::string id = identityText("embedded");
    QjFPEParams_v1 p = QjFPEParamsDefaults_v1;
    p.protect = 1;
    p.format = "pre4FormatType=cc@";
    p.identity = id.c_str();
    p.sharedSecret = kSecret;
    QxFPEObject *enc = nullptr;
    ASSERT_EQ(QjCreateFPE(qj, &p, &enc), 0) << QjGetErrorDetails(qj);
    p.protect = 0;
    p.access = 1;
    QxFPEObject *dec = nullptr;
    ASSERT_EQ(QjCreateFPE(qj, &p, &dec), 0) << QjGetErrorDetails(qj);
    QjCacheRefreshDiagCounters counters{};
    ASSERT_EQ(qjTest_GetCacheRefreshDiagCounters(&counters), 0);
    EXPECT_EQ(counters.statistics[6], 1u) << "keys downloaded";
    EXPECT_EQ(counters.statistics[7], 0u) << "downloads failed";
    EXPECT_EQ(server.requests(marker(enc)).size(), 1u);

    unsigned char ct[32] = {}, back[32] = {};
    QjProtectParams_v1 pp = QjProtectParamsDefaults_v1;
    pp.plaintext = kCard.data();
    pp.plaintextLen = ZkU32(kCard.size());
    pp.ciphertext = ct;
    pp.ciphertextBufferSize = sizeof ct;
    QjAccessParams_v1 ap = QjAccessParamsDefaults_v1;
    ap.ciphertext = ct;
    ap.plaintext = back;
    ap.plaintextBufferSize = sizeof back;
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(QjProtect(enc, &pp), 0) << QjGetErrorDetails(qj);
        ap.ciphertextLen = pp.ciphertextLen;
        ASSERT_EQ(QjAccess(dec, &ap), 0) << QjGetErrorDetails(qj);
        EXPECT_EQ(show(Bytes(back, back + ap.plaintextLen)), show(kCard));
        fakeNow += 60;
    }
    ASSERT_EQ(qjTest_GetCacheRefreshDiagCounters(&counters), 0);
    EXPECT_EQ(counters.fpeRefreshCount, 2u) << "each object once";
    EXPECT_EQ(counters.aesRefreshCount, 0u);
    EXPECT_EQ(counters.statistics[6], 1u);
    EXPECT_EQ(server.requests(marker(enc)).size(), 1u);
    EXPECT_EQ(QjDestroyFPE(&dec), 0);
    EXPECT_EQ(QjDestroyFPE(&enc), 0);
    EXPECT_EQ(QjDestroyLibCtx(&qj), 0);
}

// Credentials the server refuses: creation fails, hands out no object and
// leaves nothing stored, so the next creation asks again.  A user name and password go as Basic credentials (RFC 7617) once
// the server asks; its log has the user name, never the password.
TEST_F(LumoFpeLoopback, RefusedCredentialsMakeNoObject) {
    const struct {
        const char *mode;   // the server's switch in the common name
        const char *method;
        const char *info;
        const char *user;   // the user name the server sees, or nullptr
    } cases[] = {{"token", kMethod, "not-the-secret", nullptr},
                 {"h401", "UserPassword", "carol:pa\\:ss", "carol"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.mode);
        const std::string stem = std::string("symkey-") + c.mode + "-32-refused";
        const std::string id = KeyServer::unique(stem) + "@d1.localhost::" + kDistrict;
        const std::string name = id.substr(0, id.find('@'));
        auto seen = [&] {
            std::vector<std::string> out;
            for (const std::string &line : server.requests("\"symkey_id\": \""))
                if (contains(line, hex(Bytes(name.begin(), name.end()))))
                    out.push_back(line);
            return out;
        };
        for (int attempt = 1; attempt <= 2; ++attempt) {
            QxFPEObject *obj = nullptr;
            // The refusal comes through the mapped address; the request to
            // the district's own address that follows finds no server, and
            // its status is the one returned.
            EXPECT_NE(QxCreateFPEObject(ctx(), 0, id.c_str(), "cc", nullptr, c.method, c.info, QX_FPE_MODE_PROTECT,
                                        &obj),
                      0);
            EXPECT_EQ(obj, nullptr);
            QxClearErrorCtx(ctx());
            const auto lines = seen();
            ASSERT_FALSE(lines.empty());
            if (c.user == nullptr) {
                EXPECT_EQ(lines.size(), ZkU32(attempt)) << "one request per creation";
                continue;
            }
            // Asked (401), answered with the pair, refused again.
            EXPECT_EQ(lines.size(), ZkU32(2 * attempt));
            EXPECT_TRUE(contains(lines.back(), "\"scheme\": \"Basic\"")) << lines.back();
            EXPECT_TRUE(contains(lines.back(), std::string("\"user\": \"") + c.user + "\"")) << lines.back();
            for (const std::string &line : lines)
                EXPECT_FALSE(contains(line, "pa:ss") || contains(line, "pa\\\\:ss")) << line;
        }
    }
}

// The identity DERs the server logged for key requests whose identity holds
// name (hex of the "symkey_id" field).
std::vector<Bytes> loggedIdentities(const KeyServer &server, const std::string &name) {
    std::vector<Bytes> out;
    const std::string key = "\"symkey_id\": \"";
    const std::string hexName = hex(Bytes(name.begin(), name.end()));
    for (const std::string &line : server.requests(key)) {
        const auto at = line.find(key) + key.size();
        const std::string value = line.substr(at, line.find('"', at) - at);
        if (!contains(value, hexName))
            continue;
        Bytes der;
        for (std::size_t i = 0; i + 1 < value.size(); i += 2)
            der.push_back(static_cast<unsigned char>(std::stoi(value.substr(i, 2), nullptr, 16)));
        out.push_back(der);
    }
    return out;
}

// Social-security numbers under an identity and a mask identity: one
// request for each, and the values a toolkit object gives under the
// server's two keys.
TEST_F(LumoFpeLoopback, SocialSecurityNumbersUnderTwoIdentities) {
    const std::string id = identityText("ssn-inner");
    const std::string mask = identityText("ssn-mask");
    std::string escaped;
    for (char c : mask) {
        if (c == ':')
            escaped += '\\';
        escaped += c;
    }
    const std::string options = "maskidentity=" + escaped;
    QxFPEObject *enc = nullptr, *dec = nullptr;
    ASSERT_EQ(QxCreateFPEObject(ctx(), 0, id.c_str(), "ssn", options.c_str(), kMethod, kSecret, QX_FPE_MODE_PROTECT,
                                &enc),
              0)
        << trail(ctx());
    ASSERT_EQ(QxCreateFPEObject(ctx(), 0, id.c_str(), "ssn", options.c_str(), kMethod, kSecret, QX_FPE_MODE_ACCESS,
                                &dec),
              0)
        << trail(ctx());
    const std::vector<Bytes> inner = loggedIdentities(server, id.substr(0, id.find('@')));
    const std::vector<Bytes> outer = loggedIdentities(server, mask.substr(0, mask.find('@')));
    ASSERT_EQ(inner.size(), 1u);
    ASSERT_EQ(outer.size(), 1u);

    ZkFPESocialSecurityNumbersInfo all{ZK_FPE_SSN_MODE_ALL};
    ZkFPEObject *fpe = nullptr;
    ASSERT_EQ(ZkCreateFPEObject(lumo_->zk(), ZkFPEImplSocialSecurityNumbers, &all, &fpe), 0);
    ZkKeyObject *k1 = nullptr, *k2 = nullptr;
    Bytes b1 = serverKey(inner[0], 32), b2 = serverKey(outer[0], 32);
    ZkItem i1{b1.data(), ZkU32(b1.size())}, i2{b2.data(), ZkU32(b2.size())};
    ASSERT_EQ(ZkCreateKeyObject(lumo_->zk(), ZkKeyImplDefault, nullptr, &k1), 0);
    ASSERT_EQ(ZkCreateKeyObject(lumo_->zk(), ZkKeyImplDefault, nullptr, &k2), 0);
    ASSERT_EQ(ZkSetKeyParam(k1, ZkKeyParamAES, &i1), 0);
    ASSERT_EQ(ZkSetKeyParam(k2, ZkKeyParamAES, &i2), 0);
    ASSERT_EQ(ZkFPEncryptInitKey(fpe, ZK_ID_ALG_FPE, k1, ZK_ID_ALG_FPE, k2, nullptr, nullptr, 0), 0);
    for (const std::string ssn : {"123-45-6789", "987-65-4321"}) {
        SCOPED_TRACE(ssn);
        const Bytes in(ssn.begin(), ssn.end());
        const Bytes ct = objectRun(enc, true, in);
        unsigned char out[32];
        ZkU32 len = 0;
        ASSERT_EQ(ZkFPEncrypt(fpe, nullptr, nullptr, 0, in.data(), ZkU32(in.size()), out, sizeof out, &len), 0);
        EXPECT_EQ(show(ct), std::string(reinterpret_cast<const char *>(out), len));
        EXPECT_NE(ct, in);
        EXPECT_EQ(show(objectRun(dec, false, ct)), ssn);
    }
    EXPECT_EQ(loggedIdentities(server, id.substr(0, id.find('@'))).size(), 1u);
    EXPECT_EQ(loggedIdentities(server, mask.substr(0, mask.find('@'))).size(), 1u);
    ZkDestroyKeyObject(&k1);
    ZkDestroyKeyObject(&k2);
    ZkDestroyFPEObject(&fpe);
    QxDestroyFPEObject(&dec);
    QxDestroyFPEObject(&enc);
}

} // namespace
} // namespace lumo_fpe_loopback_test
