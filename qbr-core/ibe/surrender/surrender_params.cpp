// surrender_params.cpp - the surrender-callback parameters of the algorithm,
// key and parameter objects.  Each installs the application's callback on
// its object through that kind's set selector; only set is valid.
#include <cstdint>

#include "qbr-core/crypto/object/api_entry.h"
#include "qbr-core/crypto/surrender/surrender.h"
#include "quiblumo/zk_algorithm.h"
#include "quiblumo/zk_key.h"
#include "quiblumo/zk_parameter.h"
#include "quiblumo/zk_selectors.h"
#include "quiblumo/zk_status.h"
#include "quiblumo/zk_surrender.h"

namespace {

constexpr const char kSource[] = "qbr-core/ibe/surrender/surrender_params";

// Installs info on object for a kind with the given selectors, recording a
// failure again under the parameter's own name.  CorxSetObjectSurrender
// checks the selectors, the object and the info, in this order.
int installCallback(ZkObject *object, void *info, ZkU32 selector, std::uint32_t setSelector,
                    std::uint32_t getSelector, const char *name) {
    return qbr::Entry(kSource, name).recordAgainst(object).run([&](qbr::ErrorSite &err) {
        return err.pass(CorxSetObjectSurrender(object, static_cast<const ZkSurrenderCallback *>(info), selector,
                                               setSelector, getSelector),
                        __LINE__);
    });
}

} // namespace

extern "C" ZK_EXPORT int ZkAlgorithmParamSurrenderCallback(ZkAlgorithmObject *object, void *info, ZkU32 selector) {
    return installCallback(object, info, selector, ZK_SEL_ALGORITHM_PARAM_SET, ZK_SEL_ALGORITHM_PARAM_GET,
                           "ZkAlgorithmParamSurrenderCallback");
}

extern "C" ZK_EXPORT int ZkKeyParamSurrenderCallback(ZkKeyObject *key, void *info, ZkU32 selector) {
    return installCallback(key, info, selector, ZK_SEL_KEY_PARAM_SET, ZK_SEL_KEY_PARAM_GET,
                           "ZkKeyParamSurrenderCallback");
}

extern "C" ZK_EXPORT int ZkParameterParamSurrenderCallback(ZkParameterObject *object, void *info, ZkU32 selector) {
    return installCallback(object, info, selector, ZK_SEL_PARAMETER_PARAM_SET, ZK_SEL_PARAMETER_PARAM_GET,
                           "ZkParameterParamSurrenderCallback");
}
