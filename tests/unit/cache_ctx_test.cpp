// Tests of the IBE cache and prefix cache contexts: creation and release,
// the basic implementations, and the library-context calls that reach a
// loaded cache.
#include <ostream>
#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "qbr-core/crypto/algorithms/prefix/prefixcache.h"
#include "qbr-core/crypto/object/ibecachectx.h"
#include "qbr-core/crypto/object/libctx.h"
#include "qbr-core/crypto/object/prefixcachectx.h"
#include "quiblumo/quiblumo.h"
#include "support/counting_memory.h"
#include "support/test_context.h"

namespace {

using qbr::test::countingMemory;
using qbr::test::countingMemoryImpl;
using qbr::test::TestContext;

// Reads the count from the common object header, so it serves library contexts and both kinds of
// cache.
ZkU32 refCount(const void *object) { return qbr::header(object)->refCount; }

// ---------------------------------------------------------------------------
// Test implementations: one that installs nothing, one that fails, and one
// whose entry slots record how they were called.

int emptyIBEImpl(ZkIBECacheCtx **, void *, ZkU32) { return 0; }
// Succeeds without filling anything, which creation must accept. The resulting object has no
// operations, and the tests also use it as a bare cache to attach things to by hand.
int emptyPrefixImpl(ZkPrefixCacheCtx **, void *, ZkU32) { return 0; }

int failingIBEImpl(ZkIBECacheCtx **cache, void *info, ZkU32 selector) {
    // Fails after the basic set-up: the creation must undo it.
    if (int status = ZkIBECacheCtxImplBasic(cache, info, selector); status != 0)
        return status;
    // By now the basic set-up has allocated its data and lock, so a creation that forgot to undo
    // them would show in the count of live allocations.
    return ZK_ERROR_INVALID_STATE;
}

// As for the IBE cache, but here the basic set-up has also taken a second reference on the library
// context for its store, and that must be given back too.
int failingPrefixImpl(ZkPrefixCacheCtx **cache, void *info, ZkU32 selector) {
    if (int status = ZkPrefixCacheCtxImplBasic(cache, info, selector); status != 0)
        return status;
    return ZK_ERROR_INVALID_STATE;
}

// One recorded call of a slot. Fields that a slot has no value for keep their defaults.
struct SlotCall {
    std::string slot;
    ZkU32 index = 0;
    ZkU32 size = 0;
    // What it points to depends on the slot: the caller's buffer for get, the element for parse
    // and prefix delete, and the multiple-precision context for set.
    const void *pointer = nullptr;
};
// The slots are plain function pointers, so they record into globals. The fixture clears them
// before each test.
std::vector<SlotCall> g_calls;
// The status the recording slots give when they have no reason of their own to refuse, which lets
// a test inject a failure.
int g_slotAnswer = 0;

// Reports three entries, in step with recDelete, which accepts the indexes 0 to 2.
int recCount(ZkIBECacheCtx *, std::uint32_t *count) {
    g_calls.push_back({"count"});
    *count = 3;
    return g_slotAnswer;
}
// Sets the length before judging the size, so a caller learns the need of 40 from the refusal. A
// size of 39 is refused and 40 is accepted.
int recGet(ZkIBECacheCtx *, std::uint32_t index, unsigned char *buffer, std::uint32_t size, std::uint32_t *length) {
    g_calls.push_back({"get", index, size, buffer});
    *length = 40;
    return size < 40 ? ZK_ERROR_BUFFER_TOO_SMALL : g_slotAnswer;
}
// Answers with a pointer into the caller's element, 14 octets in, so 20 octets leave a reference
// of 6. The element must have at least 14 octets, because the subtraction is unsigned.
int recParse(ZkLibCtx *, ZkIBECacheCtx *, const unsigned char *element, std::uint32_t length, int *kind,
             const unsigned char **reference, std::uint32_t *referenceLength) {
    g_calls.push_back({"parse", 0, length, element});
    *kind = 4;
    *reference = element + 14;
    *referenceLength = length - 14;
    return g_slotAnswer;
}
// Records the multiple-precision context instead of the element, because which context the library
// call picked is what the tests want to see.
int recSet(ZkIBECacheCtx *, ZkMpIntCtx *mpCtx, const unsigned char *, std::uint32_t length, int *kind) {
    g_calls.push_back({"set", 0, length, mpCtx});
    *kind = 1;
    return g_slotAnswer;
}
// The bound is checked before the injected answer, so an index of 3 or more gives the same error
// whatever g_slotAnswer holds.
int recDelete(ZkIBECacheCtx *, std::uint32_t index) {
    g_calls.push_back({"delete", index});
    return index >= 3 ? ZK_ERROR_NO_ELEMENT_AT_INDEX : g_slotAnswer;
}

// Runs the basic set-up first and then replaces five slots, so the data, the lock and the
// row-count slots remain the basic ones. The associated info is dropped, because the basic
// implementation refuses any that is not null.
int recordingIBEImpl(ZkIBECacheCtx **cache, void *, ZkU32 selector) {
    if (int status = ZkIBECacheCtxImplBasic(cache, nullptr, selector); status != 0)
        return status;
    (*cache)->entryCount = recCount;
    (*cache)->getEntry = recGet;
    (*cache)->parseEntry = recParse;
    (*cache)->setEntry = recSet;
    (*cache)->deleteEntry = recDelete;
    return 0;
}

// Takes its bound from the cache's own listed count, so with two listed the indexes 0 and 1 are
// accepted and 2 is refused.
int recPrefixDelete(ZkPrefixCacheCtx *cache, CorxPrefixCacheElement *element, std::uint32_t index) {
    g_calls.push_back({"prefix delete", index, 0, element});
    return index >= cache->listed.load() ? ZK_ERROR_NO_ELEMENT_AT_INDEX : g_slotAnswer;
}

// Claims two listed elements although the store holds none. That is enough here, because the
// replaced delete slot looks at the count and not at the elements.
int recordingPrefixImpl(ZkPrefixCacheCtx **cache, void *, ZkU32 selector) {
    if (int status = ZkPrefixCacheCtxImplBasic(cache, nullptr, selector); status != 0)
        return status;
    (*cache)->deleteEntry = recPrefixDelete;
    (*cache)->listed = 2;
    return 0;
}

// Gives each test a fresh library context on counting memory and checks at the end that everything
// was given back. A test must therefore destroy each cache it still holds before it returns.
class CacheTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The counters are reset before the context is made, so the context's own allocations are
        // counted and must be balanced by its release.
        countingMemory().reset();
        g_calls.clear();
        g_slotAnswer = 0;
        tc_ = std::make_unique<TestContext>(true, countingMemoryImpl);
    }
    void TearDown() override {
        // The context has to go before the counts are read, since it and any cache loaded into it
        // still hold memory until then.
        tc_.reset();
        EXPECT_EQ(countingMemory().live.load(), 0);
        EXPECT_EQ(countingMemory().tablesLive.load(), 0);
    }
    ZkLibCtx *ctx() const { return tc_->ctx(); }

    // Creates a cache with impl and loads it; the context keeps the only
    // reference.
    void loadIBE(ZkIBECacheCtxImpl impl) {
        ZkIBECacheCtx *cache = nullptr;
        // A failed ASSERT leaves only this helper, not the test that called it, so the test would
        // go on without a loaded cache.
        ASSERT_EQ(ZkCreateIBECacheCtx(ctx(), impl, nullptr, &cache), 0);
        ASSERT_EQ(ZkSetLibCtxParam(ctx(), ZkLibCtxParamIBECacheCtx, cache), 0);
        // Drops the creator's reference. The count goes from 2 to 1, and the cache now lives
        // exactly as long as the context keeps it loaded.
        ASSERT_EQ(ZkDestroyIBECacheCtx(&cache), 0);
    }
    void loadPrefix(ZkPrefixCacheCtxImpl impl) {
        ZkPrefixCacheCtx *cache = nullptr;
        ASSERT_EQ(ZkCreatePrefixCacheCtx(ctx(), impl, nullptr, &cache), 0);
        ASSERT_EQ(ZkSetLibCtxParam(ctx(), ZkLibCtxParamPrefixCacheCtx, cache), 0);
        ASSERT_EQ(ZkDestroyPrefixCacheCtx(&cache), 0);
    }

    // Some tests replace or reset this to choose when a context is made or destroyed, and TearDown
    // copes with an empty pointer.
    std::unique_ptr<TestContext> tc_;
};

