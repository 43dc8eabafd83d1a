// fpe_saveinfo.h - what a decrypting FPE object keeps to switch key numbers.
// Above fpe_object.h.
//
// A key-number identity names one key of a table of keys held for a format
// in the client policy.  A decryption init with such identities keeps, next
// to the object's ciphers, the support objects and the identity fields that
// a later decryption needs to rebuild the identities for the key number
// embedded in a value.  An object initialised from key objects never holds
// one.
#pragma once

#include <cstdint>

#include "qbr-core/ibe/api/fpe_object.h"
#include "quiblumo/zk_der.h"
#include "quiblumo/zk_mpint.h"
#include "quiblumo/zk_random.h"
#include "quiblumo/zk_types.h"

// The key-number fields kept of one identity: the algorithm word, the
// table name (owned copy; the entry counts as present when it is set) and
// the key number.  The identity's common name is kept apart.
struct CorxFPEKeyNumEntry {
    std::uint32_t algorithmWord;
    char *tableName;
    std::uint32_t keyNumber;
};

struct CorxKeyNumSaveInfo {
    ZkRandomObject *random;   // referenced
    ZkMpIntCtx *mpCtx;        // referenced; the context identities are made in again
    ZkObject *policy;         // referenced
    ZkObject *storage;        // referenced
    ZkObject *transport;      // referenced
    ZkDerCoder *coders;       // owned copy of the init's coder array
    std::uint32_t coderCount;
    char *commonName1;        // owned
    char *commonName2;        // owned
    CorxFPEKeyNumEntry keyNum1;
    CorxFPEKeyNumEntry keyNum2;
};

namespace qbr::fpe {

inline bool hasKeyNumEntry(const CorxFPEKeyNumEntry &entry) { return entry.tableName != nullptr; }

// The object's current key number: key number 1, or key number 2 when key
// number 1 is 0.
inline std::uint32_t currentKeyNumber(const CorxKeyNumSaveInfo &info) {
    return info.keyNum1.keyNumber != 0 ? info.keyNum1.keyNumber : info.keyNum2.keyNumber;
}

}  // namespace qbr::fpe

// Frees the strings and the coder copy, releases the five references and
// zeroes the record; the caller frees the record itself.  NULL is fine.
void CorxClearKeyNumSaveInfo(ZkLibCtx *ctx, CorxKeyNumSaveInfo *info);

// Clears (releases references, frees copies) and frees a save info; NULL is
// fine.
void CorxFreeKeyNumSaveInfo(ZkLibCtx *ctx, CorxKeyNumSaveInfo *info);
