// Tests of the memory and string wrappers of the library context: argument
// checks, the reallocation rules and their failure, and that the wrappers
// reach the context's own memory table.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "qbr-core/crypto/object/libctx.h"
#include "quiblumo/quiblumo.h"
#include "support/counting_memory.h"
#include "support/test_context.h"

namespace libctx_memory_test { // file-local names, distinct in a unity build
namespace {

using qbr::test::countingMemory;
using qbr::test::countingMemoryImpl;
using qbr::test::TestContext;

// Counting memory whose Memcmp, Memcpy, Memmove, Memset and Strlen slots
// count their calls.
struct SlotCalls {
    int memcmp = 0;
    int memcpy = 0;
    int memmove = 0;
    int memset = 0;
    int strlen = 0;
};
// Global because the table slots are plain functions. SetUp sets the counts back to zero for each
// test.
SlotCalls g_calls;
// The functions found in the table before it was changed. There is one set for the whole program,
// so the table changed last is the one the counting functions forward to.
int (*g_realMemcmp)(const void *, const void *, ZkU32, ZkMemoryCtx *);
void (*g_realMemcpy)(void *, const void *, ZkU32, ZkMemoryCtx *);
void (*g_realMemmove)(void *, const void *, ZkU32, ZkMemoryCtx *);
void (*g_realMemset)(void *, int, ZkU32, ZkMemoryCtx *);
ZkU32 (*g_realStrlen)(const char *, ZkMemoryCtx *);

// Like the four functions after it, counts and then forwards with unchanged arguments, so the
// memory behaves as it would without counting.
int countedMemcmp(const void *a, const void *b, ZkU32 n, ZkMemoryCtx *t) {
    ++g_calls.memcmp;
    return g_realMemcmp(a, b, n, t);
}
void countedMemcpy(void *d, const void *s, ZkU32 n, ZkMemoryCtx *t) {
    ++g_calls.memcpy;
    g_realMemcpy(d, s, n, t);
}
void countedMemmove(void *d, const void *s, ZkU32 n, ZkMemoryCtx *t) {
    ++g_calls.memmove;
    g_realMemmove(d, s, n, t);
}
void countedMemset(void *b, int v, ZkU32 n, ZkMemoryCtx *t) {
    ++g_calls.memset;
    g_realMemset(b, v, n, t);
}
ZkU32 countedStrlen(const char *s, ZkMemoryCtx *t) {
    ++g_calls.strlen;
    return g_realStrlen(s, t);
}

// Lets countingMemoryImpl make the table and then puts the counting functions into five of its
// slots. The table must be a fresh one: done twice to the same table, this would save the counting
// functions as the real ones, and each call would recurse without end.
int slotCountingMemory(void *a, ZkMemoryImplRequest *request, void *b) {
    int status = countingMemoryImpl(a, request, b);
    // A failed request, or one that yields no table, has nothing to change and is passed on as it
    // is.
    if (status != 0 || request->out == nullptr)
        return status;
    ZkMemoryCtx *t = request->out;
    // The real functions must be saved before the slots are overwritten, since the counting
    // functions have no other way to reach them.
    g_realMemcmp = t->Memcmp;
    g_realMemcpy = t->Memcpy;
    g_realMemmove = t->Memmove;
    g_realMemset = t->Memset;
    g_realStrlen = t->Strlen;
    t->Memcmp = countedMemcmp;
    t->Memcpy = countedMemcpy;
    t->Memmove = countedMemmove;
    t->Memset = countedMemset;
    t->Strlen = countedStrlen;
    return 0;
}

// A copy of one error record entry that stays valid after the errors are cleared. isNew tells an
// error raised by that function from one it passed on.
struct Entry {
    ZkU32 status;
    std::string function;
    bool isNew;
    // Lets a whole list of entries be compared in one expectation.
    bool operator==(const Entry &o) const { return status == o.status && function == o.function && isNew == o.isNew; }
};

// Makes a failed comparison print readable entries instead of raw bytes.
std::ostream &operator<<(std::ostream &os, const Entry &e) {
    return os << "{" << e.status << ", " << e.function << ", " << (e.isNew ? "new" : "passed") << "}";
}

// Gives each test a context over counting memory and checks at the end that nothing is left
// allocated. Tests compare live() before and after a call, which works because the error text is
// cleared away each time.
class MemoryWrapperTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Before the context is made, so that the counts cover its whole life and can be expected
        // to return to zero in TearDown.
        countingMemory().reset();
        g_calls = {};
        tc_ = std::make_unique<TestContext>(true, slotCountingMemory);
        ctx_ = tc_->ctx();
        // Not NULL, but pointing at zeroed bytes, which the wrappers must recognise as no context.
        notACtx_ = reinterpret_cast<ZkLibCtx *>(zeroed_);
        // The thread's error record is made once and kept.
        ZkErrorStack *record = nullptr;
        // Doing it now puts its memory into the baselines taken later. Otherwise the first error
        // in a test would look like a leaked block.
        ZkGetErrorStack(tc_->errors(), 0, &record);
    }
    void TearDown() override {
        // The context has blocks and a table of its own, so it must be gone before the counts are
        // read.
        tc_.reset();
        EXPECT_EQ(countingMemory().live.load(), 0);
        EXPECT_EQ(countingMemory().tablesLive.load(), 0);
    }