// ---------------------------------------------------------------------------
// The library-context calls as one table.

enum class Loaded { None, Basic, Empty, Recording };

// One library call made in one state of the context, with the status it must give.
struct CallRow {
    const char *label;
    // Selects the prefix cache's implementation as well as the IBE cache's.
    Loaded ibe;
    // A plain function pointer gives calls with different parameters one common shape. Each
    // wrapper below fills in fixed arguments.
    int (*call)(ZkLibCtx *ctx);
    int expected;
};

// Shared by the wrappers as input and outputs. The table test judges only the status, so the
// values left here do not matter.
unsigned char g_element[64];
ZkU32 g_out;
int g_kind;
const unsigned char *g_reference;

int callCount(ZkLibCtx *ctx) { return ZkGetIBECacheElementCount(ctx, &g_out); }
int callGet(ZkLibCtx *ctx) { return ZkGetIBECacheElement(ctx, 0, g_element, sizeof g_element, &g_out); }
// Passes no multiple-precision context, so the call has to look for one loaded in the library
// context. The table loads none, hence the 33 even where a set slot is installed.
int callSet(ZkLibCtx *ctx) { return ZkSetIBECacheElement(ctx, nullptr, g_element, sizeof g_element, &g_kind); }
int callReference(ZkLibCtx *ctx) {
    return ZkGetIBECacheElementReference(ctx, g_element, sizeof g_element, &g_kind, &g_reference, &g_out);
}
int callDelete(ZkLibCtx *ctx) { return ZkDeleteIBECacheElement(ctx, 0); }
int callSetRows(ZkLibCtx *ctx) { return ZkSetIBECacheBBXNrow(ctx, 2); }
int callGetRows(ZkLibCtx *ctx) { return ZkGetIBECacheBBXNrow(ctx, &g_out); }
int callPrefixCount(ZkLibCtx *ctx) { return ZkGetPrefixCacheElementCount(ctx, &g_out); }
int callPrefixDelete(ZkLibCtx *ctx) { return ZkDeletePrefixCacheElement(ctx, 0); }

