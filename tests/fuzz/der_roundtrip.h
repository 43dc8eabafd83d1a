// der_roundtrip.h - what the key-structure fuzz targets share: octets of the
// library's ASN.1 values, and the fixpoint of writing a decoded value.
#pragma once

#include <openssl/asn1.h>

#include <cstdint>
#include <vector>

#include "fuzz/fuzz_check.h"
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

} // namespace qbr::fuzz
