// appid_algorithms.cpp - lookups in the identity algorithm table.
#include "qbr-core/ibe/identity/appid_algorithms.h"

#include <cstring>

#include "qbr-core/crypto/object/libctx_layout.h"
#include "qbr-core/crypto/util/error_site.h"
#include "quiblumo/zk_status.h"

namespace qbr::identity {

namespace {

constexpr char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lowerAscii(a[i]) != lowerAscii(b[i]))
            return false;
    return true;
}

// The table's own promises: every id's rows are adjacent and agree on name
// and sizes, and a default size leads each list.
constexpr bool rowsOfAnIdAgree() {
    for (std::size_t i = 1; i < kAppIdAlgorithms.size(); ++i) {
        const AppIdAlgorithm &a = kAppIdAlgorithms[i - 1];
        const AppIdAlgorithm &b = kAppIdAlgorithms[i];
        if (a.id == b.id) {
            if (a.name != b.name || a.sizes.count != b.sizes.count)
                return false;
            for (std::size_t k = 0; k < a.sizes.bits.size(); ++k)
                if (a.sizes.bits[k] != b.sizes.bits[k])
                    return false;
        }
        for (std::size_t j = 0; j + 1 < i; ++j)
            if (kAppIdAlgorithms[j].id == b.id && a.id != b.id)
                return false;
    }
    return true;
}
static_assert(rowsOfAnIdAgree(), "the rows of an id are adjacent and agree");

} // namespace

const AppIdAlgorithm *algorithmById(std::uint32_t id) {
    for (const AppIdAlgorithm &row : kAppIdAlgorithms)
        if (row.id == id)
            return &row;
    return nullptr;
}

const AppIdAlgorithm *algorithmByName(std::string_view name) {
    for (const AppIdAlgorithm &row : kAppIdAlgorithms)
        if (equalNoCase(row.name, name))
            return &row;
    return nullptr;
}

const AppIdAlgorithm *algorithmByOid(const std::uint8_t *octets, std::size_t length) {
    if (octets == nullptr)
        return nullptr;
    for (const AppIdAlgorithm &row : kAppIdAlgorithms)
        if (row.oidLength == length && std::memcmp(row.oid, octets, length) == 0)
            return &row;
    return nullptr;
}

int resolveAlgorithm(std::uint32_t id, std::uint32_t keySize, ResolvedAlgorithm &resolved) {
    const AppIdAlgorithm *first = algorithmById(id);
    if (first == nullptr)
        return ZK_ERROR_INVALID_ASSOCIATED_INFO;
    const std::uint32_t size = keySize == 0 ? first->sizes.defaultSize() : keySize;
    if (size != 0 && !first->sizes.accepts(size))
        return ZK_ERROR_INVALID_ASSOCIATED_INFO;
    for (const AppIdAlgorithm *row = first; row != kAppIdAlgorithms.data() + kAppIdAlgorithms.size() && row->id == id;
         ++row) {
        if (row->oidKeySize == 0 || row->oidKeySize == size) {
            resolved.row = row;
            resolved.keySize = size;
            resolved.sizeWord = row->markById ? (kSizeWordMark | size) : size;
            return 0;
        }
    }
    return ZK_ERROR_INVALID_ASSOCIATED_INFO;
}

} // namespace qbr::identity

namespace {
constexpr const char kSource[] = "qbr-core/ibe/identity/appid_algorithms";
}

int CorxGetAlgOIDAlloc(ZkLibCtx *ctx, ZkU32 *algorithm, ZkU32 keySize, unsigned char **oid, ZkU32 *oidLength,
                       ZkU32 *sizeWord) {
    using namespace qbr::identity;
    const qbr::ErrorSite err(ctx, nullptr, kSource, "CorxGetAlgOIDAlloc");
    if (ctx == nullptr || algorithm == nullptr || oid == nullptr || oidLength == nullptr || sizeWord == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);

    if (*algorithm == 0) {
        if (*oid == nullptr)
            return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
        const AppIdAlgorithm *row = algorithmByOid(*oid, *oidLength);
        if (row == nullptr)
            return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__, "unknown algorithm identifier");
        *algorithm = row->id;
        *sizeWord = row->oidSizeWord;
        return 0;
    }

    ResolvedAlgorithm resolved;
    if (resolveAlgorithm(*algorithm, keySize, resolved) != 0)
        return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__, "unknown algorithm or key size");
    auto *copy = static_cast<unsigned char *>(
        qbr::tableAlloc(ctx->memory, resolved.row->oidLength, ZK_MEM_FLAG_NONE, "CorxGetAlgOIDAlloc", __LINE__));
    if (copy == nullptr)
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    std::memcpy(copy, resolved.row->oid, resolved.row->oidLength);
    *oid = copy;
    *oidLength = resolved.row->oidLength;
    *sizeWord = resolved.sizeWord;
    return 0;
}
