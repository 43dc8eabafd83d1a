// lumo_fpe_threads_loopback_test.cpp - Lumo FPE objects of eight threads on
// one library context against the loopback HTTPS key server
// (tests/keyserver), keys kept in the memory store.  Each thread makes
// objects for an identity of its own and for one identity all threads
// share, protects and accesses with them and in one call; every result
// must equal the toolkit's under the server's key of the identity
// (HMAC-SHA256 of its DER under the server's test master, computed here),
// and each thread's own identity is asked for exactly once.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "c/src/fpe/fpe_object_record.h"
#include "https_keyserver.h"
#include "lumo_support.h"
#include "quiblumo/qj_errors.h"
#include "quiblumo/qx_fpe.h"
#include "quiblumo/zk_libctx.h"
#include "symkey_support.h"

namespace lumo_fpe_threads_loopback_test {
namespace {

using qbr::test::KeyServer;
using qbr::test::lumo::Lumo;
using qbr::test::symkey::Bytes;
using qbr::test::symkey::hex;
using qbr::test::symkey::serverKey;

constexpr char kMethod[] = "SharedSecret";
constexpr char kSecret[] = "delegated-secret-1"; // the server's secret of d1.localhost
constexpr int kThreads = 8;
constexpr int kValues = 24;

// The number after the 4 has 15 digits for each i used here, so the card has 16 digits and
// substr() cuts nothing: card(1) is 4100000000007919.
std::string card(int i) { return ("4" + std::to_string(100000000000000LL + i * 7919LL)).substr(0, 16); }

// Copies the identity's DER out of the object, so the bytes outlive it. An object without an
// identity or an encoding gives an empty result, which the test rejects before it derives a key
// from thread 0's shared bytes.
Bytes derOf(const QxFPEObject *obj) {
    const ZkIdentityObject *id = obj->identityObject;
    return id == nullptr || id->encoding.data == nullptr ? Bytes()
                                                         : Bytes(id->encoding.data, id->encoding.data + id->encoding.len);
}

// The cards protected by a toolkit object under the server's key of der.
std::vector<std::string> toolkitCards(ZkLibCtx *zk, const Bytes &der) {
    // A failed step leaves the list short or empty instead of raising an error; callers notice it
    // as a wrong count or an unequal list.
    std::vector<std::string> out;
    ZkFPECreditCardsInfo info{0, 0, 9};
    ZkFPEObject *fpe = nullptr;
    ZkKeyObject *key = nullptr;
    // item only points into bytes, so the key stays in a local that lives to the end of the
    // function.
    Bytes bytes = serverKey(der, 32);
    ZkItem item{bytes.data(), ZkU32(bytes.size())};
    if (ZkCreateFPEObject(zk, ZkFPEImplCreditCardsEx, &info, &fpe) == 0 &&
        ZkCreateKeyObject(zk, ZkKeyImplDefault, nullptr, &key) == 0 && ZkSetKeyParam(key, ZkKeyParamAES, &item) == 0 &&
        ZkFPEncryptInitKey(fpe, ZK_ID_ALG_FPE, key, 0, nullptr, nullptr, nullptr, 0) == 0) {
        for (int i = 0; i < kValues; ++i) {
            const std::string in = card(i);
            unsigned char text[32];
            ZkU32 len = 0;
            if (ZkFPEncrypt(fpe, nullptr, nullptr, 0, reinterpret_cast<const unsigned char *>(in.data()),
                            ZkU32(in.size()), text, sizeof text, &len) != 0)
                break;
            // len gives the extent of the text, so no terminating zero is needed here.
            out.emplace_back(reinterpret_cast<const char *>(text), len);
        }
    }
    ZkDestroyKeyObject(&key);
    ZkDestroyFPEObject(&fpe);
    return out;
}

// The threads only collect results; the main thread judges them after the join. The reference
// cards depend on the DER each object was built with, so the threads hand that back along with the
// protected cards.
TEST(LumoFpeThreadsLoopback, OwnAndSharedIdentitiesOnOneContext) {
    KeyServer &server = KeyServer::get();
    ASSERT_TRUE(server.ready()) << "the loopback key server is not running";
    const std::string trust = server.trustFile();
    Lumo lumo(LIB_CTX_NO_POLICY | LIB_CTX_MEMORY_STORAGE, CHARACTER_SET_ASCII, nullptr, nullptr, nullptr,
              trust.c_str());
    ASSERT_EQ(lumo.status, 0);
    const std::string port = ":" + std::to_string(server.port("good"));
    // The port comes from the running server, so both host names are mapped to themselves plus
    // that port before the first object needs a key.
    for (const std::string host : {"params.d1.localhost", "keys.d1.localhost"})
        ASSERT_EQ(ZkAddDomainMapping(lumo.zk(), host.c_str(), (host + port).c_str()), 0);
    // The count of one request per own identity at the end holds only if no other request carries
    // the same name, hence KeyServer::unique().
    auto identityText = [](const std::string &stem) {
        return KeyServer::unique("symkey-token-32-" + stem) + "@d1.localhost::d1.localhost#9";
    };
    const std::string shared = identityText("shared");
    std::vector<std::string> own;
    for (int t = 0; t < kThreads; ++t)
        own.push_back(identityText("thread" + std::to_string(t)));

    struct Outcome {
        Bytes ownDer, sharedDer;
        std::vector<std::string> ownCards, sharedCards, oneCallCards;
        int failures = 0;
        int mismatches = 0;
    };
    // Sized before the threads start, so no element moves while they run. Each thread writes to
    // its own element alone and needs no lock.
    std::vector<Outcome> outcomes(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            Outcome &o = outcomes[t];
            // Creation stops at the first failure, yet the destroy calls below run on all three
            // pointers, so each starts as null.
            QxFPEObject *enc = nullptr, *dec = nullptr, *sharedEnc = nullptr;
            if (QxCreateFPEObject(lumo.ctx, 0, own[t].c_str(), "cc", nullptr, kMethod, kSecret, QX_FPE_MODE_PROTECT,
                                  &enc) != 0 ||
                QxCreateFPEObject(lumo.ctx, 0, own[t].c_str(), "cc", nullptr, kMethod, kSecret, QX_FPE_MODE_ACCESS,
                                  &dec) != 0 ||
                QxCreateFPEObject(lumo.ctx, 0, shared.c_str(), "cc", nullptr, kMethod, kSecret, QX_FPE_MODE_PROTECT,
                                  &sharedEnc) != 0) {
                ++o.failures;
            } else {
                o.ownDer = derOf(enc);
                o.sharedDer = derOf(sharedEnc);
                for (int i = 0; i < kValues; ++i) {
                    char out[32], back[32], other[32], one[32];
                    ZkU32 len = 0, backLen = 0, otherLen = 0, oneLen = 0;
                    // QxFPEObjectAccess() is given no input length, so it depends on the protected
                    // text in out being zero-terminated. A failure in one of the four calls drops
                    // this card from all three lists, which then also differ from the expected
                    // ones.
                    if (QxFPEObjectProtect(enc, card(i).c_str(), out, sizeof out, &len) != 0 ||
                        QxFPEObjectAccess(dec, out, back, sizeof back, &backLen) != 0 ||
                        QxFPEObjectProtect(sharedEnc, card(i).c_str(), other, sizeof other, &otherLen) != 0 ||
                        QxFPEProtect(lumo.ctx, shared.c_str(), "cc", nullptr, kMethod, kSecret, card(i).c_str(), one,
                                     sizeof one, &oneLen) != 0) {
                        ++o.failures;
                        continue;
                    }
                    // The round trip needs no reference key and is checked at once; the protected
                    // texts wait for the toolkit's.
                    if (std::string(back, backLen) != card(i))
                        ++o.mismatches;
                    o.ownCards.emplace_back(out, len);
                    o.sharedCards.emplace_back(other, otherLen);
                    o.oneCallCards.emplace_back(one, oneLen);
                }
            }
            QxDestroyFPEObject(&sharedEnc);
            QxDestroyFPEObject(&dec);
            QxDestroyFPEObject(&enc);
        });
    for (std::thread &th : threads)
        th.join();

