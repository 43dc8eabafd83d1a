// entrytypes.h - the stored records of the key store: one byte array per
// entry, the same in a file and in the memory store.
//
// Times are the 9-byte form of ZkTime (year little-endian, then month, day,
// hour, minute, second).  Records by entry type:
//   1  current district   time | [validity start | validity end | qualified name]
//   2  district params    time | text beginning "-----BEGIN PKCS7"
//   11 IETF params        time | text beginning "-----BEGIN IETF"
//   7  client policy      time | XML
//   9  symmetric key      SEQUENCE { INTEGER keyType, OCTET STRING encodedID,
//                                    OCTET STRING keyData }
//   10 key with cert      SEQUENCE { OCTET STRING priKey, OCTET STRING cert }
//   12, 13 caches         key length (u32 little-endian) | key | value
// Readers walk the bytes with a bounded cursor and never read past the
// record; what they hand out points into the record unless said.
#pragma once

#include <cstdint>

#include "quiblumo/zk_key.h"
#include "quiblumo/zk_libctx.h"
#include "quiblumo/zk_time.h"

namespace qbr::filestore {

inline constexpr std::uint32_t kStoredTimeLength = 9;
inline constexpr std::uint32_t kSymKeyBits = 0x03000000u;      // either bit: a symmetric key
inline constexpr std::uint32_t kUnsupportedKeyBits = 0x64000000u; // all of them: refused
inline constexpr std::uint32_t kWrappedKeyBits = 0x24000000u;     // both: a wrapped key
inline constexpr char kParamsPrefixPkcs7[] = "-----BEGIN PKCS7";
inline constexpr char kParamsPrefixIetf[] = "-----BEGIN IETF";

} // namespace qbr::filestore

// Asn1EncodedSymKey.  The encoder writes keyType as a non-negative INTEGER in
// the fewest octets (a leading 0 when bit 31 is set).  ZK_ERROR_NULL_ARG,
// ZK_ERROR_MEMORY.
int CorxEncodeSymKeyDataAlloc(ZkLibCtx *ctx, std::uint32_t keyType, const std::uint8_t *encodedId,
                              std::uint32_t idLength, const std::uint8_t *keyData, std::uint32_t keyLength,
                              std::uint8_t **der, std::uint32_t *derLength);
// The decoder accepts DER only: the SEQUENCE must span the whole input, the
// INTEGER be 1 to 5 octets, minimal and non-negative (5 octets only with a
// leading 0), the two OCTET STRINGs follow and end exactly at the end.
// encodedId and keyData point into der.  Anything else: ZK_ERROR_UNKNOWN_BER,
// with every output cleared.
int CorxDecodeSymKeyData(ZkLibCtx *ctx, const std::uint8_t *der, std::uint32_t length, const std::uint8_t **encodedId,
                         std::uint32_t *idLength, const std::uint8_t **keyData, std::uint32_t *keyLength,
                         std::uint32_t *keyType);

// Asn1KeyAndCert over the DER of a private key and of its certificate.
int CorxEncodeKeyAndCertDerAlloc(ZkLibCtx *ctx, const std::uint8_t *priKey, std::uint32_t priKeyLength,
                                 const std::uint8_t *cert, std::uint32_t certLength, std::uint8_t **der,
                                 std::uint32_t *derLength);
// ZK_ERROR_UNKNOWN_BER for anything but exactly that SEQUENCE; the outputs
// point into der.
int CorxDecodeKeyAndCertDer(ZkLibCtx *ctx, const std::uint8_t *der, std::uint32_t length, const std::uint8_t **priKey,
                            std::uint32_t *priKeyLength, const std::uint8_t **cert, std::uint32_t *certLength);

// A time-led record: time | text.  The time is *time, or now (UTC) when time
// is NULL or its month is 0.  prefix (may be NULL): the text must be longer
// than it and begin with it, else ZK_ERROR_INVALID_STORAGE_ENTRY.
int CorxBuildTimedRecordAlloc(ZkLibCtx *ctx, const ZkTime *time, const char *prefix, const std::uint8_t *text,
                              std::uint32_t textLength, std::uint8_t **record, std::uint32_t *recordLength);
// The reverse: records of minLength bytes or fewer are ZK_ERROR_FILE_READ
// (policy records need more than 9 bytes, parameter records at least 9).
int CorxReadTimedRecord(ZkLibCtx *ctx, const std::uint8_t *record, std::uint32_t length, std::uint32_t minLength,
                        ZkTime *time, const std::uint8_t **text, std::uint32_t *textLength);

// The current-district record.  Without validity (start NULL) it is the time
// alone; with it, time | start | end | name.  Times with month 0 or NULL
// time: now.
int CorxBuildCurrentDistRecordAlloc(ZkLibCtx *ctx, const ZkTime *time, const ZkTime *start, const ZkTime *end,
                                    const char *name, std::uint32_t nameLength, std::uint8_t **record,
                                    std::uint32_t *recordLength);

struct CorxCurrentDistrictRecord {
    int hasTime;           // 0 for an empty record
    ZkTime time;
    int hasName;           // the name is handed out only within its validity
    const char *name;      // into the record, not NUL-terminated
    std::uint32_t nameLength;
    // A name the record holds with a validity that converts but does not
    // take in now (not handed out above): the name and its validity, for a
    // caller that may fall back on a record outside its validity.
    int hasNameOutsideValidity;
    const char *nameOutside;
    std::uint32_t nameOutsideLength;
    ZkTime start;
    ZkTime end;
};

// Reads a current-district record as of nowSeconds (seconds since 1970 UTC):
// empty -> nothing; shorter than 9 or 10 to 26 bytes ->
// ZK_ERROR_INVALID_STORAGE_ENTRY; 9 bytes -> the time; longer -> the time and,
// when now + 1 day is not before the start and the end is not before now,
// the name.  A validity time that does not convert, and an empty name, give
// no name; a name holding a NUL is ZK_ERROR_INVALID_STORAGE_ENTRY.  On
// failure *out is cleared.
int CorxParseCurrentDistrictRecord(ZkLibCtx *ctx, const std::uint8_t *record, std::uint32_t length,
                                   std::uint64_t nowSeconds, CorxCurrentDistrictRecord *out);

// KTB and merchant-key cache records: key length (u32 LE) | key | value.
int CorxBuildCacheRecordAlloc(ZkLibCtx *ctx, const std::uint8_t *key, std::uint32_t keyLength,
                              const std::uint8_t *value, std::uint32_t valueLength, std::uint8_t **record,
                              std::uint32_t *recordLength);
// ZK_ERROR_INVALID_STORAGE_ENTRY for a record shorter than 4 or than its key.
int CorxReadCacheRecord(ZkLibCtx *ctx, const std::uint8_t *record, std::uint32_t length, const std::uint8_t **key,
                        std::uint32_t *keyLength, const std::uint8_t **value, std::uint32_t *valueLength);