// Labels become test names, so they must still differ after every character that is not a letter
// or digit has turned into an underscore.
const CallRow kCallRows[] = {
    // Nothing loaded: 15, but 70 for the prefix delete.
    {"count none", Loaded::None, callCount, 15},
    {"get none", Loaded::None, callGet, 15},
    {"set none", Loaded::None, callSet, 15},
    {"reference none", Loaded::None, callReference, 15},
    {"delete none", Loaded::None, callDelete, 15},
    {"set rows none", Loaded::None, callSetRows, 15},
    {"get rows none", Loaded::None, callGetRows, 15},
    {"prefix count none", Loaded::None, callPrefixCount, 15},
    {"prefix delete none", Loaded::None, callPrefixDelete, 70},
    // A cache that lacks every operation: 15.
    {"count no slot", Loaded::Empty, callCount, 15},
    {"get no slot", Loaded::Empty, callGet, 15},
    {"set no slot", Loaded::Empty, callSet, 15},
    {"reference no slot", Loaded::Empty, callReference, 15},
    {"delete no slot", Loaded::Empty, callDelete, 15},
    {"set rows no slot", Loaded::Empty, callSetRows, 15},
    {"get rows no slot", Loaded::Empty, callGetRows, 15},
    {"prefix delete no slot", Loaded::Empty, callPrefixDelete, 15},
    // The basic caches: the row count works; the prefix cache lists nothing.
    {"set rows basic", Loaded::Basic, callSetRows, 0},
    {"get rows basic", Loaded::Basic, callGetRows, 0},
    {"prefix count basic", Loaded::Basic, callPrefixCount, 0},
    // With operations installed, their answers come through.
    {"count", Loaded::Recording, callCount, 0},
    {"get", Loaded::Recording, callGet, 0},
    {"set without a multiple-precision context", Loaded::Recording, callSet, 33},
    {"reference", Loaded::Recording, callReference, 0},
    {"delete", Loaded::Recording, callDelete, 0},
};

// Adds a row parameter to the cache fixture, so each row runs with its own fresh context and its
// own leak check.
class CallTable : public CacheTest, public ::testing::WithParamInterface<CallRow> {};

TEST_P(CallTable, Answers) {
    const CallRow &row = GetParam();
    switch (row.ibe) {
    case Loaded::None:
        break;
    case Loaded::Basic:
        loadIBE(ZkIBECacheCtxImplBasic);
        loadPrefix(ZkPrefixCacheCtxImplBasic);
        break;
    case Loaded::Empty:
        loadIBE(emptyIBEImpl);
        loadPrefix(emptyPrefixImpl);
        break;
    case Loaded::Recording:
        loadIBE(recordingIBEImpl);
        loadPrefix(recordingPrefixImpl);
        break;
    }
    // Loading the caches may have left entries behind. Clearing them makes the comparison below
    // see this call alone.
    ZkClearErrorCtx(tc_->errors());
    EXPECT_EQ(row.call(ctx()), row.expected);
    if (row.expected != 0) {
        // Exactly one entry is expected, so a failure must be neither left out nor recorded twice
        // on its way up.
        EXPECT_EQ(tc_->lastStatuses(), std::vector<ZkU32>{ZkU32(row.expected)});
    }
    // Every call checks its context first.
    EXPECT_EQ(row.call(nullptr), ZK_ERROR_NULL_ARG);
    // Zeroed storage is readable but is not a library context, so the call must recognise this by
    // its content and give a different status from the one for null.
    int notAContext[16] = {};
    EXPECT_EQ(row.call(reinterpret_cast<ZkLibCtx *>(notAContext)), ZK_ERROR_INVALID_LIB_CTX);
}

// Cases print as their label, so test names stay the same from build to build.
void PrintTo(const CallRow &row, std::ostream *out) { *out << row.label; }

INSTANTIATE_TEST_SUITE_P(LibCtxCalls, CallTable, ::testing::ValuesIn(kCallRows),
                         [](const ::testing::TestParamInfo<CallRow> &info) {
                             // Test names may hold only letters, digits and underscores, so "set
                             // rows no slot" becomes "set_rows_no_slot".
                             std::string name;
                             // The cast is needed because isalnum is undefined for negative
                             // values, which a plain char can hold.
                             for (const char *c = info.param.label; *c != '\0'; ++c)
                                 name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                             return name;
                         });

// ---------------------------------------------------------------------------
// IBE cache.

TEST_F(CacheTest, BBXRowCount) {
    loadIBE(ZkIBECacheCtxImplBasic);
    ZkU32 rows = 99;
    EXPECT_EQ(ZkGetIBECacheBBXNrow(ctx(), &rows), 0);
    // A basic cache starts with four rows, before anyone has set a count.
    EXPECT_EQ(rows, 4u);
    struct Case {
        ZkU32 count;
        int expected;
        ZkU32 after;
    };
    // The order matters, because each row starts from the count the row before it left. 3 is
    // refused and leaves the initial 4, 0 is taken, 1 is refused and leaves 0, and so on. The
    // accepted counts are 0, 2 and 4.
    const Case cases[] = {{3, 17, 4}, {0, 0, 0}, {1, 17, 0}, {2, 0, 2}, {5, 17, 2}, {4, 0, 4}, {0xFFFFFFFFu, 17, 4}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.count);
        ZkClearErrorCtx(tc_->errors());
        EXPECT_EQ(ZkSetIBECacheBBXNrow(ctx(), c.count), c.expected);
        if (c.expected != 0) {
            EXPECT_EQ(tc_->lastStatuses(), std::vector<ZkU32>{ZK_ERROR_INVALID_INPUT});
        }
        EXPECT_EQ(ZkGetIBECacheBBXNrow(ctx(), &rows), 0);
        EXPECT_EQ(rows, c.after);
    }
    EXPECT_EQ(ZkGetIBECacheBBXNrow(ctx(), nullptr), ZK_ERROR_NULL_ARG);

    // The slot refuses a bad count on its own too.
    auto *cache = static_cast<ZkIBECacheCtx *>(CorxGetLibCtxInfo(ctx(), 2));
    // The loaded cache is borrowed from the context here, with no reference taken, so the test
    // must not destroy it.
    ASSERT_NE(cache, nullptr);
    // Calling the slot directly goes round the library call's own checks, so the refusal must come
    // from the slot, and the count must stay at the last accepted 4.
    EXPECT_EQ(cache->setBBXRows(cache, 3), ZK_ERROR_INVALID_INPUT);
    EXPECT_EQ(cache->bbxRows, 4u);
}

