// id_schemas.h - the schema identifiers of identities and the one
// allocation of a measured DER value.
#pragma once

#include <cstdint>

#include "qbr-core/crypto/object/libctx.h"
#include "qbr-core/crypto/util/byte_reader.h"
#include "qbr-core/providers/der/oids.h"
#include "quiblumo/zk_status.h"

namespace qbr {

inline constexpr auto kEmailSchemaOid = oid::kSchemaEmail;
inline constexpr auto kAppIdSchemaOid = oid::kSchemaAppId;
inline constexpr std::uint32_t kSchemaOidLength = static_cast<std::uint32_t>(kEmailSchemaOid.size());

// Runs `bool fill(ByteBuilder &)` once to measure and once into a new block
// of ctx's memory table handed out in *der, *length.  ZK_ERROR_MEMORY;
// ZK_ERROR_INVALID_INPUT_LENGTH for a value of 2^32 bytes or more;
// ZK_ERROR_INVALID_ENCODING when the fill fails.  Nothing is handed out on
// failure.
template <typename Fill>
int buildAlloc(ZkLibCtx *ctx, Fill &&fill, std::uint8_t **der, std::uint32_t *length) {
    ByteBuilder measure;
    if (!fill(measure) || !measure.ok())
        return ZK_ERROR_INVALID_ENCODING;
    if (measure.length() > 0xFFFFFFFEu)
        return ZK_ERROR_INVALID_INPUT_LENGTH;
    const auto size = static_cast<std::uint32_t>(measure.length());
    auto *block = static_cast<std::uint8_t *>(tableAlloc(ctx->memory, size == 0 ? 1 : size, 0, "buildAlloc", __LINE__));
    if (block == nullptr)
        return ZK_ERROR_MEMORY;
    ByteBuilder write(block, size);
    if (!fill(write) || !write.ok() || write.length() != size) {
        tableFree(ctx->memory, block);
        return ZK_ERROR_INVALID_ENCODING;
    }
    *der = block;
    *length = size;
    return 0;
}

} // namespace qbr
