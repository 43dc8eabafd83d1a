// fpe_ranges_long_test.cpp - the ranges packer on texts of 1 KiB and more
// against its multiple-precision arithmetic.
//
// Past 64 bits the packer reads and writes texts on 64-bit limbs (bit fields
// where the radices are powers of two) and leaves everything it does not
// take to the multiple-precision arithmetic, which CorxASCIIPackDataMp /
// CorxASCIIUnpackDataMp run alone.  Two contexts side by side, one with each
// pair of slots, get the same random cases (ranges_long_lists.txt: radices
// of 1 to 8 bits and others, character classes, output groups, key numbers;
// texts of 1024 to 16384 symbols), and every status, byte and bit of
// context state must agree.  Protected texts of earlier cases come back for
// decryption, and the values handed to UnpackData include the packed one,
// random ones below and above the domain, zero and padded forms.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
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

namespace fpe_ranges_long_test { // file-local names, distinct in a unity build
namespace {

using qbr::test::readDataFile;
using qbr::test::TestContext;
using qbr::toy::AlgorithmPtr;
using qbr::toy::OwnedRangeList;
using Bytes = std::vector<unsigned char>;

struct MpRelease {
    void operator()(ZkMpIntCtx *mp) const { ZkDestroyMpIntCtx(&mp); }
};
using MpPtr = std::unique_ptr<ZkMpIntCtx, MpRelease>;

struct ListEntry {
    std::string name;
    std::uint32_t shortest = 0;
    std::uint32_t longest = 0;
    std::uint32_t maxKey = 0;
    OwnedRangeList list;
};

std::vector<ListEntry> readLists() {
    std::vector<ListEntry> made;
    for (const auto &line : readDataFile("fpe/ranges_long_lists.txt")) {
        ListEntry entry;
        entry.name = line.fields[0];
        entry.shortest = static_cast<std::uint32_t>(std::stoul(line.fields[1]));
        entry.longest = static_cast<std::uint32_t>(std::stoul(line.fields[2]));
        entry.maxKey = static_cast<std::uint32_t>(std::stoul(line.fields[3]));
        entry.list = qbr::toy::parseRangeList(line.fields, 4);
        made.push_back(std::move(entry));
    }
    return made;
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
        if (reference) {
            fpe->PackData = CorxASCIIPackDataMp;
            fpe->UnpackData = CorxASCIIUnpackDataMp;
        }
    }

    TestContext tc;
    CorxFPECtx *fpe = nullptr;

private:
    OwnedRangeList owned_;
    MpPtr mp_;
    AlgorithmPtr toy_;
};

struct Case {
    bool encrypt = true;
    ZkU32 key = 0;
    ZkU32 second = 0;
    ZkU32 textKind = kFPETextAsIs;
    Bytes text;
    ZkU32 bufferSize = 0;
    Bytes y;
};

// Everything PackData returned and left in the context.
struct Packed {
    int status = 0;
    ZkU32 symbols = 0, valueLength = 0, domainLength = 0, bits = 0;
    Bytes value, domain, slotCount;
    std::vector<std::uint32_t> positions;
    ZkU32 symbolCount = 0;