    void clearErrors() { ZkClearErrorCtx(tc_->errors()); }
    // Copies the thread's error entries in record order. No error record gives an empty list, and
    // a missing function name becomes an empty string.
    std::vector<Entry> recorded() const {
        std::vector<Entry> entries;
        if (ZkErrorStack *record = tc_->lastError())
            for (ZkU32 i = 0; i < record->entryCount; ++i) {
                const ZkErrorStackEntry &e = record->entries[i];
                entries.push_back(
                    {e.status, e.functionName ? e.functionName : "", (e.flags & ZK_ERROR_FLAG_NEW) != 0});
            }
        return entries;
    }
    // Live blocks without the thread's error text (read recorded() first).
    long live() {
        clearErrors();
        return countingMemory().live.load();
    }
    // Asks the memory table directly for the usable size and the flags of a block.
    void info(void *block, ZkU32 *usable, ZkU32 *flags) const { ctx_->memory->GetBufferInfo(block, usable, flags); }
    // The table adds these flags to each block, so the tests expect the requested flags combined
    // with them and not the requested flags alone.
    ZkU32 defaultFlag() const { return *ctx_->memory->defaultFlags; }

    std::unique_ptr<TestContext> tc_;
    ZkLibCtx *ctx_ = nullptr;
    alignas(16) unsigned char zeroed_[256] = {};
    ZkLibCtx *notACtx_ = nullptr;
};

// ---------------------------------------------------------------------------
// Argument checks, all wrappers

