// filectx.cpp - the file context object and the toolkit file functions.
//
// The functions here check their arguments and the handle's magic word, map
// the toolkit's open types and origins onto the provider's codes, and call
// the provider's operations; the provider does the work and records the
// platform's failures, which are passed on from here.
#include "qbr-core/crypto/object/filectx.h"

#include <cstdint>

#include "qbr-core/crypto/object/api_entry.h"
#include "qbr-core/crypto/object/libctx.h"
#include "qbr-core/crypto/util/error_site.h"
#include "qbr-core/crypto/object/charset_hook.h"
#include "quiblumo/zk_object.h"
#include "quiblumo/zk_selectors.h"
#include "quiblumo/zk_status.h"

namespace {

constexpr const char kSource[] = "qbr-core/crypto/object/filectx";

using qbr::ErrorSite;

// Every operation a provider must fill.
bool hasAllOperations(const ZkFileCtx *fileCtx) {
    return fileCtx->OpenFile != nullptr && fileCtx->CloseFile != nullptr && fileCtx->GetFileSize != nullptr &&
           fileCtx->ReadFile != nullptr && fileCtx->WriteFile != nullptr && fileCtx->SeekFile != nullptr &&
           fileCtx->TellFile != nullptr && fileCtx->DeleteFile != nullptr && fileCtx->RenameFile != nullptr &&
           fileCtx->CreateDirectories != nullptr && fileCtx->GetUniqueNumber != nullptr &&
           fileCtx->GetDirectorySeparator != nullptr;
}

// The file context a file function works with: the one given, else the
// library context's default.
int resolveFileCtx(ZkLibCtx *ctx, ZkFileCtx *given, ZkFileCtx **used) {
    ZkFileCtx *candidate = given;
    if (candidate == nullptr) {
        if (!qbr::isLibCtx(ctx))
            return ZK_ERROR_NO_FILE_CTX;
        candidate = static_cast<ZkFileCtx *>(CorxGetLibCtxInfo(ctx, qbr::infoKey(qbr::InfoKey::FileCtx)));
        if (candidate == nullptr)
            return ZK_ERROR_NO_FILE_CTX;
    }
    if (!qbr::isFileCtx(candidate))
        return ZK_ERROR_INVALID_FILE_CTX;
    *used = candidate;
    return 0;
}

// The provider's open code of a toolkit open type; 0 for an unknown type.
// Type 2 is one provider call that creates a missing file and keeps an
// existing one: trying "open" and then "create" as two calls could truncate
// a file another process made between them.
std::uint32_t openCode(std::uint32_t type) {
    switch (type) {
    case ZK_FILE_OPEN_READ:
        return qbr::kFileOpenRead;
    case ZK_FILE_OPEN_READ_WRITE:
        return qbr::kFileOpenReadWrite;
    case ZK_FILE_OPEN_CREATE:
        return qbr::kFileOpenCreate;
    default:
        return 0;
    }
}

// A name handed through the character-set hook, and the copy it may have
// made, freed at scope end.
class ConvertedName {
public:
    ConvertedName(ZkFileCtx *fileCtx) : fileCtx_(fileCtx) {}
    ~ConvertedName() {
        if (allocated_ != nullptr)
            qbr::tableFree(qbr::memoryOf(fileCtx_), allocated_);
    }
    ConvertedName(const ConvertedName &) = delete;
    ConvertedName &operator=(const ConvertedName &) = delete;