TEST_F(CacheTest, CallsReachTheSlots) {
    loadIBE(recordingIBEImpl);
    ZkU32 length = 0;
    // A NULL buffer is asked with size 0.
    EXPECT_EQ(ZkGetIBECacheElement(ctx(), 7, nullptr, 500, &length), ZK_ERROR_BUFFER_TOO_SMALL);
    // The needed length reaches the caller although the call failed, so the caller can size a
    // buffer and ask again.
    EXPECT_EQ(length, 40u);
    // Exactly the 40 octets the slot asks for, the smallest buffer it accepts.
    unsigned char buffer[40];
    EXPECT_EQ(ZkGetIBECacheElement(ctx(), 2, buffer, sizeof buffer, &length), 0);
    ASSERT_EQ(g_calls.size(), 2u);
    EXPECT_EQ(g_calls[0].index, 7u);
    EXPECT_EQ(g_calls[0].size, 0u);
    EXPECT_EQ(g_calls[1].index, 2u);
    EXPECT_EQ(g_calls[1].size, 40u);
    // The slot must get the caller's own buffer, not a temporary one that is copied afterwards.
    EXPECT_EQ(g_calls[1].pointer, buffer);

    // The slot's failure is handed on: 70 past the last entry.
    ZkClearErrorCtx(tc_->errors());
    EXPECT_EQ(ZkDeleteIBECacheElement(ctx(), 3), ZK_ERROR_NO_ELEMENT_AT_INDEX);
    EXPECT_EQ(g_calls.back().slot, "delete");
    // The recording slot adds no entry of its own, so the single entry comes from the library call
    // and bears its name.
    EXPECT_EQ(tc_->lastError()->entryCount, 1u);
    EXPECT_EQ(tc_->lastError()->entries[0].functionName, std::string("ZkDeleteIBECacheElement"));
    // Index 1 is within the slot's range, so this injected status is what the slot answers, and
    // the call must hand it on unchanged.
    g_slotAnswer = ZK_ERROR_INVALID_DELETE;
    EXPECT_EQ(ZkDeleteIBECacheElement(ctx(), 1), ZK_ERROR_INVALID_DELETE);
    // The count and parse slots return the same variable, so it has to be cleared before they are
    // tried.
    g_slotAnswer = 0;

    ZkU32 count = 0;
    EXPECT_EQ(ZkGetIBECacheElementCount(ctx(), &count), 0);
    EXPECT_EQ(count, 3u);
    int kind = 0;
    const unsigned char *reference = nullptr;
    ZkU32 referenceLength = 0;
    unsigned char element[20] = {};
    EXPECT_EQ(ZkGetIBECacheElementReference(ctx(), element, sizeof element, &kind, &reference, &referenceLength), 0);
    EXPECT_EQ(kind, 4);
    // The reference points into the caller's element and is not a copy, so it is valid only as
    // long as the element is.
    EXPECT_EQ(reference, element + 14);
    EXPECT_EQ(referenceLength, 6u);
    // The null element must be refused before the slot runs, since the slot would compute an
    // address from it.
    EXPECT_EQ(ZkGetIBECacheElementReference(ctx(), nullptr, 20, &kind, &reference, &referenceLength),
              ZK_ERROR_NULL_ARG);
    EXPECT_EQ(ZkGetIBECacheElementCount(ctx(), nullptr), ZK_ERROR_NULL_ARG);
    EXPECT_EQ(ZkGetIBECacheElement(ctx(), 0, buffer, sizeof buffer, nullptr), ZK_ERROR_NULL_ARG);
}

