// memory_win32.cpp - the memory provider of the Windows DLL, over GlobalAlloc.
//
// Every block carries the 8-byte header {flags, total size} in front of the
// caller's address, like the default provider's, and every block is wiped,
// header included, before it goes back to the system, whatever its flags.
// The table keeps no state of its own beyond its default flag, so every slot
// may run on any thread.

#include <windows.h>

#include <cctype>
#include <cstdio>
#include <cstring>

#include "qbr-core/crypto/object/api_entry.h"
#include "qbr-core/providers/win32/memory_win32.h"
#include "quiblumo/zk_selectors.h"
#include "quiblumo/zk_status.h"
#include "quiblumo/zk_win32.h"

namespace {

constexpr const char *kSource = "qbr-core/providers/win32/memory_win32";

struct BlockHeader {
    ZkU32 flags;     // the flags given to the allocation
    ZkU32 totalSize; // requested size + sizeof(BlockHeader)
};
static_assert(sizeof(BlockHeader) == 8, "the block header is two 32-bit words");

constexpr ZkU32 kHeaderSize = sizeof(BlockHeader);
constexpr ZkU32 kFirstRefusedSize = 0xFFFFFFFFu - kHeaderSize + 1; // 0xFFFFFFF8

// Test hook: allocations still allowed before every further one fails; -1
// (the default) never fails.
volatile LONG g_allocationsLeft = -1;

bool injectedFailure() {
    for (;;) {
        const LONG left = g_allocationsLeft;
        if (left < 0)
            return false;
        if (left == 0)
            return true;
        if (InterlockedCompareExchange(&g_allocationsLeft, left - 1, left) == left)
            return false;
    }
}

BlockHeader *headerOf(void *block) {
    return reinterpret_cast<BlockHeader *>(static_cast<unsigned char *>(block) - kHeaderSize);
}

// A wipe the optimiser cannot drop even right before the block is freed.
void wipe(void *buffer, SIZE_T length) {
    SecureZeroMemory(buffer, length);
}

void Win32Memset(void *buffer, int value, ZkU32 length, ZkMemoryCtx *) {
    if (buffer == nullptr || length == 0)
        return;
    std::memset(buffer, value, length);
    __asm__ __volatile__("" : : "r"(buffer) : "memory");
}

void Win32Memcpy(void *destination, const void *source, ZkU32 length, ZkMemoryCtx *) {
    if (destination == nullptr || source == nullptr || length == 0)
        return;
    std::memcpy(destination, source, length);
}

// A move is a move: the areas may overlap.
void Win32Memmove(void *destination, const void *source, ZkU32 length, ZkMemoryCtx *) {
    if (destination == nullptr || source == nullptr || length == 0)
        return;
    std::memmove(destination, source, length);
}

void *Win32Malloc(ZkU32 size, ZkMemoryCtx *, ZkU32 flags, const char *, ZkU32) {
    if (size >= kFirstRefusedSize || injectedFailure())
        return nullptr;
    const ZkU32 total = size + kHeaderSize;
    auto *header = static_cast<BlockHeader *>(GlobalAlloc(GMEM_FIXED, total));
    if (header == nullptr)
        return nullptr;
    header->flags = flags;
    header->totalSize = total;
    return header + 1;
}

void Win32Free(void *block, ZkMemoryCtx *) {
    if (block == nullptr)
        return;
    BlockHeader *header = headerOf(block);
    wipe(header, header->totalSize);
    GlobalFree(header);
}

// The C realloc contract: when the larger block cannot be had, NULL is the
// answer and the old block stays the caller's, untouched.
void *Win32Realloc(void *block, ZkU32 size, ZkMemoryCtx *table, const char *function, ZkU32 line) {
    if (block == nullptr)
        return Win32Malloc(size, table, ZK_MEM_FLAG_OWNED_COPY, function, line);
    const BlockHeader *header = headerOf(block);
    const ZkU32 usable = header->totalSize - kHeaderSize;
    if (usable >= size)
        return block;
    void *bigger = Win32Malloc(size, table, header->flags & ZK_MEM_FLAGS_REALLOC_CARRY, function, line);
    if (bigger == nullptr)
        return nullptr;
    std::memcpy(bigger, block, usable);
    Win32Free(block, table);
    return bigger;
}

void Win32GetBufferInfo(void *block, ZkU32 *size, ZkU32 *flags) {
    ZkU32 usable = 0, recorded = 0;
    if (block != nullptr) {
        const BlockHeader *header = headerOf(block);
        usable = header->totalSize - kHeaderSize;
        recorded = header->flags;
    }
    if (size != nullptr)
        *size = usable;
    if (flags != nullptr)
        *flags = recorded;
}

int Win32Memcmp(const void *first, const void *second, ZkU32 length, ZkMemoryCtx *) {
    if (first == nullptr)
        return second == nullptr ? 0 : -1;
    if (second == nullptr)
        return 1;
    const int order = length == 0 ? 0 : std::memcmp(first, second, length);
    return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

ZkU32 Win32Strlen(const char *string, ZkMemoryCtx *) {
    return string == nullptr ? 0 : static_cast<ZkU32>(std::strlen(string));
}

int Win32Toupper(int character, ZkMemoryCtx *) {
    if (character < -128 || character > 255)
        return character;
    if (character < 0 && character != EOF)
        character = static_cast<unsigned char>(character);
    return std::toupper(character);
}

int Win32Tolower(int character, ZkMemoryCtx *) {
    if (character >= 'A' && character <= 'Z')
        return character + ('a' - 'A');
    return character;
}

void Win32DestroyMemoryCtx(ZkMemoryCtx **table) {
    if (table == nullptr || *table == nullptr)
        return;
    wipe(*table, sizeof(ZkMemoryCtx));
    GlobalFree(*table);
    *table = nullptr;
}

} // namespace

void CorxWin32MemoryFailAfter(long allocations) {
    InterlockedExchange(&g_allocationsLeft, allocations < 0 ? -1 : static_cast<LONG>(allocations));
}

// No library context exists yet: a failure is answered, not recorded.
extern "C" ZK_EXPORT int ZkMemoryImplWin32(void *, ZkMemoryImplRequest *request, void *) {
    return qbr::Entry(kSource, "ZkMemoryImplWin32")
        .notNull(request)
        .rule([&] { return request->selector == ZK_SEL_MEMORY_IMPL; }, ZK_ERROR_INVALID_TYPE)
        .run([&](qbr::ErrorSite &) {
            auto *table = static_cast<ZkMemoryCtx *>(GlobalAlloc(GPTR, sizeof(ZkMemoryCtx)));
            if (table == nullptr)
                return ZK_ERROR_MEMORY;
            table->defaultFlagWord = ZK_MEM_FLAG_WIPE;
            table->defaultFlags = &table->defaultFlagWord;
            if (request->ignoreInfo == 0 && request->info != nullptr) {
                const ZkU32 requested = *static_cast<const ZkU32 *>(request->info);
                if (requested > 1) {
                    GlobalFree(table);
                    return ZK_ERROR_INVALID_ASSOCIATED_INFO;
                }
                table->defaultFlagWord = requested;
            }
            table->Malloc = Win32Malloc;
            table->Realloc = Win32Realloc;
            table->GetBufferInfo = Win32GetBufferInfo;
            table->Free = Win32Free;
            table->Memset = Win32Memset;
            table->Memcpy = Win32Memcpy;
            table->Memmove = Win32Memmove;
            table->Memcmp = Win32Memcmp;
            table->Strlen = Win32Strlen;
            table->Toupper = Win32Toupper;
            table->Tolower = Win32Tolower;
            table->DestroyMemoryCtx = Win32DestroyMemoryCtx;
            request->out = table;
            return ZK_SUCCESS;
        });
}
