// fpe_ranges_model_test.cpp - the ranges packer against its independent model.
//
// tests/tools/ranges_pack_model.py computes, from the packer's description
// alone, what PackData gives for a text (value, domain, bit length, status)
// and what UnpackData then gives for a value, on range lists of both range
// kinds, with and without output groups and key-number embedding, on both
// sides of 2^64 and far beyond; it writes ranges_pack_vectors.txt (a ctest
// checks the file is what the model computes).  Here both arithmetics of the
// packer (CorxASCIIPackData / CorxASCIIUnpackData and their
// multiple-precision forms) replay every case on one context per list,
// with buffers of exactly the size given and a guard behind them, and every
// text that encrypts is taken back: protected text, decrypted, must give the
// same value and the clear text again.  RetrieveKeyNum is checked against the
// model too.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "qbr-core/crypto/algorithms/packers/asciipack.h"
#include "quiblumo/zk_algorithm.h"
#include "support/data_file.h"
#include "toys/ranges_fastpath_rig.h"

namespace {

using namespace qbr::toy::ranges;
using qbr::test::readDataFile;
using qbr::toy::OwnedRangeList;

constexpr std::size_t kGuard = 16;
constexpr unsigned char kFill = 0xAA;

struct PackResult {
    int status = 0;
    ZkU32 valueLength = 0, domainLength = 0, bits = 0;
    Bytes value, domain;
    bool untouched = true; // nothing written past the buffer size (nothing at all after 22)
};

PackResult packInto(Rig &rig, bool encrypt, ZkU32 key, ZkU32 second, const Bytes &text, ZkU32 bufferSize) {
    rig.fpe->keyNumber = key;
    rig.fpe->secondKeyNumber = second;
    Bytes value(bufferSize + kGuard, kFill), domain(bufferSize + kGuard, kFill);
    ZkU32 outSymbols = 0xEEEEEEEE;
    PackResult r;
    r.status = rig.fpe->PackData(rig.tc.ctx(), rig.fpe, encrypt ? kFPEDirectionEncrypt : kFPEDirectionDecrypt,
                                 kFPETextAsIs, &outSymbols, text.data(), static_cast<ZkU32>(text.size()),
                                 value.data(), bufferSize, &r.valueLength, domain.data(), &r.domainLength, &r.bits);
    const std::size_t clean = r.status == 22 ? 0 : bufferSize;
    for (std::size_t i = clean; i < value.size(); ++i)
        r.untouched = r.untouched && value[i] == kFill && domain[i] == kFill;
    if (r.status == 0 && r.valueLength <= bufferSize && r.domainLength <= bufferSize) {
        r.value.assign(value.begin(), value.begin() + r.valueLength);
        r.domain.assign(domain.begin(), domain.begin() + r.domainLength);
    }
    return r;
}

struct UnpackResult {
    int status = 0;
    ZkU32 length = 0;
    Bytes text;
    bool untouched = true; // nothing written past the symbol count
};

UnpackResult unpackFrom(Rig &rig, bool encrypt, const Bytes &value, ZkU32 symbols) {
    Bytes out(symbols + kGuard, '#');
    const unsigned char none = 0;
    UnpackResult r;
    r.length = 0xEEEEEEEE;
    r.status = rig.fpe->UnpackData(rig.tc.ctx(), rig.fpe, encrypt ? kFPEDirectionEncrypt : kFPEDirectionDecrypt,
                                   kFPETextAsIs, value.empty() ? &none : value.data(),
                                   static_cast<ZkU32>(value.size()), symbols, out.data(), &r.length);
    for (std::size_t i = symbols; i < out.size(); ++i)
        r.untouched = r.untouched && out[i] == '#';
    if (r.status == 0 && r.length <= symbols)
        r.text.assign(out.begin(), out.begin() + r.length);
    return r;
}

// Lists on which protected text decrypts to the clear text it came from:
// one alphabet (or no protected groups), and left padding with the
// character of digit 0.
bool takesBack(OwnedRangeList &owned) {
    const ZkFPERangeList &list = *owned.get();
    if (list.rangeKind != 1 && list.otherRangeCount != 0)
        return false;
    for (ZkU32 i = 0; i < list.inputRangeCount; ++i) {
        const ZkFPERange &r = list.ranges[i];
        bool zeroIsDigit0 = false;
        for (ZkU32 j = 0; j < list.inputRangeCount; ++j)
            zeroIsDigit0 = zeroIsDigit0 || (list.ranges[j].firstIndex == 0 && list.ranges[j].firstChar == r.zeroChar &&
                                             (list.rangeKind == 1 || j == i));
        if (!zeroIsDigit0)
            return false;
    }
    return true;
}

struct Line {
    int number;
    std::vector<std::string> f;
};

struct Vectors {
    std::map<std::string, OwnedRangeList> lists;
    std::vector<Line> cases;
    std::vector<Line> retrieves; // RetrieveKeyNum: <list> <text> <status> <key number>
};

const Vectors &vectors() {
    static const Vectors v = [] {
        Vectors made;
        for (const auto &line : readDataFile("fpe/ranges_pack_vectors.txt")) {
            if (line.fields[0] == "list") {
                made.lists[line.fields[1]] = qbr::toy::parseRangeList(line.fields, 2);
                continue;
            }
            if (line.fields[0] == "retrieve") {
                EXPECT_EQ(line.fields.size(), 5u) << "line " << line.lineNumber;
                if (line.fields.size() == 5u)
                    made.retrieves.push_back({line.lineNumber, {line.fields.begin() + 1, line.fields.end()}});
                continue;
            }
            EXPECT_EQ(line.fields.size(), 16u) << "line " << line.lineNumber;
            if (line.fields.size() == 16u)
                made.cases.push_back({line.lineNumber, line.fields});
        }
        return made;
    }();
    return v;
}

ZkU32 number(const std::string &field) { return static_cast<ZkU32>(std::stoul(field)); }

void replay(bool reference) {
    const Vectors &v = vectors();
    ASSERT_GT(v.cases.size(), 1000u);
    std::map<std::string, std::unique_ptr<Rig>> rigs;
    int wide = 0, narrow = 0, unpacked = 0, roundTrips = 0;
    for (const Line &line : v.cases) {
        const auto &f = line.f;
        SCOPED_TRACE("line " + std::to_string(line.number));
        auto &rig = rigs[f[0]];
        if (!rig) {
            ASSERT_EQ(v.lists.count(f[0]), 1u) << "no list " << f[0];
            rig = std::make_unique<Rig>(v.lists.at(f[0]), reference);
        }
        const bool encrypt = f[1] == "enc";
        const ZkU32 key = number(f[2]), second = number(f[3]);
        const Bytes text = bytesOfHex(f[4]);
        const ZkU32 bufferSize = number(f[5]);
        const int status = static_cast<int>(number(f[6]));

        const PackResult p = packInto(*rig, encrypt, key, second, text, bufferSize);
        EXPECT_EQ(p.status, status) << f[0] << " " << f[1] << " " << f[4];
        if (p.status != status)
            continue;
        EXPECT_TRUE(p.untouched) << "PackData wrote past its buffers";
        if (status == 0 || status == 22) {
            EXPECT_EQ(p.valueLength, number(f[7]));
            EXPECT_EQ(p.domainLength, number(f[8]));
            EXPECT_EQ(p.bits, number(f[9]));
        }
        if (status == 0) {
            EXPECT_EQ(hexOf(p.value.data(), p.value.size()), f[10]);
            EXPECT_EQ(hexOf(p.domain.data(), p.domain.size()), f[11]);
            ++(p.domainLength <= 8 ? narrow : wide);
        }
        if (f[13] != "-") {
            const UnpackResult u = unpackFrom(*rig, encrypt, bytesOfHex(f[12]), static_cast<ZkU32>(text.size()));
            EXPECT_EQ(u.status, static_cast<int>(number(f[13])));
            EXPECT_EQ(u.length, number(f[14]));
            EXPECT_TRUE(u.untouched) << "UnpackData wrote past the symbol count";
            if (u.status == 0) {
                EXPECT_EQ(hexOf(u.text.data(), u.text.size()), f[15]);
            }
            ++unpacked;
        }

        // Protect the clear text (an identity cipher) and take it back.
        OwnedRangeList owned = v.lists.at(f[0]);
        if (encrypt && status == 0 && !text.empty() && takesBack(owned)) {
            const PackResult clear = packInto(*rig, true, key, second, text, 512);
            ASSERT_EQ(clear.status, 0);
            const UnpackResult guarded = unpackFrom(*rig, true, clear.value, static_cast<ZkU32>(text.size()));
            ASSERT_EQ(guarded.status, 0);
            const PackResult back = packInto(*rig, false, key, 0, guarded.text, 512);
            ASSERT_EQ(back.status, 0) << "protected " << hexOf(guarded.text.data(), guarded.text.size());
            EXPECT_EQ(back.value, clear.value);
            const UnpackResult again = unpackFrom(*rig, false, back.value, static_cast<ZkU32>(text.size()));
            ASSERT_EQ(again.status, 0);
            EXPECT_EQ(again.text, text);
            ++roundTrips;
        }
    }
    // The word path, the multiple-precision path, UnpackData and the round
    // trip were all reached.
    EXPECT_GT(narrow, 300);
    EXPECT_GT(wide, 300);
    EXPECT_GT(unpacked, 500);
    EXPECT_GT(roundTrips, 200);
}

// The key number embedded in protected text, read without decrypting.
TEST(FpeRangesModel, RetrieveKeyNumGivesTheModelsAnswers) {
    const Vectors &v = vectors();
    ASSERT_GT(v.retrieves.size(), 100u);
    for (const Line &line : v.retrieves) {
        const auto &f = line.f;
        SCOPED_TRACE("line " + std::to_string(line.number));
        ASSERT_EQ(v.lists.count(f[0]), 1u) << "no list " << f[0];
        Rig rig(v.lists.at(f[0]), false);
        const Bytes text = bytesOfHex(f[1]);
        const unsigned char none = 0;
        ZkU32 keyNumber = 0xEEEEEEEE;
        ASSERT_EQ(ZkRetrieveKeyNum(rig.object(), text.empty() ? &none : text.data(), static_cast<ZkU32>(text.size()),
                                   &keyNumber),
                  static_cast<int>(number(f[2])));
        if (f[2] == "0") {
            EXPECT_EQ(keyNumber, number(f[3]));
        }
    }
}

TEST(FpeRangesModel, WordArithmeticGivesTheModelsAnswers) { replay(false); }

TEST(FpeRangesModel, MultiplePrecisionArithmeticGivesTheModelsAnswers) { replay(true); }

} // namespace
