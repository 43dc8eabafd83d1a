// fpe_ranges_fastpath_test.cpp - the ranges packer's 64-bit arithmetic
// against its multiple-precision arithmetic.
//
// The packer works on u64 words whenever the domain of a text and every
// intermediate value fit 64 bits, and on multiple-precision integers
// otherwise.  Both must give the same bytes, statuses and context state.
// Two checks:
//   - a table of cases recorded from the multiple-precision packer before the
//     64-bit arithmetic existed (ranges_fastpath_table.txt), replayed here;
//   - the same random case generator run on two contexts side by side, one
//     with CorxASCIIPackData / CorxASCIIUnpackData, one with their
//     multiple-precision-only forms, comparing everything observable.
// The range lists (ranges_fastpath_lists.txt) put text domains on both sides
// of 2^64: decimal 19/20 digits, radix 36 at 12/13 symbols, 2^64 - 1 exactly,
// key-number embedding on and off.
//
// The table is written by the tool record_ranges_table (for new lists only).
// Both arithmetics against the packer's independent model:
// fpe_ranges_model_test.cpp.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "support/data_file.h"
#include "toys/ranges_fastpath_rig.h"

namespace {

using namespace qbr::toy::ranges;
using qbr::test::readDataFile;

TEST(FpeRangesFastPath, RecordedOutputsOfTheMultiplePrecisionPackerAreKept) {
    std::unique_ptr<Rig> rig;
    std::string current;
    int rows = 0;
    for (const auto &line : readDataFile("fpe/ranges_fastpath_table.txt")) {
        const auto &f = line.fields;
        ASSERT_EQ(f.size(), 11u) << "line " << line.lineNumber;
        SCOPED_TRACE("line " + std::to_string(line.lineNumber));
        if (f[0] != current) {
            const ListEntry *entry = fastpathListNamed(f[0]);
            ASSERT_NE(entry, nullptr);
            rig = std::make_unique<Rig>(entry->list, false);
            current = f[0];
        }
        Case c;
        c.encrypt = f[1] == "enc";
        c.key = static_cast<ZkU32>(std::stoul(f[2]));
        c.second = static_cast<ZkU32>(std::stoul(f[3]));
        c.textKind = static_cast<ZkU32>(std::stoul(f[4]));
        c.text = bytesOfHex(f[5]);
        c.bufferSize = static_cast<ZkU32>(std::stoul(f[6]));
        c.y = bytesOfHex(f[8]);
        c.symbolArg = static_cast<ZkU32>(std::stoul(f[9]));
        EXPECT_EQ(pack(*rig, c).field, f[7]);
        EXPECT_EQ(unpack(*rig, c).field, f[10]);
        ++rows;
    }
    EXPECT_GT(rows, 0);
}

// Both arithmetics on the same random cases, each on its own context: every
// status, byte and piece of context state must agree, value after value.
TEST(FpeRangesFastPath, WordsAndMultiplePrecisionAgreeOnRandomCases) {
    std::uint32_t seed = 1214;
    int narrow = 0, wide = 0;
    for (const auto &entry : fastpathLists()) {
        SCOPED_TRACE(entry.name);
        Rig words(entry.list, false);
        Rig reference(entry.list, true);
        Generator gen(entry, seed++);
        int mismatches = 0;
        for (int i = 0; i < 1500 && mismatches < 3; ++i) {
            Case c = gen.next();
            const Packed p = pack(words, c);
            const Packed expected = pack(reference, c);
            gen.chooseValue(c, p, domainLengthOf(p.field));
            const Unpacked u = unpack(words, c);
            const Unpacked uExpected = unpack(reference, c);
            gen.remember(c, u);
            const std::string what = std::string(c.encrypt ? "enc" : "dec") + " key " + std::to_string(c.key) + "/" +
                                     std::to_string(c.second) + " text " + hexOf(c.text.data(), c.text.size()) +
                                     " value " + hexOf(c.y.data(), c.y.size());
            EXPECT_EQ(p.field, expected.field) << what;
            EXPECT_EQ(u.field, uExpected.field) << what;
            mismatches += (p.field != expected.field) + (u.field != uExpected.field);
            if (p.status == 0)
                ++(domainLengthOf(p.field) <= 8 ? narrow : wide);
        }
    }
    // Both sides of 2^64 were reached.
    EXPECT_GT(narrow, 1000);
    EXPECT_GT(wide, 1000);
}

} // namespace
