// envelope_unwrap_fuzz.cpp - auth envelopes from outside:
// CorxProcessAuthContentsAlloc unwrapping.
//
// Input: one control octet, then either an envelope (bit 0 clear), or a
// record that the target wraps first (bit 0 set), flipping one bit of the
// envelope when bit 1 is set (at the position the next four octets give).
// Bit 2 unwraps under another credential.
//
// Invariants: only 0 or ZK_ERROR_ENTRY_NOT_FOUND; nothing handed out on
// failure; an envelope that is not version 1, shorter than 49 bytes or not
// 17 plus whole blocks is refused; an untouched envelope opens under its own
// credential to its record and time and never under another; a flip in the
// version, the IV or the check value's block is refused.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "qbr-core/providers/storage/filestorage/envelope.h"
#include "quiblumo/zk_libctx.h"
#include "quiblumo/zk_random.h"

namespace envelope_unwrap_fuzz {

namespace {

using namespace qbr::fuzz;

ZkLibCtx *envelopeContext() {
    static ZkLibCtx *ctx = [] {
        ZkLibCtx *c = context();
        ZkRandomObject *random = nullptr;
        FUZZ_CHECK(ZkCreateRandomObject(c, ZkRandomImplAutoSeed, nullptr, &random) == 0);
        FUZZ_CHECK(ZkSetLibCtxParam(c, ZkLibCtxParamRandomObj, random) == 0);
        ZkDestroyRandomObject(&random);
        return c;
    }();
    return ctx;
}

const std::uint8_t kCredential[32] = {0x9f, 0x86, 0xd0, 0x81, 0x88, 0x4c, 0x7d, 0x65, 0x9a, 0x2f, 0xea,
                                      0xa0, 0xc5, 0x5a, 0xd0, 0x15, 0xa3, 0xbf, 0x4f, 0x1b, 0x2b, 0x0b,
                                      0x82, 0x2c, 0xd1, 0x5d, 0x6c, 0x15, 0xb0, 0xf0, 0x0a, 0x08};
const std::uint8_t kOther[5] = {'o', 't', 'h', 'e', 'r'};

int unwrap(ZkLibCtx *ctx, const std::vector<std::uint8_t> &envelope, bool other, ZkTime *time,
           std::vector<std::uint8_t> &record) {
    Exact exact(envelope);
    std::uint8_t *out = nullptr;
    std::uint32_t length = 0xFFFF;
    const int status = CorxProcessAuthContentsAlloc(ctx, 2, exact.data(), exact.size(), time,
                                                    other ? kOther : kCredential, other ? 5 : 32, &out, &length);
    FUZZ_CHECK_STATUS(status, {0, ZK_ERROR_ENTRY_NOT_FOUND});
    record.clear();
    if (status != 0) {
        FUZZ_CHECK(out == nullptr && length == 0);
        return status;
    }
    FUZZ_CHECK(envelope.size() >= 49 && envelope[0] == 1 && (envelope.size() - 17) % 16 == 0);
    FUZZ_CHECK(length + 25 + 16 >= envelope.size() - 17 && length + 25 < envelope.size() - 17);
    record.assign(out, out + length);
    void *pointer = out;
    ZkFree(ctx, &pointer);
    return 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    ZkLibCtx *ctx = envelopeContext();
    Input in(data, size);
    const std::uint8_t control = in.byte();
    const bool other = (control & 4) != 0;
    std::vector<std::uint8_t> record;
    if ((control & 1) == 0) {
        std::vector<std::uint8_t> envelope(in.rest(), in.rest() + in.restSize());
        unwrap(ctx, envelope, other, nullptr, record);
        return 0;
    }
    const bool flip = (control & 2) != 0;
    const std::uint32_t where = flip ? in.word() : 0;
    const std::uint8_t bit = static_cast<std::uint8_t>(1u << (control >> 5));
    const std::vector<std::uint8_t> clear(in.rest(), in.rest() + in.restSize());
    ZkTime time{2026, 12, 15, 10, 11, 12};
    std::uint8_t *wrapped = nullptr;
    std::uint32_t wrappedLength = 0;
    FUZZ_CHECK(CorxProcessAuthContentsAlloc(ctx, 1, clear.empty() ? kOther : clear.data(),
                                            static_cast<std::uint32_t>(clear.size()), &time, kCredential, 32, &wrapped,
                                            &wrappedLength) == 0);
    FUZZ_CHECK(wrappedLength == qbr::filestore::envelopeLength(clear.size()));
    std::vector<std::uint8_t> envelope(wrapped, wrapped + wrappedLength);
    void *pointer = wrapped;
    ZkFree(ctx, &pointer);
    ZkTime back{};
    if (!flip) {
        const int status = unwrap(ctx, envelope, other, &back, record);
        if (other) {
            FUZZ_CHECK(status == ZK_ERROR_ENTRY_NOT_FOUND);
        } else {
            FUZZ_CHECK(status == 0 && record == clear);
            FUZZ_CHECK(back.year == 2026 && back.month == 12 && back.day == 15 && back.second == 12);
        }
        return 0;
    }
    const std::size_t at = where % envelope.size();
    envelope[at] ^= bit;
    const int status = unwrap(ctx, envelope, other, &back, record);
    if (at < 33 || other)
        FUZZ_CHECK(status == ZK_ERROR_ENTRY_NOT_FOUND);
    return 0;
}

} // namespace envelope_unwrap_fuzz
