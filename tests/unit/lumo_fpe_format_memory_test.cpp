// Allocation failure at every step of the Lumo FPE format functions: each
// allocation in turn is made to fail until the call succeeds; every failed
// call answers QJ_ERROR_MEMORY, hands out no object and no mask copy, and
// once the context is gone no block is left.
#include <gtest/gtest.h>

#include <string>

#include "lumo_fpe_format_support.h"
#include "support/counting_memory.h"

namespace lumo_fpe_format_memory_test {
namespace {

using qbr::test::countingMemory;
using qbr::test::countingMemoryImpl;
using qbr::test::lumofpe::FormatContext;
using qbr::test::lumofpe::SplitOptions;

// Runs call(context, n) for n = 1, 2, ... until it succeeds; call makes
// the n-th allocation of the step it tests fail; call answers its status and checks its own outputs.
template <typename Call>
void failEachAllocation(const std::string &what, Call call) {
    auto &memory = countingMemory();
    bool succeeded = false;
    for (long n = 1; n < 5000 && !succeeded; ++n) {
        memory.reset();
        {
            FormatContext fc(countingMemoryImpl);
            ASSERT_EQ(fc.status(), 0);
            const int status = call(fc, n);
            memory.failAt = -1;
            succeeded = status == 0;
            if (!succeeded) {
                EXPECT_EQ(status, QJ_ERROR_MEMORY) << what << ", allocation " << n;
            }
        }
        EXPECT_EQ(memory.live.load(), 0) << what << ", allocation " << n;
    }
    EXPECT_TRUE(succeeded) << what;
}

TEST(LumoFpeFormatMemory, CreatingObjectsOfEveryFormat) {
    const struct {
        QxFPEFormat format;
        const char *options;
    } cases[] = {{QX_FPE_FORMAT_LETTERSNUMBERS, "-"},
                 {QX_FPE_FORMAT_SPECIFIEDFORMAT, "format=DDD-UU"},
                 {QX_FPE_FORMAT_NUMBER, "min=100:max=999"},
                 {QX_FPE_FORMAT_CC, "ignorefirst=6:recomputechecksum=1"},
                 {QX_FPE_FORMAT_SSN, "maskidentity=first:maskidentity=second"},
                 {QX_FPE_FORMAT_DATE, "minyear=1900:maxyear=2100"},
                 {QX_FPE_FORMAT_SPECIFIEDCHARS, "mincharlen=4:maxcharlen=10:charlist=abc"},
                 {QX_FPE_FORMAT_SPECIFIEDIO, "incharlist=0-9:outcharlist=0-9A-F"},
                 {QX_FPE_FORMAT_PACKED, "digits=7"},
                 {QX_FPE_FORMAT_INTEGER, "bytes=8"},
                 {QX_FPE_FORMAT_INTEGER, "bytes=4:min=-5:max=500"},
                 {QX_FPE_FORMAT_CUSTOM, "formatname=Birthday"}};
    for (const auto &c : cases) {
        failEachAllocation(c.options, [&](FormatContext &fc, long failAt) {
            SplitOptions split(fc.ctx(), c.options);
            QxFPEFormatExtras extras{};
            ZkFPEObject *object = nullptr;
            countingMemory().failAt = countingMemory().mallocCalls.load() + failAt;
            const int status =
                QxintCreateFPEObject(fc.ctx(), nullptr, c.format, split.count(), split.parts(), &object, &extras);
            countingMemory().failAt = -1;
            if (status != 0) {
                EXPECT_EQ(object, nullptr);
                EXPECT_EQ(extras.maskIdentity, nullptr);
            }
            ZkDestroyFPEObject(&object);
            qj_Free(fc.ctx(), extras.maskIdentity);
            return status;
        });
    }
}

TEST(LumoFpeFormatMemory, FormatNamesAndDateTexts) {
    failEachAllocation("format name", [](FormatContext &fc, long failAt) {
        ZkU32 format = 99;
        countingMemory().failAt = countingMemory().mallocCalls.load() + failAt;
        const int status = QxintGetFormatIntFromString(fc.ctx(), "SpecifiedChars", &format);
        countingMemory().failAt = -1;
        EXPECT_EQ(format, status == 0 ? 7u : 99u);
        return status;
    });
    failEachAllocation("date text", [](FormatContext &fc, long failAt) {
        ZkFPEDateRecord date{};
        countingMemory().failAt = countingMemory().mallocCalls.load() + failAt;
        const int status = QxintStringToDateInfo(fc.ctx(), "2014:6:30:12:5:9:1:2:3", &date);
        countingMemory().failAt = -1;
        if (status == 0) {
            EXPECT_EQ(date.nanosecond, 3);
        }
        return status;
    });
}

} // namespace
} // namespace lumo_fpe_format_memory_test
