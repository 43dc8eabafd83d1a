#pragma once

// driver_common.h - the Update and Final drivers that digests and MACs share.
//
// Both classes run the same stream: Init, any number of Updates, one Final
// that may take a last piece of data and writes a fixed-length result.  The
// class-specific parts (the class number, the object status for another
// class, the states and the result length) come from a small traits struct.
//
// Every driver goes through qbr::Entry named after the exported function and
// its source file; `line` is the caller's line, so the location of a failure
// in the body stays a line of that file.

#include <cstdint>

#include "qbr-core/crypto/object/algobj.h"
#include "qbr-core/crypto/object/api_entry.h"
#include "qbr-core/crypto/util/error_site.h"
#include "quiblumo/zk_algorithm.h"
#include "quiblumo/zk_status.h"

namespace qbr {

struct DigestStream {
    using Ctx = CorxDigestClassCtx;
    static constexpr std::uint8_t kClass = ZK_ALG_CLASS_DIGEST;
    static constexpr int kInvalidObject = ZK_ERROR_INVALID_DIGEST_OBJ;
    static constexpr std::uint8_t kInit = ZK_ALG_STATE_DIGEST_INIT;
    static constexpr std::uint8_t kUpdated = ZK_ALG_STATE_DIGEST_UPDATED;
    static constexpr std::uint8_t kFinished = ZK_ALG_STATE_DIGEST_FINISHED;
    static Ctx *ctxOf(ZkAlgorithmObject *object) { return digestCtxOf(object); }
    static ZkU32 resultLength(const Ctx *ctx) { return ctx->digestLength; }
};

struct MacStream {
    using Ctx = CorxMACClassCtx;
    static constexpr std::uint8_t kClass = ZK_ALG_CLASS_MAC;
    static constexpr int kInvalidObject = ZK_ERROR_INVALID_MAC_OBJ;
    static constexpr std::uint8_t kInit = ZK_ALG_STATE_MAC_INIT;
    static constexpr std::uint8_t kUpdated = ZK_ALG_STATE_MAC_UPDATED;
    static constexpr std::uint8_t kFinished = ZK_ALG_STATE_MAC_FINISHED;
    static Ctx *ctxOf(ZkAlgorithmObject *object) { return macCtxOf(object); }
    static ZkU32 resultLength(const Ctx *ctx) { return ctx->macLength; }
};

// Between Init and Final: Update and Final may run.
template <typename Stream>
bool isStreaming(std::uint8_t state) {
    return state == Stream::kInit || state == Stream::kUpdated;
}

// The checks every driver of the class starts with: the object
// (ZK_ERROR_NULL_ARG), then an algorithm object of the class whose class
// context has all three of Init, Update and Final (Stream::kInvalidObject).
// Failures after the NULL check are recorded against an algorithm object of
// another class too; another kind names no context.
template <typename Stream>
Entry &streamChecks(Entry &entry, ZkAlgorithmObject *object) {
    return entry.notNull(object)
        .recordAgainst(object, ObjectKind::Algorithm)
        .rule([&] { return isAlgorithmObject(object) && object->algClass == Stream::kClass; }, Stream::kInvalidObject)
        .rule(
            [&] {
                const typename Stream::Ctx *ctx = Stream::ctxOf(object);
                return ctx != nullptr && ctx->Init != nullptr && ctx->Update != nullptr && ctx->Final != nullptr;
            },
            Stream::kInvalidObject);
}

template <typename Stream>
int streamUpdate(const char *source, const char *function, ZkAlgorithmObject *object, const unsigned char *data,
                 ZkU32 length, std::uint32_t line) {
    Entry entry(source, function);
    return streamChecks<Stream>(entry, object)
        .check(data != nullptr || length == 0, ZK_ERROR_NULL_ARG)
        .rule([&] { return isStreaming<Stream>(object->state); }, ZK_ERROR_INVALID_CALL_ORDER)
        .run([&](ErrorSite &err) {
            if (length > 0)
                if (int status = Stream::ctxOf(object)->Update(object, data, length); status != 0)
                    return err.pass(status, line);
            object->state = Stream::kUpdated;
            return 0;
        });
}

// *resultLength receives the result's length whenever the checks pass, also
// when the buffer is too small for it.
template <typename Stream>
int streamFinal(const char *source, const char *function, ZkAlgorithmObject *object, const unsigned char *data,
                ZkU32 length, unsigned char *output, ZkU32 bufferSize, ZkU32 *resultLength, std::uint32_t line) {
    Entry entry(source, function);
    return streamChecks<Stream>(entry, object)
        .check(resultLength != nullptr && (data != nullptr || length == 0), ZK_ERROR_NULL_ARG)
        .rule([&] { return isStreaming<Stream>(object->state); }, ZK_ERROR_INVALID_CALL_ORDER)
        .run([&](ErrorSite &err) {
            typename Stream::Ctx *ctx = Stream::ctxOf(object);
            *resultLength = Stream::resultLength(ctx);
            const ZkU32 usable = output != nullptr ? bufferSize : 0;
            if (usable < *resultLength)
                return err.raise(ZK_ERROR_BUFFER_TOO_SMALL, line);
            if (length > 0)
                if (int status = ctx->Update(object, data, length); status != 0)
                    return err.pass(status, line);
            if (int status = ctx->Final(object, output); status != 0)
                return err.pass(status, line);
            object->state = Stream::kFinished;
            return 0;
        });
}

} // namespace qbr
