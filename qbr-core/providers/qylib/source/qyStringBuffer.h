// qyStringBuffer.h - the qy library's growable character buffer.
//
// Every qy function takes the library context last, allocates through its
// memory table and records each failure once, under its own name.
#pragma once

#include <cstdint>

#include "quiblumo/zk_types.h"

// data always holds a NUL-terminated string: every byte from length up to
// capacity is zero.
struct qyStringBuffer {
    char *data;
    std::uint32_t capacity; // bytes of data, 8 at creation, doubled as needed
    std::uint32_t length;   // characters held
};

// An empty buffer of capacity 8.  ZK_ERROR_MEMORY with nothing left allocated.
int qyStringBufferCreate(qyStringBuffer **buffer, ZkLibCtx *ctx);

// Appends one character, doubling data first when length + 1 reaches the
// capacity.  ZK_ERROR_MEMORY (buffer unchanged) when the larger block cannot be
// had or its size would not fit 32 bits.
int qyStringBufferAppend(qyStringBuffer *buffer, char character, ZkLibCtx *ctx);

// Frees data and record and clears *buffer; NULL address or buffer accepted.
void qyStringBufferFree(qyStringBuffer **buffer, ZkLibCtx *ctx);
