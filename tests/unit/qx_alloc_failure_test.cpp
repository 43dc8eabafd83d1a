// qx_alloc_failure_test.cpp - every allocation of a QX method failing in
// turn: the method leaves with std::bad_alloc, every block it had taken is
// returned, and a context or object it had made through the Lumo API is
// destroyed.  The program's operator new counts live blocks and, when
// armed, fails the n-th allocation of the calling thread; the Lumo API
// is the scripted stand-in of qx_fake_lumo.h.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "qx_fake_lumo.h"
#include "qx_fake_lumo_tarnix.h"

namespace qx_alloc_failure_test {
namespace {

std::atomic<long> gLive{0};      // blocks of the code under test still held
thread_local long tFailAt = 0;  // 0: never
thread_local long tCount = 0;

// Each block carries a header saying whether it is counted: blocks of the
// stand-in (qx_fake::FakeScope) are neither counted nor failed.
constexpr std::size_t kHeader = 16;

void *allocate(std::size_t n) {
    const bool counted = qx_fake::gFakeDepth == 0;
    if (counted && tFailAt != 0 && ++tCount == tFailAt)
        throw std::bad_alloc();
    auto *block = static_cast<unsigned char *>(std::malloc(n + kHeader));
    if (block == nullptr)
        throw std::bad_alloc();
    block[0] = counted ? 1 : 0;
    if (counted)
        ++gLive;
    return block + kHeader;
}

void release(void *p) noexcept {
    if (p == nullptr)
        return;
    unsigned char *block = static_cast<unsigned char *>(p) - kHeader;
    if (block[0] != 0)
        --gLive;
    std::free(block);
}

} // namespace
} // namespace qx_alloc_failure_test

void *operator new(std::size_t n) { return qx_alloc_failure_test::allocate(n); }
void *operator new[](std::size_t n) { return qx_alloc_failure_test::allocate(n); }
void operator delete(void *p) noexcept { qx_alloc_failure_test::release(p); }
void operator delete[](void *p) noexcept { qx_alloc_failure_test::release(p); }
void operator delete(void *p, std::size_t) noexcept { qx_alloc_failure_test::release(p); }
void operator delete[](void *p, std::size_t) noexcept { qx_alloc_failure_test::release(p); }

