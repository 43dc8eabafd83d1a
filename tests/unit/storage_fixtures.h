// storage_fixtures.h - objects the storage tests store and fill: an
// identity holding its encoding, a symmetric key read from its stored form,
// districts, certificates and policies in chosen states.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "qbr-core/crypto/object/keyobj.h"
#include "qbr-core/crypto/object/libctx_layout.h"
#include "qbr-core/ibe/district/district_layout.h"
#include "qbr-core/ibe/identity/identity.h"
#include "quiblumo/quiblumo.h"
#include "quiblumo/zk_filestore.h"
#include "quiblumo/zk_storage.h"
#include "support/test_context.h"

namespace qbr::test::storage {

// A library context with a multiple-precision context (districts need one).
class StoreTest {
public:
    explicit StoreTest(ZkMemoryImpl memory = ZkMemoryImplDefault) : test_(true, memory) {
        ZkCreateMpIntCtx(test_.ctx(), ZkMpIntImplOpenSSL, nullptr, &mp_);
        ZkSetLibCtxParam(test_.ctx(), ZkLibCtxParamMpCtx, mp_);
    }
    ~StoreTest() {
        ZkSetLibCtxParam(test_.ctx(), ZkLibCtxParamStorageCtx, nullptr);
        ZkSetLibCtxParam(test_.ctx(), ZkLibCtxParamMpCtx, nullptr);
        ZkDestroyMpIntCtx(&mp_);
    }
    ZkLibCtx *ctx() const { return test_.ctx(); }

private:
    qbr::test::TestContext test_;
    ZkMpIntCtx *mp_ = nullptr;
};

// A stored symmetric key: AES key type word, identity 300d...71726f,
// 16 key bytes 00..0f.
inline const std::vector<unsigned char> &symKeyRecord() {
    static const std::vector<unsigned char> record = {
        0x30, 0x2a, 0x02, 0x05, 0x00, 0x81, 0x80, 0x00, 0x00, 0x04, 0x0f, 0x30, 0x0d, 0x02, 0x01, 0x04,
        0x04, 0x08, 0x74, 0x65, 0x73, 0x74, 0x2e, 0x71, 0x72, 0x6f, 0x04, 0x10, 0x00, 0x01, 0x02, 0x03,
        0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f};
    return record;
}

inline std::vector<unsigned char> symKeyRecordFor(unsigned char idByte, unsigned char keyByte) {
    std::vector<unsigned char> record = symKeyRecord();
    record[25] = idByte;  // last byte of the identity encoding
    record[28] = keyByte; // first key byte
    return record;
}

inline void setBytes(ZkLibCtx *ctx, ZkItem &item, const void *bytes, std::uint32_t length) {
    auto *data = static_cast<unsigned char *>(qbr::tableAlloc(ctx->memory, length + 1, 0, __func__, __LINE__));
    std::memcpy(data, bytes, length);
    data[length] = 0;
    item.data = data;
    item.len = length;
}

struct Identity {
    explicit Identity(ZkLibCtx *ctx, const std::vector<unsigned char> &encoding = {}) {
        ZkCreateIdentityObject(ctx, ZkIdentityImplBasic, nullptr, &id);
        if (!encoding.empty()) {
            setBytes(ctx, id->encoding, encoding.data(), static_cast<std::uint32_t>(encoding.size()));
            id->encodedVersion = 1;
        }
    }
    ~Identity() { ZkDestroyIdentityObject(&id); }
    ZkIdentityObject *id = nullptr;
};

// The identity encoding inside a symmetric-key record.
inline std::vector<unsigned char> encodingOf(const std::vector<unsigned char> &record) {
    return std::vector<unsigned char>(record.begin() + 11, record.begin() + 26);
}

struct Key {
    explicit Key(ZkLibCtx *ctx) { ZkCreateKeyObject(ctx, ZkKeyImplDefault, nullptr, &key); }
    Key(ZkLibCtx *ctx, const std::vector<unsigned char> &record) : Key(ctx) {
        ZkDeserializeSymmetricKey(ctx, record.data(), static_cast<ZkU32>(record.size()), key);
    }
    ~Key() { ZkDestroyKeyObject(&key); }
    std::vector<unsigned char> bytes() const {
        ZkItem *item = nullptr;
        if (ZkGetKeyParam(key, ZkKeyParamSymmetricData, reinterpret_cast<void **>(&item)) != 0 || item == nullptr)
            return {};
        return std::vector<unsigned char>(item->data, item->data + item->len);
    }
    ZkKeyObject *key = nullptr;
};

struct District {
    explicit District(ZkLibCtx *ctx, const char *qualified = nullptr) {
        ZkCreateDistrictObject(ctx, ZkDistrictImplBasic, nullptr, &d);
        if (qualified != nullptr)
            setBytes(ctx, d->qualifiedName, qualified, static_cast<std::uint32_t>(std::strlen(qualified)));
    }
    ~District() { ZkDestroyDistrictObject(&d); }
    ZkDistrictObject *d = nullptr;
};

struct Storage {
    explicit Storage(ZkLibCtx *ctx, int memoryLinks = 1) {
        ZkCreateStorageCtx(ctx, ZkStorageImplBasic, nullptr, &s);
        for (int i = 0; i < memoryLinks; ++i)
            ZkAddStorageProvider(s, ZkStorageMemory, nullptr);
    }
    ~Storage() { ZkDestroyStorageCtx(&s); }
    ZkStorageCtx *s = nullptr;
};

} // namespace qbr::test::storage