    bool operator==(const Packed &o) const {
        return status == o.status && symbols == o.symbols && valueLength == o.valueLength &&
               domainLength == o.domainLength && bits == o.bits && value == o.value && domain == o.domain &&
               slotCount == o.slotCount && positions == o.positions && symbolCount == o.symbolCount;
    }
};

constexpr ZkU32 kUnwritten = 0xEEEEEEEE;

Packed pack(Rig &rig, const Case &c) {
    rig.fpe->keyNumber = c.key;
    rig.fpe->secondKeyNumber = c.second;
    Bytes value(c.bufferSize + 1, 0xAA), domain(c.bufferSize + 1, 0xAA);
    Packed p;
    p.symbols = p.valueLength = p.domainLength = p.bits = kUnwritten;
    p.status = rig.fpe->PackData(rig.tc.ctx(), rig.fpe, c.encrypt ? kFPEDirectionEncrypt : kFPEDirectionDecrypt,
                                 c.textKind, &p.symbols, c.text.data(), static_cast<ZkU32>(c.text.size()),
                                 value.data(), c.bufferSize, &p.valueLength, domain.data(), &p.domainLength, &p.bits);
    p.value = value;
    p.domain = domain;
    if (rig.fpe->slotCountOctets != nullptr)
        p.slotCount.assign(rig.fpe->slotCountOctets, rig.fpe->slotCountOctets + rig.fpe->slotCountLength);
    if (rig.fpe->positionRanges != nullptr)
        p.positions.assign(rig.fpe->positionRanges, rig.fpe->positionRanges + rig.fpe->symbolCount);
    p.symbolCount = rig.fpe->symbolCount;
    return p;
}

struct Unpacked {
    int status = 0;
    ZkU32 length = 0;
    Bytes out;

    bool operator==(const Unpacked &o) const { return status == o.status && length == o.length && out == o.out; }
};

Unpacked unpack(Rig &rig, const Case &c) {
    Unpacked u;
    u.out.assign(c.text.size() + 4, '#');
    u.length = kUnwritten;
    u.status = rig.fpe->UnpackData(rig.tc.ctx(), rig.fpe, c.encrypt ? kFPEDirectionEncrypt : kFPEDirectionDecrypt,
                                   c.textKind, c.y.data(), static_cast<ZkU32>(c.y.size()),
                                   static_cast<ZkU32>(c.text.size()), u.out.data(), &u.length);
    return u;
}

// The random cases of one list.
class Generator {
public:
    Generator(const ListEntry &entry, std::uint32_t seed) : entry_(entry), rng_(seed) {}

    Case next() {
        const ZkFPERangeList &list = *const_cast<OwnedRangeList &>(entry_.list).get();
        Case c;
        c.encrypt = rng_() % 2 == 0;
        if (entry_.maxKey != 0) {
            c.key = rng_() % 4 == 0 ? 0 : rng_() % (entry_.maxKey + 1);
            c.second = rng_() % 3 == 0 ? c.key + rng_() % 4 : 0;
        }
        c.textKind = rng_() % 2 == 0 ? kFPETextAsIs : kFPETextByFlags;
        if (!c.encrypt && !protected_.empty() && rng_() % 3 != 0) {
            const Case &earlier = protected_[rng_() % protected_.size()];
            c.key = earlier.key;
            c.second = earlier.second;
            c.text = earlier.text;
            finish(c);
            return c;
        }
        // Mostly the shortest lengths and a few longer ones: the
        // multiple-precision reference is quadratic.
        const std::uint32_t span = entry_.longest - entry_.shortest;
        const std::uint32_t n =
            rng_() % 4 == 0 ? entry_.longest - rng_() % (span / 8 + 1) : entry_.shortest + rng_() % (span / 8 + 1);
        const bool keyMode = (list.rangeFlags & ZK_FPE_RANGE_FLAG_EMBED_KEYNUM) != 0 || c.key != 0;
        const bool groups = keyMode || (list.rangeFlags & ZK_FPE_RANGE_FLAG_GROUPS_MASK) == 0x10;
        const bool zeros = rng_() % 6 == 0; // leading zero characters
        for (std::uint32_t i = 0; i < n; ++i) {
            std::uint32_t first = 0, count = list.inputRangeCount;
            if (groups && !c.encrypt && list.otherRangeCount != 0) {
                first = list.inputRangeCount + (i + 1 == n ? 0 : list.finalRangeCount);
                count = i + 1 == n ? list.finalRangeCount : list.otherRangeCount;
            }
            const ZkFPERange &r = list.ranges[first + rng_() % count];
            const bool zero = zeros && i < n / 2;
            c.text.push_back(static_cast<unsigned char>(zero ? r.zeroChar
                                                             : r.firstChar + rng_() % (r.lastChar - r.firstChar + 1)));
        }
        if (rng_() % 12 == 0)
            c.text[rng_() % n] = static_cast<unsigned char>(rng_()); // often no character of the list
        finish(c);
        return c;
    }

