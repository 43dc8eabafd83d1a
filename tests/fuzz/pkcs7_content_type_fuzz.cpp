// pkcs7_content_type_fuzz.cpp - the content-type probe
// (ZkReadPkcs7ContentType) and the generic reader's header over a message
// from outside.
//
// Input: two octets that choose a cut, then the message.  The probe of the
// whole message and of its first `cut` octets: statuses 0, 18 or 20; a kind
// 1 to 6 found right after the outer header (06 09 and the PKCS #7 arc); a
// prefix that answers names the kind the whole message names.  The generic
// reader fed the message in two pieces agrees: where the probe refuses the
// identifier (20) the reader refuses the message.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fuzz/pkcs7_fuzz.h"

namespace pkcs7_content_type_fuzz {

namespace {

using namespace qbr::fuzz;

int probe(const std::uint8_t *data, std::size_t size, ZkU32 *kind) {
    *kind = 0;
    const int status = ZkReadPkcs7ContentType(pkcs7Context(), data, static_cast<ZkU32>(size), kind);
    FUZZ_CHECK_STATUS(status, {0, ZK_ERROR_INVALID_INPUT_LENGTH, ZK_ERROR_INVALID_ENCODING});
    if (status != 0)
        return status;
    FUZZ_CHECK(*kind >= 1 && *kind <= 6);
    // The identifier follows the outer header.
    FUZZ_CHECK(size >= 13 && data[0] == 0x30);
    std::size_t header = 2;
    if (data[1] & 0x80)
        header += data[1] & 0x7F;
    static const std::uint8_t kArc[] = {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07};
    FUZZ_CHECK(size >= header + 11 && std::memcmp(data + header, kArc, sizeof kArc) == 0);
    FUZZ_CHECK(data[header + 10] == *kind);
    return 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    Input in(data, size);
    const std::size_t where = static_cast<std::size_t>(in.byte()) << 8 | in.byte();
    const std::size_t length = in.restSize();
    if (length == 0)
        return 0;
    Exact whole(in.rest(), length);
    const std::size_t cut = 1 + where % length;
    Exact prefix(in.rest(), cut);
    ZkU32 wholeKind = 0, prefixKind = 0;
    const int wholeStatus = probe(whole.data(), length, &wholeKind);
    const int prefixStatus = probe(prefix.data(), cut, &prefixKind);
    if (prefixStatus == 0)
        FUZZ_CHECK(wholeStatus == 0 && wholeKind == prefixKind);
    if (prefixStatus == ZK_ERROR_INVALID_ENCODING)
        FUZZ_CHECK(wholeStatus == ZK_ERROR_INVALID_ENCODING);
    const ReadOutcome read = readSplit(ZkPkcs7ImplRead, whole.data(), length, where % (length + 1));
    if (wholeStatus == ZK_ERROR_INVALID_ENCODING)
        FUZZ_CHECK(read.status == ZK_ERROR_INVALID_ENCODING);
    if (read.status == 0)
        FUZZ_CHECK(wholeStatus == 0);
    return 0;
}

} // namespace pkcs7_content_type_fuzz
