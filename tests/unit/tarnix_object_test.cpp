// tarnix_object_test.cpp - the secure-file object and its drivers, against
// a scripted implementation that records what each slot receives: creation
// and destruction, the parameter entries, argument checks and defaults of
// every driver, the support-object kind checks, the signature check's "no
// success without a signer", and the output-length implementation.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "qbr-core/crypto/object/libctx_layout.h"
#include "qbr-core/ibe/cert/vfylist.h"
#include "qbr-core/ibe/pellisk/common/tarnix_object.h"
#include "support/counting_memory.h"
#include "support/test_context.h"

namespace tarnix_object_test {
namespace {

using namespace qbr::tarnix;
using qbr::test::TestContext;

// What the scripted implementation installs, answers and records.
struct Script {
    // Set up.
    ZkU32 kind = kKindV1;
    // Together with the kind this makes a default Script a freshly created writer. makeReader
    // overwrites the state, and tests may set it to any stage before make, because scriptedImpl
    // hands it to install unchanged.
    ZkU32 state = kWriterCreated;
    // The two flags pick which group of slots scriptedImpl fills. A group left out stays null, and
    // its drivers then answer ZK_ERROR_INVALID_TARNIX_OBJ.
    bool writer = true;
    bool reader = false;
    // A non-zero value makes scriptedImpl return before install, so destroyScript is not
    // registered and destroyCalls stays 0.
    int implStatus = 0;
    bool allocate = false;   // the implementation allocates a block it keeps
    // Answers.
    int slotStatus = 0;
    // The verify slot writes this to its result even when slotStatus is a failure, so a test can
    // see the driver put 0 in its place.
    ZkU32 verified = 0;
    ZkU32 reportConsumed = 0;  // ReadUpdate/ReadFinal report this many
    // Zero switches the length-fixing branch of writeStep off, and the slot then just returns
    // slotStatus.
    std::uint64_t total = 0;   // WriteUpdate on empty input fixes this total
    // Records.
    int implCalls = 0;
    ZkU32 implSelector = 0;
    void *implInfo = nullptr;
    int destroyCalls = 0;
    ZkTarnixObject *destroyObject = nullptr;
    void *destroyContext = nullptr;
    void *block = nullptr;
    int slotCalls = 0;
    ZkPolicyCtx *policy = nullptr;
    ZkStorageCtx *storage = nullptr;
    ZkTransportCtx *transport = nullptr;
    ZkRandomObject *random = nullptr;
    ZkCertVerifyCtx *certVerify = nullptr;
    void *options = nullptr;
    ZkVerifyFailureList *failures = nullptr;
    // Counted inside the verify slot, not after the driver returns, so 0 means the list was
    // already empty when the slot ran. A remaining 99 means no list arrived or the slot did not
    // run.
    ZkU32 failureCountAtVerify = 99;
    const std::uint8_t *input = nullptr;
    ZkU32 inputLength = 0;
    std::uint8_t *output = nullptr;
    ZkU32 outputSize = 0;
};

// Valid only after install, which receives the Script as the object's context. The slots below
// meet this condition because install is also what puts them on the object.
Script *scriptOf(ZkTarnixObject *object) { return static_cast<Script *>(object->implCtx); }

// Runs when the last reference to the object goes. The Script itself is a local of the test and is
// not freed here, so it must outlive its object; only the block made by scriptedImpl is released.
void destroyScript(ZkTarnixObject *object, void *context) {
    auto *script = static_cast<Script *>(context);
    ++script->destroyCalls;
    script->destroyObject = object;
    script->destroyContext = context;
    // The block goes back to the same memory context that supplied it, reached through the object,
    // so the object must still be usable here. With allocate off, the pointer passed is null.
    qbr::tableFree(memoryOf(object), script->block);
    script->block = nullptr;
}

// Records the support objects as the driver passes them on, after its checks and defaults. That is
// how a test that passes null can still find the library context's random object in the script.
int writeInit(ZkTarnixObject *object, ZkPolicyCtx *policy, ZkStorageCtx *storage, ZkTransportCtx *transport,
              ZkRandomObject *random) {
    Script *s = scriptOf(object);
    ++s->slotCalls;
    s->policy = policy;
    s->storage = storage;
    s->transport = transport;
    s->random = random;
    // The slot moves the state itself, and only on success; with a failing slotStatus the object
    // keeps the state it had.
    if (s->slotStatus == 0)
        object->state = kWriterInit;
    return s->slotStatus;
}

// Serves as both writeUpdate and writeFinal, so one set of records covers the two drivers. On the
// ordinary path outLength is left as the driver handed it over.
int writeStep(ZkTarnixObject *object, ZkRandomObject *random, const std::uint8_t *input, ZkU32 length,
              std::uint8_t *output, ZkU32 size, ZkU32 *outLength) {
    Script *s = scriptOf(object);
    ++s->slotCalls;
    s->random = random;
    s->input = input;
    s->inputLength = length;
    s->output = output;
    s->outputSize = size;
    // Plays a writer that works out its total length on the first step after Init. The state test
    // makes it fire once: the branch moves the object to kWriterFixed, and later steps fall
    // through to slotStatus.
    if (s->total != 0 && object->state == kWriterInit) {
        object->totalOutputLen = s->total;
        object->state = kWriterFixed;
        *outLength = 7;
        // This status is the answer the length query waits for. It turns it into success and
        // reports totalOutputLen, while a 0 from the same step would make the query fail with
        // ZK_ERROR_GENERAL.
        return ZK_ERROR_BUFFER_TOO_SMALL;
    }
    return s->slotStatus;
}

// Leaves the state alone, unlike writeInit; reader tests choose their state up front through
// makeReader.
int readInit(ZkTarnixObject *object) {
    ++scriptOf(object)->slotCalls;
    return scriptOf(object)->slotStatus;
}

// Reports reportConsumed without comparing it with length, so a test can make the slot claim 11
// bytes of a 10-byte input and watch the driver correct it.
int readStep(ZkTarnixObject *object, const std::uint8_t *input, ZkU32 length, ZkU32 *consumed, std::uint8_t *output,
             ZkU32 size, ZkU32 *outLength) {
    Script *s = scriptOf(object);
    ++s->slotCalls;
    s->input = input;
    s->inputLength = length;
    s->output = output;
    s->outputSize = size;
    *consumed = s->reportConsumed;
    *outLength = 0;
    return s->slotStatus;
}

int verify(ZkTarnixObject *object, ZkPolicyCtx *policy, ZkStorageCtx *storage, ZkTransportCtx *transport,
           ZkCertVerifyCtx *certVerify, void *options, ZkVerifyFailureList *failures, ZkU32 *result) {
    Script *s = scriptOf(object);
    ++s->slotCalls;
    s->policy = policy;
    s->storage = storage;
    s->transport = transport;
    s->certVerify = certVerify;
    s->options = options;
    s->failures = failures;
    // Without a list there is nothing to count, and failureCountAtVerify keeps its 99.
    if (failures != nullptr)
        ZkGetVerifyFailureCount(failures, &s->failureCountAtVerify);
    *result = s->verified;
    return s->slotStatus;
}

// The scripted implementation: info is its Script.
int scriptedImpl(ZkTarnixObject **slot, void *info, ZkU32 selector) {
    // The order matters: record the call, allocate, fail if told to, and install last. Once
    // install has run, cleanup belongs to destroyScript; before that, this function must free what
    // it made.
    auto *s = static_cast<Script *>(info);
    ++s->implCalls;
    s->implSelector = selector;
    s->implInfo = info;
    if (s->allocate) {
        // A failure here needs no cleanup, since nothing else has been made yet. The
        // failing-allocation test uses this path to check that the caller then releases the
        // object.
        s->block = qbr::tableAlloc(memoryOf(*slot), 64, 0, "scriptedImpl", __LINE__);
        if (s->block == nullptr)
            return ZK_ERROR_MEMORY;
    }
    if (s->implStatus != 0) {
        // A failing implementation frees what it made itself.
        qbr::tableFree(memoryOf(*slot), s->block);
        // Cleared so that the Script, which the test still holds, does not keep a pointer to freed
        // memory.
        s->block = nullptr;
        return s->implStatus;
    }
    // The braces zero all slots, so a group that is not chosen below is null rather than garbage;
    // the drivers' refusals depend on that.
    CorxTarnixSlots slots{};
    if (s->writer) {
        slots.writeInit = writeInit;
        slots.writeUpdate = writeStep;
        slots.writeFinal = writeStep;
    }
    if (s->reader) {
        slots.readInit = readInit;
        slots.readUpdate = readStep;
        slots.readFinal = readStep;
        slots.verify = verify;
    }
    // The Script is passed as the context, which makes it reachable through scriptOf and is also
    // what destroyScript later receives.
    install(*slot, s->kind, s->state, slots, s, destroyScript);
    return 0;
}

// GoogleTest builds a new fixture for each test, so a default object set on env's library context
// in one test does not reach the next.
class TarnixObject : public ::testing::Test {
protected:
    // The expectation is not fatal, so on failure the caller gets null. The caller owns the object
    // and must destroy it while the Script is still in scope.
    ZkTarnixObject *make(Script &script) {
        ZkTarnixObject *object = nullptr;
        EXPECT_EQ(ZkCreateTarnixObject(env.ctx(), scriptedImpl, &script, &object), 0);
        return object;
    }
    // Changes the caller's Script before creating from it. Because the state is given directly, a
    // test can start with a finished reader, kReaderDone, without feeding it any input.
    ZkTarnixObject *makeReader(Script &script, ZkU32 state) {
        script.writer = false;
        script.reader = true;
        script.state = state;
        return make(script);
    }
    TestContext env;
};

TEST_F(TarnixObject, CreateRunsTheImplementationWithItsSelector) {
    Script script;
    ZkTarnixObject *object = make(script);
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(script.implCalls, 1);
    // The same selector that ZkSetTarnixParam passes, as the parameter test below shows; the get
    // entry uses 440.
    EXPECT_EQ(script.implSelector, 439u);
    EXPECT_EQ(script.implInfo, &script);
    EXPECT_EQ(object->state, kWriterCreated);
    ASSERT_EQ(ZkDestroyTarnixObject(&object), 0);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(script.destroyCalls, 1);
    EXPECT_EQ(script.destroyContext, &script);
}

TEST_F(TarnixObject, CreateRefusesBadArguments) {
    Script script;
    // Starts as a non-null pointer that is no object, so the null found after the first refusal
    // must have been written by the create call.
    ZkTarnixObject *object = reinterpret_cast<ZkTarnixObject *>(&script);
    EXPECT_EQ(ZkCreateTarnixObject(nullptr, scriptedImpl, &script, &object), ZK_ERROR_NULL_ARG);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(ZkCreateTarnixObject(env.ctx(), scriptedImpl, &script, nullptr), ZK_ERROR_NULL_ARG);
    // A Script is passed where a library context belongs. The pointer is not null, so the refusal
    // has to come from looking at what it points to, and it carries its own status.
    EXPECT_EQ(ZkCreateTarnixObject(reinterpret_cast<ZkLibCtx *>(&script), nullptr, nullptr, &object),
              ZK_ERROR_INVALID_LIB_CTX);
    EXPECT_EQ(script.implCalls, 0);
}

TEST_F(TarnixObject, FailedImplementationLeavesNothing) {
    TestContext counted(false, qbr::test::countingMemoryImpl);
    auto &memory = qbr::test::countingMemory();
    // Taken after the context exists, so the blocks of the context are part of the baseline and
    // only what creation leaves behind would show as a difference.
    const long live = memory.live.load();
    Script script;
    script.implStatus = ZK_ERROR_INVALID_ASSOCIATED_INFO;
    // Failing after an allocation splits the cleanup: scriptedImpl frees its block, and the create
    // call must free the object.
    script.allocate = true;
    ZkTarnixObject *object = nullptr;
    EXPECT_EQ(ZkCreateTarnixObject(counted.ctx(), scriptedImpl, &script, &object), ZK_ERROR_INVALID_ASSOCIATED_INFO);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(script.destroyCalls, 0);  // no context was installed
    EXPECT_EQ(memory.live.load(), live);
}

TEST_F(TarnixObject, MemoryFailureAtEveryAllocationLeavesNothing) {
    TestContext counted(false, qbr::test::countingMemoryImpl);
    auto &memory = qbr::test::countingMemory();
    // Each round makes a later allocation fail, until a round has none left to fail and creation
    // succeeds. If creation makes two allocations, rounds 1 and 2 fail and round 3 succeeds and
    // leaves the loop.
    for (long n = 1;; ++n) {
        SCOPED_TRACE(n);
        const long live = memory.live.load();
        Script script;
        script.allocate = true;
        // The target is relative to the calls counted so far, because the counter runs on across
        // rounds. With 30 calls made and n at 2, call 32 fails, which is the second allocation of
        // this creation.
        memory.failAt = memory.mallocCalls.load() + n;
        ZkTarnixObject *object = nullptr;
        const int status = ZkCreateTarnixObject(counted.ctx(), scriptedImpl, &script, &object);
        // Switched off before anything else runs, so the destroy call and the next round's set-up
        // do not meet a planned failure.
        memory.failAt = -1;
        if (status == 0) {
            ASSERT_EQ(ZkDestroyTarnixObject(&object), 0);
            EXPECT_EQ(memory.live.load(), live);
            EXPECT_GE(n, 2);  // the object and the implementation's block
            break;
        }
        EXPECT_EQ(status, ZK_ERROR_MEMORY);
        EXPECT_EQ(object, nullptr);
        EXPECT_EQ(memory.live.load(), live);
        // Ends the test if creation keeps failing for another reason; without this bound the loop
        // would have no end.
        ASSERT_LT(n, 20);
    }
}

TEST_F(TarnixObject, DestroyAcceptsNullAndRefusesOtherKinds) {
    EXPECT_EQ(ZkDestroyTarnixObject(nullptr), 0);
    ZkTarnixObject *none = nullptr;
    EXPECT_EQ(ZkDestroyTarnixObject(&none), 0);
    ZkPkcs7Object *p7 = nullptr;
    ASSERT_EQ(ZkCreatePkcs7Object(env.ctx(), nullptr, nullptr, &p7), 0);
    auto *wrong = reinterpret_cast<ZkTarnixObject *>(p7);
    // A refused destroy must neither release the object nor clear the pointer. The next check
    // confirms that the pointer survives, and p7 is then destroyed by its own function.
    EXPECT_EQ(ZkDestroyTarnixObject(&wrong), ZK_ERROR_INVALID_TARNIX_OBJ);
    EXPECT_EQ(wrong, reinterpret_cast<ZkTarnixObject *>(p7));
    ZkDestroyPkcs7Object(&p7);
    // A second reference keeps the object alive until the last release.
    Script script;
    ZkTarnixObject *object = make(script);
    ASSERT_EQ(ZkAcquireObjectReference(object), 0);
    // Destroying clears the pointer variable it is given, so the second reference needs a variable
    // of its own. The first destroy drops one reference and leaves destroyCalls at 0; the second
    // brings it to 1.
    ZkTarnixObject *second = object;
    ASSERT_EQ(ZkDestroyTarnixObject(&object), 0);
    EXPECT_EQ(script.destroyCalls, 0);
    ASSERT_EQ(ZkDestroyTarnixObject(&second), 0);
    EXPECT_EQ(script.destroyCalls, 1);
}

// Created without an implementation: every step 541, Verify 10.
TEST_F(TarnixObject, BareObjectRefusesEveryStep) {
    ZkTarnixObject *bare = nullptr;
    ASSERT_EQ(ZkCreateTarnixObject(env.ctx(), nullptr, nullptr, &bare), 0);
    ASSERT_NE(bare, nullptr);
    EXPECT_EQ(bare->state, 0u);
    unsigned char in[4] = {1, 2, 3, 4}, out[64];
    // Non-zero on purpose: the zeros checked further down must then come from the drivers, which
    // clear their outputs even when they refuse.
    ZkU32 consumed = 5, length = 5, result = 5;
    EXPECT_EQ(ZkTarnixWriteInit(bare, nullptr, nullptr, nullptr, nullptr), ZK_ERROR_INVALID_TARNIX_OBJ);
    EXPECT_EQ(ZkTarnixWriteUpdate(bare, nullptr, in, 4, out, 64, &length), ZK_ERROR_INVALID_TARNIX_OBJ);
    EXPECT_EQ(ZkTarnixWriteFinal(bare, nullptr, in, 4, out, 64, &length), ZK_ERROR_INVALID_TARNIX_OBJ);
    EXPECT_EQ(ZkTarnixReadInit(bare), ZK_ERROR_INVALID_TARNIX_OBJ);
    EXPECT_EQ(ZkTarnixReadUpdate(bare, in, 4, &consumed, out, 64, &length), ZK_ERROR_INVALID_TARNIX_OBJ);
    EXPECT_EQ(ZkTarnixReadFinal(bare, in, 4, &consumed, out, 64, &length), ZK_ERROR_INVALID_TARNIX_OBJ);
    EXPECT_EQ(consumed, 0u);
    EXPECT_EQ(length, 0u);
    // Verify answers differently from the other steps because it looks at the state before the
    // slot: a bare object has state 0, not kReaderDone.
    EXPECT_EQ(ZkTarnixVerify(bare, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &result),
              ZK_ERROR_INVALID_CALL_ORDER);
    EXPECT_EQ(result, 0u);
    ZkDestroyTarnixObject(&bare);
}

// Every driver: a NULL object 8, another kind of object 541.
TEST_F(TarnixObject, DriversCheckTheObject) {
    ZkPkcs7Object *p7 = nullptr;
    ASSERT_EQ(ZkCreatePkcs7Object(env.ctx(), nullptr, nullptr, &p7), 0);
    ZkTarnixObject *objects[] = {nullptr, reinterpret_cast<ZkTarnixObject *>(p7)};
    const int expected[] = {ZK_ERROR_NULL_ARG, ZK_ERROR_INVALID_TARNIX_OBJ};
    // The index pairs an object with its status: 0 is the null pointer with ZK_ERROR_NULL_ARG, 1
    // is the PKCS #7 object with ZK_ERROR_INVALID_TARNIX_OBJ.
    for (int i = 0; i < 2; ++i) {
        ZkTarnixObject *o = objects[i];
        unsigned char out[8];
        ZkU32 consumed = 0, length = 0, result = 9;
        EXPECT_EQ(ZkTarnixWriteInit(o, nullptr, nullptr, nullptr, nullptr), expected[i]);
        EXPECT_EQ(ZkTarnixWriteUpdate(o, nullptr, nullptr, 0, out, 8, &length), expected[i]);
        EXPECT_EQ(ZkTarnixWriteFinal(o, nullptr, nullptr, 0, out, 8, &length), expected[i]);
        EXPECT_EQ(ZkTarnixReadInit(o), expected[i]);
        EXPECT_EQ(ZkTarnixReadUpdate(o, nullptr, 0, &consumed, out, 8, &length), expected[i]);
        EXPECT_EQ(ZkTarnixReadFinal(o, nullptr, 0, &consumed, out, 8, &length), expected[i]);
        EXPECT_EQ(ZkTarnixVerify(o, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &result), expected[i]);
        // Preset to 9, so a refused Verify has to write the 0 itself; a caller that ignores the
        // status still does not read success.
        EXPECT_EQ(result, 0u);
        EXPECT_EQ(ZkSetTarnixParam(o, ZkTarnixParamDataLen, &length), expected[i]);
        void *answer = nullptr;
        EXPECT_EQ(ZkGetTarnixParam(o, ZkTarnixParamFileName, &answer), expected[i]);
    }
    ZkDestroyPkcs7Object(&p7);
}

// File-scope because recordingParam must leave its info argument untouched and has nowhere else to
// write. Each call overwrites both values, so they must be checked before the next entry is
// called.
int recordedSelector = 0;
void *recordedInfo = nullptr;
int recordingParam(ZkTarnixObject *, void *info, ZkU32 selector) {
    recordedSelector = static_cast<int>(selector);
    recordedInfo = info;
    // Both parameter entries are expected to hand this value back unchanged, which shows that they
    // do not translate a parameter function's status.
    return 77;
}

TEST_F(TarnixObject, ParameterEntriesPassObjectInfoAndSelector) {
    Script script;
    ZkTarnixObject *object = make(script);
    int info = 0;
    EXPECT_EQ(ZkSetTarnixParam(object, recordingParam, &info), 77);
    EXPECT_EQ(recordedSelector, 439);
    EXPECT_EQ(recordedInfo, &info);
    void *answer = &info;  // not cleared: the attribute parameters read it
    EXPECT_EQ(ZkGetTarnixParam(object, recordingParam, &answer), 77);
    EXPECT_EQ(recordedSelector, 440);
    // The get entry passes the address of the caller's variable, whereas the set entry passes the
    // info pointer itself.
    EXPECT_EQ(recordedInfo, &answer);
    EXPECT_EQ(answer, &info);
    EXPECT_EQ(ZkSetTarnixParam(object, nullptr, &info), ZK_ERROR_NULL_ARG);
    EXPECT_EQ(ZkGetTarnixParam(object, nullptr, &answer), ZK_ERROR_NULL_ARG);
    EXPECT_EQ(ZkGetTarnixParam(object, recordingParam, nullptr), ZK_ERROR_NULL_ARG);
    ZkDestroyTarnixObject(&object);
}

TEST_F(TarnixObject, WriteInitFillsDefaultsAndRunsOnce) {
    ZkRandomObject *random = nullptr;
    ASSERT_EQ(ZkCreateRandomObject(env.ctx(), ZkRandomImplAutoSeed, nullptr, &random), 0);
    // Makes the random object the context's default. It must be set before WriteInit, which looks
    // it up when its own random argument is null.
    ASSERT_EQ(ZkSetLibCtxParam(env.ctx(), ZkLibCtxParamRandomObj, random), 0);
    Script script;
    ZkTarnixObject *object = make(script);
    ASSERT_EQ(ZkTarnixWriteInit(object, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(script.slotCalls, 1);
    EXPECT_EQ(script.random, random);  // the context's
    EXPECT_EQ(object->state, kWriterInit);
    // A second Init would frame the output twice.
    EXPECT_EQ(ZkTarnixWriteInit(object, nullptr, nullptr, nullptr, nullptr), ZK_ERROR_INVALID_CALL_ORDER);
    // Still 1, so the second Init was stopped by the driver and did not reach the slot.
    EXPECT_EQ(script.slotCalls, 1);
    ZkDestroyTarnixObject(&object);
    ZkDestroyRandomObject(&random);
}

// A support object of the wrong kind: its own status, and the slot is not
// called.  Another secure-file object stands in for a wrong one.
TEST_F(TarnixObject, WriteInitChecksSupportObjectKinds) {
    Script other;
    ZkTarnixObject *wrong = make(other);
    struct Case {
        int which;
        int expected;
    };
    const Case cases[] = {{0, ZK_ERROR_INVALID_POLICY_CTX},
                          {1, ZK_ERROR_INVALID_STORAGE_CTX},
                          {2, ZK_ERROR_INVALID_TRANSPORT_CTX},
                          {3, ZK_ERROR_INVALID_RANDOM_OBJ}};
    for (const Case &c : cases) {
        Script script;
        ZkTarnixObject *object = make(script);
        // Going through void pointer lets static_cast produce each of the support types in turn
        // from one object.
        void *w = wrong;
        // One argument is wrong and the other three are null, so the expected status can be traced
        // to that one argument. Null by itself is accepted, as the test above shows.
        EXPECT_EQ(ZkTarnixWriteInit(object, c.which == 0 ? static_cast<ZkPolicyCtx *>(w) : nullptr,
                                    c.which == 1 ? static_cast<ZkStorageCtx *>(w) : nullptr,
                                    c.which == 2 ? static_cast<ZkTransportCtx *>(w) : nullptr,
                                    c.which == 3 ? static_cast<ZkRandomObject *>(w) : nullptr),
                  c.expected);
        EXPECT_EQ(script.slotCalls, 0);
        EXPECT_EQ(object->state, kWriterCreated);
        ZkDestroyTarnixObject(&object);
    }
    ZkDestroyTarnixObject(&wrong);
}

TEST_F(TarnixObject, WriteStepsPassArgumentsAndDefaults) {
    for (bool final : {false, true}) {
        SCOPED_TRACE(final ? "final" : "update");
        // Update and Final have the same signature and the same argument rules, so one body tests
        // both through this pointer.
        auto step = final ? ZkTarnixWriteFinal : ZkTarnixWriteUpdate;
        Script script;
        ZkTarnixObject *object = make(script);
        unsigned char in[3] = {7, 8, 9}, out[16];
        ZkU32 length = 99;
        // Succeeds although WriteInit was not called: the step drivers do not enforce the order of
        // calls but leave it to the slot, and this slot does not check it.
        ASSERT_EQ(step(object, nullptr, in, 3, out, 16, &length), 0);
        EXPECT_EQ(script.input, in);
        EXPECT_EQ(script.inputLength, 3u);
        EXPECT_EQ(script.output, out);
        EXPECT_EQ(script.outputSize, 16u);
        // No buffer has no room, whatever size is given.
        ASSERT_EQ(step(object, nullptr, in, 3, nullptr, 16, &length), 0);
        EXPECT_EQ(script.outputSize, 0u);
        // A length without its bytes is refused before the slot.
        const int calls = script.slotCalls;
        EXPECT_EQ(step(object, nullptr, nullptr, 3, out, 16, &length), ZK_ERROR_NULL_ARG);
        EXPECT_EQ(step(object, nullptr, in, 3, out, 16, nullptr), ZK_ERROR_NULL_ARG);
        Script other;
        ZkTarnixObject *wrong = make(other);
        EXPECT_EQ(step(object, reinterpret_cast<ZkRandomObject *>(wrong), in, 3, out, 16, &length),
                  ZK_ERROR_INVALID_RANDOM_OBJ);
        // Covers the three refusals above together: missing input bytes, missing length output and
        // a wrong random object all stop before the slot.
        EXPECT_EQ(script.slotCalls, calls);
        // A slot's status comes back as it is.
        script.slotStatus = ZK_ERROR_INVALID_INPUT_LENGTH;
        EXPECT_EQ(step(object, nullptr, in, 3, out, 16, &length), ZK_ERROR_INVALID_INPUT_LENGTH);
        ZkDestroyTarnixObject(&wrong);
        ZkDestroyTarnixObject(&object);
    }
    // A reader has no writer slots.
    Script script;
    // The read group is filled and the write group is null, so the write drivers find no slot to
    // call and refuse the object itself.
    ZkTarnixObject *reader = makeReader(script, kReaderCreated);
    ZkU32 length = 0;
    EXPECT_EQ(ZkTarnixWriteInit(reader, nullptr, nullptr, nullptr, nullptr), ZK_ERROR_INVALID_TARNIX_OBJ);
    EXPECT_EQ(ZkTarnixWriteUpdate(reader, nullptr, nullptr, 0, nullptr, 0, &length), ZK_ERROR_INVALID_TARNIX_OBJ);
    ZkDestroyTarnixObject(&reader);
}

TEST_F(TarnixObject, ReadStepsPassArgumentsAndBoundTheConsumedLength) {
    for (bool final : {false, true}) {
        SCOPED_TRACE(final ? "final" : "update");
        auto step = final ? ZkTarnixReadFinal : ZkTarnixReadUpdate;
        Script script;
        ZkTarnixObject *object = makeReader(script, kReadV1Init);
        unsigned char in[10] = {}, out[16];
        ZkU32 consumed = 99, length = 99;
        script.reportConsumed = 4;
        ASSERT_EQ(step(object, in, 10, &consumed, out, 16, &length), 0);
        EXPECT_EQ(script.input, in);
        EXPECT_EQ(script.inputLength, 10u);
        EXPECT_EQ(script.output, out);
        EXPECT_EQ(script.outputSize, 16u);
        EXPECT_EQ(consumed, 4u);
        // No input has no length; no output no room.
        script.reportConsumed = 0;
        // Reading differs from writing here. A null input with length 10 is accepted and treated
        // as empty, while the write steps refuse a length without bytes.
        ASSERT_EQ(step(object, nullptr, 10, &consumed, nullptr, 16, &length), 0);
        EXPECT_EQ(script.inputLength, 0u);
        EXPECT_EQ(script.outputSize, 0u);
        // A slot that claims more than it was given is held to the input.
        script.reportConsumed = 11;
        // The slot claims 11 of 10 bytes and the caller sees 10. Without this limit a caller that
        // advances by consumed would step past the end of its buffer.
        ASSERT_EQ(step(object, in, 10, &consumed, out, 16, &length), 0);
        EXPECT_EQ(consumed, 10u);
        script.reportConsumed = 5;
        // The limit is the length after correction, not the one passed in: null input makes it 0,
        // so the claimed 5 becomes 0 and not 5, although 5 is below the given 10.
        ASSERT_EQ(step(object, nullptr, 10, &consumed, out, 16, &length), 0);
        EXPECT_EQ(consumed, 0u);
        EXPECT_EQ(step(object, in, 10, nullptr, out, 16, &length), ZK_ERROR_NULL_ARG);
        EXPECT_EQ(step(object, in, 10, &consumed, out, 16, nullptr), ZK_ERROR_NULL_ARG);
        // Statuses of the normal flow come back as they are.
        for (int status : {ZK_ERROR_BUFFER_TOO_SMALL, ZK_ERROR_CHOOSE_RECIPIENT, ZK_ERROR_INVALID_TARNIX_MSG}) {
            script.slotStatus = status;
            // These tell the caller what to do next, such as offering more room or choosing a
            // recipient, so the driver must not replace them with a general failure.
            EXPECT_EQ(step(object, in, 10, &consumed, out, 16, &length), status);
        }
        ZkDestroyTarnixObject(&object);
    }
    Script script;
    ZkTarnixObject *reader = makeReader(script, kReaderCreated);
    EXPECT_EQ(ZkTarnixReadInit(reader), 0);
    EXPECT_EQ(script.slotCalls, 1);
    ZkDestroyTarnixObject(&reader);
    // A writer has no reader slots.
    Script w;
    ZkTarnixObject *writer = make(w);
    ZkU32 consumed = 0, length = 0;
    EXPECT_EQ(ZkTarnixReadInit(writer), ZK_ERROR_INVALID_TARNIX_OBJ);
    EXPECT_EQ(ZkTarnixReadUpdate(writer, nullptr, 0, &consumed, nullptr, 0, &length), ZK_ERROR_INVALID_TARNIX_OBJ);
    ZkDestroyTarnixObject(&writer);
}

TEST_F(TarnixObject, VerifyOnlyOnAFinishedReader) {
    // A mix of unfinished reader states and finished states of other kinds. Being done is not
    // enough: kMailDone and kWriterDone are refused too.
    const ZkU32 states[] = {kReaderCreated, kReadV1Init, kReadV1SignedFinal, kMailDone, kWriterDone};
    for (ZkU32 state : states) {
        Script script;
        script.verified = 1;
        ZkTarnixObject *object = makeReader(script, state);
        ZkU32 result = 7;
        EXPECT_EQ(ZkTarnixVerify(object, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &result),
                  ZK_ERROR_INVALID_CALL_ORDER);
        EXPECT_EQ(result, 0u);
        // The slot is ready to answer 1, so the refusal must come before it is called.
        EXPECT_EQ(script.slotCalls, 0);
        ZkDestroyTarnixObject(&object);
    }
    Script script;
    ZkTarnixObject *object = makeReader(script, kReaderDone);
    // The state is right this time, which leaves the missing result pointer as the reason for the
    // refusal.
    EXPECT_EQ(ZkTarnixVerify(object, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
              ZK_ERROR_NULL_ARG);
    ZkDestroyTarnixObject(&object);
}

TEST_F(TarnixObject, VerifyChecksSupportObjectKinds) {
    Script other;
    ZkTarnixObject *wrong = make(other);
    void *w = wrong;
    // In the order of which, matching the arguments from policy to failure list. The untyped
    // options pointer lies between the last two and has no kind to check.
    const int expected[] = {ZK_ERROR_INVALID_POLICY_CTX, ZK_ERROR_INVALID_STORAGE_CTX, ZK_ERROR_INVALID_TRANSPORT_CTX,
                            ZK_ERROR_INVALID_CERT_VFY_CTX, ZK_ERROR_INVALID_VERIFY_FAIL_LIST};
    for (int which = 0; which < 5; ++which) {
        Script script;
        ZkTarnixObject *object = makeReader(script, kReaderDone);
        ZkU32 result = 7;
        EXPECT_EQ(ZkTarnixVerify(object, which == 0 ? static_cast<ZkPolicyCtx *>(w) : nullptr,
                                 which == 1 ? static_cast<ZkStorageCtx *>(w) : nullptr,
                                 which == 2 ? static_cast<ZkTransportCtx *>(w) : nullptr,
                                 which == 3 ? static_cast<ZkCertVerifyCtx *>(w) : nullptr, nullptr,
                                 which == 4 ? static_cast<ZkVerifyFailureList *>(w) : nullptr, &result),
                  expected[which]);
        EXPECT_EQ(result, 0u);
        EXPECT_EQ(script.slotCalls, 0);
        ZkDestroyTarnixObject(&object);
    }
    ZkDestroyTarnixObject(&wrong);
}

TEST_F(TarnixObject, VerifyPassesItsArgumentsAndEmptiesTheList) {
    ZkVerifyFailureList *list = nullptr;
    ASSERT_EQ(ZkCreateVerifyFailureList(env.ctx(), ZkVerifyFailureListImplBasic, nullptr, &list), 0);
    // The list needs an entry beforehand; otherwise a count of 0 inside the slot would not show
    // that the driver empties it.
    ASSERT_EQ(CorxAddVerifyListEntry(list, 2, nullptr), 0);
    ZkCertVerifyCtx *certVerify = nullptr;
    ASSERT_EQ(ZkCreateCertVerifyCtx(env.ctx(), ZkCertVerifyImplBasic, nullptr, &certVerify), 0);
    Script script;
    ZkTarnixObject *object = makeReader(script, kReaderDone);
    int options = 0;
    ZkU32 result = 7;
    ASSERT_EQ(ZkTarnixVerify(object, nullptr, nullptr, nullptr, certVerify, &options, list, &result), 0);
    EXPECT_EQ(script.certVerify, certVerify);
    EXPECT_EQ(script.options, &options);
    EXPECT_EQ(script.failures, list);
    EXPECT_EQ(script.failureCountAtVerify, 0u);
    EXPECT_EQ(result, 0u);
    // The library context's list when none is given.
    ASSERT_EQ(ZkSetLibCtxParam(env.ctx(), ZkLibCtxParamVerifyFailureList, list), 0);
    // The first Verify emptied the list, so it gets an entry again before the default-list path is
    // tried.
    ASSERT_EQ(CorxAddVerifyListEntry(list, 2, nullptr), 0);
    ASSERT_EQ(ZkTarnixVerify(object, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &result), 0);
    EXPECT_EQ(script.failures, list);
    EXPECT_EQ(script.failureCountAtVerify, 0u);
    // A slot's failure: returned, result 0.
    script.slotStatus = ZK_ERROR_INVALID_P7_OBJ;
    // The slot writes 1 and then fails; the caller must get the failure status together with a
    // result of 0.
    script.verified = 1;
    EXPECT_EQ(ZkTarnixVerify(object, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &result),
              ZK_ERROR_INVALID_P7_OBJ);
    EXPECT_EQ(result, 0u);
    ZkDestroyTarnixObject(&object);
    ZkDestroyCertVerifyCtx(&certVerify);
    ZkDestroyVerifyFailureList(&list);
}

// A reader that reports every signer verified without holding a SignedData
// with signer infos gets 0; a generic reader answers as the child it asked.
TEST_F(TarnixObject, VerifyGivesNoSuccessWithoutASigner) {
    struct Case {
        ZkU32 kind;
        ZkU32 slotResult;
        ZkU32 expected;
    };
    // Each row gives the kind, what the slot reports and what the caller must get. The last row
    // uses 2, a value that is neither yes nor no, and it must not come through as success either.
    const Case cases[] = {
        {kKindV1, 1, 0}, {kKindMail, 1, 0}, {kKindV2Reader, 1, 0}, {kKindV1, 0, 0},
        {kKindGeneric, 1, 1}, {kKindGeneric, 0, 0}, {kKindV1, 2, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.kind) + "/" + std::to_string(c.slotResult));
        Script script;
        script.kind = c.kind;
        script.verified = c.slotResult;
        ZkTarnixObject *object = makeReader(script, kReaderDone);
        ZkU32 result = 7;
        ASSERT_EQ(ZkTarnixVerify(object, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &result), 0);
        // The slot runs in all rows, so a 0 in place of its 1 is put there by the driver
        // afterwards and not by skipping the check.
        EXPECT_EQ(script.slotCalls, 1);
        EXPECT_EQ(result, c.expected);
        ZkDestroyTarnixObject(&object);
    }
}

// Takes the library context from the object's header, so the object must not be null; the null
// case below calls ZkGetTotalOutputLen64 directly instead.
int lengthQuery(ZkTarnixObject *object, std::uint64_t *length) {
    return ZkGetTotalOutputLen64(qbr::header(object)->libCtx, ZkGetOutputLen64ImplTarnix, object, length);
}

TEST_F(TarnixObject, OutputLengthFixesTheLengthsOnce) {
    Script script;
    // Too large for 32 bits, so a length cut to ZkU32 anywhere on the way would come back as
    // 3197704724 and fail the comparison.
    script.total = 123456789012ull;
    ZkTarnixObject *object = make(script);
    std::uint64_t length = 0;
    EXPECT_EQ(lengthQuery(object, &length), ZK_ERROR_GET_INFO_UNAVAILABLE);  // before Init
    ASSERT_EQ(ZkTarnixWriteInit(object, nullptr, nullptr, nullptr, nullptr), 0);
    // The query calls the update driver, writeStep stores the total and asks for room, and the
    // query returns the stored total as its answer.
    ASSERT_EQ(lengthQuery(object, &length), 0);
    EXPECT_EQ(length, 123456789012ull);
    // The query ran an empty update with no output.
    EXPECT_EQ(script.inputLength, 0u);
    EXPECT_EQ(script.output, nullptr);
    EXPECT_EQ(script.outputSize, 0u);
    EXPECT_EQ(object->state, kWriterFixed);
    // The first query moved the writer to kWriterFixed, and the query is answered only in
    // kWriterInit. A caller has to keep the length it was given.
    EXPECT_EQ(lengthQuery(object, &length), ZK_ERROR_GET_INFO_UNAVAILABLE);
    ZkDestroyTarnixObject(&object);
}

TEST_F(TarnixObject, OutputLengthRefusals) {
    std::uint64_t length = 0;
    // Called directly so that the test can choose the selector. Null info alone gives
    // ZK_ERROR_INVALID_ASSOCIATED_INFO in the next check, so the selector is judged first.
    EXPECT_EQ(ZkGetOutputLen64ImplTarnix(env.ctx(), nullptr, &length, 898), ZK_ERROR_INVALID_IMPL);
    EXPECT_EQ(ZkGetTotalOutputLen64(env.ctx(), ZkGetOutputLen64ImplTarnix, nullptr, &length),
              ZK_ERROR_INVALID_ASSOCIATED_INFO);
    ZkPkcs7Object *p7 = nullptr;
    ASSERT_EQ(ZkCreatePkcs7Object(env.ctx(), nullptr, nullptr, &p7), 0);
    EXPECT_EQ(ZkGetTotalOutputLen64(env.ctx(), ZkGetOutputLen64ImplTarnix, p7, &length),
              ZK_ERROR_INVALID_ASSOCIATED_INFO);
    ZkDestroyPkcs7Object(&p7);
    ZkTarnixObject *bare = nullptr;
    ASSERT_EQ(ZkCreateTarnixObject(env.ctx(), nullptr, nullptr, &bare), 0);
    EXPECT_EQ(lengthQuery(bare, &length), ZK_ERROR_INVALID_TARNIX_OBJ);
    ZkDestroyTarnixObject(&bare);
    Script r;
    ZkTarnixObject *reader = makeReader(r, kReaderCreated);
    // A reader and a bare object both lack the write slots, so they are refused as objects; a
    // writer in the wrong state gets ZK_ERROR_GET_INFO_UNAVAILABLE instead.
    EXPECT_EQ(lengthQuery(reader, &length), ZK_ERROR_INVALID_TARNIX_OBJ);
    ZkDestroyTarnixObject(&reader);
    // Writers in every state but the one after Init.
    for (ZkU32 state : {kWriterCreated, kWriterFixed, kWriterWriting, kWriterDone}) {
        Script script;
        script.state = state;
        ZkTarnixObject *object = make(script);
        EXPECT_EQ(lengthQuery(object, &length), ZK_ERROR_GET_INFO_UNAVAILABLE);
        ZkDestroyTarnixObject(&object);
    }
    // The update of the query must ask for room: one that writes is a fault
    // (1), any other failure is returned.
    struct Case {
        int slotStatus;
        int expected;
    };
    for (const Case &c : {Case{0, ZK_ERROR_GENERAL}, Case{ZK_ERROR_INVALID_INPUT_LENGTH, ZK_ERROR_INVALID_INPUT_LENGTH}}) {
        Script script;
        // The one state in which the query goes on to the update. The script's total stays 0, so
        // writeStep skips its length branch and returns slotStatus, which lets the test choose
        // what the query sees.
        script.state = kWriterInit;
        script.slotStatus = c.slotStatus;
        ZkTarnixObject *object = make(script);
        EXPECT_EQ(lengthQuery(object, &length), c.expected);
        ZkDestroyTarnixObject(&object);
    }
}

} // namespace
} // namespace tarnix_object_test
