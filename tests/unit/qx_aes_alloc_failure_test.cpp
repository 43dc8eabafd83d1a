// qx_aes_alloc_failure_test.cpp - the AES members of the QX classes with
// each of their allocations failing in turn, against the scripted Lumo
// stand-in (qx_fake_lumo_aes.h).  For every allocation a method makes in
// a run that succeeds (or ends in the exception it promises), failing
// just that allocation makes the method leave with std::bad_alloc; every
// block it had taken is returned; every Lumo AES object the stand-in
// handed out is destroyed; and no block an access method releases on the
// way out still holds the plaintext the Lumo API wrote.
//
// The program's operator new counts the live blocks of the code under
// test and, when armed, fails the n-th of them on the calling thread; the
// stand-in's own blocks are neither counted nor failed.  An executable of
// its own: operator new is replaced for the whole program.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "qx_fake_lumo_aes.h"
#include "quiblumo/qx_aes_class.hpp"
#include "quiblumo/qx_data.hpp"
#include "quiblumo/qx_exception.hpp"
#include "quiblumo/qx_library_context.hpp"

namespace qx_aes_alloc_failure_test {
namespace {

// What the stand-in writes as plaintext: a released block that still
// holds it was not wiped.
constexpr char kMarker[] = "plaintext-marker";
constexpr std::size_t kMarkerLength = sizeof kMarker - 1;

std::atomic<long> gLive{0};             // blocks of the code under test still held
std::atomic<long> gUnwipedPlaintext{0}; // released while watched, marker inside
thread_local long tFailAt = 0;          // 0: never
thread_local long tCount = 0;           // counted allocations of this thread
thread_local bool tWatch = false;       // a method under test is running

// Each block carries a header: whether it is counted, and its size.
constexpr std::size_t kHeader = 16;

void *allocate(std::size_t n) {
    const bool counted = qx_fake::gFakeDepth == 0;
    if (counted && ++tCount == tFailAt)
        throw std::bad_alloc();
    auto *block = static_cast<unsigned char *>(std::malloc(n + kHeader));
    if (block == nullptr)
        throw std::bad_alloc();
    // Zeroed, so that what an earlier block left in this memory is never
    // taken for plaintext released unwiped.
    std::memset(block, 0, n + kHeader);
    block[0] = counted ? 1 : 0;
    std::memcpy(block + 8, &n, sizeof n);
    if (counted)
        ++gLive;
    return block + kHeader;
}

void release(void *p) noexcept {
    if (p == nullptr)
        return;
    unsigned char *block = static_cast<unsigned char *>(p) - kHeader;
    if (block[0] != 0) {
        --gLive;
        std::size_t n = 0;
        std::memcpy(&n, block + 8, sizeof n);
        const unsigned char *bytes = static_cast<unsigned char *>(p);
        if (tWatch && std::search(bytes, bytes + n, kMarker, kMarker + kMarkerLength) != bytes + n)
            ++gUnwipedPlaintext;
    }
    std::free(block);
}

} // namespace
} // namespace qx_aes_alloc_failure_test

void *operator new(std::size_t n) { return qx_aes_alloc_failure_test::allocate(n); }
void *operator new[](std::size_t n) { return qx_aes_alloc_failure_test::allocate(n); }
void operator delete(void *p) noexcept { qx_aes_alloc_failure_test::release(p); }
void operator delete[](void *p) noexcept { qx_aes_alloc_failure_test::release(p); }
void operator delete(void *p, std::size_t) noexcept { qx_aes_alloc_failure_test::release(p); }
void operator delete[](void *p, std::size_t) noexcept { qx_aes_alloc_failure_test::release(p); }