TEST_F(MemoryWrapperTest, ArgumentChecks) {
    unsigned char a[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    unsigned char b[8] = {};
    int result = 0;
    ZkU32 length = 0;
    void *block = nullptr;

    struct Case {
        const char *name;
        const char *function;
        std::function<int(ZkLibCtx *)> call;
        ZkLibCtx *ctx; // nullptr: NULL context; else ctx_ or notACtx_
        int expected;
    };
    std::vector<Case> cases;
    // A case with a NULL argument runs once, with the real context. The others run twice, with a
    // NULL context and with one that is not a context. The 12 NULL argument lines and 7 plain ones
    // below thus give 26 cases.
    auto add = [&](const char *name, const char *function, std::function<int(ZkLibCtx *)> call, bool nullArg) {
        if (nullArg) {
            cases.push_back({name, function, call, ctx_, ZK_ERROR_NULL_ARG});
        } else {
            cases.push_back({name, function, call, nullptr, ZK_ERROR_NULL_ARG});
            cases.push_back({name, function, call, notACtx_, ZK_ERROR_INVALID_LIB_CTX});
        }
    };
    // The calls capture the locals by reference, so the loop can refill the buffer and reset the
    // pointer before each case.
    add("ZkMalloc: NULL block pointer", "ZkMalloc", [&](ZkLibCtx *c) { return ZkMalloc(c, 8, 0, nullptr); }, true);
    add("ZkMalloc", "ZkMalloc", [&](ZkLibCtx *c) { return ZkMalloc(c, 8, 0, &block); }, false);
    add("ZkRealloc: NULL block pointer", "ZkRealloc", [&](ZkLibCtx *c) { return ZkRealloc(c, 8, 0, nullptr); },
        true);
    add("ZkRealloc", "ZkRealloc", [&](ZkLibCtx *c) { return ZkRealloc(c, 8, 0, &block); }, false);
    add("ZkMemcpy: NULL destination", "ZkMemcpy", [&](ZkLibCtx *c) { return ZkMemcpy(c, nullptr, a, 8); }, true);
    add("ZkMemcpy: NULL source", "ZkMemcpy", [&](ZkLibCtx *c) { return ZkMemcpy(c, b, nullptr, 8); }, true);
    add("ZkMemcpy", "ZkMemcpy", [&](ZkLibCtx *c) { return ZkMemcpy(c, b, a, 8); }, false);
    add("ZkMemmove: NULL destination", "ZkMemmove", [&](ZkLibCtx *c) { return ZkMemmove(c, nullptr, a, 8); }, true);
    add("ZkMemmove: NULL source", "ZkMemmove", [&](ZkLibCtx *c) { return ZkMemmove(c, b, nullptr, 8); }, true);
    add("ZkMemmove", "ZkMemmove", [&](ZkLibCtx *c) { return ZkMemmove(c, b, a, 8); }, false);
    add("ZkMemset: NULL buffer", "ZkMemset", [&](ZkLibCtx *c) { return ZkMemset(c, nullptr, 0, 8); }, true);
    add("ZkMemset", "ZkMemset", [&](ZkLibCtx *c) { return ZkMemset(c, b, 0, 8); }, false);
    add("ZkMemcmp: NULL first", "ZkMemcmp", [&](ZkLibCtx *c) { return ZkMemcmp(c, nullptr, b, 8, &result); }, true);
    add("ZkMemcmp: NULL second", "ZkMemcmp", [&](ZkLibCtx *c) { return ZkMemcmp(c, a, nullptr, 8, &result); },
        true);
    add("ZkMemcmp: NULL result", "ZkMemcmp", [&](ZkLibCtx *c) { return ZkMemcmp(c, a, b, 8, nullptr); }, true);
    add("ZkMemcmp", "ZkMemcmp", [&](ZkLibCtx *c) { return ZkMemcmp(c, a, b, 8, &result); }, false);
    add("ZkStrlen: NULL string", "ZkStrlen", [&](ZkLibCtx *c) { return ZkStrlen(c, nullptr, &length); }, true);
    add("ZkStrlen: NULL length", "ZkStrlen", [&](ZkLibCtx *c) { return ZkStrlen(c, "abc", nullptr); }, true);
    add("ZkStrlen", "ZkStrlen", [&](ZkLibCtx *c) { return ZkStrlen(c, "abc", &length); }, false);

    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.name << (c.ctx == nullptr ? ", NULL context"
                                                      : c.ctx == notACtx_ ? ", not a context"
                                                                          : ""));
        clearErrors();
        const long liveBefore = live();
        // Taken after live(), so that whatever clearing the errors does is not charged to the
        // wrapper.
        const SlotCalls callsBefore = g_calls;
        // The standard function and not the wrapper, so the slot counts stay put. A copy from a
        // would write 1 to b[0] and a fill would write 0, so 0xEE there means that neither
        // happened.
        std::memset(b, 0xEE, sizeof b);
        block = nullptr;
        EXPECT_EQ(c.call(c.ctx), c.expected);
        // Must come before live() further down, which clears the errors.
        const std::vector<Entry> entries = recorded();
        // Nothing reached the table (recording copies strings through it,
        // so only Memcmp is telling when something was recorded), nothing
        // was written.
        EXPECT_EQ(g_calls.memcmp, callsBefore.memcmp);
        // A bad context offers no place to record an error, so here the copy and length slots must
        // be silent too.
        if (c.ctx != ctx_) {
            EXPECT_EQ(g_calls.memcpy, callsBefore.memcpy);
            EXPECT_EQ(g_calls.memmove, callsBefore.memmove);
            EXPECT_EQ(g_calls.strlen, callsBefore.strlen);
        }
        EXPECT_EQ(b[0], 0xEE);
        EXPECT_EQ(block, nullptr);
        EXPECT_EQ(live(), liveBefore);
        // A NULL argument with a real context is recorded there as a new
        // error.
        if (c.ctx == ctx_) {
            // Exactly one entry, named after the wrapper that was called and not after some inner
            // function.
            EXPECT_EQ(entries, (std::vector<Entry>{{ZkU32(c.expected), c.function, true}}));
        }
    }
}

