// Hand-written DER routines (X.690, section 8.1): measuring and writing a
// one-octet tag with its definite length, reading a tag and length from a
// buffer, and reading one element at a time from input that arrives in
// pieces of any size.  Lengths travel as two 32-bit halves (low, high).
#ifndef QBR_PROVIDERS_DER_SOURCE_DERHELP_H
#define QBR_PROVIDERS_DER_SOURCE_DERHELP_H

#include <openssl/asn1.h>

#include "quiblumo/zk_types.h"

#include <cstdint>

// The state of the resumable element reader; all zero when fresh.  The
// caller owns it and frees buffer through the memory table when done.
struct CorxDerElement {
    std::uint8_t *buffer;       // tag, length octets and (when collected) content
    ZkU32 capacity;             // bytes allocated at buffer
    ZkU32 have;                 // bytes collected
    std::uint64_t valueLen;     // content length, once the header is complete
    std::uint64_t needed;       // bytes the element takes in buffer
    std::uint64_t outerValueLen;  // content length of an enclosing element
    ZkU32 outerTag;             // its tag; non-zero once its header was read
    ZkU32 tag;                  // tag of the current element, once decoded
    ZkU32 complete;             // 1 when the current request is satisfied
};

// Octets of the DER length field of a content length (the first octet
// included): 1 below 128, else 1 plus the minimal big-endian octets.
ZkU32 CorxDetermineDerLengthLen(ZkU32 low, ZkU32 high);

// Writes the tag octet and the definite length at buf (room for 10 octets)
// and returns the octets written.
ZkU32 CorxWriteDerTagAndLen(std::uint8_t *buf, ZkU32 tag, ZkU32 low, ZkU32 high);

// Reads one tag and definite length at p (avail bytes).  Returns 0, 18
// (ZK_ERROR_INVALID_INPUT_LENGTH) or 20 (ZK_ERROR_INVALID_ENCODING); ctx may
// be NULL (then nothing is recorded).
int CorxDecodeTagAndLen(ZkLibCtx *ctx, const std::uint8_t *p, ZkU32 avail, ZkU32 *tag, ZkU32 *lenOctets,
                        ZkU32 *lenLow, ZkU32 *lenHigh, ZkU32 maxLenOctets);

// Zeroes every field but buffer and capacity.
void CorxResetDerElement(CorxDerElement *state);

// Feeds the next piece of input to the reader; *consumed receives the bytes
// used.  Returns 0, 3, 18 or 20.
int CorxGetNextDerElement(ZkLibCtx *ctx, const std::uint8_t *in, ZkU32 inLen, ZkU32 outerTag, ZkU32 expectedTag,
                          ZkU32 collectValue, CorxDerElement *state, ZkU32 *consumed);

// Sets an OpenSSL INTEGER to the unsigned value v (minimal magnitude, at
// least one octet).  Returns ASN1_STRING_set's answer: 1, or 0 on failure.
int ASN1_INTEGER_set64(ZkLibCtx *ctx, ASN1_INTEGER *a, std::uint64_t v);

#endif
