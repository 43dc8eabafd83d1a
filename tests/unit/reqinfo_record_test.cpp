// The stored form of a pending key request: the record to DER and back,
// what a reader refuses, and the item-name suffixes of an entry.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "qbr-core/providers/storage/arbitrary/arbitrarystore.h"
#include "qbr-core/providers/storage/arbitrary/reqinfo_record.h"
#include "support/bytes.h"
#include "support/counting_memory.h"
#include "support/data_file.h"
#include "support/openssl_cli.h"
#include "support/test_context.h"
#include "quiblumo/quiblumo.h"

namespace reqinfo_record_test {
namespace {

using qbr::test::fromHex;
using qbr::test::TestContext;
using Bytes = std::vector<unsigned char>;

// A valid time with two digits in every field after the year, so its text form 20261215103045
// shows each field in its place.
const ZkTime kWhen{2026, 12, 15, 10, 30, 45};

// Puts a time into one fixed-width string so that a single comparison covers all six fields, and a
// failure prints the whole time.
std::string timeText(const ZkTime &t) {
    char text[32];
    std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02d", t.year, t.month, t.day, t.hour, t.minute,
                  t.second);
    return text;
}

// Without a status pointer the build has to succeed and a failure is reported here; with one, the
// caller judges the result. A failed build leaves a null pointer and length 0, which becomes an
// empty vector.
Bytes build(ZkLibCtx *ctx, const CorxReqInfoRecord &record, const ZkTime &when, int *status = nullptr) {
    std::uint8_t *der = nullptr;
    std::uint32_t length = 0;
    const int got = CorxBuildReqInfoDerAlloc(ctx, &record, &when, &der, &length);
    if (status != nullptr)
        *status = got;
    else
        EXPECT_EQ(got, 0);
    Bytes out(der, der + length);
    // The library's buffer is released only after its bytes have been copied into out.
    CorxFreeReqInfoDer(ctx, der, length);
    return out;
}

TEST(ReqInfoRecord, BuildsReadsBackAndPassesOpenssl) {
    TestContext tc;
    const Bytes id = fromHex("300d0201040408746573742e71726f");
    // 300 bytes need a DER length of more than one octet (82 01 2C), so the long form is covered
    // as well.
    const Bytes csr(300, 0x5A);
    const std::string location = "C:\\Users\\alice\\AppData\\Roaming\\Corvane\\k\xc3\xa9y";
    // The flag 9 is deliberately neither 0 nor 1. The record's own time stays empty because the
    // builder takes the time from its separate argument.
    CorxReqInfoRecord record{id.data(), static_cast<std::uint32_t>(id.size()), 9, csr.data(),
                             static_cast<std::uint32_t>(csr.size()), 200, location.c_str(), 0, {}};
    const Bytes der = build(tc.ctx(), record, kWhen);
    CorxReqInfoRecord *back = nullptr;
    ASSERT_EQ(CorxReadReqInfoDerAlloc(tc.ctx(), der.data(), static_cast<std::uint32_t>(der.size()), &back), 0);
    EXPECT_EQ(Bytes(back->encodedId, back->encodedId + back->encodedIdLength), id);
    // Any nonzero flag is stored as 1, so the 9 given above does not come back.
    EXPECT_EQ(back->ibeKeyRequest, 1u);
    EXPECT_EQ(Bytes(back->certRequestDer, back->certRequestDer + back->certRequestDerLength), csr);
    EXPECT_EQ(back->storageType, 200u); // two content octets: 00 C8
    EXPECT_STREQ(back->location, location.c_str());
    EXPECT_EQ(timeText(back->timeOfStore), "20261215103045");
    // The copies lie in the one block behind the record.
    const auto *start = reinterpret_cast<const std::uint8_t *>(back);
    EXPECT_EQ(back->encodedId, start + sizeof(CorxReqInfoRecord));
    // One call releases the record together with its identity, request and location, so none of
    // those pointers may be used afterwards. back is then reused for the second record.
    CorxFreeReqInfoRecord(tc.ctx(), back);

    // No request and no location: empty fields that read back as none.
    CorxReqInfoRecord bare{id.data(), static_cast<std::uint32_t>(id.size()), 0, nullptr, 0, 3, nullptr, 0, {}};
    const Bytes bareDer = build(tc.ctx(), bare, kWhen);
    ASSERT_EQ(CorxReadReqInfoDerAlloc(tc.ctx(), bareDer.data(), static_cast<std::uint32_t>(bareDer.size()), &back), 0);
    EXPECT_EQ(back->certRequestDer, nullptr);
    EXPECT_EQ(back->certRequestDerLength, 0u);
    EXPECT_EQ(back->location, nullptr);
    EXPECT_EQ(back->ibeKeyRequest, 0u);
    CorxFreeReqInfoRecord(tc.ctx(), back);

    // Placed after the checks of the library itself, so a machine without the tool skips only the
    // cross-check of der.
    if (!qbr::test::opensslAvailable())
        GTEST_SKIP() << "no openssl command line";
    qbr::test::TempFile file;
    ASSERT_TRUE(qbr::test::writeFile(file.path(), der));
    int status = -1;
    // Error output is merged into the captured text, so that a failed parse shows its reason in
    // the test message.
    const std::string parsed =
        qbr::test::runCommand("openssl asn1parse -inform DER -in " + file.path() + " 2>&1", status);
    EXPECT_EQ(status, 0) << parsed;
    // asn1parse prints integers in hexadecimal: 01 is the normalized flag and C8 is the storage
    // type 200.
    for (const char *part : {"cons: SEQUENCE", "prim: OCTET STRING", "prim: INTEGER           :01",
                             "prim: INTEGER           :C8", "prim: UTF8STRING", "GENERALIZEDTIME   :20261215103045Z"})
        EXPECT_NE(parsed.find(part), std::string::npos) << part << "\n" << parsed;
}

TEST(ReqInfoRecord, RefusedArgumentsAndTimes) {
    TestContext tc;
    const Bytes id = {1, 2, 3};
    CorxReqInfoRecord record{id.data(), 3, 0, nullptr, 0, 0, nullptr, 0, {}};
    // Junk start values for both outputs; the checks below then prove that a refused call clears
    // them and does not merely leave them alone.
    std::uint8_t *der = reinterpret_cast<std::uint8_t *>(1);
    std::uint32_t length = 7;
    EXPECT_EQ(CorxBuildReqInfoDerAlloc(tc.ctx(), nullptr, &kWhen, &der, &length), ZK_ERROR_NULL_ARG);
    EXPECT_EQ(der, nullptr);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(CorxBuildReqInfoDerAlloc(tc.ctx(), &record, nullptr, &der, &length), ZK_ERROR_NULL_ARG);
    CorxReqInfoRecord missing = record;
    missing.certRequestDerLength = 4; // a length without octets
    EXPECT_EQ(CorxBuildReqInfoDerAlloc(tc.ctx(), &missing, &kWhen, &der, &length), ZK_ERROR_NULL_ARG);
    // A year of five digits, a thirteenth month, an all-zero time, and 29 February in 2026, which
    // is not a leap year. The last one shows that the day is checked against its month and year.
    for (const ZkTime bad : {ZkTime{10000, 1, 1, 0, 0, 0}, ZkTime{2026, 13, 1, 0, 0, 0}, ZkTime{},
                             ZkTime{2026, 2, 29, 0, 0, 0}}) {
        int status = 0;
        EXPECT_TRUE(build(tc.ctx(), record, bad, &status).empty());
        EXPECT_EQ(status, ZK_ERROR_INVALID_INPUT) << timeText(bad);
    }
    // Again a non-null junk pointer, to show that the reader clears its output before it refuses.
    CorxReqInfoRecord *back = reinterpret_cast<CorxReqInfoRecord *>(1);
    EXPECT_EQ(CorxReadReqInfoDerAlloc(tc.ctx(), nullptr, 4, &back), ZK_ERROR_NULL_ARG);
    EXPECT_EQ(back, nullptr);
    // Null with length 0 counts as an absent entry, whereas null with a length of 4 above is a bad
    // argument.
    EXPECT_EQ(CorxReadReqInfoDerAlloc(tc.ctx(), nullptr, 0, &back), ZK_ERROR_ENTRY_NOT_FOUND);
    // Both release functions accept null, which lets callers clean up without checking whether a
    // call succeeded.
    CorxFreeReqInfoRecord(tc.ctx(), nullptr);
    CorxFreeReqInfoDer(tc.ctx(), nullptr, 0);

    // Every cut of a good DER, and trailing bytes, are refused with nothing
    // handed out.
    Bytes good = build(tc.ctx(), record, kWhen);
    // n stops one short of the full size, so every proper prefix is tried, the empty one included,
    // and the complete DER is not.
    for (std::size_t n = 0; n < good.size(); ++n) {
        // Set to junk again on each turn; otherwise the null from the previous turn would hide a
        // reader that leaves its output unset.
        back = reinterpret_cast<CorxReqInfoRecord *>(1);
        EXPECT_EQ(CorxReadReqInfoDerAlloc(tc.ctx(), good.data(), static_cast<std::uint32_t>(n), &back),
                  ZK_ERROR_ENTRY_NOT_FOUND)
            << n;
        EXPECT_EQ(back, nullptr);
    }
    good.push_back(0);
    EXPECT_EQ(CorxReadReqInfoDerAlloc(tc.ctx(), good.data(), static_cast<std::uint32_t>(good.size()), &back),
              ZK_ERROR_ENTRY_NOT_FOUND);
}

// Fields of Asn1RequestInfo written directly, so that a reader sees forms
// the builder never makes.
TEST(ReqInfoRecord, ReadCases) {
    TestContext tc;
    const Bytes id = {0x30, 0x00};
    // Columns of a row: flag, storage type, location in hex or "-" for none, time in hex, then
    // "ok" or the expected error status. An "ok" row adds three more: the flag, storage type and
    // time that must be read back.
    for (const auto &line : qbr::test::readDataFile("filestore/reqinfo_read_cases.txt")) {
        const auto &f = line.fields;
        ASSERT_GE(f.size(), 5u) << line.lineNumber;
        const Bytes location = f[2] == "-" ? Bytes{} : fromHex(f[2]);
        const Bytes time = fromHex(f[3]);
        // The numbers are parsed as signed 64-bit values and go in unchanged, so a row can hold
        // negative or very large ones. Location and time are raw bytes with explicit lengths and
        // need not be well formed.
        CorxRequestInfo info{id.data(), 2, std::strtoll(f[0].c_str(), nullptr, 10), nullptr, 0,
                             std::strtoll(f[1].c_str(), nullptr, 10), reinterpret_cast<const char *>(location.data()),
                             static_cast<std::uint32_t>(location.size()), time.data(),
                             static_cast<std::uint32_t>(time.size())};
        std::uint8_t *der = nullptr;
        std::uint32_t length = 0;
        ASSERT_EQ(CorxEncodeRequestInfoAlloc(tc.ctx(), &info, &der, &length), 0) << line.lineNumber;
        CorxReqInfoRecord *back = nullptr;
        const int status = CorxReadReqInfoDerAlloc(tc.ctx(), der, length, &back);
        // Released right after the read, before any branch or assertion can leave this turn. That
        // is possible because the record carries its own copies of the fields.
        CorxFreeReqInfoDer(tc.ctx(), der, length);
        if (f[4] != "ok") {
            EXPECT_EQ(status, std::atoi(f[4].c_str())) << "line " << line.lineNumber;
            EXPECT_EQ(back, nullptr);
            // Nothing to release here: a refused read hands out no record.
            continue;
        }
        ASSERT_EQ(status, 0) << "line " << line.lineNumber;
        ASSERT_EQ(f.size(), 8u) << line.lineNumber;
        EXPECT_EQ(back->ibeKeyRequest, std::strtoul(f[5].c_str(), nullptr, 10)) << line.lineNumber;
        EXPECT_EQ(back->storageType, std::strtoul(f[6].c_str(), nullptr, 10)) << line.lineNumber;
        EXPECT_EQ(timeText(back->timeOfStore), f[7]) << line.lineNumber;
        // An empty location comes back as a null pointer and not as an empty string, so it must
        // not be turned into a std::string.
        if (location.empty())
            EXPECT_EQ(back->location, nullptr);
        else
            EXPECT_EQ(std::string(back->location), std::string(location.begin(), location.end()));
        CorxFreeReqInfoRecord(tc.ctx(), back);
    }
}

TEST(ReqInfoRecord, FailedAllocationsLeaveNothing) {
    auto &memory = qbr::test::countingMemory();
    // The counters are shared by all users of the counting memory, so they start afresh here.
    memory.reset();
    {
        TestContext tc(false, qbr::test::countingMemoryImpl); // no error records in the count
        const Bytes id(40, 0x11);
        CorxReqInfoRecord record{id.data(), 40, 1, id.data(), 40, 2, "somewhere", 0, {}};
        // Made before failures are switched on, so the read below always gets a complete DER, even
        // in rounds where the build fails.
        const Bytes der = build(tc.ctx(), record, kWhen);
        // Each round lets a later allocation fail. There is no upper bound: the loop ends in the
        // first round in which both calls get all the memory they ask for.
        for (long failAt = 1;; ++failAt) {
            const long live = memory.live.load();
            // The count restarts in each round, and build and read share it. Small values of
            // failAt therefore hit the build, and larger ones get past it and hit the read.
            memory.mallocCalls = 0;
            memory.failAt = failAt;
            std::uint8_t *made = nullptr;
            std::uint32_t length = 0;
            const int built = CorxBuildReqInfoDerAlloc(tc.ctx(), &record, &kWhen, &made, &length);
            CorxReqInfoRecord *back = nullptr;
            const int read = CorxReadReqInfoDerAlloc(tc.ctx(), der.data(), static_cast<std::uint32_t>(der.size()), &back);
            // Switched off before the checks, so that nothing after this point meets an injected
            // failure.
            memory.failAt = -1;
            EXPECT_TRUE(built == 0 || built == ZK_ERROR_MEMORY) << built;
            EXPECT_TRUE(read == 0 || read == ZK_ERROR_MEMORY) << read;
            // A pointer is handed out exactly when the call succeeded, for the build and the read
            // alike.
            EXPECT_EQ(made == nullptr, built != 0);
            EXPECT_EQ(back == nullptr, read != 0);
            // Taken after both calls, so the differences below count only the two release calls
            // and not temporary buffers freed inside the library.
            const long frees = memory.frees.load(), wiped = memory.wipedFrees.load();
            CorxFreeReqInfoDer(tc.ctx(), made, length);
            CorxFreeReqInfoRecord(tc.ctx(), back);
            // Checked in every round: whatever a failed call had already allocated must be gone,
            // and the two releases must return the rest.
            EXPECT_EQ(memory.live.load(), live) << failAt;
            if (built == 0 && read == 0) {
                // The DER and the record block (identity, location) go back wiped.
                EXPECT_EQ(memory.frees.load() - frees, 2);
                EXPECT_EQ(memory.wipedFrees.load() - wiped, 2);
                break;
            }
        }
    }
    // Outside the inner block, so the TestContext has been destroyed too and its own allocations
    // are included.
    EXPECT_EQ(memory.live.load(), 0);
}

TEST(ReqInfoRecord, ItemNamesAndSuffixes) {
    const std::string entry = "C:\\store\\reqinfo\\NAME";
    // Each row holds a suffix to append to the entry path and the number it stands for, or "-" if
    // the name is not an item of this entry.
    for (const auto &line : qbr::test::readDataFile("filestore/reqinfo_items.txt")) {
        ASSERT_EQ(line.fields.size(), 2u) << line.lineNumber;
        const std::string name = entry + line.fields[0];
        std::uint32_t number = 12345678;
        const bool item = qbr::reqinfo::itemNumber(entry.data(), static_cast<std::uint32_t>(entry.size()), name.data(),
                                                   static_cast<std::uint32_t>(name.size()), &number);
        if (line.fields[1] == "-") {
            EXPECT_FALSE(item) << name;
            continue;
        }
        ASSERT_TRUE(item) << name;
        EXPECT_EQ(number, std::strtoul(line.fields[1].c_str(), nullptr, 10)) << name;
        char letters[qbr::reqinfo::kSuffixLetters];
        ASSERT_TRUE(qbr::reqinfo::suffixOf(number, letters));
        // The length 4 is given explicitly, so the text does not depend on a terminating zero.
        // substr(1) drops the dot, which suffixOf does not write.
        EXPECT_EQ(std::string(letters, 4), line.fields[0].substr(1));
    }
    // Every number writes four letters that read back to it; none past ZZZZ.
    char letters[qbr::reqinfo::kSuffixLetters];
    // A template of the right length: the loop overwrites just the four letters behind the dot, so
    // entry and dot stay the same for all numbers.
    std::string name = entry + ".AAAA";
    // Since each number reads back as itself, no two numbers can share a suffix. ASSERT stops at
    // the first mismatch instead of reporting every later one.
    for (std::uint32_t n = 0; n < qbr::reqinfo::kSuffixCount; ++n) {
        ASSERT_TRUE(qbr::reqinfo::suffixOf(n, letters));
        std::memcpy(&name[entry.size() + 1], letters, 4);
        std::uint32_t back = 0;
        ASSERT_TRUE(qbr::reqinfo::itemNumber(entry.data(), static_cast<std::uint32_t>(entry.size()), name.data(),
                                             static_cast<std::uint32_t>(name.size()), &back));
        ASSERT_EQ(back, n);
    }
    // The valid numbers run from 0 to kSuffixCount - 1, so the count itself is the first one
    // refused.
    EXPECT_FALSE(qbr::reqinfo::suffixOf(qbr::reqinfo::kSuffixCount, letters));
    // Another entry whose path only begins with this one's.
    const std::string longer = entry + "X.AAAA";
    // The suffix has to follow the entry path directly. Here an X comes between them, so an
    // otherwise good .AAAA does not count.
    EXPECT_FALSE(qbr::reqinfo::itemNumber(entry.data(), static_cast<std::uint32_t>(entry.size()), longer.data(),
                                          static_cast<std::uint32_t>(longer.size()), nullptr));
}

} // namespace
} // namespace reqinfo_record_test
