// Tests of the OpenSSL binding: one process-wide reference count with an
// owner context that the binding keeps alive, ZkOpenSSLInit and
// ZkDoNotInitOpenSSL, the run-time version check, the allocator callbacks
// over the owner's memory table, and many threads in several contexts taking
// and giving back references at once.
//
// The binding is process-wide: every test starts and ends with nothing bound
// (the fixture checks), and the one state the binding never leaves by itself
// (after ZkDoNotInitOpenSSL) is undone with the test-only reset.
#include <gtest/gtest.h>

#include <openssl/crypto.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "qbr-core/crypto/object/libctx.h"
#include "qbr-core/crypto/object/object.h"
#include "qbr-core/providers/opensslthread/openssl_binding.h"
#include "quiblumo/quiblumo.h"
#include "support/counting_memory.h"
#include "support/test_context.h"

namespace openssl_binding_test { // file-local names, distinct in a unity build
namespace {

using qbr::OpenSSLBindingState;
using qbr::OpenSSLBindingView;
using qbr::test::countingMemory;
using qbr::test::countingMemoryImpl;
using qbr::test::TestContext;

constexpr std::size_t kFirstTooLarge = std::size_t{UINT32_MAX} + 1;

// ---------------------------------------------------------------------------
// Objects that hold a reference on the binding for their life, as every
// object using OpenSSL does.

struct BindingUser {
    CorxObjectHeader header;
};
static_assert(qbr::hasObjectLayout<BindingUser>());

int destroyUser(ZkObject **object) { return CorxDestroyObject(object); }

int createPlain(ZkLibCtx *ctx, ZkObject **object) {
    return CorxCreateObject(ctx, object, sizeof(BindingUser), qbr::kindWord(qbr::ObjectKind::Template), destroyUser);
}

// An object of ctx holding a binding reference; on failure nothing is left.
int createUser(ZkLibCtx *ctx, ZkObject **object) {
    if (int status = createPlain(ctx, object); status != 0)
        return status;
    int status = CorxLoadSpecial(*object, CorxSpecialOpenSSLSetup, CorxSpecialOpenSSLCleanup, nullptr);
    if (status != 0)
        ZkReleaseObjectReference(object);
    return status;
}

// The token a user object holds, NULL when it holds none.
void *tokenOf(ZkObject *object) {
    const CorxSpecialNode *node = qbr::header(object)->specials;
    return node != nullptr ? node->data : nullptr;
}

// ---------------------------------------------------------------------------
// Memory and thread tables with faults to expose.

// A table over the counting one whose Malloc fills every new block with a
// pattern, so that a missing zero fill shows.
void *(*g_countingMalloc)(ZkU32, ZkMemoryCtx *, ZkU32, const char *, ZkU32);

void *poisonMalloc(ZkU32 size, ZkMemoryCtx *table, ZkU32 flags, const char *function, ZkU32 line) {
    void *block = g_countingMalloc(size, table, flags, function, line);
    if (block != nullptr)
        std::memset(block, 0xA5, size);
    return block;
}

int poisonMemoryImpl(void *unused, ZkMemoryImplRequest *request, void *unused2) {
    int status = countingMemoryImpl(unused, request, unused2);
    if (status != 0 || request->out == nullptr)
        return status;
    g_countingMalloc = request->out->Malloc;
    request->out->Malloc = poisonMalloc;
    return 0;
}

// A thread table whose toolkit lock can be made unavailable.
std::atomic<bool> g_toolkitLockFails{false};
int (*g_realGetToolkitLock)(ZkThreadCtx *, ZkLock **);

int failingGetToolkitLock(ZkThreadCtx *table, ZkLock **lock) {
    if (g_toolkitLockFails)
        return ZK_ERROR_TOOLKIT_LOCK;
    return g_realGetToolkitLock(table, lock);
}

int lockFailingThreads(void *unused, ZkThreadImplRequest *request, void *unused2) {
    int status = ZkThreadImplPThread(unused, request, unused2);
    if (status != 0 || request->out == nullptr)
        return status;
    g_realGetToolkitLock = request->out->GetToolkitLock;
    request->out->GetToolkitLock = failingGetToolkitLock;
    return 0;
}

// The injected run-time OpenSSL version.
std::atomic<unsigned long> g_fakeVersion{0};
unsigned long fakeVersion() { return g_fakeVersion; }

// ---------------------------------------------------------------------------

class BindingTest : public ::testing::Test {
protected:
    void SetUp() override {
        qbr::setOpenSSLVersionSource(nullptr);
        countingMemory().reset();
        expectIdle("at the start");
    }

    void TearDown() override {
        qbr::setOpenSSLVersionSource(nullptr);
        g_toolkitLockFails = false;
        expectIdle("at the end");
        ASSERT_EQ(qbr::resetOpenSSLBindingForTest(probe_.ctx()), 0);
    }

    // The binding as seen under the toolkit lock (through a context that
    // never takes a reference).
    OpenSSLBindingView view() const {
        OpenSSLBindingView seen{};
        EXPECT_EQ(qbr::viewOpenSSLBinding(probe_.ctx(), &seen), 0);
        return seen;
    }

