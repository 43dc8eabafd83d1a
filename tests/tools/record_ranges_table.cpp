// record_ranges_table.cpp - writes the table of fpe_ranges_fastpath_test
// (tests/data/fpe/ranges_fastpath_table.txt) from the multiple-precision
// forms of the ranges packer, for the lists of ranges_fastpath_lists.txt.
//
//   record_ranges_table <output path>
//
// For new lists only: the committed table was recorded before the 64-bit
// arithmetic existed, and the test checks the packer against it; a table
// recorded from today's code checks nothing new.  The packer's known answers
// from its independent model are ranges_pack_vectors.txt.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "toys/ranges_fastpath_rig.h"

namespace {

using namespace qbr::toy::ranges;

constexpr int kTableCasesPerList = 80;

void recordTable(std::ostream &out) {
    out << "# The ranges packer on the lists of ranges_fastpath_lists.txt, recorded from\n"
           "# its multiple-precision arithmetic.  Cases of one list run in order on one\n"
           "# context (state carries over from case to case).\n"
           "# <list> <enc|dec> <key> <second> <text kind> <text hex> <buffer size> <packed>\n"
           "#   <value hex> <symbol count> <unpacked>\n"
           "# packed: status/output symbols/value length/domain length/bit length/\n"
           "#   value buffer/domain buffer (buffer-size bytes, hex)/slot count/\n"
           "#   symbol count/position ranges\n"
           "# unpacked: status/output length/whole output buffer (hex, prefilled '#')\n";
    std::uint32_t seed = 20261214;
    for (const auto &entry : fastpathLists()) {
        Rig rig(entry.list, true);
        Generator gen(entry, seed++);
        for (int i = 0; i < kTableCasesPerList; ++i) {
            Case c = gen.next();
            const Packed p = pack(rig, c);
            gen.chooseValue(c, p, domainLengthOf(p.field));
            const Unpacked u = unpack(rig, c);
            gen.remember(c, u);
            out << entry.name << ' ' << (c.encrypt ? "enc" : "dec") << ' ' << c.key << ' ' << c.second << ' '
                << c.textKind << ' ' << hexOf(c.text.data(), c.text.size()) << ' ' << c.bufferSize << ' ' << p.field
                << ' ' << hexOf(c.y.data(), c.y.size()) << ' ' << c.symbolArg << ' ' << u.field << '\n';
        }
    }
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output path>\n", argv[0]);
        return 2;
    }
    std::ofstream out(argv[1]);
    if (!out) {
        std::fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[1]);
        return 1;
    }
    recordTable(out);
    out.close();
    // The rig reports a failed set-up through gtest's assertions.
    if (!out || ::testing::UnitTest::GetInstance()->ad_hoc_test_result().Failed()) {
        std::fprintf(stderr, "%s: recording failed\n", argv[0]);
        return 1;
    }
    return 0;
}
