// packed_uint64.cpp - unsigned 64-bit values as big-endian bytes, and the
// bit length of a big-endian number.
#include <cstddef>
#include <cstdint>

#include "qbr-core/crypto/algorithms/packers/fpectx.h"
#include "qbr-core/crypto/util/byte_reader.h"
#include "quiblumo/zk_fpe_packing.h"

std::uint32_t CorxGetUInt64PackedLength(std::uint64_t value) {
    std::uint32_t length = 1;
    while (value > 0xFF) {
        value >>= 8;
        ++length;
    }
    return length;
}

void CorxUInt64ToPackedData(std::uint64_t value, unsigned char *out, std::uint32_t count) {
    if (out == nullptr)
        return;
    for (std::uint32_t i = count; i > 0; --i) {
        const std::uint32_t shift = 8 * (count - i);
        out[i - 1] = shift < 64 ? static_cast<unsigned char>(value >> shift) : 0;
    }
}

void CorxPackedDataToUInt64(const unsigned char *bytes, std::uint32_t count, std::uint64_t *value) {
    if (value == nullptr)
        return;
    // Only the last 8 bytes count.
    qbr::ByteReader reader(bytes, count);
    const std::size_t high = reader.remaining() > 8 ? reader.remaining() - 8 : 0;
    std::uint64_t result = 0;
    reader.skip(high);
    reader.readBigEndian(reader.remaining(), result);
    *value = result;
}

extern "C" ZK_EXPORT ZkU32 CorxDetermineBitLength(const ZkItem *item) {
    if (item == nullptr || item->data == nullptr || item->len == 0)
        return 0;
    qbr::ByteReader reader(item->data, item->len);
    std::uint8_t top = 0;
    while (reader.peek(top) && top == 0)
        reader.skip(1);
    if (reader.empty())
        return 0;
    std::uint32_t bits = 8;
    for (; (top & 0x80) == 0; top = static_cast<std::uint8_t>(top << 1))
        --bits;
    return static_cast<std::uint32_t>(reader.remaining() - 1) * 8 + bits;
}