    void expectIdle(const char *when) const {
        OpenSSLBindingView seen = view();
        EXPECT_EQ(seen.count, 0u) << when;
        EXPECT_EQ(seen.owner, nullptr) << when;
        EXPECT_EQ(seen.state, OpenSSLBindingState::NotSetUp) << when;
        EXPECT_FALSE(seen.initFlag) << when;
    }

    void expectBound(std::uint32_t count, ZkLibCtx *owner) const {
        OpenSSLBindingView seen = view();
        EXPECT_EQ(seen.count, count);
        EXPECT_EQ(seen.owner, owner);
        EXPECT_EQ(seen.state, OpenSSLBindingState::ByToolkit);
    }

    TestContext probe_{false};
};

// The innermost recorded entry's function.
std::string innermostFunction(const TestContext &context) {
    ZkErrorStack *record = context.lastError();
    if (record == nullptr || record->entryCount == 0 || record->entries[0].functionName == nullptr)
        return "";
    return record->entries[0].functionName;
}

// ---------------------------------------------------------------------------

TEST_F(BindingTest, TheRealOpenSSLIsAccepted) {
    // The build links against 3.x; the default version source must accept it.
    ASSERT_GE(OpenSSL_version_num(), qbr::kOpenSSLFirstAccepted);
    TestContext context;
    void *token = nullptr;
    ASSERT_EQ(CorxAcquireOpenSSLReference(context.ctx(), &token, nullptr), 0);
    EXPECT_NE(token, nullptr);
    expectBound(1, context.ctx());
    EXPECT_EQ(CorxReleaseOpenSSLReference(context.ctx(), token, nullptr), 0);
}

TEST_F(BindingTest, TwoContextsShareOneBinding) {
    TestContext first, second;
    ZkObject *a = nullptr, *b = nullptr, *a2 = nullptr;

    ASSERT_EQ(createUser(first.ctx(), &a), 0);
    expectBound(1, first.ctx());
    ASSERT_EQ(createUser(second.ctx(), &b), 0);
    expectBound(2, first.ctx()); // the first to take a reference stays the owner
    ASSERT_EQ(createUser(first.ctx(), &a2), 0);
    expectBound(3, first.ctx());

    // One token value for every reference.
    EXPECT_NE(tokenOf(a), nullptr);
    EXPECT_EQ(tokenOf(a), tokenOf(b));
    EXPECT_EQ(tokenOf(a), tokenOf(a2));

    ASSERT_EQ(ZkReleaseObjectReference(&a), 0);
    expectBound(2, first.ctx());
    ASSERT_EQ(ZkReleaseObjectReference(&b), 0);
    expectBound(1, first.ctx());
    ASSERT_EQ(ZkReleaseObjectReference(&a2), 0);
    expectIdle("after the last release");

    // With nothing bound, the next reference makes its own context the owner.
    ASSERT_EQ(createUser(second.ctx(), &b), 0);
    expectBound(1, second.ctx());
    ASSERT_EQ(ZkReleaseObjectReference(&b), 0);
}

// The owner context and a second one each hold a reference; the two are
// released in either order, with the owner's context destroyed by its
// application early (while the references are out) or late.  Whatever the
// order, the owner's memory table stays until both references are gone and
// every block of it is freed in the end: no reference on the owner is lost
// and none is dropped twice.
struct ReleaseOrder {
    const char *name;
    bool ownerReleasesLast;
    bool ownerContextDestroyedEarly;
};

void PrintTo(const ReleaseOrder &order, std::ostream *os) { *os << order.name; }

class LastReleaseTest : public BindingTest, public ::testing::WithParamInterface<ReleaseOrder> {};

TEST_P(LastReleaseTest, OwnerIsReleasedExactlyOnce) {
    const ReleaseOrder order = GetParam();
    ZkLibCtx *owner = nullptr;
    ASSERT_EQ(ZkCreateLibCtx(countingMemoryImpl, nullptr, ZkThreadImplPThread, nullptr, &owner), 0);
    TestContext other;
    ZkLibCtx *const ownerAddress = owner;

    ZkObject *ownerUser = nullptr, *otherUser = nullptr;
    ASSERT_EQ(createUser(owner, &ownerUser), 0);
    ASSERT_EQ(createUser(other.ctx(), &otherUser), 0);
    expectBound(2, ownerAddress);

    if (order.ownerContextDestroyedEarly) {
        ASSERT_EQ(ZkDestroyLibCtx(&owner), 0);
    }
    EXPECT_EQ(countingMemory().tablesLive, 1);

    ZkObject *firstOut = order.ownerReleasesLast ? otherUser : ownerUser;
    ZkObject *lastOut = order.ownerReleasesLast ? ownerUser : otherUser;
    ASSERT_EQ(ZkReleaseObjectReference(&firstOut), 0);
    expectBound(1, ownerAddress);
    // The owner is still whole, whoever holds the remaining reference.
    EXPECT_EQ(countingMemory().tablesLive, 1);
    EXPECT_GT(countingMemory().live, 0);

    ASSERT_EQ(ZkReleaseObjectReference(&lastOut), 0);
    expectIdle("after the last release");
    if (!order.ownerContextDestroyedEarly) {
        EXPECT_EQ(countingMemory().tablesLive, 1);
        ASSERT_EQ(ZkDestroyLibCtx(&owner), 0);
    }
    EXPECT_EQ(countingMemory().tablesLive, 0);
    EXPECT_EQ(countingMemory().live, 0);
}

const ReleaseOrder kReleaseOrders[] = {
    {"OwnerLast", true, false},
    {"OtherLast", false, false},
    {"OwnerLastAfterItsContextWasDestroyed", true, true},
    {"OtherLastAfterOwnerContextWasDestroyed", false, true},
};

INSTANTIATE_TEST_SUITE_P(Orders, LastReleaseTest, ::testing::ValuesIn(kReleaseOrders),
                         [](const ::testing::TestParamInfo<ReleaseOrder> &info) { return info.param.name; });

TEST_F(BindingTest, DestroyedOwnerLivesOnAndServesAllocations) {
    ZkLibCtx *owner = nullptr;
    ASSERT_EQ(ZkCreateLibCtx(countingMemoryImpl, nullptr, ZkThreadImplPThread, nullptr, &owner), 0);
    ZkMemoryCtx *ownerMemory = owner->memory;
    TestContext other;
    ZkObject *ownerUser = nullptr, *otherUser = nullptr;
    ASSERT_EQ(createUser(owner, &ownerUser), 0);
    ASSERT_EQ(createUser(other.ctx(), &otherUser), 0);

    ZkLibCtx *const ownerAddress = owner;
    ASSERT_EQ(ZkReleaseObjectReference(&ownerUser), 0);
    ASSERT_EQ(ZkDestroyLibCtx(&owner), 0);
    // Only the other context's reference keeps the owner now.
    expectBound(1, ownerAddress);
    const long liveBefore = countingMemory().live;
    EXPECT_EQ(countingMemory().tablesLive, 1);
    EXPECT_GT(liveBefore, 0);

    // The allocator callbacks still draw on the owner's table.
    void *block = CorxAltMalloc(100);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(countingMemory().live, liveBefore + 1);
    ZkU32 size = 0, flags = 0;
    ownerMemory->GetBufferInfo(block, &size, &flags);
    EXPECT_GE(size, 100u);
    EXPECT_NE(flags & ZK_MEM_FLAG_OWNED_COPY, 0u);
    CorxAltFree(block);
    EXPECT_EQ(countingMemory().live, liveBefore);

    ASSERT_EQ(ZkReleaseObjectReference(&otherUser), 0);
    EXPECT_EQ(countingMemory().tablesLive, 0);
    EXPECT_EQ(countingMemory().live, 0);
}

// ---------------------------------------------------------------------------

struct VersionCase {
    unsigned long version;
    int expected;
};

TEST_F(BindingTest, RunTimeVersionMustBeOf3xSeries) {
    const VersionCase cases[] = {
        {0x1000108Ful, ZK_ERROR_OPENSSL_VERSION_MISMATCH}, // 1.0.1h
        {0x101010BFul, ZK_ERROR_OPENSSL_VERSION_MISMATCH}, // 1.1.1k
        {0x2FFFFFFFul, ZK_ERROR_OPENSSL_VERSION_MISMATCH},
        {0x30000000ul, 0},
        {0x30000130ul, 0},
        {0x30500010ul, 0},
        {0x3FFFFFFFul, 0},
        {0x40000000ul, ZK_ERROR_OPENSSL_VERSION_MISMATCH},
        {0ul, ZK_ERROR_OPENSSL_VERSION_MISMATCH},
    };
    TestContext context;
    qbr::setOpenSSLVersionSource(fakeVersion);
    for (const VersionCase &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << "version 0x" << c.version);
        g_fakeVersion = c.version;
        void *token = &g_fakeVersion; // must be cleared on failure
        ASSERT_EQ(CorxAcquireOpenSSLReference(context.ctx(), &token, nullptr), c.expected);
        if (c.expected != 0) {
            EXPECT_EQ(token, nullptr);
            expectIdle("after a refused version");
            EXPECT_EQ(context.lastStatuses(), std::vector<ZkU32>{ZK_ERROR_OPENSSL_VERSION_MISMATCH});
            EXPECT_EQ(innermostFunction(context), "CorxAcquireOpenSSLReference");
        } else {
            expectBound(1, context.ctx());
            EXPECT_EQ(CorxReleaseOpenSSLReference(context.ctx(), token, nullptr), 0);
        }
    }
}

TEST_F(BindingTest, VersionMismatchThroughAnObjectLeavesNothingBound) {
    TestContext context;
    qbr::setOpenSSLVersionSource(fakeVersion);
    g_fakeVersion = 0x1000108Ful;

    ZkObject *user = nullptr;
    EXPECT_EQ(createUser(context.ctx(), &user), ZK_ERROR_OPENSSL_VERSION_MISMATCH);
    EXPECT_EQ(user, nullptr);
    expectIdle("after the refused set-up");
    // Recorded where it arose, then by the set-up and by CorxLoadSpecial.
    EXPECT_EQ(context.lastStatuses(),
              (std::vector<ZkU32>{ZK_ERROR_OPENSSL_VERSION_MISMATCH, ZK_ERROR_OPENSSL_VERSION_MISMATCH,
                                  ZK_ERROR_OPENSSL_VERSION_MISMATCH}));

    // The real version binds as usual afterwards.
    qbr::setOpenSSLVersionSource(nullptr);
    ASSERT_EQ(createUser(context.ctx(), &user), 0);
    expectBound(1, context.ctx());
    ASSERT_EQ(ZkReleaseObjectReference(&user), 0);
}

TEST_F(BindingTest, VersionIsCheckedOnlyByTheFirstReference) {
    TestContext first, second;
    void *held = nullptr, *more = nullptr;
    ASSERT_EQ(CorxAcquireOpenSSLReference(first.ctx(), &held, nullptr), 0);
    qbr::setOpenSSLVersionSource(fakeVersion);
    g_fakeVersion = 0x1000108Ful;
    EXPECT_EQ(CorxAcquireOpenSSLReference(second.ctx(), &more, nullptr), 0);
    expectBound(2, first.ctx());
    EXPECT_EQ(CorxReleaseOpenSSLReference(second.ctx(), more, nullptr), 0);
    EXPECT_EQ(CorxReleaseOpenSSLReference(first.ctx(), held, nullptr), 0);
}

// ---------------------------------------------------------------------------

TEST_F(BindingTest, ReleaseRefusesForeignAndSurplusTokens) {
    TestContext context;
    int foreign = 0;
    EXPECT_EQ(CorxReleaseOpenSSLReference(context.ctx(), &foreign, nullptr), ZK_ERROR_INVALID_INPUT);
    EXPECT_EQ(context.lastStatuses(), std::vector<ZkU32>{ZK_ERROR_INVALID_INPUT});
    EXPECT_EQ(CorxReleaseOpenSSLReference(context.ctx(), nullptr, nullptr), 0);

    void *token = nullptr;
    ASSERT_EQ(CorxAcquireOpenSSLReference(context.ctx(), &token, nullptr), 0);
    EXPECT_EQ(CorxReleaseOpenSSLReference(context.ctx(), &foreign, nullptr), ZK_ERROR_INVALID_INPUT);
    expectBound(1, context.ctx());
    ASSERT_EQ(CorxReleaseOpenSSLReference(context.ctx(), token, nullptr), 0);
    // The same token once more: there is nothing left to give back.
    EXPECT_EQ(CorxReleaseOpenSSLReference(context.ctx(), token, nullptr), ZK_ERROR_INVALID_INPUT);
    expectIdle("after a surplus release");

    // The clean-up records a refused token and keeps it in its record.
    CorxSpecialNode node{nullptr, &foreign, nullptr};
    CorxSpecialOpenSSLCleanup(context.ctx(), &node);
    EXPECT_EQ(node.data, &foreign);
    EXPECT_EQ(context.lastStatuses(), (std::vector<ZkU32>{ZK_ERROR_INVALID_INPUT, ZK_ERROR_INVALID_INPUT}));
}

TEST_F(BindingTest, ArgumentsAreChecked) {
    TestContext context;
    ZkObject *notContext = nullptr;
    ASSERT_EQ(createPlain(context.ctx(), &notContext), 0);
    ZkLock *held = nullptr;
    void *token = nullptr;

    EXPECT_EQ(CorxAcquireOpenSSLReference(context.ctx(), nullptr, nullptr), ZK_ERROR_NULL_ARG);
    EXPECT_EQ(context.lastStatuses(), std::vector<ZkU32>{ZK_ERROR_NULL_ARG});

    struct Case {
        ZkLibCtx *ctx;
        bool passLock;
        int expected;
    };
    auto *fake = static_cast<ZkLibCtx *>(notContext);
    const Case cases[] = {
        {nullptr, false, ZK_ERROR_NULL_ARG},
        {nullptr, true, ZK_ERROR_NULL_ARG},
        {fake, false, ZK_ERROR_INVALID_LIB_CTX},
        {fake, true, ZK_ERROR_INVALID_LIB_CTX},
    };
    // A real token to hand to the releases, which must not give it back.
    void *real = nullptr;
    ASSERT_EQ(CorxAcquireOpenSSLReference(context.ctx(), &real, nullptr), 0);
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "ctx " << c.ctx << " lock " << c.passLock);
        ASSERT_EQ(CorxLockToolkit(context.ctx(), &held), 0);
        ZkLock *lock = c.passLock ? held : nullptr;
        token = &token;
        EXPECT_EQ(CorxAcquireOpenSSLReference(c.ctx, &token, lock), c.expected);
        EXPECT_EQ(token, nullptr);
        EXPECT_EQ(CorxReleaseOpenSSLReference(c.ctx, real, lock), c.expected);
        CorxUnlockToolkit(context.ctx(), &held);
        expectBound(1, context.ctx());
    }
    // With the lock handle passed, the call does not take the lock again.
    ASSERT_EQ(CorxLockToolkit(context.ctx(), &held), 0);
    ASSERT_EQ(CorxAcquireOpenSSLReference(context.ctx(), &token, held), 0);
    ASSERT_EQ(CorxReleaseOpenSSLReference(context.ctx(), token, held), 0);
    CorxUnlockToolkit(context.ctx(), &held);
    ASSERT_EQ(CorxReleaseOpenSSLReference(context.ctx(), real, nullptr), 0);

    CorxSpecialNode node{};
    EXPECT_EQ(CorxSpecialOpenSSLSetup(nullptr, &node, nullptr), ZK_ERROR_NULL_ARG);
    EXPECT_EQ(CorxSpecialOpenSSLSetup(context.ctx(), nullptr, nullptr), ZK_ERROR_NULL_ARG);
    EXPECT_EQ(CorxSpecialOpenSSLSetup(fake, &node, nullptr), ZK_ERROR_INVALID_LIB_CTX);
    EXPECT_EQ(ZkOpenSSLInit(nullptr), ZK_ERROR_NULL_ARG);
    EXPECT_EQ(ZkOpenSSLInit(fake), ZK_ERROR_INVALID_LIB_CTX);
    EXPECT_EQ(ZkDoNotInitOpenSSL(nullptr), ZK_ERROR_NULL_ARG);
    EXPECT_EQ(ZkDoNotInitOpenSSL(fake), ZK_ERROR_INVALID_LIB_CTX);
    expectIdle("after refused calls");
    ZkReleaseObjectReference(&notContext);
}

