// distread.h - district-parameter texts: the two armours, the signed
// content they carry, and the district filled from it.
//
// A parameter text is a PKCS #7 SignedData message (RFC 2315) in PEM
// armour, optionally preceded by the line
// "-----BEGIN IETF DISTRICT PARAMETERS-----" and followed by PEM
// certificates.  The signed content is a DER public-parameter record (the
// PKCS #7 armour) or a DER IETF district record (the IETF armour).  The
// signature is not checked here: the text arrives through the verified TLS
// of the transport, or from the caller.
#pragma once

#include <cstdint>

#include "qbr-core/ibe/district/district_layout.h"
#include "quiblumo/zk_pkcs7.h"

// What the armour reader made of a text.  All blocks belong to the record.
struct CorxDistrictParamsRecord {
    std::uint32_t armour;    // kArmourPkcs7 or kArmourIetf
    ZkItem content;          // the signed content (DER)
    ZkPkcs7Object *pkcs7;    // the reader that delivered it
    std::uint32_t certCount; // certificates after the message
    ZkItem *certs;           // their DER, each read by a certificate object
};

namespace qbr::district {
inline constexpr std::uint32_t kArmourPkcs7 = 1;
inline constexpr std::uint32_t kArmourIetf = 2;
} // namespace qbr::district

// Reads the armour of length bytes of text into a new record (*record NULL
// on failure).  ZK_ERROR_INVALID_DIST_PARAMS for a text of 20 bytes or
// fewer, another first line, a missing end line or content that is not the
// record its armour announces; the signed-data reader's statuses; the
// Base64 decoder's; a certificate object's (ZK_ERROR_UNKNOWN_BER for a
// certificate no coder reads); ZK_ERROR_MEMORY.
int qyDistrictParametersNew(CorxDistrictParamsRecord **record, const char *text, std::uint32_t length,
                            ZkMpIntCtx *mpCtx, ZkLibCtx *ctx);
// Frees a record; NULL accepted.
void qyDistrictParametersFree(CorxDistrictParamsRecord *record, ZkLibCtx *ctx);

// Fills district from a record read out of text (whose copy becomes the
// district's parameters text).  keyStore: a storage context (ZkStorageCtx)
// or NULL; with one, and an IBE cache in the library context, the stored IBE
// cache element (type 8) of each Boneh-Franklin set of the public-parameter
// record is loaded into that cache before the set is made (none stored is
// no failure).
// ZK_ERROR_CURVE_TYPE_NOT_SUPPORTED for a public-parameter set over another
// field; ZK_ERROR_INVALID_INPUT for an IETF version other than 2;
// ZK_ERROR_INVALID_DIST_PARAMS for no parameter sets or an unknown set;
// ZK_ERROR_INVALID_ENCODING for a missing district name or bad key-schema
// data; ZK_ERROR_UNKNOWN_BER for bad DSA parameters;
// ZK_ERROR_INVALID_STORAGE_CTX for a key store of another kind; the store's
// and the cache's statuses; ZK_ERROR_MEMORY.
// What was filled before a failure stays.
int CorxSetDistFromQyParams(const char *text, std::uint32_t length, const CorxDistrictParamsRecord *record,
                            ZkMpIntCtx *mpCtx, void *keyStore, ZkDistrictObject *district);

// qyDistrictParametersNew, then CorxSetDistFromQyParams; the record is
// freed afterwards.
int CorxSetDistFromParamsText(const char *text, std::uint32_t length, ZkDistrictObject *district,
                              ZkMpIntCtx *mpCtx, void *keyStore, ZkLibCtx *ctx);
