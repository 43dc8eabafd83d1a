// memory_default.cpp - the default memory provider over the C library heap.
//
// Every block handed out carries an 8-byte header (flags, total size) right in
// front of the address the caller sees.  malloc returns 16-aligned blocks, so
// the caller's address is 8-aligned: that is the alignment this table
// promises (qbr::kTableAlignment).  A block whose flag word is non-zero is
// overwritten with zeros, header included, before it goes back to the heap.
//
// The slots keep no state of their own: the table is read-only once built and
// the C library heap is thread-safe, so every slot may run on any thread.

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "qbr-core/crypto/object/api_entry.h"
#include "quiblumo/zk_memory.h"
#include "quiblumo/zk_selectors.h"
#include "quiblumo/zk_status.h"

namespace {

constexpr const char *kSource = "qbr-core/providers/libctx/memory_default";

// The header in front of every block of this provider.
struct CorxMemoryBlockHeader {
    ZkU32 flags;     // the caller's flags ORed with the table's default flag
    ZkU32 totalSize; // requested size + sizeof(CorxMemoryBlockHeader)
};
static_assert(sizeof(CorxMemoryBlockHeader) == 8, "the block header is two 32-bit words");

constexpr ZkU32 kHeaderSize = sizeof(CorxMemoryBlockHeader);
// From this size on, size + header no longer fits the 32-bit total size.
constexpr ZkU32 kFirstRefusedSize = 0xFFFFFFFFu - kHeaderSize + 1; // 0xFFFFFFF8

CorxMemoryBlockHeader *headerOf(void *block) {
    return reinterpret_cast<CorxMemoryBlockHeader *>(static_cast<unsigned char *>(block) - kHeaderSize);
}

ZkU32 defaultFlagOf(const ZkMemoryCtx *table) {
    return (table != nullptr && table->defaultFlags != nullptr) ? *table->defaultFlags : 0;
}

void DefaultMemset(void *buffer, int value, ZkU32 length, ZkMemoryCtx *) {
    if (buffer == nullptr || length == 0)
        return;
    std::memset(buffer, value, length);
    // This slot wipes blocks right before they are freed.  A store into memory
    // that is never read again is dead to the optimiser, which may drop the
    // memset (notably once this function is inlined next to the free).  The
    // empty asm claims to read the buffer and clobber memory, so the stores
    // must have happened by this point; it costs no instruction.
    __asm__ __volatile__("" : : "r"(buffer) : "memory");
}

void DefaultMemcpy(void *destination, const void *source, ZkU32 length, ZkMemoryCtx *) {
    if (destination == nullptr || source == nullptr || length == 0)
        return;
    std::memcpy(destination, source, length);
}

void DefaultMemmove(void *destination, const void *source, ZkU32 length, ZkMemoryCtx *) {
    if (destination == nullptr || source == nullptr || length == 0)
        return;
    std::memmove(destination, source, length);
}

void *DefaultMalloc(ZkU32 size, ZkMemoryCtx *table, ZkU32 flags, const char *, ZkU32) {
    if (size >= kFirstRefusedSize)
        return nullptr;
    const ZkU32 total = size + kHeaderSize;
    auto *header = static_cast<CorxMemoryBlockHeader *>(std::malloc(total));
    if (header == nullptr)
        return nullptr;
    header->flags = flags | defaultFlagOf(table);
    header->totalSize = total;
    return header + 1;
}

void DefaultFree(void *block, ZkMemoryCtx *table) {
    if (block == nullptr)
        return;
    CorxMemoryBlockHeader *header = headerOf(block);
    if (header->flags != 0) {
        // Wipe through the table's own slot, so that a table whose Memset was
        // replaced wipes the way its owner wants.
        const ZkU32 total = header->totalSize;
        if (table != nullptr && table->Memset != nullptr)
            table->Memset(header, 0, total, table);
        else
            DefaultMemset(header, 0, total, table);
    }
    std::free(header);
}

void *DefaultRealloc(void *block, ZkU32 size, ZkMemoryCtx *table, const char *function, ZkU32 line) {
    if (block == nullptr)
        return table->Malloc(size, table, ZK_MEM_FLAG_OWNED_COPY, function, line);
    const CorxMemoryBlockHeader *header = headerOf(block);
    const ZkU32 usable = header->totalSize - kHeaderSize;
    // A block never shrinks, and one that is large enough never moves.
    if (usable >= size)
        return block;
    void *bigger = table->Malloc(size, table, header->flags & ZK_MEM_FLAGS_REALLOC_CARRY, function, line);
    // The C realloc contract: on failure the old block stays as it was.
    if (bigger == nullptr)
        return nullptr;
    table->Memcpy(bigger, block, usable, table);
    table->Free(block, table);
    return bigger;
}

void DefaultGetBufferInfo(void *block, ZkU32 *size, ZkU32 *flags) {
    ZkU32 usable = 0, recorded = 0;
    if (block != nullptr) {
        const CorxMemoryBlockHeader *header = headerOf(block);
        usable = header->totalSize - kHeaderSize;
        recorded = header->flags;
    }
    if (size != nullptr)
        *size = usable;
    if (flags != nullptr)
        *flags = recorded;
}

int DefaultMemcmp(const void *first, const void *second, ZkU32 length, ZkMemoryCtx *) {
    if (first == nullptr)
        return second == nullptr ? 0 : -1;
    if (second == nullptr)
        return 1;
    const auto *a = static_cast<const unsigned char *>(first);
    const auto *b = static_cast<const unsigned char *>(second);
    for (ZkU32 i = 0; i < length; ++i) {
        if (a[i] != b[i])
            return a[i] > b[i] ? 1 : -1;
    }
    return 0;
}

ZkU32 DefaultStrlen(const char *string, ZkMemoryCtx *) {
    return string == nullptr ? 0 : static_cast<ZkU32>(std::strlen(string));
}

int DefaultToupper(int character, ZkMemoryCtx *) {
    if (character < -128 || character > 255)
        return character;
    // Callers pass plain (possibly signed) chars.  toupper is defined only
    // for EOF and unsigned-char values, so a negative char other than EOF is
    // looked up as the byte it stands for (glibc's table answers the same).
    if (character < 0 && character != EOF)
        character = static_cast<unsigned char>(character);
    return std::toupper(character);
}

int DefaultTolower(int character, ZkMemoryCtx *) {
    // ASCII only, independent of the locale.
    if (character >= 'A' && character <= 'Z')
        return character + ('a' - 'A');
    return character;
}

void DefaultDestroyMemoryCtx(ZkMemoryCtx **table) {
    if (table == nullptr || *table == nullptr)
        return;
    // Through the barriered memset: a plain one right before free may be dropped.
    DefaultMemset(*table, 0, sizeof(ZkMemoryCtx), nullptr);
    std::free(*table);
    *table = nullptr;
}

} // namespace

