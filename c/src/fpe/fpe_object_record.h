// fpe_object_record.h - the record behind a QxFPEObject, shared by the
// files of the Lumo FPE object and by the embedded API.
//
// The record starts with the Lumo header (libctx_record.h).  Everything a
// binding makes (toolkit object, identity, transport, siblings, key
// numbers) is released by qx_TearDownFPEObj; the strings and credentials
// stay until qx_FreeFPEObj.
#pragma once

#include <cstdint>
#include <ctime>

#include "c/src/libctx_record.h"
#include "quiblumo/qx_auth.h"
#include "quiblumo/qx_fpe.h"
#include "quiblumo/zk_fpe.h"
#include "quiblumo/zk_identity.h"
#include "quiblumo/zk_transport.h"

struct QxFPEObject {
    QjObjHeader header;            // magic, type id 2, owner: the QjLibCtx (not owned)
    ZkFPEObject *fpe;              // owned; NULL until bound
    std::uint32_t format;          // effective Lumo format (after the custom mapping)
    std::uint32_t mode;            // QX_FPE_MODE_...
    std::int32_t digits;           // packed "digits", -1 when not given
    std::int32_t sign;             // packed / integer "sign", -1 when not given
    std::int32_t bytes;            // integer "bytes", 0 when not given
    std::uint32_t initialised;     // 1 once fpe is bound to a key
    // eFPE access object before its first value: what binding needs then.
    std::uint32_t deferredFirstFiveOnly;
    char *deferredMaskIdentity;    // owned
    std::uint32_t deferredMaskIdentityLength;
    char *deferredIdentity;        // owned
    std::uint32_t deferredIdentityLength;
    std::uint32_t keyNumber;       // eFPE: the number bound to; 0 otherwise
    std::uint32_t requestedKeyNumber; // the number a protection binding was asked for (0: the current one)
    QxFPEObject *nextSibling;      // eFPE: chain of objects bound to other numbers; owned
    char *tableName;               // eFPE: the key-number table; owned
    std::uint32_t *keyNumbers;     // eFPE protection: sorted ascending; owned
    std::uint32_t keyNumberCount;
    std::uint32_t currentKeyNumber;
    char *identity;                // owned copies of the caller's strings
    char *formatName;
    char *options;
    QxAuthParams auth;             // owned, wiped on release
    QxAuthParams deferredAuth;     // eFPE access object: the copy its first value uses
    const void *charsetDescriptor; // toolkit EBCDIC descriptor or NULL
    std::time_t initialisationTime;
    ZkIdentityObject *identityObject; // owned
    ZkTransportCtx *transport;        // owned
};

namespace qx {

// The toolkit context of an object's owner.
inline ZkLibCtx *toolkitOfObject(const QxFPEObject *obj) {
    return toolkitOf(static_cast<const QjLibCtx *>(obj->header.owner));
}
inline QjLibCtx *ownerOf(const QxFPEObject *obj) { return static_cast<QjLibCtx *>(obj->header.owner); }

// Best-effort check of a handle: alive magic and the FPE type id.
inline bool isLiveFPEObject(const QxFPEObject *obj) {
    return obj != nullptr && obj->header.magic == kQjMagicAlive && obj->header.typeId == kQjTypeFPEObject;
}

} // namespace qx
