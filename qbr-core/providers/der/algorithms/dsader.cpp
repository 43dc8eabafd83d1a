// dsader.cpp - unsigned INTEGERs and their SEQUENCEs for the DSA coders.
#include "qbr-core/providers/der/algorithms/dsader.h"

namespace qbr::dsader {

// A length below 0x80 is its own single octet. A longer one gets 0x80 plus the count of length
// octets, then the length big-endian: 300 (0x12C) needs two octets and becomes 82 01 2C.
bool putLength(ByteBuilder &out, std::size_t length) {
    if (length < 0x80)
        return out.putU8(static_cast<std::uint8_t>(length));
    std::size_t octets = 0;
    for (std::size_t v = length; v != 0; v >>= 8)
        ++octets;
    return out.putU8(static_cast<std::uint8_t>(0x80 | octets)) && out.putBigEndian(length, octets);
}

namespace {

std::size_t skipZeros(const std::uint8_t *value, std::size_t length) {
    std::size_t at = 0;
    while (at < length && value[at] == 0)
        ++at;
    return at;
}

// Must give exactly the size putUnsigned writes, because putUnsignedSequence puts the sum in the
// SEQUENCE header before any item. For 128 octets with the top bit set: content 129, header 3, 132
// in all.
std::size_t integerLength(const std::uint8_t *value, std::size_t length) {
    const std::size_t at = skipZeros(value, length);
    const std::size_t body = length - at;
    // The empty case is tested first, since value[at] would then lie past the end.
    const std::size_t content = body == 0 ? 1 : body + ((value[at] & 0x80) != 0 ? 1 : 0);
    std::size_t header = 2; // tag and a one-octet length
    if (content >= 0x80)
        for (std::size_t v = content; v != 0; v >>= 8)
            ++header; // the long form's length octets
    return header + content;
}

} // namespace

bool putUnsigned(ByteBuilder &out, const std::uint8_t *value, std::size_t length) {
    const std::size_t at = skipZeros(value, length);
    const std::size_t body = length - at;
    // Zero still needs one content octet, so an empty or all-zero value becomes 02 01 00.
    if (body == 0)
        return out.putU8(0x02) && out.putU8(0x01) && out.putU8(0x00);
    // Without the pad a set top bit would read back as a negative number: 80 is written as 02 02
    // 00 80.
    const bool pad = (value[at] & 0x80) != 0;
    return out.putU8(0x02) && putLength(out, body + (pad ? 1 : 0)) && (!pad || out.putU8(0x00)) &&
           out.putBytes(value + at, body);
}

bool putUnsignedSequence(ByteBuilder &out, const ZkItem *const *items, std::size_t count) {
    std::size_t content = 0;
    for (std::size_t i = 0; i < count; ++i)
        content += integerLength(items[i]->data, items[i]->len);
    if (!out.putU8(0x30) || !putLength(out, content))
        return false;
    for (std::size_t i = 0; i < count; ++i)
        if (!putUnsigned(out, items[i]->data, items[i]->len))
            return false;
    return true;
}

bool readElement(ByteReader &in, std::uint8_t tag, ByteReader &content) {
    // Parsing runs on a copy, so a refused element leaves `in` where it was.
    ByteReader probe = in;
    std::uint8_t got = 0, first = 0;
    if (!probe.readU8(got) || got != tag || !probe.readU8(first))
        return false;
    std::uint64_t length = first;
    if ((first & 0x80) != 0) {
        const std::size_t octets = first & 0x7F;
        // Zero octets would mean the indefinite form, which DER does not allow. The cap of four
        // keeps the length below 2^32.
        if (octets == 0 || octets > 4 || !probe.readBigEndian(octets, length))
            return false;
    }
    if (!probe.readSub(static_cast<std::size_t>(length), content))
        return false;
    in = probe;
    return true;
}

// A negative INTEGER is refused after readElement has already moved `in` past it.
bool readUnsigned(ByteReader &in, const std::uint8_t *&value, std::size_t &length) {
    ByteReader content(static_cast<const std::uint8_t *>(nullptr), 0);
    if (!readElement(in, 0x02, content) || content.empty())
        return false;
    std::uint8_t first = 0;
    content.peek(first);
    if ((first & 0x80) != 0)
        return false; // negative
    // Stops at one octet so that zero keeps its 00, while 00 00 05 becomes 05.
    while (content.remaining() > 1 && content.peek(first) && first == 0)
        content.skip(1);
    length = content.remaining();
    return content.readBytes(length, value);
}

// Items are filled one by one, so on failure the first ones may already be overwritten.
bool readUnsignedSequence(const std::uint8_t *der, std::size_t length, ZkItem *items, std::size_t count) {
    ByteReader in(der, length);
    ByteReader seq(static_cast<const std::uint8_t *>(nullptr), 0);
    if (!readElement(in, 0x30, seq) || !in.empty())
        return false;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t *value = nullptr;
        std::size_t len = 0;
        if (!readUnsigned(seq, value, len))
            return false;
        items[i] = ZkItem{const_cast<std::uint8_t *>(value), static_cast<ZkU32>(len)};
    }
    // Refuses a SEQUENCE that holds more than `count` elements.
    return seq.empty();
}

bool readSingleUnsigned(const std::uint8_t *der, std::size_t length, ZkItem &item) {
    ByteReader in(der, length);
    const std::uint8_t *value = nullptr;
    std::size_t len = 0;
    if (!readUnsigned(in, value, len) || !in.empty())
        return false;
    item = ZkItem{const_cast<std::uint8_t *>(value), static_cast<ZkU32>(len)};
    return true;
}

} // namespace qbr::dsader
