// tarnixread.cpp - the reader drivers of the secure-file object and the
// signature check of a file read.
#include "qbr-core/crypto/object/api_entry.h"
#include "qbr-core/ibe/libctx/libctx_support.h"
#include "qbr-core/ibe/pellisk/common/tarnix_object.h"
#include "qbr-core/ibe/pkcs7/signed.h"
#include "quiblumo/zk_cert.h"
#include "quiblumo/zk_status.h"

namespace {

// Runs the reading side of a secure-file object by checking the arguments and then calling the
// implementation's functions in object->slots. Update and final share readDriver and differ only
// in the slot they pick. None of the drivers changes object->state itself, yet ZkTarnixVerify
// demands kReaderDone, so reading has to finish before a signature check. The check answers in two
// parts: the returned status says whether it could run, and *result says whether the file was
// verified.
constexpr const char kSource[] = "qbr-core/ibe/api/tarnix";

using qbr::ErrorSite;
using namespace qbr::tarnix;

// These two statuses ask the caller to act and go on, with a larger buffer or a chosen recipient,
// so they bypass err.pass, which handles the others.
int passStep(const ErrorSite &err, int status, std::uint32_t location) {
    if (status == ZK_ERROR_BUFFER_TOO_SMALL || status == ZK_ERROR_CHOOSE_RECIPIENT)
        return status;
    return err.pass(status, location);
}

// The order of the chain matters: the null checks come before clear writes through consumed and
// outLength, and the object check comes before the rule reads object->slots.
int readDriver(const char *function, ZkTarnixObject *object, const unsigned char *input, ZkU32 inputLength,
               ZkU32 *consumed, unsigned char *output, ZkU32 outputSize, ZkU32 *outLength, bool final) {
    return qbr::Entry(kSource, function)
        .recordAgainst(object, qbr::ObjectKind::Tarnix)
        .notNull(object, consumed, outLength)
        .clear(consumed)
        .clear(outLength)
        .object(object, qbr::ObjectKind::Tarnix, ZK_ERROR_INVALID_TARNIX_OBJ)
        .rule([&] { return (final ? object->slots.readFinal : object->slots.readUpdate) != nullptr; },
              ZK_ERROR_INVALID_TARNIX_OBJ)
        .run([&](ErrorSite &err) {
            // No input has no length and no output no room, whatever the
            // caller said.
            if (input == nullptr)
                inputLength = 0;
            if (output == nullptr)
                outputSize = 0;
            // Chosen by the same test as the rule above, so the slot called is the one already
            // known to be non-null.
            CorxTarnixReadSlot slot = final ? object->slots.readFinal : object->slots.readUpdate;
            // The status is held back so that *consumed is limited on failure as well. With 10
            // bytes of input, a slot that reports 12 is cut to 10; with a null input the length
            // became 0, so *consumed ends as 0 too.
            const int status = slot(object, input, inputLength, consumed, output, outputSize, outLength);
            // The caller advances its input by *consumed: never past it.
            if (*consumed > inputLength)
                *consumed = inputLength;
            return passStep(err, status, __LINE__);
        });
}

// A result of 1 stands only for a file with at least one signer.  Readers
// that hand verification to another secure-file object (the generic and
// PDF readers) inherit that object's check; every other reader must hold a
// finished SignedData reader with signer infos.
bool hasSigner(ZkTarnixObject *object) {
    if (object->messageKind == kKindGeneric || object->messageKind == kKindPdf)
        return true;
    // A missing SignedData object, a failed count and a count of 0 all give false, so a reader
    // that cannot show a signer never yields a result of 1.
    ZkU32 count = 0;
    return object->signedData != nullptr && CorxGetSignerInfoCount(object->signedData, &count) == 0 && count > 0;
}

} // namespace

// Unlike the update and final steps, each status of the slot goes through err.pass here, with none
// set apart.
extern "C" ZK_EXPORT int ZkTarnixReadInit(ZkTarnixObject *object) {
    return qbr::Entry(kSource, "ZkTarnixReadInit")
        .recordAgainst(object, qbr::ObjectKind::Tarnix)
        .notNull(object)
        .object(object, qbr::ObjectKind::Tarnix, ZK_ERROR_INVALID_TARNIX_OBJ)
        .rule([&] { return object->slots.readInit != nullptr; }, ZK_ERROR_INVALID_TARNIX_OBJ)
        .run([&](ErrorSite &err) { return err.pass(object->slots.readInit(object), __LINE__); });
}

extern "C" ZK_EXPORT int ZkTarnixReadUpdate(ZkTarnixObject *object, const unsigned char *input, ZkU32 inputLength,
                                            ZkU32 *consumed, unsigned char *output, ZkU32 outputSize,
                                            ZkU32 *outLength) {
    return readDriver("ZkTarnixReadUpdate", object, input, inputLength, consumed, output, outputSize, outLength,
                      false);
}

extern "C" ZK_EXPORT int ZkTarnixReadFinal(ZkTarnixObject *object, const unsigned char *input, ZkU32 inputLength,
                                           ZkU32 *consumed, unsigned char *output, ZkU32 outputSize,
                                           ZkU32 *outLength) {
    return readDriver("ZkTarnixReadFinal", object, input, inputLength, consumed, output, outputSize, outLength,
                      true);
}

extern "C" ZK_EXPORT int ZkTarnixVerify(ZkTarnixObject *object, ZkPolicyCtx *policy, ZkStorageCtx *storage,
                                        ZkTransportCtx *transport, ZkCertVerifyCtx *certVerify, void *options,
                                        ZkVerifyFailureList *failures, ZkU32 *result) {
    // Not verified, whatever else happens.
    if (result != nullptr)
        *result = 0;
    return qbr::Entry(kSource, "ZkTarnixVerify")
        .recordAgainst(object, qbr::ObjectKind::Tarnix)
        .notNull(object, result)
        .object(object, qbr::ObjectKind::Tarnix, ZK_ERROR_INVALID_TARNIX_OBJ)
        .rule([&] { return object->state == kReaderDone; }, ZK_ERROR_INVALID_CALL_ORDER)
        .rule([&] { return object->slots.verify != nullptr; }, ZK_ERROR_INVALID_TARNIX_OBJ)
        .run([&](ErrorSite &err) {
            // The addresses are passed so that support objects the caller left out can be
            // completed from the library context; the verify slot below then receives these same
            // variables.
            if (int status = CorxCheckSupportObjects(ctxOf(object), &policy, &storage, &transport, &certVerify,
                                                     &failures, nullptr, nullptr, nullptr, nullptr, nullptr);
                status != 0)
                return err.pass(status, __LINE__);
            // Entries from an earlier check would otherwise mix with those of this one. The list
            // may still be null here, and then there is nothing to clear.
            if (failures != nullptr)
                if (int status = ZkClearVerifyFailureList(failures); status != 0)
                    return err.pass(status, __LINE__);
            // The slot writes to a local, so *result stays 0 if the slot fails after setting it.
            // Only the exact value 1 counts: a slot that returns status 0 with verified at 2 still
            // gives 0, as does a 1 without a signer.
            ZkU32 verified = 0;
            if (int status = object->slots.verify(object, policy, storage, transport, certVerify, options, failures,
                                                  &verified);
                status != 0)
                return err.pass(status, __LINE__);
            *result = (verified == 1 && hasSigner(object)) ? 1u : 0u;
            return 0;
        });
}
