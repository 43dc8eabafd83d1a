// ranges_fastpath_rig.cpp - see ranges_fastpath_rig.h.
#include "toys/ranges_fastpath_rig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>

#include "qbr-core/crypto/algorithms/packers/asciipack.h"
#include "quiblumo/zk_fpe_packing.h"
#include "support/data_file.h"
#include "toys/toy_fpe_cipher.h"

namespace qbr::toy::ranges {

using qbr::test::fromHex;
using qbr::test::readDataFile;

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

const std::vector<ListEntry> &fastpathLists() {
    static const std::vector<ListEntry> table = [] {
        std::vector<ListEntry> made;
        for (const auto &line : readDataFile("fpe/ranges_fastpath_lists.txt")) {
            ListEntry entry;
            entry.name = line.fields[0];
            entry.shortest = static_cast<std::uint32_t>(std::stoul(line.fields[1]));
            entry.longest = static_cast<std::uint32_t>(std::stoul(line.fields[2]));
            entry.maxKey = static_cast<std::uint32_t>(std::stoul(line.fields[3]));
            entry.list = parseRangeList(line.fields, 4);
            made.push_back(std::move(entry));
        }
        return made;
    }();
    return table;
}

const ListEntry *fastpathListNamed(const std::string &name) {
    for (const auto &entry : fastpathLists())
        if (entry.name == name)
            return &entry;
    ADD_FAILURE() << "no list " << name;
    return nullptr;
}

Rig::Rig(const OwnedRangeList &list, bool reference) : owned_(list) {
    ZkMpIntCtx *made = nullptr;
    EXPECT_EQ(ZkCreateMpIntCtx(tc.ctx(), ZkMpIntImplOpenSSL, nullptr, &made), 0);
    mp_.reset(made);
    ToyFPECipherInfo info;
    info.packing = ZkFPEPackingASCII;
    info.packingInfo = mp_.get();
    toy_ = makeAlgorithm(tc.ctx(), toyFPECipherImpl, &info);
    fpe = qbr::fpeCtxOf(toy_.get());
    EXPECT_EQ(ZkSetAlgorithmParam(toy_.get(), ZkAlgorithmParamFPERangeList, owned_.get()), 0);
    if (reference) {
        fpe->PackData = CorxASCIIPackDataMp;
        fpe->UnpackData = CorxASCIIUnpackDataMp;
    }
}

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

Case Generator::next() {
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
void Generator::remember(const Case &c, const Unpacked &u) {
    if (!c.encrypt || u.status != 0 || protected_.size() >= 64)
        return;
    Case made = c;
    made.text = u.text;
    protected_.push_back(made);
}

// The value to unpack, chosen after PackData ran.
void Generator::chooseValue(Case &c, const Packed &p, ZkU32 domainLength) {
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

void Generator::finish(Case &c) {
    static const ZkU32 kSizes[] = {0, 1, 7, 8, 9, 16, 16, 16, 24, 24};
    c.bufferSize = kSizes[rng_() % 10];
    c.symbolArg = !c.text.empty() ? static_cast<ZkU32>(c.text.size()) : rng_() % 5;
}

ZkU32 domainLengthOf(const std::string &packField) {
    // status/outSymbols/valueLength/domainLength/...
    std::size_t at = 0;
    for (int i = 0; i < 3; ++i)
        at = packField.find('/', at) + 1;
    return static_cast<ZkU32>(std::stoul(packField.substr(at, packField.find('/', at) - at)));
}

} // namespace qbr::toy::ranges
