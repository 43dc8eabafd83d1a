// dsasign.h - the DSA signature forms, shared with the DER coders and the
// tests: the minimal DER writer and the lenient reader.
#pragma once

#include <cstdint>

#include "quiblumo/zk_mpint.h"

namespace qbr::dsa {

// Writes SEQUENCE { INTEGER r, INTEGER s } in minimal DER (one-byte lengths:
// r and s below 2^(8 * 61)); out NULL only measures.  *length receives the
// length.  ZK_ERROR_BUFFER_TOO_SMALL when capacity is short; integer statuses.
int writeDerSignature(const ZkMpInt *r, const ZkMpInt *s, unsigned char *out, std::uint32_t capacity,
                      std::uint32_t *length);

// Reads a DER signature as the DSA verifier accepts it: SEQUENCE with a
// one-byte length equal to what follows, two INTEGERs with one-byte lengths
// of at most qLength + 1, nothing after s.  The integers are read as
// unsigned numbers (leading zeros and a missing sign byte accepted).
// ZK_ERROR_INVALID_INPUT for anything else; integer statuses.
int readDerSignature(const unsigned char *signature, std::uint32_t length, std::uint32_t qLength, ZkMpInt *r,
                     ZkMpInt *s);

} // namespace qbr::dsa
