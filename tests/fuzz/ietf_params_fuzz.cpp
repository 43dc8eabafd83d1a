// ietf_params_fuzz.cpp - the IETF parameter wrapper from outside:
// CorxDecodeIETFParams over the whole input.
//
// A model of the form written here from its description decides the
// status and the two contents: SEQUENCE (at most 4 length octets) holding
// an OBJECT IDENTIFIER (at most 2) and then an OCTET STRING (at most 4), every
// content within its bounds.  What decodes is written again by
// CorxEncodeIETFParamsAlloc and decodes to the same two contents.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "qbr-core/providers/der/source/ietfparams.h"
#include "quiblumo/quiblumo.h"

namespace ietf_params_fuzz {

namespace {

using Bytes = std::vector<std::uint8_t>;

struct View {
    std::size_t at = 0, length = 0;
};

// One header of the model: 0 with the content's place, or a status.
int header(const Bytes &in, std::size_t &at, std::size_t end, unsigned maxOctets, std::uint8_t tag, View &content) {
    if (end - at < 2)
        return ZK_ERROR_INVALID_INPUT_LENGTH;
    const std::uint8_t gotTag = in[at];
    const std::uint8_t first = in[at + 1];
    std::size_t pos = at + 2;
    std::uint64_t length = first;
    if (first >= 0x80) {
        if (first == 0x80 || first >= 0x90)
            return ZK_ERROR_INVALID_ENCODING;
        const unsigned n = first & 0x0F;
        if (n > maxOctets)
            return ZK_ERROR_INVALID_ENCODING;
        if (end - pos < n)
            return ZK_ERROR_INVALID_INPUT_LENGTH;
        length = 0;
        for (unsigned i = 0; i < n; ++i)
            length = (length << 8) | in[pos++];
    }
    if (gotTag != tag || length > end - pos)
        return ZK_ERROR_UNKNOWN_BER;
    content = View{pos, static_cast<std::size_t>(length)};
    at = pos + static_cast<std::size_t>(length);
    return 0;
}

int model(const Bytes &in, View &oid, View &params) {
    if (in.empty())
        return ZK_ERROR_UNKNOWN_BER;
    std::size_t at = 0;
    View outer;
    if (int status = header(in, at, in.size(), 4, 0x30, outer); status != 0)
        return status;
    std::size_t inner = outer.at;
    const std::size_t end = outer.at + outer.length;
    if (int status = header(in, inner, end, 2, 0x06, oid); status != 0)
        return status;
    return header(in, inner, end, 4, 0x04, params);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size > 4096)
        return 0;
    const Bytes in(data, data + size);
    ZkLibCtx *ctx = qbr::fuzz::context();
    const std::uint8_t *oid = nullptr, *params = nullptr;
    ZkU32 oidLen = 0, paramsLen = 0;
    const int status = CorxDecodeIETFParams(ctx, in.empty() ? nullptr : in.data(), static_cast<ZkU32>(in.size()), &oid,
                                            &oidLen, &params, &paramsLen);
    View mOid, mParams;
    const int expected = model(in, mOid, mParams);
    FUZZ_CHECK(status == expected);
    if (status != 0)
        return 0;
    FUZZ_CHECK(oid == in.data() + mOid.at && oidLen == mOid.length);
    FUZZ_CHECK(params == in.data() + mParams.at && paramsLen == mParams.length);

    std::uint8_t *written = nullptr;
    ZkU32 writtenLen = 0;
    FUZZ_CHECK(CorxEncodeIETFParamsAlloc(ctx, oid, oidLen, params, paramsLen, &written, &writtenLen) == 0);
    const Bytes again(written, written + writtenLen);
    void *block = written;
    ZkFree(ctx, &block);
    const std::uint8_t *oid2 = nullptr, *params2 = nullptr;
    ZkU32 oidLen2 = 0, paramsLen2 = 0;
    FUZZ_CHECK(CorxDecodeIETFParams(ctx, again.data(), static_cast<ZkU32>(again.size()), &oid2, &oidLen2, &params2,
                                    &paramsLen2) == 0);
    FUZZ_CHECK(Bytes(oid2, oid2 + oidLen2) == Bytes(oid, oid + oidLen));
    FUZZ_CHECK(Bytes(params2, params2 + paramsLen2) == Bytes(params, params + paramsLen));
    return 0;
}

} // namespace ietf_params_fuzz
