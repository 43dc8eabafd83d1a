// Tests of CorxCheckSupportObjects: the kind check of every support object
// an operation is given, and the defaults filled in from the library
// context where it is given none.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "qbr-core/crypto/object/libctx.h"
#include "qbr-core/crypto/object/object.h"
#include "qbr-core/ibe/libctx/libctx_support.h"
#include "quiblumo/quiblumo.h"
#include "support/test_context.h"

namespace libctx_support_objects_test { // file-local names, distinct in a unity build
namespace {

using qbr::ObjectKind;
using qbr::test::TestContext;

// Zeroed room behind the header: a loaded default may be read as its kind's
// layout.
struct TestObject {
    CorxObjectHeader header;
    unsigned char room[256];
};

int destroyTestObject(ZkObject **object) { return CorxDestroyObject(object); }

// The six support objects an operation may be given, in the order they are
// checked.
enum Slot { Policy, Storage, Transport, CertVerify, Failures, Random, kSlots };

struct SlotKind {
    ObjectKind kind;
    ZkLibCtxParam param;
    ZkU32 wrongStatus;
};

const SlotKind kSlotKinds[kSlots] = {
    {ObjectKind::PolicyCtx, ZkLibCtxParamPolicyCtx, ZK_ERROR_INVALID_POLICY_CTX},
    {ObjectKind::StorageCtx, ZkLibCtxParamStorageCtx, ZK_ERROR_INVALID_STORAGE_CTX},
    {ObjectKind::TransportCtx, ZkLibCtxParamTransportCtx, ZK_ERROR_INVALID_TRANSPORT_CTX},
    {ObjectKind::CertVerifyCtx, ZkLibCtxParamCertVerifyCtx, ZK_ERROR_INVALID_CERT_VFY_CTX},
    {ObjectKind::VerifyFailureList, ZkLibCtxParamVerifyFailureList, ZK_ERROR_INVALID_VERIFY_FAIL_LIST},
    {ObjectKind::Random, ZkLibCtxParamRandomObj, ZK_ERROR_INVALID_RANDOM_OBJ},
};

void coderA() {}
void coderB() {}
void decoderA() {}

// The caller's side of one call: six object pointers of their own types
// and the two lists.
struct Request {
    ZkPolicyCtx *policy = nullptr;
    ZkStorageCtx *storage = nullptr;
    ZkTransportCtx *transport = nullptr;
    ZkCertVerifyCtx *certVerify = nullptr;
    ZkVerifyFailureList *failures = nullptr;
    ZkRandomObject *random = nullptr;
    ZkLibCtxListFunction *coders = nullptr;
    ZkU32 coderCount = 0;
    ZkLibCtxListFunction *decoders = nullptr;
    ZkU32 decoderCount = 0;

    int check(ZkLibCtx *ctx) {
        return CorxCheckSupportObjects(ctx, &policy, &storage, &transport, &certVerify, &failures, &random, &coders,
                                       &coderCount, &decoders, &decoderCount);
    }
    ZkObject *object(int slot) const {
        const void *objects[kSlots] = {policy, storage, transport, certVerify, failures, random};
        return const_cast<void *>(objects[slot]);
    }
    void give(int slot, void *object) {
        switch (slot) {
        case Policy: policy = static_cast<ZkPolicyCtx *>(object); break;
        case Storage: storage = static_cast<ZkStorageCtx *>(object); break;
        case Transport: transport = static_cast<ZkTransportCtx *>(object); break;
        case CertVerify: certVerify = static_cast<ZkCertVerifyCtx *>(object); break;
        case Failures: failures = static_cast<ZkVerifyFailureList *>(object); break;
        default: random = static_cast<ZkRandomObject *>(object); break;
        }
    }
};

class SupportObjects : public ::testing::Test {
protected:
    ZkObject *make(ObjectKind kind, ZkU32 flags = 0) {
        ZkObject *object = nullptr;
        EXPECT_EQ(CorxCreateObject(tc_.ctx(), &object, sizeof(TestObject), qbr::kindWord(kind) | flags,
                                   destroyTestObject),
                  0);
        made_.push_back(object);
        return object;
    }
    // Loads a default of every kind and both lists; remembers the defaults.
    void loadDefaults() {
        for (int slot = 0; slot < kSlots; ++slot) {
            defaults_[slot] = make(kSlotKinds[slot].kind);
            ASSERT_EQ(ZkSetLibCtxParam(tc_.ctx(), kSlotKinds[slot].param, defaults_[slot]), 0);
        }
        ZkLibCtxFunctionList coders{2, coderList_};
        ZkLibCtxFunctionList decoders{1, decoderList_};
        ASSERT_EQ(ZkSetLibCtxParam(tc_.ctx(), ZkLibCtxParamDERCoderArray, &coders), 0);
        ASSERT_EQ(ZkSetLibCtxParam(tc_.ctx(), ZkLibCtxParamSchemaDecodeArray, &decoders), 0);
    }
    // The context's own copies of the lists.
    const ZkLibCtxFunctionList *loadedList(ZkLibCtxParam param) {
        void *out = nullptr;
        EXPECT_EQ(ZkGetLibCtxParam(tc_.ctx(), param, &out), 0);
        return static_cast<const ZkLibCtxFunctionList *>(out);
    }
    void TearDown() override {
        for (ZkObject *object : made_)
            EXPECT_EQ(ZkReleaseObjectReferencePtr(object), 0);
    }

