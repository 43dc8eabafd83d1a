// Tests of parameter objects: creation with a multiple-precision context,
// the implementations, the generic parameter calls, generation and what a
// failed generation leaves, cloning and destruction.
//
// Each test runs in its own library context over the counting memory table,
// so that every block a test leaves behind shows.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "qbr-core/crypto/object/libctx.h"
#include "qbr-core/crypto/object/paramobj.h"
#include "quiblumo/quiblumo.h"
#include "support/counting_memory.h"
#include "toys/counter_random.h"

namespace parameter_object_test { // file-local names, distinct in a unity build
namespace {

using qbr::test::countingMemory;
using qbr::test::countingMemoryImpl;

using Bytes = std::vector<unsigned char>;

// The parameter data of the tests: one block of the memory table.
struct ToyParams {
    int value;
};

// Tallies that the callbacks below update, so a test can tell how often each one ran. SetUp puts
// them back to zero, which also clears cloneAnswer, so a forced failure cannot leak into the next
// test.
struct Counts {
    int dataDestroyed = 0;
    int generatorCtxDestroyed = 0;
    int clones = 0;
    int cloneAnswer = 0; // non-zero: the clone callback fails with it
};
Counts g_counts;

// Frees through the memory table of the object being destroyed, the same one newToyParams
// allocates from. The counter shows double or missing calls, the live count of the table shows a
// block that was never freed.
int destroyToyParams(ZkObject *object, void *data) {
    ++g_counts.dataDestroyed;
    qbr::tableFree(qbr::memoryOf(object), data);
    return 0;
}

int destroyGeneratorCtx(ZkObject *object, void *context) {
    ++g_counts.generatorCtxDestroyed;
    qbr::tableFree(qbr::memoryOf(object), context);
    return 0;
}

// Takes the block from the object's own table, so it counts towards live() and is hit by failAt.
// Returns null when the allocation fails; cloneToyParams turns that into ZK_ERROR_MEMORY.
ToyParams *newToyParams(ZkParameterObject *object, int value) {
    auto *data = static_cast<ToyParams *>(
        qbr::tableAlloc(qbr::memoryOf(object), sizeof(ToyParams), ZK_MEM_FLAG_OWNED_COPY, "test", __LINE__));
    if (data != nullptr)
        data->value = value;
    return data;
}

// The call is counted first, so even a clone forced to fail is seen. A forced answer returns
// before anything is allocated. The destroy function goes into the clone only once its data
// exists, so a clone that fails here carries neither data nor a callback to release it.
int cloneToyParams(ZkParameterObject *source, ZkParameterObject *clone) {
    ++g_counts.clones;
    if (g_counts.cloneAnswer != 0)
        return g_counts.cloneAnswer;
    ToyParams *data = newToyParams(clone, static_cast<ToyParams *>(source->data)->value);
    if (data == nullptr)
        return ZK_ERROR_MEMORY;
    clone->data = data;
    clone->dataDestroy = destroyToyParams;
    clone->cloneData = cloneToyParams;
    // The callback copies the flags word itself, and also hands on its own address, so a clone
    // made this way can be cloned in turn.
    clone->flags = source->flags;
    return 0;
}

// Loads toy parameters into an object, as a scheme's parameter function.
void loadToyParams(ZkParameterObject *object, int value) {
    object->data = newToyParams(object, value);
    object->dataDestroy = destroyToyParams;
    object->cloneData = cloneToyParams;
    object->flags = ZK_PARAMETER_HELD_IN_OBJECT | ZK_KEY_KIND_DSA;
}

// What the generators of the tests do.
enum class GenMode { Works, GeneratorFails, InstallsNothing, OnlyFlags, OnlyCallback, CallbackFails };
// Both stages read this. GeneratorFails, InstallsNothing, OnlyFlags and OnlyCallback change what
// toyGenerator leaves in the object, while CallbackFails lets toyGenerator finish normally and
// takes effect at the end of generateToyParams.
GenMode g_genMode = GenMode::Works;

// What the two stages of a generation were given. toyGenerator fills object, info, selector and
// random; generateToyParams fills the callback members. A null object therefore means the
// generator was not reached at all.
struct GenCall {
    ZkParameterObject *object = nullptr;
    void *info = nullptr;
    ZkU32 selector = 0;
    ZkRandomObject *random = nullptr;
    int callbacks = 0;
    ZkRandomObject *callbackRandom = nullptr;
    ZkU32 callbackFlags = 0;
};
GenCall g_gen;

// Second stage of a generation, installed by toyGenerator. It draws eight bytes and keeps the last
// as the parameter value, so a counter starting at 42 gives the value 42. If the random object
// fails, it returns before any data is made.
int generateToyParams(ZkParameterObject *object, ZkRandomObject *random, std::uint32_t flags) {
    ++g_gen.callbacks;
    g_gen.callbackRandom = random;
    g_gen.callbackFlags = flags;
    unsigned char value[8];
    if (int status = ZkGenerateRandomBytes(random, value, sizeof value); status != 0)
        return status;
    object->data = newToyParams(object, value[7]);
    object->dataDestroy = destroyToyParams;
    // The failure comes after data and its destroy function are in place, so the caller has
    // something to release. A failure before that point would not test the clean-up.
    return g_genMode == GenMode::CallbackFails ? ZK_ERROR_NO_PRIME_FOUND : 0;
}

// First stage of a generation. The arguments are recorded before any mode is looked at, so they
// can be checked whatever the outcome. Depending on the mode it then leaves the object untouched,
// partly set up, or ready for the callback.
int toyGenerator(ZkParameterObject *object, void *info, ZkU32 selector, ZkRandomObject *random) {
    g_gen.object = object;
    g_gen.info = info;
    g_gen.selector = selector;
    g_gen.random = random;
    if (g_genMode == GenMode::InstallsNothing)
        return 0;
    // The context is installed before the GeneratorFails return, so a failing generator still
    // leaves a block that must be released through destroyGeneratorCtx.
    object->generatorCtx = qbr::tableAlloc(qbr::memoryOf(object), 8, ZK_MEM_FLAG_OWNED_COPY, "test", __LINE__);
    object->generatorCtxDestroy = destroyGeneratorCtx;
    if (g_genMode == GenMode::GeneratorFails)
        return ZK_ERROR_HARDWARE;
    if (g_genMode != GenMode::OnlyCallback)
        object->flags = ZK_PARAMETER_HELD_IN_OBJECT | ZK_KEY_KIND_DSA;
    if (g_genMode != GenMode::OnlyFlags)
        object->generate = generateToyParams;
    return 0;
}

// Records how it was called and answers g_paramAnswer.
struct ParamCall {
    int calls = 0;
    void *info = nullptr;
    ZkU32 selector = 0;
};
ParamCall g_paramCall;
int g_paramAnswer = 0;

// Leaves info alone, so anything that changes in a caller's output variable was done by the
// generic call and not by this function.
int recordingParam(ZkParameterObject *, void *info, ZkU32 selector) {
    ++g_paramCall.calls;
    g_paramCall.info = info;
    g_paramCall.selector = selector;
    return g_paramAnswer;
}

// One line of the error record, reduced to what the tests compare. isNew separates the function
// where a status arose from those that merely passed it on: a failing implementation gives a new
// entry, and the creating call above it a passed one.
struct Entry {
    ZkU32 status;
    std::string function;
    bool isNew;
    bool operator==(const Entry &o) const { return status == o.status && function == o.function && isNew == o.isNew; }
};

// Lets the test framework print a mismatched record readably, for example {12,
// ZkCreateParameterObject, new}, where it would otherwise show raw bytes.
std::ostream &operator<<(std::ostream &os, const Entry &e) {
    return os << "{" << e.status << ", " << e.function << ", " << (e.isNew ? "new" : "passed") << "}";
}

using Entries = std::vector<Entry>;

// ---------------------------------------------------------------------------

class ParameterTest : public ::testing::Test {
protected:
    // The counting table is reset before the library context is made, so every block from here on
    // is counted and must be gone by the end of TearDown. The multiple-precision context is
    // created but not made the library context's default; a test that wants that calls
    // loadDefaultMp.
    void SetUp() override {
        countingMemory().reset();
        g_counts = Counts{};
        g_genMode = GenMode::Works;
        g_gen = GenCall{};
        g_paramCall = ParamCall{};
        g_paramAnswer = 0;
        ASSERT_EQ(ZkCreateLibCtx(countingMemoryImpl, nullptr, ZkThreadImplPThread, nullptr, &ctx_), 0);
        ASSERT_EQ(ZkCreateErrorCtx(ctx_, ZkErrorCtxImplBasic, nullptr, &errors_), 0);
        ASSERT_EQ(ZkSetLibCtxParam(ctx_, ZkLibCtxParamErrorCtx, errors_), 0);
        ZkErrorStack *record = nullptr; // the thread's first record is made once and kept
        // Asking for the record now puts its one-time allocation before any live() reading.
        // Otherwise the first error inside a test would raise the count and look like a leak of
        // the call being tested.
        ZkGetErrorStack(errors_, 0, &record);
        ASSERT_EQ(ZkCreateMpIntCtx(ctx_, ZkMpIntImplOpenSSL, nullptr, &mp_), 0);
    }