namespace qx_aes_alloc_failure_test {
namespace {

using namespace qx_fake;

QX::Data dataOf(uint32_t n, unsigned char fill = '7') {
    std::vector<unsigned char> bytes(n, fill);
    return QX::Data(bytes.data(), n, true);
}
std::vector<QX::Data> listOf(std::size_t count, uint32_t n) {
    std::vector<QX::Data> out;
    for (std::size_t i = 0; i < count; ++i)
        out.push_back(dataOf(n, static_cast<unsigned char>('a' + i)));
    return out;
}
std::string plaintext(std::size_t n) {
    std::string out;
    while (out.size() < n)
        out += kMarker;
    return out.substr(0, n);
}

// How a run ended.
struct Outcome {
    enum Kind { kReturned, kBadAlloc, kStatus, kOutOfRange, kOther } kind = kOther;
    int status = 0;
    bool operator==(const Outcome &o) const { return kind == o.kind && status == o.status; }
};
std::string describe(const Outcome &o) {
    switch (o.kind) {
    case Outcome::kReturned: return "returned";
    case Outcome::kBadAlloc: return "std::bad_alloc";
    case Outcome::kStatus: return "QX::Exception " + std::to_string(o.status);
    case Outcome::kOutOfRange: return "std::out_of_range";
    default: return "another exception";
    }
}
const Outcome kReturns{Outcome::kReturned, 0};
Outcome throwsStatus(int status) { return {Outcome::kStatus, status}; }
const Outcome kOutOfRange{Outcome::kOutOfRange, 0};

// A method's result kept beyond the watched run (its bytes are the
// caller's then) without a copy.
struct KeptData {
    template <typename F> explicit KeptData(F &&f) : data(f()) {}
    QX::Data data;
};

// Lumo AES objects the stand-in handed out (also with a failure status).
int gHanded = 0;
int countedBuild(QjLibCtx *ctx, const char *identity, const char *method, const char *info, ZkU32 algorithm,
                 const unsigned char *iv, ZkU32 mode, QxAESObject **out) {
    const int status = fakeBuildAES(ctx, identity, method, info, algorithm, iv, mode, out);
    gHanded += *out != nullptr;
    return status;
}
int countedAuthBuild(QjLibCtx *ctx, const char *identity, const QxAuthParams *auth, ZkU32 algorithm,
                     const unsigned char *iv, ZkU32 mode, QxAESObject **out) {
    const int status = fakeAuthBuildAES(ctx, identity, auth, algorithm, iv, mode, out);
    gHanded += *out != nullptr;
    return status;
}

class QxAesAllocFailure : public QxFakeLumoAes {
public:
    void SetUp() override {
        QxFakeLumoAes::SetUp();
        calls_.QxBuildAESObject = countedBuild;
        calls_.qxAuth_BuildAESObject = countedAuthBuild;
        // The script's own blocks, made fresh as the stand-in's (uncounted).
        FakeScope scripting;
        Script fresh;
        std::swap(g, fresh);
        AesScript freshAes;
        std::swap(gAes, freshAes);
    }
    void TearDown() override {
        {
            FakeScope scripting;
            g.answers.clear();
        }
        QxFakeLumoAes::TearDown();
    }

protected:
    // One run of call with its n-th allocation failing (0: none).
    Outcome runOnce(const std::function<void()> &script, const std::function<void()> &call, long failAt,
                    long *allocations) {
        {
            FakeScope scripting;
            script();
            g.calls.clear();
        }
        const int destroyedBefore = g.destroyedObjects;
        const int handedBefore = gHanded;
        const long liveBefore = gLive.load();
        gUnwipedPlaintext = 0;
        Outcome outcome;
        tCount = 0;
        tFailAt = failAt;
        tWatch = true;
        try {
            call();
            outcome.kind = Outcome::kReturned;
        } catch (const std::bad_alloc &) {
            outcome.kind = Outcome::kBadAlloc;
        } catch (const QX::Exception &e) {
            outcome.kind = Outcome::kStatus;
            outcome.status = e.GetStatus();
        } catch (const std::out_of_range &) {
            outcome.kind = Outcome::kOutOfRange;
        } catch (...) {
            outcome.kind = Outcome::kOther;
        }
        tWatch = false;
        tFailAt = 0;
        *allocations = tCount;
        kept_.reset();
        keptList_.reset();
        keptText_.reset();
        {
            FakeScope scripting;
            lumoCalls_ += static_cast<long>(g.calls.size());
            g.answers.clear();
        }
        EXPECT_EQ(gLive.load(), liveBefore) << "blocks left behind, allocation " << failAt << " failing";
        EXPECT_EQ(g.destroyedObjects - destroyedBefore, gHanded - handedBefore)
            << "Lumo AES objects not destroyed, allocation " << failAt << " failing";
        EXPECT_EQ(gUnwipedPlaintext.load(), 0) << "plaintext released unwiped, allocation " << failAt << " failing";
        return outcome;
    }

    // Runs call once whole (it must end as `expected`), then once per
    // allocation that run made, with that allocation failing: each such
    // run must leave with std::bad_alloc.  `script` sets the stand-in's
    // answers before each run.  Returns the allocations of the whole run.
    long everyFailure(const std::function<void()> &script, const std::function<void()> &call,
                      const Outcome &expected = kReturns) {
        long total = 0;
        const Outcome whole = runOnce(script, call, 0, &total);
        EXPECT_TRUE(whole == expected) << "ends as " << describe(whole) << ", not " << describe(expected);
        for (long n = 1; n <= total; ++n) {
            long made = 0;
            const Outcome o = runOnce(script, call, n, &made);
            EXPECT_EQ(o.kind, Outcome::kBadAlloc) << "allocation " << n << " of " << total << " failing: "
                                                  << describe(o);
        }
        return total;
    }

