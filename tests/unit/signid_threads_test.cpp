// Eight signers named by their identities writing SignedData at once
// through one key store and one transport against the loopback key server
// (run under ThreadSanitizer with the threads label): each identity is
// certified once, its second message is served from the shared store, and
// every message passes `openssl cms -verify` under the loopback CA.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "https_keyserver.h"
#include "quiblumo/zk_transport_curl.h"
#include "signed_support.h"
#include "symkey_support.h"

namespace signid_threads_test {
namespace {

using qbr::test::KeyServer;
using Bytes = std::vector<unsigned char>;

// Shared by the threads without a lock, as it is const; the test compares what openssl extracts
// from each message with it byte for byte.
const Bytes kPayload = {'e', 'i', 'g', 'h', 't', ' ', 's', 'i', 'g', 'n', 'e', 'r', 's'};

// One SignedData of the payload by identity (ECDSA of size, 0: DSA).
int signOnce(ZkLibCtx *ctx, ZkIdentityObject *identity, ZkU32 size, ZkPolicyCtx *policy, ZkStorageCtx *storage,
             ZkTransportCtx *transport, Bytes &out) {
    // Each call has its own random object and writer, so concurrent calls have in common just the
    // context, policy, store and transport passed in.
    qbr::test::signedtest::Random random(ctx, false);
    if (random.status() != 0)
        return random.status();
    // A copy whose address the writer is given; declared first, it outlives the writer.
    ZkU32 kind = size;
    qbr::test::p7::Pkcs7 writer(ctx, size == 0 ? ZkPkcs7ImplWriteSignedDSA : ZkPkcs7ImplWriteSignedECDSA,
                                size == 0 ? nullptr : &kind);
    if (writer.status() != 0)
        return writer.status();
    if (int status = ZkSetPkcs7Param(writer, ZkPkcs7ParamSignerId, identity); status != 0)
        return status;
    if (int status = ZkPkcs7WriteInit(writer, policy, storage, transport, random); status != 0)
        return status;
    ZkU32 needed = 0;
    // A null buffer of length 0 asks for the size: ZK_ERROR_BUFFER_TOO_SMALL is the expected
    // answer, and needed then sizes the buffer of the second call.
    int status = ZkPkcs7WriteFinal(writer, random, kPayload.data(), ZkU32(kPayload.size()), nullptr, 0, &needed);
    // Success without a buffer would mean no message was written, so it becomes -1 and the caller
    // can't take it for a signature.
    if (status != ZK_ERROR_BUFFER_TOO_SMALL)
        return status == 0 ? -1 : status;
    out.assign(needed, 0);
    ZkU32 written = 0;
    status = ZkPkcs7WriteFinal(writer, random, kPayload.data(), ZkU32(kPayload.size()), out.data(), needed, &written);
    // DER signature integers vary in length, so the message may come out shorter than the size
    // asked for; the unused tail is cut off.
    out.resize(written);
    return status;
}

TEST(SignIdThreadsLoopback, EightSignersShareOneStore) {
    KeyServer &server = KeyServer::get();
    ASSERT_TRUE(server.ready()) << "the loopback key server is not running";
    ASSERT_TRUE(qbr::test::opensslAvailable()) << "no openssl command line";
    qbr::test::symkey::SymContext sc;
    qbr::test::symkey::Storage storage{sc.ctx()};
    qbr::test::symkey::Policy policy{sc.ctx(), 600, 7200};
    const std::string trust = server.trustFile();
    ZkHttpsCurlInfo info{nullptr, 5, nullptr, trust.c_str()};
    ZkTransportCtx *transport = nullptr;
    ASSERT_EQ(ZkCreateTransportCtx(sc.ctx(), ZkTransportImplHttpsCurl, &info, &transport), 0);
    ZkUserPassInfo pair{"user", "password"};
    ASSERT_EQ(ZkSetTransportParam(transport, ZkTransportParamUserPass, &pair), 0);

    constexpr int kSigners = 8;
    // Picked by i % 4, so each kind has two signers: 0 and 4 use DSA, 3 and 7 use P-256.
    const ZkU32 sizes[] = {0, ZK_ECDSA_P192, ZK_ECDSA_P224, ZK_ECDSA_P256};
    std::vector<qbr::test::symkey::Identity> ids(kSigners);
    const std::string host = "keys.d1.localhost:" + std::to_string(server.port("good"));
    for (int i = 0; i < kSigners; ++i) {
        // The names are unique because the request log is searched by identity below, and an
        // earlier request under the same name would spoil the count of one.
        ASSERT_EQ(qbr::test::symkey::makeIdentity(sc.ctx(), ids[i],
                                                  KeyServer::unique("signer-t" + std::to_string(i) + "-") +
                                                      "@d1.localhost",
                                                  ZK_ID_ALG_AES_CBC, 128, "d1.localhost#5", host),
                  0);
        // The encoding the key server's log names the identity by.
        ZkU32 length = 0;
        ASSERT_EQ(ZkEncodeIdentity(ids[i].id, 4, nullptr, nullptr, nullptr, nullptr, 0, &length),
                  ZK_ERROR_BUFFER_TOO_SMALL);
    }
    // Sized before the threads start and never resized while they run: each thread writes just its
    // own elements, so no lock is needed.
    std::vector<Bytes> first(kSigners), second(kSigners);
    // Two slots per signer, so signer 3 fills 6 and 7; -9 marks a slot no call has filled.
    std::vector<int> statuses(2 * kSigners, -9);
    std::vector<std::thread> threads;
    for (int i = 0; i < kSigners; ++i)
        threads.emplace_back([&, i] {
            const ZkU32 size = sizes[i % 4];
            statuses[2 * i] = signOnce(sc.ctx(), ids[i].id, size, policy.p, storage.s, transport, first[i]);
            // Runs after the first call in the same thread, so that signer's certificate can
            // already be in the store; only different signers overlap.
            statuses[2 * i + 1] = signOnce(sc.ctx(), ids[i].id, size, policy.p, storage.s, transport, second[i]);
        });
    // The results are read only after all threads have been joined.
    for (auto &t : threads)
        t.join();
    qbr::test::cert::TempDir dir;
    for (int i = 0; i < kSigners; ++i) {
        SCOPED_TRACE("signer " + std::to_string(i));
        EXPECT_EQ(statuses[2 * i], 0);
        EXPECT_EQ(statuses[2 * i + 1], 0);
        const std::string wanted = "\"cert_id\": \"" + qbr::test::symkey::hex(ids[i].encoding()) + "\"";
        // Two messages but one logged request: a count of 2 would mean the second signing asked
        // the server again.
        EXPECT_EQ(server.requests(wanted).size(), 1u) << "the second message is served from the shared store";
        for (const Bytes *message : {&first[i], &second[i]}) {
            const auto content = qbr::test::signedtest::opensslVerify(
                dir, "cms", *message, "-CAfile '" + server.signCaFile() + "' -purpose smimesign");
            EXPECT_TRUE(content && *content == kPayload);
        }
    }
    // Released once no thread uses it and while the context it was created in still exists.
    ZkDestroyTransportCtx(&transport);
}

} // namespace
} // namespace signid_threads_test
