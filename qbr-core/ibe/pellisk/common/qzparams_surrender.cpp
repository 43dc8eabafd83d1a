// qzparams_surrender.cpp - the progress callback of a secure file: kept on
// the object and installed on its two PKCS #7 objects, which do the long
// work.
#include "qbr-core/crypto/surrender/surrender.h"
#include "qbr-core/ibe/pellisk/common/qzparams.h"
#include "quiblumo/zk_pkcs7.h"
#include "quiblumo/zk_status.h"

extern "C" ZK_EXPORT int ZkTarnixParamSurrenderCallback(ZkTarnixObject *object, void *info, ZkU32 selector) {
    using namespace qbr::tarnix;
    return runParam("ZkTarnixParamSurrenderCallback", ZkTarnixParamSurrenderCallback, object, info, selector,
                    [&](qbr::ErrorSite &err) {
        if (int status = checkSelector(selector, Direction::SetOnly); status != 0)
            return err.raise(status, __LINE__);
        if (object->state == kBare)
            return err.raise(ZK_ERROR_INVALID_TARNIX_OBJ, __LINE__, "no format installed");
        if (int status = CorxSetObjectSurrender(object, static_cast<const ZkSurrenderCallback *>(info), selector,
                                                ZK_SEL_TARNIX_PARAM_SET, ZK_SEL_TARNIX_PARAM_GET);
            status != 0)
            return err.pass(status, __LINE__);
        // The record installed above stays when an inner object refuses.
        for (ZkPkcs7Object *inner : {object->signedData, object->envelopedData})
            if (inner != nullptr)
                if (int status = ZkSetPkcs7Param(inner, ZkPkcs7ParamSurrenderCallback, info); status != 0)
                    return err.pass(status, __LINE__);
        return 0;
    });
}
