// ranges_fastpath_rig.h - the ranges packer's PackData / UnpackData on a toy
// FPE cipher, driven directly through the FPE context, and the random case
// generator of the fastpath table.  Shared by fpe_ranges_fastpath_test and
// the table recorder (tests/tools/record_ranges_table.cpp).
//
// Test code only.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "qbr-core/crypto/algorithms/packers/fpectx.h"
#include "support/test_context.h"
#include "toys/toy_fpe_cipher.h"
#include "toys/toy_support.h"

namespace qbr::toy::ranges {

using Bytes = std::vector<unsigned char>;

std::string hexOf(const unsigned char *bytes, std::size_t length); // "-" for none
Bytes bytesOfHex(const std::string &field);                        // "-" gives none

// One list of ranges_fastpath_lists.txt.
struct ListEntry {
    std::string name;
    std::uint32_t shortest = 0;
    std::uint32_t longest = 0;
    std::uint32_t maxKey = 0;
    OwnedRangeList list;
};

const std::vector<ListEntry> &fastpathLists();
const ListEntry *fastpathListNamed(const std::string &name); // fails the test when missing

// A toy FPE cipher with the ranges packer whose context carries one list;
// with reference set, its PackData and UnpackData are the
// multiple-precision-only forms.
class Rig {
public:
    Rig(const OwnedRangeList &list, bool reference);

    ZkAlgorithmObject *object() const { return toy_.get(); }

    qbr::test::TestContext tc;
    CorxFPECtx *fpe = nullptr;

private:
    OwnedRangeList owned_;
    MpPtr mp_;
    AlgorithmPtr toy_;
};

// The inputs of one case.
struct Case {
    bool encrypt = true;
    ZkU32 key = 0;
    ZkU32 second = 0;
    ZkU32 textKind = kFPETextAsIs;
    Bytes text;
    ZkU32 bufferSize = 0;
    Bytes y;             // the value handed to UnpackData
    ZkU32 symbolArg = 0; // UnpackData's symbol count argument
};

// What PackData returned and left behind, as one field:
// status/output symbols/value length/domain length/bit length/value buffer/
// domain buffer (buffer-size bytes, hex)/slot count/symbol count/position ranges.
struct Packed {
    int status = 0;
    Bytes value;
    std::string field;
};
Packed pack(Rig &rig, const Case &c);

// What UnpackData returned and wrote (the whole output buffer), as one field:
// status/output length/whole output buffer (hex, prefilled '#').
struct Unpacked {
    int status = 0;
    Bytes text; // the output on success
    std::string field;
};
Unpacked unpack(Rig &rig, const Case &c);

// The domain length of a Packed field.
ZkU32 domainLengthOf(const std::string &packField);

// The random cases of one list.
class Generator {
public:
    Generator(const ListEntry &entry, std::uint32_t seed) : entry_(entry), rng_(seed) {}

    Case next();                                                  // the inputs up to the text and buffer size
    void remember(const Case &c, const Unpacked &u);              // keeps protected text for later decryption
    void chooseValue(Case &c, const Packed &p, ZkU32 domainLength); // the value to unpack

private:
    void finish(Case &c);

    const ListEntry &entry_;
    std::mt19937 rng_;
    std::vector<Case> protected_;
};

} // namespace qbr::toy::ranges