TEST_F(CacheTest, SetElementTakesTheDefaultMultiplePrecisionContext) {
    loadIBE(recordingIBEImpl);
    unsigned char element[20] = {};
    int kind = 0;
    // None given and none loaded: 33.
    EXPECT_EQ(ZkSetIBECacheElement(ctx(), nullptr, element, sizeof element, &kind), ZK_ERROR_INVALID_MP_INT_CTX);
    // Something of another kind: 33.
    ZkIBECacheCtx *notMp = nullptr;
    // A real object of the library but of the wrong kind, so a check for null alone would let it
    // through.
    ASSERT_EQ(ZkCreateIBECacheCtx(ctx(), emptyIBEImpl, nullptr, &notMp), 0);
    EXPECT_EQ(ZkSetIBECacheElement(ctx(), reinterpret_cast<ZkMpIntCtx *>(notMp), element, sizeof element, &kind),
              ZK_ERROR_INVALID_MP_INT_CTX);
    // Both refusals must come before the slot is called, so that a slot can rely on getting a
    // proper context.
    EXPECT_TRUE(g_calls.empty());

    ZkMpIntCtx *mp = nullptr;
    ASSERT_EQ(ZkCreateMpIntCtx(ctx(), ZkMpIntImplOpenSSL, nullptr, &mp), 0);
    ASSERT_EQ(ZkSetLibCtxParam(ctx(), ZkLibCtxParamMpCtx, mp), 0);
    EXPECT_EQ(ZkSetIBECacheElement(ctx(), nullptr, element, sizeof element, &kind), 0);
    EXPECT_EQ(kind, 1);
    ASSERT_EQ(g_calls.size(), 1u);
    // With none given, the slot receives the very context loaded as the default, not null.
    EXPECT_EQ(g_calls[0].pointer, mp);
    EXPECT_EQ(g_calls[0].size, 20u);
    EXPECT_EQ(ZkSetIBECacheElement(ctx(), nullptr, nullptr, 20, &kind), ZK_ERROR_NULL_ARG);
    EXPECT_EQ(ZkSetIBECacheElement(ctx(), nullptr, element, 20, nullptr), ZK_ERROR_NULL_ARG);
    EXPECT_EQ(ZkDestroyIBECacheCtx(&notMp), 0);
    // Releases only the test's own reference; the library context still holds the one it took when
    // the default was loaded.
    EXPECT_EQ(ZkDestroyMpIntCtx(&mp), 0);
}

TEST_F(CacheTest, IBECreationAndRelease) {
    ZkIBECacheCtx *cache = nullptr;
    EXPECT_EQ(ZkCreateIBECacheCtx(ctx(), nullptr, nullptr, &cache), ZK_ERROR_NO_IMPL);
    EXPECT_EQ(ZkCreateIBECacheCtx(ctx(), ZkIBECacheCtxImplBasic, nullptr, nullptr), ZK_ERROR_NULL_ARG);
    EXPECT_EQ(ZkCreateIBECacheCtx(nullptr, ZkIBECacheCtxImplBasic, nullptr, &cache), ZK_ERROR_NULL_ARG);
    int info = 0;
    // The basic implementation takes no associated info, and a pointer to some is refused instead
    // of being ignored.
    EXPECT_EQ(ZkCreateIBECacheCtx(ctx(), ZkIBECacheCtxImplBasic, &info, &cache), ZK_ERROR_INVALID_ASSOCIATED_INFO);
    // None of the failed creations above may have left anything in the output.
    EXPECT_EQ(cache, nullptr);

    const ZkU32 ctxRefs = refCount(ctx());
    ASSERT_EQ(ZkCreateIBECacheCtx(ctx(), ZkIBECacheCtxImplBasic, nullptr, &cache), 0);
    EXPECT_TRUE(qbr::hasFlag(cache, qbr::kFlagShared));
    // The cache holds a reference on its library context, so the context cannot go away while the
    // cache exists.
    EXPECT_EQ(refCount(ctx()), ctxRefs + 1);
    ASSERT_NE(cache->data, nullptr);
    EXPECT_NE(static_cast<CorxIBECacheData *>(cache->data)->lock, nullptr);
    EXPECT_EQ(cache->bbxRows, 4u);
    // Creation insists on an output that is null on entry. Overwriting a live handle would lose
    // the only way to release that cache.
    ZkIBECacheCtx *again = cache;
    EXPECT_EQ(ZkCreateIBECacheCtx(ctx(), ZkIBECacheCtxImplBasic, nullptr, &again), ZK_ERROR_NON_NULL_ARG);

    // The basic implementation refuses a wrong selector and a second filling.
    EXPECT_EQ(ZkIBECacheCtxImplBasic(&cache, nullptr, ZK_SEL_PREFIX_CACHE_IMPL), ZK_ERROR_INVALID_TYPE);
    // Remembered to show that the refused second filling neither replaces the data nor clears it.
    const void *data = cache->data;
    EXPECT_EQ(ZkIBECacheCtxImplBasic(&cache, nullptr, ZK_SEL_IBE_CACHE_IMPL), ZK_ERROR_INVALID_SET);
    EXPECT_EQ(cache->data, data);

    // The context holds it while loaded; the last release frees it.
    ASSERT_EQ(ZkSetLibCtxParam(ctx(), ZkLibCtxParamIBECacheCtx, cache), 0);
    // One reference belongs to the test and one to the library context.
    EXPECT_EQ(refCount(cache), 2u);
    EXPECT_EQ(ZkDestroyIBECacheCtx(&cache), 0);
    EXPECT_EQ(cache, nullptr);
    // The first destroy set the handle to null, so repeating it does nothing and succeeds, and so
    // does passing no handle at all.
    EXPECT_EQ(ZkDestroyIBECacheCtx(&cache), 0);
    EXPECT_EQ(ZkDestroyIBECacheCtx(nullptr), 0);
    EXPECT_EQ(ZkSetLibCtxParam(ctx(), ZkLibCtxParamIBECacheCtx, nullptr), 0);
    EXPECT_EQ(refCount(ctx()), ctxRefs);
}

