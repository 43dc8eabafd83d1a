// data_write.cpp - the Data writer: the payload as one OCTET STRING inside
// the ContentInfo header, which the drivers write.
#include "qbr-core/ibe/pkcs7/p7object.h"

#include <cstring>

#include "qbr-core/crypto/object/api_entry.h"
#include "qbr-core/crypto/util/secure_buffer.h"
#include "quiblumo/zk_selectors.h"
#include "quiblumo/zk_status.h"

namespace {

constexpr const char kSource[] = "qbr-core/ibe/pkcs7/data_write";

using namespace qbr::p7;

constexpr ZkU32 kDataWriter = kWriter | kGroupData;

// Starts over: lengths and header go, a length set before is lost.
int dataWriteInit(ZkPkcs7Object *object, ZkPolicyCtx *, ZkStorageCtx *, ZkTransportCtx *, ZkRandomObject *) {
    CorxP7WriteInfoStruct *record = object->writeInfo;
    qbr::wipeFree(memoryOf(object), record->prefix);
    record->prefix = nullptr;
    record->prefixLen = 0;
    record->dataLen = 0;
    record->received = 0;
    record->totalLen = 0;
    record->dataLen32 = 0;
    object->state = kDataWriter | kInitRun;
    return 0;
}

// The payload passes unchanged; all or nothing.
int dataWrite(ZkPkcs7Object *object, const std::uint8_t *input, ZkU32 length, std::uint8_t *output,
              ZkU32 outputSize, ZkU32 *outLength, ZkU32 nextState) {
    *outLength = length;
    if (input == nullptr)
        return nextState == kFinished && length == 0 ? 0 : ZK_ERROR_BUFFER_TOO_SMALL;
    if (outputSize < length)
        return ZK_ERROR_BUFFER_TOO_SMALL;
    if (length != 0)
        std::memcpy(output, input, length);
    object->state = kDataWriter | nextState;
    return 0;
}

int dataWriteUpdate(ZkPkcs7Object *object, ZkRandomObject *, const std::uint8_t *input, ZkU32 length,
                    std::uint8_t *output, ZkU32 outputSize, ZkU32 *outLength) {
    return dataWrite(object, input, length, output, outputSize, outLength, kContent);
}

int dataWriteFinal(ZkPkcs7Object *object, ZkRandomObject *, const std::uint8_t *input, ZkU32 length,
                   std::uint8_t *output, ZkU32 outputSize, ZkU32 *outLength) {
    return dataWrite(object, input, length, output, outputSize, outLength, kFinished);
}

} // namespace

extern "C" ZK_EXPORT int ZkPkcs7ImplWriteData(ZkPkcs7Object **object, void *info, ZkU32 selector) {
    return implEntry(kSource, "ZkPkcs7ImplWriteData", object, selector)
        .check(info == nullptr, ZK_ERROR_INVALID_ASSOCIATED_INFO)
        .run([&](qbr::ErrorSite &err) {
            ZkPkcs7Object *p7 = *object;
            if (int status = CorxMakeWriteInfoStruct(p7, dataWriteInit, dataWriteUpdate, dataWriteFinal); status != 0)
                return err.pass(status, __LINE__);
            p7->state = kDataWriter | kCreated;
            p7->contentKind = ZK_PKCS7_DATA;
            return 0;
        });
}