TEST_F(BindingTest, ToolkitLockFailureIsReturnedAndChangesNothing) {
    ZkLibCtx *ctx = nullptr;
    ASSERT_EQ(ZkCreateLibCtx(ZkMemoryImplDefault, nullptr, lockFailingThreads, nullptr, &ctx), 0);
    ZkObject *user = nullptr;
    g_toolkitLockFails = true;

    void *token = &token;
    EXPECT_EQ(CorxAcquireOpenSSLReference(ctx, &token, nullptr), ZK_ERROR_TOOLKIT_LOCK);
    EXPECT_EQ(token, nullptr);
    EXPECT_EQ(ZkOpenSSLInit(ctx), ZK_ERROR_TOOLKIT_LOCK);
    EXPECT_EQ(qbr::libCtxFlags(ctx) & ZK_LIBCTX_FLAG_OPENSSL_BOUND, 0u);
    EXPECT_EQ(ZkDoNotInitOpenSSL(ctx), ZK_ERROR_TOOLKIT_LOCK);
    EXPECT_EQ(createUser(ctx, &user), ZK_ERROR_TOOLKIT_LOCK);
    expectIdle("while the lock fails");

    // A reference taken while the lock works cannot be given back while it
    // fails; it stays held until it can.
    g_toolkitLockFails = false;
    ASSERT_EQ(CorxAcquireOpenSSLReference(ctx, &token, nullptr), 0);
    g_toolkitLockFails = true;
    EXPECT_EQ(CorxReleaseOpenSSLReference(ctx, token, nullptr), ZK_ERROR_TOOLKIT_LOCK);
    g_toolkitLockFails = false;
    expectBound(1, ctx);
    EXPECT_EQ(CorxReleaseOpenSSLReference(ctx, token, nullptr), 0);
    ASSERT_EQ(ZkDestroyLibCtx(&ctx), 0);
}

