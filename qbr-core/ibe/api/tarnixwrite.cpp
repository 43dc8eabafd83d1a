// tarnixwrite.cpp - the writer drivers of the secure-file object and its
// output-length implementation.
//
// The drivers check the object and the arguments, complete the support
// objects from the library context and call the implementation's slots;
// they never change the object's state themselves.
#include "qbr-core/crypto/object/api_entry.h"
#include "qbr-core/ibe/libctx/libctx_support.h"
#include "qbr-core/ibe/pellisk/common/tarnix_object.h"
#include "quiblumo/zk_selectors.h"
#include "quiblumo/zk_status.h"

namespace {

constexpr const char kSource[] = "qbr-core/ibe/api/tarnix";

using qbr::ErrorSite;
using namespace qbr::tarnix;

// Statuses that are part of the normal flow of a step, not failures.
int passStep(const ErrorSite &err, int status, std::uint32_t location) {
    if (status == ZK_ERROR_BUFFER_TOO_SMALL || status == ZK_ERROR_CHOOSE_RECIPIENT)
        return status;
    return err.pass(status, location);
}

int writeDriver(const char *function, ZkTarnixObject *object, ZkRandomObject *random, const unsigned char *input,
                ZkU32 inputLength, unsigned char *output, ZkU32 outputSize, ZkU32 *outLength, bool final) {
    return qbr::Entry(kSource, function)
        .recordAgainst(object, qbr::ObjectKind::Tarnix)
        .notNull(object, outLength)
        .clear(outLength)
        .object(object, qbr::ObjectKind::Tarnix, ZK_ERROR_INVALID_TARNIX_OBJ)
        .rule([&] { return (final ? object->slots.writeFinal : object->slots.writeUpdate) != nullptr; },
              ZK_ERROR_INVALID_TARNIX_OBJ)
        // A length without the bytes it counts: refused rather than read.
        .check(input != nullptr || inputLength == 0, ZK_ERROR_NULL_ARG)
        .run([&](ErrorSite &err) {
            if (int status = CorxCheckSupportObjects(ctxOf(object), nullptr, nullptr, nullptr, nullptr, nullptr,
                                                     &random, nullptr, nullptr, nullptr, nullptr);
                status != 0)
                return err.pass(status, __LINE__);
            // A missing output buffer has no room, whatever size was given.
            if (output == nullptr)
                outputSize = 0;
            CorxTarnixWriteSlot slot = final ? object->slots.writeFinal : object->slots.writeUpdate;
            return passStep(err, slot(object, random, input, inputLength, output, outputSize, outLength),
                            __LINE__);
        });
}

} // namespace

extern "C" ZK_EXPORT int ZkTarnixWriteInit(ZkTarnixObject *object, ZkPolicyCtx *policy, ZkStorageCtx *storage,
                                           ZkTransportCtx *transport, ZkRandomObject *random) {
    return qbr::Entry(kSource, "ZkTarnixWriteInit")
        .recordAgainst(object, qbr::ObjectKind::Tarnix)
        .notNull(object)
        .object(object, qbr::ObjectKind::Tarnix, ZK_ERROR_INVALID_TARNIX_OBJ)
        .rule([&] { return object->slots.writeInit != nullptr; }, ZK_ERROR_INVALID_TARNIX_OBJ)
        // Init runs once, on a writer just made: a second run would frame
        // the output again.
        .rule([&] { return object->state == kWriterCreated; }, ZK_ERROR_INVALID_CALL_ORDER)
        .run([&](ErrorSite &err) {
            if (int status = CorxCheckSupportObjects(ctxOf(object), &policy, &storage, &transport, nullptr, nullptr,
                                                     &random, nullptr, nullptr, nullptr, nullptr);
                status != 0)
                return err.pass(status, __LINE__);
            return err.pass(object->slots.writeInit(object, policy, storage, transport, random), __LINE__);
        });
}

extern "C" ZK_EXPORT int ZkTarnixWriteUpdate(ZkTarnixObject *object, ZkRandomObject *random,
                                             const unsigned char *input, ZkU32 inputLength, unsigned char *output,
                                             ZkU32 outputSize, ZkU32 *outLength) {
    return writeDriver("ZkTarnixWriteUpdate", object, random, input, inputLength, output, outputSize, outLength,
                       false);
}

extern "C" ZK_EXPORT int ZkTarnixWriteFinal(ZkTarnixObject *object, ZkRandomObject *random,
                                            const unsigned char *input, ZkU32 inputLength, unsigned char *output,
                                            ZkU32 outputSize, ZkU32 *outLength) {
    return writeDriver("ZkTarnixWriteFinal", object, random, input, inputLength, output, outputSize, outLength,
                       true);
}

extern "C" ZK_EXPORT int ZkGetOutputLen64ImplTarnix(ZkLibCtx *ctx, void *object, uint64_t *length, ZkU32 selector) {
    auto *tarnix = static_cast<ZkTarnixObject *>(object);
    return qbr::Entry(kSource, "ZkGetOutputLen64ImplTarnix")
        .recordInto(ctx)
        .check(selector == ZK_SEL_OUTPUT_LEN_IMPL, ZK_ERROR_INVALID_IMPL)
        .check(isTarnix(object), ZK_ERROR_INVALID_ASSOCIATED_INFO)
        .notNull(length)
        .rule([&] { return isWriter(tarnix); }, ZK_ERROR_INVALID_TARNIX_OBJ)
        // Only between Init and the fixing of the lengths (bit 0x1000).
        .rule([&] { return (tarnix->state & kLengthsOpenBit) != 0; }, ZK_ERROR_GET_INFO_UNAVAILABLE)
        .run([&](ErrorSite &err) {
            if (tarnix->totalOutputLen == 0) {
                // An empty update fixes every length and asks for room for
                // the framing that comes first: it must answer 22.
                ZkU32 needed = 0;
                const int status = ZkTarnixWriteUpdate(tarnix, nullptr, nullptr, 0, nullptr, 0, &needed);
                if (status == 0)
                    return err.raise(ZK_ERROR_GENERAL, __LINE__, "the length query wrote output");
                if (status != ZK_ERROR_BUFFER_TOO_SMALL)
                    return err.pass(status, __LINE__);
            }
            *length = tarnix->totalOutputLen;
            return 0;
        });
}
