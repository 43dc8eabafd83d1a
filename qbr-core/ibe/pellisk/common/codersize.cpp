// codersize.cpp - how many bytes an encoder of a secure file or mail gives
// for a number of input bytes, per mode (1 encode update, 2 encode final,
// 3 decode update, 4 decode final), in 64 bits: the writers fix a whole
// message's length with them before the first byte goes out.
//
// Base64 (RFC 4648 section 4) in lines of C characters (B = C / 4 * 3
// input bytes), each line followed by a newline of N bytes (RFC 2045
// section 6.8); h input bytes held from earlier encode calls, g characters
// held from earlier decode calls:
//   1: floor((n + h) / B) * (C + N)
//   2: the same over t = n + h, plus N + 4 * ceil(r / 3) for r = t mod B > 0
//   3: floor((n + g) / 4) * 3
//   4: floor((n + g + 3) / 4) * 3
// The answer is given with ZK_ERROR_BUFFER_TOO_SMALL, the answer of a size
// question everywhere in the toolkit.
#include <cstdint>

#include "qbr-core/crypto/algorithms/base64/base64.h"
#include "qbr-core/crypto/util/error_site.h"
#include "quiblumo/zk_status.h"
#include "quiblumo/zk_tarnix.h"

namespace {

constexpr const char kSource[] = "qbr-core/ibe/pellisk/common/codersize";

using qbr::ErrorSite;
using u128 = unsigned __int128;

bool knownMode(ZkU32 mode) {
    return mode >= ZK_ENCODE_SIZE_ENCODE_UPDATE && mode <= ZK_ENCODE_SIZE_DECODE_FINAL;
}

// The Base64 answer in 128 bits (no input of 64 bits overflows it).
u128 base64Size(const qbr::base64::Geometry &g, ZkU32 mode, std::uint64_t n) {
    const u128 lineBytes = g.lineChars / 4 * 3;
    const u128 lineOut = u128(g.lineChars) + g.newlineBytes;
    switch (mode) {
    case ZK_ENCODE_SIZE_ENCODE_UPDATE:
        return (u128(n) + g.heldBytes) / lineBytes * lineOut;
    case ZK_ENCODE_SIZE_ENCODE_FINAL: {
        const u128 t = u128(n) + g.heldBytes;
        const u128 r = t % lineBytes;
        u128 out = t / lineBytes * lineOut;
        if (r != 0)
            out += g.newlineBytes + (r + 2) / 3 * 4;
        return out;
    }
    case ZK_ENCODE_SIZE_DECODE_UPDATE:
        return (u128(n) + g.heldChars) / 4 * 3;
    default:
        return (u128(n) + g.heldChars + 3) / 4 * 3;
    }
}

} // namespace

extern "C" ZK_EXPORT int CorxCopyGetEncodeDecodeSize(ZkAlgorithmObject *, ZkU32 mode, uint64_t inputLength,
                                                     uint64_t *outputLength) {
    ErrorSite err(nullptr, nullptr, kSource, "CorxCopyGetEncodeDecodeSize");
    if (outputLength == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    // Copying changes no length, whatever the direction or the step.
    static_cast<void>(mode);
    *outputLength = inputLength;
    return ZK_ERROR_BUFFER_TOO_SMALL;
}

extern "C" ZK_EXPORT int CorxBase64GetEncodeDecodeSize(ZkAlgorithmObject *coder, ZkU32 mode, uint64_t inputLength,
                                                       uint64_t *outputLength) {
    if (coder == nullptr || outputLength == nullptr)
        return ErrorSite(nullptr, nullptr, kSource, "CorxBase64GetEncodeDecodeSize").raise(ZK_ERROR_NULL_ARG, __LINE__);
    ErrorSite err(nullptr, coder, kSource, "CorxBase64GetEncodeDecodeSize");
    qbr::base64::Geometry geometry{};
    if (int status = qbr::base64::geometryOf(coder, &geometry); status != 0)
        return err.raise(status, __LINE__, "not a Base64 encoder");
    if (!knownMode(mode))
        return err.raise(ZK_ERROR_INVALID_CALL_ORDER, __LINE__, "unknown size mode");
    const u128 size = base64Size(geometry, mode, inputLength);
    if (size > UINT64_MAX)
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__, "size passes 64 bits");
    *outputLength = static_cast<std::uint64_t>(size);
    return ZK_ERROR_BUFFER_TOO_SMALL;
}
