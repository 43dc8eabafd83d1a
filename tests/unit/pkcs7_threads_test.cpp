// PKCS #7 writers and readers of one library context on eight threads: each
// thread writes Data and DigestedData messages of its own in chunks, reads
// them back through the generic reader and the DigestedData reader (whose
// inner readers come from the context's coder list) at splits of its own,
// and probes their content types; every message equals the one made on the
// main thread.  Labelled threads: runs under ThreadSanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>
#include <vector>

#include "pkcs7_support.h"
#include "support/bytes.h"

namespace pkcs7_threads_test { // file-local names, distinct in a unity build
namespace {

using namespace qbr::test::p7;
using qbr::test::randomBytes;

constexpr int kThreads = 8;
constexpr int kRounds = 12;

struct Messages {
    Bytes payload;
    Bytes data;
    Bytes digested;
};

Messages messagesOf(ZkLibCtx *ctx, int round, const std::vector<std::size_t> &chunks) {
    std::mt19937 rng(static_cast<unsigned>(round) * 977u + 1);
    Messages m;
    m.payload = randomBytes(rng, 1 + static_cast<std::size_t>(round) * 611);
    m.data = dataMessage(ctx, m.payload, chunks);
    Pkcs7 writer(ctx, ToyImplWriteDigested);
    if (ZkPkcs7WriteInit(writer, nullptr, nullptr, nullptr, nullptr) == 0)
        writeAll(writer, m.payload, chunks, m.digested, !chunks.empty());
    return m;
}

TEST(Pkcs7ThreadsTest, WritersAndReadersShareOneContext) {
    P7Context context;
    ZkLibCtx *ctx = context.ctx();
    std::vector<Messages> expected;
    for (int r = 0; r < kRounds; ++r)
        expected.push_back(messagesOf(ctx, r, {}));

    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            std::mt19937 rng(static_cast<unsigned>(t) + 100);
            for (int r = 0; r < kRounds; ++r) {
                const Messages m = messagesOf(ctx, r, {1 + rng() % 700});
                if (m.data != expected[r].data || m.digested != expected[r].digested) {
                    ++failures;
                    continue;
                }
                ZkU32 kind = 0;
                if (ZkReadPkcs7ContentType(ctx, m.digested.data(), static_cast<ZkU32>(m.digested.size()), &kind) != 0 ||
                    kind != ZK_PKCS7_DIGESTED_DATA)
                    ++failures;
                for (const Bytes *message : {&m.data, &m.digested})
                    for (ZkPkcs7Impl impl : {ZkPkcs7ImplRead, ZkPkcs7ImplReadDigestedData}) {
                        if (message == &m.data && impl == ZkPkcs7ImplReadDigestedData)
                            continue;
                        Pkcs7 reader(ctx, impl);
                        if (reader.status() != 0 || ZkPkcs7ReadInit(reader) != 0) {
                            ++failures;
                            continue;
                        }
                        const std::size_t cut = rng() % (message->size() + 1);
                        ReadResult got = readPieces(reader, *message, {cut});
                        if (got.status != 0 || got.output != m.payload)
                            ++failures;
                        if (message == &m.digested) {
                            void *out = nullptr;
                            if (ZkGetPkcs7Param(reader, ZkPkcs7ParamDigestResult, &out) != 0 ||
                                static_cast<ZkPkcs7DigestResult *>(out)->match != 1)
                                ++failures;
                        }
                    }
            }
        });
    for (auto &thread : threads)
        thread.join();
    EXPECT_EQ(failures.load(), 0);
}

} // namespace
} // namespace pkcs7_threads_test
