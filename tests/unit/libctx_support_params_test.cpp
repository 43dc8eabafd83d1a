// Tests of the library context's configuration parameters: the flag
// parameters, the default-object parameters of the support subsystems and
// the function-list parameters, as one table of calls and answers, then the
// list copies in detail.
#include <ostream>
#include <gtest/gtest.h>

#include <cctype>
#include <memory>
#include <string>
#include <vector>

#include "qbr-core/crypto/object/libctx.h"
#include "qbr-core/crypto/object/object.h"
#include "quiblumo/quiblumo.h"
#include "support/counting_memory.h"
#include "support/test_context.h"

namespace {

using qbr::ObjectKind;
using qbr::test::countingMemory;
using qbr::test::countingMemoryImpl;
using qbr::test::TestContext;

// Zeroed room behind the header: a loaded default may be read as its kind's
// layout.
struct TestObject {
    // The header stands first, so the address of the struct is also the address of its header.
    // NotALibraryContext relies on this when it passes a zeroed TestObject off as a context.
    CorxObjectHeader header;
    unsigned char room[256];
};

int destroyTestObject(ZkObject **object) { return CorxDestroyObject(object); }

// The maker holds one reference, which must go back through releaseObject while the context still
// exists. Loading the object as a default adds a reference that belongs to the context, so
// releasing the maker's does not unload it.
ZkObject *makeObject(ZkLibCtx *ctx, ObjectKind kind) {
    ZkObject *object = nullptr;
    EXPECT_EQ(CorxCreateObject(ctx, &object, sizeof(TestObject), qbr::kindWord(kind), destroyTestObject), 0);
    return object;
}

void releaseObject(ZkObject *object) { EXPECT_EQ(ZkReleaseObjectReferencePtr(object), 0); }

// Stand-ins for list entries: the context never calls them.
void entryA() {}
// The entries are separate functions so that comparing pointers shows which entry ended up at
// which index of a copy.
void entryB() {}
void entryC() {}

ZkU32 flagsOf(ZkLibCtx *ctx) { return qbr::libCtxFlags(ctx); }

// ---------------------------------------------------------------------------
// The table.

enum class Info {
    // Means different things by parameter: for a list parameter it unloads under the set selector,
    // while the flag parameters refuse it.
    Null,
    PtrZero,    // pointer to a ZkU32 0
    PtrOne,     // pointer to a ZkU32 1
    PtrTwo,     // pointer to a ZkU32 2
    ValueOne,   // (void *)1
    ValueTwo,   // (void *)2
    OutPointer, // the address of a void * (what a get passes)
    RightKind,  // an object of the parameter's kind, made in the context
    WrongKind,  // an object of another kind
    GoodList,   // three entries
    EmptyList,  // count 0
    NullArray,  // count 2, no array
    HoleList,   // an entry is NULL
    LongList,   // count beyond ZK_LIBCTX_LIST_MAX
};

// The state Answers puts the context into before the call under test.
enum class Before {
    Nothing,
    Loaded,   // the parameter holds a value already
    FlagsSet, // every flag bit set
};

// One direct call of a parameter function: the state before it, the info and selector passed, and
// the status and flags that must follow.
struct Row {
    // Also becomes the test's name, with each character that is not a letter or digit turned into
    // an underscore. Labels must therefore stay distinct after that change: "net 2" and "net-2"
    // would clash.
    const char *label;
    ZkLibCtxParam param;
    // The function's own name as text, compared with the name in the last error entry of a refused
    // call.
    const char *name;
    ObjectKind kind; // for object parameters
    Before before;
    Info info;
    ZkU32 selector;
    // 0 means the call succeeds and a loaded value is read back. Anything else is the status that
    // must be recorded first.
    int expected;
    ZkU32 flagsAfter; // checked for flag parameters (kind Template marks them)
};

constexpr ZkU32 kSet = ZK_SEL_LIBCTX_PARAM_SET;
constexpr ZkU32 kGet = ZK_SEL_LIBCTX_PARAM_GET;
constexpr ZkU32 kAllFlags = ZK_LIBCTX_FLAG_NO_NETWORK | ZK_LIBCTX_FLAG_NO_UI | ZK_LIBCTX_FLAG_FPE_ALL_BITS |
                            ZK_LIBCTX_FLAG_SSL_TRACE;
constexpr ObjectKind kFlag = ObjectKind::Template; // no object kind: a flag or list parameter

// Expands to two initialisers, the function and its spelled name, filling param and name of a Row
// together so that they cannot drift apart. P(ZkLibCtxParamNetAccess) gives the pointer and
// "ZkLibCtxParamNetAccess".
#define P(fn) fn, #fn

// Patterns across the rows: a selector that is neither set nor get answers 34, a get on a flag
// parameter 14, a get with nothing loaded 15, and a second load over a held value 24. The two list
// parameters part ways on a list with count 0 or no array: the coders answer 13, the decoders 34.
// As an example of flags, "net on" starts with every bit set, passes a pointer to 1 and must end
// with all bits but ZK_LIBCTX_FLAG_NO_NETWORK.
const Row kRows[] = {
    // Network and user-interface access: a pointer to 0 or 1.
    {"net off", P(ZkLibCtxParamNetAccess), kFlag, Before::Nothing, Info::PtrZero, kSet, 0, ZK_LIBCTX_FLAG_NO_NETWORK},
    {"net on", P(ZkLibCtxParamNetAccess), kFlag, Before::FlagsSet, Info::PtrOne, kSet, 0,
     kAllFlags & ~ZK_LIBCTX_FLAG_NO_NETWORK},
    {"net 2", P(ZkLibCtxParamNetAccess), kFlag, Before::Nothing, Info::PtrTwo, kSet, 13, 0},
    {"net NULL", P(ZkLibCtxParamNetAccess), kFlag, Before::FlagsSet, Info::Null, kSet, 13, kAllFlags},
    {"net get", P(ZkLibCtxParamNetAccess), kFlag, Before::Nothing, Info::OutPointer, kGet, 14, 0},
    {"net 999", P(ZkLibCtxParamNetAccess), kFlag, Before::Nothing, Info::PtrZero, 999, 34, 0},
    {"ui off", P(ZkLibCtxParamUIAccess), kFlag, Before::Nothing, Info::PtrZero, kSet, 0, ZK_LIBCTX_FLAG_NO_UI},
    {"ui on", P(ZkLibCtxParamUIAccess), kFlag, Before::FlagsSet, Info::PtrOne, kSet, 0,
     kAllFlags & ~ZK_LIBCTX_FLAG_NO_UI},
    {"ui 2", P(ZkLibCtxParamUIAccess), kFlag, Before::FlagsSet, Info::PtrTwo, kSet, 13, kAllFlags},
    {"ui get", P(ZkLibCtxParamUIAccess), kFlag, Before::Nothing, Info::OutPointer, kGet, 14, 0},
    {"ui 321", P(ZkLibCtxParamUIAccess), kFlag, Before::Nothing, Info::PtrOne, 321, 34, 0},
    // SSL trace and all bit sizes: the value 1 itself, on only.
    {"ssl on", P(ZkLibCtxParamSSLTrace), kFlag, Before::Nothing, Info::ValueOne, kSet, 0, ZK_LIBCTX_FLAG_SSL_TRACE},
    {"ssl NULL", P(ZkLibCtxParamSSLTrace), kFlag, Before::Nothing, Info::Null, kSet, 13, 0},
    {"ssl pointer", P(ZkLibCtxParamSSLTrace), kFlag, Before::Nothing, Info::PtrOne, kSet, 13, 0},
    {"ssl 2", P(ZkLibCtxParamSSLTrace), kFlag, Before::Nothing, Info::ValueTwo, kSet, 13, 0},
    {"ssl get", P(ZkLibCtxParamSSLTrace), kFlag, Before::Nothing, Info::OutPointer, kGet, 14, 0},
    {"ssl 999", P(ZkLibCtxParamSSLTrace), kFlag, Before::Nothing, Info::ValueOne, 999, 34, 0},
    {"bits on", P(ZkLibCtxParamFPEAllBitsizes), kFlag, Before::Nothing, Info::ValueOne, kSet, 0,
     ZK_LIBCTX_FLAG_FPE_ALL_BITS},
    {"bits NULL", P(ZkLibCtxParamFPEAllBitsizes), kFlag, Before::FlagsSet, Info::Null, kSet, 13, kAllFlags},
    {"bits pointer", P(ZkLibCtxParamFPEAllBitsizes), kFlag, Before::Nothing, Info::PtrOne, kSet, 13, 0},
    {"bits get", P(ZkLibCtxParamFPEAllBitsizes), kFlag, Before::Nothing, Info::OutPointer, kGet, 14, 0},

    // Default objects of the support subsystems.
    {"policy", P(ZkLibCtxParamPolicyCtx), ObjectKind::PolicyCtx, Before::Nothing, Info::RightKind, kSet, 0, 0},
    {"policy other kind", P(ZkLibCtxParamPolicyCtx), ObjectKind::PolicyCtx, Before::Nothing, Info::WrongKind, kSet,
     13, 0},
    {"policy second", P(ZkLibCtxParamPolicyCtx), ObjectKind::PolicyCtx, Before::Loaded, Info::RightKind, kSet, 24, 0},
    {"policy get none", P(ZkLibCtxParamPolicyCtx), ObjectKind::PolicyCtx, Before::Nothing, Info::OutPointer, kGet, 15,
     0},
    {"policy 999", P(ZkLibCtxParamPolicyCtx), ObjectKind::PolicyCtx, Before::Nothing, Info::RightKind, 999, 34, 0},
    {"transport", P(ZkLibCtxParamTransportCtx), ObjectKind::TransportCtx, Before::Nothing, Info::RightKind, kSet, 0,
     0},
    {"transport other kind", P(ZkLibCtxParamTransportCtx), ObjectKind::TransportCtx, Before::Nothing,
     Info::WrongKind, kSet, 13, 0},
    {"transport get none", P(ZkLibCtxParamTransportCtx), ObjectKind::TransportCtx, Before::Nothing,
     Info::OutPointer, kGet, 15, 0},
    {"storage", P(ZkLibCtxParamStorageCtx), ObjectKind::StorageCtx, Before::Nothing, Info::RightKind, kSet, 0, 0},
    {"storage second", P(ZkLibCtxParamStorageCtx), ObjectKind::StorageCtx, Before::Loaded, Info::RightKind, kSet, 24,
     0},
    {"file", P(ZkLibCtxParamFileCtx), ObjectKind::FileCtx, Before::Nothing, Info::RightKind, kSet, 0, 0},
    {"file other kind", P(ZkLibCtxParamFileCtx), ObjectKind::FileCtx, Before::Nothing, Info::WrongKind, kSet, 13, 0},
    {"cert verify", P(ZkLibCtxParamCertVerifyCtx), ObjectKind::CertVerifyCtx, Before::Nothing, Info::RightKind, kSet,
     0, 0},
    {"cert verify get none", P(ZkLibCtxParamCertVerifyCtx), ObjectKind::CertVerifyCtx, Before::Nothing,
     Info::OutPointer, kGet, 15, 0},
    {"failure list", P(ZkLibCtxParamVerifyFailureList), ObjectKind::VerifyFailureList, Before::Nothing,
     Info::RightKind, kSet, 0, 0},
    {"failure list second", P(ZkLibCtxParamVerifyFailureList), ObjectKind::VerifyFailureList, Before::Loaded,
     Info::RightKind, kSet, 24, 0},
    {"connection cache", P(ZkLibCtxParamConnectionCacheCtx), ObjectKind::ConnectionCacheCtx, Before::Nothing,
     Info::RightKind, kSet, 0, 0},
    {"connection cache 999", P(ZkLibCtxParamConnectionCacheCtx), ObjectKind::ConnectionCacheCtx, Before::Nothing,
     Info::OutPointer, 999, 34, 0},

    // Function lists.
    {"coders", P(ZkLibCtxParamDERCoderArray), kFlag, Before::Nothing, Info::GoodList, kSet, 0, 0},
    {"coders empty", P(ZkLibCtxParamDERCoderArray), kFlag, Before::Nothing, Info::EmptyList, kSet, 13, 0},
    {"coders no array", P(ZkLibCtxParamDERCoderArray), kFlag, Before::Nothing, Info::NullArray, kSet, 13, 0},
    {"coders hole", P(ZkLibCtxParamDERCoderArray), kFlag, Before::Nothing, Info::HoleList, kSet, 13, 0},
    {"coders too long", P(ZkLibCtxParamDERCoderArray), kFlag, Before::Nothing, Info::LongList, kSet, 13, 0},
    {"coders second", P(ZkLibCtxParamDERCoderArray), kFlag, Before::Loaded, Info::GoodList, kSet, 24, 0},
    {"coders unload none", P(ZkLibCtxParamDERCoderArray), kFlag, Before::Nothing, Info::Null, kSet, 0, 0},
    {"coders get none", P(ZkLibCtxParamDERCoderArray), kFlag, Before::Nothing, Info::OutPointer, kGet, 15, 0},
    {"coders 999", P(ZkLibCtxParamDERCoderArray), kFlag, Before::Nothing, Info::GoodList, 999, 34, 0},
    {"decoders", P(ZkLibCtxParamSchemaDecodeArray), kFlag, Before::Nothing, Info::GoodList, kSet, 0, 0},
    {"decoders empty", P(ZkLibCtxParamSchemaDecodeArray), kFlag, Before::Nothing, Info::EmptyList, kSet, 34, 0},
    {"decoders no array", P(ZkLibCtxParamSchemaDecodeArray), kFlag, Before::Nothing, Info::NullArray, kSet, 34, 0},
    {"decoders hole", P(ZkLibCtxParamSchemaDecodeArray), kFlag, Before::Nothing, Info::HoleList, kSet, 13, 0},
    {"decoders too long", P(ZkLibCtxParamSchemaDecodeArray), kFlag, Before::Nothing, Info::LongList, kSet, 13, 0},
    {"decoders second", P(ZkLibCtxParamSchemaDecodeArray), kFlag, Before::Loaded, Info::GoodList, kSet, 24, 0},
    {"decoders get none", P(ZkLibCtxParamSchemaDecodeArray), kFlag, Before::Nothing, Info::OutPointer, kGet, 15, 0},
    {"decoders 325 with NULL out", P(ZkLibCtxParamSchemaDecodeArray), kFlag, Before::Loaded, Info::Null, kGet, 8, 0},
};

#undef P

// List rows carry kFlag as their kind just like flag rows, so the kind alone cannot tell them
// apart; the function pointer does.
bool isList(const Row &row) {
    return row.param == ZkLibCtxParamDERCoderArray || row.param == ZkLibCtxParamSchemaDecodeArray;
}

// Gives each row a fresh context on the counting allocator, so that no flag or loaded value passes
// from one row to the next and a block left over shows up in the row that caused it.
class ParamTable : public ::testing::TestWithParam<Row> {
protected:
    void SetUp() override {
        // Must come before the context is built: its allocations are counted from zero, and
        // TearDown expects the count to return there.
        countingMemory().reset();
        tc_ = std::make_unique<TestContext>(true, countingMemoryImpl);
    }
    // The order matters. The objects were made in the context, so their references are dropped
    // while it lives; then the context goes, along with what it still holds; only then can the
    // counts be expected to be zero.
    void TearDown() override {
        for (ZkObject *object : objects_)
            releaseObject(object);
        // Destroyed here rather than with the fixture, because the counters are read on the next
        // lines.
        tc_.reset();
        EXPECT_EQ(countingMemory().live.load(), 0);
        EXPECT_EQ(countingMemory().tablesLive.load(), 0);
    }

