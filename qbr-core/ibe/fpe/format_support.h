// format_support.h - small helpers every FPE format file uses.
#pragma once

#include <openssl/crypto.h>

#include <cstdint>

#include "qbr-core/crypto/object/libctx.h"
#include "qbr-core/crypto/object/object.h"
#include "qbr-core/ibe/api/fpeobj.h"

namespace qbr::fpe {

inline bool isFPE(const ZkFPEObject *object) { return qbr::isKind(object, qbr::ObjectKind::FPE); }

inline ZkMemoryCtx *memoryOf(const ZkFPEObject *object) { return qbr::header(object)->libCtx->memory; }

// Wipes size bytes of a block of the object's table and frees it (NULL is
// fine): the format blocks hold clear characters or where they sit.
inline void wipeFree(ZkMemoryCtx *memory, void *block, std::uint32_t size) {
    if (block == nullptr)
        return;
    OPENSSL_cleanse(block, size);
    qbr::tableFree(memory, block);
}

}  // namespace qbr::fpe