    // The parameter object goes first because it holds a reference on the multiple-precision
    // context, and the library context goes last because the others were created in it. Destroying
    // a null params_ answers 0, so tests may already have destroyed it. The live count is read at
    // the very end, when nothing may remain.
    void TearDown() override {
        EXPECT_EQ(ZkDestroyParameterObject(&params_), 0);
        EXPECT_EQ(ZkDestroyMpIntCtx(&mp_), 0);
        EXPECT_EQ(ZkDestroyErrorCtx(&errors_), 0);
        EXPECT_EQ(ZkDestroyLibCtx(&ctx_), 0);
        EXPECT_EQ(countingMemory().live.load(), 0);
    }

    void loadDefaultMp() { ASSERT_EQ(ZkSetLibCtxParam(ctx_, ZkLibCtxParamMpCtx, mp_), 0); }

    // Tests compare this with an earlier reading instead of a fixed number, since the fixture and
    // possibly the library context's default hold references too.
    ZkU32 mpRefs() const { return qbr::header(mp_)->refCount; }

    // Reads the newest record, at index count - 1, so with one record that is index 0. The result
    // is empty when there is no record or it cannot be fetched. Entries come in stored order, the
    // function that raised the status before those that passed it on.
    Entries recorded() const {
        Entries entries;
        ZkU32 count = 0;
        ZkErrorStack *record = nullptr;
        if (ZkGetErrorCtxCount(errors_, &count) != 0 || count == 0 ||
            ZkGetErrorStack(errors_, count - 1, &record) != 0)
            return entries;
        for (ZkU32 i = 0; i < record->entryCount; ++i) {
            const ZkErrorStackEntry &e = record->entries[i];
            entries.push_back({e.status, e.functionName ? e.functionName : "", (e.flags & ZK_ERROR_FLAG_NEW) != 0});
        }
        return entries;
    }

