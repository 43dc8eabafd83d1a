// line_splitter.cpp - the line splitter shared by the secure-file and
// secure-mail readers, and the growing block it fills.
#include "qbr-core/ibe/pellisk/common/line_splitter.h"

#include <openssl/crypto.h>

#include <cstring>

#include "qbr-core/crypto/util/secure_buffer.h"
#include "quiblumo/zk_status.h"

// Growth allocates a new array, copies, then wipes and frees the old one, so a failure leaves the
// block as it was. Pointers into block->data do not survive a growth.
int CorxJQBlockReserve(ZkMemoryCtx *memory, CorxJQBlock *block, ZkU32 extra) {
    // Added in 64 bits, since a 32-bit sum could wrap to a small number and pass the capacity
    // test.
    const std::uint64_t wanted = static_cast<std::uint64_t>(block->length) + extra;
    if (wanted > UINT32_MAX)
        return ZK_ERROR_INVALID_INPUT_LENGTH;
    // The null test matters for an empty block with extra 0: wanted 0 fits capacity 0, yet storage
    // is still allocated.
    if (wanted <= block->capacity && block->data != nullptr)
        return 0;
    // With length 60, capacity 64 and extra 100, wanted is 160 and room goes 64, 128, 256.
    std::uint64_t room = block->capacity < 64 ? 64 : block->capacity;
    while (room < wanted)
        room *= 2;
    // Doubling can overshoot 32 bits; the clamped value still covers wanted, which was checked
    // above.
    if (room > UINT32_MAX)
        room = UINT32_MAX;
    auto *grown = static_cast<std::uint8_t *>(memory->Malloc(static_cast<ZkU32>(room), memory, ZK_MEM_FLAG_NONE,
                                                             "CorxJQBlockReserve", __LINE__));
    if (grown == nullptr)
        return ZK_ERROR_MEMORY;
    if (block->length != 0)
        std::memcpy(grown, block->data, block->length);
    qbr::wipeFree(memory, block->data);
    block->data = grown;
    block->capacity = static_cast<ZkU32>(room);
    return 0;
}

// The bytes must not lie inside the block itself, because reserving may free the old storage
// before they are copied.
int CorxJQBlockAppend(ZkMemoryCtx *memory, CorxJQBlock *block, const std::uint8_t *bytes, ZkU32 length) {
    if (length == 0)
        return 0;
    if (int status = CorxJQBlockReserve(memory, block, length); status != 0)
        return status;
    std::memcpy(block->data + block->length, bytes, length);
    block->length += length;
    return 0;
}

// Dropping everything keeps the storage and capacity for the next line. The bytes vacated at the
// end are wiped in both cases.
void CorxJQBlockDrop(CorxJQBlock *block, ZkU32 n) {
    if (n >= block->length) {
        if (block->data != nullptr && block->length != 0)
            OPENSSL_cleanse(block->data, block->length);
        block->length = 0;
        return;
    }
    // The ranges may overlap, hence memmove. With length 5 and n 2, three bytes move to the front
    // and the two at offset 3 are wiped.
    std::memmove(block->data, block->data + n, block->length - n);
    OPENSSL_cleanse(block->data + block->length - n, n);
    block->length -= n;
}

void CorxJQBlockFree(ZkMemoryCtx *memory, CorxJQBlock *block) {
    qbr::wipeFree(memory, block->data);
    block->data = nullptr;
    block->length = 0;
    block->capacity = 0;
}

namespace {

// Leading spaces and tabs of a completed line removed.
void trimLeading(CorxJQBlock *block) {
    // Stops at the terminator or its NUL at the latest, so a line of blanks keeps its terminator
    // bytes.
    ZkU32 n = 0;
    while (n < block->length && (block->data[n] == ' ' || block->data[n] == '\t'))
        ++n;
    if (n != 0)
        CorxJQBlockDrop(block, n);
}

bool tooLong(ZkU32 maxLength, const CorxJQBlock *block, ZkU32 adding) {
    return maxLength != 0 && static_cast<std::uint64_t>(block->length) + adding > maxLength;
}

} // namespace

// The caller must take a completed line out of the block before the next call; otherwise the next
// line is appended to it, or a kept final CR is taken for a pending one.
int CorxJQGetNextBlock(ZkMemoryCtx *memory, CorxJQBlock *block, const std::uint8_t *input, ZkU32 inputLength,
                       ZkU32 flags, ZkU32 maxLength, ZkU32 *consumed, ZkU32 *lineComplete,
                       ZkU32 *terminatorLength) {
    if (memory == nullptr || block == nullptr || consumed == nullptr || lineComplete == nullptr ||
        terminatorLength == nullptr)
        return ZK_ERROR_NULL_ARG;
    *consumed = 0;
    *lineComplete = 0;
    *terminatorLength = 0;
    // An empty input does not complete a pending CR, so a caller at the end of its data has to
    // deal with one itself.
    if (input == nullptr || inputLength == 0)
        return 0;
    const bool keep = (flags & kJQKeepTerminator) != 0;
    if (block->length != 0 && block->data[block->length - 1] == '\r') {
        // A CR left at the end of the previous input.
        ZkU32 cr = block->length - 1;
        if (input[0] == '\n') {
            if (tooLong(maxLength, block, 1))
                return ZK_ERROR_INVALID_INPUT_LENGTH;
            if (int status = CorxJQBlockAppend(memory, block, input, 1); status != 0)
                return status;
            *consumed = 1;
            *terminatorLength = 2;
        } else {
            *terminatorLength = 1;
        }
        // An index is used, not a pointer, because the append above may have moved the storage.
        if (!keep)
            block->data[cr] = '\0';
        *lineComplete = 1;
        if ((flags & kJQTrimLeading) != 0)
            trimLeading(block);
        return 0;
    }
    ZkU32 i = 0;
    while (i < inputLength && input[i] != '\r' && input[i] != '\n')
        ++i;
    if (i == inputLength) {
        if (tooLong(maxLength, block, inputLength))
            return ZK_ERROR_INVALID_INPUT_LENGTH;
        if (int status = CorxJQBlockAppend(memory, block, input, inputLength); status != 0)
            return status;
        *consumed = inputLength;
        return 0;
    }
    ZkU32 take = i + 1;
    ZkU32 terminator = 1;
    bool complete = true;
    if (input[i] == '\r') {
        if (i + 1 < inputLength && input[i + 1] == '\n') {
            take = i + 2;
            terminator = 2;
        } else if (i + 1 == inputLength && (flags & kJQCrEndsAtInputEnd) == 0) {
            // The LF may open the next input, so the CR is stored unchanged for the next call to
            // recognise. For "ab", CR and then LF, the first call takes 3 bytes, the second takes
            // 1 and reports a terminator of 2.
            complete = false;
        }
    }
    if (tooLong(maxLength, block, take))
        return ZK_ERROR_INVALID_INPUT_LENGTH;
    // Computed before the append changes block->length.
    const ZkU32 at = block->length + i;
    if (int status = CorxJQBlockAppend(memory, block, input, take); status != 0)
        return status;
    *consumed = take;
    if (!complete)
        return 0;
    if (!keep)
        block->data[at] = '\0';
    *lineComplete = 1;
    *terminatorLength = terminator;
    // Trimming comes last, as it shifts the bytes that the index above refers to.
    if ((flags & kJQTrimLeading) != 0)
        trimLeading(block);
    return 0;
}
