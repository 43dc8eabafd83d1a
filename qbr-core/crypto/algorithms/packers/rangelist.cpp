// rangelist.cpp - the range-list parameter of the FPE ciphers.
#include <cstdint>

#include "qbr-core/crypto/algorithms/packers/fpectx.h"
#include "qbr-core/crypto/object/libctx.h"
#include "qbr-core/crypto/object/api_entry.h"
#include "qbr-core/crypto/util/error_site.h"
#include "qbr-core/crypto/util/secure_buffer.h"
#include "quiblumo/zk_fpe_packing.h"
#include "quiblumo/zk_selectors.h"
#include "quiblumo/zk_status.h"

namespace {

constexpr const char kSource[] = "qbr-core/crypto/algorithms/packers/rangelist";

using qbr::ErrorSite;

// Every alphabet character is one byte of the 7-bit range: a packer reads
// text byte by byte, and a byte of 0x80 or above may be part of a multi-byte
// UTF-8 sequence, which a packer must never split or replace.
constexpr std::uint32_t kCharLimit = 0x80;

bool rangeIsSound(const ZkFPERange &range) {
    if (range.firstChar >= kCharLimit || range.lastChar >= kCharLimit || range.zeroChar >= kCharLimit)
        return false;
    if (range.lastChar < range.firstChar || range.radix == 0)
        return false;
    // The digit of c is c - offset, modulo 2^32 (an offset may be
    // "negative" when a run sits below its digit values): the index words
    // must say the same as the offset, and the last digit must be a digit of
    // the radix.
    if (range.firstIndex != range.firstChar - range.offset || range.lastIndex != range.lastChar - range.offset ||
        range.lastIndex >= range.radix)
        return false;
    return true;
}

// The checks of a range list to set, in the order of the public header.
bool listIsSound(const ZkFPERangeList *list) {
    if (list == nullptr || list->inputRangeCount == 0)
        return false;
    if (list->rangeKind != ZK_FPE_RANGE_KIND_ALPHABET && list->rangeKind != ZK_FPE_RANGE_KIND_CLASSES)
        return false;
    const std::uint32_t groupC = list->rangeFlags & ZK_FPE_RANGE_FLAG_C_MASK;
    const std::uint32_t groups = list->rangeFlags & ZK_FPE_RANGE_FLAG_GROUPS_MASK;
    if (list->otherRangeCount != 0) {
        if (groupC != 1 && groupC != 2)
            return false;
        if (list->finalRangeCount == 0)
            return false;
        if (groups != ZK_FPE_RANGE_FLAG_GROUPS_ALWAYS && groups != ZK_FPE_RANGE_FLAG_GROUPS_KEYNUM)
            return false;
    } else if (list->finalRangeCount != 0 || groups != 0) {
        return false;
    }
    if (list->ranges == nullptr)
        return false;
    const std::uint64_t total = static_cast<std::uint64_t>(list->inputRangeCount) + list->finalRangeCount +
                                list->otherRangeCount;
    if (total * sizeof(ZkFPERange) > UINT32_MAX)
        return false;
    for (std::uint64_t i = 0; i < total; ++i)
        if (!rangeIsSound(list->ranges[i]))
            return false;
    return true;
}

void releaseRanges(ZkAlgorithmObject *object, CorxFPECtx *fpe) {
    qbr::wipeFree(qbr::memoryOf(object), fpe->rangeList.ranges);
    fpe->rangeList = ZkFPERangeList{};
}

int setRangeList(const ErrorSite &err, ZkAlgorithmObject *object, CorxFPECtx *fpe, const ZkFPERangeList *list) {
    if (!listIsSound(list))
        return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__);
    // The caller's list may be the cipher's own block (a get handed it out):
    // copy before releasing.
    const ZkFPERangeList wanted = *list;
    const std::uint32_t count = wanted.inputRangeCount + wanted.finalRangeCount + wanted.otherRangeCount;
    const std::uint32_t size = count * static_cast<std::uint32_t>(sizeof(ZkFPERange));
    ZkMemoryCtx *memory = qbr::memoryOf(object);
    auto *copy = static_cast<ZkFPERange *>(
        qbr::tableAlloc(memory, size, ZK_MEM_FLAG_OWNED_COPY, "ZkAlgorithmParamFPERangeList", __LINE__));
    if (copy == nullptr) {
        releaseRanges(object, fpe);
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    }
    for (std::uint32_t i = 0; i < count; ++i)
        copy[i] = wanted.ranges[i];
    releaseRanges(object, fpe);
    fpe->rangeList = wanted;
    fpe->rangeList.ranges = copy;
    return 0;
}

// Gets or sets the list of an FPE cipher whose class context is installed
// (checked by the caller).  FPE choose keeps no ranges of its own: a set
// reaches every member, a get the first.
int rangeListParam(const ErrorSite &err, ZkAlgorithmObject *object, CorxCipherClassCtx *classCtx, void *info,
                   ZkU32 selector) {
    const bool get = selector == ZK_SEL_ALGORITHM_PARAM_GET;
    if (object->subtype == ZK_CIPHER_SUBTYPE_FPE_CHOOSE) {
        const auto *own = qbr::fpeCipherOwnOf<CorxFPEChooseOwnHead>(classCtx);
        const int count = get ? 1 : 3;
        for (int i = 0; i < count; ++i) {
            ZkAlgorithmObject *member = own->members[i];
            if (member == nullptr)
                return err.raise(ZK_ERROR_INVALID_SET, __LINE__);
            CorxCipherClassCtx *memberCtx = qbr::fpeCipherCtxOf(member);
            if (memberCtx == nullptr)
                return err.raise(get ? ZK_ERROR_INVALID_GET : ZK_ERROR_INVALID_SET, __LINE__);
            if (int status = rangeListParam(err, member, memberCtx, info, selector); status != 0)
                return err.pass(status, __LINE__);
        }
        return 0;
    }
    CorxFPECtx *fpe = qbr::fpeCtxOf(classCtx);
    if (get) {
        if (info == nullptr)
            return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
        *static_cast<ZkFPERangeList **>(info) = &fpe->rangeList;
        return 0;
    }
    return setRangeList(err, object, fpe, static_cast<const ZkFPERangeList *>(info));
}

} // namespace

extern "C" ZK_EXPORT int ZkAlgorithmParamFPERangeList(ZkAlgorithmObject *object, void *info, ZkU32 selector) {
    const bool get = selector == ZK_SEL_ALGORITHM_PARAM_GET;
    return qbr::Entry(kSource, "ZkAlgorithmParamFPERangeList")
        .check(get || selector == ZK_SEL_ALGORITHM_PARAM_SET, ZK_ERROR_INVALID_TYPE)
        .object(object, qbr::ObjectKind::Algorithm, ZK_ERROR_INVALID_ALG_OBJ)
        .rule([&] { return qbr::fpeCipherCtxOf(object) != nullptr; }, get ? ZK_ERROR_INVALID_GET : ZK_ERROR_INVALID_SET)
        .run([&](ErrorSite &err) { return rangeListParam(err, object, qbr::fpeCipherCtxOf(object), info, selector); });
}
