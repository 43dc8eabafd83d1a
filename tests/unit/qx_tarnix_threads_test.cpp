// qx_tarnix_threads_test.cpp - eight threads on one QX::LibraryContext,
// each creating, reading and listing secure files of its own through the
// class layer, with its retries (paths of more than 99 characters, eleven
// recipients and the sender): every file reads back to its own data with
// the signer report and lists its own recipients.  Run under
// ThreadSanitizer with the threads label.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "lumo_tarnix_support.h"
#include "quiblumo/qx_library_context.hpp"

namespace qx_tarnix_threads_test {
namespace {

using namespace lumotarnix;

// The threads make no gtest checks themselves. Each one notes its first failure as text, and the
// main thread checks the notes after the joins.
TEST(QxOfflineTarnixThreads, OwnFilesOnOneLibraryContext) {
    qbr::test::lumo::localTestDir();
    ASSERT_TRUE(material().ok) << "openssl could not make the test keys";
    const std::string policy = std::string(QBR_TEST_DATA_DIR) + "/lumo_tarnix/policy.xml";
    QX::LibraryContext ctx(kFlags, 0u, policy, "", "", "");
    ZkCertVerifyCtx *vctx = nullptr;
    ASSERT_TRUE(prepareContext(ctx.GetLibCtx(), true, &vctx)) << trail(ctx.GetLibCtx());
    TempDir work;
    // A long directory name pushes the paths past the first path buffer: "/out0" and thirty
    // letters on top of these 70 make at least 105 characters, where 99 fit, so ReadTarnix has to
    // take its retry.
    const std::string dir = work.file(std::string(70, 'd'));
    ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
    const std::string report = std::string("1:") + kSenderName + ":" + kDomain;

    std::atomic<int> failures{0};
    // The vector has its full size before a thread starts and thread t writes slot t alone, so the
    // slots need no lock.
    std::vector<std::string> problems(8);
    std::vector<std::thread> threads;
    // t is captured by value because the loop goes on changing it; the rest is shared by reference
    // and must outlive the joins.
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            const std::string tag = std::to_string(t);
            const std::string in = dir + "/in" + tag + std::string(30, 'i'), secure = dir + "/f" + tag + ".tnx",
                              out = dir + "/out" + tag + std::string(30, 'o');
            // Length and seed differ by thread, from 10000 bytes for thread 0 to 45021 for thread
            // 7, so data mixed up between threads would show.
            const Bytes data = payload(10000 + 5003 * t, static_cast<unsigned>(t));
            std::vector<std::string> to;
            // Eleven recipients and the sender make twelve names, more than the ten entries of the
            // first listing call.
            for (int i = 0; i < 11; ++i)
                to.push_back("t" + tag + "r" + std::to_string(i) + "@localtest.qro");
            const unsigned version = t % 2 == 0 ? TARNIX_VERSION_1 : TARNIX_VERSION_2;
            try {
                if (!qbr::test::writeFile(in, data))
                    throw std::runtime_error("input not written");
                if (ctx.CreateTarnix(version, in, secure, to, 11, kSender, kMethod, kSecret) != secure)
                    throw std::runtime_error("path of CreateTarnix");
                // Thread t reads as recipient t, so the reader's place in the list varies too.
                if (ctx.ReadTarnix(version, secure, out, to[t], 0, 1, kSecret, "", "") !=
                    std::vector<std::string>{out, report})
                    throw std::runtime_error("strings of ReadTarnix");
                if (qbr::test::readFile(out) != data)
                    throw std::runtime_error("data read back");
                std::vector<std::string> listed = ctx.GetTarnixAccessList(version, secure);
                std::vector<std::string> expected = to;
                expected.push_back(kSenderName);
                // Sorting both sides leaves the order of the names out of the comparison.
                std::sort(listed.begin(), listed.end());
                std::sort(expected.begin(), expected.end());
                if (listed != expected)
                    throw std::runtime_error("recipients listed");
            } catch (const QX::Exception &e) {
                // An exception that left the thread function would end the whole process, so it
                // becomes text here.
                problems[t] = "status " + std::to_string(e.GetStatus());
                ++failures;
            } catch (const std::exception &e) {
                problems[t] = e.what();
                ++failures;
            }
        });
    for (std::thread &th : threads)
        th.join();
    for (int t = 0; t < 8; ++t)
        EXPECT_TRUE(problems[t].empty()) << "thread " << t << ": " << problems[t];
    EXPECT_EQ(failures.load(), 0);
    ZkDestroyCertVerifyCtx(&vctx);
}

} // namespace
} // namespace qx_tarnix_threads_test
