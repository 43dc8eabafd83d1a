// qj_error_details.cpp - QjGetErrorDetails: the error text behind any
// handle of the embedded API.
#include "c/src/libctx_record.h"
#include "c/src/qjapi/qj_internal.h"

// Finds the text in stages: NULL, then the magic, then the type, since the head means nothing
// until the magic is alive. FPE and AES objects are answered from their owner context, which must
// therefore outlive them.
extern "C" ZK_EXPORT const char *QjGetErrorDetails(void *object) {
    if (object == nullptr)
        return "(NULL object passed; no error details available.)";
    const char *message = nullptr;
    if (qj_CheckQjObjMagic(object, &message) != 0)
        return message;
    const auto *head = static_cast<const QjObjHeader *>(object);
    switch (head->typeId) {
    case kQjTypeLibCtx: return qj_GetErrorDetails(static_cast<QjLibCtx *>(object));
    case kQjTypeFPEObject:
    case kQjTypeAESObject: return qj_GetErrorDetails(static_cast<QjLibCtx *>(head->owner));
    default: return "(Object passed has unrecognized type ID; no error details available.)";
    }
}
