// qj_record.h - recording a Lumo function's failure with its message.
#pragma once

#include <cstdint>

#include "c/src/errors/qj_error_text.h"
#include "c/src/errors/qj_header_view.h"
#include "qbr-core/crypto/util/error_site.h"
#include "quiblumo/qj_errors.h"
#include "quiblumo/zk_status.h"

namespace qj {

// A failure that arises in the function (new) or a callee's status handed
// on with the function's message; 0 passes unrecorded.
inline int record(ZkLibCtx *zk, int status, bool arises, const char *source, const char *function,
                  std::uint32_t location, const char *message) {
    if (status == ZK_ERROR_MEMORY && !arises && zk != nullptr)
        qj_RecordOutOfMemoryStep(zk, source, function, location, message);
    else if (status != 0 && zk != nullptr)
        CorxLogErrorInfo(zk, nullptr, static_cast<std::uint32_t>(status), 0, arises ? ZK_ERROR_FLAG_NEW : 0u, source,
                         function, location, message);
    return status;
}

// The character set of a library context: 0 ASCII, 1 EBCDIC 500, 2 EBCDIC
// 1047, 3 the stored set (ASCII here).  The library-context module defines
// it; until it is linked in, every context counts as ASCII.
extern "C" ZkU32 qj_LibCtxCharacterSet(const QjLibCtx *ctx);

inline bool isEbcdic(const QjLibCtx *ctx) {
    const ZkU32 set = ctx != nullptr ? qj_LibCtxCharacterSet(ctx) : 0u;
    return set == 1 || set == 2;
}

} // namespace qj
