// fpe_format_date_test.cpp - the date format: its year ranges, the
// granularity of every field pattern with its refusals, the value and the
// largest value a record becomes, and the record a value names (tables
// under tests/data/fpe/format_date_*.txt, computed with Python's datetime),
// the slots' error paths, and round trips through the FPE object with FFX
// under an AES key: every protected record is checked, by a calendar
// written here from the Gregorian rule, to be a real date of the same
// granularity inside the range, and access gives the clear record back.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "qbr-core/crypto/algorithms/packers/numberspack.h"
#include "qbr-core/ibe/api/fpeobj.h"
#include "qbr-core/ibe/fpe/fpeascii.h"
#include "quiblumo/zk_fpe.h"
#include "quiblumo/zk_fpe_packing.h"
#include "quiblumo/zk_key.h"
#include "quiblumo/zk_libctx.h"
#include "quiblumo/zk_memory.h"
#include "quiblumo/zk_selectors.h"
#include "quiblumo/zk_status.h"
#include "support/counting_memory.h"
#include "support/data_file.h"
#include "support/fpe_owners.h"
#include "support/test_context.h"

namespace fpe_format_date_test { // file-local names, distinct in a unity build
namespace {

using qbr::test::DataLine;
using qbr::test::readDataFile;
using qbr::test::TestContext;
using Fields = std::array<std::int32_t, 9>;

// Real fields are zero or more, so -1 can mark an absent one and midnight (hour 0) stays distinct
// from a record without an hour.
constexpr std::int32_t kAbsent = -1;
// Nine 32-bit fields of 4 bytes each make 36 bytes, with no padding between them.
constexpr std::uint32_t kRecordLength = sizeof(ZkFPEDateRecord);
// The first 36 bytes hold the record and the next 4 the flags word at offset 36, which leaves 16
// bytes for the two 64-bit numbers, the largest value and the value itself.
constexpr std::uint32_t kDistilledLength = 56;
constexpr std::uint32_t kFlagsOffset = 36;
constexpr std::uint32_t kEncrypt = kFPEDistillEncrypt;

// The tests copy a record to bytes and compare distilled bytes with a Fields array, so both need
// exactly nine packed 32-bit integers. A padded or longer record stops the build here instead of
// giving confusing mismatches later.
static_assert(kRecordLength == 36);
static_assert(kFPEDateRecordLength == kDistilledLength);

// Rows whose first field is kind, or every row when kind is empty. An empty result is reported as
// a failure, because a loop over no rows would otherwise let its test pass without checking
// anything.
std::vector<DataLine> rowsOf(const std::string &file, const std::string &kind = std::string()) {
    std::vector<DataLine> rows;
    for (auto &line : readDataFile(file))
        if (kind.empty() || line.fields[0] == kind)
            rows.push_back(std::move(line));
    if (rows.empty())
        ADD_FAILURE() << file << " holds no rows " << kind;
    return rows;
}

std::string where(const std::string &file, const DataLine &line) {
    return file + " line " + std::to_string(line.lineNumber);
}

// Reads nine consecutive columns from first on. at() throws on a row that is too short, so a
// damaged table ends the test instead of reading past the row.
Fields fieldsAt(const DataLine &line, std::size_t first) {
    Fields f{};
    for (std::size_t i = 0; i < f.size(); ++i)
        f[i] = std::stoi(line.fields.at(first + i));
    return f;
}

// The array order must stay the declaration order of the record, year down to nanosecond, since
// the initialiser is positional and fieldsOf has to undo it exactly.
ZkFPEDateRecord recordOf(const Fields &f) {
    return ZkFPEDateRecord{f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7], f[8]};
}

Fields fieldsOf(const ZkFPEDateRecord &r) {
    return Fields{r.year, r.month, r.day, r.hour, r.minute, r.second, r.millisecond, r.microsecond, r.nanosecond};
}

// Joins the fields with single blanks; a year and month shows as [2005 7 -1 -1 -1 -1 -1 -1 -1], so
// absent fields stay visible in failure messages.
std::string show(const Fields &f) {
    std::string text;
    for (std::int32_t v : f)
        text += (text.empty() ? "" : " ") + std::to_string(v);
    return "[" + text + "]";
}

// Copies instead of casting the pointer, because a byte block promises no alignment for T and a
// cast would break the aliasing rules. The caller keeps offset plus the size of T inside the
// block.
template <typename T> T readAt(const unsigned char *block, std::uint32_t offset) {
    T value{};
    std::memcpy(&value, block + offset, sizeof value);
    return value;
}

// T is named by the callers, since it alone decides how many bytes are overwritten: a plain 0
// would write 4 bytes where a 64-bit value needs 8.
template <typename T> void writeAt(unsigned char *block, std::uint32_t offset, T value) {
    std::memcpy(block + offset, &value, sizeof value);
}

// ---------------------------------------------------------------------------
// The calendar, from the Gregorian rule alone.

bool isLeap(std::int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// month must be 1 to 12, as it indexes the table unchecked. February has 29 days in 2000, which
// 400 divides, but 28 in 1900, which 100 divides and 400 does not.
std::int32_t daysIn(std::int32_t year, std::int32_t month) {
    static const std::int32_t kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && isLeap(year) ? 29 : kDays[month - 1];
}

// "" when protected is a real date (or time) of the same granularity as
// clear inside [start, end]: the same fields present, every present field
// within its bounds; otherwise what is wrong.
std::string checkDate(const Fields &clear, const Fields &prot, std::int32_t start, std::int32_t end) {
    // Index i here matches index i of Fields, so a violation can be reported by field name.
    static const char *const kNames[9] = {"year",   "month",       "day",         "hour",      "minute",
                                          "second", "millisecond", "microsecond", "nanosecond"};
    // Granularity is compared first: the bounds below let an absent field pass, so a dropped field
    // would go unnoticed there.
    for (std::size_t i = 0; i < 9; ++i)
        if ((clear[i] == kAbsent) != (prot[i] == kAbsent))
            return std::string(kNames[i]) + " present in one record only: " + show(clear) + " -> " + show(prot);
    // Gives an empty text for an absent or fitting field. The results can therefore simply be
    // added up, and one message lists each field that is out of bounds.
    const auto within = [&](std::size_t i, std::int32_t low, std::int32_t high) -> std::string {
        if (prot[i] == kAbsent || (prot[i] >= low && prot[i] <= high))
            return "";
        return std::string(kNames[i]) + " " + std::to_string(prot[i]) + " outside " + std::to_string(low) + ".." +
               std::to_string(high) + " in " + show(prot);
    };
    // A time of day has no year, so start and end do not matter for it. Seconds end at 59; a leap
    // second is not accepted.
    std::string why = within(0, start, end) + within(1, 1, 12) + within(3, 0, 23) + within(4, 0, 59) +
                      within(5, 0, 59) + within(6, 0, 999) + within(7, 0, 999) + within(8, 0, 999);
    // The day comes last because its limit depends on the year and month. Only when those passed
    // may the month index the table in daysIn; each accepted pattern with a day also has a year
    // and a month.
    if (why.empty() && prot[2] != kAbsent)
        why = within(2, 1, daysIn(prot[0], prot[1]));
    return why;
}

// A random valid record with the present fields of pattern inside the range.
Fields randomRecord(std::mt19937 &rng, const Fields &pattern, std::int32_t start, std::int32_t end) {
    // Both ends are included, so the first and last year of a range can be drawn.
    const auto pick = [&](std::int32_t low, std::int32_t high) {
        return std::uniform_int_distribution<std::int32_t>(low, high)(rng);
    };
    // All nine fields are drawn first, whatever the pattern. The day needs the year and month
    // already chosen, so that 29 February appears in leap years only.
    Fields f{};
    f[0] = pick(start, end);
    f[1] = pick(1, 12);
    f[2] = pick(1, daysIn(f[0], f[1]));
    f[3] = pick(0, 23);
    f[4] = pick(0, 59);
    f[5] = pick(0, 59);
    f[6] = pick(0, 999);
    f[7] = pick(0, 999);
    f[8] = pick(0, 999);
    // Blanks the fields the pattern lacks; the ones that stay keep their drawn values.
    for (std::size_t i = 0; i < f.size(); ++i)
        if (pattern[i] == kAbsent)
            f[i] = kAbsent;
    return f;
}

// The accepted field patterns: 1 present, -1 absent.
const std::vector<Fields> &acceptedPatterns() {
    // Eight patterns start with year and month and add one finer field at a time; five have no
    // date and start with hour and minute. None has a gap, and neither a year alone nor an hour
    // alone is listed.
    static const std::vector<Fields> kPatterns = {
        {1, 1, -1, -1, -1, -1, -1, -1, -1}, {1, 1, 1, -1, -1, -1, -1, -1, -1}, {1, 1, 1, 1, -1, -1, -1, -1, -1},
        {1, 1, 1, 1, 1, -1, -1, -1, -1},    {1, 1, 1, 1, 1, 1, -1, -1, -1},    {1, 1, 1, 1, 1, 1, 1, -1, -1},
        {1, 1, 1, 1, 1, 1, 1, 1, -1},       {1, 1, 1, 1, 1, 1, 1, 1, 1},       {-1, -1, -1, 1, 1, -1, -1, -1, -1},
        {-1, -1, -1, 1, 1, 1, -1, -1, -1},  {-1, -1, -1, 1, 1, 1, 1, -1, -1},  {-1, -1, -1, 1, 1, 1, 1, 1, -1},
        {-1, -1, -1, 1, 1, 1, 1, 1, 1},
    };
    return kPatterns;
}

// ---------------------------------------------------------------------------
// Objects.

using qbr::test::FPEObject;
using Key = qbr::test::KeyObject;

using qbr::test::Distilled;

// Base of the table tests and of the round trips. It owns the library context and wraps object
// creation and the two format slots, Distill (record to number) and Reformat (number to record),
// so that a test can vary a single argument and leave the rest valid.
class DateFormatTest : public ::testing::Test {
protected:
    // A date object over [start, end]; a range of "-" makes it without info.
    FPEObject make(const std::string &start, const std::string &end, int *status = nullptr) {
        ZkFPEDateInfo info{};
        void *infoPointer = nullptr;
        // With "-" the null pointer reaches the installer, which is how a table row asks for an
        // object without a year range.
        if (start != "-") {
            info = ZkFPEDateInfo{static_cast<ZkU32>(std::stoul(start)), static_cast<ZkU32>(std::stoul(end))};
            infoPointer = &info;
        }
        // A pointer that is not null goes in, so the check after a failed creation proves that the
        // call itself cleared it. It is never dereferenced.
        ZkFPEObject *object = reinterpret_cast<ZkFPEObject *>(1);
        const int result = ZkCreateFPEObject(tc_.ctx(), ZkFPEImplDate, infoPointer, &object);
        // A caller that passes status judges the result itself; for the others any failure is
        // reported here, and they still get an empty owner to test.
        if (status != nullptr)
            *status = result;
        else
            EXPECT_EQ(result, 0) << start << ".." << end;
        if (result != 0) {
            EXPECT_EQ(object, nullptr);
        }
        // Ownership passes to the returned wrapper; after a refusal there is nothing to own.
        return FPEObject(result == 0 ? object : nullptr);
    }

    FPEObject make(std::int32_t start, std::int32_t end) { return make(std::to_string(start), std::to_string(end)); }

    // Calls the slot directly, without a cipher. The claimed length is separate from the real
    // record, so wrong lengths can be tried with valid contents.
    int distill(ZkFPEObject *object, const Fields &fields, Distilled *out, std::uint32_t mode = kEncrypt,
                std::uint32_t keyNumberFlag = 0, std::uint32_t length = kRecordLength) {
        const ZkFPEDateRecord record = recordOf(fields);
        // The 8 spare bytes keep a claimed length of kRecordLength + 1 inside the buffer, so that
        // refusal is tested without reading beyond it.
        unsigned char bytes[kRecordLength + 8] = {};
        std::memcpy(bytes, &record, kRecordLength);
        return object->Distill(tc_.ctx(), object, mode, keyNumberFlag, bytes, length, &out->data, &out->count,
                               &out->capacity);
    }

    // Turns a distilled block back into fields. out is filled even when the call fails, so callers
    // look at the status first; length receives the size the slot reported.
    int reformat(ZkFPEObject *object, const unsigned char *distilled, std::uint32_t size, Fields *out,
                 std::uint32_t outputSize = kRecordLength, unsigned char fill = 0, std::uint32_t *length = nullptr) {
        // Only outputSize is told to the slot, while the real buffer is one record, so a caller
        // may claim less than 36 bytes but not more.
        ZkFPEDateRecord record{};
        std::uint32_t written = 0;
        const int status = object->Reformat(tc_.ctx(), object, 1 | kFPEReformatCipher1, fill, distilled, size,
                                            reinterpret_cast<unsigned char *>(&record), outputSize, &written);
        if (length != nullptr)
            *length = written;
        if (out != nullptr)
            *out = fieldsOf(record);
        return status;
    }

    // As a fixture member it outlives the objects and blocks that are local to a test, which are
    // made with this context.
    TestContext tc_;
};

// ---------------------------------------------------------------------------
// Install.

TEST_F(DateFormatTest, YearRangesFollowTheTable) {
    // Columns are start year, end year, expected status and, for accepted ranges, the largest
    // value at day granularity.
    const std::string file = "fpe/format_date_installs.txt";
    for (const auto &row : rowsOf(file)) {
        SCOPED_TRACE(where(file, row));
        int status = -1;
        FPEObject object = make(row.fields[0], row.fields[1], &status);
        ASSERT_EQ(status, std::stoi(row.fields[2]));
        if (status != 0) {
            // The returned status must also be the first one in the context's error record.
            EXPECT_EQ(tc_.lastStatuses().front(), static_cast<ZkU32>(status));
            continue;
        }
        EXPECT_EQ(object->formatWord, qbr::fpe::kDateFormat);
        EXPECT_EQ(object->packingScheme, ZkFPEPackingDateTime);
        EXPECT_EQ(object->packingInfo, nullptr);
        EXPECT_EQ(object->maximumLength, 0u);
        EXPECT_EQ(object->DeriveTweak, CorxSimpleDeriveTweakAlloc);
        EXPECT_EQ(object->rangeBlock.inputRangeCount, 0u);

        // 1 January of the first year has to become value 0. Over 2000..2010 there are 11 * 365 +
        // 3 = 4018 days, so the values run from 0 to 4017 and the largest is one less than the
        // count.
        const std::int32_t start = std::stoi(row.fields[0]);
        Distilled d(tc_.ctx());
        ASSERT_EQ(distill(object.get(), Fields{start, 1, 1, -1, -1, -1, -1, -1, -1}, &d), 0);
        EXPECT_EQ(readAt<std::uint64_t>(d.data, kFPEDateRecordLargestOffset), std::stoull(row.fields[3]));
        EXPECT_EQ(readAt<std::uint64_t>(d.data, kFPEDateRecordValueOffset), 0u);
    }
}

TEST_F(DateFormatTest, InstallRefusals) {
    ZkFPEDateInfo info{2000, 2010};
    // Creating without a format gives an object on which the installer can be called directly.
    // object owns it from here on, while bare remains as the plain pointer whose address the
    // installer takes.
    ZkFPEObject *bare = nullptr;
    ASSERT_EQ(ZkCreateFPEObject(tc_.ctx(), nullptr, nullptr, &bare), 0);
    FPEObject object(bare);
    EXPECT_EQ(ZkFPEImplDate(&bare, &info, ZK_SEL_FPE_PARAM_GET), ZK_ERROR_INVALID_TYPE);
    EXPECT_EQ(ZkFPEImplDate(&bare, &info, 0), ZK_ERROR_INVALID_TYPE);
    // A refused selector must not have installed anything, otherwise the valid install further
    // down would be refused as a second one.
    EXPECT_EQ(bare->formatCtx, nullptr);
    EXPECT_EQ(ZkFPEImplDate(nullptr, &info, ZK_SEL_FPE_PARAM_SET), ZK_ERROR_NULL_ARG);
    // Two null cases are kept apart: no pointer to the object at all, and a pointer to a null
    // object.
    ZkFPEObject *none = nullptr;
    EXPECT_EQ(ZkFPEImplDate(&none, &info, ZK_SEL_FPE_PARAM_SET), ZK_ERROR_NULL_ARG);
    // Not an FPE object: a key.
    ZkKeyObject *key = nullptr;
    ASSERT_EQ(ZkCreateKeyObject(tc_.ctx(), ZkKeyImplDefault, nullptr, &key), 0);
    Key keyOwner(key);
    // The cast gives the installer a live object of another type, which it has to recognise and
    // refuse before writing format fields into it.
    auto *notFpe = reinterpret_cast<ZkFPEObject *>(key);
    EXPECT_EQ(ZkFPEImplDate(&notFpe, &info, ZK_SEL_FPE_PARAM_SET), ZK_ERROR_INVALID_FPE_OBJ);

    // A second install would leak the first context and change the format
    // under the ciphers.
    ASSERT_EQ(ZkFPEImplDate(&bare, &info, ZK_SEL_FPE_PARAM_SET), 0);
    void *first = bare->formatCtx;
    EXPECT_EQ(ZkFPEImplDate(&bare, &info, ZK_SEL_FPE_PARAM_SET), ZK_ERROR_INVALID_SET);
    // The refusal must leave the first context in place, not merely return an error.
    EXPECT_EQ(bare->formatCtx, first);
}

// ---------------------------------------------------------------------------
// Distill and Reformat against the tables.

TEST_F(DateFormatTest, DistillFollowsTheTable) {
    // Columns of an ok row: 1 and 2 the range, 3 to 11 the record, 12 the flags in hexadecimal, 13
    // the largest value, 14 the value.
    const std::string file = "fpe/format_date_distill.txt";
    for (const auto &row : rowsOf(file, "ok")) {
        SCOPED_TRACE(where(file, row));
        FPEObject object = make(row.fields[1], row.fields[2]);
        ASSERT_TRUE(object);
        const Fields fields = fieldsAt(row, 3);
        Distilled d(tc_.ctx());
        ASSERT_EQ(distill(object.get(), fields, &d), 0);
        ASSERT_EQ(d.count, kDistilledLength);
        EXPECT_EQ(d.capacity, kDistilledLength);
        // The distilled block begins with the clear record unchanged; Reformat needs it to know
        // which fields are present.
        EXPECT_EQ(std::memcmp(d.data, &fields, kRecordLength), 0);
        EXPECT_EQ(readAt<std::uint32_t>(d.data, kFlagsOffset), std::stoul(row.fields[12], nullptr, 16));
        EXPECT_EQ(readAt<std::uint64_t>(d.data, kFPEDateRecordLargestOffset), std::stoull(row.fields[13]));
        EXPECT_EQ(readAt<std::uint64_t>(d.data, kFPEDateRecordValueOffset), std::stoull(row.fields[14]));

        // The unchanged value names the record it came from.
        Fields back{};
        ASSERT_EQ(reformat(object.get(), d.data, d.count, &back), 0);
        EXPECT_EQ(back, fields) << show(back);
        // Mode 2 (decryption) distils alike.
        Distilled again(tc_.ctx());
        // The direction matters to the cipher only. If the two modes gave different numbers for
        // one record, access could not undo protect.
        ASSERT_EQ(distill(object.get(), fields, &again, kFPEDistillDecrypt), 0);
        EXPECT_EQ(std::memcmp(d.data, again.data, kDistilledLength), 0);
    }
}

TEST_F(DateFormatTest, DistillRefusesTheTable) {
    // In a bad row column 12 is the expected status and column 13 a text that only labels the
    // trace.
    const std::string file = "fpe/format_date_distill.txt";
    for (const auto &row : rowsOf(file, "bad")) {
        SCOPED_TRACE(where(file, row) + " " + row.fields[13]);
        FPEObject object = make(row.fields[1], row.fields[2]);
        ASSERT_TRUE(object);
        Distilled d(tc_.ctx());
        const int expected = std::stoi(row.fields[12]);
        EXPECT_EQ(distill(object.get(), fieldsAt(row, 3), &d), expected);
        // A refused record must leave no block behind for the caller to free.
        EXPECT_EQ(d.data, nullptr);
        const auto statuses = tc_.lastStatuses();
        ASSERT_FALSE(statuses.empty());
        EXPECT_EQ(statuses.back(), static_cast<ZkU32>(expected));
    }
}

TEST_F(DateFormatTest, ReformatFollowsTheTable) {
    // Columns 0 and 1 are the range, 11 the value to turn back and 12 to 20 the record it must
    // name.
    const std::string file = "fpe/format_date_reformat.txt";
    for (const auto &row : rowsOf(file)) {
        SCOPED_TRACE(where(file, row));
        FPEObject object = make(row.fields[0], row.fields[1]);
        ASSERT_TRUE(object);
        const Fields expected = fieldsAt(row, 12);
        // A record of the pattern: the expected one serves, its value is
        // replaced before the record is turned back.
        Distilled d(tc_.ctx());
        // Distilling supplies the flags and the largest value that Reformat compares with the
        // record; a block built by hand would have to repeat those rules.
        ASSERT_EQ(distill(object.get(), expected, &d), 0);
        writeAt<std::uint64_t>(d.data, kFPEDateRecordValueOffset, std::stoull(row.fields[11]));
        Fields back{};
        ASSERT_EQ(reformat(object.get(), d.data, d.count, &back), 0);
        EXPECT_EQ(back, expected) << show(back);
    }
}

TEST_F(DateFormatTest, SlotRefusals) {
    FPEObject object = make(2000, 2010);
    ASSERT_TRUE(object);
    const Fields date{2005, 7, 14, 13, 45, 10, -1, -1, -1};
    {
        Distilled d(tc_.ctx());
        // None of these modes selects a direction, so each is refused; the full mask just below is
        // accepted.
        for (std::uint32_t mode : {0u, 4u, 8u, 16u})
            EXPECT_EQ(distill(object.get(), date, &d, mode), ZK_ERROR_GENERAL) << mode;
        EXPECT_EQ(distill(object.get(), date, &d, kFPEDistillMask), 0);
        // Releases the block of the accepted call, so that the null check at the end of this scope
        // speaks for the refused calls alone.
        d.reset();
        EXPECT_EQ(distill(object.get(), date, &d, kEncrypt, 1), ZK_ERROR_UNIMPLEMENTED);
        // Only the exact record size is taken: one byte less, one byte more and an empty input all
        // fail.
        EXPECT_EQ(distill(object.get(), date, &d, kEncrypt, 0, kRecordLength - 1), ZK_ERROR_INVALID_INPUT_LENGTH);
        EXPECT_EQ(distill(object.get(), date, &d, kEncrypt, 0, kRecordLength + 1), ZK_ERROR_INVALID_INPUT_LENGTH);
        EXPECT_EQ(distill(object.get(), date, &d, kEncrypt, 0, 0), ZK_ERROR_INVALID_INPUT_LENGTH);
        EXPECT_EQ(d.data, nullptr);
    }

    Distilled d(tc_.ctx());
    ASSERT_EQ(distill(object.get(), date, &d), 0);
    // A private copy of a valid block; each refusal below changes one thing from it, so the error
    // can be traced to that change.
    std::vector<unsigned char> good(d.data, d.data + d.count);
    std::uint32_t length = 0;
    EXPECT_EQ(reformat(object.get(), good.data(), kDistilledLength - 1, nullptr), ZK_ERROR_INVALID_INPUT);
    // A date has no text to pad, so any fill character other than zero is refused.
    EXPECT_EQ(reformat(object.get(), good.data(), kDistilledLength, nullptr, kRecordLength, '0'),
              ZK_ERROR_INVALID_INPUT);
    EXPECT_EQ(reformat(object.get(), good.data(), kDistilledLength, nullptr, kRecordLength - 1, 0, &length),
              ZK_ERROR_BUFFER_TOO_SMALL);
    // The needed size is reported along with the error, so a caller can learn how large its buffer
    // must be.
    EXPECT_EQ(length, kRecordLength);
    // Cleared so that the length left by the previous call cannot satisfy the next check.
    length = 0;
    // A null output counts as too small even though 100 bytes are claimed, and the needed size is
    // still reported.
    EXPECT_EQ(object->Reformat(tc_.ctx(), object.get(), 1, 0, good.data(), kDistilledLength, nullptr, 100, &length),
              ZK_ERROR_BUFFER_TOO_SMALL);
    EXPECT_EQ(length, kRecordLength);

    // A distilled record that this object did not make: other flags, other
    // bounds, a value past the end, fields of another pattern.
    const auto tampered = [&](auto change) {
        // Works on a fresh copy each time, so changes do not add up from one case to the next.
        std::vector<unsigned char> bad = good;
        change(bad.data());
        return reformat(object.get(), bad.data(), kDistilledLength, nullptr);
    };
    const auto largest = readAt<std::uint64_t>(good.data(), kFPEDateRecordLargestOffset);
    EXPECT_EQ(tampered([](unsigned char *b) { writeAt<std::uint32_t>(b, kFlagsOffset, 0x23); }),
              ZK_ERROR_INVALID_INPUT);
    EXPECT_EQ(tampered([&](unsigned char *b) { writeAt<std::uint64_t>(b, kFPEDateRecordLargestOffset, largest + 1); }),
              ZK_ERROR_INVALID_INPUT);
    EXPECT_EQ(tampered([&](unsigned char *b) { writeAt<std::uint64_t>(b, kFPEDateRecordValueOffset, largest + 1); }),
              ZK_ERROR_INVALID_INPUT);
    // Offset 16 is the fifth field, the minute (4 fields * 4 bytes). Without it the record has an
    // hour and a second with a gap between, and no longer fits its flags.
    EXPECT_EQ(tampered([](unsigned char *b) { writeAt<std::int32_t>(b, 16, -1); }), ZK_ERROR_INVALID_INPUT);
    // Both ends of the value range, 0 and largest, are valid; together with the refusal of largest
    // + 1 this fixes the bound as inclusive.
    EXPECT_EQ(tampered([](unsigned char *b) { writeAt<std::uint64_t>(b, kFPEDateRecordValueOffset, 0); }), 0);
    EXPECT_EQ(tampered([&](unsigned char *b) { writeAt<std::uint64_t>(b, kFPEDateRecordValueOffset, largest); }), 0);

    // The slots refuse an object of another format.
    FPEObject letters;
    {
        ZkFPEObject *other = nullptr;
        ASSERT_EQ(ZkCreateFPEObject(tc_.ctx(), ZkFPEImplLettersNumbers, nullptr, &other), 0);
        letters.reset(other);
    }
    Distilled wrong(tc_.ctx());
    const ZkFPEDateRecord record = recordOf(date);
    // The date slot is called with a letters object, so it must check the object's format before
    // it uses the format context as its own.
    EXPECT_EQ(object->Distill(tc_.ctx(), letters.get(), kEncrypt, 0, reinterpret_cast<const unsigned char *>(&record),
                              kRecordLength, &wrong.data, &wrong.count, &wrong.capacity),
              ZK_ERROR_INVALID_FPE_OBJ);
    EXPECT_EQ(object->Reformat(tc_.ctx(), letters.get(), 1, 0, good.data(), kDistilledLength,
                               reinterpret_cast<unsigned char *>(&wrong), kRecordLength, &length),
              ZK_ERROR_INVALID_FPE_OBJ);
}

// Every allocation of the install and the slots can fail without a leak.
TEST(DateFormatMemoryTest, FailedAllocationsLeaveNothingBehind) {
    // The counters are shared by the whole process, so they start from zero here. The inner scope
    // destroys the context before the final count, which can then expect no live block at all.
    auto &memory = qbr::test::countingMemory();
    memory.reset();
    {
        TestContext tc(true, qbr::test::countingMemoryImpl);
        // One full pass of create, distill and reformat. It returns the first error, and each path
        // frees what was made up to then, so any block still live afterwards was lost by the
        // library.
        auto run = [&]() {
            ZkFPEDateInfo info{2000, 2010};
            ZkFPEObject *object = nullptr;
            int status = ZkCreateFPEObject(tc.ctx(), ZkFPEImplDate, &info, &object);
            if (status == 0) {
                const ZkFPEDateRecord record{2005, 7, 14, 13, 45, -1, -1, -1, -1};
                unsigned char *d = nullptr;
                std::uint32_t count = 0;
                std::uint32_t capacity = 0;
                const auto *bytes = reinterpret_cast<const unsigned char *>(&record);
                status = object->Distill(tc.ctx(), object, kEncrypt, 0, bytes, kRecordLength, &d, &count, &capacity);
                if (status == 0) {
                    ZkFPEDateRecord back{};
                    std::uint32_t length = 0;
                    auto *out = reinterpret_cast<unsigned char *>(&back);
                    status = object->Reformat(tc.ctx(), object, 1, 0, d, count, out, kRecordLength, &length);
                    void *block = d;
                    ZkFree(tc.ctx(), &block);
                }
            }
            // Reached on failure too, including a failed creation, where object is null.
            ZkDestroyFPEObject(&object);
            return status;
        };
        // The thread's error record stays with the context: fill it before
        // counting.
        ASSERT_EQ(run(), 0);
        // failAt is an absolute call number, so one more than the calls made so far makes the next
        // allocation fail. This first failure only fills the error record, so its memory is not
        // counted as a leak later.
        memory.failAt = memory.mallocCalls.load() + 1;
        EXPECT_NE(run(), 0);
        memory.failAt = -1;
        int status = -1;
        // Pass n lets n - 1 allocations succeed and fails the next. If a full run needs k
        // allocations, passes 1 to k fail and pass k + 1 succeeds, which ends the loop; the limit
        // of 100 stops a run that never succeeds.
        for (long n = 1; n < 100 && status != 0; ++n) {
            ZkClearErrorCtx(tc.errors());
            const long live = memory.live.load();
            // With 40 calls already made and n = 3, call 43 is the one that fails.
            memory.failAt = memory.mallocCalls.load() + n;
            status = run();
            memory.failAt = -1;
            if (status != 0) {
                EXPECT_EQ(status, ZK_ERROR_MEMORY) << "failing allocation " << n;
            }
            // Errors recorded by the failed run are dropped before counting, so that only blocks
            // lost by the tested code make a difference.
            ZkClearErrorCtx(tc.errors());
            EXPECT_EQ(memory.live.load(), live) << "failing allocation " << n;
        }
        // Shows that the loop ended because a run needed no more allocations than it was given,
        // not because it reached its limit.
        EXPECT_EQ(status, 0);
    }
    EXPECT_EQ(memory.live.load(), 0);
}

// ---------------------------------------------------------------------------
// Round trips through the FPE object.

class DateRoundTripTest : public DateFormatTest {
protected:
    // Sets a 16-byte AES key (128 bits). Its bytes are the first draws from the seeded generator,
    // so the key is the same in every run.
    void SetUp() override {
        ZkKeyObject *key = nullptr;
        ASSERT_EQ(ZkCreateKeyObject(tc_.ctx(), ZkKeyImplDefault, nullptr, &key), 0);
        key_.reset(key);
        std::vector<unsigned char> bytes(16);
        for (auto &b : bytes)
            b = static_cast<unsigned char>(rng_());
        ZkItem item{bytes.data(), static_cast<ZkU32>(bytes.size())};
        ASSERT_EQ(ZkSetKeyParam(key_.get(), ZkKeyParamAES, &item), 0);
    }

    // Each object is initialised for one direction, so a round trip needs two, made over the same
    // range and with the same key.
    struct Pair {
        FPEObject encrypt;
        FPEObject decrypt;
    };

    Pair pair(const std::string &start, const std::string &end) {
        Pair p{make(start, end), make(start, end)};
        EXPECT_TRUE(p.encrypt && p.decrypt);
        // Creation may have failed with only a recorded failure, so the ciphers are set up only
        // when both objects exist; callers test both again before use.
        if (p.encrypt && p.decrypt) {
            EXPECT_EQ(ZkFPEncryptInitKey(p.encrypt.get(), ZK_FPE_ALG_FFX, key_.get(), 0, nullptr, nullptr, nullptr, 0),
                      0);
            EXPECT_EQ(ZkFPDecryptInitKey(p.decrypt.get(), ZK_FPE_ALG_FFX, key_.get(), 0, nullptr, nullptr, nullptr, 0),
                      0);
        }
        return p;
    }
    Pair pair(std::int32_t start, std::int32_t end) { return pair(std::to_string(start), std::to_string(end)); }

    // The tweak is given with each call and not at initialisation, so one object can serve many
    // tweaks. out is written on failure as well and means something only when the status is 0.
    int protect(ZkFPEObject *object, const Fields &clear, Fields *out, const std::string &tweak = "tweak") {
        const ZkFPEDateRecord in = recordOf(clear);
        ZkFPEDateRecord result{};
        const int status = ZkFPEncryptDate(object, nullptr, reinterpret_cast<const unsigned char *>(tweak.data()),
                                           static_cast<ZkU32>(tweak.size()), &in, &result);
        *out = fieldsOf(result);
        return status;
    }
    // The reverse of protect; it gives the clear record back only with the same key, range and
    // tweak.
    int access(ZkFPEObject *object, const Fields &prot, Fields *out, const std::string &tweak = "tweak") {
        const ZkFPEDateRecord in = recordOf(prot);
        ZkFPEDateRecord result{};
        const int status = ZkFPDecryptDate(object, nullptr, reinterpret_cast<const unsigned char *>(tweak.data()),
                                           static_cast<ZkU32>(tweak.size()), &in, &result);
        *out = fieldsOf(result);
        return status;
    }

    // Protects and accesses clear; true when the value moved.
    bool roundTrip(Pair &p, const Fields &clear, std::int32_t start, std::int32_t end) {
        // Uses EXPECT throughout, since ASSERT returns without a value and cannot stand in a
        // function returning bool.
        SCOPED_TRACE(show(clear));
        Fields prot{};
        Fields back{};
        EXPECT_EQ(protect(p.encrypt.get(), clear, &prot), 0);
        EXPECT_EQ(checkDate(clear, prot, start, end), "");
        EXPECT_EQ(access(p.decrypt.get(), prot, &back), 0);
        EXPECT_EQ(back, clear) << show(prot) << " -> " << show(back);
        // An unchanged record is not an error in itself, because a permutation may map a value to
        // itself. Callers with many records count how many moved.
        return prot != clear;
    }

    // The fixed seed makes failures repeatable. The generator's raw output is set by the C++
    // standard, but the distributions built on it may draw different records with another standard
    // library.
    std::mt19937 rng_{20261214};
    // Declared in the derived class, so it is released before the context in the base class; the
    // ciphers that use it are local to the tests and go earlier still.
    Key key_;
};

// Every accepted record of the table (first and last instants of ranges,
// leap days, year boundaries, every granularity).
TEST_F(DateRoundTripTest, TableRecordsRoundTrip) {
    const std::string file = "fpe/format_date_distill.txt";
    for (const auto &row : rowsOf(file, "ok")) {
        SCOPED_TRACE(where(file, row));
        Pair p = pair(row.fields[1], row.fields[2]);
        ASSERT_TRUE(p.encrypt && p.decrypt);
        // Without a range there are no years to compare with. The 0..0 passed instead is harmless
        // only for records without a year, as checkDate skips absent fields.
        const bool noRange = row.fields[1] == "-";
        roundTrip(p, fieldsAt(row, 3), noRange ? 0 : std::stoi(row.fields[1]), noRange ? 0 : std::stoi(row.fields[2]));
    }
}

TEST_F(DateRoundTripTest, RandomRecordsOfEveryPatternRoundTrip) {
    // The ranges cross different century years: 1900 and 2100 are not leap years, while 1600, 2000
    // and 2400 are.
    const std::pair<std::int32_t, std::int32_t> ranges[] = {{2000, 2010}, {1600, 2100}, {1999, 2499}, {1890, 1910}};
    for (const auto &[start, end] : ranges) {
        Pair p = pair(start, end);
        ASSERT_TRUE(p.encrypt && p.decrypt);
        for (const Fields &pattern : acceptedPatterns()) {
            SCOPED_TRACE(std::to_string(start) + ".." + std::to_string(end) + " " + show(pattern));
            int moved = 0;
            // At least 7 of the 12 records must move. The smallest set here, the months of
            // 2000..2010, has 11 * 12 = 132 values, so a record staying in place by chance is rare
            // and this many would point to a fault.
            constexpr int kValues = 12;
            for (int i = 0; i < kValues; ++i)
                moved += roundTrip(p, randomRecord(rng_, pattern, start, end), start, end) ? 1 : 0;
            // A cipher that hands values back unchanged is no cipher.
            EXPECT_GT(moved, kValues / 2);
        }
    }
}

TEST_F(DateRoundTripTest, ExamplesOfTheFormat) {
    Pair p = pair(2000, 2010);
    ASSERT_TRUE(p.encrypt && p.decrypt);
    // A year and a month stays one, day and time still absent.
    Fields prot{};
    ASSERT_EQ(protect(p.encrypt.get(), {2005, 7, -1, -1, -1, -1, -1, -1, -1}, &prot), 0);
    EXPECT_EQ(checkDate({2005, 7, -1, -1, -1, -1, -1, -1, -1}, prot, 2000, 2010), "");
    // A time of day stays a time of day.
    ASSERT_EQ(protect(p.encrypt.get(), {-1, -1, -1, 13, 45, -1, -1, -1, -1}, &prot), 0);
    EXPECT_EQ(checkDate({-1, -1, -1, 13, 45, -1, -1, -1, -1}, prot, 2000, 2010), "");
    // An hour without minutes and without a date, and a gap in the time.
    EXPECT_EQ(protect(p.encrypt.get(), {-1, -1, -1, 13, -1, -1, -1, -1, -1}, &prot), ZK_ERROR_INVALID_INPUT);
    EXPECT_EQ(protect(p.encrypt.get(), {2005, 7, 14, 13, -1, 30, -1, -1, -1}, &prot), ZK_ERROR_INVALID_INPUT);
    // A date of an hour unit.
    roundTrip(p, {2005, 7, 14, 13, -1, -1, -1, -1, -1}, 2000, 2010);
    // Outside the range.
    EXPECT_EQ(protect(p.encrypt.get(), {2011, 1, 1, -1, -1, -1, -1, -1, -1}, &prot), ZK_ERROR_INVALID_INPUT);
    // The range also binds access: a record outside it cannot be the result of protect with this
    // object.
    EXPECT_EQ(access(p.decrypt.get(), {1999, 12, 31, -1, -1, -1, -1, -1, -1}, &prot), ZK_ERROR_INVALID_INPUT);

    // Ten years are too few months.
    Pair ten = pair(2000, 2009);
    ASSERT_TRUE(ten.encrypt && ten.decrypt);
    // 10 * 12 = 120 months are refused, while the 132 months of 2000..2010 were accepted above.
    // The limit is on the number of values, not of years: the same ten years have 3653 days and
    // work at day granularity.
    EXPECT_EQ(protect(ten.encrypt.get(), {2005, 7, -1, -1, -1, -1, -1, -1, -1}, &prot), ZK_ERROR_INVALID_INPUT);
    roundTrip(ten, {2005, 7, 14, -1, -1, -1, -1, -1, -1}, 2000, 2009);
}

TEST_F(DateRoundTripTest, TweakAndKeyBindTheResult) {
    Pair p = pair(1600, 2100);
    ASSERT_TRUE(p.encrypt && p.decrypt);
    // Down to the millisecond, 501 years hold about 1.6 * 10^13 values, so two results that should
    // differ will practically never agree by chance.
    const Fields clear{1987, 6, 5, 4, 3, 2, 1, -1, -1};
    Fields first{};
    Fields again{};
    Fields other{};
    Fields none{};
    Fields back{};
    ASSERT_EQ(protect(p.encrypt.get(), clear, &first, "tweak"), 0);
    ASSERT_EQ(protect(p.encrypt.get(), clear, &again, "tweak"), 0);
    // Protection is deterministic: the same record, tweak and key give the same result.
    EXPECT_EQ(first, again);
    ASSERT_EQ(protect(p.encrypt.get(), clear, &other, "other tweak"), 0);
    EXPECT_NE(first, other);
    // An empty tweak is accepted and counts as a tweak of its own, so access must be given the
    // empty one too.
    ASSERT_EQ(protect(p.encrypt.get(), clear, &none, ""), 0);
    EXPECT_NE(first, none);
    ASSERT_EQ(access(p.decrypt.get(), other, &back, "other tweak"), 0);
    EXPECT_EQ(back, clear);
    ASSERT_EQ(access(p.decrypt.get(), none, &back, ""), 0);
    EXPECT_EQ(back, clear);
    // The wrong tweak gives another date, not the clear one.
    ASSERT_EQ(access(p.decrypt.get(), first, &back, "other tweak"), 0);
    EXPECT_NE(back, clear);
    // Nothing in the result tells that the tweak was wrong: the call succeeds and yields a valid
    // date in the range, since each value up to the largest names one. Callers cannot rely on an
    // error here.
    EXPECT_EQ(checkDate(clear, back, 1600, 2100), "");
}

TEST_F(DateRoundTripTest, OutputMayBeTheInputRecord) {
    Pair p = pair(2000, 2010);
    ASSERT_TRUE(p.encrypt && p.decrypt);
    // The last second of a leap day: had the output overwritten a field before it was read, the
    // result would differ from the one made with separate records.
    const Fields clear{2008, 2, 29, 23, 59, 59, -1, -1, -1};
    Fields expected{};
    ASSERT_EQ(protect(p.encrypt.get(), clear, &expected), 0);
    ZkFPEDateRecord record = recordOf(clear);
    // The literal and its length of 5 match the default tweak of protect; with another tweak the
    // comparison with expected would fail.
    ASSERT_EQ(ZkFPEncryptDate(p.encrypt.get(), nullptr, reinterpret_cast<const unsigned char *>("tweak"), 5, &record,
                              &record),
              0);
    EXPECT_EQ(fieldsOf(record), expected);
    ASSERT_EQ(ZkFPDecryptDate(p.decrypt.get(), nullptr, reinterpret_cast<const unsigned char *>("tweak"), 5, &record,
                              &record),
              0);
    EXPECT_EQ(fieldsOf(record), clear);
}

// A date object is processed by the date calls only: the text calls refuse
// it, even with a text of exactly a record's size.
TEST_F(DateRoundTripTest, TextCallsRefuseADateObject) {
    Pair p = pair(2000, 2010);
    ASSERT_TRUE(p.encrypt && p.decrypt);
    const ZkFPEDateRecord record = recordOf(Fields{2005, 7, 14, -1, -1, -1, -1, -1, -1});
    const auto *bytes = reinterpret_cast<const unsigned char *>(&record);
    // Input and output are exactly one record long, so the refusal must come from the object's
    // format and not from a length check.
    unsigned char out[sizeof record] = {};
    ZkU32 outLength = 0;
    EXPECT_EQ(ZkFPEncrypt(p.encrypt.get(), nullptr, nullptr, 0, bytes, sizeof record, out, sizeof out, &outLength),
              ZK_ERROR_INVALID_FPE_OBJ);
    EXPECT_EQ(ZkFPDecrypt(p.decrypt.get(), nullptr, nullptr, 0, bytes, sizeof record, out, sizeof out, &outLength),
              ZK_ERROR_INVALID_FPE_OBJ);
}

} // namespace
} // namespace fpe_format_date_test