TEST_F(CacheTest, FailedCreationLeavesNothing) {
    // The new context is built before the assignment releases the old one, so the counts below are
    // taken only once the fixture's context is gone.
    tc_ = std::make_unique<TestContext>(false, countingMemoryImpl); // recording would allocate
    const long liveBefore = countingMemory().live.load();
    const ZkU32 ctxRefs = refCount(ctx());
    ZkIBECacheCtx *ibe = nullptr;
    EXPECT_EQ(ZkCreateIBECacheCtx(ctx(), failingIBEImpl, nullptr, &ibe), ZK_ERROR_INVALID_STATE);
    EXPECT_EQ(ibe, nullptr);
    ZkPrefixCacheCtx *prefix = nullptr;
    EXPECT_EQ(ZkCreatePrefixCacheCtx(ctx(), failingPrefixImpl, nullptr, &prefix), ZK_ERROR_INVALID_STATE);
    EXPECT_EQ(prefix, nullptr);
    // The prefix set-up had taken two references on the context, and both must be back.
    EXPECT_EQ(refCount(ctx()), ctxRefs);
    EXPECT_EQ(countingMemory().live.load(), liveBefore);
}

// Makes each allocation of a creation fail in turn and checks after every failure that memory and
// references are where they started.
TEST_F(CacheTest, NoMemoryAtAnyStep) {
    // Without an error context, so that only the caches allocate.
    tc_ = std::make_unique<TestContext>(false, countingMemoryImpl);
    const long liveBefore = countingMemory().live.load();
    const ZkU32 ctxRefs = refCount(ctx());
    // Goes on until a creation succeeds, so the number of allocations need not be known. If a
    // creation took three, steps 1 to 3 would fail and step 4 would succeed and end the loop.
    for (long step = 1;; ++step) {
        SCOPED_TRACE(step);
        // failAt is compared with the running total of allocations, so the step is added to the
        // calls already made.
        countingMemory().failAt = countingMemory().mallocCalls + step;
        ZkIBECacheCtx *ibe = nullptr;
        const int status = ZkCreateIBECacheCtx(ctx(), ZkIBECacheCtxImplBasic, nullptr, &ibe);
        // Switched off at once, so that the clean-up and checks that follow cannot run into the
        // failure.
        countingMemory().failAt = -1;
        if (status == 0) {
            // A success at step 1 would mean the failure was not injected at all, and the loop
            // would have tested nothing.
            EXPECT_GT(step, 1);
            EXPECT_EQ(ZkDestroyIBECacheCtx(&ibe), 0);
            break;
        }
        EXPECT_EQ(status, ZK_ERROR_MEMORY);
        EXPECT_EQ(ibe, nullptr);
        EXPECT_EQ(countingMemory().live.load(), liveBefore);
        EXPECT_EQ(refCount(ctx()), ctxRefs);
    }
    // The same walk for the prefix cache, where a late failure must also undo the store and its
    // reference on the context.
    for (long step = 1;; ++step) {
        SCOPED_TRACE(step);
        countingMemory().failAt = countingMemory().mallocCalls + step;
        ZkPrefixCacheCtx *prefix = nullptr;
        const int status = ZkCreatePrefixCacheCtx(ctx(), ZkPrefixCacheCtxImplBasic, nullptr, &prefix);
        countingMemory().failAt = -1;
        if (status == 0) {
            EXPECT_GT(step, 1);
            EXPECT_EQ(ZkDestroyPrefixCacheCtx(&prefix), 0);
            break;
        }
        EXPECT_EQ(status, ZK_ERROR_MEMORY);
        EXPECT_EQ(prefix, nullptr);
        EXPECT_EQ(countingMemory().live.load(), liveBefore);
        EXPECT_EQ(refCount(ctx()), ctxRefs);
    }
    EXPECT_EQ(countingMemory().live.load(), liveBefore);
}

// Hands each destroy function a cache of the other kind. The object must survive with its count
// unchanged and the caller must keep its handle, so the proper destroy at the end still works.
TEST_F(CacheTest, DestroyingTheWrongKind) {
    ZkIBECacheCtx *ibe = nullptr;
    ZkPrefixCacheCtx *prefix = nullptr;
    ASSERT_EQ(ZkCreateIBECacheCtx(ctx(), ZkIBECacheCtxImplBasic, nullptr, &ibe), 0);
    ASSERT_EQ(ZkCreatePrefixCacheCtx(ctx(), ZkPrefixCacheCtxImplBasic, nullptr, &prefix), 0);
    auto *ibeAsPrefix = reinterpret_cast<ZkPrefixCacheCtx *>(ibe);
    auto *prefixAsIBE = reinterpret_cast<ZkIBECacheCtx *>(prefix);
    ZkClearErrorCtx(tc_->errors());
    // Both directions give the IBE cache status, even when the function called is the one for
    // prefix caches.
    EXPECT_EQ(ZkDestroyPrefixCacheCtx(&ibeAsPrefix), ZK_ERROR_INVALID_IBE_CACHE_CTX);
    EXPECT_EQ(tc_->lastStatuses(), std::vector<ZkU32>{ZK_ERROR_INVALID_IBE_CACHE_CTX});
    EXPECT_EQ(ibeAsPrefix, reinterpret_cast<ZkPrefixCacheCtx *>(ibe)); // kept
    EXPECT_EQ(ZkDestroyIBECacheCtx(&prefixAsIBE), ZK_ERROR_INVALID_IBE_CACHE_CTX);
    EXPECT_EQ(refCount(ibe), 1u);
    EXPECT_EQ(refCount(prefix), 1u);
    // Nor does a basic implementation fill the other kind.
    EXPECT_EQ(ZkPrefixCacheCtxImplBasic(&ibeAsPrefix, nullptr, ZK_SEL_PREFIX_CACHE_IMPL),
              ZK_ERROR_INVALID_IBE_CACHE_CTX);
    EXPECT_EQ(ZkIBECacheCtxImplBasic(&prefixAsIBE, nullptr, ZK_SEL_IBE_CACHE_IMPL), ZK_ERROR_INVALID_IBE_CACHE_CTX);
    EXPECT_EQ(ZkDestroyIBECacheCtx(&ibe), 0);
    EXPECT_EQ(ZkDestroyPrefixCacheCtx(&prefix), 0);
}

