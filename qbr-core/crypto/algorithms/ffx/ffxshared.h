// ffxshared.h - small pieces FFX and FFX over numbers both use: building
// and undoing their class contexts, and comparing big-endian numbers.
#pragma once

#include <cstdint>
#include <cstring>

#include "qbr-core/crypto/algorithms/ffx/ffx.h"
#include "qbr-core/crypto/object/libctx.h"
#include "qbr-core/crypto/object/mpintctx.h"

namespace qbr::ffx {

// The multiple-precision context an FFX object works with: info's own, else
// the library context's.  nullptr when neither is a multiple-precision
// context.
inline ZkMpIntCtx *mpIntCtxFor(ZkLibCtx *ctx, const ZkFFXInfo *info) {
    ZkMpIntCtx *mpCtx = info->mpCtx;
    if (mpCtx == nullptr)
        mpCtx = static_cast<ZkMpIntCtx *>(CorxGetLibCtxInfo(ctx, qbr::infoKey(qbr::InfoKey::MpIntCtx)));
    if (mpCtx == nullptr || !qbr::isMpIntCtx(mpCtx))
        return nullptr;
    return mpCtx;
}

// Copies the tweak (tweakLength bytes, 0 for none) into the class context's
// vector, which must hold that many bytes.
inline void storeTweak(ZkAlgorithmObject *object, CorxCipherClassCtx *classCtx, const unsigned char *tweak,
                       std::uint32_t tweakLength) {
    if (tweakLength > 0) {
        ZkMemoryCtx *memory = qbr::memoryOf(object);
        memory->Memcpy(classCtx->vector, tweak, tweakLength, memory);
    }
    classCtx->vectorLength = tweakLength;
}

// Takes classCtx off object again if it was installed there, leaving the
// object's class fields as before creation; the caller then frees classCtx.
inline void uninstallClassCtx(ZkAlgorithmObject *object, CorxCipherClassCtx *classCtx) {
    if (object->classCtx != classCtx)
        return;
    object->classCtx = nullptr;
    object->classCtxDestroy = nullptr;
    object->algClass = 0;
    object->subtype = 0;
    object->variant = 0;
    object->keyParam = nullptr;
}

// The end of both class-context destroys: frees the FPE head (the packer
// releases its references there), then drops the multiple-precision
// context the cipher held in *heldMpCtx.
inline void destroyHeadThenMpCtx(ZkObject *object, void *classCtx, ZkMpIntCtx **heldMpCtx) {
    ZkMpIntCtx *mpCtx = *heldMpCtx;
    *heldMpCtx = nullptr;
    CorxFPECipherClassCtxDestroy(object, classCtx);
    ZkDestroyMpIntCtx(&mpCtx);
}

// Big-endian numbers without leading zero bytes (an empty view is zero).
struct Number {
    const unsigned char *bytes;
    std::uint32_t length;
};

inline Number trimmed(const unsigned char *bytes, std::uint32_t length) {
    while (length > 0 && bytes[0] == 0) {
        ++bytes;
        --length;
    }
    return {bytes, length};
}

// <0, 0 or >0 as a is below, equal to or above b (both trimmed).
inline int compare(Number a, Number b) {
    if (a.length != b.length)
        return a.length < b.length ? -1 : 1;
    return a.length == 0 ? 0 : std::memcmp(a.bytes, b.bytes, a.length);
}

} // namespace qbr::ffx