// ---------------------------------------------------------------------------

TEST_F(BindingTest, DoNotInitAnswers698AndChangesStateOnlyBeforeSetUp) {
    TestContext context;

    // After the toolkit set OpenSSL up: 698, state unchanged.
    void *token = nullptr;
    ASSERT_EQ(CorxAcquireOpenSSLReference(context.ctx(), &token, nullptr), 0);
    EXPECT_EQ(ZkDoNotInitOpenSSL(context.ctx()), ZK_ERROR_OPENSSL_ALREADY_INITIALIZED);
    EXPECT_EQ(context.lastStatuses(), std::vector<ZkU32>{ZK_ERROR_OPENSSL_ALREADY_INITIALIZED});
    expectBound(1, context.ctx());
    ASSERT_EQ(CorxReleaseOpenSSLReference(context.ctx(), token, nullptr), 0);
    expectIdle("after the toolkit's release");

    // Before: 698, and from now on the application owns the set-up.
    EXPECT_EQ(ZkDoNotInitOpenSSL(context.ctx()), ZK_ERROR_OPENSSL_ALREADY_INITIALIZED);
    EXPECT_EQ(view().state, OpenSSLBindingState::ByApplication);

    token = &token;
    EXPECT_EQ(CorxAcquireOpenSSLReference(context.ctx(), &token, nullptr), 0);
    EXPECT_EQ(token, nullptr);
    EXPECT_EQ(view().count, 0u);
    EXPECT_EQ(view().owner, nullptr);
    EXPECT_EQ(CorxReleaseOpenSSLReference(context.ctx(), token, nullptr), 0);

    ZkObject *user = nullptr;
    ASSERT_EQ(createUser(context.ctx(), &user), 0);
    EXPECT_EQ(tokenOf(user), nullptr);
    EXPECT_EQ(view().count, 0u);
    EXPECT_EQ(CorxAltMalloc(16), nullptr); // no owner's table to serve it
    ASSERT_EQ(ZkReleaseObjectReference(&user), 0);

    EXPECT_EQ(ZkDoNotInitOpenSSL(context.ctx()), ZK_ERROR_OPENSSL_ALREADY_INITIALIZED);
    EXPECT_EQ(view().state, OpenSSLBindingState::ByApplication);

    // The binding never leaves this state by itself; only the test hook does,
    // and not while a reference is held.
    ASSERT_EQ(qbr::resetOpenSSLBindingForTest(context.ctx()), 0);
    ASSERT_EQ(CorxAcquireOpenSSLReference(context.ctx(), &token, nullptr), 0);
    EXPECT_EQ(qbr::resetOpenSSLBindingForTest(context.ctx()), ZK_ERROR_INVALID_INPUT);
    ASSERT_EQ(CorxReleaseOpenSSLReference(context.ctx(), token, nullptr), 0);
}