// No library context exists yet, so a failure here is answered and not
// recorded.
extern "C" ZK_EXPORT int ZkMemoryImplDefault(void *, ZkMemoryImplRequest *request, void *) {
    return qbr::Entry(kSource, "ZkMemoryImplDefault")
        .notNull(request)
        .rule([&] { return request->selector == ZK_SEL_MEMORY_IMPL; }, ZK_ERROR_INVALID_TYPE)
        .run([&](qbr::ErrorSite &) {
            // The table itself comes from the C library: it is what every other
            // allocation goes through, so it cannot come from itself.
            auto *table = static_cast<ZkMemoryCtx *>(std::calloc(1, sizeof(ZkMemoryCtx)));
            if (table == nullptr)
                return ZK_ERROR_MEMORY;

            table->defaultFlagWord = ZK_MEM_FLAG_WIPE;
            table->defaultFlags = &table->defaultFlagWord;
            if (request->ignoreInfo == 0 && request->info != nullptr) {
                const ZkU32 requested = *static_cast<const ZkU32 *>(request->info);
                if (requested > 1) {
                    std::free(table);
                    return ZK_ERROR_INVALID_ASSOCIATED_INFO;
                }
                table->defaultFlagWord = requested;
            }

            // AttachThreadCtx and DetachThreadCtx stay empty: this provider needs
            // nothing from the thread table.
            table->Malloc = DefaultMalloc;
            table->Realloc = DefaultRealloc;
            table->GetBufferInfo = DefaultGetBufferInfo;
            table->Free = DefaultFree;
            table->Memset = DefaultMemset;
            table->Memcpy = DefaultMemcpy;
            table->Memmove = DefaultMemmove;
            table->Memcmp = DefaultMemcmp;
            table->Strlen = DefaultStrlen;
            table->Toupper = DefaultToupper;
            table->Tolower = DefaultTolower;
            table->DestroyMemoryCtx = DefaultDestroyMemoryCtx;

            request->out = table;
            return ZK_SUCCESS;
        });
}