    // Remembers what it makes, so a test body may stop at a failed ASSERT and TearDown still
    // releases the object.
    ZkObject *object(ObjectKind kind) {
        ZkObject *made = makeObject(tc_->ctx(), kind);
        objects_.push_back(made);
        return made;
    }

    // Turns an Info into the pointer to pass. Addresses point at fixture members and so stay valid
    // through the whole test. Object cases make a new object on each call: in "policy second" the
    // preload and the call under test use two different objects. List cases refill the one list_,
    // so a second call overwrites what the first returned.
    void *infoFor(const Row &row, Info info) {
        switch (info) {
        case Info::Null:
            return nullptr;
        case Info::PtrZero:
            return &zero_;
        case Info::PtrOne:
            return &one_;
        case Info::PtrTwo:
            return &two_;
        case Info::ValueOne:
            // The number itself travels in the pointer, as the SSL trace and bit size parameters
            // expect it; it is not an address to read from.
            return reinterpret_cast<void *>(1);
        case Info::ValueTwo:
            return reinterpret_cast<void *>(2);
        case Info::OutPointer:
            return &out_;
        case Info::RightKind:
            return object(row.kind);
        case Info::WrongKind:
            // The object must differ from the row's kind. Random serves for every row now in the
            // table; the Key branch keeps the case valid should a row for the Random kind be
            // added.
            return object(row.kind == ObjectKind::Random ? ObjectKind::Key : ObjectKind::Random);
        case Info::GoodList:
            list_ = {3, entries_};
            return &list_;
        case Info::EmptyList:
            list_ = {0, entries_};
            return &list_;
        case Info::NullArray:
            list_ = {2, nullptr};
            return &list_;
        case Info::HoleList:
            // The hole is in the middle, so looking at the first or last entry alone would not
            // find it.
            list_ = {3, holes_};
            return &list_;
        case Info::LongList:
            // Refused on its count alone: the array is far shorter.
            list_ = {ZK_LIBCTX_LIST_MAX + 1, entries_};
            return &list_;
        }
        // Reached by no enumerator, since each case returns; it gives the function a result for a
        // value outside the enum.
        return nullptr;
    }

