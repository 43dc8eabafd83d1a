// fpe_object_test.cpp - the FPE object: creation and destruction, the
// parameter interface and the parameter functions (masks aside), with the
// statuses and the descriptions they record.
//
// The parameters depend on the format word and the range block a format
// sets; a tagging format of this file sets the bits each case needs.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "qbr-core/ibe/api/fpeobj.h"
#include "quiblumo/quiblumo.h"
#include "quiblumo/zk_fpe.h"
#include "support/counting_memory.h"
#include "support/test_context.h"

namespace {

using qbr::test::TestContext;

constexpr std::uint32_t kSsn = qbr::fpe::kSocialSecurity;
constexpr std::uint32_t kCard = qbr::fpe::kCreditCardEx;
constexpr std::uint32_t kNumbers = qbr::fpe::kNumbersFormat;

// ---------------------------------------------------------------------------
// The tagging format: format slots that refuse everything, the format word
// and range block of its info, a format context of its own, an optional
// table name, and a failure on request.

struct TagInfo {
    std::uint32_t formatWord;
    std::uint32_t rangeEntries; // 0 for no range block
    const char *tableName;
    int failWith;               // the format's own failure after it allocated
};

int refuseDistill(ZkLibCtx *, ZkFPEObject *, std::uint32_t, std::uint32_t, const unsigned char *, std::uint32_t,
                  unsigned char **, std::uint32_t *, std::uint32_t *) {
    return ZK_ERROR_UNIMPLEMENTED;
}
int refuseReformat(ZkLibCtx *, ZkFPEObject *, std::uint32_t, unsigned char, const unsigned char *, std::uint32_t,
                   unsigned char *, std::uint32_t, std::uint32_t *) {
    return ZK_ERROR_UNIMPLEMENTED;
}
int refuseTweak(ZkLibCtx *, ZkFPEObject *, std::uint32_t, const unsigned char *, std::uint32_t,
                const unsigned char *, std::uint32_t, unsigned char **, std::uint32_t *) {
    return ZK_ERROR_UNIMPLEMENTED;
}

int gContextsDestroyed = 0;

int tagCtxDestroy(ZkFPEObject *object, void *formatCtx) {
    ++gContextsDestroyed;
    ZkFree(object->header.libCtx, &formatCtx);
    return 0;
}

int tagFormat(ZkFPEObject **object, void *info, ZkU32 selector) {
    if (selector != ZK_SEL_FPE_PARAM_SET)
        return ZK_ERROR_INVALID_TYPE;
    const auto *tag = static_cast<const TagInfo *>(info);
    ZkFPEObject *fpe = *object;
    ZkLibCtx *ctx = fpe->header.libCtx;
    fpe->Distill = refuseDistill;
    fpe->Reformat = refuseReformat;
    fpe->DeriveTweak = refuseTweak;
    fpe->formatWord = tag->formatWord;
    void *block = nullptr;
    if (int status = ZkMalloc(ctx, 64, 0, &block); status != 0)
        return status;
    fpe->formatCtx = block;
    fpe->formatCtxDestroy = tagCtxDestroy;
    if (tag->rangeEntries != 0) {
        void *ranges = nullptr;
        if (int status = ZkMalloc(ctx, tag->rangeEntries * sizeof(ZkFPERange), 0, &ranges); status != 0)
            return status;
        auto *r = static_cast<ZkFPERange *>(ranges);
        for (std::uint32_t i = 0; i < tag->rangeEntries; ++i)
            r[i] = ZkFPERange{48, 57, 0, 9, 48, 48, 10};
        fpe->rangeBlock = ZkFPERangeList{1, ZK_FPE_RANGE_KIND_CLASSES, 1, 0, 0x11, r};
    }
    if (tag->tableName != nullptr) {
        const std::size_t n = std::strlen(tag->tableName) + 1;
        void *name = nullptr;
        if (int status = ZkMalloc(ctx, static_cast<ZkU32>(n), 0, &name); status != 0)
            return status;
        std::memcpy(name, tag->tableName, n);
        fpe->tableName = static_cast<char *>(name);
    }
    return tag->failWith;
}

class Objects {
public:
    explicit Objects(ZkMemoryImpl memory = ZkMemoryImplDefault) : tc_(true, memory) {}
    ~Objects() {
        for (auto *object : objects_)
            ZkDestroyFPEObject(&object);
    }
    Objects(const Objects &) = delete;
    Objects &operator=(const Objects &) = delete;