    int convert(const char *name) {
        std::uint32_t length = 0;
        return CorxUTF8ConvertAlloc(fileCtx_, nullptr, 0, 0, name, -1, &allocated_, &text_, &length);
    }
    const char *text() const { return text_; }

private:
    ZkFileCtx *fileCtx_;
    char *allocated_ = nullptr;
    const char *text_ = nullptr;
};

// A live handle's file context, or NULL for a NULL handle, a handle whose
// magic word is wrong or one whose provider handle is gone.
ZkFileCtx *liveHandleCtx(const ZkFileHandle *handle) {
    if (handle == nullptr || handle->magic != qbr::kFileHandleMagic || handle->providerHandle == nullptr)
        return nullptr;
    return handle->fileCtx;
}

// The checks every handle function starts with: NULL handle
// (ZK_ERROR_NULL_ARG), bad magic or no provider handle
// (ZK_ERROR_FILE_INVALID_HANDLE, not recorded: no context is known).  A good
// handle's context becomes the one later failures are recorded against.
qbr::Entry &handleChecks(qbr::Entry &entry, const ZkFileHandle *handle) {
    ZkFileCtx *fileCtx = liveHandleCtx(handle);
    return entry.notNull(handle).check(fileCtx != nullptr, ZK_ERROR_FILE_INVALID_HANDLE).recordAgainst(fileCtx);
}

int fileSize(const ErrorSite &err, ZkFileHandle *handle, std::uint64_t *size) {
    ZkFileCtx *fileCtx = handle->fileCtx;
    std::uint64_t value = 0;
    if (int status = fileCtx->GetFileSize(fileCtx, handle->providerHandle, nullptr, &value); status != 0)
        return err.pass(status, __LINE__);
    *size = value;
    return 0;
}

int filePosition(const ErrorSite &err, ZkFileHandle *handle, std::uint64_t *position) {
    ZkFileCtx *fileCtx = handle->fileCtx;
    std::uint64_t value = 0;
    if (int status = fileCtx->TellFile(fileCtx, handle->providerHandle, &value); status != 0)
        return err.pass(status, __LINE__);
    *position = value;
    return 0;
}

int setPosition(const ErrorSite &err, ZkFileHandle *handle, std::uint32_t origin, std::uint64_t offset) {
    std::uint32_t code = 0;
    switch (origin) {
    case ZK_FILE_FROM_START:
        code = qbr::kFileSeekStart;
        break;
    case ZK_FILE_FROM_END:
        if (offset != 0)
            return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__, "offset from the end must be 0");
        code = qbr::kFileSeekEnd;
        break;
    case ZK_FILE_FROM_CURRENT:
        code = qbr::kFileSeekCurrent;
        break;
    default:
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__, "unknown origin");
    }
    ZkFileCtx *fileCtx = handle->fileCtx;
    return err.pass(fileCtx->SeekFile(fileCtx, handle->providerHandle, offset, code), __LINE__);
}

// A 64-bit value into a 32-bit output: ZK_ERROR_PRECISION (output untouched) when it does
// not fit.
int narrow(const ErrorSite &err, std::uint64_t value, ZkU32 *out) {
    if (value > UINT32_MAX)
        return err.raise(ZK_ERROR_PRECISION, __LINE__);
    *out = static_cast<ZkU32>(value);
    return 0;
}

} // namespace

// ---------------------------------------------------------------------------
// The object.

int CorxDestroyFileCtx(ZkObject **object) {
    if (object == nullptr || *object == nullptr)
        return 0;
    auto *fileCtx = static_cast<ZkFileCtx *>(*object);
    if (fileCtx->providerDataDestroy != nullptr)
        fileCtx->providerDataDestroy(fileCtx, fileCtx->providerData);
    fileCtx->providerData = nullptr;
    fileCtx->providerDataDestroy = nullptr;
    return CorxDestroyObject(object);
}

extern "C" ZK_EXPORT int ZkCreateFileCtx(ZkLibCtx *ctx, ZkFileImpl impl, void *info, ZkFileCtx **fileCtx) {
    return qbr::Entry(kSource, "ZkCreateFileCtx")
        .recordInto(ctx)
        .check(impl != nullptr, ZK_ERROR_NO_IMPL)
        .emptyPlace(fileCtx)
        .context(ctx)
        .run([&](ErrorSite &err) {
            ZkObject *object = nullptr;
            if (int status = CorxCreateObject(ctx, &object, sizeof(ZkFileCtx),
                                              qbr::kindWord(qbr::ObjectKind::FileCtx), CorxDestroyFileCtx);
                status != 0)
                return err.raise(status, __LINE__);
            auto *made = static_cast<ZkFileCtx *>(object);
            qbr::header(made)->typeWord |= qbr::kFlagShared;
            qbr::header(made)->clone = CorxCloneFileCtx;
            made->impl = impl;
            made->implInfo = info;

            // The provider gets a pointer of its own: whatever it does with it,
            // object stays the one to hand out or destroy.
            ZkFileCtx *filling = made;
            int status = err.pass(impl(&filling, info, ZK_SEL_FILE_IMPL), __LINE__);
            if (status == 0 && !hasAllOperations(made))
                status = err.raise(ZK_ERROR_INVALID_IMPL, __LINE__, "provider left an operation empty");
            if (status != 0) {
                CorxDestroyFileCtx(&object);
                return status;
            }
            *fileCtx = made;
            return 0;
        });
}

