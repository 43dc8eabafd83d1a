// Tests of the library-context parameters: the info list, the twelve
// object-valued parameters, the set/get entry points, and the alternate
// character set.
#include <gtest/gtest.h>

#include <iterator>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "qbr-core/crypto/object/libctx.h"
#include "qbr-core/crypto/object/object.h"
#include "quiblumo/quiblumo.h"
#include "support/counting_memory.h"
#include "support/test_context.h"

namespace libctx_params_test { // file-local names, distinct in a unity build
namespace {

using qbr::ObjectKind;
using qbr::test::countingMemory;
using qbr::test::countingMemoryImpl;
using qbr::test::TestContext;

// ---------------------------------------------------------------------------
// Test objects of any kind.

struct MyObj {
    // First member, so a pointer to the object is also a pointer to its header. The tests read
    // refCount through it, and the casts between ZkObject and MyObj rely on the two sharing one
    // address.
    CorxObjectHeader header;
    // Tag chosen by the test. It names the object in g_destroyed and in the trace messages of
    // RefusedObjects.
    int payload;
    unsigned char room[192]; // a loaded support object is read as its kind's layout
};

// Payloads in the order myDestroy saw them. Global because the destroy callback gets nothing but
// the object; ObjectParamTest::SetUp empties it before each run.
std::vector<int> g_destroyed;

int myDestroy(ZkObject **object) {
    // The payload has to be read before CorxDestroyObject, which takes the block away.
    g_destroyed.push_back(static_cast<MyObj *>(*object)->payload);
    return CorxDestroyObject(object);
}

// The caller owns the one reference the new object starts with and gives it back through
// release(). The word is passed through as given, flag bits included. A failed creation is
// reported and yields null; EXPECT is used since gtest's ASSERT macros need a function returning
// void.
MyObj *makeObject(ZkLibCtx *ctx, ZkU32 word, int payload) {
    ZkObject *object = nullptr;
    EXPECT_EQ(CorxCreateObject(ctx, &object, sizeof(MyObj), word, myDestroy), 0);
    if (object != nullptr)
        static_cast<MyObj *>(object)->payload = payload;
    return static_cast<MyObj *>(object);
}

// ZkReleaseObjectReference wants the address of a handle, so a local copy is passed. The caller's
// own pointer keeps its value and must not be used again if this was the last reference.
void release(ZkObject *object) {
    ZkObject *handle = object;
    EXPECT_EQ(ZkReleaseObjectReference(&handle), 0);
}

// One line of an error record in comparable form. The tests build it with braces as {status,
// function, isNew}, so the order of the fields matters. isNew tells a status raised in that
// function from one handed up by a callee.
struct Entry {
    ZkU32 status;
    std::string function;
    bool isNew;
    bool operator==(const Entry &o) const { return status == o.status && function == o.function && isNew == o.isNew; }
};

// Lets gtest print the entries when two lists differ, for example {13, ZkSetLibCtxParam, passed}
// for an entry with status 13.
std::ostream &operator<<(std::ostream &os, const Entry &e) {
    return os << "{" << e.status << ", " << e.function << ", " << (e.isNew ? "new" : "passed") << "}";
}

// Copies the context's last error record, innermost function first, so the result stays usable
// after the errors are cleared. A context with no record gives an empty list, the same as a record
// with no entries, and a missing function name becomes an empty string.
std::vector<Entry> recorded(const TestContext &tc) {
    std::vector<Entry> entries;
    if (ZkErrorStack *record = tc.lastError())
        for (ZkU32 i = 0; i < record->entryCount; ++i) {
            const ZkErrorStackEntry &e = record->entries[i];
            entries.push_back({e.status, e.functionName ? e.functionName : "", (e.flags & ZK_ERROR_FLAG_NEW) != 0});
        }
    return entries;
}

// Counts the list as it stands, cleared entries included, which is why the tests compare
// differences rather than totals. A list not yet made counts as 0.
size_t infoEntries(ZkLibCtx *ctx) { return ctx->info == nullptr ? 0 : ctx->info->size(); }

// ---------------------------------------------------------------------------
// Object-valued parameters

struct ObjectParam {
    // Also the function name expected in the error entries, so it must match the parameter
    // function exactly.
    const char *name;
    ZkLibCtxParam param;
    // Key under which the parameter's object is stored in the info list.
    int key;
    // Kind word an object must carry to be accepted, without flag bits.
    ZkU32 word;
};

std::ostream &operator<<(std::ostream &os, const ObjectParam &p) { return os << p.name; }

// Keys and words are spelled out as numbers, so a changed value in the library fails here. The
// words do not follow key order: key 6 has 0x14860012 while key 9 has 0x14860011. Some words are
// neighbours, which RefusedObjects makes use of.
const ObjectParam kObjectParams[] = {
    {"ZkLibCtxParamErrorCtx", ZkLibCtxParamErrorCtx, 1, 0x1486000Eu},
    {"ZkLibCtxParamIBECacheCtx", ZkLibCtxParamIBECacheCtx, 2, 0x1486000Fu},
    {"ZkLibCtxParamPrefixCacheCtx", ZkLibCtxParamPrefixCacheCtx, 3, 0x14860010u},
    {"ZkLibCtxParamPolicyCtx", ZkLibCtxParamPolicyCtx, 4, 0x14860022u},
    {"ZkLibCtxParamTransportCtx", ZkLibCtxParamTransportCtx, 5, 0x14860023u},
    {"ZkLibCtxParamStorageCtx", ZkLibCtxParamStorageCtx, 6, 0x14860012u},
    {"ZkLibCtxParamMpCtx", ZkLibCtxParamMpCtx, 7, 0x14860024u},
    {"ZkLibCtxParamFileCtx", ZkLibCtxParamFileCtx, 8, 0x14860025u},
    {"ZkLibCtxParamCertVerifyCtx", ZkLibCtxParamCertVerifyCtx, 9, 0x14860011u},
    {"ZkLibCtxParamVerifyFailureList", ZkLibCtxParamVerifyFailureList, 10, 0x1486000Bu},
    {"ZkLibCtxParamRandomObj", ZkLibCtxParamRandomObj, 11, 0x14860005u},
    {"ZkLibCtxParamConnectionCacheCtx", ZkLibCtxParamConnectionCacheCtx, 14, 0x14860026u},
};

class ObjectParamTest : public ::testing::TestWithParam<ObjectParam> {
protected:
    // The counters are reset before either context is made, so the zero checks in TearDown cover
    // all that both contexts allocate.
    void SetUp() override {
        countingMemory().reset();
        g_destroyed.clear();
        // The error-context parameter needs key 1 free: its context records
        // nothing.
        const bool errors = GetParam().key != 1;
        tc_ = std::make_unique<TestContext>(errors, countingMemoryImpl);
        other_ = std::make_unique<TestContext>(false, countingMemoryImpl);
    }
    // Both contexts have to go before the counters are read; objects still held by an info entry
    // are released by that teardown.
    void TearDown() override {
        tc_.reset();
        other_.reset();
        EXPECT_EQ(countingMemory().live.load(), 0);
        EXPECT_EQ(countingMemory().tablesLive.load(), 0);
    }
    void clearErrors() { ZkClearErrorCtx(tc_->errors()); }

