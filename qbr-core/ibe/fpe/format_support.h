// format_support.h - small helpers every FPE format file uses.
#pragma once

#include "qbr-core/crypto/object/api_entry.h"
#include "qbr-core/crypto/object/libctx.h"
#include "qbr-core/crypto/object/object.h"
#include "qbr-core/ibe/api/fpe_object.h"
#include "quiblumo/zk_selectors.h"
#include "quiblumo/zk_status.h"

namespace qbr::fpe {

inline bool isFPE(const ZkFPEObject *object) { return qbr::isKind(object, qbr::ObjectKind::FPE); }

inline ZkMemoryCtx *memoryOf(const ZkFPEObject *object) { return qbr::header(object)->libCtx->memory; }

// The object a format install is handed, or NULL when the slot is NULL.
inline ZkFPEObject *installTarget(ZkFPEObject **object) { return object != nullptr ? *object : nullptr; }

// The entry of a format install (ZkFPEImpl...): the selector is a set
// (ZK_ERROR_INVALID_TYPE), then the object slot and the object it holds
// (NULL: ZK_ERROR_NULL_ARG, another kind: ZK_ERROR_INVALID_FPE_OBJ).
// recordAgainst: failures of the selector are recorded against the object
// when it is an FPE object.
inline qbr::Entry installEntry(const char *source, const char *function, ZkFPEObject **object, ZkU32 selector,
                               bool recordAgainst = true) {
    qbr::Entry entry(source, function);
    if (recordAgainst)
        entry.recordAgainst(installTarget(object), qbr::ObjectKind::FPE);
    entry.check(selector == ZK_SEL_FPE_PARAM_SET, ZK_ERROR_INVALID_TYPE)
        .object(installTarget(object), qbr::ObjectKind::FPE, ZK_ERROR_INVALID_FPE_OBJ);
    return entry;
}

}  // namespace qbr::fpe
