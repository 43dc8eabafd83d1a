// arbitrarystore.cpp - the arbitrary storage container and the request
// information implementation of this build.
#include "qbr-core/providers/storage/arbitrary/arbitrarystore.h"

#include <cstring>

#include "qbr-core/crypto/object/api_entry.h"
#include "qbr-core/crypto/object/libctx_layout.h"
#include "qbr-core/crypto/object/object.h"
#include "qbr-core/crypto/util/byte_reader.h"
#include "qbr-core/crypto/util/error_site.h"
#include "qbr-core/providers/der/source/der_builder.h"
#include "qbr-core/providers/der/source/derhelp.h"
#include "quiblumo/zk_selectors.h"
#include "quiblumo/zk_status.h"

namespace {

constexpr const char *kSource = "qbr-core/providers/storage/arbitrary/arbitrarystore.cpp";

using qbr::ByteBuilder;
using qbr::ByteReader;
using qbr::ErrorSite;

bool isArbitrary(const CorxArbitraryStorageObject *object) {
    return qbr::isKind(reinterpret_cast<const ZkObject *>(object), qbr::ObjectKind::ArbitraryStore);
}

ZkLibCtx *ctxOf(CorxArbitraryStorageObject *object) { return object->header.libCtx; }

int actualDestroy(ZkObject **pointer) {
    auto *object = reinterpret_cast<CorxArbitraryStorageObject *>(*pointer);
    ZkMemoryCtx *memory = ctxOf(object)->memory;
    for (std::uint32_t i = 0; i < object->handleCount; ++i) {
        CorxArbitraryHandle *handle = object->handles[i];
        if (handle == nullptr)
            continue;
        if (object->ReleaseHandle != nullptr)
            object->ReleaseHandle(object, handle);
        qbr::tableFree(memory, handle);
    }
    qbr::tableFree(memory, object->handles);
    if (object->localCtxDestroy != nullptr)
        object->localCtxDestroy(object, object->localCtx);
    return CorxDestroyObject(pointer);
}

bool holds(const CorxArbitraryStorageObject *object, const CorxArbitraryHandle *handle) {
    for (std::uint32_t i = 0; i < object->handleCount; ++i)
        if (object->handles[i] == handle)
            return true;
    return false;
}

// The common checks of the entry calls.
int checkEntryCall(const ErrorSite &err, CorxArbitraryStorageObject *object, CorxArbitraryHandle *handle) {
    if (object == nullptr || handle == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    if (!isArbitrary(object))
        return err.raise(ZK_ERROR_INVALID_ARB_STORE_OBJ, __LINE__);
    if (!holds(object, handle))
        return err.raise(ZK_ERROR_INVALID_STORAGE_HANDLE, __LINE__);
    return 0;
}

bool readDerElement(ByteReader &in, std::uint8_t tag, ByteReader &sub, const std::uint8_t **whole = nullptr,
                    std::size_t *wholeLength = nullptr) {
    ByteReader probe = in;
    const std::uint8_t *start = probe.current();
    qbr::der::TagAndLength header;
    if (qbr::der::readTagAndLength(probe, 4, header) != 0 || (tag != 0 && header.tag != tag))
        return false;
    if ((header.tag & 0x1F) == 0x1F || header.lengthOctets != qbr::der::lengthFieldSize(header.length))
        return false;
    if (header.length > probe.remaining() || !probe.readSub(static_cast<std::size_t>(header.length), sub))
        return false;
    if (whole != nullptr) {
        *whole = start;
        *wholeLength = probe.position() - in.position();
    }
    in = probe;
    return true;
}

bool putInteger(ByteBuilder &out, std::int64_t value) {
    std::uint8_t octets[9];
    std::size_t n = 0;
    for (int i = 7; i >= 0; --i)
        octets[n++] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(value) >> (8 * i));
    // Fewest octets: drop a leading octet that only repeats the sign.
    std::size_t first = 0;
    while (first < 7 && ((octets[first] == 0x00 && (octets[first + 1] & 0x80) == 0) ||
                         (octets[first] == 0xFF && (octets[first + 1] & 0x80) != 0)))
        ++first;
    return qbr::der::putElement(out, 0x02, octets + first, n - first);
}

bool readInteger(ByteReader &in, std::int64_t &value) {
    ByteReader content;
    if (!readDerElement(in, 0x02, content) || content.remaining() < 1 || content.remaining() > 8)
        return false;
    std::uint8_t first = 0, second = 0;
    content.peek(first);
    if (content.remaining() > 1 && content.peekAt(1, second) &&
        ((first == 0 && (second & 0x80) == 0) || (first == 0xFF && (second & 0x80) != 0)))
        return false;
    const std::size_t n = content.remaining();
    std::uint64_t v = 0;
    content.readBigEndian(n, v);
    if ((first & 0x80) != 0 && n < 8)
        v |= ~std::uint64_t(0) << (8 * n);
    value = static_cast<std::int64_t>(v);
    return true;
}

} // namespace

