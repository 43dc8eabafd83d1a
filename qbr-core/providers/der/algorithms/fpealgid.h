// fpealgid.h - the one body of the format-preserving cipher coders.
//
// Each cipher is named by a ten-octet identifier below the organisation arc
// ({arc}.4.1.n, oids.h) whose parameters carry the cipher's variant and
// initial tweak (fpeparams.h).  A coder writes the identifier of a cipher
// object of its kind, builds a cipher of its kind from an identifier
// (always with the ranges packer ZkFPEPackingASCII over a multiple-precision
// context; the FPE object installs its own alphabet afterwards) and names
// the identifier on a match.
#ifndef QBR_PROVIDERS_DER_ALGORITHMS_FPEALGID_H
#define QBR_PROVIDERS_DER_ALGORITHMS_FPEALGID_H

#include <array>
#include <cstdint>

#include "quiblumo/zk_algorithm.h"
#include "quiblumo/zk_der.h"
#include "quiblumo/zk_key.h"

namespace qbr::der {

// Which info record a cipher is built from.
enum class FpeInfoKind {
    LRFC, // ZkLRFCInfo: AES + SHA-256 (LRFC, FPE long, FPE choose)
    BRCW, // ZkBRCWInfo: one block cipher (BRCW, prefix cipher)
    FFX,  // ZkFFXInfo: AES (FFX, FFX over numbers)
};

// Everything one FPE cipher coder knows.
struct FpeCoderTraits {
    const char *coderName;                   // failures are recorded under it
    const std::array<std::uint8_t, 10> *oid; // identifier content octets
    ZkU32 typeCode;                          // ZK_DER_TYPE_... on a match
    std::uint8_t subtype;                    // ZK_CIPHER_SUBTYPE_... of the cipher
    std::uint8_t variantByte;                // the object's variant byte
    ZkAlgorithmImpl cipherImpl;              // builds the cipher
    FpeInfoKind infoKind;
    ZkAlgorithmImpl blockCipherImpl;         // AES, or triple DES for BRCW
    ZkKeyParam keyParam;                     // the key function a match names
    // The cipher's variant (0 or 1) from its own fields; the object is of
    // the coder's class, subtype and variant byte with its class context
    // installed.
    ZkU32 (*variantOf)(ZkAlgorithmObject *cipher);
};

// One request to an FPE cipher coder:
//   800 encode: ZK_ERROR_NON_NULL_ARG for an object argument; ZK_ERROR_NULL_ARG without info or outLen;
//       ZK_ERROR_INVALID_ASSOCIATED_INFO for a missing object or one of another class, subtype or variant
//       byte (the state byte is not compared), or a tweak the parameters cannot carry; ZK_ERROR_MEMORY;
//       ZK_ERROR_BUFFER_TOO_SMALL with *outLen set for a missing or short buffer.
//   801 decode (kind 807 only): ZK_ERROR_NULL_ARG without info, slot or object in the slot;
//       ZK_ERROR_INVALID_ALG_OBJ for a slot holding something other than an algorithm object;
//       ZK_ERROR_UNKNOWN_BER for another kind or identifier; ZK_ERROR_INVALID_ENCODING for malformed
//       parameters (absent parameters read as none); the statuses of building the cipher.  On
//       failure the slot keeps its object.
//   803 match: ZK_ERROR_NON_NULL_ARG for an object argument; ZK_ERROR_NULL_ARG without info, typeCode or oid;
//       ZK_ERROR_UNKNOWN_BER for another identifier; else the type code, the key function
//       and no Impl.
//   804 and any other selector: ZK_ERROR_UNKNOWN_BER.
// Every non-zero answer, ZK_ERROR_UNKNOWN_BER included, is recorded under the coder's name.
int fpeAlgIdCoder(const FpeCoderTraits &traits, ZkDerCoderInfo *info, void *object, ZkU32 selector);

} // namespace qbr::der

#endif