    // What a refused set records: the body's entry, the parameter's own
    // (not for the error context), and ZkSetLibCtxParam's.
    std::vector<Entry> setFailure(ZkU32 status, bool bodyNew) const {
        // Entries run from the inside out. For the policy parameter, a refusal found by the body
        // gives LoadOrGetObjectInLibCtx new, then ZkLibCtxParamPolicyCtx passed, then
        // ZkSetLibCtxParam passed. With bodyNew false, the body too is handing up a status from a
        // call it made.
        const ObjectParam &p = GetParam();
        std::vector<Entry> entries{{status, "LoadOrGetObjectInLibCtx", bodyNew}};
        if (p.key != 1)
            entries.push_back({status, p.name, false});
        entries.push_back({status, "ZkSetLibCtxParam", false});
        return entries;
    }
    // False in the run for key 1, whose context has no error context; that run checks statuses and
    // skips the recorded entries.
    bool recording() const { return tc_->errors() != nullptr; }

    std::unique_ptr<TestContext> tc_;
    // Second context, there to own an object that is foreign to tc_.
    std::unique_ptr<TestContext> other_;
};

TEST_P(ObjectParamTest, LoadGetAndUnload) {
    const ObjectParam &p = GetParam();
    ZkLibCtx *ctx = tc_->ctx();
    // A non-null value that is not dereferenced. If out still held it after a failed get, the get
    // would have left the caller's pointer unwritten.
    void *const kSentinel = reinterpret_cast<void *>(0x10);
    void *out = kSentinel;

    // Nothing loaded.
    clearErrors();
    EXPECT_EQ(ZkGetLibCtxParam(ctx, p.param, &out), ZK_ERROR_GET_INFO_UNAVAILABLE);
    EXPECT_EQ(out, nullptr);
    // Calling the parameter function directly leaves ZkGetLibCtxParam out of the record. The list
    // expected below holds this call's two entries and none from the get before it, although the
    // errors were cleared ahead of both: the last record is that of the latest failing call.
    EXPECT_EQ(p.param(ctx, &out, ZK_SEL_LIBCTX_PARAM_GET), ZK_ERROR_GET_INFO_UNAVAILABLE);
    if (recording()) {
        std::vector<Entry> expected{{ZK_ERROR_GET_INFO_UNAVAILABLE, "LoadOrGetObjectInLibCtx", true},
                                    {ZK_ERROR_GET_INFO_UNAVAILABLE, p.name, false}};
        EXPECT_EQ(recorded(*tc_), expected);
    }
    // NULL unloads, even when nothing is loaded.
    EXPECT_EQ(ZkSetLibCtxParam(ctx, p.param, nullptr), 0);

    // Flag bits are ignored in the kind check.
    MyObj *a = makeObject(ctx, p.word | qbr::kFlagShared | qbr::kFlagProtected | qbr::kFlagSetUp, 1);
    MyObj *b = makeObject(ctx, p.word, 2);
    // Taken after both objects exist and after the unload of nothing, so later differences come
    // from the sets alone.
    const size_t entriesBefore = infoEntries(ctx);
    ASSERT_EQ(ZkSetLibCtxParam(ctx, p.param, a), 0);
    // One reference belongs to the test, from makeObject, and one to the context's entry.
    EXPECT_EQ(a->header.refCount, 2u);
    EXPECT_EQ(infoEntries(ctx), entriesBefore + 1);
    CorxLibCtxInfo *entry = CorxGetLibCtxInfoStruct(ctx, p.key);
    ASSERT_NE(entry, nullptr);
    // data is the pointer a get hands out and held is the reference the entry must give up. Here
    // both are the same object, and no destroy callback is needed because dropping held is enough.
    EXPECT_EQ(entry->data, static_cast<void *>(a));
    EXPECT_EQ(entry->held, static_cast<ZkObject *>(a));
    EXPECT_EQ(entry->destroy, nullptr);
    out = nullptr;
    EXPECT_EQ(ZkGetLibCtxParam(ctx, p.param, &out), 0);
    EXPECT_EQ(out, static_cast<void *>(a));
    EXPECT_EQ(a->header.refCount, 2u); // a get takes no reference

    // A second object: 24; the same one again: 13.
    clearErrors();
    // A loaded object is not replaced by a set; it has to be unloaded first. The refusal takes no
    // reference, so b stays at 1 and a at 2, as checked below.
    EXPECT_EQ(ZkSetLibCtxParam(ctx, p.param, b), ZK_ERROR_INVALID_LIB_CTX_PARAM);
    if (recording()) {
        EXPECT_EQ(recorded(*tc_), setFailure(ZK_ERROR_INVALID_LIB_CTX_PARAM, false));
    }
    clearErrors();
    EXPECT_EQ(ZkSetLibCtxParam(ctx, p.param, a), ZK_ERROR_INVALID_ASSOCIATED_INFO);
    if (recording()) {
        EXPECT_EQ(recorded(*tc_), setFailure(ZK_ERROR_INVALID_ASSOCIATED_INFO, false));
    }
    EXPECT_EQ(a->header.refCount, 2u);
    EXPECT_EQ(b->header.refCount, 1u);
    EXPECT_EQ(infoEntries(ctx), entriesBefore + 1);
    EXPECT_EQ(ZkGetLibCtxParam(ctx, p.param, &out), 0);
    EXPECT_EQ(out, static_cast<void *>(a));

    // Unload, then the second one loads.
    EXPECT_EQ(ZkSetLibCtxParam(ctx, p.param, nullptr), 0);
    // The entry's reference is gone and the test's own keeps the object alive, so it can still be
    // inspected here.
    EXPECT_EQ(a->header.refCount, 1u);
    out = kSentinel;
    EXPECT_EQ(ZkGetLibCtxParam(ctx, p.param, &out), ZK_ERROR_GET_INFO_UNAVAILABLE);
    EXPECT_EQ(out, nullptr);
    // The cleared entry no longer answers to the key, although the list is as long as before.
    EXPECT_EQ(CorxGetLibCtxInfoStruct(ctx, p.key), nullptr);
    EXPECT_EQ(infoEntries(ctx), entriesBefore + 1); // cleared, kept in the list
    EXPECT_EQ(ZkSetLibCtxParam(ctx, p.param, nullptr), 0);
    EXPECT_EQ(ZkSetLibCtxParam(ctx, p.param, b), 0);
    // One entry cleared after a, plus a fresh one for b.
    EXPECT_EQ(infoEntries(ctx), entriesBefore + 2); // cleared entries are not reused
    EXPECT_EQ(ZkGetLibCtxParam(ctx, p.param, &out), 0);
    EXPECT_EQ(out, static_cast<void *>(b));
    EXPECT_EQ(b->header.refCount, 2u);

    // a goes from 1 to 0 and is destroyed, while b goes from 2 to 1 because the context still
    // holds it. That is why payload 1 alone is in the log.
    release(a);
    release(b);
    EXPECT_EQ(g_destroyed, (std::vector<int>{1}));
    // The context's reference goes at teardown (TearDown checks nothing is
    // left).
}

TEST_P(ObjectParamTest, RefusedObjects) {
    const ObjectParam &p = GetParam();
    ZkLibCtx *ctx = tc_->ctx();

    // A kind word one off, another kind, and the right kind from another
    // context.
    const ZkU32 wrongWord = p.word == 0x14860005u ? 0x14860006u : 0x14860005u;
    MyObj *wrongKind = makeObject(ctx, wrongWord, 1);
    // In several rows the next word is a real kind of another parameter: for the prefix cache,
    // 0x14860010 + 1 is the word of the certificate verify context. A check by range or by similar
    // kinds would let it through.
    MyObj *offByOne = makeObject(ctx, p.word + 1, 2);
    MyObj *template_ = makeObject(ctx, qbr::kindWord(ObjectKind::Template), 3);
    // Right word, wrong owner: this one can be refused by its context and not by its kind. It must
    // be released while other_ still exists, which the loop at the end does.
    MyObj *foreign = makeObject(other_->ctx(), p.word, 4);
    MyObj *refused[] = {wrongKind, offByOne, template_, foreign};
    for (MyObj *object : refused) {
        SCOPED_TRACE(object->payload);
        clearErrors();
        const size_t entriesBefore = infoEntries(ctx);
        EXPECT_EQ(ZkSetLibCtxParam(ctx, p.param, object), ZK_ERROR_INVALID_ASSOCIATED_INFO);
        if (recording()) {
            EXPECT_EQ(recorded(*tc_), setFailure(ZK_ERROR_INVALID_ASSOCIATED_INFO, true));
        }
        // An unchanged count and list show that kind and owner are checked before a reference is
        // taken or an entry is added. Otherwise a refusal would leave something behind for the
        // next object in the loop.
        EXPECT_EQ(object->header.refCount, 1u);
        EXPECT_EQ(infoEntries(ctx), entriesBefore);
        void *out = nullptr;
        EXPECT_EQ(ZkGetLibCtxParam(ctx, p.param, &out), ZK_ERROR_GET_INFO_UNAVAILABLE);
    }
    // The context itself is not an object of the kind either.
    EXPECT_EQ(ZkSetLibCtxParam(ctx, p.param, ctx), ZK_ERROR_INVALID_ASSOCIATED_INFO);

    // An unknown selector.
    clearErrors();
    void *out = nullptr;
    // 999 is neither the set nor the get selector, so the body refuses it before looking at info.
    EXPECT_EQ(p.param(ctx, &out, 999), ZK_ERROR_INVALID_TYPE);
    if (recording()) {
        std::vector<Entry> expected{{ZK_ERROR_INVALID_TYPE, "LoadOrGetObjectInLibCtx", true},
                                    {ZK_ERROR_INVALID_TYPE, p.name, false}};
        EXPECT_EQ(recorded(*tc_), expected);
    }
    for (MyObj *object : refused)
        release(object);
}

// Runs both tests once per table row, 24 in all. The names become part of the test names, so they
// must be unique and hold nothing but letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(AllKeys, ObjectParamTest, ::testing::ValuesIn(kObjectParams),
                         [](const ::testing::TestParamInfo<ObjectParam> &info) {
                             return std::string(info.param.name + 2); // without "Zk"
                         });

TEST(ObjectParams, ErrorContextRecordsNothingItself) {
    // The error-context parameter returns the body's status unrecorded; the
    // body and ZkSetLibCtxParam record.
    TestContext tc(true);
    // This context has errors on, so key 1 is already taken. The wrong object is still refused for
    // its kind, not for the occupied key, so the kind check comes first.
    MyObj *wrong = makeObject(tc.ctx(), qbr::kindWord(ObjectKind::Template), 1);
    ZkClearErrorCtx(tc.errors());
    EXPECT_EQ(ZkSetLibCtxParam(tc.ctx(), ZkLibCtxParamErrorCtx, wrong), ZK_ERROR_INVALID_ASSOCIATED_INFO);
    // Two entries where the other parameters give three: the one for ZkLibCtxParamErrorCtx itself
    // is absent.
    EXPECT_EQ(recorded(tc), (std::vector<Entry>{{ZK_ERROR_INVALID_ASSOCIATED_INFO, "LoadOrGetObjectInLibCtx", true},
                                                {ZK_ERROR_INVALID_ASSOCIATED_INFO, "ZkSetLibCtxParam", false}}));
    release(wrong);
}

// ---------------------------------------------------------------------------
// ZkSetLibCtxParam / ZkGetLibCtxParam

struct ParamCall {
    ZkLibCtx *ctx;
    // Kept as a bare pointer so a test can tell the caller's info from the address of its out
    // variable.
    void *info;
    ZkU32 selector;
};
// Stays empty when an entry point refuses its arguments before calling the function, which
// Statuses relies on.
std::vector<ParamCall> g_paramCalls;
// Status for recordingParam to return. A test that changes it must set it back to 0, as Statuses
// does.
int g_paramResult = 0;

// Logs its arguments and touches nothing else. As it does not write through info or record an
// error, the value in out and the entries seen afterwards come from the entry points.
int recordingParam(ZkLibCtx *ctx, void *info, ZkU32 selector) {
    g_paramCalls.push_back({ctx, info, selector});
    return g_paramResult;
}

TEST(LibCtxParamEntryPoints, Statuses) {
    TestContext tc(true);
    ZkLibCtx *ctx = tc.ctx();
    // As large as a full MyObj and aligned, so reading it as an object stays inside the block. Its
    // zero header does not identify a context.
    alignas(16) unsigned char zeroed[sizeof(MyObj)] = {};
    ZkLibCtx *notACtx = reinterpret_cast<ZkLibCtx *>(zeroed);
    // A well-formed object of another kind, to show that a valid header alone does not make a
    // context.
    MyObj *template_ = makeObject(ctx, qbr::kindWord(ObjectKind::Template), 1);
    int info = 0;
    g_paramCalls.clear();
    g_paramResult = 0;

    struct Case {
        const char *name;
        ZkLibCtx *ctx;
        ZkLibCtxParam param;
        int expected;
        // True where a usable context was passed. Without one there is no error context to look
        // in, so the record is not checked.
        bool recordable;
    };
    const Case setCases[] = {
        {"NULL context", nullptr, recordingParam, ZK_ERROR_NULL_ARG, false},
        {"NULL function", ctx, nullptr, ZK_ERROR_NULL_ARG, true},
        {"zeroed block", notACtx, recordingParam, ZK_ERROR_INVALID_LIB_CTX, false},
        {"object of another kind", reinterpret_cast<ZkLibCtx *>(template_), recordingParam,
         ZK_ERROR_INVALID_LIB_CTX, false},
    };
    for (const Case &c : setCases) {
        SCOPED_TRACE(std::string("set: ") + c.name);
        ZkClearErrorCtx(tc.errors());
        EXPECT_EQ(ZkSetLibCtxParam(c.ctx, c.param, &info), c.expected);
        if (c.recordable) {
            // A single new entry: the entry point found the fault itself, with no callee involved.
            EXPECT_EQ(recorded(tc), (std::vector<Entry>{{ZkU32(c.expected), "ZkSetLibCtxParam", true}}));
        }
    }
    const Case getCases[] = {
        {"NULL context", nullptr, recordingParam, ZK_ERROR_NULL_ARG, false},
        {"NULL function", ctx, nullptr, ZK_ERROR_NULL_ARG, true},
        {"zeroed block", notACtx, recordingParam, ZK_ERROR_INVALID_LIB_CTX, false},
        {"object of another kind", reinterpret_cast<ZkLibCtx *>(template_), recordingParam,
         ZK_ERROR_INVALID_LIB_CTX, false},
    };
    for (const Case &c : getCases) {
        SCOPED_TRACE(std::string("get: ") + c.name);
        ZkClearErrorCtx(tc.errors());
        // Starts non-null so that the clearing can be seen.
        void *out = &info;
        EXPECT_EQ(ZkGetLibCtxParam(c.ctx, c.param, &out), c.expected);
        if (c.recordable) {
            EXPECT_EQ(recorded(tc), (std::vector<Entry>{{ZkU32(c.expected), "ZkGetLibCtxParam", true}}));
        }
        // The null-argument cases make no statement about out.
        if (c.expected == ZK_ERROR_INVALID_LIB_CTX) {
            EXPECT_EQ(out, nullptr); // cleared before the context is checked
        }
    }
    ZkClearErrorCtx(tc.errors());
    // Here the place for the result is missing, which is refused before the parameter function is
    // called.
    EXPECT_EQ(ZkGetLibCtxParam(ctx, recordingParam, nullptr), ZK_ERROR_NULL_ARG);
    EXPECT_EQ(recorded(tc), (std::vector<Entry>{{ZK_ERROR_NULL_ARG, "ZkGetLibCtxParam", true}}));
    // None of the nine refused calls above reached recordingParam.
    EXPECT_TRUE(g_paramCalls.empty());

    // The function runs with (context, info, 320) and (context, &out, 325).
    EXPECT_EQ(ZkSetLibCtxParam(ctx, recordingParam, &info), 0);
    void *out = &info;
    EXPECT_EQ(ZkGetLibCtxParam(ctx, recordingParam, &out), 0);
    ASSERT_EQ(g_paramCalls.size(), 2u);
    EXPECT_EQ(g_paramCalls[0].ctx, ctx);
    // A set hands over the caller's pointer as it is, while a get hands over the address of the
    // caller's variable, so that the parameter function can write the result there.
    EXPECT_EQ(g_paramCalls[0].info, &info);
    EXPECT_EQ(g_paramCalls[0].selector, 320u);
    EXPECT_EQ(g_paramCalls[1].ctx, ctx);
    EXPECT_EQ(g_paramCalls[1].info, static_cast<void *>(&out));
    EXPECT_EQ(g_paramCalls[1].selector, 325u);
    EXPECT_EQ(out, nullptr); // cleared before the function ran

    // Its failure is passed on.
    g_paramResult = ZK_ERROR_INVALID_STATE;
    ZkClearErrorCtx(tc.errors());
    EXPECT_EQ(ZkSetLibCtxParam(ctx, recordingParam, &info), ZK_ERROR_INVALID_STATE);
    // One entry, marked as passed: recordingParam recorded nothing, but the status still came from
    // it and not from ZkSetLibCtxParam.
    EXPECT_EQ(recorded(tc), (std::vector<Entry>{{ZK_ERROR_INVALID_STATE, "ZkSetLibCtxParam", false}}));
    ZkClearErrorCtx(tc.errors());
    EXPECT_EQ(ZkGetLibCtxParam(ctx, recordingParam, &out), ZK_ERROR_INVALID_STATE);
    EXPECT_EQ(recorded(tc), (std::vector<Entry>{{ZK_ERROR_INVALID_STATE, "ZkGetLibCtxParam", false}}));
    g_paramResult = 0;
    release(template_);
}

// ---------------------------------------------------------------------------
// The info list itself

std::vector<void *> g_infoDestroyed;
// Logs the address and frees nothing, since the data are local ints of the tests. The order of the
// log is the order of destruction.
void recordInfoDestroy(ZkLibCtx *, void *data) { g_infoDestroyed.push_back(data); }

TEST(LibCtxInfo, AddLookUpAndUnload) {
    countingMemory().reset();
    g_infoDestroyed.clear();
    // Serve by address alone. They are declared outside the block because the context's teardown
    // still passes their addresses to recordInfoDestroy.
    int d1 = 1, d2 = 2, d3 = 3, d4 = 4;
    {
        TestContext tc(false, countingMemoryImpl);
        ZkLibCtx *ctx = tc.ctx();
        constexpr int kKey = 50;
        // A new context holds one empty entry per internal cache.
        const size_t base = infoEntries(ctx);
        EXPECT_EQ(base, std::size(qbr::kInternalCacheKeys));

        // No limit: entries pile up; lookups find the oldest.
        EXPECT_EQ(CorxAddLibCtxInfo(ctx, kKey, -1, &d1, recordInfoDestroy, nullptr), 0);
        // A limit of -1 turns the count check off, so a second entry with the same key is
        // accepted.
        EXPECT_EQ(CorxAddLibCtxInfo(ctx, kKey, -1, &d2, recordInfoDestroy, nullptr), 0);
        EXPECT_EQ(CorxGetLibCtxInfo(ctx, kKey), &d1);
        // A limit the count has reached.
        EXPECT_EQ(CorxAddLibCtxInfo(ctx, kKey, 2, &d3, recordInfoDestroy, nullptr), ZK_ERROR_INVALID_LIB_CTX_PARAM);
        // Two entries carry the key by now. A limit of 2 is already reached and refuses d3; a
        // limit of 3 lets it in as the third.
        EXPECT_EQ(CorxAddLibCtxInfo(ctx, kKey, 3, &d3, recordInfoDestroy, nullptr), 0);
        EXPECT_EQ(infoEntries(ctx), base + 3u);
        // With a limit of 0 even the first entry of a key is refused.
        EXPECT_EQ(CorxAddLibCtxInfo(ctx, kKey + 1, 0, &d4, nullptr, nullptr), ZK_ERROR_INVALID_LIB_CTX_PARAM);

        // No memory for the entry.
        countingMemory().failAt = countingMemory().mallocCalls + 1;
        // failAt names the very next allocation, so this call fails on its first one. The list
        // must then be unchanged, with no half-made entry.
        EXPECT_EQ(CorxAddLibCtxInfo(ctx, kKey + 1, 1, &d4, nullptr, nullptr), ZK_ERROR_MEMORY);
        EXPECT_EQ(infoEntries(ctx), base + 3u);
        EXPECT_EQ(CorxGetLibCtxInfo(ctx, kKey + 1), nullptr);

        // The object cannot be acquired: the entry stays, cleared.
        alignas(16) unsigned char zeroed[sizeof(MyObj)] = {};
        // The entry is added before the object is acquired, and the zeroed block is no object. The
        // failed call therefore still lengthens the list by one, but with an entry cleared to key
        // 0 that lookups do not find.
        EXPECT_EQ(CorxAddLibCtxInfo(ctx, kKey + 1, 1, &d4, nullptr, zeroed), ZK_ERROR_INVALID_OBJ);
        EXPECT_EQ(infoEntries(ctx), base + 4u);
        // New entries go to the end, so back() is the one just cleared.
        EXPECT_EQ(ctx->info->back().key, 0);
        EXPECT_EQ(CorxGetLibCtxInfo(ctx, kKey + 1), nullptr);

        // Lookups of nothing.
        EXPECT_EQ(CorxGetLibCtxInfoStruct(nullptr, kKey), nullptr);
        // Lookups have no status to return; a bad context gives null, the same answer as a missing
        // key.
        EXPECT_EQ(CorxGetLibCtxInfoStruct(reinterpret_cast<ZkLibCtx *>(zeroed), kKey), nullptr);
        EXPECT_EQ(CorxGetLibCtxInfo(ctx, 77), nullptr);

        // Unloading one key walks from the oldest.
        CorxUnloadObjects(ctx, kKey);
        EXPECT_EQ(g_infoDestroyed, (std::vector<void *>{&d1, &d2, &d3}));
        EXPECT_EQ(CorxGetLibCtxInfo(ctx, kKey), nullptr);
        // Unloading clears entries in place: three from kKey and one from the failed acquire are
        // still in the list.
        EXPECT_EQ(infoEntries(ctx), base + 4u);
        // Entries of the internal caches keep their key even while empty, so they are passed over.
        // The remaining four must be cleared in all four fields.
        for (const CorxLibCtxInfo &e : *ctx->info) {
            if (qbr::isInternalCacheKey(e.key))
                continue;
            EXPECT_EQ(e.key, 0);
            EXPECT_EQ(e.data, nullptr);
            EXPECT_EQ(e.destroy, nullptr);
            EXPECT_EQ(e.held, nullptr);
        }
        // Cleared entries are not unloaded again.
        CorxUnloadObjects(ctx, 0);
        // Key 0 marks a cleared entry, so asking for key 0 must not match those and run their
        // callbacks a second time.
        EXPECT_EQ(g_infoDestroyed.size(), 3u);

        // Unloading all keys leaves other keys' entries in loading order.
        g_infoDestroyed.clear();
        EXPECT_EQ(CorxAddLibCtxInfo(ctx, 60, 1, &d2, recordInfoDestroy, nullptr), 0);
        EXPECT_EQ(CorxAddLibCtxInfo(ctx, 61, 1, &d1, recordInfoDestroy, nullptr), 0);
        // Takes an entry with a loaded neighbour before it; key 60 must survive.
        CorxUnloadObjects(ctx, 61);
        EXPECT_EQ(g_infoDestroyed, (std::vector<void *>{&d1}));
        EXPECT_EQ(CorxGetLibCtxInfo(ctx, 60), &d2);
        // The log is not emptied again before teardown. It holds d1 from key 61, and teardown adds
        // d2 from key 60 and d3 from key 62, which gives the list expected below.
        EXPECT_EQ(CorxAddLibCtxInfo(ctx, 62, 1, &d3, recordInfoDestroy, nullptr), 0);
    }
    // Teardown unloads the rest in loading order.
    EXPECT_EQ(g_infoDestroyed, (std::vector<void *>{&d1, &d2, &d3}));
    EXPECT_EQ(countingMemory().live.load(), 0);
    EXPECT_EQ(countingMemory().tablesLive.load(), 0);
}

// The toolkit's own caches are filled in the entry the context was made
// with: the list does not grow, unloading every support object leaves the
// cache, teardown frees it.
TEST(LibCtxInfo, InternalCacheFillsItsOwnEntry) {
    countingMemory().reset();
    g_infoDestroyed.clear();
    int data = 7;
    {
        TestContext tc(false, countingMemoryImpl);
        ZkLibCtx *ctx = tc.ctx();
        // One of the internal keys, whose entry exists from the start with no data.
        const int key = qbr::infoKey(qbr::InfoKey::FfxRadixCache);
        const size_t base = infoEntries(ctx);
        // The empty entry reads as null, so callers of CorxGetLibCtxInfo cannot tell it from an
        // absent one.
        EXPECT_EQ(CorxGetLibCtxInfo(ctx, key), nullptr);
        EXPECT_EQ(CorxAddLibCtxInfo(ctx, key, qbr::kInfoKeyLimit, &data, recordInfoDestroy, nullptr), 0);
        EXPECT_EQ(infoEntries(ctx), base);
        EXPECT_EQ(CorxGetLibCtxInfo(ctx, key), &data);
        // Once the entry is filled it counts against the limit, so a second cache for the same key
        // is refused and its destroy callback is not run.
        EXPECT_EQ(CorxAddLibCtxInfo(ctx, key, qbr::kInfoKeyLimit, &data, recordInfoDestroy, nullptr),
                  ZK_ERROR_INVALID_LIB_CTX_PARAM);
        EXPECT_EQ(ZkUnloadAllSupportObjects(ctx), 0);
        EXPECT_EQ(CorxGetLibCtxInfo(ctx, key), &data);
        EXPECT_TRUE(g_infoDestroyed.empty());
    }
    // Exactly one call, although the same data was offered twice: the refused add left nothing
    // behind.
    EXPECT_EQ(g_infoDestroyed, (std::vector<void *>{&data}));
    EXPECT_EQ(countingMemory().live.load(), 0);
}

TEST(LibCtxInfo, TeardownDestroysEntriesInLoadingOrder) {
    g_infoDestroyed.clear();
    // Added below as d2, d1, d3, so the expected log can come from the order of the adds and not
    // from the numbering.
    int d1 = 1, d2 = 2, d3 = 3;
    {
        TestContext tc(false);
        ASSERT_EQ(CorxAddLibCtxInfo(tc.ctx(), 60, 1, &d2, recordInfoDestroy, nullptr), 0);
        ASSERT_EQ(CorxAddLibCtxInfo(tc.ctx(), 61, 1, &d1, recordInfoDestroy, nullptr), 0);
        ASSERT_EQ(CorxAddLibCtxInfo(tc.ctx(), 62, 1, &d3, recordInfoDestroy, nullptr), 0);
    }
    EXPECT_EQ(g_infoDestroyed, (std::vector<void *>{&d2, &d1, &d3}));
}

// ---------------------------------------------------------------------------
// Alternate character set

int g_charsetDestroys = 0;
// Addresses of records already freed. They are compared and must not be dereferenced.
std::vector<ZkAltCharSetRecord *> g_charsetsDestroyed;
int g_implCalls = 0;
// This and the next flag hold what buildCharset was given on its latest call.
ZkU32 g_implSelector = 0;
bool g_implRecordWasNull = false;

// Callback stored in each record built here. It logs before freeing, and ZkFree takes the address
// of a pointer, hence the local copy.
void destroyCharset(ZkLibCtx *ctx, ZkAltCharSetRecord *record) {
    ++g_charsetDestroys;
    g_charsetsDestroyed.push_back(record);
    void *block = record;
    ZkFree(ctx, &block);
}

// Common body of the three implementations below. result and leaveRecord are independent, so a
// failure can be returned with or without a record handed out. If the allocation itself fails, its
// status is returned and *record is left as it was.
int buildCharset(ZkLibCtx *ctx, ZkAltCharSetRecord **record, ZkU32 selector, int result, bool leaveRecord) {
    ++g_implCalls;
    g_implSelector = selector;
    // Noted before anything is written. An implementation is to start from a null record and not
    // be given the one already loaded.
    g_implRecordWasNull = *record == nullptr;
    if (leaveRecord) {
        void *block = nullptr;
        int status = ZkMalloc(ctx, sizeof(ZkAltCharSetRecord), 0, &block);
        if (status != 0)
            return status;
        auto *r = static_cast<ZkAltCharSetRecord *>(block);
        *r = {};
        // Needed before the record is handed out: the library frees it through this callback, also
        // when the implementation reports a failure.
        r->destroy = destroyCharset;
        *record = r;
    }
    return result;
}

int charsetOk(ZkLibCtx *ctx, ZkAltCharSetRecord **record, ZkU32 selector) {
    return buildCharset(ctx, record, selector, 0, true);
}
// Fails but leaves a record in *record, which the library then has to destroy.
int charsetFailsHalfway(ZkLibCtx *ctx, ZkAltCharSetRecord **record, ZkU32 selector) {
    return buildCharset(ctx, record, selector, ZK_ERROR_INVALID_STATE, true);
}
// Fails with *record still null, so there is nothing to destroy.
int charsetFailsEarly(ZkLibCtx *ctx, ZkAltCharSetRecord **record, ZkU32 selector) {
    return buildCharset(ctx, record, selector, ZK_ERROR_INVALID_STATE, false);
}

class AltCharSetTest : public ::testing::Test {
protected:
    void SetUp() override {
        countingMemory().reset();
        g_charsetDestroys = 0;
        g_charsetsDestroyed.clear();
        g_implCalls = 0;
        g_implSelector = 0;
        g_implRecordWasNull = false;
        tc_ = std::make_unique<TestContext>(true, countingMemoryImpl);
        ctx_ = tc_->ctx();
    }
    void TearDown() override {
        // A test may already have reset tc_, as LoadReplaceUnload does; resetting an empty
        // unique_ptr does nothing.
        tc_.reset();
        EXPECT_EQ(countingMemory().live.load(), 0);
        EXPECT_EQ(countingMemory().tablesLive.load(), 0);
    }
    // The flag and the entry under key 15 must change together; the tests check both after each
    // step.
    bool flagSet() const { return (qbr::libCtxFlags(ctx_) & ZK_LIBCTX_FLAG_ALT_CHARSET) != 0; }
    ZkAltCharSetRecord *loaded() const {
        // Null both when no entry exists and when it was cleared.
        return static_cast<ZkAltCharSetRecord *>(CorxGetLibCtxInfo(ctx_, 15));
    }
    void clearErrors() { ZkClearErrorCtx(tc_->errors()); }

