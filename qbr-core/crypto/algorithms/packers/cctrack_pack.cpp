// cctrack_pack.cpp - the card-track packer: the specified-range packer over
// the alphabet of magnetic-stripe track 1, 2 or 3 (ISO/IEC 7811-2), with a
// fixed width when the protected alphabet is larger than the track's.
#include <cstdint>

#include "qbr-core/crypto/algorithms/packers/cctrackpack.h"
#include "qbr-core/crypto/algorithms/packers/packer_support.h"
#include "qbr-core/crypto/algorithms/packers/charset_table_packer.h"
#include "qbr-core/crypto/object/libctx.h"
#include "qbr-core/crypto/util/byte_reader.h"
#include "qbr-core/crypto/util/error_site.h"
#include "qbr-core/crypto/util/secure_buffer.h"
#include "quiblumo/zk_fpe_packing.h"
#include "quiblumo/zk_status.h"

namespace {

constexpr const char kSource[] = "qbr-core/crypto/algorithms/packers/cctrack_pack";

using qbr::ErrorSite;
using namespace qbr::packers;

// The magnetic-stripe alphabets (ISO/IEC 7811-2): track 1 is 0x20..0x5F,
// tracks 2 and 3 are 0x30..0x3F.
constexpr const char kTrack1Chars[] = "A-Z!@#$%^&*()--_[]\\:;,<.>/?+='\" 0-9";
constexpr const char kTrack23Chars[] = ":;<>?=0-9";

// A track's clear alphabet, the size a protected alphabet needs at least,
// and the fixed width of a track's data when it is larger.
struct Track {
    const char *clear;
    std::uint32_t need;
    std::uint32_t wide;
};

bool trackOf(std::uint32_t number, Track *track) {
    switch (number) {
    case 1:
        *track = {kTrack1Chars, 64, 79};
        return true;
    case 2:
        *track = {kTrack23Chars, 16, 40};
        return true;
    case 3:
        *track = {kTrack23Chars, 16, 107};
        return true;
    default:
        return false;
    }
}

// Distinct characters of an expanded text: a repeated one adds no room to
// the alphabet.
std::uint32_t distinctCharacters(const char *text) {
    bool seen[kHighByte] = {};
    std::uint32_t distinct = 0;
    qbr::ByteReader reader = textReader(text);
    std::uint8_t c = 0;
    while (reader.readU8(c))
        if (!seen[c & 0x7F]) {
            seen[c & 0x7F] = true;
            ++distinct;
        }
    return distinct;
}

// The install on checked arguments (protected specification in the working
// character set).
int installCCTrack(const ErrorSite &err, ZkAlgorithmObject *object, CorxFPECtx *fpe,
                   const ZkFPECCTrackPackingInfo &track) {
    // Without protected characters the install is refused: the track's own
    // alphabet would only ever be counted against the caller's.
    if (track.outputChars == nullptr)
        return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__);
    ZkLibCtx *ctx = qbr::header(object)->libCtx;
    qbr::SecureBuffer output(ctx->memory);
    if (int status = expandSpecification(err, track.outputChars, 0, output); status != 0)
        return err.pass(status, __LINE__);
    const std::uint32_t distinct = distinctCharacters(output.chars());
    Track chosen{};
    if (!trackOf(track.track, &chosen))
        return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__, "unknown track");
    if (distinct < chosen.need)
        return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__, "protected alphabet below the track's");
    const ZkFPESpecRangesPackingInfo ranges{track.mpCtx, chosen.clear, track.outputChars, 0,
                                            distinct == chosen.need ? 0u : chosen.wide};
    return err.pass(installSpecRanges(err, object, fpe, ranges), __LINE__);
}

} // namespace

int CorxFPEPackingCCTrack(ZkAlgorithmObject *object, ZkFPEPackingInfo *info, ZkU32 selector) {
    return specScheme<ZkFPECCTrackPackingInfo>(kSource, "CorxFPEPackingCCTrack", object, info, selector,
                                               SpecText::Working, installCCTrack);
}

extern "C" ZK_EXPORT int ZkFPEPackingCCTrack(ZkAlgorithmObject *object, ZkFPEPackingInfo *info, ZkU32 selector) {
    return specScheme<ZkFPECCTrackPackingInfo>(kSource, "ZkFPEPackingCCTrack", object, info, selector,
                                               SpecText::Caller, installCCTrack);
}
