// der_builder.h - writing DER elements (X.690, section 8.1) through
// qbr::ByteBuilder, measuring first and writing second.
//
// An element is a one-octet tag, its definite length in the minimal number
// of octets (short form below 128, else 0x80 | n followed by n big-endian
// octets) and its content.  putElement runs a content fill once on a
// measuring builder to learn the length, writes the header, then runs the
// fill again on the real builder; a fill must therefore put the same octets
// every time it runs.  With qbr::writeMeasured around it, a whole structure
// is measured, checked against the caller's room and then written, never
// written in part.
#ifndef QBR_PROVIDERS_DER_SOURCE_DER_BUILDER_H
#define QBR_PROVIDERS_DER_SOURCE_DER_BUILDER_H

#include <cstddef>
#include <cstdint>
#include <utility>

#include "qbr-core/crypto/util/byte_reader.h"

namespace qbr::der {

// Octets of the definite length field of a content length, its first octet
// included: 1 below 128, else 1 plus the minimal big-endian octets.
inline std::size_t lengthFieldSize(std::uint64_t contentLength) {
    if (contentLength < 0x80)
        return 1;
    std::size_t octets = 0;
    for (std::uint64_t rest = contentLength; rest != 0; rest >>= 8)
        ++octets;
    return 1 + octets;
}

// The definite length of contentLength in the minimal form.
inline bool putLength(ByteBuilder &out, std::uint64_t contentLength) {
    const std::size_t size = lengthFieldSize(contentLength);
    if (size == 1)
        return out.putU8(static_cast<std::uint8_t>(contentLength));
    const std::size_t octets = size - 1;
    return out.putU8(static_cast<std::uint8_t>(0x80 | octets)) && out.putBigEndian(contentLength, octets);
}

// A tag octet and the definite length of contentLength.
inline bool putHeader(ByteBuilder &out, std::uint8_t tag, std::uint64_t contentLength) {
    return out.putU8(tag) && putLength(out, contentLength);
}

// One element whose content `bool fill(ByteBuilder &)` puts.  False when the
// fill fails, puts different octets the second time, or the builder refuses.
template <typename Fill>
bool putElement(ByteBuilder &out, std::uint8_t tag, Fill &&fill) {
    ByteBuilder measure;
    if (!fill(measure) || !measure.ok())
        return false;
    const std::size_t contentLength = measure.length();
    if (!putHeader(out, tag, contentLength))
        return false;
    if (out.measuring())
        return out.putFill(0, contentLength);
    const std::size_t start = out.length();
    return fill(out) && out.ok() && out.length() - start == contentLength;
}

// One element whose content is the given octets.
inline bool putElement(ByteBuilder &out, std::uint8_t tag, const void *content, std::size_t contentLength) {
    return putHeader(out, tag, contentLength) && out.putBytes(content, contentLength);
}

} // namespace qbr::der

#endif
