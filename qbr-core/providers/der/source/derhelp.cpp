// derhelp.cpp - hand-written DER routines: definite lengths, one-octet tags,
// and a reader that collects one element from input arriving in pieces.
//
// Outside input is only ever read through qbr::ByteReader, which checks
// every access against the length the caller declared, and headers are
// written through the DER builder.  The reader's buffer grows
// at least twofold each time, so feeding a large element one byte per call
// costs a logarithmic number of allocations, not one per byte.
#include "qbr-core/providers/der/source/derhelp.h"

#include <openssl/crypto.h>

#include <array>
#include <cstring>

#include "qbr-core/crypto/object/libctx.h"
#include "qbr-core/crypto/object/object.h"
#include "qbr-core/crypto/util/byte_reader.h"
#include "qbr-core/crypto/util/error_site.h"
#include "qbr-core/providers/der/source/der_builder.h"
#include "quiblumo/zk_status.h"

namespace {

constexpr const char *kSource = "qbr-core/providers/der/source/derhelp";

constexpr std::uint8_t kLongForm = 0x80;       // first length octet: long form, low nibble = octets
constexpr std::uint8_t kIndefinite = 0x80;     // BER indefinite form; never accepted here
constexpr std::uint32_t kMaxLengthOctets = 8;  // 64-bit lengths
constexpr std::uint32_t kMaxHeader = 2 + kMaxLengthOctets;
constexpr std::uint32_t kFirstCapacity = 32;
constexpr std::size_t kHeaderRoom = 10;         // what CorxWriteDerTagAndLen's buffer holds

ZkMemoryCtx *memoryOf(ZkLibCtx *ctx) { return qbr::isLibCtx(ctx) ? ctx->memory : nullptr; }

// Makes room for at least `need` bytes in the reader's buffer, keeping the
// bytes collected so far.  The new capacity is at least twice the old one:
// a new block, the old bytes copied, the old block freed (the table wipes
// it).  ZK_ERROR_MEMORY when no block can be had.
int reserve(ZkLibCtx *ctx, CorxDerElement *state, std::uint32_t need, const qbr::ErrorSite &err) {
    if (need <= state->capacity)
        return 0;
    ZkMemoryCtx *memory = memoryOf(ctx);
    if (memory == nullptr)
        return err.raise(ZK_ERROR_MEMORY, __LINE__, "no memory table to grow the element buffer");
    std::uint64_t grown = static_cast<std::uint64_t>(state->capacity) * 2;
    if (grown < kFirstCapacity)
        grown = kFirstCapacity;
    if (grown < need)
        grown = need;
    if (grown > UINT32_MAX)
        grown = UINT32_MAX;
    const auto capacity = static_cast<std::uint32_t>(grown);
    auto *block = static_cast<std::uint8_t *>(qbr::tableAlloc(memory, capacity, 0, "CorxGetNextDerElement", __LINE__));
    if (block == nullptr)
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    if (state->buffer != nullptr) {
        memory->Memcpy(block, state->buffer, state->have, memory);
        qbr::tableFree(memory, state->buffer);
    }
    state->buffer = block;
    state->capacity = capacity;
    return 0;
}

// The header length a first length octet announces (2 for the short form),
// or 0 when the octet is refused: the indefinite form 0x80, a high nibble
// other than 8 in the long form, or more than 8 length octets.
std::uint32_t headerLengthFor(std::uint8_t firstLengthOctet) {
    if (firstLengthOctet < kLongForm)
        return 2;
    if (firstLengthOctet == kIndefinite || (firstLengthOctet & 0xF0) != kLongForm)
        return 0;
    const std::uint32_t n = firstLengthOctet & 0x0F;
    return n > kMaxLengthOctets ? 0 : 2 + n;
}

// Header step of the reader: collects the tag and length octets (up to ten)
// from the piece, and on completion decodes them and checks the tag.
int readHeader(ZkLibCtx *ctx, qbr::ByteReader &in, ZkU32 expectedTag, ZkU32 collectValue, CorxDerElement *state,
               const qbr::ErrorSite &err) {
    std::array<std::uint8_t, kMaxHeader> scratch{};
    std::uint32_t have = state->have;
    if (have >= kMaxHeader || (have > 0 && state->buffer == nullptr))
        return err.raise(ZK_ERROR_INVALID_ENCODING, __LINE__, "inconsistent element header state");
    if (have > 0)
        std::memcpy(scratch.data(), state->buffer, have);

    if (have == 0 && in.readU8(scratch[0])) {
        // Tag 00 is the BER end-of-contents marker, never an element; it
        // would also be indistinguishable from "no header yet" in state.tag.
        if (scratch[0] == 0)
            return err.raise(ZK_ERROR_INVALID_ENCODING, __LINE__, "tag 00");
        have = 1;
    }
    if (have == 1 && in.readU8(scratch[1]))
        have = 2;
    std::uint32_t headerLength = 0;
    if (have >= 2) {
        headerLength = headerLengthFor(scratch[1]);
        if (headerLength == 0)
            return err.raise(ZK_ERROR_INVALID_ENCODING, __LINE__, "length form refused");
        if (state->have >= headerLength)
            return err.raise(ZK_ERROR_INVALID_ENCODING, __LINE__, "inconsistent element header state");
        const std::uint32_t missing = headerLength - have;
        const std::uint32_t take = missing < in.remaining() ? missing : static_cast<std::uint32_t>(in.remaining());
        if (!in.copyBytes(take, scratch.data() + have))
            return err.raise(ZK_ERROR_INVALID_ENCODING, __LINE__, "inconsistent element header state");
        have += take;
    }

    if (int status = reserve(ctx, state, have, err); status != 0)
        return status;
    std::memcpy(state->buffer, scratch.data(), have);
    state->have = have;
    if (headerLength == 0 || have < headerLength)
        return 0;

    ZkU32 tag = 0, lengthOctets = 0, low = 0, high = 0;
    if (int status = CorxDecodeTagAndLen(ctx, scratch.data(), have, &tag, &lengthOctets, &low, &high,
                                         kMaxLengthOctets);
        status != 0)
        return err.pass(status, __LINE__);
    if (tag != expectedTag)
        return err.raise(ZK_ERROR_INVALID_ENCODING, __LINE__, "unexpected tag");
    const std::uint64_t valueLen = (static_cast<std::uint64_t>(high) << 32) | low;
    // Inside an enclosing element, the element must fit in its content.
    if (state->outerTag != 0 && (valueLen > state->outerValueLen || have > state->outerValueLen - valueLen))
        return err.raise(ZK_ERROR_INVALID_ENCODING, __LINE__, "element overruns its enclosing element");

    state->tag = tag;
    state->valueLen = valueLen;
    state->needed = have;
    state->complete = 1;
    if (collectValue == 0)
        return 0;
    if (valueLen > UINT32_MAX - have)
        return err.raise(ZK_ERROR_INVALID_INPUT_LENGTH, __LINE__, "element longer than 32 bits");
    state->needed = have + valueLen;
    // An element with empty content is complete with its header.
    state->complete = state->needed == state->have ? 1 : 0;
    return 0;
}

// Content step: appends what the piece offers of the bytes still missing.
int readContent(ZkLibCtx *ctx, qbr::ByteReader &in, CorxDerElement *state, const qbr::ErrorSite &err) {
    if (state->needed < state->have || state->needed > UINT32_MAX)
        return err.raise(ZK_ERROR_INVALID_ENCODING, __LINE__, "inconsistent element state");
    const auto missing = static_cast<std::uint32_t>(state->needed - state->have);
    const std::uint32_t take = missing < in.remaining() ? missing : static_cast<std::uint32_t>(in.remaining());
    if (int status = reserve(ctx, state, state->have + take, err); status != 0)
        return status;
    if (!in.copyBytes(take, state->buffer + state->have))
        return err.raise(ZK_ERROR_INVALID_ENCODING, __LINE__, "inconsistent element state");
    state->have += take;
    if (take == missing)
        state->complete = 1;
    return 0;
}

int nextElement(ZkLibCtx *ctx, const std::uint8_t *in, ZkU32 inLen, ZkU32 outerTag, ZkU32 expectedTag,
                ZkU32 collectValue, CorxDerElement *state, ZkU32 *consumed, const qbr::ErrorSite &err) {
    *consumed = 0;
    if (inLen == 0 || state->complete == 1)
        return 0;
    if (in == nullptr)
        return err.raise(ZK_ERROR_INVALID_ENCODING, __LINE__);
    qbr::ByteReader cursor(in, inLen);

    if (outerTag != 0 && state->outerTag == 0) {
        ZkU32 used = 0;
        if (int status = nextElement(ctx, in, inLen, 0, outerTag, 0, state, &used, err); status != 0)
            return status;
        *consumed = used;
        if (state->complete != 1)
            return 0;
        state->outerTag = state->tag;
        state->outerValueLen = state->valueLen;
        state->have = 0;
        state->needed = 0;
        state->valueLen = 0;
        state->tag = 0;
        state->complete = 0;
        if (!cursor.skip(used))
            return err.raise(ZK_ERROR_INVALID_ENCODING, __LINE__, "inconsistent element state");
        if (cursor.empty())
            return 0;
    }

    const std::size_t start = cursor.position();
    int status = 0;
    if (state->tag == 0)
        status = readHeader(ctx, cursor, expectedTag, collectValue, state, err);
    if (status == 0 && state->tag != 0 && state->complete == 0 && !cursor.empty())
        status = readContent(ctx, cursor, state, err);
    *consumed += static_cast<ZkU32>(cursor.position() - start);
    return status;
}

} // namespace

