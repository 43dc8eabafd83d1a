// aes_object_record.h - the record behind a QxAESObject.
//
// The record starts with the Lumo header (libctx_record.h).  What an
// initialisation makes (PKCS #7 object, identity, transport) is released by
// qx_TearDownAESObj; the identity text, the credentials and the vector
// copy stay until qx_FreeAESObj, so that a refresh can build again.
#pragma once

#include <cstdint>
#include <ctime>

#include "c/src/libctx_record.h"
#include "quiblumo/qx_aes.h"
#include "quiblumo/zk_identity.h"
#include "quiblumo/zk_pkcs7.h"
#include "quiblumo/zk_transport.h"

struct QxAESObject {
    QjObjHeader header;           // magic, type id 3, owner: the QjLibCtx (not owned)
    ZkPkcs7Object *pkcs7;         // writer (protect) or reader (access); owned
    ZkTransportCtx *transport;    // owned
    ZkIdentityObject *identity;   // owned
    std::uint32_t mode;           // QX_AES_MODE_...
    std::time_t initialisedAt;    // of the last initialisation
    std::time_t initialisedAtCopy; // written with the same value
    char *identityText;           // owned copy
    QxAuthParams auth;            // owned, wiped on release
    std::uint32_t algorithm;      // QX_IBSE_... value
    unsigned char *vector;        // owned copy of 16 bytes, or NULL; wiped on release
    // The length of the last message protected (or sized) and of its
    // plaintext: a message's length follows from its plaintext's alone for
    // one object (one identity, algorithm and vector size), so a buffer
    // known to be short is answered without building the message.  Zero
    // until the first message.
    std::uint32_t sizedPlaintextLen;
    std::uint32_t sizedCiphertextLen;
};

namespace qx {

inline QjLibCtx *ownerOf(const QxAESObject *obj) { return static_cast<QjLibCtx *>(obj->header.owner); }
inline ZkLibCtx *toolkitOfObject(const QxAESObject *obj) { return toolkitOf(ownerOf(obj)); }

// Best-effort check of a handle: alive magic and the AES type id.
inline bool isLiveAESObject(const QxAESObject *obj) {
    return obj != nullptr && obj->header.magic == kQjMagicAlive && obj->header.typeId == kQjTypeAESObject;
}

} // namespace qx
