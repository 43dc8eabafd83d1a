// reqstore_entry.h - where the request-information store of the Windows
// library keeps the entry of a key: its directory under the user's key
// store and the entry's hashed name, found as the store finds them.  The
// entry's items are the files of that name with a suffix (".AAAA", ...).
#pragma once

#include <cstdint>
#include <string>

#include "qbr-core/crypto/object/libctx_layout.h"
#include "qbr-core/providers/storage/filestorage/filenames.h"
#include "quiblumo/zk_libctx.h"

namespace qbr {
namespace test {
namespace win32 {

struct ReqStoreEntry {
    std::string directory; // <key store>\reqinfo, no backslash at the end
    std::string name;      // the entry's name in it

    std::string path() const { return directory + "\\" + name; }
};

// The entry of `key` in the store of `ctx`: 0, or the status of the
// library's call that failed (the fields it would have set left as they
// were).
inline int reqStoreEntryOf(ZkLibCtx *ctx, const std::string &key, ReqStoreEntry *entry) {
    char *root = nullptr;
    std::uint32_t rootLength = 0;
    int status = CorxWin32GetQyDirectoryAlloc(ctx, &root, &rootLength);
    if (status != 0)
        return status;
    entry->directory = std::string(root, rootLength) + "\\reqinfo";
    qbr::tableFree(ctx->memory, root);
    char *name = nullptr;
    std::uint32_t nameLength = 0;
    status = CorxGetNameFromStringsAlloc(ctx, reinterpret_cast<const std::uint8_t *>(key.data()),
                                         static_cast<std::uint32_t>(key.size()), nullptr, 0, &name, &nameLength);
    if (status != 0)
        return status;
    entry->name.assign(name, nameLength);
    qbr::tableFree(ctx->memory, name);
    return 0;
}

} // namespace win32
} // namespace test
} // namespace qbr