// ---------------------------------------------------------------------------
// ZkMalloc

TEST_F(MemoryWrapperTest, Malloc) {
    struct Case {
        ZkU32 size;
        ZkU32 flags;
    };
    // Size 0 is a valid request and gives a real block, to be freed like the others.
    const Case cases[] = {{0, 0}, {1, 0}, {16, 0}, {100, ZK_MEM_FLAG_OWNED_COPY}, {4096, ZK_MEM_FLAG_CARRIED}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "size " << c.size << " flags " << c.flags);
        const long liveBefore = live();
        // A marker that is not NULL and not a block, so the checks below can tell that the out
        // pointer was really written.
        void *block = reinterpret_cast<void *>(0x10);
        ASSERT_EQ(ZkMalloc(ctx_, c.size, c.flags, &block), 0);
        ASSERT_NE(block, nullptr);
        ASSERT_NE(block, reinterpret_cast<void *>(0x10));
        ZkU32 usable = 0, flags = 0;
        info(block, &usable, &flags);
        EXPECT_GE(usable, c.size);
        EXPECT_EQ(flags, c.flags | defaultFlag());
        EXPECT_EQ(live(), liveBefore + 1);
        ZkFree(ctx_, &block);
        EXPECT_EQ(block, nullptr);
        EXPECT_EQ(live(), liveBefore);
    }

    // No memory: the out pointer is cleared.
    void *block = reinterpret_cast<void *>(0x10);
    clearErrors();
    // The allocation whose number equals failAt fails. One more than the calls made so far is the
    // very next one, here the block itself.
    countingMemory().failAt = countingMemory().mallocCalls + 1;
    EXPECT_EQ(ZkMalloc(ctx_, 8, 0, &block), ZK_ERROR_MEMORY);
    EXPECT_EQ(block, nullptr);
}

// ---------------------------------------------------------------------------
// ZkRealloc

TEST_F(MemoryWrapperTest, ReallocOfNothingAllocates) {
    // Unlike ZkMalloc, ZkRealloc raises a size of 0 to 1, as the usable sizes of the first two
    // rows show. With no old block, the caller's flags are the ones used.
    struct Case {
        ZkU32 size;
        ZkU32 flags;
        ZkU32 usable; // what is allocated
    };
    const Case cases[] = {{0, 0, 1}, {0, ZK_MEM_FLAG_OWNED_COPY, 1}, {1, 0, 1}, {40, ZK_MEM_FLAG_OWNED_COPY, 40}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "size " << c.size << " flags " << c.flags);
        void *block = nullptr;
        ASSERT_EQ(ZkRealloc(ctx_, c.size, c.flags, &block), 0);
        ASSERT_NE(block, nullptr);
        ZkU32 usable = 0, flags = 0;
        info(block, &usable, &flags);
        EXPECT_EQ(usable, c.usable);
        EXPECT_EQ(flags, c.flags | defaultFlag());
        ZkFree(ctx_, &block);
    }
}