    std::unique_ptr<TestContext> tc_;
    std::vector<ZkObject *> objects_;
    ZkU32 zero_ = 0, one_ = 1, two_ = 2;
    void *out_ = nullptr;
    ZkLibCtxListFunction entries_[3] = {entryA, entryB, entryC};
    ZkLibCtxListFunction holes_[3] = {entryA, nullptr, entryC};
    // The caller's record that infoFor hands out. Answers compares the loaded list's address with
    // it to show that a copy was made.
    ZkLibCtxFunctionList list_{};
};

// Prepares the state, makes the one call, then checks by outcome: flags for flag rows whatever the
// status, the error record for refusals, and the value read back for a successful load. A
// successful unload such as "coders unload none" passes NULL and has nothing to read back.
TEST_P(ParamTable, Answers) {
    const Row &row = GetParam();
    ZkLibCtx *ctx = tc_->ctx();
    if (row.before == Before::FlagsSet)
        ctx->flags.store(kAllFlags);
    if (row.before == Before::Loaded) {
        // kFlag here means a list parameter, as the rows marked Loaded are for lists or objects; a
        // flag parameter would not accept a list.
        void *first = infoFor(row, row.kind == kFlag ? Info::GoodList : Info::RightKind);
        ASSERT_EQ(ZkSetLibCtxParam(ctx, row.param, first), 0);
    }
    // Taken after the preload, so a refused second load is measured against a list that already
    // holds the first value.
    const size_t entriesBefore = ctx->info->size();

    // Leaves only the records of the call under test for the checks below.
    ZkClearErrorCtx(tc_->errors());
    void *info = infoFor(row, row.info);
    // Called directly rather than through ZkSetLibCtxParam, because the selector is part of the
    // case and includes values that are neither set nor get.
    EXPECT_EQ(row.param(ctx, info, row.selector), row.expected);

    // Checked for refused calls too: "ui 2" starts with all flags and must end with all of them,
    // so a refusal may not change a bit.
    if (row.kind == kFlag && !isList(row)) {
        EXPECT_EQ(flagsOf(ctx), row.flagsAfter);
    }
    if (row.expected != 0) {
        // Recorded, last under the parameter's name; nothing was loaded.
        const std::vector<ZkU32> statuses = tc_->lastStatuses();
        // An ASSERT, since front() on an empty vector and the index size() - 1 below would both be
        // invalid.
        ASSERT_FALSE(statuses.empty());
        EXPECT_EQ(statuses.front(), ZkU32(row.expected));
        // The flag and list parameters find their failures themselves (the
        // object parameters hand on the info list's 24).
        if (row.kind == kFlag) {
            // Masked, so other bits in the entry's flags do not matter.
            EXPECT_EQ(tc_->lastError()->entries[0].flags & ZK_ERROR_FLAG_NEW, ZK_ERROR_FLAG_NEW);
        }
        EXPECT_EQ(tc_->lastError()->entries[statuses.size() - 1].functionName, std::string(row.name));
        EXPECT_EQ(ctx->info->size(), entriesBefore);
    } else if (row.selector == kSet && info != nullptr && row.kind != kFlag) {
        // A default object comes back as the very pointer that was loaded, unlike a list, which is
        // copied.
        void *loaded = nullptr;
        EXPECT_EQ(ZkGetLibCtxParam(ctx, row.param, &loaded), 0);
        EXPECT_EQ(loaded, info);
    } else if (row.selector == kSet && info != nullptr && isList(row)) {
        void *loaded = nullptr;
        ASSERT_EQ(ZkGetLibCtxParam(ctx, row.param, &loaded), 0);
        const auto *copy = static_cast<const ZkLibCtxFunctionList *>(loaded);
        EXPECT_NE(copy, &list_);
        // Stops the test on a wrong count before the entries are indexed.
        ASSERT_EQ(copy->count, 3u);
        EXPECT_EQ(copy->functions[0], entryA);
        EXPECT_EQ(copy->functions[2], entryC);
    }
}

// Cases print as their label, so test names stay the same from build to build.
void PrintTo(const Row &row, std::ostream *out) { *out << row.label; }

// Runs Answers once for each row. The generator maps a label to a valid test name, so "coders too
// long" becomes "coders_too_long".
INSTANTIATE_TEST_SUITE_P(Parameters, ParamTable, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row> &info) {
                             std::string name;
                             for (const char *c = info.param.label; *c != '\0'; ++c)
                                 name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                             return name;
                         });

