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
    // referenced; the district object the caller gave identity 1 (2) before
    // its completion, given again to the identity rebuilt for it, or NULL
    ZkObject *district1;
    ZkObject *district2;
};

namespace qbr::fpe {

inline bool hasKeyNumEntry(const CorxFPEKeyNumEntry &entry) { return entry.tableName != nullptr; }

// The object's current key number: key number 1, or key number 2 when key
// number 1 is 0.
inline std::uint32_t currentKeyNumber(const CorxKeyNumSaveInfo &info) {
    return info.keyNum1.keyNumber != 0 ? info.keyNum1.keyNumber : info.keyNum2.keyNumber;
}

}  // namespace qbr::fpe

// What a key-number identity gave before the key-number table completed it:
// the table it named (NULL: the first table), the common name it gave (NULL
// when it left the name to the table), the district object it was given
// (NULL when the table names the district) and the key number the
// completion chose.  present is false for an identity that is no key-number identity,
// or one completed before the init, whose table is no longer known.
struct CorxKeyNumGiven {
    bool present;
    const char *tableName;
    const char *commonName;
    ZkObject *district;
    std::uint32_t algorithm;
    std::uint32_t keyNumber;
};

// Makes or refills *saveInfo (a zeroed block of the memory table when it is
// NULL): copies of the table names and common names of the given entries,
// their key numbers and algorithm words, a reference on each of random,
// mpCtx, policy, storage, transport and the entries' districts that is not
// NULL, and a copy of the
// coder array (count pointers) when one is given.  An entry that is not
// present leaves its slot empty.  ZK_ERROR_MEMORY, after which the save info
// is cleared (and freed when this call allocated it, *saveInfo NULL); the
// reference's status likewise.
int CorxSetKeyNumSaveInfo(ZkLibCtx *ctx, ZkRandomObject *random, ZkMpIntCtx *mpCtx, ZkObject *policy,
                          ZkObject *storage, ZkObject *transport, const ZkDerCoder *coders, std::uint32_t coderCount,
                          const CorxKeyNumGiven &one, const CorxKeyNumGiven &two, CorxKeyNumSaveInfo **saveInfo);

// Frees the strings and the coder copy, releases the references and
// zeroes the record; the caller frees the record itself.  NULL is fine.
void CorxClearKeyNumSaveInfo(ZkLibCtx *ctx, CorxKeyNumSaveInfo *info);

// Clears (releases references, frees copies) and frees a save info; NULL is
// fine.
void CorxFreeKeyNumSaveInfo(ZkLibCtx *ctx, CorxKeyNumSaveInfo *info);
