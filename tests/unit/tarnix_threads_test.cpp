// Secure files and mails on eight threads of one library context, one key
// store and one IBE cache: each thread writes files (with and without the
// version line) and mails of its own data in chunks of its own, reads them
// back in chunks of its own through the version-1 and mail readers, whose
// private key comes from the shared store (filled once from the local test
// transport, whose key step derives BF keys from the master secret of the
// model district p512q160), and gets its data and file name back.
// Labelled threads: runs under ThreadSanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "localtest_support.h"
#include "qbr-core/providers/transport/transport_layout.h"
#include "quiblumo/zk_privkeys.h"
#include "quiblumo/zk_storage.h"
#include "tarnix_layout_support.h"
#include "unit/ibe_derive_support.h"

namespace tarnix_threads_test {
namespace {

using namespace tarnixlayout;

constexpr int kThreads = 8;
constexpr int kRounds = 3;

// Global because issuingSlot is a plain function with no argument for test data. It is set before
// the threads start and destroyed after they are joined, so the threads need no lock to read the
// pointer.
ZkParameterObject *gMaster = nullptr;

// Replaces the transport's key download with a local derivation from gMaster. It serves requests
// for a private key alone; a certificate request, a certificate slot or a missing key object is
// answered with ZK_ERROR_UNIMPLEMENTED. It can run on several threads at once, so it must keep no
// state of its own.
int issuingSlot(ZkTransportCtx *, ZkIdentityObject *identity, ZkPolicyCtx *, ZkStorageCtx *, void *certRequest,
                ZkCertObject *cert, ZkKeyObject *key, std::uint32_t) {
    if (certRequest != nullptr || cert != nullptr || key == nullptr)
        return ZK_ERROR_UNIMPLEMENTED;
    return ZkDeriveIBEKey(ZkIBEKeyDeriveImplBfType1, nullptr, gMaster, nullptr, identity->encoding.data,
                          identity->encoding.len, key);
}

TEST(TarnixThreads, EightThreadsWriteAndReadTheirOwnFilesAndMails) {
    if (!qbr::test::opensslAvailable())
        GTEST_SKIP() << "no openssl command line for the signers";
    ASSERT_TRUE(Signers::get().ready);
    ASSERT_FALSE(qbr::test::localtest::generatedDir().empty()) << "tools/make-ksinfo failed";
    qbr::test::ri::Env env;
    ZkLibCtx *ctx = env.ctx();
    // The context's file context (the local transport reads its files) and
    // generator (the signers sign with it).
    ZkFileCtx *files = nullptr;
    ASSERT_EQ(ZkCreateFileCtx(ctx, ZkFileImplPOSIX, nullptr, &files), 0);
    ASSERT_EQ(ZkSetLibCtxParam(ctx, ZkLibCtxParamFileCtx, files), 0);
    // Drops the test's own handle. The setting on the library context is used until it is cleared
    // at the end of the test.
    ZkDestroyFileCtx(&files);
    ASSERT_EQ(ZkSetLibCtxParam(ctx, ZkLibCtxParamRandomObj, env.random()), 0);

    const ibederive::BfDistrict district = ibederive::bfDistrict("p512q160");
    ASSERT_EQ(ZkCreateParameterObject(ctx, ZkParameterImplMpCtx, env.mp(), &gMaster), 0);
    ZkBFType1IBEParamsInfo info = district.info();
    ASSERT_EQ(ZkSetParameterParam(gMaster, ZkParameterParamBFType1IBEParams, &info), 0);
    ZkItem secret{const_cast<unsigned char *>(district.secret.data()), static_cast<ZkU32>(district.secret.size())};
    ASSERT_EQ(ZkSetParameterParam(gMaster, ZkParameterParamBFType1IBEMasterSecret, &secret), 0);
    ZkStorageCtx *storage = nullptr;
    ASSERT_EQ(ZkCreateStorageCtx(ctx, ZkStorageImplBasic, nullptr, &storage), 0);
    ASSERT_EQ(ZkAddStorageProvider(storage, ZkStorageMemory, nullptr), 0);
    {
        // The inner scope ends the transport before the storage and gMaster are destroyed. Its
        // download slot refers to gMaster, so it must not outlive it.
        qbr::test::localtest::Transport transport(ctx, qbr::test::localtest::generatedDir());
        ASSERT_EQ(transport.status, 0);
        ZkUserPassInfo pair{"tester", "local secret"};
        ASSERT_EQ(ZkSetTransportParam(transport.t, ZkTransportParamUserPass, &pair), 0);
        transport.t->DownloadKeyAndCert = issuingSlot;

        static const char *const kGoldens[] = {"email_v1", "email_v2", "app_serial0", "app_serial128"};
        // Filled completely before a thread starts and never resized afterwards. Eight threads
        // over four identities means that threads 0 and 4, for example, use the same one and look
        // for the same private key in the store.
        std::vector<Recipient> recipients(kThreads);
        for (int t = 0; t < kThreads; ++t)
            ASSERT_NO_FATAL_FAILURE(makeRecipient(env, kGoldens[t % 4], recipients[std::size_t(t)]));

        std::atomic<int> failures{0};
        // One string per thread, so each thread writes to its own element without a lock. The main
        // thread reads them after the joins.
        std::vector<std::string> reasons(kThreads);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&, t] {
                // The seed depends only on the thread number, for example 1 for thread 0 and 23758
                // for thread 3, so sizes, data and cuts repeat from run to run whatever the
                // scheduling. The lambda captures t by value because the loop variable changes
                // while threads run.
                std::mt19937 rng(static_cast<unsigned>(t) * 7919u + 1u);
                for (int r = 0; r < kRounds; ++r) {
                    static const char *const kFormats[] = {"file", "file12", "mail"};
                    Spec spec;
                    // Adding the round to the thread number gives each thread all three formats in
                    // its three rounds while neighbouring threads differ: thread 1 writes file12,
                    // then mail, then file.
                    spec.format = kFormats[(t + r) % 3];
                    spec.newline = (t + r) % 2 == 0 ? "crlf" : "lf";
                    spec.data.resize(1 + rng() % 20000);
                    for (auto &c : spec.data)
                        c = static_cast<unsigned char>(rng());
                    const std::string name = "thread-" + std::to_string(t) + ".bin";
                    // The spec keeps only the pointer, so name must live as long as the spec is
                    // used. Mails get no file name.
                    spec.fileName = spec.format == "mail" ? nullptr : name.c_str();
                    spec.signer = t % 2 == 0 ? KeyKind::P256 : KeyKind::P224;
                    spec.chunks = chunkPlan(std::to_string(1 + rng() % 5000), spec.data.size());
                    spec.pinContext = false;
                    Written written;
                    std::string why;
                    int status = writeSecure(env, recipients[std::size_t(t)], Signers::get(), spec, written, why);
                    if (status != 0) {
                        // Failures are recorded rather than asserted, and the thread stops at its
                        // first one. A fatal assertion here would leave only the lambda, not the
                        // test.
                        reasons[std::size_t(t)] = "write: " + why + " " + std::to_string(status);
                        ++failures;
                        return;
                    }
                    ZkTarnixObject *made = nullptr;
                    status = spec.format == "mail" ? CorxCreatePelliskObject(ctx, ZkPelliskImplRead, nullptr, &made)
                                                   : ZkCreateTarnixObject(ctx, ZkTarnixImplRead, nullptr, &made);
                    // Wrapped before the status is checked, so the early return below also
                    // releases the reader.
                    Tarnix reader(made);
                    if (status != 0 || ZkTarnixReadInit(reader.get()) != 0) {
                        reasons[std::size_t(t)] = "reader";
                        ++failures;
                        return;
                    }
                    std::vector<std::size_t> cuts;
                    // Cut positions rise strictly and stay inside the message, with no relation to
                    // the chunks used for writing. A first cut at 400 and a step of 1500 give 400
                    // and 1900; for a 1500-byte message only the cut at 400 remains.
                    for (std::size_t at = 1 + rng() % 700; at < written.bytes.size(); at += 1 + rng() % 3000)
                        cuts.push_back(at);
                    // Storage and transport are the shared ones, so the threads' key lookups meet
                    // in the same store.
                    ZkPkcs7RecipientIndexInfo index{0, nullptr, storage, transport.t};
                    Bytes data;
                    status = readSecure(reader.get(), written.bytes, cuts, &index, data, why);
                    if (status != 0 || data != spec.data) {
                        reasons[std::size_t(t)] = "read: " + why + " " + std::to_string(status);
                        ++failures;
                        return;
                    }
                    if (spec.format != "mail") {
                        void *answer = nullptr;
                        // The null test has to come before the comparison, which reads the answer
                        // as a C string.
                        if (ZkGetTarnixParam(reader.get(), ZkTarnixParamFileName, &answer) != 0 ||
                            answer == nullptr || name != static_cast<const char *>(answer)) {
                            reasons[std::size_t(t)] = "file name";
                            ++failures;
                            return;
                        }
                    }
                }
            });
        // The threads hold references to locals of this scope, so all must be joined before the
        // results are read or the scope ends.
        for (auto &thread : threads)
            thread.join();
        EXPECT_EQ(failures.load(), 0);
        for (int t = 0; t < kThreads; ++t)
            EXPECT_TRUE(reasons[std::size_t(t)].empty()) << "thread " << t << ": " << reasons[std::size_t(t)];
    }
    ZkDestroyStorageCtx(&storage);
    ZkDestroyParameterObject(&gMaster);
    // Clears the settings made at the start before env goes out of scope, since the generator
    // belongs to env.
    ZkSetLibCtxParam(ctx, ZkLibCtxParamRandomObj, nullptr);
    ZkSetLibCtxParam(ctx, ZkLibCtxParamFileCtx, nullptr);
}

} // namespace
} // namespace tarnix_threads_test