// ---------------------------------------------------------------------------
// Flags: each parameter touches its own bit only.

TEST(FlagParams, EachTouchesItsOwnBit) {
    TestContext tc;
    ZkLibCtx *ctx = tc.ctx();
    ZkU32 zero = 0, one = 1;
    ASSERT_EQ(flagsOf(ctx), 0u);
    // The sense is inverted: a pointer to 0 denies access and so sets the NO_UI bit, while a
    // pointer to 1 clears it.
    EXPECT_EQ(ZkSetLibCtxParam(ctx, ZkLibCtxParamUIAccess, &zero), 0);
    EXPECT_EQ(ZkSetLibCtxParam(ctx, ZkLibCtxParamSSLTrace, reinterpret_cast<void *>(1)), 0);
    EXPECT_EQ(flagsOf(ctx), ZK_LIBCTX_FLAG_NO_UI | ZK_LIBCTX_FLAG_SSL_TRACE);
    EXPECT_EQ(ZkSetLibCtxParam(ctx, ZkLibCtxParamNetAccess, &zero), 0);
    EXPECT_EQ(ZkSetLibCtxParam(ctx, ZkLibCtxParamUIAccess, &one), 0);
    // Net access off added NO_NETWORK and UI access on removed NO_UI; SSL_TRACE, set earlier, went
    // through both calls untouched.
    EXPECT_EQ(flagsOf(ctx), ZK_LIBCTX_FLAG_NO_NETWORK | ZK_LIBCTX_FLAG_SSL_TRACE);
    // Setting a switch again keeps it on.
    EXPECT_EQ(ZkSetLibCtxParam(ctx, ZkLibCtxParamSSLTrace, reinterpret_cast<void *>(1)), 0);
    EXPECT_EQ(ZkSetLibCtxParam(ctx, ZkLibCtxParamFPEAllBitsizes, reinterpret_cast<void *>(1)), 0);
    EXPECT_EQ(flagsOf(ctx), ZK_LIBCTX_FLAG_NO_NETWORK | ZK_LIBCTX_FLAG_SSL_TRACE | ZK_LIBCTX_FLAG_FPE_ALL_BITS);

    // Through the get entry point: 14, the out pointer cleared.
    void *out = &zero;
    EXPECT_EQ(ZkGetLibCtxParam(ctx, ZkLibCtxParamNetAccess, &out), ZK_ERROR_INVALID_GET);
    EXPECT_EQ(out, nullptr);
    // The whole vector is compared, so the failure must be recorded exactly twice when it passes
    // through the get entry point.
    EXPECT_EQ(tc.lastStatuses(), (std::vector<ZkU32>{ZK_ERROR_INVALID_GET, ZK_ERROR_INVALID_GET}));
}

