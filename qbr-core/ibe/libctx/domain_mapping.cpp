// domain_mapping.cpp - the library context's domain mappings: pairs of
// key-server domains, each with a tag, through which the HTTP transport
// sends the requests for one domain to another.
//
// The list lives under info key 20 from the first successful addition until
// the library context is torn down.  It changes while no other thread uses
// the context (the Lumo API sets it up right after creating the context);
// the lookups only read it.
#include <cstdint>

#include "qbr-core/crypto/algorithms/base64/base64.h"
#include "qbr-core/crypto/algorithms/sha/sha1.h"
#include "qbr-core/crypto/object/api_entry.h"
#include "qbr-core/crypto/object/libctx.h"
#include "qbr-core/crypto/util/error_site.h"
#include "qbr-core/ibe/libctx/libctx_support.h"
#include "qbr-core/ibe/util/strings.h"
#include "quiblumo/zk_status.h"

namespace {

constexpr const char kSource[] = "qbr-core/ibe/libctx/domain_mapping";

using qbr::ErrorSite;

// The digest bytes the tag is made of: 5 to 14.
constexpr std::size_t kTagFirstByte = 5;
constexpr std::size_t kTagBytes = 10;
constexpr std::uint32_t kTagBufferSize = 64;
static_assert(kTagFirstByte + kTagBytes <= qbr::sha::kSha1Length);

struct DomainMapping {
    char *source;
    char *target;
    char *tag;
};

struct DomainMappingList {
    std::uint32_t reserved;
    std::uint32_t count; // 0 to ZK_DOMAIN_MAPPING_MAX
    DomainMapping entries[ZK_DOMAIN_MAPPING_MAX];
};

DomainMappingList *mappingList(ZkLibCtx *ctx) {
    return static_cast<DomainMappingList *>(CorxGetLibCtxInfo(ctx, qbr::infoKey(qbr::InfoKey::DomainMappings)));
}

void freeEntry(ZkMemoryCtx *memory, DomainMapping &entry) {
    qbr::tableFree(memory, entry.source);
    qbr::tableFree(memory, entry.target);
    qbr::tableFree(memory, entry.tag);
    entry = DomainMapping{};
}

// The destroy function of key 20: every entry's strings, then the list.
void destroyMappingList(ZkLibCtx *ctx, void *data) {
    if (ctx == nullptr || data == nullptr)
        return;
    auto *list = static_cast<DomainMappingList *>(data);
    for (std::uint32_t i = 0; i < list->count && i < ZK_DOMAIN_MAPPING_MAX; ++i)
        freeEntry(ctx->memory, list->entries[i]);
    qbr::tableFree(ctx->memory, list);
}

// The length of a domain, or ZK_DOMAIN_MAPPING_NAME_MAX + 1 for any longer
// one (the scan stops there).
std::uint32_t boundedLength(const char *domain) {
    std::uint32_t length = 0;
    while (length <= ZK_DOMAIN_MAPPING_NAME_MAX && domain[length] != '\0')
        ++length;
    return length;
}

bool acceptableDomain(const char *domain) {
    const std::uint32_t length = boundedLength(domain);
    return length > 0 && length <= ZK_DOMAIN_MAPPING_NAME_MAX;
}

bool samePair(const DomainMapping &entry, const char *source, const char *target, ZkLibCtx *ctx) {
    return CorxStricmp(entry.source, source, ctx) == 0 && CorxStricmp(entry.target, target, ctx) == 0;
}

// The index of the first entry equal to (source, target), or count.
std::uint32_t findPair(const DomainMappingList *list, const char *source, const char *target, ZkLibCtx *ctx) {
    for (std::uint32_t i = 0; i < list->count; ++i)
        if (samePair(list->entries[i], source, target, ctx))
            return i;
    return list->count;
}

// The tag of a source domain into a buffer of kTagBufferSize bytes, NUL
// terminated: Base64 of SHA-1 digest bytes 5 to 14, 16 characters.
void makeTag(const char *source, std::uint32_t length, char *tag) {
    unsigned char digest[qbr::sha::kSha1Length];
    qbr::sha::sha1(reinterpret_cast<const unsigned char *>(source), length, digest);
    for (std::uint32_t i = 0; i < kTagBufferSize; ++i)
        tag[i] = '\0';
    qbr::base64::encode(digest + kTagFirstByte, kTagBytes, tag);
    tag[qbr::base64::encodedLength(kTagBytes)] = '\0';
}

// The list of ctx, made and loaded under key 20 when there is none yet.
int obtainList(const ErrorSite &err, ZkLibCtx *ctx, DomainMappingList **list) {
    if (DomainMappingList *loaded = mappingList(ctx)) {
        *list = loaded;
        return 0;
    }
    ZkMemoryCtx *memory = ctx->memory;
    auto *made = static_cast<DomainMappingList *>(
        qbr::tableAlloc(memory, sizeof(DomainMappingList), ZK_MEM_FLAG_NONE, err.function(), __LINE__));
    if (made == nullptr)
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    memory->Memset(made, 0, sizeof(DomainMappingList), memory);
    if (int status = CorxAddLibCtxInfo(ctx, qbr::infoKey(qbr::InfoKey::DomainMappings), qbr::kInfoKeyLimit, made,
                                       destroyMappingList, nullptr);
        status != 0) {
        qbr::tableFree(memory, made);
        return err.raise(status, __LINE__);
    }
    *list = made;
    return 0;
}

int checkLibCtx(ErrorSite &err, ZkLibCtx *ctx) {
    if (ctx == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    if (!qbr::isLibCtx(ctx)) {
        err.setContext(nullptr);
        return err.raise(ZK_ERROR_INVALID_LIB_CTX, __LINE__);
    }
    return 0;
}

// Copies text into a field of kDomainFieldSize bytes, cut to fit.
void copyField(char *field, const char *text) {
    std::uint32_t i = 0;
    for (; i + 1 < kDomainFieldSize && text[i] != '\0'; ++i)
        field[i] = text[i];
    field[i] = '\0';
}

} // namespace

extern "C" ZK_EXPORT int ZkAddDomainMapping(ZkLibCtx *ctx, const char *source, const char *target) {
    // Recorded under the name the transport's callers know it by.
    return qbr::Entry(kSource, "ZkLibCtxAddDomainMapping")
        .context(ctx)
        .notNull(source, target)
        // The transport copies domains into fields of 255 characters; an
        // empty source would match every URL.
        .rule([&] { return acceptableDomain(source) && acceptableDomain(target); }, ZK_ERROR_INVALID_INPUT_LENGTH)
        .run([&](ErrorSite &err) {
            DomainMappingList *list = nullptr;
            if (int status = obtainList(err, ctx, &list); status != 0)
                return status;
            if (list->count >= ZK_DOMAIN_MAPPING_MAX)
                return err.raise(ZK_ERROR_INVALID_SET, __LINE__, "domain mapping list is full");
            if (findPair(list, source, target, ctx) != list->count)
                return err.raise(ZK_ERROR_INVALID_SET, __LINE__, "domain mapping exists");

            char tag[kTagBufferSize];
            makeTag(source, boundedLength(source), tag);

            DomainMapping entry{};
            int status = CorxStrdup(tag, &entry.tag, ctx);
            if (status == 0)
                status = CorxStrdup(source, &entry.source, ctx);
            if (status == 0)
                status = CorxStrdup(target, &entry.target, ctx);
            if (status != 0) {
                freeEntry(ctx->memory, entry);
                return err.pass(status, __LINE__);
            }
            list->entries[list->count] = entry;
            ++list->count;
            return 0;
        });
}

extern "C" ZK_EXPORT int ZkRemoveDomainMapping(ZkLibCtx *ctx, const char *source, const char *target) {
    return qbr::Entry(kSource, "ZkRemoveDomainMapping")
        .context(ctx)
        .notNull(source, target)
        .run([&](ErrorSite &) {
            // A pair that is not there is an answer, not a failure: not recorded.
            DomainMappingList *list = mappingList(ctx);
            if (list == nullptr)
                return static_cast<int>(ZK_ERROR_INVALID_ASSOCIATED_INFO);
            const std::uint32_t index = findPair(list, source, target, ctx);
            if (index == list->count)
                return static_cast<int>(ZK_ERROR_INVALID_ASSOCIATED_INFO);
            freeEntry(ctx->memory, list->entries[index]);
            const std::uint32_t last = list->count - 1;
            list->entries[index] = list->entries[last];
            list->entries[last] = DomainMapping{};
            list->count = last;
            return 0;
        });
}

extern "C" ZK_EXPORT int ZkExistsDomainMapping(ZkLibCtx *ctx, const char *source, const char *target) {
    if (!qbr::isLibCtx(ctx) || source == nullptr || target == nullptr)
        return 0;
    const DomainMappingList *list = mappingList(ctx);
    return list != nullptr && findPair(list, source, target, ctx) != list->count ? 1 : 0;
}

int CorxLibCtxHasDomainMapping(ZkLibCtx *ctx, const char *url) {
    if (!qbr::isLibCtx(ctx) || url == nullptr)
        return 0;
    const DomainMappingList *list = mappingList(ctx);
    if (list == nullptr)
        return 0;
    for (std::uint32_t i = 0; i < list->count; ++i)
        if (CorxStristr(url, list->entries[i].source, ctx) != nullptr)
            return 1;
    return 0;
}

int CorxLibCtxGetDomainMappingSet(ZkLibCtx *ctx, const char *url, CorxDomainMappingSet *set) {
    ErrorSite err(ctx, nullptr, kSource, "CorxLibCtxGetDomainMappingSet");
    if (int status = checkLibCtx(err, ctx); status != 0)
        return status;
    if (url == nullptr || set == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    ctx->memory->Memset(set, 0, static_cast<std::uint32_t>(sizeof *set), ctx->memory);
    const DomainMappingList *list = mappingList(ctx);
    if (list == nullptr)
        return 0;
    for (std::uint32_t i = 0; i < list->count && set->count < ZK_DOMAIN_MAPPING_MAX; ++i) {
        const DomainMapping &entry = list->entries[i];
        if (CorxStristr(url, entry.source, ctx) == nullptr)
            continue;
        copyField(set->source, entry.source);
        copyField(set->tag, entry.tag);
        copyField(set->targets[set->count], entry.target);
        ++set->count;
    }
    return 0;
}

int CorxLibCtxSubstituteDomainMapping(ZkLibCtx *ctx, const char *url, const char *from, const char *to,
                                      char *buffer, std::uint32_t bufferLength) {
    ErrorSite err(ctx, nullptr, kSource, "CorxLibCtxSubstituteDomainMapping");
    if (int status = checkLibCtx(err, ctx); status != 0)
        return status;
    if (url == nullptr || from == nullptr || to == nullptr || buffer == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    if (from[0] == '\0')
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__);

    ZkMemoryCtx *memory = ctx->memory;
    const std::uint64_t urlLength = memory->Strlen(url, memory);
    const char *found = mappingList(ctx) != nullptr ? CorxStristr(url, from, ctx) : nullptr;
    // Nothing to substitute: the URL goes out as it came, so that the caller
    // never reads a buffer nobody wrote.
    if (found == nullptr) {
        if (bufferLength < urlLength + 1)
            return ZK_ERROR_BUFFER_TOO_SMALL;
        memory->Memcpy(buffer, url, static_cast<std::uint32_t>(urlLength + 1), memory);
        return 0;
    }

    const std::uint64_t fromLength = memory->Strlen(from, memory);
    const std::uint64_t toLength = memory->Strlen(to, memory);
    // The required room keeps 3 bytes beyond the terminator, as the
    // transport sizes its buffers by this rule.
    if (bufferLength < toLength + urlLength - fromLength + 4)
        return ZK_ERROR_BUFFER_TOO_SMALL;
    const auto head = static_cast<std::uint32_t>(found - url);
    const auto tail = static_cast<std::uint32_t>(urlLength - head - fromLength);
    const auto middle = static_cast<std::uint32_t>(toLength);
    memory->Memcpy(buffer, url, head, memory);
    memory->Memcpy(buffer + head, to, middle, memory);
    memory->Memcpy(buffer + head + middle, found + fromLength, tail, memory);
    buffer[head + middle + tail] = '\0';
    return 0;
}
