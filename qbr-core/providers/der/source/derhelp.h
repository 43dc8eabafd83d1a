// Hand-written DER routines (X.690, section 8.1): measuring and writing a
// one-octet tag with its definite length, reading a tag and length from a
// buffer, and reading one element at a time from input that arrives in
// pieces of any size.  Lengths travel as two 32-bit halves (low, high).
//
// Tags are one octet (the high-tag-number form is not recognised) and
// lengths definite: the BER indefinite form (first length octet 0x80) is
// refused with ZK_ERROR_INVALID_ENCODING everywhere.  Long-form lengths
// with leading zero octets are accepted when read.  All routines are
// reentrant; failures are recorded in the given library context, which may
// be NULL (then nothing is recorded).
#ifndef QBR_PROVIDERS_DER_SOURCE_DERHELP_H
#define QBR_PROVIDERS_DER_SOURCE_DERHELP_H

#include <openssl/asn1.h>

#include "qbr-core/crypto/util/byte_reader.h"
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

// Writes the tag octet and the definite length (minimal octets) at buf
// (room for 10 octets) and returns the octets written.  With buf NULL nothing
// is written and the count is returned.
ZkU32 CorxWriteDerTagAndLen(std::uint8_t *buf, ZkU32 tag, ZkU32 low, ZkU32 high);

// Reads one tag and definite length at p (avail bytes, never read past).
// maxLenOctets 2 or 4 bounds the long form's length octets; any other value
// allows up to 8.  Returns 0; ZK_ERROR_INVALID_INPUT_LENGTH for fewer
// than 2 bytes or fewer than the length octets announced;
// ZK_ERROR_INVALID_ENCODING for p NULL, a first length octet 0x80 or
// 0x90 and above, or too many length octets; ZK_ERROR_NULL_ARG for a NULL
// output.  The
// content length is not compared with avail.  ctx may be NULL (then nothing
// is recorded).
int CorxDecodeTagAndLen(ZkLibCtx *ctx, const std::uint8_t *p, ZkU32 avail, ZkU32 *tag, ZkU32 *lenOctets,
                        ZkU32 *lenLow, ZkU32 *lenHigh, ZkU32 maxLenOctets);

namespace qbr::der {

struct TagAndLength {
    std::uint8_t tag = 0;
    ZkU32 lengthOctets = 0;   // octets of the length field, its first included
    std::uint64_t length = 0; // content length
};

// The reader under CorxDecodeTagAndLen: one tag and definite length from in,
// with the same rules and statuses (ZK_ERROR_INVALID_INPUT_LENGTH,
// ZK_ERROR_INVALID_ENCODING), nothing recorded.  On success in has moved past
// the header (not the content); on failure it has not moved.
int readTagAndLength(ByteReader &in, ZkU32 maxLenOctets, TagAndLength &header);

} // namespace qbr::der

// Zeroes every field but buffer and capacity.
void CorxResetDerElement(CorxDerElement *state);

// Feeds the next piece of input to the reader; *consumed receives the bytes
// used (the caller advances by that many and calls again, with the rest or
// the next piece, until state->complete is 1; bytes after the element are
// left to it).  A call that leaves the element incomplete takes its whole
// piece.  outerTag non-zero: an enclosing element's header (that tag) is
// read first and the element must lie within its content.  collectValue 0:
// complete once the element's header is in buffer; 1: once header and
// content are.  An element with empty content is complete with its header.
// The buffer grows through ctx's memory table, at least doubling each time.
// Returns 0; ZK_ERROR_MEMORY when the buffer cannot grow (also without a
// library context); ZK_ERROR_INVALID_INPUT_LENGTH for an element longer
// than 0xFFFFFFFF bytes in all when its content is collected;
// ZK_ERROR_INVALID_ENCODING for in NULL with inLen non-zero, an
// unexpected tag, tag 00, a refused length form or an element overrunning
// its enclosing element; ZK_ERROR_NULL_ARG for a NULL state or consumed.
// After a failure the state is reset (buffer and capacity kept).
int CorxGetNextDerElement(ZkLibCtx *ctx, const std::uint8_t *in, ZkU32 inLen, ZkU32 outerTag, ZkU32 expectedTag,
                          ZkU32 collectValue, CorxDerElement *state, ZkU32 *consumed);

// Sets an OpenSSL INTEGER to the unsigned value v (minimal magnitude, at
// least one octet; a negative INTEGER becomes positive).  Returns
// ASN1_STRING_set's answer: 1, or 0 on failure or for a NULL a.  The scratch
// copy of v is wiped.
int ASN1_INTEGER_set64(ZkLibCtx *ctx, ASN1_INTEGER *a, std::uint64_t v);

#endif