TEST(FlagParams, NotALibraryContext) {
    TestObject zeroed{};
    ZkU32 one = 1;
    auto *fake = reinterpret_cast<ZkLibCtx *>(&zeroed);
    // Info and selector are valid here, leaving the context as the only thing to refuse.
    EXPECT_EQ(ZkLibCtxParamNetAccess(fake, &one, kSet), ZK_ERROR_INVALID_LIB_CTX);
    EXPECT_EQ(ZkLibCtxParamSSLTrace(nullptr, reinterpret_cast<void *>(1), kSet), ZK_ERROR_NULL_ARG);
    // A NULL info with the set selector is a successful unload on a real context, even with
    // nothing loaded. The context must therefore be checked before that case is taken.
    EXPECT_EQ(ZkLibCtxParamDERCoderArray(fake, nullptr, kSet), ZK_ERROR_INVALID_LIB_CTX);
}

// ---------------------------------------------------------------------------
// Function lists.

class ListParams : public ::testing::TestWithParam<ZkLibCtxParam> {
protected:
    void SetUp() override { countingMemory().reset(); }
    // Each test keeps its TestContext as a local, which is destroyed when the body ends and before
    // this runs. Any block still live was left behind by the context or its lists.
    void TearDown() override {
        EXPECT_EQ(countingMemory().live.load(), 0);
        EXPECT_EQ(countingMemory().tablesLive.load(), 0);
    }
};

