// fpe_class_ctx.cpp - the life of an FPE cipher's class-context block: its
// allocation with the FPE context behind the class context, the release of
// the FPE context's packer state, and the block's destroy function.
#include <cstddef>
#include <cstdint>

#include "qbr-core/crypto/algorithms/packers/fpectx.h"
#include "qbr-core/crypto/object/libctx.h"
#include "qbr-core/crypto/object/mpintctx.h"
#include "qbr-core/crypto/util/error_site.h"
#include "qbr-core/crypto/util/secure_buffer.h"
#include "quiblumo/zk_status.h"

namespace {

constexpr const char kSource[] = "qbr-core/crypto/algorithms/packers/fpe_class_ctx";

} // namespace

void CorxFreeFPECtx(ZkAlgorithmObject *object, ZkLibCtx *ctx, CorxFPECtx *fpe) {
    if (ctx == nullptr || fpe == nullptr)
        return;
    ZkMemoryCtx *memory = ctx->memory;
    if (fpe->mpCtx != nullptr)
        ZkDestroyMpIntCtx(&fpe->mpCtx);
    fpe->mpCtx = nullptr;
    if (fpe->packerCtxDestroy != nullptr && fpe->packerCtx != nullptr)
        fpe->packerCtxDestroy(object, fpe->packerCtx);
    fpe->packerCtxDestroy = nullptr;
    fpe->packerCtx = nullptr;
    qbr::wipeFree(memory, fpe->slotCountOctets);
    fpe->slotCountOctets = nullptr;
    fpe->slotCountLength = 0;
    qbr::wipeFree(memory, fpe->rangeList.ranges);
    fpe->rangeList.ranges = nullptr;
    fpe->rangeList.inputRangeCount = 0;
    qbr::wipeFree(memory, fpe->positionRanges);
    fpe->positionRanges = nullptr;
    fpe->symbolCount = 0;
    fpe->packedUnit = 1;
}

int CorxAllocFPECipherClassCtx(ZkAlgorithmObject *object, std::uint32_t ownSize, std::uint32_t plaintextBlockSize,
                               std::uint32_t ciphertextBlockSize, std::uint32_t vectorLength,
                               CorxCipherClassCtx **classCtx) {
    qbr::ErrorSite err(nullptr, object, kSource, "CorxAllocFPECipherClassCtx");
    if (ownSize > UINT32_MAX - sizeof(CorxFPECipherHead))
        return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__);
    const auto size = static_cast<std::uint32_t>(sizeof(CorxFPECipherHead) + ownSize);
    CorxCipherClassCtx *made = nullptr;
    if (int status =
            CorxAllocCipherClassCtx(object, size, plaintextBlockSize, ciphertextBlockSize, vectorLength, &made);
        status != 0)
        return err.pass(status, __LINE__);
    CorxFPECtx *fpe = qbr::fpeCtxOf(made);
    fpe->packedUnit = 1;
    made->inner = fpe;
    *classCtx = made;
    return 0;
}

int CorxFPECipherClassCtxDestroy(ZkObject *object, void *classCtx) {
    if (object == nullptr || classCtx == nullptr)
        return 0;
    auto *cipher = static_cast<CorxCipherClassCtx *>(classCtx);
    CorxFreeFPECtx(qbr::asAlgorithm(object), qbr::header(object)->libCtx, qbr::fpeCtxOf(cipher));
    return CorxCipherClassCtxDestroy(object, classCtx);
}
