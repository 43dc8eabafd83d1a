// mac_drivers.cpp - Init, Update and Final of MACs.
#include <cstdint>

#include "qbr-core/crypto/api/driver_common.h"
#include "qbr-core/crypto/object/algobj.h"
#include "qbr-core/crypto/util/api_guard.h"
#include "qbr-core/crypto/util/error_site.h"
#include "quiblumo/zk_algorithm.h"
#include "quiblumo/zk_status.h"

namespace {

constexpr const char kSource[] = "qbr-core/crypto/api/mac_drivers";

using qbr::MacStream;
using qbr::ErrorSite;

} // namespace

extern "C" ZK_EXPORT int ZkMACInit(ZkAlgorithmObject *object, ZkKeyObject *key) {
    ErrorSite err(nullptr, nullptr, kSource, "ZkMACInit");
    if (object == nullptr || key == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    if (qbr::isAlgorithmObject(object))
        err.setObject(object);
    if (!qbr::isKind(key, qbr::ObjectKind::Key))
        return err.raise(ZK_ERROR_INVALID_KEY_OBJ, __LINE__);
    CorxMACClassCtx *ctx = nullptr;
    if (int status = qbr::checkStream<MacStream>(err, object, &ctx, __LINE__); status != 0)
        return status;
    if (object->state == ZK_ALG_STATE_UNUSABLE)
        return err.raise(ZK_ERROR_INVALID_CALL_ORDER, __LINE__);
    return qbr::guarded(err, [&] {
        if (int status = ctx->Init(object, key); status != 0) {
            // A half-keyed MAC must not be continued.
            object->state = ZK_ALG_STATE_CREATED;
            return err.pass(status, __LINE__);
        }
        object->state = ZK_ALG_STATE_MAC_INIT;
        return 0;
    });
}

extern "C" ZK_EXPORT int ZkMACUpdate(ZkAlgorithmObject *object, const unsigned char *data, ZkU32 length) {
    ErrorSite err(nullptr, nullptr, kSource, "ZkMACUpdate");
    return qbr::streamUpdate<MacStream>(err, object, data, length, __LINE__);
}

extern "C" ZK_EXPORT int ZkMACFinal(ZkAlgorithmObject *object, const unsigned char *data, ZkU32 length,
                                    unsigned char *output, ZkU32 bufferSize, ZkU32 *macLength) {
    ErrorSite err(nullptr, nullptr, kSource, "ZkMACFinal");
    return qbr::streamFinal<MacStream>(err, object, data, length, output, bufferSize, macLength, __LINE__);
}