// ---------------------------------------------------------------------------
// Prefix cache.

TEST_F(CacheTest, PrefixCreationAndRelease) {
    ZkPrefixCacheCtx *cache = nullptr;
    EXPECT_EQ(ZkCreatePrefixCacheCtx(ctx(), nullptr, nullptr, &cache), ZK_ERROR_NO_IMPL);
    int info = 0;
    EXPECT_EQ(ZkCreatePrefixCacheCtx(ctx(), ZkPrefixCacheCtxImplBasic, &info, &cache),
              ZK_ERROR_INVALID_ASSOCIATED_INFO);
    EXPECT_EQ(cache, nullptr);

    const ZkU32 ctxRefs = refCount(ctx());
    ASSERT_EQ(ZkCreatePrefixCacheCtx(ctx(), ZkPrefixCacheCtxImplBasic, nullptr, &cache), 0);
    EXPECT_TRUE(qbr::hasFlag(cache, qbr::kFlagShared));
    // One reference for the object, one for its table store.
    EXPECT_EQ(refCount(ctx()), ctxRefs + 2);
    ASSERT_NE(cache->local, nullptr);
    EXPECT_NE(cache->local->lock, nullptr);
    EXPECT_EQ(cache->local->ctx, ctx());
    EXPECT_EQ(cache->local->elementCount, 0u);
    EXPECT_EQ(cache->local->closed, 0u);
    // The store comes with its own destroy function, so releasing the cache can take the store
    // down with it.
    EXPECT_EQ(cache->localDestroy, CorxLocalPrefixCacheCtxDestroy);
    // The slots come with the cache, before any prefix cipher uses it.
    EXPECT_EQ(cache->acquire, CorxAcquirePrefixCacheEntry);
    EXPECT_EQ(cache->release, CorxReleasePrefixCacheEntry);
    EXPECT_EQ(cache->deleteEntry, CorxDeletePrefixCacheEntry);
    EXPECT_EQ(CorxLockPrefixCache(cache->local), 0);
    EXPECT_EQ(CorxUnlockPrefixCache(cache->local), 0);
    // With no store there is nothing to lock, and that counts as success.
    EXPECT_EQ(CorxLockPrefixCache(nullptr), 0);
    EXPECT_EQ(ZkPrefixCacheCtxImplBasic(&cache, nullptr, ZK_SEL_IBE_CACHE_IMPL), ZK_ERROR_INVALID_TYPE);
    EXPECT_EQ(ZkPrefixCacheCtxImplBasic(&cache, nullptr, ZK_SEL_PREFIX_CACHE_IMPL), ZK_ERROR_INVALID_SET);

    ASSERT_EQ(ZkSetLibCtxParam(ctx(), ZkLibCtxParamPrefixCacheCtx, cache), 0);
    ZkU32 count = 9;
    EXPECT_EQ(ZkGetPrefixCacheElementCount(ctx(), &count), 0);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(ZkGetPrefixCacheElementCount(ctx(), nullptr), ZK_ERROR_NULL_ARG);
    EXPECT_EQ(ZkDestroyPrefixCacheCtx(&cache), 0);
    // The handle is cleared although the object lives on, held by the library context.
    EXPECT_EQ(cache, nullptr);
    EXPECT_EQ(ZkDestroyPrefixCacheCtx(&cache), 0);
    // Unloading releases the last reference: the store goes with the object.
    EXPECT_EQ(ZkSetLibCtxParam(ctx(), ZkLibCtxParamPrefixCacheCtx, nullptr), 0);
    // Both references are back, the object's and the store's.
    EXPECT_EQ(refCount(ctx()), ctxRefs);
}

TEST_F(CacheTest, PrefixStoreKeepsTheContextAlive) {
    // The application destroys its context first: the cache it still holds
    // keeps the context's providers alive until it goes.
    ZkPrefixCacheCtx *cache = nullptr;
    ASSERT_EQ(ZkCreatePrefixCacheCtx(ctx(), ZkPrefixCacheCtxImplBasic, nullptr, &cache), 0);
    ASSERT_EQ(ZkSetLibCtxParam(ctx(), ZkLibCtxParamPrefixCacheCtx, cache), 0);
    // From here on ctx() must not be called, because it goes through the pointer just reset.
    tc_.reset();
    // One provider table is still alive, since the cache needs the context's memory functions for
    // its own release.
    EXPECT_EQ(countingMemory().tablesLive.load(), 1);
    EXPECT_EQ(refCount(cache), 1u); // the context's reference went at once
    // This is the last reference to the cache. Releasing it also lets go of the context, and with
    // that the remaining table.
    EXPECT_EQ(ZkDestroyPrefixCacheCtx(&cache), 0);
    EXPECT_EQ(countingMemory().tablesLive.load(), 0);
}

