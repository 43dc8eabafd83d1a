// file_call.h - what the calls of every file provider do alike, whatever the
// platform: the checks a call on an open file begins with, a seek code
// turned into the platform's origin, the answer of the separator call, and
// a clock reading made unique in the process.  Each provider keeps its
// system calls.
#pragma once

#include <atomic>
#include <cstdint>

#include "qbr-core/crypto/object/filectx.h"
#include "qbr-core/crypto/util/error_site.h"
#include "quiblumo/zk_status.h"

namespace qbr::file {

// The start of a call on an open file: the file context
// (ZK_ERROR_INVALID_FILE_CTX), then the provider's record of the handle,
// looked up by recordOf only once the context passed
// (ZK_ERROR_FILE_INVALID_HANDLE when it names no open file).  Refusals are
// recorded.
template <typename Record>
int openRecord(const ErrorSite &err, const ZkFileCtx *fileCtx, void *handle, Record *(*recordOf)(void *),
               Record **record) {
    if (!isFileCtx(fileCtx))
        return err.raise(ZK_ERROR_INVALID_FILE_CTX, __LINE__);
    *record = recordOf(handle);
    if (*record == nullptr)
        return err.raise(ZK_ERROR_FILE_INVALID_HANDLE, __LINE__);
    return 0;
}

// The platform's origin of a seek code (kFileSeekStart, kFileSeekEnd,
// kFileSeekCurrent); false for any other code.
template <typename Origin>
bool seekOrigin(std::uint32_t code, Origin start, Origin end, Origin current, Origin *origin) {
    switch (code) {
    case kFileSeekStart: *origin = start; return true;
    case kFileSeekEnd: *origin = end; return true;
    case kFileSeekCurrent: *origin = current; return true;
    default: return false;
    }
}

// The separator call: the file context (ZK_ERROR_INVALID_FILE_CTX), then
// *length = 1 (when given), ZK_ERROR_BUFFER_TOO_SMALL for no room, else the
// separator into buffer[0] (when given).
inline int separatorAnswer(const ErrorSite &err, const ZkFileCtx *fileCtx, char separator, char *buffer,
                           std::uint32_t bufferLength, std::uint32_t *length) {
    if (!isFileCtx(fileCtx))
        return err.raise(ZK_ERROR_INVALID_FILE_CTX, __LINE__);
    if (length != nullptr)
        *length = 1;
    if (bufferLength == 0)
        return err.raise(ZK_ERROR_BUFFER_TOO_SMALL, __LINE__);
    if (buffer != nullptr)
        buffer[0] = separator;
    return 0;
}

// The clock reading, moved on to one past the last value handed out when
// the clock has not advanced beyond it: in one process no two calls give
// the same value.  `last` is the provider's record of that value.
inline std::uint64_t uniqueReading(std::atomic<std::uint64_t> &last, std::uint64_t clock) {
    std::uint64_t seen = last.load(std::memory_order_relaxed);
    std::uint64_t value = 0;
    do {
        value = clock > seen ? clock : seen + 1;
    } while (!last.compare_exchange_weak(seen, value, std::memory_order_relaxed));
    return value;
}

} // namespace qbr::file