TEST_F(BindingTest, OpenSSLInitTwiceTakesOneReference) {
    ZkLibCtx *ctx = nullptr;
    ASSERT_EQ(ZkCreateLibCtx(countingMemoryImpl, nullptr, ZkThreadImplPThread, nullptr, &ctx), 0);

    ASSERT_EQ(ZkOpenSSLInit(ctx), 0);
    EXPECT_NE(qbr::libCtxFlags(ctx) & ZK_LIBCTX_FLAG_OPENSSL_BOUND, 0u);
    expectBound(1, ctx);
    EXPECT_TRUE(view().initFlag);
    ASSERT_EQ(ZkOpenSSLInit(ctx), 0);
    expectBound(1, ctx);

    // Objects of this context take no reference of their own.
    ZkObject *user = nullptr;
    ASSERT_EQ(createUser(ctx, &user), 0);
    EXPECT_EQ(qbr::header(user)->specials, nullptr);
    expectBound(1, ctx);
    CorxSpecialNode node{};
    EXPECT_EQ(CorxSpecialOpenSSLSetup(ctx, &node, nullptr), ZK_ERROR_SPECIAL_SETUP_NOT_NEEDED);
    EXPECT_EQ(node.data, nullptr);

    // Objects of another context still do.
    TestContext other;
    ZkObject *otherUser = nullptr;
    ASSERT_EQ(createUser(other.ctx(), &otherUser), 0);
    expectBound(2, ctx);
    ASSERT_EQ(ZkReleaseObjectReference(&otherUser), 0);

    ASSERT_EQ(ZkReleaseObjectReference(&user), 0);
    expectBound(1, ctx);
    // The reference goes with the context's teardown, and the init flag with it.
    ASSERT_EQ(ZkDestroyLibCtx(&ctx), 0);
    expectIdle("after the context's teardown");
    EXPECT_EQ(countingMemory().tablesLive, 0);
    EXPECT_EQ(countingMemory().live, 0);
}