TEST_F(CacheTest, PrefixDeleteReachesItsSlot) {
    loadPrefix(recordingPrefixImpl);
    ZkU32 count = 0;
    EXPECT_EQ(ZkGetPrefixCacheElementCount(ctx(), &count), 0);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(ZkDeletePrefixCacheElement(ctx(), 1), 0);
    ZkClearErrorCtx(tc_->errors());
    EXPECT_EQ(ZkDeletePrefixCacheElement(ctx(), 2), ZK_ERROR_NO_ELEMENT_AT_INDEX);
    // A single entry, because the recording slot only returns its status and the library call does
    // the recording.
    EXPECT_EQ(tc_->lastStatuses(), std::vector<ZkU32>{ZK_ERROR_NO_ELEMENT_AT_INDEX});
    ASSERT_EQ(g_calls.size(), 2u);
    EXPECT_EQ(g_calls[0].index, 1u);
    EXPECT_EQ(g_calls[0].pointer, nullptr); // the index form: no element
    // The library call passed the index on without judging it, so the refusal came from the slot.
    EXPECT_EQ(g_calls[1].index, 2u);
}

// A basic cache answers through its own delete slot from the start: an
// empty list has no element at index 0.  The slot records the failure where
// it arises, the call passes it on.
TEST_F(CacheTest, PrefixDeleteOnAFreshBasicCache) {
    loadPrefix(ZkPrefixCacheCtxImplBasic);
    ZkClearErrorCtx(tc_->errors());
    EXPECT_EQ(ZkDeletePrefixCacheElement(ctx(), 0), ZK_ERROR_NO_ELEMENT_AT_INDEX);
    // The entries are in the order they were recorded, so the slot where the failure arose comes
    // before the call that passed it on.
    const std::vector<ZkErrorStackEntry> entries = tc_->lastEntries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].status, ZkU32(ZK_ERROR_NO_ELEMENT_AT_INDEX));
    EXPECT_EQ(entries[0].functionName, std::string("CorxDeletePrefixCacheEntry"));
    EXPECT_EQ(entries[1].status, ZkU32(ZK_ERROR_NO_ELEMENT_AT_INDEX));
    EXPECT_EQ(entries[1].functionName, std::string("ZkDeletePrefixCacheElement"));
    ZkU32 count = 9;
    EXPECT_EQ(ZkGetPrefixCacheElementCount(ctx(), &count), 0);
    EXPECT_EQ(count, 0u);
}

// A store that could not get its lock or its context reference is undone
// by the store's destroy function: nothing stays allocated or referenced.
TEST_F(CacheTest, PrefixStoreMadeInPartIsUndone) {
    tc_ = std::make_unique<TestContext>(false, countingMemoryImpl);
    const long liveBefore = countingMemory().live.load();
    const ZkU32 ctxRefs = refCount(ctx());
    ZkPrefixCacheCtx *cache = nullptr;
    ASSERT_EQ(ZkCreatePrefixCacheCtx(ctx(), emptyPrefixImpl, nullptr, &cache), 0);
    // Taken from the context's own memory functions, the ones that count, so a store not given
    // back would show in the live count below.
    auto *local = static_cast<CorxLocalPrefixCacheCtx *>(qbr::tableAlloc(
        ctx()->memory, sizeof(CorxLocalPrefixCacheCtx), ZK_MEM_FLAG_NONE, "PrefixStoreMadeInPartIsUndone", __LINE__));
    ASSERT_NE(local, nullptr);
    *local = CorxLocalPrefixCacheCtx{};
    // The store now has a lock but no context. Its destroy function must release the lock without
    // giving back a reference that was not taken.
    ASSERT_EQ(ctx()->threads->CreateLock(ctx()->threads, &local->lock), 0); // no reference yet
    // The store was not attached to the cache, so destroying the cache afterwards will not release
    // it a second time.
    CorxLocalPrefixCacheCtxDestroy(cache, local);
    EXPECT_EQ(refCount(ctx()), ctxRefs + 1); // the object's own
    EXPECT_EQ(ZkDestroyPrefixCacheCtx(&cache), 0);
    EXPECT_EQ(countingMemory().live.load(), liveBefore);
    EXPECT_EQ(refCount(ctx()), ctxRefs);
}

// ---------------------------------------------------------------------------
// Threads share the loaded IBE cache.

TEST_F(CacheTest, RowCountUnderConcurrentUse) {
    // Eight threads set and read the row count of one loaded cache at the same time, which
    // exercises the locking around it.
    loadIBE(ZkIBECacheCtxImplBasic);
    constexpr int kThreads = 8;
    constexpr int kRounds = 500;
    // The threads only count failures here; the test checks the total once, after they have ended.
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The thread number is captured by value because the loop changes it while threads are
        // starting. The rest is shared by reference, which holds because all threads are joined
        // before the test returns.
        threads.emplace_back([&, t] {
            // Thread 4 gives (4 % 3) * 2 = 2. All three possible results are counts the cache
            // accepts, so no set should fail.
            const ZkU32 mine = (t % 3) * 2; // 0, 2 or 4
            for (int i = 0; i < kRounds; ++i) {
                // Starts at an invalid count, so a read that reported success without storing
                // anything would be noticed. The value read is checked for being valid, not for
                // being this thread's own, because another thread may have set its count in
                // between.
                ZkU32 rows = 99;
                if (ZkSetIBECacheBBXNrow(ctx(), mine) != 0 || ZkGetIBECacheBBXNrow(ctx(), &rows) != 0 ||
                    !qbr::isValidBBXRowCount(rows))
                    ++failures;
            }
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    EXPECT_EQ(failures.load(), 0);
}

} // namespace
