// symkey_deserialize_fuzz.cpp - stored symmetric keys from outside:
// ZkDeserializeSymmetricKey, CorxDecodeSymKeyData and ZkSerializeSymmetricKey.
//
// Input: the DER.
//
// Invariants: the statuses are the known ones; a model of the stored form,
// written here from SEQUENCE { INTEGER, OCTET STRING, OCTET STRING } in DER,
// decides ZK_ERROR_UNKNOWN_BER and the three fields; a refused form leaves
// the key empty; a loaded key serialises under the output-buffer rule to the
// input itself (the type word gains only the held-in-object bit).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "qbr-core/crypto/object/keyobj.h"
#include "qbr-core/providers/storage/filestorage/entrytypes.h"
#include "quiblumo/zk_filestore.h"
#include "quiblumo/zk_key.h"

namespace symkey_deserialize_fuzz {

namespace {

using namespace qbr::fuzz;

struct Span {
    const std::uint8_t *p;
    std::size_t n;
};

// One DER element with the shortest definite length.
bool element(Span &in, std::uint8_t tag, Span &content) {
    if (in.n < 2 || in.p[0] != tag)
        return false;
    std::size_t length = in.p[1], header = 2;
    if (length & 0x80) {
        const std::size_t octets = length & 0x7F;
        if (octets == 0 || octets > 4 || in.n < 2 + octets || in.p[2] == 0)
            return false;
        length = 0;
        for (std::size_t i = 0; i < octets; ++i)
            length = length << 8 | in.p[2 + i];
        if (length < 0x80)
            return false;
        header += octets;
    }
    if (length > in.n - header)
        return false;
    content = Span{in.p + header, length};
    in = Span{in.p + header + length, in.n - header - length};
    return true;
}

struct Model {
    std::uint32_t keyType;
    Span id, key;
};

bool model(const std::uint8_t *data, std::size_t size, Model &m) {
    Span in{data, size}, seq{}, integer{};
    if (!element(in, 0x30, seq) || in.n != 0 || !element(seq, 0x02, integer))
        return false;
    if (integer.n < 1 || integer.n > 5 || (integer.p[0] & 0x80) != 0)
        return false;
    if (integer.n > 1 && integer.p[0] == 0 && (integer.p[1] & 0x80) == 0)
        return false;
    if (integer.n == 5 && integer.p[0] != 0)
        return false;
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < integer.n; ++i)
        v = v << 8 | integer.p[i];
    m.keyType = static_cast<std::uint32_t>(v);
    return element(seq, 0x04, m.id) && element(seq, 0x04, m.key) && seq.n == 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    ZkLibCtx *ctx = context();
    Exact der(data, size);
    Model m{};
    const bool accepted = model(der.data(), size, m);

    const std::uint8_t *id = nullptr;
    const std::uint8_t *keyData = nullptr;
    std::uint32_t idLength = 0, keyLength = 0, keyType = 0;
    const int decoded = CorxDecodeSymKeyData(ctx, der.data(), der.size(), &id, &idLength, &keyData, &keyLength, &keyType);
    FUZZ_CHECK_STATUS(decoded, {0, ZK_ERROR_UNKNOWN_BER});
    FUZZ_CHECK((decoded == 0) == accepted);
    if (decoded == 0) {
        FUZZ_CHECK(keyType == m.keyType && idLength == m.id.n && keyLength == m.key.n);
        FUZZ_CHECK(idLength == 0 || id == m.id.p);
        FUZZ_CHECK(keyLength == 0 || keyData == m.key.p);
    } else {
        FUZZ_CHECK(id == nullptr && keyData == nullptr && idLength == 0 && keyLength == 0 && keyType == 0);
    }

    ZkKeyObject *key = nullptr;
    FUZZ_CHECK(ZkCreateKeyObject(ctx, ZkKeyImplDefault, nullptr, &key) == 0);
    const int status = ZkDeserializeSymmetricKey(ctx, der.data(), der.size(), key);
    FUZZ_CHECK_STATUS(status, {0, ZK_ERROR_UNKNOWN_BER, ZK_ERROR_INVALID_STORAGE_ENTRY, ZK_ERROR_UNSUPPORTED});
    if (!accepted)
        FUZZ_CHECK(status == ZK_ERROR_UNKNOWN_BER);
    if (status != 0) {
        FUZZ_CHECK(key->typeWord == 0 && key->data == nullptr && key->attached[0].data == nullptr);
    } else {
        FUZZ_CHECK((m.keyType & 0x03000000u) != 0 && m.key.n > 0);
        FUZZ_CHECK(key->typeWord == (m.keyType | ZK_KEY_HELD_IN_OBJECT));
        std::vector<std::uint8_t> out;
        const int written = writeByRule(
            [&](std::uint8_t *buffer, ZkU32 capacity, ZkU32 *length) {
                return ZkSerializeSymmetricKey(ctx, key, buffer, capacity, length);
            },
            &out);
        FUZZ_CHECK(written == 0);
        if ((m.keyType & ZK_KEY_HELD_IN_OBJECT) != 0) {
            FUZZ_CHECK(out.size() == size && std::memcmp(out.data(), data, size) == 0);
        } else {
            Model again{};
            FUZZ_CHECK(model(out.data(), out.size(), again));
            FUZZ_CHECK(again.keyType == (m.keyType | ZK_KEY_HELD_IN_OBJECT));
            FUZZ_CHECK(again.id.n == m.id.n && std::memcmp(again.id.p, m.id.p, m.id.n) == 0);
            FUZZ_CHECK(again.key.n == m.key.n && std::memcmp(again.key.p, m.key.p, m.key.n) == 0);
        }
    }
    ZkDestroyKeyObject(&key);
    return 0;
}

} // namespace symkey_deserialize_fuzz
