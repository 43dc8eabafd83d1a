// setprivatekey.cpp - a key portion from a key server read back into an IBE
// private key object (the portion read as the private-key coders read an
// Asn1IBEPrivateKey).
#include "qbr-core/ibe/cert/setprivatekey.h"

#include <cstring>

#include "qbr-core/crypto/object/keyobj.h"
#include "qbr-core/crypto/object/libctx_layout.h"
#include "qbr-core/crypto/util/error_site.h"
#include "qbr-core/ibe/identity/id_keyitems.h"
#include "qbr-core/providers/der/oids.h"
#include "qbr-core/providers/der/algorithms/ibecoders.h"
#include "quiblumo/zk_ibe.h"
#include "quiblumo/zk_status.h"

namespace {

constexpr const char kSource[] = "qbr-core/ibe/cert/setprivatekey";

using qbr::ibeder::PrivateKeyPtr;

// The format and value of a decoded key's private data (pointing into the
// decoded structure, which the caller keeps).
struct Portion {
    const std::uint8_t *format = nullptr;
    std::size_t formatLength = 0;
    const std::uint8_t *value = nullptr;
    std::size_t valueLength = 0;
};

Portion portionOf(const Asn1IBEPrivateKey &key) {
    const Asn1IBEPrivateData &data = *key.privateData;
    return Portion{data.format->data, data.format->length, ASN1_STRING_get0_data(data.value),
                   static_cast<std::size_t>(ASN1_STRING_length(data.value))};
}

template <std::size_t N>
bool isFormat(const Portion &portion, const std::array<std::uint8_t, N> &oid) {
    return portion.formatLength == N && std::memcmp(portion.format, oid.data(), N) == 0;
}

ZkItem itemOf(const std::uint8_t *bytes, std::size_t length) {
    return ZkItem{const_cast<unsigned char *>(bytes), static_cast<ZkU32>(length)};
}

} // namespace

int CorxSetPrivateKeyObject(ZkLibCtx *ctx, ZkParameterObject *params, const std::uint8_t *identity,
                            std::uint32_t identityLength, const CorxEncryptedKeyDistrict *encryptedEntry,
                            const std::uint8_t *der, std::uint32_t derLength, const char *keyText, ZkKeyObject *key) {
    const qbr::ErrorSite err(ctx, key, kSource, "CorxSetPrivateKeyObject");
    if (der == nullptr)
        return err.raise(ZK_ERROR_INVALID_ENCODING, __LINE__, "no key portion");
    Asn1IBEPrivateKey *decoded = nullptr;
    const int read = CorxDecodeIBEPriKeyDataCreate(ctx, der, derLength, &decoded);
    const PrivateKeyPtr held(decoded);
    if (read == ZK_ERROR_UNKNOWN_BER)
        return err.raise(ZK_ERROR_INVALID_ENCODING, __LINE__, "the key portion does not decode");
    if (read != 0)
        return err.pass(read, __LINE__);
    const Portion portion = portionOf(*held);
    if (portion.formatLength != qbr::oid::kIbeKeyFormatBfShort.size())
        return err.raise(ZK_ERROR_INVALID_ENCODING, __LINE__, "a key format of another length");
    const bool bf = isFormat(portion, qbr::oid::kIbeKeyFormatBfShort);
    const bool bb1 = isFormat(portion, qbr::oid::kIbeKeyFormatBb);
    const bool bbx = isFormat(portion, qbr::oid::kIbeKeyFormatBbx);
    if (!bf && !bb1 && !bbx)
        return err.raise(ZK_ERROR_INVALID_ENCODING, __LINE__, "an unknown key format");
    // A key that came encrypted is no plain key, whatever its scheme.
    if (encryptedEntry != nullptr)
        return err.raise(ZK_ERROR_UNIMPLEMENTED, __LINE__, "encrypted keys are not unwrapped");
    if (portion.valueLength == 0 || (!bf && portion.valueLength % 4 != 0))
        return err.raise(ZK_ERROR_INVALID_ENCODING, __LINE__, "key data of a length the scheme cannot split");

    ZkIBEPrivateKeyInfo info{};
    info.params = params;
    info.identity = itemOf(identity, identityLength);
    ZkKeyParam param = nullptr;
    if (bf) {
        info.point1 = ZkECPointInfo{0, ZkItem{nullptr, 0}, itemOf(portion.value, portion.valueLength)};
        param = ZkKeyParamBFType1IBEPrivate;
    } else {
        const std::size_t quarter = portion.valueLength / 4;
        const std::uint8_t *v = portion.value;
        info.point1 = ZkECPointInfo{0, itemOf(v, quarter), itemOf(v + quarter, quarter)};
        info.point2 = ZkECPointInfo{0, itemOf(v + 2 * quarter, quarter), itemOf(v + 3 * quarter, quarter)};
        param = bb1 ? ZkKeyParamBBType1IBEPrivate : ZkKeyParamBBXPrivate;
    }
    if (int status = ZkSetKeyParam(key, param, &info); status != 0)
        return err.pass(status, __LINE__);
    if (keyText != nullptr) {
        const std::size_t length = std::strlen(keyText);
        auto *copy = static_cast<char *>(qbr::tableAlloc(ctx->memory, static_cast<std::uint32_t>(length + 1),
                                                         ZK_MEM_FLAG_NONE, err.function(), __LINE__));
        if (copy == nullptr) {
            CorxClearKeyObject(key);
            return err.raise(ZK_ERROR_MEMORY, __LINE__);
        }
        std::memcpy(copy, keyText, length + 1);
        ZkItem &slot = key->attached[kKeyAttachedResponseMessage];
        qbr::tableFree(ctx->memory, slot.data);
        slot = ZkItem{reinterpret_cast<unsigned char *>(copy), static_cast<ZkU32>(length)};
    }
    return 0;
}
