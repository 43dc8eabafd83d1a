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
// Recording: with QBR_RECORD_RANGES_TABLE=<path> in the environment the table
// test writes a fresh table to <path> from the multiple-precision forms
// instead of checking (for new lists; the committed table was recorded before
// the 64-bit arithmetic existed).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "qbr-core/crypto/algorithms/packers/asciipack.h"
#include "qbr-core/crypto/algorithms/packers/fpectx.h"
#include "quiblumo/zk_fpe_packing.h"
#include "support/data_file.h"
#include "support/test_context.h"
#include "toys/toy_fpe_cipher.h"
#include "toys/toy_support.h"

namespace {

using qbr::test::fromHex;
using qbr::test::readDataFile;
using qbr::test::TestContext;
using qbr::toy::AlgorithmPtr;
using qbr::toy::OwnedRangeList;
using Bytes = std::vector<unsigned char>;

struct MpRelease {
    void operator()(ZkMpIntCtx *mp) const { ZkDestroyMpIntCtx(&mp); }
};
using MpPtr = std::unique_ptr<ZkMpIntCtx, MpRelease>;

std::string hexOf(const unsigned char *bytes, std::size_t length) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < length; ++i) {
        out.push_back(kDigits[bytes[i] >> 4]);
        out.push_back(kDigits[bytes[i] & 15]);
    }
    return out.empty() ? "-" : out;
}

Bytes bytesOfHex(const std::string &field) { return field == "-" ? Bytes{} : fromHex(field); }

// One list of ranges_fastpath_lists.txt.
struct ListEntry {
    std::string name;
    std::uint32_t shortest = 0;
    std::uint32_t longest = 0;
    std::uint32_t maxKey = 0;
    OwnedRangeList list;
};

const std::vector<ListEntry> &lists() {
    static const std::vector<ListEntry> table = [] {
        std::vector<ListEntry> made;
        for (const auto &line : readDataFile("fpe/ranges_fastpath_lists.txt")) {
            ListEntry entry;
            entry.name = line.fields[0];
            entry.shortest = static_cast<std::uint32_t>(std::stoul(line.fields[1]));
            entry.longest = static_cast<std::uint32_t>(std::stoul(line.fields[2]));
            entry.maxKey = static_cast<std::uint32_t>(std::stoul(line.fields[3]));
            entry.list = qbr::toy::parseRangeList(line.fields, 4);
            made.push_back(std::move(entry));
        }
        return made;
    }();
    return table;
}

const ListEntry *listNamed(const std::string &name) {
    for (const auto &entry : lists())
        if (entry.name == name)
            return &entry;
    ADD_FAILURE() << "no list " << name;
    return nullptr;
}

// A toy FPE cipher whose context carries one list; with reference set, its
// PackData and UnpackData are the multiple-precision-only forms.
class Rig {
public:
    Rig(const ListEntry &entry, bool reference) : owned_(entry.list) {
        ZkMpIntCtx *made = nullptr;
        EXPECT_EQ(ZkCreateMpIntCtx(tc.ctx(), ZkMpIntImplOpenSSL, nullptr, &made), 0);
        mp_.reset(made);
        qbr::toy::ToyFPECipherInfo info;
        info.packing = ZkFPEPackingASCII;
        info.packingInfo = mp_.get();
        toy_ = qbr::toy::makeAlgorithm(tc.ctx(), qbr::toy::toyFPECipherImpl, &info);
        fpe = qbr::fpeCtxOf(toy_.get());
        EXPECT_EQ(ZkSetAlgorithmParam(toy_.get(), ZkAlgorithmParamFPERangeList, owned_.get()), 0);
        if (reference)
            useReference();
    }

    void useReference();

    TestContext tc;
    CorxFPECtx *fpe = nullptr;

private:
    OwnedRangeList owned_;
    MpPtr mp_;
    AlgorithmPtr toy_;
};

void Rig::useReference() {
    fpe->PackData = CorxASCIIPackDataMp;
    fpe->UnpackData = CorxASCIIUnpackDataMp;
}

// The inputs of one case.
struct Case {
    bool encrypt = true;
    ZkU32 key = 0;
    ZkU32 second = 0;
    ZkU32 textKind = kFPETextAsIs;
    Bytes text;
    ZkU32 bufferSize = 0;
    Bytes y;            // the value handed to UnpackData
    ZkU32 symbolArg = 0; // UnpackData's symbol count argument
};

// What PackData returned and left behind, as one field.
struct Packed {
    int status = 0;
    Bytes value;
    std::string field;
};