TEST_F(BindingTest, OpenSSLInitOfANonOwnerReleasesTheOwnerAtItsTeardown) {
    ZkLibCtx *owner = nullptr;
    ASSERT_EQ(ZkCreateLibCtx(countingMemoryImpl, nullptr, ZkThreadImplPThread, nullptr, &owner), 0);
    ZkLibCtx *other = nullptr;
    ASSERT_EQ(ZkCreateLibCtx(ZkMemoryImplDefault, nullptr, ZkThreadImplPThread, nullptr, &other), 0);
    ZkLibCtx *const ownerAddress = owner;

    ZkObject *ownerUser = nullptr;
    ASSERT_EQ(createUser(owner, &ownerUser), 0);
    ASSERT_EQ(ZkOpenSSLInit(other), 0);
    expectBound(2, ownerAddress);
    ASSERT_EQ(ZkReleaseObjectReference(&ownerUser), 0);
    ASSERT_EQ(ZkDestroyLibCtx(&owner), 0);
    EXPECT_EQ(countingMemory().tablesLive, 1); // kept by the other context's reference

    // The other context's teardown gives back the last reference, which
    // tears the owner down from inside that teardown.
    ASSERT_EQ(ZkDestroyLibCtx(&other), 0);
    expectIdle("after both teardowns");
    EXPECT_EQ(countingMemory().tablesLive, 0);
    EXPECT_EQ(countingMemory().live, 0);
}

