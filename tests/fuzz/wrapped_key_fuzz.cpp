// wrapped_key_fuzz.cpp - the wrapped-key structure from outside.
//
// Control octet bit 0 clear: CorxDecodeWrappedKeyCreate over the rest (only
// 0, 3 and 550; a value exactly on success, its items inside the value's
// own block; what reads without a digest is written back by the writer to
// the input; what reads with one is written without it and reads back to
// the same fields).  Bit 0 set: the rest split into fields for the writer
// (names stop at a NUL), and what the writer takes reads back to the same
// fields, while one octet less room writes nothing.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "qbr-core/providers/der/source/wrappedkey.h"
#include "quiblumo/quiblumo.h"

namespace wrapped_key_fuzz {

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes bytesOf(const ZkItem &item) { return item.data == nullptr ? Bytes{} : Bytes(item.data, item.data + item.len); }

bool sameItem(const ZkItem &item, const char *text) {
    if (text == nullptr)
        return item.data == nullptr;
    return item.data != nullptr && item.len == std::strlen(text) && std::memcmp(item.data, text, item.len) == 0;
}

bool sameItem(const ZkItem &item, const std::uint8_t *bytes, ZkU32 length, bool present) {
    if (!present)
        return item.data == nullptr;
    return item.data != nullptr && item.len == length && (length == 0 || std::memcmp(item.data, bytes, length) == 0);
}

bool inside(const Asn1WrappedKey *value, const ZkItem &item, ZkU32 inputLength) {
    if (item.data == nullptr)
        return item.len == 0;
    const auto *start = reinterpret_cast<const std::uint8_t *>(value + 1);
    return item.data >= start && item.data + item.len <= start + inputLength;
}

// The writer over the fields of a decoded value, as C strings for the names.
struct Rewrite {
    std::string names[3];
    CorxWrappedKeyFields fields{};
    explicit Rewrite(const Asn1WrappedKey *value) {
        const ZkItem *items[3] = {&value->wrappingKeyName, &value->hmacKeyName, &value->cardsetName};
        const char **slots[3] = {&fields.wrappingKeyName, &fields.hmacKeyName, &fields.cardsetName};
        for (int i = 0; i < 3; ++i) {
            if (items[i]->data == nullptr)
                continue;
            names[i].assign(reinterpret_cast<const char *>(items[i]->data), items[i]->len);
            *slots[i] = names[i].c_str();
        }
        fields.encryptedKey = value->encryptedKey.data;
        fields.encryptedKeyLength = value->encryptedKey.len;
        fields.pubKey = value->pubKey.data;
        fields.pubKeyLength = value->pubKey.len;
    }
};

Bytes write(const CorxWrappedKeyFields &fields, int *status) {
    std::uint64_t needed = 0;
    *status = CorxWriteWrappedKeyDer(&fields, nullptr, 0, &needed);
    if (*status != ZK_ERROR_BUFFER_TOO_SMALL)
        return {};
    Bytes out(needed + 1, 0xA5);
    // One octet short: 22, nothing written.
    std::uint64_t again = 0;
    FUZZ_CHECK(CorxWriteWrappedKeyDer(&fields, out.data(), needed - 1, &again) == ZK_ERROR_BUFFER_TOO_SMALL);
    FUZZ_CHECK(again == needed);
    for (std::uint8_t octet : out)
        FUZZ_CHECK(octet == 0xA5);
    *status = CorxWriteWrappedKeyDer(&fields, out.data(), needed, &again);
    FUZZ_CHECK(*status == 0 && again == needed && out[needed] == 0xA5);
    out.resize(needed);
    return out;
}

Asn1WrappedKey *read(const Bytes &der, int *status) {
    Asn1WrappedKey *value = nullptr;
    *status = CorxDecodeWrappedKeyCreate(qbr::fuzz::context(), der.data(), static_cast<ZkU32>(der.size()), &value);
    FUZZ_CHECK_STATUS(*status, {0, ZK_ERROR_MEMORY, ZK_ERROR_UNKNOWN_BER});
    FUZZ_CHECK((*status == 0) == (value != nullptr));
    return value;
}

void decodeCase(const Bytes &der) {
    int status = 0;
    Asn1WrappedKey *value = read(der, &status);
    if (value == nullptr)
        return;
    const auto length = static_cast<ZkU32>(der.size());
    for (const ZkItem *item : {&value->wrappingKeyName, &value->hmacKeyName, &value->cardsetName,
                               &value->encryptedKey, &value->pubKey, &value->pubKeyDigest})
        FUZZ_CHECK(inside(value, *item, length));
    FUZZ_CHECK(value->wrappingKeyName.data != nullptr && value->hmacKeyName.data != nullptr &&
               value->encryptedKey.data != nullptr);
    const Rewrite rewrite(value);
    int written = 0;
    const Bytes again = write(rewrite.fields, &written);
    FUZZ_CHECK(written == 0);
    if (value->pubKeyDigest.data == nullptr) {
        FUZZ_CHECK(again == der);
    } else {
        Asn1WrappedKey *back = read(again, &status);
        FUZZ_CHECK(back != nullptr);
        FUZZ_CHECK(bytesOf(back->wrappingKeyName) == bytesOf(value->wrappingKeyName));
        FUZZ_CHECK(bytesOf(back->hmacKeyName) == bytesOf(value->hmacKeyName));
        FUZZ_CHECK(bytesOf(back->cardsetName) == bytesOf(value->cardsetName) &&
                   (back->cardsetName.data == nullptr) == (value->cardsetName.data == nullptr));
        FUZZ_CHECK(bytesOf(back->encryptedKey) == bytesOf(value->encryptedKey));
        FUZZ_CHECK(bytesOf(back->pubKey) == bytesOf(value->pubKey));
        FUZZ_CHECK(back->pubKeyDigest.data == nullptr);
        Asn1WrappedKey_free(back);
    }
    Asn1WrappedKey_free(value);
}

// Fields from the input: three names (each to its NUL; a leading 0xFF
// octet leaves the card-set name out), then a length octet and the
// encrypted key, then the pubKey (empty: none).
void writeCase(qbr::fuzz::Input &in, const std::uint8_t *data, std::size_t size) {
    std::size_t at = 0;
    std::string names[3];
    bool withCardset = true;
    for (int i = 0; i < 3; ++i) {
        if (i == 2 && at < size && data[at] == 0xFF) {
            withCardset = false;
            ++at;
            continue;
        }
        while (at < size && data[at] != 0)
            names[i].push_back(static_cast<char>(data[at++]));
        if (at < size)
            ++at;
    }
    (void)in;
    const std::size_t keyLength = at < size ? data[at++] : 0;
    const std::size_t take = keyLength < size - at ? keyLength : size - at;
    const Bytes key(data + at, data + at + take);
    at += take;
    const Bytes pubKey(data + at, data + size);

    CorxWrappedKeyFields fields{};
    fields.wrappingKeyName = names[0].c_str();
    fields.hmacKeyName = names[1].c_str();
    fields.cardsetName = withCardset ? names[2].c_str() : nullptr;
    fields.encryptedKey = key.empty() ? nullptr : key.data();
    fields.encryptedKeyLength = static_cast<ZkU32>(key.size());
    fields.pubKey = pubKey.empty() ? nullptr : pubKey.data();
    fields.pubKeyLength = static_cast<ZkU32>(pubKey.size());
    int status = 0;
    const Bytes der = write(fields, &status);
    FUZZ_CHECK_STATUS(status, {0, ZK_ERROR_INVALID_INPUT});
    if (status != 0)
        return;
    Asn1WrappedKey *value = read(der, &status);
    FUZZ_CHECK(value != nullptr);
    FUZZ_CHECK(sameItem(value->wrappingKeyName, fields.wrappingKeyName));
    FUZZ_CHECK(sameItem(value->hmacKeyName, fields.hmacKeyName));
    FUZZ_CHECK(sameItem(value->cardsetName, fields.cardsetName));
    FUZZ_CHECK(sameItem(value->encryptedKey, key.data(), fields.encryptedKeyLength, true));
    FUZZ_CHECK(sameItem(value->pubKey, pubKey.data(), fields.pubKeyLength, !pubKey.empty()));
    FUZZ_CHECK(value->pubKeyDigest.data == nullptr);
    Asn1WrappedKey_free(value);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size == 0 || size > 8192)
        return 0;
    qbr::fuzz::Input in(data, size);
    const std::uint8_t control = in.byte();
    if ((control & 1) == 0)
        decodeCase(Bytes(data + 1, data + size));
    else
        writeCase(in, data + 1, size - 1);
    return 0;
}

} // namespace wrapped_key_fuzz
