// dsader.h - the DER pieces of the DSA coders: unsigned INTEGERs and the
// Dss-Parms SEQUENCE { p, q, g } of RFC 3279 section 2.3.2, written minimal
// and read through the bounds-checked reader.
#ifndef QBR_PROVIDERS_DER_ALGORITHMS_DSADER_H
#define QBR_PROVIDERS_DER_ALGORITHMS_DSADER_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "qbr-core/crypto/util/byte_reader.h"
#include "quiblumo/zk_types.h"

namespace qbr::dsader {

// A DER length.
bool putLength(ByteBuilder &out, std::size_t length);
// INTEGER of an unsigned big-endian value: leading zeros dropped, one 0x00
// put in front of a top bit (0 for an empty value).
bool putUnsigned(ByteBuilder &out, const std::uint8_t *value, std::size_t length);
// SEQUENCE of unsigned INTEGERs.
bool putUnsignedSequence(ByteBuilder &out, const ZkItem *const *items, std::size_t count);

// Reads one element of the given tag (single-octet tags, definite lengths
// of up to four octets); `content` sees its content octets.
bool readElement(ByteReader &in, std::uint8_t tag, ByteReader &content);
// Reads a non-negative INTEGER as its value octets without leading zeros
// (one 0x00 kept for zero).  Negative INTEGERs are refused.
bool readUnsigned(ByteReader &in, const std::uint8_t *&value, std::size_t &length);
// Exactly `count` unsigned INTEGERs in one SEQUENCE filling all of der.
bool readUnsignedSequence(const std::uint8_t *der, std::size_t length, ZkItem *items, std::size_t count);
// Exactly one unsigned INTEGER filling all of der.
bool readSingleUnsigned(const std::uint8_t *der, std::size_t length, ZkItem &item);

// Runs fill through qbr::writeMeasured into a fresh vector.
template <typename Fill>
bool build(Fill &&fill, std::vector<std::uint8_t> &out) {
    ByteBuilder measure;
    if (!fill(measure) || !measure.ok())
        return false;
    out.assign(measure.length(), 0);
    ByteBuilder write(out.data(), out.size());
    return fill(write) && write.ok() && write.length() == out.size();
}

} // namespace qbr::dsader

// Dss-Parms of the items p, q, g (pqg[0..2]) in a block of ctx's memory
// table that the caller frees.  ZK_ERROR_MEMORY; ZK_ERROR_INVALID_INPUT for an empty result.  Recorded.
int CorxEncodeDsaParamsAlloc(ZkLibCtx *ctx, const ZkItem *pqg, std::uint8_t **out, ZkU32 *outLength);

#endif
