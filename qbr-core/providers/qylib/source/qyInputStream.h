// qyInputStream.h - the qy library's character input stream and its string
// source.
#pragma once

#include <cstddef>
#include <cstdint>

#include "quiblumo/zk_types.h"

struct qyInputStream {
    // Consumes up to count bytes into destination; *read 0 at the end.
    int (*read)(qyInputStream *stream, char *destination, std::uint32_t count, std::uint32_t *read);
    // As read, without consuming.
    int (*peek)(qyInputStream *stream, char *destination, std::uint32_t count, std::uint32_t *read);
    // Consumes up to count bytes without copying them.
    int (*skip)(qyInputStream *stream, std::uint32_t count, std::uint32_t *skipped);
    // Releases the source; may be NULL.
    void (*free)(qyInputStream *stream, ZkLibCtx *ctx);
    void *source;
};

// A source Impl: (data, length, flag, stream to fill, ctx) -> status.
using qyInputStreamImpl = int (*)(const char *data, std::size_t length, int flag, qyInputStream *stream,
                                  ZkLibCtx *ctx);

// A zeroed stream filled by impl; on impl's failure the stream is freed and
// impl's status returned.  ZK_ERROR_MEMORY; ZK_ERROR_NULL_ARG for a NULL impl
// or out pointer.
int qyInputStreamCreate(qyInputStreamImpl impl, const char *data, std::size_t length, int flag,
                        qyInputStream **stream, ZkLibCtx *ctx);

// The string source: length characters of data (NULL only with length 0).
// Copy flag 1 reads a private NUL-terminated copy that the source frees; any
// other flag reads the caller's characters, which must outlive the stream.
// Position and length are signed 32-bit: a length above 2^31 - 1 is
// ZK_ERROR_INVALID_INPUT.  ZK_ERROR_MEMORY.
int QYInputStreamImplString(const char *data, std::size_t length, int flag, qyInputStream *stream, ZkLibCtx *ctx);

// The string source's read and free operations.
int qyStringInputStreamRead(qyInputStream *stream, char *destination, std::uint32_t count, std::uint32_t *read);
void qyStringInputStreamFree(qyInputStream *stream, ZkLibCtx *ctx);

// The stream's read; a failure is recorded and returned.
int qyInputStreamRead(qyInputStream *stream, char *destination, std::uint32_t count, std::uint32_t *read,
                      ZkLibCtx *ctx);
// The stream's peek.
int qyInputStreamPeek(qyInputStream *stream, char *destination, std::uint32_t count, std::uint32_t *read,
                      ZkLibCtx *ctx);
// Skips space, tab, line feed, vertical tab, form feed and carriage return
// one byte at a time; *count receives how many were skipped.
int qyInputStreamSkipWhitespace(qyInputStream *stream, std::uint32_t *count, ZkLibCtx *ctx);

// Runs the source's free operation, frees the stream and clears *stream.
void qyInputStreamFree(qyInputStream **stream, ZkLibCtx *ctx);
