// fpe_packing_test.cpp - the packing interface of the FPE ciphers: the
// packing-scheme and range-list parameters, the release of an FPE context's
// packer state, and the 64-bit and bit-length helpers.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "qbr-core/crypto/algorithms/packers/asciipack.h"
#include "qbr-core/crypto/algorithms/packers/fpectx.h"
#include "quiblumo/zk_fpe_packing.h"
#include "support/counting_memory.h"
#include "support/data_file.h"
#include "support/test_context.h"
#include "toys/toy_fpe_cipher.h"
#include "toys/toy_support.h"

namespace fpe_packing_test { // file-local names, distinct in a unity build
namespace {

using qbr::test::fromHex;
using qbr::test::readDataFile;
using qbr::test::TestContext;
using qbr::toy::AlgorithmPtr;
using qbr::toy::MpPtr;
using Bytes = std::vector<unsigned char>;

// A run of characters and the values they stand for: 48 to 57 carry 0 to 9 in radix 10. The fifth
// word is the offset taken from a character to get its value, so 57 - 48 = 9.
constexpr ZkFPERange kDigits = {48, 57, 0, 9, 48, 48, 10};

// Returns an owner even when creation fails; it then holds NULL, and the recorded failure is the
// sign of it, as a function with a result cannot use ASSERT. Tests declare this owner before the
// cipher that borrows the context, so that it is destroyed after the cipher.
MpPtr makeMp(ZkLibCtx *ctx) {
    ZkMpIntCtx *mp = nullptr;
    EXPECT_EQ(ZkCreateMpIntCtx(ctx, ZkMpIntImplOpenSSL, nullptr, &mp), 0);
    return MpPtr(mp);
}

// A toy FPE cipher with the given packing scheme installed at creation.
AlgorithmPtr makeToy(ZkLibCtx *ctx, ZkFPEPacking packing, void *packingInfo,
                     std::uint8_t subtype = ZK_CIPHER_SUBTYPE_FFX) {
    // A NULL packing gives a cipher without a packer, which tests use to see what a later install
    // adds. The subtype decides whether the object counts as an FPE cipher; the default one does.
    qbr::toy::ToyFPECipherInfo info;
    info.packing = packing;
    info.packingInfo = packingInfo;
    info.subtype = subtype;
    return qbr::toy::makeAlgorithm(ctx, qbr::toy::toyFPECipherImpl, &info);
}

// Throws on text that is no hex number or does not fit 64 bits, so a damaged row fails the test
// and does not pass as 0.
std::uint64_t hexValue(const std::string &hex) { return std::stoull(hex, nullptr, 16); }

// The data file writes "-" where a row has no octets, as for a count of 0.
Bytes hexOrEmpty(const std::string &field) { return field == "-" ? Bytes{} : fromHex(field); }

// ---------------------------------------------------------------------------
// 64-bit values and bit lengths.

TEST(FpePackingHelpers, UInt64PackedFormsAndBitLengths) {
    // Counts the rows so that an empty data file cannot pass as success; see the check after the
    // loop.
    int rows = 0;
    for (const auto &line : readDataFile("fpe/packing_uint64.txt")) {
        SCOPED_TRACE("line " + std::to_string(line.lineNumber));
        const auto &f = line.fields;
        ++rows;
        // Column 1 is the value in hex, column 2 the expected length in decimal.
        if (f[0] == "length") {
            EXPECT_EQ(CorxGetUInt64PackedLength(hexValue(f[1])), std::stoul(f[2]));
        } else if (f[0] == "packed") {
            // Columns: value, octet count, packed octets, value read back. The last has a column
            // of its own because a count shorter than the value cannot carry all of it, so the way
            // back need not give column 1 again.
            const auto count = static_cast<std::uint32_t>(std::stoul(f[2]));
            const Bytes expected = hexOrEmpty(f[3]);
            // Guards the row itself: with a mismatch the read below would run past the end of
            // expected.
            ASSERT_EQ(expected.size(), count);
            // One guard octet on each side of the output. With a count of 4 the buffer has 6
            // octets, the function may write 1 to 4, and 0 and 5 must keep 0xAA. With a count of 0
            // both guards still exist.
            Bytes out(count + 2, 0xAA);
            CorxUInt64ToPackedData(hexValue(f[1]), out.data() + 1, count);
            EXPECT_EQ(Bytes(out.begin() + 1, out.begin() + 1 + count), expected);
            EXPECT_EQ(out.front(), 0xAA); // nothing written outside the count
            EXPECT_EQ(out.back(), 0xAA);
            // Starts from a value other than 0, so a function that writes nothing, or merges into
            // what was there, is noticed.
            std::uint64_t back = 0x5555;
            CorxPackedDataToUInt64(expected.data(), count, &back);
            EXPECT_EQ(back, hexValue(f[4]));
        } else if (f[0] == "bits") {
            Bytes bytes = hexOrEmpty(f[1]);
            // An empty vector may return any pointer from data(), so NULL is given explicitly for
            // a row without octets.
            ZkItem item{bytes.empty() ? nullptr : bytes.data(), static_cast<ZkU32>(bytes.size())};
            EXPECT_EQ(CorxDetermineBitLength(&item), std::stoul(f[2]));
        } else {
            // A misspelt row kind fails here and is not skipped in silence.
            ADD_FAILURE() << "unknown row " << f[0];
        }
    }
    EXPECT_GT(rows, 0);
}

TEST(FpePackingHelpers, NullArgumentsDoNothing) {
    // The first two calls have no result to compare; they pass by returning at all.
    CorxUInt64ToPackedData(0x0102, nullptr, 4);
    CorxPackedDataToUInt64(nullptr, 4, nullptr);
    std::uint64_t value = 7;
    // With no octets to read, the output is still written: the 7 must become 0.
    CorxPackedDataToUInt64(nullptr, 0, &value);
    EXPECT_EQ(value, 0u);
    EXPECT_EQ(CorxDetermineBitLength(nullptr), 0u);
    unsigned char one = 1;
    // Either half of an item may be missing, the data or the length; both count as 0 bits, the
    // same as no item.
    ZkItem noData{nullptr, 1};
    ZkItem noLength{&one, 0};
    EXPECT_EQ(CorxDetermineBitLength(&noData), 0u);
    EXPECT_EQ(CorxDetermineBitLength(&noLength), 0u);
}

// ---------------------------------------------------------------------------
// The range-list parameter.

class FpeRangeList : public ::testing::Test {
protected:
    // The order of these three members matters: each is built from the one before, and they are
    // destroyed in reverse, so the cipher goes before the multiple-precision context it borrows
    // and the library context goes last.
    TestContext tc;
    MpPtr mp = makeMp(tc.ctx());
    AlgorithmPtr toy = makeToy(tc.ctx(), ZkFPEPackingASCII, mp.get());

