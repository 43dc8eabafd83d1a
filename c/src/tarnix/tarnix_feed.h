// tarnix_feed.h - one piece of a secure file handed to its reader: Update
// (or Final) repeated until the piece is consumed, the output buffer grown
// on 22, the recipient chosen on 538.
#pragma once

#include "c/src/tarnix/tarnix_internal.h"
#include "quiblumo/zk_status.h"

namespace qx::tarnix {

// Returned by a chooser that wants the reading to stop (the listing).
inline constexpr int kStopReading = -1;

// sink(data, length) takes the output; choose() answers 538 (0 to go on,
// kStopReading or a status to stop).  A second 538 is refused: the
// recipient has been chosen.
template <typename Sink, typename Choose>
int feed(ZkLibCtx *ctx, ZkTarnixObject *reader, bool final, const unsigned char *data, ZkU32 length, Growing &out,
         bool &chosen, Sink &&sink, Choose &&choose, const char *function) {
    auto step = final ? ZkTarnixReadFinal : ZkTarnixReadUpdate;
    // Never a NULL input, even for none: a reader may copy zero bytes from
    // it, which C leaves undefined for NULL.
    static const unsigned char kNothing[1] = {0};
    ZkU32 at = 0;
    for (;;) {
        ZkU32 consumed = 0;
        ZkU32 produced = 0;
        const unsigned char *from = data == nullptr ? kNothing : data + at;
        const int status = step(reader, from, length - at, &consumed, out.data(), out.size(), &produced);
        if (consumed > length - at)
            return logNew(ctx, QJ_ERROR_LOGIC, function, __LINE__, kReadStep);
        at += consumed;
        if (status == ZK_ERROR_BUFFER_TOO_SMALL) {
            if (produced <= out.size() || !out.grow(produced))
                return logNew(ctx, produced <= out.size() ? QJ_ERROR_LOGIC : QJ_ERROR_MEMORY, function, __LINE__,
                              kReadStep);
            continue;
        }
        if (status == ZK_ERROR_CHOOSE_RECIPIENT) {
            if (chosen)
                return logNew(ctx, QJ_ERROR_LOGIC, function, __LINE__, kReadStep);
            chosen = true;
            if (int s = choose(); s != 0)
                return s;
            continue;
        }
        if (status != 0)
            return logPass(ctx, status, function, __LINE__, kReadStep);
        if (produced != 0)
            if (int s = sink(out.data(), produced); s != 0)
                return s;
        if (final || at >= length)
            return 0;
        if (consumed == 0 && produced == 0)
            return logNew(ctx, QJ_ERROR_LOGIC, function, __LINE__, kReadStep);
    }
}

} // namespace qx::tarnix