// Shrinking is no change at all: the block, its usable size and its contents stay, so each size in
// the list meets the same 16-byte block.
TEST_F(MemoryWrapperTest, ReallocKeepsABlockThatIsLargeEnough) {
    void *block = nullptr;
    ASSERT_EQ(ZkMalloc(ctx_, 16, 0, &block), 0);
    std::memset(block, 0x5A, 16);
    void *const original = block;
    const ZkU32 sizes[] = {16, 15, 8, 1, 0};
    for (ZkU32 size : sizes) {
        SCOPED_TRACE(size);
        const long mallocsBefore = countingMemory().mallocCalls;
        EXPECT_EQ(ZkRealloc(ctx_, size, ZK_MEM_FLAG_OWNED_COPY, &block), 0);
        EXPECT_EQ(block, original);
        // The same address alone would not exclude a new allocation, so the count is checked as
        // well.
        EXPECT_EQ(countingMemory().mallocCalls, mallocsBefore);
        ZkU32 usable = 0, flags = 0;
        info(block, &usable, &flags);
        EXPECT_EQ(usable, 16u);
        EXPECT_EQ(flags, defaultFlag()); // not the caller's flags
        for (int i = 0; i < 16; ++i)
            ASSERT_EQ(static_cast<unsigned char *>(block)[i], 0x5A);
    }
    ZkFree(ctx_, &block);

    // A block of no usable bytes and a size of 0: 0 counts as 1.
    ASSERT_EQ(ZkMalloc(ctx_, 0, 0, &block), 0);
    void *empty = block;
    ASSERT_EQ(ZkRealloc(ctx_, 0, 0, &block), 0);
    ASSERT_NE(block, nullptr);
    ZkU32 usable = 0, flags = 0;
    info(block, &usable, &flags);
    EXPECT_GE(usable, 1u);
    // Growing takes the new block while the old one still exists, so the two addresses must
    // differ.
    EXPECT_NE(block, empty);
    ZkFree(ctx_, &block);
}

// Growth is an allocation, a copy and a free. The new block inherits the flags of the old one and
// the caller's are dropped: in the first row ZK_MEM_FLAG_OWNED_COPY is asked for and not given, in
// the second it survives a caller who passes 0.
TEST_F(MemoryWrapperTest, ReallocGrowsWithTheOldBlocksFlagsAndContents) {
    struct Case {
        ZkU32 oldFlags;
        ZkU32 callerFlags;
    };
    const Case cases[] = {{0, ZK_MEM_FLAG_OWNED_COPY}, {ZK_MEM_FLAG_OWNED_COPY, 0},
                          {ZK_MEM_FLAG_CARRIED, 0}, {ZK_MEM_FLAG_OWNED_COPY | ZK_MEM_FLAG_CARRIED, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "old flags " << c.oldFlags << " caller flags " << c.callerFlags);
        const long liveBefore = live();
        void *block = nullptr;
        ASSERT_EQ(ZkMalloc(ctx_, 16, c.oldFlags, &block), 0);
        // Distinct bytes from 1 to 16, so that a copy that is shifted, cut short or left as zeros
        // is noticed.
        for (int i = 0; i < 16; ++i)
            static_cast<unsigned char *>(block)[i] = static_cast<unsigned char>(i + 1);
        void *const old = block;
        const long freesBefore = countingMemory().frees;
        ASSERT_EQ(ZkRealloc(ctx_, 64, c.callerFlags, &block), 0);
        ASSERT_NE(block, old);
        ZkU32 usable = 0, flags = 0;
        info(block, &usable, &flags);
        EXPECT_GE(usable, 64u);
        EXPECT_EQ(flags, c.oldFlags | defaultFlag());
        for (int i = 0; i < 16; ++i)
            ASSERT_EQ(static_cast<unsigned char *>(block)[i], i + 1) << i;
        // Read before live(), because clearing the errors may free blocks of its own.
        EXPECT_EQ(countingMemory().frees - freesBefore, 1); // the old block
        EXPECT_EQ(live(), liveBefore + 1);
        ZkFree(ctx_, &block);
    }
}