    void keep(const std::function<QX::Data()> &f) { kept_.emplace(f); }
    void keepList(const std::function<std::vector<QX::Data>()> &f) { keptList_.emplace(f()); }
    void keepText(const std::function<std::string()> &f) { keptText_.emplace(f()); }

    const QX::Data kNoVector;
    const QX::Data kVector = dataOf(16, 0x11);
    std::optional<KeptData> kept_;
    std::optional<std::vector<QX::Data>> keptList_;
    std::optional<std::string> keptText_;
    long lumoCalls_ = 0;  // Lumo calls of every run so far
};

// The single-value methods of the context, first buffer fitting and after
// a 22 with its one retry.
TEST_F(QxAesAllocFailure, OneCallWithAndWithoutRetry) {
    for (const QX::Data *iv : {&kNoVector, &kVector}) {
        EXPECT_GE(everyFailure([] { g.answers = {{kModel, std::string(60, 'c')}}; },
                               [&] { keep([&] { return ctx_->AESProtect("id", "m", "i", 1, *iv, dataOf(40)); }); }),
                  2);
        EXPECT_GE(everyFailure([] { g.answers = {{22, "", 300}, {kModel, std::string(300, 'c')}}; },
                               [&] { keep([&] { return ctx_->AESProtect("id", "m", "i", 2, *iv, dataOf(40)); }); }),
                  3);
    }
    EXPECT_GE(everyFailure([] { g.answers = {{kModel, plaintext(40)}}; },
                           [&] { keep([&] { return ctx_->AESAccess("id", "m", "i", 2, dataOf(64)); }); }),
              2);
    EXPECT_GE(everyFailure([] { g.answers = {{22, "", 100}, {kModel, plaintext(100)}}; },
                           [&] { keep([&] { return ctx_->AESAccess("id", "m", "i", 2, dataOf(64)); }); }),
              3);
}

// Lists: count buffers per attempt, the pointer array, the results.
TEST_F(QxAesAllocFailure, ListsWithAndWithoutRetry) {
    const std::vector<QX::Data> plain = listOf(5, 20);
    const std::vector<QX::Data> messages = listOf(5, 48);
    EXPECT_GE(everyFailure([] { g.answers = {{kModel, "m"}}; },
                           [&] { keepList([&] { return ctx_->AESProtectList("id", "m", "i", 2, kVector, plain); }); }),
              10);
    EXPECT_GE(everyFailure([] { g.answers = {{22, "", 60}, {kModel, std::string(50, 'm')}}; },
                           [&] { keepList([&] { return ctx_->AESProtectList("id", "m", "i", 1, kNoVector, plain); }); }),
              15);
    EXPECT_GE(everyFailure([] { g.answers = {{kModel, plaintext(30)}}; },
                           [&] { keepList([&] { return ctx_->AESAccessList("id", "m", "i", 2, messages); }); }),
              10);
    EXPECT_GE(everyFailure([] { g.answers = {{22, "", 70}, {kModel, plaintext(60)}}; },
                           [&] { keepList([&] { return ctx_->AESAccessList("id", "m", "i", 2, messages); }); }),
              15);
}

TEST_F(QxAesAllocFailure, CiphertextIdentity) {
    EXPECT_GE(everyFailure([] { g.answers = {{kModel, std::string(120, 'n')}, {kModel, std::string(120, 'n')}}; },
                           [&] { keepText([&] { return ctx_->AESGetCiphertextIdentity(dataOf(64)); }); }),
              2);
}

// A failing Lumo call: the exception copies the error text; any of those
// allocations failing still leaves with std::bad_alloc and nothing else.
TEST_F(QxAesAllocFailure, FailingCallsThrowTheirStatus) {
    {
        FakeScope scripting;
        g.details = "C API error stack from QxAESAccess\n" + std::string(300, 'd');
    }
    everyFailure([] { g.answers = {{21, "", 0}}; },
                 [&] { keep([&] { return ctx_->AESAccess("id", "m", "i", 2, dataOf(64)); }); }, throwsStatus(21));
    everyFailure([] { g.answers = {{22, "", 90}, {22, "", 95}}; },
                 [&] { keep([&] { return ctx_->AESAccess("id", "m", "i", 2, dataOf(64)); }); }, throwsStatus(22));
    everyFailure([] { g.answers = {{22, "", 30}, {1, "", 30}}; },
                 [&] { keepList([&] { return ctx_->AESAccessList("id", "m", "i", 2, listOf(3, 48)); }); },
                 throwsStatus(1));
    everyFailure([] { g.answers = {{1, "", 0}}; },
                 [&] { keepText([&] { return ctx_->AESGetCiphertextIdentity(dataOf(64)); }); }, throwsStatus(1));
}

// The checks before any call: 18 for a vector of another length and for
// entries of different lengths, std::out_of_range for an empty list.  No
// Lumo call is made, whatever allocation fails.
TEST_F(QxAesAllocFailure, GuardsBeforeAnyCall) {
    const QX::Data shortVector = dataOf(8);
    std::vector<QX::Data> uneven = listOf(3, 20);
    uneven.push_back(dataOf(21));
    const auto noCall = [&] {
        EXPECT_EQ(lumoCalls_, 0) << "a Lumo call despite the check";
        lumoCalls_ = 0;
    };
    everyFailure([] {}, [&] {
        keep([&] { return ctx_->AESProtect("id", "m", "i", 2, shortVector, dataOf(40)); });
    }, throwsStatus(18));
    noCall();
    everyFailure([] {}, [&] {
        keepList([&] { return ctx_->AESProtectList("id", "m", "i", 2, kVector, uneven); });
    }, throwsStatus(18));
    noCall();
    everyFailure([] {}, [&] {
        keepList([&] { return ctx_->AESAccessList("id", "m", "i", 2, std::vector<QX::Data>()); });
    }, kOutOfRange);
    noCall();
    everyFailure([] {}, [&] {
        QX::AES a(*ctx_, "id", "m", "i", 2, shortVector, QX::LibraryContext::MODE_PROTECT);
    }, throwsStatus(18));
    noCall();
}

// The constructors: made and destroyed, or refused with the object the
// Lumo API may still have handed back destroyed, whichever allocation
// fails.
TEST_F(QxAesAllocFailure, ObjectConstructors) {
    everyFailure([] { g.answers = {{0}}; }, [&] {
        QX::AES a(*ctx_, "identity", "SharedSecret", "secret", 1002, QX::Data(), QX::LibraryContext::MODE_PROTECT);
    });
    everyFailure([] { g.answers = {{0}}; }, [&] {
        QX::AES a(*ctx_, "identity", 1, "secret", "user", "password", 1001, QX::LibraryContext::MODE_ACCESS);
    });
    {
        FakeScope scripting;
        g.details = "C API error stack from qxAuth_BuildAESObject\n" + std::string(300, 'd');
    }
    everyFailure([] { g.answers = {{1600, "", 0, 1}}; }, [&] {
        QX::AES a(*ctx_, "identity", "SharedSecret", "secret", 2, kVector, QX::LibraryContext::MODE_PROTECT);
    }, throwsStatus(1600));
    everyFailure([] { g.answers = {{8, "", 0, 0}}; }, [&] {
        QX::AES a(*ctx_, "identity", 1, "secret", "", "", 2, QX::LibraryContext::MODE_PROTECT);
    }, throwsStatus(8));
}

// The object's methods, first buffer fitting and with the retry; a failed
// access.
TEST_F(QxAesAllocFailure, ObjectMethods) {
    QX::AES &object = aes();
    EXPECT_GE(everyFailure([] { g.answers = {{kModel, std::string(100, 'c')}}; },
                           [&] { keep([&] { return object.Protect(dataOf(70)); }); }),
              2);
    EXPECT_GE(everyFailure([] { g.answers = {{22, "", 200}, {kModel, std::string(200, 'c')}}; },
                           [&] { keep([&] { return object.Protect(dataOf(70)); }); }),
              3);
    EXPECT_GE(everyFailure([] { g.answers = {{kModel, plaintext(50)}}; },
                           [&] { keep([&] { return object.Access(dataOf(64)); }); }),
              2);
    EXPECT_GE(everyFailure([] { g.answers = {{22, "", 90}, {kModel, plaintext(90)}}; },
                           [&] { keep([&] { return object.Access(dataOf(64)); }); }),
              3);
    everyFailure([] { g.answers = {{21, "", 0}}; }, [&] { keep([&] { return object.Access(dataOf(64)); }); },
                 throwsStatus(21));
}

} // namespace
} // namespace qx_aes_alloc_failure_test
