// qj_object_check.cpp - the best-effort check of a handle's head.
#include "c/src/libctx_record.h"
#include "c/src/qjapi/qj_internal.h"
#include "quiblumo/qj_error_codes.h"

// Compares only the head's magic, so object must be non-null and point at a readable head;
// message, when given, is written only on a mismatch.
int qj_CheckQjObjMagic(const void *object, const char **message) {
    const std::uint32_t magic = static_cast<const QjObjHeader *>(object)->magic;
    if (magic == kQjMagicAlive)
        return 0;
    if (message != nullptr)
        *message = magic == kQjMagicDead ? "Passed object was previously destroyed." : "Passed object is invalid.";
    return QJ_ERROR_GENERAL;
}
