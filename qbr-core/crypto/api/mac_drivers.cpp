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
    qbr::Entry entry(kSource, "ZkMACInit");
    entry.notNull(object, key)
        .recordAgainst(object, qbr::ObjectKind::Algorithm)
        .check(qbr::isKind(key, qbr::ObjectKind::Key), ZK_ERROR_INVALID_KEY_OBJ);
    return qbr::streamChecks<MacStream>(entry, object)
        .rule([&] { return object->state != ZK_ALG_STATE_UNUSABLE; }, ZK_ERROR_INVALID_CALL_ORDER)
        .run([&](ErrorSite &err) {
            if (int status = MacStream::ctxOf(object)->Init(object, key); status != 0) {
                // A half-keyed MAC must not be continued.
                object->state = ZK_ALG_STATE_CREATED;
                return err.pass(status, __LINE__);
            }
            object->state = ZK_ALG_STATE_MAC_INIT;
            return 0;
        });
}

extern "C" ZK_EXPORT int ZkMACUpdate(ZkAlgorithmObject *object, const unsigned char *data, ZkU32 length) {
    return qbr::streamUpdate<MacStream>(kSource, "ZkMACUpdate", object, data, length, __LINE__);
}

extern "C" ZK_EXPORT int ZkMACFinal(ZkAlgorithmObject *object, const unsigned char *data, ZkU32 length,
                                    unsigned char *output, ZkU32 bufferSize, ZkU32 *macLength) {
    return qbr::streamFinal<MacStream>(kSource, "ZkMACFinal", object, data, length, output, bufferSize, macLength,
                                       __LINE__);
}