// A failed growth must not cost the caller the old block: the pointer, the contents and the duty
// to free it all stay.
TEST_F(MemoryWrapperTest, ReallocFailureLeavesTheOldBlock) {
    void *block = nullptr;
    ASSERT_EQ(ZkMalloc(ctx_, 16, 0, &block), 0);
    for (int i = 0; i < 16; ++i)
        static_cast<unsigned char *>(block)[i] = static_cast<unsigned char>(0xA0 + i);
    void *const old = block;
    const long liveBefore = live();
    clearErrors();
    countingMemory().failAt = countingMemory().mallocCalls + 1;
    EXPECT_EQ(ZkRealloc(ctx_, 1000, 0, &block), ZK_ERROR_MEMORY);
    EXPECT_EQ(block, old);
    for (int i = 0; i < 16; ++i)
        ASSERT_EQ(static_cast<unsigned char *>(block)[i], 0xA0 + i) << i;
    EXPECT_EQ(live(), liveBefore);
    ZkFree(ctx_, &block);

    // Nothing to grow and no memory.
    block = nullptr;
    // Set again, since the earlier number has already been passed.
    countingMemory().failAt = countingMemory().mallocCalls + 1;
    EXPECT_EQ(ZkRealloc(ctx_, 8, 0, &block), ZK_ERROR_MEMORY);
    EXPECT_EQ(block, nullptr);
}

// ---------------------------------------------------------------------------
// ZkFree

TEST_F(MemoryWrapperTest, Free) {
    void *block = nullptr;
    ASSERT_EQ(ZkMalloc(ctx_, 8, 0, &block), 0);
    // Remembers the address, as the pointer itself is what ZkFree clears.
    void *const kept = block;
    const long liveBefore = live();

    // A NULL argument and a pointer to NULL are both accepted and free nothing.
    ZkFree(ctx_, nullptr);
    void *none = nullptr;
    ZkFree(ctx_, &none);
    EXPECT_EQ(none, nullptr);
    // Without a usable context nothing happens and the pointer stays.
    ZkFree(nullptr, &block);
    EXPECT_EQ(block, kept);
    ZkFree(notACtx_, &block);
    EXPECT_EQ(block, kept);
    EXPECT_EQ(live(), liveBefore);

    ZkFree(ctx_, &block);
    EXPECT_EQ(block, nullptr);
    EXPECT_EQ(live(), liveBefore - 1);
}

// ---------------------------------------------------------------------------
// Copies, fills, comparisons, lengths