TEST_P(ListParams, TheContextKeepsItsOwnCopy) {
    TestContext tc(true, countingMemoryImpl);
    ZkLibCtx *ctx = tc.ctx();
    ZkLibCtxListFunction entries[2] = {entryA, entryB};
    ZkLibCtxFunctionList list{2, entries};
    // Read once the context exists, so the differences below count only what loading and unloading
    // a list allocates and frees.
    const long liveBefore = countingMemory().live.load();
    ASSERT_EQ(ZkSetLibCtxParam(ctx, GetParam(), &list), 0);
    EXPECT_EQ(countingMemory().live.load(), liveBefore + 2); // the copy and its info entry

    // The caller's list may change or go: the copy does not follow.
    entries[0] = entryC;
    list.count = 1;
    void *out = nullptr;
    ASSERT_EQ(ZkGetLibCtxParam(ctx, GetParam(), &out), 0);
    const auto *copy = static_cast<const ZkLibCtxFunctionList *>(out);
    ASSERT_EQ(copy->count, 2u);
    EXPECT_EQ(copy->functions[0], entryA);
    EXPECT_EQ(copy->functions[1], entryB);
    // One block: the entries follow the record.
    EXPECT_EQ(reinterpret_cast<const unsigned char *>(copy->functions),
              reinterpret_cast<const unsigned char *>(copy) + sizeof(ZkLibCtxFunctionList));

    // Unloading frees the copy; a new list then loads.
    EXPECT_EQ(ZkSetLibCtxParam(ctx, GetParam(), nullptr), 0);
    EXPECT_EQ(countingMemory().live.load(), liveBefore + 1); // the cleared entry stays until teardown
    EXPECT_EQ(ZkGetLibCtxParam(ctx, GetParam(), &out), ZK_ERROR_GET_INFO_UNAVAILABLE);
    // Restores the count lowered above. The array now starts with entryC, which does not matter as
    // only the load itself is checked.
    list.count = 2;
    // Succeeds although the cleared entry is still in the info list: a second load is refused for
    // a value still held, not for an entry that exists.
    EXPECT_EQ(ZkSetLibCtxParam(ctx, GetParam(), &list), 0);
    // The context's teardown frees the copy still loaded.
}