    void clearErrors() { ZkClearErrorCtx(errors_); }
    // Clears the recorded errors first, so that memory they hold is not mistaken for blocks left
    // by the call under test. As a side effect recorded() has nothing from earlier calls
    // afterwards, so entries must be checked before calling this.
    long live() {
        clearErrors();
        return countingMemory().live.load();
    }

    // The bytes are allocated from the object's own table because the object owns its items:
    // destroying it has to free them, or TearDown finds them still live.
    static void setItem(ZkParameterObject *object, ZkItem &item, const Bytes &bytes) {
        item.data = static_cast<unsigned char *>(
            qbr::tableAlloc(qbr::memoryOf(object), static_cast<ZkU32>(bytes.size()), ZK_MEM_FLAG_OWNED_COPY, "test",
                            __LINE__));
        std::memcpy(item.data, bytes.data(), bytes.size());
        item.len = static_cast<ZkU32>(bytes.size());
    }

    static Bytes bytesOf(const ZkItem &item) { return Bytes(item.data, item.data + item.len); }

    ZkLibCtx *ctx_ = nullptr;
    ZkErrorCtx *errors_ = nullptr;
    ZkMpIntCtx *mp_ = nullptr;
    ZkParameterObject *params_ = nullptr; // destroyed by TearDown
};

// ---------------------------------------------------------------------------
// Creation

TEST_F(ParameterTest, CreationWithoutAnyMultiplePrecisionContextAnswers12) {
    // Reading the count also empties the error record, so the single entry expected below can only
    // come from the first creation.
    const long before = live();
    EXPECT_EQ(ZkCreateParameterObject(ctx_, ZkParameterImplDefault, nullptr, &params_), ZK_ERROR_INVALID_SET);
    EXPECT_EQ(params_, nullptr);
    EXPECT_EQ(recorded(), (Entries{{ZK_ERROR_INVALID_SET, "ZkCreateParameterObject", true}}));
    EXPECT_EQ(ZkCreateParameterObject(ctx_, nullptr, nullptr, &params_), ZK_ERROR_INVALID_SET);
    EXPECT_EQ(params_, nullptr);
    EXPECT_EQ(live(), before);
}

TEST_F(ParameterTest, CreationTakesAReferenceOnTheLibraryContextsDefault) {
    loadDefaultMp();
    // Taken after the default is set, so a reference that the library context may hold is already
    // included and the difference of one belongs to the parameter object alone.
    const ZkU32 refs = mpRefs();
    ASSERT_EQ(ZkCreateParameterObject(ctx_, ZkParameterImplDefault, nullptr, &params_), 0);
    EXPECT_TRUE(qbr::isKindWord(qbr::header(params_)->typeWord, qbr::ObjectKind::Parameter));
    EXPECT_EQ(params_->mpCtx, mp_);
    EXPECT_EQ(params_->impl, ZkParameterImplDefault);
    EXPECT_EQ(params_->flags, 0u);
    EXPECT_EQ(qbr::header(params_)->clone, CorxCloneParameterObject);
    EXPECT_EQ(mpRefs(), refs + 1);
    EXPECT_EQ(ZkDestroyParameterObject(&params_), 0);
    EXPECT_EQ(params_, nullptr);
    EXPECT_EQ(mpRefs(), refs);

    // The slot can be reused only because destruction set params_ to null; creation refuses a slot
    // that already holds a pointer. With no implementation named, the default context is still
    // picked up.
    ASSERT_EQ(ZkCreateParameterObject(ctx_, nullptr, nullptr, &params_), 0);
    EXPECT_EQ(params_->mpCtx, mp_);
}

TEST_F(ParameterTest, CreationArgumentStatuses) {
    loadDefaultMp();
    EXPECT_EQ(ZkCreateParameterObject(ctx_, nullptr, nullptr, nullptr), ZK_ERROR_NULL_ARG);
    EXPECT_EQ(ZkCreateParameterObject(nullptr, nullptr, nullptr, &params_), ZK_ERROR_NULL_ARG);
    // Any non-null address serves here, as the call must refuse a filled slot before it looks at
    // what the pointer refers to.
    auto *set = reinterpret_cast<ZkParameterObject *>(&g_counts);
    EXPECT_EQ(ZkCreateParameterObject(ctx_, nullptr, nullptr, &set), ZK_ERROR_NON_NULL_ARG);

    // A failing implementation takes the object with it.
    const long before = live();
    int info = 1;
    EXPECT_EQ(ZkCreateParameterObject(ctx_, ZkParameterImplDefault, &info, &params_),
              ZK_ERROR_INVALID_ASSOCIATED_INFO);
    EXPECT_EQ(params_, nullptr);
    EXPECT_EQ(recorded(), (Entries{{ZK_ERROR_INVALID_ASSOCIATED_INFO, "ZkParameterImplDefault", true},
                                   {ZK_ERROR_INVALID_ASSOCIATED_INFO, "ZkCreateParameterObject", false}}));
    EXPECT_EQ(live(), before);
}

// Makes the first, then the second, then each later allocation of one creation fail, until a
// creation gets through. If creation needed three allocations, n = 1 to 3 would fail and n = 4
// succeed. Every failure must answer ZK_ERROR_MEMORY, leave the slot null and bring the live count
// back to its start.
TEST_F(ParameterTest, EveryAllocationFailureOfCreationLeavesNothing) {
    loadDefaultMp();
    for (long n = 1;; ++n) {
        const long before = live();
        // failAt is an absolute call number, so the calls made so far are added: after 50 calls, n
        // = 1 aims at call 51, the next one.
        countingMemory().failAt = countingMemory().mallocCalls.load() + n;
        ZkParameterObject *object = nullptr;
        const int status = ZkCreateParameterObject(ctx_, ZkParameterImplMpCtx, nullptr, &object);
        // Switched off before anything else runs, so the destruction and the checks below work
        // with normal memory.
        countingMemory().failAt = -1;
        if (status == 0) {
            EXPECT_EQ(ZkDestroyParameterObject(&object), 0);
            break;
        }
        EXPECT_EQ(status, ZK_ERROR_MEMORY) << "allocation " << n;
        EXPECT_EQ(object, nullptr);
        EXPECT_EQ(live(), before) << "allocation " << n;
        // Bounds the loop, which would otherwise run on for ever if creation never succeeded.
        ASSERT_LT(n, 20);
    }
}

// Calls the implementation directly while params_ is still null. The default implementation takes
// no info and answers only the set selector, so a set with null info succeeds even without an
// object.
TEST_F(ParameterTest, DefaultImplementationStatuses) {
    int info = 0;
    EXPECT_EQ(ZkParameterImplDefault(&params_, nullptr, ZK_SEL_PARAMETER_PARAM_SET), 0);
    EXPECT_EQ(ZkParameterImplDefault(&params_, &info, ZK_SEL_PARAMETER_PARAM_SET), ZK_ERROR_INVALID_ASSOCIATED_INFO);
    EXPECT_EQ(ZkParameterImplDefault(&params_, nullptr, ZK_SEL_PARAMETER_PARAM_GET), ZK_ERROR_INVALID_TYPE);
}

TEST_F(ParameterTest, MultiplePrecisionImplementation) {
    // None given and none in the library context; not a context.
    EXPECT_EQ(ZkCreateParameterObject(ctx_, ZkParameterImplMpCtx, nullptr, &params_),
              ZK_ERROR_INVALID_ASSOCIATED_INFO);
    EXPECT_EQ(ZkCreateParameterObject(ctx_, ZkParameterImplMpCtx, errors_, &params_),
              ZK_ERROR_INVALID_ASSOCIATED_INFO);
    EXPECT_EQ(params_, nullptr);

    // The two refused creations above come before this reading, and the slot they leave null is
    // used again for the successful one.
    const ZkU32 refs = mpRefs();
    ASSERT_EQ(ZkCreateParameterObject(ctx_, ZkParameterImplMpCtx, mp_, &params_), 0);
    EXPECT_EQ(params_->mpCtx, mp_);
    EXPECT_EQ(params_->implInfo, mp_); // kept for clones
    EXPECT_EQ(params_->impl, ZkParameterImplMpCtx);
    EXPECT_EQ(mpRefs(), refs + 1);
    EXPECT_EQ(ZkParameterImplMpCtx(&params_, mp_, ZK_SEL_PARAMETER_PARAM_GET), ZK_ERROR_INVALID_TYPE);
    // Run again it would drop the reference it holds: refused.
    EXPECT_EQ(ZkParameterImplMpCtx(&params_, mp_, ZK_SEL_PARAMETER_PARAM_SET), ZK_ERROR_INVALID_SET);
    EXPECT_EQ(mpRefs(), refs + 1);
    EXPECT_EQ(ZkDestroyParameterObject(&params_), 0);
    EXPECT_EQ(mpRefs(), refs);

    // NULL names the library context's default.
    loadDefaultMp();
    ASSERT_EQ(ZkCreateParameterObject(ctx_, ZkParameterImplMpCtx, nullptr, &params_), 0);
    EXPECT_EQ(params_->mpCtx, mp_);
    EXPECT_EQ(params_->implInfo, mp_);
}

// ---------------------------------------------------------------------------
// Parameter calls

TEST_F(ParameterTest, GenericCallStatuses) {
    loadDefaultMp();
    ASSERT_EQ(ZkCreateParameterObject(ctx_, nullptr, nullptr, &params_), 0);
    // An existing object of another kind: its memory can be read, so the calls can inspect its
    // type word and find that it is not a parameter object.
    auto *wrong = reinterpret_cast<ZkParameterObject *>(errors_);
    int info = 0;
    void *out = &info;

    EXPECT_EQ(ZkSetParameterParam(nullptr, recordingParam, &info), ZK_ERROR_NULL_ARG);
    clearErrors();
    EXPECT_EQ(ZkSetParameterParam(wrong, recordingParam, &info), ZK_ERROR_INVALID_PARAM_OBJ);
    EXPECT_EQ(ZkGetParameterParam(wrong, recordingParam, &out), ZK_ERROR_INVALID_PARAM_OBJ);
    EXPECT_TRUE(recorded().empty()); // nothing names a context to record into
    EXPECT_EQ(ZkSetParameterParam(params_, nullptr, &info), ZK_ERROR_NULL_ARG);
    EXPECT_EQ(recorded(), (Entries{{ZK_ERROR_NULL_ARG, "ZkSetParameterParam", true}}));
    EXPECT_EQ(ZkGetParameterParam(nullptr, recordingParam, &out), ZK_ERROR_NULL_ARG);
    EXPECT_EQ(ZkGetParameterParam(params_, nullptr, &out), ZK_ERROR_NULL_ARG);
    EXPECT_EQ(ZkGetParameterParam(params_, recordingParam, nullptr), ZK_ERROR_NULL_ARG);
    // None of the refusals above got as far as the parameter function, since it counts each call
    // it receives.
    EXPECT_EQ(g_paramCall.calls, 0);

    ASSERT_EQ(ZkSetParameterParam(params_, recordingParam, &info), 0);
    EXPECT_EQ(g_paramCall.info, &info);
    EXPECT_EQ(g_paramCall.selector, ZK_SEL_PARAMETER_PARAM_SET);
    ASSERT_EQ(ZkGetParameterParam(params_, recordingParam, &out), 0);
    // A get hands the function the address of the caller's variable, where a set hands over the
    // pointer itself.
    EXPECT_EQ(g_paramCall.info, &out);
    EXPECT_EQ(g_paramCall.selector, ZK_SEL_PARAMETER_PARAM_GET);
    // out pointed at info before the call and recordingParam wrote nothing, so it is
    // ZkGetParameterParam that sets the output to null before calling the function.
    EXPECT_EQ(out, nullptr);

    // The function answers an error without recording one, so the only entry is that of the
    // generic call, marked as passed because the status did not arise there.
    g_paramAnswer = ZK_ERROR_INVALID_PARAMS;
    clearErrors();
    EXPECT_EQ(ZkGetParameterParam(params_, recordingParam, &out), ZK_ERROR_INVALID_PARAMS);
    EXPECT_EQ(recorded(), (Entries{{ZK_ERROR_INVALID_PARAMS, "ZkGetParameterParam", false}}));
}

// ---------------------------------------------------------------------------
// Generation

class ParameterGenerationTest : public ParameterTest {
protected:
    // Adds a random object whose output follows from a counter starting at 42, which makes the
    // generated value predictable, and a parameter object with no data yet for
    // ZkGenerateParameters to fill.
    void SetUp() override {
        ParameterTest::SetUp();
        loadDefaultMp();
        qbr::test::CounterRandom settings;
        settings.counter = 42;
        ASSERT_EQ(ZkCreateRandomObject(ctx_, qbr::test::counterRandomImpl, &settings, &random_), 0);
        ASSERT_EQ(ZkCreateParameterObject(ctx_, nullptr, nullptr, &params_), 0);
    }
    // The random object has to go before the base class destroys the library context and checks
    // that no block is live.
    void TearDown() override {
        EXPECT_EQ(ZkDestroyRandomObject(&random_), 0);
        ParameterTest::TearDown();
    }
    ZkRandomObject *random_ = nullptr;
};

TEST_F(ParameterGenerationTest, GeneratorThenCallbackMakeTheParameters) {
    int info = 0;
    ASSERT_EQ(ZkGenerateParameters(toyGenerator, &info, random_, params_), 0);
    EXPECT_EQ(g_gen.object, params_);
    EXPECT_EQ(g_gen.info, &info);
    EXPECT_EQ(g_gen.selector, ZK_SEL_PARAMETER_PARAM_SET);
    EXPECT_EQ(g_gen.random, random_);
    EXPECT_EQ(g_gen.callbacks, 1);
    EXPECT_EQ(g_gen.callbackRandom, random_);
    // The callback is given the flags word that toyGenerator put into the object, not a value of
    // the caller's.
    EXPECT_EQ(g_gen.callbackFlags, ZK_PARAMETER_HELD_IN_OBJECT | ZK_KEY_KIND_DSA);
    ASSERT_NE(params_->data, nullptr);
    EXPECT_EQ(static_cast<ToyParams *>(params_->data)->value, 42); // low byte of the counter's value

    // Generating into loaded parameters.
    EXPECT_EQ(ZkGenerateParameters(toyGenerator, &info, random_, params_), ZK_ERROR_INVALID_PARAM_OBJ);
    EXPECT_EQ(g_gen.callbacks, 1);
    EXPECT_EQ(ZkDestroyParameterObject(&params_), 0);
    // Each count covers the generation, the refused second attempt and the destruction together,
    // so neither block was released twice or forgotten.
    EXPECT_EQ(g_counts.dataDestroyed, 1);
    EXPECT_EQ(g_counts.generatorCtxDestroyed, 1);
}

TEST_F(ParameterGenerationTest, ArgumentStatuses) {
    EXPECT_EQ(ZkGenerateParameters(toyGenerator, nullptr, random_, nullptr), ZK_ERROR_NULL_ARG);
    EXPECT_EQ(ZkGenerateParameters(toyGenerator, nullptr, random_, reinterpret_cast<ZkParameterObject *>(random_)),
              ZK_ERROR_INVALID_PARAM_OBJ);
    EXPECT_EQ(ZkGenerateParameters(nullptr, nullptr, random_, params_), ZK_ERROR_NULL_ARG);
    loadToyParams(params_, 5);
    clearErrors();
    EXPECT_EQ(ZkGenerateParameters(toyGenerator, nullptr, random_, params_), ZK_ERROR_INVALID_PARAM_OBJ);
    EXPECT_EQ(recorded(), (Entries{{ZK_ERROR_INVALID_PARAM_OBJ, "ZkGenerateParameters", true}}));
    // The refusals happen before the generator is called, and the value check after it shows that
    // the parameters already loaded were left as they were.
    EXPECT_EQ(g_gen.object, nullptr);
    EXPECT_EQ(static_cast<ToyParams *>(params_->data)->value, 5);
}

// One way for a generation to fail. arisesInDriver is true when the generator itself answers 0 and
// ZkGenerateParameters finds the object incomplete, so its entry is new; it is false when a status
// from either stage is passed on.
struct GenFailureCase {
    const char *name;
    GenMode mode;
    int status;
    bool arisesInDriver;
};

TEST_F(ParameterGenerationTest, AFailedGenerationLeavesNoParameters) {
    const GenFailureCase cases[] = {
        {"generator fails", GenMode::GeneratorFails, ZK_ERROR_HARDWARE, false},
        {"generator installs nothing", GenMode::InstallsNothing, ZK_ERROR_INVALID_PARAM_OBJ, true},
        {"generator sets no flags word", GenMode::OnlyCallback, ZK_ERROR_INVALID_PARAM_OBJ, true},
        {"generator installs no callback", GenMode::OnlyFlags, ZK_ERROR_INVALID_PARAM_OBJ, true},
        {"callback fails after making data", GenMode::CallbackFails, ZK_ERROR_NO_PRIME_FOUND, false},
    };
    // All cases run on the same object, so each one also depends on the previous failure having
    // cleared it. An object still holding flags or data would be refused as already loaded and the
    // generator not run.
    for (const GenFailureCase &c : cases) {
        SCOPED_TRACE(c.name);
        g_counts = Counts{};
        g_genMode = c.mode;
        clearErrors();
        EXPECT_EQ(ZkGenerateParameters(toyGenerator, nullptr, random_, params_), c.status);
        EXPECT_EQ(recorded().back(), (Entry{static_cast<ZkU32>(c.status), "ZkGenerateParameters", c.arisesInDriver}));
        EXPECT_EQ(params_->flags, 0u);
        EXPECT_EQ(params_->data, nullptr);
        EXPECT_EQ(params_->generate, nullptr);
        EXPECT_EQ(params_->generatorCtx, nullptr);
        // InstallsNothing returns before the context is allocated, so there is nothing to destroy;
        // in the other modes the context exists and must be released once. Data exists only in the
        // case whose callback fails after making it.
        EXPECT_EQ(g_counts.generatorCtxDestroyed, c.mode == GenMode::InstallsNothing ? 0 : 1);
        EXPECT_EQ(g_counts.dataDestroyed, c.mode == GenMode::CallbackFails ? 1 : 0);
    }
    // The object can be generated into after all that.
    g_genMode = GenMode::Works;
    EXPECT_EQ(ZkGenerateParameters(toyGenerator, nullptr, random_, params_), 0);
    EXPECT_NE(params_->data, nullptr);
}

// ---------------------------------------------------------------------------
// Cloning

TEST_F(ParameterTest, CloneHoldsItsOwnReferenceAndCopies) {
    ASSERT_EQ(ZkCreateParameterObject(ctx_, ZkParameterImplMpCtx, mp_, &params_), 0);
    loadToyParams(params_, 1234);
    setItem(params_, params_->encoding, {0x30, 0x03, 0x02, 0x01, 0x07});
    setItem(params_, params_->second, {0xAB, 0xCD});
    params_->cloneWord = 0xFEEDF00Du;
    // Read while the source already holds its reference. The clone raises the count by one, and
    // destroying the source brings it back to this value with the clone's reference still in
    // place.
    const ZkU32 refs = mpRefs();

    ZkObject *made = nullptr;
    ASSERT_EQ(ZkCloneObject(params_, &made), 0);
    auto *clone = static_cast<ZkParameterObject *>(made);
    ASSERT_TRUE(qbr::isParameterObject(clone));
    EXPECT_NE(clone, params_);
    EXPECT_EQ(clone->mpCtx, mp_);
    EXPECT_EQ(mpRefs(), refs + 1);
    EXPECT_EQ(clone->impl, ZkParameterImplMpCtx);
    EXPECT_EQ(g_counts.clones, 1);
    ASSERT_NE(clone->data, nullptr);
    EXPECT_NE(clone->data, params_->data);
    EXPECT_EQ(static_cast<ToyParams *>(clone->data)->value, 1234);
    EXPECT_EQ(clone->flags, params_->flags);
    EXPECT_NE(clone->encoding.data, params_->encoding.data);
    EXPECT_EQ(bytesOf(clone->encoding), bytesOf(params_->encoding));
    EXPECT_NE(clone->second.data, params_->second.data);
    EXPECT_EQ(bytesOf(clone->second), bytesOf(params_->second));
    EXPECT_EQ(clone->cloneWord, 0xFEEDF00Du);

    // The clone lives on without its source.
    EXPECT_EQ(ZkDestroyParameterObject(&params_), 0);
    EXPECT_EQ(mpRefs(), refs);
    EXPECT_EQ(static_cast<ToyParams *>(clone->data)->value, 1234);
    EXPECT_EQ(bytesOf(clone->encoding), (Bytes{0x30, 0x03, 0x02, 0x01, 0x07}));
    // Destroying the source set params_ to null; storing the clone there lets TearDown destroy it.
    params_ = clone;
}

TEST_F(ParameterTest, CloneOfAnObjectMadeWithoutImplementationKeepsItsContext) {
    loadDefaultMp();
    ASSERT_EQ(ZkCreateParameterObject(ctx_, nullptr, nullptr, &params_), 0);
    // The library context lets its default go: the clone still gets the
    // source's context, not none.
    ASSERT_EQ(ZkSetLibCtxParam(ctx_, ZkLibCtxParamMpCtx, nullptr), 0);
    ZkObject *made = nullptr;
    ASSERT_EQ(ZkCloneObject(params_, &made), 0);
    auto *clone = static_cast<ZkParameterObject *>(made);
    EXPECT_EQ(clone->mpCtx, mp_);
    // Nothing to copy: no clone callback, no items.
    EXPECT_EQ(clone->data, nullptr);
    EXPECT_EQ(clone->flags, 0u);
    EXPECT_EQ(clone->encoding.data, nullptr);
    EXPECT_EQ(ZkDestroyParameterObject(&clone), 0);
}

TEST_F(ParameterTest, FailedCloneLeavesNothing) {
    ASSERT_EQ(ZkCreateParameterObject(ctx_, ZkParameterImplMpCtx, mp_, &params_), 0);
    loadToyParams(params_, 9);
    setItem(params_, params_->encoding, {1, 2, 3});
    setItem(params_, params_->second, {4, 5});
    const ZkU32 refs = mpRefs();

    // First failure: the callback refuses after the clone object has been started, so the
    // half-made clone and its reference on the context must both be undone.
    g_counts.cloneAnswer = ZK_ERROR_INVALID_PARAMS;
    const long before = live();
    ZkObject *made = nullptr;
    EXPECT_EQ(ZkCloneObject(params_, &made), ZK_ERROR_INVALID_PARAMS);
    EXPECT_EQ(made, nullptr);
    EXPECT_EQ(mpRefs(), refs);
    EXPECT_EQ(live(), before);
    // Without this the callback would go on answering the forced status, and the loop below would
    // neither see ZK_ERROR_MEMORY nor reach a successful clone.
    g_counts.cloneAnswer = 0;

    // Every allocation of a clone failing in turn.
    for (long n = 1;; ++n) {
        const long start = live();
        countingMemory().failAt = countingMemory().mallocCalls.load() + n;
        made = nullptr;
        const int status = ZkCloneObject(params_, &made);
        countingMemory().failAt = -1;
        if (status == 0) {
            // The successful clone has a single reference, so releasing it destroys the clone;
            // anything left over would show in TearDown's live count.
            ZkReleaseObjectReferencePtr(made);
            break;
        }
        EXPECT_EQ(status, ZK_ERROR_MEMORY) << "allocation " << n;
        EXPECT_EQ(made, nullptr);
        EXPECT_EQ(mpRefs(), refs);
        EXPECT_EQ(live(), start) << "allocation " << n;
        ASSERT_LT(n, 20);
    }
    // Called directly, the clone function checks the kind of its source for itself and refuses an
    // object that is not a parameter object.
    EXPECT_EQ(CorxCloneParameterObject(errors_, &made), ZK_ERROR_INVALID_PARAM_OBJ);
}

// ---------------------------------------------------------------------------
// Destruction

TEST_F(ParameterTest, DestructionRunsEveryDestroyFunctionOnce) {
    loadDefaultMp();
    ASSERT_EQ(ZkCreateParameterObject(ctx_, nullptr, nullptr, &params_), 0);
    loadToyParams(params_, 1);
    // Taken straight from the library context's table, which is also where destroyGeneratorCtx
    // returns it by way of the object.
    params_->generatorCtx = qbr::tableAlloc(ctx_->memory, 8, ZK_MEM_FLAG_NONE, "test", __LINE__);
    params_->generatorCtxDestroy = destroyGeneratorCtx;
    setItem(params_, params_->encoding, {1});
    setItem(params_, params_->second, {2});
    EXPECT_EQ(ZkDestroyParameterObject(&params_), 0);
    EXPECT_EQ(params_, nullptr);
    EXPECT_EQ(g_counts.dataDestroyed, 1);
    EXPECT_EQ(g_counts.generatorCtxDestroyed, 1);

    // Destroying is harmless on a null address and on a null pointer behind a valid address;
    // TearDown relies on the second. A wrong kind of object is refused and the caller's pointer
    // stays as it was.
    EXPECT_EQ(ZkDestroyParameterObject(nullptr), 0);
    EXPECT_EQ(ZkDestroyParameterObject(&params_), 0);
    auto *wrong = reinterpret_cast<ZkParameterObject *>(errors_);
    EXPECT_EQ(ZkDestroyParameterObject(&wrong), ZK_ERROR_INVALID_PARAM_OBJ);
    EXPECT_EQ(wrong, reinterpret_cast<ZkParameterObject *>(errors_));
}

} // namespace
} // namespace parameter_object_test
