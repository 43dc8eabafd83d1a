// fpe_packer_entry_test.cpp - the order in which the packing-scheme
// functions and the two FPE parameters check their arguments.  Each case
// breaks two rules at once and expects the status of the one checked first,
// so that a change of order in an entry shows up here; and the mode codes
// handed to PackData / UnpackData against the direction they stand for.
#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <string>

#include "qbr-core/crypto/algorithms/packers/fpectx.h"
#include "quiblumo/zk_algorithms.h"
#include "quiblumo/zk_fpe_packing.h"
#include "quiblumo/zk_selectors.h"
#include "quiblumo/zk_status.h"
#include "support/test_context.h"
#include "toys/toy_fpe_cipher.h"
#include "toys/toy_support.h"

namespace fpe_packer_entry_test { // file-local names, distinct in a unity build
namespace {

using qbr::test::TestContext;
using qbr::toy::AlgorithmPtr;

// The objects a case can name.
enum class Target { None, NotAlgorithm, NotFPE, FPE };
// The info a case can hand over.
enum class Given { None, NoFPECtx, NoPackingInfo, Complete };

// Everything one case needs, built afresh for it. tc is declared first, so the library context
// outlives the two algorithm objects; the destructor body releases mp by hand because it is a
// plain pointer.
struct Rig {
    TestContext tc;
    AlgorithmPtr fpe;
    AlgorithmPtr base64;
    ZkMpIntCtx *mp = nullptr;
    ZkFPEPackingInfo info{};

    Rig() {
        // A constructor cannot use the ASSERT macros, so a failure here is only recorded; runCases
        // checks fpe before it goes on.
        EXPECT_EQ(ZkCreateMpIntCtx(tc.ctx(), ZkMpIntImplOpenSSL, nullptr, &mp), 0);
        // The toy cipher starts with a working ASCII packer, so Target::FPE names an object that
        // passes the object checks and leaves the refusal to the selector or the info.
        qbr::toy::ToyFPECipherInfo toy;
        toy.packing = ZkFPEPackingASCII;
        toy.packingInfo = mp;
        fpe = qbr::toy::makeAlgorithm(tc.ctx(), qbr::toy::toyFPECipherImpl, &toy);
        ZkBase64Info b64{64, 0, 1};
        // A genuine algorithm object of another kind: it gets past the NULL and header checks, so
        // a refusal can only come from the test for an FPE cipher. kParamCases uses it for that.
        base64 = qbr::toy::makeAlgorithm(tc.ctx(), ZkAlgorithmImplBase64, &b64);
    }
    ~Rig() { ZkDestroyMpIntCtx(&mp); }

    // Returns borrowed pointers; the Rig keeps ownership, and the caller must not use them after
    // the Rig is gone.
    ZkAlgorithmObject *object(Target target) {
        switch (target) {
        case Target::None:
            return nullptr;
        case Target::NotAlgorithm:
            // A library context's header is no algorithm object's.
            return reinterpret_cast<ZkAlgorithmObject *>(tc.ctx());
        case Target::NotFPE:
            return base64.get();
        case Target::FPE:
            return fpe.get();
        }
        // Reached only with a value outside the enumeration, since each enumerator returns above.
        return nullptr;
    }