    // Thread 0's DER is the reference for all threads from here on; an empty one would yield a key
    // for no identity at all.
    ASSERT_FALSE(outcomes[0].sharedDer.empty());
    const std::vector<std::string> sharedExpected = toolkitCards(lumo.zk(), outcomes[0].sharedDer);
    // toolkitCards() stops early on an error, so all 24 cards are required before the list serves
    // as the reference.
    ASSERT_EQ(sharedExpected.size(), std::size_t(kValues));
    for (int t = 0; t < kThreads; ++t) {
        SCOPED_TRACE("thread " + std::to_string(t));
        const Outcome &o = outcomes[t];
        EXPECT_EQ(o.failures, 0);
        EXPECT_EQ(o.mismatches, 0);
        EXPECT_EQ(o.sharedDer, outcomes[0].sharedDer);
        EXPECT_EQ(o.ownCards, toolkitCards(lumo.zk(), o.ownDer));
        EXPECT_EQ(o.sharedCards, sharedExpected);
        EXPECT_EQ(o.oneCallCards, sharedExpected);
        // enc and dec were both made for this identity, yet one request must do: the second object
        // finds the key in the memory store. No count is checked for the shared identity, which
        // several threads can look up at the same moment.
        EXPECT_EQ(server.requests("\"symkey_id\": \"" + hex(o.ownDer) + "\"").size(), 1u);
    }
}

} // namespace
} // namespace lumo_fpe_threads_loopback_test
