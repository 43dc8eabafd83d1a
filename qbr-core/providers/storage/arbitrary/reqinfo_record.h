// reqinfo_record.h - one pending key request as the request-information
// store keeps it: the caller's record, its DER (Asn1RequestInfo, see
// arbitrarystore.h) stamped with the time of storing, and the names of the
// item files of an entry ("<entry path>.AAAA", ".BAAA", ...).
//
// Plain C++: the store of each platform protects and files the DER; what
// is built and read here is the same everywhere.
#pragma once

#include <cstdint>

#include "quiblumo/zk_libctx.h"
#include "quiblumo/zk_time.h"
#include "quiblumo/zk_types.h"

// What a caller hands to the store (the data of a store call, a ZkItem over
// this record) and what a retrieval hands back.
struct CorxReqInfoRecord {
    const std::uint8_t *encodedId; // the encoded identity of the request
    std::uint32_t encodedIdLength;
    std::uint32_t ibeKeyRequest;   // non-zero: an IBE private key was asked for
    const std::uint8_t *certRequestDer; // DER PKCS#10 request, or NULL
    std::uint32_t certRequestDerLength;
    std::uint32_t storageType;     // the caller's storage kind
    const char *location;          // NUL-terminated text, or NULL
    std::uint32_t statusIfPresent; // store: answered when the entry holds an item (0: store another)
    ZkTime timeOfStore;            // retrieval: when the item was stored (UTC); ignored by a store
};

// The DER of record stamped with when (UTC, a GeneralizedTime
// "YYYYMMDDHHMMSSZ"), in a new block of ctx's memory table: release it with
// CorxFreeReqInfoDer, which wipes it.  ibeKeyRequest is written as 0 or 1;
// a missing certificate request or location is written empty.
// ZK_ERROR_NULL_ARG (a NULL argument, or a NULL field with a length);
// ZK_ERROR_INVALID_INPUT for a time outside GeneralizedTime's four-digit
// years; ZK_ERROR_INVALID_INPUT_LENGTH; ZK_ERROR_MEMORY.  After a failure
// *der is NULL and *derLength 0.
int CorxBuildReqInfoDerAlloc(ZkLibCtx *ctx, const CorxReqInfoRecord *record, const ZkTime *when, std::uint8_t **der,
                             std::uint32_t *derLength);
// Wipes derLength bytes of der and frees it; NULL: nothing.
void CorxFreeReqInfoDer(ZkLibCtx *ctx, std::uint8_t *der, std::uint32_t derLength);

// Reads a stored DER into one new block of ctx's memory table: the record
// first, then copies of the identity, the certificate request (none when
// empty) and the location (none when empty) with a NUL after it; the time
// of storing read from the GeneralizedTime.  Release it with
// CorxFreeReqInfoRecord.  Refused, with ZK_ERROR_ENTRY_NOT_FOUND: anything
// but DER of the form (trailing bytes included), a time that is not a
// GeneralizedTime of exactly 15 characters naming a valid UTC second, a
// storage type outside 0 to 2^32 - 1, a location holding a NUL byte.
// ZK_ERROR_NULL_ARG; ZK_ERROR_MEMORY.  After a failure *record is NULL.
int CorxReadReqInfoDerAlloc(ZkLibCtx *ctx, const std::uint8_t *der, std::uint32_t derLength,
                            CorxReqInfoRecord **record);
// Wipes the block of a record read above (copies included) and frees it;
// NULL: nothing.
void CorxFreeReqInfoRecord(ZkLibCtx *ctx, CorxReqInfoRecord *record);

namespace qbr::reqinfo {

// Items of an entry are named "<entry path>.XXXX": four capitals, a number
// in base 26 whose first letter is the lowest digit ("AAAA" 0, "BAAA" 1,
// "ABAA" 26, "ZZZZ" 26^4 - 1).
inline constexpr std::uint32_t kSuffixLetters = 4;
inline constexpr std::uint32_t kSuffixCount = 26u * 26u * 26u * 26u;

// Whether name is exactly entry, '.', and four capitals; *number then
// receives the suffix's number.
bool itemNumber(const char *entry, std::uint32_t entryLength, const char *name, std::uint32_t nameLength,
                std::uint32_t *number);
// The four letters of number (below kSuffixCount); false otherwise.
bool suffixOf(std::uint32_t number, char letters[kSuffixLetters]);

} // namespace qbr::reqinfo