    // Rebuilds info from valid parts on each call and then breaks at most one of them, so a status
    // can be pinned on that part. The result points at the member, so a second call overwrites
    // what the first one returned. The FPE context is the toy cipher's even when the case names
    // another object.
    ZkFPEPackingInfo *packing(Given given) {
        info = ZkFPEPackingInfo{mp, qbr::fpeCtxOf(fpe.get())};
        switch (given) {
        case Given::None:
            return nullptr;
        case Given::NoFPECtx:
            info.fpeCtx = nullptr;
            break;
        case Given::NoPackingInfo:
            info.packingInfo = nullptr;
            break;
        case Given::Complete:
            break;
        }
        return &info;
    }
};

// One call of a packing function and the status it must give. For example, the second "numbers"
// row has an object of the wrong kind, no info and a foreign selector; expecting
// ZK_ERROR_INVALID_ALG_OBJ proves that the kind is checked before the other two.
struct SchemeCase {
    const char *name;
    ZkFPEPacking function;
    Target target;
    Given given;
    ZkU32 selector;
    int expected;
};

// The one selector the packing functions accept; its neighbour kOther must be refused with
// ZK_ERROR_INVALID_TYPE, unless an object-first function has already objected to the object.
constexpr ZkU32 kScheme = ZK_SEL_PACKING_SCHEME;
constexpr ZkU32 kOther = ZK_SEL_PACKING_SCHEME + 1;

// The selector first, then NULLs (object, info, the FPE context), then the
// object's kind; packers that need info refuse its absence last.
const SchemeCase kSelectorFirst[] = {
    {"ascii", ZkFPEPackingASCII, Target::None, Given::None, kOther, ZK_ERROR_INVALID_TYPE},
    {"ascii", ZkFPEPackingASCII, Target::NotAlgorithm, Given::NoFPECtx, kScheme, ZK_ERROR_NULL_ARG},
    {"ascii", ZkFPEPackingASCII, Target::NotAlgorithm, Given::Complete, kScheme, ZK_ERROR_INVALID_ALG_OBJ},
    {"base64", ZkFPEPackingNumBase64, Target::None, Given::None, kOther, ZK_ERROR_INVALID_TYPE},
    {"base64", ZkFPEPackingNumBase64, Target::NotAlgorithm, Given::None, kScheme, ZK_ERROR_NULL_ARG},
    {"base64", ZkFPEPackingNumBase64, Target::NotAlgorithm, Given::Complete, kScheme, ZK_ERROR_INVALID_ALG_OBJ},
    {"ranges", ZkFPEPackingSpecRanges, Target::None, Given::None, kOther, ZK_ERROR_INVALID_TYPE},
    {"ranges", ZkFPEPackingSpecRanges, Target::NotAlgorithm, Given::NoFPECtx, kScheme, ZK_ERROR_NULL_ARG},
    {"ranges", ZkFPEPackingSpecRanges, Target::NotAlgorithm, Given::NoPackingInfo, kScheme,
     ZK_ERROR_INVALID_ALG_OBJ},
    {"ranges", ZkFPEPackingSpecRanges, Target::FPE, Given::NoPackingInfo, kScheme,
     ZK_ERROR_INVALID_ASSOCIATED_INFO},
    {"sets", ZkFPEPackingCharSets, Target::None, Given::NoPackingInfo, kOther, ZK_ERROR_INVALID_TYPE},
    {"sets", ZkFPEPackingCharSets, Target::FPE, Given::None, kScheme, ZK_ERROR_NULL_ARG},
    {"sets", ZkFPEPackingCharSets, Target::NotAlgorithm, Given::NoPackingInfo, kScheme, ZK_ERROR_INVALID_ALG_OBJ},
    {"sets", ZkFPEPackingCharSets, Target::FPE, Given::NoPackingInfo, kScheme, ZK_ERROR_INVALID_ASSOCIATED_INFO},
    {"track", ZkFPEPackingCCTrack, Target::NotAlgorithm, Given::None, kOther, ZK_ERROR_INVALID_TYPE},
    {"track", ZkFPEPackingCCTrack, Target::NotAlgorithm, Given::NoFPECtx, kScheme, ZK_ERROR_NULL_ARG},
    {"track", ZkFPEPackingCCTrack, Target::NotAlgorithm, Given::NoPackingInfo, kScheme, ZK_ERROR_INVALID_ALG_OBJ},
    {"track", ZkFPEPackingCCTrack, Target::FPE, Given::NoPackingInfo, kScheme, ZK_ERROR_INVALID_ASSOCIATED_INFO},
};

// The object first (NULL, then its kind), then the selector, then the info.
const SchemeCase kObjectFirst[] = {
    {"numbers", ZkFPEPackingNumbers, Target::None, Given::None, kOther, ZK_ERROR_NULL_ARG},
    {"numbers", ZkFPEPackingNumbers, Target::NotAlgorithm, Given::None, kOther, ZK_ERROR_INVALID_ALG_OBJ},
    {"numbers", ZkFPEPackingNumbers, Target::FPE, Given::None, kOther, ZK_ERROR_INVALID_TYPE},
    {"numbers", ZkFPEPackingNumbers, Target::FPE, Given::NoFPECtx, kScheme, ZK_ERROR_NULL_ARG},
    {"numbers", ZkFPEPackingNumbers, Target::FPE, Given::NoPackingInfo, kScheme, ZK_ERROR_INVALID_ASSOCIATED_INFO},
    {"string32", ZkFPEPacking32BitString, Target::None, Given::None, kOther, ZK_ERROR_NULL_ARG},
    {"string32", ZkFPEPacking32BitString, Target::NotAlgorithm, Given::None, kOther, ZK_ERROR_INVALID_ALG_OBJ},
    {"string32", ZkFPEPacking32BitString, Target::FPE, Given::Complete, kOther, ZK_ERROR_INVALID_TYPE},
    {"string32", ZkFPEPacking32BitString, Target::FPE, Given::None, kScheme, ZK_ERROR_NULL_ARG},
    {"string32", ZkFPEPacking32BitString, Target::FPE, Given::NoPackingInfo, kScheme,
     ZK_ERROR_INVALID_ASSOCIATED_INFO},
    {"date", ZkFPEPackingDateTime, Target::None, Given::Complete, kOther, ZK_ERROR_NULL_ARG},
    {"date", ZkFPEPackingDateTime, Target::NotAlgorithm, Given::None, kOther, ZK_ERROR_INVALID_ALG_OBJ},
    {"date", ZkFPEPackingDateTime, Target::FPE, Given::NoFPECtx, kOther, ZK_ERROR_INVALID_TYPE},
    {"date", ZkFPEPackingDateTime, Target::FPE, Given::NoFPECtx, kScheme, ZK_ERROR_NULL_ARG},
    // The date-time packer takes no info at all.
    {"date", ZkFPEPackingDateTime, Target::FPE, Given::Complete, kScheme, ZK_ERROR_INVALID_ASSOCIATED_INFO},
};

// Runs a table row by row. The count is passed along because the array decays to a pointer. The
// ASSERT leaves only this function, which skips the remaining rows of the table.
void runCases(const SchemeCase *cases, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        const SchemeCase &c = cases[i];
        // Several rows share a name, so the index is needed to find the failing one, as in "ascii
        // case 1".
        SCOPED_TRACE(std::string(c.name) + " case " + std::to_string(i));
        // A new Rig for each row, because a refused install may already have released the packer
        // the toy cipher was created with, and the next row would then start from a different
        // state.
        Rig rig;
        ASSERT_NE(rig.fpe, nullptr);
        // The two helper calls may be evaluated in either order: object() changes nothing, and
        // packing() writes only info.
        EXPECT_EQ(c.function(rig.object(c.target), rig.packing(c.given), c.selector), c.expected);
    }
}

// These functions look at the selector before they look at the object, so a NULL object with a
// foreign selector still gives ZK_ERROR_INVALID_TYPE.
TEST(FpePackerEntry, SelectorFirstSchemes) { runCases(kSelectorFirst, std::size(kSelectorFirst)); }

// Here the same pair of mistakes, a NULL object and a foreign selector, gives ZK_ERROR_NULL_ARG
// instead. A function moved from one order to the other therefore fails its first row.
TEST(FpePackerEntry, ObjectFirstSchemes) { runCases(kObjectFirst, std::size(kObjectFirst)); }

// One row drives both parameters, so that their differences stand side by side. In the first row
// the scheme parameter refuses any get at once, while the range list supports get and goes on to
// find the object NULL.
struct ParamCase {
    Target target;
    ZkU32 selector;
    // Whether the call gets somewhere to write its answer; only the last row does, and that is the
    // one row in which a call succeeds.
    bool withInfo;
    int scheme; // ZkAlgorithmParamFPEPackingScheme
    int ranges; // ZkAlgorithmParamFPERangeList
};

// Any other selector, such as the 999 in the table, must be refused before the object is looked
// at: that row passes a NULL object as well and still expects ZK_ERROR_INVALID_TYPE.
constexpr ZkU32 kSet = ZK_SEL_ALGORITHM_PARAM_SET;
constexpr ZkU32 kGet = ZK_SEL_ALGORITHM_PARAM_GET;

// The selector, then the object (NULL, kind, an FPE cipher), then the info.
const ParamCase kParamCases[] = {
    {Target::None, kGet, false, ZK_ERROR_INVALID_GET, ZK_ERROR_NULL_ARG},
    {Target::None, 999, false, ZK_ERROR_INVALID_TYPE, ZK_ERROR_INVALID_TYPE},
    {Target::None, kSet, false, ZK_ERROR_NULL_ARG, ZK_ERROR_NULL_ARG},
    {Target::NotAlgorithm, kSet, false, ZK_ERROR_INVALID_ALG_OBJ, ZK_ERROR_INVALID_ALG_OBJ},
    {Target::NotFPE, kSet, false, ZK_ERROR_INVALID_SET, ZK_ERROR_INVALID_SET},
    {Target::NotFPE, kGet, false, ZK_ERROR_INVALID_GET, ZK_ERROR_INVALID_GET},
    {Target::FPE, kSet, false, ZK_ERROR_INVALID_ASSOCIATED_INFO, ZK_ERROR_INVALID_ASSOCIATED_INFO},
    {Target::FPE, kGet, false, ZK_ERROR_INVALID_GET, ZK_ERROR_NULL_ARG},
    {Target::FPE, kGet, true, ZK_ERROR_INVALID_GET, 0},
};

// Both parameters run on the same Rig. This works because no row lets the scheme call succeed, so
// the range-list call does not meet a newly installed packer.
TEST(FpePackerEntry, ParameterChecksInOrder) {
    for (std::size_t i = 0; i < std::size(kParamCases); ++i) {
        const ParamCase &c = kParamCases[i];
        SCOPED_TRACE("case " + std::to_string(i));
        Rig rig;
        ZkFPERangeList *list = nullptr;
        // A get answers through a pointer to a pointer, hence the address of list and not list
        // itself.
        void *info = c.withInfo ? static_cast<void *>(&list) : nullptr;
        EXPECT_EQ(ZkAlgorithmParamFPEPackingScheme(rig.object(c.target), info, c.selector), c.scheme);
        EXPECT_EQ(ZkAlgorithmParamFPERangeList(rig.object(c.target), info, c.selector), c.ranges);
        // On success the get must hand out the list inside the cipher's context and not a copy, so
        // the address is compared and not the contents.
        if (c.ranges == 0) {
            EXPECT_EQ(list, &qbr::fpeCtxOf(rig.fpe.get())->rangeList);
        }
    }
}

// packDirection and packMode must undo each other for the two full mode codes; otherwise a cipher
// that turns its direction into a mode would have its packer work the opposite way.
TEST(FpePackerEntry, ModeCodesAndDirections) {
    EXPECT_EQ(qbr::packDirection(kFPEDirectionEncrypt), qbr::Direction::Encrypt);
    EXPECT_EQ(qbr::packDirection(kFPEDirectionDecrypt), qbr::Direction::Decrypt);
    // Packers read bit 4 only: the bit alone is an encrypting mode.
    EXPECT_EQ(qbr::packDirection(kFPEDirectionEncryptBit), qbr::Direction::Encrypt);
    EXPECT_EQ(qbr::packMode(qbr::Direction::Encrypt), kFPEDirectionEncrypt);
    EXPECT_EQ(qbr::packMode(qbr::Direction::Decrypt), kFPEDirectionDecrypt);
    // The numeric codes are fixed as well; neither of them is 0, so a zero value matches no
    // direction.
    EXPECT_EQ(qbr::code(qbr::Direction::Encrypt), 1u);
    EXPECT_EQ(qbr::code(qbr::Direction::Decrypt), 2u);
}

} // namespace
} // namespace fpe_packer_entry_test