    std::unique_ptr<TestContext> tc_;
    ZkLibCtx *ctx_ = nullptr;
};

TEST_F(AltCharSetTest, SelectorsOtherThanSet) {
    void *out = nullptr;
    clearErrors();
    // The cast is needed because this parameter function takes an implementation as its second
    // argument, not a void pointer. The record shows the layers from the inside out: the New form
    // finds the fault, and the plain form and ZkGetLibCtxParam pass it on.
    EXPECT_EQ(ZkGetLibCtxParam(ctx_, reinterpret_cast<ZkLibCtxParam>(ZkLibCtxParamAlternateCharSet), &out),
              ZK_ERROR_INVALID_GET);
    EXPECT_EQ(recorded(*tc_), (std::vector<Entry>{{ZK_ERROR_INVALID_GET, "ZkLibCtxParamAlternateCharSetNew", true},
                                                  {ZK_ERROR_INVALID_GET, "ZkLibCtxParamAlternateCharSet", false},
                                                  {ZK_ERROR_INVALID_GET, "ZkGetLibCtxParam", false}}));
    EXPECT_EQ(ZkLibCtxParamAlternateCharSet(ctx_, charsetOk, 325), ZK_ERROR_INVALID_GET);
    ZkAltCharSetImpl impl = charsetOk;
    // The New form takes the address of a variable holding the implementation, while the plain
    // form takes the implementation itself.
    EXPECT_EQ(ZkLibCtxParamAlternateCharSetNew(ctx_, &impl, 325), ZK_ERROR_INVALID_GET);
    clearErrors();
    EXPECT_EQ(ZkLibCtxParamAlternateCharSet(ctx_, charsetOk, 999), ZK_ERROR_INVALID_TYPE);
    EXPECT_EQ(recorded(*tc_), (std::vector<Entry>{{ZK_ERROR_INVALID_TYPE, "ZkLibCtxParamAlternateCharSetNew", true},
                                                  {ZK_ERROR_INVALID_TYPE, "ZkLibCtxParamAlternateCharSet", false}}));
    // The selector is checked first, so no refused call ran the implementation.
    EXPECT_EQ(g_implCalls, 0);
    EXPECT_FALSE(flagSet());
}

TEST_F(AltCharSetTest, LoadReplaceUnload) {
    // Unloading what was never loaded.
    clearErrors();
    // A null implementation with the set selector 320 means unload. Unlike the object parameters,
    // which return 0 here, this one reports an error when nothing is loaded.
    EXPECT_EQ(ZkLibCtxParamAlternateCharSet(ctx_, nullptr, 320), ZK_ERROR_INVALID_TYPE);
    EXPECT_EQ(recorded(*tc_), (std::vector<Entry>{{ZK_ERROR_INVALID_TYPE, "ZkLibCtxParamAlternateCharSetNew", true},
                                                  {ZK_ERROR_INVALID_TYPE, "ZkLibCtxParamAlternateCharSet", false}}));
    EXPECT_EQ(ZkLibCtxParamAlternateCharSetNew(ctx_, nullptr, 320), ZK_ERROR_INVALID_TYPE);

    // Load through ZkSetLibCtxParam.
    ASSERT_EQ(ZkSetLibCtxParam(ctx_, reinterpret_cast<ZkLibCtxParam>(ZkLibCtxParamAlternateCharSet),
                               reinterpret_cast<void *>(charsetOk)),
              0);
    EXPECT_EQ(g_implCalls, 1);
    // The implementation gets a selector of its own, 1281, and not the 320 given to the parameter
    // function.
    EXPECT_EQ(g_implSelector, 1281u);
    EXPECT_TRUE(g_implRecordWasNull);
    EXPECT_TRUE(flagSet());
    ZkAltCharSetRecord *first = loaded();
    ASSERT_NE(first, nullptr);
    CorxLibCtxInfo *entry = CorxGetLibCtxInfoStruct(ctx_, 15);
    ASSERT_NE(entry, nullptr);
    EXPECT_NE(entry->destroy, nullptr); // the entry owns the record
    // The record is freed through the entry's destroy callback and not by dropping an object
    // reference.
    EXPECT_EQ(entry->held, nullptr);
    const size_t entries = infoEntries(ctx_);

    // Replace: the old record goes, the entry takes the new one.
    ASSERT_EQ(ZkLibCtxParamAlternateCharSet(ctx_, charsetOk, 320), 0);
    EXPECT_EQ(g_charsetsDestroyed, (std::vector<ZkAltCharSetRecord *>{first}));
    ZkAltCharSetRecord *second = loaded();
    ASSERT_NE(second, nullptr);
    // The new record is built while the old one is still allocated, so the two addresses cannot be
    // equal. This order is also what lets a failed load keep the old record.
    EXPECT_NE(second, first);
    EXPECT_TRUE(flagSet());
    EXPECT_EQ(infoEntries(ctx_), entries);

    // Unload with no implementation.
    ASSERT_EQ(ZkLibCtxParamAlternateCharSet(ctx_, nullptr, 320), 0);
    EXPECT_EQ(g_charsetsDestroyed, (std::vector<ZkAltCharSetRecord *>{first, second}));
    EXPECT_FALSE(flagSet());
    EXPECT_EQ(loaded(), nullptr);
    // The entry was cleared in place, so the length is the same as with a record loaded.
    EXPECT_EQ(infoEntries(ctx_), entries);
    // The cleared entry no longer counts as loaded.
    EXPECT_EQ(ZkLibCtxParamAlternateCharSet(ctx_, nullptr, 320), ZK_ERROR_INVALID_TYPE);
    // The refused unload ran no callback.
    EXPECT_EQ(g_charsetsDestroyed.size(), 2u);

    // Load again through the pointer form.
    ZkAltCharSetImpl impl = charsetOk;
    ASSERT_EQ(ZkLibCtxParamAlternateCharSetNew(ctx_, &impl, 320), 0);
    EXPECT_TRUE(flagSet());
    ZkAltCharSetRecord *third = loaded();
    ASSERT_NE(third, nullptr);

    // Teardown destroys it once.
    tc_.reset();
    EXPECT_EQ(g_charsetsDestroyed, (std::vector<ZkAltCharSetRecord *>{first, second, third}));
}

TEST_F(AltCharSetTest, ImplementationFailure) {
    struct Case {
        const char *name;
        ZkAltCharSetImpl impl;
        int destroys; // half-made records destroyed
    };
    const Case cases[] = {
        {"fails after building its record", charsetFailsHalfway, 1},
        {"fails before building a record", charsetFailsEarly, 0},
    };
    // The pass with nothing loaded has to come first, since the loads of the other pass stay in
    // the context. In that pass the first case loads a record, and the second finds it still there
    // because the failure before it changed nothing.
    for (bool preloaded : {false, true}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(testing::Message() << c.name << (preloaded ? ", one loaded" : ", none loaded"));
            // Counted per case, and reset ahead of the preload, which destroys nothing.
            g_charsetDestroys = 0;
            if (preloaded && loaded() == nullptr) {
                ASSERT_EQ(ZkLibCtxParamAlternateCharSet(ctx_, charsetOk, 320), 0);
            }
            ZkAltCharSetRecord *before = loaded();
            const bool flagBefore = flagSet();
            clearErrors();
            EXPECT_EQ(ZkLibCtxParamAlternateCharSet(ctx_, c.impl, 320), ZK_ERROR_INVALID_STATE);
            // Even the innermost entry is marked as passed, because the status came from the
            // implementation.
            EXPECT_EQ(recorded(*tc_),
                      (std::vector<Entry>{{ZK_ERROR_INVALID_STATE, "ZkLibCtxParamAlternateCharSetNew", false},
                                          {ZK_ERROR_INVALID_STATE, "ZkLibCtxParamAlternateCharSet", false}}));
            // Just the half-made record may go. Destroying the loaded one as well would give 2 in
            // the first case.
            EXPECT_EQ(g_charsetDestroys, c.destroys);
            // A failed load leaves what was loaded.
            EXPECT_EQ(loaded(), before);
            EXPECT_EQ(flagSet(), flagBefore);
        }
    }
}

TEST_F(AltCharSetTest, NoMemoryForTheEntry) {
    // The record is built (one allocation), then the entry cannot be.
    countingMemory().failAt = countingMemory().mallocCalls + 2;
    // If 40 allocations were made before, the record takes number 41 and number 42 fails, which is
    // the one for the entry.
    EXPECT_EQ(ZkLibCtxParamAlternateCharSet(ctx_, charsetOk, 320), ZK_ERROR_MEMORY);
    EXPECT_EQ(g_implCalls, 1);
    // With no entry to own it, the finished record must be destroyed at once; otherwise TearDown
    // would find it still allocated.
    EXPECT_EQ(g_charsetDestroys, 1);
    EXPECT_FALSE(flagSet());
    EXPECT_EQ(CorxGetLibCtxInfoStruct(ctx_, 15), nullptr);
}

} // namespace
} // namespace libctx_params_test
