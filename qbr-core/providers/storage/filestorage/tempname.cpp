// tempname.cpp - the names of the file store's temporary files, shared by
// the platforms' file work (fileio.cpp on Linux, the Windows form beside the
// Windows providers): the destination's name, "temp" and 16 decimal digits
// from 8 bytes.
#include <cstring>

#include "qbr-core/crypto/object/libctx_layout.h"
#include "qbr-core/crypto/util/error_site.h"
#include "qbr-core/providers/storage/filestorage/fileio.h"
#include "quiblumo/zk_memory.h"
#include "quiblumo/zk_status.h"

namespace fs = qbr::filestore;
using qbr::ErrorSite;

bool qbr::filestore::isTemporaryName(const char *name, std::size_t length) {
    if (length < kTempSuffixLength + 1)
        return false;
    const char *suffix = name + length - kTempSuffixLength;
    if (std::memcmp(suffix, "temp", 4) != 0)
        return false;
    for (std::size_t i = 4; i < kTempSuffixLength; ++i)
        if (suffix[i] < '0' || suffix[i] > '9')
            return false;
    return true;
}

int CorxTempNameFromBytes(ZkLibCtx *ctx, const char *name, std::uint32_t nameLength, const std::uint8_t bytes[8],
                          char **out, std::uint32_t *outLength) {
    ErrorSite err(ctx, nullptr, "qbr-core/providers/file/tempname", "CorxFileTempNameAlloc");
    if (name == nullptr || out == nullptr || outLength == nullptr || bytes == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    const std::uint32_t length = nameLength + fs::kTempSuffixLength;
    auto *text = static_cast<char *>(qbr::tableAlloc(ctx->memory, length + 1, ZK_MEM_FLAG_NONE, __func__, __LINE__));
    if (text == nullptr)
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    std::memcpy(text, name, nameLength);
    std::memcpy(text + nameLength, "temp", 4);
    char *digit = text + nameLength + 4;
    for (int i = 0; i < 8; ++i) {
        *digit++ = static_cast<char>('0' + bytes[i] % 10);
        *digit++ = static_cast<char>('0' + (bytes[i] >> 4) % 10);
    }
    text[length] = 0;
    *out = text;
    *outLength = length;
    return 0;
}

int CorxFileTempNameAlloc(ZkLibCtx *ctx, CorxTempBytesSource source, void *arg, const char *name,
                          std::uint32_t nameLength, char **out, std::uint32_t *outLength) {
    std::uint8_t bytes[8] = {};
    const int failed = source != nullptr ? source(arg, bytes) : fs::systemTempBytes(nullptr, bytes);
    if (failed != 0)
        return ErrorSite(ctx, nullptr, "qbr-core/providers/file/tempname", "CorxFileTempNameAlloc")
            .raise(ZK_ERROR_NO_UNIQUE_NUMBER, __LINE__);
    return CorxTempNameFromBytes(ctx, name, nameLength, bytes, out, outLength);
}