constexpr ZkU32 kUnwritten = 0xEEEEEEEE;

Packed pack(Rig &rig, const Case &c) {
    rig.fpe->keyNumber = c.key;
    rig.fpe->secondKeyNumber = c.second;
    unsigned char value[64], domain[64];
    std::fill(std::begin(value), std::end(value), 0xAA);
    std::fill(std::begin(domain), std::end(domain), 0xAA);
    ZkU32 outSymbols = kUnwritten, valueLength = kUnwritten, domainLength = kUnwritten, bits = kUnwritten;
    Packed p;
    p.status = rig.fpe->PackData(rig.tc.ctx(), rig.fpe, c.encrypt ? kFPEDirectionEncrypt : kFPEDirectionDecrypt,
                                 c.textKind, &outSymbols, c.text.empty() ? nullptr : c.text.data(),
                                 static_cast<ZkU32>(c.text.size()), value, c.bufferSize, &valueLength, domain,
                                 &domainLength, &bits);
    if (p.status == 0 && valueLength <= sizeof value)
        p.value.assign(value, value + valueLength);
    const std::size_t shown = std::min<std::size_t>(c.bufferSize, sizeof value);
    std::string positions;
    for (ZkU32 i = 0; rig.fpe->positionRanges != nullptr && i < rig.fpe->symbolCount; ++i)
        positions += (i == 0 ? "" : ".") + std::to_string(rig.fpe->positionRanges[i]);
    p.field = std::to_string(p.status) + "/" + std::to_string(outSymbols) + "/" + std::to_string(valueLength) + "/" +
              std::to_string(domainLength) + "/" + std::to_string(bits) + "/" + hexOf(value, shown) + "/" +
              hexOf(domain, shown) + "/" + hexOf(rig.fpe->slotCountOctets, rig.fpe->slotCountLength) + "/" +
              std::to_string(rig.fpe->symbolCount) + "/" + (positions.empty() ? "-" : positions);
    return p;
}

// What UnpackData returned and wrote (the whole output buffer), as one field.
struct Unpacked {
    int status = 0;
    Bytes text; // the output on success
    std::string field;
};

Unpacked unpack(Rig &rig, const Case &c) {
    const std::size_t room = std::max<std::size_t>(c.text.size(), c.symbolArg) + 4;
    Bytes out(room, '#');
    ZkU32 outLength = kUnwritten;
    const int status =
        rig.fpe->UnpackData(rig.tc.ctx(), rig.fpe, c.encrypt ? kFPEDirectionEncrypt : kFPEDirectionDecrypt,
                            c.textKind, c.y.empty() ? nullptr : c.y.data(), static_cast<ZkU32>(c.y.size()),
                            c.symbolArg, out.data(), &outLength);
    Unpacked u;
    u.status = status;
    if (status == 0 && outLength <= out.size())
        u.text.assign(out.begin(), out.begin() + outLength);
    u.field = std::to_string(status) + "/" + std::to_string(outLength) + "/" + hexOf(out.data(), out.size());
    return u;
}

// The random cases of one list.
class Generator {
public:
    Generator(const ListEntry &entry, std::uint32_t seed) : entry_(entry), rng_(seed) {}

    // The inputs up to the text and the buffer size.
    Case next() {
        const ZkFPERangeList &list = *const_cast<OwnedRangeList &>(entry_.list).get();
        Case c;
        c.encrypt = rng_() % 2 == 0;
        if (entry_.maxKey != 0) {
            const std::uint32_t pick = rng_() % 20;
            c.key = pick < 4 ? 0 : pick == 4 ? static_cast<ZkU32>(rng_()) : rng_() % (entry_.maxKey + 1);
            const std::uint32_t second = rng_() % 8;
            c.second = second < 2 ? c.key + rng_() % 4 : second == 2 ? static_cast<ZkU32>(rng_()) : 0;
        } else if (rng_() % 30 == 0) {
            c.key = 1; // a key number where the list has no groups: the group check
        }
        c.textKind = rng_() % 2 == 0 ? kFPETextAsIs : kFPETextByFlags;
        if (!c.encrypt && !protected_.empty() && rng_() % 3 != 0) {
            // Protected text of an earlier case, with its key numbers
            const Case &earlier = protected_[rng_() % protected_.size()];
            c.key = earlier.key;
            c.second = earlier.second;
            c.text = earlier.text;
            finish(c);
            return c;
        }
        const std::uint32_t n = entry_.shortest + rng_() % (entry_.longest - entry_.shortest + 1);
        const bool keyMode = (list.rangeFlags & ZK_FPE_RANGE_FLAG_EMBED_KEYNUM) != 0 || c.key != 0;
        const bool groups = keyMode || (list.rangeFlags & ZK_FPE_RANGE_FLAG_GROUPS_MASK) == 0x10;
        for (std::uint32_t i = 0; i < n; ++i) {
            std::uint32_t first = 0, count = list.inputRangeCount;
            if (groups && !c.encrypt && list.otherRangeCount != 0) {
                first = list.inputRangeCount + (i + 1 == n ? 0 : list.finalRangeCount);
                count = i + 1 == n ? list.finalRangeCount : list.otherRangeCount;
            }
            const ZkFPERange &r = list.ranges[first + rng_() % count];
            c.text.push_back(static_cast<unsigned char>(r.firstChar + rng_() % (r.lastChar - r.firstChar + 1)));
        }
        if (n != 0 && rng_() % 20 == 0)
            c.text[rng_() % n] = static_cast<unsigned char>(rng_()); // often no character of the list
        finish(c);
        return c;
    }

