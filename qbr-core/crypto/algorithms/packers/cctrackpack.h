// cctrackpack.h - packers whose clear and protected alphabets are given as
// character specifications: the specified-range packer (same symbol count,
// optionally a fixed-width number), the character-set packer (protected text
// as long as the protected alphabet needs to hold every clear value of the
// input's length) and the card-track packer (the specified-range packer over
// the alphabet of magnetic-stripe track 1, 2 or 3, ISO/IEC 7811-2).
//
// All three build alphabet tables of their own at install and run the ranges
// packer (ranges_pack.h) over them, pointing the FPE context's range list at
// the right table for the length of one PackData or UnpackData call and
// restoring the context's own list afterwards.
#pragma once

#include <cstdint>

#include "qbr-core/crypto/algorithms/packers/fpectx.h"

// The packer context of the specified-range and character-set packers,
// owned by the FPE context (destroyed by the matching destroy function).
struct CorxSpecRangesPackerCtx {
    std::uint32_t first;            // pad character (specified ranges) / protected symbol count m (character sets)
    std::uint32_t width;            // fixed width of the number; 0 = none (always 0 for character sets)
    ZkFPERange *clearTable;         // owned
    std::uint32_t clearCount;
    ZkFPERange *protectedTable;     // owned
    std::uint32_t protectedCount;
};

// Expands a character specification into a new NUL-terminated text (free it
// with ZkFree): "x-y" is every character from x to y, "--" a hyphen, any
// other character itself.  A range writes the characters after the last one
// written up to y (nothing when y is not above it).  lead, when not 0, is
// written first.  Returns 0; ZK_ERROR_NULL_ARG for NULL arguments;
// ZK_ERROR_INVALID_ASSOCIATED_INFO for a byte of 0x80 or above (a multi-byte
// UTF-8 sequence is never split); ZK_ERROR_INVALID_INPUT for a hyphen at the
// end, a range with nothing before it or a range whose end is below the last
// single character before it; ZK_ERROR_MEMORY.  *out is NULL after a
// failure.
int CorxAdjustRangeAlloc(ZkLibCtx *ctx, const char *specification, std::uint8_t lead, char **out);

// Builds the alphabet table (range kind 1) of an expanded text: at most one
// control character (below 0x20), placed first with a range of its own, then
// the other characters in ascending order, one range per run of consecutive
// codes; every range carries the alphabet's first character as zero
// character and the number of distinct characters as radix.  Free the table
// with ZkFree.  Returns 0; ZK_ERROR_NULL_ARG; ZK_ERROR_INVALID_ASSOCIATED_INFO
// for a second control character, a character above 0x7E or fewer than two
// distinct characters; ZK_ERROR_MEMORY.
int CorxBuildTablesFromRangeAlloc(ZkLibCtx *ctx, const char *characters, ZkFPERange **table,
                                  std::uint32_t *rangeCount);

// The inner packing functions: as the public ones of zk_fpe_packing.h, with
// specifications already in the working character set.
int CorxFPEPackingSpecRanges(ZkAlgorithmObject *object, ZkFPEPackingInfo *info, ZkU32 selector);
int CorxFPEPackingCharSets(ZkAlgorithmObject *object, ZkFPEPackingInfo *info, ZkU32 selector);
int CorxFPEPackingCCTrack(ZkAlgorithmObject *object, ZkFPEPackingInfo *info, ZkU32 selector);

// PackData / UnpackData (CorxFPEPackData / CorxFPEUnpackData).
int CorxSpecRangesPackData(ZkLibCtx *ctx, CorxFPECtx *fpe, std::uint32_t direction, std::uint32_t textKind,
                           std::uint32_t *outputSymbolCount, const unsigned char *text, std::uint32_t textLength,
                           unsigned char *value, std::uint32_t bufferSize, std::uint32_t *valueLength,
                           unsigned char *domain, std::uint32_t *domainLength, std::uint32_t *bitLength);
int CorxSpecRangesUnpackData(ZkLibCtx *ctx, CorxFPECtx *fpe, std::uint32_t direction, std::uint32_t textKind,
                             const unsigned char *value, std::uint32_t valueLength, std::uint32_t symbolCount,
                             unsigned char *output, std::uint32_t *outputLength);
int CorxCharSetsPackData(ZkLibCtx *ctx, CorxFPECtx *fpe, std::uint32_t direction, std::uint32_t textKind,
                         std::uint32_t *outputSymbolCount, const unsigned char *text, std::uint32_t textLength,
                         unsigned char *value, std::uint32_t bufferSize, std::uint32_t *valueLength,
                         unsigned char *domain, std::uint32_t *domainLength, std::uint32_t *bitLength);
int CorxCharSetsUnpackData(ZkLibCtx *ctx, CorxFPECtx *fpe, std::uint32_t direction, std::uint32_t textKind,
                           const unsigned char *value, std::uint32_t valueLength, std::uint32_t symbolCount,
                           unsigned char *output, std::uint32_t *outputLength);

// Free a packer context (both tables and the record); NULL arguments do
// nothing.  Return 0.
int CorxPackSpecRangesCtxDestroy(ZkAlgorithmObject *object, void *packerCtx);
int CorxPackCharSetsCtxDestroy(ZkAlgorithmObject *object, void *packerCtx);