TEST_F(MemoryWrapperTest, CopyMoveAndSet) {
    unsigned char source[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    unsigned char target[8];

    std::memset(target, 0xEE, sizeof target);
    // Length 0 is a success that writes nothing, for the move and the fill further down as well.
    EXPECT_EQ(ZkMemcpy(ctx_, target, source, 0), 0);
    EXPECT_EQ(target[0], 0xEE);
    EXPECT_EQ(ZkMemcpy(ctx_, target, source, 5), 0);
    EXPECT_EQ(std::memcmp(target, source, 5), 0);
    // The first byte past the five copied ones is still the fill value, so the length was kept to.
    EXPECT_EQ(target[5], 0xEE);

    std::memset(target, 0xEE, sizeof target);
    EXPECT_EQ(ZkMemmove(ctx_, target, source, 0), 0);
    EXPECT_EQ(target[0], 0xEE);
    unsigned char overlap[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // Source and target overlap with the target higher. Moving bytes 1 to 6 up by two must give 1
    // 2 1 2 3 4 5 6; copying from the front byte by byte would repeat 1 2 throughout.
    EXPECT_EQ(ZkMemmove(ctx_, overlap + 2, overlap, 6), 0);
    EXPECT_EQ(std::memcmp(overlap, "\x01\x02\x01\x02\x03\x04\x05\x06", 8), 0);
    unsigned char back[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // The opposite overlap, with the target lower: 4 to 8 move to the front and the last three
    // bytes stay 6 7 8. A copy that runs from the back would fail here.
    EXPECT_EQ(ZkMemmove(ctx_, back, back + 3, 5), 0);
    EXPECT_EQ(std::memcmp(back, "\x04\x05\x06\x07\x08\x06\x07\x08", 8), 0);

    std::memset(target, 0xEE, sizeof target);
    EXPECT_EQ(ZkMemset(ctx_, target, 0x11, 0), 0);
    EXPECT_EQ(target[0], 0xEE);
    EXPECT_EQ(ZkMemset(ctx_, target, 0x11, 3), 0);
    EXPECT_EQ(std::memcmp(target, "\x11\x11\x11\xEE", 4), 0);
    EXPECT_EQ(ZkMemset(ctx_, target, 0x1FF, 1), 0); // converted to unsigned char
    EXPECT_EQ(target[0], 0xFF);

    // They go through the context's table.
    EXPECT_GT(g_calls.memcpy, 0);
    EXPECT_GT(g_calls.memmove, 0);
}

// The return value is the status, and the comparison comes back through the last argument as
// exactly -1, 0 or 1. Bytes compare as unsigned: 0x80 is greater than 0x01, where signed bytes
// would give the reverse.
TEST_F(MemoryWrapperTest, Memcmp) {
    struct Case {
        const char *name;
        std::vector<unsigned char> first;
        std::vector<unsigned char> second;
        int expected;
    };
    const Case cases[] = {
        {"equal", {1, 2, 3}, {1, 2, 3}, 0},
        {"0x80 against 0x01", {0x80}, {0x01}, 1},
        {"0x01 against 0x80", {0x01}, {0x80}, -1},
        {"0xFF against 0x00", {0x00, 0xFF}, {0x00, 0x00}, 1},
        {"first difference decides", {0x01, 0xFF}, {0x02, 0x00}, -1},
        {"last byte differs", {9, 9, 9, 9, 9, 9, 9, 2}, {9, 9, 9, 9, 9, 9, 9, 1}, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Not a possible result, so an unwritten one is noticed.
        int result = 99;
        EXPECT_EQ(ZkMemcmp(ctx_, c.first.data(), c.second.data(), ZkU32(c.first.size()), &result), 0);
        EXPECT_EQ(result, c.expected);
    }

    // Length 0: 0 without reading either buffer (the table is not asked).
    const int callsBefore = g_calls.memcmp;
    // The bytes differ, so comparing even one of them would not give 0.
    unsigned char x = 1, y = 2;
    int result = 99;
    EXPECT_EQ(ZkMemcmp(ctx_, &x, &y, 0, &result), 0);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(g_calls.memcmp, callsBefore);
}

TEST_F(MemoryWrapperTest, Strlen) {
    // The empty string and bytes above 0x7F are included. The last string has length 2.
    const char *strings[] = {"", "a", "quibcrypto", "\xFF\x80"};
    for (const char *s : strings) {
        SCOPED_TRACE(s);
        ZkU32 length = 12345;
        EXPECT_EQ(ZkStrlen(ctx_, s, &length), 0);
        EXPECT_EQ(length, std::strlen(s));
    }
    // One slot call for each of the four strings, the empty one included. The expected lengths
    // come from std::strlen, which does not go through the table and is not counted.
    EXPECT_EQ(g_calls.strlen, 4);
}

} // namespace
} // namespace libctx_memory_test
