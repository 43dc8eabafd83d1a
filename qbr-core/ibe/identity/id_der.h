// id_der.h - the DER pieces of the Identity encoding (ITU-T X.690): writers
// over qbr::ByteBuilder and readers over qbr::ByteReader.
#pragma once

#include <cstdint>
#include <cstring>

#include "qbr-core/crypto/util/byte_reader.h"
#include "qbr-core/crypto/util/time_values.h"
#include "qbr-core/providers/der/source/der_builder.h"
#include "qbr-core/providers/der/source/derhelp.h"
#include "quiblumo/zk_time.h"

namespace qbr::idder {

inline constexpr std::uint8_t kInteger = 0x02;
inline constexpr std::uint8_t kOctetString = 0x04;
inline constexpr std::uint8_t kOid = 0x06;
inline constexpr std::uint8_t kUtf8String = 0x0C;
inline constexpr std::uint8_t kSequence = 0x30;
inline constexpr std::uint8_t kGeneralizedTime = 0x18;

inline bool putText(ByteBuilder &out, std::uint8_t tag, const char *text, std::size_t length) {
    return der::putElement(out, tag, text, length);
}

// A non-negative INTEGER: minimal octets, a 0x00 in front when the first
// octet's top bit is set.
inline bool putUnsigned(ByteBuilder &out, std::uint64_t value) {
    std::size_t octets = 1;
    while (octets < 8 && (value >> (8 * octets)) != 0)
        ++octets;
    const bool pad = ((value >> (8 * (octets - 1))) & 0x80) != 0;
    return der::putHeader(out, kInteger, octets + (pad ? 1 : 0)) && (!pad || out.putU8(0)) &&
           out.putBigEndian(value, octets);
}

// GeneralizedTime YYYYMMDDHHMMSSZ of a valid time of years 0-9999.
inline bool putGeneralizedTime(ByteBuilder &out, const ZkTime &time) {
    char text[kGeneralizedTimeLength + 1] = {};
    if (CorxConvertZkTimeToGen(&time, text) != kGeneralizedTimeLength)
        return false;
    return der::putElement(out, kGeneralizedTime, text, kGeneralizedTimeLength);
}

// One element with a one-octet tag and a definite length: the tag and a
// reader over its content; false (in unmoved) when it does not fit.
inline bool readElement(ByteReader &in, std::uint8_t &tag, ByteReader &content) {
    ByteReader probe = in;
    der::TagAndLength header;
    if (der::readTagAndLength(probe, 4, header) != 0)
        return false;
    if ((header.tag & 0x1F) == 0x1F || header.length > probe.remaining())
        return false;
    if (!probe.readSub(static_cast<std::size_t>(header.length), content))
        return false;
    tag = header.tag;
    in = probe;
    return true;
}

// The next element when it has the tag; false (in unmoved) otherwise.
inline bool readTagged(ByteReader &in, std::uint8_t expected, ByteReader &content) {
    ByteReader probe = in;
    std::uint8_t tag = 0;
    if (!readElement(probe, tag, content) || tag != expected)
        return false;
    in = probe;
    return true;
}

// The content of a non-negative INTEGER as an unsigned number of at most
// `width` octets.  Leading zero octets are skipped (a zero-padded INTEGER
// reads as its value); an empty or negative INTEGER, or one whose value
// needs more than width octets, is refused.
inline bool readUnsigned(ByteReader content, std::size_t width, std::uint64_t &value) {
    std::uint8_t first = 0;
    if (!content.peek(first) || (first & 0x80) != 0)
        return false;
    while (content.remaining() > 1 && content.peek(first) && first == 0)
        content.skip(1);
    if (content.remaining() > width)
        return false;
    return content.readBigEndian(content.remaining(), value);
}

} // namespace qbr::idder
