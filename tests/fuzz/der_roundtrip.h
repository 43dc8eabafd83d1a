// der_roundtrip.h - what the key-structure fuzz targets share: octets of the
// library's ASN.1 values, and the fixpoint of writing a decoded value.
#pragma once

#include <openssl/asn1.h>

#include <cstdint>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "quiblumo/zk_types.h"
#include "qbr-core/providers/der/source/asn1types.h"

namespace qbr::fuzz {

using Bytes = std::vector<std::uint8_t>;

inline Bytes bytesOf(const Asn1CommonValue *value) {
    if (value == nullptr || value->length == 0)
        return Bytes();
    return Bytes(value->data, value->data + value->length);
}

inline Bytes bytesOf(const ASN1_STRING *value) {
    if (value == nullptr || ASN1_STRING_length(value) <= 0)
        return Bytes();
    const unsigned char *data = ASN1_STRING_get0_data(value);
    return Bytes(data, data + ASN1_STRING_length(value));
}

// The DER OpenSSL writes for a value of item; empty when it cannot.
inline Bytes writeItem(const ASN1_ITEM *item, ASN1_VALUE *value) {
    unsigned char *out = nullptr;
    const int length = ASN1_item_i2d(value, &out, item);
    Bytes der;
    if (length > 0)
        der.assign(out, out + length);
    OPENSSL_free(out);
    return der;
}

// A decoded value writes DER that decodes (exactly, through the library's
// reader) to a value writing the same DER: writing is a fixpoint after one
// decode, whatever BER the first decode accepted.
inline void checkWriteFixpoint(const ASN1_ITEM *item, ASN1_VALUE *decoded) {
    const Bytes first = writeItem(item, decoded);
    FUZZ_CHECK(!first.empty());
    const Exact exact(first);
    ASN1_VALUE *again = nullptr;
    FUZZ_CHECK(Asn1DecodeExact(item, exact.data(), exact.size(), &again) == 1);
    FUZZ_CHECK(writeItem(item, again) == first);
    ASN1_item_free(again, item);
}

// The three parts a key structure (PrivateKeyInfo, SubjectPublicKeyInfo)
// carries: the algorithm's OID and parameters, and the key octets.
struct KeyParts {
    Bytes oid;
    Bytes params;
    Bytes key;
};

template <typename Structure>
KeyParts partsOf(const Structure *value) {
    return {bytesOf(value->algId->oid), bytesOf(value->algId->params), bytesOf(value->encodedKey)};
}

// The library's writer of a key structure from its parts.
using KeyStructureWriter = int (*)(ZkLibCtx *ctx, const std::uint8_t *oid, ZkU32 oidLen, const std::uint8_t *params,
                                   ZkU32 paramsLen, const std::uint8_t *key, ZkU32 keyLen, std::uint8_t *out,
                                   ZkU32 outSize, ZkU32 *outLen);

// Writes the parts through the output-buffer rule; the writer must succeed
// on whatever a decode gave.  Empty parameters are handed over as absent.
inline Bytes writeParts(ZkLibCtx *ctx, KeyStructureWriter write, const KeyParts &parts) {
    Bytes written;
    const int encoded = writeByRule(
        [&](std::uint8_t *out, ZkU32 outSize, ZkU32 *length) {
            return write(ctx, parts.oid.data(), static_cast<ZkU32>(parts.oid.size()),
                         parts.params.empty() ? nullptr : parts.params.data(), static_cast<ZkU32>(parts.params.size()),
                         parts.key.data(), static_cast<ZkU32>(parts.key.size()), out, outSize, length);
        },
        &written);
    FUZZ_CHECK(encoded == 0);
    return written;
}

// A structure decoded from what writeParts wrote carries the same parts.
template <typename Structure>
void checkParts(const Structure *value, const KeyParts &parts) {
    FUZZ_CHECK(value != nullptr);
    FUZZ_CHECK(bytesOf(value->algId->oid) == parts.oid);
    FUZZ_CHECK(bytesOf(value->algId->params) == parts.params);
    FUZZ_CHECK(bytesOf(value->encodedKey) == parts.key);
}

} // namespace qbr::fuzz