TEST_P(ListParams, LongestListIsTaken) {
    TestContext tc(true, countingMemoryImpl);
    std::vector<ZkLibCtxListFunction> entries(ZK_LIBCTX_LIST_MAX, entryB);
    // Marks the final slot with a different function, so finding it at index ZK_LIBCTX_LIST_MAX -
    // 1 shows that the copy reaches the very end.
    entries.back() = entryC;
    ZkLibCtxFunctionList list{ZK_LIBCTX_LIST_MAX, entries.data()};
    ASSERT_EQ(ZkSetLibCtxParam(tc.ctx(), GetParam(), &list), 0);
    void *out = nullptr;
    ASSERT_EQ(ZkGetLibCtxParam(tc.ctx(), GetParam(), &out), 0);
    const auto *copy = static_cast<const ZkLibCtxFunctionList *>(out);
    EXPECT_EQ(copy->count, ZK_LIBCTX_LIST_MAX);
    EXPECT_EQ(copy->functions[ZK_LIBCTX_LIST_MAX - 1], entryC);
    // A count whose block size would pass 32 bits is refused before any
    // entry is read.
    list.count = 0xFFFFFFFFu;
    // Unloads first, because a list still held is itself a reason to refuse a load; the refusal
    // below then comes from the count. With 8-byte function pointers, 0xFFFFFFFF entries need
    // 0x7FFFFFFF8 bytes, which cut to 32 bits would be 0xFFFFFFF8. The array behind the list is
    // still only ZK_LIBCTX_LIST_MAX long.
    EXPECT_EQ(ZkSetLibCtxParam(tc.ctx(), GetParam(), nullptr), 0);
    EXPECT_EQ(ZkSetLibCtxParam(tc.ctx(), GetParam(), &list), ZK_ERROR_INVALID_ASSOCIATED_INFO);
}

