// fixed_table_install.cpp - the packing-scheme functions of the packers
// whose range list is a fixed table: the ASCII packer (digits, upper- and
// lower-case letters, each an alphabet of its own) and the numeric-Base64
// packer (the decimal digits).
#include <cstddef>
#include <cstdint>

#include "qbr-core/crypto/algorithms/packers/asciipack.h"
#include "qbr-core/crypto/algorithms/packers/ranges_pack.h"
#include "qbr-core/crypto/object/api_entry.h"
#include "qbr-core/crypto/object/libctx.h"
#include "qbr-core/crypto/object/libctx_info_keys.h"
#include "qbr-core/crypto/object/mpintctx.h"
#include "qbr-core/crypto/util/secure_buffer.h"
#include "quiblumo/zk_fpe_packing.h"
#include "quiblumo/zk_selectors.h"
#include "quiblumo/zk_status.h"

namespace {

constexpr const char kSource[] = "qbr-core/crypto/algorithms/packers/fixed_table_install";

using qbr::packers::FixedTablePacker;

constexpr ZkFPERange kUpper = {65, 90, 0, 25, 65, 65, 26};
constexpr ZkFPERange kLower = {97, 122, 0, 25, 97, 97, 26};

// The class context in front of an FPE context (the block layout of
// fpectx.h).
CorxCipherClassCtx *classCtxOfFPE(CorxFPECtx *fpe) {
    auto *head = reinterpret_cast<CorxFPECipherHead *>(reinterpret_cast<unsigned char *>(fpe) -
                                                      offsetof(CorxFPECipherHead, fpe));
    return &head->cipher;
}

int install(const qbr::ErrorSite &err, const char *name, ZkAlgorithmObject *object, ZkFPEPackingInfo *info,
            const FixedTablePacker &table) {
    ZkLibCtx *ctx = qbr::header(object)->libCtx;
    CorxFPECtx *fpe = info->fpeCtx;
    CorxFreeFPECtx(object, ctx, fpe);

    ZkObject *mp = info->packingInfo;
    if (mp == nullptr)
        mp = CorxGetLibCtxInfo(ctx, qbr::infoKey(qbr::InfoKey::MpIntCtx));
    if (mp == nullptr || !qbr::isMpIntCtx(mp))
        return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__);

    qbr::SecureBuffer ranges(ctx->memory);
    if (!ranges.allocate(static_cast<std::uint32_t>(table.count * sizeof(ZkFPERange)), name, __LINE__,
                         ZK_MEM_FLAG_OWNED_COPY))
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    auto *copy = reinterpret_cast<ZkFPERange *>(ranges.data());
    for (std::uint32_t i = 0; i < table.count; ++i)
        copy[i] = table.ranges[i];
    if (int status = ZkAcquireObjectReference(mp); status != 0)
        return err.pass(status, __LINE__);
    fpe->mpCtx = static_cast<ZkMpIntCtx *>(mp);
    fpe->PackData = table.pack;
    fpe->UnpackData = table.unpack;
    // The whole list is this packer's: groups B and C of an earlier list
    // would point past the new table.
    fpe->rangeList = ZkFPERangeList{table.count, table.kind, 0, 0, 0, static_cast<ZkFPERange *>(ranges.release())};
    fpe->packedUnit = 1;
    if (table.retrieveKeyNum)
        classCtxOfFPE(fpe)->RetrieveKeyNum = CorxASCIIRetrieveKeyNum;
    return 0;
}

} // namespace

namespace qbr::packers {

int installFixedTable(const char *name, ZkAlgorithmObject *object, ZkFPEPackingInfo *info, ZkU32 selector,
                      const FixedTablePacker &table) {
    return schemeEntry(kSource, name, object, info, selector)
        .run([&](qbr::ErrorSite &err) { return install(err, name, object, info, table); });
}

} // namespace qbr::packers

extern "C" ZK_EXPORT int ZkFPEPackingASCII(ZkAlgorithmObject *object, ZkFPEPackingInfo *info, ZkU32 selector) {
    static constexpr ZkFPERange kRanges[] = {qbr::packers::kDecimalDigits, kUpper, kLower};
    static constexpr FixedTablePacker kTable = {kRanges, 3, ZK_FPE_RANGE_KIND_CLASSES, CorxASCIIPackData,
                                                CorxASCIIUnpackData, true};
    return qbr::packers::installFixedTable("ZkFPEPackingASCII", object, info, selector, kTable);
}

extern "C" ZK_EXPORT int ZkFPEPackingNumBase64(ZkAlgorithmObject *object, ZkFPEPackingInfo *info, ZkU32 selector) {
    static constexpr ZkFPERange kRanges[] = {qbr::packers::kDecimalDigits};
    static constexpr FixedTablePacker kTable = {kRanges, 1, ZK_FPE_RANGE_KIND_ALPHABET, CorxNumBase64PackData,
                                                CorxNumBase64UnpackData, false};
    return qbr::packers::installFixedTable("ZkFPEPackingNumBase64", object, info, selector, kTable);
}
