// Tests of the progress (surrender) callbacks: the parameters that install
// them, copying and freeing the application's data, clones, inner objects
// that report through the application's callback, and a long operation
// stopped by the callback's answer.
#include <ostream>
#include <gtest/gtest.h>

#include <cctype>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "qbr-core/crypto/object/object.h"
#include "qbr-core/crypto/surrender/surrender.h"
#include "qbr-core/crypto/util/error_site.h"
#include "qbr-core/ibe/surrender/surrender_progress.h"
#include "quiblumo/quiblumo.h"
#include "support/counting_memory.h"
#include "support/test_context.h"

namespace surrender_param_test { // file-local names, distinct in a unity build
namespace {

using qbr::ObjectKind;
using qbr::test::countingMemory;
using qbr::test::countingMemoryImpl;
using qbr::test::TestContext;

// ---------------------------------------------------------------------------
// Objects of any kind, clonable.

struct TestObject {
    CorxObjectHeader header;
    int payload;
};

int destroyTestObject(ZkObject **object) { return CorxDestroyObject(object); }

int cloneTestObject(ZkObject *object, ZkObject **clone);

ZkObject *makeObject(ZkLibCtx *ctx, ObjectKind kind) {
    ZkObject *object = nullptr;
    EXPECT_EQ(CorxCreateObject(ctx, &object, sizeof(TestObject), qbr::kindWord(kind), destroyTestObject), 0);
    if (object != nullptr)
        qbr::header(object)->clone = cloneTestObject;
    return object;
}

int cloneTestObject(ZkObject *object, ZkObject **clone) {
    ZkObject *made = makeObject(qbr::header(object)->libCtx, ObjectKind::Algorithm);
    static_cast<TestObject *>(made)->payload = static_cast<TestObject *>(object)->payload;
    *clone = made;
    return 0;
}

void destroy(ZkObject *object) { EXPECT_EQ(ZkReleaseObjectReferencePtr(object), 0); }

// ---------------------------------------------------------------------------
// The application's side: a callback that counts and answers as told, and
// copy and free functions that keep a log.

struct AppData {
    int answerAt = 0;     // the call (from 1) that answers `answer`; 0 never
    int answer = 0;
    int calls = 0;
    std::vector<ZkSurrenderProgress> seen;
    const void *lastData = nullptr;
};

int countingCallback(ZkLibCtx *, void *appData, ZkSurrenderProgress *progress) {
    auto *data = static_cast<AppData *>(appData);
    ++data->calls;
    data->seen.push_back(*progress);
    data->lastData = appData;
    return data->calls == data->answerAt ? data->answer : 0;
}

int otherCallback(ZkLibCtx *, void *, ZkSurrenderProgress *) { return 99; }

struct CopyLog {
    std::vector<void *> copies; // made by the copy function
    std::vector<void *> freed;  // passed to the free function
    std::vector<void **> freedFrom;
    int failWith = 0;
};
CopyLog g_log;

// Copies an AppData through the library context's memory table.
int copyAppData(ZkLibCtx *ctx, void *appData, void **copy) {
    if (g_log.failWith != 0)
        return g_log.failWith;
    void *block = nullptr;
    if (int status = ZkMalloc(ctx, sizeof(AppData), 0, &block); status != 0)
        return status;
    new (block) AppData(*static_cast<AppData *>(appData));
    *copy = block;
    g_log.copies.push_back(block);
    return 0;
}

void freeAppData(ZkLibCtx *ctx, void **copy) {
    g_log.freedFrom.push_back(copy);
    g_log.freed.push_back(*copy);
    static_cast<AppData *>(*copy)->~AppData();
    ZkFree(ctx, copy);
}

class SurrenderTest : public ::testing::Test {
protected:
    void SetUp() override {
        countingMemory().reset();
        g_log = CopyLog{};
        tc_ = std::make_unique<TestContext>(true, countingMemoryImpl);
    }
    void TearDown() override {
        tc_.reset();
        EXPECT_EQ(countingMemory().live.load(), 0);
    }
    ZkLibCtx *ctx() const { return tc_->ctx(); }