ZkU32 CorxDetermineDerLengthLen(ZkU32 low, ZkU32 high) {
    return static_cast<ZkU32>(qbr::der::lengthFieldSize((static_cast<std::uint64_t>(high) << 32) | low));
}

ZkU32 CorxWriteDerTagAndLen(std::uint8_t *buf, ZkU32 tag, ZkU32 low, ZkU32 high) {
    const std::uint64_t length = (static_cast<std::uint64_t>(high) << 32) | low;
    // The header of a 64-bit length takes at most ten octets: the write is
    // never refused.
    qbr::ByteBuilder out(buf, kHeaderRoom);
    qbr::der::putHeader(out, static_cast<std::uint8_t>(tag), length);
    return static_cast<ZkU32>(out.length());
}

namespace qbr::der {

int readTagAndLength(ByteReader &in, ZkU32 maxLenOctets, TagAndLength &header) {
    std::uint8_t tag = 0;
    std::uint8_t first = 0;
    if (!in.peekAt(0, tag) || !in.peekAt(1, first))
        return ZK_ERROR_INVALID_INPUT_LENGTH;
    ByteReader probe = in;
    probe.skip(2);
    if (first < kLongForm) {
        in = probe;
        header = TagAndLength{tag, 1, first};
        return 0;
    }
    if (first == kIndefinite || first >= 0x90)
        return ZK_ERROR_INVALID_ENCODING;
    const ZkU32 n = first & 0x0F;
    if ((maxLenOctets == 2 || maxLenOctets == 4) && n > maxLenOctets)
        return ZK_ERROR_INVALID_ENCODING;
    if (probe.remaining() < n)
        return ZK_ERROR_INVALID_INPUT_LENGTH;
    if (n > kMaxLengthOctets)
        return ZK_ERROR_INVALID_ENCODING;
    std::uint64_t length = 0;
    if (!probe.readBigEndian(n, length))
        return ZK_ERROR_INVALID_INPUT_LENGTH;
    in = probe;
    header = TagAndLength{tag, n + 1, length};
    return 0;
}

} // namespace qbr::der