// Fails each allocation of a load in turn and checks that nothing stays allocated or loaded, then
// that an ordinary load still works on the same context.
TEST_P(ListParams, NoMemoryForTheCopy) {
    TestContext tc(false, countingMemoryImpl); // recording would allocate too
    ZkLibCtxListFunction entries[1] = {entryA};
    ZkLibCtxFunctionList list{1, entries};
    const long liveBefore = countingMemory().live.load();
    // The copy, then the info entry, fail in turn.
    for (long skip = 1; skip <= 2; ++skip) {
        SCOPED_TRACE(skip);
        // Counts from the calls made so far: after 10 calls, skip 1 makes the 11th fail, which is
        // the copy, and skip 2 the 12th, the info entry. A change in the number or order of
        // allocations in a load needs the loop's bounds changed too.
        countingMemory().failAt = countingMemory().mallocCalls + skip;
        EXPECT_EQ(ZkSetLibCtxParam(tc.ctx(), GetParam(), &list), ZK_ERROR_MEMORY);
        // Switches the failure off again before anything else can allocate.
        countingMemory().failAt = -1;
        // In the second round the copy had already been allocated when the info entry failed, so
        // this holds only if the copy is freed on that path.
        EXPECT_EQ(countingMemory().live.load(), liveBefore);
        void *out = nullptr;
        EXPECT_EQ(ZkGetLibCtxParam(tc.ctx(), GetParam(), &out), ZK_ERROR_GET_INFO_UNAVAILABLE);
    }
    EXPECT_EQ(ZkSetLibCtxParam(tc.ctx(), GetParam(), &list), 0);
}

// Runs every ListParams test for both list parameters, so whatever these tests state must hold for
// coders and decoders alike. Cases where the two answer differently belong in kRows.
INSTANTIATE_TEST_SUITE_P(Lists, ListParams,
                         ::testing::Values(ZkLibCtxParamDERCoderArray, ZkLibCtxParamSchemaDecodeArray),
                         [](const ::testing::TestParamInfo<ZkLibCtxParam> &info) {
                             return std::string(info.param == ZkLibCtxParamDERCoderArray ? "Coders" : "Decoders");
                         });

} // namespace
