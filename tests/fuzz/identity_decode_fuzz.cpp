// identity_decode_fuzz.cpp - identity encodings from outside:
// ZkDecodeIdentity through the library's two schema decoders, and
// ZkDecodeIdentityDistrict.
//
// Input: one control octet (which decoders, in which order), then the DER.
//
// Invariants: the statuses are the known ones; the district name read
// without an object obeys the output-buffer rule and, for an encoding that
// decodes, is the decoded identity's qualified district name; a decoded
// identity keeps exactly the octets of the value it read (a prefix of the
// input) and serves them back; encoded afresh it decodes again to an
// identity that encodes to the same octets, with the same district.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "fuzz/identity_fuzz.h"
#include "qbr-core/ibe/identity/identity.h"
#include "quiblumo/zk_district.h"
#include "quiblumo/zk_identity.h"
#include "quiblumo/zk_mpint.h"

namespace identity_decode_fuzz {

namespace {

using namespace qbr::fuzz;

int decode(const std::vector<ZkIdentitySchemaDecode> &order, const std::uint8_t *p, std::size_t n,
           ZkIdentityObject *id) {
    auto decoders = order;
    ZkU32 index = 0xFFFFFFFFu;
    const int status = ZkDecodeIdentity(p, static_cast<ZkU32>(n), decoders.data(),
                                        static_cast<ZkU32>(decoders.size()), &index, id);
    FUZZ_CHECK_STATUS(status, {0, ZK_ERROR_INVALID_ENCODING, ZK_ERROR_UNKNOWN_SCHEMA,
                               ZK_ERROR_INVALID_ASSOCIATED_INFO, ZK_ERROR_INVALID_INPUT_LENGTH});
    if (status == 0)
        FUZZ_CHECK(index < decoders.size());
    return status;
}

std::vector<std::uint8_t> encode(ZkIdentityObject *id, ZkU32 version) {
    std::vector<std::uint8_t> der;
    const int status = writeByRule(
        [&](std::uint8_t *out, ZkU32 size, ZkU32 *length) {
            return ZkEncodeIdentity(id, version | ZK_ID_FLAG_NO_PARAMS, nullptr, nullptr, nullptr, out, size, length);
        },
        &der);
    FUZZ_CHECK_STATUS(status, {0, ZK_ERROR_INVALID_TIME});
    return status == 0 ? der : std::vector<std::uint8_t>{};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size > 4096)
        return 0;
    ZkLibCtx *ctx = identityContext();
    Input input(data, size);
    const std::uint8_t control = input.byte();
    static const std::vector<ZkIdentitySchemaDecode> kOrders[] = {
        {ZkIdentitySchemaDecode822Email, ZkIdentitySchemaDecodeAppId},
        {ZkIdentitySchemaDecodeAppId, ZkIdentitySchemaDecode822Email},
        {ZkIdentitySchemaDecode822Email},
        {ZkIdentitySchemaDecodeAppId},
    };
    const auto &order = kOrders[control & 3];
    const Exact der(input.rest(), input.restSize());

    // The district name alone.
    std::vector<std::uint8_t> name;
    const int nameStatus = writeByRule(
        [&](std::uint8_t *out, ZkU32 room, ZkU32 *length) {
            return ZkDecodeIdentityDistrict(ctx, der.data(), static_cast<ZkU32>(der.size()), reinterpret_cast<char *>(out),
                                            room, length);
        },
        &name);
    FUZZ_CHECK_STATUS(nameStatus, {0, ZK_ERROR_INVALID_ENCODING});

    Identity first;
    if (decode(order, der.data(), der.size(), first.id) != 0)
        return 0;
    FUZZ_CHECK(nameStatus == 0);
    FUZZ_CHECK(!name.empty() && name.back() == 0);
    const std::string district = qualifiedName(first.id);
    FUZZ_CHECK(district == reinterpret_cast<const char *>(name.data()));

    // The kept octets are the value read, served back as they came.
    const ZkItem kept = first.id->encoding;
    FUZZ_CHECK(kept.len > 0 && kept.len <= der.size());
    FUZZ_CHECK(std::memcmp(kept.data, der.data(), kept.len) == 0);
    const ZkU32 version = first.id->encodedVersion;
    FUZZ_CHECK(version == 1 || version == 2 || version == 4);
    const std::vector<std::uint8_t> served = encode(first.id, version);
    FUZZ_CHECK(served.size() == kept.len && std::memcmp(served.data(), der.data(), kept.len) == 0);

    // Encoded afresh from the fields (a clone, its kept octets set aside),
    // decoded, encoded again.
    ZkObject *copy = nullptr;
    FUZZ_CHECK(ZkCloneObject(first.id, &copy) == 0);
    auto *clone = static_cast<ZkIdentityObject *>(copy);
    clone->encodedVersion = 0; // drop the kept octets: encode from the fields
    const std::vector<std::uint8_t> fresh = encode(clone, version);
    ZkIdentityObject *cloneHandle = clone;
    FUZZ_CHECK(ZkDestroyIdentityObject(&cloneHandle) == 0);
    if (fresh.empty())
        return 0; // a version-1 time from 2050 on
    Identity second;
    FUZZ_CHECK(decode(order, fresh.data(), fresh.size(), second.id) == 0);
    FUZZ_CHECK(qualifiedName(second.id) == district);
    second.id->encodedVersion = 0;
    FUZZ_CHECK(encode(second.id, version) == fresh);
    return 0;
}

} // namespace identity_decode_fuzz
