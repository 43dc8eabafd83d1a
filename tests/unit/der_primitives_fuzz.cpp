// A libFuzzer entry for the DER tag-and-length decoder and the resumable
// element reader.  Built only with clang and -DQBR_FUZZ=ON (see
// tests/suites/der.cmake); run e.g. `der_primitives_fuzz -max_total_time=60`.
//
// The first four input octets choose the request (enclosing tag, expected
// tag, collect or not, maxLenOctets) and the piece sizes; the rest is the
// DER.  Every piece is copied to an exactly sized heap block, so the address
// sanitizer sees any read past it.  Only invariants are checked; a broken
// one aborts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "qbr-core/crypto/object/libctx.h"
#include "qbr-core/providers/der/source/derhelp.h"
#include "quiblumo/zk_status.h"
#include "support/test_context.h"

namespace {

void check(bool condition) {
    if (!condition)
        std::abort();
}

bool allowed(int status) {
    return status == 0 || status == ZK_ERROR_MEMORY || status == ZK_ERROR_INVALID_INPUT_LENGTH ||
           status == ZK_ERROR_INVALID_ENCODING;
}

ZkLibCtx *context() {
    static qbr::test::TestContext *shared = new qbr::test::TestContext(false);
    return shared->ctx();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size < 4)
        return 0;
    static const ZkU32 kTags[] = {0x30, 0x04, 0x05, 0x02, 0xA0, 0x31, 0x06, 0x80};
    static const ZkU32 kMax[] = {0, 2, 4, 8};
    const ZkU32 outer = (data[0] & 0x3) == 0 ? 0 : kTags[(data[0] >> 2) & 7];
    const ZkU32 expected = kTags[data[1] & 7];
    const ZkU32 collect = (data[1] >> 3) & 1;
    const ZkU32 maxOctets = kMax[(data[1] >> 4) & 3];
    const std::uint8_t splitSeed = data[2];
    const std::uint8_t splitStep = static_cast<std::uint8_t>(data[3] | 1);
    const std::uint8_t *der = data + 4;
    const std::size_t length = size - 4;

    std::unique_ptr<std::uint8_t[]> exact(new std::uint8_t[length > 0 ? length : 1]);
    if (length > 0)
        std::memcpy(exact.get(), der, length);
    ZkU32 tag = 0, lenOctets = 0, low = 0, high = 0;
    const int decoded =
        CorxDecodeTagAndLen(nullptr, exact.get(), static_cast<ZkU32>(length), &tag, &lenOctets, &low, &high, maxOctets);
    check(allowed(decoded));
    if (decoded == 0)
        check(lenOctets >= 1 && lenOctets <= 9 && 1 + lenOctets <= length);

    ZkLibCtx *ctx = context();
    CorxDerElement state{};
    std::size_t start = 0;
    std::uint64_t total = 0;
    std::uint8_t cut = splitSeed;
    int status = 0;
    while (start < length && status == 0 && state.complete != 1) {
        cut = static_cast<std::uint8_t>(cut * 29 + splitStep);
        std::size_t piece = 1 + cut % 16;
        if (piece > length - start)
            piece = length - start;
        std::unique_ptr<std::uint8_t[]> bytes(new std::uint8_t[piece]);
        std::memcpy(bytes.get(), der + start, piece);
        ZkU32 consumed = 0;
        status = CorxGetNextDerElement(ctx, bytes.get(), static_cast<ZkU32>(piece), outer, expected, collect, &state,
                                       &consumed);
        check(allowed(status));
        check(consumed <= piece);
        check(state.have <= state.capacity);
        if (status == 0 && state.complete != 1)
            check(consumed == piece);
        start += consumed;
        total += consumed;
    }
    if (status == 0 && state.complete == 1) {
        check(state.tag == expected);
        check(state.needed == state.have && state.have <= total);
        check(std::memcmp(state.buffer, der + (total - state.have), state.have) == 0);
    }
    qbr::tableFree(ctx->memory, state.buffer);
    return 0;
}