namespace qx_alloc_failure_test {
namespace {

using namespace qx_fake;

class QxAllocFailure : public QxFakeLumo {
public:
    void SetUp() override {
        QxFakeLumo::SetUp();
        // The script's own blocks, made fresh as the stand-in's (uncounted).
        FakeScope scripting;
        Script fresh;
        std::swap(g, fresh);
    }

protected:
    // Runs `call` with its n-th allocation failing, n = 1, 2, ... until it
    // completes; `script` sets the stand-in's answers before each run.
    // Returns the number of allocations the call makes.
    long everyFailure(const std::function<void()> &script, const std::function<void()> &call) {
        for (long n = 1; n < 200; ++n) {
            {
                FakeScope scripting;
                script();
            }
            const long before = gLive.load();
            bool failed = false;
            tCount = 0;
            tFailAt = n;
            try {
                call();
            } catch (const std::bad_alloc &) {
                failed = true;
            }
            tFailAt = 0;
            {
                FakeScope scripting;
                g.answers.clear();
            }
            if (!failed)
                return n - 1;
            EXPECT_EQ(gLive.load(), before) << "allocation " << n << " failing leaves blocks behind";
        }
        ADD_FAILURE() << "no run completed";
        return 0;
    }
};

TEST_F(QxAllocFailure, OneCallWithItsRetry) {
    const long n = everyFailure([] { g.answers = {{22, "", 40}, {kModel, std::string(40, 'p')}}; },
                                [&] { ctx_->FPEProtect("id", "cc", "", "m", "i", "4111111111111111"); });
    EXPECT_GE(n, 2);  // two output buffers at least
}

TEST_F(QxAllocFailure, ListWithItsRetry) {
    const std::vector<std::string> values = {"1", "22", "333", "4444", "55555"};
    const long n = everyFailure([] { g.answers = {{22, "", 30}, {kModel, std::string(29, 'l')}}; },
                                [&] { ctx_->FPEAccessList("id", "cc", "", "m", "i", values, 5); });
    EXPECT_GE(n, 10);
}

TEST_F(QxAllocFailure, AllKeys) {
    const long n = everyFailure([] { g.answers = {{kModel, "k", 0, 6}, {kModel, "k", 0, 6}}; },
                                [&] { ctx_->FPEProtectWithAllKeys("id", "Card", "m", "i", "4111"); });
    EXPECT_GE(n, 6);
}

TEST_F(QxAllocFailure, KeyNumbersFullIdentityAndObjectCalls) {
    QX::FPE &f = fpe();
    {
        FakeScope scripting;
        g.keyNumbers = {7, 3, 5, 11};
    }
    everyFailure([] { g.answers = {{kModel}}; }, [&] { f.PrepGetKeyNumbers(); });
    everyFailure([] { g.answers = {{kModel, std::string(150, 'i')}, {kModel, std::string(150, 'i')}}; },
                 [&] { f.GetFullIdentity(); });
    everyFailure([] { g.answers = {{22, "", 300}, {kModel, std::string(300, 'x')}}; },
                 [&] { f.Protect("4111111111111111"); });
    everyFailure([] { g.answers = {{kModel, "4111111111111111"}}; }, [&] { f.Access("4111111111111111"); });
}

TEST_F(QxAllocFailure, DigestAndBase64) {
    std::vector<unsigned char> bytes(40, 7);
    QX::Data input(bytes.data(), 40, true);
    everyFailure([] { g.answers = {{kModel, std::string(32, 'd')}}; },
                 [&] { ctx_->Digest(8, QX::Data(), input); });
    everyFailure([] { g.answers = {{kModel, std::string(56, 'b')}}; }, [&] { ctx_->Base64Encode(1, input); });
}

// The secure-file members, each through its retry: the recipient array,
// the path and signer buffers, the listing's buffers and its result.
TEST_F(QxAllocFailure, SecureFileMembers) {
    calls_.QxCreateTarnix = fakeCreateTarnix;
    calls_.qxAuth_CreateTarnix = fakeAuthCreateTarnix;
    calls_.QxReadTarnix = fakeReadTarnix;
    calls_.qxAuth_ReadTarnix = fakeAuthReadTarnix;
    calls_.QxGetTarnixAccessList = fakeTarnixAccessList;
    const std::vector<std::string> to = {"bob@a.example", "carol@a.example", "dave@a.example"};
    const std::string longPath(150, 'p');
    auto twoPaths = [longPath] { g.answers = {{kModel, longPath}, {kModel, longPath}}; };
    EXPECT_GE(everyFailure(twoPaths, [&] { ctx_->CreateTarnix(1, "in", "out", to, 3, "al", "m", "i"); }), 3);
    EXPECT_GE(everyFailure(twoPaths, [&] { ctx_->CreateTarnix(2, "in", "out", to, 3, "", 1, "s", "", ""); }), 3);
    auto longReport = [longPath] {
        gTarnix.report = "1:" + std::string(200, 's') + ":a.example";
        g.answers = {{kModel, longPath}, {kModel, longPath}};
    };
    EXPECT_GE(everyFailure(longReport, [&] { ctx_->ReadTarnix(1, "in", "out", "bob", 0, "m", "i"); }), 6);
    EXPECT_GE(everyFailure(longReport, [&] { ctx_->ReadTarnix(1, "in", "out", "bob", 0, 1, "s", "", ""); }), 6);
    auto elevenNames = [] {
        gTarnix.names = std::vector<std::string>(11, std::string(40, 'n'));
        g.answers = {{kModel}, {kModel}};
    };
    EXPECT_GE(everyFailure(elevenNames, [&] { ctx_->GetTarnixAccessList(2, "f.tnx"); }), 21);
}

// A failed constructor's text is copied into the exception: should that
// copy fail, the context the Lumo API kept is destroyed all the same.
TEST_F(QxAllocFailure, FailedConstructorStillDestroysTheContext) {
    {
        FakeScope scripting;
        g.createStatus = 597;
        g.details = "C API error stack from QxCreateLibCtx\n" + std::string(300, 's');
    }
    for (long n = 1; n < 50; ++n) {
        const int before = g.destroyedContexts;
        const long live = gLive.load();
        int outcome = 0;
        tCount = 0;
        tFailAt = n;
        try {
            QX::LibraryContext c(0u, 0u, "p", "", "", "");
        } catch (const std::bad_alloc &) {
            outcome = 1;
        } catch (const QX::Exception &e) {
            outcome = e.GetStatus() == 597 ? 2 : 3;
        }
        tFailAt = 0;
        EXPECT_EQ(g.destroyedContexts, before + 1) << n;
        EXPECT_EQ(gLive.load(), live) << n;
        ASSERT_NE(outcome, 3);
        if (outcome == 2)
            break;
    }
}

TEST_F(QxAllocFailure, DataCopiesAndGrowth) {
    std::vector<unsigned char> bytes(64, 1);
    everyFailure([] {}, [&] {
        QX::Data borrowed(bytes.data(), 64, false);
        QX::Data copy(borrowed);  // a private copy
        QX::Data grown(copy);
        grown.SetLength(128);
        QX::Data fresh(bytes.data(), 64, true);
        fresh.Set(fresh.GetData() + 1, 10, true);
    });
    // A failed growth leaves the buffer as it was.
    QX::Data d(bytes.data(), 64, true);
    tCount = 0;
    tFailAt = 1;
    EXPECT_THROW(d.SetLength(100), std::bad_alloc);
    tFailAt = 0;
    EXPECT_EQ(d.GetLength(), 64u);
    EXPECT_EQ(d.GetData()[63], 1);
}

} // namespace
} // namespace qx_alloc_failure_test

