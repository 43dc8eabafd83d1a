// storage_construct_fuzz.cpp - stored records read back into entries: the
// entry codec's construct (CorxStorageConstructEntry) of a memory-store
// link, for every entry type a store keeps (1 to 13).
//
// Input: type octet (modulo the table below), mode octet (bit 0: the
// qualified mode of the district types; bit 1: no reference, for type 8
// one that takes any element), then the record.
//
// Invariants: only statuses of the status table, never "unimplemented";
// types 1 and 3 without their reference (domain name, district) 564;
// a refused record leaves the entry as it was made (key empty, policy
// without text, district without parameters, token entry and item unset);
// an accepted record of types 4, 7 and 9 is written back by the codec
// into a record that reads again into a fresh entry and is written the
// same (for type 9, exactly the input); a cache entry holds
// exactly the value a model of the cache record (key length, key, value)
// finds.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "qbr-core/crypto/object/keyobj.h"
#include "qbr-core/crypto/object/libctx_layout.h"
#include "qbr-core/crypto/util/secure_buffer.h"
#include "qbr-core/ibe/district/district_layout.h"
#include "qbr-core/providers/policy/policyctx_layout.h"
#include "qbr-core/providers/storage/storage_layout.h"
#include "quiblumo/zk_cache.h"
#include "quiblumo/zk_cert.h"
#include "quiblumo/zk_district.h"
#include "quiblumo/zk_key.h"
#include "quiblumo/zk_mpint.h"
#include "quiblumo/zk_policy.h"
#include "quiblumo/zk_storage.h"

