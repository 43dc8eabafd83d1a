// ksinfo.h - the record of the local test key server and the reader of its
// two information files.
//
// The information file ("ksinfo." district ".txt") holds the district's
// names and addresses, its parameter texts and 42 byte items (master
// secrets, master keys, a certificate and signing keys), all in clear; the
// policy file ("ksinfo.localtest.policy.txt") a client-policy template.
// Both are read once, when the transport is set up; afterwards the record is
// only read.  Every block of the record is wiped before it is freed.
#pragma once

#include <cstdint>

#include "quiblumo/zk_file.h"
#include "quiblumo/zk_key.h"
#include "quiblumo/zk_mpint.h"
#include "quiblumo/zk_transport.h"
#include "quiblumo/zk_types.h"

namespace qbr::localtest {

// Items of the information file.
inline constexpr std::uint32_t kItemCount = 42;
// The items the record keeps (the rest only build the key objects).
inline constexpr std::uint32_t kKeptItems = 29;

inline constexpr std::uint32_t kItemBfSecret = 0;
inline constexpr std::uint32_t kItemAesKey = 22;
inline constexpr std::uint32_t kItemTdesKey = 23;
inline constexpr std::uint32_t kItemFpeKey = 24;
inline constexpr std::uint32_t kItemRuxKey = 25;
inline constexpr std::uint32_t kItemDukptKey = 26;
inline constexpr std::uint32_t kItemCaCert = 28;
inline constexpr std::uint32_t kItemDsaP = 29;
inline constexpr std::uint32_t kItemDsaQ = 30;
inline constexpr std::uint32_t kItemDsaG = 31;
inline constexpr std::uint32_t kItemDsaSignY = 32;
inline constexpr std::uint32_t kItemDsaSignX = 33;
inline constexpr std::uint32_t kItemDsaSecondY = 34;
inline constexpr std::uint32_t kItemDsaSecondX = 35;
inline constexpr std::uint32_t kItemEcSecondX = 36;
inline constexpr std::uint32_t kItemEcSecondY = 37;
inline constexpr std::uint32_t kItemEcSecondD = 38;
inline constexpr std::uint32_t kItemEcSignX = 39;
inline constexpr std::uint32_t kItemEcSignY = 40;
inline constexpr std::uint32_t kItemEcSignD = 41;

// The key objects of the record.
inline constexpr std::uint32_t kKeyDsaSign = 0;
inline constexpr std::uint32_t kKeyDsaSecond = 1;
inline constexpr std::uint32_t kKeyEcdsaSign = 2;
inline constexpr std::uint32_t kKeyEcdsaSecond = 3;
inline constexpr std::uint32_t kKeyCount = 4;

// The district read when none is named.
inline constexpr char kDefaultDistrict[] = "localtest.qro";
// The name the policy file is built from.
inline constexpr char kPolicyFileName[] = "localtest.policy";
// The placeholder of the policy template that the district name replaces.
inline constexpr char kPolicyPlaceholder[] = "ZZZZZZZZZZ.ZZZ";

// Longest count line and longest skipped line of an item, in characters.
inline constexpr std::uint32_t kCountLineMax = 65;
inline constexpr std::uint32_t kSkippedLineMax = 63;

} // namespace qbr::localtest

// The record (zeroed when made).  Texts are NUL-terminated; every member is
// a block of the library context's memory table or NULL.
struct ZkLocalTestCtx {
    char *districtName;     // the name used
    char *origDistrictName; // "Orig District Name"
    char *ietfDistrictName; // "IETF District Name"
    char *paramsText;       // the PKCS#7-armoured parameters, or NULL
    std::uint32_t paramsTextLength;
    char *ietfParamsText;   // the IETF-armoured parameters, or NULL
    std::uint32_t ietfParamsTextLength;
    char *jktUrl;           // "JKT URL"
    char *policyUrl;        // "Policy URL"
    char *policyText;       // the client policy made from the template
    ZkItem items[qbr::localtest::kKeptItems]; // empty items have NULL data
    ZkKeyObject *keys[qbr::localtest::kKeyCount]; // NULL when the file has none
};

// Reads both files of directory for district (NULL: "localtest.qro") into
// record, which must be zeroed.  mpCtx builds the key objects; fileCtx opens
// the files.  Each file must be a regular file that is not writable by
// everyone, checked on the opened file before any of it is kept, else
// ZK_ERROR_FILE_ATTRIBUTES; a file context of another provider than the
// POSIX one, whose files cannot be checked, is refused the same way.
// ZK_ERROR_INVALID_INPUT for anything malformed, a count beyond 32 bits, a
// text or item longer than what is left of the file, fewer policy lines
// than counted and a policy that would grow beyond 32 bits (all found before
// the memory is taken); the file layer's status for a missing file;
// ZK_ERROR_MEMORY; the key parameters' status for keys that do not load.
// On failure the record is emptied again (everything wiped and freed).
int CorxLoadKeyServerInfo(ZkLibCtx *ctx, const char *directory, const char *district, ZkMpIntCtx *mpCtx,
                          ZkFileCtx *fileCtx, ZkLocalTestCtx *record);

// Wipes and frees everything the record holds and leaves it zeroed; the
// key objects are destroyed.  NULL accepted.
void CorxLocalTestCtxEmpty(ZkLibCtx *ctx, ZkLocalTestCtx *record);

// The transport's destroy operation: empties the record and frees it.
// Nothing happens when either argument is NULL.
void LocalTestTransCtxDestroy(ZkTransportCtx *transport, void *record);
