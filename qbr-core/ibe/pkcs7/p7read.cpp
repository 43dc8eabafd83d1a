// p7read.cpp - the reader drivers: ReadInit, ReadUpdate and ReadFinal.
//
// The driver reads the ContentInfo header, keeps the reader inside its
// message (never a byte past the declared content length) and hands the
// content to the content type's slots.  Whatever a slot answers, the bytes
// it took are counted, so that a call answered with
// ZK_ERROR_BUFFER_TOO_SMALL is repeated with the rest of the input.
#include "qbr-core/ibe/pkcs7/p7object.h"

#include "qbr-core/crypto/object/api_entry.h"
#include "quiblumo/zk_status.h"

namespace {

constexpr const char kSource[] = "qbr-core/ibe/pkcs7/p7read";

using qbr::ErrorSite;
using namespace qbr::p7;

bool readerReady(const ZkPkcs7Object *object) { return isReader(object) && object->readInfo != nullptr; }

int readStep(ZkPkcs7Object *object, const std::uint8_t *input, ZkU32 inputLength, ZkU32 *consumed,
             std::uint8_t *output, ZkU32 outputSize, ZkU32 *outLength, bool final, const ErrorSite &err) {
    CorxP7ReadInfoStruct *record = object->readInfo;
    if (output == nullptr)
        outputSize = 0;
    if (input == nullptr)
        inputLength = 0;
    if (object->state == kReaderCreated)
        return err.raise(ZK_ERROR_INVALID_CALL_ORDER, __LINE__, "reader not started");
    ZkU32 prefixTaken = 0;
    if ((object->state & kInitRun) != 0) {
        if (int status = CorxReadPrefix(object, record, input, inputLength, &prefixTaken); status != 0)
            return err.pass(status, __LINE__);
        *consumed = prefixTaken;
        if ((object->state & kInitRun) != 0) {
            if (final)
                return err.raise(ZK_ERROR_INVALID_INPUT_LENGTH, __LINE__, "message ends inside its header");
            return 0;
        }
        input += prefixTaken;
        inputLength -= prefixTaken;
    }
    // An element that ended within a length still pending must end it.
    if (record->endOwed != 0 && record->lengthPending == 0) {
        if (record->owedLength != record->declaredLen)
            return err.raise(ZK_ERROR_INVALID_ENCODING, __LINE__, "an element does not end the content");
        record->endOwed = 0;
    }
    // The content's own step over length bytes of input, its bytes counted;
    // a request to choose a recipient is an answer, not a failure.
    auto runSlot = [&](CorxP7ReadSlot slot, ZkU32 length) {
        ZkU32 taken = 0;
        const int status = slot(object, input, length, &taken, output, outputSize, outLength);
        record->contentRead += taken;
        *consumed = prefixTaken + taken;
        return status == ZK_ERROR_CHOOSE_RECIPIENT ? status : err.pass(status, __LINE__);
    };
    const std::uint64_t left = record->declaredLen - record->contentRead;
    const bool runsPast = inputLength > left;
    if (runsPast || (final && inputLength != left)) {
        // The content before the end that does not fit is read first, as
        // a ReadUpdate would: a refusal of what it holds comes first, so
        // one message gets one status however it is chunked.
        const ZkU32 before = runsPast ? static_cast<ZkU32>(left) : inputLength;
        if (before != 0 && record->readUpdate != nullptr) {
            if (const int status = runSlot(record->readUpdate, before); status != 0)
                return status;
        }
        return err.raise(ZK_ERROR_INVALID_INPUT_LENGTH, __LINE__,
                         runsPast ? "input runs past the message" : "message ends early");
    }
    CorxP7ReadSlot slot = final ? record->readFinal : record->readUpdate;
    if (slot == nullptr)
        return err.raise(ZK_ERROR_INVALID_P7_OBJ, __LINE__);
    return runSlot(slot, inputLength);
}

int readDriver(const char *function, ZkPkcs7Object *object, const unsigned char *input, ZkU32 inputLength,
               ZkU32 *consumed, unsigned char *output, ZkU32 outputSize, ZkU32 *outLength, bool final) {
    return qbr::Entry(kSource, function)
        .recordAgainst(object, qbr::ObjectKind::Pkcs7)
        .notNull(object, consumed, outLength)
        .clear(consumed)
        .clear(outLength)
        .object(object, qbr::ObjectKind::Pkcs7, ZK_ERROR_INVALID_P7_OBJ)
        .rule([&] { return readerReady(object); }, ZK_ERROR_INVALID_P7_OBJ)
        .run([&](ErrorSite &err) {
            return readStep(object, input, inputLength, consumed, output, outputSize, outLength, final, err);
        });
}

} // namespace

extern "C" ZK_EXPORT int ZkPkcs7ReadInit(ZkPkcs7Object *object) {
    return qbr::Entry(kSource, "ZkPkcs7ReadInit")
        .recordAgainst(object, qbr::ObjectKind::Pkcs7)
        .notNull(object)
        .object(object, qbr::ObjectKind::Pkcs7, ZK_ERROR_INVALID_P7_OBJ)
        .rule([&] { return readerReady(object) && object->readInfo->readInit != nullptr; }, ZK_ERROR_INVALID_P7_OBJ)
        .run([&](ErrorSite &err) { return err.pass(object->readInfo->readInit(object), __LINE__); });
}

extern "C" ZK_EXPORT int ZkPkcs7ReadUpdate(ZkPkcs7Object *object, const unsigned char *input, ZkU32 inputLength,
                                           ZkU32 *consumed, unsigned char *output, ZkU32 outputSize,
                                           ZkU32 *outLength) {
    return readDriver("ZkPkcs7ReadUpdate", object, input, inputLength, consumed, output, outputSize, outLength, false);
}

extern "C" ZK_EXPORT int ZkPkcs7ReadFinal(ZkPkcs7Object *object, const unsigned char *input, ZkU32 inputLength,
                                          ZkU32 *consumed, unsigned char *output, ZkU32 outputSize,
                                          ZkU32 *outLength) {
    return readDriver("ZkPkcs7ReadFinal", object, input, inputLength, consumed, output, outputSize, outLength, true);
}