    // Borrowed from the cipher; valid as long as toy is.
    CorxFPECtx *fpe() { return qbr::fpeCtxOf(toy.get()); }
};

TEST_F(FpeRangeList, ListChecksAcceptOrRefuseAndARefusalKeepsTheOldList) {
    for (const auto &line : readDataFile("fpe/packing_range_lists.txt")) {
        // The data file is shared with the next test, which takes the "range" rows.
        if (line.fields[0] != "list")
            continue;
        SCOPED_TRACE("line " + std::to_string(line.lineNumber));
        const auto &f = line.fields;
        ZkFPERangeList list{};
        list.inputRangeCount = static_cast<ZkU32>(std::stoul(f[1]));
        list.rangeKind = static_cast<ZkU32>(std::stoul(f[2]));
        list.finalRangeCount = static_cast<ZkU32>(std::stoul(f[3]));
        list.otherRangeCount = static_cast<ZkU32>(std::stoul(f[4]));
        list.rangeFlags = static_cast<ZkU32>(std::stoul(f[5], nullptr, 16));
        // One run more than the counts add up to, so that the table pointer is not NULL even when
        // all counts are 0. Each run is a sound one, which leaves the counts, the kind and the
        // flags as the only grounds for a refusal.
        std::vector<ZkFPERange> ranges(list.inputRangeCount + list.finalRangeCount + list.otherRangeCount + 1,
                                       kDigits);
        list.ranges = ranges.data();
        const int expected = std::stoi(f[6]);

        // Start from the ASCII list each time.
        ZkFPERangeList ascii{3, ZK_FPE_RANGE_KIND_CLASSES, 0, 0, 0, nullptr};
        // Besides the digits, the two letter classes count from 0 again: 90 - 65 = 25 and 122 - 97
        // = 25, each in radix 26.
        std::vector<ZkFPERange> asciiRanges = {kDigits, {65, 90, 0, 25, 65, 65, 26}, {97, 122, 0, 25, 97, 97, 26}};
        ascii.ranges = asciiRanges.data();
        // A known list of three runs has to be in place first, or the refusal branch below would
        // have nothing to compare with.
        ASSERT_EQ(ZkSetAlgorithmParam(toy.get(), ZkAlgorithmParamFPERangeList, &ascii), 0);

        EXPECT_EQ(ZkSetAlgorithmParam(toy.get(), ZkAlgorithmParamFPERangeList, &list), expected);
        // A reference into the context, so it shows the list as it stands after the set.
        const ZkFPERangeList &now = fpe()->rangeList;
        if (expected == 0) {
            EXPECT_EQ(now.inputRangeCount, list.inputRangeCount);
            EXPECT_EQ(now.rangeKind, list.rangeKind);
            EXPECT_EQ(now.finalRangeCount, list.finalRangeCount);
            EXPECT_EQ(now.otherRangeCount, list.otherRangeCount);
            EXPECT_EQ(now.rangeFlags, list.rangeFlags);
            // Fatal because the next lines read through the pointer.
            ASSERT_NE(now.ranges, nullptr);
            EXPECT_NE(now.ranges, list.ranges); // a copy
            EXPECT_EQ(now.ranges[0].radix, 10u);
        } else {
            // A refused list must leave the old one whole, counts and table alike. The third run
            // is read to show that the old table still holds its contents.
            EXPECT_EQ(now.inputRangeCount, 3u);
            EXPECT_EQ(now.rangeKind, ZK_FPE_RANGE_KIND_CLASSES);
            ASSERT_NE(now.ranges, nullptr);
            EXPECT_EQ(now.ranges[2].firstChar, 97u);
            // The refusal must also be the first entry in the library context's status list, not
            // just the return value.
            EXPECT_EQ(tc.lastStatuses().front(), static_cast<ZkU32>(expected));
        }
    }
}

// Each row describes one run and the status it must get. Rows do not depend on each other, since
// nothing here reads the list that an accepted row leaves behind.
TEST_F(FpeRangeList, RunsOutsideSevenBitsOrMalformedAreRefused) {
    int rows = 0;
    for (const auto &line : readDataFile("fpe/packing_range_lists.txt")) {
        if (line.fields[0] != "range")
            continue;
        SCOPED_TRACE("line " + std::to_string(line.lineNumber));
        ++rows;
        const auto &f = line.fields;
        ZkFPERange range{};
        // The seven columns f[1] to f[7] fill the run in field order, beginning with firstChar;
        // f[8] is the expected status.
        ZkU32 *words = &range.firstChar;
        for (int i = 0; i < 7; ++i)
            words[i] = static_cast<ZkU32>(std::stoul(f[1 + i]));
        // The run alone, and as the last run of group C behind sound runs.
        ZkFPERangeList alone{1, ZK_FPE_RANGE_KIND_ALPHABET, 0, 0, 0, &range};
        EXPECT_EQ(ZkSetAlgorithmParam(toy.get(), ZkAlgorithmParamFPERangeList, &alone), std::stoi(f[8]));
        std::vector<ZkFPERange> three = {kDigits, kDigits, range};
        // With counts of 1, 1 and 1 the groups take one run each, so the run under test sits at
        // index 2. Expecting the same status as for the run alone shows that the check goes
        // through all three groups and does not stop after the first.
        ZkFPERangeList behind{1, ZK_FPE_RANGE_KIND_CLASSES, 1, 1, 0x21, three.data()};
        EXPECT_EQ(ZkSetAlgorithmParam(toy.get(), ZkAlgorithmParamFPERangeList, &behind), std::stoi(f[8]));
    }
    EXPECT_GT(rows, 0);
}

TEST_F(FpeRangeList, NullRangesAreRefused) {
    // A count of 1 with no table behind it. The second call leaves out the list altogether and
    // must get the same status.
    ZkFPERangeList list{1, ZK_FPE_RANGE_KIND_ALPHABET, 0, 0, 0, nullptr};
    EXPECT_EQ(ZkSetAlgorithmParam(toy.get(), ZkAlgorithmParamFPERangeList, &list), ZK_ERROR_INVALID_ASSOCIATED_INFO);
    EXPECT_EQ(ZkAlgorithmParamFPERangeList(toy.get(), nullptr, ZK_SEL_ALGORITHM_PARAM_SET),
              ZK_ERROR_INVALID_ASSOCIATED_INFO);
}

TEST_F(FpeRangeList, GetHandsOutTheContextsOwnBlockAndASetCopies) {
    // Hex digits as two runs over one radix. The offset of the second run is 55, so that 65 - 55 =
    // 10 and 70 - 55 = 15 continue where the digits end.
    ZkFPERange hex[] = {{48, 57, 0, 9, 48, 48, 16}, {65, 70, 10, 15, 55, 48, 16}};
    ZkFPERangeList list{2, ZK_FPE_RANGE_KIND_ALPHABET, 0, 0, 0, hex};
    ASSERT_EQ(ZkSetAlgorithmParam(toy.get(), ZkAlgorithmParamFPERangeList, &list), 0);
    hex[1].radix = 99; // the caller's table stays the caller's

    void *out = nullptr;
    ASSERT_EQ(ZkGetAlgorithmParam(toy.get(), ZkAlgorithmParamFPERangeList, &out), 0);
    auto *got = static_cast<ZkFPERangeList *>(out);
    // The caller gets a view of the context's own list. It must not free it, and a later set
    // changes what it shows.
    EXPECT_EQ(got, &fpe()->rangeList);
    EXPECT_EQ(got->inputRangeCount, 2u);
    EXPECT_EQ(got->ranges[1].radix, 16u);

    // Setting the block the get handed out sets the same list again.
    ASSERT_EQ(ZkSetAlgorithmParam(toy.get(), ZkAlgorithmParamFPERangeList, got), 0);
    // Source and destination were the same block in that set, so the runs have to be copied before
    // the old table is released. The offset of 55 shows that the second run came through intact.
    EXPECT_EQ(fpe()->rangeList.inputRangeCount, 2u);
    EXPECT_EQ(fpe()->rangeList.ranges[1].offset, 55u);
}

TEST_F(FpeRangeList, ASetLeavesThePackerInstalled) {
    // Remembers the packing function and the multiple-precision context, because a set of the
    // range list may replace the list and nothing else.
    CorxFPEPackData pack = fpe()->PackData;
    ZkMpIntCtx *held = fpe()->mpCtx;
    // The list takes a non-const pointer, while kDigits is a constant: nothing may write through
    // this table.
    ZkFPERangeList list{1, ZK_FPE_RANGE_KIND_ALPHABET, 0, 0, 0, const_cast<ZkFPERange *>(&kDigits)};
    ASSERT_EQ(ZkSetAlgorithmParam(toy.get(), ZkAlgorithmParamFPERangeList, &list), 0);
    EXPECT_EQ(fpe()->PackData, pack);
    EXPECT_EQ(fpe()->mpCtx, held);
    EXPECT_EQ(fpe()->packedUnit, 1u);
}

// ---------------------------------------------------------------------------
// Which objects take the parameters.

struct ObjectCase {
    // The name is for the trace only; the object is owned here and freed with the vector.
    const char *name;
    AlgorithmPtr object;
};

// Builds objects from unrelated families, one without any implementation, and two toys that differ
// from an FPE cipher by their subtype. The caller's library context and mp must outlive the
// result.
std::vector<ObjectCase> objectsWithoutPackers(ZkLibCtx *ctx, ZkMpIntCtx *mp) {
    std::vector<ObjectCase> cases;
    ZkBlockCipherInfo block{nullptr, nullptr, nullptr, nullptr, nullptr};
    cases.push_back({"AES", qbr::toy::makeAlgorithm(ctx, ZkAlgorithmImplAES, &block)});
    cases.push_back({"DES", qbr::toy::makeAlgorithm(ctx, ZkAlgorithmImplDES, &block)});
    cases.push_back({"SHA-256", qbr::toy::makeAlgorithm(ctx, ZkAlgorithmImplSHA256, nullptr)});
    cases.push_back({"empty", qbr::toy::makeAlgorithm(ctx, nullptr, nullptr)});
    // A cipher-class object of the AES subtype, as AES-EMES is.
    cases.push_back({"subtype 17", makeToy(ctx, nullptr, mp, ZK_CIPHER_SUBTYPE_AES)});
    // The default subtype of makeToy takes both parameters even without a packer, so what gets
    // this object refused is its subtype number and not its class or the missing packer.
    cases.push_back({"subtype 28", makeToy(ctx, nullptr, mp, 28)});
    return cases;
}

TEST(FpePackingParams, ObjectsThatAreNotFpeCiphersAnswer12ToASetAnd14ToAGet) {
    TestContext tc;
    MpPtr mp = makeMp(tc.ctx());
    // Both infos are valid, so a refusal can only be due to the object.
    ZkFPEPackingSchemeInfo scheme{ZkFPEPackingASCII, mp.get()};
    ZkFPERangeList list{1, ZK_FPE_RANGE_KIND_ALPHABET, 0, 0, 0, const_cast<ZkFPERange *>(&kDigits)};
    for (auto &c : objectsWithoutPackers(tc.ctx(), mp.get())) {
        SCOPED_TRACE(c.name);
        ASSERT_NE(c.object, nullptr);
        EXPECT_EQ(ZkSetAlgorithmParam(c.object.get(), ZkAlgorithmParamFPEPackingScheme, &scheme),
                  ZK_ERROR_INVALID_SET);
        // The failed set leaves exactly two entries in the status list, both with the same status.
        EXPECT_EQ(tc.lastStatuses(), (std::vector<ZkU32>{ZK_ERROR_INVALID_SET, ZK_ERROR_INVALID_SET}));
        // Shared by both gets and checked once after them: a refused get must leave the caller's
        // pointer untouched.
        void *out = nullptr;
        EXPECT_EQ(ZkGetAlgorithmParam(c.object.get(), ZkAlgorithmParamFPEPackingScheme, &out), ZK_ERROR_INVALID_GET);
        EXPECT_EQ(ZkSetAlgorithmParam(c.object.get(), ZkAlgorithmParamFPERangeList, &list), ZK_ERROR_INVALID_SET);
        EXPECT_EQ(ZkGetAlgorithmParam(c.object.get(), ZkAlgorithmParamFPERangeList, &out), ZK_ERROR_INVALID_GET);
        EXPECT_EQ(out, nullptr);
    }
}

TEST(FpePackingParams, SelectorsAndInfos) {
    TestContext tc;
    MpPtr mp = makeMp(tc.ctx());
    AlgorithmPtr toy = makeToy(tc.ctx(), ZkFPEPackingASCII, mp.get());
    void *out = nullptr;
    EXPECT_EQ(ZkGetAlgorithmParam(toy.get(), ZkAlgorithmParamFPEPackingScheme, &out), ZK_ERROR_INVALID_GET);
    // Called directly, because ZkSetAlgorithmParam and ZkGetAlgorithmParam choose the selector
    // themselves and could not pass a foreign one.
    EXPECT_EQ(ZkAlgorithmParamFPEPackingScheme(toy.get(), nullptr, 999), ZK_ERROR_INVALID_TYPE);
    EXPECT_EQ(ZkAlgorithmParamFPERangeList(toy.get(), nullptr, 999), ZK_ERROR_INVALID_TYPE);
    EXPECT_EQ(ZkSetAlgorithmParam(toy.get(), ZkAlgorithmParamFPEPackingScheme, nullptr),
              ZK_ERROR_INVALID_ASSOCIATED_INFO);
    // A scheme info without a packing function is refused with the same status as no info at all,
    // although its packing info is valid.
    ZkFPEPackingSchemeInfo none{nullptr, mp.get()};
    EXPECT_EQ(ZkSetAlgorithmParam(toy.get(), ZkAlgorithmParamFPEPackingScheme, &none),
              ZK_ERROR_INVALID_ASSOCIATED_INFO);
    // The info is faulty too, so ZK_ERROR_NULL_ARG shows that the object is checked before it.
    EXPECT_EQ(ZkAlgorithmParamFPEPackingScheme(nullptr, &none, ZK_SEL_ALGORITHM_PARAM_SET), ZK_ERROR_NULL_ARG);
    EXPECT_EQ(ZkAlgorithmParamFPERangeList(nullptr, &none, ZK_SEL_ALGORITHM_PARAM_SET), ZK_ERROR_NULL_ARG);
    // A multiple-precision context has a header of another kind, so the object check must refuse
    // it before the missing function is noticed.
    EXPECT_EQ(ZkAlgorithmParamFPEPackingScheme(reinterpret_cast<ZkAlgorithmObject *>(mp.get()), &none,
                                               ZK_SEL_ALGORITHM_PARAM_SET),
              ZK_ERROR_INVALID_ALG_OBJ);
}

// A packing function's status comes back from the parameter unchanged.
int refusingPacking(ZkAlgorithmObject *, ZkFPEPackingInfo *info, ZkU32 selector) {
    // Checks how the parameter calls a packing function: with the packing-scheme selector, an
    // info, and the FPE context filled in. If one of these is wrong the status is
    // ZK_ERROR_INVALID_TYPE, which neither expectation in the test below accepts.
    if (selector != ZK_SEL_PACKING_SCHEME || info == nullptr || info->fpeCtx == nullptr)
        return ZK_ERROR_INVALID_TYPE;
    // The packing info picks the outcome, so one function serves both as the failing and as the
    // passing scheme. It installs nothing in either case.
    return info->packingInfo == nullptr ? ZK_ERROR_HARDWARE : 0;
}

TEST(FpePackingParams, ThePackingFunctionRunsWithTheCiphersContextAndItsStatusIsPassedOn) {
    TestContext tc;
    MpPtr mp = makeMp(tc.ctx());
    AlgorithmPtr toy = makeToy(tc.ctx(), ZkFPEPackingASCII, mp.get());
    ZkFPEPackingSchemeInfo failing{refusingPacking, nullptr};
    // The function's own status must arrive as it is and not be turned into a general one such as
    // ZK_ERROR_INVALID_ASSOCIATED_INFO.
    EXPECT_EQ(ZkSetAlgorithmParam(toy.get(), ZkAlgorithmParamFPEPackingScheme, &failing), ZK_ERROR_HARDWARE);
    ZkFPEPackingSchemeInfo passing{refusingPacking, mp.get()};
    EXPECT_EQ(ZkSetAlgorithmParam(toy.get(), ZkAlgorithmParamFPEPackingScheme, &passing), 0);
}

TEST(FpePackingParams, InstallTakesTheMpContextFromTheInfoOrTheLibraryDefault) {
    TestContext tc;
    MpPtr mp = makeMp(tc.ctx());
    AlgorithmPtr toy = makeToy(tc.ctx(), ZkFPEPackingASCII, mp.get());
    CorxFPECtx *fpe = qbr::fpeCtxOf(toy.get());
    // The context that was given at creation is in place, so that its release in the loop below
    // can be seen.
    EXPECT_EQ(fpe->mpCtx, mp.get());

    // Only the first pass begins with a packer installed. The failed installs there leave mpCtx
    // NULL, and the second pass starts from that state.
    for (ZkFPEPacking packing : {ZkFPEPackingASCII, ZkFPEPackingNumBase64}) {
        // A packing function called directly takes the packing-scheme selector only. The selector
        // for setting a parameter belongs one level up, to the parameter function.
        ZkFPEPackingInfo direct{mp.get(), fpe};
        EXPECT_EQ(packing(toy.get(), &direct, ZK_SEL_ALGORITHM_PARAM_SET), ZK_ERROR_INVALID_TYPE);
        // Without a default multiple-precision context NULL names none.
        ZkFPEPackingSchemeInfo noInfo{packing, nullptr};
        EXPECT_EQ(ZkSetAlgorithmParam(toy.get(), ZkAlgorithmParamFPEPackingScheme, &noInfo),
                  ZK_ERROR_INVALID_ASSOCIATED_INFO);
        EXPECT_EQ(fpe->mpCtx, nullptr); // the earlier packer was released first
        // Another kind of object is no multiple-precision context.
        ZkFPEPackingSchemeInfo wrong{packing, toy.get()};
        EXPECT_EQ(ZkSetAlgorithmParam(toy.get(), ZkAlgorithmParamFPEPackingScheme, &wrong),
                  ZK_ERROR_INVALID_ASSOCIATED_INFO);
    }

    // With a default in the library context, the same NULL packing info that failed in the loop
    // now finds a context.
    ASSERT_EQ(ZkSetLibCtxParam(tc.ctx(), ZkLibCtxParamMpCtx, mp.get()), 0);
    ZkFPEPackingSchemeInfo byDefault{ZkFPEPackingNumBase64, nullptr};
    ASSERT_EQ(ZkSetAlgorithmParam(toy.get(), ZkAlgorithmParamFPEPackingScheme, &byDefault), 0);
    EXPECT_EQ(fpe->mpCtx, mp.get());
    EXPECT_EQ(fpe->PackData, CorxNumBase64PackData);
    EXPECT_EQ(fpe->UnpackData, CorxNumBase64UnpackData);
    // The install also replaces the three ASCII classes with the packer's own list, a single run
    // of radix 10.
    EXPECT_EQ(fpe->rangeList.inputRangeCount, 1u);
    EXPECT_EQ(fpe->rangeList.rangeKind, ZK_FPE_RANGE_KIND_ALPHABET);
    EXPECT_EQ(fpe->rangeList.ranges[0].radix, 10u);
    // mp is declared after tc and so is destroyed first; the library context must not be left with
    // a pointer to it.
    ASSERT_EQ(ZkSetLibCtxParam(tc.ctx(), ZkLibCtxParamMpCtx, nullptr), 0);
}

TEST(FpePackingParams, TheAsciiSchemeInstallsItsClassesAndTheKeyNumberReader) {
    TestContext tc;
    MpPtr mp = makeMp(tc.ctx());
    AlgorithmPtr toy = makeToy(tc.ctx(), nullptr, nullptr);
    // The key-number reader lives in the class context and not in the FPE context. It is NULL
    // before the install, so the value found afterwards must come from the scheme.
    auto *classCtx = static_cast<CorxCipherClassCtx *>(toy->classCtx);
    EXPECT_EQ(classCtx->RetrieveKeyNum, nullptr);
    // An earlier list with groups B and C: none of it survives the install.
    ZkFPERange runs[] = {kDigits, kDigits, kDigits};
    // Kind, group counts and flags all differ from what the ASCII scheme has to write, so a field
    // that the install leaves alone shows up below.
    ZkFPERangeList groups{1, ZK_FPE_RANGE_KIND_ALPHABET, 1, 1, 0x121, runs};
    ASSERT_EQ(ZkSetAlgorithmParam(toy.get(), ZkAlgorithmParamFPERangeList, &groups), 0);
    ZkFPEPackingSchemeInfo scheme{ZkFPEPackingASCII, mp.get()};
    ASSERT_EQ(ZkSetAlgorithmParam(toy.get(), ZkAlgorithmParamFPEPackingScheme, &scheme), 0);
    CorxFPECtx *fpe = qbr::fpeCtxOf(toy.get());
    EXPECT_EQ(classCtx->RetrieveKeyNum, CorxASCIIRetrieveKeyNum);
    EXPECT_EQ(fpe->PackData, CorxASCIIPackData);
    EXPECT_EQ(fpe->UnpackData, CorxASCIIUnpackData);
    const ZkFPERangeList &list = fpe->rangeList;
    EXPECT_EQ(list.inputRangeCount, 3u);
    EXPECT_EQ(list.rangeKind, ZK_FPE_RANGE_KIND_CLASSES);
    EXPECT_EQ(list.finalRangeCount, 0u);
    EXPECT_EQ(list.otherRangeCount, 0u);
    EXPECT_EQ(list.rangeFlags, 0u);
    const ZkFPERange expected[] = {kDigits, {65, 90, 0, 25, 65, 65, 26}, {97, 122, 0, 25, 97, 97, 26}};
    for (int i = 0; i < 3; ++i) {
        // Compares the runs as seven words each, so that every field is covered and a failure
        // names the run and the word.
        const ZkU32 *got = &list.ranges[i].firstChar;
        const ZkU32 *want = &expected[i].firstChar;
        for (int w = 0; w < 7; ++w)
            EXPECT_EQ(got[w], want[w]) << "range " << i << " word " << w;
    }
    EXPECT_EQ(fpe->packedUnit, 1u);
}

// ---------------------------------------------------------------------------
// FPE choose: the parameters reach the three members.

TEST(FpePackingParams, ChooseSetsReachEveryMemberAndAGetTheFirst) {
    TestContext tc;
    MpPtr mp = makeMp(tc.ctx());
    // The members are made one by one and released from their owners, because the choose object
    // takes them over; the test frees only the choose object.
    ZkAlgorithmObject *members[3] = {};
    for (auto &member : members)
        member = makeToy(tc.ctx(), ZkFPEPackingASCII, mp.get()).release();
    AlgorithmPtr choose = qbr::toy::makeAlgorithm(tc.ctx(), qbr::toy::toyFPEChooseImpl, members);
    ASSERT_NE(choose, nullptr);
    // Reaches the members through the choose object's own data, as no parameter hands them out.
    auto *own = qbr::fpeCipherOwnOf<CorxFPEChooseOwnHead>(static_cast<CorxCipherClassCtx *>(choose->classCtx));

    ZkFPERange hex[] = {{48, 57, 0, 9, 48, 48, 16}, {65, 70, 10, 15, 55, 48, 16}};
    ZkFPERangeList list{2, ZK_FPE_RANGE_KIND_ALPHABET, 0, 0, 0x100, hex};
    ASSERT_EQ(ZkSetAlgorithmParam(choose.get(), ZkAlgorithmParamFPERangeList, &list), 0);
    // Each member must hold the full list, including the flags and the second run; a set that
    // stopped after the first member would fail here.
    for (ZkAlgorithmObject *member : own->members) {
        const ZkFPERangeList &got = qbr::fpeCtxOf(member)->rangeList;
        EXPECT_EQ(got.inputRangeCount, 2u);
        EXPECT_EQ(got.rangeFlags, 0x100u);
        EXPECT_EQ(got.ranges[1].firstChar, 65u);
    }
    void *out = nullptr;
    ASSERT_EQ(ZkGetAlgorithmParam(choose.get(), ZkAlgorithmParamFPERangeList, &out), 0);
    // A get cannot answer for three members at once, so it gives the list of the first. After a
    // set through the choose object all three are alike.
    EXPECT_EQ(out, &qbr::fpeCtxOf(own->members[0])->rangeList);
    // The choose object keeps no list of its own.
    EXPECT_EQ(qbr::fpeCtxOf(choose.get())->rangeList.ranges, nullptr);

    ZkFPEPackingSchemeInfo scheme{ZkFPEPackingNumBase64, mp.get()};
    ASSERT_EQ(ZkSetAlgorithmParam(choose.get(), ZkAlgorithmParamFPEPackingScheme, &scheme), 0);
    for (ZkAlgorithmObject *member : own->members)
        EXPECT_EQ(qbr::fpeCtxOf(member)->PackData, CorxNumBase64PackData);
    // As with the list, the scheme goes to the members only, and the choose object has no packing
    // function of its own.
    EXPECT_EQ(qbr::fpeCtxOf(choose.get())->PackData, nullptr);

    // The first failing member ends the set.
    list.inputRangeCount = 0;
    EXPECT_EQ(ZkSetAlgorithmParam(choose.get(), ZkAlgorithmParamFPERangeList, &list),
              ZK_ERROR_INVALID_ASSOCIATED_INFO);
    ZkFPEPackingSchemeInfo noFunction{nullptr, mp.get()};
    EXPECT_EQ(ZkSetAlgorithmParam(choose.get(), ZkAlgorithmParamFPEPackingScheme, &noFunction),
              ZK_ERROR_INVALID_ASSOCIATED_INFO);
}

// ---------------------------------------------------------------------------
// Releasing the packer state.

int gDestroyCalls = 0;
// Kept outside the test because the destroy function is a plain function pointer and has no other
// way to report what it was given.
void *gDestroyedCtx = nullptr;
ZkAlgorithmObject *gDestroyedFor = nullptr;

// Records its arguments and frees nothing: the context it gets in the test is the address of a
// local variable.
int countingPackerDestroy(ZkAlgorithmObject *object, void *packerCtx) {
    ++gDestroyCalls;
    gDestroyedCtx = packerCtx;
    gDestroyedFor = object;
    return 0;
}

TEST(FpeFreeContext, ReleasesThePackerStateAndKeepsTheRest) {
    TestContext tc;
    MpPtr mp = makeMp(tc.ctx());
    AlgorithmPtr toy = makeToy(tc.ctx(), ZkFPEPackingASCII, mp.get());
    CorxFPECtx *fpe = qbr::fpeCtxOf(toy.get());
    // Key-number mode with groups, so that one PackData fills the position
    // ranges and the slot-count octets.
    ZkFPERange runs[] = {kDigits, {48, 57, 0, 9, 48, 48, 10}, {48, 57, 0, 9, 48, 48, 10}};
    // One run for each of the three groups, all of radix 10. The flags word is the one that puts
    // the packer into key-number mode, as the comment above asks.
    ZkFPERangeList list{1, ZK_FPE_RANGE_KIND_CLASSES, 1, 1, 0x121, runs};
    ASSERT_EQ(ZkSetAlgorithmParam(toy.get(), ZkAlgorithmParamFPERangeList, &list), 0);
    // The test calls PackData without a cipher Init, so it has to fill in the key numbers and text
    // flags itself.
    fpe->keyNumber = 0;
    fpe->secondKeyNumber = 0;
    fpe->textFlags = kFPETextFlagWorkingSet;
    // 2 digits of radix 10 in protected digits of radix 10: q = 1 holds key 0
    unsigned char value[8], domain[8];
    ZkU32 outSymbols = 9, valueLength = 0, domainLength = 0, bits = 0;
    const unsigned char text[] = "42";
    // Called through the installed pointer, as a cipher would do it. The two characters of "42"
    // become symbolCount 2.
    ASSERT_EQ(fpe->PackData(tc.ctx(), fpe, kFPEDirectionEncrypt, kFPETextByFlags, &outSymbols, text, 2, value,
                            sizeof value, &valueLength, domain, &domainLength, &bits),
              0);
    // Without these checks the NULL checks after the release would prove nothing, since the blocks
    // might never have been allocated.
    ASSERT_NE(fpe->positionRanges, nullptr);
    ASSERT_NE(fpe->slotCountOctets, nullptr);
    EXPECT_EQ(fpe->symbolCount, 2u);
    // Only its address matters: it must come back in gDestroyedCtx.
    int marker = 0;
    fpe->packerCtx = &marker;
    fpe->packerCtxDestroy = countingPackerDestroy;
    fpe->keyNumber = 0; // kept as the cipher's Init wrote it
    // A value other than 0, so that a release which clears the whole context is told apart from
    // one that keeps the key numbers.
    fpe->secondKeyNumber = 7;

    CorxFreeFPECtx(toy.get(), nullptr, fpe); // nothing without a library context
    CorxFreeFPECtx(toy.get(), tc.ctx(), nullptr);
    // Both incomplete calls must have left the packer state alone and not have called the destroy
    // function.
    EXPECT_NE(fpe->mpCtx, nullptr);
    EXPECT_EQ(gDestroyCalls, 0);

    // Drops the packer state in one call. Pointers and the lengths that belong to them have to be
    // cleared together, so that no length describes a block that is gone.
    CorxFreeFPECtx(toy.get(), tc.ctx(), fpe);
    EXPECT_EQ(fpe->mpCtx, nullptr);
    EXPECT_EQ(gDestroyCalls, 1);
    EXPECT_EQ(gDestroyedCtx, &marker);
    EXPECT_EQ(gDestroyedFor, toy.get());
    EXPECT_EQ(fpe->packerCtx, nullptr);
    // The function pointer is cleared along with the context, so a second release cannot destroy
    // the same context again.
    EXPECT_EQ(fpe->packerCtxDestroy, nullptr);
    EXPECT_EQ(fpe->slotCountOctets, nullptr);
    EXPECT_EQ(fpe->slotCountLength, 0u);
    EXPECT_EQ(fpe->rangeList.ranges, nullptr);
    EXPECT_EQ(fpe->rangeList.inputRangeCount, 0u);
    EXPECT_EQ(fpe->positionRanges, nullptr);
    EXPECT_EQ(fpe->symbolCount, 0u);
    EXPECT_EQ(fpe->packedUnit, 1u);
    // left as they were
    EXPECT_EQ(fpe->rangeList.rangeKind, ZK_FPE_RANGE_KIND_CLASSES);
    // The counts of the other two groups stay at 1 although the table is gone, so they do not show
    // that there are runs to read; ranges does.
    EXPECT_EQ(fpe->rangeList.finalRangeCount, 1u);
    EXPECT_EQ(fpe->rangeList.otherRangeCount, 1u);
    EXPECT_EQ(fpe->rangeList.rangeFlags, 0x121u);
    EXPECT_EQ(fpe->secondKeyNumber, 7u);
    EXPECT_EQ(fpe->textFlags, kFPETextFlagWorkingSet);
    EXPECT_EQ(fpe->PackData, CorxASCIIPackData); // the operations stay until the next install

    // A borrowed packer context (no destroy function) is only dropped.
    fpe->packerCtx = &marker;
    // This is also a second release of a context already emptied, which must cope with the
    // pointers being NULL. The count stays at 1 because no destroy function is set.
    CorxFreeFPECtx(toy.get(), tc.ctx(), fpe);
    EXPECT_EQ(gDestroyCalls, 1);
    EXPECT_EQ(fpe->packerCtx, nullptr);

    // A released context refuses to pack until a packer is installed again.
    EXPECT_EQ(CorxASCIIPackData(tc.ctx(), fpe, kFPEDirectionEncrypt, kFPETextAsIs, &outSymbols, text, 2, value,
                                sizeof value, &valueLength, domain, &domainLength, &bits),
              ZK_ERROR_INVALID_CALL_ORDER);
}

// ---------------------------------------------------------------------------
// Memory: every block comes back, also when an allocation fails.

TEST(FpePackingMemory, AllocationFailuresLeaveNothingBehind) {
    // Runs the same sequence over and over, letting the 1st, 2nd, 3rd allocation fail and so on,
    // until n lies beyond the last one and the sequence completes. That way each allocation in it
    // gets its turn to fail.
    auto &memory = qbr::test::countingMemory();
    bool completed = false;
    // The limit ends the loop if the sequence never completes; the last check of the test then
    // reports it.
    for (int n = 1; n < 400 && !completed; ++n) {
        SCOPED_TRACE("failing allocation " + std::to_string(n));
        memory.reset();
        {
            TestContext tc(false, qbr::test::countingMemoryImpl);
            // Made before the failure is armed, so the setup itself always has its memory.
            MpPtr mp = makeMp(tc.ctx());
            // Counts from the allocations already made: if the setup took 20 and n is 3, failAt
            // becomes 23.
            memory.failAt = memory.mallocCalls + n;
            int status = 0;
            {
                qbr::toy::ToyFPECipherInfo info;
                info.packing = ZkFPEPackingASCII;
                info.packingInfo = mp.get();
                ZkAlgorithmObject *object = nullptr;
                // Called directly, since the status of a failed creation is needed here and
                // makeAlgorithm returns only the object.
                status = ZkCreateAlgorithmObject(tc.ctx(), qbr::toy::toyFPECipherImpl, &info, &object);
                // Takes ownership before the status is looked at, so nothing is lost on the paths
                // that fail; after a failed creation it may hold NULL.
                AlgorithmPtr toy(object);
                ZkFPERange runs[] = {kDigits, {48, 57, 0, 9, 48, 48, 36}, {65, 90, 10, 35, 55, 48, 36},
                                     {48, 57, 0, 9, 48, 48, 36}, {65, 90, 10, 35, 55, 48, 36}};
                // The counts 1, 2 and 2 use up the five runs. The last two groups each span 36
                // characters: digits for 0 to 9 and letters from 65 - 55 = 10 to 90 - 55 = 35.
                ZkFPERangeList list{1, ZK_FPE_RANGE_KIND_ALPHABET, 2, 2, 0x121, runs};
                // Each step runs only while the status is 0, so the first failure is the one that
                // reaches the check at the end and no later step works on a half-built object.
                if (status == 0)
                    status = ZkSetAlgorithmParam(toy.get(), ZkAlgorithmParamFPERangeList, &list);
                ZkKeyObject *key = nullptr;
                if (status == 0)
                    status = ZkCreateKeyObject(tc.ctx(), ZkKeyImplDefault, nullptr, &key);
                // Declared after toy, so the key is released before the cipher. It also covers the
                // case that the key was created and a later step failed.
                qbr::toy::KeyPtr keyOwner(key);
                ZkU32 number = 5;
                if (status == 0)
                    status = ZkSetKeyParam(key, ZkKeyParamKeyNum, &number);
                unsigned char out[16];
                // Carries the length from encryption to decryption: the last call receives it by
                // value as the input length and overwrites it with the length of the result.
                ZkU32 length = 0;
                if (status == 0)
                    status = ZkEncryptInit(toy.get(), key);
                if (status == 0)
                    status = ZkEncryptFinal(toy.get(), nullptr, reinterpret_cast<const unsigned char *>("0123456789"),
                                            10, out, sizeof out, &length);
                unsigned char back[16];
                if (status == 0)
                    status = ZkDecryptInit(toy.get(), key);
                if (status == 0)
                    status = ZkDecryptFinal(toy.get(), nullptr, out, length, back, sizeof back, &length);
                // Only a pass without any failure gets here, and it must also give the right text,
                // so that a swallowed allocation failure cannot pass as success.
                if (status == 0) {
                    completed = true;
                    EXPECT_EQ(std::string(reinterpret_cast<char *>(back), length), "0123456789");
                }
            }
            // Disarmed after the cipher and the key are gone but before mp and the library context
            // are torn down.
            memory.failAt = -1;
            if (!completed) {
                // A failed allocation must be reported as ZK_ERROR_MEMORY at whichever step it
                // happens, and not appear as some other status.
                EXPECT_EQ(status, ZK_ERROR_MEMORY);
            }
        }
        // Checked outside the block, when the library context is gone too, so a block lost in any
        // layer is counted. It holds for the completed pass as well as for the failing ones.
        EXPECT_EQ(memory.live, 0);
    }
    EXPECT_TRUE(completed);
}

} // namespace
} // namespace fpe_packing_test
