// EnvelopedData on eight threads of one library context (one IBE cache):
// each thread writes envelopes of its own in chunks of its own and opens
// them again with its own private key, unwrapping BF and BB recipient infos
// made on the main thread; every message opens to its payload and equals
// the one the main thread writes with the same key and IV.  Labelled
// threads: runs under ThreadSanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>
#include <vector>

#include "pkcs7_enveloped_support.h"

namespace pkcs7_enveloped_threads_test {
namespace {

using namespace envtest;
using qbr::test::p7::readPieces;
using qbr::test::p7::writeAll;

// With 8 threads and 4 rounds the test makes 32 round trips, and each adds at most one to the
// failure count.
constexpr int kThreads = 8;
constexpr int kRounds = 4;

// Filled in on the main thread before any worker starts, then only read, so the workers need no
// lock for it.
struct Job {
    Scheme scheme;
    Bytes identity;
    Bytes key;
    Bytes iv;
    Bytes recipient;
    Bytes payload;
    Bytes expected;
};

// The content key, the recipient record and the scripted IV all come from the job, so the same job
// should give the same bytes whatever the chunk size. Any failing step yields an empty result,
// which callers treat as failure.
Bytes envelope(const EnvCtx &env, const Job &job, std::size_t chunk) {
    ibederive::Scripted random(env.ctx(), job.iv);
    Pkcs7 writer(env.ctx(), ZkPkcs7ImplWriteEnvelopeIBEChoose);
    Bytes out;
    ZkItem key{const_cast<unsigned char *>(job.key.data()), static_cast<ZkU32>(job.key.size())};
    if (writer.status() != 0 || ZkSetPkcs7Param(writer, ZkPkcs7ParamEnvAES256CBC, random.get()) != 0 ||
        ZkSetPkcs7Param(writer, ZkPkcs7ParamSpecifiedSymKey, &key) != 0 ||
        qbr::p7::envAddRecipientRecord(writer, job.recipient.data(), static_cast<ZkU32>(job.recipient.size())) != 0 ||
        ZkPkcs7WriteInit(writer, nullptr, nullptr, nullptr, nullptr) != 0 ||
        writeAll(writer, job.payload, {chunk}, out) != 0)
        out.clear();
    return out;
}

TEST(Pkcs7EnvelopedThreadsTest, EnvelopeAndOpenOnEightThreads) {
    EnvCtx env;
    Districts districts(env);
    std::vector<Job> jobs;
    std::vector<ibeobj::Key> keys;
    std::mt19937 rng(7);
    for (int t = 0; t < kThreads; ++t) {
        Job job;
        // Scheme and identity repeat every four threads: threads 0 and 4 both use Bf with identity
        // 0, so pairs of threads work on the same identity at once, each with its own key object.
        job.scheme = t % 2 == 0 ? Scheme::Bf : Scheme::Bb;
        job.identity = identityDer(identityNames()[t % 4]);
        job.key.resize(32);
        job.iv.resize(16);
        // Sizes run from 100 bytes for thread 0 to 7079 for thread 7, so the larger payloads span
        // several chunks.
        job.payload.resize(100 + 997 * static_cast<std::size_t>(t));
        for (auto *b : {&job.key, &job.iv, &job.payload})
            for (auto &c : *b)
                c = static_cast<unsigned char>(rng());
        job.recipient = districts.recipient(job.scheme, job.identity, job.key);
        job.expected = envelope(env, job, 4096);
        // An empty reference would equal the empty result of a failed write in a worker and hide
        // that failure.
        ASSERT_FALSE(job.expected.empty());
        keys.push_back(districts.privateKey(job.scheme, job.identity));
        jobs.push_back(std::move(job));
    }
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    // The index is captured by value because the loop goes on changing it. Jobs and keys no longer
    // grow here, so references into them stay valid.
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            const Job &job = jobs[static_cast<std::size_t>(t)];
            // A generator per thread avoids a data race on shared state and keeps each thread's
            // chunk sizes repeatable.
            std::mt19937 local(static_cast<unsigned>(t) + 1);
            for (int r = 0; r < kRounds; ++r) {
                const Bytes message = envelope(env, job, 1 + local() % 3000);
                if (message != job.expected) {
                    ++failures;
                    continue;
                }
                Pkcs7 reader(env.ctx(), ZkPkcs7ImplReadEnvelopedData);
                ZkIdentityObject *id = nullptr;
                ZkIdentitySchemaDecode decoders[2] = {ZkIdentitySchemaDecode822Email, ZkIdentitySchemaDecodeAppId};
                ZkU32 schema = 0;
                if (ZkPkcs7ReadInit(reader) != 0 ||
                    ZkCreateIdentityObject(env.ctx(), ZkIdentityImplMpCtx, env.mp(), &id) != 0 ||
                    ZkDecodeIdentity(job.identity.data(), static_cast<ZkU32>(job.identity.size()), decoders, 2,
                                     &schema, id) != 0) {
                    ZkDestroyIdentityObject(&id);
                    ++failures;
                    continue;
                }
                ZkPkcs7RecipientKeyInfo info{id, keys[static_cast<std::size_t>(t)].get()};
                const int set = ZkSetPkcs7Param(reader, ZkPkcs7ParamRecipient, &info);
                // Destroyed before the result of the set call is checked, so the object is
                // released on both outcomes.
                ZkDestroyIdentityObject(&id);
                std::vector<std::size_t> cuts;
                // Cuts strictly increase and stay inside the message: steps of 300, 800 and 500 in
                // 1200 bytes give cuts at 300 and 1100.
                for (std::size_t at = 1 + local() % 500; at < message.size(); at += 1 + local() % 2000)
                    cuts.push_back(at);
                const auto result = readPieces(reader, message, cuts);
                if (set != 0 || result.status != 0 || result.output != job.payload)
                    ++failures;
            }
        });
    // Joining first makes the count final and keeps the locals captured by reference alive until
    // every worker is done.
    for (auto &thread : threads)
        thread.join();
    EXPECT_EQ(failures.load(), 0);
}

} // namespace
} // namespace pkcs7_enveloped_threads_test