// The owner holds the ZkOpenSSLInit reference and its last reference goes:
// its count is 0, and its teardown waits for the toolkit lock (held here) to
// give the binding reference back.  A newcomer that passed the lock handle
// cannot wait and is refused with nothing changed; one that takes the lock
// itself waits for the teardown and becomes the next owner, whichever of the
// two gets the lock first.
TEST_F(BindingTest, NewcomerWaitsForADyingOwner) {
    ZkLibCtx *owner = nullptr;
    ASSERT_EQ(ZkCreateLibCtx(countingMemoryImpl, nullptr, ZkThreadImplPThread, nullptr, &owner), 0);
    ZkLibCtx *const ownerAddress = owner;
    TestContext newcomer;
    ASSERT_EQ(ZkOpenSSLInit(owner), 0);
    expectBound(1, ownerAddress);

    ZkLock *lock = nullptr;
    ASSERT_EQ(CorxLockToolkit(newcomer.ctx(), &lock), 0);
    std::thread dropper([&owner] { ZkDestroyLibCtx(&owner); });
    // Its memory stays until its teardown has had the lock.
    while (__atomic_load_n(&ownerAddress->header.refCount, __ATOMIC_ACQUIRE) != 0)
        std::this_thread::yield();

    void *token = &token;
    EXPECT_EQ(CorxAcquireOpenSSLReference(newcomer.ctx(), &token, lock), ZK_ERROR_ACQUIRE_REFERENCE);
    EXPECT_EQ(token, nullptr);
    expectBound(1, ownerAddress);

    std::atomic<int> status{-1};
    std::thread waiter([&] { status = CorxAcquireOpenSSLReference(newcomer.ctx(), &token, nullptr); });
    CorxUnlockToolkit(newcomer.ctx(), &lock);
    dropper.join();
    waiter.join();

    EXPECT_EQ(status, 0);
    expectBound(1, newcomer.ctx());
    EXPECT_EQ(countingMemory().tablesLive, 0);
    EXPECT_EQ(countingMemory().live, 0);
    EXPECT_EQ(CorxReleaseOpenSSLReference(newcomer.ctx(), token, nullptr), 0);
}

TEST_F(BindingTest, OpenSSLInitFailureLeavesTheContextUnbound) {
    TestContext context;
    qbr::setOpenSSLVersionSource(fakeVersion);
    g_fakeVersion = 0x1000108Ful;
    EXPECT_EQ(ZkOpenSSLInit(context.ctx()), ZK_ERROR_OPENSSL_VERSION_MISMATCH);
    EXPECT_EQ(qbr::libCtxFlags(context.ctx()) & ZK_LIBCTX_FLAG_OPENSSL_BOUND, 0u);
    EXPECT_EQ(qbr::header(context.ctx())->specials, nullptr);
    expectIdle("after the failed ZkOpenSSLInit");
    const std::vector<ZkU32> statuses = context.lastStatuses();
    ASSERT_FALSE(statuses.empty());
    EXPECT_EQ(statuses.back(), static_cast<ZkU32>(ZK_ERROR_OPENSSL_VERSION_MISMATCH));
    EXPECT_EQ(statuses.size(), 4u); // acquire, set-up, CorxLoadSpecial, ZkOpenSSLInit

    qbr::setOpenSSLVersionSource(nullptr);
    ASSERT_EQ(ZkOpenSSLInit(context.ctx()), 0);
    expectBound(1, context.ctx());
    // TestContext's teardown gives the reference back; TearDown checks.
}

// ---------------------------------------------------------------------------

TEST_F(BindingTest, AllocatorsServeTheOwnersTableOnlyWhileBound) {
    EXPECT_EQ(CorxAltMalloc(8), nullptr);
    EXPECT_EQ(CorxAltRealloc(nullptr, 8), nullptr);
    EXPECT_EQ(CorxAltCalloc(2, 8), nullptr);
    EXPECT_EQ(CorxAltStrdup("x"), nullptr);
    CorxAltFree(nullptr);

    ZkLibCtx *ctx = nullptr;
    ASSERT_EQ(ZkCreateLibCtx(poisonMemoryImpl, nullptr, ZkThreadImplPThread, nullptr, &ctx), 0);
    ZkMemoryCtx *memory = ctx->memory;
    const long liveBefore = countingMemory().live;
    void *token = nullptr;
    ASSERT_EQ(CorxAcquireOpenSSLReference(ctx, &token, nullptr), 0);
    const long liveBound = countingMemory().live;
    EXPECT_EQ(liveBound, liveBefore); // binding takes nothing from the table

    auto flagsOf = [memory](void *block) {
        ZkU32 size = 0, flags = 0;
        memory->GetBufferInfo(block, &size, &flags);
        return flags;
    };

    auto *bytes = static_cast<unsigned char *>(CorxAltMalloc(24));
    ASSERT_NE(bytes, nullptr);
    EXPECT_NE(flagsOf(bytes) & ZK_MEM_FLAG_OWNED_COPY, 0u);
    for (int i = 0; i < 24; ++i)
        bytes[i] = static_cast<unsigned char>(i);
    EXPECT_EQ(CorxAltMalloc(kFirstTooLarge), nullptr);
    EXPECT_EQ(CorxAltRealloc(bytes, kFirstTooLarge), nullptr); // the old block stays
    auto *grown = static_cast<unsigned char *>(CorxAltRealloc(bytes, 4096));
    ASSERT_NE(grown, nullptr);
    for (int i = 0; i < 24; ++i)
        ASSERT_EQ(grown[i], i);
    CorxAltFree(grown);

    void *fresh = CorxAltRealloc(nullptr, 10);
    ASSERT_NE(fresh, nullptr);
    EXPECT_NE(flagsOf(fresh) & ZK_MEM_FLAG_OWNED_COPY, 0u);
    CorxAltFree(fresh);

    struct CallocCase {
        std::size_t count;
        std::size_t size;
        bool served;
    };
    const CallocCase callocCases[] = {
        {4, 8, true},
        {1, 1, true},
        {1000, 3, true},
        {0x10000, 0x10000, false},    // exactly 4 GiB
        {SIZE_MAX / 2 + 1, 2, false}, // the product wraps to 0
        {1, kFirstTooLarge, false},
        {kFirstTooLarge, 1, false},
    };
    for (const CallocCase &c : callocCases) {
        SCOPED_TRACE(testing::Message() << c.count << " x " << c.size);
        auto *zeroed = static_cast<unsigned char *>(CorxAltCalloc(c.count, c.size));
        if (!c.served) {
            EXPECT_EQ(zeroed, nullptr);
            continue;
        }
        ASSERT_NE(zeroed, nullptr);
        EXPECT_NE(flagsOf(zeroed) & ZK_MEM_FLAG_OWNED_COPY, 0u);
        for (std::size_t i = 0; i < c.count * c.size; ++i)
            ASSERT_EQ(zeroed[i], 0) << "byte " << i;
        CorxAltFree(zeroed);
    }

    for (const char *text : {"quiblumo", ""}) {
        char *copy = CorxAltStrdup(text);
        ASSERT_NE(copy, nullptr);
        EXPECT_STREQ(copy, text);
        EXPECT_NE(flagsOf(copy) & ZK_MEM_FLAG_OWNED_COPY, 0u);
        CorxAltFree(copy);
    }
    EXPECT_EQ(CorxAltStrdup(nullptr), nullptr);

    // Every block went back to the owner's table.
    EXPECT_EQ(countingMemory().live, liveBound);
    ASSERT_EQ(CorxReleaseOpenSSLReference(ctx, token, nullptr), 0);
    EXPECT_EQ(CorxAltMalloc(8), nullptr);
    ASSERT_EQ(ZkDestroyLibCtx(&ctx), 0);
    EXPECT_EQ(countingMemory().live, 0);
}

