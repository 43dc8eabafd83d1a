// Error texts of threads sharing one Lumo library context: each thread reads
// its own, and no text is left behind whether the threads end before or
// after the context.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "qbr-core/crypto/util/error_site.h"
#include "quiblumo/qj_errors.h"
#include "quiblumo/qj_utils.h"
#include "support/counting_memory.h"
#include "support/lumo_context.h"

namespace {

using qbr::test::LumoContext;
constexpr int kThreads = 8;

// A gate the workers wait at until the test opens it.
class Gate {
public:
    void open() {
        std::lock_guard<std::mutex> lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    void wait() {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return open_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
};

// Thread n fails with its own status and description, then reads its text
// several times while the others do the same.
std::string failAndRead(LumoContext &lumo, int n) {
    const std::string description = "worker " + std::to_string(n);
    CorxLogErrorInfo(lumo.zk(), nullptr, 100u + static_cast<ZkU32>(n), 0, ZK_ERROR_FLAG_NEW, "/w/c/src/t.cpp",
                     "Worker", static_cast<ZkU32>(n), description.c_str());
    std::string text;
    for (int round = 0; round < 50; ++round)
        text = qj_GetErrorDetails(lumo.ctx());
    return text;
}

std::string expectedText(int n) {
    return std::string("C API error stack from Lumo API 4.2.1:\n\nStatus: ") + std::to_string(100 + n) + " " +
           qj_GetLumoAPIErrorCodeString(100 + n) + "\nDescription: worker " + std::to_string(n) +
           "\nIn: Worker src/t.cpp(" + std::to_string(n) + ")\n";
}

TEST(LumoErrorThreads, EachThreadReadsItsOwnTextAndThreadsEndFirst) {
    auto &memory = qbr::test::countingMemory();
    memory.reset();
    {
        LumoContext lumo(qbr::test::countingMemoryImpl);
        std::vector<std::string> texts(kThreads);
        std::vector<std::thread> workers;
        for (int n = 0; n < kThreads; ++n)
            workers.emplace_back([&, n] { texts[n] = failAndRead(lumo, n); });
        for (auto &w : workers)
            w.join();
        for (int n = 0; n < kThreads; ++n)
            EXPECT_EQ(texts[n], expectedText(n)) << n;
        // The main thread has recorded nothing.
        EXPECT_EQ(std::string(qj_GetErrorDetails(lumo.ctx())).rfind("(No error details", 0), 0u);
    }
    EXPECT_EQ(memory.live.load(), 0);
}

// Blocks still live once the context is destroyed while its eight workers
// run, and once they have ended; the workers read their texts or not.
struct Leftover {
    long afterContext;
    long afterThreads;
};

Leftover destroyWhileWorkersRun(bool readTexts, std::vector<std::string> &texts) {
    auto &memory = qbr::test::countingMemory();
    memory.reset();
    Gate contextGone;
    std::vector<std::thread> workers;
    Leftover left{};
    {
        LumoContext lumo(qbr::test::countingMemoryImpl);
        std::mutex mutex;
        int done = 0;
        std::condition_variable doneChanged;
        for (int n = 0; n < kThreads; ++n)
            workers.emplace_back([&, n] {
                if (readTexts)
                    texts[n] = failAndRead(lumo, n);
                else
                    CorxLogErrorInfo(lumo.zk(), nullptr, 100u + static_cast<ZkU32>(n), 0, ZK_ERROR_FLAG_NEW,
                                     "/w/c/src/t.cpp", "Worker", static_cast<ZkU32>(n),
                                     ("worker " + std::to_string(n)).c_str());
                {
                    std::lock_guard<std::mutex> lock(mutex);
                    ++done;
                    doneChanged.notify_all();
                }
                contextGone.wait(); // end only after the context is destroyed
            });
        std::unique_lock<std::mutex> lock(mutex);
        doneChanged.wait(lock, [&] { return done == kThreads; });
        lock.unlock();
        lumo.destroy();
        left.afterContext = memory.live.load();
    }
    contextGone.open();
    for (auto &w : workers)
        w.join();
    left.afterThreads = memory.live.load();
    return left;
}

TEST(LumoErrorThreads, TextsOfThreadsStillRunningGoWithTheContext) {
    // The toolkit's own per-thread error records of threads that outlive
    // their error context stay (the error context documents it); the error
    // texts must add nothing to them.
    std::vector<std::string> unused(kThreads);
    const Leftover recordsOnly = destroyWhileWorkersRun(false, unused);
    std::vector<std::string> texts(kThreads);
    const Leftover withTexts = destroyWhileWorkersRun(true, texts);
    EXPECT_EQ(withTexts.afterContext, recordsOnly.afterContext);
    EXPECT_EQ(withTexts.afterThreads, recordsOnly.afterThreads);
    for (int n = 0; n < kThreads; ++n)
        EXPECT_EQ(texts[n], expectedText(n)) << n;
}

} // namespace