    // Keeps the protected text an encrypting case produced.
    void remember(const Case &c, const Unpacked &u) {
        if (!c.encrypt || u.status != 0 || protected_.size() >= 64)
            return;
        Case made = c;
        made.text = u.text;
        protected_.push_back(made);
    }

    // The value to unpack, chosen after PackData ran.
    void chooseValue(Case &c, const Packed &p, ZkU32 domainLength) {
        const std::uint32_t pick = rng_() % 10;
        const ZkU32 length = p.status == 0 && domainLength <= 64 ? domainLength : 1 + rng_() % 10;
        c.y.clear();
        if (p.status == 0 && pick < 3) {
            c.y = p.value;
        } else if (pick < 6 || (pick < 8 && p.status != 0)) {
            for (ZkU32 i = 0; i < length; ++i)
                c.y.push_back(static_cast<unsigned char>(rng_()));
            if (p.status == 0 && rng_() % 2 == 0)
                c.y[0] = static_cast<unsigned char>(c.y[0] >> (1 + rng_() % 7));
        } else if (pick == 6) {
            for (ZkU32 i = 0; i <= length; ++i)
                c.y.push_back(static_cast<unsigned char>(rng_()));
        } else if (pick == 7) {
            c.y = p.value;
            c.y.insert(c.y.begin(), 1 + rng_() % 3, 0);
        } else if (pick == 8) {
            c.y = {0};
        } else {
            c.y = Bytes(1 + rng_() % 10, 0xFF);
        }
    }

private:
    void finish(Case &c) {
        static const ZkU32 kSizes[] = {0, 1, 7, 8, 9, 16, 16, 16, 24, 24};
        c.bufferSize = kSizes[rng_() % 10];
        c.symbolArg = !c.text.empty() ? static_cast<ZkU32>(c.text.size()) : rng_() % 5;
    }

    const ListEntry &entry_;
    std::mt19937 rng_;
    std::vector<Case> protected_;
};

ZkU32 domainLengthOf(const std::string &packField) {
    // status/outSymbols/valueLength/domainLength/...
    std::size_t at = 0;
    for (int i = 0; i < 3; ++i)
        at = packField.find('/', at) + 1;
    return static_cast<ZkU32>(std::stoul(packField.substr(at, packField.find('/', at) - at)));
}

constexpr int kTableCasesPerList = 80;

void recordTable(const char *path) {
    std::ofstream out(path);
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
    for (const auto &entry : lists()) {
        Rig rig(entry, true);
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

TEST(FpeRangesFastPath, RecordedOutputsOfTheMultiplePrecisionPackerAreKept) {
    if (const char *path = std::getenv("QBR_RECORD_RANGES_TABLE"); path != nullptr) {
        recordTable(path);
        return;
    }
    std::unique_ptr<Rig> rig;
    std::string current;
    int rows = 0;
    for (const auto &line : readDataFile("fpe/ranges_fastpath_table.txt")) {
        const auto &f = line.fields;
        ASSERT_EQ(f.size(), 11u) << "line " << line.lineNumber;
        SCOPED_TRACE("line " + std::to_string(line.lineNumber));
        if (f[0] != current) {
            const ListEntry *entry = listNamed(f[0]);
            ASSERT_NE(entry, nullptr);
            rig = std::make_unique<Rig>(*entry, false);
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
    for (const auto &entry : lists()) {
        SCOPED_TRACE(entry.name);
        Rig words(entry, false);
        Rig reference(entry, true);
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
