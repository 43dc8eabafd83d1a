// line_splitter.h - the line splitter of the secure-file and secure-mail
// readers: it collects input into a growing block up to and including the
// first line terminator (CR, LF or CR LF), one call at a time, so that a
// line may arrive in any number of pieces, even between its CR and its LF.
#pragma once

#include <cstdint>

#include "quiblumo/zk_memory.h"
#include "quiblumo/zk_types.h"

// A growing byte block in a memory table: what has been collected and the
// room allocated.  Its bytes are wiped when it is emptied for good or grows.
struct CorxJQBlock {
    std::uint8_t *data;
    ZkU32 length;
    ZkU32 capacity;
};

// Flags of CorxJQGetNextBlock.
inline constexpr ZkU32 kJQKeepTerminator = 0x01;   // keep CR / LF as they are (else the first becomes NUL)
inline constexpr ZkU32 kJQTrimLeading = 0x08;      // a completed line loses its leading spaces and tabs
inline constexpr ZkU32 kJQCrEndsAtInputEnd = 0x10; // a CR that is the last input byte completes the line

// Appends input to block up to and including the first line terminator.
// *consumed receives the input bytes taken, *lineComplete 1 when the block
// now holds a whole line (0 otherwise), *terminatorLength 1 (CR or LF
// alone), 2 (CR LF) or 0 for an incomplete line.  Without
// kJQKeepTerminator the first terminator byte of a completed line becomes a
// NUL (the length still counts it).  A block that ends with a CR left by
// the previous call is completed by this call: with the LF when the input
// starts with one (consumed), else as a line ended by CR alone (nothing
// consumed).
//
// maxLength bounds the block: a line that, terminator included, would hold
// more than maxLength bytes answers ZK_ERROR_INVALID_INPUT_LENGTH (18) and
// takes nothing (0: no bound).  ZK_ERROR_MEMORY (3) when the block cannot
// grow (nothing taken).  ZK_ERROR_NULL_ARG (8) for a NULL memory table,
// block or out-pointer.
int CorxJQGetNextBlock(ZkMemoryCtx *memory, CorxJQBlock *block, const std::uint8_t *input, ZkU32 inputLength,
                       ZkU32 flags, ZkU32 maxLength, ZkU32 *consumed, ZkU32 *lineComplete, ZkU32 *terminatorLength);

// Makes room for `extra` more bytes in block (capacity doubling, wiping the
// old block).  ZK_ERROR_MEMORY, or ZK_ERROR_INVALID_INPUT_LENGTH past 32 bits.
int CorxJQBlockReserve(ZkMemoryCtx *memory, CorxJQBlock *block, ZkU32 extra);

// Appends bytes to block (CorxJQBlockReserve first).
int CorxJQBlockAppend(ZkMemoryCtx *memory, CorxJQBlock *block, const std::uint8_t *bytes, ZkU32 length);

// Removes the first n bytes (n <= length), moving the rest to the front.
void CorxJQBlockDrop(CorxJQBlock *block, ZkU32 n);

// Wipes and frees the block's storage; the block is empty afterwards.
void CorxJQBlockFree(ZkMemoryCtx *memory, CorxJQBlock *block);
