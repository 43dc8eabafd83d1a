// distlists.cpp - the owned lists of a district and their copies.
#include "qbr-core/ibe/district/distlists.h"

#include <cstring>

#include "qbr-core/crypto/object/libctx_layout.h"
#include "qbr-core/crypto/util/error_site.h"
#include "quiblumo/zk_status.h"

namespace {

constexpr const char kSource[] = "qbr-core/ibe/district/lists";

using qbr::ErrorSite;

// A list grown by one: a new array of count + 1 elements holding the old
// ones; the caller fills the last and frees the old array.
template <typename T>
T *grownArray(ZkMemoryCtx *memory, const T *old, std::uint32_t count) {
    auto *grown = static_cast<T *>(
        qbr::district::allocArray(memory, static_cast<std::uint64_t>(count) + 1, sizeof(T), "grownArray", __LINE__));
    if (grown != nullptr && count > 0)
        std::memcpy(grown, old, static_cast<std::size_t>(count) * sizeof(T));
    return grown;
}

} // namespace

namespace qbr::district {

void *allocArray(ZkMemoryCtx *memory, std::uint64_t count, std::uint64_t size, const char *function,
                 std::uint32_t line) {
    if (size != 0 && count > UINT32_MAX / size)
        return nullptr;
    const std::uint64_t total = count * size;
    const auto bytes = static_cast<std::uint32_t>(total == 0 ? 1 : total);
    void *block = tableAlloc(memory, bytes, ZK_MEM_FLAG_NONE, function, line);
    if (block != nullptr)
        std::memset(block, 0, bytes);
    return block;
}

int copyBytes(ZkMemoryCtx *memory, const void *bytes, std::uint32_t length, bool terminate, ZkItem &out) {
    out = ZkItem{};
    if (length == 0 && !terminate)
        return 0;
    auto *copy = static_cast<unsigned char *>(
        allocArray(memory, static_cast<std::uint64_t>(length) + (terminate ? 1 : 0), 1, "copyBytes", __LINE__));
    if (copy == nullptr)
        return ZK_ERROR_MEMORY;
    if (length > 0)
        std::memcpy(copy, bytes, length);
    out.data = copy;
    out.len = length;
    return 0;
}

int copyText(ZkMemoryCtx *memory, const char *text, std::uint32_t length, char **out) {
    ZkItem item{};
    if (int status = copyBytes(memory, text, length, true, item); status != 0)
        return status;
    *out = reinterpret_cast<char *>(item.data);
    return 0;
}

void freeItem(ZkMemoryCtx *memory, ZkItem &item) {
    tableFree(memory, item.data);
    item = ZkItem{};
}

void freeText(ZkMemoryCtx *memory, char *&text) {
    tableFree(memory, text);
    text = nullptr;
}

void freeOidList(ZkMemoryCtx *memory, ZkDistrictOidList &list) {
    for (std::uint32_t i = 0; i < list.count; ++i)
        freeItem(memory, list.oids[i]);
    tableFree(memory, list.oids);
    list = ZkDistrictOidList{};
}

void freeExtensionList(ZkMemoryCtx *memory, ZkDistrictExtensionList &list) {
    for (std::uint32_t i = 0; i < list.count; ++i) {
        tableFree(memory, list.extensions[i].oid);
        tableFree(memory, list.extensions[i].value);
    }
    tableFree(memory, list.extensions);
    list = ZkDistrictExtensionList{};
}

void freeCertList(ZkMemoryCtx *memory, ZkDistrictCertList &list) {
    for (std::uint32_t i = 0; i < list.count; ++i)
        freeItem(memory, list.certificates[i]);
    tableFree(memory, list.certificates);
    list = ZkDistrictCertList{};
}

int appendExtension(ZkMemoryCtx *memory, ZkDistrictExtensionList &list, const unsigned char *oid,
                    std::uint32_t oidLength, std::uint32_t critical, const unsigned char *value,
                    std::uint32_t valueLength) {
    ZkItem oidCopy{};
    ZkItem valueCopy{};
    ZkDistrictExtension *grown = nullptr;
    if (copyBytes(memory, oid, oidLength, false, oidCopy) != 0 ||
        copyBytes(memory, value, valueLength, false, valueCopy) != 0 ||
        (grown = grownArray(memory, list.extensions, list.count)) == nullptr) {
        freeItem(memory, oidCopy);
        freeItem(memory, valueCopy);
        return ZK_ERROR_MEMORY;
    }
    grown[list.count] = ZkDistrictExtension{oidCopy.data, oidCopy.len, critical != 0 ? 1u : 0u, valueCopy.data,
                                            valueCopy.len};
    tableFree(memory, list.extensions);
    list.extensions = grown;
    ++list.count;
    return 0;
}

int appendCert(ZkMemoryCtx *memory, ZkDistrictCertList &list, const unsigned char *der, std::uint32_t length) {
    ZkItem copy{};
    ZkItem *grown = nullptr;
    if (copyBytes(memory, der, length, false, copy) != 0 ||
        (grown = grownArray(memory, list.certificates, list.count)) == nullptr) {
        freeItem(memory, copy);
        return ZK_ERROR_MEMORY;
    }
    grown[list.count] = copy;
    tableFree(memory, list.certificates);
    list.certificates = grown;
    ++list.count;
    return 0;
}

int adoptParamObject(ZkDistrictObject *district, ZkParameterObject **object) {
    ZkMemoryCtx *memory = memoryOf(district);
    ZkParameterObject **grown = grownArray(memory, district->paramObjects, district->paramCount);
    if (grown == nullptr)
        return ZK_ERROR_MEMORY;
    grown[district->paramCount] = *object;
    *object = nullptr;
    tableFree(memory, district->paramObjects);
    district->paramObjects = grown;
    if (district->paramCount++ == 0)
        district->currentParams = grown[0];
    return 0;
}

int adoptNamedSet(ZkDistrictObject *district, const unsigned char *identifier, std::uint32_t identifierLength,
                  ZkParameterObject **object) {
    ZkMemoryCtx *memory = memoryOf(district);
    ZkItem copy{};
    CorxDistrictNamedSet *grown = nullptr;
    if (copyBytes(memory, identifier, identifierLength, false, copy) != 0 ||
        (grown = grownArray(memory, district->namedSets, district->namedCount)) == nullptr) {
        freeItem(memory, copy);
        return ZK_ERROR_MEMORY;
    }
    grown[district->namedCount] = CorxDistrictNamedSet{copy, *object};
    *object = nullptr;
    tableFree(memory, district->namedSets);
    district->namedSets = grown;
    ++district->namedCount;
    return 0;
}

void releaseParamObjects(ZkDistrictObject *district) {
    for (std::uint32_t i = 0; i < district->paramCount; ++i)
        ZkDestroyParameterObject(&district->paramObjects[i]);
    tableFree(memoryOf(district), district->paramObjects);
    district->paramObjects = nullptr;
    district->paramCount = 0;
    district->currentParams = nullptr;
}

void releaseNamedSets(ZkDistrictObject *district) {
    ZkMemoryCtx *memory = memoryOf(district);
    for (std::uint32_t i = 0; i < district->namedCount; ++i) {
        freeItem(memory, district->namedSets[i].identifier);
        ZkDestroyParameterObject(&district->namedSets[i].params);
    }
    tableFree(memory, district->namedSets);
    district->namedSets = nullptr;
    district->namedCount = 0;
}

const ZkDistrictExtension *findExtension(const ZkDistrictObject *district, const unsigned char *oid,
                                         std::uint32_t oidLength) {
    const ZkDistrictExtensionList &list = district->extensions;
    for (std::uint32_t i = 0; i < list.count; ++i) {
        const ZkDistrictExtension &extension = list.extensions[i];
        if (extension.oidLength == oidLength && oidLength > 0 && std::memcmp(extension.oid, oid, oidLength) == 0)
            return &extension;
    }
    return nullptr;
}

} // namespace qbr::district