    TestContext tc_;
    std::vector<ZkObject *> made_;
    ZkObject *defaults_[kSlots] = {};
    ZkLibCtxListFunction coderList_[2] = {coderA, coderB};
    ZkLibCtxListFunction decoderList_[1] = {decoderA};
};

// Each slot given an object of the kind of the next slot (the last one the
// first's): its own status, recorded, and nothing filled in.
TEST_F(SupportObjects, EachSlotRefusesAnotherKind) {
    loadDefaults();
    for (int slot = 0; slot < kSlots; ++slot) {
        SCOPED_TRACE(slot);
        Request request;
        request.give(slot, make(kSlotKinds[(slot + 1) % kSlots].kind));
        ZkClearErrorCtx(tc_.errors());
        EXPECT_EQ(request.check(tc_.ctx()), int(kSlotKinds[slot].wrongStatus));
        EXPECT_EQ(tc_.lastStatuses(), std::vector<ZkU32>{kSlotKinds[slot].wrongStatus});
        for (int other = 0; other < kSlots; ++other) {
            if (other != slot) {
                EXPECT_EQ(request.object(other), nullptr) << other;
            }
        }
        EXPECT_EQ(request.coders, nullptr);
        EXPECT_EQ(request.coderCount, 0u);
    }
}

TEST_F(SupportObjects, TheFirstWrongSlotDecides) {
    // Storage holding a transport context answers 617; with the policy slot
    // wrong as well, the policy is looked at first.
    Request request;
    request.give(Storage, make(ObjectKind::TransportCtx));
    EXPECT_EQ(request.check(tc_.ctx()), ZK_ERROR_INVALID_STORAGE_CTX);
    request.give(Policy, make(ObjectKind::StorageCtx));
    EXPECT_EQ(request.check(tc_.ctx()), ZK_ERROR_INVALID_POLICY_CTX);
    // Things that are no object at all.
    TestObject zeroed{};
    Request noObject;
    noObject.give(Random, &zeroed);
    EXPECT_EQ(noObject.check(tc_.ctx()), ZK_ERROR_INVALID_RANDOM_OBJ);
    Request libCtx;
    libCtx.give(Failures, tc_.ctx());
    EXPECT_EQ(libCtx.check(tc_.ctx()), ZK_ERROR_INVALID_VERIFY_FAIL_LIST);
}

TEST_F(SupportObjects, EmptySlotsReceiveTheDefaults) {
    loadDefaults();
    Request request;
    EXPECT_EQ(request.check(tc_.ctx()), 0);
    for (int slot = 0; slot < kSlots; ++slot)
        EXPECT_EQ(request.object(slot), defaults_[slot]) << slot;
    // No reference is taken for the caller.
    for (ZkObject *object : defaults_)
        EXPECT_EQ(qbr::header(object)->refCount, 2u);
    const ZkLibCtxFunctionList *coders = loadedList(ZkLibCtxParamDERCoderArray);
    EXPECT_EQ(request.coders, coders->functions);
    EXPECT_EQ(request.coderCount, 2u);
    EXPECT_EQ(request.coders[1], coderB);
    EXPECT_EQ(request.decoders, loadedList(ZkLibCtxParamSchemaDecodeArray)->functions);
    EXPECT_EQ(request.decoderCount, 1u);
}

TEST_F(SupportObjects, GivenObjectsAndListsAreKept) {
    loadDefaults();
    Request request;
    // Flag bits do not matter to the kind.
    ZkObject *ownTransport = make(ObjectKind::TransportCtx, qbr::kFlagShared | qbr::kFlagSetUp);
    ZkObject *ownRandom = make(ObjectKind::Random);
    request.give(Transport, ownTransport);
    request.give(Random, ownRandom);
    ZkLibCtxListFunction ownCoders[1] = {coderB};
    request.coders = ownCoders;
    request.coderCount = 1;
    EXPECT_EQ(request.check(tc_.ctx()), 0);
    EXPECT_EQ(request.object(Transport), ownTransport);
    EXPECT_EQ(request.object(Random), ownRandom);
    EXPECT_EQ(request.object(Policy), defaults_[Policy]);
    EXPECT_EQ(request.coders, ownCoders);
    EXPECT_EQ(request.coderCount, 1u);
    EXPECT_EQ(request.decoderCount, 1u);
}

TEST_F(SupportObjects, HalfGivenListsAreReplaced) {
    loadDefaults();
    const ZkLibCtxFunctionList *coders = loadedList(ZkLibCtxParamDERCoderArray);
    ZkLibCtxListFunction ownCoders[1] = {coderB};
    struct Case {
        ZkLibCtxListFunction *array;
        ZkU32 count;
    };
    for (const Case &c : {Case{ownCoders, 0}, Case{nullptr, 5}, Case{nullptr, 0}}) {
        Request request;
        request.coders = c.array;
        request.coderCount = c.count;
        EXPECT_EQ(request.check(tc_.ctx()), 0);
        EXPECT_EQ(request.coders, coders->functions);
        EXPECT_EQ(request.coderCount, 2u);
    }
}

TEST_F(SupportObjects, NothingLoaded) {
    Request request;
    ZkLibCtxListFunction ownCoders[1] = {coderB};
    request.coders = ownCoders; // count 0: not a usable list
    request.decoderCount = 4;   // no array: not one either
    EXPECT_EQ(request.check(tc_.ctx()), 0);
    for (int slot = 0; slot < kSlots; ++slot)
        EXPECT_EQ(request.object(slot), nullptr) << slot;
    EXPECT_EQ(request.coders, nullptr);
    EXPECT_EQ(request.coderCount, 0u);
    EXPECT_EQ(request.decoders, nullptr);
    EXPECT_EQ(request.decoderCount, 0u);
}

TEST_F(SupportObjects, NullPointersSkipTheirItems) {
    loadDefaults();
    ZkStorageCtx *storage = nullptr;
    ZkLibCtxListFunction *decoders = nullptr;
    ZkU32 decoderCount = 0;
    ZkLibCtxListFunction *coders = nullptr;
    // Only the storage and the decoders are asked for; a coder array without
    // its count is skipped as well.
    EXPECT_EQ(CorxCheckSupportObjects(tc_.ctx(), nullptr, &storage, nullptr,
                                      nullptr, nullptr, nullptr, &coders, nullptr, &decoders, &decoderCount),
              0);
    EXPECT_EQ(static_cast<void *>(storage), defaults_[Storage]);
    EXPECT_EQ(decoderCount, 1u);
    EXPECT_EQ(coders, nullptr);
    EXPECT_EQ(CorxCheckSupportObjects(tc_.ctx(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                      nullptr, nullptr, nullptr),
              0);
}

TEST_F(SupportObjects, TheContextItself) {
    Request request;
    EXPECT_EQ(request.check(nullptr), ZK_ERROR_NULL_ARG);
    TestObject zeroed{};
    EXPECT_EQ(request.check(reinterpret_cast<ZkLibCtx *>(&zeroed)), ZK_ERROR_INVALID_LIB_CTX);
    ZkObject *random = make(ObjectKind::Random);
    EXPECT_EQ(request.check(reinterpret_cast<ZkLibCtx *>(random)), ZK_ERROR_INVALID_LIB_CTX);
}

} // namespace
} // namespace libctx_support_objects_test