namespace storage_construct_fuzz {

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t kTypes[] = {1, 2, 3, 5, 6, 7, 9, 10, 11, 12, 13, 4, 8};

ZkMpIntCtx *mpCtx() {
    static ZkMpIntCtx *shared = [] {
        ZkMpIntCtx *mp = nullptr;
        FUZZ_CHECK(ZkCreateMpIntCtx(qbr::fuzz::context(), ZkMpIntImplOpenSSL, nullptr, &mp) == 0);
        return mp;
    }();
    return shared;
}

// One memory-store link per process; the chain installs the default codec.
ZkStorageCtx *link() {
    static ZkStorageCtx *shared = [] {
        ZkStorageCtx *storage = nullptr;
        FUZZ_CHECK(ZkCreateStorageCtx(qbr::fuzz::context(), ZkStorageImplBasic, nullptr, &storage) == 0);
        FUZZ_CHECK(ZkAddStorageProvider(storage, ZkStorageMemory, nullptr) == 0);
        FUZZ_CHECK(storage->entryCodec != nullptr);
        return storage;
    }();
    return shared;
}

int noPolicy(ZkPolicyCtx **, void *, ZkU32) { return 0; }

bool known(int status) {
    static const char *unknown = ZkGetErrorAsString(nullptr, 0x7fffff00u);
    return status == 0 || std::strcmp(ZkGetErrorAsString(nullptr, static_cast<ZkU32>(status)), unknown) != 0;
}

// The entry object of a type, as a caller hands it to a retrieve.
struct Entry {
    std::uint32_t type;
    ZkKeyObject *key = nullptr;
    ZkCertObject *cert = nullptr;
    ZkPolicyCtx *policy = nullptr;
    ZkIBECacheCtx *cache = nullptr;
    std::uint8_t cacheReference[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    ZkStorageIBECacheRef cacheRef{cacheReference, sizeof cacheReference, nullptr};
    ZkStorageIBECacheRef anyCacheRef{nullptr, 0, nullptr}; // any element
    ZkDistrictObject *district = nullptr;
    ZkStorageTokenEntry token{};
    std::uint8_t itemBytes[256];
    ZkItem item{};

    explicit Entry(std::uint32_t t) : type(t) {
        ZkLibCtx *ctx = qbr::fuzz::context();
        switch (type) {
        case 4:
        case 5:
        case 9:
        case 10:
            FUZZ_CHECK(ZkCreateKeyObject(ctx, ZkKeyImplMpCtx, mpCtx(), &key) == 0);
            break;
        case 8:
            FUZZ_CHECK(ZkCreateIBECacheCtx(ctx, ZkIBECacheCtxImplBasic, nullptr, &cache) == 0);
            cacheRef.mpCtx = mpCtx();
            anyCacheRef.mpCtx = mpCtx();
            break;
        case 6:
            FUZZ_CHECK(ZkCreateCertObject(ctx, ZkCertImplMpCtx, mpCtx(), &cert) == 0);
            break;
        case 7:
            FUZZ_CHECK(ZkCreatePolicyCtx(ctx, noPolicy, nullptr, &policy) == 0);
            break;
        case 12:
        case 13:
            item = ZkItem{itemBytes, sizeof itemBytes};
            break;
        default: // 1, 2, 3, 11: a district (type 3: the reference)
            FUZZ_CHECK(ZkCreateDistrictObject(ctx, ZkDistrictImplMpCtx, mpCtx(), &district) == 0);
            break;
        }
    }
    ~Entry() {
        ZkDestroyKeyObject(&key);
        ZkDestroyCertObject(&cert);
        ZkDestroyPolicyCtx(&policy);
        ZkDestroyIBECacheCtx(&cache);
        ZkDestroyDistrictObject(&district);
    }
    Entry(const Entry &) = delete;
    Entry &operator=(const Entry &) = delete;

    char domain[12] = "example.com";
    void *reference() {
        switch (type) {
        case 1:
            return domain;
        case 3:
            return district;
        case 8:
            return &cacheRef;
        default:
            return nullptr;
        }
    }
    void *object() {
        switch (type) {
        case 8:
            return cache;
        case 4:
        case 5:
        case 9:
        case 10:
            return key;
        case 6:
            return cert;
        case 7:
            return policy;
        case 12:
        case 13:
            return &item;
        case 3:
            return &token;
        default:
            return district;
        }
    }
    // Nothing was loaded into the object.
    bool untouched() const {
        switch (type) {
        case 4:
        case 5:
        case 9:
        case 10:
            return key->typeWord == 0 && key->data == nullptr;
        case 7:
            return policy->xmlText == nullptr;
        case 3:
            return token.token == nullptr;
        case 2:
        case 11:
            return district->paramsText.data == nullptr;
        default:
            return true;
        }
    }
};

int construct(Entry &entry, std::uint32_t mode, const std::uint8_t *record, std::size_t size,
              bool withReference = true) {
    ZkStorageCtx *l = link();
    ZkTime time{};
    void *reference = withReference ? entry.reference() : entry.type == 8 ? &entry.anyCacheRef : nullptr;
    return l->entryCodec->construct(l, entry.type, 0, reference, entry.object(), mode, &time, record,
                                    static_cast<std::uint32_t>(size));
}

// The record the codec writes for a filled entry.
Bytes record(Entry &entry, std::uint32_t mode) {
    ZkStorageCtx *l = link();
    unsigned char *value = nullptr;
    std::uint32_t valueLength = 0, keyLength = 0;
    const int status = l->entryCodec->byteArrays(l, entry.type, nullptr, entry.object(), nullptr, 0, mode, nullptr,
                                                 &keyLength, &value, &valueLength);
    FUZZ_CHECK(status == 0);
    FUZZ_CHECK(value != nullptr);
    Bytes out(value, value + valueLength);
    qbr::wipeFree(qbr::fuzz::context()->memory, value);
    return out;
}

// The record without the leading storage time of the timed kinds.
Bytes untimed(std::uint32_t type, const Bytes &bytes) {
    const std::size_t skip = type == 7 ? 9 : 0;
    return bytes.size() >= skip ? Bytes(bytes.begin() + static_cast<long>(skip), bytes.end()) : bytes;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    qbr::fuzz::Input in(data, size);
    const std::uint32_t type = kTypes[in.byte() % (sizeof kTypes / sizeof kTypes[0])];
    const std::uint8_t control = in.byte();
    const std::uint32_t mode = control & 1;
    const bool withReference = (control & 2) == 0;
    qbr::fuzz::Exact input(in.rest(), in.restSize());

    Entry entry(type);
    const int status = construct(entry, mode, input.data(), input.size(), withReference);
    FUZZ_CHECK(known(status));
    FUZZ_CHECK(status != ZK_ERROR_UNIMPLEMENTED);
    if (!withReference && (type == 1 || type == 3))
        FUZZ_CHECK(status == ZK_ERROR_INVALID_STORAGE_REF);
    if (status != 0) {
        FUZZ_CHECK(entry.untouched());
        if (type == 12 || type == 13)
            FUZZ_CHECK(status != ZK_ERROR_BUFFER_TOO_SMALL || entry.item.len > sizeof entry.itemBytes);
        return 0;
    }
    if (type == 3) {
        FUZZ_CHECK(entry.token.token != nullptr);
        return 0;
    }
    if (type != 4 && type != 7 && type != 9 && type != 12 && type != 13)
        return 0;
    if (type == 12 || type == 13) {
        // The cache record: the key length (u32, little-endian), the key,
        // then the value, which is all the entry keeps.
        const std::uint32_t keyLength = input.data()[0] | std::uint32_t(input.data()[1]) << 8 |
                                        std::uint32_t(input.data()[2]) << 16 | std::uint32_t(input.data()[3]) << 24;
        FUZZ_CHECK(entry.item.len == input.size() - 4 - keyLength);
        FUZZ_CHECK(std::memcmp(entry.item.data, input.data() + 4 + keyLength, entry.item.len) == 0);
        return 0;
    }
    const Bytes written = record(entry, mode);
    if (type == 9)
        FUZZ_CHECK(written == Bytes(input.data(), input.data() + input.size()));
    Entry again(type);
    FUZZ_CHECK(construct(again, mode, written.data(), written.size()) == 0);
    FUZZ_CHECK(untimed(type, record(again, mode)) == untimed(type, written));
    return 0;
}

} // namespace storage_construct_fuzz