int CorxDecodeTagAndLen(ZkLibCtx *ctx, const std::uint8_t *p, ZkU32 avail, ZkU32 *tag, ZkU32 *lenOctets,
                        ZkU32 *lenLow, ZkU32 *lenHigh, ZkU32 maxLenOctets) {
    qbr::ErrorSite err(ctx, nullptr, kSource, "CorxDecodeTagAndLen");
    if (tag == nullptr || lenOctets == nullptr || lenLow == nullptr || lenHigh == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    if (p == nullptr)
        return err.raise(ZK_ERROR_INVALID_ENCODING, __LINE__);
    qbr::ByteReader in(p, avail);
    qbr::der::TagAndLength header;
    if (int status = qbr::der::readTagAndLength(in, maxLenOctets, header); status != 0)
        return err.raise(status, __LINE__);
    *tag = header.tag;
    *lenOctets = header.lengthOctets;
    *lenLow = static_cast<ZkU32>(header.length);
    *lenHigh = static_cast<ZkU32>(header.length >> 32);
    return 0;
}

void CorxResetDerElement(CorxDerElement *state) {
    if (state == nullptr)
        return;
    std::uint8_t *buffer = state->buffer;
    const ZkU32 capacity = state->capacity;
    *state = CorxDerElement{};
    state->buffer = buffer;
    state->capacity = capacity;
}

int CorxGetNextDerElement(ZkLibCtx *ctx, const std::uint8_t *in, ZkU32 inLen, ZkU32 outerTag, ZkU32 expectedTag,
                          ZkU32 collectValue, CorxDerElement *state, ZkU32 *consumed) {
    qbr::ErrorSite err(ctx, nullptr, kSource, "CorxGetNextDerElement");
    if (state == nullptr || consumed == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    const int status = nextElement(ctx, in, inLen, outerTag, expectedTag, collectValue, state, consumed, err);
    // A failed state describes no element; leave it ready for a fresh start.
    if (status != 0)
        CorxResetDerElement(state);
    return status;
}

int ASN1_INTEGER_set64(ZkLibCtx *ctx, ASN1_INTEGER *a, std::uint64_t v) {
    if (a == nullptr)
        return 0;
    std::array<std::uint8_t, 8> scratch{};
    for (std::size_t i = 0; i < scratch.size(); ++i)
        scratch[i] = static_cast<std::uint8_t>(v >> (8 * (scratch.size() - 1 - i)));
    std::size_t first = 0;
    while (first + 1 < scratch.size() && scratch[first] == 0)
        ++first;
    const int result = ASN1_STRING_set(a, scratch.data() + first, static_cast<int>(scratch.size() - first));
    // The value is never negative, whatever the INTEGER held before.
    if (result == 1 && a->type == V_ASN1_NEG_INTEGER)
        a->type = V_ASN1_INTEGER;
    if (ZkMemoryCtx *memory = memoryOf(ctx); memory != nullptr)
        memory->Memset(scratch.data(), 0, static_cast<ZkU32>(scratch.size()), memory);
    else
        OPENSSL_cleanse(scratch.data(), scratch.size());
    return result;
}