extern "C" ZK_EXPORT int ZkDestroyFileCtx(ZkFileCtx **fileCtx) {
    if (fileCtx == nullptr || *fileCtx == nullptr)
        return 0;
    return qbr::Entry(kSource, "ZkDestroyFileCtx")
        .recordAgainst(*fileCtx)
        .check(qbr::isFileCtx(*fileCtx), ZK_ERROR_INVALID_FILE_CTX)
        .run([&](ErrorSite &) {
            // The release records its own failure: the context may be gone by
            // the time this function could.
            if (int status = ZkReleaseObjectReferencePtr(*fileCtx); status != 0)
                return status;
            *fileCtx = nullptr;
            return 0;
        });
}

int CorxCloneFileCtx(ZkObject *object, ZkObject **clone) {
    ErrorSite err(nullptr, object, kSource, "CorxCloneFileCtx");
    if (object == nullptr || clone == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    auto *source = static_cast<ZkFileCtx *>(object);
    if (!qbr::isFileCtx(source))
        return err.raise(ZK_ERROR_INVALID_FILE_CTX, __LINE__);
    ZkFileCtx *made = nullptr;
    if (int status = ZkCreateFileCtx(qbr::header(source)->libCtx, source->impl, source->implInfo, &made);
        status != 0)
        return err.pass(status, __LINE__);
    *clone = made;
    return 0;
}

extern "C" ZK_EXPORT int ZkSetFileParam(ZkFileCtx *fileCtx, ZkFileParam param, void *info) {
    return qbr::Entry(kSource, "ZkSetFileParam")
        .recordAgainst(fileCtx)
        .notNull(fileCtx, param)
        .check(qbr::isFileCtx(fileCtx), ZK_ERROR_INVALID_FILE_CTX)
        .run([&](ErrorSite &err) { return err.pass(param(fileCtx, info, ZK_SEL_FILE_IMPL), __LINE__); });
}

// ---------------------------------------------------------------------------
// Opening and closing.

int CorxOpenFile(ZkLibCtx *ctx, ZkFileCtx *fileCtx, const char *name, std::uint32_t type, std::uint32_t permissions,
                 ZkFileHandle **handle) {
    ErrorSite err(ctx, fileCtx, kSource, "CorxOpenFile");
    ZkFileCtx *used = nullptr;
    if (int status = resolveFileCtx(ctx, fileCtx, &used); status != 0)
        return err.raise(status, __LINE__);
    err.setObject(used);
    if (name == nullptr || handle == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    if (*handle != nullptr)
        return err.raise(ZK_ERROR_NON_NULL_ARG, __LINE__);
    const std::uint32_t code = openCode(type);
    if (code == 0)
        return err.raise(ZK_ERROR_FILE_MODE_UNKNOWN, __LINE__);

    ZkMemoryCtx *memory = qbr::memoryOf(used);
    auto *record = static_cast<ZkFileHandle *>(
        qbr::tableAlloc(memory, sizeof(ZkFileHandle), ZK_MEM_FLAG_NONE, "CorxOpenFile", __LINE__));
    if (record == nullptr)
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    memory->Memset(record, 0, sizeof(ZkFileHandle), memory);

    // The handle keeps its file context alive: releasing the context while a
    // file is open cannot leave the handle pointing at freed operations.
    if (int status = ZkAcquireObjectReference(used); status != 0) {
        qbr::tableFree(memory, record);
        return err.pass(status, __LINE__);
    }
    if (int status = used->OpenFile(used, &record->providerHandle, name, code, permissions); status != 0) {
        qbr::tableFree(memory, record);
        err.pass(status, __LINE__);
        ZkReleaseObjectReferencePtr(used);
        return status;
    }
    record->magic = qbr::kFileHandleMagic;
    record->fileCtx = used;
    *handle = record;
    return 0;
}

extern "C" ZK_EXPORT int ZkOpenFile(ZkLibCtx *ctx, ZkFileCtx *fileCtx, const char *name, ZkU32 type,
                                    ZkU32 permissions, ZkFileHandle **handle) {
    return qbr::Entry(kSource, "ZkOpenFile").recordInto(ctx).recordAgainst(fileCtx).run([&](ErrorSite &err) {
        ZkFileCtx *used = nullptr;
        if (int status = resolveFileCtx(ctx, fileCtx, &used); status != 0)
            return err.raise(status, __LINE__);
        err.setObject(used);
        if (name == nullptr)
            return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
        ConvertedName converted(used);
        if (int status = converted.convert(name); status != 0)
            return err.pass(status, __LINE__);
        return err.pass(CorxOpenFile(ctx, used, converted.text(), type, permissions, handle), __LINE__);
    });
}

extern "C" ZK_EXPORT int ZkCloseFile(ZkFileHandle **handle) {
    if (handle == nullptr || *handle == nullptr)
        return 0;
    ZkFileHandle *record = *handle;
    const bool known = record->magic == qbr::kFileHandleMagic;
    ZkFileCtx *fileCtx = known ? record->fileCtx : nullptr;
    return qbr::Entry(kSource, "ZkCloseFile")
        .check(known, ZK_ERROR_FILE_INVALID_HANDLE) // no context known: not recorded
        .recordAgainst(fileCtx)
        .run([&](ErrorSite &err) {
            int status = 0;
            if (record->providerHandle != nullptr)
                status = fileCtx->CloseFile(fileCtx, &record->providerHandle);
            if (status != 0 && record->providerHandle != nullptr)
                return err.pass(status, __LINE__); // still open: the caller may close again
            // Recorded while the context certainly still exists.
            err.pass(status, __LINE__);
            record->magic = 0;
            qbr::tableFree(qbr::memoryOf(fileCtx), record);
            *handle = nullptr;
            ZkReleaseObjectReferencePtr(fileCtx); // the handle's reference; may free the context
            return status;
        });
}

// ---------------------------------------------------------------------------
// Reading and writing.

extern "C" ZK_EXPORT int ZkReadFile(ZkFileHandle *handle, ZkU32 length, void *buffer, ZkU32 *count, int *atEnd) {
    qbr::Entry entry(kSource, "ZkReadFile");
    return handleChecks(entry, handle)
        .notNull(buffer, count, atEnd)
        .run([&](ErrorSite &err) {
            ZkFileCtx *fileCtx = handle->fileCtx;
            std::uint32_t got = 0;
            int status = fileCtx->ReadFile(fileCtx, handle->providerHandle, length, buffer, length, &got);
            if (status == ZK_ERROR_FILE_END_OF_FILE) {
                *count = 0;
                *atEnd = 1;
            }
            if (status != 0)
                return err.pass(status, __LINE__);
            // The bytes are consumed whatever follows: count tells how many.
            *count = got;
            std::uint64_t size = 0, position = 0;
            if (int failure = fileSize(err, handle, &size); failure != 0)
                return failure;
            if (int failure = filePosition(err, handle, &position); failure != 0)
                return failure;
            *atEnd = position >= size ? 1 : 0;
            return 0;
        });
}

extern "C" ZK_EXPORT int ZkWriteFile(ZkFileHandle *handle, const void *data, ZkU32 length) {
    qbr::Entry entry(kSource, "ZkWriteFile");
    return handleChecks(entry, handle)
        .check(data != nullptr || length == 0, ZK_ERROR_NULL_ARG)
        .run([&](ErrorSite &err) {
            if (length == 0)
                return 0;
            ZkFileCtx *fileCtx = handle->fileCtx;
            return err.pass(fileCtx->WriteFile(fileCtx, handle->providerHandle, data, length), __LINE__);
        });
}

// ---------------------------------------------------------------------------
// Size and position.

extern "C" ZK_EXPORT int ZkGetFileSize64(ZkFileHandle *handle, uint64_t *size) {
    qbr::Entry entry(kSource, "ZkGetFileSize64");
    return handleChecks(entry, handle)
        .notNull(size)
        .run([&](ErrorSite &err) { return fileSize(err, handle, size); });
}

extern "C" ZK_EXPORT int ZkGetFileSize(ZkFileHandle *handle, ZkU32 *size) {
    qbr::Entry entry(kSource, "ZkGetFileSize");
    return handleChecks(entry, handle)
        .notNull(size)
        .run([&](ErrorSite &err) {
            std::uint64_t value = 0;
            if (int status = fileSize(err, handle, &value); status != 0)
                return status;
            return narrow(err, value, size);
        });
}

extern "C" ZK_EXPORT int ZkSetFilePosition64(ZkFileHandle *handle, ZkU32 origin, uint64_t offset) {
    qbr::Entry entry(kSource, "ZkSetFilePosition64");
    return handleChecks(entry, handle).run([&](ErrorSite &err) { return setPosition(err, handle, origin, offset); });
}

extern "C" ZK_EXPORT int ZkSetFilePosition(ZkFileHandle *handle, ZkU32 origin, ZkU32 offset) {
    qbr::Entry entry(kSource, "ZkSetFilePosition");
    return handleChecks(entry, handle).run([&](ErrorSite &err) { return setPosition(err, handle, origin, offset); });
}

extern "C" ZK_EXPORT int ZkGetFilePosition64(ZkFileHandle *handle, uint64_t *position) {
    qbr::Entry entry(kSource, "ZkGetFilePosition64");
    return handleChecks(entry, handle)
        .notNull(position)
        .run([&](ErrorSite &err) { return filePosition(err, handle, position); });
}

extern "C" ZK_EXPORT int ZkGetFilePosition(ZkFileHandle *handle, ZkU32 *position) {
    qbr::Entry entry(kSource, "ZkGetFilePosition");
    return handleChecks(entry, handle)
        .notNull(position)
        .run([&](ErrorSite &err) {
            std::uint64_t value = 0;
            if (int status = filePosition(err, handle, &value); status != 0)
                return status;
            return narrow(err, value, position);
        });
}

// ---------------------------------------------------------------------------
// Names and directories.

int CorxDeleteFile(ZkLibCtx *ctx, ZkFileCtx *fileCtx, const char *name) {
    if (name == nullptr)
        return 0;
    ErrorSite err(ctx, fileCtx, kSource, "CorxDeleteFile");
    ZkFileCtx *used = nullptr;
    if (int status = resolveFileCtx(ctx, fileCtx, &used); status != 0)
        return err.raise(status, __LINE__);
    err.setObject(used);
    return err.pass(used->DeleteFile(used, nullptr, name), __LINE__);
}

extern "C" ZK_EXPORT int ZkDeleteFile(ZkLibCtx *ctx, ZkFileCtx *fileCtx, const char *name) {
    if (name == nullptr)
        return 0;
    return qbr::Entry(kSource, "ZkDeleteFile").recordInto(ctx).recordAgainst(fileCtx).run([&](ErrorSite &err) {
        ZkFileCtx *used = nullptr;
        if (int status = resolveFileCtx(ctx, fileCtx, &used); status != 0)
            return err.raise(status, __LINE__);
        err.setObject(used);
        ConvertedName converted(used);
        if (int status = converted.convert(name); status != 0)
            return err.pass(status, __LINE__);
        return err.pass(CorxDeleteFile(ctx, used, converted.text()), __LINE__);
    });
}

extern "C" ZK_EXPORT int ZkCreateDirectories(ZkLibCtx *ctx, ZkFileCtx *fileCtx, const char *path) {
    return qbr::Entry(kSource, "ZkCreateDirectories")
        .recordInto(ctx)
        .recordAgainst(fileCtx)
        .notNull(path)
        .run([&](ErrorSite &err) {
            ZkFileCtx *used = nullptr;
            if (int status = resolveFileCtx(ctx, fileCtx, &used); status != 0)
                return err.raise(status, __LINE__);
            err.setObject(used);
            return err.pass(used->CreateDirectories(used, path), __LINE__);
        });
}

int CorxCreateDirectories(ZkLibCtx *ctx, ZkFileCtx *fileCtx, const char * /*path*/) {
    return ErrorSite(ctx, fileCtx, kSource, "CorxCreateDirectories").raise(ZK_ERROR_UNIMPLEMENTED, __LINE__);
}
