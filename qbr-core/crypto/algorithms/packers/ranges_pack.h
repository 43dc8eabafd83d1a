// ranges_pack.h - the ranges packer as the other packers run it: on a text
// already in the working character set, with the caller's buffers, the
// arguments checked by the caller.  The slot functions of asciipack.h check
// their arguments and convert the text, then run these.
#pragma once

#include <cstdint>

#include "qbr-core/crypto/algorithms/packers/fpectx.h"
#include "qbr-core/crypto/algorithms/packers/packer_support.h"
#include "qbr-core/crypto/util/byte_reader.h"
#include "qbr-core/crypto/util/direction.h"
#include "qbr-core/crypto/util/error_site.h"
#include "quiblumo/zk_fpe_packing.h"

namespace qbr::packers {

// The argument checks of every ranges-packer slot: ctx and fpe present, ctx
// a library context, the packer's ranges and multiple-precision context
// installed.
int checkRangesCall(const ErrorSite &err, ZkLibCtx *ctx, CorxFPECtx *fpe);

// PackData over the context's range list (text: the whole text, in the
// working character set).  words: try u64 arithmetic first.
int rangesPack(const ErrorSite &err, ZkLibCtx *ctx, CorxFPECtx *fpe, Direction direction, ByteReader text,
               const PackBuffers &out, bool words);

// UnpackData over the context's range list: writes the symbol count
// PackData read (target.count when it read none) and converts the result as
// textKind says.
int rangesUnpack(const ErrorSite &err, ZkLibCtx *ctx, CorxFPECtx *fpe, Direction direction,
                 std::uint32_t textKind, const UnpackTarget &target, bool words);

// A packer whose whole range list is a fixed table.
struct FixedTablePacker {
    const ZkFPERange *ranges;
    std::uint32_t count;
    std::uint32_t kind;
    CorxFPEPackData pack;
    CorxFPEUnpackData unpack;
    bool retrieveKeyNum; // installs CorxASCIIRetrieveKeyNum as the cipher's RetrieveKeyNum
};

// The packing-scheme function of such a packer (ZkFPEPacking): releases the
// earlier packer state, takes the multiple-precision context (the info's or
// the library context's default) and installs a copy of the table.
int installFixedTable(const char *name, ZkAlgorithmObject *object, ZkFPEPackingInfo *info, ZkU32 selector,
                      const FixedTablePacker &table);

} // namespace qbr::packers