int CorxCreateArbitraryStorageObject(ZkLibCtx *ctx, CorxArbitraryStorageImpl impl, void *info,
                                     CorxArbitraryStorageObject **object) {
    const ErrorSite err(ctx, nullptr, kSource, "CorxCreateArbitraryStorageObject");
    if (object == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    ZkObject *created = nullptr;
    if (int status = CorxCreateObject(ctx, &created, sizeof(CorxArbitraryStorageObject),
                                      qbr::kindWord(qbr::ObjectKind::ArbitraryStore), actualDestroy);
        status != 0)
        return err.pass(status, __LINE__);
    auto *made = reinterpret_cast<CorxArbitraryStorageObject *>(created);
    if (impl != nullptr) {
        if (int status = impl(&made, info, ZK_SEL_ARBITRARY_STORAGE_IMPL); status != 0) {
            CorxDestroyArbitraryStorageObject(&made);
            return err.pass(status, __LINE__);
        }
    }
    *object = made;
    return 0;
}

void CorxDestroyArbitraryStorageObject(CorxArbitraryStorageObject **object) {
    if (object == nullptr || *object == nullptr || !isArbitrary(*object))
        return;
    auto *pointer = reinterpret_cast<ZkObject *>(*object);
    CorxReleaseObjectReference(&pointer, nullptr);
    *object = nullptr;
}

int CorxArbitraryGetEntryHandle(CorxArbitraryStorageObject *object, void *requestInfo, CorxArbitraryHandle **out) {
    ErrorSite err(nullptr, nullptr, kSource, "CorxArbitraryGetEntryHandle");
    if (object == nullptr || out == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    if (!isArbitrary(object))
        return err.raise(ZK_ERROR_INVALID_ARB_STORE_OBJ, __LINE__);
    err.setObject(object);
    *out = nullptr;
    ZkMemoryCtx *memory = ctxOf(object)->memory;
    if (object->handleCount >= UINT32_MAX / sizeof(CorxArbitraryHandle *))
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    const std::uint32_t count = object->handleCount + 1;
    auto *handles = static_cast<CorxArbitraryHandle **>(
        qbr::tableAlloc(memory, count * sizeof(CorxArbitraryHandle *), 0, "CorxArbitraryGetEntryHandle", __LINE__));
    auto *handle = static_cast<CorxArbitraryHandle *>(
        qbr::tableAlloc(memory, sizeof(CorxArbitraryHandle), 0, "CorxArbitraryGetEntryHandle", __LINE__));
    if (handles == nullptr || handle == nullptr) {
        qbr::tableFree(memory, handles);
        qbr::tableFree(memory, handle);
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    }
    std::memset(handle, 0, sizeof *handle);
    if (object->handleCount > 0)
        std::memcpy(handles, object->handles, object->handleCount * sizeof(CorxArbitraryHandle *));
    handles[count - 1] = handle;
    qbr::tableFree(memory, object->handles);
    object->handles = handles;
    object->handleCount = count;
    if (object->GetEntryHandle == nullptr)
        return err.raise(ZK_ERROR_UNIMPLEMENTED, __LINE__);
    if (int status = object->GetEntryHandle(object, requestInfo, handle); status != 0)
        return err.pass(status, __LINE__); // the handle goes with the container
    *out = handle;
    return 0;
}

int CorxArbitraryReleaseHandle(CorxArbitraryStorageObject *object, CorxArbitraryHandle **handle) {
    ErrorSite err(nullptr, nullptr, kSource, "CorxArbitraryReleaseHandle");
    if (object == nullptr || handle == nullptr || *handle == nullptr)
        return 0;
    if (!isArbitrary(object))
        return err.raise(ZK_ERROR_INVALID_ARB_STORE_OBJ, __LINE__);
    err.setObject(object);
    std::uint32_t slot = object->handleCount;
    for (std::uint32_t i = 0; i < object->handleCount; ++i)
        if (object->handles[i] == *handle)
            slot = i;
    if (slot == object->handleCount)
        return err.raise(ZK_ERROR_INVALID_STORAGE_HANDLE, __LINE__);
    if (object->ReleaseHandle != nullptr)
        if (int status = object->ReleaseHandle(object, *handle); status != 0)
            return err.pass(status, __LINE__);
    qbr::tableFree(ctxOf(object)->memory, *handle);
    object->handles[slot] = nullptr;
    *handle = nullptr;
    return 0;
}

int CorxArbitraryStoreEntry(CorxArbitraryStorageObject *object, CorxArbitraryHandle *handle, const ZkItem *data) {
    ErrorSite err(nullptr, nullptr, kSource, "CorxArbitraryStoreEntry");
    if (data == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    if (int status = checkEntryCall(err, object, handle); status != 0)
        return status;
    err.setObject(object);
    if (object->StoreEntry == nullptr)
        return err.raise(ZK_ERROR_UNIMPLEMENTED, __LINE__);
    return err.pass(object->StoreEntry(object, handle, data), __LINE__);
}

int CorxArbitraryRetrieveEntry(CorxArbitraryStorageObject *object, CorxArbitraryHandle *handle, std::uint32_t index,
                               ZkItem *out) {
    ErrorSite err(nullptr, nullptr, kSource, "CorxArbitraryRetrieveEntry");
    if (int status = checkEntryCall(err, object, handle); status != 0)
        return status;
    err.setObject(object);
    if (index >= handle->entryCount)
        return err.raise(ZK_ERROR_ENTRY_NOT_FOUND, __LINE__);
    if (object->RetrieveEntry == nullptr)
        return err.raise(ZK_ERROR_UNIMPLEMENTED, __LINE__);
    return err.pass(object->RetrieveEntry(object, handle, index, out), __LINE__);
}

int CorxArbitraryDeleteEntry(CorxArbitraryStorageObject *object, CorxArbitraryHandle *handle, std::uint32_t index) {
    ErrorSite err(nullptr, nullptr, kSource, "CorxArbitraryDeleteEntry");
    if (int status = checkEntryCall(err, object, handle); status != 0)
        return status;
    err.setObject(object);
    if (index >= handle->entryCount)
        return err.raise(ZK_ERROR_ENTRY_NOT_FOUND, __LINE__);
    if (object->DeleteEntry == nullptr)
        return err.raise(ZK_ERROR_UNIMPLEMENTED, __LINE__);
    return err.pass(object->DeleteEntry(object, handle, index), __LINE__);
}

#ifndef _WIN32
// The Windows library keeps request information under the user's key store
// (qbr-core/providers/win32/reqstore_win32.cpp).
extern "C" ZK_EXPORT int ZkArbitraryStorageImplRequestInfo(CorxArbitraryStorageObject **object, void *,
                                                           ZkU32) {
    // This build keeps no request information: every call is refused.
    ErrorSite err(nullptr, nullptr, kSource, "ZkArbitraryStorageImplRequestInfo");
    if (object != nullptr && *object != nullptr && isArbitrary(*object))
        err.setObject(*object);
    return err.raise(ZK_ERROR_UNIMPLEMENTED, __LINE__);
}
#endif

int CorxEncodeRequestInfoAlloc(ZkLibCtx *ctx, const CorxRequestInfo *info, std::uint8_t **der,
                               std::uint32_t *derLength) {
    const ErrorSite err(ctx, nullptr, kSource, "CorxEncodeRequestInfoAlloc");
    if (ctx == nullptr || info == nullptr || der == nullptr || derLength == nullptr ||
        (info->encodedId == nullptr && info->encodedIdLength > 0) ||
        (info->certRequestDer == nullptr && info->certRequestDerLength > 0) ||
        (info->location == nullptr && info->locationLength > 0) || info->timeOfStore == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    *der = nullptr;
    *derLength = 0;
    {
        ByteReader time(info->timeOfStore, info->timeOfStoreLength);
        ByteReader content;
        if (!readDerElement(time, 0, content) || !time.empty())
            return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__);
    }
    auto fill = [&](ByteBuilder &out) {
        return qbr::der::putElement(out, 0x30, [&](ByteBuilder &seq) {
            return qbr::der::putElement(seq, 0x04, info->encodedId, info->encodedIdLength) &&
                   putInteger(seq, info->ibeKeyRequest) &&
                   qbr::der::putElement(seq, 0x04, info->certRequestDer, info->certRequestDerLength) &&
                   putInteger(seq, info->storageType) &&
                   qbr::der::putElement(seq, 0x0C, info->location, info->locationLength) &&
                   seq.putBytes(info->timeOfStore, info->timeOfStoreLength);
        });
    };
    ByteBuilder measure;
    if (!fill(measure) || !measure.ok() || measure.length() > UINT32_MAX - 1)
        return err.raise(ZK_ERROR_INVALID_INPUT_LENGTH, __LINE__);
    const auto size = static_cast<std::uint32_t>(measure.length());
    auto *block = static_cast<std::uint8_t *>(qbr::tableAlloc(ctx->memory, size, 0, "CorxEncodeRequestInfoAlloc", __LINE__));
    if (block == nullptr)
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    ByteBuilder write(block, size);
    if (!fill(write) || write.length() != size) {
        qbr::tableFree(ctx->memory, block);
        return err.raise(ZK_ERROR_GENERAL, __LINE__);
    }
    *der = block;
    *derLength = size;
    return 0;
}

int CorxDecodeRequestInfo(ZkLibCtx *ctx, const std::uint8_t *der, std::uint32_t length, CorxRequestInfo *info) {
    const ErrorSite err(ctx, nullptr, kSource, "CorxDecodeRequestInfo");
    if (info == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    *info = CorxRequestInfo{};
    ByteReader in(der, length);
    ByteReader seq, id, cert, location, timeContent;
    CorxRequestInfo result{};
    const std::uint8_t *time = nullptr;
    std::size_t timeLength = 0;
    if (der == nullptr || !readDerElement(in, 0x30, seq) || !in.empty() || !readDerElement(seq, 0x04, id) ||
        !readInteger(seq, result.ibeKeyRequest) || !readDerElement(seq, 0x04, cert) ||
        !readInteger(seq, result.storageType) || !readDerElement(seq, 0x0C, location) ||
        !readDerElement(seq, 0, timeContent, &time, &timeLength) || !seq.empty())
        return err.raise(ZK_ERROR_UNKNOWN_BER, __LINE__);
    result.encodedId = id.current();
    result.encodedIdLength = static_cast<std::uint32_t>(id.remaining());
    result.certRequestDer = cert.current();
    result.certRequestDerLength = static_cast<std::uint32_t>(cert.remaining());
    result.location = reinterpret_cast<const char *>(location.current());
    result.locationLength = static_cast<std::uint32_t>(location.remaining());
    result.timeOfStore = time;
    result.timeOfStoreLength = static_cast<std::uint32_t>(timeLength);
    *info = result;
    return 0;
}