// ---------------------------------------------------------------------------

// Many threads over several shared contexts and many short-lived ones: each
// round makes an object in a context of its own and one in a shared context,
// drops its own context at once (the object keeps it; some of these contexts
// also hold the ZkOpenSSLInit reference), allocates through the
// callbacks, and destroys the two objects in alternating order.  Ownership
// moves between contexts whenever the count touches 0, owners are torn down
// by other threads' last releases, and in the end nothing is bound and every
// table is gone.  Run under ThreadSanitizer in CI.
TEST_F(BindingTest, ManyThreadsInSeveralContexts) {
    constexpr int kThreads = 8;
    constexpr int kRounds = 40;
    constexpr int kShared = 4;

    // Every context is made here: the counting table's set-up is not meant
    // to run on several threads at once.
    ZkLibCtx *shared[kShared] = {};
    for (ZkLibCtx *&ctx : shared)
        ASSERT_EQ(ZkCreateLibCtx(countingMemoryImpl, nullptr, ZkThreadImplPThread, nullptr, &ctx), 0);
    std::vector<std::vector<ZkLibCtx *>> own(kThreads, std::vector<ZkLibCtx *>(kRounds, nullptr));
    for (auto &contexts : own)
        for (ZkLibCtx *&ctx : contexts)
            ASSERT_EQ(ZkCreateLibCtx(countingMemoryImpl, nullptr, ZkThreadImplPThread, nullptr, &ctx), 0);

    std::atomic<int> failures{0};
    std::atomic<bool> go{false};
    auto worker = [&](int index) {
        while (!go)
            std::this_thread::yield();
        for (int round = 0; round < kRounds; ++round) {
            ZkLibCtx *mine = own[index][round];
            // Now and then a context also takes the ZkOpenSSLInit reference
            // (while no other context holds it), which its teardown gives back.
            if (round % 5 == 0 && ZkOpenSSLInit(mine) != 0)
                ++failures;
            ZkObject *local = nullptr, *common = nullptr;
            if (createUser(mine, &local) != 0 || createUser(shared[(index + round) % kShared], &common) != 0) {
                ++failures;
                ZkReleaseObjectReference(&local);
                ZkDestroyLibCtx(&mine);
                continue;
            }
            if (ZkDestroyLibCtx(&mine) != 0)
                ++failures;

            // References are held: the callbacks must serve.
            void *block = CorxAltCalloc(8, 8);
            char *copy = CorxAltStrdup("binding");
            if (block == nullptr || copy == nullptr || std::strcmp(copy, "binding") != 0)
                ++failures;
            CorxAltFree(copy);
            CorxAltFree(block);

            ZkObject *firstOut = (index + round) % 2 == 0 ? local : common;
            ZkObject *lastOut = firstOut == local ? common : local;
            if (ZkReleaseObjectReference(&firstOut) != 0 || ZkReleaseObjectReference(&lastOut) != 0)
                ++failures;
        }
    };
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back(worker, i);
    go = true;
    for (std::thread &t : threads)
        t.join();

    EXPECT_EQ(failures, 0);
    expectIdle("after the workers");
    for (ZkLibCtx *&ctx : shared)
        ASSERT_EQ(ZkDestroyLibCtx(&ctx), 0);
    EXPECT_EQ(countingMemory().tablesLive, 0);
    EXPECT_EQ(countingMemory().live, 0);
}

} // namespace
} // namespace openssl_binding_test