    ZkLibCtx *ctx() const { return tc_.ctx(); }
    const TestContext &context() const { return tc_; }

    ZkFPEObject *make(std::uint32_t formatWord, std::uint32_t rangeEntries = 0, const char *tableName = nullptr) {
        TagInfo info{formatWord, rangeEntries, tableName, 0};
        ZkFPEObject *object = nullptr;
        EXPECT_EQ(ZkCreateFPEObject(ctx(), tagFormat, &info, &object), 0);
        objects_.push_back(object);
        return object;
    }

private:
    TestContext tc_;
    std::vector<ZkFPEObject *> objects_;
};

// ---------------------------------------------------------------------------
// Life.

TEST(FpeObject, CreateArguments) {
    Objects o;
    TagInfo info{0, 0, nullptr, 0};
    EXPECT_EQ(ZkCreateFPEObject(o.ctx(), tagFormat, &info, nullptr), ZK_ERROR_NULL_ARG);
    ZkFPEObject *object = reinterpret_cast<ZkFPEObject *>(&info); // cleared on every path
    EXPECT_EQ(ZkCreateFPEObject(nullptr, tagFormat, &info, &object), ZK_ERROR_NULL_ARG);
    EXPECT_EQ(object, nullptr);
    int notAContext[32] = {};
    EXPECT_EQ(ZkCreateFPEObject(reinterpret_cast<ZkLibCtx *>(notAContext), tagFormat, &info, &object),
              ZK_ERROR_INVALID_LIB_CTX);
    EXPECT_EQ(object, nullptr);
}

TEST(FpeObject, CreateHoldsTheDigestAndTheFormat) {
    Objects o;
    ZkFPEObject *object = o.make(kNumbers);
    ASSERT_NE(object, nullptr);
    EXPECT_TRUE(qbr::isFPEObject(object));
    EXPECT_NE(object->tweakDigest, nullptr);
    EXPECT_EQ(object->formatWord, kNumbers);
    EXPECT_EQ(object->cipher1, nullptr);
    EXPECT_EQ(object->maskFormat, nullptr);
    EXPECT_EQ(object->policyMaskFormat, nullptr);
    EXPECT_EQ(object->keyNumSaveInfo, nullptr);
    EXPECT_FALSE(qbr::isFPEObject(nullptr));
    EXPECT_FALSE(qbr::isFPEObject(o.ctx()));
}

TEST(FpeObject, WithoutFormat) {
    Objects o;
    ZkFPEObject *object = nullptr;
    ASSERT_EQ(ZkCreateFPEObject(o.ctx(), nullptr, nullptr, &object), 0);
    EXPECT_EQ(object->Distill, nullptr);
    EXPECT_EQ(ZkDestroyFPEObject(&object), 0);
    EXPECT_EQ(object, nullptr);
}

// A format that fails: its status comes back, the pointer stays NULL, and
// what the format made is freed through its own destroy function.
TEST(FpeObject, FailingFormat) {
    for (int failure : {ZK_ERROR_INVALID_ASSOCIATED_INFO, ZK_ERROR_INVALID_INPUT}) {
        auto &memory = qbr::test::countingMemory();
        memory.reset();
        {
            Objects o(qbr::test::countingMemoryImpl);
            const int destroyed = gContextsDestroyed;
            TagInfo info{kSsn, 4, "keytable", failure};
            ZkFPEObject *object = nullptr;
            EXPECT_EQ(ZkCreateFPEObject(o.ctx(), tagFormat, &info, &object), failure);
            EXPECT_EQ(object, nullptr);
            EXPECT_EQ(gContextsDestroyed, destroyed + 1);
            const auto statuses = o.context().lastStatuses();
            ASSERT_FALSE(statuses.empty());
            EXPECT_EQ(statuses.back(), static_cast<ZkU32>(failure));
        }
        EXPECT_EQ(memory.live.load(), 0);
        memory.reset();
    }
    // A selector other than the set: 34 from the format itself.
    TagInfo info{0, 0, nullptr, 0};
    ZkFPEObject *object = nullptr;
    EXPECT_EQ(tagFormat(&object, &info, ZK_SEL_FPE_PARAM_GET), ZK_ERROR_INVALID_TYPE);
}

TEST(FpeObject, DestroyArguments) {
    Objects o;
    EXPECT_EQ(ZkDestroyFPEObject(nullptr), 0);
    ZkFPEObject *none = nullptr;
    EXPECT_EQ(ZkDestroyFPEObject(&none), 0);
    // Another kind of object is refused and left as it is.
    ZkKeyObject *key = nullptr;
    ASSERT_EQ(ZkCreateKeyObject(o.ctx(), ZkKeyImplDefault, nullptr, &key), 0);
    auto *wrong = reinterpret_cast<ZkFPEObject *>(key);
    EXPECT_EQ(ZkDestroyFPEObject(&wrong), ZK_ERROR_INVALID_FPE_OBJ);
    EXPECT_EQ(wrong, reinterpret_cast<ZkFPEObject *>(key));
    ZkDestroyKeyObject(&key);
}

// A second reference keeps the object (and its format context) alive.
TEST(FpeObject, LastReferenceDestroys) {
    Objects o;
    TagInfo info{0, 0, nullptr, 0};
    ZkFPEObject *object = nullptr;
    ASSERT_EQ(ZkCreateFPEObject(o.ctx(), tagFormat, &info, &object), 0);
    ASSERT_EQ(ZkAcquireObjectReference(object), 0);
    const int destroyed = gContextsDestroyed;
    ZkFPEObject *first = object;
    EXPECT_EQ(ZkDestroyFPEObject(&first), 0);
    EXPECT_EQ(first, nullptr);
    EXPECT_EQ(gContextsDestroyed, destroyed);
    EXPECT_EQ(ZkDestroyFPEObject(&object), 0);
    EXPECT_EQ(gContextsDestroyed, destroyed + 1);
}

// Every allocation of a create (the format's among them) is failed in turn.
TEST(FpeObject, CreateAllocationFailuresLeakNothing) {
    auto &memory = qbr::test::countingMemory();
    bool exhausted = false;
    int failures = 0;
    for (long failAt = 1; failAt < 200 && !exhausted; ++failAt) {
        memory.reset();
        int status = 0;
        long calls = 0;
        {
            Objects o(qbr::test::countingMemoryImpl);
            const long base = memory.mallocCalls.load();
            memory.failAt = base + failAt;
            TagInfo info{kSsn | 9, 4, "table", 0};
            ZkFPEObject *object = nullptr;
            status = ZkCreateFPEObject(o.ctx(), tagFormat, &info, &object);
            void *name = nullptr;
            if (status == 0)
                status = ZkGetFPEParam(object, ZkFPEParamTableName, &name);
            ZkFree(o.ctx(), &name);
            memory.failAt = -1;
            calls = memory.mallocCalls.load() - base;
            if (status != 0) {
                ++failures;
                EXPECT_EQ(status, ZK_ERROR_MEMORY) << "allocation " << failAt;
            }
            ZkDestroyFPEObject(&object);
        }
        EXPECT_EQ(memory.live.load(), 0) << "allocation " << failAt;
        exhausted = status == 0 && calls < failAt;
    }
    EXPECT_TRUE(exhausted);
    EXPECT_GE(failures, 4);
    memory.reset();
}

// ---------------------------------------------------------------------------
// The parameter interface.

TEST(FpeParams, SetAndGetArguments) {
    Objects o;
    ZkFPEObject *object = o.make(kSsn | 9, 4);
    void *out = &out;
    EXPECT_EQ(ZkSetFPEParam(nullptr, ZkFPEParamSuppressQLWProtectionType, nullptr), ZK_ERROR_NULL_ARG);
    EXPECT_EQ(ZkSetFPEParam(object, nullptr, nullptr), ZK_ERROR_NULL_ARG);
    EXPECT_EQ(ZkGetFPEParam(object, ZkFPEParamTableName, nullptr), ZK_ERROR_NULL_ARG);
    EXPECT_EQ(ZkGetFPEParam(nullptr, ZkFPEParamTableName, &out), ZK_ERROR_NULL_ARG);
    EXPECT_EQ(out, nullptr); // cleared before anything else
    out = &out;
    EXPECT_EQ(ZkGetFPEParam(object, nullptr, &out), ZK_ERROR_NULL_ARG);
    EXPECT_EQ(out, nullptr);
    ZkKeyObject *key = nullptr;
    ASSERT_EQ(ZkCreateKeyObject(o.ctx(), ZkKeyImplDefault, nullptr, &key), 0);
    auto *wrong = reinterpret_cast<ZkFPEObject *>(key);
    EXPECT_EQ(ZkSetFPEParam(wrong, ZkFPEParamSuppressQLWProtectionType, nullptr), ZK_ERROR_INVALID_FPE_OBJ);
    EXPECT_EQ(ZkGetFPEParam(wrong, ZkFPEParamTableName, &out), ZK_ERROR_INVALID_FPE_OBJ);
    // Called directly with another kind or an unknown selector.
    EXPECT_EQ(ZkFPEParamTableName(wrong, &out, ZK_SEL_FPE_PARAM_GET), ZK_ERROR_INVALID_FPE_OBJ);
    EXPECT_EQ(ZkFPEParamTableName(object, &out, 999), ZK_ERROR_INVALID_TYPE);
    EXPECT_EQ(ZkFPEParamSuppressQLWProtectionType(object, nullptr, 999), ZK_ERROR_INVALID_TYPE);
    ZkDestroyKeyObject(&key);
}

// The parameter table: set or get on an object of a given format word, the
// status and the description the failure records.
struct ParamCase {
    const char *name;
    ZkFPEParam param;
    bool get;
    std::uint32_t formatWord;
    void *info;
    int status;
    const char *description; // NULL: none expected
    const char *source = "qbr-core/ibe/api/fpeobj"; // where the failure is first recorded
};

ZkU32 gDigits[] = {2, 3, 12, 13, 0};
constexpr const char *kCardSource = "qbr-core/ibe/fpe/fpecc";
ZkFPECreditCardLengthSpecificSettings gSettings[] = {
    {11, 0, 0}, {12, 6, 6}, {50, 0, 0}, {51, 0, 0}, {16, 6, 4}, {16, 10, 7}, {16, 0xFFFFFFFFu, 2},
};

const ParamCase kParamCases[] = {
    {"qlw get", ZkFPEParamSuppressQLWProtectionType, true, kSsn, nullptr, ZK_ERROR_INVALID_GET,
     "get call not valid for this param"},
    {"qlw on numbers", ZkFPEParamSuppressQLWProtectionType, false, kNumbers, nullptr, ZK_ERROR_INVALID_FPE_OBJ,
     "object not a credit card nor a SSN object"},
    {"qlw on ssn", ZkFPEParamSuppressQLWProtectionType, false, kSsn | 0x1000, nullptr, 0, nullptr},
    {"qlw on card", ZkFPEParamSuppressQLWProtectionType, false, kCard | 0x1000, nullptr, 0, nullptr},
    {"obvious get", ZkFPEParamSuppressObviouslyEncryptedMode, true, kSsn, nullptr, ZK_ERROR_INVALID_GET,
     "get call not valid for this param"},
    {"obvious on numbers", ZkFPEParamSuppressObviouslyEncryptedMode, false, kNumbers, nullptr,
     ZK_ERROR_INVALID_FPE_OBJ, "object not a credit card nor a SSN object"},
    {"obvious on letters and numbers", ZkFPEParamSuppressObviouslyEncryptedMode, false, 0, nullptr,
     ZK_ERROR_INVALID_FPE_OBJ, "object not a credit card nor a SSN object"},
    {"minimum get", ZkFPEParamCreditCardMinimumDigits, true, kCard, nullptr, ZK_ERROR_INVALID_GET,
     "get call not valid for this param"},
    {"minimum get on numbers", ZkFPEParamCreditCardMinimumDigits, true, kNumbers, nullptr, ZK_ERROR_INVALID_GET,
     "get call not valid for this param"},
    {"minimum on ssn", ZkFPEParamCreditCardMinimumDigits, false, kSsn, &gDigits[1], ZK_ERROR_INVALID_FPE_OBJ,
     "object not a credit card object"},
    {"minimum NULL", ZkFPEParamCreditCardMinimumDigits, false, kCard, nullptr, ZK_ERROR_NULL_ARG, "info is null"},
    {"minimum 2", ZkFPEParamCreditCardMinimumDigits, false, kCard, &gDigits[0], ZK_ERROR_INVALID_ASSOCIATED_INFO,
     "minimumDigits too small"},
    {"minimum 0", ZkFPEParamCreditCardMinimumDigits, false, kCard, &gDigits[4], ZK_ERROR_INVALID_ASSOCIATED_INFO,
     "minimumDigits too small"},
    {"minimum 13", ZkFPEParamCreditCardMinimumDigits, false, kCard, &gDigits[3], ZK_ERROR_INVALID_ASSOCIATED_INFO,
     "minimumDigits too large"},
    // 3 and 12 pass every check of the parameter; the stand-in object bears
    // the card bit but holds no card context, so the store refuses it (the
    // accepted values on a real card object are shown with the card format).
    {"minimum 3", ZkFPEParamCreditCardMinimumDigits, false, kCard, &gDigits[1], ZK_ERROR_INVALID_FPE_OBJ,
     "object not a credit card object", kCardSource},
    {"minimum 12", ZkFPEParamCreditCardMinimumDigits, false, kCard, &gDigits[2], ZK_ERROR_INVALID_FPE_OBJ,
     "object not a credit card object", kCardSource},
    {"lengths get", ZkFPEParamCreditCardLengthSpecificSettings, true, kCard, nullptr, ZK_ERROR_INVALID_GET,
     "get call not valid for this param"},
    {"lengths on ssn", ZkFPEParamCreditCardLengthSpecificSettings, false, kSsn, &gSettings[1],
     ZK_ERROR_INVALID_FPE_OBJ, "object not a credit card object"},
    {"lengths NULL", ZkFPEParamCreditCardLengthSpecificSettings, false, kCard, nullptr, ZK_ERROR_NULL_ARG,
     "info is null"},
    {"length 11", ZkFPEParamCreditCardLengthSpecificSettings, false, kCard, &gSettings[0], ZK_ERROR_INVALID_INPUT,
     "length parameter too small"},
    {"length 51", ZkFPEParamCreditCardLengthSpecificSettings, false, kCard, &gSettings[3], ZK_ERROR_INVALID_INPUT,
     "length parameter too large"},
    {"16 keeps 10 + 7", ZkFPEParamCreditCardLengthSpecificSettings, false, kCard, &gSettings[5],
     ZK_ERROR_INVALID_INPUT, "sum of retainLeading and retainTrailing too large"},
    {"a sum that wraps 32 bits", ZkFPEParamCreditCardLengthSpecificSettings, false, kCard, &gSettings[6],
     ZK_ERROR_INVALID_INPUT, "sum of retainLeading and retainTrailing too large"},
    {"length 12 keeps 6 + 6", ZkFPEParamCreditCardLengthSpecificSettings, false, kCard, &gSettings[1],
     ZK_ERROR_INVALID_FPE_OBJ, "object not a credit card object", kCardSource},
    {"length 50", ZkFPEParamCreditCardLengthSpecificSettings, false, kCard, &gSettings[2], ZK_ERROR_INVALID_FPE_OBJ,
     "object not a credit card object", kCardSource},
    {"16 keeps 6 + 4", ZkFPEParamCreditCardLengthSpecificSettings, false, kCard, &gSettings[4],
     ZK_ERROR_INVALID_FPE_OBJ, "object not a credit card object", kCardSource},
    {"table name set", ZkFPEParamTableName, false, 0, nullptr, ZK_ERROR_INVALID_SET, nullptr},
    {"table name absent", ZkFPEParamTableName, true, 0, nullptr, ZK_ERROR_GET_INFO_UNAVAILABLE, nullptr},
};

TEST(FpeParams, Table) {
    for (const auto &c : kParamCases) {
        SCOPED_TRACE(c.name);
        Objects o;
        ZkFPEObject *object = o.make(c.formatWord, (c.formatWord & (kSsn | kCard)) != 0 ? 4 : 0);
        void *out = nullptr;
        const int status = c.get ? ZkGetFPEParam(object, c.param, &out) : ZkSetFPEParam(object, c.param, c.info);
        EXPECT_EQ(status, c.status);
        if (c.get) {
            EXPECT_EQ(out, nullptr);
        }
        if (status == 0)
            continue;
        const auto entries = o.context().lastEntries();
        ASSERT_GE(entries.size(), 2u);
        EXPECT_EQ(entries.front().status, static_cast<ZkU32>(c.status));
        EXPECT_STREQ(entries.front().sourceFile, c.source);
        if (c.description != nullptr) {
            ASSERT_NE(entries.front().description, nullptr);
            EXPECT_STREQ(entries.front().description, c.description);
        }
        EXPECT_STREQ(entries.back().functionName, c.get ? "ZkGetFPEParam" : "ZkSetFPEParam");
    }
}

TEST(FpeParams, SuppressQlwClearsOnlyItsBit) {
    Objects o;
    ZkFPEObject *object = o.make(kCard | 0x1000 | 0x10000);
    ASSERT_EQ(ZkSetFPEParam(object, ZkFPEParamSuppressQLWProtectionType, nullptr), 0);
    EXPECT_EQ(object->formatWord, kCard | 0x10000u);
    ASSERT_EQ(ZkSetFPEParam(object, ZkFPEParamSuppressQLWProtectionType, nullptr), 0);
    EXPECT_EQ(object->formatWord, kCard | 0x10000u);
}

bool sameRange(const ZkFPERange &a, const ZkFPERange &b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The ranges become letters for the last character and 0-9A-Z for key
// numbers, once: a second call leaves the block as it finds it.
TEST(FpeParams, SuppressObviouslyEncryptedModeRewritesRangesOnce) {
    for (std::uint32_t word : {kSsn | 9, kCard}) {
        Objects o;
        ZkFPEObject *object = o.make(word, 4);
        const ZkFPERange digits{48, 57, 0, 9, 48, 48, 10};
        ASSERT_EQ(ZkSetFPEParam(object, ZkFPEParamSuppressObviouslyEncryptedMode, nullptr), 0);
        EXPECT_EQ(object->formatWord, word | qbr::fpe::kFfxOverAlphabet);
        const ZkFPERangeList &block = object->rangeBlock;
        EXPECT_TRUE(sameRange(block.ranges[0], digits));
        EXPECT_TRUE(sameRange(block.ranges[1], ZkFPERange{65, 90, 0, 25, 65, 65, 26}));
        EXPECT_TRUE(sameRange(block.ranges[2], ZkFPERange{48, 57, 0, 9, 48, 48, 36}));
        EXPECT_TRUE(sameRange(block.ranges[3], ZkFPERange{65, 90, 10, 35, 55, 48, 36}));
        EXPECT_EQ(block.otherRangeCount, 2u);
        EXPECT_EQ(block.rangeFlags, 0x21u);
        EXPECT_EQ(block.inputRangeCount, 1u);

        object->rangeBlock.ranges[1] = digits; // a second call must not touch it
        ASSERT_EQ(ZkSetFPEParam(object, ZkFPEParamSuppressObviouslyEncryptedMode, nullptr), 0);
        EXPECT_TRUE(sameRange(block.ranges[1], digits));
    }
}

// A card or social-security object whose range block is not the
// four-entry one is refused rather than written past its end.
TEST(FpeParams, SuppressObviouslyEncryptedModeNeedsTheFourRanges) {
    Objects o;
    ZkFPEObject *object = o.make(kSsn | 9, 0);
    EXPECT_EQ(ZkSetFPEParam(object, ZkFPEParamSuppressObviouslyEncryptedMode, nullptr), ZK_ERROR_INVALID_FPE_OBJ);
    EXPECT_EQ(object->formatWord & qbr::fpe::kFfxOverAlphabet, 0u);
}

// The table name is always a copy of the caller's own (ZkFree): freeing it
// leaves the object's name intact, and a second get gives another copy.
TEST(FpeParams, TableNameIsACopy) {
    Objects o;
    ZkFPEObject *object = o.make(0, 0, "cards-2024");
    void *first = nullptr;
    ASSERT_EQ(ZkGetFPEParam(object, ZkFPEParamTableName, &first), 0);
    ASSERT_NE(first, nullptr);
    EXPECT_NE(first, static_cast<void *>(object->tableName));
    EXPECT_STREQ(static_cast<const char *>(first), "cards-2024");
    ZkFree(o.ctx(), &first);
    void *second = nullptr;
    ASSERT_EQ(ZkGetFPEParam(object, ZkFPEParamTableName, &second), 0);
    EXPECT_STREQ(static_cast<const char *>(second), "cards-2024");
    EXPECT_STREQ(object->tableName, "cards-2024");
    ZkFree(o.ctx(), &second);
}

} // namespace