    void remember(const Case &c, const Unpacked &u) {
        if (!c.encrypt || u.status != 0 || protected_.size() >= 8)
            return;
        Case made = c;
        made.text.assign(u.out.begin(), u.out.begin() + u.length);
        protected_.push_back(made);
    }

    // The value to unpack, chosen after PackData ran.
    void chooseValue(Case &c, const Packed &p) {
        const bool packed = p.status == 0;
        const ZkU32 length = packed ? p.domainLength : 1 + rng_() % 64;
        c.y.clear();
        switch (rng_() % 7) {
        case 0:
        case 1:
            if (packed) {
                c.y.assign(p.value.begin(), p.value.begin() + p.valueLength);
                break;
            }
            [[fallthrough]];
        case 2:
            for (ZkU32 i = 0; i < length; ++i)
                c.y.push_back(static_cast<unsigned char>(rng_()));
            if (packed && rng_() % 2 == 0)
                c.y[0] = static_cast<unsigned char>(c.y[0] >> (1 + rng_() % 7));
            break;
        case 3:
            for (ZkU32 i = 0; i <= length; ++i)
                c.y.push_back(static_cast<unsigned char>(rng_() | 1));
            break;
        case 4:
            if (packed)
                c.y.assign(p.value.begin(), p.value.begin() + p.valueLength);
            c.y.insert(c.y.begin(), 1 + rng_() % 3, 0);
            break;
        case 5:
            c.y = {0};
            break;
        default:
            c.y.assign(1 + rng_() % 8, 0);
            c.y.push_back(static_cast<unsigned char>(rng_()));
            break;
        }
    }

private:
    void finish(Case &c) {
        // Most calls with room, some asking for the size or one byte short.
        const ZkU32 room = static_cast<ZkU32>(c.text.size()) + 8;
        const std::uint32_t pick = rng_() % 8;
        c.bufferSize = pick == 0 ? 0 : pick == 1 ? 3 : room;
    }

    const ListEntry &entry_;
    std::mt19937 rng_;
    std::vector<Case> protected_;
};

TEST(FpeRangesLongTexts, LimbsAndMultiplePrecisionAgree) {
    std::uint32_t seed = 20261215;
    int packedOk = 0, unpackedOk = 0;
    for (const auto &entry : readLists()) {
        SCOPED_TRACE(entry.name);
        Rig fast(entry, false);
        Rig reference(entry, true);
        Generator gen(entry, seed++);
        int mismatches = 0;
        for (int i = 0; i < 40 && mismatches < 2; ++i) {
            Case c = gen.next();
            const Packed p = pack(fast, c);
            const Packed expected = pack(reference, c);
            gen.chooseValue(c, p);
            const Unpacked u = unpack(fast, c);
            const Unpacked uExpected = unpack(reference, c);
            gen.remember(c, u);
            const std::string what = std::string(c.encrypt ? "enc" : "dec") + " key " + std::to_string(c.key) + "/" +
                                     std::to_string(c.second) + " length " + std::to_string(c.text.size()) +
                                     " case " + std::to_string(i);
            EXPECT_TRUE(p == expected) << what << ": pack status " << p.status << " / " << expected.status
                                       << ", bits " << p.bits << " / " << expected.bits;
            EXPECT_TRUE(u == uExpected) << what << ": unpack status " << u.status << " / " << uExpected.status;
            mismatches += !(p == expected) + !(u == uExpected);
            packedOk += p.status == 0;
            unpackedOk += u.status == 0;
        }
    }
    // The successful runs were many, not only the refusals.
    EXPECT_GT(packedOk, 300);
    EXPECT_GT(unpackedOk, 200);
}

} // namespace
} // namespace fpe_ranges_long_test
