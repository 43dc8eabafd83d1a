// setprivatekey.cpp - a key portion from a key server read back into an IBE
// private key object (the bounded reader over X.690 DER).
#include "qbr-core/ibe/cert/setprivatekey.h"

#include <cstring>

#include "qbr-core/crypto/object/keyobj.h"
#include "qbr-core/crypto/object/libctx_layout.h"
#include "qbr-core/crypto/util/byte_reader.h"
#include "qbr-core/crypto/util/error_site.h"
#include "qbr-core/ibe/identity/id_keyitems.h"
#include "qbr-core/providers/der/oids.h"
#include "qbr-core/providers/der/source/derhelp.h"
#include "quiblumo/zk_ibe.h"
#include "quiblumo/zk_status.h"

namespace {

constexpr const char kSource[] = "qbr-core/ibe/cert/setprivatekey";

// One element of the given tag: its content in a sub-reader.
bool readElement(qbr::ByteReader &in, std::uint8_t tag, qbr::ByteReader &content) {
    qbr::ByteReader probe = in;
    qbr::der::TagAndLength header;
    if (qbr::der::readTagAndLength(probe, 0, header) != 0 || header.tag != tag || header.length > probe.remaining())
        return false;
    if (!probe.readSub(static_cast<std::size_t>(header.length), content))
        return false;
    in = probe;
    return true;
}

struct Portion {
    const std::uint8_t *format = nullptr;
    std::size_t formatLength = 0;
    const std::uint8_t *value = nullptr;
    std::size_t valueLength = 0;
};

bool readPortion(const std::uint8_t *der, std::uint32_t length, Portion &portion) {
    qbr::ByteReader whole(der, length);
    qbr::ByteReader outer;
    if (!readElement(whole, 0x30, outer) || !whole.empty())
        return false;
    qbr::ByteReader version;
    std::uint8_t tag = 0;
    if (outer.peek(tag) && tag == 0x02 && !readElement(outer, 0x02, version))
        return false;
    qbr::ByteReader privateData;
    qbr::ByteReader format;
    qbr::ByteReader value;
    if (!readElement(outer, 0x30, privateData) || !readElement(privateData, 0x06, format) ||
        !readElement(privateData, 0x04, value) || !privateData.empty())
        return false;
    portion.format = format.current();
    portion.formatLength = format.remaining();
    portion.value = value.current();
    portion.valueLength = value.remaining();
    return true;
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
    Portion portion;
    if (der == nullptr || !readPortion(der, derLength, portion))
        return err.raise(ZK_ERROR_INVALID_ENCODING, __LINE__, "the key portion does not decode");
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