int CorxCopyOidListAlloc(ZkLibCtx *ctx, const ZkDistrictOidList *source, ZkDistrictOidList *target) {
    ErrorSite err(ctx, nullptr, kSource, "CorxCopyOidListAlloc");
    ZkMemoryCtx *memory = ctx->memory;
    *target = ZkDistrictOidList{};
    if (source->count == 0)
        return 0;
    auto *oids = static_cast<ZkItem *>(
        qbr::district::allocArray(memory, source->count, sizeof(ZkItem), "CorxCopyOidListAlloc", __LINE__));
    if (oids == nullptr)
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    ZkDistrictOidList copy{source->count, oids};
    for (std::uint32_t i = 0; i < source->count; ++i) {
        if (qbr::district::copyBytes(memory, source->oids[i].data, source->oids[i].len, false, oids[i]) != 0) {
            qbr::district::freeOidList(memory, copy);
            return err.raise(ZK_ERROR_MEMORY, __LINE__);
        }
    }
    *target = copy;
    return 0;
}

int CorxCopyExtensionListAlloc(ZkLibCtx *ctx, const ZkDistrictExtensionList *source,
                               ZkDistrictExtensionList *target) {
    ErrorSite err(ctx, nullptr, kSource, "CorxCopyExtensionListAlloc");
    ZkMemoryCtx *memory = ctx->memory;
    *target = ZkDistrictExtensionList{};
    if (source->count == 0)
        return 0;
    auto *extensions = static_cast<ZkDistrictExtension *>(qbr::district::allocArray(
        memory, source->count, sizeof(ZkDistrictExtension), "CorxCopyExtensionListAlloc", __LINE__));
    if (extensions == nullptr)
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    ZkDistrictExtensionList copy{source->count, extensions};
    for (std::uint32_t i = 0; i < source->count; ++i) {
        const ZkDistrictExtension &from = source->extensions[i];
        ZkItem oid{};
        ZkItem value{};
        const bool copied = qbr::district::copyBytes(memory, from.oid, from.oidLength, false, oid) == 0 &&
                            qbr::district::copyBytes(memory, from.value, from.valueLength, false, value) == 0;
        extensions[i] = ZkDistrictExtension{oid.data, oid.len, from.critical, value.data, value.len};
        if (!copied) {
            qbr::district::freeExtensionList(memory, copy);
            return err.raise(ZK_ERROR_MEMORY, __LINE__);
        }
    }
    *target = copy;
    return 0;
}

int CorxCopyCertListAlloc(ZkLibCtx *ctx, const ZkDistrictCertList *source, ZkDistrictCertList *target) {
    ErrorSite err(ctx, nullptr, kSource, "CorxCopyCertListAlloc");
    ZkMemoryCtx *memory = ctx->memory;
    *target = ZkDistrictCertList{};
    if (source->count == 0)
        return 0;
    auto *certificates = static_cast<ZkItem *>(
        qbr::district::allocArray(memory, source->count, sizeof(ZkItem), "CorxCopyCertListAlloc", __LINE__));
    if (certificates == nullptr)
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    ZkDistrictCertList copy{source->count, certificates};
    for (std::uint32_t i = 0; i < source->count; ++i) {
        if (qbr::district::copyBytes(memory, source->certificates[i].data, source->certificates[i].len, false,
                                     certificates[i]) != 0) {
            qbr::district::freeCertList(memory, copy);
            return err.raise(ZK_ERROR_MEMORY, __LINE__);
        }
    }
    *target = copy;
    return 0;
}
