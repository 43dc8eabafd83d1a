// kdfkeyalgid.h - the common body of the coders of key-derivation key kinds
// (RUX-KDF key, DUKPT base derivation key).
//
// These identifiers carry no parameters at all: the AlgorithmIdentifier is
// SEQUENCE { OBJECT IDENTIFIER } and nothing else, 14 octets for a ten-octet
// identifier below the organisation arc.  The coders encode and match; they
// never decode (there is no algorithm object to build from such a key) and
// never accept an object.
#pragma once

#include <array>
#include <cstdint>

#include "quiblumo/zk_der.h"
#include "quiblumo/zk_key.h"

namespace qbr::der {

struct KdfKeyCoderTraits {
    const std::array<std::uint8_t, 10> *oid; // identifier content octets
    std::uint32_t typeCode;                  // reported on a match
    ZkKeyParam keyParam;                     // the key function a match names
    const char *sourceFile;
    const char *function;
};

// One request to a key-derivation key coder: 0, ZK_ERROR_NULL_ARG, ZK_ERROR_NON_NULL_ARG,
// ZK_ERROR_BUFFER_TOO_SMALL or ZK_ERROR_UNKNOWN_BER; every non-zero answer is recorded under traits.function.
int kdfKeyCoder(const KdfKeyCoderTraits &traits, ZkDerCoderInfo *info, void *object, ZkU32 selector);

} // namespace qbr::der
