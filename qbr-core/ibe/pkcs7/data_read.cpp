// data_read.cpp - the Data reader: the content octets of the OCTET STRING
// are the payload, handed out as they come.
#include "qbr-core/ibe/pkcs7/p7object.h"

#include <cstring>

#include "qbr-core/crypto/object/api_entry.h"
#include "quiblumo/zk_selectors.h"
#include "quiblumo/zk_status.h"

namespace {

constexpr const char kSource[] = "qbr-core/ibe/pkcs7/data_read";

using namespace qbr::p7;

// Starts over from any state.
int dataReadInit(ZkPkcs7Object *object) {
    CorxP7ReadInfoStruct *record = object->readInfo;
    record->contentRead = 0;
    CorxResetDerElement(&record->element);
    record->stageBytes = 0;
    object->state = kReaderStarted;
    return 0;
}

// All of the input or nothing of it.
int dataRead(ZkPkcs7Object *object, const std::uint8_t *input, ZkU32 length, ZkU32 *consumed, std::uint8_t *output,
             ZkU32 outputSize, ZkU32 *outLength, ZkU32 nextState) {
    *consumed = 0;
    *outLength = length;
    if (outputSize < length)
        return ZK_ERROR_BUFFER_TOO_SMALL;
    if (length != 0)
        std::memcpy(output, input, length);
    *consumed = length;
    object->state = nextState;
    return 0;
}

int dataReadUpdate(ZkPkcs7Object *object, const std::uint8_t *input, ZkU32 length, ZkU32 *consumed,
                   std::uint8_t *output, ZkU32 outputSize, ZkU32 *outLength) {
    return dataRead(object, input, length, consumed, output, outputSize, outLength, kReaderContent);
}

int dataReadFinal(ZkPkcs7Object *object, const std::uint8_t *input, ZkU32 length, ZkU32 *consumed,
                  std::uint8_t *output, ZkU32 outputSize, ZkU32 *outLength) {
    return dataRead(object, input, length, consumed, output, outputSize, outLength, kReaderFinished);
}

} // namespace

extern "C" ZK_EXPORT int ZkPkcs7ImplReadData(ZkPkcs7Object **object, void *info, ZkU32 selector) {
    return implEntry(kSource, "ZkPkcs7ImplReadData", object, selector)
        .check(info == nullptr, ZK_ERROR_INVALID_ASSOCIATED_INFO)
        .run([&](qbr::ErrorSite &err) {
            ZkPkcs7Object *p7 = *object;
            if (int status = CorxMakeReadInfoStruct(p7, 0x04, dataReadInit, dataReadUpdate, dataReadFinal, nullptr);
                status != 0)
                return err.pass(status, __LINE__);
            p7->state = kReaderCreated;
            p7->contentKind = kKindFixedReader | ZK_PKCS7_DATA;
            return 0;
        });
}
