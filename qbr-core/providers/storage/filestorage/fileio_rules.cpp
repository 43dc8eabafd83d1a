// fileio_rules.cpp - the file work's rules the platforms share (the last
// part of fileio.h).
#include "qbr-core/providers/storage/filestorage/fileio.h"

#include <cstring>

#include "qbr-core/crypto/object/libctx_layout.h"
#include "qbr-core/crypto/util/calendar.h"
#include "quiblumo/zk_memory.h"
#include "quiblumo/zk_status.h"

namespace qbr::filestore {

// Decides from the text alone whether a path stays below a store's root, and gives the platforms'
// file code one way to record failures and to build a listing. isStorePath cuts the path at
// separators and puts each piece to the caller's component test. listFile turns a time in seconds
// into a calendar time and has CorxAddNameToNameList append the entry to a list kept across calls.
bool isStoreComponent(const char *text, std::size_t length) {
    return !(length == 0 || (length == 1 && text[0] == '.') || (length == 2 && text[0] == '.' && text[1] == '.'));
}

bool isStorePath(const CorxFileIo &io, const char *path, std::size_t length, bool allowRoot,
                 bool (*isSeparator)(char), bool (*isComponent)(const char *, std::size_t),
                 std::size_t *lastStart) {
    const std::size_t rootLength = io.root.size();
    if (length < rootLength || std::memcmp(path, io.root.data(), rootLength) != 0)
        return false;
    if (length == rootLength) {
        *lastStart = length + 1;
        return allowRoot;
    }
    // A matching prefix is not enough: with root "/a/b" the path "/a/bc" is refused here, since
    // 'c' is no separator.
    if (!isSeparator(path[rootLength]))
        return false;
    // Every component is checked before anything is converted or touched.
    for (std::size_t at = rootLength + 1;;) {
        std::size_t end = at;
        while (end < length && !isSeparator(path[end]))
            ++end;
        // A doubled or trailing separator yields a piece of length 0, which isStoreComponent
        // refuses.
        if (!isComponent(path + at, end - at))
            return false;
        *lastStart = at;
        if (end == length)
            return true;
        at = end + 1;
    }
}

int failPath(const ErrorSite &err, int status, std::uint32_t sysErr, std::uint32_t line) {
    if (sysErr != 0)
        return err.raiseExternal(status, sysErr, line);
    return err.raise(status, line);
}

int listFile(ZkLibCtx *ctx, const ErrorSite &err, const std::string &path, std::int64_t writtenSeconds,
             std::uint32_t size, CorxFileList **list) {
    // The new list is stored in *list before the append, so if the append fails the caller still
    // holds it and frees it.
    if (*list == nullptr) {
        auto *made = static_cast<CorxFileList *>(
            qbr::tableAlloc(ctx->memory, sizeof(CorxFileList), ZK_MEM_FLAG_NONE, __func__, __LINE__));
        if (made == nullptr)
            return err.raise(ZK_ERROR_MEMORY, __LINE__);
        *made = CorxFileList{};
        *list = made;
    }
    const ZkTime when = qbr::calendar::utcOfSeconds(writtenSeconds);
    return err.pass(
        CorxAddNameToNameList(ctx, path.c_str(), static_cast<std::uint32_t>(path.size()), &when, size, *list),
        __LINE__);
}

} // namespace qbr::filestore