    std::unique_ptr<TestContext> tc_;
};

// ---------------------------------------------------------------------------
// The parameters as a table.

using SurrenderParam = int (*)(ZkObject *object, void *info, ZkU32 selector);

struct ParamRow {
    const char *label;
    SurrenderParam param;
    const char *name;
    ObjectKind kind;
    ZkU32 selector;
    int expected;
};

// Adapters: the parameters take their kinds' pointer types.
int algorithmParam(ZkObject *object, void *info, ZkU32 selector) {
    return ZkAlgorithmParamSurrenderCallback(static_cast<ZkAlgorithmObject *>(object), info, selector);
}
int keyParam(ZkObject *object, void *info, ZkU32 selector) {
    return ZkKeyParamSurrenderCallback(static_cast<ZkKeyObject *>(object), info, selector);
}
int parameterParam(ZkObject *object, void *info, ZkU32 selector) {
    return ZkParameterParamSurrenderCallback(static_cast<ZkParameterObject *>(object), info, selector);
}

const ParamRow kParamRows[] = {
    {"algorithm set", algorithmParam, "ZkAlgorithmParamSurrenderCallback", ObjectKind::Algorithm, 560, 0},
    {"algorithm get", algorithmParam, "ZkAlgorithmParamSurrenderCallback", ObjectKind::Algorithm, 564, 14},
    {"algorithm key selector", algorithmParam, "ZkAlgorithmParamSurrenderCallback", ObjectKind::Algorithm, 576, 34},
    {"key set", keyParam, "ZkKeyParamSurrenderCallback", ObjectKind::Key, 576, 0},
    {"key get", keyParam, "ZkKeyParamSurrenderCallback", ObjectKind::Key, 584, 14},
    {"key parameter selector", keyParam, "ZkKeyParamSurrenderCallback", ObjectKind::Key, 608, 34},
    {"parameter set", parameterParam, "ZkParameterParamSurrenderCallback", ObjectKind::Parameter, 608, 0},
    {"parameter get", parameterParam, "ZkParameterParamSurrenderCallback", ObjectKind::Parameter, 616, 14},
    {"parameter generic selector", parameterParam, "ZkParameterParamSurrenderCallback", ObjectKind::Parameter, 352,
     34},
};

class SurrenderParamTable : public SurrenderTest, public ::testing::WithParamInterface<ParamRow> {};

TEST_P(SurrenderParamTable, Answers) {
    const ParamRow &row = GetParam();
    ZkObject *object = makeObject(ctx(), row.kind);
    AppData app;
    ZkSurrenderCallback callback{countingCallback, &app, nullptr, nullptr};
    ZkClearErrorCtx(tc_->errors());
    EXPECT_EQ(row.param(object, &callback, row.selector), row.expected);
    const ZkSurrenderCtx *record = qbr::header(object)->surrender;
    if (row.expected == 0) {
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(record->ctx, ctx());
        EXPECT_EQ(record->surrender, countingCallback);
        EXPECT_EQ(record->appData, &app); // no copy function: the data itself
        EXPECT_EQ(record->copy, nullptr);
        EXPECT_EQ(record->free, nullptr);
    } else {
        EXPECT_EQ(record, nullptr);
        // Recorded where it arose and again under the parameter's name.
        ASSERT_NE(tc_->lastError(), nullptr);
        ASSERT_EQ(tc_->lastError()->entryCount, 2u);
        EXPECT_EQ(tc_->lastError()->entries[0].status, ZkU32(row.expected));
        EXPECT_EQ(tc_->lastError()->entries[1].functionName, std::string(row.name));
    }
    destroy(object);
}

// Cases print as their label, so test names stay the same from build to build.
void PrintTo(const ParamRow &row, std::ostream *out) { *out << row.label; }

INSTANTIATE_TEST_SUITE_P(Parameters, SurrenderParamTable, ::testing::ValuesIn(kParamRows),
                         [](const ::testing::TestParamInfo<ParamRow> &info) {
                             std::string name;
                             for (const char *c = info.param.label; *c != '\0'; ++c)
                                 name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                             return name;
                         });

// ---------------------------------------------------------------------------
// Refused callback infos.

TEST_F(SurrenderTest, IncompleteInfosAnswer13) {
    ZkObject *object = makeObject(ctx(), ObjectKind::Key);
    AppData app;
    const ZkSurrenderCallback infos[] = {
        {nullptr, &app, nullptr, nullptr},              // no surrender function
        {countingCallback, &app, copyAppData, nullptr}, // copy without free
        {countingCallback, &app, nullptr, freeAppData}, // free without copy
    };
    for (const ZkSurrenderCallback &info : infos) {
        ZkSurrenderCallback callback = info;
        EXPECT_EQ(keyParam(object, &callback, 576), ZK_ERROR_INVALID_ASSOCIATED_INFO);
    }
    EXPECT_EQ(keyParam(object, nullptr, 576), ZK_ERROR_INVALID_ASSOCIATED_INFO);
    EXPECT_EQ(qbr::header(object)->surrender, nullptr);
    EXPECT_TRUE(g_log.copies.empty());
    destroy(object);
}

TEST_F(SurrenderTest, SecondInstallationAnswers54AndKeepsTheFirst) {
    ZkObject *object = makeObject(ctx(), ObjectKind::Algorithm);
    AppData first, second;
    ZkSurrenderCallback one{countingCallback, &first, nullptr, nullptr};
    ZkSurrenderCallback two{otherCallback, &second, copyAppData, freeAppData};
    ASSERT_EQ(algorithmParam(object, &one, 560), 0);
    EXPECT_EQ(algorithmParam(object, &two, 560), ZK_ERROR_INVALID_SURRENDER_SET);
    EXPECT_TRUE(g_log.copies.empty()); // the second copy was never made
    EXPECT_EQ(CorxReportSurrenderProgress(object, 1, 2, 3), 0);
    EXPECT_EQ(first.calls, 1);
    EXPECT_EQ(second.calls, 0);
    destroy(object);
    EXPECT_TRUE(g_log.freed.empty());
}

TEST_F(SurrenderTest, ObjectNotMadeByTheToolkitAnswers54) {
    // A header whose type word lacks the "created" flag.
    TestObject fake{};
    fake.header.typeWord = qbr::kindWord(ObjectKind::Key);
    fake.header.libCtx = ctx();
    AppData app;
    ZkSurrenderCallback callback{countingCallback, &app, nullptr, nullptr};
    EXPECT_EQ(keyParam(&fake, &callback, 576), ZK_ERROR_INVALID_SURRENDER_SET);
    EXPECT_EQ(fake.header.surrender, nullptr);
    EXPECT_EQ(CorxReportSurrenderProgress(&fake, 1, 1, 1), 0);
    EXPECT_EQ(app.calls, 0);
}

// ---------------------------------------------------------------------------
// Copy and free.

TEST_F(SurrenderTest, TheObjectKeepsACopyFreedOnce) {
    ZkObject *object = makeObject(ctx(), ObjectKind::Parameter);
    AppData app;
    ZkSurrenderCallback callback{countingCallback, &app, copyAppData, freeAppData};
    ASSERT_EQ(parameterParam(object, &callback, 608), 0);
    ZkSurrenderCtx *record = qbr::header(object)->surrender;
    ASSERT_NE(record, nullptr);
    ASSERT_EQ(g_log.copies.size(), 1u);
    EXPECT_EQ(record->appData, g_log.copies[0]);
    EXPECT_NE(record->appData, &app);
    EXPECT_EQ(record->copy, copyAppData);
    EXPECT_EQ(record->free, freeAppData);

    // The callback sees the copy, not the application's own record.
    EXPECT_EQ(CorxReportSurrenderProgress(object, 0x23, 2, 1), 0);
    EXPECT_EQ(app.calls, 0);
    EXPECT_EQ(static_cast<AppData *>(record->appData)->calls, 1);

    void *const copy = record->appData;
    void **const copySlot = &record->appData;
    destroy(object);
    // Run once, with the address of the record's copy.
    ASSERT_EQ(g_log.freed.size(), 1u);
    EXPECT_EQ(g_log.freed[0], copy);
    EXPECT_EQ(g_log.freedFrom[0], copySlot);
}

TEST_F(SurrenderTest, FailingCopyInstallsNothing) {
    ZkObject *object = makeObject(ctx(), ObjectKind::Key);
    AppData app;
    ZkSurrenderCallback callback{countingCallback, &app, copyAppData, freeAppData};
    g_log.failWith = ZK_ERROR_INVALID_STATE;
    ZkClearErrorCtx(tc_->errors());
    EXPECT_EQ(keyParam(object, &callback, 576), ZK_ERROR_INVALID_STATE);
    EXPECT_EQ(tc_->lastStatuses(), (std::vector<ZkU32>{ZK_ERROR_INVALID_STATE, ZK_ERROR_INVALID_STATE}));
    EXPECT_EQ(qbr::header(object)->surrender, nullptr);
    g_log.failWith = 0;
    // Nothing is half-installed: a later installation works.
    EXPECT_EQ(keyParam(object, &callback, 576), 0);
    destroy(object);
    EXPECT_EQ(g_log.freed.size(), 1u);
}

TEST_F(SurrenderTest, NoMemoryForTheRecord) {
    ZkObject *object = makeObject(ctx(), ObjectKind::Key);
    AppData app;
    ZkSurrenderCallback callback{countingCallback, &app, copyAppData, freeAppData};
    countingMemory().failAt = countingMemory().mallocCalls + 1;
    EXPECT_EQ(keyParam(object, &callback, 576), ZK_ERROR_MEMORY);
    countingMemory().failAt = -1;
    EXPECT_EQ(qbr::header(object)->surrender, nullptr);
    EXPECT_TRUE(g_log.copies.empty());
    destroy(object);
}

// ---------------------------------------------------------------------------
// Clones and inner objects.

TEST_F(SurrenderTest, CloneGetsAFreshCopy) {
    ZkObject *object = makeObject(ctx(), ObjectKind::Algorithm);
    AppData app;
    ZkSurrenderCallback callback{countingCallback, &app, copyAppData, freeAppData};
    ASSERT_EQ(algorithmParam(object, &callback, 560), 0);
    ZkObject *clone = nullptr;
    ASSERT_EQ(ZkCloneObject(object, &clone), 0);
    const ZkSurrenderCtx *mine = qbr::header(object)->surrender;
    const ZkSurrenderCtx *theirs = qbr::header(clone)->surrender;
    ASSERT_NE(theirs, nullptr);
    ASSERT_EQ(g_log.copies.size(), 2u);
    EXPECT_EQ(theirs->surrender, countingCallback);
    EXPECT_EQ(theirs->appData, g_log.copies[1]);
    EXPECT_NE(theirs->appData, mine->appData);
    EXPECT_EQ(theirs->free, freeAppData);

    // Each reports into its own copy; each copy is freed once.
    EXPECT_EQ(CorxReportSurrenderProgress(clone, 7, 0, 0), 0);
    EXPECT_EQ(static_cast<AppData *>(theirs->appData)->calls, 1);
    EXPECT_EQ(static_cast<AppData *>(mine->appData)->calls, 0);
    destroy(clone);
    ASSERT_EQ(g_log.freed.size(), 1u);
    EXPECT_EQ(g_log.freed[0], g_log.copies[1]);
    destroy(object);
    ASSERT_EQ(g_log.freed.size(), 2u);
    EXPECT_EQ(g_log.freed[1], g_log.copies[0]);
}

TEST_F(SurrenderTest, InnerObjectsReportThroughTheApplicationsCallback) {
    ZkObject *outer = makeObject(ctx(), ObjectKind::Key);
    AppData app;
    ZkSurrenderCallback callback{countingCallback, &app, copyAppData, freeAppData};
    ASSERT_EQ(keyParam(outer, &callback, 576), 0);
    const ZkSurrenderCtx *record = qbr::header(outer)->surrender;

    // An operation on the key builds an inner algorithm object.
    ZkObject *inner = makeObject(ctx(), ObjectKind::Algorithm);
    ASSERT_EQ(CorxSetObjectSurrenderCtx(inner, record), 0);
    const ZkSurrenderCtx *innerRecord = qbr::header(inner)->surrender;
    ASSERT_NE(innerRecord, nullptr);
    EXPECT_EQ(innerRecord->surrender, countingCallback);
    EXPECT_EQ(innerRecord->appData, record->appData); // the same data, no copy of its own
    EXPECT_EQ(innerRecord->copy, nullptr);
    EXPECT_EQ(innerRecord->free, nullptr);
    EXPECT_EQ(g_log.copies.size(), 1u);

    EXPECT_EQ(CorxReportSurrenderProgress(inner, 0x103, 3, 1), 0);
    EXPECT_EQ(static_cast<AppData *>(record->appData)->calls, 1);
    EXPECT_EQ(static_cast<AppData *>(record->appData)->lastData, record->appData);

    // The inner object goes first and frees nothing of the application's.
    destroy(inner);
    EXPECT_TRUE(g_log.freed.empty());
    destroy(outer);
    EXPECT_EQ(g_log.freed.size(), 1u);

    // A NULL record gives nothing to pass on.
    ZkObject *plain = makeObject(ctx(), ObjectKind::Algorithm);
    EXPECT_EQ(CorxSetObjectSurrenderCtx(plain, nullptr), 0);
    EXPECT_EQ(qbr::header(plain)->surrender, nullptr);
    destroy(plain);
}

// ---------------------------------------------------------------------------
// A long operation: steps of work, each reported before it runs.

// Runs `steps` steps on object, reporting (operation 0x101, detail 0, stage
// = step) before each; stops with the callback's answer.
int longOperation(ZkObject *object, int steps, int *done) {
    qbr::ErrorSite err(nullptr, object, "tests/unit/surrender_param_test", "longOperation");
    *done = 0;
    for (int step = 1; step <= steps; ++step) {
        if (int answer = CorxReportSurrenderProgress(object, 0x101, 0, step); answer != 0)
            return err.raise(answer, __LINE__);
        ++*done;
    }
    return 0;
}

TEST_F(SurrenderTest, TheCallbacksAnswerStopsALongOperation) {
    ZkObject *object = makeObject(ctx(), ObjectKind::Key);
    AppData app;
    app.answerAt = 3;
    app.answer = 7;
    ZkSurrenderCallback callback{countingCallback, &app, nullptr, nullptr};
    ASSERT_EQ(keyParam(object, &callback, 576), 0);

    int done = -1;
    ZkClearErrorCtx(tc_->errors());
    EXPECT_EQ(longOperation(object, 10, &done), 7);
    EXPECT_EQ(done, 2); // the third step never ran
    EXPECT_EQ(app.calls, 3);
    ASSERT_EQ(app.seen.size(), 3u);
    EXPECT_EQ(app.seen[2].operation, 0x101);
    EXPECT_EQ(app.seen[2].detail, 0);
    EXPECT_EQ(app.seen[2].stage, 3);
    EXPECT_EQ(tc_->lastStatuses(), std::vector<ZkU32>{7});
    // The progress record holds what was reported last.
    EXPECT_EQ(qbr::header(object)->surrender->progress.stage, 3);

    // Answering 0 all along lets it finish.
    app.answerAt = 0;
    EXPECT_EQ(longOperation(object, 10, &done), 0);
    EXPECT_EQ(done, 10);
    destroy(object);

    // Without a callback nothing stops it.
    ZkObject *quiet = makeObject(ctx(), ObjectKind::Key);
    EXPECT_EQ(longOperation(quiet, 4, &done), 0);
    EXPECT_EQ(done, 4);
    destroy(quiet);
}

// ---------------------------------------------------------------------------
// Through the key and parameter objects' own entry points.

TEST_F(SurrenderTest, ThroughTheObjectEntryPoints) {
    AppData app;
    ZkSurrenderCallback callback{countingCallback, &app, nullptr, nullptr};

    ZkAlgorithmObject *algorithm = nullptr;
    ASSERT_EQ(ZkCreateAlgorithmObject(ctx(), nullptr, nullptr, &algorithm), 0);
    EXPECT_EQ(ZkSetAlgorithmParam(algorithm, ZkAlgorithmParamSurrenderCallback, &callback), 0);
    void *out = nullptr;
    EXPECT_EQ(ZkGetAlgorithmParam(algorithm, ZkAlgorithmParamSurrenderCallback, &out), ZK_ERROR_INVALID_GET);
    EXPECT_EQ(ZkDestroyAlgorithmObject(&algorithm), 0);

    ZkKeyObject *key = nullptr;
    ASSERT_EQ(ZkCreateKeyObject(ctx(), ZkKeyImplDefault, nullptr, &key), 0);
    EXPECT_EQ(ZkSetKeyParam(key, ZkKeyParamSurrenderCallback, &callback), 0);
    EXPECT_EQ(ZkGetKeyParam(key, ZkKeyParamSurrenderCallback, &out), ZK_ERROR_INVALID_GET);
    EXPECT_EQ(ZkSetKeyParam(key, ZkKeyParamSurrenderCallback, &callback), ZK_ERROR_INVALID_SURRENDER_SET);
    EXPECT_EQ(ZkDestroyKeyObject(&key), 0);

    // Parameter objects work with the context's multiple-precision context.
    ZkMpIntCtx *mp = nullptr;
    ASSERT_EQ(ZkCreateMpIntCtx(ctx(), ZkMpIntImplOpenSSL, nullptr, &mp), 0);
    ASSERT_EQ(ZkSetLibCtxParam(ctx(), ZkLibCtxParamMpCtx, mp), 0);
    ASSERT_EQ(ZkDestroyMpIntCtx(&mp), 0);
    ZkParameterObject *params = nullptr;
    ASSERT_EQ(ZkCreateParameterObject(ctx(), ZkParameterImplDefault, nullptr, &params), 0);
    EXPECT_EQ(ZkSetParameterParam(params, ZkParameterParamSurrenderCallback, &callback), 0);
    EXPECT_EQ(ZkGetParameterParam(params, ZkParameterParamSurrenderCallback, &out), ZK_ERROR_INVALID_GET);
    EXPECT_EQ(ZkDestroyParameterObject(&params), 0);
}

} // namespace
} // namespace surrender_param_test
